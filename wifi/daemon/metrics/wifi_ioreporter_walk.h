// Inside the statistics reporter: one walk over a sample's channels with
// each channel's fields read once, and the checks every copy shares.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/primlib/values.h"
#include "wifi/driverapi/ioreport/ioreport.h"

struct WiFiIOReporterChannelView {
    tessel::prim::Ref<tessel::prim::Dictionary> channel;
    uint8_t format = 0;
    uint64_t id = 0;
    // Null when the channel has none.
    const char* group = nullptr;
    const char* subgroup = nullptr;
    std::string name;
    bool hasName = false;
    // The simple value; only simple channels have one.
    bool hasValue = false;
    uint64_t value = 0;

    // Exact, case-insensitive.
    bool groupIs(const char* text) const;
    bool subgroupIs(const char* text) const;
    bool subgroupBeginsWith(const char* text) const;
    bool subgroupEndsWith(const char* text) const;
    // Exact, case-insensitive, spaces included.
    bool nameIs(const char* text) const;
};

// Visits every channel of `sample`, synchronously.
void WiFiIOReporterWalk(const tessel::prim::Ref<tessel::prim::Dictionary>& sample,
                        const std::function<void(const WiFiIOReporterChannelView&)>& visit);

// Case-sensitive suffix test (the driver's names carry leading spaces).
bool WiFiIOReporterEndsWith(std::string_view text, std::string_view ending);
// False, logged, when either is null.
bool WiFiIOReporterCheckArguments(const char* function, const tessel::prim::Ref<tessel::prim::Dictionary>& sample,
                                  const void* destination);
// State `index`'s residency in milliseconds, truncated; 0 when the
// channel's unit does not convert.
uint64_t WiFiIOReporterResidencyInMS(const tessel::prim::Ref<tessel::prim::Dictionary>& channel, int index);
