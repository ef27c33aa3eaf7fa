// Status parameters (OGF 0x05): per-link counters, quality, RSSI, channel
// map, clock and key size.
#include "platform/btcontroller/commands.h"

namespace tessel::btc {

namespace op = hci::opcode;
namespace st = hci::status;

namespace {

void readFailedContactCounter(Core::Impl& c, const Command& cmd) {
    LinkCommand lc(c, cmd);
    if (!lc.found()) return;
    lc.reply(Writer().u16(0));
}

void readLinkQuality(Core::Impl& c, const Command& cmd) {
    LinkCommand lc(c, cmd);
    if (!lc.found()) return;
    lc.reply(Writer().u8(0xFF));
}

void readRssi(Core::Impl& c, const Command& cmd) {
    LinkCommand lc(c, cmd);
    if (!lc.found()) return;
    lc.reply(Writer().s8(-40));
}

void readAfhChannelMap(Core::Impl& c, const Command& cmd) {
    LinkCommand lc(c, cmd);
    if (!lc.found()) return;
    // AFH on; the channels in use are those the host has not marked bad.
    Writer w;
    w.u8(1);
    w.bytes(c.settings.get(op::kSetAfhHostChannelClassification));
    lc.reply(w);
}

// The local clock needs no link; the piconet clock (Which_Clock 1) does.
void readClock(Core::Impl& c, const Command& cmd) {
    LinkCommand lc(c, cmd);
    uint8_t which = lc.r.u8();
    if (!lc.r.ok() || lc.r.remaining() || which > 1) return lc.fail(st::kInvalidParameters);
    if (which == 1 && !lc.link) return lc.fail(st::kUnknownConnectionId);
    // Bluetooth clock: 3.2 kHz ticks, 28 bits.
    uint32_t clock = static_cast<uint32_t>((c.timers.now() * 16 / 5) & 0x0FFFFFFF);
    lc.reply(Writer().u32(clock).u16(which ? 0x0014 : 0));
}

void readEncryptionKeySize(Core::Impl& c, const Command& cmd) {
    LinkCommand lc(c, cmd);
    if (!lc.found()) return;
    if (!lc.link->encrypted) return lc.fail(st::kCommandDisallowed);
    lc.reply(Writer().u8(16));
}

constexpr CommandDef kCommands[] = {
    {op::kReadFailedContactCounter, {15, 2}, readFailedContactCounter},
    {op::kResetFailedContactCounter, {15, 3}, linkAcknowledge},
    {op::kReadLinkQuality, {15, 4}, readLinkQuality},
    {op::kReadRssi, {15, 5}, readRssi},
    {op::kReadAfhChannelMap, {15, 6}, readAfhChannelMap},
    {op::kReadClock, {15, 7}, readClock},
    {op::kReadEncryptionKeySize, {20, 4}, readEncryptionKeySize},
};

} // namespace

const CommandGroup kStatusCommands{hci::ogf::kStatus, "status parameters", kCommands};

} // namespace tessel::btc
