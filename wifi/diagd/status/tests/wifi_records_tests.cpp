// The decoders of driver answers: SSID and BSSID text, the security type,
// spatial streams, the event payloads, and every driver record when its
// answer is good, short or failed.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wifi/diagd/status/wifi_records.h"

namespace brisance::status {
namespace {

// Takes a string_view so that embedded zero bytes survive, provided the caller gives the length,
// as the a\0b case does.
std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// UTF-8 is tried first because almost any byte string can be read as Windows-1252. The bytes c3 a9
// therefore stay one letter, while a lone c3 fails as UTF-8 and becomes U+00C3, written c3 83.
TEST(WiFiSSIDText, DecodesUTF8ThenWindows1252) {
    struct Case {
        std::vector<uint8_t> in;
        std::optional<std::string> out;
    };
    const Case cases[] = {
        {bytes("CoffeeShop"), "CoffeeShop"},
        {bytes("Caf\xc3\xa9"), "Caf\xc3\xa9"},            // valid UTF-8 stays as it is
        {bytes("Caf\xe9"), "Caf\xc3\xa9"},                // Latin text: Windows-1252
        {bytes("\x80uro"), "\xe2\x82\xacuro"},            // 0x80 is the euro sign in 1252
        {bytes(std::string("a\0b", 3)), std::string("a\0b", 3)},
        {{}, std::nullopt},                               // empty: no string
        {{0x81}, std::nullopt},                           // neither UTF-8 nor 1252
        {{0xc3}, "\xc3\x83"},                             // truncated UTF-8 is still 1252
    };
    for (const auto& c : cases) EXPECT_EQ(ssidText(c.in), c.out) << ::testing::PrintToString(c.in);
}

// Each of the six octets is padded to two digits and lowered in case. Anything else gives no
// value: five octets, an octet above ff, or a character that is not a hex digit.
TEST(WiFiBSSIDText, NormalisesEthernetAddresses) {
    struct Case {
        std::string in;
        std::optional<std::string> out;
    };
    // The last row is 12 characters of valid address, a zero byte and 4 more, 17 in all. A parser
    // that stopped at the zero byte would wrongly accept it.
    const Case cases[] = {
        {"0:1b:2:3:4:5", "00:1b:02:03:04:05"},
        {"00:1A:2B:00:00:01", "00:1a:2b:00:00:01"},
        {"ff:ff:ff:ff:ff:ff", "ff:ff:ff:ff:ff:ff"},
        {"", std::nullopt},
        {"garbage", std::nullopt},
        {"0:1b:2:3:4", std::nullopt},
        {"100:1b:2:3:4:5", std::nullopt},
        {"0:1b:2:3:4:zz", std::nullopt},
        {std::string("0:1b:2:3:4:5\0junk", 17), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(bssidText(c.in), c.out) << c.in;
}

// The lower type decides first: 2 is WEP, and the values 0 and 3 are unknown whatever the upper
// type. With lower type 1 the upper type chooses, and for 4 and 8 the group cipher separates the
// mixed WPA/WPA2 types from plain WPA2. An upper type that names no method falls back to the WEP
// flags.
TEST(WiFiSecurityType, FollowsTheAuthenticationTable) {
    struct Case {
        SecurityInputs in;
        int64_t out;
    };
    // Fields that a row leaves out keep their defaults, so each row names only the inputs that
    // matter for its result.
    const Case cases[] = {
        {{.authLower = 2}, kWiFiSecurityWEP},
        {{.authLower = 0}, kWiFiSecurityUnknown},
        {{.authLower = 3, .authUpper = 2}, kWiFiSecurityUnknown},
        {{.authLower = 1, .authUpper = 1}, kWiFiSecurityWPAEnterprise},
        {{.authLower = 1, .authUpper = 2}, kWiFiSecurityWPAPersonal},
        {{.authLower = 1, .authUpper = 4, .groupCipher = 2}, kWiFiSecurityWPAWPA2Enterprise},
        {{.authLower = 1, .authUpper = 4, .groupCipher = 4}, kWiFiSecurityWPA2Enterprise},
        {{.authLower = 1, .authUpper = 8, .groupCipher = 2}, kWiFiSecurityWPAWPA2Personal},
        {{.authLower = 1, .authUpper = 256}, kWiFiSecurityWPA2Personal},
        {{.authLower = 1, .authUpper = 0}, kWiFiSecurityNone},
        {{.authLower = 1, .authUpper = 0, .supportsWEP = true}, kWiFiSecurityWEP},
        {{.authLower = 1, .authUpper = 16, .supplicantState = 4, .supportsDynamicWEP = true}, kWiFiSecurityDynamicWEP},
        // Dynamic WEP needs both the supplicant state and the network's support.
        {{.authLower = 1, .authUpper = 16, .supplicantState = 3, .supportsDynamicWEP = true, .supportsWEP = true},
         kWiFiSecurityWEP},
        {{.authLower = 1, .authUpper = 16, .supplicantState = 4}, kWiFiSecurityNone},
    };
    for (const auto& c : cases)
        EXPECT_EQ(securityType(c.in), c.out) << c.in.authLower << "/" << c.in.authUpper << " cipher " << c.in.groupCipher;
}

// For the Pairlane role, queries run only if the sync state was read without error and says on. A
// failed read stops them even when the record says enabled. For other roles neither input counts.
TEST(WiFiPairlaneQueries, ADisabledOrUnreadableSyncStopsThemOnThePairlaneInterfaceOnly) {
    PairlaneSyncEnabled on = PairlaneSyncEnabled::empty();
    on.enabled = 1;
    // The empty record has enabled at zero, so it serves as the off state unchanged.
    const PairlaneSyncEnabled off = PairlaneSyncEnabled::empty();
    struct Case {
        int32_t role;
        int32_t result;
        PairlaneSyncEnabled sync;
        bool disabled;
    };
    const Case cases[] = {
        {kWiFiRolePairlane, 0, off, true},     {kWiFiRolePairlane, -3903, on, true},
        {kWiFiRolePairlane, 0, on, false},     {0, 0, off, false},
        {0, -3903, off, false},                {3, 0, off, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pairlaneQueriesDisabled(c.role, c.result, c.sync), c.disabled) << c.role << " " << c.result;
}

TEST(WiFiSpatialStreams, GroupsMCSIndexesByEight) {
    // Indexes 1 to 31 give index / 8 + 1, so 7 gives 1, 8 gives 2 and 31 gives 4. Index 0 gives 0
    // and not 1, and values outside the range, 32 and -1, also give 0.
    const std::pair<int64_t, int64_t> cases[] = {{0, 0},  {1, 1},  {7, 1},  {8, 2},  {15, 2}, {16, 3},
                                                 {23, 3}, {24, 4}, {31, 4}, {32, 0}, {-1, 0}};
    for (auto [mcs, streams] : cases) EXPECT_EQ(spatialStreamsForMCS(mcs), streams) << mcs;
}

// The forms are told apart by length, 28 or 8 bytes, and their first byte has opposite meanings: 1
// is link down in the long form and link up in the short one.
TEST(WiFiLinkChange, DecodesTheTwoDriverForms) {
    std::vector<uint8_t> longForm(28, 0);
    longForm[0] = 1;  // link down
    longForm[16] = 1; // involuntary
    uint32_t reason = 7, subreason = 3;
    std::memcpy(&longForm[20], &reason, 4);
    std::memcpy(&longForm[24], &subreason, 4);
    auto down = decodeLinkChange(longForm);
    ASSERT_TRUE(down);
    EXPECT_FALSE(down->up);
    EXPECT_TRUE(down->involuntary);
    EXPECT_EQ(down->reason, 7u);
    EXPECT_EQ(down->subreason, 3u);

    std::vector<uint8_t> shortForm(8, 0);
    // The short form has no involuntary flag and no subreason. The subreason reads as 0, and
    // involuntary is worked out from the reason.
    shortForm[0] = 1; // up
    reason = 8;       // a voluntary leave
    std::memcpy(&shortForm[4], &reason, 4);
    auto up = decodeLinkChange(shortForm);
    ASSERT_TRUE(up);
    EXPECT_TRUE(up->up);
    EXPECT_EQ(up->reason, 8u);
    EXPECT_EQ(up->subreason, 0u);
    EXPECT_FALSE(up->involuntary);
    // Overwrites the low byte of the little-endian reason, turning 8 into 2. That alone makes the
    // change involuntary.
    shortForm[4] = 2;
    EXPECT_TRUE(decodeLinkChange(shortForm)->involuntary);

    // The payloads are filled with ones and differ only in length, so it is the length that gets
    // them refused, including those one byte off either form.
    for (size_t n : {0u, 4u, 7u, 9u, 27u, 29u}) EXPECT_FALSE(decodeLinkChange(std::vector<uint8_t>(n, 1))) << n;
}

TEST(WiFiChannelSwitch, ReadsChannelAndFlagsOnlyFromAWholePayload) {
    // Twenty bytes is the least that holds both fields: the channel at offset 12 and the flags at
    // 16, four bytes each.
    std::vector<uint8_t> data(20, 0);
    uint32_t channel = 36, flags = 0x12;
    std::memcpy(&data[12], &channel, 4);
    std::memcpy(&data[16], &flags, 4);
    auto sw = decodeChannelSwitch(data);
    ASSERT_TRUE(sw);
    EXPECT_EQ(sw->channel, 36u);
    EXPECT_EQ(sw->flags, 0x12u);
    // Dropping one byte cuts only the flags, yet the whole result is refused; a channel without
    // its flags is not reported.
    data.resize(19);
    EXPECT_FALSE(decodeChannelSwitch(data));
    EXPECT_FALSE(decodeChannelSwitch({}));
}

// Every record the interface reads: a good answer is taken whole, a short
// or failed one gives version 1 and zeros.
template <class R>
class WiFiDriverRecordTest : public ::testing::Test {};

using Records = ::testing::Types<PowerRecord, PHYModeRecord, PairlaneSyncEnabled, PairlaneSyncState,
                                 PairlaneSyncChannelSequence, PairlaneStrategy, PairlaneElectionParameters,
                                 PairlanePeerDatabase, PairlaneSocialTimeSlots, PairlaneExtensionStateMachineParameters,
                                 PairlaneElectionID, PairlaneElectionMetric, PairlanePresenceMode, PairlaneGuardTime,
                                 PairlaneAvailabilityWindowAPAlignment, PairlaneRSSIThresholds, PairlaneMasterChannel,
                                 PairlaneSecondaryMasterChannel, PairlaneElectionAlgorithmEnabled, PairlaneAFTXMode,
                                 PairlaneOpMode, PairlanePeerTrafficRegistration, PairlaneStatistics,
                                 PairlaneEncryptionType, PairlaneSyncParameters, PairlaneBTLEStateParameters,
                                 LeakyAPStats>;
// Runs the test below once for each type in Records, so a new driver record is covered only after
// it is added to that list.
TYPED_TEST_SUITE(WiFiDriverRecordTest, Records);

// Looks at the raw bytes, padding included: the leading 32-bit version must be 1 and every byte
// after it zero. This works for any record that starts with its version word.
template <class R>
bool isEmptyRecord(const R& r) {
    auto p = reinterpret_cast<const uint8_t*>(&r);
    uint32_t version;
    std::memcpy(&version, p, 4);
    for (size_t k = 4; k < sizeof(R); ++k)
        if (p[k] != 0) return false;
    return version == 1;
}

TYPED_TEST(WiFiDriverRecordTest, GoodShortAndFailedAnswers) {
    using R = TypeParam;
    std::vector<uint8_t> answer(sizeof(R));
    // The pattern starts 3, 10, 17, 24, so the first word is not 1 and a copied answer cannot pass
    // for the empty record. It also shows that the version in a good answer is taken as it comes.
    for (size_t k = 0; k < answer.size(); ++k) answer[k] = uint8_t(k * 7 + 3);
    auto good = std::make_unique<R>(recordFromAnswer<R>(0, answer));
    EXPECT_EQ(std::memcmp(good.get(), answer.data(), sizeof(R)), 0);

    // One byte too few is enough to give the empty record; no part of the answer is copied.
    auto shortAnswer = std::make_unique<R>(recordFromAnswer<R>(0, std::span(answer).first(sizeof(R) - 1)));
    EXPECT_TRUE(isEmptyRecord(*shortAnswer));
    // The answer has its full length here, so only the error result can make the decoder discard
    // it.
    auto failed = std::make_unique<R>(recordFromAnswer<R>(-3903, answer));
    EXPECT_TRUE(isEmptyRecord(*failed));

    // The zero record differs from the empty one in its version word, 0 against 1, and callers can
    // tell a query that was withheld from one that failed.
    auto zero = std::make_unique<R>(zeroRecord<R>());
    EXPECT_EQ(zero->version, 0u);
    EXPECT_TRUE(isEmptyRecord(R::empty()));
}

} // namespace
} // namespace brisance::status
