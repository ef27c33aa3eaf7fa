/*
 * Converts mailbox names between UTF-8 and IMAP's modified UTF-7, and gives a name the decoder
 * refuses an escaped form that can be turned back into its bytes. The decoder accepts only the
 * spelling the encoder would produce, so encoding a decoded name gives the server's own bytes
 * again. A refused name is stored as percent-escaped bytes ending in a U+FFFF mark, and that mark
 * alone decides which way it is converted back. Text inside a base64 run passes through UTF-16
 * units in both directions, and the functions share only constants.
 */
#include "platform/mailengine/mf_imap_utf7.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace tessel::mail {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

// The inverse of kAlphabet; the two must agree for names to survive a round trip. Returns -1 for a
// byte outside the alphabet, "/" and "=" included.
int sextet(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == ',') return 63;
    return -1;
}

bool printable(uint32_t c) { return c >= 0x20 && c <= 0x7e; }

void appendUTF8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xc0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += char(0xe0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3f));
        out += char(0x80 | (cp & 0x3f));
    } else {
        out += char(0xf0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3f));
        out += char(0x80 | ((cp >> 6) & 0x3f));
        out += char(0x80 | (cp & 0x3f));
    }
}

// The next code point of UTF-8 text at `i`, moving `i` past it; U+FFFD for
// a byte that starts no valid sequence (overlong, surrogate, past U+10FFFF).
uint32_t nextCodePoint(std::string_view s, size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    // The lead byte gives the length; 0 stands for a stray continuation byte (0x80 to 0xbf), which
    // cannot start a sequence.
    size_t len = b0 >= 0xf0 ? 4 : b0 >= 0xe0 ? 3 : b0 >= 0xc0 ? 2 : 0;
    if (len == 0 || b0 > 0xf4 || i + len > s.size()) {
        ++i;
        return 0xfffd;
    }
    // Keeps the lead byte's payload bits: the mask is 0x1f for two bytes, 0x0f for three and 0x07
    // for four.
    uint32_t cp = b0 & (0x7f >> len);
    for (size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xc0) != 0x80) {
            // Only the lead byte is skipped, so the byte that broke the sequence is read again as
            // a possible start and valid text after it is kept.
            ++i;
            return 0xfffd;
        }
        cp = (cp << 6) | (b & 0x3f);
    }
    // The smallest code point each length may carry, indexed by length. C0 AF would give 0x2f,
    // below 0x80, and is refused as overlong.
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
        ++i;
        return 0xfffd;
    }
    i += len;
    return cp;
}

// Writes one whole run, big-endian units cut into sextets. The single unit 0x00E9 gives 0, 14 and,
// from its last four bits, 36: "&AOk-".
void appendBase64Run(std::string& out, const std::vector<uint16_t>& units) {
    out += '&';
    uint32_t bits = 0;
    int count = 0;
    for (uint16_t u : units) {
        bits = (bits << 16) | u;
        count += 16;
        while (count >= 6) {
            count -= 6;
            out += kAlphabet[(bits >> count) & 0x3f];
        }
        // Drops the bits already written. At most four stay, so the next shift by 16 cannot
        // overflow.
        bits &= (1u << count) - 1;
    }
    // Left-over bits are padded with zeros on the right; the decoder insists on those zeros.
    if (count > 0) out += kAlphabet[(bits << (6 - count)) & 0x3f];
    out += '-';
}

} // namespace

std::optional<std::string> decodeModifiedUTF7(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    size_t i = 0;
    bool afterRun = false; // just past a base64 run's "-"
    while (i < name.size()) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (!printable(c)) return std::nullopt;
        if (c != '&') {
            out += char(c);
            ++i;
            afterRun = false;
            continue;
        }
        ++i;
        // Tested before the check for adjacent runs, because "&-" right after a run is a literal
        // ampersand and legitimate, as in "&AOk-&-".
        if (i < name.size() && name[i] == '-') {
            out += '&';
            ++i;
            afterRun = false;
            continue;
        }
        // Two runs side by side would have been one.
        if (afterRun) return std::nullopt;
        uint32_t bits = 0;
        int count = 0;
        uint32_t high = 0; // a high surrogate waiting for its pair
        bool any = false;
        while (i < name.size() && name[i] != '-') {
            const int v = sextet(static_cast<unsigned char>(name[i]));
            if (v < 0) return std::nullopt;
            // Fewer than 16 bits are pending here, so at most 21 are held after the shift. For
            // "AOk" the 18 bits are 0x3A4: the top 16 give 0xE9 and the two left over are zero.
            bits = (bits << 6) | uint32_t(v);
            count += 6;
            ++i;
            if (count < 16) continue;
            count -= 16;
            const uint32_t unit = (bits >> count) & 0xffff;
            bits &= (1u << count) - 1;
            any = true;
            if (high) {
                if (unit < 0xdc00 || unit > 0xdfff) return std::nullopt;
                // Each surrogate carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200,
                // which is U+1F600.
                appendUTF8(out, 0x10000 + ((high - 0xd800) << 10) + (unit - 0xdc00));
                high = 0;
            } else if (unit >= 0xd800 && unit <= 0xdbff) {
                high = unit;
            } else if (unit >= 0xdc00 && unit <= 0xdfff) {
                return std::nullopt;
            } else if (unit >= 0xfffe) {
                // Not for interchange; and U+FFFF marks our escaped names.
                return std::nullopt;
            } else if (unit < 0x80) {
                // US-ASCII is never base64: printable would stand for itself,
                // control characters have no place in a name.
                return std::nullopt;
            } else {
                appendUTF8(out, unit);
            }
        }
        // Unterminated, empty, a lone surrogate, or leftover bits that are
        // a whole extra character or not zero.
        if (i >= name.size() || !any || high || count >= 6 || bits != 0) return std::nullopt;
        ++i; // the '-'
        afterRun = true;
    }
    return out;
}

// Collects unprintable code points in `run` and flushes them when a printable one comes or the
// text ends. Neighbours thus share one run, which the decoder requires.
std::string encodeModifiedUTF7(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    std::vector<uint16_t> run;
    size_t i = 0;
    while (i < text.size()) {
        const uint32_t cp = nextCodePoint(text, i);
        if (printable(cp)) {
            if (!run.empty()) {
                appendBase64Run(out, run);
                run.clear();
            }
            if (cp == '&')
                out += "&-";
            else
                out += char(cp);
            continue;
        }
        if (cp >= 0x10000) {
            // The inverse of the decoder's pairing; the offset from 0x10000 fits in 20 bits, split
            // ten and ten.
            run.push_back(uint16_t(0xd800 + ((cp - 0x10000) >> 10)));
            run.push_back(uint16_t(0xdc00 + ((cp - 0x10000) & 0x3ff)));
        } else {
            run.push_back(uint16_t(cp));
        }
    }
    if (!run.empty()) appendBase64Run(out, run);
    return out;
}

// For display only: a refused name comes back unmarked, so it cannot be told from a decoded one.
// Names that must go back to the server come from mailboxNameFromServer.
std::string displayNameFromModifiedUTF7(std::string_view name) {
    if (auto decoded = decodeModifiedUTF7(name)) return std::move(*decoded);
    return std::string(name);
}

namespace {
constexpr std::string_view kEscapedMark = "\xEF\xBF\xBF"; // U+FFFF
constexpr char kHex[] = "0123456789ABCDEF";
} // namespace

std::string mailboxNameFromServer(std::string_view name) {
    if (auto decoded = decodeModifiedUTF7(name)) return std::move(*decoded);
    std::string out;
    out.reserve(name.size() + kEscapedMark.size());
    for (char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        // "%" is escaped too, as "%25"; otherwise a literal "%E9" in the server's name would come
        // back as the single byte 0xE9.
        if (printable(c) && c != '%') {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        }
    }
    out += kEscapedMark;
    return out;
}

std::string serverNameFromMailboxName(std::string_view name) {
    if (name.size() < kEscapedMark.size() || name.substr(name.size() - kEscapedMark.size()) != kEscapedMark)
        return encodeModifiedUTF7(name);
    name.remove_suffix(kEscapedMark.size());
    auto hex = [](char c) -> int {
        // strchr also finds the terminating zero, so a NUL byte is ruled out first; it would
        // otherwise count as digit 16. Only uppercase digits match, as written by
        // mailboxNameFromServer.
        const char* at = c ? std::strchr(kHex, c) : nullptr;
        return at ? int(at - kHex) : -1;
    };
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        // Both digits must lie inside the name; a "%" without two of them is copied as it stands.
        if (name[i] == '%' && i + 2 < name.size() && hex(name[i + 1]) >= 0 && hex(name[i + 2]) >= 0) {
            out += char(hex(name[i + 1]) << 4 | hex(name[i + 2]));
            i += 2;
        } else {
            out += name[i];
        }
    }
    return out;
}

} // namespace tessel::mail
