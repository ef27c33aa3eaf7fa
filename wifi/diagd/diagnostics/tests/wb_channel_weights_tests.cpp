/*
 * Checks how channels are weighed by the networks heard around them and which channel is then
 * picked for each category. A channel's number and width flags give a span of weighted numbers,
 * and the spans of all networks at or above an RSSI threshold add up in a raw table keyed by
 * supported number. Each supported channel then gets the mean of that table over the numbers it
 * covers, less a discount for 40 MHz or upper 5 GHz channels, and the lowest weight is ordered
 * first. Tests enter this chain at different steps and share no state, since each builds its own
 * lists with the helpers below.
 */
#include "wifi/diagd/diagnostics/wb_channel_weights.h"

#include <gtest/gtest.h>

#include <string>

#include "wifi/diagd/diagnostics/tests/wb_channel_fixtures.h"

namespace tessel::brisance {
namespace {

using A = WBChannelWeightAnalysis;

constexpr int64_t k2G20 = kWBChannelFlag2GHz | kWBChannelFlag20MHz;
constexpr int64_t k5G20 = kWBChannelFlag5GHz | kWBChannelFlag20MHz;
// Without kWBChannelFlagExtAbove a 40 MHz channel reaches downwards: 40 then spans 35 to 43, while
// 36 with the flag spans 33 to 41.
constexpr int64_t k5G40 = kWBChannelFlag5GHz | kWBChannelFlag40MHz;
constexpr int64_t kDFS = kWBChannelFlagDFS;

// Each call makes a fresh channel object, so a network never holds the same object as the
// supported list; the two can only be matched by their values.
WBWiFiScanResultRef network(int64_t number, int64_t flags, int64_t rssi) {
    auto r = WBWiFiScanResult::make();
    r->setChannel(channel(number, flags));
    r->setRssi(rssi);
    return r;
}

WBChannelList channels(std::initializer_list<int64_t> numbers, int64_t flags) {
    WBChannelList list;
    for (int64_t n : numbers) list.push_back(channel(n, flags));
    return list;
}

// Includes `last` when the steps land on it: 36 to 48 by 4 gives 36, 40, 44, 48. The step must be
// positive, or the loop does not end.
WBChannelList range(int64_t first, int64_t last, int64_t step, int64_t flags) {
    WBChannelList list;
    for (int64_t n = first; n <= last; n += step) list.push_back(channel(n, flags));
    return list;
}

// Takes the first list by value so that it can be extended without changing the caller's. Order
// matters: results keep the supported list's order, and some tests look entries up by position.
WBChannelList join(WBChannelList a, const WBChannelList& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Goes through the analysis's own conversion, so every check of an ordering exercises that
// conversion too.
WBChannelNumbers numbers(const WBChannelList& list) { return A::__channelNumbersForWiFiChannels(list); }

// Returns the first entry with this number. Where two supported channels share a number but differ
// in flags, the later one has to be reached by position instead. The weight is narrowed to float
// to suit EXPECT_FLOAT_EQ.
float weightOf(const WBChannelWeights& weights, int64_t number) {
    for (const auto& w : weights)
        if (w.channel->channel() == number) return float(w.weight);
    // Records a failure without stopping the test; the -1 returned next lies below every weight
    // expected here, so the caller's comparison fails as well.
    ADD_FAILURE() << "no weight for channel " << number;
    return -1;
}

// Tells two kinds of absence apart: 0 means there is no pick under the key, -1 means the picked
// channel has no number.
int64_t recommended(const prim::Ref<prim::Dictionary>& picks, const char* key) {
    auto c = picks->get<WBWiFiChannel>(key);
    return c ? c->channel().value_or(-1) : 0;
}

// The channel 2.4 GHz list 1 to 11 at 20 MHz.
WBChannelList band24() { return range(1, 11, 1, k2G20); }

// The 5 GHz list 36 to 48 (20 MHz), 52 to 64 (DFS), 149 to 165 (20 MHz).
WBChannelList band5() {
    // None of these 13 channels has the 40 MHz flag, so picks made from this list alone have no
    // entry for the 40 MHz category.
    return join(join(range(36, 48, 4, k5G20), range(52, 64, 4, k5G20 | kDFS)), range(149, 165, 4, k5G20));
}

// One row of the span test. `pattern` is read only for rows without an 80 or 160 MHz flag; there
// an empty map is a real expectation, namely that no width flag means no span.
struct SpanCase {
    const char* name;
    int64_t number;
    int64_t flags;
    std::map<int64_t, int> pattern;
};

// When several width flags are set the widest one decides. The outermost number on each side
// weighs 1 and those between weigh 2, so 6 at 20 MHz gives 4:1, 5:2, 6:2, 7:2, 8:1.
TEST(ChannelWeightsTest, PatternFollowsTheWidestFlagSet) {
    const SpanCase cases[] = {
        {"20 MHz 6", 6, k2G20, {{4, 1}, {5, 2}, {6, 2}, {7, 2}, {8, 1}}},
        {"40 MHz 36 above", 36, k5G40 | kWBChannelFlagExtAbove,
         {{33, 1}, {34, 2}, {35, 2}, {36, 2}, {37, 2}, {38, 2}, {39, 2}, {40, 2}, {41, 1}}},
        {"40 MHz 40 below", 40, k5G40,
         {{35, 1}, {36, 2}, {37, 2}, {38, 2}, {39, 2}, {40, 2}, {41, 2}, {42, 2}, {43, 1}}},
        {"80 MHz beats 40 and 20", 42, kWBChannelFlag80MHz | k5G40 | kWBChannelFlag20MHz, {}},
        {"160 MHz beats 80", 50, kWBChannelFlag160MHz | kWBChannelFlag80MHz, {}},
        {"no width flag", 6, kWBChannelFlag2GHz | kDFS, {}},
        {"no flags at all", 6, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pattern = A::__channelWeightsForChannel(channel(c.number, c.flags));
        if (c.flags & (kWBChannelFlag80MHz | kWBChannelFlag160MHz)) {
            // Wide spans are symmetric and are computed rather than listed: 42 at 80 MHz runs from
            // 34 to 50 (17 numbers), 50 at 160 MHz from 34 to 66 (33 numbers).
            const int64_t h = (c.flags & kWBChannelFlag160MHz) ? 16 : 8;
            // Has to be an ASSERT: with an empty pattern the begin() below could not be
            // dereferenced.
            ASSERT_EQ(pattern.size(), size_t(2 * h + 1));
            for (const auto& [n, w] : pattern) EXPECT_EQ(w, (n == c.number - h || n == c.number + h) ? 1 : 2) << n;
            EXPECT_EQ(pattern.begin()->first, c.number - h);
        } else {
            EXPECT_EQ(pattern, c.pattern);
        }
    }
}

// The channel itself need not be supported: 13 spans 11 to 15, of which only 11 is in the list.
// Likewise 36 with its upper neighbour spans 33 to 41 and keeps 36 and 40. A null channel covers
// nothing.
TEST(ChannelWeightsTest, OverlappingKeepsOnlySupportedNumbersAscending) {
    const auto supported = join(band24(), band5());
    struct {
        WBWiFiChannelRef channel;
        WBChannelNumbers expected;
    } cases[] = {
        {channel(6, k2G20), {4, 5, 6, 7, 8}},
        {channel(1, k2G20), {1, 2, 3}},
        {channel(11, k2G20), {9, 10, 11}},
        {channel(13, k2G20), {11}},
        {channel(36, k5G40 | kWBChannelFlagExtAbove), {36, 40}},
        {channel(42, kWBChannelFlag5GHz | kWBChannelFlag80MHz), {36, 40, 44, 48}},
        {channel(50, kWBChannelFlag5GHz | kWBChannelFlag160MHz), {36, 40, 44, 48, 52, 56, 60, 64}},
        {channel(6, kWBChannelFlag2GHz), {}},
        {nullptr, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channel ? std::to_string(*c.channel->channel()) : "none");
        EXPECT_EQ(A::__overlappingChannelsForChannelSupportedChannels(c.channel, supported), c.expected);
    }
    EXPECT_TRUE(A::__overlappingChannelsForChannelSupportedChannels(channel(6, k2G20), {}).empty());
}

TEST(ChannelWeightsTest, OneNetworkOnChannel6WeighsTheBand) {
    const auto supported = band24();
    const WBScanResultList scan{network(6, k2G20, -60)};

    const auto raw = A::__channelWeightsForScanResultsSupportedChannelsRssiThreshold(scan, supported, -80);
    // Supported numbers that no network reaches are present with 0 rather than left out.
    const WBRawChannelWeights expectedRaw{{1, 0}, {2, 0}, {3, 0}, {4, 1}, {5, 2}, {6, 2},
                                          {7, 2}, {8, 1}, {9, 0}, {10, 0}, {11, 0}};
    EXPECT_EQ(raw, expectedRaw);

    const auto weights = A::__applyChannelWeightsSupportedChannels(raw, supported);
    ASSERT_EQ(weights.size(), 11u);
    // Each value is the mean over the supported numbers the channel covers. Channel 6 covers 4 to
    // 8: (1+2+2+2+1)/5 = 1.6. Channel 2 covers only 1 to 4, so it divides by four: (0+0+0+1)/4 =
    // 0.25.
    const std::pair<int64_t, float> expected[] = {{1, 0.0f}, {2, 0.25f}, {3, 0.6f}, {4, 1.0f},  {5, 1.4f}, {6, 1.6f},
                                                  {7, 1.4f}, {8, 1.0f},  {9, 0.6f}, {10, 0.25f}, {11, 0.0f}};
    for (const auto& [n, w] : expected) EXPECT_FLOAT_EQ(weightOf(weights, n), w) << n;
    // The weights keep the supported channels' order.
    EXPECT_EQ(weights.front().channel, supported.front());

    // The adjustment changes nothing for 20 MHz channels at 2.4 GHz. Equal weights put the larger
    // number first, hence 11 before 1 and 10 before 2.
    const auto ordered = A::__orderedChannelWeights(A::__adjust5GHzWeights(weights));
    EXPECT_EQ(numbers(ordered), (WBChannelNumbers{11, 1, 10, 2, 9, 3, 8, 4, 7, 5, 6}));

    auto picks = A::__recommendedChannelsForScanResultsSupportedChannels(scan, supported);
    EXPECT_EQ(recommended(picks, kWB2GHzChannelKey), 11);
    EXPECT_EQ(picks->get<WBWiFiChannel>(kWB2GHzChannelKey), supported[10]) << "the supported channel object itself";
    // A category with no candidate has no key at all.
    EXPECT_EQ(picks->size(), 1u) << "no 5 GHz channel is supported";
}

// A network at exactly the threshold counts. The raw table and the occupied list are both checked,
// because each takes the threshold as its own argument.
TEST(ChannelWeightsTest, TheThresholdIsInclusive) {
    const auto supported = band24();
    struct {
        int64_t rssi;
        bool counted;
    } cases[] = {{-81, false}, {-80, true}, {-20, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rssi);
        const WBScanResultList scan{network(6, k2G20, c.rssi)};
        auto raw = A::__channelWeightsForScanResultsSupportedChannelsRssiThreshold(scan, supported, -80);
        EXPECT_EQ(raw.at(6), c.counted ? 2.0f : 0.0f);
        EXPECT_EQ(raw.size(), 11u);
        auto ordered = A::__orderedChannelWeights(
            A::__adjust5GHzWeights(A::__applyChannelWeightsSupportedChannels(raw, supported)));
        // With no network counted every weight is 0, so the order comes from the tie rule alone.
        if (!c.counted) EXPECT_EQ(numbers(ordered), (WBChannelNumbers{11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
        auto occupied = A::__occupiedChannelsForScanResultsSupportedChannelsRssiThresholdIgnoreChannel(
            scan, supported, -80, nullptr);
        EXPECT_EQ(occupied, (c.counted ? WBChannelNumbers{4, 5, 6, 7, 8} : WBChannelNumbers{}));
    }
}

// Strength above the threshold makes no difference: the networks at -50 and -70 on channel 6 each
// add 2 there, giving 4, and each add 1 at the edges 4 and 8. The null entry and the network
// without a width flag on 3 are passed over, so 3 holds only the edge of the network on 1.
TEST(ChannelWeightsTest, NetworksAddUpInSinglePrecision) {
    const auto supported = band24();
    const WBScanResultList scan{network(6, k2G20, -50), network(6, k2G20, -70), network(1, k2G20, -40),
                                nullptr, network(3, kWBChannelFlag2GHz, -30)};
    auto raw = A::__channelWeightsForScanResultsSupportedChannelsRssiThreshold(scan, supported, -80);
    EXPECT_EQ(raw.at(1), 2.0f);
    EXPECT_EQ(raw.at(2), 2.0f);
    EXPECT_EQ(raw.at(3), 1.0f);
    EXPECT_EQ(raw.at(4), 2.0f);
    EXPECT_EQ(raw.at(6), 4.0f);
    EXPECT_EQ(raw.at(8), 2.0f);
    // The network on 1 spans -1 to 3, so its lower part falls outside the list.
    EXPECT_FALSE(raw.count(0) || raw.count(-1)) << "numbers below the band are not supported";
}

TEST(ChannelWeightsTest, ASpanPastTheSupportedNumbersWeighsOnlySupportedOnes) {
    const auto supported = band24();
    const WBScanResultList scan{network(13, k2G20, -50)};
    auto raw = A::__channelWeightsForScanResultsSupportedChannelsRssiThreshold(scan, supported, -80);
    // Stops the test early on a wrong size, since at() throws for a missing number.
    ASSERT_EQ(raw.size(), 11u);
    EXPECT_FALSE(raw.count(12) || raw.count(13) || raw.count(14) || raw.count(15));
    EXPECT_EQ(raw.at(11), 1.0f);
    for (int64_t n = 1; n <= 10; ++n) EXPECT_EQ(raw.at(n), 0.0f) << n;

    auto weights = A::__applyChannelWeightsSupportedChannels(raw, supported);
    // Channel 11 covers 9, 10 and 11 of the band.
    EXPECT_FLOAT_EQ(weightOf(weights, 11), 1.0f / 3.0f);
    // Channel 10 covers 8 to 11, so the mean is 1/4; channel 8 covers 6 to 10 and misses the only
    // weighted number.
    EXPECT_FLOAT_EQ(weightOf(weights, 10), 0.25f);
    EXPECT_FLOAT_EQ(weightOf(weights, 8), 0.0f);
}

TEST(ChannelWeightsTest, AChannelWithoutWidthWeighsNothing) {
    const auto flagless = channel(6, kWBChannelFlag2GHz);
    // The list now holds number 6 twice, with and without a width, so the second is checked
    // through back() below.
    const auto supported = join(band24(), {flagless});
    EXPECT_TRUE(A::__overlappingChannelsForChannelSupportedChannels(flagless, supported).empty());
    EXPECT_TRUE(A::__channelWeightsForChannel(flagless).empty());

    // These networks put 4 on number 6 in the raw table, so the zero expected for the channel
    // without a width cannot come from quiet air.
    const WBScanResultList scan{network(6, k2G20, -50), network(7, k2G20, -50)};
    auto raw = A::__channelWeightsForScanResultsSupportedChannelsRssiThreshold(scan, supported, -80);
    auto weights = A::__applyChannelWeightsSupportedChannels(raw, supported);
    ASSERT_EQ(weights.size(), 12u);
    EXPECT_EQ(weights.back().channel, flagless);
    // It covers no numbers, so there is nothing to average; the weight is exactly 0 and the
    // channel still keeps its entry.
    EXPECT_EQ(weights.back().weight, 0.0);
    // A network heard on it adds nothing either.
    auto alone = A::__channelWeightsForScanResultsSupportedChannelsRssiThreshold(
        {network(6, kWBChannelFlag2GHz, -30)}, supported, -80);
    for (const auto& [n, w] : alone) EXPECT_EQ(w, 0.0f) << n;
}

// The mean divides by the covered supported numbers, including those absent from the table.
// Dividing only by the entries found would give channels 1 to 3 a weight of 3 instead of 1.
TEST(ChannelWeightsTest, MissingNumbersCountZero) {
    const auto supported = channels({1, 2, 3, 6}, k2G20);
    // Each of 1 to 3 covers the supported 1, 2 and 3; the raw table knows
    // only 1, so each weighs 3 / 3. Channel 6 covers only itself, not in the table.
    auto weights = A::__applyChannelWeightsSupportedChannels({{1, 3.0f}}, supported);
    ASSERT_EQ(weights.size(), 4u);
    for (int64_t n : {1, 2, 3}) EXPECT_FLOAT_EQ(weightOf(weights, n), 1.0f) << n;
    EXPECT_EQ(weightOf(weights, 6), 0.0f);
    EXPECT_TRUE(A::__applyChannelWeightsSupportedChannels({{1, 3.0f}}, {}).empty());
}

TEST(ChannelWeightsTest, FilteredWeightsKeepListedNumbers) {
    const WBRawChannelWeights raw{{1, 1.0f}, {2, 2.0f}, {5, 5.0f}, {40, 4.0f}};
    // A requested number that the table lacks, such as 99, gets no entry, unlike the zeros filled
    // in when the raw table is built.
    EXPECT_EQ(A::__filteredChannelWeightsChannels(raw, {2, 40, 99}), (WBRawChannelWeights{{2, 2.0f}, {40, 4.0f}}));
    EXPECT_TRUE(A::__filteredChannelWeightsChannels(raw, {}).empty());
    EXPECT_EQ(raw.size(), 4u);
}

// The discounts do not add up: 165 at 40 MHz gets -0.2, not -0.3, so the upper-band discount
// replaces the 40 MHz one. The latter also applies at 2.4 GHz, and DFS has no effect on either.
TEST(ChannelWeightsTest, AdjustmentFavoursWideAndUpperChannels) {
    struct {
        int64_t number;
        int64_t flags;
        double delta;
    } cases[] = {
        {149, k5G20, -0.2},
        {52, k5G20 | kDFS, 0.0},
        {100, k5G40 | kDFS, -0.1},
        {36, k5G40, -0.1},
        {48, k5G20, 0.0},
        {165, k5G40 | kDFS, -0.2},
        {6, k2G20, 0.0},
        {6, kWBChannelFlag2GHz | kWBChannelFlag40MHz, -0.1},
    };
    WBChannelWeights weights;
    for (const auto& c : cases) weights.push_back({channel(c.number, c.flags), 0.5});
    const auto adjusted = A::__adjust5GHzWeights(weights);
    ASSERT_EQ(adjusted.size(), std::size(cases));
    for (size_t i = 0; i < adjusted.size(); ++i) {
        SCOPED_TRACE(cases[i].number);
        EXPECT_EQ(adjusted[i].channel, weights[i].channel);
        // The tolerance is tight enough to demand double precision: subtracting 0.2 held as a
        // float would be off by about 3e-9.
        EXPECT_NEAR(adjusted[i].weight, 0.5 + cases[i].delta, 1e-12);
        EXPECT_EQ(weights[i].weight, 0.5) << "the argument is unchanged";
    }
}

TEST(ChannelWeightsTest, OrderComparesSinglePrecisionAndPrefersLargerNumbers) {
    const WBChannelWeights weights{
        {channel(36, k5G20), 0.3},
        {channel(40, k5G20), 0.3 + 1e-12}, // equal as a float: the larger number first
        {channel(44, k5G20), -0.1},
        {channel(1, k2G20), 0.3},
        {channel(48, k5G20), 2.0},
    };
    // 44 leads with its negative weight. Then 40, 36 and 1 tie at 0.3 as floats and go by
    // descending number; comparing as doubles would put 40 after 36 and 1.
    EXPECT_EQ(numbers(A::__orderedChannelWeights(weights)), (WBChannelNumbers{44, 40, 36, 1, 48}));
    EXPECT_TRUE(A::__orderedChannelWeights({}).empty());
}

TEST(ChannelWeightsTest, EmptyFiveGHzAirPrefersTheUpperBand) {
    const auto supported = band5();
    auto raw = A::__channelWeightsForScanResultsSupportedChannelsRssiThreshold({}, supported, -80);
    auto adjusted = A::__adjust5GHzWeights(A::__applyChannelWeightsSupportedChannels(raw, supported));
    for (const auto& w : adjusted) {
        const int64_t n = *w.channel->channel();
        EXPECT_NEAR(w.weight, n >= 149 ? -0.2 : 0.0, 1e-12) << n;
    }
    EXPECT_EQ(numbers(A::__orderedChannelWeights(adjusted)),
              (WBChannelNumbers{165, 161, 157, 153, 149, 64, 60, 56, 52, 48, 44, 40, 36}));

    auto picks = A::__recommendedChannelsForScanResultsSupportedChannels({}, supported);
    EXPECT_EQ(recommended(picks, kWB5GHzNonDFSChannelKey), 165);
    EXPECT_EQ(recommended(picks, kWB5GHzChannelKey), 165);
    // The list holds neither 40 MHz nor 2.4 GHz channels, so both keys are absent.
    EXPECT_FALSE(picks->contains(kWB5GHz40MHzChannelKey));
    EXPECT_FALSE(picks->contains(kWB2GHzChannelKey));
}

TEST(ChannelWeightsTest, RecommendedChannelsPerCategory) {
    // Both bands; 40 MHz channels beside the 20 MHz ones; the upper band and
    // the lower 5 GHz channels crowded.
    const auto dfs40 = channel(52, k5G40 | kWBChannelFlagExtAbove | kDFS);
    // Several numbers appear at two widths. They share one raw entry per number but are weighed
    // separately, as each width covers different numbers.
    const auto supported = join(join(join(band24(), channels({14}, k2G20)), band5()),
                                {channel(36, k5G40 | kWBChannelFlagExtAbove), channel(44, k5G40 | kWBChannelFlagExtAbove),
                                 dfs40});
    // Worked weights: 149 to 165 each get 2 - 0.2 = 1.8. The 40 MHz channel 36 covers 36 and 40,
    // so (2+0)/2 - 0.1 = 0.9; the one on 44 covers 44 and 48, so 2 - 0.1 = 1.9.
    const WBScanResultList scan{
        network(1, k2G20, -40),   network(11, k2G20, -40),  network(14, k2G20, -90),
        network(149, k5G20, -50), network(157, k5G20, -50), network(165, k5G20, -50),
        network(153, k5G20, -50), network(161, k5G20, -50), network(36, k5G20, -50),
        network(44, k5G20, -50),  network(48, k5G20, -50),
    };
    auto picks = A::__recommendedChannelsForScanResultsSupportedChannels(scan, supported);
    // 14 was heard below the threshold, so it is as free as 6; the larger number wins.
    EXPECT_EQ(recommended(picks, kWB2GHzChannelKey), 14);
    // The free DFS pair 52+56 at 40 MHz weighs -0.1, less than any 20 MHz channel.
    EXPECT_EQ(picks->get<WBWiFiChannel>(kWB5GHzChannelKey), dfs40);
    // Its -0.1 also beats the 0.9 and 1.9 of the other two 40 MHz channels.
    EXPECT_EQ(picks->get<WBWiFiChannel>(kWB5GHz40MHzChannelKey), dfs40);
    // Of the free channels at 0.0 the DFS ones 64 to 52 come first; 40 is the
    // first without DFS.
    EXPECT_EQ(recommended(picks, kWB5GHzNonDFSChannelKey), 40);
    EXPECT_EQ(picks->size(), 4u);
}

TEST(ChannelWeightsTest, CategoryFilters) {
    const auto c1 = channel(1, k2G20), c6 = channel(6, k2G20), c7 = channel(7, k2G20), c14 = channel(14, k2G20);
    const auto c11x40 = channel(11, kWBChannelFlag2GHz | kWBChannelFlag40MHz);
    const auto c36 = channel(36, k5G20), c40w = channel(40, k5G40), c52 = channel(52, k5G20 | kDFS);
    const auto c100w = channel(100, k5G40 | kDFS), c42 = channel(42, kWBChannelFlag5GHz | kWBChannelFlag80MHz);
    // 42 stands ahead of 6 and 36 on purpose of the order check: a filter that sorted its result
    // by number would fail the non-DFS row.
    const WBChannelList all{c1, c42, c6, c7, c11x40, c14, c36, c40w, c52, c100w, nullptr};
    struct {
        const char* name;
        WBChannelList (*filter)(const WBChannelList&);
        WBChannelList expected;
    } cases[] = {
        {"2GHz", A::__only2GHzChannels, {c1, c6, c7, c14}},
        {"5GHz", A::__only5GHzChannels, {c36, c52}},
        {"5GHz non-DFS", A::__only5GHzNonDFSChannels, {c42, c36, c40w}},
        {"2GHz 1 6 11 14", A::__only2GHz_1_6_11_14_Channels, {c1, c6, c14}},
        {"5GHz 20/40", A::__only5GHz20MHz40MHzChannels, {c36, c40w, c52, c100w}},
        {"5GHz 40", A::__only5GHz40MHzChannels, {c40w, c100w}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.filter(all), c.expected);
        EXPECT_TRUE(c.filter({}).empty());
    }
    EXPECT_EQ(all.size(), 11u);
}

// Numbers are listed as networks first reach them, not sorted. For 9, 3, 6 the first adds 7 to 11,
// the second 1 to 5, and the third only 6, as the rest of its span 4 to 8 is already there.
TEST(ChannelWeightsTest, OccupiedChannelsInFirstAddedOrder) {
    const auto supported = band24();
    struct {
        const char* name;
        WBScanResultList scan;
        // Leaves out networks on this channel's number, whatever their flags; null ignores none.
        WBWiFiChannelRef ignore;
        WBChannelNumbers expected;
    } cases[] = {
        {"only network ignored", {network(6, k2G20, -50)}, channel(6, k2G20), {}},
        {"ignored by number, any flags", {network(6, k2G20, -50)}, channel(6, kWBChannelFlag2GHz), {}},
        {"nothing ignored", {network(6, k2G20, -50)}, nullptr, {4, 5, 6, 7, 8}},
        {"other channel ignored", {network(6, k2G20, -50)}, channel(1, k2G20), {4, 5, 6, 7, 8}},
        {"each once, first added order",
         {network(9, k2G20, -50), network(3, k2G20, -50), network(6, k2G20, -50)},
         nullptr,
         {7, 8, 9, 10, 11, 1, 2, 3, 4, 5, 6}},
        {"weak network skipped",
         {network(3, k2G20, -85), network(10, k2G20, -79), network(6, k2G20, -60)},
         channel(10, k2G20),
         {4, 5, 6, 7, 8}},
        {"span past the band", {network(13, k2G20, -50)}, nullptr, {11}},
        {"no width", {network(6, kWBChannelFlag2GHz, -50)}, nullptr, {}},
        {"scan result without channel", {WBWiFiScanResult::make()}, nullptr, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(A::__occupiedChannelsForScanResultsSupportedChannelsRssiThresholdIgnoreChannel(c.scan, supported, -80,
                                                                                                 c.ignore),
                  c.expected);
    }
}

// Two supported channels with the same number and flags give one weight, kept at the first one's
// place. A difference in flags alone is enough to keep both, so the last entry survives.
TEST(ChannelWeightsTest, EqualSupportedChannelsWeighOnce) {
    const WBChannelList supported{channel(1, k2G20), channel(6, k2G20), channel(6, k2G20), channel(6, k2G20 | 0x40)};
    auto weights = A::__applyChannelWeightsSupportedChannels({{6, 2.0f}}, supported);
    ASSERT_EQ(weights.size(), 3u);
    EXPECT_EQ(weights[1].channel, supported[1]);
    EXPECT_EQ(weights[2].channel, supported[3]);
}

// Near the limits of int64_t the ends of the span cannot be represented: INT64_MAX + 2 and
// INT64_MIN - 16 would overflow, which is undefined for signed integers. The span is then empty,
// and such a channel does not even overlap itself.
TEST(ChannelWeightsTest, FarOutNumbersHaveNoSpan) {
    const auto far = channel(INT64_MAX, k2G20);
    EXPECT_TRUE(A::__channelWeightsForChannel(far).empty());
    EXPECT_TRUE(A::__channelWeightsForChannel(channel(INT64_MIN, kWBChannelFlag160MHz)).empty());
    EXPECT_TRUE(A::__overlappingChannelsForChannelSupportedChannels(far, {far}).empty());
}

} // namespace
} // namespace tessel::brisance
