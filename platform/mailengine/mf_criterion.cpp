/*
 * Builds, compares, describes and stores message search criteria, which form a tree: compounds and
 * negations hold child criteria, the others test one property through a type, a qualifier and an
 * expression. Factory methods build the nodes and hand them out as pointers to const, so trees can
 * share children. One path turns a tree into a query string for the full-text index, if the whole
 * tree can be expressed there; matching a single message is left to its library. Another path
 * writes trees to property list dictionaries and reads them back, translating type and qualifier
 * codes from an older vocabulary.
 */
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>

#include "platform/mailengine/mf_library.h"

namespace tessel::mail {
namespace {

MFMessageCriterionRef make(int type, int qualifier, std::string expression, std::string identifier = {}) {
    // Built const from the start. Factories that still have fields to fill in use make_shared on
    // the non-const type themselves.
    return std::make_shared<const MFMessageCriterion>(type, qualifier, std::move(expression), std::move(identifier));
}

// Deeper criteria are neither stored nor read back.
constexpr int kMaxStoredDepth = 32;

// The key of a stored criterion that names the codes it was written with;
// the criteria below a compound are written and read with their top's.
constexpr const char* kStoredCodesKey = "CriterionCodes";

// Writes one node and, for compounds and negations, its children by recursion. Empty texts and
// lists are left out, and the reader takes a missing key as empty, so both sides agree.
prim::Ref<prim::Dictionary> toDict(const MFMessageCriterion& c, int depth) {
    auto d = prim::dict({{"CriterionType", c.criterionType()}, {"Qualifier", c.qualifier()}});
    // Only the top carries the mark; readStored passes the codes it stands for down to the
    // children.
    if (depth == 0) d->set(kStoredCodesKey, kMFCriterionStoredCodesVersion);
    if (!c.expression().empty()) d->set("Expression", c.expression());
    if (!c.criterionIdentifier().empty()) d->set("CriterionIdentifier", c.criterionIdentifier());
    if (!c.name().empty()) d->set("Name", c.name());
    if (!c.libraryIdentifiers().empty()) {
        auto ids = prim::array();
        for (auto id : c.libraryIdentifiers()) ids->append(static_cast<int64_t>(id));
        d->set("LibraryIdentifiers", ids);
    }
    if (c.criterionType() == kMFCriterionTypeCompound || c.criterionType() == kMFCriterionTypeNot) {
        d->set("AllCriteriaMustBeSatisfied", c.allCriteriaMustBeSatisfied());
        auto subs = prim::array();
        // At the depth limit the node itself is written, with an empty list of children. The
        // reader uses the same limit.
        if (depth < kMaxStoredDepth)
            for (const auto& sub : c.criteria()) subs->append(toDict(*sub, depth + 1));
        d->set("Criteria", subs);
    }
    return d;
}

// The meaning of a type code of the first stored vocabulary, in today's codes.
int typeFromStoredCodes1(int64_t type) {
    switch (type) {
    case 4: return kMFCriterionTypeFrom;
    case 5: return kMFCriterionTypeTo;
    case 6: return kMFCriterionTypeCc;
    case 8: return kMFCriterionTypeDateReceived;
    case 9: return kMFCriterionTypeMailbox;
    case 10: return kMFCriterionTypeFlag;
    case 11: return kMFCriterionTypeVIPSender;
    case 20: return kMFCriterionTypeCompound;
    // Codes that meant something else then and nothing then: kept out of
    // today's meanings, so that the criterion matches nothing.
    case 17: case 18: case 22: case 24: case 26: case 32: case 34: case 38: case 39: return -1;
    default: return static_cast<int>(type);
    }
}

// Works like the types: listed codes are translated, so a stored 5 becomes EndsWith, and the rest
// are kept. Its caller checks the range too.
int qualifierFromStoredCodes1(int64_t qualifier) {
    switch (qualifier) {
    case 0: return 0; // what compounds were written with
    case 1: return kMFCriterionQualifierContains;
    case 5: return kMFCriterionQualifierEndsWith;
    case 6: return kMFCriterionQualifierIsLessThan;
    case 8: return -1;
    default: return static_cast<int>(qualifier);
    }
}

// Text for a quoted value of an index query string (backslash, both quotes
// and the wildcard escaped).
std::string indexQuoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    for (char ch : text) {
        // Without the escape a quote in the user's text would end the quoted value early, and a
        // star would act as a wildcard. The text a*b becomes a\*b.
        if (ch == '\\' || ch == '\'' || ch == '"' || ch == '*') out.push_back('\\');
        out.push_back(ch);
    }
    return out;
}

// "(attribute = '<text>*'cdw)": the words of the text, the last a prefix.
std::string indexWordsQuery(const char* attribute, const std::string& text) {
    // The star is added after escaping, so it remains a wildcard while stars in the text are
    // literal. Attribute subject and text tax rep give (subject = 'tax rep*'cdw).
    return std::string("(") + attribute + " = '" + indexQuoted(text) + "*'cdw)";
}

std::string indexEqualQuery(const char* attribute, const std::string& text) {
    // No star and no w here, so the text is not taken as a prefix.
    return std::string("(") + attribute + " = '" + indexQuoted(text) + "'cd)";
}

} // namespace

MFMessageCriterion::MFMessageCriterion(int type, int qualifier, std::string expression, std::string identifier)
    : type_(type), qualifier_(qualifier), expression_(std::move(expression)), identifier_(std::move(identifier)) {}

// Searches the whole tree, this node first. A type below a negation counts as well, so a true
// answer does not mean that messages must have the property.
bool MFMessageCriterion::hasCriterionOfType(int type) const {
    if (type_ == type) return true;
    return std::any_of(criteria_.begin(), criteria_.end(), [&](const auto& c) { return c->hasCriterionOfType(type); });
}

// Compares structure, not meaning: children are compared in order, so AND(a, b) and AND(b, a) are
// not equivalent. The name is left out of the comparison.
bool MFMessageCriterion::isEquivalentToCriterion(const MFMessageCriterion& o) const {
    if (type_ != o.type_ || qualifier_ != o.qualifier_ || expression_ != o.expression_ ||
        identifier_ != o.identifier_ || libraryIDs_ != o.libraryIDs_ || all_ != o.all_ ||
        includesRelated_ != o.includesRelated_ ||
        criteria_.size() != o.criteria_.size())
        return false;
    for (size_t i = 0; i < criteria_.size(); ++i)
        if (!criteria_[i]->isEquivalentToCriterion(*o.criteria_[i])) return false;
    return true;
}

// Compounds nest as AND(..., ...), OR(..., ...) or NOT(...). For a list of library identifiers
// only their number is shown, as in ids=3.
std::string MFMessageCriterion::description() const {
    if (type_ == kMFCriterionTypeCompound || type_ == kMFCriterionTypeNot) {
        std::string s = type_ == kMFCriterionTypeNot ? "NOT(" : (all_ ? "AND(" : "OR(");
        for (size_t i = 0; i < criteria_.size(); ++i) s += (i ? ", " : "") + criteria_[i]->description();
        return s + (includesRelated_ ? ") +related" : ")");
    }
    std::string s = "<criterion type=" + std::to_string(type_) + " qualifier=" + std::to_string(qualifier_);
    if (!identifier_.empty()) s += " identifier=" + identifier_;
    if (!expression_.empty()) s += " expression=" + expression_;
    if (!libraryIDs_.empty()) s += " ids=" + std::to_string(libraryIDs_.size());
    if (includesRelated_) s += " +related";
    return s + ">";
}

MFMessageCriterionRef MFMessageCriterion::criterionForMailbox(const MFMailboxUid& mailbox) {
    // The mailbox is named by its URL, the same form that criterionFromStored gives to mailboxes
    // stored by number, so the two compare equal.
    return make(kMFCriterionTypeMailbox, kMFCriterionQualifierIsEqualTo, mailbox.URLString());
}

MFMessageCriterionRef MFMessageCriterion::criterionForAccount(std::string_view accountIdentifier) {
    return make(kMFCriterionTypeAccount, kMFCriterionQualifierIsEqualTo, std::string(accountIdentifier));
}

MFMessageCriterionRef MFMessageCriterion::freeTextCriterion(std::string text) {
    return make(kMFCriterionTypeFreeText, kMFCriterionQualifierContains, std::move(text));
}

bool MFMessageCriterion::isVIPCriterion() const {
    return type_ == kMFCriterionTypeVIPSender && criteria_.empty();
}

// Tells whether seekwellQueryString can express this node; that method relies on it as its gate,
// so a type added to one must be added to the other.
bool MFMessageCriterion::isFullTextSearchableCriterion() const {
    switch (type_) {
    case kMFCriterionTypeCompound:
        // One child that the index cannot answer rules out the whole compound. A negation falls to
        // the default below, so a compound that holds one is not searchable either.
        return !criteria_.empty() &&
               std::all_of(criteria_.begin(), criteria_.end(), [](const auto& c) { return c->isFullTextSearchableCriterion(); });
    case kMFCriterionTypeHeader: {
        std::string id = identifier_;
        // Header names are compared without regard to case. The lambda takes an unsigned char
        // because tolower is undefined for negative values.
        std::transform(id.begin(), id.end(), id.begin(), [](unsigned char ch) { return std::tolower(ch); });
        return id == H_SUBJECT || id == "from" || id == "to" || id == "cc";
    }
    case kMFCriterionTypeFreeText:
    case kMFCriterionTypeSubject:
    case kMFCriterionTypeFrom:
    case kMFCriterionTypeTo:
    case kMFCriterionTypeCc:
    case kMFCriterionTypeAnyRecipient:
    case kMFCriterionTypeAnyAddress:
    case kMFCriterionTypeMailbox:
        return !expression_.empty();
    default:
        return false;
    }
}

std::optional<std::string> MFMessageCriterion::seekwellQueryString() const {
    // Past this point every node below is known to be searchable as well, since the check is
    // recursive.
    if (!isFullTextSearchableCriterion()) return std::nullopt;
    // Attribute names of the index's mail items.
    constexpr const char* kSubject = "subject";
    constexpr const char* kAuthors = "authorNames";
    constexpr const char* kAuthorAddresses = "authorEmailAddresses";
    constexpr const char* kRecipients = "recipientNames";
    constexpr const char* kRecipientAddresses = "recipientEmailAddresses";
    constexpr const char* kMailboxes = "mailboxIdentifiers";
    const bool exact = qualifier_ == kMFCriterionQualifierIsEqualTo;
    // Matches either the address or the name. The exact qualifier affects the address alone; names
    // are still matched by words. For "ann" as a sender with a contains qualifier the result is
    // ((authorEmailAddresses = 'ann*'cdw) || (authorNames = 'ann*'cdw)).
    auto person = [&](const char* names, const char* addresses) {
        return "(" + (exact ? indexEqualQuery(addresses, expression_) : indexWordsQuery(addresses, expression_)) +
               " || " + indexWordsQuery(names, expression_) + ")";
    };
    auto headerName = [&] {
        std::string id = identifier_;
        std::transform(id.begin(), id.end(), id.begin(), [](unsigned char ch) { return std::tolower(ch); });
        return id;
    };
    switch (type_) {
    case kMFCriterionTypeCompound: {
        std::string q = "(";
        for (size_t i = 0; i < criteria_.size(); ++i) {
            // Joins the children inside one pair of parentheses, so that nested ANDs and ORs keep
            // their grouping: (q1 && (q2 || q3)).
            if (i) q += all_ ? " && " : " || ";
            // The fallback only unwraps the optional; the check at the top has already established
            // that each child yields a query.
            q += criteria_[i]->seekwellQueryString().value_or("false");
        }
        return q + ")";
    }
    case kMFCriterionTypeFreeText:
        return indexWordsQuery("*", expression_);
    case kMFCriterionTypeSubject:
        return exact ? indexEqualQuery(kSubject, expression_) : indexWordsQuery(kSubject, expression_);
    case kMFCriterionTypeHeader: {
        auto id = headerName();
        if (id == H_SUBJECT) return exact ? indexEqualQuery(kSubject, expression_) : indexWordsQuery(kSubject, expression_);
        if (id == "from") return person(kAuthors, kAuthorAddresses);
        // Only "to" and "cc" are left here, as the check at the top admits no other header names.
        return person(kRecipients, kRecipientAddresses);
    }
    case kMFCriterionTypeFrom:
        return person(kAuthors, kAuthorAddresses);
    // To, Cc and any recipient give the same query, because the attributes used for recipients do
    // not tell these fields apart.
    case kMFCriterionTypeTo:
    case kMFCriterionTypeCc:
    case kMFCriterionTypeAnyRecipient:
        return person(kRecipients, kRecipientAddresses);
    case kMFCriterionTypeAnyAddress:
        return "(" + person(kAuthors, kAuthorAddresses) + " || " + person(kRecipients, kRecipientAddresses) + ")";
    case kMFCriterionTypeMailbox:
        return indexEqualQuery(kMailboxes, expression_);
    default:
        return std::nullopt;
    }
}

MFMessageCriterionRef MFMessageCriterion::criterionForLibraryID(std::string_view decimalID) {
    return make(kMFCriterionTypeLibraryID, kMFCriterionQualifierIsEqualTo, std::string(decimalID));
}

MFMessageCriterionRef MFMessageCriterion::criterionForLibraryIDs(std::vector<uint32_t> ids) {
    // Several identifiers go into the list and leave the expression empty, unlike the single
    // identifier above, which is the expression.
    auto c = std::make_shared<MFMessageCriterion>(kMFCriterionTypeLibraryID, kMFCriterionQualifierIsEqualTo, "");
    c->setLibraryIdentifiers(std::move(ids));
    return c;
}

MFMessageCriterionRef MFMessageCriterion::criterionForConversationIDs(const std::vector<int64_t>& hashes) {
    // Sorted so that the same conversations in any order give the same expression, and with it
    // equivalent criteria: 9, -2, 5 becomes "-2,5,9". Duplicates are kept.
    auto sorted = hashes;
    std::sort(sorted.begin(), sorted.end());
    std::string e;
    for (size_t i = 0; i < sorted.size(); ++i) e += (i ? "," : "") + std::to_string(sorted[i]);
    return make(kMFCriterionTypeConversationID, kMFCriterionQualifierIsEqualTo, e);
}

MFMessageCriterionRef MFMessageCriterion::flaggedMessageCriterion() {
    // For flag criteria the identifier names the flag and the expression holds the wanted value,
    // "1" for set and "0" for clear.
    return make(kMFCriterionTypeFlag, kMFCriterionQualifierIsEqualTo, "1", MessageIsFlagged);
}
MFMessageCriterionRef MFMessageCriterion::unreadMessageCriterion() {
    // Unread is not a flag of its own but the read flag being clear.
    return make(kMFCriterionTypeFlag, kMFCriterionQualifierIsEqualTo, "0", MessageIsRead);
}
MFMessageCriterionRef MFMessageCriterion::readMessageCriterion() {
    return make(kMFCriterionTypeFlag, kMFCriterionQualifierIsEqualTo, "1", MessageIsRead);
}
MFMessageCriterionRef MFMessageCriterion::messageIsJournaledCriterion(bool journaled) {
    return make(kMFCriterionTypeFlag, kMFCriterionQualifierIsEqualTo, journaled ? "1" : "0", MessageIsJournaled);
}
MFMessageCriterionRef MFMessageCriterion::hasAttachmentsCriterion() {
    return make(kMFCriterionTypeHasAttachments, kMFCriterionQualifierIsEqualTo, "1");
}
MFMessageCriterionRef MFMessageCriterion::VIPSenderMessageCriterion() {
    return make(kMFCriterionTypeVIPSender, kMFCriterionQualifierIsEqualTo, "1");
}
MFMessageCriterionRef MFMessageCriterion::toMeCriterion() {
    return make(kMFCriterionTypeToMe, kMFCriterionQualifierIsEqualTo, "1");
}
MFMessageCriterionRef MFMessageCriterion::ccMeCriterion() {
    return make(kMFCriterionTypeCcMe, kMFCriterionQualifierIsEqualTo, "1");
}
MFMessageCriterionRef MFMessageCriterion::includesMeCriterion() {
    return make(kMFCriterionTypeIncludesMe, kMFCriterionQualifierIsEqualTo, "1");
}
MFMessageCriterionRef MFMessageCriterion::mutedConversationCriterion() {
    // The expression is the flag's number in decimal text.
    return make(kMFCriterionTypeConversationFlags, kMFCriterionQualifierIsEqualTo,
                std::to_string(kMFConversationFlagMute));
}
MFMessageCriterionRef MFMessageCriterion::notifiedConversationCriterion() {
    return make(kMFCriterionTypeConversationFlags, kMFCriterionQualifierIsEqualTo,
                std::to_string(kMFConversationFlagNotify));
}

// Either bound may be missing. As the end is exclusive, adjoining ranges share no message: from
// 100 to 200 takes in 100 but not 200, which belongs to the range that starts there. With neither
// bound the result is an AND without parts.
MFMessageCriterionRef MFMessageCriterion::dateReceivedCriterion(std::optional<int64_t> from, std::optional<int64_t> to) {
    std::vector<MFMessageCriterionRef> parts;
    // [from, to): "on or after from" and "before to".
    if (from) parts.push_back(make(kMFCriterionTypeDateReceived, kMFCriterionQualifierIsGreaterThanOrEqual, std::to_string(*from)));
    if (to) parts.push_back(make(kMFCriterionTypeDateReceived, kMFCriterionQualifierIsLessThan, std::to_string(*to)));
    return andCompoundCriterionWithCriteria(std::move(parts));
}

MFMessageCriterionRef MFMessageCriterion::andCompoundCriterionWithCriteria(std::vector<MFMessageCriterionRef> criteria) {
    auto c = std::make_shared<MFMessageCriterion>(kMFCriterionTypeCompound, 0, "");
    // Null entries are dropped, so callers may pass on the result of a factory that can answer
    // null, such as notCriterionWithCriterion. If nothing remains, the compound is still made,
    // with no children.
    std::erase(criteria, nullptr);
    c->criteria_ = std::move(criteria);
    c->all_ = true;
    return c;
}

MFMessageCriterionRef MFMessageCriterion::orCompoundCriterionWithCriteria(std::vector<MFMessageCriterionRef> criteria) {
    auto c = std::make_shared<MFMessageCriterion>(kMFCriterionTypeCompound, 0, "");
    std::erase(criteria, nullptr);
    c->criteria_ = std::move(criteria);
    // Apart from this flag an OR is built just like an AND; both have the compound type.
    c->all_ = false;
    return c;
}

MFMessageCriterionRef MFMessageCriterion::notCriterionWithCriterion(MFMessageCriterionRef criterion) {
    // A negation has exactly one child. Null in gives null out, and readStored keeps to the same
    // rule.
    if (!criterion) return nullptr;
    auto c = std::make_shared<MFMessageCriterion>(kMFCriterionTypeNot, 0, "");
    c->criteria_ = {std::move(criterion)};
    return c;
}

bool MFMessageCriterion::doesMessageSatisfyCriterion(const MFLibraryMessage& message) const {
    auto lib = message.library();
    // The library looks the message up by its identifier and evaluates the criterion. A message
    // without a library satisfies no criterion.
    return lib && lib->messageSatisfiesCriterion(message.libraryID(), *this);
}

prim::Ref<prim::Array> MFMessageCriterion::defaultsArrayFromCriteria(const std::vector<MFMessageCriterionRef>& criteria) {
    auto a = prim::array();
    for (const auto& c : criteria)
        if (c) a->append(toDict(*c, 0));
    return a;
}

// Reads one stored criterion; none for anything that is not one.
static std::shared_ptr<MFMessageCriterion> criterionFromStored(const prim::Dictionary& d, int depth, int64_t codes) {
    // The type is the one required key. A missing qualifier is read as "is equal to", and missing
    // texts as empty.
    auto type = d.getInt("CriterionType");
    if (!type || depth > kMaxStoredDepth) return nullptr;
    // Checked before the narrowing below, where a value such as 4294967300 would otherwise wrap to
    // 4 and be taken for another type.
    if (*type < INT32_MIN || *type > INT32_MAX) return nullptr;
    auto qualifier = d.getInt("Qualifier").value_or(kMFCriterionQualifierIsEqualTo);
    if (qualifier < INT32_MIN || qualifier > INT32_MAX) return nullptr;
    int storedType = static_cast<int>(*type);
    int storedQualifier = static_cast<int>(qualifier);
    // Must come before the criterion is built, since the mailbox conversion further down already
    // compares against today's type codes.
    if (codes < kMFCriterionStoredCodesVersion) {
        storedType = typeFromStoredCodes1(*type);
        storedQualifier = qualifierFromStoredCodes1(qualifier);
    }
    auto c = std::make_shared<MFMessageCriterion>(storedType, storedQualifier,
                                                  d.getString("Expression").value_or(""),
                                                  d.getString("CriterionIdentifier").value_or(""));
    c->setName(d.getString("Name").value_or(""));
    // A mailbox was stored by its number in the library of the mail data
    // directory; today's mailbox criteria name it by URL, so that a stored
    // one compares equal to one built again.
    if (codes < kMFCriterionStoredCodesVersion && storedType == kMFCriterionTypeMailboxID) {
        int64_t id = 0;
        const std::string& e = c->expression();
        auto [end, ec] = std::from_chars(e.data(), e.data() + e.size(), id);
        // The number must take up the whole expression and fit a mailbox identifier, so "12x", "0"
        // and "-3" are not converted. When that fails, or the library or the mailbox is not found,
        // the criterion keeps its type and its number.
        if (ec == std::errc() && end == e.data() + e.size() && id > 0 && id <= UINT32_MAX)
            if (auto library = MFMailMessageLibrary::defaultInstance())
                if (auto mailbox = library->mailboxUidForMailboxID(static_cast<uint32_t>(id))) {
                    c->setCriterionType(kMFCriterionTypeMailbox);
                    c->setExpression(mailbox->URLString());
                }
    }
    if (auto ids = d.getArray("LibraryIdentifiers")) {
        std::vector<uint32_t> v;
        for (const auto& item : *ids)
            if (auto n = prim::cast<prim::Number>(item)) {
                auto i = n->int64Value();
                // Numbers that do not fit are skipped instead of wrapped, which would name a
                // different message. Items that are not numbers are skipped too.
                if (i >= 0 && i <= UINT32_MAX) v.push_back(static_cast<uint32_t>(i));
            }
        c->setLibraryIdentifiers(std::move(v));
    }
    return c;
}

std::vector<MFMessageCriterionRef> MFMessageCriterion::criteriaFromDefaultsArray(const prim::Array& array) {
    std::vector<MFMessageCriterionRef> out;
    // Entries are read independently: one that cannot be read is left out, and the others are
    // still returned in their order.
    for (const auto& item : array) {
        auto d = prim::cast<prim::Dictionary>(item);
        if (!d) continue;
        // Written before the codes were marked: the first vocabulary. A
        // mark this engine does not know is not read at all.
        auto codes = d->getInt(kStoredCodesKey).value_or(1);
        if (codes < 1 || codes > kMFCriterionStoredCodesVersion) continue;
        if (auto c = readStored(*d, 0, codes)) out.push_back(c);
    }
    return out;
}

// Reads a node's own fields through criterionFromStored, then its children by calling itself one
// level deeper. The depth check in that function ends the recursion, however deeply the stored
// data is nested.
MFMessageCriterionRef MFMessageCriterion::readStored(const prim::Dictionary& d, int depth, int64_t codes) {
    auto c = criterionFromStored(d, depth, codes);
    if (!c) return nullptr;
    if (c->type_ == kMFCriterionTypeCompound || c->type_ == kMFCriterionTypeNot) {
        // A compound stored without this key is read as an AND.
        c->all_ = d.getBool("AllCriteriaMustBeSatisfied").value_or(true);
        if (auto subs = d.getArray("Criteria"))
            for (const auto& item : *subs)
                if (auto sd = prim::cast<prim::Dictionary>(item))
                    if (auto sub = readStored(*sd, depth + 1, codes)) c->criteria_.push_back(sub);
        // Children that could not be read were dropped above, so a negation may be left with none.
        // It is refused as a whole, because a NOT without its one child has nothing to negate.
        if (c->type_ == kMFCriterionTypeNot && c->criteria_.size() != 1) return nullptr;
    }
    return c;
}

} // namespace tessel::mail
