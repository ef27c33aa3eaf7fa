#include "wifi/daemon/context/wifi_downloadable_blobs_manager.h"

#include <pthread.h>

#include <algorithm>

#include "platform/devicetraits/devicetraits.h"
#include "platform/notify/notify.h"
#include "platform/primlib/plist.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_manager_hooks.h"

namespace prim = tessel::prim;
namespace dl = tessel::downloadableblobs;

namespace {

constexpr const char* kBehaviorFile = "wifiBehavior.plist";

const void* currentThread() { return reinterpret_cast<const void*>(pthread_self()); }

uint64_t attribute(const dl::DLAssetPtr& asset, const char* key) {
    auto n = asset->attributes() ? asset->attributes()->get<prim::Number>(key) : nullptr;
    if (!n) return 0;
    // Compared as unsigned 64-bit numbers, as the service stores them.
    return static_cast<uint64_t>(n->int64Value());
}

prim::Ref<prim::Value> contentVersionAttribute(const dl::DLAssetPtr& asset) {
    return asset->attributes() ? asset->attributes()->get("DLAttributeContentVersion") : nullptr;
}

} // namespace

prim::TypeID WiFiDownloadableBlobsManager::staticTypeID() {
    static const prim::TypeID id = prim::registerType("WiFiDownloadableBlobsManager");
    return id;
}

WiFiDownloadableBlobsManager::~WiFiDownloadableBlobsManager() { invalidate(); }

void WiFiDownloadableBlobsManager::invalidate() {
    wifiManager = nullptr;
    for (int token : tokens_) (void)tessel::notify::cancel(token);
    tokens_.clear();
}

bool WiFiDownloadableBlobsIsHealthMonitorDisabled(const prim::Value* behavior, const std::string* buildVersion) {
    auto* root = dynamic_cast<const prim::Dictionary*>(behavior);
    if (!root || !buildVersion) return false;
    auto monitor = root->getDict("HealthMonitor");
    auto versions = monitor ? monitor->getDict("DisabledOSVersions") : nullptr;
    auto list = versions ? versions->getArray("tessel") : nullptr;
    if (!list) return false;
    return std::any_of(list->begin(), list->end(), [&](const prim::Ref<prim::Value>& v) {
        auto* s = dynamic_cast<const prim::String*>(v.get());
        return s && s->value() == *buildVersion;
    });
}

bool WiFiDownloadableBlobsManager::initWithWiFiManagerRunningOnRunloopWithRunLoopMode(
    WiFiManager* manager, tessel::runloop::RunLoop* loop, const tessel::runloop::Mode& mode) {
    wifiManager = manager;
    runLoop = loop;
    runLoopMode = mode;
    serialDispatchQ = tessel::dispatch::Queue::create("com.corvex.skeind.downloadableBlobs.serialQ");
    if (!serialDispatchQ) {
        WiFiLoggingPrint(kWiFiLogError, "%s: failed to create serialDispatchQ\n", __func__);
        return false;
    }
    registerForNotifications();
    auto self = prim::Ref<WiFiDownloadableBlobsManager>::retain(this);
    serialDispatchQ->async([self] { self->handleAssetChangeNotification(); });
    return true;
}

void WiFiDownloadableBlobsManager::registerForNotifications() {
    WiFiLoggingPrint(kWiFiLogNotice, "%s: <%p>\n", __func__, currentThread());
    struct Registration {
        const char* suffix;
        const char* line;
    };
    const Registration registrations[] = {
        {".new-asset-installed", "%s: <%p>:: newAssetInstalledNotification\n"},
        {".cached-metadata-updated", "%s: <%p>:: cachedAssetUpdatedNotification\n"},
    };
    // The handlers hold this object until invalidate() cancels them.
    auto self = prim::Ref<WiFiDownloadableBlobsManager>::retain(this);
    for (const auto& r : registrations) {
        int token = 0;
        const char* line = r.line;
        const auto status = tessel::notify::registerDispatch(
            std::string(kWiFiDownloadableBlobsAssetType) + r.suffix, &token, serialDispatchQ, [self, line](int) {
                WiFiLoggingPrint(kWiFiLogNotice, line, "registerForNotifications_block_invoke", currentThread());
                self->handleAssetChangeNotification();
            });
        if (status == tessel::notify::kOK)
            tokens_.push_back(token);
        else
            WiFiLoggingPrint(kWiFiLogError, "%s: notification registration failed %d\n", __func__,
                             static_cast<int>(status));
    }
}

void WiFiDownloadableBlobsManager::handleAssetChangeNotification() { findBestAssetFrom(getAssetQueryResults()); }

std::optional<std::vector<dl::DLAssetPtr>> WiFiDownloadableBlobsManager::getAssetQueryResults() {
    dl::DLAssetQuery query(kWiFiDownloadableBlobsAssetType);
    query.setQueriesLocalAssetInformationOnly(true);
    prim::Ref<prim::Error> error;
    auto results = query.runQueryAndReturnError(&error);
    if (error) {
        if (error->code() == dl::kErrorNoAssetInformation)
            WiFiLoggingPrint(kWiFiLogNotice, "%s: No asset information yet\n", __func__);
        else
            WiFiLoggingPrint(kWiFiLogNotice, "%s: Error updating asset metadata: %@\n", __func__, error);
        results.reset();
    }
    if (!results || results->empty()) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Empty results for asset update query\n", __func__);
        return std::nullopt;
    }
    return results;
}

void WiFiDownloadableBlobsManager::findBestAssetFrom(const std::optional<std::vector<dl::DLAssetPtr>>& assets) {
    uint64_t bestInstalledVersion = installedAssetVersion.load();
    dl::DLAssetPtr bestInstalled;
    dl::DLAssetPtr bestNotInstalled;
    uint64_t bestNotInstalledVersion = 0;
    if (assets) {
        for (const auto& asset : *assets) {
            if (!asset) continue;
            const uint64_t compat = attribute(asset, "DLAttributeCompatibilityVersion");
            const uint64_t content = attribute(asset, "DLAttributeContentVersion");
            WiFiLoggingPrint(kWiFiLogNotice,
                             "%s: Asset (state %ld  Version %ld),  Current version %ld,  best installed version %ld,  "
                             "best not installed version %ld\n",
                             __func__, asset->state(), content, installedAssetVersion.load(), bestInstalledVersion,
                             bestNotInstalledVersion);
            if (compat != 1) continue;
            if (asset->state() == dl::kStateInstalled) {
                if (content <= bestInstalledVersion) continue;
                if (bestNotInstalledVersion <= content) {
                    bestNotInstalled.reset();
                    bestNotInstalledVersion = 0;
                }
                if (bestInstalled) {
                    auto version = contentVersionAttribute(bestInstalled);
                    WiFiLoggingPrint(kWiFiLogNotice, "%s: Purging asset version %@\n", __func__, version);
                    bestInstalled->purge([version](const prim::Error* error) {
                        if (error)
                            WiFiLoggingPrint(kWiFiLogNotice, "%s: Failed to purge the asset with version %@\n",
                                             "findBestAssetFrom", version);
                        else
                            WiFiLoggingPrint(kWiFiLogNotice, "%s: Asset version %@ purged\n", "findBestAssetFrom",
                                             version);
                    });
                }
                bestInstalled = asset;
                bestInstalledVersion = content;
            } else if (content > bestNotInstalledVersion && content > bestInstalledVersion) {
                bestNotInstalled = asset;
                bestNotInstalledVersion = content;
            }
        }
    }
    if (bestNotInstalled) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Download best not installed asset ver %lu\n", __func__,
                         bestNotInstalledVersion);
        downloadAsset(bestNotInstalled);
    }
    if (bestInstalled) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Read installed asset ver %lu\n", __func__, bestInstalledVersion);
        readInstalledAssetWithVersion(bestInstalled, bestInstalledVersion);
    }
}

void WiFiDownloadableBlobsManager::downloadAsset(const dl::DLAssetPtr& asset) {
    if (!asset) return;
    asset->setProgressHandler([](const prim::Dictionary& progress, const prim::Error* error) {
        const char* fn = "downloadAsset";
        auto operation = progress.getString(dl::kDLStateOperation);
        if (operation == dl::kDLOperationCompleted)
            WiFiLoggingPrint(kWiFiLogNotice, "%s: Asset download completed\n", fn);
        else if (error)
            WiFiLoggingPrint(kWiFiLogNotice, "%s: Asset download failed - error %@\n", fn, error);
        else
            WiFiLoggingPrint(kWiFiLogNotice, "%s: Asset download status %@\n", fn, operation.value_or("(null)"));
    });
    WiFiLoggingPrint(kWiFiLogNotice, "%s: Asset download requested\n", __func__);
    asset->beginDownloadWithOptions(prim::Dictionary::make().get());
}

void WiFiDownloadableBlobsManager::readInstalledAssetWithVersion(const dl::DLAssetPtr& asset, uint64_t version) {
    if (!asset) return;
    auto folder = asset->localURL();
    WiFiLoggingPrint(kWiFiLogNotice, "%s: Read Asset at %@\n", __func__,
                     folder ? folder->string() : std::string("(null)"));
    if (!folder) return;
    prim::Ref<prim::Dictionary> behavior;
    if (auto r = prim::readPlistFile(*folder / kBehaviorFile)) behavior = prim::cast<prim::Dictionary>(r.value());
    WiFiLoggingPrint(kWiFiLogNotice, "%s: WiFi Behavior Asset: %@\n", __func__, behavior);
    const auto build = tessel::devicetraits::stringTrait("BuildVersion");
    const bool disabled = WiFiDownloadableBlobsIsHealthMonitorDisabled(behavior.get(), build ? &*build : nullptr);
    if (!runLoop || runLoopMode.empty()) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: invalid runloop params\n", __func__);
        return;
    }
    auto self = prim::Ref<WiFiDownloadableBlobsManager>::retain(this);
    runLoop->perform(
        [self, version, disabled] {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: <%p>::\n", "readInstalledAsset_block_invoke", currentThread());
            if (!self->wifiManager) return; // the owner went while this was queued
            self->installedAssetVersion = version;
            if (disabled == self->isWiFiHealthMonitorDisabled) return;
            self->isWiFiHealthMonitorDisabled = disabled;
            auto value = prim::Boolean::get(disabled);
            (void)WiFiManagerCalls().setPreferenceValueAndNotify(self->wifiManager, kWiFiDownloadableBlobsHealthMonitorKey,
                                                         value.get());
        },
        runLoopMode);
    runLoop->wakeUp();
}

void WiFiDownloadableBlobsManager::setTestServer(const std::string& url) {
    if (!dl::DLSetAssetServerURLForAssetType(url, kWiFiDownloadableBlobsAssetType)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: refused test server %@\n", __func__, url);
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s\n", __func__);
}

WiFiDownloadableBlobsManager* __WiFiManagerCreateDownloadableBlobsManager(WiFiManager* manager,
                                                                          tessel::runloop::RunLoop* runLoop,
                                                                          const tessel::runloop::Mode& mode) {
    auto blobs = prim::make<WiFiDownloadableBlobsManager>();
    // Before the first evaluation, so that its download already comes from there.
    if (auto url = prim::cast<prim::String>(WiFiManagerCalls().preferenceValue(manager, kWiFiDownloadableBlobsTestServerKey)))
        blobs->setTestServer(url->value());
    if (!blobs->initWithWiFiManagerRunningOnRunloopWithRunLoopMode(manager, runLoop, mode)) return nullptr;
    return blobs.detach();
}
