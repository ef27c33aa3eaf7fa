// Moves: the change sets of a move (out of junk, into junk, messages
// already there), a move reaching the store, the sheet of predicted
// mailboxes with its titles and its events, the picker when nothing is
// predicted, the lazy preview item and the swipe that keeps its row open.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "mail/app/background/upkeep/mf_diagnostic.h"
#include "mail/app/conversation/mf_move_triage_interaction.h"
#include "mail/app/list/tests/list_test_messages.h"
#include "mail/app/model/message_operations.h"
#include "mail/app/model/mf_strings.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/runloop/runloop.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;
using Messages = std::vector<mail::MFMailMessageRef>;

// Stands in for both delegates. Triage requests for a presenting controller get the one controller
// held here, and a picker request is recorded with the controller it came from instead of showing
// a picker. The size of pickers is therefore the number of times the picker was asked for.
struct Host : MFTriageInteractionDelegate, MFMoveToPredictionTriageInteractionDelegate {
    tv::TVViewControllerPtr controller = std::make_shared<tv::TVViewController>();
    tv::TVViewControllerPtr presentingViewControllerForTriageInteraction(MFTriageInteraction&) override { return controller; }
    void presentTransferUIWithMoveInteractionPredictionFromViewController(MFMoveToPredictionTriageInteraction&,
                                                                         const std::shared_ptr<MFMailboxPrediction>&,
                                                                         const tv::TVViewControllerPtr& from) override {
        pickers.push_back(from);
    }
    std::vector<tv::TVViewControllerPtr> pickers;
};

class MoveTriageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests run the main loop themselves to let sheets and moves finish, so this thread is
        // declared the main one before the library or a window is touched.
        runloop::RunLoop::setMainThread();
        lib = mail::MFMailMessageLibrary::defaultInstance();
        ASSERT_TRUE(lib);
        // The library lasts the whole run: each case's mailboxes belong to
        // accounts of its own, without the messages of earlier cases.
        static int cases = 0;
        // The counter is raised before use, so the first case works in move-triage-a1, the second
        // in move-triage-a2, and so on.
        const std::string tag = std::to_string(++cases);
        accountA = "move-triage-a" + tag;
        inbox = lib->mailboxUidForAccountPath(accountA, "INBOX", mail::kMFMailboxTypeInbox);
        junk = lib->mailboxUidForAccountPath(accountA, "Junk", mail::kMFMailboxTypeJunk);
        folder = lib->mailboxUidForAccountPath(accountA, "Receipts", mail::kMFMailboxTypeOrdinary);
        trips = lib->mailboxUidForAccountPath(accountA, "Trips", mail::kMFMailboxTypeOrdinary);
        // The sheets are presented from host->controller, so it has to be the root of a visible
        // window before a case performs an interaction.
        window = std::make_shared<tv::TVWindow>(tv::TVRect(0, 0, 390, 844));
        window->setRootViewController(host->controller);
        window->makeKeyAndVisible();
        // The diagnostic manager is shared and its count carries over from earlier cases, so only
        // the growth from this point on tells anything.
        reportsBefore = MFDiagnostic::sharedManager()->submittedReportCount();
    }
    void TearDown() override {
        auto diagnostics = MFDiagnostic::sharedManager();
        // Reports may arrive after the body of a case has ended, so the loop runs until the count
        // has grown by reportsExpected, for up to 5 seconds. With 0 expected the condition holds
        // from the start. More reports than expected also satisfy it.
        EXPECT_TRUE(runloop::RunLoop::main().runUntil(
            [&] { return diagnostics->submittedReportCount() >= reportsBefore + reportsExpected; }, 5s));
        window->setHidden(true);
    }
    mail::MFMailMessageRef add(const mail::MFMailboxUidRef& into, const std::string& id) {
        return testing::addStoredMessage(lib, into, id);
    }
    bool listedIn(const mail::MFMailboxUidRef& mailbox, const std::string& id) {
        return testing::listedAndNotDeleted(lib, mailbox, id);
    }
    // Each change set of a transaction: its kind and how many messages it holds.
    static std::vector<std::pair<std::string, size_t>> sets(const std::shared_ptr<MailChangeTransaction>& t) {
        // The order of the pending change sets is kept, so comparing the result also checks which
        // change comes first. A change that is not a MailMessageChangeSet is left out, and a set
        // without messages counts as 0.
        std::vector<std::pair<std::string, size_t>> out;
        for (const auto& change : t->pendingChangeSets()) {
            auto set = std::dynamic_pointer_cast<MailMessageChangeSet>(change);
            if (!set) continue;
            const auto& op = set->operation();
            // The casts are tried from top to bottom and the first that succeeds names the set. An
            // operation that fits none of the three shows up as "other", so it makes a comparison
            // fail instead of vanishing.
            std::string kind = std::dynamic_pointer_cast<MCSNotJunk>(op) ? "not junk"
                               : std::dynamic_pointer_cast<MCSJunk>(op) ? "junk"
                               : std::dynamic_pointer_cast<MCSTransfer>(op) ? "transfer"
                                                                           : "other";
            auto messages = set->messagesSet();
            out.push_back({kind, messages ? messages->size() : 0});
        }
        return out;
    }
    std::shared_ptr<MFMoveToPredictionTriageInteraction> predicting(const Messages& messages,
                                                                    std::vector<mail::MFMailboxUidRef> mailboxes,
                                                                    uint64_t context = 1) {
        // The prediction is built with the same context that is passed to the interaction. The
        // last fixture case shows what differing contexts do: the interaction then holds a copy.
        // An empty list of mailboxes gives a prediction that predicts nothing.
        auto prediction = std::make_shared<MFMailboxPrediction>(std::move(mailboxes), context);
        return MFMoveToPredictionTriageInteraction::
            interactionWithMessagesMallPredictionContextExistingPredictionPresentationSourceDelegatePresentingViewController(
                messages, nullptr, context, prediction, std::make_shared<tv::TVView>(), host, host->controller);
    }
    std::shared_ptr<tv::TVAlertController> shownSheet() {
        // The lambda below assigns this variable on each check, so the caller gets the last value
        // seen. It is null when nothing, or something other than an alert controller, is
        // presented, which is why callers assert on it first.
        std::shared_ptr<tv::TVAlertController> sheet;
        runloop::RunLoop::main().runUntil(
            [&] {
                sheet = std::dynamic_pointer_cast<tv::TVAlertController>(host->controller->presentedViewController());
                // Being presented already is not enough: the loop goes on until the presentation
                // has finished, so that a button is not pressed or the sheet cancelled halfway
                // through.
                return sheet && !sheet->isBeingPresented();
            },
            5s);
        return sheet;
    }
    static std::vector<std::string> titles(const tv::TVAlertController& sheet) {
        std::vector<std::string> out;
        // Titles come in the order of the sheet's actions, so the expected vectors fix the order
        // of the buttons as well as their texts.
        for (const auto& a : sheet.actions()) out.push_back(a->title());
        return out;
    }
    static std::vector<int64_t> events(const MFMailboxPrediction& p) {
        std::vector<int64_t> out;
        // Only the kind of each event is kept, in recorded order. Comparing whole vectors thus
        // also catches a repeated or an additional event.
        for (const auto& e : p.events()) out.push_back(e.first);
        return out;
    }

    std::string accountA;
    mail::MFMailMessageLibraryRef lib;
    mail::MFMailboxUidRef inbox, junk, folder, trips;
    std::shared_ptr<Host> host = std::make_shared<Host>();
    std::shared_ptr<tv::TVWindow> window;
    // A case that causes a report sets reportsExpected in its body, and TearDown reads it. Left at
    // 0, the case makes no statement about reports.
    uint64_t reportsBefore = 0, reportsExpected = 0;
};

TEST_F(MoveTriageTest, TheChangeSetsOfAMove) {
    // Two messages start in junk, one already lies in the target folder and one is in the inbox,
    // so the table below can mix sources within a single move.
    auto j1 = add(junk, "j1@x"), j2 = add(junk, "j2@x"), there = add(folder, "there@x"), in = add(inbox, "in@x");
    using Sets = std::vector<std::pair<std::string, size_t>>;
    // Each row lists the exact sets in order. In the second row only j1 comes from junk, so the
    // first set holds 1 message while the transfer holds 2: the message already in the folder is
    // not filtered out.
    struct Case {
        const char* what;
        Messages messages;
        mail::MFMailboxUidRef target;
        Sets expected;
    } cases[] = {
        {"out of junk: not junk for both, then the transfer of both", {j1, j2}, folder, {{"not junk", 2}, {"transfer", 2}}},
        {"one already there: only the junk one is not junk, both transfer", {there, j1}, folder,
         {{"not junk", 1}, {"transfer", 2}}},
        {"into junk: one junk change and no transfer", {in, there}, junk, {{"junk", 2}}},
        {"plain", {in}, folder, {{"transfer", 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto t = MFMoveMessageTransaction::initWithMessagesTargetMailbox(c.messages, c.target);
        // The factory hands back a finalized transaction, so its change sets can be read without a
        // further call.
        EXPECT_TRUE(t->isFinalized());
        EXPECT_EQ(sets(t), c.expected);
    }
    // A destination given by type instead of by mailbox behaves differently: j1 comes from junk
    // here too, yet there is one set, not the two of the first table row. The transfer carries the
    // type itself.
    auto special = MFMoveMessageTransaction::initWithMessagesSpecialDestination({j1, in}, InboxUid);
    // This must be an ASSERT, because the next statement takes element 0.
    ASSERT_EQ(special->pendingChangeSets().size(), 1u);
    auto transfer = std::dynamic_pointer_cast<MCSTransfer>(
        std::dynamic_pointer_cast<MailMessageChangeSet>(special->pendingChangeSets()[0])->operation());
    ASSERT_TRUE(transfer);
    EXPECT_EQ(transfer->specialType(), InboxUid);
}

TEST_F(MoveTriageTest, AMoveReachesTheStore) {
    auto a = add(inbox, "move-a@x");
    auto move = MFTriageInteraction::interactionWithMessagesMall<MFMoveMessageTriageInteraction>({a}, nullptr);
    // The target is set after creation and has to be there before performInteraction, which
    // otherwise aborts, as the death test at the end shows.
    move->setTargetMailbox(folder);
    EXPECT_EQ(move->title(), MFLocalizedString("MOVE_MESSAGE"));
    EXPECT_EQ(move->shortTitle(), MFLocalizedString("SWIPE_MOVE"));
    EXPECT_EQ(move->icon()->name(), "MFSwipeActionIconMove");
    EXPECT_EQ(move->miniIcon()->name(), "MFSwipeActionIconMoveMini");
    EXPECT_FALSE(move->isDestructive());
    ASSERT_EQ(move->sourceMailboxes().size(), 1u);
    EXPECT_EQ(move->sourceMailboxes()[0]->mailboxID(), inbox->mailboxID());
    move->performInteraction();
    // performInteraction may return before the store has changed, so the loop is run until both
    // halves hold at the same moment. A message listed in the folder while still listed in the
    // inbox does not end the wait.
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return listedIn(folder, "move-a@x") && !listedIn(inbox, "move-a@x"); },
                                                  10s));
}

TEST_F(MoveTriageTest, OnePredictedMailboxIsNamedInTheAction) {
    // Accepting the prediction leads to one diagnostic report, which TearDown waits for.
    reportsExpected = 1;
    auto a = add(inbox, "p1@x");
    auto move = predicting({a}, {folder});
    // A vector instead of a flag: comparing it with a single true also fails when the completion
    // has been called twice.
    std::vector<bool> results;
    move->performInteractionWithCompletion([&](MFTriageInteraction&, bool predicted) { results.push_back(predicted); });
    auto sheet = shownSheet();
    ASSERT_TRUE(sheet);
    // With a single prediction the mailbox name is formatted into the action's title. The same
    // string is used below to find and press that action.
    const std::string moveTo = gnd::GndStringWithFormat(MFLocalizedString("MOVE_FORMAT %@"), {folder->displayName()});
    EXPECT_EQ(titles(*sheet), (std::vector<std::string>{MFLocalizedString("CANCEL"), moveTo, MFLocalizedString("MOVE_OTHER")}));
    EXPECT_EQ(sheet->title(), "");
    ASSERT_TRUE(sheet->pressActionWithTitle(moveTo));
    // No loop runs between the press and this check, so the completion has to be called before
    // pressActionWithTitle returns. The store is allowed to follow later.
    EXPECT_EQ(results, std::vector<bool>{true});
    EXPECT_TRUE(move->usedPrediction());
    EXPECT_EQ(events(*move->prediction()), (std::vector<int64_t>{MFMailboxPredictionEventPresented, MFMailboxPredictionEventAccepted}));
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return listedIn(folder, "p1@x"); }, 10s));
}

TEST_F(MoveTriageTest, SeveralPredictedMailboxesTitleTheSheetAndOtherOpensThePicker) {
    reportsExpected = 1;
    auto a = add(inbox, "p3@x");
    auto move = predicting({a}, {folder, trips, junk});
    // The expectation inside the completion would pass unnoticed if the completion were never
    // called, so the call itself is recorded and checked too.
    bool called = false;
    move->performInteractionWithCompletion([&](MFTriageInteraction&, bool predicted) {
        called = true;
        EXPECT_FALSE(predicted);
    });
    auto sheet = shownSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->title(), MFLocalizedString("MOVE_SINGULAR"));
    // The actions keep the order of the prediction, between Cancel and the entry for other
    // mailboxes: three predictions make five buttons. Here they bear the bare mailbox names,
    // without the format used for a single one.
    EXPECT_EQ(titles(*sheet), (std::vector<std::string>{MFLocalizedString("CANCEL"), folder->displayName(), trips->displayName(),
                                                        junk->displayName(), MFLocalizedString("MOVE_OTHER")}));
    ASSERT_TRUE(sheet->pressActionWithTitle(MFLocalizedString("MOVE_OTHER")));
    EXPECT_TRUE(called);
    // The picker request is made during the press, without running the loop, and names the
    // controller the sheet was presented from.
    ASSERT_EQ(host->pickers.size(), 1u);
    EXPECT_EQ(host->pickers[0], host->controller);
    EXPECT_FALSE(move->usedPrediction());
    // Going to the picker is recorded as its own event after the presentation, neither as an
    // acceptance nor as a cancellation.
    EXPECT_EQ(events(*move->prediction()), (std::vector<int64_t>{MFMailboxPredictionEventPresented, MFMailboxPredictionEventPicker}));
}

TEST_F(MoveTriageTest, ACancelledSheetMovesNothing) {
    auto a = add(inbox, "c1@x");
    auto move = predicting({a}, {folder}, kMFMailboxPredictionContextMessageViewBarButton);
    int presented = 0;
    // The observer is added before the interaction is performed and removed right after, so it
    // counts what is posted within that call. The notification must therefore be sent
    // synchronously, not once the sheet is fully up.
    auto token = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        kMFMoveToPredictionTriageInteractionPredictionPresented, nullptr, nullptr,
        [&](const gnd::GndNotification&) { ++presented; });
    std::vector<bool> results;
    move->performInteractionWithCompletion([&](MFTriageInteraction&, bool moved) { results.push_back(moved); });
    gnd::GndNotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(presented, 1) << "the message view's bar button announces its sheet";
    auto sheet = shownSheet();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(sheet->cancel());
    // Cancelling still calls the completion, exactly once and with false, so a caller waiting for
    // the end of the interaction gets its answer.
    EXPECT_EQ(results, std::vector<bool>{false});
    EXPECT_EQ(events(*move->prediction()), (std::vector<int64_t>{MFMailboxPredictionEventPresented, MFMailboxPredictionEventCancelled}));
    EXPECT_TRUE(listedIn(inbox, "c1@x"));
}

TEST_F(MoveTriageTest, WithoutAPredictionThePickerTakesOver) {
    auto a = add(inbox, "n1@x");
    auto move = predicting({a}, {});
    bool called = false;
    move->performInteractionWithCompletion([&](MFTriageInteraction&, bool) { called = true; });
    // Handing over directly to the picker leaves the completion uncalled, unlike pressing the
    // entry for other mailboxes in the sheet, which calls it with false.
    EXPECT_FALSE(called);
    EXPECT_FALSE(host->controller->presentedViewController());
    EXPECT_EQ(host->pickers.size(), 1u);
    EXPECT_EQ(events(*move->prediction()), std::vector<int64_t>{MFMailboxPredictionEventNoPrediction});

    // The preview item is then no group: choosing it opens the picker.
    auto item = move->lazyPreviewActionItem();
    EXPECT_EQ(item->title(), MFLocalizedString("MOVE_MESSAGE"));
    EXPECT_FALSE(item->isGroup());
    // The handler is called directly in place of a choice in the preview. It adds one request to
    // the one made above, hence 2.
    item->handler()();
    EXPECT_EQ(host->pickers.size(), 2u);

    // With predicted mailboxes it is a group of their actions, built once.
    auto predicted = predicting({a}, {folder, trips});
    auto group = predicted->lazyPreviewActionItem();
    ASSERT_TRUE(group->isGroup());
    // Two predicted mailboxes give three actions: one for each of them and one more.
    EXPECT_EQ(group->_actions().size(), 3u);
    // Comparing addresses shows that both calls return the same vector, so asking again does not
    // build the actions a second time.
    EXPECT_EQ(&predicted->lazyPreviewActions(), &group->_actions());
    // Building the preview actions already counts as presenting the prediction, though no sheet
    // was shown. Asking for them twice records it once.
    EXPECT_EQ(events(*predicted->prediction()), std::vector<int64_t>{MFMailboxPredictionEventPresented});
}

TEST_F(MoveTriageTest, TheSwipeKeepsItsRowOpenUntilTheSheetIsDone) {
    auto a = add(inbox, "s1@x");
    auto move = predicting({a}, {folder});
    auto swipe = move->swipeAction();
    // The action must not close the row itself, because the sheet is still to come. Closing is
    // left to the dismissal callback set below, which has to be in place before performFromView.
    EXPECT_FALSE(swipe->dismissesSwipedRow());
    EXPECT_FALSE(swipe->isDestructive());
    int dismissed = 0;
    swipe->_setSwipeDismissal([&] { ++dismissed; });
    swipe->performFromView(std::make_shared<tv::TVView>());
    auto sheet = shownSheet();
    ASSERT_TRUE(sheet);
    // With the sheet up the count is still 0, and cancelling takes it to 1: the end of the sheet,
    // not the tap on the swipe action, closes the row.
    EXPECT_EQ(dismissed, 0);
    ASSERT_TRUE(sheet->cancel());
    EXPECT_EQ(dismissed, 1);
    // An existing prediction of another context is copied for this one.
    auto existing = std::make_shared<MFMailboxPrediction>(std::vector<mail::MFMailboxUidRef>{folder}, 2);
    // The existing prediction has context 2 and the interaction asks for 3, so a new object
    // results, with context 3 and the same mailboxes. The existing one is not shared.
    auto copied = MFMoveToPredictionTriageInteraction::
        interactionWithMessagesMallPredictionContextExistingPredictionPresentationSourceDelegatePresentingViewController(
            {a}, nullptr, 3, existing, nullptr, host, host->controller);
    EXPECT_NE(copied->prediction(), existing);
    EXPECT_EQ(copied->prediction()->context(), 3u);
    EXPECT_EQ(copied->prediction()->mailboxes(), existing->mailboxes());
}

TEST(MoveTriageDeathTest, AMoveNeedsADestination) {
    auto move = MFTriageInteraction::interactionWithMessagesMall<MFMoveMessageTriageInteraction>({}, nullptr);
    // The statement runs in a child process, so the abort does not end the test run. The pattern
    // is a regular expression in which a bare bar means alternation, hence the escapes.
    EXPECT_DEATH(move->performInteraction(), "self.targetMailbox \\|\\| self.specialDestination != GenericMailboxUid");
}

} // namespace
} // namespace tessel::quillon
