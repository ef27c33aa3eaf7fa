// The channel-weight analysis of the diagnostics manager's congestion tests:
// how crowded each supported channel is from the networks heard on and
// beside it, the order from least to most crowded, the category filters
// and the recommended channels. Every operation computes from its
// arguments only, keeps no state and never changes an argument.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "platform/primlib/values.h"
#include "wifi/diagd/engine/wb_wifi_channel.h"
#include "wifi/diagd/engine/wb_wifi_scan_result.h"

namespace tessel::brisance {

// Bits of `WBWiFiChannel::flags`.
inline constexpr int64_t kWBChannelFlag20MHz = 0x2;
inline constexpr int64_t kWBChannelFlag40MHz = 0x4;
inline constexpr int64_t kWBChannelFlag2GHz = 0x8;
inline constexpr int64_t kWBChannelFlag5GHz = 0x10;
inline constexpr int64_t kWBChannelFlagDFS = 0x100;
inline constexpr int64_t kWBChannelFlagExtAbove = 0x200; // 40 MHz: secondary above the primary
inline constexpr int64_t kWBChannelFlag80MHz = 0x400;
inline constexpr int64_t kWBChannelFlag160MHz = 0x800;

// The RSSI (dBm) below which every caller ignores a network.
inline constexpr int64_t kWBChannelWeightRssiThreshold = -80;

// Keys of the recommended channels.
inline constexpr const char* kWB2GHzChannelKey = "2GHzChannel";
inline constexpr const char* kWB5GHzChannelKey = "5GHzChannel";
inline constexpr const char* kWB5GHz40MHzChannelKey = "5GHz40MHzChannel";
inline constexpr const char* kWB5GHzNonDFSChannelKey = "5GHzNonDFSChannel";

using WBChannelList = std::vector<WBWiFiChannelRef>;
using WBScanResultList = std::vector<WBWiFiScanResultRef>;
using WBChannelNumbers = std::vector<int64_t>;
// Channel number to weight; single precision as the weights are summed.
using WBRawChannelWeights = std::map<int64_t, float>;

// One supported channel and its weight. The weight is single precision
// until the 5 GHz adjustment adds to it in double precision.
struct WBChannelWeight {
    WBWiFiChannelRef channel;
    double weight = 0.0;
};
// Keyed by channel: equal channels appear once, in the order first given.
using WBChannelWeights = std::vector<WBChannelWeight>;

class WBChannelWeightAnalysis {
public:
    // The numbers of the channels, in order (an absent number reads 0).
    static WBChannelNumbers __channelNumbersForWiFiChannels(const WBChannelList& channels);

    // The numbers the channel's bandwidth covers, ascending, that are the
    // number of some supported channel.
    static WBChannelNumbers __overlappingChannelsForChannelSupportedChannels(const WBWiFiChannelRef& channel,
                                                                            const WBChannelList& supported);

    // Every number of the channel's span weighs 2, its two ends 1; a
    // channel without a width flag has an empty pattern.
    static std::map<int64_t, int> __channelWeightsForChannel(const WBWiFiChannelRef& channel);

    // The summed patterns of the networks at or above the threshold, over
    // the supported numbers (each starting at 0).
    static WBRawChannelWeights __channelWeightsForScanResultsSupportedChannelsRssiThreshold(
        const WBScanResultList& scanResults, const WBChannelList& supported, int64_t rssiThreshold);

    // The entries whose number is one of `channels`.
    static WBRawChannelWeights __filteredChannelWeightsChannels(const WBRawChannelWeights& weights,
                                                                const WBChannelNumbers& channels);

    // Every supported channel's weight: the mean raw weight of its
    // overlapping numbers (0 when it has none).
    static WBChannelWeights __applyChannelWeightsSupportedChannels(const WBRawChannelWeights& weights,
                                                                   const WBChannelList& supported);

    // Favours wide and upper 5 GHz channels and penalises DFS channels.
    static WBChannelWeights __adjust5GHzWeights(const WBChannelWeights& weights);

    // Least weight first (compared in single precision); on equal weight
    // the larger number first.
    static WBChannelList __orderedChannelWeights(const WBChannelWeights& weights);

    static WBChannelList __only2GHzChannels(const WBChannelList& channels);
    static WBChannelList __only5GHzChannels(const WBChannelList& channels);
    static WBChannelList __only5GHzNonDFSChannels(const WBChannelList& channels);
    static WBChannelList __only2GHz_1_6_11_14_Channels(const WBChannelList& channels);
    static WBChannelList __only5GHz20MHz40MHzChannels(const WBChannelList& channels);
    static WBChannelList __only5GHz40MHzChannels(const WBChannelList& channels);

    // The numbers within `channels` covered by the networks at or above the
    // threshold, skipping those on the ignored channel's number; each once,
    // in the order first covered.
    static WBChannelNumbers __occupiedChannelsForScanResultsSupportedChannelsRssiThresholdIgnoreChannel(
        const WBScanResultList& scanResults, const WBChannelList& channels, int64_t rssiThreshold,
        const WBWiFiChannelRef& ignoreChannel);

    // The least crowded channel of each category, at the callers' threshold:
    // "2GHzChannel", "5GHzChannel", "5GHz40MHzChannel", "5GHzNonDFSChannel",
    // each present only when its category has a channel.
    static prim::Ref<prim::Dictionary> __recommendedChannelsForScanResultsSupportedChannels(
        const WBScanResultList& scanResults, const WBChannelList& supported);
};

} // namespace tessel::brisance
