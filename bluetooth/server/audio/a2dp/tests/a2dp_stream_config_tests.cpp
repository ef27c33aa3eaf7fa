// Codec negotiation and the encoder figures, from sinks' endpoints and
// configurations in tables. Debug settings are put back to values that
// count as absent after each test.
#include "bluetooth/server/audio/a2dp/a2dp_stream_config.h"

#include <gtest/gtest.h>
#include <sbc/sbc.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/devices/device.h"

namespace kelp {
namespace {

// In the first byte 0x20 is 44.1 kHz, 0x10 is 48 kHz and 0x01 joint stereo; the last two bytes are
// the minimum and maximum bitpool.
const std::vector<uint8_t> kLocalSBC = {0x31, 0xFF, 2, 53};             // 44.1/48 kHz, joint stereo
// The rate bits straddle two bytes: 0x01 in byte 1 is 44.1 kHz and 0x80 in byte 2 is 48 kHz,
// beside 0x04 for two channels. The last three bytes hold a variable-rate flag (0x80) and the bit
// rate, 0x03E800 or 256000.
const std::vector<uint8_t> kLocalAAC = {0x80, 0x01, 0x84, 0x83, 0xE8, 0x00};
// Four bytes of vendor ID and two of codec ID come first, low byte first. Rates and channels
// follow at bytes 8 and 9 in the AAC layout, and the last three bytes again give 256000 bit/s.
const std::vector<uint8_t> kEld = {0x4C, 0, 0, 0, 0x01, 0x80, 0x00, 0x80, 0x01, 0x84, 0x00, 0x83, 0xE8, 0x00};

AVDTPServiceCapability codecCap(uint8_t codec, std::vector<uint8_t> info) {
    AVDTPServiceCapability c;
    c.category = ZB_AVDTP_CAT_MEDIA_CODEC;
    c.codecType = codec;
    c.codecInfo = std::move(info);
    return c;
}

// Holds a codec capability and nothing else. The transport and delay reporting entries that the
// tests find in a built configuration are therefore not copied from this list.
A2DPEndpointRecord local(uint32_t seid, uint8_t codec, std::vector<uint8_t> info) {
    A2DPEndpointRecord r;
    r.seid = seid;
    r.capabilities.push_back(codecCap(codec, std::move(info)));
    return r;
}

// Gives each test a fresh device and configuration with internalBuild on. The debug settings live
// in a shared instance, not in the fixture, so they outlast a test unless reset.
struct StreamConfigTest : testing::Test {
    void SetUp() override {
        device = std::make_unique<Device>(BdAddr{0x00, 0x11, 0x22, 0x33, 0x44, 0x55});
        config = std::make_unique<A2DPStreamConfig>(7, device.get());
        facts.internalBuild = true;
        config->setPlatformFacts(facts);
    }
    // A test that sets a new A2DP debug key must add it to these lists, or the value leaks into
    // the tests run after it.
    void TearDown() override {
        DebugSettings* s = DebugSettings::instance();
        for (const char* key : {"DisableAAC", "DisableAACELD", "Default48KHz"}) s->setBool("A2DP", key, false);
        for (const char* key : {"SampleRate", "SBCBitpool", "AACBitrate", "AACELDBitrate"}) s->setUInt("A2DP", key, 0);
    }
    // A sink with one endpoint per codec, SEIDs from 1.
    void offer(const std::vector<AVDTPServiceCapability>& codecs) {
        std::vector<ZB_AVDTP_DISCOVER_ENTRY> found;
        for (size_t i = 0; i < codecs.size(); ++i) found.push_back({0, 1, uint8_t(i + 1), 0});
        config->setDiscoveredEndpoints(found.data(), uint32_t(found.size()));
        for (size_t i = 0; i < codecs.size(); ++i) config->parseRemoteCapabilities(1, &codecs[i], uint32_t(i + 1));
    }
    // Adds an entry without removing earlier ones, so the table-driven tests clear the device's
    // entries before each call. The blacklist is quirk23 and the whitelist quirk24.
    void setEntry(bool blacklist, bool whitelist, int32_t customBitpool = 0) {
        DeviceDatabaseEntry e;
        e.quirk23 = blacklist;
        e.quirk24 = whitelist;
        e.customBitpool = customBitpool;
        device->addDeviceDatabaseEntry(e);
    }
    A2DPPlatformFacts facts;
    std::unique_ptr<Device> device;
    // Declared after `device`, so it is destroyed first and its raw device pointer stays valid for
    // its whole life.
    std::unique_ptr<A2DPStreamConfig> config;
};

// Of the six entries only SEIDs 1 and 6 are kept, while endpointsFound() still counts all six.
TEST_F(StreamConfigTest, DiscoveryKeepsFreeAudioSinksAndTriesEachOnce) {
    const ZB_AVDTP_DISCOVER_ENTRY found[] = {
        {0, 1, 1, 0}, {0, 0, 2, 0} /* source */, {0, 1, 3, 1} /* in use */, {1, 1, 4, 0} /* video */,
        {0, 1, 255, 0}, {0, 1, 6, 0}};
    config->setDiscoveredEndpoints(found, 6);
    ASSERT_EQ(config->remoteEndpoints().size(), 2u);
    EXPECT_EQ(config->endpointsFound(), 6u);
    AVDTPServiceCapability delay;
    delay.category = ZB_AVDTP_CAT_DELAY_REPORTING;
    // SEID 6 is the second endpoint kept, hence index 1 below: the match is by SEID, not by
    // position in the discovery list.
    config->parseRemoteCapabilities(1, &delay, 6);
    EXPECT_EQ(config->remoteEndpoints()[1].delayReportingSupported, 1);
    EXPECT_EQ(config->nextUntriedEndpoint(), 1u);
    EXPECT_EQ(config->nextUntriedEndpoint(), 6u);
    // 255 is the answer when nothing is left to try, so an endpoint stored under that SEID could
    // not be told apart from it.
    EXPECT_EQ(config->nextUntriedEndpoint(), 255u);
}

// Codec type 4 is dropped but its endpoint, SEID 1, stays with an empty capability list. The SBC
// lookup has to pass over it and reach SEID 2.
TEST_F(StreamConfigTest, UnknownCodecsAreNotStored) {
    offer({codecCap(4, {1, 2}), codecCap(0, {0x21, 0x15, 2, 53})});
    EXPECT_TRUE(config->remoteEndpoints()[0].capabilities.empty());
    EXPECT_EQ(config->findRemoteEndpoint(0)->seid, 2u);
}

// AAC-ELD comes before AAC and AAC before SBC, each only if it is offered and not switched off. A
// codec of type 255 counts as AAC-ELD only when its information matches, so the other vendor's
// endpoint leaves SBC as the choice.
TEST_F(StreamConfigTest, CodecPreferenceAndItsSwitches) {
    const auto sbc = codecCap(0, {0x21, 0x15, 2, 53});
    const auto aac = codecCap(2, {0x80, 0x01, 0x84, 0x83, 0xE8, 0x00});
    const auto eld = codecCap(255, kEld);
    const auto otherVendor = codecCap(255, {0x11, 0, 0, 0, 1, 0});
    struct Case {
        const char* name;
        std::vector<AVDTPServiceCapability> sink;
        bool disableEld, disableAac;
        uint32_t expected;
    } cases[] = {
        {"SBC, AAC, AAC-ELD", {sbc, aac, eld}, false, false, kA2DPCodecAACELD},
        {"AAC-ELD switched off", {sbc, aac, eld}, true, false, kA2DPCodecAAC},
        {"both switched off", {sbc, aac, eld}, true, true, kA2DPCodecSBC},
        {"no AAC endpoint", {sbc}, false, false, kA2DPCodecSBC},
        {"SBC and AAC", {sbc, aac}, false, false, kA2DPCodecAAC},
        {"another vendor's codec", {sbc, otherVendor}, false, false, kA2DPCodecSBC},
        // The AAC-ELD sink sets every codec bit; without an AAC endpoint
        // the choice must still be one the sink has.
        {"AAC-ELD off, no AAC endpoint", {sbc, eld}, true, false, kA2DPCodecSBC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DebugSettings::instance()->setBool("A2DP", "DisableAACELD", c.disableEld);
        DebugSettings::instance()->setBool("A2DP", "DisableAAC", c.disableAac);
        // Drops the previous row's endpoints, which could otherwise still supply a codec this sink
        // lacks.
        config->clear();
        offer(c.sink);
        EXPECT_EQ(config->selectPreferredCodec(), c.expected);
    }
}

// A debug rate of 44100 or 48000 wins outright and other values are ignored. Next the whitelist
// gives 48000, then Default48KHz does, except for AAC on a blacklisted device; whatever remains
// gets 44100.
TEST_F(StreamConfigTest, PreferredSampleRate) {
    struct Case {
        const char* name;
        uint32_t userRate;
        bool default48, blacklist, whitelist;
        uint32_t codec, expected;
    } cases[] = {
        {"nothing set", 0, false, false, false, 0, 44100},
        {"32000 refused", 32000, false, false, false, 0, 44100},
        {"44100 taken over the lists", 44100, false, false, true, 0, 44100},
        {"48000 taken over the lists", 48000, false, true, false, 2, 48000},
        {"whitelisted", 0, false, false, true, 0, 48000},
        {"Default48KHz", 0, true, false, false, 0, 48000},
        {"Default48KHz, blacklisted AAC", 0, true, true, false, 2, 44100},
        {"Default48KHz, blacklisted SBC", 0, true, true, false, 0, 48000},
        {"Default48KHz, blacklisted AAC-ELD", 0, true, true, false, kA2DPCodecAACELD, 48000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DebugSettings::instance()->setUInt("A2DP", "SampleRate", c.userRate);
        DebugSettings::instance()->setBool("A2DP", "Default48KHz", c.default48);
        device->clearDeviceDatabaseEntries();
        if (c.blacklist || c.whitelist) setEntry(c.blacklist, c.whitelist);
        EXPECT_EQ(config->GetPreferredSampleRate(c.codec), c.expected);
    }
}

// The start value is 53, or the debug bitpool if it lies in 2 to 250. A sink minimum of up to 53
// raises it and a sink maximum of at least 2 lowers it: debug 40 against a minimum of 50 gives 50,
// and the default against a maximum of 35 gives 35. The debug value may pass the local maximum, as
// 64 does. In each row the minimum sent is the smaller of the sink's minimum and the chosen
// bitpool.
TEST_F(StreamConfigTest, PhoneInitiatedSBCBitpool) {
    struct Case {
        const char* name;
        uint8_t sinkMin, sinkMax;
        uint32_t userBitpool, bitpool;
        uint8_t configMin;
    } cases[] = {
        {"defaults", 2, 53, 0, 53, 2},
        {"sink minimum too high is ignored", 60, 250, 0, 53, 53},
        {"debug bitpool raised to the sink minimum", 50, 250, 40, 50, 50},
        {"sink maximum lowers it", 2, 35, 0, 35, 2},
        {"sink maximum of 1 ignored", 2, 1, 0, 53, 2},
        {"debug bitpool out of range", 2, 250, 251, 53, 2},
        {"debug bitpool below 2", 2, 250, 1, 53, 2},
        {"sink minimum at the default raises the debug bitpool", 53, 250, 40, 53, 53},
        {"debug bitpool taken", 2, 250, 64, 64, 2},
    };
    const auto localEndpoint = local(9, 0, kLocalSBC);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DebugSettings::instance()->setUInt("A2DP", "SBCBitpool", c.userBitpool);
        config->clear();
        offer({codecCap(0, {0x21, 0x15, c.sinkMin, c.sinkMax})});
        ASSERT_TRUE(config->buildConfiguration(&localEndpoint));
        EXPECT_EQ(config->bitpool(), c.bitpool);
        const auto& info = config->channelInfo();
        EXPECT_EQ(info.localSEID, 9u);
        EXPECT_EQ(info.remoteSEID, 1u);
        // The order is fixed as transport, codec, delay reporting; other tests rely on it when
        // they read the codec at index 1.
        ASSERT_EQ(info.configuration.size(), 3u);
        EXPECT_EQ(info.configuration[0].category, ZB_AVDTP_CAT_MEDIA_TRANSPORT);
        EXPECT_EQ(info.configuration[2].category, ZB_AVDTP_CAT_DELAY_REPORTING);
        EXPECT_EQ(info.configuration[1].codecInfo,
                  (std::vector<uint8_t>{0x21, 0xFF, c.configMin, static_cast<uint8_t>(c.bitpool)}));
    }
}

// The first check has to run before offer(), while the sink has no endpoints; the second then has
// a usable sink and lacks only the local side.
TEST_F(StreamConfigTest, PhoneInitiatedWithoutEndpoints) {
    const auto localEndpoint = local(9, 0, kLocalSBC);
    EXPECT_FALSE(config->buildConfiguration(&localEndpoint)) << "no remote endpoint";
    offer({codecCap(0, {0x21, 0x15, 2, 53})});
    EXPECT_FALSE(config->buildConfiguration(nullptr)) << "no local endpoint";
}

// Both sides list 44.1 and 48 kHz. Choosing 48 kHz clears 0x01 in byte 1 and keeps byte 2 at 0x84,
// so exactly one rate bit goes out.
TEST_F(StreamConfigTest, PhoneInitiatedAACSetsOneRate) {
    DebugSettings::instance()->setUInt("A2DP", "SampleRate", 48000);
    offer({codecCap(0, {0x21, 0x15, 2, 53}), codecCap(2, {0x80, 0x01, 0x84, 0x83, 0xE8, 0x00})});
    const auto localEndpoint = local(9, 2, kLocalAAC);
    ASSERT_TRUE(config->buildConfiguration(&localEndpoint));
    EXPECT_EQ(config->codecType(), kA2DPCodecAAC);
    EXPECT_EQ(config->channelInfo().configuration[1].codecInfo[1], 0x00);
    EXPECT_EQ(config->channelInfo().configuration[1].codecInfo[2], 0x84);
}

// Result 0 accepts, 1 means no local endpoint and 3 nothing in common. With the local first byte
// 0x31, a received 0x41 leaves 0x01, a channel mode without a rate, and 0x22 leaves 0x20, a rate
// without a channel mode. The default bitpool is 48 at 48 kHz against 53 at 44.1 kHz, and a device
// database value is capped at 250.
TEST_F(StreamConfigTest, SinkInitiatedConfigurations) {
    struct Case {
        const char* name;
        std::vector<uint8_t> received;
        bool withLocal;
        int32_t customBitpool;
        uint8_t result;
        double rate;
        uint32_t bitpool;
    } cases[] = {
        {"44.1 kHz joint stereo", {0x21, 0x15, 2, 53}, true, 0, 0, 44100, 53},
        {"only 48 kHz", {0x11, 0x15, 2, 250}, true, 0, 0, 48000, 48},
        {"no sampling frequency in common", {0x41, 0x15, 2, 53}, true, 0, 3, 0, 0},
        {"no channel mode in common", {0x22, 0x15, 2, 53}, true, 0, 3, 0, 0},
        {"no local endpoint", {0x21, 0x15, 2, 53}, false, 0, 1, 0, 0},
        {"device database bitpool", {0x21, 0x15, 2, 250}, true, 40, 0, 44100, 40},
        {"device database bitpool above 250", {0x21, 0x15, 2, 250}, true, 300, 0, 44100, 250},
        {"short codec information", {0x21}, true, 0, 0, 44100, 53},
    };
    const auto localEndpoint = local(9, 0, kLocalSBC);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        device->clearDeviceDatabaseEntries();
        if (c.customBitpool) setEntry(false, false, c.customBitpool);
        const AVDTPServiceCapability received = codecCap(0, c.received);
        const uint8_t result =
            config->acceptRemoteConfiguration(9, 4, 0x33, &received, 1, c.withLocal ? &localEndpoint : nullptr);
        EXPECT_EQ(result, c.result);
        // A refused configuration has no figures to compare; the zeros in those rows are
        // placeholders.
        if (result != 0) continue;
        EXPECT_EQ(config->sampleRate(), c.rate);
        EXPECT_EQ(config->bitpool(), c.bitpool);
        EXPECT_EQ(config->streamHandle(), 0x33u);
        EXPECT_EQ(config->channelInfo().remoteSEID, 4u);
        // Exactly one rate bit remains beside joint stereo, even though the local endpoint
        // supports both rates.
        EXPECT_EQ(config->channelInfo().configuration[1].codecInfo[0], c.rate == 44100 ? 0x21 : 0x11);
        // The device database bitpool must also reach the sink as the maximum in the
        // configuration, not just the local encoder.
        if (c.customBitpool) EXPECT_EQ(config->channelInfo().configuration[1].codecInfo[3], c.bitpool);
    }
}

// Unlike SBC, AAC without a common rate is accepted: aacNone has neither the 44.1 nor the 48 kHz
// bit set and still returns 0.
TEST_F(StreamConfigTest, SinkInitiatedAACAndAACELD) {
    const auto localAac = local(9, 2, kLocalAAC);
    const AVDTPServiceCapability aac48 = codecCap(2, {0x80, 0x00, 0x84, 0x83, 0xE8, 0x00});
    ASSERT_EQ(config->acceptRemoteConfiguration(9, 4, 1, &aac48, 1, &localAac), 0);
    EXPECT_EQ(config->sampleRate(), 48000);
    const AVDTPServiceCapability aacNone = codecCap(2, {0x80, 0x00, 0x04, 0x83, 0xE8, 0x00});
    ASSERT_EQ(config->acceptRemoteConfiguration(9, 4, 1, &aacNone, 1, &localAac), 0);
    EXPECT_EQ(config->sampleRate(), 44100) << "the preferred rate, not a rejection";
    // A sink offering only 44.1 kHz gets it, though the device would be given 48 kHz by choice.
    setEntry(false, true);
    const AVDTPServiceCapability aac44 = codecCap(2, {0x80, 0x01, 0x04, 0x83, 0xE8, 0x00});
    ASSERT_EQ(config->acceptRemoteConfiguration(9, 4, 1, &aac44, 1, &localAac), 0);
    EXPECT_EQ(config->sampleRate(), 44100);
    EXPECT_EQ(config->channelInfo().configuration[1].codecInfo[1], 0x01);
    device->clearDeviceDatabaseEntries();

    const auto localEld = local(10, 255, kEld);
    const AVDTPServiceCapability eld = codecCap(255, kEld);
    ASSERT_EQ(config->acceptRemoteConfiguration(10, 5, 1, &eld, 1, &localEld), 0);
    EXPECT_EQ(config->codecType(), kA2DPCodecAACELD);
    // Both rate bits of kEld therefore stay set, where the AAC path narrows them to one.
    EXPECT_EQ(config->channelInfo().configuration[1].codecInfo, kEld) << "sent unchanged";
}

// All 14 bytes must be present, with matching vendor and codec IDs. Byte 7 needs its 0x80 bit, and
// byte 9 needs both 0x80 and 0x04: of 0x84, neither 0x80 nor 0x04 alone is enough.
TEST(A2DPCodecInfo, RecognisesTheMakersAACELD) {
    struct Case {
        const char* name;
        std::vector<uint8_t> info;
        bool eld;
    } cases[] = {
        {"the codec", kEld, true},
        {"13 bytes", std::vector<uint8_t>(kEld.begin(), kEld.end() - 1), false},
        {"another vendor", {0x4D, 0, 0, 0, 0x01, 0x80, 0, 0x80, 0x01, 0x84, 0, 0, 0, 0}, false},
        {"object type bit clear", {0x4C, 0, 0, 0, 0x01, 0x80, 0, 0x00, 0x01, 0x84, 0, 0, 0, 0}, false},
        {"channel bit clear", {0x4C, 0, 0, 0, 0x01, 0x80, 0, 0x80, 0x01, 0x80, 0, 0, 0, 0}, false},
        {"top bit of byte 9 clear", {0x4C, 0, 0, 0, 0x01, 0x80, 0, 0x80, 0x01, 0x04, 0, 0, 0, 0}, false},
        {"another codec of the maker", {0x4C, 0, 0, 0, 0x02, 0x80, 0, 0x80, 0x01, 0x84, 0, 0, 0, 0}, false},
        {"empty", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isCorvexAACELD(c.info), c.eld);
    }
}

// The figures the media path runs on: MTU 895 gives 119-byte frames, 7 a
// packet and 327 kbit/s.
TEST_F(StreamConfigTest, EncoderFigures) {
    struct Case {
        const char* name;
        uint32_t codec;
        double rate;
        uint32_t bitpool, mtu, chipset;
        bool reduced;
        uint32_t frameLength, frameBytes, frames, kbps;
        double intervalUs;
        uint32_t estimate;
    } cases[] = {
        {"SBC 53 at 44.1 kHz, MTU 895", 0, 44100, 53, 895, 0, false, 879, 119, 7, 327, 20317.46, 101587},
        {"SBC, MTU 2000", 0, 44100, 53, 2000, 0, false, 988, 119, 8, 327, 23219.95, 116099},
        {"SBC, MTU 2000, reduced packets", 0, 44100, 53, 2000, 0, true, 663, 119, 5, 327, 14512.47, 72562},
        {"SBC, MTU 680, reduced packets", 0, 44100, 53, 680, 0, true, 663, 119, 5, 327, 14512.47, 72562},
        {"SBC, MTU 679, reduced packets", 0, 44100, 53, 679, 0, true, 663, 119, 5, 327, 14512.47, 72562},
        {"SBC, MTU below the RTP header", 0, 44100, 53, 10, 0, false, 0, 119, 0, 327, 0, 0},
        {"AAC-LC 256 at 44.1 kHz, frame length 663", 2, 44100, 0, 679, 9, false, 663, 651, 1, 224, 23219.95, 139319},
        {"AAC-LC default 244 elsewhere", 2, 44100, 0, 1004, 5000, false, 988, 709, 1, 244, 23219.95, 139319},
        {"AAC-ELD 256 at 48 kHz, frame length 663", kA2DPCodecAACELD, 48000, 0, 679, 0, false, 661, 320, 2, 256,
         20000, 100000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        facts.reducedPacketSize = c.reduced;
        facts.chipsetId = c.chipset;
        config->setPlatformFacts(facts);
        config->clear();
        std::vector<uint8_t> info = c.codec == 0 ? std::vector<uint8_t>{0x21, 0x15, 2, uint8_t(c.bitpool)}
                                  : c.codec == 2 ? kLocalAAC
                                                 : kEld;
        // AVDTP carries the codec type in one byte, so the wider AAC-ELD constant is cut to its
        // low byte here. The check on codecType() below shows it being recognised again from the
        // codec information.
        const uint8_t avdtpCodec = static_cast<uint8_t>(c.codec & 0xFF);
        // Steers buildConfiguration() to the row's rate; without it the AAC-ELD row would run at
        // the default 44.1 kHz instead of 48 kHz.
        DebugSettings::instance()->setUInt("A2DP", "SampleRate", static_cast<uint32_t>(c.rate));
        offer({codecCap(avdtpCodec, info)});
        const auto localEndpoint = local(9, avdtpCodec, info);
        ASSERT_TRUE(config->buildConfiguration(&localEndpoint));
        ASSERT_EQ(config->codecType(), c.codec == kA2DPCodecAACELD ? kA2DPCodecAACELD : c.codec);
        config->setMTU(c.mtu);
        // Works out the figures read below, so the codec must be chosen and the MTU set
        // beforehand.
        config->configureCodec();
        EXPECT_EQ(config->rtpFrameLength(), c.frameLength);
        EXPECT_EQ(config->bytesPerFrame(), c.frameBytes);
        EXPECT_EQ(config->framesPerPacket(), c.frames);
        EXPECT_EQ(config->bitrateKbps(), c.kbps);
        EXPECT_NEAR(config->rtpIntervalMicros(), c.intervalUs, 0.01);
        EXPECT_EQ(config->latencyEstimate(), c.estimate);
        // Until the sink reports a delay, latency() falls back on the estimate.
        EXPECT_EQ(config->latency(), c.estimate);
    }
    // Runs on the state left by the last row, whose estimate was 100000, so 150000 can only come
    // from the report.
    config->setDelayReportLatency(150000);
    EXPECT_EQ(config->latency(), 150000u) << "a sink's delay report wins";
}

// libsbc's own frame length for the configuration the phone chooses.
TEST(A2DPSBCFrame, FrameLengthMatchesTheEncoder) {
    // The 13 fixed bytes are a 4-byte header, 8 bytes of scale factors for two channels of 8
    // subbands and 1 byte of joint stereo flags. Sixteen blocks add 2 bytes per bitpool step, so
    // 35, 48 and 53 give 83, 109 and 119; the last is the frame size used in the encoder table.
    for (uint32_t bitpool : {35u, 48u, 53u}) {
        sbc_t sbc;
        ASSERT_EQ(sbc_init(&sbc, 0), 0);
        sbc.frequency = SBC_FREQ_44100;
        sbc.mode = SBC_MODE_JOINT_STEREO;
        sbc.subbands = SBC_SB_8;
        sbc.blocks = SBC_BLK_16;
        sbc.allocation = SBC_AM_LOUDNESS;
        sbc.bitpool = static_cast<uint8_t>(bitpool);
        EXPECT_EQ(sbc_get_frame_length(&sbc), 13 + 2 * bitpool) << bitpool;
        // Frees what sbc_init() allocated, since every pass sets up a new encoder.
        sbc_finish(&sbc);
    }
}

// Worn or hand-held devices fall into category 1, hands-free and car units into 2, loudspeakers
// and stereos into 3; an access point, which is none of these, gives 0.
TEST_F(StreamConfigTest, DeviceCategoryFromItsType) {
    struct Case {
        const char* type;
        uint32_t category;
    } cases[] = {{"BT_DEVICE_TYPE_HEADSET", 1},        {"BT_DEVICE_TYPE_MICROPHONE", 1},
                 {"BT_DEVICE_TYPE_HEADPHONES", 1},     {"BT_DEVICE_TYPE_SPEAKER", 3},
                 {"BT_DEVICE_TYPE_PORTABLE_AUDIO", 3}, {"BT_DEVICE_TYPE_HIFI_STEREO", 3},
                 {"BT_DEVICE_TYPE_HANDSFREE", 2},      {"BT_DEVICE_TYPE_CAR_STEREO", 2},
                 {"BT_DEVICE_TYPE_ACCESS_POINT", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // Finds the numeric type by walking the names. The bound is tested before DeviceTypeName()
        // is called, so the walk never asks for a name past the last type.
        uint32_t type = 0;
        while (type < kDeviceTypeCount && std::string(DeviceTypeName(type)) != c.type) ++type;
        // A name missing from the type list stops the test here instead of passing an out-of-range
        // type to the device.
        ASSERT_LT(type, static_cast<uint32_t>(kDeviceTypeCount));
        device->setDeviceType(type, CurrentTime());
        EXPECT_EQ(config->classifyDevice(), c.category);
    }
}

} // namespace
} // namespace kelp
