// A payload from the paired watch: a keyed archive whose root is a list of
// sync records (and the list's version entry, in it or beside it in the
// archive), a companion-network dictionary or a country code. Whatever arrives decodes as one of them or
// as nothing; a version entry reads back as it is written; every record the receiver
// would take gives a network whose own sync record is well formed, and the
// matching and classification calls hold on it.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/primlib/values.h"
#include "platform/testing/fuzz_check.h"
#include "wifi/daemon/manager/wifi_manager.h"
#include "wifi/daemon/manager/wifi_network_sync_helper.h"
#include "wifi/daemon/manager/wifi_peer_relay_sync_engine.h"
#include "wifi/daemon/wifi_network.h"

using namespace tessel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto* manager = new WiFiManager;
    static auto* fiveGhz = WiFiNetworkCreate(
        nullptr, prim::dict({{"SSID_STR", "Five"}, {"GUESSED_2ghzBSSID1", "0:1b:2c:3d:4e:f"},
                             {"GUESSED_2ghzBSSID3", "0:1b:2c:3d:4e:11"}}).get());
    auto payload = WiFiPeerRelaySyncDecodePayload(std::span<const uint8_t>(data, size));
    testing::fuzzCheck((payload.type == -1) == !payload.root);
    if (payload.type != kWiFiPeerRelaySyncKnownNetworks) return 0;
    auto list = prim::cast<prim::Array>(payload.root);
    testing::fuzzCheck(list != nullptr);
    for (const auto& item : *list) {
        if (WiFiPeerRelaySyncIsListVersionEntry(item.get())) {
            // A version entry is no record, and reads back as it was written.
            testing::fuzzCheck(!WiFiNetworkSyncHelperIsWellFormedRecord(item.get()));
            auto version = WiFiPeerRelaySyncParseListVersion(item.get());
            if (!version) continue;
            auto again = WiFiPeerRelaySyncParseListVersion(WiFiPeerRelaySyncCreateListVersionEntry(*version).get());
            testing::fuzzCheck(again && again->session == version->session && again->generation == version->generation &&
                               again->peerSession == version->peerSession &&
                               again->peerGeneration == version->peerGeneration && again->changed == version->changed);
            continue;
        }
        if (!WiFiNetworkSyncHelperIsWellFormedRecord(item.get())) continue;
        auto record = prim::cast<prim::Dictionary>(item);
        const int security = WiFiNetworkSyncHelperGetNetworkSecurity(record.get());
        testing::fuzzCheck(security >= 0 && security <= 3);
        (void)WiFiNetworkSyncHelperIsNetworkSyncable(record.get());
        auto network = prim::Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, record.get()));
        testing::fuzzCheck(network != nullptr);
        auto again = prim::Ref<prim::Dictionary>::adopt(
            WiFiNetworkSyncHelperCreateSyncableNetworkRecord(network.get(), manager));
        testing::fuzzCheck(again && again->getString("SSID_STR") == record->getString("SSID_STR"));
        const int index = WiFiNetworkSyncHelperGetGuessedBssidIndexMatching2GhzNetworkWith5GhzNetwork(network.get(), fiveGhz);
        testing::fuzzCheck(index >= -1 && index <= 3);
        auto rebuilt = prim::Ref<WiFiNetwork>::adopt(WiFiNetworkSyncHelperCreateNetworkRef(record.get()));
        testing::fuzzCheck(rebuilt != nullptr);
    }
    return 0;
}
