// The example client kelptool against kelpd (under its own wardend, on a
// simulated controller on the shared air) with the simulated remote device
// (a headset that compares numbers) in range: power, a scan that finds the
// headset by name, pairing with the number confirmed, the paired list,
// connecting and disconnecting, unpairing; and the tool's answer to each
// kind of failure (a question left unanswered on a terminal among them).
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bluetooth/server/services/tests/system/remote_system_support.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"

namespace kelp {
namespace {

namespace fs = std::filesystem;
namespace prim = tessel::prim;
using namespace std::chrono_literals;
using testing::kelpdLogTail;
using tessel::testing::HelperProcess;
using tessel::testing::waitFor;

constexpr const char* kRemoteAddress = "00:1B:DC:0F:00:71";
constexpr const char* kRemoteName = "TesselToolHeadset";
// Nobody on the air has this address.
constexpr const char* kAbsentAddress = "00:1B:DC:0F:00:7F";

struct ToolRun {
    int status;
    std::string output; // standard output and standard error
};

class KelptoolSystemTest : public testing::RemoteSystemTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(testing::RemoteSystemTest::SetUp());
        // The tool reads the addresses of the devices it lists, which needs
        // the system entitlement for its path, as ./run.sh gives it.
        const fs::path policy = tessel::testing::testRoot() / "System/Library/Security/entitlements.plist";
        auto entries = prim::Dictionary::make();
        entries->set(fs::canonical("/proc/self/exe").string(),
                     prim::dict({{"SigningIdentifier", "com.corvex.kelpd.system.tests"},
                                 {"Entitlements", prim::Dictionary::make()}}));
        entries->set(tool().string(),
                     prim::dict({{"Entitlements", prim::dict({{"com.corvex.bluetooth.system", true}})}}));
        ASSERT_TRUE(prim::writePlistFile(policy, *entries, prim::PlistFormat::XML).ok());
    }

    static fs::path tool() { return fs::canonical("/proc/self/exe").parent_path() / "kelptool"; }

    // The headset on its own controller: numeric comparison (display
    // yes/no), accepting when `accept`, connectable and discoverable.
    void startHeadset(bool accept = true) {
        ASSERT_NO_FATAL_FAILURE(startRemoteDevice(kRemoteAddress, kRemoteName, "3"));
        ASSERT_EQ(l2cap_test::replyStatus(remote_->command(std::string("sec-entity 1 ") + (accept ? "yes" : "no"))),
                  ZB_OK);
        ASSERT_EQ(l2cap_test::replyStatus(remote_->command("connectable")), ZB_OK);
        ASSERT_FALSE(remote_->events().take("connectable-done ").empty());
        ASSERT_EQ(l2cap_test::replyStatus(remote_->command("discoverable 2")), ZB_OK);
        ASSERT_EQ(remote_->events().take("discoverable-done "), "discoverable-done 0");
    }
    // kelpd up, its power on as the tool reads it.
    void startKelpd() {
        client_ = startUntilStackReady();
        ASSERT_TRUE(client_);
        ASSERT_TRUE(waitFor([&] { return kelptool({"power"}).output == "power on\n"; }, 20s)) << kelpdLogTail();
    }

    // Runs the tool to its end with an empty standard input (no terminal).
    static ToolRun kelptool(std::vector<std::string> args, std::chrono::seconds limit = 120s) {
        HelperProcess p(tool().string(), std::move(args), std::nullopt, HelperProcess::Output::WithErrors, "");
        std::string output = p.readRest();
        const int status = p.wait(std::chrono::duration_cast<std::chrono::milliseconds>(limit));
        return {status, output};
    }
    // Runs the tool on a terminal nobody types on.
    static ToolRun kelptoolOnSilentTerminal(std::vector<std::string> args) {
        std::string path = tool().string();
        std::vector<char*> argv{path.data()};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int terminal = -1;
        const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::execv(path.c_str(), argv.data());
            ::_exit(127);
        }
        if (pid < 0) return {-1, "forkpty failed"};
        std::string output;
        char buffer[512];
        // The read fails (EIO) once the tool has ended and closed its side.
        for (ssize_t n; (n = ::read(terminal, buffer, sizeof buffer)) > 0;) output.append(buffer, size_t(n));
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(terminal);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
    }
    static bool has(const ToolRun& run, const std::string& text) { return run.output.find(text) != std::string::npos; }
};

// The main road, each step as a person types it.
TEST_F(KelptoolSystemTest, PowersScansPairsListsConnectsDisconnectsAndUnpairs) {
    ASSERT_NO_FATAL_FAILURE(startHeadset());
    ASSERT_NO_FATAL_FAILURE(startKelpd());

    ToolRun run = kelptool({"power", "off"});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "power off\n");
    EXPECT_EQ(kelptool({"power"}).output, "power off\n");
    run = kelptool({"power", "on"});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "power on\n");

    run = kelptool({"scan", "10"});
    EXPECT_EQ(run.status, 0) << run.output << kelpdLogTail();
    EXPECT_TRUE(has(run, std::string(kRemoteAddress) + " " + kRemoteName)) << run.output;

    run = kelptool({"paired"});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(has(run, kRemoteAddress)) << run.output;

    // The headset shows a number; --passkey confirms it when it is the same.
    run = kelptool({"pair", kRemoteAddress, "--yes"});
    EXPECT_EQ(run.status, 0) << run.output << kelpdLogTail();
    EXPECT_TRUE(has(run, std::string("pair ") + kRemoteAddress + ": the device shows ")) << run.output;
    EXPECT_TRUE(has(run, std::string("pair ") + kRemoteAddress + ": paired\n")) << run.output;
    const std::string shown = remote_->events().take("confirm ", 10s);
    ASSERT_FALSE(shown.empty());
    char number[16];
    std::snprintf(number, sizeof number, "%06lu", std::stoul(l2cap_test::splitWords(shown).at(2)));
    EXPECT_TRUE(has(run, std::string("shows ") + number)) << run.output << shown;

    run = kelptool({"paired"});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(has(run, std::string(kRemoteAddress) + " " + kRemoteName)) << run.output;

    run = kelptool({"connect", kRemoteAddress, "handsfree"});
    EXPECT_EQ(run.status, 0) << run.output << kelpdLogTail();
    EXPECT_EQ(run.output, std::string("connect ") + kRemoteAddress + ": connected (handsfree)\n");
    run = kelptool({"disconnect", kRemoteAddress});
    EXPECT_EQ(run.status, 0) << run.output << kelpdLogTail();
    EXPECT_EQ(run.output, std::string("disconnect ") + kRemoteAddress + ": disconnected\n");
    run = kelptool({"disconnect", kRemoteAddress});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(has(run, "not connected")) << run.output;

    run = kelptool({"unpair", kRemoteAddress});
    EXPECT_EQ(run.status, 0) << run.output << kelpdLogTail();
    EXPECT_EQ(run.output, std::string("unpair ") + kRemoteAddress + ": unpaired\n");
    EXPECT_FALSE(has(kelptool({"paired"}), kRemoteAddress));
    run = kelptool({"unpair", kRemoteAddress});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(has(run, "not paired")) << run.output;
}

// Asked on the terminal, nobody answers: the question times out (kelpd's
// 30 s), said as such, and nothing is paired.
TEST_F(KelptoolSystemTest, AQuestionLeftUnansweredOnATerminalTimesOut) {
    ASSERT_NO_FATAL_FAILURE(startHeadset());
    ASSERT_NO_FATAL_FAILURE(startKelpd());
    const ToolRun silent = kelptoolOnSilentTerminal({"pair", kRemoteAddress});
    EXPECT_EQ(silent.status, 1) << silent.output;
    EXPECT_TRUE(has(silent, "[y/N]")) << silent.output;
    EXPECT_TRUE(has(silent, "the pairing timed out")) << silent.output << kelpdLogTail();
    EXPECT_FALSE(has(kelptool({"paired"}), kRemoteAddress));
}

// One failure of each kind, each said as such with a non-zero status (a
// pairing that timed out: the case above).
TEST_F(KelptoolSystemTest, EachKindOfFailureIsSaidAndFails) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    // Before any system: a root that is not there, and one no system was set up in.
    const fs::path empty = tessel::testing::testRoot() / "no-system";
    fs::create_directories(empty);
    const std::string root = tessel::testing::testRoot().string();
    for (const auto& [dir, says] : {std::pair<std::string, const char*>{root + "/not-there", "there is no root at"},
                                    {empty.string(), "no system runs in"}}) {
        ::setenv("TESSEL_ROOT", dir.c_str(), 1);
        const ToolRun run = kelptool({"power"});
        ::setenv("TESSEL_ROOT", root.c_str(), 1);
        EXPECT_EQ(run.status, 1) << dir;
        EXPECT_TRUE(has(run, says)) << run.output;
    }

    ASSERT_NO_FATAL_FAILURE(startHeadset());
    ASSERT_NO_FATAL_FAILURE(startKelpd());
    const Case cases[] = {
        {"not an address", {"pair", "00:1B:DC:0F:00"}, 2, "is not a Bluetooth address"},
        {"not an address either", {"connect", "00:1B:DC:0F:00:7G"}, 2, "is not a Bluetooth address"},
        {"nobody there", {"connect", kAbsentAddress, "handsfree"}, 1, "no answer from the device"},
        {"no answer without a terminal", {"pair", kRemoteAddress}, 1, "asks to confirm a number"},
        {"the person says no", {"pair", kRemoteAddress, "--no"}, 1, "the pairing was refused"},
        {"another number", {"pair", kRemoteAddress, "--passkey", "1000000"}, 2, "usage"},
    };
    for (const Case& c : cases) {
        const ToolRun run = kelptool(c.args);
        EXPECT_EQ(run.status, c.status) << c.what << ": " << run.output;
        EXPECT_TRUE(has(run, c.says)) << c.what << ": " << run.output << kelpdLogTail();
    }
    // The headset refuses whatever the person says.
    ASSERT_EQ(l2cap_test::replyStatus(remote_->command("sec-entity 1 no")), ZB_OK);
    const ToolRun refused = kelptool({"pair", kRemoteAddress, "--yes"});
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_TRUE(has(refused, "the pairing was refused")) << refused.output << kelpdLogTail();
    EXPECT_FALSE(has(kelptool({"paired"}), kRemoteAddress)) << "no pairing came of them";

    // Bluetooth off.
    ASSERT_EQ(kelptool({"power", "off"}).status, 0);
    for (const char* command : {"scan", "connect"}) {
        std::vector<std::string> args{command};
        if (std::string(command) == "connect") args.push_back(kRemoteAddress);
        const ToolRun run = kelptool(args);
        EXPECT_EQ(run.status, 1) << command;
        EXPECT_TRUE(has(run, "Bluetooth is off")) << command << ": " << run.output;
    }
    // kelpd keeps the power as the user left it, for the root's later cases too.
    ASSERT_EQ(kelptool({"power", "on"}).status, 0);

    // kelpd stopped in its tracks: the tool says it does not answer.
    const std::vector<pid_t> starts = testing::kelpdStarts();
    ASSERT_FALSE(starts.empty());
    ASSERT_EQ(::kill(starts.back(), SIGSTOP), 0);
    const ToolRun run = kelptool({"power"});
    ::kill(starts.back(), SIGCONT);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(has(run, "kelpd did not answer")) << run.output;
}

} // namespace
} // namespace kelp
