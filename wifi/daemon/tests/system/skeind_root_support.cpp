#include "wifi/daemon/tests/system/skeind_root_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>

#include "platform/base/paths.h"
#include "platform/deviceports/deviceports.h"
#include "platform/log/log.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"
#include "platform/testing/testing.h"
#include "platform/wifidriver/fixtures.h"

namespace fs = std::filesystem;
namespace prim = tessel::prim;
using namespace std::chrono_literals;

namespace skeind_test {

namespace {

// The hubs this process starts with its first use of them and keeps for all
// its cases (its own connections to them reconnect only on failure).
bool isProcessHub(pid_t pid) {
    std::error_code ec;
    const auto exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).filename();
    return exe == "notifyd" || exe == "usernotificationd";
}

bool isHubFile(const fs::path& relative) {
    const std::string name = relative.filename();
    return relative.parent_path() == "var/run" &&
           (name.starts_with("notifyd.") || name.starts_with("usernotificationd."));
}

// Set by a suite whose fixture is made once for all its cases.
bool g_rootKeptThroughSuite = false;

// Every case of a program runs in the one root of its process: what a
// case's daemons stored (known networks, secrets, their logs, the driver's
// and the lock state's files) would be found by the next. So once a case
// has ended, the processes it left are ended and the root is emptied but for
// the process's hubs; for a suite that keeps its root, once the suite has.
class FreshRootAfterEachCase : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override {
        if (!g_rootKeptThroughSuite) freshenRoot();
    }
    void OnTestSuiteEnd(const ::testing::TestSuite&) override {
        if (!g_rootKeptThroughSuite) return;
        g_rootKeptThroughSuite = false;
        freshenRoot();
    }

    static void freshenRoot() {
        if (::getenv("TESSEL_KEEP_ROOT")) return; // kept whole for a look afterwards
        tessel::testing::stopLauncher();
        endLeftProcesses();
        const fs::path root = tessel::testing::testRoot();
        std::error_code ec;
        std::vector<fs::path> files;
        for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (!it->is_directory(ec) && !isHubFile(fs::relative(it->path(), root, ec))) files.push_back(it->path());
        for (const auto& f : files) fs::remove(f, ec);
        // This process's own log file went too: its next line starts a new
        // one, where the next case looks, not in the removed file.
        tessel::log::reloadSettings();
    }

    static void endLeftProcesses() { tessel::testing::endProcessesOfTest(::getpid(), 10s, isProcessHub); }
};

[[maybe_unused]] const bool g_freshRootListener = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshRootAfterEachCase);
    return true;
}();

} // namespace

void keepRootThroughSuite() { g_rootKeptThroughSuite = true; }

std::string skeindLog() { return tessel::testing::readFile(tessel::paths::logDir() / "skeind.log"); }
std::string skeindLog(const fs::path& root) { return tessel::testing::readFile(root / "var/log/skeind.log"); }
std::string skeindOutput() {
    return tessel::testing::readFile(tessel::paths::logDir() / (std::string(kLabel) + ".out"));
}

pid_t skeindPid() {
    static const std::regex started(std::string("started ") + kLabel + " \\(pid ([0-9]+)\\)");
    const std::string log = tessel::testing::readFile(tessel::paths::logDir() / "wardend.log");
    pid_t pid = 0;
    for (std::sregex_iterator it(log.begin(), log.end(), started), end; it != end; ++it)
        pid = pid_t(std::stol((*it)[1]));
    return pid;
}

size_t countInLog(const std::string& text, size_t from) {
    std::string log = skeindLog();
    size_t n = 0;
    for (size_t at = log.find(text, from); at != std::string::npos; at = log.find(text, at + text.size())) ++n;
    return n;
}

void writeSkeindRoot(const std::vector<std::string>& entitledHelpers, const std::vector<std::string>& plainHelpers) {
    writeSkeindRoot(tessel::testing::testRoot(), entitledHelpers, plainHelpers);
}

void writeSkeindRoot(const fs::path& root, const std::vector<std::string>& entitledHelpers,
                     const std::vector<std::string>& plainHelpers) {
    fs::create_directories(root / "Library/Preferences/Logging");
    std::ofstream(root / "Library/Preferences/Logging/EnablePrivateData").put('\n');
    fs::path daemons = root / "System/Library/LaunchDaemons";
    fs::create_directories(daemons);
    auto job = prim::dict({{"Label", kLabel},
                           {"Program", "skeind"},
                           {"MachServices", prim::dict({{"com.corvex.wifi.manager", true}})}});
    (void)prim::writePlistFile(daemons / "com.corvex.skeind.plist", *job, prim::PlistFormat::XML);

    fs::path security = root / "System/Library/Security";
    fs::create_directories(security);
    auto entitled = prim::dict({{"Entitlements", prim::dict({{"com.corvex.wifi.manager-access", true}})}});
    auto policy = prim::Dictionary::make();
    policy->set(fs::canonical("/proc/self/exe").string(), entitled);
    for (const auto& h : entitledHelpers) policy->set((tessel::paths::binDir() / h).string(), entitled);
    for (const auto& h : plainHelpers)
        policy->set((tessel::paths::binDir() / h).string(), prim::dict({{"Entitlements", prim::Dictionary::make()}}));
    (void)prim::writePlistFile(security / "entitlements.plist", *policy, prim::PlistFormat::XML);
}

void stopWarden() {
    tessel::testing::stopLauncher();
}

prim::Ref<prim::Dictionary> wifiControllerNode() {
    auto wifi = prim::dict({{"name", "en0"},
                            {"class", "IO80211Interface"},
                            {"properties", prim::dict({{"BSD Name", "en0"}})}});
    auto controller = prim::dict({{"name", "CorvexBCMWLANCore"},
                                  {"superclasses", prim::array({"IO80211Controller"})},
                                  {"children", prim::array({wifi})}});
    return prim::dict({{"name", "wlan"}, {"services", prim::array({controller})}});
}

std::unique_ptr<SimulatedWiFi> startSimulatedWiFi(const std::string& fixture, const prim::Dictionary* traits,
                                                  const std::optional<fs::path>& root) {
    auto description =
        prim::dict({{"DeviceTree", prim::dict({{"children", prim::array({wifiControllerNode()})}})}});
    if (traits) description->set("Traits", traits->deepCopy());
    if (root) {
        // Read by that root's processes only, all started after this.
        const fs::path file = *root / "System/Library/DeviceDescription.plist";
        fs::create_directories(file.parent_path());
        if (!prim::writePlistFile(file, *description, prim::PlistFormat::XML).ok()) return nullptr;
    } else if (!tessel::deviceports::writeDescription(*description).ok()) {
        return nullptr;
    }
    // As ./run.sh starts it: the driver also publishes its 802.11
    // interfaces in the dynamic store's interface list.
    auto out = std::make_unique<SimulatedWiFi>();
    out->driver = std::make_unique<tessel::testing::HelperProcess>(
        "wifidriver", std::vector<std::string>{"--fixture", (tessel::wifidriver::fixtureDirectory() / fixture).string(),
                                               "--publish-interfaces"},
        root);
    if (!out->driver->waitForLine("wifidriver ready")) return nullptr;
    return out;
}

bool waitForDevice(skein::Client& client, std::chrono::seconds wait) {
    return tessel::testing::waitFor(
        [&] {
            auto devices = client.copyDevices().as<prim::Array>();
            return devices && !devices->empty();
        },
        wait);
}

void startWiFiWithDevice(RunningWiFi& wifi, const std::string& fixture) {
    writeSkeindRoot({}, {});
    wifi.hardware = startSimulatedWiFi(fixture);
    ASSERT_TRUE(wifi.hardware);
    wifi.client = skein::Client::open(0, nullptr, 30000);
    ASSERT_TRUE(wifi.client) << skeindOutput();
    ASSERT_TRUE(waitForDevice(*wifi.client));
}

} // namespace skeind_test
