// Shared fixture of the event and flow-control tests: an HCI layer brought to
// the ready state by a scripted initialisation, over a fake transport that
// records every packet it is asked to send.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bluetooth/stack/hci/tests/scripted_init.h"
#include "bluetooth/stack/support/support.h"
#include "bluetooth/stack/transport/transport.h"

struct ZB_HCI_CONNECTION;

namespace hci_event_test {

struct TxPacket {
    uint8_t type;
    uint16_t handleOrOpcode;
    std::vector<uint8_t> payload;
};

extern std::vector<TxPacket> gTx;
// Answers of the fake transport's sendRequest, oldest first; 625 when empty.
extern std::vector<ZB_STATUS> gTxAnswers;
extern int gSoftAsserts;

class HciFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Controller buffers the scripted initialisation reports.
    virtual void controllerBuffers(uint16_t& aclLength, uint16_t& aclCount, uint16_t& leLength, uint8_t& leCount);

    hci_scripted::FakeTransport fake_;
};

// Moves the dispatcher's clock on tick by tick (100 ms), running what is due.
void advanceTicks(uint32_t ticks);

// The test process's log: what it gained since the set-up while a fixture's
// test runs, else all of it.
std::string logText();
bool logHas(const std::string& needle);

// An ACL (or LE) record with a handle, in CONNECTED state.
ZB_HCI_CONNECTION* connectedAcl(const uint8_t addr[6], uint16_t handle);
ZB_HCI_CONNECTION* connectedLe(uint8_t lastAddrByte, uint16_t handle);

// Delivers an event through the transport entry point.
void deliverEvent(const std::vector<uint8_t>& bytes);

} // namespace hci_event_test
