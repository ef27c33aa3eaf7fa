/*
 * Turns the 802.11 interfaces in the dynamic store's interface list into attached devices. A
 * change to that list leads to a full rescan, and each name not yet attached goes through the
 * attach routine, which checks the name again and looks up its DevicePorts service. It then
 * creates a device and its device manager, registers the manager's callbacks, and sends the
 * settings before clients are told. The shared state is the manager's device and device manager
 * collections, its dynamic store session and its network preferences. The preferences are edited
 * under a lock, in two separate rounds: default interface configurations first, Wi-Fi services
 * last.
 */
#include "wifi/daemon/manager/wifi_manager_devices.h"

#include <string>
#include <vector>

#include "platform/deviceports/deviceports.h"
#include "platform/netstate/network_configuration.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/manager/wifi_client_record.h"
#include "wifi/daemon/manager/wifi_manager.h"
#include "wifi/daemon/manager/wifi_manager_commands.h"
#include "wifi/daemon/manager/wifi_manager_device_events.h"
#include "wifi/daemon/manager/wifi_manager_link.h"
#include "wifi/daemon/manager/wifi_user_autojoin.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_preferences_session.h"
#include "wifi/daemon/wifi_process_transactions.h"

using namespace tessel;

namespace {

constexpr size_t kInterfaceNameMax = 15;
constexpr const char* kInterfacesKey = "Interfaces";
// Both written as the Type of a new configuration interface and compared against the Type of
// existing ones, so the two uses must keep the same spelling.
constexpr const char* kIEEE80211InterfaceType = "IEEE80211";

} // namespace

// Decodes one- and two-byte UTF-8 sequences into one output byte each. For example, C3 A9 gives
// (0x03 << 6) | 0x29 = 0xE9. Callers take an empty result as "no usable name".
std::string WiFiInterfaceCNameFromString(std::string_view utf8) {
    static_assert(kInterfaceNameMax == 15);
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        uint32_t cp;
        if (c < 0x80) {
            cp = c;
            i += 1;
        } else if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size() &&
                   (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) {
            cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
            // C1 81, for example, would decode to 0x41, a character that has a one-byte form, so
            // it is refused.
            if (cp < 0x80) return {}; // overlong
            i += 2;
        } else {
            return {}; // outside Latin-1
        }
        // Two-byte sequences reach up to 0x7FF, so the range needs its own check: C4 80 decodes to
        // 0x100 and is refused. A NUL would end the name early once it is used as a C string.
        if (cp > 0xFF || cp == 0) return {};
        out.push_back(static_cast<char>(cp));
    }
    // The cut comes after decoding, so it counts output bytes and not UTF-8 bytes. A bad character
    // beyond the fifteenth therefore still empties the whole name.
    if (out.size() > kInterfaceNameMax) out.resize(kInterfaceNameMax);
    return out;
}

namespace {

// Null stands both for a missing key and for a value that is not a dictionary; callers treat the
// two alike.
prim::Ref<prim::Dictionary> copyInterfaceList(netstate::Session& session) {
    auto value = session.copyValue(netstate::networkInterfaceKey(netstate::kDomainState));
    if (!value) return nullptr;
    return prim::cast<prim::Dictionary>(*value);
}

} // namespace

// ---- Socket media query (platform stand-in) -----------------------------------
// There is no kernel media request for simulated interfaces: the media
// word is what the interface's DevicePorts service publishes.
bool WiFiInterfaceCopyMediaWord(const char* interfaceName, int* mediaWord) {
    // When the result is false, the media word is left untouched.
    if (!interfaceName || !*interfaceName || !mediaWord) return false;
    auto service = deviceports::matchingService(deviceports::Matching::byBSDName(interfaceName));
    if (!service.valid()) return false;
    // A published word wins over the service class. Without one, a service that is not 802.11
    // still counts as queried and yields 0, so a true result alone does not mean Wi-Fi.
    if (auto word = service.intProperty("IOMediaWord")) {
        *mediaWord = static_cast<int>(*word);
        return true;
    }
    *mediaWord = service.conformsTo("IO80211Interface") ? kWiFiMediaTypeIEEE80211 : 0;
    return true;
}

// The caller owns the returned array and must adopt or release it. Null means the store lists no
// interfaces; an empty array means it lists some but none passed the media check.
prim::Array* __WiFiManagerCopyQuaysideInterfaces(netstate::Session& session) {
    auto list = copyInterfaceList(session);
    auto names = list ? list->getArray(kInterfacesKey) : nullptr;
    if (!names || names->empty()) return nullptr;
    auto taken = prim::Array::make();
    for (const auto& item : *names) {
        auto name = prim::cast<prim::String>(item);
        std::string cname = name ? WiFiInterfaceCNameFromString(name->value()) : std::string();
        if (cname.empty()) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s, interfaceCName is zero length.", __func__);
            continue;
        }
        int media = 0;
        // Only the type bits are compared: 0x86 & 0xE0 is 0x80 and passes, while 0x20 does not.
        // The name is appended as the store spells it, not in its converted form, because later
        // steps compare it with the store's list and with device names.
        if (WiFiInterfaceCopyMediaWord(cname.c_str(), &media) &&
            (media & kWiFiMediaTypeMask) == kWiFiMediaTypeIEEE80211)
            taken->append(name);
    }
    return taken.detach();
}

// The changed keys only select the log text; the whole list is read again each time. Interfaces
// that have left the list are not detached here.
void __WiFiManagerDynamicStoreCallback(netstate::Session& session, const std::vector<std::string>* changedKeys,
                                       WiFiManager* manager) {
    WiFiLoggingPrint(kWiFiLogNotice, "Callback reason=%s", changedKeys ? "DyamicStoreChange" : "Initialization");
    auto taken = prim::Ref<prim::Array>::adopt(__WiFiManagerCopyQuaysideInterfaces(session));
    if (!taken || taken->empty()) return;
    WiFiLoggingPrint(kWiFiLogNotice, "Discovered %ld quayside Interfaces", static_cast<long>(taken->size()));
    for (const auto& item : *taken) {
        auto name = prim::cast<prim::String>(item);
        // Makes repeated callbacks harmless for attached interfaces. One whose attach was turned
        // down, say because its service was not there yet, is tried again at the next change.
        if (!name || __WiFiManagerIsDeviceAttached(manager, name.get())) continue;
        WiFiLoggingPrint(kWiFiLogNotice, "Now attempting to add Quayside Interface with BSDName %@", name.get());
        __WiFiManagerDeviceAddedCallback(manager, name.get());
    }
}

// Works on the session stored in the manager, so it does nothing until that is in place. A failure
// is only logged, and the caller gets no sign of it.
void __WiFiManagerDynamicStoreSetNotificationKeys(WiFiManager* manager) {
    if (!manager || !manager->dynamicStore) return;
    auto result = manager->dynamicStore->setNotificationKeys({netstate::networkInterfaceKey(netstate::kDomainState)},
                                                             {});
    if (!result)
        WiFiLoggingPrint(kWiFiLogError, "%s: failed to watch the interface list: %s", __func__,
                         result.error()->message());
}

// Puts the watched key back after a disconnect. The interface list itself is not read again here.
void __WiFiManagerDynamicStoreReconnectCallback(netstate::Session& /*session*/, WiFiManager* manager) {
    if (!manager) {
        WiFiLoggingPrint(kWiFiLogError, "Cannot reconnect to the dynamic store - info is NULL");
        return;
    }
    __WiFiManagerDynamicStoreSetNotificationKeys(manager);
}

// The watched key is not set here. The function that sets it reads the manager's stored session,
// so the caller has to store the returned session first and then make that call. Both callbacks
// capture the bare manager pointer, so the manager must outlive them.
netstate::SessionPtr WiFiManagerCreateDynamicStore(WiFiManager* manager) {
    if (!manager) return nullptr;
    // The session lives in the manager, so the callbacks hold it by pointer.
    auto session = netstate::Session::create(
        kWiFiManagerDynamicStoreName, [manager](netstate::Session& s, const std::vector<std::string>& changed) {
            __WiFiManagerDynamicStoreCallback(s, &changed, manager);
        });
    session->setDisconnectCallback(
        [manager](netstate::Session& s) { __WiFiManagerDynamicStoreReconnectCallback(s, manager); });
    return session;
}

bool WiFiManagerHasCapability29(WiFiManager* manager) {
    if (!manager) return false;
    for (const auto& dm : manager->deviceManagers)
        if (WiFiDeviceHasCapability(WiFiDeviceManagerGetDevice(dm.get()), 29)) return true;
    return false;
}

// Identity is the BSD name alone, looked up among the devices and not the device managers. A
// device without a name matches nothing.
bool __WiFiManagerIsDeviceAttached(WiFiManager* manager, const prim::String* interfaceName) {
    if (!manager || !interfaceName) return false;
    for (const auto& device : manager->devices) {
        auto* name = WiFiDeviceGetBSDName(device.get());
        if (name && name->isEqual(*interfaceName)) return true;
    }
    return false;
}

// ---- Network configuration (sets and services) ---------------------------------
// `networkPreferences` holds the system network configuration in the layout
// of platform/netstate/network_configuration.h.
namespace {

// The two values written to the preferences for an interface: its name becomes a key or
// DeviceName, its type the Type entry.
struct ConfigInterface {
    std::string bsdName;
    std::string type;
};

// The configuration interface of a DevicePorts network interface.
bool configInterfaceFor(const std::string& bsdName, ConfigInterface* out) {
    // The output is filled only on success; an interface without a DevicePorts service has no
    // configuration form.
    auto service = deviceports::matchingService(deviceports::Matching::byBSDName(bsdName));
    if (!service.valid()) return false;
    out->bsdName = bsdName;
    out->type = service.conformsTo("IO80211Interface") ? kIEEE80211InterfaceType : "Ethernet";
    return true;
}

// A dictionary made here for a missing key is not yet part of the preferences; the caller has to
// write it back with setValue.
prim::Ref<prim::Dictionary> mutableDict(netstate::Preferences& prefs, std::string_view key) {
    auto d = prim::cast<prim::Dictionary>(prefs.getValue(key));
    return d ? d : prim::Dictionary::make();
}

// The default interface configuration of `iface` in one set. True when the
// set changed.
bool establishDefaultInterfaceConfiguration(prim::Dictionary& set, const ConfigInterface& iface) {
    auto network = netstate::childDictionary(set, "Network");
    auto interfaces = netstate::childDictionary(*network, "Interface");
    // An existing entry is kept whatever it holds, so settings already made for the interface
    // survive another attach. Otherwise en0, for example, gets Network / Interface / en0 = {Type:
    // IEEE80211}.
    if (interfaces->contains(iface.bsdName)) return false;
    interfaces->set(iface.bsdName, prim::dict({{"Type", iface.type}}));
    return true;
}

} // namespace

// Step 4 of attach: every set knows the interface's default configuration.
static void __WiFiManagerEstablishDefaultInterfaceConfiguration(WiFiManager* manager, const std::string& bsdName) {
    // A manager without network preferences skips this step, and the attach goes on regardless.
    auto* prefs = manager->networkPreferences.get();
    if (!prefs) return;
    bool commit = false;
    if (WiFiPreferencesLock(prefs)) {
        ConfigInterface iface;
        if (configInterfaceFor(bsdName, &iface)) {
            auto sets = mutableDict(*prefs, "Sets");
            for (const auto& [id, value] : *sets) {
                auto set = prim::cast<prim::Dictionary>(value);
                if (!set) continue;
                if (establishDefaultInterfaceConfiguration(*set, iface)) commit = true;
            }
            // If the edited sets cannot be stored, the commit is dropped too, so the unlock does
            // not commit a change that never reached the preferences.
            if (commit && !prefs->setValue("Sets", sets)) commit = false;
        }
    }
    WiFiPreferencesUnlock(prefs, commit);
}

// Works in two passes under one preferences lock. The first finds the sets that need a service and
// changes nothing; the second creates the services. A set that already has a matching service is
// left alone, so attaching the same interface again adds no duplicates.
void __WiFiManagerHelperInsertWiFiServiceToNetworkSetsIfNotPresent(WiFiManager* manager,
                                                                    const prim::String* interfaceName,
                                                                    const deviceports::Entry& /*service*/) {
    if (!manager || !interfaceName) return;
    auto* prefs = manager->networkPreferences.get();
    if (!prefs) return;
    const std::string& bsd = interfaceName->value();
    if (!WiFiPreferencesLock(prefs)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: prefLock failed", __func__);
        WiFiPreferencesUnlock(prefs, false);
        return;
    }
    auto sets = prim::cast<prim::Dictionary>(prefs->getValue("Sets"));
    // Sets are never created here: with none configured there is nowhere to put a service, and the
    // lock is given back without a commit.
    if (!sets || sets->empty()) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null scSets.", __func__);
        WiFiPreferencesUnlock(prefs, false);
        return;
    }
    auto services = mutableDict(*prefs, "NetworkServices");
    auto custom = prim::cast<prim::Dictionary>(manager->customNetworkSettings);

    // The second pass edits the sets through these references and then stores the enclosing
    // collection, so each must refer to the dictionary held there and not to a copy.
    std::vector<prim::Ref<prim::Dictionary>> missing;
    for (const auto& [idValue, value] : *sets) {
        auto id = prim::cast<prim::String>(idValue);
        auto set = prim::cast<prim::Dictionary>(value);
        if (!id || !set) continue;
        auto name = prim::cast<prim::String>(set->get("UserDefinedName"));
        bool automatic = name && name->value() == kWiFiManagerAutomaticSetName;
        bool isCustom = false;
        // Custom sets are recognised by ID: the values of the custom settings are compared and
        // their keys play no part. With no custom settings, only the automatic set can qualify.
        if (custom)
            for (const auto& [k, v] : *custom)
                if (v->isEqual(*id)) isCustom = true;
        // Being both is logged as an error but does not exclude the set; it is then handled once,
        // as the automatic one.
        if (automatic && isCustom)
            WiFiLoggingPrint(kWiFiLogError,
                             "%s: network set %@ (%@) is in both automatic and custom network sets!!.", __func__,
                             id.get(), name.get());
        if (automatic)
            WiFiLoggingPrint(kWiFiLogNotice, "%s: examining automatic network set (%@) for Wi-Fi service.",
                             __func__, id.get());
        else if (isCustom)
            WiFiLoggingPrint(kWiFiLogNotice, "%s: examining %@ network set (%@) for Wi-Fi service.", __func__,
                             name.get(), id.get());
        else
            continue;

        bool fine = false;
        auto setServices = netstate::networkSetServices(set.get());
        if (setServices) {
            // A set lists its services by ID only. The interface details come from the shared
            // NetworkServices dictionary, so an ID with no entry there, or an entry without an
            // Interface, cannot count as a match.
            for (const auto& [svcIdValue, unused] : *setServices) {
                auto svcId = prim::cast<prim::String>(svcIdValue);
                auto svc = svcId ? services->getDict(svcId->value()) : nullptr;
                auto iface = svc ? svc->getDict("Interface") : nullptr;
                if (!iface) continue;
                auto foundName = iface->getString("DeviceName");
                auto foundType = iface->getString("Type");
                bool sameName = foundName && *foundName == bsd;
                bool is80211 = foundType && *foundType == kIEEE80211InterfaceType;
                // Name and type must match in the same service. For en0, a service {en0, Ethernet}
                // or {en1, IEEE80211} is only logged; it stays as it is and the set still gets a
                // new service beside it.
                if (sameName && is80211) {
                    fine = true;
                    break;
                }
                if (sameName)
                    WiFiLoggingPrint(kWiFiLogNotice,
                                     "%s: found IO80211 NZS network interface %@ with incorrect interface type %@!! "
                                     "in set %@ (%@).",
                                     __func__, interfaceName, foundType.value_or(""), name.get(), id.get());
                else if (is80211)
                    WiFiLoggingPrint(kWiFiLogNotice,
                                     "%s: found IO80211 NZS network interface with incorrect BSD Name %@!! "
                                     "(expected: %@) in set %@ (%@).",
                                     __func__, foundName.value_or(""), interfaceName, name.get(), id.get());
            }
        }
        if (!fine) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: adding network set %@ (%@) to list for adding WiFi service.",
                             __func__, name.get(), id.get());
            missing.push_back(set);
        }
    }

    bool changed = false;
    if (!missing.empty()) {
        ConfigInterface iface;
        // Looked up once for all the sets and only when one needs it. If the interface has no
        // DevicePorts service by now, nothing is written and the unlock commits nothing.
        if (!configInterfaceFor(bsd, &iface)) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: failed to find NZS network interface matching %@", __func__,
                             interfaceName);
        } else {
            for (auto& set : missing) {
                // Every set gets its own random ID, so two sets lacking the service end up with
                // two separate services and never share one.
                std::string serviceID = prim::UUID::random()->string();
                services->set(serviceID,
                              prim::dict({{"UserDefinedName", kWiFiManagerServiceName80211},
                                          {"Interface", prim::dict({{"DeviceName", iface.bsdName},
                                                                    {"Type", iface.type}})}}));
                establishDefaultInterfaceConfiguration(*set, iface);
                auto network = netstate::childDictionary(*set, "Network");
                // The set needs only the ID as a key, with an empty dictionary as its value; the
                // service's content lives in NetworkServices under the same ID. The two entries
                // belong together.
                netstate::childDictionary(*network, "Service")->set(serviceID, prim::Dictionary::make());
                changed = true;
            }
            // Both halves must be stored before a commit is allowed. If storing the services
            // fails, the sets are not even tried, which avoids committing a set that names an
            // unknown service.
            if (changed && (!prefs->setValue("NetworkServices", services) || !prefs->setValue("Sets", sets)))
                changed = false;
        }
    }
    bool unlocked = WiFiPreferencesUnlock(prefs, changed);
    WiFiLoggingPrint(kWiFiLogNotice, "%s: commitChanges %d, unlock status %d", __func__, changed ? 1 : 0,
                     unlocked ? 1 : 0);
}

// ---- Attach -------------------------------------------------------------------

static void registerCallbacks(WiFiDeviceManager* dm, WiFiManager* manager) {
    using K = WiFiDeviceManagerCallbackKind;
    // Every callback gets the manager back through this bare pointer, so it must stay valid for as
    // long as the device manager can report events.
    void* ctx = manager;
    WiFiDeviceManagerRegisterCallback<K::DeviceDetached>(dm, __WiFiManagerDeviceDetachedCallback, ctx);
    WiFiDeviceManagerRegisterCallback<K::DevicePower>(dm, __WiFiManagerDevicePowerCallback, ctx);
    WiFiDeviceManagerRegisterCallback<K::DeviceLink>(dm, __WiFiManagerDeviceLinkCallback, ctx);
    WiFiDeviceManagerRegisterCallback<K::AutoJoinStatus>(dm, __WiFiManagerAutoJoinStatusCallback, ctx);
    WiFiDeviceManagerRegisterCallback<K::HostApState>(dm, __WiFiManagerHostApStateCallback, ctx);
    WiFiDeviceManagerRegisterCallback<K::BackgroundScanNetworkDiscovered>(
        dm, __WiFiManagerBackgroundScanNetworkDiscoveredCallback, ctx);
    WiFiDeviceManagerRegisterCallback<K::WillAssociate>(dm, __WiFiManagerWillAssociateCallback, ctx);
    WiFiDeviceManagerRegisterCallback<K::DidAssociate>(dm, __WiFiManagerDidAssociateCallback, ctx);
    WiFiDeviceManagerRegisterCallback<K::BssidChanged>(dm, __WiFiManagerBssidChangedCallback, ctx);
    WiFiDeviceManagerRegisterCallback<K::GuessFailed2ghz>(dm, __WiFiDeviceManager2ghzNetworkGuessFailedCallback, ctx);
    WiFiDeviceManagerRegisterCallback<K::Request>(dm, __WiFiManagerRequestCallback, ctx);
    WiFiDeviceManagerRegisterCallback<K::ScanCacheUpdate>(dm, __WiFiManagerDispatchClientScanCacheUpdateEvent, ctx);
    WiFiDeviceManagerRegisterCallback<K::ResumeScan>(dm, __WiFiManagerResumeScanCallback, ctx);
    WiFiDeviceManagerRegisterCallback<K::BackgroundScanState>(dm, __WiFiManagerBackgroundScanStateCallback, ctx);
    WiFiDeviceManagerRegisterCallback<K::LinkQuality>(dm, __WiFiManagerLinkQualityCallback, ctx);
    WiFiDeviceManagerRegisterCallback<K::VirtualInterface>(dm, __WiFiManagerVirtualInterfaceCallback, ctx);
    WiFiDeviceManagerRegisterCallback<K::VirtualInterfaceState>(dm, __WiFiManagerVirtualInterfaceStateCallback, ctx);
    WiFiDeviceManagerSetPairlaneInterfaceCallback(dm, __WiFiManagerPeerLinkEventCallback, ctx);
    WiFiDeviceManagerRegisterCallback<K::DeviceAvailable>(dm, __WiFiManagerDispatchDeviceAvailable, ctx);
    WiFiDeviceManagerRegisterCallback<K::CachedNetworkAvailable>(dm, __WiFiManagerCachedNetworkAvailableCallback,
                                                                 ctx);
    WiFiDeviceManagerRegisterCallback<K::ScanBackoffReport>(dm, __WiFiManagerScanBackoffReportCallback, ctx);
    WiFiDeviceManagerRegisterCallback<K::IPv4>(dm, __WiFiManagerIPv4Callback, ctx);
    WiFiDeviceManagerSetRangingCallback(dm, __WiFiManagerRangingReportCallback, ctx);
    WiFiDeviceManagerRegisterCallback<K::LeakyAp>(dm, __WiFiManagerLeakyApCallback, ctx);
    WiFiDeviceManagerRegisterCallback<K::NetworkChanged>(dm, __WiFiManagerNetworkChangedCallback, ctx);
    WiFiDeviceManagerRegisterCallback<K::BatteryInfo>(dm, __WiFiManagerBatteryInfoCallback, ctx);
    WiFiDeviceManagerRegisterCallback<K::SoftError>(dm, __WiFiManagerSoftErrorManagerCallback, ctx);
    WiFiDeviceManagerRegisterCallback<K::HomeNetworkTransition>(dm, __WiFiManagerHomeNetworkTransitionCallback, ctx);
    // The setter takes an untyped function pointer, so the compiler does not check the signature.
    // A change to the callback's parameters would still build and then go wrong at the call. Its
    // context is also the third parameter, before the event, unlike the other callbacks, which
    // take the manager last.
    WiFiDeviceManagerSetPairlaneEventCallback(dm, reinterpret_cast<void (*)()>(&__WiFiManagerPairlaneEventCallback),
                                              ctx);
}

// The manager's settings, to the new device manager alone.
static void pushSettings(WiFiManager* manager, WiFiDeviceManager* dm) {
    // The commands get the addresses of these two locals, which are valid only until this function
    // returns. The receiver must therefore read the value during the call and not keep the
    // pointer.
    int32_t openMode = manager->openMode;
    int32_t requester = 5;
    auto send = [&](int32_t kind) {
        void* argument = kind == 27 ? static_cast<void*>(&requester) : static_cast<void*>(&openMode);
        WiFiManagerSendCommandToDeviceManager(manager, dm, kind, argument);
    };
    // Sends 30 commands in a fixed order: kinds 19 to 39 (21 of them), then 0 to 8 (9 of them).
    // Kind 27 alone gets the requester; all the others get the open mode.
    for (int32_t kind = 19; kind <= 39; ++kind) send(kind);
    for (int32_t kind = 0; kind <= 8; ++kind) send(kind);
}

// Runs every check before anything is created, so a rejected interface leaves the manager
// unchanged. It can be called directly with any name and does not rely on the filtering done by
// the dynamic store callback.
void __WiFiManagerDeviceAddedCallback(WiFiManager* manager, const prim::String* interfaceName) {
    if (!manager || !interfaceName || __WiFiManagerIsDeviceAttached(manager, interfaceName)) return;

    // The list is read afresh, since the interface may have gone after the caller saw it. A
    // manager without a session skips this check and relies on the DevicePorts lookup below.
    if (manager->dynamicStore) {
        auto list = copyInterfaceList(*manager->dynamicStore);
        auto names = list ? list->getArray(kInterfacesKey) : nullptr;
        if (!names || !names->contains(*interfaceName)) {
            WiFiLoggingPrint(kWiFiLogNotice, "%@ does not exist in dynamic store", interfaceName);
            return;
        }
    }

    if (interfaceName->value().empty()) {
        WiFiLoggingPrint(kWiFiLogNotice, "Failed to create matching service dictionary for interface %@",
                         interfaceName);
        return;
    }
    auto service = deviceports::matchingService(deviceports::Matching::byBSDName(interfaceName->value()));
    if (!service.valid()) {
        WiFiLoggingPrint(kWiFiLogNotice, "No Matching Service Found for interface %@", interfaceName);
        return;
    }
    // Stricter than the media check: an interface whose published media word says 802.11 is still
    // turned away here if its service is of another class.
    if (!service.conformsTo("IO80211Interface")) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: %@ is a virtual IO80211 interface", __func__, interfaceName);
        return;
    }

    auto device = prim::Ref<WiFiDevice>::adopt(WiFiDeviceCreate(nullptr, service));
    if (!device) return;

    // The outcome is not reported back, so an attach continues even if the preferences could not
    // be locked or stored.
    __WiFiManagerEstablishDefaultInterfaceConfiguration(manager, interfaceName->value());

    // From this point the name counts as attached, and a further callback for it returns at the
    // top.
    manager->devices.add(device.get());
    auto dm = prim::Ref<WiFiDeviceManager>::adopt(WiFiDeviceManagerCreate(nullptr, device.get()));
    if (!dm) return;
    manager->deviceManagers.add(dm.get());

    // Callbacks come before the settings, so an event raised while the settings are being applied
    // already has a receiver.
    registerCallbacks(dm.get(), manager);
    pushSettings(manager, dm.get());

    // Clients hear of the device manager only once it has its settings.
    for (const auto& client : manager->clients.snapshot()) WiFiClientDispatchDeviceAttached(client.get(), dm.get());

    // Hands over the user auto-join state the manager holds now, so that a device attached late
    // agrees with it.
    WiFiDeviceManagerSetUserAutoJoin(dm.get(), WiFiManagerGetUserAutoJoinState(manager), -1, 0);

    WiFiManagerSendDeviceManagerCommand(manager, 67, manager->policies.get());
    // The thermal setter ignores the value in force, so the new device
    // manager is given the index directly.
    WiFiManagerSendCommandToDeviceManager(manager, dm.get(), 68,
                                          reinterpret_cast<void*>(static_cast<intptr_t>(manager->thermalIndex)));

    // Begin and End must stay paired. The helper has several early returns, but each of them comes
    // back here, so End still runs; a return placed between these calls would leave the
    // transaction open.
    WiFiProcessTransactionBegin();
    __WiFiManagerHelperInsertWiFiServiceToNetworkSetsIfNotPresent(manager, interfaceName, service);
    WiFiProcessTransactionEnd();

    WiFiLoggingPrint(kWiFiLogNotice, "Detected %ld wifi device(s)", static_cast<long>(manager->devices.count()));
}
