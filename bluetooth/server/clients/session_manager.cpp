/*
 * Keeps the daemon's client sessions and the handles that stand for them and their objects, and
 * starts and stops the layer. Attaching gives a name a session handle with its low 16 bits clear;
 * createHandle numbers objects in the range above it, and handleOwners_ leads such a handle back
 * to its session. Separate maps tie handles and sessions to a process. One recursive mutex guards
 * the manager's maps, so locked methods may call each other, but listeners and manager hooks run
 * without it. CallbackMgr runs tasks on one serial queue and can look their session up at
 * delivery.
 */
#include "bluetooth/server/clients/session_manager.h"

#include <unistd.h>

#include <algorithm>

#include "bluetooth/server/clients/gatt_connection_tracker.h"
#include "bluetooth/server/clients/session_gatt.h"
#include "bluetooth/server/clients/state_dump.h"
#include "platform/log/log.h"
#include "platform/security/security.h"

namespace kelp {
namespace {
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Core");
constexpr const char* kDeviceManagementId = "com.corvex.overseerd";
constexpr int kHandleAttempts = 255;
constexpr uint64_t kLowerHalf = 0xFFFF;

void* ptr(uint64_t value) { return reinterpret_cast<void*>(uintptr_t(value)); }
} // namespace

// ---------------------------------------------------------------- Session

BTSession Session::getHandle() const {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    return handle_;
}

void Session::setHandle(BTSession handle) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    handle_ = handle;
}

std::string Session::getName() const {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    return name_;
}

void Session::setName(std::string name) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    name_ = std::move(name);
}

// The handle is zeroed together with the flag, so code still holding the pointer after a detach
// reads 0 instead of a value that may be given to a later session.
void Session::markDetached() {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    detached_ = true;
    handle_ = 0;
}

bool Session::isRemote() const {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    return remote_;
}

void Session::setRemote(bool remote) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    remote_ = remote;
}

// Returns a copy of the value, so it stays usable after another thread replaces or removes the
// property. A null session and a missing name both give nullopt.
std::optional<std::any> Session::getProperty(const SessionPtr& session, const std::string& name) {
    if (!session) return std::nullopt;
    std::lock_guard<std::recursive_mutex> lock(session->mu_);
    auto it = session->properties_.find(name);
    if (it == session->properties_.end()) return std::nullopt;
    return it->second;
}

void Session::setProperty(const SessionPtr& session, const std::string& name, std::any value) {
    if (!session) return;
    std::lock_guard<std::recursive_mutex> lock(session->mu_);
    session->properties_[name] = std::move(value);
}

void Session::removeProperty(const SessionPtr& session, const std::string& name) {
    if (!session) return;
    std::lock_guard<std::recursive_mutex> lock(session->mu_);
    session->properties_.erase(name);
}

void Session::statedump() const {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    kLog.notice("statedump: \"%{public}s\"", name_.c_str());
    kLog.notice("statedump:    Status: %{public}s", detached_ ? "Detached" : "Attached");
    kLog.notice("statedump:    Handle: %p", ptr(handle_));
}

// --------------------------------------------------------- SessionManager

SessionManager* SessionManager::instance() {
    static SessionManager* manager = new SessionManager();
    return manager;
}

// The low 16 bits of the pid feed the handle hash, so the same name usually gets a different
// handle when the daemon runs again under another pid. The hooks set below go through instance(),
// so they must not run before this constructor returns: the static there is still being
// initialised.
SessionManager::SessionManager() : daemonPid_(uint16_t(::getpid() & 0xFFFF)) {
    // Registering the reserved values before a session exists makes both handle generators skip
    // them as taken.
    for (uint64_t reserved : kReservedHandles) handleOwners_[reserved] = kReservedHandleOwner;
    // The session listeners below this area ask of handles through these.
    SessionEventListeners::instance()->setHandleHooks(
        {[](uint64_t handle) { return SessionManager::instance()->getSession(handle); },
         [](uint64_t handle) { SessionManager::instance()->releaseHandle(handle); }});
}

SessionManager::~SessionManager() { stop(); }

bool SessionManager::isStarted() const {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    return started_;
}

void SessionManager::start() {
    decltype(managerHooks_) hooks;
    std::function<int()> readRootKeys;
    {
        std::lock_guard<std::recursive_mutex> lock(mu_);
        if (started_) return;
        // Set before the hooks run, so an attach made by one of them sees a started manager and
        // does not start the layer again. The hooks are copied under the same lock, which
        // addManagerHooks relies on to start a later pair itself.
        started_ = true;
        hooks = managerHooks_;
        readRootKeys = rootKeyReader_;
    }
    // The managers call back into the session manager: no lock held here.
    CallbackMgr::instance()->start();
    for (auto& h : hooks)
        if (h.start) h.start();
    GattConnectionTracker::instance()->start();
    GetSessionGatt().start(); // the local GATT server and the gateway
    // Runs last, when the managers and the GATT side have been started. A nonzero status goes to
    // StateDump::dumpAndRestart and is not reported to the caller.
    if (readRootKeys) {
        if (int status = readRootKeys(); status != 0) StateDump::dumpAndRestart(status, std::string());
    }
}

// Unwinds in reverse order of registration, so a manager stops before those registered ahead of
// it. started_ is cleared only at the end: while the hooks run, detachSession still works and an
// attach does not start the layer again. Sessions and handles are left in the maps.
void SessionManager::stop() {
    decltype(managerHooks_) hooks;
    {
        std::lock_guard<std::recursive_mutex> lock(mu_);
        if (!started_) return;
        hooks = managerHooks_;
    }
    for (auto it = hooks.rbegin(); it != hooks.rend(); ++it)
        if (it->stop) it->stop();
    CallbackMgr::instance()->stop();
    GattConnectionTracker::instance()->stop();
    std::lock_guard<std::recursive_mutex> lock(mu_);
    started_ = false;
}

// The pair is stored and started_ is read under one lock, so its start is neither missed nor run
// twice: either start() will copy the pair, or the layer is already running and it is called here.
// removeManagerHooks takes the returned token and does not call the pair's stop.
int SessionManager::addManagerHooks(std::function<void()> start, std::function<void()> stop) {
    bool running;
    int token;
    {
        std::lock_guard<std::recursive_mutex> lock(mu_);
        token = nextHooksToken_++;
        managerHooks_.push_back({token, start, std::move(stop)});
        running = started_;
    }
    // The daemon's own attach starts the layer before the managers above
    // this module have installed themselves.
    if (running && start) start();
    return token;
}

void SessionManager::removeManagerHooks(int token) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    std::erase_if(managerHooks_, [token](const ManagerHooks& h) { return h.token == token; });
}

void SessionManager::setRootKeyReader(std::function<int()> reader) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    rootKeyReader_ = std::move(reader);
}

// Hashes the name, the pid and a counter (from 5381, times 33 plus each byte), keeps 16 bits and
// shifts them up by 16. For name "a", pid 1 and counter 1 those bits are 0x4D48, so the handle is
// 0x4D480000 and the low half is left for object handles. The caller must hold mu_, as the value
// is claimed here.
BTSession SessionManager::generateSessionHandleLocked(const std::string& name) {
    for (int attempt = 0; attempt < kHandleAttempts; ++attempt) {
        // The counter moves on with each attempt, so a collision or an excluded value is followed
        // by a different hash input. After 0xFFFE it returns to 0.
        handleCounter_ = handleCounter_ == 0xFFFE ? 0 : uint16_t(handleCounter_ + 1);
        uint32_t h = 5381;
        for (unsigned char c : name) h = h * 33 + c;
        for (uint8_t b : {uint8_t(daemonPid_ >> 8), uint8_t(daemonPid_), uint8_t(handleCounter_ >> 8),
                          uint8_t(handleCounter_)})
            h = h * 33 + b;
        h &= 0xFFFF;
        if (h == 0 || h == 0xFFFE || h == 0xFFFF) continue;
        const uint64_t candidate = uint64_t(h) << 16;
        if (handleOwners_.count(candidate)) continue;
        // A session handle owns itself, which lets getSession resolve session and object handles
        // by the same lookup. The cursor starts at the session handle, so the first object gets
        // the next value.
        handleOwners_[candidate] = candidate;
        handleCursors_[candidate] = candidate;
        return candidate;
    }
    kLog.error("Ran out of handles for session \"%{public}s\"!", name.c_str());
    return 0;
}

BTResult SessionManager::attachSession(const std::string& name, BTSession* handle) {
    if (name.empty() || handle == nullptr) {
        kLog.error("Session attach for \"%{public}s\" failed", name.c_str());
        return kSessionAttachRefused;
    }
    // The layer is started before mu_ is taken here, because the manager hooks must run without
    // it.
    if (!isStarted()) start();
    SessionPtr session;
    std::vector<SessionEventListener*> listeners;
    {
        std::lock_guard<std::recursive_mutex> lock(mu_);
        if (sessionsByName_.count(name)) {
            kLog.error("Session \"%{public}s\" already attached", name.c_str());
            return kSessionAttachRefused;
        }
        const BTSession h = generateSessionHandleLocked(name);
        if (h == 0) return kSessionAttachRefused;
        session = std::make_shared<Session>(name);
        session->setHandle(h);
        sessionsByName_[name] = session;
        // The session is already in the maps when the listeners are called, so they can resolve
        // its handle. Copying the list lets them run without mu_ and call the manager. The copied
        // pointers own nothing: a listener must stay alive until these calls are over.
        listeners = SessionEventListeners::instance()->snapshot();
    }
    kLog.notice("Sending 'session attached' event for session \"%{public}s\"", name.c_str());
    for (auto* l : listeners) l->sessionAttached(session);
    *handle = session->getHandle();
    return BT_SUCCESS;
}

BTResult SessionManager::detachSession(BTSession handle) {
    SessionPtr session;
    std::vector<SessionEventListener*> listeners;
    {
        std::lock_guard<std::recursive_mutex> lock(mu_);
        if (!started_) {
            kLog.error("SessionManager not initialized!");
            return kSessionManagerNotStarted;
        }
        if (handle == 0) {
            kLog.error("Invalid session handle");
            return BT_ERROR_INVALID_HANDLE;
        }
        session = getSession(handle);
        // getSession also resolves an object handle to its session, so the equality test is what
        // limits detach to session handles: 0x4D480003 finds session 0x4D480000 and is refused.
        if (!session || session->getHandle() != handle) {
            kLog.error("No session found");
            return BT_ERROR_INVALID_HANDLE;
        }
        listeners = SessionEventListeners::instance()->snapshot();
    }
    kLog.notice("Sending 'session detached' event for session \"%{public}s\"", session->getName().c_str());
    // Listeners run before the maps are changed, so they can still resolve and release the
    // session's handles.
    for (auto* l : listeners) l->sessionDetached(session);

    std::lock_guard<std::recursive_mutex> lock(mu_);
    sessionsByName_.erase(session->getName());
    session->markDetached();
    // Object handles that stay registered keep their values taken, so a later session given the
    // same upper half cannot hand them out again before their release. Process mappings and the
    // override set are not touched here; they have their own remove calls.
    handleOwners_.erase(handle);
    // Object handles stay registered, owned by no one, until their managers
    // release them.
    for (auto& [h, owner] : handleOwners_)
        if (owner == handle) owner = 0;
    handleCursors_.erase(handle);
    return BT_SUCCESS;
}

// Owner 0 marks a handle orphaned by a detach and matches no session. The search is linear over
// the attached sessions and compares their current handles; the caller holds mu_.
SessionPtr SessionManager::sessionOwningLocked(uint64_t owner) const {
    if (owner == 0) return nullptr;
    for (auto& [name, s] : sessionsByName_)
        if (s->getHandle() == owner) return s;
    return nullptr;
}

std::string SessionManager::sessionNameLocked(uint64_t handle) const {
    auto s = getSession(handle);
    return s ? s->getName() : std::string("(NULL)");
}

// Accepts a session handle or an object handle. Null can mean that the handle is zero,
// unregistered, or still registered after its session detached; in the last case isValidHandle
// returns true.
SessionPtr SessionManager::getSession(uint64_t handle) const {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    if (handle == 0) return nullptr;
    auto it = handleOwners_.find(handle);
    if (it == handleOwners_.end()) return nullptr;
    return sessionOwningLocked(it->second);
}

std::vector<SessionPtr> SessionManager::sessions() const {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    std::vector<SessionPtr> out;
    for (auto& [name, s] : sessionsByName_) out.push_back(s);
    return out;
}

// Hands out values upward from the session's cursor, so a released handle is not reissued while
// higher ones are free, and a stale handle does not soon name a newer object. Session 0x4D480000
// can use 0x4D480001 to 0x4D48FFFE, as the loop's bound 0x4D48FFFF is exclusive. The result is 0
// for an unknown session or when no free value is found.
uint64_t SessionManager::createHandle(BTSession session) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    if (session == 0) return 0;
    auto cursor = handleCursors_.find(session);
    if (cursor == handleCursors_.end()) {
        kLog.error("Invalid session handle");
        return 0;
    }
    const uint64_t last = session + kLowerHalf; // first value past the session's range
    for (uint64_t h = cursor->second + 1; h < last; ++h) {
        if (handleOwners_.count(h)) continue;
        handleOwners_[h] = session;
        cursor->second = h;
        return h;
    }
    const std::string name = sessionNameLocked(session);
    kLog.debug("Handles for session %{public}s wrapped!", name.c_str());
    // The second pass looks below the cursor for values released since. It leaves the cursor
    // alone, so the next call tries the values above it first again.
    for (uint64_t h = session + 1; h < cursor->second; ++h) {
        if (handleOwners_.count(h)) continue;
        handleOwners_[h] = session;
        return h;
    }
    kLog.error("Ran out of handles for session %{public}s!", name.c_str());
    return 0;
}

// The lock spans both steps, so no other thread can look the handle up before its object is
// stored. When createHandle returns 0, the object is not kept.
uint64_t SessionManager::createHandle(BTSession session, ClientObjectPtr object) {
    if (!object) return 0;
    std::lock_guard<std::recursive_mutex> lock(mu_);
    const uint64_t h = createHandle(session);
    if (h != 0) objects_[h] = std::move(object);
    return h;
}

// The session test matters after a detach: the object stays in objects_ until releaseHandle, but
// its handle no longer leads to a session, so the result is null.
ClientObjectPtr SessionManager::getObjectForHandle(uint64_t handle) const {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    auto it = objects_.find(handle);
    if (it == objects_.end() || !getSession(handle)) return nullptr;
    return it->second;
}

// A handle of another kind gives null, just like an unknown one.
ClientObjectPtr SessionManager::getObject(uint64_t handle, ClientObjectKind kind) const {
    auto object = getObjectForHandle(handle);
    return object && object->kind() == kind ? object : nullptr;
}

bool SessionManager::isValidHandle(uint64_t handle) const {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    return handle != 0 && handleOwners_.count(handle) != 0;
}

// Gives the raw owner entry: a session handle yields itself, and an orphaned object handle yields
// 0, the same as an unregistered one.
uint64_t SessionManager::getOwnerSessionHandle(uint64_t handle) const {
    if (handle == 0) {
        kLog.error("Handle was NULL");
        return 0;
    }
    std::lock_guard<std::recursive_mutex> lock(mu_);
    auto it = handleOwners_.find(handle);
    return it == handleOwners_.end() ? 0 : it->second;
}

void SessionManager::releaseHandle(uint64_t handle) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    handleOwners_.erase(handle);
    objects_.erase(handle);
}

// The session's own entry is left out, because a session handle is registered as its own owner.
std::vector<uint64_t> SessionManager::handlesOf(BTSession session) const {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    std::vector<uint64_t> out;
    if (session == 0) return out;
    for (auto& [h, owner] : handleOwners_)
        if (owner == session && h != session) out.push_back(h);
    return out;
}

// The first registration wins: a second call for the same handle leaves the stored process in
// place, even when the pid differs. The version is kept beside the pid because pids are reused,
// and the pair tells two processes with the same pid apart.
void SessionManager::addHandleProcessMapping(uint64_t handle, pid_t pid, uint32_t pidVersion) {
    if (handle == 0) return;
    std::lock_guard<std::recursive_mutex> lock(mu_);
    if (handle == localDeviceHandle_) {
        kLog.error("Trying to add BTHandle : %p which is same as our LocalDevice handle %p", ptr(handle),
                   ptr(localDeviceHandle_));
        return;
    }
    auto session = getSession(handle);
    const std::string name = session ? session->getName() : std::string();
    if (handleProcesses_.count(handle)) {
        if (session)
            kLog.notice("Handle identifier entry already exists. Don't add handle : %p \t with pid \"%d\", "
                        "pidVersion \"%d\" for session %s",
                        ptr(handle), int(pid), int(pidVersion), name.c_str());
        return;
    }
    kLog.debug("Adding handle-identifier mapping for handle : %p \t with pid \"%d\", pidVersion \"%d\" for session %s",
               ptr(handle), int(pid), int(pidVersion), name.c_str());
    // Both numbers are stored signed, and the checks cast their arguments the same way, so a
    // version above 0x7FFFFFFF still compares equal.
    handleProcesses_[handle] = Owner{int32_t(pid), int32_t(pidVersion)};
}

bool SessionManager::checkHandleOwner(uint64_t handle, pid_t pid, uint32_t pidVersion) const {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    auto it = handleProcesses_.find(handle);
    if (it != handleProcesses_.end() && it->second.pid == int32_t(pid) && it->second.version == int32_t(pidVersion))
        return true;
    // Zero is never registered, so it fails without a log line.
    if (handle != 0)
        kLog.error("Invalid handle identifier mapping found for handle %p with pid \"%d\", pidVersion \"%d\"",
                   ptr(handle), int(pid), int(pidVersion));
    return false;
}

// Since addHandleProcessMapping keeps an existing entry, a handle value can be given to another
// process only after this call.
void SessionManager::removeProcessMapping(uint64_t handle) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    handleProcesses_.erase(handle);
}

void SessionManager::addSessionProcessMapping(BTSession session, pid_t pid, uint32_t pidVersion) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    if (sessionProcesses_.count(session)) {
        if (auto s = getSession(session))
            kLog.error("Session \"%s\" already exists in SessionProcessIdentifierMap", s->getName().c_str());
        return;
    }
    sessionProcesses_[session] = Owner{int32_t(pid), int32_t(pidVersion)};
}

// Zero is refused before the lookup, because addSessionProcessMapping does not filter it out. Pid
// and version must both match the stored pair.
bool SessionManager::checkSessionOwner(BTSession session, pid_t pid, uint32_t pidVersion) const {
    if (session == 0) return false;
    std::lock_guard<std::recursive_mutex> lock(mu_);
    auto it = sessionProcesses_.find(session);
    if (it != sessionProcesses_.end() && it->second.pid == int32_t(pid) && it->second.version == int32_t(pidVersion))
        return true;
    if (auto s = getSession(session))
        kLog.error("Invalid SessionProcessIdentifierMapping for session \"%s\" with pid \"%d\", pidVersion \"%d\"",
                   s->getName().c_str(), int(pid), int(pidVersion));
    return false;
}

void SessionManager::removeSessionProcessMapping(BTSession session) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    if (sessionProcesses_.erase(session)) return;
    if (auto s = getSession(session))
        kLog.error("Session \"%s\" is not present in SessionProcessIdentifierMap", s->getName().c_str());
}

// Only a signing identifier exactly equal to kDeviceManagementId adds an entry; a failed lookup or
// another identifier leaves the session without one. mu_ is not held during the security calls, so
// they do not block other users of the manager. Two calls for one session can therefore both pass
// the first test, and the second insert changes nothing.
void SessionManager::addManagedConfigOverride(BTSession session, const tessel::AuditToken& token) {
    if (session == 0) return;
    {
        std::lock_guard<std::recursive_mutex> lock(mu_);
        if (managedConfigOverrides_.count(session)) {
            auto s = getSession(session);
            kLog.error("Session \"%s\" already exists in SessionProfilePolicyOverrideMap",
                       s ? s->getName().c_str() : "");
            return;
        }
    }
    // The identifier comes from the security service's record of the process
    // behind the token, never from what the client says of itself.
    if (!tessel::security::executablePath(token)) {
        kLog.error("Failed to allocate security task. ProfilePolicyOverride state is false.");
        return;
    }
    const std::string id = tessel::security::signingIdentifier(token);
    if (id.empty()) {
        kLog.error("Failed to retrieve signing ID. ProfilePolicyOverride state is false.");
        return;
    }
    if (id != kDeviceManagementId) return;
    std::lock_guard<std::recursive_mutex> lock(mu_);
    managedConfigOverrides_.insert(session);
}

void SessionManager::removeManagedConfigOverride(BTSession session) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    managedConfigOverrides_.erase(session);
}

bool SessionManager::hasManagedConfigOverride(BTSession session) const {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    return managedConfigOverrides_.count(session) != 0;
}

// A mask is stored only while the handle leads to an attached session; otherwise the call is
// ignored. A later call replaces the earlier mask.
void SessionManager::setLocalDeviceEventMask(uint64_t handle, uint32_t mask) {
    if (handle == 0) return;
    std::lock_guard<std::recursive_mutex> lock(mu_);
    auto session = getSession(handle);
    if (!session) return;
    kLog.notice("Local device event mask %x for handle : %p \t for session %s", mask, ptr(handle),
                session->getName().c_str());
    localDeviceEventMasks_[handle] = mask;
}

uint32_t SessionManager::getLocalDeviceEventMask(uint64_t handle) const {
    if (handle == 0) {
        kLog.error("No mask saved for handle");
        return 0;
    }
    std::lock_guard<std::recursive_mutex> lock(mu_);
    // Detaching does not erase the mask, so this test is what makes it read as 0 once the handle
    // has no session.
    if (!getSession(handle)) return 0;
    auto it = localDeviceEventMasks_.find(handle);
    return it == localDeviceEventMasks_.end() ? 0 : it->second;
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

bool SessionManager::isDeviceHandle(uint64_t handle) const { return isKnownDeviceObject(handle); }

void SessionManager::addListener(SessionEventListener* listener) { SessionEventListeners::instance()->add(listener); }

void SessionManager::removeListener(SessionEventListener* listener) {
    SessionEventListeners::instance()->remove(listener);
}

// A session's lock is taken here while mu_ is held, as in sessionOwningLocked. Session methods
// must therefore not call the manager while holding their own lock, or two threads could deadlock.
void SessionManager::statedump() const {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    kLog.notice("statedump: ------------------ Session Manager ------------------");
    kLog.notice("statedump: Session count (lifetime): %d", int(handleCounter_));
    kLog.notice("statedump: Current sessions:");
    for (auto& [name, s] : sessionsByName_) s->statedump();
    kLog.notice("statedump: External handle map:");
    for (auto& [h, owner] : handleOwners_) kLog.notice("statedump:    %p \u2192 %p", ptr(h), ptr(owner));
    kLog.notice("statedump: Handle identifier map:");
    for (auto& [h, o] : handleProcesses_) kLog.notice("statedump:    %p \u2192 %d, %u", ptr(h), o.pid, unsigned(o.version));
    kLog.notice("statedump: Session-Process identifier map:");
    for (auto& [h, o] : sessionProcesses_)
        kLog.notice("statedump:    %p \u2192 %d, %u", ptr(h), o.pid, unsigned(o.version));
    kLog.notice("statedump: Handle-Masked Local device events map:");
    for (auto& [h, m] : localDeviceEventMasks_) kLog.notice("statedump:    %p \u2192 %u", ptr(h), m);
}

// ------------------------------------------------------------ CallbackMgr

CallbackMgr* CallbackMgr::instance() {
    static CallbackMgr* manager = new CallbackMgr();
    return manager;
}

CallbackMgr::~CallbackMgr() { stop(); }

// A repeated call keeps the existing queue, so tasks queued before and after it still run in
// order.
void CallbackMgr::start() {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    if (queue_) return;
    queue_ = tessel::dispatch::Queue::create(
        kQueueLabel, tessel::dispatch::QueueKind::Serial,
        tessel::dispatch::Queue::global(tessel::dispatch::QoS::UserInitiated));
}

// Later dispatch calls return false until start runs again. Nothing is flushed here: call flush
// first when queued tasks must have finished.
void CallbackMgr::stop() {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    queue_.reset();
}

// False means the task was dropped, either because the queue is not running or because the task is
// empty. The lock is held across the async call so that stop cannot reset the queue between the
// test and its use.
bool CallbackMgr::dispatch(std::function<void()> task) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    if (!queue_ || !task) return false;
    queue_->async(std::move(task));
    return true;
}

// The queue is serial, so the empty sync block returns only after the tasks queued before it. The
// wait happens without mu_, because a queued task that calls dispatch needs that lock. Do not call
// this from a task on the queue, which would wait for itself.
void CallbackMgr::flush() {
    tessel::dispatch::QueuePtr queue;
    {
        std::lock_guard<std::recursive_mutex> lock(mu_);
        queue = queue_;
    }
    if (queue) queue->sync([] {});
}

// Captures the handle and resolves it when the task runs, so a session detached in between arrives
// as null and the task must accept that. The result of the inner dispatch is not passed on: with
// no queue the task is dropped silently. The task must not be empty, since the wrapping lambda
// passes the emptiness test.
void CallbackMgr::dispatch(BTSession session, std::function<void(const SessionPtr&)> task) {
    instance()->dispatch([session, task = std::move(task)] {
        // The callback senders deliver on the session's reply queue.
        task(SessionManager::instance()->getSession(session));
    });
}

} // namespace kelp
