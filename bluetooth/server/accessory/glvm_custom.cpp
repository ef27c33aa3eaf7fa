// Custom messages: sent for clients, routed to the log manager, the
// accessory's firmware versions and build read out of them, and delivered
// to the client callbacks registered for their type.
#include <cstring>

#include "bluetooth/server/accessory/accessory_hooks.h"
#include "bluetooth/server/accessory/accessory_log_manager.h"
#include "bluetooth/server/accessory/glvm_client.h"
#include "bluetooth/server/services/profile_services.h"
#include "bluetooth/server/clients/session_manager.h"
#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/devices/device_manager.h"
#include "bluetooth/stack/accessory/accessory.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.GLVM");

constexpr uint32_t kCustomBuildVersion = 0x4000;
constexpr uint32_t kLogRequestMask = 64;
constexpr size_t kVersionDataLength = 57;
constexpr size_t kActiveBudOffset = 36, kPendingBudOffset = 39, kCaseFirmwareOffset = 48, kCaseHardwareOffset = 54;
constexpr int32_t kEnhancedDoubleTapAbove = 371;
constexpr int32_t kFirstGenerationLast = 0x2009;
constexpr int32_t kNotConnected = 122;
constexpr int32_t kFullsweepUnsupported = 2;

bool isLogDataType(uint32_t type) {
    return type == 2 || type == GLVM_CUSTOM_MESSAGE_TYPE_BUDDY_COMMAND || type == GLVM_CUSTOM_MESSAGE_TYPE_APP_DIAGNOSTICS ||
           type == 128 || type == kAccessoryLogStreamType;
}

std::array<uint8_t, 3> versionAt(const std::vector<uint8_t>& data, size_t offset) {
    return {data[offset], data[offset + 1], data[offset + 2]};
}

} // namespace

// ---- The registry

void GLVMDebugUtils::registerCallback(uint64_t managerHandle, uint32_t mask, uint64_t callback, uint64_t value) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (const Registration& r : entries_)
        if (r.managerHandle == managerHandle && r.callback == callback) return;
    entries_.push_back({managerHandle, callback, mask, value});
}

void GLVMDebugUtils::unregisterCallback(uint64_t managerHandle, uint64_t callback) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    std::erase_if(entries_, [&](const Registration& r) {
        return r.managerHandle == managerHandle && r.callback == callback;
    });
}

void GLVMDebugUtils::dispatch(Device* device, uint32_t type, const uint8_t* data, size_t length) {
    SessionManager* sessions = SessionManager::instance();
    std::unique_lock<std::recursive_mutex> guard(lock_);
    size_t i = 0;
    while (i < entries_.size()) {
        const Registration entry = entries_[i];
        SessionPtr session = sessions->getSession(entry.managerHandle);
        if (!session) {
            kLog.notice("GLVMDebugUtils, Invalid BTAccessoryManager handle - removing associated callbacks");
            entries_.erase(entries_.begin() + ptrdiff_t(i));
            continue;
        }
        ++i;
        if ((type & ~entry.mask) != 0) continue;
        const uint64_t deviceHandle = DeviceManager::instance()->getHandleForDevice(entry.managerHandle, device);
        const uint64_t sessionHandle = session->handle();
        std::vector<uint8_t> copy(data, data + (data ? length : 0));
        // Released while the task is handed over: a callback may register.
        guard.unlock();
        CallbackMgr::instance()->dispatch([sessionHandle, entry, deviceHandle, type, copy = std::move(copy)] {
            SessionManager* s = SessionManager::instance();
            if (!s->isValidHandle(sessionHandle) || !s->isValidHandle(entry.managerHandle) ||
                !s->isValidHandle(deviceHandle)) {
                kLog.error("Invalid handle(s)");
                return;
            }
            GetAccessoryHooks().invokeAccessoryCustomMessage(sessionHandle, entry.callback, entry.managerHandle,
                                                             deviceHandle, type, copy, entry.value);
        });
        guard.lock();
    }
}

std::vector<GLVMDebugUtils::Registration> GLVMDebugUtils::registrations() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return entries_;
}

void GLVMDebugUtils::resetForTesting() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    entries_.clear();
}

// ---- Sending

int32_t GLVMClient::sendCustomMessage(Device* device, uint32_t type, const uint8_t* data, uint16_t length) {
    MutexGuard guard(connectionsLock_);
    if (!device || !connectionOf(device)) return kNotConnected;
    kLog.notice("send custom message to device \"%s\"", device->getName());
    ZB_STATUS status;
    {
        StackLockGuard stack;
        status = GLVM_CLIENT_SendCustomMessage(device->getAddress().data(), type, length, data);
    }
    if (status != ZB_OK) kLog.error("Buddy command was not sent successfully. Result Error Code %d", status);
    return status;
}

// ---- Receiving

void GLVMClient::customMessageEvent(const BdAddr& address, uint32_t type, const std::vector<uint8_t>& data) {
    MutexGuard guard(connectionsLock_);
    Device* device = DeviceManager::instance()->getDevice(address, false);
    if (!device) return;
    GLVMConnection* c = connectionOf(device);
    const uint8_t* bytes = data.empty() ? nullptr : data.data();
    auto deliver = [&] { customData_.dispatch(device, type, bytes, data.size()); };

    if (isLogDataType(type)) {
        AccessoryLogManager::instance()->recvLoggingHandler(address, type, uint16_t(data.size()), bytes);
        if (!c) return deliver();
    } else {
        kLog.notice("Received custom message from device \"%s\", type %d, len %d", device->getName(), type,
                    int(data.size()));
        if (type == kCustomBuildVersion && c) {
            if (data.size() < 4) {
                kLog.error("Build version message too short (len %d); dropped", int(data.size()));
                return;
            }
            const uint32_t build = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                                   uint32_t(data[3]) << 24;
            DebugSettings::instance()->setUInt("AccessoryLogging", "BuildVersion", build);
            DebugSettings::instance()->setString("AccessoryLogging", "DeviceCodename",
                                                 GlvmProductCodename(c->productId));
        } else if (!c) {
            return deliver();
        }
    }

    if (type == GLVM_CUSTOM_MESSAGE_TYPE_APP_DIAGNOSTICS && GetAccessoryHooks().isPhonePlatform()) {
        // The first version data of a connection is kept; later ones go
        // nowhere else.
        if (c->versions[kGlvmVersionCaseFirmware] != std::array<uint8_t, 3>{}) return;
        if (data.size() < kVersionDataLength) {
            kLog.error("App diagnostics message too short for its version data (len %d); dropped",
                       int(data.size()));
            return;
        }
        const auto active = versionAt(data, kActiveBudOffset);
        const auto pending = versionAt(data, kPendingBudOffset);
        const auto caseFirmware = versionAt(data, kCaseFirmwareOffset);
        const auto caseHardware = versionAt(data, kCaseHardwareOffset);
        c->versions[kGlvmVersionActiveBud] = active;
        c->versions[kGlvmVersionCaseFirmware] = caseFirmware;
        c->versions[kGlvmVersionCaseHardware] = caseHardware;
        if (active[0] * 100 + active[1] * 10 + active[2] > kEnhancedDoubleTapAbove &&
            c->productId == kGlvmProductFirstGeneration) {
            kLog.notice("Enabling enhanced double tap feature support on device %s (pid = 0x%x)", device->getName(),
                        c->productId);
            device->setFeatureSupported(kGlvmFeaturePerBudDoubleTap, true);
        }
        kLog.notice("case F/W version from Headset  %d, %d, %d", caseFirmware[0], caseFirmware[1], caseFirmware[2]);
        kLog.notice("case H/W version from Headset  %d, %d, %d", caseHardware[0], caseHardware[1], caseHardware[2]);
        kLog.notice("Active Bud F/W version from Headset  %d, %d, %d", active[0], active[1], active[2]);
        kLog.notice("Pending Bud F/W version from Headset  %d, %d, %d", pending[0], pending[1], pending[2]);
        if (WQlinkService::instance()->isConnected(device)) publishZ7RemoteFirmware(c);
    }
    deliver();
}

// ---- Registration

int32_t GLVMClient::registerCustomDataCallback(uint64_t managerHandle, uint32_t mask, uint64_t callback,
                                               uint64_t value) {
    if (mask != kLogRequestMask) {
        customData_.registerCallback(managerHandle, mask, callback, value);
        return 0;
    }
    // A log request: a non-zero value is the full diagnostic capture, zero
    // the problem reporter.
    const bool fullsweep = value != 0;
    const char* requester = fullsweep ? "fullsweep" : "Bugdesk";
    AccessoryLogManager* logs = AccessoryLogManager::instance();
    MutexGuard guard(connectionsLock_);
    GLVMConnection* latest = getLatestConnection();
    if (!latest) {
        kLog.error("registerCustomDataCallback: no GLVM connection for the log request of %s", requester);
        return kGlvmNotConnected;
    }
    bool startRetrieval = true;
    if (logs->isLoggingOngoing()) {
        if (fullsweep || !logs->hasFullsweepCallback()) {
            kLog.notice("registerCustomDataCallback: accessory logging already ongoing (requested by %s)", requester);
            return kAccessoryLogBusy;
        }
        (void)logs->purgeCallback();
        kLog.notice("registerCustomDataCallback: the fullsweep callback is replaced by the Bugdesk callback");
        startRetrieval = false;
    } else if (fullsweep && latest->productId >= kGlvmProductFirstGeneration &&
               latest->productId <= kFirstGenerationLast) {
        kLog.notice("registerCustomDataCallback: Connected to Z7 accessory and called by fullsweep - that "
                    "combination is not implemented");
        return kFullsweepUnsupported;
    }
    customData_.registerCallback(managerHandle, mask, callback, uint64_t(latest->productId));
    if (startRetrieval) {
        kLog.notice("registerCustomDataCallback: accessory log retrieval triggered by %s", requester);
        logs->requestFullsweep(!fullsweep);
    }
    return 0;
}

int32_t GLVMClient::unregisterCustomDataCallback(uint64_t managerHandle, uint64_t callback) {
    customData_.unregisterCallback(managerHandle, callback);
    return 0;
}

} // namespace kelp
