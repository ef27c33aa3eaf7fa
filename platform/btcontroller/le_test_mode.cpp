#include "platform/btcontroller/le_test_mode.h"

#include <algorithm>

#include "platform/btcontroller/commands.h"
#include "platform/btcontroller/hci.h"

namespace tessel::btc {

namespace st = hci::status;

void DirectTestMode::reset() {
    timers_.cancel(timer_);
    kind_ = Kind::None;
    received_ = 0;
    sent_ = 0;
}

uint8_t DirectTestMode::startReceiver(uint8_t channel, uint8_t phy) {
    if (active()) return st::kCommandDisallowed;
    kind_ = Kind::Receiver;
    channel_ = channel;
    phy_ = phy;
    received_ = 0;
    return st::kSuccess;
}

uint8_t DirectTestMode::startTransmitter(uint8_t channel, uint8_t length, uint8_t payload, uint8_t phy) {
    if (active()) return st::kCommandDisallowed;
    kind_ = Kind::Transmitter;
    channel_ = channel;
    phy_ = phy;
    length_ = length;
    payload_ = payload;
    // A packet's airtime (preamble, access address, header, payload, CRC)
    // rounded up with the 249 us gap to whole 625 us steps.
    const uint64_t octets = uint64_t(phy == 2 ? 2 : 1) + 4 + 2 + length + 3;
    const uint64_t airUs = phy == 2 ? octets * 4 : octets * 8;
    intervalUs_ = (airUs + 249 + 624) / 625 * 625;
    startedMs_ = timers_.now();
    sent_ = 0;
    // The first packet leaves at once.
    transmit(true);
    return st::kSuccess;
}

uint64_t DirectTestMode::packetsDue() const { return 1 + (timers_.now() - startedMs_) * 1000 / intervalUs_; }

void DirectTestMode::transmit(bool again) {
    timer_ = 0;
    const uint64_t due = packetsDue();
    // A frame carries at most 0xFFFF packets; more wait for the next one.
    const uint16_t n = uint16_t(std::min<uint64_t>(due - sent_, 0xFFFF));
    if (n != 0) {
        sent_ += n;
        Writer w;
        w.u8(channel_).u8(phy_).u8(length_).u8(payload_).u16(n);
        air_.send(AirType::TestPackets, kBroadcast, w);
    }
    if (again) timer_ = timers_.schedule(10, [this] { transmit(true); });
}

uint16_t DirectTestMode::end() {
    const bool receiver = kind_ == Kind::Receiver;
    if (kind_ == Kind::Transmitter) transmit(false);
    const uint16_t packets = receiver ? uint16_t(std::min<uint32_t>(received_, 0xFFFF)) : 0;
    reset();
    return packets;
}

void DirectTestMode::packetsHeard(const AirFrame& f) {
    if (kind_ != Kind::Receiver) return;
    Reader r(f.payload);
    const uint8_t channel = r.u8(), phy = r.u8();
    r.u8();
    r.u8();
    const uint16_t n = r.u16();
    // The two coded transmitter PHYs (S=8, S=2) reach a coded receiver alike.
    const uint8_t asReceived = phy == 4 ? 3 : phy;
    if (!r.ok() || channel != channel_ || asReceived != phy_) return;
    received_ = std::min<uint32_t>(received_ + n, 0xFFFFFFu);
}

// ---- the commands (LE controller group) ----

namespace {

bool phySupported(const Core::Impl& c, uint8_t phy) { return phy == 1 || (phy == 2 && c.cfg.le2mPhy); }

void answerStart(Core::Impl& c, const Command& cmd, uint8_t status) { c.host.completeStatus(cmd.opcode, status); }

} // namespace

// LE Receiver Test (channel) and LE Enhanced Receiver Test (channel, PHY,
// modulation index).
void leReceiverTest(Core::Impl& c, const Command& cmd) {
    Reader r(cmd.params);
    const bool enhanced = cmd.opcode == hci::opcode::kLeEnhancedReceiverTest;
    const uint8_t channel = r.u8();
    const uint8_t phy = enhanced ? r.u8() : 1;
    const uint8_t modulation = enhanced ? r.u8() : 0;
    if (!r.ok() || r.remaining() || channel > 0x27 || phy < 1 || phy > 3 || modulation > 1)
        return answerStart(c, cmd, st::kInvalidParameters);
    if (!phySupported(c, phy)) return answerStart(c, cmd, st::kUnsupportedFeature);
    answerStart(c, cmd, c.dtm.startReceiver(channel, phy));
}

// LE Transmitter Test (channel, length, payload) and LE Enhanced
// Transmitter Test (the same and the PHY).
void leTransmitterTest(Core::Impl& c, const Command& cmd) {
    Reader r(cmd.params);
    const bool enhanced = cmd.opcode == hci::opcode::kLeEnhancedTransmitterTest;
    const uint8_t channel = r.u8(), length = r.u8(), payload = r.u8();
    const uint8_t phy = enhanced ? r.u8() : 1;
    if (!r.ok() || r.remaining() || channel > 0x27 || payload > 7 || phy < 1 || phy > 4)
        return answerStart(c, cmd, st::kInvalidParameters);
    if (!phySupported(c, phy)) return answerStart(c, cmd, st::kUnsupportedFeature);
    answerStart(c, cmd, c.dtm.startTransmitter(channel, length, payload, phy));
}

// Ending no test is harmless: nothing was counted.
void leTestEnd(Core::Impl& c, const Command& cmd) {
    if (!cmd.params.empty()) return c.host.completeStatus(cmd.opcode, st::kInvalidParameters);
    c.host.completeSuccess(cmd.opcode, Writer().u16(c.dtm.end()));
}

} // namespace tessel::btc
