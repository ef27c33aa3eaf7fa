// The simulated controller running as a chipset of either family: each
// vendor opcode answered with the return parameters the host's completion
// parsers read, wrong lengths refused, other vendor opcodes unknown,
// settings kept; multi-advertising instances on the air, statistics that
// follow the traffic, and the vendor events the control socket asks for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include <set>
#include <string>
#include <vector>

#include "platform/btcontroller/controller.h"
#include "platform/btcontroller/tests/two_controllers.h"

namespace tessel::btc {
namespace {

using testing::Harness;
using testing::TwoControllers;
using testing::configWith;
namespace op = hci::opcode;
namespace ev = hci::event;
using testing::hex;
using testing::toHex;

ControllerConfig chipset(uint32_t id) {
    ControllerConfig cfg;
    cfg.chipset = id;
    return cfg;
}
ControllerConfig firstFamily() { return chipset(7); }
ControllerConfig secondFamily() { return chipset(2000); }

// The one event the command got, as hex.
std::string answer(Harness& h, uint16_t opcode, const std::string& params) {
    h.host.clear();
    h.command(opcode, hex(params));
    std::string out;
    for (const auto& p : h.host) out += (out.empty() ? "" : " | ") + toHex(p.bytes);
    return out;
}

TEST(VendorCommandsTest, FirstFamilyAnswersWhatTheParsersRead) {
    Harness h(firstFamily());
    const struct {
        uint16_t opcode;
        const char* params;
        const char* event;
    } cases[] = {
        // Controller settings: status only, or the settings byte.
        // FEC for a handle without an ACL link: Unknown Connection Identifier.
        {0xFCE2, "07 00 00 00 01 00 00 00 0B 00 00 00", "0E 04 01 E2 FC 02"},
        {0xFCE2, "05 00 00 00", "0E 05 01 E2 FC 00 00"},
        {0xFCE2, "14 00 00 00 41 01", "0E 04 01 E2 FC 00"},
        {0xFCE2, "23 00 00 00 41 01", "0E 04 01 E2 FC 12"}, // six bytes, but not the deviation command
        {0xFCE2, "15 00 00 00 01 02 03 04 05 06", "0E 0A 01 E2 FC 00 01 02 03 04 05 06"},
        // LE meta: the sub-operation echoed, then its fields.
        {0xFCE9, "04", "0E 05 01 E9 FC 00 04"},
        {0xFCE9, "1C", "0E 06 01 E9 FC 00 1C 01"},
        {0xFCE9, "35 02", "0E 05 01 E9 FC 00 35"},
        {0xFCE9, "35 01", "0E 04 01 E9 FC 12"},
        {0xFCE9, "02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 02 00 00 00 00 00 00", "0E 04 01 E9 FC 12"},
        {0xFCE9, "03 02 00 00 00 00 00 00", "0E 04 01 E9 FC 12"},
        // Raw answers: at least two bytes after the status.
        {0xFD1B, "07", "0E 06 01 1B FD 00 07 00"},
        // Antenna diversity: three bytes to read, fifteen to set.
        {0xFD21, "00 05 06", "0E 06 01 21 FD 00 00 05"},
        {0xFD21, "01 02 00 00 00 00 00 00 00 00 00 00 00 00 00", "0E 06 01 21 FD 00 01 02"},
        {0xFD21, "01 02 03", "0E 04 01 21 FD 12"},
        // Firmware diagnostics 0x51: two bytes, twelve when its flag is set.
        {0xFD1C, "51 00", "0E 04 01 1C FD 00"},
        {0xFD1C, "51 01 00 00 00 00 00 00 00 00 00 00", "0E 04 01 1C FD 00"},
        {0xFD1C, "51 01", "0E 04 01 1C FD 12"},
        // Raw RSSI: handle and RSSI.
        {0xFC48, "0B 00", "0E 07 01 48 FC 00 0B 00 C4"},
        // Proprietary features.
        {0xFDDA, "", "0E 08 01 DA FD 00 00 00 00 00"},
        {0xFE0A, "0B 00", "0E 0A 01 0A FE 00 0B 00 00 00 00 00"},
        // A wrong length gets Invalid HCI Command Parameters.
        {0xFCE2, "07 00 00 00 01", "0E 04 01 E2 FC 12"},
        {0xFC57, "41 00", "0E 04 01 57 FC 12"},
        // A vendor opcode the family lacks is unknown.
        {0xFC99, "01", "0E 04 01 99 FC 01"},
    };
    for (const auto& c : cases) EXPECT_EQ(answer(h, c.opcode, c.params), c.event) << std::hex << c.opcode << " " << c.params;
}

TEST(VendorCommandsTest, SetCommandsAreKeptAndReadBack) {
    Harness h(firstFamily());
    // The read of the LE settings answers the LE audio buffer (120 bytes),
    // which a change of the settings byte leaves alone.
    EXPECT_EQ(answer(h, 0xFCE2, "0A 00 00 00"), "0E 05 01 E2 FC 00 78");
    EXPECT_EQ(answer(h, 0xFCE2, "0B 00 00 00 05"), "0E 04 01 E2 FC 00");
    EXPECT_EQ(answer(h, 0xFCE2, "0A 00 00 00"), "0E 05 01 E2 FC 00 78");
    EXPECT_EQ(answer(h, 0xFE08, "00 00 00 00 01 04"), "0E 04 01 08 FE 00");
    EXPECT_EQ(answer(h, 0xFE08, "01 00 00 00"), "0E 07 01 08 FE 00 01 04 00");
    EXPECT_EQ(answer(h, 0xFCE2, "13 00 00 00 01 55 53"), "0E 06 01 E2 FC 00 55 53");
    EXPECT_EQ(answer(h, 0xFCE2, "13 00 00 00 00"), "0E 06 01 E2 FC 00 55 53");
    EXPECT_EQ(answer(h, 0xFD48, "01 11 22 33 44 55 66"), "0E 05 01 48 FD 00 01");
    EXPECT_EQ(answer(h, 0xFD48, "01 11 22 33 44 55 66"), "0E 05 01 48 FD 00 02") << "a new instance each time";
}

TEST(VendorCommandsTest, PowerConsumptionIsAcceptedThenReportedAsAVendorEvent) {
    Harness h(firstFamily());
    EXPECT_EQ(answer(h, 0xFC00, "F0 03"), "0F 04 00 01 00 FC | FF 07 F0 00 03 10 27 00 00");
}

TEST(VendorCommandsTest, GenericControllerHasNoVendorCommands) {
    Harness h;
    EXPECT_EQ(answer(h, 0xFCE2, "05 00 00 00"), "0E 04 01 E2 FC 01");
    EXPECT_EQ(answer(h, 0xFC00, "F0 03"), "0E 04 01 00 FC 01");
}

// Every event the command got, as hex, events apart.
std::string allEvents(Harness& h) {
    std::string out;
    for (const auto& p : h.host) out += (out.empty() ? "" : " | ") + toHex(p.bytes);
    return out;
}

std::string zeros(size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += " 00";
    return out;
}

TEST(VendorCommandsTest, SecondFamilyAnswersWhatTheParsersRead) {
    Harness h(secondFamily());
    const std::string ones8 = "FF FF FF FF FF FF FF FF";
    const struct {
        uint16_t opcode;
        std::string params;
        std::string event;
    } cases[] = {
        // Status only.
        {0xFDAD, "05", "0E 04 01 AD FD 00"},
        {0xFEFD, "04 FF FF", "0E 04 01 FD FE 00"},
        {0xFFC2, "01 40 00 05 00 00 00 0A 00", "0E 04 01 C2 FF 00"},
        {0xFDE6, "00 01 02 00 18 0D " + ones8, "0E 04 01 E6 FD 00"},
        {0xFDE6, "00 02 02 00 AA BB " + ones8, "0E 04 01 E6 FD 00"},
        {0xFDE6, "00 02 02 00 AA " + ones8, "0E 04 01 E6 FD 12"}, // a UUID is two bytes or more
        // The IRK list: an IRK of up to 16 bytes added, an address removed,
        // no other action.
        {0xFEFF, "00 11 22 33 44 55 66 " + ones8 + " " + ones8, "0E 04 01 FF FE 00"},
        {0xFEFF, "00 11 22 33 44 55 66 " + ones8 + " " + ones8 + " FF", "0E 04 01 FF FE 12"},
        {0xFEFF, "00 11 22 33 44 55 66", "0E 04 01 FF FE 12"},
        {0xFEFF, "01 11 22 33 44 55 66", "0E 04 01 FF FE 00"},
        {0xFEFF, "02 11 22 33 44 55 66 AA", "0E 04 01 FF FE 12"},
        {0xFFF0, "FF 01 03", "0E 04 01 F0 FF 00"},
        {0xFF25, "10 10 07", "0E 04 01 25 FF 00"},
        // The zone monitor capability.
        {0xFDE1, ones8, "0E 05 01 E1 FD 00 01"},
        // Raw RSSI: the handle, then -60 dBm in sixteenths of a dB.
        {0xFDFC, "0B 00", "0E 08 01 FC FD 00 0B 00 40 FC"},
        // Proprietary features.
        {0xFFA3, "", "0E 08 01 A3 FF 00 00 00 00 00"},
        {0xFFA4, "0B 00", "0E 0A 01 A4 FF 00 0B 00 00 00 00 00"},
        // Calibration tables: the table's bytes after the status.
        {0xFD25, "", "0E 09 01 25 FD 00 25 01 00 CA 1B"},
        {0xFD2C, "02", "0E 09 01 2C FD 00 2C 01 02 CA 1B"},
        {0xFD20, "02", "0E 09 01 20 FD 00 20 01 02 CA 1B"},
        // Statistics of a controller that has sent and heard nothing.
        {0xFFE6, "", "0E 3C 01 E6 FF 00" + zeros(56)},
        {0xFDA4, "", "0E 14 01 A4 FD 00" + zeros(16)},
        // The first advertising instance; an unknown one.
        {0xFD3A, "00 66 55 44 33 22 11", "0E 05 01 3A FD 00 01"},
        {0xFD3B, "05", "0E 04 01 3B FD 42"},
        // Wrong lengths, and a 16-bit UUID of three bytes.
        {0xFFC2, "01 40 00 05 00 00 00 0A", "0E 04 01 C2 FF 12"},
        {0xFD7A, ones8 + " " + ones8 + " " + ones8 + " " + ones8, "0E 04 01 7A FD 12"},
        {0xFDE6, "00 01 02 00 18 0D 00 " + ones8, "0E 04 01 E6 FD 12"},
        {0xFFA3, "00", "0E 04 01 A3 FF 12"},
        {0xFD2E, "08", "0E 04 01 2E FD 12"},
        // The first family's opcodes and the rest are unknown here.
        {0xFCE2, "05 00 00 00", "0E 04 01 E2 FC 01"},
        {0xFCE9, "04", "0E 04 01 E9 FC 01"},
        {0xFC00, "F0 03", "0E 04 01 00 FC 01"},
    };
    for (const auto& c : cases) EXPECT_EQ(answer(h, c.opcode, c.params), c.event) << std::hex << c.opcode << " " << c.params;
}

// Every status-only command of the second family at its own length, and
// one byte longer. Zero bytes fill the parameters unless the case gives them.
// (The companion-link commands need a live link: CompanionPair below.)
TEST(VendorCommandsTest, SecondFamilyStatusCommandsTakeTheirOwnLength) {
    Harness h(secondFamily());
    const struct {
        uint16_t ocf;
        size_t length;
        const char* params = nullptr; // the leading bytes, when zeros are not valid
    } cases[] = {
        {0x1AD, 1},  {0x2FD, 3},  {0x146, 1},  {0x1D8, 9},  {0x143, 10}, {0x145, 8},  {0x144, 0},
        {0x3C2, 9},  {0x1BD, 16}, {0x2FF, 7, "01"}, {0x2FA, 0}, {0x1E6, 14, "00 01 02 00"},
        {0x1E0, 52}, {0x1BB, 51}, {0x1D9, 8},  {0x1D7, 57}, {0x1D6, 55}, {0x1B2, 8},  {0x1BE, 4},
        {0x2FE, 19}, {0x1C0, 6},  {0x180, 9},  {0x3A6, 3},  {0x17D, 5},  {0x168, 3},  {0x131, 1},
        {0x157, 1},  {0x1A0, 2},  {0x229, 3},  {0x39D, 1},  {0x211, 7},  {0x210, 6},  {0x30E, 12},
        {0x194, 2},  {0x2FC, 5},  {0x368, 2},  {0x367, 6},  {0x128, 5},  {0x16C, 2},  {0x1F3, 1},
        {0x391, 6},  {0x3AA, 1},  {0x325, 3},  {0x374, 1},  {0x3E8, 0},
        {0x1A5, 0},  {0x3F0, 3},  {0x394, 9},  {0x395, 9},  {0x17A, 33}, {0x396, 40}, {0x397, 12},
        {0x3F2, 4},
    };
    for (const auto& c : cases) {
        const uint16_t opcode = uint16_t(0xFC00 | c.ocf);
        Bytes params = c.params ? hex(c.params) : Bytes{};
        params.resize(c.length, 0);
        const std::string head = toHex(Writer().u8(0x0E).u8(4).u8(1).u16(opcode).data());
        h.host.clear();
        h.command(opcode, params);
        EXPECT_EQ(allEvents(h), head + " 00") << std::hex << c.ocf;
        params.push_back(0);
        h.host.clear();
        h.command(opcode, params);
        EXPECT_EQ(allEvents(h), head + " 12") << std::hex << c.ocf << " one byte long";
    }
}

TEST(VendorCommandsTest, SecondFamilyDataEventRequestSendsTheReportAfterTheAnswer) {
    Harness h(secondFamily());
    h.command(0xFF74, hex("06"));
    ASSERT_EQ(h.host.size(), 2u);
    EXPECT_EQ(toHex(h.host[0].bytes), "0E 04 01 74 FF 00");
    EXPECT_EQ(toHex(h.host[1].bytes).substr(0, 11), "FF AE 06 FF") << "172-byte statistics record";
    EXPECT_EQ(h.host[1].bytes.size(), 2u + 2 + 172);
    EXPECT_EQ(answer(h, 0xFF74, "01"), "0E 04 01 74 FF 00") << "no report of that kind";
}

// ---- multi-advertising on the air ---------------------------------------------------------------

class FirstFamilyPair : public TwoControllers {
protected:
    ControllerConfig config(const std::string& address, const std::string& name) override {
        ControllerConfig cfg = configWith(address, name);
        cfg.chipset = 7;
        return cfg;
    }
};

// The paired peer's public address goes to a live LE link only: a handle
// the controller does not have is refused.
TEST_F(FirstFamilyPair, RemotePublicAddressIsWrittenForALiveLeLinkOnly) {
    connectLe();
    const struct {
        const char* what;
        const char* params;
        const char* event;
    } cases[] = {
        {"the LE link (handle 1)", "01 00 0B 00 00 00 00 00", "0E 04 01 82 FD 00"},
        {"cleared with zeros", "01 00 00 00 00 00 00 00", "0E 04 01 82 FD 00"},
        {"no such link", "33 00 0B 00 00 00 00 00", "0E 04 01 82 FD 02"},
        {"one byte short", "01 00 0B 00 00 00 00", "0E 04 01 82 FD 12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(answer(*a, 0xFD82, c.params), c.event);
    }
}

// LE audio: the LE audio command (settings sub-operation 9) names a link,
// which then takes the codecs' connection intervals below 7.5 ms; a link it
// did not name is held to the standard's range. LE audio data without an
// L2CAP header (packet boundary 3) reaches the peer's host as it was sent.
TEST_F(FirstFamilyPair, TheLeAudioCommandOpensShortIntervalsAndAudioPacketsCrossWhole) {
    connectLe();
    const std::string update = "01 00 04 00 04 00 00 00 2C 01 02 00 02 00"; // 5 ms
    EXPECT_EQ(answer(*a, op::kLeConnectionUpdate, update), "0F 04 12 01 13 20") << "before the LE audio command";
    EXPECT_EQ(answer(*a, 0xFCE2, "09 00 00 00 00 00 00 00 00 00 01 00"), "0E 04 01 E2 FC 00");
    EXPECT_EQ(answer(*a, op::kLeConnectionUpdate, update), "0F 04 00 01 13 20 | 3E 0A 03 00 01 00 04 00 00 00 2C 01")
        << "the status, then the update at 5 ms";
    EXPECT_EQ(answer(*a, op::kLeConnectionUpdate, "01 00 01 00 01 00 00 00 2C 01 02 00 02 00"),
              "0F 04 12 01 13 20") << "2.5 ms is the shortest";

    a->acl(0x0001, hex("42 A0 A1 A2 07"), 0x03);
    a->acl(0x0001, hex("02 00 04 00 C1 C2"), 0x02);
    air.pump();
    const std::vector<Bytes> heard = b->takeAcl();
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(toHex(heard[0]), "01 30 05 00 42 A0 A1 A2 07");
    EXPECT_EQ(toHex(heard[1]), "01 20 06 00 02 00 04 00 C1 C2");
}

// The domain times of the packet records among the events.
std::vector<uint64_t> recordTimes(const std::vector<Bytes>& events) {
    std::vector<uint64_t> times;
    for (const Bytes& e : events) {
        if (e.empty() || e[0] != 0xC2) continue;
        Reader r(e);
        r.u8();
        const uint8_t n = r.u8();
        r.u8();
        for (uint8_t i = 0; i < n; ++i) {
            const uint64_t low = r.u32();
            times.push_back(low | uint64_t(r.u32()) << 32);
            r.u16();
            r.u8();
        }
    }
    return times;
}

// The audio link settings are kept per link; the GPIO audio sync report of
// a live ACL link toggles every 100 ms (domain time in microseconds, the
// toggle count) and reports the link's packets as they leave, twelve to a
// list or 250 ms after the first; a lag makes each later record that much
// later; off stops both.
TEST_F(FirstFamilyPair, AudioSyncReportTogglesAndReportsTheLinksPackets) {
    connectClassic();
    const struct {
        const char* what;
        uint16_t opcode;
        const char* params;
        const char* event;
    } cases[] = {
        {"high priority", 0xFC57, "01 00 01", "0E 04 01 57 FC 00"},
        {"A2DP beside ACL", 0xFCE2, "19 00 00 00 01 00 00 00", "0E 04 01 E2 FC 00"},
        {"FEC ignored on the link", 0xFCE2, "07 00 00 00 01 00 00 00 01 00 00 00", "0E 04 01 E2 FC 00"},
        {"a report for no link", 0xFE05, "01 02 02 00 02 00 33 00", "0E 04 01 05 FE 02"},
        {"a report one byte short", 0xFE05, "01 02 02 00 02 00 01", "0E 04 01 05 FE 12"},
        {"the report for the link", 0xFE05, "01 02 02 00 02 00 01 00", "0E 04 01 05 FE 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(answer(*a, c.opcode, c.params), c.event);
    }
    a->host.clear();
    air.advanceBy(250);
    auto toggles = a->take(0xFF);
    ASSERT_EQ(toggles.size(), 2u);
    uint64_t domain[2] = {};
    for (size_t i = 0; i < toggles.size(); ++i) {
        Reader r(toggles[i]);
        EXPECT_EQ(r.u8(), 0xC1);
        const uint64_t low = r.u32();
        domain[i] = low | uint64_t(r.u32()) << 32;
        EXPECT_EQ(r.u32(), i + 1) << "the toggle count";
    }
    EXPECT_EQ(domain[1] - domain[0], 100000u) << "100 ms in microseconds";

    // Twelve packets make a list at once; the thirteenth waits 250 ms.
    for (int i = 0; i < 13; ++i) a->acl(0x0001, Bytes(10, uint8_t(i)));
    auto lists = a->take(0xFF);
    ASSERT_EQ(lists.size(), 1u);
    uint64_t sentAt = 0;
    {
        Reader r(lists[0]);
        EXPECT_EQ(r.u8(), 0xC2);
        EXPECT_EQ(r.u8(), 12u);
        EXPECT_EQ(r.u8(), 0u) << "no overflow";
        for (int i = 0; i < 12; ++i) {
            const uint64_t low = r.u32();
            const uint64_t time = low | uint64_t(r.u32()) << 32;
            if (i == 0) sentAt = time;
            EXPECT_EQ(time, sentAt) << "all left at once";
            EXPECT_GT(time, domain[1]);
            EXPECT_EQ(r.u16(), 1u);
            EXPECT_EQ(r.u8(), 0u);
        }
        EXPECT_EQ(r.remaining(), 0u);
    }
    auto recordsIn = [](const std::vector<Bytes>& events, std::vector<uint64_t>* times) {
        const std::vector<uint64_t> more = recordTimes(events);
        times->insert(times->end(), more.begin(), more.end());
    };
    air.advanceBy(250);
    std::vector<uint64_t> times;
    recordsIn(a->take(0xFF), &times);
    EXPECT_EQ(times, (std::vector<uint64_t>{sentAt})) << "the thirteenth, 250 ms later";

    // A lag of 2 ms a packet: three packets sent at once leave 2, 4 and 6 ms
    // later, and their records wait until they have.
    EXPECT_EQ(applyControlCommand(a->core, "vendor-event audio-tx-lag 2"), "ok");
    for (int i = 0; i < 3; ++i) a->acl(0x0001, Bytes(10, uint8_t(i)));
    times.clear();
    recordsIn(a->take(0xFF), &times);
    EXPECT_TRUE(times.empty()) << "none has left yet";
    air.advanceBy(500);
    recordsIn(a->take(0xFF), &times);
    ASSERT_EQ(times.size(), 3u);
    EXPECT_EQ(times[1] - times[0], 2000u);
    EXPECT_EQ(times[2] - times[1], 2000u);

    // Off: neither toggles nor records.
    EXPECT_EQ(answer(*a, 0xFE05, "00 02 00 00 00 00 01 00"), "0E 04 01 05 FE 00");
    a->acl(0x0001, Bytes(10, 0xEE));
    air.advanceBy(500);
    EXPECT_TRUE(a->take(0xFF).empty());
    EXPECT_EQ(applyControlCommand(a->core, "vendor-event audio-tx-lag x"),
              "error: vendor-event audio-tx-lag MS (0 to 1000)");
}

// The audio settings a status shows, per link, and gone when turned off.
TEST_F(FirstFamilyPair, AudioSettingsShowInTheStatusUntilTurnedOff) {
    connectClassic();
    EXPECT_EQ(a->core.audioStatus(), "");
    const struct {
        uint16_t opcode;
        const char* on;
        const char* off;
    } settings[] = {
        {0xFC57, "01 F0 01", "01 F0 00"}, // the handle's flag bits are not the handle
        {0xFCE2, "19 00 00 00 01 00 00 00", "19 00 00 00 00 00 00 00"},
        {0xFCE2, "07 00 00 00 01 00 00 00 01 00 00 00", "07 00 00 00 00 00 00 00 01 00 00 00"},
        {0xFE05, "01 02 02 00 02 00 01 00", "00 02 00 00 00 00 01 00"},
    };
    for (const auto& c : settings) EXPECT_EQ(answer(*a, c.opcode, c.on).substr(0, 6), "0E 04 ") << c.on;
    EXPECT_EQ(a->core.audioStatus(), " audio high-priority 1 fec-ignored 1 a2dp-acl sync-report 1");
    for (const auto& c : settings) EXPECT_EQ(answer(*a, c.opcode, c.off).substr(0, 6), "0E 04 ") << c.off;
    EXPECT_EQ(a->core.audioStatus(), "");
}

// Each list of records waits its whole flush time from its own first
// packet; turning the report off ends what it had waiting, so a report
// turned on again starts afresh.
TEST_F(FirstFamilyPair, AudioRecordsWaitTheirOwnFlushTimeAndEndWithTheReport) {
    connectClassic();
    const char* on = "01 02 02 00 02 00 01 00";
    const char* off = "00 02 00 00 00 00 01 00";
    ASSERT_EQ(answer(*a, 0xFE05, on), "0E 04 01 05 FE 00");
    auto records = [&] { return recordTimes(a->take(0xFF)).size(); };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        a->acl(0x0001, Bytes(10, 0x11));
        air.advanceBy(249, 1);
        EXPECT_EQ(records(), 0u) << "not before 250 ms";
        air.advanceBy(1, 1);
        EXPECT_EQ(records(), 1u);
    }
    // Off and on again between a packet and its flush: only the packet
    // sent after, 250 ms after it.
    a->acl(0x0001, Bytes(10, 0x22));
    air.advanceBy(100);
    ASSERT_EQ(answer(*a, 0xFE05, off), "0E 04 01 05 FE 00");
    ASSERT_EQ(answer(*a, 0xFE05, on), "0E 04 01 05 FE 00");
    a->acl(0x0001, Bytes(10, 0x33));
    air.advanceBy(249, 1);
    EXPECT_EQ(records(), 0u) << "the old flush was ended with the report";
    air.advanceBy(1, 1);
    EXPECT_EQ(records(), 1u);
    // With a lag, packets still on their way when the report goes off are
    // not reported after it, and the lag starts again from one step.
    ASSERT_EQ(applyControlCommand(a->core, "vendor-event audio-tx-lag 2"), "ok");
    for (int i = 0; i < 3; ++i) a->acl(0x0001, Bytes(10, 0x44));
    ASSERT_EQ(answer(*a, 0xFE05, off), "0E 04 01 05 FE 00");
    ASSERT_EQ(answer(*a, 0xFE05, on), "0E 04 01 05 FE 00");
    a->host.clear();
    a->acl(0x0001, Bytes(10, 0x55));
    air.advanceBy(500);
    auto events = a->take(0xFF);
    auto toggle = std::find_if(events.begin(), events.end(), [](const Bytes& e) { return !e.empty() && e[0] == 0xC1; });
    ASSERT_NE(toggle, events.end());
    Reader r(*toggle);
    r.u8();
    const uint64_t low = r.u32();
    const uint64_t firstToggle = low | uint64_t(r.u32()) << 32;
    // The first toggle comes 100 ms after the report was turned on, when
    // the packet was sent.
    EXPECT_EQ(recordTimes(events), (std::vector<uint64_t>{firstToggle - 100000 + 2000}));
}

// The companion-link commands the stack sends: the link mode takes a live
// LE link, the second family's bidirectional maximum power a live BR/EDR
// link; the transport switch workaround is a settings byte.
class CompanionPair : public TwoControllers, public ::testing::WithParamInterface<uint32_t> {
protected:
    ControllerConfig config(const std::string& address, const std::string& name) override {
        ControllerConfig cfg = configWith(address, name);
        cfg.chipset = GetParam();
        return cfg;
    }
    bool firstFamily() const { return GetParam() < 2000; }
};

TEST_P(CompanionPair, LinkCommandsTakeALiveLinkOfTheirKind) {
    const uint16_t mode = firstFamily() ? 0xFE00 : 0xFF62;
    const auto event = [](uint16_t opcode, const char* status) {
        char text[32];
        std::snprintf(text, sizeof text, "0E 04 01 %02X %02X %s", opcode & 0xFF, opcode >> 8, status);
        return std::string(text);
    };
    connectLe(); // handle 1
    // A BR/EDR link beside it: handle 2.
    b->command(op::kWriteScanEnable, hex("03"));
    a->command(op::kCreateConnection, hex("0B 00 00 00 00 00 18 CC 01 00 00 00 01"));
    air.pump();
    b->command(op::kAcceptConnectionRequest, hex("0A 00 00 00 00 00 01"));
    air.pump();
    const auto complete = a->take(ev::kConnectionComplete);
    ASSERT_EQ(complete.size(), 1u);
    ASSERT_EQ(toHex(complete[0]).substr(0, 8), "00 02 00");
    const struct {
        const char* what;
        uint16_t opcode;
        const char* params;
        const char* status;
    } cases[] = {
        {"mode on for the LE link", mode, "01 00 01 00 01", "00"},
        {"mode off", mode, "01 00 01 00 00", "00"},
        {"mode for the BR/EDR link", mode, "02 00 01 00 01", "02"},
        {"mode for no link", mode, "33 00 01 00 01", "02"},
        {"mode one byte short", mode, "02 00 01 00", "12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(answer(*a, c.opcode, c.params), event(c.opcode, c.status));
    }
    if (firstFamily()) {
        // The transport switch workaround, and no bidirectional power command.
        EXPECT_EQ(answer(*a, 0xFCE2, "25 00 00 00 01"), "0E 04 01 E2 FC 00");
        EXPECT_EQ(answer(*a, 0xFCE2, "25 00 00 00"), "0E 04 01 E2 FC 12");
        EXPECT_EQ(answer(*a, 0xFD34, "02 00 01"), "0E 04 01 34 FD 01");
        return;
    }
    const struct {
        const char* what;
        const char* params;
        const char* status;
    } power[] = {
        {"on for the BR/EDR link", "02 00 01", "00"},
        {"off", "02 00 00", "00"},
        {"for the LE link", "01 00 01", "02"},
        {"for no link", "33 00 01", "02"},
        {"one byte long", "02 00 01 00", "12"},
    };
    for (const auto& c : power) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(answer(*a, 0xFD34, c.params), event(0xFD34, c.status));
    }
}

INSTANTIATE_TEST_SUITE_P(Vendor, CompanionPair, ::testing::Values(3u, 2000u),
                         [](const auto& info) { return info.param < 2000 ? std::string("FirstFamily") : std::string("SecondFamily"); });

struct AdvOpcodes {
    const char* name;
    uint32_t chipset;
    uint16_t create, remove, params, data, scanResponse, enable, address;
};

class MultiAdvertising : public TwoControllers, public ::testing::WithParamInterface<AdvOpcodes> {
protected:
    ControllerConfig config(const std::string& address, const std::string& name) override {
        ControllerConfig cfg = configWith(address, name);
        cfg.chipset = GetParam().chipset;
        return cfg;
    }
    std::set<std::string> reportsAtA() {
        std::set<std::string> out;
        for (const Bytes& r : a->take(ev::kLeMeta, hci::le_event::kAdvertisingReport)) out.insert(toHex(r));
        return out;
    }
    void scan() {
        a->command(op::kLeSetScanParameters, hex("01 10 00 10 00 00 00"));
        a->command(op::kLeSetScanEnable, hex("01 01"));
        a->host.clear();
    }
};

TEST_P(MultiAdvertising, InstancesAdvertiseWithTheirOwnAddressAndData) {
    const AdvOpcodes& o = GetParam();
    // Beta's own advertising ...
    b->command(op::kLeSetAdvertisingParameters, hex("20 00 20 00 00 00 00 00 00 00 00 00 00 07 00"));
    Bytes own = hex("03 02 01 06");
    own.resize(32, 0);
    b->command(op::kLeSetAdvertisingData, own);
    b->command(op::kLeSetAdvertisingEnable, hex("01"));
    // ... and an instance beside it, at a random address of its own.
    EXPECT_EQ(answer(*b, o.create, "01 66 55 44 33 22 11"),
              toHex(Writer().u8(0x0E).u8(5).u8(1).u16(o.create).u8(0).u8(1).data()));
    b->command(o.params, hex("01 20 00 20 00 00 07 00"));
    Bytes data = hex("01 03 02 01 1A");
    data.resize(33, 0xEE); // the bytes past the length do not count
    b->command(o.data, data);
    Bytes rsp = hex("01 04 03 09 51 58");
    rsp.resize(33, 0);
    b->command(o.scanResponse, rsp);
    b->command(o.enable, hex("01 01 00 00 00 00 00"));
    for (const Bytes& e : b->take(ev::kCommandComplete)) EXPECT_EQ(e.at(3), 0x00) << toHex(e);
    scan();
    air.advanceBy(200);
    EXPECT_EQ(reportsAtA(), (std::set<std::string>{
                                "02 01 00 00 0B 00 00 00 00 00 03 02 01 06 C4",
                                "02 01 04 00 0B 00 00 00 00 00 00 C4",
                                "02 01 00 01 66 55 44 33 22 11 03 02 01 1A C4",
                                "02 01 04 01 66 55 44 33 22 11 04 03 09 51 58 C4",
                            }));
    // A new address; then the instance stops and goes.
    b->command(o.address, hex("01 00 77 66 55 44 33 22"));
    b->command(op::kLeSetAdvertisingEnable, hex("00"));
    a->command(op::kLeSetScanEnable, hex("00 00"));
    scan();
    air.advanceBy(200);
    EXPECT_EQ(reportsAtA(), (std::set<std::string>{
                                "02 01 00 00 77 66 55 44 33 22 03 02 01 1A C4",
                                "02 01 04 00 77 66 55 44 33 22 04 03 09 51 58 C4",
                            }));
    b->command(o.enable, hex("01 00 00 00 00 00 00"));
    air.advanceBy(100);
    a->command(op::kLeSetScanEnable, hex("00 00"));
    scan();
    air.advanceBy(200);
    EXPECT_TRUE(reportsAtA().empty());
    b->host.clear();
    b->command(o.remove, hex("01"));
    b->command(o.enable, hex("01 01 00 00 00 00 00"));
    auto done = b->take(ev::kCommandComplete);
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0].back(), 0x00);
    EXPECT_EQ(done[1].back(), 0x42) << "a removed instance is unknown";
}

// Eight instances and no more; intervals from 20 ms, types 0 to 4, data
// of 31 octets at most. A refused command leaves the instance as it was.
TEST_P(MultiAdvertising, InstancesAndTheirParametersAreBounded) {
    const AdvOpcodes& o = GetParam();
    auto status = [&](uint16_t opcode, const std::string& params) {
        b->host.clear();
        b->command(opcode, hex(params));
        return b->take(ev::kCommandComplete).at(0).at(3);
    };
    for (int i = 1; i <= 8; ++i) EXPECT_EQ(status(o.create, "01 66 55 44 33 22 11"), 0x00) << i;
    b->command(o.create, hex("01 66 55 44 33 22 11"));
    EXPECT_EQ(toHex(b->take(ev::kCommandComplete).at(0)),
              toHex(Writer().u8(1).u16(o.create).u8(0x07).u8(0).data()))
        << "memory capacity exceeded, instance 0";
    Bytes data32 = hex("01 20");
    data32.resize(33, 0);
    struct Case {
        uint16_t opcode;
        std::string params;
        uint8_t status;
    } cases[] = {
        {o.params, "01 1F 00 40 00 00 07 00", 0x12}, {o.params, "01 20 00 40 00 00 07 00", 0x00},
        {o.params, "01 40 00 20 00 00 07 00", 0x12}, {o.params, "01 20 00 20 00 04 07 00", 0x00},
        {o.params, "01 20 00 20 00 05 07 00", 0x12}, {o.data, toHex(data32), 0x12},
        {o.remove, "09", 0x42},
    };
    for (const Case& c : cases) EXPECT_EQ(status(c.opcode, c.params), c.status) << std::hex << c.opcode << " " << c.params;
}

// An instance answers scan requests for its own address and type while it
// is enabled and scannable (types 0 and 2); it advertises once per its
// interval, 0x40 x 0.625 ms = 40 ms.
TEST_P(MultiAdvertising, ScannableInstancesAnswerAtTheirAddress) {
    const AdvOpcodes& o = GetParam();
    b->command(o.create, hex("03 66 55 44 33 22 11")); // random; the other bits are not the type's
    b->command(o.params, hex("01 40 00 40 00 02 07 00"));
    Bytes rsp = hex("01 04 03 09 51 58");
    rsp.resize(33, 0);
    b->command(o.scanResponse, rsp);
    b->command(o.enable, hex("01 01 00 00 00 00 00"));
    a->command(op::kLeSetScanParameters, hex("01 10 00 10 00 00 00"));
    a->command(op::kLeSetScanEnable, hex("01 00")); // every report, repeats too
    a->host.clear();
    air.advanceBy(200);
    auto reports = a->take(ev::kLeMeta, hci::le_event::kAdvertisingReport);
    std::set<std::string> kinds;
    size_t adverts = 0;
    for (const Bytes& r : reports) {
        kinds.insert(toHex(r));
        if (r.at(2) == 0x02) ++adverts;
    }
    EXPECT_EQ(kinds, (std::set<std::string>{"02 01 02 01 66 55 44 33 22 11 00 C4",
                                            "02 01 04 01 66 55 44 33 22 11 04 03 09 51 58 C4"}));
    EXPECT_GE(adverts, 5u);
    EXPECT_LE(adverts, 6u);
    // Non-scannable (type 3): heard, never answered.
    b->command(o.enable, hex("01 00 00 00 00 00 00"));
    b->command(o.params, hex("01 40 00 40 00 03 07 00"));
    b->command(o.enable, hex("01 01 00 00 00 00 00"));
    a->command(op::kLeSetScanEnable, hex("00 00"));
    scan();
    air.advanceBy(200);
    kinds.clear();
    for (const Bytes& r : a->take(ev::kLeMeta, hci::le_event::kAdvertisingReport)) kinds.insert(toHex(r));
    EXPECT_EQ(kinds, (std::set<std::string>{"02 01 03 01 66 55 44 33 22 11 00 C4"}));
}

TEST_P(MultiAdvertising, ResetEndsEveryInstance) {
    const AdvOpcodes& o = GetParam();
    b->command(o.create, hex("00 66 55 44 33 22 11"));
    b->command(o.params, hex("01 20 00 20 00 03 07 00"));
    b->command(o.enable, hex("01 01 00 00 00 00 00"));
    b->command(op::kReset);
    air.pump(); // the advertisement sent at enabling
    scan();
    air.advanceBy(200);
    auto heard = reportsAtA();
    EXPECT_TRUE(heard.empty()) << *heard.begin();
    b->host.clear();
    b->command(o.enable, hex("01 01 00 00 00 00 00"));
    EXPECT_EQ(b->take(ev::kCommandComplete).at(0).back(), 0x42);
}

const AdvOpcodes kAdvOpcodes[] = {
    {"FirstFamily", 7, 0xFD48, 0xFD49, 0xFD4A, 0xFD4B, 0xFD4C, 0xFD4D, 0xFD4E},
    {"SecondFamily", 2000, 0xFD3A, 0xFD3B, 0xFD3C, 0xFD3D, 0xFD3E, 0xFD3F, 0xFD41},
};
INSTANTIATE_TEST_SUITE_P(Vendor, MultiAdvertising, ::testing::ValuesIn(kAdvOpcodes),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- statistics that follow the traffic ------------------------------------------------------

class TrafficStatistics : public TwoControllers, public ::testing::WithParamInterface<uint32_t> {
protected:
    ControllerConfig config(const std::string& address, const std::string& name) override {
        ControllerConfig cfg = configWith(address, name);
        cfg.chipset = GetParam();
        return cfg;
    }
    // Two ACL packets of 10 and 20 bytes from Alpha to Beta.
    void send() {
        connectClassic();
        a->acl(0x0001, Bytes(10, 0xAB));
        a->acl(0x0001, Bytes(20, 0xCD));
        air.pump();
        ASSERT_EQ(b->takeAcl().size(), 2u);
        a->host.clear();
        b->host.clear();
    }
    // The u32 return values of a command from the byte `from` on.
    static std::vector<uint32_t> words(Harness& h, uint16_t opcode, const std::string& params, size_t from) {
        h.host.clear();
        h.command(opcode, hex(params));
        auto e = h.take(ev::kCommandComplete).at(0);
        Reader r(std::span<const uint8_t>(e).subspan(from));
        std::vector<uint32_t> out;
        while (r.remaining() >= 4) out.push_back(r.u32());
        return out;
    }
};

TEST_P(TrafficStatistics, CountersFollowTheAclTrafficAndClear) {
    send();
    if (GetParam() < 2000) {
        // Enhanced profiling: after the status, the flag byte and four
        // percentages (9 bytes), then the counters.
        auto at = [&](Harness& h, const char* flag) { return words(h, 0xFDF0, std::string("01 ") + flag + " 00 00 00", 4 + 9); };
        auto sent = at(*a, "00");
        ASSERT_EQ(sent.size(), 32u);
        EXPECT_EQ((std::vector<uint32_t>(sent.begin(), sent.begin() + 4)), (std::vector<uint32_t>{2, 30, 0, 0}));
        auto heard = at(*b, "01"); // and clear
        EXPECT_EQ((std::vector<uint32_t>(heard.begin(), heard.begin() + 4)), (std::vector<uint32_t>{0, 0, 2, 30}));
        EXPECT_EQ(at(*b, "00")[2], 0u) << "cleared";
        // Amplifier counters: internal, external.
        EXPECT_EQ(words(*a, 0xFE10, "00", 4), (std::vector<uint32_t>{2, 0}));
        a->command(0xFE08, hex("00 00 00 00 01 04")); // the external amplifier on
        EXPECT_EQ(words(*a, 0xFE10, "00", 4), (std::vector<uint32_t>{0, 2}));
    } else {
        // Detailed profile statistics: iPATxBT is the sixth counter,
        // connectedRxBT the tenth.
        auto sent = words(*a, 0xFFE6, "", 4);
        ASSERT_EQ(sent.size(), 14u);
        EXPECT_EQ(sent[5], 2u);
        EXPECT_EQ(sent[9], 0u);
        auto heard = words(*b, 0xFFE6, "", 4);
        EXPECT_EQ(heard[5], 0u);
        EXPECT_EQ(heard[9], 2u);
        b->command(0xFFE8);
        EXPECT_EQ(words(*b, 0xFFE6, "", 4)[9], 0u) << "cleared";
        // Transport switches reported count in their statistics.
        EXPECT_EQ(applyControlCommand(a->core, "vendor-event transport-switch 0x0001 0"), "ok");
        EXPECT_EQ(applyControlCommand(a->core, "vendor-event transport-switch 0x0001 3"), "ok");
        EXPECT_EQ(applyControlCommand(a->core, "vendor-event transport-switch 0x0001 5"), "ok");
        EXPECT_EQ(words(*a, 0xFDA4, "", 4), (std::vector<uint32_t>{3, 1, 2, 0}));
        a->command(0xFDA5);
        EXPECT_EQ(words(*a, 0xFDA4, "", 4), (std::vector<uint32_t>{0, 0, 0, 0}));
    }
}

TEST_P(TrafficStatistics, AdvertisementsHeardCountOnlyWhileScanning) {
    // The counter of advertisements heard: the twelfth traffic counter of
    // the enhanced profiling, the thirteenth detailed statistic.
    auto heard = [&] {
        return GetParam() < 2000 ? words(*a, 0xFDF0, "01 00 00 00 00", 4 + 9).at(11) : words(*a, 0xFFE6, "", 4).at(12);
    };
    b->command(op::kLeSetAdvertisingParameters, hex("20 00 20 00 00 00 00 00 00 00 00 00 00 07 00"));
    b->command(op::kLeSetAdvertisingEnable, hex("01"));
    air.advanceBy(100);
    EXPECT_EQ(heard(), 0u) << "not scanning";
    a->command(op::kLeSetScanParameters, hex("00 10 00 10 00 00 00"));
    a->command(op::kLeSetScanEnable, hex("01 00"));
    air.advanceBy(100);
    EXPECT_GT(heard(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Vendor, TrafficStatistics, ::testing::Values(7u, 2000u),
                         [](const auto& info) { return info.param < 2000 ? "FirstFamily" : "SecondFamily"; });

// ---- vendor events on request ------------------------------------------------------------------

TEST(VendorEventsTest, ControlCommandsSendEachEventOfTheFamily) {
    const struct {
        uint32_t chipset;
        const char* command;
        std::string events; // every packet, " | " apart; a prefix when it ends in "..."
    } cases[] = {
        {7, "sleep 0x0040 asleep 0x0041 awake", "FF 0A 5A 02 40 00 01 00 41 00 00 00"},
        {7, "lost-devices 0102 0304", "FF 06 E9 07 01 02 03 04"},
        {7, "transport-switch 0x42 5", "FF 05 E9 0C 42 00 05"},
        {7, "hdr-packet-types 0x40 0x01020304", "FF 07 FD 40 00 04 03 02 01"},
        {7, "hdr-preference 0x40 2", "FF 04 FE 40 00 02"},
        {7, "pipe-stats", "FF 28 8E 00" + zeros(38)},
        {7, "link-bytes 0x40 1 2", "FF 05 80 40 00 01 02"},
        {7, "link-record", "FF B0 88 00 01 02 03..."},
        {7, "quad 1 2 3 4", "FF 0C A2 00 00 00 01 00 02 00 03 00 04 00"},
        {7, "link-status 0x40 7", "FF 04 A3 40 00 07"},
        {7, "triple 1 2 3 AABB", "FF 06 B5 01 02 03 AA BB"},
        {7, "triple 1 2 3", "FF 04 B5 01 02 03"},
        {7, "raw-report 0102", "FF 03 B8 01 02"},
        {7, "rssi-alert 0x40 1 -60", "FF 06 E9 02 40 00 01 C4"},
        {7, "piconet-clock 0x11223344 5", "FF 0A E9 0B 44 33 22 11 05 00 00 00"},
        {7, "power-consumption 100", "FF 07 F0 00 03 64 00 00 00"},
        {7, "core-dump-legacy", "FF 16 F7 00 92 03 00 00" + zeros(16)},
        {7, "bytes 0102", "FF 02 01 02"},
        {2000, "sleep 0x0040 asleep", "FF 06 00 08 40 00 01 00"},
        {2000, "lost-devices 0102 0304", "FF 07 00 16 01 01 02 03 04"},
        {2000, "transport-switch 0x42 0", "FF 05 0C E9 42 00 00"},
        {2000, "hdr-packet-types 0x40 0x01020304", "FF 08 00 23 40 00 04 03 02 01"},
        {2000, "hdr-preference 0x40 2", "FF 05 00 24 40 00 02"},
        {2000, "pipe-stats", "FF 29 8E FF 00" + zeros(38)},
        {2000, "problem-report Firmware assert", "FF 22 00 19 00 00 46 69 72 6D 77 61 72 65 20 61 73 73 65 72 74" + zeros(15)},
        {2000, "stats-long", "FF AE 06 FF..."},
        {2000, "stats-short", "FF 70 07 FF..."},
        {2000, "metrics 0", "FF FD 09 FF..."},
        {2000, "metrics 1", "FF DE 0A FF..."},
        {2000, "metrics 2", "FF 42 11 FF..."},
        {2000, "metrics 3", "FF E2 12 FF..."},
        {2000, "metrics 4", "FF DC 13 FF..."},
        {2000, "metrics 5", "FF F2 14 FF..."},
    };
    for (const auto& c : cases) {
        Harness h(chipset(c.chipset));
        EXPECT_EQ(applyControlCommand(h.core, std::string("vendor-event ") + c.command), "ok") << c.command;
        std::string got = allEvents(h);
        std::string want = c.events;
        if (want.size() > 3 && want.compare(want.size() - 3, 3, "...") == 0) {
            want.resize(want.size() - 3);
            got = got.substr(0, want.size());
        }
        EXPECT_EQ(got, want) << c.chipset << " " << c.command;
    }
}

TEST(VendorEventsTest, FirstFamilyCoreDumpComesInChunksTheLastMarked) {
    Harness h(firstFamily());
    EXPECT_EQ(applyControlCommand(h.core, "vendor-event core-dump 2"), "ok");
    ASSERT_EQ(h.host.size(), 2u);
    EXPECT_EQ(toHex(h.host[0].bytes).substr(0, 23), "FF 25 1B 03 00 00 00 00");
    EXPECT_EQ(toHex(h.host[1].bytes).substr(0, 23), "FF 25 1B 03 01 00 FF 20");
    // The firmware's core dump command dumps at once, after its answer.
    h.host.clear();
    h.command(0xFD1C, hex("F1"));
    ASSERT_EQ(h.host.size(), 4u);
    EXPECT_EQ(toHex(h.host[0].bytes), "0E 04 01 1C FD 00");
    EXPECT_EQ(toHex(h.host[3].bytes).substr(0, 20), "FF 25 1B 03 02 00 FF");
}

TEST(VendorEventsTest, EventsOfAnotherFamilyOrBadArgumentsAreRefused) {
    Harness first(firstFamily()), second(secondFamily()), generic;
    for (auto [h, command] : {std::pair{&second, "core-dump"}, {&second, "power-consumption"}, {&first, "stats-long"},
                              {&first, "problem-report x"}, {&generic, "sleep 1 awake"}, {&first, "sleep 1 dozing"},
                              {&first, "lost-devices 01 0203"}, {&first, "bytes 0"}, {&second, "metrics 6"},
                              {&first, "transport-switch 1"}, {&first, "nonsense"}, {&first, ""}}) {
        EXPECT_EQ(applyControlCommand(h->core, std::string("vendor-event ") + command).rfind("error: ", 0), 0u)
            << command;
        EXPECT_TRUE(h->host.empty()) << command;
    }
}

// Each argument at its bound is taken, and one beyond it refused with
// nothing sent, so the host never gets an event that the request did not
// describe.
TEST(VendorEventsTest, ArgumentsAtTheirBoundsAreTakenAndOneBeyondRefused) {
    auto hexOf = [](size_t n) { return std::string(2 * n, 'A'); };
    auto sleeps = [](size_t n) {
        std::string out = "sleep";
        for (size_t i = 0; i < n; ++i) out += " 1 awake";
        return out;
    };
    const struct {
        uint32_t chipset;
        std::string taken, refused;
    } cases[] = {
        {7, sleeps(60), sleeps(61)},
        {7, "sleep 1 awake", "sleep 1 awake 2"},
        {7, "sleep 0x0EFF awake", "sleep 0x0F00 awake"},
        {2000, "lost-devices " + hexOf(100) + " " + hexOf(100), "lost-devices " + hexOf(101) + " " + hexOf(101)},
        {7, "transport-switch 0x0EFF 0xFF", "transport-switch 0x0EFF 0x100"},
        {7, "hdr-preference 1 0xFF", "hdr-preference 1 0x100"},
        {2000, "hdr-packet-types 1 0xFFFFFFFF", "hdr-packet-types 1 0x1FFFFFFFF"},
        {7, "core-dump 1", "core-dump 0"},
        {7, "link-bytes 0xFFFF 0xFF 0xFF", "link-bytes 0xFFFF 0x100 0xFF"},
        {7, "link-bytes 0xFFFF 0xFF 0xFF", "link-bytes 0xFFFF 0xFF 0x100"},
        {7, "link-bytes 1 2 3", "link-bytes 1 2 3 4"},
        {7, "quad 1 2 3 0xFFFF", "quad 1 2 3 0x10000"},
        {7, "quad 1 2 3 4", "quad 1 2 3"},
        {7, "link-status 0xFFFF 0xFF", "link-status 0xFFFF 0x100"},
        {7, "triple 1 2 0xFF " + hexOf(200), "triple 1 2 0xFF " + hexOf(201)},
        {7, "triple 1 2 0xFF", "triple 1 2 0x100"},
        {7, "raw-report " + hexOf(200), "raw-report " + hexOf(201)},
        {7, "rssi-alert 1 0xFF -128", "rssi-alert 1 0xFF -129"},
        {7, "rssi-alert 1 0xFF 127", "rssi-alert 1 0xFF 128"},
        {7, "rssi-alert 1 0xFF 127", "rssi-alert 1 0xFF 12x"},
        {7, "piconet-clock 0xFFFFFFFF 1", "piconet-clock -18446744069414584321 1"},
        {7, "power-consumption 7", "power-consumption 7 8"},
        {7, "bytes " + hexOf(255), "bytes " + hexOf(256)},
        {7, "bytes 0102", "bytes 01 02"},
        {2000, "problem-report x", "problem-report"},
        {2000, "stats-short", "stats-short 1"},
    };
    for (const auto& c : cases) {
        Harness h(chipset(c.chipset));
        EXPECT_EQ(applyControlCommand(h.core, "vendor-event " + c.taken), "ok") << c.taken;
        EXPECT_FALSE(h.host.empty()) << c.taken;
        h.host.clear();
        EXPECT_EQ(applyControlCommand(h.core, "vendor-event " + c.refused).rfind("error: vendor-event ", 0), 0u)
            << c.refused;
        EXPECT_TRUE(h.host.empty()) << c.refused;
    }
}

} // namespace
} // namespace tessel::btc
