// The first controller family's vendor commands (OGF 0x3F), answered when
// the controller runs as one of its chipsets (--chipset 0 to 1999). Each
// command with a wrong parameter length gets Invalid HCI Command
// Parameters; every other vendor opcode is an unknown command. What set
// commands set is kept, and the reads answer it.
#include <iterator>

#include "platform/btcontroller/commands_vendor.h"

namespace tessel::btc {

namespace st = hci::status;

namespace {

using vendor::fixed;
using vendor::length;
using vendor::ok;

// A command of any length whose answer is only the status (blocks the host
// sizes itself).
void anyLength(Core::Impl& c, const Command& cmd) {
    if (cmd.params.empty()) return (void)length(c, cmd, 1);
    ok(c, cmd);
}

// ---- OCF 0xE2: a 32-bit sub-operation, then its fields ------------------------------------------

void settingsGroup(Core::Impl& c, const Command& cmd) {
    Reader r(cmd.params);
    // The 300 kHz deviation command writes its sub-operation as a byte and two zeros.
    if (cmd.params.size() == 6 && cmd.params[0] == 20) {
        if (length(c, cmd, 6)) ok(c, cmd);
        return;
    }
    const uint32_t subop = r.u32();
    if (!r.ok()) return (void)length(c, cmd, 4);
    VendorState& v = c.vendor;
    switch (subop) {
    case 0: case 4: case 25: case 27: case 30: case 32: return fixed<8>(c, cmd);
    case 1: case 7: case 31: case 34: return fixed<12>(c, cmd);
    case 9:
        // LE audio: reserved bytes, the mode, then the LE link's handle.
        if (length(c, cmd, 12)) {
            Link* l = c.links.byHandle(uint16_t((cmd.params[10] | cmd.params[11] << 8) & 0x0FFF));
            if (l && l->transport == Transport::Le) l->leAudio = true;
            ok(c, cmd);
        }
        return;
    case 8: return fixed<16>(c, cmd);
    case 14: case 15: case 16: case 28: case 39: case 42: return fixed<5>(c, cmd);
    case 37:
        if (length(c, cmd, 5)) {
            v.leTransportSwitchWorkaround = cmd.params[4];
            ok(c, cmd);
        }
        return;
    case 18: return fixed<7>(c, cmd);
    case 21:
        if (length(c, cmd, 10)) ok(c, cmd, Writer().bytes(cmd.params.subspan(4)));
        return;
    case 33: return fixed<14>(c, cmd);
    case 35: return fixed<4>(c, cmd);
    case 38: return fixed<6>(c, cmd);
    case 5:
        if (length(c, cmd, 4)) ok(c, cmd, Writer().u8(v.btSettings));
        return;
    case 10:
        if (length(c, cmd, 4)) ok(c, cmd, Writer().u8(v.leAudioBufferSize));
        return;
    case 11:
        if (length(c, cmd, 5)) {
            v.leSettings = cmd.params[4];
            ok(c, cmd);
        }
        return;
    case 13:
        if (length(c, cmd, 5)) {
            ok(c, cmd, Writer().u16(v.profiling[0]).u16(v.profiling[1]).u16(v.profiling[2]).u16(v.profiling[3]));
            if (cmd.params[4] != 0) v.profiling = {};
        }
        return;
    case 19: {
        const size_t want = cmd.params.size() > 4 && cmd.params[4] != 0 ? 7 : 5;
        if (length(c, cmd, want)) {
            if (want == 7) v.countryCode = {cmd.params[5], cmd.params[6]};
            ok(c, cmd, Writer().u8(v.countryCode[0]).u8(v.countryCode[1]));
        }
        return;
    }
    default: c.host.completeStatus(cmd.opcode, st::kUnknownCommand); return;
    }
}

// ---- OCF 0xE9: a one-byte sub-operation, echoed after the status -------------------------------

// The firmware's own IRK list: the IRK (as HCI carries keys), the identity's
// type and address. It feeds the resolving list, which the firmware then
// uses whatever the host's address resolution setting is.
void addIrk(Core::Impl& c, const Command& cmd) {
    Reader r(cmd.params.subspan(1));
    ResolvingEntry e;
    e.peerIrk = r.array<16>();
    e.type = r.u8();
    e.identity = r.array<6>();
    e.vendor = true;
    if (!r.ok() || r.remaining() || e.type > 1) return c.host.completeStatus(cmd.opcode, st::kInvalidParameters);
    const uint8_t status = c.le.addToResolvingList(e);
    if (status != st::kSuccess) return c.host.completeStatus(cmd.opcode, status);
    ok(c, cmd, Writer().u8(0x02));
}

void removeIrk(Core::Impl& c, const Command& cmd) {
    Reader r(cmd.params.subspan(1));
    const uint8_t type = r.u8();
    const BdAddr identity = r.array<6>();
    if (!r.ok() || r.remaining() || type > 1) return c.host.completeStatus(cmd.opcode, st::kInvalidParameters);
    // Removing what is not there leaves the list as the host wants it.
    (void)c.le.removeFromResolvingList(type, identity);
    ok(c, cmd, Writer().u8(0x03));
}

void leMetaGroup(Core::Impl& c, const Command& cmd) {
    if (cmd.params.empty()) return (void)length(c, cmd, 1);
    const uint8_t subop = cmd.params[0];
    const size_t n = cmd.params.size();
    auto answer = [&](size_t want, const Writer& rest = {}) {
        if (!length(c, cmd, want)) return;
        Writer w;
        w.u8(subop).bytes(rest.data());
        ok(c, cmd, w);
    };
    switch (subop) {
    case 0x01: case 0x0B: return answer(subop == 0x01 ? 5 : (n >= 5 ? n : 5));
    case 0x02: return addIrk(c, cmd);
    case 0x03: return removeIrk(c, cmd);
    case 0x04: case 0x1E: case 0x20: return answer(1);
    case 0x05: return answer(n == 14 ? 14 : 9);
    case 0x07: return answer(n == 9 ? 9 : (n >= 10 ? n : 10));
    case 0x1C: return answer(1, Writer().u8(c.vendor.zoneMonitorCapability));
    case 0x1D: return answer(44);
    case 0x1F: return answer(n >= 22 ? n : 22);
    case 0x30: return answer(5);
    case 0x32: case 0x33: return answer(54);
    case 0x34: return answer(20);
    case 0x35: return answer(n > 1 && cmd.params[1] == 2 ? 2 : 9);
    default: c.host.completeStatus(cmd.opcode, st::kUnknownCommand); return;
    }
}

// ---- Commands with an OCF of their own ----------------------------------------------------------

void powerConsumption(Core::Impl& c, const Command& cmd) {
    if (!length(c, cmd, 2)) return;
    // Accepted by Command Status; the figures follow as vendor event 0xF0.
    c.host.commandStatus(cmd.opcode, st::kSuccess);
    vendor::sendEvent(c, Writer().u8(0xF0).u16(0x0300).u32(c.vendor.powerConsumption));
}

void readRawRssi(Core::Impl& c, const Command& cmd) {
    if (!length(c, cmd, 2)) return;
    Reader r(cmd.params);
    ok(c, cmd, Writer().u16(r.u16()).s8(-60));
}

// The raw answers need at least two bytes after the status.
template <size_t N>
void rawAnswer(Core::Impl& c, const Command& cmd) {
    if (length(c, cmd, N)) ok(c, cmd, Writer().bytes(cmd.params).zeros(N < 2 ? 2 - N : 0));
}

void antennaDiversity(Core::Impl& c, const Command& cmd) {
    const size_t want = !cmd.params.empty() && cmd.params[0] != 0 ? 15 : 3;
    if (length(c, cmd, want)) ok(c, cmd, Writer().bytes(cmd.params.first(2)));
}

void epaGpio(Core::Impl& c, const Command& cmd) {
    Reader r(cmd.params);
    const uint32_t selector = r.u32();
    if (selector == 0) {
        if (!length(c, cmd, 6)) return;
        c.vendor.epaEnabled = cmd.params[4];
        ok(c, cmd);
    } else if (length(c, cmd, 4)) {
        ok(c, cmd, Writer().u8(c.vendor.epaEnabled).u8(4).u8(0));
    }
}

void hostWakeOrProfiling(Core::Impl& c, const Command& cmd) {
    if (cmd.params.empty()) return (void)length(c, cmd, 1);
    if (cmd.params[0] == 0x09) return fixed<3>(c, cmd);
    if (!length(c, cmd, 5)) return;
    // The enhanced profiling statistics: the flag byte back, the four
    // percentages, then the traffic counters; a nonzero flag clears them.
    TrafficCounters& t = c.vendor.traffic;
    Writer w;
    w.u8(cmd.params[1]);
    for (uint16_t p : c.vendor.profiling) w.u16(p);
    const uint32_t counters[] = {t.aclSent[0],     t.aclBytesSent[0], t.aclReceived[0], t.aclBytesReceived[0],
                                 t.aclSent[1],     t.aclBytesSent[1], t.aclReceived[1], t.aclBytesReceived[1],
                                 t.scoSent,        t.scoReceived,     t.advertisingEvents, t.advertisementsHeard};
    for (uint32_t v : counters) w.u32(v);
    w.zeros(4 * (32 - std::size(counters)));
    ok(c, cmd, w);
    if (cmd.params[1] != 0) t = TrafficCounters{.since = c.timers.now()};
}

// Every packet sent counts on the amplifier in use: the external one once
// the host has enabled it.
void paCounters(Core::Impl& c, const Command& cmd) {
    if (!length(c, cmd, 1)) return;
    const uint32_t sent = c.vendor.traffic.packetsSent();
    ok(c, cmd, c.vendor.epaEnabled ? Writer().u32(0).u32(sent) : Writer().u32(sent).u32(0));
}

void firmwareDiagnostics(Core::Impl& c, const Command& cmd) {
    if (cmd.params.empty()) return (void)length(c, cmd, 1);
    switch (cmd.params[0]) {
    case 0xF1:
        // The firmware dumps its core at once.
        if (!length(c, cmd, 1)) return;
        ok(c, cmd);
        vendor::sendCoreDump(c, 3);
        return;
    case 0x50: return fixed<7>(c, cmd);
    case 0x51: return (void)(length(c, cmd, cmd.params.size() > 1 && cmd.params[1] != 0 ? 12 : 2) && (ok(c, cmd), true));
    default: c.host.completeStatus(cmd.opcode, st::kInvalidParameters); return;
    }
}

// The identity a paired peer's link belongs to: the handle, then the
// public address (zero clears it). Only a live LE link takes one.
void writeLeRemotePublicAddress(Core::Impl& c, const Command& cmd) {
    if (!length(c, cmd, 8)) return;
    Reader r(cmd.params);
    Link* link = c.links.byHandle(r.u16() & 0x0FFF);
    if (link == nullptr || link->transport != Transport::Le) return vendor::fail(c, cmd, st::kUnknownConnectionId);
    link->remotePublicAddress = r.array<6>();
    ok(c, cmd);
}

void localFeatures(Core::Impl& c, const Command& cmd) {
    if (length(c, cmd, 0)) ok(c, cmd, Writer().u32(c.vendor.localFeatures));
}

void remoteFeatures(Core::Impl& c, const Command& cmd) {
    if (!length(c, cmd, 2)) return;
    Reader r(cmd.params);
    ok(c, cmd, Writer().u16(r.u16()).u32(0));
}

void wideBandSpeech(Core::Impl& c, const Command& cmd) {
    // The early chipsets' form has no handle.
    fixed<3>(c, cmd);
}
void wideBandSpeechWithLink(Core::Impl& c, const Command& cmd) { fixed<5>(c, cmd); }

constexpr SupportedBit kNone{0, 0};  // vendor commands have no bit (see CommandTable::add)

const CommandDef kCommands[] = {
    {vendor::opcode(0x000), kNone, powerConsumption},
    {vendor::opcode(0x016), kNone, fixed<2>},
    {vendor::opcode(0x01C), kNone, fixed<5>},
    {vendor::opcode(0x027), kNone, fixed<12>},
    {vendor::opcode(0x048), kNone, readRawRssi},
    {vendor::opcode(0x057), kNone, fixed<3>},
    {vendor::opcode(0x061), kNone, anyLength},
    {vendor::opcode(0x06D), kNone, anyLength},
    {vendor::opcode(0x07E), kNone, wideBandSpeech},
    {vendor::opcode(0x083), kNone, fixed<7>},
    {vendor::opcode(0x0E2), kNone, settingsGroup},
    {vendor::opcode(0x0E9), kNone, leMetaGroup},
    {vendor::opcode(0x102), kNone, wideBandSpeechWithLink},
    {vendor::opcode(0x10C), kNone, anyLength},
    {vendor::opcode(0x10D), kNone, anyLength},
    {vendor::opcode(0x10E), kNone, anyLength},
    {vendor::opcode(0x11B), kNone, rawAnswer<1>},
    {vendor::opcode(0x11C), kNone, firmwareDiagnostics},
    {vendor::opcode(0x121), kNone, antennaDiversity},
    {vendor::opcode(0x147), kNone, fixed<3>},
    {vendor::opcode(0x148), kNone, vendor::advCreate},
    {vendor::opcode(0x149), kNone, vendor::advRemove},
    {vendor::opcode(0x14A), kNone, vendor::advParams},
    {vendor::opcode(0x14B), kNone, vendor::advData},
    {vendor::opcode(0x14C), kNone, vendor::advScanResponse},
    {vendor::opcode(0x14D), kNone, vendor::advEnable},
    {vendor::opcode(0x14E), kNone, vendor::advAddress},
    {vendor::opcode(0x15C), kNone, fixed<2>},
    {vendor::opcode(0x173), kNone, fixed<4>},
    {vendor::opcode(0x17F), kNone, anyLength},
    {vendor::opcode(0x181), kNone, fixed<1>},
    {vendor::opcode(0x182), kNone, writeLeRemotePublicAddress},
    {vendor::opcode(0x188), kNone, fixed<2>},
    {vendor::opcode(0x189), kNone, fixed<1>},
    {vendor::opcode(0x18A), kNone, fixed<3>},
    {vendor::opcode(0x19B), kNone, fixed<2>},
    {vendor::opcode(0x1AF), kNone, fixed<1>},
    {vendor::opcode(0x1B3), kNone, fixed<6>},
    {vendor::opcode(0x1B9), kNone, fixed<20>},
    {vendor::opcode(0x1C1), kNone, fixed<3>},
    {vendor::opcode(0x1D1), kNone, fixed<49>},
    {vendor::opcode(0x1DA), kNone, localFeatures},
    {vendor::opcode(0x1DB), kNone, fixed<6>},
    {vendor::opcode(0x1DD), kNone, fixed<4>},
    {vendor::opcode(0x1DE), kNone, fixed<16>},
    {vendor::opcode(0x1E4), kNone, fixed<3>},
    {vendor::opcode(0x1EA), kNone, fixed<2>},
    {vendor::opcode(0x1EB), kNone, fixed<3>},
    {vendor::opcode(0x1F0), kNone, hostWakeOrProfiling},
    {vendor::opcode(0x1FC), kNone, fixed<29>},
    {vendor::opcode(0x1FD), kNone, fixed<1>},
    {vendor::opcode(0x200), kNone, vendor::companionMode},
    {vendor::opcode(0x205), kNone, fixed<8>},
    {vendor::opcode(0x207), kNone, rawAnswer<2>},
    {vendor::opcode(0x208), kNone, epaGpio},
    {vendor::opcode(0x20A), kNone, remoteFeatures},
    {vendor::opcode(0x210), kNone, paCounters},
};

} // namespace

const CommandGroup kFirstFamilyVendorCommands{0x3F, "vendor (first family)", kCommands};

} // namespace tessel::btc
