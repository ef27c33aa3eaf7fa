// Log streams an accessory sends the log manager: packet headers (type,
// sequence byte, device), data, log-complete and crash-available markers
// and QRM records, written to files under a scratch root. Each input is a
// fresh collection.
//
// Input: records [length, bytes], each one logging custom message as it
// arrives.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "bluetooth/server/accessory/fuzz/accessory_log_fuzz_support.h"

namespace {

using namespace kelp;
using log_fuzz::kAccessory;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    log_fuzz::SetUpLogFuzzing("log_stream_fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    AccessoryLogManager* m = AccessoryLogManager::instance();
    m->resetForTesting();
    size_t i = 0;
    while (i < size) {
        const size_t n = data[i++];
        const size_t take = n < size - i ? n : size - i;
        // A buffer of exactly the record's length, so a read past it shows.
        std::vector<uint8_t> packet(data + i, data + i + take);
        m->recvLoggingHandler(kAccessory, kAccessoryLogStreamType, uint16_t(packet.size()),
                              packet.empty() ? nullptr : packet.data());
        i += take;
    }
    m->resetForTesting();
    std::error_code ec;
    std::filesystem::remove_all(AccessoryLogManager::logDirectory(), ec);
    return 0;
}
