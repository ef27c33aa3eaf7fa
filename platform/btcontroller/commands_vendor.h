// What the vendor families' command tables (commands_vendor_*.cpp) and
// their vendor events (vendor_events.cpp) share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/btcontroller/commands.h"

namespace tessel::btc::vendor {

constexpr uint16_t opcode(uint16_t ocf) { return uint16_t(0xFC00 | ocf); }

// True when the command has exactly `want` parameter bytes; otherwise it is
// answered with Invalid HCI Command Parameters.
inline bool length(Core::Impl& c, const Command& cmd, size_t want) {
    if (cmd.params.size() == want) return true;
    c.host.completeStatus(cmd.opcode, hci::status::kInvalidParameters);
    return false;
}

inline void ok(Core::Impl& c, const Command& cmd, const Writer& rest = {}) { c.host.completeSuccess(cmd.opcode, rest); }
inline void fail(Core::Impl& c, const Command& cmd, uint8_t status) { c.host.completeStatus(cmd.opcode, status); }

// A command of a fixed length whose answer is only the status.
template <size_t N>
void fixed(Core::Impl& c, const Command& cmd) {
    if (length(c, cmd, N)) ok(c, cmd);
}

// The family of a chipset id: 1 for 0-1999, 2 for 2000-3999, 0 for none.
inline int family(const ControllerConfig& cfg) {
    if (!cfg.chipset) return 0;
    if (*cfg.chipset <= 1999) return 1;
    return *cfg.chipset <= 3999 ? 2 : 0;
}

// The multi-advertising commands; both families lay them out alike, each
// under its own OCFs: create (address type, address; answers the instance),
// remove (instance), parameters (instance, interval min and max, type,
// channel map, filter policy), data and scan response (instance, length,
// 31 bytes), enable (instance, flag, u32, u8), address (instance, type,
// address).
void advCreate(Core::Impl& c, const Command& cmd);
void advRemove(Core::Impl& c, const Command& cmd);
void advParams(Core::Impl& c, const Command& cmd);
void advData(Core::Impl& c, const Command& cmd);
void advScanResponse(Core::Impl& c, const Command& cmd);
void advEnable(Core::Impl& c, const Command& cmd);
void advAddress(Core::Impl& c, const Command& cmd);

// The companion-link commands both families take: the link mode of a live
// LE link (handle, a 16-bit value, the flag), and (second family) the
// bidirectional maximum power of a live BR/EDR link (handle, the flag).
// Another handle gets Unknown Connection Identifier; the answer is the status.
void companionMode(Core::Impl& c, const Command& cmd);
void bidirectionalMaxPower(Core::Impl& c, const Command& cmd);

// A vendor-specific event (code 0xFF) with these parameters.
void sendEvent(Core::Impl& c, const Writer& params);
// A firmware core dump of the first family, in `chunks` events, the last
// one marked as such.
void sendCoreDump(Core::Impl& c, unsigned chunks);
// The second family's statistics and metrics reports by their sub-event
// code (0xFF06, 0xFF07, 0xFF09 ...); false for a code that is none of them.
bool sendReport(Core::Impl& c, uint16_t code);

// One transport switch reported: the transport-switch statistics count it.
void countTransportSwitch(Core::Impl& c, uint8_t error);
// Traffic heard on the air, for the statistics.
void countHeard(Core::Impl& c, const AirFrame& f);

// The first family's audio link settings and time-sync reports
// (vendor_audio.cpp): high-priority links (OCF 0x057), FEC ignored
// (settings 7), A2DP and ACL simultaneous (settings 25), the GPIO audio
// sync report (OCF 0x205); an ACL packet of `handle` on the air; the
// lag of "vendor-event audio-tx-lag MS".
void linkPriority(Core::Impl& c, const Command& cmd);
void ignoreFec(Core::Impl& c, const Command& cmd);
void a2dpAclSimultaneous(Core::Impl& c, const Command& cmd);
void audioSyncReport(Core::Impl& c, const Command& cmd);
void audioPacketSent(Core::Impl& c, uint16_t handle);
void setAudioTxLag(Core::Impl& c, uint32_t milliseconds);
std::string audioStatus(Core::Impl& c);

// The control command "vendor-event NAME ARG...", without its first word:
// "ok" or "error: ...".
std::string control(Core::Impl& c, const std::vector<std::string>& words);

} // namespace tessel::btc::vendor
