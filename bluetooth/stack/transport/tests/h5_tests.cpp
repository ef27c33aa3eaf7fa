#include "bluetooth/stack/transport/zb_h5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bluetooth/stack/support/support.h"
#include "bluetooth/stack/transport/tests/transport_test_support.h"

namespace {

using namespace kelp_tp_test;
using Bytes = std::vector<uint8_t>;

// A frame as the peer sends it.
Bytes frame(uint8_t type, const Bytes& payload, bool reliable = false, uint8_t seq = 0, uint8_t ack = 0,
            bool crc = false) {
    uint8_t h[4];
    h[0] = uint8_t((reliable ? 0x80 : 0) | (crc ? 0x40 : 0) | (ack & 7) << 3 | (seq & 7));
    h[1] = uint8_t(type | (payload.size() & 0x0F) << 4);
    h[2] = uint8_t(payload.size() >> 4);
    h[3] = uint8_t(0xFF - uint8_t(h[0] + h[1] + h[2]));
    Bytes body(h, h + 4);
    body.insert(body.end(), payload.begin(), payload.end());
    if (crc) {
        uint16_t v = 0xFFFF;
        ZB_CRC_CCITT_Update(body.data(), uint32_t(body.size()), &v);
        uint8_t two[2];
        ZB_CRC_CCITT_PutReversed(v, two);
        body.push_back(two[0]);
        body.push_back(two[1]);
    }
    Bytes out{0xC0};
    for (uint8_t b : body) {
        if (b == 0xC0) {
            out.push_back(0xDB);
            out.push_back(0xDC);
        } else if (b == 0xDB) {
            out.push_back(0xDB);
            out.push_back(0xDD);
        } else {
            out.push_back(b);
        }
    }
    out.push_back(0xC0);
    return out;
}

struct Sent {
    uint8_t type;
    bool reliable;
    uint8_t seq;
    uint8_t ack;
    Bytes payload;
    bool crc;
};

// Decodes one written frame (every write is one whole frame).
Sent decode(const Bytes& w) {
    Bytes b;
    for (size_t i = 1; i + 1 < w.size(); ++i) {
        if (w[i] == 0xDB) {
            b.push_back(w[++i] == 0xDC ? 0xC0 : 0xDB);
        } else {
            b.push_back(w[i]);
        }
    }
    EXPECT_GE(b.size(), 4u);
    EXPECT_EQ(uint8_t(b[0] + b[1] + b[2] + b[3]), 0xFF);
    size_t len = (b[1] >> 4) | b[2] << 4;
    return {uint8_t(b[1] & 0x0F), (b[0] & 0x80) != 0, uint8_t(b[0] & 7), uint8_t((b[0] >> 3) & 7),
            Bytes(b.begin() + 4, b.begin() + 4 + long(len)), (b[0] & 0x40) != 0};
}

const Bytes kSync = {0x01, 0x7E};
const Bytes kSyncResponse = {0x02, 0x7D};
const Bytes kConfig = {0x03, 0xFC, 0x14};
const Bytes kWakeup = {0x05, 0xFA};
const Bytes kWoken = {0x06, 0xF9};
const Bytes kSleep = {0x07, 0x78};

class H5Test : public ::testing::Test {
protected:
    void SetUp() override {
        installFakes(&ZB_H5Transport);
        ASSERT_EQ(ZB_H5Transport.init(), ZB_STATUS_INITIALIZATION_PENDING);
    }
    void TearDown() override { removeFakes(); }
    void deliver(const Bytes& b) { ZB_H5Transport.deliverBytes(b.data(), uint32_t(b.size())); }
    Sent last() { return decode(rec().writes.back()); }
    // Link up with `config` in the peer's CONFIG RESPONSE.
    void establish(uint8_t config = 0x04) {
        advanceMs(100);
        ASSERT_FALSE(rec().writes.empty());
        EXPECT_EQ(last().payload, kSync);
        deliver(frame(15, kSyncResponse));
        EXPECT_EQ(last().payload, kConfig);
        deliver(frame(15, {0x04, 0x7B, config}));
        rec().writes.clear();
    }
};

TEST_F(H5Test, LinkEstablishment) {
    EXPECT_EQ(ZB_H5Transport.isReady(), ZB_STATUS_INITIALIZATION_PENDING);
    // The peer's SYNC is answered while uninitialised.
    deliver(frame(15, kSync));
    EXPECT_EQ(last().payload, kSyncResponse);
    establish(0x14);
    EXPECT_EQ(ZB_H5Transport.isReady(), ZB_OK);
    ZB_H5Snapshot s = ZB_H5_Snapshot();
    EXPECT_EQ(s.window, 4);
    EXPECT_TRUE(s.integrityCheck);
    // A command then goes out reliable with its integrity check.
    EXPECT_EQ(ZB_H5Transport.sendRequest(1, 0x0C03, 0), ZB_OK);
    Sent c = last();
    EXPECT_EQ(c.type, 1);
    EXPECT_TRUE(c.reliable);
    EXPECT_EQ(c.payload, (Bytes{0x03, 0x0C, 0x00}));
    EXPECT_TRUE(c.crc);
}

TEST_F(H5Test, LargerPeerWindowRestartsEstablishment) {
    establish(0x07);
    EXPECT_EQ(ZB_H5_Snapshot().linkState, ZB_H5_UNINITIALIZED);
    EXPECT_TRUE(logHas("Configuration failed - device is not configuring link correctly"));
    advanceMs(100);
    EXPECT_EQ(last().payload, kSync);
}

TEST_F(H5Test, SlipEscapesAndAbandonedFrames) {
    establish();
    deliver(frame(4, {0x0E, 0x03, 0xC0, 0xDB, 0x01}, true, 0));
    ASSERT_EQ(rec().received.size(), 1u);
    EXPECT_EQ(rec().received[0].bytes, (Bytes{0x0E, 0x03, 0xC0, 0xDB, 0x01}));
    // 0xDB 0x41 abandons the frame.
    Bytes bad = frame(4, {0x0E, 0x01, 0x41}, true, 1);
    bad.insert(bad.begin() + 6, 0xDB);
    deliver(bad);
    EXPECT_EQ(rec().received.size(), 1u);
    // A frame right after a closing delimiter, without its own, is skipped.
    Bytes two = frame(4, {0x0E, 0x00}, true, 1);
    Bytes third = frame(4, {0x0F, 0x00}, true, 2);
    two.insert(two.end(), third.begin() + 1, third.end());
    deliver(two);
    ASSERT_EQ(rec().received.size(), 2u);
    EXPECT_EQ(rec().received[1].bytes, (Bytes{0x0E, 0x00}));
    // Header checksum and length errors.
    Bytes sum = frame(4, {0x0E, 0x00}, true, 2);
    sum[4] ^= 1;
    deliver(sum);
    EXPECT_TRUE(logHas("Header checksum error"));
    deliver({0xC0, 0x01, 0x02, 0xC0});
    // The frame's own bytes are shown.
    EXPECT_TRUE(logHas("Short packet 01 02")) << logText();
    EXPECT_EQ(rec().received.size(), 2u);
}

void foreignTimerFired(ZB_DispatchArg*) {}

// A stack restart renews the dispatcher's table; another module's timers
// registered before the transport starts again are not the transport's.
TEST_F(H5Test, RestartWithARenewedDispatcherKeepsToItsOwnTimers) {
    establish();
    rec().payload = {0xAA};
    EXPECT_EQ(ZB_H5Transport.sendRequest(2, 0x0001, 1), ZB_OK); // the retransmission timer runs
    EXPECT_EQ(ZB_H5Transport.terminate(), ZB_OK);
    installFakes(&ZB_H5Transport);
    ZB_DispatchHandle foreign[4] = {};
    for (ZB_DispatchHandle& h : foreign) ASSERT_EQ(ZB_Dispatch_RegisterTimedFunc(foreignTimerFired, nullptr, 50, &h), ZB_OK);
    ASSERT_EQ(ZB_H5Transport.init(), ZB_STATUS_INITIALIZATION_PENDING);
    for (ZB_DispatchHandle h : foreign) EXPECT_TRUE(ZB_Dispatch_IsFuncRegistered(h));
    establish();
    EXPECT_EQ(ZB_H5Transport.sendRequest(2, 0x0001, 1), ZB_OK);
    ASSERT_EQ(rec().writes.size(), 1u);
    advanceMs(200);
    EXPECT_EQ(rec().writes.size(), 2u); // its own retransmission
    for (ZB_DispatchHandle h : foreign) EXPECT_TRUE(ZB_Dispatch_IsFuncRegistered(h));
}

TEST_F(H5Test, WindowAcknowledgementAndRetransmission) {
    establish();
    rec().payload = {0xAA};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ZB_H5Transport.sendRequest(2, 0x0001, 1), ZB_OK);
    EXPECT_EQ(ZB_H5Transport.sendRequest(1, 0x0C03, 0), ZB_OK);
    ASSERT_EQ(rec().writes.size(), 4u); // the fifth waits for the window
    for (int i = 0; i < 4; ++i) EXPECT_EQ(decode(rec().writes[size_t(i)]).seq, i);
    // No acknowledgement for 200 ms: all four again, in order.
    advanceMs(200);
    ASSERT_EQ(rec().writes.size(), 8u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(decode(rec().writes[size_t(4 + i)]).seq, i);
    // The peer acknowledges the first: the command goes out.
    deliver(frame(0, {}, false, 0, 1));
    ASSERT_EQ(rec().writes.size(), 9u);
    EXPECT_EQ(last().type, 1);
    EXPECT_EQ(last().seq, 4);
    advanceMs(100);
    bool aclCompleted = false;
    for (auto& c : rec().completed) aclCompleted |= c.first == 2;
    EXPECT_TRUE(aclCompleted);
}

TEST_F(H5Test, AcknowledgementsOfReceivedPackets) {
    establish();
    // One reliable packet: a pure acknowledgement 100 ms later.
    deliver(frame(4, {0x0E, 0x00}, true, 0));
    EXPECT_TRUE(rec().writes.empty());
    advanceMs(100);
    ASSERT_EQ(rec().writes.size(), 1u);
    EXPECT_EQ(last().type, 0);
    EXPECT_EQ(last().ack, 1);
    // Four in a row: one at once.
    rec().writes.clear();
    for (uint8_t s = 1; s <= 4; ++s) deliver(frame(4, {0x0E, 0x00}, true, s));
    ASSERT_EQ(rec().writes.size(), 1u);
    EXPECT_EQ(last().ack, 5);
    // A repeat is acknowledged again and not delivered twice.
    size_t delivered = rec().received.size();
    deliver(frame(4, {0x0E, 0x00}, true, 4));
    EXPECT_EQ(rec().received.size(), delivered);
    advanceMs(100);
    EXPECT_EQ(rec().writes.size(), 2u);
    EXPECT_EQ(last().ack, 5);
}

TEST_F(H5Test, PeerSleepAndWake) {
    establish();
    deliver(frame(15, kSleep));
    EXPECT_EQ(ZB_H5_Snapshot().linkState, ZB_H5_PEER_ASLEEP);
    rec().payload = {0x01};
    EXPECT_EQ(ZB_H5Transport.sendRequest(2, 0x0001, 1), ZB_OK);
    advanceMs(100);
    size_t wakeups = 0;
    for (auto& w : rec().writes) wakeups += decode(w).payload == kWakeup;
    EXPECT_GE(wakeups, 1u);
    advanceMs(200);
    size_t more = 0;
    for (auto& w : rec().writes) more += decode(w).payload == kWakeup;
    EXPECT_GE(more, wakeups + 2);
    deliver(frame(15, kWoken));
    EXPECT_EQ(ZB_H5_Snapshot().linkState, ZB_H5_ACTIVE);
}

TEST_F(H5Test, PeerResyncReportsAReset) {
    establish();
    deliver(frame(15, kSync));
    EXPECT_EQ(ZB_H5_Snapshot().linkState, ZB_H5_UNINITIALIZED);
    EXPECT_TRUE(logHas("Transport resynching"));
    establish();
    EXPECT_EQ(rec().resets, 1);
    // Sends before the link is up complete with 1215.
    deliver(frame(15, kSync));
    EXPECT_EQ(ZB_H5Transport.sendRequest(1, 0x0C03, 0), ZB_OK);
    advanceMs(100);
    ASSERT_FALSE(rec().completed.empty());
    EXPECT_EQ(rec().completed.back().second, ZB_HCITRANS_LINK_NOT_ACTIVE);
}

// A packet the peer sends again, up to three behind the next expected one,
// is acknowledged again (its acknowledgement was lost) and not handed on.
TEST_F(H5Test, RepeatsUpToThreeBehindAreAcknowledgedNotDelivered) {
    establish();
    for (uint8_t s = 0; s < 4; ++s) deliver(frame(4, {0x0E, 0x01, s}, true, s));
    ASSERT_EQ(rec().received.size(), 4u);
    for (uint8_t behind = 1; behind <= 3; ++behind) {
        SCOPED_TRACE(int(behind));
        rec().writes.clear();
        const uint8_t seq = uint8_t(4 - behind);
        deliver(frame(4, {0x0E, 0x01, seq}, true, seq));
        EXPECT_EQ(rec().received.size(), 4u);
        advanceMs(100);
        ASSERT_EQ(rec().writes.size(), 1u);
        EXPECT_EQ(last().type, 0);
        EXPECT_EQ(last().ack, 4);
    }
}

// Types 5 to 14 are not HCI packets: such a frame is dropped, and the next
// packet in sequence still counts.
TEST_F(H5Test, UnknownPacketTypesAreDropped) {
    establish();
    for (uint8_t type : {uint8_t(5), uint8_t(9), uint8_t(14)}) {
        SCOPED_TRACE(int(type));
        deliver(frame(type, {0x0E, 0x00}, true, 0));
        EXPECT_TRUE(rec().received.empty());
    }
    EXPECT_TRUE(logHas("Unknown packet type"));
    deliver(frame(4, {0x0E, 0x00}, true, 0));
    ASSERT_EQ(rec().received.size(), 1u);
    EXPECT_EQ(rec().received[0].type, 4);
}

// A peer that never answers gets 26 SYNCs, one every 200 ms; then the
// daemon ends rather than send a 27th.
TEST_F(H5Test, SilentPeerGetsTwentySixSyncsThenTheDaemonEnds) {
    auto syncs = [] {
        int n = 0;
        for (const Bytes& w : rec().writes) n += decode(w).payload == kSync;
        return n;
    };
    for (int i = 0; i < 100 && syncs() < 26; ++i) advanceMs(100);
    ASSERT_EQ(syncs(), 26);
    EXPECT_EQ(ZB_H5_Snapshot().linkState, ZB_H5_UNINITIALIZED);
    EXPECT_DEATH(advanceMs(200), "");
}

// The header's length has 12 bits, 4 in the second byte and 8 in the third:
// packets of every size go out and come in whole.
TEST_F(H5Test, PacketLengthsUseAllTwelveBits) {
    establish(0x14);
    uint8_t seq = 0;
    for (uint16_t n : {uint16_t(11), uint16_t(27), uint16_t(1000)}) {
        SCOPED_TRACE(n);
        rec().writes.clear();
        rec().payload = Bytes(n, 0x5A);
        ASSERT_EQ(ZB_H5Transport.sendRequest(2, 0x0041, n), ZB_OK);
        ASSERT_EQ(rec().writes.size(), 1u);
        Sent s = last();
        Bytes expected = {0x41, 0x00, uint8_t(n), uint8_t(n >> 8)};
        expected.insert(expected.end(), n, 0x5A);
        EXPECT_EQ(s.type, 2);
        EXPECT_EQ(s.payload, expected);
        // The peer acknowledges it, so that the next one may go.
        deliver(frame(0, {}, false, 0, uint8_t(s.seq + 1)));

        rec().received.clear();
        Bytes acl = {0x41, 0x20, uint8_t(n), uint8_t(n >> 8)};
        acl.insert(acl.end(), n, uint8_t(n));
        deliver(frame(2, acl, true, seq++, 0, true));
        ASSERT_EQ(rec().received.size(), 1u);
        EXPECT_EQ(rec().received[0].type, 2);
        EXPECT_EQ(rec().received[0].bytes, acl);
    }
}

TEST_F(H5Test, IntegrityCheckOnReceivedPackets) {
    establish(0x14);
    deliver(frame(4, {0x0E, 0x00}, true, 0, 0, true));
    ASSERT_EQ(rec().received.size(), 1u);
    Bytes bad = frame(4, {0x0E, 0x00}, true, 1, 0, true);
    bad[bad.size() - 2] ^= 0x01;
    deliver(bad);
    EXPECT_EQ(rec().received.size(), 1u);
    EXPECT_TRUE(logHas("Data integrity error - discarding packet"));
    // The line shows the frame as received, between its delimiters.
    std::string shown;
    for (size_t i = 1; i + 1 < bad.size(); ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, i + 2 < bad.size() ? "%02X " : "%02X", bad[i]);
        shown += hex;
    }
    EXPECT_TRUE(logHas("] " + shown + "\n")) << shown;
}

} // namespace
