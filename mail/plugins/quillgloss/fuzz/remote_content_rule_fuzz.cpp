// The remote-content rule over arbitrary URLs (a page renders mail from
// anyone, so its request URLs are outside input). Input: the URL, then
// after the first newline the stored "showRemoteImages" value (none when
// there is no newline). Checks what must hold for every URL: remote content
// is refused whenever the value reads false, unless the URL is a mail
// resource, a data URL or one of the message's own content.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "mail/plugins/quillgloss/rule/mf_remote_content_rule.h"

using namespace quillgloss;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto newline = input.find('\n');
    const std::string_view url = input.substr(0, newline);
    std::optional<std::string> show;
    if (newline != std::string_view::npos) show = std::string(input.substr(newline + 1));
    const std::optional<std::string> contentScheme = std::string("x-corvex-msg-load-wk2");

    const auto decision = MFDecideRequest(url, show, contentScheme);
    const auto scheme = lowercaseSchemeOfURL(url);
    if (scheme.size() > url.size()) std::abort();
    for (char c : scheme)
        if (c >= 'A' && c <= 'Z') std::abort();
    const bool local = scheme == "data" || scheme == *contentScheme;
    const bool resource = mf_isResourceURL(url);
    if (resource != (decision == MFRequestDecision::SendWithMailResourceTimeout)) std::abort();
    if (resource && scheme != "cid") std::abort();
    const bool allowed = !show || booleanValueOfJSON(*show).value_or(false);
    if (!resource && (decision == MFRequestDecision::Block) != (!allowed && !local)) std::abort();
    // The decision does not depend on the content scheme being known when
    // remote content is allowed.
    if (allowed && MFDecideRequest(url, show, std::nullopt) != decision) std::abort();
    return 0;
}
