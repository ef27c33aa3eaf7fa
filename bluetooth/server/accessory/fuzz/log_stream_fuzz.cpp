// Log streams an accessory sends the log manager: packet headers (type,
// sequence byte, device), data, log-complete and crash-available markers
// and QRM records, written to files under a scratch root. Each input is a
// fresh collection.
//
// Input: records [length, bytes], each one logging custom message as it
// arrives.
#include <cstdint>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bluetooth/server/accessory/accessory_hooks.h"
#include "bluetooth/server/accessory/accessory_log_manager.h"
#include "bluetooth/server/devices/device_manager.h"

namespace {

using namespace kelp;

// An internal phone build whose delayed work never runs.
class FuzzHooks : public AccessoryHooks {
public:
    bool isPhonePlatform() override { return true; }
    bool isWatchPlatform() override { return false; }
    bool isInternalBuild() override { return true; }
    double now() override { return clock += 1; }
    uint64_t after(uint64_t, std::function<void()>) override { return 1; }
    void cancelTimer(uint64_t) override {}
    void showCrashAvailablePrompt(uint32_t, const std::string&) override {}
    void showLogRetrievalAlert(const std::vector<std::string>&, uint8_t, uint32_t, const std::string&) override {}
    void startProblemReport(const std::vector<std::string>&, uint32_t) override {}
    void submitToCrashReporter(const std::string&, const std::string&) override {}
    void submitDiagnosticsMetric(uint32_t, Device*, const uint8_t*, size_t) override {}
    void pause(uint64_t) override {}
    double clock = 0;
};

FuzzHooks gHooks;
const BdAddr kAccessory = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x02};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (std::getenv("TESSEL_ROOT") == nullptr) {
        const auto root = std::filesystem::temp_directory_path() / ("log_stream_fuzz." + std::to_string(::getpid()));
        std::filesystem::create_directories(root);
        ::setenv("TESSEL_ROOT", root.c_str(), 1);
    }
    SetAccessoryHooks(&gHooks);
    // The accessory is a known device: messages of an unknown one are
    // refused (8) before a byte is read.
    (void)DeviceManager::instance()->getDevice(kAccessory, true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    AccessoryLogManager* m = AccessoryLogManager::instance();
    m->resetForTesting();
    size_t i = 0;
    while (i < size) {
        const size_t n = data[i++];
        const size_t take = n < size - i ? n : size - i;
        // A buffer of exactly the record's length, so a read past it shows.
        std::vector<uint8_t> packet(data + i, data + i + take);
        m->recvLoggingHandler(kAccessory, kAccessoryLogStreamType, uint16_t(packet.size()),
                              packet.empty() ? nullptr : packet.data());
        i += take;
    }
    m->resetForTesting();
    std::error_code ec;
    std::filesystem::remove_all(AccessoryLogManager::logDirectory(), ec);
    return 0;
}
