// Soft-error events as the driver's reports bring them: byte 0 picks the
// event (the transmit-failure history of event 4 or the link-quality report
// of event 12), byte 1 how many seconds pass before it, the rest is the
// property list. Any keys of any type are handled without a crash, and the
// manager keeps its bounds: the ring slot below 5, at most 20 stall times
// and a bounded number of baseline snapshots in the open context.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"
#include "platform/testing/fuzz_check.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/softerror/wifi_soft_error_manager.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_logging.h"

using namespace tessel;

namespace {

double gNow = 1000;

struct State {
    prim::Ref<WiFiDevice> device;
    prim::Ref<WiFiDeviceManager> deviceManager;
    prim::Ref<WiFiSoftErrorManager> softErrors;
};

State& state() {
    static State* s = [] {
        WiFiSoftErrorEnvironment env;
        env.now = [] { return gNow; };
        env.internetReachable = [] { return false; };
        env.reportingDisabled = [](WiFiManager*, double* timeout) {
            *timeout = 0;
            return true;
        };
        WiFiSoftErrorSetEnvironmentForTesting(env);
        auto* st = new State;
        st->device = prim::make<WiFiDevice>();
        st->device->bsdName = prim::str("en0");
        st->deviceManager = prim::Ref<WiFiDeviceManager>::adopt(WiFiDeviceManagerCreate(nullptr, st->device.get()));
        st->softErrors = prim::Ref<WiFiSoftErrorManager>::adopt(WiFiSoftErrorManagerCreate(nullptr, nullptr, ""));
        return st;
    }();
    return *s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    State& s = state();
    WiFiLoggingResetBuffer();
    const int32_t event = (data[0] & 1) ? kWiFiSoftErrorEventLQMInfo : kWiFiSoftErrorEventTxDataStall;
    gNow += data[1];
    auto value = prim::readPlist(std::span<const uint8_t>(data + 2, size - 2));
    prim::Value* v = value ? value.value().get() : nullptr;
    // A stall found earlier would hold every later event back.
    s.softErrors->wifiSoftErrorsInProcessStateUnset(0x7f);
    s.softErrors->wifiSoftErrorEventHandlerEventTypeEventData(
        event == kWiFiSoftErrorEventLQMInfo ? nullptr : s.deviceManager.get(), event, v);
    testing::fuzzCheck(s.softErrors->primaryInterfaceStatsHistoryIdx < 5);
    if (s.softErrors->txDataStallErrors && !s.softErrors->txDataStallErrors->empty()) {
        const auto& context = s.softErrors->txDataStallErrors->front();
        testing::fuzzCheck(!context->errorContextData || context->errorContextData->size() <= 20);
        testing::fuzzCheck(context->statsRecordData.size() <= 8);
    }
    return 0;
}
