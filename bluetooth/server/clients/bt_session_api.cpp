// Bodies of the client interface's calls: every call checks the handle it
// is given (7 when it names no object of the right kind). Local-device
// calls go to the installed local-device server; remote-device calls answer
// from the session's device records, and what the device, service,
// discovery and pairing managers would give answers as unavailable or
// neutral until those managers take the calls over. The accessory calls go
// to the accessory layer's bodies once its manager has started.
#include "bluetooth/server/clients/bt_session_api.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "bluetooth/server/clients/session_manager.h"
#include "bluetooth/server/le/le_device.h"
#include "bluetooth/server/le/le_managers.h"
#include "bluetooth/server/pairing/pairing.h"
#include "platform/log/log.h"

namespace kelp {
namespace {
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Client");

// The class of device an LE-only device answers, and its service bit.
constexpr uint32_t kLeOnlyClassOfDevice = 0x30;
constexpr uint32_t kLeServiceMask = 0x8000;
constexpr uint32_t kNoPhonebookGroup = 0xFFFFFFFE; // -2
// Service calls with these handles name no device.
constexpr uint64_t kServiceHandleNoDeviceFirst = 0xFFFF0001;
constexpr uint64_t kServiceHandleNoDeviceSecond = 0xFFFF0002;

struct LocalDeviceObject : ClientObject {
    LocalDeviceObject() : ClientObject(ClientObjectKind::LocalDevice) {}
    BTSession session = 0;
    std::vector<std::pair<BTLocalDeviceCallbacks, BTClientAddress>> callbacks;
    BTClientAddress powerCallback = 0, powerContext = 0;
    BTClientAddress statsCallback = 0, statsContext = 0;
    uint32_t discoverable = 0, connectable = 0, blacklist = 0;
};

struct DeviceObject : ClientObject {
    DeviceObject() : ClientObject(ClientObjectKind::Device) {}
    BTDeviceAddress address{};
    bool hasAddress = false;
    uint8_t identifier[16] = {};
    bool hasIdentifier = false;
    std::string userName;
    uint32_t phonebook = 0;
    std::vector<uint32_t> syncSettings;
};

struct AgentObject : ClientObject {
    explicit AgentObject(ClientObjectKind kind) : ClientObject(kind) {}
    BTSession session = 0;
    std::vector<BTClientAddress> callbacks;
    BTClientAddress context = 0;
    std::vector<std::vector<uint8_t>> keys;
};

std::atomic<const tessel::log::Logger*> g_consentLogger{nullptr};
// The info-level copy of a request on the consent log, when there is one.
template <class... A>
void consentLog(std::string_view format, const A&... args) {
    if (const tessel::log::Logger* logger = g_consentLogger.load()) logger->info(format, args...);
}

// The per-session singletons (local device).
std::mutex g_mu;
std::vector<std::pair<BTSession, uint64_t>> g_localDevices;

SessionManager* sm() { return SessionManager::instance(); }

template <class T>
std::shared_ptr<T> object(uint64_t handle, ClientObjectKind kind) {
    return std::static_pointer_cast<T>(sm()->getObject(handle, kind));
}

bool valid(uint64_t handle, ClientObjectKind kind) { return sm()->getObject(handle, kind) != nullptr; }

std::string sessionName(uint64_t handle) {
    auto s = sm()->getSession(handle);
    return s ? s->getName() : std::string("?");
}

BTResult flag(uint64_t handle, ClientObjectKind kind, uint32_t* out, uint32_t value = 0) {
    if (!valid(handle, kind)) return BT_ERROR_INVALID_HANDLE;
    if (out) *out = value;
    return BT_SUCCESS;
}

// Yes/no answers of the interface: 0 for no, -1 (all bits set) for yes.
BTResult yesNo(BTResult result, uint32_t* flag) {
    if (flag && *flag != 0) *flag = BT_FLAG_YES;
    return result;
}

BTResult checked(uint64_t handle, ClientObjectKind kind) {
    return valid(handle, kind) ? BT_SUCCESS : BT_ERROR_INVALID_HANDLE;
}

// A call whose manager is not here yet: the stack's "not ready" for a
// handle of the right kind.
BTResult notReady(uint64_t handle, ClientObjectKind kind) {
    return valid(handle, kind) ? BT_ERROR_STACK_NOT_READY : BT_ERROR_INVALID_HANDLE;
}

BTResult copyText(const std::string& text, char* out, size_t capacity) {
    if (!out || capacity == 0 || text.size() + 1 > capacity) return BT_ERROR_BUFFER_TOO_SMALL;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return BT_SUCCESS;
}

BTResult emptyList(uint64_t handle, ClientObjectKind kind, size_t* count) {
    if (!valid(handle, kind)) return BT_ERROR_INVALID_HANDLE;
    if (count) *count = 0;
    return BT_SUCCESS;
}

std::string addressText(const BTDeviceAddress& a) {
    char buf[18];
    std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", a.bytes[0], a.bytes[1], a.bytes[2], a.bytes[3],
                  a.bytes[4], a.bytes[5]);
    return buf;
}

uint64_t perSession(std::vector<std::pair<BTSession, uint64_t>>& list, BTSession session,
                    const std::function<ClientObjectPtr()>& make) {
    std::lock_guard<std::mutex> lock(g_mu);
    for (auto& [s, h] : list)
        if (s == session && sm()->isValidHandle(h)) return h;
    list.erase(std::remove_if(list.begin(), list.end(), [](auto& e) { return !sm()->isValidHandle(e.second); }),
               list.end());
    uint64_t h = sm()->createHandle(session, make());
    if (h) list.emplace_back(session, h);
    return h;
}

uint64_t deviceFor(BTSession session, const std::function<bool(const DeviceObject&)>& match,
                   const std::function<void(DeviceObject&)>& fill) {
    for (uint64_t h : sm()->handlesOf(session)) {
        auto d = object<DeviceObject>(h, ClientObjectKind::Device);
        if (d && match(*d)) return h;
    }
    auto d = std::make_shared<DeviceObject>();
    fill(*d);
    return sm()->createHandle(session, d);
}
} // namespace

uint64_t FindDeviceHandle(BTSession session, const uint8_t address[6]) {
    if (!address) return 0;
    for (uint64_t h : sm()->handlesOf(session)) {
        auto d = object<DeviceObject>(h, ClientObjectKind::Device);
        if (d && d->hasAddress && std::memcmp(d->address.bytes, address, 6) == 0) return h;
    }
    return 0;
}

std::shared_ptr<ClientObject> NewClassicDeviceObject(const BTDeviceAddress& address) {
    auto d = std::make_shared<DeviceObject>();
    d->address = address;
    d->hasAddress = true;
    return d;
}

namespace {
std::mutex g_handleSourceMu;
DeviceHandleSource g_handleSource;
DeviceHandleSource handleSource() {
    std::lock_guard<std::mutex> lock(g_handleSourceMu);
    return g_handleSource;
}
} // namespace

void SetDeviceHandleSource(DeviceHandleSource source) {
    std::lock_guard<std::mutex> lock(g_handleSourceMu);
    g_handleSource = std::move(source);
}

bool isKnownDeviceObject(uint64_t handle) {
    auto d = object<DeviceObject>(handle, ClientObjectKind::Device);
    return d && (d->hasAddress || d->hasIdentifier);
}

namespace {
// The installed server when the handle is one of its local-device handles.
LocalDeviceServer* serverFor(uint64_t handle) {
    LocalDeviceServer* server = GetLocalDeviceServer();
    return server && server->serverIsValidHandle(handle) ? server : nullptr;
}
} // namespace

void SetConsentLogger(const tessel::log::Logger* logger) { g_consentLogger = logger; }

std::shared_ptr<ClientObject> NewLocalDeviceObject(BTSession session) {
    auto d = std::make_shared<LocalDeviceObject>();
    d->session = session;
    return d;
}

} // namespace kelp

using namespace kelp;

// ---- Sessions -------------------------------------------------------------------

BTResult BTSessionAttach(const char* name, BTSession* session) {
    if (!name || !session) return BT_ERROR_BAD_ARGUMENT;
    return sm()->attach(name, session);
}

BTResult BTSessionDetach(BTSession* session) {
    if (!session || *session == 0) {
        kLog.error("Invalid session handle");
        return BT_ERROR_INVALID_HANDLE;
    }
    if (sm()->detach(*session) != BT_SUCCESS) {
        kLog.error("No session found");
        return BT_ERROR_INVALID_HANDLE;
    }
    *session = 0;
    return BT_SUCCESS;
}

// ---- Local device -----------------------------------------------------------------

BTResult BTLocalDeviceGetDefault(BTSession session, BTLocalDevice* device) {
    auto s = sm()->getSession(session);
    uint64_t h = 0;
    if (s && s->handle() == session) {
        if (auto* server = GetLocalDeviceServer())
            h = server->serverHandleForSession(session);
        else
            h = perSession(g_localDevices, session, [session] {
            auto d = std::make_shared<LocalDeviceObject>();
            d->session = session;
            return d;
        });
    }
    if (!h || !device) {
        kLog.error("Failed to get default local device for session %{public}s", s ? s->getName().c_str() : "(NULL)");
        return BT_ERROR_INVALID_HANDLE;
    }
    *device = h;
    return BT_SUCCESS;
}

BTResult BTLocalDeviceAddCallbacks(BTLocalDevice device, const BTLocalDeviceCallbacks* callbacks,
                                   BTClientAddress context) {
    if (auto* server = serverFor(device)) {
        if (!callbacks) return BT_ERROR_BAD_ARGUMENT;
        server->serverAddCallbacks(device, *callbacks, context);
        return BT_SUCCESS;
    }
    auto d = object<LocalDeviceObject>(device, ClientObjectKind::LocalDevice);
    if (!d) return BT_ERROR_INVALID_HANDLE;
    if (!callbacks) return BT_ERROR_BAD_ARGUMENT;
    std::lock_guard<std::mutex> lock(g_mu);
    d->callbacks.emplace_back(*callbacks, context);
    return BT_SUCCESS;
}

BTResult BTLocalDeviceRemoveCallbacks(BTLocalDevice device, const BTLocalDeviceCallbacks* callbacks) {
    if (auto* server = serverFor(device)) {
        if (!callbacks) return BT_ERROR_BAD_ARGUMENT;
        server->serverRemoveCallbacks(device, *callbacks);
        return BT_SUCCESS;
    }
    auto d = object<LocalDeviceObject>(device, ClientObjectKind::LocalDevice);
    if (!d) return BT_ERROR_INVALID_HANDLE;
    if (!callbacks) return BT_ERROR_BAD_ARGUMENT;
    std::lock_guard<std::mutex> lock(g_mu);
    std::erase_if(d->callbacks,
                  [&](auto& e) { return std::memcmp(&e.first, callbacks, sizeof *callbacks) == 0; });
    return BT_SUCCESS;
}

BTResult BTLocalDeviceSetModulePower(BTLocalDevice device, uint32_t module, uint32_t power) {
    if (!valid(device, ClientObjectKind::LocalDevice)) return BT_ERROR_INVALID_HANDLE;
    // Only the "on" value reads as on in the log; any non-zero power turns it on.
    if (sm()->getSession(device)) {
        const std::string name = sessionName(device);
        const char* state = power == BT_MODULE_POWER_ON ? "on" : "off";
        const char* which = module == BT_MODULE_BLUETOOTH ? "Bluetooth" : "Unknown";
        constexpr std::string_view format = "Session \"%{public}s\" is turning power %{public}s for module %{public}s";
        kLog.notice(format, name.c_str(), state, which);
        consentLog(format, name.c_str(), state, which);
    }
    if (auto* server = serverFor(device)) {
        // The device-management daemon's session may override the policy.
        auto s = sm()->getSession(device);
        bool force = s && sm()->hasManagedConfigOverride(s->handle());
        return server->serverSetPower(device, power != 0, force);
    }
    return BT_SUCCESS;
}

namespace {
std::atomic<BTLocalDeviceEventSink> g_eventSink{nullptr};
// The power manager's state until it exists: off, or terminated once a
// shutdown has been asked for.
std::atomic<uint32_t> g_modulePower{BT_MODULE_POWER_OFF};
} // namespace

void BTLocalDeviceSetEventSink(BTLocalDeviceEventSink sink) { g_eventSink = sink; }

void kelp::SendLocalDeviceEvent(BTSession session, BTClientAddress callback, BTLocalDevice device, uint32_t event,
                                uint32_t result, BTClientAddress context) {
    if (auto sink = g_eventSink.load()) sink(session, callback, device, event, result, context);
}

namespace {
std::atomic<BTServiceEventSink> g_serviceEventSink{nullptr};
std::atomic<DeviceServiceServer*> g_deviceServiceServer{nullptr};
} // namespace

void BTServiceSetEventSink(BTServiceEventSink sink) { g_serviceEventSink = sink; }

void kelp::SendServiceEvent(BTSession session, BTClientAddress callback, BTDevice device, uint32_t serviceMask,
                            uint32_t eventType, uint32_t eventCode, uint32_t result, BTClientAddress context) {
    if (auto sink = g_serviceEventSink.load())
        sink(session, callback, device, serviceMask, eventType, eventCode, result, context);
}

void kelp::SetDeviceServiceServer(DeviceServiceServer* server) { g_deviceServiceServer = server; }
DeviceServiceServer* kelp::GetDeviceServiceServer() { return g_deviceServiceServer.load(); }

namespace {
std::atomic<BTDiscoveryAgentEventSink> g_discoveryEventSink{nullptr};
std::atomic<DiscoveryServer*> g_discoveryServer{nullptr};
} // namespace

void BTDiscoveryAgentSetEventSink(BTDiscoveryAgentEventSink sink) { g_discoveryEventSink = sink; }

void kelp::SendDiscoveryAgentEvent(BTSession session, uint32_t slot, BTClientAddress callback, BTDiscoveryAgent agent,
                                   uint32_t event, BTDevice device, uint32_t value, BTClientAddress context) {
    if (auto sink = g_discoveryEventSink.load()) sink(session, slot, callback, agent, event, device, value, context);
}

void kelp::SetDiscoveryServer(DiscoveryServer* server) { g_discoveryServer = server; }
DiscoveryServer* kelp::GetDiscoveryServer() { return g_discoveryServer.load(); }

namespace {
std::atomic<ClassicDeviceServer*> g_classicDeviceServer{nullptr};
} // namespace

namespace {
std::atomic<WeaveDeviceQuery> g_weaveDeviceQuery{nullptr};
} // namespace

void kelp::SetClassicDeviceServer(ClassicDeviceServer* server) { g_classicDeviceServer = server; }
void kelp::SetWeaveDeviceQuery(WeaveDeviceQuery query) { g_weaveDeviceQuery = query; }
ClassicDeviceServer* kelp::GetClassicDeviceServer() { return g_classicDeviceServer.load(); }

BTResult BTLocalDeviceGetModulePower(BTLocalDevice device, uint32_t, uint32_t* value) {
    if (auto* server = serverFor(device)) {
        uint32_t power = 0;
        if (BTResult r = server->serverGetModulePower(device, &power); r != BT_SUCCESS) return r;
        // A power state with no module value of its own is a failure; the
        // client's value stays as it was.
        switch (power) {
        case BT_MODULE_POWER_OFF:
        case BT_MODULE_POWER_ON:
        case BT_MODULE_POWER_TRANSITIONING:
        case BT_MODULE_POWER_UNKNOWN:
        case BT_MODULE_POWER_TERMINATED:
            if (value) *value = power;
            return BT_SUCCESS;
        default: return BT_ERROR_BAD_ARGUMENT;
        }
    }
    return flag(device, ClientObjectKind::LocalDevice, value, g_modulePower.load());
}

BTResult BTLocalDevicePowerDown(BTLocalDevice device) {
    if (!valid(device, ClientObjectKind::LocalDevice)) return BT_ERROR_INVALID_HANDLE;
    consentLog("Session \"%{public}s\" is asking to power down local device ", sessionName(device).c_str());
    if (auto* server = serverFor(device)) return server->serverPowerDown(device);
    // With no controller powered there is nothing to shut down: the
    // shutdown ends at once, and every session hears power event 0.
    g_modulePower = BT_MODULE_POWER_TERMINATED;
    struct Target {
        BTSession session;
        BTClientAddress callback, context;
        BTLocalDevice device;
    };
    std::vector<std::pair<BTSession, uint64_t>> devices;
    {
        std::lock_guard<std::mutex> lock(g_mu);
        devices = g_localDevices;
    }
    std::vector<Target> targets;
    for (auto& [session, handle] : devices) {
        auto d = object<LocalDeviceObject>(handle, ClientObjectKind::LocalDevice);
        if (!d) continue;
        std::lock_guard<std::mutex> lock(g_mu);
        for (auto& [table, context] : d->callbacks)
            if (table.slots[0]) targets.push_back({session, table.slots[0], context, handle});
    }
    if (auto sink = g_eventSink.load())
        for (auto& t : targets) sink(t.session, t.callback, t.device, 0, BT_SUCCESS, t.context);
    return BT_SUCCESS;
}

BTResult BTLocalDeviceReset(BTLocalDevice device) {
    if (!valid(device, ClientObjectKind::LocalDevice)) return BT_ERROR_INVALID_HANDLE;
    consentLog("Session \"%{public}s\" is asking to reset local device", sessionName(device).c_str());
    if (auto* server = serverFor(device)) return server->serverReset(device);
    return BT_SUCCESS;
}

BTResult BTLocalDeviceGetAirplaneMode(BTLocalDevice d, uint32_t* f) {
    if (auto* server = serverFor(d)) return yesNo(server->serverGetAirplaneMode(d, f), f);
    return flag(d, ClientObjectKind::LocalDevice, f);
}

// The controller's address and name come from the stack: 111 until it runs.
BTResult BTLocalDeviceGetAddressString(BTLocalDevice device, char* text, size_t capacity) {
    if (auto* server = serverFor(device)) {
        uint8_t a[6] = {};
        if (BTResult r = server->serverGetAddress(device, a); r != BT_SUCCESS) return r;
        BTDeviceAddress address;
        std::memcpy(address.bytes, a, 6);
        return copyText(addressText(address), text, capacity);
    }
    return valid(device, ClientObjectKind::LocalDevice) ? BT_ERROR_STACK_NOT_READY : BT_ERROR_INVALID_HANDLE;
}
BTResult BTLocalDeviceGetName(BTLocalDevice device, char* text, size_t capacity) {
    if (auto* server = serverFor(device)) return server->serverGetName(device, text, capacity);
    return valid(device, ClientObjectKind::LocalDevice) ? BT_ERROR_STACK_NOT_READY : BT_ERROR_INVALID_HANDLE;
}

static BTResult setWish(BTLocalDevice device, uint32_t on, const char* yes, const char* no, const char* wish,
                        uint32_t LocalDeviceObject::*field) {
    auto d = object<LocalDeviceObject>(device, ClientObjectKind::LocalDevice);
    if (!d) return BT_ERROR_INVALID_HANDLE;
    std::string name = sessionName(device);
    consentLog("Session \"%{public}s\" is asking to set local device %s", name.c_str(), on ? yes : no);
    kLog.notice("Session \"%{public}s\" wants %{public}s %{public}s", name.c_str(), wish, on ? "on" : "off");
    (*d).*field = on ? 1 : 0;
    return BT_SUCCESS;
}

static BTResult getWish(BTLocalDevice device, uint32_t* out, uint32_t LocalDeviceObject::*field) {
    auto d = object<LocalDeviceObject>(device, ClientObjectKind::LocalDevice);
    if (!d) return BT_ERROR_INVALID_HANDLE;
    if (out) *out = (*d).*field;
    return BT_SUCCESS;
}

BTResult BTLocalDeviceSetDiscoverable(BTLocalDevice d, uint32_t on) {
    if (auto* server = serverFor(d)) {
        consentLog("Session \"%{public}s\" is asking to set local device %s", sessionName(d).c_str(),
                   on ? "discoverable" : "not discoverable");
        return server->serverSetDiscoverable(d, on != 0);
    }
    return setWish(d, on, "discoverable", "not discoverable", "discoverability", &LocalDeviceObject::discoverable);
}
BTResult BTLocalDeviceGetDiscoverable(BTLocalDevice d, uint32_t* f) {
    if (auto* server = serverFor(d)) return yesNo(server->serverGetDiscoverable(d, f), f);
    return getWish(d, f, &LocalDeviceObject::discoverable);
}
BTResult BTLocalDeviceSetConnectable(BTLocalDevice d, uint32_t on) {
    if (auto* server = serverFor(d)) {
        consentLog("Session \"%{public}s\" is asking to set local device %s", sessionName(d).c_str(),
                   on ? "connectable" : "not connectable");
        return server->serverSetConnectable(d, on != 0);
    }
    return setWish(d, on, "connectable", "not connectable", "connectability", &LocalDeviceObject::connectable);
}
BTResult BTLocalDeviceGetConnectable(BTLocalDevice d, uint32_t* f) {
    if (auto* server = serverFor(d)) return yesNo(server->serverGetConnectable(d, f), f);
    return getWish(d, f, &LocalDeviceObject::connectable);
}
// Whether the local device has paired devices (not whether a pairing runs).
BTResult BTLocalDeviceHasPairedDevices(BTLocalDevice d, uint32_t* f) {
    if (auto* server = serverFor(d)) return yesNo(server->serverHasPairedDevices(d, f), f);
    return flag(d, ClientObjectKind::LocalDevice, f);
}

// The session's handles of the devices the server lists, in its order, at
// most `capacity` of them (made for addresses the session has no handle
// of). A device no handle can be made for ends the call with 7, the
// entries written before it unreported.
static BTResult deviceList(BTLocalDevice device, LocalDeviceServer::DeviceList which, const char* failureText,
                           BTDevice* devices, size_t* count, size_t capacity) {
    if (count) *count = 0;
    auto* server = serverFor(device);
    if (!server) return checked(device, ClientObjectKind::LocalDevice);
    auto d = object<LocalDeviceObject>(device, ClientObjectKind::LocalDevice);
    if (!d) return BT_ERROR_INVALID_HANDLE;
    std::vector<BTDeviceAddress> addresses;
    if (BTResult r = server->serverGetDevices(device, which, &addresses); r != BT_SUCCESS) return r;
    size_t n = 0;
    for (const BTDeviceAddress& a : addresses) {
        if (n >= capacity || !devices) break;
        BTDevice h = 0;
        if (BTDeviceFromAddress(d->session, &a, &h) != BT_SUCCESS || h == 0) {
            if (failureText) kLog.error("%{public}s", failureText);
            return BT_ERROR_INVALID_HANDLE;
        }
        devices[n++] = h;
    }
    if (count) *count = n;
    return BT_SUCCESS;
}

BTResult BTLocalDeviceGetPairedDevices(BTLocalDevice d, BTDevice* devices, size_t* n, size_t capacity) {
    return deviceList(d, LocalDeviceServer::DeviceList::Paired, nullptr, devices, n, capacity);
}
BTResult BTLocalDeviceGetConnectionState(BTLocalDevice d, uint32_t* f) {
    if (auto* server = serverFor(d)) return yesNo(server->serverHasConnections(d, f), f);
    return flag(d, ClientObjectKind::LocalDevice, f);
}
BTResult BTLocalDeviceGetConnectedDevices(BTLocalDevice d, BTDevice* devices, size_t* n, size_t capacity) {
    return deviceList(d, LocalDeviceServer::DeviceList::Connected, "Invalid DeviceManager handle", devices, n,
                      capacity);
}
BTResult BTLocalDeviceGetConnectionList(BTLocalDevice d, BTDevice* devices, size_t* n, size_t capacity) {
    return deviceList(d, LocalDeviceServer::DeviceList::Connecting, "Invalid DeviceManager handle", devices, n,
                      capacity);
}
BTResult BTLocalDeviceIsAdvertising(BTLocalDevice d, uint32_t* f) {
    if (auto* server = serverFor(d)) return yesNo(server->serverIsAdvertising(d, f), f);
    return flag(d, ClientObjectKind::LocalDevice, f);
}
BTResult BTLocalDeviceIsScanning(BTLocalDevice d, uint32_t* f) {
    if (auto* server = serverFor(d)) return yesNo(server->serverIsScanning(d, f), f);
    return flag(d, ClientObjectKind::LocalDevice, f);
}
static BTResult stackNotReady(BTLocalDevice d) {
    return notReady(d, ClientObjectKind::LocalDevice);
}
BTResult BTLocalDeviceEnableDeviceUnderTestMode(BTLocalDevice d) {
    if (auto* server = serverFor(d)) return server->serverEnterDeviceUnderTestMode(d);
    return stackNotReady(d);
}
BTResult BTLocalDeviceGetTestMode(BTLocalDevice d, uint32_t* f) {
    if (auto* server = serverFor(d)) return yesNo(server->serverGetTestMode(d, f), f);
    return flag(d, ClientObjectKind::LocalDevice, f);
}
BTResult BTLocalDeviceStartLETxTest(BTLocalDevice d, uint16_t frequency, uint8_t length, uint8_t payload) {
    if (auto* server = serverFor(d)) return server->serverStartLETxTest(d, frequency, length, payload);
    return stackNotReady(d);
}
BTResult BTLocalDeviceStartLERxTest(BTLocalDevice d, uint16_t frequency) {
    if (auto* server = serverFor(d)) return server->serverStartLERxTest(d, frequency);
    return stackNotReady(d);
}
BTResult BTLocalDeviceStopLETest(BTLocalDevice d) {
    if (auto* server = serverFor(d)) return server->serverStopLETest(d);
    return stackNotReady(d);
}
BTResult BTLocalDeviceGetCapability(BTLocalDevice d, uint32_t mask, uint32_t* value) {
    // Handle 0 asks without a local device.
    if (d != 0 && !valid(d, ClientObjectKind::LocalDevice) && !serverFor(d)) return BT_ERROR_INVALID_HANDLE;
    LocalDeviceServer* server = GetLocalDeviceServer();
    if (value) *value = server != nullptr && server->serverIsServiceSupported(mask) ? 1 : 0;
    return BT_SUCCESS;
}
BTResult BTLocalDeviceRegisterService(BTLocalDevice d, const void* service, size_t serviceSize, const void* attributes,
                                      size_t attributesSize) {
    if (auto* server = serverFor(d))
        return server->serverRegisterService(d, static_cast<const uint8_t*>(service), serviceSize,
                                             static_cast<const uint8_t*>(attributes), attributesSize);
    return checked(d, ClientObjectKind::LocalDevice);
}
BTResult BTLocalDeviceUnregisterService(BTLocalDevice d, const void* service, size_t serviceSize, const void* attributes,
                                        size_t attributesSize) {
    if (auto* server = serverFor(d)) {
        server->serverUnregisterService(d, static_cast<const uint8_t*>(service), serviceSize,
                                        static_cast<const uint8_t*>(attributes), attributesSize);
        return BT_SUCCESS;
    }
    return checked(d, ClientObjectKind::LocalDevice);
}
// Routines 31 to 44 name themselves in the log when their handle is no
// local device's (or, for those that need it, has no session).
static BTResult invalidLocal(const char* call) {
    kLog.error("%{public}s - BT_ERROR_INVALID_HANDLE", call);
    return BT_ERROR_INVALID_HANDLE;
}
// The local device object of a handle the installed server does not know.
static std::shared_ptr<LocalDeviceObject> leastLocal(BTLocalDevice d) {
    return object<LocalDeviceObject>(d, ClientObjectKind::LocalDevice);
}

BTResult BTLocalDeviceRegisterForPowerUpdates(BTLocalDevice device, BTClientAddress cb, BTClientAddress ctx) {
    if (auto* server = serverFor(device)) return server->serverRegisterForPowerUpdates(device, cb, ctx);
    auto d = leastLocal(device);
    if (!d) return invalidLocal("BTLocalDeviceRegisterForPowerUpdates");
    d->powerCallback = cb;
    d->powerContext = ctx;
    return BT_SUCCESS;
}
BTResult BTLocalDeviceUnregisterForPowerUpdates(BTLocalDevice device) {
    if (auto* server = serverFor(device)) return server->serverUnregisterForPowerUpdates(device);
    auto d = leastLocal(device);
    if (!d) return invalidLocal("BTLocalDeviceUnregisterForPowerUpdates");
    d->powerCallback = d->powerContext = 0;
    return BT_SUCCESS;
}
BTResult BTLocalDeviceReadPowerConsumption(BTLocalDevice d, uint32_t* v) {
    if (auto* server = serverFor(d)) return server->serverReadPowerConsumption(d, v);
    if (!leastLocal(d)) return invalidLocal("BTLocalDeviceReadPowerConsumption");
    if (v) *v = 0;
    return BT_SUCCESS;
}
BTResult BTLocalDeviceRegisterForPowerProfileStatistics(BTLocalDevice device, BTClientAddress cb, BTClientAddress ctx) {
    if (auto* server = serverFor(device)) return server->serverRegisterForPowerProfileStatistics(device, cb, ctx);
    auto d = leastLocal(device);
    if (!d) return invalidLocal("BTLocalDeviceRegisterForPowerProfileStatistics");
    d->statsCallback = cb;
    d->statsContext = ctx;
    return BT_SUCCESS;
}
BTResult BTLocalDeviceUnregisterForPowerProfileStatistics(BTLocalDevice device) {
    if (auto* server = serverFor(device)) return server->serverUnregisterForPowerProfileStatistics(device);
    auto d = leastLocal(device);
    if (!d) return invalidLocal("BTLocalDeviceUnregisterForPowerProfileStatistics");
    d->statsCallback = d->statsContext = 0;
    return BT_SUCCESS;
}
// The statistics' kind is their reset flag.
BTResult BTLocalDeviceReadPowerProfileStatistics(BTLocalDevice d, uint16_t kind, BTPowerProfileStatistics* out) {
    if (out) *out = {};
    if (auto* server = serverFor(d)) return server->serverReadPowerProfileStatistics(d, kind != 0, out);
    return leastLocal(d) ? BT_SUCCESS : invalidLocal("BTLocalDeviceReadPowerProfileStatistics");
}
BTResult BTLocalDeviceReadEnhancedPowerProfileStatistics(BTLocalDevice d, uint16_t kind,
                                                         BTEnhancedPowerProfileStatistics* record) {
    if (auto* server = serverFor(d)) return server->serverReadEnhancedPowerProfileStatistics(d, kind != 0, record);
    return leastLocal(d) ? BT_SUCCESS : invalidLocal("BTLocalDeviceReadEnhancedPowerProfileStatistics");
}
BTResult BTLocalDeviceReadTransportSwitchStatistics(BTLocalDevice d, uint32_t kind, BTTransportSwitchStatistics* out) {
    if (out) *out = {};
    if (auto* server = serverFor(d)) return server->serverReadTransportSwitchStatistics(d, kind != 0, out);
    return leastLocal(d) ? BT_SUCCESS : invalidLocal("BTLocalDeviceReadTransportSwitchStatistics");
}
BTResult BTLocalDeviceReadDetailedPowerProfileStatistics(BTLocalDevice d, uint32_t kind,
                                                         BTDetailedPowerProfileStatistics* out) {
    if (out) *out = {};
    if (auto* server = serverFor(d)) return server->serverReadDetailedPowerProfileStatistics(d, kind != 0, out);
    return leastLocal(d) ? BT_SUCCESS : invalidLocal("BTLocalDeviceReadDetailedPowerProfileStatistics");
}
BTResult BTStartHCITraces(BTLocalDevice d) {
    if (auto* server = serverFor(d)) return server->serverStartHCITraces(d);
    if (!leastLocal(d)) return invalidLocal("BTStartHCITraces");
    kLog.error("BT not powered ON");
    return BT_ERROR_BAD_ARGUMENT;
}
// The trace name the stop hands back fits in 254 bytes, whatever room the
// client gives.
inline constexpr size_t kHciTraceNameCapacity = 254;
BTResult BTStopHCITraces(BTLocalDevice d, const char* path, const char* token, char* out, size_t capacity,
                         uint32_t sizeLimit) {
    if (out && capacity) out[0] = '\0';
    capacity = std::min(capacity, kHciTraceNameCapacity);
    if (auto* server = serverFor(d)) return server->serverStopHCITraces(d, path, token, sizeLimit, out, capacity);
    if (!leastLocal(d)) return invalidLocal("BTStopHCITraces");
    kLog.error("BT not powered ON");
    return BT_ERROR_BAD_ARGUMENT;
}
// Routines 42 to 44 act for the handle's session: one it no longer has
// (detached) is refused like an unknown handle.
static LocalDeviceServer* serverWithSession(BTLocalDevice d) {
    auto* server = serverFor(d);
    return server != nullptr && sm()->getSession(d) != nullptr ? server : nullptr;
}
BTResult BTLocalDeviceShowPowerPrompt(BTLocalDevice d, const char* application) {
    if (auto* server = serverWithSession(d)) return server->serverShowPowerPrompt(d, application ? application : "");
    if (serverFor(d) || !leastLocal(d)) return invalidLocal("BTLocalDeviceShowPowerPrompt");
    kLog.notice("Displaying power prompt on behalf of application \"%s\"", application ? application : "");
    return BT_SUCCESS;
}
BTResult BTLocalDeviceSetAFHMap(BTLocalDevice d, const uint8_t* map) {
    if (auto* server = serverWithSession(d)) {
        if (!map) return BT_ERROR_BAD_ARGUMENT;
        return server->serverSetAFHMap(d, map);
    }
    if (serverFor(d) || !leastLocal(d)) return invalidLocal("BTLocalDeviceSetAFHMap");
    return BT_SUCCESS;
}
// The map comes later, through the AFH callback; `map` is not written.
BTResult BTLocalDeviceReadAFHMap(BTLocalDevice d, BTDevice remote, uint8_t map[10]) {
    if (map) std::memset(map, 0, 10);
    if (auto* server = serverWithSession(d)) {
        auto r = object<DeviceObject>(remote, ClientObjectKind::Device);
        if (!r) return BT_ERROR_INVALID_HANDLE;
        if (!r->hasAddress) return BT_ERROR_INVALID_ARGUMENT;
        return server->serverReadAFHMap(d, r->address);
    }
    if (serverFor(d) || !leastLocal(d)) return invalidLocal("BTLocalDeviceReadAFHMap");
    return BT_SUCCESS;
}
BTResult BTLocalDeviceSetDelayedHostWake(uint16_t value) {
    // No handle: the vendor command goes to the controller as it is.
    LocalDeviceServer* server = GetLocalDeviceServer();
    return server != nullptr ? server->serverSetDelayedHostWake(value) : BT_ERROR_BAD_ARGUMENT;
}
BTResult BTLocalDeviceSetBlacklistMode(BTLocalDevice device, uint32_t on) {
    if (auto* server = serverFor(device)) {
        server->serverSetBlacklistMode(device, on != 0);
        return BT_SUCCESS;
    }
    auto d = leastLocal(device);
    if (!d) return BT_ERROR_INVALID_HANDLE;
    kLog.notice("Session \"%{public}s\" wants blacklisting %{public}s", sessionName(device).c_str(), on ? "on" : "off");
    d->blacklist = on ? 1 : 0;
    return BT_SUCCESS;
}
BTResult BTLocalDeviceGetBlacklistMode(BTLocalDevice d, uint32_t* f) {
    if (auto* server = serverFor(d)) {
        yesNo(server->serverGetBlacklistMode(d, f), f);
        return BT_SUCCESS;
    }
    return flag(d, ClientObjectKind::LocalDevice, f);
}
BTResult BTLocalDeviceGetBlacklistNames(BTLocalDevice d, BTBlacklistName* names, size_t* n, size_t capacity) {
    if (auto* server = serverFor(d)) return server->serverGetConnectedDeviceNames(d, names, n, capacity);
    return emptyList(d, ClientObjectKind::LocalDevice, n);
}

// ---- Discovery agents ----------------------------------------------------------------

static BTResult createAgent(ClientObjectKind kind, BTSession session, const BTClientAddress* slots, size_t n,
                            BTClientAddress context, uint64_t* out) {
    auto s = sm()->getSession(session);
    if (!s || s->handle() != session) return BT_ERROR_INVALID_HANDLE;
    if (!out) return BT_ERROR_BAD_ARGUMENT;
    auto agent = std::make_shared<AgentObject>(kind);
    agent->session = session;
    if (slots) agent->callbacks.assign(slots, slots + n);
    agent->context = context;
    uint64_t h = sm()->createHandle(session, agent);
    if (!h) return BT_ERROR_INVALID_HANDLE;
    *out = h;
    return BT_SUCCESS;
}

static BTResult destroyAgent(ClientObjectKind kind, uint64_t* agent) {
    if (!agent || !valid(*agent, kind)) return BT_ERROR_INVALID_HANDLE;
    sm()->releaseHandle(*agent);
    sm()->removeProcessMapping(*agent);
    *agent = 0;
    return BT_SUCCESS;
}

BTResult BTDiscoveryAgentCreate(BTSession session, const BTDiscoveryAgentCallbacks* callbacks, BTClientAddress context,
                                BTDiscoveryAgent* agent) {
    if (auto* server = GetDiscoveryServer()) {
        if (!agent) return BT_ERROR_BAD_ARGUMENT;
        return server->serverCreateAgent(session, callbacks ? callbacks->slots[0] : 0,
                                         callbacks ? callbacks->slots[1] : 0, context, agent);
    }
    BTResult r = createAgent(ClientObjectKind::DiscoveryAgent, session, callbacks ? callbacks->slots : nullptr, 2,
                             context, agent);
    if (r == BT_SUCCESS) kLog.notice("Creating discovery agent %{public}s", sessionName(session).c_str());
    return r;
}
BTResult BTDiscoveryAgentDestroy(BTDiscoveryAgent* agent) {
    if (auto* server = GetDiscoveryServer()) {
        if (!agent) return BT_ERROR_BAD_ARGUMENT;
        BTResult r = server->serverDestroyAgent(*agent);
        *agent = 0;
        return r;
    }
    if (agent && valid(*agent, ClientObjectKind::DiscoveryAgent))
        kLog.notice("Destroying discovery agent %{public}s", sessionName(*agent).c_str());
    return destroyAgent(ClientObjectKind::DiscoveryAgent, agent);
}
// Without the discovery manager no scan starts, so no device is ever found.
BTResult BTDiscoveryAgentStartScan(BTDiscoveryAgent a, uint32_t mode, uint32_t filter) {
    if (auto* server = GetDiscoveryServer()) return server->serverStartScan(a, mode, filter);
    if (!valid(a, ClientObjectKind::DiscoveryAgent)) return BT_ERROR_INVALID_HANDLE;
    kLog.notice("Session \"%{public}s\" is asking to start classic scan", sessionName(a).c_str());
    return BT_ERROR_STACK_NOT_READY;
}
BTResult BTDiscoveryAgentStartScanForAdvertizedData(BTDiscoveryAgent a) {
    if (auto* server = GetDiscoveryServer()) return server->serverStartScanForAdvertizedData(a);
    if (!valid(a, ClientObjectKind::DiscoveryAgent)) return BT_ERROR_INVALID_HANDLE;
    kLog.notice("Session \"%{public}s\" is asking to start classic scan for advertized data", sessionName(a).c_str());
    return BT_ERROR_STACK_NOT_READY;
}
BTResult BTDiscoveryAgentStopScan(BTDiscoveryAgent a) {
    if (auto* server = GetDiscoveryServer()) return server->serverStopScan(a);
    if (!valid(a, ClientObjectKind::DiscoveryAgent)) return BT_ERROR_INVALID_HANDLE;
    kLog.notice("Session \"%{public}s\" is asking to stop classic scan", sessionName(a).c_str());
    return BT_SUCCESS;
}
BTResult BTDiscoveryAgentGetDevices(BTDiscoveryAgent a, BTDevice* devices, size_t* n, size_t capacity) {
    if (auto* server = GetDiscoveryServer()) {
        if (!n || (capacity > 0 && !devices)) return BT_ERROR_BAD_ARGUMENT;
        return server->serverGetDevices(a, devices, n, capacity);
    }
    return emptyList(a, ClientObjectKind::DiscoveryAgent, n);
}
static constexpr size_t kMaxDiscoveryKeys = 16;
BTResult BTDiscoveryAgentAddKey(BTDiscoveryAgent a, const void* key, size_t size) {
    if (auto* server = GetDiscoveryServer()) return server->serverAddKey(a, key, size);
    auto agent = object<AgentObject>(a, ClientObjectKind::DiscoveryAgent);
    if (!agent) return BT_ERROR_INVALID_HANDLE;
    if (!key) return BT_ERROR_INVALID_ARGUMENT;
    std::vector<uint8_t> k(static_cast<const uint8_t*>(key), static_cast<const uint8_t*>(key) + size);
    std::lock_guard<std::mutex> lock(g_mu);
    if (std::find(agent->keys.begin(), agent->keys.end(), k) != agent->keys.end()) {
        kLog.error("Key already exists");
        return BT_ERROR_INVALID_ARGUMENT;
    }
    if (agent->keys.size() >= kMaxDiscoveryKeys) {
        kLog.error("Exceeded maximum amount of keys!");
        return BT_ERROR_BAD_ARGUMENT;
    }
    agent->keys.push_back(std::move(k));
    return BT_SUCCESS;
}
BTResult BTDiscoveryAgentRemoveKey(BTDiscoveryAgent a, const void* key, size_t size) {
    if (auto* server = GetDiscoveryServer()) return server->serverRemoveKey(a, key, size);
    auto agent = object<AgentObject>(a, ClientObjectKind::DiscoveryAgent);
    if (!agent) return BT_ERROR_INVALID_HANDLE;
    if (!key) return BT_ERROR_INVALID_ARGUMENT;
    std::vector<uint8_t> k(static_cast<const uint8_t*>(key), static_cast<const uint8_t*>(key) + size);
    std::lock_guard<std::mutex> lock(g_mu);
    std::erase(agent->keys, k);
    return BT_SUCCESS;
}

// ---- Devices --------------------------------------------------------------------------

BTResult BTDeviceAddressToString(const BTDeviceAddress* address, char* text, size_t size) {
    if (!address) return BT_ERROR_BAD_ARGUMENT;
    return copyText(addressText(*address), text, size);
}

BTResult BTDeviceAddressFromString(const char* text, BTDeviceAddress* address) {
    unsigned b[6];
    char tail;
    if (!text || !address ||
        std::sscanf(text, "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &tail) != 6)
        return BT_ERROR_NO_SUCH_DEVICE;
    for (int i = 0; i < 6; ++i) address->bytes[i] = uint8_t(b[i]);
    return BT_SUCCESS;
}

BTResult BTDeviceFromAddress(BTSession session, const BTDeviceAddress* address, BTDevice* device) {
    auto s = sm()->getSession(session);
    if (!s || s->handle() != session) return BT_ERROR_INVALID_HANDLE;
    if (!address || !device) return BT_ERROR_BAD_ARGUMENT;
    if (DeviceHandleSource source = handleSource()) {
        const uint64_t h = source(session, *address);
        if (!h) return BT_ERROR_INVALID_HANDLE;
        *device = h;
        return BT_SUCCESS;
    }
    uint64_t h = deviceFor(
        session, [&](const DeviceObject& d) { return d.hasAddress && !std::memcmp(&d.address, address, 6); },
        [&](DeviceObject& d) {
            d.address = *address;
            d.hasAddress = true;
        });
    if (!h) return BT_ERROR_INVALID_HANDLE;
    *device = h;
    return BT_SUCCESS;
}

// The classic device behind an LE identifier: its public address as the LE
// device manager knows it (not resolved to an identity address).
BTResult BTDeviceFromIdentifier(BTSession session, const uint8_t identifier[16], BTDevice* device) {
    auto s = sm()->getSession(session);
    if (!s || s->handle() != session) return BT_ERROR_INVALID_HANDLE;
    if (!identifier || !device) return BT_ERROR_BAD_ARGUMENT;
    LePeerId peer{};
    std::memcpy(peer.data(), identifier, peer.size());
    // Address byte 0 in bits 40-47 down to byte 5 in bits 0-7, the type in 48-55.
    const uint64_t packed = LeDeviceManager::instance()->getAddress(peer, false);
    if (packed == 0 || ((packed >> 48) & 0xFF) != 0) return BT_ERROR_NO_SUCH_DEVICE;
    BTDeviceAddress address;
    for (int i = 0; i < 6; ++i) address.bytes[i] = uint8_t(packed >> (40 - 8 * i));
    return BTDeviceFromAddress(session, &address, device);
}

uint64_t kelp::NewLeDeviceHandle(BTSession session, const LePeerId& peer) {
    auto s = sm()->getSession(session);
    if (!s || s->handle() != session) return 0;
    return deviceFor(
        session, [&](const DeviceObject& d) { return d.hasIdentifier && !std::memcmp(d.identifier, peer.data(), 16); },
        [&](DeviceObject& d) {
            std::memcpy(d.identifier, peer.data(), 16);
            d.hasIdentifier = true;
        });
}

// An LE device's address is the one the LE device manager holds for it,
// with its type.
BTResult BTDeviceGetAddressString(BTDevice device, char* text, size_t size) {
    auto d = object<DeviceObject>(device, ClientObjectKind::Device);
    if (!d) return BT_ERROR_INVALID_HANDLE;
    if (d->hasAddress) return copyText(addressText(d->address), text, size);
    LePeerId peer{};
    std::memcpy(peer.data(), d->identifier, peer.size());
    return copyText(LeAddressToString(LeDeviceManager::instance()->getAddress(peer, false)), text, size);
}
// A handle of an LE device names it by identifier only; a classic one by
// its address.
static bool isLeOnly(const DeviceObject& d) { return d.hasIdentifier && !d.hasAddress; }
// The handle's classic device: an LE-only device's handle names none.
static std::shared_ptr<DeviceObject> classicObject(BTDevice device) {
    auto d = object<DeviceObject>(device, ClientObjectKind::Device);
    return d && !isLeOnly(*d) ? d : nullptr;
}
static LePeerId peerOf(const DeviceObject& d) {
    LePeerId peer{};
    std::memcpy(peer.data(), d.identifier, peer.size());
    return peer;
}

// The device model for a classic device's handle: null for an LE-only
// device or while no device model is installed.
static ClassicDeviceServer* deviceServerFor(const DeviceObject& d) {
    return d.hasAddress ? GetClassicDeviceServer() : nullptr;
}
BTResult BTDeviceGetDeviceClass(BTDevice device, uint32_t* v) {
    auto d = object<DeviceObject>(device, ClientObjectKind::Device);
    if (!d) return BT_ERROR_INVALID_HANDLE;
    // An LE-only device counts as a peripheral; a classic one has no class
    // until the device model knows it.
    uint32_t value = isLeOnly(*d) ? kLeOnlyClassOfDevice : 0;
    if (auto* server = deviceServerFor(*d); server && !server->serverGetClassOfDevice(d->address, &value)) value = 0;
    if (v) *v = value;
    return BT_SUCCESS;
}
BTResult BTDeviceGetClassOfDevice(BTDevice device, uint32_t* v) {
    auto d = object<DeviceObject>(device, ClientObjectKind::Device);
    if (!d || isLeOnly(*d)) return BT_ERROR_INVALID_HANDLE;
    uint32_t value = 0;
    auto* server = deviceServerFor(*d);
    if (!server || !server->serverGetCachedClassOfDevice(d->address, &value)) return BT_ERROR_NOT_AVAILABLE;
    if (v) *v = value;
    return BT_SUCCESS;
}
// A classic device's name is the device model's; the session's own record
// stands in only while no device model answers for the address.
static std::string classicName(const DeviceObject& d) {
    std::string name;
    if (auto* server = GetClassicDeviceServer(); server && d.hasAddress && server->serverGetName(d.address, &name))
        return name;
    std::lock_guard<std::mutex> lock(g_mu);
    return d.userName;
}
BTResult BTDeviceGetDefaultName(BTDevice device, char* text, size_t size) {
    auto d = object<DeviceObject>(device, ClientObjectKind::Device);
    if (!d) return BT_ERROR_INVALID_HANDLE;
    if (isLeOnly(*d)) return copyText("Peripheral", text, size);
    std::string name;
    auto* server = GetClassicDeviceServer();
    if (!server || !d->hasAddress || !server->serverGetDefaultName(d->address, &name) || name.empty())
        return BT_ERROR_NOT_AVAILABLE;
    return copyText(name, text, size);
}
BTResult BTDeviceGetName(BTDevice device, char* text, size_t size) {
    auto d = object<DeviceObject>(device, ClientObjectKind::Device);
    if (!d) return BT_ERROR_INVALID_HANDLE;
    std::string name;
    if (isLeOnly(*d)) {
        const LePeerId peer = peerOf(*d);
        name = LeDeviceManager::instance()->getName(peer);
    } else {
        name = classicName(*d);
    }
    if (BTResult r = copyText(name, text, size); r != BT_SUCCESS) return r;
    return name.empty() ? BT_ERROR_NOT_AVAILABLE : BT_SUCCESS;
}
BTResult BTDeviceSetUserName(BTDevice device, const char* name) {
    auto d = object<DeviceObject>(device, ClientObjectKind::Device);
    if (!d) return BT_ERROR_NOT_AVAILABLE;
    if (!name) return BT_ERROR_BAD_ARGUMENT;
    kLog.notice("Set user-defined name for %s to %s", classicName(*d).c_str(), name);
    if (auto* server = GetClassicDeviceServer(); server && d->hasAddress && server->serverSetUserName(d->address, name))
        return BT_SUCCESS;
    std::lock_guard<std::mutex> lock(g_mu);
    d->userName = name;
    return BT_SUCCESS;
}
// Phonebook sync bits: 0 supported (the device manager's to say, no device
// is yet), 1 enabled, 2 recents, 3 favourites, 4 permission.
inline constexpr uint32_t kPhonebookSettableBits = 0x1E;
BTResult BTDeviceGetPhonebookSyncSettings(BTDevice device, uint32_t* flags) {
    auto d = classicObject(device);
    if (!d) return BT_ERROR_INVALID_HANDLE;
    uint32_t bits = 0;
    if (auto* server = GetClassicDeviceServer();
        server && d->hasAddress && server->serverGetPhonebookSyncSettings(d->address, &bits)) {
        if (flags) *flags = bits;
        return BT_SUCCESS;
    }
    if (flags) *flags = d->phonebook;
    return BT_SUCCESS;
}
BTResult BTDeviceSetPhonebookSyncSettings(BTDevice device, uint32_t flags) {
    auto d = classicObject(device);
    if (!d) return BT_ERROR_INVALID_HANDLE;
    // The device's own settings: what the gateway's phone-book features read.
    if (auto* server = GetClassicDeviceServer();
        server && d->hasAddress && server->serverSetPhonebookSyncSettings(d->address, flags & kPhonebookSettableBits))
        return BT_SUCCESS;
    d->phonebook = flags & kPhonebookSettableBits;
    return BT_SUCCESS;
}
// A classic device's handle and the device model that answers for it: the
// handle of an LE-only device names no classic device (7); without a model
// the session's own record stands in.
static std::shared_ptr<DeviceObject> classicDevice(BTDevice device, ClassicDeviceServer** server) {
    auto d = classicObject(device);
    if (d) *server = deviceServerFor(*d);
    return d;
}
BTResult BTDeviceGetSyncSettings(BTDevice device, uint32_t* entries, size_t* count, size_t capacity) {
    ClassicDeviceServer* server = nullptr;
    auto d = classicDevice(device, &server);
    if (!d) return BT_ERROR_INVALID_HANDLE;
    std::vector<uint32_t> groups;
    std::vector<int32_t> stored;
    if (server && server->serverGetPhonebookSyncGroups(d->address, &stored)) {
        groups.assign(stored.begin(), stored.end());
    } else {
        std::lock_guard<std::mutex> lock(g_mu);
        groups = d->syncSettings;
    }
    size_t n = std::min(groups.size(), capacity / 4);
    if (entries && n) std::memcpy(entries, groups.data(), n * 4);
    if (count) *count = entries ? n : 0;
    return BT_SUCCESS;
}
// Adds a group to the list; a zero flag adds the "no group" marker (-2)
// whatever group is named.
BTResult BTDeviceSetSyncSettings(BTDevice device, uint32_t value, uint32_t on) {
    ClassicDeviceServer* server = nullptr;
    auto d = classicDevice(device, &server);
    if (!d) return BT_ERROR_INVALID_HANDLE;
    const uint32_t group = on ? value : kNoPhonebookGroup;
    if (server && server->serverAddPhonebookSyncGroup(d->address, int32_t(group))) return BT_SUCCESS;
    std::lock_guard<std::mutex> lock(g_mu);
    d->syncSettings.push_back(group);
    return BT_SUCCESS;
}
// A classic device's pairing is the security manager's (a stored link
// key); an LE-only one's the LE security manager's.
BTResult BTDeviceIsPaired(BTDevice device, uint32_t* f) {
    auto d = object<DeviceObject>(device, ClientObjectKind::Device);
    if (!d) return BT_ERROR_INVALID_HANDLE;
    bool paired = false;
    if (isLeOnly(*d)) {
        const LePeerId peer = peerOf(*d);
        const auto list = LeSecurityManager::instance()->getPairedDevices();
        paired = std::find(list.begin(), list.end(), peer) != list.end();
    } else if (d->hasAddress) {
        paired = SecurityManager::instance()->isDevicePaired(d->address.bytes);
    }
    if (f) *f = paired ? BT_FLAG_YES : 0;
    return BT_SUCCESS;
}
BTResult BTDeviceGetReservedFlag(BTDevice d, uint32_t* v) {
    if (!classicObject(d)) return BT_ERROR_INVALID_HANDLE;
    if (v) *v = 0;
    return BT_SUCCESS;
}
BTResult BTDeviceCheckAccessoryLink(BTDevice device, uint32_t* f) {
    if (f) *f = 0;
    ClassicDeviceServer* server = nullptr;
    auto d = classicDevice(device, &server);
    if (!d) return BT_ERROR_INVALID_HANDLE;
    const WeaveDeviceQuery query = g_weaveDeviceQuery.load();
    if (f && query != nullptr && query(d->address)) *f = BT_FLAG_YES;
    return BT_SUCCESS;
}
// The service manager for a classic device's handle: null for an LE-only
// device, an unknown handle or while no service manager is installed.
static DeviceServiceServer* serviceServerFor(const std::shared_ptr<DeviceObject>& d) {
    return d && d->hasAddress ? GetDeviceServiceServer() : nullptr;
}
BTResult BTDeviceIsConnected(BTDevice device, uint32_t* f) {
    auto d = classicObject(device);
    if (!d) return BT_ERROR_INVALID_HANDLE;
    bool connected = false;
    if (auto* server = serviceServerFor(d)) connected = server->serverIsDeviceConnected(d->address);
    if (f) *f = connected ? BT_FLAG_YES : 0;
    return BT_SUCCESS;
}
// A feature the device model does not know of is not supported.
static BTResult featureSupported(BTDevice device, int index, uint32_t* f) {
    ClassicDeviceServer* server = nullptr;
    auto d = classicDevice(device, &server);
    if (!d) return BT_ERROR_INVALID_HANDLE;
    bool supported = false;
    if (server && !server->serverIsFeatureSupported(d->address, index, &supported)) supported = false;
    if (f) *f = supported ? BT_FLAG_YES : 0;
    return BT_SUCCESS;
}
BTResult BTDeviceSupportsFeature12(BTDevice d, uint32_t* f) { return featureSupported(d, 12, f); }
BTResult BTDeviceSupportsFeature22(BTDevice d, uint32_t* f) { return featureSupported(d, 22, f); }
// The session's request for a device, named as the session and the device
// call themselves; false for a handle that names no device.
static bool logDeviceRequest(BTDevice device, std::string_view format) {
    auto d = classicObject(device);
    if (!d) return false;
    const std::string name = classicName(*d);
    if (sm()->getSession(device)) {
        kLog.notice(format, sessionName(device).c_str(), name.c_str());
        consentLog(format, sessionName(device).c_str(), name.c_str());
    }
    return true;
}
// Without a service manager the stack's "not ready"; an LE-only device has
// no classic services (7).
BTResult BTDeviceConnectServices(BTDevice d, uint32_t services) {
    if (!logDeviceRequest(d, "Session \"%{public}s\" is asking to connect device \"%{public}s\""))
        return BT_ERROR_INVALID_HANDLE;
    // A connection a client asks for ends the blacklist mode, whoever set it.
    if (LocalDeviceServer* local = GetLocalDeviceServer()) local->serverSetBlacklistMode(0, false);
    auto device = object<DeviceObject>(d, ClientObjectKind::Device);
    if (auto* server = serviceServerFor(device)) return server->serverConnectServices(device->address, services);
    return BT_ERROR_STACK_NOT_READY;
}
BTResult BTDeviceDisconnect(BTDevice d, uint32_t services) {
    if (!logDeviceRequest(d, "Session \"%{public}s\" is asking to disconnect device \"%{public}s\""))
        return BT_ERROR_INVALID_HANDLE;
    auto device = object<DeviceObject>(d, ClientObjectKind::Device);
    if (auto* server = serviceServerFor(device)) return server->serverDisconnectServices(device->address, services);
    return BT_ERROR_STACK_NOT_READY;
}
BTResult BTDeviceGetConnectedServices(BTDevice device, uint32_t* m) {
    auto d = object<DeviceObject>(device, ClientObjectKind::Device);
    if (!d) return BT_ERROR_INVALID_HANDLE;
    uint32_t mask = 0;
    if (auto* server = serviceServerFor(d)) mask = server->serverGetConnectedServices(d->address);
    if (isLeOnly(*d)) {
        const LePeerId peer = peerOf(*d);
        if (LeConnectionManager::instance()->hasDevice(peer)) mask |= kLeServiceMask;
    }
    if (m) *m = mask;
    return BT_SUCCESS;
}
BTResult BTDeviceGetSupportedServices(BTDevice device, uint32_t* m) {
    auto d = object<DeviceObject>(device, ClientObjectKind::Device);
    if (!d) return BT_ERROR_INVALID_HANDLE;
    uint32_t mask = 0;
    if (auto* server = serviceServerFor(d)) mask = server->serverGetSupportedServices(d->address);
    if (isLeOnly(*d)) mask |= kLeServiceMask;
    if (m) *m = mask;
    return BT_SUCCESS;
}
// Clears the device's state value; the value sent is not used. Without the
// device model there is no device to clear it on.
BTResult BTDeviceSetServiceValue(BTDevice device, uint32_t) {
    ClassicDeviceServer* server = nullptr;
    auto d = classicDevice(device, &server);
    if (!d) return BT_ERROR_INVALID_HANDLE;
    if (!server) return BT_ERROR_STACK_NOT_READY;
    return server->serverSetStateValue(d->address, 0) ? BT_SUCCESS : BT_ERROR_INVALID_HANDLE;
}
BTResult BTDeviceGetReservedValue(BTDevice d, uint32_t* v) { return BTDeviceGetReservedFlag(d, v); }
// The device's key/value SDP record (the device model's lookup). A key
// longer than any record can hold, or one not given, is never found.
static bool findSdpKey(const DeviceObject& d, const void* key, size_t length, uint8_t* buffer, uint32_t* offset,
                       uint32_t capacity) {
    auto* server = deviceServerFor(d);
    if (!server || length > UINT16_MAX || (!key && length)) return false;
    return server->serverFindSdpKeyValues(d.address, static_cast<const uint8_t*>(key), uint16_t(length), buffer,
                                          offset, capacity);
}
BTResult BTDeviceWriteData(BTDevice device, const void* key, size_t length, uint32_t* result) {
    auto d = classicObject(device);
    if (!d) return BT_ERROR_INVALID_HANDLE;
    const bool found = findSdpKey(*d, key, length, nullptr, nullptr, 0);
    if (result) *result = found ? BT_FLAG_YES : 0;
    return BT_SUCCESS;
}
// The key's values, one after another; 1 when the key is absent or
// nothing was copied.
BTResult BTDeviceWriteDataWithReply(BTDevice device, const void* key, size_t length, void* reply, size_t size) {
    auto d = classicObject(device);
    if (!d) return BT_ERROR_INVALID_HANDLE;
    if (!reply) size = 0;
    if (size) std::memset(reply, 0, size);
    uint32_t offset = 0;
    const uint32_t capacity = uint32_t(std::min<size_t>(size, UINT32_MAX));
    if (!capacity || !findSdpKey(*d, key, length, static_cast<uint8_t*>(reply), &offset, capacity))
        return BT_ERROR_BAD_ARGUMENT;
    return BT_SUCCESS;
}
// 1 for a missing result pointer and for a device whose Device ID was
// never set.
BTResult BTDeviceGetDeviceId(BTDevice device, uint32_t* source, uint32_t* vendor, uint32_t* product,
                             uint32_t* version) {
    auto d = classicObject(device);
    if (!d) return BT_ERROR_INVALID_HANDLE;
    for (uint32_t* p : {source, vendor, product, version}) {
        if (!p) return BT_ERROR_BAD_ARGUMENT;
        *p = 0;
    }
    auto* server = deviceServerFor(*d);
    if (!server || !server->serverGetDeviceId(d->address, source, vendor, product, version))
        return BT_ERROR_BAD_ARGUMENT;
    return BT_SUCCESS;
}
// The HID host's low-security override for the device.
BTResult BTDeviceForwardSetting(BTDevice device, uint32_t flag, uint8_t value) {
    auto d = classicObject(device);
    if (!d) return BT_ERROR_INVALID_HANDLE;
    auto* server = serviceServerFor(d);
    if (!server) return BT_ERROR_STACK_NOT_READY; // no HID host to tell
    return server->serverSetHidLowSecurityOverride(d->address, flag, value);
}
BTResult BTDeviceDisconnectPhysicalLink(BTDevice d) {
    if (!logDeviceRequest(d, "Session \"%{public}s\" is asking to disconnect physical link for device \"%{public}s\""))
        return BT_ERROR_INVALID_HANDLE;
    auto device = object<DeviceObject>(d, ClientObjectKind::Device);
    if (auto* server = serviceServerFor(device)) return server->serverForceDisconnect(device->address);
    return BT_ERROR_STACK_NOT_READY; // no service manager forces links down
}
BTResult BTDeviceGetLowSecurityStatus(BTDevice device, uint32_t* status) {
    ClassicDeviceServer* server = nullptr;
    auto d = classicDevice(device, &server);
    if (!d) return BT_ERROR_INVALID_HANDLE;
    uint32_t value = 0;
    if (server && !server->serverGetLowSecurityStatus(d->address, &value)) value = 0;
    if (status) *status = value;
    return BT_SUCCESS;
}

// ---- Services ----------------------------------------------------------------------------

// The service calls of the two reserved handles reach the services with no
// device; any other handle must name one.
static bool serviceTarget(BTDevice d) {
    return d == kServiceHandleNoDeviceFirst || d == kServiceHandleNoDeviceSecond || valid(d, ClientObjectKind::Device);
}
// Service events reach a session through the service manager's
// registrations; without one nothing is registered and nothing is sent.
BTResult BTServiceAddCallbacksWithFilter(BTSession session, BTClientAddress callback, BTClientAddress context,
                                         uint32_t serviceMask, uint32_t) {
    if (auto* server = GetDeviceServiceServer())
        return server->serverAddServiceCallbacks(session, callback, serviceMask, context);
    return BT_SUCCESS;
}
BTResult BTServiceRemoveCallbacks(BTSession session, BTClientAddress callback) {
    if (auto* server = GetDeviceServiceServer()) return server->serverRemoveServiceCallbacks(session, callback);
    return BT_SUCCESS;
}
// The device a service call names: none for the reserved handles (and for
// an LE-only device, which no classic service serves).
static bool serviceDevice(BTDevice d, BTDeviceAddress* address) {
    if (d == kServiceHandleNoDeviceFirst || d == kServiceHandleNoDeviceSecond) return false;
    auto device = object<DeviceObject>(d, ClientObjectKind::Device);
    if (!device || !device->hasAddress) return false;
    *address = device->address;
    return true;
}
BTResult BTServiceNotifyByMask(BTDevice d, uint32_t serviceMask, const char* key, const char* value) {
    if (!serviceTarget(d)) return BT_ERROR_INVALID_HANDLE;
    DeviceServiceServer* server = GetDeviceServiceServer();
    if (server == nullptr) return BT_SUCCESS; // no service takes values
    BTDeviceAddress address{};
    const bool named = serviceDevice(d, &address);
    return server->serverSetServiceValue(named ? &address : nullptr, serviceMask, key ? key : "", value ? value : "");
}
BTResult BTServiceCallById(BTDevice d, uint32_t serviceMask, const char* key, char* out, size_t capacity) {
    if (!serviceTarget(d)) return BT_ERROR_INVALID_HANDLE;
    if (out && capacity) out[0] = '\0';
    DeviceServiceServer* server = GetDeviceServiceServer();
    if (server == nullptr) return BT_ERROR_BAD_ARGUMENT; // no service answered
    BTDeviceAddress address{};
    const bool named = serviceDevice(d, &address);
    return server->serverGetServiceValue(named ? &address : nullptr, serviceMask, key ? key : "", out, capacity);
}
BTResult BTServiceGetPortPath(BTDevice d, uint32_t serviceMask, uint32_t, char* path, size_t capacity) {
    if (!serviceTarget(d)) return BT_ERROR_INVALID_HANDLE;
    DeviceServiceServer* server = GetDeviceServiceServer();
    if (server == nullptr) {
        if (path && capacity) path[0] = '\0';
        return BT_ERROR_BAD_ARGUMENT;
    }
    BTDeviceAddress address{};
    const bool named = serviceDevice(d, &address);
    return server->serverCopyServiceString(named ? &address : nullptr, serviceMask, path, capacity);
}
BTResult BTServiceGetPortPathWithSandboxExtension(BTDevice d, uint32_t id, uint32_t option, char* path,
                                                  size_t capacity) {
    return BTServiceGetPortPath(d, id, option, path, capacity);
}

// ---- Pairing agents: their bodies are in classic_pairing_agent.cpp -------------------------

bool DeviceHandleAddress(uint64_t handle, BTDeviceAddress* address) {
    auto device = object<DeviceObject>(handle, ClientObjectKind::Device);
    if (!device || !device->hasAddress) return false;
    if (address) *address = device->address;
    return true;
}

bool DeviceHandleIdentifier(uint64_t handle, uint8_t identifier[16]) {
    auto device = object<DeviceObject>(handle, ClientObjectKind::Device);
    if (!device || !device->hasIdentifier) return false;
    std::memcpy(identifier, device->identifier, 16);
    return true;
}

void ConsentLogDeletePairing(const std::string& session, const std::string& device) {
    consentLog("Session \"%{public}s\" is asking to delete pairing for device \"%{private}s\"", session.c_str(),
               device.c_str());
}

// ---- Accessory manager -----------------------------------------------------------------------

namespace {
std::atomic<AccessoryServer*> g_accessoryServer{nullptr};

// Without the accessory layer no accessory-manager handle exists.
BTResult noAccessoryServer(BTDevice device) {
    if (device == 0 || device == kServiceHandleNoDeviceFirst || device == kServiceHandleNoDeviceSecond)
        return BT_ERROR_INVALID_ARGUMENT;
    return BT_ERROR_INVALID_HANDLE;
}
} // namespace

void kelp::SetAccessoryServer(AccessoryServer* server) { g_accessoryServer = server; }

BTResult BTAccessoryManagerGetDefault(BTSession session, BTAccessoryManager* manager) {
    AccessoryServer* server = g_accessoryServer.load();
    return server ? server->getDefault(session, manager) : BT_ERROR_STACK_NOT_READY;
}
BTResult BTAccessoryManagerAddCallbacks(BTAccessoryManager m, BTClientAddress callback, BTClientAddress userData) {
    AccessoryServer* server = g_accessoryServer.load();
    return server ? server->addCallbacks(m, callback, userData) : BT_ERROR_INVALID_HANDLE;
}
BTResult BTAccessoryManagerRemoveCallbacks(BTAccessoryManager m, BTClientAddress callback) {
    AccessoryServer* server = g_accessoryServer.load();
    return server ? server->removeCallbacks(m, callback) : BT_ERROR_INVALID_HANDLE;
}
BTResult BTAccessoryManagerRegisterDevice(BTAccessoryManager m, const BTDeviceAddress* address, const char* name,
                                          uint32_t deviceClass, const char* pin, BTDevice* device) {
    AccessoryServer* server = g_accessoryServer.load();
    return server ? server->registerDevice(m, address, name, deviceClass, pin, device) : BT_ERROR_INVALID_HANDLE;
}
BTResult BTAccessoryManagerPlugInDevice(BTAccessoryManager m, BTDevice d) {
    AccessoryServer* server = g_accessoryServer.load();
    return server ? server->plugInDevice(m, d) : noAccessoryServer(d);
}
BTResult BTAccessoryManagerUnplugDevice(BTAccessoryManager m, BTDevice d) {
    AccessoryServer* server = g_accessoryServer.load();
    return server ? server->unplugDevice(m, d) : noAccessoryServer(d);
}
BTResult BTAccessoryManagerGetDeviceState(BTAccessoryManager m, BTDevice d, uint32_t* state) {
    AccessoryServer* server = g_accessoryServer.load();
    return server ? server->getDeviceState(m, d, state) : noAccessoryServer(d);
}
BTResult BTAccessoryManagerGetDevices(BTAccessoryManager m, BTDevice* devices, size_t* count, size_t capacity) {
    AccessoryServer* server = g_accessoryServer.load();
    return server ? server->getDevices(m, devices, count, capacity) : BT_ERROR_INVALID_HANDLE;
}
BTResult BTAccessoryManagerGetDeviceBatteryLevel(BTAccessoryManager m, BTDevice d, uint32_t* level) {
    AccessoryServer* server = g_accessoryServer.load();
    return server ? server->getDeviceBatteryLevel(m, d, level) : noAccessoryServer(d);
}
BTResult BTAccessoryManagerIsAccessory(BTAccessoryManager m, BTDevice d, uint32_t* flag) {
    AccessoryServer* server = g_accessoryServer.load();
    return server ? server->isAccessory(m, d, flag) : noAccessoryServer(d);
}
BTResult BTAccessoryManagerGetLinkKey(BTAccessoryManager m, BTDevice d, uint8_t* key) {
    AccessoryServer* server = g_accessoryServer.load();
    return server ? server->getLinkKey(m, d, key) : BT_ERROR_INVALID_HANDLE;
}
BTResult BTAccessoryManagerAddPairedDevice(BTAccessoryManager m, const BTDeviceAddress* address, const char* name,
                                           uint32_t deviceClass, uint32_t services, const uint8_t* key,
                                           BTDevice* device) {
    AccessoryServer* server = g_accessoryServer.load();
    return server ? server->addPairedDevice(m, address, name, deviceClass, services, key, device) : BT_ERROR_INVALID_HANDLE;
}
BTResult BTAccessoryManagerSetMicMode(BTAccessoryManager m, BTDevice d, uint32_t mode) {
    AccessoryServer* server = g_accessoryServer.load();
    return server ? server->setMicMode(m, d, mode) : noAccessoryServer(d);
}
BTResult BTAccessoryManagerSetInEarDetection(BTAccessoryManager m, BTDevice d, uint32_t enabled) {
    AccessoryServer* server = g_accessoryServer.load();
    return server ? server->setInEarDetection(m, d, enabled) : noAccessoryServer(d);
}
BTResult BTAccessoryManagerGetMicMode(BTAccessoryManager m, BTDevice d, uint32_t* mode) {
    AccessoryServer* server = g_accessoryServer.load();
    return server ? server->getMicMode(m, d, mode) : noAccessoryServer(d);
}
BTResult BTAccessoryManagerGetInEarDetection(BTAccessoryManager m, BTDevice d, uint32_t* enabled) {
    AccessoryServer* server = g_accessoryServer.load();
    return server ? server->getInEarDetection(m, d, enabled) : noAccessoryServer(d);
}
BTResult BTAccessoryManagerGetDiagnosticsInfo(BTAccessoryManager m, BTDevice d, void* buffer, size_t capacity,
                                              size_t* length) {
    AccessoryServer* server = g_accessoryServer.load();
    return server ? server->getDiagnosticsInfo(m, d, buffer, capacity, length) : noAccessoryServer(d);
}
BTResult BTAccessoryManagerSendCustomMessage(BTAccessoryManager m, uint32_t type, BTDevice d, const void* data,
                                             size_t length) {
    AccessoryServer* server = g_accessoryServer.load();
    return server ? server->sendCustomMessage(m, type, d, data, length) : noAccessoryServer(d);
}
BTResult BTAccessoryManagerRegisterCustomMessageClient(BTAccessoryManager m, BTClientAddress callback, uint32_t type,
                                                       BTClientAddress userData) {
    AccessoryServer* server = g_accessoryServer.load();
    return server ? server->registerCustomMessageClient(m, callback, type, userData) : BT_ERROR_INVALID_HANDLE;
}
BTResult BTAccessoryManagerUnregisterCustomMessageClient(BTAccessoryManager m, BTClientAddress callback) {
    AccessoryServer* server = g_accessoryServer.load();
    return server ? server->unregisterCustomMessageClient(m, callback) : BT_ERROR_INVALID_HANDLE;
}
BTResult BTAccessoryManagerRequestPeriodically(BTAccessoryManager m, BTDevice d, uint32_t type, uint32_t interval) {
    AccessoryServer* server = g_accessoryServer.load();
    return server ? server->requestPeriodically(m, d, type, interval) : noAccessoryServer(d);
}
BTResult BTAccessoryManagerCancelRequestPeriodically(BTAccessoryManager m, BTDevice d, uint32_t type) {
    AccessoryServer* server = g_accessoryServer.load();
    return server ? server->cancelRequestPeriodically(m, d, type) : noAccessoryServer(d);
}
BTResult BTAccessoryManagerSendControlCommand(BTAccessoryManager m, BTDevice d, uint32_t type, uint32_t value) {
    AccessoryServer* server = g_accessoryServer.load();
    return server ? server->sendControlCommand(m, d, type, value) : noAccessoryServer(d);
}
BTResult BTAccessoryManagerGetControlValue(BTAccessoryManager m, BTDevice d, uint32_t type, uint32_t argument,
                                           uint32_t* value) {
    AccessoryServer* server = g_accessoryServer.load();
    return server ? server->getControlValue(m, d, type, argument, value) : noAccessoryServer(d);
}
BTResult BTAccessoryManagerGetDoubleTapAction(BTAccessoryManager m, BTDevice d, uint32_t* action) {
    AccessoryServer* server = g_accessoryServer.load();
    return server ? server->getDoubleTapAction(m, d, action) : noAccessoryServer(d);
}
BTResult BTAccessoryManagerGetDoubleTapActionEx(BTAccessoryManager m, BTDevice d, uint32_t* left, uint32_t* right) {
    AccessoryServer* server = g_accessoryServer.load();
    return server ? server->getDoubleTapActionEx(m, d, left, right) : noAccessoryServer(d);
}
BTResult BTAccessoryManagerSetDoubleTapAction(BTAccessoryManager m, BTDevice d, uint32_t action) {
    AccessoryServer* server = g_accessoryServer.load();
    return server ? server->setDoubleTapAction(m, d, action) : noAccessoryServer(d);
}
BTResult BTAccessoryManagerSetDoubleTapActionEx(BTAccessoryManager m, BTDevice d, uint32_t left, uint32_t right) {
    AccessoryServer* server = g_accessoryServer.load();
    return server ? server->setDoubleTapActionEx(m, d, left, right) : noAccessoryServer(d);
}
BTResult BTAccessoryManagerGetDoubleTapCapability(BTAccessoryManager m, BTDevice d, uint32_t* flag) {
    AccessoryServer* server = g_accessoryServer.load();
    return server ? server->getDoubleTapCapability(m, d, flag) : noAccessoryServer(d);
}
BTResult BTAccessoryManagerGetInEarStatus(BTAccessoryManager m, BTDevice d, uint32_t* primary, uint32_t* secondary) {
    AccessoryServer* server = g_accessoryServer.load();
    return server ? server->getInEarStatus(m, d, primary, secondary) : noAccessoryServer(d);
}
BTResult BTAccessoryManagerGetFeatureCapability(BTAccessoryManager m, BTDevice d, uint32_t feature, uint32_t* flag) {
    AccessoryServer* server = g_accessoryServer.load();
    return server ? server->getFeatureCapability(m, d, feature, flag) : noAccessoryServer(d);
}
BTResult BTAccessoryManagerGetSettingFeatureBitMask(BTAccessoryManager m, BTDevice d, uint32_t* mask) {
    AccessoryServer* server = g_accessoryServer.load();
    return server ? server->getSettingFeatureBitMask(m, d, mask) : noAccessoryServer(d);
}
BTResult BTAccessoryManagerGetCaseFirmwareInfo(const BTDeviceAddress* address, char* const texts[BT_DEVICE_INFO_TEXTS],
                                               const size_t capacities[BT_DEVICE_INFO_TEXTS]) {
    AccessoryServer* server = g_accessoryServer.load();
    return server ? server->getCaseFirmwareInfo(address, texts, capacities) : BT_ERROR_INVALID_HANDLE;
}
BTResult BTAccessoryManagerGetDeviceColor(BTAccessoryManager m, BTDevice d, uint32_t* colour) {
    AccessoryServer* server = g_accessoryServer.load();
    return server ? server->getDeviceColor(m, d, colour) : noAccessoryServer(d);
}
