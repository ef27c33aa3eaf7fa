#include "mail/app/list/mf_message_url.h"

#include <cctype>

#include "platform/foundation/gnd_url.h"

namespace tessel::quillon {

std::optional<std::string> MFMessageIDHeaderFromMessageURL(std::string_view url) {
    auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    for (size_t i = 0; i < colon; ++i) {
        char c = url[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    // Without the query and its "?".
    std::string_view rest = url;
    auto query = rest.find('?');
    if (query != std::string_view::npos) rest = rest.substr(0, query);
    // Without the scheme and its ":".
    if (rest.size() <= colon + 1) return std::nullopt;
    rest = rest.substr(colon + 1);
    auto slash = rest.rfind('/');
    if (slash != std::string_view::npos) rest = rest.substr(slash + 1);
    // A broken escape names no message.
    auto decoded = gnd::GndPercentDecode(rest);
    if (!decoded) return std::nullopt;
    std::string id = std::move(*decoded);
    if (id.size() <= 2 || id.front() != '<' || id.back() != '>') return std::nullopt;
    return id;
}

} // namespace tessel::quillon
