// Controller debug overrides: the readers of enumerated, data and list
// values, the driver keys applied when the stack starts, the diversity
// overrides and the manual core-dump trigger.
#include "bluetooth/server/core/controller_debug_overrides.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/core/fault_recovery.h"
#include "bluetooth/server/core/tests/fresh_process.h"
#include "bluetooth/server/core/tests/prefs_test_support.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/transport/transport.h"
#include "platform/deviceports/deviceports.h"
#include "platform/devicetraits/devicetraits.h"
#include "platform/primlib/values.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

using namespace tessel;

TEST(ParseEnumValue, NumbersNamesAndIntegerText) {
    // The table's size serves as the limit as well as the number of names. The limit itself is
    // excluded: 6 is accepted and 7 is not.
    constexpr size_t kModes = std::size(kFirmwareTraceModeNames);
    struct Case {
        const char* what;
        prim::Ref<prim::Value> value;
        int64_t expected;
    };
    // Text may be a name or an integer whose prefix sets the base, and it has to be used up
    // completely, so "3abc" is refused instead of read as 3. Booleans and fractions are refused
    // too, not converted. Every refusal gives -1, which no accepted value can be.
    const Case cases[] = {
        {"name any case", prim::str("continuous"), 3},
        {"name exact", prim::str("HYBRID"), 6},
        {"number", prim::num(2), 2},
        {"number at limit", prim::num(7), -1},
        {"text at limit", prim::str("7"), -1},
        {"hex text", prim::str("0x4"), 4},
        {"octal text", prim::str("05"), 5},
        {"trailing junk", prim::str("3abc"), -1},
        {"negative", prim::num(-1), -1},
        {"negative text", prim::str("-1"), -1},
        {"fraction", prim::num(2.5), -1},
        {"empty", prim::str(""), -1},
        {"boolean", prim::boolean(true), -1},
        {"data", prim::bytes(std::vector<uint8_t>{1}), -1},
        {"absent", nullptr, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseEnumValue(c.value, kModes, kFirmwareTraceModeNames, kModes), c.expected) << c.what;
    std::string name;
    // The name handed back is the table's spelling, not the caller's.
    EXPECT_EQ(ParseEnumValue(prim::str("syslog"), 5, kDriverTraceModeNames, 5, &name), 3);
    EXPECT_EQ(name, "SYSLOG");
    // Without a table, 32-bit values are fine and names mean nothing.
    EXPECT_EQ(ParseEnumValue(prim::num(4294967295LL), 0x100000000LL, nullptr, 0, &name), 4294967295LL);
    // With no table to name the value, the name only says that an integer was given.
    EXPECT_EQ(name, "int");
    // 4294967296 equals the limit, so it is just out of range. The 64-bit result keeps 4294967295
    // distinct from the -1 of a failure.
    EXPECT_EQ(ParseEnumValue(prim::str("4294967296"), 0x100000000LL, nullptr, 0), -1);
    EXPECT_EQ(ParseEnumValue(prim::str("CAPTURE"), 2, nullptr, 0), -1);
}

TEST(ParseHexMap, ExactlyTwentyDigits) {
    uint8_t map[10] = {};
    ASSERT_TRUE(ParseHexMap("00112233445566778899", map));
    // The first pair of digits becomes byte 0, so the text reads in memory order.
    EXPECT_EQ(std::vector<uint8_t>(map, map + 10),
              (std::vector<uint8_t>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99}));
    ASSERT_TRUE(ParseHexMap("FFfeEDdc000000000001", map));
    EXPECT_EQ(map[0], 0xFF);
    EXPECT_EQ(map[3], 0xDC);
    uint8_t untouched[10] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
    // Too short, too long, and two with the right 20 characters that fail only because of a
    // character that is not a hex digit, the g and the x.
    for (const char* bad : {"", "0011223344556677889", "001122334455667788990", "0011223344556677889g",
                            "0x112233445566778899"}) {
        EXPECT_FALSE(ParseHexMap(bad, untouched)) << bad;
        // A failed parse must not leave a half-written map behind.
        EXPECT_EQ(untouched[0], 7) << bad;
    }
}

// Without a value the "Value" key is left out altogether, which is a different case from a value
// of the wrong type.
prim::Ref<prim::Dictionary> entry(std::vector<uint8_t> code, prim::Ref<prim::Value> value = nullptr) {
    auto d = prim::dict({{"Code", prim::bytes(code)}, {"Description", "test"}});
    if (value) d->set("Value", value);
    return d;
}

TEST(ParseGeneralDebugList, SkipsBadEntriesAndKeepsTheRest) {
    // Dropped are a three-byte code, a value that is not data, an element that is not a dictionary
    // and an entry without a code. What stays is AB CD with its value and 10 20 without one.
    auto list = prim::array({entry({0x01, 0x02, 0x03}), entry({0xAB, 0xCD}, prim::bytes(std::vector<uint8_t>{9, 8})),
                             entry({0x00, 0x01}, prim::str("not data")), prim::str("not a dictionary"),
                             prim::dict({{"Value", prim::bytes(std::vector<uint8_t>{1})}}), entry({0x10, 0x20})});
    std::vector<GeneralDebugEntry> entries;
    ASSERT_TRUE(ParseGeneralDebugList(list, "fw.GeneralDebug", &entries));
    ASSERT_EQ(entries.size(), 2u);
    // The code keeps the stored byte order, so its number depends on the machine: AB CD is 0xCDAB
    // on a little-endian one. Copying the bytes here gives the right expectation on either.
    uint16_t expected;
    const uint8_t first[2] = {0xAB, 0xCD};
    std::memcpy(&expected, first, 2); // the stored bytes as a native value
    EXPECT_EQ(entries[0].code, expected);
    EXPECT_EQ(entries[0].value, (std::vector<uint8_t>{9, 8}));
    EXPECT_TRUE(entries[1].value.empty());
    // Bad entries are merely skipped, but something that is not a list at all makes the whole
    // parse fail.
    EXPECT_FALSE(ParseGeneralDebugList(prim::dict({}), "fw.GeneralDebug", &entries));
    EXPECT_FALSE(ParseGeneralDebugList(nullptr, "fw.GeneralDebug", &entries));
}

// ---- Against a recording driver ---------------------------------------------------------------

struct DriverCalls {
    // Guards the list, so a driver call may be recorded on one thread while the test collects on
    // another.
    std::mutex mu;
    std::vector<std::string> calls;
    void add(std::string call) {
        std::lock_guard<std::mutex> lock(mu);
        calls.push_back(std::move(call));
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mu);
        // Leaves the list empty, so each take() returns only the calls made since the one before.
        return std::exchange(calls, {});
    }
};
// Global because the driver's entry points are plain functions with no argument that could carry a
// test object.
DriverCalls driverCalls;

ZB_STATUS fakeSetTraceMode(uint32_t mode) {
    driverCalls.add("mode " + std::to_string(mode));
    return 0;
}
ZB_STATUS fakeSetTraceLevel(uint32_t level) {
    driverCalls.add("level " + std::to_string(level));
    return 0;
}
// The mask's first and last of its 32 bytes.
ZB_STATUS fakeSetTraceMask(const uint8_t* mask) {
    driverCalls.add("mask " + std::to_string(mask[0]) + ".." + std::to_string(mask[31]));
    return 0;
}
ZB_STATUS fakeSetCaptureTimeout(uint32_t timeout) {
    // Recorded before the failure is returned, so the test sees the call, and also that the keys
    // after it are still sent.
    driverCalls.add("timeout " + std::to_string(timeout));
    return 5; // a failure is only logged
}
ZB_STATUS fakeGeneralDebug(uint32_t op, const void* arg, uint32_t length) {
    std::string call = "debug " + std::to_string(op) + " len " + std::to_string(length);
    // The argument is looked at only when it has a length, as it may otherwise be null.
    if (length > 0) call += " first " + std::to_string(static_cast<const uint8_t*>(arg)[0]);
    driverCalls.add(call);
    return 0;
}

// The values are matched to the fields by position, so a field added to or moved within
// HciDriver_t has to be followed here. A null entry is an operation this driver lacks.
const HciDriver_t kFakeDriver = {ZB_DRIVER_KIND_VIRT, "fake", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 fakeSetTraceMode, fakeSetTraceLevel, fakeSetTraceMask, fakeSetCaptureTimeout, nullptr,
                                 nullptr, fakeGeneralDebug};
const HciTransport_t kFakeTransport = {};

class ControllerDebug : public ::testing::Test {
protected:
    // The debug settings are one domain and one object for the process: each
    // case starts and ends without overrides, and the object applies none.
    void SetUp() override {
        // Runs before the driver goes in, so no override of an earlier case can reach it. The
        // take() at the end throws away calls that were recorded before this case.
        testing::removeAllKeys(kDebugSettingsDomain);
        ZB_Transport_Install(&kFakeDriver, &kFakeTransport);
        driverCalls.take();
    }
    void TearDown() override {
        testing::removeAllKeys(kDebugSettingsDomain);
        // Comes after the keys are removed: applying from the emptied domain is what returns the
        // shared object to its defaults.
        DebugSettings::instance()->applyFirmwareStreamLogging(false);
        ZB_Transport_ClearInstall();
    }

    // A failed ASSERT leaves only this helper, not the test that called it, so the test goes on
    // and reports its own failures too.
    static void writeTop(const char* key, prim::ValueArg value) {
        auto d = prefs::Domain::open(kDebugSettingsDomain).value();
        ASSERT_TRUE(d->setValue(key, std::move(value)));
        // Makes the written key visible to the settings object, which reads the domain for itself.
        ASSERT_TRUE(d->synchronize());
    }
};

TEST_F(ControllerDebug, DriverKeysGoToTheDriverOnlyWhileTheStackRuns) {
    // The settings object takes the driver when it is made: only a process
    // whose object is made under the fake driver sees it.
    testing::inFreshProcess([&] {
        // All keys are written before the settings object is first asked for, so they are already
        // there when it loads.
        writeTop("driver.TraceMode", "syslog");
        writeTop("driver.TraceLevel", 9);                                              // illegal: nothing sent
        writeTop("driver.TraceMask", prim::bytes(std::vector<uint8_t>(31, 0xFF)));     // wrong length: ignored
        writeTop("driver.CaptureTimeout", 0x12345);                                    // low 16 bits
        writeTop("driver.TapToBugdesk", 1);                                            // no such operation: logged
        writeTop("driver.GeneralDebug", prim::array({entry({1, 2, 3}), entry({0x05, 0x00}, prim::bytes(std::vector<uint8_t>{42}))}));

        // The first use in this process, which is when the object is made and takes the fake
        // driver installed by SetUp.
        DebugSettings* s = DebugSettings::instance();
        // Without the wait, the check for an empty call list could pass merely because the reload
        // had not got that far.
        s->waitForReload();
        ASSERT_EQ(s->driverTarget().driver(), &kFakeDriver);
        EXPECT_TRUE(driverCalls.take().empty()); // stopped: reload reads only its own sections

        s->stackDidStart();
        EXPECT_TRUE(s->isStackRunning());
        uint16_t code;
        const uint8_t raw[2] = {0x05, 0x00};
        std::memcpy(&code, raw, 2);
        // The level, the mask and the debug entry with a three-byte code are missing, as they were
        // refused. 0x12345 arrives as 0x2345, and the failure of that call does not keep the debug
        // entry from being sent.
        EXPECT_EQ(driverCalls.take(), (std::vector<std::string>{"mode 3", "timeout " + std::to_string(0x2345),
                                                                "debug " + std::to_string(code) + " len 1 first 42"}));

        writeTop("driver.TraceLevel", "warning");
        std::vector<uint8_t> mask(32);
        // Runs from 1 to 32, so the first and last byte seen by the driver show that the whole
        // mask was handed over.
        for (size_t i = 0; i < mask.size(); ++i) mask[i] = uint8_t(i + 1);
        writeTop("driver.TraceMask", prim::bytes(mask)); // all 32 bytes reach the driver
        s->reload();
        auto calls = driverCalls.take();
        // Searches for the call instead of comparing the whole list, since the reload may send the
        // other keys again as well.
        EXPECT_NE(std::find(calls.begin(), calls.end(), "level 4"), calls.end());
        EXPECT_NE(std::find(calls.begin(), calls.end(), "mask 1..32"), calls.end());

        s->stackWillStop();
        s->reload();
        // Again waits before looking, so that a late call to the driver would be noticed.
        s->waitForReload();
        EXPECT_TRUE(driverCalls.take().empty());
    });
}

TEST_F(ControllerDebug, DiversityOverridesOnInternalBuilds) {
    ASSERT_TRUE(deviceports::writeDescription(*prim::dict(
        {{"Traits", prim::dict({{"InternalBuild", true}, {"ProductType", "Phone9,1"}})}})));
    auto d = prefs::Domain::open(kDebugSettingsDomain).value();
    // Replaces the whole section, so a key left out of the second write is gone and not carried
    // over from the first.
    auto write = [&](prim::Ref<prim::Dictionary> section) {
        ASSERT_TRUE(d->setValue("Diversity", section));
        ASSERT_TRUE(d->synchronize());
    };
    DebugSettings* s = DebugSettings::instance();

    // Mixes good and bad values: an unknown mode name, a map of 4 digits instead of 20, and three
    // of the four HAA maps. Each bad one is ignored without harming its neighbours.
    write(prim::dict({{"DiversityMode", "SIDEWAYS"},
                      {"DiversityLogMode", "LOG_CHANNELS"},
                      {"DiversityCoexCellOverride", "CELL_ON_ANT_1"},
                      {"DiversityCoexAFHMapOverride", "0011"},
                      {"DiversityCoexHAAMapC0B0Override", "00000000000000000001"},
                      {"DiversityCoexHAAMapC0B1Override", "00000000000000000002"},
                      {"DiversityCoexHAAMapC1B0Override", "00000000000000000003"}}));
    s->applyDiversitySettings();
    // The value in use when nothing valid overrides it; the flag checked next is what tells it
    // from a chosen mode.
    EXPECT_EQ(s->diversityMode(), 5);
    EXPECT_FALSE(s->hasDiversityModeOverride());
    EXPECT_EQ(s->diversityLogMode(), 4);
    EXPECT_TRUE(s->hasDiversityLogModeOverride());
    EXPECT_EQ(s->cellCoexMode(), 2);
    EXPECT_FALSE(s->hasAfhMapOverride());
    // The HAA maps count only as a set of four, so three well-formed ones change nothing.
    EXPECT_FALSE(s->hasDiversityHaaMaps());

    write(prim::dict({{"DiversityMode", "FORCE_ANT1"},
                      {"DiversityCoexAFHMapOverride", "ffffffffffffffffff7f"},
                      {"DiversityCoexHAAMapC0B0Override", "00000000000000000001"},
                      {"DiversityCoexHAAMapC0B1Override", "00000000000000000002"},
                      {"DiversityCoexHAAMapC1B0Override", "00000000000000000003"},
                      {"DiversityCoexHAAMapC1B1Override", "00000000000000000004"}}));
    s->applyDiversitySettings();
    EXPECT_EQ(s->diversityMode(), 1);
    EXPECT_TRUE(s->hasDiversityModeOverride());
    // The log mode is missing from the new section, so it falls back to 0 and loses its flag. The
    // cell mode likewise goes from 2 to 3.
    EXPECT_EQ(s->diversityLogMode(), 0);
    EXPECT_FALSE(s->hasDiversityLogModeOverride());
    EXPECT_EQ(s->cellCoexMode(), 3);
    EXPECT_TRUE(s->hasAfhMapOverride());
    // The last two digits, 7f, belong to byte 9, the end of the map.
    EXPECT_EQ(s->afhMap()[9], 0x7F);
    EXPECT_TRUE(s->hasDiversityHaaMaps());
}

TEST_F(ControllerDebug, PcieCoreDumpNeedsCoreDumpsAndTheDebugService) {
    // A customer build, whatever an earlier case described.
    ASSERT_TRUE(deviceports::writeDescription(*prim::dict({{"Traits", prim::dict({{"InternalBuild", false}})}})));
    // Traits loaded by an earlier case could still describe an internal build, so they are read
    // again before the settings take their default from them.
    devicetraits::reload();
    DebugSettings* s = DebugSettings::instance();
    s->applyFirmwareStreamLogging(false);
    EXPECT_FALSE(s->isFirmwareCoreDumpEnabled()); // customer build default
    // Refused already because core dumps are off; the second attempt below gets past that
    // condition.
    EXPECT_FALSE(s->triggerPcieCoreDump("test"));
    auto d = prefs::Domain::open(kDebugSettingsDomain).value();
    ASSERT_TRUE(d->setValue("FWStreamLogging", prim::dict({{"FWCoreDumpEnable", "YES"}})));
    ASSERT_TRUE(d->synchronize());
    // The text "YES" counts as true, and the result is seen both in the settings object and in the
    // stack's own switch.
    s->applyFirmwareStreamLogging(false);
    EXPECT_TRUE(s->isFirmwareCoreDumpEnabled());
    EXPECT_TRUE(ZB_OS_CoreDumpEnabled());
    // No "BTDebug" service on this device: skipped.
    EXPECT_FALSE(s->triggerPcieCoreDump("test"));
}

TEST_F(ControllerDebug, CoreDumpTriggerIsClearedBeforeTheRestart) {
    // A restart runs once a process and parks the thread that asked for it.
    testing::inFreshProcess([&] {
        std::mutex mu;
        std::vector<std::pair<uint32_t, std::string>> restarts;
        // Installed before the trigger is applied, so that the request ends up in the list. The
        // handler uses the mutex and list by reference, so they are declared ahead of it.
        SetRestartHandlerForTesting([&](uint32_t reason, const std::string& context) {
            std::lock_guard<std::mutex> lock(mu);
            restarts.emplace_back(reason, context);
        });
        auto d = prefs::Domain::open(kDebugSettingsDomain).value();
        ASSERT_TRUE(d->setValue("FWStreamLogging",
                                prim::dict({{"FWCoreDumpTrigger", true}, {"FWCoreDumpReason", "from the test"}})));
        ASSERT_TRUE(d->synchronize());
        DebugSettings* s = DebugSettings::instance();
        s->applyFirmwareStreamLogging(false);
        // Read back from the stored section, not from the settings object. Were the trigger still
        // set there, the process would find it again after the restart and ask for yet another
        // one.
        auto section = d->getDictionary("FWStreamLogging");
        ASSERT_TRUE(section);
        EXPECT_EQ(section->getInt("FWCoreDumpTrigger"), 0);
        // The request may come from another thread after the call above has returned, so the test
        // polls. The lock is taken anew for each look, which lets the handler in between.
        EXPECT_TRUE(tessel::testing::waitFor([&] {
            std::lock_guard<std::mutex> lock(mu);
            return !restarts.empty();
        }));
        // Taken only after the wait: held any earlier, it would block both the handler and the
        // polling function.
        std::lock_guard<std::mutex> lock(mu);
        ASSERT_FALSE(restarts.empty());
        EXPECT_EQ(restarts[0].first, kManualCoreDumpReason);
    });
}

} // namespace
} // namespace kelp
