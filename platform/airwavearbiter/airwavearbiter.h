// AirwaveArbiter stand-in: the platform's wireless coexistence manager.
// Its client library may be absent (AWAEnabled); its service is the Hopwire
// service "com.corvex.AirwaveArbiter", which an `Arbiter` of this process
// serves while it lives (tests, tools): it keeps the process registrations
// it is sent and can cut its clients off. Once one has served, the name
// stays with the process: between arbiters, connections are accepted and
// what they send is ignored; the next arbiter drops them.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tessel::airwavearbiter {

inline constexpr const char* kServiceName = "com.corvex.AirwaveArbiter";
inline constexpr const char* kMessageIdKey = "kMessageId";
inline constexpr const char* kMessageArgsKey = "kMessageArgs";
inline constexpr const char* kRegisterProcessIdKey = "kAWARegisterProcess_ProcessId";
inline constexpr uint64_t kMessageRegisterProcess = 1;

// Whether the client library is present. It is not unless made so: this
// platform has no coexistence manager of its own.
bool AWAEnabled();
void setLibraryPresent(bool present);

class Arbiter {
public:
    // Serves kServiceName until it goes; one at a time. Null when the name
    // cannot be checked in or another arbiter serves (`status`: warden's
    // answer, kNameInUse for the latter).
    static std::shared_ptr<Arbiter> start(int* status = nullptr);
    ~Arbiter();

    struct Registration {
        pid_t pid = 0;             // the sender, as the kernel saw it
        uint64_t processId = 0;    // what it registered
    };
    std::vector<Registration> registrations() const;
    // Messages that were not a well-formed registration.
    size_t refusedCount() const;
    // Connections open now.
    size_t clientCount() const;
    // The same, with or without an arbiter serving.
    static size_t connectionsOpen();
    // Closes every client connection: each client sees its connection
    // interrupted. The service stays.
    void dropClients();

    struct State;

private:
    Arbiter() = default;
    std::shared_ptr<State> state_;
};

} // namespace tessel::airwavearbiter
