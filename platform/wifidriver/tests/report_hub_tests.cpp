// The report hub as a client of its user client sees it: the interest list
// (method 2), the refresh (method 3), the mapped buffer and their errors.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/deviceports/deviceports.h"
#include "platform/deviceports/user_client.h"
#include "platform/wifidriver/report_hub.h"

namespace tessel::wifidriver {
namespace {

namespace dp = tessel::deviceports;

constexpr uint64_t kFrames = 0x5478467200000000, kPower = 0x5077720000000000;
// The frames type holds 1 in both its 32-bit halves and the power type holds 2, matching the one
// and two 64-byte elements expected of these channels in the mapped buffer.
constexpr uint64_t kFramesType = 1 | (uint64_t(1) << 32), kPowerType = 2 | (uint64_t(2) << 32);

struct Entry {
    uint64_t driver, channel, type;
};

// A count, four bytes of padding, then the entries; `count` may say more
// than there are.
std::vector<uint8_t> interestList(const std::vector<Entry>& entries, uint32_t count) {
    // With one entry the list is 32 bytes, with two it is 56; the zero fill supplies the padding
    // after the count.
    std::vector<uint8_t> out(8 + 24 * entries.size(), 0);
    // The count comes from the parameter and not from the vector's size, so a test can claim two
    // entries in a 32-byte list.
    std::memcpy(out.data(), &count, 4);
    for (size_t k = 0; k < entries.size(); ++k) {
        // Entry 0 starts at byte 8 and entry 1 at byte 32, so the second entry's channel is at 40
        // and its type at 48.
        std::memcpy(out.data() + 8 + 24 * k, &entries[k].driver, 8);
        std::memcpy(out.data() + 16 + 24 * k, &entries[k].channel, 8);
        std::memcpy(out.data() + 24 + 24 * k, &entries[k].type, 8);
    }
    return out;
}

// Runs a hub with two channels and one open client for each test. If an assertion in SetUp fails,
// gtest skips the test body but still calls TearDown, where resetting a null pointer does nothing.
class ReportHubTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dp::writeDescription(*prim::dict({{"DeviceTree", prim::dict({{"name", "device-tree"}})}})).ok());
        // The two channels differ on purpose: the first has a name, subgroup and configuration but
        // leaves its unit at the default, while the second has just a group and a unit. The legend
        // test relies on that difference.
        hub_ = std::make_unique<ReportHub>(
            "CorvexWLANReports",
            std::vector<ReportChannel>{{.id = kFrames,
                                        .type = kFramesType,
                                        .name = "TxFrames",
                                        .group = "Stats",
                                        .subgroup = "Tx",
                                        .config = {1, 2, 3}},
                                       {.id = kPower, .type = kPowerType, .group = "Power", .unit = 1}});
        ASSERT_TRUE(hub_->start());
        ASSERT_EQ(dp::UserClient::open(dp::matchingService(dp::Matching::byName("IOReportHub")), 0, &client_),
                  dp::kReturnSuccess);
    }
    void TearDown() override {
        // The client goes before the hub it was opened on, the reverse of the order in SetUp.
        client_.reset();
        hub_.reset();
    }
    // The list travels as the call's byte input, with no scalars.
    dp::Return configure(const std::vector<uint8_t>& list) { return client_->call(2, {}, list, 1).status; }
    // The memory type is the call's single scalar; the default is the one the hub accepts, and
    // tests pass another to see it refused.
    dp::Return refresh(uint64_t memoryType = ReportHub::kMemoryType) {
        const uint64_t scalars[] = {memoryType};
        return client_->call(3, scalars).status;
    }

    std::unique_ptr<ReportHub> hub_;
    std::shared_ptr<dp::UserClient> client_;
};

TEST_F(ReportHubTest, InterestListsAndRefreshesOutsideTheHubsChannelsAreRefused) {
    const uint64_t id = hub_->driverID();
    // A list whose bytes cannot hold what it claims is a bad argument: 4 bytes end before the
    // 8-byte header does, and a count of 2 needs 56 bytes where 32 are given. A well-formed list
    // that names no channel of this hub, the empty one included, is not found.
    const struct {
        const char* what;
        std::vector<uint8_t> list;
        dp::Return expected;
    } cases[] = {
        {"shorter than its count", std::vector<uint8_t>(4, 0), dp::kReturnBadArgument},
        {"a count past its entries", interestList({{id, kFrames, kFramesType}}, 2), dp::kReturnBadArgument},
        {"another driver's channel", interestList({{id + 1, kFrames, kFramesType}}, 1), dp::kReturnNotFound},
        {"a channel the driver has not", interestList({{id, 0x99, kFramesType}}, 1), dp::kReturnNotFound},
        {"no entries", interestList({}, 0), dp::kReturnNotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(configure(c.list), c.expected);
    }
    // Nothing asked for yet: nothing to refresh or map.
    EXPECT_EQ(refresh(), dp::kReturnNotReady);
    dp::MemoryMapping mapping;
    EXPECT_EQ(client_->mapMemory(ReportHub::kMemoryType, &mapping), dp::kReturnBadArgument);

    // This first accepted list comes after the checks above, so they also show that the refused
    // lists left nothing configured.
    ASSERT_EQ(configure(interestList({{id, kPower, kPowerType}}, 1)), dp::kReturnSuccess);
    // Asked again with a list in place, so the refusal can only be due to the memory type.
    EXPECT_EQ(refresh(2), dp::kReturnBadArgument) << "another memory type";
    EXPECT_EQ(client_->mapMemory(2, &mapping), dp::kReturnBadArgument) << "another memory type";
    EXPECT_EQ(refresh(), dp::kReturnSuccess);
    ASSERT_EQ(client_->mapMemory(ReportHub::kMemoryType, &mapping), dp::kReturnSuccess);
    // The frames channel was not in the list, so it takes no room: 128 bytes, not 192.
    EXPECT_EQ(mapping.size(), 2u * 64) << "one element per state";
}

// Each element carries the driver, channel and type ahead of its timestamp
// and four values; a value outside an element's slots changes nothing.
TEST_F(ReportHubTest, EachElementCarriesItsChannelAndOnlyItsOwnSlots) {
    const uint64_t id = hub_->driverID();
    ASSERT_EQ(configure(interestList({{id, kFrames, kFramesType}, {id, kPower, kPowerType}}, 2)),
              dp::kReturnSuccess);
    // The arguments are channel, element, slot and value, so this 100 lands in word 4 of the
    // frames element, after three identity words and the timestamp.
    hub_->setValue(kFrames, 0, 0, 100);
    hub_->setTimestamp(kPower, 0, 7);
    for (uint32_t s = 0; s < 4; ++s) hub_->setValue(kPower, 0, s, 10 + s);
    hub_->setValue(kPower, 0, 4, 99);     // past the slots: would be element 1's timestamp
    hub_->setValue(kPower, 2, 0, 99);     // past the elements
    hub_->setTimestamp(kPower, 2, 99);
    hub_->setValue(0x99, 0, 0, 99);       // no such channel
    // The refresh follows the last set, so a stray write from the refused calls above would show
    // in the mapped words too.
    ASSERT_EQ(refresh(), dp::kReturnSuccess);
    dp::MemoryMapping mapping;
    ASSERT_EQ(client_->mapMemory(ReportHub::kMemoryType, &mapping), dp::kReturnSuccess);
    ASSERT_EQ(mapping.size(), 3u * 64);
    // 192 bytes make 24 words, eight per element; copying them out avoids relying on the mapping's
    // alignment.
    std::vector<uint64_t> words(mapping.size() / 8);
    std::memcpy(words.data(), mapping.bytes().data(), mapping.size());
    // Elements follow the order of the interest list, so the power channel's two start at words 8
    // and 16.
    const std::vector<uint64_t> expected = {
        id, kFrames, kFramesType, 0, 100, 0, 0, 0,     // the frames channel's one element
        id, kPower, kPowerType, 7, 10, 11, 12, 13,     // the power channel's first state
        id, kPower, kPowerType, 0, 0, 0, 0, 0,         // and its second, untouched
    };
    EXPECT_EQ(words, expected);
}

// The reporting driver's registry entry: a public legend of one group per
// channel, with what the channel has of a subgroup, a name and a
// configuration.
TEST_F(ReportHubTest, TheLegendNamesEachChannelWithWhatItHas) {
    // The reporting driver is found under the name given to the hub's constructor, while clients
    // open IOReportHub. Its registry ID is the driver number that interest entries must carry.
    auto reporter = dp::matchingService(dp::Matching::byName("CorvexWLANReports"));
    ASSERT_TRUE(reporter.valid());
    EXPECT_EQ(reporter.registryId(), hub_->driverID());
    auto isPublic = prim::cast<prim::Boolean>(reporter.property("IOReportLegendPublic"));
    ASSERT_TRUE(isPublic);
    EXPECT_TRUE(isPublic->value());
    auto legend = prim::cast<prim::Array>(reporter.property("IOReportLegend"));
    ASSERT_TRUE(legend);
    // What a channel lacks is left out, not written empty: the power group has no subgroup or
    // configuration key, and its channel array has two items where the frames one has three. The
    // unit is present even when it is 0.
    const auto expected = prim::array({
        prim::dict({{"IOReportGroupName", "Stats"},
                    {"IOReportSubGroupName", "Tx"},
                    {"IOReportChannelInfo", prim::dict({{"IOReportChannelUnit", prim::Number::fromUInt(0)},
                                                        {"IOReportChannelConfig", prim::Data::make(std::vector<uint8_t>{1, 2, 3})}})},
                    {"IOReportChannels", prim::array({prim::array({prim::Number::fromUInt(kFrames),
                                                                   prim::Number::fromUInt(kFramesType), "TxFrames"})})}}),
        prim::dict({{"IOReportGroupName", "Power"},
                    {"IOReportChannelInfo", prim::dict({{"IOReportChannelUnit", prim::Number::fromUInt(1)}})},
                    {"IOReportChannels", prim::array({prim::array({prim::Number::fromUInt(kPower),
                                                                   prim::Number::fromUInt(kPowerType)})})}}),
    });
    EXPECT_TRUE(legend->isEqual(*expected)) << legend->description();
}

} // namespace
} // namespace tessel::wifidriver
