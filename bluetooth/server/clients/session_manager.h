// Client sessions of the daemon and the handles they own.
//
// A session is attached by name (the daemon's own session, or a client's
// over the session interface) and gets a 64-bit handle. Objects a session
// uses (its local device, devices, agents, managers) are reached through
// client handles made by createHandle(); each handle belongs to one session.
// The session server records which process owns a handle or a session, so
// that a handle obtained by one process is refused to another.
#pragma once

#include <sys/types.h>

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bluetooth/server/clients/bt_session_api.h"
#include "bluetooth/server/core/session_events.h"
#include "bluetooth/server/le/usage_event_logger.h"
#include "platform/base/audit_token.h"
#include "platform/dispatch/dispatch.h"

namespace kelp {

// What a client handle stands for.
enum class ClientObjectKind { LocalDevice, Device, DiscoveryAgent, PairingAgent, AccessoryManager, Other };

class ClientObject {
public:
    explicit ClientObject(ClientObjectKind kind) : kind_(kind) {}
    virtual ~ClientObject() = default;
    ClientObjectKind kind() const { return kind_; }

private:
    ClientObjectKind kind_;
};
using ClientObjectPtr = std::shared_ptr<ClientObject>;

class Session {
public:
    explicit Session(std::string name) : name_(std::move(name)) {}
    Session(BTSession handle, std::string name) : handle_(handle), name_(std::move(name)) {}

    BTSession getHandle() const;
    BTSession handle() const { return getHandle(); }
    void setHandle(BTSession handle);
    // The client name and its callback port ("%s-%u"), or the local name.
    std::string getName() const;
    void setName(std::string name);
    // Clears the handle: a detached session resolves no handle any more.
    void markDetached();

    // Attached over the session interface (false inside the daemon).
    bool isRemote() const;
    void setRemote(bool remote);

    // Properties the session server keeps on the session: "ReplyQueue",
    // "DeathSource", "CallbackPort".
    static std::optional<std::any> getProperty(const std::shared_ptr<Session>& session, const std::string& name);
    static void setProperty(const std::shared_ptr<Session>& session, const std::string& name, std::any value);
    static void removeProperty(const std::shared_ptr<Session>& session, const std::string& name);

    void statedump() const;

private:
    mutable std::recursive_mutex mu_;
    BTSession handle_ = 0;
    bool detached_ = false;
    std::string name_;
    std::map<std::string, std::any> properties_;
    bool remote_ = false;
};

inline constexpr const char* kSessionPropertyReplyQueue = "ReplyQueue";
inline constexpr const char* kSessionPropertyDeathSource = "DeathSource";
inline constexpr const char* kSessionPropertyCallbackPort = "CallbackPort";

// Statuses of attach and detach besides 0 and 7.
inline constexpr BTResult kSessionManagerNotStarted = 1;
inline constexpr BTResult kSessionAttachRefused = 100;

// Handles: a session handle is a 16-bit value in the upper half of 32 bits;
// its object handles share that upper half and use 0x0001 to 0xFFFE below.
// The three values with the upper half 0xFFFF are reserved to no session.
inline constexpr uint64_t kReservedHandleOwner = 0xFFFF0000;
inline constexpr uint64_t kReservedHandles[] = {0xFFFF0000, 0xFFFF0001, 0xFFFF0002};

class SessionManager {
public:
    static SessionManager* instance();
    virtual ~SessionManager();

    // Starts the server layer's managers (the first attach does it) and
    // stops them again.
    virtual void start();
    virtual void stop();
    bool isStarted() const;

    // ---- Sessions: 0, or 100 when refused (empty or taken name, no handle
    // left). Detach: 1 before the server layer started, 7 for a bad handle.
    BTResult attachSession(const std::string& name, BTSession* handle);
    BTResult detachSession(BTSession handle);
    // The session owning a session handle (itself) or an object handle.
    SessionPtr getSession(uint64_t handle) const;
    std::vector<SessionPtr> sessions() const;

    // ---- Object handles
    // A new object handle owned by `session`; 0 for an unknown session or
    // when its handles are exhausted.
    uint64_t createHandle(BTSession session);
    // The same, with the object the handle stands for.
    uint64_t createHandle(BTSession session, ClientObjectPtr object);
    // The object of a handle whose session is still attached.
    ClientObjectPtr getObjectForHandle(uint64_t handle) const;
    ClientObjectPtr getObject(uint64_t handle, ClientObjectKind kind) const;
    bool isValidHandle(uint64_t handle) const;
    uint64_t getOwnerSessionHandle(uint64_t handle) const;
    void releaseHandle(uint64_t handle);
    // Object handles the session owns.
    std::vector<uint64_t> handlesOf(BTSession session) const;

    // ---- Owner processes (process id and its version from an audit token)
    static pid_t auditTokenPid(const tessel::AuditToken& token) { return pid_t(token.val[5]); }
    static uint32_t auditTokenPidVersion(const tessel::AuditToken& token) { return token.val[7]; }

    void addHandleProcessMapping(uint64_t handle, pid_t pid, uint32_t pidVersion);
    bool checkHandleOwner(uint64_t handle, pid_t pid, uint32_t pidVersion) const;
    void removeProcessMapping(uint64_t handle);
    void addSessionProcessMapping(BTSession session, pid_t pid, uint32_t pidVersion);
    bool checkSessionOwner(BTSession session, pid_t pid, uint32_t pidVersion) const;
    void removeSessionProcessMapping(BTSession session);

    // ---- The device-management daemon may override the power policy
    void addManagedConfigOverride(BTSession session, const tessel::AuditToken& token);
    void removeManagedConfigOverride(BTSession session);
    bool hasManagedConfigOverride(BTSession session) const;

    // ---- Local device
    void setLocalDeviceEventMask(uint64_t handle, uint32_t mask);
    uint32_t getLocalDeviceEventMask(uint64_t handle) const;
    // The daemon's own local-device handle, never registered to a client.
    void setLocalDeviceHandle(uint64_t handle);
    uint64_t localDeviceHandle() const;

    // A known classic device, or an LE device with an identifier.
    bool isDeviceHandle(uint64_t handle) const;

    // ---- Listeners (SessionEventListeners; lower areas join that list)
    void addListener(SessionEventListener* listener);
    void removeListener(SessionEventListener* listener);

    // ---- The managers of the server layer live above this module: each
    // installs its start and stop here, in the order of start-up. Hooks added
    // once the layer runs are started at once. Stopping runs the stops in
    // reverse. Returns a token for removeManagerHooks, for an owner that goes
    // before the layer does.
    int addManagerHooks(std::function<void()> start, std::function<void()> stop);
    void removeManagerHooks(int token);
    // The LE root key read that ends start-up; a non-zero status restarts
    // the daemon.
    void setRootKeyReader(std::function<int()> reader);

    void statedump() const;

    // ---- Names the core's callers use
    BTResult attach(const std::string& name, BTSession* handle) { return attachSession(name, handle); }
    BTResult detach(BTSession handle) { return detachSession(handle); }
    void registerHandle(uint64_t handle, pid_t pid, uint32_t v) { addHandleProcessMapping(handle, pid, v); }
    void setSessionProcess(BTSession s, pid_t pid, uint32_t v) { addSessionProcessMapping(s, pid, v); }
    void removeSessionProcess(BTSession s) { removeSessionProcessMapping(s); }
    void recordManagedConfigOverride(BTSession s, const tessel::AuditToken& t) { addManagedConfigOverride(s, t); }
    uint32_t getEventMask(uint64_t handle) const { return getLocalDeviceEventMask(handle); }
    bool isKnownDevice(uint64_t handle) const { return isDeviceHandle(handle); }
    void startManagers() { start(); }
    void stopManagers() { stop(); }
    bool managersStarted() const { return isStarted(); }

private:
    SessionManager();
    // Under mu_.
    BTSession generateSessionHandleLocked(const std::string& name);
    SessionPtr sessionOwningLocked(uint64_t owner) const;
    std::string sessionNameLocked(uint64_t handle) const;

    struct Owner {
        int32_t pid;
        int32_t version;
    };

    mutable std::recursive_mutex mu_;
    const uint16_t daemonPid_;
    uint16_t handleCounter_ = 0;
    bool started_ = false;
    uint64_t localDeviceHandle_ = 0;
    std::map<std::string, SessionPtr> sessionsByName_;
    std::map<uint64_t, uint64_t> handleOwners_;
    std::map<uint64_t, uint64_t> handleCursors_;
    std::map<uint64_t, Owner> handleProcesses_;
    std::map<uint64_t, Owner> sessionProcesses_;
    std::map<uint64_t, uint32_t> localDeviceEventMasks_;
    std::set<uint64_t> managedConfigOverrides_;
    // What the handles stand for, for the client calls.
    std::map<uint64_t, ClientObjectPtr> objects_;
    struct ManagerHooks {
        int token;
        std::function<void()> start, stop;
    };
    std::vector<ManagerHooks> managerHooks_;
    int nextHooksToken_ = 1;
    std::function<int()> rootKeyReader_;
};

// Runs the client callback tasks of every manager, one after another in
// submission order, on its serial queue "BT CallbackMgr". A task dispatched
// while the manager is not started is dropped.
class CallbackMgr {
public:
    static CallbackMgr* instance();
    virtual ~CallbackMgr();
    virtual void start();
    virtual void stop();

    // False when the task was dropped.
    bool dispatch(std::function<void()> task);
    // Returns once every task submitted before has run (at once when not
    // started); never from a task.
    void flush();
    // A task of a session's callback: it gets the session, found again when
    // the task runs, or null when it went away meanwhile.
    static void dispatch(BTSession session, std::function<void(const SessionPtr&)> task);

    static constexpr const char* kQueueLabel = "BT CallbackMgr";

private:
    CallbackMgr() = default;
    mutable std::recursive_mutex mu_;
    tessel::dispatch::QueuePtr queue_;
};

// Installs the hooks the core's local device, fault recovery, power manager
// and daemon server reach the client sessions through (core/session_hooks.h);
// kelpd in its early settings step and the server's test start.
void InstallCoreSessionHooks();

} // namespace kelp
