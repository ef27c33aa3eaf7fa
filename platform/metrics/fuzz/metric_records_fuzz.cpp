#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/metrics/metrics.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<qrm::MetricRecord> records;
    qrm::ParseMetricRecords(data, size, &records);
    return 0;
}
