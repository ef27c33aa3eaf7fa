// What clients send as property lists to the routines: network
// dictionaries and arrays, policies (or their identifiers), scan requests
// and GAS queries, each through the conversion its routine uses. A record
// that is accepted must come back out as a dictionary a reply can carry.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "wifi/daemon/manager/wifi_client_record.h"
#include "wifi/daemon/manager/wifi_manager_policies.h"
#include "wifi/daemon/manager/wifi_routines_device.h"
#include "wifi/daemon/wifi_message_plists.h"
#include "wifi/daemon/wifi_network.h"

namespace prim = tessel::prim;
using prim::Ref;

namespace {

void mustSerialize(const prim::Value* value) {
    if (!value) return;
    uint64_t address = 0;
    uint32_t length = 0;
    WiFiCopyToOutOfLineMemory(value, &address, &length);
    if (!address) {
        std::fprintf(stderr, "an accepted record did not serialize\n");
        std::abort();
    }
    WiFiDeallocateOutOfLineMemory(address, length);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto value = Ref<prim::Value>::adopt(_WiFiCopyUnserialized(data, size));
    if (!value) return 0;

    // A network argument (add, join, stop, geotags).
    if (auto network = Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, value.get()))) {
        auto record = Ref<prim::Dictionary>::adopt(WiFiNetworkCopyRecord(network.get()));
        mustSerialize(record.get());
        (void)WiFiNetworkGetSSID(network.get());
        (void)WiFiNetworkIsEAP(network.get());
    }
    // A policy argument: a dictionary, or an identifier for removal.
    if (auto policy = Ref<prim::Value>::adopt(WiFiPolicyCreateFromClientData(value.get()))) {
        if (policy->typeID() == WiFiPolicyGetTypeID()) {
            auto one = prim::Array::make();
            one->append(policy);
            auto records = Ref<prim::Array>::adopt(WiFiPolicyCopyRecordArray(one.get()));
            mustSerialize(records.get());
        }
    }
    auto dict = prim::cast<prim::Dictionary>(value);
    auto array = prim::cast<prim::Array>(value);
    // A scan request.
    if (dict) {
        auto request = Ref<prim::Dictionary>::adopt(WiFiRoutineCopyScanRequest(dict.get(), prim::str("fuzz").get(), 1));
        (void)request->getInt("SCAN_MAXAGE");
        (void)request->getInt("SCAN_NUM_SCANS");
        (void)request->get<prim::String>("SSID_STR");
        mustSerialize(request.get());
    }
    // A GAS query: the dictionary's "networks" or the array as networks.
    if (dict || array) {
        auto networks = array ? array : (dict ? dict->getArray("networks") : nullptr);
        auto parameters = dict ? dict : prim::Dictionary::make();
        if (networks) {
            auto query = Ref<prim::Dictionary>::adopt(WiFiRoutineCopyGasRequest(parameters.get(), networks.get()));
            // The device takes records, never the client's raw entries.
            if (query)
                for (const auto& n : *query->getArray("GAS_NETWORKS"))
                    if (!WiFiNetworkFromValue(n.get())) {
                        std::fprintf(stderr, "a GAS query carried an entry that is not a network record\n");
                        std::abort();
                    }
        }
        if (array) {
            auto records = Ref<prim::Array>::adopt(WiFiNetworkCreateArrayFromRecords(array.get()));
            auto policies = Ref<prim::Array>::adopt(WiFiPolicyCreateArrayFromRecords(array.get()));
            (void)records;
            (void)policies;
        }
    }
    return 0;
}
