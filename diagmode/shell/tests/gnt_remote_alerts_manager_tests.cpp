// Remote alerts through the real window manager on this process's main
// run loop: presentation before the YES, the tapped index answering the
// wait, a tap before the wait, replacement by identifier, and the waits
// that end without a tap (an unknown identifier at once, the client's
// time-out).
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <optional>
#include <thread>

#include "diagmode/shell/gnt_remote_alerts_manager.h"
#include "diagmode/shell/gnt_window.h"
#include "diagmode/shell/gnt_window_manager.h"
#include "platform/gantryservices/gnts_ui_alert.h"
#include "platform/runloop/runloop.h"

namespace gantry {
namespace {

namespace ts = tessel;
namespace gs = tessel::gantryservices;

gs::GNTSUIAlertRef alertWithActions(const std::string& identifier, std::vector<std::string> titles) {
    auto alert = gs::GNTSUIAlert::make(identifier, "Title", "Message");
    for (const auto& t : titles) alert->addAction(gs::GNTSUIAlertAction::make(t, gs::kGNTSUIAlertActionStyleDefault));
    return alert;
}

bool runMainUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return ts::runloop::RunLoop::main().runUntil(condition, timeout);
}

// A wait on a thread of its own, as a connection's queue makes it.
class Wait {
public:
    Wait(GNTRemoteAlertsManager& manager, GNTServer& server, std::string identifier, double timeout) {
        thread_ = std::thread([this, &manager, &server, identifier, timeout] {
            manager.serverReceiveResponseFromAlertWithIdentifierTimeoutCompletion(
                server, identifier, timeout, [this](uint64_t r) {
                    response_ = r;
                    done_ = true;
                });
            returned_ = true;
        });
    }
    ~Wait() {
        if (thread_.joinable()) thread_.join();
    }
    bool done() const { return done_; }
    bool returned() const { return returned_; }
    uint64_t response() const { return response_; }

private:
    std::atomic<bool> done_{false}, returned_{false};
    std::atomic<uint64_t> response_{0};
    std::thread thread_;
};

class RemoteAlerts : public ::testing::Test {
protected:
    void SetUp() override { (void)GNTWindowManager::sharedInstance(); }

    // Creates the alert and runs the main loop until it is on screen.
    bool show(const gs::GNTSUIAlertRef& alert) {
        std::atomic<int> answers{0};
        std::atomic<bool> shown{false};
        manager->serverCreateAlertTimeoutCompletion(server, alert, 0, [&](bool yes) {
            shown = yes;
            ++answers;
        });
        // The YES waits for the screen: nothing is answered in the call.
        EXPECT_EQ(answers.load(), 0);
        bool ok = runMainUntil([&] { return answers.load() == 1; });
        return ok && shown;
    }
    // Runs the main loop until the context's window is gone from its layer.
    bool windowGone(const GNTRemoteUIAlertControllerContextPtr& context) {
        return runMainUntil([&] { return !context->window() || context->window()->isHidden(); });
    }

    GNTServer server{false};
    std::shared_ptr<GNTRemoteAlertsManager> manager = std::make_shared<GNTRemoteAlertsManager>();
};

TEST_F(RemoteAlerts, TheTappedActionAnswersTheWaitAndTheAlertIsForgotten) {
    auto alert = alertWithActions("three", {"One", "Two", "Three"});
    ASSERT_TRUE(show(alert));
    auto context = manager->contextForIdentifier("three");
    ASSERT_TRUE(context);
    EXPECT_EQ(context->response(), GNTRemoteUIAlertControllerContext::kNoResponse);
    EXPECT_TRUE(context->window() && !context->window()->isHidden());

    Wait wait(*manager, server, "three", 0);
    // The wait holds its thread until a tap.
    runMainUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_FALSE(wait.done());
    ASSERT_TRUE(alert->alertController()->pressActionWithTitle("Two"));
    ASSERT_TRUE(runMainUntil([&] { return wait.returned(); }));
    EXPECT_EQ(wait.response(), 1u);
    EXPECT_TRUE(windowGone(context));
    EXPECT_FALSE(manager->contextForIdentifier("three"));

    // A second wait for the same identifier ends at once with no answer.
    Wait again(*manager, server, "three", 0);
    ASSERT_TRUE(runMainUntil([&] { return again.returned(); }));
    EXPECT_EQ(again.response(), kGNTSNoAlertResponse);
}

TEST_F(RemoteAlerts, ATapBeforeTheWaitIsAnsweredAtOnce) {
    auto alert = alertWithActions("early", {"Yes", "No"});
    ASSERT_TRUE(show(alert));
    ASSERT_TRUE(alert->alertController()->pressActionWithTitle("No"));
    runMainUntil([&] { return manager->contextForIdentifier("early")->response() == 1; });
    Wait wait(*manager, server, "early", 0);
    ASSERT_TRUE(runMainUntil([&] { return wait.returned(); }));
    EXPECT_EQ(wait.response(), 1u);
}

TEST_F(RemoteAlerts, WaitsThatNoTapCanEnd) {
    struct Case {
        const char* name;
        bool create;          // an alert under the identifier is shown
        std::vector<std::string> actions;
        double timeout;
    };
    for (const Case& c : {Case{"unknown identifier", false, {}, 0}, Case{"unknown with a time-out", false, {}, 30},
                          Case{"no actions, time-out", true, {}, 0.2},
                          Case{"never tapped, time-out", true, {"One"}, 0.2}}) {
        SCOPED_TRACE(c.name);
        std::string identifier = std::string("untapped ") + c.name;
        GNTRemoteUIAlertControllerContextPtr context;
        if (c.create) {
            ASSERT_TRUE(show(alertWithActions(identifier, c.actions)));
            context = manager->contextForIdentifier(identifier);
        }
        auto started = std::chrono::steady_clock::now();
        Wait wait(*manager, server, identifier, c.timeout);
        ASSERT_TRUE(runMainUntil([&] { return wait.returned(); }));
        auto took = std::chrono::steady_clock::now() - started;
        EXPECT_TRUE(wait.done()) << "every wait is answered";
        EXPECT_EQ(wait.response(), kGNTSNoAlertResponse);
        if (!c.create) EXPECT_LT(took, std::chrono::seconds(5)) << "not held until the time-out";
        if (c.create) {
            EXPECT_GE(took, std::chrono::milliseconds(150)) << "held for the time-out";
            // The alert is withdrawn with the wait.
            EXPECT_TRUE(windowGone(context));
            EXPECT_FALSE(manager->contextForIdentifier(identifier));
        }
    }
}

TEST_F(RemoteAlerts, ANewAlertReplacesThePendingOneOfItsIdentifier) {
    auto first = alertWithActions("same", {"A"});
    auto second = alertWithActions("same", {"B", "C"});
    ASSERT_TRUE(show(first));
    auto firstContext = manager->contextForIdentifier("same");
    ASSERT_TRUE(show(second));
    EXPECT_NE(manager->contextForIdentifier("same"), firstContext);
    EXPECT_EQ(manager->contextCount(), 1u);
    // A tap on the old alert answers nobody.
    first->alertController()->pressActionWithTitle("A");
    Wait wait(*manager, server, "same", 0);
    runMainUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_FALSE(wait.done());
    ASSERT_TRUE(second->alertController()->pressActionWithTitle("C"));
    ASSERT_TRUE(runMainUntil([&] { return wait.returned(); }));
    EXPECT_EQ(wait.response(), 1u);
}

TEST(RemoteAlertContext, TheTimeOutBoundsOnlyAnUnansweredWait) {
    struct Case {
        double timeout;
        bool answered;
        uint64_t expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const Case& c : {Case{0.05, false, kGNTSNoAlertResponse}, Case{1e-9, false, kGNTSNoAlertResponse},
                          Case{0, true, 4}, Case{-1, true, 4}, Case{nan, true, 4}, Case{inf, true, 4},
                          Case{1e300, true, 4}, Case{0.05, true, 4}}) {
        SCOPED_TRACE(c.timeout);
        GNTRemoteUIAlertControllerContext context("c");
        if (c.answered) context.setResponse(4);
        EXPECT_EQ(context.waitForResponseWithTimeout(c.timeout), c.expected);
    }
    // A wait without a bound ends with the tap from another thread.
    GNTRemoteUIAlertControllerContext context("d");
    std::thread tapper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        context.setResponse(0);
    });
    EXPECT_EQ(context.waitForResponse(), 0u);
    tapper.join();
}

TEST_F(RemoteAlerts, TheSharedManagerIsTheServersDelegate) {
    auto shared = GNTRemoteAlertsManager::sharedInstance();
    EXPECT_EQ(GNTServer::sharedInstance()->remoteAlertsDelegate().get(),
              static_cast<GNTRemoteAlertServerDelegate*>(shared.get()));
    EXPECT_EQ(shared, GNTRemoteAlertsManager::sharedInstance());
}

} // namespace
} // namespace gantry
