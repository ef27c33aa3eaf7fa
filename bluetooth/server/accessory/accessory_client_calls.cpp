/*
 * Answers the accessory calls of client sessions: it turns handles into objects, checks the
 * arguments and forwards the work to AccessoryManager, GLVMClient or AccessoryLogManager. Calls
 * combine the small check helpers in different orders, and the first failure ends the call, so the
 * order decides which error a client sees when several things are wrong. The manager handle that
 * getDefault gives out is what the later calls present, and it also finds the session whose name
 * goes into the logs. Several setters first compare with the value the Device holds and return
 * success without forwarding when nothing would change.
 */
#include "bluetooth/server/accessory/accessory_client_calls.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bluetooth/server/accessory/accessory_hooks.h"
#include "bluetooth/server/accessory/accessory_log_manager.h"
#include "bluetooth/server/accessory/accessory_manager.h"
#include "bluetooth/server/accessory/accessory_security_neighbours.h"
#include "bluetooth/server/accessory/glvm_client.h"
#include "bluetooth/server/clients/session_manager.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/devices/device_manager.h"
#include "bluetooth/server/pairing/key_store.h"
#include "bluetooth/server/pairing/pin_code.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "platform/consentlogger/consentlogger.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Accessory");

// Together with 0 these handles never name a real device; checkDevice refuses them as a bad
// argument before any lookup.
constexpr uint64_t kReservedDeviceFirst = 0xFFFF0001, kReservedDeviceSecond = 0xFFFF0002;
// True has all 32 bits set here, so a client has to test for nonzero and not for 1.
constexpr uint32_t kBoolTrue = 0xFFFFFFFF;
constexpr uint32_t kControlListeningMode = 13;
constexpr uint32_t kFeatureDoubleTap = 14;
// The number is the Bluetooth standard's link key type for an authenticated combination key
// generated from P-192.
constexpr uint32_t kLinkKeyTypeAuthenticatedP192 = 5;

AccessoryManager* accessories() { return AccessoryManager::instance(); }

// M: the accessory-manager handle must be known.
BTResult checkManager(BTAccessoryManager manager, bool log = false) {
    // The log flag changes only whether a failure is written to the log, not the result.
    if (accessories()->getManagerForHandle(manager)) return BT_SUCCESS;
    if (log) kLog.error("Failed to get accessory manager handle");
    return BT_ERROR_INVALID_HANDLE;
}

bool reservedDevice(BTDevice device) {
    return device == 0 || device == kReservedDeviceFirst || device == kReservedDeviceSecond;
}

// D: a device handle that is not reserved and names a device.
BTResult checkDevice(BTDevice handle, Device** device) {
    // The two failures differ: a reserved handle is a bad argument and leaves *device alone, while
    // an unknown one is a bad handle and sets it to null. The pointer may be used only after
    // BT_SUCCESS.
    if (reservedDevice(handle)) return BT_ERROR_INVALID_ARGUMENT;
    *device = DeviceManager::instance()->getDeviceForHandle(handle);
    return *device ? BT_SUCCESS : BT_ERROR_INVALID_HANDLE;
}

// S: the device supports the accessory control service.
BTResult checkSupport(const Device* device) {
    // Only the exact state kServiceSupported passes; whatever else getServiceSupport returns
    // counts as not an accessory.
    return device->getServiceSupport(kAccessoryControlServiceMask) == kServiceSupported ? BT_SUCCESS
                                                                                        : BT_ERROR_NOT_ACCESSORY;
}

// I: internal builds only.
BTResult checkInternal() {
    return GetAccessoryHooks().isInternalBuild() ? BT_SUCCESS : kAccessoryCallInternalOnly;
}

// The checks "D, S, M (log)" in that order, the most common set.
BTResult deviceSupportManager(BTAccessoryManager manager, BTDevice handle, Device** device) {
    // The support check reads through the device pointer, so it must stay behind checkDevice. With
    // both handles wrong the client gets the device's error here, but the manager's from
    // managerDeviceSupport.
    if (BTResult r = checkDevice(handle, device); r != BT_SUCCESS) return r;
    if (BTResult r = checkSupport(*device); r != BT_SUCCESS) return r;
    return checkManager(manager, true);
}

// "M, D, S" in that order.
BTResult managerDeviceSupport(BTAccessoryManager manager, BTDevice handle, Device** device) {
    if (BTResult r = checkManager(manager); r != BT_SUCCESS) return r;
    if (BTResult r = checkDevice(handle, device); r != BT_SUCCESS) return r;
    return checkSupport(*device);
}

// "M, D".
BTResult managerDevice(BTAccessoryManager manager, BTDevice handle, Device** device, bool log = false) {
    // Leaves out the support check, so the calls built on it, such as unplugDevice and
    // isAccessory, also accept devices without the accessory control service.
    if (BTResult r = checkManager(manager, log); r != BT_SUCCESS) return r;
    return checkDevice(handle, device);
}

// A: the request goes to the regulatory data-use log with the session's
// name; nothing is recorded for a session that is gone.
void recordDataUse(BTAccessoryManager manager, const char* format, const Device* device) {
    // The manager handle serves as the session's key too.
    const SessionPtr session = SessionManager::instance()->getSession(manager);
    if (!session) return;
    // Both texts are kept in locals because their c_str pointers have to stay valid through the
    // two log calls below. The format must take exactly two strings, the session's name first and
    // the device second.
    const std::string name = session->getName();
    const std::string description = device->description();
    kLog.notice(format, name.c_str(), description.c_str());
    // Without a consent logger the entry in the ordinary log is all that is written.
    if (const auto* consent = tessel::consentlogger::Logger::named("bluetooth"))
        consent->notice(format, name.c_str(), description.c_str());
}

BdAddr addressOf(const BTDeviceAddress* address) {
    BdAddr a{};
    // Copies as many bytes as a BdAddr holds. A null address would crash here, so each caller
    // tests for it first.
    std::memcpy(a.data(), address, a.size());
    return a;
}

// Class of device and name, as routines 107 and 115 store them.
void storeIdentity(Device* device, uint32_t deviceClass, const char* name) {
    DeviceManager::instance()->setClassOfDevice(device, deviceClass);
    device->setName(name, CurrentTime());
}

uint32_t boolValue(bool on) { return on ? kBoolTrue : 0; }

// The getters of one stored value: output present, then "D, S, M (log)",
// then the value `read` takes from the device.
template <class Read>
BTResult readFromDevice(BTAccessoryManager manager, BTDevice handle, uint32_t* out, Read read) {
    // The output pointer is tested before the handles, so a null one wins over a bad handle. The
    // value is written only after all checks, and on failure the client's variable keeps its
    // content.
    if (!out) return BT_ERROR_INVALID_ARGUMENT;
    Device* d = nullptr;
    if (BTResult r = deviceSupportManager(manager, handle, &d); r != BT_SUCCESS) return r;
    *out = read(d);
    return BT_SUCCESS;
}

} // namespace

AccessoryClientCalls* AccessoryClientCalls::instance() {
    // Built on the first call; the language guarantees that this happens once even when several
    // threads arrive together.
    static AccessoryClientCalls calls;
    return &calls;
}

// ---- 104 to 106: the manager handle and its callbacks

BTResult AccessoryClientCalls::getDefault(BTSession session, BTAccessoryManager* manager) {
    if (!manager) return BT_ERROR_INVALID_ARGUMENT;
    const uint64_t handle = accessories()->getDefault(session);
    // A handle of 0 means there is no manager for the session; *manager is then left unwritten.
    if (handle == 0) return BT_ERROR_INVALID_HANDLE;
    *manager = handle;
    return BT_SUCCESS;
}

BTResult AccessoryClientCalls::addCallbacks(BTAccessoryManager manager, BTClientAddress callback,
                                            BTClientAddress userData) {
    if (BTResult r = checkManager(manager); r != BT_SUCCESS) return r;
    // The callback and user data are client addresses: they are passed on as values and not called
    // or read here.
    accessories()->addCallbacks(manager, callback, userData);
    return BT_SUCCESS;
}

BTResult AccessoryClientCalls::removeCallbacks(BTAccessoryManager manager, BTClientAddress callback) {
    if (BTResult r = checkManager(manager); r != BT_SUCCESS) return r;
    // Success means that the manager handle was known. It does not tell whether the callback had
    // been registered.
    accessories()->removeCallbacks(manager, callback);
    return BT_SUCCESS;
}

// ---- 107 to 115: accessories and their devices

BTResult AccessoryClientCalls::registerDevice(BTAccessoryManager manager, const BTDeviceAddress* address,
                                              const char* name, uint32_t deviceClass, const char* pin,
                                              BTDevice* device) {
    if (!device || !address || !name || !pin) {
        // The PIN code is a secret: only whether it came.
        kLog.error("Invalid argument - %s %s %s %s", address ? BDAddrToString(address->bytes).c_str() : "(NULL)",
                   name ? name : "(NULL)", pin ? "(PIN code)" : "(NULL)", device ? "(Valid Handle)" : "(NULL)");
        return BT_ERROR_INVALID_ARGUMENT;
    }
    if (BTResult r = checkManager(manager, true); r != BT_SUCCESS) return r;
    const BdAddr a = addressOf(address);
    const std::string text = BDAddrToString(a.data());
    // An all-zero address is refused before any lookup, with the same result as a device that
    // cannot be found.
    if (std::all_of(a.begin(), a.end(), [](uint8_t b) { return b == 0; })) {
        kLog.error("Address %{private}s not valid or device has disconnected", text.c_str());
        return BT_ERROR_NO_SUCH_DEVICE;
    }
    Device* d = DeviceManager::instance()->getDevice(a, true);
    if (!d) {
        kLog.error("Failed to get device %{private}s", text.c_str());
        return BT_ERROR_NO_SUCH_DEVICE;
    }
    // Class, name and PIN are stored before registerAccessory runs. A device that was registered
    // earlier has them refreshed as well, because that status comes back only afterwards.
    storeIdentity(d, deviceClass, name);
    StoreAccessoryPinCode(d, PinCode(pin));
    const int32_t status = accessories()->registerAccessory(d);
    // Being registered already is no failure: the call goes on to fetch the handle and returns
    // success, so a client may repeat it. Other nonzero statuses go back as they are, with the
    // handle set to 0.
    if (status != 0 && status != kAccessoryAlreadyRegistered) {
        kLog.error("Failed to register device %{private}s - result was %d", text.c_str(), status);
        *device = 0;
        return status;
    }
    const uint64_t handle = DeviceManager::instance()->getHandleForDevice(manager, d);
    if (handle == 0) {
        kLog.error("Failed to get device handle for device %{private}s", text.c_str());
        return BT_ERROR_INVALID_HANDLE;
    }
    *device = handle;
    return BT_SUCCESS;
}

BTResult AccessoryClientCalls::plugInDevice(BTAccessoryManager manager, BTDevice handle) {
    if (BTResult r = checkManager(manager, true); r != BT_SUCCESS) return r;
    // Makes the same checks as managerDevice, in the same order and with the same results, but
    // written out so that each failure gets its own log line.
    if (reservedDevice(handle)) {
        kLog.error("Invalid argument");
        return BT_ERROR_INVALID_ARGUMENT;
    }
    Device* d = DeviceManager::instance()->getDeviceForHandle(handle);
    if (!d) {
        kLog.error("Failed to get device handle");
        return BT_ERROR_INVALID_HANDLE;
    }
    // Recorded before the attempt, so the entry shows a request and not that the device was
    // plugged in.
    recordDataUse(manager, "Session \"%{public}s\" is asking to plug device \"%{private}s\"", d);
    return accessories()->plugInDevice(d);
}

BTResult AccessoryClientCalls::unplugDevice(BTAccessoryManager manager, BTDevice handle) {
    Device* d = nullptr;
    if (BTResult r = managerDevice(manager, handle, &d); r != BT_SUCCESS) return r;
    return accessories()->unplugDevice(d);
}

BTResult AccessoryClientCalls::getDeviceState(BTAccessoryManager manager, BTDevice handle, uint32_t* state) {
    if (!state) return BT_ERROR_INVALID_ARGUMENT;
    Device* d = nullptr;
    if (BTResult r = managerDevice(manager, handle, &d); r != BT_SUCCESS) return r;
    return accessories()->getDeviceState(d, state);
}

BTResult AccessoryClientCalls::getDevices(BTAccessoryManager manager, BTDevice* devices, size_t* count,
                                          size_t capacity) {
    // The limit is tested before the pointers, so an oversized capacity gets its own error
    // whatever else is wrong.
    if (capacity > kAccessoryCallMaxHandles) return kAccessoryCallTooManyHandles;
    if (!count || (capacity && !devices)) return BT_ERROR_INVALID_ARGUMENT;
    if (BTResult r = checkManager(manager); r != BT_SUCCESS) return r;
    *count = 0;
    // The array may be null when capacity is 0. Such a call returns a count of 0 and not the
    // number of accessories, so it cannot be used to find out how large an array is needed.
    if (capacity == 0) return BT_SUCCESS;
    std::vector<Device*> registered;
    accessories()->getRegisteredDevices(&registered);
    for (Device* d : registered) {
        // Stopping at a full array is still success: with five accessories and a capacity of 3 the
        // client gets three handles and a count of 3. A count equal to the capacity may therefore
        // mean that there are more.
        if (*count == capacity) break;
        const uint64_t handle = DeviceManager::instance()->getHandleForDevice(manager, d);
        if (handle == 0) return BT_ERROR_INVALID_HANDLE;
        devices[(*count)++] = handle;
    }
    return BT_SUCCESS;
}

BTResult AccessoryClientCalls::getDeviceBatteryLevel(BTAccessoryManager manager, BTDevice handle, uint32_t* level) {
    if (!level) return BT_ERROR_INVALID_ARGUMENT;
    Device* d = nullptr;
    if (BTResult r = managerDevice(manager, handle, &d); r != BT_SUCCESS) return r;
    uint8_t percent = 0;
    const int32_t status = accessories()->getBatteryLevel(d, &percent);
    // The level arrives in a byte and is widened only on success; after a failure the client's
    // variable is unchanged.
    if (status == 0) *level = percent;
    return status;
}

BTResult AccessoryClientCalls::isAccessory(BTAccessoryManager manager, BTDevice handle, uint32_t* flag) {
    if (!flag) return BT_ERROR_INVALID_ARGUMENT;
    Device* d = nullptr;
    // A device that is no accessory has to get through the checks, since the answer for it is a
    // flag of 0 with success, not an error. That is why support is not required here.
    if (BTResult r = managerDevice(manager, handle, &d); r != BT_SUCCESS) return r;
    *flag = boolValue(accessories()->isAccessory(d));
    return BT_SUCCESS;
}

// The device handle is not looked at: the key is fresh for every call.
BTResult AccessoryClientCalls::getLinkKey(BTAccessoryManager manager, BTDevice, uint8_t* key) {
    kLog.notice("BTAccessoryManagerGetLinkKey");
    // A manager of 0 is a bad argument, while a nonzero one that is unknown is a bad handle. The
    // key buffer must have room for 16 bytes.
    if (manager == 0 || !key) {
        kLog.error("Invalid arguments");
        return BT_ERROR_INVALID_ARGUMENT;
    }
    if (BTResult r = checkManager(manager); r != BT_SUCCESS) return r;
    // Never hand out a key that is not random.
    if (ZB_RandomBytes(key, 16) != 0) {
        // The failed call may have filled part of the buffer, so all 16 bytes are wiped before the
        // error goes back.
        std::memset(key, 0, 16);
        kLog.error("No random bytes for a link key");
        return BT_ERROR_BAD_ARGUMENT;
    }
    return BT_SUCCESS;
}

BTResult AccessoryClientCalls::addPairedDevice(BTAccessoryManager manager, const BTDeviceAddress* address,
                                               const char* name, uint32_t deviceClass, uint32_t services,
                                               const uint8_t* key, BTDevice* device) {
    if (!key || !address || !name || !device) {
        kLog.error("Invalid argument - %s %p %s", name ? name : "(NULL)", static_cast<const void*>(address),
                   device ? "(Valid Handle)" : "(NULL)");
        return BT_ERROR_INVALID_ARGUMENT;
    }
    if (BTResult r = checkManager(manager, true); r != BT_SUCCESS) return r;
    const BdAddr a = addressOf(address);
    Device* d = DeviceManager::instance()->getDevice(a, true);
    if (!d) {
        kLog.error("Failed to get device %{private}s", BDAddrToString(a.data()).c_str());
        return BT_ERROR_NO_SUCH_DEVICE;
    }
    storeIdentity(d, deviceClass, name);
    const ZB_Time now = CurrentTime();
    // Takes bits 0 to 30 one at a time, each being a service mask of its own: services 0x5 marks
    // 0x1 and 0x4 as supported. A clear bit leaves that service's state as it was, and all get the
    // same time.
    for (uint32_t bit = 0; bit < 31; ++bit)
        if (services & (1u << bit)) d->setServiceSupport(1u << bit, kServiceSupported, now);
    // Unlike registerDevice, this stores a finished link key instead of a PIN and does not call
    // registerAccessory. The result of the store becomes the result of the call, but the handle is
    // filled in either way, so the client has to look at the status and not just at the handle.
    const int32_t status = StoreAccessoryLinkKey(d, key, kLinkKeyTypeAuthenticatedP192, 0);
    *device = DeviceManager::instance()->getHandleForDevice(manager, d);
    return status;
}

// ---- 116 to 119: microphone and in-ear detection

BTResult AccessoryClientCalls::setMicMode(BTAccessoryManager manager, BTDevice handle, uint32_t mode) {
    Device* d = nullptr;
    if (BTResult r = deviceSupportManager(manager, handle, &d); r != BT_SUCCESS) return r;
    // An unchanged mode ends here, before the data-use entry, so only requests that reach the
    // manager are recorded.
    if (d->getMicMode() == mode) return BT_SUCCESS;
    recordDataUse(manager, "Session \"%{public}s\" is asking to set Mic mode for device \"%{private}s\"", d);
    return accessories()->setMicMode(d, mode);
}

BTResult AccessoryClientCalls::setInEarDetection(BTAccessoryManager manager, BTDevice handle, uint32_t enabled) {
    Device* d = nullptr;
    if (BTResult r = deviceSupportManager(manager, handle, &d); r != BT_SUCCESS) return r;
    // Reduces the client's number to a bool before the comparison. Without this a 1 or 0xFFFFFFFF
    // could not be compared reliably with the stored flag.
    const bool on = enabled != 0;
    if (d->getInEarDetection() == on) return BT_SUCCESS;
    const std::string description = d->description();
    // Does not use recordDataUse: the new value is part of the message, the consent log gets no
    // entry, and a request whose session is gone is still logged, only without a name.
    if (const SessionPtr session = SessionManager::instance()->getSession(manager))
        kLog.notice("Session \"%{public}s\" is asking to set in ear detection mode for device \"%{private}s\" to %d",
                    session->getName().c_str(), description.c_str(), on ? 1 : 0);
    else
        kLog.notice("Setting in ear detection mode for device \"%{private}s\" to %d", description.c_str(), on ? 1 : 0);
    return accessories()->setInEarDetection(d, on);
}

BTResult AccessoryClientCalls::getMicMode(BTAccessoryManager manager, BTDevice handle, uint32_t* mode) {
    // Returns the same stored value that setMicMode compares a new mode with.
    return readFromDevice(manager, handle, mode, [](Device* d) { return d->getMicMode(); });
}

BTResult AccessoryClientCalls::getInEarDetection(BTAccessoryManager manager, BTDevice handle, uint32_t* enabled) {
    return readFromDevice(manager, handle, enabled, [](Device* d) { return boolValue(d->getInEarDetection()); });
}

// ---- 120 to 127: diagnostics, custom messages, periodic requests, controls

BTResult AccessoryClientCalls::getDiagnosticsInfo(BTAccessoryManager manager, BTDevice handle, void* buffer,
                                                  size_t capacity, size_t* length) {
    // Comes before the handles are looked at, so in other builds the answer is the same whether or
    // not they are good.
    if (BTResult r = checkInternal(); r != BT_SUCCESS) return r;
    Device* d = nullptr;
    if (BTResult r = managerDeviceSupport(manager, handle, &d); r != BT_SUCCESS) return r;
    // Works on its own copy, so the size test and the memcpy below see the same bytes.
    const std::vector<uint8_t> record = AccessoryLogManager::instance()->diagnosticsRecord();
    // The record is delivered whole or not at all: a short buffer gets the error and nothing is
    // written, not even the length. An empty record succeeds with a null buffer and reports a
    // length of 0.
    if (capacity < record.size()) return BT_ERROR_BUFFER_TOO_SMALL;
    if (!record.empty()) {
        if (!buffer) return BT_ERROR_INVALID_ARGUMENT;
        std::memcpy(buffer, record.data(), record.size());
    }
    if (length) *length = record.size();
    return BT_SUCCESS;
}

BTResult AccessoryClientCalls::sendCustomMessage(BTAccessoryManager manager, uint32_t type, BTDevice handle,
                                                 const void* data, size_t length) {
    Device* d = nullptr;
    if (BTResult r = managerDeviceSupport(manager, handle, &d); r != BT_SUCCESS) return r;
    // Entered before sending, and without the message's type, length or content.
    recordDataUse(manager, "Session \"%{public}s\" is asking to send custom data to device \"%{private}s\"", d);
    // The message carries a 16-bit length: a longer request sends its first
    // 65535 bytes, never more than it gave.
    const uint16_t sent = data ? uint16_t(std::min<size_t>(length, 0xFFFF)) : 0;
    // Null data goes out with length 0 whatever length was given. For 70000 bytes the limit gives
    // 65535, where a plain cast to 16 bits would leave 70000 - 65536 = 4464.
    return GLVMClient::instance()->sendCustomMessage(d, type, static_cast<const uint8_t*>(data), sent);
}

BTResult AccessoryClientCalls::registerCustomMessageClient(BTAccessoryManager manager, BTClientAddress callback,
                                                           uint32_t type, BTClientAddress userData) {
    if (BTResult r = checkManager(manager); r != BT_SUCCESS) return r;
    // The registration is made for a manager and a message type, with no device involved.
    return GLVMClient::instance()->registerCustomDataCallback(manager, type, callback, userData);
}

BTResult AccessoryClientCalls::unregisterCustomMessageClient(BTAccessoryManager manager, BTClientAddress callback) {
    if (BTResult r = checkManager(manager); r != BT_SUCCESS) return r;
    // The callback alone names what to remove; no type is given.
    GLVMClient::instance()->unregisterCustomDataCallback(manager, callback);
    return BT_SUCCESS;
}

BTResult AccessoryClientCalls::requestPeriodically(BTAccessoryManager manager, BTDevice handle, uint32_t type,
                                                   uint32_t interval) {
    if (BTResult r = checkInternal(); r != BT_SUCCESS) return r;
    Device* d = nullptr;
    if (BTResult r = managerDeviceSupport(manager, handle, &d); r != BT_SUCCESS) return r;
    return AccessoryLogManager::instance()->requestPeriodically(d, uint8_t(type), uint16_t(interval));
}

BTResult AccessoryClientCalls::cancelRequestPeriodically(BTAccessoryManager manager, BTDevice handle,
                                                         uint32_t type) {
    if (BTResult r = checkInternal(); r != BT_SUCCESS) return r;
    Device* d = nullptr;
    if (BTResult r = managerDeviceSupport(manager, handle, &d); r != BT_SUCCESS) return r;
    // No interval is passed: a periodic request is cancelled by its device and type.
    return AccessoryLogManager::instance()->cancelRequestPeriodically(d, uint8_t(type));
}

BTResult AccessoryClientCalls::sendControlCommand(BTAccessoryManager manager, BTDevice handle, uint32_t type,
                                                  uint32_t value) {
    Device* d = nullptr;
    if (BTResult r = managerDeviceSupport(manager, handle, &d); r != BT_SUCCESS) return r;
    // The entry names session and device but not the command or its value.
    recordDataUse(manager, "Session \"%{public}s\" is asking to send control command to device \"%{private}s\"", d);
    return GLVMClient::instance()->sendControlCommand(d, uint8_t(type), value);
}

BTResult AccessoryClientCalls::getControlValue(BTAccessoryManager manager, BTDevice handle, uint32_t type,
                                               uint32_t argument, uint32_t* value) {
    Device* d = nullptr;
    if (BTResult r = managerDeviceSupport(manager, handle, &d); r != BT_SUCCESS) return r;
    // Only type 13 with a place for the value is answered. In the other cases the call still
    // succeeds and *value keeps what the client had in it, so success alone does not mean that a
    // value was read. The argument is used for the log line only.
    if (type == kControlListeningMode && value) {
        *value = d->getListeningMode();
        kLog.notice("Get ListeningMode device setting : setting type %d, controlValue %d", argument, *value);
    }
    return BT_SUCCESS;
}

// ---- 128 to 135: double tap, in-ear status, features

BTResult AccessoryClientCalls::getDoubleTapAction(BTAccessoryManager manager, BTDevice handle, uint32_t* action) {
    return readFromDevice(manager, handle, action, [](Device* d) { return d->getDoubleTapAction(); });
}

BTResult AccessoryClientCalls::getDoubleTapActionEx(BTAccessoryManager manager, BTDevice handle, uint32_t* left,
                                                    uint32_t* right) {
    if (!left || !right) return BT_ERROR_INVALID_ARGUMENT;
    Device* d = nullptr;
    if (BTResult r = deviceSupportManager(manager, handle, &d); r != BT_SUCCESS) return r;
    // One number holds both buds: left in bits 8 to 15, right in bits 0 to 7. A stored 0x0105
    // gives left 1 and right 5. getDoubleTapAction hands out the same number unsplit.
    const uint32_t action = d->getDoubleTapAction();
    *left = (action >> 8) & 0xFF;
    *right = action & 0xFF;
    kLog.notice("Double tap values read from device, left = %d, rght = %d", *left, *right);
    return BT_SUCCESS;
}

BTResult AccessoryClientCalls::setDoubleTapAction(BTAccessoryManager manager, BTDevice handle, uint32_t action) {
    Device* d = nullptr;
    if (BTResult r = deviceSupportManager(manager, handle, &d); r != BT_SUCCESS) return r;
    // Recorded before the comparison, so here a request that changes nothing is logged too, unlike
    // in setMicMode.
    recordDataUse(manager, "Session \"%{public}s\" is asking to set double tap action for device \"%{private}s\"", d);
    if (d->getDoubleTapAction() == action) return BT_SUCCESS;
    return accessories()->setDoubleTapAction(d, action);
}

BTResult AccessoryClientCalls::setDoubleTapActionEx(BTAccessoryManager manager, BTDevice handle, uint32_t left,
                                                    uint32_t right) {
    Device* d = nullptr;
    if (BTResult r = deviceSupportManager(manager, handle, &d); r != BT_SUCCESS) return r;
    recordDataUse(manager,
                  "Session \"%{public}s\" is asking to set advanced double tap action for device \"%{private}s\"", d);
    const uint32_t stored = d->getDoubleTapAction();
    // Each half is compared with the whole number from the client: with 0x0105 stored, left 1 and
    // right 5 return at once. A side above 0xFF can never match and is always passed on to the
    // manager.
    if (((stored >> 8) & 0xFF) == left && (stored & 0xFF) == right) return BT_SUCCESS;
    return accessories()->setDoubleTapActionEx(d, left, right);
}

BTResult AccessoryClientCalls::getDoubleTapCapability(BTAccessoryManager manager, BTDevice handle, uint32_t* flag) {
    return readFromDevice(manager, handle, flag,
                          [](Device* d) { return d->isFeatureSupported(kFeatureDoubleTap) ? 1u : 0u; });
}

BTResult AccessoryClientCalls::getInEarStatus(BTAccessoryManager manager, BTDevice handle, uint32_t* primary,
                                              uint32_t* secondary) {
    if (!primary || !secondary) return BT_ERROR_INVALID_ARGUMENT;
    Device* d = nullptr;
    if (BTResult r = deviceSupportManager(manager, handle, &d); r != BT_SUCCESS) return r;
    // Both start at 3, which is what the client receives for a side that getInEarStatus does not
    // write.
    uint8_t first = 3, second = 3;
    accessories()->getInEarStatus(d, &first, &second);
    *primary = first;
    *secondary = second;
    return BT_SUCCESS;
}

BTResult AccessoryClientCalls::getFeatureCapability(BTAccessoryManager manager, BTDevice handle, uint32_t feature,
                                                    uint32_t* flag) {
    // Feature numbers beyond the device's 32 are never supported.
    return readFromDevice(manager, handle, flag, [feature](Device* d) {
        // The range test has to stand first, so that isFeatureSupported is not called with a
        // larger number. Being unsigned, it also stops values that would turn negative in the cast
        // to int.
        return boolValue(feature < 32 && d->isFeatureSupported(int(feature)));
    });
}

// Translates the device's feature numbers into the bits clients know. The two orders are
// unrelated: feature 16 sets 0x200 and 17 sets 0x100, while features 1 and 14 set two bits each. A
// device with features 12 and 14 gives 0x1 | 0x6 = 0x7.
uint32_t AccessoryClientCalls::settingFeatureBitMask(const Device* device) {
    uint32_t mask = 0;
    if (device->isFeatureSupported(12)) mask |= 0x1;
    if (device->isFeatureSupported(1)) mask |= 0x18;
    if (device->isFeatureSupported(14)) mask |= 0x6;
    if (device->isFeatureSupported(16)) mask |= 0x200;
    if (device->isFeatureSupported(17)) mask |= 0x100;
    return mask;
}

BTResult AccessoryClientCalls::getSettingFeatureBitMask(BTAccessoryManager manager, BTDevice handle, uint32_t* mask) {
    if (!mask) return BT_ERROR_INVALID_ARGUMENT;
    Device* d = nullptr;
    // The support check is left out, so a device without the accessory control service gets a mask
    // as well, made from the features it reports.
    if (BTResult r = managerDevice(manager, handle, &d, true); r != BT_SUCCESS) return r;
    *mask = settingFeatureBitMask(d);
    kLog.notice("Setting Feature BitMask : settingFeatureBitMask %8x", *mask);
    return BT_SUCCESS;
}

// ---- 136, 137: the charging case's texts and the colour

BTResult AccessoryClientCalls::getCaseFirmwareInfo(const BTDeviceAddress* address,
                                                   char* const texts[BT_DEVICE_INFO_TEXTS],
                                                   const size_t capacities[BT_DEVICE_INFO_TEXTS]) {
    // Works from the address alone: there is no manager or device handle to check.
    if (!address || !texts || !capacities) return BT_ERROR_INVALID_ARGUMENT;
    size_t cut[BT_DEVICE_INFO_TEXTS];
    for (size_t i = 0; i < BT_DEVICE_INFO_TEXTS; ++i) {
        // All the texts are required. One missing buffer refuses the call before GLVMClient is
        // asked, so the others are not written.
        if (!texts[i]) return BT_ERROR_INVALID_ARGUMENT;
        // No text is offered more than 512 bytes: a capacity of 4096 is passed on as 512, one of
        // 100 as it is.
        cut[i] = std::min<size_t>(capacities[i], 512);
    }
    // The seven pairs are written out by hand, so a change of BT_DEVICE_INFO_TEXTS has to be
    // followed here.
    return GLVMClient::instance()->getCaseFirmwareInfo(addressOf(address), texts[0], cut[0], texts[1], cut[1],
                                                       texts[2], cut[2], texts[3], cut[3], texts[4], cut[4],
                                                       texts[5], cut[5], texts[6], cut[6]);
}

BTResult AccessoryClientCalls::getDeviceColor(BTAccessoryManager manager, BTDevice handle, uint32_t* colour) {
    // The manager is checked before the output pointer, the reverse of readFromDevice: with both
    // wrong the client gets the handle error. Support for the accessory control service is not
    // required.
    if (BTResult r = checkManager(manager, true); r != BT_SUCCESS) return r;
    if (!colour) return BT_ERROR_INVALID_ARGUMENT;
    Device* d = nullptr;
    if (BTResult r = checkDevice(handle, &d); r != BT_SUCCESS) return r;
    *colour = d->getColorInfo();
    return BT_SUCCESS;
}

} // namespace kelp
