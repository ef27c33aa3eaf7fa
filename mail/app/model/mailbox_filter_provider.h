// The filter provider of one context: which filters it offers, in which
// groups, which are the defaults and how a selection is reduced. Groups and
// mailbox filters are built once, on first use, on the main thread; after
// that the provider is only read (also by the filtered-source work).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "mail/app/model/mailbox_filters.h"

namespace tessel::quillon {

class MFMailboxFilterProvider {
public:
    MFMailboxFilterProvider(std::vector<mail::MFMailboxUidRef> mailboxes, uint64_t sourceType);
    virtual ~MFMailboxFilterProvider() = default;

    static std::shared_ptr<MFMailboxFilterProvider> initWithMailboxesSourceType(
        std::vector<mail::MFMailboxUidRef> mailboxes, uint64_t sourceType);
    static std::shared_ptr<MFMailboxFilterProvider> initWithFilterContext(const MFMailboxFilterContext& context);

    const std::vector<mail::MFMailboxUidRef>& mailboxes() const { return mailboxes_; }
    uint64_t sourceType() const { return sourceType_; }

    // The first group holding an equal filter, or none.
    virtual MFMailboxFilterGroupPtr groupContainingFilter(const MFMailboxFilter& filter);
    // The first offered filter whose criterion equals `criterion`, or none.
    virtual MFMailboxFilterPtr filterMatchingCriterion(const mail::MFMessageCriterion& criterion);
    // Selecting every mailbox is the same as selecting none: drops the
    // mailbox filters when all offered ones are in the array.
    virtual MFMailboxFilterArray reduce(const MFMailboxFilterArray& filters);
    virtual const MFMailboxFilterGroupArray& filtersGroups();
    void setFiltersGroups(MFMailboxFilterGroupArray groups);
    virtual MFMailboxFilterArray allFilters();
    virtual MFMailboxFilterArray defaultFilters();
    // The mailbox filters; none for fewer than two mailboxes.
    std::optional<MFMailboxFilterArray> mailboxFilters();

private:
    MFMailboxFilterGroupPtr mailboxFilterGroup_();
    MFMailboxFilterGroupPtr flagsFilterGroup_();
    MFMailboxFilterGroupPtr addressedGroup_();
    MFMailboxFilterGroupPtr andFilterGroup_();
    mail::MFMessageCriterionRef defaultCriterion_() const;
    tv::TVImagePtr addressLabelOfType_(int64_t labelType) const;

    std::vector<mail::MFMailboxUidRef> mailboxes_;
    uint64_t sourceType_;
    std::optional<MFMailboxFilterGroupArray> filtersGroups_;
    std::optional<MFMailboxFilterArray> mailboxFilters_;
};
using MFMailboxFilterProviderPtr = std::shared_ptr<MFMailboxFilterProvider>;

} // namespace tessel::quillon
