// The classes every position of the client service admits: the table
// itself, and for every position a value of the allowed class decoding and
// one of another class refused.
#include <gtest/gtest.h>

#include <set>

#include "wifi/diagd/engine/wb_hopwire_interfaces.h"
#include "wifi/diagd/engine/wb_model.h"

namespace tessel::brisance {
namespace {

using prim::Ref;

struct Row {
    const char* selector;
    bool reply;
    size_t position;
    const char* classes; // ", "-separated, in declaration order
};

// Every position of both interfaces.
const Row kRequestRows[] = {
    {kWBStartBrowsing, true, 0, "GndError"},
    {kWBStopBrowsing, true, 0, "GndError"},
    {kWBStartMonitoringEvents, false, 0, "GndArray, GndNumber"},
    {kWBStartMonitoringEvents, true, 0, "GndError"},
    {kWBStopMonitoringEvents, false, 0, "GndArray, GndNumber"},
    {kWBStopMonitoringEvents, true, 0, "GndError"},
    {kWBQueryPeerCache, true, 0, "GndError"},
    {kWBQueryPeerCache, true, 1, "GndArray, WBPeer"},
    {kWBQueryLocalPeer, true, 0, "GndError"},
    {kWBQueryLocalPeer, true, 1, "WBPeer"},
    {kWBQueryStatus, false, 0, "WBPeer"},
    {kWBQueryStatus, true, 0, "GndError"},
    {kWBQueryStatus, true, 1, "WBStatus"},
    {kWBRunDiagnostics, false, 0, "GndArray, WBDiagnosticsTestRequest"},
    {kWBRunDiagnostics, false, 1, "WBPeer"},
    {kWBRunDiagnostics, false, 2, "GndUUID"},
    {kWBRunDiagnostics, true, 0, "GndError"},
    {kWBRunDiagnostics, true, 1, "GndArray, WBDiagnosticsTestResult"},
    {kWBQueryDebugConfiguration, false, 0, "WBPeer"},
    {kWBQueryDebugConfiguration, true, 0, "GndError"},
    {kWBQueryDebugConfiguration, true, 1, "WBDebugConfiguration"},
    {kWBSetDebugConfiguration, false, 0, "WBDebugConfiguration"},
    {kWBSetDebugConfiguration, false, 1, "WBPeer"},
    {kWBSetDebugConfiguration, true, 0, "GndError"},
    {kWBCollectLogItems, false, 0, "GndArray, WBLogItemRequest"},
    {kWBCollectLogItems, false, 1, "GndNumber"},
    {kWBCollectLogItems, false, 2, "WBPeer"},
    {kWBCollectLogItems, false, 3, "GndUUID"},
    {kWBCollectLogItems, true, 0, "GndError"},
    {kWBCollectLogItems, true, 1, "GndArray, WBLogItemReceipt"},
    {kWBCollectLogItems, true, 2, "GndURL"},
    {kWBRunWiFiSniffer, false, 0, "WBWiFiChannel"},
    {kWBRunWiFiSniffer, false, 1, "GndNumber"},
    {kWBRunWiFiSniffer, false, 2, "WBPeer"},
    {kWBRunWiFiSniffer, false, 3, "GndUUID"},
    {kWBRunWiFiSniffer, true, 0, "GndError"},
    {kWBRunWiFiSniffer, true, 1, "GndURL"},
    {kWBRunPerformanceTest, false, 0, "WBPerfConfiguration"},
    {kWBRunPerformanceTest, false, 1, "GndUUID"},
    {kWBRunPerformanceTest, true, 0, "GndError"},
    {kWBRunPerformanceTest, true, 1, "WBPerfResult"},
    {kWBCancelRequest, false, 0, "GndUUID"},
    {kWBCancelRequest, true, 0, "GndError"},
    {kWBCancelAllRequests, true, 0, "GndError"},
    {kWBLog, false, 0, "GndString"},
    {kWBLog, false, 1, "GndNumber"},
    {kWBLog, true, 0, "GndError"},
};

const Row kEventRows[] = {
    {kWBReceivedEvent, false, 0, "WBEvent"},
    {kWBCompletedDiagnosticsTest, false, 0, "WBDiagnosticsTestResult"},
    {kWBCompletedDiagnosticsTest, false, 1, "WBDiagnosticsTestRequest"},
    {kWBCompletedDiagnosticsTest, false, 2, "WBPeer"},
    {kWBCompletedDiagnosticsTest, false, 3, "GndNumber"},
    {kWBCompletedDiagnosticsTest, false, 4, "GndUUID"},
    {kWBCollectedLogItem, false, 0, "WBLogItemReceipt"},
    {kWBCollectedLogItem, false, 1, "WBLogItemRequest"},
    {kWBCollectedLogItem, false, 2, "WBPeer"},
    {kWBCollectedLogItem, false, 3, "GndNumber"},
    {kWBCollectedLogItem, false, 4, "GndUUID"},
    {kWBUpdatedPerformanceTest, false, 0, "WBPerfUpdate"},
    {kWBUpdatedPerformanceTest, false, 1, "GndUUID"},
};

// A value of one class; a list's first class being GndArray means an
// array of the second.
Ref<prim::Value> sampleOf(const gnd::GndClassList& classes) {
    const std::string first = classes.at(0)->name;
    if (first == "GndArray") {
        auto a = prim::Array::make();
        a->append(sampleOf({classes.at(1)}));
        return a;
    }
    if (first == "GndNumber") return prim::Number::fromInt(7);
    if (first == "GndString") return prim::String::make("text");
    if (first == "GndUUID") return prim::UUID::random();
    if (first == "GndURL") return gnd::GndURLValue::fileURL("/var/run/x.tgz");
    if (first == "GndError") return gnd::GndErrorValue::make(prim::makeError("com.corvex.wifibrisance.error", 1, ""));
    const WBModelClass* model = WBModelClassNamed(first);
    EXPECT_TRUE(model) << first;
    return model ? Ref<prim::Value>(model->make()) : nullptr;
}

// Values of other classes than the position admits: a text (or a number
// where text belongs), a peer where it does not belong, and for lists an
// array of the wrong member.
std::vector<Ref<prim::Value>> wrongValuesFor(const gnd::GndClassList& classes) {
    std::set<std::string> names;
    for (const auto* c : classes) names.insert(c->name);
    std::vector<Ref<prim::Value>> out;
    out.push_back(names.count("GndString") ? Ref<prim::Value>(prim::Number::fromInt(1)) : prim::String::make("wrong"));
    if (!names.count("WBPeer")) out.push_back(WBPeer::make());
    if (!names.count("WBEvent")) out.push_back(WBEvent::make());
    if (names.count("GndArray")) {
        auto a = prim::Array::make();
        a->append(names.count("GndString") ? Ref<prim::Value>(prim::Number::fromInt(1)) : prim::String::make("wrong"));
        out.push_back(a);
    } else {
        auto a = prim::Array::make();
        out.push_back(a);
    }
    return out;
}

void checkTable(const hopwire::Interface& iface, const Row* rows, size_t n) {
    size_t positions = 0;
    for (const auto& m : iface.methods()) positions += m.argumentClasses.size() + m.replyClasses.size();
    EXPECT_EQ(positions, n) << "every position is in the table";
    for (size_t r = 0; r < n; ++r) {
        const Row& row = rows[r];
        SCOPED_TRACE(std::string(row.selector) + (row.reply ? " reply " : " arg ") + std::to_string(row.position));
        const auto* classes = iface.classes(row.selector, row.position, row.reply);
        ASSERT_TRUE(classes);
        EXPECT_EQ(gnd::GndClassListDescription(*classes), row.classes);
    }
}

// For every position: the allowed value decodes, each wrong one is refused
// (the whole call with it), and null always passes.
void checkDecoding(const hopwire::Interface& iface) {
    for (const auto& m : iface.methods()) {
        for (bool reply : {false, true}) {
            const auto& positions = reply ? m.replyClasses : m.argumentClasses;
            for (size_t i = 0; i < positions.size(); ++i) {
                SCOPED_TRACE(m.selector + (reply ? " reply " : " arg ") + std::to_string(i));
                hopwire::Arguments args(positions.size());
                auto encodedNull = hopwire::encodeArguments(args);
                ASSERT_TRUE(encodedNull);
                EXPECT_TRUE(hopwire::decodeArguments(*encodedNull.value(), positions));

                args[i] = sampleOf(positions[i]);
                auto good = hopwire::encodeArguments(args);
                ASSERT_TRUE(good);
                auto decoded = hopwire::decodeArguments(*good.value(), positions);
                ASSERT_TRUE(decoded) << decoded.error()->description();
                EXPECT_TRUE(decoded.value()[i]->isEqual(*args[i]));

                for (const auto& wrong : wrongValuesFor(positions[i])) {
                    args[i] = wrong;
                    auto bad = hopwire::encodeArguments(args);
                    ASSERT_TRUE(bad);
                    auto refused = hopwire::decodeArguments(*bad.value(), positions);
                    EXPECT_FALSE(refused) << wrong->description();
                    if (!refused) continue;
                    EXPECT_TRUE(refused.error()->is(hopwire::kInterfaceErrorDomain, hopwire::kInterfaceCallRefused));
                }
            }
        }
    }
}

TEST(WBHopwireInterfaces, RequestPositionsAdmitExactlyTheirClasses) {
    auto iface = WBHopwireRequestInterface();
    EXPECT_EQ(iface->methods().size(), 16u);
    checkTable(*iface, kRequestRows, std::size(kRequestRows));
    checkDecoding(*iface);
}

TEST(WBHopwireInterfaces, CallbackPositionsAdmitExactlyTheirClasses) {
    auto iface = WBHopwireEventInterface();
    EXPECT_EQ(iface->methods().size(), 4u);
    for (const auto& m : iface->methods()) EXPECT_FALSE(m.hasReply) << m.selector;
    checkTable(*iface, kEventRows, std::size(kEventRows));
    checkDecoding(*iface);
}

TEST(WBHopwireInterfaces, ArgumentCountMustMatch) {
    auto iface = WBHopwireRequestInterface();
    const auto* m = iface->method(kWBRunDiagnostics);
    ASSERT_TRUE(m);
    auto encoded = hopwire::encodeArguments({nullptr, nullptr});
    ASSERT_TRUE(encoded);
    EXPECT_FALSE(hopwire::decodeArguments(*encoded.value(), m->argumentClasses));
}

} // namespace
} // namespace tessel::brisance
