// KnownNetRelay: the cloud sync engine of known networks that runs inside
// the Wi-Fi daemon. The daemon feeds it networks to upload or delete and
// answers its questions through a callback table; the engine keeps the
// networks in a cloud key-value store (platform/kvstore) and hands what
// changed there back through the same table, on the run loop it is
// scheduled on.
//
// Network records are opaque to the engine: it only passes them between the
// table's callbacks. Everything the engine stores comes from the table's
// syncable-record callback, keyed by the record's "SSID_STR".
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "platform/kvstore/kvstore.h"
#include "platform/primlib/object.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"

namespace tessel::knownnetrelay {

// The store the engine keeps its networks in.
inline constexpr const char* kKnownNetRelayStoreIdentifier = "com.corvex.knownnetrelay.networks";
// The key of a record's network name; the record is stored under its value.
inline constexpr const char* kKnownNetRelayRecordKeySSID = "SSID_STR";

// The daemon's callbacks, nine words in this order. Records handed to the
// daemon are borrowed for the call; Create and Copy answers belong to the
// engine. The log callback takes over one reference of its message.
struct KnownNetRelayCallbacks {
    intptr_t version = 0;
    int (*addNetwork)(prim::Object* network, void* context) = nullptr;
    void (*removeNetwork)(prim::Object* network, void* context) = nullptr;
    bool (*isPasswordPresent)(prim::Object* network, void* context) = nullptr;
    void (*setPasswordSyncState)(prim::Object* network, bool syncable) = nullptr;
    prim::Object* (*createNetwork)(const prim::Dictionary* record) = nullptr;
    prim::Dictionary* (*createSyncableRecord)(prim::Object* network, void* context) = nullptr;
    prim::Array* (*copyAllNetworks)(void* context) = nullptr;
    void (*log)(prim::String* message) = nullptr;
};
static_assert(sizeof(KnownNetRelayCallbacks) == 9 * sizeof(void*));

struct KnownNetRelay final : prim::Object {
    static prim::TypeID staticTypeID();
    prim::TypeID typeID() const override { return staticTypeID(); }
    ~KnownNetRelay() override;

    // One piece of work for the scheduled run loop.
    struct Work {
        enum Kind { Upload, Delete, CloudChange, CheckSyncState } kind;
        prim::Ref<prim::Object> network;  // Upload, Delete
        std::string key;                  // CloudChange
    };
    // What the store's observer queue and the callers share with the loop;
    // the observer keeps it alive past the engine.
    struct Inbox {
        std::mutex mu;
        std::deque<Work> pending;
        runloop::RunLoop* loop = nullptr;
        runloop::Mode mode;
        runloop::SourcePtr source;  // drains `pending` on the scheduled loop
        void post(Work work);
    };

    std::shared_ptr<kvstore::GndUbiquitousKeyValueStore> store;
    uint64_t observer = 0;
    std::shared_ptr<Inbox> inbox = std::make_shared<Inbox>();

    // Set by KnownNetRelayRegisterCallbacks; used on the scheduled loop only.
    KnownNetRelayCallbacks callbacks;
    void* context = nullptr;
    std::string clientName;
};

// Null when the store cannot be opened.
KnownNetRelay* KnownNetRelayCreate(const void* allocator);
// Copies the table and the client name; a null table clears the callbacks.
void KnownNetRelayRegisterCallbacks(KnownNetRelay* engine, const KnownNetRelayCallbacks* callbacks, void* context,
                                    const char* clientName);
// Callbacks run only while the engine is scheduled; work queued before
// that, or while unscheduled, waits for the next schedule.
void KnownNetRelayScheduleWithRunLoop(KnownNetRelay* engine, runloop::RunLoop* loop, const runloop::Mode& mode);
void KnownNetRelayUnScheduleWithRunLoop(KnownNetRelay* engine, runloop::RunLoop* loop, const runloop::Mode& mode);
// The record is retained until the scheduled loop uploads or deletes it.
void KnownNetRelayAddNetworkToCloud(KnownNetRelay* engine, prim::Object* network);
void KnownNetRelayRemoveNetworkFromCloud(KnownNetRelay* engine, prim::Object* network);
// Marks the passphrase of every known network that is in the cloud as
// syncing (the passphrases may be read only after the first unlock).
void KnownNetRelayCheckCredstoreSyncState(KnownNetRelay* engine);

// For tests and tools, standing for the cloud's other devices: the stored
// records by network name, and a change written as another device would
// (a null record deletes the entry). Answers whether the store took it.
prim::Ref<prim::Dictionary> KnownNetRelayCopyCloudRecords();
bool KnownNetRelayInjectCloudChange(const std::string& key, const prim::Ref<prim::Value>& record);

} // namespace tessel::knownnetrelay
