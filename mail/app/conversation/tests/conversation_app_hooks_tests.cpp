// What the conversation view asks of the application object: nothing while
// nothing is installed, and, once the shell installed its answers (as
// making the application object does), the application object's of the
// moment.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "mail/app/conversation/mf_conversation_app_hooks.h"
#include "mail/app/shell/mail_app_controller.h"
#include "mail/app/shell/mail_app_model_services.h"
#include "mail/app/shell/mail_split_view_controller.h"
#include "platform/runloop/runloop.h"

namespace tessel::quillon {
namespace {

class ConversationAppHooksTest : public ::testing::Test {
protected:
    void SetUp() override { runloop::RunLoop::setMainThread(); }
    // Every mail test program starts with the shell's answers installed.
    void TearDown() override {
        tv::TVApplication::setSharedApplication(nullptr);
        installConversationApplicationHooks();
    }
};

TEST_F(ConversationAppHooksTest, NothingInstalledAnswersAsBesideNoApplicationObject) {
    MFConversationApplicationHooks::install({});
    EXPECT_EQ(MFConversationApplicationHooks::splitView(), nullptr);
    EXPECT_EQ(MFConversationApplicationHooks::splitViewDisplayModeButtonItem(), nullptr);
    // Neither reaches anything.
    MFConversationApplicationHooks::focusViewControllerInSplitView(std::make_shared<tv::TVSplitViewController>(),
                                                                   std::make_shared<tv::TVViewController>());
    MFConversationApplicationHooks::showComposeWithContext(nullptr, true, "Subject");

    auto answer = MFConversationApplicationHooks::canPerformNetworkOperations(nullptr);
    ASSERT_TRUE(answer.wait(std::chrono::seconds(10))) << "the answer never came";
    ASSERT_TRUE(answer.result().ok());
    EXPECT_TRUE(answer.result().value()) << "no rule to refuse the network";
}

TEST_F(ConversationAppHooksTest, MakingTheApplicationObjectInstallsItsAnswers) {
    MFConversationApplicationHooks::install({});
    auto app = MailAppController::create();
    // The split view the application object has at the time of asking.
    auto split = std::make_shared<MailSplitViewController>();
    app->mailSplitViewController = split;
    EXPECT_EQ(MFConversationApplicationHooks::splitView(), split);
    EXPECT_EQ(MFConversationApplicationHooks::splitViewDisplayModeButtonItem(), app->svcDisplayModeButtonItem());

    // Without an application object there is no split view to answer.
    tv::TVApplication::setSharedApplication(nullptr);
    EXPECT_EQ(MFConversationApplicationHooks::splitView(), nullptr);
    EXPECT_EQ(MFConversationApplicationHooks::splitViewDisplayModeButtonItem(), nullptr);
}

} // namespace
} // namespace tessel::quillon
