// kelpprobe over what a running kelpd (under its own wardend, with
// Chipwright and the simulated controller) wrote: HCI traces, two of them
// rotated away, a firmware core dump and the UART log its completion
// saves, beside driver trace folders laid out by the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bluetooth/diagext/kelpprobe.h"
#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/core/tests/system/kelpd_system_support.h"
#include "bluetooth/stack/support/zb_log_files.h"
#include "platform/base/paths.h"
#include "platform/notify/notify.h"
#include "platform/prefs/prefs.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"
#include "platform/probeplugins/probe_host.h"
#include "platform/security/security.h"
#include "platform/testing/testing.h"

namespace kelp::testing {
namespace {

namespace fs = std::filesystem;
namespace prim = tessel::prim;
namespace probe = tessel::probe;
using namespace std::chrono_literals;
using tessel::testing::testRoot;
using tessel::testing::waitFor;

fs::path logs() { return ZB_LogFiles_Directory(); }

std::vector<fs::path> filesStartingWith(const std::string& prefix, const std::string& suffix) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(logs(), ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(prefix, 0) == 0 && name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            found.push_back(e.path());
    }
    return found;
}

// The log directory's names, for failure messages.
std::string namesInLogs() {
    std::string names = "log directory:";
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(logs(), ec)) names += " " + e.path().filename().string();
    return names + "\n";
}

class KelpprobeSystemTest : public KelpdSystemTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(KelpdSystemTest::SetUp());
        // Internal: the daemon saves the controller's core dumps; the
        // product of the simulated chip (chipset 3), whose vendor events
        // the daemon decodes.
        ASSERT_NO_FATAL_FAILURE(writeDescription(true, "Phone9,1"));
        ASSERT_NO_FATAL_FAILURE(entitleKelpprobe());
    }
    // Adds kelpprobe to the policy the core's set-up wrote.
    void entitleKelpprobe() {
        const fs::path file = testRoot() / "System/Library/Security/entitlements.plist";
        auto read = prim::readPlistFile(file);
        ASSERT_TRUE(read);
        auto policy = prim::cast<prim::Dictionary>(read.value());
        ASSERT_TRUE(policy);
        policy->set(fs::canonical(tessel::paths::program("kelpprobe")).string(),
                    prim::dict({{"BundleIdentifier", kKelpprobeBundleIdentifier},
                                {"Entitlements", prim::dict({{probe::kProbeExtensionEntitlement, true}})}}));
        ASSERT_TRUE(prim::writePlistFile(file, *policy, prim::PlistFormat::XML).ok());
        tessel::security::reloadPolicy();
    }
    void setTracing(bool on) {
        auto domain = tessel::prefs::Domain::open(kDebugSettingsDomain);
        ASSERT_TRUE(domain);
        ASSERT_TRUE((*domain)->setValue("HCITraces", prim::dict({{"StackDebugEnabled", prim::num(on ? 1 : 0)}})).ok());
        ASSERT_TRUE((*domain)->synchronize().ok());
    }
    static fs::path latestTrace() { return logs() / "kelpd-hci-latest.tscb"; }
};

TEST_F(KelpprobeSystemTest, ListsTheFilesARunningDaemonWrote) {
    ASSERT_NO_FATAL_FAILURE(setTracing(true));
    // What the controller's UART log device holds, for the daemon to save.
    fs::create_directories(testRoot() / "dev");
    std::ofstream(testRoot() / "dev/uart.log") << "uart log of the controller\n";

    auto client = startUntilStackReady();
    ASSERT_TRUE(client);
    ASSERT_TRUE(waitFor([] { return fs::exists(latestTrace()); }, 20s)) << kelpdLogTail();
    // Two stops move the trace aside; each start writes a new one. A
    // stopped trace is named by the second of its stop, so the next stop
    // waits for a later second than the one the last was seen done in.
    auto second = [] { return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()); };
    auto lastStop = second() - 1s;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(waitFor([&] { return second() > lastStop; }, 5s));
        ASSERT_NO_FATAL_FAILURE(setTracing(false));
        EXPECT_EQ(tessel::notify::post(kManagedConfigNotification), tessel::notify::kOK);
        ASSERT_TRUE(waitFor([] { return !fs::exists(latestTrace()); }, 10s)) << kelpdLogTail();
        lastStop = second();
        ASSERT_NO_FATAL_FAILURE(setTracing(true));
        EXPECT_EQ(tessel::notify::post(kManagedConfigNotification), tessel::notify::kOK);
        ASSERT_TRUE(waitFor([] { return fs::exists(latestTrace()); }, 10s)) << kelpdLogTail();
    }
    // A core dump of two chunks; its completion is a hardware error that
    // saves the UART log before the daemon restarts.
    ASSERT_TRUE(controlSimulatedChip({"vendor-event", "core-dump", "2"}));
    ASSERT_TRUE(waitFor(
        [] {
            std::error_code ec;
            auto dumps = filesStartingWith("kelpd-FWCOREDUMP_", ".log");
            return dumps.size() == 1 && fs::file_size(dumps[0], ec) == 2 * 39 &&
                   fs::exists(logs() / ZB_LOG_FILES_UART_LOG);
        },
        20s))
        << namesInLogs() << kelpdLogTail();
    // The files stay as they are while the extension lists them.
    client.reset();
    ASSERT_TRUE(tessel::testing::stopLauncher());

    // Driver trace folders: a capture folder with its files, a file.
    const fs::path bt = kelpprobe::driverTraceDirectory("/Library/Logs/CrashReporter/DriverTrace/BT");
    fs::create_directories(bt / "BT-2026-12-31-capture");
    std::ofstream(bt / "BT-2026-12-31-capture" / "trace.bin") << "capture";
    const fs::path halyard = kelpprobe::driverTraceDirectory("/var/mobile/Library/Logs/CrashReporter/DriverTrace/HalyardBT");
    fs::create_directories(halyard);
    std::ofstream(halyard / "HalyardBT-1.trace") << "driver";

    auto traces = filesStartingWith("kelpd-hci", ".tscb");
    ASSERT_GE(traces.size(), 3u);
    std::sort(traces.begin(), traces.end(),
              [](const fs::path& a, const fs::path& b) { return fs::last_write_time(a) > fs::last_write_time(b); });
    const auto dumps = filesStartingWith("kelpd-FWCOREDUMP_", ".log");
    ASSERT_EQ(dumps.size(), 1u);

    auto items = probe::hostAttachmentsForParameters(tessel::paths::program("kelpprobe"), prim::Dictionary::make());
    ASSERT_TRUE(items) << items.error()->description();
    std::vector<fs::path> paths;
    for (const auto& item : *items) {
        paths.push_back(item.path());
        EXPECT_EQ(item.displayName(), item.path().filename().string());
        ASSERT_TRUE(item.filesize());
        if (!fs::is_directory(item.path()))
            EXPECT_EQ(item.filesize()->int64Value(), static_cast<int64_t>(fs::file_size(item.path())));
        EXPECT_TRUE(item.modificationDate());
    }
    EXPECT_EQ(paths, (std::vector<fs::path>{dumps[0], logs() / ZB_LOG_FILES_UART_LOG, traces[0], traces[1],
                                            bt / "BT-2026-12-31-capture", halyard / "HalyardBT-1.trace"}));

    // Nothing without parameters.
    auto listed = probe::hostAttachmentList(tessel::paths::program("kelpprobe"));
    ASSERT_TRUE(listed) << listed.error()->description();
    EXPECT_TRUE(listed->empty());
}

} // namespace
} // namespace kelp::testing
