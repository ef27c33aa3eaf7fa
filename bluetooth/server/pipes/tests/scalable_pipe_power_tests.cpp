// The companion links' radio power policy against a recorded controller:
// the ePA commands after an upgrade by debug settings and hardware, the
// country's LE power selection, country-code news and the wireless
// charging limits.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/pipes/pipes.h"
#include "bluetooth/server/pipes/scalable_pipe_power.h"

namespace kelp {
namespace {

using Calls = std::vector<std::string>;

// Values widen to int before printing, so a uint8_t comes out as a number and not as a character:
// join("sar", {1, 0}) gives "sar 1 0".
std::string join(const char* name, std::initializer_list<int> values) {
    std::string s = name;
    for (int v : values) s += " " + std::to_string(v);
    return s;
}

// Hardware, debug settings and country facts of one case.
struct Facts {
    // A key that is absent here reads as a setting nobody made, which differs from one set to
    // false.
    std::map<std::string, bool> bools;
    // Empty means the setting is absent; the cases that leave it so expect a threshold of -69.
    std::optional<int32_t> threshold;
    bool epa = false, perPower = false, model10To13 = false, class4To7 = false, bcm4377 = false, charging = false;
    std::string telephonyCode, locationCode = "XZ";
    uint8_t leFlag = 1;
};

// The policy is a single instance shared by the whole process, so state left by one test would
// reach the next. It is therefore reset both before and after each test.
class PowerPolicyTest : public ::testing::Test {
protected:
    void SetUp() override { policy_->resetForTesting(); }
    void TearDown() override {
        // The installed lambdas capture this fixture, and the policy outlives it. Replacing the
        // environment here keeps the policy from calling into a destroyed object.
        policy_->setEnvironmentForTesting({});
        policy_->resetForTesting();
    }
    // Swaps the facts and the environment but leaves the policy's own state and the recorded calls
    // alone. A test can thus change the hardware or country midway and see what the policy
    // remembered.
    void use(const Facts& facts) {
        facts_ = facts;
        ScalablePipePowerPolicy::Environment e;
        // The return value says whether the setting exists; when it doesn't, *v stays untouched.
        e.debugBool = [this](const char* key, bool* v) {
            auto it = facts_.bools.find(key);
            if (it == facts_.bools.end()) return false;
            *v = it->second;
            return true;
        };
        e.debugInt = [this](const char* key, int32_t* v) {
            if (std::string(key) != "ePAThreshold" || !facts_.threshold) return false;
            *v = *facts_.threshold;
            return true;
        };
        e.supportsEpa = [this] { return facts_.epa; };
        e.supportsPerPowerControl = [this] { return facts_.perPower; };
        e.isModel10To13 = [this] { return facts_.model10To13; };
        e.isModelClass4To7 = [this] { return facts_.class4To7; };
        e.isBcm4377 = [this] { return facts_.bcm4377; };
        e.supportsWirelessChargingPower = [this] { return facts_.charging; };
        // The three powers differ so that a recorded command shows which one was picked: 40 and 20
        // normally, 40 and 30 where the middle power replaces the low one.
        e.epaHighTxPower = [] { return uint8_t(40); };
        e.epaLowTxPower = [] { return uint8_t(20); };
        e.epaMidTxPower = [] { return uint8_t(30); };
        // The last byte carries a signed threshold, so it is cast back before recording: byte 187
        // is written as -69.
        e.setHighPowerMode = [this](const uint8_t v[5]) {
            calls_.push_back(join("all", {v[0], v[1], v[2], v[3], int8_t(v[4])}));
            return 0;
        };
        // Of the address only the last byte is recorded, which is 7 for kAddress.
        e.setHighPowerModeForDevice = [this](const std::array<uint8_t, 6>& a, const uint8_t v[5]) {
            calls_.push_back(join("device", {a[5], v[0], v[1], v[2], v[3], int8_t(v[4])}));
            return 0;
        };
        e.setSarLocation = [this](uint8_t a, uint8_t b) {
            calls_.push_back(join("sar", {a, b}));
            return 0;
        };
        e.enableEpaEvents = [this](uint8_t on) {
            calls_.push_back(join("events", {on}));
            return 0;
        };
        e.enableHighPower = [this](const std::array<uint8_t, 6>& a, const uint8_t v[4]) {
            calls_.push_back(join("high", {a[5], v[0], v[1], v[2], v[3]}));
            return 0;
        };
        e.selectCountryPower = [this](ZB_HCI_CONNECTION*, uint8_t flag) {
            calls_.push_back(join("country", {flag}));
            return 0;
        };
        e.sendServiceEvent = [this](Device*, int32_t event) { calls_.push_back(join("event", {event})); };
        e.telephonyCountryCode = [this] { return facts_.telephonyCode; };
        e.currentCountryCode = [this] { return facts_.locationCode; };
        // Only the LE flag is filled in; the other two outputs keep whatever the caller put there.
        e.lookupPowerSettings = [this](const std::string&, uint8_t*, uint8_t* leFlag, uint8_t*) {
            *leFlag = facts_.leFlag;
        };
        policy_->setEnvironmentForTesting(e);
    }
    ScalablePipePowerPolicy* policy_ = ScalablePipePowerPolicy::instance();
    Facts facts_;
    Calls calls_;
};

const std::array<uint8_t, 6> kAddress = {0, 0x1B, 0xDC, 0, 0, 7};

// Each case compares the complete list of calls, so a missing, extra or reordered command fails
// it.
TEST_F(PowerPolicyTest, EnablingEpaSendsTheCommandsTheSettingsAndHardwareCallFor) {
    // After the address byte 7, the device entries hold the same five fields as the "all" entries.
    // Their second field is the policy: 3 with both policies, 2 with the threshold alone, 0 with
    // none. In the "all" entries that field is 0 here and 5 while charging wirelessly.
    const Calls epa = {"sar 1 0",
                       "all 3 0 40 20 -69",
                       "all 4 0 40 20 -69",
                       "device 7 3 3 40 20 -69",
                       "events 1",
                       "device 7 4 3 40 20 -69",
                       "events 1",
                       "event 702"};
    struct Case {
        const char* name;
        Facts facts;
        bool lte;
        Calls want;
        uint8_t policy;
    } cases[] = {
        {"disabled by the debug setting", {.bools = {{"DisableBrindleEPA", true}}, .epa = true}, false, {}, 3},
        {"both policies", {.epa = true}, false, epa, 3},
        {"no policy left",
         {.bools = {{"DisableReTxEPA", true}, {"DisableThresholdEPA", true}}, .epa = true},
         false,
         {"sar 1 0", "all 3 0 40 20 -69", "all 4 0 40 20 -69", "device 7 3 0 40 20 -69", "events 1",
          "device 7 4 0 40 20 -69", "events 1", "event 702"},
         0},
        {"threshold only",
         {.bools = {{"DisableReTxEPA", true}}, .threshold = -60, .epa = true},
         false,
         {"sar 1 0", "all 3 0 40 20 -60", "all 4 0 40 20 -60", "device 7 3 2 40 20 -60", "events 1",
          "device 7 4 2 40 20 -60", "events 1", "event 702"},
         2},
        {"model 10 to 13 without LTE takes the middle power",
         {.epa = true, .model10To13 = true},
         false,
         {"sar 1 0", "all 3 0 40 30 -69", "all 4 0 40 30 -69", "device 7 3 3 40 30 -69", "events 1",
          "device 7 4 3 40 30 -69", "events 1", "event 702"},
         3},
        {"model 10 to 13 with LTE keeps the low power", {.epa = true, .model10To13 = true}, true, epa, 3},
        {"PER-based power control", {.perPower = true}, false, {"high 7 2 0 30 10", "event 702"}, 3},
        {"neither", {}, false, {}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reset keeps a threshold or disabled flag from one case out of the next; calls_ needs
        // its own clearing because the policy doesn't own it.
        policy_->resetForTesting();
        calls_.clear();
        use(c.facts);
        policy_->enableEpa(nullptr, &kAddress, c.lte);
        EXPECT_EQ(calls_, c.want);
        // The policy value counts only where ePA commands were expected; in the disabled,
        // PER-based and "neither" cases the 3 in the table is not checked.
        if (c.facts.epa && !c.want.empty()) EXPECT_EQ(policy_->policy(), c.policy);
    }
    // The disabled case keeps the flag, and nothing else changed.
    policy_->resetForTesting();
    use({.bools = {{"DisableBrindleEPA", true}}, .epa = true});
    policy_->enableEpa(nullptr, &kAddress, false);
    EXPECT_TRUE(policy_->epaDisabled());
    EXPECT_EQ(policy_->epaThreshold(), -69);
}

// The steps build on each other, with no reset between them. The "fr" step sends 0 outside the
// model class, yet the next step's flag of 1 sends nothing, so that path leaves the remembered
// flag at 1. Then 0 is sent, a repeated 0 is not, even for a new country, and 1 is sent again.
TEST_F(PowerPolicyTest, TheCountrysLePowerFollowsTheCodeOrTheLookedUpFlag) {
    struct Step {
        const char* name;
        Facts facts;
        Calls want;
    } steps[] = {
        // Outside model class 4 to 7 without a BCM4377 only "us" matters.
        {"us", {.telephonyCode = "us"}, {"country 1"}},
        {"another country", {.telephonyCode = "fr"}, {"country 0"}},
        // Inside: the looked-up flag, sent only when it changes (1 at first).
        {"the flag as it was", {.class4To7 = true, .telephonyCode = "fr", .leFlag = 1}, {}},
        {"a new flag", {.class4To7 = true, .telephonyCode = "fr", .leFlag = 0}, {"country 0"}},
        {"the new flag again", {.class4To7 = true, .telephonyCode = "de", .leFlag = 0}, {}},
        {"a BCM4377 the same way", {.bcm4377 = true, .locationCode = "US", .leFlag = 1}, {"country 1"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        calls_.clear();
        use(s.facts);
        (void)policy_->updateCountryCode();
        // This comes after updateCountryCode() so that the decision uses this step's country and
        // not the previous one's.
        policy_->updatePowerSettings(nullptr);
        EXPECT_EQ(calls_, s.want);
    }
}

TEST_F(PowerPolicyTest, TheCountryCodeComesFromTelephonyOrOnABcm4377FromTheCountryManager) {
    use({.telephonyCode = "fr", .locationCode = "de"});
    EXPECT_TRUE(policy_->updateCountryCode());
    EXPECT_EQ(policy_->countryCode(), "fr");
    EXPECT_FALSE(policy_->updateCountryCode()) << "the same code is no change";
    use({.bcm4377 = true, .telephonyCode = "fr", .locationCode = "de"});
    EXPECT_TRUE(policy_->updateCountryCode());
    EXPECT_EQ(policy_->countryCode(), "de");

    // The telephony layer's news is taken on the LE client queue.
    use({.telephonyCode = "us"});
    ScalablePipeManager::instance()->registrationStatusChanged();
    // The empty block waits its turn behind the work already queued, so the code is read only
    // after the news was handled.
    GetShoalkitQueue()->sync([] {});
    EXPECT_EQ(policy_->countryCode(), "us");
    // "XZ" is passed while telephony still says "us", so a policy that took the argument would
    // show up in the next check.
    ScalablePipeManager::instance()->countryCodeChanged("XZ", 0, 1, 1);
    GetShoalkitQueue()->sync([] {});
    EXPECT_EQ(policy_->countryCode(), "us") << "the news' own values are not taken";
}

TEST_F(PowerPolicyTest, WirelessChargingChangesTheLimitsOnlyWhereSupportedAndReady) {
    use({.epa = true});
    // The upgrade comes first so that there are limits to change; its own commands are then
    // cleared from the record.
    policy_->enableEpa(nullptr, &kAddress, false);
    calls_.clear();
    policy_->updatePowerSource(2, true, true);
    EXPECT_TRUE(calls_.empty()) << "not a platform with wireless charging power";
    // No reset here: the upgrade made above still holds, and only the platform's charging support
    // changes.
    use({.epa = true, .charging = true});
    policy_->updatePowerSource(2, false, true);
    EXPECT_TRUE(calls_.empty()) << "the stack is not ready";
    // A call that comes before the stack is ready is dropped whole, the charging state included.
    EXPECT_FALSE(policy_->wirelessCharging());
    policy_->updatePowerSource(2, true, true);
    // Only the second field moves, from 0 to 5; the powers and the threshold stay as the upgrade
    // set them.
    EXPECT_EQ(calls_, (Calls{"all 3 5 40 20 -69", "all 4 5 40 20 -69"}));
    EXPECT_TRUE(policy_->wirelessCharging());
    calls_.clear();
    policy_->updatePowerSource(1, true, false);
    EXPECT_TRUE(calls_.empty()) << "without the upgrade assertion only the state changes";
    EXPECT_FALSE(policy_->wirelessCharging());
    // An upgrade while charging carries mode 5.
    policy_->updatePowerSource(2, true, false);
    calls_.clear();
    policy_->enableEpa(nullptr, &kAddress, false);
    // Stops the test before the indexing below could run past a short list. Index 0 is the "sar"
    // command, so the first limits command is at index 1.
    ASSERT_GE(calls_.size(), 3u);
    EXPECT_EQ(calls_[1], "all 3 5 40 20 -69");
}

} // namespace
} // namespace kelp
