// Key rules, and key patterns: POSIX extended regular expressions that must match a
// whole key. Internal to platform/netstate; the library checks patterns
// before sending them and the store again before using them.
#pragma once

#include <regex.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessel::netstate {

// Why `key` is refused (empty, longer than kMaxKeyLength, NUL), or empty
// when it is accepted.
std::string checkKey(std::string_view key);

// Why `pattern` is refused (too long, NUL, a back-reference, too costly
// to compile, or not a valid expression), or empty when it is accepted.
std::string checkPattern(std::string_view pattern);

class Pattern {
public:
    // Nullopt (with the reason in `why`) when checkPattern refuses it.
    static std::optional<Pattern> compile(std::string_view pattern, std::string* why = nullptr);

    // Whether the expression matches all of `key`.
    bool matches(std::string_view key) const;
    const std::string& text() const { return text_; }

private:
    struct Free {
        void operator()(regex_t* r) const {
            regfree(r);
            delete r;
        }
    };
    std::string text_;
    std::shared_ptr<regex_t> re_;
};

// Cost estimate used by checkPattern: roughly how many nodes the compiled
// expression has once bounded repetitions are expanded; saturates.
size_t patternCost(std::string_view pattern);

} // namespace tessel::netstate
