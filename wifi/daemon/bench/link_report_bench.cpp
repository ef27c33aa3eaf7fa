// One link-quality report through the link-quality manager, beside the same
// evaluation written plainly, in the same run:
//
//   LinkReportEvaluation_Baseline / LinkReportEvaluation
//
// Ours hands the device manager's report dictionary to the manager on a bad
// link (monitor-only, an audio accessory): the roam-state log line, the kept
// reports and the RSSI history, the long-window score, the link state (a bad
// link stays bad) and the trigger-disconnect decision over the reports of the
// window (transmit, firmware and beacon rows, the status word), its metrics
// record and its log line, each line into the daemon's ring and the process
// log file. The baseline reads the same dictionary's fields into a plain
// struct, keeps the same six-report window and twenty-sample RSSI history in
// fixed rings, computes the same score, state and decision from the same
// default configuration, fills the same record in a ten-record block (handed
// on whole when full), and formats the same lines with snprintf into a ring
// of the same size (after a local-time prefix) and a dated line written to a
// log file of its own. Before timing it checks that ours gives the same
// score, state, status word and record.
#include <benchmark/benchmark.h>

#include <sys/time.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "platform/log/log.h"
#include "platform/primlib/values.h"
#include "platform/testing/bench_log_file.h"
#include "wifi/daemon/context/wifi_motion_services.h"
#include "wifi/daemon/linkquality/wifi_lqa_manager.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_network.h"

namespace prim = tessel::prim;

namespace {

// A report of a fading link that loses 60% of its frames, with a roam
// state of one candidate, as the device manager hands it on.
prim::Ref<prim::Dictionary> badLinkReport() {
    // The one roam candidate reads -62, 20 dB stronger than the current -82, so the roam line has
    // a cache entry to format.
    auto candidate = prim::dict({{"BSSID", "0:1b:2c:0:5:2"}, {"RSSI", -62}, {"CHANNEL", 6}, {"AGE", 1000}});
    // The counters are picked to show loss in each family of signal: 30 of 50 frames failed (60%),
    // 210 retries over 50 frames is 4.2 per frame, and 4 of 10 scheduled beacons arrived. The
    // firmware counters repeat the host's, so a cross-check between the two agrees.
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

// The library may call this function several times while it settles on an iteration count, so
// device, manager, network and window are built afresh on each call, outside the timed loop.
void LinkReportEvaluation(benchmark::State& state) {
    state.SetLabel("vs LinkReportEvaluation_Baseline; goal <= 3x");
    auto device = prim::make<WiFiDevice>();
    // The device is declared before the manager, so it is destroyed after it and outlives the
    // manager that was created with its pointer.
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
    // Evaluations are held back for a grace time after link-up and after wake, so both moments are
    // put 60 seconds in the past. This comes after the link-up notice, so whatever the notice does
    // to these fields is overwritten.
    m->linkUpTime = m->systemWakeTime = prim::Date::now()->secondsSinceReferenceDate() - 60;
    auto report = badLinkReport();
    // Fill the window and enter the bad link before measuring.
    for (int i = 0; i < 6; ++i) WiFiLQAMgrLQMNotify(m, report.get());
    // Without this check a link still judged good would be timed on the short path that makes no
    // decision.
    if (m->lqaState != kLQAStateBadLink) {
        state.SkipWithError("the link did not go bad");
        return;
    }
    for (auto _ : state) {
        // A fresh stamp on each pass keeps the report inside the maximum report age however long
        // the loop runs; reports past that age are left out of the sums.
        report->set("LQMTIMESTAMP", prim::Date::now());
        benchmark::DoNotOptimize(WiFiLQAMgrLQMNotify(m, report.get()));
    }
    state.SetItemsProcessed(state.iterations());
    // Each evaluation got as far as the transmit signal.
    if (!(m->lastTrgDiscStatus & kTrgDiscStatusTxPer)) state.SkipWithError("the decision did not run");
    // Takes the link down again, with no network, before the manager and device are released.
    WiFiLQAMgrLinkStateNotify(m, nullptr, 1, false);
}

// ---- The baseline: the same evaluation written plainly ----

// The configuration the evaluation reads, copied from a manager's defaults.
struct PlainConfig {
    int32_t goodRssi = 0;
    // Entry 0 is the level at or below which a good link turns bad. Entries 1 and 2 choose a
    // stricter bracket, and are read in RNF mode alone.
    std::array<int32_t, 3> rssiBrcks{};
    // All in seconds, compared with differences of plainNow() values.
    double lqmMaxAge = 0, wakeGraceTime = 0, linkUpGraceTime = 0, walkingTime = 0, automotiveTime = 0;
    std::array<TrgDiscRssiBracket, 3> brackets{};
    bool aggrTD = false, rnfState = false, gwArpSigEnable = false, malSigEnable = false, actPrEnable = false;
    double gwArpTime = 0;
    uint32_t malThres = 0;
    float actPrTxPer = 0;
    int32_t lqaMode = 0;
};

// Copies field by field from a live manager, so a changed default reaches the baseline without an
// edit here. A setting newly read by the evaluation has to be added both to PlainConfig and to
// this list.
PlainConfig plainConfigOf(const WiFiLQAMgr& m) {
    PlainConfig c;
    c.goodRssi = m.goodRssi;
    c.rssiBrcks = m.rssiBrcks;
    c.lqmMaxAge = m.lqmMaxAge;
    c.wakeGraceTime = m.wakeGraceTime;
    c.linkUpGraceTime = m.linkUpGraceTime;
    c.walkingTime = m.walkingTime;
    c.automotiveTime = m.automotiveTime;
    c.brackets = m.rssiBracketConfig;
    c.aggrTD = m.aggrTD;
    c.rnfState = m.rnfState;
    c.gwArpSigEnable = m.gwArpSigEnable;
    c.malSigEnable = m.malSigEnable;
    c.actPrEnable = m.actPrEnable;
    c.gwArpTime = m.gwArpTime;
    c.malThres = m.malThres;
    c.actPrTxPer = m.actPrTxPer;
    c.lqaMode = m.lqaMode;
    return c;
}

// What the evaluation keeps of one report.
struct PlainReport {
    // Seconds since the reference date, the same scale as plainNow(). 0 stands for a report
    // without a timestamp.
    double stamp = 0;
    // These tell a missing field from a real zero, which the counters below cannot do because a
    // missing key is stored as 0.
    bool hasRssi = false, hasTx = false;
    int64_t rssi = 0, txFail = 0, txFrames = 0, txRetrans = 0, fwFrames = 0, fwFail = 0, fwRetrans = 0;
    int64_t rxFrames = 0, bcnRx = 0, bcnSched = 0;
};

// One entry of the RSSI history: when it was read, how strong, and the motion state at that time.
// The score and the decision read the report window, not this history.
struct PlainSample {
    double stamp;
    int64_t rssi;
    int32_t motion;
};

// The warm-up loops send six reports to match kWindow, so the window is full before timing starts.
constexpr size_t kWindow = 6, kHistory = 20, kRingBytes = 300000;

// The daemon's two log destinations: a ring of the recent text (each line
// after a local-time prefix) and the process log file.
struct PlainLog {
    // Must be set before the first call of line(), which writes through it without a check.
    std::unique_ptr<tessel::bench::PlainLogFile> file;
    std::vector<char> ring = std::vector<char>(kRingBytes);
    // Total bytes ever appended, not an offset; the place in the ring is this value modulo
    // kRingBytes.
    size_t written = 0;

    // Copies in pieces so that no copy runs past the end of the ring. With 299,990 bytes written
    // and 25 to add, the first pass puts 10 at the end and the second puts 15 at the start, over
    // the oldest text.
    void appendRing(const char* p, size_t n) {
        while (n > 0) {
            const size_t at = written % kRingBytes, room = std::min(n, kRingBytes - at);
            std::memcpy(ring.data() + at, p, room);
            written += room, p += room, n -= room;
        }
    }

    // The ring gets the local-time prefix and then the text; the file gets the level and the bare
    // text. The text is expected to carry its own newline, since none is added to the ring here.
    void line(const char* level, const char* text, size_t n) {
        timeval tv{};
        ::gettimeofday(&tv, nullptr);
        std::tm tm{};
        ::localtime_r(&tv.tv_sec, &tm);
        char prefix[64];
        const int p = std::snprintf(prefix, sizeof prefix, "%2d/%02d/%04d %2d:%02d:%02d.%03d ", tm.tm_mon + 1,
                                    tm.tm_mday, tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec,
                                    int(tv.tv_usec / 1000));
        appendRing(prefix, size_t(p));
        appendRing(text, n);
        file->line(level, text, n);
    }
};

// The link-quality manager's state, plainly.
struct PlainLinkQuality {
    PlainConfig cfg;
    PlainLog log;
    // Starts as a good link, so the first weak report goes through the change to bad link and is
    // evaluated in that same call.
    int32_t state = kLQAStateGoodLinkIdle;
    bool fiveGHz = false, edgeBss = false, audioAccessory = true;
    int32_t motionState = 0;
    double motionStateTime = 0, linkUpTime = 0, systemWakeTime = 0, rssiRecoveryTime = 0, lastStatsLogTime = 0;
    double gatewayARPStateTime = 0;
    int32_t gatewayARPState = 0, currentRssi = 0;
    bool gatewayPingable = false, waitingForCallback = false, cachedDecision = false, linkEventHappened = false;
    bool trgDiscSignalFired = false, possibleRoam = false, userWalkout = false, userInputGiven = false;
    uint32_t failCredits = 0, lastTrgDiscStatus = 0;
    int32_t impactFlags = 0;
    uint64_t appNetworkUsageState = 0;
    std::array<float, 3> bcnTxPer{};
    // Beacons scheduled, then beacons received, added up from reports taken while the link is
    // good.
    uint64_t beaconTotals[2] = {0, 0};
    PlainReport window[kWindow];
    // windowHead is the slot of the newest report and windowCount the number filled, at most
    // kWindow.
    size_t windowHead = 0, windowCount = 0;
    PlainSample history[kHistory];
    size_t historyHead = 0, historyCount = 0;
    // metrics is the block being filled; submitted holds a copy of the last full one.
    LQAMetricsBlock metrics, submitted;
    uint8_t curRecord = 0;

    // Index 0 is the newest report and higher indexes are older. With the head at 4, report(3) is
    // slot (4 + 3) % 6 = 1. Valid for i below windowCount.
    const PlainReport& report(size_t i) const { return window[(windowHead + i) % kWindow]; }
};

// Wall-clock time moved to the reference date, so it can be compared directly with the
// LQMTIMESTAMP of a report. A monotonic clock would not share that origin.
double plainNow() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9 - prim::Date::kReferenceToUnix;
}

// snprintf returns the length it wanted to write, which can exceed the buffer, or a negative value
// on error. The length is therefore held to 0 through N - 1: with a 512-byte buffer, 600 becomes
// 511 and -1 becomes 0.
template <size_t N>
void plainLog(PlainLinkQuality& q, const char* level, char (&buffer)[N], int n) {
    q.log.line(level, buffer, std::min(size_t(std::max(n, 0)), N - 1));
}

// A missing key reads as 0. Where absence matters, as for RSSI and the transmit counters,
// plainReportNotify keeps the optional instead.
int64_t plainInt(const prim::Dictionary& d, const char* key) { return d.getInt(key).value_or(0); }

// Saturates instead of wrapping: a sum of 3,000,000,000 becomes 2,147,483,647, so a huge count
// cannot turn negative and fail the minimum-frame tests.
int32_t plainClamp(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// A report without ROAM_STATE logs nothing. For the benchmark's report the line opens with
// {-82dbm, 1, 3000ms } and its cache holds one entry ending in -62, 6.
void plainRoamLine(PlainLinkQuality& q, const prim::Dictionary& report) {
    auto roam = report.get<prim::Dictionary>("ROAM_STATE");
    if (!roam) return;
    char text[1024];
    int n = std::snprintf(text, sizeof text, "CurrentBSS  {%lddbm, %ld, %ldms %s} RoamCache - {",
                          long(plainInt(*roam, "RSSI")), long(plainInt(*roam, "ROAM_SCAN_COUNT")),
                          long(plainInt(*roam, "ROAM_SCAN_AGE")), q.edgeBss ? "edgeBSS" : "");
    if (auto cache = roam->getArray("ROAM_CACHE")) {
        // n counts the wanted length, so it can pass the buffer size after a cut-off entry.
        // Testing it before each write keeps text + n inside the buffer and the remaining size
        // from wrapping round.
        for (size_t i = 0; i < cache->size() && n < int(sizeof text); ++i) {
            auto entry = cache->get<prim::Dictionary>(i);
            if (!entry) break;
            auto bssid = entry->get<prim::String>("BSSID");
            n += std::snprintf(text + n, sizeof text - size_t(n), "{%s, %ld, %ld}",
                               bssid ? bssid->value().c_str() : "(null)", long(plainInt(*entry, "RSSI")),
                               long(plainInt(*entry, "CHANNEL")));
        }
    }
    if (n < int(sizeof text)) n += std::snprintf(text + n, sizeof text - size_t(n), "}\n");
    plainLog(q, "Default", text, n);
}

void plainStatsLine(PlainLinkQuality& q, const prim::Dictionary& r) {
    const double txFrames = double(plainInt(r, "TXFRAMES")), sched = double(plainInt(r, "RXBEACONSCHED"));
    // Both percentages fall back to 0 when nothing was sent or scheduled, which avoids a division
    // by zero. The benchmark's report gives 100 * 30 / 50 = 60.0 for transmit and 100 * (10 - 4) /
    // 10 = 60.0 for beacons.
    const double txPer = txFrames > 0 ? 100.0 * double(plainInt(r, "TXFAIL")) / txFrames : 0;
    const double bcnPer = sched > 0 ? 100.0 * (sched - double(plainInt(r, "RXBEACONFRMS"))) / sched : 0;
    char cores[32] = "";
    // Per-core values are printed only for a two-entry array; otherwise cores stays empty and the
    // line simply lacks them.
    if (auto per = r.getArray("PER_CORE_RSSI"); per && per->size() == 2) {
        auto a = per->get<prim::Number>(0), b = per->get<prim::Number>(1);
        std::snprintf(cores, sizeof cores, " {%d %d}", a ? int(int8_t(a->int64Value())) : 0,
                      b ? int(int8_t(b->int64Value())) : 0);
    }
    char text[1024];
    const int n = std::snprintf(
        text, sizeof text,
        "%s(%s): Rssi: %d%s Cca: %d TxPer: %.1f%% (%d) BcnPer: %.1f%% (%d, %.1f%%) RxFrms: %d RxRetryFrames: %d "
        "TxRate: %d RxRate: %d FBRate: %d TxFwFrms: %d TxFwFail: %d TxReTrans: %d time: %.1fsecs\n",
        "__WiFiLQAMgrLogStats", WiFiMotionStateToString(q.motionState), int(plainInt(r, "RSSI")), cores,
        int(int8_t(plainInt(r, "CCA"))), txPer, int(txFrames), bcnPer, int(sched), double(q.bcnTxPer[1]) * 100,
        int(plainInt(r, "RXFRAMES")), int(plainInt(r, "RXRETRYFRMS")), int(plainInt(r, "TXRATE")),
        int(plainInt(r, "RXRATE")), int(plainInt(r, "TXFBRATE")), int(plainInt(r, "TXFWFRAMES")),
        int(plainInt(r, "TXFWFAIL")), int(plainInt(r, "TXRETRANS")),
        q.motionStateTime ? plainNow() - q.motionStateTime : 0.0);
    plainLog(q, "Default", text, n);
}

// Averages from the newest report back to the first one without an RSSI, so a gap ends the average
// instead of being skipped. If the newest itself has none, the result is 0. Six reports of -82
// give -492 / 6 = -82; the integer division drops any fraction toward zero.
int32_t plainLongWindowRssi(const PlainLinkQuality& q) {
    int64_t sum = 0, count = 0;
    for (size_t i = 0; i < q.windowCount; ++i) {
        if (!q.report(i).hasRssi) {
            if (i == 0) return 0;
            break;
        }
        sum += q.report(i).rssi;
        ++count;
    }
    return count ? int32_t(sum / count) : 0;
}

float plainScore(int32_t rssi, bool fiveGHz) {
    // On 5 GHz, readings above -66 are lifted by 50 before the bands are applied: -65 becomes -15
    // and scores 1.0, where 2.4 GHz scores it 0.7. At -66 there is no lift and both score 0.5. The
    // benchmark's -82 falls in the 0.3 band.
    const int32_t v = rssi + (fiveGHz && rssi > -66 ? 50 : 0);
    if (v >= -15 && v <= 49) return 1.0f;
    if (v >= -55 && v <= -16) return 0.9f;
    if (v >= -65 && v <= -56) return 0.7f;
    if (v >= -75 && v <= -66) return 0.5f;
    if (v >= -82 && v <= -76) return 0.3f;
    if (v >= -99 && v <= -83) return 0.1f;
    return 0;
}

// Inputs of one decision. The transmit and firmware counters are summed over the window, while the
// beacon counts, rxFrames and rssi come from the newest report alone.
struct PlainSums {
    int32_t txFrames = 0, txFail = 0, txRetrans = 0, fwFrames = 0, fwFail = 0, fwRetrans = 0;
    int32_t bcnRx = 0, bcnSched = 0, rxFrames = 0, rssi = 0;
};

// Needs enough frames, a high enough failure share and more retries than retryFactor per frame,
// all at once. A full window of the benchmark's report sums to 300 frames, 180 failures and 1,260
// retries: a txPer of 0.5 passes (150 <= 180), and so does a retryFactor of 4 (1,200 < 1,260), but
// not 5. The 64-bit product cannot overflow.
bool txFires(const TrgDiscTxPerEntry& r, const PlainSums& a) {
    return r.enable && a.txFrames >= r.minTxFrms && r.txPer * float(a.txFrames) <= float(a.txFail) &&
           int64_t(a.txRetrans) > int64_t(r.retryFactor) * a.txFrames;
}
// Cross-check for the firmware and beacon rows. The host counters block a row only when they cover
// at least minHost frames and show less loss than txPer; too few host frames count as agreement.
bool hostFails(int32_t minHost, float txPer, const PlainSums& a) {
    return a.txFrames < minHost || txPer * float(a.txFrames) <= float(a.txFail);
}
bool fwFires(const TrgDiscFwTxPerEntry& r, const PlainSums& a) {
    return r.enable && a.fwFrames >= r.fwMinTxFrms && r.fwTxPer * float(a.fwFrames) <= float(a.fwFail) &&
           hostFails(r.minHostFrames, r.txPer, a);
}
// Compares beacons received with the share that should have arrived. With 10 scheduled and 4
// received, a bcnTxPer of 0.5 fires because 5 > 4. The minimum is strict here, unlike the frame
// minimums above: a count equal to minBcnSched does not fire.
bool bcnFires(const TrgDiscBcnPerEntry& r, const PlainSums& a) {
    return r.enable && a.bcnSched > r.minBcnSched && (1 - r.bcnTxPer) * float(a.bcnSched) > float(a.bcnRx) &&
           hostFails(r.minHostFrames, r.txPer, a);
}

// One trigger-disconnect evaluation on a bad link (monitor-only, so it is
// recorded and logged, never acted on).
void plainEvaluate(PlainLinkQuality& q) {
    const PlainConfig& c = q.cfg;
    const double t = plainNow();
    // This and the later early returns leave lastTrgDiscStatus at the 0 that plainReportNotify
    // stored, and add no metrics record.
    if (q.state == kLQAStateGoodLinkIdle || q.state == kLQAStateUnassociated) return;
    q.cachedDecision = false;
    if (q.waitingForCallback) return;
    q.linkEventHappened = false;
    // A time of 0 means the event was not recorded, and then no grace period applies.
    if ((q.linkUpTime != 0 && t - q.linkUpTime <= c.linkUpGraceTime) ||
        (q.systemWakeTime != 0 && t - q.systemWakeTime <= c.wakeGraceTime))
        return;
    // Roam steering is left to a link that is not monitor-only.
    const bool rnf = c.aggrTD && c.rnfState;

    int64_t tx = 0, fail = 0, retrans = 0, fw = 0, fwFail = 0, fwRetrans = 0;
    size_t used = 0;
    for (size_t i = 0; i < q.windowCount; ++i) {
        const PlainReport& r = q.report(i);
        // An old report is passed over, but a recent one without its transmit counters ends the
        // whole evaluation, since the sums would be incomplete.
        if (t - r.stamp > c.lqmMaxAge) continue;
        if (!r.hasTx) return;
        tx += r.txFrames, fail += r.txFail, retrans += r.txRetrans;
        fw += r.fwFrames, fwFail += r.fwFail, fwRetrans += r.fwRetrans;
        ++used;
    }
    // With every report too old there is nothing to judge. Past this point the window holds at
    // least one report, so report(0) is valid.
    if (used == 0) return;
    const PlainReport& newest = q.report(0);
    const PlainSums a{plainClamp(tx),          plainClamp(fail),          plainClamp(retrans),
                      plainClamp(fw),          plainClamp(fwFail),        plainClamp(fwRetrans),
                      plainClamp(newest.bcnRx), plainClamp(newest.bcnSched), plainClamp(newest.rxFrames),
                      plainClamp(newest.rssi)};

    bool motionAggressive = false;
    size_t bracket = 0;
    // Outside RNF mode the bracket stays 0, so base and sel below are the same entry. In RNF mode
    // a weaker signal picks a higher bracket, and long enough walking or driving moves a reading
    // between the second and third thresholds from bracket 1 up to 2.
    if (rnf) {
        const double motionTime = q.motionStateTime == 0 ? 0 : t - q.motionStateTime;
        motionAggressive =
            (q.motionState == 2 && motionTime > c.walkingTime) || (q.motionState == 4 && motionTime > c.automotiveTime);
        bracket = a.rssi <= c.rssiBrcks[2] || (motionAggressive && a.rssi <= c.rssiBrcks[1]) ? 2
                  : a.rssi <= c.rssiBrcks[1]                                                 ? 1
                                                                                             : 0;
    }
    const TrgDiscRssiBracket& base = c.brackets[0];
    const TrgDiscRssiBracket& sel = c.brackets[bracket];
    uint32_t word = 0;
    // Sets the status bit and also marks trgDiscSignalFired, which becomes the TD1 bit further
    // down. The plain row loops set only their own bit, so the status word shows which path fired.
    auto td1 = [&](bool fired, uint32_t bit) {
        if (fired) word |= bit, q.trgDiscSignalFired = true;
    };
    if (rnf) td1(txFires(base.txPer[1], a), kTrgDiscStatusTxPer);
    for (const auto& row : sel.txPer)
        if (txFires(row, a)) word |= kTrgDiscStatusTxPer;
    if (rnf) td1(bcnFires(base.bcnPer, a), kTrgDiscStatusBcnPer);
    if (bcnFires(sel.bcnPer, a)) word |= kTrgDiscStatusBcnPer;
    if (rnf) td1(fwFires(base.fwTxPer[0], a), kTrgDiscStatusFwTxPer);
    for (const auto& row : sel.fwTxPer)
        if (fwFires(row, a)) word |= kTrgDiscStatusFwTxPer;
    td1(c.gwArpSigEnable && q.gatewayARPState == 1 && t - q.gatewayARPStateTime >= c.gwArpTime, kTrgDiscStatusGwArp);
    td1(c.malSigEnable && q.failCredits >= c.malThres, kTrgDiscStatusMalaise);
    // Malaise is left out here because it counts toward the decision in mode 1 alone.
    const bool mac = word & (kTrgDiscStatusTxPer | kTrgDiscStatusFwTxPer | kTrgDiscStatusBcnPer | kTrgDiscStatusGwArp);
    // Mode 0 decides on the link signals, mode 1 adds malaise, and mode 2 takes a probe result or
    // link signals while the gateway does not answer. Other modes give no decision. A word with
    // just the malaise bit is thus false in mode 0 and true in mode 1.
    const bool decision = c.lqaMode == 0   ? mac
                          : c.lqaMode == 1 ? mac || (word & kTrgDiscStatusMalaise)
                          : c.lqaMode == 2 ? (word & kTrgDiscStatusProbe) || (!q.gatewayPingable && mac)
                                           : false;
    // Walk-out detection and the roam cache only speak in RNF mode.
    q.userWalkout = false;
    q.possibleRoam = true;
    if (decision) word |= kTrgDiscStatusDecision;
    if (motionAggressive) word |= kTrgDiscStatusMotionAggr;
    if (q.edgeBss) word |= kTrgDiscStatusEdgeBss;
    if (!q.possibleRoam) word |= kTrgDiscStatusNoRoam;
    if (q.appNetworkUsageState & 0x11) word |= kTrgDiscStatusFgApp;
    if (q.trgDiscSignalFired) word |= kTrgDiscStatusTD1;

    // The evaluation's metrics record; a full block is handed on first.
    if (q.metrics.totalRecords == kLQAMetricsRecordCount) {
        char text[160];
        const int n = std::snprintf(text, sizeof text, "%s: submittotalRecords %d\n", "__WiFiLQAMgrGetNextLQAMetricsRecordIdx",
                                    int(q.metrics.totalRecords));
        plainLog(q, "Default", text, n);
        // The full block is copied before its counters restart, so the record written next lands
        // in slot 0 without losing the ten handed on.
        q.submitted = q.metrics;
        q.metrics.totalRecords = 0;
        q.curRecord = 0;
    }
    LQAMetricsRecord& rec = q.metrics.records[q.curRecord];
    rec.txFrames = a.txFrames, rec.txFail = a.txFail, rec.txRetrans = a.txRetrans;
    rec.bcnSched = a.bcnSched, rec.bcnRcvs = a.bcnRx;
    rec.fwTxFrames = a.fwFrames, rec.fwTxFail = a.fwFail, rec.fwTxRetrans = a.fwRetrans, rec.rxFrames = a.rxFrames;
    // The record keeps RSSI in one signed byte, so it is clamped first; a bare cast would wrap a
    // value such as -130 to +126.
    rec.rssi = int8_t(std::clamp(a.rssi, -128, 127));
    rec.gwArp = (word & kTrgDiscStatusGwArp) != 0;
    rec.motion = uint8_t(q.motionState);
    rec.walkout = q.userWalkout;
    rec.roamPossible = q.possibleRoam;
    rec.edge = q.edgeBss;
    rec.dnsSignal = (word & kTrgDiscStatusMalaise) != 0;
    rec.motionTime = q.motionStateTime == 0 ? 0 : t - q.motionStateTime;
    q.lastTrgDiscStatus = word;
    rec.status = word;
    // An audio accessory always has a foreground user; monitor-only keeps the link.
    const bool answer = false;
    rec.trgDisc = answer;
    // curRecord now names the next free slot, so the record just written is one behind it, modulo
    // the block size.
    q.curRecord = uint8_t((q.curRecord + 1) % kLQAMetricsRecordCount);
    ++q.metrics.totalRecords;

    char text[512];
    const int n = std::snprintf(
        text, sizeof text,
        "%s: TrgDiscStatus %u [Rssi %d TxFrms %d TxFail %d TxRet %d fwFrms %d fwFail %d fwRtry %d RxFrms %d BcnSch %d "
        "BcnRx %d walkout %d possibleRoam %d Qrm %d initPr %ld UnGw %f FgApp %ld MalScore %ld UsrInput %ld]\n",
        "__WiFiLQAMgrCheckTriggerDisconnect", word, a.rssi, a.txFrames, a.txFail, a.txRetrans, a.fwFrames, a.fwFail,
        a.fwRetrans, a.rxFrames, a.bcnSched, a.bcnRx, int(q.userWalkout), int(q.possibleRoam), int(q.failCredits),
        long(q.gatewayPingable), q.gatewayARPState == 1 ? t - q.gatewayARPStateTime : 0.0, long(q.audioAccessory),
        long(q.impactFlags), long(q.userInputGiven));
    plainLog(q, "Default", text, n);
    // Cleared after the log line, which prints the credits as Qrm.
    q.failCredits = 0;
}

// One report, as ours takes it from the device manager's dictionary.
float plainReportNotify(PlainLinkQuality& q, const prim::Dictionary& d) {
    // A link-down notice returns before anything is logged or stored, leaving window, history and
    // state as they were.
    if (int8_t(plainInt(d, "LINK_CHANGED_IS_LINKDOWN")) != 0) return 0;
    plainRoamLine(q, d);
    PlainReport r;
    auto stamp = d.get<prim::Date>("LQMTIMESTAMP");
    r.stamp = stamp ? stamp->secondsSinceReferenceDate() : 0;
    auto rssi = d.getInt("RSSI");
    r.hasRssi = rssi.has_value();
    r.rssi = rssi.value_or(0);
    auto fail = d.getInt("TXFAIL"), frames = d.getInt("TXFRAMES"), retrans = d.getInt("TXRETRANS");
    // All three counters must be present; one missing is enough to make the evaluation give up
    // while this report is recent.
    r.hasTx = fail && frames && retrans;
    r.txFail = fail.value_or(0), r.txFrames = frames.value_or(0), r.txRetrans = retrans.value_or(0);
    r.fwFrames = plainInt(d, "TXFWFRAMES"), r.fwFail = plainInt(d, "TXFWFAIL"), r.fwRetrans = plainInt(d, "TXFWRETRANS");
    r.rxFrames = plainInt(d, "RXFRAMES"), r.bcnRx = plainInt(d, "RXBEACONFRMS"), r.bcnSched = plainInt(d, "RXBEACONSCHED");
    if (r.hasRssi) q.currentRssi = int32_t(r.rssi);
    const double t = plainNow();
    // Statistics are logged at most once in about five seconds. lastStatsLogTime starts at 0, so
    // the first report logs them.
    if (t - q.lastStatsLogTime > 5) {
        q.lastStatsLogTime = t;
        plainStatsLine(q, d);
    }
    // The head steps backwards, so the new report takes the slot before the previous newest: from
    // 0 it goes to (0 + 6 - 1) % 6 = 5. Once the window is full, that slot is the oldest report's.
    q.windowHead = (q.windowHead + kWindow - 1) % kWindow;
    q.window[q.windowHead] = r;
    q.windowCount = std::min(q.windowCount + 1, kWindow);
    if (r.hasRssi && stamp) {
        q.historyHead = (q.historyHead + kHistory - 1) % kHistory;
        q.history[q.historyHead] = {r.stamp, r.rssi, q.motionState};
        q.historyCount = std::min(q.historyCount + 1, kHistory);
    }
    // The previous verdict is wiped before this report is judged, so a status bit seen afterwards
    // comes from this report's own evaluation.
    q.failCredits = 0;
    q.lastTrgDiscStatus = 0;
    q.trgDiscSignalFired = false;
    const int32_t longWindow = plainLongWindowRssi(q);
    const float score = plainScore(longWindow, q.fiveGHz);
    // An audio accessory is judged on the long window.
    const int32_t judged = q.audioAccessory ? longWindow : int32_t(r.rssi);
    // From a good link, a report at or below the first threshold turns the link bad and is
    // evaluated at once, without waiting for a second one. The reset of rssiRecoveryTime makes the
    // next bad spell time its recovery anew.
    if (q.state == kLQAStateGoodLinkIdle) {
        q.rssiRecoveryTime = 0;
        if (judged <= q.cfg.rssiBrcks[0]) {
            q.state = kLQAStateBadLink;
            q.failCredits = 0;
            plainEvaluate(q);
        } else if (r.bcnSched && r.bcnRx) {
            q.beaconTotals[0] += uint64_t(r.bcnSched);
            q.beaconTotals[1] += uint64_t(r.bcnRx);
            // Both totals are above 0 here because the branch requires nonzero counts. With 4 of
            // 10 beacons received the result is 1 - 0.5 * 0.4 = 0.8. Entry 0 is not changed.
            q.bcnTxPer[1] = q.bcnTxPer[2] = float(1.0 - 0.5 * double(q.beaconTotals[1]) / double(q.beaconTotals[0]));
        }
        return score;
    }
    const double now = plainNow();
    // Records the first moment in a bad spell when the newest RSSI rises above the first
    // threshold. It stays set until a report is handled in the good state.
    if (q.rssiRecoveryTime == 0 && q.currentRssi > q.cfg.rssiBrcks[0]) q.rssiRecoveryTime = now;
    // Two ways out of a bad link: at once when the judged RSSI exceeds goodRssi, or above the
    // lower first threshold once five seconds have passed since recovery began. The benchmark's
    // steady -82 is meant to take neither.
    const bool good = judged > q.cfg.goodRssi || (judged > q.cfg.rssiBrcks[0] && q.rssiRecoveryTime != 0 &&
                                                  now - q.rssiRecoveryTime >= 5);
    if (!good) {
        plainEvaluate(q);
        return score;
    }
    q.state = kLQAStateGoodLinkIdle;
    q.cachedDecision = false;
    q.failCredits = 0;
    return score;
}

void LinkReportEvaluation_Baseline(benchmark::State& state) {
    // The same configuration and link as ours: defaults, monitor-only, an
    // audio accessory on channel 1 (2.4 GHz), up for a minute.
    auto device = prim::make<WiFiDevice>();
    auto defaults = prim::Ref<WiFiLQAMgr>::adopt(WiFiLQAMgrCreate(nullptr, device.get()));
    if (!defaults) {
        state.SkipWithError("no link-quality manager");
        return;
    }
    // Enabled before its settings are copied, so that plainConfigOf sees the manager in the same
    // enabled state as the one being timed.
    WiFiLQAMgrSetLQAEnable(defaults.get(), true, false);
    auto q = std::make_unique<PlainLinkQuality>();
    q->cfg = plainConfigOf(*defaults);
    q->bcnTxPer = {0.9f, 0.9f, 0.9f};
    // The same 60 seconds as ours, which puts the link past both grace periods; otherwise
    // plainEvaluate would return early and the baseline would look too cheap.
    q->linkUpTime = q->systemWakeTime = plainNow() - 60;
    q->log.file = std::make_unique<tessel::bench::PlainLogFile>(
        tessel::log::logFilePath().parent_path() / "link-report-baseline.log", "[com.corvex.wifi:WiFiManager]");
    // Checked before the first report, because that report already writes log lines.
    if (!q->log.file->ok()) {
        state.SkipWithError("no log file");
        return;
    }
    auto report = badLinkReport();
    for (int i = 0; i < 6; ++i) plainReportNotify(*q, *report);

    // Once, untimed: ours, set up as LinkReportEvaluation is, gives the same score and decision.
    {
        auto ours = prim::Ref<WiFiLQAMgr>::adopt(WiFiLQAMgrCreate(nullptr, device.get()));
        WiFiLQAMgr* m = ours.get();
        WiFiLQAMgrSetLQAEnable(m, true, false);
        m->override = m->monitorOnly = m->audioAccessory = true;
        m->interfaceName = prim::str("en0");
        auto network = prim::Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(
            nullptr, prim::dict({{"SSID_STR", "StairWPA2"}, {"BSSID", "0:1b:2c:0:5:1"}, {"CHANNEL", 1}}).get()));
        WiFiLQAMgrLinkStateNotify(m, network.get(), 0, false);
        m->linkUpTime = m->systemWakeTime = prim::Date::now()->secondsSinceReferenceDate() - 60;
        for (int i = 0; i < 6; ++i) WiFiLQAMgrLQMNotify(m, report.get());
        // Both sides have taken six reports by now. This seventh carries one shared stamp, so each
        // judges a full window from identical input.
        report->set("LQMTIMESTAMP", prim::Date::now());
        const float oursScore = WiFiLQAMgrLQMNotify(m, report.get());
        const float plainScoreNow = plainReportNotify(*q, *report);
        // Scores are compared exactly, with no tolerance. The index picks the record before
        // curRecord in the ten-record block: 7 gives 16 % 10 = 6, and 0 wraps to 9.
        const bool same = oursScore == plainScoreNow && m->lastTrgDiscStatus == q->lastTrgDiscStatus &&
                          m->lqaState == q->state && m->metrics.records[(m->curRecord + 9) % 10].status == q->lastTrgDiscStatus;
        WiFiLQAMgrLinkStateNotify(m, nullptr, 1, false);
        if (!same) {
            state.SkipWithError("the plain evaluation differs from the manager's");
            return;
        }
    }

    float score = 0;
    for (auto _ : state) {
        report->set("LQMTIMESTAMP", prim::Date::now());
        benchmark::DoNotOptimize(score = plainReportNotify(*q, *report));
    }
    state.SetItemsProcessed(state.iterations());
    // The status is cleared at the start of each report, so this bit shows that the last timed
    // report was evaluated through to its transmit rows.
    if (!(q->lastTrgDiscStatus & kTrgDiscStatusTxPer)) state.SkipWithError("the decision did not run");
    // A failed write would make the baseline's logging cheaper than it should be, so the run is
    // reported as an error.
    if (q->log.file->failed()) state.SkipWithError("a log line was not written");
}

} // namespace

// Both are registered with default settings and run in this order, ours first, in one process.
BENCHMARK(LinkReportEvaluation);
BENCHMARK(LinkReportEvaluation_Baseline);
