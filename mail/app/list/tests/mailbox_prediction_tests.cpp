// Mailbox prediction: the model the feature switches choose and what it
// ranks first, the limit and the first three messages, waiting at most once
// and for a bounded time, copies for another context, counting, and the
// cache dropping what an arriving message changes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "mail/app/conversation/mf_mailbox_prediction_controller.h"
#include "mail/app/model/mailbox_frecency_controller.h"
#include "platform/counterlog/counterlog.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/letteraid/letteraid.h"
#include "mail/app/list/tests/list_test_messages.h"
#include "platform/mailengine/mf_account.h"
#include "platform/prefs/prefs.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_navigation_controller.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {
namespace {

struct RecordedEvent {
    uint64_t event, context;
    size_t predicted;
    std::string mailbox;
};

class RecordingCounter : public MFMailboxPredictionEventCounter {
public:
    void countEventContextPredictionMailbox(uint64_t event, uint64_t context, const MFMailboxPredictionMailboxes& prediction,
                                            const mail::MFMailboxUidRef& mailbox) override {
        events.push_back({event, context, prediction.size(), mailbox ? mailbox->name() : std::string()});
    }
    std::vector<RecordedEvent> events;
};

void setFeatures(std::vector<int64_t> features) {
    auto domain = prefs::Domain::open(letteraid::kLetterAidDomain);
    ASSERT_TRUE(domain.ok());
    auto list = prim::array({});
    for (auto f : features) list->append(prim::num(f));
    ASSERT_TRUE((*domain)->setValue(letteraid::kLetterAidEnabledFeaturesKey, list).ok());
    ASSERT_TRUE((*domain)->synchronize().ok());
}

std::vector<std::string> names(const std::vector<mail::MFMailboxUidRef>& mailboxes) {
    std::vector<std::string> out;
    for (const auto& m : mailboxes) out.push_back(m ? m->name() : "(none)");
    return out;
}

class MailboxPredictionTest : public ::testing::Test {
protected:
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        counterlog::clearScalarsForTesting();
        mail::MailAccount::Properties p{{mail::MailAccountUniqueIdKey, "predict-acct"},
                                        {mail::MailAccountIsActive, "1"},
                                        {mail::MailAccountHostname, "mail.example.net"},
                                        {mail::MFMailAccountUsername, "me"},
                                        {mail::MailAccountEmailAddresses, "me@predict.example"},
                                        {mail::MailAccountTypeKey, "IMAPAccount"}};
        ASSERT_TRUE(mail::MailAccount::setMailAccounts({mail::MailAccount::accountWithProperties(p)}).ok());
        library = mail::MFMailMessageLibrary::defaultInstance();
        ASSERT_TRUE(library);
        inbox = library->mailboxUidForAccountPath("predict-acct", "INBOX", mail::kMFMailboxTypeInbox);
        archive = library->mailboxUidForAccountPath("predict-acct", "Archive", mail::kMFMailboxTypeArchive);
        receipts = library->mailboxUidForAccountPath("predict-acct", "Receipts", mail::kMFMailboxTypeOrdinary);
        sent = library->mailboxUidForAccountPath("predict-acct", "Sent", mail::kMFMailboxTypeSent);
        // The library outlives the test: each test has senders of its own.
        // A repeated run of the same test gets senders of its own too.
        static int serial = 0;
        std::string test = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                           std::to_string(++serial);
        pia = "pia-" + test + "@predict.example";
        // Pia's mail: three receipts long ago, one archived lately, one
        // still in the inbox and one the user sent her.
        add(receipts, pia, "r1", 1);
        add(receipts, pia, "r2", 2);
        add(receipts, pia, "r3", 3);
        add(archive, pia, "a1", 20);
        add(inbox, pia, "i1", 25);
        add(sent, pia, "s1", 26);
        current = add(inbox, pia, "new", 27);
        stranger = add(inbox, "nobody-" + test + "@predict.example", "n1", 28);
    }

    void TearDown() override {
        controller.reset();
        setFeatures({});
        quillon::testing::forgetMailAccounts();
    }

    mail::MFMailMessageRef add(const mail::MFMailboxUidRef& into, const std::string& from, const std::string& id, int day) {
        char date[64];
        std::snprintf(date, sizeof date, "Date: %02d Mar 2026 09:00:00 +0000\r\n", day);
        std::string m = "From: " + from + "\r\nTo: me@predict.example\r\nSubject: " + id + "\r\n" + date +
                        "Message-ID: <" + id + "." + from + ">\r\nContent-Type: text/plain\r\n\r\nHi.\r\n";
        auto added = library->addMessages({mail::MFMessageImport{{m.begin(), m.end()}, {}, 0, std::nullopt}}, *into);
        EXPECT_TRUE(added.ok());
        if (!added.ok() || added.value().empty()) return nullptr;
        return added.value().front();
    }

    std::shared_ptr<MFMailboxPredictionController> make(std::vector<int64_t> features) {
        setFeatures(std::move(features));
        controller = MFMailboxPredictionController::create();
        drain();
        return controller;
    }
    void drain() { controller->processingScheduler()->sync([] {}); }

    // Holds the processing queue until release() (or the end of the test).
    void holdQueue() {
        auto gate = gate_;
        controller->processingScheduler()->async([gate] { gate->wait(); });
    }
    void release() { gate_->signal(); }

    std::string pia;
    mail::MFMailMessageLibraryRef library;
    mail::MFMailboxUidRef inbox, archive, receipts, sent;
    mail::MFMailMessageRef current, stranger;
    std::shared_ptr<MFMailboxPredictionController> controller;
    dispatch::SemaphorePtr gate_ = dispatch::Semaphore::create(0);
};

TEST_F(MailboxPredictionTest, TheSwitchesChooseTheModelAndTheLimit) {
    struct Case {
        const char* name;
        std::vector<int64_t> features;
        std::vector<std::string> expected; // through predictForMessagesContext
        const char* modelName;             // none: no counter
    };
    const std::vector<Case> cases = {
        {"no model: nothing predicted", {}, {}, nullptr},
        {"ordered: the newest filing first", {10}, {"Archive"}, "qHeuristicsOrdered"},
        {"weighted: the fullest mailbox first", {11}, {"Receipts"}, "qHeuristicsWeighted"},
        {"ordered wins over weighted", {10, 11}, {"Archive"}, "qHeuristicsOrdered"},
        // Inbox, Sent and the message's own mailbox are never proposed.
        {"three mailboxes, weighted", {11, 7}, {"Receipts", "Archive"}, "qHeuristicsWeighted"},
        {"three mailboxes, ordered", {10, 7}, {"Archive", "Receipts"}, "qHeuristicsOrdered"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make(c.features);
        auto prediction = controller->predictForMessagesContext({current}, MFMailboxPredictionContextSwipeAction);
        ASSERT_TRUE(prediction);
        EXPECT_EQ(prediction->context(), uint64_t(MFMailboxPredictionContextSwipeAction));
        EXPECT_EQ(names(prediction->mailboxes()), c.expected);
        auto counters = controller->eventCounters();
        if (!c.modelName) {
            EXPECT_TRUE(counters.empty());
            EXPECT_FALSE(controller->cachingPredictor());
            continue;
        }
        ASSERT_EQ(counters.size(), 1u);
        auto ctrlog = std::dynamic_pointer_cast<MFCtrlogEventCounter>(counters.front());
        ASSERT_TRUE(ctrlog);
        EXPECT_EQ(ctrlog->modelName(), c.modelName);
        EXPECT_NE(prediction->diagnostics().find("filed messages"), std::string::npos);
        EXPECT_EQ(controller->previousDebugOutput(), prediction->diagnostics());
    }
}

TEST_F(MailboxPredictionTest, OnlyTheFirstThreeMessagesCount) {
    make({11, 7});
    auto five = controller->predictForMessagesLimitContextDiagnostics({stranger, stranger, stranger, current, current},
                                                                     3, MFMailboxPredictionContextEditMode, true);
    EXPECT_TRUE(five->mailboxes().empty()) << "Pia's messages are the fourth and fifth";
    auto three = controller->predictForMessagesLimitContextDiagnostics({stranger, stranger, current, current, current},
                                                                      3, MFMailboxPredictionContextEditMode, false);
    EXPECT_EQ(names(three->mailboxes()), (std::vector<std::string>{"Receipts", "Archive"}));
    // The least caller of the edit mode gets nothing rather than an empty prediction.
    EXPECT_FALSE(controller->predictionForMessages({std::dynamic_pointer_cast<mail::MFLibraryMessage>(stranger)}));
    auto edit = controller->predictionForMessages({std::dynamic_pointer_cast<mail::MFLibraryMessage>(current)});
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->context(), uint64_t(MFMailboxPredictionContextEditMode));
}

TEST_F(MailboxPredictionTest, ASlowPredictionIsWaitedForOnceAndCountsAsNone) {
    make({11});
    holdQueue();
    auto prediction = controller->predictForMessagesContext({current}, MFMailboxPredictionContextSwipeMore);
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(prediction->mailboxes().empty());
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(290));
    EXPECT_LT(waited, std::chrono::seconds(5));
    // Asked again: no second wait, and none for good, also once the work
    // has finished (the move went to the picker meanwhile).
    start = std::chrono::steady_clock::now();
    EXPECT_TRUE(prediction->diagnostics().empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
    release();
    drain();
    EXPECT_TRUE(prediction->mailboxes().empty());
    const std::string timeOut = "com.corvex.quillon.mailboxPrediction-ui2.swipeMore.timeOut.";
    EXPECT_EQ(counterlog::valueForScalarKey(timeOut + "count"), 1);
    EXPECT_EQ(counterlog::valuesForDistributionKey(timeOut + "waitingTime").size(), 1u);
    EXPECT_FALSE(counterlog::valueForScalarKey("com.corvex.quillon.mailboxPrediction-ui2.swipeMore.success.count"));

    // In time: the success keys.
    auto quick = controller->predictForMessagesContext({current}, MFMailboxPredictionContextOrb);
    EXPECT_EQ(names(quick->mailboxes()), (std::vector<std::string>{"Receipts"}));
    const std::string success = "com.corvex.quillon.mailboxPrediction-ui2.orb.success.";
    EXPECT_EQ(counterlog::valueForScalarKey(success + "count"), 1);
    auto processing = counterlog::valuesForDistributionKey(success + "processingTime");
    ASSERT_EQ(processing.size(), 1u);
    EXPECT_GE(processing.front(), 0.0);
    EXPECT_GE(quick->finishedAt(), std::static_pointer_cast<MFAsyncMailboxPrediction>(quick)->startedAt());
}

TEST_F(MailboxPredictionTest, ACopyForAnotherContextOutlivesTheOriginalAndWaitsAgain) {
    make({11});
    holdQueue();
    auto original = controller->predictForMessagesContext({current}, MFMailboxPredictionContextSwipeMore);
    EXPECT_TRUE(original->mailboxes().empty()); // timed out
    auto copy = original->copyForContext(MFMailboxPredictionContextMessageViewBarButton);
    EXPECT_EQ(copy->context(), uint64_t(MFMailboxPredictionContextMessageViewBarButton));
    original.reset(); // must not cancel the work the copy waits on
    release();
    EXPECT_EQ(names(copy->mailboxes()), (std::vector<std::string>{"Receipts"}));
    EXPECT_TRUE(std::static_pointer_cast<MFAsyncMailboxPrediction>(copy)->didWait());

    // The last prediction over unfinished work cancels it.
    holdQueue();
    auto dropped = controller->predictForMessagesContext({current}, MFMailboxPredictionContextSwipeMore);
    auto future = std::static_pointer_cast<MFAsyncMailboxPrediction>(dropped)->future();
    dropped.reset();
    EXPECT_TRUE(future.isCancelled());
    release();
    drain();
}

TEST_F(MailboxPredictionTest, CountingFollowsTheRules) {
    make({11, 7});
    auto counter = std::make_shared<RecordingCounter>();
    controller->setEventCountersForTesting({counter});
    auto full = controller->predictForMessagesContext({current}, MFMailboxPredictionContextSwipeAction);
    auto empty = controller->predictForMessagesContext({stranger}, MFMailboxPredictionContextEditMode);
    controller->countEventPrediction(MFMailboxPredictionEventNoPrediction, empty);
    controller->countEventPrediction(MFMailboxPredictionEventPresented, empty); // nothing was shown
    controller->countEventPrediction(MFMailboxPredictionEventPresented, full);
    controller->countEventPredictionMailbox(MFMailboxPredictionEventMailboxPickerPicked, full, archive);
    ASSERT_EQ(counter->events.size(), 3u);
    EXPECT_EQ(counter->events[0].event, uint64_t(MFMailboxPredictionEventNoPrediction));
    EXPECT_EQ(counter->events[0].context, uint64_t(MFMailboxPredictionContextEditMode));
    EXPECT_EQ(counter->events[1].predicted, 2u);
    EXPECT_EQ(counter->events[2].mailbox, "Archive");

    setFeatures({11, 7, 6});
    controller->countEventPrediction(MFMailboxPredictionEventPresented, full);
    EXPECT_EQ(counter->events.size(), 3u) << "feature 6 counts nothing";
}

TEST_F(MailboxPredictionTest, ADefaultsChangeRebuildsTheModel) {
    make({10});
    auto before = controller->cachingPredictor();
    setFeatures({11});
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(gnd::kGndUserDefaultsDidChangeNotification);
    drain();
    auto after = controller->cachingPredictor();
    EXPECT_NE(before, after);
    auto ctrlog = std::dynamic_pointer_cast<MFCtrlogEventCounter>(controller->eventCounters().at(0));
    ASSERT_TRUE(ctrlog);
    EXPECT_EQ(ctrlog->modelName(), "qHeuristicsWeighted");
    // Nothing changed: the model stays; no model at all: the old one stays.
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(gnd::kGndUserDefaultsDidChangeNotification);
    drain();
    EXPECT_EQ(controller->cachingPredictor(), after);
    setFeatures({});
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(gnd::kGndUserDefaultsDidChangeNotification);
    drain();
    EXPECT_EQ(controller->cachingPredictor(), after);
}

TEST_F(MailboxPredictionTest, ArrivingMailOfTheSenderRenewsTheCachedAnswer) {
    make({11});
    EXPECT_EQ(names(controller->predictForMessagesContext({current}, 1)->mailboxes()),
              (std::vector<std::string>{"Receipts"}));
    EXPECT_EQ(names(controller->predictForMessagesContext({stranger}, 1)->mailboxes()), std::vector<std::string>{});
    EXPECT_EQ(controller->cachingPredictor()->cachedPredictionCount(), 2u);
    // Pia's mail now goes to the archive.
    for (const char* id : {"a2", "a3", "a4"}) add(archive, pia, id, 21);
    drain();
    EXPECT_EQ(controller->cachingPredictor()->cachedPredictionCount(), 1u) << "the stranger's answer stays";
    EXPECT_EQ(names(controller->predictForMessagesContext({current}, 1)->mailboxes()),
              (std::vector<std::string>{"Archive"}));
    // Leaving for the background drops every answer.
    gnd::GndNotificationCenter::defaultCenter().postNotificationName("MailApplicationWillSuspend");
    drain();
    EXPECT_EQ(controller->cachingPredictor()->cachedPredictionCount(), 0u);
}

TEST_F(MailboxPredictionTest, TheDebugScreenShowsTheModelAndTheLastOutput) {
    make({11});
    auto prediction = controller->predictForMessagesContext({current}, MFMailboxPredictionContextEditMode);
    ASSERT_FALSE(prediction->mailboxes().empty());
    auto root = std::make_shared<tv::TVViewController>();
    auto window = std::make_shared<tv::TVWindow>(tv::TVRect(0, 0, 390, 844));
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    EXPECT_FALSE(controller->presentDebugUIFromViewController(nullptr));
    ASSERT_TRUE(controller->presentDebugUIFromViewController(root));
    EXPECT_TRUE(controller->currentlyPresentingDebugUI());
    auto navigation = std::dynamic_pointer_cast<tv::TVNavigationController>(root->presentedViewController());
    ASSERT_TRUE(navigation);
    EXPECT_EQ(navigation->modalPresentationStyle(), tv::TVModalPresentationStyle::FormSheet);
    auto debug = std::dynamic_pointer_cast<MailboxPredictorDebugViewController>(navigation->topViewController());
    ASSERT_TRUE(debug);
    EXPECT_EQ(debug->algorithm(), "MFHeuristicsMailboxPredictor");
    EXPECT_EQ(debug->output(), prediction->diagnostics());
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return !navigation->isBeingPresented(); }, std::chrono::seconds(5)));
    debug->dismissBlock()();
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return !controller->currentlyPresentingDebugUI(); },
                                                  std::chrono::seconds(5)));
    EXPECT_FALSE(root->presentedViewController());
}

} // namespace
} // namespace tessel::quillon
