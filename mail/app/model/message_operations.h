// Message operations: what a change does to messages. A change set binds an
// operation to its messages and calls it four ways: apply at once to cached
// objects (optimistic display), commit to the mail engine's stores, revert
// (undo, or repair after a failed transaction), and answer what it does to
// read and flagged states (unread counts).
//
// Simple operations (MCSFlagChange, MCSTransfer) talk to the stores; the
// composite ones (MCSDelete, MCSArchive, MCSJunk, MCSNotJunk) choose and
// combine simple ones. Commit and revert run on the change manager's
// processing thread; apply and the read/flag answers on any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mail/app/model/mail_change_set.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_library.h"

namespace tessel::quillon {

// Flag names of a flag change (engine names where the engine has them).
inline constexpr const char* MFMessageIsFlagged = mail::MessageIsFlagged;
inline constexpr const char* MFMessageIsJunk = "MFMessageIsJunk";
inline constexpr const char* MFMessageIsNotJunk = "MFMessageIsNotJunk";

// Special destination meaning "in place": no move.
inline constexpr int32_t kMCSSpecialDestinationInPlace = -500;

// Activity reason of a delete (the engine names the others).
inline constexpr const char* MonitoredActivityReasonDeleting = "MonitoredActivityReasonDeleting";

// Store questions the operations ask that the engine's store does not
// answer itself.
// A store whose mailbox belongs to no account cannot move to a trash.
bool MCSStoreShouldDeleteInPlace(const mail::MFMailMessageStoreRef& store);
// The special mailbox type an archive goes to, or kMCSSpecialDestinationInPlace.
int32_t MCSStoreArchiveDestination(const mail::MFMailMessageStoreRef& store);
// The account a mailbox belongs to, or none.
mail::MailAccountRef MCSAccountForMailbox(const mail::MFMailboxUid* mailbox);
// A message's id that stays the same across its account's mailboxes (0 when
// it has none).
uint64_t MCSUniqueRemoteIdForMessage(const mail::MFLibraryMessageRef& message);

// ---------------------------------------------------------------------------
class MCSOperation : public std::enable_shared_from_this<MCSOperation> {
public:
    virtual ~MCSOperation();
    // Abstract in the base (assertion).
    virtual MCSMessageChanges applyPendingChangeToObjects(const MCSObjects& objects);
    bool isFinalized() const { return isFinalized_; }
    virtual std::string description();

protected:
    MCSOperation() = default;
    void setFinalized() { isFinalized_ = true; }
    void assertFinalized() const;

private:
    bool isFinalized_ = false;
};

// ---------------------------------------------------------------------------
class MCSMessageOperation : public MCSOperation {
public:
    // Failures receive the messages that failed; new messages the messages a
    // move created.
    virtual bool commitToMessagesFailuresNewMessages(const MCSMessageSet& messages, MCSMessageSet& failures,
                                                     MCSMessageSet& newMessages);
    virtual bool revertOnMessagesFailuresNewMessages(const MCSMessageSet& messages, MCSMessageSet& failures,
                                                     MCSMessageSet& newMessages);
    virtual bool isRevertibleWithMessages(const MCSMessageSet& messages);
    virtual bool willMarkRead();
    virtual bool willMarkUnread();
    virtual bool willFlag();
    virtual bool willUnflag();
    virtual std::optional<std::string> localizedErrorDescriptionForMessageCount(uint64_t count);
    virtual std::optional<std::string> localizedErrorTitleForMessageCount(uint64_t count);
    virtual std::string localizedShortOperationDescription();

protected:
    MCSMessageOperation() = default;
};
using MCSMessageOperationRef = std::shared_ptr<MCSMessageOperation>;

// An operation that can act on every message of a store at once.
class MCSAllMessagesOperation {
public:
    virtual ~MCSAllMessagesOperation() = default;
    virtual bool commitToAllMessagesInStore(const mail::MFMailMessageStoreRef& store) = 0;
    virtual bool revertForAllMessagesInStore(const mail::MFMailMessageStoreRef& store) = 0;
    virtual bool isRevertibleForAllMessagesInStore(const mail::MFMailMessageStoreRef& store) = 0;
};

// ---------------------------------------------------------------------------
class MCSFlagChange : public MCSMessageOperation, public MCSAllMessagesOperation {
public:
    // Overlapping sets are a programming error (logged, assertion).
    static std::shared_ptr<MCSFlagChange> initWithFlagsToSetFlagsToClear(const std::set<std::string>& flagsToSet,
                                                                        const std::set<std::string>& flagsToClear);

    MCSMessageChanges applyPendingChangeToObjects(const MCSObjects& objects) override;
    bool commitToMessagesFailuresNewMessages(const MCSMessageSet& messages, MCSMessageSet& failures,
                                             MCSMessageSet& newMessages) override;
    bool revertOnMessagesFailuresNewMessages(const MCSMessageSet& messages, MCSMessageSet& failures,
                                             MCSMessageSet& newMessages) override;
    bool isRevertibleWithMessages(const MCSMessageSet&) override { return false; }
    bool willMarkRead() override;
    bool willMarkUnread() override;
    bool willFlag() override;
    bool willUnflag() override;
    std::optional<std::string> localizedErrorDescriptionForMessageCount(uint64_t) override { return std::nullopt; }
    std::optional<std::string> localizedErrorTitleForMessageCount(uint64_t) override { return std::nullopt; }
    std::string localizedShortOperationDescription() override;
    std::string description() override;

    bool commitToAllMessagesInStore(const mail::MFMailMessageStoreRef& store) override;
    bool revertForAllMessagesInStore(const mail::MFMailMessageStoreRef&) override { return false; }
    bool isRevertibleForAllMessagesInStore(const mail::MFMailMessageStoreRef&) override { return false; }

    MCSMessageChanges _applyFlagChangeToObjects(const mail::MFFlagsDictionary& flags, const MCSObjects& objects);
    // Library messages and the others (objects that are not the library's).
    static void _sortMessagesIntoLibraryMesagesNonLibraryMessages(const MCSObjects& messages,
                                                                  std::vector<mail::MFLibraryMessageRef>& library,
                                                                  MCSObjects& others);
    void setIsDeletion(bool isDeletion) { isDeletion_ = isDeletion; }
    bool isDeletion() const { return isDeletion_; }
    const mail::MFFlagsDictionary& flagChanges() const { return flagChanges_; }

private:
    MCSFlagChange() = default;
    bool applyToStores(const mail::MFFlagsDictionary& flags, const MCSMessageSet& messages);
    mail::MFFlagsDictionary flagChanges_;
    bool isDeletion_ = false;
};

// ---------------------------------------------------------------------------
class MCSTransfer : public MCSMessageOperation {
public:
    using Locations = std::map<mail::MFMailMessageStoreRef, MCSMessageSet>;

    static std::shared_ptr<MCSTransfer> initWithDestinationMarkAsRead(mail::MFMailboxUidRef destination,
                                                                      bool markAsRead);
    static std::shared_ptr<MCSTransfer> initWithSpecialDestinationMarkAsReadDeleteIfSame(int32_t specialType,
                                                                                         bool markAsRead,
                                                                                         bool deleteIfSame);

    const mail::MFMailboxUidRef& destination() const { return destination_; }
    int32_t specialType() const { return specialType_; }

    MCSMessageChanges applyPendingChangeToObjects(const MCSObjects& objects) override;
    bool commitToMessagesFailuresNewMessages(const MCSMessageSet& messages, MCSMessageSet& failures,
                                             MCSMessageSet& newMessages) override;
    bool revertOnMessagesFailuresNewMessages(const MCSMessageSet& messages, MCSMessageSet& failures,
                                             MCSMessageSet& newMessages) override;
    bool isRevertibleWithMessages(const MCSMessageSet& messages) override;
    bool willMarkRead() override { return true; }
    bool willMarkUnread() override { return false; }
    bool willFlag() override { return false; }
    bool willUnflag() override { return true; }
    std::optional<std::string> localizedErrorDescriptionForMessageCount(uint64_t count) override;
    std::optional<std::string> localizedErrorTitleForMessageCount(uint64_t count) override;
    std::string localizedShortOperationDescription() override;
    std::string description() override;

    void setIsDeletion(bool isDeletion);
    Locations originalLocations() const;
    void setOriginalLocations(const Locations& locations);
    static Locations _storeToMessagesMappingWithMessages(const MCSMessageSet& messages);
    void _notifyStoresOfTransferedMessagesFailedMessages(const MCSMessageSet& newMessages,
                                                         const MCSMessageSet& failedMessages);

private:
    MCSTransfer() = default;
    // One move of messages into `destination`; transferred messages join
    // `transferred`, failed ones `failed`.
    void moveMessages(const std::vector<mail::MFLibraryMessageRef>& messages, const mail::MFMailboxUid& destination,
                      bool markAsRead, MCSMessageSet& transferred, MCSMessageSet& failed);

    mail::MFMailboxUidRef destination_;
    int32_t specialType_ = 0;
    std::shared_ptr<MCSFlagChange> equivalentFlagChange_;
    bool markAsRead_ = false;
    bool deleteIfSame_ = false;
    bool isDeletion_ = false;
    mutable std::mutex mutex_;
    Locations originalLocations_;
};

// ---------------------------------------------------------------------------
class MCSDelete : public MCSMessageOperation {
public:
    static std::shared_ptr<MCSDelete> initWithStore(const mail::MFMailMessageStoreRef& store);
    static std::shared_ptr<MCSDelete> initWithDeleteInPlace(bool deleteInPlace);

    const MCSMessageOperationRef& operation() const { return operation_; }

    MCSMessageChanges applyPendingChangeToObjects(const MCSObjects& objects) override;
    bool commitToMessagesFailuresNewMessages(const MCSMessageSet& messages, MCSMessageSet& failures,
                                             MCSMessageSet& newMessages) override;
    bool revertOnMessagesFailuresNewMessages(const MCSMessageSet& messages, MCSMessageSet& failures,
                                             MCSMessageSet& newMessages) override;
    bool isRevertibleWithMessages(const MCSMessageSet& messages) override;
    bool willMarkRead() override;
    bool willMarkUnread() override;
    bool willFlag() override;
    bool willUnflag() override;
    std::optional<std::string> localizedErrorDescriptionForMessageCount(uint64_t count) override;
    std::optional<std::string> localizedErrorTitleForMessageCount(uint64_t count) override;
    std::string localizedShortOperationDescription() override;
    std::string description() override;

private:
    MCSDelete() = default;
    MCSMessageOperationRef operation_;
};

// ---------------------------------------------------------------------------
class MCSArchive : public MCSMessageOperation {
public:
    static std::shared_ptr<MCSArchive> initWithStore(const mail::MFMailMessageStoreRef& store);
    // The destination as a store would give it (tests and callers that know it).
    static std::shared_ptr<MCSArchive> initWithArchiveDestination(int32_t destination);

    bool isDeleteInPlace() const { return isDeleteInPlace_; }

    MCSMessageChanges applyPendingChangeToObjects(const MCSObjects& objects) override;
    bool commitToMessagesFailuresNewMessages(const MCSMessageSet& messages, MCSMessageSet& failures,
                                             MCSMessageSet& newMessages) override;
    bool revertOnMessagesFailuresNewMessages(const MCSMessageSet& messages, MCSMessageSet& failures,
                                             MCSMessageSet& newMessages) override;
    bool isRevertibleWithMessages(const MCSMessageSet&) override { return true; }
    bool willMarkRead() override;
    bool willMarkUnread() override;
    bool willFlag() override;
    bool willUnflag() override;
    std::optional<std::string> localizedErrorDescriptionForMessageCount(uint64_t count) override;
    std::optional<std::string> localizedErrorTitleForMessageCount(uint64_t count) override;
    std::string localizedShortOperationDescription() override;
    std::string description() override;

    void _fetchRemoteIdForMessages(const MCSMessageSet& messages);

private:
    MCSArchive() = default;
    MCSMessageOperationRef seenOrTransferOperation_;
    MCSMessageOperationRef deleteOperation_;
    bool isDeleteInPlace_ = false;
};

// ---------------------------------------------------------------------------
class _MCSJunk : public MCSMessageOperation {
public:
    MCSMessageChanges applyPendingChangeToObjects(const MCSObjects& objects) override;
    bool commitToMessagesFailuresNewMessages(const MCSMessageSet& messages, MCSMessageSet& failures,
                                             MCSMessageSet& newMessages) override;
    bool revertOnMessagesFailuresNewMessages(const MCSMessageSet& messages, MCSMessageSet& failures,
                                             MCSMessageSet& newMessages) override;
    bool isRevertibleWithMessages(const MCSMessageSet&) override { return true; }
    bool willMarkRead() override;
    bool willMarkUnread() override;
    bool willFlag() override;
    bool willUnflag() override;
    std::optional<std::string> localizedErrorDescriptionForMessageCount(uint64_t) override { return std::nullopt; }
    std::optional<std::string> localizedErrorTitleForMessageCount(uint64_t) override { return std::nullopt; }
    std::string description() override;

    const std::vector<MCSMessageOperationRef>& operations() const { return operations_; }

protected:
    _MCSJunk() = default;
    void initWithSpecialDestinationMarkAsReadFlagsToSetFlagsToClear(int32_t type, bool markAsRead,
                                                                    const std::vector<std::string>& flagsToSet,
                                                                    const std::vector<std::string>& flagsToClear);

private:
    std::vector<MCSMessageOperationRef> operations_;
};

class MCSJunk : public _MCSJunk {
public:
    static std::shared_ptr<MCSJunk> init();
    std::string localizedShortOperationDescription() override;

private:
    MCSJunk() = default;
};

class MCSNotJunk : public _MCSJunk {
public:
    // Back to the inbox.
    static std::shared_ptr<MCSNotJunk> init();
    // kMCSSpecialDestinationInPlace only changes the junk flags.
    static std::shared_ptr<MCSNotJunk> initWithSpecialDestination(int32_t type);
    std::string localizedShortOperationDescription() override;

private:
    MCSNotJunk() = default;
};

} // namespace tessel::quillon
