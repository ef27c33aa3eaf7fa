// Searches of the library that stream their matches to a consumer, and the
// stores' server searches through their accounts.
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

bool MFMailMessageStore::canFetchSearchResults() const {
    auto account = mailbox_ ? MailAccount::accountWithUniqueId(mailbox_->accountIdentifier()) : nullptr;
    return account && account->canSearchServer();
}

MFMessageStoreSearchResultRef MFMailMessageStore::storeSearchResultMatchingSearchTextCriterionLimitOffsetError(
    const std::string& searchText, const MFMessageCriterion* criterion, uint32_t limit, std::optional<int64_t> offset,
    prim::Ref<prim::Error>* error) {
    if (error) *error = nullptr;
    prim::Ref<prim::Error> failure;
    MFMessageStoreSearchResultRef result;
    auto account = mailbox_ ? MailAccount::accountWithUniqueId(mailbox_->accountIdentifier()) : nullptr;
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
