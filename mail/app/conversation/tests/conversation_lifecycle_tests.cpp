// The conversation view's life on screen, with an application object and
// on the tablet: the keyboard it keeps clear of while it shows, the first
// message it asks for (only when there is an account to show), the new-mail
// alerts it keeps quiet, the scene's wallpaper behind its cards, the cell
// a pushed single message grows out of, and the text-selection scrolling it
// drops when it goes.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mail/app/conversation/tests/conversation_controller_fixture.h"
#include "mail/app/model/mail_app_services.h"
#include "mail/app/model/tests/fixed_accounts_provider.h"
#include "mail/app/scenes/cards/mf_application_scene_controller.h"
#include "mail/app/shell/mail_app_controller.h"
#include "mail/app/shell/mail_navigation_controller.h"
#include "mail/app/shell/mail_split_view_controller.h"
#include "mail/app/conversation/mf_keyboard_avoidance.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/touchviews/tv_multi_column_view_controller.h"
#include "platform/touchviews/tv_navigation_controller.h"
#include "platform/touchviews/tv_text_field.h"
#include "platform/counterlog/counterlog.h"
#include "platform/touchviews/tv_view_animation.h"

namespace tessel::quillon {
namespace {

using testing_support::ConversationViewControllerTest;
using testing_support::item;

// Takes the conversation view controller through appearing, scrolling, resizing, pushing and
// leaving, and checks the effects on the objects round it: the application object, the shared
// keyboard controller, the scene and the navigation stack. ConversationLifecycleTest puts the base
// fixture's controller into a navigation controller on a tablet; ConversationTransitionTest swaps
// in the shell's own navigation controller and steps the render loop by hand, so that animations
// can be read part way. Some of the state is process-wide, so set-up and tear-down have to pair.
// Appearance changes and cells may arrive late, so tests wait for them before reading.
class InitialMessageDelegate : public MFConversationViewControllerDelegate {
public:
    bool conversationViewControllerAdvanceToConversationInDirection(MFConversationViewController&, int64_t) override {
        return false;
    }
    void selectInitialMessageForConversationViewController(MFConversationViewController&) override { ++asked; }
    int asked = 0;
};

prim::Ref<prim::Dictionary> keyboardInfo(const tv::TVRect& endFrame) {
    return prim::dict({{TVKeyboardFrameEndUserInfoKey, keyboardFrameValue(endFrame)},
                       {TVKeyboardAnimationDurationUserInfoKey, 0.25},
                       {TVKeyboardAnimationCurveUserInfoKey, int64_t(7)}});
}

void postKeyboard(const char* name, const tv::TVRect& endFrame) {
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(name, nullptr, keyboardInfo(endFrame));
}

class ConversationLifecycleTest : public ConversationViewControllerTest {
protected:
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        // The tablet idiom and the application object come before the base SetUp, so whatever it
        // builds already finds them.
        tv::TVScreen::mainScreen().setIdiom(tv::TVUserInterfaceIdiom::Pad);
        app = MailAppController::create();
        ConversationViewControllerTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so without this check
        // the lines below would go on with a fixture that is half built.
        if (HasFatalFailure()) return;
        // A virtual call, so a derived fixture can choose the controller. It works because
        // GoogleTest runs SetUp after construction has finished.
        nav = makeNavigationController();
        window->setRootViewController(nav);
        window->layoutIfNeeded();
        ASSERT_TRUE(waitFor([&] { return controller->appearanceState() == tv::TVAppearanceState::Appeared; }));
    }
    void TearDown() override {
        // Services, application and idiom are process-wide. Left as they are, a later test meant
        // for the phone would still find the tablet idiom and this test's accounts.
        MailAppServices::setShared(nullptr);
        ConversationViewControllerTest::TearDown();
        controller.reset();
        nav.reset();
        tv::TVApplication::setSharedApplication(nullptr);
        tv::TVScreen::mainScreen().setIdiom(tv::TVUserInterfaceIdiom::Phone);
    }
    // Takes the conversation off screen and brings it back.
    void reappear() {
        nav->pushViewControllerAnimated(std::make_shared<tv::TVViewController>(), false);
        window->layoutIfNeeded();
        // This wait has to come before the pop. Otherwise the wait for Appeared at the end could
        // be satisfied by the state from before the push.
        ASSERT_TRUE(waitFor([&] { return controller->appearanceState() == tv::TVAppearanceState::Disappeared; }));
        nav->popViewControllerAnimated(false);
        window->layoutIfNeeded();
        ASSERT_TRUE(waitFor([&] { return controller->appearanceState() == tv::TVAppearanceState::Appeared; }));
    }

    // The thread shown, and the cell of its second message once its message view is there.
    void openSecondExpanded(std::shared_ptr<MFExpandedMessageCell>& cell) {
        ASSERT_NO_FATAL_FAILURE(addThread());
        ASSERT_NO_FATAL_FAILURE(open(second, 3));
        // The cell is fetched afresh on each try, since a layout pass may put another one in the
        // row, and the message view may arrive later than the cell.
        ASSERT_TRUE(waitFor([&] {
            window->layoutIfNeeded();
            cell = expandedCellAt(rowOf(second));
            return cell && cell->messageViewController();
        }));
    }
    // The plain platform controller unless a test needs the shell's.
    virtual std::shared_ptr<tv::TVNavigationController> makeNavigationController() {
        return tv::TVNavigationController::create(controller);
    }

    std::shared_ptr<MailAppController> app;
    std::shared_ptr<tv::TVNavigationController> nav;
};

TEST_F(ConversationLifecycleTest, TheKeyboardIsAvoidedOnlyWhileTheViewIsOnScreen) {
    auto keyboard = MFKeyboardAvoidance::sharedController();
    // The raised keyboard covers y 544 to 844, so the view has to clear 300 points. The lowered
    // one has the same size but starts at 844, where the raised one ends, which calls for an
    // adjustment of 0.
    const tv::TVRect up{0, 544, 390, 300}, down{0, 844, 390, 300};
    auto hiddenAgain = [&] {
        // The shared controller applies a hide after the event that posted it.
        postKeyboard(TVKeyboardWillHideNotification, down);
        return waitFor([&] {
            // With no keyboard info at all, a null value is passed on, and the wait continues
            // until a frame comes back. Asking for the lowered frame as well as a zero adjustment
            // shows that the shared controller has really taken the hide.
            auto frame = keyboardFrameFromValue(keyboard->currentKeyboardInfo() ? keyboard->currentKeyboardInfo()->get(
                                                                                      TVKeyboardFrameEndUserInfoKey)
                                                                                : nullptr);
            return frame && *frame == down && controller->adjustmentForKeyboard() == 0;
        });
    };
    // The adjustment is read right after the post with no wait, so a show must take effect within
    // the notification itself, unlike the hide.
    postKeyboard(TVKeyboardWillShowNotification, up);
    EXPECT_DOUBLE_EQ(controller->adjustmentForKeyboard(), 300) << "registered when it appeared";
    ASSERT_TRUE(hiddenAgain());

    nav->pushViewControllerAnimated(std::make_shared<tv::TVViewController>(), false);
    window->layoutIfNeeded();
    ASSERT_TRUE(waitFor([&] { return controller->appearanceState() == tv::TVAppearanceState::Disappeared; }));
    postKeyboard(TVKeyboardWillShowNotification, up);
    EXPECT_DOUBLE_EQ(controller->adjustmentForKeyboard(), 0) << "unregistered when it went";
    // With no avoidable left, the shared controller stops listening a second
    // later (sooner or later than this line on a busy machine), so only the
    // view's own adjustment is asked for here, not the frame it keeps.
    postKeyboard(TVKeyboardWillHideNotification, down);
    EXPECT_TRUE(waitFor([&] { return controller->adjustmentForKeyboard() == 0; }));
}

TEST_F(ConversationLifecycleTest, WithoutAMessageTheOwnerPicksOneOnlyWhenAnAccountIsShown) {
    struct Case {
        const char* name;
        bool accounts;
        int asked;
        bool placeholder;
    } cases[] = {
        {"an account is shown", true, 1, true},
        {"no account is shown", false, 0, false},
    };
    auto delegate = std::make_shared<InitialMessageDelegate>();
    controller->setDelegate(delegate);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MFMailAccountArray accounts;
        if (c.accounts)
            accounts.push_back(mail::MailAccount::accountWithProperties({{mail::MailAccountTypeKey, "IMAPAccount"},
                                                                         {mail::MailAccountUniqueIdKey, "shown"},
                                                                         {mail::MailAccountIsActive, "1"}}));
        auto provider = std::make_shared<testing::FixedAccountsProvider>();
        provider->accounts = accounts;
        MailAppServices::setShared(std::make_shared<testing::ProviderAppServices>(provider));
        // Raised before every pass because the controller itself lowers it when it appears with no
        // account to show, which is what the second case checks.
        controller->setShouldShowNoMessageSelectedView(true);
        // Reset just before the reappearance, so only the requests made during that one are
        // counted.
        delegate->asked = 0;
        ASSERT_NO_FATAL_FAILURE(reappear());
        EXPECT_EQ(delegate->asked, c.asked);
        EXPECT_EQ(controller->shouldShowNoMessageSelectedView(), c.placeholder);
    }
}

TEST_F(ConversationLifecycleTest, TheShownConversationsAlertsAreKeptQuietOnceItAppears) {
    ASSERT_NO_FATAL_FAILURE(addThread());
    ASSERT_NO_FATAL_FAILURE(open(second, 3));
    auto suppressed = controller->mf_suppressedApplicationContexts();
    // Two empty lists would also compare equal, so the comparison after the reappearance means
    // something only when there is a context to suppress.
    ASSERT_TRUE(suppressed && !suppressed->empty());
    ASSERT_NO_FATAL_FAILURE(reappear());
    EXPECT_EQ(app->currentAlertSuppresionContexts, *suppressed);
    EXPECT_EQ(app->currentAlertContexts, controller->mf_currentApplicationContexts());
}

TEST_F(ConversationLifecycleTest, EveryEndOfAUserScrollKeepsTheShownConversationsAlertsQuiet) {
    ASSERT_NO_FATAL_FAILURE(addThread());
    ASSERT_NO_FATAL_FAILURE(open(second, 3));
    auto suppressed = controller->mf_suppressedApplicationContexts();
    ASSERT_TRUE(suppressed && !suppressed->empty());
    // Each entry calls one scroll callback directly, without moving the view. The two drag endings
    // differ in whether a deceleration follows, and both must refresh the lists.
    const struct {
        const char* event;
        std::function<void(MFConversationViewController&)> send;
    } cases[] = {
        {"status-bar tap", [](MFConversationViewController& c) { c.scrollViewDidScrollToTop(); }},
        {"drag begins", [](MFConversationViewController& c) { c.scrollViewWillBeginDragging(); }},
        {"fling ends", [](MFConversationViewController& c) { c.scrollViewDidEndDecelerating(); }},
        {"drag ends still", [](MFConversationViewController& c) { c.scrollViewDidEndDraggingWillDecelerate(false); }},
        {"drag ends in a fling", [](MFConversationViewController& c) { c.scrollViewDidEndDraggingWillDecelerate(true); }},
    };
    for (const auto& c : cases) {
        // Emptied before each event, so the lists found afterwards come from this event and not
        // from the one before.
        app->currentAlertSuppresionContexts.clear();
        app->currentAlertContexts.clear();
        c.send(*controller);
        EXPECT_EQ(app->currentAlertSuppresionContexts, *suppressed) << c.event;
        EXPECT_EQ(app->currentAlertContexts, controller->mf_currentApplicationContexts()) << c.event;
    }
}

// Built on the base fixture rather than the lifecycle one, whose SetUp would already have made the
// controller the root of another navigation controller.
TEST_F(ConversationViewControllerTest, TheEndOfADragOnTheConversationGivesItsPaneTheFocus) {
    auto listNav = std::make_shared<MailNavigationController>();
    listNav->initWithRootViewController(std::make_shared<tv::TVViewController>());
    auto detail = std::make_shared<MailDetailNavigationController>();
    detail->initWithRootViewController(controller);
    auto columns = std::make_shared<tv::TVMultiColumnViewController>();
    columns->initWithNavigationControllerColumnWidths(listNav, {320, 320});
    auto split = std::make_shared<MailSplitViewController>();
    split->initWithMultiColumnControllerMailNavigationControllerMailDetailNavigationControllerNumVisibleColumns(
        columns, listNav, detail, 1);
    // The list pane has to hold the focus first, or the check after the drag would pass without
    // any change.
    ASSERT_TRUE(split->primaryHasFocus());
    // Passing true means the list is still going to coast, so the focus moves when the finger
    // lifts and not when the scrolling stops.
    controller->scrollViewDidEndDraggingWillDecelerate(true);
    EXPECT_FALSE(split->primaryHasFocus());
}

// Taps on the conversation's cells expand and collapse messages; they never
// select one.
TEST_F(ConversationLifecycleTest, ATapOnAMessageCellSelectsNothing) {
    ASSERT_NO_FATAL_FAILURE(addThread());
    ASSERT_NO_FATAL_FAILURE(open(second, 3));
    auto cv = controller->collectionView();
    ASSERT_GT(cv->numberOfItemsInSection(0), 0);
    cv->userSelectItemAtIndexPath({0, 0});
    EXPECT_TRUE(cv->indexPathsForSelectedItems().empty());
}

TEST_F(ConversationLifecycleTest, TheWallpaperShowsBehindTheCardsOfAConversationOnly) {
    app->sceneController = MFApplicationSceneController::initWithPrimaryViewController(std::make_shared<tv::TVViewController>());
    ASSERT_NO_FATAL_FAILURE(addThread());
    ASSERT_NO_FATAL_FAILURE(open(second, 3));
    EXPECT_TRUE(app->sceneController->showsWallpaperBackground()) << "cards of a conversation";
    EXPECT_EQ(controller->navigationItem()->largeTitleDisplayMode(), tv::TVNavigationItemLargeTitleDisplayMode::Never);

    controller->setReferenceMessageShowAsConversationMessageSourcesAnimated(first, false, {}, false);
    // The layout may change some time after the call, so the wallpaper is asked about only once
    // the single-message layout is in place.
    ASSERT_TRUE(waitFor([&] {
        window->layoutIfNeeded();
        return controller->collectionView()->collectionViewLayout() == controller->singleMessageLayout();
    }));
    EXPECT_FALSE(app->sceneController->showsWallpaperBackground()) << "a message alone";

    // The conversation flag is true here but there is no message, so the flag alone does not bring
    // the wallpaper back.
    controller->setReferenceMessageShowAsConversationMessageSourcesAnimated(nullptr, true, {}, false);
    EXPECT_FALSE(app->sceneController->showsWallpaperBackground()) << "the no-selection placeholder";
    app->sceneController.reset();
}

TEST_F(ConversationLifecycleTest, APushedMessageGrowsOutOfItsCellAndTheSelectionScrollingGoesWithTheView) {
    std::shared_ptr<MFExpandedMessageCell> cell;
    ASSERT_NO_FATAL_FAILURE(openSecondExpanded(cell));
    auto& messageView = *cell->messageViewController();

    // The reported selection leaves a handler bound to the list and listening for touches. Its
    // removal is checked once the push has taken the view away.
    controller->messageViewControllerDidChangeSelectedHTML(messageView, "<b>Plans</b>");
    ASSERT_TRUE(controller->textSelectionScrollHandler());
    EXPECT_EQ(controller->textSelectionScrollHandler()->scrollView(), controller->collectionView());
    EXPECT_TRUE(controller->textSelectionScrollHandler()->isListeningForTouches());

    // The two offsets part ways here: the collapsed one, 120, becomes the animation's offset, and
    // the expanded one, 40, is where the pushed message starts scrolled.
    controller->messageViewControllerDidTapShowMoreAtCollapsedOffsetExpandedOffset(messageView, {0, 120}, {0, 40});
    auto single = controller->pushedSingleMessageController();
    ASSERT_TRUE(single);
    auto animation = single->animationController();
    ASSERT_TRUE(animation);
    EXPECT_EQ(animation, controller->animationController()) << "both ends share it";
    EXPECT_EQ(animation->conversationCell(), cell);
    EXPECT_EQ(animation->animationOffset().y, 120);
    EXPECT_EQ(single->initialScrollOffset().y, 40);
    ASSERT_TRUE(waitFor([&] {
        window->layoutIfNeeded();
        return controller->appearanceState() == tv::TVAppearanceState::Disappeared;
    }));
    EXPECT_FALSE(controller->textSelectionScrollHandler()) << "dropped when the view went";
}

TEST_F(ConversationLifecycleTest, CellsStopGroupingTheirOpacityWhileTheSizeChangesAndAfterwardsGroupAgain) {
    std::shared_ptr<MFExpandedMessageCell> cell;
    ASSERT_NO_FATAL_FAILURE(openSecondExpanded(cell));
    auto cv = controller->collectionView();
    const auto cells = cv->visibleCells();
    ASSERT_FALSE(cells.empty());
    auto grouped = [&](bool expected) {
        for (const auto& c : cells) EXPECT_EQ(c->layer().allowsGroupOpacity, expected) << c->className();
    };
    grouped(true);
    // The test owns the coordinator, so the size change lasts until finish() is called on it.
    tv::TVViewControllerTransitionCoordinator coordinator(true);
    controller->viewWillTransitionToSizeWithTransitionCoordinator({cv->bounds().width(), 500}, coordinator);
    EXPECT_TRUE(controller->isRotating());
    grouped(false);
    // A cell coming on screen meanwhile does not group; one leaving groups again.
    auto arriving = std::make_shared<tv::TVCollectionViewCell>();
    // The delegate callbacks are called by hand on a cell that was never put in the view, so its
    // grouping changes through them alone.
    controller->collectionViewWillDisplayCellForItemAtIndexPath(*cv, *arriving, item(0));
    EXPECT_FALSE(arriving->layer().allowsGroupOpacity);
    controller->collectionViewDidEndDisplayingCellForItemAtIndexPath(*cv, *arriving, item(0));
    EXPECT_TRUE(arriving->layer().allowsGroupOpacity);
    coordinator.finish();
    EXPECT_FALSE(controller->isRotating());
    grouped(true);
    // Outside a size change a displayed cell is left as it is.
    arriving->layer().allowsGroupOpacity = false;
    // The flag was cleared by hand just above, so a callback that set it outside a size change
    // would show up as true.
    controller->collectionViewDidEndDisplayingCellForItemAtIndexPath(*cv, *arriving, item(0));
    EXPECT_FALSE(arriving->layer().allowsGroupOpacity);
}

TEST_F(ConversationLifecycleTest, AnExpandingCellMovedByItsSashFadesInUngroupedUntilItLeaves) {
    ASSERT_NO_FATAL_FAILURE(addThread());
    controller->setMessagesShowSourceMailbox(true);
    ASSERT_NO_FATAL_FAILURE(open(third, 3));
    auto cv = controller->collectionView();
    int64_t row = -1;
    // Takes the first row that has a cell on screen and is not already expanded. The row stays at
    // -1 when there is none, which the check below catches.
    for (int64_t r = 0; r < 3 && row < 0; ++r)
        if (cv->cellForItemAtIndexPath(item(r)) && !expandedCellAt(r)) row = r;
    ASSERT_GE(row, 0) << "a collapsed row on screen to expand";
    // The sash above a message shown with its mailbox is the animation's offset.
    controller->cellConfigurator()->expandCellAtIndexPathAnimatedHighlightFirst(item(row), false, false);
    std::shared_ptr<MFExpandedMessageCell> cell;
    ASSERT_TRUE(waitFor([&] {
        window->layoutIfNeeded();
        cell = expandedCellAt(row);
        return cell != nullptr;
    }));
    EXPECT_FALSE(cell->layer().allowsGroupOpacity) << "its header and body fade in each on its own";
    // No size change is running, yet this cell must get its grouping back, unlike the plain cell
    // at the end of the test before. The expansion left it ungrouped, and it would otherwise stay
    // so when used for another row.
    controller->collectionViewDidEndDisplayingCellForItemAtIndexPath(*cv, *cell, item(row));
    EXPECT_TRUE(cell->layer().allowsGroupOpacity) << "a cell that left groups its opacity again";
}

TEST_F(ConversationLifecycleTest, ACellKeptForTheKeyboardFollowsItsItemWhenPushedOffScreen) {
    std::shared_ptr<MFExpandedMessageCell> cell;
    ASSERT_NO_FATAL_FAILURE(openSecondExpanded(cell));
    auto cv = controller->collectionView();
    const int64_t row = rowOf(second);
    ASSERT_GT(row, 0) << "a message above it";
    auto field = std::make_shared<tv::TVTextField>(tv::TVRect{10, 10, 100, 30});
    cell->contentView()->addSubview(field);
    ASSERT_TRUE(field->becomeFirstResponder());
    // The message above grows tall enough to push the cell out of view.
    const auto above = controller->cellConfiguratorMessageIdAtIndexPath(*controller->cellConfigurator(), item(row - 1));
    // 5000 points is far more than the view can show, so the next layout must place the following
    // row out of sight. Invalidating the layout afterwards makes it take up the new size.
    controller->cellConfigurator()->sizeTracker().setIntrinsicSizeForCellWithMessageID({cv->bounds().width(), 5000},
                                                                                      above);
    cv->collectionViewLayout()->invalidateLayout();
    cv->layoutIfNeeded();
    ASSERT_EQ(cv->firstResponderView(), cell) << "the cell with the keyboard's field is kept";
    EXPECT_EQ(cv->firstResponderViewType(), 1);
    EXPECT_EQ(cv->firstResponderIndexPath(), item(row));
    EXPECT_EQ(cell->superview(), cv) << "still in the view, so the keyboard stays";
    EXPECT_GT(cell->frame().minY(), 5000) << "where its item went, not where it was";
    EXPECT_EQ(cell->frame(), cv->frameForItemAtIndexPath(item(row)));
    // The cell outlives the move off screen but its message view does not, so code that meets a
    // kept cell cannot count on finding one.
    EXPECT_FALSE(cell->messageViewController()) << "its message view went back to the reuse queue";
}

// On the tablet the single message grows out of its cell and shrinks back
// into it, as springs of 0.4 s on the render loop: the navigation
// controller stays in transition until each spring's completion.
class ConversationTransitionTest : public ConversationLifecycleTest {
protected:
    std::shared_ptr<tv::TVNavigationController> makeNavigationController() override {
        detail = std::make_shared<MailDetailNavigationController>();
        detail->initWithRootViewController(controller);
        return detail;
    }
    void TearDown() override {
        // The base goes first and drops its references to the controllers; the manual clock is
        // given up last, after detail has let go of the navigation controller.
        ConversationLifecycleTest::TearDown();
        detail.reset();
        stepped.reset();
    }
    // Frames of the render loop, then what they posted to the main queue.
    void step(int frames) {
        // Frames alone leave the completions waiting on the main queue, so a transition would look
        // unfinished until those are run as well. At 60 frames a second, 12 frames are 0.2 s.
        tv::TVRenderLoop::shared().stepFrames(frames);
        ASSERT_TRUE(tv::TVRenderLoop::runPostedCompletions());
    }
    tv::TVViewPtr wrapper() const {
        for (const auto& v : nav->view()->subviews())
            if (v->className() == "_MFConversationTransitionWrapperView") return v;
        return nullptr;
    }

    // The same object as nav, kept under the shell's type because isPerformingCustomTransition()
    // is asked of it.
    std::shared_ptr<MailDetailNavigationController> detail;
    // Empty until a test emplaces it, which happens after openSecondExpanded, so the waits in
    // there run without the manual clock.
    std::optional<tv::TVManualClockScope> stepped;
};

TEST_F(ConversationTransitionTest, ThePushAndThePopOfASingleMessageRunAsSpringsAndCompleteInOrder) {
    std::shared_ptr<MFExpandedMessageCell> cell;
    ASSERT_NO_FATAL_FAILURE(openSecondExpanded(cell));
    stepped.emplace();
    // Measured before the push, while the cell still shows, and in the coordinates of the
    // navigation controller's view, where the wrapper is placed.
    const tv::TVRect cellOnScreen = cell->convertRectToView(cell->bounds(), nav->view().get());
    const double navBottom = nav->navigationBar()->frame().maxY();
    controller->messageViewControllerDidTapShowMoreAtCollapsedOffsetExpandedOffset(*cell->messageViewController(),
                                                                                   {0, 120}, {0, 40});
    auto single = controller->pushedSingleMessageController();
    ASSERT_TRUE(single);
    EXPECT_TRUE(detail->isPerformingCustomTransition());

    // The push: the wrapper starts on the cell, the cell hides, the bar takes no touches.
    auto moving = wrapper();
    ASSERT_TRUE(moving) << "the message grows in a wrapper over the conversation";
    EXPECT_EQ(moving->presentationFrame(), cellOnScreen);
    EXPECT_EQ(cell->alpha(), 0);
    EXPECT_FALSE(nav->navigationBar()->isUserInteractionEnabled());
    const auto& shadow = moving->subviews().front();
    // h = 120 less the bar's height when larger; the wrapper ends at the bar's foot less h.
    const double h = 120 > nav->navigationBar()->frame().height() ? 120 - nav->navigationBar()->frame().height() : 120;
    const double endY = std::min(navBottom, navBottom - h);
    step(12); // 0.2 s of 0.4
    EXPECT_TRUE(nav->isInTransition());
    EXPECT_GT(shadow->presentationAlpha(), 0);
    EXPECT_LT(shadow->presentationAlpha(), 1.2) << "a spring of damping 0.8 may overshoot a little";
    // The presentation frame is what is on screen at this moment; frame() is the model, which
    // already holds the final value. Checking both tells a running animation from one that never
    // started or has already ended.
    const double midY = moving->presentationFrame().minY();
    EXPECT_NE(midY, cellOnScreen.minY()) << "the wrapper is on its way";
    EXPECT_EQ(moving->frame().minY(), endY) << "its model is at the end at once";
    EXPECT_TRUE(moving->superview()) << "nothing completed before the spring's time";
    // 25 frames in all are about 0.417 s, just past the spring's 0.4 s, so its completion has run.
    step(13);
    EXPECT_FALSE(nav->isInTransition());
    EXPECT_FALSE(moving->superview()) << "the wrapper left the screen";
    EXPECT_EQ(nav->topViewController(), single);
    EXPECT_EQ(single->view()->superview(), nav->view());
    EXPECT_EQ(single->view()->frame(), single->view()->presentationFrame());
    EXPECT_EQ(cell->alpha(), 1);
    EXPECT_TRUE(nav->navigationBar()->isUserInteractionEnabled());
    EXPECT_EQ(single->appearanceState(), tv::TVAppearanceState::Appeared);
    EXPECT_EQ(controller->appearanceState(), tv::TVAppearanceState::Disappeared);

    // The pop: from the full screen below the bar back into the cell, fading out.
    nav->popViewControllerAnimated(true);
    // Where the cell is as the pop starts (its height may change as its message loads).
    const tv::TVRect target = cell->convertRectToView(cell->bounds(), controller->view().get());
    EXPECT_TRUE(controller->animationController()->isTransitioningBack());
    auto back = wrapper();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->presentationFrame().minY(), navBottom);
    step(12);
    EXPECT_TRUE(nav->isInTransition());
    EXPECT_GT(single->view()->presentationAlpha(), 0);
    EXPECT_LT(single->view()->presentationAlpha(), 1);
    EXPECT_EQ(back->frame(), target);
    EXPECT_NE(back->presentationFrame(), target);
    step(13);
    EXPECT_FALSE(nav->isInTransition());
    EXPECT_FALSE(back->superview());
    // The wrapper has left the view tree, but the test's pointer keeps it alive, so its last
    // position can still be read.
    EXPECT_EQ(back->presentationFrame(), target) << "a spring of damping 1 comes to rest on the cell";
    EXPECT_EQ(nav->topViewController(), controller);
    EXPECT_EQ(controller->appearanceState(), tv::TVAppearanceState::Appeared);
    EXPECT_EQ(single->appearanceState(), tv::TVAppearanceState::Disappeared);
    EXPECT_TRUE(nav->navigationBar()->isUserInteractionEnabled());
}

TEST_F(ConversationTransitionTest, APanPopsTheMessageAsItMovesAndTheReleaseFinishesOrTakesItBack) {
    std::shared_ptr<MFExpandedMessageCell> cell;
    ASSERT_NO_FATAL_FAILURE(openSecondExpanded(cell));
    stepped.emplace();
    controller->messageViewControllerDidTapShowMoreAtCollapsedOffsetExpandedOffset(*cell->messageViewController(),
                                                                                   {0, 120}, {0, 40});
    auto single = controller->pushedSingleMessageController();
    ASSERT_TRUE(single);
    // 25 frames outlast the push's 0.4 s, so the message is at rest on top before the first drag
    // begins.
    ASSERT_NO_FATAL_FAILURE(step(25));
    ASSERT_EQ(nav->topViewController(), single);
    auto pan = single->popRecognizer();
    ASSERT_TRUE(pan);
    ASSERT_EQ(pan->view(), nav->view()) << "on the tablet the pan lives on the navigation controller's view";
    // Clears what earlier pops may have counted, so the figure compared below starts at zero.
    counterlog::clearScalarsForTesting();
    auto transition = controller->animationController()->interactiveTransition();
    ASSERT_TRUE(transition);

    // Each state reaches the controller through the recognizer's action.
    struct Case {
        double share;  // of the range of motion the finger moved
        double velocityY;
        bool cancelled;  // the gesture itself was cancelled
        bool pops;
        const char* what;
    } cases[] = {
        {0.3, 100, false, false, "a slow release short of half way takes the message back"},
        {0.3, 0, true, false, "a cancelled gesture takes it back"},
        {0.7, 100, false, true, "a release past half way pops"},
    };
    int counted = 0;
    // The popping case has to come last: each pass needs the message on top when it starts, and
    // only a take-back leaves it there.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(nav->topViewController(), single);
        // 60 points below the top of the pan's view, moving down.
        const tv::TVPoint origin = pan->view()->convertPointToView({0, 0}, nullptr);
        const tv::TVPoint start{origin.x + 100, origin.y + 60};
        // The three values are location, translation and velocity. The later step moves the
        // location and the translation by the same dy, so the two agree as they would in a real
        // drag.
        pan->setTestValues(start, {0, 0}, {0, 300});
        pan->setTestState(tv::TVGestureRecognizerState::Began);
        ASSERT_TRUE(nav->isInTransition()) << "the pop starts with the drag";
        ASSERT_TRUE(transition->transitionContext());
        // The range is asked for once the pop has begun. Were it 500 points, a share of 0.3 would
        // move the finger 150, and percentComplete() would come back as 150 / 500 = 0.3.
        const double dy = c.share * transition->rangeOfMotion();
        pan->setTestValues({start.x, start.y + dy}, {0, dy}, {0, c.velocityY});
        pan->setTestState(tv::TVGestureRecognizerState::Changed);
        EXPECT_NEAR(transition->percentComplete(), c.share, 1e-9) << "the message follows the finger";
        EXPECT_LT(transition->transitionScale(), 1);
        EXPECT_EQ(transition->translation().y, dy);
        pan->setTestState(c.cancelled ? tv::TVGestureRecognizerState::Cancelled : tv::TVGestureRecognizerState::Ended);
        // 40 frames are about 0.67 s, enough for the closing spring whichever way it goes.
        ASSERT_NO_FATAL_FAILURE(step(40)); // the closing spring of 0.56 s
        EXPECT_FALSE(nav->isInTransition());
        EXPECT_EQ(nav->topViewController(), c.pops ? controller : single);
        if (c.pops) ++counted;
        // The key may have no value before the first pop, which is read as zero. A take-back must
        // leave the count where it was.
        EXPECT_EQ(counterlog::valueForScalarKey(MFConversationViewController::kUsedInteractivePopGestureKey).value_or(0),
                  counted);
        pan->reset();
    }
    EXPECT_EQ(controller->appearanceState(), tv::TVAppearanceState::Appeared);
    EXPECT_EQ(single->appearanceState(), tv::TVAppearanceState::Disappeared);
}

} // namespace
} // namespace tessel::quillon
