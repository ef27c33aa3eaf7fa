// Mailbox filters: switchable conditions with which a message list narrows
// what it shows. A filter is an immutable value around a message criterion;
// filters are offered in groups that say how their selected filters combine.
// Built and used on the main thread; immutable values may be read anywhere.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/mailengine/mf_library.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {

class MFMailboxFilter;
using MFMailboxFilterPtr = std::shared_ptr<const MFMailboxFilter>;
using MFMailboxFilterArray = std::vector<MFMailboxFilterPtr>;

// The criterion type of criterionForMailbox: marks the mailbox filters.
inline constexpr int64_t kMFMailboxFilterMailboxCriterionType = mail::kMFCriterionTypeMailbox;

class MFMailboxFilter {
public:
    // Name and criterion are required; the description defaults to the name.
    // The icon is always drawn as a template, so the tint applies.
    static MFMailboxFilterPtr initWithNameDescriptionIconIconTintColorCriterion(
        std::optional<std::string> name, std::optional<std::string> description, tv::TVImagePtr icon,
        std::optional<tv::TVColor> iconTintColor, mail::MFMessageCriterionRef criterion);

    // The filter of one mailbox of a list that merges several.
    static MFMailboxFilterPtr initWithMailbox(const mail::MFMailboxUidRef& mailbox);
    static MFMailboxFilterPtr filterForMailbox(const mail::MFMailboxUidRef& mailbox) { return initWithMailbox(mailbox); }

    // The filter of a smart mailbox (its title, icon, tint and criterion);
    // none for a source type without a smart-mailbox controller.
    static MFMailboxFilterPtr initWithSourceTypeDescription(uint64_t sourceType, std::optional<std::string> description);
    static MFMailboxFilterPtr filterForSourceTypeDescription(uint64_t sourceType, std::optional<std::string> description) {
        return initWithSourceTypeDescription(sourceType, std::move(description));
    }
    static MFMailboxFilterPtr filterForSourceType(uint64_t sourceType) {
        return initWithSourceTypeDescription(sourceType, std::nullopt);
    }

    const std::string& name() const { return name_; }
    const std::string& filterDescription() const { return description_; }
    const tv::TVImagePtr& icon() const { return icon_; }
    bool iconIsTemplate() const { return true; }
    const std::optional<tv::TVColor>& iconTintColor() const { return iconTintColor_; }
    const mail::MFMessageCriterionRef& criterion() const { return criterion_; }

    // Name, description and criterion; icons and tints take no part.
    bool isEqual(const MFMailboxFilter* other) const { return other && isEqualToFilter(*other); }
    bool isEqualToFilter(const MFMailboxFilter& other) const;
    uint64_t hash() const;

    bool isEquivalentToCriterion(const mail::MFMessageCriterion& criterion) const;
    bool hasCriterionOfType(int64_t type) const;
    std::string debugDescription() const;

    MFMailboxFilter(std::string name, std::string description, tv::TVImagePtr icon,
                    std::optional<tv::TVColor> iconTintColor, mail::MFMessageCriterionRef criterion);

private:
    std::string name_;
    std::string description_;
    tv::TVImagePtr icon_;
    std::optional<tv::TVColor> iconTintColor_;
    mail::MFMessageCriterionRef criterion_;
};

// The hash of a criterion consistent with isEquivalentToCriterion.
uint64_t MFMailboxFilterCriterionHash(const mail::MFMessageCriterion& criterion);

// Whether two filter arrays hold equal filters in the same order.
bool MFMailboxFilterArraysEqual(const MFMailboxFilterArray& a, const MFMailboxFilterArray& b);

enum MFMailboxFilterGroupCombinator : int64_t {
    MFMailboxFilterGroupCombinatorAnd = 0, // a message matches every selected filter of the group
    MFMailboxFilterGroupCombinatorOr = 1,  // a message matches one of them
};

enum MFMailboxFilterGroupSelectionCardinality : int64_t {
    MFMailboxFilterGroupSelectionCardinalityAtLeastOne = 0, // the last selected row cannot be cleared
    MFMailboxFilterGroupSelectionCardinalityAny = 1,
};

class MFMailboxFilterGroup;
using MFMailboxFilterGroupPtr = std::shared_ptr<const MFMailboxFilterGroup>;

class MFMailboxFilterGroup {
public:
    // Filters are required (an empty array is allowed, a missing one is not).
    static MFMailboxFilterGroupPtr initWithNameCombinatorSelectionCardinalityFilters(
        std::optional<std::string> name, int64_t combinator, int64_t selectionCardinality,
        std::optional<MFMailboxFilterArray> filters);
    static MFMailboxFilterGroupPtr groupWithNameCombinatorSelectionCardinalityFilters(
        std::optional<std::string> name, int64_t combinator, int64_t selectionCardinality,
        std::optional<MFMailboxFilterArray> filters) {
        return initWithNameCombinatorSelectionCardinalityFilters(std::move(name), combinator, selectionCardinality,
                                                                 std::move(filters));
    }

    const std::optional<std::string>& name() const { return name_; }
    const MFMailboxFilterArray& filters() const { return filters_; }
    int64_t combinator() const { return combinator_; }
    int64_t selectionCardinality() const { return selectionCardinality_; }

    // Whether the group holds a filter equal to `filter`.
    bool containsFilter(const MFMailboxFilter& filter) const;
    // The index of an equal filter, or none.
    std::optional<size_t> indexOfFilter(const MFMailboxFilter& filter) const;

    bool isEqual(const MFMailboxFilterGroup* other) const;
    uint64_t hash() const;

    MFMailboxFilterGroup(std::optional<std::string> name, int64_t combinator, int64_t selectionCardinality,
                         MFMailboxFilterArray filters);

private:
    std::optional<std::string> name_;
    MFMailboxFilterArray filters_;
    int64_t combinator_;
    int64_t selectionCardinality_;
};
using MFMailboxFilterGroupArray = std::vector<MFMailboxFilterGroupPtr>;

class MFMailboxFilterContext;
using MFMailboxFilterContextPtr = std::shared_ptr<const MFMailboxFilterContext>;

// What a list is showing: its mailboxes and its smart-mailbox source type.
// Equality is identity; the context key recognises a context again.
class MFMailboxFilterContext {
public:
    // Mailboxes are required; the same mailbox twice counts once.
    static MFMailboxFilterContextPtr initWithMailboxesSourceType(
        std::optional<std::vector<mail::MFMailboxUidRef>> mailboxes, uint64_t sourceType);
    static MFMailboxFilterContextPtr contextWithMailboxesSourceType(
        std::optional<std::vector<mail::MFMailboxUidRef>> mailboxes, uint64_t sourceType) {
        return initWithMailboxesSourceType(std::move(mailboxes), sourceType);
    }

    const std::vector<mail::MFMailboxUidRef>& mailboxes() const { return mailboxes_; }
    uint64_t sourceType() const { return sourceType_; }
    // XOR of the string hashes of the mailboxes' URL strings, XOR the type.
    uint64_t hash() const;
    // The hash as unsigned decimal text.
    std::string contextKey() const;

    MFMailboxFilterContext(std::vector<mail::MFMailboxUidRef> mailboxes, uint64_t sourceType);

private:
    std::vector<mail::MFMailboxUidRef> mailboxes_;
    uint64_t sourceType_;
};

// The string hash the context keys are built from. It is written into
// "FiltersPreference.plist", so it must never change: 64-bit FNV-1a.
uint64_t MFMailboxFilterStringHash(std::string_view text);

// The and-compound criterion for combinator 0, the or-compound for 1,
// none for any other value.
mail::MFMessageCriterionRef compoundCriterionWithGroupCombinatorCriteria(
    int64_t combinator, std::vector<mail::MFMessageCriterionRef> criteria);

// Describes a selection of filters in one line.
class MFMailboxFiltersFormatter {
public:
    MFMailboxFiltersFormatter() = default;
    virtual ~MFMailboxFiltersFormatter() = default;
    // The description when the value is an array of filters only, else none.
    // (The formatter takes any value; in C++ a filter array or nothing.)
    virtual std::optional<std::string> stringForObjectValue(const std::optional<MFMailboxFilterArray>& value) const;

private:
    std::optional<std::string> stringForFilters_(const MFMailboxFilterArray& filters) const;
};
using MFMailboxFiltersFormatterPtr = std::shared_ptr<MFMailboxFiltersFormatter>;

} // namespace tessel::quillon
