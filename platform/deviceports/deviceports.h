// DevicePorts: the device registry (device-tree nodes and driver services
// with their properties), service matching, and notifications of services
// that appear and go away.
//
// There is no hardware: the registry is read from the device description
// file <TESSEL_ROOT>/System/Library/DeviceDescription.plist (schema in
// README.md), plus the services that running simulated drivers publish
// (driver.h). User clients are in user_client.h, power management in
// power.h.
//
//   Entry bt = deviceports::matchingService(deviceports::Matching::byName("bluetooth"));
//   auto mac = bt.searchProperty("local-mac-address", Plane::DeviceTree, kSearchParents);
//
// Nothing here throws. Entries are snapshots: an Entry keeps the registry
// as it was when it was looked up, and stays usable after the description
// changes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/primlib/error.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"

namespace tessel::deviceports {

// ---- Return codes -----------------------------------------------------------
// 32-bit results of every call that can fail, in the platform's numbering.
using Return = uint32_t;
inline constexpr Return kReturnSuccess = 0;
inline constexpr Return kReturnError = 0xe00002bc;         // general failure
inline constexpr Return kReturnNoMemory = 0xe00002bd;
inline constexpr Return kReturnNoResources = 0xe00002be;
inline constexpr Return kReturnIPCError = 0xe00002bf;      // the driver sent something malformed
inline constexpr Return kReturnNoDevice = 0xe00002c0;
inline constexpr Return kReturnNotPrivileged = 0xe00002c1;
inline constexpr Return kReturnBadArgument = 0xe00002c2;   // wrong count or size of inputs, bad value
inline constexpr Return kReturnExclusiveAccess = 0xe00002c5;
inline constexpr Return kReturnUnsupported = 0xe00002c7;   // unknown selector, no user client
inline constexpr Return kReturnInternalError = 0xe00002c9;
inline constexpr Return kReturnIOError = 0xe00002ca;
inline constexpr Return kReturnNotOpen = 0xe00002cd;       // the connection was closed
inline constexpr Return kReturnStillOpen = 0xe00002d2;
inline constexpr Return kReturnBusy = 0xe00002d5;
inline constexpr Return kReturnTimeout = 0xe00002d6;
inline constexpr Return kReturnOffline = 0xe00002d7;
inline constexpr Return kReturnNotReady = 0xe00002d8;
inline constexpr Return kReturnNoSpace = 0xe00002db;
inline constexpr Return kReturnMessageTooLarge = 0xe00002e1; // inputs over the protocol's limits
inline constexpr Return kReturnNotPermitted = 0xe00002e2;
inline constexpr Return kReturnUnsupportedMode = 0xe00002e6;
inline constexpr Return kReturnUnderrun = 0xe00002e7;
inline constexpr Return kReturnOverrun = 0xe00002e8;       // outputs larger than the caller's capacity
inline constexpr Return kReturnDeviceError = 0xe00002e9;
inline constexpr Return kReturnNoCompletion = 0xe00002ea;  // an asynchronous method was never completed
inline constexpr Return kReturnAborted = 0xe00002eb;
inline constexpr Return kReturnNotResponding = 0xe00002ed; // no driver serves the endpoint, or it went away
inline constexpr Return kReturnNotFound = 0xe00002f0;

// "kReturnNotFound" and so on; "UNKNOWN" for other codes.
const char* returnName(Return code);

// ---- Message types ----------------------------------------------------------
// Interest notifications (NotificationPort::addInterestNotification) and
// system power messages (power.h) carry one of these, or a driver's own.
inline constexpr uint32_t kMessageServiceIsTerminated = 0xe0000010;
inline constexpr uint32_t kMessageCanSystemSleep = 0xe0000270;
inline constexpr uint32_t kMessageSystemWillSleep = 0xe0000280;
inline constexpr uint32_t kMessageSystemWillNotSleep = 0xe0000290;
inline constexpr uint32_t kMessageSystemHasPoweredOn = 0xe0000300;
inline constexpr uint32_t kMessageSystemWillPowerOn = 0xe0000320;

// ---- Registry ---------------------------------------------------------------
// Every entry is in the service plane: device-tree nodes, the driver
// services attached to them (and to each other), and the power root
// domain. Only nodes are in the device-tree plane; only the root domain is
// in the power plane.
enum class Plane { Service, DeviceTree, Power };

inline constexpr const char* kServicePlaneName = "IOService";
inline constexpr const char* kDeviceTreePlaneName = "IODeviceTree";
inline constexpr const char* kPowerPlaneName = "IOPower";
// The power root domain's path.
inline constexpr const char* kRootDomainPath = "IOPower:/IOPowerConnection/IOPMrootDomain";

// Property search options (bits).
enum SearchOptions : uint32_t {
    kSearchSelf = 0,          // the entry only
    kSearchParents = 1u << 0, // then its parents, nearest first, up to the root
    kSearchChildren = 1u << 1 // then its descendants in the plane, depth first ("recursively")
};

namespace detail {
struct EntryData;
struct Access;
} // namespace detail

class Entry {
public:
    Entry() = default;

    bool valid() const { return d_ != nullptr; }
    explicit operator bool() const { return valid(); }

    // Stable for as long as the entry exists in the description (or its
    // driver process runs); never 0 for a valid entry.
    uint64_t registryId() const;
    std::string name() const;
    // The entry's class, and whether it is that class or one of its
    // declared superclasses.
    std::string className() const;
    bool conformsTo(std::string_view className) const;
    // The bundle identifier of the entry's class; empty when none.
    std::string bundleIdentifier() const;

    bool inPlane(Plane plane) const;
    // "IODeviceTree:/arm-io/bluetooth", "IOService:/arm-io/bluetooth/CorvexBTHci";
    // empty when the entry is not in the plane.
    std::string path(Plane plane = Plane::Service) const;

    // The parent in the plane (an invalid entry at the root, or when the
    // entry is not in the plane), and the children in the plane.
    Entry parent(Plane plane = Plane::Service) const;
    std::vector<Entry> children(Plane plane = Plane::Service) const;

    // A copy of all properties; an empty dictionary for an invalid entry.
    prim::Ref<prim::Dictionary> copyProperties() const;
    // One property (containers are copies); null when missing.
    prim::Ref<prim::Value> property(std::string_view key) const;
    std::optional<std::string> stringProperty(std::string_view key) const;
    prim::Ref<prim::Data> dataProperty(std::string_view key) const;
    std::optional<int64_t> intProperty(std::string_view key) const;

    // The entry first, then by `options`. Parents are walked up the single
    // parent chain whatever the plane (a service's parents are the services
    // and nodes it hangs off); children are walked in `plane` only.
    prim::Ref<prim::Value> searchProperty(std::string_view key, Plane plane = Plane::DeviceTree,
                                          uint32_t options = kSearchSelf) const;

    // Sets a property on the entry for every process of this TESSEL_ROOT
    // (the simulated kernel keeps it beside the description). kReturnBadArgument
    // for an empty key, kReturnNotFound for an invalid entry, kReturnIOError
    // when it could not be stored.
    Return setProperty(std::string_view key, prim::ValueArg value) const;

    // The user-client endpoint of a driver service; empty when it has none.
    std::string endpoint() const;

    // Same entry (same registry id), not necessarily the same snapshot.
    bool operator==(const Entry& other) const { return registryId() == other.registryId(); }

    // The library's own view of the entry.
    const detail::EntryData* data() const { return d_.get(); }

private:
    friend struct detail::Access;
    explicit Entry(std::shared_ptr<const detail::EntryData> d) : d_(std::move(d)) {}
    std::shared_ptr<const detail::EntryData> d_;
};

// What a matching lookup asks for: every criterion given must hold.
struct Matching {
    std::optional<std::string> name;      // the entry's name
    std::optional<std::string> className; // the entry conforms to this class
    prim::Ref<prim::Dictionary> properties; // each key present with an equal value

    static Matching byName(std::string name);
    static Matching byClass(std::string className);
    // The "BSD Name" property (network interfaces).
    static Matching byBSDName(std::string bsdName);
    static Matching byProperty(std::string key, prim::ValueArg value);
    Matching& withProperty(std::string key, prim::ValueArg value);

    bool matches(const Entry& entry) const;
    // "name=bluetooth class=IOService {...}" for logs.
    std::string description() const;
};

// Every entry that matches, in registry order (depth first, parents before
// children, description order among siblings).
std::vector<Entry> matchingServices(const Matching& matching);
// The first of them; invalid when none matches.
Entry matchingService(const Matching& matching);
// "IODeviceTree:/options", "IOService:/arm-io/wlan/CorvexBCMWLANCore",
// kRootDomainPath. Invalid when there is no such entry or the path is
// malformed.
Entry entryFromPath(std::string_view path);
// How many lookups entryFromPath() has answered in this process, so that a
// test can act after a reader has looked at least once.
uint64_t entryFromPathLookupsForTesting();
// The root of the service and device-tree planes ("IODeviceTree:/").
Entry rootEntry();

// ---- Device description -----------------------------------------------------
// <TESSEL_ROOT>/System/Library/DeviceDescription.plist.
std::filesystem::path descriptionPath();

// The description is read again when its file changes (a new inode, size
// or modification time) or when reload() is called. Write it atomically
// (writeDescription does) so that a change is never missed or half read.
// A missing or corrupt file, or one that breaks the schema, reads as a
// device with nothing in it and logs an error once.
void reload();
// The error of the last read; null when the file was read fine.
prim::Ref<prim::Error> descriptionError();

// Writes the description atomically (temporary file and rename) and
// reloads. For tests and tools.
prim::Result<void> writeDescription(const prim::Dictionary& description);

// The description's "Traits" and "Power" dictionaries (copies; empty when
// absent). libDeviceTraits reads its answers from the first.
prim::Ref<prim::Dictionary> copyTraits();
prim::Ref<prim::Dictionary> copyPowerSettings();

// Errors of this module (descriptionError, writeDescription).
inline constexpr const char* kErrorDomain = "com.tessel.deviceports";

// ---- Where callbacks run ----------------------------------------------------
// A dispatch queue, or a run loop in a mode (the callback is performed on
// the loop's thread, so it runs while that loop runs in the mode).
class Target {
public:
    Target() = default;
    static Target queue(dispatch::QueuePtr queue);
    static Target runLoop(runloop::RunLoop& loop, runloop::Mode mode = runloop::kDefaultMode);
    bool valid() const { return static_cast<bool>(submit_); }
    // Runs `block` on the target, asynchronously.
    void submit(std::function<void()> block) const;

private:
    std::function<void(std::function<void()>)> submit_;
};

// ---- Notifications ----------------------------------------------------------
enum class MatchEvent {
    FirstMatch, // a matching service appeared (also Publish and Matched: every
    Publish,    // appearance is reported once, a service whose driver restarted
    Matched,    // appears again)
    Terminated, // a matching service went away
};

using NotificationId = uint64_t; // 0 is never an id
using MatchHandler = std::function<void(std::vector<Entry> services)>;
// `messageType` is kMessageServiceIsTerminated or a driver's message type;
// `scalars` and `data` carry the driver's message.
using InterestHandler = std::function<void(const Entry& service, uint32_t messageType,
                                           const std::vector<uint64_t>& scalars,
                                           const std::vector<uint8_t>& data)>;

// Delivers matching and interest notifications to one target. Changes are
// seen as the description file or the set of published driver services
// changes (watched with inotify), and within about a second when a driver
// process dies. Thread-safe.
class NotificationPort : public std::enable_shared_from_this<NotificationPort> {
public:
    static std::shared_ptr<NotificationPort> create(Target target);

    // Registers `handler` for services matching `matching`. For the
    // appearing events, the services that match now are returned in
    // `existing` (when not null) and count as seen: the handler hears of
    // later ones only. For Terminated, `existing` is filled the same way
    // and those are the services whose end will be reported.
    Return addMatchingNotification(MatchEvent event, Matching matching, MatchHandler handler,
                                   NotificationId* outId, std::vector<Entry>* existing = nullptr);

    // Registers for the messages of one service: kMessageServiceIsTerminated
    // when it goes away, and the messages its driver broadcasts to
    // interested clients (DriverServer::messageInterested). kReturnBadArgument
    // for an invalid entry or a null handler.
    Return addInterestNotification(const Entry& service, InterestHandler handler, NotificationId* outId);

    // After remove() returns, no handler of that registration that has not
    // started will run.
    void remove(NotificationId id);
    // Removes every registration.
    void destroy();

    ~NotificationPort();

private:
    NotificationPort() = default;
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

} // namespace tessel::deviceports
