// The client side of "com.corvex.wifi.manager": what the platform's
// SkeinClient framework does for an application. It looks the service up
// through the bootstrap, opens a session with a callback port of its own,
// calls routines by id with the message layout of skein_wire.h and receives
// the daemon's one-way callbacks on a run loop or a dispatch queue.
//
//   auto client = skein::Client::open();        // null when refused or unreachable
//   client->addNetwork(*prim::dict({{"SSID_STR", "Home"}}));
//   prim::Ref<prim::Array> known = client->copyNetworks(false);
//   client->scheduleCallbacks(runloop::RunLoop::current(), [](const skein::Callback& cb) { ... });
//
// A Client is used from one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/mach/message.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"
#include "wifi/client/skein_routines.h"
#include "wifi/client/skein_wire.h"

namespace tessel::mach {
class RunLoopPort;
}

namespace skein {

inline constexpr const char* kServiceName = "com.corvex.wifi.manager";

// How long open() and the typed calls wait for skeind's answer by default.
inline constexpr tessel::mach::MsgTimeout kOpenTimeoutMs = 15000;
inline constexpr tessel::mach::MsgTimeout kCallTimeoutMs = 10000;

// One decoded callback message: its id, its objects (null where the
// daemon sent nothing) and its integers, each in message order.
struct Callback {
    int32_t id = 0;
    std::vector<tessel::prim::Ref<tessel::prim::Value>> objects;
    std::vector<int32_t> integers;
};
using CallbackHandler = std::function<void(const Callback&)>;

namespace detail {
struct DeathWatch;
}

// Outcome of open().
struct OpenStatus {
    tessel::mach::KernReturn kr = tessel::mach::kSuccess; // the look-up or the message exchange
    int32_t result = 0;                                   // the routine's result: 1 without the entitlement
};

// What a typed call answers: the exchange's result and the routine's
// results (objects null where the daemon sent nothing).
struct Reply {
    tessel::mach::KernReturn kr = tessel::mach::kSuccess;
    std::vector<int32_t> integers;
    std::vector<tessel::prim::Ref<tessel::prim::Value>> objects;
    bool ok() const { return kr == tessel::mach::kSuccess; }
    // The first integer result (0 when there is none).
    int32_t result() const { return integers.empty() ? 0 : integers[0]; }
    tessel::prim::Ref<tessel::prim::Value> object() const { return objects.empty() ? nullptr : objects[0]; }
    template <class T>
    tessel::prim::Ref<T> as() const {
        return tessel::prim::cast<T>(object());
    }
};

class Client {
public:
    // Opens a session of `clientType` (0 normal, 1 background). Null when the
    // service cannot be reached or refuses the session; `status` tells which.
    static std::unique_ptr<Client> open(int32_t clientType = 0, OpenStatus* status = nullptr,
                                        tessel::mach::MsgTimeout timeoutMs = kOpenTimeoutMs);
    // A client of the service port itself, with no session: what any
    // process may send, the entitlement or not. Only open acts there; every
    // other routine finds no client record. Null when the look-up fails
    // (`kr` tells why).
    static std::unique_ptr<Client> withoutSession(tessel::mach::KernReturn* kr = nullptr);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Ends the session (routine close) and drops its ports. Also done by the
    // destructor; later calls fail with kSendInvalidDest.
    void close();

    // Calls routine `id` with the fields its arguments need and decodes the
    // results into `out` (property lists as values in `objects`). The
    // message exchange's result, or the reply's error code; kMigServerDied
    // when skeind died holding the request (there will be no answer).
    tessel::mach::KernReturn call(int32_t id, const std::vector<tessel::prim::Ref<tessel::prim::Value>>& objects,
                                  const std::vector<int32_t>& integers, Callback* out = nullptr,
                                  const std::vector<double>& doubles = {},
                                  tessel::mach::MsgTimeout timeoutMs = kCallTimeoutMs,
                                  const std::vector<uint64_t>& addresses = {});

    // Typed calls of the routines the daemon serves.
    tessel::prim::Ref<tessel::prim::Array> copyNetworks(bool enabledOnly);
    tessel::mach::KernReturn addNetwork(const tessel::prim::Dictionary& network);
    tessel::mach::KernReturn updateNetwork(const tessel::prim::Dictionary& network);
    tessel::mach::KernReturn removeNetwork(const tessel::prim::Dictionary& network, int32_t reason);
    tessel::mach::KernReturn setEnableState(bool enable);
    tessel::mach::KernReturn setClientType(int32_t type);
    tessel::mach::KernReturn setEventMask(uint32_t mask);
    tessel::mach::KernReturn setDeviceEventMask(const std::string& interfaceName, uint32_t mask);
    tessel::mach::KernReturn setUserAutoJoinState(bool enable);
    // 1 unless Ask-to-join is off; -1 when the call failed.
    int32_t askToJoinState();

    // ---- Typed calls of the manager, interface and policy routines ----
    // (skein_client_routines.cpp). Each returns the exchange's result and
    // the routine's results; interface routines take the interface name
    // first and need copyDevices() once before (it fills the session's
    // interface map).
    using Value = tessel::prim::Value;
    using Dict = tessel::prim::Dictionary;
    using ValueRef = tessel::prim::Ref<tessel::prim::Value>;
    Reply copyDevices();
    Reply copyProperty(const std::string& key);
    Reply setProperty(const std::string& key, const Value& value);
    // The same routine without a value: skeind removes the preference.
    Reply removeProperty(const std::string& key);
    Reply setPower(int32_t on);
    Reply getPower();
    Reply getTHQState();
    Reply setTHQDiscoveryState(int32_t enable, int32_t disableImmediately);
    Reply setQuiesceState(int32_t quiesce);
    Reply getQuiesceState();
    Reply setAssociationMode(int32_t mode);
    Reply thqSetPassword(const std::string& password);
    Reply copyClientNames();
    Reply startAdvertisingService(const Value& key, const Value& value);
    Reply stopAdvertisingService(const Value& key, const Value& value);
    Reply startBrowsingForService(const Value& key);
    Reply stopBrowsingForService(const Value* key);
    Reply startResolvingService(const Value& key, const Value& value);
    Reply stopResolvingService(const Value& key, const Value& value);
    Reply retainService(uint64_t service);
    Reply releaseService(uint64_t service);

    Reply deviceCopyProperty(const std::string& ifName, const Value& key);
    Reply deviceGetPower(const std::string& ifName);
    Reply deviceSetPower(const std::string& ifName, int32_t on);
    Reply deviceCopyCurrentNetwork(const std::string& ifName);
    Reply deviceDisassociate(const std::string& ifName);
    Reply deviceScanAsync(const std::string& ifName, const Dict& request);
    // "WiFiNetworkPasswordString" in the network carries a password to the
    // daemon's store; it is not kept in the record.
    Reply deviceAssocAsync(const std::string& ifName, const Dict& network);
    Reply deviceStartNetwork(const std::string& ifName, int32_t role, const Dict* network);
    Reply deviceStopNetwork(const std::string& ifName, const Dict& network);
    Reply deviceCopyNetworks(const std::string& ifName);
    Reply deviceCreateVirtualInterface(const std::string& ifName, const Dict& parameters);
    Reply deviceDeleteVirtualInterface(const std::string& ifName);
    Reply deviceGasStartAsync(const std::string& ifName, const tessel::prim::Array& networks, const Dict& parameters);
    Reply deviceSetRangeable(const std::string& ifName, int32_t on, const tessel::prim::Array* parameters);
    Reply deviceRangingStartAsync(const std::string& ifName, const Value& parameters);
    Reply deviceDebugCommand(const std::string& ifName, const Dict& command);
    // {"RoamKnownBSS", "RoamEvents"}; no answer while not associated.
    Reply deviceCopyRoamStats(const std::string& ifName);
    // One command key decides ("AddTrigger", "ConfigThreshold",
    // "copyBgScanBlacklistedNetworks", ...); the result is always 0.
    Reply deviceBGScanBlacklistCommand(const std::string& ifName, const Dict& request);
    Reply deviceSoftErrorNotification(const std::string& ifName, const Dict& notification);

    Reply addPolicy(const Dict& policy);
    Reply removePolicy(const Value& policyOrUUID);
    Reply copyPolicies();
    Reply isRestrictionPolicyActive();
    Reply copySoftErrorCounters();
    Reply submitQueryableMetric(int32_t metric);
    Reply setNetworkProperty(const Dict& network, const std::string& key, const Value* value);
    Reply copyLeechedLocation();
    Reply copyGeoTagsForNetwork(const Dict& network);
    Reply setGeoTagForNetwork(const Dict& network, double latitude, double longitude);
    Reply copyNetworksAtLocation(double latitude, double longitude);
    Reply copyScoreForNetwork(const Dict& network);
    Reply copyCurrentSessionBasedNetwork();
    Reply removeOrphanedNetworkSets();
    Reply removeUnusedNetworkGeotags(double retentionSeconds);
    Reply scheduleUnusedNetworkGeotagsRemovalTest(double retentionSeconds, int32_t intervalMinutes);
    Reply unscheduleUnusedNetworkGeotagsRemovalTest();

    // Delivers callbacks on `loop` in `mode` (until close) or on `queue`.
    void scheduleCallbacks(tessel::runloop::RunLoop& loop, CallbackHandler handler,
                           const tessel::runloop::Mode& mode = tessel::runloop::kDefaultMode);
    void setCallbackQueue(tessel::dispatch::QueuePtr queue, CallbackHandler handler);

    // Runs `handler` once, where the callbacks are delivered and after every
    // callback skeind sent before, when skeind's end of the session goes
    // away (the daemon ended or was killed): nothing it had started (scans,
    // joins) will report. Watched while callbacks are delivered; runs at
    // once when that is already known.
    void setServiceDiedHandler(std::function<void()> handler);
    // True once the callbacks' delivery has seen skeind's end of the session go.
    bool serviceDied() const;

    // The prompt and add-network routines.
    // Asks to add and join `network` once the user consents; the outcome
    // comes as callback 96970 (network, code). `options`: "BundleIdentifier",
    // "NetworkOriginator", "DisassociateOnSessionEnd"; null sends none.
    tessel::mach::KernReturn addNetworkAsync(const tessel::prim::Dictionary& network,
                                             const tessel::prim::Dictionary* options);
    // Answers prompt `identifier` (-1: whichever is current) of a prompt
    // event (callback 96960).
    tessel::mach::KernReturn dispatchNotificationResponse(int32_t identifier, int32_t response,
                                                          const tessel::prim::Dictionary* dictionary);

    tessel::mach::PortName connectionPort() const { return connection_; }
    tessel::mach::PortName callbackPort() const { return callback_; }

    // Decodes a received callback message (and releases its regions);
    // false for an unknown id or a malformed message.
    static bool decodeCallback(const tessel::mach::MessageHeader* message, Callback* out);

private:
    Client();
    tessel::mach::KernReturn exchange(tessel::mach::PortName destination, const RoutineInfo& info,
                                      const wire::Fields& in, wire::Fields* out, tessel::mach::MsgTimeout timeoutMs);
    // Asks for the notice of the connection port's death on the callback port.
    void watchConnection();
    // A message of the callback port: a callback for `handler`, or the death notice.
    static void receivedOnCallbackPort(const std::shared_ptr<detail::DeathWatch>& watch, tessel::mach::PortName port,
                                       tessel::mach::MessageHeader* message, const CallbackHandler& handler);

    tessel::mach::PortName connection_ = 0; // send right to our connection port (or the service's)
    bool sessionless_ = false;
    tessel::mach::PortName callback_ = 0;   // receive right of the callbacks
    tessel::mach::PortName reply_ = 0;      // receive right of the replies
    std::shared_ptr<tessel::mach::RunLoopPort> callbackPort_;
    tessel::runloop::FdSourcePtr callbackSource_;
    tessel::runloop::RunLoop* callbackLoop_ = nullptr;
    tessel::runloop::Mode callbackMode_;
    tessel::dispatch::SourcePtr callbackQueueSource_;
    // Shared with the delivery handlers, which may outlive a close on a queue's thread.
    std::shared_ptr<detail::DeathWatch> death_;
    bool watching_ = false;
};

} // namespace skein
