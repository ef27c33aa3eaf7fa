#include "wifi/fwloader/FirmwareLoader/skeinboot_normalize.h"

#include <array>
#include <cstring>
#include <string_view>

namespace {

// Entries the driver must not be given from the file.
constexpr std::string_view kRemovedKeys[] = {"macaddr", "nocrc", "il0macaddr", "nvramver", "moduleid"};

// What a byte does. The order lets each state test a range: inside an
// entry, Plain and Control are copied; between entries, Control to End
// are skipped.
enum Class : uint8_t {
    Plain,   // printable text, and DEL
    Control, // control characters other than TAB and the line ends
    Space,
    Tab,
    End,     // NUL, LF, CR
    Hash,    // a comment's start
    High,    // above 0x7F: not a text file
};

constexpr std::array<uint8_t, 256> kClasses = [] {
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[c] = c > 0x7f ? High : c == '#' ? Hash : c == ' ' ? Space : c == '\t' ? Tab
             : c == 0 || c == '\n' || c == '\r' ? End : c < ' ' ? Control : Plain;
    return t;
}();

bool removedKey(std::string_view entry) {
    // Every removed key starts with one of these; most entries are out at
    // the first byte.
    const char first = entry[0];
    if (first != 'm' && first != 'n' && first != 'i') return false;
    for (std::string_view key : kRemovedKeys)
        if (entry.starts_with(key)) return true;
    return false;
}

} // namespace

// One pass: each state runs over the bytes it keeps or skips with a class
// table, so the byte above 0x7F that refuses the file is found on the way.
bool normalizeNVRAM(uint8_t* buffer, size_t readLength, size_t* length) {
    if (!buffer || !length || readLength < 3) return false;
    const uint8_t* const classes = kClasses.data();
    size_t w = 0, r = 0;

    // Ends the entry written from `start`; `collapsedBlank` says the last
    // byte written is a blank standing for a run, which then becomes the
    // terminator.
    auto endEntry = [&](size_t start, bool collapsedBlank) {
        const std::string_view entry(reinterpret_cast<const char*>(buffer + start), w - start);
        if (removedKey(entry))
            w = start;
        else if (collapsedBlank)
            buffer[w - 1] = 0;
        else
            buffer[w++] = 0;
    };

    while (r < readLength) {
        // Between entries: blanks, control characters and line ends.
        uint8_t cls;
        while ((cls = classes[buffer[r]]) >= Control && cls <= End)
            if (++r == readLength) goto done;
        if (cls == High) return false;
        if (cls == Hash) {
            // A comment, to its line end.
            ++r;
            while (r < readLength && (cls = classes[buffer[r]]) != End) {
                if (cls == High) return false;
                ++r;
            }
            continue;
        }
        // An entry, from its first printable byte.
        const size_t start = w;
        bool collapsedBlank = false;
        for (;;) {
            const size_t run = r;
            while (r < readLength && (cls = classes[buffer[r]]) <= Control) ++r;
            if (r != run) {
                if (w != run) std::memmove(buffer + w, buffer + run, r - run);
                w += r - run;
                collapsedBlank = false;
            }
            if (r == readLength) {
                // A last line without its line end is an entry like the others.
                endEntry(start, collapsedBlank);
                goto done;
            }
            ++r;
            if (cls == Space) {
                if (!collapsedBlank) buffer[w++] = ' ';
                collapsedBlank = true;
            } else if (cls == Tab) {
                collapsedBlank = false;
            } else if (cls == High) {
                return false;
            } else {
                endEntry(start, collapsedBlank);
                if (cls == Hash) {
                    // Text before a comment is an entry of its own: ended
                    // here it cannot run into the next line's entry.
                    while (r < readLength && (cls = classes[buffer[r]]) != End) {
                        if (cls == High) return false;
                        ++r;
                    }
                }
                break;
            }
        }
    }
done:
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
