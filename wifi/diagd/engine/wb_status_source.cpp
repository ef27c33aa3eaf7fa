#include "wifi/diagd/engine/wb_status_source.h"

#include <mutex>

namespace tessel::brisance {

namespace {

std::mutex gFactoryMutex;
WBStatusSourceFactory gFactory;

class WBNotReadyStatusSource final : public WBStatusSource {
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

} // namespace

void WBSetStatusSourceFactory(WBStatusSourceFactory factory) {
    std::lock_guard<std::mutex> guard(gFactoryMutex);
    gFactory = std::move(factory);
}

std::shared_ptr<WBStatusSource> WBMakeStatusSource() {
    WBStatusSourceFactory factory;
    {
        std::lock_guard<std::mutex> guard(gFactoryMutex);
        factory = gFactory;
    }
    if (!factory) return WBMakeNotReadyStatusSource();
    return factory();
}

std::shared_ptr<WBStatusSource> WBMakeNotReadyStatusSource() { return std::make_shared<WBNotReadyStatusSource>(); }

} // namespace tessel::brisance
