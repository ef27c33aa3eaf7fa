#include "mail/app/search/mf_search_criterion_index_query.h"

namespace tessel::quillon {

namespace {

// The criteria the index can answer: free text anywhere in the message,
// and a header (the subject) containing a text.
constexpr int kFreeTextCriterionType = 32;
constexpr int kHeaderCriterionType = 1;
constexpr const char* kSubjectHeader = "subject";

bool isSubjectCriterion(const mail::MFMessageCriterion& c) {
    return c.criterionType() == kHeaderCriterionType && c.criterionIdentifier() == kSubjectHeader;
}

std::string escaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        if (ch == '\\' || ch == '\'' || ch == '"' || ch == '*') out += '\\';
        out += ch;
    }
    return out;
}

} // namespace

bool MFCriterionIsVIPCriterion(const mail::MFMessageCriterion& criterion) {
    return criterion.criterionType() == mail::kMFCriterionTypeVIPSender;
}

bool MFCriterionIsFullTextSearchableCriterion(const mail::MFMessageCriterion& criterion) {
    if (criterion.criterionType() == mail::kMFCriterionTypeCompound) {
        if (criterion.criteria().empty()) return false;
        for (const auto& c : criterion.criteria())
            if (!c || !MFCriterionIsFullTextSearchableCriterion(*c)) return false;
        return true;
    }
    return criterion.criterionType() == kFreeTextCriterionType || isSubjectCriterion(criterion);
}

std::optional<std::string> MFCriterionSeekwellQueryString(const mail::MFMessageCriterion& criterion) {
    const int type = criterion.criterionType();
    if (type == mail::kMFCriterionTypeCompound) {
        std::vector<std::string> parts;
        for (const auto& c : criterion.criteria()) {
            auto q = c ? MFCriterionSeekwellQueryString(*c) : std::nullopt;
            if (!q) return std::nullopt; // a part the index cannot answer
            parts.push_back(*q);
        }
        return MFIndexQueryStringByJoiningQueries(
            parts, criterion.allCriteriaMustBeSatisfied() ? MFIndexQueryOperand::All : MFIndexQueryOperand::Any);
    }
    if (criterion.expression().empty()) return std::nullopt;
    if (type == kFreeTextCriterionType) return MFIndexQueryAttributeEquals("*", criterion.expression(), true, "cdw");
    if (isSubjectCriterion(criterion)) return MFIndexQueryAttributeEquals("subject", criterion.expression(), true, "cdw");
    if (type == mail::kMFCriterionTypeMailbox)
        return MFIndexQueryAttributeEquals("mailboxIdentifiers", criterion.expression(), false, "");
    return std::nullopt;
}

std::optional<std::string> MFIndexQueryStringByJoiningQueries(const std::vector<std::string>& queries,
                                                             MFIndexQueryOperand operand) {
    if (queries.empty()) return std::nullopt;
    if (queries.size() == 1) return queries.front();
    const char* op = operand == MFIndexQueryOperand::All ? " && " : " || ";
    std::string out;
    for (const auto& q : queries) {
        if (!out.empty()) out += op;
        out += "(" + q + ")";
    }
    return out;
}

std::string MFIndexQueryAttributeEquals(const std::string& attribute, const std::string& value, bool prefix,
                                        const std::string& modifiers) {
    return attribute + " = '" + escaped(value) + (prefix ? "*" : "") + "'" + modifiers;
}

} // namespace tessel::quillon
