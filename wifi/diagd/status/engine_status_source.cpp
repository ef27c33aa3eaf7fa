/*
 * Adapts a WBStatusManager to the source interface the engine works with, mostly by forwarding.
 * Event callbacks come in three groups: one shared by the slots of a table, one for Wi-Fi and one
 * for power management, while clearing covers the whole slot range. A snapshot first asks for the
 * current network service. Registration only installs hooks, so the manager itself is built when
 * the engine calls the factory.
 */
#include "wifi/diagd/status/engine_status_source.h"

#include "wifi/diagd/engine/wb_wifi_preferred_network.h"
#include "wifi/diagd/status/network_service_configuration.h"
#include "wifi/diagd/status/skein_link.h"
#include "wifi/diagd/status/status_manager.h"
#include "wifi/diagd/status/status_sources.h"

namespace brisance::status {

namespace {

// manager_ is not null in a source made here, because the factory function below turns a null
// manager away. The methods rely on that and use it unchecked.
class WBStatusManagerSource final : public tessel::brisance::WBStatusSource {
public:
    explicit WBStatusManagerSource(std::shared_ptr<WBStatusManager> manager) : manager_(std::move(manager)) {}

    // There is no waiting phase to report: the source is created around a manager that already
    // exists.
    bool isReady() const override { return true; }
    WBStatusRef status() override;
    void startEventMonitoring() override { manager_->startEventMonitoring(); }
    void stopEventMonitoring() override { manager_->stopEventMonitoring(); }
    void addEventToHistory(const WBEventRef& event) override { manager_->addEvent(event); }
    // The five status changes and the forwarding of every monitor but the
    // Wi-Fi interface, power management and the network service.
    void setStatusEventCallback(tessel::brisance::WBStatusEventCallback callback) override;
    void setWiFiCallback(tessel::brisance::WBStatusEventCallback callback) override;
    void setPowerManagementCallback(tessel::brisance::WBStatusEventCallback callback) override;
    void clearCallbacks() override;
    // No interface reads as powered on.
    bool isWiFiPoweredOff() override;
    bool isSystemAsleep() override;

    const std::shared_ptr<WBStatusManager>& manager() const { return manager_; }

private:
    std::shared_ptr<WBStatusManager> manager_;
};

// The slots the engine fans out unchanged.
constexpr WBStatusCallback kFannedOutSlots[] = {
    WBStatusCallback::UpdatedWiFiStatus,
    WBStatusCallback::UpdatedPairlaneStatus,
    WBStatusCallback::UpdatedBluetoothStatus,
    WBStatusCallback::UpdatedNetworkStatus,
    WBStatusCallback::UpdatedPowerStatus,
    WBStatusCallback::UpdatedGlobalNetworkConfiguration,
    WBStatusCallback::UpdatedCorvexReachability,
    WBStatusCallback::UpdatedPairlane,
    WBStatusCallback::UpdatedWiFiEAP8021X,
    WBStatusCallback::UpdatedWiFiNetworkInterface,
    WBStatusCallback::UpdatedBluetooth,
    WBStatusCallback::UpdatedPowerSource,
    WBStatusCallback::LowBattery,
};

} // namespace

WBStatusRef WBStatusManagerSource::status() {
    // The service ID is refreshed before the snapshot, so that the snapshot does not rest on an ID
    // from before a network change. Without an interface or a service the snapshot is taken
    // directly.
    if (auto wifi = manager_->wifi())
        if (auto service = wifi->networkService()) service->refreshNetworkServiceID();
    return manager_->status();
}

void WBStatusManagerSource::setStatusEventCallback(tessel::brisance::WBStatusEventCallback callback) {
    // The callback is copied into each slot, not moved, since the first move would leave the later
    // slots empty. An empty callback clears just the slots of this table and leaves Wi-Fi and
    // power management alone.
    for (auto slot : kFannedOutSlots) manager_->setCallback(slot, callback);
}

void WBStatusManagerSource::setWiFiCallback(tessel::brisance::WBStatusEventCallback callback) {
    manager_->setUpdatedWiFiCallback(std::move(callback));
}

void WBStatusManagerSource::setPowerManagementCallback(tessel::brisance::WBStatusEventCallback callback) {
    manager_->setUpdatedPowerManagementCallback(std::move(callback));
}

void WBStatusManagerSource::clearCallbacks() {
    // The walk needs slot values that run from 0 without gaps, with Count last. A new slot placed
    // before Count is then cleared here without further change, but it is fanned out only once it
    // is also in the table above.
    for (size_t i = 0; i < size_t(WBStatusCallback::Count); ++i) manager_->setCallback(WBStatusCallback(i), nullptr);
}

bool WBStatusManagerSource::isWiFiPoweredOff() {
    auto wifi = manager_->wifi();
    return wifi && !wifi->powerOn();
}

bool WBStatusManagerSource::isSystemAsleep() {
    // The capability reader is an optional function. Without one the system counts as awake.
    const auto& caps = manager_->sources().powerStateCaps;
    return caps && WBSystemAsleepForCapabilities(caps());
}

// For example, 0x0 gives false as undescribed, 0x1 gives false because the CPU bit is set, and 0x2
// gives true because the word is not empty and the CPU bit is clear.
bool WBSystemAsleepForCapabilities(uint32_t caps) { return caps != 0 && (caps & kWBPowerCapabilityCPU) == 0; }

std::shared_ptr<tessel::brisance::WBStatusSource> WBMakeStatusManagerSource(std::shared_ptr<WBStatusManager> manager) {
    if (!manager) return nullptr;
    return std::make_shared<WBStatusManagerSource>(std::move(manager));
}

std::shared_ptr<tessel::brisance::WBStatusSource> WBMakeStatusManagerSource(WBStatusManagerOptions options) {
    // A null manager from init needs no check here, as the overload above turns it into a null
    // source.
    return WBMakeStatusManagerSource(WBStatusManager::init(std::move(options)));
}

std::shared_ptr<WBStatusManager> WBStatusManagerOfSource(const std::shared_ptr<tessel::brisance::WBStatusSource>& source) {
    // The cast checks the real type at run time, so a null source and a source of another class
    // both end in null.
    auto ours = std::dynamic_pointer_cast<WBStatusManagerSource>(source);
    return ours ? ours->manager() : nullptr;
}

void WBRegisterStatusManager() {
    // The model's fresh known-network list is the Wi-Fi daemon's, as the
    // interface's per-request list is.
    tessel::brisance::WBWiFiPreferredNetwork::setPreferredNetworksListProvider(
        [] { return tessel::brisance::WBWiFiPreferredNetworksOfList(SkeinLink().copyKnownNetworks()); });
    // The options are assembled inside the factory, not at registration, so each call of it builds
    // its own manager. Without options the engine gets a null source.
    tessel::brisance::WBSetStatusSourceFactory([]() -> std::shared_ptr<tessel::brisance::WBStatusSource> {
        auto options = WBMakeStatusManagerOptions();
        if (!options) return nullptr;
        return WBMakeStatusManagerSource(std::move(*options));
    });
}

} // namespace brisance::status
