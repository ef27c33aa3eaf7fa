#include "mail/app/model/mailbox_filter_provider.h"

#include "mail/app/model/mf_address_label_badge.h"

#include <algorithm>

#include "mail/app/model/mail_app_services.h"
#include "mail/app/model/mf_programming_error.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/model/shared_mailbox_controller.h"
#include "platform/foundation/gnd_bundle.h"

namespace tessel::quillon {

namespace {


// Mailboxes in a stable order for the user: by name, then by URL.
bool mailboxSortsBefore(const mail::MFMailboxUidRef& a, const mail::MFMailboxUidRef& b) {
    auto an = a->displayName(), bn = b->displayName();
    if (an != bn) return an < bn;
    return a->URLString() < b->URLString();
}

// Address-label badges: the label text at the large content size, at most
// 35 points wide (the short text when the full one does not fit).
constexpr double kBadgeWidthLimit = 35;

} // namespace

MFMailboxFilterProvider::MFMailboxFilterProvider(std::vector<mail::MFMailboxUidRef> mailboxes, uint64_t sourceType)
    : mailboxes_(std::move(mailboxes)), sourceType_(sourceType) {}

std::shared_ptr<MFMailboxFilterProvider> MFMailboxFilterProvider::initWithMailboxesSourceType(
    std::vector<mail::MFMailboxUidRef> mailboxes, uint64_t sourceType) {
    return std::make_shared<MFMailboxFilterProvider>(std::move(mailboxes), sourceType);
}

std::shared_ptr<MFMailboxFilterProvider> MFMailboxFilterProvider::initWithFilterContext(
    const MFMailboxFilterContext& context) {
    return initWithMailboxesSourceType(context.mailboxes(), context.sourceType());
}

MFMailboxFilterGroupPtr MFMailboxFilterProvider::groupContainingFilter(const MFMailboxFilter& filter) {
    for (const auto& group : filtersGroups())
        if (group->containsFilter(filter)) return group;
    return nullptr;
}

MFMailboxFilterPtr MFMailboxFilterProvider::filterMatchingCriterion(const mail::MFMessageCriterion& criterion) {
    for (const auto& filter : allFilters())
        if (filter->isEquivalentToCriterion(criterion)) return filter;
    return nullptr;
}

MFMailboxFilterArray MFMailboxFilterProvider::reduce(const MFMailboxFilterArray& filters) {
    MFMailboxFilterArray rest;
    size_t mailboxCount = 0;
    for (const auto& filter : filters) {
        if (!filter) continue;
        if (filter->hasCriterionOfType(kMFMailboxFilterMailboxCriterionType))
            ++mailboxCount;
        else
            rest.push_back(filter);
    }
    auto offered = mailboxFilters();
    size_t offeredCount = offered ? offered->size() : 0;
    if (mailboxCount == offeredCount) return rest;
    return filters;
}

const MFMailboxFilterGroupArray& MFMailboxFilterProvider::filtersGroups() {
    if (!filtersGroups_) {
        MFMailboxFilterGroupArray groups;
        for (auto group : {mailboxFilterGroup_(), flagsFilterGroup_(), addressedGroup_(), andFilterGroup_()})
            if (group) groups.push_back(std::move(group));
        filtersGroups_ = std::move(groups);
    }
    return *filtersGroups_;
}

void MFMailboxFilterProvider::setFiltersGroups(MFMailboxFilterGroupArray groups) { filtersGroups_ = std::move(groups); }

MFMailboxFilterArray MFMailboxFilterProvider::allFilters() {
    MFMailboxFilterArray all;
    for (const auto& group : filtersGroups())
        all.insert(all.end(), group->filters().begin(), group->filters().end());
    return all;
}

MFMailboxFilterArray MFMailboxFilterProvider::defaultFilters() {
    auto criterion = defaultCriterion_();
    // The smart-mailbox filter carries its controller's criterion, which may
    // add terms to the bare platform criterion (not-journaled); the filter
    // made for the default's source type counts as the default too, or a
    // one-mailbox list would have no default at all.
    auto defaultFilter = MFMailboxFilter::filterForSourceType(sourceType_ == kMFSourceTypeUnread ? kMFSourceTypeFlagged
                                                                                                : kMFSourceTypeUnread);
    MFMailboxFilterArray result;
    for (const auto& filter : allFilters()) {
        if (filter->isEquivalentToCriterion(*criterion) ||
            (defaultFilter && filter->isEquivalentToCriterion(*defaultFilter->criterion())) ||
            filter->hasCriterionOfType(kMFMailboxFilterMailboxCriterionType))
            result.push_back(filter);
    }
    if (result.empty()) MFProgrammingError("Should always return a default filter");
    return result;
}

std::optional<MFMailboxFilterArray> MFMailboxFilterProvider::mailboxFilters() {
    if (mailboxFilters_) return mailboxFilters_;
    if (mailboxes_.size() < 2) return std::nullopt;
    auto sorted = mailboxes_;
    std::stable_sort(sorted.begin(), sorted.end(), mailboxSortsBefore);
    MFMailboxFilterArray filters;
    for (const auto& mailbox : sorted) filters.push_back(MFMailboxFilter::filterForMailbox(mailbox));
    mailboxFilters_ = std::move(filters);
    return mailboxFilters_;
}

MFMailboxFilterGroupPtr MFMailboxFilterProvider::mailboxFilterGroup_() {
    auto filters = mailboxFilters();
    if (!filters) return nullptr;
    return MFMailboxFilterGroup::groupWithNameCombinatorSelectionCardinalityFilters(
        MFLocalizedString("FILTER_GROUP_INBOX_TITLE"), MFMailboxFilterGroupCombinatorOr,
        MFMailboxFilterGroupSelectionCardinalityAtLeastOne, *filters);
}

MFMailboxFilterGroupPtr MFMailboxFilterProvider::flagsFilterGroup_() {
    MFMailboxFilterArray filters;
    for (uint64_t type : {uint64_t(kMFSourceTypeUnread), uint64_t(kMFSourceTypeFlagged)}) {
        if (sourceType_ == type) continue;
        if (auto filter = MFMailboxFilter::filterForSourceType(type)) filters.push_back(filter);
    }
    if (filters.empty()) return nullptr;
    return MFMailboxFilterGroup::groupWithNameCombinatorSelectionCardinalityFilters(
        MFLocalizedString("FILTER_GROUP_FLAGS_TITLE"), MFMailboxFilterGroupCombinatorOr,
        MFMailboxFilterGroupSelectionCardinalityAny, filters);
}

MFMailboxFilterGroupPtr MFMailboxFilterProvider::addressedGroup_() {
    auto tint = MailModelPalette::colorFor(MailModelColor::TransparentLightGray);
    auto toName = MFLocalizedString("FILTER_TO_ME_NAME");
    auto ccName = MFLocalizedString("FILTER_CC_ME_NAME");
    MFMailboxFilterArray filters{
        MFMailboxFilter::initWithNameDescriptionIconIconTintColorCriterion(
            toName, toName, addressLabelOfType_(2), tint, mail::MFMessageCriterion::toMeCriterion()),
        MFMailboxFilter::initWithNameDescriptionIconIconTintColorCriterion(
            ccName, ccName, addressLabelOfType_(3), tint, mail::MFMessageCriterion::ccMeCriterion()),
    };
    return MFMailboxFilterGroup::groupWithNameCombinatorSelectionCardinalityFilters(
        MFLocalizedString("FILTER_GROUP_ADDRESSED_TITLE"), MFMailboxFilterGroupCombinatorOr,
        MFMailboxFilterGroupSelectionCardinalityAny, filters);
}

MFMailboxFilterGroupPtr MFMailboxFilterProvider::andFilterGroup_() {
    MFMailboxFilterArray filters;
    if (sourceType_ != kMFSourceTypeAttachments)
        if (auto f = MFMailboxFilter::filterForSourceTypeDescription(kMFSourceTypeAttachments,
                                                                     MFLocalizedString("FILTER_ATTACHMENT_DESCRIPTION")))
            filters.push_back(f);
    if (sourceType_ != kMFSourceTypeVIP)
        if (auto f = MFMailboxFilter::filterForSourceTypeDescription(kMFSourceTypeVIP, MFLocalizedString("FILTER_VIP_DESCRIPTION")))
            filters.push_back(f);
    if (filters.empty()) return nullptr;
    return MFMailboxFilterGroup::groupWithNameCombinatorSelectionCardinalityFilters(
        std::nullopt, MFMailboxFilterGroupCombinatorAnd, MFMailboxFilterGroupSelectionCardinalityAny, filters);
}

mail::MFMessageCriterionRef MFMailboxFilterProvider::defaultCriterion_() const {
    return sourceType_ == kMFSourceTypeUnread ? mail::MFMessageCriterion::flaggedMessageCriterion()
                                              : mail::MFMessageCriterion::unreadMessageCriterion();
}

tv::TVImagePtr MFMailboxFilterProvider::addressLabelOfType_(int64_t labelType) const {
    // The list's To (2) or Cc (3) badge in black at the default text size,
    // whatever the user's, with the short text when the full one exceeds the
    // limit; the filter's tint colours it.
    constexpr auto kCategory = tv::TVContentSizeCategory::Large;
    const double width = MFAddressLabelBadgeWidth(labelType, kCategory, kBadgeWidthLimit);
    return MFAddressLabelBadgeImage(labelType, kCategory, gnd::GndBundle::mainBundle(), tv::TVColor::blackColor(), width);
}

} // namespace tessel::quillon
