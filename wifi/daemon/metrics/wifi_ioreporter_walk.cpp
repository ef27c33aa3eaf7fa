/*
 * Turns each channel of a statistics sample into a view of plain fields and hands it to a
 * callback, so the copy functions can match on group, subgroup and name without asking the channel
 * again. The view's text tests ignore case, while the free suffix test does not. The remaining
 * helpers check a copy's arguments and convert a state's residency to whole milliseconds.
 */
#include "wifi/daemon/metrics/wifi_ioreporter_walk.h"

#include <strings.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "wifi/daemon/wifi_logging.h"

namespace io = tessel::ioreport;
namespace prim = tessel::prim;

namespace {
// A null on either side compares unequal, even to another null.
bool equalNoCase(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }
} // namespace

bool WiFiIOReporterChannelView::groupIs(const char* text) const { return equalNoCase(group, text); }
bool WiFiIOReporterChannelView::subgroupIs(const char* text) const { return equalNoCase(subgroup, text); }
bool WiFiIOReporterChannelView::subgroupBeginsWith(const char* text) const {
    return subgroup && strncasecmp(subgroup, text, std::strlen(text)) == 0;
}
bool WiFiIOReporterChannelView::subgroupEndsWith(const char* text) const {
    if (!subgroup) return false;
    const size_t n = std::strlen(subgroup), m = std::strlen(text);
    return n >= m && strcasecmp(subgroup + (n - m), text) == 0;
}
bool WiFiIOReporterChannelView::nameIs(const char* text) const { return hasName && equalNoCase(name.c_str(), text); }

void WiFiIOReporterWalk(const prim::Ref<prim::Dictionary>& sample,
                        const std::function<void(const WiFiIOReporterChannelView&)>& visit) {
    io::IOReportIterate(sample, [&](const prim::Ref<prim::Dictionary>& ch) {
        WiFiIOReporterChannelView v;
        v.channel = ch;
        v.format = io::IOReportChannelGetFormat(ch);
        v.id = io::IOReportChannelGetChannelID(ch);
        auto group = io::IOReportChannelGetGroup(ch);
        auto subgroup = io::IOReportChannelGetSubGroup(ch);
        auto name = io::IOReportChannelGetChannelName(ch);
        // Borrowed pointer: the strings behind group and subgroup are held by this callback's
        // locals, so a visitor that keeps either text past its return must copy it. The name is
        // copied into the view.
        if (group) v.group = group->value().c_str();
        if (subgroup) v.subgroup = subgroup->value().c_str();
        if (name) {
            v.name = name->value();
            v.hasName = true;
        }
        if (v.format == io::kIOReportFormatSimple) {
            const int64_t value = io::IOReportSimpleGetIntegerValue(ch, nullptr);
            // The no-value marker is cast into value as well, so a reader must test hasValue
            // before using the number.
            v.hasValue = value != io::kIOReportNoValueSigned;
            v.value = uint64_t(value);
        }
        visit(v);
        return io::kIOReportIterOk;
    });
}

bool WiFiIOReporterEndsWith(std::string_view text, std::string_view ending) {
    return text.size() >= ending.size() && text.substr(text.size() - ending.size()) == ending;
}

bool WiFiIOReporterCheckArguments(const char* function, const prim::Ref<prim::Dictionary>& sample,
                                  const void* destination) {
    if (sample && destination) return true;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: %s is NULL!\n", function, !sample ? "SampleDictionary" : "DestinationPtr");
    return false;
}

uint64_t WiFiIOReporterResidencyInMS(const prim::Ref<prim::Dictionary>& channel, int index) {
    const int64_t residency = io::IOReportStateGetResidency(channel, index);
    if (residency == io::kIOReportNoValueSigned) return 0;
    const double ms =
        io::IOReportScaleValue(uint64_t(residency), io::IOReportChannelGetUnit(channel), io::kIOReportUnitMilliseconds);
    if (!std::isfinite(ms) || ms <= 0) return 0;
    // As a double this limit rounds to 2^64, and converting that or more to uint64_t is undefined,
    // so it saturates. Below it the cast drops the fraction: 2.9 ms gives 2.
    if (ms >= 18446744073709551615.0) return UINT64_MAX;
    return uint64_t(ms);
}
