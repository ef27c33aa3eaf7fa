// The coexistence and thermal copies of the statistics reporter: LTE
// transmit blanking, LTE coexistence frame bins, WCI-2 counters, thermal
// mitigation (TVPM) and time-division sharing (TDM) per slice.
#include <cmath>
#include <cstring>

#include "wifi/daemon/metrics/wifi_ioreporter_stats.h"
#include "wifi/daemon/metrics/wifi_ioreporter_walk.h"
#include "wifi/daemon/wifi_logging.h"

namespace io = tessel::ioreport;
namespace prim = tessel::prim;
using namespace qrm::wifi;

namespace {

// Channel ids, compared whole with ch.id. The transmit blanking and WCI-2 copies share them but
// may file one id differently: kType4Resume is a resume count in the first and a timer-expiry
// count in the second.
constexpr uint64_t kType4Blanking = 0x4c54453442202020;
constexpr uint64_t kType4Resume = 0x4c54453452202020;
constexpr uint64_t kType7Blanking = 0x4c54453742202020;
constexpr uint64_t kType7Resume = 0x4c54453752202020;
constexpr uint64_t kType4State = 0x4c54453453202020;
constexpr uint64_t kType7State = 0x4c54453753202020;
constexpr uint64_t kPowerLimitRequests = 0x4c54453650202020;
constexpr uint64_t kPowerLimitDuration = 0x4c54453644202020;
// The id of a state inside a channel, not of a channel: it is looked up with
// IOReportStateGetIndexForID and not compared with ch.id.
constexpr uint64_t kBlankingState = 0x426c616e6b696e67;

bool simpleOrState(const WiFiIOReporterChannelView& ch) {
    return ch.format == io::kIOReportFormatSimple || ch.format == io::kIOReportFormatState;
}

// The blanking state's residency in milliseconds, when the channel has it.
bool blankingResidency(const WiFiIOReporterChannelView& ch, uint64_t* ms) {
    // On false, *ms keeps its old value, so callers must test the result before using it. The
    // format test here lets them call this with no format check of their own.
    if (ch.format != io::kIOReportFormatState) return false;
    const int i = io::IOReportStateGetIndexForID(ch.channel, int64_t(kBlankingState));
    // Index 0 is a real state; a negative index means the channel has no blanking state.
    if (i < 0) return false;
    *ms = WiFiIOReporterResidencyInMS(ch.channel, i);
    return true;
}

// Adding to a protobuf field takes a read and then a write, so each entry carries both accessors
// as member pointers. The record type is a parameter because the WCI-2 counters and the LTE bins
// share addByName.
template <class R>
struct Named {
    const char* name;
    uint64_t (R::*get)() const;
    void (R::*set)(uint64_t);
};

// Adds the channel's value to the field its exact name selects.
template <class R, size_t N>
void addByName(R* record, const WiFiIOReporterChannelView& ch, const Named<R> (&table)[N]) {
    // Without a value the record must stay untouched: a setter call marks the field as present,
    // even when it stores 0.
    if (!ch.hasValue) return;
    // At most one entry takes the value. Channels that share a name add up over the walk: a field
    // at 3 and a channel worth 4 give 7.
    for (const auto& e : table)
        if (ch.nameIs(e.name)) {
            (record->*(e.set))((record->*(e.get))() + ch.value);
            return;
        }
}

// The leading spaces and the spelling are part of the key, because the whole name is compared.
// With a tidied name the entry would stop matching and its field would silently stay unset.
constexpr Named<QRMWiFiLTEWCI2Counters> kWCI2Names[] = {
    {"   WLAN Rx Pri assertions Duration", &QRMWiFiLTEWCI2Counters::wlanrxpritimeinms,
     &QRMWiFiLTEWCI2Counters::set_wlanrxpritimeinms},
    {"      WLAN Rx Pri assertions Count", &QRMWiFiLTEWCI2Counters::wlanrxpricount,
     &QRMWiFiLTEWCI2Counters::set_wlanrxpricount},
    {"         WLAN Timesharing Duration", &QRMWiFiLTEWCI2Counters::timesharingwlantimeinms,
     &QRMWiFiLTEWCI2Counters::set_timesharingwlantimeinms},
    {"           WLAN Timesharking Count", &QRMWiFiLTEWCI2Counters::timesharingwlanintervalcount,
     &QRMWiFiLTEWCI2Counters::set_timesharingwlanintervalcount},
    {" WLAN Control frames Tx due to LTE", &QRMWiFiLTEWCI2Counters::wlanprotectionframesduetoltecoexcount,
     &QRMWiFiLTEWCI2Counters::set_wlanprotectionframesduetoltecoexcount},
};

// One table serves the three load levels, whose channels bear the same names; the subgroup decides
// which bin is filled. Names are right-aligned to 30 characters, so "Tx Assoc Request", 16 long,
// has 14 spaces before it.
constexpr Named<QRMWiFiLTECoexBin> kBinNames[] = {
    {"              Tx Assoc Request", &QRMWiFiLTECoexBin::txassocreq, &QRMWiFiLTECoexBin::set_txassocreq},
    {"             Tx Assoc Response", &QRMWiFiLTECoexBin::txassocrsp, &QRMWiFiLTECoexBin::set_txassocrsp},
    {"                Rx Data Frames", &QRMWiFiLTECoexBin::rxframe, &QRMWiFiLTECoexBin::set_rxframe},
    {"                        Tx RTS", &QRMWiFiLTECoexBin::txrts, &QRMWiFiLTECoexBin::set_txrts},
    {"            Tx Retransmissions", &QRMWiFiLTECoexBin::txretrans, &QRMWiFiLTECoexBin::set_txretrans},
    {"            Tx Reassoc Request", &QRMWiFiLTECoexBin::txreassocreq, &QRMWiFiLTECoexBin::set_txreassocreq},
    {"           Tx Reassoc Response", &QRMWiFiLTECoexBin::txreassocrsp, &QRMWiFiLTECoexBin::set_txreassocrsp},
    {"                     Tx Deauth", &QRMWiFiLTECoexBin::txdeauth, &QRMWiFiLTECoexBin::set_txdeauth},
    {"                Tx Data Frames", &QRMWiFiLTECoexBin::txframe, &QRMWiFiLTECoexBin::set_txframe},
    {"CTS not Rxd in response to RTS", &QRMWiFiLTECoexBin::ctsnotrxafterrts,
     &QRMWiFiLTECoexBin::set_ctsnotrxafterrts},
    {"              Rx Retry bit set", &QRMWiFiLTECoexBin::rxrtry, &QRMWiFiLTECoexBin::set_rxrtry},
};

// The slice record of a per-slice group, made and appended on its first
// channel, so the list keeps the slices in the order first met.
template <class Slice, class Message>
Slice* sliceFor(const WiFiIOReporterChannelView& ch, const char* group0, const char* group1, Message* message,
                int (&index)[2]) {
    // Other groups give -1 and then null, which callers take as "not for this copy".
    const int slice = ch.groupIs(group0) ? 0 : ch.groupIs(group1) ? 1 : -1;
    if (slice < 0) return nullptr;
    // index maps a slice number to its place in the list, with -1 for a slice not met yet. If
    // slice 1 comes first, index[1] becomes 0 and slice 0 later gets index[0] = 1. The caller must
    // start both at -1 and keep the array for the whole walk.
    if (index[slice] < 0) {
        // The size is read before the append, so it is the place the new record will take.
        index[slice] = message->slicestats_size();
        message->add_slicestats();
    }
    return message->mutable_slicestats(index[slice]);
}

using Bucketed = google::protobuf::RepeatedField<uint32_t>* (QRMWiFiCLTMSliceSpecific::*)();
// Ties the ending of a subgroup name to the repeated field that takes one number per state.
// Matching the ending makes the padding in front of the subgroup irrelevant.
struct BucketEnding {
    const char* ending;
    Bucketed list;
};
// No ending here is the tail of another, so the order of the entries does not matter. A new entry
// that ends like an existing one would make it matter, since the first match wins.
constexpr BucketEnding kBuckets[] = {
    {"Tx Duty Cycle", &QRMWiFiCLTMSliceSpecific::mutable_txdutycyclebucketed},
    {"Tx Power Backoff", &QRMWiFiCLTMSliceSpecific::mutable_txpowerbackoffbucketed},
    {"Active Chains", &QRMWiFiCLTMSliceSpecific::mutable_numactivechainsbucketed},
    {"Temperature", &QRMWiFiCLTMSliceSpecific::mutable_temperaturebucketed},
    {"Battery Voltage", &QRMWiFiCLTMSliceSpecific::mutable_batteryvoltagebucketed},
    {"PPM", &QRMWiFiCLTMSliceSpecific::mutable_ppmbucketed},
    {"CTLM Index", &QRMWiFiCLTMSliceSpecific::mutable_cltmindexbucketed},
};

// Has a setter but no getter, unlike Named, because these values replace what the field held. When
// a name occurs twice for a slice, the later channel wins.
struct Replacing {
    const char* name;
    void (QRMWiFiCLTMSliceSpecific::*set)(uint64_t);
};
constexpr Replacing kCLTMNames[] = {
    {"        Tx Duty Cycle (%)", &QRMWiFiCLTMSliceSpecific::set_txdutycycle},
    {"Tx Power Backoff (1/4dBm)", &QRMWiFiCLTMSliceSpecific::set_txpowerbackoff},
    {"            Active Chains", &QRMWiFiCLTMSliceSpecific::set_numactivechains},
    {"          Temperature (C)", &QRMWiFiCLTMSliceSpecific::set_temperature},
    {"   Battery Voltage (10xV)", &QRMWiFiCLTMSliceSpecific::set_batteryvoltage},
    {"             TVPM Updates", &QRMWiFiCLTMSliceSpecific::set_updatecount},
};

// Matches the start of the channel name, so text after the prefix is ignored. The leading space is
// part of the prefix.
struct SDBPrefix {
    const char* prefix;
    void (QRMWiFiSDBSliceSpecific::*set)(uint64_t);
};
// No prefix here begins another one, so each name fits at most one entry. Keep it so when adding
// entries, or put the longer prefix first.
constexpr SDBPrefix kSDBNames[] = {
    {" TXA Set On", &QRMWiFiSDBSliceSpecific::set_txaoncount},
    {" TXA On Duration", &QRMWiFiSDBSliceSpecific::set_txaduration},
    {" TXA Timeout Count", &QRMWiFiSDBSliceSpecific::set_txatimeoutcount},
    {" Path Off Requests", &QRMWiFiSDBSliceSpecific::set_txaporcount},
    {" Path Unmute Requests", &QRMWiFiSDBSliceSpecific::set_txpathenablereqcount},
    {" Path Mute Requests", &QRMWiFiSDBSliceSpecific::set_txpathmutecount},
    {" Active Tx Muted", &QRMWiFiSDBSliceSpecific::set_txmutecount},
    {" Active Tx Power Backedoff", &QRMWiFiSDBSliceSpecific::set_acktxpowerbackoffcount},
    {" TXA Priority Taken", &QRMWiFiSDBSliceSpecific::set_txprioritycount},
    {" TXA Priority Duration ", &QRMWiFiSDBSliceSpecific::set_txpriduration},
    {" TXA Defer Count", &QRMWiFiSDBSliceSpecific::set_txdeferredcount},
    {" TXA Defer Duration", &QRMWiFiSDBSliceSpecific::set_txdeferduration},
};

} // namespace

// Values are set, not added, so a repeated channel id leaves its last value. The result is false
// only when the arguments are refused; a sample with no matching channel still gives true and
// leaves the fields unset.
bool WiFiIOReporterCopyTxBlankingCounters(const prim::Ref<prim::Dictionary>& sample, QRMWiFiLTECoexTxBlanking* m) {
    if (!WiFiIOReporterCheckArguments("WiFiIOReporterCopyTxBlankingCounters", sample, m)) return false;
    WiFiIOReporterWalk(sample, [&](const WiFiIOReporterChannelView& ch) {
        if (!simpleOrState(ch)) return;
        // Counts come from Simple channels and need the right group, subgroup and id. Durations
        // come from State channels further down.
        if (ch.format == io::kIOReportFormatSimple && ch.hasValue && ch.groupIs("LTE Coex")) {
            if (ch.subgroupIs("Type 4 Requests")) {
                if (ch.id == kType4Blanking) m->set_type4blankingcount(ch.value);
                else if (ch.id == kType4Resume) m->set_type4resumecount(ch.value);
            } else if (ch.subgroupIs("Type 7 Requests")) {
                if (ch.id == kType7Blanking) m->set_type7blankingcount(ch.value);
                else if (ch.id == kType7Resume) m->set_type7resumecount(ch.value);
            }
        }
        // Written by blankingResidency on success only; the && keeps the setters from running with
        // a stale value.
        uint64_t ms = 0;
        if (ch.id == kType4State && blankingResidency(ch, &ms)) m->set_type4blankingtimeinms(ms);
        if (ch.id == kType7State && blankingResidency(ch, &ms)) m->set_type7blankingtimeinms(ms);
    });
    WiFiLoggingPrint(kWiFiLogNotice, "Prepared the following QRMWiFiLTECoexTxBlanking: %@\n", m->ShortDebugString());
    return true;
}

// Unlike the transmit blanking copy, this one adds to the fields, so channels with the same id are
// summed, and so are values already in the record on entry.
bool WiFiIOReporterCopyWCI2Counters(const prim::Ref<prim::Dictionary>& sample, QRMWiFiLTEWCI2Counters* m) {
    if (!WiFiIOReporterCheckArguments("WiFiIOReporterCopyWCI2Counters", sample, m)) return false;
    WiFiIOReporterWalk(sample, [&](const WiFiIOReporterChannelView& ch) {
        if (!ch.groupIs("LTE Coex") || !simpleOrState(ch)) return;
        if (ch.format == io::kIOReportFormatSimple) {
            // Runs before the value test below because addByName makes that test itself.
            if (ch.subgroupBeginsWith("WLAN Specific Counters")) addByName(m, ch, kWCI2Names);
            if (!ch.hasValue) return;
            if (ch.id == kType4Blanking && ch.subgroupIs("Type 4 Requests"))
                m->set_type4honouredcount(m->type4honouredcount() + ch.value);
            else if (ch.id == kType4Resume) m->set_type4duetotimerexpirycount(m->type4duetotimerexpirycount() + ch.value);
            else if (ch.id == kPowerLimitDuration) m->set_ltetxpowerlimittimeinms(m->ltetxpowerlimittimeinms() + ch.value);
            else if (ch.id == kPowerLimitRequests) m->set_ltetxpowerlimitcount(m->ltetxpowerlimitcount() + ch.value);
            // Simple channels end here, so what follows sees State channels alone.
            return;
        }
        uint64_t ms = 0;
        if (ch.id == kType4State && blankingResidency(ch, &ms))
            m->set_type4honouredtimeinms(m->type4honouredtimeinms() + ms);
    });
    // Sent as 0 when the controller has no power-limit channels.
    if (!m->has_ltetxpowerlimitcount()) m->set_ltetxpowerlimitcount(0);
    // Tests presence, not the value: a real sum of 0 is already present and is left alone.
    if (!m->has_ltetxpowerlimittimeinms()) m->set_ltetxpowerlimittimeinms(0);
    WiFiLoggingPrint(kWiFiLogNotice, "Prepared the following QRMWiFiLTEWCI2Counters: %@\n", m->ShortDebugString());
    return true;
}

bool WiFiIOReporterCopyLTECoexCounter(const prim::Ref<prim::Dictionary>& sample, QRMWiFiLTECoexCounters* m) {
    if (!WiFiIOReporterCheckArguments("WiFiIOReporterCopyLTECoexCounter", sample, m)) return false;
    WiFiIOReporterWalk(sample, [&](const WiFiIOReporterChannelView& ch) {
        if (!ch.groupIs("LTE Coex")) return;
        QRMWiFiLTECoexBin* bin = nullptr;
        // mutable_ creates the bin as soon as its subgroup is met, even if the channel has no
        // value or an unlisted name. A present but empty bin therefore means the subgroup was seen
        // and nothing was counted.
        if (ch.subgroupBeginsWith("No LTE Frame Counters")) bin = m->mutable_noltecoexbin();
        else if (ch.subgroupBeginsWith("Light LTE Frame Counters")) bin = m->mutable_lightltecoexbin();
        else if (ch.subgroupBeginsWith("Heavy LTE Frame Counters")) bin = m->mutable_heavyltecoexbin();
        if (bin) addByName(bin, ch, kBinNames);
    });
    return true;
}

bool WiFiIOReporterCopyCLTMCoexCounter(const prim::Ref<prim::Dictionary>& sample, QRMWiFiCLTM* m) {
    if (!WiFiIOReporterCheckArguments("WiFiIOReporterCopyCLTMCoexCounter", sample, m)) return false;
    // Lives outside the lambda and is captured by reference, so the slice places found for one
    // channel hold for the next.
    int index[2] = {-1, -1};
    WiFiIOReporterWalk(sample, [&](const WiFiIOReporterChannelView& ch) {
        // The slice record is appended before format and value are looked at, so a slice can be
        // listed with no field set.
        auto* slice = sliceFor<QRMWiFiCLTMSliceSpecific>(ch, "TVPM Slice 0", "TVPM Slice 1", m, index);
        if (!slice) return;
        if (ch.format == io::kIOReportFormatSimple) {
            if (!ch.hasValue) return;
            for (const auto& e : kCLTMNames)
                if (ch.nameIs(e.name)) {
                    (slice->*(e.set))(ch.value);
                    break;
                }
            return;
        }
        if (ch.format != io::kIOReportFormatState) return;
        for (const auto& b : kBuckets) {
            // The ending picks the list; a State channel whose subgroup fits no entry adds
            // nothing.
            if (!ch.subgroupEndsWith(b.ending)) continue;
            auto* list = (slice->*(b.list))();
            const int states = io::IOReportStateGetCount(ch.channel);
            // Adds one entry per state in state order, so the place in the list is the state's
            // index. A second channel with the same ending would append after the first.
            for (int i = 0; i < states; ++i) {
                // Each state's share of the time, in hundredths of a percent.
                const double share = io::IOReportStateGetDutyCycle(ch.channel, i) * 10000;
                // A share of 0.25 is stored as 2500, and fractions are cut off: 0.33337 gives
                // 3333. Converting a NaN, a negative or a too large double to uint32_t is
                // undefined in C++, so those become 0. The entry is still added, or later states
                // would move up a place.
                list->Add(std::isfinite(share) && share >= 0 && share < 4294967296.0 ? uint32_t(share) : 0);
            }
            break;
        }
    });
    return true;
}

bool WiFiIOReporterCopyTDMSDBCounters(const prim::Ref<prim::Dictionary>& sample, QRMWiFiSDB* m) {
    if (!WiFiIOReporterCheckArguments("WiFiIOReporterCopyTDMSDBCounters", sample, m)) return false;
    int index[2] = {-1, -1};
    WiFiIOReporterWalk(sample, [&](const WiFiIOReporterChannelView& ch) {
        auto* slice = sliceFor<QRMWiFiSDBSliceSpecific>(ch, "TDM Slice 0", "TDM Slice 1", m, index);
        // The slice record already exists at this point, so a slice whose channels have no values
        // is still listed. The format is not tested; having a value is enough.
        if (!slice || !ch.hasValue) return;
        // The first fitting prefix sets its field, replacing an earlier value for the same slice.
        for (const auto& e : kSDBNames)
            if (ch.name.compare(0, std::strlen(e.prefix), e.prefix) == 0) {
                (slice->*(e.set))(ch.value);
                break;
            }
    });
    return true;
}
