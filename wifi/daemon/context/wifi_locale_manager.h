// The country code ("locale") the Wi-Fi radios run under: from the cellular
// network's MCC, else the last location's country box, else the time zone;
// devices of a restricted region get the universal code "XZ" where the
// sources disagree with their region. Lives on the Wi-Fi manager's run loop.
#pragma once

#include <cstdint>
#include <string>

#include "platform/primlib/error.h"
#include "platform/primlib/object.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"

struct WiFiManager;
struct WiFiLocationManager;
struct WiFiLocation;

struct WiFiLocaleManager final : tessel::prim::Object {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }
    std::string description() const override { return "WiFiLocaleManager"; }
    ~WiFiLocaleManager() override;

    tessel::runloop::RunLoop* runLoop = nullptr; // not owned
    tessel::runloop::Mode runLoopMode;
    WiFiManager* manager = nullptr;              // not owned: the owner
    tessel::runloop::TimerPtr checkTimer;        // every 120 s once scheduled
    tessel::runloop::SourcePtr runLoopSource;    // no operations; keeps the loop's mode alive
    WiFiLocationManager* locationManager = nullptr; // shared, not owned
    bool waitingForLocation = false;
    int64_t goodLocationCount = 0;
    int64_t badLocationCount = 0;
    double cacheTimeout = 3600.0; // seconds; also the freshness limit of a location
    tessel::prim::Ref<tessel::prim::String> locale; // upper case, or null
    double determinedAt = 0;                        // absolute time of the last usable code
    uint32_t forcedMcc = 0;
    bool testMode = false;
};

tessel::prim::TypeID WiFiLocaleManagerGetTypeID();
// A Create; null without a manager or when a part cannot be made.
WiFiLocaleManager* WiFiLocaleManagerCreate(const void* allocator, WiFiManager* manager);
void WiFiLocaleManagerScheduleWithRunLoop(WiFiLocaleManager* lm, tessel::runloop::RunLoop* runLoop,
                                          const tessel::runloop::Mode& mode);
void WiFiLocaleManagerUnscheduleFromRunLoop(WiFiLocaleManager* lm, tessel::runloop::RunLoop* runLoop,
                                            const tessel::runloop::Mode& mode);
// The timer's callback (the timer is ignored); the manager calls it too.
void WiFiLocaleManagerCheckLocale(tessel::runloop::Timer* timer, WiFiLocaleManager* lm);
void WiFiLocaleManagerSetTestParams(WiFiLocaleManager* lm, const tessel::prim::Boolean* enable, uint32_t mcc,
                                    double timeout);
// Not retained for the caller; null when none.
tessel::prim::String* WiFiLocaleManagerGetLocale(const WiFiLocaleManager* lm);
bool WiFiLocaleManagerIsLocaleValid(const WiFiLocaleManager* lm);

// Steps, public for the table tests.
bool __WiFiLocaleManagerIsValidLocale(const tessel::prim::String* code);
// The box code of a point: the first row holding it, else the empty code.
std::string __WiFiLocaleManagerCountryCodeOfPoint(double latitude, double longitude);
// The MCC table's code, or empty.
std::string __WiFiLocaleManagerCountryCodeOfMcc(const std::string& mcc);
void __WiFiLocaleManagerGetLocaleFromLocation(const WiFiLocation* location, WiFiLocaleManager* lm);
void __WiFiLocaleManagerApplyLocaleFromTimezone(WiFiLocaleManager* lm);
void __WiFiLocaleManagerSetLocale(WiFiLocaleManager* lm, const tessel::prim::String* code);
void __WiFiLocaleManagerLocationManagerCallback(int32_t type, void* context, const tessel::prim::Error* error);
