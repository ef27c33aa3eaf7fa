// The shell's service against the diagnostics application as separate
// processes: four copies of one program, each granted one level in the
// policy file (or none), ask this process's service for an alert, wait for
// the tapped button and ask to leave the diagnostics mode. The alerts are
// tapped here, on the main run loop that presents them.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "diagmode/shell/gnt_remote_alerts_manager.h"
#include "diagmode/shell/gnt_server.h"
#include "diagmode/shell/gnt_window_manager.h"
#include "diagmode/shell/tests/gnt_service_test_support.h"
#include "platform/base/paths.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/helper_process.h"
#include "platform/touchviews/tv_alert_controller.h"

namespace gantry {
namespace {

namespace ts = tessel;
namespace gs = tessel::gantryservices;

struct ExitRecorder : GNTSystemServicesServerDelegate {
    std::atomic<int> exits{0};
    void exitRequestedWithServer(GNTServer&) override { ++exits; }
};

// The application's output lines, read on a thread of their own while the
// main run loop presents its alerts.
class App {
public:
    App(const std::string& program, std::vector<std::string> args)
        : process_(program, std::move(args), std::nullopt, ts::testing::HelperProcess::Output::Standard) {
        reader_ = std::thread([this] {
            for (;;) {
                std::string line = process_.readLine();
                std::lock_guard lock(mu_);
                if (line.empty()) {
                    ended_ = true;
                    return;
                }
                lines_.push_back(line);
            }
        });
    }
    ~App() {
        process_.kill();
        if (reader_.joinable()) reader_.join();
    }
    bool has(const std::string& line) {
        std::lock_guard lock(mu_);
        return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
    }
    bool ended() {
        std::lock_guard lock(mu_);
        return ended_;
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mu_);
        return lines_;
    }
    // The exit status, once the output has ended.
    int status() {
        if (reader_.joinable()) reader_.join();
        return process_.wait(std::chrono::seconds(20));
    }

private:
    ts::testing::HelperProcess process_;
    std::thread reader_;
    std::mutex mu_;
    std::vector<std::string> lines_;
    bool ended_ = false;
};

// The case's root is emptied and its launcher ended once the case is over,
// so each case writes the policy again and checks the service in with the
// launcher it starts: a server and an alerts manager of its own, wired as
// the shell wires the shared ones, so that no check-in outlives its launcher.
class ServiceClients : public ::testing::Test {
protected:
    void SetUp() override {
        recorder()->exits = 0;
        auto yes = ts::prim::boolean(true);
        auto granted = [&](const char* e) { return ts::prim::dict({{e, yes}}); };
        ASSERT_TRUE(test::writeEntitlementPolicy({
            {ts::paths::program("gantry_diagnostics_app"), granted(gs::kGantryServicesEntitlement)},
            {ts::paths::program("gantry_diagnostics_app_alerts"), granted(gs::kGantryRemoteAlertsEntitlement)},
            {ts::paths::program("gantry_diagnostics_app_system"), granted(gs::kGantrySystemServicesEntitlement)},
            {ts::paths::program("gantry_diagnostics_app_plain"), nullptr},
        }));
        (void)GNTWindowManager::sharedInstance();
        manager() = std::make_shared<GNTRemoteAlertsManager>();
        server() = std::make_shared<GNTServer>();
        ASSERT_TRUE(server()->listener()) << "the service did not check in";
        server()->setRemoteAlertsDelegate(manager());
        server()->setSystemServicesDelegate(recorder());
        server()->start();
    }
    void TearDown() override {
        server().reset();
        manager().reset();
    }
    static std::shared_ptr<GNTServer>& server() {
        static std::shared_ptr<GNTServer> s;
        return s;
    }
    static std::shared_ptr<GNTRemoteAlertsManager>& manager() {
        static std::shared_ptr<GNTRemoteAlertsManager> m;
        return m;
    }
    static std::shared_ptr<ExitRecorder>& recorder() {
        static auto r = std::make_shared<ExitRecorder>();
        return r;
    }

    static bool runMainUntil(const std::function<bool()>& condition,
                             std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        return ts::runloop::RunLoop::main().runUntil(condition, timeout);
    }
    // Taps `title` on the alert of `identifier` once it is on screen.
    static bool tap(const std::string& identifier, const std::string& title) {
        std::shared_ptr<ts::tv::TVAlertController> alert;
        bool shown = runMainUntil([&] {
            auto c = manager()->contextForIdentifier(identifier);
            if (!c || !c->presented()) return false;
            alert = std::dynamic_pointer_cast<ts::tv::TVAlertController>(c->alertController());
            return alert != nullptr;
        });
        return shown && alert->pressActionWithTitle(title);
    }
};

TEST_F(ServiceClients, TheFullLevelShowsAnAlertHearsTheTapAndExits) {
    App app("gantry_diagnostics_app", {});
    ASSERT_TRUE(tap("com.corvex.Diagnostics.done", "Done"));
    ASSERT_TRUE(runMainUntil([&] { return app.ended(); })) << ::testing::PrintToString(app.lines());
    EXPECT_EQ(app.lines(), (std::vector<std::string>{"presented YES", "response 0", "exit sent"}));
    EXPECT_TRUE(runMainUntil([&] { return recorder()->exits.load() == 1; }));
    EXPECT_EQ(app.status(), 0);
}

TEST_F(ServiceClients, EachLevelReachesOnlyItsProtocol) {
    struct Case {
        const char* program;
        const char* tapTitle; // null: nothing is shown to tap
        std::vector<std::string> lines;
        int exits;
    };
    const Case cases[] = {
        {"gantry_diagnostics_app_alerts", "Two", {"presented YES", "response 1", "exit sent"}, 0},
        {"gantry_diagnostics_app_system", nullptr,
         {"create failed " + std::to_string(ts::hopwire::kInterfaceCallRefused), "exit sent"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        recorder()->exits = 0;
        App app(c.program, {"--identifier", std::string("levels ") + c.program, "--action", "One", "--action", "Two",
                            "--action", "Three"});
        if (c.tapTitle) ASSERT_TRUE(tap(std::string("levels ") + c.program, c.tapTitle));
        ASSERT_TRUE(runMainUntil([&] { return app.ended(); }));
        EXPECT_EQ(app.lines(), c.lines);
        if (c.exits) {
            EXPECT_TRUE(runMainUntil([&] { return recorder()->exits.load() == c.exits; }));
        } else {
            // The program has ended, so its exit request has arrived or never
            // will; let the main queue run what it might have posted.
            runMainUntil([] { return false; }, std::chrono::milliseconds(200));
            EXPECT_EQ(recorder()->exits.load(), 0);
        }
    }
}

TEST_F(ServiceClients, AClientWithoutEntitlementIsRefused) {
    size_t before = server()->connectionCount();
    App app("gantry_diagnostics_app_plain", {"--identifier", "plain"});
    ASSERT_TRUE(runMainUntil([&] { return app.ended(); }));
    auto lines = app.lines();
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0].rfind("create failed ", 0), 0u);
    EXPECT_NE(lines[0], "create failed " + std::to_string(ts::hopwire::kInterfaceCallRefused))
        << "the connection, not the call, is refused";
    EXPECT_FALSE(manager()->contextForIdentifier("plain"));
    runMainUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(recorder()->exits.load(), 0);
    EXPECT_EQ(app.status(), 1);
    EXPECT_LE(server()->connectionCount(), before);
}

TEST_F(ServiceClients, TheClientsTimeOutEndsAWaitNobodyAnswers) {
    App app("gantry_diagnostics_app_alerts", {"--identifier", "unanswered", "--wait-timeout", "0.5", "--no-exit"});
    ASSERT_TRUE(runMainUntil([&] { return app.ended(); }));
    EXPECT_EQ(app.lines(), (std::vector<std::string>{"presented YES", "response none"}));
    EXPECT_TRUE(runMainUntil([&] { return !manager()->contextForIdentifier("unanswered"); }));

    // A wait for an identifier nobody created is answered at once.
    App unknown("gantry_diagnostics_app_alerts", {"--wait", "never created", "--no-exit"});
    ASSERT_TRUE(runMainUntil([&] { return unknown.ended(); }, std::chrono::seconds(10)));
    EXPECT_EQ(unknown.lines(), (std::vector<std::string>{"response none"}));
}

} // namespace
} // namespace gantry
