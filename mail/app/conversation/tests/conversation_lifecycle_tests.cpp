// The conversation view's life on screen, with an application object and
// on the tablet: the keyboard it keeps clear of while it shows, the first
// message it asks for (only when there is an account to show), the new-mail
// alerts it keeps quiet, the scene's wallpaper behind its cards, the cell
// a pushed single message grows out of, and the text-selection scrolling it
// drops when it goes.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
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

namespace tessel::quillon {
namespace {

using testing_support::ConversationViewControllerTest;
using testing_support::item;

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
        tv::TVScreen::mainScreen().setIdiom(tv::TVUserInterfaceIdiom::Pad);
        app = MailAppController::create();
        ConversationViewControllerTest::SetUp();
        if (HasFatalFailure()) return;
        nav = tv::TVNavigationController::create(controller);
        window->setRootViewController(nav);
        window->layoutIfNeeded();
        ASSERT_TRUE(waitFor([&] { return controller->appearanceState() == tv::TVAppearanceState::Appeared; }));
    }
    void TearDown() override {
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
        ASSERT_TRUE(waitFor([&] { return controller->appearanceState() == tv::TVAppearanceState::Disappeared; }));
        nav->popViewControllerAnimated(false);
        window->layoutIfNeeded();
        ASSERT_TRUE(waitFor([&] { return controller->appearanceState() == tv::TVAppearanceState::Appeared; }));
    }

    std::shared_ptr<MailAppController> app;
    std::shared_ptr<tv::TVNavigationController> nav;
};

TEST_F(ConversationLifecycleTest, TheKeyboardIsAvoidedOnlyWhileTheViewIsOnScreen) {
    auto keyboard = MFKeyboardAvoidance::sharedController();
    const tv::TVRect up{0, 544, 390, 300}, down{0, 844, 390, 300};
    auto hiddenAgain = [&] {
        // The shared controller applies a hide after the event that posted it.
        postKeyboard(TVKeyboardWillHideNotification, down);
        return waitFor([&] {
            auto frame = keyboardFrameFromValue(keyboard->currentKeyboardInfo() ? keyboard->currentKeyboardInfo()->get(
                                                                                      TVKeyboardFrameEndUserInfoKey)
                                                                                : nullptr);
            return frame && *frame == down && controller->adjustmentForKeyboard() == 0;
        });
    };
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
        controller->setShouldShowNoMessageSelectedView(true);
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
        app->currentAlertSuppresionContexts.clear();
        app->currentAlertContexts.clear();
        c.send(*controller);
        EXPECT_EQ(app->currentAlertSuppresionContexts, *suppressed) << c.event;
        EXPECT_EQ(app->currentAlertContexts, controller->mf_currentApplicationContexts()) << c.event;
    }
}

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
    ASSERT_TRUE(split->primaryHasFocus());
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
    ASSERT_TRUE(waitFor([&] {
        window->layoutIfNeeded();
        return controller->collectionView()->collectionViewLayout() == controller->singleMessageLayout();
    }));
    EXPECT_FALSE(app->sceneController->showsWallpaperBackground()) << "a message alone";

    controller->setReferenceMessageShowAsConversationMessageSourcesAnimated(nullptr, true, {}, false);
    EXPECT_FALSE(app->sceneController->showsWallpaperBackground()) << "the no-selection placeholder";
    app->sceneController.reset();
}

TEST_F(ConversationLifecycleTest, APushedMessageGrowsOutOfItsCellAndTheSelectionScrollingGoesWithTheView) {
    ASSERT_NO_FATAL_FAILURE(addThread());
    ASSERT_NO_FATAL_FAILURE(open(second, 3));
    std::shared_ptr<MFExpandedMessageCell> cell;
    ASSERT_TRUE(waitFor([&] {
        window->layoutIfNeeded();
        cell = expandedCellAt(rowOf(second));
        return cell && cell->messageViewController();
    }));
    auto& messageView = *cell->messageViewController();

    controller->messageViewControllerDidChangeSelectedHTML(messageView, "<b>Plans</b>");
    ASSERT_TRUE(controller->textSelectionScrollHandler());
    EXPECT_EQ(controller->textSelectionScrollHandler()->scrollView(), controller->collectionView());
    EXPECT_TRUE(controller->textSelectionScrollHandler()->isListeningForTouches());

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

} // namespace
} // namespace tessel::quillon
