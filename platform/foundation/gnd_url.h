// URLs (RFC 3986): parsing into scheme, user info, host, port, path, query
// and fragment; percent-encoding and -decoding; query items; building a URL
// from its parts.
//
//   auto url = gnd::GndURL::URLWithString("x-corvex-mail://message/12?uuid=A%26B");
//   url->scheme();            // "x-corvex-mail"
//   url->host();              // "message" (decoded)
//   url->path();              // "/12" (decoded)
//   url->queryItems();        // {{"uuid", "A&B"}}
//
//   gnd::GndURLComponents c;
//   c.scheme = "x-corvex-mail"; c.host = "message"; c.path = "/12";
//   c.queryItems = {{{"uuid", "A&B"}}};
//   auto built = c.URL();     // x-corvex-mail://message/12?uuid=A%26B
//
// A string that is not a URI reference gives no URL: a character outside
// the URI alphabet (space, control, NUL, any byte above 0x7F), a "%" not
// followed by two hex digits, a bad scheme, user info with a raw "@", a bad
// host or a port above 65535. Components keep their escapes (the *Raw
// accessors, absoluteString); the plain accessors decode them.
// GndURL is immutable and may be shared between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::gnd {

// Which characters stay as they are when a component is percent-encoded.
enum class GndURLCharacterSet {
    Unreserved,     // ALPHA DIGIT - . _ ~ (everything else is escaped)
    User,           // user info before ":" (":" and "@" escaped)
    Password,       // user info after ":" ("@" escaped)
    Host,           // reg-name
    Path,           // segments and "/" ("?" and "#" escaped)
    PathComponent,  // one segment ("/" escaped too)
    Query,          // a whole query ("#" escaped)
    QueryItem,      // a query item's name or value ("&", "=", "+", "#" escaped as well)
    Fragment,
};

// Escapes every byte not in `allowed` as %XX (upper-case hex).
std::string GndPercentEncode(std::string_view text, GndURLCharacterSet allowed);
// Decodes %XX escapes; nullopt when a "%" is not followed by two hex digits.
// The result may hold any byte, NUL included: callers that need text check.
std::optional<std::string> GndPercentDecode(std::string_view text);

// ASCII comparison without case, as schemes and host names compare.
bool GndEqualsIgnoringASCIICase(std::string_view a, std::string_view b);

struct GndURLQueryItem {
    std::string name;
    std::optional<std::string> value; // none: "name" without "="
    friend bool operator==(const GndURLQueryItem&, const GndURLQueryItem&) = default;
};

class GndURL;
// Immutable: no member changes a URL once made.
using GndURLRef = std::shared_ptr<GndURL>;

class GndURL {
public:
    // Null when `string` is not a URI reference (see above).
    static GndURLRef URLWithString(std::string_view string);
    // A file URL of an absolute path ("file:///a%20b"); null for a relative
    // path or one holding NUL.
    static GndURLRef fileURLWithPath(std::string_view path);

    // The string as given (it was valid, so it is the URL's canonical text).
    const std::string& absoluteString() const { return string_; }

    // Empty for a relative reference. As written (compare without case).
    const std::string& scheme() const { return scheme_; }
    bool hasScheme() const { return !scheme_.empty(); }
    // Everything after "scheme:" (the whole string without a scheme).
    std::string resourceSpecifier() const;

    // Authority ("//" present), even when empty.
    bool hasAuthority() const { return hasAuthority_; }
    // Decoded; none when absent.
    std::optional<std::string> user() const;
    std::optional<std::string> password() const;
    // Decoded host; brackets of an IP literal are kept. None without authority.
    std::optional<std::string> host() const;
    std::optional<uint16_t> port() const { return port_; }

    // Decoded path; "" when empty. pathRaw keeps the escapes.
    std::string path() const;
    const std::string& pathRaw() const { return path_; }
    // "/" first for an absolute path, then each non-empty segment, decoded.
    std::vector<std::string> pathComponents() const;
    std::string lastPathComponent() const;

    // Raw (escapes kept); none when there is no "?" / "#".
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }
    // The query split at "&" and the first "=", names and values decoded
    // ("+" stays "+"). Empty items ("a&&b") are skipped.
    std::vector<GndURLQueryItem> queryItems() const;

    // The string up to (not including) the "?" of the query, or the "#".
    std::string absoluteStringWithoutQuery() const;

    bool isFileURL() const;

    friend bool operator==(const GndURL& a, const GndURL& b) { return a.string_ == b.string_; }
    std::string description() const { return string_; }

private:
    GndURL() = default;
    friend struct GndURLComponents;
    std::string string_;
    std::string scheme_;
    bool hasAuthority_ = false;
    std::optional<std::string> userInfo_; // raw
    std::string host_;                    // raw
    std::optional<uint16_t> port_;
    std::string path_; // raw
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
    size_t specifierStart_ = 0;
};

// Parts of a URL, unescaped: URL() escapes each by its own rules and parses
// the result, so a URL built here always reads back to the same parts.
struct GndURLComponents {
    GndURLComponents() = default;
    // The decoded parts of `url`.
    explicit GndURLComponents(const GndURL& url);

    std::optional<std::string> scheme;
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::optional<std::string> host;
    std::optional<uint16_t> port;
    std::string path;
    // Set: the query is built from them (an empty list gives "?").
    std::optional<std::vector<GndURLQueryItem>> queryItems;
    std::optional<std::string> fragment;

    // Null when the parts cannot form a URL (a bad scheme; a path not
    // starting with "/" beside an authority; a path starting with "//"
    // without one).
    GndURLRef URL() const;
    std::optional<std::string> string() const;
};

} // namespace tessel::gnd
