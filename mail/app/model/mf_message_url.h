// Message-scheme URLs: "<scheme>:<percent-encoded Message-ID>", with a
// leading "//" or further path segments before the id allowed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessel::quillon {

// The Message-ID a message-scheme URL names ("<...>"), none when it names
// none.
std::optional<std::string> MFMessageIDHeaderFromMessageURL(std::string_view url);

// The last "/" segment after the scheme, decoded (an attachment's number in
// the message the URL names); none without a "/" after the scheme. The query
// stays part of it.
std::optional<std::string> MFMessageAttachmentNumberFromMessageURL(std::string_view url);

} // namespace tessel::quillon
