// RefCounted, the accessor pattern, the controller selection and the
// controller platform against a stand-in bring-up service.
#include "bluetooth/server/core/singletons.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/deviceports/deviceports.h"
#include "platform/deviceports/power.h"
#include "platform/hopwire/hopwire.h"
#include "platform/prefs/prefs.h"
#include "platform/primlib/values.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

using namespace tessel;

// ---- RefCounted ----------------------------------------------------------------------------

struct Counted : RefCounted {
    explicit Counted(std::atomic<int>* destroyed, int32_t count = 1) : RefCounted(count), destroyed_(destroyed) {}
    ~Counted() override { ++*destroyed_; }
    std::atomic<int>* destroyed_;
};

TEST(RefCounted, LastReleaseDestroysOnceAcrossThreads) {
    std::atomic<int> destroyed{0};
    auto* object = new Counted(&destroyed);
    constexpr int kThreads = 8, kPerThread = 1000;
    for (int i = 0; i < kThreads * kPerThread; ++i) object->retain();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([object] {
            for (int i = 0; i < kPerThread; ++i) object->release();
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(destroyed.load(), 0);
    EXPECT_EQ(object->retainCount(), 1);
    object->release();
    EXPECT_EQ(destroyed.load(), 1);
}

TEST(RefCounted, ImmortalCountNeverChangesNorDestroys) {
    std::atomic<int> destroyed{0};
    Counted object(&destroyed, kRefCountedImmortal);
    for (int i = 0; i < 5; ++i) object.release();
    for (int i = 0; i < 3; ++i) object.retain();
    EXPECT_EQ(object.retainCount(), kRefCountedImmortal);
    EXPECT_EQ(destroyed.load(), 0);
}

// ---- Accessor pattern ------------------------------------------------------------------------

TEST(SingletonAccessor, ConcurrentFirstCallersShareOneCreation) {
    static std::once_flag once;
    static int* slot = nullptr;
    std::atomic<int> creations{0};
    std::vector<std::thread> threads;
    std::vector<int*> seen(8);
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] {
            seen[i] = singletonInstance(once, slot, [&] {
                ++creations;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return new int(7);
            });
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(creations.load(), 1);
    for (int* p : seen) EXPECT_EQ(p, seen[0]);
    ASSERT_NE(seen[0], nullptr);
}

TEST(SingletonAccessor, AFailedCreationLeavesItUnsetForTheNextCaller) {
    static std::once_flag once;
    static int* slot = nullptr;
    EXPECT_THROW(singletonInstance(once, slot, []() -> int* { throw std::runtime_error("no"); }), std::runtime_error);
    EXPECT_EQ(slot, nullptr);
    int* p = singletonInstance(once, slot, [] { return new int(1); });
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*p, 1);
}

// ---- Controller selection ----------------------------------------------------------------------

void describeProduct(const char* productType) {
    auto traits = prim::dict({});
    if (productType) traits->set("ProductType", productType);
    ASSERT_TRUE(deviceports::writeDescription(*prim::dict({{"Traits", traits}})));
}

TEST(ControllerSelection, EnvironmentAndDeviceType) {
    struct Case {
        const char* btChip;
        const char* productType;
        std::optional<uint32_t> chipset;
    };
    const Case cases[] = {
        {"QMX BT", "Phone9,1", 2000},  // the override wins on any hardware
        {"QMX BT", nullptr, 2000},
        {"qmx bt", "Phone9,1", 3},     // any other value is ignored
        {"QMX", "Phone7,2", 1},
        {nullptr, "Phone12,1", 11},
        {nullptr, "Watch6,1", 13},
        {nullptr, "Watch5,1", 11},     // late question, after the 13s
        {nullptr, "Toaster1,1", std::nullopt},
        {nullptr, nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        if (c.btChip)
            ::setenv("BT_CHIP", c.btChip, 1);
        else
            ::unsetenv("BT_CHIP");
        describeProduct(c.productType);
        EXPECT_EQ(SelectControllerChipset(), c.chipset)
            << (c.btChip ? c.btChip : "-") << " / " << (c.productType ? c.productType : "-");
    }
    ::unsetenv("BT_CHIP");
}

TEST(ControllerSelection, UnknownHardwareGivesNoControllerEveryTime) {
    ::unsetenv("BT_CHIP");
    describeProduct("Toaster1,1");
    EXPECT_EQ(BluetoothController::create(), nullptr);
    EXPECT_EQ(BluetoothController::create(), nullptr);
    EXPECT_FALSE(ControllerChipsetId().has_value());
}

TEST(ControllerSelection, CreatesTheSelectedControllerOnce) {
    ::setenv("BT_CHIP", "QMX BT", 1);
    BluetoothController* c = BluetoothController::create();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->chipsetId, 2000u);
    EXPECT_EQ(BluetoothController::instance(), c);
    ::unsetenv("BT_CHIP");
    describeProduct("Phone9,1");
    // The selection ran once: the chipset never changes in the process.
    EXPECT_EQ(BluetoothController::create(), c);
    EXPECT_EQ(ControllerChipsetId(), 2000u);
}

// ---- Controller platform -------------------------------------------------------------------------

// A stand-in for the bring-up service: answers RunBuiltinScript and
// RunCommand as told, and records what it was asked.
class ChipwrightStandIn : public ::testing::Test {
protected:
    void SetUp() override {
        name = "com.corvex.Chipwright.test." + std::to_string(::getpid());
        ControllerPlatformSetServiceNameForTesting(name);
        listener = hopwire::Listener::create(name, dispatch::Queue::create("chipwright"));
        ASSERT_TRUE(listener);
        listener->setEventHandler([this](const hopwire::ListenerEvent& e) {
            if (!e.connection) return;
            hopwire::Connection* raw = e.connection.get();
            e.connection->setEventHandler([this, raw](const hopwire::Ref<hopwire::Object>& event) {
                auto msg = prim::cast<hopwire::Dictionary>(event);
                if (!msg) return;
                auto reply = answer(*msg);
                if (!reply) return; // silent: the client times out or sees the service go
                auto r = msg->createReply();
                for (const auto& [k, v] : reply->entries()) r->set(k, v);
                raw->send(r);
            });
            std::lock_guard<std::mutex> lock(mu);
            connections.push_back(e.connection);
            e.connection->resume();
        });
        listener->resume();
    }
    void TearDown() override {
        listener->cancel();
        std::lock_guard<std::mutex> lock(mu);
        for (auto& c : connections) c->cancel();
        ControllerPlatformSetServiceNameForTesting(kChipwrightService);
    }

    hopwire::Ref<hopwire::Dictionary> answer(const hopwire::Dictionary& msg) {
        std::lock_guard<std::mutex> lock(mu);
        const char* id = msg.getString("kMsgId");
        auto args = msg.getDictionary("kMsgArgs");
        requests.push_back(std::string(id ? id : "?") + ":" +
                           (args && args->getString("script") ? args->getString("script")
                            : args && args->getString("command") ? args->getString("command")
                                                                  : ""));
        // Held while the script runs.
        for (const auto& a : deviceports::listAssertions())
            if (a.name == kChipwrightScriptAssertion) assertionSeen = true;
        std::string key = std::string(id ? id : "") + ":" +
                          (args && args->getString("script") ? args->getString("script") : "");
        auto it = scriptResults.find(key);
        if (it == scriptResults.end()) {
            if (std::string(id ? id : "") == "RunCommand") return commandReply;
            return nullptr;
        }
        return it->second;
    }

    static hopwire::Ref<hopwire::Dictionary> scriptReply(int64_t result, const char* firmware) {
        auto r = hopwire::Dictionary::make();
        r->setInt64("result", result);
        r->setInt64("manufacturer", 15);
        if (firmware) r->setString("firmware", firmware);
        return r;
    }

    std::string name;
    hopwire::ListenerPtr listener;
    std::mutex mu;
    std::vector<hopwire::ConnectionPtr> connections;
    std::vector<std::string> requests;
    std::map<std::string, hopwire::Ref<hopwire::Dictionary>> scriptResults;
    hopwire::Ref<hopwire::Dictionary> commandReply;
    bool assertionSeen = false;
};

std::string firmwareOf(ControllerPlatform* p) {
    const char* v = nullptr;
    if (p->getFirmwareVersion(&v) != 0 || v == nullptr) return "<none>";
    return v;
}

TEST_F(ChipwrightStandIn, ScriptsMapResultsAndKeepTheFirmwareText) {
    ControllerPlatform* p = ControllerPlatform::instance();
    scriptResults["RunBuiltinScript:boot"] = scriptReply(0, "22.3.1");
    scriptResults["RunBuiltinScript:init"] = scriptReply(0, nullptr);
    scriptResults["RunBuiltinScript:deepsleep"] = scriptReply(10, nullptr);

    EXPECT_EQ(p->boot(), kScriptOk);
    EXPECT_EQ(firmwareOf(p), "22.3.1");
    // No "firmware" in the reply leaves the text unchanged.
    EXPECT_EQ(p->powerOn(), kScriptOk);
    EXPECT_EQ(firmwareOf(p), "22.3.1");
    EXPECT_EQ(p->powerOff(), kScriptNoHardwareMatch);
    {
        std::lock_guard<std::mutex> lock(mu);
        EXPECT_EQ(requests, (std::vector<std::string>{"RunBuiltinScript:boot", "RunBuiltinScript:init",
                                                      "RunBuiltinScript:deepsleep"}));
        EXPECT_TRUE(assertionSeen);
    }
    // The assertion ends with the script.
    for (const auto& a : deviceports::listAssertions()) EXPECT_NE(a.name, kChipwrightScriptAssertion);

    scriptResults["RunBuiltinScript:deepsleep"] = scriptReply(4, "23.0");
    EXPECT_EQ(p->powerOff(), kScriptFailed);
    EXPECT_EQ(firmwareOf(p), "23.0");
}

TEST_F(ChipwrightStandIn, ResetStopsAfterAFailedPowerOff) {
    ControllerPlatform* p = ControllerPlatform::instance();
    scriptResults["RunBuiltinScript:deepsleep"] = scriptReply(10, nullptr);
    scriptResults["RunBuiltinScript:init"] = scriptReply(0, nullptr);
    EXPECT_EQ(p->reset(), kScriptNoHardwareMatch);
    {
        std::lock_guard<std::mutex> lock(mu);
        EXPECT_EQ(requests, (std::vector<std::string>{"RunBuiltinScript:deepsleep"}));
        requests.clear();
    }
    scriptResults["RunBuiltinScript:deepsleep"] = scriptReply(0, nullptr);
    scriptResults["RunBuiltinScript:init"] = scriptReply(3, nullptr);
    EXPECT_EQ(p->reset(), kScriptFailed);
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(requests, (std::vector<std::string>{"RunBuiltinScript:deepsleep", "RunBuiltinScript:init"}));
}

TEST_F(ChipwrightStandIn, NoServiceMeansFailedScriptAndCommand) {
    ControllerPlatformSetServiceNameForTesting(name + ".absent");
    ControllerPlatform* p = ControllerPlatform::instance();
    EXPECT_EQ(p->boot(), kScriptFailed);
    char out[16] = "untouched";
    EXPECT_EQ(p->runCommand("version", out, sizeof(out)), 1);
    EXPECT_STREQ(out, "untouched");
}

TEST_F(ChipwrightStandIn, RunCommandCopiesBoundedOutputWhateverTheResult) {
    ControllerPlatform* p = ControllerPlatform::instance();
    commandReply = hopwire::Dictionary::make();
    commandReply->setString("output", "firmware 22.3.1 loaded");
    commandReply->setInt64("result", 5);
    char small[9];
    std::memset(small, 'x', sizeof(small));
    EXPECT_EQ(p->runCommand("fw version", small, sizeof(small)), 0);
    EXPECT_STREQ(small, "firmware");
    char big[64] = {};
    EXPECT_EQ(p->runCommand("fw version", big, sizeof(big)), 0);
    EXPECT_STREQ(big, "firmware 22.3.1 loaded");
    // A zero-size buffer receives nothing.
    char none[1] = {'q'};
    EXPECT_EQ(p->runCommand("fw version", none, 0), 0);
    EXPECT_EQ(none[0], 'q');
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(requests.back(), "RunCommand:fw version");
}

TEST(ControllerPlatformPrefs, DefaultPowerStates) {
    ControllerPlatform* p = ControllerPlatform::instance();
    EXPECT_TRUE(p->defaultPoweredState());
    EXPECT_FALSE(p->defaultAirplaneModePowerState());

    auto domain = prefs::Domain::open(kKelpservDomain).value();
    struct Case {
        const char* stored;
        bool powered;
        bool airplane;
    };
    for (const Case& c : {Case{"off", false, false}, Case{"on", true, true}, Case{"maybe", true, false}}) {
        ASSERT_TRUE(domain->setValue(kDefaultPoweredStateKey, c.stored));
        ASSERT_TRUE(domain->setValue(kDefaultAirplaneModePowerStateKey, c.stored));
        ASSERT_TRUE(domain->synchronize());
        EXPECT_EQ(p->defaultPoweredState(), c.powered) << c.stored;
        EXPECT_EQ(p->defaultAirplaneModePowerState(), c.airplane) << c.stored;
    }

    EXPECT_EQ(p->setDefaultPoweredState(0), 0);
    EXPECT_EQ(domain->getString(kDefaultPoweredStateKey), "off");
    EXPECT_EQ(p->setDefaultAirplaneModePowerState(1), 0);
    EXPECT_EQ(domain->getString(kDefaultAirplaneModePowerStateKey), "on");
    // Any other value removes the key: powered is on again.
    EXPECT_EQ(p->setDefaultPoweredState(2), 0);
    EXPECT_FALSE(domain->getString(kDefaultPoweredStateKey).has_value());
    EXPECT_TRUE(p->defaultPoweredState());
}

TEST(ControllerPlatformDevice, LocalAddressFromEitherNode) {
    ControllerPlatform* p = ControllerPlatform::instance();
    uint8_t address[6] = {};
    ASSERT_TRUE(deviceports::writeDescription(*prim::dict({})));
    EXPECT_EQ(p->readLocalAddress(address), 1);

    const std::vector<uint8_t> mac = {0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13};
    auto node = [&](const char* name, bool withAddress) {
        auto props = prim::dict({});
        if (withAddress) props->set("local-mac-address", prim::bytes(mac));
        return prim::dict({{"name", name}, {"properties", props}});
    };
    ASSERT_TRUE(deviceports::writeDescription(*prim::dict(
        {{"DeviceTree", prim::dict({{"children", prim::array({node("halyard-bt", false), node("bluetooth", true)})}})}})));
    EXPECT_EQ(p->readLocalAddress(address), 0);
    EXPECT_EQ(std::vector<uint8_t>(address, address + 6), mac);
}

TEST(ControllerPlatformDevice, ScheduleWakeSendsLeewayOnlyAboveZero) {
    ControllerPlatform* p = ControllerPlatform::instance();
    EXPECT_EQ(p->scheduleWake(30, 0), 0);
    EXPECT_EQ(p->scheduleWake(60, 5), 0);
    auto wakes = deviceports::copyScheduledWakes();
    ASSERT_TRUE(wakes);
    ASSERT_EQ(wakes->size(), 2u);
    auto first = prim::cast<prim::Dictionary>(wakes->at(0))->getDict("request");
    auto second = prim::cast<prim::Dictionary>(wakes->at(1))->getDict("request");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->getString("scheduledby"), "BT_Wakeup");
    EXPECT_FALSE(first->contains("leeway"));
    EXPECT_EQ(second->getInt("leeway"), 5);
    double firstTime = prim::cast<prim::Dictionary>(wakes->at(0))->getDouble("time").value_or(0);
    EXPECT_NEAR(firstTime, static_cast<double>(::time(nullptr)) + 30, 5);
}

} // namespace
} // namespace kelp
