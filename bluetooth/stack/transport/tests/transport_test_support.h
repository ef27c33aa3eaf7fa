// A fake driver and fake HCI for watching the transports on their own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bluetooth/stack/support/support.h"
#include "bluetooth/stack/transport/zb_h4.h"
#include "bluetooth/stack/transport/zb_transport.h"

namespace kelp_tp_test {

struct Packet {
    uint8_t type;
    std::vector<uint8_t> bytes;
};

struct Recorder {
    std::vector<Packet> received;                        // to HCI
    std::vector<std::pair<uint8_t, ZB_STATUS>> completed; // send completions
    int resets = 0;                                      // DeviceHasBeenReset
    std::vector<Packet> traced;                          // trace: packets received
    std::vector<std::string> notes;                      // trace: power notes
    std::vector<uint8_t> payload;                        // what copyPayload hands out
    bool wakeLineModel = false;
    // Driver side.
    std::vector<std::vector<uint8_t>> writes;
    ZB_STATUS writeAnswer = ZB_HCI_TX_COMPLETE;
};

// The recorder every fake writes into (reset by installFakes).
Recorder& rec();

// A driver whose opens succeed and hand over a transmit buffer of `txSize`
// bytes, and whose writes are recorded.
extern const HciDriver_t kFakeDriver;
void setFakeTxSize(uint32_t size);

// Installs the fakes, the dispatcher with a clock the test moves, and the
// fake driver with `transport`.
void installFakes(const HciTransport_t* transport);
// Takes them away again: the H4 calls, the installed pair, the clock.
void removeFakes();
// A test over the fakes that takes them away when it ends.
class FakesTest : public ::testing::Test {
protected:
    void TearDown() override { removeFakes(); }
};
// Moves the dispatcher clock on by `ms` and runs what is due.
void advanceMs(uint32_t ms);
// The text of this process's log file.
std::string logText();
bool logHas(const std::string& needle);

} // namespace kelp_tp_test
