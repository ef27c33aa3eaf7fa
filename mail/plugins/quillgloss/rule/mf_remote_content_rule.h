// The remote-content rule of a message page: which requests the page may
// send, which it sends with the mail resources' longer time-out, and which
// it refuses while the message's remote content is not allowed.
//
// Plain C++ with no engine types, so that the web extension (built without
// instrumentation) compiles it in, and the rule's tests and fuzz target
// link the same code instrumented.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillgloss {

// The scheme under which the mail engine serves a message's own parts.
inline constexpr const char* MFContentIDScheme = "cid";

// The lower-cased scheme of a URL (RFC 3986: a letter, then letters, digits,
// "+", "-", "."; up to the first ":"); empty when it has none.
std::string lowercaseSchemeOfURL(std::string_view url);

// Whether the mail engine serves this URL: a message part by content ID
// ("cid:" and a non-empty content ID).
bool mf_isResourceURL(std::string_view url);

// The boolean reading of a stored value (JSON text): true and false as they
// are, a number is true when it is not zero, a string as the platform reads
// one ("YES", "true", a non-zero number). Null, arrays and objects have no
// reading: none.
std::optional<bool> booleanValueOfJSON(std::string_view json);

enum class MFRequestDecision {
    SendWithMailResourceTimeout, // a mail resource: sent, with 300 s
    Send,                        // sent unchanged
    Block,                       // refused and reported
};

// The decision for one request of the page. `showRemoteImages` is the JSON
// text of "externalConstants"'s "showRemoteImages", none when there is no
// such dictionary or value; `messageContentScheme` is the scheme the
// application sent, none until it has.
//
// A value without a boolean reading (null, an array, an object) does not
// allow remote content: the page refuses rather than show a remote picture
// the user did not allow.
MFRequestDecision MFDecideRequest(std::string_view url, const std::optional<std::string>& showRemoteImages,
                                  const std::optional<std::string>& messageContentScheme);

} // namespace quillgloss
