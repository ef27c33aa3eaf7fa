// The conversation on a phone screen, inside its navigation controller:
// the messages run under the bar and the top content inset clears the bar
// (the collapsible header's height plus the status bar), and the rows take
// the collection view's readable side margins, so the collapsed rows'
// status icons stand clear of the sender.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "mail/app/conversation/mf_collapsed_message_cell.h"
#include "mail/app/conversation/tests/conversation_controller_fixture.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_navigation_controller.h"

namespace tessel::quillon {
namespace {

using testing_support::ConversationViewControllerTest;
using testing_support::item;

class ConversationInsetsTest : public ConversationViewControllerTest {
protected:
    void SetUp() override {
        ConversationViewControllerTest::SetUp();
        if (HasFatalFailure()) return;
        window->setHidden(true);
        // The status bar is the key window's top safe-area band.
        if (!tv::TVApplication::sharedApplication()) ownApplication = tv::TVApplication::create();
        nav = tv::TVNavigationController::create(std::make_shared<tv::TVViewController>());
        window = std::make_shared<tv::TVWindow>(tv::TVRect(0, 0, 390, 844));
        window->setSafeAreaInsets({47, 0, 34, 0});
        window->setRootViewController(nav);
        window->makeKeyAndVisible();
        nav->pushViewControllerAnimated(controller, false);
        window->layoutIfNeeded();
    }
    // A message of the thread with a file attached.
    mail::MFLibraryMessageRef addWithAttachment(const std::string& id, int hour, const std::string& replyTo) {
        std::string m = "From: Ann <ann@example.com>\r\nTo: me@example.com\r\nSubject: Re: Plans\r\nDate: 02 Feb 2026 " +
                        std::to_string(10 + hour) + ":00:00 +0000\r\nMessage-ID: <" + id + "." + tag +
                        ">\r\nReferences: <" + replyTo + "." + tag +
                        ">\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                        "--b\r\nContent-Type: text/plain\r\n\r\nThe plan is attached.\r\n"
                        "--b\r\nContent-Type: text/plain; name=\"plan.txt\"\r\nContent-Disposition: attachment; "
                        "filename=\"plan.txt\"\r\n\r\nStep one.\r\n--b--\r\n";
        auto added = library->addMessages({{std::vector<uint8_t>(m.begin(), m.end()), {}, 0, std::nullopt}}, *inbox);
        EXPECT_TRUE(added.ok() && !added->empty());
        return added.ok() && !added->empty() ? added->front() : nullptr;
    }
    // The frame of the first item on screen, once the collection view has it.
    tv::TVRect firstItemOnScreen() {
        tv::TVRect onScreen;
        EXPECT_TRUE(waitFor([&] {
            window->layoutIfNeeded();
            auto cell = controller->collectionView()->cellForItemAtIndexPath(item(0));
            if (!cell) return false;
            onScreen = cell->convertRectToView(cell->bounds(), nullptr);
            return true;
        }));
        return onScreen;
    }
    void TearDown() override {
        ConversationViewControllerTest::TearDown();
        if (ownApplication) tv::TVApplication::setSharedApplication(nullptr);
    }
    std::shared_ptr<tv::TVApplication> ownApplication;
    std::shared_ptr<tv::TVNavigationController> nav;
};

TEST_F(ConversationInsetsTest, TheMessagesRunUnderTheBarAndTheTopInsetClearsIt) {
    ASSERT_NO_FATAL_FAILURE(addThread());
    struct Case {
        const char* name;
        bool asConversation;
    } cases[] = {
        {"a conversation under its collapsible header", true},
        {"a message alone under the plain bar", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        controller->setReferenceMessageShowAsConversationMessageSourcesAnimated(third, c.asConversation, {}, false);
        ASSERT_TRUE(waitFor([&] {
            window->layoutIfNeeded();
            return controller->mall()->isLoaded() && controller->collectionView()->numberOfItemsInSection(0) > 0;
        }));
        const auto view = controller->view()->convertRectToView(controller->view()->bounds(), nullptr);
        EXPECT_DOUBLE_EQ(view.minY(), 0) << "the view runs under the status bar and the navigation bar";
        const auto bar = nav->navigationBar()->frame();
        ASSERT_FALSE(nav->navigationBar()->isHidden());
        const double header = c.asConversation
                                  ? MFRoundToScreenPixels(controller->conversationHeaderView()->contentHeight())
                                  : 44;
        const auto insets = controller->collectionView()->contentInset();
        EXPECT_DOUBLE_EQ(insets.top, header + 47) << "the header's (or the bar's) height and the status bar's";
        EXPECT_NEAR(insets.top, bar.maxY(), 0.5) << "the top inset is the bar's bottom";
        // A message alone is scrolled to as item 0 is: just below the inset.
        if (c.asConversation) controller->collectionView()->setContentOffset({0, -insets.top});
        const auto first = firstItemOnScreen();
        const double spacing = c.asConversation ? 6 : 0;
        EXPECT_NEAR(first.minY(), insets.top + spacing, 0.5) << "no gap between the bar and the first message";
        EXPECT_GE(first.minY(), bar.maxY() - 0.5);
    }
}

class NeverAsked : public tv::TVCollectionViewDataSourcePrefetching {
public:
    int asked = 0;
    void collectionViewPrefetchItemsAtIndexPaths(tv::TVCollectionView&, const std::vector<tv::TVIndexPath>&) override {
        ++asked;
    }
};

// Under the bar the conversation's own insets stand as they are (nothing of
// the safe area or the bar is added again), the conversation follows a
// finger pulled down past its top by half and springs back, and no rows
// are prefetched as it scrolls.
TEST_F(ConversationInsetsTest, TheConversationBouncesWithItsOwnInsetsAndPrefetchesNothing) {
    ASSERT_NO_FATAL_FAILURE(addThread());
    // Ten read replies more: the rows reach past the first screen.
    std::vector<mail::MFLibraryMessageRef> replies;
    std::string previous = "c";
    for (int i = 0; i < 10; ++i) {
        const std::string id(1, char('d' + i));
        replies.push_back(add(id, "Re: Plans", 4 + i, previous));
        ASSERT_TRUE(replies.back());
        previous = id;
    }
    ASSERT_TRUE(library->setFlagsForMessages({{mail::MessageIsRead, true}}, replies));
    for (const auto& m : replies) m->setMessageFlags(m->messageFlags() | mail::kMFMessageFlagRead);
    controller->setReferenceMessageShowAsConversationMessageSourcesAnimated(third, true, {}, false);
    ASSERT_TRUE(waitFor([&] {
        window->layoutIfNeeded();
        return controller->mall()->isLoaded() && controller->collectionView()->numberOfItemsInSection(0) == 13;
    }));
    auto cv = controller->collectionView();
    const auto insets = cv->contentInset();
    ASSERT_GT(insets.top, 47) << "the bar and the status bar";
    EXPECT_EQ(cv->adjustedContentInset(), insets);
    // The indicators clear the bar and the status bar by themselves.
    EXPECT_NEAR(cv->adjustedScrollIndicatorInsets().top, cv->scrollIndicatorInsets().top + nav->navigationBar()->frame().maxY(), 0.5);

    auto source = std::make_shared<NeverAsked>();
    cv->setPrefetchDataSource(source);
    cv->setContentOffset({0, -insets.top});
    window->layoutIfNeeded();
    // Always bouncing, and prefetching nothing, whatever the content's height.
    EXPECT_TRUE(cv->alwaysBounceVertical());
    EXPECT_TRUE(cv->bounces());
    EXPECT_FALSE(cv->isPrefetchingEnabled());
    EXPECT_EQ(cv->contentInsetAdjustmentBehavior(), tv::TVScrollViewContentInsetAdjustmentBehavior::Never);

    tv::TVEventInjector inject(window);
    const tv::TVPoint from{200, 500};
    auto touch = inject.touchDown(from);
    for (int i = 1; i <= 50; ++i) inject.touchMove(touch, {from.x, from.y + 4 * i});
    inject.flush();
    EXPECT_DOUBLE_EQ(cv->contentOffset().y, -insets.top - 100) << "half the pull";
    inject.touchUp(touch);
    inject.flush();
    EXPECT_DOUBLE_EQ(cv->contentOffset().y, -insets.top) << "back at the top";
    ASSERT_TRUE(waitFor([&] { return !cv->isDecelerating(); }));
    // Down past the first screen and back: items come within reach.
    ASSERT_GT(cv->contentSize().height, cv->bounds().height() + 200);
    for (double y : {300.0, 600.0, -insets.top}) {
        cv->setContentOffset({0, y});
        window->layoutIfNeeded();
    }
    EXPECT_EQ(source->asked, 0);
}

TEST_F(ConversationInsetsTest, CollapsedRowsTakeTheReadableMarginsAndTheirIconsClearTheSender) {
    ASSERT_NO_FATAL_FAILURE(addThread());
    auto fourth = addWithAttachment("d", 4, "c");
    auto fifth = addWithAttachment("e", 5, "d");
    ASSERT_TRUE(fourth && fifth);
    // Read messages other than the picked one stay collapsed.
    ASSERT_TRUE(library->setFlagsForMessages({{mail::MessageIsRead, true}}, {first, third, fourth}));
    for (const auto& m : {first, third, fourth}) m->setMessageFlags(m->messageFlags() | mail::kMFMessageFlagRead);
    ASSERT_NO_FATAL_FAILURE(open(fifth, 5));
    struct Case {
        const char* name;
        double width;
        double leading; // 0: as the collection view's margins give it
    } cases[] = {
        {"phone", 390, 16},
        {"narrow phone", 320, 16},
        {"wide window", 700, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window->setFrame({0, 0, c.width, 844});
        const auto row = rowOf(fourth);
        std::shared_ptr<MFCollapsedMessageCell> cell;
        ASSERT_TRUE(waitFor([&] {
            window->layoutIfNeeded();
            cell = std::dynamic_pointer_cast<MFCollapsedMessageCell>(
                controller->collectionView()->cellForItemAtIndexPath(item(row)));
            return cell && cell->frame().width() > 0 && !cell->statusIndicatorManager().statusIndicatorImageViews().empty();
        }));
        const auto cv = controller->collectionView();
        const double expected = c.leading > 0 ? c.leading : cv->layoutMargins().left - cell->frame().minX();
        EXPECT_DOUBLE_EQ(cell->layoutMargins().left, expected) << "the collection view's margin, seen from the row";
        EXPECT_DOUBLE_EQ(cell->layoutMargins().right, cell->frame().maxX() - (cv->bounds().width() - cv->layoutMargins().right));
        EXPECT_DOUBLE_EQ(cell->contentView()->layoutMargins().left, expected);
        const auto sender = cell->senderLabel()->frame();
        EXPECT_DOUBLE_EQ(sender.minX(), expected) << "the sender starts at the leading margin";
        for (const auto& icon : cell->statusIndicatorManager().statusIndicatorImageViews()) {
            ASSERT_TRUE(icon->superview());
            EXPECT_LT(icon->frame().maxX(), sender.minX() - 1) << "the icon stands clear of the sender's first letter";
            EXPECT_GE(icon->frame().minX(), 0);
        }
    }
}

// The side margins of the messages: the readable margins raised to the phone's
// floor on their own, or lined up with the back button's text when the split
// view has collapsed the conversation into the list's navigation stack.
TEST_F(ConversationViewControllerTest, AConversationInACollapsedSplitViewLinesUpWithTheBackButtonText) {
    ASSERT_NO_FATAL_FAILURE(addThread());
    struct Case {
        const char* name;
        bool collapsed;
        double leading, trailing;
    } cases[] = {
        {"one navigation stack", false, 22, 22},
        // 16 of the readable margins and 11 to the back button's text.
        {"a stack inside the collapsed split view's stack", true, 27, 27},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fresh = MFConversationViewController::init();
        fresh->setIsPrimary(true);
        auto inner = tv::TVNavigationController::create(fresh);
        auto root = c.collapsed ? tv::TVViewControllerPtr(tv::TVNavigationController::create(inner)) : inner;
        auto screen = std::make_shared<tv::TVWindow>(tv::TVRect(0, 0, 390, 844));
        screen->setRootViewController(root);
        screen->makeKeyAndVisible();
        fresh->setReferenceMessageShowAsConversationMessageSourcesAnimated(third, true, {}, false);
        ASSERT_TRUE(waitFor([&] {
            screen->layoutIfNeeded();
            return fresh->mall()->isLoaded() && fresh->mall()->messageCount() == 3;
        }));
        const auto margins = fresh->layoutMarginsForCollectionViewFrame({0, 0, 390, 844});
        EXPECT_DOUBLE_EQ(margins.leading, c.leading);
        EXPECT_DOUBLE_EQ(margins.trailing, c.trailing);
        screen->setHidden(true);
    }
}

} // namespace
} // namespace tessel::quillon
