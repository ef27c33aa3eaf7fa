// Repairs an account after a fetch or send error: silently, by renewing its
// credentials for the two errors that ask for it (the fetch retry uses
// this), and, with the user's consent, by taking the server settings the
// provider-settings service gives for the account's address.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_delivery_account.h"
#include "platform/primlib/error.h"

namespace tessel::quillon {

// Errors that a renewal of the account's credentials may cure.
inline constexpr int64_t kMFErrorCodeCredentialsExpired = 1032;
inline constexpr int64_t kMFErrorCodeCredentialsRenewable = 1055;
// The account property holding when provider settings were last taken
// (seconds since 1970, as text).
inline constexpr const char* kMFHealAccountDateLastFetched = "MFHealAccountDateLastFetched";
// Posted system-wide when an outgoing account's server settings changed.
inline constexpr const char* kMFMailDefaultSendingAccountDidChange = "MFMailDefaultSendingAccountDidChange";
inline constexpr const char* kMailErrorHandlerUserEnteredPasswordNotificationName =
    "MailErrorHandlerUserEnteredPasswordNotification";

// One account's server settings as the provider-settings service gives them.
struct MFAccountServerSettings {
    std::string hostname;
    uint16_t portNumber = 0;
    bool usesSSL = false;
    std::string type;
    std::string username;
    std::optional<std::string> password;
};
// Whether a candidate differs enough to heal with: another server (SSL,
// port, or host ignoring case) and another type (ignoring case).
bool MFAccountHealerShouldHealAccount(const MFAccountServerSettings& account, const MFAccountServerSettings& candidate);
// Whether a lookup at `last` (seconds since 1970; none: never) is at least
// a day before `now`.
bool MFAccountHealerLookupIsStale(std::optional<double> last, double now);

// The platform services the healer uses. Each one left empty is the
// platform's own: credential renewal (platform/credrenewal), the
// provider-settings database (platform/providersettings) and account
// validation by logging in to the server (platform/accountvalidator).
struct MFAccountHealerServices {
    // Result 0 renewed, 1 rejected, other failed; plus the renewal's error.
    // Called on the healer's thread; the handler may run on another.
    std::function<void(const mail::MailAccountRef&, std::function<void(int, prim::Ref<prim::Error>)>)> renewCredentials;
    std::function<bool(const mail::MailAccountRef&, const prim::Ref<prim::Error>&)> shouldFetchProviderInfoForError;
    std::function<bool(const std::shared_ptr<mail::DeliveryAccount>&, const prim::Ref<prim::Error>&)>
        shouldFetchProviderInfoForDeliveryError;
    // Status 2 = found, with the incoming and the outgoing settings.
    std::function<int(const std::string& address, MFAccountServerSettings* incoming, MFAccountServerSettings* outgoing)>
        copyAccountsForEmailAddress;
    std::function<bool(const MFAccountServerSettings&)> validateAccount;
};
// The platform's services, as the healer uses them when none are set.
MFAccountHealerServices MFAccountHealerPlatformServices();
// Whether an error is one that other server settings may cure: the server
// could not be reached or refused the login. The platform's accounts ask
// for provider settings after such an error when the database knows their
// address's provider.
bool MFAccountHealerErrorAsksForProviderSettings(const prim::Ref<prim::Error>& error);
void MFAccountHealerSetServices(MFAccountHealerServices services);

class MFAccountHealer : public std::enable_shared_from_this<MFAccountHealer> {
public:
    static std::shared_ptr<MFAccountHealer> initWithAccountError(mail::MailAccountRef account,
                                                                 prim::Ref<prim::Error> error);

    // An outgoing account: it heals only from provider settings (no
    // credential renewal exists for it here), and only while an incoming
    // account sends through it.
    static std::shared_ptr<MFAccountHealer> initWithDeliveryAccountError(std::shared_ptr<mail::DeliveryAccount> account,
                                                                         prim::Ref<prim::Error> error);

    const mail::MailAccountRef& account() const { return account_; }
    const std::shared_ptr<mail::DeliveryAccount>& deliveryAccount() const { return delivery_; }
    const prim::Ref<prim::Error>& error() const { return error_; }

    // Never on the main thread. The completion gets whether the account healed.
    void healSilentlyWithCompletion(std::function<void(bool)> completion);
    bool shouldHealFromAlternateAccount() const;
    // Main thread only; the completion runs on the main thread.
    void healFromAlternateAccountWithCompletion(std::function<void(bool)> completion);

private:
    MFAccountHealer(mail::MailAccountRef account, prim::Ref<prim::Error> error)
        : account_(std::move(account)), error_(std::move(error)) {}
    void _renewCredentialsWithError(const prim::Ref<prim::Error>& error, std::function<void(bool)> handler);
    std::optional<MFAccountServerSettings> _alternateAccount() const;
    std::optional<double> _lastTimeConnectToACEDBForAccount() const;
    void _overwriteAccountWithAlternateAccount(const MFAccountServerSettings& candidate);
    bool _overwriteDeliveryAccountWithAlternateAccount(const MFAccountServerSettings& candidate);

    mail::MailAccountRef account_;
    std::shared_ptr<mail::DeliveryAccount> delivery_;
    prim::Ref<prim::Error> error_;
};
using MFAccountHealerRef = std::shared_ptr<MFAccountHealer>;

} // namespace tessel::quillon
