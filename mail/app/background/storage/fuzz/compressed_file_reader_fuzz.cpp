// A compressed message file as the library reads it back: any bytes give
// the original or a refusal, never a crash; what is accepted compresses
// and reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/postaid/pd_file_compression.h"

using tessel::postaid::PDFileCompression;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto original = PDFileCompression::decompressData(std::span(data, size), nullptr);
    if (!original) return 0;
    auto again = PDFileCompression::compressData(*original);
    auto back = PDFileCompression::decompressData(again, nullptr);
    if (!back || *back != *original) std::abort();
    return 0;
}
