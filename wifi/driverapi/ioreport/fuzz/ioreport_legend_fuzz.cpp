// Legends and channel sets as property lists from outside: the first byte
// picks the filing options, the rest is an XML or binary property list. An
// array is read as a driver's "IOReportLegend"; a dictionary is taken as a
// channel set. Either is then walked every way the library walks sets.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/primlib/plist.h"
#include "wifi/driverapi/ioreport/internal.h"
#include "wifi/driverapi/ioreport/ioreport.h"

namespace io = tessel::ioreport;
namespace prim = tessel::prim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint32_t options = data[0] & 3;
    auto parsed = prim::readPlist(std::span<const uint8_t>(data + 1, size - 1));
    if (!parsed) return 0;
    prim::Ref<prim::Dictionary> set;
    if (auto groups = prim::cast<prim::Array>(parsed.value())) {
        set = io::IOReportCreateAggregate(options);
        prim::Ref<prim::Error> err;
        if (io::detail::addLegendChannels(set, 0x1000, prim::String::make("fuzz <id 0x1000>"), groups, options,
                                          &err) != io::kIOReturnSuccess)
            return 0;
    } else {
        set = prim::cast<prim::Dictionary>(parsed.value());
        if (!set) return 0;
    }
    io::IOReportGetChannelCount(set);
    io::IOReportIterate(set, [](const prim::Ref<prim::Dictionary>& ch) {
        io::IOReportChannelGetChannelName(ch);
        io::IOReportChannelGetUnitLabel(ch);
        io::IOReportChannelCopyDescription(ch, nullptr, "> ");
        io::IOReportChannelGetCategories(ch);
        io::getChannelConfig(ch);
        io::IOReportHistogramGetBucketBounds(ch, 0, nullptr, nullptr);
        io::IOReportStateGetNameForIndex(ch, 0);
        return io::kIOReportIterOk;
    });
    auto clone = io::cloneAggregate(set, [](const auto&, const auto&) { return 0; });
    if (clone) io::compareAggregates(set, clone, [](const auto&, const auto&, const auto&) { return 0; });
    auto merged = io::IOReportCreateAggregate(3);
    io::IOReportMergeChannels(merged, set, nullptr);
    io::IOReportSelectChannelsInGroup(merged, "Stats", nullptr, nullptr);
    int n = 0;
    io::IOReportPrune(set, [&](const auto&) { return (n++ & 1) ? io::kIOReportIterSkipped : io::kIOReportIterOk; });
    io::IOReportGetChannelCount(set);
    return 0;
}
