// The application object after launch: suspension and resumption with their
// notifications, protected data going away and coming back, changed user
// defaults, and the network activity indicator.
#include <gtest/gtest.h>

#include "mail/app/shell/tests/app_fixture.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "mail/app/background/fetch/auto_fetch_controller.h"
#include "mail/app/background/notifications/mf_mail_data_provider.h"
#include "mail/app/background/notifications/mf_message_bulletins_observer.h"
#include "mail/app/model/mail_protected_data_monitor.h"
#include "mail/app/scenes/cards/mf_application_scene_controller.h"
#include "mail/app/services/server/mf_account_services.h"
#include "mail/app/shell/mail_app_controller.h"
#include "mail/app/conversation/mf_window.h"
#include "mail/app/list/mail_list_app_hooks.h"
#include "mail/app/shell/mail_app_lifecycle.h"
#include "mail/app/shell/mf_launch_snapshotting.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/foundation/gnd_url.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/base/paths.h"
#include "platform/deviceports/power.h"
#include "platform/counterlog/counterlog.h"
#include "platform/lockvault/lockvault.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"
#include "platform/mailengine/mf_activity_monitor.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/mf_local_account.h"
#include "platform/mailengine/mf_mail_directory.h"
#include "platform/mailengine/mf_invocation_queue.h"
#include "platform/prefs/prefs.h"
#include "platform/programaid/pep_service_configuration.h"
#include "mail/app/model/mail_app_notifications.h"
#include "platform/mailengine/mf_network_controller.h"
#include "platform/netstate/netstate.h"
#include "platform/telephony/telephony.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_navigation_controller.h"
#include "platform/touchviews/tv_view_controller.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;

// Every notification of the given names, in order, with its object.
class NotificationLog {
public:
    // Each observer block captures `this`, so the log must stay at one address and outlive its
    // observers. Cases create it before the step they watch, since it records nothing posted
    // earlier.
    explicit NotificationLog(std::vector<std::string> names) {
        for (const auto& name : names)
            tokens_.push_back(gnd::GndNotificationCenter::defaultCenter().addObserverForName(
                name, nullptr, nullptr, [this](const gnd::GndNotification& n) {
                    // Posts can come from other threads while the test thread reads, so each
                    // access to the entries takes this lock.
                    std::lock_guard lock(mu_);
                    entries_.push_back({n.name, n.object});
                }));
    }
    ~NotificationLog() {
        // The observers are removed before the members are destroyed. One left behind would write
        // through a dangling `this` on the next post.
        for (auto t : tokens_) gnd::GndNotificationCenter::defaultCenter().removeObserver(t);
    }
    // Returns a copy made under the lock, so the caller can compare it while new entries arrive.
    std::vector<std::string> names() const {
        std::lock_guard lock(mu_);
        std::vector<std::string> out;
        for (const auto& e : entries_) out.push_back(e.first);
        return out;
    }
    size_t count(const std::string& name) const {
        std::lock_guard lock(mu_);
        size_t n = 0;
        // The comparison gives a bool, which adds 1 for a match and 0 otherwise.
        for (const auto& e : entries_) n += e.first == name;
        return n;
    }
    // A null result means either an empty log or a last notification without an object, so check
    // the count as well. The pointer is held without ownership and serves for identity checks
    // while its target lives.
    const void* lastObject() const {
        std::lock_guard lock(mu_);
        return entries_.empty() ? nullptr : entries_.back().second;
    }
    void clear() {
        std::lock_guard lock(mu_);
        entries_.clear();
    }

private:
    mutable std::mutex mu_;
    std::vector<std::pair<std::string, const void*>> entries_;
    std::vector<gnd::GndObserverToken> tokens_;
};

class LifecycleTest : public MailAppFixture {
protected:
    // With nullopt the user info is left unset altogether, which is how the cases produce a
    // notification without the state key. The handlers are then called directly, without posting.
    static gnd::GndNotification libraryNotification(const char* name, std::optional<uint64_t> state) {
        gnd::GndNotification n;
        n.name = name;
        if (state) n.userInfo = MailProtectedDataMonitor::userInfoForState(*state);
        return n;
    }
};

// ---- New-mail notification subsections ------------------------------------

// The application's services make the account records of its notification
// subsections: an account that is switched off does not sync read state
// there, whatever its kind could.
TEST_F(LifecycleTest, NotificationSubsectionRecordsAreTheServicesAccountRecords) {
    auto off = mail::IMAPAccount::create({{mail::MFMailAccountUsername, "tester"},
                                          {mail::MailAccountHostname, "127.0.0.1"},
                                          {mail::MailAccountIsActive, "0"}});
    // The account's kind can sync read state. Without this precondition, the false expected
    // further down would not prove that being switched off caused it.
    ASSERT_TRUE(off && off->supportsSyncingReadState());
    MFMessageBulletinsSources sources;
    sources.activeAccounts = [off](prim::Ref<prim::Error>*) { return std::vector<mail::MailAccountRef>{off}; };
    // These three sources answer false so that the one account is the sole section, and the size
    // below must be exactly 1.
    sources.hasVIPSenders = [] { return false; };
    sources.hasSubscribedConversations = [] { return false; };
    sources.hasVisibleFavoriteMailboxes = [] { return false; };
    auto observer = MFMessageBulletinsObserver::init(sources);
    prim::Ref<prim::Error> error;
    auto sections = observer->activeBulletinsAccounts(&error);
    ASSERT_FALSE(error);
    ASSERT_TRUE(sections && sections->size() == 1u);
    auto record = sections->get<prim::Dictionary>(0);
    ASSERT_TRUE(record);
    // The expected record comes from the same generator the services use. The two checks after the
    // comparison then test actual values, so an error common to both records would still show.
    auto expected = MFAccountResultsGenerator::resultsDictionaryFromAccountForKeys(
        off, {PDAccountResultsKeyAccountReference, PDAccountResultsKeyName, PDAccountResultsKeySyncsReadState});
    EXPECT_TRUE(record->isEqual(*expected));
    EXPECT_EQ(record->getBool(PDAccountResultsKeySyncsReadState), false);
    EXPECT_EQ(record->getString(PDAccountResultsKeyAccountReference), off->uniqueId());
}

// ---- Suspension and resumption ---------------------------------------------

TEST_F(LifecycleTest, BackgroundAndForegroundRunTheSuspensionStepsAndTheDelayedCleanUp) {
    NotificationLog log({MailApplicationWillSuspend});
    // A fresh provider, whose posting delay the case then follows from 60 s while suspended back
    // to 2 s.
    app->bulletinsDataProvider = MFMailDataProvider::init();
    auto fetch = AutoFetchController::sharedController();
    // Stopped first, so that finding it started later can be the work of the clean-up alone.
    fetch->stopAutoFetch();

    // Taken before the suspension begins, so the time measured from here is never shorter than the
    // clean-up's real delay. That makes the "still within a second" test below err on the cautious
    // side.
    const auto suspended = std::chrono::steady_clock::now();
    // The qualified name calls the implementation of MailAppLifecycle itself, without virtual
    // dispatch to an override.
    app->MailAppLifecycle::applicationDidEnterBackground(*app);
    EXPECT_EQ(log.count(MailApplicationWillSuspend), 1u);
    // The notification is posted without an object. The count just above rules out that null
    // merely means an empty log.
    EXPECT_EQ(log.lastObject(), nullptr);
    // The provider holds new-mail messages longer while suspended.
    EXPECT_DOUBLE_EQ(app->bulletinsDataProvider->postingDelay(), 60.0);
    EXPECT_FALSE(app->isTerminated());
    // The engine's queue works one job at a time, and the library is whole
    // in its database file.
    auto jobs = mail::MFInvocationQueue::sharedInvocationQueue();
    EXPECT_TRUE(jobs->isSuspendedForApplication());
    std::error_code ec;
    // An empty write-ahead log has nothing left to merge into the database. If the file were
    // missing, file_size would return the largest value through the error code overload, and the
    // check would fail as well.
    EXPECT_EQ(std::filesystem::file_size(mail::MFMailDirectory() / "Envelope Index-wal", ec), 0u);

    // Back within the second: the clean-up still runs after its delay.
    spin(300ms);
    app->MailAppLifecycle::applicationWillEnterForeground(*app);
    EXPECT_DOUBLE_EQ(app->bulletinsDataProvider->postingDelay(), 2.0);
    EXPECT_FALSE(jobs->isSuspendedForApplication());
    // Read before the clock is. If the clock then still shows less than a second, this reading was
    // certainly taken within it.
    const bool started = fetch->isAutoFetchStarted();
    // Only a look taken within the second says the delay was kept; a slow
    // machine may already be past it.
    if (std::chrono::steady_clock::now() - suspended < 1s) EXPECT_FALSE(started) << "clean-up ran before its 1 s delay";
    EXPECT_TRUE(spinUntil([&] { return fetch->isAutoFetchStarted(); }, 30s))
        << "the clean-up's second half on the invocation queue starts automatic fetching";
}

// The flag makes entering the background end the application, and the suspension notification is
// not posted on that path.
TEST_F(LifecycleTest, RestrictedAccountTerminatesInsteadOfSuspending) {
    NotificationLog log({MailApplicationWillSuspend});
    app->shouldTerminateInBackground = true;
    app->MailAppLifecycle::applicationDidEnterBackground(*app);
    EXPECT_TRUE(app->isTerminated());
    EXPECT_EQ(log.count(MailApplicationWillSuspend), 0u);
}

// This path changes the posting delay and suspends the invocation queue like the full one, but
// posts no suspension notification. Automatic fetching is already started when the call returns,
// with no delayed clean-up to wait for.
TEST_F(LifecycleTest, EventsOnlySuspensionIsLighter) {
    NotificationLog log({MailApplicationWillSuspend});
    app->bulletinsDataProvider = MFMailDataProvider::init();
    AutoFetchController::sharedController()->stopAutoFetch();
    app->MailAppLifecycle::applicationWillSuspendForEventsOnly();
    EXPECT_DOUBLE_EQ(app->bulletinsDataProvider->postingDelay(), 60.0);
    EXPECT_TRUE(mail::MFInvocationQueue::sharedInvocationQueue()->isSuspendedForApplication());
    EXPECT_TRUE(AutoFetchController::sharedController()->isAutoFetchStarted());
    app->MailAppLifecycle::applicationDidResumeForEventsOnly();
    EXPECT_DOUBLE_EQ(app->bulletinsDataProvider->postingDelay(), 2.0);
    EXPECT_FALSE(mail::MFInvocationQueue::sharedInvocationQueue()->isSuspendedForApplication());
    EXPECT_EQ(log.count(MailApplicationWillSuspend), 0u);
}

TEST_F(LifecycleTest, TerminationWaitsForARestorableStateWrite) {
    showScreen();
    // A card-stack write in flight before termination starts: the scene
    // controller's begin hook has run, its finish hook comes 200 ms later
    // from another thread.
    app->applicationSceneControllerWillBeginFlushingRestorableStateToDisk(*app->sceneController);
    // Taken before the thread starts, so its whole 200 ms sleep lies inside the measured time and
    // the lower bound is exact.
    auto start = std::chrono::steady_clock::now();
    std::thread finish([&] {
        std::this_thread::sleep_for(200ms);
        app->applicationSceneControllerDidFinishFlushingRestorableStateToDiskWithError(*app->sceneController, nullptr);
    });
    // This check and the next do not leave the test on failure. Returning here would destroy a
    // thread that is still joinable, which terminates the process.
    EXPECT_TRUE(app->_waitForAutosavingBeforeTermination());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
    finish.join();
    // Idle: no wait at all.
    EXPECT_TRUE(app->_waitForAutosavingBeforeTermination());
}

// ---- Protected data -----------------------------------------------------------

TEST_F(LifecycleTest, WaitingBlockRunsOnlyWhenDataReturnsWithinTwoSeconds) {
    NotificationLog log({MailApplicationProtectedDataWillBecomeUnavailable, MailApplicationProtectedDataDidBecomeAvailable});
    app->_messageLibraryWillBecomeUnavailable(libraryNotification(mail::MailMessageLibraryWillBecomeUnavailable, 2));
    // The state is kept on the application object and is also readable through a free function;
    // both must agree after each change.
    EXPECT_EQ(app->protectedDataAvailability, 2u);
    EXPECT_EQ(MailApplicationProtectedDataAvailability(), 2u);
    EXPECT_EQ(log.count(MailApplicationProtectedDataWillBecomeUnavailable), 1u);

    int first = 0, second = 0;
    // There is one slot for a waiting block, not a queue. The second call below overwrites this
    // one, so `first` stays 0 to the end.
    app->performWhenProtectedDataIsAvailable([&] { ++first; });
    app->performWhenProtectedDataIsAvailable([&] { ++second; }); // replaces the first
    // Well inside the two seconds, so the block must still be waiting and not have run.
    spin(500ms);
    EXPECT_EQ(first + second, 0);
    // The waiting block runs during this call; the counts are checked right after it with no turn
    // of the loop between.
    app->_messageLibraryDidBecomeAvailable(libraryNotification(mail::MailMessageLibraryDidBecomeAvailable, 0));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(MailApplicationProtectedDataAvailability(), 0u);
    EXPECT_EQ(log.count(MailApplicationProtectedDataDidBecomeAvailable), 1u);

    // Too late: dropped after 2 s.
    int late = 0;
    app->_messageLibraryWillBecomeUnavailable(libraryNotification(mail::MailMessageLibraryWillBecomeUnavailable, 2));
    app->performWhenProtectedDataIsAvailable([&] { ++late; });
    // 300 ms past the limit of two seconds. The slot must have emptied itself by then, before the
    // data returns.
    spin(2300ms);
    EXPECT_FALSE(app->blockToPerformWhenProtectedDataIsAvailable);
    app->_messageLibraryDidBecomeAvailable(libraryNotification(mail::MailMessageLibraryDidBecomeAvailable, 0));
    EXPECT_EQ(late, 0);
    // Still 1: a block that has run is not kept and run again at the next return of the data.
    EXPECT_EQ(second, 1);
}

TEST_F(LifecycleTest, OnlyStateTwoMakesWorkWaitAndAMissingKeyKeepsTheState) {
    NotificationLog log({MailApplicationProtectedDataWillBecomeUnavailable});
    // State 1 is recorded and announced like state 2, but it does not hold work back.
    app->_messageLibraryWillBecomeUnavailable(libraryNotification(mail::MailMessageLibraryWillBecomeUnavailable, 1));
    EXPECT_EQ(MailApplicationProtectedDataAvailability(), 1u);
    int ran = 0;
    app->performWhenProtectedDataIsAvailable([&] { ++ran; });
    // The block ran inside the call, without waiting for any notification.
    EXPECT_EQ(ran, 1);

    app->_messageLibraryWillBecomeUnavailable(libraryNotification(mail::MailMessageLibraryWillBecomeUnavailable, std::nullopt));
    EXPECT_EQ(app->protectedDataAvailability, 1u) << "no key: state unchanged";
    // One post for each of the two calls. Observers are told even when the state itself did not
    // change.
    EXPECT_EQ(log.count(MailApplicationProtectedDataWillBecomeUnavailable), 2u) << "no key: still posted";
}

TEST_F(LifecycleTest, PostponedURLIsForgottenWhenDataGoesAndReopenedOnReconciliation) {
    NotificationLog log({MailApplicationProtectedDataWasReconciled, MailApplicationProtectedDataForMailboxWasReconciled});
    showScreen();

    // A message URL waits behind the imitated launch image.
    app->postponedMessageURL = gnd::GndURL::URLWithString("x-corvex-mail:message?id=1");
    // Must hold first, or the later check that the URL is gone would pass for a URL that was never
    // parsed.
    ASSERT_TRUE(app->postponedMessageURL);
    app->_showSimulatedDefaultPNG();
    ASSERT_TRUE(app->simulatedDefaultPNGOverlayView);
    EXPECT_TRUE(app->simulatedDefaultPNGOverlayView->superview());
    EXPECT_TRUE(app->isIgnoringInteractionEvents());
    // Losing the data clears three things together: the waiting URL, the overlay view and the
    // block on touches. An overlay left up would keep the application from taking input.
    app->_messageLibraryWillBecomeUnavailable(libraryNotification(mail::MailMessageLibraryWillBecomeUnavailable, 2));
    EXPECT_FALSE(app->postponedMessageURL);
    EXPECT_FALSE(app->simulatedDefaultPNGOverlayView);
    EXPECT_FALSE(app->isIgnoringInteractionEvents());

    // Shown twice before reconciliation: one hide still gives touches back.
    app->postponedMessageURL = gnd::GndURL::URLWithString("x-corvex-mail:message?id=2");
    app->_showSimulatedDefaultPNG();
    // The second show must not need a second hide. If the block on touches were counted twice, the
    // single hide during reconciliation would leave input ignored.
    app->_showSimulatedDefaultPNG();
    app->_messageLibraryDidFinishReconciliation(libraryNotification(mail::MailMessageLibraryDidFinishReconciliation, 0));
    EXPECT_FALSE(app->postponedMessageURL);
    EXPECT_FALSE(app->simulatedDefaultPNGOverlayView);
    EXPECT_FALSE(app->isIgnoringInteractionEvents());
    EXPECT_EQ(log.count(MailApplicationProtectedDataWasReconciled), 1u);
    // Reconciliation also asks for a new launch image; the reason is stored as text and read here.
    EXPECT_EQ(app->lastDefaultImageUpdateReason, "protected data reconciled");
    // The state was 2 from the loss earlier in this case, so the 0 comes from the reconciliation
    // notification.
    EXPECT_EQ(app->protectedDataAvailability, 0u);

    // Made without a state, then given its own user info that names the mailbox. It has its own
    // notification, and the one for the whole library stays at 1.
    auto mailbox = libraryNotification(mail::MailMessageLibraryDidFinishReconciliationOfMailbox, std::nullopt);
    mailbox.userInfo = prim::dict({{"mailbox", "INBOX"}});
    app->_messageLibraryDidFinishReconciliationOfMailbox(mailbox);
    EXPECT_EQ(log.count(MailApplicationProtectedDataForMailboxWasReconciled), 1u);
}

TEST_F(LifecycleTest, DeviceLockMakesTheLibraryReportProtectedDataUnavailableAndBack) {
    // The monitor speaks for the library on the process centre.
    auto library = mail::MFMailMessageLibrary::defaultInstance();
    NotificationLog log({mail::MailMessageLibraryWillBecomeUnavailable, mail::MailMessageLibraryDidBecomeAvailable,
                         mail::MailMessageLibraryDidFinishReconciliation});
    // The lock state belongs to the simulated device and not to this case, so it is set explicitly
    // before the monitor looks at it.
    ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateUnlocked));
    auto& monitor = MailProtectedDataMonitor::sharedMonitor();
    // The application object started it in the locked state of a fresh
    // boot; start again from the unlocked state.
    monitor.stopObserving();
    // The library's pointer is what the monitor posts as the notification object, as the check of
    // lastObject() below confirms. The monitor is given a raw pointer, and `library` keeps the
    // object alive for the whole case.
    ASSERT_TRUE(monitor.startObserving(library.get()));
    EXPECT_EQ(monitor.protectedDataAvailability(), 0u);

    ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateLocked));
    // The change of lock state reaches the monitor through the run loop, so the case waits for it.
    // ASSERT stops here on a timeout, as the following steps build on it.
    ASSERT_TRUE(spinUntil([&] { return log.count(mail::MailMessageLibraryWillBecomeUnavailable) == 1; }));
    EXPECT_EQ(log.lastObject(), library.get());
    EXPECT_EQ(monitor.protectedDataAvailability(), 2u);

    ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateUnlocked));
    // Reconciliation is the last of the three notifications. Once it is seen, the order of the
    // whole sequence can be compared without further waiting.
    ASSERT_TRUE(spinUntil([&] { return log.count(mail::MailMessageLibraryDidFinishReconciliation) == 1; }));
    EXPECT_EQ(log.names(), (std::vector<std::string>{mail::MailMessageLibraryWillBecomeUnavailable,
                                                      mail::MailMessageLibraryDidBecomeAvailable,
                                                      mail::MailMessageLibraryDidFinishReconciliation}));
    // The monitor is shared by the process. Stopped here, it no longer reports lock changes made
    // by later cases.
    monitor.stopObserving();
}

// ---- User defaults ------------------------------------------------------------

TEST_F(LifecycleTest, ChangedUserDefaultPostsItsNotificationAndRequestsASnapshotWhenTheTableSaysSo) {
    struct Case {
        std::string key;
        std::string notification; // empty: only the generic one
        bool snapshot;
    };
    // The rows cover a key with no notification of its own, keys with one of their own, and two
    // keys that share the swipe notification. Whether a snapshot is requested is independent of
    // that: "BlockRemoteImages" notifies without one.
    const std::vector<Case> cases = {
        {"Password", "", false},
        {"LinesOfPreviewKey", MailApplicationDidChangePreviewLinesNotification, true},
        {"AccountName", MailApplicationDidChangeAccountDisplayName, true},
        {"BlockRemoteImages", MailApplicationDidChangeRemoteImageLoading, false},
        {"FlagStyleKey", MailApplicationDidChangeFlagStyleNotification, true},
        {"RightSwipeActionKey", MailApplicationDidChangeSwipeActions, false},
        {"LeftSwipeActionKey", MailApplicationDidChangeSwipeActions, false},
        {"ConversationViewShowsNewestAtTop", MailApplicationDidChangeConversationOrder, false},
        {"SomeOtherKey", "", false},
    };
    // Watches every specific notification in the table and the generic one. Comparing the full
    // list of names therefore also proves that no wrong one was posted for a key.
    NotificationLog log({MailDefaultsChangedNotification, MailApplicationDidChangePreviewLinesNotification,
                         MailApplicationDidChangeAccountDisplayName, MailApplicationDidChangeRemoteImageLoading,
                         MailApplicationDidChangeFlagStyleNotification, MailApplicationDidChangeSwipeActions,
                         MailApplicationDidChangeConversationOrder});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        log.clear();
        // Emptied for each row, so an empty reason afterwards means that no snapshot was
        // requested.
        app->lastDefaultImageUpdateReason.clear();
        app->userDefaultsDidChange(c.key);
        std::vector<std::string> expected;
        if (!c.notification.empty()) expected.push_back(c.notification);
        // The generic notification comes last, after the specific one if there is one. For
        // "AccountName" the list has two entries, for "Password" one.
        expected.push_back(MailDefaultsChangedNotification);
        EXPECT_EQ(log.names(), expected);
        // The object is a pointer that stands for the key, and the same key yields the same
        // pointer. Observers can compare pointers, or read the key's text through it as the next
        // check does.
        EXPECT_EQ(log.lastObject(), MailDefaultsKeyObject(c.key));
        EXPECT_EQ(*static_cast<const std::string*>(log.lastObject()), c.key);
        EXPECT_EQ(app->lastDefaultImageUpdateReason, c.snapshot ? "defaults changed: " + c.key : "");
    }
}

TEST_F(LifecycleTest, PreviewLinesFollowTheStoredDefaultWithinZeroToFive) {
    auto& defaults = gnd::GndUserDefaults::standardUserDefaults();
    NotificationLog log({MailApplicationDidChangePreviewLinesNotification});
    // Must come before the writes below, as it is what makes the application hear of changed
    // defaults.
    app->startObservingUserDefaults();
    EXPECT_EQ(app->linesOfText(), 2) << "absent";

    struct Case {
        int64_t stored;
        int lines;
    };
    size_t seen = 0;
    // A stored 9 is cut to 5 and -3 is raised to 0, while 4 lies inside the range and passes
    // unchanged.
    for (const Case& c : std::vector<Case>{{9, 5}, {-3, 0}, {4, 4}}) {
        SCOPED_TRACE(c.stored);
        defaults.setObjectForKey(prim::num(c.stored), "LinesOfPreviewKey");
        // The change reaches the application through the defaults
        // notification, and the cached count is read again.
        ASSERT_TRUE(spinUntil([&] { return log.count(MailApplicationDidChangePreviewLinesNotification) > seen; }));
        seen = log.count(MailApplicationDidChangePreviewLinesNotification);
        EXPECT_EQ(app->linesOfText(), c.lines);
    }
    // A change of another key leaves the cached count alone.
    defaults.setObjectForKey(prim::num(1), "UnrelatedKey");
    // A notification that should not come cannot be waited for, so this gives it 100 ms to arrive
    // before the count is compared.
    spin(100ms);
    EXPECT_EQ(log.count(MailApplicationDidChangePreviewLinesNotification), seen);
    // Removal counts as a change too and brings back the 2 used for an absent key. It also leaves
    // the shared defaults without this value for later cases.
    defaults.removeObjectForKey("LinesOfPreviewKey");
    ASSERT_TRUE(spinUntil([&] { return log.count(MailApplicationDidChangePreviewLinesNotification) > seen; }));
    EXPECT_EQ(app->linesOfText(), 2);
}

// ---- Network activity indicator -----------------------------------------------

// The engine's own network use turns the indicator on and, once it ended,
// off again.
TEST_F(LifecycleTest, TheEnginesNetworkUseDrivesTheIndicator) {
    // Read by the engine thread while the test thread clears it, hence atomic.
    std::atomic<bool> inUse{true};
    std::thread engine([&] {
        // Network use lasts as long as this object lives: from here until the loop ends and the
        // thread's function returns.
        mail::MFNetworkActivityScope networkUse;
        while (inUse) std::this_thread::sleep_for(5ms);
    });
    // EXPECT and not ASSERT, so that a timeout still reaches the join below.
    EXPECT_TRUE(spinUntil([&] { return app->statusBarShowsProgress(); }, 2000ms));
    inUse = false;
    engine.join();
    EXPECT_TRUE(spinUntil([&] { return !app->statusBarShowsProgress(); }, 3000ms));
}

TEST_F(LifecycleTest, ShortActivityKeepsTheIndicatorOnForOneSecond) {
    // These cases time the indicator themselves: the engine's network use
    // of earlier cases stays out of it.
    mail::MFRemoveNetworkActivityObserver(app->networkActivityObserverToken);
    NotificationLog log({MailApplicationStatusBarProgressDidHide});
    auto monitor = mail::MFActivityMonitor::create();
    // Taken before the activity starts, so the measured time is never shorter than the time the
    // indicator was on.
    auto start = std::chrono::steady_clock::now();
    // From an engine thread: the switch happens on the main thread.
    std::thread([&] { app->networkActivityStarted(monitor); }).join();
    ASSERT_TRUE(spinUntil([&] { return app->statusBarShowsProgress(); }, 1000ms));
    spin(300ms);
    app->networkActivityEnded(monitor);
    // About 700 ms after the start, and 400 ms after the activity ended, the minimum of one second
    // still holds the indicator on.
    spin(400ms);
    EXPECT_TRUE(app->statusBarShowsProgress()) << "off too soon";
    ASSERT_TRUE(spinUntil([&] { return !app->statusBarShowsProgress(); }, 1500ms));
    auto elapsed = std::chrono::steady_clock::now() - start;
    // The lower bound allows 50 ms of timer inaccuracy. The upper one shows that the second counts
    // from the start: counted from the end of the activity, it would finish at about 1.3 s plus
    // any delay.
    EXPECT_GE(elapsed, 950ms);
    EXPECT_LT(elapsed, 1500ms);
    EXPECT_EQ(log.count(MailApplicationStatusBarProgressDidHide), 1u);
}

TEST_F(LifecycleTest, LongActivityTurnsTheIndicatorOffShortlyAfterItEnds) {
    mail::MFRemoveNetworkActivityObserver(app->networkActivityObserverToken);
    auto first = mail::MFActivityMonitor::create();
    auto second = mail::MFActivityMonitor::create();
    app->networkActivityStarted(first);
    app->networkActivityStarted(second);
    // On the main thread the switch is immediate, so no spin is needed, unlike a start from an
    // engine thread.
    EXPECT_TRUE(app->statusBarShowsProgress());
    // Passes the one second minimum, so what is measured later is just the short delay after the
    // end.
    spin(1200ms);
    app->networkActivityEnded(first);
    spin(400ms);
    // 400 ms without a change shows that the end of one monitor does not turn the indicator off
    // while another is active.
    EXPECT_TRUE(app->statusBarShowsProgress()) << "one monitor is still active";
    auto ended = std::chrono::steady_clock::now();
    app->networkActivityEnded(second);
    ASSERT_TRUE(spinUntil([&] { return !app->statusBarShowsProgress(); }, 1000ms));
    auto after = std::chrono::steady_clock::now() - ended;
    // The indicator goes off neither in the same instant nor after another full second; the bounds
    // leave room on both sides of that short delay.
    EXPECT_GE(after, 150ms);
    EXPECT_LT(after, 600ms);
}

// The system's sleep and wake reach the running application: the network
// defaults waiting for the user to unlock the device are registered on wake.
TEST_F(LifecycleTest, AWakeOfTheSystemRegistersTheDeferredNetworkDefaults) {
    // The simulated power state is shared by the process. If it were already asleep, the sleep
    // below would not be a real transition.
    if (deviceports::isSystemAsleep()) ASSERT_TRUE(deviceports::simulateWake("test start"));
    // Stands for defaults that could not be registered while the device was locked. The wake must
    // clear it.
    app->deferredNetworkDefaultsRegistration = true;
    // The application answers on the main queue: the system sleeps and
    // wakes from another thread while this one runs the main run loop.
    std::atomic<bool> done{false};
    // `slept` and `woke` are plain variables written by the other thread. That is sound because
    // they are read after the join; just `done` is polled during the run, and it is atomic.
    deviceports::SleepResult slept;
    bool woke = false;
    std::thread system([&] {
        slept = deviceports::simulateSleep(deviceports::SleepKind::Forced, 10s);
        woke = deviceports::simulateWake("user", 10s);
        done = true;
    });
    // Sleep and wake each wait up to 10 s for an answer, 20 s together, so the limit of 30 s
    // cannot cut them short.
    const bool finished = runloop::RunLoop::main().runUntil([&] { return done.load(); }, 30s);
    // Joined before the assertion on `finished`: a failed ASSERT returns from the test, and a
    // thread still joinable at that point would end the process.
    system.join();
    ASSERT_TRUE(finished);
    EXPECT_TRUE(slept.slept);
    EXPECT_TRUE(slept.notAnswered.empty()) << "the application answered the sleep";
    EXPECT_TRUE(woke);
    // The wake may be answered before the registration is done, so the flag is awaited on the main
    // run loop and not read once.
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return !app->deferredNetworkDefaultsRegistration; }, 5s));
}

// A wake registers the deferred network defaults with ProgramAid, and every
// active account hears of it.
class WakeCountingAccount : public mail::LocalAccount {
public:
    WakeCountingAccount() : LocalAccount({}) {}
    // Counts without calling the base class, so a wake here has no other effect on the account.
    void systemDidWake() override { ++wakes; }
    int wakes = 0;
};

TEST_F(LifecycleTest, AWakeRegistersTheNetworkDefaultsAndReachesTheActiveAccounts) {
    auto& configuration = programaid::PEPServiceConfiguration::sharedInstance();
    EXPECT_TRUE(configuration.networkDefaultsRegistrationDateForAppID(kMFQuillonBundleIdentifier))
        << "registered when the application was made";
    auto domain = prefs::Domain::open(programaid::kPEPNetworkDefaultsDomain);
    ASSERT_TRUE(domain);
    // Deletes the date written when the application was made, so that a date found later must come
    // from the wake. synchronize() writes the removal out before the configuration is asked again.
    ASSERT_TRUE((*domain)->removeValue(kMFQuillonBundleIdentifier));
    ASSERT_TRUE((*domain)->synchronize());
    auto active = std::make_shared<WakeCountingAccount>();
    auto inactive = std::make_shared<WakeCountingAccount>();
    active->setIsActive(true);
    inactive->setIsActive(false);
    // Replaces the process's list of accounts. Both are in it, so the inactive one is passed over
    // because of its state and not because it is unknown.
    ASSERT_TRUE(mail::MailAccount::setMailAccounts({active, inactive}).ok());

    // First wake with no registration pending: no date may appear, but the active account hears of
    // it all the same.
    app->systemDidWake();
    EXPECT_FALSE(configuration.networkDefaultsRegistrationDateForAppID(kMFQuillonBundleIdentifier))
        << "nothing was waiting";
    app->deferredNetworkDefaultsRegistration = true;
    app->systemDidWake();
    EXPECT_FALSE(app->deferredNetworkDefaultsRegistration);
    EXPECT_TRUE(configuration.networkDefaultsRegistrationDateForAppID(kMFQuillonBundleIdentifier));
    // One for each of the two wakes. Telling the accounts does not depend on whether a
    // registration was waiting.
    EXPECT_EQ(active->wakes, 2);
    EXPECT_EQ(inactive->wakes, 0);
    // Empties the shared list, so that accounts of this case do not stay on for later ones.
    EXPECT_TRUE(mail::MailAccount::setMailAccounts({}).ok());
}

// A memory warning lets the library's connection drop the pages it caches.
TEST_F(LifecycleTest, AMemoryWarningFreesTheLibrarysCache) {
    auto library = mail::MFMailMessageLibrary::defaultInstance();
    // Makes sure there is a mailbox, and the query after it makes the connection read pages.
    // Otherwise there might be nothing in the cache to free.
    auto mailbox = library->mailboxUidForAccountPath("memory", "INBOX", mail::kMFMailboxTypeInbox);
    ASSERT_TRUE(mailbox);
    (void)library->messagesMatchingCriterion(nullptr);
    const int64_t before = library->databaseCacheBytesInUse();
    // A precondition of the check below, since no size can be less than an empty cache.
    ASSERT_GT(before, 0);
    app->MailAppLifecycle::didReceiveMemoryWarning();
    // Polled, as the memory need not be freed by the time the warning returns. Any decrease is
    // enough; the cache is not required to become empty.
    EXPECT_TRUE(spinUntil([&] { return library->databaseCacheBytesInUse() < before; }, 10s));
}

TEST_F(LifecycleTest, AlternateNetworkAdviceIsIgnoredInTheBackground) {
    const char* counter = "com.corvex.quillon.rnf.triggered";
    gnd::GndNotification advice;
    advice.name = "NetworkSymptonsHasAlternativeAdvice";
    // An earlier case's fetch may still wait for the network.
    const bool wasIdle = AutoFetchController::sharedController()->isIdle();
    app->enterBackground(); // no delegate: only the state changes
    app->_networkHasAlternateAdvice(advice);
    // Not even a 0 may be recorded: the scalar must have no value while the application is in the
    // background.
    EXPECT_FALSE(counterlog::valueForScalarKey(counter).has_value());
    app->enterForeground();
    app->_networkHasAlternateAdvice(advice);
    // The same advice counts once in the foreground, which shows that the application's state
    // alone made the difference.
    EXPECT_EQ(counterlog::valueForScalarKey(counter).value_or(0), 1);
    if (wasIdle) EXPECT_TRUE(AutoFetchController::sharedController()->isIdle()) << "no fetch was running, none is started";
}

TEST_F(LifecycleTest, ANetworkChangeSaysWhichLinkCameUp) {
    auto& network = mail::MFNetworkController::sharedInstance();
    // The controller is shared by the process, so its two settings are remembered here and put
    // back at the end.
    const bool wasUp = network.isDataAvailable(), wasFat = network.isFatPipe();
    gnd::GndNotification change;
    change.name = "NetworkConfigurationDidChangeNotification";
    struct Case {
        bool up, fat;
        const char* line;
    } cases[] = {
        {false, true, "#Network NetworkConfigurationDidChangeNotification: network down"},
        {true, true, "#Network NetworkConfigurationDidChangeNotification: network up, transitioned to WiFi, closing WWAN connections"},
        {true, false, "#Network NetworkConfigurationDidChangeNotification: network up, transitioned to WWAN"},
    };
    // In the first row the pipe kind is set to fat, yet the line says just that the network is
    // down: the kind matters only while the link is up.
    for (const auto& c : cases) {
        network.setDataAvailable(c.up);
        network.setIsFatPipe(c.fat);
        // Marks the log's end before the call, so that lines from earlier rows cannot satisfy this
        // one.
        testing::FileMark mark(log::logFilePath());
        app->_networkConfigurationChanged(change);
        // The added newline makes the text match up to the end of its line, so a longer message
        // with the same beginning does not pass.
        EXPECT_TRUE(mark.has(std::string(c.line) + "\n")) << c.line << "\nlogged:\n" << mark.text();
    }
    network.setDataAvailable(wasUp);
    network.setIsFatPipe(wasFat);
}

// The link's kind comes from the platform: the dynamic store's primary
// interface, cellular when it is the telephony service's data interface.
TEST_F(LifecycleTest, TheLinkInUseFollowsThePlatformsPrimaryInterface) {
    auto& network = mail::MFNetworkController::sharedInstance();
    ASSERT_TRUE(network.isDataAvailable());
    // The starting point for the steps below: because the link is Wi-Fi class now, the first step
    // is a real change and the second leads back.
    ASSERT_TRUE(network.isFatPipe()) << "the default link is Wi-Fi class";
    const auto key = netstate::networkGlobalEntityKey(netstate::kDomainState, "IPv4");
    auto store = netstate::Session::create("quillon.shell.link");
    // Names the interface the telephony service uses for data. A primary interface of the same
    // name is then classed as cellular.
    ASSERT_TRUE(telephony::setInternetDataInterfaceName("pdp_ip0"));
    // An earlier case's application may have had the process's one back
    // end, and with it the network observation.
    MailAppController::resetBackEndInitializationForTesting();
    // Runs the one-shot set-up again for this application. Without it the store changes below
    // might have no observer.
    app->_performBackEndOneShotInitialization();

    struct Step {
        const char* primary;
        bool fat;
        const char* line;
    } steps[] = {
        {"pdp_ip0", false, "#Network NetworkConfigurationDidChangeNotification: network up, transitioned to WWAN\n"},
        {"en0", true,
         "#Network NetworkConfigurationDidChangeNotification: network up, transitioned to WiFi, closing WWAN connections\n"},
    };
    for (const auto& step : steps) {
        testing::FileMark mark(log::logFilePath());
        ASSERT_TRUE(store->setValue(key, prim::dict({{"PrimaryInterface", step.primary}})));
        // Waits for both the new link class and its log line, since the two need not appear at the
        // same instant.
        EXPECT_TRUE(spinUntil([&] { return network.isFatPipe() == step.fat && mark.has(step.line); }, 10s))
            << step.primary << "\nlogged:\n" << mark.text();
    }
    // A link that is not the data interface's is Wi-Fi class whatever its name.
    ASSERT_TRUE(telephony::setInternetDataInterfaceName(std::nullopt));
    EXPECT_TRUE(mail::MFNetworkController::isFatPipeLink("en0", ""));
    // Two empty names are equal, but an empty data interface name means there is none. Comparing
    // the names alone would wrongly class this link as cellular.
    EXPECT_TRUE(mail::MFNetworkController::isFatPipeLink("", ""));
    EXPECT_FALSE(mail::MFNetworkController::isFatPipeLink("pdp_ip0", "pdp_ip0"));
    (void)store->removeValue(key);
}

// ---- Launch snapshots ------------------------------------------------------------

TEST_F(LifecycleTest, SnapshotRequestsCoalesceAndTheLastReasonWins) {
    // Needed for any picture at all, as the last part of this case shows that a locked device
    // gives none.
    ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateUnlocked));
    showScreen();
    app->enterBackground(); // no delegate: only the state changes
    app->MailAppLifecycle::applicationDidEnterBackground(*app);
    ASSERT_EQ(app->applicationState(), tv::TVApplicationState::Background);
    const auto file = paths::resolve(MFLaunchSnapshotRelativePath("Default"));
    // Entering the background pictures the screen once.
    ASSERT_TRUE(std::filesystem::exists(file));
    // Each part starts without the file, so finding it again proves that a new picture was taken.
    std::filesystem::remove(file);

    const auto logFile = log::logFilePath();
    // Reads the whole log again on every call and counts each place where the text occurs, moving
    // on one character after a hit until find returns npos.
    auto countLines = [&](const std::string& text) {
        std::string all = testing::readFile(logFile);
        size_t n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    };
    // Each request pictures the screen 1 s after it unless a later one
    // replaces it. The checks of "not yet" hold only for looks taken
    // within that second: a slow machine may be past it.
    using Clock = std::chrono::steady_clock;
    const auto firstAt = Clock::now();
    app->updateDefaultImageWithReason("first");
    spin(500ms);
    // Tells whether the second request came before the first was due. Only then must the first
    // have been replaced, so the later checks on "first" depend on this.
    const bool secondInTime = Clock::now() - firstAt < 1s;
    const auto secondAt = Clock::now();
    app->updateDefaultImageWithReason("second");
    // 500 ms and 700 ms make 1.2 s since the first request and 0.7 s since the second. A picture
    // now could only come from a first request that was not cancelled.
    spin(700ms);
    // Looked up before the clock is read, so a clock still inside the second proves that the look
    // was too.
    const bool shown = std::filesystem::exists(file);
    if (secondInTime && Clock::now() - secondAt < 1s)
        EXPECT_FALSE(shown) << "the first request was not cancelled";
    ASSERT_TRUE(spinUntil([&] { return std::filesystem::exists(file); }, 30s));
    // Leaves time for a surplus second picture to show up in the log before the lines are counted.
    spin(200ms);
    EXPECT_EQ(countLines("Updated default image: second"), 1u) << "one picture for both requests";
    if (secondInTime) EXPECT_EQ(countLines("Updated default image: first"), 0u);

    // While the device is locked the library is unreadable: no picture.
    std::filesystem::remove(file);
    ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateLocked));
    app->updateDefaultImageWithReason("locked");
    // Longer than the 1 s delay, so the request has come due and was turned down, not merely still
    // waiting.
    spin(1300ms);
    EXPECT_FALSE(std::filesystem::exists(file));
}

// The snapshot rule looks at the class name a controller reports, so one class with a settable
// name can pose as any screen.
class NamedController : public tv::TVViewController {
public:
    explicit NamedController(std::string name) : name_(std::move(name)) {}
    std::string className() const override { return name_; }

private:
    std::string name_;
};

TEST(LaunchSnapshotTest, PersonalScreensAreNeverSnapshotted) {
    // This case has no fixture, so it names the main thread itself.
    runloop::RunLoop::setMainThread();
    auto plain = std::make_shared<NamedController>("MessageViewController");
    auto card = std::make_shared<NamedController>("CNContactViewController");
    auto invitation = std::make_shared<NamedController>("CalendarInvitationWrapperController");
    EXPECT_TRUE(shouldSnapshot(plain));
    EXPECT_FALSE(shouldSnapshot(card));
    EXPECT_FALSE(shouldSnapshot(invitation));
    auto nav = std::make_shared<tv::TVNavigationController>();
    // Pushed without animation, so the new controller is the visible one as soon as the call
    // returns.
    nav->pushViewControllerAnimated(plain, false);
    EXPECT_TRUE(shouldSnapshot(nav));
    nav->pushViewControllerAnimated(card, false);
    EXPECT_FALSE(shouldSnapshot(nav)) << "a navigation controller answers for its visible controller";
    EXPECT_EQ(customDefaultPNGName(plain), "Default");
    // A name that would leave the snapshot directory is refused.
    EXPECT_FALSE(MFUpdateSnapshotForBackgroundApplication(nullptr, "Default"));
}

// ---- What the message list asks of the application -------------------------

// The list's hooks answer for the application object of the moment, and as
// beside none once it has gone.
TEST_F(LifecycleTest, TheListsHooksAnswerForTheApplicationOfTheMoment) {
    auto hooks = MailListAppHooks::installed();
    // Each value set here differs from the answer given without an application: 3 against a drag
    // of 1, one selected account against none, and the three flags reversed. The second comparison
    // thus shows that not one of them is a leftover.
    app->launchedToTest = true;
    app->finishedLaunching = false;
    app->animationDragCoefficient = 3;
    app->protectedDataAvailability = kMailProtectedDataUnavailable;
    auto accounts = std::make_shared<MailAccountSet>();
    accounts->insert(mail::LocalAccount::localAccount());
    app->selectedAccounts = accounts;
    struct Answers {
        bool launchedToTest, finishedLaunching, protectedData;
        double drag;
        size_t selected;
        // The defaulted operator compares all five members in order, so a member added later is
        // covered by itself. The drag values 3 and 1 are exact as doubles.
        bool operator==(const Answers&) const = default;
    };
    // Asks the hooks anew on every call. The same hooks object is used before and after the
    // application goes, so it cannot have stored the earlier answers.
    auto answers = [&] {
        return Answers{hooks->launchedToTest(), hooks->finishedLaunching(), hooks->isProtectedDataAvailable(),
                       hooks->animationDragCoefficient(), hooks->selectedAccounts().size()};
    };
    EXPECT_TRUE((answers() == Answers{true, false, false, 3, 1}));
    auto kept = app;
    // With no shared application the hooks answer as if launched, with data available, normal
    // speed and nothing selected, so the list can work on its own.
    tv::TVApplication::setSharedApplication(nullptr);
    EXPECT_TRUE((answers() == Answers{false, true, true, 1, 0}));
    EXPECT_EQ(hooks->detailNavigationController(), nullptr);
    // Puts the same object back, so that code running after this case finds the application again.
    tv::TVApplication::setSharedApplication(kept);
}

} // namespace
} // namespace tessel::quillon
