// Locales of the application frameworks: an identifier such as "en_US"
// or "tr_TR" (language, then optional region), compared by identifier.
#pragma once

#include <memory>
#include <string>

namespace tessel::gnd {

// Posted when the user's preferred language changes.
inline constexpr const char* kLanguageChangedNotification = "com.corvex.language.changed";

class GndLocale;
using GndLocaleRef = std::shared_ptr<const GndLocale>;

class GndLocale {
public:
    explicit GndLocale(std::string identifier) : identifier_(std::move(identifier)) {}
    static GndLocaleRef localeWithLocaleIdentifier(const std::string& identifier) {
        return std::make_shared<GndLocale>(identifier);
    }
    // The locale of no language (root rules), the same object every time.
    static GndLocaleRef systemLocale();
    // The user's locale: LC_ALL, LC_COLLATE or LANG without its encoding,
    // "en_US" when none names one.
    static GndLocaleRef currentLocale();

    const std::string& localeIdentifier() const { return identifier_; }
    // The part before the first "_" or "-": "tr" of "tr_TR"; empty for the
    // system locale.
    std::string languageCode() const;

    bool operator==(const GndLocale& other) const { return identifier_ == other.identifier_; }

private:
    std::string identifier_;
};

// A fraction (0.5) as the locale writes a percentage: "50%" in en_US,
// "50 %" in de_DE, "%50" in tr_TR; ICU's percent style.
std::string GndPercentString(double fraction, const GndLocale& locale);

// The text in upper case by the locale's rules: "MÜLLER" of "Müller",
// "İSTANBUL" of "istanbul" in tr_TR.
std::string GndUppercaseString(const std::string& text, const GndLocale& locale);

// Equal when both are absent or both name the same identifier.
inline bool GndLocalesEqual(const GndLocaleRef& a, const GndLocaleRef& b) {
    if (!a || !b) return !a && !b;
    return *a == *b;
}

} // namespace tessel::gnd
