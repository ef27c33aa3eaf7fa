// The host's stop: SIGTERM reaches the application it runs, and one that
// comes while the plug-ins still load starts no application at all (the
// host had no child to pass it to, and then waited for ever for the one it
// started).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tessel::testing::HelperProcess;
using tessel::testing::readFile;
using tessel::testing::testRoot;
using tessel::testing::waitFor;

class ReardeckHostStopTest : public ::testing::Test {
protected:
    void SetUp() override {
        plugins = testRoot() / "plugins";
        fs::create_directories(plugins);
        fs::remove(testRoot() / "release-plugin");
        fs::remove(appPid());
        fs::create_symlink(TESSEL_HELD_PLUGIN, plugins / "held.so");
        // The application: names itself and runs until it is stopped.
        app = testRoot() / "heldapp";
        std::ofstream(app) << "#!/bin/sh\necho $$ > \"" << appPid().string() << ".new\"\nmv \""
                           << appPid().string() << ".new\" \"" << appPid().string() << "\"\nexec sleep 600\n";
        fs::permissions(app, fs::perms::owner_all);
    }
    void TearDown() override {
        // An application the host left running.
        if (pid_t pid = runningApp(); pid > 0) ::kill(pid, SIGKILL);
        fs::remove_all(plugins);
    }
    fs::path appPid() const { return testRoot() / "heldapp.pid"; }
    pid_t runningApp() const {
        const std::string text = readFile(appPid());
        const pid_t pid = text.empty() ? 0 : pid_t(std::stol(text));
        return pid > 0 && ::kill(pid, 0) == 0 ? pid : 0;
    }
    void release() { std::ofstream(testRoot() / "release-plugin") << "go\n"; }

    fs::path plugins, app;
};

TEST_F(ReardeckHostStopTest, SIGTERMStopsTheApplicationOrKeepsItFromStarting) {
    struct Case {
        const char* name;
        bool beforeTheApplication;
    };
    for (const Case& c : {Case{"while the plug-ins load", true}, Case{"while the application runs", false}}) {
        SCOPED_TRACE(c.name);
        fs::remove(testRoot() / "release-plugin");
        fs::remove(appPid());
        HelperProcess host("reardeckhost", {"--plugins", plugins.string(), "--application", "com.tessel.heldapp=" + app.string()},
                           std::nullopt, HelperProcess::Output::WithErrors);
        ASSERT_TRUE(host.waitForLine("plug-in holding the boot"));
        if (c.beforeTheApplication) {
            ASSERT_EQ(::kill(host.pid(), SIGTERM), 0);
            release();
        } else {
            release();
            ASSERT_TRUE(waitFor([&] { return fs::exists(appPid()); }, 30s));
            ASSERT_EQ(::kill(host.pid(), SIGTERM), 0);
        }
        EXPECT_EQ(host.wait(30s), 128 + SIGTERM);
        if (c.beforeTheApplication) EXPECT_FALSE(fs::exists(appPid())) << "the application started after the stop";
        EXPECT_EQ(runningApp(), 0);
        if (pid_t pid = runningApp(); pid > 0) ::kill(pid, SIGKILL);
    }
}

} // namespace
