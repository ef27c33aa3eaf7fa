// Sample buffers from outside: the bytes are the hub's buffer of 64-byte
// elements. The channel set asks for the channels the buffer seems to hold
// (its first runs, the types unset) and one it does not; the sample is cut,
// every value read, described, and its delta against itself taken.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "wifi/driverapi/ioreport/ioreport.h"

namespace io = tessel::ioreport;
namespace prim = tessel::prim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto set = io::IOReportCreateAggregate(0);
    for (size_t off = 0, n = 0; off + io::kIOReportElementSize <= size && n < 16; ++n) {
        io::IOReportElement e;
        std::memcpy(&e, data + off, sizeof e);
        io::IOReportAddChannelDescription(set, e.providerID, prim::String::make("d"), e.channelID, n % 2 ? 0 : e.channelType,
                                          nullptr, nullptr, nullptr, io::IOReportCreateUnitInfo(io::kIOReportUnitMilliseconds),
                                          nullptr);
        const size_t count = io::IOReportChannelTypeElementCount(e.channelType);
        if (count == 0) break;
        off += count * io::kIOReportElementSize;
    }
    io::IOReportAddChannelDescription(set, 1, prim::String::make("d"), 2, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    prim::Ref<prim::Error> err;
    auto sample = io::IOReportCreateSamplesRaw(set, prim::Data::make(data, size), &err);
    if (!sample) return 0;
    // Two cuts not yet made dictionaries: their delta is taken from their
    // elements; it and its dictionary are made.
    auto again = io::IOReportCreateSamplesRaw(set, prim::Data::make(data, size), nullptr);
    if (auto delta = io::IOReportCreateSamplesDelta(sample, again, nullptr)) io::IOReportGetChannelCount(delta);
    io::IOReportIterate(sample, [](const prim::Ref<prim::Dictionary>& ch) {
        io::IOReportSimpleGetIntegerValue(ch, nullptr);
        for (int i = -1; i < 6; ++i) {
            io::IOReportArrayGetValueAtIndex(ch, i);
            io::IOReportHistogramGetBucketHits(ch, i);
            io::IOReportHistogramGetBucketSum(ch, i);
            io::IOReportStateGetResidency(ch, i);
            io::IOReportStateGetDutyCycle(ch, i);
            io::IOReportStateGetNameForIndex(ch, i);
        }
        io::IOReportHistogramGetMinValue(ch);
        io::IOReportHistogramGetMaxValue(ch);
        io::IOReportStateGetCurrent(ch);
        io::IOReportStateGetIndexForID(ch, 0);
        io::IOReportSampleCopyDescription(ch, nullptr, nullptr);
        io::IOReportSampleCreateDelta(ch, ch, nullptr);
        return io::kIOReportIterOk;
    });
    io::IOReportCreateSamplesDelta(sample, sample, nullptr);
    return 0;
}
