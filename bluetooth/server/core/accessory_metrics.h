// Statistics records that feed the accessory and audio-link metrics of
// MetricsReporter: the accessory-control statistics of the maker's wireless
// accessories (some as raw records in the accessory's own byte layout,
// little-endian and unaligned) and the A2DP and hands-free link statistics
// of the audio link manager.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace google::protobuf {
class Message;
}

namespace kelp {

class Device;

enum AccessoryMetricsKind : uint32_t {
    kAccessoryMetricsCrash = 0,          // no payload
    kAccessoryMetricsStatistics = 1,     // p, q, value1, value2
    kAccessoryMetricsEarState = 2,       // value1, value2
    kAccessoryMetricsBattery = 3,        // value1
    kAccessoryMetricsDoubleTap = 4,      // value1, value2
    kAccessoryMetricsLinkInfo = 5,       // raw, 536 bytes
    kAccessoryMetricsDailyUsage = 6,     // raw, 166 bytes
    kAccessoryMetricsEvent = 7,          // raw, 46 bytes
    kAccessoryMetricsCrashLogging = 8,   // raw, 49 bytes
    kAccessoryMetricsCaseCharging = 9,   // raw, 45 bytes
};

inline constexpr size_t kAccessoryLinkInfoRecordSize = 536;
inline constexpr size_t kAccessoryDailyUsageRecordSize = 166;
inline constexpr size_t kAccessoryEventRecordSize = 46;
inline constexpr size_t kAccessoryCrashLoggingRecordSize = 49;
inline constexpr size_t kAccessoryCaseChargingRecordSize = 45;

// The argument of MetricsReporter::submitAccessoryEvent.
struct AccessoryMetricsRecord {
    uint32_t kind = 0;
    Device* device = nullptr;
    // Inline kinds 1 to 4.
    std::array<uint8_t, 3> p{};
    std::array<uint8_t, 3> q{};
    uint32_t value1 = 0;
    uint32_t value2 = 0;
    // Raw kinds 5 to 9: the accessory's bytes. A record shorter than its
    // kind's size is dropped rather than read past its end.
    const uint8_t* raw = nullptr;
    size_t rawLength = 0;
};

// The audio link statistics records, 32-bit words. Words 0 to 14 are common
// to both: sums S0, S2, S4 (signed), V1, V3, V5, the sample count C (6), the
// unsigned sum S7, V8, counters E (9) and F (10), the interval count L (11),
// the divisor M (12), totals T13 and T14. The device that words 16 and 17
// name is carried as `device` (null for none); those two words are unused.
inline constexpr size_t kA2dpLinkStatsWords = 43;
inline constexpr size_t kHfpLinkStatsWords = 36;

struct A2dpLinkStatsRecord {
    // Word 41's first byte is the active flag, word 40 the codec word, word
    // 42 a trailing value; words 26/27 a ratio; words 32-33 and 34-35 two
    // doubles (host order).
    uint32_t words[kA2dpLinkStatsWords] = {};
    Device* device = nullptr;
    // Entries of 32-bit values: the third and first words are reported.
    std::vector<std::array<uint32_t, 3>> entries;
    std::vector<uint32_t> values;
    uint8_t valuesTrailer = 0; // the byte that follows the value list
    uint64_t afterLists64 = 0;
    uint32_t afterLists32 = 0;
};

struct HfpLinkStatsRecord {
    // Words 1, 3, 5 and 8 hold single-precision floats (bit patterns);
    // word 34's first two bytes a flag and a byte; word 35 one element.
    uint32_t words[kHfpLinkStatsWords] = {};
    Device* device = nullptr;
};

// Fills `message` (whose fields after the timestamp are, in number order,
// the record's scalars and lists in the record order) from a raw accessory
// record of `kind` 5 to 9. False, and the message untouched, for another
// kind or a record shorter than its kind's size.
bool DecodeAccessoryRawRecord(uint32_t kind, const uint8_t* data, size_t length,
                              google::protobuf::Message* message);

// The size a raw kind needs; 0 for a kind that has no raw record.
size_t AccessoryRawRecordSize(uint32_t kind);

} // namespace kelp
