// The controller platform against a stand-in bring-up service, the
// preference domain and the device description.
#include "bluetooth/server/controller/controller_platform.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/deviceports/deviceports.h"
#include "platform/deviceports/power.h"
#include "platform/hopwire/hopwire.h"
#include "platform/prefs/prefs.h"
#include "platform/primlib/values.h"

namespace kelp {
namespace {

using namespace tessel;

// ---- Controller platform -------------------------------------------------------------------------

// A stand-in for the bring-up service: answers RunBuiltinScript and
// RunCommand as told, and records what it was asked.
class ChipwrightStandIn : public ::testing::Test {
protected:
    void SetUp() override {
        // A name per test: a name checked in on the fly stays this process's
        // for as long as it lives.
        static int serial = 0;
        name = "com.corvex.Chipwright.test." + std::to_string(::getpid()) + "." + std::to_string(++serial);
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
    std::string v;
    if (p->firmwareVersion(v) != 0) return "<none>";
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
