#include <algorithm>
#include <cctype>

#include "platform/mailengine/mf_library.h"

namespace tessel::mail {
namespace {

MFMessageCriterionRef make(int type, int qualifier, std::string expression, std::string identifier = {}) {
    return std::make_shared<const MFMessageCriterion>(type, qualifier, std::move(expression), std::move(identifier));
}

// Deeper criteria are neither stored nor read back.
constexpr int kMaxStoredDepth = 32;

prim::Ref<prim::Dictionary> toDict(const MFMessageCriterion& c, int depth) {
    auto d = prim::dict({{"CriterionType", c.criterionType()}, {"Qualifier", c.qualifier()}});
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
        if (depth < kMaxStoredDepth)
            for (const auto& sub : c.criteria()) subs->append(toDict(*sub, depth + 1));
        d->set("Criteria", subs);
    }
    return d;
}

} // namespace

MFMessageCriterion::MFMessageCriterion(int type, int qualifier, std::string expression, std::string identifier)
    : type_(type), qualifier_(qualifier), expression_(std::move(expression)), identifier_(std::move(identifier)) {}

bool MFMessageCriterion::hasCriterionOfType(int type) const {
    if (type_ == type) return true;
    return std::any_of(criteria_.begin(), criteria_.end(), [&](const auto& c) { return c->hasCriterionOfType(type); });
}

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
    return make(kMFCriterionTypeMailboxID, kMFCriterionQualifierIsEqualTo, std::to_string(mailbox.mailboxID()));
}

MFMessageCriterionRef MFMessageCriterion::criterionForLibraryID(std::string_view decimalID) {
    return make(kMFCriterionTypeLibraryID, kMFCriterionQualifierIsEqualTo, std::string(decimalID));
}

MFMessageCriterionRef MFMessageCriterion::criterionForLibraryIDs(std::vector<uint32_t> ids) {
    auto c = std::make_shared<MFMessageCriterion>(kMFCriterionTypeLibraryID, kMFCriterionQualifierIsEqualTo, "");
    c->setLibraryIdentifiers(std::move(ids));
    return c;
}

MFMessageCriterionRef MFMessageCriterion::criterionForConversationIDs(const std::vector<int64_t>& hashes) {
    auto sorted = hashes;
    std::sort(sorted.begin(), sorted.end());
    std::string e;
    for (size_t i = 0; i < sorted.size(); ++i) e += (i ? "," : "") + std::to_string(sorted[i]);
    return make(kMFCriterionTypeConversationID, kMFCriterionQualifierIsEqualTo, e);
}

MFMessageCriterionRef MFMessageCriterion::flaggedMessageCriterion() {
    return make(kMFCriterionTypeFlag, kMFCriterionQualifierIsEqualTo, "1", MessageIsFlagged);
}
MFMessageCriterionRef MFMessageCriterion::unreadMessageCriterion() {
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
    return make(kMFCriterionTypeConversationFlags, kMFCriterionQualifierIsEqualTo,
                std::to_string(kMFConversationFlagMute));
}
MFMessageCriterionRef MFMessageCriterion::notifiedConversationCriterion() {
    return make(kMFCriterionTypeConversationFlags, kMFCriterionQualifierIsEqualTo,
                std::to_string(kMFConversationFlagNotify));
}

MFMessageCriterionRef MFMessageCriterion::dateReceivedCriterion(std::optional<int64_t> from, std::optional<int64_t> to) {
    std::vector<MFMessageCriterionRef> parts;
    // [from, to): "greater than from - 1" and "less than to".
    if (from) parts.push_back(make(kMFCriterionTypeDateReceived, kMFCriterionQualifierIsGreaterThan, std::to_string(*from - 1)));
    if (to) parts.push_back(make(kMFCriterionTypeDateReceived, kMFCriterionQualifierIsLessThan, std::to_string(*to)));
    return andCompoundCriterionWithCriteria(std::move(parts));
}

MFMessageCriterionRef MFMessageCriterion::andCompoundCriterionWithCriteria(std::vector<MFMessageCriterionRef> criteria) {
    auto c = std::make_shared<MFMessageCriterion>(kMFCriterionTypeCompound, 0, "");
    std::erase(criteria, nullptr);
    c->criteria_ = std::move(criteria);
    c->all_ = true;
    return c;
}

MFMessageCriterionRef MFMessageCriterion::orCompoundCriterionWithCriteria(std::vector<MFMessageCriterionRef> criteria) {
    auto c = std::make_shared<MFMessageCriterion>(kMFCriterionTypeCompound, 0, "");
    std::erase(criteria, nullptr);
    c->criteria_ = std::move(criteria);
    c->all_ = false;
    return c;
}

MFMessageCriterionRef MFMessageCriterion::notCriterionWithCriterion(MFMessageCriterionRef criterion) {
    if (!criterion) return nullptr;
    auto c = std::make_shared<MFMessageCriterion>(kMFCriterionTypeNot, 0, "");
    c->criteria_ = {std::move(criterion)};
    return c;
}

bool MFMessageCriterion::doesMessageSatisfyCriterion(const MFLibraryMessage& message) const {
    auto lib = message.library();
    return lib && lib->messageSatisfiesCriterion(message.libraryID(), *this);
}

prim::Ref<prim::Array> MFMessageCriterion::defaultsArrayFromCriteria(const std::vector<MFMessageCriterionRef>& criteria) {
    auto a = prim::array();
    for (const auto& c : criteria)
        if (c) a->append(toDict(*c, 0));
    return a;
}

// Reads one stored criterion; none for anything that is not one.
static std::shared_ptr<MFMessageCriterion> criterionFromStored(const prim::Dictionary& d, int depth) {
    auto type = d.getInt("CriterionType");
    if (!type || depth > kMaxStoredDepth) return nullptr;
    auto c = std::make_shared<MFMessageCriterion>(static_cast<int>(*type),
                                                  static_cast<int>(d.getInt("Qualifier").value_or(kMFCriterionQualifierIsEqualTo)),
                                                  d.getString("Expression").value_or(""),
                                                  d.getString("CriterionIdentifier").value_or(""));
    c->setName(d.getString("Name").value_or(""));
    if (auto ids = d.getArray("LibraryIdentifiers")) {
        std::vector<uint32_t> v;
        for (const auto& item : *ids)
            if (auto n = prim::cast<prim::Number>(item)) {
                auto i = n->int64Value();
                if (i >= 0 && i <= UINT32_MAX) v.push_back(static_cast<uint32_t>(i));
            }
        c->setLibraryIdentifiers(std::move(v));
    }
    return c;
}

std::vector<MFMessageCriterionRef> MFMessageCriterion::criteriaFromDefaultsArray(const prim::Array& array) {
    std::vector<MFMessageCriterionRef> out;
    for (const auto& item : array) {
        auto d = prim::cast<prim::Dictionary>(item);
        if (!d) continue;
        if (auto c = readStored(*d, 0)) out.push_back(c);
    }
    return out;
}

MFMessageCriterionRef MFMessageCriterion::readStored(const prim::Dictionary& d, int depth) {
    auto c = criterionFromStored(d, depth);
    if (!c) return nullptr;
    if (c->type_ == kMFCriterionTypeCompound || c->type_ == kMFCriterionTypeNot) {
        c->all_ = d.getBool("AllCriteriaMustBeSatisfied").value_or(true);
        if (auto subs = d.getArray("Criteria"))
            for (const auto& item : *subs)
                if (auto sd = prim::cast<prim::Dictionary>(item))
                    if (auto sub = readStored(*sd, depth + 1)) c->criteria_.push_back(sub);
        if (c->type_ == kMFCriterionTypeNot && c->criteria_.size() != 1) return nullptr;
    }
    return c;
}

} // namespace tessel::mail
