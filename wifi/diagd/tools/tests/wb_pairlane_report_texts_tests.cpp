// The peer-link (Pairlane) report: each parameter record's line, the
// channel sequence's width marks, service keys, the statistics layout,
// the report of no interface, and records shorter than their layout.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "wifi/diagd/engine/wb_pairlane_status.h"
#include "wifi/diagd/tools/wb_pairlane_report_texts.h"

namespace tessel::brisance {
namespace {

// A driver record of `size` zero bytes with fields written little-endian.
class Record {
public:
    explicit Record(size_t size) : bytes_(size, 0) {}
    // Writes the low `width` bytes of `value`, lowest first: 513 (0x0201) with width 2 becomes 01
    // 02. The checked `at` throws when a field runs past the record, so a wrong offset fails the
    // test instead of writing outside the buffer. Width must stay at 8 or below, since a shift by
    // 64 or more is undefined.
    Record& put(size_t offset, uint64_t value, size_t width) {
        for (size_t i = 0; i < width; ++i) bytes_.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
        return *this;
    }
    Record& u8(size_t o, uint8_t v) { return put(o, v, 1); }
    Record& u16(size_t o, uint16_t v) { return put(o, v, 2); }
    Record& u32(size_t o, uint32_t v) { return put(o, v, 4); }
    Record& u64(size_t o, uint64_t v) { return put(o, v, 8); }
    // Counts in 32-bit words, not bytes: word(2, 1) writes bytes 8 to 11.
    Record& word(size_t n, uint32_t v) { return u32(4 * n, v); }
    // Copies the characters without a closing zero. In a longer field the zero-filled record
    // supplies the end; text that reaches the record's last byte has none. The characters have to
    // fit in the record from the given offset on.
    Record& text(size_t o, const char* s) {
        std::memcpy(bytes_.data() + o, s, std::strlen(s));
        return *this;
    }
    // Takes fewer than six bytes too, so a case can write just the part of an address that a short
    // record holds.
    Record& address(size_t o, std::initializer_list<uint8_t> a) {
        for (uint8_t b : a) bytes_.at(o++) = b;
        return *this;
    }
    WBDriverRecord span() const { return bytes_; }
    operator WBDriverRecord() const { return span(); }
    std::string str() const { return {bytes_.begin(), bytes_.end()}; }

private:
    std::vector<uint8_t> bytes_;
};

// Several cases set a neighbouring field to pin which one is read. Word 1 set to 1 still reads as
// disabled, since the enabled state is word 2; the social slots look at byte 4 and ignore byte 5;
// a peer address counts as a registration when the value at byte 168 is nonzero, be it 1 or 5. The
// stop state drops the address even though the record holds one.
TEST(WBPairlaneReportTextsTest, OneLinePerParameterRecord) {
    struct Case {
        const char* name;
        // The record type in this signature picks one overload: functions such as
        // WBDescriptionForPairlaneSyncState also have a form that takes an interface.
        std::string (*formatter)(WBDriverRecord);
        Record record;
        const char* want;
    };
    // The strategy's time is in nanoseconds and is cut, not rounded, to milliseconds: 12345678901
    // prints 12.345, where rounding would give 12.346. Signedness differs by field: 0xfffffff6 as
    // an alignment offset prints -10, while the election metric 4000000000 stays positive. Printed
    // order is not record order either: words 1 to 4 hold the thresholds as mid, close, closeSync,
    // edge, and the extension parameters as maxMulti, maxUni, maxAction, min. Distinct values in
    // those fields make a swap show up.
    const Case cases[] = {
        {"sync enabled", WBDescriptionForPairlaneSyncEnabled, Record(12).word(2, 1), "pairlane is enabled\n"},
        {"sync disabled", WBDescriptionForPairlaneSyncEnabled, Record(12).word(1, 1), "pairlane is disabled\n"},
        {"op auto", WBDescriptionForPairlaneOpMode, Record(8), "pairlane mode = AUTO\n"},
        {"op manual", WBDescriptionForPairlaneOpMode, Record(8).word(1, 1), "pairlane mode = MANUAL\n"},
        {"op suspended", WBDescriptionForPairlaneOpMode, Record(8).word(1, 2), "pairlane mode = SUSPENDED\n"},
        {"op other", WBDescriptionForPairlaneOpMode, Record(8).word(1, 9), "pairlane mode = UNKNOWN\n"},
        {"no registration", WBDescriptionForPairlanePeerTrafficRegistration, Record(180).address(4, {1, 2, 3, 4, 5, 6}),
         "no peer traffic registration active\n"},
        {"registration with hint", WBDescriptionForPairlanePeerTrafficRegistration,
         Record(180).address(4, {0xaa, 0xbb, 0xcc, 0x01, 0x02, 0x0f}).u32(168, 1).u32(172, 0x1f),
         "traffic registration found for peer (hint=1f FAVOR INFRA HINT) aa:bb:cc:01:02:0f \n"},
        {"registration without hint", WBDescriptionForPairlanePeerTrafficRegistration,
         Record(180).address(4, {0xaa, 0xbb, 0xcc, 0x01, 0x02, 0x0f}).u32(168, 5),
         "traffic registration found for peer (hint=0 NO HINT) aa:bb:cc:01:02:0f \n"},
        {"master channel", WBDescriptionForPairlaneMasterChannel, Record(8).word(1, 149), "pairlane master channel = 149\n"},
        {"secondary master channel", WBDescriptionForPairlaneSecondaryMasterChannel, Record(8).word(1, 6),
         "pairlane secondary master channel = 6\n"},
        {"election metric", WBDescriptionForPairlaneElectionMetric, Record(12).word(1, 4000000000u),
         "pairlane election metric = 4000000000\n"},
        {"social slots on", WBDescriptionForPairlaneSocialTimeSlots, Record(8).u8(4, 1), "pairlane social time slots: enabled\n"},
        {"social slots off", WBDescriptionForPairlaneSocialTimeSlots, Record(8).u8(5, 1), "pairlane social time slots: disabled\n"},
        {"encryption", WBDescriptionForPairlaneEncryptionType, Record(8).word(1, 2), "pairlane encryption is ENABLED\n"},
        {"no encryption", WBDescriptionForPairlaneEncryptionType, Record(8), "pairlane encryption is DISABLED\n"},
        {"strategy", WBDescriptionForPairlaneStrategy, Record(24).word(1, 2).word(2, 5).u64(16, 42000000),
         "pairlane strategy: 2 sched Data [0.042]\n"},
        {"strategy seconds", WBDescriptionForPairlaneStrategy, Record(24).word(2, 3).u64(16, 12345678901ULL),
         "pairlane strategy: 0 sched Idle [12.345]\n"},
        {"strategy unknown state", WBDescriptionForPairlaneStrategy, Record(24).word(2, 77),
         "pairlane strategy: 0 sched Unknown (77) [0.000]\n"},
        {"presence", WBDescriptionForPairlanePresenceMode, Record(8).word(1, 3), "pairlane presence mode = 3\n"},
        {"guard", WBDescriptionForPairlaneGuardTime, Record(8).word(1, 10), "pairlane guard time = 10\n"},
        {"aw alignment", WBDescriptionForPairlaneAvailabilityWindowAPAlignment, Record(16).word(1, 1).word(2, 0xfffffff6),
         "pairlane availability window ap beacon alignment: ENABLED offset -10 (ms)\n"},
        {"aw alignment off", WBDescriptionForPairlaneAvailabilityWindowAPAlignment, Record(16).word(2, 16),
         "pairlane availability window ap beacon alignment: DISABLED offset 16 (ms)\n"},
        {"continuous election", WBDescriptionForPairlaneElectionAlgorithmEnabled, Record(8).word(1, 1),
         "pairlane aw continous election ENABLED\n"},
        {"master", WBDescriptionForPairlaneSyncState, Record(20).word(1, 1).address(8, {0xde, 0xad, 0xbe, 0xef, 0, 1}),
         "pairlane state: master [DE:AD:BE:EF:00:01]\n"},
        {"slave", WBDescriptionForPairlaneSyncState, Record(20).word(1, 2).address(8, {0xde, 0xad, 0xbe, 0xef, 0, 1}),
         "pairlane state: slave [DE:AD:BE:EF:00:01]\n"},
        {"non-election master", WBDescriptionForPairlaneSyncState,
         Record(20).word(1, 3).address(8, {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}),
         "pairlane state: non-election master [0A:1B:2C:3D:4E:5F]\n"},
        {"stop", WBDescriptionForPairlaneSyncState, Record(20).word(1, 7).address(8, {1, 2, 3, 4, 5, 6}),
         "pairlane state: stop\n"},
        {"af tx", WBDescriptionForPairlaneAFTXMode, Record(8).word(1, 2), "pairlane af tx mode = 2\n"},
        {"ext params", WBDescriptionForPairlaneExtensionParameters, Record(20).word(1, 1).word(2, 2).word(3, 3).word(4, 4),
         "pairlane ext params: min=4, maxUni=2, maxMulti=1, maxAction=3\n"},
        {"sync params", WBDescriptionForPairlaneSyncParameters,
         Record(24).word(1, 16).word(2, 512).word(3, 0xffffffff).word(4, 4).word(5, 1),
         "pairlane sync params: aw_period=512, aw_length=16, extension_length=-1, sync_frame_period=4, as non "
         "election master 1\n"},
        {"rssi thresholds", WBDescriptionForPairlaneRSSIThresholds,
         Record(20).word(1, static_cast<uint32_t>(-70)).word(2, static_cast<uint32_t>(-60)).word(3, static_cast<uint32_t>(-55)).word(4, static_cast<uint32_t>(-85)),
         "pairlane election rssi thresholds:\n  close     -60\n  mid       -70\n  edge      -85\n  closeSync -55\n"},
        {"election params", WBDescriptionForPairlaneElectionParameters,
         Record(56).u8(16, 0x5).u16(18, 513).u8(20, 2).address(22, {0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6}).u32(28, 0xabc).u32(32, 0x1234),
         "pairlane election params:\n"
         "  electionID            513\n"
         "  self metric           0x1234\n"
         "  flags                 0x5\n"
         "  top master metric     0xabc\n"
         "  distance from top     2\n"
         "  top master            A1:B2:C3:D4:E5:F6\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.formatter(c.record), c.want) << c.name;
}

// The mark follows from the flags: 0x400 gives ++, 0x200 gives +, 0x4 by itself gives - and 0x2
// gives none. Where 0x400 and 0x200 are both set, as in 0x604, the ++ wins. Channel 0 prints bare
// even with 0x404.
TEST(WBPairlaneReportTextsTest, ChannelSequenceMarksEachEntrysWidth) {
    auto sequence = [](uint8_t length) {
        Record r(400);
        // Bytes 5 to 9 are length, encoding, step count, duplicate and fill. The strategy follows
        // the entries: 32 entries of 12 bytes from byte 12 on end at 12 + 384 = 396.
        r.u8(5, length).u8(6, 1).u8(7, 4).u8(8, 2).u8(9, 3).u32(396, 7);
        const uint32_t entries[][2] = {{149, 0x404}, {6, 0x4}, {44, 0x604}, {0, 0x404}, {36, 0x204}, {11, 0x2}};
        // The channel sits 4 bytes into an entry and the flags 8. Entry 5, for example, starts at
        // 72, with its channel at 76 and its flags at 80.
        for (size_t i = 0; i < 6; ++i) r.u32(12 + 12 * i + 4, entries[i][0]).u32(12 + 12 * i + 8, entries[i][1]);
        return r;
    };
    const char* header = "pairlane channel sequence: strategy 7, step count 4, encoding 1, length=%u, duplicate=2, fill=3\n";
    auto want = [&](unsigned length, const char* list) {
        char line[200];
        std::snprintf(line, sizeof line, header, length);
        return std::string(line) + list + "\n";
    };
    // Six entries are filled in whatever the length, so the length byte has to end the list. A
    // zero channel does not: length 6 goes on past the 0 in fourth place to 36 and 11. Length 0
    // still leaves an empty line.
    EXPECT_EQ(WBDescriptionForPairlaneSyncChannelSequence(sequence(3)), want(3, "149++ 6- 44++ "));
    EXPECT_EQ(WBDescriptionForPairlaneSyncChannelSequence(sequence(6)), want(6, "149++ 6- 44++ 0 36+ 11 "));
    EXPECT_EQ(WBDescriptionForPairlaneSyncChannelSequence(sequence(0)), want(0, ""));
    // A length past the 32 entries the record holds lists the 32.
    const std::string all = WBDescriptionForPairlaneSyncChannelSequence(sequence(200));
    // The header line has spaces of its own, so it is cut off first. Each listed entry ends in one
    // space, which makes the number of spaces the number of entries.
    const std::string list = all.substr(all.find('\n') + 1);
    EXPECT_EQ(std::count(list.begin(), list.end(), ' '), 32);
}

// A key ends at its first zero byte or at `length`, whichever comes first, and bytes outside
// printable ASCII become dots. The odd key shows both: a, four dots and z, a stop at the zero so
// that x is dropped, then two spaces to reach width 8. Width is a minimum: with a width of 2, six
// characters are all kept.
TEST(WBPairlaneReportTextsTest, ServiceKeysArePrintableAndPadded) {
    struct Case {
        const char* name;
        std::vector<uint8_t> key;
        size_t length, width;
        std::string want;
    };
    std::vector<uint8_t> svc(32, 0);
    std::memcpy(svc.data(), "svc", 3);
    std::vector<uint8_t> full(32, 'k');
    std::vector<uint8_t> odd = {'a', 0xC3, 0xA9, 0x7f, 0x09, 'z', 0, 'x'};
    const Case cases[] = {
        {"short key", svc, 32, 32, "svc" + std::string(29, ' ')},
        {"full key", full, 32, 32, std::string(32, 'k')},
        {"odd bytes", odd, 8, 8, "a....z  "},
        {"length stops early", full, 4, 10, "kkkk      "},
        {"width below length", full, 6, 2, "kkkkkk"},
        {"empty", std::vector<uint8_t>(32, 0), 32, 3, "   "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WBDescriptionForPairlaneServiceKey(c.key.data(), c.length, c.width), c.want) << c.name;
}

std::string rule() { return std::string(70, '-') + "\n"; }

// The head of the report is compared whole, while the long tables are searched for the rows that
// hold values; the line count then covers the rows not looked at.
TEST(WBPairlaneReportTextsTest, StatisticsOfAnEnabledLink) {
    Record stats(2400);
    // The flags print in hex: 0x1, 0x10 and 0x40 make 51. The sent bytes are read as signed, so
    // 0xffffffff prints -1.
    stats.u32(4, 0x1 | 0x10 | 0x40).u32(8, 123456).u32(12, 0xffffffff);
    stats.u8(20, 36).u8(21, 149).u8(22, 5).u8(23, 4);
    // Bytes 24 to 29 hold the six infra counts. The last two print in swapped order: byte 29, set
    // to 6, is Same Infra and comes before byte 28, set to 5, which is Different Infra.
    stats.u8(24, 1).u8(25, 2).u8(26, 3).u8(27, 4).u8(28, 5).u8(29, 6).u64(32, 987654321012ULL);
    // State n has 16 bytes from 352 + 16 * n: a count, then its duration 8 bytes in. State 5 is
    // Data, at 432. State 28 is the last, and its slot ends at 816, where the service records
    // begin.
    stats.u32(352 + 16 * 5, 17).u64(352 + 16 * 5 + 8, 4500);
    stats.u32(352 + 16 * 28, 2).u64(352 + 16 * 28 + 8, 1);
    // add-advertise, add-browse, delete-advertise, delete-browse
    const size_t rec[4] = {816, 816 + 392, 816 + 2 * 392, 816 + 3 * 392};
    // Each service record is 392 bytes: two 32-bit counters, then eight rows of 48. The summary
    // prints the second counter first and the first one in brackets, so the browse counters 3, 4
    // (added) and 7, 8 (deleted) read +4 -8 (+3, -7).
    stats.u32(rec[0], 1).u32(rec[0] + 4, 2).u32(rec[1], 3).u32(rec[1] + 4, 4);
    stats.u32(rec[2], 5).u32(rec[2] + 4, 6).u32(rec[3], 7).u32(rec[3] + 4, 8);
    // A row is a 32-byte key, the id at 32 and an age at 40. The advertise entry goes into the
    // second row, hence the extra 48, so that each of the first two printed lines has one filled
    // side and one empty side.
    stats.text(rec[1] + 8, "_browse._tcp").u32(rec[1] + 8 + 32, 12);
    stats.text(rec[0] + 8 + 48, "_adv._udp").u32(rec[0] + 8 + 48 + 32, 301);
    stats.text(rec[3] + 8, "gone").u32(rec[3] + 8 + 32, 9).u64(rec[3] + 8 + 40, 65000);
    // Without word 2 set here the report would stop after its heading with the DISABLED line.
    const Record enabled = Record(12).word(2, 1);

    const std::string text = WBDescriptionForPairlaneStatistics(stats, enabled);
    std::string want = rule() + "Pairlane Statistics\n" + rule();
    want += "Rx Bytes              = 123456\n"
            "Tx Bytes              = -1\n"
            "Self Infra Channel    = 36\n"
            "Peer Infra Channel    = 149\n"
            "# of Peers Discovered = 5\n"
            "# of Cached Peers     = 4\n"
            "Flags                 = 51\n"
            "Country Code          = XZ\n"
            "Is Hearthbox          = Yes\n"
            "Supports Solo         = No\n"
            "Was Beamcasting       = No\n"
            "Was Infra-Beamcasting = Yes\n"
            "\nCached Peer's Infra on: \n"
            "                 2.4G = 1\n"
            "                   5G = 2\n"
            "                  DFS = 3\n"
            "       Not-Associated = 4\n"
            "           Same Infra = 6\n"
            "      Different Infra = 5\n"
            "Pairlane State History:\n"
            "                           State           Count      Duration(msecs)\n";
    EXPECT_EQ(text.substr(0, want.size()), want);
    EXPECT_NE(text.find(std::string(28, ' ') + "Data" + std::string(14, ' ') + "17" + std::string(17, ' ') + "4500\n"),
              std::string::npos);
    // Browse and advertise rows are paired by position, not by id. An unused side prints id 0 and
    // 32 spaces for its key, which keeps the columns lined up.
    EXPECT_NE(text.find("\nNo-Service Idle Time  = 987654321012\n"
                        "Services Browsed      = +4 -8 (+3, -7)\n"
                        "Services Advertised   = +2 -6 (+1, -5)\n"
                        "\n\nAdd Service History:\n"
                        "      #            Browse                                     |         Advertise\n"
                        "             Id              Key                              |   Id              Key\n"
                        "      1 -    12, _browse._tcp                                      0, " +
                        std::string(32, ' ') + "\n" + "      2 -     0, " + std::string(32, ' ') +
                        "                301, _adv._udp" + std::string(23, ' ') + "\n"),
              std::string::npos)
        << text;
    // The delete table has an age column that the add table lacks, and prints the age as stored:
    // 65000.
    EXPECT_NE(text.find("\n\nDelete Service History:\n"
                        "      #                     Browse                            |               Advertise\n"
                        "             Id         Age             Key                   |   Id         Age              Key\n"
                        "     1 -      9,      65000, gone" +
                        std::string(28, ' ') + "      0,          0, " + std::string(32, ' ') + "\n"),
              std::string::npos)
        << text;
    // 29 state lines, 8 rows in each history, and the final empty line.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3 + 12 + 8 + 2 + 29 + 4 + 5 + 8 + 5 + 8 + 1);
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
}

TEST(WBPairlaneReportTextsTest, NoInterfaceReadsEveryRecordAsZero) {
    auto status = WBPairlaneStatus::make();
    status->setFlingDiscoverableMode(2);
    const std::string text = WBLogPairlaneInfo(nullptr, status.get());
    // Zero is a real value for several fields, so with no interface the text still names a mode
    // and states: AUTO, Discovery and stop. The enabled word reads 0 as well, which ends the
    // statistics after their heading. The whole text is compared, so the order of the parts and
    // the empty lines between them count too.
    const std::string want =
        "Fling Discoverable Mode: Everyone\n\n"
        "pairlane is disabled\n"
        "pairlane mode = AUTO\n"
        "no peer traffic registration active\n"
        "pairlane master channel = 0\n"
        "pairlane secondary master channel = 0\n"
        "pairlane channel sequence: strategy 0, step count 0, encoding 0, length=0, duplicate=0, fill=0\n"
        "\n"
        "pairlane election params:\n"
        "  electionID            0\n"
        "  self metric           0x0\n"
        "  flags                 0x0\n"
        "  top master metric     0x0\n"
        "  distance from top     0\n"
        "  top master            00:00:00:00:00:00\n"
        "pairlane election metric = 0\n"
        "pairlane election rssi thresholds:\n  close     0\n  mid       0\n  edge      0\n  closeSync 0\n"
        "pairlane social time slots: disabled\n"
        "pairlane encryption is DISABLED\n"
        "pairlane strategy: 0 sched Discovery [0.000]\n"
        "pairlane presence mode = 0\n"
        "pairlane guard time = 0\n"
        "pairlane availability window ap beacon alignment: DISABLED offset 0 (ms)\n"
        "pairlane aw continous election DISABLED\n"
        "pairlane state: stop\n"
        "pairlane af tx mode = 0\n"
        "pairlane ext params: min=0, maxUni=0, maxMulti=0, maxAction=0\n"
        "pairlane sync params: aw_period=0, aw_length=0, extension_length=0, sync_frame_period=0, as non election "
        "master 0\n"
        "\n\n" +
        rule() + "Pairlane Statistics\n" + rule() + "Pairlane is DISABLED\n";
    EXPECT_EQ(text, want);
    // Without a status the mode reads 0.
    EXPECT_EQ(WBLogPairlaneInfo(nullptr, nullptr).substr(0, 30), "Fling Discoverable Mode: Off\n\n");
    // The interface forms read the same zeros.
    EXPECT_EQ(WBDescriptionForPairlaneSyncState(static_cast<WBPairlaneInterface*>(nullptr)), "pairlane state: stop\n");
    EXPECT_EQ(WBDescriptionForPairlaneStatistics(static_cast<WBPairlaneInterface*>(nullptr)),
              rule() + "Pairlane Statistics\n" + rule() + "Pairlane is DISABLED\n");
}

TEST(WBPairlaneReportTextsTest, ShortRecordsReadOnlyTheBytesTheyHold) {
    // Fields past a record's end read 0; the address that only partly fits
    // shows its bytes that do.
    EXPECT_EQ(WBDescriptionForPairlaneSyncState(Record(10).word(1, 1).address(8, {0xab, 0xcd})),
              "pairlane state: master [AB:CD:00:00:00:00]\n");
    EXPECT_EQ(WBDescriptionForPairlanePeerTrafficRegistration(Record(170)), "no peer traffic registration active\n");
    // The 64-bit time spans bytes 16 to 23, of which four exist here; it reads 0, while the
    // strategy in word 1 still prints.
    EXPECT_EQ(WBDescriptionForPairlaneStrategy(Record(20).word(1, 1).word(2, 0)), "pairlane strategy: 1 sched Discovery [0.000]\n");
    // A statistics record that ends inside the first add-browse key: the
    // key's held bytes print, every later field reads 0.
    Record stats(816 + 392 + 8 + 3);
    // The three letters fill the record up to its last byte, 1218, leaving no zero to end the key,
    // so the read has to stop at the record's end.
    stats.u32(8, 77).text(816 + 392 + 8, "cut");
    const std::string text = WBDescriptionForPairlaneStatistics(stats, Record(12).word(2, 1));
    EXPECT_NE(text.find("Rx Bytes              = 77\n"), std::string::npos);
    EXPECT_NE(text.find("Services Browsed      = +0 -0 (+0, -0)\n"), std::string::npos);
    EXPECT_NE(text.find("      1 -     0, cut" + std::string(29, ' ') + "                  0, "), std::string::npos) << text;
    // Three bytes end before even the flags at byte 4, yet the statistics still print, because the
    // enabled state comes from the other record.
    const std::string tiny = WBDescriptionForPairlaneStatistics(Record(3), Record(12).word(2, 1));
    EXPECT_NE(tiny.find("Rx Bytes              = 0\n"), std::string::npos);
}

} // namespace
} // namespace tessel::brisance
