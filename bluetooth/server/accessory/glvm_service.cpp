// The accessory control service, its stale connection requests, and the
// callback table that moves every event of the stack's accessory control
// client to the service's work queue: a callback only copies its arguments
// into an event task, so nothing on the stack thread waits for the
// profile's locks.
#include <algorithm>
#include <cstring>

#include "bluetooth/server/accessory/accessory_hooks.h"
#include "bluetooth/server/accessory/glvm_client.h"
#include "bluetooth/server/accessory/glvm_keys.h"
#include "bluetooth/server/devices/data_elements.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/services/service_manager.h"
#include "bluetooth/stack/accessory/accessory.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.GLVM");

BdAddr toAddress(const uint8_t* address) {
    BdAddr a{};
    if (address) std::memcpy(a.data(), address, a.size());
    return a;
}

// One accessory control event, copied off the stack thread.
class GLVMEvent final : public Task {
public:
    enum Kind {
        kConnect, kDisconnect, kWriteComplete, kCapabilities, kBatteryInfo, kInEar, kRole, kStream,
        kEasyPairResponse, kPairStatus, kCustom, kKeyStatus, kKeyUpdate, kValueTriple, kTapInterval,
        kControlCommand, kVersionInfo, kSessionData,
    };

    GLVMEvent(Kind kind, const uint8_t* address) : Task(true), kind_(kind), address_(toAddress(address)) {}

    void run() override {
        GLVMClient* client = GLVMClient::instance();
        switch (kind_) {
        case kConnect: client->connectionComplete(address_, uint16_t(a_), int32_t(b_)); break;
        case kDisconnect: client->disconnectionComplete(address_, int32_t(a_)); break;
        case kWriteComplete: client->sendEvent(address_, uint16_t(a_), uint16_t(b_)); break;
        case kCapabilities: client->capabilitiesEvent(address_, uint8_t(a_)); break;
        case kBatteryInfo: client->batteryInfoEvent(address_, uint8_t(a_), data_); break;
        case kInEar: client->inEarStateEvent(address_, uint8_t(a_), uint8_t(b_)); break;
        case kRole:
            client->roleStateEvent(address_, {uint8_t(a_), uint8_t(a_ >> 8), uint8_t(a_ >> 16), uint8_t(a_ >> 24)});
            break;
        case kStream: client->streamStateEvent(address_, uint8_t(a_)); break;
        case kEasyPairResponse: client->easyPairResponseEvent(address_, other_, uint8_t(a_)); break;
        case kPairStatus: client->pairStatusEvent(address_, other_, uint8_t(a_)); break;
        case kCustom: client->customMessageEvent(address_, a_, data_); break;
        case kKeyStatus:
        case kValueTriple: break; // consumed without effect
        case kKeyUpdate: client->keyUpdateEvent(address_, uint8_t(a_), keyBytes_); break;
        case kTapInterval: client->tapIntervalEvent(address_, a_); break;
        case kControlCommand: client->controlCommandEvent(address_, uint8_t(a_), b_); break;
        case kVersionInfo: client->versionInfoEvent(address_, uint8_t(a_), data_); break;
        case kSessionData: client->eaSessionDataEvent(address_, uint8_t(a_), data_); break;
        }
    }

    uint32_t a_ = 0, b_ = 0;
    BdAddr other_{};
    std::vector<uint8_t> data_;
    // Wiped when the event goes.
    GlvmKeyBytes keyBytes_;

private:
    Kind kind_;
    BdAddr address_;
};

void post(GLVMEvent* event) { GLVMService::instance()->postTask(event); }

GLVMEvent* make(GLVMEvent::Kind kind, const uint8_t* address) { return new GLVMEvent(kind, address); }

void onConnect(const uint8_t* address, uint16_t mtu, ZB_STATUS status) {
    GLVMEvent* e = make(GLVMEvent::kConnect, address);
    e->a_ = mtu;
    e->b_ = uint32_t(status);
    post(e);
}

void onDisconnect(const uint8_t* address, ZB_STATUS reason) {
    GLVMEvent* e = make(GLVMEvent::kDisconnect, address);
    e->a_ = uint32_t(reason);
    post(e);
}

void onWriteComplete(const uint8_t* address, const uint8_t* message, uint16_t length, ZB_STATUS) {
    GLVMEvent* e = make(GLVMEvent::kWriteComplete, address);
    if (message && length >= 2) e->a_ = uint32_t(message[0] | message[1] << 8);
    if (e->a_ == GLVM_MSG_EA_SESSION_DOWNLOAD && length >= 4) e->b_ = uint32_t(message[2] | message[3] << 8);
    post(e);
}

void onCapabilities(const uint8_t* address, uint8_t count, const GLVM_CAPABILITY*) {
    GLVMEvent* e = make(GLVMEvent::kCapabilities, address);
    e->a_ = count;
    post(e);
}

void onBatteryInfo(const uint8_t* address, uint8_t count, const uint8_t* entries) {
    GLVMEvent* e = make(GLVMEvent::kBatteryInfo, address);
    e->a_ = count;
    if (entries) e->data_.assign(entries, entries + size_t(count) * 5);
    post(e);
}

void onInEar(const uint8_t* address, const uint8_t* states) {
    GLVMEvent* e = make(GLVMEvent::kInEar, address);
    e->a_ = states[0];
    e->b_ = states[1];
    post(e);
}

void onRole(const uint8_t* address, const uint8_t* bytes) {
    GLVMEvent* e = make(GLVMEvent::kRole, address);
    e->a_ = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    post(e);
}

void onStream(const uint8_t* address, const uint8_t*, uint8_t state) {
    GLVMEvent* e = make(GLVMEvent::kStream, address);
    e->a_ = state;
    post(e);
}

// An event naming another device and one byte.
void postAboutDevice(GLVMEvent::Kind kind, const uint8_t* address, const uint8_t* device, uint8_t value) {
    GLVMEvent* e = make(kind, address);
    e->other_ = toAddress(device);
    e->a_ = value;
    post(e);
}

void onEasyPairResponse(const uint8_t* address, const uint8_t* device, uint8_t result) {
    postAboutDevice(GLVMEvent::kEasyPairResponse, address, device, result);
}

void onPairStatus(const uint8_t* address, const uint8_t* device, uint8_t status) {
    postAboutDevice(GLVMEvent::kPairStatus, address, device, status);
}

void onCustom(const uint8_t* address, uint32_t type, uint16_t length, const uint8_t* data) {
    GLVMEvent* e = make(GLVMEvent::kCustom, address);
    e->a_ = type;
    if (data) e->data_.assign(data, data + length);
    post(e);
}

void onKeyStatus(const uint8_t* address, uint16_t value) {
    GLVMEvent* e = make(GLVMEvent::kKeyStatus, address);
    e->a_ = value;
    post(e);
}

void onKeyUpdate(const uint8_t* address, uint8_t count, const GLVM_KEY* keys, uint8_t) {
    GLVMEvent* e = make(GLVMEvent::kKeyUpdate, address);
    e->a_ = count;
    e->keyBytes_ = GlvmCopyKeys(count, keys);
    post(e);
}

void onValueTriple(const uint8_t* address, uint16_t first, uint16_t second, uint16_t) {
    GLVMEvent* e = make(GLVMEvent::kValueTriple, address);
    e->a_ = first;
    e->b_ = second;
    post(e);
}

void onTapInterval(const uint8_t* address, uint32_t interval) {
    GLVMEvent* e = make(GLVMEvent::kTapInterval, address);
    e->a_ = interval;
    post(e);
}

void onControlCommand(const uint8_t* address, uint8_t identifier, uint32_t value) {
    GLVMEvent* e = make(GLVMEvent::kControlCommand, address);
    e->a_ = identifier;
    e->b_ = value;
    post(e);
}

void onVersionInfo(const uint8_t* address, uint8_t type, uint16_t length, const uint8_t* data) {
    GLVMEvent* e = make(GLVMEvent::kVersionInfo, address);
    e->a_ = type;
    if (data) e->data_.assign(data, data + length);
    post(e);
}

void onSessionData(const uint8_t* address, uint8_t session, uint16_t length, const uint8_t* data) {
    GLVMEvent* e = make(GLVMEvent::kSessionData, address);
    e->a_ = session;
    if (data) e->data_.assign(data, data + length);
    post(e);
}

// Entries 7, 8, 10 and 12 stay empty: the stack parses and drops them.
const GLVM_CALLBACKS kCallbacks = {
    onConnect,     onDisconnect,  onWriteComplete,  onCapabilities, onBatteryInfo,
    onInEar,       onRole,        nullptr,          nullptr,        onStream,
    nullptr,       onEasyPairResponse, nullptr,     onPairStatus,   onCustom,
    onKeyStatus,   onKeyUpdate,   onValueTriple,    onTapInterval,  onControlCommand,
    onVersionInfo, onSessionData,
};

} // namespace

const GLVM_CALLBACKS* GLVMClient::callbacks() { return &kCallbacks; }

const uint8_t kGlvmServiceUuid[16] = {0x72, 0x21, 0xEC, 0x74, 0x0B, 0xAD, 0x4D, 0x01,
                                      0x8F, 0x77, 0x99, 0x7B, 0x2B, 0xE0, 0x72, 0x2A};

ZB_DataElement GlvmServiceClass() {
    ZB_DataElement e{};
    e.type = ZB_DATAELEM_UUID;
    e.size = 16;
    e.value.bytes = kGlvmServiceUuid;
    return e;
}

bool HasGlvmRecord(Device* device) {
    return device && device->hasSdpRecords() && device->hasSdpAttribute(GlvmServiceClass(), kGlvmPsmAttribute);
}

GLVMService* GLVMService::instance() {
    static GLVMService* service = new GLVMService();
    return service;
}

GLVMService::GLVMService() : Service("GLVMService", int32_t(kServiceMaskGLVMService)) {
    registerProfile(GLVMClient::instance());
}

int32_t GLVMService::start() {
    kLog.notice("GLVMService start");
    return Service::start();
}

int32_t GLVMService::stop() {
    kLog.notice("GLVMService stop");
    return Service::stop();
}

void GLVMService::updateServiceSupport(Device* device) {
    if (!device) return;
    uint32_t state = kServiceSupportUnknown;
    if (device->hasSdpRecords())
        state = HasGlvmRecord(device) ? kServiceSupportSupported : kServiceSupportUnsupported;
    ZB_Time now{};
    ZB_Time_Now(&now);
    device->setServiceSupport(kServiceMaskGLVMService, state, now);
}

bool GLVMService::hasServiceRecord(Device* device) { return HasGlvmRecord(device); }

void GLVMService::addStaleGLVMConnReqDev(Device* device) {
    MutexGuard guard(staleLock_);
    if (std::find(stale_.begin(), stale_.end(), device) != stale_.end()) {
        kLog.error("addStaleGLVMConnReqDev : device \"%s\" is already in the stale GLVM connection device list",
                   device ? device->getName() : std::string());
        return;
    }
    stale_.push_back(device);
}

bool GLVMService::isStaleGLVMConnReqDev(Device* device) {
    MutexGuard guard(staleLock_);
    return std::find(stale_.begin(), stale_.end(), device) != stale_.end();
}

void GLVMService::removeStaleGLVMConnReqDev(Device* device) {
    MutexGuard guard(staleLock_);
    auto it = std::find(stale_.begin(), stale_.end(), device);
    if (it != stale_.end()) stale_.erase(it);
}

void InstallGlvmService() {
    SetGlvmServiceHooks({
        []() -> Service* { return GLVMService::instance(); },
        [](Device* device) { GLVMService::instance()->addStaleGLVMConnReqDev(device); },
        [](Device* device) { return GLVMService::instance()->isStaleGLVMConnReqDev(device); },
        [](Device* device) { GLVMService::instance()->removeStaleGLVMConnReqDev(device); },
    });
}

} // namespace kelp
