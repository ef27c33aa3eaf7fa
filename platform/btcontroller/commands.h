// What the command groups' handlers share.
#pragma once

#include <cstdint>

#include "platform/btcontroller/bytes.h"
#include "platform/btcontroller/command_table.h"
#include "platform/btcontroller/core_impl.h"
#include "platform/btcontroller/hci.h"

namespace tessel::btc {

// An event mask: eight octets, least significant first (length checked).
inline uint64_t readMask(std::span<const uint8_t> p) {
    uint64_t v = 0;
    for (size_t i = 0; i < 8; ++i) v |= uint64_t(p[i]) << (8 * i);
    return v;
}

// An inquiry access code LAP: 0x9E8B00 to 0x9E8B3F, the GIAC among them.
inline bool validIacLap(uint32_t lap) { return lap >= 0x9E8B00 && lap <= 0x9E8B3F; }

// Settings written and read back unchanged (see LocalSettings).
void writeSetting(Core::Impl& c, const Command& cmd);
void readSetting(Core::Impl& c, const Command& cmd);

// Commands answered with nothing but a status in Command Complete, taking
// exactly Size parameter octets.
template <int Size>
void statusOnly(Core::Impl& c, const Command& cmd) {
    c.host.completeStatus(cmd.opcode, int(cmd.params.size()) == Size ? hci::status::kSuccess
                                                                     : hci::status::kInvalidParameters);
}

// A command on one connection handle, answered in Command Complete with
// the status and the handle first. The handle is read on construction; r
// goes on with the parameters after it.
class LinkCommand {
public:
    LinkCommand(Core::Impl& c, const Command& cmd);

    // False, with the answer sent, when there is no such link (Invalid HCI
    // Command Parameters when even the handle is missing).
    bool found();
    void fail(uint8_t status);
    // Success, the handle, then what rest holds.
    void reply(const Writer& rest = {});

    Reader r;
    uint16_t handle;
    Link* link;

private:
    Core::Impl& c_;
    uint16_t opcode_;
};

// Commands on a link that take nothing but the handle and change nothing
// here (Flush, Reset Failed Contact Counter).
void linkAcknowledge(Core::Impl& c, const Command& cmd);

// The host's answers to a pairing request about an address (user
// confirmation, passkey, OOB data, keypress), answered in Command Complete
// with the status and the address.
void pairingReply(Core::Impl& c, const Command& cmd);

// LE direct test mode (le_test_mode.cpp): the receiver and transmitter
// tests, each with its enhanced form, and the test's end.
void leReceiverTest(Core::Impl& c, const Command& cmd);
void leTransmitterTest(Core::Impl& c, const Command& cmd);
void leTestEnd(Core::Impl& c, const Command& cmd);

} // namespace tessel::btc
