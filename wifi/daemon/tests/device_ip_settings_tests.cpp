// Device settings, reads, debug and test commands against the simulated
// driver (wifidriver, one interface en0), with the device's busy retry.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/deviceports/deviceports.h"
#include "platform/devicetraits/devicetraits.h"
#include "platform/log/log.h"
#include "platform/primlib/values.h"
#include "platform/testing/helper_process.h"
#include "platform/wifidriver/wifidriver.h"
#include "wifi/daemon/tests/core_support.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_device_settings.h"
#include "wifi/daemon/wifi_device_scan.h"
#include "wifi/daemon/wifi_virtual_interface.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/driverapi/corvex80211.h"

namespace {

using namespace tessel;
using prim::Ref;

// Exercises a WiFiDevice's settings, reads, debug and test commands against a wifidriver helper
// process that answers for en0. SetUp describes the hardware, starts the driver, creates the
// device and gives it an open session bound to en0, in that order. Cases then arm driver errors
// with failNext and watch the result through return codes, device_->settings, registry properties
// and the log. Waits between retries are replaced by the counter gSleeps, so no real time passes.
bool logContains(const std::string& text) { return WiFiLoggingCopyBufferText().find(text) != std::string::npos; }
// The returned Ref lives until the end of the full expression, so str("en9").get() can be passed
// to a call but must not be stored.
Ref<prim::String> str(const char* s) { return prim::str(s); }

// Writes a device tree of wlan, its controller and en0, plus the trait that tells an internal
// install from a customer one. Cases call it again halfway through to switch the trait. A failed
// ASSERT in here leaves just this helper, not the caller.
void describeHardware(bool internalInstall) {
    auto en0 = prim::dict({{"name", "en0"},
                           {"superclasses", prim::array({"IO80211Interface"})},
                           {"properties", prim::dict({{"BSD Name", "en0"}})}});
    auto core = prim::dict({{"name", "CorvexBCMWLANCore"},
                            {"superclasses", prim::array({"IO80211Controller"})},
                            {"children", prim::array({en0})}});
    auto wlan = prim::dict({{"name", "wlan"}, {"services", prim::array({core})}});
    auto description = prim::dict({{"DeviceTree", prim::dict({{"children", prim::array({wlan})}})},
                                   {"Traits", prim::dict({{"corvex-internal-install", internalInstall}})}});
    ASSERT_TRUE(deviceports::writeDescription(*description).ok());
    // Traits are read afresh after the write, so a second call within a case takes effect for a
    // device that already exists.
    devicetraits::reload();
}

int gSleeps = 0;

class DeviceSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        describeHardware(false);
        WiFiLoggingResetBuffer();
        gSleeps = 0;
        // Checks the half-second pause and counts it instead of sleeping; six retries would
        // otherwise cost three seconds.
        WiFiDeviceSetRetrySleepForTesting([](double seconds) {
            EXPECT_DOUBLE_EQ(seconds, 0.5);
            ++gSleeps;
        });
        driver_ = std::make_unique<tessel::testing::HelperProcess>("wifidriver", std::vector<std::string>{"--interface", "en0"});
        // Opening a session needs a running driver, so SetUp waits for its ready line before going
        // on.
        ASSERT_TRUE(driver_->waitForLine("wifidriver ready"));
        auto service = deviceports::matchingService(deviceports::Matching::byBSDName("en0"));
        // WiFiDeviceCreate hands over a reference; adopt takes it without adding another, which
        // would leak the device.
        device_ = Ref<WiFiDevice>::adopt(WiFiDeviceCreate(nullptr, service));
        ASSERT_TRUE(device_);
        CorvexSessionRef session = nullptr;
        ASSERT_EQ(Corvex80211Open(&session), 0);
        // Handed over before the bind, so the session has an owner even if the ASSERT on the next
        // line ends SetUp.
        device_->session = session; // owned by the device from here
        ASSERT_EQ(Corvex80211BindToInterface(session, str("en0").get()), 0);
        en0_ = str("en0");
    }
    // The device goes first because it holds a session with the driver, which is stopped only
    // after that. The sleep hook is cleared last, so it does not stay in force for whatever runs
    // next.
    void TearDown() override {
        device_ = nullptr;
        driver_.reset();
        WiFiDeviceSetRetrySleepForTesting(nullptr);
    }

    // The next `count` requests (of `request`, when given) fail with `code`.
    static void failNext(int count, int code, int request = -1) {
        // failNext(2, 16, 261) sends "fail 2 16 261". Without a request number the third field is
        // left out and the next requests of whatever kind fail.
        std::string line = "fail " + std::to_string(count) + " " + std::to_string(code);
        if (request >= 0) line += " " + std::to_string(request);
        std::string reply;
        ASSERT_EQ(wifidriver::control(line, &reply), 0);
        ASSERT_EQ(reply, "ok");
    }
    // Looks the service up anew on each call, so the value is the present one and not that of the
    // service found in SetUp.
    Ref<prim::Value> property(std::string_view key) {
        return deviceports::matchingService(deviceports::Matching::byBSDName("en0")).property(key);
    }

    std::unique_ptr<tessel::testing::HelperProcess> driver_;
    Ref<WiFiDevice> device_;
    wifi_core_test::ShownPrivateValues shownPrivate_; // log lines are checked with their values
    Ref<prim::String> en0_;
};

TEST_F(DeviceSettingsTest, ThermalIndexAndPowerBudgetReachTheDriver) {
    // 100 is the budget before anything was set.
    EXPECT_EQ(WiFiDeviceGetPowerBudget(device_.get()), 100);
    EXPECT_EQ(WiFiDeviceSetThermalIndex(device_.get(), 5), 0);
    int32_t index = -1;
    // The index makes a full round trip: it is set in the driver and read back from there, with -1
    // showing if nothing was written.
    EXPECT_EQ(WiFiDeviceGetCLTMIndex(device_.get(), &index), 0);
    EXPECT_EQ(index, 5);
    EXPECT_TRUE(logContains("WiFiDeviceSetThermalIndex: ifName en0, set 5, error 0"));
    EXPECT_EQ(WiFiDeviceSetPowerBudget(device_.get(), 70), 0);
    int32_t budget = 0;
    // ReadPowerBudget asks the driver, while GetPowerBudget returns the copy stored in the device.
    EXPECT_EQ(WiFiDeviceReadPowerBudget(device_.get(), &budget), 0);
    EXPECT_EQ(budget, 70);
    EXPECT_EQ(gSleeps, 0);
    // With a null device the getter has no error code to give and returns -1; the calls that
    // return a status give -3900.
    EXPECT_EQ(WiFiDeviceGetPowerBudget(nullptr), -1);
    EXPECT_EQ(WiFiDeviceSetThermalIndex(nullptr, 1), -3900);
    EXPECT_EQ(WiFiDeviceGetCLTMIndex(device_.get(), nullptr), -3900);
}

TEST_F(DeviceSettingsTest, BusyDriverIsRetriedSevenTimesAtMost) {
    struct Case {
        const char* name;
        int failures;
        int code;
        int32_t result;
        int sleeps;
    };
    // Codes 16 and 61 are retried, 5 is returned at once. Two failures mean two pauses and success
    // on the third attempt. Seven failures use up all seven attempts with six pauses between them,
    // and the last code, 16, comes back to the caller.
    const Case cases[] = {
        {"busy twice", 2, 16, 0, 2},
        {"refused then ready", 1, 61, 0, 1},
        {"busy seven times", 7, 16, 16, 6},
        {"not retried", 1, 5, 5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The loop stays within one case, so SetUp does not clear the count between rows.
        gSleeps = 0;
        // Request 261 is the one that sets the power budget. Each row uses up exactly the failures
        // it arms, so none are left for the next row.
        failNext(c.failures, c.code, 261);
        // The stored budget changes whatever the driver says.
        EXPECT_EQ(WiFiDeviceSetPowerBudget(device_.get(), 40 + c.failures), c.result);
        EXPECT_EQ(gSleeps, c.sleeps);
        // The budgets are 42, 41, 47 and 41, so each row's value differs from the one stored
        // before it and an unchanged budget would show.
        EXPECT_EQ(WiFiDeviceGetPowerBudget(device_.get()), 40 + c.failures);
    }
}

TEST_F(DeviceSettingsTest, HardwareVersionIsKeptAfterFirstSuccess) {
    failNext(1, 5, 44);
    // A failed read is not remembered as an answer: the next call asks the driver again and
    // succeeds.
    EXPECT_EQ(WiFiDeviceGetHardwareVersion(device_.get()), nullptr);
    EXPECT_TRUE(logContains("WiFiDeviceGetHardwareVersion: Error copying hardware version 5"));
    prim::String* version = WiFiDeviceGetHardwareVersion(device_.get());
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->value(), "simulated 802.11");
    // This failure is never taken. Were the driver asked again, the next call would return null
    // instead of the same pointer; the device keeps the string, so the caller gets no reference to
    // release.
    failNext(1, 5, 44);
    EXPECT_EQ(WiFiDeviceGetHardwareVersion(device_.get()), version); // not asked again
    EXPECT_EQ(WiFiDeviceGetHardwareVersion(nullptr), nullptr);
}

TEST_F(DeviceSettingsTest, WiFiDirectModeIsSentOnlyWhenItChanges) {
    // The armed failure proves that setting mode 0 sends nothing: it is still there for the call
    // after it, which returns 5.
    failNext(1, 5, 91);
    EXPECT_EQ(WiFiDeviceSetWiFiDirectMode(device_.get(), en0_.get(), 0), 0); // the current mode: no request
    EXPECT_EQ(WiFiDeviceSetWiFiDirectMode(device_.get(), en0_.get(), 2), 5);
    // A refused mode is not stored. If it were, the second attempt with 2 would look like no
    // change and never be sent.
    EXPECT_EQ(device_->settings.wifiDirectMode, 0);
    EXPECT_EQ(WiFiDeviceSetWiFiDirectMode(device_.get(), en0_.get(), 2), 0);
    EXPECT_EQ(device_->settings.wifiDirectMode, 2);
    // The interface name is checked as well: one the device does not know gives -3900 and a log
    // line.
    EXPECT_EQ(WiFiDeviceSetWiFiDirectMode(device_.get(), str("en9").get(), 1), -3900);
    EXPECT_TRUE(logContains("Unknown interface en9"));
    EXPECT_EQ(WiFiDeviceSetBackgroundScan(device_.get(), str("en9").get(), prim::dict().get()), -3900);
}

TEST_F(DeviceSettingsTest, LocaleNeedsAnAcceptedCountryCode) {
    // Both a number and a one-character string are refused. The code must be a string such as
    // "US"; the numeric country code 840 is not converted.
    EXPECT_EQ(WiFiDeviceSetLocale(device_.get(), prim::num(840).get()), -3900);
    EXPECT_EQ(WiFiDeviceSetLocale(device_.get(), str("1").get()), -3900);
    EXPECT_TRUE(logContains("WiFiDeviceSetLocale: Invalid iso country code"));
    EXPECT_EQ(WiFiDeviceSetLocale(nullptr, str("US").get()), -3900);
    EXPECT_EQ(WiFiDeviceSetLocale(device_.get(), str("US").get()), 0);
    failNext(1, 5, 51);
    // A well-formed code gets as far as the driver, whose own error 5 is passed on unchanged.
    EXPECT_EQ(WiFiDeviceSetLocale(device_.get(), str("DE").get()), 5);
    EXPECT_TRUE(logContains("Error setting locale 5"));
}

TEST_F(DeviceSettingsTest, ScanBackoffReportOnlyOnInternalInstalls) {
    // Armed before the blocked call to show that the refusal happens ahead of the driver: the
    // failure is used up only after the switch to an internal install.
    failNext(1, 5, 264);
    EXPECT_EQ(WiFiDeviceSetScanBackoffReport(device_.get(), en0_.get(), 1), -3900);
    EXPECT_TRUE(logContains("Scan backoff reporting blocked on customer builds"));
    // The same device object is used afterwards, so the install type is looked at on each call and
    // not kept from creation.
    describeHardware(true);
    EXPECT_EQ(WiFiDeviceSetScanBackoffReport(device_.get(), en0_.get(), 1), 5); // the armed failure: first request
    EXPECT_EQ(WiFiDeviceSetScanBackoffReport(device_.get(), en0_.get(), 3), 0);
    EXPECT_TRUE(logContains("WiFiDeviceSetScanBackoffReport: ifName en0, state 0x3, error 0"));
}

TEST_F(DeviceSettingsTest, RoamParamsProfiles) {
    struct Case {
        int32_t type, offset;
        int64_t profile;
        bool multiAP;
        int64_t offsetOut;
    };
    // Types 4, 3, 2 and 5 map to profiles 3, 2, 1 and 0, and of these just type 4 turns multi-AP
    // on. The offset comes out as 0 or 1: 2 gives 0 and 3 gives 1.
    const Case cases[] = {{4, 0, 3, true, 0}, {3, 1, 2, false, 1}, {2, 2, 1, false, 0}, {5, 3, 0, false, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        WiFiDeviceSetRoamParams(device_.get(), en0_.get(), c.type, c.offset);
        // The outcome is read from en0's registry property, where the setter leaves it.
        auto params = prim::cast<prim::Dictionary>(property("IO80211InterfaceRoamParams"));
        ASSERT_TRUE(params);
        EXPECT_EQ(params->getInt("IO80211InterfaceRoamProfile"), c.profile);
        EXPECT_EQ(params->getBool("IO80211InterfaceRoamMultiAP"), c.multiAP);
        EXPECT_EQ(params->getInt("IO80211InterfaceRoamProfileOffset"), c.offsetOut);
    }
}

TEST_F(DeviceSettingsTest, PropertyWriteByStringOrRequestNumber) {
    // A string key writes a registry property. For this key the device also keeps its own WoW and
    // low-power flags, which the two getters below report.
    WiFiDeviceSetProperty(device_.get(), en0_.get(), "IO80211InterfaceWoWParams",
                          prim::dict({{"IO80211InterfaceEnableWoW", true},
                                      {"IO80211InterfaceEnableLowPwrAssocMode", 1}}));
    EXPECT_TRUE(WiFiDeviceIsWoWEnabled(device_.get()));
    EXPECT_FALSE(WiFiDeviceIsLowPowerAssocModeEnabled(device_.get())); // only the boolean true counts
    EXPECT_TRUE(logContains("Setting WoW params to"));
    EXPECT_TRUE(property("IO80211InterfaceWoWParams"));
    // The unsigned literal selects the overload that takes a request number. Request 258 sets the
    // thermal index, so GetCLTMIndex reads the 9 back.
    WiFiDeviceSetProperty(device_.get(), en0_.get(), 258u, 9);
    int32_t index = 0;
    EXPECT_EQ(WiFiDeviceGetCLTMIndex(device_.get(), &index), 0);
    EXPECT_EQ(index, 9);
    // The empty dictionary names an unknown interface and is dropped before the stored flags are
    // touched, so WoW stays enabled.
    WiFiDeviceSetProperty(device_.get(), str("en9").get(), "IO80211InterfaceWoWParams", prim::dict());
    EXPECT_TRUE(logContains("Unknown interface en9"));
    EXPECT_TRUE(WiFiDeviceIsWoWEnabled(device_.get()));
}

TEST_F(DeviceSettingsTest, SmallSetsAndReads) {
    // The library has no encoding for request 234.
    EXPECT_EQ(WiFiDeviceSetLeakyAPLearningMode(device_.get(), en0_.get(), true), -3903);
    // A missing argument or device is just logged here: the result is 0, unlike the -3900 of the
    // setters above.
    EXPECT_EQ(WiFiDeviceSetRoam(device_.get(), nullptr), 0);
    EXPECT_EQ(WiFiDeviceChipReset(nullptr, prim::dict().get()), 0);
    EXPECT_TRUE(logContains("WiFiDeviceSetRoam: bssidInfo is NULL!"));
    EXPECT_TRUE(logContains("WiFiDeviceChipReset: deviceRef is NULL!"));
    // Copy functions return an owned reference, so it is adopted to be released at the end of the
    // case.
    auto history = Ref<prim::String>::adopt(WiFiDeviceCopyAssociationHistory(device_.get()));
    ASSERT_TRUE(history);
    // No join attempts yet: the driver's serialised empty array.
    EXPECT_EQ(history->value().rfind("<array", 0), 0u);
    WiFiDeviceSetWapiEnabled(device_.get(), true);
    EXPECT_TRUE(device_->settings.wapiEnabled);
    EXPECT_TRUE(logContains("WiFiDeviceSetWapiEnabled: Set WAPI ENABLED"));
    // Statistics and state of the device's own interface: none.
    EXPECT_EQ(WiFiDeviceCopyInterfaceStats(device_.get(), en0_.get()), nullptr);
    EXPECT_EQ(WiFiDeviceCopyInterfaceStateInfo(device_.get(), en0_.get()), nullptr);
    EXPECT_TRUE(logContains("WiFiDeviceCopyInterfaceStateInfo: error -3903"));
    // An unknown name also gives null, but with its own log message, which tells it apart from a
    // known interface without statistics.
    EXPECT_EQ(WiFiDeviceCopyInterfaceStats(device_.get(), str("p2p7").get()), nullptr);
    EXPECT_TRUE(logContains("WiFiDeviceCopyInterfaceStats: unknown interface p2p7"));
}

TEST_F(DeviceSettingsTest, LastSSIDInfo) {
    // A pair of output slots: the first takes the SSID last attempted, and either stays null when
    // the device has nothing for it.
    prim::Data* out[2] = {nullptr, nullptr};
    WiFiDeviceCopyLastSSIDInfo(device_.get(), out);
    EXPECT_EQ(out[0], nullptr);
    EXPECT_EQ(out[1], nullptr);
    device_->settings.lastAttemptedSSID = prim::bytes(std::string_view("Cafe"));
    WiFiDeviceCopyLastSSIDInfo(device_.get(), out);
    // The caller owns what the function puts in the slots and has to release it.
    auto attempted = Ref<prim::Data>::adopt(out[0]);
    ASSERT_TRUE(attempted);
    EXPECT_EQ(attempted->size(), 4u);
    EXPECT_NE(attempted.get(), device_->settings.lastAttemptedSSID.get()); // a copy
    EXPECT_EQ(out[1], nullptr);
    WiFiDeviceCopyLastSSIDInfo(device_.get(), nullptr);
    EXPECT_TRUE(logContains("lastSSIDInfo is NULL!"));
}

// Counts through the context pointer, which is the local `probes` of the case below; that variable
// must outlive the calls.
void onProbe(WiFiDevice*, void* context) { ++*static_cast<int*>(context); }
// Registered with a null context, so the callback leaves its code in a global.
uint64_t gMalaise = 0;
void onMalaise(WiFiDevice*, prim::String*, void*, uint64_t code) { gMalaise = code; }

TEST_F(DeviceSettingsTest, DebugCommands) {
    struct Case {
        const char* name;
        Ref<prim::Dictionary> command;
        int32_t result;
        const char* logged;
    };
    // The rows depend on their order because they share one device: the cache must be disabled
    // before "dump disabled" and enabled before "dump empty". Module 0 is the GAS cache with
    // commands 0 dump, 1 purge, 2 disable and 3 enable; module 2 is the active probe.
    const Case cases[] = {
        {"no module", prim::dict({{"DebugCommand", 0}}), -3900, nullptr},
        {"unknown module", prim::dict({{"DebugModule", 1}}), -3900, "Unknown debug module 1"},
        {"probe without callback", prim::dict({{"DebugModule", 2}}), 0, "Callback not registered"},
        {"GAS without command", prim::dict({{"DebugModule", 0}}), -3900, nullptr},
        {"disable", prim::dict({{"DebugModule", 0}, {"DebugCommand", 2}}), 0, "Disabled GAS cache"},
        {"dump disabled", prim::dict({{"DebugModule", 0}, {"DebugCommand", 0}}), 0, "GAS cache is disabled"},
        {"enable", prim::dict({{"DebugModule", 0}, {"DebugCommand", 3}}), 0, "Enabled GAS cache"},
        {"dump empty", prim::dict({{"DebugModule", 0}, {"DebugCommand", 0}}), 0, "GAS cache is empty"},
        {"purge", prim::dict({{"DebugModule", 0}, {"DebugCommand", 1}}), 0, nullptr},
        {"unknown command", prim::dict({{"DebugModule", 0}, {"DebugCommand", 9}}), -3900, "Unknown debug command 9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared per row, so a message from an earlier row cannot satisfy this one.
        WiFiLoggingResetBuffer();
        EXPECT_EQ(WiFiDeviceDebugCommand(device_.get(), en0_.get(), c.command.get()), c.result);
        if (c.logged) EXPECT_TRUE(logContains(c.logged));
    }
    EXPECT_TRUE(device_->vif.gasCacheEnabled);
    EXPECT_EQ(WiFiDeviceDebugCommand(device_.get(), en0_.get(), nullptr), -3900);
    int probes = 0;
    WiFiDeviceSetActiveProbeCallback(device_.get(), onProbe, &probes);
    // The same command as in the row without a callback: the result is 0 both times, and the
    // counter shows the difference.
    EXPECT_EQ(WiFiDeviceDebugCommand(device_.get(), en0_.get(), prim::dict({{"DebugModule", 2}}).get()), 0);
    EXPECT_EQ(probes, 1);
    WiFiDeviceSetMalaiseEventCallback(device_.get(), onMalaise, nullptr);
    // The code needs more than 32 bits. Cut to 32 it would be 0x34567890, so both the callback and
    // the logged decimal 78187493520 show that it arrives whole.
    WiFiDeviceReportMalaiseEvent(device_.get(), en0_.get(), 0x1234567890ull);
    EXPECT_EQ(gMalaise, 0x1234567890ull);
    EXPECT_TRUE(logContains("Reporting Malaise Event:failureCode:78187493520"));
}

TEST_F(DeviceSettingsTest, TestCommandSimulatesLinkConditions) {
    // A command for another interface is left untouched: its type key stays in the dictionary and
    // nothing is simulated.
    auto other = prim::dict({{"WiFiTestCommandInterfaceName", "en3"}, {"WiFiTestCommandType", 201}, {"enable", 1}});
    WiFiDeviceSetTestParams(device_.get(), other.get());
    EXPECT_TRUE(logContains("ignore this device en0, test interface en3"));
    EXPECT_TRUE(other->contains("WiFiTestCommandType"));
    EXPECT_EQ(device_->settings.simulateLink, 0);

    auto unknownType = prim::dict({{"WiFiTestCommandInterfaceName", "en0"}, {"WiFiTestCommandType", 202}, {"enable", 1}});
    WiFiDeviceSetTestParams(device_.get(), unknownType.get());
    // For the device's own interface the type key is taken out of the caller's dictionary even
    // when the type is unknown. Code that reuses a command dictionary has to put the key back.
    EXPECT_FALSE(unknownType->contains("WiFiTestCommandType"));
    EXPECT_EQ(device_->settings.simulateLink, 0);

    // The short command keys are renamed on the way in: rssi becomes RSSI, txFail becomes TXFAIL
    // and bcnSched becomes RXBEACONSCHED. The current-BSS and roam keys go into a nested
    // ROAM_STATE, and the candidates into its ROAM_CACHE array.
    auto on = prim::dict({{"WiFiTestCommandInterfaceName", "en0"},
                          {"WiFiTestCommandType", 201},
                          {"enable", 1},
                          {"rssi", -70},
                          {"txFail", 4},
                          {"bcnSched", 10},
                          {"curBssRssi", -71},
                          {"roamReason", 3},
                          {"roamCand1Rssi", -60},
                          {"roamCand3Rssi", -65}});
    WiFiDeviceSetTestParams(device_.get(), on.get());
    EXPECT_EQ(device_->settings.simulateLink, 1);
    auto lqm = device_->settings.simulatedLQM;
    ASSERT_TRUE(lqm);
    EXPECT_EQ(lqm->getInt("RSSI"), -70);
    EXPECT_EQ(lqm->getInt("TXFAIL"), 4);
    EXPECT_EQ(lqm->getInt("RXBEACONSCHED"), 10);
    // Keys the command did not give are left out, not filled with zero.
    EXPECT_FALSE(lqm->contains("SNR"));
    auto roam = lqm->getDict("ROAM_STATE");
    ASSERT_TRUE(roam);
    EXPECT_EQ(roam->getInt("RSSI"), -71);
    EXPECT_EQ(roam->getInt("ROAM_SCAN_REASON"), 3);
    EXPECT_FALSE(roam->contains("ROAM_SCAN_AGE"));
    auto cache = roam->getArray("ROAM_CACHE");
    ASSERT_TRUE(cache);
    // Candidates are packed without holes: 1 and 3 were given, so candidate 3 with -65 ends up at
    // index 1.
    ASSERT_EQ(cache->size(), 2u);
    EXPECT_EQ(cache->get<prim::Dictionary>(1)->getInt("RSSI"), -65);
    EXPECT_TRUE(logContains("Simulate Link Conditions is ENABLED"));

    auto off = prim::dict({{"WiFiTestCommandInterfaceName", "en0"}, {"WiFiTestCommandType", 201}, {"enable", 0}});
    WiFiDeviceSetTestParams(device_.get(), off.get());
    EXPECT_EQ(device_->settings.simulateLink, 0);
    // Switching off also drops the stored values, so a later enable cannot start from old ones.
    EXPECT_FALSE(device_->settings.simulatedLQM);
    EXPECT_TRUE(logContains("Simulate Link Conditions is DISABLED"));
}

// Does nothing, because the commands that get it here are refused before they could produce
// results.
void onResults(WiFiDevice*, prim::String*, prim::Array*, int32_t, void*) {}

TEST_F(DeviceSettingsTest, FailedEnqueueGivesBackItsReferences) {
    auto name = str("en0");
    auto params = prim::dict({{"x", 1}});
    // The counts are taken once the objects exist. A failure path that kept its reference to the
    // name or the parameters would leave them one higher.
    long nameRefs = name->retainCount(), paramRefs = params->retainCount();
    device_->power = 0; // commands are only taken while the radio is on
    // 82 is the result of a refused enqueue while the radio is off.
    EXPECT_EQ(WiFiDeviceGasStartAsync(device_.get(), name.get(), params.get(), onResults, nullptr), 82);
    EXPECT_EQ(WiFiDeviceScanAsync(device_.get(), name.get(), params.get(), onResults, nullptr), 82);
    EXPECT_EQ(WiFiDeviceSetBTState(device_.get(), name.get(), 1, 2), 82);
    EXPECT_EQ(name->retainCount(), nameRefs);
    EXPECT_EQ(params->retainCount(), paramRefs);
    // Ranging needs capability 58.
    EXPECT_EQ(WiFiDeviceRangingStartAsync(device_.get(), name.get(), prim::array({}).get(), onResults, nullptr),
              -3907);
    device_->controllerProperties->set("deviceCapabilities", prim::array({58}));
    EXPECT_EQ(WiFiDeviceRangingStartAsync(device_.get(), name.get(), params.get(), onResults, nullptr), 82);
    EXPECT_EQ(params->retainCount(), paramRefs);
    // Missing arguments are refused with -3900, again with the name's count unchanged.
    EXPECT_EQ(WiFiDeviceRangingStartAsync(device_.get(), nullptr, params.get(), onResults, nullptr), -3900);
    EXPECT_EQ(WiFiDeviceScanAsync(nullptr, name.get(), params.get(), onResults, nullptr), -3900);
    EXPECT_EQ(name->retainCount(), nameRefs);
}

} // namespace

namespace {

TEST_F(DeviceSettingsTest, VirtualInterfacesRefuseOwnInterfaceSettings) {
    // Built by hand and put straight into the device's interface table, so the name is known to
    // the device but belongs to a virtual interface. The refusals therefore carry another message
    // than "Unknown interface".
    auto vif = prim::make<WiFiVirtualInterface>();
    vif->parameters = prim::dict({{"VIRT_IF_NAME", "awdl0"}, {"VIRT_IF_ROLE", 7}});
    vif->device = device_.get();
    device_->interfaces->set("awdl0", vif);
    auto awdl = str("awdl0");
    EXPECT_EQ(WiFiDeviceSetWiFiDirectMode(device_.get(), awdl.get(), 1), -3900);
    EXPECT_TRUE(logContains("Set WiFi Direct Mode is not supported by awdl0"));
    EXPECT_EQ(WiFiDeviceSetBackgroundScan(device_.get(), awdl.get(), prim::dict().get()), -3900);
    EXPECT_TRUE(logContains("Set Background Scan is not supported by awdl0"));
    // On a customer install the scan backoff call would stop at the install check and never reach
    // the one for virtual interfaces.
    describeHardware(true);
    EXPECT_EQ(WiFiDeviceSetScanBackoffReport(device_.get(), awdl.get(), 1), -3900);
    EXPECT_TRUE(logContains("Set scan backoff report is not supported by awdl0"));
    EXPECT_EQ(device_->settings.wifiDirectMode, 0);
    // Taken out again so that the device does not still hold this hand-built interface when
    // TearDown releases it.
    device_->interfaces->remove("awdl0");
}

} // namespace
