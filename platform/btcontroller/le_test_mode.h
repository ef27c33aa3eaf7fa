// LE direct test mode: the receiver and transmitter tests of LE Receiver
// Test, LE Transmitter Test (and their enhanced forms) and LE Test End.
// A transmitting controller puts its test packets on the air as TestPackets
// frames, each carrying how many packets went out since the last one (the
// test packet interval of the Core Specification, Vol 6 Part F); a
// controller whose receiver test listens on the same channel and PHY adds
// them to its count, which LE Test End reports.
#pragma once

#include <cstdint>

#include "platform/btcontroller/air.h"
#include "platform/btcontroller/air_state.h"
#include "platform/btcontroller/timers.h"

namespace tessel::btc {

class DirectTestMode {
public:
    DirectTestMode(Timers& timers, Air& air) : timers_(timers), air_(air) {}

    // Reset: no test.
    void reset();
    bool active() const { return kind_ != Kind::None; }
    // HCI statuses; the caller has checked the parameters' ranges. phy: 1
    // LE 1M, 2 LE 2M, 3 LE Coded.
    uint8_t startReceiver(uint8_t channel, uint8_t phy);
    uint8_t startTransmitter(uint8_t channel, uint8_t length, uint8_t payload, uint8_t phy);
    // Ends the test: the packets received (0 after a transmitter test, as
    // Number_Of_Packets is defined), saturated at 0xFFFF.
    uint16_t end();

    void packetsHeard(const AirFrame& f);

    // Frame payload: channel, PHY, length, payload type, packets (u16).
    static constexpr size_t kFrameSize = 6;

private:
    enum class Kind { None, Receiver, Transmitter };
    // Sends what went out since the last frame; with `again` the next in 10 ms.
    void transmit(bool again);
    uint64_t packetsDue() const;

    Timers& timers_;
    Air& air_;
    Kind kind_ = Kind::None;
    uint8_t channel_ = 0, phy_ = 1, length_ = 0, payload_ = 0;
    uint32_t received_ = 0;
    uint64_t startedMs_ = 0, sent_ = 0, intervalUs_ = 625, timer_ = 0;
};

} // namespace tessel::btc
