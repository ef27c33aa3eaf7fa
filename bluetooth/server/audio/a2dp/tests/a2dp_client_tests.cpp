// The A2DP client's handlers for stack events that name no known sink:
// each is logged and dropped, answers that need the sink are not sent,
// and the procedures' results are those the stack expects.
#include "bluetooth/server/audio/a2dp/a2dp_client.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/log/log.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

// This is 16962 in decimal, the form in which the expected log lines below name the handle. The
// tests here never make a sink for it, so looking it up has to fail.
constexpr uint16_t kUnknownHandle = 0x4242;

// Each row holds a call, the result it must return and a piece of the line it must log. Empty
// handle lists answer 7 and most calls on the unknown handle answer 1, while stopping a stream
// that isn't running and looking up a stream handle give 0.
TEST(A2DPClientUnknownSinks, EventsWithoutASinkAreLoggedAndDropped) {
    A2DPClient* client = A2DPClient::instance();
    const struct {
        const char* name;
        std::function<int()> call;
        int result;
        const char* logged;
    } cases[] = {
        {"start confirmation without handles", [&] { return client->handleStartCfm({}, 0); }, 7,
         "Start failed, no handles"},
        {"suspend request without handles", [&] { return client->handleSuspendInd(1, {}); }, 7,
         "Invalid handles were passed from the stack"},
        {"suspend confirmation without handles", [&] { return client->handleSuspendCfm({}, 0); }, 7,
         "Invalid handles were passed from the stack"},
        {"abort of an unknown stream", [&] { return client->handleAbortInd(1, kUnknownHandle); }, 1,
         "Received abort stream request after device disconnected"},
        {"delay report of an unknown stream", [&] { return client->handleDelayReportInd(kUnknownHandle, 1, 1500); }, 1,
         "for a device that is already disconnected"},
        {"start of an unknown sink", [&] { return client->ConnectMediaStream(kUnknownHandle); }, 1,
         "No device was found for a2dpHandle 16962"},
        {"suspend of an unknown sink", [&] { return client->suspendStream(kUnknownHandle); }, 1,
         "No device was found for a2dpHandle 16962"},
        {"disconnect of an unknown sink", [&] { return client->disconnectHandle(kUnknownHandle); }, 1,
         "Attempting to disconnect from invalid device"},
        {"streaming start of an unknown sink", [&] { return client->streamingStarted(kUnknownHandle); }, 1,
         "Failed to start streaming as stream handle was null"},
        {"streaming stop of an unknown sink", [&] { return client->stopStreaming(kUnknownHandle); }, 0,
         "Stop streaming issued when there is no active stream handle"},
        {"configuration from a sink that has gone",
         [&] {
             // The 0 of this row comes from the lambda and not from the client, so the logged line
             // is what shows that the configuration was dropped.
             client->handleSetConfigInd(1, kUnknownHandle, 1, 1, 7, A2DPCapabilityCopy());
             return 0;
         },
         0, "Device has gone away, skipping setting config"},
        {"stream handle of no sink",
         [&] { return int(client->handleForStream(kUnknownHandle)); }, 0, "No a2dpHandle found for streamHandle 16962"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new mark for each row keeps earlier text out of the search. Two pairs of rows expect
        // the same line, and without the mark the second of a pair could pass on the line of the
        // first.
        tessel::testing::FileMark log(tessel::log::logFilePath());
        EXPECT_EQ(c.call(), c.result);
        // The line may reach the log file after the call has returned, so the check waits for it.
        EXPECT_TRUE(tessel::testing::waitFor([&] { return log.has(c.logged); })) << log.text();
    }
    EXPECT_EQ(client->sinkCount(), 0u);
}

TEST(A2DPClientUnknownSinks, CapabilityCopiesOwnTheirData) {
    uint8_t codec[4] = {0x21, 0x15, 0x02, 0x35};
    uint8_t protection[2] = {0x02, 0x00};
    const ZB_AVDTP_CAP caps[3] = {{ZB_AVDTP_CAT_MEDIA_TRANSPORT, 0, 0, 0, nullptr},
                                  {ZB_AVDTP_CAT_MEDIA_CODEC, 0, 0, 4, codec},
                                  {ZB_AVDTP_CAT_CONTENT_PROTECTION, 0, 0, 2, protection}};
    A2DPCapabilityCopy copy(caps, 3);
    // The source bytes change after the copy is made. A copy that had kept the pointers would now
    // show 0 where 0x35 and 0x02 are expected below.
    codec[3] = 0;
    protection[0] = 0;
    // Building it empty and then assigning runs the assignment operator; an initialisation from
    // copy would run the copy constructor instead.
    A2DPCapabilityCopy second;
    second = copy;
    for (const A2DPCapabilityCopy* c : {&copy, &second}) {
        ASSERT_EQ(c->caps.size(), 3u);
        EXPECT_EQ(c->caps[0].data, nullptr);
        ASSERT_NE(c->caps[1].data, nullptr);
        EXPECT_EQ(c->caps[1].data[3], 0x35);
        EXPECT_EQ(c->caps[2].data[0], 0x02);
        const auto values = c->values();
        ASSERT_EQ(values.size(), 3u);
        EXPECT_EQ(values[1].codecInfo, (std::vector<uint8_t>{0x21, 0x15, 0x02, 0x35}));
    }
    // Equal contents alone would not show a shared buffer, so the two addresses are compared as
    // well.
    EXPECT_NE(second.caps[1].data, copy.caps[1].data);
    // A null list gives an empty copy even when the count says 5, so the count must not be trusted
    // on its own.
    EXPECT_TRUE(A2DPCapabilityCopy(nullptr, 5).caps.empty());
}

} // namespace
} // namespace kelp
