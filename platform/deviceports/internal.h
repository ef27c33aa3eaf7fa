// Shared between the files of the library; not for callers.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/base/fd.h"
#include "platform/base/unix_socket.h"
#include "platform/deviceports/deviceports.h"
#include "platform/deviceports/wire.h"
#include "platform/log/log.h"
#include "platform/primlib/values.h"

namespace tessel::deviceports::detail {

struct Registry;

// One registry entry in an immutable snapshot. Pointers refer to entries
// of the same snapshot, which the shared_ptr of every Entry keeps alive.
struct EntryData {
    const Registry* registry = nullptr;
    uint64_t id = 0;
    std::string name;
    std::vector<std::string> classes; // the class first, then its superclasses
    std::string bundle;
    std::string endpoint;
    prim::Ref<prim::Dictionary> properties; // never null, never changed after the build
    const EntryData* parent = nullptr;
    std::vector<const EntryData*> children;
    bool deviceTree = false; // a node of the device-tree plane
    bool rootDomain = false; // the power root domain
    std::string dtPath;      // "/arm-io/bluetooth" for nodes
    std::string servicePath; // "/arm-io/bluetooth/CorvexBTHci"
    // Distinguishes appearances: a service published again by a restarted
    // driver has a new identity (and id).
    std::string identity;
    pid_t driverPid = 0; // published by a running driver; 0 when described
};

// Where the property overlay keeps an entry's properties: a published
// service's belong to that appearance of it, a described one's to its path.
inline const std::string& overlayKey(const EntryData& e) { return e.driverPid ? e.identity : e.servicePath; }

struct Registry {
    std::vector<std::unique_ptr<EntryData>> entries; // [0] is the root; parents before children
    const EntryData* rootDomain = nullptr;
    prim::Ref<prim::Dictionary> traits;
    prim::Ref<prim::Dictionary> power;
    prim::Ref<prim::Error> error;
    bool hasPublished = false;
    uint64_t generation = 0; // later snapshots have larger numbers
};

// The current snapshot, read again first when its sources changed. A
// description error is logged once, by the first caller that logs.
std::shared_ptr<const Registry> snapshot(bool logErrors = true);
// Forces the next snapshot() to read everything again.
void invalidateSnapshot();

struct Access {
    static Entry make(const std::shared_ptr<const Registry>& reg, const EntryData* e) {
        if (!e) return Entry();
        return Entry(std::shared_ptr<const EntryData>(reg, e));
    }
    static std::shared_ptr<const Registry> registryOf(const Entry& entry) {
        if (!entry.d_) return nullptr;
        return std::shared_ptr<const Registry>(entry.d_, entry.d_->registry);
    }
};

// Builds a registry from a description dictionary, published driver
// services and the property overlay. Used by snapshot() and tests.
struct PublishedSet {
    std::string endpoint;
    pid_t pid = 0;
    unsigned long long startTime = 0;
    prim::Ref<prim::Array> services;
    uint64_t instance = 0; // the publishing server's start within its process
};
std::shared_ptr<Registry> buildRegistry(const prim::Ref<prim::Value>& description,
                                        const std::vector<PublishedSet>& published,
                                        const prim::Ref<prim::Dictionary>& overlay,
                                        prim::Ref<prim::Error> readError);

// Files of the simulated kernel (the directories are not created).
std::filesystem::path driversDir();     // runDir/drivers
std::filesystem::path overlayPath();    // runDir/deviceports/properties.plist
std::filesystem::path powerDir();       // runDir/power
std::filesystem::path endpointSocketPath(std::string_view endpoint);
std::filesystem::path publishedServicesPath(std::string_view endpoint);

// Reads a dictionary property-list file under an exclusive flock on
// `path` + ".lock", lets `change` edit it (a missing or unreadable file is
// an empty dictionary), and writes it back atomically when `change`
// returns true. False when the lock or the write failed.
bool updateLockedPlist(const std::filesystem::path& path,
                       const std::function<bool(prim::Dictionary& state)>& change);
// Reads such a file without the lock (writers rename whole files into
// place); empty dictionary when missing or unreadable.
prim::Ref<prim::Dictionary> readPlistDictionary(const std::filesystem::path& path);

// Whether the process `pid`, started at `startTime`, still runs.
bool processRuns(pid_t pid, unsigned long long startTime);
// This process's start time, as records of it keep it.
unsigned long long selfStartTime();
// Records of processes ({"pid", "startTime", ...}): whether the process
// that made one still runs or is this one, and the records of processes
// that ended taken out of a list.
bool recordOfLiveProcess(const prim::Dictionary& record);
bool recordOfThisProcess(const prim::Dictionary& record);
void pruneRecordsOfEndedProcesses(prim::Array& list);

using net::connectSeqpacket;
using net::listenSeqpacket;
// Room for the largest frame in both directions, whatever the system's
// defaults (the kernel caps it at its maximum).
void sizeBuffers(int fd);
// Sends one message, with an optional descriptor attached. Waits up to
// `timeoutMs` for room; false on error or time-out.
bool sendMessage(int fd, std::span<const uint8_t> bytes, int attachFd = -1, int timeoutMs = 5000);
// Receives one message into `buffer` (resized to what arrived). Returns
// >0 bytes, 0 at end of stream, -1 on error; `truncated` when the message
// did not fit; a received descriptor goes to `fdOut`. `flags` go to
// recvmsg (MSG_DONTWAIT, say).
ssize_t receiveMessage(int fd, std::vector<uint8_t>& buffer, size_t maxSize, bool& truncated,
                       UniqueFd* fdOut = nullptr, int flags = 0);

// Loggers of the module, each defined beside its users (registry.cpp,
// user_client.cpp, driver.cpp; power.cpp for both power files).
const log::Logger& registryLog();
const log::Logger& userClientLog();
const log::Logger& driverLog();
const log::Logger& powerLog();

// Registration of NotificationPort impls with the process-wide watcher.
struct PortImplBase {
    virtual ~PortImplBase() = default;
    // Called on the watcher thread with each new snapshot.
    virtual void registryChanged(const std::shared_ptr<const Registry>& reg) = 0;
};
void watchRegistry(const std::shared_ptr<PortImplBase>& port);
void unwatchRegistry(const PortImplBase* port);
// Makes the watcher look again soon (after reload(), writeDescription()).
void pokeWatcher();

} // namespace tessel::deviceports::detail
