// How well a typed search string designates a candidate text (a mailbox
// name, a status word, a period's name, a person, a subject): a yes/no
// phrase match, and word-level scores of every search word against every
// candidate word (global best/worst/average, the last word's, one-to-one
// alignments and a log-likelihood of the alignment for ranking people).
// Suggesters take a candidate when it is an exact match or its average
// global score is above 70.
//
//   auto result = mf_fuzzyCompareOptions("inb", "Inbox", 7);
//   result->isExactMatch();          // true
//   result->averageGlobalScore();    // 98
//
// A result fills its caches on first use and belongs to one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/gnd_locale.h"
#include "platform/fulltextsieve/fts_phrase_matcher.h"

namespace tessel::quillon {

// Cache key of a phrase matcher: the search string, the locale and the
// caller's option bits.
class _MFFuzzyStringComparisonMatcherKey {
public:
    _MFFuzzyStringComparisonMatcherKey(std::string string, gnd::GndLocaleRef locale, uint64_t options)
        : string_(std::move(string)), locale_(std::move(locale)), options_(options) {}
    const std::string& string() const { return string_; }
    const gnd::GndLocaleRef& locale() const { return locale_; }
    uint64_t options() const { return options_; }
    // The string's hash XOR the locale's XOR the options.
    size_t hash() const;
    bool isEqual(const _MFFuzzyStringComparisonMatcherKey& other) const;
    bool operator==(const _MFFuzzyStringComparisonMatcherKey& other) const { return isEqual(other); }

private:
    std::string string_;
    gnd::GndLocaleRef locale_;
    uint64_t options_;
};

// The matcher's option bits for the caller's: bits 0 and 1 as they are,
// bit 2 as 0x54 (the last word may be a prefix, width ignored, the phrase
// anywhere in the candidate).
uint64_t MFFuzzyStringComparisonMatcherOptions(uint64_t options);

class MFFuzzyStringComparisonResult {
public:
    using ScoreMatrix = std::vector<std::vector<uint64_t>>;
    using Alignment = std::vector<int32_t>;

    // Designated initialiser: string 1 is the search string, string 2 the
    // candidate; an absent locale is the system locale. Only the exact
    // match is decided here.
    MFFuzzyStringComparisonResult(std::string string1, std::string string2, uint64_t options, gnd::GndLocaleRef locale);

    // The calling thread's matcher for the string, locale and options, from
    // its cache ("MFFuzzyStringComparisonMatcherCache" in the thread's
    // dictionary).
    static std::shared_ptr<const fulltextsieve::FTSievePhraseMatcher>
    matcherForSearchStringLocaleOptions(const std::string& string, const gnd::GndLocaleRef& locale, uint64_t options);

    const gnd::GndLocaleRef& locale() const { return locale_; }
    const std::string& string1() const { return string1_; }
    const std::string& string2() const { return string2_; }

    bool isExactMatch() const { return exactMatch_; }
    // Row i: search word i against every candidate word; none when either
    // string has no words.
    const std::optional<ScoreMatrix>& allScoreCombinations() const;
    bool hasEmptySentence() const;

    // The best score of each search word, in order.
    std::vector<uint64_t> _globalScores() const;
    enum class GlobalScorePredicate { Maximum, Minimum, Average };
    uint64_t _globalScoreWithPredicate(GlobalScorePredicate predicate) const;
    uint64_t bestGlobalScore() const { return _globalScoreWithPredicate(GlobalScorePredicate::Maximum); }
    uint64_t worstGlobalScore() const { return _globalScoreWithPredicate(GlobalScorePredicate::Minimum); }
    uint64_t averageGlobalScore() const { return _globalScoreWithPredicate(GlobalScorePredicate::Average); }
    uint64_t lastWordScore() const;

    // Greedy one-to-one: from the last search word to the first, each takes
    // the free candidate word of its highest score at or above the
    // threshold (the later of equals), else -1.
    Alignment _alignmentForThreshold(int32_t threshold) const;
    const Alignment& perfectAlignment() const; // threshold 97
    const Alignment& alignment() const;        // threshold 50
    // `alignment` with every entry before its trailing aligned run set to -1.
    const Alignment& tailAlignment() const;
    // Aligned entries at the end of `perfectAlignment`.
    uint64_t perfectAlignmentScore() const;
    // The folded candidate words aligned (threshold 50) with a score of at
    // least `threshold`, in search-word order.
    std::vector<std::string> alignedWordsWithFuzzyThreshold(double threshold) const;
    // 1.995 L + 0.005 P of the tail alignment (see the source).
    double alignmentLogScore() const;

    // "<MFFuzzyStringComparisonResult: address> "string1" vs "string2"".
    std::string description() const;
    std::string debugDescription() const;

    // Words beyond these counts are not scored: a pasted page compared with
    // a long subject must not make a matrix of millions of scores.
    static constexpr size_t kMaximumWords = 512;

private:
    gnd::GndLocaleRef locale_;
    std::string string1_;
    std::string string2_;
    // Caches, filled on first use.
    mutable std::optional<ScoreMatrix> allScoreCombinations_;
    mutable std::optional<Alignment> alignment_;
    mutable std::optional<Alignment> tailAlignment_;
    mutable std::optional<Alignment> perfectAlignment_;
    mutable std::vector<std::string> candidateWords_;
    mutable double alignmentLogScore_ = 0;
    bool exactMatch_ = false;
    mutable bool hasEmptySentence_ = false;
    mutable bool hasLogScore_ = false;
    mutable bool matrixComputed_ = false;
};
using MFFuzzyStringComparisonResultRef = std::shared_ptr<MFFuzzyStringComparisonResult>;

// The receiver (the search string) against a candidate, in the current
// locale or the given one (absent: the system locale).
MFFuzzyStringComparisonResultRef mf_fuzzyCompareOptions(const std::string& receiver, const std::string& candidate,
                                                 uint64_t options);
MFFuzzyStringComparisonResultRef mf_fuzzyCompareOptionsLocale(const std::string& receiver, const std::string& candidate,
                                                 uint64_t options, const gnd::GndLocaleRef& locale);

} // namespace tessel::quillon
