// Set-up for system tests of kelpd with a simulated controller: the device
// description names the controller, the test binary gets a policy entry,
// btcontroller runs on its UART (powered off, for Chipwright's boot script
// to power on) and kelpd's transport, H4 over that UART, is in the
// environment that wardend, and through it kelpd, inherits. Tear-down ends wardend (and with it kelpd) and the controller.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bluetooth/server/core/session_client.h"
#include "platform/testing/helper_process.h"

namespace kelp::testing {

inline constexpr const char* kSimulatedChip = "chip1";

std::string kelpdLog();
// tshark's output for `arguments` over `trace` (standard error dropped).
std::string tshark(const std::filesystem::path& trace, const std::string& arguments);
std::string kelpdOutput();
// The end of kelpd's log, for failure messages.
std::string kelpdLogTail(size_t bytes = 4000);

std::string wardenLog();
// The pids of kelpd's starts that wardend logged, in order, from the log's
// offset `from` on (the logs of a test process's root outlive its cases).
std::vector<pid_t> kelpdStarts(size_t from = 0);

// How often `text` stands in `log`.
size_t countOf(const std::string& log, const std::string& text);
// The text of the device UUID in an event line ("uuid(...)"), empty when
// it has none.
std::string deviceUuidOf(const std::string& line);

// btcontroller's arguments for the simulated chip: on the air or not, then
// `more` (later options win).
std::vector<std::string> simulatedChipArgs(bool air, const std::vector<std::string>& more = {});

// A command to the simulated chip's control socket ("vendor-event ...",
// "hwerror 240"); true when it answered "ok".
bool controlSimulatedChip(const std::vector<std::string>& words);

// Whether kelpd's local device `device` became connectable within `limit`,
// asked of it through `client` (0xfa30f). Making it connectable (0xfa30e)
// only queues the change: a remote that pages before the controller scans
// is never heard, and its page times out with nobody refusing it.
bool waitUntilConnectable(kelp::SessionClient& client, uint64_t device,
                          std::chrono::milliseconds limit = std::chrono::seconds(20));

// Writes the root's device description: a "bluetooth" node on the
// simulated controller with `address` (most significant byte first), the
// product traits of the catalogued product.
void writeSimulatedDescription(bool internalBuild, const std::string& productType, int deviceClassNumber,
                               const std::vector<uint8_t>& address);
inline const std::vector<uint8_t> kSimulatedChipAddress = {2, 0x11, 0x22, 0x33, 0x44, 0x55};

class KelpdSystemTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the device description: a "bluetooth" node on the simulated
    // controller; call before the daemon starts. A product type selects
    // the controller object's chipset.
    void writeDescription(bool internalBuild, const std::string& productType = "");
    // Connects (wardend starts kelpd on demand) and waits until the power
    // manager has brought the stack to STACK_READY.
    std::unique_ptr<SessionClient> startUntilStackReady(std::chrono::seconds timeout = std::chrono::seconds(15));
    // kelpd's log since this case began: the logs of the process's root
    // keep the daemons of earlier cases.
    std::string kelpdLogOfCase() const;
    // wardend's log since this case began, the same way.
    std::string wardenLogOfCase() const;

    std::optional<tessel::testing::HelperProcess> controller_;
    // More btcontroller options (an older --core-version); set before SetUp.
    std::vector<std::string> controllerOptions_;
    // The controller on the shared air (remote devices in range); set before SetUp.
    bool onAir_ = false;
    // The device class trait (1 a phone, which offers every service); 0
    // leaves it out. Set before SetUp.
    int deviceClassNumber_ = 0;
    // Where kelpd's and wardend's logs ended when the case began.
    size_t kelpdLogFrom_ = 0;
    size_t wardenLogFrom_ = 0;
};

} // namespace kelp::testing
