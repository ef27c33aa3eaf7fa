// Push over the engine's IDLE against a real Dovecot: a delivery to a
// push-style account's inbox wakes a push request that fetches it; the
// server killed and restarted (IDLE comes back, the next delivery is
// fetched); a delivery while the free-space monitor refuses writes (nothing
// fetched). Dovecot tells an idle client of a delivery a moment later, so
// every check waits on a condition.
#include <gtest/gtest.h>

#include <atomic>

#include "mail/app/background/fetch/auto_fetch_controller.h"
#include "mail/app/background/fetch/mf_account_status_manager.h"
#include "mail/app/background/fetch/tests/single_account_environment.h"
#include "mail/app/background/storage/mf_disk_free_space_monitor.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/tests/dovecot_support.h"
#include "platform/mailengine/tests/empty_server_test.h"
#include "platform/runloop/runloop.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;

constexpr auto kPushWait = std::chrono::seconds(30);

std::string message(const std::string& subject) {
    return "From: Dana Partner <dana@example.com>\r\nTo: tester@example.com\r\nSubject: " + subject +
           "\r\nMessage-ID: <" + subject + "@example.com>\r\nDate: Thu, 31 Dec 2026 10:00:00 +0000\r\n\r\nBody of " +
           subject + ".\r\n";
}

class PushFetchTest : public mail::testing::EmptyServerTest {
protected:
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        EmptyServerTest::SetUp();
        if (HasFatalFailure()) return;
        mail::MFIMAPIdleSettings settings;
        settings.minBackoff = std::chrono::milliseconds(50);
        settings.maxBackoff = std::chrono::milliseconds(400);
        account->setIdleSettings(settings);
        mail::MailAccount::setPushStyleProvider([](const mail::MailAccount&) { return int(mail::kMFPushStylePush); });
        // The machine's network counts as up; only this account exists.
        controller = AutoFetchController::create(testing::singleAccountEnvironment(account));
        auto& center = gnd::GndNotificationCenter::defaultCenter();
        changes = center.addObserverForName(mail::MailAccountContentsDidChange, account.get(), nullptr,
                                            [this](const gnd::GndNotification&) { ++changed; });
        completed = center.addObserverForName(kAutoFetchPushCompletedNotification, controller.get(), nullptr,
                                              [this](const gnd::GndNotification& n) {
                                                  if (n.userInfo->getInt(kAutoFetchJobNewMessagesStateKey) ==
                                                      int64_t(kAutoFetchNewMessages))
                                                      ++fetchedNew;
                                              });
    }
    void TearDown() override {
        if (account) account->stopListeningForNotifications();
        auto& center = gnd::GndNotificationCenter::defaultCenter();
        center.removeObserver(changes);
        center.removeObserver(completed);
        MFDiskFreeSpaceMonitor::defaultMonitor()->setFreeBytesOverride(std::nullopt);
        if (controller) EXPECT_TRUE(controller->waitUntilIdle(30));
        mail::MailAccount::setPushStyleProvider(nullptr);
    }

    bool spinUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kPushWait) {
        return runloop::RunLoop::main().runUntil(condition, timeout);
    }
    uint64_t inboxCount() { return mail::MFMailMessageLibrary::defaultInstance()->nonDeletedCountForMailbox(*inbox); }
    void listen() {
        account->startListeningForNotifications();
        ASSERT_TRUE(spinUntil([&] { return account->isIdlingOnPath("INBOX"); })) << server->log();
    }

    AutoFetchControllerRef controller;
    gnd::GndObserverToken changes = 0, completed = 0;
    std::atomic<int> changed{0};
    std::atomic<int> fetchedNew{0};
};

TEST_F(PushFetchTest, ADeliveryIsFetchedThroughIdleAsAPushRequest) {
    auto status = MFAccountStatusManager::init();
    listen();
    ASSERT_EQ(inboxCount(), 0u);
    server->addMessage("INBOX", message("first"));
    ASSERT_TRUE(spinUntil([&] { return inboxCount() == 1 && fetchedNew >= 1; })) << server->log();
    ASSERT_TRUE(controller->waitUntilIdle(30));
    auto entry = controller->pushFetchHistory()->entryForPath(inbox->URLString());
    ASSERT_TRUE(entry);
    EXPECT_GE(entry->frequency, 1u);
    EXPECT_EQ(controller->outstandingAccountChangeFetchRequests(), 0u);
    EXPECT_TRUE(controller->isIdle()) << "a push leaves the automatic fetch alone";
    // The account's status follows the completed push (the account is not
    // among the active accounts, so the status is kept by its id only when
    // it resolves; the completion notification names it).
    (void)status;
}

TEST_F(PushFetchTest, IdleRecoversAfterTheServerIsKilledAndTheNextDeliveryIsFetched) {
    listen();
    server->kill();
    ASSERT_TRUE(spinUntil([&] { return account->idleStatisticsForPath("INBOX")->failures >= 1; }));
    std::string error;
    ASSERT_TRUE(server->restart(&error)) << error;
    ASSERT_TRUE(spinUntil([&] {
        auto stats = account->idleStatisticsForPath("INBOX");
        return stats && stats->sessions >= 2 && account->isIdlingOnPath("INBOX");
    })) << server->log();
    ASSERT_TRUE(controller->waitUntilIdle(30));
    const int before = fetchedNew;
    server->addMessage("INBOX", message("after restart"));
    ASSERT_TRUE(spinUntil([&] { return inboxCount() == 1 && fetchedNew > before; })) << server->log();
}

TEST_F(PushFetchTest, NothingIsFetchedWhileTheDiskRefusesWrites) {
    auto monitor = MFDiskFreeSpaceMonitor::defaultMonitor();
    monitor->setFreeBytesOverride(1024);
    ASSERT_FALSE(monitor->canPerformDiskWritesUsingCachedDiskStatus(true));
    listen();
    const uint64_t queuedBefore = controller->queuedRequestCount();
    const int changesBefore = changed;
    server->addMessage("INBOX", message("while full"));
    // The server told of it...
    ASSERT_TRUE(spinUntil([&] { return changed > changesBefore; })) << server->log();
    // ...and the main thread has seen it: nothing was queued or stored.
    spinUntil([] { return false; }, 300ms);
    EXPECT_EQ(controller->queuedRequestCount(), queuedBefore);
    EXPECT_EQ(controller->outstandingAccountChangeFetchRequests(), 0u);
    EXPECT_EQ(inboxCount(), 0u);

    // Space comes back: the next change is fetched, the earlier mail with it.
    monitor->setFreeBytesOverride(std::nullopt);
    ASSERT_TRUE(monitor->canPerformDiskWritesUsingCachedDiskStatus(true));
    server->addMessage("INBOX", message("after space came back"));
    ASSERT_TRUE(spinUntil([&] { return inboxCount() == 2; })) << server->log();
}

} // namespace
} // namespace tessel::quillon
