// A client's advertising request, as the connection decodes it: its
// dictionary parsed with and without the manufacturer-data advertising
// right, and each request that parses packed beside a second session's into
// one and two instances, which must stay within their areas; their AD
// structures chain exactly to their lengths unless the client's own
// manufacturer data (whole structures, copied unchanged) is among them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "bluetooth/server/clients/le_hopwire_session.h"
#include "bluetooth/server/le/le_advertising_packer.h"
#include "bluetooth/server/le/le_scan_agent.h"
#include "platform/hopwire/wire.h"

namespace {

// Every AD structure's length byte must lead exactly to the end.
void checkChain(const uint8_t* bytes, size_t length, size_t room, bool chained) {
    if (length > room) std::abort();
    if (!chained) return;
    size_t offset = 0;
    while (offset < length) {
        const size_t n = bytes[offset];
        if (n == 0 || offset + 1 + n > length) std::abort();
        offset += 1 + n;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    using namespace kelp;
    auto frame = tessel::hopwire::wire::decode(std::span<const uint8_t>(bytes, size), {});
    if (!frame) return 0;
    auto args = frame->message->get(kSHMsgArgs);
    for (const bool entitled : {false, true}) {
        RefPtr<LeAdvertisementData> request = LeAdvertisementData::create();
        if (ParseLeAdvertisingRequest(args, entitled, *request) != 0) continue;
        for (const int32_t state : {kAppStateForegroundRunning, kAppStateDaemon, kAppStateBackgroundRunning}) {
            LeAdvertisingRequest mine{"fuzz", state, true, request};
            auto other = LeAdvertisementData::create();
            other->connectable = true;
            other->localName = "Other";
            other->serviceUuids = {UuidValue::from16(0x180F)};
            LeAdvertisingRequest theirs{"other", kAppStateForegroundRunning, false, other};
            for (const uint8_t count : {uint8_t(1), uint8_t(2)}) {
                const LeAdvertisingPacking p =
                    LeBuildAdvertisingInstances({mine, theirs}, count, state != kAppStateDaemon);
                const bool chained = ByteBuffer::length(request->manufacturerData) == 0;
                for (const LeAdvertisingInstance& i : p.instances) {
                    checkChain(i.data, i.dataLength, kLeAdvertisingDataRoom, chained);
                    checkChain(i.scanResponse, i.scanResponseLength, kLeScanResponseRoom, true);
                }
            }
        }
    }
    return 0;
}
