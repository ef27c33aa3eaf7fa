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
#include "platform/base/audit_token.h"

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
    Session(BTSession handle, std::string name) : handle_(handle), name_(std::move(name)) {}

    BTSession handle() const { return handle_; }
    // The client name and its callback port ("%s-%u"), or the local name.
    const std::string& getName() const { return name_; }

    // Attached over the session interface (false inside the daemon).
    bool isRemote() const { return remote_; }
    void setRemote(bool remote) { remote_ = remote; }

    // Properties the session server keeps on the session: "ReplyQueue",
    // "DeathSource", "CallbackPort".
    static std::optional<std::any> getProperty(const std::shared_ptr<Session>& session, const std::string& name);
    static void setProperty(const std::shared_ptr<Session>& session, const std::string& name, std::any value);
    static void removeProperty(const std::shared_ptr<Session>& session, const std::string& name);

private:
    const BTSession handle_;
    const std::string name_;
    bool remote_ = false;
    mutable std::mutex mu_;
    std::map<std::string, std::any> properties_;
};
using SessionPtr = std::shared_ptr<Session>;

inline constexpr const char* kSessionPropertyReplyQueue = "ReplyQueue";
inline constexpr const char* kSessionPropertyDeathSource = "DeathSource";
inline constexpr const char* kSessionPropertyCallbackPort = "CallbackPort";

// Told of sessions coming and going; operations in slot order.
class SessionEventListener {
public:
    virtual ~SessionEventListener() = default;
    virtual void sessionAttached(const SessionPtr& session) { (void)session; }
    virtual void sessionDetached(const SessionPtr& session) = 0;
};

class SessionManager {
public:
    static SessionManager* instance();

    // ---- Sessions
    BTResult attach(const std::string& name, BTSession* handle);
    // Releases every handle the session holds. 7 for an unknown or null handle.
    BTResult detach(BTSession handle);
    // The session of a session handle or of one of its client handles.
    SessionPtr getSession(uint64_t handle) const;
    std::vector<SessionPtr> sessions() const;

    // ---- Client handles
    // A new handle of `session` for `object`; 0 when the session is unknown.
    uint64_t createHandle(BTSession session, ClientObjectPtr object);
    ClientObjectPtr getObjectForHandle(uint64_t handle) const;
    // The object when the handle is registered and of `kind`.
    ClientObjectPtr getObject(uint64_t handle, ClientObjectKind kind) const;
    // A session or client handle that is registered.
    bool isValidHandle(uint64_t handle) const;
    void releaseHandle(uint64_t handle);
    // Handles of the session (its client handles, not the session's own).
    std::vector<uint64_t> handlesOf(BTSession session) const;

    // ---- Owners (process id and process-id version of an audit token)
    static pid_t auditTokenPid(const tessel::AuditToken& token) { return pid_t(token.val[5]); }
    static uint32_t auditTokenPidVersion(const tessel::AuditToken& token) { return token.val[7]; }

    void registerHandle(uint64_t handle, pid_t pid, uint32_t pidVersion);
    bool checkHandleOwner(uint64_t handle, pid_t pid, uint32_t pidVersion) const;
    void removeProcessMapping(uint64_t handle);
    void setSessionProcess(BTSession session, pid_t pid, uint32_t pidVersion);
    void removeSessionProcess(BTSession session);
    bool checkSessionOwner(BTSession session, pid_t pid, uint32_t pidVersion) const;

    // ---- Device management ("com.corvex.dmd") may override policy
    void recordManagedConfigOverride(BTSession session, const tessel::AuditToken& token);
    void removeManagedConfigOverride(BTSession session);
    bool hasManagedConfigOverride(BTSession session) const;

    // ---- Local device
    // Records the event mask the client set for `handle` (a local-device
    // handle, or its session).
    void setLocalDeviceEventMask(uint64_t handle, uint32_t mask);
    // 0 when none was set.
    uint32_t getEventMask(uint64_t handle) const;
    // The daemon's own local-device handle, never registered to a client.
    void setLocalDeviceHandle(uint64_t handle);
    uint64_t localDeviceHandle() const;

    // A known classic device, or an LE device with an identifier.
    bool isKnownDevice(uint64_t handle) const;

    // ---- Listeners
    void addListener(SessionEventListener* listener);
    void removeListener(SessionEventListener* listener);

    // ---- Server managers: started once, when first needed, and stopped.
    // The hooks are what the managers install (the metrics reporter's start
    // and stop among them); startManagers runs the start hooks only when
    // the managers are not started.
    void addManagerHooks(std::function<void()> start, std::function<void()> stop);
    void startManagers();
    void stopManagers();
    bool managersStarted() const;

private:
    SessionManager() = default;
    uint64_t newHandleLocked();

    struct Owner {
        pid_t pid;
        uint32_t version;
    };
    struct SessionEntry {
        SessionPtr session;
        std::set<uint64_t> handles;
    };
    struct HandleEntry {
        BTSession session;
        ClientObjectPtr object;
    };

    mutable std::recursive_mutex mu_;
    uint64_t nextHandle_ = 1;
    std::map<BTSession, SessionEntry> sessions_;
    std::map<uint64_t, HandleEntry> handles_;
    std::map<uint64_t, Owner> handleOwners_;
    std::map<BTSession, Owner> sessionOwners_;
    std::set<BTSession> managedConfig_;
    std::map<uint64_t, uint32_t> eventMasks_;
    uint64_t localDeviceHandle_ = 0;
    std::vector<SessionEventListener*> listeners_;
    std::vector<std::pair<std::function<void()>, std::function<void()>>> managerHooks_;
    bool managersStarted_ = false;
};

// Runs a callback task on the session's reply queue (at once on the calling
// thread when the session has none, as the daemon's own session). The task
// gets the session, found again, or null when it went away meanwhile.
class CallbackMgr {
public:
    static void dispatch(BTSession session, std::function<void(const SessionPtr&)> task);
};

// Client of the outside LE server service; one per process.
class LeServerEndpoint {
public:
    static LeServerEndpoint* instance();
    static constexpr const char* kServiceName = "com.corvex.Kelpserv.le";
    // The controller's piconet clock report (two 32-bit values); nothing
    // consumes it yet, so it is only logged.
    void piconetClockReport(uint32_t first, uint32_t second);

private:
    LeServerEndpoint() = default;
};

// Usage event logger: only its operation table here.
class UsageEventLogger {
public:
    static UsageEventLogger* instance();
    void logEvent(const std::string& name, int64_t value);

private:
    UsageEventLogger() = default;
};

} // namespace kelp
