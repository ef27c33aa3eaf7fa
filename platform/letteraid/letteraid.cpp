/*
 * Answers two yes-or-no questions from one preferences domain, which is opened anew for each call;
 * every failure on the way to a value becomes false.
 */
#include "platform/letteraid/letteraid.h"

#include "platform/prefs/prefs.h"
#include "platform/primlib/values.h"

namespace tessel::letteraid {

bool mf_isFeatureEnabled(int64_t feature) {
    auto domain = prefs::Domain::open(kLetterAidDomain);
    if (!domain.ok()) return false;
    auto list = prim::cast<prim::Array>((*domain)->copyValue(kLetterAidEnabledFeaturesKey));
    if (!list) return false;
    // An entry that is no number is skipped, not fatal: in {"2", 7} feature 2 stays off while 7
    // matches at index 1.
    for (size_t i = 0; i < list->size(); ++i) {
        auto n = list->get<prim::Number>(i);
        if (n && n->int64Value() == feature) return true;
    }
    return false;
}

bool MFIsInternalDevice() {
    auto domain = prefs::Domain::open(kLetterAidDomain);
    if (!domain.ok()) return false;
    auto value = prim::cast<prim::Boolean>((*domain)->copyValue(kLetterAidInternalDeviceKey));
    return value && value->value();
}

} // namespace tessel::letteraid
