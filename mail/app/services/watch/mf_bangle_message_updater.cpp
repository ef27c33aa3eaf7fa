/*
 * Compares the states sent by the watch with the flags of the library's messages and turns the
 * differences into change sets for the change manager. An update runs on the updater's queue:
 * changeSetsForStatuses() looks up each message, sorts it into one set per kind of change, and
 * then makes change sets from the sets that are not empty. Archiving and deleting are grouped by
 * mailbox, because their operations are made for one store. The list is complete before the
 * manager is paused, so the pause does not cover the library lookups.
 */
#include "mail/app/services/watch/mf_bangle_message_updater.h"

#include <utility>

#include "mail/app/model/mail_change_manager.h"
#include "mail/app/model/unread_counts.h"
#include "mail/app/services/watch/mf_bangle_records.h"

namespace tessel::quillon {

namespace {

// The library's message lookup for the watch's ids: the record with its
// mailbox, nothing downloaded.
constexpr uint32_t kUpdaterLibraryOptions = 0x180;
// Library message flag of a message marked junk.
constexpr uint64_t kLibraryFlagJunk = 0x200000;

// One mailbox's messages to archive and to delete, with its store.
struct MailboxRemovals {
    mail::MFMailboxUidRef mailbox;
    mail::MFMailMessageStoreRef store;
    MCSMessageSet archive;
    MCSMessageSet remove;
};

} // namespace

MFBangleServerMessageUpdater::MFBangleServerMessageUpdater()
    : queue_(dispatch::Queue::create("com.corvex.MFBangleServerMessageUpdater")) {}

MFBangleServerMessageUpdater::~MFBangleServerMessageUpdater() = default;

void MFBangleServerMessageUpdater::updateMessages(const banglemail::BGMKMessageStatusUpdates& statuses) {
    // The block copies the statuses and uses no member of the updater, so neither the caller's
    // statuses nor the updater has to stay alive for it.
    queue_->async([statuses] {
        auto changes = changeSetsForStatuses(statuses);
        if (changes.empty()) return;
        auto manager = MailChangeManager::sharedChangeManager();
        // Paused for all of them, so that the manager commits none before
        // every change set of this update is queued.
        manager->pause();
        for (const auto& change : changes) manager->addChange(change);
        manager->resume();
    });
}

void MFBangleServerMessageUpdater::_addOperationWithMessagesToChangeManager(
    const std::shared_ptr<MCSMessageOperation>& operation, const MCSMessageSet& messages,
    std::vector<std::shared_ptr<MailMessageChangeSet>>& changes) {
    // The common gate for every kind of change: a null operation, an empty set or a change set
    // that could not be made adds nothing. The flag changes below rely on it and pass their sets
    // unchecked.
    if (!operation || messages.empty()) return;
    if (auto change = MailMessageChangeSet::initWithMessagesOperation(messages, operation))
        changes.push_back(std::move(change));
}

std::vector<std::shared_ptr<MailMessageChangeSet>> MFBangleServerMessageUpdater::changeSetsForStatuses(
    const banglemail::BGMKMessageStatusUpdates& statuses) {
    MCSMessageSet toFlag, toUnflag, toMarkRead, toMarkUnread, toJunk;
    // In the order the mailboxes were first met.
    std::vector<MailboxRemovals> removals;
    // Matches the same object or an equal mailbox ID, so two objects for one mailbox share an
    // entry. The returned reference points into the vector and holds only until the next
    // push_back, so it has to be used before the next call.
    auto removalsFor = [&removals](const mail::MFMailboxUidRef& mailbox) -> MailboxRemovals& {
        for (auto& r : removals)
            if (r.mailbox == mailbox || (r.mailbox && mailbox && r.mailbox->mailboxID() == mailbox->mailboxID()))
                return r;
        removals.push_back({mailbox, nullptr, {}, {}});
        return removals.back();
    };

    for (const auto& [messageId, status] : statuses) {
        auto message = libraryMessageForMessageIdLibraryOptions(messageId, kUpdaterLibraryOptions);
        if (!message) continue;
        const auto mailbox = message->mailbox();
        const auto store = mailbox ? MFStoreForMailbox(*mailbox) : nullptr;
        const uint64_t flags = message->messageFlags();

        // The bits describe a state, so a missing bit counts as well: status 0 means read and not
        // flagged. If the library has the message flagged and unread, status 0 puts it into both
        // toUnflag and toMarkRead.
        const bool flaggedOnWatch = _statusContainsState(status, BGMKMailItemStatusFlagged);
        const bool flagged = (flags & mail::kMFMessageFlagFlagged) != 0;
        if (flaggedOnWatch && !flagged) toFlag.insert(message);
        else if (!flaggedOnWatch && flagged) toUnflag.insert(message);

        const bool readOnWatch = !_statusContainsState(status, BGMKMailItemStatusUnread);
        const bool read = (flags & mail::kMFMessageFlagRead) != 0;
        if (readOnWatch && !read) toMarkRead.insert(message);
        else if (!readOnWatch && read) toMarkUnread.insert(message);

        // There is no way back from junk on the watch.
        if (_statusContainsState(status, BGMKMailItemStatusJunk) && !(flags & kLibraryFlagJunk)) toJunk.insert(message);

        // Archived wins over deleted. Without a store the message cannot be
        // moved or removed.
        const bool archive = _statusContainsState(status, BGMKMailItemStatusArchive);
        const bool remove = !archive && _statusContainsState(status, BGMKMailItemStatusDeleted);
        // A message without a store is left out here but keeps the flag changes collected above.
        if ((archive || remove) && store) {
            auto& entry = removalsFor(mailbox);
            entry.store = store;
            (archive ? entry.archive : entry.remove).insert(message);
        }
    }

    std::vector<std::shared_ptr<MailMessageChangeSet>> changes;
    _addOperationWithMessagesToChangeManager(MCSFlagChange::initWithFlagsToSetFlagsToClear({MFMessageIsFlagged}, {}),
                                             toFlag, changes);
    _addOperationWithMessagesToChangeManager(MCSFlagChange::initWithFlagsToSetFlagsToClear({}, {MFMessageIsFlagged}),
                                             toUnflag, changes);
    _addOperationWithMessagesToChangeManager(MCSFlagChange::initWithFlagsToSetFlagsToClear({mail::MessageIsRead}, {}),
                                             toMarkRead, changes);
    _addOperationWithMessagesToChangeManager(MCSFlagChange::initWithFlagsToSetFlagsToClear({}, {mail::MessageIsRead}),
                                             toMarkUnread, changes);
    if (!toJunk.empty()) _addOperationWithMessagesToChangeManager(MCSJunk::init(), toJunk, changes);
    // A mailbox with both kinds gives two change sets, archive first, each with its own operation
    // on the same store.
    for (const auto& entry : removals) {
        if (!entry.archive.empty())
            _addOperationWithMessagesToChangeManager(MCSArchive::initWithStore(entry.store), entry.archive, changes);
        if (!entry.remove.empty())
            _addOperationWithMessagesToChangeManager(MCSDelete::initWithStore(entry.store), entry.remove, changes);
    }
    return changes;
}

} // namespace tessel::quillon
