/*
 * Presents one mailbox's message store to the message lists: it hears store, library, account and
 * conversation notices, sorts out what they mean for a list and posts them on as source
 * notifications. Message objects come from a bounded cache filled on demand by library ID, and
 * message infos pass through the change manager so that pending deletions stay hidden. State
 * shared between threads is guarded by one recursive source lock; the `_nts_` methods change it
 * without locking, so their callers must hold that lock. `setStore` moves the observers and the
 * open hold from one store to the next, and among the counted `open` and `close` calls only the
 * first and the last reach the store and the account's user focus.
 */
#include "mail/app/model/mailbox_source.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "mail/app/model/conversation_flags_library.h"
#include "mail/app/model/mail_app_services.h"
#include "mail/app/model/mail_change_manager.h"
#include "mail/app/model/mail_change_set.h"
#include "mail/app/model/mailbox_frecency_controller.h"
#include "mail/app/model/message_body_loader.h"
#include "mail/app/model/message_operations.h"
#include "mail/app/model/mf_programming_error.h"
#include "mail/app/model/search_services.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/foundation/gnd_thread.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/letteraid/letteraid.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_activity_monitor.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/mf_invocation_queue.h"
#include "mail/app/model/mail_app_notifications.h"

namespace tessel::quillon {

namespace {

const log::Logger& sourceLog() {
    static const log::Logger logger("com.corvex.mail", "MailboxSource");
    return logger;
}

// Flag keys of server and thread search results (set by the search side).
constexpr const char* kMFMessageIsServerSearchResult = "MFMessageIsServerSearchResult";
constexpr const char* kMFMessageIsThreadSearchResult = "MFMessageIsThreadSearchResult";
constexpr const char* kDisableThreadingKey = "DisableThreadingKey";
// Splits arriving messages in `_storeMessagesAdded`: those that carry the bit are announced as
// search results and skip the mute rules.
constexpr uint64_t kSearchResultFlagBit = mail::kMFMessageFlagServerSearchResult;
// In seconds. For this long after older messages were loaded, `currentFetchWindow` does not fall
// below the local count and `shouldCompactOnFetch` answers no.
constexpr double kLoadOlderInterval = 28800;  // 8 hours
constexpr double kServerSearchInterval = 1200; // 20 minutes
constexpr int kDeleteAllPriority = 18;

// A flags dictionary has three answers per key: absent (not changed), true (set) and false
// (cleared). `isSet` finds only the second and `has` finds the last two, so "cleared" is `has`
// without `isSet`.
bool isSet(const mail::MFFlagsDictionary& flags, const char* key) {
    auto it = flags.find(key);
    return it != flags.end() && it->second;
}
bool has(const mail::MFFlagsDictionary& flags, const char* key) { return flags.count(key) != 0; }

// Seconds since the date; none when there is no date.
std::optional<double> secondsSince(const prim::Ref<prim::Date>& date) {
    if (!date) return std::nullopt;
    // The result is negative when the date lies in the future, say after the clock was set back;
    // the interval checks then count it as recent.
    return prim::Date::now()->secondsSinceReferenceDate() - date->secondsSinceReferenceDate();
}

std::shared_ptr<MailFetchBookkeeping> storage() { return MailFetchBookkeeping::shared(); }

std::vector<mail::MFMailMessageRef> asMessages(const std::vector<mail::MFLibraryMessageRef>& messages) {
    return {messages.begin(), messages.end()};
}

// The feature switch of conversation muting.
constexpr int64_t kMailboxSourceConversationMutingFeature = 3;

} // namespace

bool MailboxSourceTypeIsTrash(int type) { return type == mail::kMFMailboxTypeTrash || type == 103; }
bool MailboxSourceTypeIsJunk(int type) { return type == mail::kMFMailboxTypeJunk || type == 101; }

// ---------------------------------------------------------------------------
// MailboxSourceMessageCache

MailboxSourceMessageCache::MailboxSourceMessageCache(Generator generator, size_t capacity)
    : generator_(std::move(generator)), capacity_(capacity) {
    // `messageForMessageInfo` calls the generator without testing it, so an empty one is reported
    // here at construction.
    if (!generator_) MFInvalidParameter("generator");
}

// A hit returns the stored object. On a miss the generator runs with the mutex released, which
// also matters for lock order: the source's generator takes the source lock, while `flushCaches`
// holds the source lock and then takes this mutex. Two callers that miss the same uid together may
// both load it, and each gets the object it loaded itself, so don't compare results by address.
mail::MFLibraryMessageRef MailboxSourceMessageCache::messageForMessageInfo(const mail::MFMessageInfoRef& info,
                                                                           bool cacheIfNotAlready) {
    if (!info) return nullptr;
    const uint32_t uid = info->uid();
    {
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = messages_.find(uid);
        if (it != messages_.end()) return it->second;
    }
    // Loading may be slow: other users of the cache go on meanwhile.
    auto message = generator_(*info);
    // A failed load is not remembered, so the next request tries again. A capacity of 0 turns
    // storing off altogether.
    if (message && cacheIfNotAlready && capacity_ > 0) {
        std::lock_guard<std::mutex> guard(mutex_);
        // Another caller may have stored one meanwhile; that one stays.
        if (messages_.emplace(uid, message).second) {
            order_.push_back(uid);
            // `order_` holds each stored uid once, oldest first, and a hit does not move it. With
            // capacity 2 and uids 5, 7 and 9 stored in turn, 5 goes out even if it was read a
            // moment ago. Each insertion adds one entry, so removing one is enough to get back to
            // the limit.
            if (order_.size() > capacity_) {
                messages_.erase(order_.front());
                order_.pop_front();
            }
        }
    }
    return message;
}

// Answers only from what is stored and never runs the generator, so null means "not cached", not
// "no such message".
mail::MFLibraryMessageRef MailboxSourceMessageCache::cachedMessageForMessageInfo(const mail::MFMessageInfoRef& info) const {
    if (!info) return nullptr;
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = messages_.find(info->uid());
    return it == messages_.end() ? nullptr : it->second;
}

// Swaps the object of an entry that exists and never adds one: an entry without its uid in
// `order_` could never be evicted. The key is the library ID, which is also the number the
// source's generator takes an info's uid to be.
void MailboxSourceMessageCache::updateCachedMessage(const mail::MFLibraryMessageRef& message) {
    if (!message) return;
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = messages_.find(message->libraryID());
    if (it != messages_.end()) it->second = message;
}

// Returns a snapshot, so the caller can walk it and call back into the cache; the mutex is not
// recursive and could not be held for that.
std::vector<mail::MFLibraryMessageRef> MailboxSourceMessageCache::allMessages() const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<mail::MFLibraryMessageRef> all;
    for (auto& [id, m] : messages_) all.push_back(m);
    return all;
}

size_t MailboxSourceMessageCache::count() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return messages_.size();
}

// Both containers must be emptied together. Uids left behind in `order_` would still count towards
// the capacity and push out newly stored messages too early.
void MailboxSourceMessageCache::flush() {
    std::lock_guard<std::mutex> guard(mutex_);
    messages_.clear();
    order_.clear();
}

// ---------------------------------------------------------------------------
// Creation

namespace {
std::mutex& rulesFactoryMutex() {
    static std::mutex m;
    return m;
}
// Callers hold `rulesFactoryMutex`. The object is allocated once and never freed, so it can still
// be used while static objects are destroyed at exit.
MailboxSourceMessageRulesFactory& rulesFactory() {
    static MailboxSourceMessageRulesFactory* f = new MailboxSourceMessageRulesFactory;
    return *f;
}
} // namespace

// Reaches only sources constructed afterwards, because each source asks the factory once, in its
// constructor. An empty factory switches the rules off for later sources.
void MailboxSourceSetMessageRulesFactory(MailboxSourceMessageRulesFactory factory) {
    std::lock_guard<std::mutex> guard(rulesFactoryMutex());
    rulesFactory() = std::move(factory);
}

// A null mailbox gives a null source and never reaches the constructor's assertion. The source has
// to be owned by a shared pointer, because the delete-all path calls `shared_from_this`.
MailboxSourceRef MailboxSource::initWithMailbox(const mail::MFMailboxUidRef& mailbox,
                                                mail::MFMailMessageLibraryRef library) {
    if (!mailbox) return nullptr;
    return std::make_shared<MailboxSource>(std::move(library), mailbox);
}

MailboxSource::MailboxSource(mail::MFMailMessageLibraryRef library, mail::MFMailboxUidRef mailbox)
    : library_(library ? std::move(library) : mail::MFMailMessageLibrary::defaultInstance()),
      mailbox_(std::move(mailbox)) {
    MF_PARAMETER_ASSERT(mailbox_);
    // The store may be null, as it is without a library. The source then still exists but answers
    // with empty values, and the other methods test the store before using it.
    mail::MFMailMessageStoreRef store = library_ ? library_->storeForMailbox(*mailbox_) : nullptr;
    originalPath_ = mailbox_->path();
    if (auto services = MailAppServices::shared()) protectedDataIsAvailable_ = services->isProtectedDataAvailable();
    // The cache is handed out as a shared pointer and can outlive the source, while the generator
    // holds a bare `this`. It therefore asks the weak token first and gives no message once the
    // source's `alive_` is gone.
    std::weak_ptr<bool> alive = alive_;
    messageCache_ = std::make_shared<MailboxSourceMessageCache>(
        [this, alive](const mail::MFMessageInfo& info) -> mail::MFLibraryMessageRef {
            if (alive.expired()) return nullptr;
            return _messageWithLibraryID(info.uid());
        });
    // Set once and not changed when the store is swapped, so `isEqual` and `hash` stay stable for
    // a source kept in a container.
    uniqueID_ = mailbox_->URLString();
    if (store && letteraid::mf_isFeatureEnabled(kMailboxSourceConversationMutingFeature)) {
        // The factory runs with this mutex held, so it must not call
        // `MailboxSourceSetMessageRulesFactory`: the mutex is not recursive and the thread would
        // wait for itself.
        std::lock_guard<std::mutex> guard(rulesFactoryMutex());
        if (rulesFactory()) messageRules_ = rulesFactory()(store);
    }
    std::lock_guard<std::recursive_mutex> guard(sourceLock());
    setStore(std::move(store));
    // Must come before `registerGeneralObservers`, which reads `shouldThread_` to decide whether
    // to listen for merged conversations.
    reloadPreferences();
    registerGeneralObservers();
}

// The order matters. Guarded calls are stopped first, since notifications may be arriving on other
// threads. The observers go next, while `library_` and `store_` still name the objects that issued
// the tokens, and the store is given up last.
MailboxSource::~MailboxSource() {
    // Library and store notifications come on the library's threads.
    stopGuardedCalls();
    unregisterGeneralObservers();
    std::lock_guard<std::recursive_mutex> guard(sourceLock());
    _nts_unregisterStoreObservers();
    // A list that let the source go without closing it gives up the focus
    // and its hold on the store.
    openCount_ = 0;
    // Does nothing if an earlier `close` already released the store, since `storeOpened_` is then
    // false. With the count at 0, `_nts_moveUserFocus` picks no new mailbox and only takes back
    // the recorded focus.
    _nts_closeStore();
    _nts_moveUserFocus();
}

// The generator behind the message cache. The mailbox test needs a store mailbox to compare with;
// without one, the library's answer is returned as it is.
mail::MFLibraryMessageRef MailboxSource::_messageWithLibraryID(uint32_t libraryID) {
    auto lib = library();
    if (!lib) return nullptr;
    auto message = lib->messageWithLibraryID(libraryID);
    // Only messages of this source's mailbox.
    auto mailbox = storeMailbox();
    if (message && mailbox && message->mailboxID() != mailbox->mailboxID()) return nullptr;
    return message;
}

// ---------------------------------------------------------------------------
// Store and observers

mail::MFMailMessageStoreRef MailboxSource::store() const {
    std::lock_guard<std::recursive_mutex> guard(sourceLock());
    return store_;
}

// Setting the store that is already observed does nothing. The same store without tokens passes
// the first test and is registered, but not reopened. Observers and the open hold must leave the
// old store before `store_` is replaced, because the helpers act on whatever `store_` holds.
// `openCount_` is left alone, so the lists' later `close` calls balance against the new store.
void MailboxSource::setStore(mail::MFMailMessageStoreRef store) {
    std::lock_guard<std::recursive_mutex> guard(sourceLock());
    if (store == store_ && (!store || !storeObservationTokens_.empty())) return;
    _nts_unregisterStoreObservers();
    // An open source keeps its store open across the swap.
    const bool reopen = store != store_ && openCount_ > 0;
    if (reopen) _nts_closeStore();
    store_ = std::move(store);
    if (reopen) _nts_openStore();
    _nts_registerStoreObservers();
}

std::shared_ptr<MailboxSourceMessageCache> MailboxSource::messageCache() const {
    std::lock_guard<std::recursive_mutex> guard(sourceLock());
    return messageCache_;
}

void MailboxSource::setMessageCache(std::shared_ptr<MailboxSourceMessageCache> cache) {
    std::lock_guard<std::recursive_mutex> guard(sourceLock());
    messageCache_ = std::move(cache);
}

uint64_t MailboxSource::storeFetchWindow() const {
    // The store's window: an IMAP mailbox keeps its own with its account
    // (it grows as older messages are loaded); other stores use the
    // source's.
    auto imap = std::dynamic_pointer_cast<mail::IMAPAccount>(storeAccount());
    if (auto mailbox = storeMailbox(); imap && mailbox) return imap->fetchWindowForMailbox(*mailbox);
    std::lock_guard<std::recursive_mutex> guard(sourceLock());
    return storeFetchWindow_;
}

// Changes only the source's own value. For a mailbox of an IMAP account `storeFetchWindow` asks
// the account, so a value set here has no effect on its answer.
void MailboxSource::setStoreFetchWindow(uint64_t window) {
    std::lock_guard<std::recursive_mutex> guard(sourceLock());
    storeFetchWindow_ = window;
}

// Adds one observer for all store notices and picks the handler by name; other names are ignored.
// The "will be compacted" notice shares a handler with "compacted", so rows can leave the lists
// before the messages are gone.
void MailboxSource::_nts_registerStoreObservers() {
    if (!store_) return;
    storeObservationTokens_.push_back(
        store_->addObserver(guardedCall<MailboxSource>([](MailboxSource& source, const mail::MFLibraryNotification& n) {
            if (n.name == mail::MailMessageStoreMessageFlagsChanged) {
                source._storeMessageFlagsChanged(n);
            } else if (n.name == mail::MailMessageStoreMessagesAdded) {
                source._storeMessagesAdded(n);
            } else if (n.name == mail::MailMessageStoreMessagesCompacted ||
                       n.name == mail::MailMessageStoreMessagesWillBeCompacted) {
                source._storeMessagesCompacted(n);
            } else if (n.name == mail::StoreServerCountChanged) {
                source._storeServerCountChanged(n);
            }
        })));
}

// The tokens belong to the present `store_`, so this has to run before the member is given another
// store.
void MailboxSource::_nts_unregisterStoreObservers() {
    if (store_) {
        for (int token : storeObservationTokens_) store_->removeObserver(token);
    }
    storeObservationTokens_.clear();
}

// Whether merges are heard is settled here, once: a later `reloadPreferences` can change
// `shouldThread_` but neither adds nor removes this observer. Library and centre tokens are kept
// apart because each kind must go back to the object that issued it.
void MailboxSource::registerGeneralObservers() {
    if (shouldThread_ && library_) {
        libraryObservationTokens_.push_back(
            library_->addObserver(guardedCall<MailboxSource>([](MailboxSource& source, const mail::MFLibraryNotification& n) {
                if (n.name == mail::MailMessageLibraryConversationHasMerged)
                    source._conversationHasMerged(n.conversationID, n.oldConversationID);
            })));
    }
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    generalObservationTokens_.push_back(center.addObserver(
        this, MailApplicationDidChangeAccounts, nullptr,
        [this](const gnd::GndNotification&) { _resetSourceAfterAccountsChange(); }));
    generalObservationTokens_.push_back(
        center.addObserver(this, ConversationFlagsChanged, nullptr, [this](const gnd::GndNotification& n) {
            if (!n.userInfo) return;
            auto conversation = n.userInfo->getInt(kConversationFlagsChangedConversationIdKey);
            auto flags = n.userInfo->getInt(kConversationFlagsChangedFlagsKey);
            // Without a conversation ID there is nothing to match and the notice is dropped.
            // Missing flags count as 0, which clears the conversation flags of the cached
            // messages.
            if (!conversation) return;
            _conversationFlagsChanged(*conversation, static_cast<uint64_t>(flags.value_or(0)));
        }));
}

void MailboxSource::unregisterGeneralObservers() {
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    for (auto token : generalObservationTokens_) center.removeObserver(token);
    generalObservationTokens_.clear();
    // Uses `library_`, where the observer was added, and not `library()`, which answers with the
    // store's library while there is a store.
    if (library_) {
        for (int token : libraryObservationTokens_) library_->removeObserver(token);
    }
    libraryObservationTokens_.clear();
}

// Translates store names into source names. Both compaction names turn into the same source
// notification, so a listener can be told of one removal more than once and must cope with that.
void MailboxSource::forward(const std::string& storeName, const mail::MFLibraryNotification& n) {
    const char* name = nullptr;
    if (storeName == mail::MailMessageStoreMessageFlagsChanged || storeName == ConversationFlagsChanged) {
        name = MiniMallSourceMessageFlagsChanged;
    } else if (storeName == mail::MailMessageStoreMessagesAdded) {
        name = MiniMallSourceMessagesAdded;
    } else if (storeName == mail::MailMessageStoreMessagesCompacted ||
               storeName == mail::MailMessageStoreMessagesWillBeCompacted) {
        name = MiniMallSourceMessagesCompacted;
    } else if (storeName == mail::StoreServerCountChanged) {
        name = MiniMallSourceRemoteCountChanged;
    } else {
        MFProgrammingError("Could not get notification name for notification.");
    }
    postSourceNotification(name, asMessages(n.messages), n.changedFlags);
}

// Flags changed in the store.
void MailboxSource::_storeMessageFlagsChanged(const mail::MFLibraryNotification& n) {
    if (!isProtectedDataAvailable()) return;
    const auto& flags = n.changedFlags;
    bool deleted = isSet(flags, mail::MessageIsDeleted);
    bool undeleted = !deleted && has(flags, mail::MessageIsDeleted);
    bool search = isSet(flags, kMFMessageIsServerSearchResult) || isSet(flags, kMFMessageIsThreadSearchResult);
    bool searchCleared =
        !search && (has(flags, kMFMessageIsServerSearchResult) || has(flags, kMFMessageIsThreadSearchResult));
    std::vector<mail::MFLibraryMessageRef> added, removed, remaining;
    auto cache = messageCache();
    for (const auto& message : n.messages) {
        if (!message) continue;
        // Done before any posting, so that a listener which asks the cache in response finds the
        // new object.
        if (cache) cache->updateCachedMessage(message);
        if (deleted || search) {
            removed.push_back(message);
        } else if (undeleted) {
            added.push_back(message);
        } else if (searchCleared && !(message->messageFlags() & mail::kMFMessageFlagDeleted)) {
            added.push_back(message);
        } else {
            remaining.push_back(message);
        }
    }
    if (!added.empty()) {
        sourceLog().info("#ChangeSetActions MailboxSource <%p> will generate a MiniMallSourceMessagesAdded notification "
                         "in response to flag changes",
                         static_cast<const void*>(this));
        postSourceNotification(MiniMallSourceMessagesAdded, asMessages(added));
    }
    if (!removed.empty()) {
        sourceLog().info("#ChangeSetActions MailboxSource <%p> will generate a MiniMallSourceMessagesCompacted "
                         "notification in response to flag changes",
                         static_cast<const void*>(this));
        postSourceNotification(MiniMallSourceMessagesCompacted, asMessages(removed));
    }
    // Nothing was reclassified, so the notice goes on whole, even with no messages in it.
    // Otherwise only the remaining messages are forwarded, since the others have been announced
    // already.
    if (added.empty() && removed.empty()) {
        forward(n.name, n);
    } else if (!remaining.empty()) {
        mail::MFLibraryNotification rest = n;
        rest.messages = remaining;
        forward(n.name, rest);
    }
}

// Messages added to the store.
void MailboxSource::_storeMessagesAdded(const mail::MFLibraryNotification& n) {
    // Sorts new messages into search results and regular ones and announces each group under its
    // own name. Without protected data only the announcements are held back: the mute rules and
    // the body loader still run.
    std::vector<mail::MFLibraryMessageRef> searchResults, regular;
    std::set<uint32_t> seen;
    bool available;
    {
        std::lock_guard<std::recursive_mutex> guard(sourceLock());
        for (const auto& message : n.messages) {
            if (!message) continue;
            // A message that comes back to the store no longer counts as removed by the user. A
            // library ID that occurs twice in the notice is announced once, with its first object.
            messagesRemovedByUser_.erase(message->libraryID());
            if (!seen.insert(message->libraryID()).second) continue;
            if (message->messageFlags() & kSearchResultFlagBit) {
                searchResults.push_back(message);
            } else {
                regular.push_back(message);
            }
        }
        // Copied under the lock and used after its release, so that neither the rules nor the
        // listeners run with the source lock held.
        available = protectedDataIsAvailable_;
    }
    // New messages of muted conversations get the user's mute action; those
    // it removes are not announced.
    if (messageRules_ && !regular.empty()) regular = messageRules_->executeRulesOnMessages(regular);
    if (available) {
        if (!regular.empty()) {
            mail::MFLibraryNotification copy = n;
            copy.messages = regular;
            forward(n.name, copy);
        }
        if (!searchResults.empty()) postSourceNotification(MiniMallSourceServerSearchResultsAdded, asMessages(searchResults));
    }
    // The loader gets the notice's full list, including messages that the mute rules took out of
    // the announcement.
    if (auto account = storeAccount()) {
        if (auto loader = MessageBodyLoader::loaderForAccount(account)) loader->addMessages(n.messages);
    }
}

// Messages compacted (or about to be) in the store.
void MailboxSource::_storeMessagesCompacted(const mail::MFLibraryNotification& n) {
    {
        // The lock covers only the check and the set; it is released before `forward` calls the
        // listeners.
        std::lock_guard<std::recursive_mutex> guard(sourceLock());
        if (!protectedDataIsAvailable_) return;
        for (const auto& message : n.messages) {
            if (message) messagesRemovedByUser_.erase(message->libraryID());
        }
    }
    forward(n.name, n);
}

// The server count changed.
void MailboxSource::_storeServerCountChanged(const mail::MFLibraryNotification& n) { forward(mail::StoreServerCountChanged, n); }

// Conversation flags changed: the cached messages of that conversation follow.
void MailboxSource::_conversationFlagsChanged(int64_t conversationID, uint64_t flags) {
    // Changes the cached objects in place and loads nothing. The notification goes out even when
    // no cached message belongs to the conversation, with an empty list.
    std::vector<mail::MFMailMessageRef> changed;
    if (auto cache = messageCache()) {
        for (const auto& message : cache->allMessages()) {
            if (message->conversationID() != conversationID) continue;
            message->setConversationFlags(flags);
            changed.push_back(message);
        }
    }
    postSourceNotification(MiniMallSourceMessageFlagsChanged, std::move(changed));
}

// The library merged one conversation into another.
void MailboxSource::_conversationHasMerged(int64_t conversationID, int64_t oldConversationID) {
    postConversationMerged(conversationID, oldConversationID);
}

// Rebinds the source to the same mailbox path once the accounts change.
void MailboxSource::_resetSourceAfterAccountsChange() {
    // Looks the mailbox up again by account, path and type. The store is kept if the same mailbox
    // is found, replaced if another is found, and dropped if none is. The lists are told to reload
    // only in the last two cases, after the lock is released, and only if protected data is
    // available.
    bool available;
    {
        std::lock_guard<std::recursive_mutex> guard(sourceLock());
        available = protectedDataIsAvailable_;
        auto current = storeMailbox();
        // Once the store is gone there is no current path, and the last known one is used. A
        // mailbox that vanished with its account can so be found again at a later account change.
        std::string path = current && !current->path().empty() ? current->path() : originalPath_;
        auto lib = library();
        mail::MFMailboxUidRef found =
            lib ? lib->mailboxUidForAccountPath(mailbox_->accountIdentifier(), path, mailbox_->type(), false) : nullptr;
        if (found && current && found->isEqual(*current)) {
            // The same mailbox, perhaps of a new account object.
            _nts_moveUserFocus();
            return;
        }
        if (found) originalPath_ = found->path();
        // With no mailbox found the source keeps running without a store: counts become 0 and
        // copies empty until a later account change finds it.
        setStore(found && lib ? lib->storeForMailbox(*found) : nullptr);
        _nts_moveUserFocus();
    }
    if (available) postSourceNotification(MiniMallSourceDidReload);
}

// ---------------------------------------------------------------------------
// Identity

bool MailboxSource::isEqual(const MiniMallSource& other) const {
    // Two separate sources of the same mailbox URL are equal, in line with `hash`, which uses the
    // same string.
    auto o = dynamic_cast<const MailboxSource*>(&other);
    return o && o->uniqueID_ == uniqueID_;
}

size_t MailboxSource::hash() const { return std::hash<std::string>()(uniqueID_); }

std::string MailboxSource::description() const {
    auto s = store();
    auto m = s ? s->mailbox() : nullptr;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%p", static_cast<const void*>(this));
    return "<" + className() + ": " + buf + "> " + (m ? m->accountIdentifier() : std::string("(none)")) + " : " +
           (m ? m->URLString() : std::string("(none)"));
}

mail::MFMailMessageLibraryRef MailboxSource::library() const {
    auto s = store();
    return s ? s->library() : library_;
}

mail::MailAccountRef MailboxSource::storeAccount() const {
    auto m = storeMailbox();
    // Looked up by identifier on each call and not kept, so it follows a replaced account object.
    // `_nts_moveUserFocus` compares this result with the recorded account to notice such a change.
    return m ? mail::MailAccount::accountWithUniqueId(m->accountIdentifier()) : nullptr;
}

mail::MFMailboxUidRef MailboxSource::storeMailbox() const {
    auto s = store();
    return s ? s->mailbox() : nullptr;
}

std::vector<mail::MFMailboxUidRef> MailboxSource::mailboxUids() const {
    auto m = storeMailbox();
    if (!m) return {};
    return {m};
}

// ---------------------------------------------------------------------------
// Use

void MailboxSource::open() {
    {
        // Only the step from 0 to 1 opens the store. The visit is recorded for every call, after
        // the lock is released.
        std::lock_guard<std::recursive_mutex> guard(sourceLock());
        if (openCount_++ == 0) {
            _nts_openStore();
            _nts_moveUserFocus();
        }
    }
    if (auto frecency = MailboxFrecencyController::sharedInstance())
        frecency->recordEventWithMailboxURLString(uniqueID_);
}

void MailboxSource::close() {
    std::lock_guard<std::recursive_mutex> guard(sourceLock());
    // A `close` without a matching `open` is ignored; otherwise it would use up another list's
    // hold or take the count below zero.
    if (openCount_ == 0) return;
    if (--openCount_ == 0) {
        _nts_closeStore();
        _nts_moveUserFocus();
    }
}

void MailboxSource::_nts_openStore() {
    // A store that would not open is not closed either: its count is its
    // other users'.
    storeOpened_ = store_ && store_->openAsynchronously();
}

void MailboxSource::_nts_closeStore() {
    if (storeOpened_ && store_) store_->close();
    storeOpened_ = false;
}

// Works out which mailbox should have the focus now and moves it there. Account and mailbox are
// either both set or both null, which is why `focusMailbox_` can be dereferenced once
// `focusAccount_` is known to be set.
void MailboxSource::_nts_moveUserFocus() {
    mail::MailAccountRef account;
    mail::MFMailboxUidRef mailbox;
    if (openCount_ > 0) {
        mailbox = storeMailbox();
        account = storeAccount();
        if (!account || !mailbox) account = nullptr, mailbox = nullptr;
    }
    if (account == focusAccount_ && mailbox == focusMailbox_) return;
    // The new focus is added before the old one is removed, so a move within one account never
    // leaves that account without a focus in between.
    if (account) account->addUserFocusMailbox(*mailbox);
    if (focusAccount_) focusAccount_->removeUserFocusMailbox(*focusMailbox_);
    focusAccount_ = std::move(account);
    focusMailbox_ = std::move(mailbox);
}

void MailboxSource::flushCaches() {
    sourceLog().info("#ChangeSetActions MailboxSource <%p> is flushing caches", static_cast<const void*>(this));
    std::lock_guard<std::recursive_mutex> guard(sourceLock());
    messagesRemovedByUser_.clear();
    if (messageCache_) messageCache_->flush();
}

uint64_t MailboxSource::messageCount() {
    auto s = store();
    return s ? s->nonDeletedCountIncludingServerSearchAndThreadSearch(true, true) : 0;
}

uint64_t MailboxSource::allMessageCount() {
    auto s = store();
    return s ? s->allNonDeletedCountIncludingServerSearchAndThreadSearch(true, true) : 0;
}

// Without a store the answer is 0, not `kMFNotFound`. `needsFetch` and `canLoadOlderMessages`
// still answer no, since no local count is below 0.
uint64_t MailboxSource::remoteMessageCount() {
    auto s = store();
    return s ? s->serverMessageCount() : 0;
}

uint64_t MailboxSource::remoteAndLocalUnreadCount() {
    auto s = store();
    return s ? s->unreadCount() : 0;
}

uint64_t MailboxSource::onlyRemoteUnreadCount() {
    auto s = store();
    return s ? s->serverUnreadOnlyOnServerCount() : 0;
}

// Hides the infos that pending changes will delete and keeps the order of the others. Other kinds
// of pending change don't alter the list.
std::vector<mail::MFMessageInfoRef> MailboxSource::applyPendingChangesToInfos(std::vector<mail::MFMessageInfoRef> infos) {
    auto manager = MailChangeManager::sharedChangeManager();
    if (!manager || infos.empty()) return infos;
    MCSObjects objects(infos.begin(), infos.end());
    auto changes = manager->applyPendingChangesToObjects(objects);
    auto deleted = changes.find(MCSChangeSetDeletedMessages);
    if (deleted == changes.end() || deleted->second.empty()) return infos;
    std::vector<mail::MFMessageInfoRef> kept;
    kept.reserve(infos.size());
    for (auto& info : infos) {
        if (!deleted->second.count(MCSChangeObject(info))) kept.push_back(info);
    }
    return kept;
}

std::vector<mail::MFMessageInfoRef> MailboxSource::copyMessageInfosMatchingCriterion(
    const mail::MFMessageCriterion* criterion) {
    auto s = store();
    if (!s) return {};
    return applyPendingChangesToInfos(s->copyOfMessageInfosMatchingCriterion(criterion));
}

std::vector<mail::MFMessageInfoRef> MailboxSource::copyMessageInfosForConversationsContainingMessagesMatchingCriterion(
    const mail::MFMessageCriterion* criterion) {
    auto s = store();
    if (!s) return {};
    return applyPendingChangesToInfos(s->copyMessageInfosForConversationsContainingMessagesMatchingCriterion(criterion));
}

mail::MFMailMessageRef MailboxSource::messageForMessageInfoCacheIfNotAlready(const mail::MFMessageInfoRef& info,
                                                                             bool cacheIfNotAlready) {
    auto cache = messageCache();
    return cache ? cache->messageForMessageInfo(info, cacheIfNotAlready) : nullptr;
}

mail::MFMailMessageRef MailboxSource::cachedMessageForMessageInfo(const mail::MFMessageInfoRef& info) {
    auto cache = messageCache();
    return cache ? cache->cachedMessageForMessageInfo(info) : nullptr;
}

int64_t MailboxSource::oldestKnownConversation() {
    auto s = store();
    return s ? s->oldestKnownConversation() : 0;
}

mail::MFMailMessageRef MailboxSource::oldestKnownMessage() {
    auto s = store();
    return s ? s->oldestKnownMessage() : nullptr;
}

std::map<uint32_t, mail::MFAddress> MailboxSource::copySendersByLibraryIDForConversation(int64_t conversation) {
    auto s = store();
    return s ? s->copySendersByLibraryIDForConversationLimit(conversation, 32) : std::map<uint32_t, mail::MFAddress>{};
}

// ---------------------------------------------------------------------------
// Pending changes on cached messages

void MailboxSource::applyChanges() {
    // Puts the pending changes on the cached messages, then has the change manager report per kind
    // which infos they affect. Each kind that maps to flags is replayed through
    // `_storeMessageFlagsChanged`, so the lists hear of a pending change in the same way as of a
    // change in the store.
    MF_MAIN_THREAD_ASSERT();
    auto manager = MailChangeManager::sharedChangeManager();
    auto cache = messageCache();
    if (!manager || !cache) return;
    MCSMessageChanges changes;
    {
        std::lock_guard<std::recursive_mutex> guard(sourceLock());
        auto messages = cache->allMessages();
        std::vector<mail::MFMessageInfoRef> infos;
        for (auto& m : messages) {
            if (auto info = m->copyMessageInfo()) infos.push_back(info);
        }
        if (!infos.empty()) {
            manager->applyPendingChangesToMessages(MCSObjects(messages.begin(), messages.end()));
            auto s = store_;
            // With threading a pending change can reach messages of a conversation that are not
            // cached, so the infos are widened to whole conversations. Hashes 8, 3, 8 become 3, 8
            // and then two criteria joined by "or"; the sort is needed because `unique` drops only
            // neighbouring repeats. An empty answer keeps the cached infos.
            if (shouldThread_ && s) {
                std::vector<int64_t> hashes;
                for (auto& info : infos) hashes.push_back(info->conversationHash());
                std::sort(hashes.begin(), hashes.end());
                hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
                std::vector<mail::MFMessageCriterionRef> each;
                for (auto h : hashes) each.push_back(mail::MFMessageCriterion::criterionForConversationIDs({h}));
                auto widened = s->copyOfMessageInfosMatchingCriterion(
                    mail::MFMessageCriterion::orCompoundCriterionWithCriteria(std::move(each)).get());
                if (!widened.empty()) infos = std::move(widened);
            }
            changes = manager->applyPendingChangesToMessageInfos(MCSObjects(infos.begin(), infos.end()));
        }
        size_t n = MCSChangeUtilities::allMessagesInChanges(changes).size();
        sourceLog().info("#ChangeSetActions MailboxSource <%p> changed %lu of %lu cached messages",
                         static_cast<const void*>(this), static_cast<unsigned long>(n),
                         static_cast<unsigned long>(infos.size()));
        if (n == 0) return;
        auto deleted = changes.find(MCSChangeSetDeletedMessages);
        if (deleted != changes.end()) {
            for (const auto& object : deleted->second) {
                const auto& info = object.messageInfo();
                // The cache is keyed by library ID, so an info whose uid is something else would
                // fetch the wrong message. The lookup may load the message, and the generator then
                // takes the source lock again on this thread, which works because the lock is
                // recursive.
                if (!info || !info->uidIsLibraryID()) continue;
                if (auto message = cache->messageForMessageInfo(info, true))
                    messagesRemovedByUser_.insert(message->libraryID());
            }
        }
    }
    // Runs after the lock scope, since it posts to listeners. Kinds without a flag mapping, or
    // without a message that can be loaded, are passed over.
    for (const auto& [key, objects] : changes) {
        const mail::MFFlagsDictionary* flags = MCSChangeUtilities::flagChangesForKey(key);
        std::vector<mail::MFLibraryMessageRef> messages;
        for (const auto& object : objects) {
            mail::MFLibraryMessageRef message = object.libraryMessage();
            if (!message && object.messageInfo()) message = cache->messageForMessageInfo(object.messageInfo(), true);
            if (message) messages.push_back(message);
        }
        if (!flags || messages.empty()) continue;
        mail::MFLibraryNotification n;
        n.name = mail::MailMessageStoreMessageFlagsChanged;
        n.mailbox = storeMailbox();
        n.messages = messages;
        n.changedFlags = *flags;
        _storeMessageFlagsChanged(n);
        if (key == MCSChangeSetDeletedMessages) {
            n.name = mail::MailMessageStoreMessagesCompacted;
            _storeMessagesCompacted(n);
        }
    }
}

// ---------------------------------------------------------------------------
// Fetching

uint64_t MailboxSource::messageCountForFetch() {
    // Leaves out server and thread search results: they came in outside the normal fetch and would
    // make the mailbox look better filled than it is.
    auto s = store();
    return s ? s->allNonDeletedCountIncludingServerSearchAndThreadSearch(false, false) : 0;
}

// With a window of 50 and 180 local messages, the answer is 180 if older messages were loaded an
// hour ago (3600 < 28800) and 50 again after nine hours (32400). The larger value keeps the older
// messages within the window meanwhile.
uint64_t MailboxSource::currentFetchWindow() {
    uint64_t window = storeFetchWindow();
    auto st = storage();
    auto since = st ? secondsSince(st->lastLoadOlder()) : std::nullopt;
    if (since && *since < kLoadOlderInterval) return std::max(window, messageCountForFetch());
    return window;
}

bool MailboxSource::needsFetch() {
    uint64_t remote = remoteMessageCount();
    if (remote == mail::kMFNotFound) return false;
    uint64_t count = messageCountForFetch();
    // Three quarters of the window, rounded down: a window of 50 gives 37.5 and so 37. With 200
    // messages on the server, 36 local ones ask for a fetch and 37 do not.
    auto threshold = static_cast<uint64_t>(static_cast<float>(storeFetchWindow()) * 0.75f);
    return count < remote && count < threshold;
}

// Either recent event is enough to say no. A search 10 minutes ago blocks it (600 < 1200); so does
// a search 30 minutes ago if older messages were loaded 2 hours ago (7200 < 28800). Dates that
// were never set don't block.
bool MailboxSource::shouldCompactOnFetch() {
    auto st = storage();
    if (!st) return true;
    auto search = secondsSince(st->searchedServerDate());
    if (search && *search < kServerSearchInterval) return false;
    auto older = secondsSince(st->lastLoadOlder());
    if (older && *older < kLoadOlderInterval) return false;
    return true;
}

bool MailboxSource::shouldGrowFetchWindow() {
    // The window's own answer: at its cap (or covering the server) the list
    // loads older messages instead.
    auto imap = std::dynamic_pointer_cast<mail::IMAPAccount>(storeAccount());
    auto mailbox = storeMailbox();
    return imap && mailbox && imap->canFetch() && imap->shouldGrowFetchWindowForMailbox(*mailbox);
}

bool MailboxSource::canLoadOlderMessages() {
    uint64_t remote = remoteMessageCount();
    if (remote == mail::kMFNotFound) return false;
    auto s = store();
    // Counts thread search results as local but not server search results, while
    // `messageCountForFetch` leaves out both. The two counts are not interchangeable.
    return s && s->allNonDeletedCountIncludingServerSearchAndThreadSearch(false, true) < remote;
}

int64_t MailboxSource::fetchMobileSynchronouslyPreservingUIDOptionsError(uint64_t count,
                                                                         const std::optional<std::string>& uid,
                                                                         uint32_t options, prim::Ref<prim::Error>* error) {
    (void)count;
    (void)uid;
    (void)options;
    auto account = storeAccount();
    auto mailbox = storeMailbox();
    // Stays -1 when the account is not IMAP, cannot fetch or reports a failed fetch, so 0 means a
    // fetch that succeeded and brought nothing.
    int64_t result = -1;
    if (auto imap = std::dynamic_pointer_cast<mail::IMAPAccount>(account); imap && mailbox && imap->canFetch()) {
        auto fetched = imap->fetchMessagesInMailbox(*mailbox);
        if (fetched) result = static_cast<int64_t>(*fetched);
    }
    // Written in every case when the caller passes a pointer: the account's connection error
    // first, then that of the current activity monitor. It can stay null although the result is
    // -1, for example without an account, so test the result and not only the error.
    if (error) {
        *error = account ? account->connectionError() : nullptr;
        if (!*error) {
            if (auto monitor = mail::MFActivityMonitor::currentMonitor()) *error = monitor->error();
        }
    }
    return result;
}

int64_t MailboxSource::fetchNumOlderMessagesPreservingUID(uint64_t count, const std::optional<std::string>& uid) {
    auto s = store();
    return s ? s->fetchNumMessagesPreservingUIDOptions(count, uid, kMiniMallSourceOlderMessagesFetchOptions) : -1;
}

// ---------------------------------------------------------------------------
// Mailbox questions

bool MailboxSource::representsMailboxUid(const mail::MFMailboxUidRef& mailbox) {
    auto m = storeMailbox();
    return mailbox && m && m->isEqual(*mailbox);
}

bool MailboxSource::representsMailboxID(uint32_t mailboxID) {
    auto m = storeMailbox();
    return m && m->mailboxID() == mailboxID;
}

int32_t MailboxSource::correspondingType() {
    auto m = storeMailbox();
    return m ? m->type() : 0;
}

std::string MailboxSource::mailboxName() {
    auto m = storeMailbox();
    auto manager = MailChangeManager::sharedChangeManager();
    if (!m) return {};
    return manager ? manager->displayNameUsingSpecialNamesForMailbox(m) : m->displayName();
}

bool MailboxSource::supportsDeleteAll() {
    int type = correspondingType();
    return type == mail::kMFMailboxTypeJunk || type == mail::kMFMailboxTypeTrash || type == 103;
}

// In trash and junk a delete is final. Without a store the type is 0, which is neither.
bool MailboxSource::deleteMovesToTrash() {
    int type = correspondingType();
    return !MailboxSourceTypeIsTrash(type) && !MailboxSourceTypeIsJunk(type);
}

bool MailboxSource::supportsFlagging() {
    if (!storeMailbox()) return false;
    auto account = storeAccount();
    // Only an account known to be local rules flagging out; one that can't be found does not.
    return !account || !account->isLocalAccount();
}

bool MailboxSource::supportsThreadOperations() { return supportsFlagging(); }

// An archive mailbox can't archive into itself. Any other mailbox can as soon as its account has
// an archive mailbox to serve as the destination.
bool MailboxSupportsArchiving(const mail::MFMailboxUid& mailbox, mail::MFMailMessageLibrary& library) {
    if (mailbox.type() == mail::kMFMailboxTypeArchive || mailbox.type() == 102) return false;
    for (const auto& other : library.mailboxesForAccount(mailbox.accountIdentifier())) {
        if (other->type() == mail::kMFMailboxTypeArchive || other->type() == 102) return true;
    }
    return false;
}

bool MailboxArchivesByDefault(const mail::MFMailboxUid& mailbox, mail::MFMailMessageLibrary& library) {
    if (!MailboxSupportsArchiving(mailbox, library)) return false;
    auto account = mail::MailAccount::accountWithUniqueId(mailbox.accountIdentifier());
    return account && account->shouldArchiveByDefault();
}

bool MailboxSource::supportsArchiving() {
    auto m = storeMailbox();
    auto lib = library();
    return m && lib && MailboxSupportsArchiving(*m, *lib);
}

bool MailboxSource::shouldArchiveByDefault() {
    auto m = storeMailbox();
    auto lib = library();
    return m && lib && MailboxArchivesByDefault(*m, *lib);
}

void MailboxSource::emptyTrashAsNeeded() {
    auto account = storeAccount();
    auto services = MailAppServices::shared();
    if (account && services) services->emptyTrashForAccount(account);
}

bool MailboxSource::shouldThreadConversations() {
    std::lock_guard<std::recursive_mutex> guard(sourceLock());
    return shouldThread_;
}

// Drafts and outgoing mailboxes never thread, whatever the user's setting. The type is read from
// `mailbox_`, the mailbox given at construction, so the answer does not depend on there being a
// store.
void MailboxSource::reloadPreferences() {
    bool disabled = gnd::GndUserDefaults::standardUserDefaults().boolForKey(kDisableThreadingKey);
    auto m = mailbox_;
    bool thread = !disabled && !(m && (m->isOutgoingMailboxUid() || mail::MFMailboxUid::isDraftsMailboxType(m->type())));
    std::lock_guard<std::recursive_mutex> guard(sourceLock());
    shouldThread_ = thread;
}

mail::MFMailMessageRef MailboxSource::messageForMessageID(const std::string& messageID) {
    auto s = store();
    return s ? s->messageForMessageIDOptions(messageID, kMiniMallSourceMessageLoadOptions) : nullptr;
}

std::string MailboxSource::noMessagesLabelText() {
    return gnd::GndBundle::mainBundle().localizedStringForKey("NO_MAIL", "Main");
}

mail::MailAccountRef MailboxSource::accountForAutoFetch() { return storeAccount(); }

bool MailboxSource::canFetchSearchResults() {
    // An account's root is no server folder.
    auto m = storeMailbox();
    if (!m || m->type() == mail::kMFMailboxTypeRoot) return false;
    auto s = store();
    return s && s->canFetchSearchResults();
}

mail::MFMessageCriterionRef MailboxSource::equivalentCriterion() {
    auto m = storeMailbox();
    return m ? mail::MFMessageCriterion::criterionForMailbox(*m) : nullptr;
}

// ---------------------------------------------------------------------------
// Search

MiniMallSourceSearchResult MailboxSource::storeSearchResultUsingSearchContextLimitError(
    const SourceSearchContextRef& context, uint32_t limit, prim::Ref<prim::Error>* error) {
    // Cleared first, so that a null result without a context or store does not leave an old error
    // with the caller.
    if (error) *error = nullptr;
    auto s = store();
    if (!context || !s) return nullptr;
    auto result = s->storeSearchResultMatchingSearchTextCriterionLimitOffsetError(
        context->searchText(), context->criterion().get(), limit, context->offset(), error);
    // Only a search with hits sets the time that `shouldCompactOnFetch` reads, so an empty search
    // does not hold off compaction.
    if (result && result->count() > 0) {
        if (auto st = storage()) st->searchedServer();
    }
    return result;
}

int64_t MailboxSource::fetchMessagesMatchingCriterionLimit(const mail::MFMessageCriterionRef& criterion, uint32_t limit) {
    (void)criterion;
    (void)limit;
    // The engine has no server search: nothing is fetched.
    return -1;
}

std::vector<mail::MFLibraryMessageRef> MailboxSource::copyMessagesWithRemoteIDsOptions(
    const std::set<std::string>& remoteIDs, uint32_t options) {
    auto s = store();
    return s ? s->copyMessagesWithRemoteIDsOptions(remoteIDs, options) : std::vector<mail::MFLibraryMessageRef>{};
}

std::vector<mail::MFLibraryMessageRef> MailboxSource::copyMessagesWithRemoteIDsOptionsInMailbox(
    const std::set<std::string>& remoteIDs, uint32_t options, const mail::MFMailboxUidRef& mailbox) {
    (void)options;
    // Asks the library about the mailbox passed in, which need not be the source's own, so it also
    // serves other mailboxes of the same library.
    auto lib = library();
    if (!lib || !mailbox) return {};
    return lib->messagesWithRemoteIDs(remoteIDs, *mailbox);
}

// ---------------------------------------------------------------------------
// Diagnostics and protected data

std::set<uint32_t> MailboxSource::messagesRemovedByUser() const {
    std::lock_guard<std::recursive_mutex> guard(sourceLock());
    return messagesRemovedByUser_;
}

std::string MailboxSource::diagnosticDescription() {
    // Held for the whole text so that its lines describe one moment. `flushCaches` and the count
    // here take the cache's mutex in the same order, after the source lock.
    std::lock_guard<std::recursive_mutex> guard(sourceLock());
    auto m = store_ ? store_->mailbox() : nullptr;
    // Used only for short formatted lines. Paths and URLs have no fixed length and are appended to
    // the string directly, as `snprintf` would cut them off.
    char line[256];
    std::string out = "\n";
    std::snprintf(line, sizeof line, "    <%s : %p>\n", className().c_str(), static_cast<const void*>(this));
    out += line;
    out += "    account                       : " + (m ? m->accountIdentifier() : std::string("(null)")) + "\n";
    out += "    store                         : " + (m ? m->URLString() : std::string("(null)")) + "\n";
    out += "    unique id                     : " + uniqueID_ + "\n";
    out += "    original path                 : " + originalPath_ + "\n";
    std::snprintf(line, sizeof line, "    message cache                 : %p, %ld messages\n",
                  static_cast<const void*>(messageCache_.get()), messageCache_ ? static_cast<long>(messageCache_->count()) : 0L);
    out += line;
    std::snprintf(line, sizeof line, "    messages removed by user      : %p, %ld messages\n",
                  static_cast<const void*>(&messagesRemovedByUser_), static_cast<long>(messagesRemovedByUser_.size()));
    out += line;
    out += std::string("    protected data available      : ") + (protectedDataIsAvailable_ ? "YES" : "NO") + "\n";
    return out;
}

bool MailboxSource::isProtectedDataAvailable() {
    std::lock_guard<std::recursive_mutex> guard(sourceLock());
    return protectedDataIsAvailable_;
}

// Going unavailable only sets the flag. Coming back flushes the cache, because flag changes
// dropped in the meantime may have left old objects in it, and then asks the lists to reload. The
// reload is posted after the lock is released, and repeating the present value does nothing.
void MailboxSource::setProtectedDataAvailable(bool available) {
    {
        std::lock_guard<std::recursive_mutex> guard(sourceLock());
        if (available == protectedDataIsAvailable_) return;
        protectedDataIsAvailable_ = available;
        if (!available) {
            sourceLog().info("#ChangeSetActions MailboxSource <%p> will begin ignoring message store notifications",
                             static_cast<const void*>(this));
            return;
        }
        sourceLog().info("#ChangeSetActions MailboxSource <%p> will stop ignoring message store notifications",
                         static_cast<const void*>(this));
        flushCaches();
    }
    postSourceNotification(MiniMallSourceDidReload);
}

// ---------------------------------------------------------------------------
// Bulk operations

void MailboxSource::markAll(const mail::MFFlagsDictionary& flags) {
    // Must be called on the main thread, which `applyChanges` asserts. Each flag goes by its
    // value: {MessageIsRead: true} puts MessageIsRead in `set` and leaves `clear` empty, and false
    // does the reverse.
    auto s = store();
    auto manager = MailChangeManager::sharedChangeManager();
    if (!s || !manager) return;
    std::set<std::string> set, clear;
    for (const auto& [key, value] : flags) (value ? set : clear).insert(key);
    auto operation = MCSFlagChange::initWithFlagsToSetFlagsToClear(set, clear);
    auto change = operation ? MailAllMessagesChangeSet::initWithMessageStoreOperation(s, operation) : nullptr;
    if (!change) return;
    // The change has to be still pending when `applyChanges` puts it on the cached messages, so
    // the manager is held until that is done. All early returns come before this line, so each
    // pause is followed by its resume.
    manager->pause();
    manager->addChange(change);
    applyChanges();
    manager->resume();
}

void MailboxSource::markAllMessagesAsNotFlagged() { markAll({{mail::MessageIsFlagged, false}}); }
void MailboxSource::markAllMessagesAsFlagged() { markAll({{mail::MessageIsFlagged, true}}); }
void MailboxSource::markAllMessagesAsNotViewed() { markAll({{mail::MessageIsRead, false}}); }
void MailboxSource::markAllMessagesAsViewed() { markAll({{mail::MessageIsRead, true}}); }

void MailboxSource::markAllMessagesAsDeletedOrArchivedWithObserver(uint64_t choice,
                                                                   MiniMallSourceBulkOperationsDelegate* observer) {
    (void)choice;
    // The observer is not told about a refusal; callers have to ask `supportsDeleteAll`
    // beforehand.
    if (!supportsDeleteAll()) return;
    // The strong reference keeps the source alive until the queued work has run, even if the list
    // lets go of it. The observer stays a bare pointer, so its liveness token is taken now, while
    // the caller still has it, and is asked before the pointer is used.
    auto self = std::static_pointer_cast<MailboxSource>(shared_from_this());
    std::weak_ptr<void> liveness = observer ? observer->bulkOperationsDelegateLiveness() : std::weak_ptr<void>();
    auto invocation = mail::MFMonitoredInvocation::invocationWithSelectorTargetTaskNamePriorityCanBeCancelled(
        [self, liveness, observer] { self->_deleteImmediatelyAllMessagesWithObserver(liveness, observer); }, self,
        "DeleteAllMessages", kDeleteAllPriority, false);
    mail::MFInvocationQueue::sharedInvocationQueue()->addInvocation(invocation);
}

void MailboxSource::_deleteImmediatelyAllMessagesWithObserver(std::weak_ptr<void> liveness,
                                                              MiniMallSourceBulkOperationsDelegate* observer) {
    // Runs on the invocation queue. The mailbox's messages are compacted straight in the library:
    // nothing moves to the trash and no change set is made, so it can't be undone from here.
    auto m = storeMailbox();
    auto lib = library();
    sourceLog().info("Delete immediately all messages in store: %@", m ? m->URLString() : std::string("(null)"));
    try {
        if (m && lib) {
            auto all = lib->messagesMatchingCriterion(mail::MFMessageCriterion::criterionForMailbox(*m).get());
            if (!all.empty()) lib->compactMessages(all);
        }
    } catch (const std::exception& e) {
        sourceLog().error("Caught exception clearing store %@: %@", m ? m->URLString() : std::string("(null)"),
                          std::string(e.what()));
    } catch (...) {
        sourceLog().error("Caught exception clearing store %@: %@", m ? m->URLString() : std::string("(null)"),
                          std::string("unknown"));
    }
    if (!observer) return;
    MiniMallSourceRef self = std::static_pointer_cast<MailboxSource>(shared_from_this());
    dispatch::Queue::main()->async([liveness, observer, self] {
        // The delegate may be gone by now; then nobody is told.
        if (liveness.expired()) return;
        observer->didDeleteAllMessagesInSource(self);
    });
}

} // namespace tessel::quillon
