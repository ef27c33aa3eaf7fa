// Test drivers of the networks-of-interest manager, for every test program
// that needs one of a given device class or with a home ranking.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "platform/deviceports/deviceports.h"
#include "platform/devicetraits/devicetraits.h"
#include "platform/networkkit/networkkit.h"
#include "platform/testing/testing.h"
#include "wifi/daemon/context/wifi_noi_manager.h"

namespace noi_test {

inline void writeDeviceClass(int32_t deviceClass) {
    namespace prim = tessel::prim;
    auto traits = deviceClass ? prim::dict({{"DeviceClassNumber", deviceClass}}) : prim::Dictionary::make();
    EXPECT_TRUE(tessel::deviceports::writeDescription(*prim::dict({{"Traits", traits}})).ok());
    tessel::devicetraits::reload();
}

// A manager of its own on `deviceClass` (the device describes no class
// again afterwards). With a ranking (network name -> attachment value) it
// tracks one at-home NOI carrying it until the ranking has arrived, then
// stops tracking again as a home marking would.
inline std::unique_ptr<WiFiNOIManager> makeNOIManager(int32_t deviceClass,
                                                      const std::map<std::string, double>& ranking = {}) {
    writeDeviceClass(deviceClass);
    auto m = WiFiNOIManager::create();
    writeDeviceClass(0);
    if (!m || ranking.empty()) return m;
    tessel::networkkit::noi::addBuiltinNOI({1, true, "Home", ranking, false});
    m->asyncTrackNetworksOfInterest(true);
    EXPECT_TRUE(tessel::testing::waitFor([&] { return m->sortedTopHomeNetworks().size() == ranking.size(); }));
    m->asyncTrackNetworksOfInterest(false);
    m->dispatchQueue()->sync([] {});
    return m;
}

// Puts a manager's NOI manager back when it goes: declare it after the
// replacement, so that the slot never names a freed one.
class SlotRestore {
public:
    explicit SlotRestore(WiFiNOIManager*& slot) : slot_(slot), was_(slot) {}
    ~SlotRestore() { slot_ = was_; }
    SlotRestore(const SlotRestore&) = delete;
    SlotRestore& operator=(const SlotRestore&) = delete;

private:
    WiFiNOIManager*& slot_;
    WiFiNOIManager* was_;
};

} // namespace noi_test
