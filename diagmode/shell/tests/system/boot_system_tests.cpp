// The diagnostics boot end to end: the launcher's decision at boot, the
// shell's main road from the opening pane through the Wi-Fi join to the
// diagnostics application and its exit, and the other ways out (the
// inactivity timeout, a lock-state change, the opening pane's exit).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "diagmode/shell/tests/system/boot_support.h"
#include "platform/lockvault/lockvault.h"
#include "platform/prefs/prefs.h"
#include "platform/testing/testing.h"

using namespace tessel;
using gantry::boot_test::Boot;
using gantry::boot_test::Device;
using namespace std::chrono_literals;

namespace {

bool hasLine(const std::string& log, const std::string& text) { return log.find(text) != std::string::npos; }

TEST(DiagnosticsBoot, MainRoadJoinsTesselHomeRunsDiagnosticsAndRebootsWithTheUsersWiFi) {
    Device device;
    // The diagnostics application runs the Wi-Fi link test through
    // brisanced and shows its outcome.
    device.diagnosticsArguments = {"--run-test", "52"};
    Boot boot(device);
    ASSERT_TRUE(boot.tapLabel("Start Diagnostics")) << boot.gantryLog();
    // The Wi-Fi pane lists the fixture's visible networks.
    ASSERT_TRUE(boot.waitForLabel("TesselGuest")) << boot.dump();
    ASSERT_TRUE(boot.waitForLabel("TesselHome")) << boot.dump();
    EXPECT_EQ(boot.dump().find("\"TesselHidden\""), std::string::npos) << "a hidden network is not listed";
    ASSERT_TRUE(boot.tapLabel("TesselHome"));
    // The password form: type the password and join.
    ASSERT_TRUE(tessel::testing::waitFor([&] { return boot.command("type tessel-home-2026") == "ok"; }, 30s)) << boot.dump();
    EXPECT_EQ(boot.command("return"), "ok");
    // The network gives the device its address: the reference host becomes
    // reachable and the pane moves on by itself.
    ASSERT_TRUE(tessel::testing::waitFor([&] { return hasLine(boot.gantryLog(), "Association completed with error (0)"); }, 60s))
        << boot.gantryLog();
    boot.setReachable(true);
    // Joined: the last pane launches the diagnostics application, whose
    // remote alert the user answers. The home button does not stack the
    // menu sheet over that alert.
    ASSERT_TRUE(boot.waitForLabel("Done", 90s)) << boot.dump() << boot.gantryLog();
    EXPECT_TRUE(boot.waitForLabel("Wi-Fi Link: passed on TesselHome")) << boot.dump();
    ASSERT_EQ(boot.command("button home down"), "ok");
    ASSERT_EQ(boot.command("button home up"), "ok");
    EXPECT_TRUE(hasLine(boot.gantryLog(), "Home button up")) << boot.gantryLog();
    EXPECT_FALSE(hasLine(boot.gantryLog(), "Presenting menu sheet")) << boot.dump();
    EXPECT_EQ(boot.dump().find("\"Exit Diagnostics\""), std::string::npos) << boot.dump();
    ASSERT_TRUE(boot.tapLabel("Done", 90s)) << boot.dump() << boot.gantryLog();
    // exitGantry: the user's Wi-Fi power is put back and a reboot recorded.
    EXPECT_EQ(boot.waitForExit(), 0);
    EXPECT_EQ(boot.shutdownRequests(), std::vector<bool>{true});
    auto log = boot.gantryLog();
    EXPECT_TRUE(hasLine(log, "Exiting Gantry"));
    EXPECT_TRUE(hasLine(log, "Resetting Wi-Fi settings"));
    EXPECT_TRUE(hasLine(log, "Launching Diagnostics."));
    EXPECT_TRUE(hasLine(log, "Stop inactivity timer notification sent"));
    EXPECT_GE(boot.screens().size(), 4u) << "opening, Wi-Fi, form, last pane, alert";
    // The device's own wallpaper lies behind the diagnostics application:
    // without it the wallpaper's veil was all there was, and the last pane
    // showed through it.
    EXPECT_TRUE(hasLine(log, "Wallpaper image (")) << log;
    EXPECT_FALSE(hasLine(log, "Wallpaper image ((null))")) << log;
    // The launcher's preference was consumed on this internal build.
    auto domain = prefs::Domain::open("com.corvex.Gantry", "mobile");
    ASSERT_TRUE(domain.ok());
    EXPECT_EQ((*domain)->getBool("LaunchGantry"), false);
}

// The hidden network is joined as a user does it: its name on the other
// network form, WPA2 chosen on the security list, the back button to the
// form, then the password.
TEST(DiagnosticsBoot, HiddenNetworkIsJoinedThroughTheOtherNetworkScreens) {
    Boot boot;
    ASSERT_TRUE(boot.tapLabel("Start Diagnostics")) << boot.gantryLog();
    ASSERT_TRUE(boot.tapLabel("Choose Another Network")) << boot.dump();
    ASSERT_TRUE(boot.waitForLabel("Security")) << boot.dump();
    ASSERT_TRUE(tessel::testing::waitFor([&] { return boot.command("type TesselHidden") == "ok"; }, 30s)) << boot.dump();
    ASSERT_TRUE(boot.tapLabel("Security"));
    ASSERT_TRUE(boot.tapLabel("WPA2")) << boot.dump();
    // Back on the form, which now asks for the password.
    // The back button is drawn by the bar, not a view of its own.
    ASSERT_TRUE(tessel::testing::waitFor([&] { return boot.command("tap-label Other Network") == "ok"; }, 30s))
        << boot.dump();
    ASSERT_TRUE(boot.tapLabel("Password")) << boot.dump();
    ASSERT_TRUE(tessel::testing::waitFor([&] { return boot.command("type tessel-hidden-2026") == "ok"; }, 30s)) << boot.dump();
    EXPECT_EQ(boot.command("return"), "ok") << boot.gantryLog();
    ASSERT_TRUE(tessel::testing::waitFor([&] { return hasLine(boot.gantryLog(), "Association completed with error (0)"); }, 60s))
        << boot.gantryLog();
}

TEST(DiagnosticsBoot, FlowStartsOverWhenTheDiagnosticsApplicationEnds) {
    Device device;
    device.diagnosticsArguments = {"--no-exit"};
    Boot boot(device);
    ASSERT_TRUE(boot.tapLabel("Start Diagnostics")) << boot.gantryLog();
    ASSERT_TRUE(boot.tapLabel("TesselGuest")) << boot.dump();
    ASSERT_TRUE(tessel::testing::waitFor([&] { return hasLine(boot.gantryLog(), "Association completed with error (0)"); }, 60s))
        << boot.gantryLog();
    boot.setReachable(true);
    for (int pass = 1; pass <= 2; ++pass) {
        SCOPED_TRACE(pass);
        // The last pane launches the application; it ends after its alert.
        ASSERT_TRUE(boot.tapLabel("Done", 90s)) << boot.dump() << boot.gantryLog();
        ASSERT_TRUE(boot.waitForLabel("Start Diagnostics")) << boot.dump();
        ASSERT_TRUE(tessel::testing::waitFor(
            [&] {
                auto log = boot.gantryLog();
                size_t n = 0;
                for (size_t at = log.find("Primary app exited, resetting flow."); at != std::string::npos;
                     at = log.find("Primary app exited, resetting flow.", at + 1))
                    ++n;
                return n == size_t(pass);
            },
            30s));
        if (pass == 2) break;
        // Starting again reaches the last pane again, which launches the
        // application again.
        ASSERT_TRUE(boot.tapLabel("Start Diagnostics"));
        // Still joined and reachable, the pane may move on by itself; else Next.
        ASSERT_TRUE(tessel::testing::waitFor(
            [&] { return boot.dump().find("\"Done\"") != std::string::npos || boot.command("tap-label Next") == "ok"; },
            60s))
            << boot.dump() << boot.gantryLog();
    }
    EXPECT_TRUE(boot.shutdownRequests().empty()) << "the application's end is no way out";
    ASSERT_TRUE(boot.tapLabel("Exit Diagnostics"));
    EXPECT_EQ(boot.waitForExit(), 0);
    EXPECT_EQ(boot.shutdownRequests(), std::vector<bool>{true});
    // Next stopped the inactivity timer for good: it never fired.
    EXPECT_FALSE(hasLine(boot.gantryLog(), "Inactivity timeout fired…"));
}

TEST(DiagnosticsBoot, ExitGivesBackTheUsersWiFiPowerOff) {
    Device device;
    device.userWiFiPower = false;
    Boot boot(device);
    // The shell turns Wi-Fi on for the diagnostics...
    ASSERT_TRUE(boot.waitForLabel("Exit Diagnostics")) << boot.gantryLog();
    ASSERT_TRUE(boot.waitForWiFiPower(true)) << boot.gantryLog();
    EXPECT_TRUE(hasLine(boot.gantryLog(), "Forcing it on now…"));
    // ...and its check-out turns it off again, as the user had it, even
    // though the shell's own later readings of the device say "on".
    ASSERT_TRUE(boot.tapLabel("Exit Diagnostics"));
    EXPECT_EQ(boot.waitForExit(), 0);
    EXPECT_TRUE(boot.waitForWiFiPower(false)) << boot.gantryLog();
    EXPECT_TRUE(hasLine(boot.gantryLog(), "Setting Wi-Fi power state to 0"));
    EXPECT_EQ(boot.shutdownRequests(), std::vector<bool>{true});
}

TEST(DiagnosticsBoot, InactivityTimeoutChecksOutAndReboots) {
    // 300 s at a scale of 0.01: three seconds without passing the Wi-Fi pane.
    Device device;
    device.timeScale = 0.01;
    Boot boot(device);
    // The timer runs from the service start: an untouched opening pane is enough.
    ASSERT_TRUE(boot.waitForLabel("Start Diagnostics")) << boot.gantryLog();
    EXPECT_EQ(boot.waitForExit(), 0);
    EXPECT_EQ(boot.shutdownRequests(), std::vector<bool>{true});
    auto log = boot.gantryLog();
    EXPECT_TRUE(hasLine(log, "Starting inactivity timer…"));
    EXPECT_TRUE(hasLine(log, "Inactivity timeout fired…"));
    EXPECT_TRUE(hasLine(log, "Gantry is checking out and will reboot (1)"));
}

TEST(DiagnosticsBoot, LockStateChangeChecksOut) {
    Boot boot;
    ASSERT_TRUE(boot.waitForLabel("Start Diagnostics")) << boot.gantryLog();
    // The first reading is the shell's; a change after it checks out.
    ASSERT_TRUE(tessel::testing::waitFor([&] { return hasLine(boot.gantryLog(), "Principal class created"); }, 30s));
    auto now = lockvault::getLockState();
    ASSERT_TRUE(lockvault::setLockState(now == lockvault::kLockStateLocked ? lockvault::kLockStateUnlocked
                                                                           : lockvault::kLockStateLocked));
    EXPECT_EQ(boot.waitForExit(), 0) << boot.gantryLog();
    EXPECT_EQ(boot.shutdownRequests(), std::vector<bool>{true});
}

TEST(DiagnosticsBoot, ExitButtonOfTheOpeningPaneChecksOut) {
    Boot boot;
    ASSERT_TRUE(boot.waitForLabel("Exit Diagnostics")) << boot.gantryLog();
    // A tap at a point of the screen: the shell's windows paint nothing of
    // their own, yet their views take it (the info button in the corner).
    const std::string dump = boot.dump();
    double width = 0, height = 0;
    const size_t frame = dump.find("frame={{0, 0}, {");
    ASSERT_NE(frame, std::string::npos) << dump;
    ASSERT_EQ(std::sscanf(dump.c_str() + frame, "frame={{0, 0}, {%lf, %lf}}", &width, &height), 2) << dump;
    const std::string tap = "tap " + std::to_string(width - 26) + " " + std::to_string(height - 26);
    ASSERT_TRUE(tessel::testing::waitFor([&] { return boot.command(tap) == "ok"; }, 30s)) << boot.dump();
    EXPECT_TRUE(tessel::testing::waitFor(
        [&] { return hasLine(boot.gantryLog(), "[Info] button was tapped. Toggling device information…"); }, 30s))
        << boot.dump();
    ASSERT_TRUE(boot.tapLabel("Exit Diagnostics")) << boot.gantryLog();
    EXPECT_EQ(boot.waitForExit(), 0);
    EXPECT_EQ(boot.shutdownRequests(), std::vector<bool>{true});
    EXPECT_TRUE(hasLine(boot.gantryLog(), "[Exit Diagnostics] button was tapped. Checking out now…"));
}

TEST(DiagnosticsBoot, ReleaseBuildIgnoresTheBootArgument) {
    Device device;
    device.internal = false;
    Boot boot(device);
    // No alternate system application: the host runs no shell and ends.
    EXPECT_EQ(boot.waitForExit(), 0);
    EXPECT_TRUE(boot.shutdownRequests().empty());
    EXPECT_TRUE(boot.gantryLog().empty());
}

TEST(DiagnosticsBoot, DiagnosticsMarkStartsTheShellOnAReleaseBuild) {
    Device device;
    device.internal = false;
    device.bootArgs = "";
    device.diagnosticsMark = true;
    Boot boot(device);
    ASSERT_TRUE(boot.tapLabel("Exit Diagnostics")) << boot.gantryLog();
    EXPECT_EQ(boot.waitForExit(), 0);
    EXPECT_EQ(boot.shutdownRequests(), std::vector<bool>{true});
}

} // namespace
