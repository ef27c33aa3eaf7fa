// Debug settings: the typed getters' strict rules, writes that keep the
// rest of a section, the HCI trace, accessory and audio sections, the
// auto-disable timer, the re-read on the managed-configuration
// notification and the stack's problem reports.
#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/core/tests/fresh_process.h"

#include <gtest/gtest.h>

#include <ctime>

#include "bluetooth/server/accessory/accessory.h"
#include "bluetooth/server/apps/apps.h"
#include "bluetooth/server/core/app_hooks.h"
#include "bluetooth/stack/support/support.h"
#include "bluetooth/stack/support/tests/log_since_case.h"
#include "platform/base/paths.h"
#include "platform/deviceports/deviceports.h"
#include "platform/notify/notify.h"
#include "platform/primlib/values.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

using namespace tessel;

prefs::DomainPtr debugDomain() { return prefs::Domain::open(kDebugSettingsDomain).value(); }

// The section is replaced as a whole, so keys from an earlier write to it disappear. A failed
// ASSERT returns from this helper alone; a caller that must stop as well has to check for it.
void writeSection(const char* section, prim::Ref<prim::Dictionary> value) {
    auto d = debugDomain();
    ASSERT_TRUE(d->setValue(section, value));
    ASSERT_TRUE(d->synchronize());
}

// The settings object is the process's and reads the domain when made and on
// the managed-configuration notification: a case about what a read finds
// asks for the read after its write.
void writeSectionAndReload(const char* section, prim::Ref<prim::Dictionary> value) {
    // Made, and done with its first read, before the write: one read sees it.
    DebugSettings* s = DebugSettings::instance();
    s->waitForReload();
    // A fatal failure inside the helper ends this function too, so no read is asked for when the
    // write did not succeed.
    ASSERT_NO_FATAL_FAILURE(writeSection(section, std::move(value)));
    // This asks for the read but does not wait for it. Callers use waitForReload() or poll before
    // they look at results.
    s->reload();
}

// Called before the settings object is made or reloaded, because the kind of build takes effect
// when the sections are read.
void setInternalBuild(bool internal) {
    ASSERT_TRUE(deviceports::writeDescription(*prim::dict({{"Traits", prim::dict({{"InternalBuild", internal}})}})));
}

TEST(DebugSettingsGetters, StrictBooleansAndTypedNumbers) {
    writeSection("T", prim::dict({{"upper", "TRUE"},
                                  {"yes", "YES"},
                                  {"no", "NO"},
                                  {"false", "FALSE"},
                                  {"lower", "yes"},
                                  {"one", 1},
                                  {"zero", 0},
                                  {"boolean", true},
                                  {"text5", "5"},
                                  {"minus", -1},
                                  {"big", 5000000000LL}}));
    DebugSettings* s = DebugSettings::instance();

    struct BoolCase {
        const char* key;
        bool found;
        bool value;
    };
    // The upper-case words YES, TRUE, NO and FALSE count, as do stored numbers and booleans. A
    // lower-case "yes" is treated as not found, not as false.
    for (const BoolCase& c : {BoolCase{"upper", true, true}, BoolCase{"yes", true, true}, BoolCase{"no", true, false},
                              BoolCase{"false", true, false}, BoolCase{"lower", false, false},
                              BoolCase{"one", true, true}, BoolCase{"zero", true, false},
                              BoolCase{"boolean", true, true}, BoolCase{"absent", false, false}}) {
        bool out = !c.value; // a found value must overwrite it, a missing one must not
        bool initial = out;
        EXPECT_EQ(s->getBool("T", c.key, &out), c.found) << c.key;
        // For "no", out starts true and must become false. For "lower", out also starts true but
        // must stay so, because the getter leaves the caller's value alone when it finds nothing
        // usable.
        EXPECT_EQ(out, c.found ? c.value : initial) << c.key;
    }

    int32_t i = 42;
    // A text holding digits is not parsed as a number, so the call fails and i keeps its 42.
    EXPECT_FALSE(s->getInt("T", "text5", &i));
    EXPECT_EQ(i, 42);
    EXPECT_TRUE(s->getInt("T", "minus", &i));
    EXPECT_EQ(i, -1);
    uint32_t u = 7;
    // A negative number is still found and is wrapped to 32 bits, so -1 reads as 0xFFFFFFFF.
    EXPECT_TRUE(s->getUInt("T", "minus", &u));
    EXPECT_EQ(u, 0xFFFFFFFFu);
    // A number too large for 32 bits keeps its low part instead of failing: 5000000000 -
    // 4294967296 = 705032704.
    EXPECT_TRUE(s->getUInt("T", "big", &u));
    EXPECT_EQ(u, static_cast<uint32_t>(5000000000LL));
    std::string text = "keep";
    // The strictness works the other way as well: the number 1 is not turned into text, and the
    // caller's string is kept.
    EXPECT_FALSE(s->getString("T", "one", &text));
    EXPECT_EQ(text, "keep");
    EXPECT_TRUE(s->getString("T", "text5", &text));
    EXPECT_EQ(text, "5");

    // A section that is not a dictionary holds nothing.
    ASSERT_TRUE(debugDomain()->setValue("Flat", "TRUE"));
    bool b = false;
    EXPECT_FALSE(s->getBool("Flat", "anything", &b));
    EXPECT_FALSE(s->getBool("Missing", "anything", &b));
}

TEST(DebugSettingsWrites, KeepOtherKeysAndReplaceNonDictionarySections) {
    DebugSettings* s = DebugSettings::instance();
    // "Other" is there to outlast the three writes below. Each must change its own key and put the
    // rest of the section back.
    writeSection("AccessoryLogging", prim::dict({{"Other", "x"}}));
    // The value is above the signed 32-bit limit of 2147483647. Stored through a signed integer it
    // would come back as -294967296.
    s->setUInt("AccessoryLogging", "BuildVersion", 4000000000u);
    s->setString("AccessoryLogging", "DeviceCodename", "B688");
    s->setBool("AccessoryLogging", "Flag", true);

    // Written through to the file at once: another view of it sees them.
    auto section = debugDomain()->getDictionary("AccessoryLogging");
    ASSERT_TRUE(section);
    EXPECT_EQ(section->getString("Other"), "x");
    EXPECT_EQ(section->getString("DeviceCodename"), "B688");
    EXPECT_EQ(section->getInt("BuildVersion"), 4000000000LL);
    // Booleans are stored as numbers.
    EXPECT_TRUE(prim::cast<prim::Number>(section->get("Flag")));
    uint32_t version = 0;
    EXPECT_TRUE(s->getUInt("AccessoryLogging", "BuildVersion", &version));
    EXPECT_EQ(version, 4000000000u);

    // A plain number stands where a section belongs. The write must replace it with a new
    // dictionary that holds just the one key, even though the value written is false.
    ASSERT_TRUE(debugDomain()->setValue("Broken", 3));
    s->setBool("Broken", "Key", false);
    auto replaced = debugDomain()->getDictionary("Broken");
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->size(), 1u);
}

TEST(DebugSettingsHciTraces, LimitsAndDefaults) {
    struct Case {
        const char* name;
        prim::Ref<prim::Dictionary> section;
        int32_t size;
        int32_t files;
    };
    // Missing values take their own defaults, 4997400 bytes and 3 files. One bad value resets
    // both, to 4997400 and 5: a valid 2000000 is dropped because MaxTraces is -1. The size limit
    // starts at 1000000, and 999999 is refused. The unlimited flag is applied last and changes
    // just the size, so the invalid row still ends with 5 files.
    const Case cases[] = {
        {"absent", prim::dict({}), 4997400, 3},
        {"small file", prim::dict({{"MaxFileSize", 999999}}), 4997400, 5},
        {"negative traces", prim::dict({{"MaxTraces", -1}, {"MaxFileSize", 2000000}}), 4997400, 5},
        {"zero traces", prim::dict({{"MaxTraces", 0}}), 4997400, 0},
        {"given", prim::dict({{"MaxTraces", 7}, {"MaxFileSize", 1000000}}), 1000000, 7},
        {"unlimited", prim::dict({{"MaxFileSize", 2000000}, {"UnlimitedHCIFileSize", "YES"}}), 1000000000, 3},
        {"unlimited over invalid", prim::dict({{"MaxFileSize", 5}, {"UnlimitedHCIFileSize", 1}}), 1000000000, 5},
    };
    DebugSettings* s = DebugSettings::instance();
    for (const auto& c : cases) {
        // Each row replaces the whole section, so an unlimited flag or count from the row before
        // cannot leak into this one.
        writeSection("HCITraces", c.section);
        s->reload();
        // lastHciTraceConfig() gives the outcome of the last read, so that read has to finish
        // before the values are compared.
        s->waitForReload();
        HciTraceConfig config = s->lastHciTraceConfig();
        EXPECT_EQ(config.fileSize, c.size) << c.name;
        EXPECT_EQ(config.maxTraces, c.files) << c.name;
    }
}

TEST(DebugSettingsHciTraces, AutoDisableTimeParsing) {
    struct tm t {};
    // struct tm counts years from 1900 and months from 0, so 131 and 4 stand for May 2031. The -1
    // in tm_isdst lets mktime work out daylight saving, as the text is taken as local time.
    t.tm_year = 2031 - 1900;
    t.tm_mon = 4;
    t.tm_mday = 7;
    t.tm_hour = 13;
    t.tm_min = 5;
    t.tm_sec = 9;
    t.tm_isdst = -1;
    int64_t expected = static_cast<int64_t>(std::mktime(&t));
    EXPECT_EQ(ParseAutoDisableTime("13:05:09 05-07-2031"), expected);
    // The whole text must match, with two digits in each time field and nothing after the year.
    // Ranges count too: mktime alone would turn 31 February 2031 into 3 March, but the parser has
    // to refuse it.
    for (const char* bad : {"", "13:05:09 2031-05-07", "25:00:00 05-07-2031", "13:05:09 02-31-2031",
                            "13:05:9 05-07-2031", "13:05:09 05-07-2031 ", "ab:cd:ef gh-ij-klmn"})
        EXPECT_FALSE(ParseAutoDisableTime(bad).has_value()) << bad;
}

TEST(DebugSettingsHciTraces, PastAutoDisableTimeRemovesUnlimitedAtOnce) {
    // The time has already passed when the section is read, so the expiry runs without a wait. It
    // must remove the two keys that belong to it and leave MaxTraces in place.
    writeSectionAndReload("HCITraces", prim::dict({{"UnlimitedHCIFileSize", true},
                                                   {"AutoDisableTime", "00:00:01 01-01-2020"},
                                                   {"MaxTraces", 4}}));
    DebugSettings* s = DebugSettings::instance();
    // The expiry rewrites the section some time after the read, so the case polls. Waiting for the
    // reload inside the poll lets a read in progress finish before the section is looked at.
    EXPECT_TRUE(tessel::testing::waitFor([&] {
        s->waitForReload();
        auto section = debugDomain()->getDictionary("HCITraces");
        return section && !section->contains("UnlimitedHCIFileSize") && !section->contains("AutoDisableTime");
    }));
    auto section = debugDomain()->getDictionary("HCITraces");
    EXPECT_EQ(section->getInt("MaxTraces"), 4);
    s->waitForReload();
    // Re-read after the expiry: the size limit is back.
    EXPECT_TRUE(tessel::testing::waitFor([&] { return s->lastHciTraceConfig().fileSize == 4997400; }));
    // A deadline of 0 means that no timer is left armed after the expiry.
    EXPECT_EQ(s->traceTimerDeadline(), 0);
}

TEST(DebugSettingsHciTraces, FutureAutoDisableTimeArmsTheTimer) {
    std::time_t later = std::time(nullptr) + 3600;
    struct tm local {};
    ::localtime_r(&later, &local);
    char text[32];
    // This is the layout the parser expects, in local time. Its 19 characters and the ending null
    // fit in the buffer, and whole seconds survive the trip through text, so the exact comparison
    // below is possible.
    std::strftime(text, sizeof(text), "%H:%M:%S %m-%d-%Y", &local);
    writeSectionAndReload("HCITraces",
                          prim::dict({{"UnlimitedHCIFileSize", true}, {"AutoDisableTime", std::string(text)}}));
    DebugSettings* s = DebugSettings::instance();
    s->waitForReload();
    // The deadline is an absolute time in seconds, not the time left. Until it comes, the
    // unlimited size stays in force.
    EXPECT_EQ(s->traceTimerDeadline(), static_cast<int64_t>(later));
    EXPECT_EQ(s->lastHciTraceConfig().fileSize, 1000000000);
}

TEST(DebugSettingsAccessory, PackedRecordDefaultsAndCommandsInOrder) {
    setInternalBuild(true);
    // kelpd installs the section's reader at start.
    InstallAccessoryLoggingSettings();
    // The log manager counts for the process: this case counts from here.
    AccessoryLogManager* m = AccessoryLogManager::instance();
    const size_t sentBefore = m->requestedLogCommands().size();
    const auto syncsBefore = m->traceLogSyncCount();
    const auto eventsBefore = m->diagnosticsEventCount();
    writeSectionAndReload("AccessoryLogging", prim::dict({{"TimeStampPeriodically", "YES"},
                                                          {"AccessoryZ7LogModule", 0x1234},
                                                          {"AccessoryLogPrintInterval", 77},
                                                          {"AccessoryLogDevice", 9},
                                                          {"AccessoryLogDismiss", 1},
                                                          {"AccessoryLogStart", true},
                                                          {"DumpAccessoryZ7TraceLog", true}}));
    DebugSettings* s = DebugSettings::instance();
    s->waitForReload();
    AccessoryZ7LoggingConfig z7 = m->z7Logging();
    // The record is compared as raw bytes, so a shifted field or added padding fails even when
    // each field reads back correctly.
    const auto* raw = reinterpret_cast<const uint8_t*>(&z7);
    // Numbers are laid out low byte first: 0x1234 appears as 0x34, 0x12 at offsets 3 and 4, and 77
    // starts at offset 6. The 8 comes from no key in the section, so it is a default.
    const uint8_t expected[14] = {1, 0, 0, 0x34, 0x12, 8, 77, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(raw, raw + 14), std::vector<uint8_t>(expected, expected + 14));
    AccessoryLoggingInput in = m->accessoryLogging();
    // The section gives just the device. The other four fields must show their defaults: 255, 0, 2
    // and 2.
    EXPECT_EQ(in.device, 9);
    EXPECT_EQ(in.module, 255);
    EXPECT_EQ(in.submodule, 0);
    EXPECT_EQ(in.type, 2);
    EXPECT_EQ(in.level, 2);
    const std::vector<uint8_t> sent = m->requestedLogCommands();
    // Checked first because the iterator sum below would run past the end if the list were shorter
    // than before.
    ASSERT_GE(sent.size(), sentBefore);
    // Leaving out what was sent earlier, the list must be exactly 1 and then 6, so a repeated,
    // missing or swapped command fails.
    EXPECT_EQ(std::vector<uint8_t>(sent.begin() + sentBefore, sent.end()), (std::vector<uint8_t>{1, 6}));
    EXPECT_EQ(m->traceLogSyncCount() - syncsBefore, 1u);
    EXPECT_EQ(m->diagnosticsEventCount() - eventsBefore, 0u);
}

// The settings object is the process's, and a build is internal or not for
// the life of a process: the case, which is both, runs in one of its own
// (the audio flags an internal read set would outlive a repeated run).
TEST(DebugSettingsAudio, FlagsOnlyOnInternalBuilds) {
    testing::inFreshProcess([] {
        auto audio = prim::dict({{"EnableAudioLogging", true}, {"EnableWhirltraceLogging", "YES"}});
        auto a2dp = prim::dict({{"Disable3EDR", 1}, {"DynamicLatencyHighEnable", true}, {"DisableAudioClockAlign", true}});
        // Both sections are in place before the settings object is first made. The flags are then
        // false because of the kind of build, not because the keys were missing.
        writeSection("Audio", audio);
        writeSection("A2DP", a2dp);

        setInternalBuild(false);
        DebugSettings* s = DebugSettings::instance();
        s->waitForReload();
        EXPECT_FALSE(s->isAudioLoggingEnabled());
        EXPECT_FALSE(s->is3EDRDisabled());
        EXPECT_FALSE(s->isDynamicLatencyHighForced());
        EXPECT_FALSE(s->isAudioTimeSyncDisabled());

        setInternalBuild(true);
        // The sections have not changed since the first read; only the kind of build has. The
        // flags are worked out during a read, so another one is needed.
        s->reload();
        s->waitForReload();
        EXPECT_TRUE(s->isAudioLoggingEnabled());
        EXPECT_TRUE(s->isWhirltraceLoggingEnabled());
        EXPECT_TRUE(s->is3EDRDisabled());
        EXPECT_TRUE(s->isDynamicLatencyHighForced());
        // No key asks for low latency, so forcing high latency must not set this flag as well.
        EXPECT_FALSE(s->isDynamicLatencyLowForced());
        EXPECT_TRUE(s->isAudioTimeSyncDisabled());

        // A key that goes away clears its flag on the next read.
        writeSection("A2DP", prim::dict({}));
        s->reload();
        s->waitForReload();
        EXPECT_FALSE(s->is3EDRDisabled());
        // The Audio section was not touched, so emptying A2DP must leave its flags on.
        EXPECT_TRUE(s->isAudioLoggingEnabled());
    });
}

TEST(DebugSettingsReload, ManagedConfigurationNotificationReReads) {
    // kelpd installs the accessory section's reader at start.
    InstallAccessoryLoggingSettings();
    DebugSettings* s = DebugSettings::instance();
    // The first read must be over before the write. Otherwise it could pick up the new type by
    // itself and the case would pass without the notification.
    s->waitForReload();
    // Written without a reload, so that the notification is what brings the value in.
    writeSection("AccessoryLogging", prim::dict({{"AccessoryLogType", 5}}));
    ASSERT_EQ(notify::post(kManagedConfigNotification), notify::kOK);
    EXPECT_TRUE(tessel::testing::waitFor([] { return AccessoryLogManager::instance()->accessoryLogging().type == 5; }));
}

// The stack's problem reports reach the applications through their hook;
// without it the report is logged as not offered.
TEST(DebugSettingsProblemReports, ReachTheApplicationsOnlyThroughTheirHook) {
    DebugSettings::instance()->waitForReload(); // installs the stack's handler
    std::string told;
    CoreAppHooks hooks;
    // The hook refers to the local string told, so it must be replaced before this case returns;
    // the empty hooks set below do that.
    hooks.reportControllerProblem = [&](uint32_t kind, const std::string& reason, const std::string& componentId,
                                        const std::string& componentName, const std::string& componentVersion) {
        told = std::to_string(kind) + " " + reason + " " + componentId + " " + componentName + " " +
               componentVersion;
    };
    SetCoreAppHooks(std::move(hooks));
    ZB_ProblemReport_Request(7, 3, 12, "Chip", nullptr);
    // The null version reaches the hook as an empty text, which is why the expected string ends
    // with a space.
    EXPECT_EQ(told, "7 3 12 Chip ");

    SetCoreAppHooks({});
    told.clear();
    // The reason is 4 this time, so the log line counted below cannot be mistaken for one about
    // the first report.
    ZB_ProblemReport_Request(7, 4, 12, "Chip", "1.2");
    EXPECT_EQ(told, "");
    EXPECT_EQ(support_test::logCount("Controller problem report (kind 7, reason 4) not offered"), 1u);
    InstallCoreAppHooks(); // as the test start left them
}

TEST(DebugSettingsDirectories, UnderTheUserLibrary) {
    // The expected path is built from the resolved library directory, so the case holds wherever
    // that directory lies.
    EXPECT_EQ(DebugSettings::logDirectory(), (paths::resolve("Library") / "Logs/Bluetooth").string());
    EXPECT_EQ(DebugSettings::packetLogDirectory(), DebugSettings::logDirectory() + "/PacketLogs");
}

} // namespace
} // namespace kelp
