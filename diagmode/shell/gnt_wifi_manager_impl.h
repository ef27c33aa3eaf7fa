// Inside GNTWiFiManager: what its two sources (the daemon side in
// gnt_wifi_manager.cpp, the encrypted join in gnt_wifi_manager_join.cpp)
// share. Not for use outside the manager.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "diagmode/shell/gnt_wifi_manager.h"
#include "platform/log/log.h"
#include "platform/primlib/values.h"

namespace gantry::wifi_internal {

// Log category 8 of the shell's log handle.
const tessel::log::Logger& wifiLog();

// What an encrypted join reads and writes of the manager: it may outlive the
// manager that started it, so it holds this and not the manager.
struct EncryptedJoinState {
    std::atomic<bool> posted{false}; // postedDidAssociateToEncryptedNetworkNotification
    std::atomic<int32_t> rssiThreshold{10};
};

// Posts `name` on the default centre with the error under
// GNTWiFiManagerErrorKey (no user info when `error` is empty).
void postWiFiNotification(const char* name, std::optional<int32_t> error = std::nullopt);

// Starts one encrypted join attempt on a worker of the default-priority
// global queue and returns at once.
void startEncryptedJoin(std::shared_ptr<EncryptedJoinState> state, bool directedScan,
                        std::optional<std::string> name, std::optional<std::string> password, int32_t securityType);

} // namespace gantry::wifi_internal
