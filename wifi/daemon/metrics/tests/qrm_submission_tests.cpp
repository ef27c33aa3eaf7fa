// The metric submission service and its catalogue: what each identifier's
// payload becomes on the service side (read back from the record file), the
// order of submissions, and the refusals.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/launchregistry/launchregistry.h"
#include "platform/metrics/metrics.h"
#include "platform/runloop/runloop.h"
#include "wifi/daemon/metrics/wifi_qrm_manager.h"
#include "wifi/daemon/metrics/wifi_qrm_payloads.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi_qrm_metrics.pb.h"

namespace prim = tessel::prim;
namespace pb = google::protobuf;
using namespace qrm::wifi;

namespace {

std::string hexHmac(const std::string& key, const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
         digest, &length);
    std::string hex;
    for (unsigned i = 0; i < length; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

// " name: v0 name: v1 ..." for a repeated field in text form.
template <class F>
std::string repeated(const char* name, size_t count, F value) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += std::string(" ") + name + ": " + std::to_string(value(i));
    return out;
}

// n zero bytes as text-format escapes.
std::string escapedZeros(size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += "\\000";
    return out;
}

prim::String* ownedString(const char* text) { return prim::String::make(text).detach(); }

// A payload that lives as long as the case: the storage, and where the
// payload starts in it.
using Payload = std::shared_ptr<void>;
template <class T>
Payload hold(T value) {
    return std::make_shared<T>(std::move(value));
}
Payload bytesWithText(std::vector<char> head, const char* text) {
    auto storage = std::make_shared<std::vector<char>>(std::move(head));
    storage->insert(storage->end(), text, text + std::strlen(text) + 1);
    return Payload(storage, storage->data());
}

struct CatalogueCase {
    const char* name;
    uint32_t id;
    const char* messageClass;
    std::function<Payload()> payload;
    std::function<std::string()> expected; // text form, the timestamp left out
    bool timestamp;
    std::vector<const char*> notCreated; // lines logged when no message can be made
};

std::vector<CatalogueCase> catalogue() {
    std::vector<CatalogueCase> cases;
    auto add = [&](CatalogueCase c) { cases.push_back(std::move(c)); };
    // ---- Device, power and usage
    add({"PowerState", 0x90001, "QRMWifiPowerState", [] { return hold(WiFiQRMPowerStateRecord{2}); },
         [] { return std::string("power_state: true"); }, true,
         {"WiFiQRMManagerSubmitMetric: null wifiPowerState"}});
    add({"HardwareVersion", 0x90002, "QRMWifiHardwareVersion", [] { return bytesWithText({1}, "4388b2"); },
         [] { return std::string("hardware_version: \"4388b2\""); }, true,
         {"WiFiQRMManagerSubmitMetric: null wifiHardwareVersionMetric"}});
    add({"HotspotTransport", 0x90005, "QRMWiFiMetricHotspotTransportType",
         [] { return hold(WiFiQRMHotspotTransportRecord{1, 2, 3}); },
         [] { return std::string("wifi: 1 bt: 2 usb: 3"); }, true,
         {"WiFiQRMManagerSubmitMetric: null wifihsTransportMetric"}});
    add({"TetheredOUI", 0x90006, "QRMWifiMetricWiFiTetheredDeviceOUI",
         [] { return hold(WiFiQRMTetheredOUIRecord{{0x0A, 0x0B, 0x0C}}); },
         [] { return std::string("tethered_oui: \"\\012\\013\\014\""); }, true,
         {"WiFiQRMManagerSubmitMetric: null wifiTetheredOUIMetric"}});
    add({"InterfaceStats", 0x90008, "QRMWiFiMetricInterfaceStats",
         [] { return hold(WiFiQRMInterfaceStatsRecord{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}); },
         [] {
             return std::string("wifi_a2dp_rx_bytes: 1 wifi_sco_rx_bytes: 2 wifi_rx_bytes: 3 wifi_hid_rx_bytes: 4 "
                                "cellular_data_rx_bytes: 5 wifi_a2dp_tx_bytes: 6 wifi_sco_tx_bytes: 7 "
                                "wifi_tx_bytes: 8 wifi_hid_tx_bytes: 9 cellular_data_tx_bytes: 10 "
                                "stats_collection_minutes: 11 wifi_assoc_minutes: 12 a2dp_assoc_minutes: 13 "
                                "sco_assoc_minutes: 14 hid_assoc_minutes: 15");
         },
         true, {"WiFiQRMManagerSubmitMetric: null wifiInterfaceStatsMetric"}});
    add({"WowState", 0x9000B, "QRMWiFiMetricWowState", [] { return hold(WiFiQRMWowStateRecord{7}); },
         [] { return std::string("is_wow_enabled: 7"); }, true,
         {"WiFiQRMManagerSubmitMetric: null QRMWiFiMetricWowState"}});
    add({"DeviceCount", 0x9000D, "QRMWiFiMetricsManagerDeviceCount",
         [] { return hold(WiFiQRMDeviceCountRecord{3, 12.5, 5, 7}); },
         [] {
             return std::string("device_count: 3 time_since_boot: 12.5 device_identifier_map: 5 "
                                "device_init_failure_reason: 7");
         },
         true, {"WiFiQRMManagerSubmitMetric: null QRMWiFiMetricsManagerDeviceCount"}});
    add({"SkeindAvailability", 0x9000F, "QRMWiFiMetricsManagerSkeindAvailability",
         [] { return hold(WiFiQRMSkeindAvailabilityRecord{2.5, -42}); },
         [] { return std::string("skeind_boot_time_diff: 2.5 pid: -42"); }, true,
         {"WiFiQRMManagerSubmitMetric: null QRMWiFiMetricsManagerSkeindAvailability"}});
    add({"PowerStats", 0x90010, "QRMWiFiMetricsManagerPowerStatsUpdateEvent",
         [] { return hold(WiFiQRMPowerStatsRecord{1, 2, 3, 4, 5}); },
         [] {
             return std::string("type: 1 unassociated_sleep_dur: 2 associated_sleep_dur: 3 roam_dur: 4 total_dur: 5");
         },
         true, {"WiFiQRMManagerSubmitMetric: null QRMWiFiMetricsManagerPowerStatsUpdateEvent"}});
    add({"PairlaneUsage", 0x90013, "QRMWiFiMetricsManagerPairlaneUsage",
         [] {
             struct Storage {
                 WiFiQRMPairlaneStateEntry states[2] = {{1, 10}, {2, 20}};
                 WiFiQRMPairlaneServiceEntry service{3, 4, 99, 1000, {}};
                 WiFiQRMPairlaneHistogramBin bin{1.5, 2.5, 3.5};
                 WiFiQRMPairlaneMigrationStats migration{600, 149};
                 WiFiQRMPairlaneUsageRecord record{};
             };
             auto s = std::make_shared<Storage>();
             s->service.serviceKey[0] = 0x41;
             WiFiQRMPairlaneUsageRecord& r = s->record;
             r.selfInfraChannel = 36;
             r.numOfPeers = 2;
             r.flags = 0x10;
             r.noServiceIdleTime = 1ull << 40;
             r.stateCount = 2;
             r.states = s->states;
             r.serviceCount = 1;
             r.services = &s->service;
             r.dfspResume = 4;
             r.syncChangesCount = 8;
             r.hopCountHistogram = &s->bin;
             r.hopCountHistogramCount = 1;
             r.parentRssiHistogramCount = 2; // no values: bins without values
             r.d2dMigrationStats = &s->migration;
             return Payload(s, &s->record);
         },
         [] {
             return std::string("self_infra_channel: 36 num_of_peers: 2 flags: 16 no_service_idle_time: 1099511627776 "
                                "states { count: 1 duration: 10 } states { count: 2 duration: 20 } "
                                "services { opcode: 3 type: 4 service_id: 99 duration: 1000 service_key: \"A") + escapedZeros(31) +
                    "\" } dfsp_resume: 4 sync_changes_count: 8 "
                    "hop_count_histogram { bin_start: 1.5 bin_end: 2.5 value: 3.5 } "
                    "parent_rssi_histogram { } parent_rssi_histogram { } "
                    "d2d_migration_stats { session_duration: 600 channel: 149 }";
         },
         false, {"WiFiQRMManagerSubmitMetric: null wifiPairlaneUsageMetric"}});
    add({"TxInhibit", 0x9004C, "QRMWiFiTxInhibitEvent", [] { return hold(WiFiQRMTxInhibitRecord{1}); },
         [] { return std::string("state: 1"); }, true,
         {"WiFiQRMManagerSubmitMetric: null QRMWiFiTxInhibitEvent metric"}});
    add({"SoftAP", 0x90056, "QRMWiFiSoftAP", [] { return hold(WiFiQRMSoftAPRecord{1, 2, 2500.9}); },
         [] { return std::string("bring_up_method: 1 reason_code: 2 thq_to_soft_ap_active_time_in_milliseconds: 2"); },
         true, {"WiFiQRMManagerSubmitMetric: couldn't instantiate QRMWiFiSoftAP"}});
    // ---- Association and link
    add({"AssociationFailure", 0x90003, "QRMWifiAssociation",
         [] {
             WiFiQRMAssociationFailureRecord r{};
             r.error = -5;
             r.deauthReason = 3;
             r.deauthSourceOui[0] = 1;
             r.channel = 6;
             r.signal = -60;
             r.bssidOui[2] = 9;
             std::vector<char> head(reinterpret_cast<char*>(&r),
                                    reinterpret_cast<char*>(&r) + offsetof(WiFiQRMAssociationFailureRecord, security));
             return bytesWithText(std::move(head), "WPA2 Personal");
         },
         [] {
             return std::string("error: -5 deauth_reason: 3 deauth_source_oui: \"\\001\\000\\000\" channel: 6 "
                                "signal: -60 bssid_oui: \"\\000\\000\\011\" security: \"WPA2 Personal\"");
         },
         true, {"WiFiQRMManagerSubmitMetric: null wifiAssociationFailureMetric"}});
    add({"DHCPLatency", 0x90007, "QRMWiFiMetricIPv4DHCPLatency",
         [] { return hold(WiFiQRMDHCPLatencyRecord{120, 4, 60}); },
         [] { return std::string("dhcp_latency_milli_secs: 120 security_type: 4 dhcp_lease_mins: 60"); }, true,
         {"WiFiQRMManagerSubmitMetric: null wifiIPv4Metric"}});
    add({"RssiHistory", 0x9000A, "QRMWiFiMetricRssiHistory",
         [] {
             WiFiQRMLqmHistoryBlock b{};
             for (size_t i = 0; i < kWiFiQRMLqmHistoryLength; ++i) b.rssi[i] = uint32_t(i), b.bcnPer[i] = uint32_t(2 * i);
             b.gatewayARPHistory = 7;
             return hold(b);
         },
         [] {
             auto zero = [](size_t) { return 0; };
             return repeated("rssi_historys", 30, [](size_t i) { return i; }) + repeated("tx_per_historys", 30, zero) +
                    repeated("tx_frms_historys", 30, zero) + repeated("fw_tx_per_historys", 30, zero) +
                    repeated("fw_tx_frms_historys", 30, zero) + repeated("bcn_frms_historys", 30, zero) +
                    repeated("bcn_per_historys", 30, [](size_t i) { return 2 * i; }) + " gateway_arp_history: 7";
         },
         true, {"WiFiQRMManagerSubmitMetric: null QRMWiFiMetricRssiHistory"}});
    add({"LinkChange", 0x90009, "QRMWiFiMetricLinkChangeData",
         [] {
             WiFiQRMLinkChangeRecord r{};
             r.isLinkUp = 5;
             r.reason = 7;
             r.pairlaneSyncState = 0x12;
             r.flags = 0x3456;
             r.oui[0] = 0xAA;
             r.htSupportedMcsSet[15] = 1;
             r.vhtSupportedMcsSet[0] = 2;
             r.locale = ownedString("FCC");
             r.associationDuration = 1.25;
             return hold(r);
         },
         [] {
             auto zero = [](size_t) { return 0; };
             std::string history;
             for (const char* n : {"rssi_historys", "tx_per_historys", "tx_frms_historys", "fw_tx_per_historys",
                                   "fw_tx_frms_historys", "bcn_frms_historys", "bcn_per_historys"}) {
                 history += repeated(n, 30, zero);
             }
             return history +
                    " is_link_up: true reason: 7 flags: 1193046 oui: \"\\252\\000\\000\" ht_supported_mcs_set: \"" +
                    escapedZeros(15) + "\\001" +
                    "\" vht_supported_mcs_set: \"\\002\\000\\000\\000\\000\\000\\000\\000\" locale: \"FCC\" "
                    "association_duration: 1.25";
         },
         true, {"WiFiQRMManagerSubmitMetric: null QRMWiFiMetricLinkChangeData"}});
    add({"LinkQualityStats", 0x90012, "QRMWiFiMetricsManagerLinkQualityStats",
         [] {
             auto r = std::make_shared<WiFiQRMLinkQualityStatsRecord>();
             r->count = 2;
             r->records[0].txFrames = 100;
             r->records[0].rssi = -70;
             r->records[0].gateOpenTime = 0.5;
             r->records[1].validState = 3;
             return Payload(r);
         },
         [] {
             return std::string("stat_record { tx_frames: 100 rssi: -70 gate_open_time: 0.5 } "
                                "stat_record { valid_state: 3 }");
         },
         true, {"__WiFiQRMManagerPrepareLinkQualityStatsMetric: null wifiLinkQualityMetric"}});
    add({"LeakyAP", 0x90021, "QRMWiFiMetricsManagerLeakyAPStats",
         [] {
             struct Storage {
                 prim::Ref<prim::Data> stats = prim::bytes(std::string_view("\x01\x02"));
                 WiFiQRMLeakyAPRecord record{};
             };
             auto s = std::make_shared<Storage>();
             s->record = WiFiQRMLeakyAPRecord{{1, 2, 3}, 4, s->stats.get(), 5, 6};
             return Payload(s, &s->record);
         },
         [] {
             return std::string("version: 4 leaky_ap_decision: 5 hash_code: 6 oui: \"\\001\\002\\003\" "
                                "leaky_ap_stats: \"\\001\\002\"");
         },
         true,
         {"__WiFiQRMManagerPrepareLeakyAPStatsMetric: wifiLeakyAPMetric NULL",
          "__WiFiQRMManagerPrepareLeakyAPStatsMetric: null wifiLeakyAPMetric"}});
    add({"ActiveProbe", 0x90023, "QRMWiFiMetricActiveProbeStats",
         [] { return hold(WiFiQRMActiveProbeRecord{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}); },
         [] {
             return std::string("avg_rtt_large_pkt_size: 1 avg_rtt_medium_pkt_size: 2 avg_rtt_small_pkt_size: 3 "
                                "max_rtt_large_pkt_size: 4 max_rtt_medium_pkt_size: 5 max_rtt_small_pkt_size: 6 "
                                "min_rtt_large_pkt_size: 7 min_rtt_medium_pkt_size: 8 min_rtt_small_pkt_size: 9 "
                                "per_large_pkt_size: 10 per_medium_pkt_size: 11 per_small_pkt_size: 12");
         },
         true,
         {"__WiFiQRMManagerPrepareActiveProbeStatsMetric: activeProbeMetric NULL",
          "__WiFiQRMManagerPrepareActiveProbeStatsMetric: null activeProbeMetric"}});
    add({"LastSSID", 0x90027, "QRMWiFiMetricsManagerLastSSIDInfo",
         [] {
             struct Storage {
                 prim::Ref<prim::Data> attempted = prim::bytes(std::string_view("Cafe"));
                 prim::Ref<prim::Data> joined = prim::bytes(std::string_view("Home"));
                 WiFiQRMLastSSIDRecord record{};
             };
             auto s = std::make_shared<Storage>();
             s->record = {s->attempted.get(), s->joined.get()};
             return Payload(s, &s->record);
         },
         [] { return std::string("last_ssid_attempted: \"Cafe\" last_ssid_connected_to: \"Home\""); }, true,
         {"__WiFiQRMManagerPrepareLastSSIDInfoMetric: lastSSIDInfo  is NULL",
          "__WiFiQRMManagerPrepareLastSSIDInfoMetric: null lastSSIDInfoMetric"}});
    add({"RoamStatus", 0x90046, "QRMWiFiMetricsManagerRoamStatus",
         [] {
             return hold(WiFiQRMRoamStatusRecord{1000, 1500, 1, 2, 3, 4, 5, -70, -50, 36, 149, {1, 1, 1}, {2, 2, 2}});
         },
         [] {
             return std::string("latency: 500 security_type: 1 flags: 2 status: 3 reason: 4 profile_type: 5 "
                                "origin_rssi: -70 target_rssi: -50 origin_channel: 36 target_channel: 149 "
                                "origin_oui: \"\\001\\001\\001\" target_oui: \"\\002\\002\\002\"");
         },
         true,
         {"__WiFiQRMManagerPrepareRoamStatusMetric: roamStatusMetric is NULL",
          "__WiFiQRMManagerPrepareRoamStatusMetric: null roamStatusMetric"}});
    add({"OtaSystemInfo", 0x9005A, "QRMWiFiOtaSystemInfo",
         [] {
             struct Storage {
                 std::vector<uint8_t> beacon{3, 0, 0, 0, 0xDD, 0xEE, 0xFF};
                 WiFiQRMOtaSystemInfoRecord record{};
             };
             auto s = std::make_shared<Storage>();
             s->record.beacon = reinterpret_cast<const WiFiQRMBeaconBlock*>(s->beacon.data());
             s->record.bssid = ownedString("00:11:22:33:44:55");
             s->record.wps.wpsModelName = ownedString("Router X");
             return Payload(s, &s->record);
         },
         [] {
             return std::string("beacon_info: \"\\335\\356\\377\" bssid: \"00:11:22:33:44:55\" "
                                "wps_model_name: \"Router X\"");
         },
         false, {"__WiFiQRMManagerPrepareOtaSystemInfoData: null QRMWiFiMetricOtaSystemInfoData"}});
    add({"ActionFrame", 0x9005B, "QRMWiFiActionFrameEvent",
         [] {
             return hold(WiFiQRMActionFrameRecord{{5, 6, 7}, 1, 10, 7, 3, 0, 2, 300, -1, 4, 1, 0, 1, 0, 1});
         },
         [] {
             return std::string("oui: \"\\005\\006\\007\" environment_type: 1 category_code: 10 action_code: 7 "
                                "dialog_token: 3 frame_type: 2 btm_disassociation_timeout: 300 "
                                "btm_validity_interval: -1 btm_termination_duration: 4 "
                                "btm_has_preferred_candidate_list: 1 btm_disassociation_imminent: 1 "
                                "btm_ess_termination_included: 1");
         },
         true,
         {"__WiFiQRMManagerPrepareActionFrameEventMetric: afMetric is NULL",
          "__WiFiQRMManagerPrepareActionFrameEventMetric: null afMetric"}});
    // ---- Networks, auto-join and transitions
    add({"NetworkPrefs", 0x90004, "QRMWiFiMetricNetworkPrefs",
         [] {
             WiFiQRMNetworkPrefsRecord r{};
             r.atjEnabled = 9;
             r.atjUsedCount = 2;
             r.wpa = 4;
             r.mostUsed = 1;
             r.mostUsedNetworks[0].apOUI[0] = 0x0A;
             r.mostUsedNetworks[0].apOUI[2] = 0x0C;
             r.mostUsedNetworks[0].security[0] = 0x02;
             r.mostUsedNetworks[0].security[1] = 0x01;
             r.mostUsedNetworks[0].securityFlag = 0xFF;
             r.mostUsedNetworks[0].timeUsed = 3.5;
             r.mostUsedNetworks[0].networkScore = 80;
             r.mostUsedNetworks[0].bundleID = ownedString("com.corvex.maps");
             return hold(r);
         },
         [] {
             return std::string("atj_enabled: true atj_used_count: 2 wpa_nets_count: 4 most_used_count: 1 "
                                "most_used_networks { ap_oui: 655372 security_type: 16777474 time_used: 3.5 "
                                "network_score: 80 bundle_id: \"com.corvex.maps\" }");
         },
         true, {"WiFiQRMManagerSubmitMetric: null wifiNetworkPrefsMetric"}});
    add({"CustomNetworkSetting", 0x9000C, "QRMWiFiMetricCustomNetworkSetting",
         [] { return hold(WiFiQRMCustomNetworkSettingRecord{1, 2, 3, 4, 5, 6, 7}); },
         [] {
             return std::string("custom_network_count: 1 total_network_count: 2 dhcp_set_count: 3 bootp_set_count: 4 "
                                "static_set_count: 5 manual_proxy_set_count: 6 auto_proxy_set_count: 7");
         },
         true, {"WiFiQRMManagerSubmitMetric: null QRMWiFiMetricCustomNetworkSetting"}});
    add({"KnownNetworksEvent", 0x90011, "QRMWiFiMetricsKnownNetworksEvent",
         [] { return hold(WiFiQRMKnownNetworksEventRecord{1, 2, 3, {4, 5, 6}}); },
         [] {
             return std::string("event_type: 1 network_type_bit_map: 2 network_security: 3 oui: \"\\004\\005\\006\"");
         },
         true, {"WiFiQRMManagerSubmitMetric: null QRMWiFiMetricsKnownNetworksEvent"}});
    add({"UserBlacklist", 0x90047, "QRMWiFiMetricsManagerUserBlacklistEvent",
         [] {
             struct Storage {
                 prim::Ref<prim::String> ssid = prim::String::make("Cafe");
                 WiFiQRMUserBlacklistRecord record{};
             };
             auto s = std::make_shared<Storage>();
             s->record = {s->ssid.get(), 1, 2, 3, 4, 5, 6};
             return Payload(s, &s->record);
         },
         [] {
             return "apuuid: \"" + hexHmac(*tessel::launchregistry::deviceIdentifierForVendor(), "Cafe") +
                    "\" security_type: 1 event_type: 2 trigger: 3 blacklist_duration: 4 dst_change: 5 loc_state: 6";
         },
         true,
         {"__WiFiQRMManagerPrepareUserBlacklistMetric: user blacklist event is null",
          "__WiFiQRMManagerPrepareUserBlacklistMetric: null userBlacklistMetric"}});
    add({"BGScanBlacklist", 0x90055, "QRMWiFiMetricsManagerBGScanBlacklistedNetworks",
         [] {
             struct Storage {
                 prim::Ref<prim::String> name = prim::String::make("en0");
                 prim::Ref<prim::Array> networks = prim::array({prim::dict({
                     {"SSID_STR", prim::str("Cafe")},
                     {"bgScanBlacklistedNetworkFlags", prim::num(-2)},
                     {"bgScanBlackListingHistory",
                      prim::array({prim::dict({{"bgScanBlacklistingReasonNum", prim::num(3)},
                                               {"bgScanBlacklistingTimeStamp", prim::num(1700000000)}})})},
                 })});
                 WiFiQRMBGScanBlacklistRecord record{};
             };
             auto s = std::make_shared<Storage>();
             s->record = {s->name.get(), s->networks.get()};
             return Payload(s, &s->record);
         },
         [] {
             return "interface_name: \"en0\" blacklisting_history { ssid_hash: \"" +
                    hexHmac(*tessel::launchregistry::deviceIdentifierForVendor(), "Cafe") +
                    "\" network_flags: -2 blacklisting_record { blacklisting_reason: 3 "
                    "blacklisting_timestamp: 1700000000 } }";
         },
         true,
         {"__WiFiQRMManagerPrepareBGBlacklistHistory: bgScanBlacklisting metric allocation failed!",
          "__WiFiQRMManagerPrepareBGBlacklistHistory: null blacklistingHistory"}});
    add({"AutoJoinSession", 0x9004D, "QRMWiFiMetricsManagerAutoJoinSession",
         [] {
             struct Storage {
                 WiFiQRMAutoJoinSessionEntry entry{};
                 WiFiQRMAutoJoinSessionRecord record{};
             };
             auto s = std::make_shared<Storage>();
             s->entry.began = 1000.9;
             s->entry.ended = 2000.2;
             s->entry.state = 3;
             s->entry.excludedDueToBlacklistReason[7] = 5;
             s->entry.rssiBitmap = 0xF0;
             s->entry.bandScanCount5 = 2;
             s->record = {&s->entry, 1};
             return Payload(s, &s->record);
         },
         [] {
             return std::string("records { began_timestamp: 1000 ended_timestamp: 2000 state: 3 "
                                "scanned_networks_excluded_from_aj_due_to_blacklist_reason_counts: [0, 0, 0, 0, 0, "
                                "0, 0, 5] rssi_bitmap: 240 band_scan_count5: 2 }");
         },
         true,
         {"__WiFiQRMManagerPrepareSessionAutoJoinMetric: ajSessionMetric is NULL",
          "__WiFiQRMManagerPrepareSessionAutoJoinMetric: null autoJoinSessionMetric"}});
    add({"AutoJoinCumulative", 0x9004E, "QRMWiFiMetricsManagerAutoJoinCumulative",
         [] {
             WiFiQRMAutoJoinCumulativeRecord r{};
             for (size_t i = 0; i < kWiFiQRMScanTypes; ++i) r.scanTypesCount[i] = uint16_t(i + 1);
             r.excludedDueToAJBlacklist[0] = 9;
             r.scansWithLocation = 4;
             r.didAssocTo5GHzAfterBroadcastPeriodicAllBandScan = 6;
             r.bandScanCount24 = 7;
             r.bandScanCount5 = 8;
             return hold(r);
         },
         [] {
             return "excluded_due_to_aj_blacklist_count: [9, 0, 0, 0, 0, 0, 0, 0]" +
                    repeated("scan_types_count", 13, [](size_t i) { return i + 1; }) +
                    " aj_scans_performed_with_location: 4 "
                    "did_assoc_to5_ghz_after_broadcast_periodic_all_band_scan_count: 6 band_scan_count5: 8 "
                    "band_scan_count24: 7";
         },
         true,
         {"__WiFiQRMManagerPrepareCumulativeAutoJoinMetric: cumulativeMetric is NULL",
          "__WiFiQRMManagerPrepareCumulativeAutoJoinMetric: null cumulativeAutoJoinMetric"}});
    add({"NetworkTransitionSession", 0x9004F, "QRMWiFiMetricsManagerNetworkTransitionSession",
         [] {
             struct Storage {
                 WiFiQRMNetworkTransitionEntry entry{};
                 WiFiQRMNetworkTransitionSessionRecord record{};
             };
             auto s = std::make_shared<Storage>();
             s->entry.began = 5.5;
             s->entry.errors = 0x10;
             s->entry.trigger = 2;
             s->entry.channelScanCount[165] = 4;
             s->record = {&s->entry, 1};
             return Payload(s, &s->record);
         },
         [] {
             return "records { began_timestamp: 5 errors: 16 trigger: 2" +
                    repeated("channel_scan_count", 166, [](size_t i) { return i == 165 ? 4 : 0; }) + " }";
         },
         true,
         {"__WiFiQRMManagerPrepareNetworkTransitionSessionMetric: ntSessionMetric is NULL",
          "__WiFiQRMManagerPrepareNetworkTransitionSessionMetric: null networkTransitionSessionMetric"}});
    add({"NetworkTransitionCumulative", 0x90050, "QRMWiFiMetricsManagerNetworkTransitionCumulative",
         [] {
             WiFiQRMNetworkTransitionCumulativeRecord r{};
             r.colocatedNetworksFound = 3;
             for (size_t i = 0; i < kWiFiQRMChannels; ++i) r.channelScanCount[i] = uint16_t(i);
             return hold(r);
         },
         [] {
             return repeated("channel_scan_count", 166, [](size_t i) { return i; }) +
                    " colocated_networks_found_count: 3";
         },
         false, {"__WiFiQRMManagerPrepareNetworkTransitionCumulativeMetric: ntCumulative is NULL"}});
    // ---- Watchdog, soft errors and coexistence
    add({"Watchdog", 0x9000E, "QRMWiFiMetricsManagerWatchdogEvent",
         [] {
             auto r = std::make_shared<WiFiQRMWatchdogRecord>();
             std::memset(r.get(), 0, sizeof *r);
             r->version = 2;
             r->reason = 5;
             r->deviceIdentifierMap = 1;
             std::memset(r->reasonString, 'r', sizeof r->reasonString); // filled to the last byte
             std::strcpy(r->fileName, "wl_main.c");
             std::strcpy(r->function, "wl_watchdog");
             r->lineNumber = 77;
             r->trapInfoPresent = 1;
             r->sequence = 9;
             r->trap[0] = {{1, 2}, 2};
             r->trap[3] = {{5}, 1}; // not reported
             r->trap[13] = {{3}, 1};
             r->joinTimeoutPresent = 1;
             r->joinTimeout[3] = {{36, 149}, 2};
             return Payload(r);
         },
         [] {
             return "version: 2 reason: 5 device_identifier_map: 1 reason_string: \"" + std::string(63, 'r') +
                    "\" file_name: \"wl_main.c\" line_number: 77 function: \"wl_watchdog\" "
                    "trap_info { sequence: 9 signatures: [1, 2] phy_tx_err_threshs: 3 } "
                    "join_timeout_info { sequence: 9 channels: [36, 149] }";
         },
         true, {"__WiFiQRMManagerPrepareWatchdogMetric: null QRMWiFiMetricsManagerWatchdogEvent"}});
    auto mergedCase = [&](const char* name, uint32_t id, const char* cls, std::function<Payload()> make,
                          const char* text, std::vector<const char*> notCreated) {
        add({name, id, cls, std::move(make), [text] { return std::string(text); }, true, std::move(notCreated)});
    };
    mergedCase("OneStats", 0x90024, "QRMWiFiMetricsManagerOneStatsAssociationInfo",
               [] {
                   QRMWiFiMetricsManagerOneStatsAssociationInfo m;
                   m.set_rssi(60);
                   m.set_channel(36);
                   return hold(m);
               },
               "rssi: 60 channel: 36", {"WiFiQRMManagerSubmitMetric: null oneStatsAssocMetric"});
    mergedCase("AssociationHistory", 0x90025, "QRMWiFiMetricsAssociationHistory",
               [] {
                   QRMWiFiMetricsAssociationHistory m;
                   m.add_reasons(1);
                   m.set_count(1);
                   return hold(m);
               },
               "reasons: 1 count: 1", {"WiFiQRMManagerSubmitMetric: null associationHistoryMetric"});
    mergedCase("TxBlanking", 0x90049, "QRMWiFiLTECoexTxBlanking",
               [] {
                   QRMWiFiLTECoexTxBlanking m;
                   m.add_counters(4);
                   return hold(m);
               },
               "counters: 4", {"WiFiQRMManagerSubmitMetric: null txBlanking"});
    mergedCase("LteCoex", 0x9004A, "QRMWiFiLTECoexCounters",
               [] {
                   QRMWiFiLTECoexCounters m;
                   m.add_counters(5);
                   return hold(m);
               },
               "counters: 5", {"WiFiQRMManagerSubmitMetric: null lteCoexMetric"});
    mergedCase("Wci2", 0x9004B, "QRMWiFiLTEWCI2Counters",
               [] {
                   QRMWiFiLTEWCI2Counters m;
                   m.add_counters(6);
                   return hold(m);
               },
               "counters: 6", {"WiFiQRMManagerSubmitMetric: null wci2Counters"});
    mergedCase("Cltm", 0x90051, "QRMWiFiCLTM",
               [] {
                   QRMWiFiCLTM m;
                   m.set_thermal_index(-3);
                   return hold(m);
               },
               "thermal_index: -3", {"WiFiQRMManagerSubmitMetric: null cltmMetric"});
    mergedCase("Sdb", 0x90052, "QRMWiFiSDB",
               [] {
                   QRMWiFiSDB m;
                   m.add_counters(7);
                   return hold(m);
               },
               "counters: 7", {});
    mergedCase("SoftError", 0x90053, "QRMWiFiMetricsManagerSoftError",
               [] {
                   QRMWiFiMetricsManagerSoftError m;
                   m.set_soft_error_type(2);
                   return hold(m);
               },
               "soft_error_type: 2", {"WiFiQRMManagerSubmitMetric: null SoftErrorMetric"});
    add({"SoftErrorUserFeedback", 0x90054, "QRMWiFiMetricsManagerSoftErrorUserFeedback",
         [] { return hold(WiFiQRMSoftErrorUserFeedbackRecord{{1, 2, 3, 4, 5, 6, 7}, {0, 0, 0, 0, 0, 0, 9}}); },
         [] {
             return std::string("soft_error_instance_counters: [1, 2, 3, 4, 5, 6, 7] "
                                "soft_error_user_confirmation_counters: [0, 0, 0, 0, 0, 0, 9]");
         },
         true,
         {"__WiFiQRMManagerPrepareSoftErrorUserFdbkMetric: QRMWiFiMetricsManagerSoftErrorUserFeedback metric "
          "allocation failed",
          "__WiFiQRMManagerPrepareSoftErrorUserFdbkMetric: null softErrorUserFeedbk"}});
    return cases;
}

// A live service connection on this thread (the manager thread) and the
// component's records emptied.
class QRMSubmission : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::remove(qrm::MetricRecordsPath(kWiFiQRMComponentId));
        WiFiQRMManagerCreateServerConnection();
    }
    void TearDown() override {
        WiFiQRMManagerReleaseServerConnection();
        WiFiQRMManagerSetRefusesMessagesForTesting(false);
        qrm::MetricFactory::getSharedMetricFactory()->setRefusesContainersForTesting(false);
        WiFiQRMManagerSetHooks({});
    }

    static std::vector<qrm::MetricRecord> records() {
        WiFiQRMManagerDrainForTesting();
        std::vector<qrm::MetricRecord> out;
        EXPECT_TRUE(qrm::ReadMetricRecords(kWiFiQRMComponentId, &out));
        return out;
    }

    // The log text written from here on: after a line of its own, since the
    // ring drops its oldest text once full.
    struct LogMark {
        std::string line;
        LogMark() {
            static std::atomic<int> marks{0};
            line = "qrm test mark " + std::to_string(++marks) + "\n";
            WiFiLoggingPrint(kWiFiLogNotice, "%s", line);
        }
        std::string since() const {
            const std::string text = WiFiLoggingCopyBufferText();
            const size_t at = text.rfind(line);
            return at == std::string::npos ? text : text.substr(at + line.size());
        }
    };

    static std::unique_ptr<pb::Message> parse(const char* messageClass, const std::string& bytes) {
        const pb::Descriptor* type =
            pb::DescriptorPool::generated_pool()->FindMessageTypeByName(std::string("qrm.wifi.") + messageClass);
        if (!type) return nullptr;
        std::unique_ptr<pb::Message> m(pb::MessageFactory::generated_factory()->GetPrototype(type)->New());
        if (!m->ParseFromString(bytes)) return nullptr;
        return m;
    }
};

TEST_F(QRMSubmission, EveryCatalogueEntryCarriesItsPayloadFields) {
    const auto cases = catalogue();
    ASSERT_EQ(cases.size(), 42u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(qrm::MetricRecordsPath(kWiFiQRMComponentId));
        Payload payload = c.payload();
        const uint64_t before = qrm::getQRMTimestamp();
        WiFiQRMManagerSubmitMetric(c.id, payload.get());
        auto got = records();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].identifier, c.id);
        auto message = parse(c.messageClass, got[0].payload);
        ASSERT_TRUE(message);
        const pb::FieldDescriptor* stamp = message->GetDescriptor()->FindFieldByName("timestamp");
        ASSERT_TRUE(stamp);
        const pb::Reflection* reflection = message->GetReflection();
        EXPECT_EQ(reflection->HasField(*message, stamp), c.timestamp);
        if (c.timestamp) EXPECT_GE(reflection->GetUInt64(*message, stamp), before);
        reflection->ClearField(message.get(), stamp);

        std::unique_ptr<pb::Message> expected(message->New());
        ASSERT_TRUE(pb::TextFormat::ParseFromString(c.expected(), expected.get())) << c.expected();
        EXPECT_TRUE(pb::util::MessageDifferencer::Equivalent(*message, *expected))
            << "got:      " << message->ShortDebugString() << "\nexpected: " << expected->ShortDebugString();
    }
}

TEST_F(QRMSubmission, AMessageThatCannotBeMadeIsLoggedAndNothingIsSubmitted) {
    WiFiQRMManagerSetRefusesMessagesForTesting(true);
    for (const auto& c : catalogue()) {
        SCOPED_TRACE(c.name);
        Payload payload = c.payload();
        LogMark mark;
        WiFiQRMManagerSubmitMetric(c.id, payload.get());
        const std::string log = mark.since();
        size_t from = 0;
        for (const char* line : c.notCreated) {
            const size_t at = log.find(line, from);
            EXPECT_NE(at, std::string::npos) << line << "\nin: " << log;
            if (at != std::string::npos) from = at;
        }
        if (c.notCreated.empty()) EXPECT_EQ(log, "");
    }
    EXPECT_TRUE(records().empty());
}

TEST_F(QRMSubmission, SubmissionsReachTheServiceInPostingOrder) {
    std::vector<uint32_t> posted;
    for (int round = 0; round < 20; ++round) {
        for (uint32_t id : {0x90001u, 0x9000Bu, 0x9004Cu}) {
            WiFiQRMPowerStateRecord byte{uint8_t(round)}; // all three take one byte
            WiFiQRMManagerSubmitMetric(id, &byte);        // reusable as soon as the call returns
            posted.push_back(id);
        }
    }
    auto got = records();
    ASSERT_EQ(got.size(), posted.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].identifier, posted[i]) << i;
    QRMWiFiTxInhibitEvent last;
    ASSERT_TRUE(last.ParseFromString(got.back().payload));
    EXPECT_EQ(last.state(), 19u);
}

TEST_F(QRMSubmission, IdentifiersOutsideTheCatalogueAreDroppedSilently) {
    uint8_t byte = 1;
    LogMark mark;
    for (uint32_t id : {0x90014u, 0x90026u, 0x9005Cu, 0x90000u, 0xA0001u}) {
        WiFiQRMManagerSubmitMetric(id, &byte);
    }
    WiFiQRMManagerDrainForTesting();
    EXPECT_EQ(mark.since(), "");
    EXPECT_TRUE(records().empty());
}

TEST_F(QRMSubmission, RefusalsAreLoggedAndSubmitNothing) {
    struct Refusal {
        const char* name;
        std::function<void()> act;
        const char* line;
    };
    WiFiQRMLinkQualityStatsRecord eleven{};
    eleven.count = 11;
    WiFiQRMAutoJoinSessionRecord emptyAutoJoin{nullptr, 0};
    WiFiQRMNetworkTransitionSessionRecord emptyTransitions{nullptr, 0};
    uint8_t byte = 1;
    const std::vector<Refusal> refusals = {
        {"null payload", [] { WiFiQRMManagerSubmitMetric(0x90001, nullptr); },
         "WiFiQRMManagerSubmitMetric: null metricData or sQRMServerConnection"},
        {"link-quality count 11", [&] { WiFiQRMManagerSubmitMetric(0x90012, &eleven); },
         "__WiFiQRMManagerPrepareLinkQualityStatsMetric: Invalid LQM History Size 11"},
        {"empty auto-join session", [&] { WiFiQRMManagerSubmitMetric(0x9004D, &emptyAutoJoin); },
         "__WiFiQRMManagerPrepareSessionAutoJoinMetric: null autoJoinSessionMetric"},
        {"empty transition session", [&] { WiFiQRMManagerSubmitMetric(0x9004F, &emptyTransitions); },
         "__WiFiQRMManagerPrepareNetworkTransitionSessionMetric: null networkTransitionSessionMetric"},
        {"no container",
         [&] {
             qrm::MetricFactory::getSharedMetricFactory()->setRefusesContainersForTesting(true);
             WiFiQRMManagerSubmitMetric(0x90001, &byte);
             qrm::MetricFactory::getSharedMetricFactory()->setRefusesContainersForTesting(false);
         },
         "WiFiQRMManagerSubmitMetric: metric container could not be generated for metric id <0x90001>"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.name);
        LogMark mark;
        r.act();
        EXPECT_NE(mark.since().find(r.line), std::string::npos) << mark.since();
    }
    EXPECT_TRUE(records().empty());
}

TEST_F(QRMSubmission, LinkQualityCountsUpToTenAreSubmitted) {
    for (uint8_t count : {uint8_t(0), uint8_t(10)}) {
        std::filesystem::remove(qrm::MetricRecordsPath(kWiFiQRMComponentId));
        WiFiQRMLinkQualityStatsRecord record{};
        record.count = count;
        WiFiQRMManagerSubmitMetric(0x90012, &record);
        auto got = records();
        ASSERT_EQ(got.size(), 1u);
        QRMWiFiMetricsManagerLinkQualityStats m;
        ASSERT_TRUE(m.ParseFromString(got[0].payload));
        EXPECT_EQ(m.stat_record_size(), count);
    }
}

TEST_F(QRMSubmission, TextFieldsTakenOverAreReleasedAndCleared) {
    WiFiQRMLinkChangeRecord link{};
    auto element = prim::String::make("Element");
    auto data = prim::String::make("Data");
    link.wps.wpsDeviceNameElement = element.get();
    link.wps.wpsDeviceNameData = data.get();
    element->retain(); // the record's own references
    data->retain();
    WiFiQRMManagerSubmitMetric(0x90009, &link);
    EXPECT_EQ(link.wps.wpsDeviceNameElement, nullptr);
    EXPECT_EQ(link.wps.wpsDeviceNameData, nullptr);
    EXPECT_EQ(element->retainCount(), 1);
    EXPECT_EQ(data->retainCount(), 1);

    WiFiQRMNetworkPrefsRecord prefs{};
    prefs.mostUsed = 5;
    for (auto& e : prefs.mostUsedNetworks) e.bundleID = ownedString("com.corvex.app");
    WiFiQRMManagerSubmitMetric(0x90004, &prefs);
    for (const auto& e : prefs.mostUsedNetworks) EXPECT_EQ(e.bundleID, nullptr);

    auto got = records();
    ASSERT_EQ(got.size(), 2u);
    QRMWiFiMetricLinkChangeData change;
    ASSERT_TRUE(change.ParseFromString(got[0].payload));
    EXPECT_EQ(change.wps_device_name_element(), "Element");
    EXPECT_EQ(change.wps_device_name_data(), "Data");
    EXPECT_FALSE(change.has_locale());
    QRMWiFiMetricNetworkPrefs parsed;
    ASSERT_TRUE(parsed.ParseFromString(got[1].payload));
    ASSERT_EQ(parsed.most_used_networks_size(), 5);
}

TEST_F(QRMSubmission, OptionalFieldsStayUnsetWhenTheirInputIsMissing) {
    WiFiQRMUserBlacklistRecord blacklist{nullptr, 1, 2, 3, 4, 5, 6};
    WiFiQRMLastSSIDRecord names{nullptr, nullptr};
    auto notData = prim::String::make("not data");
    WiFiQRMLeakyAPRecord leaky{{1, 2, 3}, 1, notData.get(), 2, 3};
    WiFiQRMRoamStatusRecord roam{};
    roam.endTime = 900;
    auto networks = prim::array({prim::dict({{"SSID_STR", prim::str("A")}}), prim::dict({{"SSID_STR", prim::str("B")}}),
                                 prim::null(), prim::dict({{"SSID_STR", prim::str("D")}})});
    WiFiQRMBGScanBlacklistRecord bg{nullptr, networks.get()};
    LogMark mark;
    WiFiQRMManagerSubmitMetric(0x90047, &blacklist);
    WiFiQRMManagerSubmitMetric(0x90027, &names);
    WiFiQRMManagerSubmitMetric(0x90021, &leaky);
    WiFiQRMManagerSubmitMetric(0x90046, &roam);
    WiFiQRMManagerSubmitMetric(0x90055, &bg);
    const std::string log = mark.since();
    EXPECT_NE(log.find("__WiFiQRMManagerPrepareUserBlacklistMetric: null ssid"), std::string::npos);
    EXPECT_EQ(log.find("submitting lastSSID"), std::string::npos);
    EXPECT_NE(log.find("__WiFiQRMManagerPrepareLeakyAPStatsMetric: leakyApData not included"), std::string::npos);
    EXPECT_NE(log.find("__WiFiQRMManagerPrepareBGBlacklistHistory: perNetworkRecordDictionaryis NULL!"),
              std::string::npos);

    auto got = records();
    ASSERT_EQ(got.size(), 5u);
    QRMWiFiMetricsManagerUserBlacklistEvent b;
    ASSERT_TRUE(b.ParseFromString(got[0].payload));
    EXPECT_FALSE(b.has_apuuid());
    EXPECT_EQ(b.loc_state(), 6u);
    QRMWiFiMetricsManagerLastSSIDInfo n;
    ASSERT_TRUE(n.ParseFromString(got[1].payload));
    EXPECT_TRUE(n.has_timestamp());
    EXPECT_FALSE(n.has_last_ssid_attempted() || n.has_last_ssid_connected_to());
    QRMWiFiMetricsManagerLeakyAPStats l;
    ASSERT_TRUE(l.ParseFromString(got[2].payload));
    EXPECT_FALSE(l.has_leaky_ap_stats());
    EXPECT_EQ(l.oui(), std::string("\x01\x02\x03", 3));
    QRMWiFiMetricsManagerRoamStatus r;
    ASSERT_TRUE(r.ParseFromString(got[3].payload));
    EXPECT_EQ(r.latency(), 0u);
    QRMWiFiMetricsManagerBGScanBlacklistedNetworks h;
    ASSERT_TRUE(h.ParseFromString(got[4].payload));
    EXPECT_EQ(h.blacklisting_history_size(), 2); // the walk ends at the null third entry
    EXPECT_FALSE(h.has_interface_name());
}

TEST_F(QRMSubmission, EmptyInputsStillGiveTheirFields) {
    auto version = bytesWithText({0}, "");
    WiFiQRMPairlaneMigrationStats migration{120, 6};
    WiFiQRMPairlaneUsageRecord usage{};
    usage.d2dMigrationStats = &migration;
    WiFiQRMManagerSubmitMetric(0x90002, version.get());
    WiFiQRMManagerSubmitMetric(0x90013, &usage);
    auto got = records();
    ASSERT_EQ(got.size(), 2u);
    QRMWifiHardwareVersion hardware;
    ASSERT_TRUE(hardware.ParseFromString(got[0].payload));
    EXPECT_TRUE(hardware.has_hardware_version());
    EXPECT_EQ(hardware.hardware_version(), "");
    QRMWiFiMetricsManagerPairlaneUsage pairlane;
    ASSERT_TRUE(pairlane.ParseFromString(got[1].payload));
    EXPECT_FALSE(pairlane.has_timestamp());
    EXPECT_EQ(pairlane.states_size() + pairlane.services_size() + pairlane.hop_count_histogram_size(), 0);
    EXPECT_EQ(pairlane.d2d_migration_stats().session_duration(), 120u);
    EXPECT_EQ(pairlane.d2d_migration_stats().channel(), 6u);
}

TEST_F(QRMSubmission, TimesThatAreNotTimesBecomeZero) {
    WiFiQRMSoftAPRecord softAP{1, 2, -2500.0};
    WiFiQRMAutoJoinSessionEntry entry{};
    entry.began = -1;
    entry.ended = std::numeric_limits<double>::quiet_NaN();
    entry.wake = 1e30;
    WiFiQRMAutoJoinSessionRecord session{&entry, 1};
    WiFiQRMManagerSubmitMetric(0x90056, &softAP);
    WiFiQRMManagerSubmitMetric(0x9004D, &session);
    auto got = records();
    ASSERT_EQ(got.size(), 2u);
    QRMWiFiSoftAP ap;
    ASSERT_TRUE(ap.ParseFromString(got[0].payload));
    EXPECT_EQ(ap.thq_to_soft_ap_active_time_in_milliseconds(), 0u);
    QRMWiFiMetricsManagerAutoJoinSession aj;
    ASSERT_TRUE(aj.ParseFromString(got[1].payload));
    ASSERT_EQ(aj.records_size(), 1);
    EXPECT_EQ(aj.records(0).began_timestamp(), 0u);
    EXPECT_EQ(aj.records(0).ended_timestamp(), 0u);
    EXPECT_EQ(aj.records(0).wake_timestamp(), 0u);
}

TEST_F(QRMSubmission, MergedPayloadsAreCopiedAndLeftAsTheyWere) {
    QRMWiFiMetricsAssociationHistory history;
    history.add_reasons(3);
    WiFiQRMManagerSubmitMetric(0x90025, &history);
    EXPECT_FALSE(history.has_timestamp());
    EXPECT_EQ(history.reasons_size(), 1);
    auto got = records();
    ASSERT_EQ(got.size(), 1u);
    QRMWiFiMetricsAssociationHistory sent;
    ASSERT_TRUE(sent.ParseFromString(got[0].payload));
    EXPECT_TRUE(sent.has_timestamp());
}

TEST_F(QRMSubmission, WatchdogArraysWithoutEntriesAreLeftOut) {
    auto record = std::make_unique<WiFiQRMWatchdogRecord>();
    std::memset(record.get(), 0, sizeof *record);
    record->trapInfoPresent = 1;
    record->trap[1] = {{4}, 1};
    record->trap[2].count = 500; // more than the array holds: cut to it
    WiFiQRMManagerSubmitMetric(0x9000E, record.get());
    auto got = records();
    ASSERT_EQ(got.size(), 1u);
    QRMWiFiMetricsManagerWatchdogEvent m;
    ASSERT_TRUE(m.ParseFromString(got[0].payload));
    EXPECT_EQ(m.trap_info().signatures_size(), 0);
    EXPECT_EQ(m.trap_info().stack_traces_size(), 1);
    EXPECT_EQ(m.trap_info().memory_dumps_size(), 80);
    EXPECT_FALSE(m.has_join_timeout_info());
}

TEST_F(QRMSubmission, AfterTeardownNothingIsSubmitted) {
    WiFiQRMManagerReleaseServerConnection();
    WiFiQRMManagerReleaseServerConnection(); // safe twice
    uint8_t byte = 1;
    LogMark mark;
    WiFiQRMManagerSubmitMetric(0x90001, &byte);
    EXPECT_NE(mark.since().find("WiFiQRMManagerSubmitMetric: null metricData or sQRMServerConnection"),
              std::string::npos);
    EXPECT_TRUE(records().empty());
}

TEST_F(QRMSubmission, ItemsQueuedBeforeTeardownFailWithoutLosingTrack) {
    constexpr size_t kPosted = 50;
    LogMark mark;
    for (size_t i = 0; i < kPosted; ++i) {
        WiFiQRMTxInhibitRecord state{uint8_t(i)};
        WiFiQRMManagerSubmitMetric(0x9004C, &state);
    }
    WiFiQRMManagerReleaseServerConnection();
    auto count = [](const std::string& text, const std::string& line) {
        size_t n = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
        return n;
    };
    const std::string submitted = "Submitted wifi qrm metric <0x9004c> with no error";
    const std::string failed = "Failed to submit wifi qrm metric <0x9004c>";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string log;
    do {
        log = mark.since();
        if (count(log, submitted) + count(log, failed) == kPosted) break;
        std::this_thread::yield();
    } while (std::chrono::steady_clock::now() < deadline);
    ASSERT_EQ(count(log, submitted) + count(log, failed), kPosted);
    std::vector<qrm::MetricRecord> got;
    ASSERT_TRUE(qrm::ReadMetricRecords(kWiFiQRMComponentId, &got));
    EXPECT_EQ(got.size(), count(log, submitted));
}

TEST_F(QRMSubmission, ConfigurationSwitchesOneStatsReporting) {
    struct Config {
        const char* name;
        std::optional<std::vector<uint32_t>> ids;
        bool enabled;
        size_t configuring;
    };
    const std::vector<Config> configs = {
        {"twice", std::vector<uint32_t>{0x90001, 0x90024, 0x90024}, true, 2},
        {"without it", std::vector<uint32_t>{0x90001, 0x90025}, false, 0},
        {"empty", std::vector<uint32_t>{}, false, 0},
        {"none", std::nullopt, false, 0},
    };
    WiFiQRMManagerDrainForTesting(); // the registration item has run
    for (const auto& c : configs) {
        SCOPED_TRACE(c.name);
        LogMark mark;
        auto answer = qrm::ChangeConfiguration(kWiFiQRMComponentId, c.ids ? &*c.ids : nullptr);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(*answer, c.enabled);
        EXPECT_EQ(WiFiQRMManagerOneStatsReportingEnabled(), c.enabled);
        const std::string log = mark.since();
        size_t configuring = 0;
        for (size_t at = log.find("Configure Reporting of One Stats based metrics"); at != std::string::npos;
             at = log.find("Configure Reporting of One Stats based metrics", at + 1)) {
            ++configuring;
        }
        EXPECT_EQ(configuring, c.configuring);
        EXPECT_EQ(log.find("One Stats based metrics reporting Configured!") != std::string::npos, c.enabled);
        EXPECT_EQ(log.find("Reporting of One Stats based metrics not configured") != std::string::npos, !c.enabled);
    }
}

TEST_F(QRMSubmission, QueriesAreRelayedToTheManagerThread) {
    std::vector<uint32_t> asked;
    std::thread::id ranOn;
    WiFiQRMManagerSetHooks({.metricQuery = [&](uint32_t id) {
        asked.push_back(id);
        ranOn = std::this_thread::get_id();
    }});
    // The service asks from a thread of its own.
    std::thread service([] {
        for (uint32_t id : kWiFiQRMQueriableMetrics) EXPECT_TRUE(qrm::QueryMetric(id));
    });
    service.join();
    ASSERT_TRUE(tessel::runloop::RunLoop::current().runUntil([&] { return asked.size() == 24; },
                                                            std::chrono::seconds(30)));
    EXPECT_EQ(asked, std::vector<uint32_t>(std::begin(kWiFiQRMQueriableMetrics), std::end(kWiFiQRMQueriableMetrics)));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_FALSE(qrm::QueryMetric(0x90003)); // not queriable
}

TEST_F(QRMSubmission, InterfaceStatisticsRelayRunsWithoutCellular) {
    std::atomic<int> collections{0};
    std::string name = "unset";
    int32_t eventType = 0;
    WiFiQRMManagerSetHooks({.collectInterfaceStats = [&](int32_t type, bool, void*, const char(&interface)[16]) {
        eventType = type;
        name = interface;
        ++collections;
    }});
    std::atomic<bool> returned{false};
    // Posted to the main queue in the daemon; here a thread that waits for the
    // manager thread the same way.
    std::thread mainQueue([&] {
        __WiFiQRMManagerCopyCellularDataInterfaceName(4, true, nullptr, nullptr);
        returned = true;
    });
    ASSERT_TRUE(tessel::runloop::RunLoop::current().runUntil([&] { return collections.load() == 1; },
                                                            std::chrono::seconds(30)));
    mainQueue.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(eventType, 4);
    EXPECT_EQ(name, "");
}

TEST(QRMNetworkNameHash, SameNameSameTextAcrossCalls) {
    auto ssid = prim::String::make("Corvex Guest");
    auto first = prim::Ref<prim::String>::adopt(__WiFiMetricsManagerCopyHashSSID(ssid.get()));
    auto second = prim::Ref<prim::String>::adopt(__WiFiMetricsManagerCopyHashSSID(ssid.get()));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->value(), second->value());
    ASSERT_EQ(first->value().size(), 64u);
    EXPECT_EQ(first->value().find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(first->value(), hexHmac(*tessel::launchregistry::deviceIdentifierForVendor(), "Corvex Guest"));
    auto other = prim::Ref<prim::String>::adopt(__WiFiMetricsManagerCopyHashSSID(prim::String::make("Other").get()));
    ASSERT_TRUE(other);
    EXPECT_NE(other->value(), first->value());
}

} // namespace
