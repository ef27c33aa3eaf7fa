/*
 * Checks text against the grammar of an e-mail address with small predicates over string views.
 * The commented form peels off a display name or a trailing comment and hands what remains to the
 * check for a bare address, which splits it at the @ and tests each side. Lengths are counted in
 * bytes, and the text is only judged, not normalized.
 */
#include "platform/mailengine/mf_address_validity.h"

#include <cctype>
#include <string>

namespace tessel::mail {

namespace {

bool isAtext(unsigned char c) {
    // Decided before isalnum is asked, so the C locale has no say over the bytes of a UTF-8
    // sequence.
    if (c >= 0x80) return true; // UTF-8 (RFC 6532)
    if (std::isalnum(c)) return true;
    return std::string_view("!#$%&'*+-/=?^_`{|}~").find(char(c)) != std::string_view::npos;
}

bool hasControl(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

bool isDotAtom(std::string_view s) {
    if (s.empty() || s.front() == '.' || s.back() == '.') return false;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '.') {
            // Reading at i + 1 stays in range: the last character is known not to be a dot, so
            // every dot has a successor.
            if (s[i + 1] == '.') return false;
        } else if (!isAtext(static_cast<unsigned char>(s[i]))) {
            return false;
        }
    }
    return true;
}

bool isQuotedString(std::string_view s) {
    if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
    for (size_t i = 1; i + 1 < s.size(); ++i) {
        if (s[i] == '\\') {
            // Steps over the escaped character, which must come before the closing quote. In "a\"
            // (four characters) the backslash at 2 moves i to 3, the final quote itself, and 3 + 1
            // >= 4 refuses it.
            if (++i + 1 >= s.size()) return false;
        } else if (s[i] == '"') {
            return false;
        }
    }
    return true;
}

bool isDomain(std::string_view s) {
    if (s.size() >= 2 && s.front() == '[' && s.back() == ']') {
        for (char c : s.substr(1, s.size() - 2))
            if (c == '[' || c == ']' || c == '\\' || c == ' ') return false;
        return s.size() > 2;
    }
    if (!isDotAtom(s)) return false;
    // Labels of letters, digits and hyphens (or UTF-8), not starting or
    // ending with a hyphen.
    size_t start = 0;
    // The last label sets start to one past the size, which ends the loop: for "a.bc" start goes
    // 0, 2, 5.
    while (start <= s.size()) {
        size_t end = s.find('.', start);
        if (end == std::string_view::npos) end = s.size();
        std::string_view label = s.substr(start, end - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (unsigned char c : label)
            if (c < 0x80 && !std::isalnum(c) && c != '-') return false;
        start = end + 1;
    }
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// A comment: balanced parentheses, escapes allowed.
bool isComment(std::string_view s) {
    if (s.size() < 2 || s.front() != '(' || s.back() != ')') return false;
    int depth = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\') {
            ++i;
            continue;
        }
        if (s[i] == '(') ++depth;
        // The first parenthesis may close only at the last character: "(a)(b)" fails at its third
        // character, "(a (b))" passes.
        if (s[i] == ')' && --depth == 0 && i + 1 != s.size()) return false;
    }
    return depth == 0;
}

bool isDisplayName(std::string_view s) {
    s = trim(s);
    if (s.empty()) return true;
    if (s.front() == '"') return isQuotedString(s);
    // Words of atext (and dots, as people write initials); no specials.
    for (unsigned char c : s)
        if (!(isAtext(c) || c == ' ' || c == '.' || c == '\t')) return false;
    return true;
}

} // namespace

bool MFIsLegalEmailAddress(std::string_view address) {
    if (address.empty() || address.size() > 254 || hasControl(address)) return false;
    // The last @ divides the address, since a quoted local part may hold one too:
    // "a@b"@example.com has the domain example.com.
    size_t at = address.rfind('@');
    if (at == std::string_view::npos || at == 0 || at + 1 == address.size()) return false;
    std::string_view local = address.substr(0, at), domain = address.substr(at + 1);
    if (local.size() > 64) return false;
    return (isDotAtom(local) || isQuotedString(local)) && isDomain(domain);
}

bool MFIsLegalCommentedEmailAddress(std::string_view text) {
    if (hasControl(text)) return false;
    text = trim(text);
    if (text.empty()) return false;
    if (text.back() == '>') {
        // Searched from the end, because a quoted display name may itself hold a <.
        size_t open = text.rfind('<');
        if (open == std::string_view::npos) return false;
        return isDisplayName(text.substr(0, open)) && MFIsLegalEmailAddress(text.substr(open + 1, text.size() - open - 2));
    }
    if (text.back() == ')') {
        // Searched from the front, so that a nested comment such as (Ann (work)) is taken whole.
        size_t open = text.find('(');
        if (open == std::string_view::npos) return false;
        return isComment(text.substr(open)) && MFIsLegalEmailAddress(trim(text.substr(0, open)));
    }
    return MFIsLegalEmailAddress(text);
}

} // namespace tessel::mail
