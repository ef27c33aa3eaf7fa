// The dynamic store: a system-wide table of keys (strings) and values
// (property-list values) held by the store process netstated, with
// watches that tell a session which keys changed.
//
//   auto store = netstate::Session::create("com.corvex.Kelpserv",
//       [](netstate::Session&, const std::vector<std::string>& changed) { ... });
//   store->setDispatchQueue(dispatch::Queue::main());
//   store->setDisconnectCallback([](netstate::Session& s) { republish(s); });
//   store->setValue("com.corvex.KelpClient", prim::dict({{"Powered", true}}));
//   store->setNotificationKeys({"State:/Network/Global/IPv4"},
//                              {"State:/Network/Service/[^/]+/IPv4"});
//
// Every call returns a prim::Result whose error is in kErrorDomain with a
// Status code and a readable message; none of them throws.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/primlib/error.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"

namespace tessel::netstate {

inline constexpr const char* kErrorDomain = "com.corvex.netstate";

// The name netstated is reached by through the service launcher.
inline constexpr const char* kServiceName = "com.corvex.netstate";

enum Status : int64_t {
    kOK = 0,
    kNoKey = 1,            // no value under the key
    kStoreUnavailable = 2, // netstated cannot be reached, or went away during the call
    kInvalidKey = 3,       // empty, longer than kMaxKeyLength, or containing NUL
    kInvalidPattern = 4,   // longer than kMaxPatternLength, or not a usable regular expression
    kInvalidValue = 5,     // not storable as a property list
    kTooLarge = 6,         // the request does not fit in one record (wire::kMaxRecordBytes)
    kStoreFull = 7,        // over the store's key, byte or watch limits
    kProtocolError = 8,    // the store answered something this library does not understand
    kInvalidArgument = 9,  // e.g. a run loop given while scheduled on a queue
};

// "no key", "store unavailable", ...
const char* statusText(int64_t status);

inline constexpr size_t kMaxKeyLength = 1024;
inline constexpr size_t kMaxPatternLength = 1024;

// ---- Key builders -----------------------------------------------------------
// Keys of network state have the form "<domain>/Network/<kind>/...":
//   State:/Network/Global/IPv4, Setup:/Network/Service/<id>/Interface,
//   State:/Network/Interface, State:/Network/Interface/en0/Link.
// `kAnyComponent` in place of a name makes the key a pattern.
inline constexpr std::string_view kDomainState = "State:";
inline constexpr std::string_view kDomainSetup = "Setup:";
inline constexpr std::string_view kAnyComponent = "[^/]+";

std::string networkGlobalEntityKey(std::string_view domain, std::string_view entity);
// The list of interfaces: "<domain>/Network/Interface" (its value holds an
// "Interfaces" array).
std::string networkInterfaceKey(std::string_view domain);
// An empty `entity` leaves it out.
std::string networkInterfaceEntityKey(std::string_view domain, std::string_view interface,
                                      std::string_view entity);
std::string networkServiceEntityKey(std::string_view domain, std::string_view serviceID,
                                    std::string_view entity);

// ---- Sessions ---------------------------------------------------------------
class Session;
using SessionPtr = std::shared_ptr<Session>;

// The keys that changed, in the order the store changed them, once per
// change (a setMultiple is one change).
using ChangeCallback = std::function<void(Session& session, const std::vector<std::string>& changedKeys)>;
// The store went away. The session reconnects on its next call; watches
// are registered again by then. Values the session had set are gone with
// the old store: write them again here.
using DisconnectCallback = std::function<void(Session& session)>;

class Session : public runloop::RunLoopSchedulable {
public:
    // Never null. The connection is made by the first call that needs it.
    static SessionPtr create(std::string name, ChangeCallback callback = nullptr);

    const std::string& name() const;

    // Callbacks run on `queue` (null: stop delivering). A session is
    // scheduled on a queue or on one run loop, not both; kInvalidArgument
    // otherwise. Changes noticed while unscheduled wait (up to 1024) until
    // the session is scheduled.
    prim::Result<void> setDispatchQueue(dispatch::QueuePtr queue);
    // Callbacks run on `loop` in `mode` (several modes of one loop may be
    // added). On a queue or another loop this logs an error and does nothing.
    void scheduleWithRunLoop(runloop::RunLoop& loop, const runloop::Mode& mode) override;
    void unscheduleFromRunLoop(runloop::RunLoop& loop, const runloop::Mode& mode) override;

    void setChangeCallback(ChangeCallback callback);
    void setDisconnectCallback(DisconnectCallback callback);

    // Replaces what the session watches: exact keys and patterns (POSIX
    // extended regular expressions, each matching a whole key).
    prim::Result<void> setNotificationKeys(std::vector<std::string> keys, std::vector<std::string> patterns);

    // kNoKey when there is no value.
    prim::Result<prim::Ref<prim::Value>> copyValue(std::string_view key);
    // The values of the keys given and of every key matching a pattern;
    // missing keys are left out.
    prim::Result<prim::Ref<prim::Dictionary>> copyMultiple(const std::vector<std::string>& keys,
                                                           const std::vector<std::string>& patterns);
    // Setting a value equal to the stored one changes nothing and notifies
    // nobody.
    prim::Result<void> setValue(std::string_view key, prim::ValueArg value);
    // One change: sets `toSet` (string keys), removes `toRemove`, touches
    // `toNotify`; watchers hear of it once. Keys missing from the store may
    // be in `toRemove`.
    prim::Result<void> setMultiple(const prim::Dictionary& toSet, const std::vector<std::string>& toRemove = {},
                                   const std::vector<std::string>& toNotify = {});
    // kNoKey when there was no value.
    prim::Result<void> removeValue(std::string_view key);
    // Tells the key's watchers it changed, without changing it (it need
    // not exist).
    prim::Result<void> notifyValue(std::string_view key);
    // Keys matching `pattern`, sorted.
    prim::Result<std::vector<std::string>> copyKeyList(std::string_view pattern);

    ~Session() override;

protected:
    Session() = default;
};

} // namespace tessel::netstate
