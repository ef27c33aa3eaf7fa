#include "platform/btcontroller/command_table.h"

#include "platform/btcontroller/core_version.h"
#include "platform/btcontroller/hci.h"

namespace tessel::btc {

void CommandTable::add(const CommandGroup& group) {
    groups_[group.ogf & 0x3F] = &group;
    recompute();
}

void CommandTable::withholdLaterThan(uint8_t version) {
    version_ = version;
    recompute();
}

void CommandTable::withhold(uint16_t opcode) {
    withheld_.insert(opcode);
    recompute();
}

bool CommandTable::present(uint16_t opcode) const {
    return commandVersion(opcode) <= version_ && !withheld_.count(opcode);
}

void CommandTable::recompute() {
    supported_ = {};
    for (const CommandGroup* g : groups_) {
        // Vendor commands have no place in Supported_Commands.
        if (!g || (g->ogf & 0x3F) == 0x3F) continue;
        for (const CommandDef& d : g->commands)
            if (d.handler && present(d.opcode))
                supported_[d.supported.octet] |= uint8_t(1u << d.supported.bit);
    }
}

const CommandGroup* CommandTable::group(uint16_t opcode) const { return groups_[hci::ogfOf(opcode)]; }

const CommandDef* CommandTable::find(uint16_t opcode) const {
    const CommandGroup* g = group(opcode);
    if (!g) return nullptr;
    for (const CommandDef& d : g->commands)
        if (d.opcode == opcode) return &d;
    return nullptr;
}

CommandHandler CommandTable::handler(uint16_t opcode) const {
    const CommandDef* d = find(opcode);
    return d && present(opcode) ? d->handler : nullptr;
}

} // namespace tessel::btc
