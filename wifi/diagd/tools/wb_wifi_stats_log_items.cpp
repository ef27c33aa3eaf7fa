// The Wi-Fi statistics pair: item 61 subscribes to the driver statistics
// channels and takes a first sample, item 62 a second one, and writes the
// difference as "wifi_stats.xml".
#include <chrono>
#include <fstream>
#include <system_error>

#include "platform/deviceports/deviceports.h"
#include "platform/foundation/gnd_task.h"
#include "platform/primlib/plist.h"
#include "wifi/diagd/tools/wb_log_collectors.h"
#include "wifi/diagd/tools/wb_log_files.h"
#include "wifi/diagd/tools/wb_trace_log_items.h"
#include "wifi/driverapi/ioreport/ioreport.h"

namespace tessel::brisance {

namespace fs = std::filesystem;
namespace io = tessel::ioreport;
namespace dp = tessel::deviceports;

namespace {

constexpr uint32_t kQueryOptions = 2;
constexpr uint16_t kSystemCategories = 2;

// The capture of one log manager, between an item 61 and its item 62.
class WiFiStatsCapture final : public WBLogCollectorState {
public:
    io::IOReportSubscriptionRef subscription;
    prim::Ref<prim::Dictionary> channels;
    prim::Ref<prim::Dictionary> base;
    uint64_t baseTicks = 0;
    prim::Ref<prim::Dictionary> delta;
    uint64_t deltaTicks = 0;
};

// The machine's monotonic tick count (nanoseconds).
uint64_t ticks() {
    return uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

WiFiStatsCapture& captureOf(WBLogCollectionContext& ctx) {
    auto& slot = ctx.collectorState(kWBWiFiStatsStateKey);
    auto* capture = dynamic_cast<WiFiStatsCapture*>(slot.get());
    if (!capture) {
        slot = std::make_unique<WiFiStatsCapture>();
        capture = static_cast<WiFiStatsCapture*>(slot.get());
    }
    return *capture;
}

// Adds the channels `entry` and each of its parents publish.
void mergeDriverChannels(const prim::Ref<prim::Dictionary>& collection, dp::Entry entry) {
    for (; entry.valid(); entry = entry.parent(dp::Plane::Service)) {
        auto published = io::IOReportCopyChannelsForDriver(entry, kQueryOptions, nullptr);
        if (published && io::IOReportGetChannelCount(published) > 0)
            io::IOReportMergeChannels(collection, published, nullptr);
    }
}

bool containsIgnoringCase(const prim::Ref<prim::String>& text, std::string_view part) {
    if (!text) return false;
    std::string a = text->value(), b(part);
    for (auto& c : a) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (auto& c : b) c = char(std::tolower(static_cast<unsigned char>(c)));
    return a.find(b) != std::string::npos;
}

enum class Field { Group, SubGroup };

void mergeSystemChannels(const prim::Ref<prim::Dictionary>& collection, Field field, std::string_view part) {
    auto set = io::IOReportCopyChannelsInCategories(kSystemCategories, kQueryOptions, nullptr);
    if (!set || io::IOReportGetChannelCount(set) == 0) return;
    io::IOReportPrune(set, [&](const prim::Ref<prim::Dictionary>& channel) {
        const auto text =
            field == Field::Group ? io::IOReportChannelGetGroup(channel) : io::IOReportChannelGetSubGroup(channel);
        return containsIgnoringCase(text, part) ? io::kIOReportIterOk : io::kIOReportIterSkipped;
    });
    if (io::IOReportGetChannelCount(set) > 0) io::IOReportMergeChannels(collection, set, nullptr);
}

void teardown(WiFiStatsCapture& c) {
    c.baseTicks = 0;
    c.deltaTicks = 0;
    c.base = nullptr;
    c.delta = nullptr;
    c.channels = nullptr;
    c.subscription = nullptr;
}

void setup(WiFiStatsCapture& c) {
    auto collection = WBWiFiStatsDesiredChannels();
    if (!collection) return;
    prim::Ref<prim::Dictionary> delivered;
    c.subscription = io::IOReportCreateSubscription(nullptr, collection, &delivered, 0, nullptr);
    c.channels = c.subscription ? delivered : nullptr;
}

void start(WiFiStatsCapture& c) {
    if (!c.subscription) return;
    c.base = nullptr;
    c.base = io::IOReportCreateSamples(c.subscription, c.channels, nullptr);
    c.baseTicks = ticks();
}

void end(WiFiStatsCapture& c) {
    if (!c.subscription || !c.base) return;
    c.delta = nullptr;
    auto second = io::IOReportCreateSamples(c.subscription, c.channels, nullptr);
    c.delta = io::IOReportCreateSamplesDelta(c.base, second, nullptr);
    c.deltaTicks = ticks();
}

WBLogItemReceiptRef collectWiFiStatsPre(WBLogCollectionContext& ctx, const WBLogItemRequestRef& item) {
    auto receipt = WBBeginLogReceipt(item);
    auto& capture = captureOf(ctx);
    teardown(capture);
    setup(capture);
    start(capture);
    WBEndLogReceipt(receipt);
    return receipt;
}

WBLogItemReceiptRef collectWiFiStatsPost(WBLogCollectionContext& ctx, const WBLogItemRequestRef& item) {
    auto receipt = WBBeginLogReceipt(item);
    const std::string output = WBLogSystemPath(WBLogOutputDirectory(item)).string();
    const bool compress = WBLogConfigBool(item, kWBLogCompressKey).value_or(false);
    auto& capture = captureOf(ctx);
    end(capture);
    WBEndLogReceipt(receipt);

    std::vector<uint8_t> bytes;
    if (capture.delta) {
        const uint64_t begin = capture.baseTicks, finish = capture.deltaTicks;
        capture.delta->set("DebugInfo", prim::dict({{"MachBegin", prim::num(begin)},
                                                    {"MachEnd", prim::num(finish)},
                                                    {"Duration", prim::num(uint64_t(finish - begin))}}));
        if (auto written = prim::writePlist(*capture.delta, prim::PlistFormat::XML)) bytes = std::move(*written);
    }
    const std::string file = output + "/wifi_stats.xml";
    const fs::path at = gnd::GndTask::systemPath(file);
    std::ofstream out(at, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.close();
    if (out) {
        if (!compress) {
            WBAddLogReceiptFile(receipt, "wifi_stats.xml");
        } else if (ctx.files().tarballWithSource(file, output + "/wifi_stats.xml.tgz")) {
            WBAddLogReceiptFile(receipt, "wifi_stats.xml.tgz");
            std::error_code ec;
            fs::remove(at, ec);
        }
    }
    teardown(capture);
    return receipt;
}

} // namespace

prim::Ref<prim::Dictionary> WBWiFiStatsDesiredChannels() {
    auto collection = io::IOReportCreateAggregate(kQueryOptions);
    if (!collection) return nullptr;
    if (!dp::rootEntry().valid()) return nullptr;
    // The Wi-Fi controller and the drivers it hangs off. On a device the
    // controller is one entry; the simulated hardware lists the controller's
    // node and, beside it, the reporting service the driver publishes, so
    // the first controller that publishes a legend is taken, else the first.
    auto controller = dp::matchingService(
        dp::Matching::byClass("IO80211Controller").withProperty(io::kKeyLegendPublic, true));
    if (!controller.valid()) controller = dp::matchingService(dp::Matching::byClass("IO80211Controller"));
    mergeDriverChannels(collection, controller);
    // The PCIe link: the end of the first-child chain below the port.
    if (auto link = dp::matchingService(dp::Matching::byClass("cpcie")); link.valid()) {
        for (auto children = link.children(dp::Plane::Service); !children.empty();
             children = link.children(dp::Plane::Service))
            link = children.front();
        mergeDriverChannels(collection, link);
    }
    mergeSystemChannels(collection, Field::Group, "Energy Model");
    mergeSystemChannels(collection, Field::Group, "CPU Stats");
    mergeSystemChannels(collection, Field::SubGroup, "Voltage Domain Performance States");
    return collection;
}

void WBAddWiFiStatsLogCollectors(WBLogCollectorTable& table) {
    table[61] = collectWiFiStatsPre;
    table[62] = collectWiFiStatsPost;
}

} // namespace tessel::brisance
