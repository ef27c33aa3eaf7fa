// The association and coexistence metrics (wifi_onestats.h).
#include "wifi/daemon/metrics/wifi_onestats.h"

#include <memory>

#include "platform/deviceports/serialized_text.h"
#include "platform/dispatch/dispatch.h"
#include "wifi/daemon/metrics/wifi_ioreporter_stats.h"
#include "wifi/daemon/metrics/wifi_qrm_catalogue.h"
#include "wifi/daemon/metrics/wifi_qrm_manager.h"
#include "wifi/daemon/wifi_device_settings.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/metrics/wifi_metrics.h"
#include "wifi/daemon/wifi_process_transactions.h"

namespace prim = tessel::prim;
using namespace qrm::wifi;

namespace {

// Keeps the service launcher from stopping the daemon as idle while a
// submission runs.
struct Transaction {
    Transaction() { WiFiProcessTransactionBegin(); }
    ~Transaction() { WiFiProcessTransactionEnd(); }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
};

// A fresh message of the metric, or null after logging `notMade` (the
// submission service's test switch refuses messages as a failed allocation).
// `notMade` names the unit and the function ("%s:%s: ...") or, with
// `unitToo` false, the function alone.
template <class M>
std::unique_ptr<M> newMessage(const char* function, const char* notMade, bool unitToo = true) {
    if (WiFiQRMMessagesRefused()) {
        if (unitToo) WiFiLoggingPrint(kWiFiLogNotice, notMade, "WiFiMetricsOneStats", function);
        else WiFiLoggingPrintWithSystemLog(kWiFiLogError, notMade, function);
        return nullptr;
    }
    return std::make_unique<M>();
}

// A sample of the controller's channels; null, logged, when there is none.
prim::Ref<prim::Dictionary> takeSample(const char* function) {
    auto sample = WiFiIOReporterCreateIOReporterSampleDictionary(kWiFiIOReporterControllerClass);
    if (!sample)
        WiFiLoggingPrint(kWiFiLogNotice, "%s:%s: Failed to gather Sample Stats Dictionary!\n", "WiFiMetricsOneStats",
                         function);
    return sample;
}

// The shape the five coexistence and thermal submitters share.
template <class M, class Copy, class Before>
void submitCoexMetric(const char* function, uint32_t metricId, const char* notMade, const char* copyFailed, Copy copy,
                      Before beforeSubmit) {
    Transaction transaction;
    auto message = newMessage<M>(function, notMade);
    if (!message) return;
    auto sample = takeSample(function);
    if (!sample) return;
    if (!copy(sample, message.get())) {
        WiFiLoggingPrint(kWiFiLogNotice, copyFailed, function);
        return;
    }
    beforeSubmit(*message);
    WiFiQRMManagerSubmitMetric(metricId, message.get());
}

void nothing(const google::protobuf::Message&) {}

// A number's low 64 bits, negative values included.
uint64_t bitsOf(const prim::Number& n) {
    return n.kind() == prim::Number::Kind::Int ? uint64_t(n.int64Value()) : n.uint64Value();
}

} // namespace

void WiFiMetricsOneStatsSetConfigured(uint32_t value) { WiFiQRMManagerSetOneStatsReporting(value == 1); }

bool WiFiMetricsOneStatsIsConfigured() { return WiFiQRMManagerOneStatsReportingEnabled(); }

void WiFiMetricsOneStatsRecordAssocStats(WiFiDevice* device, int32_t kind) {
    static const char* const kFunction = "WiFiMetricsOneStatsRecordAssocStats";
    // The metrics manager's per-device record notes every request.
    __WiFiMetricsManagerNoteAssocStats(device, kind);
    if (!WiFiMetricsOneStatsIsConfigured()) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: OneStats is NOT Configured! No-op here- Returning!\n", kFunction);
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: OneStats is Configured! Continue Stats Reporting.\n", kFunction);
    if (kind < 0 || kind >= 3) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Invalid OneStats Assoc Event ID:%u\n", kFunction, uint32_t(kind));
        return;
    }
    // The history is read now, on the caller's thread (the driver may answer
    // only while the device is as it is now).
    prim::Ref<prim::String> history;
    if (kind == 2 && device) history = prim::Ref<prim::String>::adopt(WiFiDeviceCopyAssociationHistory(device));
    tessel::dispatch::Queue::main()->async([history] {
        WiFiMetricsOneStatsSubmitAssociationStats();
        if (history) WiFiMetricsOneStatsSubmitAssocHistory(history.get());
    });
}

void WiFiMetricsOneStatsSubmitAssociationStats() {
    static const char* const kFunction = "WiFiMetricsOneStatsSubmitAssociationStats";
    Transaction transaction;
    auto info = newMessage<QRMWiFiMetricsManagerOneStatsAssociationInfo>(
        kFunction, "%s:%s: Failed to Allocate memory for Stats Instance\n");
    if (!info) return;
    auto sample = takeSample(kFunction);
    if (!sample) return;
    if (!WiFiIOReporterCopyFullChipCounterStats(sample, info.get(), true)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s:failed to get Chip Counters! Exiting\n", kFunction);
    } else {
        if (info->has_chipcounters() &&
            !WiFiIOReporterCopyFrameCounterStats(sample, info->mutable_chipcounters()->mutable_framecounters(),
                                                 kWiFiIOReporterChipWide))
            WiFiLoggingPrintWithSystemLog(kWiFiLogError,
                                          "%s Have non slice specific chip counters, but failed to copy non slice "
                                          "specific frame counters\n",
                                          kFunction);
        if (info->chipcountersperslices_size() == 2) {
            for (int slice = 0; slice < 2; ++slice) {
                auto* frames = info->mutable_chipcountersperslices(slice)->mutable_framecounters();
                if (!WiFiIOReporterCopyFrameCounterStats(sample, frames, slice))
                    WiFiLoggingPrintWithSystemLog(
                        kWiFiLogError, "%s Have slice %d chip counters, but failed to copy slice %d frame counters\n",
                        kFunction, slice, slice);
            }
        }
        if (WiFiIOReporterCopyBTCoexStats(sample, info->mutable_btcoexstats()))
            WiFiQRMManagerSubmitMetric(kWiFiQRMOneStatsAssociationInfo, info.get());
        else
            WiFiLoggingPrint(kWiFiLogNotice, "%s:failed to get BTCoex Stats! Exiting\n", kFunction);
    }
    WiFiIOReporterReleaseStats(info.get());
}

uint32_t WiFiMetricsOneStatsGetAssociationEventID(const prim::String* action) {
    if (!action) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: eventType: is NULL\n", "WiFiMetricsOneStatsGetAssociationEventID");
        return kWiFiOneStatsEventUnknown;
    }
    static const char* const kActions[] = {"AUTH", "ASSOC", "ASSOC_DONE", "LINK STATUS EVENT", "LINK CHANGED",
                                           "SSID CHANGED"};
    for (uint32_t i = 0; i < std::size(kActions); ++i)
        if (action->value() == kActions[i]) return i;
    return kWiFiOneStatsEventUnknown;
}

void WiFiMetricsOneStatsSubmitAssocHistory(const prim::String* history) {
    static const char* const kFunction = "WiFiMetricsOneStatsSubmitAssocHistory";
    if (!history) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: history is NULL!\n", kFunction);
        return;
    }
    const std::string& text = history->value();
    if (text.empty()) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: osserial Null!  \n", kFunction);
        return;
    }
    std::string parseError;
    auto parsed = tessel::deviceports::unserializeText(text, &parseError);
    if (!parsed) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: assocEventHistory Null!  Error:%@\n", kFunction, parseError);
        return;
    }
    auto events = prim::cast<prim::Array>(parsed);
    if (!events) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: Expected array NOT found\n", kFunction);
        return;
    }
    if (events->empty()) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: Array has 0 elements\n", kFunction);
        return;
    }
    auto metric =
        newMessage<QRMWiFiMetricsAssociationHistory>(kFunction, "%s:Failed to allocate associationHistoryMetric\n", false);
    if (!metric) return;

    for (size_t i = 0; i < events->size(); ++i) {
        const int index = int(i);
        auto entry = events->get<prim::Dictionary>(i);
        if (!entry) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s:didn't find or wrong type in array at i %d\n\n", kFunction, index);
            break;
        }
        auto action = entry->get<prim::String>("JA_ACTION");
        auto status = entry->get<prim::Number>("JA_STATUS");
        auto reason = entry->get<prim::Number>("JA_REASON");
        auto time = entry->get<prim::Number>("JA_MTIME");
        auto seconds = entry->get<prim::Number>("JA_TIMES");
        auto micros = entry->get<prim::Number>("JA_TIMEUS");
        const char* missing = !action    ? "Action"
                              : !status  ? "StatusNum"
                              : !reason  ? "ReasonNum"
                              : !time    ? "Time"
                              : !seconds ? "Time s"
                              : !micros  ? "Time us"
                                         : nullptr;
        if (missing) {
            WiFiLoggingPrint(kWiFiLogNotice,
                             (std::string("%s:didn't find ") + missing + " or wrong type in array at i %d\n\n").c_str(),
                             kFunction, index);
            break;
        }
        auto* event = metric->add_associationevents();
        event->set_eventtype(WiFiMetricsOneStatsGetAssociationEventID(action.get()));
        auto* information = event->mutable_eventinfo();
        information->set_reason(uint32_t(bitsOf(*reason)));
        information->set_status(uint32_t(bitsOf(*status)));
        information->set_timestamp(bitsOf(*time));
    }
    // What was decoded before a bad entry still goes.
    WiFiQRMManagerSubmitMetric(0x90025, metric.get());
    metric->clear_associationevents();
}

void WiFiMetricsOneStatsSubmitTxBlankingCounters() {
    submitCoexMetric<QRMWiFiLTECoexTxBlanking>(
        "WiFiMetricsOneStatsSubmitTxBlankingCounters", 0x90049, "%s:%s: Failed to Allocate memory for Stats Instance\n",
        "%s:failed to get TX blanking counters! Exiting\n", WiFiIOReporterCopyTxBlankingCounters, nothing);
}

void WiFiMetricsOneStatsSubmitLTECoexCounters() {
    submitCoexMetric<QRMWiFiLTECoexCounters>(
        "WiFiMetricsOneStatsSubmitLTECoexCounters", 0x9004A, "%s:%s: Failed to Allocate memory for Stats Instance\n",
        "%s:failed to get LTE Coex Counters! Exiting\n", WiFiIOReporterCopyLTECoexCounter, nothing);
}

void WiFiMetricsOneStatsSubmitWCI2Counters() {
    submitCoexMetric<QRMWiFiLTEWCI2Counters>(
        "WiFiMetricsOneStatsSubmitWCI2Counters", 0x9004B, "%s:%s: Failed to Allocate memory for Stats Instance\n",
        "%s:failed to get WCI2 counters! Exiting\n", WiFiIOReporterCopyWCI2Counters, nothing);
}

void WiFiMetricsOneStatsSubmitCTLMCounters(uint32_t thermalIndex, uint32_t powerBudget) {
    submitCoexMetric<QRMWiFiCLTM>(
        "WiFiMetricsOneStatsSubmitCTLMCounters", 0x90051, "%s:%s: Failed to Allocate memory for Stats Instance\n",
        "%s:failed to get CLTM! Exiting\n", WiFiIOReporterCopyCLTMCoexCounter, [&](QRMWiFiCLTM& m) {
            // Each slice record carries both values beside its own counters.
            for (auto& slice : *m.mutable_slicestats()) {
                slice.set_cltmindex(thermalIndex);
                slice.set_ppm(powerBudget);
            }
        });
}

void WiFiMetricsOneStatsSubmitTDMSDBStats() {
    submitCoexMetric<QRMWiFiSDB>(
        "WiFiMetricsOneStatsSubmitTDMSDBStats", 0x90052, "%s:%s: Failed to allocate memory for sdb metric instance\n",
        "%s: failed to get 'SDB' TDM counters! Exiting\n", WiFiIOReporterCopyTDMSDBCounters, [](QRMWiFiSDB& m) {
            WiFiLoggingPrint(kWiFiLogNotice, "Submitting SDB TDM Metric: %@\n", m.ShortDebugString());
        });
}
