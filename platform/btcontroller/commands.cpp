#include "platform/btcontroller/commands.h"

namespace tessel::btc {

namespace st = hci::status;

void writeSetting(Core::Impl& c, const Command& cmd) {
    const SettingDef* s = LocalSettings::byWrite(cmd.opcode);
    if (cmd.params.size() != s->size) return c.host.completeStatus(cmd.opcode, st::kInvalidParameters);
    c.settings.write(*s, cmd.params);
    c.host.completeStatus(cmd.opcode, st::kSuccess);
}

void readSetting(Core::Impl& c, const Command& cmd) {
    if (!cmd.params.empty()) return c.host.completeStatus(cmd.opcode, st::kInvalidParameters);
    c.host.completeSuccess(cmd.opcode, Writer().bytes(c.settings.get(cmd.opcode)));
}

LinkCommand::LinkCommand(Core::Impl& c, const Command& cmd)
    : r(cmd.params), handle(r.u16() & 0x0FFF), link(c.links.byHandle(handle)), c_(c), opcode_(cmd.opcode) {}

bool LinkCommand::found() {
    if (link) return true;
    fail(r.ok() ? st::kUnknownConnectionId : st::kInvalidParameters);
    return false;
}

void LinkCommand::fail(uint8_t s) {
    Writer f;
    f.u8(s).u16(handle);
    c_.host.complete(opcode_, f);
}

void LinkCommand::reply(const Writer& rest) { c_.host.completeSuccess(opcode_, Writer().u16(handle).bytes(rest.data())); }

void linkAcknowledge(Core::Impl& c, const Command& cmd) {
    LinkCommand lc(c, cmd);
    if (!lc.found()) return;
    if (lc.r.remaining()) return lc.fail(st::kInvalidParameters);
    lc.reply();
}

} // namespace tessel::btc
