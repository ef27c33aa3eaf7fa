/*
 * Defines the values the filter feature is built from: filters, groups of filters and the context
 * that identifies a message list. A filter pairs display data with a criterion, and a group adds
 * how its criteria combine. Equality and hashing are written in pairs over matching fields, on top
 * of one string hash. That hash also forms the context key under which selections are stored, so
 * its results must stay the same from run to run. Two helpers at the end turn filters into a
 * compound criterion and into display text.
 */
#include "mail/app/model/mailbox_filters.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "mail/app/model/mf_programming_error.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/model/shared_mailbox_controller.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/mailengine/mf_account.h"

namespace tessel::quillon {

namespace {


// Depends on order, unlike a plain XOR, so the same fields fed in another sequence normally give
// another hash.
uint64_t mix(uint64_t h, uint64_t v) {
    // One step of a 64-bit combine (boost-style with a wider constant).
    return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

// Maps both forms of a mailbox type to a position in the icon table. Type 3 gives 3 directly and
// type 103 gives second[3], also 3, while 100 gives 7. Anything else, such as 0 or 50, gives 0,
// the folder.
uint64_t mailboxIconIndex(int type) {
    if (type >= 1 && type <= 7) return static_cast<uint64_t>(type);
    // The second form of the special types: 100 inbox, 101 junk ... 106 outbox.
    static const int second[] = {7, 1, 2, 3, 4, 5, 6};
    if (type >= 100 && type <= 106) return static_cast<uint64_t>(second[type - 100]);
    return 0;
}

// The icon of a mailbox type; every type without one of its own uses the
// folder icon.
tv::TVImagePtr mailboxIconForType(int type) {
    // The order is fixed by mailboxIconIndex: 0 is the folder, 1 junk and 7 the inbox. A new entry
    // needs a matching change to the ranges there.
    static const char* names[] = {"FolderMbox", "JunkMbox",  "ArchiveMbox", "TrashMbox",
                                  "SentMbox",   "DraftsMbox", "OutboxMbox",  "InboxMbox"};
    return tv::TVImage::imageNamed(names[mailboxIconIndex(type)]);
}

bool isInboxType(int type) { return type == mail::kMFMailboxTypeInbox || type == 100; }

// The name a merged list shows for one of its mailboxes: an inbox is named
// after its account (every inbox is "Inbox"), other mailboxes by their own name.
std::string mailboxAccountDisplayName(const mail::MFMailboxUid& mailbox) {
    if (isInboxType(mailbox.type())) {
        // An account that is not found or has an empty name falls through to the mailbox's own
        // name.
        if (auto account = mail::MailAccount::accountWithUniqueId(mailbox.accountIdentifier())) {
            auto name = account->displayName();
            if (!name.empty()) return name;
        }
    }
    return mailbox.displayName();
}

} // namespace

// ---- MFMailboxFilter ------------------------------------------------------------

MFMailboxFilter::MFMailboxFilter(std::string name, std::string description, tv::TVImagePtr icon,
                                 std::optional<tv::TVColor> iconTintColor, mail::MFMessageCriterionRef criterion)
    : name_(std::move(name)), description_(std::move(description)), icon_(std::move(icon)),
      iconTintColor_(iconTintColor), criterion_(std::move(criterion)) {}

// An absent name is refused, while an empty one passes. The tint and the icon are optional.
MFMailboxFilterPtr MFMailboxFilter::initWithNameDescriptionIconIconTintColorCriterion(
    std::optional<std::string> name, std::optional<std::string> description, tv::TVImagePtr icon,
    std::optional<tv::TVColor> iconTintColor, mail::MFMessageCriterionRef criterion) {
    if (!name) MFInvalidParameter("name");
    if (!criterion) MFInvalidParameter("criterion");
    // Copied before name is moved from in the next statement. A missing description repeats the
    // name, but an empty one is kept as it is.
    std::string desc = description ? *description : *name;
    return std::make_shared<MFMailboxFilter>(std::move(*name), std::move(desc), std::move(icon), iconTintColor,
                                             std::move(criterion));
}

MFMailboxFilterPtr MFMailboxFilter::initWithMailbox(const mail::MFMailboxUidRef& mailbox) {
    if (!mailbox) MFInvalidParameter("mailbox");
    auto name = mailboxAccountDisplayName(*mailbox);
    return initWithNameDescriptionIconIconTintColorCriterion(name, name, mailboxIconForType(mailbox->type()),
                                                             std::nullopt,
                                                             mail::MFMessageCriterion::criterionForMailbox(*mailbox));
}

// Returns null when the source type has no shared controller, so callers must check. Without a
// description the controller's title serves as both name and description.
MFMailboxFilterPtr MFMailboxFilter::initWithSourceTypeDescription(uint64_t sourceType,
                                                                  std::optional<std::string> description) {
    auto controller = SharedMailboxController::sharedInstanceForSourceType(sourceType);
    if (!controller) return nullptr;
    return initWithNameDescriptionIconIconTintColorCriterion(controller->mailboxTitle(), std::move(description),
                                                             controller->icon(), controller->iconTintColor(),
                                                             controller->criterion());
}

// Icon and tint are left out: two filters that differ only in looks are equal. The criterion is
// compared by equivalence, not by pointer.
bool MFMailboxFilter::isEqualToFilter(const MFMailboxFilter& other) const {
    if (this == &other) return true;
    return name_ == other.name_ && description_ == other.description_ &&
           criterion_->isEquivalentToCriterion(*other.criterion_);
}

// Uses the same three parts as isEqualToFilter, so equal filters hash alike. The shift matters
// because name and description are often the same text, as in initWithMailbox: unshifted, the two
// hashes would cancel to 0 and the name would add nothing.
uint64_t MFMailboxFilter::hash() const {
    return MFMailboxFilterStringHash(name_) ^ (MFMailboxFilterStringHash(description_) << 1) ^
           MFMailboxFilterCriterionHash(*criterion_);
}

// Name and description play no part here, unlike in isEqualToFilter.
bool MFMailboxFilter::isEquivalentToCriterion(const mail::MFMessageCriterion& criterion) const {
    return criterion_->isEquivalentToCriterion(criterion);
}

bool MFMailboxFilter::hasCriterionOfType(int64_t type) const {
    // The filter's own criterion, not the ones it may contain: a compound of
    // mailboxes is not a mailbox filter.
    return criterion_->criterionType() == type;
}

std::string MFMailboxFilter::debugDescription() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return "<MFMailboxFilter: " + std::string(address) + "\nName: " + name_ + "\nDescription:  " + description_ +
           "\nCriterion: \n" + criterion_->description();
}

// Walks compound criteria recursively. If the equivalence check starts to compare another field,
// equal criteria still hash alike; if it stops comparing one, that field must go from here too.
uint64_t MFMailboxFilterCriterionHash(const mail::MFMessageCriterion& c) {
    // The fields isEquivalentToCriterion compares, and nothing else.
    uint64_t h = mix(0, static_cast<uint64_t>(c.criterionType()));
    h = mix(h, static_cast<uint64_t>(c.qualifier()));
    h = mix(h, MFMailboxFilterStringHash(c.expression()));
    h = mix(h, MFMailboxFilterStringHash(c.criterionIdentifier()));
    for (auto id : c.libraryIdentifiers()) h = mix(h, id);
    h = mix(h, c.allCriteriaMustBeSatisfied() ? 1 : 0);
    // A null child is mixed in as 0 rather than skipped, so it still affects the hash.
    for (const auto& child : c.criteria()) h = mix(h, child ? MFMailboxFilterCriterionHash(*child) : 0);
    return h;
}

// Order counts: [A, B] and [B, A] are different. Two nulls at the same position match, but a null
// and a filter do not.
bool MFMailboxFilterArraysEqual(const MFMailboxFilterArray& a, const MFMailboxFilterArray& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] == b[i]) continue;
        if (!a[i] || !b[i] || !a[i]->isEqualToFilter(*b[i])) return false;
    }
    return true;
}

// ---- MFMailboxFilterGroup ----------------------------------------------------------

MFMailboxFilterGroup::MFMailboxFilterGroup(std::optional<std::string> name, int64_t combinator,
                                           int64_t selectionCardinality, MFMailboxFilterArray filters)
    : name_(std::move(name)), filters_(std::move(filters)), combinator_(combinator),
      selectionCardinality_(selectionCardinality) {}

MFMailboxFilterGroupPtr MFMailboxFilterGroup::initWithNameCombinatorSelectionCardinalityFilters(
    std::optional<std::string> name, int64_t combinator, int64_t selectionCardinality,
    std::optional<MFMailboxFilterArray> filters) {
    // An absent array is refused, but an empty one makes a valid group without filters.
    if (!filters) MFInvalidParameter("filters");
    return std::make_shared<MFMailboxFilterGroup>(std::move(name), combinator, selectionCardinality,
                                                  std::move(*filters));
}

// Searches by value, so a filter built separately with the same name, description and criterion is
// found. Null entries are skipped, and the first match wins.
std::optional<size_t> MFMailboxFilterGroup::indexOfFilter(const MFMailboxFilter& filter) const {
    for (size_t i = 0; i < filters_.size(); ++i)
        if (filters_[i] && filters_[i]->isEqualToFilter(filter)) return i;
    return std::nullopt;
}

bool MFMailboxFilterGroup::containsFilter(const MFMailboxFilter& filter) const {
    return indexOfFilter(filter).has_value();
}

bool MFMailboxFilterGroup::isEqual(const MFMailboxFilterGroup* other) const {
    if (!other) return false;
    if (other == this) return true;
    return name_ == other->name_ && MFMailboxFilterArraysEqual(filters_, other->filters_) &&
           combinator_ == other->combinator_ && selectionCardinality_ == other->selectionCardinality_;
}

// Looks at no more than three filters to stay cheap. Groups that differ from the fourth filter on,
// or just in the order of the first three, share a hash, and isEqual tells them apart.
uint64_t MFMailboxFilterGroup::hash() const {
    uint64_t h = 0;
    for (size_t i = 0; i < filters_.size() && i < 3; ++i) h ^= filters_[i]->hash();
    if (name_) h ^= MFMailboxFilterStringHash(*name_);
    return h ^ static_cast<uint64_t>(combinator_) ^ static_cast<uint64_t>(selectionCardinality_);
}

// ---- MFMailboxFilterContext ---------------------------------------------------------

uint64_t MFMailboxFilterStringHash(std::string_view text) {
    // This is 64-bit FNV-1a, written out because the value ends up in a saved file and std::hash
    // does not promise the same result in another run. Empty text returns the start value.
    uint64_t h = 0xcbf29ce484222325ULL;
    // Reading bytes as unsigned keeps those from 0x80 up from being sign-extended, which would
    // make the hash depend on the platform's char.
    for (unsigned char ch : text) {
        h ^= ch;
        h *= 0x100000001b3ULL;
    }
    return h;
}

// Takes the list as it is. The factory below removes nulls and duplicates, which hash() relies on.
MFMailboxFilterContext::MFMailboxFilterContext(std::vector<mail::MFMailboxUidRef> mailboxes, uint64_t sourceType)
    : mailboxes_(std::move(mailboxes)), sourceType_(sourceType) {}

MFMailboxFilterContextPtr MFMailboxFilterContext::initWithMailboxesSourceType(
    std::optional<std::vector<mail::MFMailboxUidRef>> mailboxes, uint64_t sourceType) {
    if (!mailboxes) MFInvalidParameter("mailboxes");
    // A set: the same mailbox twice would cancel out of the XOR hash.
    std::vector<mail::MFMailboxUidRef> unique;
    std::set<std::string> seen;
    for (auto& mailbox : *mailboxes) {
        if (!mailbox) continue;
        // Keeps the first of each URL in its original order: A, B, A becomes A, B. With all three,
        // the two A hashes would cancel and the context would get the key of B alone.
        if (seen.insert(mailbox->URLString()).second) unique.push_back(mailbox);
    }
    return std::make_shared<MFMailboxFilterContext>(std::move(unique), sourceType);
}

// XOR makes the order of the mailboxes irrelevant, so the same set gives the same key however it
// was listed. Without mailboxes the result is the source type itself, so type 5 gives the key "5".
uint64_t MFMailboxFilterContext::hash() const {
    uint64_t h = 0;
    for (const auto& mailbox : mailboxes_) h ^= MFMailboxFilterStringHash(mailbox->URLString());
    return h ^ sourceType_;
}

// The saved file is indexed by this text. Any change to the hash, or to the URL text it reads,
// leaves earlier selections under keys that are no longer looked up.
std::string MFMailboxFilterContext::contextKey() const { return std::to_string(hash()); }

// ---- Combinator and formatter ----------------------------------------------------------

mail::MFMessageCriterionRef compoundCriterionWithGroupCombinatorCriteria(
    int64_t combinator, std::vector<mail::MFMessageCriterionRef> criteria) {
    switch (combinator) {
    case MFMailboxFilterGroupCombinatorAnd:
        return mail::MFMessageCriterion::andCompoundCriterionWithCriteria(std::move(criteria));
    case MFMailboxFilterGroupCombinatorOr:
        return mail::MFMessageCriterion::orCompoundCriterionWithCriteria(std::move(criteria));
    // An unknown combinator gives null, and the view model then drops that group's term from the
    // compound.
    default:
        return nullptr;
    }
}

// Refuses the whole array if one entry is null, which lets stringForFilters_ dereference each
// filter unchecked.
std::optional<std::string> MFMailboxFiltersFormatter::stringForObjectValue(
    const std::optional<MFMailboxFilterArray>& value) const {
    if (!value) return std::nullopt;
    for (const auto& filter : *value)
        if (!filter) return std::nullopt;
    return stringForFilters_(*value);
}

std::optional<std::string> MFMailboxFiltersFormatter::stringForFilters_(const MFMailboxFilterArray& filters) const {
    // No filters gives no value rather than empty text, so a caller can tell that there is nothing
    // to show.
    if (filters.empty()) return std::nullopt;
    const std::string separator = MFLocalizedString("FILTERS_CHOOSE_SELECTED_SEPARATOR");
    std::string text;
    for (size_t i = 0; i < filters.size(); ++i) {
        // The separator goes before each name but the first: with ", " the names Unread and
        // Flagged become "Unread, Flagged".
        if (i) text += separator;
        text += filters[i]->name();
    }
    return text;
}

} // namespace tessel::quillon
