// A client's serialized out-of-band pairing data: any bytes parse to two
// values (a block of another tag left zero) or to none, and what parses writes back to the same blocks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bluetooth/server/le/le_managers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    kelp::LeOobData data;
    const kelp::LeOobData zero;
    // Bytes from outside never fill the key fields.
    const bool parsed = data.parse(bytes, size);
    if (data.publicKey != zero.publicKey || data.privateKey != zero.privateKey) std::abort();
    if (!parsed) {
        if (data.random != zero.random || data.confirm != zero.confirm) std::abort();
        return 0;
    }
    const std::vector<uint8_t> again = data.serialize();
    kelp::LeOobData reread;
    if (!reread.parse(again.data(), again.size()) || reread.random != data.random || reread.confirm != data.confirm)
        std::abort();
    return 0;
}
