// Off-events of the user's auto-join switch as the network-history store
// hands them back (a property list): each entry, whatever its types, must
// give an on-event record with sane fields and never read a location that
// is not one.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/manager/wifi_context.h"
#include "wifi/daemon/metrics/wifi_metrics.h"

using namespace tessel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto parsed = prim::readPlist(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed) return 0;
    static const auto here = prim::Ref<WiFiLocation>::adopt(WiFiLocationCreate(48.85, 2.35, 10, nullptr));
    auto check = [](const prim::Value* stored) {
        const WiFiLocation* const locations[] = {nullptr, here.get()};
        for (const WiFiLocation* location : locations) {
            std::unique_ptr<WiFiUserAutoJoinEventRecord> record(
                __WiFiDeviceManagerCreateUserAutoJoinOnEvent(stored, location, 800000000, 0, 1));
            if (!record || record->enabled != 1 || !std::isfinite(record->secondsDisabled)) std::abort();
            if (!location && (record->distanceMetres != 0 || record->locationState != 1)) std::abort();
            if (record->locationState != 1 && record->locationState != 3) std::abort();
        }
    };
    if (auto* events = dynamic_cast<const prim::Array*>(parsed.value().get()))
        for (size_t i = 0; i < events->size(); ++i) check(events->at(i).get());
    else
        check(parsed.value().get());
    return 0;
}
