// The scalable pipe manager: sessions, endpoints as companion-link
// services, pipes handed to the sessions as sockets, and the companion
// link's start and stop with the stack.
#include <algorithm>
#include <cstdio>
#include <set>

#include "bluetooth/server/clients/session_manager.h"
#include "bluetooth/server/clients/state_dump.h"
#include "bluetooth/server/controller/bluetooth_controller.h"
#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/core/metric_events.h"
#include "bluetooth/server/core/platform_capabilities.h"
#include "bluetooth/server/core/power_manager.h"
#include "bluetooth/server/core/system_settings.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/stack_manager.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/le/le_connection_manager.h"
#include "bluetooth/server/pipes/pipe_platform.h"
#include "bluetooth/server/pipes/pipes.h"
#include "bluetooth/server/pipes/stack_event_forwarder.h"
#include "bluetooth/stack/companion/transport_switch.h"
#include "bluetooth/stack/le/le_stack.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/hci/hci.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.ScalablePipe");

// The MTU a socket pipe reports to its client.
constexpr uint16_t kSocketPipeMtu = 2031;

const char* typeName(int64_t type) {
    switch (type) {
    case 1: return "server";
    case 2: return "peer-to-peer";
    default: return "client";
    }
}

const char* priorityName(int64_t priority) {
    switch (priority) {
    case 0: return "low";
    case 1: return "medium";
    case 2: return "high";
    case 3: return "isochronous";
    default: return "unknown";
    }
}

std::string uuidText(const std::array<uint8_t, 16>& id) {
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", id[0],
                  id[1], id[2], id[3], id[4], id[5], id[6], id[7], id[8], id[9], id[10], id[11], id[12], id[13],
                  id[14], id[15]);
    return text;
}

void postToManager(std::function<void()> work) { GetShoalkitQueue()->async(std::move(work)); }

const BT_CL_ServiceCallbacks kServiceCallbacks = {
    nullptr,
    ScalablePipeManager::pipeOpened,
    ScalablePipeManager::pipeClosed,
    ScalablePipeManager::pipeDataReceived,
    ScalablePipeManager::serviceUnregistered,
};

// A peer's link is ready: the master starts the companion link on it. A
// peer that wakes or sleeps is told to the sessions of its pipes; an RSSI
// threshold crossed goes to the transport switch.
class LinkEvents : public LeConnectionManagerListener {
public:
    void sleepStateChanged(const LeDeviceUuid& device, bool awake) override {
        ScalablePipeManager::instance()->deviceAwakeChanged(device, awake);
    }
    void rssiThresholdCrossed(const LeDeviceUuid& device, bool low, int8_t rssi) override {
        ScalablePipeManager::instance()->rssiThresholdCrossed(device, low, rssi);
    }
    void rssiRead(void* requester, const LeDeviceUuid&, bool failed, int8_t rssi) override {
        ScalablePipeManager* manager = ScalablePipeManager::instance();
        if (requester != manager) return;
        GetShoalkitQueue()->async([manager, failed, rssi] { manager->rssiMetricRead(failed, rssi); });
    }
    void connected(const LeDeviceUuid& device, int32_t result) override {
        if (result != 0 || !ScalablePipeManager::instance()->ready()) return;
        ZB_HCI_CONNECTION* connection = nullptr;
        if (!LeConnectionManager::instance()->getConnection(device, &connection) || connection == nullptr) {
            kLog.error("Connection manager wasn't tracking a connection handle for device \"%{public}s\". Did we "
                       "already disconnect ?",
                       uuidText(device).c_str());
            return;
        }
        StackLockGuard stack;
        if (LE_ConnectionIsSlave(connection)) return;
        kLog.notice("Initiating pipe capability exchange with device \"%{public}s\"", uuidText(device).c_str());
        if (const ZB_STATUS status = BT_CL_StartPeer(connection); status != ZB_OK)
            kLog.error("Failed to start scalable pipe negotiation with result %{bluetooth:ZB_STATUS}u",
                       unsigned(status));
    }
};

// The power manager's events.
class PowerEvents : public PowerEventListener {
public:
    void powerEvent(uint32_t event, int32_t value) override {
        ScalablePipeManager::instance()->powerStateChanged(event, value);
    }
};

// The system's sleep and wake.
class SleepEvents : public PowerManagementListener {
public:
    bool canSystemSleep() override { return ScalablePipeManager::instance()->canSystemSleep(); }
    void systemWillSleep() override { ScalablePipeManager::instance()->systemWillSleep(); }
    void systemHasPoweredOn() override { ScalablePipeManager::instance()->systemHasPoweredOn(); }
};

SleepEvents& sleepEvents() {
    static SleepEvents events;
    return events;
}

bool companionLinkAvailable() { return LE_IsEnabled() && PlatformCapabilities::instance()->supportsScalablePipes(); }

} // namespace

std::string PipeMapping::description() const {
    char text[80];
    std::snprintf(text, sizeof text, "identifier:%s handle:%#06x", uuidText(identifier).c_str(), unsigned(pipeHandle));
    return text;
}

ScalablePipeManager::ScalablePipeManager() {
    lookup_.deviceForConnection = [](ZB_HCI_CONNECTION* connection) {
        return LeConnectionManager::instance()->getDeviceForConnection(connection);
    };
    lookup_.connectionForDevice = [](const std::array<uint8_t, 16>& device) -> ZB_HCI_CONNECTION* {
        ZB_HCI_CONNECTION* connection = nullptr;
        return LeConnectionManager::instance()->getConnection(device, &connection) ? connection : nullptr;
    };
}

ScalablePipeManager* ScalablePipeManager::instance() {
    static ScalablePipeManager* manager = new ScalablePipeManager();
    return manager;
}

void ScalablePipeManager::initialize() {
    if (initialized_) return;
    initialized_ = true;
    static StackEventForwarder<ScalablePipeManager> stackEvents;
    static LinkEvents linkEvents;
    static PowerEvents powerEvents;
    PowerManager::instance()->addListener(&powerEvents);
    LeConnectionManager::instance()->addListener(&linkEvents, false);
    StackManager::instance()->addStackEventListener(&stackEvents);
    // A stack that runs already has announced its start.
    if (StackManager::instance()->isReady()) stackDidStart();
}

void ScalablePipeManager::setDeviceLookupForTesting(DeviceLookup lookup) { lookup_ = std::move(lookup); }
void ScalablePipeManager::setReadyForTesting(bool ready) { ready_ = ready; }

void ScalablePipeManager::resetForTesting() {
    ready_ = false;
    pendingRssiMetric_.reset();
    for (auto& s : sessions_)
        for (auto& e : s->endpoints)
            for (auto& m : e->mappings) PipePlatform::instance()->removePipe(m.pipeHandle);
    for (auto& s : sessions_)
        if (s->handle != 0) SessionManager::instance()->detachSession(s->handle);
    sessions_.clear();
    pendingRegistrations_.clear();
    std::lock_guard<std::mutex> lock(pendingPipesMu_);
    pendingPipes_.clear();
}

uint8_t ScalablePipeManager::stackPriority(int64_t priority) {
    switch (priority) {
    case 1: return 2;
    case 2: return 6;
    case 3: return 13;
    default: return 1;
    }
}

int64_t ScalablePipeManager::endpointPriority(uint8_t stackPriority) {
    switch (stackPriority) {
    case 1: return 0;
    case 2: return 1;
    case 6: return 2;
    default: return 3;
    }
}

ScalablePipeManager::Session* ScalablePipeManager::sessionOf(void* session) const {
    for (auto& s : sessions_)
        if (s.get() == session) return s.get();
    return nullptr;
}

// ---- Sessions ---------------------------------------------------------------------------

void* ScalablePipeManager::registerSession(ScalablePipeEventSink* sink, const std::string& clientName,
                                           const std::string& sessionName, pid_t pid) {
    if (sink == nullptr) return nullptr;
    if (!PlatformCapabilities::instance()->supportsScalablePipes()) {
        kLog.error("Ignoring registration from application \"%s\" as local device does not support scalable pipes",
                   clientName.c_str());
        return nullptr;
    }
    for (auto& s : sessions_) {
        if (s->listener != sink) continue;
        kLog.error("Duplicate check-in message from session \"%{public}s\" in application \"%{public}s\"",
                   s->sessionName.c_str(), clientName.c_str());
        return nullptr;
    }
    BTSession handle = 0;
    if (SessionManager::instance()->attachSession(sessionName, &handle) != BT_SUCCESS) {
        kLog.error("Failed to create session for application \"%{public}s\"", clientName.c_str());
        return nullptr;
    }
    kLog.notice("Registering scalable pipe session \"%{public}s\"", sessionName.c_str());
    auto session = std::make_unique<Session>();
    session->handle = handle;
    session->listener = sink;
    session->applicationName = clientName;
    session->sessionName = sessionName;
    session->pid = pid;
    sessions_.push_back(std::move(session));
    return sessions_.back().get();
}

void ScalablePipeManager::eraseSession(Session* session) {
    if (session->handle != 0) SessionManager::instance()->detachSession(session->handle);
    sessions_.erase(std::remove_if(sessions_.begin(), sessions_.end(),
                                   [session](const std::unique_ptr<Session>& s) { return s.get() == session; }),
                    sessions_.end());
}

void ScalablePipeManager::unregisterSession(ScalablePipeEventSink* sink) {
    Session* session = nullptr;
    for (auto& s : sessions_)
        if (s->listener == sink && sink != nullptr) session = s.get();
    if (session == nullptr) return;
    kLog.notice("Unregistering scalable pipe session \"%{public}s\"", session->sessionName.c_str());
    pendingRegistrations_.erase(std::remove_if(pendingRegistrations_.begin(), pendingRegistrations_.end(),
                                               [session](const Pending& p) { return p.session == session; }),
                                pendingRegistrations_.end());
    const bool hadLinkRequirements = session->hasLinkRequirements;
    if (!session->endpoints.empty()) {
        session->zombied = true;
        session->listener = nullptr;
        for (auto it = session->endpoints.begin(); it != session->endpoints.end();) {
            if (!(*it)->zombied && unregisterEndpointInStack(*session, **it) == 0) {
                for (auto& m : (*it)->mappings) PipePlatform::instance()->removePipe(m.pipeHandle);
                it = session->endpoints.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (session->endpoints.empty()) eraseSession(session);
    if (hadLinkRequirements) releaseLinkRequirements();
}

size_t ScalablePipeManager::sessionCount() const { return sessions_.size(); }

bool ScalablePipeManager::sessionZombied(void* session) const {
    Session* s = sessionOf(session);
    return s != nullptr && s->zombied;
}

// ---- Endpoints --------------------------------------------------------------------------

int32_t ScalablePipeManager::registerInStack(const ScalablePipeEndpoint& endpoint) {
    StackLockGuard stack;
    return int32_t(BT_CL_RegisterService(reinterpret_cast<const uint8_t*>(endpoint.name.c_str()),
                                         uint8_t(std::min<size_t>(endpoint.name.size() + 1, 255)),
                                         uint32_t(endpoint.type), stackPriority(endpoint.priority),
                                         endpoint.requiresEncryption ? 1 : 0, endpoint.disableReliability ? 1 : 0,
                                         endpoint.stayConnectedWhenIdle ? 1 : 0, &kServiceCallbacks));
}

int32_t ScalablePipeManager::registerEndpoint(void* sessionRecord, const ScalablePipeEndpoint& endpoint) {
    Session* session = sessionOf(sessionRecord);
    if (session == nullptr) return kFailed;
    if (endpoint.name.empty()) return kEmptyName;
    for (auto& s : sessions_) {
        for (auto& e : s->endpoints) {
            if (e->params.name != endpoint.name) continue;
            if (!e->zombied) {
                kLog.error("Failed to register endpoint \"%{public}s\" as it is already registered by session "
                           "\"%{public}s\"",
                           endpoint.name.c_str(), s->sessionName.c_str());
                return kNameTaken;
            }
            for (auto& p : pendingRegistrations_) {
                if (p.params.name != endpoint.name) continue;
                kLog.error("Failed to register endpoint \"%{public}s\" as it is already pending registration by "
                           "session \"%s\"",
                           endpoint.name.c_str(), p.session->sessionName.c_str());
                return kNameTaken;
            }
            kLog.debug("Delaying registration of endpoint \"%{public}s\" as it is currently being unregistered by "
                       "session \"%{public}s\"",
                       endpoint.name.c_str(), s->sessionName.c_str());
            pendingRegistrations_.push_back(Pending{session, endpoint});
            return kDelayed;
        }
    }
    kLog.notice("Registering %{public}s priority %{public}s endpoint \"%{public}s\" for session \"%{public}s\" "
                "%sencryption required, %sERTM, with %s transport.",
                priorityName(endpoint.priority), typeName(endpoint.type), endpoint.name.c_str(),
                session->sessionName.c_str(), endpoint.requiresEncryption ? "" : "No ",
                endpoint.disableReliability ? "NO" : "", endpoint.options != 0 ? "Ductway" : "Socket");
    if (ready_) {
        if (const int32_t status = registerInStack(endpoint); status != 0) {
            kLog.error("Failed to register endpoint \"%{public}s\" for session \"%{public}s\" with result "
                       "%{bluetooth:ZB_STATUS}u",
                       endpoint.name.c_str(), session->sessionName.c_str(), unsigned(status));
            return kFailed;
        }
    }
    auto record = std::make_unique<Endpoint>();
    record->params = endpoint;
    session->endpoints.push_back(std::move(record));
    return 0;
}

int32_t ScalablePipeManager::unregisterEndpointInStack(Session& session, Endpoint& endpoint) {
    kLog.notice("Unregistering endpoint \"%{public}s\" on session \"%{public}s\"", endpoint.params.name.c_str(),
                session.sessionName.c_str());
    if (!ready_) return 0;
    endpoint.zombied = true;
    StackLockGuard stack;
    const ZB_STATUS status = BT_CL_UnregisterService(
        reinterpret_cast<const uint8_t*>(endpoint.params.name.c_str()),
        uint8_t(std::min<size_t>(endpoint.params.name.size() + 1, 255)), uint32_t(endpoint.params.type),
        stackPriority(endpoint.params.priority));
    // A service the stack no longer holds goes at once.
    if (status != ZB_OK) endpoint.zombied = false;
    return status == ZB_OK ? kDelayed : 0;
}

int32_t ScalablePipeManager::unregisterEndpoint(void* sessionRecord, const std::string& name) {
    Session* session = sessionOf(sessionRecord);
    if (session == nullptr) return kFailed;
    for (auto it = pendingRegistrations_.begin(); it != pendingRegistrations_.end(); ++it) {
        if (it->session != session || it->params.name != name) continue;
        kLog.notice("Unregistering pending endpoint \"%{public}s\" on session \"%{public}s\"", name.c_str(),
                    session->sessionName.c_str());
        pendingRegistrations_.erase(it);
        return 0;
    }
    auto it = std::find_if(session->endpoints.begin(), session->endpoints.end(),
                           [&](const std::unique_ptr<Endpoint>& e) { return e->params.name == name; });
    if (it == session->endpoints.end()) {
        kLog.error("Unable to unregister endpoint \"%{public}s\" on session \"%{public}s\" as it wasn't registered",
                   name.c_str(), session->sessionName.c_str());
        return kFailed;
    }
    if ((*it)->zombied) {
        kLog.notice("Endpoint \"%{public}s\" on session \"%{public}s\" is already being unregistered", name.c_str(),
                    session->sessionName.c_str());
        return kDelayed;
    }
    if (unregisterEndpointInStack(*session, **it) == kDelayed) return kDelayed;
    for (auto& m : (*it)->mappings) PipePlatform::instance()->removePipe(m.pipeHandle);
    session->endpoints.erase(it);
    return 0;
}

const ScalablePipeEndpoint* ScalablePipeManager::endpointOf(void* sessionRecord, const std::string& name) const {
    Session* session = sessionOf(sessionRecord);
    if (session == nullptr) return nullptr;
    for (auto& e : session->endpoints)
        if (e->params.name == name) return &e->params;
    return nullptr;
}

void ScalablePipeManager::endpointUnregistered(const std::string& name) {
    for (auto& s : sessions_) {
        auto it = std::find_if(s->endpoints.begin(), s->endpoints.end(),
                               [&](const std::unique_ptr<Endpoint>& e) { return e->params.name == name; });
        if (it == s->endpoints.end()) continue;
        kLog.notice("Successfully unregistered endpoint \"%{public}s\"", name.c_str());
        for (auto& m : (*it)->mappings) PipePlatform::instance()->removePipe(m.pipeHandle);
        s->endpoints.erase(it);
        if (s->listener != nullptr) s->listener->endpointRemoved(name);
        if (s->zombied && s->endpoints.empty()) eraseSession(s.get());
        break;
    }
    auto pending = std::find_if(pendingRegistrations_.begin(), pendingRegistrations_.end(),
                                [&](const Pending& p) { return p.params.name == name; });
    if (pending == pendingRegistrations_.end()) return;
    const Pending entry = *pending;
    pendingRegistrations_.erase(pending);
    Session* session = sessionOf(entry.session);
    if (session == nullptr) return;
    const int32_t result = registerEndpoint(session, entry.params);
    if (session->listener != nullptr) session->listener->endpointAdded(entry.params.name, result);
}

// ---- Link requirements ------------------------------------------------------------------

// Link requirements go to the transport-switch algorithm for the device's
// LE link; a link the switch has no peer for takes none.
void ScalablePipeManager::setLinkRequirements(void* sessionRecord, const std::array<uint8_t, 16>& device,
                                              int64_t packetsPerSecond, int64_t inputBytesPerSecond,
                                              int64_t outputBytesPerSecond, const std::string& clientName) {
    Session* session = sessionOf(sessionRecord);
    if (!ready_ || session == nullptr) return;
    kLog.notice("Session \"%{public}s\" is requesting %{public}s link requirements of %d pps, %d Bps input, %d Bps "
                "output",
                session->sessionName.c_str(), uuidText(device).c_str(), int(packetsPerSecond),
                int(inputBytesPerSecond), int(outputBytesPerSecond));
    session->hasLinkRequirements = packetsPerSecond != 0;
    if (clientName == "metrics") {
        kLog.debug("Metrics!");
        postToManager([] { instance()->sendLinkStatistics(); });
    }
    // The power log hears who asks for how much.
    ZB_EnergyLedgerValue value{};
    value.type = ZB_EL_TEXT;
    value.size = uint16_t(std::min<size_t>(clientName.size(), 0xFFFF));
    value.value.ptr = clientName.c_str();
    ZB_EnergyLedger_Event("Brindle", "clientname", &value);
    value = {};
    value.type = ZB_EL_UINT;
    value.size = 4;
    value.value.u = uint32_t(inputBytesPerSecond);
    ZB_EnergyLedger_Event("Brindle", "linkreqinkbps", &value);
    value.value.u = uint32_t(packetsPerSecond);
    ZB_EnergyLedger_Event("Brindle", "linkreqpps", &value);
    kLog.notice("Brindle clientname %s: %{public}s", clientName.c_str(), session->sessionName.c_str());
    const uint8_t highPower = clientName == "com.corvex.private.quern.vesper.proxy" ? 1 : 0;
    ZB_HCI_CONNECTION* connection = lookup_.connectionForDevice(device);
    if (connection == nullptr) {
        kLog.error("Set link-requirements attempting to configure an invalid handle");
        return;
    }
    StackLockGuard stack;
    BT_TSAlgorithm_SetLinkRequirementHint(connection, uint32_t(packetsPerSecond), uint32_t(inputBytesPerSecond),
                                          uint32_t(outputBytesPerSecond), highPower);
}

void ScalablePipeManager::setLinkRequirementsWithLatency(void* sessionRecord, const std::array<uint8_t, 16>& device,
                                                         int64_t latencyMs, int64_t inputBytesPerSecond,
                                                         int64_t outputBytesPerSecond) {
    Session* session = sessionOf(sessionRecord);
    if (!ready_ || session == nullptr) return;
    kLog.notice("Session \"%{public}s\" is requesting %{public}s link requirements of latency %d ms, %d Bps input, "
                "%d Bps output",
                session->sessionName.c_str(), uuidText(device).c_str(), int(latencyMs), int(inputBytesPerSecond),
                int(outputBytesPerSecond));
    session->hasLinkRequirements = latencyMs != 0;
    ZB_HCI_CONNECTION* connection = lookup_.connectionForDevice(device);
    if (connection == nullptr) {
        kLog.error("Set link-requirements attempting to configure an invalid handle");
        return;
    }
    StackLockGuard stack;
    BT_TSAlgorithm_SetLinkRequirements(connection, uint32_t(latencyMs), uint32_t(inputBytesPerSecond),
                                       uint32_t(outputBytesPerSecond));
}

void ScalablePipeManager::releaseLinkRequirements() {
    if (!ready_) return;
    for (auto& s : sessions_) {
        if (!s->hasLinkRequirements) continue;
        if (!s->zombied) return;
        kLog.notice("Session %s has link requirements but it's zombied", s->sessionName.c_str());
    }
    StackLockGuard stack;
    BT_TSAlgorithm_ClearLinkRequirements();
}

// ---- Pipes ------------------------------------------------------------------------------

void ScalablePipeManager::dropPendingPipe(uint16_t pipeId) {
    std::lock_guard<std::mutex> lock(pendingPipesMu_);
    auto it = std::find(pendingPipes_.begin(), pendingPipes_.end(), pipeId);
    if (it != pendingPipes_.end()) pendingPipes_.erase(it);
}

void ScalablePipeManager::pipeOpened(ZB_HCI_CONNECTION* connection, uint16_t pipeId, const uint8_t* name,
                                     uint8_t nameLength, uint32_t /*serviceType*/, uint8_t priority) {
    ScalablePipeManager* manager = instance();
    {
        std::lock_guard<std::mutex> lock(manager->pendingPipesMu_);
        manager->pendingPipes_.push_back(pipeId);
    }
    std::string endpoint(reinterpret_cast<const char*>(name), nameLength);
    if (auto zero = endpoint.find('\0'); zero != std::string::npos) endpoint.resize(zero);
    const int64_t endpointPriority = ScalablePipeManager::endpointPriority(priority);
    postToManager([manager, connection, pipeId, endpoint, endpointPriority] {
        manager->pipeCreated(connection, pipeId, endpoint, endpointPriority);
    });
}

void ScalablePipeManager::pipeCreated(ZB_HCI_CONNECTION* connection, uint16_t pipeId, const std::string& name,
                                      int64_t priority) {
    const auto device = lookup_.deviceForConnection(connection);
    if (!device) {
        kLog.error("Connection manager wasn't tracking a device for connection handle %p, pipeID 0x%x, type %d, "
                   "priority %d",
                   static_cast<void*>(connection), unsigned(pipeId), 0, int(priority));
        ZB_STATUS status;
        {
            StackLockGuard stack;
            status = LE_Disconnect(connection);
        }
        if (status != ZB_OK) {
            kLog.error("LE disconnect failed, can not recover pipe/handle mismatch, aborting");
            StateDump::dumpAndAbort(true);
        }
        return;
    }
    bool slave;
    {
        StackLockGuard stack;
        slave = LE_ConnectionIsSlave(connection);
    }
    if (!slave) LeConnectionManager::instance()->setConnectionLatency(*device, -2, false);
    for (auto& s : sessions_) {
        for (auto& e : s->endpoints) {
            if (e->params.name != name) continue;
            if (e->zombied) {
                kLog.error("Ignoring pipe event as endpoint \"%{public}s\" is pending deletion", name.c_str());
                dropPendingPipe(pipeId);
                return;
            }
            if (e->params.options == 1) {
                uint8_t instance[16] = {};
                uint16_t mtu = kSocketPipeMtu;
                const int32_t status = PipePlatform::instance()->addDuctwayPipe(
                    connection, pipeId, s->pid, instance, uint32_t(priority), &mtu, e->params.disableReliability,
                    name.find("terminus") != std::string::npos ? 1 : 0);
                if (status != 0) {
                    kLog.error("Failed to register pipe for endpoint \"%s\" on device \"%s\"", name.c_str(),
                               uuidText(*device).c_str());
                    dropPendingPipe(pipeId);
                    return;
                }
                e->mappings.push_back(PipeMapping{*device, pipeId});
                std::array<uint8_t, 16> channel{};
                std::copy(instance, instance + 16, channel.begin());
                kLog.notice("Successfully created ductway pipe 0x%04x to endpoint \"%{public}s\" on device \"%s\"  "
                            "with priority [%d, stack %d] and MTU=%d",
                            unsigned(pipeId), name.c_str(), uuidText(*device).c_str(), int(priority),
                            int(stackPriority(priority)), int(mtu));
                if (s->listener != nullptr)
                    s->listener->pipeConnectedWithChannel(name, *device, e->params.type, priority, channel, mtu,
                                                          e->params.disableReliability);
            } else {
                int socket = -1;
                const int32_t status = PipePlatform::instance()->addPipe(connection, pipeId, &socket,
                                                                         uint32_t(priority),
                                                                         e->params.disableReliability);
                if (status != 0) {
                    kLog.error("Failed to register pipe for endpoint \"%{public}s\" on device \"%s\"", name.c_str(),
                               uuidText(*device).c_str());
                    dropPendingPipe(pipeId);
                    return;
                }
                e->mappings.push_back(PipeMapping{*device, pipeId});
                kLog.notice("Successfully created pipe 0x%04x to endpoint \"%{public}s\" on device \"%s\" with "
                            "priority %d",
                            unsigned(pipeId), name.c_str(), uuidText(*device).c_str(), int(priority));
                if (s->listener != nullptr)
                    s->listener->pipeConnectedWithSocket(name, *device, e->params.type, priority, socket,
                                                         kSocketPipeMtu, e->params.disableReliability);
            }
            updatePowerSettings(connection);
            if (auto* controller = BluetoothController::instance()) {
                uint16_t handle;
                {
                    StackLockGuard stack;
                    handle = ZB_HCI_HandleFromConnection(connection);
                }
                controller->select300KhzDeviation(handle, 1, true);
                controller->writeRemoteApLocalState(1, true);
            }
        }
    }
    if (auto* controller = BluetoothController::instance(); controller != nullptr && devicesWithPipes() == 1)
        controller->setLeNumCompletedPackets(1, true);
    dropPendingPipe(pipeId);
    enableAsymmetricLatencyIfSlave();
}

void ScalablePipeManager::pipeDataReceived(uint16_t pipeId, const uint8_t* data, uint16_t length) {
    ScalablePipeManager* manager = instance();
    bool queue = false;
    {
        std::lock_guard<std::mutex> lock(manager->pendingPipesMu_);
        const auto& pending = manager->pendingPipes_;
        const bool creating = std::find(pending.begin(), pending.end(), pipeId) != pending.end();
        if (creating)
            kLog.notice("Queueing initial data on pipe 0x%04x as the scalable pipe hasn't finished registration",
                        unsigned(pipeId));
        // Data that arrives while earlier chunks still wait on the queue
        // waits behind them, or it would reach the client first.
        queue = creating || manager->queuedEarlyData_.count(pipeId) != 0;
        if (queue) ++manager->queuedEarlyData_[pipeId];
    }
    if (!queue) {
        PipePlatform::instance()->deliverPipeData(pipeId, data, length, true);
        return;
    }
    // The pipe's creation is queued before this task on the same serial
    // queue, so the data reaches the pipe after it exists, in order.
    std::vector<uint8_t> bytes(data, data + length);
    postToManager([manager, pipeId, bytes = std::move(bytes)] {
        PipePlatform::instance()->deliverPipeData(pipeId, bytes.data(), bytes.size(), false);
        std::lock_guard<std::mutex> lock(manager->pendingPipesMu_);
        auto it = manager->queuedEarlyData_.find(pipeId);
        if (it != manager->queuedEarlyData_.end() && --it->second == 0) manager->queuedEarlyData_.erase(it);
    });
}

void ScalablePipeManager::pipeClosed(uint16_t pipeId) {
    postToManager([pipeId] { instance()->pipeDestroyed(pipeId); });
}

void ScalablePipeManager::pipeDestroyed(uint16_t pipeId) {
    for (auto& s : sessions_) {
        for (auto& e : s->endpoints) {
            for (auto it = e->mappings.begin(); it != e->mappings.end();) {
                if (it->pipeHandle != pipeId) {
                    ++it;
                    continue;
                }
                kLog.notice("Destroying pipe 0x%04x from endpoint \"%{public}s\" on device \"%s\"", unsigned(pipeId),
                            e->params.name.c_str(), uuidText(it->identifier).c_str());
                PipePlatform::instance()->removePipe(pipeId);
                if (s->listener != nullptr) s->listener->pipeDisconnected(e->params.name, it->identifier);
                it = e->mappings.erase(it);
            }
        }
    }
    if (auto* controller = BluetoothController::instance(); controller != nullptr && devicesWithPipes() == 0)
        controller->setLeNumCompletedPackets(2, true);
}

void ScalablePipeManager::serviceUnregistered(const uint8_t* name, uint8_t nameLength, uint32_t /*serviceType*/) {
    std::string endpoint(reinterpret_cast<const char*>(name), nameLength);
    if (auto zero = endpoint.find('\0'); zero != std::string::npos) endpoint.resize(zero);
    postToManager([endpoint] { instance()->endpointUnregistered(endpoint); });
}

void ScalablePipeManager::deviceAwakeChanged(const std::array<uint8_t, 16>& device, bool awake) {
    for (auto& s : sessions_) {
        if (s->listener == nullptr) continue;
        for (auto& e : s->endpoints)
            for (auto& m : e->mappings)
                if (m.identifier == device) s->listener->hostStateChanged(e->params.name, device, awake);
    }
}

std::vector<std::array<uint8_t, 16>> ScalablePipeManager::getConnectedDevices() const {
    std::set<std::array<uint8_t, 16>> devices;
    for (auto& s : sessions_)
        for (auto& e : s->endpoints)
            for (auto& m : e->mappings) devices.insert(m.identifier);
    return {devices.begin(), devices.end()};
}

size_t ScalablePipeManager::devicesWithPipes() const { return getConnectedDevices().size(); }

// ---- Start and stop ---------------------------------------------------------------------

void ScalablePipeManager::stackDidStart() {
    const bool peripheral = brindleSetting("EnablePeripheralSupport", PlatformCapabilities::instance()->isCompanionDevice());
    const bool automaticPairing = brindleSetting("EnableAutomaticPairing", false);
    const bool forceErtm = brindleSetting("ForceERTMOnNonReliablePipes", false);
    GetShoalkitQueue()->sync([&] {
        if (forceErtm) {
            kLog.error("Forcing ERTM on non reliable pipe");
            StackLockGuard stack;
            BT_CL_SetForceErtm(1);
        }
        startCompanionLink(peripheral, automaticPairing);
    });
    kLog.notice("Initialized ScalablePipe. Peripheral Support: %d", int(peripheral));
    SystemSettings::instance()->powerManagementListeners.add(&sleepEvents());
    attachPowerListeners();
}

bool ScalablePipeManager::startCompanionLink(bool peripheral, bool automaticPairing) {
    {
        StackLockGuard stack;
        if (!companionLinkAvailable()) return false;
        if (BT_CL_Init(peripheral ? 1 : 0, automaticPairing ? 1 : 0) != ZB_OK) {
            kLog.error("Failed to initialize companion link!");
            return false;
        }
        if (!startTransportSwitch()) return false;
    }
    ready_ = true;
    // Endpoints kept across a power cycle (or added while the stack was off)
    // become services again.
    for (auto& s : sessions_) {
        for (auto it = s->endpoints.begin(); it != s->endpoints.end();) {
            const int32_t status = registerInStack((*it)->params);
            if (status == 0) {
                ++it;
                continue;
            }
            kLog.error("Failed to re-register endpoint \"%{public}s\" after power cycle, for session \"%{public}s\" "
                       "with result %{bluetooth:ZB_STATUS}u",
                       (*it)->params.name.c_str(), s->sessionName.c_str(), unsigned(status));
            it = s->endpoints.erase(it);
        }
    }
    return true;
}

void ScalablePipeManager::stackWillStop() {
    detachPowerListeners();
    SystemSettings::instance()->powerManagementListeners.remove(&sleepEvents());
    GetShoalkitQueue()->sync([this] { stopCompanionLink(); });
}

void ScalablePipeManager::stopCompanionLink() {
    {
        StackLockGuard stack;
        if (!companionLinkAvailable()) return;
        BT_TS_Deinit();
        BT_CL_Deinit();
    }
    ready_ = false;
    for (auto& s : sessions_)
        for (auto& e : s->endpoints) {
            for (auto& m : e->mappings) PipePlatform::instance()->removePipe(m.pipeHandle);
            e->mappings.clear();
        }
    // An endpoint whose removal waited for the stack is gone with the
    // stack: its session hears so now, rather than seeing it come back at
    // the next start.
    for (auto& s : sessions_) {
        if (s->zombied) continue;
        for (auto it = s->endpoints.begin(); it != s->endpoints.end();) {
            if (!(*it)->zombied) {
                ++it;
                continue;
            }
            const std::string name = (*it)->params.name;
            it = s->endpoints.erase(it);
            if (s->listener != nullptr) s->listener->endpointRemoved(name);
        }
    }
    sessions_.erase(std::remove_if(sessions_.begin(), sessions_.end(),
                                   [](const std::unique_ptr<Session>& s) { return s->zombied; }),
                    sessions_.end());
    for (auto& p : pendingRegistrations_) {
        Session* session = sessionOf(p.session);
        if (session != nullptr && session->listener != nullptr) session->listener->endpointAdded(p.params.name, 1);
    }
    pendingRegistrations_.clear();
    std::lock_guard<std::mutex> lock(pendingPipesMu_);
    pendingPipes_.clear();
}

// ---- State dump -------------------------------------------------------------------------

void ScalablePipeManager::statedump() const {
    kLog.notice("statedump: ------------------ LE Scalable Pipes -------------------");
    kLog.notice("statedump: Registered Sessions:");
    for (auto& s : sessions_) {
        kLog.notice("statedump: \"%s\"", s->sessionName.c_str());
        kLog.notice("statedump:    Zombied: %{public}s", s->zombied ? "Yes" : "No");
        kLog.notice("statedump:    Endpoints:");
        for (auto& e : s->endpoints) {
            kLog.notice("statedump:       \"%{public}s\"", e->params.name.c_str());
            kLog.notice("statedump:          Type: %s", typeName(e->params.type));
            kLog.notice("statedump:          Priority: %s", priorityName(e->params.priority));
            kLog.notice("statedump:          Zombied: %s", e->zombied ? "Yes" : "No");
            kLog.notice("statedump:          %sReliable Pipe", e->params.disableReliability ? "Non-" : "");
            kLog.notice("statedump:          Connected devices:");
            for (auto& m : e->mappings) kLog.notice("statedump:             %s", m.description().c_str());
        }
    }
    PipePlatform::instance()->stateDump();
    // The companion links' pipes go into the packet trace with every dump.
    StackLockGuard stack;
    BT_CL_TraceState();
}

} // namespace kelp
