// The application object's view of the mail accounts: reloading them and
// reconciling the selection and the push listeners, usage counters,
// obsolete account locations and the background removal of their data,
// the account setup screen and the restriction that forbids it, releasing
// connections, restarting push listening, emptying trash at most once a
// day, threading changes and the focused message.
//
// An aspect of MailAppController; the state it uses lives there.
// Main thread unless a member says otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mail/app/model/mail_app_notifications.h"
#include "mail/app/model/mf_mail_accounts_provider.h"
#include "mail/app/shell/account_setup_controller.h"
#include "platform/dispatch/dispatch.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_library.h"
#include "platform/primlib/error.h"
#include "platform/primlib/values.h"
#include "platform/touchviews/tv_alert_controller.h"
#include "platform/touchviews/tv_view_controller.h"

namespace tessel::quillon {

class MailAppController;
class MFConversationViewController;

// Notifications this aspect posts (object the application object):
// MailApplicationDidChangeAccounts (mail/app/model/mail_app_notifications.h).
inline constexpr const char* kIdentifiersOfPreviouslyDisplayedAccountsKey = "identifiersOfPreviouslyDisplayedAccounts";
inline constexpr const char* kIdentifiersOfDisplayedAccountsKey = MailApplicationDidChangeAccountsKeyAccountIdentifiers;
inline constexpr const char* MFMailComposeControllerShouldReloadAccounts = "MFMailComposeControllerShouldReloadAccounts";
// Posted by the engine side when an account's server location changed (object the account).
inline constexpr const char* MailAccountURLDidChangeNotification = "MailAccountURLDidChangeNotification";

// User defaults and the account look-aside property.
inline constexpr const char* kObsoleteAccountURLsKey = "obsoleteAccountURLs";
inline constexpr const char* kMultiUserAllowAccountSetupKey = "MultiUserAllowAccountSetup";
inline constexpr const char* kLastKnownURLKey = "lastKnownURL";

// Fetch type of the refetch after account setup and after a password.
inline constexpr int32_t kMailFetchTypeAfterAccountSetup = 109; // 0x6D

// Usage counters.
inline constexpr const char* kAccountCountsCounterPrefix = "com.corvex.quillon.accountCounts";
inline constexpr const char* kAccountCountsTotalCounter = "com.corvex.quillon.accountCounts.totalCount";
inline constexpr const char* kFetchIntervalCounter = "com.corvex.quillon.fetchInterval";
inline constexpr const char* kPushDisabledCounter = "com.corvex.quillon.pushDisabled";

// Values of the account-modification restriction (effective setting).
enum MFRestrictionValue : int32_t {
    kMFRestrictionUnset = 0,
    kMFRestrictionExplicitYes = 1,
    kMFRestrictionExplicitNo = 2,
};

// What decides the restriction alert; gathered from the device's policy.
struct MFAccountRestrictionState {
    int32_t accountModificationValue = kMFRestrictionUnset;
    bool isMultiUser = false;
    bool multiUserAllowAccountSetup = false;
};

// delegate: (none; no platform callback is answered here)
class MailAppAccountState : public AccountSetupControllerDelegate {
public:
    MailAppAccountState() = default;
    ~MailAppAccountState() override;
    MailAppAccountState(const MailAppAccountState&) = delete;
    MailAppAccountState& operator=(const MailAppAccountState&) = delete;

    // ---- Accounts ----
    void _resetAccounts();
    void gatherStatisticsWithAccounts(const MFMailAccountArray& accounts);

    // ---- Obsolete account locations (any thread) ----
    // The check runs on a low-priority global queue.
    void _accountURLDidChange(const mail::MailAccountRef& account);
    // The check itself, synchronously (the queue's work).
    void _checkAccountURL(const mail::MailAccountRef& account);
    void markAccountURLStringAsObsolete(const std::string& urlString);
    bool accountURLStringIsObsolete(const std::string& urlString);
    void scheduleObsoleteAccountDataVacuum();
    // Where the data of an obsolete account location is removed (the
    // message library's vacuum); until one is set the locations are only
    // logged and forgotten.
    using ObsoleteAccountDataVacuumer = std::function<void(const std::string& urlString)>;
    static void setObsoleteAccountDataVacuumer(ObsoleteAccountDataVacuumer vacuumer);
    // Blocks until no vacuum is scheduled or running (tests and shutdown).
    static bool waitForObsoleteAccountDataVacuum(double timeoutSeconds);

    // ---- Account restriction ----
    void _presentAccountRestrictionAlertIfNecessary();
    void profileConnectionDidReceiveEffectiveSettingsChangedNotificationUserInfo(
        const void* connection, const prim::Ref<prim::Dictionary>& userInfo);
    // Whether a restriction state forbids account setup.
    static bool accountSetupIsRestricted(const MFAccountRestrictionState& state);
    // The device's restriction state. The device policy has no source on
    // this platform yet, so this answers an unrestricted single-user device
    // unless one is set.
    static MFAccountRestrictionState currentAccountRestrictionState();
    using AccountRestrictionStateSource = std::function<MFAccountRestrictionState()>;
    static void setAccountRestrictionStateSource(AccountRestrictionStateSource source);
    // The restriction alert while it is shown.
    std::shared_ptr<tv::TVAlertController> accountRestrictionAlert() const { return restrictionAlert_.lock(); }

    // ---- Account setup ----
    void _presentAccountSetupController();
    void accountSetupControllerDidChangeFinished(AccountSetupController& controller, bool finished) override;
    void _dismissAccountSetupControllerAnimated(bool animated);
    void _refetchAfterAccountSetup();
    bool displayingAccountSetup();
    bool _isDisplayingAccountSetupAfterCheckingAccounts();
    void dismissAnyModalViewControllerOrPopoverAnimated(bool animated);

    // ---- Alerts and notifications ----
    void _handleWatchAccountRequiresReauthentication();
    void _userEnteredPassword(const mail::MailAccountRef& account);
    void _userDidTakeScreenshot();
    void upsellOfferAccepted(const void* sender);

    // ---- Connections and push ----
    void _releaseAllAccountConnections();
    void _releaseAllForcedConnections();
    // Stops every listed account's push listener and starts the fetchable
    // ones again (not in battery saver mode); with the application object
    // also records statistics and updates automatic fetching.
    static void restartPushListeningForAccounts(const MFMailAccountArray& accounts, MailAppController* application);
    // Any thread; completes with YES and no error. Needs no application
    // object: the user-event agent's reset where the shell installs it.
    static void resetPushStateWithCompletion(std::function<void(bool success, prim::Ref<prim::Error> error)> completion);

    // ---- Trash ----
    void emptyTrashForAccount(const mail::MailAccountRef& account);
    // The current absolute time in whole seconds (tests set a clock).
    using AbsoluteSecondsClock = std::function<int64_t()>;
    static void setAbsoluteSecondsClock(AbsoluteSecondsClock clock);
    // Where an account's trash is emptied; until one is set the engine's
    // accounts cannot empty trash and the request is logged only.
    using TrashEmptier = std::function<void(const mail::MailAccountRef& account)>;
    static void setTrashEmptier(TrashEmptier emptier);

    // ---- Threading ----
    void _updateStateForThreadingChange();

    // ---- Selection ----
    void _resetSelectedAccounts();
    void _resetToDefaultState();

    // ---- Focused message (any thread) ----
    void focusedMessageDidChange(const mail::MFMailMessageRef& message);

    // ---- Computed accessors ----
    // The message list's conversation view, or none.
    std::shared_ptr<MFConversationViewController> activeConversationViewController();
    bool prefersRightToLeftInterfaceLayout();

private:
    MailAppController& app();
    const MailAppController& app() const;
    void _openSavedMailtoURLAnimated(bool animated);

    mutable std::mutex focusedMessageLock_;
    std::weak_ptr<tv::TVAlertController> restrictionAlert_;
    // The location checks and vacuums handed to a global queue: they reach
    // this object, so it waits for them before it goes.
    dispatch::GroupPtr globalQueueWork_ = dispatch::Group::create();
};

} // namespace tessel::quillon
