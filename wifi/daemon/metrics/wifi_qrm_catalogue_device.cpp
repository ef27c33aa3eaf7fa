// Device, power and usage metrics.
#include <cstring>
#include <string>

#include "wifi/daemon/metrics/wifi_qrm_catalogue.h"
#include "wifi_qrm_metrics.pb.h"
#include "wifi/daemon/metrics/wifi_qrm_payloads.h"

using namespace qrm::wifi;
using Message = std::unique_ptr<google::protobuf::Message>;

namespace {

Message powerState(void* payload) {
    auto* p = static_cast<const WiFiQRMPowerStateRecord*>(payload);
    auto m = WiFiQRMNewMessage<QRMWifiPowerState>(kWiFiQRMSubmit, "%s: null wifiPowerState\n");
    if (!m) return nullptr;
    m->set_power_state(p->powerState != 0);
    m->set_timestamp(WiFiQRMTimestamp());
    return m;
}

Message hardwareVersion(void* payload) {
    auto* p = static_cast<const WiFiQRMHardwareVersionRecord*>(payload);
    auto m = WiFiQRMNewMessage<QRMWifiHardwareVersion>(kWiFiQRMSubmit, "%s: null wifiHardwareVersionMetric\n");
    if (!m) return nullptr;
    m->set_hardware_version(std::string(p->version));
    m->set_timestamp(WiFiQRMTimestamp());
    return m;
}

Message hotspotTransport(void* payload) {
    auto* p = static_cast<const WiFiQRMHotspotTransportRecord*>(payload);
    auto m = WiFiQRMNewMessage<QRMWiFiMetricHotspotTransportType>(kWiFiQRMSubmit, "%s: null wifihsTransportMetric\n");
    if (!m) return nullptr;
    m->set_wifi(p->wifi);
    m->set_bt(p->bt);
    m->set_usb(p->usb);
    m->set_timestamp(WiFiQRMTimestamp());
    return m;
}

Message tetheredOUI(void* payload) {
    auto* p = static_cast<const WiFiQRMTetheredOUIRecord*>(payload);
    auto m = WiFiQRMNewMessage<QRMWifiMetricWiFiTetheredDeviceOUI>(kWiFiQRMSubmit, "%s: null wifiTetheredOUIMetric\n");
    if (!m) return nullptr;
    m->set_tethered_oui(WiFiQRMOUIBytes(p->oui));
    m->set_timestamp(WiFiQRMTimestamp());
    return m;
}

Message interfaceStats(void* payload) {
    auto* p = static_cast<const WiFiQRMInterfaceStatsRecord*>(payload);
    auto m = WiFiQRMNewMessage<QRMWiFiMetricInterfaceStats>(kWiFiQRMSubmit, "%s: null wifiInterfaceStatsMetric\n");
    if (!m) return nullptr;
    m->set_wifi_a2dp_rx_bytes(p->wifiA2dpRxBytes);
    m->set_wifi_sco_rx_bytes(p->wifiScoRxBytes);
    m->set_wifi_rx_bytes(p->wifiRxBytes);
    m->set_wifi_hid_rx_bytes(p->wifiHidRxBytes);
    m->set_cellular_data_rx_bytes(p->cellularDataRxBytes);
    m->set_wifi_a2dp_tx_bytes(p->wifiA2dpTxBytes);
    m->set_wifi_sco_tx_bytes(p->wifiScoTxBytes);
    m->set_wifi_tx_bytes(p->wifiTxBytes);
    m->set_wifi_hid_tx_bytes(p->wifiHidTxBytes);
    m->set_cellular_data_tx_bytes(p->cellularDataTxBytes);
    m->set_stats_collection_minutes(p->statsCollectionMinutes);
    m->set_wifi_assoc_minutes(p->wifiAssocMinutes);
    m->set_a2dp_assoc_minutes(p->a2dpAssocMinutes);
    m->set_sco_assoc_minutes(p->scoAssocMinutes);
    m->set_hid_assoc_minutes(p->hidAssocMinutes);
    m->set_timestamp(WiFiQRMTimestamp());
    return m;
}

Message wowState(void* payload) {
    auto* p = static_cast<const WiFiQRMWowStateRecord*>(payload);
    auto m = WiFiQRMNewMessage<QRMWiFiMetricWowState>(kWiFiQRMSubmit, "%s: null QRMWiFiMetricWowState\n");
    if (!m) return nullptr;
    m->set_is_wow_enabled(p->isWowEnabled);
    m->set_timestamp(WiFiQRMTimestamp());
    return m;
}

Message deviceCount(void* payload) {
    auto* p = static_cast<const WiFiQRMDeviceCountRecord*>(payload);
    auto m = WiFiQRMNewMessage<QRMWiFiMetricsManagerDeviceCount>(kWiFiQRMSubmit,
                                                                 "%s: null QRMWiFiMetricsManagerDeviceCount\n");
    if (!m) return nullptr;
    m->set_device_count(p->deviceCount);
    m->set_time_since_boot(p->timeSinceBoot);
    m->set_device_identifier_map(p->deviceIdentifierMap);
    m->set_device_init_failure_reason(p->deviceInitFailureReason);
    m->set_timestamp(WiFiQRMTimestamp());
    return m;
}

Message skeindAvailability(void* payload) {
    auto* p = static_cast<const WiFiQRMSkeindAvailabilityRecord*>(payload);
    auto m = WiFiQRMNewMessage<QRMWiFiMetricsManagerSkeindAvailability>(
        kWiFiQRMSubmit, "%s: null QRMWiFiMetricsManagerSkeindAvailability\n");
    if (!m) return nullptr;
    m->set_skeind_boot_time_diff(p->bootTimeDiff);
    m->set_pid(p->pid);
    m->set_timestamp(WiFiQRMTimestamp());
    return m;
}

Message powerStats(void* payload) {
    auto* p = static_cast<const WiFiQRMPowerStatsRecord*>(payload);
    auto m = WiFiQRMNewMessage<QRMWiFiMetricsManagerPowerStatsUpdateEvent>(
        kWiFiQRMSubmit, "%s: null QRMWiFiMetricsManagerPowerStatsUpdateEvent\n");
    if (!m) return nullptr;
    m->set_type(p->type);
    m->set_unassociated_sleep_dur(p->unassociatedSleepDur);
    m->set_associated_sleep_dur(p->associatedSleepDur);
    m->set_roam_dur(p->roamDur);
    m->set_total_dur(p->totalDur);
    m->set_timestamp(WiFiQRMTimestamp());
    return m;
}

void addBins(const WiFiQRMPairlaneHistogramBin* bins, uint32_t count,
             google::protobuf::RepeatedPtrField<QRMWifiPairlaneHistogramBin>* out) {
    for (uint32_t i = 0; i < count; ++i) {
        QRMWifiPairlaneHistogramBin* bin = out->Add();
        // Without values the bins are still counted.
        if (!bins) continue;
        bin->set_bin_start(bins[i].binStart);
        bin->set_bin_end(bins[i].binEnd);
        bin->set_value(bins[i].value);
    }
}

// No timestamp on this one.
Message pairlaneUsage(void* payload) {
    auto* p = static_cast<const WiFiQRMPairlaneUsageRecord*>(payload);
    auto m = WiFiQRMNewMessage<QRMWiFiMetricsManagerPairlaneUsage>(kWiFiQRMSubmit, "%s: null wifiPairlaneUsageMetric\n");
    if (!m) return nullptr;
    m->set_self_infra_channel(p->selfInfraChannel);
    m->set_peer_infra_channel(p->peerInfraChannel);
    m->set_num_of_peers(p->numOfPeers);
    m->set_num_of_cached_peers(p->numOfCachedPeers);
    m->set_cached_peers_on24_g(p->cachedPeersOn24G);
    m->set_cached_peers_on5_g(p->cachedPeersOn5G);
    m->set_cached_peers_on_dfs(p->cachedPeersOnDFS);
    m->set_cached_peers_not_associated(p->cachedPeersNotAssociated);
    m->set_cached_peers_different_infra(p->cachedPeersDifferentInfra);
    m->set_cached_peers_same_infra(p->cachedPeersSameInfra);
    m->set_flags(p->flags);
    m->set_if_packet_failures(p->ifPacketFailures);
    m->set_if_rx_bytes(p->ifRxBytes);
    m->set_if_tx_bytes(p->ifTxBytes);
    m->set_app_rx_bytes(p->appRxBytes);
    m->set_app_tx_bytes(p->appTxBytes);
    m->set_period_in_minutes(p->periodInMinutes);
    m->set_no_service_idle_time(p->noServiceIdleTime);
    for (uint32_t i = 0; p->states && i < p->stateCount; ++i) {
        QRMWifiPairlaneStateInfo* state = m->add_states();
        state->set_count(p->states[i].count);
        state->set_duration(p->states[i].duration);
    }
    for (uint32_t i = 0; p->services && i < p->serviceCount; ++i) {
        const WiFiQRMPairlaneServiceEntry& e = p->services[i];
        QRMWifiPairlaneServiceRecord* service = m->add_services();
        service->set_opcode(e.opcode);
        service->set_type(e.type);
        service->set_service_id(e.serviceId);
        service->set_duration(e.duration);
        service->set_service_key(std::string(reinterpret_cast<const char*>(e.serviceKey), sizeof e.serviceKey));
    }
    m->set_dfsp_csa_received_from_peer(p->dfspCSAReceivedFromPeer);
    m->set_dfsp_csa_received_from_ap(p->dfspCSAReceivedFromAP);
    m->set_dfsp_suspect(p->dfspSuspect);
    m->set_dfsp_resume(p->dfspResume);
    m->set_dfsp_beamcast_connected(p->dfspBeamcastConnected);
    m->set_dfsp_beamcast_failed(p->dfspBeamcastFailed);
    m->set_sync_changes_count(p->syncChangesCount);
    addBins(p->hopCountHistogram, p->hopCountHistogramCount, m->mutable_hop_count_histogram());
    addBins(p->parentRssiHistogram, p->parentRssiHistogramCount, m->mutable_parent_rssi_histogram());
    QRMWifiPairlaneD2dMigrationStats* migration = m->mutable_d2d_migration_stats();
    if (p->d2dMigrationStats) {
        migration->set_session_duration(p->d2dMigrationStats->sessionDuration);
        migration->set_channel(p->d2dMigrationStats->channel);
    }
    return m;
}

Message txInhibit(void* payload) {
    auto* p = static_cast<const WiFiQRMTxInhibitRecord*>(payload);
    auto m = WiFiQRMNewMessage<QRMWiFiTxInhibitEvent>(kWiFiQRMSubmit, "%s: null QRMWiFiTxInhibitEvent metric\n");
    if (!m) return nullptr;
    m->set_state(p->state);
    m->set_timestamp(WiFiQRMTimestamp());
    return m;
}

Message softAP(void* payload) {
    auto* p = static_cast<const WiFiQRMSoftAPRecord*>(payload);
    auto m = WiFiQRMNewMessage<QRMWiFiSoftAP>(kWiFiQRMSubmit, "%s: couldn't instantiate QRMWiFiSoftAP\n");
    if (!m) return nullptr;
    m->set_bring_up_method(p->bringUpMethod);
    m->set_reason_code(p->reasonCode);
    const double milliseconds = p->thqToSoftAPActiveTime / 1000.0;
    // Negative or unrepresentable elapsed times are not time: 0.
    m->set_thq_to_soft_ap_active_time_in_milliseconds(
        milliseconds >= 0 && milliseconds < 4294967296.0 ? static_cast<uint32_t>(milliseconds) : 0);
    m->set_timestamp(WiFiQRMTimestamp());
    return m;
}

} // namespace

WiFiQRMBuilder WiFiQRMDeviceCatalogueBuilder(uint32_t metricId) {
    switch (metricId) {
    case 0x90001: return powerState;
    case 0x90002: return hardwareVersion;
    case 0x90005: return hotspotTransport;
    case 0x90006: return tetheredOUI;
    case 0x90008: return interfaceStats;
    case 0x9000B: return wowState;
    case 0x9000D: return deviceCount;
    case 0x9000F: return skeindAvailability;
    case 0x90010: return powerStats;
    case 0x90013: return pairlaneUsage;
    case 0x9004C: return txInhibit;
    case 0x90056: return softAP;
    default: return nullptr;
    }
}
