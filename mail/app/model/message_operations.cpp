/*
 * Carries out user actions on sets of mail messages (changing flags, moving, deleting, archiving,
 * marking as junk or not junk) behind one operation interface. A factory builds and finalizes an
 * operation. applyPendingChangeToObjects then shows the expected result in memory, commit carries
 * it out through the message stores or the account, and revert tries to undo it. Flag changes and
 * transfers do the real work, while delete, archive and junk combine them and mostly forward
 * calls. A transfer keeps mutex-guarded state between commit and revert: for each source store,
 * first the originals and then the copies they became, so revert has to be given those copies.
 */
#include "mail/app/model/message_operations.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "mail/app/model/mail_change_manager.h"
#include "mail/app/model/mf_programming_error.h"
#include "mail/app/model/mf_strings.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_activity_monitor.h"
#include "platform/mailengine/mf_imap_account.h"

namespace tessel::quillon {

namespace {

// The logger is built on first use inside the function, so it does not depend on the order in
// which static objects of different translation units are initialized.
const log::Logger& opsLog() {
    static const log::Logger kLog("com.corvex.mail", "ChangeSetActions");
    return kLog;
}



// With no current monitor the reason is dropped. Nested operations each add their own: a delete
// that goes through the trash records the deleting reason and then the moving one, while a delete
// in place records only the former.
void addActivityReason(const char* reason) {
    if (auto monitor = mail::MFActivityMonitor::currentMonitor()) monitor->addReason(reason);
}

// Returns null when the message, its library or its mailbox is missing. Callers treat null as "no
// store" and skip the message or count it as failed.
mail::MFMailMessageStoreRef storeOfMessage(const mail::MFLibraryMessageRef& message) {
    if (!message) return nullptr;
    auto library = message->library();
    auto mailbox = message->mailbox();
    if (!library || !mailbox) return nullptr;
    return library->storeForMailbox(*mailbox);
}

std::vector<mail::MFLibraryMessageRef> toVector(const MCSMessageSet& messages) {
    return {messages.begin(), messages.end()};
}

// Two objects of one stored message are the same message.
bool containsMessage(const MCSMessageSet& set, const mail::MFLibraryMessageRef& message) {
    // The direct lookup comes first because it is cheap. Only when it misses is the set scanned
    // for another object with the same library ID. Null entries in the set are skipped, and a null
    // message is never contained.
    if (!message) return false;
    if (set.count(message)) return true;
    return std::any_of(set.begin(), set.end(),
                       [&](const auto& m) { return m && m->libraryID() == message->libraryID(); });
}

// The engine reports no change for messages it refused to move, so whoever
// showed the move while it was pending (the change manager's counts) is
// told that those mailboxes are as they were.
void reportUnchangedMailboxes(const MCSMessageSet& failed) {
    // Keyed by mailbox ID so that a mailbox is announced once, however many of its messages
    // failed. Three failures in mailbox 7 and one in mailbox 9 give two notifications. Null
    // messages and messages without a mailbox add nothing.
    std::map<uint32_t, mail::MFMailboxUidRef> mailboxes;
    for (const auto& m : failed)
        if (auto mailbox = m ? m->mailbox() : nullptr) mailboxes.emplace(mailbox->mailboxID(), mailbox);
    for (const auto& [id, mailbox] : mailboxes)
        gnd::GndNotificationCenter::defaultCenter().postNotificationName(MailboxUserInfoDidChange, mailbox.get());
}

// Log text only. An empty dictionary gives "{}", and a set flag a with a cleared flag b gives "{ a
// = YES; b = NO }". The variable first picks both the separator and the closing form.
std::string flagsText(const mail::MFFlagsDictionary& flags) {
    std::string text = "{";
    bool first = true;
    for (const auto& [key, value] : flags) {
        text += (first ? " " : "; ") + key + " = " + (value ? "YES" : "NO");
        first = false;
    }
    return text + (first ? "}" : " }");
}

// Writes each key with the size of its set, for the debug log, or "none" when no change set was
// filled.
std::string changesText(const MCSMessageChanges& changes) {
    std::string text;
    for (const auto& [key, set] : changes) text += key + ": " + std::to_string(set.size()) + " ";
    return text.empty() ? "none" : text;
}

// Sets under the same key are replaced, not united. This fits the callers here, which pass the
// same objects to each operation they merge, so sets with the same key describe the same objects.
MCSMessageChanges mergeInto(const MCSMessageChanges& a, const MCSMessageChanges& b) {
    // A later entry replaces an earlier one under the same key.
    MCSMessageChanges result = a;
    for (const auto& [key, set] : b) result[key] = set;
    return result;
}

} // namespace

// ---- Store questions ------------------------------------------------------

mail::MailAccountRef MCSAccountForMailbox(const mail::MFMailboxUid* mailbox) {
    // Null means the mailbox belongs to no account. The two store questions below read that answer
    // as "no special mailboxes here", which leads to changes in place instead of moves.
    if (!mailbox || mailbox->accountIdentifier().empty()) return nullptr;
    return mail::MailAccount::accountWithUniqueId(mailbox->accountIdentifier());
}

// True without a store or an account, because only an account can supply a trash mailbox to move
// to. The messages are then marked deleted where they are.
bool MCSStoreShouldDeleteInPlace(const mail::MFMailMessageStoreRef& store) {
    return !store || !MCSAccountForMailbox(store->mailbox().get());
}

// Gives either the in-place marker or the archive mailbox type.
// MCSArchive::initWithArchiveDestination chooses between two flag changes and a transfer on this
// value.
int32_t MCSStoreArchiveDestination(const mail::MFMailMessageStoreRef& store) {
    if (!store || !MCSAccountForMailbox(store->mailbox().get())) return kMCSSpecialDestinationInPlace;
    return mail::kMFMailboxTypeArchive;
}

// Zero is reserved for "no id", and callers have to test for it before comparing. Otherwise all
// messages without a Message-ID would seem to be the same one.
uint64_t MCSUniqueRemoteIdForMessage(const mail::MFLibraryMessageRef& message) {
    // The Message-ID stays with a message in whatever mailbox of the account
    // it is; a message without one has no such id.
    if (!message || message->messageID().empty()) return 0;
    return static_cast<uint64_t>(message->messageIDHash());
}

// ---- MCSOperation -----------------------------------------------------------

MCSOperation::~MCSOperation() = default;

MCSMessageChanges MCSOperation::applyPendingChangeToObjects(const MCSObjects&) {
    // MFProgrammingError must not return, since this body and the abstract ones below have a
    // result type but no return statement.
    MFProgrammingError("-[MCSOperation applyPendingChangeToObjects:] is abstract");
}

std::string MCSOperation::description() { return "<MCSOperation " + MFPointerDescription(this) + ">"; }

// The factories call setFinalized as their last building step. Methods that depend on a completely
// built operation check it here before they touch its state.
void MCSOperation::assertFinalized() const {
    if (!isFinalized_) MFProgrammingError("[self isFinalized]");
}

// ---- MCSMessageOperation (abstract) ----------------------------------------

bool MCSMessageOperation::commitToMessagesFailuresNewMessages(const MCSMessageSet&, MCSMessageSet&, MCSMessageSet&) {
    // Overrides in this family add to failures and newMessages and do not empty them first.
    // Entries the caller already has there stay, and they count when a transfer compares the
    // number of failures with the number of messages.
    MFProgrammingError("-[MCSMessageOperation commitToMessages:failures:newMessages:] is abstract");
}
bool MCSMessageOperation::revertOnMessagesFailuresNewMessages(const MCSMessageSet&, MCSMessageSet&, MCSMessageSet&) {
    MFProgrammingError("-[MCSMessageOperation revertOnMessages:failures:newMessages:] is abstract");
}
bool MCSMessageOperation::isRevertibleWithMessages(const MCSMessageSet&) {
    MFProgrammingError("-[MCSMessageOperation isRevertibleWithMessages:] is abstract");
}
bool MCSMessageOperation::willMarkRead() { MFProgrammingError("-[MCSMessageOperation willMarkRead] is abstract"); }
bool MCSMessageOperation::willMarkUnread() { MFProgrammingError("-[MCSMessageOperation willMarkUnread] is abstract"); }
bool MCSMessageOperation::willFlag() { MFProgrammingError("-[MCSMessageOperation willFlag] is abstract"); }
bool MCSMessageOperation::willUnflag() { MFProgrammingError("-[MCSMessageOperation willUnflag] is abstract"); }
std::optional<std::string> MCSMessageOperation::localizedErrorDescriptionForMessageCount(uint64_t) {
    MFProgrammingError("-[MCSMessageOperation localizedErrorDescriptionForMessageCount:] is abstract");
}
std::optional<std::string> MCSMessageOperation::localizedErrorTitleForMessageCount(uint64_t) {
    MFProgrammingError("-[MCSMessageOperation localizedErrorTitleForMessageCount:] is abstract");
}
std::string MCSMessageOperation::localizedShortOperationDescription() {
    MFProgrammingError("-[MCSMessageOperation localizedShortOperationDescription] is abstract");
}

// ---- MCSFlagChange ------------------------------------------------------------

std::shared_ptr<MCSFlagChange> MCSFlagChange::initWithFlagsToSetFlagsToClear(const std::set<std::string>& flagsToSet,
                                                                            const std::set<std::string>& flagsToClear) {
    // A flag may not be both set and cleared. flagChanges_ holds one value per flag and the clear
    // loop runs last, so without this check the clear would silently win. Both lists are logged
    // before the programming error is raised.
    for (const auto& flag : flagsToSet) {
        if (flagsToClear.count(flag)) {
            std::string set, clear;
            for (const auto& f : flagsToSet) set += f + " ";
            for (const auto& f : flagsToClear) clear += f + " ";
            opsLog().error("#Warning MCSAssert: %{public}s",
                           "Flags to set: " + set + "Flags to clear: " + clear);
            MFProgrammingError("[flagsToSet intersectsSet:flagsToClear] == __objc_no");
        }
    }
    std::shared_ptr<MCSFlagChange> change(new MCSFlagChange());
    for (const auto& flag : flagsToSet) change->flagChanges_[flag] = true;
    for (const auto& flag : flagsToClear) change->flagChanges_[flag] = false;
    change->setFinalized();
    return change;
}

// Brings objects in memory up to date and returns which change sets they belong to. Read, flagged
// and deleted are the only flags that produce change-set entries. Other flags, such as the junk
// ones, are still passed on when a message's flag bits are recomputed below.
MCSMessageChanges MCSFlagChange::_applyFlagChangeToObjects(const mail::MFFlagsDictionary& flags,
                                                          const MCSObjects& objects) {
    assertFinalized();
    auto value = [&](const char* key) -> std::optional<bool> {
        auto it = flags.find(key);
        if (it == flags.end()) return std::nullopt;
        return it->second;
    };
    const auto flagged = value(MFMessageIsFlagged);
    const auto read = value(mail::MessageIsRead);
    const auto deleted = value(mail::MessageIsDeleted);
    MCSMessageChanges result;
    for (const auto& object : objects) {
        if (object.isNone()) continue;
        // An object with message info gets its read, flagged and deleted state through that info.
        // The message itself is updated further down only when there is no info, so an object is
        // changed by one way or the other.
        const auto& info = object.messageInfo();
        if (read) {
            addObjectToSetForKey(result, object, *read ? MCSChangeSetReadMessages : MCSChangeSetUnreadMessages);
            if (info) info->setRead(*read);
        }
        if (flagged) {
            addObjectToSetForKey(result, object, *flagged ? MCSChangeSetFlaggedMessages : MCSChangeSetUnflaggedMessages);
            if (info) info->setFlagged(*flagged);
        }
        if (deleted) {
            addObjectToSetForKey(result, object, MCSChangeSetDeletedMessages);
            if (info) info->setDeleted(*deleted);
        }
        if (!info && object.message()) {
            // In memory only: the store is told by a commit.
            const auto& message = object.message();
            uint64_t now = message->messageFlags();
            uint64_t next = mail::MFMessageFlagsByApplyingDictionary(now, flags);
            // Writes only when the bits differ, so applying the same change a second time does not
            // touch the message again.
            if (next != now) message->setMessageFlags(next);
        }
    }
    opsLog().debug("#ChangeSetActions flags applied to messages: %{public}s", changesText(result));
    return result;
}

MCSMessageChanges MCSFlagChange::applyPendingChangeToObjects(const MCSObjects& objects) {
    return _applyFlagChangeToObjects(flagChanges_, objects);
}

// Splits the objects by whether they have a library message behind them. Those that do are changed
// through their stores, the others only in memory, and empty objects go to neither list.
void MCSFlagChange::_sortMessagesIntoLibraryMesagesNonLibraryMessages(const MCSObjects& messages,
                                                                     std::vector<mail::MFLibraryMessageRef>& library,
                                                                     MCSObjects& others) {
    for (const auto& object : messages) {
        if (auto message = object.libraryMessage()) library.push_back(message);
        else if (!object.isNone()) others.push_back(object);
    }
}

// Shared by commit and revert, which differ only in the dictionary they pass. The result is true
// even when a store refuses the flags, so neither caller reports failures through its return value
// or its failures set. A refusal shows up in the log.
bool MCSFlagChange::applyToStores(const mail::MFFlagsDictionary& flags, const MCSMessageSet& messages) {
    MCSObjects objects;
    for (const auto& m : messages) objects.emplace_back(m);
    std::vector<mail::MFLibraryMessageRef> library;
    MCSObjects others;
    _sortMessagesIntoLibraryMesagesNonLibraryMessages(objects, library, others);
    if (!library.empty()) {
        // One call per store; the library tells the account, which tells the
        // server.
        std::map<mail::MFMailMessageStoreRef, std::vector<mail::MFLibraryMessageRef>> byStore;
        // Messages for which no store can be found are left out here and keep their flags.
        for (const auto& m : library) {
            auto store = storeOfMessage(m);
            if (store) byStore[store].push_back(m);
        }
        for (const auto& [store, storeMessages] : byStore)
            if (!store->library()->setFlagsForMessages(flags, storeMessages))
                opsLog().error("#ChangeSetActions store %{public}s refused flags %{public}s",
                               store->mailbox()->URLString(), flagsText(flags));
    }
    if (!others.empty()) _applyFlagChangeToObjects(flags, others);
    // The stores report their own problems.
    return true;
}

bool MCSFlagChange::commitToMessagesFailuresNewMessages(const MCSMessageSet& messages, MCSMessageSet&, MCSMessageSet&) {
    assertFinalized();
    return applyToStores(flagChanges_, messages);
}

// Works out the opposite dictionary and applies it like a commit. For a change that sets deleted
// and read, the plain inverse would clear both, but read is put back to true, so the messages come
// back undeleted and still read.
bool MCSFlagChange::revertOnMessagesFailuresNewMessages(const MCSMessageSet& messages, MCSMessageSet&, MCSMessageSet&) {
    assertFinalized();
    mail::MFFlagsDictionary inverse;
    for (const auto& [flag, value] : flagChanges_) inverse[flag] = !value;
    // A revert never marks messages unread.
    if (inverse.count(mail::MessageIsRead)) inverse[mail::MessageIsRead] = true;
    return applyToStores(inverse, messages);
}

// Changes everything the library holds for the store's mailbox, without the caller having to list
// the messages. A missing store or mailbox and an empty mailbox all count as success with nothing
// to do.
bool MCSFlagChange::commitToAllMessagesInStore(const mail::MFMailMessageStoreRef& store) {
    assertFinalized();
    if (!store || !store->mailbox()) return true;
    auto criterion = mail::MFMessageCriterion::criterionForMailbox(*store->mailbox());
    auto messages = store->library()->messagesMatchingCriterion(criterion.get());
    if (!messages.empty()) store->library()->setFlagsForMessages(flagChanges_, messages);
    return true;
}

// The four questions here look only at the change itself, not at any message. A flag that is not
// part of the change answers false to both its set and its clear question: a change that only
// marks read gives true for willMarkRead and false for the other three.
bool MCSFlagChange::willMarkRead() {
    auto it = flagChanges_.find(mail::MessageIsRead);
    return it != flagChanges_.end() && it->second;
}
bool MCSFlagChange::willMarkUnread() {
    auto it = flagChanges_.find(mail::MessageIsRead);
    return it != flagChanges_.end() && !it->second;
}
bool MCSFlagChange::willFlag() {
    auto it = flagChanges_.find(MFMessageIsFlagged);
    return it != flagChanges_.end() && it->second;
}
bool MCSFlagChange::willUnflag() {
    auto it = flagChanges_.find(MFMessageIsFlagged);
    return it != flagChanges_.end() && !it->second;
}

std::string MCSFlagChange::localizedShortOperationDescription() { return MFLocalizedString("OPERATION_FLAG_DESC"); }

std::string MCSFlagChange::description() { return flagsText(flagChanges_); }

// ---- MCSTransfer ------------------------------------------------------------------

std::shared_ptr<MCSTransfer> MCSTransfer::initWithDestinationMarkAsRead(mail::MFMailboxUidRef destination,
                                                                        bool markAsRead) {
    // The destination must be present because an empty destination_ is how the other methods
    // recognize a transfer to a special mailbox type.
    if (!destination) MFProgrammingError("Invalid parameter not satisfying: destination");
    std::shared_ptr<MCSTransfer> transfer(new MCSTransfer());
    transfer->destination_ = std::move(destination);
    transfer->markAsRead_ = markAsRead;
    std::set<std::string> flags{mail::MessageIsDeleted};
    if (markAsRead) flags.insert(mail::MessageIsRead);
    // Stands in for the move while it is pending: the messages appear deleted from the source
    // list, and read if the move marks them so. It is used for display and is not what commit
    // sends to the stores.
    transfer->equivalentFlagChange_ = MCSFlagChange::initWithFlagsToSetFlagsToClear(flags, {});
    transfer->setFinalized();
    return transfer;
}

// Here the mailbox is known only by its type. destination_ stays empty and commit looks up the
// real mailbox for each account, so one operation can cover messages of several accounts.
// deleteIfSame decides what happens to messages that are already in that mailbox.
std::shared_ptr<MCSTransfer> MCSTransfer::initWithSpecialDestinationMarkAsReadDeleteIfSame(int32_t specialType,
                                                                                           bool markAsRead,
                                                                                           bool deleteIfSame) {
    std::shared_ptr<MCSTransfer> transfer(new MCSTransfer());
    transfer->specialType_ = specialType;
    transfer->markAsRead_ = markAsRead;
    transfer->deleteIfSame_ = deleteIfSame;
    std::set<std::string> flags{mail::MessageIsDeleted};
    if (markAsRead) flags.insert(mail::MessageIsRead);
    transfer->equivalentFlagChange_ = MCSFlagChange::initWithFlagsToSetFlagsToClear(flags, {});
    transfer->setFinalized();
    return transfer;
}

// Needs equivalentFlagChange_ to exist, so it can be called only on a transfer returned by one of
// the factories. The flag is kept the same on both objects, and moveMessages hands it to the store
// when it copies.
void MCSTransfer::setIsDeletion(bool isDeletion) {
    isDeletion_ = isDeletion;
    equivalentFlagChange_->setIsDeletion(isDeletion);
}

// Returns a copy taken under the lock, so callers can loop over it and start slow moves without
// holding the mutex.
MCSTransfer::Locations MCSTransfer::originalLocations() const {
    std::lock_guard guard(mutex_);
    return originalLocations_;
}

void MCSTransfer::setOriginalLocations(const Locations& locations) {
    std::lock_guard guard(mutex_);
    originalLocations_ = locations;
}

MCSMessageChanges MCSTransfer::applyPendingChangeToObjects(const MCSObjects& objects) {
    assertFinalized();
    // The messages leave the source list as deleted.
    return equivalentFlagChange_->applyPendingChangeToObjects(objects);
}

// Messages without a store do not appear in the result. A commit that walks these locations
// therefore never sees them, whereas a commit to a fixed destination works from the full message
// set.
MCSTransfer::Locations MCSTransfer::_storeToMessagesMappingWithMessages(const MCSMessageSet& messages) {
    Locations locations;
    for (const auto& message : messages)
        if (auto store = storeOfMessage(message)) locations[store].insert(message);
    return locations;
}

// Works through the messages one source mailbox at a time and adds the results to transferred and
// failed. What goes into transferred are the messages at the destination, not the originals. Both
// commit and revert move messages through here.
void MCSTransfer::moveMessages(const std::vector<mail::MFLibraryMessageRef>& messages,
                               const mail::MFMailboxUid& destination, bool markAsRead, MCSMessageSet& transferred,
                               MCSMessageSet& failed) {
    // The account moves its own messages on its server; everything else is
    // a move between the library's mailboxes.
    std::map<uint32_t, std::vector<mail::MFLibraryMessageRef>> bySource;
    // Null entries are dropped without a trace, while a message that has no mailbox counts as
    // failed. After this loop each group is non-empty and shares one mailbox, which is why its
    // first message can stand for the whole group below.
    for (const auto& m : messages) {
        if (!m || !m->mailbox()) {
            if (m) failed.insert(m);
            continue;
        }
        bySource[m->mailboxID()].push_back(m);
    }
    for (const auto& [sourceID, group] : bySource) {
        auto source = group.front()->mailbox();
        auto account = MCSAccountForMailbox(source.get());
        auto imap = std::dynamic_pointer_cast<mail::IMAPAccount>(account);
        // The server move is used only when the account is IMAP and also owns the destination. A
        // move to another account or to a mailbox of no account goes through the store's copy
        // instead.
        if (imap && imap->ownsMailboxUid(destination)) {
            auto moved = imap->moveMessagesToMailbox(group, destination);
            if (!moved) {
                opsLog().error("#ChangeSetActions move to %{public}s failed: %{public}s", destination.URLString(),
                               moved.error()->message());
                // The account gives one answer for the whole group, so an error fails every
                // message in it. The loop then goes on with the other source mailboxes.
                failed.insert(group.begin(), group.end());
                continue;
            }
            auto copies = moved.value();
            // The server move takes no read argument, so the copies are marked read in a separate
            // step. The store path below passes markAsRead along with the copy.
            if (markAsRead && !copies.empty()) {
                if (auto library = imap->library()) library->setFlagsForMessages({{mail::MessageIsRead, true}}, copies);
            }
            transferred.insert(copies.begin(), copies.end());
            continue;
        }
        auto store = storeOfMessage(group.front());
        if (!store) {
            failed.insert(group.begin(), group.end());
            continue;
        }
        // The fixed true asks for the originals to be deleted, which turns the copy into a move.
        // Unlike the server move, this reports success and failure message by message.
        auto result = store->copyMessagesToMailboxMarkAsReadDeleteOriginalsIsDeletion(group, destination, markAsRead,
                                                                                      true, isDeletion_);
        transferred.insert(result.transferedMessages.begin(), result.transferedMessages.end());
        failed.insert(result.failedMessages.begin(), result.failedMessages.end());
    }
}

// The source stores are recorded before anything moves, because afterwards the originals can no
// longer be found in them. The steps that follow rely on this order: move, merge the failures,
// then let the saved locations follow the messages to their copies.
bool MCSTransfer::commitToMessagesFailuresNewMessages(const MCSMessageSet& messages, MCSMessageSet& failures,
                                                      MCSMessageSet& newMessages) {
    assertFinalized();
    addActivityReason(mail::MonitoredActivityReasonMoving);
    auto locations = _storeToMessagesMappingWithMessages(messages);
    setOriginalLocations(locations);
    MCSMessageSet failed;
    if (destination_) {
        moveMessages(toVector(messages), *destination_, markAsRead_, newMessages, failed);
    } else {
        MCSMessageSet alreadyThere;
        std::map<std::string, std::vector<mail::MFLibraryMessageRef>> byAccount;
        // First pass: sort the messages by account and set aside those already in the special
        // mailbox. The lookup passes false for creation, since a mailbox that does not exist yet
        // cannot hold any of the messages.
        for (const auto& [store, storeMessages] : locations) {
            auto account = MCSAccountForMailbox(store->mailbox().get());
            if (!account) continue; // a mailbox of no account has no special mailboxes
            auto special = account->mailboxUidOfTypeCreateIfNeeded(specialType_, false);
            if (special && special->isEqual(*store->mailbox())) {
                alreadyThere.insert(storeMessages.begin(), storeMessages.end());
            } else {
                auto& group = byAccount[account->uniqueId()];
                group.insert(group.end(), storeMessages.begin(), storeMessages.end());
            }
        }
        // Second pass: one destination lookup per account, this time allowing the mailbox to be
        // created. If the account or the mailbox cannot be had, the whole group of that account
        // fails and the other accounts go on.
        for (const auto& [uniqueId, group] : byAccount) {
            auto account = mail::MailAccount::accountWithUniqueId(uniqueId);
            auto special = account ? account->mailboxUidOfTypeCreateIfNeeded(specialType_, true) : nullptr;
            if (!special) {
                failed.insert(group.begin(), group.end());
                continue;
            }
            moveMessages(group, *special, markAsRead_, newMessages, failed);
        }
        // Messages already at the destination cannot be moved there. With deleteIfSame_ they are
        // marked deleted and read where they are; without it they stay untouched. In both cases
        // they add neither a failure nor a new message.
        if (deleteIfSame_ && !alreadyThere.empty()) {
            MCSMessageSet unused;
            MCSFlagChange::initWithFlagsToSetFlagsToClear({mail::MessageIsDeleted, mail::MessageIsRead}, {})
                ->commitToMessagesFailuresNewMessages(alreadyThere, failures, unused);
        }
    }
    failures.insert(failed.begin(), failed.end());
    // Must come after the failures are merged and newMessages is filled, as it compares both with
    // the saved originals.
    _notifyStoresOfTransferedMessagesFailedMessages(newMessages, failures);
    reportUnchangedMailboxes(failed);
    // Partial success counts as success. With three messages, one failure gives 1 < 3 and true,
    // three failures give false. An empty message set also gives false, since 0 < 0 does not hold.
    return failures.size() < messages.size();
}

// Replaces the originals saved for each store with their copies, paired by Message-ID. If the
// inbox held A and B, and only A arrived as A2 with the same Message-ID, the inbox entry becomes
// just A2. A message without a Message-ID cannot be followed, so a later revert does not find its
// copy.
void MCSTransfer::_notifyStoresOfTransferedMessagesFailedMessages(const MCSMessageSet& newMessages,
                                                                  const MCSMessageSet& failedMessages) {
    std::lock_guard guard(mutex_);
    for (auto& [store, set] : originalLocations_) {
        // The engine removed the moved originals from the store and told its
        // observers; what is left is to follow them to their copies.
        size_t deleted = 0;
        std::set<std::string> ids;
        // The count is used only for the log line. The collected ids are what link the originals
        // to the new messages.
        for (const auto& m : set) {
            if (!containsMessage(failedMessages, m)) ++deleted;
            if (!m->messageID().empty()) ids.insert(m->messageID());
        }
        opsLog().debug("#ChangeSetActions %lu messages left %{public}s", static_cast<unsigned long>(deleted),
                       store->mailbox()->URLString());
        MCSMessageSet copies;
        for (const auto& n : newMessages)
            if (n && !n->messageID().empty() && ids.count(n->messageID())) copies.insert(n);
        // Done even when no copy was found. The store then keeps an empty set, which revert skips.
        set = std::move(copies);
    }
}

// Moves copies back to the stores they came from. The messages passed in have to be the copies
// produced by commit, matched by object or library ID, because the saved locations no longer hold
// the originals. Messages that came from several mailboxes each return to their own.
bool MCSTransfer::revertOnMessagesFailuresNewMessages(const MCSMessageSet& messages, MCSMessageSet& failures,
                                                      MCSMessageSet& newMessages) {
    assertFinalized();
    for (const auto& [store, set] : originalLocations()) {
        std::vector<mail::MFLibraryMessageRef> back;
        for (const auto& m : set)
            if (containsMessage(messages, m)) back.push_back(m);
        if (back.empty() || !store->mailbox()) continue;
        // Compact the source first, so what was left marked deleted there
        // does not stand beside the returning copies.
        if (auto imap = std::dynamic_pointer_cast<mail::IMAPAccount>(MCSAccountForMailbox(store->mailbox().get()))) {
            // A failed compaction is logged and the move back still goes ahead.
            if (auto r = imap->expungeMailbox(*store->mailbox()); !r)
                opsLog().error("#ChangeSetActions compacting %{public}s failed: %{public}s",
                               store->mailbox()->URLString(), r.error()->message());
        }
        MCSMessageSet failed;
        // Passing false means the way back does not mark anything as read. The messages that
        // arrive are added to newMessages, as in a commit.
        moveMessages(back, *store->mailbox(), false, newMessages, failed);
        failures.insert(failed.begin(), failed.end());
        reportUnchangedMailboxes(failed);
    }
    bool result = failures.size() < messages.size();
    // The locations are forgotten once the revert has succeeded at least in part. If every message
    // failed they are kept, so the copies can still be found by another attempt.
    if (result) setOriginalLocations({});
    return result;
}

// Finds the mailbox the messages would return to, then asks whether that way back is possible.
// After a commit it takes the first store whose saved set shares a message with the given ones.
bool MCSTransfer::isRevertibleWithMessages(const MCSMessageSet& messages) {
    mail::MFMailboxUidRef source;
    auto locations = originalLocations();
    for (const auto& [store, set] : locations) {
        bool shares = std::any_of(set.begin(), set.end(), [&](const auto& m) { return containsMessage(messages, m); });
        if (shares) {
            source = store->mailbox();
            break;
        }
    }
    // Before any commit there are no saved locations, so the mailbox of the first message is taken
    // as the source. When locations exist but none of them matches, source stays empty and the
    // answer is no.
    if (!source && locations.empty() && !messages.empty()) source = (*messages.begin())->mailbox();
    if (!source) return false;
    if (destination_) {
        // The accounts are deliberately in reverse order: undoing means moving from the
        // destination's account to the source's.
        auto from = MCSAccountForMailbox(destination_.get());
        auto to = MCSAccountForMailbox(source.get());
        return mail::MailAccount::canMoveMessagesFromAccountToAccount(from.get(), to.get());
    }
    // Among special mailboxes only moves to the archive or the trash can be undone. The source
    // must also be of another type: trashing from the inbox is revertible, but trashing what is
    // already in the trash is not, as commit moves nothing in that case.
    if (specialType_ != mail::kMFMailboxTypeArchive && specialType_ != mail::kMFMailboxTypeTrash) return false;
    return source->type() != specialType_;
}

// The count only selects the singular or the plural format. The one value filled in is the name of
// the destination, or of the special mailbox type when there is no fixed destination.
std::optional<std::string> MCSTransfer::localizedErrorDescriptionForMessageCount(uint64_t count) {
    std::string name = destination_
                           ? MailChangeManager::sharedChangeManager()->displayNameUsingSpecialNamesForMailbox(destination_)
                           : mail::MFMailboxUid::specialNameForType(specialType_);
    const char* key = count == 1 ? "ERROR_TRANSFERRING_LONG_FORMAT" : "ERROR_TRANSFERRING_LONG_FORMAT_MANY";
    return gnd::GndStringWithFormat(MFLocalizedString(key), {name});
}

std::optional<std::string> MCSTransfer::localizedErrorTitleForMessageCount(uint64_t count) {
    return MFLocalizedString(count == 1 ? "ERROR_TRANSFERRING_TITLE" : "ERROR_TRANSFERRING_TITLE_MULTIPLE");
}

std::string MCSTransfer::localizedShortOperationDescription() { return MFLocalizedString("OPERATION_TRANSFER_DESC"); }

std::string MCSTransfer::description() {
    std::string target = destination_ ? destination_->URLString() : "special type " + std::to_string(specialType_);
    return MFPointerDescription(this) + " Transfer to " + target + " (" + (markAsRead_ ? "mark read" : "don't mark read") + ")";
}

// ---- MCSDelete --------------------------------------------------------------------

std::shared_ptr<MCSDelete> MCSDelete::initWithStore(const mail::MFMailMessageStoreRef& store) {
    return initWithDeleteInPlace(MCSStoreShouldDeleteInPlace(store));
}

std::shared_ptr<MCSDelete> MCSDelete::initWithDeleteInPlace(bool deleteInPlace) {
    // Both forms mark the messages read as well as deleted or moved, and both are flagged as
    // deletions, which sets them apart from the otherwise similar operations that an archive
    // builds. Everything the delete does later is forwarded to the one operation chosen here.
    std::shared_ptr<MCSDelete> operation(new MCSDelete());
    if (deleteInPlace) {
        auto flags = MCSFlagChange::initWithFlagsToSetFlagsToClear({mail::MessageIsDeleted, mail::MessageIsRead}, {});
        flags->setIsDeletion(true);
        operation->operation_ = flags;
    } else {
        // Messages already in the trash are deleted there.
        auto transfer =
            MCSTransfer::initWithSpecialDestinationMarkAsReadDeleteIfSame(mail::kMFMailboxTypeTrash, true, true);
        transfer->setIsDeletion(true);
        operation->operation_ = transfer;
    }
    operation->setFinalized();
    return operation;
}

MCSMessageChanges MCSDelete::applyPendingChangeToObjects(const MCSObjects& objects) {
    return operation_->applyPendingChangeToObjects(objects);
}
bool MCSDelete::commitToMessagesFailuresNewMessages(const MCSMessageSet& messages, MCSMessageSet& failures,
                                                    MCSMessageSet& newMessages) {
    // The reason is added here because the inner operation does not know that it serves a delete.
    addActivityReason(MonitoredActivityReasonDeleting);
    return operation_->commitToMessagesFailuresNewMessages(messages, failures, newMessages);
}
bool MCSDelete::revertOnMessagesFailuresNewMessages(const MCSMessageSet& messages, MCSMessageSet& failures,
                                                    MCSMessageSet& newMessages) {
    return operation_->revertOnMessagesFailuresNewMessages(messages, failures, newMessages);
}
bool MCSDelete::isRevertibleWithMessages(const MCSMessageSet& messages) {
    return operation_->isRevertibleWithMessages(messages);
}
bool MCSDelete::willMarkRead() { return operation_->willMarkRead(); }
bool MCSDelete::willMarkUnread() { return operation_->willMarkUnread(); }
bool MCSDelete::willFlag() { return operation_->willFlag(); }
bool MCSDelete::willUnflag() { return operation_->willUnflag(); }
std::optional<std::string> MCSDelete::localizedErrorDescriptionForMessageCount(uint64_t count) {
    return operation_->localizedErrorDescriptionForMessageCount(count);
}
std::optional<std::string> MCSDelete::localizedErrorTitleForMessageCount(uint64_t count) {
    return operation_->localizedErrorTitleForMessageCount(count);
}
std::string MCSDelete::localizedShortOperationDescription() { return MFLocalizedString("OPERATION_DELETE_DESC"); }
// Includes the inner operation's text, so a log shows whether the delete works in place or through
// the trash.
std::string MCSDelete::description() { return MFPointerDescription(this) + " Delete: " + operation_->description(); }

// ---- MCSArchive ---------------------------------------------------------------------

std::shared_ptr<MCSArchive> MCSArchive::initWithStore(const mail::MFMailMessageStoreRef& store) {
    return initWithArchiveDestination(MCSStoreArchiveDestination(store));
}

std::shared_ptr<MCSArchive> MCSArchive::initWithArchiveDestination(int32_t destination) {
    std::shared_ptr<MCSArchive> archive(new MCSArchive());
    // In place, archiving is two separate flag changes, read first and deleted second, and only
    // the second counts as a deletion. Otherwise a single transfer does everything and
    // deleteOperation_ stays null, which the other methods have to check.
    if (destination == kMCSSpecialDestinationInPlace) {
        archive->seenOrTransferOperation_ = MCSFlagChange::initWithFlagsToSetFlagsToClear({mail::MessageIsRead}, {});
        auto deletion = MCSFlagChange::initWithFlagsToSetFlagsToClear({mail::MessageIsDeleted}, {});
        deletion->setIsDeletion(true);
        archive->deleteOperation_ = deletion;
        archive->isDeleteInPlace_ = true;
    } else {
        auto transfer = MCSTransfer::initWithSpecialDestinationMarkAsReadDeleteIfSame(destination, true, true);
        // Archiving is a move and not a deletion, although the pending change shows the messages
        // as deleted from the source list.
        transfer->setIsDeletion(false);
        archive->seenOrTransferOperation_ = transfer;
    }
    archive->setFinalized();
    return archive;
}

MCSMessageChanges MCSArchive::applyPendingChangeToObjects(const MCSObjects& objects) {
    // In place the first operation fills the read set and the second the deleted set, so the
    // merged result holds both. A transfer already yields both by itself.
    auto result = seenOrTransferOperation_->applyPendingChangeToObjects(objects);
    if (deleteOperation_) result = mergeInto(result, deleteOperation_->applyPendingChangeToObjects(objects));
    return result;
}

// Only counts and logs; nothing is fetched or changed. The number matters because an in-place
// revert finds archived messages by this id, so those counted here cannot be brought back that
// way.
void MCSArchive::_fetchRemoteIdForMessages(const MCSMessageSet& messages) {
    // Ids come from the Message-ID, which the engine keeps for every stored
    // message; one without it cannot be given an id afterwards.
    size_t missing = std::count_if(messages.begin(), messages.end(),
                                   [](const auto& m) { return MCSUniqueRemoteIdForMessage(m) == 0; });
    if (missing)
        opsLog().info("#ChangeSetActions %lu archived messages have no unique remote id",
                      static_cast<unsigned long>(missing));
}

bool MCSArchive::commitToMessagesFailuresNewMessages(const MCSMessageSet& messages, MCSMessageSet& failures,
                                                     MCSMessageSet& newMessages) {
    if (isDeleteInPlace_) _fetchRemoteIdForMessages(messages);
    addActivityReason(mail::MonitoredActivityReasonArchiving);
    bool first = seenOrTransferOperation_->commitToMessagesFailuresNewMessages(messages, failures, newMessages);
    // Kept in its own statement so that the deletion runs even when the first operation returned
    // true. Writing both calls into one "or" expression would skip it.
    bool second = deleteOperation_ && deleteOperation_->commitToMessagesFailuresNewMessages(messages, failures, newMessages);
    return first || second;
}

// A transfer undoes itself from its saved locations. The in-place form has none, so it looks in
// the archive mailbox for messages with the same remote ids and moves them back with a change set
// of its own. False is returned as soon as a needed piece is missing, and failures is left
// unchanged.
bool MCSArchive::revertOnMessagesFailuresNewMessages(const MCSMessageSet& messages, MCSMessageSet& failures,
                                                     MCSMessageSet& newMessages) {
    if (!isDeleteInPlace_) return seenOrTransferOperation_->revertOnMessagesFailuresNewMessages(messages, failures, newMessages);
    // In place: the messages were only marked deleted where they were and
    // live on in the account's archive mailbox; bring those back.
    if (messages.empty()) return false;
    // The store of the first message stands for the whole set, and its mailbox is where everything
    // that is found will go.
    auto sourceStore = storeOfMessage(*messages.begin());
    if (!sourceStore) return false;
    auto account = MCSAccountForMailbox(sourceStore->mailbox().get());
    // Creation is not requested: an archive mailbox that does not exist cannot hold the messages.
    // A store without an account ends here as well, so an in-place archive in such a store cannot
    // be reverted.
    auto archive = account ? account->mailboxUidOfTypeCreateIfNeeded(mail::kMFMailboxTypeArchive, false) : nullptr;
    auto library = sourceStore->library();
    if (!archive || !library) return false;
    std::set<uint64_t> ids;
    for (const auto& m : messages)
        if (auto id = MCSUniqueRemoteIdForMessage(m)) ids.insert(id);
    if (ids.empty()) return false;
    // Fetching first lets the library learn of archived messages it has not seen yet. The result
    // is ignored on purpose, since the search can still succeed with what the library already has.
    if (auto imap = std::dynamic_pointer_cast<mail::IMAPAccount>(account)) (void)imap->fetchMessagesInMailbox(*archive);
    MCSMessageSet found;
    auto criterion = mail::MFMessageCriterion::criterionForMailbox(*archive);
    for (const auto& m : library->messagesMatchingCriterion(criterion.get()))
        if (ids.count(MCSUniqueRemoteIdForMessage(m))) found.insert(m);
    if (found.empty()) return false;
    // The nested change set moves the found messages to the source mailbox without marking them
    // read. Its own message set is read after the commit to pass the returned messages on to the
    // caller.
    auto back = MailMessageChangeSet::initWithMessagesOperation(
        found, MCSTransfer::initWithDestinationMarkAsRead(sourceStore->mailbox(), false));
    if (!back) return false;
    bool result = back->commit();
    if (auto moved = back->messagesSet()) newMessages.insert(moved->begin(), moved->end());
    (void)failures;
    return result;
}

bool MCSArchive::willMarkRead() {
    // deleteOperation_ exists only in place, so isDeleteInPlace_ has to be tested before it is
    // used. The three questions below follow the same pattern.
    return seenOrTransferOperation_->willMarkRead() || (isDeleteInPlace_ && deleteOperation_->willMarkRead());
}
bool MCSArchive::willMarkUnread() {
    return seenOrTransferOperation_->willMarkUnread() || (isDeleteInPlace_ && deleteOperation_->willMarkUnread());
}
bool MCSArchive::willFlag() {
    return seenOrTransferOperation_->willFlag() || (isDeleteInPlace_ && deleteOperation_->willFlag());
}
bool MCSArchive::willUnflag() {
    return seenOrTransferOperation_->willUnflag() || (isDeleteInPlace_ && deleteOperation_->willUnflag());
}
// Error texts come from the first operation alone, even in place where a second one runs too.
std::optional<std::string> MCSArchive::localizedErrorDescriptionForMessageCount(uint64_t count) {
    return seenOrTransferOperation_->localizedErrorDescriptionForMessageCount(count);
}
std::optional<std::string> MCSArchive::localizedErrorTitleForMessageCount(uint64_t count) {
    return seenOrTransferOperation_->localizedErrorTitleForMessageCount(count);
}
std::string MCSArchive::localizedShortOperationDescription() { return MFLocalizedString("OPERATION_ARCHIVE_DESC"); }
std::string MCSArchive::description() {
    return MFPointerDescription(this) + " Archive" + (isDeleteInPlace_ ? " in place" : "") + ": " +
           seenOrTransferOperation_->description();
}

// ---- _MCSJunk, MCSJunk, MCSNotJunk --------------------------------------------------

void _MCSJunk::initWithSpecialDestinationMarkAsReadFlagsToSetFlagsToClear(int32_t type, bool markAsRead,
                                                                         const std::vector<std::string>& flagsToSet,
                                                                         const std::vector<std::string>& flagsToClear) {
    operations_.push_back(MCSFlagChange::initWithFlagsToSetFlagsToClear({flagsToSet.begin(), flagsToSet.end()},
                                                                        {flagsToClear.begin(), flagsToClear.end()}));
    // With the in-place marker only the flags change and no transfer is added. Otherwise
    // deleteIfSame is false, so a message already in the target mailbox gets its flags and stays
    // there instead of being marked deleted.
    if (type != kMCSSpecialDestinationInPlace) {
        auto transfer = MCSTransfer::initWithSpecialDestinationMarkAsReadDeleteIfSame(type, markAsRead, false);
        transfer->setIsDeletion(false);
        operations_.push_back(transfer);
    }
    setFinalized();
}

// The junk flags themselves fill no change set, so what shows comes from the transfer: junk gives
// the read and deleted sets, not junk only the deleted set. In place the result is empty.
MCSMessageChanges _MCSJunk::applyPendingChangeToObjects(const MCSObjects& objects) {
    MCSMessageChanges result;
    for (const auto& operation : operations_) result = mergeInto(result, operation->applyPendingChangeToObjects(objects));
    return result;
}

bool _MCSJunk::commitToMessagesFailuresNewMessages(const MCSMessageSet& messages, MCSMessageSet& failures,
                                                   MCSMessageSet& newMessages) {
    addActivityReason(mail::MonitoredActivityReasonJunking);
    return mf_andOperations(operations_)([&](MCSMessageOperation& operation) {
        return operation.commitToMessagesFailuresNewMessages(messages, failures, newMessages);
    });
}

// Hands the same messages to the flag change and the transfer, in the order of the list and not in
// reverse.
bool _MCSJunk::revertOnMessagesFailuresNewMessages(const MCSMessageSet& messages, MCSMessageSet& failures,
                                                   MCSMessageSet& newMessages) {
    return mf_andOperations(operations_)([&](MCSMessageOperation& operation) {
        return operation.revertOnMessagesFailuresNewMessages(messages, failures, newMessages);
    });
}

// The operation as a whole has an effect if one of its parts has it, so these questions combine
// the answers with "or", while commit and revert combine theirs with "and".
bool _MCSJunk::willMarkRead() {
    return mf_orOperations(operations_)([](MCSMessageOperation& o) { return o.willMarkRead(); });
}
bool _MCSJunk::willMarkUnread() {
    return mf_orOperations(operations_)([](MCSMessageOperation& o) { return o.willMarkUnread(); });
}
bool _MCSJunk::willFlag() {
    return mf_orOperations(operations_)([](MCSMessageOperation& o) { return o.willFlag(); });
}
bool _MCSJunk::willUnflag() {
    return mf_orOperations(operations_)([](MCSMessageOperation& o) { return o.willUnflag(); });
}

std::string _MCSJunk::description() { return MFPointerDescription(this) + " Mark as Junk"; }

// Moves to the junk mailbox and marks read. The junk flag is set and the not-junk flag cleared in
// the same change, so a message does not carry both.
std::shared_ptr<MCSJunk> MCSJunk::init() {
    std::shared_ptr<MCSJunk> junk(new MCSJunk());
    junk->initWithSpecialDestinationMarkAsReadFlagsToSetFlagsToClear(mail::kMFMailboxTypeJunk, true, {MFMessageIsJunk},
                                                                     {MFMessageIsNotJunk});
    return junk;
}

std::string MCSJunk::localizedShortOperationDescription() { return MFLocalizedString("OPERATION_JUNK_DESC"); }

std::shared_ptr<MCSNotJunk> MCSNotJunk::init() { return initWithSpecialDestination(mail::kMFMailboxTypeInbox); }

// The mirror image of junk: the two flags swap roles and the messages are not marked read. The
// type may be the in-place marker, in which case the messages stay where they are and only their
// flags change.
std::shared_ptr<MCSNotJunk> MCSNotJunk::initWithSpecialDestination(int32_t type) {
    std::shared_ptr<MCSNotJunk> notJunk(new MCSNotJunk());
    notJunk->initWithSpecialDestinationMarkAsReadFlagsToSetFlagsToClear(type, false, {MFMessageIsNotJunk},
                                                                        {MFMessageIsJunk});
    return notJunk;
}

std::string MCSNotJunk::localizedShortOperationDescription() { return MFLocalizedString("OPERATION_NOT_JUNK_DESC"); }

} // namespace tessel::quillon
