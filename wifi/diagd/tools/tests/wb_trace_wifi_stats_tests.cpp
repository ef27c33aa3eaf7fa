// The channel choice of the Wi-Fi statistics items over a registry
// description of drivers with legends, and the file item 62 writes when
// there is nothing to measure.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "platform/base/paths.h"
#include "platform/deviceports/deviceports.h"
#include "platform/testing/testing.h"
#include "wifi/diagd/tools/tests/wb_trace_test_context.h"
#include "wifi/diagd/tools/wb_trace_log_items.h"
#include "wifi/driverapi/ioreport/ioreport.h"

namespace tessel::brisance {
namespace {

namespace fs = std::filesystem;
namespace io = tessel::ioreport;
using tracetest::TraceTestContext;
using tracetest::traceItem;

struct Channel {
    uint64_t id;
    uint16_t categories;
    const char* name;
    const char* group;
    const char* subgroup = "";
};

prim::Ref<prim::Dictionary> legendProperties(std::initializer_list<Channel> channels) {
    auto groups = prim::Array::make();
    for (const auto& c : channels) {
        auto entry = prim::dict({{"IOReportGroupName", c.group}});
        if (*c.subgroup) entry->set("IOReportSubGroupName", c.subgroup);
        entry->set("IOReportChannelInfo", prim::dict({{"IOReportChannelUnit", 0}}));
        entry->set("IOReportChannels",
                   prim::array({prim::array({prim::Number::fromUInt(c.id),
                                             prim::Number::fromUInt(io::IOReportMakeChannelType(1, c.categories, 1)),
                                             c.name})}));
        groups->append(entry);
    }
    return prim::dict({{"IOReportLegendPublic", true}, {"IOReportLegend", groups}});
}

prim::Ref<prim::Dictionary> service(const char* name, const char* cls, prim::Ref<prim::Dictionary> properties,
                                    prim::Ref<prim::Array> children = nullptr) {
    auto s = prim::dict({{"name", name}, {"class", cls}});
    if (properties) s->set("properties", properties);
    if (children) s->set("children", children);
    return s;
}

std::set<std::string> channelNames(const prim::Ref<prim::Dictionary>& collection) {
    std::set<std::string> names;
    io::IOReportIterate(collection, [&](const prim::Ref<prim::Dictionary>& channel) {
        if (auto name = io::IOReportChannelGetChannelName(channel)) names.insert(name->value());
        return io::kIOReportIterOk;
    });
    return names;
}

// The controller below a device-tree node that reports too; the PCIe port
// whose first-child chain ends at the link's driver; the power manager's
// system channels.
void describeRegistry(bool withPCIe, bool controllerReports = true) {
    auto wlanNode = prim::dict({{"name", "wlan"}, {"properties", legendProperties({{1, 1, "NodeCounter", "Node"}})}});
    wlanNode->set("services",
                  prim::array({service("wlan-controller", "IO80211Controller",
                                       controllerReports ? legendProperties({{2, 1, "TxFrames", "Chip"}}) : nullptr)}));
    auto services = prim::Array::make();
    if (withPCIe) {
        services->append(service(
            "pcie-port", "cpcie", legendProperties({{10, 1, "PortCounter", "Port"}}),
            prim::array({service("pcie-bridge", "PCIBridge", legendProperties({{11, 1, "BridgeCounter", "Bridge"}}),
                                 prim::array({service("pcie-link", "PCILink",
                                                      legendProperties({{12, 1, "LinkCounter", "Link"}}))})),
                         service("pcie-other", "PCIBridge", legendProperties({{13, 1, "SiblingCounter", "Sib"}}))})));
    }
    services->append(service("pmgr", "PowerManager",
                             legendProperties({
                                 {20, 2, "EnergyA", "SoC Energy Model"},
                                 {21, 2, "CpuA", "cpu stats", "CPU Core Performance States"},
                                 {22, 2, "VoltA", "PMGR", "Voltage Domain Performance States"},
                                 {23, 2, "ThermalA", "Thermal"},
                                 {24, 1, "EnergyWrongCategory", "Energy Model"},
                                 {25, 6, "EnergyB", "energy model"},
                             })));
    auto description = prim::dict({{"DeviceTree", prim::dict({{"name", "device-tree"},
                                                              {"children", prim::array({wlanNode})}})},
                                   {"Services", services}});
    ASSERT_TRUE(deviceports::writeDescription(*description).ok());
    deviceports::reload();
}

TEST(TraceWiFiStats, TheSubscriptionTakesTheControllerTheLinkAndTheSystemChannels) {
    describeRegistry(true);
    auto channels = WBWiFiStatsDesiredChannels();
    ASSERT_TRUE(channels);
    EXPECT_EQ(channelNames(channels),
              (std::set<std::string>{"TxFrames", "NodeCounter", "LinkCounter", "BridgeCounter", "PortCounter",
                                     "EnergyA", "EnergyB", "CpuA", "VoltA"}));
}

TEST(TraceWiFiStats, WithoutAPCIeLinkTheControllerAndSystemChannelsRemain) {
    describeRegistry(false);
    auto channels = WBWiFiStatsDesiredChannels();
    ASSERT_TRUE(channels);
    EXPECT_EQ(channelNames(channels),
              (std::set<std::string>{"TxFrames", "NodeCounter", "EnergyA", "EnergyB", "CpuA", "VoltA"}));
}

TEST(TraceWiFiStats, AControllerWithoutALegendGivesTheChannelsOfItsParents) {
    describeRegistry(false, false);
    auto channels = WBWiFiStatsDesiredChannels();
    ASSERT_TRUE(channels);
    EXPECT_EQ(channelNames(channels), (std::set<std::string>{"NodeCounter", "EnergyA", "EnergyB", "CpuA", "VoltA"}));
}

class TraceWiFiStatsItems : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tracetest::installPlatformTools());
        static int n = 0;
        out_ = paths::resolve("var/run/wifistats-" + std::to_string(++n));
        fs::remove_all(out_);
        fs::create_directories(out_);
    }
    WBLogItemReceiptRef collect(int64_t id, prim::Ref<prim::Dictionary> configuration = nullptr) {
        return context_.collectLogItem(traceItem(id, out_, "5A5A5A5A-0000-4000-8000-000000000001", configuration));
    }
    TraceTestContext context_;
    fs::path out_;
};

TEST_F(TraceWiFiStatsItems, ItemSixtyTwoAloneWritesAnEmptyFile) {
    auto receipt = collect(62);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(WBLogReceiptFiles(receipt), std::vector<std::string>{"wifi_stats.xml"});
    ASSERT_TRUE(fs::exists(out_ / "wifi_stats.xml"));
    EXPECT_EQ(fs::file_size(out_ / "wifi_stats.xml"), 0u);
}

TEST_F(TraceWiFiStatsItems, WithoutAHubItemSixtyOneStillAnswersAndNothingIsMeasured) {
    describeRegistry(false); // channels, but no report hub to subscribe at
    auto pre = collect(61);
    ASSERT_TRUE(pre);
    EXPECT_EQ(WBLogReceiptFiles(pre), std::vector<std::string>{});
    auto post = collect(62, prim::dict({{kWBLogCompressKey, true}}));
    ASSERT_TRUE(post);
    EXPECT_EQ(WBLogReceiptFiles(post), std::vector<std::string>{"wifi_stats.xml.tgz"});
    EXPECT_TRUE(fs::exists(out_ / "wifi_stats.xml.tgz"));
    EXPECT_FALSE(fs::exists(out_ / "wifi_stats.xml"));
}

} // namespace
} // namespace tessel::brisance
