// Association and link metrics.
#include <cstring>
#include <initializer_list>
#include <string>

#include "wifi/daemon/metrics/wifi_qrm_catalogue.h"
#include "wifi/daemon/metrics/wifi_qrm_payloads.h"
#include "wifi_qrm_metrics.pb.h"

namespace prim = tessel::prim;
using namespace qrm::wifi;
using Message = std::unique_ptr<google::protobuf::Message>;

namespace {

template <size_t N>
std::string rawBytes(const uint8_t (&bytes)[N]) {
    return std::string(reinterpret_cast<const char*>(bytes), N);
}

// The record's reference is released and the field cleared whether or not
// the text reached the message.
template <class Set>
void takeOver(prim::String*& field, Set set) {
    if (!field) return;
    set(field->value());
    field->release();
    field = nullptr;
}

// Without a message the texts still leave the record: it never keeps them
// past the call.
void releaseAll(std::initializer_list<prim::String**> fields) {
    for (prim::String** field : fields) takeOver(*field, [](const std::string&) {});
}

// The WPS texts of both the link change and the over-the-air records, in
// record order; without a message they are only released.
template <class M>
void takeOverWps(WiFiQRMWpsTexts& wps, M* q) {
    takeOver(wps.wpsResponseType, [q](const std::string& v) { if (q) q->set_wps_response_type(v); });
    takeOver(wps.wpsManufacturerElement, [q](const std::string& v) { if (q) q->set_wps_manufacturer_element(v); });
    takeOver(wps.wpsModelName, [q](const std::string& v) { if (q) q->set_wps_model_name(v); });
    takeOver(wps.wpsModelNumber, [q](const std::string& v) { if (q) q->set_wps_model_number(v); });
    takeOver(wps.wpsPrimaryDeviceTypeCategory,
             [q](const std::string& v) { if (q) q->set_wps_primary_device_type_category(v); });
    takeOver(wps.wpsPrimaryDeviceTypeSubCategory,
             [q](const std::string& v) { if (q) q->set_wps_primary_device_type_sub_category(v); });
    takeOver(wps.wpsDeviceNameElement, [q](const std::string& v) { if (q) q->set_wps_device_name_element(v); });
    takeOver(wps.wpsDeviceNameData, [q](const std::string& v) { if (q) q->set_wps_device_name_data(v); });
    takeOver(wps.wpsConfigMethods, [q](const std::string& v) { if (q) q->set_wps_config_methods(v); });
}

template <class M>
void setHistory(M* m, const WiFiQRMLqmHistoryBlock& h) {
    auto put = [](google::protobuf::RepeatedField<uint32_t>* out, const uint32_t (&values)[kWiFiQRMLqmHistoryLength]) {
        out->Clear();
        out->Add(values, values + kWiFiQRMLqmHistoryLength);
    };
    put(m->mutable_rssi_historys(), h.rssi);
    put(m->mutable_tx_per_historys(), h.txPer);
    put(m->mutable_tx_frms_historys(), h.txFrms);
    put(m->mutable_fw_tx_per_historys(), h.fwTxPer);
    put(m->mutable_fw_tx_frms_historys(), h.fwTxFrms);
    put(m->mutable_bcn_frms_historys(), h.bcnFrms);
    put(m->mutable_bcn_per_historys(), h.bcnPer);
    m->set_gateway_arp_history(h.gatewayARPHistory);
}

Message associationFailure(void* payload) {
    auto* p = static_cast<const WiFiQRMAssociationFailureRecord*>(payload);
    auto m = WiFiQRMNewMessage<QRMWifiAssociation>(kWiFiQRMSubmit, "%s: null wifiAssociationFailureMetric\n");
    if (!m) return nullptr;
    m->set_error(p->error);
    m->set_deauth_reason(p->deauthReason);
    m->set_deauth_source_oui(WiFiQRMOUIBytes(p->deauthSourceOui));
    m->set_channel(p->channel);
    m->set_signal(p->signal);
    m->set_bssid_oui(WiFiQRMOUIBytes(p->bssidOui));
    m->set_security(std::string(p->security));
    m->set_timestamp(WiFiQRMTimestamp());
    return m;
}

Message dhcpLatency(void* payload) {
    auto* p = static_cast<const WiFiQRMDHCPLatencyRecord*>(payload);
    auto m = WiFiQRMNewMessage<QRMWiFiMetricIPv4DHCPLatency>(kWiFiQRMSubmit, "%s: null wifiIPv4Metric\n");
    if (!m) return nullptr;
    m->set_dhcp_latency_milli_secs(p->latencyMilliSecs);
    m->set_security_type(p->securityType);
    m->set_dhcp_lease_mins(p->leaseMins);
    m->set_timestamp(WiFiQRMTimestamp());
    return m;
}

Message rssiHistory(void* payload) {
    auto* p = static_cast<const WiFiQRMLqmHistoryBlock*>(payload);
    auto m = WiFiQRMNewMessage<QRMWiFiMetricRssiHistory>(kWiFiQRMSubmit, "%s: null QRMWiFiMetricRssiHistory\n");
    if (!m) return nullptr;
    m->set_timestamp(WiFiQRMTimestamp());
    setHistory(m.get(), *p);
    return m;
}

Message linkChange(void* payload) {
    auto* p = static_cast<WiFiQRMLinkChangeRecord*>(payload);
    auto m = WiFiQRMNewMessage<QRMWiFiMetricLinkChangeData>(kWiFiQRMSubmit, "%s: null QRMWiFiMetricLinkChangeData\n");
    if (!m) {
        releaseAll({&p->locale, &p->countryCode});
        takeOverWps(p->wps, static_cast<QRMWiFiMetricLinkChangeData*>(nullptr));
        return nullptr;
    }
    setHistory(m.get(), p->history);
    m->set_is_link_up(p->isLinkUp != 0);
    m->set_is_in_vol(p->isInVol != 0);
    m->set_reason(p->reason);
    m->set_subreason(p->subreason);
    m->set_channel(p->channel);
    m->set_channel_width(p->channelWidth);
    m->set_phy_mode(p->phyMode);
    m->set_flags(uint32_t(p->pairlaneSyncState) << 16 | p->flags);
    m->set_oui(WiFiQRMOUIBytes(p->oui));
    m->set_security_type(p->securityType);
    m->set_wpa_protocol(p->wpaProtocol);
    m->set_mcast_cipher(p->mcastCipher);
    m->set_ucast_cipher(p->ucastCipher);
    m->set_akm_suites(p->akmSuites);
    m->set_capabilities(p->capabilities);
    m->set_ht_info(p->htInfo);
    m->set_ht_extended(p->htExtended);
    m->set_ht_tx_bf(p->htTxBf);
    m->set_ht_a_sel(p->htASel);
    m->set_ht_ampdu_params(p->htAmpduParams);
    m->set_ht_supported_mcs_set(rawBytes(p->htSupportedMcsSet));
    m->set_vht_info(p->vhtInfo);
    m->set_vht_supported_mcs_set(rawBytes(p->vhtSupportedMcsSet));
    auto* q = m.get();
    takeOver(p->locale, [q](const std::string& v) { q->set_locale(v); });
    takeOver(p->countryCode, [q](const std::string& v) { q->set_country_code(v); });
    m->set_association_duration(p->associationDuration);
    takeOverWps(p->wps, q);
    m->set_timestamp(WiFiQRMTimestamp());
    WiFiLoggingPrint(kWiFiLogNotice,
                     "%s: QFA Metrics submitted in link change metric: Metric Container has: Locale: %@  CountryCode: "
                     "%@ wpsDeviceNameElement: %@ wpsManufacturerElement: %@ wpsModelName: %@ wpsModelNumber: %@ \n",
                     kWiFiQRMSubmit, m->locale(), m->country_code(), m->wps_device_name_element(),
                     m->wps_manufacturer_element(), m->wps_model_name(), m->wps_model_number());
    return m;
}

Message linkQualityStats(void* payload) {
    static const char* const kStep = "__WiFiQRMManagerPrepareLinkQualityStatsMetric";
    auto* p = static_cast<const WiFiQRMLinkQualityStatsRecord*>(payload);
    auto m = WiFiQRMNewMessage<QRMWiFiMetricsManagerLinkQualityStats>(kStep, "%s: null wifiLinkQualityMetric\n");
    if (!m) return nullptr;
    // The record has room for ten; a larger count would read past it.
    if (p->count > kWiFiQRMLinkQualityRecordsMax) {
        WiFiLoggingPrint(kWiFiLogError, "%s: Invalid LQM History Size %d\n", kStep, int(p->count));
        WiFiLoggingPrint(kWiFiLogError, "%s: null wifiLinkQualityMetric\n", kStep);
        return nullptr;
    }
    m->set_timestamp(WiFiQRMTimestamp());
    for (size_t i = 0; i < p->count; ++i) {
        const WiFiQRMLinkQualityRecord& r = p->records[i];
        QRMWifiLinkQualityRecord* s = m->add_stat_record();
        s->set_tx_frames(r.txFrames);
        s->set_tx_fail(r.txFail);
        s->set_tx_retrans(r.txRetrans);
        s->set_bcn_sched(r.bcnSched);
        s->set_bcn_rcvs(r.bcnRcvs);
        s->set_fw_tx_frames(r.fwTxFrames);
        s->set_fw_tx_fail(r.fwTxFail);
        s->set_fw_tx_retrans(r.fwTxRetrans);
        s->set_rx_frames(r.rxFrames);
        s->set_rssi(r.rssi);
        s->set_trg_disc(r.trgDisc);
        s->set_gw_arp_expiry(r.gwArpExpiry);
        s->set_usr_input(r.usrInput);
        s->set_tx_per_sign(r.txPerSign);
        s->set_fw_tx_per_sign(r.fwTxPerSign);
        s->set_bcn_per_sign(r.bcnPerSign);
        s->set_symp_sign(r.sympSign);
        s->set_net_score(r.netScore);
        s->set_usr_impact(r.usrImpact);
        s->set_symp_qrm_code(r.sympQrmCode);
        s->set_arp_failure_count(r.arpFailureCount);
        s->set_dns_servers_impacted(r.dnsServersImpacted);
        s->set_dns_servers_total(r.dnsServersTotal);
        s->set_gate_open_time(r.gateOpenTime);
        s->set_traffic_watch_rx(r.trafficWatchRx);
        s->set_traffic_watch_duration(r.trafficWatchDuration);
        s->set_traffic_watch_time(r.trafficWatchTime);
        s->set_valid_state(r.validState);
    }
    return m;
}

Message leakyAP(void* payload) {
    static const char* const kStep = "__WiFiQRMManagerPrepareLeakyAPStatsMetric";
    auto* p = static_cast<const WiFiQRMLeakyAPRecord*>(payload);
    auto m = WiFiQRMNewMessage<QRMWiFiMetricsManagerLeakyAPStats>(kStep, "%s: wifiLeakyAPMetric NULL\n",
                                                                  "%s: null wifiLeakyAPMetric\n");
    if (!m) return nullptr;
    m->set_timestamp(WiFiQRMTimestamp());
    m->set_version(p->version);
    m->set_leaky_ap_decision(p->decision);
    m->set_hash_code(p->hashCode);
    // Making the OUI's data value is the only step that can fail on its own;
    // in memory it cannot, so the OUI and the statistics always follow.
    m->set_oui(WiFiQRMOUIBytes(p->oui));
    const prim::Data* stats = p->leakyApStats && p->leakyApStats->typeID() == prim::Data::staticTypeID()
                                  ? static_cast<const prim::Data*>(p->leakyApStats)
                                  : nullptr;
    if (!stats) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: leakyApData not included\n", kStep);
    } else {
        m->set_leaky_ap_stats(std::string(reinterpret_cast<const char*>(stats->bytes().data()), stats->size()));
    }
    return m;
}

Message activeProbe(void* payload) {
    static const char* const kStep = "__WiFiQRMManagerPrepareActiveProbeStatsMetric";
    auto* p = static_cast<const WiFiQRMActiveProbeRecord*>(payload);
    auto m = WiFiQRMNewMessage<QRMWiFiMetricActiveProbeStats>(kStep, "%s: activeProbeMetric NULL\n",
                                                              "%s: null activeProbeMetric\n");
    if (!m) return nullptr;
    m->set_avg_rtt_large_pkt_size(p->avgRTTLarge);
    m->set_avg_rtt_medium_pkt_size(p->avgRTTMedium);
    m->set_avg_rtt_small_pkt_size(p->avgRTTSmall);
    m->set_max_rtt_large_pkt_size(p->maxRTTLarge);
    m->set_max_rtt_medium_pkt_size(p->maxRTTMedium);
    m->set_max_rtt_small_pkt_size(p->maxRTTSmall);
    m->set_min_rtt_large_pkt_size(p->minRTTLarge);
    m->set_min_rtt_medium_pkt_size(p->minRTTMedium);
    m->set_min_rtt_small_pkt_size(p->minRTTSmall);
    m->set_per_large_pkt_size(p->perLarge);
    m->set_per_medium_pkt_size(p->perMedium);
    m->set_per_small_pkt_size(p->perSmall);
    m->set_timestamp(WiFiQRMTimestamp());
    return m;
}

std::string dataText(const prim::Data* data) {
    return std::string(reinterpret_cast<const char*>(data->bytes().data()), data->size());
}

Message lastSSID(void* payload) {
    static const char* const kStep = "__WiFiQRMManagerPrepareLastSSIDInfoMetric";
    auto* p = static_cast<const WiFiQRMLastSSIDRecord*>(payload);
    auto m = WiFiQRMNewMessage<QRMWiFiMetricsManagerLastSSIDInfo>(kStep, "%s: lastSSIDInfo  is NULL\n",
                                                                  "%s: null lastSSIDInfoMetric\n");
    if (!m) return nullptr;
    m->set_timestamp(WiFiQRMTimestamp());
    if (p->lastSSIDAttempted) m->set_last_ssid_attempted(dataText(p->lastSSIDAttempted));
    if (p->lastSSIDConnectedTo) m->set_last_ssid_connected_to(dataText(p->lastSSIDConnectedTo));
    if (m->has_last_ssid_attempted()) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: submitting lastSSIDAttemptedStr:%@, \n", kStep,
                         m->last_ssid_attempted());
    }
    if (m->has_last_ssid_connected_to()) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: submitting lastSSIDConnectedToStr:%@\n", kStep,
                         m->last_ssid_connected_to());
    }
    return m;
}

Message roamStatus(void* payload) {
    static const char* const kStep = "__WiFiQRMManagerPrepareRoamStatusMetric";
    auto* p = static_cast<const WiFiQRMRoamStatusRecord*>(payload);
    auto m = WiFiQRMNewMessage<QRMWiFiMetricsManagerRoamStatus>(kStep, "%s: roamStatusMetric is NULL\n",
                                                                "%s: null roamStatusMetric\n");
    if (!m) return nullptr;
    m->set_latency(p->startTime && p->endTime ? static_cast<uint32_t>(p->endTime - p->startTime) : 0);
    m->set_security_type(p->securityType);
    m->set_flags(p->flags);
    m->set_status(p->status);
    m->set_reason(p->reason);
    m->set_profile_type(p->profileType);
    m->set_origin_rssi(p->originRssi);
    m->set_target_rssi(p->targetRssi);
    m->set_origin_channel(p->originChannel);
    m->set_target_channel(p->targetChannel);
    m->set_origin_oui(WiFiQRMOUIBytes(p->originOui));
    m->set_target_oui(WiFiQRMOUIBytes(p->targetOui));
    m->set_timestamp(WiFiQRMTimestamp());
    WiFiLoggingPrint(kWiFiLogNotice, "%s: submitting QRM metric %@\n", kStep, m->ShortDebugString());
    return m;
}

// No timestamp on this one.
Message otaSystemInfo(void* payload) {
    static const char* const kStep = "__WiFiQRMManagerPrepareOtaSystemInfoData";
    auto* p = static_cast<WiFiQRMOtaSystemInfoRecord*>(payload);
    auto m = WiFiQRMNewMessage<QRMWiFiOtaSystemInfo>(kStep, "%s: null QRMWiFiMetricOtaSystemInfoData\n");
    if (!m) {
        releaseAll({&p->bssid, &p->ssid});
        takeOverWps(p->wps, static_cast<QRMWiFiOtaSystemInfo*>(nullptr));
        return nullptr;
    }
    if (p->beacon) {
        m->set_beacon_info(std::string(reinterpret_cast<const char*>(p->beacon->bytes), p->beacon->length));
        WiFiLoggingPrint(kWiFiLogNotice, "%s: QFA OtaSystemInfo beacon submitted with length %d \n\n", kStep,
                         int(p->beacon->length));
    }
    auto* q = m.get();
    takeOver(p->bssid, [q](const std::string& v) { q->set_bssid(v); });
    takeOver(p->ssid, [q](const std::string& v) { q->set_ssid(v); });
    takeOverWps(p->wps, q);
    WiFiLoggingPrint(kWiFiLogNotice,
                     "%s: QFA Metrics submitted in OtaSystemInfo : Metric Container has: bssid: %@  ssid: %@ "
                     "wpsDeviceNameElement: %@ wpsManufacturerElement: %@ wpsModelName: %@ wpsModelNumber: %@\n",
                     kStep, m->bssid(), m->ssid(), m->wps_device_name_element(), m->wps_manufacturer_element(),
                     m->wps_model_name(), m->wps_model_number());
    return m;
}

Message actionFrame(void* payload) {
    static const char* const kStep = "__WiFiQRMManagerPrepareActionFrameEventMetric";
    auto* p = static_cast<const WiFiQRMActionFrameRecord*>(payload);
    auto m = WiFiQRMNewMessage<QRMWiFiActionFrameEvent>(kStep, "%s: afMetric is NULL\n", "%s: null afMetric\n");
    if (!m) return nullptr;
    m->set_oui(WiFiQRMOUIBytes(p->oui));
    m->set_environment_type(p->environmentType);
    m->set_category_code(p->categoryCode);
    m->set_action_code(p->actionCode);
    m->set_dialog_token(p->dialogToken);
    m->set_status(p->status);
    m->set_frame_type(p->frameType);
    m->set_btm_disassociation_timeout(p->btmDisassociationTimeout);
    m->set_btm_validity_interval(p->btmValidityInterval);
    m->set_btm_termination_duration(p->btmTerminationDuration);
    m->set_btm_has_preferred_candidate_list(p->btmHasPreferredCandidateList);
    m->set_btm_abridged(p->btmAbridged);
    m->set_btm_disassociation_imminent(p->btmDisassociationImminent);
    m->set_btm_bss_termination_included(p->btmBssTerminationIncluded);
    m->set_btm_ess_termination_included(p->btmEssTerminationIncluded);
    m->set_timestamp(WiFiQRMTimestamp());
    WiFiLoggingPrint(kWiFiLogNotice, "%s: submitting QRM metric %@\n", kStep, m->ShortDebugString());
    return m;
}

} // namespace

WiFiQRMBuilder WiFiQRMLinkCatalogueBuilder(uint32_t metricId) {
    switch (metricId) {
    case 0x90003: return associationFailure;
    case 0x90007: return dhcpLatency;
    case 0x90009: return linkChange;
    case 0x9000A: return rssiHistory;
    case 0x90012: return linkQualityStats;
    case 0x90021: return leakyAP;
    case 0x90023: return activeProbe;
    case 0x90027: return lastSSID;
    case 0x90046: return roamStatus;
    case 0x9005A: return otaSystemInfo;
    case 0x9005B: return actionFrame;
    default: return nullptr;
    }
}
