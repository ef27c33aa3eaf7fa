// The AT command parser: turns the bytes a hands-free unit sends into
// command lines ("AT" ... carriage return) and each line into its commands
// (separated by ";"), calling the owner's command function once per
// command. It knows nothing of what the commands mean; the owner reads the
// parameters one by one with ZB_AT_GetNextParam. Stack thread.
#pragma once

#include <cstdint>

#include "bluetooth/stack/support/support.h"

struct ZB_AT_Parser;

// Forms of a command: what follows its name.
inline constexpr uint32_t ZB_AT_FORM_TEST = 0; // "=?"
inline constexpr uint32_t ZB_AT_FORM_READ = 1; // "?"
inline constexpr uint32_t ZB_AT_FORM_SET = 2;  // "=" or nothing (execute)

// One command, valid only during the call of the command function.
struct ZB_AT_Command {
    uint32_t form;
    char* name;          // zero-terminated copy, freed after the call
    uint16_t nameLength;
    uint16_t cursor;     // position of the next parameter in the line buffer
    uint16_t end;        // where the command's parameters end (after its ";" or the line end)
    ZB_AT_Parser* parser;
};

using ZB_AT_CommandFunc = void (*)(ZB_AT_Command* command);

// Parser states.
inline constexpr uint8_t ZB_AT_STATE_IDLE = 0;     // waiting for "A"
inline constexpr uint8_t ZB_AT_STATE_A = 1;        // "A" seen
inline constexpr uint8_t ZB_AT_STATE_LINE = 3;     // collecting the line
inline constexpr uint8_t ZB_AT_STATE_COMPLETE = 5; // the line's commands are being handed out

// Embedded in its owner. The line buffer is the owner's and holds size + 1
// bytes: parameter reading terminates the last parameter of a full line
// just after it.
struct ZB_AT_Parser {
    ZB_AT_CommandFunc commandFunc;
    char* buffer;
    uint16_t size;
    uint16_t length;
    uint8_t state;
    uint8_t inQuotes;
};

void ZB_AT_Init(ZB_AT_Parser* parser, ZB_AT_CommandFunc commandFunc, char* buffer, uint16_t size);
// 0, or ZB_STATUS_NO_RESOURCES (104) when a line did not fit: that line and
// the rest of `bytes` are dropped.
ZB_STATUS ZB_AT_Receive(ZB_AT_Parser* parser, const uint8_t* bytes, uint32_t count);
// The next parameter of `command` from *cursor (normally &command->cursor),
// zero-terminated inside the line buffer; the cursor moves past it. Null
// when there is none. `length` (may be null) gets its length.
const char* ZB_AT_GetNextParam(ZB_AT_Command* command, uint16_t* cursor, uint16_t* length);
// 1 when the text starts with "+", "*" or "^".
uint8_t ZB_AT_IsExtendedCommand(const char* text, uint16_t length);
