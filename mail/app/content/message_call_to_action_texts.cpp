/*
 * Looks up and fills the texts of calls to action and supplies their log; a missing key ends as an
 * empty text, so the key itself isn't shown.
 */
#include "mail/app/content/message_call_to_action_texts.h"

#include "mail/app/model/mf_strings.h"

namespace tessel::quillon {

std::string MessageCallToActionLocalized(const std::string& key) {
    std::string text = MFLocalizedString(key);
    // A lookup that returns the key unchanged counts as missing.
    return text == key ? std::string() : text;
}

std::string MessageCallToActionFormat(const std::string& format, const std::vector<std::string>& args) {
    return MFFormatLocalized(format, args);
}

std::string MessageCallToActionCountText(uint64_t count) {
    return std::to_string(count);
}

std::string MessageCallToActionPluralFormat(const std::string& key, uint64_t count) {
    std::string text = MessageCallToActionLocalized(key);
    // With "%2$@ event|%2$@ events", a count of 3 takes the part after the bar and gives "3
    // events"; only 1 takes the first part, so 0 uses the second.
    if (const auto bar = text.find('|'); bar != std::string::npos)
        text = count == 1 ? text.substr(0, bar) : text.substr(bar + 1);
    return MFFormatLocalized(text, {std::to_string(count), MessageCallToActionCountText(count)});
}

std::string MessageCallToActionText(const std::optional<std::string>& text) {
    return text ? *text : std::string("(null)");
}

const log::Logger& messageSuggestionsLog() {
    static const log::Logger logger("com.corvex.quillon", "Suggestions");
    return logger;
}

std::function<void(prim::Ref<prim::Error>)> MessageCallToActionLogFailure(const char* format, log::Level level) {
    // Only the pointer `format` is captured, so the string must outlive the handler, as a literal
    // does.
    return [format, level](prim::Ref<prim::Error> error) {
        if (error) messageSuggestionsLog().log(level, format, error);
    };
}

} // namespace tessel::quillon
