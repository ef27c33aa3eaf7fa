#include "wifi/daemon/context/wifi_locale_manager.h"

#include <strings.h>

#include <array>
#include <atomic>
#include <chrono>
#include <optional>

#include "platform/devicetraits/devicetraits.h"
#include "platform/telephony/telephony.h"
#include "platform/timezone/timezone.h"
#include "wifi/daemon/wifi_context.h"
#include "wifi/daemon/wifi_known_networks.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_manager_devices.h"
#include "wifi/daemon/wifi_manager_power.h"
#include "wifi/daemon/wifi_manager_power_inputs.h"

namespace prim = tessel::prim;
namespace runloop = tessel::runloop;

namespace {

constexpr double kDefaultCacheTimeout = 3600.0;
constexpr auto kCheckInterval = std::chrono::seconds(120);
// A parked timer fires ten 365-day years from now.
constexpr auto kParked = std::chrono::seconds(315360000);
constexpr const char* kUniversalCode = "XZ";

struct MccRow {
    const char* mcc;
    const char* code;
};
constexpr std::array<MccRow, 25> kMccTable{{
    {"310", "US"}, {"311", "US"}, {"312", "US"}, {"313", "US"}, {"314", "US"}, {"315", "US"}, {"316", "US"},
    {"454", "HK"}, {"466", "TW"}, {"450", "KR"}, {"505", "AU"}, {"530", "NZ"}, {"525", "SG"}, {"234", "GB"},
    {"235", "GB"}, {"214", "ES"}, {"262", "DE"}, {"208", "FR"}, {"222", "IT"}, {"510", "ID"}, {"460", "CN"},
    {"461", "CN"}, {"440", "JP"}, {"441", "JP"}, {"242", "NO"},
}};

struct NameRow {
    const char* name;
    const char* code;
};
constexpr std::array<NameRow, 4> kTimeZoneTable{{
    {"Asia/Jakarta", "ID"}, {"Asia/Jayapura", "ID"}, {"Asia/Makassar", "ID"}, {"Asia/Pontianak", "ID"},
}};
constexpr std::array<NameRow, 4> kRegionTable{{{"PA", "ID"}, {"SA", "ID"}, {"ID", "ID"}, {"FE", "ID"}}};

struct Box {
    double west, north, east, south;
    const char* code;
};
// Row order fixes the country-code index the driver is given: keep it.
// Smaller territories come before the large boxes that surround them.
constexpr std::array<Box, 96> kBoxTable{{
    {0, 0, 0, 0, ""},
    // US
    {-129.6753165464102, 46.90576518247467, -91.72551981835197, 33.36818322441377, "US"},
    {-91.72551981835197, 46.0, -67.0, 36.0, "US"},
    {-91.7, 36.0, -75.5, 29.5, "US"},
    {-87.6, 31.0, -79.8, 24.4, "US"},
    {-106.6, 33.4, -93.5, 25.8, "US"},
    {-124.5, 33.4, -106.6, 32.5, "US"},
    {-124.8, 49.0, -95.0, 46.9, "US"},
    {-95.0, 49.4, -82.4, 46.0, "US"},
    {-73.5, 47.5, -66.9, 44.0, "US"},
    {-94.0, 30.5, -88.0, 28.9, "US"},
    {-168.0, 71.4, -141.0, 54.5, "US"},
    {-141.0, 60.4, -130.0, 54.6, "US"},
    {-180.0, 55.5, -168.0, 51.2, "US"},
    {172.4, 53.0, 180.0, 51.8, "US"},
    {-67.3, 18.6, -65.2, 17.8, "US"},
    {-65.1, 18.4, -64.5, 17.6, "US"},
    {-160.4964689219242, 22.24289838696098, -154.5777375457958, 18.84110285798773, "US"},
    {144.6, 13.7, 145.0, 13.2, "US"},
    // HK
    {113.82, 22.50, 114.44, 22.28, "HK"},
    {114.10, 22.29, 114.27, 22.19, "HK"},
    {113.82, 22.36, 114.06, 22.19, "HK"},
    {114.08, 22.24, 114.16, 22.18, "HK"},
    // CN
    {108.0, 41.0, 123.0, 26.5, "CN"},
    {119.0, 53.6, 135.1, 41.0, "CN"},
    {73.5, 49.2, 108.0, 27.0, "CN"},
    {97.5, 27.0, 119.6, 21.1, "CN"},
    {108.6, 20.2, 111.1, 18.1, "CN"},
    // TW, KR
    {119.9, 25.4, 122.1, 21.8, "TW"},
    {125.0, 38.7, 129.7, 33.1, "KR"},
    // AU
    {112.9, -10.0, 154.0, -39.2, "AU"},
    {143.8, -39.5, 148.5, -43.7, "AU"},
    {141.0, -9.0, 145.0, -10.0, "AU"},
    // NZ (east of 180 never matches)
    {165.1985856444814, -33.39757660795076, 184.8499619246468, -47.59800435329078, "NZ"},
    // SG
    {103.60, 1.48, 104.05, 1.23, "SG"},
    {103.64, 1.28, 103.75, 1.20, "SG"},
    {103.80, 1.26, 103.85, 1.24, "SG"},
    {103.93, 1.43, 104.00, 1.39, "SG"},
    {104.00, 1.44, 104.09, 1.38, "SG"},
    {103.73, 1.23, 103.86, 1.16, "SG"},
    {104.00, 1.37, 104.10, 1.30, "SG"},
    {103.84, 1.23, 103.86, 1.21, "SG"},
    // GB
    {-5.8, 55.8, 0.0, 49.9, "GB"},
    {0.0, 53.7, 1.8, 51.3, "GB"},
    {-7.6, 58.7, -1.7, 55.8, "GB"},
    {-8.2, 55.3, -5.4, 54.0, "GB"},
    {-3.5, 60.9, -0.7, 58.7, "GB"},
    // ES
    {-9.3, 43.8, 3.3, 41.9, "ES"},
    {-7.0, 41.9, 0.4, 36.0, "ES"},
    {1.2, 40.1, 4.4, 38.6, "ES"},
    {-18.2, 29.5, -13.4, 27.6, "ES"},
    // DE
    {6.0, 54.9, 14.2, 53.0, "DE"},
    {6.0, 53.0, 15.0, 51.0, "DE"},
    {6.1, 51.0, 14.9, 50.0, "DE"},
    {6.4, 50.0, 13.8, 49.0, "DE"},
    {7.5, 49.0, 13.0, 47.3, "DE"},
    {10.0, 54.7, 14.8, 53.8, "DE"},
    // FR
    {-4.8, 51.1, 2.6, 46.3, "FR"},
    {2.6, 51.0, 8.2, 46.3, "FR"},
    {-1.8, 46.3, 7.7, 43.4, "FR"},
    {-1.8, 43.4, 3.2, 42.3, "FR"},
    {8.5, 43.1, 9.6, 41.3, "FR"},
    // IT
    {6.6, 47.1, 13.9, 44.0, "IT"},
    {9.5, 44.0, 14.0, 41.5, "IT"},
    {14.0, 42.0, 18.6, 37.9, "IT"},
    {12.4, 38.3, 15.7, 36.6, "IT"},
    {8.1, 41.3, 9.9, 38.8, "IT"},
    // JP
    {129.3, 34.6, 142.0, 30.9, "JP"},
    {130.8, 41.6, 142.1, 34.6, "JP"},
    {139.3, 45.6, 145.9, 41.3, "JP"},
    // ID
    {94.72143983387627, 5.987231735145479, 98.99790641592051, -2.035101807983526, "ID"},
    {98.99790641592051, 2.5, 104.5, -6.0, "ID"},
    {104.5, -1.5, 109.0, -6.0, "ID"},
    {105.0, -5.8, 115.0, -8.9, "ID"},
    {108.8, 4.1, 117.6, -4.2, "ID"},
    {115.0, -8.0, 119.5, -9.2, "ID"},
    {119.5, -8.0, 125.4, -10.4, "ID"},
    {118.8, 1.4, 125.3, -5.6, "ID"},
    {121.0, 2.0, 125.0, 0.2, "ID"},
    {124.3, 2.9, 129.0, -1.0, "ID"},
    {125.7, -2.6, 131.0, -4.4, "ID"},
    {126.4, -5.3, 134.8, -8.4, "ID"},
    {130.0, -0.3, 141.0, -3.7, "ID"},
    {132.0, -3.7, 141.0, -9.2, "ID"},
    {134.2, 0.0, 136.9, -1.4, "ID"},
    {105.5, 3.0, 108.3, 0.5, "ID"},
    // NO
    {4.5, 59.0, 7.8, 57.9, "NO"},
    {4.5, 62.0, 12.5, 59.0, "NO"},
    {4.8, 64.0, 12.2, 62.0, "NO"},
    {10.0, 66.0, 15.5, 64.0, "NO"},
    {12.0, 68.3, 18.2, 66.0, "NO"},
    {12.7, 70.2, 22.0, 68.3, "NO"},
    {18.5, 71.2, 28.5, 69.0, "NO"},
    {28.5, 70.6, 31.2, 69.5, "NO"},
    {10.4, 80.9, 33.6, 76.4, "NO"},
    {-9.1, 71.2, -7.9, 70.8, "NO"},
}};

bool sameText(const std::string& a, const char* b) { return ::strcasecmp(a.c_str(), b) == 0; }

std::string textOf(const prim::String* s) { return s ? s->value() : std::string("(null)"); }

double now() { return prim::Date::now()->secondsSinceReferenceDate(); }

// Each "found restricted country code" line is written once per process.
std::atomic<bool> gRegionFoundLogged{false};
std::atomic<bool> gZoneFoundLogged{false};

// The restricted code `key` stands for in `table`; the first match in the
// life of the process logs `line` (code, key).
std::optional<std::string> restrictedCode(const std::array<NameRow, 4>& table, const std::string& key,
                                          std::atomic<bool>& logged, const char* fn, const char* line) {
    for (const auto& row : table) {
        if (!sameText(key, row.name)) continue;
        if (!logged.exchange(true)) WiFiLoggingPrint(kWiFiLogNotice, line, fn, std::string(row.code), key);
        return std::string(row.code);
    }
    return std::nullopt;
}

std::optional<std::string> restrictedCodeFromRegionInfo() {
    const char* fn = "__WiFiLocaleManagerCopyRestrictedCountryCodeFromRegionInfo";
    auto region = tessel::devicetraits::stringTrait("RegionCode");
    if (!region) {
        WiFiLoggingPrint(kWiFiLogError, "%s: null region code.\n", fn);
        return std::nullopt;
    }
    return restrictedCode(kRegionTable, *region, gRegionFoundLogged, fn,
                          "%s: found restricted country code %@ from region-code %@\n");
}

std::optional<std::string> restrictedCodeFromTimezone() {
    const char* fn = "__WiFiLocaleManagerCopyRestrictedCountryCodeFromTimezone";
    auto zone = tessel::timezone::defaultTimeZoneName();
    if (!zone) {
        WiFiLoggingPrint(kWiFiLogError, "%s: null timezone.\n", fn);
        return std::nullopt;
    }
    return restrictedCode(kTimeZoneTable, *zone, gZoneFoundLogged, fn,
                          "%s: found restricted country code %@ from timezone %@\n");
}

// The MCC step: a table code, "XZ" for a restricted device whose MCC is not
// in the table, or nothing.
prim::Ref<prim::String> localeFromMcc(WiFiLocaleManager* lm) {
    const char* fn = "__WiFiLocaleManagerGetLocaleFromMcc";
    std::string mcc;
    if (lm->forcedMcc != 0) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: using forced mcc %d\n", fn, lm->forcedMcc);
        mcc = std::to_string(lm->forcedMcc);
    } else {
        WiFiCellularServerConnection* server = WiFiManagerGetCellularServerConnection(lm->manager);
        if (!server || !server->connection) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: Couldn't get CYServer connection\n", fn);
            return nullptr;
        }
        const auto [domain, code] = server->connection->copyMobileCountryCode(&mcc);
        if (domain != 0 || code != 0) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: Got error %d %d\n", fn, domain, code);
            return nullptr;
        }
        if (mcc.empty()) return nullptr;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: finding iso country code for mcc %@ ....\n", fn, mcc);
    const std::string code = __WiFiLocaleManagerCountryCodeOfMcc(mcc);
    const auto region = restrictedCodeFromRegionInfo();
    if (!code.empty()) return prim::str(code);
    if (region) {
        WiFiLoggingPrint(kWiFiLogNotice,
                         "%s: MCC %@ does not match restricted country code %@, setting to universal country code.\n",
                         fn, mcc, *region);
        return prim::str(kUniversalCode);
    }
    return nullptr;
}

bool isFresh(const WiFiLocaleManager* lm, const WiFiLocation* location) {
    return WiFiLocationManager::isLocationValidUptoSecondsIsHighAccuracy(location, lm->cacheTimeout, false);
}

} // namespace

prim::TypeID WiFiLocaleManager::staticTypeID() {
    static const prim::TypeID id = prim::registerType("WiFiLocaleManager");
    return id;
}

prim::TypeID WiFiLocaleManagerGetTypeID() { return WiFiLocaleManager::staticTypeID(); }

WiFiLocaleManager::~WiFiLocaleManager() {
    if (checkTimer) checkTimer->invalidate();
    if (runLoopSource) runLoopSource->invalidate();
    // Unscheduling keeps the location registration; a manager that goes
    // must not leave the shared service calling into freed memory.
    if (locationManager) locationManager->unregisterCallbacksWithContext(this);
}

bool __WiFiLocaleManagerIsValidLocale(const prim::String* code) {
    return code && !code->value().empty() && !sameText(code->value(), kUniversalCode);
}

std::string __WiFiLocaleManagerCountryCodeOfPoint(double latitude, double longitude) {
    for (const auto& b : kBoxTable)
        if (b.west <= longitude && longitude <= b.east && b.south <= latitude && latitude <= b.north) return b.code;
    return {};
}

std::string __WiFiLocaleManagerCountryCodeOfMcc(const std::string& mcc) {
    for (const auto& row : kMccTable)
        if (sameText(mcc, row.mcc)) return row.code;
    return {};
}

WiFiLocaleManager* WiFiLocaleManagerCreate(const void*, WiFiManager* manager) {
    if (!manager) return nullptr;
    auto lm = prim::make<WiFiLocaleManager>();
    WiFiLocaleManager* raw = lm.get();
    lm->checkTimer = runloop::Timer::create(runloop::Clock::now() + kParked, kCheckInterval,
                                            [raw](runloop::Timer& t) { WiFiLocaleManagerCheckLocale(&t, raw); });
    lm->runLoopSource = runloop::Source::create([] {});
    lm->locationManager = sharedWiFiLocationManager();
    lm->manager = manager;
    lm->cacheTimeout = kDefaultCacheTimeout;
    lm->determinedAt = 0;
    if (!lm->checkTimer || !lm->runLoopSource || !lm->locationManager) return nullptr;
    return lm.detach();
}

void WiFiLocaleManagerScheduleWithRunLoop(WiFiLocaleManager* lm, runloop::RunLoop* runLoop, const runloop::Mode& mode) {
    if (!lm || !runLoop) return;
    WiFiLoggingPrint(kWiFiLogNotice, "Scheduling WiFiLocaleManager from runLoop\n");
    lm->runLoop = runLoop;
    lm->runLoopMode = mode;
    runLoop->addTimer(lm->checkTimer, mode);
    // The registration outlives unscheduling: one per object, or each
    // re-attach would double every callback.
    lm->locationManager->unregisterCallbacksWithContext(lm);
    lm->locationManager->registerCallbackFunctionPtrWithContextOnRunLoopWithRunLoopMode(
        __WiFiLocaleManagerLocationManagerCallback, lm, runLoop, mode);
    runLoop->addSource(lm->runLoopSource, mode);
    lm->checkTimer->setNextFireTime(runloop::Clock::now());
}

void WiFiLocaleManagerUnscheduleFromRunLoop(WiFiLocaleManager* lm, runloop::RunLoop* runLoop,
                                            const runloop::Mode& mode) {
    if (!lm) return;
    WiFiLoggingPrint(kWiFiLogNotice, "Unscheduling WiFiLocaleManager from runLoop\n");
    if (!runLoop || mode.empty() || runLoop != lm->runLoop || mode != lm->runLoopMode) return;
    runLoop->removeSource(lm->runLoopSource, mode);
    runLoop->removeTimer(lm->checkTimer, mode);
    // The location registration stays until this object goes.
}

void WiFiLocaleManagerCheckLocale(runloop::Timer*, WiFiLocaleManager* lm) {
    const char* fn = "WiFiLocaleManagerCheckLocale";
    if (!lm) return;
    if (!lm->manager) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: wifi mgr is null\n", fn);
        return;
    }
    if (!WiFiManagerHasCapability29(lm->manager)) return;
    if (!lm->locationManager->isAuthorized() || WiFiManagerGetPowerState(lm->manager) != 1) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: location service or wifi is off, set locale from timezone\n", fn);
        __WiFiLocaleManagerApplyLocaleFromTimezone(lm);
        return;
    }
    const double t = now();
    if (__WiFiLocaleManagerIsValidLocale(lm->locale.get()) && t - lm->determinedAt < lm->cacheTimeout) {
        auto when = prim::Date::make(lm->determinedAt);
        WiFiLoggingPrint(kWiFiLogNotice,
                         "%s: locale <%@> was determined at %@, has been valid for %.2f mins [cache timeout %.2f "
                         "mins] \n",
                         fn, lm->locale, when, (t - lm->determinedAt) / 60, lm->cacheTimeout / 60);
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: trying to determine locale...\n", fn);
    if (auto code = localeFromMcc(lm); __WiFiLocaleManagerIsValidLocale(code.get())) {
        WiFiLoggingPrint(kWiFiLogNotice, "locale by mcc: %@\n\n", code);
        __WiFiLocaleManagerSetLocale(lm, code.get());
        return;
    }
    auto location = prim::Ref<WiFiLocation>::adopt(lm->locationManager->latestLocation());
    WiFiLocationManager::logLocationAddPrefixString(location.get(), fn);
    const bool fresh = isFresh(lm, location.get());
    WiFiLoggingPrint(kWiFiLogNotice, "%s: isValid %d\n", fn, fresh ? 1 : 0);
    if (fresh) {
        __WiFiLocaleManagerGetLocaleFromLocation(location.get(), lm);
        ++lm->goodLocationCount;
    } else {
        ++lm->badLocationCount;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: LEECHED_LOC_STAT_LOW_ACCURACY_LOCALE: GOOD %ld, BAD %ld\n", fn,
                     lm->goodLocationCount, lm->badLocationCount);
    if (!fresh) {
        lm->locationManager->requestLowAccuracyLocationUpdate();
        lm->waitingForLocation = true;
    }
}

void __WiFiLocaleManagerApplyLocaleFromTimezone(WiFiLocaleManager* lm) {
    const char* fn = "__WiFiLocaleManagerApplyLocaleFromTimezone";
    const auto zoneCode = restrictedCodeFromTimezone();
    const auto region = restrictedCodeFromRegionInfo();
    prim::Ref<prim::String> code;
    if (zoneCode && region && sameText(*zoneCode, region->c_str())) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: current timezone matches restricted country code %@\n", fn, *region);
        code = prim::str(*region);
    } else if (zoneCode && region) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: current timezone %@ doesn't match restricted country code %@\n", fn,
                         *zoneCode, *region);
        code = prim::str(kUniversalCode);
    } else {
        WiFiLoggingPrint(kWiFiLogNotice,
                         "Failed to get timezone information (no restricted country code); setting locale to default "
                         "locale\n");
        code = prim::str("");
    }
    __WiFiLocaleManagerSetLocale(lm, code.get());
}

void __WiFiLocaleManagerGetLocaleFromLocation(const WiFiLocation* location, WiFiLocaleManager* lm) {
    const char* fn = "__WiFiLocaleManagerGetLocaleFromLocation";
    if (!lm) return;
    if (!location) {
        __WiFiLocaleManagerApplyLocaleFromTimezone(lm);
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: %@\n", fn, location);
    std::string boxCode = __WiFiLocaleManagerCountryCodeOfPoint(location->latitude(), location->longitude());
    WiFiLoggingPrint(kWiFiLogNotice, "locale from bounding box %@\n", boxCode);
    if (const auto region = restrictedCodeFromRegionInfo(); region && boxCode.empty()) {
        WiFiLoggingPrint(kWiFiLogNotice,
                         "%s: Lat/long %+.6f,%+.6f does not match restricted country code %@, setting to universal "
                         "country code.\n",
                         fn, location->latitude(), location->longitude(), *region);
        boxCode = kUniversalCode;
    }
    auto code = prim::str(boxCode);
    if (__WiFiLocaleManagerIsValidLocale(code.get()))
        __WiFiLocaleManagerSetLocale(lm, code.get());
    else
        __WiFiLocaleManagerApplyLocaleFromTimezone(lm);
}

void __WiFiLocaleManagerSetLocale(WiFiLocaleManager* lm, const prim::String* code) {
    if (!lm || !code) return;
    WiFiLoggingPrint(kWiFiLogNotice, "new locale: %@ , locale: %@\n", code->value(), textOf(lm->locale.get()));
    if (__WiFiLocaleManagerIsValidLocale(code)) lm->determinedAt = now();
    if (lm->locale && sameText(lm->locale->value(), code->value().c_str())) return;
    std::string upper = code->value();
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    lm->locale = prim::str(upper);
    WiFiManagerSetLocale(lm->manager, const_cast<prim::String*>(code));
}

void __WiFiLocaleManagerLocationManagerCallback(int32_t type, void* context, const prim::Error* error) {
    const char* fn = "__WiFiLocaleManagerLocationManagerCallback";
    auto* lm = static_cast<WiFiLocaleManager*>(context);
    if (!lm) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null locale manager ref\n", fn);
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: <Thread %p>, %@, error %@\n", fn,
                     static_cast<const void*>(&runloop::RunLoop::current()),
                     WiFiLocationManager::getStringOfCallbackType(type), error);
    if (type == kWiFiLocationCallbackAuthorizationChange) {
        WiFiLocaleManagerCheckLocale(nullptr, lm);
        return;
    }
    if (type != kWiFiLocationCallbackLocationUpdate) return;
    if (!lm->waitingForLocation) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: not waiting for location update\n", fn);
        return;
    }
    if (error) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: errored %@\n", fn, error);
        return;
    }
    auto location = prim::Ref<WiFiLocation>::adopt(lm->locationManager->latestLocation());
    WiFiLocationManager::logLocationAddPrefixString(location.get(), fn);
    const bool fresh = isFresh(lm, location.get());
    WiFiLoggingPrint(kWiFiLogNotice, "%s: isValid %d\n", fn, fresh ? 1 : 0);
    if (!fresh) return;
    lm->waitingForLocation = false;
    __WiFiLocaleManagerGetLocaleFromLocation(location.get(), lm);
}

void WiFiLocaleManagerSetTestParams(WiFiLocaleManager* lm, const prim::Boolean* enable, uint32_t mcc, double timeout) {
    const char* fn = "WiFiLocaleManagerSetTestParams";
    if (!lm) return;
    if (enable && enable->value()) {
        lm->forcedMcc = mcc;
        lm->cacheTimeout = timeout == 0 ? kDefaultCacheTimeout : timeout;
        WiFiLoggingPrint(kWiFiLogNotice, "%s: setting test params mcc %d, timeout %f\n", fn, lm->forcedMcc,
                         lm->cacheTimeout);
        lm->testMode = true;
        return;
    }
    if (lm->testMode) {
        lm->locale.reset();
        lm->determinedAt = 0;
        lm->cacheTimeout = kDefaultCacheTimeout;
        lm->forcedMcc = 0;
        WiFiLoggingPrint(kWiFiLogNotice, "%s: re-setting test params mcc %d, timeout %f\n", fn, lm->forcedMcc,
                         lm->cacheTimeout);
    }
    lm->testMode = false;
}

prim::String* WiFiLocaleManagerGetLocale(const WiFiLocaleManager* lm) { return lm ? lm->locale.get() : nullptr; }

bool WiFiLocaleManagerIsLocaleValid(const WiFiLocaleManager* lm) {
    return lm && __WiFiLocaleManagerIsValidLocale(lm->locale.get());
}

int32_t WiFiLocaleManagerGetCountryCodeIndex(const prim::String* code) {
    if (!code) return -1;
    if (code->value() == kUniversalCode) return 0;
    for (size_t i = 0; i < kBoxTable.size(); ++i)
        if (sameText(code->value(), kBoxTable[i].code)) return static_cast<int32_t>(i);
    return -1;
}
