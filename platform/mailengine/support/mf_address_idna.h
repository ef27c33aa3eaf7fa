// An e-mail address with its domain in the other form of internationalized
// domain names (RFC 5890): ASCII ("xn--" labels) or Unicode. The local
// part is kept as it is.
#pragma once

#include <optional>
#include <string>

namespace tessel::mail {

// None when the address has no "@" or its domain cannot be converted.
std::optional<std::string> MFCopyIDNAEncodedEmailAddress(const std::string& address);
std::optional<std::string> MFCopyIDNADecodedEmailAddress(const std::string& address);

} // namespace tessel::mail
