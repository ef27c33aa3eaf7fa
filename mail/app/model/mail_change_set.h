// Changes to messages and mailboxes as the change manager queues them: a
// change set binds one operation to what it acts on (a set of messages, all
// messages of one store, one mailbox); a transaction groups change sets that
// commit in order and revert as a whole.
//
// Every apply operation reports what it did in a message-changes dictionary:
// one of the five MCSChangeSet* keys to the set of the very objects (message
// records or messages) affected that way; a key is absent when its set would
// be empty.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_invocation_queue.h"
#include "platform/mailengine/mf_library.h"

namespace tessel::quillon {

class MCSMessageOperation;
class MCSMailboxOperation;

// An object a change is applied to: a message record or a message. Compared
// by identity (the address of what it holds).
class MCSChangeObject {
public:
    MCSChangeObject() = default;
    MCSChangeObject(mail::MFMessageInfoRef info) : info_(std::move(info)) {}
    MCSChangeObject(mail::MFMailMessageRef message) : message_(std::move(message)) {}
    template <class T>
        requires std::is_base_of_v<mail::MFMailMessage, T>
    MCSChangeObject(std::shared_ptr<T> message) : message_(std::move(message)) {}

    const mail::MFMessageInfoRef& messageInfo() const { return info_; }
    const mail::MFMailMessageRef& message() const { return message_; }
    // The message when it is one of the library's.
    mail::MFLibraryMessageRef libraryMessage() const {
        return std::dynamic_pointer_cast<mail::MFLibraryMessage>(message_);
    }
    bool isNone() const { return !info_ && !message_; }
    const void* identity() const {
        return info_ ? static_cast<const void*>(info_.get()) : static_cast<const void*>(message_.get());
    }
    bool operator<(const MCSChangeObject& other) const { return identity() < other.identity(); }
    bool operator==(const MCSChangeObject& other) const { return identity() == other.identity(); }

private:
    mail::MFMessageInfoRef info_;
    mail::MFMailMessageRef message_;
};
using MCSObjects = std::vector<MCSChangeObject>;
using MCSObjectSet = std::set<MCSChangeObject>;
// The message-changes dictionary.
using MCSMessageChanges = std::map<std::string, MCSObjectSet>;

inline constexpr const char* MCSChangeSetDeletedMessages = "MCSChangeSetDeletedMessages";
inline constexpr const char* MCSChangeSetReadMessages = "MCSChangeSetReadMessages";
inline constexpr const char* MCSChangeSetUnreadMessages = "MCSChangeSetUnreadMessages";
inline constexpr const char* MCSChangeSetFlaggedMessages = "MCSChangeSetFlaggedMessages";
inline constexpr const char* MCSChangeSetUnflaggedMessages = "MCSChangeSetUnflaggedMessages";

// Messages of a change: library messages, each object once, in a stable
// order (library ID, then identity).
struct MCSMessageLess {
    bool operator()(const mail::MFLibraryMessageRef& a, const mail::MFLibraryMessageRef& b) const {
        uint32_t ia = a ? a->libraryID() : 0, ib = b ? b->libraryID() : 0;
        if (ia != ib) return ia < ib;
        return a.get() < b.get();
    }
};
using MCSMessageSet = std::set<mail::MFLibraryMessageRef, MCSMessageLess>;
using MCSStoreSet = std::set<mail::MFMailMessageStoreRef>;
using MCSAccountSet = std::set<mail::MailAccountRef>;

// Where a change set keys a mailbox's part (copyChangeSetForFullPath): the
// mailbox's URL string, which unlike its server path is unique across
// accounts.
std::string MCSMailboxFullPath(const mail::MFMailboxUid& mailbox);

// ---------------------------------------------------------------------------
class MCSChange : public std::enable_shared_from_this<MCSChange> {
public:
    virtual ~MCSChange();

    virtual MCSMessageChanges applyPendingChangeToObjects(const MCSObjects& objects) = 0;
    virtual bool commit() = 0;
    virtual bool revert() = 0;
    virtual bool isRevertible() { return false; }
    virtual std::set<std::string> URLStrings() = 0;
    virtual MCSStoreSet stores() = 0;
    virtual MCSAccountSet accounts() = 0;
    virtual std::string localizedErrorDescription() = 0;
    virtual std::string localizedErrorTitle() = 0;
    virtual std::string localizedChangeDescription() = 0;
    virtual int64_t localizedChangeDescriptionPriority() = 0;
    uint64_t committedNumber() const { return committedNumber_.load(); }
    // The part of the change for one mailbox (MCSMailboxFullPath), or none.
    virtual std::shared_ptr<MCSChange> copyChangeSetForFullPath(const std::string& path) = 0;
    virtual uint64_t adjustUnreadCountWithCriterion(uint64_t count, const mail::MFMessageCriterion* criterion) = 0;
    // None for changes that name no messages (mailbox changes).
    virtual std::optional<MCSMessageSet> messagesSet() { return std::nullopt; }
    virtual mail::MFMailboxUidRef mailboxToRemove() { return nullptr; }
    virtual std::optional<std::string> modifiedMailboxName() { return std::nullopt; }
    virtual mail::MFMailboxUidRef mailboxToMoveOrRename() { return nullptr; }
    virtual mail::MFMailboxUidRef mailboxParentForMove() { return nullptr; }
    // A mailbox change (its failure backs out later changes of its mailbox).
    virtual bool isMailboxChange() const { return false; }

    void setManagerNumber(uint64_t number) { managerNumber_.store(number); }
    uint64_t managerNumber() const { return managerNumber_.load(); }
    bool isFinalized() const { return isFinalized_.load(); }
    std::shared_ptr<mail::MFMonitoredInvocation> invocation() const;
    void setInvocation(std::shared_ptr<mail::MFMonitoredInvocation> invocation);
    bool isReverseOperation() const { return isReverseOperation_.load(); }
    void setIsReverseOperation(bool reverse) { isReverseOperation_.store(reverse); }

    virtual std::string description();

protected:
    MCSChange() = default;
    void setFinalized() { isFinalized_.store(true); }
    // Draws the committed generation number (after a successful commit).
    void drawCommittedNumber();
    // Stops with an assertion "[self isFinalized]" when not finalized.
    void assertFinalized() const;

private:
    mutable std::mutex invocationMutex_;
    std::shared_ptr<mail::MFMonitoredInvocation> invocation_;
    std::atomic<uint64_t> committedNumber_{0};
    std::atomic<uint64_t> managerNumber_{0};
    std::atomic<bool> isFinalized_{false};
    std::atomic<bool> isReverseOperation_{false};
};
using MCSChangeRef = std::shared_ptr<MCSChange>;

// ---------------------------------------------------------------------------
// Messages and a message operation.
class MailMessageChangeSet : public MCSChange {
public:
    // A missing operation is a programming error (reported; none made).
    static std::shared_ptr<MailMessageChangeSet> initWithMessagesOperation(
        const MCSMessageSet& messages, std::shared_ptr<MCSMessageOperation> operation);
    // The subsets are taken as given (no population).
    static std::shared_ptr<MailMessageChangeSet> initWithMessagesUnreadMessagesReadMessagesFlaggedMessagesUnflaggedMessagesOperation(
        const MCSMessageSet& messages, const MCSMessageSet& unreadMessages, const MCSMessageSet& readMessages,
        const MCSMessageSet& flaggedMessages, const MCSMessageSet& unflaggedMessages,
        std::shared_ptr<MCSMessageOperation> operation);
    ~MailMessageChangeSet() override;

    const std::shared_ptr<MCSMessageOperation>& operation() const { return operation_; }

    MCSMessageChanges applyPendingChangeToObjects(const MCSObjects& objects) override;
    bool commit() override;
    bool revert() override;
    bool isRevertible() override;
    std::set<std::string> URLStrings() override;
    MCSStoreSet stores() override;
    MCSAccountSet accounts() override;
    std::string localizedErrorDescription() override;
    std::string localizedErrorTitle() override;
    std::string localizedChangeDescription() override;
    int64_t localizedChangeDescriptionPriority() override;
    std::shared_ptr<MCSChange> copyChangeSetForFullPath(const std::string& path) override;
    uint64_t adjustUnreadCountWithCriterion(uint64_t count, const mail::MFMessageCriterion* criterion) override;
    std::optional<MCSMessageSet> messagesSet() override;
    std::string description() override;

    // The state subsets (read, unread, flagged, unflagged by this change).
    MCSMessageSet messagesMarkedRead() const;
    MCSMessageSet messagesMarkedUnread() const;
    MCSMessageSet messagesFlagged() const;
    MCSMessageSet messagesUnflagged() const;
    // The store a message belongs to (that of its mailbox), or none.
    mail::MFMailMessageStoreRef messageStoreForMessage(const mail::MFLibraryMessageRef& message) const;

    void _setMessages(const MCSMessageSet& messages);
    void _populateMessageSets();
    // Tells each mailbox's library how its status count moves with this
    // change (the other way when reverting). A commit or revert that failed
    // changed nothing and moves nothing; one that failed for some messages
    // leaves those out (`failures`).
    void _adjustStatusCountsForRevert(bool revert, bool succeeded = true, const MCSMessageSet& failures = {});
    // Mailbox -> signed adjustment of its unread (or flagged) count, leaving
    // out the messages in `leavingOut` (compared by library ID).
    std::map<mail::MFMailboxUidRef, int64_t> _unreadCountAdjustmentByMailboxForCriterion(
        const mail::MFMessageCriterion* criterion, const MCSMessageSet& leavingOut = {});

private:
    MailMessageChangeSet() = default;
    struct State;
    std::shared_ptr<const State> state() const;

    std::shared_ptr<MCSMessageOperation> operation_;
    mutable std::mutex mutex_;
    // Replaced as one step after a move, so a reader keeps a valid state.
    std::shared_ptr<const State> state_;
    // Records of the messages, made once on the first record met.
    std::shared_ptr<const std::vector<mail::MFMessageInfoRef>> records_;
};

// ---------------------------------------------------------------------------
// All messages of one store and an operation that can act on a whole store
// (MCSAllMessagesOperation).
class MailAllMessagesChangeSet : public MCSChange {
public:
    // A missing store or operation is a programming error (none made).
    static std::shared_ptr<MailAllMessagesChangeSet> initWithMessageStoreOperation(
        mail::MFMailMessageStoreRef store, std::shared_ptr<MCSMessageOperation> operation);

    const std::shared_ptr<MCSMessageOperation>& operation() const { return operation_; }
    const mail::MFMailMessageStoreRef& store() const { return store_; }

    MCSMessageChanges applyPendingChangeToObjects(const MCSObjects& objects) override;
    bool commit() override;
    bool revert() override { return false; }
    bool isRevertible() override { return false; }
    std::set<std::string> URLStrings() override;
    MCSStoreSet stores() override;
    MCSAccountSet accounts() override;
    std::string localizedErrorDescription() override;
    std::string localizedErrorTitle() override;
    std::string localizedChangeDescription() override;
    int64_t localizedChangeDescriptionPriority() override { return 0; }
    std::shared_ptr<MCSChange> copyChangeSetForFullPath(const std::string& path) override;
    uint64_t adjustUnreadCountWithCriterion(uint64_t count, const mail::MFMessageCriterion* criterion) override;
    std::string description() override;

private:
    MailAllMessagesChangeSet() = default;
    mail::MFMailMessageStoreRef store_;
    std::shared_ptr<MCSMessageOperation> operation_;
};

// ---------------------------------------------------------------------------
// One mailbox operation (create, delete, move, rename). Never undoable.
class MailMailboxChangeSet : public MCSChange {
public:
    static std::shared_ptr<MailMailboxChangeSet> initWithOperation(std::shared_ptr<MCSMailboxOperation> operation);

    const std::shared_ptr<MCSMailboxOperation>& mailboxOperation() const { return operation_; }

    MCSMessageChanges applyPendingChangeToObjects(const MCSObjects&) override { return {}; }
    bool commit() override;
    bool revert() override;
    bool isRevertible() override { return false; }
    std::set<std::string> URLStrings() override { return {}; }
    MCSStoreSet stores() override { return {}; }
    MCSAccountSet accounts() override;
    std::string localizedErrorDescription() override;
    std::string localizedErrorTitle() override;
    std::string localizedChangeDescription() override { return std::string(); }
    int64_t localizedChangeDescriptionPriority() override { return 0; }
    std::shared_ptr<MCSChange> copyChangeSetForFullPath(const std::string&) override { return nullptr; }
    uint64_t adjustUnreadCountWithCriterion(uint64_t count, const mail::MFMessageCriterion*) override { return count; }
    mail::MFMailboxUidRef mailboxToRemove() override;
    std::optional<std::string> modifiedMailboxName() override;
    mail::MFMailboxUidRef mailboxToMoveOrRename() override;
    mail::MFMailboxUidRef mailboxParentForMove() override;
    bool isMailboxChange() const override { return true; }
    std::string description() override;

private:
    MailMailboxChangeSet() = default;
    std::shared_ptr<MCSMailboxOperation> operation_;
};

// ---------------------------------------------------------------------------
// An ordered group of change sets: commits in order, and a failure reverts
// the sets already committed. A reverted transaction can be committed again.
class MailChangeTransaction : public MCSChange {
public:
    static std::shared_ptr<MailChangeTransaction> init();

    // Both only before finalizing (assertion "[self isFinalized] == NO").
    void addChangeSet(MCSChangeRef changeSet);
    void finalizeChangeSet();

    MCSMessageChanges applyPendingChangeToObjects(const MCSObjects& objects) override;
    bool commit() override;
    bool revert() override;
    bool isRevertible() override;
    std::set<std::string> URLStrings() override;
    MCSStoreSet stores() override;
    MCSAccountSet accounts() override;
    std::string localizedErrorDescription() override;
    std::string localizedErrorTitle() override;
    std::string localizedChangeDescription() override;
    int64_t localizedChangeDescriptionPriority() override { return 0; }
    std::shared_ptr<MCSChange> copyChangeSetForFullPath(const std::string& path) override;
    uint64_t adjustUnreadCountWithCriterion(uint64_t count, const mail::MFMessageCriterion* criterion) override;
    std::optional<MCSMessageSet> messagesSet() override;
    std::string description() override;

    std::vector<MCSChangeRef> pendingChangeSets() const;
    std::vector<MCSChangeRef> completedChangeSets() const;

protected:
    MailChangeTransaction() = default;

private:
    // Pending then completed.
    std::vector<MCSChangeRef> allChangeSets() const;
    MCSChangeRef representative() const;

    mutable std::recursive_mutex mutex_;
    std::vector<MCSChangeRef> pendingChangeSets_;
    std::vector<MCSChangeRef> completedChangeSets_;
};
using MailChangeTransactionRef = std::shared_ptr<MailChangeTransaction>;

// ---------------------------------------------------------------------------
class MCSChangeUtilities {
public:
    // The union of the five sets.
    static MCSObjectSet allMessagesInChanges(const MCSMessageChanges& changes);
    // The flag dictionary of one of the five keys; none for any other key.
    static const mail::MFFlagsDictionary* flagChangesForKey(const std::string& key);
    // Key by key unions of a and b (either may be none); empty unions left out.
    static MCSMessageChanges mergeMessageChangesWithChanges(const MCSMessageChanges* a, const MCSMessageChanges* b);
};

// Adds the object to the set stored under the key, creating the set when
// needed; nothing when the object or the key is none.
void addObjectToSetForKey(MCSMessageChanges& dictionary, const MCSChangeObject& object, const std::string& key);

// ---------------------------------------------------------------------------
// Sends one call to every element of a collection and combines the boolean
// answers with AND (allMustMatch) or OR. Every element is called whatever
// the earlier answers were; an empty collection answers YES for AND and NO
// for OR.
template <class Collection>
class _CollectingInvocationTrampoline {
public:
    _CollectingInvocationTrampoline(const Collection& collection, bool allMustMatch)
        : collection_(collection), allMustMatch_(allMustMatch) {}

    template <class Call>
    bool operator()(Call&& call) const {
        bool accumulator = allMustMatch_;
        for (const auto& element : collection_) {
            bool answer = static_cast<bool>(call(*element));
            accumulator = allMustMatch_ ? (accumulator && answer) : (accumulator || answer);
        }
        return accumulator;
    }

private:
    const Collection& collection_;
    bool allMustMatch_;
};

template <class Collection>
_CollectingInvocationTrampoline<Collection> mf_andOperations(const Collection& collection) {
    return _CollectingInvocationTrampoline<Collection>(collection, true);
}
template <class Collection>
_CollectingInvocationTrampoline<Collection> mf_orOperations(const Collection& collection) {
    return _CollectingInvocationTrampoline<Collection>(collection, false);
}

} // namespace tessel::quillon
