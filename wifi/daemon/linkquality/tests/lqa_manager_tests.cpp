// The link-quality manager of a device manager: created with it, on its run
// loop while it is scheduled, enabled by the device's capabilities; the
// trigger-disconnect configuration, its defaults and its dump.
#include <gtest/gtest.h>

#include "platform/deviceports/deviceports.h"
#include "platform/devicetraits/devicetraits.h"
#include "platform/malaise/malaise.h"
#include "platform/primlib/plist.h"
#include "wifi/daemon/devicemanager/tests/devicemanager_support.h"
#include "wifi/daemon/linkquality/wifi_lqa_manager.h"

namespace dmtest {
namespace {

class LQAManager : public DeviceManagerTest {};
class LQAManagerCapable : public DeviceManagerTest {
protected:
    const char* fixture() const override { return "devicemanager_tuning.plist"; } // capabilities 53/65: 65
};

TEST_F(LQAManager, EachDeviceManagerCreatesOneWithItsDefaultsAndSchedulesItOnItsRunLoop) {
    auto* lqa = dm_->lqaManager.get();
    ASSERT_TRUE(lqa);
    EXPECT_EQ(lqa->typeID(), WiFiLQAMgrGetTypeID());
    EXPECT_EQ(lqa->device, device_.get());
    EXPECT_EQ(WiFiLQAMgrGetCurrent(), lqa);
    EXPECT_EQ(lqa->triggerDisconnectContext, dm_.get());
    EXPECT_EQ(lqa->apEnvironmentContext, dm_.get());
    EXPECT_TRUE(lqa->lqaEnable && lqa->fallbackPref && lqa->systemPowerOn);
    EXPECT_EQ(lqa->lqaMode, 1);
    EXPECT_EQ(lqa->activeProbeSize, 1464u) << "the simulated interface has no MTU to read";
    EXPECT_EQ(WiFiLQAMgrTrgDiscPnoRssiThres(lqa), -70);
    EXPECT_EQ(lqa->runLoop, nullptr);

    openAndSchedule();
    EXPECT_EQ(lqa->runLoop, &loop());
    EXPECT_EQ(lqa->runLoopMode, runloop::kDefaultMode);
    ASSERT_TRUE(lqa->probeDoneSource && lqa->malaiseInputSource && lqa->dnsFailureSource);
    EXPECT_FALSE(lqa->lqaEnable) << "a device without the trigger-disconnect capability";
    // Timers are parked ten years ahead.
    EXPECT_GT(lqa->activeProbeTimer->nextFireTime() - runloop::Clock::now(), std::chrono::hours(24 * 365 * 9));

    WiFiDeviceManagerClose(dm_.get(), 0);
    EXPECT_EQ(lqa->runLoop, nullptr);
    EXPECT_TRUE(lqa->runLoopMode.empty());
}

TEST_F(LQAManagerCapable, OpeningADeviceThatTriggersDisconnectsEnablesItAggressively) {
    openAndSchedule();
    auto* lqa = dm_->lqaManager.get();
    EXPECT_TRUE(lqa->lqaEnable);
    EXPECT_TRUE(lqa->aggrTD);
    EXPECT_TRUE(logHas("WiFiLQAMgrSetLQAEnable: LQAConfigChange En: 1 lqaMode: 1"));
}

TEST_F(LQAManager, SetupAndSettersAnswerAsTheirInputsSay) {
    EXPECT_EQ(WiFiLQAMgrCreate(nullptr, nullptr), nullptr);
    EXPECT_TRUE(logHas("WiFiLQAMgrCreate: LQAManager Create Failed"));
    EXPECT_EQ(WiFiLQAMgrSetLQAEnable(nullptr, true, true), -3900);
    EXPECT_TRUE(logHas("WiFiLQAMgrSetLQAEnable, LQAManagerRef is NULL"));
    EXPECT_EQ(WiFiLQAMgrTrgDiscPnoRssiThres(nullptr), 0);
    WiFiLQAMgrScheduleWithRunLoop(dm_->lqaManager.get(), &loop(), nullptr);
    EXPECT_TRUE(logHas("LQA runLoopMode is null"));
    EXPECT_EQ(dm_->lqaManager->runLoop, nullptr);

    auto* lqa = dm_->lqaManager.get();
    EXPECT_EQ(WiFiLQAMgrSetSystemWakeState(lqa, true), -3900);
    EXPECT_TRUE(logHas("systemPowerOn was set to 1"));
    lqa->roamTriggered = true;
    EXPECT_EQ(WiFiLQAMgrSetSystemWakeState(lqa, false), 0);
    EXPECT_FALSE(lqa->roamTriggered);

    // Disabled: these inputs are lost.
    EXPECT_EQ(WiFiLQAMgrSetLQAEnable(lqa, false, false), 0);
    WiFiLQAMgrSetFallbackPref(lqa, false);
    WiFiLQAMgrSetMotionState(lqa, 2, 5.0);
    WiFiLQAMgrSetLastTrgDiscTime(lqa, 0);
    EXPECT_TRUE(lqa->fallbackPref);
    EXPECT_EQ(lqa->motionState, 0);
    EXPECT_EQ(lqa->timeSinceLastTrgDisc, 0);
    EXPECT_EQ(WiFiLQAMgrSetLQAEnable(lqa, true, false), 0);
    WiFiLQAMgrSetLastTrgDiscTime(lqa, 0);
    EXPECT_EQ(lqa->timeSinceLastTrgDisc, -1);

    // RNF alone leaves the tables; aggressive mode with it switches them on,
    // and off again restores only bracket 0.
    EXPECT_EQ(WiFiLQAMgrSetRNFState(lqa, true), 0);
    EXPECT_EQ(lqa->rssiBracketConfig[0].txPer[0].minTxFrms, 5);
    EXPECT_EQ(WiFiLQAMgrSetLQAEnable(lqa, true, true), 0);
    EXPECT_EQ(lqa->rssiBracketConfig[0].txPer[0].minTxFrms, 200);
    EXPECT_EQ(lqa->rssiBracketConfig[1].txPer[1].enable, true);
    EXPECT_EQ(WiFiLQAMgrSetRNFState(lqa, false), 0);
    EXPECT_EQ(lqa->rssiBracketConfig[0].txPer[0].minTxFrms, 5);
    EXPECT_FALSE(lqa->rssiBracketConfig[0].txPer[1].enable);
    EXPECT_TRUE(lqa->rssiBracketConfig[1].txPer[1].enable) << "bracket 1 keeps the aggressive rows";

    LQAConfig config{2, 1, 1, 1};
    EXPECT_EQ(WiFiLQAMgrSetLQAConfig(lqa, &config), 0);
    EXPECT_FALSE(WiFiLQAMgrTrgDiscLoggingEnabled()) << "follows askToDisc, which nothing sets";
    EXPECT_EQ(lqa->lqaMode, 2);
}

// The device description with "Traits" set to `traits`; the rest (the
// interface the device manager was made for) stays as it is.
void describeTraits(Ref<prim::Dictionary> traits) {
    auto read = prim::readPlistFile(deviceports::descriptionPath());
    ASSERT_TRUE(read);
    auto* current = dynamic_cast<prim::Dictionary*>(read.value().get());
    ASSERT_TRUE(current);
    auto description = current->copy(1);
    description->set("Traits", traits);
    ASSERT_TRUE(deviceports::writeDescription(*description).ok());
    devicetraits::reload();
}

TEST_F(LQAManager, AnAudioAccessoryStartsWithItsOwnRssiLimits) {
    describeTraits(prim::dict({{"DeviceClassNumber", 7}}));
    auto accessory = Ref<WiFiLQAMgr>::adopt(WiFiLQAMgrCreate(nullptr, device_.get()));
    describeTraits(prim::Dictionary::make());
    ASSERT_TRUE(accessory);
    EXPECT_TRUE(logHas("Audio accessory detected"));
    EXPECT_TRUE(accessory->audioAccessory);
    EXPECT_EQ(accessory->goodRssi, -80);
    EXPECT_EQ(accessory->rssiBrcks, (std::array<int32_t, 3>{-85, -85, -90}));
    EXPECT_EQ(WiFiLQAMgrTrgDiscPnoRssiThres(accessory.get()), -75);

    // Any other class keeps the defaults.
    auto phone = Ref<WiFiLQAMgr>::adopt(WiFiLQAMgrCreate(nullptr, device_.get()));
    ASSERT_TRUE(phone);
    EXPECT_FALSE(phone->audioAccessory);
    EXPECT_EQ(phone->goodRssi, -75);
    EXPECT_EQ(phone->rssiBrcks, (std::array<int32_t, 3>{-80, -85, -90}));
}

TEST(LQAProbeSize, TheInterfaceMtuBoundsIt) {
    const struct {
        int64_t mtu;
        uint32_t size;
    } cases[] = {{-1, 1464}, {36, 1464}, {37, 37}, {1280, 1280}, {1500, 1464}, {9000, 1464}};
    for (const auto& c : cases) EXPECT_EQ(WiFiLQAMgrProbeSizeForMTU(1464, c.mtu), c.size) << c.mtu;
}

TEST(LQARoam, PossibleByApEnvironmentAndAggressiveMode) {
    auto lqa = prim::make<WiFiLQAMgr>();
    const struct {
        int32_t env;
        bool aggressive;
        bool possible;
    } cases[] = {{0, false, false}, {1, false, false}, {3, false, true}, {4, false, true},
                 {0, true, false},  {1, true, true},   {3, true, true},  {4, true, true}};
    for (const auto& c : cases) {
        lqa->apEnvironment = c.env;
        lqa->aggrTD = lqa->rnfState = c.aggressive;
        EXPECT_EQ(WiFiLQAMgrIsRoamPossible(lqa.get()), c.possible) << c.env << " " << c.aggressive;
    }
    EXPECT_TRUE(WiFiLQAMgrIsRoamPossible(nullptr));
}

// Off 2.4 GHz matters only when aggressive mode and RNF are both on.
TEST(LQARoam, ABss24GHzNeedsAnotherApToRoamInAggressiveMode) {
    auto lqa = prim::make<WiFiLQAMgr>();
    lqa->apEnvironment = 3;
    const struct {
        int channel;
        bool aggressive;
        bool possible;
    } cases[] = {{6, false, true}, {6, true, false}, {36, true, true}, {36, false, true}};
    for (const auto& c : cases) {
        lqa->currentNetwork = known("Cafe", prim::dict({{"CHANNEL", c.channel}}));
        lqa->aggrTD = lqa->rnfState = c.aggressive;
        EXPECT_EQ(WiFiLQAMgrIsRoamPossible(lqa.get()), c.possible) << c.channel << " " << c.aggressive;
    }
}

// ---- The configuration dictionary ------------------------------------------------

using Value = Ref<prim::Value>;

struct ConfigCase {
    const char* name;
    std::vector<std::pair<const char*, Value>> entries;
    int32_t result;
    std::function<void(const WiFiLQAMgr&)> check;
    const char* logged; // a line the case must log, or null
};

Value b(bool v) { return prim::boolean(v); }
Value n(int64_t v) { return prim::num(v); }
Value d(double v) { return prim::Number::fromDouble(v); }
Value s(const char* v) { return prim::str(v); }

class LQAConfigTable : public LQAManager {};

TEST_F(LQAConfigTable, DictionariesApplyInOrderKeepDefaultsForWhatIsMissingOrWrongAndDumpTheResult) {
    const std::vector<ConfigCase> cases = {
        {"empty: defaults kept, dumped", {}, 0,
         [](const WiFiLQAMgr& m) {
             EXPECT_EQ(m.rssiBrcks, (std::array<int32_t, 3>{-80, -85, -90}));
             EXPECT_EQ(m.goodRssi, -75);
             EXPECT_FLOAT_EQ(m.actPrTxPer, 0.5f);
         },
         "RssiBrcks: {-80 -85 -90} GoodRssi: -75 ajRssi:  10 lqaEnable: 1"},
        {"hysteresis uses the current threshold", {{"trgDiscRssiHysterisis", n(5)}}, 0,
         [](const WiFiLQAMgr& m) { EXPECT_EQ(m.goodRssi, -75); }, nullptr},
        {"threshold then hysteresis", {{"trgDiscPoorRssiThres", n(-78)}, {"trgDiscRssiHysterisis", n(6)}}, 0,
         [](const WiFiLQAMgr& m) {
             EXPECT_EQ(m.rssiBrcks[0], -78);
             EXPECT_EQ(m.goodRssi, -72);
             EXPECT_EQ(WiFiLQAMgrTrgDiscPnoRssiThres(const_cast<WiFiLQAMgr*>(&m)), -68);
         },
         nullptr},
        {"percent as a fraction, dumped as percent", {{"trgDiscActiveProbePer", n(30)}}, 0,
         [](const WiFiLQAMgr& m) { EXPECT_FLOAT_EQ(m.actPrTxPer, 0.3f); }, "ActPrTxPer: 30.0"},
        {"a number is not a boolean: disables", {{"trgDiscEnable", n(1)}}, 0,
         [](const WiFiLQAMgr& m) { EXPECT_FALSE(m.lqaEnable); }, "lqaEnable: 0"},
        {"wrong-typed numbers keep the defaults",
         {{"trgDiscPoorRssiThres", s("-60")}, {"trgDiscMode", b(true)}, {"trgDiscNumActiveProbes", Dictionary::make()}},
         0,
         [](const WiFiLQAMgr& m) {
             EXPECT_EQ(m.rssiBrcks[0], -80);
             EXPECT_EQ(m.lqaMode, 1);
             EXPECT_EQ(m.numActProbes, 3);
         },
         "NumActProbes:   3"},
        {"numbers beyond 32 bits keep the defaults",
         {{"trgDiscAjoinRssiHysterisis", n(int64_t(1) << 40)}, {"trgDiscMalFailCreditThres", d(1e20)}}, 0,
         [](const WiFiLQAMgr& m) {
             EXPECT_EQ(m.ajRssi, 10);
             EXPECT_EQ(m.malThres, 1u);
         },
         nullptr},
        {"no range limit: a percent above 100", {{"trgDiscActiveProbePer", n(150)}, {"trgDiscPoorRssiThres", n(20)}}, 0,
         [](const WiFiLQAMgr& m) {
             EXPECT_FLOAT_EQ(m.actPrTxPer, 1.5f);
             EXPECT_EQ(m.rssiBrcks[0], 20);
         },
         nullptr},
        {"index out of range: earlier keys stay, no dump",
         {{"trgDiscMode", n(2)}, {"trgDiscTxPerSigEnable", b(true)}, {"trgDiscTblIndex", n(3)},
          {"trgDiscTxPerThres", n(40)}, {"trgDiscMinTxFrames", n(8)}},
         -3900,
         [](const WiFiLQAMgr& m) {
             EXPECT_EQ(m.lqaMode, 2);
             EXPECT_EQ(m.rssiBracketConfig[0].txPer[0].minTxFrms, 5);
         },
         "WiFiLQAMgrSetTrgDiscParams: TrgDiscTxPerThres - Invalid TblIndex <0, 3>"},
        {"negative index", {{"trgDiscFwTxPerSigEnable", b(true)}, {"trgDiscTblIndex", n(-1)},
                            {"trgDiscFwTxPerThres", n(40)}, {"trgDiscMinFwTxFrames", n(8)}},
         -3900, [](const WiFiLQAMgr&) {}, "Invalid TblIndex <0, 3>"},
        {"incomplete section", {{"trgDiscTxPerSigEnable", b(true)}, {"trgDiscTblIndex", n(1)}}, -3900,
         [](const WiFiLQAMgr& m) { EXPECT_FLOAT_EQ(m.rssiBracketConfig[1].txPer[0].txPer, 0.25f); },
         "WiFiLQAMgrSetTrgDiscParams: TrgDiscTxPerThres - Missing Params"},
        {"a wrong-typed required key counts as missing",
         {{"trgDiscBcnPerSigEnable", b(true)}, {"trgDiscBcnPerThres", s("50")}, {"trgDiscMinBcnSched", n(4)}}, -3900,
         [](const WiFiLQAMgr& m) { EXPECT_EQ(m.rssiBracketConfig[0].bcnPer.minBcnSched, 20); }, "Missing Params"},
        {"Tx section without retry factor keeps it",
         {{"trgDiscTxPerSigEnable", b(false)}, {"trgDiscTblIndex", n(2)}, {"trgDiscTxPerThres", n(20)},
          {"trgDiscMinTxFrames", n(9)}, {"trgDiscNumActiveProbes", n(4)}},
         0,
         [](const WiFiLQAMgr& m) {
             const auto& row = m.rssiBracketConfig[2].txPer[0];
             EXPECT_FALSE(row.enable);
             EXPECT_EQ(row.minTxFrms, 9);
             EXPECT_FLOAT_EQ(row.txPer, 0.2f);
             EXPECT_EQ(row.retryFactor, 0);
         },
         nullptr},
        {"FW section takes the shared host PER, Tx rows untouched",
         {{"trgDiscFwTxPerSigEnable", b(true)}, {"trgDiscTblIndex", n(1)}, {"trgDiscFwTxPerThres", n(60)},
          {"trgDiscMinFwTxFrames", n(12)}, {"trgDiscTxPerThres", n(40)}},
         0,
         [](const WiFiLQAMgr& m) {
             const auto& row = m.rssiBracketConfig[1].fwTxPer[0];
             EXPECT_FLOAT_EQ(row.txPer, 0.4f);
             EXPECT_FLOAT_EQ(row.fwTxPer, 0.6f);
             EXPECT_EQ(row.fwMinTxFrms, 12);
             EXPECT_EQ(row.minHostFrames, -1);
             EXPECT_FLOAT_EQ(m.rssiBracketConfig[1].txPer[0].txPer, 0.25f);
         },
         "FwTxPer: {75.0 60.0 50.0}"},
        {"beacon section sets bracket 0",
         {{"trgDiscBcnPerSigEnable", b(true)}, {"trgDiscBcnPerThres", n(80)}, {"trgDiscMinBcnSched", n(30)}}, 0,
         [](const WiFiLQAMgr& m) {
             EXPECT_FLOAT_EQ(m.rssiBracketConfig[0].bcnPer.bcnTxPer, 0.8f);
             EXPECT_EQ(m.rssiBracketConfig[0].bcnPer.minBcnSched, 30);
             EXPECT_EQ(m.rssiBracketConfig[0].bcnPer.minHostFrames, 15);
         },
         "MinBcnSched: {30 20 10}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto lqa = Ref<WiFiLQAMgr>::adopt(WiFiLQAMgrCreate(nullptr, device_.get()));
        ASSERT_TRUE(lqa);
        WiFiLoggingResetBuffer();
        auto dict = Dictionary::make();
        for (const auto& [key, value] : c.entries) dict->set(key, value);
        EXPECT_EQ(WiFiLQAMgrSetTrgDiscParams(lqa.get(), dict.get()), c.result);
        c.check(*lqa);
        if (c.logged) EXPECT_TRUE(logHas(c.logged)) << WiFiLoggingCopyBufferText();
        EXPECT_EQ(logHas("TrgDiscConfig - Misc Sig"), c.result == 0) << "dumped exactly when applied";
    }
    EXPECT_EQ(WiFiLQAMgrSetTrgDiscParams(nullptr, Dictionary::make().get()), -3900);
    EXPECT_EQ(WiFiLQAMgrSetTrgDiscParams(dm_->lqaManager.get(), nullptr), -3900);
}

} // namespace
} // namespace dmtest
