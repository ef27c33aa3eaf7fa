/*
 * Extracts a Message-ID or an attachment number from a message-scheme URL by text search, without
 * a full URL parse. Both functions strip the scheme, take what follows the last slash and
 * percent-decode it.
 */
#include "mail/app/model/mf_message_url.h"

#include <cctype>

#include "platform/foundation/gnd_url.h"

namespace tessel::quillon {

namespace {

// The text after "<scheme>:"; none when the URL has no scheme or nothing
// after it.
std::optional<std::string_view> afterScheme(std::string_view url) {
    // The first colon ends the scheme, and the characters before it must be legal in one:
    // "message:%3Ca%3E" gives "%3Ca%3E", while "a/b:c" gives none.
    auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    for (size_t i = 0; i < colon; ++i) {
        char c = url[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    if (url.size() <= colon + 1) return std::nullopt;
    return url.substr(colon + 1);
}

} // namespace

std::optional<std::string> MFMessageIDHeaderFromMessageURL(std::string_view url) {
    // Without the query and its "?".
    auto query = url.find('?');
    if (query != std::string_view::npos) url = url.substr(0, query);
    auto rest = afterScheme(url);
    if (!rest) return std::nullopt;
    auto slash = rest->rfind('/');
    // The split comes before decoding, so a slash written as %2F inside the id does not cut it.
    if (slash != std::string_view::npos) rest = rest->substr(slash + 1);
    // A broken escape names no message.
    auto decoded = gnd::GndPercentDecode(*rest);
    if (!decoded) return std::nullopt;
    std::string id = std::move(*decoded);
    // The size check refuses "<>", which has brackets but no id between them.
    if (id.size() <= 2 || id.front() != '<' || id.back() != '>') return std::nullopt;
    return id;
}

std::optional<std::string> MFMessageAttachmentNumberFromMessageURL(std::string_view url) {
    auto rest = afterScheme(url);
    if (!rest) return std::nullopt;
    auto slash = rest->rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    return gnd::GndPercentDecode(rest->substr(slash + 1));
}

} // namespace tessel::quillon
