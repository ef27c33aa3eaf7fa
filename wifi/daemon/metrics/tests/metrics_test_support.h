// What the metrics tests share: the hardware they describe and the metrics
// service's records read back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/deviceports/deviceports.h"
#include "platform/metrics/metrics.h"
#include "platform/primlib/values.h"
#include "wifi/daemon/metrics/wifi_qrm_manager.h"

namespace metrics_test {

// One Wi-Fi controller with interface en0 under the "wlan" node; the node
// may carry an init failure reason, or be left out; the phone may carry
// cellular data.
inline void describeHardware(bool withWlan = true, int64_t initFailure = -1, bool cellularData = false) {
    namespace prim = tessel::prim;
    auto en0 = prim::dict({{"name", "en0"},
                           {"superclasses", prim::array({"IO80211Interface"})},
                           {"properties", prim::dict({{"BSD Name", "en0"}})}});
    auto core = prim::dict({{"name", "CorvexBCMWLANCore"},
                            {"superclasses", prim::array({"IO80211Controller"})},
                            {"children", prim::array({en0})}});
    auto wlan = prim::dict({{"name", withWlan ? "wlan" : "other"}, {"services", prim::array({core})}});
    if (initFailure >= 0) wlan->set("properties", prim::dict({{"com.corvex.wlan.init_failure", initFailure}}));
    auto description = prim::dict({{"DeviceTree", prim::dict({{"children", prim::array({wlan})}})},
                                   {"Traits", prim::dict({{"cellular-data", cellularData}})}});
    ASSERT_TRUE(tessel::deviceports::writeDescription(*description).ok());
}

// The records of one identifier submitted so far, parsed.
template <class M>
std::vector<M> records(uint32_t id) {
    WiFiQRMManagerDrainForTesting();
    std::vector<qrm::MetricRecord> all;
    EXPECT_TRUE(qrm::ReadMetricRecords(kWiFiQRMComponentId, &all));
    std::vector<M> out;
    for (const auto& r : all) {
        if (r.identifier != id) continue;
        M m;
        EXPECT_TRUE(m.ParseFromString(r.payload));
        out.push_back(m);
    }
    return out;
}

// Forgets the records, after what is still on its way to the service.
inline void clearRecords() {
    WiFiQRMManagerDrainForTesting();
    std::filesystem::remove(qrm::MetricRecordsPath(kWiFiQRMComponentId));
}

} // namespace metrics_test
