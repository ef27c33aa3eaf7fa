// A view service's answer as its host reads it: any bytes are a record or
// an error, and a record's pictures stay in the output directory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/viewservices/tvs_view_service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::filesystem::path dir = "/fuzz/out";
    auto record = tessel::tvs::TVSServiceRecordFromAnswer(std::vector<uint8_t>(data, data + size), dir);
    if (!record) return 0;
    for (const auto& step : record->steps)
        if (!step.png.empty() && step.png.parent_path() != dir) std::abort();
    return 0;
}
