/*
 * Builds index query text in two steps: attribute comparisons with escaped values, then several
 * queries joined by one operator.
 */
#include "mail/app/search/mf_search_criterion_index_query.h"

#include "platform/indexfeed/if_query.h"

namespace tessel::quillon {

std::optional<std::string> MFIndexQueryStringByJoiningQueries(const std::vector<std::string>& queries,
                                                             MFIndexQueryOperand operand) {
    if (queries.empty()) return std::nullopt;
    if (queries.size() == 1) return queries.front();
    const char* op = operand == MFIndexQueryOperand::All ? " && " : " || ";
    std::string out;
    for (const auto& q : queries) {
        if (!out.empty()) out += op;
        // "a" and "b || c" joined with All give "(a) && (b || c)"; the parentheses keep each
        // query's own operators from regrouping.
        out += "(" + q + ")";
    }
    return out;
}

std::string MFIndexQueryAttributeEquals(const std::string& attribute, const std::string& value, bool prefix,
                                        const std::string& modifiers) {
    // The star is added after escaping, so it stays a wildcard.
    return attribute + " = '" + indexfeed::IFQueryEscapedString(value) + (prefix ? "*" : "") + "'" + modifiers;
}

} // namespace tessel::quillon
