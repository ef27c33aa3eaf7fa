// The triage base: the action numbering against the swipe settings keys,
// default colours, titles by message count, confirmation only where a kind
// asks for it, swipe and preview actions, and the usage report.
#include <gtest/gtest.h>

#include "mail/app/background/upkeep/mf_diagnostic.h"
#include "mail/app/conversation/mf_triage_interaction.h"
#include "mail/app/model/mail_change_manager.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;

// One table drives both lookups, so a new action needs only a new row. A row checks action to key
// and, where a key exists, key back to action, so two actions that shared a key would fail here.
TEST(TriageActionUtilities, KeysColoursAndDestructiveness) {
    struct Case {
        uint64_t action;
        const char* key; // nullptr: no setting offers it
        bool colour, destructive;
    } cases[] = {
        {MFTriageActionNone, SwipeActionNone, false, false},
        {MFTriageActionMore, nullptr, true, false},
        {MFTriageActionRead, SwipeActionRead, true, false},
        {MFTriageActionFlag, SwipeActionFlag, true, false},
        {MFTriageActionMove, SwipeActionMove, true, false},
        {MFTriageActionTrash, SwipeActionTrash, true, true},
        {MFTriageActionArchive, SwipeActionArchive, true, true},
        {MFTriageActionNotify, nullptr, false, false},
        {MFTriageActionMute, nullptr, false, false},
        {MFTriageActionReply, nullptr, false, false},
        {MFTriageActionReplyAll, nullptr, false, false},
        {MFTriageActionForward, nullptr, false, false},
        {MFTriageActionJunk, nullptr, false, false},
        {MFTriageActionAlternateDestructive, SwipeActionAlternateDestructiveAction, false, false},
    };
    for (const auto& c : cases) {
        // Names the action number in the failure output, since every row runs the same
        // expectations.
        SCOPED_TRACE(c.action);
        auto key = MFTriageActionUtilities::actionKeyForTriageAction(c.action);
        EXPECT_EQ(key.has_value(), c.key != nullptr);
        // A row without a key has nothing to look up in the other direction, so only the missing
        // value is checked for it.
        if (c.key) {
            EXPECT_EQ(*key, c.key);
            EXPECT_EQ(MFTriageActionUtilities::triageActionForActionKey(c.key), c.action);
        }
        EXPECT_EQ(MFTriageActionUtilities::defaultColorForTriageAction(c.action).has_value(), c.colour);
        EXPECT_EQ(MFTriageActionUtilities::isActionDestructive(c.action), c.destructive);
    }
    // An unknown key and an empty one both give the same result as the real "none" key. A caller
    // therefore can't tell a bad setting from a deliberate choice of no action.
    EXPECT_EQ(MFTriageActionUtilities::triageActionForActionKey("SwipeActionLaunchRockets"), MFTriageActionNone);
    EXPECT_EQ(MFTriageActionUtilities::triageActionForActionKey(""), MFTriageActionNone);
}

// A kind that counts its changes and may ask first.
class CountingInteraction : public MFTriageInteraction {
public:
    std::string title() const override { return _pluralizedTitleStringWithPrefix("NO_SUBJECT"); }
    std::string shortTitle() const override { return "Short"; }
    bool isDestructive() const override { return destructive; }
    bool _requiresConfirmationPrompt() const override { return asks; }
    std::string _iconImageName() const override { return "MFTriageCount"; }
    // Only counts, so the tests can see whether the base class let the action through and how many
    // times.
    void _performInteraction_Internal() override { ++performed; }
    using MFTriageInteraction::_applyDestructiveChange;

    int performed = 0;
    bool asks = false;
    bool destructive = false;
};

// Each call makes a new object, so a list built from two calls holds two distinct messages.
mail::MFMailMessageRef message() { return std::make_shared<mail::MFMailMessage>(); }

TEST(TriageInteraction, TitlesFollowTheMessageCount) {
    auto none = MFTriageInteraction::interactionWithMessagesMall<CountingInteraction>({}, nullptr);
    auto one = MFTriageInteraction::interactionWithMessagesMall<CountingInteraction>({message()}, nullptr);
    auto two = MFTriageInteraction::interactionWithMessagesMall<CountingInteraction>({message(), message()}, nullptr);
    // "NO_SUBJECT" has a text; "NO_SUBJECT_PLURAL" has none and shows as its key.
    EXPECT_EQ(none->title(), "(No Subject)");
    EXPECT_EQ(one->title(), "(No Subject)");
    EXPECT_EQ(two->title(), "NO_SUBJECT_PLURAL");
    // Both messages are kept even though they carry no data that tells them apart.
    EXPECT_EQ(two->messages().size(), 2u);
}

TEST(TriageInteraction, OnlyAKindThatAsksShowsTheSheet) {
    // The waits further down turn the main run loop from this thread, so the thread is registered
    // before anything is performed.
    runloop::RunLoop::setMainThread();
    auto interaction = MFTriageInteraction::interactionWithMessagesMall<CountingInteraction>({message()}, nullptr);
    // Asking is switched on here while the kind itself still answers false. The action must then
    // run at once, which shows that this switch alone raises no sheet.
    interaction->setShouldAskForConfirmation(true);
    int done = 0;
    // Adding the bool counts only completions that report true; a completion with false would
    // leave the count at 0. The checks follow without a turn of the run loop, so the action and
    // its completion must both have run inside the call.
    interaction->performInteractionWithCompletion([&](MFTriageInteraction&, bool performed) { done += performed; });
    EXPECT_EQ(interaction->performed, 1);
    EXPECT_EQ(done, 1);

    // A kind that asks: the sheet comes up from the delegate's controller.
    struct Presenter : MFTriageInteractionDelegate {
        tv::TVViewControllerPtr controller = std::make_shared<tv::TVViewController>();
        tv::TVViewControllerPtr presentingViewControllerForTriageInteraction(MFTriageInteraction&) override {
            return controller;
        }
    };
    // The local pointer keeps the presenter and its controller alive through both rounds, however
    // the interaction holds its delegate.
    auto presenter = std::make_shared<Presenter>();
    // The controller is placed in a visible window before the interaction is asked to present from
    // it.
    auto window = std::make_shared<tv::TVWindow>(tv::TVRect(0, 0, 390, 844));
    window->setRootViewController(presenter->controller);
    window->makeKeyAndVisible();
    interaction->asks = true;
    interaction->setDelegate(presenter);
    interaction->setPresentationSource(std::make_shared<tv::TVView>());
    // Keeps each answer in order, where a plain counter would hide a cancelled round.
    std::vector<bool> results;
    auto completion = [&](MFTriageInteraction&, bool performed) { results.push_back(performed); };

    // Waits until the presented controller is an alert that has finished coming up. The cast gives
    // null while nothing, or something else, is presented, so callers assert the result before
    // they use it.
    auto shownSheet = [&] {
        std::shared_ptr<tv::TVAlertController> sheet;
        runloop::RunLoop::main().runUntil(
            [&] {
                sheet = std::dynamic_pointer_cast<tv::TVAlertController>(presenter->controller->presentedViewController());
                return sheet && !sheet->isBeingPresented();
            },
            5s);
        return sheet;
    };
    interaction->performInteractionWithCompletion(completion);
    auto sheet = shownSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(interaction->performed, 1); // nothing yet
    // Cancelling must still complete the interaction, with false, and leave the count at 1.
    ASSERT_TRUE(sheet->cancel());
    // The cancelled sheet has to be gone before the next round. Otherwise shownSheet() could find
    // it still presented and return it in place of the new one.
    runloop::RunLoop::main().runUntil([&] { return !presenter->controller->presentedViewController(); }, 5s);
    EXPECT_EQ(interaction->performed, 1);

    interaction->performInteractionWithCompletion(completion);
    sheet = shownSheet();
    ASSERT_TRUE(sheet);
    // The confirming button is found by the full title, not the short one. With one message that
    // is "(No Subject)".
    ASSERT_TRUE(sheet->pressActionWithTitle(interaction->title()));
    EXPECT_EQ(interaction->performed, 2);
    // Two rounds give exactly two answers, false for the cancel and true for the press. The very
    // first run used another completion and isn't in this list.
    EXPECT_EQ(results, (std::vector<bool>{false, true}));
    window->setHidden(true);
}

TEST(TriageInteraction, SwipeAndPreviewActionsPerformFromTheirView) {
    auto interaction = MFTriageInteraction::interactionWithMessagesMall<CountingInteraction>({message()}, nullptr);
    interaction->destructive = true;
    auto swipe = interaction->swipeAction();
    EXPECT_EQ(swipe->title(), "Short");
    EXPECT_TRUE(swipe->isDestructive());
    ASSERT_TRUE(swipe->icon());
    EXPECT_EQ(swipe->icon()->name(), "MFTriageCount");
    // The small variant is found by adding "Mini" to the icon name the kind supplies, so a kind
    // names its icon only once.
    EXPECT_EQ(interaction->miniSwipeAction()->icon()->name(), "MFTriageCountMini");

    auto view = std::make_shared<tv::TVView>();
    // Performing from a view does two things: it runs the action and records the view as the
    // presentation source, where a sheet could later be anchored.
    swipe->performFromView(view);
    EXPECT_EQ(interaction->performed, 1);
    EXPECT_EQ(interaction->presentationSource(), view);

    // With false the item is a plain menu entry: full title, no colour and no image. The
    // destructive style still applies, because it comes from the kind and not from the swipe.
    auto preview = interaction->previewActionItemForSwipe(false);
    EXPECT_EQ(preview.title, interaction->title());
    EXPECT_FALSE(preview.color.has_value());
    EXPECT_FALSE(preview.image);
    EXPECT_EQ(preview.style, tv::TVAlertActionStyle::Destructive);
    auto swiped = interaction->previewActionItemForSwipe(true);
    EXPECT_EQ(swiped.title, "Short");
    EXPECT_TRUE(swiped.color.has_value());
    // The item's handler runs the same action, so the count goes from 1 to 2.
    swiped.handler();
    EXPECT_EQ(interaction->performed, 2);

    auto alert = interaction->alertAction();
    EXPECT_EQ(alert->title(), interaction->title());
}

// The interaction has no messages and no delegate, so there are no rows to animate away first and
// the change can be handed over directly.
TEST(TriageInteraction, ADestructiveChangeWithoutRowsGoesStraightToTheChangeManager) {
    runloop::RunLoop::setMainThread();
    auto mall = MessageMiniMall::create();
    auto interaction = MFTriageInteraction::interactionWithMessagesMall<CountingInteraction>({}, mall);
    auto transaction = MailChangeTransaction::init();
    // The change set is closed before it is handed over; the test adds nothing to it afterwards.
    transaction->finalizeChangeSet();
    auto manager = MailChangeManager::sharedChangeManager();
    interaction->_applyDestructiveChange(transaction);
    // The number is the sign that the manager took the transaction, and it must be there as soon
    // as the call returns.
    EXPECT_NE(transaction->managerNumber(), 0u);
    EXPECT_EQ(manager->pauseCount(), 0); // paused around the addition only
}

TEST(TriageInteraction, TheUsageReportNamesTheSourceKindByCountWhenNotGiven) {
    auto one = MFTriageInteraction::interactionWithMessagesMall<CountingInteraction>({message()}, nullptr);
    auto two = MFTriageInteraction::interactionWithMessagesMall<CountingInteraction>({message(), message()}, nullptr);
    // Without an explicit source type the message count decides: one message reports 1 and two
    // report 3.
    EXPECT_EQ(one->featureEngagementReport().sourceType, 1);
    EXPECT_EQ(two->featureEngagementReport().sourceType, 3);
    // 5 is neither of the derived values, so finding it in the report proves that the given type
    // wins over the count.
    two->setSourceType(5);
    two->setFeature(6);
    two->setFromSwipeMenu(true);
    auto report = two->featureEngagementReport();
    EXPECT_EQ(report.sourceType, 5);
    EXPECT_EQ(report.feature, 6);
    EXPECT_TRUE(report.fromSwipeMenu);

    auto diagnostics = MFDiagnostic::sharedManager();
    // The diagnostics manager is shared by the whole process and may have counted earlier reports,
    // so the test looks for an increase and not for a fixed total.
    uint64_t before = diagnostics->submittedReportCount();
    two->submitQRMMailFeatureEngagementReport();
    // The count may rise only after the submitting call has returned, hence the wait.
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return diagnostics->submittedReportCount() > before; }, 5s));
}

} // namespace
} // namespace tessel::quillon
