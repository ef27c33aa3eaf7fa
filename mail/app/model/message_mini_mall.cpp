/*
 * Keeps the sorted rows of messages that a mailbox view shows, merged from one or more sources
 * and, where a source threads, with one row per conversation. Source and library notifications are
 * turned into work that runs at once on the main thread or waits in a serial queue targeting it.
 * That work edits the row set and hands observers a record of inserted, moved, removed and updated
 * index paths. The rows, conversation table, sources and comparators share one recursive lock. A
 * purge just drops the rows; the next load, on the main thread, rebuilds them from the sources.
 */
#include "mail/app/model/message_mini_mall.h"
#include "mail/app/model/threaded_mini_mall_source.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <type_traits>

#include "mail/app/model/mail_app_services.h"
#include "mail/app/model/mail_change_manager.h"
#include "mail/app/model/mf_programming_error.h"
#include "platform/foundation/gnd_thread.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_flat_map.h"

namespace tessel::quillon {

namespace {

using mail::kMFNotFound;
using InfoRef = mail::MFMessageInfoRef;
using MessageRef = mail::MFMailMessageRef;

// The logger is built on the first call. C++ runs the initialiser of a function-local static once
// even when several threads arrive together, so callers on a source's thread need no lock for it.
const log::Logger& mallLog() {
    static const log::Logger logger("com.corvex.mail", "MessageMiniMall");
    return logger;
}

// Key into the notification's user info. The value is read as a mailbox URL and resolved against
// the active accounts, so the text must match what the poster writes; otherwise the handler ends
// in its "no mailbox" branch.
constexpr const char* kReconciledMailboxKey = "MailMessageLibraryReconciledMailboxKey";
// The performance run of a launch and its timed load of the rows.
constexpr const char* kLaunchTest = "launch";
constexpr const char* kMessageLoadTimeSubTest = "messageLoadTime";

using Lock = std::lock_guard<std::recursive_mutex>;

// ---- The source protocol, as far as the source offers it ----------------
// A source answers through the full protocol; one that offers only its
// mailboxes and library is read straight from the library.

template <class S>
std::vector<mail::MFMailboxUidRef> mailboxesOf(S& s) {
    // These helpers have to stay templates. For a template parameter a requires test of a missing
    // member is simply false, and if constexpr then discards the branch that would not compile;
    // written against a concrete source type the same test would be a compile error.
    std::vector<mail::MFMailboxUidRef> out;
    if constexpr (requires { s.mailboxUids(); }) {
        // Null mailboxes are dropped here because the fallbacks below dereference the entries
        // without a test of their own.
        for (const auto& m : s.mailboxUids())
            if (m) out.push_back(m);
    }
    return out;
}

template <class S>
mail::MFMailMessageLibraryRef libraryOf(S& s) {
    // A source with its own accessor may still answer null, so the fallbacks that go on to use the
    // library test the result first.
    if constexpr (requires { s.library(); }) {
        return s.library();
    } else {
        return mail::MFMailMessageLibrary::defaultInstance();
    }
}

template <class S>
std::vector<InfoRef> copyInfosOf(S& s) {
    if constexpr (requires { s.copyMessageInfos(); }) {
        auto infos = s.copyMessageInfos();
        // A plain vector is handed on as it is, without copying the handles. Another container is
        // copied into a vector, because the load functions take their records by value and empty
        // them by moving.
        if constexpr (std::is_same_v<decltype(infos), std::vector<InfoRef>>) {
            return infos;
        } else {
            return std::vector<InfoRef>(infos.begin(), infos.end());
        }
    } else {
        std::vector<InfoRef> out;
        auto library = libraryOf(s);
        if (!library) return out;
        for (const auto& mailbox : mailboxesOf(s)) {
            auto criterion = mail::MFMessageCriterion::criterionForMailbox(*mailbox);
            for (auto& info : library->copyMessageInfosMatchingCriterion(criterion.get())) {
                // The handle is moved out of the temporary result, which lives until the loop
                // ends. Null and deleted records are left out, so a source read this way delivers
                // live records only.
                if (info && !info->deleted()) out.push_back(std::move(info));
            }
        }
        return out;
    }
}

template <class S>
mail::MFMessageInfoComparator comparatorOf(S& s) {
    if constexpr (requires { s.comparator(); }) {
        // Kept as it is, so that the record sets still see the standard
        // order as the plain function and call it directly.
        auto fn = s.comparator();
        // An empty comparator must not get through: addSource reads an empty comparator_ as "no
        // order chosen yet", and ensureWeHaveLoadedMessages refuses to load without one.
        if (!fn) return mail::MessageInfoComparator;
        return fn;
    } else {
        return mail::MessageInfoComparator;
    }
}

template <class S>
bool threadsOf(S& s) {
    if constexpr (requires { s.shouldThreadConversations(); }) {
        return s.shouldThreadConversations();
    } else {
        // A source that cannot say counts as unthreaded: its records get rows of their own in a
        // load. Since _nts_threads asks for agreement of all sources, one such source also turns
        // it false for the whole model.
        return false;
    }
}

template <class S>
void openSource(S& s) {
    if constexpr (requires { s.open(); }) s.open();
}

template <class S>
void closeSource(S& s) {
    if constexpr (requires { s.close(); }) s.close();
}

template <class S>
void setProtectedData(S& s, bool available) {
    if constexpr (requires { s.setProtectedDataAvailable(available); }) s.setProtectedDataAvailable(available);
}

template <class S>
void protectedDataForMailboxReconciled(S& s, const mail::MFMailboxUidRef& mailbox) {
    if constexpr (requires { s.protectedDataForMailboxWasReconciled(mailbox); }) {
        s.protectedDataForMailboxWasReconciled(mailbox);
    }
}

template <class S>
void flushSource(S& s) {
    if constexpr (requires { s.flushCaches(); }) s.flushCaches();
}

template <class S>
bool representsMailbox(S& s, const mail::MFMailboxUidRef& mailbox) {
    // A null mailbox belongs to no source. The test comes before the fallback, which dereferences
    // the mailbox.
    if (!mailbox) return false;
    if constexpr (requires { s.representsMailboxUid(mailbox); }) {
        return s.representsMailboxUid(mailbox);
    } else {
        for (const auto& m : mailboxesOf(s))
            if (m->mailboxID() == mailbox->mailboxID()) return true;
        return false;
    }
}

template <class S>
bool representsMailboxID(S& s, uint32_t id) {
    if constexpr (requires { s.representsMailboxID(id); }) {
        return s.representsMailboxID(id);
    } else {
        for (const auto& m : mailboxesOf(s))
            if (m->mailboxID() == id) return true;
        return false;
    }
}

template <class S>
int32_t correspondingTypeOf(S& s) {
    if constexpr (requires { s.correspondingType(); }) {
        return static_cast<int32_t>(s.correspondingType());
    } else {
        auto boxes = mailboxesOf(s);
        // The first mailbox speaks for a source that has several; a source without mailboxes
        // reports 0.
        return boxes.empty() ? 0 : static_cast<int32_t>(boxes.front()->type());
    }
}

template <class S>
bool representsType(S& s, int32_t type) {
    if constexpr (requires { s.representsMailboxUidType(type); }) {
        return s.representsMailboxUidType(type);
    } else {
        return correspondingTypeOf(s) == type;
    }
}

template <class S>
uint64_t typeOf(S& s) {
    if constexpr (requires { s.type(); }) {
        return static_cast<uint64_t>(s.type());
    } else {
        return 0;
    }
}

// Two overloads let the callers below accept a source that returns a plain string as well as one
// that returns an optional. A given source type may need just one of them, hence the attribute
// that silences the unused warning.
[[maybe_unused]] std::optional<std::string> asText(const std::string& s) { return s; }
[[maybe_unused]] std::optional<std::string> asText(const std::optional<std::string>& s) { return s; }

template <class S>
std::optional<std::string> bulletinsContextOf(S& s) {
    if constexpr (requires { s.bulletinsContext(); }) {
        return asText(s.bulletinsContext());
    } else {
        auto boxes = mailboxesOf(s);
        if (boxes.empty()) return std::nullopt;
        return boxes.front()->URLString();
    }
}

template <class S>
std::string diagnosticOf(S& s) {
    if constexpr (requires { s.diagnosticDescription(); }) {
        return asText(s.diagnosticDescription()).value_or("");
    } else {
        return "";
    }
}

template <class S>
MessageRef messageOf(S& s, const InfoRef& info, bool cache) {
    if constexpr (requires { s.messageForMessageInfoCacheIfNotAlready(info, cache); }) {
        return s.messageForMessageInfoCacheIfNotAlready(info, cache);
    } else {
        auto library = libraryOf(s);
        // The fallback can look a record up by library ID alone, so a record whose uid is
        // something else gives null instead of being looked up under a number that means something
        // different.
        if (!library || !info->uidIsLibraryID()) return nullptr;
        return library->messageWithLibraryID(info->uid());
    }
}

template <class S>
MessageRef cachedMessageOf(S& s, const InfoRef& info) {
    if constexpr (requires { s.cachedMessageForMessageInfo(info); }) {
        return s.cachedMessageForMessageInfo(info);
    } else {
        return nullptr;
    }
}

template <class S>
MessageRef messageForMessageIDOf(S& s, const std::string& id) {
    if constexpr (requires { s.messageForMessageID(id); }) {
        return s.messageForMessageID(id);
    } else {
        auto library = libraryOf(s);
        return library ? library->messageForMessageID(id) : nullptr;
    }
}

bool isSearchingOf(MiniMallSource& s) {
    // Only a source wrapped for searching can be in a search; for other sources the cast gives
    // null and the answer is false.
    auto* wrapper = dynamic_cast<MiniMallSearchWrapper*>(&s);
    return wrapper && wrapper->isSearching();
}

// The record a source notification is carried with (see postMiniMallSourceNotification).
struct PostedSourceChange {
    const std::string* name = nullptr;
    const void* source = nullptr;
    const MiniMallSourceChange* change = nullptr;
};
// One record per thread, holding borrowed pointers that are valid just while
// postMiniMallSourceNotification is on the stack. The handler must therefore run on the posting
// thread and inside the post; posts on two threads cannot see each other's record.
thread_local PostedSourceChange tlSourceChange;

// The context record of the notification being posted by a model.
struct PostedContext {
    const std::string* name = nullptr;
    const void* mall = nullptr;
    MMContextRef context;
};
thread_local PostedContext tlContext;

MiniMallSourceChange changeOfNotification(const gnd::GndNotification& n) {
    // The record is used only when both source and name match the notification in hand. A handler
    // can itself cause another notification, and that one must not pick up the messages of the
    // outer post.
    if (tlSourceChange.change && tlSourceChange.source == n.object && tlSourceChange.name &&
        *tlSourceChange.name == n.name) {
        return *tlSourceChange.change;
    }
    // Posted without the record: only what a value dictionary can hold.
    MiniMallSourceChange change;
    if (n.userInfo) {
        // An ID missing from the dictionary reads as 0, which the conversation look-ups treat as
        // "no conversation". The message list stays empty on this path, so an add or compaction
        // posted this way is dropped by its handler.
        change.conversationID = n.userInfo->getInt(kMiniMallSourceConversationIDKey).value_or(0);
        change.oldConversationID = n.userInfo->getInt(kMiniMallSourceOldConversationIDKey).value_or(0);
    }
    return change;
}

bool protectedDataAvailableNow() {
    auto services = MailAppServices::shared();
    // Without the application services there is nobody to report the data as locked, and it counts
    // as available.
    return !services || services->isProtectedDataAvailable();
}

size_t countBelow(const std::set<size_t>& s, size_t j) {
    // Counts members strictly below j, because lower_bound stops at the first member not less than
    // j. For {1, 4, 6} and j = 4 the answer is 1. The walk is linear in that answer.
    return static_cast<size_t>(std::distance(s.begin(), s.lower_bound(j)));
}

// A source that offers only its mailboxes and library does not post source
// notifications: follow its library instead (a library observer runs on the
// changing thread; the handlers move the work to the main thread).
template <class S>
int observeLibraryOf(S& s, const std::weak_ptr<MessageMiniMall>& weak, const MiniMallSourceRef& source) {
    if constexpr (requires { s.copyMessageInfos(); }) {
        // 0 stands for "no token": such a source posts its own notifications, and following the
        // library too would handle each change twice.
        return 0;
    } else {
        auto library = libraryOf(s);
        if (!library) return 0;
        // The callback stays registered until its token is removed. Strong references in it would
        // tie the lives of the model and the source to that registration, so both are held weakly
        // and locked on each call.
        std::weak_ptr<MiniMallSource> weakSource = source;
        return library->addObserver([weak, weakSource](const mail::MFLibraryNotification& note) {
            auto self = weak.lock();
            auto src = weakSource.lock();
            if (!self || !src) return;
            // A note that names a mailbox is dropped unless this source covers it. A note without
            // a mailbox goes through, as it cannot be ruled out here.
            if (note.mailbox && !representsMailbox(*src, note.mailbox)) return;
            MiniMallSourceChange change;
            // The messages are copied out of the note because the handlers may queue the change
            // and use it after this callback has returned.
            change.messages.assign(note.messages.begin(), note.messages.end());
            change.changedFlags = note.changedFlags;
            change.conversationID = note.conversationID;
            change.oldConversationID = note.oldConversationID;
            // Four library events have a counterpart among the model's handlers; a note of another
            // name falls through without effect. Searches, reloads and remote counts do not reach
            // the model by this route.
            if (note.name == mail::MailMessageStoreMessagesAdded) {
                self->_messagesAdded(src, std::move(change));
            } else if (note.name == mail::MailMessageStoreMessagesCompacted) {
                self->_messagesCompacted(src, std::move(change));
            } else if (note.name == mail::MailMessageStoreMessageFlagsChanged) {
                self->_messageFlagsChanged(src, std::move(change));
            } else if (note.name == mail::MailMessageLibraryConversationHasMerged) {
                self->_conversationHasMerged(src, std::move(change));
            }
        });
    }
}

} // namespace

void postMiniMallSourceNotification(const std::string& name, const MiniMallSource* source,
                                    const MiniMallSourceChange& change) {
    // The previous record is put back afterwards, so posts can nest. If a handler of post A
    // triggers post B on the same thread, the handlers of A that run after B still find A's
    // messages.
    PostedSourceChange saved = tlSourceChange;
    tlSourceChange = {&name, source, &change};
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(name, source);
    tlSourceChange = saved;
}

// ---------------------------------------------------------------------------
// Creation

std::shared_ptr<MessageMiniMall> MessageMiniMall::initWithObserverTag(MessageMiniMallObserver* observer, uint64_t tag) {
    // The set-up happens here and not in the constructor, because the callbacks below need a weak
    // reference, and that exists only once a shared_ptr owns the object.
    auto mall = std::shared_ptr<MessageMiniMall>(new MessageMiniMall());
    mall->tag_ = tag;
    char label[64];
    std::snprintf(label, sizeof label, "MessageMiniMall.%p", static_cast<const void*>(mall.get()));
    // A serial queue that targets the main queue runs its items on the main thread in arrival
    // order, yet can be suspended on its own. suspend() relies on that to hold back row changes
    // without stopping the rest of the main thread's work.
    mall->queue_ = dispatch::Queue::create(label, dispatch::QueueKind::Serial, dispatch::Queue::main());
    mall->backgroundQueue_ = dispatch::Queue::create(kMessageMiniMallBackgroundQueueLabel, dispatch::QueueKind::Serial,
                                                     dispatch::Queue::global(dispatch::QoS::UserInitiated));
    mall->selectionStrategy_ = MessageSelectionStrategy::initWithDataSource(mall);
    mall->addObserver(observer);

    std::weak_ptr<MessageMiniMall> weak = mall;
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    // The subscriptions are registered under the model's address, which is what the destructor
    // uses to remove them together. The blocks hold the model weakly, so a subscription does not
    // keep it alive.
    center.addObserver(mall.get(), MailApplicationProtectedDataWillBecomeUnavailable, nullptr,
                       [weak](const gnd::GndNotification&) {
                           if (auto self = weak.lock()) self->_protectedDataWillBecomeUnavailable();
                       });
    center.addObserver(mall.get(), MailApplicationProtectedDataWasReconciled, nullptr,
                       [weak](const gnd::GndNotification&) {
                           if (auto self = weak.lock()) self->_protectedDataWasReconciled();
                       });
    center.addObserver(mall.get(), MailApplicationProtectedDataForMailboxWasReconciled, nullptr,
                       [weak](const gnd::GndNotification& n) {
                           auto self = weak.lock();
                           if (!self) return;
                           mail::MFMailboxUidRef mailbox;
                           if (n.userInfo) {
                               if (auto url = n.userInfo->getString(kReconciledMailboxKey)) {
                                   mailbox = mail::MailAccount::mailboxUidFromActiveAccountsForURL(*url);
                               }
                           }
                           // Missing user info, a missing key and a URL that no active account
                           // resolves all end here. Passing null on would be useless, since there
                           // is no mailbox to tell the sources about.
                           if (!mailbox) {
                               mallLog().error("#ChangeSetActions Got %@ notification with no mailbox", n.name);
                               return;
                           }
                           self->_protectedDataForMailboxWasReconciled(mailbox);
                       });
    center.addObserver(mall.get(), kMessageMiniMallDidAddChangesToChangeManager, nullptr,
                       [weak](const gnd::GndNotification&) {
                           if (auto self = weak.lock()) self->_applyPendingChangesLocally();
                       });

    // Until an owner sets mappers, a table path and a row path are the same. A mapper answers none
    // for a path that has no counterpart on the other side.
    mall->incomingIndexPathMapper_ = [](const IndexPath& p) -> std::optional<IndexPath> { return p; };
    mall->outgoingIndexPathMapper_ = [](const IndexPath& p) -> std::optional<IndexPath> { return p; };
    mall->incomingIndexPathValidator_ = [](const IndexPath&) { return true; };
    mall->growthThresholdComparator_ = MessageMiniMallFetching::defaultGrowthThresholdComparatorForMall(weak);
    mail::MFDiagnostics::sharedController().addDiagnosticsGenerator(mall.get());
    return mall;
}

// Clearing the alive flag comes first, so that blocks still waiting in the queue skip their work
// from here on. The flag is shared with those blocks and outlives the model, which is why they can
// test it after the model is gone.
MessageMiniMall::~MessageMiniMall() {
    *alive_ = false;
    gnd::GndNotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this));
    // Iterates over a copy because removeObserver erases from observers_, which would invalidate
    // the iterators of a loop over the list itself.
    for (auto* observer : std::vector<MessageMiniMallObserver*>(observers_)) removeObserver(observer);
    mail::MFDiagnostics::sharedController().removeDiagnosticsGenerator(this);
    for (const auto& source : sources_) stopObservingSource(source);
    if (fetchActivity_) fetchActivity_->cancel();
    _cancelGrowingMailboxes();
}

// ---------------------------------------------------------------------------
// Observers

void MessageMiniMall::addObserver(MessageMiniMallObserver* observer) {
    if (!observer) return;
    {
        Lock lock(lock_);
        // A second registration of the same observer is ignored; subscribing twice would deliver
        // each notification to it twice.
        if (std::find(observers_.begin(), observers_.end(), observer) != observers_.end()) return;
        observers_.push_back(observer);
    }
    MessageMiniMall* self = this;
    for (const auto& entry : messageMiniMallObserverEntries()) {
        auto method = entry.method;
        // Subscribes the observer to the events of this model alone, since the model is passed as
        // the notification's object. The block holds raw pointers to both sides, so an observer
        // must be removed before it is destroyed; the model's destructor removes those still
        // listed.
        gnd::GndNotificationCenter::defaultCenter().addObserver(
            observer, entry.name, this, [observer, method, self](const gnd::GndNotification& n) {
                MessageMiniMallNotification note;
                note.name = n.name;
                note.object = self;
                // The context is attached only when the record belongs to this model and this
                // notification name. In other cases the observer receives a note without context,
                // which it has to be able to handle.
                if (tlContext.mall == self && tlContext.name && *tlContext.name == n.name) note.userInfo = tlContext.context;
                (observer->*method)(note);
            });
    }
}

void MessageMiniMall::removeObserver(MessageMiniMallObserver* observer) {
    if (!observer) return;
    {
        Lock lock(lock_);
        observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
    }
    // Walks the same entry table as addObserver, so a new entry in that table is covered on both
    // sides without a change here.
    for (const auto& entry : messageMiniMallObserverEntries()) {
        gnd::GndNotificationCenter::defaultCenter().removeObserver(observer, entry.name, this);
    }
}

void MessageMiniMall::_postNotificationNameUserInfo(const std::string& name, MMContextRef userInfo) {
    // Works like the source record: the context travels beside the notification in a thread-local,
    // and the saved one is restored so that an observer may trigger another post from inside its
    // handler.
    PostedContext saved = tlContext;
    tlContext = {&name, this, std::move(userInfo)};
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(name, this);
    tlContext = saved;
}

// ---------------------------------------------------------------------------
// Work queue

void MessageMiniMall::suspend() {
    // The count is raised before the queue stops. From then on withGroupEnqueueWork no longer runs
    // work directly on the main thread but puts it in the stopped queue, where it waits for
    // resume. Calls may nest, and each needs its own resume.
    suspendCount_.fetch_add(1);
    queue_->suspend();
}

void MessageMiniMall::resume() {
    queue_->resume();
    // Queued behind the waiting items, so that work arriving meanwhile still
    // queues and everything runs in arrival order.
    auto* count = &suspendCount_;
    // The block carries a raw pointer to the counter inside the model. The shared flag tells it
    // whether the model still exists, so it must be tested before the counter is touched.
    auto alive = alive_;
    queue_->async([count, alive] {
        // Example: changes A and B wait while the count is 1. After resume the queue runs A, B and
        // then this block. A change arriving on the main thread before that still sees 1 and
        // queues up behind instead of overtaking A and B.
        if (*alive) count->fetch_sub(1);
    });
}

// Work without a group: nobody waits for its completion.
void MessageMiniMall::enqueueWork(std::function<void()> work) { withGroupEnqueueWork(nullptr, std::move(work)); }

void MessageMiniMall::withGroupEnqueueWork(const dispatch::GroupPtr& group, std::function<void()> work) {
    if (!work) return;
    // On the main thread with nothing suspended the work runs before this call returns, so the
    // caller sees the rows already changed. In the other cases it is deferred, and callers must
    // not count on either timing.
    if (gnd::GndThread::isMainThread() && suspendCount_.load() == 0) {
        if (group) group->enter();
        work();
        if (group) group->leave();
        return;
    }
    // Entered before the block is queued and not inside it; otherwise a waiter could find the
    // group empty while the work is still waiting for its turn.
    if (group) group->enter();
    auto alive = alive_;
    queue_->async([alive, group, work = std::move(work)] {
        if (*alive) work();
        // Left even when the model is gone and the work was skipped. Each enter needs its leave,
        // or whoever waits on the group would wait for ever.
        if (group) group->leave();
    });
}

// ---------------------------------------------------------------------------
// Sources

void MessageMiniMall::addSource(const MiniMallSourceRef& source) {
    if (!source) MFInvalidParameter("source");
    // The source learns the state of protected data before it is opened, so it does not start out
    // with a wrong assumption about what it can read.
    setProtectedData(*source, protectedDataAvailableNow());
    {
        Lock lock(lock_);
        // Adding a source twice has no effect; the duplicate is neither observed nor opened again.
        if (_nts_hasSource(source)) return;
    }
    observeSource(source);
    openSource(*source);
    Lock lock(lock_);
    sources_.push_back(source);
    if (!comparator_) {
        // The first source decides the order; later ones never change it.
        comparator_ = comparatorOf(*source);
        // The source's address serves as the identity of the order, so a later setComparator with
        // the same identity leaves the rows alone.
        comparatorIdentity_ = source.get();
        _purgeCachedMessageInfosWithReason("comparator changed");
        _scheduleEnsureWeHaveLoadedMessages();
    }
    invalidateCachedOldestRows();
    // A later source drops the rows without scheduling a load here; they come back with the next
    // ensureWeHaveLoadedMessages, which reads from all sources. The sender cache is built from
    // sources_, so this part has to follow the push_back.
    _purgeCachedMessageInfosWithReason("a source was added");
    _purgeCachedSendersWithReason("a source was added");
}

void MessageMiniMall::removeAllSources() {
    bool hadSources = false;
    {
        Lock lock(lock_);
        hadSources = !sources_.empty();
        for (const auto& source : sources_) {
            // Observation ends before the source is closed, so whatever the source posts while
            // closing no longer reaches this model.
            stopObservingSource(source);
            closeSource(*source);
        }
        sources_.clear();
        invalidateCachedOldestRows();
        _purgeCachedMessageInfosWithReason("all sources were removed");
        _purgeCachedSendersWithReason("all sources were removed");
        // Without an order the model cannot load, so a scheduled load that still runs does
        // nothing. It also lets the next source added bring its own order, as the first one did.
        comparator_ = nullptr;
        comparatorIdentity_ = nullptr;
        searchContext_ = nullptr;
    }
    _clearFetchActivity();
    // Sent without a context, since there are no index paths to report for a list that vanished as
    // a whole, and not sent if the model had no sources to begin with.
    if (hadSources) _postNotificationNameUserInfo(kMiniMallMessageCountDidChange);
    currentMessage_.reset();
    MailChangeManager::sharedChangeManager()->purgeCommittedChanges();
}

void MessageMiniMall::replaceAllSourcesWith(const std::vector<MiniMallSourceRef>& sources) {
    // The lock is held across both steps so that another thread taking it does not find the model
    // between the old and the new sources. This relies on the mutex being recursive, because both
    // callees lock it again.
    Lock lock(lock_);
    removeAllSources();
    for (const auto& source : sources)
        if (source) addSource(source);
}

std::vector<MiniMallSourceRef> MessageMiniMall::sources() const {
    Lock lock(lock_);
    // Returns a copy, so callers can walk the sources and call into them without holding the lock.
    return sources_;
}

bool MessageMiniMall::_nts_hasSource(const MiniMallSourceRef& source) const {
    return std::find(sources_.begin(), sources_.end(), source) != sources_.end();
}

MiniMallSourceRef MessageMiniMall::sourceForMailbox(const mail::MFMailboxUidRef& mailbox) const {
    for (const auto& source : sources())
        if (representsMailbox(*source, mailbox)) return source;
    return nullptr;
}

MiniMallSourceRef MessageMiniMall::_sourceForMessageInfo(const InfoRef& info) const {
    Lock lock(lock_);
    if (sources_.empty()) return nullptr;
    // Mailbox ID 0 means the record does not name its mailbox; it then goes to the first source,
    // like a record whose mailbox no source covers. Null is returned only when there are no
    // sources.
    if (info && info->mailboxID() != 0) {
        for (const auto& source : sources_)
            if (representsMailboxID(*source, info->mailboxID())) return source;
    }
    return sources_.front();
}

uint64_t MessageMiniMall::sourceType() const {
    auto all = sources();
    return all.empty() ? 0 : typeOf(*all.front());
}

std::set<std::string> MessageMiniMall::bulletinsContexts() const {
    std::set<std::string> out;
    for (const auto& source : sources())
        if (auto context = bulletinsContextOf(*source)) out.insert(*context);
    return out;
}

bool MessageMiniMall::allSourcesThreadMessages() const {
    Lock lock(lock_);
    return _nts_threads();
}

bool MessageMiniMall::_nts_threads() const {
    // With no sources this is true, as all_of is for an empty range. Code that needs real threaded
    // sources must ask _hasOnlyThreadedSources, which answers false in that case.
    return std::all_of(sources_.begin(), sources_.end(), [](const auto& s) { return threadsOf(*s); });
}

bool MessageMiniMall::_hasOnlyThreadedSources() const {
    Lock lock(lock_);
    if (sources_.empty()) return false;
    return std::all_of(sources_.begin(), sources_.end(),
                       [](const auto& s) { return dynamic_cast<const ThreadedMiniMallSource*>(s.get()) != nullptr; });
}

bool MessageMiniMall::isInCombinedMailboxOfType(int32_t type) const {
    auto all = sources();
    // Combined means at least two sources of the same type; a single mailbox of that type answers
    // false.
    if (all.size() < 2) return false;
    return std::all_of(all.begin(), all.end(), [type](const auto& s) { return correspondingTypeOf(*s) == type; });
}

bool MessageMiniMall::_anySourceRepresentsMailboxUidType(int32_t type) const {
    auto all = sources();
    return std::any_of(all.begin(), all.end(), [type](const auto& s) { return representsType(*s, type); });
}

void MessageMiniMall::observeSource(const MiniMallSourceRef& source) {
    // Both sides are held weakly in the subscriptions and locked for the time of one handler call,
    // so a notification that comes late finds either live objects or nothing to do.
    std::weak_ptr<MessageMiniMall> weak = weak_from_this();
    std::weak_ptr<MiniMallSource> weakSource = source;
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    using Handler = void (*)(MessageMiniMall&, const MiniMallSourceRef&, const gnd::GndNotification&);
    // The lambdas capture nothing and so convert to plain function pointers, which lets one loop
    // subscribe them all. A name added here must also be added to the list in stopObservingSource,
    // or its subscription outlives the source's removal.
    const std::pair<const char*, Handler> table[] = {
        {MiniMallSourceMessageFlagsChanged,
         [](MessageMiniMall& m, const MiniMallSourceRef& s, const gnd::GndNotification& n) {
             m._messageFlagsChanged(s, changeOfNotification(n));
         }},
        {MiniMallSourceMessagesAdded,
         [](MessageMiniMall& m, const MiniMallSourceRef& s, const gnd::GndNotification& n) {
             m._messagesAdded(s, changeOfNotification(n));
         }},
        {MiniMallSourceMessagesCompacted,
         [](MessageMiniMall& m, const MiniMallSourceRef& s, const gnd::GndNotification& n) {
             m._messagesCompacted(s, changeOfNotification(n));
         }},
        {MiniMallSourceRemoteCountChanged,
         [](MessageMiniMall& m, const MiniMallSourceRef& s, const gnd::GndNotification&) { m._checkServerCount(s); }},
        {MiniMallSourceConversationHasMerged,
         [](MessageMiniMall& m, const MiniMallSourceRef& s, const gnd::GndNotification& n) {
             m._conversationHasMerged(s, changeOfNotification(n));
         }},
        {MiniMallSourceDidReload,
         [](MessageMiniMall& m, const MiniMallSourceRef& s, const gnd::GndNotification&) { m._sourceDidReload(s); }},
        {MiniMallSourceDidFinishSearch,
         [](MessageMiniMall& m, const MiniMallSourceRef& s, const gnd::GndNotification&) {
             m._sourceDidFinishSearch(s);
         }},
    };
    if (int token = observeLibraryOf(*source, weak, source)) {
        // Keyed by the source's address. The library has to be kept with the token, because the
        // token means something only to the library that issued it.
        libraryTokens_[source.get()] = {libraryOf(*source), token};
    }
    for (const auto& [name, handler] : table) {
        auto h = handler;
        // Registered with the source as the notification's object, so the same event from another
        // source, perhaps one owned by a different model, does not arrive here.
        center.addObserver(this, name, source.get(), [weak, weakSource, h](const gnd::GndNotification& n) {
            auto self = weak.lock();
            auto s = weakSource.lock();
            if (self && s) h(*self, s, n);
        });
    }
}

void MessageMiniMall::stopObservingSource(const MiniMallSourceRef& source) {
    if (auto it = libraryTokens_.find(source.get()); it != libraryTokens_.end()) {
        // The library is held weakly here; if it is already gone, its observer went with it and
        // only the entry has to be dropped.
        if (auto library = it->second.first.lock()) library->removeObserver(it->second.second);
        libraryTokens_.erase(it);
    }
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    for (const char* name : {MiniMallSourceMessageFlagsChanged, MiniMallSourceMessagesAdded,
                             MiniMallSourceMessagesCompacted, MiniMallSourceRemoteCountChanged,
                             MiniMallSourceConversationHasMerged, MiniMallSourceDidReload,
                             MiniMallSourceDidFinishSearch}) {
        // Both the name and the source are given, so that the subscriptions to the remaining
        // sources and the application-wide ones of this model stay in place.
        center.removeObserver(static_cast<const void*>(this), name, source.get());
    }
}

// ---------------------------------------------------------------------------
// Order and mapping blocks

mail::MFMessageInfoComparator MessageMiniMall::comparator() const {
    Lock lock(lock_);
    return comparator_;
}

void MessageMiniMall::setComparator(mail::MFMessageInfoComparator comparator, const void* identity) {
    Lock lock(lock_);
    // An identity equal to the present one means the same order, and the costly reload is saved. A
    // null identity cannot be compared, so such a comparator replaces the old one and reloads the
    // rows each time.
    if (identity && identity == comparatorIdentity_ && comparator_) return;
    comparator_ = std::move(comparator);
    comparatorIdentity_ = identity;
    // The rows are sorted by the old order and the conversations were created with it too, so
    // neither can be kept. The purge drops the rows, and the scheduled load clears and recreates
    // the conversations.
    _purgeCachedMessageInfosWithReason("comparator changed");
    _scheduleEnsureWeHaveLoadedMessages();
}

mail::MFMessageInfoComparator MessageMiniMall::duplicatePreferenceComparator() const {
    Lock lock(lock_);
    return duplicatePreferenceComparator_;
}

void MessageMiniMall::setDuplicatePreferenceComparator(mail::MFMessageInfoComparator comparator, const void* identity) {
    Lock lock(lock_);
    // Same rule as for the order. The preference is handed to the row set and to each conversation
    // when they are created, so a new one takes effect only through a purge and a load.
    if (identity && identity == duplicatePreferenceIdentity_ && duplicatePreferenceComparator_) return;
    duplicatePreferenceComparator_ = std::move(comparator);
    duplicatePreferenceIdentity_ = identity;
    _purgeCachedMessageInfosWithReason("duplicate preference comparator changed");
    _scheduleEnsureWeHaveLoadedMessages();
}

void MessageMiniMall::setIncomingIndexPathMapper(IndexPathMapper mapper) {
    // A null mapper restores the identity mapping, so passing null is the way to undo an earlier
    // mapper.
    incomingIndexPathMapper_ = mapper ? std::move(mapper)
                                      : IndexPathMapper([](const IndexPath& p) -> std::optional<IndexPath> { return p; });
}

void MessageMiniMall::setOutgoingIndexPathMapper(IndexPathMapper mapper) {
    outgoingIndexPathMapper_ = mapper ? std::move(mapper)
                                      : IndexPathMapper([](const IndexPath& p) -> std::optional<IndexPath> { return p; });
}

void MessageMiniMall::setIncomingIndexPathValidator(IndexPathValidator validator) {
    incomingIndexPathValidator_ = validator ? std::move(validator) : IndexPathValidator([](const IndexPath&) { return true; });
}

uint64_t MessageMiniMall::threadedCount() const {
    Lock lock(lock_);
    // Counts the messages that sit beneath the head of a conversation and so have no row. A
    // conversation of five messages adds four; a second copy of a message already held adds
    // nothing.
    return messageCountInCollections_;
}

std::shared_ptr<MFMessageMiniMallSendersCache> MessageMiniMall::senderCache() const {
    Lock lock(lock_);
    return senderCache_;
}
void MessageMiniMall::setSenderCache(std::shared_ptr<MFMessageMiniMallSendersCache> cache) {
    Lock lock(lock_);
    senderCache_ = std::move(cache);
}

// ---------------------------------------------------------------------------
// Loading

bool MessageMiniMall::isLoaded() const {
    Lock lock(lock_);
    // The pointer tells the states apart: null is "not loaded", while a set with no rows is a
    // loaded, empty list.
    return messageInfoSet_ != nullptr;
}

size_t MessageMiniMall::_nts_rowCount() const { return messageInfoSet_ ? messageInfoSet_->count() : 0; }

bool MessageMiniMall::ensureWeHaveLoadedMessages() {
    MF_MAIN_THREAD_ASSERT();
    Lock lock(lock_);
    // True only when this call did the loading. Callers use that to skip their own change, because
    // rows just read from the sources already contain it.
    if (messageInfoSet_ || !comparator_) return false;
    return _loadMessages();
}

void MessageMiniMall::_scheduleEnsureWeHaveLoadedMessages() {
    std::weak_ptr<MessageMiniMall> weak = weak_from_this();
    if (weak.expired()) return;
    queue_->async([weak] {
        // Several scheduled loads are cheap: the first to run builds the rows and the others find
        // them present. The queue lets sources added one after the other on the main thread be
        // read by one load.
        if (auto self = weak.lock()) self->ensureWeHaveLoadedMessages();
    });
}

void MessageMiniMall::flushCaches() {
    Lock lock(lock_);
    for (const auto& source : sources_) flushSource(*source);
}

void MessageMiniMall::invalidateCachedOldestRows() { _invalidateMaximumIndexPathsBySource(); }

bool MessageMiniMall::_loadMessages() {
    Lock lock(lock_);
    // The launch run times the first rows the list shows.
    auto services = MailAppServices::shared();
    const bool timed = services && services->isRunningTest(kLaunchTest);
    if (timed) services->startedSubTestForTest(kMessageLoadTimeSubTest, kLaunchTest);
    // A purge leaves the conversation table standing, so a reload must empty it here; otherwise
    // the records would be added to old conversations and not get rows. The first load builds a
    // fresh sender cache instead of emptying one.
    if (messageCollectionsCreated_) {
        messageCollections_.clear();
        if (senderCache_) senderCache_->removeAllConversations();
    } else {
        messageCollectionsCreated_ = true;
        _purgeCachedSendersWithReason("load mall");
    }
    if (messageInfoSet_) {
        mallLog().info("Mall <%p> reloading with existing messageInfoSet (%lu)", static_cast<const void*>(this),
                       static_cast<unsigned long>(messageInfoSet_->count()));
    }
    // comparator_ must be set at this point, which ensureWeHaveLoadedMessages has checked. From
    // here on isLoaded() is true, although the rows come in below; the lock keeps other threads
    // out until then.
    messageInfoSet_ = std::make_unique<mail::MFMessageInfoOrderedSet>(comparator_);
    if (duplicatePreferenceComparator_) messageInfoSet_->setDuplicatePreferenceComparator(duplicatePreferenceComparator_);
    messageCountInCollections_ = 0;
    for (const auto& source : sources_) {
        auto infos = copyInfosOf(*source);
        if (threadsOf(*source)) {
            // At most a conversation a record: no rehashing while loading.
            // Growing for a later source moves every conversation already
            // made, so it leaves room for as many again.
            size_t room = messageCollections_.size() + infos.size();
            // Example: 1000 conversations are there and the next source brings 500 records, so
            // room is 1500. If the present buckets hold fewer, 3000 are reserved, so that a third
            // source need not move everything again.
            if (!messageCollections_.empty() &&
                room > messageCollections_.bucket_count() * messageCollections_.max_load_factor())
                room *= 2;
            messageCollections_.reserve(room);
            _loadGroupedMessages(std::move(infos));
        } else {
            _loadNonGroupedMessages(std::move(infos));
        }
    }
    mallLog().info("#ChangeSetActions Mall <%p> did load %lu total messageInfos (%lu visible)",
                   static_cast<const void*>(this),
                   static_cast<unsigned long>(messageInfoSet_->count() + messageCountInCollections_),
                   static_cast<unsigned long>(messageInfoSet_->count()));
    invalidateCachedOldestRows();
    // Posted while the lock is still held. An observer may call back into the model on this
    // thread, as the mutex is recursive, but it must not wait for another thread that needs the
    // lock.
    _postNotificationNameUserInfo(kMiniMallDidLoadMessages);
    if (timed) services->finishedSubTestForTest(kMessageLoadTimeSubTest, kLaunchTest);
    return true;
}

void MessageMiniMall::_loadGroupedMessages(std::vector<InfoRef> infos) {
    // Rows are gathered in load order and added at once; a row that a newer
    // message of its conversation replaces before then is left out.
    std::vector<InfoRef> rows;
    rows.reserve(infos.size());
    // Which of those rows each conversation has: its slot names the one it
    // got last. A conversation can hold another only when its head changed
    // without a new row (a preferred copy moved up): those are kept here, by
    // record address.
    if (++groupedLoads_ == 0) {
        // The load number has wrapped round to 0, the value that marks a slot without a row. Old
        // marks could now match a new number by accident, so they are cleared and counting starts
        // again at 1.
        for (auto& [hash, slot] : messageCollections_) slot.load = 0;
        groupedLoads_ = 1;
    }
    const uint32_t load = groupedLoads_;
    mail::MFFlatMap<size_t> otherPendingRows;
    auto keyOf = [](const mail::MFMessageInfo* info) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(info)); };
    auto slotRow = [&](const ConversationSlot& slot) -> const mail::MFMessageInfo* {
        // A slot's row number is valid only if it was written during this load. Comparing the load
        // number spares a pass over the table to reset the slots before each load.
        return slot.load == load ? rows[slot.row].get() : nullptr;
    };
    // Rows of earlier loads whose conversation a newer message now heads: a
    // row that stands alone leaves in one pass with the others instead of
    // each closing its gap in the rows on its own.
    std::set<size_t> leaving;
    auto flushLeaving = [&] {
        if (leaving.empty()) return;
        // Done in one call because the gathered positions all refer to the same state of the set;
        // removing the rows one by one would shift the later positions.
        messageInfoSet_->removeMessageInfosAtIndexes(leaving);
        leaving.clear();
    };
    // False when no row holds f.
    auto leaveRow = [&](const mail::MFMessageInfo& f) {
        uint64_t at = messageInfoSet_->indexOfMessageInfo(f);
        // A row already gathered counts as gone, so the same row does not get a second
        // replacement.
        if (at == kMFNotFound || leaving.count(at)) return false;
        // A count of 1 means the record stands alone in its row. With further copies the row
        // itself survives, and only this record may be taken out of it.
        if (messageInfoSet_->allDuplicatesOfMessageInfo(f).size() == 1) {
            leaving.insert(at);
        } else {
            // Another copy takes the row over and may move: the positions
            // gathered so far go first.
            flushLeaving();
            messageInfoSet_->removeMessageInfo(f);
        }
        return true;
    };
    // A record's row is its last use in the load: it moves there.
    auto addRow = [&](InfoRef& r, ConversationSlot* slot) {
        if (slot) {
            // The conversation already has a row in this load and is about to get another. The
            // older position moves to the side table under its record's address, because the slot
            // has room for one position.
            if (const mail::MFMessageInfo* held = slotRow(*slot)) otherPendingRows[keyOf(held)] = slot->row;
            slot->load = 0;
            // The slot stores the position in 32 bits. Positions beyond that go to the side table,
            // where the full size fits, so a huge load becomes slower but does not mix up rows.
            if (rows.size() < std::numeric_limits<uint32_t>::max()) {
                slot->load = load;
                slot->row = static_cast<uint32_t>(rows.size());
            } else {
                otherPendingRows[keyOf(r.get())] = rows.size();
            }
        }
        rows.push_back(std::move(r));
    };
    // The row of this load that f has, taken out; false when f has none.
    auto takePendingRow = [&](ConversationSlot& slot, const mail::MFMessageInfo* f) {
        if (slotRow(slot) == f) {
            // The entry is set to null and not erased, because erasing would shift the entries
            // after it and falsify the positions kept in the slots. The gaps stay in the vector
            // that is passed to the row set at the end.
            rows[slot.row] = nullptr;
            return true;
        }
        if (otherPendingRows.empty()) return false;
        auto* p = otherPendingRows.find(keyOf(f));
        // Found here only if the conversation's slot has since been given a different row, or the
        // position did not fit the slot.
        if (!p) return false;
        rows[*p] = nullptr;
        otherPendingRows.erase(keyOf(f));
        return true;
    };
    // Conversations of a few messages each: the table grows once, not by
    // doubling through the load.
    messageCollections_.reserve(messageCollections_.size() + infos.size() / 2);
    for (auto& r : infos) {
        if (!r) continue;
        // A record without a conversation is a conversation of its own: it
        // still gets its row instead of stopping the process.
        // (The model's lock is held throughout the load.)
        ConversationSlot* slot = _nts_conversationSlotForHash(_messageCollectionHashForMessageInfo(r), true);
        if (!slot) {
            addRow(r, nullptr);
            continue;
        }
        mail::MFMessageCollectionInfo* c = slot->conversation.get();
        // Both the emptiness and the old head have to be read before the add, since the add may
        // change them and the code below decides by comparing before with after.
        bool wasEmpty = c->isEmpty();
        // The conversation keeps its first record through the add below.
        const mail::MFMessageInfo* f = c->peekFirstMessage();
        uint64_t i = c->addMessageInfo(r);
        if (wasEmpty) {
            // The first record of a conversation becomes its row and is not counted as buried.
            addRow(r, slot);
            continue;
        }
        // kMFNotFound means the conversation already held this message and took the record as a
        // copy, so the number of buried messages does not grow.
        if (i != kMFNotFound) ++messageCountInCollections_;
        // A newer message, or a preferred copy of one already held, heads
        // the conversation now: its row shows that record.
        if (f && c->peekFirstMessage() != f) {
            // Example: record a opens a conversation and gets rows[0]. Record b of the same
            // conversation sorts before it and becomes head, so rows[0] turns null and b goes to
            // rows[1], leaving one row. If a was loaded from an earlier source, leaveRow takes it
            // out of the row set. If a has no row in either place, b gets none.
            if (takePendingRow(*slot, f) || leaveRow(*f)) {
                InfoRef head = c->firstMessage();
                addRow(head, slot);
            }
        }
    }
    // Must come before the new rows are added: the gathered positions describe the set as it is
    // now and would point at other rows afterwards.
    flushLeaving();
    messageInfoSet_->addMessageInfos(std::move(rows));
}

void MessageMiniMall::_loadNonGroupedMessages(std::vector<InfoRef> infos) {
    // No conversations are built here, so the message count beneath the heads stays as it is and
    // each record stands for itself.
    messageInfoSet_->addMessageInfos(std::move(infos));
}

void MessageMiniMall::_purgeCachedMessageInfosWithReason(const std::string& reason) {
    Lock lock(lock_);
    // Purging twice is harmless, and the reason is logged only when there was something to drop.
    // The conversations and their count stay until the next load resets them.
    if (!messageInfoSet_) return;
    mallLog().info("#ChangeSetActions Mall <%p> with %lu total messages (%lu visible) is purging messageInfos because %@",
                   static_cast<const void*>(this),
                   static_cast<unsigned long>(messageInfoSet_->count() + messageCountInCollections_),
                   static_cast<unsigned long>(messageInfoSet_->count()), reason);
    messageInfoSet_.reset();
}

void MessageMiniMall::_purgeCachedSendersWithReason(const std::string& reason) {
    mallLog().info("Mall <%p> is purging sender cache because %@", static_cast<const void*>(this), reason);
    Lock lock(lock_);
    // The cache is replaced and not emptied, because it is tied to the list of sources it was
    // created with. Without sources it is null, so users of senderCache_ have to test it.
    senderCache_ = sources_.empty() ? nullptr : MFMessageMiniMallSendersCache::initWithSources(sources_);
}

// ---------------------------------------------------------------------------
// Index paths and conversations

uint64_t MessageMiniMall::_messageInfoIndexForIndexPath(const IndexPath& indexPath) const {
    auto mapped = incomingIndexPathMapper_ ? incomingIndexPathMapper_(indexPath) : std::optional<IndexPath>(indexPath);
    // A path the mapper rejects and a negative row both become kMFNotFound, which guards the
    // conversion to an unsigned index. The section is ignored, as the rows form a single list.
    if (!mapped || mapped->row() < 0) return kMFNotFound;
    return static_cast<uint64_t>(mapped->row());
}

std::optional<tv::TVIndexPath> MessageMiniMall::_indexPathForMessageInfoIndex(uint64_t row) const {
    if (row == kMFNotFound) return std::nullopt;
    // Rows are built as paths of section 0; it is up to the outgoing mapper to place them in the
    // section the table really uses, or to answer none for a row that is not shown.
    auto path = IndexPath::indexPathForRowInSection(static_cast<int64_t>(row), 0);
    return outgoingIndexPathMapper_ ? outgoingIndexPathMapper_(path) : std::optional<IndexPath>(path);
}

MMIndexPathSet MessageMiniMall::_indexPathsFromIndexes(const std::set<size_t>& rows) const {
    MMIndexPathSet out;
    for (size_t row : rows)
        if (auto path = _indexPathForMessageInfoIndex(row)) out.insert(*path);
    return out;
}

InfoRef MessageMiniMall::_messageInfoAtIndexPath(const IndexPath& indexPath) const {
    Lock lock(lock_);
    uint64_t row = _messageInfoIndexForIndexPath(indexPath);
    if (row == kMFNotFound) return nullptr;
    size_t count = _nts_rowCount();
    // A table can ask for a row by a count that is no longer current, after a purge for instance,
    // when the count here is 0. That is logged and answered with null and not treated as an error.
    if (row >= count) {
        mallLog().info("#ChangeSetActions Mall <%p> tried to get messages at table index %lu, but _messageInfoSet only has %lu entries",
                       static_cast<const void*>(this), static_cast<unsigned long>(row), static_cast<unsigned long>(count));
        return nullptr;
    }
    return messageInfoSet_->messageInfoAtIndex(row);
}

InfoRef MessageMiniMall::_visibleMessageInfoAtIndexPath(const IndexPath& indexPath) const {
    Lock lock(lock_);
    auto row = _messageInfoAtIndexPath(indexPath);
    if (!row) return nullptr;
    if (auto c = _messageCollectionInfoForMessageInfo(row)) {
        // The record a row displays can differ from the head that gives the row its place in the
        // order. Without a visible record, or without a conversation, the row's own record is
        // used.
        if (auto visible = c->visibleMessageInfo()) return visible;
    }
    return row;
}

int64_t MessageMiniMall::_messageCollectionHashForMessageInfo(const InfoRef& info) {
    return info ? info->conversationHash() : 0;
}

int64_t MessageMiniMall::_messageCollectionHashForMessage(const MessageRef& message) {
    return message ? message->conversationID() : 0;
}

MessageMiniMall::CollectionRef MessageMiniMall::_messageCollectionInfoForHash(int64_t hash) const {
    Lock lock(lock_);
    // 0 means "no conversation" throughout the model; it is what the hash functions above give for
    // a null record or message, and it must not be looked up as a key.
    if (hash == 0) return nullptr;
    auto it = messageCollections_.find(hash);
    return it == messageCollections_.end() ? nullptr : it->second.conversation;
}

MessageMiniMall::CollectionRef MessageMiniMall::_messageCollectionInfoForMessageInfo(const InfoRef& info) const {
    return _messageCollectionInfoForHash(_messageCollectionHashForMessageInfo(info));
}

MessageMiniMall::CollectionRef MessageMiniMall::_messageCollectionInfoForMessage(const MessageRef& message) const {
    return _messageCollectionInfoForHash(_messageCollectionHashForMessage(message));
}

MessageMiniMall::CollectionRef MessageMiniMall::_messageCollectionInfoForMessageInfoCreateIfNeeded(const InfoRef& info,
                                                                                                   bool create) {
    return _messageCollectionInfoForForHashCreateIfNeeded(_messageCollectionHashForMessageInfo(info), create);
}

MessageMiniMall::CollectionRef MessageMiniMall::_messageCollectionInfoForForHashCreateIfNeeded(int64_t hash, bool create) {
    Lock lock(lock_);
    return _nts_messageCollectionInfoForHashCreateIfNeeded(hash, create);
}

MessageMiniMall::CollectionRef MessageMiniMall::_nts_messageCollectionInfoForHashCreateIfNeeded(int64_t hash, bool create) {
    const CollectionRef* slot = _nts_messageCollectionSlotForHash(hash, create);
    return slot ? *slot : nullptr;
}

const MessageMiniMall::CollectionRef* MessageMiniMall::_nts_messageCollectionSlotForHash(int64_t hash, bool create) {
    ConversationSlot* slot = _nts_conversationSlotForHash(hash, create);
    return slot ? &slot->conversation : nullptr;
}

MessageMiniMall::ConversationSlot* MessageMiniMall::_nts_conversationSlotForHash(int64_t hash, bool create) {
    if (hash == 0) return nullptr;
    if (!create) {
        auto it = messageCollections_.find(hash);
        // Points into the table, so it must not be kept beyond an erase or a clear of that entry,
        // nor used without the lock.
        return it == messageCollections_.end() ? nullptr : &it->second;
    }
    // One look-up whether the conversation is there or not.
    auto [it, made] = messageCollections_.try_emplace(hash);
    // try_emplace has either found the entry or made one whose conversation is still null; in the
    // second case the conversation is created below before the slot is handed out.
    if (!made) return &it->second;
    try {
        // A conversation sorts by the model's own order so that its first record is the one the
        // row set would also put first. The standard order stands in while the model has none.
        auto c = std::make_shared<mail::MFMessageCollectionInfo>(hash, comparator_ ? comparator_ : mail::MessageInfoComparator);
        if (duplicatePreferenceComparator_) c->setDuplicatePreferenceComparator(duplicatePreferenceComparator_);
        it->second.conversation = std::move(c);
    } catch (...) {
        // Takes the half-made entry out again before passing the exception on. If it stayed, the
        // next look-up would return a slot with a null conversation, which the load dereferences.
        messageCollections_.erase(it);
        throw;
    }
    return &it->second;
}

// ---------------------------------------------------------------------------
// Messages

MessageRef MessageMiniMall::_messageForMessageInfoCache(const InfoRef& info, bool cache) const {
    if (!info) return nullptr;
    auto source = _sourceForMessageInfo(info);
    // The cache flag asks the source to keep the message it had to load, so that a later
    // _cachedMessageForMessageInfo can find it without loading.
    return source ? messageOf(*source, info, cache) : nullptr;
}

MessageRef MessageMiniMall::_cachedMessageForMessageInfo(const InfoRef& info) const {
    if (!info) return nullptr;
    auto source = _sourceForMessageInfo(info);
    return source ? cachedMessageOf(*source, info) : nullptr;
}

MessageRef MessageMiniMall::messageForMessageID(const std::string& messageID) const {
    std::vector<MiniMallSourceRef> copy;
    {
        Lock lock(lock_);
        // The list is copied and the lock released before the sources are asked, because a look-up
        // may have to read from the library and should not hold up the row changes meanwhile.
        copy = sources_;
    }
    for (const auto& source : copy)
        if (auto message = messageForMessageIDOf(*source, messageID)) return message;
    return nullptr;
}

// The message itself is not needed; the call is made for its effect of filling the source's cache
// ahead of use.
void MessageMiniMall::_cacheMessageForMessageInfo(const InfoRef& info) const { _messageForMessageInfoCache(info, true); }

void MessageMiniMall::_cacheSendersForMessageInfo(const InfoRef& info) const {
    // The result is dropped on purpose: asking for the senders of the conversation is what puts
    // them in the cache.
    if (auto cache = senderCache(); cache && info) cache->copySendersByLibraryIDForConversation(info->conversationHash());
}

void MessageMiniMall::_cacheHeadersForMessageInfo(const InfoRef& info) const {
    if (auto message = _messageForMessageInfoCache(info, true)) message->headersIfAvailable();
}

MFTableViewPrefetchOperationRef MessageMiniMall::tableViewPrefetcherPrefetchOperationAtIndexPath(
    MFTableViewPrefetcher&, const IndexPath& indexPath) {
    MF_MAIN_THREAD_ASSERT();
    // Prefetches what the row will display, which is the conversation's visible record and not
    // necessarily its head. A path without a record gets no operation.
    auto info = _visibleMessageInfoAtIndexPath(indexPath);
    if (!info) return nullptr;
    return MFMessageMiniMallMessagePrefetchOperation::initWithIndexPathMallMessageInfo(indexPath, shared_from_this(),
                                                                                     std::move(info));
}

mail::MFLibraryMessageRef MessageMiniMall::currentMessage() const {
    // Null when there is no current message, and also when the current message is not a library
    // message.
    return std::dynamic_pointer_cast<mail::MFLibraryMessage>(currentMessage_);
}

std::vector<mail::MFLibraryMessageRef> MessageMiniMall::messages() {
    std::vector<mail::MFLibraryMessageRef> out;
    Lock lock(lock_);
    // Loading is allowed on the main thread only, as ensureWeHaveLoadedMessages asserts. Another
    // thread gets whatever rows exist, and an empty list before the first load.
    if (gnd::GndThread::isMainThread()) ensureWeHaveLoadedMessages();
    if (!messageInfoSet_) return out;
    out.reserve(messageInfoSet_->count());
    for (size_t row = 0; row < messageInfoSet_->count(); ++row) {
        auto info = messageInfoSet_->messageInfoAtIndex(row);
        if (auto c = _messageCollectionInfoForMessageInfo(info)) {
            if (auto visible = c->visibleMessageInfo()) info = visible;
        }
        // Rows whose message cannot be had, or is not a library message, are skipped. Positions in
        // the result therefore need not equal row numbers.
        if (auto m = std::dynamic_pointer_cast<mail::MFLibraryMessage>(_messageForMessageInfoCache(info, true))) {
            out.push_back(std::move(m));
        }
    }
    return out;
}

void MessageMiniMall::reload() {
    {
        Lock lock(lock_);
        _purgeCachedMessageInfosWithReason("the owner asked for a reload");
    }
    if (gnd::GndThread::isMainThread()) {
        // On the main thread the new rows are there when reload returns; from another thread they
        // follow later through the queue, and until then the model counts as not loaded.
        ensureWeHaveLoadedMessages();
    } else {
        _scheduleEnsureWeHaveLoadedMessages();
    }
}

// ---------------------------------------------------------------------------
// Diagnostics

std::string MessageMiniMall::copyDiagnosticInformation() {
    Lock lock(lock_);
    char line[512];
    std::string out = "\n==== MessageMiniMall State ====\n";
    // snprintf cuts each line to the buffer, so a very long task name is shortened. The
    // descriptions of the sources have no such bound and are therefore appended to the string
    // directly.
    std::snprintf(line, sizeof line, "  self                       : %p\n", static_cast<const void*>(this));
    out += line;
    size_t rows = _nts_rowCount();
    std::snprintf(line, sizeof line, "  message infos              : %p, %lu messages, %lu buried (%lu total)\n",
                  static_cast<const void*>(messageInfoSet_.get()), static_cast<unsigned long>(rows),
                  static_cast<unsigned long>(messageCountInCollections_),
                  static_cast<unsigned long>(rows + messageCountInCollections_));
    out += line;
    std::snprintf(line, sizeof line, "  conversations              : %p, %ld total\n",
                  static_cast<const void*>(&messageCollections_),
                  static_cast<long>(messageCollectionsCreated_ ? messageCollections_.size() : 0));
    out += line;
    std::snprintf(line, sizeof line, "  fetch activity             : %p : \"%s\"\n",
                  static_cast<const void*>(fetchActivity_.get()),
                  fetchActivity_ ? fetchActivity_->taskName().c_str() : "(null)");
    out += line;
    out += std::string("  user refresh               : ") + (userRefresh_ ? "YES" : "NO") + "\n";
    std::snprintf(line, sizeof line, "  current message            : %p\n", static_cast<const void*>(currentMessage_.get()));
    out += line;
    std::snprintf(line, sizeof line, "  last browse direction      : %d\n", lastChangeDirection_);
    out += line;
    std::snprintf(line, sizeof line, "  search context             : %p\n", static_cast<const void*>(searchContext_.get()));
    out += line;
    out += "  sources                    : ";
    for (const auto& source : sources_) out += diagnosticOf(*source);
    return out;
}

// ---------------------------------------------------------------------------
// Source notifications

void MessageMiniMall::_messagesAdded(const MiniMallSourceRef& source, MiniMallSourceChange change) {
    if (change.messages.empty()) return;
    // The group is taken out before the messages are moved into the block. Whoever posted the
    // change can wait on the group until the rows have taken it in.
    auto group = change.group;
    std::weak_ptr<MessageMiniMall> weak = weak_from_this();
    // The source is held strongly here, so that it is still there to be compared when the block
    // runs, while the model is held weakly and may disappear while the block waits.
    withGroupEnqueueWork(group, [weak, source, messages = std::move(change.messages)] {
        if (auto self = weak.lock())
            self->_synchronouslyFilterMessagesFromSourceOperation(messages, source, kMiniMallFilterOperationAdd);
    });
}

void MessageMiniMall::_messagesCompacted(const MiniMallSourceRef& source, MiniMallSourceChange change) {
    if (change.messages.empty()) return;
    auto group = change.group;
    std::weak_ptr<MessageMiniMall> weak = weak_from_this();
    withGroupEnqueueWork(group, [weak, source, messages = std::move(change.messages)] {
        if (auto self = weak.lock())
            self->_synchronouslyFilterMessagesFromSourceOperation(messages, source, kMiniMallFilterOperationRemove);
    });
}

void MessageMiniMall::_messageFlagsChanged(const MiniMallSourceRef& source, MiniMallSourceChange change) {
    auto group = change.group;
    std::weak_ptr<MessageMiniMall> weak = weak_from_this();
    withGroupEnqueueWork(group, [weak, source, group, change = std::move(change)] {
        if (auto self = weak.lock())
            self->_flagsChangedForMessagesFlagsSourceGroup(change.messages, change.changedFlags, source, group);
    });
}

void MessageMiniMall::_conversationHasMerged(const MiniMallSourceRef& source, MiniMallSourceChange change) {
    std::weak_ptr<MessageMiniMall> weak = weak_from_this();
    int64_t oldID = change.oldConversationID;
    int64_t newID = change.conversationID;
    enqueueWork([weak, source, oldID, newID] {
        auto self = weak.lock();
        if (!self) return;
        {
            Lock lock(self->lock_);
            // Tested when the work runs and not when it is queued, because the source may have
            // been removed in between; its conversations are then no concern of this model.
            if (!self->_nts_hasSource(source)) return;
        }
        self->_conversationHasMergedInto(oldID, newID);
    });
}

void MessageMiniMall::_sourceDidReload(const MiniMallSourceRef& source) {
    Lock lock(lock_);
    if (!_nts_hasSource(source)) return;
    char reason[64];
    std::snprintf(reason, sizeof reason, "source %p had to reload", static_cast<const void*>(source.get()));
    _purgeCachedMessageInfosWithReason(reason);
    // The purge happens at once and the load later, so several sources that reload in a row cost
    // one load.
    _scheduleEnsureWeHaveLoadedMessages();
}

void MessageMiniMall::_sourceDidFinishSearch(const MiniMallSourceRef& source) {
    {
        Lock lock(lock_);
        if (!_nts_hasSource(source)) return;
    }
    // With several sources searching, each one reports its own end. Only the report that finds no
    // source still searching goes further, so observers hear of the end of the search as a whole.
    if (areAnySourcesSearching()) return;
    std::weak_ptr<MessageMiniMall> weak = weak_from_this();
    // Queued even on the main thread, so that row changes already waiting in the queue are applied
    // before observers are told that the search is over.
    queue_->async([weak] {
        if (auto self = weak.lock()) self->_postNotificationNameUserInfo(kMiniMallDidFinishSearch);
    });
}

bool MessageMiniMall::areAnySourcesSearching() const {
    auto all = sources();
    return std::any_of(all.begin(), all.end(), [](const auto& s) { return isSearchingOf(*s); });
}

SearchProgressRef MessageMiniMall::startSearchWithContext(const SourceSearchContextRef& context) {
    Lock lock(lock_);
    // Null is returned, and no search started, when the context is the one already held; null
    // while no search is set counts as that case too.
    if (context == searchContext_) return nullptr;
    searchContext_ = context ? context->copy() : nullptr;
    // One unit per source: a searching source's progress counts for its
    // unit; a source that starts nothing has nothing left to do.
    auto progress = SearchProgress::progressWithTotalUnitCount(std::max<int64_t>(1, static_cast<int64_t>(sources_.size())));
    // Example: with three sources of which one starts a search, the total is 3, the child accounts
    // for one unit, and 2 are set as completed right away. Without sources the total is 1 and
    // already completed, so the caller sees a finished search.
    int64_t done = sources_.empty() ? 1 : 0;
    for (const auto& source : sources_) {
        SearchProgressRef child;
        if (auto* wrapper = dynamic_cast<MiniMallSearchWrapper*>(source.get()))
            child = wrapper->searchForMessagesUsingSearchContext(searchContext_);
        if (child) progress->addChildWithPendingUnitCount(child, 1);
        else ++done;
    }
    if (done) progress->setCompletedUnitCount(done);
    return progress;
}

void MessageMiniMall::setSearchContext(const SourceSearchContextRef& context) {
    Lock lock(lock_);
    if (context == searchContext_) return;
    searchContext_ = context ? context->copy() : nullptr;
    for (const auto& source : sources_) {
        if (auto* wrapper = dynamic_cast<MiniMallSearchWrapper*>(source.get()))
            wrapper->searchForMessagesUsingSearchContext(searchContext_);
    }
}

SourceSearchContextRef MessageMiniMall::searchContext() const {
    Lock lock(lock_);
    return searchContext_;
}

// ---------------------------------------------------------------------------
// Incremental row changes

InfoRef MessageMiniMall::recordOfMessage(const MessageRef& message, const char* failure, uint64_t tag) {
    if (!message) return nullptr;
    auto r = message->copyMessageInfo();
    // Callers treat the null result as "skip this message"; it does not stop the rest of the
    // batch.
    if (!r || r->messageIDHash() == 0) {
        // Without an identity the record could not be matched to its row
        // later; such a message stays out of incremental changes and comes
        // in with the next full load.
        mallLog().error("[tag=%lu] %@", static_cast<unsigned long>(tag), std::string(failure));
        return nullptr;
    }
    return r;
}

void MessageMiniMall::_synchronouslyFilterMessagesFromSourceOperation(const std::vector<MessageRef>& messages,
                                                                     const MiniMallSourceRef& source, int32_t operation) {
    std::shared_ptr<MMRowsChangedContext> record;
    {
        Lock lock(lock_);
        // The work may have waited in the queue while the source was removed; its messages must
        // not enter a list that no longer includes it.
        if (!_nts_hasSource(source)) return;
        // Not loaded yet: the load now contains the change already.
        if (!messageInfoSet_) {
            if (gnd::GndThread::isMainThread()) ensureWeHaveLoadedMessages();
            return;
        }
        // Goes out before the outcome is known, so a change that turns out to touch no row has
        // this notification without a matching "did change". The rows are counted after it, in
        // case an observer has altered them.
        _postNotificationNameUserInfo(kMiniMallMessageCountWillChange);
        size_t start = _nts_rowCount();
        const char* verb = operation == kMiniMallFilterOperationAdd ? "filter IN" : "filter OUT";
        mallLog().info("#ChangeSetActions Mall <%p> will %@ %lu messages, starting with %lu messages (%lu visible)",
                       static_cast<const void*>(this), std::string(verb), static_cast<unsigned long>(messages.size()),
                       static_cast<unsigned long>(start + messageCountInCollections_), static_cast<unsigned long>(start));
        record = operation == kMiniMallFilterOperationAdd ? _addMessages(messages) : _removeMessages(messages);
        size_t end = _nts_rowCount();
        if (record) {
            // Example: 10 rows, one new conversation and one that moves give 10 + 1 + 1 - 1 - 0 =
            // 11. The sets are counted after mapping, so the sum holds only while the outgoing
            // mapper gives each changed row a path of its own.
            size_t expected = start + record->insertedIndexPaths.size() + record->destinationIndexPaths.size() -
                              record->relocatedIndexPaths.size() - record->removedIndexPaths.size();
            if (expected != end) MFProgrammingError("startingMessageListCount + operationCountDelta == endingMessageListCount");
            record->startingMessageCount = start;
            record->endingMessageCount = end;
        }
        mallLog().info("#ChangeSetActions Mall <%p> finished %@ %lu messages, now contains %lu messages (%lu visible)",
                       static_cast<const void*>(this), std::string(verb), static_cast<unsigned long>(messages.size()),
                       static_cast<unsigned long>(end + messageCountInCollections_), static_cast<unsigned long>(end));
    }
    // Cached positions are thrown away before observers hear of the change, as they may ask for
    // them while handling the notification.
    if (record && record->hasChanges()) {
        invalidateCachedOldestRows();
        _filterTaskCompletedWithContext(record);
    }
}

std::shared_ptr<MMRowsChangedContext> MessageMiniMall::_addMessages(const std::vector<MessageRef>& messages) {
    Lock lock(lock_);
    if (!messageInfoSet_ || messages.empty()) return nullptr;
    auto record = std::make_shared<MMRowsChangedContext>();
    // Two numberings are in use: relocated and updated hold positions in the list before the
    // batch, inserted and destination hold positions after it. A table expects its batch update in
    // just that form.
    std::set<size_t> inserted, destination, relocated, updated;
    // Collects the new heads in the row order. The rows themselves stay untouched during the loop,
    // so the positions looked up in it all refer to the starting list.
    mail::MFMessageInfoOrderedSet pending(comparator_);
    if (duplicatePreferenceComparator_) pending.setDuplicatePreferenceComparator(duplicatePreferenceComparator_);
    std::unordered_map<int64_t, size_t> former;
    bool threads = _nts_threads();
    auto& rows = *messageInfoSet_;

    for (const auto& m : messages) {
        auto r = recordOfMessage(m, "MessageInfo should have a valid messageID", tag_);
        if (!r) continue;
        record->addedMessageInfos.push_back(r);
        int64_t h = r->conversationHash();
        CollectionRef c = threads ? _messageCollectionInfoForForHashCreateIfNeeded(h, true) : nullptr;
        if (!c) {
            pending.addMessageInfo(r);
            continue;
        }
        // The conversation is about to get another message, so its cached senders may no longer be
        // right.
        if (senderCache_) senderCache_->removeConversation(h);
        size_t n = c->messagesCount();
        auto f = c->firstMessage();
        // Where the conversation stands in the starting list, or kMFNotFound if its head is so far
        // only in pending, having come in earlier in this batch.
        uint64_t top = f ? rows.indexOfMessageInfo(*f) : kMFNotFound;
        uint64_t i = c->addMessageInfo(r);
        mallLog().debug("#ChangeSetActions Mall <%p> %@ has existing conversation (count=%lu, topIndex=%lu, inserted=%lu, top=%@)",
                        static_cast<const void*>(this), r->description(), static_cast<unsigned long>(n),
                        static_cast<unsigned long>(top), static_cast<unsigned long>(i), f ? f->description() : "(null)");
        // A conversation without messages has no row yet, so this message becomes its row and is
        // not counted as buried.
        if (n == 0) {
            pending.addMessageInfo(r);
            continue;
        }
        // A copy of a message the conversation already holds counts for
        // nothing, but a preferred copy can still put itself first.
        if (i != kMFNotFound) ++messageCountInCollections_;
        auto now = c->firstMessage();
        if (now == f) {
            // The head stays and only the look of the row changes. A copy of a known message
            // changes nothing visible, and a row that already leaves in this batch is not reported
            // as updated as well.
            if (i != kMFNotFound && top != kMFNotFound && !relocated.count(top)) updated.insert(top);
        } else {
            // A new first record: the row moves to where it sorts.
            if (top == kMFNotFound) {
                // Example: a conversation at row 3 receives two messages, each sorting before the
                // last head. The first puts row 3 into relocated and itself into pending. For the
                // second the head is found in pending only, is taken out and replaced, so one move
                // from row 3 remains.
                if (f) pending.removeMessageInfo(*f);
            } else {
                relocated.insert(top);
                former[h] = top;
                updated.erase(top);
            }
            pending.addMessageInfo(now);
        }
    }

    // The old rows leave before the new heads are added, so that each index returned below is a
    // position in a list without them.
    rows.removeMessageInfosAtIndexes(relocated);
    for (const auto& p : pending.uniqueMessageInfos()) {
        // The index is a final position only if later additions land below it. That is why the
        // heads come from pending, which uses the same comparator as the rows, and not in the
        // order the messages arrived.
        uint64_t j = rows.addMessageInfo(p);
        mallLog().debug("#ChangeSetActions Mall <%p> added new visible message %@ at index %lu",
                        static_cast<const void*>(this), p->description(), static_cast<unsigned long>(j));
        if (j == kMFNotFound) continue;
        auto it = threads ? former.find(p->conversationHash()) : former.end();
        // No former row: the conversation is new to the list, or the model does not thread, and
        // the table has to insert a row.
        if (it == former.end()) {
            inserted.insert(j);
            continue;
        }
        size_t o = it->second;
        int64_t delta = static_cast<int64_t>(countBelow(inserted, j)) + static_cast<int64_t>(countBelow(destination, j)) -
                        static_cast<int64_t>(countBelow(relocated, j));
        // Compares the distance the row has shifted with the shift that the other changes above j
        // explain. Example: the conversation at row 0 gets a message and lands at j = 0; the shift
        // and delta are both 0, so it is a reload. From row 3 to j = 0 the shift is -3 and delta
        // 0, so it is a move.
        if (static_cast<int64_t>(j) - static_cast<int64_t>(o) == delta) {
            // The row kept its place, so its departure is taken back and it is reported as updated
            // in place. Leaving it in relocated without a destination would upset the count
            // checked by the caller.
            relocated.erase(o);
            updated.insert(o);
            mallLog().debug("#ChangeSetActions Mall <%p> conversation for %@ was at originalIndex %lu (insertedDelta=%ld) - handling as reload",
                            static_cast<const void*>(this), p->description(), static_cast<unsigned long>(o),
                            static_cast<long>(delta));
        } else {
            // The row is reported twice, as leaving its old position in relocated and as arriving
            // at j in destination; the two cancel out in the row count.
            destination.insert(j);
            mallLog().debug("#ChangeSetActions Mall <%p> conversation for %@ was at originalIndex %lu (insertedDelta=%ld) - handling as move",
                            static_cast<const void*>(this), p->description(), static_cast<unsigned long>(o),
                            static_cast<long>(delta));
        }
    }
    record->insertedIndexPaths = _indexPathsFromIndexes(inserted);
    record->destinationIndexPaths = _indexPathsFromIndexes(destination);
    record->relocatedIndexPaths = _indexPathsFromIndexes(relocated);
    record->updatedIndexPaths = _indexPathsFromIndexes(updated);
    return record;
}

std::shared_ptr<MMRowsChangedContext> MessageMiniMall::_removeMessages(const std::vector<MessageRef>& messages) {
    Lock lock(lock_);
    // A null record means there was nothing to do and nothing to check. With no rows there can be
    // nothing to remove either.
    if (!messageInfoSet_ || _nts_rowCount() == 0 || messages.empty()) return nullptr;
    auto record = std::make_shared<MMRowsChangedContext>();
    auto& rows = *messageInfoSet_;
    size_t start = rows.count();
    std::set<size_t> removed, updated;
    // Remembers the starting row of each conversation met. The head may be replaced during the
    // loop, but rows leave only at the end, so the position first found remains valid.
    std::map<const mail::MFMessageCollectionInfo*, uint64_t> topOf;
    bool threads = _nts_threads();

    for (const auto& m : messages) {
        auto r = recordOfMessage(m, "[tag=%lu] MessageInfo should have a valid messageID", tag_);
        if (!r) continue;
        record->removedMessageInfos.push_back(r);
        int64_t h = r->conversationHash();
        CollectionRef c = threads ? _messageCollectionInfoForHash(h) : nullptr;
        if (threads && h != 0) {
            // Done for each message with a conversation, whether or not the conversation is held
            // here, since the removed message may have supplied one of its senders.
            if (senderCache_) senderCache_->removeConversation(h);
        }
        if (c) {
            size_t n = c->messagesCount();
            if (n == 0) continue;
            uint64_t top;
            auto known = topOf.find(c.get());
            if (known != topOf.end()) {
                top = known->second;
            } else {
                auto first = c->firstMessage();
                top = first ? rows.indexOfMessageInfo(*first) : kMFNotFound;
                // A conversation with messages must have its head in the row set; adding, loading
                // and merging keep to this. A missing row means the two structures have come
                // apart, and that is reported.
                if (top == kMFNotFound)
                    MFProgrammingError("[tag=" + std::to_string(tag_) + "] firstMessage of collectionInfo does not exist");
                topOf[c.get()] = top;
            }
            auto old = c->firstMessage();
            uint64_t i = c->removeMessageInfo(*r);
            // The conversation does not hold this record, so neither its row nor the counts
            // change.
            if (i == kMFNotFound) continue;
            // Example: taking one of three messages gives n = 3 and a new count of 2, so the row
            // stays and one buried message fewer is counted. Taking one of two copies of a single
            // message leaves the count at 1, so only the row's content changes. Taking the last
            // record brings 1 to 0, and the row goes.
            if (c->messagesCount() == n || n > 1) {
                // A copy leaving (only a copy left: the counts stay) or a
                // message leaving: the row stays. Either can put another
                // record first, also from below the top (a remaining copy
                // sorting higher): the row follows it.
                if (c->messagesCount() != n && messageCountInCollections_ > 0) --messageCountInCollections_;
                auto now = c->firstMessage();
                // Replaced at the same position and not removed and re-added, because topOf,
                // removed and updated hold starting positions that would otherwise shift.
                if (old && now && now != old) rows.replaceMessageInfoWithReplacementInPlace(*old, now, true);
                updated.insert(top);
            } else {
                messageCollections_.erase(h);
                // The entry is keyed by the conversation's address, which can be used again once
                // the conversation is freed, so it must go together with the conversation.
                topOf.erase(c.get());
                removed.insert(top);
                updated.erase(top);
            }
            continue;
        }
        // Reached for unthreaded sources and for records whose conversation is not in the table;
        // here the record itself is looked up among the rows.
        uint64_t row = rows.indexOfMessageInfo(*r);
        if (row == kMFNotFound) continue;
        if (rows.allDuplicatesOfMessageInfo(*r).size() > 1) {
            // Another mailbox still holds a copy: the row stays with it.
            rows.removeMessageInfo(*r);
            updated.insert(row);
            continue;
        }
        removed.insert(row);
    }
    // An earlier message of the batch may have marked a row as updated that a later one removed. A
    // table must not be told to reload and delete the same row.
    for (size_t row : removed) updated.erase(row);
    // Removed in one go at the end, so that the positions gathered in the loop stay valid while it
    // runs.
    rows.removeMessageInfosAtIndexes(removed);
    if (rows.count() != start - removed.size())
        MFProgrammingError("[tag=" + std::to_string(tag_) + "] Consistency check failed");
    record->removedIndexPaths = _indexPathsFromIndexes(removed);
    record->updatedIndexPaths = _indexPathsFromIndexes(updated);
    return record;
}

void MessageMiniMall::_flagsChangedForMessagesFlagsSourceGroup(const std::vector<MessageRef>& messages,
                                                               const mail::MFFlagsDictionary& flags,
                                                               const MiniMallSourceRef& source, const dispatch::GroupPtr&) {
    // Only these flags change what a row shows. For a short list of named messages other flag
    // changes are ignored; the path for many messages below does not look at them.
    bool relevant = flags.count(kMiniMallFlagMessageIsRead) || flags.count(kMiniMallFlagNumberOfAttachmentsChanged) ||
                    flags.count(kMiniMallFlagMessageIsFlagged) || flags.count(kMiniMallFlagSenderIsVIP);
    Lock lock(lock_);
    if (!_nts_hasSource(source)) return;
    if (gnd::GndThread::isMainThread()) ensureWeHaveLoadedMessages();
    bool threads = _nts_threads();
    // A short list is handled row by row. An empty list means that the change does not say which
    // messages it touched, so it takes the same path as a long one.
    if (!messages.empty() && messages.size() < kMiniMallMaxTrackedFlagChanges) {
        if (!relevant || !messageInfoSet_) return;
        auto context = std::make_shared<MMMessagesChangedContext>();
        auto& rows = *messageInfoSet_;
        for (const auto& m : messages) {
            auto r = m ? m->copyMessageInfo() : nullptr;
            if (!r) continue;
            InfoRef e;
            uint64_t row = kMFNotFound;
            CollectionRef c = threads ? _messageCollectionInfoForMessageInfo(r) : nullptr;
            if (c) {
                if (c->isEmpty()) continue;
                // The change brings a fresh record, while the model holds its own for the same
                // message. The flags have to be written to the held one, since that is what the
                // rows read.
                e = c->messageInfoEquivalentToMessageInfo(*r);
                if (!e) continue;
                // The position comes from the conversation's head, because the changed message
                // itself may be buried and have no row.
                row = rows.indexOfMessageInfo(*c->firstMessage());
            } else {
                row = rows.indexOfMessageInfo(*r);
                if (row != kMFNotFound) {
                    for (const auto& copy : rows.allDuplicatesOfMessageInfo(*r))
                        if (copy->isEqual(*r)) e = copy;
                }
            }
            // Nothing needs copying if the change delivers the very record the model holds, as it
            // then carries the new values already.
            if (e && e.get() != r.get()) {
                std::vector<InfoRef> copies = c ? c->duplicatesOfMessageInfo(*e) : rows.duplicatesOfMessageInfo(*e);
                copies.push_back(e);
                // The other copies are brought up to date as well, so that the row still shows the
                // right flags if a different copy takes it over later.
                for (const auto& copy : copies) {
                    copy->setRead(r->read());
                    copy->setKnownToHaveAttachments(r->isKnownToHaveAttachments());
                    copy->setFlagged(r->flagged());
                    copy->setIsVIP(r->isVIP());
                }
            }
            if (row != kMFNotFound) {
                // A row without a visible path is left out, together with its message, so the two
                // lists in the context describe the same changes.
                if (auto path = _indexPathForMessageInfoIndex(row)) {
                    context->indexPaths.insert(*path);
                    context->messages.push_back(m);
                }
            }
        }
        if (!context->indexPaths.empty()) _postNotificationNameUserInfo(kMiniMallMessagesAtIndexesChanged, context);
        return;
    }
    // Many messages (or none named): one redraw of every row.
    MCSObjects objects;
    for (const auto& info : _copyAllMessageInfos()) objects.emplace_back(info);
    // Changes the user has made but that are not yet committed are laid over the records first, so
    // that the redraw does not show the older state for a moment.
    MailChangeManager::sharedChangeManager()->applyPendingChangesToMessageInfos(objects);
    _postNotificationNameUserInfo(kMiniMallDidLoadMessages);
}

void MessageMiniMall::_conversationHasMergedInto(int64_t oldID, int64_t newID) {
    auto record = std::make_shared<MMRowsChangedContext>();
    Lock lock(lock_);
    // If the rows had to be loaded just now, they were read after the merge and already reflect
    // it, so there is nothing left to rearrange.
    if (ensureWeHaveLoadedMessages()) return;
    if (!messageInfoSet_) return;
    auto& rows = *messageInfoSet_;
    CollectionRef C = _messageCollectionInfoForHash(oldID);
    CollectionRef D = _messageCollectionInfoForHash(newID);
    // An empty conversation counts as absent. The code below dereferences the first message of
    // each side, and an empty one has none.
    if (C && C->isEmpty()) C = nullptr;
    if (D && D->isEmpty()) D = nullptr;
    if (senderCache_) {
        // Both entries go: the old ID is about to disappear, and the new conversation gains
        // messages whose senders its cached list lacks.
        senderCache_->removeConversation(oldID);
        senderCache_->removeConversation(newID);
    }
    const char* has = C && D ? "both arrays" : C ? "old conversation" : D ? "new conversation" : "neither";
    mallLog().info("#ChangeSetActions Mall <%p> is merging conversation ID %lld into %lld, has %s",
                   static_cast<const void*>(this), static_cast<long long>(oldID), static_cast<long long>(newID), has);
    std::set<size_t> removed, updated, inserted;
    // Nothing is rearranged if the old conversation is not held here or the two IDs are the same;
    // in the second case the erase below would otherwise delete the conversation just merged.
    if (C && oldID != newID) {
        bool existed = D != nullptr;
        InfoRef t;
        uint64_t m = kMFNotFound;
        if (D) {
            t = D->firstMessage();
            m = rows.indexOfMessageInfo(*t);
            if (m == kMFNotFound) MFProgrammingError("firstMessage of collectionInfo does not exist");
            uint64_t cRow = rows.indexOfMessageInfo(*C->firstMessage());
            if (cRow != kMFNotFound) {
                rows.removeMessageInfoAtIndex(cRow);
                removed.insert(cRow);
            }
        } else {
            // The new ID is unknown so far, so an empty conversation is made to receive the old
            // one's messages.
            D = _messageCollectionInfoForForHashCreateIfNeeded(newID, true);
        }
        auto oldFirst = C->firstMessage();
        D->mergeWithCollection(*C);
        for (const auto& info : C->allMessageInfos()) {
            // Message objects already in a source's cache carry the conversation ID themselves and
            // are corrected along with the records. Messages that are not cached are left alone
            // and not loaded for this.
            if (auto message = _cachedMessageForMessageInfo(info)) message->setConversationID(newID);
            // Later changes find a conversation through the hash of its records, so each one must
            // point to the new ID before the old entry is erased.
            info->setConversationHash(newID);
        }
        if (existed) {
            size_t u = countBelow(removed, m);
            uint64_t v = m;
            if (D->firstMessage() != t) {
                rows.removeMessageInfoAtIndex(m - u);
                v = rows.addMessageInfo(D->firstMessage());
            }
            if (v == m - u) {
                updated.insert(m);
            } else {
                removed.insert(m);
                if (v != kMFNotFound) inserted.insert(v);
            }
            ++messageCountInCollections_;
        } else if (oldFirst) {
            // The row stays where it is; it now stands for the new conversation.
            uint64_t row = rows.indexOfMessageInfo(*oldFirst);
            auto first = D->firstMessage();
            // After merging, a different record may come first in the conversation. The row must
            // hold that record, or later look-ups by the conversation's head would not find the
            // row.
            if (row != kMFNotFound && first && first != oldFirst)
                rows.replaceMessageInfoWithReplacementInPlace(*oldFirst, first, true);
        }
        // Only the table entry goes here; the local reference keeps the old conversation alive
        // until the function returns.
        messageCollections_.erase(oldID);
    }
    record->removedIndexPaths = _indexPathsFromIndexes(removed);
    record->updatedIndexPaths = _indexPathsFromIndexes(updated);
    record->insertedIndexPaths = _indexPathsFromIndexes(inserted);
    // Both IDs are reported even when no row was touched, and the signed IDs are converted to
    // unsigned for the index set, so a negative ID appears there as a large number.
    record->mergedConversations.addIndex(static_cast<uint64_t>(oldID));
    record->mergedConversations.addIndex(static_cast<uint64_t>(newID));
    _filterTaskCompletedWithContext(record);
}

void MessageMiniMall::_filterTaskCompletedWithContext(const std::shared_ptr<MMRowsChangedContext>& context) {
    Lock lock(lock_);
    if (context && context->hasChanges()) {
        mallLog().info("#ChangeSetActions Mall <%p> will post message list change with %@", static_cast<const void*>(this),
                       context->description());
        // Posted before the current message is looked at, so observers have taken in the new rows
        // by the time they are told what to select next.
        _postNotificationNameUserInfo(kMiniMallMessageCountDidChange, context);
    }
    if (!currentMessage_) return;
    // The current message is still in the list, perhaps buried in a conversation, so the selection
    // can stay.
    if (flattenedIndexOfMessage(currentMessage_) != kMFNotFound) return;
    MessageRef reference = currentMessage_;
    // When several messages left together, the search for a successor starts from the most
    // recently received of them and not from the current one. With a single removal, or if that
    // message cannot be had, the current message remains the starting point.
    if (context && context->removedMessageInfos.size() >= 2) {
        InfoRef newest;
        for (const auto& info : context->removedMessageInfos) {
            if (info && (!newest || info->dateReceivedInterval() > newest->dateReceivedInterval())) newest = info;
        }
        if (auto message = messageForMessageInfo(newest)) reference = message;
    }
    // The model only proposes: it posts the removed message and the successor, and leaves
    // currentMessage_ as it is for the receiver of the notification to deal with.
    auto proposal = messageToSelectAfterDeletedMessage(reference);
    _currentMessageRemovedWithMessageToSelect(currentMessage_, proposal);
}

void MessageMiniMall::_currentMessageRemovedWithMessageToSelect(const MessageRef& message,
                                                                const MessageRef& messageToSelect) {
    auto context = std::make_shared<MMCurrentMessageRemoved>();
    context->removedMessage = message;
    context->messageToSelect = messageToSelect;
    _postNotificationNameUserInfo(kMiniMallCurrentMessageRemoved, context);
}

// ---------------------------------------------------------------------------
// Protected data

void MessageMiniMall::_protectedDataWillBecomeUnavailable() {
    Lock lock(lock_);
    // Told under the lock, so the list of sources cannot change until each of them knows that its
    // data is about to be locked.
    for (const auto& source : sources_) setProtectedData(*source, false);
}

void MessageMiniMall::_protectedDataWasReconciled() {
    std::vector<MiniMallSourceRef> copy;
    {
        Lock lock(lock_);
        mallLog().info("#ChangeSetActions Mall <%p> with %lu total messages (%lu visible) is notifying sources that protected data was reconciled",
                       static_cast<const void*>(this), static_cast<unsigned long>(_nts_rowCount() + messageCountInCollections_),
                       static_cast<unsigned long>(_nts_rowCount()));
        // Copied so that the lock is free while the sources react: a source may begin to read its
        // messages again and post changes that other threads then bring to the model.
        copy = sources_;
    }
    for (const auto& source : copy) setProtectedData(*source, true);
}

void MessageMiniMall::_protectedDataForMailboxWasReconciled(const mail::MFMailboxUidRef& mailbox) {
    std::vector<MiniMallSourceRef> copy;
    {
        Lock lock(lock_);
        mallLog().info("#ChangeSetActions Mall <%p> with %lu total messages (%lu visible) is notifying sources that protected data for %@ was reconciled",
                       static_cast<const void*>(this), static_cast<unsigned long>(_nts_rowCount() + messageCountInCollections_),
                       static_cast<unsigned long>(_nts_rowCount()), mailbox ? mailbox->URLString() : std::string("(null)"));
        copy = sources_;
    }
    // Each source receives the mailbox, including sources that do not cover it; whether it matters
    // is for the source to decide.
    for (const auto& source : copy) protectedDataForMailboxReconciled(*source, mailbox);
}

} // namespace tessel::quillon
