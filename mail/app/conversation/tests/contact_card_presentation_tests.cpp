// Contact cards shown from address atoms: a popover in a navigation
// controller pointing at the atom, with the done item on the phone; a
// second card replacing the first; the done item by adaptive style; and
// the views that stay touchable beside a popover.
#include <gtest/gtest.h>

#include "mail/app/conversation/tests/conversation_controller_fixture.h"
#include "mail/app/conversation/mf_destructive_triage_interaction.h"
#include "platform/composesheet/mf_popover_manager.h"
#include "platform/contacts/cn_contacts.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/touchviews/tv_navigation_controller.h"

namespace tessel::quillon {
namespace {

using testing_support::ConversationViewControllerTest;

// Opens the conversation `third` and puts a plain view on the controller's view to act as the
// address atom. The atom is 120 by 22 points, and the popover rects expected below are worked out
// from that size.
class ContactCardPresentationTest : public ConversationViewControllerTest {
protected:
    void SetUp() override {
        ConversationViewControllerTest::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so this one has to
        // stop by itself before it uses a controller that may not be there.
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(addThread());
        ASSERT_NO_FATAL_FAILURE(open(third, 3));
        atom = std::make_shared<tv::TVView>(tv::TVRect{20, 100, 120, 22});
        controller->view()->addSubview(atom);
    }
    static std::shared_ptr<contacts::CNContactViewController> card(const std::string& address) {
        auto contact = std::make_shared<contacts::CNContact>();
        contact->emailAddresses = {{contacts::kCNLabelOther, address}};
        return contacts::CNContactViewController::viewControllerForUnknownContact(contact);
    }
    // The card the conversation presents, once its presentation is done.
    std::shared_ptr<tv::TVNavigationController> presentedCard() {
        // Each poll assigns nav again, so it ends as what the last poll saw. It is null when
        // nothing is presented or when the presented controller is not a navigation controller, so
        // the tests assert on it before they use it.
        std::shared_ptr<tv::TVNavigationController> nav;
        waitFor([&] {
            nav = std::dynamic_pointer_cast<tv::TVNavigationController>(controller->presentedViewController());
            return nav && nav->appearanceState() == tv::TVAppearanceState::Appeared;
        });
        return nav;
    }
    std::shared_ptr<tv::TVView> atom;
};

TEST_F(ContactCardPresentationTest, ATappedAtomShowsItsCardAsAPopoverWithADoneItemOnThePhone) {
    auto kim = card("kim@example.com");
    // The tap reaches the conversation as the hosted message view reports
    // it: through its delegate protocol.
    std::shared_ptr<MFExpandedMessageCell> cell;
    // Layout is forced inside the poll because the row has to be laid out before its expanded cell
    // can be found, and the cell may get its message view controller later still. The condition
    // also stores the cell for the lines after the wait.
    ASSERT_TRUE(waitFor([&] {
        window->layoutIfNeeded();
        return (cell = expandedCellAt(rowOf(third))) && cell->messageViewController();
    }));
    auto hosted = cell->messageViewController();
    auto delegate = hosted->delegate();
    ASSERT_EQ(delegate, std::static_pointer_cast<MFMessageViewControllerDelegate>(controller));
    delegate->messageViewControllerDidTapAddressAtomContactViewController(*hosted, atom, kim);
    auto nav = presentedCard();
    ASSERT_TRUE(nav) << "the card comes wrapped in a navigation controller";
    EXPECT_EQ(nav->topViewController(), kim);
    EXPECT_EQ(nav->modalPresentationStyle(), tv::TVModalPresentationStyle::Popover);
    auto popover = nav->popoverPresentationController();
    EXPECT_EQ(popover->sourceView(), atom);
    // Bounds, not frame: the rect is in the atom's own coordinates, 0, 0, 120, 22, and not at the
    // 20, 100 it has in the controller's view.
    EXPECT_EQ(popover->sourceRect(), atom->bounds());
    EXPECT_EQ(popover->permittedArrowDirections(), 3u) << "up or down";
    // The phone is no expanded environment: the card gets the done item.
    ASSERT_EQ(kim->navigationItem()->leftBarButtonItems().size(), 1u);
    EXPECT_EQ(kim->navigationItem()->leftBarButtonItems()[0], controller->contactLeftDoneButton());
    EXPECT_EQ(controller->contactLeftDoneButton(), controller->contactLeftDoneButton()) << "made once";

    // The card completing (an edit saved) keeps its done item.
    kim->navigationItem()->setLeftBarButtonItems({});
    // The left items were emptied by hand just before, so the one item counted next can come from
    // this call alone.
    controller->contactViewControllerDidCompleteWithContact(*kim, nullptr);
    EXPECT_EQ(kim->navigationItem()->leftBarButtonItems().size(), 1u);

    ASSERT_TRUE(controller->contactLeftDoneButton()->press());
    EXPECT_TRUE(waitFor([&] { return controller->presentedViewController() == nullptr; })) << "done dismisses the card";
}

TEST_F(ContactCardPresentationTest, ASecondCardReplacesTheFirstAndAZeroRectPointsAtTheUpperHalf) {
    auto kim = card("kim@example.com");
    // The empty rect asks for the default place, the upper half of the atom: a height of 22 gives
    // 0, 0, 120, 11. The bare card is wrapped in a navigation controller here, while the second
    // card below comes already wrapped.
    controller->_showModalViewControllerFromViewSourceRectAnimatedCompletion(kim, atom, {}, false, nullptr);
    auto first = presentedCard();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->popoverPresentationController()->sourceRect(), tv::TVRect(0, 0, 120, 11));

    auto dana = card("dana@example.com");
    auto wrapped = tv::TVNavigationController::create(dana);
    controller->_showModalViewControllerFromViewSourceRectAnimatedCompletion(wrapped, atom, {0, 0, 10, 10}, true, nullptr);
    auto second = presentedCard();
    ASSERT_TRUE(second);
    EXPECT_EQ(second, wrapped) << "a navigation controller is not wrapped again";
    EXPECT_EQ(first->presentingViewController(), nullptr) << "the first card went";
    EXPECT_EQ(second->popoverPresentationController()->sourceRect(), tv::TVRect(0, 0, 10, 10));
}

TEST_F(ContactCardPresentationTest, TheAdaptiveStylePlacesTheDoneItem) {
    // Left and right are the item counts expected after the call. Style -1 takes the left item
    // away, 2 keeps it and adds one on the right, 0 and 1 leave the single left item. Editing is
    // tried with style 0 and changes nothing there.
    struct Case {
        int64_t style;
        bool editing;
        size_t left, right;
    } const cases[] = {{0, false, 1, 0}, {-1, false, 0, 0}, {2, false, 1, 1}, {0, true, 1, 0}, {1, false, 1, 0}};
    for (const auto& c : cases) {
        auto kim = card("kim@example.com");
        auto nav = tv::TVNavigationController::create(kim);
        // Every card starts with one left item, as the phone gives it.
        kim->navigationItem()->setLeftBarButtonItems({controller->contactLeftDoneButton()});
        kim->setEditingAnimated(c.editing, false);
        controller->presentationControllerWillPresentWithAdaptiveStyle(nav, c.style);
        EXPECT_EQ(kim->navigationItem()->leftBarButtonItems().size(), c.left) << c.style << " editing " << c.editing;
        EXPECT_EQ(kim->navigationItem()->rightBarButtonItems().size(), c.right) << c.style << " editing " << c.editing;
    }
}

TEST_F(ContactCardPresentationTest, PassthroughViewsAreTheBarItemsViewsAndDeleteOnlyWhenItAsksFirst) {
    auto& defaults = gnd::GndUserDefaults::standardUserDefaults();
    ASSERT_TRUE(controller->markButtonItem() && controller->replyButtonItem() && controller->deleteButtonItem());
    EXPECT_TRUE(controller->passthroughViews().empty()) << "items without a view are skipped";
    auto mark = std::make_shared<tv::TVView>(), reply = std::make_shared<tv::TVView>(), trash = std::make_shared<tv::TVView>();
    controller->markButtonItem()->setCustomView(mark);
    controller->replyButtonItem()->setCustomView(reply);
    controller->deleteButtonItem()->setCustomView(trash);
    defaults.setBoolForKey(false, ShowMessageDeleteConfirmationKey);
    EXPECT_EQ(controller->passthroughViews(), (std::vector<std::shared_ptr<tv::TVView>>{mark, reply}));
    defaults.setBoolForKey(true, ShowMessageDeleteConfirmationKey);
    EXPECT_EQ(controller->passthroughViews(), (std::vector<std::shared_ptr<tv::TVView>>{mark, reply, trash}));
    // The defaults are shared by the whole process, so the key is removed again. The manager check
    // below counts on that too: without a stored value the delete item's view is left out.
    defaults.removeObjectForKey(ShowMessageDeleteConfirmationKey);

    // The popover manager asks its providers only while it shows a popover.
    compose::MFMailPopoverManager manager(this);
    manager.addPassthroughViewProvider(controller);
    // Added a second time on purpose: the manager must keep the provider once, or the list below
    // would hold four views in place of two.
    manager.addPassthroughViewProvider(controller);
    EXPECT_TRUE(manager.passthroughViews().empty());
    manager.presentPopoverWithIdentifier("card");
    EXPECT_EQ(manager.passthroughViews(), (std::vector<std::shared_ptr<tv::TVView>>{mark, reply})) << "kept once";
    // The popover is still up at this point, so the empty list that follows comes from the missing
    // provider and not from a closed popover.
    manager.removePassthroughViewProvider(controller.get());
    EXPECT_TRUE(manager.passthroughViews().empty());
}

} // namespace
} // namespace tessel::quillon
