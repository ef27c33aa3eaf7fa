// Watchdog, soft-error and coexistence metrics. Most arrive as finished
// messages of their class that the caller keeps; the submission sends a copy
// with the timestamp.
#include <algorithm>
#include <cstring>
#include <string>

#include "wifi/daemon/metrics/wifi_qrm_catalogue.h"
#include "wifi/daemon/metrics/wifi_qrm_payloads.h"
#include "wifi_qrm_metrics.pb.h"

using namespace qrm::wifi;
using Message = std::unique_ptr<google::protobuf::Message>;

namespace {

// Copies the first count values of one record array into a repeated field, replacing what was
// there. A zero count returns before the Clear, so the field is then left exactly as it was found.
void setArray(const WiFiQRMWatchdogArray& array, google::protobuf::RepeatedField<uint32_t>* out) {
    // The builder never counts more than the array holds; a larger count is
    // cut to it rather than read past the record.
    const uint32_t count = std::min<uint32_t>(array.count, kWiFiQRMWatchdogArrayLength);
    if (count == 0) return;
    out->Clear();
    out->Add(array.values, array.values + count);
}

// Builds a string from a fixed buffer that may arrive without a terminating NUL. It writes the NUL
// into the buffer itself, so the caller's record must be writable and its last character is lost:
// 8 characters filling an 8-byte buffer come out as 7. Shorter text ends at its own NUL and is
// unaffected.
template <size_t N>
std::string terminated(char (&buffer)[N]) {
    buffer[N - 1] = '\0';
    return std::string(buffer);
}

// Unlike the entries that merge a finished message, this one translates a plain record field by
// field. The payload is cast without a check, so it must really point at a WiFiQRMWatchdogRecord.
Message watchdog(void* payload) {
    static const char* const kStep = "__WiFiQRMManagerPrepareWatchdogMetric";
    auto* p = static_cast<WiFiQRMWatchdogRecord*>(payload);
    auto m = WiFiQRMNewMessage<QRMWiFiMetricsManagerWatchdogEvent>(kStep,
                                                                   "%s: null QRMWiFiMetricsManagerWatchdogEvent\n");
    if (!m) return nullptr;
    m->set_timestamp(WiFiQRMTimestamp());
    m->set_version(p->version);
    m->set_flags(p->flags);
    m->set_available(p->available);
    m->set_reason(p->reason);
    m->set_subreason(p->subreason);
    m->set_minor_reason(p->minorReason);
    m->set_program_counter(p->programCounter);
    m->set_link_register(p->linkRegister);
    m->set_line_number(p->lineNumber);
    m->set_device_identifier_map(p->deviceIdentifierMap);
    // Calling mutable_trap_info creates the submessage, so it is called only when the record says
    // the trap data is present. Otherwise the field stays unset instead of being sent as an empty
    // message.
    if (p->trapInfoPresent) {
        QRMWiFiMetricExtendedTrapInfo* trap = m->mutable_trap_info();
        trap->set_sequence(p->sequence);
        setArray(p->trap[0], trap->mutable_signatures());
        setArray(p->trap[1], trap->mutable_stack_traces());
        // The array position decides which field receives the values, so the indexes must stay in
        // step with the record's layout: they go from 2 to 4 here and then run on to 13.
        setArray(p->trap[2], trap->mutable_memory_dumps());
        // The fourth array is not reported.
        setArray(p->trap[4], trap->mutable_deep_sleeps());
        setArray(p->trap[5], trap->mutable_psm_w_ds());
        setArray(p->trap[6], trap->mutable_phys());
        setArray(p->trap[7], trap->mutable_bus());
        setArray(p->trap[8], trap->mutable_macs());
        setArray(p->trap[9], trap->mutable_backplanes());
        setArray(p->trap[10], trap->mutable_pcie_queue_states());
        setArray(p->trap[11], trap->mutable_wlc_states());
        setArray(p->trap[12], trap->mutable_mac_enabs());
        setArray(p->trap[13], trap->mutable_phy_tx_err_threshs());
    }
    if (p->joinTimeoutPresent) {
        QRMWiFiMetricJoinTimeout* join = m->mutable_join_timeout_info();
        // The same sequence number goes into both submessages, so when trap and join data are both
        // present they carry an equal value.
        join->set_sequence(p->sequence);
        setArray(p->joinTimeout[0], join->mutable_join_classification_infos());
        setArray(p->joinTimeout[1], join->mutable_join_target_classification_infos());
        setArray(p->joinTimeout[2], join->mutable_association_states());
        setArray(p->joinTimeout[3], join->mutable_channels());
        setArray(p->joinTimeout[4], join->mutable_total_number_of_join_attempts());
    }
    m->set_reason_string(terminated(p->reasonString));
    m->set_file_name(terminated(p->fileName));
    m->set_function(terminated(p->function));
    WiFiLoggingPrint(kWiFiLogNotice, "%s: WatchdogMetric : reason(%@) functionName(%@) fileName(%@) \n\n", kStep,
                     m->reason_string(), m->function(), m->file_name());
    return m;
}

Message softErrorUserFeedback(void* payload) {
    static const char* const kStep = "__WiFiQRMManagerPrepareSoftErrorUserFdbkMetric";
    auto* p = static_cast<const WiFiQRMSoftErrorUserFeedbackRecord*>(payload);
    auto m = WiFiQRMNewMessage<QRMWiFiMetricsManagerSoftErrorUserFeedback>(
        kStep, "%s: QRMWiFiMetricsManagerSoftErrorUserFeedback metric allocation failed\n",
        "%s: null softErrorUserFeedbk\n");
    if (!m) return nullptr;
    m->set_timestamp(WiFiQRMTimestamp());
    // Both counter arrays are copied at full length, zeros included, so an element's position in
    // the message equals its index in the record.
    m->mutable_soft_error_instance_counters()->Add(p->instanceCounters,
                                                   p->instanceCounters + kWiFiQRMSoftErrorCounters);
    m->mutable_soft_error_user_confirmation_counters()->Add(
        p->userConfirmationCounters, p->userConfirmationCounters + kWiFiQRMSoftErrorCounters);
    WiFiLoggingPrint(kWiFiLogNotice, "%s: submitting QRM metric %@\n", kStep, m->ShortDebugString());
    return m;
}

// A copy of the caller's message with the timestamp; the caller's is left
// as it was.
template <class M>
Message merged(void* payload, const char* notCreated) {
    auto m = WiFiQRMNewMessage<M>(kWiFiQRMSubmit, notCreated);
    if (!m) return nullptr;
    m->MergeFrom(*static_cast<const M*>(payload));
    // Set after the merge so that it replaces a timestamp already present in the caller's message;
    // in the other order the caller's value would win.
    m->set_timestamp(WiFiQRMTimestamp());
    return m;
}

Message oneStats(void* p) { return merged<QRMWiFiMetricsManagerOneStatsAssociationInfo>(p, "%s: null oneStatsAssocMetric\n"); }
Message associationHistory(void* p) {
    return merged<QRMWiFiMetricsAssociationHistory>(p, "%s: null associationHistoryMetric\n");
}
Message txBlanking(void* p) { return merged<QRMWiFiLTECoexTxBlanking>(p, "%s: null txBlanking\n"); }
Message lteCoex(void* p) { return merged<QRMWiFiLTECoexCounters>(p, "%s: null lteCoexMetric\n"); }
Message wci2(void* p) { return merged<QRMWiFiLTEWCI2Counters>(p, "%s: null wci2Counters\n"); }
Message cltm(void* p) { return merged<QRMWiFiCLTM>(p, "%s: null cltmMetric\n"); }
// Nothing is logged when this one cannot be made.
Message sdb(void* p) { return merged<QRMWiFiSDB>(p, nullptr); }
Message softError(void* p) { return merged<QRMWiFiMetricsManagerSoftError>(p, "%s: null SoftErrorMetric\n"); }

} // namespace

// Maps a metric id to the function that builds its message. The null default matters: it tells
// WiFiQRMCatalogueBuilder that this area doesn't know the id. The choice also fixes the payload
// type: 0x9000E and 0x90054 expect plain records, while the other ids expect a finished message,
// so 0x90052 leads to sdb and a QRMWiFiSDB.
WiFiQRMBuilder WiFiQRMWatchdogCatalogueBuilder(uint32_t metricId) {
    switch (metricId) {
    case 0x9000E: return watchdog;
    case 0x90024: return oneStats;
    case 0x90025: return associationHistory;
    case 0x90049: return txBlanking;
    case 0x9004A: return lteCoex;
    case 0x9004B: return wci2;
    case 0x90051: return cltm;
    case 0x90052: return sdb;
    case 0x90053: return softError;
    case 0x90054: return softErrorUserFeedback;
    default: return nullptr;
    }
}
