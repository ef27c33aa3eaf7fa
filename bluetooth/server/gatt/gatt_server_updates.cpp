// What the server keeps of each connected peer: its ATT session, its client
// configuration, the Service Changed range of bonded peers, and the queue of
// notifications and indications with its three stall conditions (a device
// in an MTU exchange, a full transmit queue, an unconfirmed indication).
#include <algorithm>

#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/gatt/gatt_server.h"
#include "bluetooth/server/le/le_device.h"
#include "platform/log/log.h"

namespace kelp {
namespace {
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.GATT");

std::string text(const LePeerId& device) { return LeDeviceUuidString(device); }

} // namespace

bool GattServer::isPaired(const LePeerId& device) { return peers_.isPaired(device); }

bool GattServer::isConnected(const LePeerId& device) { return peers_.isConnected(device); }

// Wipes the per-peer state under one lock, so no other holder of mutex_ sees a queue without its
// stall flags or the reverse. The recorded Service Changed ranges are left out:
// serviceChangedRanges_ is not touched here, so a peer's range outlives this call.
void GattServer::clearPeerState() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    pendingTransactions_.clear();
    subscriptions_.clear();
    updateQueue_.clear();
    txQueueFull_ = false;
    stalledDevices_.clear();
    serverIndications_.clear();
    appIndications_.clear();
    preparedWrites_.clear();
    deviceSessions_.clear();
}

// Stores the ATT session first and only then replays a pending Service Changed range. The order
// matters because processUpdates drops an update for a device that has no entry in
// deviceSessions_.
void GattServer::deviceConnected(const LePeerId& device, uint16_t, LE_ATT_DB_LINK* session) {
    kLog.notice("GattServer device \"%s\" connected for session %p", text(device), static_cast<void*>(session));
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (session == nullptr) {
            kLog.error("GattServer, ATT db is NULL!");
            return;
        }
        deviceSessions_[device] = session;
    }
    // The security manager is asked without the mutex held.
    const bool paired = isPaired(device);
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    uint16_t start = 0, end = 0;
    // A peer whose range is 0 to 0 has subscribed but missed nothing, so nothing is sent.
    // Otherwise the stored range is merged with itself, which leaves it unchanged, and
    // markServiceChanged queues the indication.
    if (paired && serviceChangedRange(device, &start, &end) && (start != 0 || end != 0))
        markServiceChanged(&device, start, end);
}

// Tells the listener about each active subscription before forgetDevice removes the entries it is
// read from. Updates still queued for the device stay in updateQueue_; processUpdates drops them
// when it finds the device no longer connected.
void GattServer::deviceDisconnected(const LePeerId& device) {
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (deviceSessions_.erase(device) == 0)
            kLog.error("GattServer disconnected but cannot find session for device \"%s\"", text(device));
        for (const auto& [descriptor, list] : subscriptions_)
            for (const auto& s : list)
                if (s.device == device && s.configuration != 0) {
                    // The id is copied so that the posted call does not depend on the descriptor
                    // still existing when it runs.
                    const uint32_t id = descriptor->attributeId;
                    post([=](GattServerListener* l) { l->unsubscribed(id, device); });
                }
        forgetDevice(device);
    }
    // Runs after the scope above has released its hold on mutex_.
    compactDatabase();
}

// Subscriptions, stalls and unconfirmed indications go for every device, but the Service Changed
// entry goes only for an unpaired one. A bonded peer can thus be told on its next connection what
// changed while it was away.
void GattServer::forgetDevice(const LePeerId& device) {
    const bool paired = isPaired(device);
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    serverIndications_.erase(device);
    appIndications_.erase(device);
    stalledDevices_.erase(device);
    if (!paired)
        serviceChangedRanges_.erase(std::remove_if(serviceChangedRanges_.begin(), serviceChangedRanges_.end(),
                                                   [&](const ServiceChangedRange& r) { return r.device == device; }),
                                    serviceChangedRanges_.end());
    for (auto& [descriptor, list] : subscriptions_)
        list.erase(std::remove_if(list.begin(), list.end(), [&](const DeviceSubscription& s) { return s.device == device; }),
                   list.end());
}

// A peer may subscribe to Service Changed before it pairs, and recordConfiguration stores the flag
// only for paired peers. A successful pairing, status 0, therefore catches up by storing it here.
void GattServer::pairingCompleted(const LeDeviceUuid& device, uint8_t status) {
    if (status != 0) return;
    uint16_t start = 0, end = 0;
    if (serviceChangedRange(device, &start, &end)) peers_.storeServiceChanged(device, true);
}

// A connected peer keeps its state until it disconnects; deviceDisconnected then calls
// forgetDevice, which asks again whether the peer is paired and so drops the Service Changed range
// as well.
void GattServer::deviceUnpaired(const LeDeviceUuid& device) {
    if (!isConnected(device)) forgetDevice(device);
}

// The name is captured by copy, since the caller's string may be gone when the queue runs the
// block, and mutex_ is taken there and not on the calling thread.
void GattServer::deviceNameChanged(const std::string& name) {
    GetShoalkitQueue()->async([this, name] {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        deviceName_ = name;
    });
}

// Returns true when the peer has a Service Changed entry, even one of 0 to 0, so the result
// doubles as the subscription test in processUpdates. Either output may be null, and both are left
// untouched when the result is false.
bool GattServer::serviceChangedRange(const LePeerId& device, uint16_t* start, uint16_t* end) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (const auto& r : serviceChangedRanges_)
        if (r.device == device) {
            if (start) *start = r.start;
            if (end) *end = r.end;
            return true;
        }
    return false;
}

// Applies a client configuration value written by a peer. Service Changed is kept apart in
// serviceChangedRanges_ and mirrored to storage for paired peers, with no listener call; other
// descriptors go to subscriptions_ and are reported.
void GattServer::recordConfiguration(GattConfigDescriptor* descriptor, const LePeerId& device, uint16_t value) {
    if (descriptor == serviceChangedDescriptor_) {
        auto it = std::find_if(serviceChangedRanges_.begin(), serviceChangedRanges_.end(),
                               [&](const ServiceChangedRange& r) { return r.device == device; });
        if (it != serviceChangedRanges_.end()) {
            // A repeated subscribe must not reset the entry, or a range still waiting to be
            // indicated would be lost.
            if (value != 0) return;
            serviceChangedRanges_.erase(it);
            if (isPaired(device)) peers_.storeServiceChanged(device, false);
        } else if (value != 0) {
            // The new entry starts at 0 to 0, which means subscribed with no change pending.
            serviceChangedRanges_.push_back({device, 0, 0});
            if (isPaired(device)) peers_.storeServiceChanged(device, true);
        }
        return;
    }
    auto& list = subscriptions_[descriptor];
    auto it = std::find_if(list.begin(), list.end(), [&](const DeviceSubscription& s) { return s.device == device; });
    // Moving between nonzero values, say from 1 to 2, updates the entry in place and posts
    // nothing, because the listener already counts the device as subscribed.
    if (it != list.end() && value != 0) {
        it->configuration = value;
        return;
    }
    if (it != list.end()) list.erase(it);
    else if (value != 0) list.push_back({device, value});
    const uint32_t id = descriptor->attributeId;
    if (value != 0) post([=](GattServerListener* l) { l->subscribed(id, device, value == 1); });
    else post([=](GattServerListener* l) { l->unsubscribed(id, device); });
}

// Widens the pending range of one peer, or of every recorded peer when device is null, and queues
// an indication for those connected while the server is started. For the others the range simply
// waits until deviceConnected replays it.
void GattServer::markServiceChanged(const LePeerId* device, uint16_t start, uint16_t end) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    bool queued = false;
    for (auto& r : serviceChangedRanges_) {
        if (device != nullptr && r.device != *device) continue;
        // A start of 0 means no range yet, and a plain minimum would keep it at 0 for good. With
        // 0x0010 to 0x0020 recorded, a change of 0x0005 to 0x0018 gives 0x0005 to 0x0020.
        r.start = r.start == 0 ? start : std::min(r.start, start);
        r.end = std::max(r.end, end);
        if (!started_ || !isConnected(r.device)) continue;
        // Both handles go out low byte first: 0x0012 to 0x0134 becomes 12 00 34 01. The bytes are
        // a snapshot, so a later widening queues its own update.
        const uint8_t bytes[4] = {uint8_t(r.start), uint8_t(r.start >> 8), uint8_t(r.end), uint8_t(r.end >> 8)};
        PendingUpdate update;
        update.devices = {r.device};
        update.characteristic = serviceChangedCharacteristic_;
        update.descriptor = serviceChangedDescriptor_;
        update.value = ByteBuffer::create(bytes, sizeof bytes);
        updateQueue_.push_back(std::move(update));
        queued = true;
    }
    if (queued) processUpdates();
}

// Queues one value for an app session and tries to send it at once. An empty device list means
// every current subscriber of the characteristic. Named devices are not checked here;
// processUpdates drops those that are not subscribed.
void GattServer::sendUpdate(void* session, const std::vector<LePeerId>& devices, uint32_t characteristicId,
                            const RefPtr<ByteBuffer>& value) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!started_) return;
    // A session may have one update in the queue at a time. A second one is refused without a
    // readyForUpdates call, since the first is still pending.
    if (std::any_of(updateQueue_.begin(), updateQueue_.end(), [&](const PendingUpdate& u) { return u.session == session; })) {
        const std::string name = listener_ != nullptr ? listener_->sessionName(session) : std::string();
        kLog.error("Ignoring update for session \"%{public}s\" as there is already one queued", name);
        return;
    }
    GattAttribute* attribute = findAttribute(characteristicId);
    GattCharacteristicDecl* characteristic =
        attribute != nullptr && attribute->isType(kGattCharacteristic) ? static_cast<GattCharacteristicDecl*>(attribute)
                                                                        : nullptr;
    GattConfigDescriptor* descriptor = nullptr;
    PendingUpdate update;
    if (characteristic == nullptr) {
        kLog.error("Unable to find characteristic with ID 0x%x!", characteristicId);
    } else if ((descriptor = static_cast<GattConfigDescriptor*>(
                    characteristic->findDescriptor(kGattClientConfiguration))) == nullptr) {
        kLog.error("Unable to find Client Characteristic Configuration Descriptor for %{public}s!",
                   characteristic->toString());
    } else {
        update.devices = devices;
        if (update.devices.empty()) {
            auto it = subscriptions_.find(descriptor);
            if (it != subscriptions_.end())
                for (const auto& s : it->second)
                    if (s.configuration != 0) update.devices.push_back(s.device);
            if (update.devices.empty())
                kLog.error("No subscribed devices for %{public}s!", characteristic->toString());
        }
    }
    // Reached when the characteristic or its configuration descriptor is missing, or when nobody
    // is subscribed. The session is told it may go on, as no queued update will do so later.
    if (update.devices.empty()) {
        post([=](GattServerListener* l) { l->readyForUpdates(session); });
        return;
    }
    update.session = session;
    update.characteristic = characteristic;
    update.descriptor = descriptor;
    update.value = value;
    updateQueue_.push_back(std::move(update));
    processUpdates();
}

// Walks the queue in order and tries each device of each update. Devices that must wait are
// collected in remaining and stay with the update; those sent, gone or failed drop out, so a later
// pass never sends to them twice. It is called again whenever one of the stall conditions may have
// cleared.
void GattServer::processUpdates() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (txQueueFull_) {
        kLog.notice("Not sending updates as TX queue is full");
        return;
    }
    for (size_t i = 0; i < updateQueue_.size();) {
        PendingUpdate& u = updateQueue_[i];
        // Updates queued by markServiceChanged carry no session, and that is how they are told
        // from app updates throughout this loop.
        const bool server = u.session == nullptr;
        if (!server && (u.descriptor == nullptr || subscriptions_.count(u.descriptor) == 0)) {
            kLog.error("Client config went away while waiting to send update!");
            // The session is copied before the erase, because u refers to a slot that the erase
            // removes or refills. The index stays put, as the next update moves into it.
            void* session = u.session;
            updateQueue_.erase(updateQueue_.begin() + long(i));
            post([=](GattServerListener* l) { l->readyForUpdates(session); });
            continue;
        }
        std::vector<LePeerId> remaining;
        bool stop = false;
        for (size_t d = 0; d < u.devices.size(); ++d) {
            const LePeerId device = u.devices[d];
            if (stop) {
                remaining.push_back(device);
                continue;
            }
            if (!isConnected(device)) {
                kLog.notice("Dropping update of device \"%s\" as it is no longer connected", text(device));
                continue;
            }
            if (stalledDevices_.count(device)) {
                kLog.notice("Skipping update of device \"%s\" as it is being stalled", text(device));
                remaining.push_back(device);
                continue;
            }
            int mode = 0; // 1 notification, 2 indication
            if (server) {
                if (serviceChangedRange(device, nullptr, nullptr)) mode = 2;
            } else {
                // Configuration 2 gives an indication and any other nonzero value a notification,
                // so 3, with both bits set, is notified. Without a matching entry mode stays 0 and
                // the device is dropped.
                for (const auto& s : subscriptions_[u.descriptor])
                    if (s.device == device) mode = s.configuration == 0 ? 0 : s.configuration == 2 ? 2 : 1;
            }
            if (mode == 0) {
                kLog.notice("Dropping update of device \"%s\" as it is no longer subscribed", text(device));
                continue;
            }
            // ATT allows one unconfirmed indication per peer, so app and server indications block
            // each other. Notifications need no confirmation and pass.
            if (mode == 2 && (appIndications_.count(device) || serverIndications_.count(device))) {
                kLog.notice("Skipping update of device \"%s\" as we're still waiting on an indication response",
                            text(device));
                remaining.push_back(device);
                continue;
            }
            auto session = deviceSessions_.find(device);
            if (session == deviceSessions_.end()) {
                kLog.notice("Dropping update of device \"%s\" as we have no ATT session", text(device));
                continue;
            }
            kLog.notice("Sending %{public}s to device \"%s\"", mode == 2 ? "indication" : "notification", text(device));
            ZB_STATUS status;
            {
                // The stack lock is taken while mutex_ is held, as in getMtuForDevice. Code that
                // took the two in the opposite order could deadlock with this.
                StackLockGuard stack;
                status = peers_.sendUpdate(session->second, u.characteristic->record(), mode == 1,
                                           ByteBuffer::data(u.value), uint16_t(ByteBuffer::length(u.value)));
            }
            if (status == ZB_OK) {
                if (mode == 2) {
                    // Records who waits for the confirmation; indicationDone looks here to decide
                    // whether to clear a range or to wake an app session.
                    if (server) serverIndications_.insert(device);
                    else appIndications_[device] = u.session;
                    u.inFlight = true;
                }
            } else if (status == ZB_STATUS(146)) {
                kLog.notice("Stalling updates to device \"%s\" as it is performing an MTU exchange", text(device));
                // Only this device is held back, until readyEvent arrives for its session; other
                // devices go on receiving.
                stalledDevices_.insert(device);
                u.inFlight = true;
                remaining.push_back(device);
            } else if (status == ZB_STATUS(410)) {
                kLog.notice("TX queue is full - stalling all updates");
                // The transmit queue is shared, so the whole pass ends. With devices A, B and C,
                // if A is sent and B hits the full queue, B and C remain and A is not sent again.
                txQueueFull_ = true;
                remaining.push_back(device);
                stop = true;
            } else {
                kLog.error("Failed to send update to device \"%s\" with result %{bluetooth:ZB_STATUS}u", text(device),
                           unsigned(status));
            }
        }
        u.devices = std::move(remaining);
        if (stop) return;
        if (!u.devices.empty()) {
            ++i;
            continue;
        }
        // After an indication the session hears from indicationDone, once the peer has confirmed,
        // and not here. Server updates have no session to tell.
        const bool ready = !u.inFlight && !server;
        void* session = u.session;
        updateQueue_.erase(updateQueue_.begin() + long(i));
        if (ready) post([=](GattServerListener* l) { l->readyForUpdates(session); });
    }
}

// Handles a peer's confirmation, then runs the queue again, since an indication held back for this
// device may now go out.
void GattServer::indicationDone(LE_ATT_DB_LINK* session) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    LePeerId device{};
    if (!deviceForSession(session, &device)) {
        kLog.error("Session not found in fDeviceSessions");
        return;
    }
    if (serverIndications_.erase(device) != 0) {
        kLog.notice("%s - Server Indication - Device:%s", "indicationConfirmed", text(device));
        // The range is cleared only on confirmation. If the link drops earlier, a bonded peer
        // still has it and gets it again on reconnecting.
        for (auto& r : serviceChangedRanges_)
            if (r.device == device) r.start = r.end = 0;
    } else if (auto it = appIndications_.find(device); it != appIndications_.end()) {
        kLog.notice("%s - App Indication - Device:%s", "indicationConfirmed", text(device));
        void* app = it->second;
        appIndications_.erase(it);
        post([=](GattServerListener* l) { l->readyForUpdates(app); });
    } else {
        kLog.notice("%s - Unexpected Response - Device:%s", "indicationConfirmed", text(device));
    }
    processUpdates();
}

// A null session means the shared transmit queue has room again; any other session names the one
// device whose stall is over.
void GattServer::readyEvent(LE_ATT_DB_LINK* session) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (session == nullptr) {
        kLog.notice("Received update queue ready event from stack");
        txQueueFull_ = false;
        processUpdates();
        return;
    }
    LePeerId device{};
    if (!deviceForSession(session, &device)) {
        kLog.error("Session not found in fDeviceSessions");
        return;
    }
    kLog.notice("Received device \"%s\" ready event from stack", text(device));
    if (stalledDevices_.erase(device) != 0) processUpdates();
}

void GattServer::mtuChanged(LE_ATT_DB_LINK* session, uint16_t mtu) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    LePeerId device{};
    if (!deviceForSession(session, &device)) {
        kLog.error("Session not found in fDeviceSessions");
        return;
    }
    kLog.notice("MTU is now %u for device \"%s\"", unsigned(mtu), text(device));
    post([=](GattServerListener* l) { l->mtuChanged(device, mtu); });
}

uint16_t GattServer::getMtuForDevice(const LePeerId& device) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = deviceSessions_.find(device);
    if (it == deviceSessions_.end()) return kDefaultMtu;
    StackLockGuard stack;
    return peers_.sessionMtu(it->second);
}

// A device subscribed to several characteristics is listed once; seen filters the repeats while
// out keeps the order of first appearance.
std::vector<LePeerId> GattServer::getSubscribedDevices() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::set<LePeerId> seen;
    std::vector<LePeerId> out;
    for (const auto& [descriptor, list] : subscriptions_)
        for (const auto& s : list)
            if (s.configuration != 0 && seen.insert(s.device).second) out.push_back(s.device);
    return out;
}

// Appends device and characteristic id pairs to out without clearing it, so a device appears once
// per subscribed characteristic. The service is returned even when out is null, and the result is
// null when the id is unknown.
GattServiceDecl* GattServer::getSubscribers(uint32_t serviceId, std::vector<std::pair<LePeerId, uint32_t>>* out) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    GattServiceDecl* service = findService(serviceId);
    if (service == nullptr || out == nullptr) return service;
    for (const auto& c : service->characteristics)
        for (const auto& d : c->descriptors) {
            if (!d->isType(kGattClientConfiguration)) continue;
            auto it = subscriptions_.find(static_cast<GattConfigDescriptor*>(d.get()));
            if (it == subscriptions_.end()) continue;
            for (const auto& s : it->second)
                if (s.configuration != 0) out->push_back({s.device, c->attributeId});
        }
    return service;
}

// Counts updates, not devices, and includes Service Changed ones. An indication already sent to
// all its devices has left the queue, even if unconfirmed.
size_t GattServer::queuedUpdateCount() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return updateQueue_.size();
}

} // namespace kelp
