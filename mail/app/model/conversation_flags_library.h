// MFConversationsLibrary: the mute and notify flags of conversations, kept
// in the message library's conversations table and shared with the user's
// other devices through the cloud key-value store "com.corvex.mail.threadinfo".
// A shared entry names its conversation by a few message identifiers (the
// library's 64-bit Message-ID hashes), since conversation numbers differ
// between devices.
//
// All state lives on the serial queue "com.corvex.quillon.threadinfo";
// setters and the notification handlers only enqueue work there. Every
// change, local or remote, is announced on the main thread with
// "ConversationFlagsChanged" (object: the message library).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/kvstore/kvstore.h"
#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/support/mf_diagnostics.h"
#include "platform/primlib/values.h"

namespace tessel::quillon {

// Conversation flag bits; the two exclude each other.
inline constexpr uint64_t MFConversationFlagNotify = mail::kMFConversationFlagNotify; // 1
inline constexpr uint64_t MFConversationFlagMute = mail::kMFConversationFlagMute;     // 2

// Posted on the main thread, object the message library, user info
// {"conversationId": int64, "flags": uint64}.
inline constexpr const char* ConversationFlagsChanged = "ConversationFlagsChanged";
inline constexpr const char* kConversationFlagsChangedConversationIdKey = "conversationId";
inline constexpr const char* kConversationFlagsChangedFlagsKey = "flags";

// The cloud store and the keys of one entry.
inline constexpr const char* kConversationFlagsStoreIdentifier = "com.corvex.mail.threadinfo";
inline constexpr const char* kConversationEntryFlagsKey = "flags";
inline constexpr const char* kConversationEntryMessageIdsKey = "message-ids";
inline constexpr const char* kConversationEntryLastModifiedKey = "last-modified";
// The reason of the merge the library asks for itself at start.
inline constexpr int64_t MFDistributedConversationsDatabaseChange = -2147483648LL;

class MFConversationsLibrary : public mail::MFDiagnosticsGenerator,
                               public std::enable_shared_from_this<MFConversationsLibrary> {
public:
    // The process-wide instance, made on first call.
    static std::shared_ptr<MFConversationsLibrary> defaultInstance();
    // The default message library and store; starts the observers, the
    // whole-store merge and the pruning 60 seconds later.
    static std::shared_ptr<MFConversationsLibrary> init();
    // The same over a given library and store (null: the defaults), and with
    // the pruning delay given (tests).
    static std::shared_ptr<MFConversationsLibrary> initWithLibraryKVStore(
        mail::MFMailMessageLibraryRef library, std::shared_ptr<kvstore::GndUbiquitousKeyValueStore> kvStore,
        dispatch::Duration pruneDelay = std::chrono::seconds(60));
    ~MFConversationsLibrary() override;

    // Asynchronous on the queue.
    void setFlagsConversationId(uint64_t flags, int64_t conversationId);
    void markConversationContainingMessageMute(const mail::MFMailMessage& message, bool mute);
    void markConversationContainingMessageNotify(const mail::MFMailMessage& message, bool notify);

    // Wait for the queue; never call them on it.
    bool hasSubscribedConversations();
    std::string copyDiagnosticInformation() override;

    // Sync key -> local conversation; loaded from the library on first use.
    // Callers are on the queue.
    const std::map<std::string, int64_t>& getConversationIdsBySyncKey();
    // Callers are on the queue.
    const std::set<std::string>& unmatchedKeys() const { return unmatchedKeys_; }

    const dispatch::QueuePtr& queue() const { return queue_; }
    const mail::MFMailMessageLibraryRef& library() const { return library_; }
    const std::shared_ptr<kvstore::GndUbiquitousKeyValueStore>& kvStore() const { return kvStore_; }

    // The conversation's new flags when it is muted (or unmuted) / asked to
    // notify (or not): the bits exclude each other.
    static uint64_t flagsForMute(uint64_t flags, bool mute);
    static uint64_t flagsForNotify(uint64_t flags, bool notify);
    // "message-ids": ascending, signed decimal, one space between; and back
    // (parts that are not numbers are skipped).
    static std::string joinedMessageIds(const std::set<int64_t>& ids);
    static std::set<int64_t> parseMessageIds(const std::string& text);
    // The log name of a change reason.
    static std::string changeReasonName(int64_t reason);

    // Handlers of the store's external change and the library's added
    // messages: they only move the work onto the queue.
    void _storeChangedExternally(const kvstore::ExternalChange& change);
    void _messagesAdded(const mail::MFLibraryNotification& notification);

private:
    MFConversationsLibrary(mail::MFMailMessageLibraryRef library,
                           std::shared_ptr<kvstore::GndUbiquitousKeyValueStore> kvStore);
    void start(dispatch::Duration pruneDelay);

    // On the queue.
    void _setFlagsConversationId(uint64_t flags, int64_t conversationId);
    std::optional<std::string> _syncKeyForConversationId(int64_t conversationId);
    void _kvSetValueForKey(prim::Ref<prim::Dictionary> value, const std::string& key);
    void _synchronize();
    void _handleExternalChange(int64_t reason, const std::vector<std::string>& changedKeys);
    void _mergeServerChanges(const std::vector<std::pair<std::string, prim::Ref<prim::Value>>>& changes);
    void _messagesAddedWithConversations(const std::set<int64_t>& conversations);
    void _pruneDatabase(bool all);
    void _postChangeNotificationForConversationIdFlags(int64_t conversationId, uint64_t flags);

    // The message library's conversation records: durable sync keys and
    // flags, message identifiers, matching and pruning.
    std::map<std::string, int64_t> syncedConversations();
    void setConversationInfoSyncKeyFlags(int64_t conversationId, const std::optional<std::string>& syncKey,
                                         uint64_t flags);
    std::set<int64_t> messageIdsForConversationIdLimit(int64_t conversationId, uint32_t limit);
    int64_t conversationIdForMessageIds(const std::set<int64_t>& messageIds);
    void pruneConversationTables(double secondsSince1970);

    mail::MFMailMessageLibraryRef library_;
    std::shared_ptr<kvstore::GndUbiquitousKeyValueStore> kvStore_;
    dispatch::QueuePtr queue_;
    std::optional<std::map<std::string, int64_t>> conversationIdsBySyncKey_;
    std::set<std::string> unmatchedKeys_;
    uint64_t storeObserver_ = 0;
    int libraryObserver_ = 0;
    bool diagnosticsRegistered_ = false;
};
using MFConversationsLibraryRef = std::shared_ptr<MFConversationsLibrary>;

} // namespace tessel::quillon
