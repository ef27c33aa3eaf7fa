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
// unterminated base64, a lone surrogate, a noncharacter U+FFFE or U+FFFF,
// an encoding another encoder would not have made). Never reads past `name`.
std::optional<std::string> decodeModifiedUTF7(std::string_view name);

// The modified UTF-7 of UTF-8 text; a byte that is not part of valid UTF-8
// is sent as U+FFFD.
std::string encodeModifiedUTF7(std::string_view text);

// The name to show: decoded when well-formed, else the server's text as is.
std::string displayNameFromModifiedUTF7(std::string_view name);

// The name of a mailbox in our form (UTF-8) for a server's name: decoded
// when well-formed; else the server's bytes with those outside printable
// US-ASCII, and "%", as "%XX", then U+FFFF, a noncharacter that no decoded
// name holds. So every server name has its own, and back again.
std::string mailboxNameFromServer(std::string_view name);
// The server's name for one of ours (modified UTF-7, or the escaped bytes).
std::string serverNameFromMailboxName(std::string_view name);

} // namespace tessel::mail
