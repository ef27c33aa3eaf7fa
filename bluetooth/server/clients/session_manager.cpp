#include "bluetooth/server/clients/session_manager.h"

#include <algorithm>

#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"
#include "platform/security/security.h"

namespace kelp {
namespace {
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Session");
constexpr const char* kDeviceManagementId = "com.corvex.dmd";
} // namespace

std::optional<std::any> Session::getProperty(const SessionPtr& session, const std::string& name) {
    if (!session) return std::nullopt;
    std::lock_guard<std::mutex> lock(session->mu_);
    auto it = session->properties_.find(name);
    if (it == session->properties_.end()) return std::nullopt;
    return it->second;
}

void Session::setProperty(const SessionPtr& session, const std::string& name, std::any value) {
    if (!session) return;
    std::lock_guard<std::mutex> lock(session->mu_);
    session->properties_[name] = std::move(value);
}

void Session::removeProperty(const SessionPtr& session, const std::string& name) {
    if (!session) return;
    std::lock_guard<std::mutex> lock(session->mu_);
    session->properties_.erase(name);
}

SessionManager* SessionManager::instance() {
    static SessionManager* manager = new SessionManager();
    return manager;
}

uint64_t SessionManager::newHandleLocked() {
    // Handles are never reused, so a stale one stays invalid.
    return (uint64_t(0x6b656c70) << 32) | nextHandle_++;
}

BTResult SessionManager::attach(const std::string& name, BTSession* handle) {
    if (!handle || name.empty()) {
        kLog.error("Session attach for \"%{public}s\" failed", name.c_str());
        return BT_ERROR_BAD_ARGUMENT;
    }
    SessionPtr session;
    {
        std::lock_guard<std::recursive_mutex> lock(mu_);
        for (auto& [h, e] : sessions_) {
            if (e.session->getName() == name) {
                kLog.error("Session \"%{public}s\" already attached", name.c_str());
                return BT_ERROR_BAD_ARGUMENT;
            }
        }
        BTSession h = newHandleLocked();
        session = std::make_shared<Session>(h, name);
        sessions_[h] = SessionEntry{session, {}};
        *handle = h;
    }
    std::vector<SessionEventListener*> listeners;
    {
        std::lock_guard<std::recursive_mutex> lock(mu_);
        listeners = listeners_;
    }
    for (auto* l : listeners) l->sessionAttached(session);
    return BT_SUCCESS;
}

BTResult SessionManager::detach(BTSession handle) {
    SessionPtr session;
    std::vector<SessionEventListener*> listeners;
    {
        std::lock_guard<std::recursive_mutex> lock(mu_);
        auto it = handle ? sessions_.find(handle) : sessions_.end();
        if (it == sessions_.end()) return BT_ERROR_INVALID_HANDLE;
        session = it->second.session;
        for (uint64_t h : it->second.handles) {
            handles_.erase(h);
            handleOwners_.erase(h);
            eventMasks_.erase(h);
        }
        eventMasks_.erase(handle);
        sessions_.erase(it);
        listeners = listeners_;
    }
    for (auto* l : listeners) l->sessionDetached(session);
    return BT_SUCCESS;
}

SessionPtr SessionManager::getSession(uint64_t handle) const {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    if (auto it = sessions_.find(handle); it != sessions_.end()) return it->second.session;
    if (auto it = handles_.find(handle); it != handles_.end()) {
        if (auto s = sessions_.find(it->second.session); s != sessions_.end()) return s->second.session;
    }
    return nullptr;
}

std::vector<SessionPtr> SessionManager::sessions() const {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    std::vector<SessionPtr> out;
    for (auto& [h, e] : sessions_) out.push_back(e.session);
    return out;
}

uint64_t SessionManager::createHandle(BTSession session, ClientObjectPtr object) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    auto it = sessions_.find(session);
    if (it == sessions_.end() || !object) return 0;
    uint64_t h = newHandleLocked();
    handles_[h] = HandleEntry{session, std::move(object)};
    it->second.handles.insert(h);
    return h;
}

ClientObjectPtr SessionManager::getObjectForHandle(uint64_t handle) const {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    auto it = handles_.find(handle);
    return it == handles_.end() ? nullptr : it->second.object;
}

ClientObjectPtr SessionManager::getObject(uint64_t handle, ClientObjectKind kind) const {
    auto object = getObjectForHandle(handle);
    return object && object->kind() == kind ? object : nullptr;
}

bool SessionManager::isValidHandle(uint64_t handle) const {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    return sessions_.count(handle) || handles_.count(handle);
}

void SessionManager::releaseHandle(uint64_t handle) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    auto it = handles_.find(handle);
    if (it == handles_.end()) return;
    if (auto s = sessions_.find(it->second.session); s != sessions_.end()) s->second.handles.erase(handle);
    handles_.erase(it);
    eventMasks_.erase(handle);
}

std::vector<uint64_t> SessionManager::handlesOf(BTSession session) const {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    auto it = sessions_.find(session);
    if (it == sessions_.end()) return {};
    return {it->second.handles.begin(), it->second.handles.end()};
}

void SessionManager::registerHandle(uint64_t handle, pid_t pid, uint32_t pidVersion) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    if (handle == 0 || handle == localDeviceHandle_) {
        kLog.error("Trying to add BTHandle : %p which is same as our LocalDevice handle %p",
                   reinterpret_cast<void*>(uintptr_t(handle)), reinterpret_cast<void*>(uintptr_t(localDeviceHandle_)));
        return;
    }
    if (handleOwners_.count(handle)) {
        kLog.info("BTHandle : %p already has an entry in the HandleProcessIdentifierMap",
                  reinterpret_cast<void*>(uintptr_t(handle)));
        return;
    }
    handleOwners_[handle] = Owner{pid, pidVersion};
}

bool SessionManager::checkHandleOwner(uint64_t handle, pid_t pid, uint32_t pidVersion) const {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    auto it = handleOwners_.find(handle);
    if (it != handleOwners_.end() && it->second.pid == pid && it->second.version == pidVersion) return true;
    kLog.error("Invalid handle identifier mapping for handle %p with pid %d, pidVersion %u",
               reinterpret_cast<void*>(uintptr_t(handle)), int(pid), pidVersion);
    return false;
}

void SessionManager::removeProcessMapping(uint64_t handle) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    handleOwners_.erase(handle);
}

void SessionManager::setSessionProcess(BTSession session, pid_t pid, uint32_t pidVersion) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    if (sessionOwners_.count(session)) {
        auto s = getSession(session);
        kLog.error("Session \"%{public}s\" already exists in SessionProcessIdentifierMap",
                   s ? s->getName().c_str() : "?");
        return;
    }
    sessionOwners_[session] = Owner{pid, pidVersion};
}

void SessionManager::removeSessionProcess(BTSession session) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    if (!sessionOwners_.erase(session)) {
        auto s = getSession(session);
        kLog.info("Session \"%{public}s\" is not present in SessionProcessIdentifierMap",
                  s ? s->getName().c_str() : "?");
    }
}

bool SessionManager::checkSessionOwner(BTSession session, pid_t pid, uint32_t pidVersion) const {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    auto it = sessionOwners_.find(session);
    if (it != sessionOwners_.end() && it->second.pid == pid && it->second.version == pidVersion) return true;
    auto s = getSession(session);
    kLog.error("Invalid SessionProcessIdentifierMapping for session \"%{public}s\" with pid \"%d\", pidVersion \"%d\"",
               s ? s->getName().c_str() : "?", int(pid), int(pidVersion));
    return false;
}

void SessionManager::recordManagedConfigOverride(BTSession session, const tessel::AuditToken& token) {
    // The signing identifier is empty when the process is unknown to the
    // security service (gone, or its pid reused).
    if (!tessel::security::executablePath(token)) {
        kLog.error("Failed to allocate security task. ProfilePolicyOverride state is false.");
        return;
    }
    std::string id = tessel::security::signingIdentifier(token);
    if (id.empty()) {
        kLog.error("Failed to retrieve signing ID. ProfilePolicyOverride state is false.");
        return;
    }
    if (id != kDeviceManagementId) return;
    std::lock_guard<std::recursive_mutex> lock(mu_);
    managedConfig_.insert(session);
}

void SessionManager::removeManagedConfigOverride(BTSession session) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    managedConfig_.erase(session);
}

bool SessionManager::hasManagedConfigOverride(BTSession session) const {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    return managedConfig_.count(session) != 0;
}

void SessionManager::setLocalDeviceEventMask(uint64_t handle, uint32_t mask) {
    auto session = getSession(handle);
    if (!session) return;
    {
        std::lock_guard<std::recursive_mutex> lock(mu_);
        eventMasks_[handle] = mask;
    }
    kLog.info("Local device event mask %x for handle : %p \t for session %s", mask,
              reinterpret_cast<void*>(uintptr_t(handle)), session->getName().c_str());
}

uint32_t SessionManager::getEventMask(uint64_t handle) const {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    auto it = eventMasks_.find(handle);
    return it == eventMasks_.end() ? 0 : it->second;
}

void SessionManager::setLocalDeviceHandle(uint64_t handle) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    localDeviceHandle_ = handle;
}

uint64_t SessionManager::localDeviceHandle() const {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    return localDeviceHandle_;
}

// Devices are the client interfaces' objects (bt_session_api.cpp).
bool isKnownDeviceObject(uint64_t handle);

bool SessionManager::isKnownDevice(uint64_t handle) const { return isKnownDeviceObject(handle); }

void SessionManager::addListener(SessionEventListener* listener) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) listeners_.push_back(listener);
}

void SessionManager::removeListener(SessionEventListener* listener) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

void SessionManager::addManagerHooks(std::function<void()> start, std::function<void()> stop) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    managerHooks_.emplace_back(std::move(start), std::move(stop));
}

void SessionManager::startManagers() {
    decltype(managerHooks_) hooks;
    {
        std::lock_guard<std::recursive_mutex> lock(mu_);
        if (managersStarted_) return;
        managersStarted_ = true;
        hooks = managerHooks_;
    }
    for (auto& h : hooks)
        if (h.first) h.first();
}

void SessionManager::stopManagers() {
    decltype(managerHooks_) hooks;
    {
        std::lock_guard<std::recursive_mutex> lock(mu_);
        if (!managersStarted_) return;
        managersStarted_ = false;
        hooks = managerHooks_;
    }
    for (auto it = hooks.rbegin(); it != hooks.rend(); ++it)
        if (it->second) it->second();
}

bool SessionManager::managersStarted() const {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    return managersStarted_;
}

void CallbackMgr::dispatch(BTSession session, std::function<void(const SessionPtr&)> task) {
    auto s = SessionManager::instance()->getSession(session);
    if (!s) return;
    auto queue = Session::getProperty(s, kSessionPropertyReplyQueue);
    if (queue && queue->type() == typeid(tessel::dispatch::QueuePtr)) {
        auto q = std::any_cast<tessel::dispatch::QueuePtr>(*queue);
        q->async([session, task = std::move(task)] { task(SessionManager::instance()->getSession(session)); });
        return;
    }
    task(s);
}

LeServerEndpoint* LeServerEndpoint::instance() {
    static LeServerEndpoint* endpoint = new LeServerEndpoint();
    return endpoint;
}

void LeServerEndpoint::piconetClockReport(uint32_t first, uint32_t second) {
    kLog.debug("Piconet clock report %u %u", first, second);
}

UsageEventLogger* UsageEventLogger::instance() {
    static UsageEventLogger* logger = new UsageEventLogger();
    return logger;
}

void UsageEventLogger::logEvent(const std::string& name, int64_t value) {
    kLog.debug("Usage event %{public}s = %lld", name.c_str(), (long long)value);
}

} // namespace kelp
