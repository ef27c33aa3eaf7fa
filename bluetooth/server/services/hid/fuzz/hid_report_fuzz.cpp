// Reports from a HID device through a virtual HID device to the system's
// HID layer: the input report itself, and the same bytes as the answer to
// a get-report request whose buffer size the first byte gives. The answer
// must be cut to the caller's buffer, never past it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/services/hid/virtual_hid_device.h"

namespace {

namespace dp = tessel::deviceports;

// Answers every request at once with the fuzzer's bytes, as the stack's
// answer would arrive.
class ImmediateHandler : public kelp::HidReportHandler {
public:
    bool getReport(kelp::VirtualHidDevice* device, uint8_t, uint8_t) override {
        device->getReportResult(success, answer, answerLength);
        return true;
    }
    bool setReport(kelp::VirtualHidDevice* device, uint8_t reportType, uint8_t, const uint8_t*, size_t) override {
        if (reportType == kelp::kHidReportTypeInput) return false;
        device->setReportResult(success);
        return true;
    }
    const uint8_t* answer = nullptr;
    size_t answerLength = 0;
    bool success = true;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 5000) return 0;
    static kelp::Device device(kelp::BdAddr{0x00, 0x1B, 0xDC, 0x31, 0x64, 0x01});
    ImmediateHandler handler;
    const size_t capacity = data[0];
    handler.success = (data[1] & 1) == 0;
    handler.answer = data + 2;
    handler.answerLength = size - 2;

    auto* virtualDevice = new kelp::VirtualHidDevice(&handler);
    virtualDevice->open(&device);
    virtualDevice->activate();
    virtualDevice->inputReport(data + 2, size - 2);
    auto hid = virtualDevice->hidDevice();
    if (!hid) __builtin_trap();
    const size_t kept = hid->copyInputReports().size();
    if (kept != ((size - 2 >= 1 && size - 2 <= dp::UserHidDevice::kMaxReport) ? 1u : 0u)) __builtin_trap();

    // A guard byte past the caller's buffer must survive.
    std::vector<uint8_t> buffer(capacity + 1, 0xA5);
    size_t length = capacity;
    const dp::Return got = hid->requestGetReport(dp::kUserHidReportFeature, data[1], buffer.data(), &length);
    if (buffer[capacity] != 0xA5) __builtin_trap();
    if (handler.success) {
        const size_t expected = capacity < size - 2 ? capacity : size - 2;
        if (got != kelp::kHidReturnSuccess || length != expected) __builtin_trap();
        if (expected != 0 && std::memcmp(buffer.data(), data + 2, expected) != 0) __builtin_trap();
    } else if (got != kelp::kHidReturnError) {
        __builtin_trap();
    }
    const dp::Return set = hid->requestSetReport(data[1] % 3, 0, data + 2, size - 2);
    if (size - 2 <= dp::UserHidDevice::kMaxReport && data[1] % 3 == dp::kUserHidReportInput &&
        set != kelp::kHidReturnError)
        __builtin_trap();

    virtualDevice->close();
    virtualDevice->destroy();
    return 0;
}
