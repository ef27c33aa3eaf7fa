// Codec information as sinks send it: the input is two bytes of MTU, then
// service capabilities in AVDTP's wire format (parsed by the stack, as a
// GET_CAPABILITIES answer or a SET_CONFIGURATION would be). The stream
// configuration takes them as a discovered endpoint and as a sink's own
// configuration, chooses, builds and works out the encoder figures.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bluetooth/server/audio/a2dp/a2dp_stream_config.h"

using namespace kelp;

namespace {

A2DPEndpointRecord localEndpoint(uint32_t seid, uint8_t codec, std::vector<uint8_t> info) {
    A2DPEndpointRecord r;
    r.seid = seid;
    AVDTPServiceCapability c;
    c.category = ZB_AVDTP_CAT_MEDIA_CODEC;
    c.codecType = codec;
    c.codecInfo = std::move(info);
    r.capabilities.push_back(std::move(c));
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 0xFFFF) return 0;
    const uint32_t mtu = data[0] | (uint32_t(data[1]) << 8);
    ZB_AVDTP_READER reader = ZB_AVDTP_Reader(data + 2, static_cast<uint16_t>(size - 2));
    ZB_AVDTP_CAP* caps = nullptr;
    uint8_t count = 0;
    if (ZB_AVDTP_ParseCaps(&reader, &caps, &count) != 0) return 0;

    static const A2DPEndpointRecord locals[] = {
        localEndpoint(1, 0, {0x31, 0xFF, 2, 53}),
        localEndpoint(2, 2, {0x80, 0x01, 0x84, 0x83, 0xE8, 0x00}),
        localEndpoint(3, 255, {0x4C, 0, 0, 0, 0x01, 0x80, 0, 0x80, 0x01, 0x84, 0, 0x83, 0xE8, 0}),
    };
    auto localFor = [&](uint32_t codec) -> const A2DPEndpointRecord* {
        switch (codec & 0xFF) {
        case 0: return &locals[0];
        case 2: return &locals[1];
        case 255: return &locals[2];
        default: return nullptr;
        }
    };
    A2DPPlatformFacts facts;
    facts.internalBuild = (mtu & 1) != 0;
    facts.reducedPacketSize = (mtu & 2) != 0;
    facts.chipsetId = mtu;

    {
        A2DPStreamConfig config(1, nullptr);
        config.setPlatformFacts(facts);
        const ZB_AVDTP_DISCOVER_ENTRY found[] = {{0, 1, 4, 0}};
        config.setDiscoveredEndpoints(found, 1);
        config.parseRemoteCapabilities(count, caps, 4);
        config.nextUntriedEndpoint();
        if (config.buildConfiguration(localFor(config.selectPreferredCodec()))) {
            config.setMTU(mtu);
            config.configureCodec();
            (void)config.latency();
        }
    }
    {
        A2DPStreamConfig config(1, nullptr);
        config.setPlatformFacts(facts);
        std::vector<AVDTPServiceCapability> received;
        for (uint8_t i = 0; i < count; ++i) received.push_back(AVDTPServiceCapability::fromStack(caps[i]));
        uint32_t codec = 0;
        for (const auto& c : received)
            if (c.category == ZB_AVDTP_CAT_MEDIA_CODEC) codec = c.codecType;
        if (config.acceptRemoteConfiguration(1, 4, 9, received.data(), static_cast<uint32_t>(received.size()),
                                             localFor(codec)) == 0) {
            config.setMTU(mtu);
            config.configureCodec();
        }
    }
    ZB_AVDTP_FreeCaps(caps, count);
    return 0;
}
