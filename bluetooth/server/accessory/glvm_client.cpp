// The accessory control profile: its life cycle with the service, connect
// and disconnect requests, the settings migration after an upgrade, the
// connection records with their set-up, the queries of the audio objects
// and the accessory manager, and the profile's state dump.
#include "bluetooth/server/accessory/glvm_client.h"
#include "bluetooth/server/accessory/weave_pairing_manager.h"

#include <algorithm>
#include <cstring>

#include "bluetooth/server/accessory/accessory_hooks.h"
#include "bluetooth/server/accessory/accessory_log_manager.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/stack_manager.h"
#include "bluetooth/server/devices/data_elements.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/devices/device_settings.h"
#include "bluetooth/server/pairing/pairing.h"
#include "bluetooth/stack/accessory/accessory.h"
#include "platform/lockvault/lockvault.h"
#include "platform/log/log.h"
#include "platform/notify/notify.h"

namespace kelp {
namespace {

// Keeps one GLVMConnection per connected device and drives it from stack events:
// connectionComplete() reports the result to the profile, then setupConnection() creates the
// record and sends the device its settings, and disconnectionComplete() reports the end and
// destroys the record. The record list, the companion link state and the list of devices waiting
// for unlock are guarded by connectionsLock_, which is taken again by nested calls and so must be
// recursive. Where both locks are needed, connectionsLock_ comes first and the stack lock is taken
// inside it for short spans.
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.GLVM");

const char* enabledName(bool on) { return on ? "Enabled" : "Disabled"; }

} // namespace

// ---- Names

uint8_t MapInEarStatus(uint8_t raw) {
    // Folds the raw codes into 0 to 3: 10 becomes 0 like "in ear", while 11 and 12 both become 1
    // like "out of ear". Codes 3 to 9 give 3, and codes above 12 never index the table.
    static constexpr uint8_t kTable[13] = {0, 1, 2, 3, 3, 3, 3, 3, 3, 3, 0, 1, 1};
    return raw <= 12 ? kTable[raw] : kInEarUnknown;
}

// Takes the raw code, not the result of MapInEarStatus(), so that logs still tell "On Ear" (10)
// from "in ear" (0).
const char* InEarStatusName(uint8_t raw) {
    switch (raw) {
    case 0: return "in ear";
    case 1: return "out of ear";
    case 2: return "in case";
    case 10: return "On Ear";
    case 11: return "Off Ear";
    case 12: return "On Neck";
    default: return "unknown";
    }
}

const char* BudSideName(uint8_t side) { return side == kBudLeft ? "left" : side == kBudRight ? "right" : "unknown"; }

const char* ListeningModeName(uint32_t mode) {
    switch (mode) {
    case 1: return "Normal";
    case 2: return "ANC";
    case 3: return "Transparency";
    default: return "Unknown";
    }
}

const char* MicModeName(uint32_t mode) { return mode == 1 ? "fixed_right" : mode == 2 ? "fixed_left" : "auto"; }

// Names a single action. Per-bud settings pack two into one value, so callers pass one byte at a
// time: left from bits 8 to 15, right from bits 0 to 7.
const char* DoubleTapActionName(uint32_t action) {
    switch (action) {
    case 1: return "vesper";
    case 2: return "media";
    case 3: return "next track";
    case 4: return "prev track";
    default: return "off";
    }
}

const char* StreamStateName(uint8_t state) {
    switch (state) {
    case 0: return "stopped streaming";
    case 1: return "streaming SCO";
    case 2: return "streaming A2DP";
    default: return "in unknown state";
    }
}

// ---- Connection records

GLVMConnection::GLVMConnection(Device* device) : device_(device) {
    // With detection off no status is expected to say otherwise, so both buds start as worn.
    // setupConnection() repeats this once the stored setting has been read.
    if (!device->getInEarDetection()) primaryInEarStatus = secondaryInEarStatus = kInEar;
    std::string name;
    // A result of 0 means a name was found; otherwise sentName keeps its initial value.
    if (DeviceSettings::instance()->loadName(device, &name) == 0) sentName = name;
    uint32_t source = 0, vendor = 0, product = 0, version = 0;
    if (device->getDeviceId(&source, &vendor, &product, &version)) productId = int32_t(product);
    kLog.notice("GLVMConnection constructed for %{private}s productId = %d", device->description(), productId);
}

GLVMConnection::~GLVMConnection() {
    kLog.notice("GLVMConnection to be destroyed for %{private}s productId = %d", device_->description(), productId);
    // Released before queueLock is taken, so the agent's teardown does not run with the queue
    // locked.
    easyPairAgent.reset();
    MutexGuard guard(queueLock);
    packetQueue.clear();
}

const BdAddr& GLVMConnection::address() const { return device_->getAddress(); }

void GLVMConnection::destroyBatteries() { batteries.clear(); }

// ---- The profile

GLVMClient* GLVMClient::instance() {
    // Created at the first call and never deleted, so pointers to it stay valid through process
    // exit.
    static GLVMClient* client = new GLVMClient();
    return client;
}

GLVMClient::GLVMClient() : Profile(kProfileKindGlvmClient) {}

// Widens a single double tap action into the per-bud form, once the major system version has
// changed and the new one is 11. Devices without per-bud support keep their value, and the result
// is 0 in every case.
int32_t GLVMClient::migrateSettingsAfterUpgrade() {
    AccessoryHooks& hooks = GetAccessoryHooks();
    if (!hooks.wasMajorOsVersionChanged()) return 0;
    const std::string version = hooks.productVersion();
    // Compares the text before the first dot: "11.2" gives "11". Without a dot, find() returns
    // npos and the whole string is compared.
    if (version.substr(0, version.find('.')) != "11") return 0;
    std::vector<Device*> paired;
    PairingManager::instance()->getPairedDevices(paired);
    for (Device* d : paired) {
        if (!d || !d->isFeatureSupported(kGlvmFeaturePerBudDoubleTap)) continue;
        kLog.notice("Migrating double tap settings for device %{private}s", d->description());
        const uint32_t v = d->getDoubleTapAction();
        // Copies the action into the second byte so both buds do the same: 3 becomes 0x0303.
        d->setDoubleTapAction(v | (v << 8));
    }
    return 0;
}

int32_t GLVMClient::registerProfile() {
    kLog.notice("Register GLVM Profile");
    VesperInfoManager::instance()->listeners.add(this);
    return 0;
}

int32_t GLVMClient::deregisterProfile() {
    kLog.notice("Deregister GLVM profile");
    VesperInfoManager::instance()->listeners.remove(this);
    return 0;
}

// Returns 0 when the device has no GLVM record or no attribute element has the expected shape.
uint16_t GLVMClient::getGLVMPsm(Device* device) {
    if (!HasGlvmRecord(device)) return 0;
    std::vector<ZB_DataElement> elements;
    uint16_t psm = 0;
    if (device->getSdpAttributeUuids(GlvmServiceClass(), kGlvmPsmAttribute, &elements)) {
        for (const ZB_DataElement& e : elements) {
            // The first sequence of exactly two elements is used, and its second element holds the
            // PSM. The size test is what makes index 1 valid.
            if (e.type == ZB_DATAELEM_SEQ && e.size == 2 && e.value.elements) {
                psm = uint16_t(e.value.elements[1].value.u32);
                break;
            }
        }
    }
    // The elements are released here on every path after the query, also when it failed. The PSM
    // was copied out before, so nothing refers to them any more.
    for (ZB_DataElement& e : elements) BT_DataElement_Free(&e);
    return psm;
}

int32_t GLVMClient::connect(Device* device) {
    const uint16_t psm = getGLVMPsm(device);
    kLog.notice("connecting to device \"%s\", PSM  = %x", device->getName(), psm);
    // Profile::connect holds the stack lock.
    const ZB_STATUS status = GLVM_CLIENT_Connect(device->getAddress().data(), psm, callbacks());
    // Every stack failure becomes 1 for the caller and the exact status is only logged;
    // disconnect() below passes the stack's status through instead.
    if (status != ZB_OK) {
        kLog.error("connecting to device \"%s\" failed, result %d", device->getName(), status);
        return 1;
    }
    return 0;
}

int32_t GLVMClient::disconnect(Device* device) {
    kLog.notice("disconnecting device \"%s\"", device->getName());
    return GLVM_CLIENT_Disconnect(device->getAddress().data());
}

// ---- Lookups (connections lock held)

GLVMConnection* GLVMClient::connectionOf(Device* device) {
    MutexGuard guard(connectionsLock_);
    for (auto& c : connections_)
        if (c->device() == device) return c.get();
    return nullptr;
}

// Compares six bytes, so a non-null address must have that many readable. As with connectionOf(),
// the result is good only under the lock.
GLVMConnection* GLVMClient::findConnectionByAddress(const uint8_t* address) {
    if (!address) return nullptr;
    MutexGuard guard(connectionsLock_);
    for (auto& c : connections_)
        if (std::memcmp(c->address().data(), address, 6) == 0) return c.get();
    return nullptr;
}

GLVMConnection* GLVMClient::getLatestConnection() {
    MutexGuard guard(connectionsLock_);
    if (connections_.empty()) {
        kLog.error("No valid GLVM connection now.");
        return nullptr;
    }
    // New records are appended, so the last one belongs to the most recent connection.
    return connections_.back().get();
}

size_t GLVMClient::connectionCount() {
    MutexGuard guard(connectionsLock_);
    return connections_.size();
}

GLVMConnection* GLVMClient::createConnection(Device* device) {
    MutexGuard guard(connectionsLock_);
    // At most one record per device: a repeated connect result keeps it.
    if (GLVMConnection* existing = connectionOf(device)) return existing;
    connections_.push_back(std::make_unique<GLVMConnection>(device));
    // The device listener is needed only while records exist: the first record adds it and
    // destroyConnection() removes it with the last. The flag keeps it from being added twice.
    if (connections_.size() == 1 && !nameListenerRegistered_) {
        DeviceManager::instance()->addListener(this);
        nameListenerRegistered_ = true;
    }
    return connections_.back().get();
}

// Null is ignored, but any other pointer must still be live, because the log line reads it before
// the list is searched. The caller's pointer dangles once this returns.
void GLVMClient::destroyConnection(GLVMConnection* connection) {
    if (!connection) return;
    MutexGuard guard(connectionsLock_);
    kLog.notice("destroyConnection: taking down %{private}s productId = %d", connection->device()->description(),
                connection->productId);
    auto it = std::find_if(connections_.begin(), connections_.end(),
                           [connection](const std::unique_ptr<GLVMConnection>& c) { return c.get() == connection; });
    if (it != connections_.end()) {
        // Moved out before the erase, so the record is already gone from lookups while its
        // batteries and firmware entries are withdrawn, yet stays alive for those calls. It is
        // freed at the end of this block.
        std::unique_ptr<GLVMConnection> owned = std::move(*it);
        connections_.erase(it);
        owned->destroyBatteries();
        unPublishZ7RemoteFirmware(owned.get());
        unPublishAccRemoteFirmware(owned.get());
    }
    if (connections_.empty() && nameListenerRegistered_) {
        DeviceManager::instance()->removeListener(this);
        nameListenerRegistered_ = false;
    }
}

// ---- Connect results and disconnections

void GLVMClient::connectionComplete(const BdAddr& address, uint16_t mtu, int32_t status) {
    Device* device = DeviceManager::instance()->getDevice(address, true);
    if (!device) return;
    if (status != 0) {
        kLog.error("connection to device \"%s\" failed... reason %d", device->getName(), status);
        StackLockGuard stack;
        connectionCompleted(device, MapStackStatus(ZB_STATUS(status), kGlvmStatusBase));
        return;
    }
    kLog.notice("Connection succeeded to device \"%s\", addr \"%s\", mtu %d, result %d", device->getName(),
                BDAddrToString(address), mtu, 0);
    {
        // The inner block gives up the stack lock before setupConnection() takes connectionsLock_.
        // Holding it across that call would reverse the lock order used in the rest of the set-up
        // and could deadlock.
        StackLockGuard stack;
        connectionCompleted(device, 0);
    }
    setupConnection(device);
}

// Takes the stack lock for one command only. setupConnection() does not look at the result, so a
// command that fails does not stop those after it.
ZB_STATUS GLVMClient::control(Device* device, uint8_t identifier, uint32_t value) {
    StackLockGuard stack;
    return GLVM_CLIENT_SendControlCommand(device->getAddress().data(), identifier, value);
}

ZB_STATUS GLVMClient::setEventMasks(Device* device, bool inEarDetection) {
    StackLockGuard stack;
    // 0xFFFD is 0xFFFF with bit 1 cleared, so the second mask loses exactly one event when
    // detection is off.
    return GLVM_CLIENT_SetEventMasks(device->getAddress().data(), 0xFFFF, inEarDetection ? 0xFFFF : 0xFFFD);
}

void GLVMClient::setupConnection(Device* device) {
    AccessoryHooks& hooks = GetAccessoryHooks();
    // Held to the end, so a disconnection handled on another thread cannot destroy the record
    // halfway through.
    MutexGuard guard(connectionsLock_);
    GLVMConnection* connection = createConnection(device);
    // Must run before the setting is read on the next line, because it brings in the stored value
    // on which the statuses, the event mask and the command below depend.
    initInEarDetection(device);
    const bool ied = device->getInEarDetection();
    // The record took the device's setting before the stored one was read:
    // with detection off the statuses are "in ear", as the listeners are
    // told at the end.
    if (!ied) connection->primaryInEarStatus = connection->secondaryInEarStatus = kInEar;
    setEventMasks(device, ied);

    // At most one interval is sent: the second test is reached only when the first did not apply.
    if (hooks.isWatchPlatform() && device->isFeatureSupported(kGlvmFeatureTapInterval))
        control(device, kGlvmControlTapInterval, 500);
    else if ((hooks.isPhonePlatform() || hooks.isAuxPlatform()) &&
             device->isFeatureSupported(kGlvmFeatureShortTapInterval))
        control(device, kGlvmControlTapInterval, 150);

    kLog.notice("Sending Mic mode as %s to device %{private}s", MicModeName(device->getMicMode()),
                device->description());
    control(device, kGlvmControlMicMode, device->getMicMode());
    kLog.notice("Sending In Ear detection as %s to device %{private}s", enabledName(ied), device->description());
    // The on and off codes differ between commands: here on is 2 and off is 1, for the voice
    // trigger below on is 1 and off is 2, and ownership uses 1 and 0.
    control(device, kGlvmControlInEarDetection, ied ? 2 : 1);
    const bool owned = device->isConnectionOwned();
    kLog.notice("Sending Ownership state as %s to device %{private}s", owned ? "owned" : "not owned",
                device->description());
    control(device, kGlvmControlOwnership, owned ? 1 : 0);
    const bool voiceTrigger = hooks.isVoiceTriggerEnabled();
    kLog.notice("Sending VoiceTrigger state as %s to device %{private}s", enabledName(voiceTrigger),
                device->description());
    control(device, kGlvmControlVoiceTrigger, voiceTrigger ? 1 : 2);
    {
        StackLockGuard stack;
        GLVM_CLIENT_SendSetupRequest(device->getAddress().data());
    }

    if (hooks.isPhonePlatform()) {
        if (GetAccessoryHooks().arePrefsAvailable()) {
            const bool perBud = device->isFeatureSupported(kGlvmFeaturePerBudDoubleTap);
            const bool dual = device->isFeatureSupported(kGlvmFeatureSecondDoubleTapPair);
            uint32_t t = device->getDoubleTapAction();
            // 0xFFFF marks a setting that was never chosen. The default is stored as well as sent,
            // so the next connection finds it.
            if (t == 0xFFFF) {
                // Per-bud devices get the same action in both bytes: 0x0303 is "next track" on
                // each side, 0x0101 is "vesper". Others get the single value 3 or 1.
                t = dual ? (perBud ? 0x0303 : 3) : (perBud ? 0x0101 : 1);
                device->setDoubleTapAction(t);
            }
            if (perBud) {
                // When recovery succeeds the setting is read again, since `t` was taken before it
                // and may be stale; otherwise `t` is sent.
                const uint32_t v = recoverDoubleTapAction(device) ? device->getDoubleTapAction() : t;
                kLog.notice(" Sending double tap mode %s for left bud and %s for right bud to device %{private}s",
                            DoubleTapActionName((v >> 8) & 0xFF), DoubleTapActionName(v & 0xFF),
                            device->description());
                control(device, kGlvmControlDoubleTapPerBud, v);
            } else {
                // The on/off command works inversely to its name: 0 precedes a real action, and
                // all ones is sent for action 0, which is "off". No action follows in that case.
                if (t != 0) {
                    control(device, kGlvmControlDoubleTapOnOff, 0);
                    control(device, kGlvmControlDoubleTapAction, t);
                } else {
                    control(device, kGlvmControlDoubleTapOnOff, 0xFFFFFFFF);
                }
                kLog.notice(" Sending double tap mode as %s to device %{private}s", DoubleTapActionName(t & 0xFF),
                            device->description());
            }
        } else {
            kLog.notice("Device has not been unlocked (or device prefs not read yet) - disabling double tap on "
                        "%{private}s",
                        device->description());
            // The stored choice cannot be read yet, so both buds are set to 0, "off", and the
            // device is put on the list whose settings are restored after the first unlock.
            control(device, kGlvmControlDoubleTapPerBud, 0);
            watchFirstUnlock(device);
        }
        // Taken only now because control() takes this lock itself for each command. The empty
        // diagnostics message goes out on phones whether or not the preferences could be read.
        StackLockGuard stack;
        GLVM_CLIENT_SendCustomMessage(device->getAddress().data(), GLVM_CUSTOM_MESSAGE_TYPE_APP_DIAGNOSTICS, 0,
                                      nullptr);
    }

    if (WeavePairingManager::instance()->isEnabled()) {
        kLog.debug("Sending weave keys and renaming device %{private}s", device->description());
        sendWeaveKeys(device);
        hooks.applyProductName(device);
    }
    // The link state is read under the lock that setCompanionLink() writes it with.
    if (companionLinkUp_) startEasyPairAgent(connection);
    // Tells the listeners the statuses forced to "in ear" above; with detection on, they have
    // nothing new to hear yet.
    if (!ied) notifyInEarStatusChanged(device);
    AccessoryLogManager::instance()->initializeAccessoryLogging(device->getAddress());
}

// Called with connectionsLock_ held, as it changes waitingForUnlock_. The registration callback
// takes the same lock on the root queue.
void GLVMClient::watchFirstUnlock(Device* device) {
    // One registration serves every device waiting for the first unlock; a
    // device connected again before it comes waits once.
    if (std::find(waitingForUnlock_.begin(), waitingForUnlock_.end(), device) == waitingForUnlock_.end())
        waitingForUnlock_.push_back(device);
    // A token of 0 or more means a registration already exists, and its callback will pick up the
    // device just added.
    if (firstUnlockToken_ >= 0) return;
    const auto status = tessel::notify::registerDispatch(
        tessel::lockvault::kFirstUnlockNotification, &firstUnlockToken_, GetRootQueue()->queue(), [this](int) {
            std::vector<Device*> devices;
            {
                MutexGuard guard(connectionsLock_);
                // Swapping empties the shared list under the lock and leaves a private copy, so
                // the restores are scheduled without holding it.
                devices.swap(waitingForUnlock_);
            }
            for (Device* d : devices)
                GetAccessoryHooks().after(kRestoreDoubleTapDelayMs, [this, d] { restoreDoubleTapAction(d); });
        });
    if (status != tessel::notify::kOK) {
        kLog.error("Could not register for the first unlock notification: %d", int(status));
        // Back to -1 so that the next waiting device tries to register again. The devices already
        // listed stay there and are served by that later registration.
        firstUnlockToken_ = -1;
    }
}

void GLVMClient::disconnectionComplete(const BdAddr& address, int32_t reason) {
    Device* device = DeviceManager::instance()->getDevice(address, true);
    if (!device) return;
    // Ownership ends with the link, so it is cleared even when no connection record is found.
    device->setConnectionOwned(false);
    {
        MutexGuard guard(connectionsLock_);
        GLVMConnection* connection = connectionOf(device);
        kLog.notice("disconnecting \"%s\", reason = %d", device->getName(), reason);
        if (connection) {
            {
                // The profile is told while the record still exists; destroying it first would
                // leave lookups made during that call with nothing. The stack lock is dropped
                // again before the record is taken down.
                StackLockGuard stack;
                disconnectionCompleted(device, false, reason);
            }
            destroyConnection(connection);
        } else {
            kLog.error("No active connection for a disconnect event from  device \"%s\"", device->getName());
        }
    }
    // Only these two reasons lead to a notification. It is delayed and scheduled after the lock is
    // released, and notifyUnexpectedDisconnection() checks the companion link again when it runs.
    if (reason == 708 || reason == 734)
        GetAccessoryHooks().after(kUnexpectedDisconnectionDelayMs,
                                  [this, device] { notifyUnexpectedDisconnection(device); });
}

void GLVMClient::notifyUnexpectedDisconnection(Device* device) {
    {
        // The inner block limits the lock to the check, so it is not held while the message is
        // sent.
        MutexGuard guard(connectionsLock_);
        if (!companionLinkUp_) return;
    }
    kLog.notice("Notifying Phone/Watch of unexpected disconnection from device %s", device->getName());
    GetAccessoryHooks().sendClassicDeviceUnexpectedDisconnection(device->getAddress());
}

void GLVMClient::capabilitiesEvent(const BdAddr& address, uint8_t count) {
    Device* device = DeviceManager::instance()->getDevice(address, true);
    kLog.notice("received capabilities response from device \"%s\" caps = %d", device ? device->getName() : "",
                count);
}

void GLVMClient::tapIntervalEvent(const BdAddr& address, uint32_t interval) {
    Device* device = DeviceManager::instance()->getDevice(address, true);
    kLog.notice("received tap interval info from device \"%s\", tapInterval = %d", device ? device->getName() : "",
                interval);
}

// ---- Companion link

void GLVMClient::setCompanionLink(const BdAddr& address, bool up, uint8_t version) {
    // The three values change together under the lock, so a reader holding it never sees one
    // link's address with another's state.
    MutexGuard guard(connectionsLock_);
    companionAddress_ = address;
    companionLinkUp_ = up;
    companionVersion_ = version;
}

bool GLVMClient::isCompanionLinkUp() {
    MutexGuard guard(connectionsLock_);
    return companionLinkUp_;
}

// ---- Queries

bool GLVMClient::isInEarDetectionSupported(Device* device) {
    if (!device) return false;
    const bool on = device->isFeatureSupported(kGlvmFeatureInEar) || device->isFeatureSupported(kGlvmFeatureInEarAlt);
    kLog.debug("In Ear detection support state for \"%s\" is %{public}s", device->getName(), on ? "true" : "false");
    return on;
}

bool GLVMClient::isInEarDetectionEnabled(Device* device) {
    if (!device) return false;
    const bool on = device->getInEarDetection();
    kLog.debug("In Ear detection for \"%s\" is %{public}s", device->getName(), on ? "enabled" : "disabled");
    return on;
}

// Logs the name of the raw code but returns the mapped one: raw 12 is logged as "On Neck" and
// returned as 1. Without a record, which includes a null device, the answer is kInEarUnknown.
uint8_t GLVMClient::inEarStatusOf(Device* device, bool primary) {
    MutexGuard guard(connectionsLock_);
    GLVMConnection* c = connectionOf(device);
    const uint8_t raw = !c ? kInEarUnknown : primary ? c->primaryInEarStatus : c->secondaryInEarStatus;
    kLog.debug("%{public}s in ear status for \"%s\" is %{public}s", primary ? "primary" : "secondary",
               device ? device->getName() : "", InEarStatusName(raw));
    return c ? MapInEarStatus(raw) : kInEarUnknown;
}

uint8_t GLVMClient::getPrimaryInEarStatus(Device* device) { return inEarStatusOf(device, true); }
uint8_t GLVMClient::getSecondaryInEarStatus(Device* device) { return inEarStatusOf(device, false); }

uint8_t GLVMClient::getPrimaryBudSide(Device* device) {
    MutexGuard guard(connectionsLock_);
    GLVMConnection* c = connectionOf(device);
    uint8_t side = c ? c->primaryBudSide : kBudUnknown;
    // Any stored value other than left or right is reported as unknown, so callers have three
    // cases to handle.
    if (side != kBudLeft && side != kBudRight) side = kBudUnknown;
    kLog.debug("primary bud side of \"%s\" is %{public}s", device ? device->getName() : "", BudSideName(side));
    return side;
}

uint8_t GLVMClient::getStreamState(Device* device) {
    MutexGuard guard(connectionsLock_);
    GLVMConnection* c = connectionOf(device);
    return c ? c->streamState : kStreamUnknown;
}

void GLVMClient::statedump() {
    MutexGuard guard(connectionsLock_);
    kLog.notice("statedump: ----------------- GLVM  connections------------------");
    for (auto& c : connections_) {
        Device* d = c->device();
        kLog.notice("statedump: %{private}s", d->description());
        kLog.notice("statedump:  Device Mic Mode is %s", MicModeName(d->getMicMode()));
        kLog.notice("statedump:  Device In Ear detection is %s", enabledName(d->getInEarDetection()));
        // Split as in the set-up: 0x0201 is logged as "media" for the left bud and "vesper" for
        // the right.
        const uint32_t t = d->getDoubleTapAction();
        if (d->isFeatureSupported(kGlvmFeaturePerBudDoubleTap))
            kLog.notice("statedump:  Device double tap mode  for left bud is %s and for right bud is  %s ",
                        DoubleTapActionName((t >> 8) & 0xFF), DoubleTapActionName(t & 0xFF));
        else
            kLog.notice("statedump:  Device DoubleTap mode is %s", DoubleTapActionName(t & 0xFF));
    }
}

// Records go through destroyConnection() one by one, so batteries, firmware entries and the device
// listener are withdrawn as in a real disconnection. The unlock registration itself is kept; only
// its waiting list is emptied.
void GLVMClient::resetForTesting() {
    MutexGuard guard(connectionsLock_);
    while (!connections_.empty()) destroyConnection(connections_.back().get());
    companionAddress_ = {};
    companionLinkUp_ = false;
    unpairByCompanion_ = false;
    companionVersion_ = 0;
    waitingForUnlock_.clear();
    // The profile's own lists forget every device as well.
    StackLockGuard stack;
    // Covers every known device, not just those that had a record, with reason 0.
    for (Device* d : DeviceManager::instance()->allDevices()) disconnectionCompleted(d, false, 0);
}

} // namespace kelp
