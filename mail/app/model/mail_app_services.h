// What the message model needs of the application around it. The model sits
// below the shell and never reaches into it: the shell implements these
// interfaces and registers them when it makes the application object. With
// nothing registered, as in a process without the application object, the
// model runs as it would beside no application: protected data counts as
// available, no trash is emptied, no error is shown, no fetch dates are kept
// and the icons of filters and smart mailboxes are not tinted.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "mail/app/model/mail_app_notifications.h"
#include "mail/app/model/mail_error_values.h"
#include "platform/mailengine/mf_account.h"
#include "platform/primlib/error.h"
#include "platform/primlib/values.h"
#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_view.h"
#include "platform/touchviews/tv_view_controller.h"

namespace tessel::mail {
class MFActivityMonitor;
class MFMailboxUid;
} // namespace tessel::mail

namespace tessel::compose {
class MFMailCompositionContext;
class MFMailPopoverManager;
}

namespace tessel::quillon {
class MFAccountsProvider; // mf_mail_accounts_provider.h
class MiniMallSource;     // mini_mall_source.h
}

namespace tessel::quillon {

// The dates the model keeps of its fetches, in the application's metadata
// store. Any thread.
class MailFetchBookkeeping {
public:
    virtual ~MailFetchBookkeeping() = default;

    // The store of the registered application services, or null.
    static std::shared_ptr<MailFetchBookkeeping> shared();

    // An empty source identifier is ignored.
    virtual void setFetchDateForSource(const prim::Ref<prim::Date>& date, const std::string& sourceIdentifier) = 0;
    virtual void touchLastLoadOlder() = 0;
    virtual prim::Ref<prim::Date> lastLoadOlder() = 0;
    virtual void searchedServer() = 0;
    virtual prim::Ref<prim::Date> searchedServerDate() = 0;
    // The date of the source's last fetch; none when it was never fetched
    // (or the store keeps no dates).
    virtual prim::Ref<prim::Date> fetchDateForSource(const std::string& sourceIdentifier) {
        (void)sourceIdentifier;
        return nullptr;
    }
    // When the bodies of the source's messages were last back-filled; none
    // when never (or the store keeps no dates).
    virtual void setBodyBackfillDateForSource(const prim::Ref<prim::Date>& date, const std::string& sourceIdentifier) {
        (void)date;
        (void)sourceIdentifier;
    }
    virtual prim::Ref<prim::Date> bodyBackfillDateForSource(const std::string& sourceIdentifier) {
        (void)sourceIdentifier;
        return nullptr;
    }
    // When the mailboxes beyond the inbox were last fetched in a dark wake;
    // none when never (or the store keeps no dates).
    virtual prim::Ref<prim::Date> lastAdditionalMailboxesFetchDate() { return nullptr; }
    virtual void setLastAdditionalMailboxesFetchDate(const prim::Ref<prim::Date>& date) { (void)date; }
    // Forgets the entries of the account's mailboxes, as a removed account
    // leaves them (a store that keeps none has nothing to forget).
    virtual void removeAllDataBelongingToAccount(const mail::MailAccount& account) { (void)account; }
    // Writes what changed (a store kept only in memory has nothing to do).
    virtual void save() {}
};

// The user's own contact card as search needs it: its full name (may be
// empty) and its e-mail addresses.
struct MailUserContact {
    std::string fullName;
    std::vector<std::string> emailAddresses;
};

// The application object's services. Any thread: each answers for the
// application object of the moment, and does nothing while there is none.
class MailAppServices {
public:
    virtual ~MailAppServices() = default;

    // The registered services; null before the shell has registered them.
    static std::shared_ptr<MailAppServices> shared();
    // Replaces the registered services (null: none).
    static void setShared(std::shared_ptr<MailAppServices> services);

    // Whether the application last saw protected data available (true
    // without an application object).
    virtual bool isProtectedDataAvailable() = 0;
    // Empties the account's trash if the account's setting says it is due.
    virtual void emptyTrashForAccount(const mail::MailAccountRef& account) = 0;
    // Hands an account's error to the application's error handler.
    virtual void displayErrorForAccountMode(const prim::Ref<prim::Error>& error, const mail::MailAccountRef& account,
                                            ErrorDisplayMode mode) = 0;
    // The application's metadata store of the moment, or null.
    virtual std::shared_ptr<MailFetchBookkeeping> fetchBookkeeping() = 0;
    // The application's accounts provider, or null before it has one.
    virtual std::shared_ptr<MFAccountsProvider> accountsProvider() { return nullptr; }
    // Whether the key window lays its interface out right to left.
    virtual bool prefersRightToLeftInterfaceLayout() { return false; }
    // Whether the application's split view shows its columns side by side
    // (false while it is collapsed, and without an application object).
    // Main thread.
    virtual bool isInExpandedEnvironment() { return false; }
    // The application's scene controller, over which screens below the
    // shell present; none without an application object or before it has
    // one, and then the callers present on their own. Main thread.
    virtual tv::TVViewControllerPtr sceneViewController() { return nullptr; }
    // Shows the wallpaper through the application's columns (behind a
    // conversation's cards) or not; nothing without a scene controller.
    virtual void setShowWallpaperBackground(bool show) { (void)show; }
    // Presents or takes down a screen over the scenes; false when there is
    // no scene controller to do it.
    virtual bool presentModalViewControllerAnimated(const tv::TVViewControllerPtr& viewController, bool animated) {
        (void)viewController;
        (void)animated;
        return false;
    }
    virtual bool dismissViewControllerAnimated(const tv::TVViewControllerPtr& viewController, bool animated) {
        (void)viewController;
        (void)animated;
        return false;
    }
    // Gives a screen focus (or takes it away) as the application's screens
    // do; nothing without an application object.
    virtual void setViewControllerFocused(tv::TVViewController& viewController, bool focused, bool animated) {
        (void)viewController; (void)focused; (void)animated;
    }
    // Hands the alert contexts of the screen the user sees (and those it
    // keeps quiet) to the application object, which passes them on to the
    // home screen; nothing without an application object. Main thread.
    virtual void updateCurrentContextsSuppressedContexts(const std::set<std::string>& contexts,
                                                         const std::set<std::string>& suppressedContexts) {
        (void)contexts;
        (void)suppressedContexts;
    }
    // Shows the compose screen for the context, animated and with its own
    // title; the application runs `completion` when that screen is done.
    // False, and nothing shown, without an application object. Main thread.
    virtual bool showComposeWithContext(const std::shared_ptr<compose::MFMailCompositionContext>& context,
                                        std::function<void()> completion) {
        (void)context;
        (void)completion;
        return false;
    }
    // The popover manager of the application's window, with which the
    // header's address lists register as pass-through views on a tablet;
    // none without an application object. Main thread.
    virtual std::shared_ptr<compose::MFMailPopoverManager> popoverManager() { return nullptr; }
    // Opens a system settings page through the workspace's sensitive-URL
    // opening, without options; false when nothing opened it.
    virtual bool openSensitiveURL(const std::string& url) { (void)url; return false; }
    // Whether the current locale's calendar runs right to left.
    virtual bool calendarIsRightToLeft() { return false; }
    // The user's own addresses of every active account (the default user
    // profile's account addresses).
    virtual std::set<std::string> accountsEmailAddresses();
    // The user's own card (the default user profile's), none without one.
    virtual std::optional<MailUserContact> userContact() { return std::nullopt; }

    // ---- What the mailbox screens and the compose item ask of the
    // application object. Main thread. Without one: nothing happens, no
    // item, no colour, no accounts, and false for every "done".
    // The application object, for what holds it weakly as a target.
    virtual std::shared_ptr<void> applicationObject() { return nullptr; }
    // A tap and a long press of the compose item; false when nothing took them.
    virtual bool composeButtonClicked(const tv::TVBarButtonItemPtr& sender) {
        (void)sender;
        return false;
    }
    virtual bool composeButtonLongPressed(const tv::TVBarButtonItemPtr& sender) {
        (void)sender;
        return false;
    }
    // The fixed space that ends the toolbars of the mailbox screens on a
    // tablet; none, and the caller makes a plain one.
    virtual tv::TVBarButtonItemPtr toolbarFixedSpaceItem() { return nullptr; }
    // The colour of the sidebar's background; none, and the caller keeps its own.
    virtual std::optional<tv::TVColor> sidebarTintColor() { return std::nullopt; }
    // A pull to refresh of a mailbox screen; false when no fetch was asked.
    virtual bool pulledToRefresh(const void* sender) {
        (void)sender;
        return false;
    }
    // The accounts the user last chose to view (none before any choice) and
    // a new choice; false when nothing took it.
    virtual std::vector<mail::MailAccountRef> selectedAccounts() { return {}; }
    virtual bool setSelectedAccounts(const std::vector<mail::MailAccountRef>& accounts) {
        (void)accounts;
        return false;
    }
    // Whether the application's network rule lets the account use the
    // network now. Without an application object there is no rule to
    // refuse it, as the account list has always taken it.
    virtual bool canPerformNetworkOperationOnAccount(const mail::MailAccountRef& account) {
        (void)account;
        return true;
    }
    // Opens the URL as the application opens one, without options; false
    // when nothing opened it.
    virtual bool openURL(const std::string& url) {
        (void)url;
        return false;
    }

    // ---- The application object's state, as background work asks for it.
    // Without an application object the process counts as active, not
    // launched for a test, and nothing listens for the rest.
    // In the background or suspended for events only.
    virtual bool isApplicationSuspended() { return false; }
    // Whether the application object is in the foreground (false without
    // one: nothing is on the screen).
    virtual bool isApplicationForeground() { return false; }
    // The preview lines the user chose for the message list (the setting's
    // default, 2, without an application object).
    virtual int linesOfText() { return 2; }
    virtual bool isApplicationActive() { return true; }
    // Launched for a performance test (background fetching stays off).
    virtual bool launchedToTest() { return false; }
    // Whether the performance run named `name` is the one running, and the
    // timed parts of it the model reports. Main thread.
    virtual bool isRunningTest(const std::string& name) {
        (void)name;
        return false;
    }
    virtual void startedSubTestForTest(const std::string& subTest, const std::string& test) {
        (void)subTest;
        (void)test;
    }
    virtual void finishedSubTestForTest(const std::string& subTest, const std::string& test) {
        (void)subTest;
        (void)test;
    }
    // A shown message's content finished loading: the performance runs
    // time their message loads by it. Main thread.
    virtual void messageContentLayerFinished() {}
    // Whether the application keeps using the network in the background.
    virtual void setUsesBackgroundNetwork(bool uses) { (void)uses; }
    // Asks for a new launch snapshot for `reason`.
    virtual void updateSnapshotImageWithReason(const std::string& reason) { (void)reason; }
    // Shows the status of the monitored work on the mailbox in the message
    // list's status bar. Main thread.
    virtual void showMonitorStatusForMailbox(const std::shared_ptr<mail::MFActivityMonitor>& monitor,
                                             const std::string& status,
                                             const std::shared_ptr<mail::MFMailboxUid>& mailbox) {
        (void)monitor;
        (void)status;
        (void)mailbox;
    }
};

// The registered services' answer, or the active accounts' addresses
// without an application object.
std::set<std::string> MFUserAccountsEmailAddresses();

// The registered services' answer; false before the shell registered them.
bool MFMailAppIsInExpandedEnvironment();
// The registered services' compose screen; false, and nothing shown, before
// the shell registered them.
bool MFMailAppShowComposeWithContext(const std::shared_ptr<compose::MFMailCompositionContext>& context,
                                     std::function<void()> completion);
// To the registered services; nothing before the shell registered them.
void MFMailAppUpdateCurrentContextsSuppressedContexts(const std::set<std::string>& contexts,
                                                      const std::set<std::string>& suppressedContexts);
// The registered services' scene answers, as above: none, nothing and false
// before the shell registered them.
tv::TVViewControllerPtr MFMailAppSceneViewController();
void MFMailAppSetShowWallpaperBackground(bool show);
bool MFMailAppPresentOverScenes(const tv::TVViewControllerPtr& viewController, bool animated);
bool MFMailAppDismissOverScenes(const tv::TVViewControllerPtr& viewController, bool animated);

// The roles of the application's colours that the model's filter controls
// and smart-mailbox icons are drawn in.
// What the model asks of background work, which sits above it: a fetch now
// and the report of a fetch that failed. Background work answers it
// (background/model_background_work.h), installed by the shell with the
// services above; with none installed nothing is fetched or reported.
class MailBackgroundWork {
public:
    virtual ~MailBackgroundWork() = default;

    static std::shared_ptr<MailBackgroundWork> shared();
    static void setShared(std::shared_ptr<MailBackgroundWork> work);

    // The automatic fetch, of every account or of these sources only.
    virtual void fetchNow(int32_t reason) = 0;
    virtual void fetchNowWithSources(int32_t reason, const std::vector<std::shared_ptr<MiniMallSource>>& sources) = 0;
    // To diagnostics: mail could not be fetched for the account.
    virtual void reportCannotGetMailForAccount(const prim::Ref<prim::Error>& error, const mail::MailAccountRef& account,
                                               bool networkDiagnostics) = 0;
    // Seconds a check for new mail waits first: what is left of the grace
    // period Wi-Fi has to come back after the system woke; 0 without Wi-Fi.
    virtual double postWakeFetchDelay() { return 0; }
};

enum class MailModelColor { Interactive, Flagged, TransparentLightGray, DarkGray };

// The application's palette, as far as the model draws with it. Main thread.
class MailModelPalette {
public:
    virtual ~MailModelPalette() = default;

    // The registered palette; null before the shell has registered one.
    static std::shared_ptr<const MailModelPalette> shared();
    static void setShared(std::shared_ptr<const MailModelPalette> palette);
    // The registered palette's colour of the role; none without a palette.
    static std::optional<tv::TVColor> colorFor(MailModelColor role);

    virtual tv::TVColor color(MailModelColor role) const = 0;
};

} // namespace tessel::quillon
