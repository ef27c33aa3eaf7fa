// The second controller family's vendor commands (OGF 0x3F), answered when
// the controller runs as one of its chipsets (--chipset 2000 to 3999). This
// family gives each operation an OCF of its own, with no sub-operation, and
// finishes every command with a Command Complete. A wrong parameter length
// gets Invalid HCI Command Parameters; every other vendor opcode is an
// unknown command. What set commands set is kept, and the reads answer it.
#include <iterator>

#include "platform/btcontroller/commands_vendor.h"

namespace tessel::btc {

namespace st = hci::status;

namespace {

using vendor::fail;
using vendor::fixed;
using vendor::length;
using vendor::ok;

// ---- LE: lists and filters ----------------------------------------------------------------------

void changeLeSettings(Core::Impl& c, const Command& cmd) {
    if (!length(c, cmd, 1)) return;
    c.vendor.leSettings = cmd.params[0];
    ok(c, cmd);
}

void enableLeMetaFeatures(Core::Impl& c, const Command& cmd) {
    if (!length(c, cmd, 16)) return;
    c.vendor.leMetaFeatures = Reader(cmd.params).u32();
    ok(c, cmd);
}

// 0x2FF: 00, the address, the IRK (of any length up to 16) adds; 01 and
// the address removes.
void irkList(Core::Impl& c, const Command& cmd) {
    if (cmd.params.empty()) return (void)length(c, cmd, 7);
    Reader r(cmd.params);
    const uint8_t action = r.u8();
    const BdAddr address = r.array<6>();
    if (action == 1) {
        if (!length(c, cmd, 7)) return;
        c.vendor.irkList.erase(address);
        return ok(c, cmd);
    }
    if (action != 0) return fail(c, cmd, st::kInvalidParameters);
    if (cmd.params.size() < 8 || cmd.params.size() > 7 + 16) return fail(c, cmd, st::kInvalidParameters);
    c.vendor.irkList.insert(address);
    ok(c, cmd);
}

void clearIrkList(Core::Impl& c, const Command& cmd) {
    if (!length(c, cmd, 0)) return;
    c.vendor.irkList.clear();
    ok(c, cmd);
}

// 0x1E6: action (0 add, 1 remove, 2 clear), UUID kind (1: 16-bit, 2:
// other), 2, 0, the UUID, two all-ones words.
void packetContentFilter(Core::Impl& c, const Command& cmd) {
    if (cmd.params.size() < 4 + 2 + 8) return fail(c, cmd, st::kInvalidParameters);
    const uint8_t action = cmd.params[0], kind = cmd.params[1];
    const size_t uuidLength = cmd.params.size() - 12;
    if (action > 2 || (kind == 1 && uuidLength != 2) || (kind != 1 && kind != 2))
        return fail(c, cmd, st::kInvalidParameters);
    auto uuid = cmd.params.subspan(4, uuidLength);
    Bytes key(uuid.begin(), uuid.end());
    if (action == 0) c.vendor.serviceUuids.insert(key);
    else if (action == 1) c.vendor.serviceUuids.erase(key);
    else c.vendor.serviceUuids.clear();
    ok(c, cmd);
}

void zoneMonitorCapability(Core::Impl& c, const Command& cmd) {
    if (length(c, cmd, 8)) ok(c, cmd, Writer().u8(c.vendor.zoneMonitorCapability));
}

// The 22-byte pattern field names an entry.
Bytes zonePattern(const Command& cmd) { return Bytes(cmd.params.begin(), cmd.params.begin() + 22); }

void addZoneMonitorEntry(Core::Impl& c, const Command& cmd) {
    if (!length(c, cmd, 52)) return;
    c.vendor.zoneMonitorEntries.insert(zonePattern(cmd));
    ok(c, cmd);
}

void removeZoneMonitorEntry(Core::Impl& c, const Command& cmd) {
    if (!length(c, cmd, 51)) return;
    c.vendor.zoneMonitorEntries.erase(zonePattern(cmd));
    ok(c, cmd);
}

void resetZoneMonitor(Core::Impl& c, const Command& cmd) {
    if (!length(c, cmd, 8)) return;
    c.vendor.zoneMonitorEntries.clear();
    ok(c, cmd);
}

// A rule is its count, pattern and mask fields (bytes 0 to 44), the same
// in the add (0x1D7, 57 bytes) and the remove (0x1D6, 55 bytes) form.
Bytes matchingRule(const Command& cmd) { return Bytes(cmd.params.begin(), cmd.params.begin() + 45); }

void addMatchingRule(Core::Impl& c, const Command& cmd) {
    if (!length(c, cmd, 57)) return;
    c.vendor.advMatchingRules.insert(matchingRule(cmd));
    ok(c, cmd);
}

void removeMatchingRule(Core::Impl& c, const Command& cmd) {
    if (!length(c, cmd, 55)) return;
    c.vendor.advMatchingRules.erase(matchingRule(cmd));
    ok(c, cmd);
}

void resetMatchingRules(Core::Impl& c, const Command& cmd) {
    if (!length(c, cmd, 8)) return;
    c.vendor.advMatchingRules.clear();
    ok(c, cmd);
}

void addToAcceptList(Core::Impl& c, const Command& cmd) {
    if (!length(c, cmd, 19)) return;
    Reader r(cmd.params);
    const uint8_t type = r.u8();
    c.vendor.acceptList.insert({type, r.array<6>()});
    ok(c, cmd);
}

// ---- Links, audio, power, coexistence -----------------------------------------------------------

void countryCode(Core::Impl& c, const Command& cmd) {
    if (!length(c, cmd, 1)) return;
    c.vendor.countryCodeByte = cmd.params[0];
    ok(c, cmd);
}

// The raw RSSI in sixteenths of a dB: -60 dBm.
void readRawRssi(Core::Impl& c, const Command& cmd) {
    if (!length(c, cmd, 2)) return;
    ok(c, cmd, Writer().u16(Reader(cmd.params).u16()).u16(uint16_t(-60 * 16)));
}

// The factory calibration tables: 0x125 to 0x127 without an index, 0x12C
// with 0-5, 0x12E with 0-7, 0x120 with 0-2. A table's bytes name it.
template <uint8_t Count>
void calibrationTable(Core::Impl& c, const Command& cmd) {
    if (!length(c, cmd, Count == 0 ? 0 : 1)) return;
    const uint8_t index = Count == 0 ? 0 : cmd.params[0];
    if (Count != 0 && index >= Count) return fail(c, cmd, st::kInvalidParameters);
    ok(c, cmd, Writer().u16(cmd.opcode & 0x3FF).u8(index).u8(0xCA).u8(0x1B));
}

void localFeatures(Core::Impl& c, const Command& cmd) {
    if (length(c, cmd, 0)) ok(c, cmd, Writer().u32(c.vendor.localFeatures));
}

void remoteFeatures(Core::Impl& c, const Command& cmd) {
    if (length(c, cmd, 2)) ok(c, cmd, Writer().u16(Reader(cmd.params).u16()).u32(0));
}

// ---- Statistics, trace, debug -------------------------------------------------------------------

// A data event request: the reports the controller has are sent after
// the Command Complete (event id n is sub-event 0xFF00 | n).
void qrmDataEvent(Core::Impl& c, const Command& cmd) {
    if (!length(c, cmd, 1)) return;
    ok(c, cmd);
    vendor::sendReport(c, uint16_t(0xFF00 | cmd.params[0]));
}

// Fourteen counters: durations (ms since the last clear; the controller
// never idles or sleeps), the disable counter, transmissions by amplifier
// and transport (the external amplifier is never used), receptions on
// links and while scanning, PHY calibrations. The internal amplifier's LE
// count comes before the external one's BR/EDR count.
void detailedProfileStats(Core::Impl& c, const Command& cmd) {
    if (!length(c, cmd, 0)) return;
    const TrafficCounters& t = c.vendor.traffic;
    const uint32_t elapsed = uint32_t(c.timers.now() - t.since);
    const uint32_t values[14] = {elapsed,        elapsed, 0, 0, 0,
                                 t.aclSent[0] + t.scoSent,
                                 t.aclSent[1] + t.advertisingEvents,
                                 0, 0,
                                 t.aclReceived[0] + t.scoReceived,
                                 t.aclReceived[1],
                                 0,
                                 t.advertisementsHeard,
                                 0};
    Writer w;
    for (uint32_t v : values) w.u32(v);
    ok(c, cmd, w);
}

void clearProfileStats(Core::Impl& c, const Command& cmd) {
    if (!length(c, cmd, 0)) return;
    c.vendor.traffic = TrafficCounters{.since = c.timers.now()};
    ok(c, cmd);
}

void transportSwitchStats(Core::Impl& c, const Command& cmd) {
    if (!length(c, cmd, 0)) return;
    const TransportSwitchCounters& s = c.vendor.transportSwitches;
    ok(c, cmd, Writer().u32(s.total).u32(s.successful).u32(s.downgraded).u32(s.involuntaryDowngraded));
}

void clearTransportSwitchStats(Core::Impl& c, const Command& cmd) {
    if (!length(c, cmd, 0)) return;
    c.vendor.transportSwitches = {};
    ok(c, cmd);
}

void traceMode(Core::Impl& c, const Command& cmd) {
    if (!length(c, cmd, 3)) return;
    c.vendor.traceMode = cmd.params[2];
    ok(c, cmd);
}

template <uint8_t VendorState::*Field>
void traceLevel(Core::Impl& c, const Command& cmd) {
    if (!length(c, cmd, 9)) return;
    c.vendor.*Field = cmd.params[0];
    ok(c, cmd);
}

template <std::array<uint8_t, 32> VendorState::*Field, size_t Length>
void traceMask(Core::Impl& c, const Command& cmd) {
    if (!length(c, cmd, Length)) return;
    std::copy_n(cmd.params.begin(), 32, (c.vendor.*Field).begin());
    ok(c, cmd);
}

void captureTimeout(Core::Impl& c, const Command& cmd) {
    if (!length(c, cmd, 12)) return;
    c.vendor.captureTimeout = Reader(cmd.params).u32();
    ok(c, cmd);
}

constexpr SupportedBit kNone{0, 0}; // vendor commands have no bit (see CommandTable::add)
using vendor::opcode;

const CommandDef kCommands[] = {
    // LE
    {opcode(0x1AD), kNone, changeLeSettings},
    {opcode(0x2FD), kNone, fixed<3>},
    {opcode(0x146), kNone, fixed<1>},
    {opcode(0x1D8), kNone, fixed<9>},
    {opcode(0x143), kNone, fixed<10>},
    {opcode(0x145), kNone, fixed<8>},
    {opcode(0x144), kNone, fixed<0>},
    {opcode(0x3C2), kNone, fixed<9>},
    {opcode(0x1BD), kNone, enableLeMetaFeatures},
    {opcode(0x2FF), kNone, irkList},
    {opcode(0x2FA), kNone, clearIrkList},
    {opcode(0x1E6), kNone, packetContentFilter},
    {opcode(0x1E1), kNone, zoneMonitorCapability},
    {opcode(0x1E0), kNone, addZoneMonitorEntry},
    {opcode(0x1BB), kNone, removeZoneMonitorEntry},
    {opcode(0x1D9), kNone, resetZoneMonitor},
    {opcode(0x1D7), kNone, addMatchingRule},
    {opcode(0x1D6), kNone, removeMatchingRule},
    {opcode(0x1B2), kNone, resetMatchingRules},
    {opcode(0x1BE), kNone, fixed<4>},
    {opcode(0x2FE), kNone, addToAcceptList},
    {opcode(0x13A), kNone, vendor::advCreate},
    {opcode(0x13B), kNone, vendor::advRemove},
    {opcode(0x13C), kNone, vendor::advParams},
    {opcode(0x13D), kNone, vendor::advData},
    {opcode(0x13E), kNone, vendor::advScanResponse},
    {opcode(0x13F), kNone, vendor::advEnable},
    {opcode(0x141), kNone, vendor::advAddress},
    {opcode(0x1C0), kNone, fixed<6>},
    {opcode(0x180), kNone, fixed<9>},
    // Links, audio, power, coexistence
    {opcode(0x3A6), kNone, fixed<3>},
    {opcode(0x17D), kNone, fixed<5>},
    {opcode(0x168), kNone, fixed<3>},
    {opcode(0x131), kNone, countryCode},
    {opcode(0x157), kNone, fixed<1>},
    {opcode(0x1A0), kNone, fixed<2>},
    {opcode(0x229), kNone, fixed<3>},
    {opcode(0x39D), kNone, fixed<1>},
    {opcode(0x211), kNone, fixed<7>},
    {opcode(0x210), kNone, fixed<6>},
    {opcode(0x1FC), kNone, readRawRssi},
    {opcode(0x30E), kNone, fixed<12>},
    {opcode(0x194), kNone, fixed<2>},
    {opcode(0x125), kNone, calibrationTable<0>},
    {opcode(0x126), kNone, calibrationTable<0>},
    {opcode(0x127), kNone, calibrationTable<0>},
    {opcode(0x12C), kNone, calibrationTable<6>},
    {opcode(0x12E), kNone, calibrationTable<8>},
    {opcode(0x120), kNone, calibrationTable<3>},
    {opcode(0x2FC), kNone, fixed<5>},
    {opcode(0x368), kNone, fixed<2>},
    {opcode(0x367), kNone, fixed<6>},
    {opcode(0x128), kNone, fixed<5>},
    {opcode(0x16C), kNone, fixed<2>},
    {opcode(0x1F3), kNone, fixed<1>},
    {opcode(0x3A3), kNone, localFeatures},
    {opcode(0x3A4), kNone, remoteFeatures},
    {opcode(0x391), kNone, fixed<6>},
    {opcode(0x362), kNone, vendor::companionMode},
    {opcode(0x3AA), kNone, fixed<1>},
    {opcode(0x134), kNone, vendor::bidirectionalMaxPower},
    {opcode(0x325), kNone, fixed<3>},
    // Statistics, trace, debug
    {opcode(0x374), kNone, qrmDataEvent},
    {opcode(0x3E6), kNone, detailedProfileStats},
    {opcode(0x3E8), kNone, clearProfileStats},
    {opcode(0x1A4), kNone, transportSwitchStats},
    {opcode(0x1A5), kNone, clearTransportSwitchStats},
    {opcode(0x3F0), kNone, traceMode},
    {opcode(0x394), kNone, traceLevel<&VendorState::traceLevel>},
    {opcode(0x395), kNone, traceLevel<&VendorState::phyTraceLevel>},
    {opcode(0x17A), kNone, traceMask<&VendorState::traceMask, 33>},
    {opcode(0x396), kNone, traceMask<&VendorState::phyTraceMask, 40>},
    {opcode(0x397), kNone, captureTimeout},
    {opcode(0x3F2), kNone, fixed<4>},
};

} // namespace

const CommandGroup kSecondFamilyVendorCommands{0x3F, "vendor (second family)", kCommands};

} // namespace tessel::btc
