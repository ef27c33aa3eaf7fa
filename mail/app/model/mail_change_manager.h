// MailChangeManager: the one object through which every change to messages
// and mailboxes passes. Callers pause it, add a finalized change, apply the
// pending changes to the objects they have cached, and resume it; the
// manager commits the changes one at a time, in the order added, on its own
// processing thread. While changes are pending it answers unread counts and
// mailbox lists as they will be once the changes are committed, and offers
// revertible changes for undo.
//
//   auto manager = MailChangeManager::sharedChangeManager();
//   manager->pause();
//   manager->addChange(changeSet);
//   auto changes = manager->applyPendingChangesToObjects(cachedRecords);
//   manager->resume();
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mail/app/model/mail_change_set.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/foundation/gnd_undo_manager.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_invocation_queue.h"
#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/support/mf_condition_lock.h"
#include "platform/mailengine/support/mf_diagnostics.h"

namespace tessel::quillon {

class MiniMallSource;
class MailboxHierarchyTree;
class MailboxUtilsClient;

inline constexpr const char* MailChangeSetUnreadCountChanged = "MailChangeSetUnreadCountChanged";
inline constexpr const char* MailChangeSetResurrectedMessages = "MailChangeSetResurrectedMessages";
inline constexpr const char* MVMailboxListHasPendingChangesNotification = "MVMailboxListHasPendingChangesNotification";
// "MailChangeSetEncounteredError" and its keys "MailChangeSetErrorKey" (a
// MailErrorValue) and "MailChangeSetAccountKey" (a set of account unique
// ids) are declared with the other error vocabulary (mail_error_values.h).
// The engine's mailbox notifications the counts follow.
inline constexpr const char* MailboxUserInfoDidChange = mail::MailboxUserInfoDidChange;
inline constexpr const char* MailMessageStoreChangedMailboxesKey = "MailMessageStoreChangedMailboxesKey";
// The error code of a failed change in the message error domain.
inline constexpr int64_t kMailChangeSetErrorCode = 1030;

// The undo stack of revertible changes: the foundation's undo manager.
using MailUndoManager = gnd::GndUndoManager;
using MailUndoManagerRef = std::shared_ptr<MailUndoManager>;

class MailChangeManager : public mail::MFDiagnosticsGenerator,
                          public std::enable_shared_from_this<MailChangeManager> {
public:
    // The single instance of the process, made on first call.
    static std::shared_ptr<MailChangeManager> sharedChangeManager();
    // A manager of its own (tests); the application uses the shared one.
    static std::shared_ptr<MailChangeManager> init();
    ~MailChangeManager() override;
    MailChangeManager(const MailChangeManager&) = delete;
    MailChangeManager& operator=(const MailChangeManager&) = delete;

    // ---- Pausing and adding ----
    void pause();
    void resume();
    // The change must be finalized and the manager paused (assertions
    // "[change isFinalized]", "isProperlyPaused"). Any thread; the order of
    // adds is the commit order.
    void addChange(const MCSChangeRef& change);

    // ---- Processing ----
    // The processing loop; only on the processing queue's thread.
    void processPendingChanges();
    void purgeCommittedChanges();
    // Blocks until no run is queued or running, or the timeout passes
    // (tests, shutdown); never from the processing thread.
    bool waitUntilIdle(double seconds);

    // ---- Applying changes to cached objects ----
    MCSMessageChanges applyPendingChangesToObjects(const MCSObjects& objects);
    MCSMessageChanges applyPendingChangesToMessages(const MCSObjects& objects) {
        return applyPendingChangesToObjects(objects);
    }
    MCSMessageChanges applyPendingChangesToMessageInfos(const MCSObjects& objects) {
        return applyPendingChangesToObjects(objects);
    }
    MCSMessageChanges applyCommittedChangesToObjects(const std::vector<MCSChangeRef>& changes,
                                                     const MCSObjects& objects);

    // ---- Undo ----
    const MailUndoManagerRef& undoManager() const { return undoManager_; }
    // The undo and redo action.
    void _revertCommittedChange(const MCSChangeRef& change);

    // ---- Unread counts after pending changes ----
    uint64_t unreadCountForMailbox(const mail::MFMailboxUidRef& mailbox);
    uint64_t unreadCountForMailboxCriteria(const mail::MFMailboxUidRef& mailbox,
                                           const mail::MFMessageCriterionRef& criterion);
    // Sets of mailboxes (each mailbox ID counts once).
    uint64_t unreadCountForMailboxes(const std::vector<mail::MFMailboxUidRef>& mailboxes);
    uint64_t unreadCountForMailboxesCriteria(const std::vector<mail::MFMailboxUidRef>& mailboxes,
                                             const mail::MFMessageCriterionRef& criterion);
    uint64_t unreadCountForSource(const std::shared_ptr<MiniMallSource>& source);
    uint64_t unreadCountForSources(const std::vector<std::shared_ptr<MiniMallSource>>& sources);

    uint64_t _unreadCountAfterChangesForMailboxWithKeyCriteria(const mail::MFMailboxUidRef& mailbox,
                                                               const std::string& key,
                                                               const mail::MFMessageCriterionRef& criterion);
    // No key: every key.
    void _invalidateUnreadCountsForKeyOnlyPostChange(const std::optional<std::string>& key, bool onlyPostChange);
    void _updateUnreadCountForMailbox(const mail::MFMailboxUidRef& mailbox);
    uint64_t _serverUnreadCountForMailbox(const mail::MFMailboxUidRef& mailbox);
    uint64_t _serverNonDeletedCountForMailbox(const mail::MFMailboxUidRef& mailbox);
    uint64_t _serverUnreadOnlyOnServerCountForMailboxes(const std::vector<mail::MFMailboxUidRef>& mailboxes);
    // The engine's mailbox reports: the object is the mailbox (MFMailboxUid*);
    // a compaction lists its mailboxes as URL strings under
    // MailMessageStoreChangedMailboxesKey.
    void _mailboxUserInfoDidChange(const gnd::GndNotification& notification);
    void _mailMessageStoreMessagesCompacted(const gnd::GndNotification& notification);
    // The engine's library reports its changes to library observers, not to
    // the notification centre: the library of every mailbox counted is
    // observed, and an added, changed or compacted mailbox is treated as a
    // platform report about it.
    void _observeLibraryOfMailbox(const mail::MFMailboxUid& mailbox);
    void _libraryDidChange(const mail::MFLibraryNotification& notification);

    // ---- Mailbox lists after pending mailbox changes ----
    // Main thread only. The account's ordered tree with the edits of the
    // change being built and of every pending change applied, flattened; the
    // tree is kept as the account's last computed one, which the level,
    // parent, name and sub-mailbox questions below answer from.
    std::vector<mail::MFMailboxUidRef> allMailboxUidsSortedWithSpecialsAtTopForAccountIncludingLocalsClientOutbox(
        const mail::MailAccountRef& account, bool includingLocals, const std::shared_ptr<MailboxUtilsClient>& client,
        const mail::MFMailboxUidRef& outbox);
    std::vector<mail::MFMailboxUidRef> genericMailboxUidsSortedForAccountIncludingLocalsExcludingMailbox(
        const mail::MailAccountRef& account, bool includingLocals, const mail::MFMailboxUidRef& excludingMailbox);
    mail::MFMailboxUidRef parentForMailbox(const mail::MFMailboxUidRef& mailbox);
    int32_t levelForMailbox(const mail::MFMailboxUidRef& mailbox);
    std::string displayNameForMailbox(const mail::MFMailboxUidRef& mailbox);
    std::string displayNameUsingSpecialNamesForMailbox(const mail::MFMailboxUidRef& mailbox);
    bool mailboxHasSubMailboxes(const mail::MFMailboxUidRef& mailbox);

    // ---- Diagnostics ----
    std::string copyDiagnosticInformation() override;
    std::string description();

    // ---- Read back (tests, diagnostics) ----
    std::vector<MCSChangeRef> pendingChanges() const;
    std::vector<MCSChangeRef> committedChanges() const;
    MCSChangeRef currentChange() const;
    int64_t pauseCount() const { return processingLock_.condition(); }
    const std::shared_ptr<mail::MFInvocationQueue>& invocationQueue() const { return invocationQueue_; }

private:
    MailChangeManager();
    void start();
    // The mailbox list as it will be: `mailboxes` with the pending mailbox
    // changes applied (removed ones left out, renamed ones under their new
    // name, moved ones under their new parent).
    struct PendingMailboxEdits {
        std::set<uint32_t> removed;
        std::map<uint32_t, std::string> names;
        std::map<uint32_t, mail::MFMailboxUidRef> parents;
    };
    PendingMailboxEdits pendingMailboxEdits();
    // The pending mailbox changes (the one being built first), in order.
    void applyPendingMailboxChangesToTree(MailboxHierarchyTree& tree);

    mutable std::recursive_mutex lock_; // the manager's own lock (mf_lock)
    mutable mail::MFConditionLock processingLock_{"MailChangeManager.processing", 0};
    std::unique_ptr<std::vector<MCSChangeRef>> pendingChanges_;
    std::unique_ptr<std::vector<MCSChangeRef>> committedChanges_;
    MCSChangeRef currentChange_;
    std::shared_ptr<mail::MFInvocationQueue> invocationQueue_;
    std::map<std::string, PendingMailboxEdits> lastCalculatedMailboxDictionary_;
    std::map<std::string, std::shared_ptr<MailboxHierarchyTree>> lastCalculatedMailboxTrees_;
    std::shared_ptr<MailboxHierarchyTree> lastCalculatedTreeForMailbox(const mail::MFMailboxUid& mailbox) const;
    MailUndoManagerRef undoManager_;
    std::atomic<bool> isUndoing_{false};
    std::unique_ptr<std::map<std::string, uint64_t>> mailboxPreChangeUnreadCounts_;
    std::unique_ptr<std::map<std::string, uint64_t>> mailboxPostChangeUnreadCounts_;
    // Bumped (under lock_) whenever the stores' counts may have changed: a
    // count read from the stores without the lock is cached only if no such
    // change came in while it was being read.
    uint64_t unreadCountsGeneration_ = 0;
    std::mutex librariesMutex_;
    std::map<const mail::MFMailMessageLibrary*, std::pair<std::weak_ptr<mail::MFMailMessageLibrary>, int>>
        observedLibraries_;
    bool registered_ = false;
};
using MailChangeManagerRef = std::shared_ptr<MailChangeManager>;

} // namespace tessel::quillon
