#include "wifi/daemon/wifi_network_store_controller.h"

#include <chrono>
#include <thread>

#include "platform/base/paths.h"
#include "platform/dispatch/dispatch.h"
#include "wifi/daemon/wifi_location.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"
#include "wifi/daemon/wifi_network_store_model.h"

namespace og = tessel::objectgraph;
using tessel::prim::Array;
using tessel::prim::Data;
using tessel::prim::Date;
using tessel::prim::Dictionary;
using tessel::prim::Ref;
using tessel::prim::String;
using tessel::prim::TypeID;

namespace {

constexpr const char* kModelFile = "usr/sbin/WiFiNetworkStoreModel.momd";
// skeind runs as root: its user domain's application-support directory.
constexpr const char* kStoreDirectory = "var/root/Library/Application Support";
constexpr const char* kStoreFile = "WiFiNetworkStoreModel.sqlite";

constexpr double kGeoTagExpiry = 31104000;  // 360 days
constexpr double kMatchRadius = 160;        // metres
constexpr size_t kGeoTagsBeforeReplacing = 5;
constexpr size_t kPlacesForOmniPresent = 3;

std::string threadText() {
    char text[64];
    std::snprintf(text, sizeof text, "<Thread: %p>", reinterpret_cast<void*>(pthread_self()));
    return text;
}

std::string errorText(const Ref<tessel::prim::Error>& error) { return error ? error->description() : "(null)"; }

std::string userInfoText(const Ref<tessel::prim::Error>& error) {
    return error && error->userInfo() ? error->userInfo()->description() : "(null)";
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

TypeID WiFiNetworkStoreController::staticTypeID() {
    static const TypeID id = tessel::prim::registerType("WiFiNetworkStoreController");
    return id;
}

WiFiNetworkStoreController* sharedWiFiNetworkStoreController() {
    static WiFiNetworkStoreController* const shared = new WiFiNetworkStoreController;
    return shared;
}

WiFiNetworkStoreController::~WiFiNetworkStoreController() {
    readyCallback.store(nullptr);
    readyContext.store(nullptr);
    if (didSaveToken_) tessel::gnd::GndNotificationCenter::defaultCenter().removeObserver(didSaveToken_);
    managedObjectModel.reset();
    persistentStoreCoordinator.reset();
    childMOC.reset();
    rootMOC.reset();
}

bool WiFiNetworkStoreController::isNetworkStoreReady() { return sharedWiFiNetworkStoreController()->isReady(); }

std::filesystem::path WiFiNetworkStoreController::modelPath() { return tessel::paths::resolve(kModelFile); }

std::filesystem::path WiFiNetworkStoreController::storePath() {
    return tessel::paths::resolve(kStoreDirectory) / kStoreFile;
}

bool WiFiNetworkStoreController::gate(const char* operation) const {
    if (isReady()) return true;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: DB not available yet\n", operation);
    return false;
}

void WiFiNetworkStoreController::loadNetworksFromObjectGraphStore() {
    if (isReady()) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: DB is already loaded into memory\n", __func__);
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: %s creating the store stack after the first unlock\n", __func__, threadText());
    bool first = false;
    std::call_once(loadOnce_, [&] { first = true; });
    if (!first) return;
    auto self = Ref<WiFiNetworkStoreController>::retain(this);
    tessel::dispatch::Queue::global(tessel::dispatch::QoS::UserInteractive)->async([self] {
        self->createObjectGraphStoreStack();
        tessel::dispatch::Queue::main()->async([self] {
            if (auto callback = self->readyCallback.load()) callback(self.get(), self->readyContext.load());
        });
    });
}

void WiFiNetworkStoreController::createObjectGraphStoreStack() {
    WiFiLoggingPrint(kWiFiLogNotice, "%s: %s creating the store stack\n", __func__, threadText());
    std::filesystem::path model;
    try {
        model = modelPath();
    } catch (const std::exception&) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: Error getting modelURL\n", __func__);
        return;
    }
    Ref<tessel::prim::Error> error;
    managedObjectModel = og::ObjectModel::load(model, &error);
    if (!managedObjectModel) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: Error initializing Managed Object Model\n", __func__);
        return;
    }
    persistentStoreCoordinator = std::make_shared<og::PersistentStoreCoordinator>(managedObjectModel);
    rootMOC = og::ManagedObjectContext::create("com.corvex.skeind.networkstore.root");
    rootMOC->setPersistentStoreCoordinator(persistentStoreCoordinator);
    std::filesystem::path store;
    try {
        store = storePath();
    } catch (const std::exception&) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: Error getting storeURL\n", __func__);
        return;
    }
    if (!persistentStoreCoordinator->addSQLiteStore(store, og::StoreOptions{true, true}, &error)) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: Error initializing PSC:%@ \n %@\n%@\n", __func__,
                                      errorText(error), error ? error->message() : std::string("(null)"),
                                      userInfoText(error));
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: store: %@\n", __func__, store.string());
    createChildMOC();
    auto* child = childMOC.get();
    didSaveToken_ = tessel::gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        og::kDidSaveNotification, child, nullptr,
        [this](const tessel::gnd::GndNotification& n) { mocDidSaveNotification(n); });
}

void WiFiNetworkStoreController::createChildMOC() {
    WiFiLoggingPrint(kWiFiLogNotice, "%s %s\n", __func__, threadText());
    childMOC = og::ManagedObjectContext::create("com.corvex.skeind.networkstore.child");
    childMOC->setParentContext(rootMOC);
    isDataLoadedFromDB.store(true, std::memory_order_release);
}

bool WiFiNetworkStoreController::saveChildContext() {
    if (!childMOC->hasChanges()) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: %s no changes\n", __func__, threadText());
        return false;
    }
    Ref<tessel::prim::Error> error;
    if (!childMOC->save(&error)) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: %s Error: %@, %@\n", __func__, threadText(), errorText(error),
                                      userInfoText(error));
        return false;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: %s saved !!\n", __func__, threadText());
    return true;
}

void WiFiNetworkStoreController::saveMainContext() {
    if (!rootMOC->hasChanges()) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: %s no changes\n", __func__, threadText());
        return;
    }
    Ref<tessel::prim::Error> error;
    if (!rootMOC->save(&error)) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: %s Error: %@, %@\n", __func__, threadText(), errorText(error),
                                      userInfoText(error));
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: %s saved !!\n", __func__, threadText());
}

void WiFiNetworkStoreController::saveChangesToStore() {
    if (!saveChildContext()) return;
    auto self = Ref<WiFiNetworkStoreController>::retain(this);
    rootMOC->perform([self] { self->saveMainContext(); });
}

void WiFiNetworkStoreController::mocDidSaveNotification(const tessel::gnd::GndNotification&) {
    WiFiLoggingPrint(kWiFiLogNotice, "%s: %s\n", __func__, threadText());
}

// ---- geotags and their retention -----------------------------------------------------

void WiFiNetworkStoreController::setGeoTagForNetwork(WiFiLocation* location, WiFiNetwork* network) {
    static const char* const kName = "setGeoTagForNetwork";
    if (!network) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null network\n", kName);
        return;
    }
    if (!gate(kName)) return;
    if (!location) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null location\n", kName);
        return;
    }
    auto ssid = Ref<String>::retain(WiFiNetworkGetSSID(network));
    if (!ssid) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null ssid\n", kName);
        return;
    }
    auto* channel = WiFiNetworkGetChannel(network);
    const int band = channel ? WiFiNetworkGetBandOfChannel(channel->int64Value()) : 0;
    if (band == 0) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: unknown band for %@\n", kName, network);
        return;
    }
    auto bssid = Ref<String>::retain(tessel::prim::cast<String>(Ref<tessel::prim::Value>::retain(
                                          WiFiNetworkGetProperty(network, "BSSID"))).get());
    if (!bssid) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null bssid\n", kName);
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: %@[%@], auth %lld, wifiBand %d, %f,%f\n", kName, ssid.get(), bssid.get(),
                     static_cast<long long>(WiFiNetworkGetSecurityFlags(network)), band, location->latitude(),
                     location->longitude());
    const auto started = std::chrono::steady_clock::now();
    auto self = Ref<WiFiNetworkStoreController>::retain(this);
    auto record = Ref<WiFiNetwork>::retain(network);
    auto place = Ref<WiFiLocation>::adopt(WiFiLocationCreateCopy(location));
    childMOC->perform([self, ssid, bssid, record, place, band, started] {
        const char* work = "setGeoTagForNetwork_block_invoke";
        auto* moc = self->childMOC.get();
        GndManagedObject* root = RootNetwork::getRootNetworkMatchingWiFiNetworkFromMOC(record.get(), moc);
        if (!root) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: create new root network for %@\n", work, ssid.get());
            root = RootNetwork::generateNewRootNetworkObjectForWiFiNetworkFromMOC(record.get(), moc);
        }
        if (!root) return;
        const char* bandKey = band == 1 ? "lowerBandGeoTags" : "higherBandGeoTags";
        auto tags = root->toMany(bandKey);
        WiFiLoggingPrint(kWiFiLogNotice, "%s: existing geotags#%lu for %@\n", work, static_cast<unsigned long>(tags.size()),
                         ssid.get());
        const double now = Date::now()->secondsSinceReferenceDate();
        std::vector<GndManagedObject*> expired;
        GndManagedObject* match = nullptr;
        double matchDistance = 0;
        bool sameBSSID = true;
        for (GndManagedObject* tag : tags) {
            Date* date = tag->dateValue("date");
            if (date && date->secondsSinceReferenceDate() - now < -kGeoTagExpiry) {
                WiFiLoggingPrint(kWiFiLogNotice, "%s: expired geotag %@\n", work, tag->stringValue("bssid"));
                expired.push_back(tag);
                continue;
            }
            if (sameBSSID) {
                String* tagBSSID = tag->stringValue("bssid");
                sameBSSID = tagBSSID && tagBSSID->value() == bssid->value();
            }
            const double distance = GeoTag::getDistanceFromLocation(tag, place.get());
            if (distance <= kMatchRadius && (!match || distance < matchDistance)) {
                match = tag;
                matchDistance = distance;
            }
        }
        for (GndManagedObject* tag : expired) root->removeFromMany(bandKey, tag);
        WiFiLoggingPrint(kWiFiLogNotice, "%s: did match existing geotag?: %s\n", work, match ? "YES" : "NO");
        tags = root->toMany(bandKey);
        GndManagedObject* chosen = match;
        if (!chosen && tags.size() >= kGeoTagsBeforeReplacing) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: replacing old geotag\n", work);
            for (GndManagedObject* tag : tags) {
                Date* d = tag->dateValue("date");
                Date* best = chosen ? chosen->dateValue("date") : nullptr;
                if (!chosen || (d && (!best || d->secondsSinceReferenceDate() < best->secondsSinceReferenceDate())))
                    chosen = tag;
            }
        }
        if (!chosen) {
            chosen = moc->insertNewObject("GeoTag");
            if (!chosen) {
                // Nothing is saved, but the run's time is still told.
                WiFiLoggingPrint(kWiFiLogNotice, "%s: failed to create a new geotag\n", work);
                WiFiLoggingPrint(kWiFiLogNotice, "%s: OBJECTGRAPHSTORE OPERATION TIME %f ms\n", work,
                                 secondsSince(started));
                return;
            }
            root->addToMany(bandKey, chosen);
            WiFiLoggingPrint(kWiFiLogNotice, "%s: adding a new geotag\n", work);
        }
        WiFiLoggingPrint(kWiFiLogNotice, "%s: update the geotag with latest loc\n", work);
        GeoTag::updateWithLocationBssid(chosen, place.get(), bssid.get());
        const size_t places = root->toMany(bandKey).size();
        auto ensureScore = [&] {
            GndManagedObject* score = root->toOne("score");
            if (!score && (score = moc->insertNewObject("Score"))) {
                WiFiLoggingPrint(kWiFiLogNotice, "%s: new score object created for %@\n", work, ssid.get());
                root->setToOne("score", score);
            }
            return score;
        };
        GndManagedObject* score = root->toOne("score");
        if ((!score || !score->boolValue("isOmniPresent")) && places >= kPlacesForOmniPresent) {
            if ((score = ensureScore())) {
                WiFiLoggingPrint(kWiFiLogNotice, "%s: marking network  %@ as omnipresent\n", work, ssid.get());
                score->setValue("isOmniPresent", tessel::prim::Boolean::get(true));
            }
        }
        if (score && !score->boolValue("isMoving") && places >= kPlacesForOmniPresent &&
            score->boolValue("isOmniPresent") && sameBSSID) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: marking network  %@ as moving\n", work, ssid.get());
            score->setValue("isMoving", tessel::prim::Boolean::get(true));
        }
        if (WiFiNetworkGetProperty(record.get(), "DomainName") || WiFiNetworkIsCaptive(record.get())) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: captive or hs20, so marking as omnipresent %@\n", work, ssid.get());
            if ((score = ensureScore())) {
                score->setValue("isOmniPresent", tessel::prim::Boolean::get(true));
                score->setToOne("network", root);
            }
        }
        self->saveChangesToStore();
        WiFiLoggingPrint(kWiFiLogNotice, "%s: OBJECTGRAPHSTORE OPERATION TIME %f ms\n", work, secondsSince(started));
    });
}

void WiFiNetworkStoreController::removeUnusedGeotags(double seconds) {
    static const char* const kName = "removeUnusedGeotags";
    if (!gate(kName)) return;
    auto self = Ref<WiFiNetworkStoreController>::retain(this);
    childMOC->perform([self, seconds] {
        const char* work = "removeUnusedGeotags_block_invoke";
        auto networks = RootNetwork::getAllRootNetworksFromMOC(self->childMOC.get());
        if (!networks || networks->empty()) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: No root networks\n", work);
            return;
        }
        WiFiLoggingPrint(kWiFiLogNotice, "%s: checking %lu networks for retention period of %fsecs\n", work,
                         static_cast<unsigned long>(networks->size()), seconds);
        bool changed = false;
        const double now = Date::now()->secondsSinceReferenceDate();
        for (GndManagedObject* root : *networks) {
            String* ssid = root->stringValue("ssid");
            auto lower = root->toMany("lowerBandGeoTags"), higher = root->toMany("higherBandGeoTags");
            if (lower.empty() && higher.empty()) {
                WiFiLoggingPrint(kWiFiLogNotice, "%s: No geotag for network %@\n", work, ssid);
                continue;
            }
            Ref<Date> latestLower = GeoTag::getLatestDate(lower), latestHigher = GeoTag::getLatestDate(higher);
            WiFiLoggingPrint(kWiFiLogNotice, "%s: latestLowerGeotagDate %@, latestHigherGeotagDate %@\n", work,
                             latestLower.get(), latestHigher.get());
            Ref<Date> latest = RootNetwork::getLatestGeoTagDate(root);
            if (!latest) continue;
            const double unused = now - latest->secondsSinceReferenceDate();
            WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: <%@> unused for %fsecs, latestGeotagDate %@\n", work, ssid,
                                          unused, latest.get());
            if (unused > seconds) {
                for (auto* tag : lower) root->removeFromMany("lowerBandGeoTags", tag);
                for (auto* tag : higher) root->removeFromMany("higherBandGeoTags", tag);
                WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: Removing all geotags for network %@\n", work, ssid);
                changed = true;
            }
        }
        if (changed) self->saveChangesToStore();
    });
}

void WiFiNetworkStoreController::removeNetwork(WiFiNetwork* network) {
    static const char* const kName = "removeNetwork";
    if (!gate(kName)) return;
    if (!network) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null network input\n", kName);
        return;
    }
    auto self = Ref<WiFiNetworkStoreController>::retain(this);
    auto record = Ref<WiFiNetwork>::retain(network);
    childMOC->perform([self, record]() mutable {
        const char* work = "removeNetwork_block_invoke";
        const bool removed = RootNetwork::removeRootNetworkMatchingWiFiNetworkFromChildMOC(record.get(), self->childMOC.get());
        record.reset();
        if (!removed) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: did not find network to remove\n", work);
            return;
        }
        WiFiLoggingPrint(kWiFiLogNotice, "%s:network removed\n", work);
        self->saveChangesToStore();
    });
}
