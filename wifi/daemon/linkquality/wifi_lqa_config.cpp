// The trigger-disconnect configuration: its defaults, a client's parameter
// dictionary (routine 69768 through the device manager) and the dump of it
// to the log.
#include <cstdint>
#include <optional>

#include "wifi/daemon/linkquality/wifi_lqa_manager.h"
#include "wifi/daemon/wifi_logging.h"

namespace prim = tessel::prim;

void WiFiLQAMgrSetTrgDiscLoggingEnabled(bool enabled); // wifi_lqa_manager.cpp

namespace {

// Booleans count only as the boolean true; anything else present is false.
std::optional<bool> readBool(const prim::Dictionary* d, const char* key) {
    auto v = d->get(key);
    if (!v) return std::nullopt;
    auto* b = dynamic_cast<const prim::Boolean*>(v.get());
    return b && b->value();
}

// Numbers as signed 32-bit; a value of another type, or one that does not
// fit, counts as absent so the field keeps what it holds.
std::optional<int32_t> readInt(const prim::Dictionary* d, const char* key) {
    auto* n = dynamic_cast<const prim::Number*>(d->get(key).get());
    if (!n) return std::nullopt;
    if (n->kind() == prim::Number::Kind::UInt) return std::nullopt; // above INT64_MAX
    const double value = n->isInteger() ? static_cast<double>(n->int64Value()) : n->doubleValue();
    if (!(value >= INT32_MIN && value <= INT32_MAX)) return std::nullopt; // NaN too
    return static_cast<int32_t>(n->int64Value());
}

std::optional<float> readPercent(const prim::Dictionary* d, const char* key) {
    auto v = readInt(d, key);
    if (!v) return std::nullopt;
    return static_cast<float>(*v * 0.01);
}

template <class T, class V>
void store(const std::optional<V>& value, T* field) {
    if (value) *field = static_cast<T>(*value);
}

bool missingParams(const char* fn) {
    WiFiLoggingPrint(kWiFiLogError, "%s: TrgDiscTxPerThres - Missing Params\n", fn);
    return false;
}

// The bracket a section names, or nullopt (logged) when it is out of range.
std::optional<size_t> tableIndex(int32_t index, const char* fn) {
    if (index >= 0 && index <= 2) return static_cast<size_t>(index);
    WiFiLoggingPrint(kWiFiLogError, "%s: TrgDiscTxPerThres - Invalid TblIndex <0, %d>\n", fn, 3);
    return std::nullopt;
}

bool applyTxPerSection(WiFiLQAMgr* m, const prim::Dictionary* d, bool enable, const char* fn) {
    auto index = readInt(d, "trgDiscTblIndex");
    auto per = readPercent(d, "trgDiscTxPerThres");
    auto frames = readInt(d, "trgDiscMinTxFrames");
    if (!index || !per || !frames) return missingParams(fn);
    auto bracket = tableIndex(*index, fn);
    if (!bracket) return false;
    auto& row = m->rssiBracketConfig[*bracket].txPer[0];
    row.enable = enable;
    row.minTxFrms = *frames;
    row.txPer = *per;
    store(readInt(d, "trgDiscRetryFactor"), &row.retryFactor);
    return true;
}

bool applyFwTxPerSection(WiFiLQAMgr* m, const prim::Dictionary* d, bool enable, const char* fn) {
    auto index = readInt(d, "trgDiscTblIndex");
    auto per = readPercent(d, "trgDiscFwTxPerThres");
    auto frames = readInt(d, "trgDiscMinFwTxFrames");
    if (!index || !per || !frames) return missingParams(fn);
    auto bracket = tableIndex(*index, fn);
    if (!bracket) return false;
    auto& row = m->rssiBracketConfig[*bracket].fwTxPer[0];
    row.enable = enable;
    row.fwTxPer = *per;
    row.fwMinTxFrms = *frames;
    store(readPercent(d, "trgDiscTxPerThres"), &row.txPer);
    store(readInt(d, "trgDiscMinTxFrames"), &row.minHostFrames);
    return true;
}

bool applyBcnPerSection(WiFiLQAMgr* m, const prim::Dictionary* d, bool enable, const char* fn) {
    auto per = readPercent(d, "trgDiscBcnPerThres");
    auto scheduled = readInt(d, "trgDiscMinBcnSched");
    if (!per || !scheduled) return missingParams(fn);
    auto& row = m->rssiBracketConfig[0].bcnPer;
    row.enable = enable;
    row.bcnTxPer = *per;
    row.minBcnSched = *scheduled;
    store(readPercent(d, "trgDiscTxPerThres"), &row.txPer);
    store(readInt(d, "trgDiscMinTxFrames"), &row.minHostFrames);
    return true;
}

double pct(float fraction) { return fraction * 100.0; }

} // namespace

void WiFiLQAMgrSetDefaultConfig(WiFiLQAMgr* m) {
    if (!m) return;
    m->rssiBrcks = {-80, -85, -90};
    m->goodRssi = -75;
    m->ajRssi = 10;
    m->lqmMaxAge = 15.0;
    m->wakeGraceTime = 10.0;
    m->linkUpGraceTime = 12.0;
    m->walkingTime = 10.0;
    m->automotiveTime = 5.0;
    m->improvedPer = {0.3f, 0.1f, 0.05f};
    m->actPrEnable = true;
    m->numActProbes = 3;
    m->actPrTxPer = 0.5f;
    m->gwArpSigEnable = true;
    m->gwArpTime = 10.0;
    m->malSigEnable = true;
    m->malThres = 1;
    m->rssiBracketConfig = {};
    auto& b = m->rssiBracketConfig;
    b[0].txPer[0] = {true, 5, 0.5f, 3};
    b[1].txPer[0] = {true, 5, 0.25f, 0};
    b[2].txPer[0] = {true, 5, 0.1f, 0};
    b[0].fwTxPer[0] = {true, 15, 0.75f, 15, 0.5f};
    b[1].fwTxPer[0] = {true, 15, 0.75f, -1, 0.0f};
    b[2].fwTxPer[0] = {true, 15, 0.5f, -1, 0.0f};
    b[0].bcnPer = {true, 20, 0.9f, 15, 0.5f};
    b[1].bcnPer = {true, 20, 0.9f, -1, 0.0f};
    b[2].bcnPer = {true, 10, 0.5f, -1, 0.0f};
}

int32_t WiFiLQAMgrSetTrgDiscParams(WiFiLQAMgr* m, const prim::Dictionary* d) {
    const char* fn = __func__;
    if (!m || !d) return kWiFiLQAMgrFailure;
    store(readBool(d, "trgDiscEnable"), &m->lqaEnable);
    store(readBool(d, "trgDiscMonitorOnlyMode"), &m->monitorOnly);
    store(readInt(d, "trgDiscPoorRssiThres"), &m->rssiBrcks[0]);
    if (auto hysteresis = readInt(d, "trgDiscRssiHysterisis")) m->goodRssi = m->rssiBrcks[0] + *hysteresis;
    store(readInt(d, "trgDiscAjoinRssiHysterisis"), &m->ajRssi);
    store(readInt(d, "trgDiscNumActiveProbes"), &m->numActProbes);
    store(readPercent(d, "trgDiscActiveProbePer"), &m->actPrTxPer);
    store(readBool(d, "trgDiscGwArpSigEnable"), &m->gwArpSigEnable);
    store(readBool(d, "trgDiscActProbeSigEnable"), &m->actPrEnable);
    store(readBool(d, "trgDiscMalSigEnable"), &m->malSigEnable);
    store(readInt(d, "trgDiscMalFailCreditThres"), &m->malThres);
    store(readInt(d, "trgDiscMode"), &m->lqaMode);
    if (auto logging = readBool(d, "trgDiscLoggingEnable")) WiFiLQAMgrSetTrgDiscLoggingEnabled(*logging);
    if (auto enable = readBool(d, "trgDiscTxPerSigEnable"); enable && !applyTxPerSection(m, d, *enable, fn))
        return kWiFiLQAMgrFailure;
    if (auto enable = readBool(d, "trgDiscFwTxPerSigEnable"); enable && !applyFwTxPerSection(m, d, *enable, fn))
        return kWiFiLQAMgrFailure;
    if (auto enable = readBool(d, "trgDiscBcnPerSigEnable"); enable && !applyBcnPerSection(m, d, *enable, fn))
        return kWiFiLQAMgrFailure;
    WiFiLQAMgrLogConfig(m, fn);
    return 0;
}

void WiFiLQAMgrLogConfig(const WiFiLQAMgr* m, const char* fn) {
    if (!m) return;
    const char* sep = "%s:--------------------------------------------------\n";
    const auto& b = m->rssiBracketConfig;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: TrgDiscConfig - RSSI Configs\n", fn);
    WiFiLoggingPrint(kWiFiLogNotice, sep, fn);
    WiFiLoggingPrint(kWiFiLogNotice,
                     "%s: RssiBrcks: {%2d %2d %2d} GoodRssi: %3d ajRssi: %3d lqaEnable: %1d monitorOnly: %1d "
                     "wifiFallPref: %1d lqaMode: %1d askToTD: %1d rnf: %d atd: %d\n",
                     fn, m->rssiBrcks[0], m->rssiBrcks[1], m->rssiBrcks[2], m->goodRssi, m->ajRssi, int(m->lqaEnable),
                     int(m->monitorOnly), int(m->override), m->lqaMode, int(m->askToDisc), int(m->rnfState),
                     int(m->aggrTD));
    WiFiLoggingPrint(kWiFiLogNotice, sep, fn);

    WiFiLoggingPrint(kWiFiLogNotice, "%s: TrgDiscConfig - Tx PER Sig\n", fn);
    WiFiLoggingPrint(kWiFiLogNotice, sep, fn);
    for (int i = 0; i < 4; ++i)
        WiFiLoggingPrint(kWiFiLogNotice,
                         "%s:Indx: %1d Enable: %1d TxPer: {%2.1f %2.1f %2.1f} MinTxFrms: {%2u %2u %2u} RetryFactor: "
                         "{%2u %2u %2u}\n",
                         fn, i, int(b[0].txPer[i].enable), pct(b[0].txPer[i].txPer), pct(b[1].txPer[i].txPer),
                         pct(b[2].txPer[i].txPer), b[0].txPer[i].minTxFrms, b[1].txPer[i].minTxFrms,
                         b[2].txPer[i].minTxFrms, b[0].txPer[i].retryFactor, b[1].txPer[i].retryFactor,
                         b[2].txPer[i].retryFactor);
    WiFiLoggingPrint(kWiFiLogNotice, sep, fn);

    WiFiLoggingPrint(kWiFiLogNotice, "%s: TrgDiscConfig - FW Tx PER Sig\n", fn);
    WiFiLoggingPrint(kWiFiLogNotice, sep, fn);
    for (int i = 0; i < 4; ++i) {
        const auto &r0 = b[0].fwTxPer[i], &r1 = b[1].fwTxPer[i], &r2 = b[2].fwTxPer[i];
        WiFiLoggingPrint(kWiFiLogNotice,
                         "%s:Indx: %1d Enable: %1d FwTxPer: {%2.1f %2.1f %2.1f} FwMinTxFrms: {%2u %2u %2u} TxPer: "
                         "{%02.1f %02.1f %02.1f} minHostFrames: {%2u %2u %2u}\n",
                         fn, i, int(r0.enable), pct(r0.fwTxPer), pct(r1.fwTxPer), pct(r2.fwTxPer), r0.fwMinTxFrms,
                         r1.fwMinTxFrms, r2.fwMinTxFrms, pct(r0.txPer), pct(r1.txPer), pct(r2.txPer), r0.minHostFrames,
                         r1.minHostFrames, r2.minHostFrames);
    }
    WiFiLoggingPrint(kWiFiLogNotice, sep, fn);

    WiFiLoggingPrint(kWiFiLogNotice, "%s: TrgDiscConfig - BCN PER Sig\n", fn);
    WiFiLoggingPrint(kWiFiLogNotice, sep, fn);
    WiFiLoggingPrint(kWiFiLogNotice,
                     "%s: Enable: %1d BcnTxPer: {%2.1f %2.1f %2.1f} MinBcnSched: {%2d %2d %2d} TxPer: {%2.1f %2.1f "
                     "%2.1f} minHostFrames: {%2u %2u %2u}\n",
                     fn, int(b[0].bcnPer.enable), pct(b[0].bcnPer.bcnTxPer), pct(b[1].bcnPer.bcnTxPer),
                     pct(b[2].bcnPer.bcnTxPer), b[0].bcnPer.minBcnSched, b[1].bcnPer.minBcnSched,
                     b[2].bcnPer.minBcnSched, pct(b[0].bcnPer.txPer), pct(b[1].bcnPer.txPer), pct(b[2].bcnPer.txPer),
                     b[0].bcnPer.minHostFrames, b[1].bcnPer.minHostFrames, b[2].bcnPer.minHostFrames);
    WiFiLoggingPrint(kWiFiLogNotice, sep, fn);

    WiFiLoggingPrint(kWiFiLogNotice, "%s: TrgDiscConfig - Misc Sig\n", fn);
    WiFiLoggingPrint(kWiFiLogNotice, sep, fn);
    WiFiLoggingPrint(kWiFiLogNotice,
                     "%s: ActPrEnable: %1d NumActProbes: %3d ActPrTxPer: %2.1f malSigEnable: %1d malThres: %3d "
                     "GwArpSigEnable: %1d gwArpTime: %f\n",
                     fn, int(m->actPrEnable), m->numActProbes, pct(m->actPrTxPer), int(m->malSigEnable), m->malThres,
                     int(m->gwArpSigEnable), m->gwArpTime);
    WiFiLoggingPrint(kWiFiLogNotice, sep, fn);
}
