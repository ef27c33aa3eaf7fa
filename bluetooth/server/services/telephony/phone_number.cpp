#include "bluetooth/server/services/telephony/phone_number.h"

#include <cctype>
#include <cstring>

namespace kelp {

namespace {

// The telephone keypad digit of an upper-case letter; anything past "Z"
// (letters of other alphabets that the locale calls letters) lands on 9.
char keypadDigit(int upper) {
    if (upper <= 'C') return '2';
    if (upper <= 'F') return '3';
    if (upper <= 'I') return '4';
    if (upper <= 'L') return '5';
    if (upper <= 'O') return '6';
    if (upper <= 'S') return '7';
    if (upper <= 'V') return '8';
    return '9';
}

bool isDialCharacter(char c) { return std::strchr("#*+,;?", c) != nullptr && c != '\0'; }

} // namespace

PhoneNumber::PhoneNumber(const char* text) {
    if (text == nullptr || *text == '\0') return;
    const char* p = text;
    if (*p == '+') {
        type_ = kTypeInternational;
        ++p;
    }
    for (; *p != '\0'; ++p) {
        const auto byte = static_cast<unsigned char>(*p);
        if (std::isalpha(byte)) {
            digits_.push_back(keypadDigit(std::toupper(byte)));
        } else if (std::isdigit(byte) || isDialCharacter(*p)) {
            digits_.push_back(*p);
        }
    }
    displayText_ = (type_ & 0x70) == 0x10 ? "+" + digits_ : digits_;
}

std::string PhoneNumber::dialString() const {
    std::string s = displayText_;
    if (auto cut = s.find_first_of(",;"); cut != std::string::npos) s.erase(cut);
    for (char drop : {'(', ')', '-', ' '}) std::erase(s, drop);
    return s;
}

void PhoneNumber::clear() {
    digits_.clear();
    displayText_.clear();
    type_ = kTypeUnknown;
}

} // namespace kelp
