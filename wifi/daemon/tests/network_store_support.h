// A network-history store opened for real in the test's root: the shipped
// model installed where the daemon reads it, the store file under the root.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>

#include "platform/base/paths.h"
#include "platform/testing/testing.h"
#include "wifi/daemon/manager/wifi_context.h"
#include "wifi/daemon/wifi_network.h"
#include "wifi/daemon/wifi_network_store_model.h"

#ifndef SKEIN_STORE_MODEL
#error "SKEIN_STORE_MODEL names the shipped model file"
#endif

inline void installNetworkStoreModel() {
    auto to = WiFiNetworkStoreController::modelPath();
    std::filesystem::create_directories(to.parent_path());
    std::filesystem::copy_file(SKEIN_STORE_MODEL, to, std::filesystem::copy_options::overwrite_existing);
}

// A controller of its own (not the shared one), loaded and ready.
inline tessel::prim::Ref<WiFiNetworkStoreController> makeLoadedNetworkStore() {
    installNetworkStoreModel();
    auto store = tessel::prim::make<WiFiNetworkStoreController>();
    store->loadNetworksFromObjectGraphStore();
    tessel::testing::waitFor([&] { return store->isReady(); }, std::chrono::seconds(20));
    return store;
}

// The same over no store file: rows an earlier case left would answer too.
inline tessel::prim::Ref<WiFiNetworkStoreController> makeEmptyNetworkStore() {
    std::filesystem::remove_all(WiFiNetworkStoreController::storePath().parent_path());
    return makeLoadedNetworkStore();
}

// Every work item posted so far has run and the file is written.
inline void drainNetworkStore(WiFiNetworkStoreController* store) {
    store->childMOC->performAndWait([] {});
    store->rootMOC->performAndWait([] {});
}

// A known network as the daemon leaves it in the store: its root network
// and score, and one geotag of the band (1 the 2.4 GHz band, 2 the 5 GHz one).
struct StoredNetwork {
    const char* ssid;
    double latitude = 0, longitude = 0;
    int band = 2;
    int64_t switchedToCount = 0;
    bool moving = false;
    int64_t authFlag = 0;
    double geotagDate = 0; // seconds since the reference date; 0: now
};

// Written through the child context and saved to the file.
inline void storeNetworks(WiFiNetworkStoreController* store, std::initializer_list<StoredNetwork> networks) {
    namespace prim = tessel::prim;
    store->childMOC->performAndWait([&] {
        auto* moc = store->childMOC.get();
        for (const auto& n : networks) {
            auto record = prim::Ref<WiFiNetwork>::adopt(
                WiFiNetworkCreate(nullptr, prim::dict({{"SSID_STR", n.ssid}}).get()));
            GndManagedObject* root = RootNetwork::getRootNetworkMatchingWiFiNetworkFromMOC(record.get(), moc);
            if (!root) root = RootNetwork::generateNewRootNetworkObjectForWiFiNetworkFromMOC(record.get(), moc);
            root->setValue("authFlag", prim::Number::fromInt(n.authFlag));
            GndManagedObject* score = root->toOne("score");
            score->setValue("switchedToCount", prim::Number::fromInt(n.switchedToCount));
            score->setValue("isMoving", prim::Boolean::get(n.moving));
            GndManagedObject* tag = moc->insertNewObject("GeoTag");
            auto when = prim::Date::make(n.geotagDate ? n.geotagDate : prim::Date::now()->secondsSinceReferenceDate());
            auto place = prim::Ref<WiFiLocation>::adopt(WiFiLocationCreate(n.latitude, n.longitude, 10, when.get()));
            GeoTag::updateWithLocationBssid(tag, place.get(), prim::String::make("0:1:2:3:4:5").get());
            root->addToMany(n.band == 1 ? "lowerBandGeoTags" : "higherBandGeoTags", tag);
        }
        store->saveChangesToStore();
    });
    drainNetworkStore(store);
}

// A user auto-join event saved at `date` (seconds since the reference date).
inline void storeUserAutoJoinEvent(WiFiNetworkStoreController* store, const char* identifier, int64_t authFlag,
                                   double date, const WiFiLocation* location = nullptr) {
    namespace prim = tessel::prim;
    store->childMOC->performAndWait([&] {
        GndManagedObject* event = BlacklistedNetwork::generateNewBlacklistedNetworkObjectFromMOC(store->childMOC.get());
        event->setValue("ssid", prim::String::make(identifier));
        event->setValue("authFlag", prim::Number::fromInt(authFlag));
        event->setValue("blacklistDate", prim::Date::make(date));
        if (auto archive = prim::Ref<prim::Data>::adopt(WiFiLocationCopyArchive(location)))
            event->setValue("location", archive);
        store->saveChangesToStore();
    });
    drainNetworkStore(store);
}

// The events the store holds now.
inline size_t storedUserAutoJoinEvents(WiFiNetworkStoreController* store) {
    auto events = tessel::prim::Ref<tessel::prim::Array>::adopt(store->copyUserAutoJoinEvents());
    return events ? events->size() : 0;
}
