#include "wifi/fwloader/FirmwareLoader/skeinboot_normalize.h"

#include <cstring>
#include <string_view>

namespace {

// Entries the driver must not be given from the file.
constexpr std::string_view kRemovedKeys[] = {"macaddr", "nocrc", "il0macaddr", "nvramver", "moduleid"};

bool isLineEnd(uint8_t c) { return c == 0 || c == '\n' || c == '\r'; }

} // namespace

bool normalizeNVRAM(uint8_t* buffer, size_t readLength, size_t* length) {
    if (!buffer || !length || readLength < 3) return false;
    for (size_t i = 0; i < readLength; ++i)
        if (buffer[i] > 0x7f) return false;

    enum class State { Between, InEntry, Comment } state = State::Between;
    size_t w = 0;
    size_t entryStart = 0;
    bool collapsedBlank = false; // the last byte written is a blank standing for a run

    auto endEntry = [&] {
        const std::string_view entry(reinterpret_cast<const char*>(buffer + entryStart), w - entryStart);
        bool removed = false;
        for (std::string_view key : kRemovedKeys)
            if (entry.starts_with(key)) {
                removed = true;
                break;
            }
        if (removed)
            w = entryStart;
        else if (collapsedBlank)
            buffer[w - 1] = 0;
        else
            buffer[w++] = 0;
        collapsedBlank = false;
    };

    for (size_t r = 0; r < readLength; ++r) {
        const uint8_t c = buffer[r];
        switch (state) {
        case State::Between:
            if (c == '#') {
                state = State::Comment;
            } else if (c >= '!') {
                entryStart = w;
                buffer[w++] = c;
                state = State::InEntry;
            }
            break;
        case State::InEntry:
            if (isLineEnd(c)) {
                endEntry();
                state = State::Between;
            } else if (c == '\t') {
                collapsedBlank = false;
            } else if (c == ' ') {
                if (!collapsedBlank) buffer[w++] = c;
                collapsedBlank = true;
            } else if (c == '#') {
                // Text before a comment is an entry of its own: ended here
                // it cannot run into the next line's entry.
                endEntry();
                state = State::Comment;
            } else {
                buffer[w++] = c;
                collapsedBlank = false;
            }
            break;
        case State::Comment:
            if (isLineEnd(c)) state = State::Between;
            break;
        }
    }
    // A last line without its line end is an entry like the others.
    if (state == State::InEntry) endEntry();

    if (w <= 2) return false;
    if (buffer[w - 1] != 0) {
        buffer[w++] = 0;
        buffer[w++] = 0;
    } else if (buffer[w - 2] != 0) {
        buffer[w++] = 0;
    }
    *length = w;
    return true;
}
