// MFLocalizationListFormatter: joins strings into one localized phrase
// ("A and B", "A, B and C") with the formats of the table "Main".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/primlib/values.h"

namespace tessel::quillon {

class MFLocalizationListFormatter {
public:
    std::string localizedStringFromList(const std::vector<std::string>& list) const;
    // The same for an array of strings only; none for anything else.
    std::optional<std::string> stringForObjectValue(const prim::Ref<prim::Value>& value) const;
};

} // namespace tessel::quillon
