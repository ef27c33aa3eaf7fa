// Geoposition location managers: a client asks for fixes of a desired
// accuracy (or only takes what others cause, "leeching") on behalf of a
// bundle, and hears of fixes, failures and changes of the bundle's
// authorisation through its delegate, on the run loop it was made on.
//
// The positioning service behind them (the location hardware and the
// user's privacy choices) is `positioning::`: here nothing measures a
// position, so whoever runs the system (tests, tools) reports the fixes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/geoposition/geoposition.h"
#include "platform/primlib/error.h"
#include "platform/runloop/runloop.h"

namespace tessel::geoposition {

// Desired accuracies, metres; leeching asks for no fix of its own.
inline constexpr double kLocationAccuracyHundredMeters = 100;
inline constexpr double kLocationAccuracyKilometer = 1000;
inline constexpr double kLocationAccuracyLeech = -2;

// Authorisation of a bundle; 3 and 4 let it use location.
inline constexpr int32_t kAuthorizationStatusNotDetermined = 0;
inline constexpr int32_t kAuthorizationStatusRestricted = 1;
inline constexpr int32_t kAuthorizationStatusDenied = 2;
inline constexpr int32_t kAuthorizationStatusAuthorizedAlways = 3;
inline constexpr int32_t kAuthorizationStatusAuthorizedWhenInUse = 4;

// Errors of the positioning service.
inline constexpr const char* kLocationErrorDomain = "com.corvex.geoposition";

class LocationManager;

class LocationManagerDelegate {
public:
    virtual ~LocationManagerDelegate() = default;
    // The newest fix last.
    virtual void locationManagerDidUpdateLocations(LocationManager& manager,
                                                   const std::vector<Location>& locations) = 0;
    virtual void locationManagerDidChangeAuthorizationStatus(LocationManager& manager, int32_t status) = 0;
    virtual void locationManagerDidFailWithError(LocationManager& manager, const prim::Error* error) = 0;
};

class LocationManager : public std::enable_shared_from_this<LocationManager> {
public:
    // Acts for the bundle at `bundlePath`; delegate calls arrive on the
    // calling thread's run loop (common modes). Null when the positioning
    // service is missing.
    static std::shared_ptr<LocationManager> initWithEffectiveBundle(const std::string& bundlePath);
    // NotDetermined for a bundle never decided on, and while the service
    // is missing.
    static int32_t authorizationStatusForBundle(const std::string& bundlePath);

    // Not owned; set and cleared on the manager's run-loop thread.
    void setDelegate(LocationManagerDelegate* delegate);
    void setDesiredAccuracy(double accuracy);
    double desiredAccuracy() const;
    void startUpdatingLocation();
    void stopUpdatingLocation();
    bool isUpdating() const;
    const std::string& bundlePath() const { return bundle_; }

    ~LocationManager();
    LocationManager(const LocationManager&) = delete;
    LocationManager& operator=(const LocationManager&) = delete;

private:
    LocationManager() = default;
    friend struct Positioning;
    std::string bundle_;
    runloop::RunLoop* runLoop_ = nullptr;
    LocationManagerDelegate* delegate_ = nullptr; // the run loop's thread only
    mutable std::mutex mu_;
    double accuracy_ = kLocationAccuracyHundredMeters;
    bool updating_ = false;
};

namespace positioning {

// false: the service is missing (no manager can be made, every status is
// NotDetermined). Available until told otherwise.
void setAvailable(bool available);
bool isAvailable();
// Records the bundle's status and tells each of its managers when it changed.
void setAuthorizationStatus(const std::string& bundlePath, int32_t status);
// A fix, to every manager updating now (a leeching one too).
void reportLocation(const Location& location);
// A failure of the service, to every manager updating now.
void reportError(int64_t code, const std::string& message);

// What the live managers ask for, in the order they were made.
struct Request {
    std::string bundle;
    bool updating = false;
    double desiredAccuracy = 0;
};
std::vector<Request> requests();
// The user's choices made before this process started (the settings
// application as root): <TESSEL_ROOT>/var/db/geoposition/authorization.plist,
// {bundle path: status}, counted only while root owns it. A status told to
// this process wins over the file.
std::filesystem::path authorizationFilePath();
int32_t storedAuthorizationStatus(const std::string& bundlePath);
// Forgets every status and makes the service available again (tests).
void reset();

} // namespace positioning
} // namespace tessel::geoposition
