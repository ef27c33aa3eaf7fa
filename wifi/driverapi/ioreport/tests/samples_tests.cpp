// Samples: cutting buffers into channels, values of the four formats,
// deltas, descriptions, and subscriptions at the simulated report hub.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/deviceports/deviceports.h"
#include "platform/primlib/plist.h"
#include "platform/wifidriver/report_hub.h"
#include "wifi/driverapi/ioreport/ioreport.h"

namespace tessel::ioreport {
namespace {

// Driver id that a Run gets by default and that setOf gives its channels. A run under another id,
// such as kDriver + 1, must not be matched to them.
constexpr uint64_t kDriver = 0x1000;
// Marks a value slot as absent, which is not the same as zero: a delta with an absent counter
// fails or falls back, while zero is simply subtracted.
constexpr uint64_t N = kIOReportNoValue;

// Formats used below: 1 simple, 2 state, 3 histogram, 4 array. `count` is the number of elements a
// run claims, and it is the claim that steers the scan from one run to the next.
uint64_t typeOf(uint8_t format, uint16_t count) { return IOReportMakeChannelType(format, 1, count); }

// One channel's run: `values` has four values (and a time stamp) per element.
struct Run {
    // The default lets most initializers leave the driver out. Designated initializers follow
    // declaration order, so where `.driver` is given it has to come before `.id`.
    uint64_t driver = kDriver;
    uint64_t id;
    // Copied into each element as it stands and never checked against elements.size(), so a test
    // can build a run that claims more elements than it carries, or none.
    uint64_t type;
    std::vector<std::array<uint64_t, 5>> elements; // time stamp, v0..v3
};

// Lays the elements end to end with no header and no separator. Each is 64 bytes and repeats its
// driver, channel id and type, so a reader can find where a run ends only through the count in the
// type.
std::vector<uint8_t> buffer(const std::vector<Run>& runs) {
    std::vector<uint8_t> out;
    for (const auto& r : runs)
        for (const auto& e : r.elements) {
            IOReportElement el{r.driver, r.id, r.type, e[0], {e[1], e[2], e[3], e[4]}};
            // The element's bytes go in as they lie in memory, so the buffer has exactly the
            // layout of IOReportElement. A change to that struct changes these buffers and the
            // byte offsets used further down.
            const auto* p = reinterpret_cast<const uint8_t*>(&el);
            out.insert(out.end(), p, p + sizeof el);
        }
    return out;
}

// Builds a flat set whose channels share one driver, unit and configuration. The order of
// `channels` matters: the tests pass the same positions to channel() as indexes.
Ref<Dictionary> setOf(std::initializer_list<std::pair<uint64_t, uint64_t>> channels, uint64_t unit = 0,
                      Ref<Data> config = nullptr) {
    auto agg = IOReportCreateAggregate(0);
    for (const auto& [id, type] : channels) {
        // Each channel gets an info dictionary of its own, so setting a configuration in one does
        // not touch another's.
        Ref<Dictionary> info = IOReportCreateUnitInfo(unit);
        if (config) info->set(kKeyChannelConfig, config);
        IOReportAddChannelDescription(agg, kDriver, String::make("d"), id, type, nullptr, nullptr, nullptr, info,
                                      nullptr);
    }
    return agg;
}

// Hands out the dictionary held in the sample or set, not a copy. Several tests rely on this and
// write through it, for example to replace a channel's raw elements. Null comes back when there is
// no channel array.
Ref<Dictionary> channel(const Ref<Dictionary>& sample, size_t i = 0) {
    auto a = sample->getArray(kKeyChannels);
    return a ? a->get<Dictionary>(i) : nullptr;
}

// Returning Ref<Dictionary> turns the sample into a dictionary here, so tests built on this helper
// work on dictionaries. Tests of samples still pending call IOReportCreateSamplesRaw themselves.
Ref<Dictionary> sampleOf(const Ref<Dictionary>& set, const std::vector<Run>& runs) {
    auto b = buffer(runs);
    Ref<Error> err;
    auto s = IOReportCreateSamplesRaw(set, Data::make(b), &err);
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and so fit only
    // void functions. Callers that need a sample must check it themselves.
    EXPECT_TRUE(s) << (err ? err->description() : "");
    return s;
}

TEST(IOReportSamplesRaw, CutsRunsAndDropsAbsentChannels) {
    // Channel 2 is described with format 0 and count 0, so its type has to come from its run.
    // Channel 3 gets no run at all and must be missing from the sample.
    auto set = setOf({{1, typeOf(1, 1)}, {2, typeOf(0, 0)}, {3, typeOf(1, 1)}});
    auto b = buffer({{.id = 2, .type = typeOf(4, 2), .elements = {{0, 1, 2, 3, 4}, {0, 5, 6, 7, 8}}},
                     {.id = 1, .type = typeOf(1, 1), .elements = {{0, 42, 0, 0, 0}}}});
    b.resize(b.size() + 63, 0xff); // a trailing part element is ignored
    Ref<Error> err;
    auto s = IOReportCreateSamplesRaw(set, Data::make(b), &err);
    ASSERT_TRUE(s);
    EXPECT_FALSE(err);
    // Two of three: channel 3 had no run, which is no error. The sample follows the set's order,
    // so channel 1 is at index 0 although its run comes second in the buffer.
    ASSERT_EQ(IOReportGetChannelCount(s), 2);
    EXPECT_EQ(IOReportSimpleGetIntegerValue(channel(s, 0), nullptr), 42);
    // The unset format came from the buffer, into the set's channel too.
    EXPECT_EQ(IOReportChannelGetFormat(channel(s, 1)), 4);
    EXPECT_EQ(IOReportChannelGetFormat(channel(set, 1)), 4);
    // Array values are numbered across elements, four to each: index 5 is 5 / 4 = element 1, slot
    // 5 % 4 = 1, which holds 6. Two elements give indexes 0 to 7, so 8 is out of range.
    EXPECT_EQ(IOReportArrayGetValueAtIndex(channel(s, 1), 5), 6);
    EXPECT_EQ(IOReportArrayGetValueAtIndex(channel(s, 1), 8), kIOReportNoValueSigned);
    EXPECT_EQ(IOReportArrayGetValueAtIndex(channel(s, 1), -1), kIOReportNoValueSigned);
    // The sample's elements are its own.
    b.assign(b.size(), 0);
    EXPECT_EQ(IOReportSimpleGetIntegerValue(channel(s, 0), nullptr), 42);
}

TEST(IOReportSamplesRaw, BadBuffers) {
    auto set = setOf({{1, typeOf(1, 1)}});
    // Separates input that fails the whole sample from input that only leaves channels out. A
    // buffer shorter than one element and a run with count 0 fail it; a run claiming more than is
    // left yields an empty sample.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int64_t code; // 0: a sample is made
        int channels;
    } cases[] = {
        {"63 bytes", std::vector<uint8_t>(63), int32_t(kIOReturnBadArgument), 0},
        {"first run has no elements", buffer({{.id = 1, .type = typeOf(1, 0), .elements = {{0, 1, 0, 0, 0}}}}),
         int32_t(kIOReturnError), 0},
        {"count 0 after a missing channel",
         [] {
             // Run 9 is not in the set but has a proper count of 1, so the scan for channel 1
             // steps over it by one element and then meets the run with count 0.
             auto b = buffer({{.id = 9, .type = typeOf(1, 1), .elements = {{0, 1, 0, 0, 0}}}});
             auto more = buffer({{.id = 1, .type = typeOf(1, 0), .elements = {{0, 1, 0, 0, 0}}}});
             b.insert(b.end(), more.begin(), more.end());
             return b;
         }(),
         int32_t(kIOReturnError), 0},
        {"run past the end ends the scan", buffer({{.id = 1, .type = typeOf(1, 2), .elements = {{0, 1, 0, 0, 0}}}}), 0,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Ref<Error> err;
        auto s = IOReportCreateSamplesRaw(set, Data::make(c.bytes), &err);
        if (c.code) {
            EXPECT_FALSE(s);
            ASSERT_TRUE(err);
            EXPECT_EQ(err->code(), c.code);
            // The message is the same for each of these failures; the code alone tells a bad
            // argument from a bad run.
            EXPECT_EQ(err->message(), "couldn't create samples");
        } else {
            ASSERT_TRUE(s);
            EXPECT_EQ(IOReportGetChannelCount(s), c.channels);
        }
    }
    Ref<Error> err;
    // The buffer is one full element long, so its size cannot be the cause: the null set is
    // refused for itself. The next call also shows that the error pointer may be null.
    EXPECT_FALSE(IOReportCreateSamplesRaw(nullptr, Data::make(std::vector<uint8_t>(64)), &err));
    EXPECT_FALSE(IOReportCreateSamplesRaw(set, nullptr, nullptr));
}

// A channel takes the first run with its driver and channel ids, wherever
// the runs of other channels (or of another driver) lie around it.
TEST(IOReportSamplesRaw, EachChannelTakesItsFirstRun) {
    const uint64_t simple = typeOf(1, 1);
    auto set = setOf({{1, simple}, {2, simple}, {3, simple}, {4, simple}});
    // Channel 1 passes over the 20 and stops at 10, so 98 is never used; channel 2 stops at 20,
    // before 99. Channel 3 passes over 77, which has its id but another driver, and takes 30.
    auto b = buffer({{.id = 2, .type = simple, .elements = {{0, 20, 0, 0, 0}}},
                     {.id = 1, .type = simple, .elements = {{0, 10, 0, 0, 0}}},
                     {.id = 2, .type = simple, .elements = {{0, 99, 0, 0, 0}}},
                     {.driver = kDriver + 1, .id = 3, .type = simple, .elements = {{0, 77, 0, 0, 0}}},
                     {.id = 3, .type = simple, .elements = {{0, 30, 0, 0, 0}}},
                     {.id = 1, .type = simple, .elements = {{0, 98, 0, 0, 0}}},
                     {.id = 4, .type = typeOf(1, 2), .elements = {{0, 40, 0, 0, 0}}}}); // past the end
    Ref<Error> err;
    auto s = IOReportCreateSamplesRaw(set, Data::make(b), &err);
    ASSERT_TRUE(s);
    // Channel 4 is the one left out: its type claims two elements, 128 bytes, and only 64 remain.
    ASSERT_EQ(IOReportGetChannelCount(s), 3);
    const int64_t want[] = {10, 20, 30};
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(IOReportSimpleGetIntegerValue(channel(s, i), nullptr), want[i]) << i;
}

// The same over hundreds of channels whose ids differ only in their high
// or their low bits, each sent twice, after another driver's runs of the
// same ids and in another order than the set's.
TEST(IOReportSamplesRaw, ManyChannelsTakeTheirFirstRuns) {
    const uint64_t simple = typeOf(1, 1);
    constexpr uint64_t kCount = 600;
    auto set = IOReportCreateAggregate(0);
    std::vector<uint64_t> ids;
    for (uint64_t k = 0; k < kCount; ++k) {
        // Even k stay in the low bits and odd k move to bit 40 and above, so k = 2 gives 2 and k =
        // 3 gives 3 << 40. All ids are distinct, but a lookup that looks at only half of the id
        // would confuse many of them.
        ids.push_back(k % 2 ? k << 40 : k);
        IOReportAddChannelDescription(set, kDriver, String::make("d"), ids.back(), simple, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
    }
    // The qualified name is needed: a TEST body is a member of a class derived from testing::Test,
    // which has its own member called Run that would be found first.
    std::vector<tessel::ioreport::Run> runs;
    for (uint64_t id : ids)
        runs.push_back({.driver = kDriver + 1, .id = id, .type = simple, .elements = {{0, 1, 0, 0, 0}}});
    // The right runs, in reverse order of the set. `k` is unsigned, so it is tested before it is
    // decremented and the loop ends after index 0 instead of wrapping.
    for (size_t k = kCount; k-- > 0;)
        runs.push_back({.id = ids[k], .type = simple, .elements = {{0, 1000 + k, 0, 0, 0}}});
    // Second runs of the same channels. A 7 in the result would mean that a later run had replaced
    // the first one.
    for (size_t k = 0; k < kCount; ++k) runs.push_back({.id = ids[k], .type = simple, .elements = {{0, 7, 0, 0, 0}}});
    auto s = sampleOf(set, runs);
    ASSERT_TRUE(s);
    ASSERT_EQ(IOReportGetChannelCount(s), int(kCount));
    for (size_t k = 0; k < kCount; ++k) {
        // An ASSERT, since once the order is off each following channel would fail as well.
        ASSERT_EQ(IOReportChannelGetChannelID(channel(s, k)), ids[k]);
        EXPECT_EQ(IOReportSimpleGetIntegerValue(channel(s, k), nullptr), int64_t(1000 + k)) << k;
    }
}

// Every scan starts at the front, so a run without elements is met by
// each channel not found before it: the whole sample fails.
TEST(IOReportSamplesRaw, RunWithoutElementsFailsChannelsScannedPastIt) {
    // Channel 7 has no run, so its scan goes past run 1 and reaches run 5 with its count of 0.
    // Channel 1 is found before that point, yet the sample is refused as a whole.
    auto set = setOf({{7, typeOf(1, 1)}, {1, typeOf(1, 1)}});
    auto b = buffer({{.id = 1, .type = typeOf(1, 1), .elements = {{0, 1, 0, 0, 0}}}});
    auto zero = buffer({{.id = 5, .type = typeOf(1, 0), .elements = {{0, 0, 0, 0, 0}}}});
    b.insert(b.end(), zero.begin(), zero.end());
    Ref<Error> err;
    EXPECT_FALSE(IOReportCreateSamplesRaw(set, Data::make(b), &err));
    ASSERT_TRUE(err);
    EXPECT_EQ(err->code(), int32_t(kIOReturnError));
}

TEST(IOReportValues, StateChannel) {
    // The bytes of a state id, highest first, are the characters of its name, which is how the
    // names expected below come about without a name table in the set.
    const uint64_t idle = 0x49646c65, busy = 0x42757379, off = 0x4f6666;
    auto set = setOf({{1, typeOf(2, 3)}}, kIOReportUnitMilliseconds);
    // In a state element the slots are id, transitions into the state, and residency; the fourth
    // is not read by the checks here. The time stamp is that of the element, not of the sample.
    auto s = sampleOf(set, {{.id = 1,
                             .type = typeOf(2, 3),
                             .elements = {{5, idle, 2, 1000, 0}, {9, busy, 4, 3000, 0}, {9, off, 0, 0, 0}}}});
    auto ch = channel(s);
    EXPECT_EQ(IOReportStateGetCount(ch), 3);
    EXPECT_EQ(IOReportStateGetIDForIndex(ch, 1), int64_t(busy));
    EXPECT_EQ(IOReportStateGetInTransitions(ch, 1), 4);
    EXPECT_EQ(IOReportStateGetResidency(ch, 0), 1000);
    // Index 3 is one past the last state. Value getters answer the no-value constant for it, while
    // the lookup by id answers -1 for an unknown id.
    EXPECT_EQ(IOReportStateGetResidency(ch, 3), kIOReportNoValueSigned);
    EXPECT_EQ(IOReportStateGetIndexForID(ch, int64_t(off)), 2);
    EXPECT_EQ(IOReportStateGetIndexForID(ch, 77), -1);
    // Share of the summed residencies: 3000 / (1000 + 3000 + 0) = 0.75.
    EXPECT_DOUBLE_EQ(IOReportStateGetDutyCycle(ch, 1), 0.75);
    EXPECT_EQ(IOReportStateGetCurrent(ch), 1); // first of the greatest time stamps
    EXPECT_EQ(IOReportStateGetNameForIndex(ch, 0)->value(), "Idle");
    EXPECT_EQ(IOReportStateGetNameForIndex(ch, 2)->value(), "Off");
    EXPECT_FALSE(IOReportStateGetNameForIndex(ch, 3));
    auto d = IOReportSampleCopyDescription(ch, nullptr, nullptr);
    ASSERT_TRUE(d);
    // The description scales residency by the channel's unit: 3000 ms are printed as 3.000e+00 s.
    // The name is padded to eight columns.
    EXPECT_NE(d->value().find("[    Busy] = { # 4        3.000e+00 s / 75.0% }\n"), std::string::npos) << d->value();
    // Not a state channel.
    EXPECT_EQ(IOReportStateGetCount(setOf({{1, typeOf(1, 1)}}) ->getArray(kKeyChannels)->get<Dictionary>(0)), -1);
}

TEST(IOReportValues, StateWithoutResidencyOrTimeStamps) {
    auto s = sampleOf(setOf({{1, typeOf(2, 2)}}),
                      {{.id = 1, .type = typeOf(2, 2), .elements = {{0, 7, 0, 0, 0}, {0, 0x4142, 0, 0, 0}}}});
    auto ch = channel(s);
    // With all residencies 0 there is no total to divide by, so the duty cycle is NaN and not 0.
    // Callers have to test for it before comparing.
    EXPECT_TRUE(std::isnan(IOReportStateGetDutyCycle(ch, 0)));
    // Time stamps of 0 count as never entered, so no state is current, rather than the first one.
    EXPECT_EQ(IOReportStateGetCurrent(ch), -1);
    // One id without a printable name takes the names from the whole channel: 0x4142 consists of
    // two printable letters, yet index 1 has no name either and no name list is stored.
    EXPECT_FALSE(IOReportStateGetNameForIndex(ch, 1)); // 7 has no printable name
    EXPECT_FALSE(ch->get(kKeyStateNames));
}

TEST(IOReportValues, HistogramChannelAndBounds) {
    // Two linear buckets of width 10, then two exponential of base 4.
    std::vector<uint8_t> config(32, 0);
    // The configuration is two records of 16 bytes. As filled here, each has the width or base at
    // offset 0, a scale at offset 4 (0 linear, 1 exponential) and its bucket count at offset 12.
    // The counts add up to 2 + 2 = 4, the count in the channel's type.
    uint32_t ten = 10, four = 4, one = 1;
    int32_t two = 2;
    std::memcpy(&config[0], &ten, 4);
    std::memcpy(&config[12], &two, 4);
    std::memcpy(&config[16], &four, 4);
    std::memcpy(&config[20], &one, 4);
    std::memcpy(&config[28], &two, 4);
    auto set = setOf({{1, typeOf(3, 4)}}, 0, Data::make(config));
    // A histogram element holds hits, minimum, maximum and sum. Buckets without hits carry absent
    // values in the last three slots.
    auto s = sampleOf(set, {{.id = 1,
                             .type = typeOf(3, 4),
                             .elements = {{0, 0, N, N, N}, {0, 3, 11, 19, 45}, {0, 1, 33, 33, 33}, {0, 0, N, N, N}}}});
    auto ch = channel(s);
    EXPECT_EQ(IOReportHistogramGetBucketCount(ch), 4);
    EXPECT_EQ(IOReportHistogramGetBucketHits(ch, 1), 3);
    EXPECT_EQ(IOReportHistogramGetBucketSum(ch, 1), 45);
    // Absent minimums must be skipped here: buckets 0 and 3 have none, so the least is 11 from
    // bucket 1 and, in the next check, the greatest is 33 from bucket 2.
    EXPECT_EQ(IOReportHistogramGetMinValue(ch), 11);
    EXPECT_EQ(IOReportHistogramGetMaxValue(ch), 33);
    struct Bound {
        int index;
        Return r;
        int64_t lo, hi;
    } bounds[] = {{0, 0, 0, 10}, {1, 0, 10, 20}, {2, 0, 20, 4}, {3, 0, 0, 0}, {4, kIOReturnError, 0, 0}};
    // 4 after 20 is not increasing: the configuration is refused.
    for (const auto& b : bounds) {
        // The refusal covers the configuration as a whole, so even bucket 0, whose linear part is
        // in order by itself, has no bounds.
        int64_t lo = -1, hi = -1;
        EXPECT_EQ(IOReportHistogramGetBucketBounds(ch, b.index, &lo, &hi), kIOReturnError) << b.index;
    }
    // Nothing is kept from a refused configuration, and the description, which needs the bounds,
    // is refused too.
    EXPECT_FALSE(ch->get(kKeyProcessedConfig));
    EXPECT_FALSE(IOReportSampleCopyDescription(ch, nullptr, nullptr));

    // Base 4 exponential after widths of 1: 1, 2, 4, 16.
    std::vector<uint8_t> good(32, 0);
    std::memcpy(&good[0], &one, 4);
    std::memcpy(&good[12], &two, 4);
    std::memcpy(&good[16], &four, 4);
    std::memcpy(&good[20], &one, 4);
    std::memcpy(&good[28], &two, 4);
    // The same channel is given a new configuration and must answer from it, so the earlier
    // refusal may not have been remembered.
    ch->getDict(kKeyChannelInfo)->set(kKeyChannelConfig, Data::make(good));
    struct {
        int index;
        int64_t lo, hi;
    } want[] = {{0, 0, 1}, {1, 1, 2}, {2, 2, 4}, {3, 4, 16}};
    // Each bucket starts where the one before it ends, the first at 0. The linear part ends at 1
    // and 2, the exponential part at 4^1 = 4 and 4^2 = 16.
    for (const auto& w : want) {
        int64_t lo = -1, hi = -1;
        ASSERT_EQ(IOReportHistogramGetBucketBounds(ch, w.index, &lo, &hi), kIOReturnSuccess) << w.index;
        EXPECT_EQ(lo, w.lo);
        EXPECT_EQ(hi, w.hi);
    }
    EXPECT_EQ(IOReportHistogramGetBucketBounds(ch, 4, nullptr, nullptr), kIOReturnError);
    auto d = IOReportSampleCopyDescription(ch, nullptr, "");
    ASSERT_TRUE(d);
    // A bucket with 0 hits is printed with this text in place of its absent minimum, maximum and
    // sum.
    EXPECT_NE(d->value().find("<no hits>; # 0 }"), std::string::npos);
    EXPECT_NE(d->value().find("m           11; M           19; s           45; #            3 }"), std::string::npos)
        << d->value();
}

TEST(IOReportValues, ElementCountMustMatchTheData) {
    // The type says 3 states, the run carries 2.
    auto set = setOf({{1, typeOf(2, 3)}});
    // Three elements claimed make 192 bytes, but the buffer ends after 128, so the cut leaves the
    // channel out and never makes a sample with too few elements.
    auto s = sampleOf(set, {{.id = 1, .type = typeOf(2, 3), .elements = {{0, 1, 1, 1, 0}, {0, 2, 1, 1, 0}}}});
    ASSERT_EQ(IOReportGetChannelCount(s), 0); // the run runs past the buffer
    // To get such a channel all the same, the short data is put straight into a described channel,
    // past the checks of the cut.
    auto ch = channel(setOf({{1, typeOf(2, 3)}}));
    auto b = buffer({{.id = 1, .type = typeOf(2, 3), .elements = {{0, 1, 1, 1, 0}, {0, 2, 1, 1, 0}}}});
    ch->set(kKeyRawElements, Data::make(b));
    // Reads of values compare the data's size with the type and give up even for index 0, whose
    // element is there. The state count comes from the type alone and stays 3.
    EXPECT_EQ(IOReportStateGetResidency(ch, 0), kIOReportNoValueSigned);
    EXPECT_EQ(IOReportStateGetCount(ch), 3);
    // A marker value: a failed read must leave the caller's unit as it was.
    uint64_t unit = 7;
    EXPECT_EQ(IOReportSimpleGetIntegerValue(ch, &unit), kIOReportNoValueSigned);
    EXPECT_EQ(unit, 7u);
}

// ---- Deltas ---------------------------------------------------------------------------------

TEST(IOReportDelta, PerFormat) {
    // State: transitions and residency are subtracted (5 - 2 = 3, 160 - 100 = 60), while time
    // stamp, id and last slot come from the newer sample. Histogram: hits and sum are subtracted
    // (5 - 2 = 3, 30 - 8 = 22), minimum and maximum are the newer ones.
    struct Case {
        const char* what;
        uint8_t format;
        uint16_t count;
        // A bucket without new hits gets an absent sum, and one whose older sum is absent keeps
        // the newer sum, 200. In arrays a value absent on one side is taken from the other: absent
        // then 7 gives 7, 5 then absent gives 5, and absent on both sides stays absent.
        std::vector<std::array<uint64_t, 5>> a, b, want;
    } cases[] = {
        // A simple delta carries only its value: the other slots stay absent.
        {"simple", 1, 1, {{0, 10, 0, 0, 0}}, {{0, 25, 0, 0, 0}}, {{0, 15, N, N, N}}},
        {"simple wraps", 1, 1, {{0, 30, 0, 0, 0}}, {{0, 25, 0, 0, 0}}, {{0, uint64_t(-5), N, N, N}}},
        {"state", 2, 2, {{1, 1, 2, 100, 9}, {1, 2, 3, 50, 9}}, {{4, 1, 5, 160, 8}, {6, 2, 3, 70, 8}},
         {{4, 1, 3, 60, 8}, {6, 2, 0, 20, 8}}},
        {"histogram", 3, 3, {{0, 2, 1, 5, 8}, {0, 4, 10, 20, 60}, {0, 0, N, N, N}},
         {{0, 5, 1, 9, 30}, {0, 4, 10, 20, 60}, {0, 1, 200, 200, 200}},
         {{0, 3, 1, 9, 22}, {0, 0, 10, 20, N}, {0, 1, 200, 200, 200}}},
        {"array", 4, 1, {{0, 1, N, 5, N}}, {{0, 4, 7, N, N}}, {{0, 3, 7, 5, N}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t type = typeOf(c.format, c.count);
        auto set = setOf({{1, type}});
        auto older = sampleOf(set, {{.id = 1, .type = type, .elements = c.a}});
        auto newer = sampleOf(set, {{.id = 1, .type = type, .elements = c.b}});
        Ref<Error> err;
        auto whole = IOReportCreateSamplesDelta(older, newer, &err);
        ASSERT_TRUE(whole) << (err ? err->description() : "");
        // The delta of a single channel has to match the one taken over whole samples, so both are
        // held to the same expected bytes.
        auto one = IOReportSampleCreateDelta(channel(older), channel(newer), &err);
        ASSERT_TRUE(one);
        auto want = buffer({{.id = 1, .type = type, .elements = c.want}});
        for (const auto& r : {channel(whole), one}) {
            auto got = r->getData(kKeyRawElements);
            ASSERT_TRUE(got);
            // Compares complete elements, so driver, channel id, type and time stamps are checked
            // along with the values.
            EXPECT_EQ(got->vector(), want);
        }
        // The inputs are left alone.
        EXPECT_EQ(channel(newer)->getData(kKeyRawElements)->vector(), buffer({{.id = 1, .type = type, .elements = c.b}}));
    }
}

TEST(IOReportDelta, Errors) {
    // Format 7 is none of the four. Cutting a sample accepts it; the delta is what refuses it.
    auto simple = typeOf(1, 1), state = typeOf(2, 1), odd = typeOf(7, 1);
    auto a = channel(sampleOf(setOf({{1, simple}}), {{.id = 1, .type = simple, .elements = {{0, 1, 0, 0, 0}}}}));
    auto b = channel(sampleOf(setOf({{1, state}}), {{.id = 1, .type = state, .elements = {{0, 1, 0, 0, 0}}}}));
    auto missing = channel(sampleOf(setOf({{1, simple}}), {{.id = 1, .type = simple, .elements = {{0, N, 0, 0, 0}}}}));
    auto unknown = channel(sampleOf(setOf({{1, odd}}), {{.id = 1, .type = odd, .elements = {{0, 1, 0, 0, 0}}}}));
    // The absent slot is the second one, the transitions, which a state delta has to subtract.
    auto stateMissing =
        channel(sampleOf(setOf({{1, state}}), {{.id = 1, .type = state, .elements = {{0, 1, N, 0, 0}}}}));
    struct Case {
        const char* what;
        Ref<Dictionary> older, newer;
        // Not always an IOReturn value: missing transitions are reported as plain 1, a missing
        // simple value as kIOReturnError.
        int64_t code;
        const char* reason;
    } cases[] = {
        {"mismatched", a, b, int32_t(kIOReturnBadArgument), "mismatched formats"},
        {"missing simple value", a, missing, int32_t(kIOReturnError), kIOReportNullReason},
        {"unknown format", unknown, unknown, int32_t(kIOReturnUnsupportedMode), "unknown report format"},
        {"missing transitions", b, stateMissing, 1, kIOReportNullReason},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Ref<Error> err;
        EXPECT_FALSE(IOReportSampleCreateDelta(c.older, c.newer, &err));
        ASSERT_TRUE(err);
        EXPECT_EQ(err->code(), c.code);
        EXPECT_EQ(err->message(), c.reason);
    }
    // A channel's delta is sized by the type of the sample it is made from:
    // an older state of three elements' type holding two does not match.
    auto three = typeOf(2, 3), two = typeOf(2, 2);
    // Cut with all three elements first, since a short run would not get into the sample, and cut
    // down to two afterwards.
    auto short3 = channel(sampleOf(
        setOf({{1, three}}), {{.id = 1, .type = three, .elements = {{0, 1, 1, 1, 0}, {0, 2, 1, 1, 0}, {0, 3, 1, 1, 0}}}}));
    short3->set(kKeyRawElements,
                Data::make(buffer({{.id = 1, .type = three, .elements = {{0, 1, 1, 1, 0}, {0, 2, 1, 1, 0}}}})));
    // Both sides now hold two elements, 128 bytes, so comparing the data sizes alone would not
    // tell them apart; the older type still claims three.
    auto two2 = channel(sampleOf(setOf({{1, two}}), {{.id = 1, .type = two, .elements = {{0, 1, 2, 2, 0}, {0, 2, 2, 2, 0}}}}));
    Ref<Error> sized;
    EXPECT_FALSE(IOReportSampleCreateDelta(short3, two2, &sized));
    ASSERT_TRUE(sized);
    EXPECT_EQ(sized->code(), 1);
    // A whole-sample delta fails with its channel.
    auto s1 = sampleOf(setOf({{1, simple}}), {{.id = 1, .type = simple, .elements = {{0, 1, 0, 0, 0}}}});
    auto s2 = sampleOf(setOf({{1, simple}}), {{.id = 1, .type = simple, .elements = {{0, N, 0, 0, 0}}}});
    // One failing channel leaves no partial delta, and the null error pointer is accepted.
    EXPECT_FALSE(IOReportCreateSamplesDelta(s1, s2, nullptr));
}

TEST(IOReportDescription, SimpleAndArray) {
    // The first channel has no name of its own, so its description prints the characters of its
    // id: 0x54 and 0x78 are "Tx".
    auto set = setOf({{0x5478, typeOf(1, 1)}, {2, typeOf(4, 1)}}, kIOReportUnitMilliseconds);
    auto s = sampleOf(set, {{.id = 0x5478, .type = typeOf(1, 1), .elements = {{0, 42, 0, 0, 0}}},
                            {.id = 2, .type = typeOf(4, 1), .elements = {{0, 1, 2, 3, 4}}}});
    auto d = IOReportSampleCopyDescription(channel(s, 0), nullptr, "- ");
    ASSERT_TRUE(d);
    // The prefix comes first, then the name set to the right in 32 columns: 30 spaces and two
    // letters.
    EXPECT_EQ(d->value(), "- " + std::string(30, ' ') + "Tx = {           42 ms }\n");
    EXPECT_EQ(IOReportSampleCopyDescription(channel(s, 1), nullptr, nullptr)->value(), "arrays unsupported?");
    // A channel of the set has a type but no elements, so there is nothing to describe.
    EXPECT_FALSE(IOReportSampleCopyDescription(channel(set, 0), nullptr, nullptr));
}

// ---- Samples kept as values ---------------------------------------------------------------

// A cut keeps its channels' elements beside the subscribed records and a
// delta of two such cuts is taken from them; either must answer what the
// same samples made dictionaries first answer, byte for byte.
std::string xmlOf(const Ref<Dictionary>& d) {
    auto written = prim::writePlist(*d, prim::PlistFormat::XML);
    return written ? std::string(written->begin(), written->end()) : "(unwritable)";
}

TEST(IOReportSampleValues, DeltasAnswerAsTheirDictionaries) {
    // One channel of each format, so the comparison goes through each kind of delta.
    const uint64_t simple = typeOf(1, 1), state = typeOf(2, 2), hist = typeOf(3, 2), array = typeOf(4, 1);
    // Filed by group, one channel of unknown type (the cut takes the run's).
    auto set = IOReportCreateAggregate(kIOReportFileByGroup);
    const struct {
        uint64_t id, type;
        const char* group;
        const char* subgroup;
    } described[] = {{1, simple, "Stats", nullptr}, {2, state, "Power", "Radio"}, {3, hist, "Stats", "Latency"},
                     {4, array, "Rssi", nullptr},   {5, 0, "Stats", nullptr}};
    for (const auto& d : described)
        ASSERT_EQ(IOReportAddChannelDescription(set, kDriver, String::make("d"), d.id, d.type, nullptr,
                                                String::make(d.group), d.subgroup ? String::make(d.subgroup) : nullptr,
                                                IOReportCreateUnitInfo(kIOReportUnitMilliseconds), nullptr),
                  kIOReturnSuccess);
    // Values grow with `base`, so a newer sample made with 25 lies above an older one made with
    // 10. Id 5 is described with type 0 but its run says simple.
    auto run = [&](uint64_t id, uint64_t base) -> ioreport::Run {
        switch (id) {
        case 1: return {.id = 1, .type = simple, .elements = {{0, base, 0, 0, 0}}};
        case 2: return {.id = 2, .type = state, .elements = {{base, 1, base, base * 10, 0}, {base, 2, 1, 5, 0}}};
        case 3: return {.id = 3, .type = hist, .elements = {{0, base, 1, 9, base * 3}, {0, 2, 10, 20, 30}}};
        case 4: return {.id = 4, .type = array, .elements = {{0, base, N, 5, base}}};
        default: return {.id = 5, .type = simple, .elements = {{0, base * 2, 0, 0, 0}}};
        }
    };
    // Runs are laid down in the order of `ids`, which lets a case reverse the buffer's order
    // without changing the set.
    auto runs = [&](std::vector<uint64_t> ids, uint64_t base) {
        std::vector<ioreport::Run> out;
        for (auto id : ids) out.push_back(run(id, base));
        return buffer(out);
    };
    struct Case {
        const char* what;
        std::vector<uint64_t> older, newer;
        bool fails;
    } cases[] = {
        {"every channel in both", {1, 2, 3, 4, 5}, {5, 4, 3, 2, 1}, false},
        {"a channel gone from the newer", {1, 2, 3, 4, 5}, {1, 2, 4, 5}, false},
        {"a channel new in the newer", {1, 3, 4}, {1, 2, 3, 4}, false},
        {"as many channels, not the same", {1, 2, 4}, {1, 3, 4}, false},
        {"a subset in both", {2, 4}, {4, 2}, false},
        {"a counter gone absent", {1, 2}, {1, 2}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto olderBytes = runs(c.older, 10), newerBytes = runs(c.newer, 25);
        // Offset 32 lies past driver, id, type and time stamp, 8 bytes each: it is the first value
        // of the first element. In this case that is channel 1's counter, which becomes absent.
        if (c.fails) std::memcpy(newerBytes.data() + 32, &N, 8);
        auto cut = [&](const std::vector<uint8_t>& b) { return IOReportCreateSamplesRaw(set, Data::make(b), nullptr); };
        auto lazyOlder = cut(olderBytes), lazyNewer = cut(newerBytes);
        // Without this check the test could end up comparing dictionaries with dictionaries and
        // prove nothing about the other path.
        ASSERT_TRUE(lazyOlder.pending() && lazyNewer.pending());
        Ref<Error> lazyError, builtError;
        auto lazy = IOReportCreateSamplesDelta(lazyOlder, lazyNewer, &lazyError);
        // The same cuts made dictionaries first: the walk over them.
        Ref<Dictionary> builtOlder = cut(olderBytes), builtNewer = cut(newerBytes);
        auto built = IOReportCreateSamplesDelta(builtOlder, builtNewer, &builtError);
        ASSERT_EQ(bool(lazy), !c.fails);
        ASSERT_EQ(bool(built), !c.fails);
        // Both ways must fail alike, down to code and message, so a caller cannot tell which one
        // was taken.
        if (c.fails) {
            ASSERT_TRUE(lazyError && builtError);
            EXPECT_EQ(lazyError->code(), builtError->code());
            EXPECT_EQ(lazyError->message(), builtError->message());
            continue;
        }
        EXPECT_EQ(xmlOf(lazy), xmlOf(built));
        // The newer sample becomes a dictionary only after the delta was taken from it, which
        // shows that the delta did not disturb it.
        EXPECT_EQ(xmlOf(lazyNewer), xmlOf(builtNewer));
        // The newer sample decides which channels a delta has. From {1, 3, 4} to {1, 2, 3, 4}
        // gives four, with channel 2 new; from {1, 2, 4} to {1, 3, 4} gives three, without channel
        // 2.
        EXPECT_EQ(IOReportGetChannelCount(lazy), int(c.newer.size()));
    }
}

TEST(IOReportSampleValues, OneDictionaryPerSampleAndItsChangesCount) {
    const uint64_t simple = typeOf(1, 1);
    auto set = setOf({{1, simple}, {2, simple}});
    auto older = IOReportCreateSamplesRaw(
        set, Data::make(buffer({{.id = 1, .type = simple, .elements = {{0, 10, 0, 0, 0}}},
                                {.id = 2, .type = simple, .elements = {{0, 20, 0, 0, 0}}}})),
        nullptr);
    auto newer = IOReportCreateSamplesRaw(
        set, Data::make(buffer({{.id = 1, .type = simple, .elements = {{0, 15, 0, 0, 0}}},
                                {.id = 2, .type = simple, .elements = {{0, 27, 0, 0, 0}}}})),
        nullptr);
    ASSERT_TRUE(older && newer);
    // Copies of a sample share the one dictionary made for it.
    IOReportSample copy = older;
    // Asking for the pointer makes the dictionary, and a copy taken before that must see the same
    // one. From here on the sample is no longer pending.
    EXPECT_EQ(copy.get(), older.get());
    EXPECT_FALSE(older.pending());
    // A caller's change to a sample made a dictionary is what a delta reads.
    channel(older, 1)->set(kKeyRawElements,
                           Data::make(buffer({{.id = 2, .type = simple, .elements = {{0, 7, 0, 0, 0}}}})));
    // The change went in through `older`, but the delta is taken from `copy`, so it is seen only
    // if both share the dictionary.
    auto delta = IOReportCreateSamplesDelta(copy, newer, nullptr);
    ASSERT_TRUE(delta);
    EXPECT_EQ(IOReportSimpleGetIntegerValue(channel(delta, 0), nullptr), 5);
    // 27 - 7 = 20. An answer of 7, from 27 - 20, would mean that the records of the cut had been
    // read in place of the changed dictionary.
    EXPECT_EQ(IOReportSimpleGetIntegerValue(channel(delta, 1), nullptr), 20);
    // Samples of sets that share no channels have nothing to pair.
    auto other = IOReportCreateSamplesRaw(
        setOf({{1, simple}, {2, simple}}),
        Data::make(buffer({{.id = 1, .type = simple, .elements = {{0, 1, 0, 0, 0}}},
                           {.id = 2, .type = simple, .elements = {{0, 2, 0, 0, 0}}}})),
        nullptr);
    auto across = IOReportCreateSamplesDelta(other, newer, nullptr);
    Ref<Dictionary> otherBuilt = IOReportCreateSamplesRaw(
        setOf({{1, simple}, {2, simple}}),
        Data::make(buffer({{.id = 1, .type = simple, .elements = {{0, 1, 0, 0, 0}}},
                           {.id = 2, .type = simple, .elements = {{0, 2, 0, 0, 0}}}})),
        nullptr);
    ASSERT_TRUE(across);
    // 15 - 1 = 14: the channels are still matched by their ids although the two sets are separate
    // objects.
    EXPECT_EQ(IOReportSimpleGetIntegerValue(channel(across, 0), nullptr), 14);
    EXPECT_EQ(xmlOf(across), xmlOf(IOReportCreateSamplesDelta(otherBuilt, newer, nullptr)));
}

// ---- Subscriptions --------------------------------------------------------------------------

// A device with no drivers at all.
bool describeNothing() {
    // The description is shared by the tests of this program, so a test that depends on the
    // registry writes its own first.
    return deviceports::writeDescription(*prim::dict({{"DeviceTree", prim::dict({{"name", "device-tree"}})}})).ok();
}

TEST(IOReportSubscription, ArgumentErrors) {
    Ref<Dictionary> out;
    struct Case {
        const char* what;
        Ref<Dictionary> set;
        Ref<Dictionary>* out;
        const char* reason;
    } cases[] = {
        {"no set", nullptr, &out, "bad arguments"},
        {"no out", IOReportCreateAggregate(0), nullptr, "bad arguments"},
        {"empty", IOReportCreateAggregate(0), &out, "no channels"},
        {"broken", [] {
             auto a = IOReportCreateAggregate(0);
             // A number where the channel array belongs: the set is not empty, it cannot be
             // walked, and it gets a reason of its own.
             a->set(kKeyChannels, 3);
             return a;
         }(), &out, "iteration error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Ref<Error> err;
        EXPECT_FALSE(IOReportCreateSubscription(nullptr, c.set, c.out, 0, &err));
        ASSERT_TRUE(err);
        EXPECT_EQ(err->code(), int32_t(kIOReturnBadArgument));
        EXPECT_EQ(err->message(), c.reason);
    }
    // A channel whose type cannot be read cannot be subscribed to.
    auto bad = IOReportCreateAggregate(0);
    // The channel has a driver id and nothing else, so no type can be read from it.
    bad->set(kKeyChannels, prim::array({prim::dict({{kKeyDriverID, 1}})}));
    Ref<Error> err;
    EXPECT_FALSE(IOReportCreateSubscription(nullptr, bad, &out, 0, &err));
    EXPECT_EQ(err->message(), "createInterestList() failed");
    // No hub in the registry.
    ASSERT_TRUE(describeNothing());
    // Cleared so that the error checked next can only come from the call that follows.
    err = nullptr;
    EXPECT_FALSE(IOReportCreateSubscription(nullptr, setOf({{1, typeOf(1, 1)}}), &out, 0, &err));
    ASSERT_TRUE(err);
    EXPECT_EQ(err->code(), int32_t(kIOReturnNotFound));
}

TEST(IOReportSubscription, HubThatDoesNotAnswer) {
    // The registry lists a hub, but nothing here serves its endpoint. The lookup succeeds and the
    // opening fails, unlike the missing hub above, which gives kIOReturnNotFound.
    auto hub = prim::dict({{"name", "IOReportHub"}, {"endpoint", "IOReportHubGone"}});
    ASSERT_TRUE(deviceports::writeDescription(*prim::dict({{"DeviceTree", prim::dict({{"name", "device-tree"}})},
                                                           {"Services", prim::array({hub})}}))
                    .ok());
    Ref<Dictionary> out;
    Ref<Error> err;
    EXPECT_FALSE(IOReportCreateSubscription(nullptr, setOf({{1, typeOf(1, 1)}}), &out, 0, &err));
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message(), "Could not open IOReportHub");
    EXPECT_NE(err->code(), 0);
    // The out dictionary stays null after a failure, so a caller cannot take it for a subscribed
    // set.
    EXPECT_FALSE(out);
}

TEST(IOReportSubscription, SamplesAndDeltasFromTheHub) {
    // Only the hub's reporting driver: no drivers other cases described.
    ASSERT_TRUE(describeNothing());
    const uint64_t frames = 0x5478467200000000, power = 0x5077720000000000;
    wifidriver::ReportHub hub("CorvexWLANReports",
                              {{.id = frames, .type = typeOf(1, 1), .name = "TxFrames", .group = "Stats"},
                               {.id = power, .type = typeOf(2, 2), .group = "Power", .unit = kIOReportUnitMilliseconds}});
    ASSERT_TRUE(hub.start());
    // The arguments after the channel id are element, slot and value, with the slots in the order
    // of the format: for a state 0 is the id, 1 the transitions and 2 the residency.
    hub.setValue(frames, 0, 0, 100);
    hub.setValue(power, 0, 0, 0x4f6e);
    hub.setValue(power, 0, 2, 500);
    hub.setValue(power, 1, 0, 0x4f6666);
    hub.setValue(power, 1, 2, 500);

    Ref<Error> err;
    auto desired = IOReportCopyAllChannels(kIOReportFileByGroup, &err);
    ASSERT_TRUE(desired);
    // Both of the hub's channels were found by asking it; the set was not written by hand.
    ASSERT_EQ(IOReportGetChannelCount(desired), 2);
    // A channel the hub does not report is left out of every sample, silently.
    ASSERT_EQ(IOReportAddChannelDescription(desired, 0x99, String::make("other"), 5, typeOf(1, 1), nullptr, nullptr,
                                            nullptr, nullptr, nullptr),
              kIOReturnSuccess);
    Ref<Dictionary> subscribed;
    auto sub = IOReportCreateSubscription(nullptr, desired, &subscribed, 0, &err);
    ASSERT_TRUE(sub) << (err ? err->description() : "");
    ASSERT_TRUE(subscribed);
    // The subscribed set is a separate dictionary, and it is the one to pass when taking samples.
    EXPECT_NE(subscribed, desired);

    auto before = IOReportCreateSamples(sub, subscribed, &err);
    ASSERT_TRUE(before) << (err ? err->description() : "");
    // The foreign channel stays in the subscribed set, which has three, and is missing only from
    // the samples, which have two.
    EXPECT_EQ(IOReportGetChannelCount(subscribed), 3);
    EXPECT_EQ(IOReportGetChannelCount(before), 2);
    // Expected differences: frames 175 - 100 = 75, residency of state 0 1500 - 500 = 1000. Its
    // transitions were not set before the first sample and count from 0, so they give 3.
    hub.setValue(frames, 0, 0, 175);
    hub.setValue(power, 0, 1, 3);
    hub.setValue(power, 0, 2, 1500);
    auto after = IOReportCreateSamples(sub, subscribed, &err);
    ASSERT_TRUE(after);
    auto delta = IOReportCreateSamplesDelta(before, after, &err);
    ASSERT_TRUE(delta);
    // Counts the visits, because the checks inside the callback would pass unnoticed if it were
    // never called.
    int seen = 0;
    IOReportIterate(delta, [&](const Ref<Dictionary>& ch) {
        ++seen;
        // Told apart by id, so the test does not depend on the order in which the channels are
        // visited.
        if (IOReportChannelGetChannelID(ch) == frames) {
            EXPECT_EQ(IOReportSimpleGetIntegerValue(ch, nullptr), 75);
        } else {
            EXPECT_EQ(IOReportStateGetResidency(ch, 0), 1000);
            EXPECT_EQ(IOReportStateGetInTransitions(ch, 0), 3);
            EXPECT_EQ(IOReportStateGetNameForIndex(ch, 1)->value(), "Off");
        }
        // Returning 0 lets the iteration go on to the next channel.
        return 0;
    });
    EXPECT_EQ(seen, 2);
    EXPECT_FALSE(IOReportCreateSamples(sub, nullptr, &err));
    // The subscription is released while the hub is still running, before stop() takes away its
    // other end.
    sub = nullptr;
    hub.stop();
}

} // namespace
} // namespace tessel::ioreport
