// ANQP answers as access points send them, decoded by the driver-access
// layer and matched against the known Hotspot 2.0 accounts: whatever the
// bytes, the caller hears exactly once, and a network marked home operator is
// also provisioned.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/primlib/values.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/wifi_network.h"
#include "wifi/driverapi/corvex80211_queries.h"

using namespace tessel;

namespace {

WiFiDeviceManager* manager() {
    static WiFiDeviceManager* dm = [] {
        auto m = prim::make<WiFiDeviceManager>();
        auto account = [](prim::Ref<prim::Dictionary> properties) {
            properties->set("SSID_STR", "Account");
            properties->set("EnterpriseProfile", prim::dict({{"EAPClientConfiguration", prim::Dictionary::make()}}));
            return prim::Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, properties.get()));
        };
        m->hs20EnabledAccounts = prim::array({
            account(prim::dict({{"DomainName", "example.com"}, {"MCCandMNC", prim::array({"310260"})}})),
            account(prim::dict({{"NaiRealmName", prim::array({"realm.example"})},
                                {"RoamingConsortiumOIs", prim::array({"506F9A"})}})),
        });
        m->hs20DisabledAccounts = prim::array({account(
            prim::dict({{"DomainName", "example.org"}, {"NaiRealmName", prim::array({"roam.example"})},
                        {"SPRoaming", false}}))});
        return m.detach();
    }();
    return dm;
}

void counted(WiFiDeviceManager*, prim::String*, prim::Array*, int32_t, void* context) { ++*static_cast<int*>(context); }

bool isTrue(const WiFiNetwork* network, const char* key) {
    auto* b = dynamic_cast<prim::Boolean*>(WiFiNetworkGetProperty(network, key));
    return b && b->value();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto response = prim::Dictionary::make();
    _parseAnqpElements(data, size, response.get());
    auto network = prim::Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, prim::dict({{"SSID_STR", "Hotspot"}}).get()));
    WiFiNetworkSetHS20GasResponse(network.get(), response.get());
    int calls = 0;
    __WiFiDeviceManagerSetHS20HomeOperatorNetwork(nullptr, nullptr, prim::array({network}).get(), 0,
                                                  new WiFiDeviceManagerGasRequest{manager(), counted, &calls});
    if (calls != 1) std::abort();
    if (isTrue(network.get(), "HS20HomeOperatorNetwork") && !WiFiNetworkIsHS20Provisioned(network.get())) std::abort();
    return 0;
}
