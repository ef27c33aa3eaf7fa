/*
 * Finds the words of a text that begin with a typed term by comparing collation sort keys, and
 * returns their UTF-16 ranges. Terms are keyed in the same locale the tokenizer uses later; one
 * token loop then hands the matches to a collector that counts and merges them. An optional 64-bit
 * mask carries the terms already matched from one call to the next. The address functions build on
 * this, trying the display name before the bare address and joining the entries into one line with
 * shifted ranges.
 */
#include "mail/app/list/mf_search_term_matching.h"

#include <algorithm>
#include <bit>

#include "platform/composesheet/mf_address_atom.h"
#include "platform/foundation/gnd_string_folding.h"
#include "platform/fulltextsieve/fts_tokens.h"
#include "platform/mailengine/support/mf_email_set.h"

namespace tessel::quillon {

namespace {

// The locale of both the terms' keys and the texts' tokens.
const gnd::GndLocaleRef& matchingLocale() {
    // Held for the whole process, so that keys made early and tokens read later use one locale;
    // keys of different collations do not compare.
    static const gnd::GndLocaleRef locale = gnd::GndLocale::currentLocale();
    return locale;
}

size_t setBits(uint64_t mask) { return size_t(std::popcount(mask)); }

// A null mask never counts as complete. With more than 64 terms the bit count stays below
// termCount, so the search is not cut short; with no terms, any mask is already complete.
bool allTermsSeen(const uint64_t* mask, size_t termCount) {
    return mask && setBits(*mask) >= termCount;
}

// Collects matches into ranges, coalescing those with only white space
// between them when asked.
class RangeCollector {
public:
    RangeCollector(const std::u16string& text, uint64_t options) : text_(text), options_(options) {}

    // Counts each match before merging, so the count can exceed the number of ranges.
    void report(gnd::GndRange match) {
        ++count_;
        if (options_ & MFSearchTermMatchWordEndBonus) {
            // In "cat food" the term "ca" ends before a letter and adds 1, while "cat" ends before
            // the space and adds 2.
            const int64_t end = match.end();
            if (end == int64_t(text_.size()) || !gnd::GndCharacterIsLetter(gnd::GndCharacterAtIndex(text_, size_t(end))))
                ++count_;
        }
        if (!(options_ & MFSearchTermMatchCoalesce)) {
            append(match);
            return;
        }
        if (!pending_.found()) {
            pending_ = match;
            return;
        }
        // For "new york" with both words matched, pending is {0, 3} and the next match {4, 4};
        // unit 3 is a space, so they join as {0, 8}. A match that touches or overlaps the pending
        // one has no gap to test and joins as well.
        const int64_t end = pending_.end();
        if (match.location > end && match.location <= int64_t(text_.size()) && hasNonSpace(end, match.location)) {
            append(pending_);
            pending_ = match;
        } else {
            pending_ = gnd::GndUnionRange(pending_, match);
        }
    }

    // Flushes the range report() holds back and moves the ranges out, so it is to be called once.
    // No match gives nullopt, not an empty vector.
    std::optional<MFSearchTermRanges> finish(int64_t* matchCount) {
        if (pending_.found()) append(pending_);
        pending_ = {};
        if (matchCount) *matchCount = count_;
        return std::move(ranges_);
    }

private:
    bool hasNonSpace(int64_t from, int64_t to) const {
        for (int64_t i = from; i < to; ++i)
            if (!gnd::GndCharacterIsWhitespaceOrNewline(text_[size_t(i)])) return true;
        return false;
    }
    void append(gnd::GndRange range) {
        if (!ranges_) ranges_.emplace();
        ranges_->push_back(range);
    }

    const std::u16string& text_;
    uint64_t options_;
    int64_t count_ = 0;
    gnd::GndRange pending_;
    std::optional<MFSearchTermRanges> ranges_;
};

std::optional<MFSearchTermRanges> rangesInText(const std::u16string& text, const std::vector<MFSearchTerm>& terms,
                                               const std::vector<std::u16string>& tokens16, uint64_t options,
                                               int64_t* matchCount, uint64_t* mask) {
    RangeCollector collector(text, options);
    if (text.empty() || terms.empty() || allTermsSeen(mask, terms.size())) return collector.finish(matchCount);

    constexpr uint64_t anchored =
        gnd::GndCaseInsensitiveSearch | gnd::GndDiacriticInsensitiveSearch | gnd::GndAnchoredSearch;
    constexpr uint64_t unanchored = gnd::GndCaseInsensitiveSearch | gnd::GndDiacriticInsensitiveSearch;
    const gnd::GndLocaleRef& locale = matchingLocale();
    fulltextsieve::FTSieveEnumerateTokens(
        text, fulltextsieve::kFTSieveTokenizeWithSortKeys, locale,
        [&](const fulltextsieve::FTSieveToken& token, bool& stop) {
            if (!token.range.found() || token.range.location < 0 || token.range.length < 0) return;
            for (size_t index = 0; index < terms.size(); ++index) {
                // The mask has 64 bits; a term past index 63 is matched but never marked, so it
                // can match again.
                const bool recorded = index < 64;
                // A marked term yields no further range in this text; without a mask a term can
                // match word after word.
                if (mask && recorded && (*mask & (uint64_t(1) << index))) continue;
                const MFSearchTerm& term = terms[index];
                if (!term.isPrefixOfSortKey(token.sortKey)) continue;
                // The key prefix says nothing of the length in characters, so the anchored search
                // both confirms the match at the token's start and measures it.
                const gnd::GndRange found = gnd::GndRangeOfString(token.text, tokens16[index], anchored, locale);
                if (!found.found()) continue;
                if (mask && recorded) *mask |= uint64_t(1) << index;
                // The found range is relative to the token, the match to the whole text: a token
                // at 10 with found {0, 3} gives {10, 3}.
                gnd::GndRange match{token.range.location + found.location, std::min(token.range.length, found.length)};
                if (token.flags & fulltextsieve::kFTSieveTokenFlagDerived) {
                    // The token's text is a normalised form: find the term
                    // in the text's own units instead.
                    const gnd::GndRange own = gnd::GndRangeOfString(text, tokens16[index], unanchored, token.range, locale);
                    if (own.found()) match = own;
                }
                collector.report(match);
                // One word goes to the first term that fits. With a mask and the terms "a" and
                // "an", the text "an ant" marks "a" at the first word and "an" at the second.
                break;
            }
            if (allTermsSeen(mask, terms.size())) stop = true;
        });
    return collector.finish(matchCount);
}

std::vector<std::u16string> termTokens(const std::vector<MFSearchTerm>& terms) {
    std::vector<std::u16string> tokens;
    tokens.reserve(terms.size());
    for (const MFSearchTerm& term : terms) tokens.push_back(gnd::GndUTF16FromUTF8(term.token()));
    return tokens;
}

std::optional<MFSearchTermRanges> rangesInString(const std::string& string, const std::vector<MFSearchTerm>& terms,
                                                 const std::vector<std::u16string>& tokens16, uint64_t options,
                                                 int64_t* matchCount, uint64_t* mask) {
    if (string.empty() || terms.empty() || allTermsSeen(mask, terms.size())) {
        // No collector exists yet to write the count, so it is zeroed here and the caller's
        // variable is not left stale.
        if (matchCount) *matchCount = 0;
        return std::nullopt;
    }
    return rangesInText(gnd::GndUTF16FromUTF8(string), terms, tokens16, options, matchCount, mask);
}

// Ranges count UTF-16 units while the strings are UTF-8: a precomposed e-acute is two bytes but
// one unit.
int64_t utf16Length(const std::string& text) { return int64_t(gnd::GndUTF16FromUTF8(text).size()); }

} // namespace

std::vector<MFSearchTerm> MFSearchTermsForStrings(const std::vector<std::string>& strings) {
    std::vector<MFSearchTerm> terms;
    terms.reserve(strings.size());
    for (const std::string& s : strings)
        terms.emplace_back(s, fulltextsieve::FTSieveCopySortKeyForTerm(s, matchingLocale()));
    return terms;
}

std::optional<MFSearchTermRanges> MFCopyRangesOfSearchTermsInStringWithMatchCount(const std::string& string,
                                                                                const std::vector<MFSearchTerm>& terms,
                                                                                uint64_t options, int64_t* matchCount,
                                                                                uint64_t* mask) {
    return rangesInString(string, terms, termTokens(terms), options, matchCount, mask);
}

std::optional<MFSearchTermRanges> MFCopyRangesOfSearchTermsInString(const std::string& string,
                                                                  const std::vector<MFSearchTerm>& terms,
                                                                  uint64_t options, uint64_t* mask) {
    return MFCopyRangesOfSearchTermsInStringWithMatchCount(string, terms, options, nullptr, mask);
}

void MFEnumerateSearchTermRangesInAddressList(const std::vector<std::string>& addresses,
                                              const std::vector<MFSearchTerm>& terms, uint64_t options, uint64_t* mask,
                                              const MFSearchTermAddressBlock& block) {
    // With a mask that is already complete, or any mask and no terms, the block is not called at
    // all.
    if (addresses.empty() || allTermsSeen(mask, terms.size())) return;
    const std::vector<std::u16string> tokens16 = termTokens(terms);
    // Each address starts from this snapshot. With entry mask 01, term 0 is skipped throughout,
    // while term 1, matched in the first address, is searched again in the second.
    const uint64_t atEntry = mask ? *mask : 0;
    for (const std::string& address : addresses) {
        uint64_t working = atEntry;
        uint64_t* workingMask = mask ? &working : nullptr;
        const std::string bare = mail::mf_uncommentedAddress(address).value_or(address);
        const std::string comment = compose::mf_addressComment(address);
        std::optional<std::string> matched;
        std::optional<MFSearchTermRanges> ranges;
        int64_t count = 0;
        if (!comment.empty() && !gnd::GndStringsEqualCaseInsensitive(comment, bare, matchingLocale())) {
            ranges = rangesInString(comment, terms, tokens16, options, &count, workingMask);
            if (ranges) matched = comment;
        }
        if (!matched) {
            // The comment's search may have marked nothing; start the bare
            // address from the entry mask again either way.
            working = atEntry;
            ranges = rangesInString(bare, terms, tokens16, options, &count, workingMask);
            if (ranges) matched = bare;
            else count = 0;
        }
        bool stop = false;
        block(address, matched, ranges, count, stop);
        // Merged after the block, which therefore sees the caller's mask without this address's
        // bits, and before the stop check, so a stopping address still counts.
        if (mask) *mask |= working;
        if (stop) break;
    }
}

std::optional<std::string> MFCopyAddressListStringWithSearchTermRanges(const std::vector<std::string>& addresses,
                                                                      const std::vector<MFSearchTerm>& terms,
                                                                      uint64_t options,
                                                                      std::optional<MFSearchTermRanges>* ranges) {
    // Cleared before the early return so that no ranges of an earlier call survive.
    if (ranges) ranges->reset();
    if (addresses.empty()) return std::nullopt;
    std::vector<std::string> strings;
    std::vector<MFSearchTermRanges> stringRanges;
    std::vector<int64_t> counts; // of the matched entries, which lead, most first
    // No mask is passed, so a term is not retired after its first match and repeats are
    // highlighted too.
    MFEnumerateSearchTermRangesInAddressList(
        addresses, terms, options, nullptr,
        [&](const std::string& address, const std::optional<std::string>& matched,
            const std::optional<MFSearchTermRanges>& found, int64_t count, bool&) {
            if (matched) {
                // After the entries with as many matches or more.
                const auto at = std::upper_bound(counts.begin(), counts.end(), count, std::greater<int64_t>());
                // With counts {5, 3, 1} a new count of 3 lands at index 2, behind its equal. The
                // three vectors share this index; unmatched entries have no count and so stay
                // behind the matched ones.
                const auto index = at - counts.begin();
                counts.insert(at, count);
                strings.insert(strings.begin() + index, *matched);
                stringRanges.insert(stringRanges.begin() + index, found.value_or(MFSearchTermRanges{}));
            } else {
                // The display name, or the address itself when the name is
                // empty, so that every address shows.
                std::string name = compose::mf_addressComment(address);
                if (name.empty()) name = mail::mf_uncommentedAddress(address).value_or(address);
                strings.push_back(std::move(name));
                stringRanges.emplace_back();
            }
        });

    std::string line;
    MFSearchTermRanges lineRanges;
    const std::string separator = compose::MFLocalizedAddressSeparator();
    int64_t offset = 0;
    const int64_t separatorLength = utf16Length(separator);
    for (size_t i = 0; i < strings.size(); ++i) {
        if (i) {
            line += separator;
            offset += separatorLength;
        }
        line += strings[i];
        // After a 7-unit entry and a 2-unit separator the offset is 9, so an entry's range {0, 3}
        // becomes {9, 3} in the line.
        for (const gnd::GndRange& r : stringRanges[i]) lineRanges.push_back({r.location + offset, r.length});
        offset += utf16Length(strings[i]);
    }
    if (ranges && !lineRanges.empty()) *ranges = std::move(lineRanges);
    return line;
}

} // namespace tessel::quillon
