// Where the typed search terms occur in a message's subject, summary and
// address lines, for the message list to highlight: each word of the text
// that begins with a term under collation (letter case and accents aside).
// Ranges are in UTF-16 units of the searched text
// (gnd::GndUTF8RangeFromUTF16Range gives the drawing code its bytes).
//
//   auto ranges = MFCopyRangesOfSearchTermsInString(subject, terms, MFSearchTermMatchCoalesce, nullptr);
//   std::optional<MFSearchTermRanges> list;
//   auto line = MFCopyAddressListStringWithSearchTermRanges(senders, terms, 3, &list);
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mail/app/list/mf_search_term.h"
#include "platform/foundation/gnd_range.h"

namespace tessel::quillon {

using MFSearchTermRanges = std::vector<gnd::GndRange>;

// Terms for typed strings, keyed for the matchers below (the current
// locale's collation).
std::vector<MFSearchTerm> MFSearchTermsForStrings(const std::vector<std::string>& strings);

// Option bits.
// A match that ends the text or stands before a non-letter counts twice.
inline constexpr uint64_t MFSearchTermMatchWordEndBonus = 1;
// Matches with only white space or line breaks between them become one range.
inline constexpr uint64_t MFSearchTermMatchCoalesce = 2;

// The ranges of the words of `string` that a term begins; none when nothing
// matched. `matchCount` (optional) receives the number of matches (with the
// word-end bonus). `mask` (optional) has bit i for term i (the first 64
// terms): terms whose bit is set are skipped, matched ones get their bit,
// and with every term's bit set nothing is searched.
std::optional<MFSearchTermRanges> MFCopyRangesOfSearchTermsInStringWithMatchCount(const std::string& string,
                                                                                const std::vector<MFSearchTerm>& terms,
                                                                                uint64_t options, int64_t* matchCount,
                                                                                uint64_t* mask);
std::optional<MFSearchTermRanges> MFCopyRangesOfSearchTermsInString(const std::string& string,
                                                                  const std::vector<MFSearchTerm>& terms,
                                                                  uint64_t options, uint64_t* mask);

// Calls `block` once per address, in order, until it sets `stop`, with the
// part of the address the terms matched (its display name, else its bare
// address; none when neither) and the ranges within that part. Terms
// matched by an earlier address are searched again in the next; the mask
// gets the bits of all of them.
using MFSearchTermAddressBlock =
    std::function<void(const std::string& address, const std::optional<std::string>& matchedString,
                       const std::optional<MFSearchTermRanges>& ranges, int64_t matchCount, bool& stop)>;
void MFEnumerateSearchTermRangesInAddressList(const std::vector<std::string>& addresses,
                                              const std::vector<MFSearchTerm>& terms, uint64_t options, uint64_t* mask,
                                              const MFSearchTermAddressBlock& block);

// The address list as one line: the matched addresses first (most matches
// first, list order among equals), then the others, joined by the address
// separator; `ranges` receives the matches' ranges within the line (none
// when there are none). An empty list gives none and stores none.
std::optional<std::string> MFCopyAddressListStringWithSearchTermRanges(const std::vector<std::string>& addresses,
                                                                      const std::vector<MFSearchTerm>& terms,
                                                                      uint64_t options,
                                                                      std::optional<MFSearchTermRanges>* ranges);

} // namespace tessel::quillon
