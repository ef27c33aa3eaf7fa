// Internet sharing over the hosted network: the sharing state, discovery,
// the stored password, the session's start over the simulated driver and
// the sharing daemon tetherd, and its stop.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "devicemanager_support.h"
#include "platform/deviceports/power.h"
#include "platform/log/log.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/metrics/wifi_metrics.h"

namespace dmtest {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPassword = "shared-secret-42";

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ifstream::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class InternetSharing : public SharingDeviceManagerTest {
protected:
    void SetUp() override {
        SharingDeviceManagerTest::SetUp();
        if (HasFatalFailure()) return;
        store_ = netstate::Session::create("devicemanager-thq-tests");
        ASSERT_TRUE(store_);
        // Each test starts without a stored password or a sharing state.
        auto record = Ref<WiFiNetwork>::adopt(__WiFiDeviceManagerCopyTHQNetworkRecord(dm_.get()));
        ASSERT_TRUE(record);
        WiFiNetworkRemovePassword(record.get());
        (void)store_->removeValue(__WiFiDeviceManagerGetTHQDynamicStoreKey()->view());
    }
    void TearDown() override {
        // A channel scan still out ends first (the device drops its context otherwise).
        if (dm_) loop().runUntil([&] { return !dm_->thqScanContext; }, 10s);
        if (dm_) __WiFiDeviceManagerStopTHQ(dm_.get());
        if (store_ && __WiFiDeviceManagerGetTHQDynamicStoreKey())
            (void)store_->removeValue(__WiFiDeviceManagerGetTHQDynamicStoreKey()->view());
        SharingDeviceManagerTest::TearDown();
    }
    // Publishes the sharing state and waits until the manager has read it.
    void setSharing(bool on, Ref<Dictionary> hosts = nullptr) {
        auto* key = __WiFiDeviceManagerGetTHQDynamicStoreKey();
        ASSERT_TRUE(key);
        auto state = prim::dict({{"State", on ? 1023 : 0}});
        if (hosts) state->set("Hosts", hosts);
        ASSERT_TRUE(store_->setValue(key->view(), state).ok());
        ASSERT_TRUE(loop().runUntil([&] { return dm_->thqServiceOn == on; }, 5s));
    }
    bool noIdleSleepHeld() const {
        auto all = deviceports::listAssertions();
        return std::any_of(all.begin(), all.end(),
                           [](const auto& a) { return a.type == deviceports::kAssertionNoIdleSleep; });
    }
    bool driverHosting() { return driverStatus().find("hosting") != std::string::npos; }
    // Discovery on, password stored, sharing on: hosting comes up.
    void beginHosting() {
        ASSERT_EQ(WiFiDeviceManagerSetTHQPassword(dm_.get(), prim::str(kPassword).get()), 1);
        WiFiDeviceManagerSetTHQDiscoveryState(dm_.get(), 1, 0, 0);
        setSharing(true);
    }
    // Up: its network is kept once DHCP runs on it.
    void startHosting() {
        beginHosting();
        ASSERT_TRUE(loop().runUntil([&] { return dm_->thqNetwork != nullptr; }, 10s)) << WiFiLoggingCopyBufferText();
        ASSERT_TRUE(dm_->thqEnabled);
    }
    netstate::SessionPtr store_;
};

TEST_F(InternetSharing, SharingOnHostsTheNetworkWithTheStoredPasswordUntilIdle) {
    openAndSchedule();
    // The channel scan filters by the manager's own threshold.
    dm_->signalStrengthThreshold = -93;
    const double secondsBefore = double(std::time(nullptr)) - 1;
    startHosting();
    const double microsecondsAfter = WiFiGetCurrentTimeMicroseconds();
    {
        const std::string text = WiFiLoggingCopyBufferText();
        const size_t scan = text.find("Attempting THQ Scan");
        ASSERT_NE(scan, std::string::npos);
        const size_t threshold = text.find("rssiThresh -93,", scan);
        EXPECT_NE(threshold, std::string::npos);
        EXPECT_LT(threshold, text.find("THQ scan completed", scan));
    }
    // Result 1, its end time in microseconds (the start's is in seconds).
    std::string payload;
    ASSERT_TRUE(WiFiMetricsCopyLastSubmissionForTesting("WiFiMetricsManagerSubmitSoftAPEvent", nullptr, &payload));
    // Bring-up method, result, then the time to active (little-endian).
    ASSERT_EQ(payload.size(), 16u);
    uint32_t result = 0;
    int64_t active = 0;
    std::memcpy(&result, payload.data() + 4, sizeof result);
    std::memcpy(&active, payload.data() + 8, sizeof active);
    EXPECT_EQ(result, 1u);
    const double elapsed = double(active) / 1000;
    EXPECT_GE(elapsed, secondsBefore * 1e6 - microsecondsAfter / 1e6);
    EXPECT_LE(elapsed, microsecondsAfter - secondsBefore);
    EXPECT_TRUE(driverHosting());
    EXPECT_TRUE(noIdleSleepHeld());
    // The daemon serves DHCP on the hosted network's interface, which the
    // driver made for it: mode 201, bridge 302, the default NAT 500.
    EXPECT_TRUE(wifidriver::interfaceListed("ap1"));
    const std::string started = sharingLine("started ");
    EXPECT_NE(started.find(" ap1 201 302 500"), std::string::npos) << started;
    EXPECT_TRUE(logHas("Successfully started DHCP Service on ap1"));
    EXPECT_TRUE(logHas("Started Internet Connection Sharing over WiFi"));
    ASSERT_TRUE(dm_->thqNetwork);
    // On the channel the scan found least busy.
    EXPECT_TRUE(logHas("Least Congested channel is " + std::to_string(dm_->thqChannel)));
    EXPECT_EQ(WiFiNetworkGetIntProperty(dm_->thqNetwork.get(), "CHANNEL"), dm_->thqChannel);
    // The key went to the driver only: not into the started network or a log.
    EXPECT_FALSE(WiFiNetworkGetProperty(dm_->thqNetwork.get(), "AP_MODE_KEY"));
    EXPECT_FALSE(logHas(kPassword));

    // A station comes and goes; discovery ends; 90 s later hosting ends.
    std::string reply;
    ASSERT_EQ(wifidriver::control("event en0 12 00112233445501", &reply), 0);
    ASSERT_TRUE(loop().runUntil([&] { return dm_->thqAssociatedStations == 1; }, 5s));
    EXPECT_EQ(sharingLine("hosts "), "hosts 1");
    WiFiDeviceManagerSetTHQDiscoveryState(dm_.get(), 0, 0, 0);
    EXPECT_TRUE(dm_->thqEnabled) << "a station is still there";
    ASSERT_EQ(wifidriver::control("event en0 13 00112233445500", &reply), 0);
    ASSERT_TRUE(loop().runUntil([&] { return logHas("Starting THQ idle timer"); }, 5s));
    EXPECT_TRUE(dm_->thqEnabled);
    WiFiDeviceArmTimer(dm_->thqTimer, 0.01); // the 90 s, shortened
    ASSERT_TRUE(loop().runUntil([&] { return !dm_->thqEnabled; }, 5s));
    EXPECT_TRUE(loop().runUntil([&] { return !driverHosting(); }, 10s));
    EXPECT_FALSE(noIdleSleepHeld());
    // Stopped, the count reset, the client gone; the interface with the
    // hosted network.
    EXPECT_NE(sharingLine("stopped "), "");
    EXPECT_EQ(hostsAtService(), 0u);
    EXPECT_FALSE(dm_->thqSession);
    EXPECT_FALSE(wifidriver::interfaceListed("ap1"));
    EXPECT_EQ(dm_->autoJoinTrigger, 13u);
    uint32_t id = 0;
    EXPECT_TRUE(WiFiMetricsCopyLastSubmissionForTesting("WiFiMetricsManagerSubmitSoftAPEvent", &id, nullptr));
    EXPECT_EQ(id, 0x90056u);
}

TEST_F(InternetSharing, PasswordsLiveInTheCredentialStoreAndANewOneRestartsHosting) {
    openAndSchedule();
    Ref<prim::String> copy;
    WiFiDeviceManagerCopyTHQPassword(dm_.get(), &copy);
    EXPECT_FALSE(copy);
    EXPECT_TRUE(logHas("Error reading tethering password"));
    EXPECT_EQ(WiFiDeviceManagerSetTHQPassword(dm_.get(), nullptr), 0);

    startHosting();
    WiFiDeviceManagerCopyTHQPassword(dm_.get(), &copy);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->value(), kPassword);

    // The same one again: hosting stays as it is.
    WiFiLoggingResetBuffer();
    EXPECT_EQ(WiFiDeviceManagerSetTHQPassword(dm_.get(), prim::str(kPassword).get()), 1);
    EXPECT_TRUE(logHas("new and current passwords are equal"));
    EXPECT_FALSE(logHas("Stopping THQ"));
    EXPECT_TRUE(dm_->thqEnabled);

    // A new one: stopped and started again with it.
    WiFiLoggingResetBuffer();
    EXPECT_EQ(WiFiDeviceManagerSetTHQPassword(dm_.get(), prim::str("another-secret-7").get()), 1);
    EXPECT_TRUE(logHas("WiFiDeviceManagerSetThqPassword: Stopping THQ"));
    EXPECT_TRUE(logHas("WiFiDeviceManagerSetThqPassword: Starting THQ"));
    ASSERT_TRUE(loop().runUntil([&] { return dm_->thqNetwork != nullptr; }, 10s));
    WiFiDeviceManagerCopyTHQPassword(dm_.get(), &copy);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->value(), "another-secret-7");
    EXPECT_FALSE(logHas("another-secret-7"));
}

TEST_F(InternetSharing, DiscoveryOffStopsOnlyAnUnusedNetworkAtOnceOrAfterTheIdleTime) {
    struct Case {
        const char* name;
        uint8_t stations;
        uint8_t stopNow;
        bool expectStopped;
        bool expectIdleTimer;
    };
    const Case cases[] = {
        {"two stations", 2, 0, false, false},
        {"no station, later", 0, 0, false, true},
        {"no station, now", 0, 1, true, false},
    };
    openAndSchedule();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dm_->thqEnabled = true;
        dm_->thqAssociatedStations = c.stations;
        WiFiDeviceArmTimer(dm_->thqTimer, kWiFiDeviceTimerNever);
        WiFiDeviceManagerSetTHQDiscoveryState(dm_.get(), 0, c.stopNow, 0);
        EXPECT_EQ(dm_->thqDiscoveryEnabled, 0);
        EXPECT_EQ(!dm_->thqEnabled, c.expectStopped);
        const bool armed = dm_->thqTimer->nextFireTime() < runloop::Clock::now() + std::chrono::seconds(91);
        EXPECT_EQ(armed, c.expectIdleTimer);
    }
}

TEST_F(InternetSharing, StartRefusalsRecordTheirStatus) {
    struct Case {
        const char* name;
        bool enabled, sharing, discovery;
        int32_t pending;
        const char* line;
    };
    const Case cases[] = {
        {"already", true, true, true, 0, "THQ is already enabled"},
        {"pending", false, true, true, 1, "THQ start in pending"},
        {"sharing off", false, false, true, 0, "User disabled THQ"},
        {"not on the screen", false, true, false, 0, "Skip enabling THQ. Not on Internet Tethering screen."},
    };
    openAndSchedule();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setSharing(c.sharing);
        dm_->thqEnabled = c.enabled;
        dm_->thqStartPending = c.pending;
        dm_->thqDiscoveryEnabled = c.discovery;
        WiFiLoggingResetBuffer();
        __WiFiDeviceManagerStartTHQ(dm_.get());
        EXPECT_TRUE(logHas(c.line));
        EXPECT_EQ(dm_->thqStartPending, c.pending) << "nothing started";
    }
    dm_->thqStartPending = 0;
    dm_->thqEnabled = false;
}

TEST_F(InternetSharing, HostingScansFirstAndGoesOnTheAirOnTheLeastBusyPermittedChannel) {
    openAndSchedule();
    // Coexistence leaves only 11 (the fixture has networks on all three).
    WiFiDeviceManagerSetCoexBlacklistedChannels(
        dm_.get(), prim::array({prim::dict({{"MWS_Channel_Number", 1}}), prim::dict({{"MWS_Channel_Number", 6}})}).get());
    startHosting();
    EXPECT_EQ(dm_->thqChannel, 11);
    ASSERT_TRUE(dm_->thqNetwork);
    EXPECT_EQ(WiFiNetworkGetIntProperty(dm_->thqNetwork.get(), "CHANNEL"), 11);
    const std::string text = WiFiLoggingCopyBufferText();
    size_t at = 0;
    for (const char* line : {"Attempting THQ Scan", "THQ scan completed (0) with current state: 1",
                             "interfernce on channel 1 = 65535", "Least Congested channel is 11",
                             "Started Internet Connection Sharing over WiFi"}) {
        at = text.find(line, at);
        EXPECT_NE(at, std::string::npos) << line;
        if (at == std::string::npos) break;
    }
}

TEST_F(InternetSharing, AStaleChannelScanCompletionChangesNothing) {
    openAndSchedule();
    beginHosting();
    ASSERT_EQ(dm_->thqStartPending, 1) << "the channel scan is out";
    // Another command became current meanwhile.
    dm_->thqScanCommandId += 1000;
    const uint64_t pending = dm_->thqScanCommandId;
    ASSERT_TRUE(loop().runUntil([&] { return logHas("Ignorning old THQ Scan request."); }, 10s));
    EXPECT_TRUE(logHas("PendingCommand=" + std::to_string(pending)));
    EXPECT_EQ(dm_->thqStartPending, 1);
    EXPECT_EQ(dm_->thqScanCommandId, pending);
    EXPECT_FALSE(logHas("Least Congested channel"));
    EXPECT_FALSE(dm_->thqEnabled);
}

TEST_F(InternetSharing, SharingSwitchedOffDuringTheChannelScanAbortsTheStart) {
    openAndSchedule();
    beginHosting();
    ASSERT_EQ(dm_->thqStartPending, 1) << "the channel scan is out";
    dm_->thqDiscoveryEnabled = 0; // the user left the sharing screen
    ASSERT_TRUE(loop().runUntil([&] { return dm_->thqStartPending == 0; }, 10s));
    EXPECT_TRUE(logHas("WiFiDeviceManagerTHQScanCallback: Aborting THQ Start"));
    EXPECT_FALSE(logHas("Least Congested channel"));
    std::string payload;
    ASSERT_TRUE(WiFiMetricsCopyLastSubmissionForTesting("WiFiMetricsManagerSubmitSoftAPEvent", nullptr, &payload));
    ASSERT_GE(payload.size(), 8u);
    EXPECT_EQ(int(payload[4]), 7);
    EXPECT_FALSE(driverHosting());
}

// The session results of a start that fails before or after the hosted
// network was asked for; each leaves no session and the interface to
// client duty.
TEST_F(InternetSharing, SessionFailuresRecordTheirResultAndLeaveNoSession) {
    enum class Service { Running, Gone, Unavailable, LostBeforeDHCP };
    struct Case {
        const char* name;
        Service service;
        bool password;
        const char* line;
        int32_t result; // 0: none recorded after the line
        const char* deviceName = kDeviceName;
        bool hostLink = true; // false: the device's pairing agent cannot be reached
    };
    const Case cases[] = {
        {"no sharing daemon", Service::Gone, true, "THQAttach failure: Cannot allocate memory", 10},
        {"service unavailable", Service::Unavailable, true, "THQ Service is not available", 11},
        {"no password", Service::Running, false, "Error preparing THQ Network Configuration Parameters", 12},
        {"no device name", Service::Running, true, "Error preparing THQ Network Configuration Parameters", 12,
         nullptr},
        {"no host link", Service::Running, true, "Error connecting to HostLink", 12, kDeviceName, false},
        {"daemon lost before DHCP", Service::LostBeforeDHCP, true, "Can't start DHCP service: Invalid argument", 0},
    };
    openAndSchedule();
    const fs::path description = deviceports::descriptionPath();
    const fs::path aside = description.string() + ".aside";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WiFiLoggingResetBuffer();
        setDeviceName(c.deviceName);
        if (!c.hostLink) fs::rename(description, aside);
        if (c.service == Service::Gone) stopSharingService();
        TetherHubClient* admin = nullptr;
        if (c.service == Service::Unavailable) {
            ASSERT_EQ(_THQAttach(&admin), 0);
            ASSERT_EQ(_THQSetGlobalServiceState(admin, 1022), 0);
        }
        if (c.password) ASSERT_EQ(WiFiDeviceManagerSetTHQPassword(dm_.get(), prim::str(kPassword).get()), 1);
        WiFiDeviceManagerSetTHQDiscoveryState(dm_.get(), 1, 0, 0);
        setSharing(true);
        if (c.service == Service::LostBeforeDHCP) {
            // Available, and the hosted network asked for: the daemon goes
            // before the network is up.
            ASSERT_TRUE(loop().runUntil([&] { return logHas("THQ SSID: "); }, 10s));
            ASSERT_TRUE(dm_->thqSession);
            stopSharingService();
        }
        EXPECT_TRUE(loop().runUntil([&] { return logHas(c.line); }, 10s));
        EXPECT_TRUE(loop().runUntil([&] { return dm_->thqStartPending == 0; }, 10s));
        if (!c.hostLink) {
            fs::rename(aside, description);
            // Also in the system log, followed by the common line.
            EXPECT_NE(readAll(log::logFilePath()).find("Error connecting to HostLink"), std::string::npos);
            EXPECT_TRUE(logHas("Error preparing THQ Network Configuration Parameters"));
        }
        // No name is made up for the network.
        if (!c.deviceName || !c.hostLink) EXPECT_FALSE(logHas("Using SSID"));
        EXPECT_FALSE(dm_->thqEnabled);
        EXPECT_FALSE(dm_->thqSession);
        EXPECT_FALSE(logHas("Started Internet Connection Sharing over WiFi"));
        if (c.result) {
            std::string payload;
            ASSERT_TRUE(
                WiFiMetricsCopyLastSubmissionForTesting("WiFiMetricsManagerSubmitSoftAPEvent", nullptr, &payload));
            ASSERT_GE(payload.size(), 8u);
            EXPECT_EQ(int(payload[4]), c.result);
        } else {
            EXPECT_TRUE(logHas("Aborting THQ Start"));
            EXPECT_TRUE(loop().runUntil([&] { return !driverHosting(); }, 10s)) << "the hosted network stopped";
            EXPECT_EQ(dm_->autoJoinTrigger, 13u);
        }
        // Back to a clean start for the next case: the daemon running and
        // available, no password.
        if (admin) {
            EXPECT_EQ(_THQSetGlobalServiceState(admin, 1023), 0);
            EXPECT_EQ(_THQDetach(admin), 0);
        }
        if (!tetherd_) startSharingService();
        setSharing(false);
        auto record = Ref<WiFiNetwork>::adopt(__WiFiDeviceManagerCopyTHQNetworkRecord(dm_.get()));
        WiFiNetworkRemovePassword(record.get());
    }
    setDeviceName(kDeviceName);
}

// Hosting counts from the moment the network's start is issued: sharing
// forced off before the network is up stops it.
TEST_F(InternetSharing, SharingForcedOffWhileTheNetworkComesUpStopsIt) {
    openAndSchedule();
    ASSERT_EQ(WiFiDeviceManagerSetTHQPassword(dm_.get(), prim::str(kPassword).get()), 1);
    dm_->thqChannel = 6;
    dm_->thqStartPending = 1;
    __WiFiDeviceManagerStartTHQSession(dm_.get());
    ASSERT_EQ(dm_->thqStartPending, 2) << WiFiLoggingCopyBufferText();
    EXPECT_TRUE(logHas("Using SSID Kitchen Phone for THQ Session, SSID Length = 13"));
    EXPECT_TRUE(dm_->thqEnabled);
    WiFiLoggingResetBuffer();
    WiFiDeviceManagerSetTHQState(dm_.get(), 0, 0);
    EXPECT_FALSE(logHas("THQ is already disabled"));
    EXPECT_TRUE(logHas("Force THQ Service disable"));
    EXPECT_TRUE(logHas("THQ stopped while waiting for hostap. Stopping network."));
    EXPECT_FALSE(dm_->thqEnabled);
    // The start's late completion finds no session and leaves nothing up.
    ASSERT_TRUE(loop().runUntil([&] { return dm_->thqStartPending == 0; }, 10s));
    EXPECT_TRUE(loop().runUntil([&] { return !driverHosting(); }, 10s));
    EXPECT_FALSE(dm_->thqEnabled);
    EXPECT_FALSE(logHas("Started Internet Connection Sharing over WiFi"));
}

// A driver reset while hosting: the network comes back on its channel when
// the driver does, through the session that was held all along.
TEST_F(InternetSharing, TheDriverComingBackRestartsTheHostedNetworkWithTheHeldSession) {
    openAndSchedule();
    startHosting();
    auto* held = dm_->thqSession;
    ASSERT_TRUE(held);
    const uint8_t channel = dm_->thqChannel;
    ASSERT_NE(channel, 0);
    auto* name = WiFiDeviceManagerGetInterfaceName(dm_.get());
    auto event = [](bool available) { return prim::dict({{"DRIVER_AVAILABLE", available}}); };

    __WiFiDeviceManagerAvailableCallback(device_.get(), name, event(false).get(), dm_.get());
    EXPECT_TRUE(logHas("THQ is in session. Driver is unavailable. Starting recovery timer!"));
    ASSERT_TRUE(dm_->thqInRecovery);
    WiFiLoggingResetBuffer();

    __WiFiDeviceManagerAvailableCallback(device_.get(), name, event(true).get(), dm_.get());
    EXPECT_TRUE(logHas("THQ is in recovery. Driver is available. Restarting THQ network!"));
    EXPECT_TRUE(logHas("THQ in recovery. Using previously selected channel."));
    EXPECT_FALSE(logHas("Attempting THQ Scan"));
    ASSERT_TRUE(loop().runUntil([&] { return logHas("THQ successfully restarted."); }, 10s))
        << WiFiLoggingCopyBufferText();
    EXPECT_FALSE(dm_->thqInRecovery);
    EXPECT_TRUE(dm_->thqEnabled);
    EXPECT_EQ(dm_->thqSession, held) << "no second session beside the held one";
    EXPECT_EQ(dm_->thqChannel, channel);
    ASSERT_TRUE(dm_->thqNetwork);
    EXPECT_EQ(WiFiNetworkGetIntProperty(dm_->thqNetwork.get(), "CHANNEL"), channel);
    EXPECT_TRUE(driverHosting());
}

// A manager that goes while hosting lets idle sleep be again, with its
// sharing client.
TEST_F(InternetSharing, AManagerGoneWhileHostingReleasesItsHoldOnIdleSleep) {
    openAndSchedule();
    startHosting();
    ASSERT_TRUE(noIdleSleepHeld());
    WiFiDeviceManagerClose(dm_.get(), 0);
    dm_ = nullptr;
    EXPECT_TRUE(loop().runUntil([&] { return !noIdleSleepHeld(); }, 5s));
}

// Without a session there is nothing to recover: the driver's coming and
// going only moves auto-join.
TEST_F(InternetSharing, DriverAvailabilityWithoutASessionLeavesHostingAlone) {
    openAndSchedule();
    auto* name = WiFiDeviceManagerGetInterfaceName(dm_.get());
    dm_->thqInRecovery = true; // left over, with no session behind it
    for (bool available : {false, true}) {
        SCOPED_TRACE(available);
        WiFiLoggingResetBuffer();
        __WiFiDeviceManagerAvailableCallback(device_.get(), name, prim::dict({{"DRIVER_AVAILABLE", available}}).get(),
                                             dm_.get());
        EXPECT_FALSE(logHas("THQ is in"));
        EXPECT_EQ(dm_->thqStartPending, 0);
    }
    dm_->thqInRecovery = false;
}

TEST(HostedSSID, DeviceNamesAreCutToThirtyTwoBytesByWholeCharacters) {
    struct Case {
        std::string name, ssid;
    };
    const std::string forty(40, 'a');
    // 15 two-byte characters and three bytes of ASCII: 33 bytes, one character too many.
    std::string accents;
    for (int i = 0; i < 15; ++i) accents += "\xc3\xa9";
    const Case cases[] = {
        {forty, std::string(32, 'a')},
        {"Kitchen", "Kitchen"},
        {"", ""},
        {accents + "abc", accents + "ab"},
        {std::string(31, 'b') + "\xe2\x82\xac", std::string(31, 'b')}, // a three-byte sign at 32
    };
    for (const auto& c : cases) EXPECT_EQ(__WiFiDeviceManagerShortenTHQSSID(c.name), c.ssid) << c.name;
}

TEST(SharingState, WrongTypesReadAsNotSharingAndCountsStayInRange) {
    struct Case {
        const char* name;
        Ref<prim::Value> value;
        bool valid, on;
        uint8_t wifi, bt, usb;
    };
    auto hosts = [](Ref<prim::Value> wifi, Ref<prim::Value> bt, Ref<prim::Value> usb) {
        return prim::dict({{"Type", prim::dict({{"Quayside", wifi}, {"Bluetooth", bt}, {"USB-Ethernet", usb}})}});
    };
    const Case cases[] = {
        {"none", nullptr, false, false, 0, 0, 0},
        {"not a dictionary", prim::num(1023), false, false, 0, 0, 0},
        {"State a string", prim::dict({{"State", "1023"}}), false, false, 0, 0, 0},
        {"off", prim::dict({{"State", 1022}}), true, false, 0, 0, 0},
        {"on with hosts",
         prim::dict({{"State", 1023}, {"Hosts", hosts(prim::num(2), prim::num(1), prim::num(3))}}), true, true, 2, 1,
         3},
        {"counts of wrong types and ranges",
         prim::dict({{"State", 1023}, {"Hosts", hosts(prim::str("2"), prim::num(-1), prim::num(100000))}}), true,
         true, 0, 0, 255},
        {"Hosts not a dictionary", prim::dict({{"State", 1023}, {"Hosts", prim::array({})}}), true, true, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto state = __WiFiDeviceManagerParseTHQSharingState(c.value.get());
        EXPECT_EQ(state.valid, c.valid);
        EXPECT_EQ(state.on, c.on);
        EXPECT_EQ(state.wifiClients, c.wifi);
        EXPECT_EQ(state.btClients, c.bt);
        EXPECT_EQ(state.usbClients, c.usb);
    }
}

TEST_F(InternetSharing, AStopWithNothingRunningStillRestartsAutoJoin) {
    dm_->autoJoinTrigger = 0;
    __WiFiDeviceManagerStopTHQ(dm_.get());
    EXPECT_EQ(dm_->autoJoinTrigger, 13u);
    EXPECT_FALSE(logHas("Stopped Internet Connection Sharing over WiFi"));
}

TEST_F(InternetSharing, SharingOnWithClientsLeavesTheJoinedNetworkFirst) {
    openAndSchedule();
    ASSERT_TRUE(joined("CoffeeShop"));
    setSharing(true, prim::dict({{"Type", prim::dict({{"Quayside", 1}, {"Bluetooth", 0}})}}));
    EXPECT_TRUE(logHas("THQ client count: wifi=1 bt=0. Now disconnecting from CoffeeShop"));
    EXPECT_TRUE(loop().runUntil([&] { return !dm_->linkUp; }, 10s));
    EXPECT_EQ(device_->lastDisassociationReason, 13);
}

// The repeated state is told of on the hosting interface.
TEST_F(InternetSharing, AnUnchangedSharingStateNamesTheHostingInterface) {
    openAndSchedule();
    setSharing(true);
    auto* key = __WiFiDeviceManagerGetTHQDynamicStoreKey();
    ASSERT_TRUE(key);
    WiFiLoggingResetBuffer();
    ASSERT_TRUE(store_->setValue(key->view(), prim::dict({{"State", 1023}, {"Hosts", prim::dict({})}})).ok());
    const std::string expected =
        std::string("THQ is already Enabled on ") + WiFiDeviceGetHostApInterfaceName(device_.get())->value();
    EXPECT_TRUE(loop().runUntil([&] { return logHas(expected); }, 5s)) << WiFiLoggingCopyBufferText();
}

} // namespace
} // namespace dmtest
