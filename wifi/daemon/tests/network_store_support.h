// A network-history store opened for real in the test's root: the shipped
// model installed where the daemon reads it, the store file under the root.
#pragma once

#include <filesystem>

#include "platform/base/paths.h"
#include "platform/testing/testing.h"
#include "wifi/daemon/wifi_network.h"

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
