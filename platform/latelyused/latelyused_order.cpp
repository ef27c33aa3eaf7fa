/*
 * Turns a list of uses into a ranked list of addresses, and decides whether typed text matches a
 * contact's name or address. Ranking folds the uses into one score per address, then sorts the
 * scores. Both matchers put the two sides through the same folding before they compare, so a
 * change there shifts names, addresses and typed text together. Apart from one transliterator per
 * thread, nothing is kept between calls.
 */
#include "platform/latelyused/latelyused_order.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>

#include <unicode/brkiter.h>
#include <unicode/translit.h>
#include <unicode/unistr.h>

namespace tessel::latelyused {

std::vector<std::string> frecencyOrder(const std::vector<Use>& uses, double now) {
    struct Score {
        double sum = 0;
        double latest = -INFINITY;
    };
    std::map<std::string, Score> scores;
    for (const auto& use : uses) {
        // A date in the future counts as now.
        const double age = std::max(0.0, now - use.date);
        auto& s = scores[use.address];
        // A use of weight 3 aged 7 days adds 3 * 2^-0.5, about 2.12.
        s.sum += use.weight * std::exp2(-age / kHalfLifeSeconds);
        // Takes the date as given, not capped at now, so two future uses with equal sums still
        // rank by date.
        s.latest = std::max(s.latest, use.date);
    }
    std::vector<std::pair<std::string, Score>> ranked(scores.begin(), scores.end());
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
        // Compared exactly: a tolerance would not be transitive, and std::sort needs a strict weak
        // ordering.
        if (a.second.sum != b.second.sum) return a.second.sum > b.second.sum;
        if (a.second.latest != b.second.latest) return a.second.latest > b.second.latest;
        return a.first < b.first;
    });
    std::vector<std::string> out;
    out.reserve(ranked.size());
    for (auto& [address, score] : ranked) out.push_back(address);
    return out;
}

namespace {

// Case and diacritics away, one transliterator per thread (they are not
// thread-safe and costly to make).
icu::UnicodeString matchForm(const std::string& text) {
    thread_local std::unique_ptr<icu::Transliterator> fold = [] {
        UErrorCode status = U_ZERO_ERROR;
        // NFKD splits a letter from its marks, which is what lets the next step drop them.
        std::unique_ptr<icu::Transliterator> t(icu::Transliterator::createInstance(
            "NFKD; [:Nonspacing Mark:] Remove; Lower; NFC", UTRANS_FORWARD, status));
        return U_SUCCESS(status) ? std::move(t) : nullptr;
    }();
    auto s = icu::UnicodeString::fromUTF8(text);
    // The fallback folds case only, so "Å" then no longer matches "a".
    if (fold) fold->transliterate(s);
    else s.foldCase();
    return s;
}

std::vector<icu::UnicodeString> wordsOf(const icu::UnicodeString& s) {
    std::vector<icu::UnicodeString> words;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return words;
    it->setText(s);
    int32_t start = it->first();
    // The rule status belongs to the segment ending at `end`; spaces and punctuation fall below
    // the limit and are skipped.
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next())
        if (it->getRuleStatus() >= UBRK_WORD_NONE_LIMIT) words.push_back(s.tempSubStringBetween(start, end));
    return words;
}

} // namespace

bool tokenSearchMatches(const std::string& displayName, const std::string& text) {
    const auto wanted = wordsOf(matchForm(text));
    if (wanted.empty()) return false;
    const auto have = wordsOf(matchForm(displayName));
    for (const auto& w : wanted) {
        bool found = false;
        // One word of the name may serve several wanted words: "ann a" matches "Ann Lee".
        for (const auto& h : have)
            if (h.startsWith(w)) {
                found = true;
                break;
            }
        if (!found) return false;
    }
    return true;
}

bool prefixSearchMatches(const std::string& address, const std::string& text) {
    if (text.empty()) return false;
    return matchForm(address).startsWith(matchForm(text));
}

std::vector<std::string> distinctAddresses(const std::vector<Use>& uses) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto& use : uses)
        if (seen.insert(use.address).second) out.push_back(use.address);
    return out;
}

} // namespace tessel::latelyused
