#include "mail/app/search/execution/mf_levenshtein.h"

#include <algorithm>
#include <any>

#include "platform/foundation/gnd_string_folding.h"
#include "platform/foundation/gnd_thread_dictionary.h"

namespace tessel::quillon {

uint32_t levenshtein_damerau_distance(std::u16string_view a, std::u16string_view b, bool prefix) {
    const size_t m = a.size();
    if (m == 0) return prefix ? 0 : uint32_t(std::min<size_t>(b.size(), UINT32_MAX));
    const bool prefixMode = prefix && m < b.size();
    // In prefix mode no prefix longer than 2m can be closer than the one of
    // length m (its distance is at most m, theirs at least their surplus),
    // so the rest of b is never read.
    if (prefixMode && b.size() > 2 * m) b = b.substr(0, 2 * m);
    const size_t n = b.size();

    // `previous` is row i-1; `current` holds row i-2 until row i
    // overwrites it, so each cell's row i-2 value is kept before it goes.
    std::vector<uint32_t> previous(n + 1), current(n + 1);
    for (size_t j = 0; j <= n; ++j) previous[j] = uint32_t(j);
    for (size_t i = 1; i <= m; ++i) {
        uint32_t older2 = 0;                // row i-2 at column j-2
        uint32_t older1 = current[0];       // row i-2 at column j-1
        current[0] = uint32_t(i);
        for (size_t j = 1; j <= n; ++j) {
            const uint32_t older0 = current[j];
            const uint32_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            uint32_t value = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
            if (i >= 2 && j >= 2 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) value = std::min(value, older2 + 1);
            current[j] = value;
            older2 = older1;
            older1 = older0;
        }
        std::swap(previous, current);
    }
    if (!prefixMode) return previous[n];
    return *std::min_element(previous.begin() + ptrdiff_t(m), previous.end());
}

uint32_t levenshtein_damerau_distance_within(std::u16string_view a, std::u16string_view b, bool prefix,
                                             uint32_t limit) {
    const uint32_t cap = limit + 1;
    const size_t m = a.size();
    const bool prefixMode = prefix && m < b.size();
    if (m == 0) return prefix ? 0 : uint32_t(std::min<size_t>(b.size(), cap));
    if (!prefixMode) {
        const size_t surplus = m > b.size() ? m - b.size() : b.size() - m;
        if (surplus > limit) return cap;
    } else if (b.size() > m + limit) {
        // A prefix more than `limit` longer than a is more than `limit` away.
        b = b.substr(0, m + limit);
    }
    const size_t n = b.size();
    const size_t k = limit;

    // Three rows, each filled only within k of the diagonal; the cell just
    // outside either edge of a row is set to the cap so that the next row
    // reads it as too far.
    std::vector<uint32_t> older(n + 1, cap), previous(n + 1, cap), current(n + 1, cap);
    for (size_t j = 0; j <= std::min(n, k); ++j) previous[j] = uint32_t(j);
    for (size_t i = 1; i <= m; ++i) {
        const size_t lo = i > k ? i - k : 1;
        const size_t hi = std::min(n, i + k);
        current[0] = i <= k ? uint32_t(i) : cap;
        if (lo > 1) current[lo - 1] = cap;
        if (hi + 1 <= n) current[hi + 1] = cap;
        for (size_t j = lo; j <= hi; ++j) {
            const uint32_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            uint32_t value = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
            if (i >= 2 && j >= 2 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) value = std::min(value, older[j - 2] + 1);
            current[j] = std::min(value, cap);
        }
        std::swap(older, previous);
        std::swap(previous, current);
    }
    if (!prefixMode) return std::min(previous[n], cap);
    return std::min(*std::min_element(previous.begin() + ptrdiff_t(m), previous.end()), cap);
}

uint64_t mf_levenshteinScore(std::u16string_view receiver, std::u16string_view searchWord) {
    if (receiver.empty()) return searchWord.empty() ? 100 : 0;
    if (searchWord.empty()) return 0;
    const bool prefix = searchWord.size() < receiver.size();
    // Only distances up to 3 score; the bounded form gives those exactly.
    const uint32_t distance = levenshtein_damerau_distance_within(searchWord, receiver, prefix, 3);
    if (distance > 3) return 0;
    const int64_t length = int64_t(searchWord.size());
    int64_t score = 100 - int64_t(distance) * 100 / length;
    if (score < 0) score = 0;
    // A prefix never scores 100: times 0.98, truncated.
    if (prefix) score = score * 98 / 100;
    return uint64_t(score);
}

uint64_t mf_levenshteinScore(const std::string& receiver, const std::string& searchWord) {
    return mf_levenshteinScore(gnd::GndUTF16FromUTF8(receiver), gnd::GndUTF16FromUTF8(searchWord));
}

std::u16string mf_foldedStringWithLocale(const std::u16string& text, const gnd::GndLocaleRef& locale) {
    return gnd::GndStringByFoldingWithOptions(text, kMFLevenshteinFoldingOptions, locale);
}

std::string mf_foldedStringWithLocale(const std::string& text, const gnd::GndLocaleRef& locale) {
    return gnd::GndStringByFoldingWithOptions(text, kMFLevenshteinFoldingOptions, locale);
}

std::shared_ptr<gnd::GndStringTokenizer> _mf_wordTokenizerWithLocale(const std::u16string& text,
                                                                     const gnd::GndLocaleRef& locale) {
    const gnd::GndLocaleRef wanted = locale ? locale : gnd::GndLocale::systemLocale();
    gnd::GndThreadDictionary& dictionary = gnd::GndCurrentThreadDictionary();
    auto tokenizerEntry = dictionary.find(kMFCachedWordTokenizerKey);
    auto localeEntry = dictionary.find(kMFCachedWordTokenizerLocaleKey);
    if (tokenizerEntry != dictionary.end() && localeEntry != dictionary.end()) {
        auto* cached = std::any_cast<std::shared_ptr<gnd::GndStringTokenizer>>(&tokenizerEntry->second);
        auto* cachedLocale = std::any_cast<gnd::GndLocaleRef>(&localeEntry->second);
        if (cached && *cached && cachedLocale && gnd::GndLocalesEqual(*cachedLocale, wanted)) {
            (*cached)->setString(text, {0, int64_t(text.size())});
            return *cached;
        }
    }
    auto tokenizer = std::make_shared<gnd::GndStringTokenizer>(text, gnd::GndRange{0, int64_t(text.size())},
                                                               gnd::GndStringTokenizerUnitWordBoundary, wanted);
    dictionary[kMFCachedWordTokenizerKey] = tokenizer;
    dictionary[kMFCachedWordTokenizerLocaleKey] = wanted;
    return tokenizer;
}

std::vector<std::string> mf_tokensFoldedWithLocale(const std::string& text, const gnd::GndLocaleRef& locale) {
    const std::u16string text16 = gnd::GndUTF16FromUTF8(text);
    const std::shared_ptr<gnd::GndStringTokenizer> tokenizer = _mf_wordTokenizerWithLocale(text16, locale);
    std::vector<std::string> tokens;
    for (;;) {
        const uint64_t type = tokenizer->advanceToNextToken();
        const gnd::GndRange range = tokenizer->currentTokenRange();
        if (type == gnd::GndStringTokenizerTokenNone) {
            if (!range.found()) break;
            continue;
        }
        if (type & gnd::GndStringTokenizerTokenHasNonLettersMask) continue;
        const std::u16string word = text16.substr(size_t(range.location), size_t(range.length));
        tokens.push_back(gnd::GndUTF8FromUTF16(mf_foldedStringWithLocale(word, locale)));
    }
    return tokens;
}

} // namespace tessel::quillon
