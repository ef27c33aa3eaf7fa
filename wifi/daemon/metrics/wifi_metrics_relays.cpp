#include "wifi/daemon/metrics/wifi_metrics_relays.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "wifi/daemon/metrics/wifi_metrics_bytes.h"
#include "wifi/daemon/metrics/wifi_metrics_manager.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_device_settings.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/metrics/wifi_metrics.h"

namespace prim = tessel::prim;

static_assert(sizeof(WiFiQRMRoamStatusRecord) == 64, "the device fills the roam record in this layout");
static_assert(sizeof(WiFiQRMActionFrameRecord) == 24, "the device manager fills the action frame record in this layout");

namespace {

using Bytes = WiFiMetricsNoteBytes;

int64_t nowMilliseconds() { return static_cast<int64_t>(prim::Date::now()->secondsSinceReferenceDate() * 1000); }

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// A malloc'ed record the caller filled in the payload's layout: submitted
// and freed; null does nothing.
template <class Record>
void submitOwnedRecord(const char* fn, uint32_t metricId, uint8_t* record) {
    if (!record) return;
    std::unique_ptr<uint8_t, FreeDeleter> owned(record);
    Record payload{};
    std::memcpy(&payload, record, sizeof payload);
    __WiFiMetricsManagerSubmit(fn, metricId, &payload, std::string(reinterpret_cast<const char*>(record), sizeof payload));
}

} // namespace

void WiFiMetricsManagerSubmitTriggerDisconnectData(const LQAMetricsBlock* block) {
    static const char* const kFn = "WiFiMetricsManagerSubmitTriggerDisconnectData";
    if (!block) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null stats\n", kFn);
        return;
    }
    if (block->totalRecords > kLQAMetricsRecordCount) {
        WiFiLoggingPrint(kWiFiLogError, "%s: Invalid LQM History Size %d\n", kFn, int(block->totalRecords));
        return;
    }
    // The manager goes on filling its own block.
    std::unique_ptr<WiFiQRMLinkQualityStatsRecord, FreeDeleter> copy(
        static_cast<WiFiQRMLinkQualityStatsRecord*>(std::calloc(1, sizeof(WiFiQRMLinkQualityStatsRecord))));
    if (!copy) {
        WiFiLoggingPrint(kWiFiLogError, "%s: null linkStatsMetric\n", kFn);
        return;
    }
    copy->count = block->totalRecords;
    Bytes seam;
    seam.u8(block->totalRecords);
    for (uint8_t i = 0; i < block->totalRecords; ++i) {
        const LQAMetricsRecord& r = block->records[i];
        WiFiQRMLinkQualityRecord& q = copy->records[i];
        q = {uint32_t(r.txFrames), uint32_t(r.txFail), uint32_t(r.txRetrans), uint32_t(r.bcnSched),
             uint32_t(r.bcnRcvs), uint32_t(r.fwTxFrames), uint32_t(r.fwTxFail), uint32_t(r.fwTxRetrans),
             uint32_t(r.rxFrames), r.rssi, r.trgDisc, r.gwArp, r.motion, r.walkout, r.roamPossible, r.edge,
             r.dnsSignal, uint32_t(r.impact1), uint32_t(r.impact2), r.malaiseCode, uint32_t(r.arpFailures),
             uint32_t(r.dnsImpacted), uint32_t(r.dnsTotal), r.motionTime, r.status, r.policyScore,
             r.sinceLastTrgDisc, uint32_t(r.dataStall)};
        seam.i32(r.txFrames).i32(r.txFail).i32(r.txRetrans).i32(r.bcnSched).i32(r.bcnRcvs);
        seam.i32(r.fwTxFrames).i32(r.fwTxFail).i32(r.fwTxRetrans).i32(r.rxFrames);
        seam.u8(uint8_t(r.rssi)).u8(r.trgDisc).u8(r.gwArp).u8(r.motion).u8(r.walkout).u8(r.roamPossible).u8(r.edge);
        seam.u8(r.dnsSignal).i32(r.impact1).i32(r.impact2).u8(r.malaiseCode).i32(r.arpFailures).i32(r.dnsImpacted);
        seam.i32(r.dnsTotal).f64(r.motionTime).u32(r.status);
        seam.f64(r.policyScore).f64(r.sinceLastTrgDisc).i32(r.dataStall);
    }
    __WiFiMetricsManagerSubmit(kFn, kWiFiMetricLinkQualityStats, copy.get(), std::move(seam.bytes));
}

void WiFiMetricsManagerSubmitLeakyAPStats(const WiFiLeakyAPStats* record) {
    static const char* const kFn = "WiFiMetricsManagerSubmitLeakyAPStats";
    if (!record) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null stats\n", kFn);
        return;
    }
    WiFiQRMLeakyAPRecord payload{};
    std::memcpy(payload.oui, record->oui, sizeof payload.oui);
    payload.version = record->version;
    payload.leakyApStats = record->learnedData;
    payload.decision = record->decision;
    payload.hashCode = record->hash;
    Bytes seam;
    seam.u8(record->oui[0]).u8(record->oui[1]).u8(record->oui[2]).u32(record->version).u32(record->decision);
    seam.i64(static_cast<int64_t>(record->hash));
    __WiFiMetricsManagerSubmit(kFn, 0x90021, &payload, std::move(seam.bytes));
}

void WiFiMetricsManagerSubmitActiveProbeStats(const QRMWiFiMetricActiveProbeStats* record) {
    static const char* const kFn = "WiFiMetricsManagerSubmitActiveProbeStats";
    if (!record) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null stats\n", kFn);
        return;
    }
    const WiFiQRMActiveProbeRecord payload{
        record->averageRtt[0],  record->averageRtt[1],  record->averageRtt[2],  record->maximumRtt[0],
        record->maximumRtt[1],  record->maximumRtt[2],  record->minimumRtt[0],  record->minimumRtt[1],
        record->minimumRtt[2],  record->lossPercent[0], record->lossPercent[1], record->lossPercent[2]};
    Bytes seam;
    seam.i64(nowMilliseconds());
    for (const auto* group : {record->averageRtt, record->maximumRtt, record->minimumRtt, record->lossPercent})
        for (int i = 0; i < 3; ++i) seam.u32(group[i]);
    __WiFiMetricsManagerSubmit(kFn, kQRMWiFiMetricActiveProbeStats, const_cast<WiFiQRMActiveProbeRecord*>(&payload),
                               std::move(seam.bytes));
}

void WiFiMetricsManagerSubmitUserBlacklistEvent(WiFiUserAutoJoinEventRecord* record) {
    static const char* const kFn = "WiFiMetricsManagerSubmitUserBlacklistEvent";
    std::unique_ptr<WiFiUserAutoJoinEventRecord> owned(record);
    if (!owned) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null event\n", kFn);
        return;
    }
    WiFiQRMUserBlacklistRecord payload{};
    payload.ssid = owned->networkIdentifier.get();
    payload.securityType = static_cast<uint32_t>(owned->authFlags);
    payload.eventType = static_cast<uint32_t>(owned->enabled);
    payload.trigger = static_cast<uint64_t>(owned->trigger);
    payload.blacklistDuration = owned->secondsDisabled > 0 ? static_cast<uint64_t>(owned->secondsDisabled) : 0;
    payload.dstChange = owned->distanceMetres;
    payload.locState = static_cast<uint32_t>(owned->locationState);
    Bytes seam;
    seam.text(owned->networkIdentifier ? owned->networkIdentifier->value() : std::string());
    seam.i32(owned->authFlags).i32(owned->enabled).i64(owned->trigger);
    seam.raw(&owned->secondsDisabled, sizeof owned->secondsDisabled);
    seam.i64(static_cast<int64_t>(owned->distanceMetres)).i32(owned->locationState);
    __WiFiMetricsManagerSubmit(kFn, 0x90047, &payload, std::move(seam.bytes));
}

void WiFiMetricsManagerSubmitRoamStatus(uint8_t* record) {
    submitOwnedRecord<WiFiQRMRoamStatusRecord>("WiFiMetricsManagerSubmitRoamStatus", 0x90046, record);
}

void WiFiMetricsManagerSubmitActionFrameEvent(uint8_t* record) {
    submitOwnedRecord<WiFiQRMActionFrameRecord>("WiFiMetricsManagerSubmitActionFrameEvent", 0x9005B, record);
}

void WiFiMetricsManagerSubmitHotspotTransportType(uint8_t* counts) {
    if (!counts) return;
    std::unique_ptr<uint8_t, FreeDeleter> owned(counts);
    WiFiQRMHotspotTransportRecord payload{counts[0], counts[1], counts[2]};
    Bytes seam;
    seam.i64(nowMilliseconds()).u8(counts[0]).u8(counts[1]).u8(counts[2]);
    __WiFiMetricsManagerSubmit("WiFiMetricsManagerSubmitHotspotTransportType", kQRMWiFiMetricHotspotTransportType,
                               &payload, std::move(seam.bytes));
}

void WiFiMetricsManagerSubmitTetheredDeviceOUI(uint8_t* oui) {
    if (!oui) return;
    std::unique_ptr<uint8_t, FreeDeleter> owned(oui);
    WiFiQRMTetheredOUIRecord payload{};
    std::memcpy(payload.oui, oui, sizeof payload.oui);
    __WiFiMetricsManagerSubmit("WiFiMetricsManagerSubmitTetheredDeviceOUI", 0x90006, &payload,
                               std::string(reinterpret_cast<const char*>(oui), sizeof payload.oui));
}

void WiFiMetricsManagerSubmitTxInhibitEvent(int32_t state) {
    WiFiQRMTxInhibitRecord payload{static_cast<uint8_t>(state & 0xFF)};
    __WiFiMetricsManagerSubmit("WiFiMetricsManagerSubmitTxInhibitEvent", 0x9004C, &payload,
                               std::string(1, static_cast<char>(payload.state)));
}

void WiFiMetricsManagerSubmitSoftAPEvent(const WiFiQRMSoftAPRecord* record) {
    if (!record) return;
    Bytes seam;
    seam.u32(record->bringUpMethod).u32(record->reasonCode).i64(static_cast<int64_t>(record->thqToSoftAPActiveTime));
    __WiFiMetricsManagerSubmit("WiFiMetricsManagerSubmitSoftAPEvent", 0x90056, const_cast<WiFiQRMSoftAPRecord*>(record),
                               std::move(seam.bytes));
}

void WiFiMetricsManagerSubmitBGScanBlacklistHistory(const prim::Array* history, const prim::String* interfaceName) {
    static const char* const kFn = "WiFiMetricsManagerSubmitBGScanBlacklistHistory";
    if (!history) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: bgScanBlacklistingHistory is NULL \n", kFn);
        return;
    }
    if (!interfaceName) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: interfaceName is  NULL\n", kFn);
        return;
    }
    WiFiQRMBGScanBlacklistRecord payload{interfaceName, history};
    __WiFiMetricsManagerSubmit(kFn, 0x90055, &payload, interfaceName->value());
}

void WiFiMetricsManagerSubmitLastSSIDInfoStats(WiFiDevice* device) {
    static const char* const kFn = "WiFiMetricsManagerSubmitLastSSIDInfoStats";
    if (!device) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null deviceRef\n", kFn);
        return;
    }
    prim::Data* names[2] = {nullptr, nullptr};
    WiFiDeviceCopyLastSSIDInfo(device, names);
    auto attempted = prim::Ref<prim::Data>::adopt(names[0]);
    auto connected = prim::Ref<prim::Data>::adopt(names[1]);
    WiFiQRMLastSSIDRecord payload{attempted.get(), connected.get()};
    std::string seam;
    for (const prim::Data* d : {attempted.get(), connected.get()}) {
        if (d) seam.append(reinterpret_cast<const char*>(d->bytes().data()), d->size());
        seam.push_back('\0');
    }
    __WiFiMetricsManagerSubmit(kFn, 0x90027, &payload, std::move(seam));
}

void WiFiMetricsManagerSetLeakyAPMetricConfig(bool enabled) {
    static const char* const kFn = "WiFiMetricsManagerSetLeakyAPMetricConfig";
    WiFiMetricsManager* metrics = __WiFiMetricsManagerGetWithRecords(kFn);
    if (!metrics) return;
    const char* state = enabled ? "enabled" : "disabled";
    for (size_t i = 0; i < metrics->deviceMetricsArray->size(); ++i) {
        WiFiDevice* device = (*metrics->deviceMetricsArray)[i]->device.get();
        const prim::String* name = device ? WiFiDeviceGetBSDName(device) : nullptr;
        if (!name) continue;
        if (WiFiDeviceSetLeakyAPLearningMode(device, name, enabled) != 0)
            WiFiLoggingPrint(kWiFiLogError, "%s: Failed to set Leaky AP Config on %@ to %s state\n", kFn, name, state);
        else
            WiFiLoggingPrint(kWiFiLogNotice, "%s: Leaky AP Config on %@ is %s\n", kFn, name, state);
    }
}
