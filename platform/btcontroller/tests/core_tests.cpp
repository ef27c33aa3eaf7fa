// The core against byte strings laid out as the Bluetooth Core Specification
// gives them (Vol 4, Part E, sections 7.1 to 7.8 for commands, 7.7 for
// events), and two or three cores on one air.
#include <gtest/gtest.h>

#include <functional>

#include "platform/btcontroller/controller.h"
#include "platform/btcontroller/tests/two_controllers.h"

namespace tessel::btc::testing {
namespace {

// One command with the single event it must draw. Both strings are hex text for hex(), which skips
// whatever is not a hex digit, so spaces are free. `params` leaves out the opcode and the length
// octet, because Harness::command() puts them in front.
struct CommandCase {
    const char* name;
    uint16_t opcode;
    const char* params;
    // The length octet is written out by hand and must follow a change to the parameters. In "0E
    // 04 01 03 0C 00", 0E is Command Complete, 04 counts the octets after it, 01 is the command
    // credit, 03 0C is opcode 0x0C03 low octet first, and 00 is success.
    const char* expectedEvent; // the whole event packet: code, length, parameters
};

// The default controller: 00:C0:5E:00:00:01, Core 5.0, ACL 1021 × 8,
// SCO 64 × 8, LE 251 × 8, LE features with 2M PHY.
const CommandCase kInitChain[] = {
    {"Reset", op::kReset, "", "0E 04 01 03 0C 00"},
    {"ReadLocalVersion", op::kReadLocalVersionInformation, "", "0E 0C 01 01 10 00 09 01 00 09 FF FF 01 00"},
    {"ReadBdAddr", op::kReadBdAddr, "", "0E 0A 01 09 10 00 01 00 00 5E C0 00"},
    {"ReadLocalFeatures", op::kReadLocalSupportedFeatures, "", "0E 0C 01 03 10 00 FF FE 8D FE DB FF 7B 87"},
    {"ReadExtendedFeaturesPage2", op::kReadLocalExtendedFeatures, "02",
     "0E 0E 01 04 10 00 02 02 00 03 00 00 00 00 00 00"}, // Secure Connections and Ping
    {"ReadExtendedFeaturesPage3", op::kReadLocalExtendedFeatures, "03",
     "0E 0E 01 04 10 12 03 02 00 00 00 00 00 00 00 00"},
    {"LeReadLocalFeatures", op::kLeReadLocalSupportedFeatures, "", "0E 0C 01 03 20 00 7D 01 00 00 00 00 00 00"},
    {"SetEventMask", op::kSetEventMask, "FF FF FF FF FF FF FF 3F", "0E 04 01 01 0C 00"},
    {"LeSetEventMask", op::kLeSetEventMask, "5F 08 FF FF FF FF FF FF", "0E 04 01 01 20 00"},
    {"WriteSimplePairingMode", op::kWriteSimplePairingMode, "01", "0E 04 01 56 0C 00"},
    {"WriteLeHostSupport", op::kWriteLeHostSupport, "01 01", "0E 04 01 6D 0C 00"},
    {"LeReadBufferSize", op::kLeReadBufferSize, "", "0E 07 01 02 20 00 FB 00 08"},
    {"LeReadMaximumDataLength", op::kLeReadMaximumDataLength, "", "0E 0C 01 2F 20 00 FB 00 48 08 FB 00 48 08"},
    {"LeSetDefaultPhy", op::kLeSetDefaultPhy, "00 02 02", "0E 04 01 31 20 00"},
    {"LeReadSupportedStates", op::kLeReadSupportedStates, "", "0E 0C 01 1C 20 00 FF FF FF FF FF 03 00 00"},
    {"LeReadWhiteListSize", op::kLeReadWhiteListSize, "", "0E 05 01 0F 20 00 10"},
    {"ReadBufferSize", op::kReadBufferSize, "", "0E 0B 01 05 10 00 FD 03 40 08 00 08 00"},
    {"HostBufferSize", op::kHostBufferSize, "01 04 FF 01 00 01 00", "0E 04 01 33 0C 00"},
    {"SetControllerToHostFlowControl", op::kSetControllerToHostFlowControl, "00", "0E 04 01 31 0C 00"},
    {"WriteDefaultErroneousDataReporting", 0x0C5B, "01", "0E 04 01 5B 0C 00"},
    {"LeReadAdvertisingTxPower", op::kLeReadAdvertisingChannelTxPower, "", "0E 05 01 07 20 00 04"},
    {"ReadScanEnable", op::kReadScanEnable, "", "0E 05 01 19 0C 00 00"},
    {"ReadPageTimeout", 0x0C17, "", "0E 06 01 17 0C 00 00 20"},
    {"ReadClassOfDevice", op::kReadClassOfDevice, "", "0E 07 01 23 0C 00 0C 02 5A"},
    // Unknown commands: Command Complete with Unknown HCI Command.
    {"PeriodicInquiryUnknown", 0x0403, "00 00 00 00 33 8B 9E 04 00", "0E 04 01 03 04 01"},
    {"VendorUnknown", 0xFC4E, "01 02", "0E 04 01 4E FC 01"},
    {"ReservedOgfUnknown", 0x1C01, "", "0E 04 01 01 1C 01"},
    // Parameters of the wrong size or out of range.
    {"WriteScanEnableTooLong", op::kWriteScanEnable, "03 00", "0E 04 01 1A 0C 12"},
    {"SetEventMaskShort", op::kSetEventMask, "FF FF", "0E 04 01 01 0C 12"},
    {"InquiryLengthZero", op::kInquiry, "33 8B 9E 00 00", "0F 04 12 01 01 04"},
    {"DisconnectUnknownHandle", op::kDisconnect, "40 00 13", "0F 04 02 01 06 04"},
    {"RoleDiscoveryUnknownHandle", op::kRoleDiscovery, "40 00", "0E 06 01 09 08 02 40 00"},
    {"AcceptWithoutRequest", op::kAcceptConnectionRequest, "0B 00 00 00 00 00 01", "0F 04 02 01 09 04"},
    {"LeCreateConnectionCancelIdle", op::kLeCreateConnectionCancel, "", "0E 04 01 0E 20 0C"},
    {"InquiryCancelIdle", op::kInquiryCancel, "", "0E 04 01 02 04 0C"},
};

// Has no state of its own; it only binds the parameter type, and the controller is built inside
// the test body.
class InitChainTest : public ::testing::TestWithParam<CommandCase> {};

// Every row runs against a controller of its own, so a row cannot lean on a setting that an
// earlier row wrote, even though the table follows the order of a host's start-up. The event masks
// stay at their defaults here.
TEST_P(InitChainTest, AnswersWithTheSpecifiedLayout) {
    const auto& c = GetParam();
    Harness h;
    h.command(c.opcode, hex(c.params));
    // The count is part of the check: a second event after the answer is an error too. It also
    // guards the index below, since ASSERT leaves the test at once.
    ASSERT_EQ(h.host.size(), 1u);
    EXPECT_EQ(h.host[0].type, hci::kEvent);
    // Both sides pass through toHex(), so spacing and letter case in the table do not matter and a
    // mismatch prints as readable octets.
    EXPECT_EQ(toHex(h.host[0].bytes), toHex(hex(c.expectedEvent)));
}

// The row's name becomes part of the test's name, where GoogleTest takes only letters, digits and
// underscores, and no name twice. New rows therefore need names without spaces, unlike the tables
// below that feed SCOPED_TRACE.
INSTANTIATE_TEST_SUITE_P(Commands, InitChainTest, ::testing::ValuesIn(kInitChain),
                         [](const auto& info) { return std::string(info.param.name); });

// Reads the Supported_Commands bit map and checks it against a list of octet and bit pairs, so a
// command that is implemented but not claimed fails here even if its own answer is right.
TEST(CoreTest, SupportedCommandsCoverTheInitialisationChain) {
    Harness h;
    h.command(op::kReadLocalSupportedCommands);
    ASSERT_EQ(h.host.size(), 1u);
    const Bytes& e = h.host[0].bytes;
    // Two octets of event code and length, three of credit and opcode, one of status, then the
    // map. Octet 0 of the map is therefore at index 6, the offset used throughout these tests.
    ASSERT_EQ(e.size(), 2u + 3 + 1 + 64); // the host reads all 64 octets
    // Octet 5, bit 7 is read as (e[11] >> 7) & 1.
    auto bit = [&](int octet, int b) { return (e[6 + octet] >> b) & 1; };
    // Octet.bit of every command the host's initialisation chain sends.
    const std::pair<int, int> chain[] = {{5, 7},  {14, 3}, {14, 4}, {15, 1}, {14, 5}, {14, 6}, {25, 2},
                                         {5, 6},  {25, 0}, {17, 6}, {24, 6}, {25, 1}, {35, 3}, {35, 5},
                                         {28, 3}, {26, 6}, {14, 7}, {10, 6}, {10, 5}, {18, 3}, {25, 6}};
    for (auto [o, b] : chain) EXPECT_EQ(bit(o, b), 1) << "octet " << o << " bit " << b;
    // Goes with the PeriodicInquiryUnknown row of kInitChain: a command answered with Unknown HCI
    // Command must have its bit clear, or a host that trusts the map would send it.
    EXPECT_EQ(bit(0, 2), 0) << "periodic inquiry is not implemented and must not be claimed";
    EXPECT_EQ(bit(0, 3), 0);
}

// With `le` off, three things must agree: the command map, the feature bits, and the answer to an
// LE command.
TEST(CoreTest, ControllerWithoutLeClaimsNoLeCommandsAndRefusesThem) {
    ControllerConfig cfg;
    cfg.le = false;
    Harness h(cfg);
    h.command(op::kReadLocalSupportedCommands);
    // Refers into `host`, a vector that the next command appends to and may reallocate. It must
    // not be used after that command.
    const Bytes& e = h.host[0].bytes;
    for (int octet : {25, 26, 27, 28, 34, 35, 36}) EXPECT_EQ(e[6 + octet], 0) << octet;
    h.command(op::kReadLocalSupportedFeatures);
    // `host` is not cleared between commands, so the answers pile up in order and this is the
    // second. Feature bit 38 is octet 38 / 8 = 4, bit 38 % 8 = 6, hence the mask 0x40.
    EXPECT_EQ(h.host[1].bytes[6 + 4] & 0x40, 0); // feature bit 38, LE Supported (Controller)
    h.command(op::kLeReadBufferSize);
    EXPECT_EQ(toHex(h.host[2].bytes), toHex(hex("0E 04 01 02 20 01")));
}

// An older controller: each command of a later version is absent from
// Supported_Commands and answered with Unknown HCI Command; the feature
// pages stop at that version's Max_Page_Number.
TEST(CoreTest, OlderCoreVersionLacksLaterCommandsAndPages) {
    // A command to try at each version and the place of its bit in the map. The parameters are of
    // the right size, so a refusal as unknown comes from the version and not from the form. A
    // known command may still fail for another reason, such as handle 0x0040 having no link.
    struct Probe {
        uint16_t opcode;
        const char* params;
        int octet, bit;
        // Numbers are the HCI version codes: 6 is Core 4.0, 9 is Core 5.0. Compared with `>=`, so
        // a command stays once it has come in.
        uint8_t since; // version number it came in
    };
    // The first entry came in with version 2, the lowest tried below, so it is expected at every
    // version. It has to be, since the test reads the map with that same command.
    const Probe probes[] = {
        {op::kReadLocalSupportedCommands, "", 14, 4, 2},
        {op::kWriteInquiryScanType, "01", 12, 5, 2},
        {op::kWriteDefaultErroneousDataReporting, "01", 18, 3, 4},
        {op::kWriteSimplePairingMode, "01", 17, 6, 4},
        {op::kReadEncryptionKeySize, "40 00", 20, 4, 5},
        {op::kLeReadBufferSize, "", 25, 1, 6},
        {op::kWriteLeHostSupport, "01 00", 24, 6, 6},
        {op::kWriteSecureConnectionsHostSupport, "01", 32, 3, 7},
        {op::kLeReadMaximumDataLength, "", 35, 3, 8},
        {op::kLeSetDefaultPhy, "00 00 00", 35, 5, 9},
    };
    // Pairs a version with its highest feature page. Version 7 and later have page 2, versions 4
    // to 6 stop at page 1, and version 2 has page 0 alone.
    struct Case {
        uint8_t version;
        int maxPage;
    } cases[] = {{9, 2}, {8, 2}, {7, 2}, {6, 1}, {5, 1}, {4, 1}, {2, 0}};
    for (const Case& v : cases) {
        SCOPED_TRACE(int(v.version));
        ControllerConfig cfg;
        cfg.coreVersion = v.version;
        // LE came with Core 4.0, code 6, so it is switched off for older versions to keep the
        // configuration consistent.
        cfg.le = v.version >= 6;
        Harness h(cfg);
        h.command(op::kReadLocalSupportedCommands);
        ASSERT_EQ(h.host.size(), 1u);
        // A copy, not a reference: the loop below clears `host` before each probe, which would
        // destroy the packet while the map is still needed.
        const Bytes supported = h.host[0].bytes;
        for (const Probe& p : probes) {
            SCOPED_TRACE(toHex(hex(p.params)) + " to " + std::to_string(p.opcode));
            const bool has = v.version >= p.since;
            // The claim in the map and the behaviour further down are tested against the same
            // `has`. For LE Read Buffer Size, octet 25 bit 1, version 6 gives (supported[31] >> 1)
            // & 1 == 1 and version 5 gives 0.
            EXPECT_EQ((supported[6 + p.octet] >> p.bit) & 1, has ? 1 : 0);
            h.host.clear();
            h.command(p.opcode, hex(p.params));
            ASSERT_FALSE(h.host.empty());
            const Bytes& e = h.host[0].bytes;
            // The event code has to be checked first because the layouts differ. Command Complete
            // holds the opcode at 3 and 4 and the status at 5, while Command Status holds its
            // status at 2 and has the high octet of the opcode at 5.
            const bool unknown = e[0] == ev::kCommandComplete && e[3] == uint8_t(p.opcode) &&
                                 e[4] == uint8_t(p.opcode >> 8) && e[5] == hci::status::kUnknownCommand;
            EXPECT_EQ(unknown, !has);
        }
        // Runs past the highest page of any version. At version 6, pages 0 and 1 succeed and pages
        // 2 and 3 are refused with Invalid HCI Command Parameters.
        for (uint8_t page = 0; page <= 3; ++page) {
            h.host.clear();
            h.command(op::kReadLocalExtendedFeatures, Bytes{page});
            ASSERT_EQ(h.host.size(), 1u);
            const Bytes& e = h.host[0].bytes;
            EXPECT_EQ(e[5], page <= v.maxPage ? hci::status::kSuccess : hci::status::kInvalidParameters) << int(page);
            // Checked for refused pages as well: the failing answer keeps its full layout, so a
            // host can still learn the highest page from it.
            EXPECT_EQ(e[7], v.maxPage);
        }
        h.host.clear();
        h.command(op::kReadLocalSupportedFeatures);
        const Bytes& f = h.host[0].bytes;
        // Octet 6, bit 3 of the features, bit 51 counted from the start. The feature bits have to
        // move with the version just as the command map does, since a host may go by either.
        EXPECT_EQ((f[6 + 6] >> 3) & 1, v.version >= 4 ? 1 : 0); // Secure Simple Pairing (Controller)
        EXPECT_EQ((f[6 + 4] >> 6) & 1, v.version >= 6 ? 1 : 0); // LE Supported (Controller)
    }
}

// `lacking` takes out one command by opcode. The neighbouring bit in the same octet is checked
// too, so that clearing the whole octet would not pass.
TEST(CoreTest, ALackedCommandIsAbsentAndUnknown) {
    ControllerConfig cfg;
    cfg.lacking = {op::kWriteLinkSupervisionTimeout};
    Harness h(cfg);
    h.command(op::kReadLocalSupportedCommands);
    ASSERT_EQ(h.host.size(), 1u);
    EXPECT_EQ((h.host[0].bytes[6 + 11] >> 1) & 1, 0); // Write Link Supervision Timeout
    EXPECT_EQ((h.host[0].bytes[6 + 11] >> 0) & 1, 1); // Read Link Supervision Timeout stays
    // The parameters have the right form, and handle 0x0040 has no link. Status 01 instead of 02,
    // Unknown Connection Identifier, shows that the missing command is noticed before the handle
    // is looked at.
    h.command(op::kWriteLinkSupervisionTimeout, hex("40 00 00 7D"));
    ASSERT_EQ(h.host.size(), 2u);
    EXPECT_EQ(toHex(h.host[1].bytes), toHex(hex("0E 04 01 37 0C 01")));
}

TEST(CoreTest, WrittenSettingsReadBackAndResetRestoresDefaults) {
    Harness h;
    // The name parameter has a fixed size of 248 octets, padded with zeros, so a shorter one would
    // be refused for its length instead of being stored.
    h.command(op::kWriteLocalName, [] {
        Bytes n(248, 0);
        n[0] = 'a';
        n[1] = 'b';
        n[2] = 'c';
        return n;
    }());
    h.command(op::kReadLocalName);
    ASSERT_EQ(h.host.size(), 2u);
    const Bytes& e = h.host[1].bytes;
    ASSERT_EQ(e.size(), 2u + 4 + 248);
    // One octet of credit, two of opcode, one of status and 248 of name make 252, which still fits
    // the one-octet event length.
    EXPECT_EQ(e[1], 252);
    EXPECT_EQ(std::string(e.begin() + 6, e.begin() + 9), "abc");
    EXPECT_EQ(e[9], 0);
    h.command(op::kWriteSimplePairingMode, hex("01"));
    h.command(op::kReadLocalExtendedFeatures, hex("01"));
    // back() picks the newest answer, as the earlier ones are still in `host`. After the status at
    // 5 come the page at 6 and the highest page at 7, so the page's features begin at 8.
    EXPECT_EQ(h.host.back().bytes[8], 0x01) << "host feature page 1: Secure Simple Pairing (Host Support)";
    h.command(op::kReset);
    h.host.clear();
    h.command(op::kReadLocalName);
    // The default name has 17 characters, from index 6 up to 23. `host` was cleared after the
    // Reset, so this answer is the first packet again.
    EXPECT_EQ(std::string(h.host[0].bytes.begin() + 6, h.host[0].bytes.begin() + 23), "Tessel Controller");
}

// Parameters outside what the Core Specification allows are refused with
// Invalid HCI Command Parameters (0x12), a command out of place with Command
// Disallowed (0x0C), a reply to a request never made with Unknown
// Connection Identifier (0x02); beside each, the nearest good form is taken. Each case
// on a fresh controller, after the commands it needs first.
TEST(CoreTest, ParametersOutOfRangeAreRefused) {
    // Most bounds are tested from both sides. Passkey 3F 42 0F 00 is 0x000F423F = 999999 and in
    // range, yet gets 0x02 because no pairing is under way; 40 42 0F 00 is 1000000 and gets 0x12.
    // So the range is checked before the request is looked for, and a reordering of those checks
    // would show up here.
    struct Case {
        const char* name;
        std::vector<std::pair<uint16_t, const char*>> before;
        uint16_t opcode;
        const char* params;
        uint8_t status;
        uint8_t code = ev::kCommandComplete; // the answer that carries the status
    } cases[] = {
        {"flow control 3", {}, op::kSetControllerToHostFlowControl, "03", 0x00},
        {"flow control 4", {}, op::kSetControllerToHostFlowControl, "04", 0x12},
        {"two IAC LAPs", {}, op::kWriteCurrentIacLap, "02 33 8B 9E 00 8B 9E", 0x00},
        {"three IAC LAPs", {}, op::kWriteCurrentIacLap, "03 33 8B 9E 00 8B 9E 01 8B 9E", 0x12},
        {"completed packets: one handle, no count", {}, op::kHostNumberOfCompletedPackets, "01 01 00", 0x12},
        {"completed packets: a byte past the counts", {}, op::kHostNumberOfCompletedPackets, "01 01 00 01 00 00", 0x12},
        {"advertising data of 31", {}, op::kLeSetAdvertisingData,
         "1F 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", 0x00},
        {"advertising data of 32", {}, op::kLeSetAdvertisingData,
         "20 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", 0x12},
        {"advertising from a random address that is not set",
         {{op::kLeSetAdvertisingParameters, "00 08 00 08 00 01 00 00 00 00 00 00 00 07 00"}},
         op::kLeSetAdvertisingEnable, "01", 0x12},
        {"advertising from a random address that is set",
         {{op::kLeSetAdvertisingParameters, "00 08 00 08 00 01 00 00 00 00 00 00 00 07 00"},
          {op::kLeSetRandomAddress, "01 02 03 04 05 C6"}},
         op::kLeSetAdvertisingEnable, "01", 0x00},
        {"scan window within the interval", {}, op::kLeSetScanParameters, "01 20 00 10 00 00 00", 0x00},
        {"scan window past the interval", {}, op::kLeSetScanParameters, "01 10 00 20 00 00 00", 0x12},
        {"scan parameters while scanning", {{op::kLeSetScanEnable, "01 00"}}, op::kLeSetScanParameters,
         "01 20 00 10 00 00 00", 0x0C},
        {"scan duplicates filter 2", {}, op::kLeSetScanEnable, "01 02", 0x12},
        {"random address while advertising",
         {{op::kLeSetAdvertisingParameters, "00 08 00 08 00 00 00 00 00 00 00 00 00 07 00"},
          {op::kLeSetAdvertisingEnable, "01"}},
         op::kLeSetRandomAddress, "01 02 03 04 05 C6", 0x0C},
        {"random address while scanning", {{op::kLeSetScanEnable, "01 00"}}, op::kLeSetRandomAddress,
         "01 02 03 04 05 C6", 0x0C},
        {"advertising parameters while advertising",
         {{op::kLeSetAdvertisingParameters, "00 08 00 08 00 00 00 00 00 00 00 00 00 07 00"},
          {op::kLeSetAdvertisingEnable, "01"}},
         op::kLeSetAdvertisingParameters, "00 08 00 08 00 00 00 00 00 00 00 00 00 07 00", 0x0C},
        {"a second LE connection while one is made",
         {{op::kLeCreateConnection, "60 00 30 00 00 00 0B 00 00 00 00 00 00 18 00 28 00 00 00 2A 00 00 00 00 00"}},
         op::kLeCreateConnection, "60 00 30 00 00 00 0C 00 00 00 00 00 00 18 00 28 00 00 00 2A 00 00 00 00 00", 0x0C,
         ev::kCommandStatus},
        {"resolving list entry added", {{op::kLeSetAddressResolutionEnable, "01"}}, op::kLeAddDeviceToResolvingList,
         "00 0B 00 00 00 00 00 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 22 22 22 22 22 22 22 22 22 22 22 22 22 22 22 22", 0x00},
        {"resolving list entry added while scanning resolves",
         {{op::kLeSetAddressResolutionEnable, "01"}, {op::kLeSetScanEnable, "01 00"}}, op::kLeAddDeviceToResolvingList,
         "00 0B 00 00 00 00 00 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 22 22 22 22 22 22 22 22 22 22 22 22 22 22 22 22", 0x0C},
        {"event filter of 9 octets", {}, op::kSetEventFilter, "02 02 01 02 03 04 05 06 01", 0x00, ev::kCommandComplete},
        {"event filter of 10 octets", {}, op::kSetEventFilter, "02 02 01 02 03 04 05 06 01 00", 0x12, ev::kCommandComplete},
        {"event filter empty", {}, op::kSetEventFilter, "", 0x12, ev::kCommandComplete},
        {"inquiry of 0x30", {}, op::kInquiry, "33 8B 9E 30 00", 0x00, ev::kCommandStatus},
        {"inquiry of 0x31", {}, op::kInquiry, "33 8B 9E 31 00", 0x12, ev::kCommandStatus},
        {"inquiry while inquiring", {{op::kInquiry, "33 8B 9E 08 00"}}, op::kInquiry, "33 8B 9E 08 00",
         0x0C, ev::kCommandStatus},
        {"connection to its own address", {}, op::kCreateConnection, "01 00 00 5E C0 00 18 CC 01 00 00 00 01",
         0x12, ev::kCommandStatus},
        {"cancel of a connection never asked", {}, op::kCreateConnectionCancel, "0B 00 00 00 00 00",
         0x02, ev::kCommandComplete},
        {"reject reason 0x0F", {}, op::kRejectConnectionRequest, "0B 00 00 00 00 00 0F", 0x02, ev::kCommandStatus},
        {"reject reason 0x10", {}, op::kRejectConnectionRequest, "0B 00 00 00 00 00 10", 0x12, ev::kCommandStatus},
        {"second name request of one address", {{op::kRemoteNameRequest, "0B 00 00 00 00 00 01 00 00 00"}},
         op::kRemoteNameRequest, "0B 00 00 00 00 00 01 00 00 00", 0x0C, ev::kCommandStatus},
        {"name request cancel with one pending", {{op::kRemoteNameRequest, "0B 00 00 00 00 00 01 00 00 00"}},
         op::kRemoteNameRequestCancel, "0B 00 00 00 00 00", 0x00, ev::kCommandComplete},
        {"name request cancel with none pending", {}, op::kRemoteNameRequestCancel, "0B 00 00 00 00 00",
         0x12, ev::kCommandComplete},
        {"IO capability 3", {}, op::kIoCapabilityRequestReply, "0B 00 00 00 00 00 03 00 00", 0x02, ev::kCommandComplete},
        {"IO capability 4", {}, op::kIoCapabilityRequestReply, "0B 00 00 00 00 00 04 00 00", 0x12, ev::kCommandComplete},
        {"passkey 999999", {}, op::kUserPasskeyRequestReply, "0B 00 00 00 00 00 3F 42 0F 00", 0x02, ev::kCommandComplete},
        {"passkey 1000000", {}, op::kUserPasskeyRequestReply, "0B 00 00 00 00 00 40 42 0F 00", 0x12, ev::kCommandComplete},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new controller for each case, as many of them leave scanning, advertising or a request
        // running, which would turn later answers into Command Disallowed.
        Harness h;
        for (const auto& [opcode, params] : c.before) h.command(opcode, hex(params));
        // take() also removes these answers, so only the answer under test is left. The status
        // comes first in a Command Status but fourth in a Command Complete, behind the credit and
        // the opcode. Without this check a failed preparation could produce the expected refusal
        // for the wrong reason.
        for (const Bytes& e : h.take(ev::kCommandStatus)) ASSERT_EQ(e[0], 0x00) << "a command it needs first";
        for (const Bytes& e : h.take(ev::kCommandComplete)) ASSERT_EQ(e[3], 0x00) << "a command it needs first";
        h.command(c.opcode, hex(c.params));
        // Looks only at events of `c.code`. If a command is answered with the other kind of event,
        // no answer is found, the count check fails and 0xFF comes back, so the kind of answer is
        // tested along with the status.
        EXPECT_EQ(statusOfAnswer(h, c.code, c.opcode), c.status);
    }
}

TEST(CoreTest, MalformedHostPacketsAreDroppedWithoutAnswer) {
    Harness h;
    // These go straight to fromHost(), because Harness::command() and acl() work out the length
    // themselves and could not build a packet whose length is wrong.
    h.core.fromHost(hci::kCommand, hex("03 0C"));          // no length byte
    h.core.fromHost(hci::kCommand, hex("03 0C 02 00"));    // length says 2, one byte follows
    // 01 20 is 0x2001 low octet first: handle 0x0001 with boundary flag 2. The length 05 00
    // promises five octets and two follow.
    h.core.fromHost(hci::kAcl, hex("01 20 05 00 01 02"));  // short ACL
    h.core.fromHost(hci::kAcl, hex("01 20 00 00"));        // no such handle
    h.core.fromHost(hci::kEvent, hex("0E 00"));            // events do not come from the host
    EXPECT_TRUE(h.host.empty());
}

// ---- misbehaviour -------------------------------------------------------------

TEST(FaultsTest, EachSwitchChangesTheAnswer) {
    // `set` changes the fault switches of a running core, and `expected` is the whole packet in
    // answer to Read BD_ADDR. "short" stops within the opcode, with length 2 for the credit and
    // half the opcode. "truncated" stops after the status, with length 4 and no address. In both
    // the length octet agrees with what is sent, so a host has to notice the missing fields and
    // not a broken packet.
    struct Case {
        const char* name;
        std::function<void(Faults&)> set;
        const char* expected; // "" for no answer at all
    } cases[] = {
        {"drop", [](Faults& f) { f.drop.insert(op::kReadBdAddr); }, ""},
        {"stall", [](Faults& f) { f.stall = true; }, ""},
        {"hwerror", [](Faults& f) { f.hwErrorOn[op::kReadBdAddr] = 0x42; }, "10 01 42"},
        {"short", [](Faults& f) { f.malformedOn[op::kReadBdAddr] = Faults::Malformed::Short; }, "0E 02 01 09"},
        {"truncated", [](Faults& f) { f.malformedOn[op::kReadBdAddr] = Faults::Malformed::Truncated; },
         "0E 04 01 09 10 00"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        // The switches act on commands that arrive later, so they are set before the command is
        // sent.
        c.set(h.core.faults());
        h.command(op::kReadBdAddr);
        if (*c.expected == 0) {
            EXPECT_TRUE(h.host.empty());
        } else {
            ASSERT_EQ(h.host.size(), 1u);
            EXPECT_EQ(toHex(h.host[0].bytes), toHex(hex(c.expected)));
        }
        // Other commands are untouched unless the controller stalls.
        h.host.clear();
        // Reset is the probe here, which shows two rules at once: a fault tied to one opcode
        // leaves other opcodes alone, and a stalled controller does not answer even a Reset.
        h.command(op::kReset);
        EXPECT_EQ(h.host.size(), std::string(c.name) == "stall" ? 0u : 1u);
    }
}

// Drives the same switches through text commands. Each returns "ok", a status line, or text that
// begins with "error".
TEST(FaultsTest, ControlCommandsSetAndClearFaults) {
    Harness h;
    EXPECT_EQ(applyControlCommand(h.core, "drop 0x0c03"), "ok");
    h.command(op::kReset);
    EXPECT_TRUE(h.host.empty());
    // The opcode is written in capitals here and in small letters above, and both must name the
    // same entry. The Reset that follows is answered again, so the entry is really gone.
    EXPECT_EQ(applyControlCommand(h.core, "undrop 0x0C03"), "ok");
    h.command(op::kReset);
    EXPECT_EQ(h.host.size(), 1u);
    h.host.clear();
    // Sends the Hardware Error event at once, without waiting for a command; "hwerror-on" below
    // ties it to an opcode instead. "malformed" and "malformed-on" differ in the same way.
    EXPECT_EQ(applyControlCommand(h.core, "hwerror 0x33"), "ok");
    EXPECT_EQ(toHex(h.host.at(0).bytes), "10 01 33");
    h.host.clear();
    EXPECT_EQ(applyControlCommand(h.core, "malformed"), "ok");
    EXPECT_EQ(toHex(h.host.at(0).bytes), "0E 01 01");
    EXPECT_EQ(applyControlCommand(h.core, "stall on"), "ok");
    EXPECT_TRUE(h.core.faults().stall);
    EXPECT_EQ(applyControlCommand(h.core, "hwerror-on 0x1005 7"), "ok");
    EXPECT_EQ(applyControlCommand(h.core, "malformed-on 0x1009 truncated"), "ok");
    // The line lists the faults in force now. The drop that was undone and the two events sent at
    // once leave no trace in it.
    EXPECT_EQ(applyControlCommand(h.core, "status"),
              "address 00:C0:5E:00:00:01 stall on hwerror-on 0x1005:7 malformed-on 0x1009:truncated");
    EXPECT_EQ(applyControlCommand(h.core, "clear"), "ok");
    EXPECT_FALSE(h.core.faults().stall);
    // Covers a missing argument, values just outside their range (0x10000 does not fit a 16-bit
    // opcode, 256 does not fit an octet), a negative number, and unknown words. rfind(..., 0)
    // looks only at position 0, so the result 0 means the text starts with "error".
    for (const char* bad : {"", "drop", "drop 0x10000", "drop -1", "stall maybe", "hwerror 256", "frobnicate",
                            "malformed-on 0x0c03 sideways"})
        EXPECT_EQ(applyControlCommand(h.core, bad).rfind("error", 0), 0u) << bad;
    // Line faults go to the line's framer: H5 takes them, H4 has no frames.
    auto h5 = makeFramer(LineFraming::H5);
    auto h4 = makeFramer(LineFraming::H4);
    EXPECT_EQ(applyControlCommand(h.core, h5.get(), "h5drop 2"), "ok");
    EXPECT_EQ(applyControlCommand(h.core, h5.get(), "h5corrupt 1"), "ok");
    // With a framer given, commands for the core still have to work, so the call must handle both
    // kinds.
    EXPECT_EQ(applyControlCommand(h.core, h5.get(), "stall off"), "ok");
    // The first element spells out std::pair so that the list's type can be deduced; the others
    // then need only braces. A null framer is an allowed argument, and a line fault then gives an
    // error.
    for (auto [framer, bad] : {std::pair{h4.get(), "h5drop 2"}, {h5.get(), "h5drop"}, {h5.get(), "h5corrupt x"},
                               {static_cast<Framer*>(nullptr), "h5drop 1"}})
        EXPECT_EQ(applyControlCommand(h.core, framer, bad).rfind("error", 0), 0u) << bad;
}

// ---- two controllers on one air ---------------------------------------------------------

TEST_F(TwoControllers, InquiryFindsOnlyDiscoverableControllers) {
    // Bit 0 of the scan enable setting is inquiry scan and bit 1 is page scan, so 01 makes a
    // controller discoverable but not connectable.
    b->command(op::kWriteScanEnable, hex("01"));
    // The access code 0x9E8B33 is sent low octet first. Then comes the length, 2 units of 1.28 s,
    // and a response limit of 0, which means no limit.
    a->command(op::kInquiry, hex("33 8B 9E 02 00"));
    EXPECT_EQ(toHex(a->take(ev::kCommandStatus).at(0)), "00 01 01 04");
    // pump() runs until the queue is empty, so the inquiry and the reply it draws both cross in
    // this one call, with no time passing.
    air.pump();
    auto results = a->take(ev::kInquiryResult);
    ASSERT_EQ(results.size(), 1u);
    // take() has cut off the event code and length. What is left is one response, the address low
    // octet first, the page scan repetition mode, two reserved octets, class of device 0x5A020C
    // and clock offset 0x1234.
    EXPECT_EQ(toHex(results[0]), "01 0B 00 00 00 00 00 01 00 00 0C 02 5A 34 12");
    // Two units last 2560 ms. The extra 20 ms, two steps of the clock, carry it past the end.
    air.advanceBy(2 * 1280 + 20);
    EXPECT_EQ(a->take(ev::kInquiryResult).size(), 0u) << "one result per device and inquiry";
    auto done = a->take(ev::kInquiryComplete);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(toHex(done[0]), "00");

    // Not discoverable: nothing; extended inquiry mode with EIR data: the EIR result.
    b->command(op::kWriteScanEnable, hex("00"));
    a->command(op::kInquiry, hex("33 8B 9E 01 00"));
    air.advanceBy(1300);
    EXPECT_TRUE(a->take(ev::kInquiryResult).empty());
    EXPECT_EQ(a->take(ev::kInquiryComplete).size(), 1u);
    b->command(op::kWriteScanEnable, hex("01"));
    // A leading octet for error correction, then a structure of length 5 and type 09, the complete
    // local name, with the letters "Beta". The command wants the octet and 240 octets of data,
    // hence 241.
    Bytes eir = hex("00 05 09 42 65 74 61");
    eir.resize(241, 0);
    b->command(op::kWriteExtendedInquiryResponse, eir);
    // Sets the inquiry mode to 2, results in extended form. With the default mode the same reply
    // would be reported as a plain Inquiry Result.
    a->command(0x0C45, hex("02"));
    a->command(op::kInquiry, hex("33 8B 9E 01 01"));
    air.pump();
    auto ext = a->take(ev::kExtendedInquiryResult);
    ASSERT_EQ(ext.size(), 1u);
    // 15 octets of head and all 240 octets of data, padding included. The first 21 octets compared
    // below are the head, ending in the signal strength CE = -50 dBm, and the name structure. The
    // error correction octet is not passed on.
    ASSERT_EQ(ext[0].size(), 255u);
    EXPECT_EQ(toHex(std::span<const uint8_t>(ext[0]).first(21)),
              "01 0B 00 00 00 00 00 01 00 0C 02 5A 34 12 CE 05 09 42 65 74 61");
    EXPECT_EQ(a->take(ev::kInquiryComplete).size(), 1u) << "Num_Responses 1 ends the inquiry early";
}

TEST_F(TwoControllers, PageAcceptAclBothWaysAndDisconnect) {
    connectClassic();
    a->acl(0x0001, hex("68 65 6C 6C 6F"));
    // The credit comes before pump() has moved anything: it says that the controller has taken the
    // packet out of the host's buffer, not that the peer has it. 01 01 00 01 00 is one handle,
    // 0x0001, with one packet.
    EXPECT_EQ(toHex(a->take(ev::kNumberOfCompletedPackets).at(0)), "01 01 00 01 00");
    air.pump();
    auto atB = b->takeAcl();
    ASSERT_EQ(atB.size(), 1u);
    EXPECT_EQ(toHex(atB[0]), "01 20 05 00 68 65 6C 6C 6F");
    // Sent with boundary flag 0, a first fragment as hosts send it, and received below with flag
    // 2, the form a controller uses towards its host. So 01 00 turns into 01 20, while the
    // continuation keeps flag 1, seen as 01 10.
    b->acl(0x0001, hex("77 6F"), 0x00);
    b->acl(0x0001, hex("72 6C 64"), 0x01);
    EXPECT_EQ(b->take(ev::kNumberOfCompletedPackets).size(), 2u);
    air.pump();
    auto atA = a->takeAcl();
    ASSERT_EQ(atA.size(), 2u);
    EXPECT_EQ(toHex(atA[0]), "01 20 02 00 77 6F");
    EXPECT_EQ(toHex(atA[1]), "01 10 03 00 72 6C 64") << "continuation fragments keep their boundary flag";

    // Remote name and features of the peer, known from the page.
    a->command(op::kRemoteNameRequest, hex("0B 00 00 00 00 00 01 00 00 00"));
    air.pump();
    auto name = a->take(ev::kRemoteNameRequestComplete);
    ASSERT_EQ(name.size(), 1u);
    // The name follows one octet of status and six of address.
    EXPECT_EQ(std::string(name[0].begin() + 7, name[0].begin() + 11), "Beta");
    a->command(op::kReadRemoteSupportedFeatures, hex("01 00"));
    // The same eight octets as in the ReadLocalFeatures row, since both controllers have the
    // default features.
    EXPECT_EQ(toHex(a->take(ev::kReadRemoteSupportedFeaturesComplete).at(0)),
              "00 01 00 FF FE 8D FE DB FF 7B 87");

    a->command(op::kDisconnect, hex("01 00 13"));
    // The two hosts get different reasons. The one that asked sees 0x16, terminated by the local
    // host, at once; the peer sees the 0x13 given in the command, after the frame has crossed.
    EXPECT_EQ(toHex(a->take(ev::kDisconnectionComplete).at(0)), "00 01 00 16");
    air.pump();
    EXPECT_EQ(toHex(b->take(ev::kDisconnectionComplete).at(0)), "00 01 00 13");
    a->acl(0x0001, hex("01"));
    EXPECT_TRUE(a->take(ev::kNumberOfCompletedPackets).empty()) << "no credit for a link that is gone";
}

// The link's channel map is the host's classification; a reserved bit 79 or
// fewer than 20 channels is refused and leaves the map as it was.
TEST_F(TwoControllers, AfhChannelMapFollowsTheHostClassification) {
    connectClassic();
    a->command(op::kReadAfhChannelMap, hex("01 00"));
    // Opcode 0x1406, success, handle 0x0001, adaptive hopping on, then the map. 79 channels fill
    // nine octets and seven bits of the tenth, so a full map ends in 7F.
    EXPECT_EQ(toHex(a->take(ev::kCommandComplete).at(0)), "01 06 14 00 01 00 01 FF FF FF FF FF FF FF FF FF 7F");
    struct Case {
        const char* map;
        const char* status;
    };
    // The first map has 16 + 4 + 4 + 32 + 7 = 63 channels and is taken. The second sets bit 79,
    // the third has 16 + 3 = 19 channels, one too few, and the last has the wrong size.
    for (const Case& c : {Case{"FF FF 0F 00 F0 FF FF FF FF 7F", "00"}, Case{"FF FF FF FF FF FF FF FF FF FF", "12"},
                          Case{"FF FF 07 00 00 00 00 00 00 00", "12"}, Case{"FF FF", "12"}}) {
        a->command(op::kSetAfhHostChannelClassification, hex(c.map));
        EXPECT_EQ(toHex(a->take(ev::kCommandComplete).at(0)), std::string("01 3F 0C ") + c.status) << c.map;
    }
    a->command(op::kReadAfhChannelMap, hex("01 00"));
    // Read back after the three refusals, so this shows both that the first map took effect and
    // that no refused one changed it.
    EXPECT_EQ(toHex(a->take(ev::kCommandComplete).at(0)), "01 06 14 00 01 00 01 FF FF 0F 00 F0 FF FF FF FF 7F");
}

// An LE link's channel map is the host's LE classification; reserved bits
// 37 to 39 or fewer than two channels are refused and leave it as it was.
TEST_F(TwoControllers, LeChannelMapFollowsTheHostClassification) {
    connectLe();
    a->command(op::kLeReadChannelMap, hex("01 00"));
    // 37 data channels fill four octets and five bits of the fifth, hence the 1F at the end.
    EXPECT_EQ(toHex(a->take(ev::kCommandComplete).at(0)), "01 15 20 00 01 00 FF FF FF FF 1F");
    struct Case {
        const char* map;
        const char* status;
    };
    // The first map has 8 + 4 + 1 = 13 channels. 3F in the last octet sets bit 37, 01 alone leaves
    // a single channel, and two octets are too few.
    for (const Case& c : {Case{"FF 00 0F 00 10", "00"}, Case{"FF FF FF FF 3F", "12"}, Case{"01 00 00 00 00", "12"},
                          Case{"FF FF", "12"}}) {
        a->command(op::kLeSetHostChannelClassification, hex(c.map));
        EXPECT_EQ(toHex(a->take(ev::kCommandComplete).at(0)), std::string("01 14 20 ") + c.status) << c.map;
    }
    a->command(op::kLeReadChannelMap, hex("01 00"));
    EXPECT_EQ(toHex(a->take(ev::kCommandComplete).at(0)), "01 15 20 00 01 00 FF 00 0F 00 10");
}

TEST_F(TwoControllers, PageFailsWithoutPageScanRejectionOrAcceptTimeout) {
    a->command(op::kCreateConnection, hex("0B 00 00 00 00 00 18 CC 01 00 00 00 01"));
    // The default page timeout is 0x2000 slots of 0.625 ms, 5120 ms. At 5100 ms the page must
    // still be running, and the next 100 ms end it with status 04, Page Timeout.
    air.advanceBy(5100);
    EXPECT_TRUE(a->take(ev::kConnectionComplete).empty());
    air.advanceBy(100);
    EXPECT_EQ(toHex(a->take(ev::kConnectionComplete).at(0)), "04 00 00 0B 00 00 00 00 00 01 00");

    // Page scan without inquiry scan is enough: the pager already knows the address.
    b->command(op::kWriteScanEnable, hex("02"));
    a->command(op::kCreateConnection, hex("0B 00 00 00 00 00 18 CC 01 00 00 00 01"));
    air.pump();
    ASSERT_EQ(b->take(ev::kConnectionRequest).size(), 1u);
    b->command(op::kRejectConnectionRequest, hex("0A 00 00 00 00 00 0F"));
    air.pump();
    EXPECT_EQ(toHex(a->take(ev::kConnectionComplete).at(0)), "0F 00 00 0B 00 00 00 00 00 01 00");
    // The host that rejected also gets a Connection Complete, with its own reason 0F and the
    // pager's address, so both sides close the attempt in the same way.
    EXPECT_EQ(toHex(b->take(ev::kConnectionComplete).at(0)), "0F 00 00 0A 00 00 00 00 00 01 00");

    a->command(op::kCreateConnection, hex("0B 00 00 00 00 00 18 CC 01 00 00 00 01"));
    air.pump();
    ASSERT_EQ(b->take(ev::kConnectionRequest).size(), 1u);
    // 0x1F40 slots are 5000 ms. Stopping at 5100 ms matters, as it is still below the pager's own
    // page timeout of 5120 ms: the 0x10 that the pager reports must have come from the other side.
    air.advanceBy(5100); // connection accept timeout, 0x1F40 slots
    EXPECT_EQ(b->take(ev::kConnectionComplete).at(0)[0], 0x10);
    EXPECT_EQ(a->take(ev::kConnectionComplete).at(0)[0], 0x10);
}

TEST_F(TwoControllers, ALeavingPeerTimesTheLinkOut) {
    connectClassic();
    // Detaches the controller from the router, then delivers what that causes. No clock moves, so
    // the link ends at once with reason 08, Connection Timeout, and does not wait for a
    // supervision timeout.
    air.leave(1);
    EXPECT_EQ(toHex(a->take(ev::kDisconnectionComplete).at(0)), "00 01 00 08");
}

TEST_F(TwoControllers, AuthenticationWithLinkKeysThenEncryption) {
    connectClassic();
    const char* key = "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF";
    a->command(op::kAuthenticationRequested, hex("01 00"));
    answerLinkKeys(key);

    a->command(op::kSetConnectionEncryption, hex("01 00 01"));
    air.pump();
    EXPECT_EQ(toHex(a->take(ev::kEncryptionChange).at(0)), "00 01 00 01");
    EXPECT_EQ(toHex(b->take(ev::kEncryptionChange).at(0)), "00 01 00 01");

    // A different key fails; a peer without a key says so.
    a->command(op::kAuthenticationRequested, hex("01 00"));
    // A host answers with the address of the other end, so the two replies carry 0B and 0A. The
    // pump between them brings this side's part across before the second host replies.
    a->command(op::kLinkKeyRequestReply, hex(std::string("0B 00 00 00 00 00 ") + key));
    air.pump();
    b->command(op::kLinkKeyRequestReply, hex("0A 00 00 00 00 00 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF"));
    air.pump();
    // 05 is Authentication Failure, for keys that differ. 06, further down, is PIN or Key Missing,
    // for a peer that has none. A host treats the two differently, so they must not be merged.
    EXPECT_EQ(toHex(a->take(ev::kAuthenticationComplete).at(0)), "05 01 00");
    a->command(op::kAuthenticationRequested, hex("01 00"));
    a->command(op::kLinkKeyRequestReply, hex(std::string("0B 00 00 00 00 00 ") + key));
    air.pump();
    b->command(op::kLinkKeyRequestNegativeReply, hex("0A 00 00 00 00 00"));
    air.pump();
    EXPECT_EQ(toHex(a->take(ev::kAuthenticationComplete).at(0)), "06 01 00");
}

TEST_F(TwoControllers, SimplePairingGivesBothHostsTheSameKey) {
    // Simple pairing needs the support of both hosts, so both switch it on, and before the link is
    // made.
    a->command(op::kWriteSimplePairingMode, hex("01"));
    b->command(op::kWriteSimplePairingMode, hex("01"));
    connectClassic();
    a->command(op::kAuthenticationRequested, hex("01 00"));
    // Having no stored key is what leads on to pairing: the IO capability request follows with no
    // pump, as it comes from this host's own controller.
    a->command(op::kLinkKeyRequestNegativeReply, hex("0B 00 00 00 00 00"));
    ASSERT_EQ(a->take(ev::kIoCapabilityRequest).size(), 1u);
    a->command(op::kIoCapabilityRequestReply, hex("0B 00 00 00 00 00 01 00 00"));
    air.pump();
    EXPECT_EQ(toHex(b->take(ev::kIoCapabilityResponse).at(0)), "0A 00 00 00 00 00 01 00 00");
    ASSERT_EQ(b->take(ev::kIoCapabilityRequest).size(), 1u);
    b->command(op::kIoCapabilityRequestReply, hex("0A 00 00 00 00 00 03 00 00"));
    air.pump();
    EXPECT_EQ(toHex(a->take(ev::kIoCapabilityResponse).at(0)), "0B 00 00 00 00 00 03 00 00");
    auto ca = a->take(ev::kUserConfirmationRequest);
    auto cb = b->take(ev::kUserConfirmationRequest);
    ASSERT_EQ(ca.size(), 1u);
    ASSERT_EQ(cb.size(), 1u);
    // The first six octets are the address of the other end and so differ between the hosts. The
    // rest is the number that the two users would compare.
    EXPECT_EQ(Bytes(ca[0].begin() + 6, ca[0].end()), Bytes(cb[0].begin() + 6, cb[0].end())) << "same six digits";
    // Both hosts have to confirm, and the results are read only after both replies have crossed.
    b->command(op::kUserConfirmationRequestReply, hex("0A 00 00 00 00 00"));
    a->command(op::kUserConfirmationRequestReply, hex("0B 00 00 00 00 00"));
    air.pump();
    EXPECT_EQ(toHex(a->take(ev::kSimplePairingComplete).at(0)), "00 0B 00 00 00 00 00");
    EXPECT_EQ(toHex(b->take(ev::kSimplePairingComplete).at(0)), "00 0A 00 00 00 00 00");
    auto ka = a->take(ev::kLinkKeyNotification);
    auto kb = b->take(ev::kLinkKeyNotification);
    ASSERT_EQ(ka.size(), 1u);
    ASSERT_EQ(kb.size(), 1u);
    // The address is skipped again; the key and the key type behind it must be equal, or a later
    // authentication with the stored keys would fail.
    EXPECT_EQ(Bytes(ka[0].begin() + 6, ka[0].end()), Bytes(kb[0].begin() + 6, kb[0].end()));
    // Closes the Authentication Requested that began the pairing. It comes in addition to Simple
    // Pairing Complete, and a host waits for it.
    EXPECT_EQ(toHex(a->take(ev::kAuthenticationComplete).at(0)), "00 01 00");
}

TEST_F(TwoControllers, AdvertisingScanningAndScanResponses) {
    // Both ends of the interval are 0x0020 × 0.625 ms = 20 ms. Advertising type 0 is connectable
    // and scannable, and 07 near the end selects all three advertising channels.
    b->command(op::kLeSetAdvertisingParameters, hex("20 00 20 00 00 00 00 00 00 00 00 00 00 07 00"));
    Bytes data = hex("03 02 01 06");
    // The command takes a length octet and always 31 octets of data, so the buffer is padded to
    // 32. Only the three octets that the length names appear in the report.
    data.resize(32, 0);
    b->command(op::kLeSetAdvertisingData, data);
    Bytes rsp = hex("05 04 09 42 65 74");
    rsp.resize(32, 0);
    b->command(op::kLeSetScanResponseData, rsp);
    b->command(op::kLeSetAdvertisingEnable, hex("01"));
    // The leading 01 selects active scanning. A passive scanner sends no scan request and would
    // never see the scan response expected below.
    a->command(op::kLeSetScanParameters, hex("01 10 00 10 00 00 00"));
    a->command(op::kLeSetScanEnable, hex("01 01"));
    a->host.clear();
    // Enough for about ten advertisements at 20 ms, so the count of two below really tests the
    // duplicate filter.
    air.advanceBy(200);
    auto reports = a->take(ev::kLeMeta, hci::le_event::kAdvertisingReport);
    ASSERT_EQ(reports.size(), 2u) << "duplicates filtered: one report and one scan response";
    // Subevent 02, one report, event type 00, public address, data length 3, the data, and the
    // signal strength C4 = -60 dBm. The scan response below differs in its event type 04 and its
    // data.
    EXPECT_EQ(toHex(reports[0]), "02 01 00 00 0B 00 00 00 00 00 03 02 01 06 C4");
    EXPECT_EQ(toHex(reports[1]), "02 01 04 00 0B 00 00 00 00 00 05 04 09 42 65 74 C4");
    a->command(op::kLeSetScanEnable, hex("00 00"));
    a->host.clear();
    air.advanceBy(100);
    EXPECT_TRUE(a->take(ev::kLeMeta).empty());
}

TEST_F(TwoControllers, LeConnectionAclAndEncryption) {
    connectLe();
    a->acl(0x0001, hex("01 02 03"), 0x00);
    EXPECT_EQ(toHex(a->take(ev::kNumberOfCompletedPackets).at(0)), "01 01 00 01 00");
    air.pump();
    EXPECT_EQ(toHex(b->takeAcl().at(0)), "01 20 03 00 01 02 03");
    b->acl(0x0001, hex("04"), 0x00);
    air.pump();
    EXPECT_EQ(toHex(a->takeAcl().at(0)), "01 20 01 00 04");
    // The LE buffer holds 251 octets, as LE Read Buffer Size reports with FB 00, so this is the
    // shortest packet that is too long.
    Bytes tooLong(252, 0);
    a->acl(0x0001, tooLong, 0x00);
    EXPECT_TRUE(a->take(ev::kNumberOfCompletedPackets).empty()) << "longer than the LE buffer";

    const std::string ltk = "0F 0E 0D 0C 0B 0A 09 08 07 06 05 04 03 02 01 00";
    // The handle is followed by eight octets of random number, two of diversifier and the key. The
    // peer's host is shown the first three to look up its key, and never the key itself.
    a->command(op::kLeStartEncryption, hex("01 00 11 22 33 44 55 66 77 88 99 AA " + ltk));
    EXPECT_EQ(toHex(a->take(ev::kCommandStatus).at(0)), "00 01 19 20");
    air.pump();
    EXPECT_EQ(toHex(b->take(ev::kLeMeta, hci::le_event::kLongTermKeyRequest).at(0)),
              "05 01 00 11 22 33 44 55 66 77 88 99 AA");
    b->command(op::kLeLongTermKeyRequestReply, hex("01 00 " + ltk));
    // Answered before any frame moves. This says only that the reply was taken; whether the keys
    // match shows later, in Encryption Change.
    EXPECT_EQ(toHex(b->take(ev::kCommandComplete).at(0)), "01 1A 20 00 01 00");
    air.pump();
    EXPECT_EQ(toHex(a->take(ev::kEncryptionChange).at(0)), "00 01 00 01");
    air.pump();
    EXPECT_EQ(toHex(b->take(ev::kEncryptionChange).at(0)), "00 01 00 01");

    // Again with a key the peripheral does not share: the link is lost.
    a->command(op::kLeStartEncryption, hex("01 00 11 22 33 44 55 66 77 88 99 AA " + ltk));
    air.pump();
    b->command(op::kLeLongTermKeyRequestReply, hex("01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"));
    air.pump();
    // A wrong key ends in the loss of the link with 3D, a failed integrity check, on both sides,
    // and not in an Encryption Change with an error status.
    EXPECT_EQ(toHex(a->take(ev::kDisconnectionComplete).at(0)), "00 01 00 3D");
    air.pump();
    EXPECT_EQ(toHex(b->take(ev::kDisconnectionComplete).at(0)), "00 01 00 3D");
}

// A new LE link: both controllers extend data length, so each reports the
// longest lengths at once; each whose host asked for LE 2M reports the move
// to it. Read Remote Version Information works on the link.
TEST_F(TwoControllers, NewLeLinkExchangesLengthsAndMovesTo2m) {
    // The first octet would mark a direction as having no preference; 00 means both count. 02 and
    // 02 then ask for LE 2M in sending and receiving.
    a->command(op::kLeSetDefaultPhy, hex("00 02 02"));
    EXPECT_EQ(toHex(a->take(ev::kCommandComplete).at(0)), "01 31 20 00");
    b->command(op::kLeSetDefaultPhy, hex("03 00 00")); // no preference
    b->command(op::kLeSetAdvertisingParameters, hex("20 00 20 00 00 00 00 00 00 00 00 00 00 07 00"));
    b->command(op::kLeSetAdvertisingEnable, hex("01"));
    a->command(op::kLeCreateConnection,
               hex("60 00 30 00 00 00 0B 00 00 00 00 00 00 18 00 28 00 00 00 2A 00 00 00 00 00"));
    air.advanceBy(50);
    // 251 octets and 0x0848 = 2120 microseconds in each direction, the values that LE Read Maximum
    // Data Length reports.
    EXPECT_EQ(toHex(a->take(ev::kLeMeta, hci::le_event::kDataLengthChange).at(0)), "07 01 00 FB 00 48 08 FB 00 48 08");
    EXPECT_EQ(toHex(b->take(ev::kLeMeta, hci::le_event::kDataLengthChange).at(0)), "07 01 00 FB 00 48 08 FB 00 48 08");
    EXPECT_EQ(toHex(a->take(ev::kLeMeta, hci::le_event::kPhyUpdateComplete).at(0)), "0C 00 01 00 02 02");
    EXPECT_TRUE(b->take(ev::kLeMeta, hci::le_event::kPhyUpdateComplete).empty()) << "its host asked for no PHY";

    a->host.clear();
    a->command(op::kReadRemoteVersionInformation, hex("01 00"));
    // No pump is needed from here on: the peer's version is already known on this side when the
    // host asks.
    EXPECT_EQ(toHex(a->take(ev::kCommandStatus).at(0)), "00 01 1D 04");
    EXPECT_EQ(a->take(ev::kReadRemoteVersionInformationComplete).size(), 1u);
}

// Two LE links between the same controllers (the peripheral advertised from
// a new random address for the second): a Disconnect ends the one it names.
TEST_F(TwoControllers, DisconnectEndsTheNamedOfTwoLeLinks) {
    connectLe();
    // The order matters. Advertising from a random address is refused while none is set, and
    // setting one is refused while advertising runs, so the address goes in first.
    b->command(op::kLeSetRandomAddress, hex("01 02 03 04 05 C6"));
    b->command(op::kLeSetAdvertisingParameters, hex("20 00 20 00 00 01 00 00 00 00 00 00 00 07 00"));
    b->command(op::kLeSetAdvertisingEnable, hex("01"));
    // The peer's address type is now 01, random, followed by the new address. With type 00 the
    // advertiser would not match.
    a->command(op::kLeCreateConnection,
               hex("60 00 30 00 00 01 01 02 03 04 05 C6 00 18 00 28 00 00 00 2A 00 00 00 00 00"));
    air.advanceBy(50);
    // Makes sure that both sides have the second link before it is ended; without it a failed
    // connection would look like a wrong disconnect.
    ASSERT_EQ(a->take(ev::kLeMeta, hci::le_event::kConnectionComplete).size(), 1u);
    ASSERT_EQ(b->take(ev::kLeMeta, hci::le_event::kConnectionComplete).size(), 1u);
    a->host.clear();
    b->host.clear();
    a->command(op::kDisconnect, hex("02 00 13"));
    air.pump();
    EXPECT_EQ(toHex(b->take(ev::kDisconnectionComplete).at(0)), "00 02 00 13") << "the second link, not the first";
}

TEST_F(TwoControllers, LeCreateConnectionCancelled) {
    a->command(op::kLeCreateConnection,
               hex("60 00 30 00 00 00 0B 00 00 00 00 00 00 18 00 28 00 00 00 2A 00 00 00 00 00"));
    air.advanceBy(100);
    EXPECT_TRUE(a->take(ev::kLeMeta).empty()) << "nobody advertises";
    // The attempt runs until the host cancels it. Its end takes two events: success for the cancel
    // itself, then an LE Connection Complete whose second octet, behind the subevent, is status
    // 02. With no attempt running, the same command gives 0C, as in kInitChain.
    a->command(op::kLeCreateConnectionCancel);
    EXPECT_EQ(toHex(a->take(ev::kCommandComplete).at(0)), "01 0E 20 00");
    EXPECT_EQ(a->take(ev::kLeMeta, hci::le_event::kConnectionComplete).at(0)[1], 0x02);
}

// Alpha's host has one ACL buffer and flow control on; Beta sends two
// packets: the first is given, the second held.
void twoPacketsForOneHostBuffer(Air& air, Harness& a, Harness& b) {
    // Packets of up to 0x0400 = 1024 octets of ACL and 0x40 = 64 of SCO data, with one buffer for
    // each kind. The link with handle 0x0001 must already be up on both sides.
    a.command(op::kHostBufferSize, hex("00 04 40 01 00 01 00"));
    a.command(op::kSetControllerToHostFlowControl, hex("01"));
    b.acl(0x0001, hex("01"));
    b.acl(0x0001, hex("02"));
    air.pump();
    // takeAcl() only empties the test's own list. To the controller the buffer is still in use
    // until the host sends Host Number Of Completed Packets.
    EXPECT_EQ(a.takeAcl().size(), 1u);
}

TEST_F(TwoControllers, HostFlowControlHoldsAclUntilTheHostFreesBuffers) {
    connectClassic();
    twoPacketsForOneHostBuffer(air, *a, *b);
    a->host.clear();
    a->command(op::kHostNumberOfCompletedPackets, hex("01 01 00 01 00"));
    EXPECT_TRUE(a->take(ev::kCommandComplete).empty()) << "no event unless in error";
    auto next = a->takeAcl();
    ASSERT_EQ(next.size(), 1u);
    // The payload is 02, the later of the two packets, so the one held back is the one released.
    EXPECT_EQ(toHex(next[0]), "01 20 01 00 02");
}

// What the host is given as it frees buffers: never more packets than it
// said it has buffers for, whichever command came first, and each freed
// buffer lets one held packet through.
TEST_F(TwoControllers, HostFlowControlGivesNoMoreThanTheHostBuffers) {
    connectClassic();
    // The reverse of the order in twoPacketsForOneHostBuffer(): control is on before the number of
    // buffers is known.
    a->command(op::kSetControllerToHostFlowControl, hex("01"));
    a->command(op::kHostBufferSize, hex("00 04 40 02 00 01 00")); // two ACL buffers
    a->host.clear();
    auto peerSends = [&](int n) {
        for (int i = 0; i < n; ++i) b->acl(0x0001, Bytes{uint8_t(i)});
        air.pump();
    };
    auto hostFrees = [&](int n) {
        a->command(op::kHostNumberOfCompletedPackets, Bytes{0x01, 0x01, 0x00, uint8_t(n), 0x00});
    };
    // The steps are one sequence, each starting from what the last one left. Three packets fill
    // two buffers and one is held; a freed buffer lets it through. Two more are held and go one by
    // one. Both buffers are then in use, so "ten freed" can give back only two, and of the next
    // three packets two pass. Counting all ten would let three through.
    struct Step {
        const char* what;
        std::function<void()> act;
        size_t delivered;
    } steps[] = {
        {"three sent, two buffers", [&] { peerSends(3); }, 2},
        {"one freed: the held one", [&] { hostFrees(1); }, 1},
        {"two sent, none free", [&] { peerSends(2); }, 0},
        {"one freed: one of two held", [&] { hostFrees(1); }, 1},
        {"one freed: the last held", [&] { hostFrees(1); }, 1},
        {"ten freed of two buffers", [&] { hostFrees(10); }, 0},
        {"three sent after too many freed", [&] { peerSends(3); }, 2},
    };
    for (const auto& s : steps) {
        s.act();
        EXPECT_EQ(a->takeAcl().size(), s.delivered) << s.what;
        // Freeing more than was in use is not reported either; the surplus is simply not counted.
        EXPECT_TRUE(a->take(ev::kCommandComplete).empty()) << s.what;
    }
}

// Reset turns controller-to-host flow control off and forgets what it held.
TEST_F(TwoControllers, ResetEndsHostFlowControlAndDropsHeldPackets) {
    connectClassic();
    twoPacketsForOneHostBuffer(air, *a, *b);
    a->command(op::kReset);
    b->command(op::kReset);
    air.pump();
    // Reset has put the event masks back to their defaults, so they are opened again before
    // connecting. This also empties `host`, and what is read below comes from the new link.
    a->unmaskAll();
    b->unmaskAll();
    connectClassic();
    // The command that released the held packet in the test further up. The new link has the same
    // handle 0x0001, so a packet kept across the Reset would come out here.
    a->command(op::kHostNumberOfCompletedPackets, hex("01 01 00 01 00"));
    EXPECT_TRUE(a->takeAcl().empty()) << "a packet of the link before the reset";
    b->acl(0x0001, hex("03"));
    b->acl(0x0001, hex("04"));
    air.pump();
    auto got = a->takeAcl();
    ASSERT_EQ(got.size(), 2u) << "no credits are counted after reset";
    EXPECT_EQ(toHex(got[1]), "01 20 01 00 04");
}

// Command Complete, Command Status and Number Of Completed Packets have no
// bit of their own in the event mask: a host that masks everything still
// gets them, and nothing else.
TEST_F(TwoControllers, AnEmptyEventMaskKeepsTheFlowControlEvents) {
    connectClassic();
    a->command(op::kSetEventMask, hex("00 00 00 00 00 00 00 00"));
    EXPECT_EQ(toHex(a->take(ev::kCommandComplete).at(0)), "01 01 0C 00");
    a->acl(0x0001, hex("68 69"));
    EXPECT_EQ(toHex(a->take(ev::kNumberOfCompletedPackets).at(0)), "01 01 00 01 00");
    a->command(op::kDisconnect, hex("01 00 13"));
    EXPECT_EQ(toHex(a->take(ev::kCommandStatus).at(0)), "00 01 06 04");
    air.pump();
    EXPECT_TRUE(a->take(ev::kDisconnectionComplete).empty());
    // Each take() above removed the events it found, so whatever is left now would have got past
    // the mask.
    EXPECT_TRUE(a->host.empty());
}

// A Reset tells its own host nothing about the links it drops. The peer gets reason 08, as if the
// other side had gone out of range.
TEST_F(TwoControllers, ResetDropsLinksAndThePeerSeesATimeout) {
    connectClassic();
    a->command(op::kReset);
    air.pump();
    EXPECT_TRUE(a->take(ev::kDisconnectionComplete).empty());
    EXPECT_EQ(toHex(b->take(ev::kDisconnectionComplete).at(0)), "00 01 00 08");
}

TEST_F(TwoControllers, SynchronousConnection) {
    connectClassic();
    // Handle, 0x1F40 = 8000 octets per second each way, latency FFFF for no limit, voice setting
    // 0x0060, retransmission FF for no preference, and packet types 0x003F, which include the eSCO
    // ones. The request at the peer therefore has link type 02.
    a->command(op::kSetupSynchronousConnection, hex("01 00 40 1F 00 00 40 1F 00 00 FF FF 60 00 FF 3F 00"));
    air.pump();
    EXPECT_EQ(toHex(b->take(ev::kConnectionRequest).at(0)), "0A 00 00 00 00 00 0C 02 5A 02");
    b->command(op::kAcceptSynchronousConnectionRequest,
               hex("0A 00 00 00 00 00 40 1F 00 00 40 1F 00 00 FF FF 60 00 FF 3F 00"));
    air.pump();
    // The synchronous link gets a handle of its own, 0x0002. Then come the address, link type 02
    // for eSCO, interval 6, retransmission window 2, packets of 0x0040 = 64 octets each way, and
    // air mode 02.
    EXPECT_EQ(toHex(a->take(ev::kSynchronousConnectionComplete).at(0)),
              "00 02 00 0B 00 00 00 00 00 02 06 02 40 00 40 00 02");
    EXPECT_EQ(b->take(ev::kSynchronousConnectionComplete).at(0)[0], 0x00);
    b->host.clear();
    // A synchronous packet has a three-octet head: two for the handle and one for the length.
    a->core.fromHost(hci::kSco, hex("02 00 03 AA BB CC"));
    air.pump();
    ASSERT_EQ(b->host.size(), 1u);
    EXPECT_EQ(toHex(b->host[0].bytes), "02 00 03 AA BB CC");
    EXPECT_TRUE(a->take(ev::kNumberOfCompletedPackets).empty()) << "synchronous flow control is off";
    // Synchronous credits come only once the host asks for them. The same kind of packet now gives
    // one for handle 0x0002, at once and without a pump.
    a->command(op::kWriteSynchronousFlowControlEnable, hex("01"));
    a->core.fromHost(hci::kSco, hex("02 00 01 DD"));
    EXPECT_EQ(toHex(a->take(ev::kNumberOfCompletedPackets).at(0)), "01 02 00 01 00");
    a->command(op::kDisconnect, hex("01 00 13"));
    air.pump();
    EXPECT_EQ(a->take(ev::kDisconnectionComplete).size(), 2u) << "the SCO link goes with its ACL";
    EXPECT_EQ(b->take(ev::kDisconnectionComplete).size(), 2u);
}

// A peer whose link manager refuses eSCO: the eSCO request fails at once
// with Unsupported Remote Feature and its host never hears of it; SCO goes.
class RefusingEscoPeer : public TwoControllers {
protected:
    ControllerConfig config(const std::string& address, const std::string& name) override {
        ControllerConfig c = configWith(address, name);
        // Set for one side only, so the refusal has to come from the peer and not from the
        // controller that asks.
        c.refuseEsco = name == "Beta";
        return c;
    }
};

TEST_F(RefusingEscoPeer, RefusesEscoButTakesSco) {
    connectClassic();
    a->command(op::kSetupSynchronousConnection, hex("01 00 40 1F 00 00 40 1F 00 00 FF FF 60 00 FF 3F 00"));
    air.pump();
    EXPECT_TRUE(b->take(ev::kConnectionRequest).empty());
    auto refused = a->take(ev::kSynchronousConnectionComplete);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0][0], 0x1A);
    // Packet types 0x03C6: bits 1 and 2 allow HV2 and HV3, and bits 6 to 9 rule out the faster
    // eSCO packets. No eSCO type is left, so the peer sees a request of link type 00, SCO.
    a->command(op::kSetupSynchronousConnection, hex("01 00 40 1F 00 00 40 1F 00 00 FF FF 60 00 FF C6 03"));
    air.pump();
    EXPECT_EQ(toHex(b->take(ev::kConnectionRequest).at(0)), "0A 00 00 00 00 00 0C 02 5A 00");
}

} // namespace
} // namespace tessel::btc::testing
