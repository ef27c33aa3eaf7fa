// kelpd under its own wardend, from its shipped launch description: client
// sessions and their result codes, a client that dies, the state dump on
// signal 31, the debug settings re-read on signal 30, the clean exit on
// signal 15 and the no-Bluetooth exit.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/core/session_client.h"
#include "platform/base/paths.h"
#include "platform/deviceports/deviceports.h"
#include "platform/mach/message.h"
#include "platform/prefs/prefs.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"
#include "platform/warden/warden.h"

namespace kelp {
namespace {

namespace fs = std::filesystem;
namespace prim = tessel::prim;
using namespace std::chrono_literals;
using tessel::testing::readFile;
using tessel::testing::testRoot;
using tessel::testing::waitFor;

constexpr const char* kLabel = "com.corvex.server.bluetooth";
constexpr auto kLong = 20s;

void writeDescription(std::initializer_list<uint8_t> mac, bool internalBuild) {
    std::vector<uint8_t> bytes(mac);
    auto bluetooth = prim::dict({{"name", "bluetooth"},
                                 {"properties", prim::dict({{"local-mac-address", prim::bytes(bytes)}})}});
    auto root = prim::dict({{"name", "device-tree"}, {"children", prim::array({bluetooth})}});
    auto description = prim::dict({{"DeviceTree", root},
                                   {"Traits", prim::dict({{"InternalBuild", internalBuild},
                                                          {"ProductVersion", "12.4"}})}});
    ASSERT_TRUE(tessel::deviceports::writeDescription(*description).ok());
}

std::string wardenLog() { return readFile(tessel::paths::logDir() / "wardend.log"); }
std::string kelpdOutput() { return readFile(tessel::paths::logDir() / (std::string(kLabel) + ".out")); }
std::string kelpdLog() { return readFile(tessel::paths::logDir() / "kelpd.log"); }

// The pid of the most recent start of kelpd that wardend logged; 0 if none.
pid_t kelpdPid() {
    static const std::regex started(std::string("started ") + kLabel + " \\(pid ([0-9]+)\\)");
    std::string log = wardenLog();
    pid_t pid = 0;
    for (std::sregex_iterator it(log.begin(), log.end(), started), end; it != end; ++it)
        pid = pid_t(std::stol((*it)[1]));
    return pid;
}

bool wardenSaysExited(pid_t pid, int status) {
    std::string line = std::string(kLabel) + " (pid " + std::to_string(pid) + ") exited with status " +
                       std::to_string(status);
    return wardenLog().find(line) != std::string::npos;
}

class KelpdTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("BT_DEVICE_ADDRESS");
        // The test binary has a policy entry without entitlements.
        fs::path security = testRoot() / "System/Library/Security";
        fs::create_directories(security);
        auto policy = prim::Dictionary::make();
        policy->set(fs::canonical("/proc/self/exe").string(),
                    prim::dict({{"SigningIdentifier", "com.corvex.kelpd.tests"},
                                {"Entitlements", prim::Dictionary::make()}}));
        ASSERT_TRUE(prim::writePlistFile(security / "entitlements.plist", *policy, prim::PlistFormat::XML).ok());
    }
    void TearDown() override {
        tessel::testing::stopLauncher();
    }
    // Connects (which starts wardend, and wardend kelpd) and waits for the
    // daemon to reach its run loop.
    std::unique_ptr<SessionClient> connect() {
        auto client = SessionClient::connect();
        EXPECT_TRUE(client);
        EXPECT_TRUE(waitFor([] { return kelpdOutput().find("Server attached, going into msg loop.") !=
                                        std::string::npos; },
                            kLong))
            << kelpdOutput();
        return client;
    }
};

// A request for the one device handle argument routines (u64 at 32) and a
// 32-bit second argument.
SessionRequest deviceRequest(tessel::mach::MsgId id, uint64_t device, uint32_t value) {
    SessionRequest r(id);
    r.u64(device).u32(value);
    return r;
}

TEST_F(KelpdTest, SessionsResultCodesAndClientDeath) {
    writeDescription({0x02, 0x11, 0x22, 0x33, 0x44, 0x55}, true);
    auto a = connect();
    ASSERT_TRUE(a);
    ASSERT_EQ(a->attach("kelpd.tests.a"), 0);
    EXPECT_NE(a->session(), 0u);

    tessel::testing::HelperProcess victim("kelpd_test_client", {"kelpd.tests.victim"});
    std::string line = victim.readLine();
    ASSERT_EQ(line.rfind("attached 0x", 0), 0u) << line;

    SessionRequest getDefault(0xfa302);
    getDefault.u64(a->session());
    SessionReply reply;
    ASSERT_EQ(a->call(getDefault, reply), tessel::mach::kSuccess);
    ASSERT_EQ(reply.returnCode(), 0);
    uint64_t device = reply.u64(36);
    ASSERT_NE(device, 0u);

    struct Case {
        const char* what;
        SessionRequest request;
        int32_t expected;
    };
    Case cases[] = {
        {"handle list over 256 entries", deviceRequest(0xfa311, device, 257), 1},
        {"module power of a handle that is no device", deviceRequest(0xfa307, device + 0x1000, 1), 7},
        {"address text without the system entitlement", deviceRequest(0xfa30a, device, 512), 13},
    };
    for (Case& c : cases) {
        SessionReply r;
        ASSERT_EQ(a->call(c.request, r), tessel::mach::kSuccess) << c.what;
        EXPECT_EQ(r.returnCode(), c.expected) << c.what;
    }

    // A malformed request (wrong size) gets the interface's code and the
    // daemon goes on serving.
    {
        SessionRequest shortRequest(0xfa307);
        shortRequest.u64(device);
        SessionReply r;
        ASSERT_EQ(a->call(shortRequest, r), tessel::mach::kSuccess);
        EXPECT_EQ(r.returnCode(), -304);
    }

    pid_t daemon = kelpdPid();
    ASSERT_GT(daemon, 0);
    fs::path dump = tessel::paths::logDir() / "statedump" / ("kelpd-" + std::to_string(daemon) + ".txt");
    auto dumpShows = [&](const std::string& text) {
        std::error_code ec;
        fs::remove(dump, ec);
        if (::kill(daemon, SIGUSR2) != 0)
            return false;
        if (!waitFor([&] { return fs::exists(dump); }, kLong))
            return false;
        return readFile(dump).find(text) != std::string::npos;
    };
    EXPECT_TRUE(dumpShows("kelpd.tests.victim"));

    victim.kill();
    // The dead client's session goes; the live one stays.
    EXPECT_TRUE(waitFor([&] { return !dumpShows("kelpd.tests.victim"); }, kLong)) << readFile(dump);
    EXPECT_NE(readFile(dump).find("kelpd.tests.a"), std::string::npos) << readFile(dump);

    SessionReply again;
    ASSERT_EQ(a->call(deviceRequest(0xfa307, device, 1), again), tessel::mach::kSuccess);
    EXPECT_EQ(again.returnCode(), 0);
    EXPECT_EQ(a->detach(), 0);
}

TEST_F(KelpdTest, SignalDumpsOnInternalBuildAndTerminateExitsCleanly) {
    writeDescription({0x02, 0x11, 0x22, 0x33, 0x44, 0x55}, true);
    auto a = connect();
    ASSERT_TRUE(a);
    pid_t daemon = kelpdPid();
    ASSERT_GT(daemon, 0);

    ASSERT_EQ(::kill(daemon, SIGUSR2), 0);
    fs::path dump = tessel::paths::logDir() / "statedump" / ("kelpd-" + std::to_string(daemon) + ".txt");
    ASSERT_TRUE(waitFor([&] { return fs::exists(dump); }, kLong));
    EXPECT_NE(readFile(dump).find("=== Sessions ==="), std::string::npos) << readFile(dump);
    EXPECT_NE(readFile(dump).find("com.corvex.kelpd"), std::string::npos) << readFile(dump);
    EXPECT_TRUE(waitFor([] { return kelpdLog().find("-SIGUSR2 received -- triggering our statedump.") !=
                                    std::string::npos; }));

    // The banner and the address as the daemon read them.
    std::string out = kelpdOutput();
    EXPECT_NE(out.find("kelpd 12.4 (127.1.1) Modified on"), std::string::npos);
    EXPECT_NE(out.find("com.corvex.server.bluetooth: Got local-mac-address: 02:11:22:33:44:55"), std::string::npos);

    ASSERT_EQ(::kill(daemon, SIGTERM), 0);
    EXPECT_TRUE(waitFor([&] { return wardenSaysExited(daemon, 0); }, kLong)) << wardenLog();
    // Its queues and stack thread stopped before its statics went.
    EXPECT_EQ(kelpdLog().find("Leaving without teardown"), std::string::npos) << kelpdLog();
}

TEST_F(KelpdTest, SignalThirtyReReadsTheDebugSettings) {
    writeDescription({0x02, 0x11, 0x22, 0x33, 0x44, 0x55}, true);
    auto a = connect();
    ASSERT_TRUE(a);
    pid_t daemon = kelpdPid();
    ASSERT_GT(daemon, 0);
    ASSERT_TRUE(waitFor([] { return kelpdLog().find("Audio Logging off") != std::string::npos; }, kLong)) << kelpdLog();

    auto domain = tessel::prefs::Domain::open(kDebugSettingsDomain).value();
    ASSERT_TRUE(domain->setValue("Audio", prim::dict({{"EnableAudioLogging", true}})));
    ASSERT_TRUE(domain->synchronize());
    ASSERT_EQ(::kill(daemon, SIGUSR1), 0);
    EXPECT_TRUE(waitFor([] { return kelpdLog().find("Audio Logging on") != std::string::npos; }, kLong)) << kelpdLog();
    EXPECT_EQ(::kill(daemon, 0), 0) << "kelpd died of SIGUSR1";
}

TEST_F(KelpdTest, HandlesFollowTheSessionLayoutAndTheServerDumpKeepsItsOrder) {
    writeDescription({0x02, 0x11, 0x22, 0x33, 0x44, 0x55}, true);
    auto a = connect();
    ASSERT_TRUE(a);
    ASSERT_EQ(a->attach("kelpd.tests.layout"), 0);
    const uint64_t session = a->session();
    EXPECT_EQ(session & 0xFFFF, 0u) << std::hex << session;
    EXPECT_LT(session, 0xFFFF0000u) << "the reserved upper half belongs to no session";
    SessionRequest getDefault(0xfa302);
    getDefault.u64(session);
    SessionReply reply;
    ASSERT_EQ(a->call(getDefault, reply), tessel::mach::kSuccess);
    ASSERT_EQ(reply.returnCode(), 0);
    const uint64_t device = reply.u64(36);
    EXPECT_EQ(device & ~uint64_t(0xFFFF), session) << "an object handle shares its session's upper half";
    EXPECT_GE(device & 0xFFFF, 1u);
    EXPECT_LE(device & 0xFFFF, 0xFFFEu);

    pid_t daemon = kelpdPid();
    ASSERT_GT(daemon, 0);
    ASSERT_EQ(::kill(daemon, SIGUSR2), 0);
    const std::vector<std::string> order = {
        "statedump: ------------------- Power Manager -------------------",
        "statedump: ------------------ Session Manager ------------------",
        "statedump: External handle map:",
        "statedump: Handle-Masked Local device events map:",
        "statedump: ----------------- GLVM  connections------------------",
        "statedump: ----------------- Weave Pairing Manager ------------------",
        "statedump: ------------------ LE Scalable Pipes -------------------",
        "statedump: ---------- Pipe Platform-specific ----------",
        "statedump: ------------------ LE L2CAP Channels -------------------",
        "statedump: ---------- Pipe Platform-specific ----------",
        "statedump: -------------------- GATT Server ---------------------",
        "statedump: Local database:",
        "statedump: Prepared writes:",
        "statedump: ---------------- LE Security Manager ----------------",
        "statedump: Out-of-band devices:",
        "statedump: In-progress keys:",
        "statedump: Security keys:",
        "statedump: ------------------ LE Device Manager -------------------",
        "statedump: Devices:",
        "statedump: ------------------ com.corvex.Kelpserv -------------------",
        "statedump: ------------------ com.corvex.KelpClient.debug -------------------",
    };
    auto inOrder = [&] {
        const std::string log = kelpdLog();
        size_t at = 0;
        for (const std::string& line : order) {
            at = log.find(line, at);
            if (at == std::string::npos) return false;
        }
        return true;
    };
    EXPECT_TRUE(waitFor(inOrder, kLong)) << kelpdLog();
}

TEST_F(KelpdTest, SignalDumpIsIgnoredOnReleaseBuild) {
    writeDescription({0x02, 0x11, 0x22, 0x33, 0x44, 0x55}, false);
    auto a = connect();
    ASSERT_TRUE(a);
    pid_t daemon = kelpdPid();
    ASSERT_GT(daemon, 0);
    ASSERT_EQ(::kill(daemon, SIGUSR2), 0);
    // Another request proves the signal was handled before it.
    ASSERT_EQ(a->attach("kelpd.tests.after-signal"), 0);
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(fs::exists(tessel::paths::logDir() / "statedump" / ("kelpd-" + std::to_string(daemon) + ".txt")));
    EXPECT_EQ(::kill(daemon, 0), 0) << "kelpd died of SIGUSR2";
}

// Run by hand: an argument kelpd does not know gets its usage line and
// status 2; started while its service is checked in, it says so and ends
// with status 1, and the launcher's kelpd serves on.
TEST_F(KelpdTest, ByHandAnUnknownOptionOrASecondDaemonIsRefused) {
    writeDescription({0x02, 0x11, 0x22, 0x33, 0x44, 0x55}, true);
    auto a = connect();
    ASSERT_TRUE(a);
    const pid_t daemon = kelpdPid();
    using tessel::testing::HelperProcess;
    for (const char* option : {"--help", "--no-such-option"}) {
        auto byHand = HelperProcess::run("kelpd", {option}, kLong);
        EXPECT_EQ(byHand.status, 2) << option;
        EXPECT_EQ(byHand.output.rfind("usage: ", 0), 0u) << byHand.output;
    }
    auto second = HelperProcess::run("kelpd", {}, kLong);
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.output.find("com.corvex.server.bluetooth is already checked in"), std::string::npos)
        << second.output;
    EXPECT_EQ(kelpdPid(), daemon);
    EXPECT_EQ(a->attach("kelpd.tests.after-by-hand"), 0);
}

TEST_F(KelpdTest, AllZeroAddressMeansNoBluetooth) {
    writeDescription({0, 0, 0, 0, 0, 0}, false);
    // The first connection starts kelpd, which ends before checking in: the
    // connection then fails.
    tessel::UniqueFd connection;
    EXPECT_NE(tessel::warden::connect(kLabel, &connection), tessel::warden::kSuccess);
    EXPECT_TRUE(waitFor([] { return kelpdOutput().find("No bluetooth on this device.") != std::string::npos; },
                        kLong))
        << kelpdOutput();
    EXPECT_NE(kelpdOutput().find("com.corvex.server.bluetooth: Not a valid MAC address (all 00s)."),
              std::string::npos);
    EXPECT_TRUE(waitFor([] { pid_t p = kelpdPid(); return p > 0 && wardenSaysExited(p, 0); }, kLong))
        << wardenLog();
}

} // namespace
} // namespace kelp
