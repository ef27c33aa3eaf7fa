// The three Hopwire services of the LE client interfaces: their listeners,
// and one serial queue per client process shared by all its connections,
// so that one process's requests are handled one at a time while different
// processes are served in parallel.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/hopwire/hopwire.h"

namespace kelp {

class HopwireListenerSet {
public:
    static HopwireListenerSet* instance();

    static constexpr const char* kAttService = "com.corvex.server.bluetooth.le.att.hopwire";
    static constexpr const char* kPipeService = "com.corvex.server.bluetooth.le.pipe.hopwire";
    static constexpr const char* kGeneralService = "com.corvex.server.bluetooth.general.hopwire";

    // Builds the session of a new connection of a service: it sets the
    // connection up and lives until the connection's finalizer.
    using SessionFactory = std::function<void(uint64_t sessionId, const tessel::hopwire::ConnectionPtr& connection,
                                              tessel::dispatch::QueuePtr queue)>;
    // The session class of each service installs itself here.
    void setSessionFactory(const std::string& service, SessionFactory factory);

    // Creates the three listeners (those not yet made); true only when all
    // three exist.
    bool start();
    tessel::hopwire::ListenerPtr listener(const std::string& name) const;

    // A session of that process ended; the work runs later on the main queue.
    void releaseClientProcess(pid_t pid);

    // A new connection of `service` (on the main queue).
    void acceptConnection(const tessel::hopwire::ConnectionPtr& connection, const std::string& service);

    // For tests and the state dump: the queue of a process, and its count.
    tessel::dispatch::QueuePtr queueOf(pid_t pid) const;
    int32_t refCountOf(pid_t pid) const;
    uint64_t nextSessionId() const;

private:
    HopwireListenerSet() = default;
    struct ClientProcess {
        int32_t refCount = 0;
        tessel::dispatch::QueuePtr queue;
    };
    tessel::hopwire::ListenerPtr createListener(const std::string& name);
    void handleListenerEvent(const std::string& name, const tessel::hopwire::ListenerEvent& event);
    ClientProcess& acquireClientProcess(const tessel::hopwire::ConnectionPtr& connection);

    // Touched on the main queue; the lock is for the readers above.
    mutable std::mutex mu_;
    std::map<pid_t, ClientProcess> clientProcesses_;
    std::map<std::string, tessel::hopwire::ListenerPtr> listeners_;
    std::map<std::string, SessionFactory> factories_;
    uint64_t nextSessionId_ = 0;
};

// The daemon's server start knows the set by this name.
using HopwireServiceRegistry = HopwireListenerSet;

} // namespace kelp
