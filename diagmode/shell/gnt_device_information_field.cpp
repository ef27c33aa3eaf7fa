#include "diagmode/shell/gnt_device_information_field.h"

#include "diagmode/shell/gnt_localization.h"

namespace gantry {

std::shared_ptr<GNTDeviceInformationField> GNTDeviceInformationField::fieldWithFormatValue(uint64_t format,
                                                                                         std::string value) {
    return std::make_shared<GNTDeviceInformationField>(format, std::move(value));
}

GNTDeviceInformationField::GNTDeviceInformationField(uint64_t format, std::string value)
    : format_(format), value_(std::move(value)) {}

std::string GNTDeviceInformationField::title() const {
    switch (format_) {
    case kFormatSerialNumber: return GNTLocalizedString("SERIAL_NUMBER");
    case kFormatMEID: return GNTLocalizedString("MEID");
    case kFormatIMEI: return GNTLocalizedString("IMEI");
    default: return GNTLocalizedString("ID");
    }
}

std::string GNTDeviceInformationField::formattedTitle() const { return title() + ":"; }

std::string GNTDeviceInformationField::formattedValue() const {
    return format_ == kFormatIMEI ? _formattedIMEI() : value_;
}

std::string GNTDeviceInformationField::_formattedIMEI() const {
    std::string s = value_;
    for (size_t at : {size_t{2}, size_t{9}, size_t{16}}) {
        if (s.size() > at) s.insert(at, 1, ' ');
    }
    return s;
}

} // namespace gantry
