// How the mailbox, status and time-period suggesters decide that a typed
// phrase names a candidate, through the fuzzy comparison with options 7.
#pragma once

#include <cstddef>
#include <string>

namespace tessel::quillon {

// An exact match, or an average global score above 70.
bool MFSearchPhraseMatches(const std::string& phrase, const std::string& candidate);

enum class MFSearchNameMatch { None, Loose, Exact };
// In the current locale: Exact on an exact match; Loose when the average
// global score is above 70 and at least one of the candidate's words
// aligned at 70 or more is at least `minimumWordLength` characters long.
MFSearchNameMatch MFSearchPhraseMatchesName(const std::string& phrase, const std::string& name,
                                            size_t minimumWordLength);

// The number of characters (code points) of UTF-8 text.
size_t MFSearchCharacterCount(const std::string& text);

} // namespace tessel::quillon
