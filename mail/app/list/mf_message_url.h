// Message-scheme URLs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessel::quillon {

// The Message-ID a message-scheme URL names ("<...>"), none when it names
// none.
std::optional<std::string> MFMessageIDHeaderFromMessageURL(std::string_view url);

} // namespace tessel::quillon
