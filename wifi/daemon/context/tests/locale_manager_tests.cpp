/*
 * Checks how a country code is found and handed to the device managers. The first cases look at
 * the tables alone: code to row, mobile country code to code, point to box. The fixture cases then
 * run whole checks, in which the registered network, a location fix or the time zone supplies the
 * code, limited by the device's region. What comes out is read in two places, the locale kept by
 * the locale manager and the list of codes its WiFi manager passed on. Region, network code, time
 * zone and the shared location manager are process-wide, so they are set before each check and put
 * back afterwards.
 */
#include "wifi/daemon/context/wifi_locale_manager.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/telephony/telephony.h"
#include "platform/timezone/timezone.h"
#include "wifi/daemon/context/tests/context_support.h"
#include "wifi/daemon/context/tests/location_support.h"
#include "wifi/daemon/manager/wifi_context.h"
#include "wifi/daemon/tests/core_support.h"
#include "wifi/daemon/wifi_country_codes.h"
#include "wifi/daemon/wifi_logging.h"

namespace prim = tessel::prim;
using prim::Ref;

namespace {

// Degrees, with south and west negative.
struct Point {
    double latitude, longitude;
};
constexpr Point kSanFrancisco{37.7749, -122.4194};
constexpr Point kHonolulu{21.3069, -157.8583};
constexpr Point kBerlin{52.52, 13.405};
constexpr Point kParis{48.8566, 2.3522};
constexpr Point kLondon{51.5074, -0.1278};
constexpr Point kJakarta{-6.2088, 106.8456};
constexpr Point kSingapore{1.2903, 103.8519};
constexpr Point kOslo{59.9139, 10.7522};
constexpr Point kTokyo{35.6762, 139.6503};
constexpr Point kAuckland{-36.8485, 174.7633};
// Lies in no country box, so a check that gets this far has to go on to the time zone.
constexpr Point kMidAtlantic{10.0, -30.0};
// Falls in row 0, whose code is empty. The point lookup thus gives the same answer here as for a
// point outside all boxes.
constexpr Point kNullIsland{0.0, 0.0};

// Dated now, so the age test accepts it; the stale fix further down builds its own date.
Ref<WiFiLocation> freshFix(Point p, double accuracy = 100) {
    return Ref<WiFiLocation>::adopt(WiFiLocationCreate(p.latitude, p.longitude, accuracy, prim::Date::now().get()));
}

} // namespace

TEST(LocaleTables, CountryCodeIndexFollowsTheBoxRows) {
    struct Case {
        const char* code;
        int32_t index;
    };
    // A country with several boxes answers with one index: US gives 1 and the next country listed
    // here starts at 19. The empty code and "XZ" share row 0. "us" finds its row but "xz" does
    // not, so the special code is matched by exact case. Unknown codes and codes of the wrong
    // length give -1, as null does.
    const Case cases[] = {{"XZ", 0}, {"", 0},   {"US", 1},  {"us", 1},  {"HK", 19}, {"CN", 23}, {"TW", 28},
                          {"KR", 29}, {"AU", 30}, {"NZ", 33}, {"SG", 34}, {"GB", 42}, {"ES", 47}, {"DE", 51},
                          {"FR", 57}, {"IT", 62}, {"JP", 67}, {"ID", 70}, {"NO", 86}, {"xz", -1}, {"CA", -1},
                          {"USA", -1}, {"U", -1}};
    for (const auto& c : cases)
        EXPECT_EQ(WiFiCountryCodeGetIndex(prim::str(c.code).get()), c.index) << '"' << c.code << '"';
    EXPECT_EQ(WiFiCountryCodeGetIndex(nullptr), -1);
}

TEST(LocaleTables, MccTableFirstMatchAndUnknownCodes) {
    struct Case {
        const char* mcc;
        const char* code;
    };
    // Several codes can lead to one country, such as 310 and 316 to US, while 317 lies outside. An
    // unknown code gives the empty string, and "3100" shows that a matching beginning is not
    // enough.
    const Case cases[] = {{"310", "US"}, {"316", "US"}, {"454", "HK"}, {"466", "TW"}, {"450", "KR"}, {"505", "AU"},
                          {"530", "NZ"}, {"525", "SG"}, {"234", "GB"}, {"235", "GB"}, {"214", "ES"}, {"262", "DE"},
                          {"208", "FR"}, {"222", "IT"}, {"510", "ID"}, {"460", "CN"}, {"461", "CN"}, {"440", "JP"},
                          {"441", "JP"}, {"242", "NO"}, {"317", ""},   {"502", ""},   {"", ""},     {"3100", ""}};
    for (const auto& c : cases) EXPECT_EQ(__WiFiLocaleManagerCountryCodeOfMcc(c.mcc), c.code) << c.mcc;
}

TEST(LocaleTables, PointsFallInTheirCountryBoxes) {
    struct Case {
        Point p;
        const char* code;
    };
    // Boxes of neighbours lie close together or overlap, so these points also guard the order of
    // the rows: Hong Kong must not come out as CN, nor Guangzhou as HK.
    const Case cases[] = {
        {kSanFrancisco, "US"}, {kHonolulu, "US"}, {kBerlin, "DE"},    {kParis, "FR"},
        {kLondon, "GB"},       {kJakarta, "ID"},  {kSingapore, "SG"}, {kOslo, "NO"},
        {kTokyo, "JP"},        {kAuckland, "NZ"}, {kMidAtlantic, ""}, {kNullIsland, ""},
        {{22.3193, 114.1694}, "HK"},             {{25.033, 121.5654}, "TW"},
        {{37.5665, 126.978}, "KR"},              {{-33.8688, 151.2093}, "AU"},
        {{40.4168, -3.7038}, "ES"},              {{41.9028, 12.4964}, "IT"},
        {{39.9042, 116.4074}, "CN"},              {{31.2304, 121.4737}, "CN"},
        {{23.1291, 113.2644}, "CN"},              {{24.4798, 118.0894}, "CN"},
        // Row 70's corners, inclusive.
        {{5.987231735145479, 94.72143983387627}, "ID"},
        {{-2.035101807983526, 98.99790641592051}, "ID"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(__WiFiLocaleManagerCountryCodeOfPoint(c.p.latitude, c.p.longitude), c.code)
            << c.p.latitude << "," << c.p.longitude;
}

// The empty code and "XZ" in either case are placeholders, not countries. Real codes pass in lower
// case too.
TEST(LocaleTables, UsableCodes) {
    EXPECT_FALSE(__WiFiLocaleManagerIsValidLocale(nullptr));
    EXPECT_FALSE(__WiFiLocaleManagerIsValidLocale(prim::str("").get()));
    EXPECT_FALSE(__WiFiLocaleManagerIsValidLocale(prim::str("XZ").get()));
    EXPECT_FALSE(__WiFiLocaleManagerIsValidLocale(prim::str("xz").get()));
    EXPECT_TRUE(__WiFiLocaleManagerIsValidLocale(prim::str("US").get()));
    EXPECT_TRUE(__WiFiLocaleManagerIsValidLocale(prim::str("de").get()));
}

namespace {

class LocaleTest : public wifi_context_test::ContextTest {
protected:
    void SetUp() override {
        ContextTest::SetUp();
        // Capability 29 is what lets a check set a locale at all; the case without it replaces
        // this device manager.
        addDeviceManager("en0", {29});
        // Cleared before the locale manager is created, so no network code from an earlier case is
        // around.
        ASSERT_TRUE(tessel::telephony::setMobileCountryCode(std::nullopt));
        lm = Ref<WiFiLocaleManager>::adopt(WiFiLocaleManagerCreate(nullptr, m.get()));
        ASSERT_TRUE(lm);
    }
    void TearDown() override {
        // Unscheduling needs both the locale manager and the run loop, so it comes before the
        // reference is dropped and before the base TearDown clears the loop. A case that
        // unschedules itself resets the flag.
        if (scheduled) WiFiLocaleManagerUnscheduleFromRunLoop(lm.get(), m->runLoop, m->runLoopMode);
        lm = nullptr;
        (void)tessel::telephony::setMobileCountryCode(std::nullopt);
        ContextTest::TearDown();
    }
    // A new locale manager in a process that has seen earlier cases.
    void renew() {
        // The shared location manager is forgotten before the new locale manager is created, so
        // that the new one registers with a fresh instance. Creating a new one also drops the
        // cached code, which would otherwise end the next check early.
        wifi_core_test::forgetSharedLocation();
        locales.clear();
        WiFiLoggingResetBuffer();
        lm = Ref<WiFiLocaleManager>::adopt(WiFiLocaleManagerCreate(nullptr, m.get()));
        ASSERT_TRUE(lm);
    }
    void schedule() {
        WiFiLocaleManagerScheduleWithRunLoop(lm.get(), m->runLoop, m->runLoopMode);
        scheduled = true;
    }
    // Writes the whole trait set anew, so null removes a region left by an earlier row.
    static void setRegion(const char* region) {
        if (region)
            wifi_core_test::writeTraits(prim::dict({{"RegionCode", region}}));
        else
            wifi_core_test::writeTraits(prim::Dictionary::make());
    }
    // "<null>" means that no locale was ever set, which differs from the empty code.
    std::string locale() const {
        auto* l = WiFiLocaleManagerGetLocale(lm.get());
        return l ? l->value() : "<null>";
    }

    Ref<WiFiLocaleManager> lm;
    bool scheduled = false;
};

} // namespace

TEST_F(LocaleTest, EachSourceInItsOrder) {
    struct Case {
        const char* name;
        const char* region;            // device trait, null: none
        std::optional<std::string> mcc; // registered network
        bool authorized;                // location service
        std::optional<Point> fix;       // a fresh fix
        std::optional<std::string> zone;
        const char* expected;           // code handed to the manager
        const char* logLine;            // a line the path writes
    };
    // The rows follow the order of the sources. A network code in the table wins even over a
    // restricted region, so 310 gives US on an "ID" device. Code 502 is not in the table, so that
    // row falls through to the box of the fix. With no box the zone decides, and on a restricted
    // device it counts only if it belongs to that country: Asia/Jakarta gives ID, Europe/Oslo the
    // empty code. With the location service off even a known network code such as 262 is passed
    // over.
    const Case cases[] = {
        {"mcc table wins over the region", "ID", "310", true, kJakarta, "Asia/Jakarta", "US", "locale by mcc: US"},
        {"mcc outside the table on a restricted device, then the box", "ID", "502", true, kSanFrancisco, std::nullopt,
         "US", "MCC 502 does not match restricted country code ID, setting to universal country code."},
        {"no box on a restricted device, time zone of its country", "ID", std::nullopt, true, kMidAtlantic,
         "Asia/Jakarta", "ID", "current timezone matches restricted country code ID"},
        {"no box on a restricted device: universal first, then the zone", "ID", std::nullopt, true, kMidAtlantic,
         "Europe/Oslo", "", "does not match restricted country code ID, setting to universal country code."},
        {"restricted device, location off, zone outside the table", "ID", std::nullopt, false, std::nullopt,
         "Europe/Oslo", "", "Failed to get timezone information (no restricted country code)"},
        {"restricted zone without a region answer", nullptr, std::nullopt, false, std::nullopt, "Asia/Jakarta", "",
         "null region code."},
        {"device not restricted, location off", nullptr, "262", false, kBerlin, std::nullopt, "",
         "location service or wifi is off, set locale from timezone"},
        {"box of a fresh fix", nullptr, std::nullopt, true, kBerlin, std::nullopt, "DE", "locale from bounding box DE"},
        {"null island is row 0: the empty code", nullptr, std::nullopt, true, kNullIsland, std::nullopt, "",
         "__WiFiLocaleManagerGetLocaleFromLocation: <+0.000000,+0.000000>"},
        {"an unregistered network gives no code", nullptr, "", true, kOslo, std::nullopt, "NO", "isValid 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to come first: it forgets the shared location manager, and with it any authorisation
        // or fix set earlier.
        renew();
        setRegion(c.region);
        ASSERT_TRUE(tessel::telephony::setMobileCountryCode(c.mcc));
        ASSERT_TRUE(tessel::timezone::setDefaultTimeZoneName(c.zone));
        WiFiLocationTestAuthorize(c.authorized);
        // Reported before the check, so the check finds a fresh fix at hand and need not wait for
        // one.
        if (c.fix) WiFiLocationTestReport(sharedWiFiLocationManager(), freshFix(*c.fix).get());
        WiFiLocaleManagerCheckLocale(nullptr, lm.get());
        ASSERT_FALSE(locales.empty());
        // Compares the last code, since one check may set the empty code first and a country after
        // it, as in the row with 502.
        EXPECT_EQ(locales.back(), c.expected);
        EXPECT_TRUE(logContains(c.logLine)) << WiFiLoggingCopyBufferText();
    }
}

// Location is not authorised here, so the code comes from the time zone. The region "fe" and the
// zone "asia/makassar" together still lead to ID.
TEST_F(LocaleTest, RegionAndZoneMatchWithoutRegardToCase) {
    setRegion("fe");
    ASSERT_TRUE(tessel::timezone::setDefaultTimeZoneName("asia/makassar"));
    WiFiLocaleManagerCheckLocale(nullptr, lm.get());
    ASSERT_EQ(locales.size(), 1u);
    EXPECT_EQ(locales[0], "ID");
}

TEST_F(LocaleTest, WithoutCapability29NothingIsSet) {
    // Takes out the device manager that SetUp added with capability 29, so none with it is left.
    m->deviceManagers.clear();
    m->devices.clear();
    addDeviceManager("en0", {7, 20});
    WiFiLocaleManagerCheckLocale(nullptr, lm.get());
    EXPECT_TRUE(locales.empty());
    // The locale stays null rather than empty, and the missing log line shows that the check stops
    // before it looks at any source.
    EXPECT_EQ(WiFiLocaleManagerGetLocale(lm.get()), nullptr);
    EXPECT_FALSE(logContains("trying to determine locale"));
}

TEST_F(LocaleTest, WiFiOffTakesTheTimeZonePath) {
    WiFiLocationTestAuthorize(true);
    ASSERT_TRUE(tessel::telephony::setMobileCountryCode("262"));
    // With the service authorised and 262 registered the answer would be DE; the power state alone
    // sends the check to the time zone. No zone is set, so the code is empty, and an empty code
    // does not count as valid.
    m->powerState = kWiFiPowerStateOff;
    WiFiLocaleManagerCheckLocale(nullptr, lm.get());
    ASSERT_EQ(locales.size(), 1u);
    EXPECT_EQ(locales[0], "");
    EXPECT_TRUE(logContains("location service or wifi is off"));
    EXPECT_FALSE(WiFiLocaleManagerIsLocaleValid(lm.get()));
}

TEST_F(LocaleTest, AUsableCodeIsCachedAndOnlyANewOneReachesTheManager) {
    // Without authorisation the check would take the time zone path and ignore the network code.
    WiFiLocationTestAuthorize(true);
    ASSERT_TRUE(tessel::telephony::setMobileCountryCode("262"));
    WiFiLocaleManagerCheckLocale(nullptr, lm.get());
    EXPECT_EQ(locale(), "DE");
    EXPECT_TRUE(WiFiLocaleManagerIsLocaleValid(lm.get()));
    const double first = lm->determinedAt;
    EXPECT_GT(first, 0);

    // Within the cache timeout the network's new MCC is not looked at.
    ASSERT_TRUE(tessel::telephony::setMobileCountryCode("208"));
    WiFiLocaleManagerCheckLocale(nullptr, lm.get());
    EXPECT_EQ(locale(), "DE");
    EXPECT_TRUE(logContains("locale <DE> was determined at"));

    // Once it runs out, the same code found again refreshes the time but is
    // not handed on twice.
    ASSERT_TRUE(tessel::telephony::setMobileCountryCode("262"));
    // Moves the stored time back instead of waiting. The default timeout is 3600 seconds, so 3601
    // makes the cached code just too old.
    lm->determinedAt -= 3601;
    WiFiLocaleManagerCheckLocale(nullptr, lm.get());
    // The stored time had just been set to first minus 3601, so a value near first can come only
    // from a new determination. The one second is slack.
    EXPECT_GT(lm->determinedAt, first - 1);
    // Still a single entry: DE was found again, and an unchanged code is not passed on.
    EXPECT_EQ(locales, std::vector<std::string>{"DE"});

    lm->determinedAt -= 3601;
    ASSERT_TRUE(tessel::telephony::setMobileCountryCode("208"));
    WiFiLocaleManagerCheckLocale(nullptr, lm.get());
    EXPECT_EQ(locale(), "FR");
    EXPECT_EQ(locales, (std::vector<std::string>{"DE", "FR"}));
}

TEST_F(LocaleTest, TheStoredCodeIsUpperCaseAndTheManagerGetsTheCallersCase) {
    __WiFiLocaleManagerSetLocale(lm.get(), prim::str("us").get());
    EXPECT_EQ(locale(), "US");
    ASSERT_EQ(locales.size(), 1u);
    EXPECT_EQ(locales[0], "us");
    // The comparison is made with the stored upper-case form, so "US" after "us" is no change and
    // the count stays at 1. The null code and the null locale manager that follow do nothing
    // either.
    __WiFiLocaleManagerSetLocale(lm.get(), prim::str("US").get());
    EXPECT_EQ(locales.size(), 1u);
    __WiFiLocaleManagerSetLocale(lm.get(), nullptr);
    __WiFiLocaleManagerSetLocale(nullptr, prim::str("DE").get());
    EXPECT_EQ(locales.size(), 1u);
}

TEST_F(LocaleTest, WithoutAFreshFixALowAccuracyUpdateFinishesTheWork) {
    schedule();
    // Gets the scheduled check out of the way, so that the count waited for below comes from the
    // authorisation change.
    drainRunLoop(); // the first check, at the loop's next pass
    WiFiLocationTestAuthorize(true);
    // The authorisation change runs a check: no MCC, no fix.
    ASSERT_TRUE(runUntil([&] { return lm->badLocationCount >= 1; }));
    EXPECT_TRUE(lm->waitingForLocation);
    EXPECT_TRUE(WiFiLocationTestRequested(tessel::geoposition::kLocationAccuracyKilometer));
    EXPECT_TRUE(logContains("LEECHED_LOC_STAT_LOW_ACCURACY_LOCALE: GOOD 0, BAD 1"));

    // A stale fix is not taken. It still ends the location request, so
    // later fixes are passive and reach no client until the next check asks
    // again.
    auto stale = Ref<WiFiLocation>::adopt(WiFiLocationCreate(kTokyo.latitude, kTokyo.longitude, 100,
                                                             prim::Date::make(prim::Date::now()->secondsSinceReferenceDate() - 7200).get()));
    WiFiLocationTestReport(sharedWiFiLocationManager(), stale.get());
    drainRunLoop();
    // The request is used up but the locale manager still waits, so a good fix can complete the
    // work once another check has asked again.
    EXPECT_TRUE(lm->waitingForLocation);
    EXPECT_NE(locale(), "JP");
    WiFiLocaleManagerCheckLocale(nullptr, lm.get());
    EXPECT_TRUE(WiFiLocationTestRequested(tessel::geoposition::kLocationAccuracyKilometer));

    // The same place as the stale fix, now dated at present: the date alone makes the difference,
    // and the callback finishes the locale without another check.
    WiFiLocationTestReport(sharedWiFiLocationManager(), freshFix(kTokyo).get());
    ASSERT_TRUE(runUntil([&] { return locale() == "JP"; }));
    EXPECT_FALSE(lm->waitingForLocation);
    EXPECT_EQ(locales.back(), "JP");

    // No longer waiting: a fix another client asked for changes nothing.
    sharedWiFiLocationManager()->requestHighAccuracyLocationUpdate();
    WiFiLocationTestReport(sharedWiFiLocationManager(), freshFix(kParis).get());
    drainRunLoop();
    EXPECT_EQ(locale(), "JP");
    EXPECT_TRUE(logContains("not waiting for location update"));
}

TEST_F(LocaleTest, SchedulingRunsTheFirstCheckAtOnceAndUnschedulingStopsTheTimer) {
    // With location not authorised, zone and region decide, so the code can show up without any
    // fix.
    ASSERT_TRUE(tessel::timezone::setDefaultTimeZoneName("Asia/Jakarta"));
    setRegion("ID");
    schedule();
    EXPECT_TRUE(logContains("Scheduling WiFiLocaleManager from runLoop"));
    ASSERT_TRUE(runUntil([&] { return !locales.empty(); }));
    EXPECT_EQ(locales[0], "ID");
    WiFiLocaleManagerUnscheduleFromRunLoop(lm.get(), m->runLoop, m->runLoopMode);
    // Keeps TearDown from unscheduling a second time.
    scheduled = false;
    EXPECT_TRUE(logContains("Unscheduling WiFiLocaleManager from runLoop"));

    // The registration outlives unscheduling, not the object.
    const size_t clients = sharedWiFiLocationManager()->clientCount();
    // Destroying the object is what removes its registration, hence one client fewer. The
    // authorisation change that follows must not call back into the destroyed object.
    lm = nullptr;
    EXPECT_EQ(sharedWiFiLocationManager()->clientCount(), clients - 1);
    WiFiLocationTestAuthorize(true);
    drainRunLoop();
}

TEST_F(LocaleTest, TestParametersForceAnMccOnceTheCacheRunsOut) {
    WiFiLocationTestAuthorize(true);
    ASSERT_TRUE(tessel::telephony::setMobileCountryCode("262"));
    WiFiLocaleManagerCheckLocale(nullptr, lm.get());
    ASSERT_EQ(locale(), "DE");

    // Off while not in test mode: nothing changes.
    WiFiLocaleManagerSetTestParams(lm.get(), nullptr, 310, 5);
    EXPECT_EQ(lm->cacheTimeout, 3600.0);
    EXPECT_EQ(lm->forcedMcc, 0u);

    // Test mode comes on, but a timeout of 0 keeps the current 3600; the next call shows that 60
    // is taken.
    WiFiLocaleManagerSetTestParams(lm.get(), prim::Boolean::get(true).get(), 440, 0);
    EXPECT_EQ(lm->cacheTimeout, 3600.0);
    EXPECT_TRUE(lm->testMode);
    WiFiLocaleManagerSetTestParams(lm.get(), prim::Boolean::get(true).get(), 440, 60);
    EXPECT_EQ(lm->cacheTimeout, 60.0);
    WiFiLocaleManagerCheckLocale(nullptr, lm.get());
    EXPECT_EQ(locale(), "DE") << "the cached code stays";
    // One second past the new timeout of 60. Until then the cached DE hides the forced code;
    // afterwards 440 gives JP although the network still reports 262.
    lm->determinedAt -= 61;
    WiFiLocaleManagerCheckLocale(nullptr, lm.get());
    EXPECT_EQ(locale(), "JP");
    EXPECT_TRUE(logContains("using forced mcc 440"));

    // Leaving test mode also clears the cached code and its time, so the next check runs at once
    // and finds DE from the network again.
    WiFiLocaleManagerSetTestParams(lm.get(), prim::Boolean::get(false).get(), 0, 0);
    EXPECT_FALSE(lm->testMode);
    EXPECT_EQ(WiFiLocaleManagerGetLocale(lm.get()), nullptr);
    EXPECT_EQ(lm->determinedAt, 0);
    EXPECT_TRUE(logContains("re-setting test params"));
    WiFiLocaleManagerCheckLocale(nullptr, lm.get());
    EXPECT_EQ(locale(), "DE");
}

TEST_F(LocaleTest, MissingServicesGiveTheirDefaults) {
    // No region, no time zone, no network: the empty code, with a line each.
    WiFiLocaleManagerCheckLocale(nullptr, lm.get());
    ASSERT_EQ(locales.size(), 1u);
    EXPECT_EQ(locales[0], "");
    EXPECT_TRUE(logContains("null region code."));
    EXPECT_TRUE(logContains("null timezone."));

    // No location service at all: creation fails, as the manager's would.
    WiFiLocationManagerSetUnavailableForTesting(true);
    EXPECT_EQ(WiFiLocaleManagerCreate(nullptr, m.get()), nullptr);
    WiFiLocationManagerSetUnavailableForTesting(false);
    EXPECT_EQ(WiFiLocaleManagerCreate(nullptr, nullptr), nullptr);

    // Null arguments are no-ops.
    WiFiLocaleManagerCheckLocale(nullptr, nullptr);
    WiFiLocaleManagerSetTestParams(nullptr, prim::Boolean::get(true).get(), 1, 1);
    EXPECT_EQ(WiFiLocaleManagerGetLocale(nullptr), nullptr);
    EXPECT_FALSE(WiFiLocaleManagerIsLocaleValid(nullptr));
    // The callback gets its locale manager as a bare context argument, so it has to cope with null
    // itself and logs that case.
    __WiFiLocaleManagerLocationManagerCallback(kWiFiLocationCallbackLocationUpdate, nullptr, nullptr);
    EXPECT_TRUE(logContains("null locale manager ref"));
    // Taken away for one check to reach the branch for a missing manager, then put back so that
    // teardown meets a complete object.
    lm->manager = nullptr;
    WiFiLocaleManagerCheckLocale(nullptr, lm.get());
    EXPECT_TRUE(logContains("wifi mgr is null"));
    lm->manager = m.get();
}
