#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/paths.h"
#include "platform/base/process.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"

namespace fs = std::filesystem;
using namespace tessel;

namespace {

// Unregisters what a case registered, so cases run in one process do not
// see each other's sections.
class StateDump : public ::testing::Test {
protected:
    log::StateHandlerToken add(std::string title, log::StateHandler fn) {
        auto token = log::registerStateHandler(std::move(title), std::move(fn));
        tokens_.push_back(token);
        return token;
    }
    void TearDown() override {
        for (auto t : tokens_) log::unregisterStateHandler(t);
    }
    std::vector<log::StateHandlerToken> tokens_;
};

std::size_t position(const std::string& text, const std::string& what) {
    auto at = text.find(what);
    EXPECT_NE(at, std::string::npos) << "missing: " << what << "\nin:\n" << text;
    return at;
}

fs::path dumpFile() {
    return paths::root() / "var/log/statedump" / (process::name() + "-" + std::to_string(::getpid()) + ".txt");
}

} // namespace

TEST_F(StateDump, SectionsInRegistrationOrderAndAFailureStaysASection) {
    add("Controller", [] { return std::string("state: on\nlinks: 2"); });
    auto gone = add("Gone", [] { return std::string("never"); });
    add("Broken", []() -> std::string { throw std::runtime_error("table corrupt"); });
    add("Thrower of nothing", []() -> std::string { throw 42; });
    add("Pairing", [] { return std::string("idle\n"); });
    EXPECT_EQ(log::registerStateHandler("null", nullptr), 0u);
    log::unregisterStateHandler(gone);

    const std::string text = log::collectStateDump();
    auto controller = position(text, "=== Controller ===\nstate: on\nlinks: 2\n");
    auto broken = position(text, "=== Broken === FAILED\nsection failed: table corrupt\n");
    auto nothing = position(text, "=== Thrower of nothing === FAILED\n");
    auto pairing = position(text, "=== Pairing ===\nidle\n");
    EXPECT_LT(controller, broken);
    EXPECT_LT(broken, nothing);
    EXPECT_LT(nothing, pairing);
    EXPECT_EQ(text.find("Gone"), std::string::npos);
}

// Handlers may change the registry mid-dump: what they add joins the next
// dump, what they remove before it ran is skipped; a dump from inside a dump
// returns instead of waiting on itself.
TEST_F(StateDump, HandlersMayRegisterAndUnregisterDuringADump) {
    log::StateHandlerToken self = 0, later = 0;
    std::string nested;
    self = add("First", [&] {
        log::unregisterStateHandler(self);
        log::unregisterStateHandler(later);
        add("Added", [] { return std::string("added body"); });
        nested = log::collectStateDump();
        return std::string("first body");
    });
    later = add("Later", [] { return std::string("later body"); });

    const std::string first = log::collectStateDump();
    EXPECT_NE(first.find("first body"), std::string::npos);
    EXPECT_EQ(first.find("Later"), std::string::npos);
    EXPECT_EQ(first.find("Added"), std::string::npos);
    EXPECT_NE(nested.find("already in progress"), std::string::npos);

    const std::string second = log::collectStateDump();
    EXPECT_EQ(second.find("First"), std::string::npos);
    EXPECT_NE(second.find("=== Added ===\nadded body\n"), std::string::npos);
}

// After unregister returns, the handler is not running, so its owner may go.
TEST_F(StateDump, UnregisterWaitsForARunningHandler) {
    std::promise<void> entered, release;
    auto released = release.get_future().share();
    std::atomic<bool> finished{false};
    auto token = add("Slow", [&] {
        entered.set_value();
        released.wait();
        finished = true;
        return std::string("slow");
    });
    auto dump = std::async(std::launch::async, [] { return log::collectStateDump(); });
    entered.get_future().wait();

    std::atomic<bool> unregistered{false};
    std::thread remover([&] {
        log::unregisterStateHandler(token);
        EXPECT_TRUE(finished.load()) << "unregister returned while the handler ran";
        unregistered = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(unregistered.load());
    release.set_value();
    remover.join();
    EXPECT_NE(dump.get().find("=== Slow ===\nslow\n"), std::string::npos);
    EXPECT_EQ(log::collectStateDump().find("Slow"), std::string::npos);
}

TEST_F(StateDump, WriteGoesToTheLogAndToAFile) {
    // The rotation cases leave the file near its bound, and a rotation in
    // the middle would move this case's first lines to the kept file: the
    // case reads what it writes from a file of its own.
    std::error_code ec;
    fs::remove(log::logFilePath(), ec);
    log::reloadSettings();
    add("Radio", [] { return std::string("channel 11\n\npower 20"); });
    const fs::path path = log::writeStateDump();
    EXPECT_EQ(path, dumpFile());
    const std::string file = tessel::testing::readFile(path);
    EXPECT_EQ(file, log::collectStateDump());
    EXPECT_NE(file.find("=== Radio ===\nchannel 11\n\npower 20\n"), std::string::npos);

    // Written at the default level even when the minimum is above it.
    log::setMinimumLevel(log::Level::Fault);
    log::writeStateDump();
    log::reloadSettings();
    const std::string logText = tessel::testing::readFile(log::logFilePath());
    std::size_t count = 0;
    for (std::size_t at = 0; (at = logText.find("Default [com.tessel.log:StateDump] StateDump channel 11\n", at)) !=
                             std::string::npos;
         ++at)
        ++count;
    EXPECT_EQ(count, 2u);
    EXPECT_NE(logText.find("[com.tessel.log:StateDump] StateDump === Radio ===\n"), std::string::npos);
    EXPECT_NE(logText.find("[com.tessel.log:StateDump] StateDump\n"), std::string::npos) << "the empty line";
}

TEST_F(StateDump, SignalRequestsADump) {
    std::atomic<int> calls{0};
    add("Signalled", [&] {
        ++calls;
        return std::string("from the signal");
    });
    std::error_code ec;
    fs::remove(dumpFile(), ec); // an earlier case in this process may have written one
    ASSERT_FALSE(log::installStateDumpSignal(SIGKILL));
    ASSERT_TRUE(log::installStateDumpSignal(SIGUSR1));
    ASSERT_EQ(::raise(SIGUSR1), 0);
    ASSERT_TRUE(tessel::testing::waitFor([] { return fs::exists(dumpFile()); }, std::chrono::seconds(30)));
    EXPECT_NE(tessel::testing::readFile(dumpFile()).find("=== Signalled ===\nfrom the signal\n"), std::string::npos);
    EXPECT_TRUE(tessel::testing::waitFor(
        [] {
            return tessel::testing::readFile(log::logFilePath()).find("StateDump from the signal\n") !=
                   std::string::npos;
        },
        std::chrono::seconds(30)));

    // And the API asks the same thread. The dump is whole once its file is
    // back in place: the case ends only then, or that thread would write
    // this case's dump over the next case's file.
    const int before = calls.load();
    fs::remove(dumpFile(), ec);
    log::requestStateDump();
    EXPECT_TRUE(tessel::testing::waitFor([&] { return calls.load() > before; }, std::chrono::seconds(30)));
    EXPECT_TRUE(tessel::testing::waitFor([] { return fs::exists(dumpFile()); }, std::chrono::seconds(30)));
}
