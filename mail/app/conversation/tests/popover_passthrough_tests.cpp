// On the tablet, what stays touchable beside a popover the application's
// popover manager shows: the conversation view's bar items while it is on
// screen, and the address atom lists of its header blocks (the sender's
// and those of the open details). On the phone nothing registers; without
// the shell's services there is no manager to register with.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "mail/app/conversation/mf_expanded_message_cell.h"
#include "mail/app/conversation/tests/conversation_controller_fixture.h"
#include "mail/app/conversation/tests/stand_in_atom_list.h"
#include "mail/app/model/mail_app_services.h"
#include "mail/app/shell/mail_app_controller.h"
#include "platform/composesheet/mf_popover_manager.h"

namespace tessel::quillon {
namespace {

using testing_support::ConversationViewControllerTest;

class PopoverPassthroughTest : public ConversationViewControllerTest {
protected:
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        tv::TVScreen::mainScreen().setIdiom(idiom());
        app = MailAppController::create();
        ConversationViewControllerTest::SetUp();
        if (HasFatalFailure()) return;
        // The manager lives as long as the application's first window.
        manager = app->popoverManager();
        ASSERT_TRUE(manager);
        manager->presentPopoverWithIdentifier("card");
    }
    void TearDown() override {
        if (manager) manager->dismissCurrentPopoverAnimated(false);
        ConversationViewControllerTest::TearDown();
        controller.reset();
        tv::TVApplication::setSharedApplication(nullptr);
        tv::TVScreen::mainScreen().setIdiom(tv::TVUserInterfaceIdiom::Phone);
    }
    virtual tv::TVUserInterfaceIdiom idiom() const { return tv::TVUserInterfaceIdiom::Pad; }

    bool passesThrough(const std::shared_ptr<tv::TVView>& view) const {
        const auto views = manager->passthroughViews();
        return std::find(views.begin(), views.end(), view) != views.end();
    }
    // A bar item's view the conversation names among its pass-through views.
    std::shared_ptr<tv::TVView> markItemView() {
        auto view = std::make_shared<tv::TVView>();
        controller->markButtonItem()->setCustomView(view);
        return view;
    }
    // The header block of the open message in `row`, once its cell hosts it.
    MFConversationItemHeaderBlockRef headerOfRow(int64_t row) {
        MFConversationItemHeaderBlockRef block;
        EXPECT_TRUE(waitFor([&] {
            window->layoutIfNeeded();
            auto cell = expandedCellAt(row);
            block = cell && cell->messageViewController() ? cell->messageViewController()->participantHeader() : nullptr;
            return block && block->primaryAtomList();
        }));
        return block;
    }

    std::shared_ptr<MailAppController> app;
    std::shared_ptr<compose::MFMailPopoverManager> manager;
};

TEST_F(PopoverPassthroughTest, TheConversationPassesItsBarItemsThroughWhileOnScreen) {
    ASSERT_TRUE(controller->markButtonItem());
    const auto mark = markItemView();
    EXPECT_TRUE(passesThrough(mark)) << "registered when it appeared";

    // Still there while it disappears; gone once it has.
    window->setRootViewController(std::make_shared<tv::TVViewController>());
    window->layoutIfNeeded();
    ASSERT_TRUE(waitFor([&] { return controller->appearanceState() == tv::TVAppearanceState::Disappeared; }));
    EXPECT_FALSE(passesThrough(mark));

    window->setRootViewController(controller);
    ASSERT_TRUE(waitFor([&] { return controller->appearanceState() == tv::TVAppearanceState::Appeared; }));
    EXPECT_TRUE(passesThrough(mark)) << "registered again";
}

TEST_F(PopoverPassthroughTest, TheSenderListAndTheOpenDetailsListsPassThrough) {
    ASSERT_NO_FATAL_FAILURE(addThread());
    ASSERT_NO_FATAL_FAILURE(open(third, 3));
    auto block = headerOfRow(rowOf(third));
    ASSERT_TRUE(block);
    EXPECT_TRUE(passesThrough(block->primaryAtomList()));

    block->captionView()->setExpandedAnimatedForce(true, false, false);
    size_t lists = 0;
    block->captionView()->iterateAtomListsWithBlock([&](MFHeaderAtomList& list) {
        ++lists;
        EXPECT_TRUE(passesThrough(list.sharedView())) << list.dumpText();
    });
    EXPECT_GT(lists, 0u);

    // Nothing is asked once the popover is gone.
    manager->dismissCurrentPopoverAnimated(false);
    EXPECT_TRUE(manager->passthroughViews().empty());
}

class PhonePopoverPassthroughTest : public PopoverPassthroughTest {
protected:
    tv::TVUserInterfaceIdiom idiom() const override { return tv::TVUserInterfaceIdiom::Phone; }
};

TEST_F(PhonePopoverPassthroughTest, NothingRegistersOnThePhone) {
    ASSERT_NO_FATAL_FAILURE(addThread());
    ASSERT_NO_FATAL_FAILURE(open(third, 3));
    const auto mark = markItemView();
    auto block = headerOfRow(rowOf(third));
    ASSERT_TRUE(block);
    block->captionView()->setExpandedAnimatedForce(true, false, false);
    EXPECT_FALSE(passesThrough(mark));
    EXPECT_FALSE(passesThrough(block->primaryAtomList()));
}

// The header's lists reach the application's popover manager through the
// services the shell installs, and no manager before.
struct PopoverServices final : MailAppServices {
    explicit PopoverServices(std::shared_ptr<compose::MFMailPopoverManager> manager) : manager_(std::move(manager)) {}
    bool isProtectedDataAvailable() override { return true; }
    void emptyTrashForAccount(const mail::MailAccountRef&) override {}
    void displayErrorForAccountMode(const prim::Ref<prim::Error>&, const mail::MailAccountRef&, ErrorDisplayMode) override {}
    std::shared_ptr<MailFetchBookkeeping> fetchBookkeeping() override { return nullptr; }
    std::shared_ptr<compose::MFMailPopoverManager> popoverManager() override { return manager_; }

private:
    std::shared_ptr<compose::MFMailPopoverManager> manager_;
};

TEST(HeaderListPopoverRegistration, ReachesTheApplicationsManagerOnlyOnceInstalled) {
    tv::TVScreen::mainScreen().setIdiom(tv::TVUserInterfaceIdiom::Pad);
    struct Restore {
        ~Restore() {
            MailAppServices::setShared(nullptr);
            tv::TVScreen::mainScreen().setIdiom(tv::TVUserInterfaceIdiom::Phone);
        }
    } restore;
    int window = 0;
    auto manager = std::make_shared<compose::MFMailPopoverManager>(&window);
    manager->presentPopoverWithIdentifier("card");
    auto list = std::make_shared<testing::StandInAtomList>("To:", "to");

    MailAppServices::setShared(nullptr);
    MFRegisterAtomListWithPopoverManager(list);
    EXPECT_TRUE(manager->passthroughViews().empty()) << "no services, no manager to register with";

    MailAppServices::setShared(std::make_shared<PopoverServices>(manager));
    MFRegisterAtomListWithPopoverManager(list);
    EXPECT_EQ(manager->passthroughViews(), list->passthroughViews());
    manager->dismissCurrentPopoverAnimated(false);
}

} // namespace
} // namespace tessel::quillon
