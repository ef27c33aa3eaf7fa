// The accessory protocol client over a scripted L2CAP: the connect
// exchange and its packets, connections sharing one channel, data within
// the MTU, the two priority queues with one write in flight and their
// limit, the peer's disconnect, the idle channel's close and the channel's
// own end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bluetooth/stack/accessory/tests/accessory_fixture.h"

namespace {

using namespace accessory_test;

// The two addresses differ only in their last byte, so a lookup that compared fewer than all six
// bytes would take one device's channel for the other's.
const uint8_t kDevice[6] = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x21};
const uint8_t kOther[6] = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x22};

// The callback tables hold plain function pointers, so their lambdas cannot capture; what they see
// goes into these globals. They outlive a test, which is why SetUp clears them.
std::vector<std::string> gEvents;
Bytes gParameters;

std::string hex(const uint8_t* p, uint16_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint16_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// Each callback becomes one line of text, so a single vector comparison checks kind, arguments and
// order together. Statuses and handles print in decimal: a handle has the service id in its upper
// 16 bits and the channel id in its lower, so service 4 on channel 0x40 is 0x00040040, printed
// 262208, and service 7 there is 458816.
const GLV_CALLBACKS kCallbacks = {
    [](const uint8_t*, ZB_STATUS result, uint32_t handle, uint16_t mtu, uint16_t major, uint16_t minor,
       const uint8_t* parameters) {
        gEvents.push_back("connect " + std::to_string(result) + " " + std::to_string(handle) + " " +
                          std::to_string(mtu) + " " + std::to_string(major) + "." + std::to_string(minor));
        // Exactly eight bytes are copied whenever the pointer is not null; a null pointer leaves
        // an empty vector, which differs from eight zero bytes.
        gParameters = parameters != nullptr ? Bytes(parameters, parameters + 8) : Bytes{};
    },
    [](uint32_t handle, ZB_STATUS status) {
        gEvents.push_back("disconnect " + std::to_string(handle) + " " + std::to_string(status));
    },
    [](uint32_t handle, const uint8_t* data, uint16_t length, ZB_STATUS status) {
        gEvents.push_back("written " + std::to_string(handle) + " " + hex(data, length) + " " + std::to_string(status));
    },
    [](uint32_t handle, const uint8_t* data, uint16_t length) {
        gEvents.push_back("data " + std::to_string(handle) + " " + hex(data, length));
    },
};

// Asks for version 1.2 with eight distinct parameter bytes, so a test can tell which of them a
// response replaced and which kept the request's value.
GLV_CONNECT_PARAMS params(uint16_t serviceId) {
    GLV_CONNECT_PARAMS p{&kCallbacks, serviceId, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
    return p;
}

class GlvClient : public ::testing::Test {
protected:
    void SetUp() override {
        startModules();
        gEvents.clear();
        gParameters.clear();
    }
    void TearDown() override { stopModules(); }

    // A service connection up over a new channel: its handle.
    uint32_t connect(uint16_t serviceId, const uint8_t* address = kDevice) {
        // Runs the whole exchange: ask for a channel, report it open, complete the connect
        // request's write, then deliver a version 1.3 response. Use it only where the connect
        // opens a new channel, since the channel id is taken from the fixture's counter and the
        // channel is reported open here.
        const GLV_CONNECT_PARAMS p = params(serviceId);
        EXPECT_EQ(BT_GLV_Client_Connect(address, 0x1001, &p), ZB_OK);
        // The fake hands out nextCid and then increments it, so the id just given is one less:
        // after startModules the first channel is 0x40 and the counter stands at 0x41.
        const uint16_t cid = uint16_t(gL2cap.nextCid - 1);
        gL2cap.connected(cid, 1013, gL2cap.outMtu, ZB_OK);
        completeAll();
        deliver(cid, connectResponse(serviceId, 1, 3));
        // Drops the connect event, so a test's expected list starts with what it causes itself.
        // The written packets are kept; tests that count those clear them separately.
        gEvents.clear();
        return GLV_Handle(serviceId, cid);
    }
};

// A response is 10 bytes without parameters: 4 of header, then 2 each for result, major and minor.
// Bytes after that overwrite the request's parameters from the front, up to eight: three 5s over 1
// to 8 give 5 5 5 4 5 6 7 8, and of ten bytes the last two are ignored. A refusal reports the
// request's own version 1.2 and an MTU of 0.
TEST_F(GlvClient, TheConnectRequestCarriesTheVersionAndParametersAndTheResponseTheirReplacements) {
    struct Case {
        const char* what;
        Bytes response;
        std::string event;
        Bytes parameters; // as the connect callback gets them
        bool connected;
    } cases[] = {
        {"length 10: no parameter bytes", connectResponse(4, 1, 3), "connect 0 262208 1013 1.3", {1, 2, 3, 4, 5, 6, 7, 8},
         true},
        {"length 20: eight parameter bytes", connectResponse(4, 2, 0, {9, 9, 9, 9, 9, 9, 9, 9, 7, 7}),
         "connect 0 262208 1013 2.0", {9, 9, 9, 9, 9, 9, 9, 9}, true},
        {"length 13: three", connectResponse(4, 1, 1, {5, 5, 5}), "connect 0 262208 1013 1.1", {5, 5, 5, 4, 5, 6, 7, 8},
         true},
        {"a refusal frees the entry", connectResponse(4, 0, 0, {}, 7), "connect 7 262208 0 1.2",
         {1, 2, 3, 4, 5, 6, 7, 8}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts over for each case, so the channel id is 0x40 again and no entry of the previous
        // case makes the connect fail as already connected.
        startModules();
        gEvents.clear();
        const GLV_CONNECT_PARAMS p = params(4);
        ASSERT_EQ(BT_GLV_Client_Connect(kDevice, 0x1001, &p), ZB_OK);
        EXPECT_EQ(gL2cap.connectPsms, std::vector<uint16_t>{0x1001});
        EXPECT_TRUE(gL2cap.written.empty()) << "nothing before the channel opens";
        gL2cap.connected(0x40, 1013, 1017, ZB_OK);
        ASSERT_EQ(gL2cap.written.size(), 1u);
        // Little-endian 16-bit fields: type 0, service id 4, major 1, minor 2, followed by the
        // eight parameter bytes.
        EXPECT_EQ(gL2cap.written[0], (Bytes{0, 0, 4, 0, 1, 0, 2, 0, 1, 2, 3, 4, 5, 6, 7, 8}));
        completeAll();
        EXPECT_TRUE(gEvents.empty()) << "a written connect request tells nobody";
        deliver(0x40, c.response);
        EXPECT_EQ(gEvents, std::vector<std::string>{c.event});
        EXPECT_EQ(gParameters, c.parameters);
        EXPECT_EQ(BT_GLV_Client_CountForTesting(), c.connected ? 1u : 0u);
    }
}

TEST_F(GlvClient, ASecondServiceSharesTheOpenChannelAndTheSameServiceTwiceIsRefused) {
    const uint32_t first = connect(4);
    const GLV_CONNECT_PARAMS again = params(4);
    EXPECT_EQ(BT_GLV_Client_Connect(kDevice, 0x1001, &again), ZB_STATUS_ALREADY_CONNECTED);
    const GLV_CONNECT_PARAMS second = params(7);
    // Clears the first service's connect request, so the packet checked below can only be the
    // second one's. It goes out during the connect call itself, because the channel is already
    // open.
    gL2cap.written.clear();
    ASSERT_EQ(BT_GLV_Client_Connect(kDevice, 0x1001, &second), ZB_OK);
    EXPECT_EQ(gL2cap.connectPsms.size(), 1u) << "no second channel";
    ASSERT_EQ(gL2cap.written.size(), 1u);
    EXPECT_EQ(gL2cap.written[0], (Bytes{0, 0, 7, 0, 1, 0, 2, 0, 1, 2, 3, 4, 5, 6, 7, 8}));
    completeAll();
    deliver(0x40, connectResponse(7, 1, 0));
    EXPECT_EQ(gEvents, std::vector<std::string>{"connect 0 458816 1013 1.0"});
    EXPECT_EQ(first & 0xFFFF, 0x40u);
    // Unanswered over an open channel: gone after 1 s, without a callback.
    const GLV_CONNECT_PARAMS third = params(9);
    ASSERT_EQ(BT_GLV_Client_Connect(kDevice, 0x1001, &third), ZB_OK);
    completeAll();
    gEvents.clear();
    // The clock stands at 0 when the third connect starts, so this checks at 900 ms, and the next
    // step at 1100 ms, either side of the 1 s limit. The two answered connections stay.
    advance(900);
    EXPECT_EQ(BT_GLV_Client_CountForTesting(), 3u);
    advance(200);
    EXPECT_EQ(BT_GLV_Client_CountForTesting(), 2u);
    EXPECT_TRUE(gEvents.empty());
}

TEST_F(GlvClient, DataUpToTheMtuIsFramedAndHandedBackWhenWritten) {
    const uint32_t handle = connect(4);
    // 1013 is the L2CAP MTU of 1017 less the 4-byte packet header. The buffer holds just that many
    // bytes, so the call claiming 1014 must be refused on its length before the data is read.
    const Bytes atMtu(1013, 0xA5);
    EXPECT_EQ(BT_GLV_Client_SendData(handle, atMtu.data(), 1014), ZB_STATUS_MTU_EXCEEDED);
    // Adding 1 to the handle changes its channel id to 0x41, which has no connection, while the
    // service id still matches.
    EXPECT_EQ(BT_GLV_Client_SendData(handle + 1, atMtu.data(), 1), ZB_STATUS_INVALID_HANDLE);
    gL2cap.written.clear();
    ASSERT_EQ(BT_GLV_Client_SendData(handle, atMtu.data(), 1013), ZB_OK);
    ASSERT_EQ(gL2cap.written.size(), 1u);
    EXPECT_EQ(gL2cap.written[0].size(), 1017u);
    EXPECT_EQ(Bytes(gL2cap.written[0].begin(), gL2cap.written[0].begin() + 4), (Bytes{4, 0, 4, 0}));
    static const uint8_t kSmall[] = {0x0D, 0x00};
    // The first packet is still in flight, so this one waits in the queue. Completing the first
    // write starts the second, and completeAll goes on until both are reported.
    ASSERT_EQ(BT_GLV_Client_SendData(handle, kSmall, 2), ZB_OK);
    completeAll();
    ASSERT_EQ(gEvents.size(), 2u);
    EXPECT_EQ(gEvents[1], "written 262208 0d00 0");
    // Received data packets reach the data callback without their header;
    // a packet to another service id is dropped.
    deliver(0x40, packet(GLV_PACKET_DATA, 4, {0x06, 0x00, 0x01, 0x01}));
    deliver(0x40, packet(GLV_PACKET_DATA, 5, {0x06, 0x00}));
    deliver(0x40, {0x04});
    // A disconnect response is ignored, an unknown type dropped with its log.
    deliver(0x40, packet(GLV_PACKET_DISCONNECT_RSP, 4, {0, 0}));
    deliver(0x40, packet(9, 4, {1, 2, 3}));
    // The data event is still the last one, which shows that none of the packets delivered after
    // it reached a callback. The three events are two writes and one data packet.
    EXPECT_EQ(gEvents.back(), "data 262208 06000101");
    EXPECT_EQ(gEvents.size(), 3u);
    EXPECT_EQ(BT_GLV_Client_CountForTesting(), 1u);
}

// Packets shorter than their header: the missing type and service id read
// 0, so they reach a connection of service id 0, with an empty body.
TEST_F(GlvClient, APacketShorterThanItsHeaderReadsItsMissingFieldsAs0) {
    const uint32_t handle = connect(0);
    const std::string data = "data " + std::to_string(handle) + " ";
    const struct {
        Bytes packet;
        std::string event; // empty: nothing called
    } cases[] = {
        {{}, ""},
        {{0x04}, ""},
        {{0x04, 0x00}, data},
        {{0x04, 0x00, 0x00}, data},
        {{0x04, 0x00, 0x00, 0x00}, data},
        {{0x04, 0x00, 0x00, 0x00, 0xAB}, data + "ab"},
        {{0x04, 0x00, 0x01}, data},
        {{0x04, 0x00, 0x01, 0x00}, ""},
    };
    for (const auto& c : cases) {
        gEvents.clear();
        deliver(0x40, c.packet);
        EXPECT_EQ(gEvents, c.event.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.event})
            << hex(c.packet.data(), uint16_t(c.packet.size()));
    }
}

TEST_F(GlvClient, DataOvertakesQueuedControlPacketsAndAFullQueueRefusesThe22nd) {
    const uint32_t handle = connect(4);
    static const uint8_t kMessage[] = {0x03, 0x00, 0xFF};
    // With this write outstanding, everything sent next has to queue, which lets the test fill the
    // queues before any of it leaves.
    ASSERT_EQ(BT_GLV_Client_SendData(handle, kMessage, 3), ZB_OK); // in flight
    EXPECT_TRUE(BT_GLV_Client_ChannelBusyForTesting(0x40));
    // The request waits in queue 1, the lower priority. The connection lives on until it is
    // written, so the sends below are still accepted.
    ASSERT_EQ(BT_GLV_Client_Disconnect(handle), ZB_OK);
    for (int i = 0; i < 21; ++i) ASSERT_EQ(BT_GLV_Client_SendData(handle, kMessage, 3), ZB_OK) << i;
    EXPECT_EQ(BT_GLV_Client_QueuedForTesting(0x40, 0), 21);
    EXPECT_EQ(BT_GLV_Client_SendData(handle, kMessage, 3), ZB_STATUS_WRITE_IN_PROGRESS);
    EXPECT_EQ(BT_GLV_Client_QueuedForTesting(0x40, 1), 1);
    // The packet in flight was recorded when it was handed over, so clearing here leaves 22 to
    // come: 21 data packets and the disconnect request.
    gL2cap.written.clear();
    completeAll();
    ASSERT_EQ(gL2cap.written.size(), 22u);
    for (size_t i = 0; i < 21; ++i) EXPECT_EQ(gL2cap.written[i][0], GLV_PACKET_DATA) << i;
    EXPECT_EQ(gL2cap.written[21], (Bytes{2, 0, 4, 0, 0, 0})) << "the disconnect request last";
    // No disconnect response was delivered: the connection ends with status 0 once its request has
    // been written.
    EXPECT_EQ(gEvents.back(), "disconnect 262208 0");
    // The last connection went: the channel closes at once.
    EXPECT_EQ(gL2cap.disconnects, std::vector<uint16_t>{0x40});
    // The count is -1 when the channel no longer exists, as opposed to 0 for an empty queue.
    EXPECT_EQ(BT_GLV_Client_QueuedForTesting(0x40, 0), -1);
}

TEST_F(GlvClient, APeersDisconnectRequestIsAnsweredAndTheIdleChannelClosesAfterTheAnswer) {
    const uint32_t handle = connect(4);
    gL2cap.written.clear();
    deliver(0x40, packet(GLV_PACKET_DISCONNECT_REQ, 4, {0, 0}));
    EXPECT_EQ(gEvents, std::vector<std::string>{"disconnect 262208 0"});
    ASSERT_EQ(gL2cap.written.size(), 1u);
    EXPECT_EQ(gL2cap.written[0], (Bytes{3, 0, 4, 0, 0, 0}));
    // The handle is dead as soon as the callback has run, although the answer is still in flight
    // and the channel still open. The channel must outlast that write, or the peer would not get
    // its answer.
    EXPECT_EQ(BT_GLV_Client_SendData(handle, gL2cap.written[0].data(), 1), ZB_STATUS_INVALID_HANDLE);
    EXPECT_TRUE(gL2cap.disconnects.empty());
    completeAll();
    EXPECT_EQ(gL2cap.disconnects, std::vector<uint16_t>{0x40});
}

TEST_F(GlvClient, AChannelThatClosesEndsItsConnectionsAndGivesQueuedDataBack) {
    const uint32_t a = connect(4);
    const GLV_CONNECT_PARAMS p = params(7);
    ASSERT_EQ(BT_GLV_Client_Connect(kDevice, 0x1001, &p), ZB_OK);
    completeAll();
    deliver(0x40, connectResponse(7, 1, 0));
    static const uint8_t kMessage[] = {0x0D, 0x00};
    // The first message goes in flight and the second is queued; both must come back when the
    // channel ends.
    ASSERT_EQ(BT_GLV_Client_SendData(a, kMessage, 2), ZB_OK);
    ASSERT_EQ(BT_GLV_Client_SendData(a, kMessage, 2), ZB_OK);
    gEvents.clear();
    gL2cap.disconnected(0x40, ZB_STATUS(0x13));
    gL2cap.writes.clear(); // L2CAP's record went with the channel
    // Data is handed back first, with status 122, while its connection's handle is still known to
    // the caller. Then both connections end in the order they were made, with the channel's own
    // reason: 0x13 prints as 19.
    EXPECT_EQ(gEvents, (std::vector<std::string>{"written 262208 0d00 122", "written 262208 0d00 122",
                                                 "disconnect 262208 19", "disconnect 458816 19"}));
    EXPECT_EQ(BT_GLV_Client_CountForTesting(), 0u);
}

TEST_F(GlvClient, AChannelThatFailsToOpenFailsItsFirstConnectionAndAnIdleOneClosesAfter5s) {
    const GLV_CONNECT_PARAMS p = params(4);
    ASSERT_EQ(BT_GLV_Client_Connect(kDevice, 0x1001, &p), ZB_OK);
    gL2cap.connected(0x40, 0, 0, ZB_STATUS(0x0404));
    // The channel's status 0x0404 prints as 1028. Handle, MTU and version are all 0 here, unlike a
    // refusal by the peer, which names the handle and the requested version.
    EXPECT_EQ(gEvents, std::vector<std::string>{"connect 1028 0 0 0.0"});
    EXPECT_EQ(BT_GLV_Client_CountForTesting(), 0u);

    // A refused connect response leaves the open channel without entries:
    // the idle check closes it 5 s after it opened.
    ASSERT_EQ(BT_GLV_Client_Connect(kOther, 0x1001, &p), ZB_OK);
    gL2cap.connected(0x41, 1013, 1017, ZB_OK);
    completeAll();
    deliver(0x41, connectResponse(4, 0, 0, {}, 1));
    // The channel opened at time 0, so 4900 ms is just inside the 5 s and 5100 ms just past it.
    advance(4900);
    EXPECT_TRUE(gL2cap.disconnects.empty());
    advance(200);
    EXPECT_EQ(gL2cap.disconnects, std::vector<uint16_t>{0x41});
    EXPECT_EQ(ZB_LinkKeyStorage_Init(), ZB_OK);
}

// A channel that fails to open fails the connections that waited for it,
// never another device's connection in progress.
TEST_F(GlvClient, AFailedChannelFailsOnlyTheConnectionsWaitingForIt) {
    const GLV_CONNECT_PARAMS four = params(4);
    const GLV_CONNECT_PARAMS seven = params(7);
    ASSERT_EQ(BT_GLV_Client_Connect(kDevice, 0x1001, &four), ZB_OK);
    gL2cap.connected(0x40, 1013, 1017, ZB_OK);
    completeAll(); // its connect request is out, unanswered
    ASSERT_EQ(BT_GLV_Client_Connect(kOther, 0x1001, &four), ZB_OK);
    ASSERT_EQ(BT_GLV_Client_Connect(kOther, 0x1001, &seven), ZB_OK) << "waits for the same channel";
    gL2cap.connected(0x41, 0, 0, ZB_STATUS(0x0404));
    // Two events for the two services waiting on channel 0x41, and none for the first device,
    // whose connection has its channel and still waits for a response.
    EXPECT_EQ(gEvents, (std::vector<std::string>{"connect 1028 0 0 0.0", "connect 1028 0 0 0.0"}));
    EXPECT_EQ(BT_GLV_Client_CountForTesting(), 1u);
    gEvents.clear();
    // The surviving entry must still work, not merely be counted: its late response completes it
    // as usual.
    deliver(0x40, connectResponse(4, 1, 2));
    EXPECT_EQ(gEvents, std::vector<std::string>{"connect 0 262208 1013 1.2"});
}

TEST_F(GlvClient, FastConnectIsConnectedAtOnceAndItsCleanUpLeavesNothing) {
    const GLV_CONNECT_PARAMS p = params(4);
    uint16_t cid = 0;
    uint32_t handle = 0;
    ASSERT_EQ(BT_GLV_Client_FastConnect(kDevice, 0x03E9, &p, &cid, &handle), ZB_OK);
    EXPECT_EQ(handle, GLV_Handle(4, cid));
    EXPECT_TRUE(gL2cap.written.empty()) << "no connect exchange";
    EXPECT_EQ(BT_GLV_Client_FindForTesting(handle)->state, GLV_STATE_CONNECTED);
    // No channel-open callback has run, so the MTU comes from asking L2CAP: 1017 less the 4-byte
    // header.
    EXPECT_EQ(BT_GLV_Client_FindForTesting(handle)->mtu, 1013);
    // The refused call gets the same cid and handle variables, and the lines below go on using
    // them, so it must leave both as they were.
    EXPECT_EQ(BT_GLV_Client_FastConnect(kDevice, 0x03E9, &p, &cid, &handle), ZB_STATUS_ALREADY_CONNECTED);
    BT_GLV_Client_SetMtu(600, 4, cid);
    EXPECT_EQ(BT_GLV_Client_FindForTesting(handle)->mtu, 600);
    // The clean-up removes connection and channel together and gives the channel id back through
    // the fast-connect free operation. No disconnect callback is made, so the caller has to drop
    // the handle itself.
    BT_GLV_Client_cleanFastConnectGLVM(kDevice, cid);
    EXPECT_EQ(BT_GLV_Client_CountForTesting(), 0u);
    EXPECT_EQ(BT_GLV_Client_QueuedForTesting(cid, 0), -1);
    EXPECT_EQ(gL2cap.fastFreed, std::vector<uint16_t>{cid});
    EXPECT_TRUE(gEvents.empty());
}

} // namespace
