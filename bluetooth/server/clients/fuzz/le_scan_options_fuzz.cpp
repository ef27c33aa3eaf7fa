// A client's scan request, as the connection decodes it: its option
// dictionary parsed with every set of session rights, and each request that
// parses matched, as a scan agent, against reports of the kinds it asks for.
#include <cstddef>
#include <cstdint>
#include <span>

#include "bluetooth/server/clients/hopwire_args.h"
#include "bluetooth/server/clients/le_hopwire_session.h"
#include "bluetooth/server/le/le_scan_agent.h"
#include "platform/hopwire/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    using namespace kelp;
    auto frame = tessel::hopwire::wire::decode(std::span<const uint8_t>(bytes, size), {});
    if (!frame) return 0;
    auto args = frame->message->getDictionary(kSHMsgArgs);
    std::vector<UuidValue> services;
    hw::Object* optionsObject = nullptr;
    if (unpackHopwireArgs(args, true,
                          {{"kSHMsgArgUUIDs", hopwireToUuidList, &services},
                           {"kSHMsgArgOptions", hopwireToObject, &optionsObject}}) != 0)
        return 0;
    const auto options = hw::Ref<hw::Object>::retain(optionsObject);
    for (const LeScanOptionRights rights : {LeScanOptionRights{0, false, false}, LeScanOptionRights{2, true, true}}) {
        LeScanOptions parsed;
        parsed.serviceUuids = services;
        if (ParseLeScanOptions(options, parsed, rights) != 0) continue;
        LeScanAgent agent(parsed, true, kAppStateDaemon);
        // A report carrying what the request asks for, and one of the
        // maker's manufacturer data with every hashed UUID bit set.
        auto record = LeAdvertisementData::create();
        record->serviceUuids = parsed.serviceUuids;
        record->solicitedServiceUuids = parsed.solicitedServiceUuids;
        record->rssi = -50;
        uint8_t mfg[22] = {uint8_t(CorvexCompanyId & 0xFF), uint8_t(CorvexCompanyId >> 8), 1};
        for (size_t i = 3; i < 19; ++i) mfg[i] = 0xFF;
        record->manufacturerData = ByteBuffer::create(mfg, sizeof mfg);
        const LeDeviceUuid device{1};
        for (uint64_t now : {1000u, 1001u}) {
            std::vector<UuidValue> hashed;
            (void)agent.matches(device, record, hashed, now);
        }
    }
    return 0;
}
