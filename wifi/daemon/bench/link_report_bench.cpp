// One link-quality report through the link-quality manager: the link state
// (a bad link stays bad), the RSSI history, the long-window score and the
// trigger-disconnect decision over the reports of the window (transmit,
// firmware and beacon rows, the status word, the metrics record and its
// log line; monitor-only, so the decision is made and recorded but the link
// kept), beside a plain copy of the same report dictionary.
#include <benchmark/benchmark.h>

#include "platform/primlib/values.h"
#include "wifi/daemon/linkquality/wifi_lqa_manager.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_network.h"

namespace prim = tessel::prim;

namespace {

// A report of a fading link that loses 60% of its frames, with a roam
// state of one candidate, as the device manager hands it on.
prim::Ref<prim::Dictionary> badLinkReport() {
    auto candidate = prim::dict({{"BSSID", "0:1b:2c:0:5:2"}, {"RSSI", -62}, {"CHANNEL", 6}, {"AGE", 1000}});
    return prim::dict({{"RSSI", -82},
                       {"PER_CORE_RSSI", prim::array({-82, -83})},
                       {"SNR", 6},
                       {"NOISE", -88},
                       {"CCA", 20},
                       {"TXFAIL", 30},
                       {"TXRETRANS", 210},
                       {"TXFRAMES", 50},
                       {"TXFWFAIL", 30},
                       {"TXFWRETRANS", 210},
                       {"TXFWFRAMES", 50},
                       {"RXFRAMES", 24},
                       {"RXRETRYFRMS", 252},
                       {"RXBEACONFRMS", 4},
                       {"RXBEACONSCHED", 10},
                       {"TXRATE", 54},
                       {"TXFBRATE", 48},
                       {"RXRATE", 54},
                       {"ROAM_STATE", prim::dict({{"RSSI", -82},
                                                  {"ROAM_SCAN_COUNT", 1},
                                                  {"ROAM_SCAN_AGE", 3000},
                                                  {"ROAM_CACHE", prim::array({candidate})}})},
                       {"LQMTIMESTAMP", prim::Date::now()}});
}

void LinkReportEvaluation(benchmark::State& state) {
    auto device = prim::make<WiFiDevice>();
    auto manager = prim::Ref<WiFiLQAMgr>::adopt(WiFiLQAMgrCreate(nullptr, device.get()));
    if (!manager) {
        state.SkipWithError("no link-quality manager");
        return;
    }
    WiFiLQAMgr* m = manager.get();
    WiFiLQAMgrSetLQAEnable(m, true, false);
    m->override = true;
    m->monitorOnly = true;
    m->audioAccessory = true; // no network-health fetch between decisions
    m->interfaceName = prim::str("en0");
    auto network = prim::Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(
        nullptr, prim::dict({{"SSID_STR", "StairWPA2"}, {"BSSID", "0:1b:2c:0:5:1"}, {"CHANNEL", 1}}).get()));
    WiFiLQAMgrLinkStateNotify(m, network.get(), 0, false);
    m->linkUpTime = m->systemWakeTime = prim::Date::now()->secondsSinceReferenceDate() - 60;
    auto report = badLinkReport();
    // Fill the window and enter the bad link before measuring.
    for (int i = 0; i < 6; ++i) WiFiLQAMgrLQMNotify(m, report.get());
    if (m->lqaState != kLQAStateBadLink) {
        state.SkipWithError("the link did not go bad");
        return;
    }
    for (auto _ : state) {
        report->set("LQMTIMESTAMP", prim::Date::now());
        benchmark::DoNotOptimize(WiFiLQAMgrLQMNotify(m, report.get()));
    }
    state.SetItemsProcessed(state.iterations());
    // Each evaluation got as far as the transmit signal.
    if (!(m->lastTrgDiscStatus & kTrgDiscStatusTxPer)) state.SkipWithError("the decision did not run");
    WiFiLQAMgrLinkStateNotify(m, nullptr, 1, false);
}

void LinkReportEvaluation_Baseline(benchmark::State& state) {
    auto report = badLinkReport();
    for (auto _ : state) {
        report->set("LQMTIMESTAMP", prim::Date::now());
        auto copy = prim::deepCopy(report);
        benchmark::DoNotOptimize(copy.get());
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(LinkReportEvaluation);
BENCHMARK(LinkReportEvaluation_Baseline);
