#include "bluetooth/server/core/tests/system/kelpd_system_support.h"


#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <vector>

#include "bluetooth/server/core/daemon_server.h"
#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/core/power_manager.h"
#include "platform/base/paths.h"
#include "platform/deviceports/deviceports.h"
#include "platform/prefs/prefs.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"
#include "platform/testing/testing.h"

namespace kelp::testing {

namespace fs = std::filesystem;
namespace prim = tessel::prim;
using namespace std::chrono_literals;
using tessel::testing::readFile;
using tessel::testing::testRoot;
using tessel::testing::waitFor;

std::string tshark(const std::filesystem::path& trace, const std::string& arguments) {
    const std::string command = "tshark -r '" + trace.string() + "' " + arguments + " 2>/dev/null";
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
    }
    return out;
}

std::string kelpdLog() { return readFile(tessel::paths::logDir() / "kelpd.log"); }
std::string kelpdLogTail(size_t bytes) {
    std::string log = kelpdLog();
    return log.size() > bytes ? log.substr(log.size() - bytes) : log;
}
std::string kelpdOutput() { return readFile(tessel::paths::logDir() / "com.corvex.server.bluetooth.out"); }

std::string wardenLog() { return readFile(tessel::paths::logDir() / "wardend.log"); }

std::vector<pid_t> kelpdStarts(size_t from) {
    static const std::regex started("started com\\.corvex\\.server\\.bluetooth \\(pid ([0-9]+)\\)");
    std::vector<pid_t> pids;
    std::string log = wardenLog();
    log.erase(0, std::min(from, log.size()));
    for (std::sregex_iterator it(log.begin(), log.end(), started), end; it != end; ++it)
        pids.push_back(pid_t(std::stol((*it)[1])));
    return pids;
}

std::string deviceUuidOf(const std::string& line) {
    const std::string key = "kSHMsgArgDeviceUUID: uuid(";
    const size_t at = line.find(key);
    if (at == std::string::npos) return "";
    const size_t end = line.find(')', at);
    return end == std::string::npos ? "" : line.substr(at + key.size(), end - at - key.size());
}

size_t countOf(const std::string& log, const std::string& text) {
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++n;
    return n;
}

// A product of the bring-up tool's catalogue (its "ProductHash"), with a
// Murata module: the boot script finds its firmware and tables.
const std::vector<uint8_t> kCataloguedProduct = {0x5e, 0x0d, 0x8c, 0x3b, 0x9f, 0x1a, 0x2e, 0x4d, 0x6c, 0x7b,
                                                 0x8a, 0x9f, 0x0e, 0x1d, 0x2c, 0x3b, 0x4a, 0x59, 0x68, 0x77};

std::vector<std::string> simulatedChipArgs(bool air, const std::vector<std::string>& more) {
    // A first-family chip (a BCM4355C0 by its version) on its UART, without
    // power until Chipwright's boot script switches its power lines.
    std::vector<std::string> args{"--id",           kSimulatedChip, "--pty",        "h4",
                                  "--pty-link",     "dev/uart.bluetooth", "--chipset", "3",
                                  "--manufacturer", "15",           "--lmp-subversion", "0x6103",
                                  "--power-lines",  "--powered-off"};
    if (!air) args.push_back("--no-air");
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

bool waitUntilConnectable(kelp::SessionClient& client, uint64_t device, std::chrono::milliseconds limit) {
    return tessel::testing::waitFor(
        [&] {
            kelp::SessionRequest flag(0xfa30f);
            flag.u64(device);
            kelp::SessionReply reply;
            return client.call(flag, reply) == tessel::mach::kSuccess && reply.returnCode() == 0 &&
                   reply.u32(36) != 0;
        },
        limit);
}

bool controlSimulatedChip(const std::vector<std::string>& words) {
    std::vector<std::string> args{"--control", kSimulatedChip};
    args.insert(args.end(), words.begin(), words.end());
    tessel::testing::HelperProcess control("btcontroller", args);
    const std::string reply = control.readLine();
    control.wait();
    return reply == "ok";
}

void KelpdSystemTest::writeDescription(bool internalBuild, const std::string& productType) {
    writeSimulatedDescription(internalBuild, productType, deviceClassNumber_, kSimulatedChipAddress);
}

void writeSimulatedDescription(bool internalBuild, const std::string& productType, int deviceClassNumber,
                               const std::vector<uint8_t>& address) {
    auto bluetooth = prim::dict(
        {{"name", "bluetooth"},
         {"properties", prim::dict({{"local-mac-address", prim::bytes(address)},
                                    {"simulated-controller", kSimulatedChip}})}});
    auto root = prim::dict({{"name", "device-tree"}, {"children", prim::array({bluetooth})}});
    auto traits = prim::dict({{"InternalBuild", internalBuild},
                              {"ProductVersion", "12.4"},
                              {"ProductHash", prim::bytes(kCataloguedProduct)},
                              {"WifiVendor", "Murata"}});
    if (!productType.empty()) traits->set("ProductType", prim::str(productType));
    if (deviceClassNumber != 0) traits->set("DeviceClassNumber", prim::num(deviceClassNumber));
    auto description = prim::dict({{"DeviceTree", root}, {"Traits", traits}});
    ASSERT_TRUE(tessel::deviceports::writeDescription(*description).ok());
}

// Empties a preference domain, through the domain (this process may hold
// it open from an earlier case), so that kelpd finds it as on a new device.
static void forgetDomain(const char* name) {
    auto domain = tessel::prefs::Domain::open(name);
    ASSERT_TRUE(domain);
    ASSERT_TRUE((*domain)->synchronize().ok());
    for (const std::string& key : (*domain)->copyKeyList()) ASSERT_TRUE((*domain)->removeValue(key).ok());
    ASSERT_TRUE((*domain)->synchronize().ok());
}

void KelpdSystemTest::SetUp() {
    kelpdLogFrom_ = kelpdLog().size();
    wardenLogFrom_ = wardenLog().size();
    ASSERT_NO_FATAL_FAILURE(writeDescription(false));

    fs::path security = testRoot() / "System/Library/Security";
    fs::create_directories(security);
    auto policy = prim::Dictionary::make();
    policy->set(fs::canonical("/proc/self/exe").string(),
                prim::dict({{"SigningIdentifier", "com.corvex.kelpd.system.tests"},
                            {"Entitlements", prim::Dictionary::make()}}));
    ASSERT_TRUE(prim::writePlistFile(security / "entitlements.plist", *policy, prim::PlistFormat::XML).ok());

    controller_.emplace("btcontroller", simulatedChipArgs(onAir_, controllerOptions_));
    ASSERT_TRUE(controller_->waitForLine("btcontroller ready"));
    ::setenv("BT_HCI_TRANSPORT", "H4:POSIX", 1);
}

void KelpdSystemTest::TearDown() {
    tessel::testing::stopLauncher();
    ::unsetenv("BT_HCI_TRANSPORT");
    controller_.reset();
    // The cases of this process share its root: what kelpd remembered (its
    // power state, the system version it last ran on, its debug settings),
    // the device management policy a case set and the HCI traces would
    // carry over into the next case. Gone once the daemon is, and not
    // before a case starts: a case writes its own settings before this
    // fixture's set-up starts the daemon.
    ASSERT_NO_FATAL_FAILURE(forgetDomain(kServerPrefsDomain));
    ASSERT_NO_FATAL_FAILURE(forgetDomain(kProfilePolicyDomain));
    ASSERT_NO_FATAL_FAILURE(forgetDomain(kDebugSettingsDomain));
    std::error_code ec;
    fs::remove_all(tessel::paths::resolve("Library") / "Logs/Bluetooth", ec);
    ASSERT_FALSE(ec) << ec.message();
}

std::unique_ptr<SessionClient> KelpdSystemTest::startUntilStackReady(std::chrono::seconds timeout) {
    auto client = SessionClient::connect();
    EXPECT_TRUE(client);
    EXPECT_TRUE(waitFor([this] { return kelpdLogOfCase().find("-> STACK_READY") != std::string::npos; }, timeout))
        << kelpdOutput() << kelpdLogTail();
    return client;
}

std::string KelpdSystemTest::kelpdLogOfCase() const {
    std::string log = kelpdLog();
    log.erase(0, std::min(kelpdLogFrom_, log.size()));
    return log;
}

std::string KelpdSystemTest::wardenLogOfCase() const {
    std::string log = wardenLog();
    log.erase(0, std::min(wardenLogFrom_, log.size()));
    return log;
}

} // namespace kelp::testing
