// MFMailUserProfileProvider: who the user is — the e-mail addresses of the
// user's own accounts, of the user's own contact card, and both together,
// cached until accounts or the address book change. Any thread.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/composesheet/mf_cardfile_manager.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/mailengine/support/mf_email_set.h"

namespace tessel::quillon {

inline constexpr const char* CNContactEmailAddressesKey = "emailAddresses";

// The user's own card, as far as the profile needs it.
struct MFMeContact {
    std::vector<std::string> emailAddresses;
};

class MFUserProfileProvider {
public:
    virtual ~MFUserProfileProvider() = default;
    virtual std::optional<MFMeContact> contactWithKeysToFetch(const std::vector<std::string>& keys) = 0;
    virtual std::optional<MFMeContact> contact() = 0;
    virtual mail::MFEmailSet allEmailAddresses() = 0;
    virtual mail::MFEmailSet accountsEmailAddresses() = 0;
    virtual mail::MFEmailSet contactEmailAddresses() = 0;
};

class MFMailUserProfileProvider : public MFUserProfileProvider,
                                  public compose::MFCardfileManagerClient,
                                  public std::enable_shared_from_this<MFMailUserProfileProvider> {
public:
    // The shared instance over the shared address book manager.
    static std::shared_ptr<MFMailUserProfileProvider> defaultProfile();
    // Registered as the manager's client and for account changes.
    static std::shared_ptr<MFMailUserProfileProvider> initWithCardfileManager(compose::MFCardfileManager& manager);
    ~MFMailUserProfileProvider() override;

    compose::MFCardfileManager& cardfileManager() const { return *manager_; }

    std::optional<MFMeContact> contactWithKeysToFetch(const std::vector<std::string>& keys) override;
    std::optional<MFMeContact> contact() override;
    mail::MFEmailSet allEmailAddresses() override;
    mail::MFEmailSet accountsEmailAddresses() override;
    mail::MFEmailSet contactEmailAddresses() override;

    // MFCardfileClient.
    void cardfileManagerCardfileDidChange() { _invalidate(); }
    void cardfilePreferencesChangedForCardfileManager() { _invalidate(); }
    void cardfileManagerDidChange() override { cardfileManagerCardfileDidChange(); }
    void handle_applicationDidChangeAccounts() { _invalidate(); }

    void _invalidate();

    explicit MFMailUserProfileProvider(compose::MFCardfileManager& manager);

private:
    mail::MFEmailSet cachedValue(const std::string& key);
    mail::MFEmailSet generate(const std::string& key);

    compose::MFCardfileManager* manager_;
    gnd::GndObserverToken accountsToken_ = 0;
    std::mutex mutex_;
    // The lazy cache: "_account", "_contact", "_all".
    std::optional<mail::MFEmailSet> account_, contact_, all_;
    uint64_t generation_ = 0;
};

} // namespace tessel::quillon
