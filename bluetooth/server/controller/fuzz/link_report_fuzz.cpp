// The second family's two link reports as the vendor layer hands them to the
// controller's hooks, converted into the common link-quality record.
// Input: byte 0 picks the report (even A, odd B), the rest is the report.
// The input is copied to a buffer of its own length, so a read past it shows.
#include <cstdint>
#include <cstring>
#include <vector>

#include "bluetooth/server/controller/bluetooth_controller.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::vector<uint8_t> report(data + 1, data + size);
    uint8_t out[kelp::kLinkQualityRecordLength];
    if ((data[0] & 1) == 0)
        kelp::ConvertLinkReportA(report.data(), report.size(), out);
    else
        kelp::ConvertLinkReportB(report.data(), report.size(), out);
    return 0;
}
