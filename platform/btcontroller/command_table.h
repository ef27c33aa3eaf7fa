// HCI commands by command group. Each group (OGF) is a table of its
// commands in a file of its own (commands_<group>.cpp); an entry gives the
// opcode, the command's place in the Supported_Commands bitmap and its
// handler. A command without an entry, or with a null handler, is answered
// with Unknown HCI Command, and Supported_Commands has exactly the bits of
// the commands with a handler.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <span>

#include "platform/btcontroller/core.h"

namespace tessel::btc {

struct Command {
    uint16_t opcode;
    std::span<const uint8_t> params;
};

using CommandHandler = void (*)(Core::Impl& c, const Command& cmd);

// Octet and bit of a command in the Supported_Commands bitmap.
struct SupportedBit {
    uint8_t octet, bit;
};

struct CommandDef {
    uint16_t opcode;
    SupportedBit supported;
    CommandHandler handler; // null: known but not supported
};

struct CommandGroup {
    uint8_t ogf;
    const char* name;
    std::span<const CommandDef> commands;
};

extern const CommandGroup kLinkControlCommands;   // OGF 0x01
extern const CommandGroup kLinkPolicyCommands;    // OGF 0x02
extern const CommandGroup kBasebandCommands;      // OGF 0x03
extern const CommandGroup kInformationalCommands; // OGF 0x04
extern const CommandGroup kStatusCommands;        // OGF 0x05
extern const CommandGroup kTestingCommands;       // OGF 0x06
extern const CommandGroup kLeCommands;            // OGF 0x08
// OGF 0x3F as the first vendor family's chipsets answer it (--chipset).
extern const CommandGroup kFirstFamilyVendorCommands;
// OGF 0x3F as the second vendor family's chipsets answer it.
extern const CommandGroup kSecondFamilyVendorCommands;

// The groups one controller answers, at most one per OGF.
class CommandTable {
public:
    // Registers a group in place of any earlier one with its OGF.
    void add(const CommandGroup& group);
    // The group of the opcode's OGF; null when none is registered.
    const CommandGroup* group(uint16_t opcode) const;
    // The command's entry; null when its group is absent or lacks it.
    const CommandDef* find(uint16_t opcode) const;
    // The handler; null when the command is not supported.
    CommandHandler handler(uint16_t opcode) const;
    // Supported_Commands of Read Local Supported Commands.
    const std::array<uint8_t, 64>& supportedCommands() const { return supported_; }
    // Drops the commands that came after a Core version: their bits clear,
    // they are answered as unknown.
    void withholdLaterThan(uint8_t version);
    // Drops one command the same way.
    void withhold(uint16_t opcode);

private:
    void recompute();
    bool present(uint16_t opcode) const;

    std::array<const CommandGroup*, 64> groups_{};
    uint8_t version_ = 0xFF;
    std::set<uint16_t> withheld_;
    std::array<uint8_t, 64> supported_{};
};

} // namespace tessel::btc
