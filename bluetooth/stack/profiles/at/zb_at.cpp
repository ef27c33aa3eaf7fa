// The AT line grammar as hands-free units use it (V.250): "AT", one or more
// commands separated by ";", a carriage return. Lines are collected across
// received frames; each complete line is split into commands at once.
#include <cstring>

#include "bluetooth/stack/profiles/at/at.h"
#include "bluetooth/stack/support/support.h"

namespace {

// Received bytes run through a small state machine that gathers the text after "AT" in the owner's
// buffer. An unquoted carriage return passes the line to splitLine, which works out each command's
// name, form and extent and calls the owner before going on to the next. The owner's reads go
// through scanParam, the same scan that commandEnd used to measure the command, so both agree on
// where parameters end. Parameters are terminated in place, so their text lasts only as long as
// the line buffer is left alone.
constexpr ZB_MODULE_ID kLog = ZB_MODULE_AT;

// Forgets the line through its length alone: the buffer's bytes stay, as do the command function,
// buffer and size.
void resetParser(ZB_AT_Parser* p) {
    p->length = 0;
    p->state = ZB_AT_STATE_IDLE;
    p->inQuotes = 0;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Where one parameter starting at `from` lies. Writes nothing. `found`
// false means no parameter; `next` is where the cursor goes afterwards and
// `terminator` the character that ended it (0 at the line end).
struct Scan {
    bool found = false;
    uint16_t start = 0;
    uint16_t length = 0;
    uint16_t next = 0;
    char terminator = 0;
};

enum class Kind { Extended, Dial, Basic };

// Decides by the copied name, so splitLine must fill that in first. "+CIND" is extended, "D" is
// dial, and "A", "E", "S0" and "&F" are basic.
Kind kindOf(const ZB_AT_Command* c) {
    if (ZB_AT_IsExtendedCommand(c->name, c->nameLength)) return Kind::Extended;
    if (c->nameLength == 1 && c->name[0] == 'D') return Kind::Dial;
    return Kind::Basic;
}

Scan scanParam(ZB_AT_Parser* p, Kind kind, uint16_t from, uint16_t limit) {
    Scan s;
    // Without a parameter the cursor stays put unless a branch below moves it; commandEnd relies
    // on this to see that nothing was consumed.
    s.next = from;
    if (from >= limit || p->buffer[from] == '\0') return s;
    const char* b = p->buffer;
    switch (kind) {
    case Kind::Dial:
        // The dial string is the whole rest of the line, ">" and ";" included.
        s.found = true;
        s.start = from;
        s.length = uint16_t(limit - from);
        s.next = limit;
        return s;
    case Kind::Basic: {
        uint16_t i = from;
        while (i < limit && isDigit(b[i])) ++i;
        // No digit means no parameter and no movement: in "&F;E0" the command "&F" ends in front
        // of its ";".
        if (i == from) return s;
        s.found = true;
        s.start = from;
        s.length = uint16_t(i - from);
        // The character after the digits already belongs to what follows.
        s.next = i;
        s.terminator = i < limit ? b[i] : 0;
        return s;
    }
    case Kind::Extended: {
        // A ";" right here closes the command: it has no (further) parameter.
        if (b[from] == ';') {
            s.next = uint16_t(from + 1);
            return s;
        }
        unsigned depth = 0;
        // The parser's own quote flag serves as scratch here. A line is only split after a
        // carriage return outside quotes, so no half-received quote is lost.
        p->inQuotes = 0;
        uint16_t i = from;
        for (; i < limit; ++i) {
            const char c = b[i];
            if (c == '\0') break;
            if (c == '"') {
                p->inQuotes ^= 1;
                continue;
            }
            if (p->inQuotes) continue;
            if (c == '(') {
                ++depth;
            } else if (c == ')') {
                // A ")" with no open "(" ends the parameter as a comma would: "1)2" reads as "1"
                // and then "2".
                if (depth == 0) break;
                --depth;
            } else if ((c == ',' || c == ';') && depth == 0) {
                // Stopping on the very first character gives an empty parameter, not a missing
                // one: ",1,,0" reads as "", "1", "", "0".
                break;
            }
        }
        if (i >= limit || b[i] == '\0') {
            // An open quote or parenthesis hides the separators after it, so the scan has run to
            // the end. Moving the cursor to the limit gives up the rest: in "+X=(1,2;+Y" the "+Y"
            // goes too.
            if (depth != 0 || p->inQuotes) {
                ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Unexpected end of parameter!\n");
                p->inQuotes = 0;
                s.next = limit;
                return s;
            }
            s.found = true;
            s.start = from;
            s.length = uint16_t(i - from);
            // At the line end this is one past the limit. commandEnd clamps it, and a further scan
            // from there finds no parameter.
            s.next = uint16_t(i + 1);
            return s;
        }
        s.found = true;
        s.start = from;
        s.length = uint16_t(i - from);
        s.terminator = b[i];
        s.next = uint16_t(i + 1);
        return s;
    }
    }
    return s;
}

// Where the command whose parameters start at `from` ends: after the ";"
// that closes it, or the line end.
uint16_t commandEnd(ZB_AT_Parser* p, Kind kind, uint16_t from) {
    const uint16_t end = p->length;
    uint16_t at = from;
    // Extended commands are scanned parameter by parameter, since a ";" inside quotes or
    // parentheses must not end them. In "+CMER=3,0,0,1;+CLIP=1" the scans start at 6, 8, 10 and
    // 12; the last meets the ";" at 13 and gives 14, where "+CLIP" begins.
    for (;;) {
        const Scan s = scanParam(p, kind, at, end);
        if (!s.found) return s.next > at ? s.next : at;
        if (kind != Kind::Extended) return s.next;
        if (s.terminator == ';' || s.terminator == 0) return s.next > end ? end : s.next;
        at = s.next;
    }
}

// Index just past the name that starts at pos, which must lie inside the line. Basic names have no
// separator, so their first character sets the length: "S0?" gives "S0", "E1Q0" gives "E".
uint16_t nameEnd(const ZB_AT_Parser* p, uint16_t pos, bool extended) {
    const char* b = p->buffer;
    const uint16_t end = p->length;
    if (extended) {
        uint16_t i = pos;
        while (i < end && b[i] != ';' && b[i] != '=' && b[i] != '?') ++i;
        return i;
    }
    if (b[pos] == '&') return pos + 1 < end ? uint16_t(pos + 2) : uint16_t(pos + 1);
    if (b[pos] == 'S') {
        uint16_t i = uint16_t(pos + 1);
        while (i < end && isDigit(b[i])) ++i;
        return i;
    }
    return uint16_t(pos + 1);
}

void splitLine(ZB_AT_Parser* p) {
    char* b = p->buffer;
    const uint16_t end = p->length;
    uint16_t pos = 0;
    while (pos < end) {
        // Extended commands take their ";" with them, but basic ones stop before it, so it is
        // skipped here, along with empty commands.
        if (b[pos] == ';') {
            ++pos;
            continue;
        }
        const bool extended = ZB_AT_IsExtendedCommand(b + pos, uint16_t(end - pos)) != 0;
        const uint16_t afterName = nameEnd(p, pos, extended);
        ZB_AT_Command command{};
        command.parser = p;
        command.nameLength = uint16_t(afterName - pos);
        uint16_t at = afterName;
        // Tested before the plain "=", which would otherwise turn "+CIND=?" into a set command
        // with the parameter "?".
        if (at < end && b[at] == '=' && at + 1 < end && b[at + 1] == '?') {
            command.form = ZB_AT_FORM_TEST;
            at = uint16_t(at + 2);
        } else if (at < end && b[at] == '=') {
            command.form = ZB_AT_FORM_SET;
            ++at;
        } else if (at < end && b[at] == '?') {
            command.form = ZB_AT_FORM_READ;
            ++at;
        } else {
            command.form = ZB_AT_FORM_SET;
        }
        // The name needs a copy to be zero-terminated: in "E1" the digit follows it directly,
        // leaving no room for a zero in the line.
        command.name = static_cast<char*>(ZB_Malloc(size_t(command.nameLength) + 1));
        if (command.name == nullptr) {
            ZB_LOG(ZB_LOG_ERROR, kLog, ZB_STATUS_OUT_OF_MEMORY, "Parse command failed - %!, continuing",
                   unsigned(ZB_STATUS_OUT_OF_MEMORY));
            return;
        }
        std::memcpy(command.name, b + pos, command.nameLength);
        command.name[command.nameLength] = '\0';
        command.cursor = at;
        // Measured before the owner's reads put zeros over the separators that this scan looks
        // for.
        uint16_t stop = commandEnd(p, kindOf(&command), at);
        if (stop > end) stop = end;
        if (stop < at) stop = at;
        command.end = stop;
        // Reading a basic command's digits terminates them on the first
        // character of the next command; it is put back afterwards.
        const char kept = b[stop];
        p->inQuotes = 0;
        p->commandFunc(&command);
        // In "E1Q0" stop is 2: reading "1" put a zero over the "Q", which must be back before the
        // loop continues there.
        b[stop] = kept;
        ZB_Free(command.name);
        pos = stop > pos ? stop : uint16_t(pos + 1);
    }
}

} // namespace

// The buffer is kept by pointer, so it must stay valid as long as the parser is in use. A null
// command function is accepted; complete lines are then dropped.
void ZB_AT_Init(ZB_AT_Parser* parser, ZB_AT_CommandFunc commandFunc, char* buffer, uint16_t size) {
    ZB_ASSERT(parser != nullptr && buffer != nullptr);
    if (parser == nullptr) return;
    parser->commandFunc = commandFunc;
    parser->buffer = buffer;
    parser->size = size;
    resetParser(parser);
}

ZB_STATUS ZB_AT_Receive(ZB_AT_Parser* parser, const uint8_t* bytes, uint32_t count) {
    if (parser == nullptr || parser->buffer == nullptr || (bytes == nullptr && count != 0))
        return ZB_STATUS_INVALID_PARAMETERS;
    for (uint32_t i = 0; i < count; ++i) {
        char c = char(bytes[i]);
        if (!parser->inQuotes) {
            // Runs ahead of the state machine, so spaces and lower case are also accepted within
            // "AT" itself, as in "a t+chup".
            if (c == ' ') continue;
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        }
        switch (parser->state) {
        case ZB_AT_STATE_IDLE:
            if (c == 'A') parser->state = ZB_AT_STATE_A;
            break;
        case ZB_AT_STATE_A:
            if (c == 'T') {
                parser->state = ZB_AT_STATE_LINE;
                parser->length = 0;
            } else if (c != 'A') {
                resetParser(parser);
            }
            break;
        case ZB_AT_STATE_LINE:
            if (c == '\r' && !parser->inQuotes) {
                parser->state = ZB_AT_STATE_COMPLETE;
                // The length may equal size here, in which case the zero lands in the spare byte.
                parser->buffer[parser->length] = '\0';
                if (parser->length > 0 && parser->commandFunc != nullptr) splitLine(parser);
                resetParser(parser);
                break;
            }
            // The carriage return is handled above and takes no room, so with size 100 a line of
            // 100 characters still completes and the 101st fails. Commands from earlier lines in
            // the same frame have already been handed out.
            if (parser->length >= parser->size) {
                ZB_LOG(ZB_LOG_ERROR, kLog, ZB_STATUS_NO_RESOURCES, "Receive error - %!\n",
                       unsigned(ZB_STATUS_NO_RESOURCES));
                resetParser(parser);
                return ZB_STATUS_NO_RESOURCES;
            }
            if (c == '"') parser->inQuotes ^= 1;
            parser->buffer[parser->length++] = c;
            break;
        default:
            resetParser(parser);
            break;
        }
    }
    return ZB_OK;
}

const char* ZB_AT_GetNextParam(ZB_AT_Command* command, uint16_t* cursor, uint16_t* length) {
    if (length != nullptr) *length = 0;
    if (command == nullptr || cursor == nullptr || command->parser == nullptr) return nullptr;
    ZB_AT_Parser* p = command->parser;
    uint16_t limit = command->end;
    if (limit > p->length) limit = p->length;
    const Scan s = scanParam(p, kindOf(command), *cursor, limit);
    *cursor = s.next;
    if (!s.found) return nullptr;
    // The zero replaces the character that ended the parameter; the scan has already noted where
    // to go on, so the separator is no longer needed.
    p->buffer[s.start + s.length] = '\0';
    if (length != nullptr) *length = s.length;
    return p->buffer + s.start;
}

uint8_t ZB_AT_IsExtendedCommand(const char* text, uint16_t length) {
    if (text == nullptr || length < 1) return 0;
    return (text[0] == '+' || text[0] == '*' || text[0] == '^') ? 1 : 0;
}
