// Companion-link pipes: registration rules, CREATE and ACCEPT on both sides,
// the pipes' channels (MTU, mode, queue), sending with one write per pipe,
// received data, reserved priority and the flush time-out.
#include <gtest/gtest.h>

#include "bluetooth/stack/companion/tests/cl_fixture.h"
#include "bluetooth/stack/companion/zb_cl_internal.h"

using namespace cl_test;

namespace {

class Pipes : public ClFixture {};

TEST_F(Pipes, RegistrationRefusesDuplicatesBadNamesAndReusesFreedIds) {
    EXPECT_EQ(reg("one", BT_CL_SERVICE_SERVER), ZB_OK);
    EXPECT_EQ(reg("one", BT_CL_SERVICE_SERVER), ZB_STATUS_ALREADY_REGISTERED);
    EXPECT_EQ(reg("one", BT_CL_SERVICE_CLIENT), ZB_OK) << "another type is another service";
    EXPECT_EQ(reg(std::string(33, 'n'), BT_CL_SERVICE_SERVER), ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(reg(std::string(32, 'n'), BT_CL_SERVICE_SERVER), ZB_OK);
    EXPECT_EQ(reg("", BT_CL_SERVICE_SERVER), ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(BT_CL_RegisterService(reinterpret_cast<const uint8_t*>("x"), 1, 0, 6, 0, 0, 0, nullptr),
              ZB_STATUS_INVALID_PARAMETERS);
    // Without peers a removal is immediate, and its ID is the next one given.
    ASSERT_EQ(unreg("one", BT_CL_SERVICE_CLIENT), ZB_OK);
    EXPECT_TRUE(hci_event_test::logHas("Unregistering service immediately because no peer is connected"));
    ASSERT_EQ(countEvents('u'), 1u);
    EXPECT_EQ(unreg("one", BT_CL_SERVICE_CLIENT), ZB_STATUS_NOT_REGISTERED);
    ASSERT_EQ(reg("four", BT_CL_SERVICE_SERVER), ZB_OK);
    BT_CL_ServiceView v{};
    bool found = false;
    for (uint32_t i = 0; i < BT_CL_ServiceCount(); ++i) {
        ASSERT_TRUE(BT_CL_GetService(i, &v));
        if (v.nameLength == 4 && std::memcmp(v.name, "four", 4) == 0) {
            found = true;
            EXPECT_EQ(v.serviceId, 2);
        }
    }
    EXPECT_TRUE(found);
}

TEST_F(Pipes, TwentyFourLocalServicesAtMost) {
    for (int i = 0; i < 24; ++i) ASSERT_EQ(reg("s" + std::to_string(i), BT_CL_SERVICE_SERVER), ZB_OK) << i;
    EXPECT_EQ(reg("s24", BT_CL_SERVICE_SERVER), ZB_STATUS_OUT_OF_MEMORY);
    EXPECT_EQ(BT_CL_ServiceCount(), 24u);
}

TEST_F(Pipes, ErtmFollowsReliabilityPriorityAndTheForceSetting) {
    struct Case {
        const char* name;
        uint8_t priority, unreliable, force, ertm;
    } cases[] = {
        {"reliable", 6, 0, 0, 1},
        {"reliable reserved", 13, 0, 0, 0},
        {"unreliable", 6, 1, 0, 0},
        {"unreliable forced", 6, 1, 1, 1},
        {"unreliable reserved forced", 13, 1, 1, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        BT_CL_SetForceErtm(k.force);
        ASSERT_EQ(reg(k.name, BT_CL_SERVICE_SERVER, k.priority, 0, k.unreliable), ZB_OK);
        BT_CL_ServiceView v{};
        ASSERT_TRUE(BT_CL_GetService(BT_CL_ServiceCount() - 1, &v));
        EXPECT_EQ(v.useErtm, k.ertm);
        EXPECT_EQ(v.useFcs, 0);
    }
    EXPECT_TRUE(hci_event_test::logHas("Forcing ERTM enabled on a non-reliable pipe"));
    EXPECT_TRUE(BT_CL_HasReservedPriorityService());
}

TEST_F(Pipes, TheMasterOpensAPipeOnAcceptAndRefusalsFreeItsChannel) {
    ASSERT_EQ(reg("svc", BT_CL_SERVICE_SERVER), ZB_OK);
    ASSERT_EQ(reg("no", BT_CL_SERVICE_SERVER), ZB_OK);
    ZB_HCI_CONNECTION* c = masterLink(0x0040);
    recv(c, common({2}));
    std::vector<Bytes> out = sent();
    ASSERT_EQ(out.size(), 1u);
    const uint16_t refused = get16(out[0], 2);
    recv(c, {0x04, 5, 6, 2, 0, 0, 0});
    ZB_L2CAP_CHANNEL* channel = nullptr;
    EXPECT_NE(ZB_ChanMan_GetChannel(refused, &channel), ZB_OK) << "status 6 frees the channel";
    EXPECT_EQ(countEvents('o'), 0u);

    const uint16_t cid = openPipe(c, 1, 0x0050);
    ASSERT_NE(cid, 0);
    ASSERT_EQ(countEvents('o'), 1u);
    EXPECT_EQ(g_events[0].pipeId, cid);
    EXPECT_EQ(g_events[0].name, "svc");
    EXPECT_EQ(g_events[0].type, BT_CL_SERVICE_SERVER);
    EXPECT_EQ(g_events[0].priority, 6);
    ASSERT_EQ(ZB_ChanMan_GetChannel(cid, &channel), ZB_OK);
    const ZB_L2CAP_DYNAMIC_INFO* d = ZB_ChanMan_GetDynamicInfo(channel);
    EXPECT_EQ(channel->kind, ZB_L2CAP_CHANNEL_BRINDLE);
    EXPECT_EQ(d->remoteCid, 0x0050);
    EXPECT_EQ(d->outMtu, 2042);
    EXPECT_EQ(d->inMtu, 2042);
    EXPECT_EQ(d->linkTimeout, 3000);
    EXPECT_EQ(d->mode, ZB_L2CAP_MODE_ERTM);
    ASSERT_NE(channel->txQueue, nullptr);
    EXPECT_EQ(channel->txQueue->maxPackets, 16);
    EXPECT_EQ(channel->txQueue->priority, 6);
    int32_t peer = -1, index = -1;
    ASSERT_EQ(BT_CL_FindPipe(cid, &peer, &index), ZB_OK);
    EXPECT_EQ(channelOf(peer, uint32_t(index)).pipeId, cid);
    EXPECT_EQ(BT_CL_FindPipe(0x7777, &peer, &index), ZB_STATUS_NOT_FOUND);
}

TEST_F(Pipes, TheSlaveAnswersCreateWithTheFirstStatusThatApplies) {
    ASSERT_EQ(reg("svc", BT_CL_SERVICE_CLIENT, 6, 0, 1), ZB_OK);
    ZB_HCI_CONNECTION* c = slaveLink(0x0040);
    recv(c, services({entry(4, 1, "svc", 0)}));
    sent();
    recv(c, {0x03, 4, 0x41, 0, 5, 0});
    EXPECT_EQ(sent(), (std::vector<Bytes>{{0x04, 5, 5, 5, 0, 0, 0}})) << "unknown service: 5 and CID 0";
    recv(c, {0x03, 4, 0x41, 0, 4, 0});
    std::vector<Bytes> out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0][2], 0);
    const uint16_t own = get16(out[0], 5);
    ASSERT_EQ(countEvents('o'), 1u);
    EXPECT_EQ(g_events[0].pipeId, own);
    ZB_L2CAP_CHANNEL* channel = nullptr;
    ASSERT_EQ(ZB_ChanMan_GetChannel(own, &channel), ZB_OK);
    EXPECT_EQ(ZB_ChanMan_GetDynamicInfo(channel)->remoteCid, 0x41);
    EXPECT_EQ(ZB_ChanMan_GetDynamicInfo(channel)->mode, ZB_L2CAP_MODE_BASIC);

    // Data for the pipe reaches the service; data for an unknown CID is dropped.
    const uint8_t bytes[3] = {1, 2, 3};
    ZB_Sar_RouteFrame(c, own, bytes, sizeof bytes);
    ZB_Sar_RouteFrame(c, 0x0177, bytes, sizeof bytes);
    ASSERT_EQ(countEvents('d'), 1u);
    EXPECT_EQ(g_events.back().pipeId, own);
    EXPECT_EQ(g_events.back().data, (Bytes{1, 2, 3}));
}

TEST_F(Pipes, OneWritePerPipeAndBytesLeaveInOrder) {
    ASSERT_EQ(reg("svc", BT_CL_SERVICE_SERVER, 6, 0, 1), ZB_OK);
    ZB_HCI_CONNECTION* c = masterLink(0x0040);
    const uint16_t cid = openPipe(c, 1, 0x0050);
    ASSERT_NE(cid, 0);
    std::vector<Bytes> written;
    ZB_STATUS status = ZB_OK;
    uint8_t n = 0;
    // The queue takes 16 frames; the one that fills it stays outstanding.
    for (; n < 16; ++n) {
        Bytes b = {n, uint8_t(n + 1), uint8_t(n + 2)};
        written.push_back(b);
        status = BT_CL_SendData(nullptr, c, cid, written.back().data(), uint16_t(b.size()), 0);
        if (status != ZB_STATUS_SEND_COMPLETE) break;
    }
    EXPECT_EQ(status, ZB_OK) << "the write that filled the queue";
    Bytes more = {0xEE};
    EXPECT_EQ(BT_CL_SendData(nullptr, c, cid, more.data(), 1, 0), ZB_STATUS_WRITE_IN_PROGRESS);
    EXPECT_TRUE(hci_event_test::logHas("is already full, not enqueing data of 1"));
    const std::vector<Bytes> frames = onCid(0x0050);
    ASSERT_EQ(frames.size(), written.size());
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i], written[i]) << i;
    EXPECT_EQ(BT_CL_SendData(nullptr, c, cid, more.data(), 1, 0), ZB_STATUS_SEND_COMPLETE) << "free again";

    EXPECT_EQ(BT_CL_SendData(nullptr, c, cid, nullptr, 1, 0), ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(BT_CL_SendData(nullptr, c, cid, more.data(), 0, 0), ZB_STATUS_INVALID_PARAMETERS);
    auto* owned = static_cast<uint8_t*>(ZB_Malloc(1));
    EXPECT_EQ(BT_CL_SendData(nullptr, nullptr, cid, owned, 1, 1), ZB_STATUS_INVALID_PARAMETERS);
}

TEST_F(Pipes, AReservedPriorityPipeGetsAShortQueueAndKeepsNoFlushTimeoutWithoutTheSwitch) {
    ASSERT_EQ(reg("rt", BT_CL_SERVICE_SERVER, 13), ZB_OK);
    ZB_HCI_CONNECTION* c = masterLink(0x0040);
    const uint16_t cid = openPipe(c, 1, 0x0050);
    ASSERT_NE(cid, 0);
    ZB_L2CAP_CHANNEL* channel = nullptr;
    ASSERT_EQ(ZB_ChanMan_GetChannel(cid, &channel), ZB_OK);
    ASSERT_NE(channel->txQueue, nullptr);
    EXPECT_EQ(channel->txQueue->maxPackets, 6);
    EXPECT_EQ(channel->txQueue->serviceInterval, 30u);
    EXPECT_EQ(ZB_ChanMan_GetDynamicInfo(channel)->mode, ZB_L2CAP_MODE_BASIC);
    EXPECT_EQ(ZB_ChanMan_GetDynamicInfo(channel)->outFlushTimeout, 0xFFFF) << "the switch refused the 200 ms";
    EXPECT_TRUE(hci_event_test::logHas("Force upgrade TS not ready A"));
    BT_CL_UpdateFlushTimeout(c, 1);
    EXPECT_TRUE(hci_event_test::logHas("Flush status failed with"));
    ZB_ChanMan_GetDynamicInfo(channel)->outFlushTimeout = 200;
    BT_CL_UpdateFlushTimeout(c, 0);
    EXPECT_EQ(ZB_ChanMan_GetDynamicInfo(channel)->outFlushTimeout, 0xFFFF);
    EXPECT_TRUE(hci_event_test::logHas("We downgraded while servicing a reserved priority pipe"));
    BT_CL_UpdateFlushTimeout(nullptr, 0);
    EXPECT_TRUE(hci_event_test::logHas("Can not update flush, peer lookup was invalid"));
}

// A pipe whose queue could not send for its stall time takes the LE link down.
TEST_F(Pipes, AStalledPipeDisconnectsItsLink) {
    ASSERT_EQ(reg("svc", BT_CL_SERVICE_SERVER), ZB_OK);
    ZB_HCI_CONNECTION* c = masterLink(0x0040);
    const uint16_t cid = openPipe(c, 1, 0x0050);
    ASSERT_NE(cid, 0);
    hci_event_test::gTx.clear();
    BT_CL_OnQueueStalled(cid);
    EXPECT_TRUE(hci_event_test::logHas("stalled, disconnecting"));
    ZB_Dispatch_Run();
    size_t disconnects = 0;
    for (const auto& p : hci_event_test::gTx)
        disconnects += p.type == ZB_HCI_PKT_COMMAND && p.handleOrOpcode == le_link_test::kDisconnect;
    EXPECT_EQ(disconnects, 1u);
    BT_CL_OnQueueStalled(0x0999);
    EXPECT_TRUE(hci_event_test::logHas("stalled disconnecting, but connection handle is no longer valid"));
}

class HdrPipes : public ClFixture {
protected:
    uint8_t localHdr() const override { return 1; }
};

TEST_F(HdrPipes, PipesUseTheHdrMtuOnlyWhenThePeerHasItToo) {
    ASSERT_EQ(reg("svc", BT_CL_SERVICE_SERVER), ZB_OK);
    struct Case {
        uint32_t features;
        uint16_t mtu;
    } cases[] = {{0x11, 2576}, {0x01, 2042}};
    uint16_t handle = 0x0040;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.features);
        uint8_t peer[7] = {0, 0x00, 0x1B, 0xDC, 0x0A, 0x0B, uint8_t(handle)};
        ZB_HCI_CONNECTION* c = up(handle++, 0, 15, peer);
        ASSERT_EQ(BT_CL_StartPeer(c), ZB_OK);
        recv(c, version(6, k.features));
        sent();
        const uint16_t cid = openPipe(c, 1, 0x0050);
        ZB_L2CAP_CHANNEL* channel = nullptr;
        ASSERT_EQ(ZB_ChanMan_GetChannel(cid, &channel), ZB_OK);
        EXPECT_EQ(ZB_ChanMan_GetDynamicInfo(channel)->outMtu, k.mtu);
        EXPECT_EQ(ZB_ChanMan_GetDynamicInfo(channel)->ertmParams.maxPduSize, k.mtu);
    }
}

} // namespace
