// The stack and the move screen as the list and the conversation view get
// them: none before the scenes installed their makers, ours after, and what
// the views hand the move screen reaching its mailbox picker; the
// application's split view the move screen follows, once installed.
#include <gtest/gtest.h>

#include <memory>

#include "mail/app/conversation/mf_transfer_screen.h"
#include "mail/app/conversation/transfer_options.h"
#include "mail/app/scenes/transfer/mf_transfer_split_view_controller.h"
#include "mail/app/scenes/transfer/mf_transfer_stack_view_controller.h"
#include "platform/runloop/runloop.h"

namespace tessel::quillon {
namespace {

class TransferScreenHooksTest : public ::testing::Test {
protected:
    void SetUp() override { runloop::RunLoop::setMainThread(); }
    // Every mail test program starts with the makers installed.
    void TearDown() override { MFTransferSplitViewController::installForTransferScreens(); }
};

TEST_F(TransferScreenHooksTest, NoStackOrMoveScreenBeforeTheMakersAreInstalled) {
    MFTransferStack::setMaker(nullptr);
    MFTransferScreen::setMaker(nullptr);
    EXPECT_FALSE(MFTransferStack::make());
    EXPECT_FALSE(MFTransferScreen::make({}, kMFTransferOptionShowPrediction));
}

TEST_F(TransferScreenHooksTest, TheInstalledMakersAreTheScenesStackAndMoveScreen) {
    MFTransferSplitViewController::installForTransferScreens();
    auto stack = MFTransferStack::make();
    ASSERT_TRUE(std::dynamic_pointer_cast<MFTransferStackViewController>(stack));
    const uint64_t options = kMFTransferOptionShowPrediction | kMFTransferOptionMoveAll;
    auto screen = MFTransferScreen::make({}, options);
    auto ours = std::dynamic_pointer_cast<MFTransferSplitViewController>(screen);
    ASSERT_TRUE(ours);
    EXPECT_EQ(ours->options(), options);

    // The list's own stack goes beside the picker; without one the screen
    // makes its own.
    EXPECT_TRUE(screen->transferStack());
    EXPECT_NE(screen->transferStack(), stack);
    screen->setTransferStack(stack);
    EXPECT_EQ(screen->transferStack(), stack);

    int selected = 0, finished = 0;
    screen->setOnSelectMailbox([&](const mail::MFMailboxUidRef&, const std::vector<mail::MFMailMessageRef>&) { ++selected; });
    screen->setOnFinish([&](bool) { ++finished; });
    auto picker = ours->transferNavigationController();
    ASSERT_TRUE(picker->onSelectMailbox());
    ASSERT_TRUE(picker->onFinish());
    picker->onSelectMailbox()(nullptr, {});
    picker->onFinish()(false);
    EXPECT_EQ(selected, 1);
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(picker->mailboxPrediction());
}

TEST_F(TransferScreenHooksTest, TheApplicationsSplitViewIsReachedOnlyOnceItsSourceIsInstalled) {
    struct Uninstall {
        ~Uninstall() { MFTransferSplitViewController::setApplicationSplitViewSource(nullptr); }
    } uninstall;
    MFTransferSplitViewController::setApplicationSplitViewSource(nullptr);
    auto none = MFTransferSplitViewController::applicationSplitView();
    EXPECT_FALSE(none.splitView);
    EXPECT_FALSE(none.multiColumnController);

    auto split = std::make_shared<tv::TVSplitViewController>(tv::TVSplitViewControllerStyle::DoubleColumn);
    auto columns = std::make_shared<tv::TVMultiColumnViewController>();
    int asked = 0;
    MFTransferSplitViewController::setApplicationSplitViewSource([&] {
        ++asked;
        return MFTransferSplitViewController::ApplicationSplitView{split, columns, nullptr};
    });
    auto reached = MFTransferSplitViewController::applicationSplitView();
    EXPECT_EQ(reached.splitView, split);
    EXPECT_EQ(reached.multiColumnController, columns);
    EXPECT_EQ(asked, 1);
}

} // namespace
} // namespace tessel::quillon
