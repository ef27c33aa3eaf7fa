// Converts UTF-8 text to one of the character sets hands-free units and
// phone-book peers ask for, through iconv; optionally as hexadecimal text
// ("%02X" per byte of the result).
#pragma once

#include <cstdint>
#include <string>

namespace kelp {

class CharsetConverter {
public:
    enum Kind : uint32_t { kASCII = 0, kGSM = 1, kLatin1 = 2, kUCS2 = 3, kUTF8 = 4 };

    CharsetConverter(uint32_t kind, bool hexOutput) : kind_(kind), hex_(hexOutput) {}

    // The text in the kind's character set. Characters the set cannot hold
    // become "?"; an unknown kind or text that is not UTF-8 gives "".
    std::string convert(const std::string& utf8) const;

private:
    std::string encode(const std::string& utf8) const;
    uint32_t kind_;
    bool hex_;
};

} // namespace kelp
