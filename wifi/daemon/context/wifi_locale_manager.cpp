#include "wifi/daemon/context/wifi_locale_manager.h"
#include "wifi/daemon/context/wifi_location_manager.h"

#include <strings.h>

#include <array>
#include <atomic>
#include <chrono>
#include <optional>

#include "platform/devicetraits/devicetraits.h"
#include "platform/telephony/telephony.h"
#include "platform/timezone/timezone.h"
#include "wifi/daemon/wifi_cellular_connection.h"
#include "wifi/daemon/wifi_country_codes.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_manager_hooks.h"

namespace prim = tessel::prim;
namespace runloop = tessel::runloop;

namespace {

constexpr double kDefaultCacheTimeout = 3600.0;
constexpr auto kCheckInterval = std::chrono::seconds(120);
// A parked timer fires ten 365-day years from now.
constexpr auto kParked = std::chrono::seconds(315360000);
constexpr const char* kUniversalCode = kWiFiUniversalCountryCode;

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
        WiFiCellularServerConnection* server = WiFiManagerCalls().cellularServerConnection(lm->manager);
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
    for (const auto& b : WiFiCountryBoxes())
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
    if (!WiFiManagerCalls().hasCapability29(lm->manager)) return;
    if (!lm->locationManager->isAuthorized() || WiFiManagerCalls().powerState(lm->manager) != 1) {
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
    WiFiManagerCalls().setLocale(lm->manager, const_cast<prim::String*>(code));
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

