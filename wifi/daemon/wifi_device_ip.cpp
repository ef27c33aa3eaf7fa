#include "wifi/daemon/wifi_device_ip.h"

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/log/log.h"
#include "platform/netstate/network_configuration.h"
#include "platform/netstate/preferences.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_device_association.h"
#include "wifi/daemon/wifi_device_events.h"
#include "wifi/daemon/wifi_device_lq.h"
#include "wifi/daemon/wifi_device_power.h"
#include "wifi/daemon/wifi_device_settings.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_metrics_hooks.h"
#include "wifi/daemon/wifi_network.h"
#include "wifi/daemon/wifi_process_transactions.h"
#include "wifi/daemon/wifi_virtual_interface.h"

using namespace tessel;
using prim::Ref;

namespace {

// The interface type of an 802.11 service in the network configuration.
constexpr std::string_view kIEEE80211Type = "IEEE80211";

const log::Logger& systemLog() {
    static const log::Logger logger("com.corvex.wifi", "WiFiDevice");
    return logger;
}

double now() { return prim::Date::now()->secondsSinceReferenceDate(); }

// Process-wide values, shared by every device on the manager thread.
const std::string& globalIPv4Key() {
    static const std::string key = netstate::networkGlobalEntityKey(netstate::kDomainState, "IPv4");
    return key;
}
const std::string& globalIPv6Key() {
    static const std::string key = netstate::networkGlobalEntityKey(netstate::kDomainState, "IPv6");
    return key;
}
Ref<prim::String> gIPv4PrimaryInterface;
Ref<prim::String> gIPv6PrimaryInterface;
Ref<prim::String> gPairlaneLinkKey;

prim::String* interfaceNameOf(const WiFiDevice* device) { return device ? device->bsdName.get() : nullptr; }

// The value under `key`, or null (every failed read counts as absent).
Ref<prim::Value> copyStoreValue(WiFiDevice* device, std::string_view key) {
    if (!device || !device->ip.dynamicStore) return nullptr;
    auto r = device->ip.dynamicStore->copyValue(key);
    if (!r) return nullptr;
    return *r;
}

Ref<prim::Dictionary> copyStoreDictionary(WiFiDevice* device, std::string_view key) {
    return prim::cast<prim::Dictionary>(copyStoreValue(device, key));
}

std::vector<std::string> splitKey(std::string_view key) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t slash = key.find('/', start);
        parts.emplace_back(key.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return parts;
}

// The service identifier of "State:/Network/Service/<id>/<entity>", or empty.
std::string serviceOfKey(std::string_view key, std::string_view entity) {
    auto parts = splitKey(key);
    if (parts.size() != 5 || parts[3].empty() || parts[4] != entity) return {};
    return parts[3];
}

// The service's interface is the device's own.
bool serviceIsOurs(WiFiDevice* device, const std::string& serviceID) {
    auto iface = copyStoreDictionary(device, netstate::networkServiceEntityKey(netstate::kDomainSetup, serviceID,
                                                                              "Interface"));
    auto name = iface ? iface->get<prim::String>("DeviceName") : nullptr;
    return name && interfaceNameOf(device) && name->isEqual(*interfaceNameOf(device));
}

// The text as ASCII when it fits a C buffer of `bufferSize` bytes.
bool toASCII(const prim::String& text, size_t bufferSize, std::string* out) {
    const auto& v = text.value();
    if (v.size() + 1 > bufferSize) return false;
    for (unsigned char c : v)
        if (c == 0 || c > 0x7F) return false;
    *out = v;
    return true;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Six colon-separated groups of one or two hexadecimal digits.
bool parseEthernetAddress(std::string_view text, uint8_t out[6]) {
    size_t pos = 0;
    for (int group = 0; group < 6; ++group) {
        if (group > 0) {
            if (pos >= text.size() || text[pos] != ':') return false;
            ++pos;
        }
        int value = 0, digits = 0;
        while (pos < text.size() && digits < 2 && hexDigit(text[pos]) >= 0) {
            value = value * 16 + hexDigit(text[pos]);
            ++pos;
            ++digits;
        }
        if (digits == 0) return false;
        out[group] = static_cast<uint8_t>(value);
    }
    return pos == text.size();
}

void __WiFiDeviceConvertStrToIPv6Addr(const prim::Value* text, uint8_t out[16]) {
    std::memset(out, 0, 16);
    auto* s = dynamic_cast<const prim::String*>(text);
    if (!s) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Not a valid PlbString\n", __func__);
        return;
    }
    std::string ascii;
    if (!toASCII(*s, 46, &ascii)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Error converting IPv6 address %@ to ASCII\n", __func__, s);
        return;
    }
    in6_addr addr{};
    if (inet_pton(AF_INET6, ascii.c_str(), &addr) != 1) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Error converting IPv6 address %@ to network type\n", __func__, s);
        return;
    }
    std::memcpy(out, &addr, 16);
}

void setDirectProperty(WiFiDevice* device, std::string_view key, prim::ValueArg value) {
    auto rc = device->service.setProperty(key, std::move(value));
    if (rc != deviceports::kReturnSuccess)
        WiFiLoggingPrint(kWiFiLogError, "%s: failed to set %s on %@ (%s)\n", __func__, std::string(key),
                         interfaceNameOf(device), deviceports::returnName(rc));
}

int64_t gDHCPLatencySubmissions = 0;

// The DHCP latency metric (flag 1: the interface became routable); the
// count is what tests read.
void submitDHCPLatency(WiFiDevice* device, int32_t flag, uint64_t leaseMinutes) {
    ++gDHCPLatencySubmissions;
    WiFiMetrics().submitIPv4DHCPLatency(device, flag, static_cast<uint32_t>(leaseMinutes));
}

double secondsOf(const prim::Value* value) {
    if (auto* d = dynamic_cast<const prim::Date*>(value)) return d->secondsSinceReferenceDate();
    if (auto* n = dynamic_cast<const prim::Number*>(value)) return n->doubleValue();
    return 0;
}

} // namespace

bool __WiFiDeviceParseRouterMACAddress(const prim::Value* text, uint8_t address[6]) {
    std::memset(address, 0, 6);
    auto* s = dynamic_cast<const prim::String*>(text);
    std::string ascii;
    if (s && toASCII(*s, 64, &ascii) && parseEthernetAddress(ascii, address)) return true;
    std::memset(address, 0, 6);
    return false;
}

int64_t __WiFiDeviceDHCPLatencySubmissionCountForTesting() { return gDHCPLatencySubmissions; }

// ---- Session and keys -----------------------------------------------------------------

int32_t __WiFiDeviceScheduleDynamicStore(WiFiDevice* device, runloop::RunLoop* runLoop, const runloop::Mode& mode) {
    if (!device) return kWiFiDeviceErrorBadArgument;
    if (!device->ip.dynamicStore) {
        device->ip.dynamicStore = netstate::Session::create(
            "WiFiDevice", [device](netstate::Session& store, const std::vector<std::string>& changed) {
                auto keys = prim::Array::make();
                for (const auto& k : changed) keys->append(k);
                __WiFiDeviceDynamicStoreCallback(&store, keys.get(), device);
            });
        if (!device->ip.dynamicStore) return kWiFiDeviceErrorNoMemory;
        __WiFiDeviceRegisterDynamicStoreKeys(device);
        device->ip.dynamicStore->setDisconnectCallback(
            [device](netstate::Session& store) { __WiFiDeviceDynamicStoreDisconnectCallback(&store, device); });
    }
    if (runLoop) device->ip.dynamicStore->scheduleWithRunLoop(*runLoop, mode);
    return 0;
}

void __WiFiDeviceUnscheduleDynamicStore(WiFiDevice* device, runloop::RunLoop* runLoop, const runloop::Mode& mode) {
    gPairlaneLinkKey = nullptr;
    if (!device || !device->ip.dynamicStore || !runLoop) return;
    device->ip.dynamicStore->unscheduleFromRunLoop(*runLoop, mode);
}

const prim::String* __WiFiDeviceGetPairlaneLinkKey() { return gPairlaneLinkKey.get(); }

void __WiFiDeviceWatchPairlaneLinkKey(WiFiDevice* device, const prim::String* pairlaneInterfaceName) {
    if (!pairlaneInterfaceName) {
        gPairlaneLinkKey = nullptr;
        return;
    }
    gPairlaneLinkKey = prim::str(
        netstate::networkInterfaceEntityKey(netstate::kDomainState, pairlaneInterfaceName->view(), "Link"));
    if (!device || !device->ip.dynamicStore || !device->ip.notificationKeys || !device->ip.notificationPatterns)
        return;
    if (!device->ip.notificationKeys->contains(*gPairlaneLinkKey)) device->ip.notificationKeys->append(gPairlaneLinkKey);
    std::vector<std::string> keys, patterns;
    for (const auto& k : *device->ip.notificationKeys)
        if (auto s = prim::cast<prim::String>(k)) keys.push_back(s->value());
    for (const auto& p : *device->ip.notificationPatterns)
        if (auto s = prim::cast<prim::String>(p)) patterns.push_back(s->value());
    (void)device->ip.dynamicStore->setNotificationKeys(std::move(keys), std::move(patterns));
}

void __WiFiDeviceRegisterDynamicStoreKeys(WiFiDevice* device) {
    if (!device || !device->ip.dynamicStore) return;
    std::vector<std::string> patterns;
    for (const char* entity : {"IPv4", "IPv6"})
        patterns.push_back(netstate::networkServiceEntityKey(netstate::kDomainState, netstate::kAnyComponent, entity));
    patterns.push_back(netstate::networkInterfaceEntityKey(netstate::kDomainState, netstate::kAnyComponent,
                                                           "ActiveDuringSleepSupported"));
    __WiFiDeviceCheckForIPRenewalWakeupSupport(device, nullptr);
    for (const char* entity : {"IPv4RouterARPAlive", "IPv4RouterARPFailure"})
        patterns.push_back(
            netstate::networkInterfaceEntityKey(netstate::kDomainState, netstate::kAnyComponent, entity));
    std::vector<std::string> keys;
    if (!globalIPv4Key().empty()) keys.push_back(globalIPv4Key());
    if (!globalIPv6Key().empty()) keys.push_back(globalIPv6Key());
    if (keys.empty() || patterns.empty()) return;
    (void)device->ip.dynamicStore->setNotificationKeys(keys, patterns);
    auto keyCopy = prim::Array::make();
    for (const auto& k : keys) keyCopy->append(k);
    auto patternCopy = prim::Array::make();
    for (const auto& p : patterns) patternCopy->append(p);
    device->ip.notificationKeys = keyCopy;
    device->ip.notificationPatterns = patternCopy;
}

// ---- Dispatch ------------------------------------------------------------------------------

void __WiFiDeviceDynamicStoreCallback(netstate::Session* /*store*/, const prim::Array* changedKeys, void* info) {
    auto* device = static_cast<WiFiDevice*>(info);
    if (!device || !changedKeys) return;
    for (const auto& item : *changedKeys) {
        auto key = prim::cast<prim::String>(item);
        if (!key) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: Not a valid PlbString\n", __func__);
            continue;
        }
        std::string_view k = key->view();
        if (k == globalIPv4Key() || k == globalIPv6Key()) {
            if (__WiFiDeviceCheckPrimaryInterface(device)) {
                WiFiDeviceDisarmTimer(device->primaryWaitTimer);
                WiFiDeviceSetProperty(device, interfaceNameOf(device), "IO80211InterfaceWiFiPrimary", true);
                auto& slot = device->callbacks.primaryInterface;
                if (slot) slot.function(device, interfaceNameOf(device), slot.context);
            } else {
                WiFiDeviceSetProperty(device, interfaceNameOf(device), "IO80211InterfaceWiFiPrimary", false);
            }
        } else if (k.find("ActiveDuringSleepSupported") != std::string_view::npos) {
            __WiFiDeviceCheckForIPRenewalWakeupSupport(device, key.get());
        } else if (k.find("IPv4RouterARPAlive") == std::string_view::npos &&
                   k.find("IPv4RouterARPFailure") == std::string_view::npos) {
            if (gPairlaneLinkKey && gPairlaneLinkKey->isEqual(*key)) {
                __WiFiDeviceReportPairlaneInterfaceState(device);
            } else {
                __WiFiDeviceCheckForIPV4ParamsChange(device, key.get());
                __WiFiDeviceCheckForIPV6ParamsChange(device, key.get());
            }
        } else {
            int32_t state = 0;
            __WiFiDeviceGetRouterARPState(key.get(), &state);
            __WiFiDeviceUpdateGatewayARPHistory(device, state);
            auto& slot = device->callbacks.gatewayARP;
            if (slot) slot.function(device, interfaceNameOf(device), slot.context, state);
        }
    }
}

void __WiFiDeviceDynamicStoreDisconnectCallback(netstate::Session* /*store*/, void* info) {
    auto* device = static_cast<WiFiDevice*>(info);
    if (!device) {
        WiFiLoggingPrint(kWiFiLogError, "Cannot reconnect to the dynamic store - info is NULL\n");
        systemLog().error("WiFi:[%f]: Cannot reconnect to the dynamic store - info is NULL", now());
        return;
    }
    __WiFiDeviceRegisterDynamicStoreKeys(device);
    __WiFiDeviceUpdateQuaysideEntity(device);
}

// ---- Primary interface and routability -------------------------------------------------------

const prim::String* __WiFiDeviceGetPrimaryInterface(const prim::Dictionary* entity) {
    if (!entity) return nullptr;
    auto value = entity->get("PrimaryInterface");
    return dynamic_cast<const prim::String*>(value.get());
}

bool __WiFiDeviceCheckPrimaryInterface(WiFiDevice* device) {
    gIPv4PrimaryInterface = nullptr;
    gIPv6PrimaryInterface = nullptr;
    bool primary = false;
    prim::String* ours = interfaceNameOf(device);
    auto check = [&](const std::string& key, Ref<prim::String>* slot) {
        auto entity = copyStoreDictionary(device, key);
        if (!entity) return;
        auto name = entity->get<prim::String>("PrimaryInterface");
        if (!name) return;
        *slot = name;
        if (ours && name->isEqual(*ours)) primary = true;
    };
    check(globalIPv4Key(), &gIPv4PrimaryInterface);
    check(globalIPv6Key(), &gIPv6PrimaryInterface);
    WiFiLoggingPrint(kWiFiLogNotice, "IPv4 Primary interface is %@ and IPv6 Primary Interface is %@\n",
                     gIPv4PrimaryInterface.get(), gIPv6PrimaryInterface.get());
    return primary;
}

bool WiFiDeviceIsInterfaceRoutable(WiFiDevice* device) {
    if (!device) return false;
    if (device->ip.ipv6Routable) WiFiLoggingPrint(kWiFiLogNotice, "%s: interface is IPv6 routable\n", __func__);
    uint8_t b[4];
    std::memcpy(b, &device->ip.ipv4Address, 4);
    if (device->ip.ipv4Address != 0 && !(b[0] == 169 && b[1] == 254)) return true;
    return device->ip.ipv6Routable;
}

// ---- IPv4 ----------------------------------------------------------------------------------

void __WiFiDeviceConvertStrToIPv4Addr(const prim::Value* text, uint32_t* address) {
    if (!address) return;
    *address = 0;
    auto* s = dynamic_cast<const prim::String*>(text);
    if (!s) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Not a valid PlbString\n", __func__);
        return;
    }
    std::string ascii;
    if (!toASCII(*s, 16, &ascii)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Error converting IPv4 address %@ to ASCII\n", __func__, s);
        return;
    }
    in_addr addr{};
    if (inet_pton(AF_INET, ascii.c_str(), &addr) != 1) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Error converting IPv4 address %@ to network type\n", __func__, s);
        return;
    }
    *address = addr.s_addr;
}

uint64_t __WiFiDeviceLeaseMinutes(const prim::Dictionary* dhcpInfo) {
    if (!dhcpInfo) return 0;
    auto start = dhcpInfo->get(kWiFiDeviceDHCPLeaseStartKey);
    if (!start) return 0;
    auto expiration = dhcpInfo->get(kWiFiDeviceDHCPLeaseExpirationKey);
    if (!expiration) return 4294967295ull;
    double span = secondsOf(expiration.get()) - secondsOf(start.get());
    if (!(span > 0)) return 0;
    double minutes = span / 60.0;
    if (minutes >= 4294967294.0) return 4294967294ull;
    return static_cast<uint64_t>(minutes);
}

static const char* powerProfileName(int32_t profile) {
    switch (profile) {
    case 1:
        return "kCx11PowerProfileDashlinkOnly";
    case 2:
        return "kCx11PowerProfileDashlinkWithInternet";
    default:
        return "kCx11PowerProfileDefault";
    }
}

void __WiFiDeviceCheckForIPV4ParamsChange(WiFiDevice* device, const prim::String* key) {
    if (!device || !key) return;
    std::string serviceID = serviceOfKey(key->view(), "IPv4");
    if (serviceID.empty() || !serviceIsOurs(device, serviceID)) return;
    prim::String* ifName = interfaceNameOf(device);
    WiFiLoggingPrint(kWiFiLogNotice, "IPV4 State change for %@\n", ifName);
    auto params = prim::Dictionary::make();

    uint32_t address = 0, routerAddress = 0;
    uint8_t routerMAC[6] = {};
    if (auto state = copyStoreDictionary(device, key->view())) {
        // Address and IP state.
        int32_t ipState = 0;
        auto addresses = state->getArray("Addresses");
        if (addresses && !addresses->empty()) {
            auto first = addresses->at(0);
            WiFiLoggingPrint(kWiFiLogNotice, "IP Address: %@\n", first.get());
            __WiFiDeviceConvertStrToIPv4Addr(first.get(), &address);
            uint8_t b[4];
            std::memcpy(b, &address, 4);
            ipState = (b[0] == 169 && b[1] == 254) ? 1 : 2;
        } else {
            WiFiLoggingPrint(kWiFiLogNotice, "No IP address\n\n");
        }
        device->ip.ipv4Address = address;

        if (auto router = state->get("ARPResolvedIPAddress")) {
            WiFiLoggingPrint(kWiFiLogNotice, "Router IP Address: %@\n", router.get());
            __WiFiDeviceConvertStrToIPv4Addr(router.get(), &routerAddress);
        } else {
            WiFiLoggingPrint(kWiFiLogNotice, "No Router IP Address\n");
        }

        uint32_t gateway = 0;
        if (auto gw = state->get("Router")) {
            WiFiLoggingPrint(kWiFiLogNotice, "Default Gateway IP Address: %@\n", gw.get());
            __WiFiDeviceConvertStrToIPv4Addr(gw.get(), &gateway);
        } else {
            WiFiLoggingPrint(kWiFiLogNotice, "No Default Gateway IP Address\n");
        }

        auto network = Ref<WiFiNetwork>::adopt(WiFiDeviceCopyCurrentNetwork(device, ifName));
        int32_t profile = 0;
        if (network && WiFiNetworkSupportsDashlink(network.get())) profile = gateway != 0 ? 2 : 1;
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Setting power mode to %s\n", __func__, powerProfileName(profile));

        bool hasNoGateway = gateway == 0;
        if (hasNoGateway != device->ip.hasNoGateway || ipState != device->ip.ipState) {
            if (ipState == 1 && device->ip.ipState == 2) {
                WiFiLoggingPrint(kWiFiLogNotice, "%s: Device lost a valid IP address. Resetting routability.\n",
                                 __func__);
                device->ip.ipv6Routable = false;
            }
            device->ip.hasNoGateway = hasNoGateway;
            device->ip.ipState = ipState;
            auto lqm = prim::dict({{"WiFiHasNoGatewayIP", hasNoGateway}, {"WiFiIPState", ipState}});
            auto& slot = device->callbacks.lqm;
            if (slot) {
                WiFiLoggingPrint(kWiFiLogNotice, "%s: Dispatch LQM with hasNoGatewayIP %d, wifiIPState %d\n",
                                 __func__, hasNoGateway ? 1 : 0, ipState);
                slot.function(device, ifName, slot.context, lqm.get());
            }
        }

        WiFiDeviceSetProperty(device, ifName, "POWER_PROFILE", profile);
        auto& ipv4Slot = device->callbacks.ipv4Change;
        if (ipv4Slot) ipv4Slot.function(device, ifName, state.get(), ipv4Slot.context);

        auto setup =
            copyStoreDictionary(device, netstate::networkServiceEntityKey(netstate::kDomainSetup, serviceID, "IPv4"));
        auto configMethod = setup ? setup->get<prim::String>("ConfigMethod") : nullptr;

        if (WiFiDeviceIsInterfaceRoutable(device)) {
            WiFiDeviceDisarmTimer(device->routabilityWaitTimer);
            auto dhcp = copyStoreDictionary(
                device, netstate::networkServiceEntityKey(netstate::kDomainState, serviceID, kWiFiDeviceDHCPEntity));
            uint64_t minutes = __WiFiDeviceLeaseMinutes(dhcp.get());
            WiFiLoggingPrint(kWiFiLogNotice, "%s: configMethod %@, leaseExpiryDuration %llu mins\n", __func__,
                             configMethod.get(), static_cast<unsigned long long>(minutes));
            if (configMethod && configMethod->view() == "DHCP") submitDHCPLatency(device, 1, minutes);
        }

        if (auto mac = state->get("ARPResolvedHardwareAddress")) {
            WiFiLoggingPrint(kWiFiLogNotice, "Router MAC Address: %@\n", mac.get());
            __WiFiDeviceParseRouterMACAddress(mac.get(), routerMAC);
        } else {
            WiFiLoggingPrint(kWiFiLogNotice, "No Router MAC Address\n");
        }
    }

    params->set("IO80211InterfaceIPV4Address", prim::num(address));
    params->set("IO80211InterfaceIPV4RouterAddress", prim::num(routerAddress));
    params->set("IO80211InterfaceRouterMACAddress", prim::Data::make(routerMAC, sizeof routerMAC));
    setDirectProperty(device, "IO80211InterfaceIPV4Params", params);
}

// ---- IPv6 ----------------------------------------------------------------------------------

void __WiFiDeviceCheckForIPV6ParamsChange(WiFiDevice* device, const prim::String* key) {
    if (!device || !key) return;
    std::string serviceID = serviceOfKey(key->view(), "IPv6");
    if (serviceID.empty()) return;
    device->ip.ipv6Routable = false;
    if (!serviceIsOurs(device, serviceID)) return;
    WiFiLoggingPrint(kWiFiLogNotice, "IPV6 State change for %@\n", interfaceNameOf(device));
    auto params = prim::Dictionary::make();
    auto state = copyStoreDictionary(device, key->view());
    if (!state) {
        setDirectProperty(device, "IO80211InterfaceIPV6Params", params);
        return;
    }
    if (state->get("Addresses")) device->ip.ipv6Routable = true;
    auto addresses = state->getArray("Addresses");
    auto list = prim::Array::make();
    if (addresses) {
        for (const auto& item : *addresses) {
            if (!item || item->typeID() == prim::Null::staticTypeID()) continue;
            WiFiLoggingPrint(kWiFiLogNotice, "IP Address: %@\n", item.get());
            uint8_t bytes[16];
            __WiFiDeviceConvertStrToIPv6Addr(item.get(), bytes);
            list->append(prim::Data::make(bytes, sizeof bytes));
        }
    }
    if (!list->empty()) params->set("IO80211InterfaceIPV6Address", list);
    setDirectProperty(device, "IO80211InterfaceIPV6Params", params);
}

// ---- DHCP renewal wake, router ARP, associated sleep ----------------------------------------

void __WiFiDeviceCheckForIPRenewalWakeupSupport(WiFiDevice* device, const prim::String* key) {
    if (!device) return;
    Ref<prim::String> serviceKey = key ? Ref<prim::String>::retain(const_cast<prim::String*>(key)) : nullptr;
    if (!serviceKey) {
        if (interfaceNameOf(device))
            serviceKey = prim::str(netstate::networkInterfaceEntityKey(netstate::kDomainState,
                                                                       interfaceNameOf(device)->view(),
                                                                       "ActiveDuringSleepSupported"));
        if (!serviceKey) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: null serviceKey\n", __func__);
            return;
        }
        WiFiLoggingPrint(kWiFiLogNotice, "%s: using default key %@\n", __func__, serviceKey.get());
    }
    bool present = static_cast<bool>(copyStoreValue(device, serviceKey->view()));
    WiFiLoggingPrint(kWiFiLogNotice, "%s: %@ = %s\n", __func__, serviceKey.get(), present ? "TRUE" : "FALSE");
    setDirectProperty(device, "IO80211InterfaceDHCPRenewalWakeScheduled", present);
}

bool __WiFiDeviceGetRouterARPState(const prim::String* key, int32_t* state) {
    if (!key) return false;
    if (key->view().find("IPv4RouterARPAlive") != std::string_view::npos) {
        if (state) *state = 0;
        return true;
    }
    if (key->view().find("IPv4RouterARPFailure") != std::string_view::npos) {
        if (state) *state = 1;
        return true;
    }
    return false;
}

int32_t WiFiDeviceRequestAssociatedSleep(WiFiDevice* device, bool request) {
    if (!device) return kWiFiDeviceErrorBadArgument;
    if (!interfaceNameOf(device)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: stateKey is NULL\n", __func__);
        return kWiFiDeviceErrorBadArgument;
    }
    std::string key = netstate::networkInterfaceEntityKey(netstate::kDomainState, interfaceNameOf(device)->view(),
                                                          "ActiveDuringSleepRequested");
    if (!device->ip.dynamicStore) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: dynamicStoreRef is NULL\n", __func__);
        return kWiFiDeviceErrorBadArgument;
    }
    auto value = copyStoreValue(device, key);
    if (request && !value)
        return device->ip.dynamicStore->setValue(key, prim::Dictionary::make()) ? 0 : kWiFiDeviceErrorBadArgument;
    if (!request && value)
        return device->ip.dynamicStore->removeValue(key) ? 0 : kWiFiDeviceErrorBadArgument;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: ActiveDuringSleepRequested is already %s (%@).\n", __func__,
                     request ? "set" : "removed", value.get());
    return 0;
}

// ---- Initial IPv4 read ---------------------------------------------------------------------------

// The first 802.11 service of the current set, when it is the device's
// interface's; empty otherwise.
static std::string __copyQuaysideService(WiFiDevice* device, netstate::Preferences& prefs) {
    const char* step = "__copyQuaysideService";
    auto sets = prim::cast<prim::Dictionary>(prefs.getValue("Sets"));
    const std::string setID = netstate::currentNetworkSetID(prefs);
    auto set = (sets && !setID.empty()) ? sets->getDict(setID) : nullptr;
    if (!set) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: failed to get currentSet\n", step);
        return {};
    }
    auto services = netstate::networkSetServices(set.get());
    auto all = prim::cast<prim::Dictionary>(prefs.getValue("NetworkServices"));
    if (!services) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: failed to get services\n", step);
        return {};
    }
    for (const auto& [k, v] : *services) {
        auto id = prim::cast<prim::String>(k);
        if (!id) continue;
        auto service = all ? all->getDict(id->view()) : nullptr;
        auto iface = service ? service->getDict("Interface") : nullptr;
        auto type = iface ? iface->getString("Type") : std::nullopt;
        if (!type || *type != kIEEE80211Type) continue;
        auto name = iface->get<prim::String>("DeviceName");
        if (name && interfaceNameOf(device) && name->isEqual(*interfaceNameOf(device))) return id->value();
        return {};
    }
    return {};
}

void __WiFiDeviceInitializeIPParams(WiFiDevice* device) {
    if (!device) return;
    auto network = Ref<WiFiNetwork>::adopt(WiFiDeviceCopyCurrentNetwork(device, interfaceNameOf(device)));
    if (!network) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Not associated\n", __func__);
        return;
    }
    std::string serviceID;
    WiFiProcessTransactionBegin();
    prim::Ref<prim::Error> error;
    auto prefs = netstate::Preferences::create("SKEIND-DEVICE", {}, &error);
    if (!prefs) {
        WiFiLoggingPrint(kWiFiLogNotice, "Unable to create preferences %d\n",
                         static_cast<int>(error ? error->code() : 0));
        WiFiProcessTransactionEnd();
    } else {
        bool locked = static_cast<bool>(prefs->lock(false));
        if (!locked) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: failed to get prefs lock, trying again...\n", __func__);
            prefs->synchronize();
            locked = static_cast<bool>(prefs->lock(true));
            if (!locked) WiFiLoggingPrint(kWiFiLogNotice, "%s: failed to get prefs lock\n", __func__);
        }
        if (locked) {
            serviceID = __copyQuaysideService(device, *prefs);
            (void)prefs->unlock();
        }
        prefs.reset();
        WiFiProcessTransactionEnd();
    }
    if (serviceID.empty()) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: No quaysideService\n", __func__);
        return;
    }
    auto key = prim::str(netstate::networkServiceEntityKey(netstate::kDomainState, serviceID, "IPv4"));
    WiFiLoggingPrint(kWiFiLogNotice, "Init - ipv4 state key: %@\n", key.get());
    __WiFiDeviceCheckForIPV4ParamsChange(device, key.get());
}
