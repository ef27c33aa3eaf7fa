// A phone number as the hands-free gateway and the telephony adapter hand it
// around: the dialable characters, the type-of-address octet and the text
// shown and dialled.
#pragma once

#include <cstdint>
#include <string>

namespace kelp {

class PhoneNumber {
public:
    static constexpr uint8_t kTypeInternational = 145;
    static constexpr uint8_t kTypeUnknown = 129;

    PhoneNumber() = default;
    // Parses the text; null or empty gives the default (empty) number.
    explicit PhoneNumber(const char* text);
    PhoneNumber(const PhoneNumber&) = default;
    PhoneNumber& operator=(const PhoneNumber&) = default;
    ~PhoneNumber() = default;

    bool isEmpty() const { return digits_.empty(); }
    // Equal type and digits; the display text does not count.
    bool operator==(const PhoneNumber& other) const { return type_ == other.type_ && digits_ == other.digits_; }
    std::string displayText() const { return displayText_; }
    // The display text up to its first pause or wait, without the
    // separators a dialler does not take.
    std::string dialString() const;
    void clear();

    const std::string& digits() const { return digits_; }
    uint8_t type() const { return type_; }

private:
    std::string digits_;
    uint8_t type_ = kTypeUnknown;
    std::string displayText_;
};

// The operator answer: mode 1 while network selection is manual.
struct OperatorStatus {
    int32_t mode = 0;
    std::string name;
};

} // namespace kelp
