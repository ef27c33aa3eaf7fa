// The hands-free fast-connect descriptor: what the gateway writes, and a
// unit's descriptor read element by element with the malformed ones
// skipped.
#include "bluetooth/server/audio/handsfree/handsfree_fast_connect_descriptor.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bluetooth/server/audio/handsfree/tests/handsfree_fc_elements.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

using testing::Bytes;
using testing::element;
using testing::join;


TEST(HFPFastConnectDescriptor, ComposeWritesTheGatewayElementsInOrder) {
    HFPFastConnectLocal full;
    full.features = 0x763;
    full.values = {1, 0, 0, 5, 4, 0, 0};
    full.holdOptions = 0x7F;
    full.voiceTriggerRead = true;
    full.signalling = HFPFastConnectChannel{0x0045, 0x0003, 1021, 0};
    full.maxFrameSize = 0x03F0;
    const struct {
        const char* name;
        HFPFastConnectLocal local;
        Bytes features, values, hold, vendor, channel, rfcomm;
    } cases[] = {
        {"everything read", full, {0x63, 0x07, 0, 0}, {1, 0, 0, 5, 4, 0, 0}, {0x7F, 0}, {15, 0},
         element(1, {0x45, 0, 3, 0, 0xFD, 0x03, 0}), {8, 1, 255, 0, 0xF0, 0x03}},
        // The defaults, without a readable channel (no element 1) and
        // without the voice-trigger state.
        {"nothing read", HFPFastConnectLocal{}, {0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0}, {0, 0}, {7, 0}, {},
         {8, 1, 255, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out;
        ComposeHFPFastConnectDescriptor(out, c.local);
        EXPECT_EQ(out, join({element(3, {104, 0}), element(16, c.features), element(18, {1, 1, 3, 5, 5, 1, 2}),
                             element(19, c.values), element(21, c.hold), element(27, c.vendor), c.channel,
                             element(26, c.rfcomm)}));
    }
}

TEST(HFPFastConnectDescriptor, UnitElementsAndTheirEffects) {
    const Bytes unit = join({
        element(3, {104, 0}),
        element(1, {0x41, 0, 3, 0, 0x9A, 0x02, 0}),
        element(16, {0xBF, 0x0F, 0, 0}),
        element(17, {1, 2, 128}),
        element(20, {1}),
        element(22, {15}),
        element(23, {9}),
        element(24, {1, 1, 1, 0, 0, 1, 1}),
        element(25, {0}),
        element(26, {8, 1, 7, 0, 0x7F, 0x00}),
        element(27, {1, 0, 2, 0, 3, 0, 4, 0}),
    });
    const HFPFastConnectRemote read = ParseHFPFastConnectDescriptor(unit.data(), unit.size());
    ASSERT_TRUE(read.signalling);
    EXPECT_EQ(read.signalling->cid, 0x41);
    EXPECT_EQ(read.signalling->mtu, 666);
    EXPECT_EQ(read.features, std::optional<uint32_t>(0xFBF));
    EXPECT_EQ(read.codecs, std::optional<Bytes>(Bytes{1, 2, 128}));
    EXPECT_EQ(read.eventReporting, std::optional<bool>(true));
    // 15 is the unit's top gain: 16 after the step, a volume of 1.0.
    EXPECT_EQ(read.speakerGain, std::optional<uint8_t>(16));
    EXPECT_EQ(read.microphoneGain, std::optional<uint8_t>(9));
    EXPECT_EQ(read.indicatorActivation, std::optional<HFPFcIndicators>(HFPFcIndicators{1, 1, 1, 0, 0, 1, 1}));
    EXPECT_TRUE(read.ecnrDisabled);
    ASSERT_TRUE(read.rfcomm);
    EXPECT_EQ(read.rfcomm->serverChannel, 8);
    EXPECT_EQ(read.rfcomm->creditFlowControl, 1);
    EXPECT_EQ(read.rfcomm->initialCredits, 7);
    EXPECT_EQ(read.rfcomm->maxFrameSize, 127);
    EXPECT_TRUE(read.vendorExtension);
    EXPECT_EQ(read.dumped, 0u);
    EXPECT_EQ(read.unknown, 0u);
}

TEST(HFPFastConnectDescriptor, EventReportingByItsValueAndFeaturesByAllFourBytes) {
    const struct {
        uint8_t reporting;
        bool on;
    } reportingCases[] = {{1, true}, {0, false}, {2, false}, {0xFF, false}};
    for (const auto& c : reportingCases) {
        const Bytes unit = element(20, {c.reporting});
        EXPECT_EQ(ParseHFPFastConnectDescriptor(unit.data(), unit.size()).eventReporting, std::optional<bool>(c.on))
            << int(c.reporting);
    }
    const Bytes features = element(16, {0x01, 0x02, 0x03, 0x04});
    EXPECT_EQ(ParseHFPFastConnectDescriptor(features.data(), features.size()).features,
              std::optional<uint32_t>(0x04030201));
}

TEST(HFPFastConnectDescriptor, MalformedElementsAreSkippedAndTheRestRead) {
    // Each case ends with the event-reporting element, which must still be read.
    const Bytes tail = element(20, {0});
    const struct {
        const char* name;
        Bytes bytes;
        std::function<bool(const HFPFastConnectRemote&)> check;
        const char* logged;
    } cases[] = {
        {"the gateway's own indicator ranges", element(18, {1, 1, 3, 5, 5, 1, 2}),
         [](const HFPFastConnectRemote& r) { return r.unknown == 1; }, "parseHFPDescriptor Key not recognized 18"},
        {"the gateway's own hold options", element(21, {0x7F, 0}),
         [](const HFPFastConnectRemote& r) { return r.unknown == 1; }, "parseHFPDescriptor Key not recognized 21"},
        {"the gateway's 2-byte vendor value", element(27, {15, 0}),
         [](const HFPFastConnectRemote& r) { return !r.vendorExtension && r.dumped == 1; },
         "parseHFPDescriptor Key:27 Dumped 2 of 2 bytes "},
        {"a vendor value longer than 8", element(27, {1, 0, 2, 0, 3, 0, 4, 0, 9, 9}),
         [](const HFPFastConnectRemote& r) { return r.vendorExtension && r.dumped == 1; },
         "parseHFPDescriptor Key:27 Dumped 2 of 10 bytes "},
        {"features of 2 bytes", element(16, {0xBF, 0x0F}),
         [](const HFPFastConnectRemote& r) { return !r.features; }, "parseHFPDescriptor Key:16 Dumped 2 of 2 bytes "},
        {"a short channel", element(1, {0x41, 0, 3, 0, 0x9A, 0x02}),
         [](const HFPFastConnectRemote& r) { return !r.signalling; }, "parseHFPDescriptor Key:1 Dumped 6 of 6 bytes "},
        {"a longer channel", element(1, {0x41, 0, 3, 0, 0x9A, 0x02, 0, 0xEE, 0xEE}),
         [](const HFPFastConnectRemote& r) { return r.signalling && r.signalling->cid == 0x41; },
         "parseHFPDescriptor Key:1 Dumped 2 of 9 bytes "},
        {"a short RFCOMM link", element(26, {8, 1, 7, 0, 0x7F}),
         [](const HFPFastConnectRemote& r) { return !r.rfcomm; }, "parseHFPDescriptor Key:26 Dumped 5 of 5 bytes "},
        {"two gains in one element", element(22, {3, 4}),
         [](const HFPFastConnectRemote& r) { return !r.speakerGain; },
         "parseHFPDescriptor Key:22 Dumped 2 of 2 bytes "},
        {"a 16-bit length", Bytes{0x97, 1, 0, 12},
         [](const HFPFastConnectRemote& r) { return r.microphoneGain == std::optional<uint8_t>(12); }, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = join({c.bytes, tail});
        tessel::testing::FileMark log(tessel::log::logFilePath());
        const HFPFastConnectRemote read = ParseHFPFastConnectDescriptor(bytes.data(), bytes.size());
        EXPECT_TRUE(c.check(read));
        EXPECT_EQ(read.eventReporting, std::optional<bool>(false));
        if (c.logged) EXPECT_TRUE(tessel::testing::waitFor([&] { return log.has(c.logged); })) << log.text();
    }
}

TEST(HFPFastConnectDescriptor, LengthsAtTheEdges) {
    // Nothing at all: every output stays unset.
    const HFPFastConnectRemote none = ParseHFPFastConnectDescriptor(nullptr, 0);
    EXPECT_FALSE(none.signalling || none.features || none.codecs || none.rfcomm);
    EXPECT_FALSE(none.ecnrDisabled);

    // Codec lists of 255 (8-bit length) and 256 bytes (16-bit length) both
    // read whole; an element running past the end stops the reading.
    const struct {
        Bytes header;
        size_t length;
        bool read;
    } cases[] = {
        {{17, 255}, 255, true},
        {{0x91, 0x00, 0x01}, 256, true},
        {{0x91, 0x01, 0x01}, 256, false}, // claims 257
        {{17, 255}, 254, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        Bytes bytes = c.header;
        bytes.resize(bytes.size() + c.length, 2);
        const HFPFastConnectRemote read = ParseHFPFastConnectDescriptor(bytes.data(), bytes.size());
        EXPECT_EQ(read.codecs.has_value(), c.read);
        if (read.codecs) EXPECT_EQ(read.codecs->size(), c.length);
    }

    // From 32768 bytes on the signed count is not positive: nothing is read.
    Bytes huge = element(20, {1});
    huge.resize(0x8000, 0);
    EXPECT_FALSE(ParseHFPFastConnectDescriptor(huge.data(), huge.size()).eventReporting);
    // Beyond 16 bits of length nothing is read either, though the low bits alone would count as positive.
    huge.resize(0x10001, 0);
    EXPECT_FALSE(ParseHFPFastConnectDescriptor(huge.data(), huge.size()).eventReporting);
    huge.resize(0x7FFF);
    EXPECT_TRUE(ParseHFPFastConnectDescriptor(huge.data(), huge.size()).eventReporting);
}

} // namespace
} // namespace kelp
