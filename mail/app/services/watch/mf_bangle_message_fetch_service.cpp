/*
 * Turns a list of watch mailboxes and a set of fetch parameters into one library search and
 * returns the messages it finds. Control runs downwards: each mailbox becomes an AND of its
 * location, its filter and the optional date and conversation limits, and the mailboxes are then
 * joined by OR. A null criterion carries meaning on the way back up, and that meaning depends on
 * the level: a mailbox without one is dropped, while a filter without one leaves its mailbox
 * unnarrowed. The criterion builders keep no state between calls; the one result written back to
 * the caller's parameters is whether protected data was available.
 */
#include "mail/app/services/watch/mf_bangle_message_fetch_service.h"

#include <cinttypes>
#include <cstdio>

#include "mail/app/model/shared_mailbox_controller.h"
#include "mail/app/services/watch/mf_bangle_records.h"
#include "mail/app/services/watch/mf_watch_quota_extensions.h"

namespace tessel::quillon {
namespace {

using mail::MFMessageCriterion;
using mail::MFMessageCriterionRef;

// The cast drops the fraction, rounding toward zero, so 12.9 becomes "12".
std::string wholeSeconds(double seconds) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(seconds));
    return buf;
}

MFMessageCriterionRef leaf(int type, int qualifier, std::string expression) {
    return std::make_shared<const MFMessageCriterion>(type, qualifier, std::move(expression));
}

} // namespace

std::vector<mail::MFLibraryMessageRef> MFBangleServerMessageFetchService::messagesForMailboxes(
    const std::vector<banglemail::BGMKMailbox>& mailboxes, MFBangleServerFetchParam& param) const {
    auto criterion = criterionForMessagesFromMailboxes(mailboxes, param);
    // This early return leaves param.protectedDataAvailable as the caller set it, since no load
    // took place to report on.
    if (!criterion) return {};
    bool available = false;
    auto messages = loadLibraryMessagesFromLibraryMatchingCriterionCountProtectedDataAvailable(*criterion, param.count,
                                                                                              &available);
    param.protectedDataAvailable = available;
    return messages;
}

MFMessageCriterionRef MFBangleServerMessageFetchService::criterionForMailboxUrl(const std::optional<std::string>& url) {
    // A given URL is used as it stands, without checking it against the active accounts.
    if (url) return leaf(mail::kMFCriterionTypeMailbox, mail::kMFCriterionQualifierIsEqualTo, *url);
    auto accounts = bangle_activeMailAccounts();
    if (!accounts) return nullptr;
    std::vector<MFMessageCriterionRef> inboxes;
    for (const auto& account : *accounts) {
        // Null accounts and accounts that yield no inbox are skipped, so one of them does not
        // spoil the search over the others.
        auto inbox = account ? account->mailboxUidOfTypeCreateIfNeeded(mail::kMFMailboxTypeInbox, false) : nullptr;
        if (inbox) inboxes.push_back(leaf(mail::kMFCriterionTypeMailbox, mail::kMFCriterionQualifierIsEqualTo,
                                          inbox->URLString()));
    }
    return MFMessageCriterion::orCompoundCriterionWithCriteria(std::move(inboxes));
}

MFMessageCriterionRef MFBangleServerMessageFetchService::criterionForMessagesFromMailboxes(
    const std::vector<banglemail::BGMKMailbox>& mailboxes, const MFBangleServerFetchParam& param) {
    std::vector<MFMessageCriterionRef> criteria;
    for (const auto& mailbox : mailboxes)
        if (auto c = criterionForMessagesFromMailbox(mailbox, param)) criteria.push_back(std::move(c));
    // No usable mailbox: no criterion, so nothing is loaded.
    if (criteria.empty()) return nullptr;
    return MFMessageCriterion::orCompoundCriterionWithCriteria(std::move(criteria));
}

MFMessageCriterionRef MFBangleServerMessageFetchService::criterionForMessagesFromMailbox(
    const banglemail::BGMKMailbox& mailbox, const MFBangleServerFetchParam& param) {
    // Zero means no filter was chosen and drops the mailbox, unlike the All bit, which keeps it
    // with no filter.
    if (mailbox.filterType == 0) return nullptr;
    // A watch mailbox without a URL is a view over every inbox.
    auto mailboxCriterion =
        criterionForMailboxUrl(mailbox.url.empty() ? std::nullopt : std::optional<std::string>(mailbox.url));
    if (!mailboxCriterion) return nullptr;
    std::vector<MFMessageCriterionRef> all{mailboxCriterion};
    // Null here only means nothing to narrow by, so the mailbox stays in the search.
    if (auto filter = filterTypeCriterionForMailbox(mailbox)) all.push_back(std::move(filter));
    if (param.beforeDateReceived)
        all.push_back(leaf(mail::kMFCriterionTypeDateReceived, mail::kMFCriterionQualifierIsLessThan,
                           wholeSeconds(*param.beforeDateReceived)));
    // The bound is lowered by a second before the fraction is cut: a limit of 100.7 becomes 99.7,
    // then "99", so messages slightly older than the limit can match too.
    if (param.dateReceivedLimit)
        all.push_back(leaf(mail::kMFCriterionTypeDateReceived, mail::kMFCriterionQualifierIsGreaterThanOrEqual,
                           wholeSeconds(*param.dateReceivedLimit - 1.0)));
    if (param.conversationId)
        all.push_back(leaf(mail::kMFCriterionTypeConversationID, mail::kMFCriterionQualifierIsEqualTo,
                           *param.conversationId));
    return MFMessageCriterion::andCompoundCriterionWithCriteria(std::move(all));
}

MFMessageCriterionRef MFBangleServerMessageFetchService::filterTypeCriterionForMailbox(
    const banglemail::BGMKMailbox& mailbox) {
    // All overrides every other bit: All with Unread still returns read messages.
    if (mailbox.filterType & BGMKMailboxFilterTypeAll) return nullptr;
    std::vector<MFMessageCriterionRef> criteria;
    // Set bits widen the result, as they are joined by OR: VIP with Unread matches a message that
    // meets either one.
    for (uint64_t bit : {BGMKMailboxFilterTypeVIP, BGMKMailboxFilterTypeFlagged, BGMKMailboxFilterTypeUnread,
                         BGMKMailboxFilterTypeThreadNotify, BGMKMailboxFilterTypeToOrCc, BGMKMailboxFilterTypeToday}) {
        if (!(mailbox.filterType & bit)) continue;
        if (auto c = criterionForFilterType(bit)) criteria.push_back(std::move(c));
    }
    return MFMessageCriterion::orCompoundCriterionWithCriteria(std::move(criteria));
}

MFMessageCriterionRef MFBangleServerMessageFetchService::criterionForFilterType(uint64_t bit) {
    // Expects exactly one bit; a combined mask matches no case and gives null.
    switch (bit) {
    case BGMKMailboxFilterTypeVIP: return MFMessageCriterion::VIPSenderMessageCriterion();
    case BGMKMailboxFilterTypeFlagged: return MFMessageCriterion::flaggedMessageCriterion();
    case BGMKMailboxFilterTypeUnread: return MFMessageCriterion::unreadMessageCriterion();
    case BGMKMailboxFilterTypeToOrCc: return MFMessageCriterion::includesMeCriterion();
    case BGMKMailboxFilterTypeThreadNotify: return MFMessageCriterion::notifiedConversationCriterion();
    // The start of the day is fixed when the criterion is built, so one kept past midnight would
    // still begin at the previous day.
    case BGMKMailboxFilterTypeToday: return MFMessageCriterion::dateReceivedCriterion(MFStartOfToday(), std::nullopt);
    default: return nullptr;
    }
}

} // namespace tessel::quillon
