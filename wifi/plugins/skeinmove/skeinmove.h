// skeinmove: the data-migrator plug-in that brings skeind's stored
// preferences and known networks up to the current preferences version
// after a system update or a restore. The data-migration host
// (platform/upgrademover) makes the principal class `skeinmove` and calls
// performMigration once. Everything goes through skeind's client framework;
// the migrator keeps nothing of its own between runs: the stored version
// tells a second run that only the final steps are left.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/upgrademover/data_class_migrator.h"
#include "wifi/client/wifi_manager_client.h"

namespace skein {

// The preferences version the ladder ends at.
inline constexpr int32_t kWiFiPreferencesCurrentVersion = 9;

// The steps of the ladder, in its order.
enum class MigrationStep {
    DisableAutoJoinAdhocNetworks,
    DisableAskToJoin,
    DisableWow,
    RemoveNetworkChannelList,
    RemoveDefaultAcceptedTypeLEAP,
    PatchHiddenNetworks,
    MigratePreferencesToWiFiDomain,
    PatchCaptiveBypassNetworks,
    DisableWAPIForUnsupportedDevices,
    EnableHomeNetwork,
    RemoveLeakyAPData,
};

// What the ladder does for a stored version: versions 0 to 8 run their row
// and every later one and end at 9; any other version runs nothing and
// stays as it is.
struct MigrationPlan {
    std::vector<MigrationStep> steps;
    int32_t newVersion = 0;
};
MigrationPlan planMigration(int32_t storedVersion);

// The product types that have no WAPI support.
bool productTypeLacksWAPI(const std::string& productType);

class skeinmove : public tessel::upgrademover::DataClassMigrator {
public:
    std::string dataClassName() override;       // "WiFiManager"
    float estimatedDuration() override;         // 10
    float migrationProgress() override;         // -1
    bool performMigration() override;           // always true

    // The steps, each over the client; none answers anything.
    void disableAutoJoinAdhocNetworks(WiFiManagerClient* client);
    void disableAskToJoin(WiFiManagerClient* client);
    void disableWow(WiFiManagerClient* client);
    void removeNetworkChannelList(WiFiManagerClient* client);
    void removeDefaultAcceptedTypeLEAP(WiFiManagerClient* client);
    void patchHiddenNetworks(WiFiManagerClient* client);
    void migratePreferencesToWiFiDomain(WiFiManagerClient* client);
    void patchCaptiveBypassNetworks(WiFiManagerClient* client);
    void disableWAPIForUnsupportedDevices(WiFiManagerClient* client);
    void enableHomeNetwork(WiFiManagerClient* client);
    void removeLeakyAPData(WiFiManagerClient* client);
    void resetInternalSettings(WiFiManagerClient* client);
    void turnWiFiOn(WiFiManagerClient* client);

    void runStep(MigrationStep step, WiFiManagerClient* client);
};

} // namespace skein
