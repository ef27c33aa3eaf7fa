/*
 * Answers whether a phrase occurs in a text by comparing lists of folded words. The constructor
 * folds the phrase once, and matches() folds each candidate through the same foldedWords(), so
 * plain equality of strings is enough afterwards. Without kFTSieveMatchAnyWord the phrase is
 * compared at the candidate's first word. With it, the words before the last are searched for, and
 * the last, which may be a mere prefix, is tested apart.
 */
#include "platform/fulltextsieve/fts_phrase_matcher.h"

#include "platform/foundation/gnd_string_folding.h"
#include "platform/fulltextsieve/fts_tokens.h"

namespace tessel::fulltextsieve {

// foldedWords() reads options_ and locale_, so words_ has to stay declared after them in the
// class: members are initialised in order of declaration.
FTSievePhraseMatcher::FTSievePhraseMatcher(const std::u16string& phrase, std::string languageCode, uint64_t options)
    : languageCode_(std::move(languageCode)),
      locale_(languageCode_.empty() ? gnd::GndLocale::systemLocale() : gnd::GndLocale::localeWithLocaleIdentifier(languageCode_)),
      options_(options),
      words_(foldedWords(phrase)) {}

FTSievePhraseMatcher::FTSievePhraseMatcher(const std::string& phrase, std::string languageCode, uint64_t options)
    : FTSievePhraseMatcher(gnd::GndUTF16FromUTF8(phrase), std::move(languageCode), options) {}

std::vector<std::u16string> FTSievePhraseMatcher::foldedWords(const std::u16string& text) const {
    uint64_t folding = 0;
    if (options_ & kFTSieveMatchCaseInsensitive) folding |= gnd::GndCaseInsensitiveSearch;
    if (options_ & kFTSieveMatchDiacriticInsensitive) folding |= gnd::GndDiacriticInsensitiveSearch;
    if (options_ & kFTSieveMatchWidthInsensitive) folding |= gnd::GndWidthInsensitiveSearch;
    std::vector<std::u16string> words;
    // Tokens without a letter or digit are not reported, so "last, week" and "last week" give the
    // same words.
    FTSieveEnumerateTokens(text, 0, locale_, [&](const FTSieveToken& token, bool&) {
        words.push_back(gnd::GndStringByFoldingWithOptions(token.text, folding, locale_));
    });
    return words;
}

bool FTSievePhraseMatcher::matches(const std::u16string& candidate) const {
    if (words_.empty()) return false;
    const std::vector<std::u16string> words = foldedWords(candidate);
    const size_t k = words_.size();
    if (words.size() < k) return false;
    const std::u16string& lastWord = words_.back();
    auto lastMatches = [&](const std::u16string& have) {
        if (options_ & kFTSieveMatchLastWordPrefix) return have.size() >= lastWord.size() && have.compare(0, lastWord.size(), lastWord) == 0;
        return have == lastWord;
    };
    if (!(options_ & kFTSieveMatchAnyWord)) {
        for (size_t i = 0; i + 1 < k; ++i)
            if (words[i] != words_[i]) return false;
        return lastMatches(words[k - 1]);
    }
    // The words before the last must appear together exactly: found by
    // Knuth-Morris-Pratt over words, so a long phrase against a long text
    // costs their lengths, not their product.
    const size_t p = k - 1;
    // A phrase of one word has nothing before its last, and the tables below need at least one
    // entry.
    if (p == 0) {
        for (const auto& w : words)
            if (lastMatches(w)) return true;
        return false;
    }
    // failure[i] is the length of the longest proper prefix of the phrase that also ends at word
    // i: for "a b a" it is 0, 0, 1.
    std::vector<size_t> failure(p, 0);
    for (size_t i = 1, len = 0; i < p;) {
        if (words_[i] == words_[len]) failure[i++] = ++len;
        else if (len) len = failure[len - 1];
        else failure[i++] = 0;
    }
    for (size_t i = 0, matched = 0; i < words.size();) {
        if (words[i] == words_[matched]) {
            ++i;
            if (++matched == p) {
                if (i < words.size() && lastMatches(words[i])) return true;
                // Falls back without advancing `i`, so the word that failed as the last can still
                // extend a shorter match. For "a a b" in "a a a b", the third "a" fails as the
                // last word, `matched` drops to 1, the same "a" raises it to 2 again, and "b" then
                // completes the phrase.
                matched = failure[matched - 1];
            }
        } else if (matched) {
            matched = failure[matched - 1];
        } else {
            ++i;
        }
    }
    return false;
}

bool FTSievePhraseMatcher::matches(const std::string& candidate) const {
    return matches(gnd::GndUTF16FromUTF8(candidate));
}

} // namespace tessel::fulltextsieve
