/*
 * Turns text into a checked GndURL, and parts back into text. URLWithString() cuts the string from
 * left to right into scheme, authority, path, query and fragment, stores the pieces raw and gives
 * null at the first one with a wrong character or escape. Accessors that split a component do so
 * on the raw text and decode afterwards, so an escaped delimiter stays data. GndURLComponents goes
 * the other way: string() escapes the parts by their own character sets, and URL() sends the
 * result through the same parser.
 */
#include "platform/foundation/gnd_url.h"

#include <array>
#include <cctype>

namespace tessel::gnd {
namespace {

bool isAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isHex(unsigned char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Call only after isHex(): any other byte reaches the last line and gives a meaningless number.
// 'c' gives 99 - 97 + 10 = 12.
int hexValue(unsigned char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}
bool isUnreserved(unsigned char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(unsigned char c) {
    switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
        return true;
    default:
        return false;
    }
}
bool isPchar(unsigned char c) { return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@'; }

// '%' is in none of the sets, so encoding escapes it too, and encoding a space twice gives
// "%2520".
bool allowedIn(GndURLCharacterSet set, unsigned char c) {
    switch (set) {
    case GndURLCharacterSet::Unreserved: return isUnreserved(c);
    case GndURLCharacterSet::User: return isUnreserved(c) || isSubDelim(c);
    case GndURLCharacterSet::Password: return isUnreserved(c) || isSubDelim(c) || c == ':';
    case GndURLCharacterSet::Host: return isUnreserved(c) || isSubDelim(c);
    case GndURLCharacterSet::Path: return isPchar(c) || c == '/';
    case GndURLCharacterSet::PathComponent: return isPchar(c);
    case GndURLCharacterSet::Query: return isPchar(c) || c == '/' || c == '?';
    // A raw '&' or '=' would be taken as a separator by queryItems(), and form decoders commonly
    // read a raw '+' as a space.
    case GndURLCharacterSet::QueryItem:
        return (isPchar(c) || c == '/' || c == '?') && c != '&' && c != '=' && c != '+';
    case GndURLCharacterSet::Fragment: return isPchar(c) || c == '/' || c == '?';
    }
    return false;
}

// Every character of `s` passes `ok` or is a well-formed %XX escape.
template <class Pred>
bool validRun(std::string_view s, Pred ok) {
    for (size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c == '%') {
            // Both digits must lie inside `s`: for "%4" i + 2 is 2, the size, so the run fails;
            // "%41" has size 3 and goes on.
            if (i + 2 >= s.size()) return false;
            if (!isHex(static_cast<unsigned char>(s[i + 1])) || !isHex(static_cast<unsigned char>(s[i + 2])))
                return false;
            i += 2;
            continue;
        }
        if (!ok(c)) return false;
    }
    return true;
}

bool validScheme(std::string_view s) {
    if (s.empty() || !isAlpha(static_cast<unsigned char>(s[0]))) return false;
    for (unsigned char c : s)
        if (!(isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.')) return false;
    return true;
}

bool validIPLiteral(std::string_view inner) {
    if (inner.empty()) return false;
    if (inner[0] == 'v' || inner[0] == 'V') {
        size_t dot = inner.find('.');
        // At least one hex digit must stand before the dot and one character after it: in "v1.a"
        // the dot is at 2, in "v.a" at 1, which fails.
        if (dot == std::string_view::npos || dot < 2 || dot + 1 >= inner.size()) return false;
        for (size_t i = 1; i < dot; ++i)
            if (!isHex(static_cast<unsigned char>(inner[i]))) return false;
        for (size_t i = dot + 1; i < inner.size(); ++i) {
            auto c = static_cast<unsigned char>(inner[i]);
            if (!(isUnreserved(c) || isSubDelim(c) || c == ':')) return false;
        }
        return true;
    }
    // IPv6 (with an optional dotted IPv4 tail): hex digits, colons, dots;
    // at least two colons. A full grammar check is not needed to keep the
    // URL unambiguous, only that nothing else hides here.
    int colons = 0;
    for (unsigned char c : inner) {
        if (c == ':') ++colons;
        else if (!(isHex(c) || c == '.')) return false;
    }
    return colons >= 2 && colons <= 7;
}

} // namespace

std::string GndPercentEncode(std::string_view text, GndURLCharacterSet allowed) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Read as unsigned char, since a byte above 0x7F in a signed char would be negative and c >> 4
    // would index before the table.
    for (unsigned char c : text) {
        if (allowedIn(allowed, c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    return out;
}

std::optional<std::string> GndPercentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '%') {
            out.push_back(c);
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        auto h = static_cast<unsigned char>(text[i + 1]);
        auto l = static_cast<unsigned char>(text[i + 2]);
        if (!isHex(h) || !isHex(l)) return std::nullopt;
        // The decoded byte is not looked at again, so "%2541" gives "%41" and not "A".
        out.push_back(static_cast<char>(hexValue(h) * 16 + hexValue(l)));
        i += 2;
    }
    return out;
}

GndURLRef GndURL::URLWithString(std::string_view s) {
    // The URI alphabet only; escapes are checked per component below.
    for (unsigned char c : s) {
        if (!(isUnreserved(c) || isSubDelim(c) || c == '%' || c == ':' || c == '/' || c == '?' || c == '#' ||
              c == '[' || c == ']' || c == '@'))
            return nullptr;
    }
    auto url = GndURLRef(new GndURL());
    url->string_ = std::string(s);

    size_t pos = 0;
    // The first of the four characters decides: "a:b" has a scheme, "a/b:c" has none because '/'
    // comes first, and ":b" has an empty one, which validScheme() refuses.
    size_t delim = s.find_first_of(":/?#");
    if (delim != std::string_view::npos && s[delim] == ':') {
        // A ':' before any '/', '?' or '#' ends a scheme; a relative
        // reference may not have one in its first segment.
        if (!validScheme(s.substr(0, delim))) return nullptr;
        url->scheme_ = std::string(s.substr(0, delim));
        pos = delim + 1;
    }
    url->specifierStart_ = pos;

    std::string_view rest = s.substr(pos);
    if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
        url->hasAuthority_ = true;
        rest.remove_prefix(2);
        size_t end = rest.find_first_of("/?#");
        std::string_view authority = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);

        // Split at the last '@', so that an earlier raw one falls into the user info, where
        // validRun() refuses it: "a@b@h" gives null.
        size_t at = authority.rfind('@');
        if (at != std::string_view::npos) {
            std::string_view userInfo = authority.substr(0, at);
            if (!validRun(userInfo, [](unsigned char c) { return isUnreserved(c) || isSubDelim(c) || c == ':'; }))
                return nullptr;
            url->userInfo_ = std::string(userInfo);
            authority.remove_prefix(at + 1);
        }
        std::string_view host;
        std::string_view portText;
        bool hasPort = false;
        // An IP literal holds colons of its own, so its closing bracket must be found before a
        // port is looked for. "[::1]:80" closes at 4: the inside is "::1", the host "[::1]" and
        // the port text "80".
        if (!authority.empty() && authority[0] == '[') {
            size_t close = authority.find(']');
            if (close == std::string_view::npos || !validIPLiteral(authority.substr(1, close - 1))) return nullptr;
            host = authority.substr(0, close + 1);
            std::string_view after = authority.substr(close + 1);
            if (!after.empty()) {
                if (after[0] != ':') return nullptr;
                hasPort = true;
                portText = after.substr(1);
            }
        } else {
            // The first colon ends the host; a second one falls into the port text and fails the
            // digit test.
            size_t colon = authority.find(':');
            host = authority.substr(0, colon);
            if (colon != std::string_view::npos) {
                hasPort = true;
                portText = authority.substr(colon + 1);
            }
            if (!validRun(host, [](unsigned char c) { return isUnreserved(c) || isSubDelim(c); })) return nullptr;
        }
        if (hasPort && !portText.empty()) {
            // Five digits at most keep the sum below 100000, so it cannot overflow before the
            // range test; "65536" passes here and fails there. Leading zeros count toward the
            // five.
            if (portText.size() > 5) return nullptr;
            unsigned value = 0;
            for (unsigned char c : portText) {
                if (!isDigit(c)) return nullptr;
                value = value * 10 + (c - '0');
            }
            if (value > 65535) return nullptr;
            url->port_ = static_cast<uint16_t>(value);
        }
        url->host_ = std::string(host);
    }

    size_t pathEnd = rest.find_first_of("?#");
    std::string_view path = rest.substr(0, pathEnd);
    // '[' and ']' passed the alphabet test at the top but fail here, as they do in the query and
    // fragment: they are accepted only around an IP literal.
    if (!validRun(path, [](unsigned char c) { return isPchar(c) || c == '/'; })) return nullptr;
    url->path_ = std::string(path);
    rest = pathEnd == std::string_view::npos ? std::string_view{} : rest.substr(pathEnd);

    auto tailChar = [](unsigned char c) { return isPchar(c) || c == '/' || c == '?'; };
    if (!rest.empty() && rest[0] == '?') {
        size_t hash = rest.find('#');
        // In "?x#y" hash is 2, so one character is taken. A '?' with nothing after it still sets
        // query_, to an empty string, which keeps an empty query apart from an absent one.
        std::string_view query = rest.substr(1, hash == std::string_view::npos ? std::string_view::npos : hash - 1);
        if (!validRun(query, tailChar)) return nullptr;
        url->query_ = std::string(query);
        rest = hash == std::string_view::npos ? std::string_view{} : rest.substr(hash);
    }
    if (!rest.empty() && rest[0] == '#') {
        std::string_view fragment = rest.substr(1);
        if (!validRun(fragment, tailChar)) return nullptr;
        url->fragment_ = std::string(fragment);
    }
    return url;
}

GndURLRef GndURL::fileURLWithPath(std::string_view path) {
    // NUL has to be stopped here, since the encoder would turn it into "%00", which the parser
    // accepts.
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string_view::npos) return nullptr;
    return URLWithString("file://" + GndPercentEncode(path, GndURLCharacterSet::Path));
}

std::string GndURL::resourceSpecifier() const { return string_.substr(specifierStart_); }

std::optional<std::string> GndURL::user() const {
    if (!userInfo_) return std::nullopt;
    // The first raw colon splits, before any decoding: "a%3Ab:c:d" gives user "a:b" and password
    // "c:d".
    size_t colon = userInfo_->find(':');
    return GndPercentDecode(std::string_view(*userInfo_).substr(0, colon));
}

std::optional<std::string> GndURL::password() const {
    if (!userInfo_) return std::nullopt;
    size_t colon = userInfo_->find(':');
    if (colon == std::string::npos) return std::nullopt;
    return GndPercentDecode(std::string_view(*userInfo_).substr(colon + 1));
}

std::optional<std::string> GndURL::host() const {
    if (!hasAuthority_) return std::nullopt;
    // The parser has already checked the escapes, and a literal in brackets cannot hold a '%', so
    // the fallback is never used.
    return GndPercentDecode(host_).value_or(std::string());
}

std::string GndURL::path() const { return GndPercentDecode(path_).value_or(std::string()); }

std::vector<std::string> GndURL::pathComponents() const {
    std::vector<std::string> out;
    if (!path_.empty() && path_[0] == '/') out.emplace_back("/");
    size_t i = 0;
    // Segments are cut from the raw path and then decoded: "/a%2Fb//c/" gives "/", "a/b" and "c".
    while (i < path_.size()) {
        size_t slash = path_.find('/', i);
        size_t end = slash == std::string::npos ? path_.size() : slash;
        if (end > i) out.push_back(GndPercentDecode(std::string_view(path_).substr(i, end - i)).value_or(std::string()));
        i = end + 1;
    }
    return out;
}

std::string GndURL::lastPathComponent() const {
    auto components = pathComponents();
    return components.empty() ? std::string() : components.back();
}

std::vector<GndURLQueryItem> GndURL::queryItems() const {
    std::vector<GndURLQueryItem> items;
    if (!query_) return items;
    std::string_view q = *query_;
    size_t i = 0;
    while (i <= q.size()) {
        size_t amp = q.find('&', i);
        size_t end = amp == std::string_view::npos ? q.size() : amp;
        std::string_view part = q.substr(i, end - i);
        if (!part.empty()) {
            GndURLQueryItem item;
            // Only the first '=' splits: "a=b=c" has the value "b=c", "a=" an empty value and "a"
            // none.
            size_t eq = part.find('=');
            item.name = GndPercentDecode(part.substr(0, eq)).value_or(std::string());
            if (eq != std::string_view::npos) item.value = GndPercentDecode(part.substr(eq + 1)).value_or(std::string());
            items.push_back(std::move(item));
        }
        if (amp == std::string_view::npos) break;
        i = amp + 1;
    }
    return items;
}

std::string GndURL::absoluteStringWithoutQuery() const {
    if (!query_) return string_;
    // The query's "?" is the first one after the path (a "?" cannot occur
    // earlier: scheme, authority and path exclude it).
    return string_.substr(0, string_.find('?'));
}

bool GndEqualsIgnoringASCIICase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool GndURL::isFileURL() const { return GndEqualsIgnoringASCIICase(scheme_, "file"); }

GndURLComponents::GndURLComponents(const GndURL& url) {
    if (url.hasScheme()) scheme = url.scheme();
    if (url.hasAuthority()) {
        user = url.user();
        password = url.password();
        host = url.host();
        port = url.port();
    }
    path = url.path();
    // The test is on the raw query, not on the list, so a bare "?" becomes an empty list, which
    // string() writes as "?" again.
    if (url.query()) queryItems = url.queryItems();
    if (url.fragment()) fragment = GndPercentDecode(*url.fragment()).value_or(std::string());
}

std::optional<std::string> GndURLComponents::string() const {
    std::string out;
    if (scheme) {
        if (!validScheme(*scheme)) return std::nullopt;
        out += *scheme;
        out += ':';
    }
    bool authority = host || user || password || port;
    if (authority) {
        out += "//";
        if (user || password) {
            // This set escapes ':', so the first raw colon is the one written before the password,
            // where user() and password() split.
            out += GndPercentEncode(user.value_or(std::string()), GndURLCharacterSet::User);
            if (password) {
                out += ':';
                out += GndPercentEncode(*password, GndURLCharacterSet::Password);
            }
            out += '@';
        }
        std::string h = host.value_or(std::string());
        if (!h.empty() && h[0] == '[') {
            // A lone "[" already fails the test of its last character, so size() - 2 cannot wrap
            // below zero.
            if (h.back() != ']' || !validIPLiteral(std::string_view(h).substr(1, h.size() - 2))) return std::nullopt;
            out += h;
        } else {
            // ':' is escaped here, so the host "a:80" becomes "a%3A80" and cannot pass for a host
            // with a port.
            out += GndPercentEncode(h, GndURLCharacterSet::Host);
        }
        if (port) {
            out += ':';
            out += std::to_string(*port);
        }
        // Without the slash the path would run into the host: "h" and "a" would read back as the
        // host "ha".
        if (!path.empty() && path[0] != '/') return std::nullopt;
    } else if (path.size() >= 2 && path[0] == '/' && path[1] == '/') {
        // With no authority written, "//a/b" would read back as host "a" and path "/b".
        return std::nullopt;
    }
    std::string encodedPath = GndPercentEncode(path, GndURLCharacterSet::Path);
    if (!scheme && !authority) {
        // A ':' in the first segment would read as a scheme.
        size_t firstSlash = encodedPath.find('/');
        std::string first = encodedPath.substr(0, firstSlash);
        std::string escaped;
        // "a:b/c:d" becomes "a%3Ab/c:d": colons after the first slash cannot end a scheme and
        // stay.
        for (char c : first) escaped += c == ':' ? std::string("%3A") : std::string(1, c);
        encodedPath = escaped + (firstSlash == std::string::npos ? std::string() : encodedPath.substr(firstSlash));
    }
    out += encodedPath;
    if (queryItems) {
        out += '?';
        bool firstItem = true;
        for (const auto& item : *queryItems) {
            if (!firstItem) out += '&';
            firstItem = false;
            out += GndPercentEncode(item.name, GndURLCharacterSet::QueryItem);
            // An empty value keeps its '=', so "a=" and "a" stay apart when read back.
            if (item.value) {
                out += '=';
                out += GndPercentEncode(*item.value, GndURLCharacterSet::QueryItem);
            }
        }
    }
    if (fragment) {
        out += '#';
        out += GndPercentEncode(*fragment, GndURLCharacterSet::Fragment);
    }
    return out;
}

GndURLRef GndURLComponents::URL() const {
    auto s = string();
    if (!s) return nullptr;
    return GndURL::URLWithString(*s);
}

} // namespace tessel::gnd
