#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/mf_activity_monitor.h"
#include "platform/mailengine/mf_message_content.h"

namespace tessel::mail {

MFMailMessageStore::MFMailMessageStore(MFMailMessageLibraryRef library, MFMailboxUidRef mailbox)
    : library_(std::move(library)), mailbox_(std::move(mailbox)) {}

MFMailMessageStore::~MFMailMessageStore() {
    for (const auto& [token, libraryToken] : tokens_) library_->removeObserver(libraryToken);
}

uint64_t MFMailMessageStore::nonDeletedCountIncludingServerSearchAndThreadSearch(bool serverSearch,
                                                                                 bool threadSearch) {
    return allNonDeletedCountIncludingServerSearchAndThreadSearch(serverSearch, threadSearch);
}

uint64_t MFMailMessageStore::allNonDeletedCountIncludingServerSearchAndThreadSearch(bool serverSearch, bool) {
    // Thread-search results are not kept in the library; server-search
    // results are, marked, and count only when asked for.
    if (serverSearch) return library_->nonDeletedCountForMailbox(*mailbox_);
    auto mine = MFMessageCriterion::andCompoundCriterionWithCriteria(
        {MFMessageCriterion::criterionForMailbox(*mailbox_),
         MFMessageCriterion::messageIsServerSearchResultCriterion(false)});
    return library_->countMatchingCriterion(mine.get());
}

std::optional<std::vector<uint8_t>> MFMailMessageStore::headerDataForMessageDownloadIfNecessary(
    const MFLibraryMessage& message, bool) {
    auto data = library_->messageDataForLibraryID(message.libraryID());
    if (data.empty()) return std::nullopt;
    return MFSplitHeaderAndBody(data).first;
}

std::optional<std::vector<uint8_t>>
MFMailMessageStore::fullBodyDataForMessageAndHeaderDataIfReadilyAvailableIsCompleteDownloadIfNecessaryDidDownload(
    const MFLibraryMessage& message, std::optional<std::vector<uint8_t>>* headerData, bool* isComplete,
    bool downloadIfNecessary, bool* didDownload) {
    if (didDownload) *didDownload = false;
    bool complete = message.isMessageContentsLocallyAvailable();
    if (!complete && downloadIfNecessary) {
        if (auto downloaded = library_->downloadBodyForMessage(message); !downloaded) {
            MFActivityMonitor::currentMonitor()->setError(downloaded.error());
        } else {
            complete = true;
            if (didDownload) *didDownload = true;
        }
    }
    auto data = library_->messageDataForLibraryID(message.libraryID());
    if (data.empty()) return std::nullopt;
    auto [header, body] = MFSplitHeaderAndBody(data);
    if (headerData) *headerData = std::move(header);
    if (isComplete) *isComplete = complete;
    // Without its body a message has none to give.
    if (!complete) return std::nullopt;
    return std::move(body);
}

uint64_t MFMailMessageStore::unreadCount() { return library_->unreadCountForMailbox(*mailbox_); }

uint64_t MFMailMessageStore::serverUnreadOnlyOnServerCount() const {
    // From the library, not the account: counts are asked while the
    // accounts may be changing.
    auto server = library_->serverUnreadCountForMailbox(mailbox_->mailboxID());
    if (!server) return 0;
    const uint64_t stored = library_->unreadCountForMailbox(*mailbox_);
    return *server > stored ? *server - stored : 0;
}

namespace {
MFMessageCriterionRef within(const MFMailboxUid& mailbox, const MFMessageCriterion* criterion) {
    auto mine = MFMessageCriterion::criterionForMailbox(mailbox);
    if (!criterion) return mine;
    return MFMessageCriterion::andCompoundCriterionWithCriteria(
        {mine, std::make_shared<const MFMessageCriterion>(*criterion)});
}
} // namespace

std::vector<MFMessageInfoRef> MFMailMessageStore::copyOfMessageInfosMatchingCriterion(const MFMessageCriterion* criterion) {
    return library_->copyMessageInfosMatchingCriterion(within(*mailbox_, criterion).get());
}

std::vector<MFMessageInfoRef> MFMailMessageStore::copyMessageInfosForConversationsContainingMessagesMatchingCriterion(
    const MFMessageCriterion* criterion) {
    return library_->copyMessageInfosForConversationsContainingMessagesMatchingCriterion(within(*mailbox_, criterion).get());
}

std::vector<MFLibraryMessageRef> MFMailMessageStore::copyMessagesWithRemoteIDsOptions(const std::set<std::string>& remoteIDs,
                                                                                     uint32_t) {
    return library_->messagesWithRemoteIDs(remoteIDs, *mailbox_);
}

MFLibraryMessageRef MFMailMessageStore::messageForMessageIDOptions(std::string_view messageID, uint32_t) {
    auto c = MFMessageCriterion::andCompoundCriterionWithCriteria(
        {MFMessageCriterion::criterionForMailbox(*mailbox_),
         std::make_shared<const MFMessageCriterion>(kMFCriterionTypeHeader, kMFCriterionQualifierIsEqualTo,
                                                    std::string(messageID), H_MESSAGE_ID)});
    auto v = library_->messagesMatchingCriterion(c.get(), MFSortOrder::DateReceivedDescending, 0, 1);
    return v.empty() ? nullptr : v.front();
}

MFLibraryMessageRef MFMailMessageStore::oldestKnownMessage() {
    auto v = library_->messagesMatchingCriterion(MFMessageCriterion::criterionForMailbox(*mailbox_).get(),
                                                 MFSortOrder::DateReceivedAscending, 0, 1);
    return v.empty() ? nullptr : v.front();
}

int64_t MFMailMessageStore::oldestKnownConversation() {
    auto m = oldestKnownMessage();
    return m ? m->conversationID() : 0;
}

std::map<uint32_t, MFAddress> MFMailMessageStore::copySendersByLibraryIDForConversationLimit(int64_t conversationID,
                                                                                            uint32_t limit) {
    return library_->copySendersByLibraryIDForConversation(conversationID, limit);
}

MFMailMessageStore::TransferResult MFMailMessageStore::copyMessagesToMailboxMarkAsReadDeleteOriginalsIsDeletion(
    const std::vector<MFLibraryMessageRef>& messages, const MFMailboxUid& destination, bool markAsRead,
    bool deleteOriginals, bool) {
    TransferResult result;
    std::vector<MFLibraryMessageRef> mine;
    for (const auto& m : messages) {
        if (m && m->mailboxID() == mailbox_->mailboxID()) mine.push_back(m);
        else if (m) result.failedMessages.push_back(m);
    }
    result.transferedMessages = library_->transferMessages(mine, destination, markAsRead, deleteOriginals);
    if (result.transferedMessages.size() != mine.size()) {
        // Which ones failed is not known one by one: report those still here.
        for (const auto& m : mine)
            if (library_->messageWithLibraryID(m->libraryID()) && deleteOriginals) result.failedMessages.push_back(m);
    }
    return result;
}

int MFMailMessageStore::addObserver(MFLibraryObserver observer) {
    auto id = mailbox_->mailboxID();
    int libraryToken = library_->addObserver([id, observer = std::move(observer)](const MFLibraryNotification& n) {
        if (n.mailbox && n.mailbox->mailboxID() == id) observer(n);
    });
    std::lock_guard lock(mutex_);
    int token = nextToken_++;
    tokens_[token] = libraryToken;
    return token;
}

void MFMailMessageStore::removeObserver(int token) {
    int libraryToken = 0;
    {
        std::lock_guard lock(mutex_);
        auto it = tokens_.find(token);
        if (it == tokens_.end()) return;
        libraryToken = it->second;
        tokens_.erase(it);
    }
    library_->removeObserver(libraryToken);
}

} // namespace tessel::mail
