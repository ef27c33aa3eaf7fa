// Link policy commands (OGF 0x02): hold and sniff, QoS and flow
// specification, roles and link policy settings.
#include "platform/btcontroller/commands.h"

namespace tessel::btc {

namespace op = hci::opcode;
namespace ev = hci::event;
namespace st = hci::status;

namespace {

// Hold Mode, Sniff Mode and Exit Sniff Mode: Mode Change at both sides.
void modeCommand(Core::Impl& c, const Command& cmd) {
    Reader r(cmd.params);
    uint16_t h = r.u16() & 0x0FFF;
    uint16_t maxInterval = 0;
    if (cmd.opcode == op::kHoldMode) {
        maxInterval = r.u16();
        r.u16();
    } else if (cmd.opcode == op::kSniffMode) {
        maxInterval = r.u16();
        r.bytes(6);
    }
    if (!r.ok() || r.remaining()) return c.host.commandStatus(cmd.opcode, st::kInvalidParameters);
    Link* l = c.links.byHandle(h);
    if (!l || l->transport != Transport::BrEdr) return c.host.commandStatus(cmd.opcode, st::kUnknownConnectionId);
    uint8_t mode = cmd.opcode == op::kHoldMode ? 1 : cmd.opcode == op::kSniffMode ? 2 : 0;
    bool exit = cmd.opcode == op::kExitSniffMode;
    if ((exit && l->mode != 2) || (!exit && l->mode != 0))
        return c.host.commandStatus(cmd.opcode, st::kCommandDisallowed);
    c.host.commandStatus(cmd.opcode, st::kSuccess);
    c.links.setMode(*l, mode, maxInterval, true);
}

// QoS Setup and Flow Specification: the requested parameters granted as
// they are, in the completion event.
void grantSpecification(Core::Impl& c, const Command& cmd, size_t size, uint8_t completeEvent) {
    Reader r(cmd.params);
    uint16_t h = r.u16() & 0x0FFF;
    auto rest = r.bytes(size);
    if (!r.ok() || r.remaining()) return c.host.commandStatus(cmd.opcode, st::kInvalidParameters);
    if (!c.links.byHandle(h)) return c.host.commandStatus(cmd.opcode, st::kUnknownConnectionId);
    c.host.commandStatus(cmd.opcode, st::kSuccess);
    Writer w;
    w.u8(st::kSuccess).u16(h).bytes(rest);
    c.host.event(completeEvent, w);
}

void qosSetup(Core::Impl& c, const Command& cmd) { grantSpecification(c, cmd, 18, ev::kQosSetupComplete); }
void flowSpecification(Core::Impl& c, const Command& cmd) {
    grantSpecification(c, cmd, 19, ev::kFlowSpecificationComplete);
}

void switchRole(Core::Impl& c, const Command& cmd) {
    Reader r(cmd.params);
    BdAddr a = r.array<6>();
    uint8_t role = r.u8();
    if (!r.ok() || r.remaining() || role > 1) return c.host.commandStatus(cmd.opcode, st::kInvalidParameters);
    Link* l = c.links.acl(a);
    if (!l) return c.host.commandStatus(cmd.opcode, st::kUnknownConnectionId);
    if (l->role == role) return c.host.commandStatus(cmd.opcode, st::kCommandDisallowed);
    c.host.commandStatus(cmd.opcode, st::kSuccess);
    c.links.switchRole(*l, role);
}

void roleDiscovery(Core::Impl& c, const Command& cmd) {
    LinkCommand lc(c, cmd);
    if (!lc.found()) return;
    if (lc.r.remaining()) return lc.fail(st::kInvalidParameters);
    lc.reply(Writer().u8(lc.link->role));
}

void readLinkPolicySettings(Core::Impl& c, const Command& cmd) {
    LinkCommand lc(c, cmd);
    if (!lc.found()) return;
    if (lc.r.remaining()) return lc.fail(st::kInvalidParameters);
    lc.reply(Writer().u16(lc.link->linkPolicy));
}

void writeLinkPolicySettings(Core::Impl& c, const Command& cmd) {
    LinkCommand lc(c, cmd);
    if (!lc.found()) return;
    uint16_t v = lc.r.u16();
    if (!lc.r.ok() || lc.r.remaining()) return lc.fail(st::kInvalidParameters);
    lc.link->linkPolicy = v;
    lc.reply();
}

void sniffSubrating(Core::Impl& c, const Command& cmd) {
    LinkCommand lc(c, cmd);
    if (!lc.found()) return;
    lc.r.bytes(6);
    if (!lc.r.ok() || lc.r.remaining()) return lc.fail(st::kInvalidParameters);
    lc.reply();
}

constexpr CommandDef kCommands[] = {
    {op::kHoldMode, {4, 1}, modeCommand},
    {op::kSniffMode, {4, 2}, modeCommand},
    {op::kExitSniffMode, {4, 3}, modeCommand},
    {op::kQosSetup, {4, 6}, qosSetup},
    {op::kRoleDiscovery, {4, 7}, roleDiscovery},
    {op::kSwitchRole, {5, 0}, switchRole},
    {op::kReadLinkPolicySettings, {5, 1}, readLinkPolicySettings},
    {op::kWriteLinkPolicySettings, {5, 2}, writeLinkPolicySettings},
    {op::kReadDefaultLinkPolicySettings, {5, 3}, readSetting},
    {op::kWriteDefaultLinkPolicySettings, {5, 4}, writeSetting},
    {op::kFlowSpecification, {5, 5}, flowSpecification},
    {op::kSniffSubrating, {17, 4}, sniffSubrating},
};

} // namespace

const CommandGroup kLinkPolicyCommands{hci::ogf::kLinkPolicy, "link policy", kCommands};

} // namespace tessel::btc
