// Accounts list, local and delivery accounts, the invocation queue and the
// small controllers: no server needed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "platform/credstore/credstore.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_delivery_account.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/mf_invocation_queue.h"
#include "platform/mailengine/mf_local_account.h"
#include "platform/mailengine/mf_network_controller.h"
#include "platform/mailengine/mf_power_controller.h"
#include "platform/primlib/plist.h"
#include "platform/testing/testing.h"

using namespace tessel::mail;
namespace prim = tessel::prim;
namespace credstore = tessel::credstore;

namespace {

std::shared_ptr<IMAPAccount> imapAccount(const std::string& user, bool active = true) {
    auto a = IMAPAccount::create({{MFMailAccountUsername, user},
                                  {MailAccountHostname, "imap.example.com"},
                                  {MailAccountPortNumber, "993"},
                                  {MailAccountIsActive, active ? "1" : "0"}});
    return a;
}

// Each case starts from no accounts file and nothing loaded: the list is
// cached per process, and a case may leave an unreadable file behind.
class AccountsFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::error_code ignored;
        std::filesystem::remove(MailAccount::accountsFilePath(), ignored);
        MailAccount::resetForTesting();
    }
    void TearDown() override { SetUp(); }
};
using MailAccountList = AccountsFileTest;
using LocalAccountTest = AccountsFileTest;
using DeliveryAccountTest = AccountsFileTest;

} // namespace

TEST_F(MailAccountList, PersistsWithoutPasswordAndReloadsSameObjects) {
    auto a = imapAccount("alice");
    auto b = imapAccount("bob", false);
    ASSERT_TRUE(a->setPassword("s3cret-pass-1").ok());
    ASSERT_TRUE(MailAccount::setMailAccounts({a, b}).ok());

    const std::string file = tessel::testing::readFile(MailAccount::accountsFilePath());
    EXPECT_NE(file.find("alice"), std::string::npos);
    EXPECT_EQ(file.find("s3cret-pass-1"), std::string::npos) << "a password reached the accounts file";
    EXPECT_EQ(credstore::copyPassword(kMFAccountPasswordService, a->uniqueId()).value_or(""), "s3cret-pass-1");

    // Same identifiers keep their objects across a reload.
    MailAccount::reloadAccounts();
    EXPECT_EQ(MailAccount::accountWithUniqueId(a->uniqueId()), a);
    ASSERT_EQ(MailAccount::activeAccounts().size(), 1u);
    EXPECT_EQ(MailAccount::activeAccounts()[0], a);

    // A fresh process reads the same accounts from the file.
    MailAccount::resetForTesting();
    auto loaded = MailAccount::mailAccounts();
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_NE(loaded[0], a);
    EXPECT_EQ(loaded[0]->uniqueId(), a->uniqueId());
    EXPECT_EQ(loaded[0]->accountTypeString(), "IMAPAccount");
    EXPECT_EQ(loaded[0]->username(), "alice");
    EXPECT_FALSE(loaded[1]->isActive());
    EXPECT_EQ(loaded[0]->password().value_or(""), "s3cret-pass-1");
    EXPECT_EQ(loaded[0]->URLString(), "imaps://alice@imap.example.com:993");
}

TEST_F(MailAccountList, UnreadableFileIsReportedAndNotOverwritten) {
    std::filesystem::create_directories(MailAccount::accountsFilePath().parent_path());
    {
        std::ofstream out(MailAccount::accountsFilePath());
        out << "<?xml version=\"1.0\"?><plist><dict><key>MailAccounts</key><array><dict>";
    }
    prim::Ref<prim::Error> error;
    EXPECT_TRUE(MailAccount::mailAccountsWithError(&error).empty());
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->is(kMFAccountErrorDomain, kMFAccountErrorAccountsFile));

    auto written = MailAccount::setMailAccounts({imapAccount("carol")});
    EXPECT_FALSE(written.ok());
    EXPECT_NE(tessel::testing::readFile(MailAccount::accountsFilePath()).find("<array><dict>"), std::string::npos);
}

TEST_F(MailAccountList, UnknownKindsAndEntriesWithoutIdentifierAreSkipped) {
    auto a = imapAccount("dave");
    ASSERT_TRUE(MailAccount::setMailAccounts({a}).ok());
    auto entries = prim::Array::make();
    auto good = prim::Dictionary::make();
    good->set(MailAccountTypeKey, prim::str("IMAPAccount"));
    good->set(MailAccountUniqueIdKey, prim::str(a->uniqueId()));
    auto unknown = prim::Dictionary::make();
    unknown->set(MailAccountTypeKey, prim::str("CarrierPigeonAccount"));
    unknown->set(MailAccountUniqueIdKey, prim::str("X"));
    auto noId = prim::Dictionary::make();
    noId->set(MailAccountTypeKey, prim::str("IMAPAccount"));
    entries->append(good);
    entries->append(unknown);
    entries->append(noId);
    entries->append(prim::str("not a dictionary"));
    auto file = prim::Dictionary::make();
    file->set("MailAccounts", entries);
    ASSERT_TRUE(prim::writePlistFile(MailAccount::accountsFilePath(), *file, prim::PlistFormat::XML).ok());
    MailAccount::resetForTesting();
    auto loaded = MailAccount::mailAccounts();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0]->uniqueId(), a->uniqueId());
}

TEST(MailAccountMailboxes, NamesAndSpecialMailboxes) {
    auto a = imapAccount("erin");
    struct Case {
        std::string name;
        bool ok;
    } cases[] = {{"Projects", true}, {"", false}, {"a/b", false}, {"tab\there", false},
                 {"star*", false},   {"..", false}, {std::string(300, 'x'), false}, {"Ünïcode", true}};
    for (const auto& c : cases) {
        std::string reason;
        EXPECT_EQ(a->newMailboxNameIsAcceptableReasonForFailure(c.name, &reason), c.ok) << c.name;
        EXPECT_EQ(reason.empty(), c.ok) << c.name;
    }
    // A server account makes a missing special mailbox on its server; with
    // no server to reach there is none.
    EXPECT_EQ(a->mailboxUidOfTypeCreateIfNeeded(kMFMailboxTypeTrash, true), nullptr);
    EXPECT_TRUE(a->connectionError());

    auto local = LocalAccount::create({});
    EXPECT_EQ(local->mailboxUidOfTypeCreateIfNeeded(kMFMailboxTypeTrash, false), nullptr);
    auto trash = local->mailboxUidOfTypeCreateIfNeeded(kMFMailboxTypeTrash, true);
    ASSERT_TRUE(trash);
    EXPECT_EQ(trash->type(), kMFMailboxTypeTrash);
    EXPECT_EQ(local->mailboxUidOfType(kMFMailboxTypeTrash)->mailboxID(), trash->mailboxID());
    EXPECT_FALSE(local->canMailboxBeDeleted(*trash)) << "special mailboxes stay";
    EXPECT_FALSE(a->canMailboxBeDeleted(*trash)) << "another account's mailbox";
}

TEST_F(LocalAccountTest, OutboxAndDraftsStoreMessages) {
    auto local = LocalAccount::localAccount();
    ASSERT_TRUE(local);
    EXPECT_EQ(LocalAccount::localAccount(), local) << "one local account";
    EXPECT_FALSE(local->canFetch());
    const std::string text = "From: me@example.com\r\nSubject: Queued\r\n\r\nHello\r\n";
    auto queued = local->appendToOutbox(std::vector<uint8_t>(text.begin(), text.end()));
    ASSERT_TRUE(queued.ok());
    auto outbox = MailAccount::outboxMailboxUid();
    ASSERT_TRUE(outbox);
    EXPECT_EQ(outbox->type(), kMFMailboxTypeOutbox);
    EXPECT_EQ(queued.value()->mailboxID(), outbox->mailboxID());
    EXPECT_EQ(queued.value()->subject(), "Queued");
    auto draft = local->saveDraft(std::vector<uint8_t>(text.begin(), text.end()));
    ASSERT_TRUE(draft.ok());
    EXPECT_TRUE(draft.value()->messageFlags() & kMFMessageFlagDraft);
    EXPECT_FALSE(local->appendToOutbox({}).ok()) << "empty bytes are not a message";

    // The local account survives a reload from the file.
    MailAccount::resetForTesting();
    EXPECT_EQ(LocalAccount::localAccount()->uniqueId(), local->uniqueId());
}

TEST_F(DeliveryAccountTest, StoredBesideMailAccounts) {
    auto a = imapAccount("frank");
    ASSERT_TRUE(MailAccount::setMailAccounts({a}).ok());
    auto smtp = DeliveryAccount::create({{MailAccountHostname, "smtp.example.com"}, {MFMailAccountUsername, "frank"}});
    ASSERT_TRUE(DeliveryAccount::setDeliveryAccounts({smtp}).ok());
    DeliveryAccount::reloadDeliveryAccounts();
    auto found = DeliveryAccount::accountWithUniqueId(smtp->uniqueId());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->hostname(), "smtp.example.com");
    EXPECT_EQ(found->portNumber(), 465);
    MailAccount::resetForTesting();
    EXPECT_EQ(MailAccount::mailAccounts().size(), 1u) << "writing one section keeps the other";
}

// A password handed in with the settings is never kept with them, so it
// never reaches the accounts file; a replacement of an account the list
// does not hold joins it.
TEST_F(DeliveryAccountTest, APasswordAmongTheSettingsIsDroppedAndReplacementsJoinTheList) {
    auto smtp = DeliveryAccount::create({{MailAccountHostname, "smtp.example.com"}, {"Password", "hunter2-in-clear"}});
    EXPECT_EQ(smtp->valueForKey("Password"), "");
    ASSERT_TRUE(DeliveryAccount::setDeliveryAccounts({smtp}).ok());
    EXPECT_EQ(tessel::testing::readFile(MailAccount::accountsFilePath()).find("hunter2"), std::string::npos);

    auto other = DeliveryAccount::create({{MailAccountHostname, "other.example.com"}});
    auto replaced = DeliveryAccount::replaceWithValues(*other, {{MailAccountPortNumber, "2525"}});
    ASSERT_TRUE(replaced.ok());
    DeliveryAccount::reloadDeliveryAccounts();
    ASSERT_EQ(DeliveryAccount::deliveryAccounts().size(), 2u);
    auto found = DeliveryAccount::accountWithUniqueId(other->uniqueId());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->portNumber(), 2525);
    EXPECT_TRUE(DeliveryAccount::accountWithUniqueId(smtp->uniqueId()));
}

// The SSL setting as written by hand or by older versions, and the port:
// a port that is none takes the default of the connection's kind.
TEST(DeliveryAccountSettings, SSLAndPortAsWritten) {
    struct Case {
        std::optional<std::string> ssl, port;
        bool usesSSL;
        uint16_t portNumber;
    } cases[] = {
        {std::nullopt, std::nullopt, true, 465}, {"1", std::nullopt, true, 465},   {"0", std::nullopt, false, 25},
        {"NO", std::nullopt, false, 25},         {"false", std::nullopt, false, 25}, {"YES", "587", true, 587},
        {"0", "65535", false, 65535},             {"0", "65536", false, 25},          {"1", "0", true, 465},
        {"1", "many", true, 465},
    };
    for (const auto& c : cases) {
        MailAccount::Properties p{{MailAccountHostname, "smtp.example.com"}};
        if (c.ssl) p[MailAccountSSLEnabled] = *c.ssl;
        if (c.port) p[MailAccountPortNumber] = *c.port;
        auto a = DeliveryAccount::create(p);
        EXPECT_EQ(a->usesSSL(), c.usesSSL) << c.ssl.value_or("unset");
        EXPECT_EQ(a->portNumber(), c.portNumber) << c.ssl.value_or("unset") << " " << c.port.value_or("unset");
    }
}

TEST(InvocationQueue, HigherPriorityFirstAndFifoWithin) {
    auto queue = MFInvocationQueue::create("test");
    queue->setMaxThreadCount(1);
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::vector<std::string> order;
    auto record = [&](std::string name) {
        return [&, name] {
            std::lock_guard lock(m);
            order.push_back(name);
        };
    };
    queue->addInvocation(MFMonitoredInvocation::invocationWithSelectorTargetTaskNamePriorityCanBeCancelled(
        [&] {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return release; });
        },
        nullptr, "blocker", 0, false));
    queue->addInvocation(MFMonitoredInvocation::invocationWithSelectorTargetTaskNamePriorityCanBeCancelled(
        record("change-6"), nullptr, "", 6, false));
    queue->addInvocation(MFMonitoredInvocation::invocationWithSelectorTargetTaskNamePriorityCanBeCancelled(
        record("app-18a"), nullptr, "", 18, false));
    queue->addInvocation(MFMonitoredInvocation::invocationWithSelectorTargetTaskNamePriorityCanBeCancelled(
        record("list-7"), nullptr, "", 7, false));
    queue->addInvocation(MFMonitoredInvocation::invocationWithSelectorTargetTaskNamePriorityCanBeCancelled(
        record("app-18b"), nullptr, "", 18, false));
    auto cancelled = MFMonitoredInvocation::invocationWithSelectorTargetTaskNamePriorityCanBeCancelled(
        record("cancelled"), nullptr, "", 30, true);
    auto notCancelable = MFMonitoredInvocation::invocationWithSelectorTargetTaskNamePriorityCanBeCancelled(
        record("kept"), nullptr, "", 1, false);
    queue->addInvocation(cancelled);
    queue->addInvocation(notCancelable);
    EXPECT_EQ(queue->numberOfInvocations(), 6u);
    queue->cancelAllInvocations();
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(queue->waitUntilIdle(std::chrono::seconds(5)));
    EXPECT_EQ(order, (std::vector<std::string>{"app-18a", "app-18b", "list-7", "change-6", "kept"}));
}

TEST(InvocationQueue, InvocationRunsWithItsMonitorAndKeepsTarget) {
    auto queue = MFInvocationQueue::create("test");
    auto target = std::make_shared<int>(7);
    std::weak_ptr<int> weakTarget = target;
    std::shared_ptr<MFActivityMonitor> seen;
    auto inv = MFMonitoredInvocation::invocationWithSelectorTargetTaskNamePriorityCanBeCancelled(
        [&seen, weakTarget] {
            seen = MFActivityMonitor::currentMonitor();
            seen->addReason(MonitoredActivityReasonMoving);
            EXPECT_FALSE(weakTarget.expired());
        },
        target, "Moving", 18, true);
    target.reset();
    queue->addInvocation(inv);
    ASSERT_TRUE(queue->waitUntilIdle(std::chrono::seconds(5)));
    EXPECT_EQ(seen, inv->monitor());
    EXPECT_TRUE(inv->monitor()->hasReason(MonitoredActivityReasonMoving));
    EXPECT_EQ(inv->monitor()->taskName(), "Moving");
    EXPECT_NE(MFActivityMonitor::currentMonitor(), inv->monitor()) << "the monitor is current only while it runs";
}

TEST(InvocationQueue, EveryInvocationEndsItsActivityOnceRunOrCancelled) {
    auto queue = MFInvocationQueue::create("test");
    std::mutex m;
    std::vector<const void*> ended;
    auto token = tessel::gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        MonitoredActivityEnded, nullptr, nullptr, [&](const tessel::gnd::GndNotification& n) {
            std::lock_guard lock(m);
            ended.push_back(n.object);
        });
    std::atomic<bool> ran{false};
    auto runs = MFMonitoredInvocation::invocationWithSelectorTargetTaskNamePriorityCanBeCancelled(
        [&] { ran = true; }, nullptr, "runs", 0, true);
    auto skipped = MFMonitoredInvocation::invocationWithSelectorTargetTaskNamePriorityCanBeCancelled(
        [] { ADD_FAILURE() << "a cancelled invocation ran"; }, nullptr, "skipped", 0, true);
    skipped->monitor()->cancel();
    queue->addInvocation(runs);
    queue->addInvocation(skipped);
    ASSERT_TRUE(queue->waitUntilIdle(std::chrono::seconds(5)));
    tessel::gnd::GndNotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_TRUE(ran);
    std::lock_guard lock(m);
    std::vector<const void*> expected{runs->monitor().get(), skipped->monitor().get()};
    std::sort(ended.begin(), ended.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ended, expected) << "each activity's end, once";
}

// Whoever waits for the queue and then drops its own reference must be the
// one that ends the target: not a worker that still held the finished job.
TEST(InvocationQueue, FinishedInvocationsLetTheirTargetsGoBeforeTheQueueIsIdle) {
    auto queue = MFInvocationQueue::create("test");
    auto target = std::make_shared<int>(7);
    std::weak_ptr<int> weakTarget = target;
    auto ran = MFMonitoredInvocation::invocationWithSelectorTargetTaskNamePriorityCanBeCancelled([] {}, target, "", 7,
                                                                                                 false);
    auto cancelled = MFMonitoredInvocation::invocationWithSelectorTargetTaskNamePriorityCanBeCancelled([] {}, target, "",
                                                                                                       7, true);
    cancelled->monitor()->cancel();
    target.reset();
    queue->addInvocation(ran);
    queue->addInvocation(cancelled);
    ASSERT_TRUE(queue->waitUntilIdle(std::chrono::seconds(5)));
    EXPECT_TRUE(weakTarget.expired()) << "an invocation that has run (or was cancelled) still holds its target";
}

TEST(Controllers, NetworkAndPowerStates) {
    auto& net = MFNetworkController::sharedInstance();
    EXPECT_TRUE(net.isDataAvailable());
    std::vector<bool> heard;
    auto token = net.addObserver([&](bool available) { heard.push_back(available); });
    net.setDataAvailable(false);
    net.setDataAvailable(false);
    net.setDataAvailable(true);
    net.removeObserver(token);
    net.setDataAvailable(false);
    EXPECT_EQ(heard, (std::vector<bool>{false, true}));
    net.setHasAlternateAdvice(true);
    EXPECT_TRUE(net.hasAlternateAdvice());

    auto& power = MFPowerController::sharedInstance();
    power.retainAssertionWithIdentifier("MailPendingChanges");
    power.retainAssertionWithIdentifier("MailPendingChanges");
    power.releaseAssertionWithIdentifier("MailPendingChanges");
    EXPECT_EQ(power.assertionCountForIdentifier("MailPendingChanges"), 1);
    power.releaseAssertionWithIdentifier("MailPendingChanges");
    power.releaseAssertionWithIdentifier("MailPendingChanges"); // unbalanced: ignored
    EXPECT_EQ(power.assertionCountForIdentifier("MailPendingChanges"), 0);
    EXPECT_FALSE(power.isHoldingAssertion());

    std::vector<bool> saver;
    power.setBatterySaverChangeHandler([&](bool on) { saver.push_back(on); });
    power.setBatterySaverModeEnabled(true); // not listening yet
    power.startListeningForBatterySaverNotifications();
    power.setBatterySaverModeEnabled(false);
    EXPECT_EQ(saver, (std::vector<bool>{false}));
}
