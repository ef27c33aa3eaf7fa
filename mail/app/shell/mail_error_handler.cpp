/*
 * Decides whether an account, fetch or send error reaches the user, words it, and shows it as an
 * alert or prompt. An error enters through displayErrorForAccountMode, called directly or from a
 * change-failure notification. It may first lead to an offer of repair; otherwise it is reworded,
 * judged against the display mode, application state and account selection, shown according to its
 * code, and its message remembered. Recovery attempters, the selected-accounts source and the last
 * wake are process-wide, each under its own mutex, while mutex_ belongs to one handler. The
 * handler must be owned by a shared_ptr, because deferred work takes shared or weak pointers to
 * it.
 */
#include "mail/app/shell/mail_error_handler.h"

#include <map>

#include "mail/app/background/fetch/mf_account_healer.h"
#include "mail/app/background/upkeep/mf_diagnostic.h"
#include "mail/app/model/mf_strings.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_view.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/foundation/gnd_thread.h"
#include "platform/log/log.h"
#include "platform/primlib/future.h"

namespace tessel::quillon {

namespace {

// The function-local static is built on first use, and the language makes that initialization
// thread-safe, so logging works from whichever thread gets here first.
const log::Logger& errorLog() {
    static const log::Logger kLog("com.corvex.mail", "ErrorHandler");
    return kLog;
}


// The engine's lookup: key, English default, table.
std::string lookupLocalizedString(const std::string& key, const std::string& english,
                                  const std::string& table = "Localizable") {
    // The bundle takes the table before the default text, the reverse of this helper's own
    // parameter order. All three are strings, so swapping them would still compile and look up the
    // wrong table.
    return gnd::GndBundle::mainBundle().localizedStringForKey(key, table, english);
}

// Fills a format that has a single %@ placeholder: “%@” with the argument Work becomes “Work”.
std::string format1(const std::string& format, const std::string& argument) {
    return gnd::GndStringWithFormat(format, {argument});
}

// On the main thread the work runs before this returns; from elsewhere it runs later. Callers must
// therefore not rely on it being finished, or on it being still pending, when the call comes back.
void onMainThreadIfNecessary(std::function<void()> work) {
    if (gnd::GndThread::isMainThread()) {
        work();
    } else {
        dispatch::Queue::main()->async(std::move(work));
    }
}

// Keeps a missing error or missing user info apart from a stored false, and leaves it to the
// caller to pick the default.
std::optional<bool> userInfoBool(const prim::Ref<prim::Error>& error, std::string_view key) {
    if (!error || !error->userInfo()) return std::nullopt;
    return error->userInfo()->getBool(key);
}

// Tests only that the key is present, whatever its value, so a key holding an empty string still
// counts.
bool userInfoHas(const prim::Ref<prim::Error>& error, std::string_view key) {
    return error && error->userInfo() && error->userInfo()->contains(key);
}

std::string userInfoString(const prim::Ref<prim::Error>& error, std::string_view key) {
    if (!error || !error->userInfo()) return {};
    return error->userInfo()->getString(key).value_or(std::string());
}

// Error codes mean something only within their domain, so the code tables below ask this before
// reading a code as a message error. A null error belongs to no domain and gives false.
bool isMessageDomain(const prim::Ref<prim::Error>& error) {
    return error && error->domain() == kMFMessageErrorDomain;
}

struct RecoveryEntry {
    // The entry holds a reference to the error whose address is the map key. While the entry
    // exists that address cannot be reused by a different error, which would otherwise inherit
    // this attempter.
    prim::Ref<prim::Error> error;
    MFErrorRecoveryAttempter attempter;
};
std::mutex gRecoveryMutex;
std::map<const prim::Error*, RecoveryEntry> gRecoveryAttempters;

std::mutex gSelectedMutex;
// Shared by all handlers and read at the time of each query, so a source installed after a handler
// was created still takes effect for it.
std::function<std::vector<mail::MailAccountRef>()> gSelectedSource;

std::mutex gWakeMutex;
// Empty until the first recorded wake, which the display decision reads as no recent wake.
std::optional<std::chrono::steady_clock::time_point> gLastWake;

} // namespace

// ---- Accounts ---------------------------------------------------------------

std::shared_ptr<mail::DeliveryAccount> deliveryAccountForMailAccount(const mail::MailAccount& account) {
    std::string id = account.valueForKey(kMailAccountDeliveryAccountKey);
    if (id.empty()) return nullptr;
    return mail::DeliveryAccount::accountWithUniqueId(id);
}

// If both members are set the mail account wins, here as in displayName and hostname. isDelivery
// looks at deliveryAccount alone, so such a record would still be worded as a sending error.
std::string MailErrorAccount::uniqueId() const {
    if (mailAccount) return mailAccount->uniqueId();
    if (deliveryAccount) return deliveryAccount->uniqueId();
    return {};
}

mail::MailAccountRef MailErrorAccount::mailAccountIfAvailable() const {
    if (!deliveryAccount) return nullptr;
    // The link is stored on the mail account only, so the way back is a search through all mail
    // accounts. Unique ids are compared rather than pointers, and when several mail accounts share
    // one outgoing account the first in the list is returned.
    for (const auto& account : mail::MailAccount::mailAccounts()) {
        auto delivery = deliveryAccountForMailAccount(*account);
        if (delivery && delivery->uniqueId() == deliveryAccount->uniqueId()) return account;
    }
    return nullptr;
}

std::string MailErrorAccount::displayName() const {
    if (mailAccount) return mailAccount->displayName();
    if (deliveryAccount) {
        if (auto owner = mailAccountIfAvailable()) return owner->displayName();
        return deliveryAccount->hostname();
    }
    return {};
}

std::string MailErrorAccount::hostname() const {
    if (mailAccount) return mailAccount->hostname();
    if (deliveryAccount) return deliveryAccount->hostname();
    return {};
}

bool MailErrorAccount::shouldDisplayHostnameInErrorMessages() const {
    // Local accounts have no server worth naming.
    if (mailAccount) return !mailAccount->isLocalAccount();
    // An outgoing account always has its host named; a record with no account at all gives false.
    return deliveryAccount != nullptr;
}

// ---- Accounts in user info ----------------------------------------------------

MailErrorAccount accountFromUserInfoValue(const prim::Ref<prim::Value>& value) {
    auto s = prim::cast<prim::String>(value);
    // A value that is not a string, or is empty, yields the empty record, which converts to false;
    // callers test for that instead of handling a failure.
    if (!s || s->value().empty()) return {};
    // Mail accounts are asked first, so an id known to both kinds resolves to the mail account.
    // The returned reference converts to the matching MailErrorAccount constructor.
    if (auto account = mail::MailAccount::accountWithUniqueId(s->value())) return account;
    if (auto delivery = mail::DeliveryAccount::accountWithUniqueId(s->value())) return delivery;
    return {};
}

// ---- MailErrorHandler --------------------------------------------------------

MailErrorHandler::Environment MailErrorHandler::defaultEnvironment() {
    Environment env;
    // The background state is what counts as suspended here. An application in between, neither
    // background nor active, gives false for both this test and the next one.
    env.isApplicationSuspended = [] {
        auto app = tv::TVApplication::sharedApplication();
        return app && app->applicationState() == tv::TVApplicationState::Background;
    };
    env.isApplicationActive = [] {
        auto app = tv::TVApplication::sharedApplication();
        return app && app->applicationState() == tv::TVApplicationState::Active;
    };
    env.secondsSinceLastWake = []() -> std::optional<double> {
        auto wake = lastSystemWakeDate();
        if (!wake) return std::nullopt;
        // The steady clock is used for both the recording and this difference, so a change of the
        // wall clock cannot make the interval jump or turn negative.
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - *wake).count();
    };
    env.selectedAccounts = [] {
        std::function<std::vector<mail::MailAccountRef>()> source;
        {
            std::lock_guard lock(gSelectedMutex);
            // The source is copied under the lock and called after the lock is released. Calling
            // it while holding the mutex would deadlock if it installed a new source, and would
            // block other threads for as long as it ran.
            source = gSelectedSource;
        }
        return source ? source() : std::vector<mail::MailAccountRef>();
    };
    env.presentAlert = [](const tv::TVAlertControllerPtr& alert) {
        // The window's root is the application's root view controller.
        std::shared_ptr<tv::TVViewController> root;
        auto app = tv::TVApplication::sharedApplication();
        if (app && app->keyWindow()) root = app->keyWindow()->rootViewController();
        // Without a usable key window, the first window in the list that has a root view
        // controller is taken instead.
        if (!root && app)
            for (const auto& w : app->windows())
                if (!root && w) root = w->rootViewController();
        // With nothing to present from, the alert is dropped and the log line is the only trace of
        // it; none of its buttons' handlers will run.
        if (!root) {
            errorLog().error("#Warning No view controller to present the alert \"%{public}s\" from", alert->title());
            return;
        }
        // A root that already presents something would refuse; the alert
        // goes on top of what is shown instead of being lost.
        while (root->presentedViewController() && !root->presentedViewController()->isBeingDismissed())
            root = root->presentedViewController();
        root->presentViewControllerAnimatedCompletion(alert, true);
    };
    env.openURL = [](const std::string& url) {
        if (auto app = tv::TVApplication::sharedApplication())
            app->openURLOptionsCompletionHandler(url, prim::Dictionary::make(), nullptr);
    };
    env.openSensitiveURL = [](const std::string& url) {
        if (auto app = tv::TVApplication::sharedApplication())
            app->openURLOptionsCompletionHandler(url, prim::Dictionary::make(), nullptr);
    };
    // The engine's accounts cannot show password or web-login prompts yet:
    // the ordinary alert stands in.
    env.promptUserForPassword = nullptr;
    env.promptUserForWebLogin = nullptr;
    env.submitCannotGetMailError = [](const prim::Ref<prim::Error>& error, const MailErrorAccount& account) {
        MFDiagnostic::sharedManager()->submitMailCannotGetMailErrorForAccountSubmitNetworkDiags(
            error, account.mailAccount, false);
    };
    // An outgoing account's error heals the outgoing account.
    auto healerFor = [](const MailErrorAccount& account, const prim::Ref<prim::Error>& error) {
        // The outgoing healer is chosen only when there is a delivery account and no mail account.
        // A record with neither falls to the mail account form with a null account, which is why
        // the query below returns early for it.
        return account.mailAccount || !account.deliveryAccount
                   ? MFAccountHealer::initWithAccountError(account.mailAccount, error)
                   : MFAccountHealer::initWithDeliveryAccountError(account.deliveryAccount, error);
    };
    env.shouldHealFromAlternateAccount = [healerFor](const MailErrorAccount& account, const prim::Ref<prim::Error>& error) {
        if (!account.mailAccount && !account.deliveryAccount) return false;
        return healerFor(account, error)->shouldHealFromAlternateAccount();
    };
    env.healFromAlternateAccount = [healerFor](const MailErrorAccount& account, const prim::Ref<prim::Error>& error,
                                               std::function<void(bool)> completion) {
        auto healer = healerFor(account, error);
        // The completion captures the healer, which is otherwise only a local variable here, so
        // that it stays alive until the asynchronous repair has reported its outcome.
        healer->healFromAlternateAccountWithCompletion([healer, completion](bool ok) {
            if (completion) completion(ok);
        });
    };
    return env;
}

void MailErrorHandler::setDefaultSelectedAccountsSource(std::function<std::vector<mail::MailAccountRef>()> source) {
    std::lock_guard lock(gSelectedMutex);
    gSelectedSource = std::move(source);
}

MailErrorHandler::MailErrorHandler() : MailErrorHandler(defaultEnvironment()) {}

// The environment and the set of messages are in place before observing starts, since a
// notification can arrive as soon as the observer is registered. Functions of the environment may
// be left empty: the handler tests each one before calling it and falls back to doing nothing or
// to the plain alert.
MailErrorHandler::MailErrorHandler(Environment environment)
    : env_(std::move(environment)), displayedErrorDescriptions_(std::make_unique<std::set<std::string>>()) {
    startObserving();
}

MailErrorHandler::~MailErrorHandler() {
    if (observing_) gnd::GndNotificationCenter::defaultCenter().removeObserver(this);
}

void MailErrorHandler::startObserving() {
    std::lock_guard lock(mutex_);
    // A second registration would deliver each failure twice and show its alert twice, so the flag
    // is tested and set under the lock.
    if (observing_) return;
    observing_ = true;
    // Delivered on the change manager's thread; the handler moves the work
    // to the main thread itself. Removed (by owner) in the destructor.
    gnd::GndNotificationCenter::defaultCenter().addObserver(
        this, kMailChangeSetEncounteredError, nullptr,
        [this](const gnd::GndNotification& n) { _changeSetManagerEncounteredError(n.userInfo); });
}

void MailErrorHandler::recordSystemWake() {
    std::lock_guard lock(gWakeMutex);
    gLastWake = std::chrono::steady_clock::now();
}

std::optional<std::chrono::steady_clock::time_point> MailErrorHandler::lastSystemWakeDate() {
    std::lock_guard lock(gWakeMutex);
    return gLastWake;
}

// Forgets which messages were shown, so errors displayed in the once mode can appear again.
// Registered recovery attempters and the last wake are left alone.
void MailErrorHandler::reset() {
    std::lock_guard lock(mutex_);
    if (displayedErrorDescriptions_) displayedErrorDescriptions_->clear();
}

// Registers by object identity, not by domain and code: another error with equal contents will not
// find this attempter. An empty attempter removes the entry and with it the reference to the
// error, and a repeated call for the same error replaces the earlier attempter.
void MailErrorHandler::setRecoveryAttempterForError(const prim::Ref<prim::Error>& error,
                                                    MFErrorRecoveryAttempter attempter) {
    if (!error) return;
    std::lock_guard lock(gRecoveryMutex);
    if (attempter) {
        gRecoveryAttempters[error.get()] = RecoveryEntry{error, std::move(attempter)};
    } else {
        gRecoveryAttempters.erase(error.get());
    }
}

// Returns a copy, so the caller can run the attempter without holding the lock and after the entry
// has been removed.
MFErrorRecoveryAttempter MailErrorHandler::recoveryAttempterForError(const prim::Ref<prim::Error>& error) {
    if (!error) return nullptr;
    std::lock_guard lock(gRecoveryMutex);
    auto it = gRecoveryAttempters.find(error.get());
    return it == gRecoveryAttempters.end() ? nullptr : it->second.attempter;
}

void MailErrorHandler::displayErrorForAccountMode(const prim::Ref<prim::Error>& error, const MailErrorAccount& account,
                                                  int mode) {
    // Repair is considered before the display mode is looked at, so even a forced error can lead
    // to the repair prompt first. The error itself is shown only if the user declines, the prompt
    // is held back or the repair fails; after a successful repair nothing more appears.
    if (env_.shouldHealFromAlternateAccount && env_.shouldHealFromAlternateAccount(account, error)) {
        // The strong reference keeps the handler alive while the prompt is open, so that the error
        // can still be shown afterwards. shared_from_this throws if no shared_ptr owns the
        // handler.
        auto self = shared_from_this();
        _promptUserToTryAlternateSettingsFromAccountHealerCompletionHandler(
            account, error, [self, error, account, mode](bool healed) {
                if (!healed) self->_displayErrorForAccountMode(error, account, mode);
            });
        return;
    }
    _displayErrorForAccountMode(error, account, mode);
}

void MailErrorHandler::_displayErrorForAccountMode(const prim::Ref<prim::Error>& original,
                                                   const MailErrorAccount& account, int mode) {
    prim::Ref<prim::Error> error = original;
    // Errors carrying a certificate, and those flagged against it, keep their own wording. All
    // others are reworded first, and the later steps see only the reworded error: its title and
    // message are what is judged, shown and remembered. A null error is also reworded, into a
    // general error with code 1030.
    if (!userInfoHas(original, kMFSSLErrorCertificateKey) &&
        !userInfoBool(original, kMailErrorHandlerDoNotSanitize).value_or(false)) {
        error = sanitizedErrorForErrorForAccount(original, account);
    }
    if (!shouldDisplayErrorForAccountMode(error, account, mode)) return;
    int64_t code = error ? error->code() : 0;
    // The domain is not checked here, so codes 1058 and 1055 select a prompt in whichever domain
    // they occur. Both prompts fall back to the ordinary alert when they cannot be shown.
    if (code == 1058) {
        _promptUserForWebLoginWithAccountError(account, error);
    } else if (code == 1055) {
        _promptUserForPasswordWithAccountError(account, error);
    } else {
        _presentAlertWithSettingsButtonForAccountError(account, error);
    }
    didDisplayError(error);
}

// Works in two stages. The table sets a title, a message or both for known message-domain codes,
// then the generic rule fills each one still empty on its own. Code 1032 for the mail account Work
// gets “The user name or password for “Work” is incorrect.” from the table and “Cannot Get Mail”
// from the generic rule; for an outgoing account the title becomes “Cannot Send Mail”.
prim::Ref<prim::Error> MailErrorHandler::sanitizedErrorForErrorForAccount(const prim::Ref<prim::Error>& error,
                                                                         const MailErrorAccount& account) {
    const bool delivery = account.isDelivery();
    const std::string name = account.displayName();
    const std::string sendTitle = lookupLocalizedString("FAILED_SEND_TITLE", "Cannot Send Mail", "Delayed");
    std::string title, message;

    if (isMessageDomain(error)) {
        switch (error->code()) {
        case 1032:
            message = format1(lookupLocalizedString("FAILED_LOGIN", "The user name or password for “%@” is incorrect.",
                                                    "Delayed"),
                              name);
            break;
        case 1035:
        case 1036:
            // Only a sending error keeps its own message for these two codes. For a mail account
            // both strings stay empty and the generic wording replaces the message.
            if (delivery) {
                title = sendTitle;
                message = error->message();
            }
            break;
        case 1039:
            message = format1(lookupLocalizedString("IMAP_UNAVAILABLE_SERVER", "%@ is currently unavailable.", "Delayed"),
                              name);
            break;
        case 1040: message = MFLocalizedString("UNRECOVERABLE_SERVER_ERROR"); break;
        case 1042:
            title = lookupLocalizedString("MULTIPLE_ACCOUNT_ERRORS", "Multiple Account Errors");
            message = error->message();
            break;
        case 1043: message = MFLocalizedString("NO_INTERNET_CONNECTION"); break;
        case 1046: message = MFLocalizedString("ERROR_DATA_BLOCKED_BY_CALL"); break;
        case 1047: title = sendTitle; message = MFLocalizedString("INVALID_SENDER_MESSAGE"); break;
        case 1048: title = sendTitle; message = MFLocalizedString("NO_RECIPIENT_MESSAGE"); break;
        case 1049: title = sendTitle; message = MFLocalizedString("INVALID_RECIPIENT_MESSAGE"); break;
        case 1050: title = sendTitle; message = MFLocalizedString("SENDER_MAILBOX_FULL_MESSAGE"); break;
        case 1051:
            title = sendTitle;
            message = lookupLocalizedString("MF_FAILED_SEND_NO_SERVER",
                                            "Check the settings for the outgoing servers in Settings > Accounts & "
                                            "Passwords.",
                                            "Delayed");
            break;
        case 1053:
            title = sendTitle;
            message = lookupLocalizedString("MF_FAILED_SEND_MESSAGE_REJECTED", "The message was rejected by the server.",
                                            "Delayed");
            break;
        case 1054:
            title = sendTitle;
            message = lookupLocalizedString("MF_FAILED_SEND_MESSAGE_TOO_LARGE",
                                            "The message was rejected by the server because it is too large.",
                                            "Delayed");
            break;
        case 1055:
            // Data-access accounts are sent to the settings by the text of the message, while
            // other accounts get wording fit for a password prompt, with a title of its own.
            if (account.mailAccount && account.mailAccount->accountTypeString() == kDAMailAccountType) {
                message = format1(lookupLocalizedString("NO_PASSWORD_PROVIDED_FOR_ACCOUNT_FORMAT",
                                                        "No password provided for “%@”.\n\nPlease go to Mail Account "
                                                        "Settings and enter a password."),
                                  name);
            } else {
                title = MFLocalizedString("PASSWORD_MISSING_TITLE");
                message = format1(lookupLocalizedString("PROVIDE_PASSWORD_FOR_ACCOUNT_FORMAT",
                                                        "Enter the password for the account “%@”."),
                                  name);
            }
            break;
        case 1059:
            message = format1(lookupLocalizedString("LOGIN_DISABLED_FOR_ACCOUNT_FORMAT", "Logins are disabled for “%@”."),
                              name);
            break;
        default: break;
        }
    }

    // The generic rule fills whatever the table left open.
    if (title.empty()) {
        title = delivery ? sendTitle : lookupLocalizedString("FAILED_FETCH_TITLE", "Cannot Get Mail", "Delayed");
    }
    if (message.empty()) {
        const std::string host = account.hostname();
        // This test sits outside the table because it applies to code 1057 in any domain.
        if (error && error->code() == 1057) {
            std::string ownName = account.mailAccount ? account.mailAccount->displayName() : name;
            // The host is named only when there is an account, it is not a local one and the host
            // name is not empty; otherwise the text would carry an empty pair of quotation marks.
            // An error from a foreign domain also ends up in this branch or the next, so its
            // original message is replaced.
            message = format1(MFLocalizedString("ACCOUNT_IN_USE"), ownName);
        } else if (account && account.shouldDisplayHostnameInErrorMessages() && !host.empty()) {
            message = delivery
                          ? format1(lookupLocalizedString("SMTP_NO_CONNECTION",
                                                          "The connection to the outgoing server “%@” failed. "
                                                          "Additional Outgoing Mail Servers can be configured for Mail "
                                                          "accounts in Settings > Accounts & Passwords.",
                                                          "Delayed"),
                                    host)
                          : format1(lookupLocalizedString("CONNECTION_FAILED",
                                                          "The mail server “%@” is not responding. Verify that you "
                                                          "have entered the correct account info in Mail settings.",
                                                          "Delayed"),
                                    host);
        } else {
            message = MFLocalizedString(delivery ? "GENERIC_DELIVERY_ERROR_MESSAGE" : "GENERIC_INCOMING_ERROR_MESSAGE");
        }
    }

    std::string domain = error ? error->domain() : std::string(kMFMessageErrorDomain);
    int64_t code = error ? error->code() : 1030;
    // Domain, code and user info are carried over from the original, because later steps still
    // choose the prompt, the settings page, the recovery suggestion and the web-login address from
    // them.
    return MFErrorWithDomainCodeLocalizedDescriptionTitleUserInfo(domain, code, message, title,
                                                                  error ? error->userInfo() : nullptr);
}

bool MailErrorHandler::shouldDisplayErrorForAccountMode(const prim::Ref<prim::Error>& error,
                                                        const MailErrorAccount& account, int mode) {
    // Forced display skips all the tests below, including account selection and the memory of
    // messages already shown.
    if (mode == ErrorDisplayModeForced) return true;
    bool result = mf_shouldBeReportedToUser(error);
    // An error with no short description is held back, unless it carries a certificate digest.
    if (!userInfoHas(error, kMFSSLErrorCertificateDigestKey)) result = result && !mf_shortDescription(error).empty();
    // The background and wake tests apply only to errors of a mail account; sending errors and
    // errors without an account pass them by.
    if (account.mailAccount) {
        if (env_.isApplicationSuspended && env_.isApplicationSuspended()) result = false;
        if (env_.secondsSinceLastWake) {
            auto since = env_.secondsSinceLastWake();
            // Errors within seven seconds of a wake are held back: 5.0 and exactly 7.0 seconds
            // suppress, 7.1 does not. An unknown wake time does not suppress either.
            if (since && !(*since > 7.0)) result = false;
        }
    }
    if (account) {
        std::vector<mail::MailAccountRef> selected;
        if (env_.selectedAccounts) selected = env_.selectedAccounts();
        // An empty selection means no filtering. Otherwise an error is shown only if its account
        // is among the selected ones, and an error that names no account skips this test.
        if (!selected.empty()) {
            bool matches = false;
            if (account.mailAccount) {
                for (const auto& s : selected)
                    if (s && s->uniqueId() == account.mailAccount->uniqueId()) matches = true;
            } else if (account.deliveryAccount) {
                // An outgoing account matches in two ways: a selected mail account uses it, or the
                // mail account found as its owner is selected. As the owner is just the first user
                // of a shared outgoing account, the first way is needed to match the others.
                auto owner = account.mailAccountIfAvailable();
                for (const auto& s : selected) {
                    if (!s) continue;
                    auto d = deliveryAccountForMailAccount(*s);
                    if (d && d->uniqueId() == account.deliveryAccount->uniqueId()) matches = true;
                    if (owner && owner->uniqueId() == s->uniqueId()) matches = true;
                }
            }
            if (!matches) return false;
        }
    }
    if (mode == ErrorDisplayModeOnce && error) {
        // Compares the exact message text, so the same error for two accounts counts as two only
        // if the text names the account. Modes other than once never consult this memory.
        std::lock_guard lock(mutex_);
        if (displayedErrorDescriptions_ && displayedErrorDescriptions_->count(error->message())) result = false;
    }
    return result;
}

void MailErrorHandler::didDisplayError(const prim::Ref<prim::Error>& error) {
    if (!error) return;
    std::lock_guard lock(mutex_);
    if (!displayedErrorDescriptions_) displayedErrorDescriptions_ = std::make_unique<std::set<std::string>>();
    // Recorded whatever the mode, so an error shown by force also silences a later one with the
    // same message in the once mode.
    displayedErrorDescriptions_->insert(error->message());
}

// Returns none when the settings have no page that would help, and the alert then offers only OK.
// Codes 54, 1212 and 1235 lead to the account's page in any domain, while 1032, 1051 and 1055 do
// so only in the message domain. S/MIME errors go to the advanced page, but only if no code
// matched first.
std::optional<std::string> MailErrorHandler::preferencesURLForAccountError(const MailErrorAccount& account,
                                                                           const prim::Ref<prim::Error>& error) {
    std::optional<std::string> url;
    const std::string base = "x-corvex-settings://accounts/" + account.uniqueId();
    if (error && account) {
        int64_t code = error->code();
        if (code == 54 || code == 1212 || code == 1235 ||
            (isMessageDomain(error) && (code == 1032 || code == 1051 || code == 1055))) {
            url = base;
        } else if (mf_isSMIMEError(error)) {
            url = base + "/advanced";
        }
    }
    errorLog().info("preferencesURLForAccount:%@ error:[%@:%ld] => %@", account.uniqueId(),
                    error ? error->domain() : std::string("(null)"), error ? error->code() : 0L,
                    url.value_or("(null)"));
    return url;
}

std::string MailErrorHandler::_alertTitleWithError(const prim::Ref<prim::Error>& error) {
    // The presence of the key decides, so an overriding title that is empty or not a string gives
    // an empty title instead of the short description.
    if (userInfoHas(error, kMailErrorHandlerOverridingTitle)) return userInfoString(error, kMailErrorHandlerOverridingTitle);
    return mf_shortDescription(error);
}

void MailErrorHandler::_redirectToRecoveryURL(const std::string& url) {
    if (!url.empty() && env_.openURL) env_.openURL(url);
}

// Builds one of three alerts: Cancel with the recovery suggestion, Settings with OK, or OK alone.
// Recovery comes first, so an error offering it shows no Settings button even if a settings page
// exists for it.
void MailErrorHandler::_presentAlertWithSettingsButtonForAccountError(const MailErrorAccount& account,
                                                                      const prim::Ref<prim::Error>& error) {
    if (!error) return;
    if (!gnd::GndThread::isMainThread()) {
        errorLog().fault("This method must be called on the main thread");
        // The copies and the strong reference keep handler, account and error alive until the main
        // queue runs the call again; the caller does not wait for the alert.
        auto self = shared_from_this();
        dispatch::Queue::main()->async([self, account, error] { self->_presentAlertWithSettingsButtonForAccountError(account, error); });
        return;
    }
    std::string title = _alertTitleWithError(error);
    std::string message = error->message();
    // Either string alone is enough for an alert; only when both are empty is there nothing to
    // show.
    if (title.empty() && message.empty()) {
        errorLog().notice("#Warning Suppressing alert for error with no title or message: %@",
                          error->domain() + " " + std::to_string(error->code()));
        return;
    }
    auto alert = tv::TVAlertController::alertControllerWithTitleMessagePreferredStyle(title, message,
                                                                                      tv::TVAlertControllerStyle::Alert);
    std::string suggestion = userInfoString(error, kMFErrorLocalizedRecoverySuggestionKey);
    auto attempter = recoveryAttempterForError(error);
    // The alert can stay open longer than the handler exists, so its buttons hold the handler
    // weakly and do nothing with it once it is gone.
    std::weak_ptr<MailErrorHandler> weak = weak_from_this();
    if (!suggestion.empty() && attempter) {
        alert->addAction(tv::TVAlertAction::actionWithTitleStyleHandler(MFLocalizedString("CANCEL"), tv::TVAlertActionStyle::Cancel));
        alert->addAction(tv::TVAlertAction::actionWithTitleStyleHandler(
            suggestion, tv::TVAlertActionStyle::Default, [weak, error, attempter](tv::TVAlertAction&) {
                // The alert offers a single recovery option, so the index is always 0. The
                // attempter may answer later, hence the weak pointer is locked only when its URL
                // arrives.
                attempter(error, 0, [weak](const std::string& url) {
                    if (auto self = weak.lock()) self->_redirectToRecoveryURL(url);
                });
            }));
        // The button owns its copy of the attempter by now, so the registry can let go of the
        // error. An attempter is thus offered once: showing the same error object again needs a
        // new registration to get the recovery button.
        setRecoveryAttempterForError(error, nullptr);
    } else if (auto url = preferencesURLForAccountError(account, error)) {
        alert->addAction(tv::TVAlertAction::actionWithTitleStyleHandler(
            MFLocalizedString("SETTINGS"), tv::TVAlertActionStyle::Default, [weak, u = *url](tv::TVAlertAction&) {
                if (auto self = weak.lock())
                    if (self->env_.openSensitiveURL) self->env_.openSensitiveURL(u);
            }));
        alert->addAction(tv::TVAlertAction::actionWithTitleStyleHandler(MFLocalizedString("OK"), tv::TVAlertActionStyle::Cancel));
    } else {
        alert->addAction(tv::TVAlertAction::actionWithTitleStyleHandler(MFLocalizedString("OK"), tv::TVAlertActionStyle::Cancel));
    }
    if (env_.presentAlert) env_.presentAlert(alert);
}

// Asks whether to repair the account and reports through the completion: false if the prompt is
// held back, the user cancels or the handler is gone, otherwise the outcome of the repair. The
// caller shows the original error on false, so a path that skips the completion would lose that
// error.
void MailErrorHandler::_promptUserToTryAlternateSettingsFromAccountHealerCompletionHandler(
    const MailErrorAccount& account, const prim::Ref<prim::Error>& healerError, std::function<void(bool)> completion) {
    if (!gnd::GndThread::isMainThread()) {
        errorLog().fault("This method must be called on the main thread");
        auto self = shared_from_this();
        dispatch::Queue::main()->async([self, account, healerError, completion] {
            self->_promptUserToTryAlternateSettingsFromAccountHealerCompletionHandler(account, healerError, completion);
        });
        return;
    }
    std::string title = format1(MFLocalizedString(account.isDelivery() ? "HEAL_OUTGOING_TITLE" : "HEAL_INCOMING_TITLE"),
                                account.displayName());
    std::string message = MFLocalizedString("HEAL_MESSAGE");
    // The prompt is wrapped in an error of its own so that it passes the same display tests as any
    // other error. It keeps the domain and code of the cause but takes no user info from it.
    auto prompt = MFErrorWithDomainCodeLocalizedDescriptionTitleUserInfo(
        healerError ? healerError->domain() : std::string(kMFMessageErrorDomain), healerError ? healerError->code() : 1030,
        message, title, nullptr);
    if (!shouldDisplayErrorForAccountMode(prompt, account, ErrorDisplayModeOnce)) {
        if (completion) completion(false);
        return;
    }
    // Remembered before the alert is presented, so a further failure arriving while the prompt is
    // open does not stack a second one; it gets false and goes on to ordinary display.
    didDisplayError(prompt);
    auto alert = tv::TVAlertController::alertControllerWithTitleMessagePreferredStyle(title, message,
                                                                                      tv::TVAlertControllerStyle::Alert);
    alert->addAction(tv::TVAlertAction::actionWithTitleStyleHandler(
        MFLocalizedString("CANCEL"), tv::TVAlertActionStyle::Cancel, [completion](tv::TVAlertAction&) {
            if (completion) completion(false);
        }));
    std::weak_ptr<MailErrorHandler> weak = weak_from_this();
    alert->addAction(tv::TVAlertAction::actionWithTitleStyleHandler(
        MFLocalizedString("REPAIR"), tv::TVAlertActionStyle::Default, [weak, account, healerError, completion](tv::TVAlertAction&) {
            auto self = weak.lock();
            if (self && self->env_.healFromAlternateAccount) {
                self->env_.healFromAlternateAccount(account, healerError, completion);
            } else if (completion) {
                completion(false);
            }
        }));
    if (env_.presentAlert) env_.presentAlert(alert);
}

// Handles the end of a password or web-login prompt on the main thread. Result 0 announces the
// entered password, result 1 with a new error reports and displays, and anything else, including
// result 1 without an error, ends quietly.
void MailErrorHandler::promptFinished(const MailErrorAccount& account, const prim::Ref<prim::Error>& cause, int result,
                                      const prim::Ref<prim::Error>& newError) {
    auto self = shared_from_this();
    onMainThreadIfNecessary([self, account, cause, result, newError] {
        if (result == 0) {
            // Observers receive the address of the account as the notification's object, the mail
            // account if there is one and otherwise the outgoing account, so they can listen for
            // one account only.
            const void* object = account.mailAccount ? static_cast<const void*>(account.mailAccount.get())
                                                     : static_cast<const void*>(account.deliveryAccount.get());
            gnd::GndNotificationCenter::defaultCenter().postNotificationName(
                kMailErrorHandlerUserEnteredPasswordNotification, object);
        } else if (result == 1 && newError) {
            // The diagnostics get the error that caused the prompt, while the user sees the new
            // one. That one takes the whole display path again without being forced, so it can be
            // held back or lead to another prompt.
            if (self->env_.submitCannotGetMailError) self->env_.submitCannotGetMailError(cause, account);
            self->displayErrorForAccountMode(newError, account, ErrorDisplayModeBackground);
        }
    });
}

void MailErrorHandler::_promptUserForPasswordWithAccountError(const MailErrorAccount& account,
                                                              const prim::Ref<prim::Error>& error) {
    bool shown = false;
    if (env_.promptUserForPassword) {
        std::weak_ptr<MailErrorHandler> weak = weak_from_this();
        shown = env_.promptUserForPassword(account, _alertTitleWithError(error), error->message(),
                                           [weak, account, error](int result, prim::Ref<prim::Error> newError) {
                                               if (auto self = weak.lock()) self->promptFinished(account, error, result, newError);
                                           });
    }
    // Covers both a missing prompt function and an account that could not show its prompt, so the
    // user sees the error in either case.
    if (!shown) _presentAlertWithSettingsButtonForAccountError(account, error);
}

void MailErrorHandler::_promptUserForWebLoginWithAccountError(const MailErrorAccount& account,
                                                              const prim::Ref<prim::Error>& error) {
    bool shown = false;
    std::string url = userInfoString(error, kMFRequestedWebLoginURLKey);
    // A web login is started only while the application is active and the error names an address
    // to open; otherwise the ordinary alert takes its place.
    bool active = env_.isApplicationActive && env_.isApplicationActive();
    if (!url.empty() && active && env_.promptUserForWebLogin) {
        std::weak_ptr<MailErrorHandler> weak = weak_from_this();
        shown = env_.promptUserForWebLogin(account, url, true,
                                           [weak, account, error](int result, prim::Ref<prim::Error> newError) {
                                               // Only a failure with a new error has a follow-up here.
                                               if (result != 1) return;
                                               if (auto self = weak.lock()) self->promptFinished(account, error, result, newError);
                                           });
    }
    if (!shown) _presentAlertWithSettingsButtonForAccountError(account, error);
}

void MailErrorHandler::_changeSetManagerEncounteredError(const prim::Ref<prim::Dictionary>& userInfo) {
    if (!gnd::GndThread::isMainThread()) {
        std::weak_ptr<MailErrorHandler> weak = weak_from_this();
        // The dictionary belongs to the posting thread, so the main thread is given a deep copy
        // that later changes over there cannot touch. The handler is held weakly, and if it is
        // gone by then the failure is dropped.
        auto info = userInfo ? prim::deepCopy(userInfo) : nullptr;
        dispatch::Queue::main()->async([weak, info] {
            if (auto self = weak.lock()) self->_changeSetManagerEncounteredError(info);
        });
        return;
    }
    if (!userInfo) return;
    auto error = errorFromUserInfoValue(userInfo->get(kMailChangeSetErrorKey));
    if (!error) return;
    std::vector<MailErrorAccount> accounts;
    auto value = userInfo->get(kMailChangeSetAccountKey);
    auto addAccount = [&](const prim::Ref<prim::Value>& v) {
        // Ids that match no account are skipped, so an array of one known and one unknown id leads
        // to a single display.
        if (auto a = accountFromUserInfoValue(v)) accounts.push_back(a);
    };
    // The account value may be an array, a set or a single id, and all three are reduced to the
    // same list.
    if (auto array = prim::cast<prim::Array>(value)) {
        for (const auto& v : *array) addAccount(v);
    } else if (auto set = prim::cast<prim::Set>(value)) {
        for (const auto& v : *set) addAccount(v);
    } else if (value) {
        addAccount(value);
    }
    // A failed change the user is waiting on is shown even when no account
    // is named, rather than dropped.
    if (accounts.empty()) accounts.emplace_back();
    // Each account is handled on its own, so a failure naming two known accounts is displayed once
    // for each, worded with that account's name or host where the text has room for it.
    for (const auto& account : accounts) displayErrorForAccountMode(error, account, ErrorDisplayModeForced);
}

} // namespace tessel::quillon
