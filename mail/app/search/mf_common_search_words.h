// The common-search-words table: the words, in the user's languages, that
// name a message status ("UNREAD", "FLAGGED", "VIP", "HAS_ATTACHMENT",
// "WORDS_FOR_ME"), from the bundle's property list "CommonSearchWords"
// (top-level "_LOCALIZABLE_": key -> array of strings), read once.
#pragma once

#include <string>
#include <vector>

namespace tessel::quillon {

// Empty when the file, the dictionary or the key is missing; entries that
// are not strings are left out.
std::vector<std::string> MFCommonSearchWordsForKey(const std::string& key);

} // namespace tessel::quillon
