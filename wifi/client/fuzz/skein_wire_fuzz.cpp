// The message decoder of the service's routines and callbacks against
// arbitrary messages. The first byte picks the layout: a routine's request
// (0..105), a routine's reply (106..211) or a callback (212..224). The rest
// is the message; its header's size is the length given, as a receiver's
// buffer would hold it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "wifi/client/skein_routines.h"
#include "wifi/client/skein_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 + sizeof(skein::wire::MessageHeader)) return 0;
    const unsigned pick = data[0];
    std::string kinds;
    bool reply = false;
    if (pick < skein::kRoutineCount) {
        for (const char* c = skein::kRoutines[pick].arguments; *c; ++c)
            if (*c != 'A') kinds += *c;
    } else if (pick < 2 * skein::kRoutineCount) {
        kinds = skein::kRoutines[pick - skein::kRoutineCount].results;
        reply = true;
    } else if (const char* k = skein::wire::callbackKinds(int32_t(pick - 2 * skein::kRoutineCount) +
                                                           skein::wire::kFirstCallbackId)) {
        kinds = k;
    } else {
        return 0;
    }
    std::vector<uint64_t> buffer((size - 1) / 8 + 1, 0);
    std::memcpy(buffer.data(), data + 1, size - 1);
    auto* msg = reinterpret_cast<skein::wire::MessageHeader*>(buffer.data());
    msg->size = uint32_t(size - 1);
    skein::wire::Fields out;
    (void)skein::wire::decode(msg, kinds, reply, &out);
    return 0;
}
