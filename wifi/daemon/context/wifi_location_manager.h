// The daemon's single source of device location: one shared manager over a
// Geoposition location manager that acts for the Wi-Fi client framework's
// bundle. Clients register a callback on their own run loop and ask for a
// low-accuracy, a high-accuracy or a passive ("leeched") fix; a fix that
// does not come within the request time-out is an error, after which
// passive updates run. Every call into Geoposition, its delegate calls,
// the time-outs and the location notification belong to the interaction
// thread (the process's main thread, whose run loop serves them).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/geoposition/geoposition.h"
#include "platform/geoposition/location_manager.h"
#include "platform/primlib/error.h"
#include "platform/primlib/object.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"
#include "wifi/daemon/wifi_location.h"

// ---- Location manager ------------------------------------------------------------
enum WiFiLocationCallbackType : int32_t {
    kWiFiLocationCallbackLocationUpdate = 1,
    kWiFiLocationCallbackError = 2,
    kWiFiLocationCallbackAuthorizationChange = 3,
};
using WiFiLocationManagerClientCallback = void (*)(int32_t callbackType, void* context,
                                                   const tessel::prim::Error* error);
using WiFiLocationManagerCallback = WiFiLocationManagerClientCallback;

enum WiFiLocationManagerState : int32_t {
    kWiFiLocationStateIdle = 0,
    kWiFiLocationStateQueryingLowAccuracy = 1,
    kWiFiLocationStateQueryingHighAccuracy = 2,
    kWiFiLocationStateQueryingLeeched = 3,
    kWiFiLocationStateNotAuthorized = 4,
};

inline constexpr const char* kWiFiLocationEffectiveBundle = "/System/Library/PrivateFrameworks/SkeinClient.framework";
inline constexpr const char* kWiFiLocationAnalyticsBundle = "/System/Library/LocationBundles/QRMKit.bundle";
// Posted on the default in-process centre for every accepted location, the
// location (a WiFiLocation) as its object.
inline constexpr const char* kWiFiLocationUpdateNotification = "com.corvex.skeind.locationUpdateNotification";
inline constexpr const char* kWiFiErrorDomain = "com.corvex.tessel.wifi";

struct WiFiLocationManager final : tessel::prim::Object {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }

    // Hands the Geoposition set-up to the interaction thread and returns.
    WiFiLocationManager();
    // Waits for the interaction thread to drop the Geoposition manager.
    ~WiFiLocationManager() override;

    struct Client {
        WiFiLocationManagerClientCallback function = nullptr;
        void* context = nullptr;
        tessel::runloop::RunLoop* runLoop = nullptr;
        tessel::runloop::Mode mode;
    };

    // Null members and duplicates are kept; a record with a null callback or
    // run loop is skipped at delivery.
    void registerCallbackFunctionPtrWithContextOnRunLoopWithRunLoopMode(WiFiLocationManagerClientCallback function,
                                                                        void* context,
                                                                        tessel::runloop::RunLoop* runLoop,
                                                                        const tessel::runloop::Mode& mode);
    // Removes every registration with `context`: a client that goes away
    // before the process must not be called.
    void unregisterCallbacksWithContext(void* context);
    size_t clientCount() const;

    // Any thread.
    void requestLowAccuracyLocationUpdate();
    void requestHighAccuracyLocationUpdate();
    void requestLeechedAccuracyLocationUpdate();

    // A copy of the last accepted location, or null (a Create).
    WiFiLocation* latestLocation() const;
    bool isAuthorized() const { return isAuthorized_.load(); }
    int32_t locationManagerState() const { return state_.load(); }

    static bool isLocationValidUptoSecondsIsHighAccuracy(const WiFiLocation* location, double seconds,
                                                         bool highAccuracy);
    static void logLocationAddPrefixString(const WiFiLocation* location, const char* prefix);
    static const char* getStringOfCallbackType(int32_t type);
    static const char* getStringOfState(int32_t state);
    static bool isAnalyticsAuthorizedForLocation();

    // The interaction thread's side.
    void createGeopositionObjects();
    void destroyGeopositionObjects();
    void setGPLocationUpdateParams(int32_t state);
    void locationRequestDidTimeOut();
    void cancelLocationRequestTimeOutTimer();
    void invokeClientsCallbackTypeWithError(int32_t type, const tessel::prim::Error* error);
    void locationManagerDidUpdateLocations(const std::vector<tessel::geoposition::Location>& locations);
    void locationManagerDidChangeAuthorizationStatus(int32_t status);
    void locationManagerDidFailWithError(const tessel::prim::Error* error);

    // How long a low or high request waits for a fix (60 s); tests shorten it.
    static void setRequestTimeOutForTesting(std::chrono::milliseconds timeout);
    // Forgets the latest location, so that a test starts without one.
    void clearLatestLocationForTesting();

private:
    struct Delegate;
    struct Life;
    void onInteractionThread(std::function<void(WiFiLocationManager&)> work);
    void requestUpdate(int32_t state);

    std::atomic<bool> isAuthorized_{false};
    std::atomic<int32_t> state_{kWiFiLocationStateNotAuthorized};
    mutable std::recursive_mutex lock_; // clients, request decisions, delivery
    std::vector<Client> clients_;
    tessel::runloop::RunLoop* interactionRunLoop_ = nullptr;
    std::shared_ptr<Life> life_;
    // The interaction thread's only.
    std::shared_ptr<tessel::geoposition::LocationManager> gpLocationManager_;
    std::unique_ptr<Delegate> delegate_;
    std::vector<tessel::runloop::TimerPtr> timeOuts_;
    mutable std::mutex latestLock_;
    tessel::prim::Ref<WiFiLocation> latest_;
};

// The process's shared location manager (a Get), made on first use.
WiFiLocationManager* sharedWiFiLocationManager();
// Makes sharedWiFiLocationManager() answer null (a device without location
// services), or restores it. For tests.
void WiFiLocationManagerSetUnavailableForTesting(bool unavailable);
