// Two cores on one air, Alpha (00:00:00:00:00:0A) and Beta (...0B), with
// the classic and LE connections most tests start from.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/btcontroller/tests/core_harness.h"

namespace tessel::btc::testing {

namespace op = hci::opcode;
namespace ev = hci::event;

// Time and delivery are driven by hand: after a command that reaches the other side, a test calls
// air.pump() or air.advanceBy() before it takes the events.
class TwoControllers : public ::testing::Test {
protected:
    // The controllers' configuration; a fixture may make them chipsets.
    virtual ControllerConfig config(const std::string& address, const std::string& name) {
        return configWith(address, name);
    }
    // Calls config() here rather than in a constructor, where a derived fixture's override would
    // not be reached yet.
    void SetUp() override {
        a = &air.add(config("00:00:00:00:00:0A", "Alpha"));
        b = &air.add(config("00:00:00:00:00:0B", "Beta"));
        a->unmaskAll();
        b->unmaskAll();
    }
    // Leaves one ACL link with handle 0x0001 at both sides. A failed ASSERT returns from this
    // helper only; the calling test goes on.
    void connectClassic() {
        b->command(op::kWriteScanEnable, hex("03"));
        a->command(op::kCreateConnection, hex("0B 00 00 00 00 00 18 CC 01 00 00 00 01"));
        air.pump();
        auto req = b->take(ev::kConnectionRequest);
        ASSERT_EQ(req.size(), 1u);
        EXPECT_EQ(toHex(req[0]), "0A 00 00 00 00 00 0C 02 5A 01");
        b->command(op::kAcceptConnectionRequest, hex("0A 00 00 00 00 00 01"));
        air.pump();
        auto atB = b->take(ev::kConnectionComplete);
        auto atA = a->take(ev::kConnectionComplete);
        ASSERT_EQ(atA.size(), 1u);
        ASSERT_EQ(atB.size(), 1u);
        EXPECT_EQ(toHex(atA[0]), "00 01 00 0B 00 00 00 00 00 01 00");
        EXPECT_EQ(toHex(atB[0]), "00 01 00 0A 00 00 00 00 00 01 00");
        // Drops the setup's remaining events, so a test sees only those it causes itself.
        a->host.clear();
        b->host.clear();
    }
    void connectLe() {
        b->command(op::kLeSetAdvertisingParameters, hex("20 00 20 00 00 00 00 00 00 00 00 00 00 07 00"));
        Bytes data = hex("03 02 01 06");
        // The command has a fixed size: one length byte and 31 data bytes, zero-filled after the 3
        // in use.
        data.resize(32, 0);
        b->command(op::kLeSetAdvertisingData, data);
        b->command(op::kLeSetAdvertisingEnable, hex("01"));
        a->command(op::kLeCreateConnection,
                   hex("60 00 30 00 00 00 0B 00 00 00 00 00 00 18 00 28 00 00 00 2A 00 00 00 00 00"));
        // Advertising runs every 0x20 x 0.625 ms = 20 ms, so 50 ms gives Alpha an advertisement to
        // connect on.
        air.advanceBy(50);
        auto atA = a->take(ev::kLeMeta, hci::le_event::kConnectionComplete);
        auto atB = b->take(ev::kLeMeta, hci::le_event::kConnectionComplete);
        ASSERT_EQ(atA.size(), 1u);
        ASSERT_EQ(atB.size(), 1u);
        // Handle 0x0001, role 00 (central; Beta's event has 01), interval 0x28 x 1.25 ms = 50 ms,
        // latency 0 and supervision timeout 0x2A x 10 ms = 420 ms.
        EXPECT_EQ(toHex(atA[0]), "01 00 01 00 00 00 0B 00 00 00 00 00 28 00 00 00 2A 00 00");
        EXPECT_EQ(toHex(atB[0]), "01 00 01 00 01 00 0A 00 00 00 00 00 28 00 00 00 2A 00 01");
        a->host.clear();
        b->host.clear();
    }
    // Answers the link key requests an authentication of link 0x0001 that
    // Alpha asked for brings, with one key at both sides.
    void answerLinkKeys(const std::string& key) {
        // Alpha is asked first, and Beta only after Alpha's reply has crossed the air. at(0)
        // throws when the event is missing, which fails the test.
        EXPECT_EQ(toHex(a->take(ev::kLinkKeyRequest).at(0)), "0B 00 00 00 00 00");
        a->command(op::kLinkKeyRequestReply, hex("0B 00 00 00 00 00 " + key));
        air.pump();
        EXPECT_EQ(toHex(b->take(ev::kLinkKeyRequest).at(0)), "0A 00 00 00 00 00");
        b->command(op::kLinkKeyRequestReply, hex("0A 00 00 00 00 00 " + key));
        air.pump();
        EXPECT_EQ(toHex(a->take(ev::kAuthenticationComplete).at(0)), "00 01 00");
    }
    Air air;
    // Both point at harnesses obtained from air and are not deleted here; they are set in SetUp().
    Harness* a = nullptr;
    Harness* b = nullptr;
};

} // namespace tessel::btc::testing
