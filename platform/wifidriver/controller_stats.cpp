/*
 * Holds the simulated radio's statistics: a fixed legend of channels, each with an id and either
 * one value or a pair of numbers per state. legendChannels builds the legend through Builder, and
 * the constructor gives each channel its storage. Events such as a scan, a join or a tick of the
 * link are turned into additions to channels looked up by group, subgroup and name, and all
 * changes end in set or setState, which advance the generation count. An unknown name yields id 0
 * and changes nothing, so names used by the event methods must match the legend. control offers
 * the same operations as text commands.
 */
#include "platform/wifidriver/controller_stats.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace tessel::wifidriver {

namespace {

// The firmware right-aligns channel names to a width per table.
std::string aligned(std::string_view name, size_t width) {
    // Pads on the left only: "Tx Bytes" at width 10 gets two blanks. A name as long as the width
    // or longer is kept whole.
    std::string out;
    if (name.size() < width) out.assign(width - name.size(), ' ');
    out += name;
    return out;
}

// Returns a view into the argument, so the string behind it must outlive the result.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// Blanks at the ends do not count, so "  Tx Bytes" in the legend and "Tx Bytes" in a lookup both
// give "Chip|Bytes Transferred|Tx Bytes". Blanks inside a name do count.
std::string key(std::string_view group, std::string_view subgroup, std::string_view name) {
    std::string k(trimmed(group));
    k += '|';
    k += trimmed(subgroup);
    k += '|';
    k += trimmed(name);
    return k;
}

// Channels without an id of the firmware's own get one from their key
// (FNV-1a), never one of the firmware's printable ids.
uint64_t derivedID(const std::string& k) {
    // The id depends on the key alone, so it is the same in each run and wherever the legend is
    // built; renaming a channel changes its id.
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : k) h = (h ^ c) * 0x100000001b3ull;
    // A printable ASCII character is below 0x80, so an id made of such characters has its top bit
    // clear and cannot equal one with the bit set.
    return h | 0x8000000000000000ull;
}

constexpr uint64_t kStateOn = 0x4f6e202020202020;
constexpr uint64_t kStateOff = 0x4f66662020202020;
constexpr uint64_t kStateBT = 0x4254202020202020;
constexpr uint64_t kStateWlan = 0x576c616e20202020;
constexpr uint64_t kStateBlanking = 0x426c616e6b696e67;
constexpr uint64_t kStateNormal = 0x4e6f726d616c2020;

class Builder {
public:
    // Appends to the caller's list, which must outlive the builder. The order of the calls is the
    // order of the channels.
    explicit Builder(std::vector<StatsChannel>& out) : out_(out) {}

    // Adds one single-value channel per name, padded to the table's width; these have no given id,
    // so each gets a derived one.
    void simple(const std::string& group, const std::string& subgroup, size_t width,
                std::initializer_list<const char*> names) {
        for (const char* n : names) simpleNamed(group, subgroup, aligned(n, width), 0);
    }
    void simpleNamed(const std::string& group, const std::string& subgroup, const std::string& name, uint64_t id) {
        StatsChannel c;
        // An id of 0 asks for a derived one, which means no channel in the legend ever has id 0.
        // idOf relies on this to use 0 for "not found".
        c.id = id ? id : derivedID(key(group, subgroup, name));
        // The format sits in the low half and the number of elements in the high half, which is 1
        // for a single value.
        c.type = uint64_t(kStatsFormatSimple) | (uint64_t(1) << 32);
        c.name = name;
        c.group = group;
        c.subgroup = subgroup;
        out_.push_back(std::move(c));
    }
    void state(const std::string& group, const std::string& subgroup, const std::string& name, uint64_t id,
               std::vector<uint64_t> states) {
        StatsChannel c;
        c.id = id ? id : derivedID(key(group, subgroup, name));
        // One element per state, so a channel with an on and an off state carries 2 in the high
        // half.
        c.type = uint64_t(kStatsFormatState) | (uint64_t(states.size()) << 32);
        c.name = name;
        c.group = group;
        c.subgroup = subgroup;
        c.unit = kStatsUnitMilliseconds;
        // The position in this list is the index that setState, getState and addState take, so
        // reordering the states changes what existing callers write to.
        c.states = std::move(states);
        out_.push_back(std::move(c));
    }

private:
    std::vector<StatsChannel>& out_;
};

// The same tables are added once for the chip and once per slice. The group is part of the key, so
// equal names in different groups get different derived ids.
void chipCounters(Builder& b, const std::string& group) {
    // Transmit and receive counters come before the byte counters: a byte
    // count is kept only once its counter record exists.
    b.simple(group, "Tx Counters", 21,
             {"Tx Data Frames", "Tx Retransmissions", "Tx Data Errors", "Tx Data Runt", "Tx Management Frames",
              "Tx Status Error", "Tx No Buffer Error"});
    b.simple(group, "Rx Counters", 23,
             {"Rx Data Frames", "Rx Data Errors", "Rx Management Frames", "Rx Out Of Buffers", "Rx Retry bit set",
              "Rx Non Data", "Rx Bad DS", "Rx Control Or Mgmt", "Rx Fragmentation Error", "Rx Runt", "Rx Giant",
              "Rx No SCB", "Rx Invalid Frame", "Rx Bad SA MAC", "Rx Bad DA MAC", "Rx Filtered Out Frames"});
    b.simple(group, "Bytes Transferred", 10, {"Tx Bytes", "Rx Bytes"});
    b.simple(group, "Rx Error Counters", 20,
             {"Rx Frame Too Short", "Rx Frame Too Long", "Rx Invalid MAC Hdr", "Rx Bad FCS", "Rx Bad PLCP",
              "Rx CRC Glitch", "Rx Good PLCP"});
    b.simple(group, "Rx Phy Error Counters", 18, {"Rx RF Disabled", "Rx bphy Rx Glitch", "Rx bphy Bad PLCP"});
    for (const char* sub : {"WPA2 Counters", "WPA2 Multicast Counters"})
        b.simple(group, sub, 29,
                 {"TKIP Local MIC Failures", "TKIP Counter Measures Invoked", "TKIP Replays", "CCMP Format Errors",
                  "CCMP Replays", "CCMP Decrypt Errors", "4-way Handshake Failures", "WEP ICV Error Count",
                  "Decrypt Success Count", "TKIP ICV Error Count", "WEP Excluded Count"});
}

// Builds the per-frame-type tables for both directions. The direction goes in front of each name,
// so "Ack" becomes "Tx Ack" and "Rx Ack", and the padding is applied to the whole.
void frameCounters(Builder& b, const std::string& group) {
    for (const char* dir : {"Tx", "Rx"}) {
        const std::string d = dir;
        std::vector<std::string> names;
        // These spellings are part of the keys: left() looks up "Tx Dissassoc" exactly as it is
        // formed here.
        for (const char* n : {"Assoc Request", "Assoc Response", "Reassoc Request", "Reassoc Response",
                              "Probe Request", "Probe Response", "Beacon", "Dissassoc", "Auth", "Deauth", "Action"})
            b.simpleNamed(group, d + " Management Frame Counters", aligned(d + " " + n, 20), 0);
        for (const char* n : {"Block Ack Request", "Block Ack", "PS Poll", "RTS", "CTS", "Ack"})
            b.simpleNamed(group, d + " Control Frame Counters", aligned(d + " " + n, 21), 0);
        for (const char* n : {"NULL", "QOS NULL"})
            b.simpleNamed(group, d + " Data Frame Counters", aligned(d + " " + n, 13), 0);
    }
}

// Gives the same list, in the same order and with the same ids, on each call. The constructor and
// legendKeys each build their own copy and depend on the two agreeing.
std::vector<StatsChannel> legendChannels() {
    std::vector<StatsChannel> out;
    Builder b(out);
    chipCounters(b, "Chip");
    chipCounters(b, "Slice 0");
    chipCounters(b, "Slice 1");
    frameCounters(b, "Chip Frames");
    // The two blanks before the digit lie inside the name, where trimmed does not reach, so
    // addFrames has to use the same spelling.
    frameCounters(b, "Slice Frames: slice  0");
    frameCounters(b, "Slice Frames: slice  1");

    // Bluetooth coexistence.
    const std::string bt = "BT Coex";
    const std::pair<const char*, uint64_t> counters[] = {
        {"Antenna Requests", kStatsBtAntennaRequests}, {"Antenna Grants", kStatsBtAntennaGrants},
        {"WLAN Preempted", kStatsBtWlanPreempted},     {"PSNULL exceeded", 0x4274434350532020},
        {"High UCode Latency", 0x42744343484c2020}};
    // Coexistence counters come with ids of their own, so they can be changed by constant as well
    // as found by name.
    for (const auto& [n, id] : counters) b.simpleNamed(bt, "Counters", aligned(n, 19), id);
    const std::pair<const char*, uint64_t> requests[] = {
        {"ACL", 0x427452652041434c},          {"SCO", 0x427452652053434f},  {"eSCO", 0x427452656553434f},
        {"A2DP", 0x4274526541324450},         {"Sniff", 0x42745265536e6966}, {"Page Scan", 0x4274526550675363},
        {"Inquity Scan", 0x42745265496e5363}, {"Page", 0x4274526550616765}, {"Inquiry", 0x42745265496e7175},
        {"MSS", 0x427452654d535320},          {"PARK", 0x427452655041524b}, {"BLE", 0x4274526520424c45},
        {"BLE Scan", 0x42745265424c4553},     {"Other", 0x427452654f746865}};
    for (const auto& [n, id] : requests) b.simpleNamed(bt, "Antenna Request Reason", aligned(n, 24), id);
    b.state(bt, "Enabled State", "   Enabled", kStatsBtEnabled, {kStateOn, kStateOff});
    b.state(bt, "TDM State", "   TDM", kStatsBtTDM, {kStateOn, kStateOff});
    b.state(bt, "Hybrid State", "   Hybrid", kStatsBtHybrid, {kStateOn, kStateOff});
    // WLAN is at index 1 here, which is the index the constructor and linkTick use for the
    // antenna.
    b.state(bt, "Antenna Ownership", aligned("Antenna Ownership while on 2GHz", 34), kStatsBtOwnership2G,
            {kStateBT, kStateWlan});
    b.state(bt, "Antenna Ownership", aligned("Antenna Ownership in total", 34), 0x42744353546f2020,
            {kStateBT, kStateWlan});

    // LTE coexistence.
    const std::string lte = "LTE Coex";
    // Type 4 and Type 7 use the same names; the subgroup keeps their keys apart.
    b.simpleNamed(lte, "Type 4 Requests", " Tx Blanking Requests", kStatsLteType4Blanking);
    b.simpleNamed(lte, "Type 4 Requests", " Tx Resume Requests  ", kStatsLteType4Resume);
    b.simpleNamed(lte, "Type 7 Requests", " Tx Blanking Requests", kStatsLteType7Blanking);
    b.simpleNamed(lte, "Type 7 Requests", " Tx Resume Requests  ", kStatsLteType7Resume);
    b.state(lte, "Type 4 State", " LTE Coex Type 4 Blanking", kStatsLteType4State, {kStateBlanking, kStateNormal});
    b.state(lte, "Type 7 State", " LTE Coex Type 7 Blanking", kStatsLteType7State, {kStateBlanking, kStateNormal});
    b.state(lte, "Total Blanking State", " LTE Coex Total Blanking ", 0x4c54453454202020,
            {kStateBlanking, kStateNormal});
    b.simpleNamed(lte, "Type 6 Requests", " Power Limit Request", kStatsLtePowerLimitRequests);
    b.simpleNamed(lte, "Type 6 Requests", " Power Limit Dur", kStatsLtePowerLimitDuration);
    for (const char* n : {"   WLAN Rx Pri assertions Duration", "      WLAN Rx Pri assertions Count",
                          "         WLAN Timesharing Duration", "           WLAN Timesharking Count",
                          " WLAN Control frames Tx due to LTE"})
        b.simpleNamed(lte, "WLAN Specific Counters", n, 0);
    for (const char* bin : {"No LTE Frame Counters", "Light LTE Frame Counters", "Heavy LTE Frame Counters"})
        b.simple(lte, bin, 30,
                 {"Tx Assoc Request", "Tx Assoc Response", "Rx Data Frames", "Tx RTS", "Tx Retransmissions",
                  "Tx Reassoc Request", "Tx Reassoc Response", "Tx Deauth", "Tx Data Frames",
                  "CTS not Rxd in response to RTS", "Rx Retry bit set"});

    // Thermal and power management, and time-division sharing, per slice.
    for (const char* slice : {"0", "1"}) {
        const std::string tvpm = std::string("TVPM Slice ") + slice;
        for (const char* n : {"        Tx Duty Cycle (%)", "Tx Power Backoff (1/4dBm)", "            Active Chains",
                              "          Temperature (C)", "   Battery Voltage (10xV)", "             TVPM Updates"})
            b.simpleNamed(tvpm, "Temperature Voltage Power Management", n, 0);
        // Bucketed states: four levels each.
        const std::vector<uint64_t> levels = {0x4c6576656c203020, 0x4c6576656c203120, 0x4c6576656c203220,
                                              0x4c6576656c203320};
        // The padded text is the subgroup, and its trimmed form plus " Levels" is the channel
        // name, for example "Tx Duty Cycle Levels". linkTick puts the same name together for its
        // lookup.
        for (const char* sub : {"      Tx Duty Cycle", "   Tx Power Backoff", "      Active Chains", "        Temperature",
                                "    Battery Voltage"})
            b.state(tvpm, sub, std::string(trimmed(sub)) + " Levels", 0, levels);
        const std::string tdm = std::string("TDM Slice ") + slice;
        for (const char* n : {" TXA Set On", " TXA On Duration", " TXA Timeout Count", " Path Off Requests",
                              " Path Unmute Requests", " Path Mute Requests", " Active Tx Muted",
                              " Active Tx Power Backedoff", " TXA Priority Taken", " TXA Priority Duration ",
                              " TXA Defer Count", " TXA Defer Duration"})
            b.simpleNamed(tdm, "SDB Counters", n, 0);
    }
    return out;
}

// Built once, on first use, and shared by all instances; language rules make that first use safe
// from several threads at once.
const std::map<std::string, uint64_t>& legendKeys() {
    static const std::map<std::string, uint64_t> keys = [] {
        std::map<std::string, uint64_t> m;
        // emplace keeps the first id if a key should occur twice.
        for (const auto& c : legendChannels()) m.emplace(key(c.group, c.subgroup, c.name), c.id);
        return m;
    }();
    return keys;
}

} // namespace

// Records where each channel stands in the list and gives it zeroed storage. The list must keep
// its order from then on, since index_ holds positions in it.
ControllerStats::ControllerStats() : channels_(legendChannels()) {
    for (size_t i = 0; i < channels_.size(); ++i) {
        const auto& c = channels_[i];
        index_[c.id] = i;
        // One slot for a simple channel, otherwise two per state: transitions at 2 * index and
        // residency at 2 * index + 1. A channel with two states therefore has four slots.
        values_[c.id].v.assign(c.states.empty() ? 1 : c.states.size() * 2, 0);
    }
    // The radio starts with Bluetooth coexistence enabled, WLAN owning the
    // antenna, and the chip at its normal thermal level.
    setState(kStatsBtEnabled, 0, 1, 0);
    // Index 1 is the WLAN state; it starts with one transition into it and no time spent there.
    setState(kStatsBtOwnership2G, 1, 1, 0);
}

// Returns 0 for a name that is not in the legend; padding in the arguments makes no difference.
uint64_t ControllerStats::idOf(std::string_view group, std::string_view subgroup, std::string_view name) {
    auto it = legendKeys().find(key(group, subgroup, name));
    return it == legendKeys().end() ? 0 : it->second;
}

// Replaces the value of a simple channel. Unknown ids and state channels are refused and leave the
// generation as it was.
bool ControllerStats::set(uint64_t id, uint64_t value) {
    auto it = values_.find(id);
    // index_ is read only once the id is known to exist, so operator[] does not insert a new entry
    // here.
    if (it == values_.end() || !channels_[index_[id]].states.empty()) return false;
    it->second.v[0] = value;
    ++generation_;
    return true;
}

// Goes through get and set, so it refuses the same ids; the sum wraps around at 64 bits.
bool ControllerStats::add(uint64_t id, uint64_t delta) {
    auto v = get(id);
    return v && set(id, *v + delta);
}

std::optional<uint64_t> ControllerStats::get(uint64_t id) const {
    auto it = values_.find(id);
    // Uses at() because operator[] could insert and is not available in a const method.
    if (it == values_.end() || !channels_[index_.at(id)].states.empty()) return std::nullopt;
    return it->second.v[0];
}

// Overwrites both numbers of one state; addState is the way to accumulate. A simple channel has no
// states, so any index is refused for it.
bool ControllerStats::setState(uint64_t id, uint32_t index, uint64_t transitions, uint64_t residencyMs) {
    auto it = values_.find(id);
    if (it == values_.end() || index >= channels_[index_[id]].states.size()) return false;
    it->second.v[size_t(index) * 2] = transitions;
    it->second.v[size_t(index) * 2 + 1] = residencyMs;
    ++generation_;
    return true;
}

// Either output pointer may be null when the caller wants only the other number; on failure
// neither is written.
bool ControllerStats::getState(uint64_t id, uint32_t index, uint64_t* transitions, uint64_t* residencyMs) const {
    auto it = values_.find(id);
    if (it == values_.end() || index >= channels_[index_.at(id)].states.size()) return false;
    if (transitions) *transitions = it->second.v[size_t(index) * 2];
    if (residencyMs) *residencyMs = it->second.v[size_t(index) * 2 + 1];
    return true;
}

// Returns four slots in all cases, so callers can index them without a check. A simple channel
// puts its value in slot 0 of element 0. A state element gives the state's id, its transitions and
// its residency, with slot 3 left at 0. An unknown id or element gives four zeros.
std::vector<uint64_t> ControllerStats::elementValues(uint64_t id, uint32_t element) const {
    std::vector<uint64_t> slots(4, 0);
    auto it = values_.find(id);
    if (it == values_.end()) return slots;
    const auto& c = channels_[index_.at(id)];
    if (c.states.empty()) {
        if (element == 0) slots[0] = it->second.v[0];
    } else if (element < c.states.size()) {
        slots[0] = c.states[element];
        slots[1] = it->second.v[size_t(element) * 2];
        slots[2] = it->second.v[size_t(element) * 2 + 1];
    }
    return slots;
}

void ControllerStats::addChip(std::string_view subgroup, std::string_view name, uint64_t delta) {
    // The chip's counters, and slice 0's (the only slice the simulated
    // radio uses).
    for (const char* group : {"Chip", "Slice 0"})
        if (uint64_t id = idOf(group, subgroup, name)) add(id, delta);
}

// Counts a frame type for the chip and for slice 0, like addChip does for the chip's own tables.
void ControllerStats::addFrames(std::string_view subgroup, std::string_view name, uint64_t delta) {
    for (const char* group : {"Chip Frames", "Slice Frames: slice  0"})
        if (uint64_t id = idOf(group, subgroup, name)) add(id, delta);
}

void ControllerStats::addState(uint64_t id, uint32_t index, uint64_t transitions, uint64_t ms) {
    uint64_t t = 0, r = 0;
    // The read fails for an unknown id or index, and then nothing is written; this is how a name
    // missing from the legend passes without effect.
    if (getState(id, index, &t, &r)) setState(id, index, t + transitions, r + ms);
}

// One probe request goes out, and each network found answers with a probe response and is heard
// with a beacon. Five networks thus add 5 to each of those two and 10 to the received management
// frames.
void ControllerStats::scanned(uint32_t networksFound) {
    addFrames("Tx Management Frame Counters", "Tx Probe Request", 1);
    addFrames("Rx Management Frame Counters", "Rx Probe Response", networksFound);
    addFrames("Rx Management Frame Counters", "Rx Beacon", networksFound);
    addChip("Tx Counters", "Tx Management Frames", 1);
    addChip("Rx Counters", "Rx Management Frames", uint64_t(networksFound) * 2);
}

void ControllerStats::joined() {
    addFrames("Tx Management Frame Counters", "Tx Auth", 1);
    addFrames("Rx Management Frame Counters", "Rx Auth", 1);
    addFrames("Tx Management Frame Counters", "Tx Assoc Request", 1);
    addFrames("Rx Management Frame Counters", "Rx Assoc Response", 1);
    // Two in each direction: the authentication and the association frame counted above.
    addChip("Tx Counters", "Tx Management Frames", 2);
    addChip("Rx Counters", "Rx Management Frames", 2);
    // The four-way handshake decrypted.
    addChip("WPA2 Counters", "Decrypt Success Count", 2);
}

// A deauthentication is a frame received from the access point; leaving by choice is a frame sent
// to it.
void ControllerStats::left(bool deauthenticated) {
    if (deauthenticated) addFrames("Rx Management Frame Counters", "Rx Deauth", 1);
    else addFrames("Tx Management Frame Counters", "Tx Dissassoc", 1);
}

// Accounts for one interval of an associated link. Transmit and receive are worked out separately
// so that a stall can stop one direction while the other keeps counting; beacons and state times
// advance in either case.
void ControllerStats::linkTick(uint32_t txFrames, uint32_t rxFrames, double lossShare, uint32_t beacons,
                               double seconds) {
    // Rounds to the nearest whole frame. The share has to lie between 0 and 1, because the
    // unsigned subtractions below would wrap around if more were lost than sent.
    const auto part = [](uint64_t total, double share) { return uint64_t(std::llround(double(total) * share)); };
    constexpr uint64_t kRetries = 7, kFrameBytes = 1500;
    // During a transmit stall each frame uses up its seven retries and counts as an error, while
    // data frames, bytes and received acknowledgements stand still.
    if (stall_ == Stall::Transmit) {
        // Frames go out and are never acknowledged.
        addChip("Tx Counters", "Tx Retransmissions", uint64_t(txFrames) * kRetries);
        addChip("Tx Counters", "Tx Data Errors", txFrames);
    } else {
        // With 100 frames and a share of 0.1, 10 are lost: 90 data frames, 70 retransmissions, 10
        // errors, 135000 bytes and 90 acknowledgements received.
        const uint64_t lost = part(txFrames, lossShare);
        addChip("Tx Counters", "Tx Data Frames", txFrames - lost);
        addChip("Tx Counters", "Tx Retransmissions", lost * kRetries);
        addChip("Tx Counters", "Tx Data Errors", lost);
        addChip("Bytes Transferred", "Tx Bytes", (txFrames - lost) * kFrameBytes);
        addFrames("Rx Control Frame Counters", "Rx Ack", txFrames - lost);
    }
    // A receive stall leaves the received data, the byte count and the acknowledgements sent for
    // it unchanged.
    if (stall_ != Stall::Receive) {
        const uint64_t lost = part(rxFrames, lossShare);
        addChip("Rx Counters", "Rx Data Frames", rxFrames - lost);
        addChip("Rx Counters", "Rx Retry bit set", lost);
        addChip("Bytes Transferred", "Rx Bytes", (rxFrames - lost) * kFrameBytes);
        addFrames("Tx Control Frame Counters", "Tx Ack", rxFrames - lost);
    }
    addFrames("Rx Management Frame Counters", "Rx Beacon", beacons);
    // The thermal manager updates once a tick at its lowest level, and WLAN
    // keeps the antenna.
    const uint64_t ms = uint64_t(std::llround(seconds * 1000));
    for (const char* slice : {"TVPM Slice 0"}) {
        add(idOf(slice, "Temperature Voltage Power Management", "TVPM Updates"), 1);
        // The subgroups are given without their padding, which key() strips from the legend's side
        // too. Index 0 is the lowest level.
        for (const char* sub : {"Tx Duty Cycle", "Tx Power Backoff", "Active Chains", "Temperature", "Battery Voltage"})
            addState(idOf(slice, sub, std::string(sub) + " Levels"), 0, 0, ms);
    }
    // No transition is added, only time, because the radio stays in the state it was in.
    addState(kStatsBtEnabled, 0, 0, ms);
    addState(kStatsBtOwnership2G, 1, 0, ms);
}

// Adds a block of traffic at once, at 1500 bytes a frame: 10 frames sent add 15000 bytes. It takes
// no account of loss or of a stall set earlier.
void ControllerStats::passTraffic(uint64_t txFrames, uint64_t rxFrames) {
    constexpr uint64_t kFrameBytes = 1500;
    addChip("Tx Counters", "Tx Data Frames", txFrames);
    addChip("Bytes Transferred", "Tx Bytes", txFrames * kFrameBytes);
    addChip("Rx Counters", "Rx Data Frames", rxFrames);
    addChip("Bytes Transferred", "Rx Bytes", rxFrames * kFrameBytes);
    addFrames("Rx Control Frame Counters", "Rx Ack", txFrames);
    addFrames("Tx Control Frame Counters", "Tx Ack", rxFrames);
}

// Runs one command and returns its reply: "ok", the numbers asked for, or a text that begins with
// "error". The words are read from the stream in order, so the checks must stay in the order of
// the arguments.
std::string ControllerStats::control(std::string_view arguments) {
    std::istringstream in{std::string(arguments)};
    std::string verb;
    in >> verb;
    // Base 0 accepts decimal, 0x for hex and a leading 0 for octal. A minus sign is refused first,
    // because strtoull would turn "-1" into a huge value instead of failing.
    auto number = [&](uint64_t* out) {
        std::string t;
        if (!(in >> t) || t.empty() || t[0] == '-') return false;
        char* end = nullptr;
        // strtoull sets errno on overflow but does not clear it, so an older error would otherwise
        // be taken for this number's.
        errno = 0;
        *out = std::strtoull(t.c_str(), &end, 0);
        // The conversion must reach the end of the word, which refuses "12x".
        return errno == 0 && end && *end == 0;
    };
    uint64_t id = 0, a = 0, b = 0, c = 0;
    if (verb == "set" || verb == "add") {
        if (!number(&id) || !number(&a)) return "error: stats " + verb + " ID VALUE";
        return (verb == "set" ? set(id, a) : add(id, a)) ? "ok" : "error: no simple channel " + std::to_string(id);
    }
    if (verb == "state") {
        // The index is checked against 32 bits before the cast, so a large one cannot wrap around
        // to a valid state.
        if (!number(&id) || !number(&a) || !number(&b) || !number(&c) || a > UINT32_MAX)
            return "error: stats state ID INDEX TRANSITIONS RESIDENCY_MS";
        return setState(id, uint32_t(a), b, c) ? "ok" : "error: no such state channel or state";
    }
    if (verb == "get") {
        if (!number(&id)) return "error: stats get ID";
        if (auto v = get(id)) return std::to_string(*v);
        // get() answers only for simple channels, so an id that reaches this point is either a
        // state channel or unknown.
        auto it = index_.find(id);
        if (it == index_.end()) return "error: no channel " + std::to_string(id);
        std::string out;
        for (uint32_t s = 0; s < channels_[it->second].states.size(); ++s) {
            getState(id, s, &a, &b);
            // One "transitions/residency" pair per state, separated by blanks: the Bluetooth
            // enabled state reads "1/0 0/0" right after construction.
            out += (s ? " " : "") + std::to_string(a) + "/" + std::to_string(b);
        }
        return out;
    }
    if (verb == "traffic") {
        if (!number(&a) || !number(&b)) return "error: stats traffic TXFRAMES RXFRAMES";
        passTraffic(a, b);
        return "ok";
    }
    if (verb == "stall") {
        std::string dir;
        in >> dir;
        // The setting stays until the next stall command and is read by linkTick; the traffic
        // command ignores it.
        if (dir == "tx") setStall(Stall::Transmit);
        else if (dir == "rx") setStall(Stall::Receive);
        else if (dir == "none") setStall(Stall::None);
        else return "error: stats stall tx|rx|none";
        return "ok";
    }
    return "error: stats set|add|state|get|traffic|stall";
}

} // namespace tessel::wifidriver
