/*
 * Climbs a ladder of preference versions and then applies a fixed set of final settings, all
 * through one Wi-Fi client. performMigration reads the stored version, planMigration turns it into
 * a list of steps and an end version, and runStep sends each step to its method. Most steps take a
 * list of the known networks, edit single records and hand each edited record back through store.
 * After the ladder come the clean-up flag, the reset of display and logging settings and the power
 * switch, whatever the version was. The new version is written last, so a run that stops earlier
 * starts again from the same row.
 */
#include "wifi/plugins/skeinmove/skeinmove.h"

#include <algorithm>
#include <array>
#include <functional>
#include <string_view>

#include "platform/devicetraits/devicetraits.h"
#include "platform/log/log.h"
#include "platform/netstate/preferences.h"
#include "platform/prefs/prefs.h"
#include "wifi/client/wifi_preference_keys.h"

namespace skein {

namespace prim = tessel::prim;
using prim::Ref;

namespace {

const tessel::log::Logger& plainLog() { return tessel::log::defaultLogger(); }

// The settings application's and the home-screen shell's domains, the radio
// preferences skeind reads airplane mode from, and the keys the steps move
// or remove there.
constexpr const char* kSettingsDomain = "com.corvex.preferences";
constexpr const char* kHomeScreenDomain = "com.corvex.homedeck";
constexpr const char* kRadioPreferencesName = "com.corvex.wifi.manager";
constexpr const char* kRadioPreferencesFile = "com.corvex.radios.plist";
constexpr const char* kAirplaneModeKey = "AirplaneMode";
constexpr const char* kWAPIEnabledKey = "WAPIEnabled";
constexpr const char* kChannelListKey = "networkChannelListKey";
constexpr const char* kAcceptEAPTypesKey = "AcceptEAPTypes";
constexpr const char* kKnownBSSListKey = "networkKnownBSSListKey";
constexpr const char* kLeakyAPDataKey = "LEAKY_AP_LEARNED_DATA";
constexpr int64_t kEAPTypeLEAP = 17;
constexpr int32_t kHomeNetwork = 1;
constexpr int32_t kAssociationModeNoAskToJoin = 1;
constexpr size_t kHiddenNetworksKeptDirected = 3;

Ref<prim::Value> text(const char* s) { return prim::str(s); }

// Accepts a flag stored either as a boolean or as a number, where any nonzero integer counts as
// true. Null and values of other types give false, because both casts then yield null.
bool isTrue(const prim::Value* value) {
    if (auto* b = dynamic_cast<const prim::Boolean*>(value)) return b->value();
    auto* n = dynamic_cast<const prim::Number*>(value);
    return n && n->int64Value() != 0;
}

// A null value removes the key; disableWow and resetInternalSettings rely on that. The result is
// dropped, so one refused preference does not stop the rest of the migration.
void setPreference(WiFiManagerClient* client, const char* key, const prim::Value* value) {
    (void)WiFiManagerClientSetProperty(client, text(key).get(), value);
}

// The known networks, or null; `changeable` asks for the changeable form.
Ref<prim::Array> copyNetworks(WiFiManagerClient* client, bool changeable = false) {
    return changeable ? WiFiManagerClientCopyMutableNetworks(client) : WiFiManagerClientCopyNetworks(client);
}

// Each record of `networks` in list order; empty entries are skipped.
void forEachNetwork(const prim::Array* networks, const std::function<void(WiFiNetwork*)>& visit) {
    // A null list counts as no networks, so most steps pass on the result of copyNetworks
    // unchecked. The visitor gets a plain pointer into the list, so the caller has to hold the
    // list until the loop ends.
    if (!networks) return;
    for (const auto& item : *networks)
        if (auto* network = WiFiNetworkFromValue(item.get())) visit(network);
}

// Each step that edits a record calls this after its last change to it. A failed update is ignored
// and the loop goes on to the next network.
void store(WiFiManagerClient* client, WiFiNetwork* network) { (void)WiFiManagerClientUpdateNetwork(client, network); }

// Used for log lines; a record without an SSID gives an empty string.
std::string ssidOf(WiFiNetwork* network) {
    auto* ssid = WiFiNetworkGetSSID(network);
    return ssid ? ssid->value() : std::string();
}

} // namespace

// ---- The ladder -----------------------------------------------------------------------

MigrationPlan planMigration(int32_t storedVersion) {
    using S = MigrationStep;
    // One row per stored version, the row's index being the version it starts from. A row either
    // adds to the running version or, when add is 0, replaces it with setTo.
    struct Row {
        std::vector<MigrationStep> steps;
        int32_t add;   // added to the version
        int32_t setTo; // or the version set (when add is 0)
    };
    // The row order is part of the stored format: inserting or reordering rows would change what
    // an already stored version means. Row 3 adds 2 and so lands on 5, but the loop still visits
    // row 4, which sets 5 again and has no steps. A device stored at 4 gets its move to 5 from
    // that row.
    static const std::array<Row, 9> kLadder = {{
        {{S::DisableAutoJoinAdhocNetworks}, 1, 0},
        {{S::DisableAskToJoin}, 1, 0},
        {{S::DisableWow, S::RemoveNetworkChannelList, S::RemoveDefaultAcceptedTypeLEAP}, 1, 0},
        {{S::PatchHiddenNetworks, S::MigratePreferencesToWiFiDomain}, 2, 0},
        // Version 4 is only an entry point.
        {{}, 0, 5},
        {{S::PatchCaptiveBypassNetworks}, 1, 0},
        {{S::DisableWAPIForUnsupportedDevices}, 1, 0},
        {{S::EnableHomeNetwork}, 1, 0},
        {{S::RemoveLeakyAPData}, 1, 0},
    }};
    MigrationPlan plan;
    plan.newVersion = storedVersion;
    // Negative versions and those of 9 or more have no row, so the plan stays empty and keeps the
    // stored number. The check also has to come before the conversion to size_t, which would turn
    // a negative version into a huge index.
    if (storedVersion < 0 || storedVersion >= int32_t(kLadder.size())) return plan;
    // From version 0 the running value goes 1, 2, 3, 5, 5, 6, 7, 8, 9. From version 6 just rows 6
    // to 8 run, giving the WAPI, home network and leaky data steps and the values 7, 8, 9.
    for (size_t row = size_t(storedVersion); row < kLadder.size(); ++row) {
        const Row& r = kLadder[row];
        plan.steps.insert(plan.steps.end(), r.steps.begin(), r.steps.end());
        plan.newVersion = r.add ? plan.newVersion + r.add : r.setTo;
    }
    return plan;
}

// The whole string has to match: "Phone7,1" is found, while "Phone7,10" or a different letter case
// is not.
bool productTypeLacksWAPI(const std::string& productType) {
    // The three product types whose radios have no WAPI support.
    static constexpr std::array<std::string_view, 3> kWithoutWAPI = {"Phone7,1", "Phone7,2", "Phone8,4"};
    return std::find(kWithoutWAPI.begin(), kWithoutWAPI.end(), productType) != kWithoutWAPI.end();
}

// ---- The host's operations ------------------------------------------------------------

std::string skeinmove::dataClassName() { return "WiFiManager"; }
float skeinmove::estimatedDuration() { return 10.0f; }
// The value is constant and does not follow the steps, so it tells the host nothing about how far
// a run has come.
float skeinmove::migrationProgress() { return -1.0f; }

bool skeinmove::performMigration() {
    auto client = WiFiManagerClientCreate(nullptr, 0);
    // Without a client nothing has been touched, the stored version included, so a later run finds
    // the same starting row.
    if (!client) {
        plainLog().error("failed to create wifi manager client");
        return true;
    }
    auto stored = prim::cast<prim::Number>(WiFiManagerClientCopyProperty(client.get(), text(kWiFiPreferencesVersion).get()));
    // A missing version, or one that is not a number, counts as 0 and runs the whole ladder.
    const int32_t oldVersion = stored ? int32_t(stored->int64Value()) : 0;
    const MigrationPlan plan = planMigration(oldVersion);
    for (MigrationStep step : plan.steps) runStep(step, client.get());

    // Set on every run that gets a client, even when the plan has no steps.
    setPreference(client.get(), kWiFiPreferencesIsOrphanedSCCleanUpRequired, prim::boolean(true).get());
    // Has to follow the ladder: migratePreferencesToWiFiDomain may have just copied logging flags
    // into the Wi-Fi preferences, and outside internal builds this call removes them again.
    resetInternalSettings(client.get());
    turnWiFiOn(client.get());

    auto newVersion = prim::Number::fromInt(plan.newVersion);
    if (!newVersion) {
        plainLog().error("failed to create cfNewVersion");
    } else {
        // Written even when the number is unchanged, so a run at version 9 logs an update from 9
        // to 9. Moving this ahead of the steps would make an interrupted run skip them next time.
        setPreference(client.get(), kWiFiPreferencesVersion, newVersion.get());
        plainLog().notice("skeinmove: updated preferences version from %d to %d", int(oldVersion),
                          int(plan.newVersion));
    }
    return true;
}

void skeinmove::runStep(MigrationStep step, WiFiManagerClient* client) {
    using S = MigrationStep;
    // The switch has no default, so a new enumerator needs its own case here as well as a place in
    // a ladder row; without the case the step would do nothing.
    switch (step) {
    case S::DisableAutoJoinAdhocNetworks: return disableAutoJoinAdhocNetworks(client);
    case S::DisableAskToJoin: return disableAskToJoin(client);
    case S::DisableWow: return disableWow(client);
    case S::RemoveNetworkChannelList: return removeNetworkChannelList(client);
    case S::RemoveDefaultAcceptedTypeLEAP: return removeDefaultAcceptedTypeLEAP(client);
    case S::PatchHiddenNetworks: return patchHiddenNetworks(client);
    case S::MigratePreferencesToWiFiDomain: return migratePreferencesToWiFiDomain(client);
    case S::PatchCaptiveBypassNetworks: return patchCaptiveBypassNetworks(client);
    case S::DisableWAPIForUnsupportedDevices: return disableWAPIForUnsupportedDevices(client);
    case S::EnableHomeNetwork: return enableHomeNetwork(client);
    case S::RemoveLeakyAPData: return removeLeakyAPData(client);
    }
}

// ---- The steps ------------------------------------------------------------------------------

void skeinmove::disableAutoJoinAdhocNetworks(WiFiManagerClient* client) {
    auto networks = copyNetworks(client);
    // The ad hoc network stays in the list and merely has its state set to 0, which the stored
    // preferences show as not enabled.
    forEachNetwork(networks.get(), [&](WiFiNetwork* network) {
        if (!WiFiNetworkIsAdHoc(network)) return;
        WiFiNetworkSetState(network, 0);
        store(client, network);
    });
}

void skeinmove::disableAskToJoin(WiFiManagerClient* client) {
    (void)WiFiManagerClientSetAssociationMode(client, kAssociationModeNoAskToJoin);
}

void skeinmove::disableWow(WiFiManagerClient* client) {
    setPreference(client, kWiFiPreferenceEnhancedWoWEnabledKey, nullptr);
}

void skeinmove::removeNetworkChannelList(WiFiManagerClient* client) {
    auto networks = copyNetworks(client);
    forEachNetwork(networks.get(), [&](WiFiNetwork* network) {
        WiFiNetworkSetProperty(network, kChannelListKey, nullptr);
        store(client, network);
    });
}

void skeinmove::removeDefaultAcceptedTypeLEAP(WiFiManagerClient* client) {
    auto networks = copyNetworks(client);
    forEachNetwork(networks.get(), [&](WiFiNetwork* network) {
        // Networks that came from a profile keep their accepted types as the profile set them.
        if (!WiFiNetworkIsEAP(network) || WiFiNetworkIsProfileBased(network)) return;
        auto* types = dynamic_cast<prim::Array*>(WiFiNetworkGetProperty(network, kAcceptEAPTypesKey));
        if (!types) return;
        // The edit is made on a deep copy, and the record changes only when the copy is set as its
        // property. A network without the type is therefore neither altered nor stored.
        auto copy = prim::cast<prim::Array>(types->deepCopy());
        for (size_t i = 0; i < copy->size(); ++i) {
            auto type = copy->get<prim::Number>(i);
            if (!type || !type->isInteger() || type->int64Value() != kEAPTypeLEAP) continue;
            // Removes the first match and then leaves the visitor, so the index is never used
            // again after the list has shifted. A list of 17, 25, 17 becomes 25, 17.
            copy->removeAt(i);
            WiFiNetworkSetProperty(network, kAcceptEAPTypesKey, copy.get());
            store(client, network);
            return;
        }
    });
}

void skeinmove::patchHiddenNetworks(WiFiManagerClient* client) {
    auto networks = copyNetworks(client);
    if (!networks) return;
    // The sorted list holds the same records, newest use first.
    auto sorted = WiFiNetworkSortNetworksByLastUsedDate(networks.get());
    size_t directed = 0;
    forEachNetwork(sorted.get(), [&](WiFiNetwork* network) {
        if (!WiFiNetworkGetDirectedState(network)) return;
        // The counter rises for each directed network, kept or not. With five of them, numbers 1
        // to 3 return here, 4 and 5 are cleared, and the log line below reports 5.
        if (++directed <= kHiddenNetworksKeptDirected) return;
        WiFiNetworkSetDirectedState(network, false);
        store(client, network);
    });
    plainLog().notice("%{public}s #%d", "-[skeinmove patchHiddenNetworks:]", int(directed));
}

void skeinmove::migratePreferencesToWiFiDomain(WiFiManagerClient* client) {
    auto opened = tessel::prefs::Domain::open(kSettingsDomain);
    if (!opened) return;
    auto& domain = **opened;
    static constexpr std::array<std::pair<const char*, const char*>, 3> kMoved = {{
        {"WiFiSettingsLogging", kWiFiLoggingSettingsEnabledKey},
        {"WiFiATJPickerLogging", kWiFiLoggingATJPickerEnabledKey},
        {"HDWiFiDontAskShown", kWiFiHDPickerDontAskShownKey},
    }};
    for (const auto& [from, to] : kMoved) {
        // Only a stored true is carried over. A false or missing flag writes nothing to the Wi-Fi
        // preferences, but the old key is removed in either case.
        auto value = prim::cast<prim::Boolean>(domain.copyValue(from));
        if (value && value->value()) setPreference(client, to, prim::boolean(true).get());
        (void)domain.removeValue(from);
    }
    (void)domain.removeValue("ShowUnprovisionedHS20Networks");
    (void)domain.removeValue("WiFiKnownNetworks");
    // Synchronizing once after all removals covers the five keys together; a failure is logged and
    // the migration continues.
    const bool synchronized = domain.synchronize().ok();
    plainLog().notice("%{public}s: %{public}s", "-[skeinmove migratePreferencesToWiFiDomain:]",
                      synchronized ? "successful" : "failed");
}

void skeinmove::patchCaptiveBypassNetworks(WiFiManagerClient* client) {
    auto networks = copyNetworks(client);
    forEachNetwork(networks.get(), [&](WiFiNetwork* network) {
        // Networks from a profile or a carrier bundle keep their bypass setting; it is dropped
        // from the others.
        if (WiFiNetworkIsProfileBased(network) || WiFiNetworkIsCarrierBundleBased(network)) return;
        WiFiNetworkSetProperty(network, kWiFiCaptiveBypassKey, nullptr);
        store(client, network);
    });
}

void skeinmove::disableWAPIForUnsupportedDevices(WiFiManagerClient* client) {
    auto enabled = WiFiManagerClientCopyProperty(client, text(kWAPIEnabledKey).get());
    // An unset or false preference is left as it is, so the step never creates the key on a device
    // that did not have it enabled.
    if (!enabled || !isTrue(enabled.get())) return;
    auto product = tessel::devicetraits::productType();
    // When the product type cannot be read, WAPI stays enabled.
    if (!product || !productTypeLacksWAPI(*product)) return;
    plainLog().notice("Disabling WAPI for unsupported device");
    setPreference(client, kWAPIEnabledKey, prim::boolean(false).get());
}

void skeinmove::enableHomeNetwork(WiFiManagerClient* client) {
    auto networks = copyNetworks(client, true);
    forEachNetwork(networks.get(), [&](WiFiNetwork* network) {
        if (WiFiNetworkGetNetworkOfInterestType(network) != kHomeNetwork) return;
        // The log line has to come before the state change, as it reports whether the network was
        // enabled until now.
        plainLog().notice("Enabling home network '%s'. Before migration it was %{public}s.", ssidOf(network),
                          WiFiNetworkIsEnabled(network) ? "enabled" : "disabled");
        WiFiNetworkSetState(network, 1);
        store(client, network);
    });
}

void skeinmove::removeLeakyAPData(WiFiManagerClient* client) {
    static constexpr const char* kFunction = "-[skeinmove removeLeakyAPData:]";
    auto networks = copyNetworks(client, true);
    forEachNetwork(networks.get(), [&](WiFiNetwork* network) {
        // The learned data can sit in two places, inside entries of the known BSS list and on the
        // network itself. This flag remembers a change in the first until the record is stored
        // below.
        bool listChanged = false;
        auto* known = WiFiNetworkGetKnownBssList(network);
        if (known && !known->empty()) {
            auto list = prim::cast<prim::Array>(known->deepCopy());
            for (size_t i = 0; i < list->size(); ++i) {
                auto bss = list->get<prim::Dictionary>(i);
                // Entries that are not dictionaries or lack the key are passed over; the others
                // lose this one key and keep the rest, such as their BSSID.
                if (!bss || !bss->contains(kLeakyAPDataKey)) continue;
                bss->remove(kLeakyAPDataKey);
                (void)list->set(i, bss);
                listChanged = true;
            }
            if (listChanged) {
                WiFiNetworkSetProperty(network, kKnownBSSListKey, list.get());
                plainLog().notice("%{public}s: Removed LEAKY_AP_LEARNED_DATA for network %s from BSSID array",
                                  kFunction, ssidOf(network));
            }
        }
        // The two branches store a changed record exactly once, whether one or both places held
        // the data, and leave an unchanged network unstored.
        if (WiFiNetworkGetProperty(network, kLeakyAPDataKey)) {
            WiFiNetworkSetProperty(network, kLeakyAPDataKey, nullptr);
            plainLog().notice("%{public}s: Removed LEAKY_AP_LEARNED_DATA for network %s", kFunction, ssidOf(network));
            store(client, network);
        } else if (listChanged) {
            store(client, network);
        }
    });
}

void skeinmove::resetInternalSettings(WiFiManagerClient* client) {
    static constexpr const char* kFunction = "-[skeinmove resetInternalSettings:]";
    // The trait defaults to false, so a device that does not report it is treated as a customer
    // build and gets the reset.
    if (tessel::devicetraits::boolTrait("corvex-internal-install", false)) {
        plainLog().notice("%{public}s: skip it for internal builds...", kFunction);
        return;
    }
    // Stays false when the home-screen domain cannot be opened, which logs "failed". The Wi-Fi
    // keys below are cleared regardless.
    bool synchronized = false;
    if (auto opened = tessel::prefs::Domain::open(kHomeScreenDomain)) {
        (void)(*opened)->removeValue("HDShowRSSI");
        synchronized = (*opened)->synchronize().ok();
    }
    plainLog().notice("%{public}s: %{public}s", kFunction, synchronized ? "successful" : "failed");
    for (const char* key : {kWiFiShowUnprovisionedHS20Networks, kWiFiShowKnownNetworksUI, kWiFiLoggingEnabledKey,
                            kWiFiLoggingDriverLoggingEnabledKey, kWiFiLoggingFileEnabledKey, kWiFiLoggingFileClassCKey,
                            kWiFiLoggingSettingsEnabledKey, kWiFiLoggingATJPickerEnabledKey})
        setPreference(client, key, nullptr);
}

void skeinmove::turnWiFiOn(WiFiManagerClient* client) {
    // Wi-Fi stays off only when airplane mode is stored as true. If the radio preferences cannot
    // be opened, or the key is missing or not a boolean, power is switched on.
    if (auto radios = tessel::netstate::Preferences::create(kRadioPreferencesName, kRadioPreferencesFile)) {
        auto airplane = prim::cast<prim::Boolean>(radios->getValue(kAirplaneModeKey));
        if (airplane && airplane->value()) {
            plainLog().notice("skeinmove: in airplane mode, not turning WiFi on");
            return;
        }
    }
    (void)WiFiManagerClientSetPower(client, true);
}

} // namespace skein
