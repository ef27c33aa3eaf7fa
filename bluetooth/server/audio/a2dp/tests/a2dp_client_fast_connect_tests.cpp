// The A2DP client's fast-connect steps where they refuse: a descriptor that
// cannot give a sink its record leaves none behind, the later steps of a
// sink without a record answer as their failure cases, and the clean-up of
// such a sink only undoes the stack's part. Also the configuration the
// stack is given, with delay reporting withdrawn from a sink without it.
#include "bluetooth/server/audio/a2dp/a2dp_client.h"

#include <gtest/gtest.h>

#include "bluetooth/server/devices/device.h"

#include "platform/log/log.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

constexpr uint16_t kUnknownHandle = 0x4343;

A2DPFastConnectDescriptor withOneEndpoint() {
    A2DPFastConnectDescriptor d;
    d.hasEndpoints = true;
    d.endpoints.push_back({2, false, 0x00, 1, {0x01, 0x00}});
    return d;
}

TEST(A2DPClientFastConnect, DescriptorsThatCannotMakeASinkLeaveNoRecord) {
    A2DPClient* client = A2DPClient::instance();
    A2DPFastConnectDescriptor empty;
    A2DPFastConnectDescriptor noEndpoints;
    noEndpoints.hasEndpoints = true;
    noEndpoints.endpointsStatus = kA2DPFcEndpointsFailed;
    const A2DPFastConnectDescriptor one = withOneEndpoint();
    const struct {
        const char* name;
        const A2DPFastConnectDescriptor& descriptor;
        const char* logged; // null: refused before the stack is asked
    } cases[] = {
        {"no endpoints entry", empty, nullptr},
        {"an entry without endpoints", noEndpoints, nullptr},
        // The stack knows no AVDTP signalling for the channel.
        {"a signalling channel the stack does not know", one, "parseA2DPEndpoints - Error Finding A2DP Handle for CID  77"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tessel::testing::FileMark log(tessel::log::logFilePath());
        uint16_t handle = 0x99;
        Device device(BdAddr{0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x11});
        EXPECT_EQ(client->parseA2DPEndpoints(c.descriptor, &device, 77, &handle), kA2DPFcEndpointsFailed);
        EXPECT_EQ(handle, 0x99) << "the handle is only set for a record made";
        if (c.logged) EXPECT_TRUE(tessel::testing::waitFor([&] { return log.has(c.logged); })) << log.text();
    }
    EXPECT_EQ(client->sinkCount(), 0u);
}

TEST(A2DPClientFastConnect, LaterStepsOfASinkWithoutARecordFail) {
    A2DPClient* client = A2DPClient::instance();
    uint8_t local = 0x55, remote = 0x66;
    uint16_t stream = 0x77;
    EXPECT_EQ(client->SelectStreamConfigFastConnect(kUnknownHandle, &local, &remote, &stream, 0x41), 1);
    EXPECT_EQ(stream, 0) << "the stream handle starts at 0";
    EXPECT_EQ(local, 0x55);
    EXPECT_EQ(remote, 0x66);

    tessel::testing::FileMark log(tessel::log::logFilePath());
    client->fastConnectCleanA2DP(BdAddr{1, 2, 3, 4, 5, 6}, 0x41, 0x42, kUnknownHandle, 1);
    EXPECT_TRUE(tessel::testing::waitFor([&] { return log.has("No audio device was found for a2dpHandle 17219"); }))
        << log.text();
    // Handle 0: only the stack's part is undone, nothing is looked up.
    tessel::testing::FileMark quiet(tessel::log::logFilePath());
    client->fastConnectCleanA2DP(BdAddr{1, 2, 3, 4, 5, 6}, 0x41, 0x42, 0, 0);
    EXPECT_FALSE(quiet.has("No audio device was found"));
    EXPECT_EQ(client->sinkCount(), 0u);
}

TEST(A2DPClientFastConnect, DelayReportingIsWithdrawnFromASinkWithoutIt) {
    A2DPStreamConfig::ChannelInfo channel;
    AVDTPServiceCapability transport;
    transport.category = ZB_AVDTP_CAT_MEDIA_TRANSPORT;
    AVDTPServiceCapability codec;
    codec.category = ZB_AVDTP_CAT_MEDIA_CODEC;
    codec.mediaType = 0;
    codec.codecType = 0;
    codec.codecInfo = {0x21, 0x15, 2, 53};
    AVDTPServiceCapability delay;
    delay.category = ZB_AVDTP_CAT_DELAY_REPORTING;
    channel.configuration = {transport, codec, delay};
    const struct {
        bool local;
        bool remote;
        size_t count;
    } cases[] = {
        {true, false, 2},  // only the sink lacks it: withdrawn
        {true, true, 3},
        {false, false, 3}, // not ours to withdraw
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "local " << c.local << " remote " << c.remote);
        channel.localDelayReporting = c.local;
        A2DPCapabilityCopy out;
        A2DPClient::stackConfiguration(channel, c.remote, &out);
        ASSERT_EQ(out.caps.size(), c.count);
        EXPECT_EQ(out.caps[1].category, ZB_AVDTP_CAT_MEDIA_CODEC);
        ASSERT_EQ(out.caps[1].third, 4);
        EXPECT_EQ(out.caps[1].data[3], 53) << "the codec bytes are the configuration's";
    }
}

} // namespace
} // namespace kelp
