/*
 * Turns link reports made on the stack's thread into device-level events handled on a queue. Each
 * static entry point copies what it needs and posts a handler; the handler finds the device,
 * updates the link map and then calls a copy of the listener list. Reports count only between
 * stackDidStart and stackDidStop, which flip the flag the handlers test first. One mutex guards
 * the map, the flags and the hooks, another the listeners, and both are released before hooks or
 * listeners run, so these may call back into the tracker.
 */
#include "bluetooth/server/clients/gatt_connection_tracker.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "bluetooth/stack/runtime/runtime.h"
#include "platform/log/log.h"

namespace kelp {
namespace {
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Core");
constexpr ZB_STATUS kInvalidState = ZB_STATUS(408);
constexpr ZB_STATUS kNotTracked = ZB_STATUS(1);

void* ptr(const void* p) { return const_cast<void*>(p); }

// A tracked record may have been released by the stack (its disconnect
// report still queued) or reused for another link: it is read only while
// the stack still lists it as the link that was reported.
bool readLinkTarget(ZB_HCI_CONNECTION* connection, int32_t stackId, GattLinkTarget* out) {
    ZB_StackLock_Acquire();
    bool live = false;
    // The stack id catches a reused record: a link stored with id 7 whose memory now carries id 9
    // matches neither branch, so the result is false and out stays untouched.
    if (ZB_HCI_IsLeConnection(connection) && connection->stackId == stackId) {
        const ZB_HCI_LE_VIEW& le = connection->le;
        // The copy starts one byte into the stack's LE address, so the six bytes after the first
        // one fill the target; the classic address below is copied from its start.
        std::memcpy(out->address, (le.hasIdentity ? le.identityAddr : le.addr) + 1, sizeof out->address);
        live = true;
    } else if (ZB_HCI_IsAclConnection(connection) && connection->stackId == stackId) {
        std::memcpy(out->address, connection->acl.addr, sizeof out->address);
        live = true;
    }
    if (live) out->handle = connection->lmHandle;
    ZB_StackLock_Release();
    return live;
}
} // namespace

GattConnectionTracker* GattConnectionTracker::instance() {
    // Allocated once and never deleted, so the raw pointer captured by queued handlers stays valid
    // even during process exit.
    static GattConnectionTracker* tracker = new GattConnectionTracker();
    return tracker;
}

void GattConnectionTracker::setHooks(GattConnectionTrackerHooks hooks) {
    std::function<void()> add;
    {
        std::lock_guard<std::mutex> lock(mu_);
        hooks_ = std::move(hooks);
        // When start() has already run, it may have found an empty addToStack, so the new hook is
        // run here instead. It is copied under the lock and called after it, since mu_ is not
        // recursive.
        if (joined_) add = hooks_.addToStack;
    }
    if (add) add();
}

void GattConnectionTracker::start() {
    std::function<void()> add;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // The flag makes a repeated start() a no-op, and stop() mirrors it, so the join and leave
        // hooks alternate however often either is called.
        if (joined_) return;
        joined_ = true;
        add = hooks_.addToStack;
    }
    if (add) add();
}

void GattConnectionTracker::stop() {
    std::function<void()> remove;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!joined_) return;
        joined_ = false;
        remove = hooks_.removeFromStack;
    }
    if (remove) remove();
}

tessel::dispatch::QueuePtr GattConnectionTracker::queue() {
    std::lock_guard<std::mutex> lock(mu_);
    // The hook's queue wins over the private one, which is created on first need and then kept.
    // Swapping the hook redirects later posts; work already posted stays where it was queued.
    if (hooks_.queue) return hooks_.queue;
    if (!ownQueue_) ownQueue_ = tessel::dispatch::Queue::create("com.corvex.bluetooth.gatt-tracker");
    return ownQueue_;
}

void GattConnectionTracker::post(std::function<void()> work) { queue()->async(std::move(work)); }

// Waits by queueing an empty block behind the earlier reports, which relies on the queue running
// its work in order.
void GattConnectionTracker::flush() { queue()->sync([] {}); }

void GattConnectionTracker::stackDidStart() {
    std::function<void()> registerLinks;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Set before the registration hook runs, so that a link reported as soon as the callbacks
        // are registered is not dropped by the handlers' started_ test.
        started_ = true;
        registerLinks = hooks_.registerWithGatt;
    }
    if (registerLinks) registerLinks();
}

void GattConnectionTracker::stackDidStop() {
    std::function<void()> clear;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Flag and map change under one lock, so a concurrent getTransport goes straight from 0 to
        // 408 without passing through 1. Reports still queued then find started_ false and are
        // discarded.
        started_ = false;
        links_.clear();
        clear = hooks_.clearGattRegistration;
    }
    if (clear) clear();
}

void GattConnectionTracker::addListener(GattConnectionListener* listener) {
    std::lock_guard<std::mutex> lock(listenersMu_);
    // Listeners are compared by pointer, so adding one twice still yields one call per event.
    if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) listeners_.push_back(listener);
    listeners_.shrink_to_fit();
}

void GattConnectionTracker::removeListener(GattConnectionListener* listener) {
    std::lock_guard<std::mutex> lock(listenersMu_);
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
    listeners_.shrink_to_fit();
}

std::vector<GattConnectionListener*> GattConnectionTracker::listenersCopy() const {
    std::lock_guard<std::mutex> lock(listenersMu_);
    // Returning a copy lets a listener add or remove listeners from inside a callback without
    // upsetting the loop; the change shows from the next event on.
    return listeners_;
}

ZB_STATUS GattConnectionTracker::getTransport(const LePeerId& device, uint32_t* transport) const {
    std::lock_guard<std::mutex> lock(mu_);
    if (!started_) return kInvalidState;
    auto it = links_.find(device);
    if (it == links_.end()) return kNotTracked;
    // The output may be null when just the status matters, and it is left unwritten on both
    // failure paths.
    if (transport) *transport = it->second.transport;
    return ZB_STATUS(0);
}

bool GattConnectionTracker::isTracked(const LePeerId& device) const {
    std::lock_guard<std::mutex> lock(mu_);
    return started_ && links_.count(device) != 0;
}

void GattConnectionTracker::setHighPriorityStream(const LePeerId& device, bool enable, uint32_t durationMs) {
    const std::string text = UUIDToString(device.data());
    kLog.notice("%s high priority stream for %d ms for device UUID %s", enable ? "Enabling" : "Disabling",
                int(durationMs), text.c_str());
    // The link is copied out so that mu_ is released before readLinkTarget takes the stack lock;
    // the two are not held together here.
    std::optional<Link> link;
    std::function<void(const GattLinkTarget&, bool, uint32_t)> apply;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (started_) {
            if (auto it = links_.find(device); it != links_.end()) link = it->second;
        }
        apply = hooks_.setHighPriorityStream;
    }
    GattLinkTarget target;
    // A stopped stack, an untracked device and a record that no longer matches its stack id all
    // end here, and the hook is not called.
    if (!link || !readLinkTarget(link->connection, link->stackId, &target)) {
        kLog.error("Unable to find acl connection handle for %s", text.c_str());
        return;
    }
    if (apply) apply(target, enable, durationMs);
}

void GattConnectionTracker::linkConnected(ZB_HCI_CONNECTION* connection, uint16_t session, void* bearer,
                                          uint32_t transport, ZB_STATUS status) {
    // The record is read here, on the stack thread, where it is alive.
    LinkAddress address;
    if (connection != nullptr) address.stackId = connection->stackId;
    if (transport == kGattTransportLe && ZB_HCI_IsLeConnection(connection)) {
        address.le = PackStackAddress(connection->le.hasIdentity ? connection->le.identityAddr : connection->le.addr);
    } else if (transport != kGattTransportLe && connection != nullptr) {
        std::memcpy(address.acl, connection->acl.addr, sizeof address.acl);
        address.hasAcl = true;
    }
    auto* t = instance();
    // Captured by value: the handler gets the address copy and uses the record pointer as an
    // identity, without reading the record's fields itself.
    t->post([=] { t->handleConnected(connection, session, bearer, transport, status, address); });
}

void GattConnectionTracker::linkDisconnected(ZB_HCI_CONNECTION* connection, ZB_STATUS reason) {
    auto* t = instance();
    t->post([=] { t->handleDisconnected(connection, reason); });
}

void GattConnectionTracker::linkReady(ZB_HCI_CONNECTION* connection, uint8_t flag, uint16_t mtu, ZB_STATUS status) {
    auto* t = instance();
    t->post([=] { t->handleReady(connection, flag, mtu, status); });
}

const GATT_LE_CALLBACKS* GattConnectionTracker::stackCallbacks() {
    // The stack passes the link's attribute-database record where the
    // listeners expect the bearer value.
    static const GATT_LE_CALLBACKS callbacks = {
        [](ZB_HCI_CONNECTION* connection, uint16_t handle, LE_ATT_DB_LINK* link, uint8_t transport, ZB_STATUS status) {
            linkConnected(connection, handle, link, transport, status);
        },
        linkDisconnected, linkReady};
    return &callbacks;
}

void GattConnectionTracker::handleConnected(ZB_HCI_CONNECTION* connection, uint16_t session, void* bearer,
                                            uint32_t transport, ZB_STATUS status, LinkAddress address) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!started_) return;
    }
    if (status != 0) {
        kLog.error("Gatt device connected with error %{bluetooth:ZB_STATUS}u", unsigned(status));
        return;
    }
    kLog.notice("Gatt device connected on transport %d on handle %p with status %{bluetooth:ZB_STATUS}u",
                int(transport), ptr(connection), unsigned(status));
    LePeerId device{};
    if (transport == kGattTransportLe) {
        // The stack reports the ATT bearer before the LE connection manager
        // hears of the link, so the manager may not hold it yet: the device
        // is then the one the link's address names, as the manager finds it.
        if (!LeConnectionManager::instance()->getUuidForConnection(connection, &device)) {
            // Zero means that no LE address could be copied on the stack thread, so there is
            // nothing to identify the device by and the report is dropped.
            if (address.le == 0) return;
            device = LeDeviceManager::instance()->trackAddress(address.le, true, false);
        }
    } else {
        if (!address.hasAcl) return;
        device = LeDeviceManager::instance()->trackAddress(address.acl, 0);
    }
    // An all-zero identifier means no device was found; storing it would file unrelated links
    // under one key.
    if (device == LePeerId{}) return;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Tested again because the lock was dropped during the device lookup. If stackDidStop ran
        // meanwhile, inserting now would put a stale link into the map it had just cleared.
        if (!started_) return;
        // The map holds one link per device, so a newer one replaces the older: after an LE report
        // (2) and then a classic one (1) for the same device, getTransport gives 1.
        links_[device] = Link{connection, transport, address.stackId};
    }
    kLog.notice("%s transport=%s handle=%p", UUIDToString(device.data()).c_str(),
                transport == kGattTransportLe ? "LE" : "CLASSIC", ptr(connection));
    for (auto* l : listenersCopy()) l->gattConnected(device, session, bearer);
}

void GattConnectionTracker::handleDisconnected(ZB_HCI_CONNECTION* connection, ZB_STATUS reason) {
    LePeerId device{};
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!started_) return;
        kLog.notice("Gatt device disconnected on handle %p with status %{bluetooth:ZB_STATUS}u", ptr(connection),
                    unsigned(reason));
        // The map is keyed by device while the report names a record, so the entry is found by a
        // linear search on the pointer.
        for (auto& [id, link] : links_) {
            if (link.connection != connection) continue;
            device = id;
            found = true;
            break;
        }
    }
    if (!found) {
        kLog.error("GATT disconnected with handle that's not tracked");
        return;
    }
    // Listeners are told before the entry is erased, so during gattDisconnected they can still ask
    // getTransport which transport the link used. The lock is free at this point, which those
    // queries need.
    for (auto* l : listenersCopy()) l->gattDisconnected(device);
    std::lock_guard<std::mutex> lock(mu_);
    links_.erase(device);
}

void GattConnectionTracker::handleReady(ZB_HCI_CONNECTION* connection, uint8_t flag, uint16_t mtu, ZB_STATUS status) {
    LePeerId device{};
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!started_) return;
    }
    if (status != 0) {
        kLog.error("Gatt device connected with error %{bluetooth:ZB_STATUS}u", unsigned(status));
        return;
    }
    kLog.notice("Gatt device ready with mtu %d and status %{bluetooth:ZB_STATUS}u", int(mtu), unsigned(status));
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Finds links that handleConnected has already stored, so the connected report must be
        // handled first. A record without an entry, for example one whose connection failed, is
        // ignored without an event.
        auto it = std::find_if(links_.begin(), links_.end(), [&](auto& e) { return e.second.connection == connection; });
        if (it == links_.end()) return;
        device = it->first;
    }
    for (auto* l : listenersCopy()) l->gattReady(device, flag, mtu);
}

} // namespace kelp
