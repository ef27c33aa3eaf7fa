// Index query strings the suggesters build from the search bar's tokens,
// in the index's query language: attribute comparisons joined with "&&"
// and "||".
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tessel::quillon {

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
