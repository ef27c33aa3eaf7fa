#include "diagmode/shell/tests/system/boot_support.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "diagmode/shell/control/gantry_control.h"
#include "platform/base/paths.h"
#include "platform/base/unix_socket.h"
#include "platform/deviceports/deviceports.h"
#include "platform/devicetraits/devicetraits_boot.h"
#include "platform/foredeck/foredeck_processes.h"
#include "platform/foredeck/foredeck_system_app.h"
#include "platform/gantryservices/gantry_services.h"
#include "platform/netstate/netstate.h"
#include "platform/primlib/plist.h"
#include "platform/runloop/runloop.h"
#include "platform/security/security.h"
#include "platform/testing/testing.h"
#include "platform/wifidriver/fixtures.h"
#include "wifi/daemon/tests/system/skeind_root_support.h"
#include "wifi/diagd/engine/wb_engine.h"

namespace gantry::boot_test {

using namespace tessel;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

void writeDevice(const Device& d) {
    auto traits = prim::dict({{"corvex-internal-install", d.internal},
                              {"InternalBuild", d.internal},
                              {"SerialNumber", "TSL0000000001"},
                              {"InternationalMobileEquipmentIdentity", "356938035643809"},
                              {"ProductType", "Phone9,1"},
                              {"DeviceClass", "Kestrel"}});
    if (d.diagnosticsMark) traits->set(devicetraits::kDiagnosticsBootKeyHashed, true);
    auto options = prim::dict({{"name", "options"}, {"properties", prim::dict({{"boot-args", d.bootArgs}})}});
    auto description = prim::dict(
        {{"DeviceTree", prim::dict({{"children", prim::array({skeind_test::wifiControllerNode(), options})}})},
         {"Traits", traits}});
    ASSERT_TRUE(deviceports::writeDescription(*description).ok());
    // The wallpaper the device carries, as the run script lays it.
    std::error_code ec;
    fs::create_directories(tessel::testing::testRoot() / "Library", ec);
    fs::copy(paths::binDir() / ".." / "share" / "tessel" / "Wallpaper", tessel::testing::testRoot() / "Library" / "Wallpaper",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    ASSERT_FALSE(ec) << ec.message();
}

void writePolicy() {
    // skeind's root gives Gantry the Wi-Fi access; the diagnostics
    // application gets every level of the shell's service and brisanced's.
    skeind_test::writeSkeindRoot({"Gantry"}, {});
    auto path = tessel::testing::testRoot() / "System/Library/Security/entitlements.plist";
    auto read = prim::readPlistFile(path);
    ASSERT_TRUE(read.ok());
    auto policy = prim::cast<prim::Dictionary>(*read);
    ASSERT_TRUE(policy);
    policy->set(fs::canonical(paths::binDir() / "gantry_diagnostics_app").string(),
                prim::dict({{"Entitlements", prim::dict({{gantryservices::kGantryServicesEntitlement, true},
                                                                {tessel::brisance::kWBEntitlement, true}})}}));
    policy->set(fs::canonical(paths::binDir() / "Gantry").string(),
                prim::dict({{"Entitlements", prim::dict({{"com.corvex.wifi.manager-access", true}})}}));
    ASSERT_TRUE(prim::writePlistFile(path, *policy, prim::PlistFormat::XML).ok());
}

} // namespace

Boot::Boot(const Device& device) {
    writePolicy();
    auto hardware = skeind_test::startSimulatedWiFi("run.plist");
    if (hardware) driver_ = std::move(hardware->driver);
    writeDevice(device);
    foredeck::ApplicationRecord app;
    app.bundleIdentifier = "com.corvex.Diagnostics";
    app.executable = paths::binDir() / "gantry_diagnostics_app";
    app.arguments = device.diagnosticsArguments;
    foredeck::registerApplication(app);
    fs::path plugins = tessel::testing::testRoot() / "System/Library/Reardeck/PlugIns";
    fs::create_directories(plugins);
    fs::create_symlink(paths::binDir() / "Gantrystart.so", plugins / "Gantrystart.so");
    if (!device.userWiFiPower) {
        EXPECT_TRUE(waitForWiFiPower(true)) << "skeind's device did not come up";
        wifi().setPowered(false);
        EXPECT_TRUE(waitForWiFiPower(false));
    }
    if (device.timeScale != 1) ::setenv("TESSEL_KEEPALIVELINK_TIME_SCALE", std::to_string(device.timeScale).c_str(), 1);
    else ::unsetenv("TESSEL_KEEPALIVELINK_TIME_SCALE");
    host_ = std::make_unique<tessel::testing::HelperProcess>(
        "reardeckhost",
        std::vector<std::string>{"--plugins", plugins.string(), "--application",
                                 "com.corvex.Gantry=" + (paths::binDir() / "Gantry").string()},
        std::nullopt, tessel::testing::HelperProcess::Output::WithErrors);
}

Boot::~Boot() {
    host_.reset();
    wifi_.reset();
    driver_.reset();
    skeind_test::stopWarden();
}

int Boot::waitForExit(std::chrono::seconds timeout) { return host_->wait(timeout); }

std::string Boot::command(const std::string& line) {
    auto fd = net::connectUnix(GantryControlSocketPath());
    if (!fd.valid()) return {};
    std::string out = line + "\n";
    if (!net::writeAll(fd.get(), out.data(), out.size())) return {};
    std::string got;
    char buf[4096];
    bool dump = line == "dump";
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n <= 0) return {};
        got.append(buf, size_t(n));
        if (got.back() == '\n' && (!dump || (got.size() >= 2 && got.compare(got.size() - 2, 2, ".\n") == 0))) break;
    }
    got.pop_back();
    return got;
}

bool Boot::waitForLabel(const std::string& text, std::chrono::seconds timeout) {
    return tessel::testing::waitFor([&] { return dump().find("\"" + text + "\"") != std::string::npos; }, timeout);
}

bool Boot::tapLabel(const std::string& text, std::chrono::seconds timeout) {
    // While a presentation slides the tap is refused; it is made again.
    return waitForLabel(text, timeout) &&
           tessel::testing::waitFor([&] { return command("tap-label " + text) == "ok"; }, timeout);
}

GNTWiFiManager& Boot::wifi() {
    if (!wifi_) wifi_ = std::make_unique<GNTWiFiManager>();
    return *wifi_;
}

bool Boot::waitForWiFiPower(bool on, std::chrono::seconds timeout) {
    auto& m = wifi();
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (runloop::RunLoop::main().runUntil([&] { return m.hasDevice() && m.isWiFiPoweredOn() == on; }, 500ms)) {
            return true;
        }
    }
    return false;
}

void Boot::setReachable(bool reachable) {
    auto writer = netstate::Session::create("gantry.boot.test");
    ASSERT_TRUE(writer);
    const std::string key = "State:/Network/Global/IPv4";
    if (reachable) (void)writer->setValue(key, prim::dict({{"PrimaryInterface", "en0"}}));
    else (void)writer->removeValue(key);
}

std::vector<bool> Boot::shutdownRequests() const {
    std::vector<bool> out;
    for (const auto& r : foredeck::copyShutdownRequests()) out.push_back(r.reboot);
    return out;
}

std::string Boot::gantryLog() const { return tessel::testing::readFile(tessel::testing::testRoot() / "var/log/Gantry.log"); }

std::vector<fs::path> Boot::screens() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(GantryScreensDirectory(), ec)) {
        if (e.path().filename().string().rfind("screen-", 0) == 0) out.push_back(e.path());
    }
    return out;
}

} // namespace gantry::boot_test
