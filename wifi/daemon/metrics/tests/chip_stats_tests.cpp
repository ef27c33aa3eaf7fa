// The chip statistics reporter and the association and coexistence
// metrics: record fields from sampled counters (samples cut from buffers the
// tests build), the subscription over an in-process reporting driver, and
// the association history.
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/deviceports/deviceports.h"
#include "platform/metrics/metrics.h"
#include "platform/wifidriver/report_hub.h"
#include "wifi/daemon/metrics/wifi_ioreporter_stats.h"
#include "wifi/daemon/metrics/wifi_onestats.h"
#include "wifi/daemon/metrics/wifi_qrm_manager.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi_qrm_metrics.pb.h"

namespace {

namespace io = tessel::ioreport;
namespace prim = tessel::prim;
namespace pb = google::protobuf;
using namespace qrm::wifi;

// sampleOf puts this one id into both the channel descriptions and the elements, so a description
// and its values name the same driver.
constexpr uint64_t kDriver = 0x77;
constexpr uint64_t kMs = io::kIOReportUnitMilliseconds;
// Hardware ticks of 24 MHz: no conversion to milliseconds.
constexpr uint64_t kTicks = 0x0200000000000000ull;

// A channel of a built sample; simple channels have one element of one
// value, state channels one element per state (id, transitions, residency).
struct Ch {
    // Left at 0 when not given; simple() replaces a 0 with a running number, while state() takes
    // the id from its caller.
    uint64_t id = 0;
    uint8_t format = io::kIOReportFormatSimple;
    const char* group = nullptr;
    const char* subgroup = nullptr;
    std::string name;
    // Fills the first three of an element's four values; sampleOf sets the fourth to 0. A simple
    // channel puts its number in the first slot, as in {5, 0, 0}, and leaves the other two at 0.
    std::vector<std::array<uint64_t, 3>> elements;
    // simple() leaves this at 0, so its channels carry plain numbers. For state channels it
    // decides whether a residency can be given in milliseconds.
    uint64_t unit = 0;
};

// An id of 0 asks for the next number of a counter shared by the calls in this program, so
// automatically numbered channels do not repeat an id among themselves. Passing an id matters for
// the tests whose copies select by channel id; it does not advance the counter.
Ch simple(const char* group, const char* subgroup, std::string name, uint64_t value, uint64_t id = 0) {
    static uint64_t next = 1;
    return {.id = id ? id : next++, .group = group, .subgroup = subgroup, .name = std::move(name),
            .elements = {{value, 0, 0}}};
}

// The channel name is the same for each state channel, so the tests tell them apart by id, group,
// subgroup and state ids. Milliseconds are the default unit; passing kTicks yields residencies
// that do not convert.
Ch state(uint64_t id, const char* group, const char* subgroup, std::vector<std::array<uint64_t, 3>> states,
         uint64_t unit = kMs) {
    return {.id = id, .format = io::kIOReportFormatState, .group = group, .subgroup = subgroup, .name = " state",
            .elements = std::move(states), .unit = unit};
}

// Builds a sample without a driver. One loop fills two parallel structures: the aggregate that
// describes the channels and a byte buffer holding their elements back to back in the same order.
// A two-state channel adds one description and two elements, a simple channel one of each.
prim::Ref<prim::Dictionary> sampleOf(const std::vector<Ch>& channels) {
    auto set = io::IOReportCreateAggregate(io::kIOReportFileByGroup);
    std::vector<uint8_t> buffer;
    for (const auto& c : channels) {
        // The number of elements is part of the type, and the same type goes into the description
        // and into each element. It has to equal the number of elements appended below, otherwise
        // the buffer would not fit its description.
        const uint64_t type = io::IOReportMakeChannelType(c.format, 1, uint16_t(c.elements.size()));
        // A null group or subgroup stays null instead of becoming an empty string, so a channel
        // can be described as having none.
        auto str = [](const char* s) { return s ? prim::String::make(s) : nullptr; };
        // EXPECT is used because the ASSERT macros return without a value and do not compile in a
        // function that returns a sample.
        EXPECT_EQ(io::IOReportAddChannelDescription(set, kDriver, prim::String::make("d"), c.id, type,
                                                    prim::String::make(c.name), str(c.group), str(c.subgroup),
                                                    io::IOReportCreateUnitInfo(c.unit), nullptr),
                  io::kIOReturnSuccess);
        for (const auto& e : c.elements) {
            io::IOReportElement el{kDriver, c.id, type, 0, {e[0], e[1], e[2], 0}};
            // The elements are copied as raw bytes, so the buffer has exactly the in-memory layout
            // of IOReportElement, with no separators between channels.
            const auto* p = reinterpret_cast<const uint8_t*>(&el);
            buffer.insert(buffer.end(), p, p + sizeof el);
        }
    }
    prim::Ref<prim::Error> err;
    auto sample = io::IOReportCreateSamplesRaw(set, prim::Data::make(buffer), &err);
    EXPECT_TRUE(sample) << (err ? err->description() : "");
    return sample;
}

// Compares a message with its text form. An empty text parses to a message with nothing set, which
// is how cases state that nothing was copied. Equals, unlike Equivalent, tells a field explicitly
// set to its default from an unset one where the field tracks presence, so an expected "count: 0"
// demands that the field was written.
template <class M>
void expectMessage(const M& got, const std::string& text) {
    M expected;
    // A misspelt field name in an expected text fails here, because the text parser rejects names
    // the schema lacks. The ASSERT leaves just this helper; the calling test goes on with its next
    // statement.
    ASSERT_TRUE(pb::TextFormat::ParseFromString(text, &expected)) << text;
    EXPECT_TRUE(pb::util::MessageDifferencer::Equals(got, expected))
        << "got:      " << got.ShortDebugString() << "\nexpected: " << expected.ShortDebugString();
}

// Searches everything logged since the last reset, by plain substring. A message left by an
// earlier step would also match, which is why tests reset the buffer before steps whose messages
// they check.
bool logHas(const std::string& text) { return WiFiLoggingCopyBufferText().find(text) != std::string::npos; }

// ---- Chip counters ---------------------------------------------------------------------

TEST(ChipStats, ChipCountersFromSampledChannels) {
    struct Case {
        const char* what;
        std::vector<Ch> channels;
        // Handed on as the last argument of the copy. With false, a "Slice 0" channel leaves the
        // message empty; with true, slice groups become entries of chipCountersPerSlices.
        bool slices;
        const char* expected;
    } cases[] = {
        {"a right-aligned name lands in the chip-wide receive counters",
         {simple("Chip", "Rx Counters", "         Rx Data Frames", 5)}, true,
         "chipCounters { rxGeneralStats { rxframe: 5 } }"},
        {"a byte count before its counter record is not kept",
         {simple("Chip", "Bytes Transferred", "  Tx Bytes", 100), simple("Chip", "Tx Counters", "Tx Data Frames", 3)},
         true, "chipCounters { txGeneralStats { txframe: 3 } }"},
        {"a byte count after its counter record is kept",
         {simple("Chip", "Tx Counters", "Tx Data Frames", 3), simple("Chip", "Bytes Transferred", "  Tx Bytes", 100),
          simple("Chip", "Rx Counters", "Rx Bytes", 7)},
         true, "chipCounters { txGeneralStats { txframe: 3 txbyte: 100 } rxGeneralStats { rxbyte: 7 } }"},
        {"group and subgroup compare without case; the last of two channels wins",
         {simple("CHIP", "rx error counters", "     Rx Bad FCS", 1), simple("Chip", "Rx Error Counters", "Rx Bad FCS", 9),
          simple("Chip", "Rx Phy Error Counters", "  Rx bphy Bad PLCP", 4),
          simple("Chip", "Rx MAC Counters", "Rx CTS to Other", 6)},
         true,
         "chipCounters { rxMACErrorStats { rxbadfcs: 9 } rxPhyErrors { bphyBadplcp: 4 } "
         "rxMACCounterStats { rxctsocast: 6 } }"},
        {"unicast and multicast WPA2 counters share names",
         {simple("Chip", "WPA2 Counters", "  TKIP Replays", 2), simple("Chip", "WPA2 Multicast Counters", "TKIP Replays", 3)},
         true, "chipCounters { ucastWPA2Counters { tkipreplay: 2 } mcastWPA2Counters { tkipreplay: 3 } }"},
        {"without slices, slice groups are passed over",
         {simple("Slice 0", "Tx Counters", "Tx Data Frames", 8)}, false, ""},
        {"both slices, in slice order",
         {simple("Slice 1", "Tx Counters", "Tx Data Frames", 2), simple("Slice 0", "Tx Counters", "Tx Data Frames", 1)},
         true,
         "chipCountersPerSlices { txGeneralStats { txframe: 1 } } chipCountersPerSlices { txGeneralStats { txframe: 2 } }"},
        {"slice 1 without slice 0 is dropped", {simple("Slice 1", "Tx Counters", "Tx Data Frames", 2)}, true, ""},
        {"other groups are no holder", {simple("Chip Frames", "Tx Counters", "Tx Data Frames", 2)}, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new message for each case; counters and slice entries from the previous case would
        // otherwise show up in the comparison.
        QRMWiFiMetricsManagerOneStatsAssociationInfo info;
        // The result is true even when no channel matched, as the cases with an empty expected
        // text show. An empty message is therefore not a failure of the copy.
        EXPECT_TRUE(WiFiIOReporterCopyFullChipCounterStats(sampleOf(c.channels), &info, c.slices));
        expectMessage(info, c.expected);
    }
    // Logged by the case that has slice 1 without slice 0. The check can wait until after the loop
    // because the buffer is not reset between cases.
    EXPECT_TRUE(logHas("able to parse chip counters for slice 1 but not 0. **Definite bug**"));
}

TEST(ChipStats, CopiesRefuseMissingArguments) {
    // A valid sample with a known counter, so that a false result below comes from the null
    // destination and not from the sample.
    auto sample = sampleOf({simple("Chip", "Tx Counters", "Tx Data Frames", 1)});
    QRMWiFiMetricsManagerOneStatsAssociationInfo info;
    QRMWiFiMetricsManagerFrameCounterStats frames;
    QRMWiFiMetricsManagerBTCoexStats bt;
    QRMWiFiLTECoexTxBlanking blanking;
    QRMWiFiLTECoexCounters lte;
    QRMWiFiLTEWCI2Counters wci2;
    QRMWiFiCLTM cltm;
    QRMWiFiSDB sdb;
    // Drops messages from earlier tests, so the texts found below come from these calls.
    WiFiLoggingResetBuffer();
    EXPECT_FALSE(WiFiIOReporterCopyFullChipCounterStats(nullptr, &info, true));
    EXPECT_TRUE(logHas("WiFiIOReporterCopyFullChipCounterStats: SampleDictionary is NULL!"));
    EXPECT_FALSE(WiFiIOReporterCopyFullChipCounterStats(sample, nullptr, true));
    EXPECT_TRUE(logHas("WiFiIOReporterCopyFullChipCounterStats: DestinationPtr is NULL!"));
    EXPECT_FALSE(WiFiIOReporterCopyFrameCounterStats(nullptr, &frames, 2));
    EXPECT_FALSE(WiFiIOReporterCopyBTCoexStats(sample, nullptr));
    EXPECT_FALSE(WiFiIOReporterCopyTxBlankingCounters(nullptr, &blanking));
    EXPECT_FALSE(WiFiIOReporterCopyLTECoexCounter(sample, nullptr));
    EXPECT_FALSE(WiFiIOReporterCopyWCI2Counters(nullptr, &wci2));
    EXPECT_FALSE(WiFiIOReporterCopyCLTMCoexCounter(sample, nullptr));
    EXPECT_FALSE(WiFiIOReporterCopyTDMSDBCounters(nullptr, &sdb));
    EXPECT_TRUE(logHas("WiFiIOReporterCopyTDMSDBCounters: SampleDictionary is NULL!"));
    // Releasing null is tolerated: the call returns and leaves a message.
    WiFiIOReporterReleaseStats(nullptr);
    EXPECT_TRUE(logHas("WiFiIOReporterReleaseStats: oneStatsAssociation is NULL"));
    (void)lte;
    (void)bt;
    (void)cltm;
}

TEST(ChipStats, FrameCountersBySlice) {
    // One set of channels for the chip-wide and the per-slice requests. The padding in front of
    // the names differs from name to name and does not keep a counter from being recognised. The
    // group text is stricter: slice groups are written with two spaces before the digit.
    const std::vector<Ch> channels = {
        simple("Chip Frames", "Tx Management Frame Counters", "    Tx Assoc Request", 1),
        simple("Chip Frames", "Tx Management Frame Counters", "  Tx Reassoc Request", 2),
        simple("Chip Frames", "Rx Control Frame Counters", "    Rx Block Ack Request", 3),
        simple("Chip Frames", "Rx Control Frame Counters", "            Rx Block Ack", 4),
        simple("Chip Frames", "Tx Data Frame Counters", "  Tx QOS NULL", 5),
        simple("Chip Frames", "Tx Data Frame Counters", "      Tx NULL", 6),
        simple("Slice Frames: slice  0", "Rx Management Frame Counters", "        Rx Dissassoc", 7),
        simple("Slice Frames: slice  1", "Tx Control Frame Counters", "Tx RTS", 8),
        // One space before the digit: not the slice's group.
        simple("Slice Frames: slice 0", "Tx Control Frame Counters", "Tx CTS", 9),
    };
    struct Case {
        // Selects the group to read: the chip-wide constant takes "Chip Frames", 0 and 1 take the
        // slice group ending in that digit. Slice 5 matches no channel, and the copy still
        // succeeds with an empty message.
        int slice;
        const char* expected;
    } cases[] = {
        {kWiFiIOReporterChipWide,
         "txManagement { assocRequest: 1 reassocRequest: 2 } rxControl { blockAckRequest: 3 blockAck: 4 } "
         "txData { qoSnull: 5 null: 6 }"},
        {0, "rxManagement { disassoc: 7 }"},
        {1, "txControl { rts: 8 }"},
        {5, ""},
    };
    // The same sample serves each case, so a case also proves that the counters of the other
    // groups stay out. For slice 0, reading the one-space group as well would add txControl { cts:
    // 9 } to the expected text.
    auto sample = sampleOf(channels);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slice);
        QRMWiFiMetricsManagerFrameCounterStats frames;
        EXPECT_TRUE(WiFiIOReporterCopyFrameCounterStats(sample, &frames, c.slice));
        expectMessage(frames, c.expected);
    }
}

TEST(ChipStats, BluetoothCoexistenceByChannelID) {
    // State ids, placed in the first value of a state element. The channel id picks the kind of
    // state and the state id picks the field within it, so On and Off of one channel end up in
    // different submessages.
    constexpr uint64_t On = 0x4f6e202020202020, Off = 0x4f66662020202020;
    constexpr uint64_t BT = 0x4254202020202020, Wlan = 0x576c616e20202020;
    struct Case {
        const char* what;
        // The third channel of the second case has the same group, subgroup and state id as the
        // second channel, but another channel id. Its 9 and 9 appear nowhere in the result, so
        // group and subgroup alone are not enough to be stored.
        std::vector<Ch> channels;
        // Field names have to be spelled as the schema spells them, enbledStateOn included, or the
        // text does not parse.
        const char* expected;
    } cases[] = {
        {"simple channels by id; other request channels are not stored",
         {simple("BT Coex", "Counters", "x", 11, 0x4274434341522020), simple("BT Coex", "Counters", "x", 12, 0x427452654f746865),
          simple("BT Coex", "Antenna Request Reason", "x", 13, 0x427452654d535320)},
         "antennaRequests: 11 requestsOther: 12"},
        {"state channels in milliseconds",
         {state(0x42744353456e2020, "BT Coex", "Enabled State", {{{On, 3, 1500}}, {{Off, 2, 250}}}),
          state(0x4274435332472020, "BT Coex", "Antenna Ownership", {{{BT, 1, 10}}, {{Wlan, 4, 20}}}),
          state(0x42744353546f2020, "BT Coex", "Antenna Ownership", {{{BT, 9, 9}}})},
         "enbledStateOn { stateChanges: 3 stateDuration: 1500 } enbledStateOff { stateChanges: 2 stateDuration: 250 } "
         "antennaOwnership2BT { stateChanges: 1 stateDuration: 10 } "
         "antennaOwnership2WLAN { stateChanges: 4 stateDuration: 20 }"},
        {"a state in hardware ticks has no duration",
         {state(0x4274435354442020, "BT Coex", "TDM State", {{{On, 5, 24000000}}}, kTicks)},
         "tdmStateOn { stateChanges: 5 stateDuration: 0 }"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QRMWiFiMetricsManagerBTCoexStats bt;
        // With kTicks the 5 transitions are still stored, while the residency of 24000000 is
        // written as 0 and not passed off as milliseconds.
        EXPECT_TRUE(WiFiIOReporterCopyBTCoexStats(sampleOf(c.channels), &bt));
        expectMessage(bt, c.expected);
    }
}

// ---- Coexistence and thermal copies --------------------------------------------------------

constexpr uint64_t kBlanking = 0x426c616e6b696e67, kNormal = 0x4e6f726d616c2020;

// One sample goes through three copies, and each picks its own channels from it. Several entries
// are near misses that must leave the totals unchanged, so adding a channel here can affect more
// than one expected text.
TEST(ChipStats, LTECoexistenceCopies) {
    const std::vector<Ch> channels = {
        simple("LTE Coex", "Type 4 Requests", " Tx Blanking Requests", 4, 0x4c54453442202020),
        simple("LTE Coex", "Type 4 Requests", " Tx Resume Requests  ", 3, 0x4c54453452202020),
        simple("LTE Coex", "Type 7 Requests", " Tx Blanking Requests", 2, 0x4c54453742202020),
        // The right id in the wrong subgroup is not a type 7 count.
        simple("LTE Coex", "Type 4 Requests", "x", 99, 0x4c54453752202020),
        state(0x4c54453453202020, "LTE Coex", "Type 4 State", {{{kBlanking, 1, 700}}, {{kNormal, 1, 300}}}),
        // Blanking residency in a unit that does not convert.
        state(0x4c54453753202020, "Other", "Type 7 State", {{{kBlanking, 1, 700}}}, kTicks),
        simple("LTE Coex", "No LTE Frame Counters", "                Tx Data Frames", 3),
        simple("LTE Coex", "No LTE Frame Counters", "                Tx Data Frames", 4),
        simple("LTE Coex", "Heavy LTE Frame Counters (x)", "CTS NOT RXD in response to RTS", 6),
        simple("Chip", "No LTE Frame Counters", "                Tx Data Frames", 50),
        simple("LTE Coex", "WLAN Specific Counters A", "   WLAN Rx Pri assertions Duration", 10),
        simple("LTE Coex", "WLAN Specific Counters B", "   wlan rx pri assertions duration", 5),
        simple("LTE Coex", "WLAN Specific Counters", "WLAN Rx Pri assertions Duration", 1000),
    };
    auto sample = sampleOf(channels);

    QRMWiFiLTECoexTxBlanking blanking;
    // The count fields come from simple channels chosen by id and subgroup: 4, 3 and 2, with the
    // 99 left out. The time is the residency of the blanking state alone, so type 4 gives 700 and
    // the 300 of the normal state is not added. The type 7 time is present as 0.
    EXPECT_TRUE(WiFiIOReporterCopyTxBlankingCounters(sample, &blanking));
    expectMessage(blanking, "type4BlankingCount: 4 type4ResumeCount: 3 type7BlankingCount: 2 "
                            "type4BlankingTimeInMS: 700 type7BlankingTimeInMS: 0");

    QRMWiFiLTECoexCounters lte;
    // Channels that feed the same field are added up here: 3 + 4 = 7, whereas in the chip counters
    // the last channel wins. The 50 stays out because its group is "Chip". The trailing "(x)" in a
    // subgroup does not prevent a match.
    EXPECT_TRUE(WiFiIOReporterCopyLTECoexCounter(sample, &lte));
    expectMessage(lte, "noLTECoexBin { txframe: 7 } heavyLTECoexBin { ctsnotrxafterrts: 6 }");

    // Without power-limit channels both power-limit fields still go, as 0.
    QRMWiFiLTEWCI2Counters wci2;
    // The duration is 10 + 5 = 15, from subgroups ending in A and B and with names that differ in
    // case. The 1000 is not counted; its name lacks the leading blanks and its subgroup has no
    // suffix. The type 4 figures are read from the same channels as the blanking copy: 4 requests,
    // 3 resumes and 700 ms.
    EXPECT_TRUE(WiFiIOReporterCopyWCI2Counters(sample, &wci2));
    expectMessage(wci2, "wlanRxPriTimeInMS: 15 type4HonouredCount: 4 type4DueToTimerExpiryCount: 3 "
                        "type4HonouredTimeInMS: 700 lteTxPowerLimitCount: 0 lteTxPowerLimitTimeInMS: 0");
    EXPECT_TRUE(logHas("Prepared the following QRMWiFiLTEWCI2Counters:"));

    // The counterpart with nothing but power-limit channels: the two limits are filled in, while
    // the duration and type 4 fields stay unset instead of going out as 0.
    QRMWiFiLTEWCI2Counters limited;
    EXPECT_TRUE(WiFiIOReporterCopyWCI2Counters(
        sampleOf({simple("LTE Coex", "Type 6 Requests", " Power Limit Request", 2, 0x4c54453650202020),
                  simple("LTE Coex", "Type 6 Requests", " Power Limit Dur", 40, 0x4c54453644202020)}),
        &limited));
    expectMessage(limited, "lteTxPowerLimitCount: 2 lteTxPowerLimitTimeInMS: 40");
}

TEST(ChipStats, ThermalAndTimeSharingSlices) {
    // State ids of the built duty-cycle and PPM channels. The results list the shares by position,
    // so the ids do not appear in the expected texts.
    const uint64_t s0 = 0x53302020, s1 = 0x53312020, s2 = 0x53322020;
    struct Case {
        const char* what;
        std::vector<Ch> channels;
        // A bucket is a state's residency times 10000 divided by the channel's total. Residencies
        // 1, 1 and 2 have a total of 4 and give 2500, 2500 and 5000. A total of 0 gives 0 for each
        // state. For the temperature, the later channel wins: 42 replaces 41 although the names
        // differ in case.
        const char* cltm;
        // A slice gets its entry when its first channel is met, and later channels go to that
        // entry. In the last case slice 1 comes first and so is entry 0 with 5; slice 0 follows as
        // entry 1, and the 2 then joins entry 0. The 9 is not stored, as its name lacks the
        // leading blank.
        const char* sdb;
    } cases[] = {
        {"duty-cycle buckets hold each state's share in hundredths of a percent",
         {state(1, "TVPM Slice 0", "      Tx Duty Cycle", {{{s0, 0, 1}}, {{s1, 0, 1}}, {{s2, 0, 2}}}),
          simple("TVPM Slice 0", "Temperature Voltage Power Management", "          Temperature (C)", 41),
          simple("TVPM Slice 0", "Temperature Voltage Power Management", "          TEMPERATURE (C)", 42)},
         "sliceStats { txDutyCycleBucketed: [2500, 2500, 5000] temperature: 42 }", ""},
        {"a state without residency counts 0",
         {state(2, "TVPM Slice 1", "PPM", {{{s0, 0, 0}}, {{s1, 0, 0}}})},
         "sliceStats { ppmBucketed: [0, 0] }", ""},
        {"slices in the order first met",
         {simple("TDM Slice 1", "SDB", " TXA Defer Count (x)", 5), simple("TDM Slice 0", "SDB", " TXA Set On", 1),
          simple("TDM Slice 1", "SDB", " TXA Priority Duration (ms)", 2),
          simple("TDM Slice 1", "SDB", "TXA Set On", 9)},
         "", "sliceStats { txDeferredCount: 5 txPriDuration: 2 } sliceStats { txaONCount: 1 }"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both copies read the same sample. The empty text on one side of each case shows that
        // thermal channels do not reach the time-sharing message, nor the other way round.
        auto sample = sampleOf(c.channels);
        QRMWiFiCLTM cltm;
        EXPECT_TRUE(WiFiIOReporterCopyCLTMCoexCounter(sample, &cltm));
        expectMessage(cltm, c.cltm);
        QRMWiFiSDB sdb;
        EXPECT_TRUE(WiFiIOReporterCopyTDMSDBCounters(sample, &sdb));
        expectMessage(sdb, c.sdb);
    }
}

// ---- Association history and event types ------------------------------------------------

TEST(ChipStats, AssociationEventTypes) {
    // The names compare exactly: lower case or a trailing blank makes an action unknown. Unknown
    // actions give 255, which lies outside the known ids 0 to 5.
    const std::pair<const char*, uint32_t> cases[] = {
        {"AUTH", 0},         {"ASSOC", 1},        {"ASSOC_DONE", 2}, {"LINK STATUS EVENT", 3},
        {"LINK CHANGED", 4}, {"SSID CHANGED", 5}, {"assoc", 255},    {"ASSOC ", 255},
    };
    for (const auto& [action, type] : cases)
        EXPECT_EQ(WiFiMetricsOneStatsGetAssociationEventID(prim::String::make(action).get()), type) << action;
    // Null gives the same 255 as an unknown action; only the log message tells the two apart.
    EXPECT_EQ(WiFiMetricsOneStatsGetAssociationEventID(nullptr), 255u);
    EXPECT_TRUE(logHas("WiFiMetricsOneStatsGetAssociationEventID: eventType: is NULL"));
}

// A live service connection; the component's records emptied.
class OneStats : public ::testing::Test {
protected:
    // The old record file goes first, so that counts of records concern this test alone; removing
    // a file that does not exist is no error. The log is emptied last, after connecting, so that
    // messages from the connection cannot satisfy a later check.
    void SetUp() override {
        std::filesystem::remove(qrm::MetricRecordsPath(kWiFiQRMComponentId));
        WiFiQRMManagerCreateServerConnection();
        WiFiLoggingResetBuffer();
    }
    // The connection, the reporting switch, the refusal flag and the reporter's database are
    // shared by the whole process and outlive the fixture. Without these resets the next test
    // would start with what this one left, also when an ASSERT ended it early.
    void TearDown() override {
        WiFiQRMManagerReleaseServerConnection();
        WiFiQRMManagerSetOneStatsReporting(false);
        WiFiQRMManagerSetRefusesMessagesForTesting(false);
        WiFiIOReporterDbFree();
    }
    // Drains first, because a submitted record may not have reached the file yet and would be
    // missed. The result of the read is not checked: if there is nothing to read, the vector stays
    // empty, which is what tests expecting no record look for.
    static std::vector<qrm::MetricRecord> records() {
        WiFiQRMManagerDrainForTesting();
        std::vector<qrm::MetricRecord> out;
        qrm::ReadMetricRecords(kWiFiQRMComponentId, &out);
        return out;
    }
};

// Writes one history entry as serialised dictionary text. Naming a key in `drop` leaves that key
// out, which is how the tests build incomplete entries; with null the entry has all six.
std::string event(const char* action, int status, int reason, int time, const char* drop = nullptr) {
    std::string out = "<dict>";
    auto add = [&](const char* key, const std::string& value) {
        // The comparison goes through std::string because comparing two char pointers would test
        // addresses and not the text.
        if (!drop || std::string(drop) != key) out += std::string("<key>") + key + "</key>" + value;
    };
    auto number = [](int v) { return "<integer size=\"32\">" + std::to_string(v) + "</integer>"; };
    add("JA_ACTION", std::string("<string>") + action + "</string>");
    add("JA_STATUS", number(status));
    add("JA_REASON", number(reason));
    // This value comes back as the event's timestamp, for example 10 and 20 in the first history
    // case.
    add("JA_MTIME", number(time));
    add("JA_TIMES", number(time / 1000));
    // No expected event shows this value, but the key has to be there: the entry that drops it is
    // rejected and yields no event.
    add("JA_TIMEUS", number(0));
    return out + "</dict>";
}

TEST_F(OneStats, AssociationHistoryTexts) {
    struct Case {
        const char* what;
        std::string text;
        // Problems fall into two kinds. A bad entry ends the decoding, yet the record still goes
        // out with the events before it, possibly none. Text that is missing, does not parse, is
        // not an array or has no elements produces no record at all.
        bool submitted;
        // An empty text means a record without events; null goes with the cases that send no
        // record, where it is not read. A status of -3 is expected as its unsigned 32-bit form,
        // 4294967296 - 3 = 4294967293.
        const char* expected; // the events
        const char* logged;
    } cases[] = {
        {"every event in order",
         "<array>" + event("AUTH", 0, 0, 10) + event("ASSOC_DONE", 1, 2, 20) + "</array>", true,
         "associationEvents { eventType: 0 eventInfo { reason: 0 status: 0 timestamp: 10 } } "
         "associationEvents { eventType: 2 eventInfo { reason: 2 status: 1 timestamp: 20 } }",
         nullptr},
        {"a third entry without a reason keeps the two before it",
         "<array>" + event("AUTH", 0, 0, 1) + event("ASSOC", 0, 0, 2) + event("ASSOC", 0, 0, 3, "JA_REASON") +
             event("ASSOC", 0, 0, 4) + "</array>",
         true,
         "associationEvents { eventType: 0 eventInfo { reason: 0 status: 0 timestamp: 1 } } "
         "associationEvents { eventType: 1 eventInfo { reason: 0 status: 0 timestamp: 2 } }",
         "didn't find ReasonNum or wrong type in array at i 2"},
        {"an entry that is not a dictionary ends the decoding",
         "<array><string>x</string>" + event("AUTH", 0, 0, 1) + "</array>", true, "",
         "didn't find or wrong type in array at i 0"},
        {"a negative status keeps its low 32 bits", "<array>" + event("ASSOC", -3, 7, 5) + "</array>", true,
         "associationEvents { eventType: 1 eventInfo { reason: 7 status: 4294967293 timestamp: 5 } }", nullptr},
        {"a mistyped key", "<array>" + event("AUTH", 0, 0, 1, "JA_TIMEUS") + "</array>", true, "",
         "didn't find Time us or wrong type in array at i 0"},
        {"not an array", event("AUTH", 0, 0, 1), false, nullptr, "Expected array NOT found"},
        {"an empty array", "<array></array>", false, nullptr, "Array has 0 elements"},
        {"not serialised text", "<array><dict>", false, nullptr, "assocEventHistory Null!  Error:"},
        {"no text", "", false, nullptr, "osserial Null!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case counts its own records, so the file has to go before each submission;
        // otherwise the size would grow from case to case.
        std::filesystem::remove(qrm::MetricRecordsPath(kWiFiQRMComponentId));
        WiFiLoggingResetBuffer();
        WiFiMetricsOneStatsSubmitAssocHistory(prim::String::make(c.text).get());
        auto got = records();
        // Has to be an ASSERT: the lines below read got[0], which does not exist when no record
        // arrived.
        ASSERT_EQ(got.size(), c.submitted ? 1u : 0u);
        if (c.submitted) {
            EXPECT_EQ(got[0].identifier, 0x90025u);
            QRMWiFiMetricsAssociationHistory history;
            ASSERT_TRUE(history.ParseFromString(got[0].payload));
            // The record carries a timestamp that the expected text cannot know, so it is cleared
            // before the exact comparison. The timestamps within the events are kept and checked.
            history.clear_timestamp();
            expectMessage(history, c.expected);
        }
        if (c.logged) EXPECT_TRUE(logHas(c.logged)) << WiFiLoggingCopyBufferText();
    }
    WiFiMetricsOneStatsSubmitAssocHistory(nullptr);
    EXPECT_TRUE(logHas("WiFiMetricsOneStatsSubmitAssocHistory: history is NULL!"));
}

TEST_F(OneStats, MessagesThatCannotBeMadeSubmitNothing) {
    // Makes the creation of messages fail while the inputs stay good. The history below would
    // otherwise be submitted, so the empty record file at the end is due to the refusal.
    WiFiQRMManagerSetRefusesMessagesForTesting(true);
    WiFiMetricsOneStatsSubmitAssocHistory(prim::String::make("<array>" + event("AUTH", 0, 0, 1) + "</array>").get());
    WiFiMetricsOneStatsSubmitAssociationStats();
    WiFiMetricsOneStatsSubmitTDMSDBStats();
    // Cleared as soon as the calls are done; TearDown clears it again in case the test ends before
    // this point.
    WiFiQRMManagerSetRefusesMessagesForTesting(false);
    EXPECT_TRUE(logHas("WiFiMetricsOneStatsSubmitAssocHistory:Failed to allocate associationHistoryMetric"));
    EXPECT_TRUE(logHas("WiFiMetricsOneStats:WiFiMetricsOneStatsSubmitAssociationStats: Failed to Allocate memory for "
                       "Stats Instance"));
    EXPECT_TRUE(logHas("WiFiMetricsOneStats:WiFiMetricsOneStatsSubmitTDMSDBStats: Failed to allocate memory for sdb "
                       "metric instance"));
    EXPECT_TRUE(records().empty());
}

TEST_F(OneStats, RecordsOnlyWhileConfigured) {
    WiFiMetricsOneStatsSetConfigured(0);
    EXPECT_FALSE(WiFiMetricsOneStatsIsConfigured());
    // While unconfigured, the call returns with just this message, before an event id is looked
    // at. The same function with id 3 further down gets past the switch and complains about the
    // id.
    WiFiMetricsOneStatsRecordAssocStats(nullptr, 1);
    EXPECT_TRUE(logHas("WiFiMetricsOneStatsRecordAssocStats: OneStats is NOT Configured! No-op here- Returning!"));
    // The service's configuration is the same switch.
    const std::vector<uint32_t> ids = {0x90024};
    // The previous state is off, so the true below can only come from the list of ids passed here.
    WiFiQRMManagerConfigChangeCallback(nullptr, &ids);
    EXPECT_TRUE(WiFiMetricsOneStatsIsConfigured());
    // Follows a state that is on, so it shows that 2 actively switches reporting off. Of the
    // values tried, 1 alone switches it on.
    WiFiMetricsOneStatsSetConfigured(2);
    EXPECT_FALSE(WiFiMetricsOneStatsIsConfigured());
    WiFiMetricsOneStatsSetConfigured(1);
    WiFiLoggingResetBuffer();
    WiFiMetricsOneStatsRecordAssocStats(nullptr, 3);
    EXPECT_TRUE(logHas("OneStats is Configured! Continue Stats Reporting."));
    EXPECT_TRUE(logHas("WiFiMetricsOneStatsRecordAssocStats: Invalid OneStats Assoc Event ID:3"));
}

// ---- The subscription over a reporting driver ---------------------------------------------

bool describeNothing() {
    return tessel::deviceports::writeDescription(*prim::dict({{"DeviceTree", prim::dict({{"name", "device-tree"}})}}))
        .ok();
}

// Channel types for the hub, built as in sampleOf: one element for a simple channel, n elements
// for a channel with n states.
uint64_t simpleType() { return io::IOReportMakeChannelType(io::kIOReportFormatSimple, 1, 1); }
uint64_t stateType(uint16_t n) { return io::IOReportMakeChannelType(io::kIOReportFormatState, 1, n); }

TEST_F(OneStats, SubscriptionKeepsOnlyExactNamesAndSubmitsPerSlice) {
    ASSERT_TRUE(describeNothing());
    // Five channels, of which three survive. The bare name is pruned under "Chip" but kept under
    // "Slice 0", so the exact padding counts for the chip-wide group. This is stricter than the
    // copy functions, which accept the unpadded name in a built sample.
    const uint64_t spaced = 0x1001, bare = 0x1002, slice = 0x1003, other = 0x1004, tvpm = 0x1005;
    tessel::wifidriver::ReportHub hub(
        "CorvexWLANStatistics",
        {{.id = spaced, .type = simpleType(), .name = "         Rx Data Frames", .group = "Chip", .subgroup = "Rx Counters"},
         {.id = bare, .type = simpleType(), .name = "Rx Data Frames", .group = "Chip", .subgroup = "Rx Counters"},
         {.id = slice, .type = simpleType(), .name = "Rx Data Frames", .group = "Slice 0", .subgroup = "Rx Counters"},
         {.id = other, .type = simpleType(), .name = "         Rx Data Frames", .group = "Chip", .subgroup = "Mine"},
         {.id = tvpm, .type = stateType(2), .name = "Duty", .group = "TVPM Slice 1", .subgroup = "      Tx Duty Cycle",
          .unit = kMs}});
    hub.setServiceClass("CorvexWLANStatistics", {"IO80211Controller"});
    ASSERT_TRUE(hub.start());
    // The arguments are channel, element, value slot and value. The distinct numbers 5 to 8 make
    // it visible in the results which channel a counter came from.
    hub.setValue(spaced, 0, 0, 5);
    hub.setValue(bare, 0, 0, 6);
    hub.setValue(slice, 0, 0, 7);
    hub.setValue(other, 0, 0, 8);
    // For the state channel, slot 0 takes the state id and slot 2 the residency. The two states
    // thus hold 30 and 10, which the thermal check below turns into shares.
    hub.setValue(tvpm, 0, 0, 1);
    hub.setValue(tvpm, 0, 2, 30);
    hub.setValue(tvpm, 1, 0, 2);
    hub.setValue(tvpm, 1, 2, 10);

    // The reporter keeps its database between calls. Freeing it makes the next request look up
    // channels and subscribe afresh, against the hub started above.
    WiFiIOReporterDbFree();
    EXPECT_EQ(WiFiIOReporterCreateIOReporterSampleDictionary(nullptr), nullptr);
    EXPECT_TRUE(logHas("controllerName is NULL!"));
    auto sample = WiFiIOReporterCreateIOReporterSampleDictionary(kWiFiIOReporterControllerClass);
    // An ASSERT, since the channel count and the submissions below need the sample.
    ASSERT_TRUE(sample);
    EXPECT_EQ(io::IOReportGetChannelCount(sample), 3); // the bare chip name and the foreign subgroup are pruned
    bool subscribed = false;
    EXPECT_TRUE(WiFiIOReporterDbExistsForTesting(&subscribed));
    EXPECT_TRUE(subscribed);

    // Association statistics only while configured, then one record with
    // the chip-wide counters; the slice 0 holder alone is kept.
    WiFiMetricsOneStatsSetConfigured(1);
    WiFiMetricsOneStatsSubmitAssociationStats();
    auto got = records();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].identifier, kWiFiQRMOneStatsAssociationInfo);
    QRMWiFiMetricsManagerOneStatsAssociationInfo info;
    ASSERT_TRUE(info.ParseFromString(got[0].payload));
    // 5 is the value of the padded channel. A 6 or 8 here would mean that the bare name or the
    // foreign subgroup got through the pruning.
    EXPECT_EQ(info.chipcounters().rxgeneralstats().rxframe(), 5u);
    // Slice 1 has a thermal channel but no counters, so it adds no entry here.
    ASSERT_EQ(info.chipcountersperslices_size(), 1);
    EXPECT_EQ(info.chipcountersperslices(0).rxgeneralstats().rxframe(), 7u);
    // The frame counters and the Bluetooth statistics are present although the hub has no channels
    // for them: both submessages are created regardless and just stay empty.
    EXPECT_TRUE(info.chipcounters().has_framecounters());
    EXPECT_TRUE(info.has_btcoexstats());

    // Thermal: only slice 1 here, carrying the index and budget passed.
    std::filesystem::remove(qrm::MetricRecordsPath(kWiFiQRMComponentId));
    WiFiMetricsOneStatsSubmitCTLMCounters(3, 1500);
    got = records();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].identifier, 0x90051u);
    QRMWiFiCLTM cltm;
    ASSERT_TRUE(cltm.ParseFromString(got[0].payload));
    cltm.clear_timestamp();
    // The shares come from the sample: 30 of 40 is 7500 and 10 of 40 is 2500. The index 3 and the
    // ppm 1500 are the two arguments, copied into the slice entry.
    expectMessage(cltm, "sliceStats { txDutyCycleBucketed: [7500, 2500] cltmIndex: 3 ppm: 1500 }");
}

TEST_F(OneStats, AChannelWithoutAGroupFailsThePruneForGood) {
    ASSERT_TRUE(describeNothing());
    // The first channel has neither group nor subgroup. That one channel is enough to fail the
    // whole set-up, including the channel that does have a group.
    tessel::wifidriver::ReportHub hub("CorvexWLANStatistics",
                                      {{.id = 1, .type = simpleType(), .name = "Loose"},
                                       {.id = 2, .type = simpleType(), .name = "x", .group = "Slice 0", .subgroup = "s"}});
    hub.setServiceClass("CorvexWLANStatistics", {"IO80211Controller"});
    ASSERT_TRUE(hub.start());
    WiFiIOReporterDbFree();
    EXPECT_EQ(WiFiIOReporterCreateIOReporterSampleDictionary(kWiFiIOReporterControllerClass), nullptr);
    EXPECT_TRUE(logHas("WiFiIOReporterDbInit:Driver name pruning failed"));
    // The second request does not prune again. The database from the failed attempt still exists
    // without a subscription, so the call ends with a different message. Freeing the database, as
    // TearDown does, is what allows a new attempt.
    EXPECT_EQ(WiFiIOReporterCreateIOReporterSampleDictionary(kWiFiIOReporterControllerClass), nullptr);
    EXPECT_TRUE(logHas("One of these is NULL! sub, subbedChs"));
    // Each submitter logs the missing sample and sends nothing.
    WiFiMetricsOneStatsSubmitTxBlankingCounters();
    WiFiMetricsOneStatsSubmitLTECoexCounters();
    WiFiMetricsOneStatsSubmitWCI2Counters();
    WiFiMetricsOneStatsSubmitTDMSDBStats();
    WiFiMetricsOneStatsSubmitAssociationStats();
    EXPECT_TRUE(logHas("WiFiMetricsOneStats:WiFiMetricsOneStatsSubmitTDMSDBStats: Failed to gather Sample Stats "
                       "Dictionary!"));
    EXPECT_TRUE(records().empty());
}

TEST_F(OneStats, NoControllerLeavesNoChannels) {
    ASSERT_TRUE(describeNothing());
    WiFiIOReporterDbFree();
    EXPECT_EQ(WiFiIOReporterCreateIOReporterSampleDictionary(kWiFiIOReporterControllerClass), nullptr);
    EXPECT_TRUE(logHas("WiFiIOReporterDbInit: 0 Channels after Pruning"));
    // Starts as true so that the false checked below must have been written by the call.
    bool subscribed = true;
    // The database exists even though the set-up found no channels; existence and subscription are
    // separate facts, and a sample needs both.
    EXPECT_TRUE(WiFiIOReporterDbExistsForTesting(&subscribed));
    EXPECT_FALSE(subscribed);
}

} // namespace
