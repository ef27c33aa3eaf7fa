#include "mail/plugins/quillgloss/rule/mf_remote_content_rule.h"

namespace quillgloss {

namespace {

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool asciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool asciiDigit(char c) { return c >= '0' && c <= '9'; }
bool asciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && asciiSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && asciiSpace(s.back())) s.remove_suffix(1);
    return s;
}

// The text of a JSON string literal, escapes left as they are: enough for
// the leading characters a boolean reading looks at. None when `json` is
// not a string literal.
std::optional<std::string_view> stringLiteralText(std::string_view json) {
    if (json.size() < 2 || json.front() != '"' || json.back() != '"') return std::nullopt;
    return json.substr(1, json.size() - 2);
}

// A string's boolean as the platform reads one: after leading white space
// and one sign, "Y", "y", "T", "t" or a digit 1-9 (after any zeros) is true.
bool booleanOfString(std::string_view s) {
    while (!s.empty() && asciiSpace(s.front())) s.remove_prefix(1);
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
    while (!s.empty() && s.front() == '0') s.remove_prefix(1);
    if (s.empty()) return false;
    const char c = s.front();
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

// A JSON number's boolean: true unless every digit of its mantissa is zero.
std::optional<bool> booleanOfNumber(std::string_view n) {
    size_t i = 0;
    if (i < n.size() && n[i] == '-') ++i;
    if (i >= n.size() || !asciiDigit(n[i])) return std::nullopt;
    bool nonZero = false;
    for (; i < n.size() && asciiDigit(n[i]); ++i) nonZero |= n[i] != '0';
    if (i < n.size() && n[i] == '.') {
        ++i;
        if (i >= n.size() || !asciiDigit(n[i])) return std::nullopt;
        for (; i < n.size() && asciiDigit(n[i]); ++i) nonZero |= n[i] != '0';
    }
    if (i < n.size() && (n[i] == 'e' || n[i] == 'E')) {
        ++i;
        if (i < n.size() && (n[i] == '+' || n[i] == '-')) ++i;
        if (i >= n.size() || !asciiDigit(n[i])) return std::nullopt;
        while (i < n.size() && asciiDigit(n[i])) ++i;
    }
    if (i != n.size()) return std::nullopt;
    return nonZero;
}

} // namespace

std::string lowercaseSchemeOfURL(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 || !asciiAlpha(url[0])) return {};
    std::string scheme;
    scheme.reserve(colon);
    for (char c : url.substr(0, colon)) {
        if (!asciiAlpha(c) && !asciiDigit(c) && c != '+' && c != '-' && c != '.') return {};
        scheme += asciiLower(c);
    }
    return scheme;
}

bool mf_isResourceURL(std::string_view url) {
    if (lowercaseSchemeOfURL(url) != MFContentIDScheme) return false;
    return url.size() > std::string_view(MFContentIDScheme).size() + 1;
}

std::optional<bool> booleanValueOfJSON(std::string_view json) {
    json = trimmed(json);
    if (json == "true") return true;
    if (json == "false") return false;
    if (auto text = stringLiteralText(json)) return booleanOfString(*text);
    return booleanOfNumber(json);
}

MFRequestDecision MFDecideRequest(std::string_view url, const std::optional<std::string>& showRemoteImages,
                                  const std::optional<std::string>& messageContentScheme) {
    if (mf_isResourceURL(url)) return MFRequestDecision::SendWithMailResourceTimeout;
    if (!showRemoteImages || booleanValueOfJSON(*showRemoteImages).value_or(false)) return MFRequestDecision::Send;
    const auto scheme = lowercaseSchemeOfURL(url);
    if ((messageContentScheme && scheme == *messageContentScheme) || scheme == "data") return MFRequestDecision::Send;
    return MFRequestDecision::Block;
}

} // namespace quillgloss
