// One row of the opening pane's device information: a serial number, MEID
// or IMEI with its title.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace gantry {

class GNTDeviceInformationField {
public:
    enum : uint64_t { kFormatSerialNumber = 0, kFormatMEID = 1, kFormatIMEI = 2 };

    static std::shared_ptr<GNTDeviceInformationField> fieldWithFormatValue(uint64_t format, std::string value);
    GNTDeviceInformationField(uint64_t format, std::string value);

    uint64_t format() const { return format_; }
    const std::string& value() const { return value_; }

    // The localized title of the format ("SERIAL_NUMBER", "MEID", "IMEI",
    // "ID" for any other), with ":" after it, and the value as shown.
    std::string title() const;
    std::string formattedTitle() const;
    std::string formattedValue() const;
    // Blanks at 2, 9 and 16 while the text is longer: a 15-digit IMEI
    // reads as groups of 2, 6, 6 and 1 digits.
    std::string _formattedIMEI() const;

private:
    uint64_t format_;
    std::string value_;
};
using GNTDeviceInformationFieldPtr = std::shared_ptr<GNTDeviceInformationField>;

} // namespace gantry
