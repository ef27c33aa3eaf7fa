/*
 * Compares a search string with a candidate text in two separate ways. The phrase match is decided
 * in the constructor, with a matcher from the thread's cache. The word scores wait until asked for
 * and start from allScoreCombinations, which splits both strings into folded words and scores each
 * pair. The global scores take the best of each row, the alignments hand out candidate words one
 * to one, and the log score is built on the tail alignment. The const getters write their caches
 * without a lock.
 */
#include "mail/app/search/mf_fuzzy_string_comparison_result.h"

#include <algorithm>
#include <any>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "mail/app/model/mf_strings.h"
#include "mail/app/search/execution/mf_levenshtein.h"
#include "platform/foundation/gnd_thread_dictionary.h"

namespace tessel::quillon {

namespace {

constexpr const char* kMatcherCacheKey = "MFFuzzyStringComparisonMatcherCache";
// The thread's cache keeps this many matchers; past it, it starts again
// (a thread that serves every keystroke of many searches would otherwise
// keep one per string ever typed).
constexpr size_t kMatcherCacheLimit = 256;

struct KeyHash {
    size_t operator()(const _MFFuzzyStringComparisonMatcherKey& key) const { return key.hash(); }
};
using MatcherCache = std::unordered_map<_MFFuzzyStringComparisonMatcherKey,
                                        std::shared_ptr<const fulltextsieve::FTSievePhraseMatcher>, KeyHash>;

// ln 0.2 and ln 0.8: the odds of a gap between aligned words, and of none.
constexpr double kLogGap = -1.6094379124341003;
constexpr double kLogNoGap = -0.2231435513142097;
// The likelihood of a search word that found no candidate word.
constexpr double kUnalignedProbability = 0.005;

std::vector<std::string> limitedTokens(const std::string& text, const gnd::GndLocaleRef& locale) {
    std::vector<std::string> tokens = mf_tokensFoldedWithLocale(text, locale);
    // The words past the limit are dropped from the end; two full sides still make 512 x 512 =
    // 262,144 scores.
    if (tokens.size() > MFFuzzyStringComparisonResult::kMaximumWords)
        tokens.resize(MFFuzzyStringComparisonResult::kMaximumWords);
    return tokens;
}

} // namespace

// Must agree with isEqual: locales that GndLocalesEqual takes as equal need the same identifier
// here, or a lookup can miss an entry that is present. A null locale adds 0.
size_t _MFFuzzyStringComparisonMatcherKey::hash() const {
    const size_t localeHash = locale_ ? std::hash<std::string>()(locale_->localeIdentifier()) : 0;
    return std::hash<std::string>()(string_) ^ localeHash ^ size_t(options_);
}

bool _MFFuzzyStringComparisonMatcherKey::isEqual(const _MFFuzzyStringComparisonMatcherKey& other) const {
    return string_ == other.string_ && gnd::GndLocalesEqual(locale_, other.locale_) && options_ == other.options_;
}

// For example, 7 gives 3 | 0x54 = 0x57. Higher bits are dropped here, but the cache key holds the
// caller's raw options, so 7 and 15 get separate entries for the same matcher bits.
uint64_t MFFuzzyStringComparisonMatcherOptions(uint64_t options) {
    return (options & 0x3) | ((options & 0x4) ? 0x54 : 0);
}

std::shared_ptr<const fulltextsieve::FTSievePhraseMatcher>
MFFuzzyStringComparisonResult::matcherForSearchStringLocaleOptions(const std::string& string,
                                                                   const gnd::GndLocaleRef& locale, uint64_t options) {
    gnd::GndThreadDictionary& dictionary = gnd::GndCurrentThreadDictionary();
    std::any& slot = dictionary[kMatcherCacheKey];
    auto* cache = std::any_cast<std::shared_ptr<MatcherCache>>(&slot);
    // any_cast gives null when the slot is empty or holds another type, and a new cache then takes
    // its place. The pointer has to be fetched again afterwards, to point at the new value.
    if (!cache || !*cache) {
        slot = std::make_shared<MatcherCache>();
        cache = std::any_cast<std::shared_ptr<MatcherCache>>(&slot);
    }
    _MFFuzzyStringComparisonMatcherKey key(string, locale, options);
    auto it = (*cache)->find(key);
    if (it != (*cache)->end()) return it->second;
    // The 257th distinct key empties the cache and is then stored alone. Matchers handed out
    // earlier live on through their callers' shared pointers.
    if ((*cache)->size() >= kMatcherCacheLimit) (*cache)->clear();
    auto matcher = std::make_shared<const fulltextsieve::FTSievePhraseMatcher>(
        string, locale ? locale->languageCode() : std::string(), MFFuzzyStringComparisonMatcherOptions(options));
    (*cache)->emplace(std::move(key), matcher);
    return matcher;
}

MFFuzzyStringComparisonResult::MFFuzzyStringComparisonResult(std::string string1, std::string string2, uint64_t options,
                                                             gnd::GndLocaleRef locale)
    : locale_(locale ? std::move(locale) : gnd::GndLocale::systemLocale()),
      string1_(std::move(string1)),
      string2_(std::move(string2)) {
    // Reads the members, since the parameters have been moved from. The matcher is therefore
    // cached under the resolved locale, not under a null one.
    exactMatch_ = matcherForSearchStringLocaleOptions(string1_, locale_, options)->matches(string2_);
}

const std::optional<MFFuzzyStringComparisonResult::ScoreMatrix>&
MFFuzzyStringComparisonResult::allScoreCombinations() const {
    if (matrixComputed_ || hasEmptySentence_) return allScoreCombinations_;
    matrixComputed_ = true;
    const std::vector<std::string> searchWords = limitedTokens(string1_, locale_);
    // Columns of the matrix and candidateWords_ share one index. The alignment methods rely on
    // this vector, so they call this method before they read it.
    candidateWords_ = limitedTokens(string2_, locale_);
    // The matrix stays absent, not empty, and the flag stops later calls from splitting the
    // strings again.
    if (searchWords.empty() || candidateWords_.empty()) {
        hasEmptySentence_ = true;
        return allScoreCombinations_;
    }
    // Each word once in UTF-16, not once per pair.
    std::vector<std::u16string> candidates;
    candidates.reserve(candidateWords_.size());
    for (const std::string& word : candidateWords_) candidates.push_back(gnd::GndUTF16FromUTF8(word));
    ScoreMatrix matrix;
    matrix.reserve(searchWords.size());
    for (const std::string& searchWord : searchWords) {
        const std::u16string search16 = gnd::GndUTF16FromUTF8(searchWord);
        std::vector<uint64_t> row;
        row.reserve(candidates.size());
        for (const std::u16string& candidate : candidates) row.push_back(mf_levenshteinScore(candidate, search16));
        matrix.push_back(std::move(row));
    }
    allScoreCombinations_ = std::move(matrix);
    return allScoreCombinations_;
}

bool MFFuzzyStringComparisonResult::hasEmptySentence() const {
    allScoreCombinations();
    return hasEmptySentence_;
}

std::vector<uint64_t> MFFuzzyStringComparisonResult::_globalScores() const {
    std::vector<uint64_t> scores;
    const auto& matrix = allScoreCombinations();
    if (!matrix) return scores;
    // Each search word is judged on its own, so two of them may have the same candidate word as
    // their best, unlike in the alignments.
    for (const auto& row : *matrix) scores.push_back(row.empty() ? 0 : *std::max_element(row.begin(), row.end()));
    return scores;
}

uint64_t MFFuzzyStringComparisonResult::_globalScoreWithPredicate(GlobalScorePredicate predicate) const {
    const std::vector<uint64_t> scores = _globalScores();
    if (scores.empty()) return 0;
    switch (predicate) {
    case GlobalScorePredicate::Maximum:
        return *std::max_element(scores.begin(), scores.end());
    case GlobalScorePredicate::Minimum:
        return *std::min_element(scores.begin(), scores.end());
    case GlobalScorePredicate::Average: {
        uint64_t sum = 0;
        for (uint64_t score : scores) sum += score;
        // Integer division rounds down: scores of 98 and 71 give 169 / 2 = 84.
        return sum / scores.size();
    }
    }
    return 0;
}

uint64_t MFFuzzyStringComparisonResult::lastWordScore() const {
    const auto& matrix = allScoreCombinations();
    if (!matrix || matrix->empty() || matrix->back().empty()) return 0;
    return *std::max_element(matrix->back().begin(), matrix->back().end());
}

MFFuzzyStringComparisonResult::Alignment MFFuzzyStringComparisonResult::_alignmentForThreshold(int32_t threshold) const {
    Alignment result;
    const auto& matrix = allScoreCombinations();
    if (!matrix) return result;
    std::vector<bool> used(candidateWords_.size(), false);
    result.assign(matrix->size(), -1);
    // Going backwards gives the last search word first pick. With rows {90, 60} and {95, 80} and a
    // threshold of 50, word 1 takes candidate 0 at 95, word 0 has to settle for candidate 1 at 60,
    // and the result is {1, 0}.
    for (size_t i = matrix->size(); i-- > 0;) {
        const auto& row = (*matrix)[i];
        int64_t best = -1;
        int32_t chosen = -1;
        for (size_t j = 0; j < row.size(); ++j) {
            const int64_t score = int64_t(row[j]);
            // Starting from -1, best never blocks the first pick, which is left to the threshold;
            // after that, >= lets a later column of equal score replace an earlier one.
            if (score >= best && score >= threshold && !used[j]) {
                best = score;
                chosen = int32_t(j);
            }
        }
        result[i] = chosen;
        if (chosen != -1) used[size_t(chosen)] = true;
    }
    return result;
}

const MFFuzzyStringComparisonResult::Alignment& MFFuzzyStringComparisonResult::perfectAlignment() const {
    // The optional tells "not computed yet" from "computed and empty", which is what strings
    // without words give.
    if (!perfectAlignment_) perfectAlignment_ = _alignmentForThreshold(97);
    return *perfectAlignment_;
}

const MFFuzzyStringComparisonResult::Alignment& MFFuzzyStringComparisonResult::alignment() const {
    if (!alignment_) alignment_ = _alignmentForThreshold(50);
    return *alignment_;
}

const MFFuzzyStringComparisonResult::Alignment& MFFuzzyStringComparisonResult::tailAlignment() const {
    if (!tailAlignment_) {
        Alignment tail = alignment();
        bool cut = false;
        // Seen from the end, the first -1 wipes out everything before it: {0, -1, 2, 3} becomes
        // {-1, -1, 2, 3}. If the last search word is unaligned, no entry is left.
        for (size_t i = tail.size(); i-- > 0;) {
            if (tail[i] == -1) cut = true;
            if (cut) tail[i] = -1;
        }
        tailAlignment_ = std::move(tail);
    }
    return *tailAlignment_;
}

uint64_t MFFuzzyStringComparisonResult::perfectAlignmentScore() const {
    const Alignment& perfect = perfectAlignment();
    uint64_t count = 0;
    // The first test also steps the index that the second one uses, so their order matters. {4,
    // -1, 0, 1} counts 2.
    for (size_t i = perfect.size(); i-- > 0 && perfect[i] != -1;) ++count;
    return count;
}

std::vector<std::string> MFFuzzyStringComparisonResult::alignedWordsWithFuzzyThreshold(double threshold) const {
    std::vector<std::string> words;
    const Alignment& aligned = alignment();
    const auto& matrix = allScoreCombinations();
    if (!matrix) return words;
    for (size_t i = 0; i < aligned.size(); ++i) {
        const int32_t j = aligned[i];
        if (j == -1) continue;
        // Entries of alignment() already score at least 50, so a lower threshold filters out
        // nothing more.
        if (double((*matrix)[i][size_t(j)]) >= threshold) words.push_back(candidateWords_[size_t(j)]);
    }
    return words;
}

double MFFuzzyStringComparisonResult::alignmentLogScore() const {
    if (hasLogScore_) return alignmentLogScore_;
    const Alignment& tail = tailAlignment();
    const auto& matrix = allScoreCombinations();
    // L: how likely each search word's match is; G: how far the aligned
    // words stray from following one another from the first candidate word.
    double likelihood = 0;
    for (size_t i = 0; i < tail.size(); ++i) {
        // Without a matrix the tail is empty and this line is not reached. An aligned score is at
        // least 50, so p is at least 0.5 and its logarithm finite; an unaligned word adds ln
        // 0.005, about -5.3.
        const double p = tail[i] != -1 ? double((*matrix)[i][size_t(tail[i])]) / 100.0 : kUnalignedProbability;
        likelihood += std::log(p);
    }
    double gaps = 0;
    int64_t previous = -1;
    for (int32_t v : tail) {
        if (v == -1) continue;
        // For {2, 3}, candidate 0 was expected first, so d = -2 adds 4; 3 then follows 2 and adds
        // nothing. Unaligned entries leave the expected position as it was.
        if (v != previous + 1) {
            const double d = double(previous + 1 - v);
            gaps += d * d;
        }
        previous = v;
    }
    // No gaps give 1.609 - 0.223 = 1.386, and gaps of 4 give 3 x -1.609 - 0.223 = -5.05. The
    // weight of 0.005 below shrinks that difference of 6.44 to 0.03, so position counts for little
    // beside the word scores.
    const double positional = (gaps - 1) * kLogGap + kLogNoGap;
    alignmentLogScore_ = likelihood + (0.995 * likelihood + 0.005 * positional);
    hasLogScore_ = true;
    return alignmentLogScore_;
}

std::string MFFuzzyStringComparisonResult::description() const {
    return "<MFFuzzyStringComparisonResult: " + MFPointerDescription(this) + "> \"" + string1_ + "\" vs \"" + string2_ + "\"";
}

std::string MFFuzzyStringComparisonResult::debugDescription() const {
    char buffer[256];
    // Calling this fills the matrix, alignment and log score caches, so it costs a full comparison
    // on a fresh result.
    std::snprintf(buffer, sizeof buffer, " exact-match=%d scores=(b%" PRIu64 "/a%" PRIu64 "/w%" PRIu64 "/lw%" PRIu64
                  "/pa%" PRIu64 "/alog=%g)",
                  exactMatch_ ? 1 : 0, bestGlobalScore(), averageGlobalScore(), worstGlobalScore(), lastWordScore(),
                  perfectAlignmentScore(), alignmentLogScore());
    return description() + buffer;
}

MFFuzzyStringComparisonResultRef mf_fuzzyCompareOptionsLocale(const std::string& receiver, const std::string& candidate,
                                                 uint64_t options, const gnd::GndLocaleRef& locale) {
    return std::make_shared<MFFuzzyStringComparisonResult>(receiver, candidate, options, locale);
}

MFFuzzyStringComparisonResultRef mf_fuzzyCompareOptions(const std::string& receiver, const std::string& candidate,
                                                 uint64_t options) {
    return mf_fuzzyCompareOptionsLocale(receiver, candidate, options, gnd::GndLocale::currentLocale());
}

} // namespace tessel::quillon
