// What the log manager's fuzz targets share: hooks of an internal phone
// build whose delayed work never runs, whose waits take no time and whose
// prompts and metrics go nowhere, and the process set-up (a scratch
// TESSEL_ROOT, the hooks, the accessory as a known device).
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bluetooth/server/accessory/accessory_hooks.h"
#include "bluetooth/server/accessory/accessory_log_manager.h"
#include "bluetooth/server/devices/device_manager.h"

namespace kelp::log_fuzz {

class FuzzHooks : public AccessoryHooks {
public:
    bool isPhonePlatform() override { return true; }
    bool isWatchPlatform() override { return false; }
    bool isInternalBuild() override { return true; }
    double now() override { return clock += 1; }
    uint64_t after(uint64_t, std::function<void()>) override { return 1; }
    void cancelTimer(uint64_t) override {}
    void pause(uint64_t) override {}
    void showCrashAvailablePrompt(uint32_t, const std::string&) override {}
    void showLogRetrievalAlert(const std::vector<std::string>&, uint8_t, uint32_t, const std::string&) override {}
    void startProblemReport(const std::vector<std::string>&, uint32_t) override {}
    void submitToCrashReporter(const std::string&, const std::string&) override {}
    void submitDiagnosticsMetric(uint32_t, Device*, const uint8_t*, size_t) override {}
    double clock = 0;
};

inline const BdAddr kAccessory = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x02};

// A scratch root named after the target (unless TESSEL_ROOT is set), the
// hooks, and the accessory known to the device manager: messages of an
// unknown device are refused (8) before a byte of them is read.
inline void SetUpLogFuzzing(const char* target) {
    if (std::getenv("TESSEL_ROOT") == nullptr) {
        const auto root =
            std::filesystem::temp_directory_path() / (std::string(target) + "." + std::to_string(::getpid()));
        std::filesystem::create_directories(root);
        ::setenv("TESSEL_ROOT", root.c_str(), 1);
    }
    static FuzzHooks hooks;
    SetAccessoryHooks(&hooks);
    (void)DeviceManager::instance()->getDevice(kAccessory, true);
}

} // namespace kelp::log_fuzz
