// FullTextSieve's phrase matcher: does a candidate text contain the words
// of a search phrase, in order and next to each other? Built once per
// phrase and asked of many candidates.
//
//   FTSievePhraseMatcher matcher(u"last we", "en", kFTSieveMatchCaseInsensitive | kFTSieveMatchLastWordPrefix);
//   matcher.matches(u"Last Week");   // true
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/foundation/gnd_locale.h"

namespace tessel::fulltextsieve {

// Option bits.
inline constexpr uint64_t kFTSieveMatchCaseInsensitive = 0x1;
inline constexpr uint64_t kFTSieveMatchDiacriticInsensitive = 0x2;
// The phrase's last word may be the start of the candidate's word (the
// word the user is still typing).
inline constexpr uint64_t kFTSieveMatchLastWordPrefix = 0x4;
inline constexpr uint64_t kFTSieveMatchWidthInsensitive = 0x10;
// The phrase may begin at any word of the candidate, not only its first.
inline constexpr uint64_t kFTSieveMatchAnyWord = 0x40;

class FTSievePhraseMatcher {
public:
    // The language code ("tr", "en"; empty for the root rules) decides word
    // boundaries and letter case (the dotless i).
    FTSievePhraseMatcher(const std::u16string& phrase, std::string languageCode, uint64_t options);
    FTSievePhraseMatcher(const std::string& phrase, std::string languageCode, uint64_t options);

    // A phrase without words matches nothing.
    bool matches(const std::u16string& candidate) const;
    bool matches(const std::string& candidate) const;

    const std::vector<std::u16string>& phraseWords() const { return words_; }
    uint64_t options() const { return options_; }

private:
    std::vector<std::u16string> foldedWords(const std::u16string& text) const;
    std::string languageCode_;
    gnd::GndLocaleRef locale_;
    uint64_t options_;
    std::vector<std::u16string> words_;
};

} // namespace tessel::fulltextsieve
