#include "wifi/daemon/wifi_virtual_interface.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "platform/netstate/network_configuration.h"
#include "platform/netstate/preferences.h"
#include "platform/primlib/values.h"
#include "platform/wifidriver/wifidriver.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_device_events.h"
#include "wifi/daemon/wifi_device_hosted.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_metrics_hooks.h"
#include "wifi/daemon/wifi_network.h"
#include "wifi/daemon/wifi_process_transactions.h"
#include "wifi/driverapi/corvex80211.h"
#include "wifi/driverapi/corvex80211_events.h"
#include "wifi/driverapi/corvex80211_requests.h"

namespace prim = tessel::prim;
using prim::Array;
using prim::Data;
using prim::Dictionary;
using prim::Number;
using prim::Ref;
using prim::String;
using prim::Value;

namespace {

// Driver busy answers are retried as for the device itself.
int32_t withBusyRetry(const std::function<int32_t()>& request) { return WiFiDeviceRetryWhileBusy(request); }

int32_t setRequest(WiFiVirtualInterface* vif, uint32_t request, int32_t value, const void* argument, size_t size) {
    return withBusyRetry([&] { return Corvex80211Set(vif->session, request, value, argument, size); });
}

int32_t setDictionary(WiFiVirtualInterface* vif, uint32_t request, const Dictionary* argument) {
    return setRequest(vif, request, 0, argument, 8);
}

// The 13-byte service key of the daemon's own peer-link browse: a DNS-style
// name "_skeind", a compression pointer to offset 12, type PTR, one byte 1.
const uint8_t kSkeindServiceKey[13] = {7, '_', 's', 'k', 'e', 'i', 'n', 'd', 0xC0, 0x0C, 0x00, 0x0C, 1};

WiFiVirtualInterfaceMACLookup gMACLookup = nullptr;

int64_t intOr(const Dictionary* d, std::string_view key, int64_t fallback) {
    if (!d) return fallback;
    auto v = d->getInt(key);
    return v ? *v : fallback;
}

bool roleOf(const WiFiVirtualInterface* vif, int32_t* role) {
    auto* number = WiFiVirtualInterfaceGetRole(vif);
    if (!number || !number->isInteger()) return false;
    *role = static_cast<int32_t>(number->int64Value());
    return true;
}

bool isPairlane(const WiFiVirtualInterface* vif) {
    int32_t role = 0;
    return vif && vif->parameters && roleOf(vif, &role) && role == kWiFiVirtualInterfaceRolePairlane;
}

Ref<String> retainedName(const WiFiVirtualInterface* vif) { return Ref<String>::retain(vif ? vif->name : nullptr); }

// ---- Network service of the Pairlane interface ------------------------------------
// The system network preferences, in the layout of
// platform/netstate/network_configuration.h.

bool serviceUsesInterface(const Dictionary* service, const std::string& name) {
    for (auto iface = service ? service->getDict("Interface") : nullptr; iface; iface = iface->getDict("Interface")) {
        auto device = iface->getString("DeviceName");
        if (device && *device == name) return true;
    }
    return false;
}

void __WiFiInterfaceServicesAttachIPv6Local(WiFiVirtualInterface* vif) {
    WiFiProcessTransactionBegin();
    struct TransactionEnd {
        ~TransactionEnd() { WiFiProcessTransactionEnd(); }
    } transactionEnd;
    const std::string name = vif->name->value();
    auto prefs = tessel::netstate::Preferences::create("SKEIND-VIRTIF");
    if (!prefs) {
        WiFiLoggingPrint(kWiFiLogError, "Unable to create preferences %d", 0);
        return;
    }
    if (auto locked = prefs->lock(true); !locked) {
        WiFiLoggingPrint(kWiFiLogError, "Unable to lock preferences %d", static_cast<int>(locked.error()->code()));
        return;
    }
    bool commit = false;
    auto finish = [&] {
        if (commit) {
            if (auto r = prefs->commitChanges(); !r) {
                WiFiLoggingPrint(kWiFiLogError, "Unable to commit changes %d", static_cast<int>(r.error()->code()));
            } else if (auto a = prefs->applyChanges(); !a) {
                WiFiLoggingPrint(kWiFiLogError, "Unable to apply changes %d", static_cast<int>(a.error()->code()));
            } else {
                WiFiLoggingPrint(kWiFiLogError, "%s: successfully attaching IPv6 local to %@",
                                 "__WiFiInterfaceServicesAttachIPv6Local", vif->name);
                vif->servicesAttached = true;
            }
        }
        (void)prefs->unlock();
    };

    auto sets = prim::deepCopy(prim::cast<Dictionary>(prefs->getValue("Sets")));
    const std::string currentID = tessel::netstate::currentNetworkSetID(*prefs);
    Ref<Dictionary> current;
    if (sets && !currentID.empty()) current = sets->getDict(currentID);
    if (!current) {
        WiFiLoggingPrint(kWiFiLogError, "Unable to copy current network set %d", 0);
        return finish();
    }
    auto services = prim::deepCopy(prim::cast<Dictionary>(prefs->getValue("NetworkServices")));
    if (!services) services = Dictionary::make();

    // Default configuration: the interface in the current set, with a
    // service of its own when it has none yet.
    auto network = tessel::netstate::childDictionary(*current, "Network");
    auto interfaces = tessel::netstate::childDictionary(*network, "Interface");
    if (!interfaces->contains(name)) interfaces->set(name, prim::dict({{"Type", "IEEE80211"}}));
    std::string serviceID;
    for (const auto& [idValue, value] : *services) {
        auto id = prim::cast<String>(idValue);
        if (id && serviceUsesInterface(prim::cast<Dictionary>(value).get(), name)) {
            serviceID = id->value();
            break;
        }
    }
    if (serviceID.empty()) {
        serviceID = prim::UUID::random()->string();
        services->set(serviceID, prim::dict({{"UserDefinedName", name},
                                             {"Interface", prim::dict({{"DeviceName", name}, {"Type", "IEEE80211"}})}}));
    }
    auto service = services->getDict(serviceID);
    if (!service) {
        WiFiLoggingPrint(kWiFiLogError, "No services");
        return finish();
    }
    auto ipv6 = prim::deepCopy(service->getDict("IPv6"));
    if (!ipv6) ipv6 = Dictionary::make();
    ipv6->set("ConfigMethod", "LinkLocal");
    service->set("IPv6", ipv6);
    service->remove("IPv4");
    for (const auto& [idValue, value] : *sets) {
        auto set = prim::cast<Dictionary>(value);
        if (!set) continue;
        auto setServices = tessel::netstate::childDictionary(*tessel::netstate::childDictionary(*set, "Network"), "Service");
        if (!setServices->contains(serviceID)) setServices->set(serviceID, Dictionary::make());
    }
    if (!prefs->setValue("Sets", sets) || !prefs->setValue("NetworkServices", services)) {
        WiFiLoggingPrint(kWiFiLogError, "Unable to add service %d", 0);
        return finish();
    }
    commit = true;
    finish();
}

int32_t attachServicesForRole(WiFiVirtualInterface* vif) {
    int32_t role = 0;
    if (!roleOf(vif, &role)) {
        WiFiLoggingPrint(kWiFiLogError, "Unable to attach service - role is undefined.");
        vif->servicesAttached = true;
        return kCorvex80211ErrParameter;
    }
    if (role != kWiFiVirtualInterfaceRolePairlane) {
        vif->servicesAttached = true;
        WiFiLoggingPrint(kWiFiLogNotice, "No service required for role %d", role);
        return 0;
    }
    __WiFiInterfaceServicesAttachIPv6Local(vif);
    return 0;
}

// ---- Events ---------------------------------------------------------------------------

void scanCompletion(WiFiVirtualInterface* vif, Value* data, int32_t status) {
    WiFiLoggingPrint(kWiFiLogNotice, "Completed Corvex80211ScanAsync on %@ (0x%x)", vif->name,
                     static_cast<uint32_t>(status));
    Ref<Array> records;
    if (auto* array = dynamic_cast<Array*>(data)) records = Ref<Array>::adopt(WiFiNetworkCreateArrayFromRecords(array));
    auto completion = vif->scanCompletion;
    vif->scanCompletion.clear();
    auto name = retainedName(vif);
    if (completion) completion.function(vif->device, name.get(), records.get(), status, completion.context);
    WiFiDeviceCompleteCurrentCommand(vif->device);
}

void hostedNetworkCompletion(WiFiVirtualInterface* vif, int32_t status) {
    // A mode change nobody waits for (no hosted-network start stored) must
    // not finish whatever command happens to be at the head of the queue.
    auto completion = vif->hostedNetworkCompletion;
    if (!completion) return;
    vif->hostedNetworkCompletion.clear();
    auto name = retainedName(vif);
    completion.function(vif->device, name.get(), status, completion.context);
    WiFiDeviceCompleteCurrentCommand(vif->device);
}

void linkStateEvent(WiFiVirtualInterface* vif, const WiFiVirtualInterfaceSlot<WiFiVirtualInterfaceLinkEventCallback>& slot) {
    Dictionary* raw = nullptr;
    int32_t result = WiFiVirtualInterfaceCopyLinkChangedInfo(vif, &raw);
    auto summary = Ref<Dictionary>::adopt(raw);
    auto name = retainedName(vif);
    if (slot) slot.function(vif->device, name.get(), summary.get(), result, slot.context);
}

void realTimeModeEvent(WiFiVirtualInterface* vif, bool didStart) {
    WiFiLoggingPrint(kWiFiLogNotice, "%s: didStart %d", "__WiFiVirtualInterfaceProcessPairlaneRealTimeModeEvent",
                     didStart ? 1 : 0);
    if (!didStart) WiFiMetrics().collectRealTimeModeStats(vif->device);
    if (vif->realTimeModeCallback)
        vif->realTimeModeCallback.function(vif->device, didStart, vif->realTimeModeCallback.context);
}

void __WiFiVirtualInterfaceEventCallback(int32_t status, CorvexSessionRef, uint32_t event, void* data,
                                         uint32_t length, void* context) {
    auto* vif = static_cast<WiFiVirtualInterface*>(context);
    if (!vif || !vif->device) return;
    Ref<WiFiVirtualInterface> keep = Ref<WiFiVirtualInterface>::retain(vif);
    WiFiProcessTransactionBegin();
    struct TransactionEnd {
        ~TransactionEnd() { WiFiProcessTransactionEnd(); }
    } transactionEnd;
    if (!vif->servicesAttached) (void)attachServicesForRole(vif);
    if (!__WiFiDeviceIsEventExpected(vif->device, event)) return;
    // The dictionary events used here hand a library-owned value (length 8);
    // the others hand raw payload bytes.
    const bool valueEvent = event == CORVEX80211_M_ASSOC_DONE || event == CORVEX80211_M_SCAN_DONE ||
                            event == CORVEX80211_M_PAIRLANE_SERVICE_EVENT;
    Value* value = valueEvent && length == sizeof(void*) && data ? static_cast<Value*>(data) : nullptr;
    auto name = retainedName(vif);
    switch (event) {
    case CORVEX80211_M_POWER_CHANGED:
    case CORVEX80211_M_LINK_CHANGED:
        break;
    case CORVEX80211_M_MODE_CHANGED:
        hostedNetworkCompletion(vif, status);
        break;
    case CORVEX80211_M_ASSOC_DONE: {
        auto completion = vif->associationCompletion;
        vif->associationCompletion.clear();
        Ref<WiFiNetwork> network;
        if (auto* d = dynamic_cast<Dictionary*>(value)) network = Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, d));
        if (completion)
            completion.function(vif->device, name.get(), network.get(), nullptr, status, completion.context);
        break;
    }
    case CORVEX80211_M_SCAN_DONE:
        scanCompletion(vif, value, status);
        break;
    case CORVEX80211_M_P2P_PEER_DETECTED:
        WiFiLoggingPrint(kWiFiLogError, "CORVEX80211_M_P2P_PEER_DETECTED on %@ event - do not know what to do yet",
                         vif->name);
        break;
    case CORVEX80211_M_P2P_LISTEN_COMPLETE:
        WiFiLoggingPrint(kWiFiLogError, "CORVEX80211_M_P2P_LISTEN_COMPLETE on %@ event - do not know what to do yet",
                         vif->name);
        break;
    case CORVEX80211_M_P2P_SCAN_COMPLETE:
        WiFiLoggingPrint(kWiFiLogError, "CORVEX80211_M_P2P_SCAN_COMPLETE on %@ event - do not know what to do yet",
                         vif->name);
        break;
    case CORVEX80211_M_PAIRLANE_LINK_EVENT:
        linkStateEvent(vif, vif->linkEventCallback);
        break;
    case CORVEX80211_M_PAIRLANE_PEER_PRESENCE:
        linkStateEvent(vif, vif->peerPresenceCallback);
        break;
    case CORVEX80211_M_PAIRLANE_SERVICE_EVENT:
        if (vif->serviceEventCallback)
            vif->serviceEventCallback.function(vif->device, name.get(), value, status,
                                               vif->serviceEventCallback.context);
        break;
    case CORVEX80211_M_PAIRLANE_STATISTICS:
        WiFiLoggingPrint(kWiFiLogNotice, "%s: received CORVEX80211_M_PAIRLANE_STATISTICS event.",
                         "__WiFiVirtualInterfaceProcessPairlaneStatisticsEvent");
        WiFiMetrics().collectPairlaneUsageAsync(vif->device);
        break;
    case CORVEX80211_M_PAIRLANE_REALTIME_MODE_START:
        realTimeModeEvent(vif, true);
        break;
    case CORVEX80211_M_PAIRLANE_REALTIME_MODE_END:
        realTimeModeEvent(vif, false);
        break;
    default:
        break;
    }
}

int32_t WiFiVirtualInterfaceMonitorEvents(WiFiVirtualInterface* vif, tessel::runloop::RunLoop* runLoop) {
    auto fail = [&](const char* what) {
        if (what) WiFiLoggingPrint(kWiFiLogError, what);
        WiFiLoggingPrint(kWiFiLogError, "%s: failed to start event monitoring on %@", "WiFiVirtualInterfaceMonitorEvents",
                         vif->name);
        Corvex80211Close(vif->session);
        vif->session = nullptr;
        return -1;
    };
    if (Corvex80211EventMonitoringInit(vif->session, __WiFiVirtualInterfaceEventCallback, vif, runLoop) != 0)
        return fail("Unable to init event monitoring");
    for (uint32_t event : {9u, 10u, 23u, 24u, 22u, 4u, 1u, 52u, 46u, 65u, 8u})
        if (Corvex80211StartMonitoringEvent(vif->session, event) != 0) return fail(nullptr);
    if (Corvex80211StartMonitoringEvent(vif->session, 67) != 0)
        return fail("Unable to init real time mode start monitoring");
    if (Corvex80211StartMonitoringEvent(vif->session, 68) != 0)
        return fail("Unable to init real time mode end monitoring");
    return 0;
}

// ---- The assisted-discovery policy ----------------------------------------------------

uint16_t fallbackChannel(uint16_t c) {
    if (c == 1) return 6;
    if (c <= 6) return 11;
    if (c <= 11) return 1;
    return c;
}

// The 2-byte secondary channel in the device's byte order.
bool readChannelExt(const Dictionary* d, uint16_t* out, size_t* length) {
    auto ext = d ? d->getData("PAIRLANE_INFO_EXT") : nullptr;
    if (!ext) return false;
    *length = ext->size();
    *out = 0;
    if (ext->size() == 2) std::memcpy(out, ext->bytes().data(), 2);
    return true;
}

Ref<Dictionary> createAssistedDiscoveryPolicy(WiFiVirtualInterface* vif, const String* name, const Dictionary* request,
                                              bool active) {
    static const char* const fn = "__WiFiVirtualInterfaceCreateAssistedDiscoveryPolicyFromRequest";
    if (!vif) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null Pairlane interface.", fn);
        return nullptr;
    }
    if (!name) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null ifname.", fn);
        return nullptr;
    }
    auto policy = prim::dict({{"TR_SRV_NAME", "skeind-assisted-discovery"}, {"TR_ACTIVE", active}});
    auto peerContext = prim::dict({{"TR_IFNAME", Ref<String>::retain(const_cast<String*>(name))}});
    policy->set("TR_PEER_CONTEXTS", prim::array({peerContext}));
    if (!request) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: no Pairlane request", fn);
        return policy;
    }
    policy->set("TR_SESSION_FLAGS", 1);
    const uint32_t flagsSelf = WiFiVirtualInterfaceGetSupportedChannelFlags(vif);
    const bool multiChannel = WiFiDeviceIsMultipleChannelRangingSupported(vif->device);

    Ref<Dictionary> self = request->getDict("PAIRLANE_INFO_SELF");
    if (!self) self = vif->pairlaneInfo;
    if (!self) {
        Dictionary* fresh = nullptr;
        (void)Corvex80211CopyPairlaneInfo(vif->session, &fresh);
        self = Ref<Dictionary>::adopt(fresh);
    }
    uint16_t ms = static_cast<uint16_t>(intOr(self.get(), "PAIRLANE_INFO_PEER_MASTER_CHANNEL", 0));
    uint16_t ps = static_cast<uint16_t>(intOr(self.get(), "PAIRLANE_INFO_PREFERRED_CHANNEL", 0));
    uint16_t ss = ps;
    uint16_t ext = 0;
    size_t extLength = 0;
    if (multiChannel && readChannelExt(self.get(), &ext, &extLength) && extLength == 2 && ext != 0) ss = ext;

    uint32_t np = static_cast<uint32_t>(intOr(request, "PAIRLANE_INFO_ASSISTED_DISCOVERY_METRIC", 0));
    uint16_t mp = static_cast<uint16_t>(intOr(request, "PAIRLANE_INFO_PEER_MASTER_CHANNEL", 0));
    uint16_t pp = static_cast<uint16_t>(intOr(request, "PAIRLANE_INFO_PREFERRED_CHANNEL", 0));
    uint16_t sp = 255;
    if (multiChannel && readChannelExt(request, &ext, &extLength)) sp = extLength != 2 ? 0 : (ext ? ext : pp);
    uint32_t flagsPeer = flagsSelf;
    if (auto f = request->getInt("PAIRLANE_INFO_SUPPORTED_CHANNEL_FLAGS"))
        flagsPeer = static_cast<uint32_t>(*f);
    else
        WiFiLoggingPrint(kWiFiLogNotice, "%s: supported channel flags key not found", fn);

    WiFiLoggingPrint(kWiFiLogNotice,
                     "%s: self(metric=%d): preferred=%d master=%d secondary channel=%d flags=0x%x; peer(metric=%d): "
                     "preferred=%d master=%d secondary channel=%d flags=0x%x",
                     fn, 2, ps, ms, ss, flagsSelf, np, pp, mp, sp, flagsPeer);

    if (!(ms >= 15 && mp >= 15)) {
        if (ps >= 15) ps = 0;
        if (pp >= 15) pp = 0;
        if (ms >= 15) ms = 0;
        if (mp >= 15) mp = 0;
        if (ss > 14) ss = 0;
        if (sp != 255 && sp >= 15) sp = 0;
        WiFiLoggingPrint(kWiFiLogNotice,
                         "%s: reset: self(metric=%d): preferred=%d master=%d secondary channel=%d; peer(metric=%d): "
                         "preferred=%d  master=%d secondary channel=%d",
                         fn, 2, ps, ms, ss, np, pp, mp, sp);
    }

    auto firstNonZero = [](std::initializer_list<uint16_t> values) -> uint16_t {
        for (uint16_t v : values)
            if (v) return v;
        return 0;
    };
    uint16_t c = 0, d = 0;
    Ref<Data> syncPeer;
    if (np >= 3) {
        c = firstNonZero({pp, ps, mp, ms});
        d = sp == 255 ? c : sp ? sp : ss ? ss : fallbackChannel(c);
        syncPeer = request->getData("PAIRLANE_IF_MAC_ADDRESS");
    } else {
        c = firstNonZero({ps, pp, ms, mp});
        d = sp == 255 ? c : ss ? ss : sp ? sp : fallbackChannel(c);
        syncPeer = Ref<Data>::adopt(WiFiVirtualInterfaceCopyMACAddress(vif));
    }

    if (c >= 15) {
        const uint32_t f = flagsPeer & flagsSelf;
        bool supported = true;
        if (c >= 36 && c <= 50 && !(f & 1)) supported = false;
        else if (c >= 50 && c <= 64 && !(f & 2)) supported = false;
        else if (c >= 100 && c <= 144 && !(f & 4)) supported = false;
        else if (c == 138 && !(f & 8)) supported = false;
        else if (c >= 142 && c <= 165 && !(f & 8)) supported = false;
        if (!supported) {
            uint16_t fallback = (f & 8) ? 149 : (f & 1) ? 44 : 6;
            WiFiLoggingPrint(kWiFiLogNotice,
                             "%s: using fallback channel %d because preferred channel %d is not supported (flags 0x%x)",
                             fn, fallback, c, f);
            c = fallback;
        }
    }
    if (d >= 15) d = c;

    auto cNumber = prim::num(c);
    auto dNumber = prim::num(d);
    WiFiLoggingPrint(kWiFiLogNotice, "%s: preferred Pairlane discovery channel = %@ secondary channel = %@ and sync-peer %@",
                     fn, cNumber.get(), dNumber.get(), syncPeer.get());
    if (syncPeer) peerContext->set("TR_PEER_ADDRESS", syncPeer);
    policy->set("PAIRLANE_TR_CHANNEL", cNumber);
    policy->set("PAIRLANE_TR_SEC_CHANNEL", dNumber);
    return policy;
}

int32_t peerServiceRequest(WiFiVirtualInterface* vif, int type, const Data* key, const Data* value, bool remove) {
    if (!vif) return kCorvex80211ErrParameter;
    auto request = prim::dict({{"service_type", type}});
    if (key) request->set("service_key", Ref<Data>::retain(const_cast<Data*>(key)));
    if (value) request->set("service_value", Ref<Data>::retain(const_cast<Data*>(value)));
    request->set("service_delete", remove ? 1 : 0);
    return setDictionary(vif, CORVEX80211_IOC_PAIRLANE_PEER_SERVICE_REQUEST, request.get());
}

int32_t skeindServiceRequest(WiFiVirtualInterface* vif, bool remove) {
    auto key = Data::make(kSkeindServiceKey, sizeof kSkeindServiceKey);
    return peerServiceRequest(vif, 1, key.get(), nullptr, remove);
}

} // namespace

// ---- Type ---------------------------------------------------------------------------------

prim::TypeID WiFiVirtualInterface::staticTypeID() {
    static const prim::TypeID id = prim::registerType("__WiFiVirtualInterface");
    return id;
}

prim::TypeID WiFiVirtualInterfaceGetTypeID() { return WiFiVirtualInterface::staticTypeID(); }

WiFiVirtualInterface::~WiFiVirtualInterface() {
    // __WiFiVirtualInterfaceRelease: closing the session also stops its events.
    parameters.reset();
    name = nullptr;
    if (session) Corvex80211Close(session);
    session = nullptr;
    pairlaneInfo.reset();
    device = nullptr;
}

Ref<Value> WiFiVirtualInterface::deepCopy() const {
    return Ref<Value>::retain(const_cast<WiFiVirtualInterface*>(this));
}

bool WiFiVirtualInterface::isEqual(const prim::Object& other) const {
    auto* o = dynamic_cast<const WiFiVirtualInterface*>(&other);
    if (!o || !parameters || !o->parameters) return false;
    int32_t a = 0, b = 0;
    if (!roleOf(this, &a) || !roleOf(o, &b) || a != b) return false;
    if (!name || !o->name || !name->isEqual(*o->name)) return false;
    auto mine = Ref<Data>::adopt(WiFiVirtualInterfaceCopyMACAddress(this));
    auto theirs = Ref<Data>::adopt(WiFiVirtualInterfaceCopyMACAddress(o));
    return mine && theirs && mine->isEqual(*theirs);
}

size_t WiFiVirtualInterface::hash() const {
    auto mac = Ref<Data>::adopt(WiFiVirtualInterfaceCopyMACAddress(this));
    return mac ? mac->hash() : 0;
}

std::string WiFiVirtualInterface::description() const {
    int32_t role = 0;
    if (!roleOf(this, &role)) role = 0;
    std::string text = name ? name->value().substr(0, 15) : std::string();
    char line[96];
    std::snprintf(line, sizeof line, "%-40s: ROLE: %d", text.c_str(), role);
    return line;
}

// ---- Creation and accessors -------------------------------------------------------

WiFiVirtualInterface* WiFiVirtualInterfaceCreate(WiFiDevice* device, const void*, const Dictionary* interfaceDictionary,
                                                 tessel::runloop::RunLoop* runLoop) {
    static const char* const fn = "WiFiVirtualInterfaceCreate";
    if (!interfaceDictionary) {
        WiFiLoggingPrint(kWiFiLogError, "%s: null intfDictionary.", fn);
        return nullptr;
    }
    if (!device) {
        WiFiLoggingPrint(kWiFiLogError, "%s: null device.", fn);
        return nullptr;
    }
    auto vif = prim::make<WiFiVirtualInterface>();
    vif->parameters = prim::deepCopy(Ref<Dictionary>::retain(const_cast<Dictionary*>(interfaceDictionary)));
    if (!vif->parameters) {
        WiFiLoggingPrint(kWiFiLogError, "Cannot create interface parameters dictionary copy");
        return nullptr;
    }
    vif->device = device;
    vif->name = vif->parameters->get<String>("VIRT_IF_NAME").get();
    if (!vif->name) {
        WiFiLoggingPrint(kWiFiLogError, "No virtual interface name returned.");
        return nullptr;
    }
    if (int32_t err = Corvex80211Open(&vif->session); err != 0) {
        WiFiLoggingPrint(kWiFiLogError, "Cannot open 80211 device, err %d", err);
        return nullptr;
    }
    if (int32_t err = Corvex80211BindToInterface(vif->session, vif->name); err != 0) {
        WiFiLoggingPrint(kWiFiLogError, "Cannot bind 80211 device, err %d", err);
        return nullptr;
    }
    if (WiFiVirtualInterfaceMonitorEvents(vif.get(), runLoop) != 0) {
        WiFiLoggingPrint(kWiFiLogError, "Unable to start monitoring events");
        return nullptr;
    }
    if (attachServicesForRole(vif.get()) != 0) {
        WiFiLoggingPrint(kWiFiLogError, "%s: Error attching services to the virtual interface", fn);
        return nullptr;
    }
    vif->pairlaneInfo.reset();
    return vif.detach();
}

String* WiFiVirtualInterfaceGetName(const WiFiVirtualInterface* vif) {
    return vif && vif->parameters ? vif->parameters->get<String>("VIRT_IF_NAME").get() : nullptr;
}

Number* WiFiVirtualInterfaceGetRole(const WiFiVirtualInterface* vif) {
    return vif && vif->parameters ? vif->parameters->get<Number>("VIRT_IF_ROLE").get() : nullptr;
}

WiFiDevice* WiFiVirtualInterfaceGetDevice(const WiFiVirtualInterface* vif) { return vif ? vif->device : nullptr; }

Dictionary* WiFiVirtualInterfaceGetParameters(const WiFiVirtualInterface* vif) {
    return vif ? vif->parameters.get() : nullptr;
}

void WiFiVirtualInterfaceSetMACLookupForTesting(WiFiVirtualInterfaceMACLookup lookup) { gMACLookup = lookup; }

Data* WiFiVirtualInterfaceCopyMACAddress(const WiFiVirtualInterface* vif) {
    static const char* const fn = "WiFiVirtualInterfaceCopyMACAddress";
    if (!vif || !vif->name) return nullptr;
    // The kernel's interface names are at most 16 bytes with their NUL.
    std::string name = vif->name->value().substr(0, 15);
    if (gMACLookup) return gMACLookup(name.c_str());
    int handle = tessel::wifidriver::openRequestHandle();
    if (handle < 0) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: failed to get mib length.", fn);
        return nullptr;
    }
    uint8_t address[6] = {};
    int err = tessel::wifidriver::getLinkAddress(handle, name, address);
    tessel::wifidriver::closeRequestHandle(handle);
    if (err != 0) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: sysctl failed.", fn);
        return nullptr;
    }
    return Data::make(address, sizeof address).detach();
}

// ---- Generic requests ------------------------------------------------------------------

int32_t WiFiVirtualInterfaceSetProperty(WiFiVirtualInterface* vif, const Value* key, const Value* value) {
    static const char* const fn = "WiFiVirtualInterfaceSetProperty";
    if (!vif) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null virtInf.", fn);
        return kCorvex80211ErrParameter;
    }
    if (!key) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null key.", fn);
        return kCorvex80211ErrParameter;
    }
    if (!value) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null property.", fn);
        return kCorvex80211ErrParameter;
    }
    auto* number = dynamic_cast<const Number*>(key);
    if (!number) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: unsupported key type for key %@", fn, key);
        return kCorvex80211ErrUnsupported;
    }
    auto request = number->exactInt64();
    if (!request || *request < 0 || *request > UINT32_MAX) return kCorvex80211ErrParameter;
    return setRequest(vif, static_cast<uint32_t>(*request), 0, value, 8);
}

int32_t WiFiVirtualInterfaceCopyValue(WiFiVirtualInterface* vif, uint32_t request, Value** value) {
    if (!vif || !value) return kCorvex80211ErrParameter;
    return withBusyRetry([&] { return Corvex80211GetValueCopy(vif->session, request, nullptr, value); });
}

int32_t WiFiVirtualInterfaceCopyLinkSummary(WiFiVirtualInterface* vif, Dictionary** summary) {
    if (!vif || !summary) return kCorvex80211ErrParameter;
    return withBusyRetry([&] { return Corvex80211CopyLinkSummary(vif->session, summary); });
}

int32_t WiFiVirtualInterfaceGetPower(WiFiVirtualInterface* vif, int32_t* power) {
    if (!vif || !power) return kCorvex80211ErrParameter;
    return withBusyRetry([&] { return Corvex80211GetPower(vif->session, power); });
}

int32_t WiFiVirtualInterfaceSetPower(WiFiVirtualInterface* vif, int32_t power) {
    if (!vif) return kCorvex80211ErrParameter;
    return withBusyRetry([&] { return Corvex80211SetPower(vif->session, power); });
}

int32_t WiFiVirtualInterfaceCopyCurrentNetwork(WiFiVirtualInterface* vif, Dictionary** network) {
    if (!vif || !network) return kCorvex80211ErrParameter;
    *network = nullptr;
    if (!isPairlane(vif))
        return withBusyRetry([&] { return Corvex80211CopyCurrentNetwork(vif->session, network); });
    auto mac = Ref<Data>::adopt(WiFiVirtualInterfaceCopyMACAddress(vif));
    if (!mac || mac->size() != 6) return kCorvex80211ErrNoMemory;
    char text[18];
    const uint8_t* b = mac->bytes().data();
    std::snprintf(text, sizeof text, "%x:%x:%x:%x:%x:%x", b[0], b[1], b[2], b[3], b[4], b[5]);
    auto result = prim::dict({{"BSSID", std::string(text)},
                              {"STATION_MAC", mac},
                              {"SSID_STR", ""},
                              {"SSID", Data::make(std::vector<uint8_t>(32, 0))}});
    *network = result.detach();
    return 0;
}

// ---- Station operations -------------------------------------------------------------------

int32_t WiFiVirtualInterfaceScanAsync(WiFiVirtualInterface* vif, const Dictionary* scanParameters,
                                      WiFiVirtualInterfaceScanCallback completion, void* context) {
    if (!vif) return kCorvex80211ErrParameter;
    vif->scanCompletion = {completion, context};
    int32_t result = withBusyRetry([&] { return Corvex80211ScanAsync(vif->session, scanParameters); });
    if (result != 0) scanCompletion(vif, nullptr, result);
    return result;
}

int32_t WiFiVirtualInterfaceScan(WiFiVirtualInterface* vif, Array** results, const Dictionary* scanParameters) {
    if (!vif || !results) return kCorvex80211ErrParameter;
    return withBusyRetry([&] { return Corvex80211Scan(vif->session, results, scanParameters); });
}

int32_t WiFiVirtualInterfaceAssociateAsync(WiFiVirtualInterface* vif, const String*, const Dictionary* network,
                                           const Value* passwordOrProfile, bool async,
                                           WiFiVirtualInterfaceAssociationCallback completion, void* context) {
    if (!vif) return kCorvex80211ErrParameter;
    vif->associationCompletion = {completion, context};
    auto* password = dynamic_cast<const String*>(passwordOrProfile);
    return withBusyRetry([&] {
        return async ? Corvex80211AssociateAsync(vif->session, network, password)
                     : Corvex80211Associate(vif->session, network, password);
    });
}

int32_t WiFiVirtualInterfaceDisassociate(WiFiVirtualInterface* vif) {
    if (!vif) return kCorvex80211ErrParameter;
    return withBusyRetry([&] { return Corvex80211Disassociate(vif->session); });
}

int32_t WiFiVirtualInterfaceStartHostedNetwork(WiFiVirtualInterface* vif, const String*, const Dictionary* hostedNetwork,
                                               WiFiDeviceStatusCallback completion, void* context) {
    if (!vif) return kCorvex80211ErrParameter;
    vif->hostedNetworkCompletion = {completion, context};
    int32_t result = setRequest(vif, CORVEX80211_IOC_IBSS_MODE, 1, hostedNetwork, 8);
    if (result != 0) hostedNetworkCompletion(vif, result);
    return result;
}

int32_t WiFiVirtualInterfaceSendRequest92(WiFiVirtualInterface* vif, const Dictionary* dictionary) {
    if (!vif) return kCorvex80211ErrParameter;
    return setRequest(vif, 92, 0, dictionary, 8);
}

void WiFiVirtualInterfaceSetServiceEventCallback(WiFiVirtualInterface* vif, WiFiVirtualInterfaceServiceEventCallback callback,
                                                 void* context) {
    if (vif) vif->serviceEventCallback = {callback, context};
}
void WiFiVirtualInterfaceSetLinkEventCallback(WiFiVirtualInterface* vif, WiFiVirtualInterfaceLinkEventCallback callback,
                                              void* context) {
    if (vif) vif->linkEventCallback = {callback, context};
}
void WiFiVirtualInterfaceSetPeerPresenceCallback(WiFiVirtualInterface* vif, WiFiVirtualInterfaceLinkEventCallback callback,
                                                 void* context) {
    if (vif) vif->peerPresenceCallback = {callback, context};
}
void WiFiVirtualInterfaceSetRealTimeModeCallback(WiFiVirtualInterface* vif, WiFiVirtualInterfaceRealTimeModeCallback callback,
                                                 void* context) {
    if (vif) vif->realTimeModeCallback = {callback, context};
}

// ---- Peer link -------------------------------------------------------------------------

int32_t WiFiVirtualInterfaceCopyLinkChangedInfo(WiFiVirtualInterface* vif, Dictionary** info) {
    if (!vif || !info) return kCorvex80211ErrParameter;
    *info = nullptr;
    if (!isPairlane(vif)) return kCorvex80211ErrUnsupported;
    auto summary = prim::dict({{"LINK_CHANGED_IS_AVAILABLE", WiFiDeviceGetPairlaneAvailability(vif->device, vif->name)},
                               {"LINK_CHANGED_IS_LINKDOWN", WiFiVirtualInterfaceGetPairlaneSyncState(vif, nullptr) == 0}});
    if (auto peers = Ref<Value>::adopt(WiFiVirtualInterfaceCopyPeerList(vif))) summary->set("LINK_CHANGED_PEER_LIST", peers);
    auto own = Dictionary::make();
    if (auto mac = Ref<Data>::adopt(WiFiVirtualInterfaceCopyMACAddress(vif))) own->set("PAIRLANE_IF_MAC_ADDRESS", mac);
    Dictionary* rawChannels = nullptr;
    (void)WiFiVirtualInterfaceCopyPairlanePreferredChannels(vif, &rawChannels);
    auto channels = Ref<Dictionary>::adopt(rawChannels);
    if (channels) {
        if (auto v = channels->get("PAIRLANE_INFO_PREFERRED_CHANNEL")) own->set("PAIRLANE_INFO_PREFERRED_CHANNEL", v);
        if (auto v = channels->get("PAIRLANE_INFO_PEER_MASTER_CHANNEL")) own->set("PAIRLANE_INFO_PEER_MASTER_CHANNEL", v);
        if (auto v = channels->get("PAIRLANE_INFO_EXT"); v && WiFiDeviceIsMultipleChannelRangingSupported(vif->device))
            own->set("PAIRLANE_INFO_EXT", v);
    }
    vif->pairlaneInfo = channels;
    own->set("PAIRLANE_INFO_SUPPORTED_CHANNEL_FLAGS", WiFiVirtualInterfaceGetSupportedChannelFlags(vif));
    own->set("PAIRLANE_INFO_ASSISTED_DISCOVERY_METRIC", 2);
    summary->set("PAIRLANE_INFO", own);
    *info = summary.detach();
    return 0;
}

uint8_t WiFiVirtualInterfaceGetPairlaneSyncState(WiFiVirtualInterface* vif, uint32_t* scheduleState) {
    if (!vif) return 0;
    int32_t state = 0;
    (void)withBusyRetry(
        [&] { return Corvex80211Get(vif->session, CORVEX80211_IOC_PAIRLANE_SYNC_STATE, 0, &state, sizeof state); });
    if (scheduleState && state != 0) {
        int32_t schedule = 0;
        (void)withBusyRetry([&] { return Corvex80211Get(vif->session, 148, 0, &schedule, sizeof schedule); });
        *scheduleState = static_cast<uint32_t>(schedule);
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Pairlane sync state is enabled with schedule state = %d",
                         "WiFiVirtualInterfaceGetPairlaneSyncState", schedule);
    }
    return static_cast<uint8_t>(state & 0xff);
}

int32_t WiFiVirtualInterfaceSetPairlaneSyncState(WiFiVirtualInterface* vif, bool enabled) {
    if (!vif) return kCorvex80211ErrParameter;
    int32_t flag = enabled ? 1 : 0;
    int32_t result = setRequest(vif, CORVEX80211_IOC_PAIRLANE_SYNC_STATE, 0, &flag, sizeof flag);
    WiFiLoggingPrint(kWiFiLogError, "%s: ifName %@, set %d, error %d", "WiFiVirtualInterfaceSetPairlaneSyncState",
                     vif->name, flag, result);
    return result;
}

Value* WiFiVirtualInterfaceCopyPeerList(WiFiVirtualInterface* vif) {
    if (!vif) return nullptr;
    Value* peers = nullptr;
    if (withBusyRetry([&] {
            return Corvex80211GetValueCopy(vif->session, CORVEX80211_IOC_PAIRLANE_STATIONS, nullptr, &peers);
        }) != 0)
        return nullptr;
    return peers;
}

int32_t WiFiVirtualInterfaceCopyPairlanePreferredChannels(WiFiVirtualInterface* vif, Dictionary** info) {
    if (!vif || !info) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null params.", "WiFiVirtualInterfaceCopyPairlanePreferredChannels");
        return kCorvex80211ErrParameter;
    }
    *info = nullptr;
    Dictionary* raw = nullptr;
    int32_t result = withBusyRetry([&] { return Corvex80211CopyPairlaneInfo(vif->session, &raw); });
    auto read = Ref<Dictionary>::adopt(raw);
    if (!read) return result;
    if (auto preferred = read->getInt("PAIRLANE_INFO_PREFERRED_CHANNEL")) {
        uint16_t suggestion = 0;
        if (!WiFiDeviceIsChannelSupportedForRanging(vif->device, static_cast<uint16_t>(*preferred), &suggestion)) {
            auto copy = prim::deepCopy(read);
            copy->set("PAIRLANE_INFO_PREFERRED_CHANNEL", suggestion);
            read = copy;
        }
    }
    *info = read.detach();
    return result;
}

uint32_t WiFiVirtualInterfaceChannelFlagsForTesting(const Array* supportedChannels) {
    // 2.4 GHz channels (below 15) carry no band bit; a channel on a range
    // boundary sets both ranges' bits.
    uint32_t flags = 0;
    for (const auto& item : supportedChannels ? supportedChannels->items() : std::vector<Ref<Value>>{}) {
        auto entry = prim::cast<Dictionary>(item);
        auto channel = entry ? entry->getInt("SUP_CHANNEL") : std::nullopt;
        if (!channel || *channel < 15) continue;
        const int64_t c = *channel;
        if (c >= 36 && c <= 50) flags |= 1u << 0;
        if (c >= 50 && c <= 64) flags |= 1u << 1;
        if (c >= 100 && c <= 144) flags |= 1u << 2;
        if ((c >= 142 && c <= 165) || c == 138) flags |= 1u << 3;
    }
    return flags;
}

uint32_t WiFiVirtualInterfaceGetSupportedChannelFlags(WiFiVirtualInterface* vif) {
    uint32_t flags = 0;
    Value* raw = nullptr;
    if (vif && withBusyRetry([&] {
            return Corvex80211GetValueCopy(vif->session, CORVEX80211_IOC_SUPPORTED_CHANNELS, nullptr, &raw);
        }) == 0)
        flags = WiFiVirtualInterfaceChannelFlagsForTesting(prim::cast<Array>(Ref<Value>::adopt(raw)).get());
    else if (raw)
        raw->release();
    if (vif && WiFiDeviceIsSWCorrectionRequiredForRanging(vif->device)) flags |= 0x20000;
    return flags;
}

int32_t WiFiVirtualInterfaceStartAdvertisingService(WiFiVirtualInterface* vif, const Data* key, const Data* value) {
    return peerServiceRequest(vif, 2, key, value, false);
}
int32_t WiFiVirtualInterfaceStopAdvertisingService(WiFiVirtualInterface* vif, const Data* key, const Data* value) {
    return peerServiceRequest(vif, 2, key, value, true);
}
int32_t WiFiVirtualInterfaceStartBrowsingForService(WiFiVirtualInterface* vif, const Data* key) {
    return peerServiceRequest(vif, 1, key, nullptr, false);
}
int32_t WiFiVirtualInterfaceStopBrowsingForService(WiFiVirtualInterface* vif, const Data* key) {
    return peerServiceRequest(vif, 1, key, nullptr, true);
}
int32_t WiFiVirtualInterfaceStartResolvingService(WiFiVirtualInterface* vif, const Data* key, const Data* value) {
    WiFiLoggingPrint(kWiFiLogNotice, "%s: called key = %@", "WiFiVirtualInterfaceStartResolvingService", key);
    return peerServiceRequest(vif, 1, key, value, false);
}
int32_t WiFiVirtualInterfaceStopResolvingService(WiFiVirtualInterface* vif, const Data* key, const Data* value) {
    WiFiLoggingPrint(kWiFiLogNotice, "%s: called key = %@", "WiFiVirtualInterfaceStopResolvingService", key);
    return peerServiceRequest(vif, 1, key, value, true);
}

int32_t WiFiVirtualInterfaceTrafficRegistration(WiFiVirtualInterface* vif, const Dictionary* registration) {
    if (!vif || !registration) return kCorvex80211ErrParameter;
    return setDictionary(vif, CORVEX80211_IOC_PAIRLANE_PEER_TRAFFIC_REGISTRATION, registration);
}

int32_t WiFiVirtualInterfaceSetAppTrafficPolicy(WiFiVirtualInterface* vif, const String* serviceIdentifier, bool active) {
    if (!vif || !serviceIdentifier) return kCorvex80211ErrParameter;
    auto address = Data::make(std::vector<uint8_t>(6, 0));
    auto deviceName = Ref<String>::retain(WiFiDeviceGetInterfaceName(vif->device));
    if (!deviceName) return kCorvex80211ErrParameter;
    auto uuid = Ref<String>::retain(const_cast<String*>(serviceIdentifier));
    auto activeValue = prim::boolean(active);
    auto flags = prim::num(1);
    auto policy = prim::dict({{"TR_SRV_NAME", uuid},
                              {"TR_ACTIVE", activeValue},
                              {"TR_SESSION_FLAGS", flags},
                              {"TR_PEER_CONTEXTS",
                               prim::array({prim::dict({{"TR_PEER_ADDRESS", address}, {"TR_IFNAME", deviceName}})})}});
    WiFiLoggingPrint(kWiFiLogNotice, "%s: address:%@ uuid:%@ interface:%@ active:%@ flags:%@",
                     "WiFiVirtualInterfaceSetAppTrafficPolicy", address.get(), uuid.get(), deviceName.get(),
                     activeValue.get(), flags.get());
    return setDictionary(vif, CORVEX80211_IOC_PAIRLANE_PEER_TRAFFIC_REGISTRATION, policy.get());
}

int32_t WiFiVirtualInterfaceStartPairlane(WiFiVirtualInterface* vif, const String* interfaceName,
                                          const Dictionary* request, WiFiVirtualInterfacePairlaneStartedCallback started,
                                          WiFiDevice* device) {
    static const char* const fn = "WiFiVirtualInterfaceStartPairlane";
    if (!vif) return kCorvex80211ErrParameter;
    auto policy = createAssistedDiscoveryPolicy(vif, interfaceName, request, true);
    if (int32_t err = Corvex80211StartMonitoringEvent(vif->session, CORVEX80211_M_PAIRLANE_PEER_PRESENCE); err != 0)
        return err;
    if (int32_t err = skeindServiceRequest(vif, false); err != 0) {
        WiFiLoggingPrint(kWiFiLogError, "%s: CORVEX80211_IOC_PAIRLANE_PEER_SERVICE_REQUEST returned error %d.", fn, err);
        return err;
    }
    if (policy) {
        int32_t err = setDictionary(vif, CORVEX80211_IOC_PAIRLANE_PEER_TRAFFIC_REGISTRATION, policy.get());
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Pairlane brought up with skeind assisted policy %@", fn, policy.get());
        if (err != 0) {
            WiFiLoggingPrint(kWiFiLogError, "%s: CORVEX80211_IOC_PAIRLANE_PEER_TRAFFIC_REGISTRATION returned error %d.",
                             fn, err);
            return err;
        }
    }
    if (started) started(device, const_cast<String*>(interfaceName), 0);
    return 0;
}

int32_t WiFiVirtualInterfaceStopPairlane(WiFiVirtualInterface* vif, const String* interfaceName) {
    if (!vif) return kCorvex80211ErrParameter;
    (void)Corvex80211StopMonitoringEvent(vif->session, CORVEX80211_M_PAIRLANE_PEER_PRESENCE);
    auto policy = createAssistedDiscoveryPolicy(vif, interfaceName, nullptr, false);
    if (!policy) return kCorvex80211ErrParameter;
    (void)setDictionary(vif, CORVEX80211_IOC_PAIRLANE_PEER_TRAFFIC_REGISTRATION, policy.get());
    return skeindServiceRequest(vif, true);
}

Dictionary* WiFiVirtualInterfaceCreateAssistedDiscoveryPolicyForTesting(WiFiVirtualInterface* vif,
                                                                       const String* interfaceName,
                                                                       const Dictionary* request, bool active) {
    return createAssistedDiscoveryPolicy(vif, interfaceName, request, active).detach();
}
