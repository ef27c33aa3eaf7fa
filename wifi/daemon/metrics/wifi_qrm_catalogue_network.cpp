// Known-network, blacklist, auto-join and network-transition metrics.
#include <algorithm>
#include <cmath>
#include <string>

#include "wifi/daemon/metrics/wifi_qrm_catalogue.h"
#include "wifi/daemon/metrics/wifi_qrm_manager.h"
#include "wifi/daemon/metrics/wifi_qrm_payloads.h"
#include "wifi_qrm_metrics.pb.h"

namespace prim = tessel::prim;
using namespace qrm::wifi;
using Message = std::unique_ptr<google::protobuf::Message>;

namespace {

// Wall-clock microseconds held as doubles; negative or unrepresentable
// values are not times and become 0.
uint64_t truncated(double v) {
    return std::isfinite(v) && v >= 0 && v < 18446744073709551616.0 ? static_cast<uint64_t>(v) : 0;
}

// The OUI's three bytes as one integer, first byte highest (as it is written).
uint32_t ouiValue(const WiFiQRMOUI& oui) { return uint32_t(oui[0]) << 16 | uint32_t(oui[1]) << 8 | oui[2]; }

Message networkPrefs(void* payload) {
    auto* p = static_cast<WiFiQRMNetworkPrefsRecord*>(payload);
    // The bundle identifiers leave the record on every path, as they would
    // have with a message.
    const size_t entries = std::min<size_t>(p->mostUsed, kWiFiQRMMostUsedNetworksMax);
    auto m = WiFiQRMNewMessage<QRMWiFiMetricNetworkPrefs>(kWiFiQRMSubmit, "%s: null wifiNetworkPrefsMetric\n");
    if (!m) {
        for (size_t i = 0; i < entries; ++i) {
            prim::String*& id = p->mostUsedNetworks[i].bundleID;
            if (id) id->release();
            id = nullptr;
        }
        return nullptr;
    }
    m->set_atj_enabled(p->atjEnabled != 0);
    m->set_atj_canceled_count(p->atjCanceledCount);
    m->set_atj_used_count(p->atjUsedCount);
    m->set_adhoc_nets_count(p->adhoc);
    m->set_pref_nets_count(p->preferred);
    m->set_captive_nets_count(p->captive);
    m->set_corvex_pers_hotspot_nets_count(p->personalHotspot);
    m->set_wapi_nets_count(p->wapi);
    m->set_hidden_nets_count(p->hidden);
    m->set_wep_nets_count(p->wep);
    m->set_wpa_nets_count(p->wpa);
    m->set_eap_nets_count(p->eap);
    m->set_open_non_captive_nets_count(p->openNonCaptive);
    m->set_most_used_count(p->mostUsed);
    m->set_timestamp(WiFiQRMTimestamp());
    // The record holds five entries; a larger count never reads past them.
    for (size_t i = 0; i < entries; ++i) {
        WiFiQRMMostUsedNetworkEntry& e = p->mostUsedNetworks[i];
        QRMWifiMostUsedNetworks* n = m->add_most_used_networks();
        n->set_ap_oui(ouiValue(e.apOUI));
        n->set_security_type(e.security[0]);
        n->set_security_type(n->security_type() | uint32_t(e.security[1]) << 8);
        n->set_security_type(n->security_type() | uint32_t(e.security[2]) << 16);
        n->set_security_type(n->security_type() | uint32_t(e.securityFlag & 1) << 24);
        n->set_time_used(e.timeUsed);
        n->set_network_score_bit_map(e.networkScoreBitMap);
        n->set_switched_away_from_count(e.switchedAwayFromCount);
        n->set_switch_to_count(e.switchToCount);
        n->set_network_score(e.networkScore);
        if (e.bundleID) {
            n->set_bundle_id(e.bundleID->value());
            e.bundleID->release();
            e.bundleID = nullptr;
        }
    }
    return m;
}

Message customNetworkSetting(void* payload) {
    auto* p = static_cast<const WiFiQRMCustomNetworkSettingRecord*>(payload);
    auto m = WiFiQRMNewMessage<QRMWiFiMetricCustomNetworkSetting>(kWiFiQRMSubmit,
                                                                  "%s: null QRMWiFiMetricCustomNetworkSetting\n");
    if (!m) return nullptr;
    m->set_custom_network_count(p->customNetworkCount);
    m->set_total_network_count(p->totalNetworkCount);
    m->set_dhcp_set_count(p->dhcpSetCount);
    m->set_bootp_set_count(p->bootpSetCount);
    m->set_static_set_count(p->staticSetCount);
    m->set_manual_proxy_set_count(p->manualProxySetCount);
    m->set_auto_proxy_set_count(p->autoProxySetCount);
    m->set_timestamp(WiFiQRMTimestamp());
    return m;
}

Message knownNetworksEvent(void* payload) {
    auto* p = static_cast<const WiFiQRMKnownNetworksEventRecord*>(payload);
    auto m = WiFiQRMNewMessage<QRMWiFiMetricsKnownNetworksEvent>(kWiFiQRMSubmit,
                                                                 "%s: null QRMWiFiMetricsKnownNetworksEvent\n");
    if (!m) return nullptr;
    m->set_event_type(p->eventType);
    m->set_network_type_bit_map(p->networkTypeBitMap);
    m->set_network_security(p->networkSecurity);
    m->set_oui(WiFiQRMOUIBytes(p->oui));
    m->set_timestamp(WiFiQRMTimestamp());
    return m;
}

Message userBlacklist(void* payload) {
    static const char* const kStep = "__WiFiQRMManagerPrepareUserBlacklistMetric";
    auto* p = static_cast<const WiFiQRMUserBlacklistRecord*>(payload);
    auto m = WiFiQRMNewMessage<QRMWiFiMetricsManagerUserBlacklistEvent>(kStep, "%s: user blacklist event is null\n",
                                                                        "%s: null userBlacklistMetric\n");
    if (!m) return nullptr;
    if (!p->ssid) {
        WiFiLoggingPrint(kWiFiLogError, "%s: null ssid\n", kStep);
    } else if (auto hash = prim::Ref<prim::String>::adopt(__WiFiMetricsManagerCopyHashSSID(p->ssid))) {
        m->set_apuuid(hash->value());
    } else {
        WiFiLoggingPrint(kWiFiLogError, "%s: failed to hash ssid\n", kStep);
    }
    m->set_security_type(p->securityType);
    m->set_event_type(p->eventType);
    m->set_trigger(p->trigger);
    m->set_blacklist_duration(p->blacklistDuration);
    m->set_dst_change(p->dstChange);
    m->set_loc_state(p->locState);
    m->set_timestamp(WiFiQRMTimestamp());
    WiFiLoggingPrint(kWiFiLogNotice, "%s: submitting QRM metric %@\n", kStep, m->ShortDebugString());
    return m;
}

Message bgScanBlacklist(void* payload) {
    static const char* const kStep = "__WiFiQRMManagerPrepareBGBlacklistHistory";
    auto* p = static_cast<const WiFiQRMBGScanBlacklistRecord*>(payload);
    auto m = WiFiQRMNewMessage<QRMWiFiMetricsManagerBGScanBlacklistedNetworks>(
        kStep, "%s: bgScanBlacklisting metric allocation failed!\n", "%s: null blacklistingHistory\n");
    if (!m) return nullptr;
    m->set_timestamp(WiFiQRMTimestamp());
    if (p->interfaceName) m->set_interface_name(p->interfaceName->value());
    if (!p->networks) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: bgScanBlacklistingHistory is NULL\n", kStep);
        return m;
    }
    if (p->networks->empty()) {
        WiFiLoggingPrint(kWiFiLogNotice,
                         "%s: #entries for bgScan Blacklisting history records across networks is '0'\n", kStep);
        return m;
    }
    for (size_t i = 0; i < p->networks->size(); ++i) {
        auto network = p->networks->get<prim::Dictionary>(i);
        if (!network) {
            WiFiLoggingPrint(kWiFiLogError, "%s: perNetworkRecordDictionaryis NULL!\n", kStep);
            break;
        }
        if (WiFiQRMMessagesRefused()) {
            WiFiLoggingPrint(kWiFiLogError, "%s: records allocation failed\n", kStep);
            break;
        }
        QRMWiFiMetricsManagerBlacklistedNetworkInfo info;
        if (auto ssid = network->get<prim::String>("SSID_STR")) {
            if (auto hash = prim::Ref<prim::String>::adopt(__WiFiMetricsManagerCopyHashSSID(ssid.get()))) {
                info.set_ssid_hash(hash->value());
            }
        }
        if (auto flags = network->get<prim::Number>("bgScanBlacklistedNetworkFlags")) {
            if (auto exact = flags->exactInt64(); exact && *exact >= INT32_MIN && *exact <= UINT32_MAX) {
                info.set_network_flags(static_cast<int32_t>(*exact));
            }
        }
        if (auto instances = network->getArray("bgScanBlackListingHistory")) {
            for (size_t j = 0; j < instances->size(); ++j) {
                auto instance = instances->get<prim::Dictionary>(j);
                if (!instance) continue;
                QRMWiFiMetricsManagerBlacklistingInstanceInfo* record = info.add_blacklisting_record();
                if (auto reason = instance->get<prim::Number>("bgScanBlacklistingReasonNum")) {
                    record->set_blacklisting_reason(static_cast<uint32_t>(reason->uint64Value()));
                }
                if (auto stamp = instance->get<prim::Number>("bgScanBlacklistingTimeStamp")) {
                    record->set_blacklisting_timestamp(stamp->uint64Value());
                }
            }
        }
        *m->add_blacklisting_history() = std::move(info);
    }
    return m;
}

Message autoJoinSession(void* payload) {
    static const char* const kStep = "__WiFiQRMManagerPrepareSessionAutoJoinMetric";
    auto* p = static_cast<const WiFiQRMAutoJoinSessionRecord*>(payload);
    auto m = WiFiQRMNewMessage<QRMWiFiMetricsManagerAutoJoinSession>(kStep, "%s: ajSessionMetric is NULL\n",
                                                                     "%s: null autoJoinSessionMetric\n");
    if (!m) return nullptr;
    if (p->count == 0 || !p->records) {
        WiFiLoggingPrint(kWiFiLogError, "%s: null autoJoinSessionMetric\n", kStep);
        return nullptr;
    }
    for (uint16_t i = 0; i < p->count; ++i) {
        const WiFiQRMAutoJoinSessionEntry& e = p->records[i];
        QRMWiFiMetricsManagerAutoJoinRecord* r = m->add_records();
        r->set_began_timestamp(truncated(e.began));
        r->set_ended_timestamp(truncated(e.ended));
        r->set_wake_timestamp(truncated(e.wake));
        r->set_entered_known_network_geotag_location_time_stamp(truncated(e.enteredKnownNetworkGeotagLocation));
        r->set_state(e.state);
        r->set_retry_index(e.retryIndex);
        for (uint16_t count : e.excludedDueToBlacklistReason) {
            r->add_scanned_networks_excluded_from_aj_due_to_blacklist_reason_counts(count);
        }
        r->set_scan_types(e.scanTypes);
        r->set_last_scan_type(e.lastScanType);
        r->set_reset_types(e.resetTypes);
        r->set_reset_reason(e.resetReason);
        r->set_last_scan_error(e.lastScanError);
        r->set_scan_result_found(e.scanResultFound);
        r->set_known_networks_found_in_scans(e.knownNetworksFoundInScans);
        r->set_rssi_bitmap(e.rssiBitmap);
        r->set_cca_bitmap(e.ccaBitmap);
        r->set_band_scan_count24(e.bandScanCount24);
        r->set_band_scan_count5(e.bandScanCount5);
    }
    m->set_timestamp(WiFiQRMTimestamp());
    return m;
}

Message autoJoinCumulative(void* payload) {
    static const char* const kStep = "__WiFiQRMManagerPrepareCumulativeAutoJoinMetric";
    auto* p = static_cast<const WiFiQRMAutoJoinCumulativeRecord*>(payload);
    auto m = WiFiQRMNewMessage<QRMWiFiMetricsManagerAutoJoinCumulative>(kStep, "%s: cumulativeMetric is NULL\n",
                                                                        "%s: null cumulativeAutoJoinMetric\n");
    if (!m) return nullptr;
    m->set_timestamp(WiFiQRMTimestamp());
    for (uint16_t count : p->excludedDueToAJBlacklist) m->add_excluded_due_to_aj_blacklist_count(count);
    for (uint16_t count : p->scanTypesCount) m->add_scan_types_count(count);
    m->set_user_chose_to_associate_to_aj_blacklisted_count(p->userChoseToAssociateToAJBlacklisted);
    m->set_aj_scans_performed_with_location(p->scansWithLocation);
    m->set_aj_scans_performed_without_location(p->scansWithoutLocation);
    m->set_did_assoc_to5_ghz_after_broadcast_periodic_all_band_scan_count(
        p->didAssocTo5GHzAfterBroadcastPeriodicAllBandScan);
    m->set_rssi_bitmap(p->rssiBitmap);
    m->set_cca_bitmap(p->ccaBitmap);
    m->set_band_scan_count5(p->bandScanCount5);
    m->set_band_scan_count24(p->bandScanCount24);
    return m;
}

Message networkTransitionSession(void* payload) {
    static const char* const kStep = "__WiFiQRMManagerPrepareNetworkTransitionSessionMetric";
    auto* p = static_cast<const WiFiQRMNetworkTransitionSessionRecord*>(payload);
    auto m = WiFiQRMNewMessage<QRMWiFiMetricsManagerNetworkTransitionSession>(
        kStep, "%s: ntSessionMetric is NULL\n", "%s: null networkTransitionSessionMetric\n");
    if (!m) return nullptr;
    if (p->count == 0 || !p->records) {
        WiFiLoggingPrint(kWiFiLogError, "%s: null networkTransitionSessionMetric\n", kStep);
        return nullptr;
    }
    for (uint16_t i = 0; i < p->count; ++i) {
        const WiFiQRMNetworkTransitionEntry& e = p->records[i];
        QRMWiFiMetricsManagerNetworkTransitionRecord* r = m->add_records();
        r->set_began_timestamp(truncated(e.began));
        r->set_ended_timestamp(truncated(e.ended));
        r->set_state(e.state);
        r->set_errors(e.errors);
        r->set_trigger(e.trigger);
        for (uint16_t count : e.channelScanCount) r->add_channel_scan_count(count);
    }
    m->set_timestamp(WiFiQRMTimestamp());
    return m;
}

// No timestamp on this one.
Message networkTransitionCumulative(void* payload) {
    static const char* const kStep = "__WiFiQRMManagerPrepareNetworkTransitionCumulativeMetric";
    auto* p = static_cast<const WiFiQRMNetworkTransitionCumulativeRecord*>(payload);
    auto m = WiFiQRMNewMessage<QRMWiFiMetricsManagerNetworkTransitionCumulative>(kStep, "%s: ntCumulative is NULL\n");
    if (!m) return nullptr;
    for (uint16_t count : p->channelScanCount) m->add_channel_scan_count(count);
    m->set_colocated_networks_found_count(p->colocatedNetworksFound);
    return m;
}

} // namespace

WiFiQRMBuilder WiFiQRMNetworkCatalogueBuilder(uint32_t metricId) {
    switch (metricId) {
    case 0x90004: return networkPrefs;
    case 0x9000C: return customNetworkSetting;
    case 0x90011: return knownNetworksEvent;
    case 0x90047: return userBlacklist;
    case 0x90055: return bgScanBlacklist;
    case 0x9004D: return autoJoinSession;
    case 0x9004E: return autoJoinCumulative;
    case 0x9004F: return networkTransitionSession;
    case 0x90050: return networkTransitionCumulative;
    default: return nullptr;
    }
}
