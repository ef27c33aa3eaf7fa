#include "platform/knownnetrelay/knownnetrelay.h"

#include <utility>
#include <vector>

namespace tessel::knownnetrelay {

namespace {

using prim::Dictionary;
using prim::Ref;
using prim::String;

std::shared_ptr<kvstore::GndUbiquitousKeyValueStore> cloudStore() {
    return kvstore::GndUbiquitousKeyValueStore::initWithStoreIdentifier(kKnownNetRelayStoreIdentifier);
}

// The daemon's log takes over the message's reference.
void say(const KnownNetRelay& engine, const std::string& text) {
    if (engine.callbacks.log) engine.callbacks.log(String::make("KnownNetRelay: " + text).detach());
}

// The record the daemon makes of a network, and the name it is stored under.
Ref<Dictionary> recordOf(KnownNetRelay& engine, prim::Object* network, std::string* ssid) {
    if (!engine.callbacks.createSyncableRecord) return nullptr;
    auto record = Ref<Dictionary>::adopt(engine.callbacks.createSyncableRecord(network, engine.context));
    const auto name = record ? record->getString(kKnownNetRelayRecordKeySSID) : std::nullopt;
    if (!name || name->empty()) return nullptr;
    *ssid = *name;
    return record;
}

bool passwordPresent(KnownNetRelay& engine, prim::Object* network) {
    return engine.callbacks.isPasswordPresent && engine.callbacks.isPasswordPresent(network, engine.context);
}

// A network whose record is in the cloud has its passphrase synced with it.
void syncPassword(KnownNetRelay& engine, prim::Object* network) {
    if (engine.callbacks.setPasswordSyncState && passwordPresent(engine, network))
        engine.callbacks.setPasswordSyncState(network, true);
}

void commit(KnownNetRelay& engine, const std::string& what) {
    if (!engine.store->synchronize()) say(engine, what + ": the cloud store refused the change");
}

void upload(KnownNetRelay& engine, prim::Object* network) {
    std::string ssid;
    auto record = recordOf(engine, network, &ssid);
    if (!record) return say(engine, "upload: a network without a name, ignored");
    if (!engine.store->setObjectForKey(record, ssid)) return say(engine, "upload <" + ssid + ">: refused by the store");
    commit(engine, "upload <" + ssid + ">");
    syncPassword(engine, network);
    say(engine, "uploaded <" + ssid + ">");
}

void erase(KnownNetRelay& engine, prim::Object* network) {
    std::string ssid;
    if (!recordOf(engine, network, &ssid)) return say(engine, "delete: a network without a name, ignored");
    if (!engine.store->objectForKey(ssid)) return say(engine, "delete <" + ssid + ">: not in the cloud");
    engine.store->removeObjectForKey(ssid);
    commit(engine, "delete <" + ssid + ">");
    say(engine, "deleted <" + ssid + ">");
}

// An entry another device changed: a record becomes a known network, a
// deleted one leaves the known networks. A record that names no network,
// or another one than its key, changes nothing.
void takeCloudChange(KnownNetRelay& engine, const std::string& key) {
    const auto& cb = engine.callbacks;
    if (!cb.createNetwork) return;
    auto value = engine.store->objectForKey(key);
    if (!value) {
        if (!cb.removeNetwork) return;
        auto name = prim::dict({{kKnownNetRelayRecordKeySSID, key}});
        auto network = Ref<prim::Object>::adopt(cb.createNetwork(name.get()));
        if (!network) return say(engine, "deleted entry <" + key + ">: no network for it");
        cb.removeNetwork(network.get(), engine.context);
        return say(engine, "removed <" + key + "> deleted in the cloud");
    }
    auto record = prim::cast<Dictionary>(value);
    if (!record) return say(engine, "entry <" + key + "> is not a network record, ignored");
    if (record->getString(kKnownNetRelayRecordKeySSID) != key)
        return say(engine, "entry <" + key + "> does not name its network, ignored");
    auto network = Ref<prim::Object>::adopt(cb.createNetwork(record.get()));
    if (!network) return say(engine, "entry <" + key + "> makes no network, ignored");
    if (cb.addNetwork) cb.addNetwork(network.get(), engine.context);
    syncPassword(engine, network.get());
    say(engine, "added <" + key + "> from the cloud");
}

void checkSyncState(KnownNetRelay& engine) {
    if (!engine.callbacks.copyAllNetworks) return;
    auto networks = Ref<prim::Array>::adopt(engine.callbacks.copyAllNetworks(engine.context));
    size_t synced = 0;
    if (networks) {
        for (const auto& v : *networks) {
            auto* network = const_cast<prim::Value*>(v.get());
            std::string ssid;
            if (!recordOf(engine, network, &ssid) || !engine.store->objectForKey(ssid)) continue;
            if (!passwordPresent(engine, network)) continue;
            engine.callbacks.setPasswordSyncState(network, true);
            ++synced;
        }
    }
    say(engine, "passwords of " + std::to_string(synced) + " cloud networks syncing");
}

void perform(KnownNetRelay& engine) {
    std::deque<KnownNetRelay::Work> work;
    {
        std::lock_guard lock(engine.inbox->mu);
        work.swap(engine.inbox->pending);
    }
    for (auto& w : work) {
        switch (w.kind) {
        case KnownNetRelay::Work::Upload: upload(engine, w.network.get()); break;
        case KnownNetRelay::Work::Delete: erase(engine, w.network.get()); break;
        case KnownNetRelay::Work::CloudChange: takeCloudChange(engine, w.key); break;
        case KnownNetRelay::Work::CheckSyncState: checkSyncState(engine); break;
        }
    }
}

} // namespace

void KnownNetRelay::Inbox::post(Work work) {
    std::lock_guard lock(mu);
    pending.push_back(std::move(work));
    if (loop && source) {
        source->signal();
        loop->wakeUp();
    }
}

prim::TypeID KnownNetRelay::staticTypeID() {
    static const prim::TypeID id = prim::registerType("KnownNetRelay");
    return id;
}

KnownNetRelay::~KnownNetRelay() {
    if (store) store->removeExternalChangeObserver(observer);
    std::lock_guard lock(inbox->mu);
    if (inbox->source) inbox->source->invalidate();
    inbox->loop = nullptr;
}

KnownNetRelay* KnownNetRelayCreate(const void*) {
    auto store = cloudStore();
    if (!store) return nullptr;
    auto* engine = new KnownNetRelay;
    engine->store = store;
    engine->inbox->source = runloop::Source::create([engine] { perform(*engine); });
    // Changes of other devices, whatever queue the store reports on, wait
    // for the scheduled loop.
    engine->observer = store->addExternalChangeObserver(
        dispatch::Queue::create("com.corvex.knownnetrelay.changes"),
        [inbox = engine->inbox](const kvstore::ExternalChange& change) {
            auto keys = change.changedKeys();
            if (keys.empty() && change.reason() != kvstore::GndUbiquitousKeyValueStoreQuotaViolationChange) {
                auto all = change.store->dictionaryRepresentation();
                for (const auto& k : all->keys())
                    if (auto s = prim::cast<String>(k)) keys.push_back(s->value());
            }
            for (auto& k : keys) inbox->post({KnownNetRelay::Work::CloudChange, nullptr, std::move(k)});
        });
    return engine;
}

void KnownNetRelayRegisterCallbacks(KnownNetRelay* engine, const KnownNetRelayCallbacks* callbacks, void* context,
                                    const char* clientName) {
    if (!engine) return;
    engine->callbacks = callbacks ? *callbacks : KnownNetRelayCallbacks{};
    engine->context = context;
    engine->clientName = clientName ? clientName : "";
}

void KnownNetRelayScheduleWithRunLoop(KnownNetRelay* engine, runloop::RunLoop* loop, const runloop::Mode& mode) {
    if (!engine || !loop) return;
    auto& inbox = *engine->inbox;
    std::lock_guard lock(inbox.mu);
    if (inbox.loop) inbox.loop->removeSource(inbox.source, inbox.mode);
    inbox.loop = loop;
    inbox.mode = mode;
    loop->addSource(inbox.source, mode);
    if (!inbox.pending.empty()) {
        inbox.source->signal();
        loop->wakeUp();
    }
}

void KnownNetRelayUnScheduleWithRunLoop(KnownNetRelay* engine, runloop::RunLoop* loop, const runloop::Mode& mode) {
    if (!engine || !loop) return;
    auto& inbox = *engine->inbox;
    std::lock_guard lock(inbox.mu);
    if (inbox.loop != loop || inbox.mode != mode) return;
    loop->removeSource(inbox.source, mode);
    inbox.loop = nullptr;
}

void KnownNetRelayAddNetworkToCloud(KnownNetRelay* engine, prim::Object* network) {
    if (engine && network) engine->inbox->post({KnownNetRelay::Work::Upload, Ref<prim::Object>::retain(network), {}});
}

void KnownNetRelayRemoveNetworkFromCloud(KnownNetRelay* engine, prim::Object* network) {
    if (engine && network) engine->inbox->post({KnownNetRelay::Work::Delete, Ref<prim::Object>::retain(network), {}});
}

void KnownNetRelayCheckCredstoreSyncState(KnownNetRelay* engine) {
    if (engine) engine->inbox->post({KnownNetRelay::Work::CheckSyncState, nullptr, {}});
}

Ref<Dictionary> KnownNetRelayCopyCloudRecords() {
    auto store = cloudStore();
    if (!store) return nullptr;
    (void)store->synchronize();
    return store->dictionaryRepresentation();
}

bool KnownNetRelayInjectCloudChange(const std::string& key, const Ref<prim::Value>& record) {
    auto store = cloudStore();
    if (!store) return false;
    if (record) {
        if (!store->setObjectForKey(record, key)) return false;
    } else {
        store->removeObjectForKey(key);
    }
    if (!store->synchronize()) return false;
    // Other processes hear of it from the store; this one, as from another device.
    store->postExternalChangeNotification(kvstore::GndUbiquitousKeyValueStoreServerChange, {key});
    return true;
}

} // namespace tessel::knownnetrelay
