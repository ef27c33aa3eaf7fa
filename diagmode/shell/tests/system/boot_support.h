// A diagnostics boot for the system tests: the simulated Wi-Fi hardware and
// skeind, the device (internal build, boot arguments, identifiers), the
// entitlements, the diagnostics application, and the display back-end host
// with the launcher plug-in, which activates Gantry. The test drives the
// shell through its control socket, as gantryctl does.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "diagmode/shell/gnt_wifi_manager.h"
#include "platform/testing/helper_process.h"

namespace gantry::boot_test {

struct Device {
    bool internal = true;
    std::string bootArgs = "-v boot_gantry=1";
    bool diagnosticsMark = false;
    // Scales the shell's persistent timers (the 300 s inactivity timer).
    double timeScale = 1;
    // The user's Wi-Fi power when the shell starts (the test switches it
    // off through a Wi-Fi manager of its own before the boot).
    bool userWiFiPower = true;
    // The diagnostics application's arguments (by default: one alert, then
    // exitGantry).
    std::vector<std::string> diagnosticsArguments;
};

class Boot {
public:
    explicit Boot(const Device& device = {});
    ~Boot();

    // The host's process; it ends when the shell checks out.
    tessel::testing::HelperProcess& host() { return *host_; }
    // Waits for the host to end; its exit status (-1 on time-out).
    int waitForExit(std::chrono::seconds timeout = std::chrono::seconds(60));

    // One control command and its answer ("" when the shell cannot be reached).
    std::string command(const std::string& line);
    // Until a visible view shows exactly `text`.
    bool waitForLabel(const std::string& text, std::chrono::seconds timeout = std::chrono::seconds(60));
    bool tapLabel(const std::string& text, std::chrono::seconds timeout = std::chrono::seconds(60));
    std::string dump() { return command("dump"); }

    // What the network's address configuration would publish: en0 as the
    // primary IPv4 interface (or none).
    void setReachable(bool reachable);

    // Whether skeind's device is powered now, read through the test's own
    // Wi-Fi manager (made on first use), within `timeout` of it being `on`.
    bool waitForWiFiPower(bool on, std::chrono::seconds timeout = std::chrono::seconds(30));

    // Shut-down requests recorded so far: the reboot flag of each.
    std::vector<bool> shutdownRequests() const;
    // The shell's log.
    std::string gantryLog() const;
    std::vector<std::filesystem::path> screens() const;

private:
    gantry::GNTWiFiManager& wifi();
    std::unique_ptr<gantry::GNTWiFiManager> wifi_;
    std::unique_ptr<tessel::testing::HelperProcess> driver_;
    std::unique_ptr<tessel::testing::HelperProcess> host_;
};

} // namespace gantry::boot_test
