#include "platform/netstate/pattern.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/netstate/netstate.h"

namespace tessel::netstate {

namespace {

// regcomp expands a{n} into n copies of a, so nested bounds multiply: a
// pattern of a few dozen bytes could otherwise take the store's memory.
constexpr size_t kMaxCost = 20000;
constexpr size_t kSaturated = SIZE_MAX / 1024;

size_t mul(size_t a, size_t b) { return (b != 0 && a > kSaturated / b) ? kSaturated : a * b; }
size_t add(size_t a, size_t b) { return std::min(kSaturated, a + b); }

// Skips a bracket expression starting at text[i] == '['; returns the index
// after its closing ']' (or the end when it has none).
size_t skipBracket(std::string_view t, size_t i) {
    ++i;
    if (i < t.size() && t[i] == '^') ++i;
    if (i < t.size() && t[i] == ']') ++i; // a leading ']' is a member
    while (i < t.size() && t[i] != ']') {
        if (t[i] == '[' && i + 1 < t.size() && (t[i + 1] == ':' || t[i + 1] == '=' || t[i + 1] == '.')) {
            char kind = t[i + 1];
            size_t close = t.find(std::string{kind, ']'}, i + 2);
            i = close == std::string_view::npos ? t.size() : close + 2;
        } else {
            ++i;
        }
    }
    return std::min(t.size(), i + 1);
}

// Parses "{m}", "{m,}" or "{m,n}" at t[i] == '{'. Returns the largest
// count it asks for and sets `end` after it; nullopt when it is not a
// bound (regcomp then judges it).
std::optional<size_t> parseBound(std::string_view t, size_t i, size_t& end) {
    size_t j = i + 1;
    auto number = [&](size_t& v) {
        size_t start = j;
        v = 0;
        while (j < t.size() && std::isdigit(static_cast<unsigned char>(t[j]))) {
            v = std::min<size_t>(v * 10 + size_t(t[j] - '0'), 100000);
            ++j;
        }
        return j > start;
    };
    size_t lo = 0, hi = 0;
    if (!number(lo)) return std::nullopt;
    hi = lo;
    if (j < t.size() && t[j] == ',') {
        ++j;
        size_t n = 0;
        if (number(n)) hi = n;
    }
    if (j >= t.size() || t[j] != '}') return std::nullopt;
    end = j + 1;
    return std::max({lo, hi, size_t(1)});
}

} // namespace

size_t patternCost(std::string_view t) {
    struct Frame {
        size_t total = 0;
    };
    std::vector<Frame> stack(1);
    size_t last = 0; // cost of the atom a quantifier would repeat
    size_t i = 0;
    while (i < t.size()) {
        char c = t[i];
        if (c == '\\') {
            i = std::min(t.size(), i + 2);
            last = 1;
            stack.back().total = add(stack.back().total, 1);
        } else if (c == '[') {
            i = skipBracket(t, i);
            last = 1;
            stack.back().total = add(stack.back().total, 1);
        } else if (c == '(') {
            stack.emplace_back();
            ++i;
            last = 0;
        } else if (c == ')' && stack.size() > 1) {
            size_t inner = std::max<size_t>(stack.back().total, 1);
            stack.pop_back();
            stack.back().total = add(stack.back().total, inner);
            last = inner;
            ++i;
        } else if (c == '{') {
            size_t end = i;
            if (auto n = parseBound(t, i, end)) {
                // The atom is already counted once; n-1 more copies.
                size_t grown = mul(last, *n);
                stack.back().total = add(stack.back().total, grown > last ? grown - last : 0);
                last = grown;
                i = end;
            } else {
                stack.back().total = add(stack.back().total, 1);
                last = 1;
                ++i;
            }
        } else if (c == '*' || c == '+' || c == '?') {
            ++i; // repeats without copying
        } else {
            stack.back().total = add(stack.back().total, 1);
            last = (c == '|') ? 0 : 1;
            ++i;
        }
    }
    size_t total = 0;
    for (const auto& f : stack) total = add(total, f.total);
    return total;
}

namespace {
// Everything but compiling.
std::string precheck(std::string_view p) {
    if (p.size() > kMaxPatternLength)
        return "pattern longer than " + std::to_string(kMaxPatternLength) + " bytes";
    if (p.find('\0') != std::string_view::npos) return "pattern contains NUL";
    for (size_t i = 0; i + 1 < p.size(); ++i) {
        if (p[i] == '[') {
            i = skipBracket(p, i) - 1;
            continue;
        }
        if (p[i] == '\\') {
            if (p[i + 1] >= '1' && p[i + 1] <= '9') return "back-references are not supported";
            ++i;
        }
    }
    if (patternCost(p) > kMaxCost) return "pattern repeats too much";
    return {};
}

std::string compileInto(regex_t* re, const std::string& text) {
    int rc = regcomp(re, text.c_str(), REG_EXTENDED);
    if (rc == 0) return {};
    char msg[128];
    regerror(rc, re, msg, sizeof msg);
    return std::string("invalid regular expression: ") + msg;
}
} // namespace

std::string checkKey(std::string_view key) {
    if (key.empty()) return "empty key";
    if (key.size() > kMaxKeyLength) return "key longer than " + std::to_string(kMaxKeyLength) + " bytes";
    if (key.find('\0') != std::string_view::npos) return "key contains NUL";
    return {};
}

std::string checkPattern(std::string_view p) {
    if (std::string reason = precheck(p); !reason.empty()) return reason;
    regex_t re;
    std::string reason = compileInto(&re, std::string(p));
    if (reason.empty()) regfree(&re);
    return reason;
}

std::optional<Pattern> Pattern::compile(std::string_view p, std::string* why) {
    std::string reason = precheck(p);
    auto re = std::make_unique<regex_t>();
    if (reason.empty()) reason = compileInto(re.get(), std::string(p));
    if (!reason.empty()) {
        if (why) *why = std::move(reason);
        return std::nullopt;
    }
    Pattern out;
    out.text_ = std::string(p);
    out.re_ = std::shared_ptr<regex_t>(re.release(), Free{});
    return out;
}

bool Pattern::matches(std::string_view key) const {
    if (!re_ || key.find('\0') != std::string_view::npos) return false;
    std::string k(key);
    regmatch_t m;
    // POSIX matching is leftmost-longest, so a whole-key match exists
    // exactly when the match found starts at 0 and runs to the end.
    if (regexec(re_.get(), k.c_str(), 1, &m, 0) != 0) return false;
    return m.rm_so == 0 && static_cast<size_t>(m.rm_eo) == k.size();
}

} // namespace tessel::netstate
