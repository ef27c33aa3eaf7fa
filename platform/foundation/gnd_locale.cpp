/*
 * Works out the user's locale from environment variables and hands locale identifiers to ICU to
 * format percentages and change case. Texts go in and come out as UTF-8, passing through ICU's own
 * string type between.
 */
#include "platform/foundation/gnd_locale.h"

#include <cstdlib>
#include <memory>

#include <unicode/numfmt.h>
#include <unicode/unistr.h>

namespace tessel::gnd {

GndLocaleRef GndLocale::systemLocale() {
    static const GndLocaleRef root = std::make_shared<GndLocale>("");
    return root;
}

GndLocaleRef GndLocale::currentLocale() {
    for (const char* name : {"LC_ALL", "LC_COLLATE", "LANG"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        std::string id(value);
        // Cuts the encoding and modifier: "tr_TR.UTF-8" and "tr_TR@euro" both become "tr_TR".
        id = id.substr(0, id.find_first_of(".@"));
        // Stops the search instead of trying the next variable: LC_ALL=C with LANG=de_DE gives
        // "en_US".
        if (id.empty() || id == "C" || id == "POSIX") break;
        return localeWithLocaleIdentifier(id);
    }
    return localeWithLocaleIdentifier("en_US");
}

std::string GndLocale::languageCode() const {
    return identifier_.substr(0, identifier_.find_first_of("_-"));
}

std::string GndPercentString(double fraction, const GndLocale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> format(
        icu::NumberFormat::createPercentInstance(icu::Locale(locale.localeIdentifier().c_str()), status));
    // Without an ICU format the digits are truncated, not rounded: 0.299 gives "29%".
    if (U_FAILURE(status) || !format) return std::to_string(int64_t(fraction * 100)) + "%";
    icu::UnicodeString out;
    format->format(fraction, out);
    std::string text;
    out.toUTF8String(text);
    return text;
}

std::string GndUppercaseString(const std::string& text, const GndLocale& locale) {
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    // The length can change, as "ß" becomes "SS".
    unicode.toUpper(icu::Locale(locale.localeIdentifier().c_str()));
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

} // namespace tessel::gnd
