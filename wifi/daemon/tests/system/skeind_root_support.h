// The test root of a skeind system test: the launch job wardend starts
// skeind from, the entitlement policy, private values shown in its log, and
// the simulated Wi-Fi hardware (device description, driver, interface list)
// for tests that need a device.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/primlib/values.h"
#include "platform/testing/helper_process.h"
#include "wifi/client/skein_client.h"

namespace skeind_test {

inline constexpr const char* kLabel = "com.corvex.skeind";

// The root is emptied (its launcher and the processes the case left ended)
// after each case. A suite that makes its daemons and driver once, in
// SetUpTestSuite, calls this there: its cases then share the root, which is
// emptied once the suite has ended.
void keepRootThroughSuite();

std::string skeindLog();
std::string skeindOutput();
// skeind's log in another root (a second device).
std::string skeindLog(const std::filesystem::path& root);
// The process id of the newest skeind wardend started (0 before the first).
pid_t skeindPid();
// How often `text` occurs in skeind's log, from offset `from` on.
size_t countInLog(const std::string& text, size_t from = 0);

// The launch job, private data shown, and the policy giving the access
// entitlement to this test and `entitledHelpers` (programs in the bin
// directory); `plainHelpers` get an empty entitlement set.
void writeSkeindRoot(const std::vector<std::string>& entitledHelpers, const std::vector<std::string>& plainHelpers);
// The same in `root` (another device's root).
void writeSkeindRoot(const std::filesystem::path& root, const std::vector<std::string>& entitledHelpers,
                     const std::vector<std::string>& plainHelpers);
// Ends the root's wardend (and so skeind) and waits for it.
void stopWarden();

// en0 on its 802.11 controller in the device description, and the
// simulated driver on `fixture`, publishing en0 in the dynamic store's
// interface list. `traits` become the description's device traits; with
// `root`, the hardware is that root's (another device's).
// The device tree node of that controller ("wlan" with its en0), for a
// description a test writes itself.
tessel::prim::Ref<tessel::prim::Dictionary> wifiControllerNode();
struct SimulatedWiFi {
    std::unique_ptr<tessel::testing::HelperProcess> driver;
};
std::unique_ptr<SimulatedWiFi> startSimulatedWiFi(const std::string& fixture = "run.plist",
                                                  const tessel::prim::Dictionary* traits = nullptr,
                                                  const std::optional<std::filesystem::path>& root = std::nullopt);

// True once skeind lists a device to `client`, within `wait`.
bool waitForDevice(skein::Client& client, std::chrono::seconds wait = std::chrono::seconds(20));

// The common start of a test of one device: the root written for this
// test alone, the simulated driver on `fixture`, and a client that sees
// skeind's device. Fails the calling test (fatally) where a step fails.
struct RunningWiFi {
    std::unique_ptr<SimulatedWiFi> hardware;
    std::unique_ptr<skein::Client> client;
};
void startWiFiWithDevice(RunningWiFi& wifi, const std::string& fixture = "run.plist");

} // namespace skeind_test
