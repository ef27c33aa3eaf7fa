// How the engine reaches the status manager: the calls it makes of it and
// the callbacks it installs. The status manager registers a factory here;
// while none is registered the engine gets a source that is not ready:
// no snapshot (a status request is answered with the unsupported error),
// no events, and monitoring switches that change nothing.
#pragma once

#include <functional>
#include <memory>

#include "wifi/diagd/engine/wb_model.h"

namespace tessel::brisance {

using WBStatusEventCallback = std::function<void(WBEventRef)>;

class WBStatusSource {
public:
    virtual ~WBStatusSource() = default;

    // False for the stand-in used while no status manager is registered.
    virtual bool isReady() const = 0;
    // Asks the Wi-Fi interface's network-service configuration to refresh
    // its service identifier, then returns the current snapshot (null when
    // not ready).
    virtual WBStatusRef status() = 0;
    virtual void startEventMonitoring() = 0;
    virtual void stopEventMonitoring() = 0;
    virtual void addEventToHistory(const WBEventRef& event) = 0;

    // The status events of every kind that is fanned out unchanged (Wi-Fi,
    // peer-link, Bluetooth, network and power status; global network
    // configuration, reachability, peer-link, 802.1X, network interface,
    // Bluetooth, power source, low battery).
    virtual void setStatusEventCallback(WBStatusEventCallback callback) = 0;
    // The Wi-Fi callback (event 18 is the radio's power) and the power-
    // management callback.
    virtual void setWiFiCallback(WBStatusEventCallback callback) = 0;
    virtual void setPowerManagementCallback(WBStatusEventCallback callback) = 0;
    // Clears every callback, the network-service one included.
    virtual void clearCallbacks() = 0;

    // For pausing the dropped-connection monitor.
    virtual bool isWiFiPoweredOff() = 0;
    virtual bool isSystemAsleep() = 0;
};

// The source while no status manager is registered: no snapshot, no
// events, switches that change nothing. A stand-in that has some of these
// overrides only those.
class WBNotReadyStatusSource : public WBStatusSource {
public:
    bool isReady() const override { return false; }
    WBStatusRef status() override { return nullptr; }
    void startEventMonitoring() override {}
    void stopEventMonitoring() override {}
    void addEventToHistory(const WBEventRef&) override {}
    void setStatusEventCallback(WBStatusEventCallback) override {}
    void setWiFiCallback(WBStatusEventCallback) override {}
    void setPowerManagementCallback(WBStatusEventCallback) override {}
    void clearCallbacks() override {}
    bool isWiFiPoweredOff() override { return false; }
    bool isSystemAsleep() override { return false; }
};

using WBStatusSourceFactory = std::function<std::shared_ptr<WBStatusSource>()>;

// The status manager's registration; an empty factory removes it.
void WBSetStatusSourceFactory(WBStatusSourceFactory factory);
// The registered factory's source (null when it fails), or the not-ready one.
std::shared_ptr<WBStatusSource> WBMakeStatusSource();
std::shared_ptr<WBStatusSource> WBMakeNotReadyStatusSource();

} // namespace tessel::brisance
