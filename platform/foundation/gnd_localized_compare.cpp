#include "platform/foundation/gnd_localized_compare.h"

#include <memory>

#include <unicode/coll.h>
#include <unicode/locid.h>

#include "platform/foundation/gnd_locale.h"

namespace tessel::gnd {

int GndLocalizedCaseInsensitiveCompare(const std::string& a, const std::string& b) {
    // One collator per thread: ICU collators are not to be shared while used.
    // The user's locale as the foundation reads it: ICU's own default of a
    // plain C environment would order by code point.
    thread_local std::unique_ptr<icu::Collator> collator = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Locale locale(GndLocale::currentLocale()->localeIdentifier().c_str());
        std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(locale, status));
        if (U_FAILURE(status)) return std::unique_ptr<icu::Collator>();
        c->setStrength(icu::Collator::SECONDARY); // accents count, case does not
        return c;
    }();
    if (!collator) return a.compare(b);
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult r = collator->compareUTF8(a, b, status);
    if (U_FAILURE(status)) return a.compare(b);
    return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

} // namespace tessel::gnd
