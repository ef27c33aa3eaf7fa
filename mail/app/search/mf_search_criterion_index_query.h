// What the suggesters ask of a message criterion when they turn the
// search bar's tokens into queries of the on-device index: whether it is
// the VIP criterion, whether the index can answer it, and the index query
// that does. The queries are in the index's query language: attribute
// comparisons ("subject = 'lunch*'cdw", "*" for any attribute) joined with
// "&&" and "||".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/mailengine/mf_library.h"

namespace tessel::quillon {

// The criterion of messages from VIP senders.
bool MFCriterionIsVIPCriterion(const mail::MFMessageCriterion& criterion);
// Free text, a subject and mailboxes, and compounds of them only.
bool MFCriterionIsFullTextSearchableCriterion(const mail::MFMessageCriterion& criterion);
// The index query of a criterion the index can answer (full-text
// searchable, or of mailboxes); none otherwise.
std::optional<std::string> MFCriterionSeekwellQueryString(const mail::MFMessageCriterion& criterion);

// The index query joiner's operands: all of the queries, any of them.
enum class MFIndexQueryOperand { All = 1, Any = 2 };
// One query of several, each in parentheses; the query itself when alone;
// none when there are none.
std::optional<std::string> MFIndexQueryStringByJoiningQueries(const std::vector<std::string>& queries,
                                                             MFIndexQueryOperand operand);
// An attribute compared with a quoted value (a prefix of the attribute's
// words when `prefix`); the value is escaped, so text from outside never
// changes the query's structure.
std::string MFIndexQueryAttributeEquals(const std::string& attribute, const std::string& value, bool prefix,
                                        const std::string& modifiers);

} // namespace tessel::quillon
