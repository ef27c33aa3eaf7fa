// Link quality: the driver's reports feed the link-quality manager and the
// owner, keep the current RSSI, rank in-car networks by internet access and
// correct a hidden-network mark the link-up set wrongly; the link-quality
// manager's triggered disconnect and AP-environment query; the driver's
// leaky access point statistics; active probes.
#include <netinet/ether.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_device_association.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/metrics/wifi_metrics.h"
#include "wifi/daemon/wifi_network.h"

using namespace tessel;
using prim::Ref;

namespace {

using K = WiFiDeviceManagerCallbackKind;

WiFiDeviceManager* asManager(void* context) { return static_cast<WiFiDeviceManager*>(context); }

// Accepts a boolean or a number, as reports may carry either. Null and other types give false: the
// number 2 is true, the string "1" is not.
bool isTrue(const prim::Value* v) {
    auto* b = dynamic_cast<const prim::Boolean*>(v);
    if (b) return b->value();
    auto* n = dynamic_cast<const prim::Number*>(v);
    return n && n->int64Value() != 0;
}

// These lines name the handler, then a comma and what is missing.
void systemLog(const char* format, const char* fn) { WiFiLoggingWriteSystemLog(std::string(fn) + ", " + format); }

// The unsigned char parameter matters: std::tolower is undefined for negative values, which bytes
// above 127 would become where char is signed.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

} // namespace

// ---- Reports ---------------------------------------------------------------------------------------

void __WiFiDeviceManagerLQMEventCallback(WiFiDevice* device, prim::String* name, void* context, prim::Dictionary* d) {
    // The report dictionary is edited in place as it passes through: the link-quality manager
    // reads it first, a scaled score may be added, and the owner then receives the same object.
    const char* fn = __func__;
    auto* dm = asManager(context);
    if (!dm || !d) return;
    if (const float scaled = WiFiLQAMgrLQMNotify(dm->lqaManager.get(), d); scaled != 0)
        d->set("SCALED_LQM", prim::Number::fromDouble(scaled));

    // Declared out here so that the hidden-network step at the end can reuse the copy if the
    // access step made one.
    Ref<WiFiNetwork> network;
    // Only a value that differs from the stored one gets past this test, so repeated reports don't
    // set the rank again. The first value seen counts as a change because nothing is stored yet.
    if (auto access = d->get("INTERNET_ACCESS");
        access && (!dm->interworkingInternetAccess || !dm->interworkingInternetAccess->isEqual(*access))) {
        dm->interworkingInternetAccess = access;
        network = Ref<WiFiNetwork>::adopt(WiFiDeviceManagerCopyCurrentNetwork(dm, name));
        if (network) {
            const int kind = WiFiNetworkGetKind(network.get());
            bool never = false;
            if (kind == 1 || kind == 2) {
                WiFiLoggingPrint(kWiFiLogNotice, "%s: internetAccess bit %s\n", fn, isTrue(access.get()) ? "SET" : "ZERO");
                // Kind 1 is ranked Never whatever the bit says; kind 2 only while the bit is zero.
                // So kind 2 with access 1 gets Default, kind 1 with access 1 still gets Never, and
                // other kinds get Default.
                never = kind == 1 || !isTrue(access.get());
            }
            __WiFiDeviceManagerSetPrimaryRank(dm, never ? kWiFiInterfaceRankNever : kWiFiInterfaceRankDefault,
                                              fn);
        }
    }

    auto rssi = d->getInt("RSSI");
    // A report without RSSI ends here: the owner isn't told and no hidden mark is corrected. A
    // missing CCA or SNR is only logged, and the previous value stays.
    if (!rssi) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: null rssiNumRef\n", fn);
        return;
    }
    dm->currentRssi = static_cast<int32_t>(*rssi);
    if (auto cca = d->getInt("CCA"))
        dm->currentCca = static_cast<int8_t>(*cca);
    else
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: null ccaNumRef\n", fn);
    if (auto snr = d->getInt("SNR"))
        dm->currentSnr = static_cast<int16_t>(*snr);
    else
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: null snrNumRef\n", fn);

    // Removed only now, after the link-quality manager has had the full report, so the owner's
    // callback doesn't see this entry.
    d->remove("ROAM_STATE");
    __WiFiDeviceManagerNotify<K::LinkQuality>(dm, static_cast<prim::Value*>(d));

    auto directed = d->get("DIRECTED_NETWORK");
    // An absent entry must be told apart from a false one, since isTrue gives false for both. Only
    // an explicit false says the network isn't hidden.
    if (!dm->learnHiddenProperty || !directed || isTrue(directed.get()) || !dm->directedNetworks ||
        dm->directedNetworks->empty())
        return;
    if (!network) network = Ref<WiFiNetwork>::adopt(WiFiDeviceCopyCurrentNetwork(device, name));
    if (!network) return;
    // The lookup returns the set's own object for this network, and that object's mark decides
    // whether there is anything to correct.
    auto* member = __WiFiDeviceManagerSetMemberOf(dm->directedNetworks.get(), network.get());
    if (!member || !WiFiNetworkIsDirected(member)) return;
    WiFiLoggingPrintWithSystemLog(kWiFiLogError, "Correcting directed property for broadcast network %@\n",
                                  WiFiNetworkGetSSID(network.get()));
    // One correction uses up the permission; later reports stop at the test above until the flag
    // is set again.
    dm->learnHiddenProperty = false;
    WiFiNetworkSetDirected(network.get(), false);
    void* slotContext = nullptr;
    // The slot is checked first so that nothing is queued when nobody listens. The block may run
    // after this callback has returned, hence the retained manager and the captured network
    // reference.
    if (WiFiDeviceManagerGetCallback<K::NetworkChanged>(dm, &slotContext))
        __WiFiDeviceManagerPerformLater(dm, [self = Ref<WiFiDeviceManager>::retain(dm), network] {
            __WiFiDeviceManagerNotify<K::NetworkChanged>(self.get(), network.get());
        });
}

void __WiFiLQAMgrTrigDiscEventCallback(WiFiLQAMgr*, prim::String* name, void* context, int32_t rssi,
                                       prim::Value* report) {
    const char* fn = __func__;
    auto* dm = asManager(context);
    if (!dm) return systemLog("Device Manager is NULL", fn);
    if (!name) return systemLog("Device IfName is NULL", fn);
    // Copied before the disassociation below, which may leave no current network to ask for. The
    // copy serves the log line and is the fallback for the problematic-network step.
    auto network = Ref<WiFiNetwork>::adopt(WiFiDeviceManagerCopyCurrentNetwork(dm, name));
    if (!network) return;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: LQAMgr Trigger Disconnected and Blacklisted Network %@\n", fn,
                     WiFiNetworkGetSSID(network.get()));
    WiFiDeviceManagerDisassociate(dm, dm->device.get(), 6);
    // The manager's own network object is preferred if it is still set after the disassociation;
    // otherwise the copy is used, so the call gets a network either way.
    __WiFiDeviceManagerManageProblematicNetworks(dm, dm->currentNetwork ? dm->currentNetwork.get() : network.get(),
                                                 true, 7, rssi);
    if (dm->softErrorOnTriggeredDisconnect)
        __WiFiDeviceManagerSendSoftError(dm, "__WiFiDeviceManagerTriggerDisconnectNotification", 6, report);
}

// Returns 0 when there is nothing to evaluate: no network, no manager, no broadcast set, or a
// network that isn't in the set. The evaluation gets the set's member, not the object passed in.
int32_t __WiFiDeviceManagerGetAPEnvironmentCallback(WiFiLQAMgr*, WiFiNetwork* network, void* context) {
    auto* dm = asManager(context);
    if (!network || !dm || !dm->broadcastNetworks) return 0;
    auto* known = __WiFiDeviceManagerSetMemberOf(dm->broadcastNetworks.get(), network);
    return known ? __WiFiDeviceManagerEvaluateAPEnvironment(dm, known) : 0;
}

void __WiFiDeviceManagerLeakyAPEventCallback(WiFiDevice* device, prim::String* name, void* context,
                                             prim::Value* data) {
    const char* fn = __func__;
    auto* dm = asManager(context);
    if (!dm) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: manager is NULL !\n", fn);
        return;
    }
    auto* d = dynamic_cast<prim::Dictionary*>(data);
    if (!d) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s:NULL event Data\n", fn);
        return;
    }
    auto version = d->getInt("LEAKY_AP_STATS_VER");
    if (!version) return systemLog("leakyAPStatsVersionRef is NULL", fn);
    // Version 2 reports go to the owner as they are. Version 1 reports are turned into a metrics
    // record below, and any missing piece on the way drops the whole report.
    if (*version == 2) {
        __WiFiDeviceManagerNotify<K::LeakyAp>(dm, data);
        return;
    }
    if (*version != 1) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "Unknown LEaky AP report version %d\n", int(*version));
        return;
    }
    auto decision = d->getInt("LEAKY_AP_LEAKY_DECISION");
    if (!decision) return systemLog("leakyAPDecisionRef is NULL", fn);
    auto learned = d->get("LEAKY_AP_LEARNED_DATA");
    if (!learned) return systemLog("leakyAPStatsDataRef is NULL", fn);
    if (!dm->currentNetwork) return systemLog("Previous Network is NULL", fn);
    // The known-BSS list comes from the manager's record of the network, which can still be set
    // when the device no longer has one. The device is asked below only to learn whether it is
    // still associated.
    auto* list = dynamic_cast<prim::Array*>(WiFiNetworkGetProperty(dm->currentNetwork.get(), "networkKnownBSSListKey"));
    if (!list) return systemLog("CurrentBss List is NULL", fn);
    if (list->empty()) return systemLog("Number of BSS is zero!", fn);
    auto current = Ref<WiFiNetwork>::adopt(WiFiDeviceCopyCurrentNetwork(device, name));
    // Without an association the last entry is meant, with one the entry before it: in a list of 3
    // that is index 2 or index 1. The index is unsigned, so the empty list above and the single
    // entry below must be turned away, or the subtraction would wrap round.
    size_t index = list->size() - 1;
    if (current) {
        // Still associated: the report is about the BSS the last roam left.
        if (list->size() == 1) {
            WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s, Number of BSS is 1 for roam\n", fn);
            return;
        }
        index = list->size() - 2;
    }
    auto entry = list->get<prim::Dictionary>(index);
    auto bssid = entry ? entry->get<prim::String>("BSSID") : nullptr;
    if (!bssid) return systemLog("BSS Str is NULL", fn);
    const std::string text = bssid->value();
    // A full address is 17 characters: six pairs of hex digits and five colons. Shorter text goes
    // on to the parser, which also takes single-digit groups.
    if (text.size() > 17) return systemLog("BSSID String conversion failure", fn);
    ether_addr address{};
    // The reentrant form writes into the local address, not into a static buffer shared by the
    // process.
    if (!ether_aton_r(text.c_str(), &address)) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s, Ether Addr is NULL\n", fn);
        return;
    }
    WiFiLeakyAPStats record;
    // Only the vendor prefix is copied: 00:11:22:33:44:55 leaves 00 11 22 in the record.
    std::copy_n(address.ether_addr_octet, 3, record.oui);
    record.version = 1;
    // The local reference keeps the learned data alive until after the submit call at the end.
    record.learnedData = learned.get();
    record.decision = static_cast<uint32_t>(*decision);
    if (dm->uuidString) {
        auto* ssid = WiFiNetworkGetSSID(dm->currentNetwork.get());
        if (!ssid) return systemLog("SSID Str is NULL", fn);
        // "_nomap" in a network name is the known way to opt out of location mapping. It is
        // matched in any case and at any position, so "Cafe_NoMap" is submitted without a computed
        // hash, as is every record when the manager has no UUID string.
        if (lower(ssid->value()).find("_nomap") == std::string::npos)
            record.hash = prim::String::make(text + dm->uuidString->value())->hash();
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s, Submit leaky AP Metric for OUI %02X:%02X:%02X Hash %llX\n", fn,
                     unsigned(record.oui[0]), unsigned(record.oui[1]), unsigned(record.oui[2]),
                     static_cast<unsigned long long>(record.hash));
    WiFiMetricsManagerSubmitLeakyAPStats(&record);
}

void __WiFiDeviceManagerActiveProbeQueryCallback(WiFiDevice*, void* context) {
    const char* fn = __func__;
    auto* dm = asManager(context);
    if (!dm) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: manager is NULL !\n", fn);
        return;
    }
    if (!dm->lqaManager) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: LQA manager is NULL !\n", fn);
        return;
    }
    // A non-zero handle marks a probe as outstanding, and only one is allowed at a time.
    if (dm->pendingActiveProbe) return;
    // Five probes, the sizes to use and a one-second timeout. The failure message below repeats
    // the 5 by hand, so the two must be changed together.
    auto options = prim::dict({{"kWiFiLqaMgrNumProbes", 5},
                               {"kWiFiLqaMgrProbeSize", prim::array({32, 300, 1300})},
                               {"kWiFiLqaMgrProbeTimeoutSecs", 1}});
    uint64_t handle = 0;
    if (WiFiLQAMgrEnqueueDiagnosticProbe(dm->lqaManager.get(), options.get(), WiFiDeviceManagerActiveProbeResultCallback, &handle, dm) != 0) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: Failed to Enqueue active probing with %d probes\n",
                                      "__WiFiDeviceManagerTriggerActiveProbe", 5);
        // Whatever a failed call may have written is discarded. Storing 0 leaves no probe marked
        // as pending, so the next query can try again.
        handle = 0;
    }
    dm->pendingActiveProbe = handle;
    if (!handle) WiFiLoggingPrintWithSystemLog(kWiFiLogNotice, "%s: Triggering Active Probe failed!\n", fn);
}

void __WiFiDeviceManagerIgnorePendingActiveProbe(WiFiDeviceManager* dm) {
    if (!dm) {
        WiFiLoggingPrint(kWiFiLogError, "Null manager\n");
        return;
    }
    if (!dm->lqaManager) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "Null LQA manager\n");
        return;
    }
    if (!dm->pendingActiveProbe) return;
    WiFiLoggingPrint(kWiFiLogNotice, "Ignore Pending Active Probe !\n");
    // The handle names the probe to the link-quality manager, so it is passed on before being
    // cleared. Clearing it lets the next query enqueue a new probe.
    WiFiLQAMgrIgnoreDiagnosticProbe(dm->lqaManager.get(), dm->pendingActiveProbe);
    dm->pendingActiveProbe = 0;
}

// Gives the RSSI of the last report that carried one, without asking the driver. A null manager
// yields 0, which callers shouldn't take for a measured value.
int32_t WiFiDeviceManagerGetCurrentRssi(const WiFiDeviceManager* dm) {
    if (!dm) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: deviceManager is NULL!\n", __func__);
        return 0;
    }
    return dm->currentRssi;
}
