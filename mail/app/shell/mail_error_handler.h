// MailErrorHandler: the one place where account, fetch and send errors are
// judged, worded and shown. The application object owns one instance and
// hands it every error through displayErrorForAccountMode.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mail/app/model/mail_error_values.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_delivery_account.h"
#include "platform/primlib/error.h"
#include "platform/primlib/values.h"
#include "platform/touchviews/tv_alert_controller.h"

namespace tessel::quillon {

// The context record of the application object's main-thread hop.
inline constexpr const char* kErrorDisplayModeKey = "ErrorDisplayMode";
inline constexpr const char* kAccountKey = "AccountKey";
inline constexpr const char* kMailErrorHandlerUserEnteredPasswordNotification =
    "MailErrorHandlerUserEnteredPasswordNotification";
// The account property naming a mail account's outgoing account.
inline constexpr const char* kMailAccountDeliveryAccountKey = "DeliveryAccount";
// The account type of the data-access (sync) mail accounts.
inline constexpr const char* kDAMailAccountType = "DAMailAccount";

// The account an error belongs to: an incoming (mail) account, an outgoing
// (delivery) account, or none. Converts from either kind, so callers pass
// what they hold.
struct MailErrorAccount {
    mail::MailAccountRef mailAccount;
    std::shared_ptr<mail::DeliveryAccount> deliveryAccount;

    MailErrorAccount() = default;
    MailErrorAccount(std::nullptr_t) {}
    MailErrorAccount(mail::MailAccountRef a) : mailAccount(std::move(a)) {}
    MailErrorAccount(std::shared_ptr<mail::DeliveryAccount> a) : deliveryAccount(std::move(a)) {}
    template <class T>
        requires std::is_base_of_v<mail::MailAccount, T>
    MailErrorAccount(std::shared_ptr<T> a) : mailAccount(std::move(a)) {}

    explicit operator bool() const { return mailAccount || deliveryAccount; }
    bool isDelivery() const { return deliveryAccount != nullptr; }
    std::string uniqueId() const;
    // The mail account's display name; for a delivery account that of its
    // mail account when there is one, else its host name.
    std::string displayName() const;
    std::string hostname() const;
    bool shouldDisplayHostnameInErrorMessages() const;
    // The mail account whose outgoing account this is (delivery only).
    mail::MailAccountRef mailAccountIfAvailable() const;
};

// A mail account's outgoing account (property "DeliveryAccount" holds its
// unique id); none when it has none.
std::shared_ptr<mail::DeliveryAccount> deliveryAccountForMailAccount(const mail::MailAccount& account);

// An account in notification user info travels as its unique id: the mail
// account of that id, else the delivery account, else none.
MailErrorAccount accountFromUserInfoValue(const prim::Ref<prim::Value>& value);

// The recovery offered by an error: a suggestion and what to call for it.
// Set by whoever made the error; the handler offers it in the alert.
using MFErrorRecoveryAttempter = std::function<void(const prim::Ref<prim::Error>& error, int optionIndex,
                                                    std::function<void(const std::string& recoveryURL)> didRecover)>;

class MailErrorHandler : public std::enable_shared_from_this<MailErrorHandler> {
public:
    // What the handler needs of the application; the defaults read the
    // shared application (MailAppController). Tests replace them.
    struct Environment {
        std::function<bool()> isApplicationSuspended;
        std::function<bool()> isApplicationActive;
        // Seconds since the last system wake; none when no wake is known.
        std::function<std::optional<double>()> secondsSinceLastWake;
        // Unique ids of the selected accounts, and their outgoing accounts.
        std::function<std::vector<mail::MailAccountRef>()> selectedAccounts;
        std::function<void(const tv::TVAlertControllerPtr&)> presentAlert;
        std::function<void(const std::string& url)> openURL;          // the application's openURL
        std::function<void(const std::string& url)> openSensitiveURL; // the workspace's settings opener
        // Password and web-login prompts of an account; false when the
        // account cannot show one. The completion takes (result, new error).
        using PromptCompletion = std::function<void(int result, prim::Ref<prim::Error> error)>;
        std::function<bool(const MailErrorAccount&, const std::string& title, const std::string& message,
                           PromptCompletion)> promptUserForPassword;
        std::function<bool(const MailErrorAccount&, const std::string& url, bool shouldConfirm,
                           PromptCompletion)> promptUserForWebLogin;
        // The diagnostics report of an error that led to a prompt.
        std::function<void(const prim::Ref<prim::Error>&, const MailErrorAccount&)> submitCannotGetMailError;
        // Whether an account should be repaired from alternate settings, and
        // the repair (completion on the main thread with its outcome).
        std::function<bool(const MailErrorAccount&, const prim::Ref<prim::Error>&)> shouldHealFromAlternateAccount;
        std::function<void(const MailErrorAccount&, const prim::Ref<prim::Error>&, std::function<void(bool)>)>
            healFromAlternateAccount;
    };

    MailErrorHandler();
    explicit MailErrorHandler(Environment environment);
    ~MailErrorHandler();
    MailErrorHandler(const MailErrorHandler&) = delete;
    MailErrorHandler& operator=(const MailErrorHandler&) = delete;

    static Environment defaultEnvironment();
    // Where the default environment finds the selected accounts: installed
    // by the application object's error aspect (none: no selection).
    static void setDefaultSelectedAccountsSource(std::function<std::vector<mail::MailAccountRef>()> source);
    Environment& environment() { return env_; }

    // The platform's last wake, kept here for the display decision; the
    // lifecycle records it from systemDidWake.
    static void recordSystemWake();
    static std::optional<std::chrono::steady_clock::time_point> lastSystemWakeDate();

    void reset();
    void displayErrorForAccountMode(const prim::Ref<prim::Error>& error, const MailErrorAccount& account, int mode);
    prim::Ref<prim::Error> sanitizedErrorForErrorForAccount(const prim::Ref<prim::Error>& error,
                                                            const MailErrorAccount& account);
    bool shouldDisplayErrorForAccountMode(const prim::Ref<prim::Error>& error, const MailErrorAccount& account,
                                          int mode);
    void didDisplayError(const prim::Ref<prim::Error>& error);
    std::optional<std::string> preferencesURLForAccountError(const MailErrorAccount& account,
                                                             const prim::Ref<prim::Error>& error);

    // Recovery attempters registered for errors (by the error object).
    static void setRecoveryAttempterForError(const prim::Ref<prim::Error>& error, MFErrorRecoveryAttempter attempter);
    static MFErrorRecoveryAttempter recoveryAttempterForError(const prim::Ref<prim::Error>& error);

    // The change manager's failure notification; public for the observer.
    void _changeSetManagerEncounteredError(const prim::Ref<prim::Dictionary>& userInfo);

    // Observes "MailChangeSetEncounteredError"; done by the constructor
    // (repeated calls change nothing).
    void startObserving();

private:
    void _displayErrorForAccountMode(const prim::Ref<prim::Error>& error, const MailErrorAccount& account, int mode);
    void _promptUserForWebLoginWithAccountError(const MailErrorAccount& account, const prim::Ref<prim::Error>& error);
    void _promptUserForPasswordWithAccountError(const MailErrorAccount& account, const prim::Ref<prim::Error>& error);
    void _promptUserToTryAlternateSettingsFromAccountHealerCompletionHandler(
        const MailErrorAccount& account, const prim::Ref<prim::Error>& error, std::function<void(bool)> completion);
    void _presentAlertWithSettingsButtonForAccountError(const MailErrorAccount& account,
                                                        const prim::Ref<prim::Error>& error);
    std::string _alertTitleWithError(const prim::Ref<prim::Error>& error);
    void _redirectToRecoveryURL(const std::string& url);
    void promptFinished(const MailErrorAccount& account, const prim::Ref<prim::Error>& cause, int result,
                        const prim::Ref<prim::Error>& newError);

    Environment env_;
    mutable std::mutex mutex_;
    std::unique_ptr<std::set<std::string>> displayedErrorDescriptions_;
    bool observing_ = false;
};

using MailErrorHandlerRef = std::shared_ptr<MailErrorHandler>;

} // namespace tessel::quillon
