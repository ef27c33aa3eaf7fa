/*
 * Scores Wi-Fi channels by crowding and picks the least crowded of several categories. A channel's
 * flags give it a span of channel numbers; a network heard strongly enough adds weight to the
 * numbers in its span, and a supported channel scores the mean over the supported numbers in its
 * own span. Scores are then adjusted, sorted lowest first and filtered. The filters keep that
 * order, so the first channel a filter leaves is its category's pick.
 */
#include "wifi/diagd/diagnostics/wb_channel_weights.h"

#include <algorithm>
#include <set>
#include <utility>

namespace tessel::brisance {

namespace {

// Driver numbers are small; one far outside any band has no span rather
// than one whose ends overflow.
constexpr int64_t kLargestChannelNumber = int64_t{1} << 40;

// Both ends belong to the span. The default, 0 to -1, is empty, so a loop from low to high does
// not run.
struct Span {
    int64_t low = 0;
    int64_t high = -1; // empty when high < low
    bool empty() const { return high < low; }
};

int64_t numberOf(const WBWiFiChannelRef& channel) { return channel ? channel->channel().value_or(0) : 0; }
int64_t flagsOf(const WBWiFiChannelRef& channel) { return channel ? channel->flags().value_or(0) : 0; }
// Needs all the bits asked for: flags 0xA pass a test for 20 MHz and 2 GHz (0x2 | 0x8), while 0x8
// alone fails it.
bool hasAll(const WBWiFiChannelRef& channel, int64_t bits) { return (flagsOf(channel) & bits) == bits; }

// The first width flag set, widest first, decides the centre and half-width.
Span spanOf(const WBWiFiChannelRef& channel) {
    const int64_t c = numberOf(channel);
    const int64_t f = flagsOf(channel);
    // Tested before any sum is formed, so adding or subtracting at most 16 stays far from the
    // int64_t limits.
    if (c > kLargestChannelNumber || c < -kLargestChannelNumber) return {};
    int64_t m = c;
    int64_t h = 0;
    if (f & kWBChannelFlag160MHz) {
        // Channel numbers stand 5 MHz apart, so a half-width of 16 spans 2 * 16 * 5 = 160 MHz; 8,
        // 4 and 2 give 80, 40 and 20 MHz the same way.
        h = 16;
    } else if (f & kWBChannelFlag80MHz) {
        h = 8;
    } else if (f & kWBChannelFlag40MHz) {
        // The centre lies one number beside the primary, toward the secondary.
        m = (f & kWBChannelFlagExtAbove) ? c + 1 : c - 1;
        h = 4;
    } else if (f & kWBChannelFlag20MHz) {
        h = 2;
    } else {
        return {};
    }
    // Channel 6 at 20 MHz gives 4 to 8. Channel 36 at 40 MHz gives 33 to 41 with the extension
    // flag and 31 to 39 without it.
    return {m - h, m + h};
}

std::set<int64_t> numberSet(const WBChannelList& channels) {
    std::set<int64_t> numbers;
    for (const auto& channel : channels)
        if (channel) numbers.insert(numberOf(channel));
    return numbers;
}

WBChannelNumbers overlapping(const WBWiFiChannelRef& channel, const std::set<int64_t>& supported) {
    WBChannelNumbers numbers;
    const Span span = spanOf(channel);
    // Walks the span, at most 33 numbers, rather than the set, so the result is ascending and free
    // of repeats.
    for (int64_t n = span.low; n <= span.high; ++n)
        if (supported.count(n)) numbers.push_back(n);
    return numbers;
}

template <class Keep>
WBChannelList filtered(const WBChannelList& channels, Keep keep) {
    WBChannelList kept;
    // Kept channels stay in input order, which the recommendations depend on; the null test must
    // come before the predicate.
    for (const auto& channel : channels)
        if (channel && keep(channel)) kept.push_back(channel);
    return kept;
}

WBWiFiChannelRef firstOf(const WBChannelList& channels) { return channels.empty() ? nullptr : channels.front(); }

} // namespace

WBChannelNumbers WBChannelWeightAnalysis::__channelNumbersForWiFiChannels(const WBChannelList& channels) {
    WBChannelNumbers numbers;
    numbers.reserve(channels.size());
    // A null channel gives 0 here instead of being skipped, so each number stays at the index of
    // its channel.
    for (const auto& channel : channels) numbers.push_back(numberOf(channel));
    return numbers;
}

WBChannelNumbers WBChannelWeightAnalysis::__overlappingChannelsForChannelSupportedChannels(
    const WBWiFiChannelRef& channel, const WBChannelList& supported) {
    return overlapping(channel, numberSet(supported));
}

std::map<int64_t, int> WBChannelWeightAnalysis::__channelWeightsForChannel(const WBWiFiChannelRef& channel) {
    std::map<int64_t, int> pattern;
    const Span span = spanOf(channel);
    // Channel 6 at 20 MHz gives 4:1, 5:2, 6:2, 7:2, 8:1, so a network counts less at the edges of
    // its span.
    for (int64_t n = span.low; n <= span.high; ++n) pattern[n] = (n == span.low || n == span.high) ? 1 : 2;
    return pattern;
}

WBRawChannelWeights WBChannelWeightAnalysis::__channelWeightsForScanResultsSupportedChannelsRssiThreshold(
    const WBScanResultList& scanResults, const WBChannelList& supported, int64_t rssiThreshold) {
    WBRawChannelWeights weights;
    for (const auto& channel : supported)
        if (channel) weights[numberOf(channel)] = 0.0f;
    for (const auto& result : scanResults) {
        if (!result || result->rssi().value_or(0) < rssiThreshold) continue;
        // Networks also add to numbers that are not supported, whose entries start at 0; the
        // filter at the end drops them.
        for (const auto& [number, weight] : __channelWeightsForChannel(result->channel()))
            weights[number] += float(weight);
    }
    return __filteredChannelWeightsChannels(weights, __channelNumbersForWiFiChannels(supported));
}

WBRawChannelWeights WBChannelWeightAnalysis::__filteredChannelWeightsChannels(const WBRawChannelWeights& weights,
                                                                              const WBChannelNumbers& channels) {
    const std::set<int64_t> keep(channels.begin(), channels.end());
    WBRawChannelWeights kept;
    for (const auto& [number, weight] : weights)
        if (keep.count(number)) kept.emplace(number, weight);
    return kept;
}

WBChannelWeights WBChannelWeightAnalysis::__applyChannelWeightsSupportedChannels(const WBRawChannelWeights& weights,
                                                                                 const WBChannelList& supported) {
    const std::set<int64_t> numbers = numberSet(supported);
    // A channel is a key by its value: an equal channel given twice is one entry.
    std::set<std::pair<std::optional<int64_t>, std::optional<int64_t>>> seen;
    WBChannelWeights result;
    for (const auto& channel : supported) {
        // The first of equal channels keeps its place; the same number with other flags is a
        // separate entry.
        if (!channel || !seen.insert({channel->channel(), channel->flags()}).second) continue;
        // With 1 to 11 supported, one 20 MHz network on 6 leaves 1, 2, 2, 2, 1 on 4 to 8. Channel
        // 6 then scores 8 / 5 = 1.6, and channel 5 at 20 MHz, covering 3 to 7, scores 7 / 5 = 1.4.
        const WBChannelNumbers covered = overlapping(channel, numbers);
        float sum = 0.0f;
        for (int64_t n : covered) {
            auto it = weights.find(n);
            if (it != weights.end()) sum += it->second;
        }
        // The cover is empty for a channel without a width flag or with a number out of range.
        // Testing for it avoids 0 / 0, whose NaN would break the ordering the sort needs.
        const float weight = (covered.empty() || sum == 0.0f) ? 0.0f : sum / float(covered.size());
        result.push_back({channel, weight});
    }
    return result;
}

WBChannelWeights WBChannelWeightAnalysis::__adjust5GHzWeights(const WBChannelWeights& weights) {
    WBChannelWeights adjusted;
    adjusted.reserve(weights.size());
    for (const auto& [channel, weight] : weights) {
        const int64_t number = numberOf(channel);
        // The terms add up: a 40 MHz channel 149 without DFS gets -0.3, a 20 MHz DFS channel 100
        // gets 0.1 - 0.1 = 0. The band is not tested, so a 2 GHz channel with the 40 MHz flag also
        // gets -0.1.
        const double a = (hasAll(channel, kWBChannelFlagDFS) ? 0.1 : 0.0) - (hasAll(channel, kWBChannelFlag40MHz) ? 0.1 : 0.0) -
                         (number > 48 ? 0.1 : 0.0) - (number > 148 ? 0.1 : 0.0);
        adjusted.push_back({channel, weight + a});
    }
    return adjusted;
}

WBChannelList WBChannelWeightAnalysis::__orderedChannelWeights(const WBChannelWeights& weights) {
    std::vector<WBChannelWeight> sorted(weights.begin(), weights.end());
    std::stable_sort(sorted.begin(), sorted.end(), [](const WBChannelWeight& a, const WBChannelWeight& b) {
        const float wa = float(a.weight);
        const float wb = float(b.weight);
        if (wa != wb) return wa < wb;
        // Channels 36 and 100, both at weight 0, come out as 100, 36. Entries equal in weight and
        // number keep their input order because the sort is stable.
        return numberOf(a.channel) > numberOf(b.channel);
    });
    WBChannelList ordered;
    ordered.reserve(sorted.size());
    for (const auto& entry : sorted) ordered.push_back(entry.channel);
    return ordered;
}

WBChannelList WBChannelWeightAnalysis::__only2GHzChannels(const WBChannelList& channels) {
    return filtered(channels, [](const auto& c) { return hasAll(c, kWBChannelFlag2GHz | kWBChannelFlag20MHz); });
}

WBChannelList WBChannelWeightAnalysis::__only5GHzChannels(const WBChannelList& channels) {
    return filtered(channels, [](const auto& c) { return hasAll(c, kWBChannelFlag5GHz | kWBChannelFlag20MHz); });
}

WBChannelList WBChannelWeightAnalysis::__only5GHzNonDFSChannels(const WBChannelList& channels) {
    return filtered(channels,
                    [](const auto& c) { return hasAll(c, kWBChannelFlag5GHz) && !hasAll(c, kWBChannelFlagDFS); });
}

WBChannelList WBChannelWeightAnalysis::__only2GHz_1_6_11_14_Channels(const WBChannelList& channels) {
    return filtered(channels, [](const auto& c) {
        const int64_t n = numberOf(c);
        return hasAll(c, kWBChannelFlag2GHz | kWBChannelFlag20MHz) && (n == 1 || n == 6 || n == 11 || n == 14);
    });
}

WBChannelList WBChannelWeightAnalysis::__only5GHz20MHz40MHzChannels(const WBChannelList& channels) {
    return filtered(channels, [](const auto& c) {
        return hasAll(c, kWBChannelFlag5GHz) && (hasAll(c, kWBChannelFlag20MHz) || hasAll(c, kWBChannelFlag40MHz));
    });
}

WBChannelList WBChannelWeightAnalysis::__only5GHz40MHzChannels(const WBChannelList& channels) {
    return filtered(channels, [](const auto& c) { return hasAll(c, kWBChannelFlag5GHz | kWBChannelFlag40MHz); });
}

WBChannelNumbers WBChannelWeightAnalysis::__occupiedChannelsForScanResultsSupportedChannelsRssiThresholdIgnoreChannel(
    const WBScanResultList& scanResults, const WBChannelList& channels, int64_t rssiThreshold,
    const WBWiFiChannelRef& ignoreChannel) {
    const std::set<int64_t> numbers = numberSet(channels);
    // No channel has number 0, so without an ignored channel nothing is skipped.
    const int64_t ignored = numberOf(ignoreChannel);
    std::set<int64_t> added;
    WBChannelNumbers occupied;
    for (const auto& result : scanResults) {
        if (!result || result->rssi().value_or(0) < rssiThreshold) continue;
        const WBWiFiChannelRef channel = result->channel();
        // Only networks whose own number is the ignored one are skipped. With 6 ignored, a 20 MHz
        // network on 5 still covers 3 to 7 and can report 6.
        if (ignoreChannel && numberOf(channel) == ignored) continue;
        for (int64_t n : overlapping(channel, numbers))
            if (added.insert(n).second) occupied.push_back(n);
    }
    return occupied;
}

prim::Ref<prim::Dictionary> WBChannelWeightAnalysis::__recommendedChannelsForScanResultsSupportedChannels(
    const WBScanResultList& scanResults, const WBChannelList& supported) {
    const WBRawChannelWeights raw =
        __channelWeightsForScanResultsSupportedChannelsRssiThreshold(scanResults, supported, kWBChannelWeightRssiThreshold);
    // The adjustment has to come before the sort, since the sorted list carries channels without
    // their weights.
    const WBChannelList ordered =
        __orderedChannelWeights(__adjust5GHzWeights(__applyChannelWeightsSupportedChannels(raw, supported)));
    // The other two 5 GHz picks are filtered from this list, so none of the three can be a channel
    // flagged only 80 or 160 MHz.
    const WBChannelList fiveGHz = __only5GHz20MHz40MHzChannels(ordered);

    auto recommended = prim::Dictionary::make();
    const std::pair<const char*, WBWiFiChannelRef> picks[] = {
        {kWB2GHzChannelKey, firstOf(__only2GHz_1_6_11_14_Channels(ordered))},
        {kWB5GHzChannelKey, firstOf(fiveGHz)},
        {kWB5GHz40MHzChannelKey, firstOf(__only5GHz40MHzChannels(fiveGHz))},
        {kWB5GHzNonDFSChannelKey, firstOf(__only5GHzNonDFSChannels(fiveGHz))},
    };
    for (const auto& [key, channel] : picks)
        if (channel) recommended->set(key, channel);
    return recommended;
}

} // namespace tessel::brisance
