// The simulated controller running as a first-family chipset: each vendor
// opcode answered with the return parameters the host's completion parsers
// read, wrong lengths refused, other vendor opcodes unknown, settings kept.
#include <gtest/gtest.h>

#include "platform/btcontroller/tests/core_harness.h"

namespace tessel::btc {
namespace {

using testing::Harness;
using testing::hex;
using testing::toHex;

ControllerConfig firstFamily() {
    ControllerConfig cfg;
    cfg.chipset = 7;
    return cfg;
}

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
        {0xFCE2, "07 00 00 00 01 00 00 00 0B 00 00 00", "0E 04 01 E2 FC 00"},
        {0xFCE2, "05 00 00 00", "0E 05 01 E2 FC 00 00"},
        {0xFCE2, "14 00 00 00 41 01", "0E 04 01 E2 FC 00"},
        // LE meta: the sub-operation echoed, then its fields.
        {0xFCE9, "04", "0E 05 01 E9 FC 00 04"},
        {0xFCE9, "1C", "0E 06 01 E9 FC 00 1C 01"},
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
    EXPECT_EQ(answer(h, 0xFCE2, "0A 00 00 00"), "0E 05 01 E2 FC 00 00");
    EXPECT_EQ(answer(h, 0xFCE2, "0B 00 00 00 05"), "0E 04 01 E2 FC 00");
    EXPECT_EQ(answer(h, 0xFCE2, "0A 00 00 00"), "0E 05 01 E2 FC 00 05");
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
    ControllerConfig second;
    second.chipset = 2000;
    Harness q(second);
    EXPECT_EQ(answer(q, 0xFCE2, "05 00 00 00"), "0E 04 01 E2 FC 01") << "the second family is not simulated yet";
}

} // namespace
} // namespace tessel::btc
