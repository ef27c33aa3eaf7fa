// The objects of the client framework (wifi_manager_client.h) and the
// callbacks it calls. Callers use them only through the framework's
// functions; they are complete here so that a Ref of one can be held.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/primlib/object.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"

namespace skein {

class Client;
struct WiFiManagerClient;
struct WiFiDeviceClient;
struct WiFiNetwork;

// ---- Callbacks ------------------------------------------------------------------

using WiFiManagerClientServerRestartCallback = void (*)(WiFiManagerClient* client, void* context);
using WiFiManagerClientDeviceAttachmentCallback = void (*)(WiFiManagerClient* client, WiFiDeviceClient* device,
                                                           void* context);
// A peer-service event: the event dictionary and a further value (either
// may be null).
using WiFiManagerClientServiceEventCallback = void (*)(WiFiManagerClient* client,
                                                       const tessel::prim::Dictionary* event,
                                                       const tessel::prim::Value* extra, void* context);
using WiFiDeviceClientPowerCallback = void (*)(WiFiDeviceClient* device, void* context);
// The link-quality dictionary ("RSSI", "SCALED_RSSI", ...).
using WiFiDeviceClientLQMCallback = void (*)(WiFiDeviceClient* device, const tessel::prim::Dictionary* lqm,
                                            void* context);
// A link change; `event` is the daemon's link dictionary, or null.
using WiFiDeviceClientExtendedLinkCallback = void (*)(WiFiDeviceClient* device, const tessel::prim::Dictionary* event,
                                                     void* context);
// `results`: WiFiNetwork records (null on an error); `error` 0 on success.
using WiFiDeviceClientScanCallback = void (*)(WiFiDeviceClient* device, const tessel::prim::Array* results,
                                             int32_t error, void* context);
// `network`: the record of the join (may be null); `extra`: the daemon's
// further value (may be null); `error` 0 when joined.
using WiFiDeviceClientAssociateCallback = void (*)(WiFiDeviceClient* device, WiFiNetwork* network,
                                                  const tessel::prim::Value* extra, int32_t error, void* context);

struct WiFiNetwork final : tessel::prim::Value {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }
    std::string description() const override;
    bool isEqual(const tessel::prim::Object& other) const override;
    size_t hash() const override;
    tessel::prim::Ref<tessel::prim::Value> deepCopy() const override;

    // Never null once made by WiFiNetworkCreate.
    tessel::prim::Ref<tessel::prim::Dictionary> properties;
    // Properties removed since the record came from skeind: the daemon
    // merges an updated record into its own, so WiFiManagerClientUpdateNetwork
    // removes these one by one.
    std::set<std::string> removedProperties;
};

template <class Fn>
struct Registration {
    Fn function = nullptr;
    void* context = nullptr;
};

struct WiFiDeviceClient final : tessel::prim::Value {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }
    std::string description() const override;
    // Device clients live as long as their manager keeps them and are never
    // copied: a copy is the same device.
    tessel::prim::Ref<tessel::prim::Value> deepCopy() const override;

    WiFiManagerClient* manager = nullptr; // not retained; cleared when the manager goes
    std::string interfaceName;

    Registration<WiFiDeviceClientPowerCallback> power;
    Registration<WiFiDeviceClientLQMCallback> linkQuality;
    Registration<WiFiDeviceClientExtendedLinkCallback> link;

    // The running scan (its callback), a cancelled one whose result is
    // still owed by the daemon, and a scan started while that is so: it is
    // sent once the cancelled one's result has come.
    bool scanRunning = false;
    bool scanCancelledOutstanding = false;
    Registration<WiFiDeviceClientScanCallback> scan;
    tessel::prim::Ref<tessel::prim::Dictionary> queuedScan;

    bool associationRunning = false;
    Registration<WiFiDeviceClientAssociateCallback> association;
};

struct WiFiManagerClient final : tessel::prim::Object {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }
    ~WiFiManagerClient() override;

    int32_t clientType = 0;
    std::unique_ptr<Client> session; // null while the daemon is away (complete in skein_client.h)
    tessel::runloop::RunLoop* runLoop = nullptr;
    tessel::runloop::Mode mode;
    // The loop the session's callback port was attached to (once a session).
    tessel::runloop::RunLoop* sessionLoop = nullptr;
    tessel::runloop::Mode sessionMode;

    Registration<WiFiManagerClientDeviceAttachmentCallback> deviceAttachment;
    Registration<WiFiManagerClientServerRestartCallback> serverRestart;
    Registration<WiFiManagerClientServiceEventCallback> serviceEvent;

    // One device client per interface name, for the manager's life.
    std::map<std::string, tessel::prim::Ref<WiFiDeviceClient>> devices;

    // The daemon's start-up notification, read on the scheduled loop.
    int availableFd = -1;
    int availableToken = 0;
    tessel::runloop::FdSourcePtr availableSource;
};

} // namespace skein
