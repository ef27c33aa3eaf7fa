// Searches of the library that stream their matches to a consumer, and the
// stores' server searches and fetches of older messages through their
// accounts.
#include <algorithm>

#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_activity_monitor.h"
#include "platform/mailengine/mf_library.h"

namespace tessel::mail {

uint64_t MFMessageStoreSearchResult::count() const {
    uint64_t n = 0;
    for (const auto& [mailbox, ids] : remoteIDs_) n += ids.size();
    return n;
}

void MFMessageStoreSearchResult::enumerateMailboxesAndRemoteIDsUsingBlock(
    const std::function<void(const MFMailboxUidRef&, const std::vector<std::string>&)>& block) const {
    for (const auto& [mailbox, ids] : remoteIDs_) block(mailbox, ids);
}

MFMessageCriterionRef MFMessageCriterion::messageIsDeletedCriterion(bool deleted) {
    return std::make_shared<MFMessageCriterion>(kMFCriterionTypeFlag, kMFCriterionQualifierIsEqualTo, deleted ? "1" : "0",
                                                MessageIsDeleted);
}

MFMessageCriterionRef MFMessageCriterion::messageIsServerSearchResultCriterion(bool isResult) {
    return std::make_shared<MFMessageCriterion>(kMFCriterionTypeFlag, kMFCriterionQualifierIsEqualTo,
                                                isResult ? "1" : "0", MessageIsServerSearchResult);
}

void MFMailMessageLibrary::sendMessagesMatchingCriterionToOptions(const MFMessageCriterion* criterion,
                                                                  MFMessageConsumer& consumer, uint32_t options) {
    (void)options;
    // The matches are found once, as their IDs in the order of delivery,
    // then read page by page, so that the consumer sees the first before the
    // last are read and may stop the search between pages; the library's
    // lock is held only while the IDs or one page are read. (Finding them
    // again for each page would test the criterion once per page, and let
    // a change between pages shift the rows an offset skips.) A message
    // taken away or deleted meanwhile is left out of its page.
    const auto order = MFSortOrder::DateReceivedDescending;
    if (consumer.shouldCancel()) return;
    const std::vector<uint32_t> ids = libraryIDsMatchingCriterion(criterion, order);
    for (size_t start = 0; start < ids.size() && !consumer.shouldCancel(); start += kConsumerDeliverySize) {
        const size_t end = std::min<size_t>(ids.size(), start + kConsumerDeliverySize);
        auto page = listedMessagesWithLibraryIDs(ids.data() + start, ids.data() + end, order);
        if (!page.empty()) consumer.newMessagesAvailable(page);
    }
}

namespace {

MailAccountRef accountOfMailbox(const MFMailboxUidRef& mailbox) {
    return mailbox ? MailAccount::accountWithUniqueId(mailbox->accountIdentifier()) : nullptr;
}

} // namespace

bool MFMailMessageStore::canFetchSearchResults() const {
    auto account = accountOfMailbox(mailbox_);
    return account && account->canSearchServer();
}

int64_t MFMailMessageStore::fetchNumMessagesPreservingUIDOptions(uint64_t count, const std::optional<std::string>&,
                                                                 uint32_t options) {
    prim::Ref<prim::Error> failure;
    auto account = accountOfMailbox(mailbox_);
    if (!(options & kMFFetchOptionOlderMessages)) {
        failure =
            prim::makeError(kMFAccountErrorDomain, kMFAccountErrorInvalid, "only older messages are fetched by number");
    } else if (!account || !account->canFetch()) {
        failure = prim::makeError(kMFAccountErrorDomain, kMFAccountErrorInvalid, "the mailbox's account cannot fetch");
    } else {
        auto stored = account->fetchOlderMessagesInMailbox(*mailbox_, count);
        if (stored) return static_cast<int64_t>(stored.value());
        failure = stored.error();
    }
    MFActivityMonitor::currentMonitor()->setError(failure);
    return -1;
}

MFMessageStoreSearchResultRef MFMailMessageStore::storeSearchResultMatchingSearchTextCriterionLimitOffsetError(
    const std::string& searchText, const MFMessageCriterion* criterion, uint32_t limit, std::optional<int64_t> offset,
    prim::Ref<prim::Error>* error) {
    if (error) *error = nullptr;
    prim::Ref<prim::Error> failure;
    MFMessageStoreSearchResultRef result;
    auto account = accountOfMailbox(mailbox_);
    if (!account || !account->canSearchServer()) {
        failure = prim::makeError(kMFAccountErrorDomain, kMFAccountErrorInvalid, "the mailbox's account cannot search its server");
    } else {
        auto found = account->searchMailboxOnServer(*mailbox_, searchText, criterion, limit, offset);
        if (found)
            result = found.value();
        else
            failure = found.error();
    }
    if (failure) {
        MFActivityMonitor::currentMonitor()->setError(failure);
        if (error) *error = failure;
    }
    return result;
}

} // namespace tessel::mail
