/*
 * Keeps the mute and notify flags of conversations in step between the local message library and a
 * key-value store that reports changes from outside. A local change goes out through the public
 * setters to the store and the library's records, while store changes come in through a merge that
 * matches each entry to a local conversation by Message-ID hashes. Entries that match nothing wait
 * in a set of unmatched keys and are tried again when messages are added. The map of sync keys and
 * the unmatched set are shared state used on one dispatch queue, so public calls and observers
 * hand their work to it.
 */
#include "mail/app/model/conversation_flags_library.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "platform/foundation/gnd_notification_center.h"
#include "platform/log/log.h"
#include "platform/primlib/plist.h"

namespace tessel::quillon {

namespace {

const log::Logger& flagsLog() {
    static const log::Logger logger("com.corvex.mail", "MFConversationsLibrary");
    return logger;
}

constexpr const char* kQueueLabel = "com.corvex.quillon.threadinfo";
// The most Message-IDs one entry carries. Their hashes are what a library with no record of the
// sync key has for recognising the conversation.
constexpr uint32_t kMessageIdLimit = 5;
// In seconds, 90 * 86,400, the unit of nowSince1970, from which it is subtracted.
constexpr double kPruneAge = 7776000; // 90 days

// The durable sync keys of the library's conversations, beside its database.
constexpr const char* kSyncKeysFile = "Conversation Sync Keys.plist";
// The file maps each sync key to a small dictionary with these two fields. The time is what
// pruneConversationTables compares with its age limit.
constexpr const char* kRecordConversationKey = "conversationId";
constexpr const char* kRecordTimeKey = "recorded";

// Guards the creation of gDefault, so two threads asking at once get the same library and its
// observers are registered once.
std::mutex gDefaultMutex;
std::shared_ptr<MFConversationsLibrary> gDefault;

// Wall-clock time rather than a steady clock, because the values are saved to disk and compared in
// later runs.
double nowSince1970() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Seconds since 2001-01-01, whole.
int32_t lastModifiedNow() {
    double t = std::floor(nowSince1970() - prim::Date::kReferenceToUnix);
    return static_cast<int32_t>(t);
}

// "flags" of an entry: a missing or non-numeric value reads as 0.
uint64_t entryFlags(const prim::Dictionary& entry) {
    auto n = entry.get<prim::Number>(kConversationEntryFlagsKey);
    if (!n) return 0;
    // A number that has no exact unsigned value reads as 0 too. That matters beyond the merge:
    // _pruneDatabase deletes store entries whose flags read as 0.
    return n->exactUInt64().value_or(0);
}

// An entry without the text gives an empty set, for which conversationIdForMessageIds answers 0,
// so its key ends up among the unmatched ones.
std::set<int64_t> entryMessageIds(const prim::Dictionary& entry) {
    auto text = entry.getString(kConversationEntryMessageIdsKey);
    if (!text) return {};
    return MFConversationsLibrary::parseMessageIds(*text);
}

} // namespace

// ---- Creation ---------------------------------------------------------------------

std::shared_ptr<MFConversationsLibrary> MFConversationsLibrary::defaultInstance() {
    std::lock_guard lock(gDefaultMutex);
    if (!gDefault) gDefault = init();
    return gDefault;
}

std::shared_ptr<MFConversationsLibrary> MFConversationsLibrary::init() { return initWithLibraryKVStore(nullptr, nullptr); }

// A null library or store is replaced by the default one, which is how init gets both.
std::shared_ptr<MFConversationsLibrary> MFConversationsLibrary::initWithLibraryKVStore(
    mail::MFMailMessageLibraryRef library, std::shared_ptr<kvstore::GndUbiquitousKeyValueStore> kvStore,
    dispatch::Duration pruneDelay) {
    if (!library) library = mail::MFMailMessageLibrary::defaultInstance();
    if (!kvStore) kvStore = kvstore::GndUbiquitousKeyValueStore::initWithStoreIdentifier(kConversationFlagsStoreIdentifier);
    auto self = std::shared_ptr<MFConversationsLibrary>(new MFConversationsLibrary(std::move(library), std::move(kvStore)));
    // Kept out of the constructor because start calls weak_from_this, which yields an empty
    // pointer until a shared_ptr owns the object. Every callback would then find nobody to call.
    self->start(pruneDelay);
    return self;
}

MFConversationsLibrary::MFConversationsLibrary(mail::MFMailMessageLibraryRef library,
                                               std::shared_ptr<kvstore::GndUbiquitousKeyValueStore> kvStore)
    : library_(std::move(library)), kvStore_(std::move(kvStore)), queue_(dispatch::Queue::create(kQueueLabel)) {}

void MFConversationsLibrary::start(dispatch::Duration pruneDelay) {
    // The callbacks below hold the library weakly, so neither an observer nor the delayed prune
    // keeps it alive. Each one does nothing once the library is gone.
    std::weak_ptr<MFConversationsLibrary> weak = weak_from_this();
    if (kvStore_) {
        storeObserver_ = kvStore_->addExternalChangeObserver(queue_, [weak](const kvstore::ExternalChange& change) {
            if (auto self = weak.lock()) self->_storeChangedExternally(change);
        });
        // Merge the whole store once at start: this library alone. Posted
        // through the store, the request would reach every library observing
        // it, and one made by a library already gone would still arrive.
        queue_->async([weak] {
            // The empty key list makes _handleExternalChange read the whole store instead of
            // single keys.
            if (auto self = weak.lock()) self->_handleExternalChange(MFDistributedConversationsDatabaseChange, {});
        });
    } else {
        flagsLog().error("#CloudSync CONVERSATIONS: no key-value store %@", kConversationFlagsStoreIdentifier);
    }
    if (library_) {
        libraryObserver_ = library_->addObserver([weak](const mail::MFLibraryNotification& n) {
            if (n.name != mail::MailMessageStoreMessagesAdded) return;
            if (auto self = weak.lock()) self->_messagesAdded(n);
        });
    }
    queue_->asyncAfter(pruneDelay, [weak] {
        if (auto self = weak.lock()) self->_pruneDatabase(false);
    });
    // This registration takes the bare object pointer, unlike the weak ones above, so the
    // destructor has to undo it.
    mail::MFDiagnostics::sharedController().addDiagnosticsGenerator(this);
    diagnosticsRegistered_ = true;
}

// Blocks still waiting on the queue need no cancelling: their weak pointers no longer lock once
// destruction has begun.
MFConversationsLibrary::~MFConversationsLibrary() {
    if (kvStore_ && storeObserver_) kvStore_->removeExternalChangeObserver(storeObserver_);
    if (library_ && libraryObserver_) library_->removeObserver(libraryObserver_);
    if (diagnosticsRegistered_) mail::MFDiagnostics::sharedController().removeDiagnosticsGenerator(this);
}

// ---- Public calls -----------------------------------------------------------------

uint64_t MFConversationsLibrary::flagsForMute(uint64_t flags, bool mute) {
    flags &= ~(MFConversationFlagNotify | MFConversationFlagMute);
    return mute ? flags | MFConversationFlagMute : flags;
}

// The mirror of flagsForMute: turning notify on removes a mute, and turning it off leaves neither
// bit. Other bits pass through unchanged.
uint64_t MFConversationsLibrary::flagsForNotify(uint64_t flags, bool notify) {
    flags &= ~(MFConversationFlagNotify | MFConversationFlagMute);
    return notify ? flags | MFConversationFlagNotify : flags;
}

// Returns before anything is stored. Observers learn of the result from the notification that the
// queued step posts at its end.
void MFConversationsLibrary::setFlagsConversationId(uint64_t flags, int64_t conversationId) {
    std::weak_ptr<MFConversationsLibrary> weak = weak_from_this();
    queue_->async([weak, flags, conversationId] {
        if (auto self = weak.lock()) self->_setFlagsConversationId(flags, conversationId);
    });
}

// The new value is worked out here, on the caller's thread, from the flags the message reports
// now. The queued step writes that whole value and does not merge single bits into what is stored.
void MFConversationsLibrary::markConversationContainingMessageMute(const mail::MFMailMessage& message, bool mute) {
    setFlagsConversationId(flagsForMute(message.conversationFlags(), mute), message.conversationID());
}

void MFConversationsLibrary::markConversationContainingMessageNotify(const mail::MFMailMessage& message, bool notify) {
    setFlagsConversationId(flagsForNotify(message.conversationFlags(), notify), message.conversationID());
}

// A conversation counts as subscribed when it has a sync key, whatever its flags are. Off the
// queue, the caller blocks until the queue has run the check.
bool MFConversationsLibrary::hasSubscribedConversations() {
    if (dispatch::Queue::current() == queue_) {
        // Waiting for our own queue from it would never return.
        flagsLog().fault("hasSubscribedConversations called on %@", kQueueLabel);
        // Already on the queue, so the map can be read directly.
        return !getConversationIdsBySyncKey().empty();
    }
    bool any = false;
    queue_->sync([&] { any = !getConversationIdsBySyncKey().empty(); });
    return any;
}

std::string MFConversationsLibrary::copyDiagnosticInformation() {
    std::string text;
    // One lambda serves both paths below: it runs in place when the caller is on the queue, and
    // through sync otherwise, so the map and the unmatched set are read on the queue either way.
    auto snapshot = [&] {
        text += "\n";
        text += "==== Distributed Conversations ====";
        for (const auto& [key, conversation] : getConversationIdsBySyncKey())
            text += "\n  " + key + " -> " + std::to_string(conversation);
        text += "\n==== Currently unmatched keys ====\n";
        for (const auto& key : unmatchedKeys_) text += "\n" + key;
    };
    if (dispatch::Queue::current() == queue_)
        snapshot();
    else
        queue_->sync(snapshot);
    return text;
}

// Reads the saved keys on the first call and keeps the map from then on. It must run on the queue.
// The reference is to the live map, so a caller that changes the map while walking it needs a
// copy.
const std::map<std::string, int64_t>& MFConversationsLibrary::getConversationIdsBySyncKey() {
    if (!conversationIdsBySyncKey_) conversationIdsBySyncKey_ = syncedConversations();
    return *conversationIdsBySyncKey_;
}

// The set is ordered, so the same ids give the same text: 30 and 4 become "4 30". An empty set
// gives an empty string.
std::string MFConversationsLibrary::joinedMessageIds(const std::set<int64_t>& ids) {
    std::string out;
    for (int64_t id : ids) {
        if (!out.empty()) out += ' ';
        out += std::to_string(id);
    }
    return out;
}

// Splits at single spaces and skips empty parts, so doubled or trailing spaces do no harm. "12 7x
// 9" gives 9 and 12, because strtoll stops at the x and the part is dropped whole. The last part
// ends at the text's size, which puts start one past it and ends the loop.
std::set<int64_t> MFConversationsLibrary::parseMessageIds(const std::string& text) {
    std::set<int64_t> ids;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        std::string part = text.substr(start, end - start);
        if (!part.empty()) {
            // strtoll reports an out-of-range number only through errno and leaves it alone on
            // success, so an old error has to be cleared first or a good number would be rejected.
            errno = 0;
            char* stop = nullptr;
            long long v = std::strtoll(part.c_str(), &stop, 10);
            // Only whole, in-range numbers: another device's text is not trusted.
            if (errno == 0 && stop && *stop == '\0' && stop != part.c_str()) ids.insert(static_cast<int64_t>(v));
        }
        start = end + 1;
    }
    return ids;
}

std::string MFConversationsLibrary::changeReasonName(int64_t reason) {
    switch (reason) {
    case kvstore::GndUbiquitousKeyValueStoreServerChange: return "GndUbiquitousKeyValueStoreServerChange";
    case kvstore::GndUbiquitousKeyValueStoreInitialSyncChange: return "GndUbiquitousKeyValueStoreInitialSyncChange";
    case kvstore::GndUbiquitousKeyValueStoreQuotaViolationChange: return "GndUbiquitousKeyValueStoreQuotaViolationChange";
    case MFDistributedConversationsDatabaseChange: return "MFDistributedConversationsDatabaseChange";
    default: return "unknown change reason (" + std::to_string(static_cast<unsigned long>(reason)) + ")";
    }
}

// ---- Local changes ----------------------------------------------------------------

std::optional<std::string> MFConversationsLibrary::_syncKeyForConversationId(int64_t conversationId) {
    // A search by value through a map ordered by key: if several keys name the conversation, the
    // first in string order is returned.
    for (const auto& [key, conversation] : getConversationIdsBySyncKey())
        if (conversation == conversationId) return key;
    return std::nullopt;
}

// A null value means removal. Otherwise the time stamp is written into the dictionary passed in,
// so callers hand over a copy or a new one, not an object still used elsewhere.
void MFConversationsLibrary::_kvSetValueForKey(prim::Ref<prim::Dictionary> value, const std::string& key) {
    if (!kvStore_) return;
    if (!value) {
        kvStore_->removeObjectForKey(key);
        return;
    }
    value->set(kConversationEntryLastModifiedKey, lastModifiedNow());
    if (!kvStore_->setObjectForKey(value, key))
        flagsLog().error("#CloudSync CONVERSATIONS: the store refused the entry %@", key);
}

void MFConversationsLibrary::_synchronize() {
    if (!kvStore_) return;
    bool ok = kvStore_->synchronize();
    flagsLog().info("#CloudSync CONVERSATIONS: Synchronizing with Nimbra store %@: %@", kvStore_->storeIdentifier(),
                    ok ? "succeeded" : "failed");
}

// Runs on the queue and picks one of three cases: a known key with flags updates its entry, a
// known key with 0 flags deletes it, and a conversation without a key gets a new one. All three
// then record the result locally, synchronize and notify.
void MFConversationsLibrary::_setFlagsConversationId(uint64_t flags, int64_t conversationId) {
    if (conversationId == 0) {
        // A message outside any conversation: nothing to share or record.
        flagsLog().error("#CloudSync CONVERSATIONS: no conversation to set flags %llu on",
                         static_cast<unsigned long long>(flags));
        return;
    }
    // Loads the map before the branches below erase from it or add to it directly.
    getConversationIdsBySyncKey();
    auto key = _syncKeyForConversationId(conversationId);
    if (key && flags != 0) {
        flagsLog().info("#CloudSync CONVERSATIONS: modifying %@ (conversationId: %lld): flags = %llu", *key,
                        static_cast<long long>(conversationId), static_cast<unsigned long long>(flags));
        if (auto current = kvStore_ ? kvStore_->dictionaryForKey(*key) : nullptr) {
            // The copy keeps the entry's other fields, such as its message ids, and leaves the
            // dictionary obtained from the store untouched while flags and time stamp are set.
            auto entry = prim::deepCopy(current);
            entry->set(kConversationEntryFlagsKey, flags);
            _kvSetValueForKey(entry, *key);
        }
    } else if (key) {
        flagsLog().info("#CloudSync CONVERSATIONS: delete %@ (conversationId: %lld)", *key,
                        static_cast<long long>(conversationId));
        _kvSetValueForKey(nullptr, *key);
        conversationIdsBySyncKey_->erase(*key);
        // With no key, setConversationInfoSyncKeyFlags below takes its forgetting branch and
        // removes the saved records of this conversation.
        key.reset();
    } else {
        // The key is random and the entry holds no conversation id, only flags, hashes and a time
        // stamp. Another library therefore has to find its own conversation through
        // conversationIdForMessageIds.
        key = prim::UUID::random()->string();
        auto ids = messageIdsForConversationIdLimit(conversationId, kMessageIdLimit);
        auto entry = prim::dict({{kConversationEntryFlagsKey, flags},
                                 {kConversationEntryMessageIdsKey, joinedMessageIds(ids)}});
        flagsLog().info("#CloudSync CONVERSATIONS: found %lu message ids for conversation",
                        static_cast<unsigned long>(ids.size()));
        flagsLog().info("#CloudSync CONVERSATIONS: creating new kv entry %@: %@", *key, entry->description());
        _kvSetValueForKey(entry, *key);
        (*conversationIdsBySyncKey_)[*key] = conversationId;
    }
    setConversationInfoSyncKeyFlags(conversationId, key, flags);
    _synchronize();
    _postChangeNotificationForConversationIdFlags(conversationId, flags);
}

void MFConversationsLibrary::_postChangeNotificationForConversationIdFlags(int64_t conversationId, uint64_t flags) {
    const void* object = library_.get();
    auto userInfo = prim::dict({{kConversationFlagsChangedConversationIdKey, conversationId},
                                {kConversationFlagsChangedFlagsKey, flags}});
    // Delivered on the main queue, later than the change itself. The block captures what it posts
    // and not this object, so the notification goes out even if this object is destroyed first.
    // Its sender is the message library.
    dispatch::Queue::main()->async([object, userInfo] {
        gnd::GndNotificationCenter::defaultCenter().postNotificationName(ConversationFlagsChanged, object, userInfo);
    });
}

// ---- Changes from the store -------------------------------------------------------

void MFConversationsLibrary::_storeChangedExternally(const kvstore::ExternalChange& change) {
    // The reason and keys are copied out because the change is only a reference, while the block
    // runs after this call may have returned.
    int64_t reason = change.reason();
    auto keys = change.changedKeys();
    std::weak_ptr<MFConversationsLibrary> weak = weak_from_this();
    queue_->async([weak, reason, keys] {
        if (auto self = weak.lock()) self->_handleExternalChange(reason, keys);
    });
}

// Turns a store event into a list of changes for _mergeServerChanges. A quota report ends before
// the store is read. Named keys are looked up one by one, and only they can yield a removal; an
// empty list walks the whole store, where a missing key cannot show up.
void MFConversationsLibrary::_handleExternalChange(int64_t reason, const std::vector<std::string>& changedKeys) {
    std::string name = changeReasonName(reason);
    std::string keysText;
    for (const auto& k : changedKeys) keysText += (keysText.empty() ? "" : ", ") + k;
    flagsLog().info("#CloudSync CONVERSATIONS: received external KVS change event: %@, changed keys=%@", name,
                    "(" + keysText + ")");
    if (reason == kvstore::GndUbiquitousKeyValueStoreQuotaViolationChange) {
        flagsLog().error("#CloudSync CONVERSATIONS: Nimbra Key Value Store Over-Quota…");
        return;
    }
    if (!kvStore_) return;

    // Key -> entry, or the null marker for a removed one. Anything else a
    // device wrote is not an entry and is left out.
    std::vector<std::pair<std::string, prim::Ref<prim::Value>>> changes;
    // Used for the log line only; the merge works from the list of pairs.
    auto collected = prim::Dictionary::make();
    if (!changedKeys.empty()) {
        for (const auto& key : changedKeys) {
            auto value = kvStore_->objectForKey(key);
            if (!value) {
                changes.emplace_back(key, prim::null());
            } else if (auto entry = prim::cast<prim::Dictionary>(value)) {
                changes.emplace_back(key, entry);
            } else {
                continue;
            }
            // Reached only after one of the first two branches appended a pair, so back() is the
            // change of this key.
            collected->set(key, changes.back().second);
        }
    } else {
        auto all = kvStore_->dictionaryRepresentation();
        for (const auto& e : *all) {
            auto key = prim::cast<prim::String>(e.key);
            auto entry = prim::cast<prim::Dictionary>(e.value);
            if (!key || !entry) continue;
            changes.emplace_back(key->value(), entry);
            collected->set(key->value(), entry);
        }
    }
    flagsLog().info("#CloudSync CONVERSATIONS: %@: %@", name, collected->description());

    if (reason == kvstore::GndUbiquitousKeyValueStoreServerChange ||
        reason == kvstore::GndUbiquitousKeyValueStoreInitialSyncChange ||
        reason == MFDistributedConversationsDatabaseChange) {
        _mergeServerChanges(changes);
    } else {
        flagsLog().error("#CloudSync CONVERSATIONS: unknown change reason: %@", name);
    }
    // Runs after an unknown reason as well, though nothing was merged then.
    _synchronize();
}

void MFConversationsLibrary::_mergeServerChanges(
    const std::vector<std::pair<std::string, prim::Ref<prim::Value>>>& changes) {
    // A copy, because the loop adds to and erases from the live map. Whether a key was known is
    // thus judged by the state before the first change, even if the list names it twice.
    const auto known = getConversationIdsBySyncKey(); // as the merge began
    for (const auto& [key, value] : changes) {
        auto it = known.find(key);
        // 0 stands for no conversation throughout, which is why records with that id are never
        // loaded into the map.
        int64_t conversation = it == known.end() ? 0 : it->second;
        auto entry = prim::cast<prim::Dictionary>(value);
        if (!entry) {
            // Removed on another device.
            if (conversation == 0) {
                unmatchedKeys_.erase(key);
                continue;
            }
            // No key and 0 flags: the conversation's flags are cleared in the library and its
            // saved keys forgotten, as for a local delete.
            setConversationInfoSyncKeyFlags(conversation, std::nullopt, 0);
            conversationIdsBySyncKey_->erase(key);
            _postChangeNotificationForConversationIdFlags(conversation, 0);
            continue;
        }
        uint64_t flags = entryFlags(*entry);
        // For a known key the store's flags replace the local ones without comparing time stamps,
        // and the message ids need not be looked at.
        if (it != known.end()) {
            setConversationInfoSyncKeyFlags(conversation, key, flags);
            _postChangeNotificationForConversationIdFlags(conversation, flags);
            continue;
        }
        conversation = conversationIdForMessageIds(entryMessageIds(*entry));
        if (conversation == 0) {
            flagsLog().info("#CloudSync CONVERSATIONS: could not find a conversation that matched those message ids");
            // Not an error: the messages may not have reached this library yet.
            // _messagesAddedWithConversations tries the key again.
            unmatchedKeys_.insert(key);
            continue;
        }
        flagsLog().info("#CloudSync CONVERSATIONS: found conversation %lld", static_cast<long long>(conversation));
        setConversationInfoSyncKeyFlags(conversation, key, flags);
        (*conversationIdsBySyncKey_)[key] = conversation;
        unmatchedKeys_.erase(key);
        _postChangeNotificationForConversationIdFlags(conversation, flags);
    }
}

// ---- New messages -----------------------------------------------------------------

void MFConversationsLibrary::_messagesAdded(const mail::MFLibraryNotification& notification) {
    // A set, so a batch with many messages of one conversation refreshes its entry once.
    std::set<int64_t> conversations;
    for (const auto& message : notification.messages)
        if (message && message->conversationID() != 0) conversations.insert(message->conversationID());
    std::weak_ptr<MFConversationsLibrary> weak = weak_from_this();
    queue_->async([weak, conversations] {
        if (auto self = weak.lock()) self->_messagesAddedWithConversations(conversations);
    });
}

// Works in two passes. The first rewrites the message ids of entries whose conversations gained
// messages; the second retries every unmatched key, since the new messages may be the ones it was
// waiting for.
void MFConversationsLibrary::_messagesAddedWithConversations(const std::set<int64_t>& conversations) {
    if (!kvStore_) return;
    getConversationIdsBySyncKey();
    for (int64_t conversation : conversations) {
        auto key = _syncKeyForConversationId(conversation);
        if (!key) continue;
        auto current = kvStore_->dictionaryForKey(*key);
        if (!current) continue;
        auto entry = prim::deepCopy(current);
        // Chosen afresh from what the library holds now, at most kMessageIdLimit of them. The
        // flags in the copied entry stay as they are.
        entry->set(kConversationEntryMessageIdsKey,
                   joinedMessageIds(messageIdsForConversationIdLimit(conversation, kMessageIdLimit)));
        _kvSetValueForKey(entry, *key);
    }
    _synchronize();

    // The loop erases from unmatchedKeys_, so it walks a copy; erasing the current element of the
    // set being walked would invalidate the iterator.
    auto retry = unmatchedKeys_;
    for (const auto& key : retry) {
        auto entry = kvStore_->dictionaryForKey(key);
        if (!entry) {
            flagsLog().info("#CloudSync CONVERSATIONS: Removing orphaned entry from unknwown leys set: %@", key);
            unmatchedKeys_.erase(key);
            continue;
        }
        int64_t conversation = conversationIdForMessageIds(entryMessageIds(*entry));
        if (conversation == 0) {
            flagsLog().info("#CloudSync CONVERSATIONS: could not find a conversation that matched those message ids");
            continue;
        }
        flagsLog().info("#CloudSync CONVERSATIONS: found conversation %lld", static_cast<long long>(conversation));
        setConversationInfoSyncKeyFlags(conversation, key, entryFlags(*entry));
        (*conversationIdsBySyncKey_)[key] = conversation;
        unmatchedKeys_.erase(key);
    }
}

// ---- Pruning ----------------------------------------------------------------------

void MFConversationsLibrary::_pruneDatabase(bool all) {
    (void)all;
    // The second loop uses conversationIdsBySyncKey_ directly, and this may be the first work on
    // the queue, so the map has to be loaded here.
    getConversationIdsBySyncKey();
    // Keys are gathered first and removed in a second loop, so that nothing is deleted during the
    // walk.
    std::vector<std::string> chosen;
    if (kvStore_) {
        auto all = kvStore_->dictionaryRepresentation();
        for (const auto& e : *all) {
            auto key = prim::cast<prim::String>(e.key);
            if (!key) continue;
            auto entry = prim::cast<prim::Dictionary>(e.value);
            // A value that is not an entry carries no flags either.
            if (entry && entryFlags(*entry) != 0) continue;
            flagsLog().info("#CloudSync CONVERSATIONS: deleting entry with flag value of zero: %@", key->value());
            chosen.push_back(key->value());
        }
    }
    for (const auto& key : chosen) {
        auto it = conversationIdsBySyncKey_->find(key);
        if (it != conversationIdsBySyncKey_->end()) {
            int64_t conversation = it->second;
            conversationIdsBySyncKey_->erase(it);
            // Forgets the conversation's saved keys and sets its flags in the library to 0, so
            // that the library does not keep a subscription whose entry is gone.
            if (conversation != 0) setConversationInfoSyncKeyFlags(conversation, std::nullopt, 0);
        }
        unmatchedKeys_.erase(key);
        // Needs no null check: keys are chosen only when there is a store.
        kvStore_->removeObjectForKey(key);
    }
    if (!chosen.empty()) _synchronize();
    // The cutoff is a point in time: at 1,700,000,000 it is 1,692,224,000, and only records made
    // before that can go.
    pruneConversationTables(nowSince1970() - kPruneAge);
}

// ---- The library's conversation records -------------------------------------------
//
// The conversations table holds the flags; the sync keys are kept in a
// property list beside the library's database (mode 0600), each with the
// time it was recorded.

namespace {

std::filesystem::path syncKeysPath(const mail::MFMailMessageLibrary& library) {
    return library.directory() / kSyncKeysFile;
}

// Never returns null. A missing file is the normal first start and gives an empty dictionary; one
// that cannot be read or is not a dictionary gives the same after a log line, and the next save
// writes over it.
prim::Ref<prim::Dictionary> readSyncKeys(const mail::MFMailMessageLibrary& library) {
    auto path = syncKeysPath(library);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return prim::Dictionary::make();
    auto read = prim::readPlistFile(path);
    auto dict = read.ok() ? prim::cast<prim::Dictionary>(*read) : nullptr;
    if (!dict) {
        flagsLog().error("#CloudSync CONVERSATIONS: unreadable sync keys; starting without them");
        return prim::Dictionary::make();
    }
    return dict;
}

void writeSyncKeys(const mail::MFMailMessageLibrary& library, const prim::Dictionary& keys) {
    auto written = prim::writePlistFile(syncKeysPath(library), keys, prim::PlistFormat::Binary, 0600);
    if (!written.ok())
        flagsLog().error("#CloudSync CONVERSATIONS: cannot save the sync keys: %@", written.error()->description());
}

} // namespace

std::map<std::string, int64_t> MFConversationsLibrary::syncedConversations() {
    std::map<std::string, int64_t> out;
    if (!library_) return out;
    auto records = readSyncKeys(*library_);
    for (const auto& e : *records) {
        auto key = prim::cast<prim::String>(e.key);
        auto record = prim::cast<prim::Dictionary>(e.value);
        if (!key || !record) continue;
        auto conversation = record->getInt(kRecordConversationKey);
        // Skips records without a usable conversation id, so every value in the map is non-zero.
        if (conversation && *conversation != 0) out[key->value()] = *conversation;
    }
    return out;
}

// Records the flags in the library's table and the key in the property list, which is read,
// changed and written back whole on each call. The map in memory is not touched here; callers
// update it themselves.
void MFConversationsLibrary::setConversationInfoSyncKeyFlags(int64_t conversationId,
                                                            const std::optional<std::string>& syncKey,
                                                            uint64_t flags) {
    if (!library_ || conversationId == 0) return;
    if (!library_->setConversationFlags(flags, conversationId))
        flagsLog().error("#CloudSync CONVERSATIONS: cannot record flags of conversation %lld",
                         static_cast<long long>(conversationId));
    auto keys = readSyncKeys(*library_);
    if (syncKey) {
        // An existing record is replaced together with its time, so each flag change starts the
        // age limit anew.
        keys->set(*syncKey, prim::dict({{kRecordConversationKey, conversationId}, {kRecordTimeKey, nowSince1970()}}));
    } else {
        // Forget every key of the conversation.
        std::vector<prim::Ref<prim::Value>> drop;
        for (const auto& e : *keys) {
            auto record = prim::cast<prim::Dictionary>(e.value);
            // Records that are not dictionaries are dropped along the way. One without a
            // conversation id compares unequal and stays.
            if (!record || record->getInt(kRecordConversationKey) == conversationId) drop.push_back(e.key);
        }
        for (const auto& k : drop) keys->remove(*k);
    }
    writeSyncKeys(*library_, *keys);
}

// Can return fewer than the limit even for a long conversation, since empty Message-IDs are
// skipped and equal hashes fall together in the set.
std::set<int64_t> MFConversationsLibrary::messageIdsForConversationIdLimit(int64_t conversationId, uint32_t limit) {
    std::set<int64_t> ids;
    if (!library_) return ids;
    for (const auto& messageID : library_->messageIDsForConversation(conversationId, limit))
        if (!messageID.empty()) ids.insert(mail::MFMessageIDHash(messageID));
    return ids;
}

// One shared hash is enough for a match, and 0 means none was found. Messages without a
// conversation are passed over, so a later match can still answer. The cost grows with the size of
// the library, once per unknown key.
int64_t MFConversationsLibrary::conversationIdForMessageIds(const std::set<int64_t>& messageIds) {
    if (!library_ || messageIds.empty()) return 0;
    // The library answers no query by Message-ID hash, so its records are
    // walked; the newest matching message names the conversation.
    for (const auto& info : library_->copyMessageInfosMatchingCriterion(nullptr))
        if (info && messageIds.count(info->messageIDHash()) && info->conversationHash() != 0)
            return info->conversationHash();
    return 0;
}

void MFConversationsLibrary::pruneConversationTables(double secondsSince1970) {
    if (!library_) return;
    // Records older than the limit whose conversation has no message left.
    auto keys = readSyncKeys(*library_);
    std::vector<prim::Ref<prim::Value>> drop;
    for (const auto& e : *keys) {
        auto record = prim::cast<prim::Dictionary>(e.value);
        if (!record) {
            drop.push_back(e.key);
            continue;
        }
        // A record without a time counts as made in 1970, so its age never protects it.
        auto recorded = record->getDouble(kRecordTimeKey).value_or(0);
        auto conversation = record->getInt(kRecordConversationKey).value_or(0);
        // Both conditions must hold: an old record stays while its conversation has a message, and
        // a recent one stays even without any. Asking for a single Message-ID is enough to tell.
        if (recorded < secondsSince1970 && library_->messageIDsForConversation(conversation, 1).empty())
            drop.push_back(e.key);
    }
    // Spares rewriting the file when nothing is to be removed.
    if (drop.empty()) return;
    for (const auto& k : drop) keys->remove(*k);
    writeSyncKeys(*library_, *keys);
}

} // namespace tessel::quillon
