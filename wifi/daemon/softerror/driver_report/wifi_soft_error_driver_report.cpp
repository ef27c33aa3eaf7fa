#include "wifi/daemon/softerror/driver_report/wifi_soft_error_driver_report.h"

#include <strings.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <mutex>
#include <string_view>

#include "platform/deviceports/deviceports.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/driverapi/ioreport/ioreport.h"

namespace prim = tessel::prim;
namespace pb = google::protobuf;
namespace ior = tessel::ioreport;
using namespace qrm::wifi;

namespace {

bool sameText(const prim::Ref<prim::String>& s, const char* text) {
    return s && ::strcasecmp(s->value().c_str(), text) == 0;
}
bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

struct Field {
    const char* suffix; // the channel name's ending (the driver's names carry leading spaces)
    const char* field;  // the counter in its group
};

// Chip-wide subgroups and the group object each fills.
struct ChipGroup {
    const char* subgroup;
    const char* field;
};
constexpr ChipGroup kChipGroups[] = {
    {"Tx Counters", "tx_general_stats"},      {"WPA2 Counters", "ucast_wpa2_counters"},
    {"WPA2 Multicast Counters", "mcast_wpa2_counters"}, {"Rx Counters", "rx_general_stats"},
    {"Rx MAC Counters", "rx_mac_counter_stats"}, {"Rx Error Counters", "rx_mac_error_stats"},
    {"Rx Phy Error Counters", "rx_phy_errors"},
};
constexpr Field kTx[] = {{"Tx Data Frames", "txframe"},       {"Tx Retransmissions", "txretrans"},
                         {"Tx Data Errors", "txerror"},       {"Tx Data Runt", "txrunt"},
                         {"Tx Management Frames", "txctl"},   {"Tx Status Error", "txserr"},
                         {"Tx No Buffer Error", "txnobuf"}};
constexpr Field kRx[] = {{"Rx Data Frames", "rxframe"},          {"Rx Data Errors", "rxerror"},
                         {"Rx Management Frames", "rxctl"},      {"Rx Out Of Buffers", "rxnobuf"},
                         {"Rx Retry bit set", "rxrtry"},         {"Rx Non Data", "rxnondata"},
                         {"Rx Bad DS", "rxbadds"},               {"Rx Control Or Mgmt", "rxbadcm"},
                         {"Rx Fragmentation Error", "rxfragerr"}, {"Rx Runt", "rxrunt"},
                         {"Rx Giant", "rxgiant"},                {"Rx No SCB", "rxnoscb"},
                         {"Rx Invalid Frame", "rxbadproto"},     {"Rx Bad SA MAC", "rxbadsrcmac"},
                         {"Rx Bad DA MAC", "rxbadda"},           {"Rx Filtered Out Frames", "rxfilter"}};
constexpr Field kRxErrors[] = {{"Rx Frame Too Long", "rxfrmtoolong"}, {"Rx Frame Too Short", "rxfrmtooshrt"},
                               {"Rx Invalid MAC Hdr", "rxinvmachdr"}, {"Rx Bad FCS", "rxbadfcs"},
                               {"Rx Bad PLCP", "rxbadplcp"},          {"Rx CRC Glitch", "rxcrsglitch"},
                               {"Rx Good PLCP", "rxstrt"}};
constexpr Field kRxPhy[] = {{"Rx RF Disabled", "rfdisable"}, {"Rx bphy Rx Glitch", "bphy_rxcrsglitch"},
                            {"Rx bphy Bad PLCP", "bphy_badplcp"}};
constexpr Field kRxMac[] = {
    {"Rx Data Frame matching RA", "rxdfrmucastmbss"}, {"Rx Management Frame matching RA", "rxmfrmucastmbss"},
    {"Rx Control Frame matching RA", "rxcfrmucast"},  {"Rx Data Frame other RA", "rxdfrmocast"},
    {"Rx Management Frame other RA", "rxmfrmocast"},  {"Rx Control Frame other RA", "rxcfrmocast"},
    {"Rx Data Frame Multicast", "rxdfrmmcast"},       {"Rx Management Frame Multicast", "rxmfrmmcast"},
    {"Rx Control Frame Multicast", "rxcfrmmcast"},    {"Rx RTS to MAC", "rxrtsucast"},
    {"Rx CTS to MAC", "rxctsucast"},                  {"Rx ACK to MAC", "rxackucast"},
    {"Rx RTS to Other", "rxrtsocast"},                {"Rx CTS to Other", "rxctsocast"}};
constexpr Field kWpa2[] = {{"TKIP Local MIC Failures", "tkipmicfaill"}, {"TKIP Counter Measures Invoked", "tkipcntrmsr"},
                           {"TKIP Replays", "tkipreplay"},              {"CCMP Format Errors", "ccmpfmterr"},
                           {"CCMP Replays", "ccmpreplay"},              {"CCMP Decrypt Errors", "ccmpundec"},
                           {"4-way Handshake Failures", "fourwayfail"}, {"WEP ICV Error Count", "wepicverr"},
                           {"Decrypt Success Count", "decsuccess"},     {"TKIP ICV Error Count", "tkipicverr"},
                           {"WEP Excluded Count", "wepexcluded"}};

// Frame counters: subgroup, group object, and the names after "Tx "/"Rx ".
constexpr Field kManagementFrames[] = {{"Assoc Request", "assoc_request"},     {"Assoc Response", "assoc_response"},
                                       {"Reassoc Request", "reassoc_request"}, {"Reassoc Response", "reassoc_response"},
                                       {"Probe Request", "probe_request"},     {"Probe Response", "probe_response"},
                                       {"Dissassoc", "disassoc"},              {"Auth", "auth"},
                                       {"Deauth", "deauth"},                   {"Action", "action"},
                                       {"Beacon", "beacon"}};
constexpr Field kControlFrames[] = {{"Block Ack Request", "block_ack_request"}, {"Block Ack", "block_ack"},
                                    {"PS Poll", "ps_poll"}, {"RTS", "rts"}, {"CTS", "cts"}, {"Ack", "ack"}};
constexpr Field kDataFrames[] = {{"QOS NULL", "qos_null"}, {"NULL", "null"}};

std::span<const Field> fieldsOf(const char* group) {
    std::string_view g(group);
    if (g == "tx_general_stats") return kTx;
    if (g == "rx_general_stats") return kRx;
    if (g == "rx_mac_error_stats") return kRxErrors;
    if (g == "rx_phy_errors") return kRxPhy;
    if (g == "rx_mac_counter_stats") return kRxMac;
    return kWpa2;
}

// Sets the first field whose suffix ends `name`; false when none does.
bool store(pb::Message* group, std::span<const Field> fields, std::string_view name, const char* prefix,
           int64_t value) {
    for (const Field& f : fields) {
        const std::string suffix = std::string(prefix) + f.suffix;
        if (!endsWith(name, suffix)) continue;
        const pb::FieldDescriptor* d = group->GetDescriptor()->FindFieldByName(f.field);
        if (d) group->GetReflection()->SetInt64(group, d, value);
        return true;
    }
    return false;
}

pb::Message* subMessage(pb::Message* parent, const char* field, bool create) {
    const pb::FieldDescriptor* d = parent->GetDescriptor()->FindFieldByName(field);
    if (!d) return nullptr;
    if (!create && !parent->GetReflection()->HasField(*parent, d)) return nullptr;
    return parent->GetReflection()->MutableMessage(parent, d);
}

void copyChip(const prim::Ref<prim::Dictionary>& ch, const std::string& sub, const std::string& name, int64_t value,
              QRMWiFiMetricsManagerChipCounters* chip, bool* any) {
    (void)ch;
    *any = true;
    // Byte counts are filed apart from the frame counters they belong to.
    if (endsWith(name, "Rx Bytes")) {
        if (chip->has_rx_general_stats()) chip->mutable_rx_general_stats()->set_rxbyte(value);
        return;
    }
    if (endsWith(name, "Tx Bytes")) {
        if (chip->has_tx_general_stats()) chip->mutable_tx_general_stats()->set_txbyte(value);
        return;
    }
    for (const ChipGroup& g : kChipGroups) {
        if (::strcasecmp(sub.c_str(), g.subgroup) != 0) continue;
        store(subMessage(chip, g.field, true), fieldsOf(g.field), name, "", value);
        return;
    }
}

void copyFrames(const std::string& sub, const std::string& name, int64_t value,
                QRMWiFiMetricsManagerFrameCounterStats* frames, bool* any) {
    struct FrameGroup {
        const char* subgroup;
        const char* field;
        std::span<const Field> fields;
        const char* prefix;
    };
    static const FrameGroup kGroups[] = {
        {"Tx Management Frame Counters", "tx_management", kManagementFrames, "Tx "},
        {"Tx Control Frame Counters", "tx_control", kControlFrames, "Tx "},
        {"Tx Data Frame Counters", "tx_data", kDataFrames, "Tx "},
        {"Rx Management Frame Counters", "rx_management", kManagementFrames, "Rx "},
        {"Rx Control Frame Counters", "rx_control", kControlFrames, "Rx "},
        {"Rx Data Frame Counters", "rx_data", kDataFrames, "Rx "},
    };
    for (const FrameGroup& g : kGroups) {
        if (::strcasecmp(sub.c_str(), g.subgroup) != 0) continue;
        *any = true;
        store(subMessage(frames, g.field, true), g.fields, name, g.prefix, value);
        return;
    }
}

struct CoexCounter {
    uint64_t id;
    const char* field;
};
constexpr CoexCounter kCoexCounters[] = {
    {0x4274434341472020, "antenna_grants"},     {0x4274434357502020, "wlan_preempted"},
    {0x4274434350532020, "psnull_exceeded"},    {0x42744343484c2020, "high_ucode_latency"},
    {0x427452652041434c, "requests_acl"},       {0x427452652053434f, "requests_sco"},
    {0x427452656553434f, "requests_esco"},      {0x4274526541324450, "requests_a2dp"},
    {0x42745265536e6966, "requests_sniff"},     {0x4274526550675363, "requests_page_scan"},
    {0x42745265496e5363, "requests_inquiry_scan"}, {0x4274526550616765, "requests_page"},
    {0x42745265496e7175, "requests_inquiry"},   {0x4274526520424c45, "requests_ble"},
};
struct CoexState {
    uint64_t channel;
    uint64_t state;
    const char* field;
};
constexpr CoexState kCoexStates[] = {
    {0x4274435332472020, 0x576c616e20202020, "antenna_ownership2_wlan"},
    {0x4274435332472020, 0x4254202020202020, "antenna_ownership2_bt"},
    {0x42744353456e2020, 0x4f6e202020202020, "enbled_state_on"},
    {0x42744353456e2020, 0x4f66662020202020, "enbled_state_off"},
    {0x4274435348792020, 0x4f6e202020202020, "hybrid_state_on"},
    {0x4274435348792020, 0x4f66662020202020, "hybrid_state_off"},
    {0x4274435354442020, 0x4f6e202020202020, "tdm_state_on"},
    {0x4274435354442020, 0x4f66662020202020, "tdm_state_off"},
};

void copyCoex(const prim::Ref<prim::Dictionary>& ch, QRMWiFiMetricsManagerBTCoexStats* coex) {
    const uint64_t id = ior::IOReportChannelGetChannelID(ch);
    if (ior::IOReportChannelGetFormat(ch) == ior::kIOReportFormatSimple) {
        for (const CoexCounter& c : kCoexCounters) {
            if (c.id != id) continue;
            const int64_t v = ior::IOReportSimpleGetIntegerValue(ch, nullptr);
            if (v == ior::kIOReportNoValueSigned) return;
            coex->GetReflection()->SetInt64(coex, coex->GetDescriptor()->FindFieldByName(c.field), v);
            return;
        }
        return;
    }
    if (ior::IOReportChannelGetFormat(ch) != ior::kIOReportFormatState) return;
    const int states = ior::IOReportStateGetCount(ch);
    for (int i = 0; i < states; ++i) {
        const uint64_t stateID = static_cast<uint64_t>(ior::IOReportStateGetIDForIndex(ch, i));
        for (const CoexState& s : kCoexStates) {
            if (s.channel != id || s.state != stateID) continue;
            auto* record = static_cast<QRMWiFiMetricsManagerStateMachine*>(subMessage(coex, s.field, true));
            record->set_state_changes(static_cast<uint32_t>(ior::IOReportStateGetInTransitions(ch, i)));
            const double ms = ior::IOReportScaleValue(static_cast<uint64_t>(ior::IOReportStateGetResidency(ch, i)),
                                                      ior::IOReportChannelGetUnit(ch), ior::kIOReportUnitMilliseconds);
            record->set_state_duration(ms > 0 ? static_cast<int64_t>(ms) : 0);
        }
    }
}

// The one subscription to the controller's channels, made on first use.
struct Subscription {
    std::mutex mutex;
    ior::IOReportSubscriptionRef subscription;
    prim::Ref<prim::Dictionary> subscribed;
};
Subscription& shared() {
    static Subscription* s = new Subscription;
    return *s;
}

prim::Ref<prim::Dictionary> takeSample() {
    Subscription& s = shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    prim::Ref<prim::Error> error;
    if (!s.subscription) {
        auto matching = tessel::deviceports::Matching::byClass("IO80211Controller");
        auto channels = ior::IOReportCopyChannelsForDrivers(&matching, ior::kIOReportFileByGroup, &error);
        if (!channels || ior::IOReportGetChannelCount(channels) == 0) return nullptr;
        s.subscription = ior::IOReportCreateSubscription(nullptr, channels, &s.subscribed, 0, &error);
        if (!s.subscription) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s:Create subscription failed", __func__);
            return nullptr;
        }
    }
    return ior::IOReportCreateSamples(s.subscription, s.subscribed, &error);
}

} // namespace

WiFiSoftErrorCounterSource::Result WiFiSoftErrorCopyDriverReportCounters(const prim::Ref<prim::Dictionary>& sample,
                                                                         QRMWiFiMetricsManagerChipCounters* chip,
                                                                         QRMWiFiMetricsManagerBTCoexStats* coex) {
    WiFiSoftErrorCounterSource::Result r;
    if (!sample || !chip || !coex) return r;
    r.sampled = true;
    bool chipSeen = false, framesSeen = false;
    ior::IOReportIterate(sample, [&](const prim::Ref<prim::Dictionary>& ch) {
        auto group = ior::IOReportChannelGetGroup(ch);
        auto sub = ior::IOReportChannelGetSubGroup(ch);
        auto name = ior::IOReportChannelGetChannelName(ch);
        if (sameText(group, "Chip") || sameText(group, "Chip Frames")) {
            const int64_t value = ior::IOReportSimpleGetIntegerValue(ch, nullptr);
            if (value == ior::kIOReportNoValueSigned || !name) return ior::kIOReportIterOk;
            const std::string subText = sub ? sub->value() : std::string();
            if (sameText(group, "Chip"))
                copyChip(ch, subText, name->value(), value, chip, &chipSeen);
            else
                copyFrames(subText, name->value(), value, chip->mutable_frame_counters(), &framesSeen);
        } else {
            copyCoex(ch, coex);
        }
        return ior::kIOReportIterOk;
    });
    r.chipCounters = chipSeen;
    r.frameCounters = framesSeen;
    r.btCoex = true;
    return r;
}

void WiFiSoftErrorInstallDriverReportSource() {
    WiFiSoftErrorCounterSource source;
    source.copy = [](QRMWiFiMetricsManagerChipCounters* chip, QRMWiFiMetricsManagerBTCoexStats* coex) {
        return WiFiSoftErrorCopyDriverReportCounters(takeSample(), chip, coex);
    };
    WiFiSoftErrorSetCounterSource(std::move(source));
}
