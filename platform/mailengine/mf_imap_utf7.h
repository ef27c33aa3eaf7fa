// IMAP's modified UTF-7 for mailbox names: printable US-ASCII stands for
// itself ("&" as "&-"), anything else is UTF-16 in base64 (with "," for "/")
// between "&" and "-".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessel::mail {

// The UTF-8 text of a name as the server sends it; nothing when the name is
// not well-formed modified UTF-7 (raw 8-bit or control bytes, bad or
// unterminated base64, a lone surrogate, an encoding another encoder would
// not have made). Never reads past `name`.
std::optional<std::string> decodeModifiedUTF7(std::string_view name);

// The modified UTF-7 of UTF-8 text; a byte that is not part of valid UTF-8
// is sent as U+FFFD.
std::string encodeModifiedUTF7(std::string_view text);

// The name to show: decoded when well-formed, else the server's text as is.
std::string displayNameFromModifiedUTF7(std::string_view name);

} // namespace tessel::mail
