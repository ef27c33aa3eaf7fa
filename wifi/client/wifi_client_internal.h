// The objects behind the client framework's functions (wifi_manager_client.h),
// for its own sources, its tests and its fuzz target.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/primlib/object.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"
#include "wifi/client/skein_client.h"
#include "wifi/client/wifi_manager_client.h"

namespace skein {

// Device event types skeind sends in callback 96965, and the bit of each
// in a device's event mask.
inline constexpr int32_t kDeviceEventPower = 0;
inline constexpr int32_t kDeviceEventLink = 1;
inline constexpr int32_t kDeviceEventAttached = 2;
inline constexpr int32_t kDeviceEventLinkQuality = 14;
// The daemon's code for a scan or join asked for while one is running.
inline constexpr int32_t kWiFiClientErrorAlreadyPending = 37;
// Posted by skeind each time it starts serving.
inline constexpr const char* kWiFiManagerAvailableNotification = "com.corvex.wifi.manager.available";

struct WiFiNetwork final : tessel::prim::Value {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }
    std::string description() const override;
    bool isEqual(const tessel::prim::Object& other) const override;
    size_t hash() const override;
    tessel::prim::Ref<tessel::prim::Value> deepCopy() const override;

    // Never null once made by WiFiNetworkCreate.
    tessel::prim::Ref<tessel::prim::Dictionary> properties;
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
    std::unique_ptr<Client> session; // null while the daemon is away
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

// A manager client without a session, for tests: its calls answer
// kWiFiClientErrorNoSession and callbacks reach it only through
// WiFiManagerClientHandleCallback.
tessel::prim::Ref<WiFiManagerClient> WiFiManagerClientCreateWithoutSession(int32_t clientType);
// The device client of `interfaceName`, made on first use.
WiFiDeviceClient* WiFiManagerClientDeviceNamed(WiFiManagerClient* client, const std::string& interfaceName);
// Hands one decoded callback message to the client's registrations, as its
// session does on the scheduled run loop. Messages whose arguments are not
// what skeind sends are dropped.
void WiFiManagerClientHandleCallback(WiFiManagerClient* client, const Callback& callback);

} // namespace skein
