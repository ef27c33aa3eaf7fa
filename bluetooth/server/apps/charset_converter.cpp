/*
 * Turns UTF-8 text into bytes of a chosen character set and, when asked, spells those bytes as
 * uppercase hexadecimal. convert() relies on encode(), which picks the target by kind_ and hands
 * the text to iconvAll(). GSM takes two steps: the text first becomes UTF-32LE, then each code
 * point is looked up in kGsmBasic. Text that iconvAll() refuses comes out as an empty string, with
 * nothing of the part already converted. The iconv descriptors are opened and closed within a
 * call, so calls share no conversion state.
 */
#include "bluetooth/server/apps/charset_converter.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace kelp {
namespace {

// The GSM 7-bit default alphabet's basic table (its escape table is not
// used): the Unicode code point of each septet.
constexpr char32_t kGsmBasic[128] = {
    U'@', U'\u00A3', U'$', U'\u00A5', U'\u00E8', U'\u00E9', U'\u00F9', U'\u00EC',
    U'\u00F2', U'\u00C7', U'\n', U'\u00D8', U'\u00F8', U'\r', U'\u00C5', U'\u00E5',
    U'\u0394', U'_', U'\u03A6', U'\u0393', U'\u039B', U'\u03A9', U'\u03A0', U'\u03A8',
    U'\u03A3', U'\u0398', U'\u039E', 0, U'\u00C6', U'\u00E6', U'\u00DF', U'\u00C9',
    U' ', U'!', U'"', U'#', U'\u00A4', U'%', U'&', U'\'',
    U'(', U')', U'*', U'+', U',', U'-', U'.', U'/',
    U'0', U'1', U'2', U'3', U'4', U'5', U'6', U'7',
    U'8', U'9', U':', U';', U'<', U'=', U'>', U'?',
    U'\u00A1', U'A', U'B', U'C', U'D', U'E', U'F', U'G',
    U'H', U'I', U'J', U'K', U'L', U'M', U'N', U'O',
    U'P', U'Q', U'R', U'S', U'T', U'U', U'V', U'W',
    U'X', U'Y', U'Z', U'\u00C4', U'\u00D6', U'\u00D1', U'\u00DC', U'\u00A7',
    U'\u00BF', U'a', U'b', U'c', U'd', U'e', U'f', U'g',
    U'h', U'i', U'j', U'k', U'l', U'm', U'n', U'o',
    U'p', U'q', U'r', U's', U't', U'u', U'v', U'w',
    U'x', U'y', U'z', U'\u00E4', U'\u00F6', U'\u00F1', U'\u00FC', U'\u00E0',
};

// iconv over the whole text; false when the input is not valid UTF-8.
bool iconvAll(const char* to, const std::string& in, std::string* out) {
    iconv_t cd = iconv_open(to, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    // Four output bytes per input byte cover the widest target used here: "abc" needs 12 bytes in
    // UTF-32LE and gets 3 * 4 + 16 = 28.
    std::vector<char> buffer(in.size() * 4 + 16);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = buffer.data();
    size_t dstLeft = buffer.size();
    bool ok = true;
    while (srcLeft > 0) {
        // On -1, iconv has already moved src and dst past what it converted, so src now stands at
        // the character that stopped it.
        if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1)) continue;
        if (errno != EILSEQ || dstLeft == 0) {
            ok = false;
            break;
        }
        // A character the target cannot hold: replaced by "?" when the
        // input is valid UTF-8 there, otherwise the text is refused.
        iconv_t check = iconv_open("UTF-32LE", "UTF-8");
        // Room for one code point makes the probe stop after one character, with -1 if more text
        // follows. So oneLeft still at 4, not r alone, marks bad input. For U+00E9 sent to ASCII,
        // probe moves two bytes and one "?" is written.
        char32_t one = 0;
        char* oneDst = reinterpret_cast<char*>(&one);
        size_t oneLeft = sizeof one;
        char* probe = src;
        size_t probeLeft = srcLeft;
        const size_t r = iconv(check, &probe, &probeLeft, &oneDst, &oneLeft);
        iconv_close(check);
        if (r == static_cast<size_t>(-1) && oneLeft == sizeof one) {
            ok = false;
            break;
        }
        *dst++ = '?';
        --dstLeft;
        srcLeft -= static_cast<size_t>(probe - src);
        src = probe;
    }
    iconv_close(cd);
    if (ok) out->assign(buffer.data(), static_cast<size_t>(dst - buffer.data()));
    return ok;
}

} // namespace

std::string CharsetConverter::encode(const std::string& utf8) const {
    std::string out;
    switch (kind_) {
        case kASCII: return iconvAll("ASCII", utf8, &out) ? out : std::string();
        case kLatin1: return iconvAll("ISO-8859-1", utf8, &out) ? out : std::string();
        case kUCS2: return iconvAll("UTF-16BE", utf8, &out) ? out : std::string();
        // Valid text comes back unchanged, but malformed text is still refused.
        case kUTF8: return iconvAll("UTF-8", utf8, &out) ? out : std::string();
        case kGSM: {
            std::string wide;
            if (!iconvAll("UTF-32LE", utf8, &wide)) return {};
            for (size_t i = 0; i + 4 <= wide.size(); i += 4) {
                const char32_t c = char32_t(uint8_t(wide[i])) | char32_t(uint8_t(wide[i + 1])) << 8 |
                                   char32_t(uint8_t(wide[i + 2])) << 16 | char32_t(uint8_t(wide[i + 3])) << 24;
                // Each septet takes a whole byte, unpacked. "@" gives byte 0, so the result has to
                // be read by its size; "[" is not in the basic table and stays "?".
                char septet = '?';
                // Slot 27 holds 0 in the table, so without the test on s a U+0000 in the text
                // would turn into the escape septet.
                for (int s = 0; s < 128; ++s)
                    if (kGsmBasic[s] == c && s != 27) { // 27 escapes to the extension table
                        septet = char(s);
                        break;
                    }
                out.push_back(septet);
            }
            return out;
        }
        default: return {};
    }
}

std::string CharsetConverter::convert(const std::string& utf8) const {
    const std::string encoded = encode(utf8);
    if (!hex_) return encoded;
    std::string hex;
    // Two digits and the terminator. The unsigned loop variable keeps 0xE9 as "E9" instead of
    // widening it to a negative int.
    char two[3];
    for (unsigned char c : encoded) {
        std::snprintf(two, sizeof two, "%02X", c);
        hex += two;
    }
    return hex;
}

} // namespace kelp
