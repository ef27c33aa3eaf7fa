// The chip statistics reporter: the subscription record and the chip,
// frame and Bluetooth coexistence copies.
#include "wifi/daemon/metrics/wifi_ioreporter_stats.h"

#include <strings.h>

#include <memory>
#include <string_view>
#include <utility>

#include "platform/deviceports/deviceports.h"
#include "wifi/daemon/metrics/wifi_ioreporter_walk.h"
#include "wifi/daemon/wifi_logging.h"

namespace io = tessel::ioreport;
namespace prim = tessel::prim;
using namespace qrm::wifi;

namespace {

// The one subscription record, with three states. Null means not set up or freed, and the next
// sample call sets it up. With a subscription it can be sampled. Without one, after a setup that
// failed late, sample calls return null and do not try again until the record is freed or
// WiFiIOReporterDbInit is called directly.
std::unique_ptr<WiFiIOReporterStatsDbInfo> ioregistry_db;

// The controller right-aligns its channel names to a width per table.
std::string aligned(std::string_view name, size_t width) {
    // "Tx Bytes" at width 10 is 8 characters long and gets 2 spaces in front.
    std::string out;
    // The sizes are unsigned, so subtracting without this test would wrap to a huge count for a
    // longer name. Such a name is returned without padding.
    if (name.size() < width) out.assign(width - name.size(), ' ');
    out += name;
    return out;
}

// One width for the whole list. The same name at another width is a different string and so a
// separate entry in the set.
void addTable(std::set<std::string>& set, size_t width, std::initializer_list<const char*> names) {
    for (const char* n : names) set.insert(aligned(n, width));
}

// The width counts the direction too: "Tx Reassoc Response" is 19 characters, so at width 20 it
// gets one space.
void addTxRx(std::set<std::string>& set, size_t width, std::initializer_list<const char*> names) {
    for (const char* n : names) {
        // aligned takes a view of a temporary string. That holds because the temporary lives until
        // the end of the statement and aligned returns a string of its own.
        set.insert(aligned(std::string("Tx ") + n, width));
        set.insert(aligned(std::string("Rx ") + n, width));
    }
}

// Pruning looks names up in this set by exact match, so a wrong width drops the channel from the
// subscription unless its group is listed in WiFiIOReporterGroupNames. The copies match by ending
// or id in many places and would not show such a mistake.
std::set<std::string> makeChannelNames() {
    std::set<std::string> s;
    addTable(s, 10, {"Tx Bytes", "Rx Bytes"});
    // The widths follow the table, not the direction: receive names appear at 23, 20 and 18
    // characters.
    addTable(s, 23, {"Rx Data Frames", "Rx Data Errors", "Rx Management Frames", "Rx Out Of Buffers",
                     "Rx Retry bit set", "Rx Non Data", "Rx Bad DS", "Rx Control Or Mgmt", "Rx Fragmentation Error",
                     "Rx Runt", "Rx Giant", "Rx No SCB", "Rx Invalid Frame", "Rx Bad SA MAC", "Rx Bad DA MAC",
                     "Rx Filtered Out Frames"});
    addTable(s, 21, {"Tx Data Frames", "Tx Retransmissions", "Tx Data Errors", "Tx Data Runt", "Tx Management Frames",
                     "Tx Status Error", "Tx No Buffer Error"});
    addTable(s, 20, {"Rx Frame Too Short", "Rx Frame Too Long", "Rx Invalid MAC Hdr", "Rx Bad FCS", "Rx Bad PLCP",
                     "Rx CRC Glitch", "Rx Good PLCP"});
    addTable(s, 18, {"Rx RF Disabled", "Rx bphy Rx Glitch", "Rx bphy Bad PLCP"});
    addTable(s, 29, {"TKIP Local MIC Failures", "TKIP Counter Measures Invoked", "TKIP Replays", "CCMP Format Errors",
                     "CCMP Replays", "CCMP Decrypt Errors", "4-way Handshake Failures", "WEP ICV Error Count",
                     "Decrypt Success Count", "TKIP ICV Error Count", "WEP Excluded Count"});
    addTxRx(s, 20, {"Assoc Request", "Assoc Response", "Reassoc Request", "Reassoc Response", "Probe Request",
                    "Probe Response", "Beacon", "Dissassoc", "Auth", "Deauth", "Action"});
    // The widest name here, "Tx Block Ack Request", has 20 characters, so even that one gets a
    // leading space at width 21.
    addTxRx(s, 21, {"Block Ack Request", "Block Ack", "PS Poll", "RTS", "CTS", "Ack"});
    addTable(s, 13, {"Tx NULL", "Tx QOS NULL", "Rx NULL", "Rx QOS NULL"});
    addTable(s, 24, {"ACL", "SCO", "eSCO", "A2DP", "Sniff", "Page Scan", "Inquity Scan", "Page", "Inquiry", "MSS",
                     "PARK", "BLE", "BLE Scan", "Other"});
    addTable(s, 19, {"Antenna Requests", "Antenna Grants", "WLAN Preempted", "PSNULL exceeded", "High UCode Latency"});
    // These three have a fixed indent of three spaces whatever their length, so no common width
    // could produce them.
    s.insert({"   Enabled", "   TDM", "   Hybrid"});
    addTable(s, 7, {"On", "Off", "BT", "WLAN"});
    addTable(s, 34, {"Antenna Ownership while on 2GHz", "Antenna Ownership in total"});
    // Written out in full because some have spaces at the end too, which right alignment cannot
    // make. Those spaces count in the lookup.
    s.insert({" LTE Coex Type 4 Blanking", " LTE Coex Type 7 Blanking", " LTE Coex Total Blanking ",
              " Tx Blanking Requests", " Tx Resume Requests  ", " Blanking", "   Normal", " Power Limit Request",
              " Power Limit Dur"});
    // Names from tables of different widths, so each is spelled out with its own padding.
    s.insert({"   WLAN Rx Pri assertions Duration", "      WLAN Rx Pri assertions Count",
              "         WLAN Timesharing Duration", "           WLAN Timesharking Count",
              " WLAN Control frames Tx due to LTE", "        Tx Duty Cycle (%)", "Tx Power Backoff (1/4dBm)",
              "            Active Chains", "          Temperature (C)", "   Battery Voltage (10xV)",
              "             TVPM Updates"});
    return s;
}

// ---- Chip counters --------------------------------------------------------------

// A field setter of a sub-record.
template <class R>
using Setter = void (R::*)(int64_t); // counters are signed in the records (differences)
// Names are compared by their ending, so the padding on the left does not matter and the tables
// hold bare names.
template <class R>
struct Ending {
    const char* ending;
    Setter<R> set;
};

// The first entry of `table` whose ending the name has.
template <class R, size_t N>
const Ending<R>* firstEnding(const std::string& name, const Ending<R> (&table)[N]) {
    // The first entry wins, so in a table where one ending is the tail of another, the longer one
    // has to come first.
    for (const auto& e : table)
        if (WiFiIOReporterEndsWith(name, e.ending)) return &e;
    return nullptr;
}

template <class R, size_t N>
void storeByEnding(R* record, const std::string& name, uint64_t value, const Ending<R> (&table)[N]) {
    // A null record means no channel so far had the subgroup that creates it; the value is then
    // dropped.
    if (!record) return;
    if (const auto* e = firstEnding(name, table)) (record->*(e->set))(static_cast<int64_t>(value));
}

// Here and in the receive tables the direction is part of the ending. Without it "Data Frames"
// would fit both the transmit and the receive name.
constexpr Ending<QRMChipCountersTx> kTx[] = {
    {"Tx Data Frames", &QRMChipCountersTx::set_txframe},     {"Tx Retransmissions", &QRMChipCountersTx::set_txretrans},
    {"Tx Data Errors", &QRMChipCountersTx::set_txerror},     {"Tx Data Runt", &QRMChipCountersTx::set_txrunt},
    {"Tx Management Frames", &QRMChipCountersTx::set_txctl}, {"Tx Status Error", &QRMChipCountersTx::set_txserr},
    {"Tx No Buffer Error", &QRMChipCountersTx::set_txnobuf},
};
constexpr Ending<QRMChipCountersRx> kRx[] = {
    {"Rx Data Frames", &QRMChipCountersRx::set_rxframe},
    {"Rx Data Errors", &QRMChipCountersRx::set_rxerror},
    {"Rx Management Frames", &QRMChipCountersRx::set_rxctl},
    {"Rx Out Of Buffers", &QRMChipCountersRx::set_rxnobuf},
    {"Rx Retry bit set", &QRMChipCountersRx::set_rxrtry},
    {"Rx Non Data", &QRMChipCountersRx::set_rxnondata},
    {"Rx Bad DS", &QRMChipCountersRx::set_rxbadds},
    {"Rx Control Or Mgmt", &QRMChipCountersRx::set_rxbadcm},
    {"Rx Fragmentation Error", &QRMChipCountersRx::set_rxfragerr},
    {"Rx Runt", &QRMChipCountersRx::set_rxrunt},
    {"Rx Giant", &QRMChipCountersRx::set_rxgiant},
    {"Rx No SCB", &QRMChipCountersRx::set_rxnoscb},
    {"Rx Invalid Frame", &QRMChipCountersRx::set_rxbadproto},
    {"Rx Bad SA MAC", &QRMChipCountersRx::set_rxbadsrcmac},
    {"Rx Bad DA MAC", &QRMChipCountersRx::set_rxbadda},
    {"Rx Filtered Out Frames", &QRMChipCountersRx::set_rxfilter},
};
// "Rx bphy Bad PLCP" does not end in "Rx Bad PLCP", so the physical-layer counters in the next
// table are not taken for these, although both tables are tried on each value.
constexpr Ending<QRMMacCountersRxErrors> kRxErrors[] = {
    {"Rx Frame Too Long", &QRMMacCountersRxErrors::set_rxfrmtoolong},
    {"Rx Frame Too Short", &QRMMacCountersRxErrors::set_rxfrmtooshrt},
    {"Rx Invalid MAC Hdr", &QRMMacCountersRxErrors::set_rxinvmachdr},
    {"Rx Bad FCS", &QRMMacCountersRxErrors::set_rxbadfcs},
    {"Rx Bad PLCP", &QRMMacCountersRxErrors::set_rxbadplcp},
    {"Rx CRC Glitch", &QRMMacCountersRxErrors::set_rxcrsglitch},
    {"Rx Good PLCP", &QRMMacCountersRxErrors::set_rxstrt},
};
constexpr Ending<QRMRxPhyErrors> kPhy[] = {
    {"Rx RF Disabled", &QRMRxPhyErrors::set_rfdisable},
    {"Rx bphy Rx Glitch", &QRMRxPhyErrors::set_bphyrxcrsglitch},
    {"Rx bphy Bad PLCP", &QRMRxPhyErrors::set_bphybadplcp},
};
// None of these names is in makeChannelNames, so a channel with one of them gets through pruning
// by its group alone, as those of "Slice 0" do.
constexpr Ending<QRMMacCountersRx> kMac[] = {
    {"Rx Data Frame matching RA", &QRMMacCountersRx::set_rxdfrmucastmbss},
    {"Rx Management Frame matching RA", &QRMMacCountersRx::set_rxmfrmucastmbss},
    {"Rx Control Frame matching RA", &QRMMacCountersRx::set_rxcfrmucast},
    {"Rx Data Frame other RA", &QRMMacCountersRx::set_rxdfrmocast},
    {"Rx Management Frame other RA", &QRMMacCountersRx::set_rxmfrmocast},
    {"Rx Control Frame other RA", &QRMMacCountersRx::set_rxcfrmocast},
    {"Rx Data Frame Multicast", &QRMMacCountersRx::set_rxdfrmmcast},
    {"Rx Management Frame Multicast", &QRMMacCountersRx::set_rxmfrmmcast},
    {"Rx Control Frame Multicast", &QRMMacCountersRx::set_rxcfrmmcast},
    {"Rx RTS to MAC", &QRMMacCountersRx::set_rxrtsucast},
    {"Rx CTS to MAC", &QRMMacCountersRx::set_rxctsucast},
    {"Rx ACK to MAC", &QRMMacCountersRx::set_rxackucast},
    {"Rx RTS to Other", &QRMMacCountersRx::set_rxrtsocast},
    {"Rx CTS to Other", &QRMMacCountersRx::set_rxctsocast},
};
// Used for the unicast and the multicast record alike. The names do not tell the two apart, so
// storeChipValue picks the record by subgroup.
constexpr Ending<QRMWPA2Counters> kWPA2[] = {
    {"TKIP Local MIC Failures", &QRMWPA2Counters::set_tkipmicfaill},
    {"TKIP Counter Measures Invoked", &QRMWPA2Counters::set_tkipcntrmsr},
    {"TKIP Replays", &QRMWPA2Counters::set_tkipreplay},
    {"CCMP Format Errors", &QRMWPA2Counters::set_ccmpfmterr},
    {"CCMP Replays", &QRMWPA2Counters::set_ccmpreplay},
    {"CCMP Decrypt Errors", &QRMWPA2Counters::set_ccmpundec},
    {"4-way Handshake Failures", &QRMWPA2Counters::set_fourwayfail},
    {"WEP ICV Error Count", &QRMWPA2Counters::set_wepicverr},
    {"Decrypt Success Count", &QRMWPA2Counters::set_decsuccess},
    {"TKIP ICV Error Count", &QRMWPA2Counters::set_tkipicverr},
    {"WEP Excluded Count", &QRMWPA2Counters::set_wepexcluded},
};

// Creates the sub-record the subgroup selects, when absent.
void createBySubGroup(QRMWiFiMetricsManagerChipCounters& h, const char* subgroup) {
    // A channel without a subgroup creates nothing, but its value may still land in a sub-record
    // made by an earlier channel.
    if (!subgroup) return;
    auto is = [&](const char* s) { return strcasecmp(subgroup, s) == 0; };
    // The whole subgroup is compared, ignoring case. "Chip Interface Tx Counters" or "Bytes
    // Transferred" therefore creates no sub-record, and their values need one that exists already.
    if (is("Tx Counters")) h.mutable_txgeneralstats();
    else if (is("WPA2 Counters")) h.mutable_ucastwpa2counters();
    else if (is("WPA2 Multicast Counters")) h.mutable_mcastwpa2counters();
    else if (is("Rx Counters")) h.mutable_rxgeneralstats();
    else if (is("Rx MAC Counters")) h.mutable_rxmaccounterstats();
    else if (is("Rx Error Counters")) h.mutable_rxmacerrorstats();
    else if (is("Rx Phy Error Counters")) h.mutable_rxphyerrors();
}

// The holder's sub-record when it exists, else null.
template <class R>
R* existing(bool has, R* (QRMWiFiMetricsManagerChipCounters::*mut)(), QRMWiFiMetricsManagerChipCounters& h) {
    // mutable_ would create the sub-record, so it is called only when the record is known to be
    // there. This keeps storing a value from adding empty sub-records.
    return has ? (h.*mut)() : nullptr;
}

// Offers the value to the tables by name ending; the subgroup matters just for the WPA2 counters.
// The sub-records must exist first, so createBySubGroup has to run before this for the same
// channel.
void storeChipValue(QRMWiFiMetricsManagerChipCounters& h, const WiFiIOReporterChannelView& ch) {
    const std::string& name = ch.name;
    const uint64_t v = ch.value;
    auto* tx = existing(h.has_txgeneralstats(), &QRMWiFiMetricsManagerChipCounters::mutable_txgeneralstats, h);
    auto* rx = existing(h.has_rxgeneralstats(), &QRMWiFiMetricsManagerChipCounters::mutable_rxgeneralstats, h);
    // The byte totals sit in the general records but are kept out of kTx and kRx. They too are
    // lost while the matching record does not exist.
    if (WiFiIOReporterEndsWith(name, "Rx Bytes")) {
        if (rx) rx->set_rxbyte(v);
    } else if (WiFiIOReporterEndsWith(name, "Tx Bytes")) {
        if (tx) tx->set_txbyte(v);
    }
    // No early exit is needed: the endings differ between the tables, so "Rx Bad FCS" passes
    // through the others and is stored by kRxErrors alone.
    storeByEnding(tx, name, v, kTx);
    storeByEnding(rx, name, v, kRx);
    storeByEnding(existing(h.has_rxmacerrorstats(), &QRMWiFiMetricsManagerChipCounters::mutable_rxmacerrorstats, h),
                  name, v, kRxErrors);
    storeByEnding(existing(h.has_rxphyerrors(), &QRMWiFiMetricsManagerChipCounters::mutable_rxphyerrors, h), name, v,
                  kPhy);
    storeByEnding(existing(h.has_rxmaccounterstats(), &QRMWiFiMetricsManagerChipCounters::mutable_rxmaccounterstats, h),
                  name, v, kMac);
    // Both WPA2 records may exist at once and share their names. Without the subgroup test a
    // multicast count would overwrite the unicast one.
    if (ch.subgroup && strcasecmp(ch.subgroup, "WPA2 Counters") == 0)
        storeByEnding(
            existing(h.has_ucastwpa2counters(), &QRMWiFiMetricsManagerChipCounters::mutable_ucastwpa2counters, h),
            name, v, kWPA2);
    else if (ch.subgroup && strcasecmp(ch.subgroup, "WPA2 Multicast Counters") == 0)
        storeByEnding(
            existing(h.has_mcastwpa2counters(), &QRMWiFiMetricsManagerChipCounters::mutable_mcastwpa2counters, h),
            name, v, kWPA2);
}

// ---- Frame counters ------------------------------------------------------------------

// Names are given without their direction; "Tx " or "Rx " goes before.
constexpr Ending<QRMManagementFrames> kManagement[] = {
    {"Assoc Request", &QRMManagementFrames::set_assocrequest},
    {"Assoc Response", &QRMManagementFrames::set_assocresponse},
    {"Reassoc Request", &QRMManagementFrames::set_reassocrequest},
    {"Reassoc Response", &QRMManagementFrames::set_reassocresponse},
    {"Probe Request", &QRMManagementFrames::set_proberequest},
    {"Probe Response", &QRMManagementFrames::set_proberesponse},
    {"Dissassoc", &QRMManagementFrames::set_disassoc},
    {"Auth", &QRMManagementFrames::set_auth},
    {"Deauth", &QRMManagementFrames::set_deauth},
    {"Action", &QRMManagementFrames::set_action},
    {"Beacon", &QRMManagementFrames::set_beacon},
};
// "Block Ack" ends in "Ack", so bare endings would clash. With the direction in front they do not:
// "Tx Block Ack" does not end in "Tx Ack".
constexpr Ending<QRMControlFrames> kControl[] = {
    {"Block Ack Request", &QRMControlFrames::set_blockackrequest},
    {"Block Ack", &QRMControlFrames::set_blockack},
    {"PS Poll", &QRMControlFrames::set_pspoll},
    {"RTS", &QRMControlFrames::set_rts},
    {"CTS", &QRMControlFrames::set_cts},
    {"Ack", &QRMControlFrames::set_ack},
};
// The direction also separates these two, since "Tx QOS NULL" does not end in "Tx NULL".
constexpr Ending<QRMDataFrames> kData[] = {
    {"NULL", &QRMDataFrames::set_null},
    {"QOS NULL", &QRMDataFrames::set_qosnull},
};

// The direction is joined to the ending before the comparison, so one table serves both directions
// and a receive channel cannot set a transmit field. It also keeps "Tx Deauth" from matching
// "Auth".
template <class R, size_t N>
void storeDirected(R* record, const std::string& name, const char* direction, uint64_t value,
                   const Ending<R> (&table)[N]) {
    // Null when the caller found no sub-record of this kind; there is then nowhere to store the
    // value.
    if (!record) return;
    for (const auto& e : table)
        if (WiFiIOReporterEndsWith(name, std::string(direction) + e.ending)) {
            (record->*(e.set))(value);
            return;
        }
}

// Tells whether a channel belongs to the requested scope: the whole chip, slice 0 or slice 1. For
// another slice number nothing matches, so the copy leaves the record as it was and still returns
// true.
bool frameGroupCounts(const char* group, int slice) {
    if (!group) return false;
    switch (slice) {
    case kWiFiIOReporterChipWide: return strcasecmp(group, "Chip Frames") == 0;
    // The group name has two spaces before the digit; they are part of the comparison.
    case 0: return strcasecmp(group, "Slice Frames: slice  0") == 0;
    case 1: return strcasecmp(group, "Slice Frames: slice  1") == 0;
    default: return false;
    }
}

// ---- Bluetooth coexistence --------------------------------------------------------

struct SimpleByID {
    // Matched against the channel's id, so the name and its padding play no part for these
    // counters.
    uint64_t id;
    Setter<QRMWiFiMetricsManagerBTCoexStats> set;
};
// The ids are distinct, so a channel sets at most one field.
constexpr SimpleByID kBTSimple[] = {
    {0x4274434341522020, &QRMWiFiMetricsManagerBTCoexStats::set_antennarequests},
    {0x4274434341472020, &QRMWiFiMetricsManagerBTCoexStats::set_antennagrants},
    {0x4274434357502020, &QRMWiFiMetricsManagerBTCoexStats::set_wlanpreempted},
    {0x4274434350532020, &QRMWiFiMetricsManagerBTCoexStats::set_psnullexceeded},
    {0x42744343484c2020, &QRMWiFiMetricsManagerBTCoexStats::set_highucodelatency},
    {0x427452652041434c, &QRMWiFiMetricsManagerBTCoexStats::set_requestsacl},
    {0x427452652053434f, &QRMWiFiMetricsManagerBTCoexStats::set_requestssco},
    {0x427452656553434f, &QRMWiFiMetricsManagerBTCoexStats::set_requestsesco},
    {0x4274526541324450, &QRMWiFiMetricsManagerBTCoexStats::set_requestsa2dp},
    {0x42745265536e6966, &QRMWiFiMetricsManagerBTCoexStats::set_requestssniff},
    {0x4274526550675363, &QRMWiFiMetricsManagerBTCoexStats::set_requestspagescan},
    {0x42745265496e5363, &QRMWiFiMetricsManagerBTCoexStats::set_requestsinquiryscan},
    {0x4274526550616765, &QRMWiFiMetricsManagerBTCoexStats::set_requestspage},
    {0x42745265496e7175, &QRMWiFiMetricsManagerBTCoexStats::set_requestsinquiry},
    {0x4274526520424c45, &QRMWiFiMetricsManagerBTCoexStats::set_requestsble},
    {0x427452654f746865, &QRMWiFiMetricsManagerBTCoexStats::set_requestsother},
};

using StateMachineOf = QRMWiFiMetricsManagerStateMachine* (QRMWiFiMetricsManagerBTCoexStats::*)();
// A row applies when both the channel and the state inside it match; the machine then receives
// that state's transitions and duration.
struct StateByID {
    uint64_t channel;
    uint64_t state;
    StateMachineOf machine;
};
// The same two state ids recur under several channels, which is why a state id alone cannot pick a
// machine.
constexpr uint64_t kStateOn = 0x4f6e202020202020;
constexpr uint64_t kStateOff = 0x4f66662020202020;
// Each state has a machine of its own, so one channel can fill two. The first two rows share a
// channel and split it into the WLAN part and the Bluetooth part.
constexpr StateByID kBTStates[] = {
    {0x4274435332472020, 0x576c616e20202020, &QRMWiFiMetricsManagerBTCoexStats::mutable_antennaownership2wlan},
    {0x4274435332472020, 0x4254202020202020, &QRMWiFiMetricsManagerBTCoexStats::mutable_antennaownership2bt},
    {0x42744353456e2020, kStateOn, &QRMWiFiMetricsManagerBTCoexStats::mutable_enbledstateon},
    {0x42744353456e2020, kStateOff, &QRMWiFiMetricsManagerBTCoexStats::mutable_enbledstateoff},
    {0x4274435348792020, kStateOn, &QRMWiFiMetricsManagerBTCoexStats::mutable_hybridstateon},
    {0x4274435348792020, kStateOff, &QRMWiFiMetricsManagerBTCoexStats::mutable_hybridstateoff},
    {0x4274435354442020, kStateOn, &QRMWiFiMetricsManagerBTCoexStats::mutable_tdmstateon},
    {0x4274435354442020, kStateOff, &QRMWiFiMetricsManagerBTCoexStats::mutable_tdmstateoff},
};

} // namespace

// ---- Name sets --------------------------------------------------------------------------

const std::set<std::string>& WiFiIOReporterGroupNames() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. A channel of one of these groups survives pruning whatever its name and subgroup.
    static const std::set<std::string> names = {"TVPM Slice 0", "TVPM Slice 1", "LTE Coex",
                                                "Slice Frames: slice  0", "Slice Frames: slice  1",
                                                "Slice 0", "Slice 1", "TDM Slice 0", "TDM Slice 1"};
    return names;
}

// Counts only together with a listed channel name, or else the group must be listed. The lookup is
// exact, so the indent in names such as "      Tx Duty Cycle" has to stay.
const std::set<std::string>& WiFiIOReporterSubGroupNames() {
    static const std::set<std::string> names = {
        // Chip
        "Bytes Transferred", "Chip Interface Bytes Transferred", "Tx Counters", "Chip Interface Tx Counters",
        "Tx Error Counters", "Chip Interface Tx Error Counters", "dot11 MIB Counters",
        "Chip Interface dot11 MIB Counters", "WPA2 Counters", "WPA2 Multicast Counters", "Rx Counters",
        "Per Interface Rx Counters", "Rx MAC Counters", "Rx Error Counters", "Rx Phy Error Counters",
        // Chip Frames
        "Tx Management Frame Counters", "Rx Management Frame Counters", "Tx Control Frame Counters",
        "Rx Control Frame Counters", "Tx Data Frame Counters", "Rx Data Frame Counters",
        // BT Coex
        "Antenna Request Reason", "Enabled State", "Counters", "TDM State", "Hybrid State", "Antenna Ownership",
        // LTE Coex
        "Type 4 Requests", "Type 4 State", "Type 7 Requests", "Type 7 State", "Total Blanking State",
        "Type 6 Requests",
        // Thermal and power management
        "      Tx Duty Cycle", "   Tx Power Backoff", "      Active Chains", "        Temperature",
        "    Battery Voltage", "Temperature Voltage Power Management"};
    return names;
}

const std::set<std::string>& WiFiIOReporterChannelNames() {
    static const std::set<std::string> names = makeChannelNames();
    return names;
}

// ---- The subscription record --------------------------------------------------------------

void WiFiIOReporterDbFree() { ioregistry_db.reset(); }

// Collects the controller's channels, prunes them to the listed ones and subscribes to the rest.
// It returns nothing; callers judge the outcome by whether the record exists and holds a
// subscription.
void WiFiIOReporterDbInit() {
    static const char* const kFunction = "WiFiIOReporterDbInit";
    static const char* const kFile = "WiFiIOReporter";
    auto working = io::IOReportCreateAggregate(io::kIOReportFileByGroup);
    if (!working) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s::%s: ERROR: couldn't make dict \n", kFile, kFunction);
        // Leaves before the old record is freed, so an earlier subscription survives this failure.
        return;
    }
    // The registry is always open here; the controller is the first driver of
    // its class that publishes a legend (the registry may also describe the
    // controller's hardware node without one).
    auto controller = tessel::deviceports::matchingService(
        tessel::deviceports::Matching::byClass(kWiFiIOReporterControllerClass).withProperty(io::kKeyLegendPublic, true));
    // No matching controller is not an error yet: the aggregate stays empty and the channel count
    // after pruning ends the setup.
    if (controller.valid()) {
        auto channels = io::IOReportCopyChannelsForDriver(controller, io::kIOReportFileByGroup, nullptr);
        if (channels && io::IOReportGetChannelCount(channels) > 0) io::IOReportMergeChannels(working, channels, nullptr);
    }

    // From here on an earlier subscription is gone, even if a later step fails.
    WiFiIOReporterDbFree();
    ioregistry_db = std::make_unique<WiFiIOReporterStatsDbInfo>();
    auto& db = *ioregistry_db;
    // The record gets its own copies of the static sets, so dropping them at the end does not
    // affect the originals.
    db.wifiStatsSubGroupSet = WiFiIOReporterSubGroupNames();
    db.wifiStatsChannelSet = WiFiIOReporterChannelNames();
    db.wifiStatsGroupSet = WiFiIOReporterGroupNames();
    const char* missing = !db.wifiStatsSubGroupSet ? "wifiStatsSubGroupSet"
                          : !db.wifiStatsChannelSet ? "wifiStatsChannelSet"
                          : !db.wifiStatsGroupSet   ? "wifiStatsGroupSet"
                                                    : nullptr;
    if (missing) {
        // Freeing the record lets the next sample call try again. The failures further down keep
        // the record without a subscription, which stops such retries.
        WiFiIOReporterDbFree();
        WiFiLoggingPrintWithSystemLog(kWiFiLogError,
                                      "%s Failed to copy values for %s in to the DB. Deferring DB init, IOReporter "
                                      "based metrics will be deferred until DB can be initialized\n",
                                      kFunction, missing);
        return;
    }

    // The callback decides channel by channel whether it stays in the aggregate. The lambda refers
    // to db, so the record must not be freed while pruning runs.
    const int pruned = io::IOReportPrune(working, [&db](const prim::Ref<prim::Dictionary>& ch) {
        auto name = io::IOReportChannelGetChannelName(ch);
        auto subgroup = io::IOReportChannelGetSubGroup(ch);
        auto group = io::IOReportChannelGetGroup(ch);
        // A channel lacking its name, subgroup or group cannot be judged, so a failure code is
        // returned instead of keeping or skipping it.
        if (!name || !subgroup || !group) return io::kIOReportWalkFailed;
        // First way to stay: both name and subgroup are listed. A "Chip" channel "  Tx Bytes"
        // under "Bytes Transferred" stays this way, since "Chip" is not a listed group.
        if (db.wifiStatsChannelSet->count(name->value()) && db.wifiStatsSubGroupSet->count(subgroup->value()))
            return io::kIOReportIterOk;
        // Second way to stay: the group alone. An "LTE Coex" channel is kept even if its name is
        // in no list.
        if (db.wifiStatsGroupSet->count(group->value())) return io::kIOReportIterOk;
        return io::kIOReportIterSkipped;
    });
    // The result is a set of bits, so the failure bit is masked out instead of comparing the whole
    // value.
    if (pruned & io::kIOReportIterFailed) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s:Driver name pruning failed\n", kFunction);
        return;
    }
    // Also reached when no controller was found, or when it offered no channels.
    if (io::IOReportGetChannelCount(working) <= 0) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: 0 Channels after Pruning\n", kFunction);
        return;
    }
    // Filled in by the subscription call; sampling needs it along with the subscription.
    prim::Ref<prim::Dictionary> subscribed;
    auto sub = io::IOReportCreateSubscription(nullptr, working, &subscribed, 0, nullptr);
    if (!sub) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s:Create subscription failed\n", kFunction);
        return;
    }
    // Both are stored only after success, so the record never holds just one of them because
    // subscribing failed.
    db.sub = std::move(sub);
    db.subbedChs = std::move(subscribed);
    // The sets served the pruning only and are dropped once the subscription stands.
    db.wifiStatsSubGroupSet.reset();
    db.wifiStatsChannelSet.reset();
    db.wifiStatsGroupSet.reset();
}

// Sets up the subscription on first use and then takes a sample through it. Null means no sample,
// and the reason is logged where this function itself finds it.
prim::Ref<prim::Dictionary> WiFiIOReporterCreateIOReporterSampleDictionary(const char* controllerName) {
    static const char* const kFunction = "WiFiIOReporterCreateIOReporterSampleDictionary";
    // The name is checked for null and otherwise not used: the controller is found by class in
    // WiFiIOReporterDbInit.
    if (!controllerName) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: controllerName is NULL!\n", kFunction);
        return nullptr;
    }
    if (!ioregistry_db) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: allocating ioregistry subscription DB\n", kFunction);
        WiFiIOReporterDbInit();
        // The setup has no result to test, so the record is looked at again. It is still null if
        // the aggregate could not be made or a set was missing.
        if (!ioregistry_db) {
            WiFiLoggingPrintWithSystemLog(kWiFiLogError,
                                          "%s failed, no ioregistry_db or unpopulated subscription\n", kFunction);
            return nullptr;
        }
    }
    // A record can exist without a subscription after a late setup failure; sampling is then
    // skipped and null returned.
    if (ioregistry_db->sub && ioregistry_db->subbedChs)
        return io::IOReportCreateSamples(ioregistry_db->sub, ioregistry_db->subbedChs, nullptr);
    WiFiLoggingPrint(kWiFiLogNotice, "%s: One of these is NULL! sub, subbedChs\n", kFunction);
    return nullptr;
}

bool WiFiIOReporterDbExistsForTesting(bool* subscribed) {
    // The out parameter may be null. Together with the result it tells apart no record, a record
    // without a subscription and a usable one.
    if (subscribed) *subscribed = ioregistry_db && ioregistry_db->sub && ioregistry_db->subbedChs;
    return ioregistry_db != nullptr;
}

// ---- Copies ---------------------------------------------------------------------------------

bool WiFiIOReporterCopyFullChipCounterStats(const prim::Ref<prim::Dictionary>& sample,
                                            QRMWiFiMetricsManagerOneStatsAssociationInfo* destination,
                                            bool includeSlices) {
    static const char* const kFunction = "WiFiIOReporterCopyFullChipCounterStats";
    if (!WiFiIOReporterCheckArguments(kFunction, sample, destination)) return false;
    // Collected in locals, so the destination does not change during the walk. One that stays
    // empty means its group never appeared, and nothing is written for it.
    std::optional<QRMWiFiMetricsManagerChipCounters> chip, slice0, slice1;
    WiFiIOReporterWalk(sample, [&](const WiFiIOReporterChannelView& ch) {
        std::optional<QRMWiFiMetricsManagerChipCounters>* holder = nullptr;
        // With includeSlices false, slice channels find no holder and are skipped like those of
        // unrelated groups.
        if (ch.groupIs("Chip")) holder = &chip;
        else if (includeSlices && ch.groupIs("Slice 0")) holder = &slice0;
        else if (includeSlices && ch.groupIs("Slice 1")) holder = &slice1;
        if (!holder) return;
        // Made on the first channel of the group; making it again would discard the counters
        // stored so far.
        if (!*holder) holder->emplace();
        // Must come before storeChipValue, which writes to existing sub-records only. It runs for
        // channels without a value too, so the subgroup still shows up in the record.
        createBySubGroup(**holder, ch.subgroup);
        if (ch.hasValue) storeChipValue(**holder, ch);
    });
    if (chip) *destination->mutable_chipcounters() = std::move(*chip);
    // The list entries are added without a slice number, so order is what tells them apart. Slice
    // 1 alone would take the place of slice 0, so it is dropped; the chip-wide counters are kept
    // and the result is still true.
    if (slice1 && !slice0) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError,
                                      "%s able to parse chip counters for slice 1 but not 0. **Definite bug**\n",
                                      kFunction);
        slice1.reset();
    }
    // Slice 0 goes first whatever order the walk met them in. Both are appended, so entries
    // already in the destination stay in front.
    if (slice0) *destination->add_chipcountersperslices() = std::move(*slice0);
    if (slice1) *destination->add_chipcountersperslices() = std::move(*slice1);
    return true;
}

bool WiFiIOReporterCopyFrameCounterStats(const prim::Ref<prim::Dictionary>& sample,
                                         QRMWiFiMetricsManagerFrameCounterStats* frames, int slice) {
    static const char* const kFunction = "WiFiIOReporterCopyFrameCounterStats";
    if (!WiFiIOReporterCheckArguments(kFunction, sample, frames)) return false;
    // Transmit first, then receive.
    for (int pass = 0; pass < 2; ++pass) {
        // The sample is walked once per direction. Each pass creates and fills just the
        // sub-records of its own direction.
        const bool tx = pass == 0;
        const char* direction = tx ? "Tx " : "Rx ";
        WiFiIOReporterWalk(sample, [&](const WiFiIOReporterChannelView& ch) {
            if (!frameGroupCounts(ch.group, slice)) return;
            // Called for its side effect: mutable_ creates the sub-record, so it is present even
            // when none of its channels has a value.
            if (ch.subgroupIs(tx ? "Tx Management Frame Counters" : "Rx Management Frame Counters"))
                tx ? frames->mutable_txmanagement() : frames->mutable_rxmanagement();
            else if (ch.subgroupIs(tx ? "Tx Control Frame Counters" : "Rx Control Frame Counters"))
                tx ? frames->mutable_txcontrol() : frames->mutable_rxcontrol();
            else if (ch.subgroupIs(tx ? "Tx Data Frame Counters" : "Rx Data Frame Counters"))
                tx ? frames->mutable_txdata() : frames->mutable_rxdata();
            if (!ch.hasValue) return;
            // Read after the creation above, so the sub-record just made counts. Testing first
            // avoids calling mutable_ for kinds that were not seen, which would add them empty.
            const bool hasMgmt = tx ? frames->has_txmanagement() : frames->has_rxmanagement();
            const bool hasCtl = tx ? frames->has_txcontrol() : frames->has_rxcontrol();
            const bool hasData = tx ? frames->has_txdata() : frames->has_rxdata();
            // The value is offered to the three tables whatever its subgroup. The names differ
            // between them, so at most one stores it.
            storeDirected(hasMgmt ? (tx ? frames->mutable_txmanagement() : frames->mutable_rxmanagement()) : nullptr,
                          ch.name, direction, ch.value, kManagement);
            storeDirected(hasCtl ? (tx ? frames->mutable_txcontrol() : frames->mutable_rxcontrol()) : nullptr,
                          ch.name, direction, ch.value, kControl);
            storeDirected(hasData ? (tx ? frames->mutable_txdata() : frames->mutable_rxdata()) : nullptr, ch.name,
                          direction, ch.value, kData);
        });
    }
    return true;
}

bool WiFiIOReporterCopyBTCoexStats(const prim::Ref<prim::Dictionary>& sample, QRMWiFiMetricsManagerBTCoexStats* record) {
    static const char* const kFunction = "WiFiIOReporterCopyBTCoexStats";
    if (!WiFiIOReporterCheckArguments(kFunction, sample, record)) return false;
    // Neither group nor subgroup is tested: the ids alone select the channels.
    WiFiIOReporterWalk(sample, [&](const WiFiIOReporterChannelView& ch) {
        if (ch.format == io::kIOReportFormatSimple) {
            if (!ch.hasValue) return;
            for (const auto& s : kBTSimple)
                if (s.id == ch.id) (record->*(s.set))(ch.value);
            return;
        }
        if (ch.format != io::kIOReportFormatState) return;
        // A State channel carries several states, and each is looked up separately. An enabled
        // channel with the states on and off fills enbledstateon and enbledstateoff.
        const int states = io::IOReportStateGetCount(ch.channel);
        for (int i = 0; i < states; ++i) {
            // The index is just a position in this channel; the table holds ids, so the index is
            // translated first.
            const uint64_t state = uint64_t(io::IOReportStateGetIDForIndex(ch.channel, i));
            for (const auto& s : kBTStates) {
                if (s.channel != ch.id || s.state != state) continue;
                // mutable_ creates the machine on the first match, so a machine is absent when its
                // channel or state was not in the sample.
                auto* machine = (record->*(s.machine))();
                // Counts entries into the state, while the next line gives the time spent in it.
                // Both replace earlier values.
                machine->set_statechanges(uint64_t(io::IOReportStateGetInTransitions(ch.channel, i)));
                machine->set_stateduration(WiFiIOReporterResidencyInMS(ch.channel, i));
            }
        }
    });
    return true;
}

void WiFiIOReporterReleaseStats(QRMWiFiMetricsManagerOneStatsAssociationInfo* info) {
    // Logs a null argument and does nothing else; the record's contents are left as they are.
    if (!info) WiFiLoggingPrint(kWiFiLogNotice, "%s: oneStatsAssociation is NULL\n", "WiFiIOReporterReleaseStats");
}
