// Keeps the daemon's Wi-Fi behaviour asset ("com.corvex.DownloadableBlobs.WiFi")
// current: picks the newest compatible asset, downloads a newer one, purges
// installed ones a newer installed one replaces, and applies the newest
// installed asset's health-monitor setting to the Wi-Fi preferences. Asset
// work runs on its own serial queue; the result is applied on the manager's
// run loop.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/downloadableblobs/downloadableblobs.h"
#include "platform/primlib/object.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"

struct WiFiManager;

inline constexpr const char* kWiFiDownloadableBlobsAssetType = "com.corvex.DownloadableBlobs.WiFi";
inline constexpr const char* kWiFiDownloadableBlobsHealthMonitorKey = "WiFiDownloadableBlobsIsHealthMonitorDisabled";
// Wi-Fi preference naming the test server the asset type is fetched from
// ("file:<folder>"); absent, the service's own server is used.
inline constexpr const char* kWiFiDownloadableBlobsTestServerKey = "WiFiDownloadableBlobsTestServerURL";

struct WiFiDownloadableBlobsManager final : tessel::prim::Object {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }
    std::string description() const override { return "WiFiDownloadableBlobsManager"; }

    // False when the queue cannot be made.
    bool initWithWiFiManagerRunningOnRunloopWithRunLoopMode(WiFiManager* manager, tessel::runloop::RunLoop* runLoop,
                                                            const tessel::runloop::Mode& mode);
    void registerForNotifications();
    void handleAssetChangeNotification();
    // Null (nullopt) after an error or for no assets.
    std::optional<std::vector<tessel::downloadableblobs::DLAssetPtr>> getAssetQueryResults();
    void findBestAssetFrom(const std::optional<std::vector<tessel::downloadableblobs::DLAssetPtr>>& assets);
    void downloadAsset(const tessel::downloadableblobs::DLAssetPtr& asset);
    void readInstalledAssetWithVersion(const tessel::downloadableblobs::DLAssetPtr& asset, uint64_t version);
    // The test server's URL is the Wi-Fi preference "DownloadableBlobsTestServerURL".
    void setTestServer(const std::string& url);
    // The owner is going: the notifications are cancelled and queued
    // results dropped from now on (run loop only).
    void invalidate();
    ~WiFiDownloadableBlobsManager() override;

    bool isWiFiHealthMonitorDisabled = false;
    tessel::runloop::RunLoop* runLoop = nullptr; // not owned
    tessel::runloop::Mode runLoopMode;
    tessel::dispatch::QueuePtr serialDispatchQ;
    std::atomic<uint64_t> installedAssetVersion{0};
    WiFiManager* wifiManager = nullptr; // not owned

private:
    std::vector<int> tokens_;
};

// Whether `behavior` (the asset's "wifiBehavior.plist") lists `buildVersion`
// under "HealthMonitor" -> "DisabledOSVersions" -> "tessel". Any missing or
// mistyped level, or no build version, answers false.
bool WiFiDownloadableBlobsIsHealthMonitorDisabled(const tessel::prim::Value* behavior,
                                                  const std::string* buildVersion);

// The Wi-Fi manager's use (made when it is scheduled, released with it).
WiFiDownloadableBlobsManager* __WiFiManagerCreateDownloadableBlobsManager(WiFiManager* manager,
                                                                          tessel::runloop::RunLoop* runLoop,
                                                                          const tessel::runloop::Mode& mode);
void __WiFiManagerReleaseDownloadableBlobsManager(WiFiManager* manager);
