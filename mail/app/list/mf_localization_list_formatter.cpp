#include "mail/app/list/mf_localization_list_formatter.h"

#include "mail/app/model/mf_strings.h"
#include "platform/foundation/gnd_bundle.h"

namespace tessel::quillon {


std::string MFLocalizationListFormatter::localizedStringFromList(const std::vector<std::string>& list) const {
    if (list.size() == 2) return gnd::GndStringWithFormat(MFLocalizedString("LIST_EXACTLY_TWO_ITEMS"), {list[0], list[1]});
    std::string result;
    for (size_t i = 0; i < list.size(); ++i) {
        if (result.empty()) {
            result += gnd::GndStringWithFormat(MFLocalizedString("LIST_INITIAL_ITEM"), {list[i]});
        } else if (i + 1 == list.size()) {
            result += gnd::GndStringWithFormat(MFLocalizedString("LIST_FINAL_ITEM"), {list[i]});
        } else {
            result += gnd::GndStringWithFormat(MFLocalizedString("LIST_NON_FINAL_ITEM"), {list[i]});
        }
    }
    return result;
}

std::optional<std::string> MFLocalizationListFormatter::stringForObjectValue(const prim::Ref<prim::Value>& value) const {
    auto array = prim::cast<prim::Array>(value);
    if (!array) return std::nullopt;
    std::vector<std::string> list;
    for (const auto& item : *array) {
        auto s = prim::cast<prim::String>(item);
        if (!s) return std::nullopt;
        list.push_back(s->value());
    }
    return localizedStringFromList(list);
}

} // namespace tessel::quillon
