// The status bar's raw record and GNTStatusBarStateAggregator's items:
// time, battery, lock and Wi-Fi, each posted to the status bar server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>

#include "diagmode/shell/gnt_status_bar_state_aggregator.h"
#include "diagmode/shell/gnt_wifi_manager.h"
#include "platform/lockvault/lockvault.h"
#include "platform/notify/notify.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_device_battery.h"
#include "platform/touchviews/tv_status_bar_server.h"

namespace gantry {
namespace {

using namespace std::chrono_literals;
using namespace tessel;

// The server reads the record as raw bytes, so a field that moves would be misread without any
// compile error. These offsets pin the layout.
TEST(StatusBarRecordTest, FieldsSitAtTheServersOffsets) {
    struct Field {
        const char* name;
        size_t offset;
        size_t expected;
    };
// The macro takes the name for the failure message and the offset from the same token, so the two
// cannot disagree. GNT_FIELD(timeString, 41) yields the text "timeString", its real offset and the
// expected 41.
#define GNT_FIELD(f, at) Field{#f, offsetof(GNTStatusBarRawData, f), at}
    const Field fields[] = {
        GNT_FIELD(itemIsEnabled, 0),
        GNT_FIELD(timeString, 41),
        GNT_FIELD(shortTimeString, 105),
        GNT_FIELD(dateString, 169),
        GNT_FIELD(gsmSignalStrengthRaw, 428),
        GNT_FIELD(secondaryGsmSignalStrengthRaw, 432),
        GNT_FIELD(gsmSignalStrengthBars, 436),
        GNT_FIELD(secondaryGsmSignalStrengthBars, 440),
        GNT_FIELD(serviceString, 444),
        GNT_FIELD(secondaryServiceString, 544),
        GNT_FIELD(serviceCrossfadeString, 644),
        GNT_FIELD(secondaryServiceCrossfadeString, 744),
        GNT_FIELD(serviceImages, 844),
        GNT_FIELD(operatorDirectory, 1044),
        GNT_FIELD(serviceContentType, 2068),
        GNT_FIELD(secondaryServiceContentType, 2072),
        GNT_FIELD(wifiSignalStrengthRaw, 2076),
        GNT_FIELD(wifiSignalStrengthBars, 2080),
        GNT_FIELD(dataNetworkType, 2084),
        GNT_FIELD(secondaryDataNetworkType, 2088),
        GNT_FIELD(batteryCapacity, 2092),
        GNT_FIELD(batteryState, 2096),
        GNT_FIELD(batteryDetailString, 2100),
        GNT_FIELD(bluetoothBatteryCapacity, 2252),
        GNT_FIELD(thermalColor, 2256),
        GNT_FIELD(thermalFlags, 2260),
        GNT_FIELD(activityDisplayId, 2261),
        GNT_FIELD(connectionFlags, 2517),
        GNT_FIELD(tetheringConnectionCount, 2520),
        GNT_FIELD(modeFlags, 2524),
        GNT_FIELD(breadcrumbTitle, 2525),
        GNT_FIELD(breadcrumbSecondaryTitle, 2781),
        GNT_FIELD(personName, 3037),
        GNT_FIELD(wifiFlags, 3137),
        GNT_FIELD(backgroundActivityDisplayStartDate, 3144),
        GNT_FIELD(cellularFlags, 3152),
        GNT_FIELD(primaryServiceBadgeString, 3153),
        GNT_FIELD(secondaryServiceBadgeString, 3253),
    };
#undef GNT_FIELD
    // EXPECT keeps the loop going, so one run reports all the fields that moved and not just the
    // first.
    for (const auto& f : fields) EXPECT_EQ(f.offset, f.expected) << f.name;
    // The total size covers the end of the record, where no later offset bounds the last string.
    EXPECT_EQ(sizeof(GNTStatusBarRawData), 3360u);
    EXPECT_EQ(sizeof(GNTStatusBarRawData::timeString), 64u);
    // The text ends at 2100 + 150 = 2250, and the next field starts at 2252, so two bytes of
    // padding lie between. The offsets alone would not fix this length.
    EXPECT_EQ(sizeof(GNTStatusBarRawData::batteryDetailString), 150u);
}

TEST(StatusBarRecordTest, TextFieldsTakeWhatFitsWithItsTerminator) {
    struct Case {
        std::string text;
        bool fits;
    };
    const std::string euro = "\xE2\x82\xAC"; // three bytes
    // The limit counts bytes, not characters, and one byte is reserved for the terminator. Sixty
    // letters and the euro sign make 63 bytes and fit a field of 64; one more letter makes 64 and
    // does not.
    const Case cases[] = {
        {"", true},
        {"9:41", true},
        {std::string(63, 'x'), true},
        {std::string(64, 'x'), false},
        {std::string(60, 'x') + euro, true},        // 63 bytes
        {std::string(61, 'x') + euro, false},       // 64 bytes
    };
    for (const auto& c : cases) {
        char field[64];
        // The filler tells written bytes from untouched ones. It lets the loop below prove that
        // the whole rest of the field is zeroed, not just the byte after the text.
        std::memset(field, 'z', sizeof field);
        EXPECT_EQ(GNTCopyStatusBarText(c.text, field, sizeof field), c.fits) << c.text.size();
        if (c.fits) {
            EXPECT_EQ(std::string(field), c.text);
            for (size_t i = c.text.size(); i < sizeof field; ++i) EXPECT_EQ(field[i], 0) << i;
        } else {
            EXPECT_EQ(field[0], 'z') << "a text that does not fit leaves the field alone";
        }
    }
}

class StatusBarAggregatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The hook stands in for the real checkout and counts calls. It captures the fixture, so
        // TearDown has to remove it before the fixture is destroyed.
        GNTStatusBarStateAggregator::setCheckoutForTesting([this] { ++checkouts_; });
        ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateUnlocked));
        // Battery and lock state are set before any aggregator starts, because starting takes the
        // first readings. The 50% expected by later tests comes from here.
        tv::TVDeviceBattery::setBatteryLevel(0.5f);
        tv::TVDeviceBattery::setBatteryState(tv::TVDeviceBatteryState::Charging);
    }
    void TearDown() override {
        // The aggregator goes before the hook is removed, so it is no longer there to call a
        // checkout without the counter in place.
        aggregator_.reset();
        GNTStatusBarStateAggregator::setCheckoutForTesting(nullptr);
        // The condition is never true, so this runs the main loop for the full 20 ms and lets work
        // still queued by this test drain before the next one.
        runloop::RunLoop::main().runUntil([] { return false; }, 20ms);
    }
    // The time provider is installed before start(), which fills the items; set later, the first
    // record would hold the real clock. The provider reads time_ on each call, so a test can
    // assign time_ and then update the time item.
    GNTStatusBarStateAggregator& start(std::string time = "9:41") {
        time_ = std::move(time);
        aggregator_ = std::make_shared<GNTStatusBarStateAggregator>(wifi_);
        aggregator_->setTimeTextProvider([this] { return time_; });
        aggregator_->start();
        return *aggregator_;
    }
    const GNTStatusBarRawData& posted() const {
        // One static copy serves all calls, so a reference kept from an earlier call shows the
        // newest record after the next one.
        static GNTStatusBarRawData copy;
        const auto& bytes = tv::TVStatusBarServer::currentData();
        EXPECT_EQ(bytes.size(), sizeof copy);
        // The copy is limited to the smaller size, so a record posted too short fails the size
        // check above without being read past its end.
        std::memcpy(&copy, bytes.data(), std::min(bytes.size(), sizeof copy));
        return copy;
    }
    bool runUntil(const std::function<bool()>& condition) {
        return runloop::RunLoop::main().runUntil(condition, 10s);
    }

    // Members are destroyed in reverse order, so the manager declared here outlives the aggregator
    // that was built on it.
    GNTWiFiManager wifi_;
    std::shared_ptr<GNTStatusBarStateAggregator> aggregator_;
    std::string time_;
    int checkouts_ = 0;
};

TEST_F(StatusBarAggregatorTest, CreationFillsEveryItemAndPostsTheRecord) {
    const uint64_t before = tv::TVStatusBarServer::postCount();
    auto& a = start();
    // Only an increase is required, since the number of posts made while starting is not part of
    // what is tested.
    EXPECT_GT(tv::TVStatusBarServer::postCount(), before);
    const auto& d = posted();
    EXPECT_EQ(std::memcmp(&d, &a.statusBarData(), sizeof d), 0) << "the server has the aggregator's record";
    EXPECT_STREQ(d.timeString, "9:41");
    EXPECT_TRUE(d.itemIsEnabled[kGNTStatusBarItemTime]);
    EXPECT_EQ(d.batteryCapacity, 50);
    EXPECT_EQ(d.batteryState, kGNTBatteryStateCharging);
    EXPECT_STREQ(d.batteryDetailString, "50%");
    EXPECT_TRUE(d.itemIsEnabled[kGNTStatusBarItemBattery]);
    EXPECT_TRUE(d.itemIsEnabled[kGNTStatusBarItemBatteryDetail]);
    EXPECT_FALSE(d.itemIsEnabled[kGNTStatusBarItemLock]);
    EXPECT_FALSE(d.itemIsEnabled[kGNTStatusBarItemDataNetwork]) << "not associated";
    EXPECT_EQ(d.wifiSignalStrengthBars, 0);
    // A last state of false could also mean that nothing was read yet. This flag shows that the
    // unlocked reading was really taken.
    EXPECT_TRUE(a.lastLockStateSet());
    EXPECT_FALSE(a.lastLockState());
    // Fields the shell never writes stay zero.
    for (size_t i = 0; i < sizeof d.dateString; ++i) ASSERT_EQ(d.dateString[i], 0);
    EXPECT_EQ(d.gsmSignalStrengthBars, 0);
}

TEST_F(StatusBarAggregatorTest, BatteryPercentages) {
    struct Case {
        float level;
        int32_t percent;
        const char* text;
    };
    // Values are cut, not rounded, and never fall below 1: 0.999 gives 99, while 0 and the
    // negative level both give 1.
    const Case cases[] = {{-1.0f, 1, "1%"}, {0.0f, 1, "1%"}, {0.999f, 99, "99%"}, {1.0f, 100, "100%"}, {0.07f, 7, "7%"}};
    auto& a = start();
    for (const auto& c : cases) {
        // Setting the level is enough to change the record. The aggregator follows the battery's
        // own change, so no item update is requested here.
        tv::TVDeviceBattery::setBatteryLevel(c.level);
        EXPECT_EQ(a.statusBarData().batteryCapacity, c.percent) << c.level;
        EXPECT_STREQ(a.statusBarData().batteryDetailString, c.text) << c.level;
    }
}

TEST_F(StatusBarAggregatorTest, UnpluggingPostsTheBatteryItemsAgain) {
    auto& a = start();
    ASSERT_TRUE(a.statusBarData().itemIsEnabled[kGNTStatusBarItemBattery]);
    const uint64_t before = tv::TVStatusBarServer::postCount();
    tv::TVDeviceBattery::setBatteryState(tv::TVDeviceBatteryState::Unplugged);
    EXPECT_EQ(a.statusBarData().batteryState, kGNTBatteryStateDischarging);
    // The battery item and its detail text each cause one post, hence exactly two.
    EXPECT_EQ(tv::TVStatusBarServer::postCount(), before + 2) << "items 12 and 13 posted though already enabled";
    EXPECT_TRUE(posted().itemIsEnabled[kGNTStatusBarItemBattery]);
    EXPECT_TRUE(posted().itemIsEnabled[kGNTStatusBarItemBatteryDetail]);
    // Nothing changed: nothing posted.
    a.updateStatusBarItem(kGNTStatusBarItemBatteryRouted);
    EXPECT_EQ(tv::TVStatusBarServer::postCount(), before + 2);
    // An undetermined state keeps the recorded one.
    tv::TVDeviceBattery::setBatteryState(tv::TVDeviceBatteryState::Unknown);
    // Unknown does not overwrite the discharging state recorded when the battery was unplugged.
    EXPECT_EQ(a.statusBarData().batteryState, kGNTBatteryStateDischarging);
}

TEST_F(StatusBarAggregatorTest, TimeTextOver63BytesClearsTheField) {
    auto& a = start("10:00");
    ASSERT_STREQ(a.statusBarData().timeString, "10:00");
    // Sixty-four characters leave no room for the terminator in the 64 byte field. The copy helper
    // leaves a field alone in that case, but the aggregator must clear it, or the old 10:00 would
    // stay on show.
    time_ = std::string(64, '9');
    a.updateStatusBarItem(kGNTStatusBarItemTime);
    for (char c : a.statusBarData().timeString) ASSERT_EQ(c, 0);
    EXPECT_TRUE(a.statusBarData().itemIsEnabled[kGNTStatusBarItemTime]) << "item 0 is left as it was";
    // Sixty-three characters and the terminator fill the field exactly, which is the longest time
    // text that can be shown.
    time_ = std::string(63, '8');
    a.updateStatusBarItem(kGNTStatusBarItemTime);
    EXPECT_EQ(std::string(a.statusBarData().timeString), time_);
}

// The clock and the battery's percentage are written as the user's locale
// writes them: the time with the day's half in the United States, on the
// 24-hour clock in Germany and Turkey; the percentage with the sign after,
// spaced or before.
TEST_F(StatusBarAggregatorTest, TheClockAndThePercentageAreWrittenAsTheLocaleWritesThem) {
    const char* saved = std::getenv("LC_ALL");
    // The value is copied because setenv may invalidate the pointer that getenv returned. After
    // the loop that pointer only tells whether the variable was set at all.
    const std::string previous = saved ? saved : "";
    struct Case {
        const char* locale;
        std::regex shape;
        const char* percent;
    };
    // The clock shows the real time, so only its shape can be matched, whereas the battery level
    // is fixed and its text is compared exactly. In the United States form the gap before AM or PM
    // may be plain white space or the three bytes of a narrow no-break space.
    const Case cases[] = {
        {"en_US.UTF-8", std::regex(R"(^(1[0-2]|[1-9]):[0-5][0-9](\s|\xE2\x80\xAF)(AM|PM)$)"), "50%"},
        // A no-break space before the sign.
        {"de_DE.UTF-8", std::regex(R"(^([01][0-9]|2[0-3]):[0-5][0-9]$)"), "50\xC2\xA0%"},
        {"tr_TR.UTF-8", std::regex(R"(^([01][0-9]|2[0-3]):[0-5][0-9]$)"), "%50"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        ::setenv("LC_ALL", c.locale, 1);
        // The aggregator's own clock, as the running shell has it.
        aggregator_ = std::make_shared<GNTStatusBarStateAggregator>(wifi_);
        // The fixture's own start() is not used, because it would install the fixed time text and
        // hide the locale's formatting.
        aggregator_->start();
        const std::string clock = aggregator_->statusBarData().timeString;
        EXPECT_TRUE(std::regex_match(clock, c.shape)) << clock;
        EXPECT_TRUE(aggregator_->statusBarData().itemIsEnabled[kGNTStatusBarItemTime]);
        // And the battery's percentage (the fixture's half-full battery).
        EXPECT_STREQ(aggregator_->statusBarData().batteryDetailString, c.percent);
        // The aggregator is dropped before the locale changes, so each one lives under a single
        // locale.
        aggregator_.reset();
    }
    // The loop uses EXPECT throughout, so a mismatch does not return early and leave a foreign
    // locale behind for later tests.
    if (saved) ::setenv("LC_ALL", previous.c_str(), 1);
    else ::unsetenv("LC_ALL");
}

TEST_F(StatusBarAggregatorTest, UnknownItemsOnlyLog) {
    auto& a = start();
    const uint64_t before = tv::TVStatusBarServer::postCount();
    GNTStatusBarRawData copy = a.statusBarData();
    // The enabled flags take up the 41 bytes before timeString, so 41 is just past their end and
    // -1 just before their start. An update that wrote a flag without checking the number would
    // spill into other memory.
    for (int32_t item : {1, 41, -1, 100}) a.updateStatusBarItem(item);
    EXPECT_EQ(tv::TVStatusBarServer::postCount(), before);
    EXPECT_EQ(std::memcmp(&copy, &a.statusBarData(), sizeof copy), 0);
}

TEST_F(StatusBarAggregatorTest, FirstLockReadingIsRecordedAndALaterChangeChecksOut) {
    auto& a = start();
    ASSERT_TRUE(a.lastLockStateSet());
    EXPECT_EQ(checkouts_, 0) << "the first reading never reboots";
    ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateLocked));
    // A lock change arrives through the run loop, not within the setter as the battery's does, so
    // the test has to run the loop until the checkout is counted.
    ASSERT_TRUE(runUntil([&] { return checkouts_ == 1; }));
    EXPECT_TRUE(a.statusBarData().itemIsEnabled[kGNTStatusBarItemLock]);
}

TEST_F(StatusBarAggregatorTest, LosingNoAssociationChangesNothingOfTheDataNetwork) {
    auto& a = start();
    // Nothing is associated when the aggregator starts, so asking for the item again finds the
    // same state. The post count shows that an unchanged item is not sent again.
    const uint64_t before = tv::TVStatusBarServer::postCount();
    a.updateStatusBarItem(kGNTStatusBarItemDataNetwork);
    EXPECT_EQ(tv::TVStatusBarServer::postCount(), before);
    EXPECT_EQ(a.statusBarData().dataNetworkType, 0u);
    EXPECT_EQ(a.statusBarData().wifiSignalStrengthRaw, 0);
}

} // namespace
} // namespace gantry
