// The auto-join machine's test base: a powered, scheduled device manager
// over the simulated driver with the multi-stage fixture, the user's
// switch and auto-join on, no ask-to-join, and its statuses collected.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wifi/daemon/context/tests/location_support.h"
#include "wifi/daemon/devicemanager/autojoin/wifi_autojoin.h"
#include "wifi/daemon/devicemanager/tests/devicemanager_support.h"
#include "wifi/daemon/devicemanager/wifi_device_manager_services.h"
#include "wifi/daemon/manager/wifi_context.h"
#include "wifi/daemon/wifi_notification.h"

namespace ajtest {

using namespace dmtest; // its test base, helpers and the usual names

// Offsets of every line in the log buffer that holds one of `lines`, in
// the order given: false when one is missing or out of order.
inline ::testing::AssertionResult logInOrder(const std::vector<std::string>& lines) {
    const std::string text = WiFiLoggingCopyBufferText();
    size_t at = 0;
    for (const auto& line : lines) {
        const size_t found = text.find(line, at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure() << "missing (in order) \"" << line << "\" in\n" << text;
        at = found + line.size();
    }
    return ::testing::AssertionSuccess();
}

class AutoJoinMachineTest : public DeviceManagerTest {
protected:
    // Capabilities 29 (multi-stage scans) and 66 (band split).
    const char* fixture() const override { return SKEIN_AUTOJOIN_FIXTURES "/multistage.plist"; }
    void SetUp() override {
        DeviceManagerTest::SetUp();
        collectAutoJoinStatuses(dm_.get(), &statuses_);
        openAndSchedule();
        WiFiDeviceManagerSetUserAutoJoin(dm_.get(), 1, -1, 0);
        dm_->autoJoinEnabled = true;
        dm_->joinMode = 3;
        statuses_.clear();
        WiFiLoggingResetBuffer();
    }
    void TearDown() override {
        // A scan in flight completes into its manager: let the attempt end.
        if (dm_)
            EXPECT_TRUE(loop().runUntil(
                [&] { return dm_->autoJoinState < kWiFiAutoJoinScanning2Ghz || dm_->autoJoinState > 11; }, 20s));
        // Settling the location runs the loop, where a link event the test
        // left behind (a disassociation) would start an attempt that nobody
        // waits for.
        if (dm_) dm_->autoJoinEnabled = false;
        if (dm_ && dm_->locationManager) WiFiLocationTestAuthorize(false);
        if (dm_) dm_->networkStore = nullptr;
        DeviceManagerTest::TearDown();
    }
    void retries() { WiFiDeviceManagerSetRetryIntervals(dm_.get(), prim::array({5.0, 10.0, 0.0}).get(), 0); }
    void filtered(std::initializer_list<Ref<WiFiNetwork>> networks) {
        dm_->autoJoinCandidates = Array::make();
        for (const auto& n : networks) dm_->autoJoinCandidates->append(n);
    }
    bool posted(const std::string& status) const {
        for (const auto& s : statuses_)
            if (s == status) return true;
        return false;
    }
    std::vector<std::string> statuses_;
};

// Whole attempts over a radio-environment fixture (the derived test names
// it): single-stage band scans, 2.4 GHz first and 5 GHz when it found
// something; the link is taken down at the end.
class FixtureJoinTest : public AutoJoinMachineTest {
protected:
    void SetUp() override {
        AutoJoinMachineTest::SetUp();
        // Single-stage band scans: 2.4 GHz first, 5 GHz when it found something.
        dm_->multiStageAutoJoin = 0;
        dm_->optimizedAutoJoin = 1;
        dm_->enable5GhzAutoJoinScan = 0;
        dm_->ignoreGeotagsFor5GhzScan = 1; // no geotagged 5 GHz network to bring an all-band scan
        dm_->userInteractionMode = 3;
        dm_->lastFullScanTime = prim::Date::now()->secondsSinceReferenceDate();
    }
    void TearDown() override {
        if (dm_) WiFiDeviceManagerDisassociate(dm_.get(), dm_->device.get(), 7);
        AutoJoinMachineTest::TearDown();
    }
    // A known network as the user joined it once: the scanned record, its
    // password stored, and the extra properties.
    Ref<WiFiNetwork> knownFromScan(const char* ssid, const char* password = nullptr,
                                   Ref<Dictionary> extra = Dictionary::make()) {
        auto network = scanned(ssid);
        EXPECT_TRUE(network) << ssid;
        if (!network) return nullptr;
        for (const auto& key : {"RSSI", "Strength", "ScaledRSSI", "CHANNEL", "CHANNEL_FLAGS", "BSSID", "AGE"})
            WiFiNetworkSetProperty(network.get(), key, nullptr);
        if (password) EXPECT_TRUE(WiFiNetworkSetPassword(network.get(), prim::str(password).get()));
        for (const auto& [k, v] : *extra) network->properties->set(k, v);
        return network;
    }
    // The new known networks start the attempt (else the trigger does).
    void start(const Ref<Array>& networks) {
        statuses_.clear();
        WiFiLoggingResetBuffer();
        WiFiDeviceManagerSetNetworks(dm_.get(), networks.get());
        dm_->autoJoinTrigger = 0;
        if (dm_->autoJoinState == 0) WiFiDeviceManagerTriggerAutoJoin(dm_.get(), 2);
    }
    bool associatedWith(const std::string& bssid) {
        return driverStatus().find("associated " + bssid) != std::string::npos;
    }
};

// The Wi-Fi manager's side of prompts (the device manager's Request
// callback, context a PromptMaker): it makes the prompt asked for, or none
// when told to.
struct PromptMaker {
    bool refuse = false;
    int calls = 0;
    int32_t type = -1;
    Ref<WiFiNotification> prompt;
};
inline WiFiNotification* makePrompt(WiFiDeviceManager* dm, int32_t type, Dictionary* details, WiFiNetwork* network,
                                    void* ctx) {
    auto* maker = static_cast<PromptMaker*>(ctx);
    ++maker->calls;
    maker->type = type;
    if (maker->refuse) return nullptr;
    maker->prompt = Ref<WiFiNotification>::adopt(
        WiFiNotificationCreate(nullptr, uint32_t(type), dm, WiFiDeviceManagerGetInterfaceName(dm), network, details));
    return maker->prompt.get();
}

inline Ref<WiFiNetwork> onChannel(const std::string& ssid, int channel) {
    return known(ssid, prim::dict({{"CHANNEL", channel}, {"CHANNEL_FLAGS", channel > 14 ? 16 : 8}}));
}

} // namespace ajtest
