/*
 * Holds one client's classic discovery state and turns what a scan reports into callbacks to that
 * client. Reports come in through scanStarted, deviceFound, deviceChanged and deviceLost, update
 * the found list, and go out through sendScanEvent or sendDeviceEvent as blocks given to
 * CallbackMgr. matchDevice decides whether a device belongs to the agent; for advertised data it
 * weighs the cached EIR against the cached SDP records and asks for further queries through the
 * flag word. Registrations, keys and found devices each have their own lock, and events are sent
 * with the found-list lock released.
 */
#include "bluetooth/server/devices/discovery_agent.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "bluetooth/server/clients/bt_session_api.h"
#include "bluetooth/server/clients/session_manager.h"
#include "bluetooth/server/devices/data_elements.h"
#include "bluetooth/server/devices/device_manager.h"
#include "bluetooth/server/devices/scan_objects.h"
#include "platform/log/log.h"

namespace kelp {

namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Discovery");

// The SDP dirty byte: attribute 0xF000 of the cached PANU record.
constexpr uint16_t kPanuServiceClass = 0x1115;
constexpr uint16_t kDirtyByteAttribute = 0xF000;

// Which callback of a registration an event goes to.
constexpr uint32_t kScanEventSlot = 0;
constexpr uint32_t kDeviceEventSlot = 1;

// The lengths are compared first, so memcmp reads no further than the end of either buffer.
bool sameKey(const RefPtr<ByteBuffer>& key, const void* bytes, size_t length) {
    return ByteBuffer::length(key) == length && std::memcmp(ByteBuffer::data(key), bytes, length) == 0;
}

// Accepts 1 to kMaxKeyLength bytes, both ends included; addKey and removeKey call it before they
// take the key lock.
int32_t checkKey(const void* bytes, size_t length) {
    if (bytes == nullptr || length < 1 || length > DiscoveryAgent::kMaxKeyLength) return BT_ERROR_INVALID_ARGUMENT;
    return BT_SUCCESS;
}

// The client callback runs only while the session, the agent handle and
// the device handle all still resolve.
void dispatchEvent(BTSession session, uint32_t slot, uint64_t callback, uint64_t agentHandle, uint32_t kind,
                   uint64_t deviceHandle, uint32_t value, uint64_t context) {
    // Everything is captured by value: the block carries handles and numbers, and no reference to
    // the registration or the device it came from.
    CallbackMgr::dispatch(session, [=](const SessionPtr& found) {
        if (!found) return;
        SessionManager* sessions = SessionManager::instance();
        // Scan events pass kNoDeviceHandle as the device handle, a reserved value that counts as
        // valid, so one test serves both kinds of event.
        if (!sessions->isValidHandle(found->handle()) || !sessions->isValidHandle(agentHandle) ||
            !sessions->isValidHandle(deviceHandle))
            return;
        SendDiscoveryAgentEvent(found->handle(), slot, callback, agentHandle, kind, deviceHandle, value, context);
    });
}

} // namespace

const char* DiscoveryAgent::ScanEventName(uint32_t kind) {
    switch (kind) {
    case kScanStarted: return "scan started";
    case kScanStopped: return "scan stopped";
    case kQueryStarted: return "query started";
    case kQueryStopped: return "query stopped";
    default: return "unknown";
    }
}

const char* DiscoveryAgent::DeviceEventName(uint32_t kind) {
    switch (kind) {
    case kDeviceFound: return "device found";
    case kDeviceLost: return "device lost";
    case kDeviceChanged: return "device changed";
    default: return "unknown";
    }
}

// ---- Registrations and events ---------------------------------------------------------------

void DiscoveryAgent::addCallbacks(uint64_t agentHandle, uint64_t scanCallback, uint64_t deviceCallback,
                                  uint64_t context) {
    MutexGuard guard(callbackLock_);
    // The context is not compared: registering the same handle and callbacks with another context
    // changes nothing, and the first context stays in use.
    for (const Registration& r : registrations_)
        if (r.agentHandle == agentHandle && r.scanCallback == scanCallback && r.deviceCallback == deviceCallback)
            return;
    registrations_.push_back({agentHandle, scanCallback, deviceCallback, context});
}

void DiscoveryAgent::removeRegistrationsOf(uint64_t agentHandle) {
    MutexGuard guard(callbackLock_);
    std::erase_if(registrations_, [agentHandle](const Registration& r) { return r.agentHandle == agentHandle; });
}

// Works on a copy of the registrations, because removeRegistrationsOf erases from the real list
// during the loop and takes the same lock.
void DiscoveryAgent::sendScanEvent(uint32_t kind) {
    kLog.notice("Sending '%{public}s' event", ScanEventName(kind));
    std::vector<Registration> copy;
    {
        MutexGuard guard(callbackLock_);
        copy = registrations_;
    }
    for (const Registration& r : copy) {
        if (r.scanCallback == 0) continue;
        SessionPtr session = SessionManager::instance()->getSession(r.agentHandle);
        if (!session) {
            // A stop can arrive after the handle is gone without anything being wrong:
            // destroyAgent asks the scan to stop and releases the handle, while the stop event
            // waits for the scan's completion. So this case is not logged as an error.
            if (kind != kScanStopped) kLog.error("Found invalid handle - removing associated callbacks");
            removeRegistrationsOf(r.agentHandle);
            continue;
        }
        dispatchEvent(session->handle(), kScanEventSlot, r.scanCallback, r.agentHandle, kind, kNoDeviceHandle, 0,
                      r.context);
    }
}

void DiscoveryAgent::sendDeviceEvent(uint32_t kind, Device* device) {
    kLog.notice("Sending '%{public}s' event for device %{private}s", DeviceEventName(kind), device->description());
    std::vector<Registration> copy;
    {
        MutexGuard guard(callbackLock_);
        copy = registrations_;
    }
    for (const Registration& r : copy) {
        if (r.deviceCallback == 0) continue;
        SessionPtr session = SessionManager::instance()->getSession(r.agentHandle);
        // Device handles belong to an agent handle, so each registration looks up its own. A
        // result of 0 is treated like a dead session and costs the agent its registrations.
        const uint64_t deviceHandle = session ? DeviceManager::instance()->getHandleForDevice(r.agentHandle, device) : 0;
        if (!session || deviceHandle == 0) {
            kLog.error("Found invalid handle - removing associated callbacks");
            removeRegistrationsOf(r.agentHandle);
            continue;
        }
        // The known-info mask is read now, so the client gets the value from the time of the event
        // and not from the time the callback runs.
        dispatchEvent(session->handle(), kDeviceEventSlot, r.deviceCallback, r.agentHandle, kind, deviceHandle,
                      device->getKnownInfoMask(), r.context);
    }
}

// ---- Keys ---------------------------------------------------------------------------------------

int32_t DiscoveryAgent::addKey(const void* bytes, size_t length) {
    if (int32_t status = checkKey(bytes, length); status != BT_SUCCESS) return status;
    MutexGuard guard(keyLock_);
    // The limit is tested before the search for duplicates, so with 32 keys held even a key
    // already present gets 4 and not success.
    if (keys_.size() >= kMaxKeys) {
        kLog.error("Exceeded maximum amount of keys!");
        return 4;
    }
    for (const RefPtr<ByteBuffer>& key : keys_) {
        if (sameKey(key, bytes, length)) {
            kLog.notice("Key already exists");
            return BT_SUCCESS;
        }
    }
    keys_.push_back(ByteBuffer::create(bytes, length));
    return BT_SUCCESS;
}

int32_t DiscoveryAgent::removeKey(const void* bytes, size_t length) {
    if (int32_t status = checkKey(bytes, length); status != BT_SUCCESS) return status;
    MutexGuard guard(keyLock_);
    // Removing a key that is not held also succeeds.
    std::erase_if(keys_, [&](const RefPtr<ByteBuffer>& key) { return sameKey(key, bytes, length); });
    return BT_SUCCESS;
}

// ---- The found list ---------------------------------------------------------------------------

std::vector<Device*> DiscoveryAgent::getFoundDevices() {
    MutexGuard guard(foundLock_);
    return found_;
}

bool DiscoveryAgent::isFound(Device* device) {
    MutexGuard guard(foundLock_);
    return DeviceList::contains(found_, device);
}

void DiscoveryAgent::deviceFound(Device* device) {
    {
        MutexGuard guard(foundLock_);
        // The count is reset even for a device already in the list: each new report wipes out the
        // misses that lostSweep has counted, while the found event is sent just for the first one.
        missCounts_[device] = 0;
        if (DeviceList::contains(found_, device)) return;
        found_.push_back(device);
    }
    sendDeviceEvent(kDeviceFound, device);
}

void DiscoveryAgent::deviceLost(Device* device) {
    {
        MutexGuard guard(foundLock_);
        // A device not in the list ends here, so a loss reported twice sends one event.
        if (!DeviceList::remove(found_, device)) return;
        missCounts_.erase(device);
    }
    sendDeviceEvent(kDeviceLost, device);
}

void DiscoveryAgent::deviceChanged(Device* device) {
    const bool found = isFound(device);
    // With the advertised-data filter a change can move a device in or out of the list. Found and
    // matching sends changed, found and no longer matching becomes lost, not found but matching
    // becomes found, and neither still sends changed.
    if (filter() == kFilterAdvertisedData) {
        uint32_t flags = 0;
        // Passing false for eirChanged keeps this check from clearing the SDP records; the flags
        // are local and are not passed on.
        const bool matched = matchDevice(device, &flags, false);
        if (found) {
            if (matched) {
                sendDeviceEvent(kDeviceChanged, device);
            } else {
                kLog.notice("Device %{private}s no longer matches our service list", device->description());
                deviceLost(device);
            }
        } else if (matched) {
            deviceFound(device);
        } else {
            sendDeviceEvent(kDeviceChanged, device);
        }
        return;
    }
    if (found) {
        sendDeviceEvent(kDeviceChanged, device);
    } else {
        // Other filters are not tested again here: a change report for a device not in the list
        // adds it as found.
        kLog.notice("Got a device changed call for one we haven't found yet...");
        deviceFound(device);
    }
}

void DiscoveryAgent::scanStarted() {
    // queueScan reads this flag when it builds a scan, not when the scan starts, so a second scan
    // queued before the first one starts still counts as a first scan.
    firstScan_ = false;
    sendScanEvent(kScanStarted);
    // The sweep follows the event, so the losses it finds are sent after the scan's start.
    lostSweep(kLostAfterMs);
}

void DiscoveryAgent::scanStopped() { sendScanEvent(kScanStopped); }

void DiscoveryAgent::lostSweep(uint64_t afterMs) {
    MutexGuard guard(foundLock_);
    // A sweep that starts again after a loss counts each device's miss once.
    std::set<Device*> counted;
    for (size_t i = 0; i < found_.size();) {
        Device* device = found_[i];
        const ZB_Time seen = device->getLastInquiryTime();
        // Worked in 64-bit milliseconds so the product cannot overflow. Seen at 100 s 500 ms with
        // afterMs 20000 gives 120500, which splits into a deadline of 120 s 500 ms.
        const uint64_t due = uint64_t(seen.seconds) * 1000 + seen.milliseconds + afterMs;
        ZB_Time deadline{uint32_t(due / 1000), uint16_t(due % 1000)};
        // A passed deadline is not enough by itself: at a count of 0, as deviceFound leaves it,
        // the device is kept and its count goes up to 1 below.
        if (ZB_Time_HasExpired(&deadline) && missCounts_[device] > 0) {
            // deviceLost takes this lock itself and sends an event, so the lock is dropped around
            // it. The list may have changed meanwhile, which makes the index stale, so the walk
            // starts again at 0.
            guard.unlock();
            deviceLost(device);
            guard.lock();
            i = 0;
            continue;
        }
        if (counted.insert(device).second) ++missCounts_[device];
        ++i;
    }
}

// ---- Matching ---------------------------------------------------------------------------------

bool DiscoveryAgent::matchDevice(Device* device, uint32_t* flags, bool eirChanged) {
    uint32_t ignored = 0;
    if (flags == nullptr) flags = &ignored;
    switch (filter()) {
    case kFilterAllDevices:
        // Every device matches this filter; the flag only asks for a name request when the name is
        // still empty.
        if (device->getName().empty()) *flags |= kScanNeedsName;
        return true;
    case kFilterAdvertisedData:
        return advertisedDataMatch(device, flags, eirChanged);
    default:
        // For service masks the answer is left to checkDevice in the manager, which asks the
        // findSupportingServices hook next.
        return false;
    }
}

bool DiscoveryAgent::advertisedDataMatch(Device* device, uint32_t* flags, bool eirChanged) {
    const std::string text = device->description();
    // Without SDP records the EIR can justify a query but not a match, so the result is false
    // either way. sdpMatched gets a query for a device that matched earlier even if its EIR no
    // longer shows a key.
    if (!device->hasSdpRecords()) {
        const bool eirMatch = eirKeyTest(device);
        if (eirMatch || device->sdpMatched.load()) {
            if (eirMatch) kLog.notice("EIR matched for device %{private}s, requesting SDP", text);
            else
                kLog.notice("EIR previously matched for device %{private}s, requesting SDP for deadvertised service(s)",
                            text);
            *flags |= kScanNeedsSdp;
        }
        return false;
    }

    bool haveSdpByte = false;
    uint8_t sdpByte = 0;
    std::vector<ZB_DataElement> elements;
    const ZB_DataElement panu = BT_DataElement_Uuid16(kPanuServiceClass);
    // The byte counts only if the attribute yields exactly one element and that is a one-byte
    // unsigned integer; otherwise the device is treated as having no dirty byte.
    if (device->getSdpAttributeUuids(panu, kDirtyByteAttribute, &elements) && elements.size() == 1) {
        const ZB_DataElement& e = elements.front();
        if (e.type == ZB_DATAELEM_UINT && e.size == 1) {
            haveSdpByte = true;
            sdpByte = e.value.u8;
        } else {
            kLog.error("Failed to locate dirty byte in SDP record - format was invalid (type = %d, size = %d)",
                       int(e.type), int(e.size));
        }
    }
    // Freed only now, because the checks above read the first element by reference.
    for (ZB_DataElement& e : elements) BT_DataElement_Free(&e);

    uint8_t eirByte = 0;
    const bool haveEirByte = device->getEirSdpVersionByte(&eirByte);
    if (haveSdpByte) kLog.notice("Device %{private}s supports SDP dirty byte caching", text);
    else kLog.notice("Device %{private}s does not support SDP dirty byte caching", text);
    if (!haveEirByte) {
        kLog.notice("We have SDP but not EIR for device %{private}s", text);
        return sdpKeyTest(device);
    }
    // Equal bytes, for example 7 and 7, mean the cached records belong to the advertised version
    // and can be tested as they are.
    if (haveSdpByte && eirByte == sdpByte) {
        kLog.notice("Both EIR and SDP are up-to-date for device %{private}s", text);
        return sdpKeyTest(device);
    }
    // Reached when the bytes differ or the records hold none. With a fresh EIR, say EIR 8 against
    // SDP 7, the old records are dropped and the match waits for the new query.
    if (eirChanged) {
        kLog.notice("EIR is newer than SDP for device %{private}s, re-requesting SDP", text);
        device->clearSdpRecords();
        *flags |= kScanNeedsSdp;
        return false;
    }
    if (haveSdpByte) {
        kLog.notice("SDP is newer than EIR for device %{private}s, clearing EIR", text);
        device->clearEirData();
    } else {
        kLog.notice("Both EIR and SDP are up-to-date for device %{private}s", text);
    }
    return sdpKeyTest(device);
}

// One advertised key is enough; with no keys held, nothing matches.
bool DiscoveryAgent::eirKeyTest(Device* device) {
    MutexGuard guard(keyLock_);
    for (const RefPtr<ByteBuffer>& key : keys_)
        if (device->eirAdvertisesService(key->data(), uint32_t(key->length()))) return true;
    return false;
}

bool DiscoveryAgent::sdpKeyTest(Device* device) {
    MutexGuard guard(keyLock_);
    const std::string text = device->description();
    for (const RefPtr<ByteBuffer>& key : keys_) {
        // The narrowing cast loses nothing, since checkKey limits keys to 2048 bytes.
        if (device->hasSdpKey(key->data(), uint16_t(key->length()))) {
            // The flag is kept on the device, so it outlives the SDP records; advertisedDataMatch
            // reads it once they have been cleared.
            device->sdpMatched = 1;
            kLog.notice("SDP %{public}s for device %{private}s", "matched", text);
            return true;
        }
    }
    if (device->sdpMatched.load()) {
        // It matched before and no longer does: reported lost or changed by the caller.
        device->sdpMatched = 0;
        kLog.notice("SDP previously matched for device %{private}s, but no longer does", text);
        return false;
    }
    kLog.notice("SDP %{public}s for device %{private}s", "did not match", text);
    return false;
}

} // namespace kelp
