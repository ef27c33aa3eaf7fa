// Texts of calls to action and of their banners: table "Main", the
// plural forms of count keys, and the log they write to.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/log/log.h"
#include "platform/primlib/error.h"

namespace tessel::quillon {

// The localized text of a key of the table "Main"; empty when the table
// has none.
std::string MessageCallToActionLocalized(const std::string& key);
// Plain formatting of a localized format with texts ("%@", "%1$@").
std::string MessageCallToActionFormat(const std::string& format, const std::vector<std::string>& args);
// A count written without grouping separators.
std::string MessageCallToActionCountText(uint64_t count);
// A key ending "%1$lu%2$@" filled with a count: its text holds the forms
// "one|other" (or one form for every count); the chosen form gets the count
// as %1$lu and its text as %2$@.
std::string MessageCallToActionPluralFormat(const std::string& key, uint64_t count);
// "(null)" for none, as descriptions print a missing text.
std::string MessageCallToActionText(const std::optional<std::string>& text);

const log::Logger& messageSuggestionsLog();

// A completion of the suggestions service that only logs its failure with
// `format` (one %@ or %{public}@ for the error) at `level`.
std::function<void(prim::Ref<prim::Error>)> MessageCallToActionLogFailure(const char* format, log::Level level);

} // namespace tessel::quillon
