// Buddy responses, power reports and debug data as an accessory with the
// accessory chip sends them while a crash check, a trace collection or
// power logging runs: the collection's kind and offset stay within the
// chip's logs, files stay within their logs' sizes, and nothing is read
// past a response.
//
// Input: a status byte (1 crash check, 2 trace collection, else power
// logging), then records [type, length, bytes]: type 0 a buddy response,
// 1 debug data, 2 app diagnostics, 3 a log stream packet.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bluetooth/server/accessory/accessory_chip_records.h"
#include "bluetooth/server/accessory/fuzz/accessory_log_fuzz_support.h"

namespace {

using namespace kelp;
using log_fuzz::kAccessory;

constexpr uint32_t kTypes[] = {4, 128, 32, kAccessoryLogStreamType};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    log_fuzz::SetUpLogFuzzing("chip_collection_fuzz");
    AccessoryLogManager::instance()->stackDidStart();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    AccessoryLogManager* m = AccessoryLogManager::instance();
    m->resetForTesting();
    m->stackDidStart();
    const uint8_t status = data[0] == 1 || data[0] == 2 ? data[0] : kAccessoryLoggingPower;
    m->beginChipCollectionForTesting(status);
    size_t i = 1;
    while (i + 2 <= size) {
        const uint32_t type = kTypes[data[i] % 4];
        const size_t n = data[i + 1];
        i += 2;
        const size_t take = n < size - i ? n : size - i;
        // A buffer of exactly the record's length, so a read past it shows.
        std::vector<uint8_t> record(data + i, data + i + take);
        m->recvLoggingHandler(kAccessory, type, uint16_t(record.size()), record.empty() ? nullptr : record.data());
        i += take;
        const AccessoryLogManager::ChipCollectionState s = m->chipCollectionState();
        const size_t logSize = ChipLogKindSize(s.kind);
        if (s.lastCommand.size() > kBuddyCommandMax) __builtin_trap();
        if (logSize != 0 && s.offset > logSize) __builtin_trap();
    }
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(AccessoryLogManager::logDirectory(), ec)) {
        const std::string name = entry.path().filename().string();
        // A chip log file never holds more than its log.
        if (name.rfind("Accessory_", 0) == 0 && entry.file_size() > 8192) __builtin_trap();
    }
    m->resetForTesting();
    std::filesystem::remove_all(AccessoryLogManager::logDirectory(), ec);
    return 0;
}
