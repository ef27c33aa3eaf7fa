#include "bluetooth/stack/rfcomm/zb_rfcomm_sd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bluetooth/stack/sdp/sdp.h"

namespace {

// The scripted SDP client.
struct Sdp {
    std::vector<ZB_STATUS> connectResults; // answered in order on each connect
    int connects = 0, disconnects = 0, continues = 0, cancels = 0, requests = 0;
    ZB_RFCOMM_SD_CONNECT_CB connectCb = nullptr;
    ZB_RFCOMM_SD_DISCONNECT_CB disconnectCb = nullptr;
    ZB_RFCOMM_SD_RESPONSE_CB responseCb = nullptr;
    std::vector<uint8_t> patternUuidSize;
} g_sdp;

ZB_STATUS sdpConnect(ZB_RFCOMM_SD_CONNECT_CB c, ZB_RFCOMM_SD_DISCONNECT_CB d, const uint8_t*) {
    ++g_sdp.connects;
    g_sdp.connectCb = c;
    g_sdp.disconnectCb = d;
    return ZB_OK;
}
ZB_STATUS sdpDisconnect(void) {
    ++g_sdp.disconnects;
    return ZB_OK;
}
ZB_STATUS sdpSearch(ZB_RFCOMM_SD_RESPONSE_CB cb, const ZB_DataElement* pattern, const ZB_DataElement* ids) {
    ++g_sdp.requests;
    g_sdp.responseCb = cb;
    EXPECT_EQ(pattern->size, 1);
    g_sdp.patternUuidSize.push_back(uint8_t(pattern->value.elements[0].size));
    EXPECT_EQ(ids->size, 4);
    return ZB_OK;
}
ZB_STATUS sdpContinue(void) {
    ++g_sdp.continues;
    return ZB_OK;
}
ZB_STATUS sdpCancel(void) {
    ++g_sdp.cancels;
    return ZB_OK;
}
const ZB_RFCOMM_SD_SDP_OPS kOps = {sdpConnect, sdpDisconnect, sdpSearch, sdpContinue, sdpCancel};

std::vector<std::pair<ZB_RFCOMM_SD_QUERY*, ZB_STATUS>> g_done;
void onDone(ZB_RFCOMM_SD_QUERY* q, ZB_STATUS s) { g_done.emplace_back(q, s); }

// A record attribute list built from parts that live as long as the record.
struct Record {
    std::vector<ZB_DataElement> attrs;
    ZB_DataElement classes[1]{};
    ZB_DataElement rfcommProto[2]{};
    ZB_DataElement l2capProto[1]{};
    ZB_DataElement protocols[2]{};
    std::string name, description;
    ZB_DataElement list{};

    static ZB_DataElement uint(uint16_t size, uint32_t v) {
        ZB_DataElement e{};
        e.type = ZB_DATAELEM_UINT;
        e.size = size;
        e.value.u32 = v;
        return e;
    }
    static ZB_DataElement uuid16(uint16_t v) {
        ZB_DataElement e{};
        e.type = ZB_DATAELEM_UUID;
        e.size = 2;
        e.value.u32 = v;
        return e;
    }
    static ZB_DataElement seq(const ZB_DataElement* kids, uint16_t n) {
        ZB_DataElement e{};
        e.type = ZB_DATAELEM_SEQ;
        e.size = n;
        e.value.elements = kids;
        return e;
    }
    static ZB_DataElement text(const std::string& s) {
        ZB_DataElement e{};
        e.type = ZB_DATAELEM_TEXT;
        e.size = uint16_t(s.size());
        e.value.text = s.c_str();
        return e;
    }
    // channel 0: no RFCOMM descriptor.
    Record(uint16_t serviceClass, uint8_t channel, std::string n, std::string d)
        : name(std::move(n)), description(std::move(d)) {
        classes[0] = uuid16(serviceClass);
        l2capProto[0] = uuid16(0x0100);
        rfcommProto[0] = uuid16(0x0003);
        rfcommProto[1] = uint(1, channel);
        protocols[0] = seq(l2capProto, 1);
        protocols[1] = seq(rfcommProto, 2);
        attrs.push_back(uint(2, 0x0001));
        attrs.push_back(seq(classes, 1));
        attrs.push_back(uint(2, 0x0004));
        attrs.push_back(seq(protocols, channel != 0 ? 2 : 1));
        attrs.push_back(uint(2, 0x0100));
        attrs.push_back(text(name));
        attrs.push_back(uint(2, 0x0101));
        attrs.push_back(text(description));
        list = seq(attrs.data(), uint16_t(attrs.size()));
    }
};

void deliver(const std::vector<Record*>& records, uint16_t more) {
    std::vector<ZB_DataElement> lists;
    for (Record* r : records) lists.push_back(r->list);
    ZB_DataElement seq = Record::seq(lists.data(), uint16_t(lists.size()));
    g_sdp.responseCb(&seq, more, ZB_OK);
}

class RfcommSd : public ::testing::Test {
protected:
    void SetUp() override {
        g_sdp = Sdp{};
        g_done.clear();
        ZB_RFCOMM_SD_SetSdpOpsForTesting(&kOps);
        std::memset(&query, 0, sizeof(query));
        query.address[0] = 0xAA;
        query.uuid32 = 0x111F;
    }
    void TearDown() override { ZB_RFCOMM_SD_SetSdpOpsForTesting(nullptr); }
    ZB_RFCOMM_SD_QUERY query;
};

TEST_F(RfcommSd, ArgumentsAndOneQueryAtATime) {
    EXPECT_EQ(ZB_RFCOMM_SD_Query(nullptr, 0, onDone), ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(ZB_RFCOMM_SD_Query(&query, 0, nullptr), ZB_STATUS_INVALID_PARAMETERS);
    ZB_RFCOMM_SD_QUERY empty{};
    EXPECT_EQ(ZB_RFCOMM_SD_Query(&empty, 0, onDone), ZB_STATUS_INVALID_PARAMETERS);
    ASSERT_EQ(ZB_RFCOMM_SD_Query(&query, 0, onDone), ZB_OK);
    EXPECT_EQ(ZB_RFCOMM_SD_Query(&query, 0, onDone), ZB_RFCOMM_QUERY_IN_PROGRESS);
    g_sdp.connectCb(ZB_SDP_CONNECTION_TIMEOUT);
    ASSERT_EQ(g_done.size(), 1u);
    EXPECT_EQ(g_done[0].second, ZB_SDP_CONNECTION_TIMEOUT);
    EXPECT_FALSE(ZB_RFCOMM_SD_IsQueryRunning());
}

TEST_F(RfcommSd, ConnectionFailuresAreRetriedButNotTimeouts) {
    ASSERT_EQ(ZB_RFCOMM_SD_Query(&query, 2, onDone), ZB_OK);
    g_sdp.connectCb(ZB_SDP_DEVICE_DOES_NOT_SUPPORT_SDP);
    g_sdp.connectCb(ZB_SDP_DEVICE_DOES_NOT_SUPPORT_SDP);
    EXPECT_EQ(g_sdp.connects, 3);
    EXPECT_TRUE(g_done.empty());
    g_sdp.connectCb(ZB_OK);
    EXPECT_EQ(g_sdp.requests, 1);
    EXPECT_EQ(g_sdp.patternUuidSize[0], 4);
    Record r(0x111F, 9, "Hands-free gateway", "Voice");
    deliver({&r}, 0);
    EXPECT_EQ(g_sdp.cancels, 1);
    EXPECT_EQ(g_sdp.disconnects, 1);
    EXPECT_TRUE(g_done.empty()); // only once the connection has closed
    g_sdp.disconnectCb(0);
    ASSERT_EQ(g_done.size(), 1u);
    EXPECT_EQ(g_done[0].second, ZB_OK);
    EXPECT_EQ(query.serverChannel, 9u);
    EXPECT_STREQ(query.serviceName, "Hands-free gateway");
    EXPECT_STREQ(query.serviceDescription, "Voice");
}

TEST_F(RfcommSd, ClassAndChannelMustBeInTheSameRecord) {
    ASSERT_EQ(ZB_RFCOMM_SD_Query(&query, 0, onDone), ZB_OK);
    g_sdp.connectCb(ZB_OK);
    Record classOnly(0x111F, 0, "a", "b");
    Record channelOnly(0x1101, 4, "c", "d");
    deliver({&classOnly, &channelOnly}, 0);
    EXPECT_EQ(g_sdp.cancels, 0);
    g_sdp.disconnectCb(0);
    ASSERT_EQ(g_done.size(), 1u);
    EXPECT_EQ(g_done[0].second, ZB_RFCOMM_NO_CHANNEL_NUMBER);
    EXPECT_STREQ(query.serviceName, "");
}

TEST_F(RfcommSd, MatchInALaterPartStopsTheRequestAndCutsLongNames) {
    ASSERT_EQ(ZB_RFCOMM_SD_Query(&query, 0, onDone), ZB_OK);
    g_sdp.connectCb(ZB_OK);
    Record a(0x1101, 1, "x", "y"), b(0x1102, 2, "x", "y");
    deliver({&a, &b}, 1);
    EXPECT_EQ(g_sdp.continues, 1);
    std::string longName(60, 'N');
    Record c(0x1103, 3, "x", "y"), d(0x1104, 4, "x", "y"), e(0x111F, 12, longName, std::string(150, 'D'));
    deliver({&c, &d, &e}, 1);
    EXPECT_EQ(g_sdp.continues, 1); // the rest is never fetched
    EXPECT_EQ(g_sdp.cancels, 1);
    g_sdp.disconnectCb(0);
    ASSERT_EQ(g_done.size(), 1u);
    EXPECT_EQ(g_done[0].second, ZB_OK);
    EXPECT_EQ(query.serverChannel, 12u);
    EXPECT_EQ(std::string(query.serviceName), std::string(39, 'N'));
    EXPECT_EQ(std::string(query.serviceDescription), std::string(99, 'D'));
}

TEST_F(RfcommSd, ErrorsAreReportedAfterDisconnect) {
    ASSERT_EQ(ZB_RFCOMM_SD_Query(&query, 0, onDone), ZB_OK);
    g_sdp.connectCb(ZB_OK);
    g_sdp.responseCb(nullptr, 0, ZB_SDP_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(g_sdp.disconnects, 1);
    EXPECT_TRUE(g_done.empty());
    g_sdp.disconnectCb(0);
    ASSERT_EQ(g_done.size(), 1u);
    EXPECT_EQ(g_done[0].second, ZB_SDP_INSUFFICIENT_RESOURCES);
}

} // namespace
