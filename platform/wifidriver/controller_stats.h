// The controller's statistics channels, simulated: the channel table of the
// Wi-Fi controller's legend (groups, subgroups and channel names spelt as
// the controller's firmware spells them, leading spaces included) and the
// counters behind it. The driver core moves the counters with scans, joins,
// link-quality ticks and link loss; control commands (and tests, through
// the members below) pass traffic, stall one direction of an associated
// link, and set coexistence and thermal counters. The program publishes the
// table and the values through the report hub (report_hub.h).
//
//   ControllerStats& s = driver.stats();
//   s.passTraffic(500, 400);                       // data frames each way
//   s.setStall(ControllerStats::Stall::Transmit);  // tx frames stop, retries grow
//   s.set(ControllerStats::idOf("LTE Coex", "Type 4 Requests", "Tx Blanking Requests"), 7);
//   s.setState(kStatsBtEnabled, 0, 3, 1500);       // state 0: 3 entries, 1500 ms
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::wifidriver {

// Channel formats and the residency unit (milliseconds) of state channels.
inline constexpr uint8_t kStatsFormatSimple = 1;
inline constexpr uint8_t kStatsFormatState = 2;
inline constexpr uint64_t kStatsUnitMilliseconds = 0x0100007c00000000ull;

struct StatsChannel {
    uint64_t id = 0;
    uint64_t type = 0; // format | element count << 32
    std::string name;  // as the legend spells it
    std::string group;
    std::string subgroup;
    uint64_t unit = 0;
    // State channels: the state ids, in index order.
    std::vector<uint64_t> states;
};

// Channel ids the controller gives its coexistence channels.
inline constexpr uint64_t kStatsBtAntennaRequests = 0x4274434341522020;
inline constexpr uint64_t kStatsBtAntennaGrants = 0x4274434341472020;
inline constexpr uint64_t kStatsBtWlanPreempted = 0x4274434357502020;
inline constexpr uint64_t kStatsBtEnabled = 0x42744353456e2020;
inline constexpr uint64_t kStatsBtHybrid = 0x4274435348792020;
inline constexpr uint64_t kStatsBtTDM = 0x4274435354442020;
inline constexpr uint64_t kStatsBtOwnership2G = 0x4274435332472020;
inline constexpr uint64_t kStatsLteType4Blanking = 0x4c54453442202020;
inline constexpr uint64_t kStatsLteType4Resume = 0x4c54453452202020;
inline constexpr uint64_t kStatsLteType7Blanking = 0x4c54453742202020;
inline constexpr uint64_t kStatsLteType7Resume = 0x4c54453752202020;
inline constexpr uint64_t kStatsLteType4State = 0x4c54453453202020;
inline constexpr uint64_t kStatsLteType7State = 0x4c54453753202020;
inline constexpr uint64_t kStatsLtePowerLimitRequests = 0x4c54453650202020;
inline constexpr uint64_t kStatsLtePowerLimitDuration = 0x4c54453644202020;

class ControllerStats {
public:
    enum class Stall { None, Transmit, Receive };

    ControllerStats();

    // The legend's channels, in legend order.
    const std::vector<StatsChannel>& channels() const { return channels_; }
    // The id of a channel by group, subgroup and name without its leading
    // and trailing spaces; 0 when the legend has none.
    static uint64_t idOf(std::string_view group, std::string_view subgroup, std::string_view name);

    // Values: simple channels have one, state channels (transitions,
    // residency in ms) per state. False for an unknown channel or state.
    bool set(uint64_t id, uint64_t value);
    bool add(uint64_t id, uint64_t delta);
    std::optional<uint64_t> get(uint64_t id) const;
    bool setState(uint64_t id, uint32_t index, uint64_t transitions, uint64_t residencyMs);
    bool getState(uint64_t id, uint32_t index, uint64_t* transitions, uint64_t* residencyMs) const;
    // Element `e` of a channel as the hub lays it out: slot 0-3.
    // (simple: value; state: id, transitions, residency).
    std::vector<uint64_t> elementValues(uint64_t id, uint32_t element) const;
    // Bumped on every change, so a publisher copies only when it moved.
    uint64_t generation() const { return generation_; }

    // What the driver's activity does to the counters.
    void scanned(uint32_t networksFound);
    void joined();
    void left(bool deauthenticated);
    // One link-quality interval of an associated link: data frames each way
    // and the share the air loses (retried, then counted as errors). A
    // stalled direction moves no frames; a stalled transmitter retries and
    // fails every frame.
    void linkTick(uint32_t txFrames, uint32_t rxFrames, double lossShare, uint32_t beacons, double seconds);
    void passTraffic(uint64_t txFrames, uint64_t rxFrames);
    void setStall(Stall stall) { stall_ = stall; }
    Stall stall() const { return stall_; }

    // A control line after "stats"; the answer line.
    std::string control(std::string_view arguments);

private:
    struct Values {
        std::vector<uint64_t> v; // simple: [value]; state: [transitions, residency] per state
    };
    void addChip(std::string_view subgroup, std::string_view name, uint64_t delta);
    void addFrames(std::string_view subgroup, std::string_view name, uint64_t delta);
    void addState(uint64_t id, uint32_t index, uint64_t transitions, uint64_t ms);

    std::vector<StatsChannel> channels_;
    std::map<uint64_t, size_t> index_;
    std::map<uint64_t, Values> values_;
    Stall stall_ = Stall::None;
    uint64_t generation_ = 0;
};

} // namespace tessel::wifidriver
