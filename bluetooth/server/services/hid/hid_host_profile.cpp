/*
 * Runs the host side of HID connections. Stack callbacks come in through a static table, reach the
 * profile singleton and find their Connection by the stack's handle. A confirmed link gets a
 * virtual device, which the handshake opens and activates once SDP records exist and, for a boot
 * device, once report protocol is agreed. Input reports then go up into the virtual device, and
 * its get and set requests come back down to the stack. Report requests, query completion and the
 * unplug during unpairing take the stack lock themselves; the unplug state has its own mutex
 * because the unpairing thread waits on it.
 */
#include "bluetooth/server/services/hid/hid_host_profile.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/stack_manager.h"
#include "bluetooth/server/devices/data_elements.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/devices/device_manager.h"
#include "bluetooth/server/services/hid/hid_service.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.HID");

constexpr uint16_t kHidServiceClass = 0x1124;
constexpr uint16_t kHidBootDevice = 0x020E;
constexpr uint8_t kReportProtocol = 1;
constexpr int32_t kConnectionResultBase = 20000;
constexpr uint16_t kNoBufferLimit = 0xFFFF;

// The maker's unplug reports (feature reports).
constexpr uint8_t kExtendedUnplugReport[] = {0x40, 0x03};
constexpr uint8_t kUnplugReport[] = {0x41};

// The calls used unless a test swaps the table. The entries are positional, so their order must
// follow the members of HidHostStack.
const HidHostStack kStack = {
    ZB_HIDHost_Register,  ZB_HIDHost_Deregister, ZB_HIDHost_Connect,   ZB_HIDHost_Accept,
    ZB_HIDHost_Disconnect, ZB_HIDHost_SendControl, ZB_HIDHost_GetReport, ZB_HIDHost_SetReport,
    ZB_HIDHost_SetProtocol, ZB_HIDHost_SendOutputReport,
};

// Both channels: MTU 672, no flushing. The stack keeps pointers to them for
// the connection's life.
ZB_L2CAP_CONNECT_PARAMS makeChannelParams() {
    ZB_L2CAP_CONNECT_PARAMS p{};
    p.inMtu = 672;
    p.flushTimeout = 0xFFFF;
    return p;
}
const ZB_L2CAP_CONNECT_PARAMS kControlParams = makeChannelParams();
const ZB_L2CAP_CONNECT_PARAMS kInterruptParams = makeChannelParams();
// Stores only the addresses of the two objects above, which is why they are namespace constants
// and not temporaries.
const ZB_HIDHost_CHANNEL_PARAMS kChannelParams = {&kControlParams, 0, &kInterruptParams};

const char* yesNo(uint8_t v) { return v != 0 ? "yes" : "no"; }

// Compares the whole report and lets the length pick the pattern: {0x41} matches and so does
// {0x40, 0x03}, but {0x41, 0x00} is compared with the two-byte form and fails. Null data never
// matches.
bool isUnplugReport(const uint8_t* data, uint16_t length) {
    if (data == nullptr) return false;
    if (length == sizeof kUnplugReport) return std::memcmp(data, kUnplugReport, length) == 0;
    if (length == sizeof kExtendedUnplugReport) return std::memcmp(data, kExtendedUnplugReport, length) == 0;
    return false;
}

// ---- The stack's callback table: each entry finds the profile ----
HIDHostProfile* profile() { return HIDHostProfile::instance(); }

void onConnectInd(const uint8_t* address, uint16_t handle) { profile()->incomingConnection(address, handle); }
void onConnectCfm(uint16_t handle, ZB_STATUS status) { profile()->connectConfirmed(handle, status); }
void onDisconnectInd(uint16_t handle, ZB_STATUS reason) { profile()->disconnected(handle, reason); }
void onVirtualCableUnplug(uint16_t handle) { profile()->virtualCableUnplugged(handle); }
void onGetReportCfm(uint16_t handle, uint8_t result, uint8_t type, const uint8_t* data, uint16_t length,
                    uint8_t first, uint8_t last) {
    profile()->getReportConfirmed(handle, result, type, data, length, first, last);
}
void onSetReportCfm(uint16_t handle, uint8_t result, const uint8_t* data, uint16_t length, ZB_STATUS status) {
    profile()->setReportConfirmed(handle, result, data, length, status);
}
void onSetProtocolCfm(uint16_t handle, uint8_t result, ZB_STATUS status) {
    profile()->setProtocolConfirmed(handle, result, status);
}
void onInputReport(uint16_t handle, const uint8_t* data, uint16_t length, uint8_t first, uint8_t last) {
    profile()->inputReportReceived(handle, data, length, first, last);
}
void onOutputReportCfm(uint16_t handle, const uint8_t*, uint16_t length, ZB_STATUS status) {
    profile()->outputReportConfirmed(handle, length, status);
}
void onBootKeyboard(uint16_t handle, uint8_t, const uint8_t*) { profile()->bootKeyboardReportReceived(handle); }
void onIdle(uint16_t handle) { profile()->suspendIfIdle(handle); }

// Positional as well: a handler in the wrong slot would be called for another event. The null
// entries are events the profile does not handle.
const ZB_HIDHost_CALLBACKS kCallbacks = {
    onConnectInd,   onConnectCfm,     onDisconnectInd, onVirtualCableUnplug, onGetReportCfm,
    onSetReportCfm, nullptr,          onSetProtocolCfm, nullptr,             nullptr,
    onInputReport,  onOutputReportCfm, onBootKeyboard,  nullptr,             onIdle,
};

} // namespace

// Created on first use and never deleted, so a callback that arrives while the process exits still
// finds a live object.
HIDHostProfile* HIDHostProfile::instance() {
    static HIDHostProfile* hid = new HIDHostProfile();
    return hid;
}

HIDHostProfile::HIDHostProfile() : Profile(kProfileKindHidHost), stack_(&kStack) {}

void HIDHostProfile::setStackForTesting(const HidHostStack* stack) { stack_ = stack != nullptr ? stack : &kStack; }
void HIDHostProfile::setSdpRunnerForTesting(SdpQueryRunner* runner) { sdpRunner_ = runner; }
// Zero puts the default wait back.
void HIDHostProfile::setUnpairWaitForTesting(uint32_t milliseconds) {
    unpairWaitMs_ = milliseconds != 0 ? milliseconds : kUnpairWaitMs;
}

VirtualHidDevice* HIDHostProfile::virtualDeviceForTesting(uint16_t handle) {
    Connection* c = connection(handle);
    return c != nullptr ? c->device : nullptr;
}

bool HIDHostProfile::isSuspendedForTesting(uint16_t handle) {
    Connection* c = connection(handle);
    return c != nullptr && c->suspended;
}

// The unplug handle is written from both the unpairing and the stack side, so even this read takes
// the lock.
uint16_t HIDHostProfile::pendingUnplugHandleForTesting() {
    std::lock_guard<std::mutex> guard(unplugLock_);
    return pendingUnplugHandle_;
}

// ---- Life cycle ----

int32_t HIDHostProfile::initialize() {
    PairingManager::instance()->addListener(this);
    return 0;
}

int32_t HIDHostProfile::cleanup() {
    PairingManager::instance()->removeListener(this);
    return 0;
}

int32_t HIDHostProfile::registerWithStack() {
    const ZB_HIDHost_CONFIG config = {kMaxConnections};
    const ZB_STATUS status = stack_->registerHost(&config, &kCallbacks);
    if (status != ZB_OK) {
        kLog.error("HID host registration failed - result was %{bluetooth:ZB_STATUS}u", status);
        return 1;
    }
    return 0;
}

int32_t HIDHostProfile::deregisterFromStack() {
    const ZB_STATUS status = stack_->deregisterHost();
    if (status != ZB_OK) {
        kLog.error("HID host deregistration failed - result was %{bluetooth:ZB_STATUS}u", status);
        return 1;
    }
    return 0;
}

// A return of 0 means only that the attempt has begun. Its outcome comes to connectConfirmed,
// which finds the device through the handle stored here.
int32_t HIDHostProfile::connectDevice(Device* device) {
    if (device == nullptr) return 1;
    uint16_t handle = 0;
    const ZB_STATUS status = stack_->connect(device->getAddress().data(), &kChannelParams, &handle);
    if (status != ZB_OK) {
        kLog.error("Failed to connect - result was %{bluetooth:ZB_STATUS}u", status);
        return 1;
    }
    setDeviceHandle(device, handle);
    return 0;
}

int32_t HIDHostProfile::disconnectDevice(Device* device) {
    if (device == nullptr) return 1;
    // A device that is no longer paired gets the virtual cable unplug in place of a plain
    // disconnect, and the unplug's result is returned as this call's.
    if (!device->isPaired()) return unplugVirtualCable(device);
    const ZB_STATUS status = stack_->disconnect(handleOf(device));
    if (status != ZB_OK) {
        kLog.error("Failed to disconnect - result was %{bluetooth:ZB_STATUS}u", status);
        return 1;
    }
    return 0;
}

// ---- Connections ----

HIDHostProfile::Connection* HIDHostProfile::connection(uint16_t handle) {
    // Null for an unknown handle. The pointer must not be kept past disconnected(), which erases
    // the entry.
    auto it = connections_.find(handle);
    return it != connections_.end() ? &it->second : nullptr;
}

uint16_t HIDHostProfile::handleOf(Device* device) {
    // The base answers the first entry for no device; none is meant here.
    return device != nullptr ? uint16_t(getDeviceHandle(device)) : 0;
}

// Walks the records, because requests from a virtual device bring only its pointer and not the
// stack's handle. The answer 0 stands for no connection, as it does in deviceOf.
uint16_t HIDHostProfile::handleOfVirtualDevice(VirtualHidDevice* device) {
    for (const auto& [handle, c] : connections_)
        if (c.device == device) return handle;
    return 0;
}

Device* HIDHostProfile::deviceOf(uint16_t handle) { return handle != 0 ? getDeviceForHandle(handle) : nullptr; }

void HIDHostProfile::incomingConnection(const uint8_t* address, uint16_t handle) {
    Device* device = nullptr;
    if (address != nullptr) {
        BdAddr a;
        std::copy(address, address + a.size(), a.begin());
        device = DeviceManager::instance()->getDevice(a, true);
    }
    kLog.notice("Received incoming connection attempt from device %{private}s", DescribeDevice(device));
    const bool accept = canAcceptIncoming(device);
    if (!accept) kLog.notice("Denying connection attempt");
    // The stack gets an answer either way, 0 meaning refusal. The handle is bound to the device
    // only after an accept that the stack took, so a refused attempt leaves no binding behind.
    const ZB_STATUS status = stack_->accept(handle, &kChannelParams, accept ? 1 : 0);
    if (status != ZB_OK || !accept) return;
    setDeviceHandle(device, handle);
    connectionStarted(device, true);
}

// Handles the outcome of outgoing and accepted incoming connections alike; both have bound the
// handle to a device by now, and an unbound handle is ignored.
void HIDHostProfile::connectConfirmed(uint16_t handle, ZB_STATUS status) {
    Device* device = deviceOf(handle);
    if (device == nullptr) return;
    if (status != ZB_OK) {
        kLog.error("Connection to device %{private}s failed - result was %{bluetooth:ZB_STATUS}u",
                   DescribeDevice(device), status);
        connectionCompleted(device, MapStackStatus(status, kConnectionResultBase));
        return;
    }
    // The connection is reported complete as soon as the link is up, before SDP and the handshake.
    // A handshake that fails below therefore ends in a disconnect and not in a failed connection
    // result.
    connectionCompleted(device, 0);
    // Indexing creates an empty record for a new handle, whose null device skips the cleanup
    // below.
    Connection& c = connections_[handle];
    if (c.device != nullptr) {
        // A stale record under a reused handle: its device goes first.
        c.device->close();
        c.device->destroy();
    }
    // A fresh record also drops the old suspended flag and the kept report buffers, which belonged
    // to the earlier connection.
    c = Connection{};
    // The record holds this device until close() and destroy(). Passing the profile as handler is
    // what routes the device's get and set requests to getReport and setReport here.
    c.device = new VirtualHidDevice(this);
    if (device->hasSdpRecords()) {
        if (startHandshake(device, handle)) {
            kLog.error("Handshake failed to complete on device %{private}s, disconnecting", DescribeDevice(device));
            stack_->disconnect(handle);
        }
        return;
    }
    kLog.notice("Delaying handshake for device %{private}s as SDP is missing", DescribeDevice(device));
    // Either query reports to queryComplete, which carries on with the handshake. It ignores
    // devices without a record, so the record has to be in place before the query starts.
    if (sdpRunner_ != nullptr)
        sdpRunner_->startQuery(device, this, true);
    else
        SdpManager::instance()->startQuery(device, this, true);
}

// True only for exactly one boolean or integer value, one byte wide, with its lowest bit set. An
// unsigned 0x01 of size 1 counts, while 0x02, a two-byte 0x0001 or a list of two values does not.
bool HIDHostProfile::isBootDevice(Device* device) {
    std::vector<ZB_DataElement> values;
    if (!device->getSdpAttributeUuids(BT_DataElement_Uuid16(kHidServiceClass), kHidBootDevice, &values)) return false;
    bool boot = false;
    if (values.size() == 1) {
        const ZB_DataElement& v = values[0];
        const bool scalar = v.type == ZB_DATAELEM_BOOL || v.type == ZB_DATAELEM_UINT || v.type == ZB_DATAELEM_SINT;
        boot = scalar && v.size == 1 && (v.value.u8 & 1) != 0;
    }
    // The fetched elements are this function's to free, whatever their number or type. The answer
    // is worked out first because it reads from them.
    for (ZB_DataElement& v : values) BT_DataElement_Free(&v);
    return boot;
}

// Returns true on failure, the reverse of what the name suggests. False means one of two things:
// an ordinary device has already been activated, or a boot device has been sent the protocol
// request and waits for setProtocolConfirmed to activate it. The virtual device is opened before
// either path.
bool HIDHostProfile::startHandshake(Device* device, uint16_t handle) {
    Connection* c = connection(handle);
    if (c == nullptr || device == nullptr) return true;
    c->device->open(device);
    if (isBootDevice(device)) {
        // A boot device may start in boot protocol; ask for reports as its
        // descriptor describes them, and publish it once it agreed.
        const ZB_STATUS status = stack_->setProtocol(handle, kReportProtocol);
        if (status != ZB_OK) {
            kLog.error("Failed to set HID protocol with result %{bluetooth:ZB_STATUS}u", status);
            return true;
        }
        return false;
    }
    c->device->activate();
    return false;
}

// Second half of the handshake for boot devices. The virtual device is activated only when the
// handshake code is 0 and the status is ZB_OK; until then it stays open but not active.
void HIDHostProfile::setProtocolConfirmed(uint16_t handle, uint8_t handshake, ZB_STATUS status) {
    Connection* c = connection(handle);
    if (c == nullptr) return;
    if (handshake != 0) {
        kLog.error("HID device handshake was unsuccessful");
        return;
    }
    if (status != ZB_OK) {
        kLog.error("Failed to set protocol with error %{bluetooth:ZB_STATUS}u - disconnecting", status);
        stack_->disconnect(handle);
        return;
    }
    c->device->activate();
}

void HIDHostProfile::queryComplete(Device* device, int32_t result) {
    if (device == nullptr) return;
    // This does not run from the stack's callback table, so it takes the stack lock before it
    // reads the connections and sends the protocol request.
    StackLockGuard stack;
    const uint16_t handle = handleOf(device);
    // The device may have disconnected while the query ran; then there is no record left to hand
    // the result to.
    if (handle == 0 || connection(handle) == nullptr) return;
    int32_t outcome = result;
    if (result == 0) {
        HidService::instance()->updateServiceSupport(device);
        // The handshake needs the query's outcome because isBootDevice reads the SDP attributes. A
        // failure becomes 1, so that one message below covers both the query and the handshake.
        if (startHandshake(device, handle)) outcome = 1;
    }
    if (outcome != 0)
        kLog.error("SDP failed to complete on device %{private}s with result %{bluetooth:ZB_STATUS}u",
                   DescribeDevice(device), uint32_t(outcome));
}

// The device is looked up first and told last. When disconnectionCompleted runs, the virtual
// device and the record are gone, so code it reaches finds no half-closed connection under this
// handle.
void HIDHostProfile::disconnected(uint16_t handle, ZB_STATUS reason) {
    Device* device = deviceOf(handle);
    auto it = connections_.find(handle);
    if (it != connections_.end()) {
        it->second.device->close();
        it->second.device->destroy();
        connections_.erase(it);
    }
    {
        // Handles can be reused. A pending unplug left standing could otherwise be confirmed by a
        // later connection that was given the same number.
        std::lock_guard<std::mutex> guard(unplugLock_);
        if (pendingUnplugHandle_ == handle) pendingUnplugHandle_ = 0;
    }
    if (device != nullptr) disconnectionCompleted(device, false, int32_t(reason));
}

// The device is reset even when the stack refuses the disconnect. The record stays until the stack
// reports the link's end to disconnected().
void HIDHostProfile::virtualCableUnplugged(uint16_t handle) {
    const ZB_STATUS status = stack_->disconnect(handle);
    if (status != ZB_OK) kLog.error("Failed to disconnect - result was %{bluetooth:ZB_STATUS}u", status);
    if (Device* device = deviceOf(handle)) device->reset();
}

// ---- Virtual cable ----

int32_t HIDHostProfile::unplugVirtualCable(Device* device) {
    kLog.notice("Unplugging virtual cable to device %{private}s",
                device != nullptr ? DescribeDevice(device) : std::string("NULL"));
    const uint16_t handle = handleOf(device);
    ZB_STATUS status;
    if (device != nullptr && device->isCorvexVendor()) {
        {
            // Set before the report is sent, because setReportConfirmed ignores a confirmation
            // while no handle is pending and the answer may come quickly on the stack's thread.
            std::lock_guard<std::mutex> guard(unplugLock_);
            pendingUnplugHandle_ = handle;
        }
        // The accessory kind picks the two-byte report {0x40, 0x03}, other devices of the maker
        // get {0x41}. isUnplugReport must know both forms, or the confirmation would go unnoticed.
        const bool extended = device->isCorvexHidAccessory();
        const uint8_t* report = extended ? kExtendedUnplugReport : kUnplugReport;
        const size_t length = extended ? sizeof kExtendedUnplugReport : sizeof kUnplugReport;
        // The reports are constants, so the stack may keep pointing at them.
        status = stack_->setReport(handle, kHidReportTypeFeature, report, uint16_t(length));
    } else {
        status = stack_->sendControl(handle, ZB_HID_CONTROL_VIRTUAL_CABLE_UNPLUG);
    }
    // The reset follows as soon as the stack has taken the request; waiting for the confirmation
    // is left to deviceUnpaired.
    if (status != ZB_OK) return 1;
    if (device != nullptr) device->reset();
    return 0;
}

// Blocks the caller for up to unpairWaitMs_ so that a connected device can confirm the unplug. A
// nonzero result or a device that is not connected returns at once.
void HIDHostProfile::deviceUnpaired(Device* device, uint32_t result) {
    const bool connected = device != nullptr && isConnected(device);
    kLog.notice("%{public}s HID %s will unpair", connected ? "Connected" : "Not Connected", DescribeDevice(device));
    if (result != 0 || !connected) return;
    {
        std::lock_guard<std::mutex> guard(unplugLock_);
        // Cleared before the request goes out. Clearing it later could wipe out a quick
        // confirmation, and not clearing it would let one from an earlier unpairing satisfy this
        // wait.
        unplugConfirmed_ = false;
    }
    {
        StackLockGuard stack;
        unplugVirtualCable(device);
    }
    // The confirmation comes on the stack's thread, so the stack lock is
    // not held while waiting for it.
    std::unique_lock<std::mutex> lock(unplugLock_);
    // The predicate is tested before sleeping, so a confirmation that arrived between the send and
    // this wait still counts, and a spurious wakeup does not.
    const bool confirmed = unplugDone_.wait_for(lock, std::chrono::milliseconds(unpairWaitMs_),
                                                [this] { return unplugConfirmed_; });
    if (confirmed)
        kLog.notice("HID recanted Successfully");
    else
        kLog.notice("HID timedout waiting to recant");
    // After a timeout this makes setReportConfirmed disregard a confirmation that comes too late.
    pendingUnplugHandle_ = 0;
}

// ---- Reports ----

ZB_STATUS HIDHostProfile::sendKept(ZB_STATUS (*send)(uint16_t, uint8_t, const uint8_t*, uint16_t), uint16_t handle,
                                   uint8_t reportType, const uint8_t* data, size_t length,
                                   std::vector<uint8_t>* keep) {
    // The stack takes a 16-bit length: 65535 bytes pass, while 65536 would be cut to 0 by the cast
    // below. Null data is accepted only with a length of 0.
    if (length > 0xFFFF || (data == nullptr && length != 0)) return ZB_STATUS_INVALID_PARAMETERS;
    // The stack sends from the buffer until it confirms; a refused request
    // must not free the buffer of the one still pending, so the copy only
    // replaces the kept one once the stack took it (a moved vector keeps
    // its storage).
    std::vector<uint8_t> copy(data, data + length);
    const ZB_STATUS status = send(handle, reportType, copy.data(), uint16_t(length));
    if (status == ZB_OK) *keep = std::move(copy);
    return status;
}

// True means only that the stack took the request; the data comes later through
// getReportConfirmed. A suspended device is told to wake before the request is sent.
bool HIDHostProfile::getReport(VirtualHidDevice* device, uint8_t reportType, uint8_t reportId) {
    StackLockGuard stack;
    const uint16_t handle = handleOfVirtualDevice(device);
    exitSuspend(handle);
    kLog.info("Getting report (handle=%d, type=%d, ID=%d)", int(handle), int(reportType), int(reportId));
    return stack_->getReport(handle, reportType, reportId, kNoBufferLimit) == ZB_OK;
}

bool HIDHostProfile::setReport(VirtualHidDevice* device, uint8_t reportType, uint8_t reportId, const uint8_t* data,
                               size_t length) {
    StackLockGuard stack;
    const uint16_t handle = handleOfVirtualDevice(device);
    exitSuspend(handle);
    kLog.info("Setting report (handle=%d, type=%d, ID=%d size=%zu", int(handle), int(reportType), int(reportId),
              length);
    Connection* c = connection(handle);
    if (c == nullptr) return false; // no connection for this device
    // Feature and output reports use different stack calls, are confirmed by different callbacks
    // and so keep separate buffers; with a shared one, sending the second kind would free bytes
    // the first is still being sent from. Other types are refused.
    if (reportType == kHidReportTypeFeature)
        return sendKept(stack_->setReport, handle, reportType, data, length, &c->setReportData) == ZB_OK;
    if (reportType == kHidReportTypeOutput)
        return sendKept(stack_->sendOutputReport, handle, reportType, data, length, &c->outputData) == ZB_OK;
    return false;
}

void HIDHostProfile::getReportConfirmed(uint16_t handle, uint8_t handshake, uint8_t reportType, const uint8_t* data,
                                        uint16_t length, uint8_t first, uint8_t last) {
    kLog.info("Received get report confirmation: reportType=%d, length=%d, first=%{public}s, final=%{public}s",
              int(reportType), int(length), yesNo(first), yesNo(last));
    if (handshake != 0) kLog.error("HID handshake failed with error %d", int(handshake));
    // A failed handshake is passed on too, as an unsuccessful result, so that the virtual device's
    // request gets its answer.
    if (Connection* c = connection(handle)) c->device->getReportResult(handshake == 0, data, length);
}

void HIDHostProfile::setReportConfirmed(uint16_t handle, uint8_t handshake, const uint8_t* data, uint16_t length,
                                        ZB_STATUS status) {
    kLog.info("Received set report confirmation: handle=%d, handshake=%d, status=%d", int(handle), int(handshake),
              int(status));
    if (handshake != 0) kLog.error("HID handshake failed with error %d", int(handshake));
    // Three things must agree before the unpairing thread is woken: a handshake code of 0, the
    // bytes of an unplug report, and the handle that is pending. The same bytes confirmed on
    // another connection change nothing.
    if (handshake == 0 && isUnplugReport(data, length)) {
        std::lock_guard<std::mutex> guard(unplugLock_);
        if (pendingUnplugHandle_ != 0 && pendingUnplugHandle_ == handle) {
            pendingUnplugHandle_ = 0;
            unplugConfirmed_ = true;
            unplugDone_.notify_all();
        }
    }
    Connection* c = connection(handle);
    if (c == nullptr) return;
    c->device->setReportResult(status == ZB_OK);
    // The stack has finished with the bytes that sendKept stored, so they can go now and not
    // earlier.
    c->setReportData.clear();
}

void HIDHostProfile::inputReportReceived(uint16_t handle, const uint8_t* data, uint16_t length, uint8_t first,
                                         uint8_t last) {
    kLog.debug("Received input report indication: handle=%d, length=%d, first=%{public}s, final=%{public}s",
               int(handle), int(length), yesNo(first), yesNo(last));
    Connection* c = connection(handle);
    if (c == nullptr) return;
    // Input means the device is in use again. Leaving suspend here also clears the flag, without
    // which the next idle period would not suspend it.
    exitSuspend(handle);
    c->device->inputReport(data, length);
}

// Closes an output report begun in setReport: the virtual device learns the result and the kept
// bytes are released. Feature reports end in setReportConfirmed instead.
void HIDHostProfile::outputReportConfirmed(uint16_t handle, uint16_t length, ZB_STATUS status) {
    kLog.info("Received output report confirmation: handle=%d, length=%d, status=%{bluetooth:ZB_STATUS}u",
              int(handle), int(length), status);
    Connection* c = connection(handle);
    if (c == nullptr) return;
    c->device->setReportResult(status == ZB_OK);
    c->outputData.clear();
}

void HIDHostProfile::bootKeyboardReportReceived(uint16_t) { kLog.info("Received boot-mode keyboard report"); }

// ---- Suspend ----

void HIDHostProfile::suspendIfIdle(uint16_t handle) {
    Connection* c = connection(handle);
    // The flag stops repeated idle events from sending SUSPEND again; exitSuspend clears it with
    // the next report in either direction.
    if (c == nullptr || c->suspended) return;
    Device* device = deviceOf(handle);
    if (device == nullptr || !device->isCorvexVendor()) return;
    kLog.notice("Sending SUSPEND command to device %{private}s as we are idle", DescribeDevice(device));
    // Only a device that was told to suspend is told to wake; a refused
    // command is tried again at the end of the next idle period.
    const ZB_STATUS status = stack_->sendControl(handle, ZB_HID_CONTROL_SUSPEND);
    if (status != ZB_OK) {
        kLog.error("Failed to send SUSPEND - result was %{bluetooth:ZB_STATUS}u", status);
        return;
    }
    c->suspended = true;
}

// Costs only a lookup when the device is not suspended, so the report paths call it without
// checking first. The wake command goes only to the maker's devices, the same ones suspendIfIdle
// puts to sleep.
void HIDHostProfile::exitSuspend(uint16_t handle) {
    Connection* c = connection(handle);
    if (c == nullptr) return;
    Device* device = deviceOf(handle);
    if (c->suspended && device != nullptr && device->isCorvexVendor()) {
        kLog.notice("Sending EXIT_SUSPEND command to device %{private}s", DescribeDevice(device));
        stack_->sendControl(handle, ZB_HID_CONTROL_EXIT_SUSPEND);
    }
    c->suspended = false;
}

// Copies the handles first, so no iterator into the connections is held while commands go to the
// stack. suspendIfIdle looks each one up again and skips a handle that has gone.
void HIDHostProfile::suspendAllIdle() {
    std::vector<uint16_t> handles;
    for (const auto& [handle, c] : connections_) handles.push_back(handle);
    for (uint16_t handle : handles) suspendIfIdle(handle);
}

// A null or unconnected device yields handle 0, for which no record is found, so only a device
// with a live virtual device is published again.
void HIDHostProfile::deviceInfoChanged(Device* device) {
    Connection* c = connection(handleOf(device));
    if (c != nullptr) c->device->republish(device);
}

} // namespace kelp
