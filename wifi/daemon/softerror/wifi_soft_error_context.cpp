// WiFiSoftErrorContext: one open soft error, its events and snapshots, and
// the metric built from its last two snapshots.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <iterator>
#include <vector>

#include "wifi/daemon/softerror/wifi_soft_error_manager.h"
#include "wifi/daemon/wifi_logging.h"

namespace prim = tessel::prim;
namespace pb = google::protobuf;
using namespace qrm::wifi;

namespace {

using Fields = std::vector<const char*>;

// Sets each named counter of `target` to first - second (plain signed
// subtraction: a counter that went backwards gives a negative value). Only
// the counters named are reported; the others stay unset.
void subtractFields(pb::Message* target, const pb::Message& first, const pb::Message& second, const Fields& fields) {
    // Fields are looked up in the target's descriptor and then used on both sources, so all three
    // messages must be of the same type.
    const pb::Descriptor* d = target->GetDescriptor();
    const pb::Reflection* r = target->GetReflection();
    for (const char* name : fields) {
        const pb::FieldDescriptor* f = d->FindFieldByName(name);
        // A name that is unknown or not a 64-bit signed field is passed over without a log line,
        // so a mistyped name shows up only as a missing counter.
        if (!f || f->cpp_type() != pb::FieldDescriptor::CPPTYPE_INT64) continue;
        // An unset counter reads as its default. With a default of 0, a counter unset in the first
        // message and 7 in the second is reported as -7.
        const int64_t a = first.GetReflection()->GetInt64(first, f);
        const int64_t b = second.GetReflection()->GetInt64(second, f);
        // The subtraction is done on unsigned values because signed overflow is undefined in C++,
        // while unsigned arithmetic wraps.
        r->SetInt64(target, f, static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)));
    }
}

// A nested message field, by name, and the counters to subtract inside it.
struct Group {
    const char* name;
    Fields fields;
};

// Each group that both sources have is created in `target` and filled with
// the differences of its counters.
void subtractGroups(pb::Message* target, const pb::Message& first, const pb::Message& second,
                    std::initializer_list<Group> groups) {
    const pb::Descriptor* d = target->GetDescriptor();
    for (const Group& g : groups) {
        const pb::FieldDescriptor* f = d->FindFieldByName(g.name);
        if (!f) continue;
        // Both sides are needed for a difference. If one lacks the group, the target's group stays
        // absent, so a reader can tell "not measured" from "no change".
        if (!first.GetReflection()->HasField(first, f) || !second.GetReflection()->HasField(second, f)) continue;
        // MutableMessage creates the group in the target, so it must come after the presence check
        // above.
        subtractFields(target->GetReflection()->MutableMessage(target, f), first.GetReflection()->GetMessage(first, f),
                       second.GetReflection()->GetMessage(second, f), g.fields);
    }
}

// These names are matched against the message schema at run time and must equal its field names
// letter for letter, unusual spellings included. The frame lists are shared by the receive and
// transmit groups, so an edit to one changes both directions.
constexpr const char* kControlFrames[] = {"blockAck", "blockAckRequest", "psPoll", "rts", "cts", "ack"};
constexpr const char* kManagementFrames[] = {"assocRequest", "assocResponse", "reassocRequest", "reassocResponse",
                                             "probeRequest", "probeResponse", "deauth", "action", "auth", "disassoc"};
constexpr const char* kDataFrames[] = {"qoSdata", "qoSnull", "qoSdataCFack", "qoSnodataCFack",
                                       "qoSdataCFackCFpoll", "qoSnodataCFpoll", "null"};
constexpr const char* kWPA2[] = {"wepundec", "wepicverr", "wepexcluded", "ccmpundec", "ccmpfmterr", "ccmpreplay",
                                 "decsuccess", "tkipicverr", "tkipcntrmsr", "tkipmicfaill", "tkipreplay", "fourwayfail"};

// Taking the array by reference lets the compiler deduce its length. The copied pointers refer to
// string literals, which live as long as the program.
template <size_t N>
Fields fieldsOf(const char* const (&names)[N]) {
    return Fields(std::begin(names), std::end(names));
}

// Takes the caller's name as an argument, because __func__ here would name this helper instead.
void logInvalid(const char* fn) { WiFiLoggingPrint(kWiFiLogError, "%s: Invalid Params", fn); }

} // namespace

// The type is registered on the first call, and the static keeps that one id for all later calls.
prim::TypeID WiFiSoftErrorContext::staticTypeID() {
    static const prim::TypeID id = prim::registerType("WiFiSoftErrorContext");
    return id;
}

// Reads errorContextData directly instead of fetching it, so describing a context never creates
// its event array. Text beyond the buffer is cut off by snprintf.
std::string WiFiSoftErrorContext::description() const {
    char buf[160];
    std::snprintf(buf, sizeof buf, "<WiFiSoftErrorContext type:%d state:%d events:%zu records:%zu>", errorType,
                  errorState, errorContextData ? errorContextData->size() : size_t(0), statsRecordData.size());
    return buf;
}

// Creates a context in state 0 with the given time as its trigger time, or returns null when
// allocation fails.
WiFiSoftErrorContext* WiFiSoftErrorContext::initWithErrorTypeDeviceContext(int32_t type, void* subject, double now) {
    auto* c = new (std::nothrow) WiFiSoftErrorContext;
    if (!c) {
        WiFiLoggingPrint(kWiFiLogError, "%s: super-init failed!", "-[WiFiSoftErrorContext initWithErrorType:deviceContext:]");
        return nullptr;
    }
    c->errorType = type;
    c->errorState = 0;
    // The error type alone decides how the untyped subject is cast. A toggle error must come with
    // a Wi-Fi manager and every other type with a device manager; a mismatch is not detected here.
    if (type == kWiFiSoftErrorWiFiToggle)
        c->manager = static_cast<WiFiManager*>(subject);
    else
        c->deviceManager = static_cast<WiFiDeviceManager*>(subject);
    c->triggerTime = now;
    c->detectionTime = 0;
    return c;
}

// Appends, so records must be added in the order they were taken: the metric treats the last one
// as the newer sample and the one before it as the older. The context holds its own reference to
// each record, and null is ignored.
void WiFiSoftErrorContext::addStatsRecord(WiFiSoftErrorStatsRecord* record) {
    if (record) statsRecordData.push_back(prim::Ref<WiFiSoftErrorStatsRecord>::retain(record));
}

// Creates the event array on first use and returns the same array afterwards. The context keeps
// ownership, so the pointer is good only while the context lives; callers that may drop the
// context retain it first. Null means the array could not be made.
prim::Array* WiFiSoftErrorContext::fetchSoftErrorContextData() {
    if (!errorContextData) {
        errorContextData = prim::Array::make();
        if (!errorContextData) {
            WiFiLoggingPrint(kWiFiLogError, "%s: Couldn't allocate contextData", __func__);
            return nullptr;
        }
    }
    return errorContextData.get();
}

// Computes first minus second for the receive and transmit frame groups. With a null argument it
// logs and leaves the target as it was.
void WiFiSoftErrorContext::populateWiFiFrameCounters(QRMWiFiMetricsManagerFrameCounterStats* target,
                                                     const QRMWiFiMetricsManagerFrameCounterStats* first,
                                                     const QRMWiFiMetricsManagerFrameCounterStats* second) {
    if (!target || !first || !second) return logInvalid("-[WiFiSoftErrorContext populateWiFiFrameCounters:]");
    subtractGroups(target, *first, *second,
                   {{"rxControl", fieldsOf(kControlFrames)},
                    {"rxManagement", fieldsOf(kManagementFrames)},
                    {"rxData", fieldsOf(kDataFrames)},
                    {"txControl", fieldsOf(kControlFrames)},
                    {"txManagement", fieldsOf(kManagementFrames)},
                    {"txData", fieldsOf(kDataFrames)}});
}

// Fills the target with the growth of the chip counters between two records. The newer record goes
// first: a txframe of 1500 in it and 1200 in the older one gives 300. Swapping the arguments would
// flip every sign.
void WiFiSoftErrorContext::populateWiFiChipCounterDelta(QRMWiFiMetricsManagerChipCounters* target,
                                                        const WiFiSoftErrorStatsRecord* first,
                                                        const WiFiSoftErrorStatsRecord* second) {
    // A record may lack chip counters, so their presence is checked along with the pointers before
    // either is dereferenced.
    if (!target || !first || !second || !first->chipCounters || !second->chipCounters)
        return logInvalid("-[WiFiSoftErrorContext populateWiFiChipCounterDelta:]");
    const auto& a = *first->chipCounters;
    const auto& b = *second->chipCounters;
    // mutable_framecounters() creates the submessage, so it is called only when both records have
    // frame counters. They are handled apart from the groups below because they are nested one
    // level deeper.
    if (a.has_framecounters() && b.has_framecounters())
        populateWiFiFrameCounters(target->mutable_framecounters(), &a.framecounters(), &b.framecounters());
    subtractGroups(
        target, a, b,
        {{"txGeneralStats", {"txbyte", "txframe", "txretrans", "txctl", "txerror", "txserr", "txnobuf"}},
         {"txErrorStats", {"txphyerr", "txuflo", "txphycrs", "txexptime", "txchanrej"}},
         {"ucastWPA2Counters", fieldsOf(kWPA2)},
         {"mcastWPA2Counters", fieldsOf(kWPA2)},
         {"rxPhyErrors", {"rfdisable", "bphyBadplcp", "bphyRxcrsglitch"}},
         {"rxGeneralStats",
          {"rxctl", "rxbyte", "rxrtry", "rxrunt", "rxbadcm", "rxbadda", "rxbadds", "rxframe", "rxgiant", "rxerror",
           "rxbadsrcmac", "rxbadproto", "rxfilter", "rxfragerr", "rxnoscb", "rxnondata", "rxnobuf"}},
         {"rxMACErrorStats",
          {"rxstrt", "rxbadfcs", "rxbadplcp", "rxcrsglitch", "rxinvmachdr", "rxfrmtoolong", "rxfrmtooshrt"}},
         {"rxMACCounterStats",
          {"rxackucast", "rxctsocast", "rxctsucast", "rxrtsocast", "rxrtsucast", "rxcfrmmcast", "rxcfrmucast",
           "rxcfrmocast", "rxdfrmmcast", "rxdfrmocast", "rxdfrmucastmbss", "rxmfrmmcast", "rxmfrmocast",
           "rxmfrmucastmbss"}}});
}

// Same argument order as the chip counters: newer first, older second. The plain counters are
// subtracted by name, then each state machine gets a change count and a duration difference.
void WiFiSoftErrorContext::populateBtCoexCounterDelta(QRMWiFiMetricsManagerBTCoexStats* target,
                                                      const WiFiSoftErrorStatsRecord* first,
                                                      const WiFiSoftErrorStatsRecord* second) {
    if (!target || !first || !second || !first->btCoexStats || !second->btCoexStats)
        return logInvalid("-[WiFiSoftErrorContext populateBtCoexCounterDelta:]");
    const auto& a = *first->btCoexStats;
    const auto& b = *second->btCoexStats;
    subtractFields(target, a, b,
                   {"antennaGrants", "wlanPreempted", "highUcodeLatency", "psnullExceeded", "requestsACL",
                    "requestsA2DP", "requestsSCO", "requestseSCO", "requestsSniff", "requestsBLE", "requestsBLEScan",
                    "requestsPage", "requestsPageScan", "requestsInquiry", "requestsInquiryScan", "requestsMSS"});
    const pb::Descriptor* d = target->GetDescriptor();
    for (const char* name : {"enbledStateOn", "enbledStateOff", "antennaOwnership2BT", "antennaOwnership2WLAN",
                             "tdmStateOn", "tdmStateOff", "hybridStateOn", "hybridStateOff"}) {
        // The lookup result and the cast below are used directly, so every name in this list has
        // to be a message field of the state machine type in the schema.
        const pb::FieldDescriptor* f = d->FindFieldByName(name);
        // The state is created in the target before the sources are checked. A state that one
        // source lacks therefore still appears in the target, but empty, unlike the groups handled
        // by subtractGroups.
        auto* state = static_cast<QRMWiFiMetricsManagerStateMachine*>(target->GetReflection()->MutableMessage(target, f));
        const pb::Reflection* r = a.GetReflection();
        if (!r->HasField(a, f) || !r->HasField(b, f)) continue;
        const auto& sa = static_cast<const QRMWiFiMetricsManagerStateMachine&>(r->GetMessage(a, f));
        const auto& sb = static_cast<const QRMWiFiMetricsManagerStateMachine&>(r->GetMessage(b, f));
        state->set_statechanges(sa.statechanges() - sb.statechanges());
        // Subtracted as unsigned for the same reason as in subtractFields: the result may wrap,
        // but no signed overflow occurs.
        state->set_stateduration(
            static_cast<int64_t>(static_cast<uint64_t>(sa.stateduration()) - static_cast<uint64_t>(sb.stateduration())));
    }
}

// Builds the metric from the last two snapshots of this error. It changes nothing in the metric
// when there are fewer than two, so a detector needs a baseline snapshot as well as one at
// detection for the metric to carry data.
void WiFiSoftErrorContext::populateQRMMetricMetricRef(int32_t type, QRMWiFiMetricsManagerSoftError* metric) {
    static const char* const fn = "-[WiFiSoftErrorContext populateQRMMetric:metricRef:]";
    if (!metric) {
        WiFiLoggingPrint(kWiFiLogError, "%s: SoftErrorMetricRef is NULL!", fn);
        return;
    }
    // This check also protects the size() - 2 index below, which would wrap around for an empty or
    // one-element list.
    if (statsRecordData.size() < 2) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: '%d' statsRecord count for this Error", fn,
                         static_cast<int>(statsRecordData.size()));
        return;
    }
    // Only the last two records count. With records taken at 10, 20 and 30, the metric compares 30
    // with 20 and ignores 10.
    const WiFiSoftErrorStatsRecord* newer = statsRecordData[statsRecordData.size() - 1].get();
    const WiFiSoftErrorStatsRecord* older = statsRecordData[statsRecordData.size() - 2].get();
    metric->set_soft_error_type(static_cast<uint32_t>(type));
    // The submessages are created by the mutable calls even when a record has no such counters. In
    // that case the helper logs and leaves them empty.
    populateBtCoexCounterDelta(metric->mutable_bt_coex_stats(), newer, older);
    populateWiFiChipCounterDelta(metric->mutable_chip_counters(), newer, older);
    // Motion, car and battery state come from the older record, so they describe the device at the
    // earlier sample and not at detection.
    metric->set_motion_state(older->motionState);
    metric->set_in_car(older->inCarState != 0);
    metric->set_battery_charge_level(older->batteryLevelPercent);
    // Sample 1 is the older record and sample 2 the newer, while the delta helpers above take the
    // newer one first.
    metric->set_sample1_rssi(older->rssi);
    metric->set_sample1_cca(older->cca);
    metric->set_sample1_snr(older->snr);
    metric->set_sample2_rssi(newer->rssi);
    metric->set_sample2_cca(newer->cca);
    metric->set_sample2_snr(newer->snr);
    metric->set_sample1_time_stamp(static_cast<uint64_t>(older->statsRecordTime));
    metric->set_sample2_time_stamp(static_cast<uint64_t>(newer->statsRecordTime));
}
