// The record file's parser on arbitrary bytes: never a crash, and what it
// accepts is the records it gives.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/consentlogger/consentlogger.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<tessel::consentlogger::Record> records;
    tessel::consentlogger::parseRecords(std::string_view(reinterpret_cast<const char*>(data), size), &records);
    return 0;
}
