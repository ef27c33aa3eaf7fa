// The device manager over a WiFiDevice on the simulated driver
// (devicemanager.plist: en0 can host, so the manager keeps a dynamic-store
// session), scheduled on the test thread's run loop.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/deviceports/deviceports.h"
#include "platform/devicetraits/devicetraits.h"
#include "platform/log/log.h"
#include "platform/netstate/netstate.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"
#include "platform/thermalbudget/thermalbudget.h"
#include "platform/wifidriver/test_driver.h"
#include "platform/wifidriver/wifidriver.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/manager/wifi_client_record.h"
#include "wifi/daemon/manager/wifi_context.h"
#include "wifi/daemon/metrics/wifi_metrics_manager.h"
#include "wifi/daemon/tests/network_store_support.h"
#include "wifi/daemon/tethershare/tethershare.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_device_association.h"
#include "wifi/daemon/wifi_device_hosted.h"
#include "wifi/daemon/wifi_device_scan.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

namespace dmtest {

using namespace tessel;
using namespace std::chrono_literals;
using prim::Array;
using prim::Dictionary;
using prim::Ref;
using K = WiFiDeviceManagerCallbackKind;

inline bool logHas(const std::string& text) { return WiFiLoggingCopyBufferText().find(text) != std::string::npos; }
// How many of the process's system log copies ("WiFi:[<time>]: " and the
// message, whose private values may be redacted) hold `text`.
inline size_t systemLogCount(const std::string& text) {
    std::ifstream in(tessel::log::logFilePath(), std::ifstream::binary);
    size_t count = 0;
    for (std::string line; std::getline(in, line);) {
        const size_t copy = line.find("WiFi:[");
        if (copy != std::string::npos && line.find(text, copy) != std::string::npos) ++count;
    }
    return count;
}

struct ScanDone {
    int calls = 0;
    int32_t error = 1;
    Ref<Array> results;
};
struct JoinDone {
    int calls = 0;
    int32_t error = 1;
    Ref<WiFiNetwork> network;
};

inline void onScan(WiFiDeviceManager*, prim::String*, Array* results, int32_t error, void* context) {
    auto* c = static_cast<ScanDone*>(context);
    ++c->calls;
    c->error = error;
    c->results = Ref<Array>::retain(results);
}

// A client join's context is its client record: the completion finds the
// test's record here.
inline JoinDone* sJoin = nullptr;

inline void onJoin(WiFiDeviceManager*, prim::String*, WiFiNetwork* network, Dictionary*, int32_t error, void*) {
    auto* c = sJoin;
    ++c->calls;
    c->error = error;
    c->network = Ref<WiFiNetwork>::retain(network);
}

// A hosted network's start and stop completions as they were heard.
struct Started {
    int calls = 0;
    int32_t error = 1;
    Ref<WiFiNetwork> network;
};
inline void onStarted(WiFiDeviceManager*, prim::String*, int32_t error, WiFiNetwork* network, Dictionary*,
                      void* context) {
    auto* s = static_cast<Started*>(context);
    ++s->calls;
    s->error = error;
    s->network = Ref<WiFiNetwork>::retain(network);
}
struct Stopped {
    int calls = 0;
    int32_t error = 1;
};
inline void onStopped(WiFiDeviceManager*, prim::String*, int32_t error, Dictionary*, void* context) {
    auto* s = static_cast<Stopped*>(context);
    ++s->calls;
    s->error = error;
}

// A known network of that SSID with the extra properties.
inline Ref<WiFiNetwork> known(const std::string& ssid, Ref<Dictionary> extra = Dictionary::make()) {
    auto properties = prim::dict({{"SSID_STR", ssid}});
    for (const auto& [key, value] : *extra) properties->set(key, value);
    return Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, properties.get()));
}

// Every auto-join status the manager posts, in order, into `statuses`.
inline void collectAutoJoinStatuses(WiFiDeviceManager* dm, std::vector<std::string>* statuses) {
    WiFiDeviceManagerRegisterCallback<K::AutoJoinStatus>(
        dm,
        [](WiFiDeviceManager*, WiFiDevice*, Dictionary* status, void* ctx) {
            static_cast<std::vector<std::string>*>(ctx)->push_back(*status->getString("autoJoinStatus"));
        },
        statuses);
}

// The join-reason word that the last link-up handed to the link-change
// metric (the word after the record's two flags and its reason); 0 when no
// link-change record went out.
inline uint32_t lastLinkUpJoinReason() {
    std::string note;
    if (!WiFiMetricsCopyLastSubmissionForTesting("WiFiMetricsManagerSubmitWiFiLinkChangeData", nullptr, &note) ||
        note.size() < 10 || note[0] != 1)
        return 0;
    uint32_t word = 0;
    for (int i = 3; i >= 0; --i) word = word << 8 | uint8_t(note[6 + i]);
    return word;
}

inline std::string driverStatus() {
    std::string reply;
    EXPECT_EQ(wifidriver::control("status en0", &reply), 0);
    return reply;
}

// A loaded, empty network store, the manager's from now on (held by the caller).
inline Ref<WiFiNetworkStoreController> attachLoadedStore(WiFiDeviceManager* dm) {
    auto store = makeEmptyNetworkStore();
    dm->networkStore = store.get();
    return store;
}

class DeviceManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(wifidriver::describeWiFiInterface("en0"));
        WiFiDeviceSetRetrySleepForTesting([](double) {});
        driver_ = wifidriver::startSimulatedDriver(fixture());
        ASSERT_TRUE(driver_);
        device_ = Ref<WiFiDevice>::adopt(
            WiFiDeviceCreate(nullptr, deviceports::matchingService(deviceports::Matching::byBSDName("en0"))));
        ASSERT_TRUE(device_);
        dm_ = Ref<WiFiDeviceManager>::adopt(WiFiDeviceManagerCreate(nullptr, device_.get()));
        ASSERT_TRUE(dm_);
        mode_ = prim::str(runloop::kDefaultMode);
        en0_ = prim::str("en0");
        WiFiLoggingResetBuffer();
    }
    void TearDown() override {
        forgetPairlaneLink();
        if (dm_) WiFiDeviceManagerClose(dm_.get(), 0);
        dm_ = nullptr;
        // Blocks the test left on this thread's run loop end with it.
        loop().runUntil([] { return false; }, 50ms);
        device_ = nullptr;
        driver_.reset();
        WiFiDeviceSetRetrySleepForTesting(nullptr);
        thermalbudget::removeService(); // a budget service a case configured is the next one's too
    }
    static runloop::RunLoop& loop() { return runloop::RunLoop::current(); }
    // The dynamic-store key of the peer-link interface's link state; empty
    // when the device has no such interface.
    std::string pairlaneLinkKey() const {
        prim::String* name = device_ ? WiFiDeviceGetPairlaneInterfaceName(device_.get()) : nullptr;
        return name ? netstate::networkInterfaceEntityKey(netstate::kDomainState, name->view(), "Link") : std::string();
    }
    // The store outlives the case: a link state left there would be no
    // change for the next case that reports the same one.
    void forgetPairlaneLink() {
        const std::string key = pairlaneLinkKey();
        if (key.empty()) return;
        if (auto store = netstate::Session::create("devicemanager-tests")) (void)store->removeValue(key);
    }
    // The simulated driver's access points and capabilities.
    virtual const char* fixture() const { return "devicemanager.plist"; }

    void openAndSchedule() {
        ASSERT_NE(WiFiDeviceManagerOpen(dm_.get(), 0), 0);
        WiFiDeviceManagerScheduleWithRunLoop(dm_.get(), &loop(), mode_.get());
        ASSERT_EQ(dm_->runLoop, &loop());
        ASSERT_EQ(WiFiDeviceManagerSetPower(dm_.get(), 1), 0);
    }
    // Powered, used since boot and with the user's auto-join on: the
    // background scan gets the known networks.
    void readyForBackgroundScan() {
        openAndSchedule();
        WiFiDeviceManagerSetUserAutoJoin(dm_.get(), 1, -1, 0);
        WiFiDeviceManagerSetUserInteractionMode(dm_.get(), 1);
    }
    Ref<WiFiNetwork> scanned(const char* ssid) {
        ScanDone done;
        EXPECT_EQ(WiFiDeviceManagerScanAsync(dm_.get(), en0_.get(), Dictionary::make().get(), onScan, &done), 0);
        EXPECT_TRUE(loop().runUntil([&] { return done.calls > 0; }, 10s));
        if (!done.results) return nullptr;
        for (const auto& item : *done.results)
            if (auto* n = dynamic_cast<WiFiNetwork*>(item.get()); n && WiFiNetworkGetSSID(n)->value() == ssid)
                return Ref<WiFiNetwork>::adopt(WiFiNetworkCreateCopy(nullptr, n));
        return nullptr;
    }
    JoinDone join(const Ref<WiFiNetwork>& network, int32_t* result = nullptr, WiFiClient* client = nullptr) {
        JoinDone done;
        sJoin = &done;
        const int32_t err =
            WiFiDeviceManagerAssociateAsync(dm_.get(), en0_.get(), network.get(), onJoin, client, 14);
        if (result) *result = err;
        if (err == 0) EXPECT_TRUE(loop().runUntil([&] { return done.calls > 0; }, 15s));
        settle();
        sJoin = nullptr;
        return done;
    }
    // Scanned, joined and linked up.
    Ref<WiFiNetwork> joined(const char* ssid, const char* password = nullptr) {
        auto network = scanned(ssid);
        EXPECT_TRUE(network);
        if (!network) return nullptr;
        if (password) EXPECT_TRUE(WiFiNetworkSetPassword(network.get(), prim::str(password).get()));
        EXPECT_EQ(join(network).error, 0);
        EXPECT_TRUE(loop().runUntil([&] { return dm_->linkUp; }, 5s));
        return network;
    }
    // Runs the loop a little more, so that a second callback would show.
    void settle() {
        loop().runUntil([] { return false; }, 200ms);
    }

    std::unique_ptr<tessel::testing::HelperProcess> driver_;
    Ref<WiFiDevice> device_;
    Ref<WiFiDeviceManager> dm_;
    Ref<prim::String> mode_;
    Ref<prim::String> en0_;
};

// The internet-sharing daemon tetherd (the stand-in), started before the
// device manager is created so that its creation reads the sharing key,
// and ended after it. Its output lines say what it was asked to do.
class SharingDeviceManagerTest : public DeviceManagerTest {
protected:
    void SetUp() override {
        startSharingService();
        DeviceManagerTest::SetUp();
        if (HasFatalFailure()) return;
        setDeviceName(kDeviceName);
    }
    // The user-assigned name (none: no name), which the hosted network's
    // SSID is made from.
    static constexpr const char* kDeviceName = "Kitchen Phone";
    void setDeviceName(const char* name) {
        auto read = tessel::prim::readPlistFile(tessel::deviceports::descriptionPath());
        ASSERT_TRUE(read.ok());
        auto description = tessel::prim::deepCopy(tessel::prim::cast<tessel::prim::Dictionary>(*read));
        ASSERT_TRUE(description);
        auto traits = tessel::prim::Dictionary::make();
        if (name) traits->set("UserAssignedDeviceName", tessel::prim::str(name));
        description->set("Traits", traits);
        ASSERT_TRUE(tessel::deviceports::writeDescription(*description).ok());
        tessel::devicetraits::reload();
    }
    void TearDown() override {
        DeviceManagerTest::TearDown();
        tetherd_.reset();
    }
    void startSharingService(std::vector<std::string> args = {}) {
        tetherd_ = std::make_unique<tessel::testing::HelperProcess>("tetherd", std::move(args));
        ASSERT_TRUE(tetherd_->waitForLine("tetherd ready"));
    }
    // Ends the daemon; the manager's sharing client fails from now on.
    void stopSharingService() {
        tetherd_.reset();
        if (!dm_ || !dm_->thqSession) return;
        uint32_t maximum = 0, current = 0;
        ASSERT_TRUE(tessel::testing::waitFor(
            [&] { return _THQGetHostCount(dm_->thqSession, &maximum, &current) != 0; }, 10s));
    }
    // The daemon's next output line that begins with `prefix` ("" when
    // none came).
    std::string sharingLine(const std::string& prefix) {
        for (std::string line = tetherd_->readLine(); !line.empty(); line = tetherd_->readLine())
            if (line.rfind(prefix, 0) == 0) return line;
        return {};
    }
    // The hosts every client has reported to the daemon together.
    uint32_t hostsAtService() {
        TetherHubClient* probe = nullptr;
        uint32_t maximum = 0, current = 0;
        EXPECT_EQ(_THQAttach(&probe), 0);
        EXPECT_EQ(_THQGetHostCount(probe, &maximum, &current), 0);
        EXPECT_EQ(_THQDetach(probe), 0);
        return current;
    }

    std::unique_ptr<tessel::testing::HelperProcess> tetherd_;
};

} // namespace dmtest
