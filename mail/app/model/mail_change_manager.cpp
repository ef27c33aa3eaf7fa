/*
 * Queues edits to messages and mailboxes, commits them one at a time on a background queue, and
 * meanwhile lets readers see mail as it will be. A change moves from the pending list to the
 * current slot and, if its commit succeeds, to the committed list; a failed one is reported and
 * dropped. Adding needs a matching pause and resume around it, since the worker starts a change
 * only when nobody holds it paused. Cached messages are patched from all three places, while
 * mailbox trees, names and parents follow the current and pending changes. One lock guards these
 * lists and the caches, another the observed libraries.
 */
#include "mail/app/model/mail_change_manager.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "mail/app/model/mail_app_services.h"
#include "mail/app/model/mail_error_values.h"
#include "mail/app/model/mailbox_hierarchy_tree.h"
#include "mail/app/model/mf_programming_error.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/model/unread_counts.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/foundation/gnd_thread.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_power_controller.h"

namespace tessel::quillon {

namespace {

// The logger is made on first use, so calls from other static initialisers find it ready.
const log::Logger& managerLog() {
    static const log::Logger kLog("com.corvex.mail", "ChangeManager");
    return kLog;
}

// Retain and release must pass this same identifier, or the assertion taken for a flush would not
// be the one given back.
constexpr const char* kPowerAssertion = "MailPendingChanges";


std::string describeChange(const MCSChangeRef& change) { return change ? change->description() : "(null)"; }

// Gives "(a, b)" for two changes and "()" for both a null and an empty list, so diagnostics can
// pass the list pointer before anything was ever added.
std::string describeList(const std::vector<MCSChangeRef>* list) {
    if (!list || list->empty()) return "()";
    std::string text = "(";
    for (size_t i = 0; i < list->size(); ++i) {
        if (i) text += ", ";
        text += describeChange((*list)[i]);
    }
    return text + ")";
}

} // namespace

// ---- Instance and life ----------------------------------------------------

std::shared_ptr<MailChangeManager> MailChangeManager::sharedChangeManager() {
    // Never destroyed: counts and commits still running on workers when the
    // process exits reach it after static destructors.
    static auto* shared = new std::shared_ptr<MailChangeManager>(init());
    return *shared;
}

// Creation takes two steps because weak_from_this() yields nothing inside the constructor; start()
// may run only once a shared_ptr owns the object.
std::shared_ptr<MailChangeManager> MailChangeManager::init() {
    std::shared_ptr<MailChangeManager> manager(new MailChangeManager());
    manager->start();
    return manager;
}

MailChangeManager::MailChangeManager()
    : invocationQueue_(mail::MFInvocationQueue::create("com.corvex.mail.changemanager")),
      undoManager_(std::make_shared<MailUndoManager>()) {
    // A single worker thread keeps commits in the order the changes were added; with more, two
    // flushes could take changes side by side.
    invocationQueue_->setMaxThreadCount(1);
}

// Observers are registered under this object's address, which the destructor uses to remove them,
// but the callbacks hold only a weak reference, so a notification arriving during destruction does
// nothing.
void MailChangeManager::start() {
    std::weak_ptr<MailChangeManager> weak = weak_from_this();
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    center.addObserver(this, MailboxUserInfoDidChange, nullptr, [weak](const gnd::GndNotification& n) {
        if (auto self = weak.lock()) self->_mailboxUserInfoDidChange(n);
    });
    center.addObserver(this, mail::MailMessageStoreMessagesCompacted, nullptr, [weak](const gnd::GndNotification& n) {
        if (auto self = weak.lock()) self->_mailMessageStoreMessagesCompacted(n);
    });
    // The diagnostics controller is handed the bare pointer, so the destructor has to take it
    // back. The flag below records that there is something to take back, as an object that never
    // went through start() was not registered.
    mail::MFDiagnostics::sharedController().addDiagnosticsGenerator(this);
    registered_ = true;
}

MailChangeManager::~MailChangeManager() {
    gnd::GndNotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this));
    {
        std::lock_guard guard(librariesMutex_);
        // Libraries are held weakly, so one that has already gone is skipped; the others get back
        // the token that addObserver returned.
        for (auto& [key, entry] : observedLibraries_)
            if (auto library = entry.first.lock()) library->removeObserver(entry.second);
        observedLibraries_.clear();
    }
    if (registered_) mail::MFDiagnostics::sharedController().removeDiagnosticsGenerator(this);
}

// Observes each library once, however many of its mailboxes are asked about: the second mailbox of
// the same library finds its entry and returns. The check and the insertion share one lock, so two
// threads cannot both register.
void MailChangeManager::_observeLibraryOfMailbox(const mail::MFMailboxUid& mailbox) {
    auto library = MFLibraryForMailbox(mailbox);
    if (!library) return;
    std::lock_guard guard(librariesMutex_);
    if (observedLibraries_.count(library.get())) return;
    std::weak_ptr<MailChangeManager> weak = weak_from_this();
    int token = library->addObserver([weak](const mail::MFLibraryNotification& n) {
        if (auto self = weak.lock()) self->_libraryDidChange(n);
    });
    observedLibraries_[library.get()] = {library, token};
}

// Lets through only the four events named here, and only when they carry a mailbox. The count is
// brought up to date before the notification goes out, so that an observer asking for it in its
// callback gets the new value.
void MailChangeManager::_libraryDidChange(const mail::MFLibraryNotification& notification) {
    if (!notification.mailbox) return;
    if (notification.name != mail::MailMessageStoreMessagesAdded &&
        notification.name != mail::MailMessageStoreMessageFlagsChanged &&
        notification.name != mail::MailMessageStoreMessagesCompacted &&
        notification.name != mail::MailboxUserInfoDidChange)
        return;
    managerLog().debug("#ChangeSetActions MCM handling %{public}s", notification.name);
    _updateUnreadCountForMailbox(notification.mailbox);
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(MailChangeSetUnreadCountChanged,
                                                                     notification.mailbox.get());
}

// ---- Pausing and adding ---------------------------------------------------

void MailChangeManager::pause() {
    processingLock_.lock();
    int64_t condition = processingLock_.condition();
    processingLock_.unlockWithCondition(condition + 1);
}

void MailChangeManager::resume() {
    processingLock_.lock();
    int64_t condition = processingLock_.condition();
    // An unpaired resume must not make the counter negative (the loop would
    // then never run again).
    processingLock_.unlockWithCondition(condition > 0 ? condition - 1 : 0);
    if (condition <= 0) managerLog().fault("#ChangeSetActions resume without a matching pause");
}

// Appends a finalized change and, when needed, queues a flush. The caller must have called pause()
// first and must call resume() afterwards; _revertCommittedChange shows the pattern. A condition
// of 0 here means nobody paused, which is reported as a programming error.
void MailChangeManager::addChange(const MCSChangeRef& change) {
    if (!change || !change->isFinalized()) MFProgrammingError("[change isFinalized]");
    processingLock_.lock();
    int64_t condition = processingLock_.condition();
    processingLock_.unlock();
    if (condition == 0) MFProgrammingError("isProperlyPaused");

    std::vector<mail::MFMailboxUidRef> mailboxes;
    // A change may name several stores of one mailbox; the set of ids lets each mailbox be
    // notified once.
    std::set<uint32_t> seen;
    {
        std::lock_guard guard(lock_);
        if (!pendingChanges_) pendingChanges_ = std::make_unique<std::vector<MCSChangeRef>>();
        pendingChanges_->push_back(change);
        change->setManagerNumber(mail::MFMessageInfo::newGenerationNumber());
        auto stores = change->stores();
        for (const auto& store : stores)
            if (store && store->mailbox() && seen.insert(store->mailbox()->mailboxID()).second)
                mailboxes.push_back(store->mailbox());
        for (const auto& url : change->URLStrings()) _invalidateUnreadCountsForKeyOnlyPostChange(url, true);
        // While undoing, nothing is registered here, because _revertCommittedChange registers the
        // opposite step itself after this call; doing both would leave two undo entries for one
        // action.
        if (!isUndoing_.load() && change->isRevertible()) {
            std::weak_ptr<MailChangeManager> weak = weak_from_this();
            undoManager_->registerUndo([weak, change] {
                if (auto self = weak.lock()) self->_revertCommittedChange(change);
            });
            undoManager_->setActionName(change->localizedChangeDescription());
        }
        // Only the change that makes the list non-empty queues a flush, since a flush runs until
        // the list is empty. Of three changes added under one pause, the first queues it and the
        // other two, at sizes 2 and 3, ride along. If the worker has just taken the only change,
        // the next one queues a second flush, which simply ends if the running one got there
        // first.
        if (pendingChanges_->size() == 1) {
            std::weak_ptr<MailChangeManager> weak = weak_from_this();
            // The block itself holds the manager weakly. The invocation is also stored on the
            // change, and is cleared from it once the change has been processed, whether it
            // succeeded or failed.
            auto invocation = mail::MFMonitoredInvocation::invocationWithSelectorTargetTaskNamePriorityCanBeCancelled(
                [weak] {
                    if (auto self = weak.lock()) self->processPendingChanges();
                },
                shared_from_this(), "FLUSH_MBOX_CHANGES", 6, false);
            change->setInvocation(invocation);
            invocationQueue_->addInvocation(invocation);
            if (isUndoing_.load()) {
                managerLog().info("#StatusBar showingIndeterminateProgress for undo action");
                auto monitor = invocation->monitor();
                auto status = gnd::GndBundle::mainBundle().localizedStringForKey("REVERTING_CHANGE", "Main");
                // The status bar takes one mailbox, so an undo that touches several shows its
                // progress on the first; with none, a null mailbox is passed.
                mail::MFMailboxUidRef mailbox = mailboxes.empty() ? nullptr : mailboxes.front();
                // The status bar lives on the main thread: told asynchronously,
                // so a caller elsewhere never waits on it under this lock.
                dispatch::Queue::main()->async([monitor, status, mailbox] {
                    if (auto services = MailAppServices::shared())
                        services->showMonitorStatusForMailbox(monitor, status, mailbox);
                });
            }
        }
        managerLog().info("#ChangeSetActions Added %{public}s to changes", change->description());
    }
    // Posted after the lock is released, so an observer that asks the manager for a count in its
    // callback does not run inside this critical section.
    for (const auto& mailbox : mailboxes)
        gnd::GndNotificationCenter::defaultCenter().postNotificationName(MailChangeSetUnreadCountChanged, mailbox.get());
}

// ---- Processing -----------------------------------------------------------

void MailChangeManager::processPendingChanges() {
    if (gnd::GndThread::isMainThread()) MFProgrammingError("This method must be called off the main thread");
    auto& power = mail::MFPowerController::sharedInstance();
    power.retainAssertionWithIdentifier(kPowerAssertion);
    managerLog().info("#ChangeSetActions %{public}s taking power assertion", description());
    auto& center = gnd::GndNotificationCenter::defaultCenter();

    for (;;) {
        // Waits for the pause counter to reach 0 and lets go at once, so callers can pause again
        // while a commit runs. The effect of a pause is therefore to hold back the next change,
        // not the one under way.
        processingLock_.lockWhenCondition(0);
        processingLock_.unlock();

        MCSChangeRef change;
        {
            std::lock_guard guard(lock_);
            if (!pendingChanges_ || pendingChanges_->empty()) break;
            change = pendingChanges_->front();
            // Becoming current and leaving the pending list happen under one lock, so a reader
            // taking a snapshot finds the change in one place or the other and never misses it.
            currentChange_ = change;
            pendingChanges_->erase(pendingChanges_->begin());
            managerLog().info("#ChangeSetActions Initiating change %{public}s", change->description());
        }

        bool success = false;
        // Anything thrown, by the counting as well as by the commit, is treated as a failed
        // change. The loop then goes on to later changes and still reaches the release of the
        // power assertion.
        try {
            // Counts before the commit: from now on the change no longer
            // adjusts them, so each of its mailboxes gets a post-change count.
            for (const auto& store : change->stores()) {
                auto mailbox = store ? store->mailbox() : nullptr;
                if (!mailbox) continue;
                std::string key = mailbox->URLString();
                bool known = false;
                // A mailbox without a URL has no key to look up, so it is never taken as known and
                // is counted each time.
                if (!key.empty()) {
                    std::lock_guard guard(lock_);
                    known = mailboxPostChangeUnreadCounts_ && mailboxPostChangeUnreadCounts_->count(key);
                }
                if (!known) {
                    // Called for its effect on the cached counts; the result is not needed here.
                    // It runs outside the lock taken just above.
                    unreadCountForMailbox(mailbox);
                    center.postNotificationName(MailChangeSetUnreadCountChanged, mailbox.get());
                }
            }
            // The direction flag decides: a new change has it off and is committed, an undo turns
            // it on so that the change is reverted, and a redo turns it off again so that the same
            // object is committed once more.
            if (change->isRevertible() && change->isReverseOperation()) success = change->revert();
            else success = change->commit();
        } catch (const std::exception& e) {
            managerLog().error("#ChangeSetActions Exception raised while processing change: %{public}s", e.what());
            success = false;
        } catch (...) {
            managerLog().error("#ChangeSetActions Exception raised while processing change: %{public}s", "unknown");
            success = false;
        }

        if (success) {
            std::optional<MCSMessageSet> resurrected;
            {
                std::lock_guard guard(lock_);
                managerLog().info("#ChangeSetActions Committed change %{public}s", change->description());
                if (!committedChanges_) committedChanges_ = std::make_unique<std::vector<MCSChangeRef>>();
                committedChanges_->push_back(change);
                managerLog().info("#ChangeSetActions Committed: %lu\tPending: %lu",
                                  static_cast<unsigned long>(committedChanges_->size()),
                                  static_cast<unsigned long>(pendingChanges_ ? pendingChanges_->size() : 0));
                change->setInvocation(nullptr);
            }
            // Undoing can bring messages back into view, so their set is announced, outside the
            // lock. The notification carries a pointer to this local value, which observers must
            // not keep beyond the post.
            if (isUndoing_.load()) resurrected = change->messagesSet();
            if (resurrected) center.postNotificationName(MailChangeSetResurrectedMessages, &(*resurrected));
        } else {
            {
                std::lock_guard guard(lock_);
                managerLog().info("#ChangeSetActions Committed change %{public}s (failed)", change->description());
                change->setInvocation(nullptr);
            }
            // The change no longer adjusts its mailboxes' counts: drop them
            // here rather than wait for the engine to report the mailboxes.
            for (const auto& url : change->URLStrings()) _invalidateUnreadCountsForKeyOnlyPostChange(url, true);
            std::string text = change->localizedErrorDescription();
            std::string title = change->localizedErrorTitle();
            // The error is announced only when the change supplies both a text and a title; with
            // either one empty the failure is logged and nothing is posted.
            if (!text.empty() && !title.empty()) {
                auto errorInfo = prim::Dictionary::make();
                errorInfo->set(kMailErrorHandlerDoNotSanitize, prim::boolean(true));
                auto error = MFErrorWithDomainCodeLocalizedDescriptionTitleUserInfo(
                    kMFMessageErrorDomain, kMailChangeSetErrorCode, text, title, errorInfo);
                // Accounts travel as a set of their unique ids rather than as objects, so an
                // account named twice appears once.
                auto accounts = prim::Set::make();
                for (const auto& account : change->accounts())
                    if (account) accounts->add(prim::String::make(account->uniqueId()));
                auto info = prim::Dictionary::make();
                info->set(kMailChangeSetErrorKey, MailErrorValue::make(error));
                info->set(kMailChangeSetAccountKey, accounts);
                center.postNotificationName(kMailChangeSetEncounteredError, nullptr, info);
            }
            // Every undo step goes, not just the failed change's own, because earlier steps may
            // rest on a state that the failure has left uncertain.
            undoManager_->removeAllActions();
            // Later edits of the same mailbox were made on top of the failed one, so they are
            // reverted and dropped too. If renaming a folder fails while a move of it is waiting,
            // the move never runs. Changes to other mailboxes stay queued.
            if (change->isMailboxChange()) {
                if (auto mailbox = change->mailboxToMoveOrRename()) {
                    std::lock_guard guard(lock_);
                    if (pendingChanges_) {
                        // The loop walks a copy because it erases from the real list as it goes,
                        // which would invalidate its iterators.
                        auto copy = *pendingChanges_;
                        for (const auto& pending : copy) {
                            if (!pending->isMailboxChange()) continue;
                            auto other = pending->mailboxToMoveOrRename();
                            // Same mailbox: the same object, or the same library mailbox.
                            if (other && (other == mailbox || other->isEqual(*mailbox))) {
                                pending->revert();
                                std::erase(*pendingChanges_, pending);
                            }
                        }
                    }
                }
                center.postNotificationName(MVMailboxListHasPendingChangesNotification);
            }
        }
        // The undo flag lasts until one change has been processed, successfully or not, so that
        // changes added afterwards register undo steps again.
        isUndoing_.store(false);
    }

    {
        std::lock_guard guard(lock_);
        currentChange_.reset();
    }
    power.releaseAssertionWithIdentifier(kPowerAssertion);
    managerLog().info("#ChangeSetActions %{public}s releasing power assertion", description());
}

// Once the committed changes are forgotten, records read before those commits are no longer
// patched by applyPendingChangesToObjects, so callers should hold no such records that they still
// mean to patch.
void MailChangeManager::purgeCommittedChanges() {
    std::lock_guard guard(lock_);
    committedChanges_.reset();
}

bool MailChangeManager::waitUntilIdle(double seconds) {
    return invocationQueue_->waitUntilIdle(
        std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(seconds)));
}

// This and the two getters below return copies taken under the lock, so a caller can walk the
// result while the worker moves on; it may be out of date by then.
std::vector<MCSChangeRef> MailChangeManager::pendingChanges() const {
    std::lock_guard guard(lock_);
    return pendingChanges_ ? *pendingChanges_ : std::vector<MCSChangeRef>();
}

std::vector<MCSChangeRef> MailChangeManager::committedChanges() const {
    std::lock_guard guard(lock_);
    return committedChanges_ ? *committedChanges_ : std::vector<MCSChangeRef>();
}

MCSChangeRef MailChangeManager::currentChange() const {
    std::lock_guard guard(lock_);
    return currentChange_;
}

// ---- Applying changes to cached objects -----------------------------------

MCSMessageChanges MailChangeManager::applyPendingChangesToObjects(const MCSObjects& objects) {
    std::vector<MCSChangeRef> committed, pending;
    MCSChangeRef current;
    {
        std::lock_guard guard(lock_);
        if (committedChanges_) committed = *committedChanges_;
        current = currentChange_;
        if (pendingChanges_) pending = *pendingChanges_;
    }
    MCSMessageChanges merged;
    if (!committed.empty()) {
        auto part = applyCommittedChangesToObjects(committed, objects);
        merged = MCSChangeUtilities::mergeMessageChangesWithChanges(&merged, &part);
    }
    if (current) {
        auto part = current->applyPendingChangeToObjects(objects);
        merged = MCSChangeUtilities::mergeMessageChangesWithChanges(&merged, &part);
    }
    for (const auto& change : pending) {
        auto part = change->applyPendingChangeToObjects(objects);
        merged = MCSChangeUtilities::mergeMessageChangesWithChanges(&merged, &part);
        managerLog().debug("#ChangeSetActions Applied pending change %{public}s to %lu objects", change->description(),
                           static_cast<unsigned long>(objects.size()));
    }
    return merged;
}

// Unlike pending changes, a committed one applies only to records older than its commit. With a
// committed number of 40, a record of generation 35 is patched, while those of 40 and 41 are left
// alone, as are objects that carry no message record.
MCSMessageChanges MailChangeManager::applyCommittedChangesToObjects(const std::vector<MCSChangeRef>& changes,
                                                                    const MCSObjects& objects) {
    MCSMessageChanges merged;
    for (const auto& change : changes) {
        if (!change) continue;
        uint64_t committedNumber = change->committedNumber();
        MCSObjects older;
        for (const auto& object : objects) {
            // Only records carry the generation they were read in; a record
            // read before the commit lacks the change.
            if (object.messageInfo() && object.messageInfo()->generationNumber() < committedNumber)
                older.push_back(object);
        }
        if (older.empty()) continue;
        auto part = change->applyPendingChangeToObjects(older);
        merged = MCSChangeUtilities::mergeMessageChangesWithChanges(&merged, &part);
        managerLog().debug("#ChangeSetActions Applied committed change %{public}s to %lu objects", change->description(),
                           static_cast<unsigned long>(older.size()));
    }
    return merged;
}

// ---- Undo -----------------------------------------------------------------

void MailChangeManager::_revertCommittedChange(const MCSChangeRef& change) {
    if (!change || !change->isRevertible()) return;
    {
        std::lock_guard guard(lock_);
        if (pendingChanges_) {
            auto it = std::find(pendingChanges_->begin(), pendingChanges_->end(), change);
            if (it != pendingChanges_->end()) {
                // Not committed yet: dropping it is the whole undo.
                pendingChanges_->erase(it);
                for (const auto& url : change->URLStrings()) _invalidateUnreadCountsForKeyOnlyPostChange(url, true);
                return;
            }
        }
    }
    // The flag has to be up before addChange runs, which reads it to skip its own undo
    // registration and to show progress in the status bar.
    isUndoing_.store(true);
    change->setIsReverseOperation(!change->isReverseOperation());
    // The pause meets addChange's precondition and also keeps the worker from starting on the
    // change before it is fully queued.
    pause();
    addChange(change);
    resume();
    std::weak_ptr<MailChangeManager> weak = weak_from_this();
    // Registers this same method for the opposite step: running it flips the direction back, so
    // undo and redo can alternate on one change object.
    undoManager_->registerUndo([weak, change] {
        if (auto self = weak.lock()) self->_revertCommittedChange(change);
    });
}

// ---- Mailbox lists after pending mailbox changes --------------------------

MailChangeManager::PendingMailboxEdits MailChangeManager::pendingMailboxEdits() {
    std::vector<MCSChangeRef> changes;
    {
        std::lock_guard guard(lock_);
        if (currentChange_) changes.push_back(currentChange_);
        if (pendingChanges_) changes.insert(changes.end(), pendingChanges_->begin(), pendingChanges_->end());
    }
    PendingMailboxEdits edits;
    for (const auto& change : changes) {
        if (auto removed = change->mailboxToRemove()) edits.removed.insert(removed->mailboxID());
        if (auto moved = change->mailboxToMoveOrRename()) {
            if (auto name = change->modifiedMailboxName()) edits.names[moved->mailboxID()] = *name;
            if (auto parent = change->mailboxParentForMove()) edits.parents[moved->mailboxID()] = parent;
        }
    }
    return edits;
}

// Builds the account's mailbox list with pending edits already applied, and keeps both the tree
// and the edits for the name, parent and level queries below. Those queries answer from the last
// list computed here, so they agree with what the list shows. Main thread only; a null account
// gives an empty list.
std::vector<mail::MFMailboxUidRef>
MailChangeManager::allMailboxUidsSortedWithSpecialsAtTopForAccountIncludingLocalsClientOutbox(
    const mail::MailAccountRef& account, bool includingLocals, const std::shared_ptr<MailboxUtilsClient>& client,
    const mail::MFMailboxUidRef& outbox) {
    MF_MAIN_THREAD_ASSERT();
    if (!account) return {};
    auto tree = treeOfAllMailboxUidsSortedWithSpecialsAtTopIncludingLocalsClientOutbox(account, includingLocals, client, outbox);
    applyPendingMailboxChangesToTree(*tree);
    auto edits = pendingMailboxEdits();
    auto result = tree->flattenedMailboxTreeRepresentation();
    {
        std::lock_guard guard(lock_);
        // An account without an id has no key to be found by, so its list is returned but not
        // remembered.
        if (!account->uniqueId().empty()) {
            lastCalculatedMailboxDictionary_[account->uniqueId()] = edits;
            lastCalculatedMailboxTrees_[account->uniqueId()] = tree;
        }
    }
    return result;
}

void MailChangeManager::applyPendingMailboxChangesToTree(MailboxHierarchyTree& tree) {
    std::vector<MCSChangeRef> changes;
    {
        // Copied under the lock, so the tree is edited without holding it.
        std::lock_guard guard(lock_);
        if (currentChange_) changes.push_back(currentChange_);
        if (pendingChanges_) changes.insert(changes.end(), pendingChanges_->begin(), pendingChanges_->end());
    }
    // In the order the edits were made: a folder renamed and then moved ends
    // under its new parent with its new name.
    for (const auto& change : changes) {
        if (auto removed = change->mailboxToRemove()) tree.removeNodeForMailbox(*removed);
        if (auto moved = change->mailboxToMoveOrRename()) {
            if (auto name = change->modifiedMailboxName()) tree.setDisplayNameForMailbox(*name, *moved);
            if (auto parent = change->mailboxParentForMove()) tree.moveMailboxToParent(*moved, *parent);
        }
    }
}

// Gives the remembered tree only if it contains the mailbox. Null, when no list was computed or
// the mailbox is not in it, sends the callers to their own fallbacks.
std::shared_ptr<MailboxHierarchyTree> MailChangeManager::lastCalculatedTreeForMailbox(const mail::MFMailboxUid& mailbox) const {
    std::lock_guard guard(lock_);
    auto it = lastCalculatedMailboxTrees_.find(mailbox.accountIdentifier());
    if (it == lastCalculatedMailboxTrees_.end() || !it->second->containsMailbox(mailbox)) return nullptr;
    return it->second;
}

std::vector<mail::MFMailboxUidRef> MailChangeManager::genericMailboxUidsSortedForAccountIncludingLocalsExcludingMailbox(
    const mail::MailAccountRef& account, bool includingLocals, const mail::MFMailboxUidRef& excludingMailbox) {
    (void)includingLocals;
    if (!account) return {};
    // The account's tree of ordinary mailboxes as it will be once the pending
    // changes are made; the excluded mailbox goes with its whole subtree, so
    // a mailbox can never be offered a place under itself.
    auto tree = treeOfAllGenericMailboxes(account);
    applyPendingMailboxChangesToTree(*tree);
    // Removed after the pending changes are applied, so a folder that is about to move under the
    // excluded mailbox disappears along with it.
    if (excludingMailbox) tree->removeNodeForMailbox(*excludingMailbox);
    return tree->flattenedMailboxTreeRepresentation();
}

// Asks three sources in turn: the remembered tree, then a remembered move, and last the mailbox's
// path. A move has to come before the path, which still names the old parent until the change is
// committed.
mail::MFMailboxUidRef MailChangeManager::parentForMailbox(const mail::MFMailboxUidRef& mailbox) {
    if (!mailbox) return nullptr;
    if (auto tree = lastCalculatedTreeForMailbox(*mailbox)) {
        auto parent = tree->parentForMailbox(*mailbox);
        // The tree's root stands in for the account; the engine has no such mailbox.
        return parent && parent->type() != kMailboxTypeRoot ? parent : nullptr;
    }
    {
        std::lock_guard guard(lock_);
        auto it = lastCalculatedMailboxDictionary_.find(mailbox->accountIdentifier());
        if (it != lastCalculatedMailboxDictionary_.end()) {
            auto p = it->second.parents.find(mailbox->mailboxID());
            if (p != it->second.parents.end()) return p->second;
        }
    }
    // The mailbox's own parent: the mailbox of its path's parent.
    auto slash = mailbox->path().rfind('/');
    // A path of "Work/2024" leads to the mailbox at "Work"; a path without a slash is at the top
    // level and has no parent.
    if (slash == std::string::npos) return nullptr;
    auto library = MFLibraryForMailbox(*mailbox);
    return library ? library->mailboxUidForAccountPath(mailbox->accountIdentifier(), mailbox->path().substr(0, slash),
                                                       mail::kMFMailboxTypeOrdinary, false)
                   : nullptr;
}

// Takes the depth from the remembered tree, or else counts steps up through parentForMailbox. With
// no tree or move to say otherwise, "A/B/C" passes "A/B" and "A" and gives 2. Before any list was
// computed for the account the answer is 0.
int32_t MailChangeManager::levelForMailbox(const mail::MFMailboxUidRef& mailbox) {
    if (!mailbox) return 0;
    if (auto tree = lastCalculatedTreeForMailbox(*mailbox)) return tree->levelForMailbox(*mailbox);
    {
        std::lock_guard guard(lock_);
        if (!lastCalculatedMailboxDictionary_.count(mailbox->accountIdentifier())) return 0;
    }
    int32_t level = 0;
    auto parent = parentForMailbox(mailbox);
    // The limit of 64 ends the walk even if the parents form a loop, as could happen when
    // remembered moves are combined with old paths.
    while (parent && level < 64) {
        ++level;
        parent = parentForMailbox(parent);
    }
    return level;
}

namespace {
std::optional<std::string> nameInTree(const std::shared_ptr<MailboxHierarchyTree>& tree, const mail::MFMailboxUid& mailbox) {
    return tree ? tree->displayNameForMailbox(mailbox) : std::nullopt;
}
} // namespace

// Tries the remembered tree, then the remembered edits, then the edits pending now, and falls back
// to the mailbox's plain name.
std::string MailChangeManager::displayNameForMailbox(const mail::MFMailboxUidRef& mailbox) {
    if (!mailbox) return {};
    if (auto name = nameInTree(lastCalculatedTreeForMailbox(*mailbox), *mailbox)) return *name;
    {
        std::lock_guard guard(lock_);
        auto it = lastCalculatedMailboxDictionary_.find(mailbox->accountIdentifier());
        if (it != lastCalculatedMailboxDictionary_.end()) {
            auto n = it->second.names.find(mailbox->mailboxID());
            if (n != it->second.names.end()) return n->second;
        }
    }
    // A pending rename shows even before a list was computed.
    auto edits = pendingMailboxEdits();
    auto n = edits.names.find(mailbox->mailboxID());
    if (n != edits.names.end()) return n->second;
    return mailbox->name();
}

// Differs from displayNameForMailbox in its last resort, the mailbox's displayName() rather than
// name(), and in going straight from the tree to the edits pending now.
std::string MailChangeManager::displayNameUsingSpecialNamesForMailbox(const mail::MFMailboxUidRef& mailbox) {
    if (!mailbox) return {};
    // A list's title names its mailbox as the mailbox list shows it.
    if (auto name = nameInTree(lastCalculatedTreeForMailbox(*mailbox), *mailbox)) return *name;
    auto edits = pendingMailboxEdits();
    auto n = edits.names.find(mailbox->mailboxID());
    if (n != edits.names.end()) return n->second;
    return mailbox->displayName();
}

// Answers from the remembered tree if it can, and false if no list was computed for the account.
// Otherwise it goes through the library's mailboxes, leaving out those about to be removed.
bool MailChangeManager::mailboxHasSubMailboxes(const mail::MFMailboxUidRef& mailbox) {
    if (!mailbox) return false;
    if (auto tree = lastCalculatedTreeForMailbox(*mailbox)) return tree->mailboxHasSubMailboxes(*mailbox);
    {
        std::lock_guard guard(lock_);
        if (!lastCalculatedMailboxDictionary_.count(mailbox->accountIdentifier())) return false;
    }
    auto library = MFLibraryForMailbox(*mailbox);
    if (!library) return false;
    auto edits = pendingMailboxEdits();
    // The slash belongs to the prefix: for "Work", it matches "Work/2024" but not "Workshop".
    std::string prefix = mailbox->path() + "/";
    for (const auto& other : library->mailboxesForAccount(mailbox->accountIdentifier())) {
        if (!other || edits.removed.count(other->mailboxID())) continue;
        auto moved = edits.parents.find(other->mailboxID());
        // A mailbox with a pending move is judged by its new parent alone; its path still shows
        // the old place and would count it there.
        if (moved != edits.parents.end()) {
            if (moved->second && moved->second->isEqual(*mailbox)) return true;
            continue;
        }
        if (other->path().rfind(prefix, 0) == 0) return true;
    }
    // Also counts a move into this mailbox when the library did not list the moved mailbox under
    // this account.
    for (const auto& [id, parent] : edits.parents)
        if (parent && parent->isEqual(*mailbox)) return true;
    return false;
}

// ---- Diagnostics ----------------------------------------------------------

std::string MailChangeManager::copyDiagnosticInformation() {
    // Keeps the worker from starting another change while the text is put together; the lock below
    // makes the lists and counts one consistent picture. The resume at the end must be reached, or
    // no later change would be processed.
    pause();
    std::string text;
    {
        std::lock_guard guard(lock_);
        auto counts = [](const std::unique_ptr<std::map<std::string, uint64_t>>& d, const char* none) {
            if (!d || d->empty()) return std::string(none);
            std::string s;
            for (const auto& [key, count] : *d) s += "\n\t" + key + " : " + std::to_string(count) + ",";
            return s;
        };
        text += "\n==== MailChangeManager ====\n";
        text += "  current change:    " + describeChange(currentChange_) + "\n";
        text += "  pending changes:   " + describeList(pendingChanges_.get()) + "\n";
        text += "  committed changes: " + describeList(committedChanges_.get()) + "\n";
        text += "  invocation queue:  " + MFPointerDescription(invocationQueue_.get()) + " (" +
                std::to_string(invocationQueue_->numberOfInvocations()) + " waiting)\n";
        text += "\n  pre-change unread counts: " + counts(mailboxPreChangeUnreadCounts_, "<no pre-change unread counts>") + "\n";
        text += "\n  post-change unread counts: " + counts(mailboxPostChangeUnreadCounts_, "<no post-change unread counts>") + "\n";
    }
    resume();
    return text;
}

// Takes the lock itself for both counts, which is why processPendingChanges logs it outside its
// own locked sections.
std::string MailChangeManager::description() {
    std::lock_guard guard(lock_);
    return "ChangeManager " + MFPointerDescription(this) + " (" +
           std::to_string(pendingChanges_ ? pendingChanges_->size() : 0) + " pending, " +
           std::to_string(committedChanges_ ? committedChanges_->size() : 0) + " committed)";
}

} // namespace tessel::quillon
