// Localized lookups and the exit on a language change; the Wi-Fi band
// monitor over a fake SkeinClient answered through the resolver seam.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "bluetooth/server/core/localized_strings.h"
#include "bluetooth/server/core/system_settings.h"
#include "bluetooth/server/core/tests/fresh_process.h"
#include "platform/base/paths.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_locale.h"
#include "platform/notify/notify.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

namespace prim = tessel::prim;
using tessel::testing::waitFor;

void writeTable(const std::string& name, prim::Ref<prim::Dictionary> texts) {
    auto dir = ResolveSystemPath(kKelpClientBundlePath);
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(prim::writePlistFile(dir / (name + ".strings"), *texts, prim::PlistFormat::XML).ok());
}

// The tables are read once a process and a language change ends the
// process after the first lookup: a case about the first lookup runs in a
// process of its own.
void inFreshProcess(const std::function<void()>& body) {
    // The hub starts here, not in the child, so that it does not inherit the
    // death test's status pipe.
    ASSERT_EQ(tessel::notify::post("kelp.tests.hub-start"), tessel::notify::kOK);
    testing::inFreshProcess(body);
}

TEST(LocalizedStrings, TablesAndDefaults) {
    inFreshProcess([] {
        writeTable("Localizable", prim::dict({{"PAIRING_TITLE", "Pair with device?"}}));
        writeTable(std::string("Localizable-") + kProductStringTableCode, prim::dict({{"ACCESSORY", "Kelp Pods"}}));

        EXPECT_STREQ(LocalizedString("PAIRING_TITLE", "x"), "Pair with device?");
        EXPECT_STREQ(LocalizedString("MISSING", "fallback"), "fallback");
        EXPECT_STREQ(LocalizedString("ACCESSORY", "general"), "general"); // other table
        EXPECT_STREQ(LocalizedProductString("ACCESSORY", "x"), "Kelp Pods");
        EXPECT_STREQ(LocalizedProductString("PAIRING_TITLE", "product"), "product");
        EXPECT_STREQ(LocalizedString(nullptr, "none"), "none");
        // The root is the parent's: the bundle goes with the case.
        std::filesystem::remove_all(ResolveSystemPath(kKelpClientBundlePath));
    });
}

TEST(LocalizedStrings, MissingBundleGivesDefaults) {
    inFreshProcess([] { EXPECT_STREQ(LocalizedString("ANY", "default"), "default"); });
}

TEST(LocalizedStringsDeathTest, LanguageChangeAfterLookupExits66) {
    // Whatever the command line asks: the child's main queue and lookups
    // are its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The hub starts here, not in the child, so that it does not inherit the
    // death test's status pipe.
    ASSERT_EQ(tessel::notify::post("kelp.tests.hub-start"), tessel::notify::kOK);
    EXPECT_EXIT(
        {
            LocalizedString("ANY", "x");
            tessel::notify::post(tessel::gnd::kLanguageChangedNotification);
            tessel::dispatch::runMain();
        },
        ::testing::ExitedWithCode(kLanguageChangedExitStatus), "");
}

TEST(LocalizedStrings, LanguageChangeBeforeLookupHasNoEffect) {
    inFreshProcess([] {
        ASSERT_EQ(tessel::notify::post(tessel::gnd::kLanguageChangedNotification), tessel::notify::kOK);
        LocalizedString("ANY", "x");
        // Nothing queued for the earlier post: the main queue runs idle.
        tessel::runloop::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(300));
    });
}

// ---- Fake SkeinClient ----

struct FakeWifi {
    std::mutex lock;
    bool createManager = true;
    bool hasDevice = true;
    int power = 1;
    int32_t band = 1; // 0: no current network
    prim::Ref<prim::Dictionary> device = prim::Dictionary::make();
    SkeinPowerCallback powerCallback = nullptr;
    void* context = nullptr;
    std::atomic<int> scheduled{0}, unscheduled{0};
};
FakeWifi* gWifi = nullptr;

int getPower(prim::Object*) { return gWifi->power; }
SkeinRef copyNetwork(prim::Object*) {
    if (gWifi->band == 0) return nullptr;
    return prim::dict({{"band", gWifi->band}});
}
int32_t operatingBand(prim::Object* network) {
    auto dict = static_cast<prim::Dictionary*>(network);
    return int32_t(dict->getInt("band").value_or(0));
}
SkeinRef createManager(void*, int type) {
    EXPECT_EQ(type, 1);
    return gWifi->createManager ? SkeinRef(prim::Dictionary::make()) : nullptr;
}
SkeinRef copyDevices(prim::Object*) {
    auto devices = prim::Array::make();
    if (gWifi->hasDevice) devices->append(gWifi->device);
    return devices;
}
void schedule(prim::Object*, tessel::runloop::RunLoop*, const tessel::runloop::Mode*) { ++gWifi->scheduled; }
void unschedule(prim::Object*, tessel::runloop::RunLoop*, const tessel::runloop::Mode*) { ++gWifi->unscheduled; }
void registerPower(prim::Object*, SkeinPowerCallback cb, void* context) {
    std::lock_guard<std::mutex> g(gWifi->lock);
    gWifi->powerCallback = cb;
    gWifi->context = context;
}
void registerEvent(prim::Object*, SkeinEventCallback, void*) {}

void* fakeResolver(const char* name) {
    const std::pair<const char*, void*> table[] = {
        {"WiFiDeviceClientGetPower", reinterpret_cast<void*>(&getPower)},
        {"WiFiDeviceClientCopyCurrentNetwork", reinterpret_cast<void*>(&copyNetwork)},
        {"WiFiNetworkGetOperatingBand", reinterpret_cast<void*>(&operatingBand)},
        {"WiFiManagerClientCreate", reinterpret_cast<void*>(&createManager)},
        {"WiFiManagerClientCopyDevices", reinterpret_cast<void*>(&copyDevices)},
        {"WiFiManagerClientScheduleWithRunLoop", reinterpret_cast<void*>(&schedule)},
        {"WiFiDeviceClientRegisterPowerCallback", reinterpret_cast<void*>(&registerPower)},
        {"WiFiDeviceClientRegisterExtendedLinkCallback", reinterpret_cast<void*>(&registerEvent)},
        {"WiFiDeviceClientRegisterBssidChangeCallback", reinterpret_cast<void*>(&registerEvent)},
        {"WiFiDeviceClientRegisterVirtualInterfaceStateChangeCallback", reinterpret_cast<void*>(&registerEvent)},
        {"WiFiManagerClientUnscheduleFromRunLoop", reinterpret_cast<void*>(&unschedule)},
    };
    for (auto [n, fn] : table)
        if (std::strcmp(n, name) == 0) return fn;
    return nullptr;
}

struct BandRecorder : WifiListener {
    std::mutex lock;
    std::vector<bool> bands;
    void wifiBandChanged(bool on) override {
        std::lock_guard<std::mutex> g(lock);
        bands.push_back(on);
    }
    size_t count() {
        std::lock_guard<std::mutex> g(lock);
        return bands.size();
    }
    bool last() {
        std::lock_guard<std::mutex> g(lock);
        return bands.back();
    }
};

class WifiBand : public ::testing::Test {
protected:
    // Kept for the process: a monitor thread may still be starting when a
    // test ends. Every case's fake stays reachable, not only the last.
    WifiBand() : wifi(*(gWifi = keep(new FakeWifi))) {}
    static FakeWifi* keep(FakeWifi* fake) {
        static auto* all = new std::vector<FakeWifi*>();
        all->push_back(fake);
        return fake;
    }
    void SetUp() override { SetSkeinClientResolver(&fakeResolver); }
    void TearDown() override { SetSkeinClientResolver(nullptr); }
    FakeWifi& wifi;
};

TEST_F(WifiBand, OnlyPoweredAndAssociatedIn2_4GHzCounts) {
    const struct {
        int power;
        int32_t band;
        bool expected;
    } cases[] = {
        {1, 1, true},
        {1, 2, false}, // 5 GHz
        {1, 0, false}, // powered, not associated
        {0, 1, false}, // off
    };
    for (const auto& c : cases) {
        wifi.power = c.power;
        wifi.band = c.band;
        SystemSettings settings;
        BandRecorder recorder;
        settings.wifiListeners.add(&recorder);
        ASSERT_TRUE(waitFor([&] { return recorder.count() >= 1; }));
        EXPECT_EQ(recorder.last(), c.expected) << c.power << " " << c.band;
        bool on = !c.expected;
        EXPECT_EQ(settings.isWifiOn2_4GHz(on), 0);
        EXPECT_EQ(on, c.expected);
        settings.wifiListeners.remove(&recorder);
        on = true;
        settings.isWifiOn2_4GHz(on); // no monitor any more
        EXPECT_FALSE(on);
    }
}

TEST_F(WifiBand, CallbacksUpdateAndLaterMonitorsBindNothing) {
    SystemSettings settings;
    BandRecorder recorder;
    settings.wifiListeners.add(&recorder);
    ASSERT_TRUE(waitFor([&] { return recorder.count() >= 1 && wifi.scheduled.load() == 1; }));
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> g(wifi.lock);
        return wifi.powerCallback != nullptr;
    }));
    EXPECT_TRUE(recorder.last());

    wifi.band = 2;
    {
        std::lock_guard<std::mutex> g(wifi.lock);
        wifi.powerCallback(wifi.device.get(), wifi.context);
    }
    ASSERT_TRUE(waitFor([&] { return recorder.count() >= 2; }));
    EXPECT_FALSE(recorder.last());

    settings.wifiListeners.remove(&recorder);
    EXPECT_EQ(wifi.unscheduled.load(), 1);
    const int bound = SkeinClientBoundCount();
    EXPECT_EQ(bound, 11);

    wifi.band = 1;
    settings.wifiListeners.add(&recorder); // a new monitor and thread
    ASSERT_TRUE(waitFor([&] { return recorder.count() >= 3 && wifi.scheduled.load() == 2; }));
    EXPECT_TRUE(recorder.last());
    EXPECT_EQ(SkeinClientBoundCount(), bound);
    settings.wifiListeners.remove(&recorder);
}

TEST_F(WifiBand, NoManagerClientReportsOff) {
    wifi.createManager = false;
    SystemSettings settings;
    BandRecorder recorder;
    settings.wifiListeners.add(&recorder);
    EXPECT_FALSE(waitFor([&] { return recorder.count() > 0; }, std::chrono::milliseconds(300)));
    bool on = true;
    settings.isWifiOn2_4GHz(on);
    EXPECT_FALSE(on);
    settings.wifiListeners.remove(&recorder);
}

// A monitor shut down while its thread may still be starting leaves no
// manager client on a run loop: the thread either schedules it before the
// shutdown, which unschedules it, or finds the monitor stopped and never
// schedules it.
TEST_F(WifiBand, ImmediateShutdownIsSafe) {
    for (int i = 0; i < 20; ++i) {
        WifiBandMonitor* monitor = new WifiBandMonitor(SystemSettings::instance());
        monitor->shutdown();
        delete monitor;
        EXPECT_EQ(wifi.scheduled.load(), wifi.unscheduled.load()) << i;
    }
    // Threads still starting schedule nothing afterwards.
    EXPECT_FALSE(waitFor([&] { return wifi.scheduled.load() != wifi.unscheduled.load(); },
                         std::chrono::milliseconds(300)));
}

} // namespace
} // namespace kelp
