// A tokenizer over a text in word-boundary units, by the Unicode word
// rules of ICU for a locale. Every segment between two boundaries is a
// token, the spaces and punctuation between words included; a token's type
// says whether it holds anything but letters, so callers that want words
// alone skip those. One tokenizer serves many texts: `setString` points it
// at the next one. Not for use by two threads at once.
//
//   GndStringTokenizer tokenizer(text, {0, int64_t(text.size())}, GndStringTokenizerUnitWordBoundary, locale);
//   while (uint64_t type = tokenizer.advanceToNextToken()) {
//       if (type & GndStringTokenizerTokenHasNonLettersMask) continue;
//       GndRange word = tokenizer.currentTokenRange();
//   }
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/gnd_locale.h"
#include "platform/foundation/gnd_range.h"

namespace tessel::gnd {

// Units (only word boundaries are offered).
inline constexpr uint64_t GndStringTokenizerUnitWordBoundary = 4;

// Token types: 0 when there is no further token; otherwise Normal with the
// bits of what else the token holds.
inline constexpr uint64_t GndStringTokenizerTokenNone = 0;
inline constexpr uint64_t GndStringTokenizerTokenNormal = 1;
inline constexpr uint64_t GndStringTokenizerTokenHasHasNumbersMask = 8;
inline constexpr uint64_t GndStringTokenizerTokenHasNonLettersMask = 0x10;
inline constexpr uint64_t GndStringTokenizerTokenIsCJWordMask = 0x20;

class GndStringTokenizer {
public:
    // The range is cut to the text. An absent locale is the system locale.
    GndStringTokenizer(std::u16string text, GndRange range, uint64_t unit, GndLocaleRef locale);
    ~GndStringTokenizer();
    GndStringTokenizer(const GndStringTokenizer&) = delete;
    GndStringTokenizer& operator=(const GndStringTokenizer&) = delete;

    // Starts again over another text; the next token is its first.
    void setString(std::u16string text, GndRange range);
    const std::u16string& string() const { return text_; }
    const GndLocaleRef& locale() const { return locale_; }

    // The next token's type, GndStringTokenizerTokenNone at the end (the
    // current range then has no location).
    uint64_t advanceToNextToken();
    GndRange currentTokenRange() const { return current_; }

private:
    struct Iterator;
    std::u16string text_;
    GndRange range_;
    GndLocaleRef locale_;
    std::unique_ptr<Iterator> iterator_;
    GndRange current_;
};

} // namespace tessel::gnd
