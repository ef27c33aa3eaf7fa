/*
 * Runs the environment tests: each reads the Wi-Fi interface, scan results, known networks,
 * Bluetooth or link status, or primary route, and turns one condition into a diagnostics result.
 * WBAddEnvironmentTests puts a closure per test id into the operations table; when called, the
 * closure gets an interface from the provider, bundles it with the context and configuration in a
 * Run and calls the test function. A test first creates an Outcome, which stamps the start time,
 * then reads through Run, sets the flags and info keys, and returns finish(). Nothing but the
 * constant set of common names is kept between runs; scan results are shared through the context.
 */
#include "wifi/diagd/diagnostics/wb_environment_tests.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include "wifi/diagd/engine/wb_model.h"
#include "wifi/diagd/status/network_service_configuration.h"
#include "wifi/diagd/status/status_manager.h"
#include "wifi/diagd/status/wifi_interface.h"

namespace tessel::brisance {

namespace {

namespace status = ::brisance::status;

// ---- The Wi-Fi interface of the status manager ----------------------------------------

WBWiFiChannelRef modelChannel(const status::WiFiChannel& c) {
    auto channel = WBWiFiChannel::make();
    channel->setChannel(c.channel);
    channel->setFlags(int64_t{c.flags});
    return channel;
}

// Adapts the status manager's interface to the one the tests read, converting its plain records
// into model objects. The tests depend on WBEnvironmentWiFi alone, so another provider can replace
// this class without touching them.
class StatusManagerWiFi final : public WBEnvironmentWiFi {
public:
    // The pointer must not be null, because the methods below dereference it unchecked;
    // WBEnvironmentWiFiOfContext creates this class only after it has found an interface.
    explicit StatusManagerWiFi(std::shared_ptr<status::WBWiFiInterface> wifi) : wifi_(std::move(wifi)) {}

    prim::Ref<prim::Data> ssid() override { return wifi_->ssid(); }
    std::optional<std::string> ssidString() override { return wifi_->ssidString(); }
    WBWiFiChannelRef channel() override {
        auto c = wifi_->channel();
        return c ? modelChannel(*c) : nullptr;
    }
    WBChannelList supportedChannels() override {
        // A missing channel list comes back as an empty one, so callers can't tell the two apart
        // and need no null check.
        WBChannelList out;
        if (auto list = wifi_->supportedChannels())
            for (const auto& c : *list) out.push_back(modelChannel(c));
        return out;
    }
    int64_t security() override { return wifi_->security(); }
    int64_t phyMode() override { return wifi_->phyMode(); }
    int64_t supportedPHYModes() override { return wifi_->supportedPHYModes(); }
    int64_t rssi() override { return wifi_->rssi(); }
    int64_t noise() override { return wifi_->noise(); }
    int64_t dtimInterval() override { return wifi_->dtimInterval(); }
    std::optional<std::string> countryCode() override { return wifi_->countryCode(); }
    prim::Ref<prim::Array> linkQualityUpdates() override {
        // Builds a new array of new objects at each call; with no samples it is empty rather than
        // null.
        auto out = prim::Array::make();
        for (const auto& u : wifi_->linkQualityUpdates()) {
            auto update = WBWiFiLinkQualityUpdate::make();
            update->setCca(u.cca);
            update->setRssi(u.rssi);
            update->setTxRate(double(u.txRate));
            update->setTimestamp(u.timestamp);
            out->append(update);
        }
        return out;
    }
    WBWiFiScanResultRef currentNetwork() override {
        // Converts the driver's record to the same type the scan gives, so that networkSubject can
        // hand either one to a test.
        return status::WBWiFiScanResultWithScanRecord(wifi_->currentNetwork());
    }
    std::optional<std::string> networkServiceID() override {
        // The service itself may be missing as well as its identifier; both cases end as none.
        auto service = wifi_->networkService();
        return service ? service->serviceID() : std::nullopt;
    }
    prim::Ref<prim::Array> cachedPreferredNetworksListWithUUID(const std::string& uuid) override {
        return wifi_->cachedPreferredNetworksListWithUUID(uuid);
    }

private:
    std::shared_ptr<status::WBWiFiInterface> wifi_;
};

// ---- Configuration ---------------------------------------------------------------------

bool configBool(const prim::Ref<prim::Dictionary>& c, std::string_view key) {
    // A null configuration, a missing key and a stored NO all read as false, so each option is off
    // unless it is set.
    return c && c->getBool(key).value_or(false);
}

std::optional<std::string> configString(const prim::Ref<prim::Dictionary>& c, std::string_view key) {
    return c ? c->getString(key) : std::nullopt;
}

std::optional<std::string> networkName(const prim::Ref<prim::Dictionary>& c) { return configString(c, "NetworkName"); }
std::optional<std::string> internalUUID(const prim::Ref<prim::Dictionary>& c) {
    return configString(c, "InternalUUID");
}

// ---- One result ------------------------------------------------------------------------

constexpr int64_t kRssiThreshold = kWBChannelWeightRssiThreshold;

// The result a test builds: both flags NO until the test decides, `info`
// attached only when it holds a key.
class Outcome {
public:
    // The start time is taken here, which is why the tests construct their Outcome before they
    // refresh the scan: the time that refresh takes then lies between the two stamps.
    Outcome(WBDiagnosticsTestContext& context, int64_t id) : context_(context) {
        result_ = WBDiagnosticsTestResult::make();
        result_->setTestID(id);
        result_->setDidPass(false);
        result_->setResult(0);
        result_->setTestStarted(context.now());
    }
    // The condition the test looks for holds.
    void detected() { result_->setResult(1); }
    // Leaves the result at 0. With detected() this gives three states besides both(): 1 and NO for
    // found, 0 and YES for not found, 0 and NO for undecided.
    void clear() { result_->setDidPass(true); }
    // A test that returns before it gets here stays undecided, which differs from a pass; the
    // early returns below rely on that.
    void detectedOrClear(bool condition) { condition ? detected() : clear(); }
    // Tests whose condition is not a fault: both flags YES when it holds.
    void both() {
        result_->setResult(1);
        result_->setDidPass(true);
    }
    // A value that is none leaves its key out.
    void set(std::string_view key, prim::ValueArg value) {
        auto v = std::move(value).get();
        if (!prim::cast<prim::Null>(v)) info_->set(key, std::move(v));
    }
    // Null adds nothing. The tests merge after their own keys, so a merged entry with an equal key
    // takes the place of the test's.
    void merge(const prim::Ref<prim::Dictionary>& values) {
        if (!values) return;
        for (const auto& entry : *values) info_->set(entry.key, entry.value);
    }
    // Must be the last call on an Outcome: it takes the completion time and attaches the info
    // gathered so far.
    WBDiagnosticsTestResultRef finish() {
        if (!info_->empty()) result_->setInfo(info_);
        result_->setTestCompleted(context_.now());
        return result_;
    }

private:
    WBDiagnosticsTestContext& context_;
    WBDiagnosticsTestResultRef result_;
    prim::Ref<prim::Dictionary> info_ = prim::Dictionary::make();
};

prim::Ref<prim::Value> optionalText(const std::optional<std::string>& s) {
    return s ? prim::Ref<prim::Value>(prim::str(*s)) : nullptr;
}

// ---- Shared reads ----------------------------------------------------------------------

WBScanResultList scanList(const prim::Ref<prim::Array>& results) {
    // Items of another type are dropped and a null array gives an empty list. The order is kept,
    // and strongestNamed needs it to settle ties.
    WBScanResultList out;
    if (!results) return out;
    for (const auto& item : *results)
        if (auto r = prim::cast<WBWiFiScanResult>(item)) out.push_back(std::move(r));
    return out;
}

prim::Ref<prim::Array> arrayOf(const WBScanResultList& list) {
    auto out = prim::Array::make(list.size());
    for (const auto& r : list) out->append(r);
    return out;
}

// Step 2's choice: the strongest result of that name, the earlier on equal RSSI.
WBWiFiScanResultRef strongestNamed(const WBScanResultList& results, const std::string& name) {
    WBWiFiScanResultRef best;
    // The strict comparison keeps the earlier result on a tie: with -70, -55 and -55 under one
    // name, the second is returned and the third doesn't replace it.
    for (const auto& r : results)
        if (r->ssidString() == name && (!best || r->rssi().value_or(0) > best->rssi().value_or(0))) best = r;
    return best;
}

void appendOnce(WBScanResultList& list, const WBWiFiScanResultRef& r) {
    // A linear search, so the first occurrence keeps its place and the output follows scan order.
    if (std::find(list.begin(), list.end(), r) == list.end()) list.push_back(r);
}

// A null channel and a channel without a number both read as 0, so a caller that compares numbers
// has to rule out a null channel itself.
int64_t numberOf(const WBWiFiChannelRef& c) { return c ? c->channel().value_or(0) : 0; }
int64_t flagsOf(const WBWiFiChannelRef& c) { return c ? c->flags().value_or(0) : 0; }

std::string normalisedCountryCode(std::string code) {
    // Takes unsigned char because std::isspace and std::tolower are undefined for negative char
    // values, which bytes above 127 can be.
    auto space = [](unsigned char ch) { return std::isspace(ch) != 0; };
    code.erase(code.begin(), std::find_if_not(code.begin(), code.end(), space));
    // The reverse search stops at the last non-space character and base() points just past it, so
    // " US " becomes "US" here and "us" after the next step. A code of spaces alone ends up empty.
    code.erase(std::find_if_not(code.rbegin(), code.rend(), space).base(), code.end());
    std::transform(code.begin(), code.end(), code.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
    return code;
}

// A u32 of a driver record returned as bytes; none when it is too short.
std::optional<uint32_t> recordWord(const prim::Ref<prim::Data>& record, size_t offset) {
    // All four bytes must lie inside the record: offset 4 needs at least 8 bytes, offset 8 at
    // least 12.
    if (!record || record->size() < offset + 4) return std::nullopt;
    uint32_t word = 0;
    const uint8_t* b = record->bytes().data() + offset;
    // Puts the word together from its highest byte down, reading the record as little-endian
    // whatever the host's byte order or the data's alignment: bytes 07 00 00 00 give 7.
    for (int i = 3; i >= 0; --i) word = (word << 8) | b[i];
    return word;
}

// The eight common names of test 42, made once.
const std::set<std::string>& __ambiguousSSIDs() {
    // The lookup is case-sensitive, hence both spellings of netgear; "Netgear" would not match. A
    // function-local static is initialised once even when tests run on several threads at the same
    // time.
    static const std::set<std::string> names{"linksys",  "netgear", "NETGEAR",   "dlink",
                                             "wireless", "default", "anonymous", "home"};
    return names;
}

// What one test run reads: the context, its configuration and the
// interface.
struct Run {
    // The context and configuration are references to the caller's objects, so a Run must not
    // outlive the operation call it was made in. The interface pointer is never null:
    // WBAddEnvironmentTests puts in a plain WBEnvironmentWiFi when the provider gives none.
    WBDiagnosticsTestContext& context;
    const prim::Ref<prim::Dictionary>& configuration;
    std::shared_ptr<WBEnvironmentWiFi> wifi;

    const std::shared_ptr<status::WBStatusManager>& manager() const { return context.status(); }

    // Step 1: the scan refresh.
    WBScanResultList refreshedScanResults() { return scanList(context.refreshScanResults(configuration)); }
    WBScanResultList heldScanResults() { return scanList(context.scanResults()); }

    // Step 2 with a name: the named network among the refreshed results.
    WBWiFiScanResultRef namedNetwork(const std::string& name) {
        // Each call refreshes through the context, so a test calls this once and keeps the result.
        return WBScanResultWithNetworkName(context.refreshScanResults(configuration), name);
    }

    // Step 3: the known-network list, cached for the request or fresh.
    prim::Ref<prim::Array> preferredNetworksList() {
        if (configBool(configuration, "UseCachedPNL")) {
            auto uuid = internalUUID(configuration);
            // With the cached list asked for but no InternalUUID, the answer is null; it does not
            // fall back to reading a fresh list.
            return uuid ? WBWiFiPreferredNetworksOfList(wifi->cachedPreferredNetworksListWithUUID(*uuid)) : nullptr;
        }
        return WBWiFiPreferredNetworksOfList(WBWiFiPreferredNetwork::preferredNetworksList());
    }
    std::optional<std::string> preferredNetworkName() {
        // A name in the configuration wins over the network the interface is on, so a test can be
        // asked about a network that isn't joined.
        if (auto name = networkName(configuration)) return name;
        return wifi->ssidString();
    }
    WBWiFiPreferredNetworkRef preferredNetwork() {
        auto name = preferredNetworkName();
        // Without a name there is nothing to look for, and the list isn't fetched at all.
        auto list = name ? preferredNetworksList() : nullptr;
        if (!list) return nullptr;
        for (const auto& item : *list) {
            auto known = prim::cast<WBWiFiPreferredNetwork>(item);
            // The first entry of that name is taken. The name is known to be present here, so an
            // entry without an SSID can't match.
            if (known && known->ssidString() == name) return known;
        }
        return nullptr;
    }

    // Step 4: a part of the request's cached snapshot, or a fresh part.
    template <class Part>
    prim::Ref<Part> statusPart(prim::Ref<Part> (WBStatus::*cached)() const,
                               prim::Ref<Part> (status::WBStatusManager::*fresh)()) {
        // Both sources are passed as member pointers, so one body serves the Wi-Fi, peer-to-peer
        // and Bluetooth parts. Null means there is no manager, no snapshot or no such part, and
        // callers must check for it.
        if (!manager()) return nullptr;
        if (!configBool(configuration, "UseCachedStatus")) return ((*manager()).*fresh)();
        // The request's snapshot is looked up by its UUID. When there is none the part is null; a
        // fresh one is not gathered, so a request that asks for cached status doesn't mix the two.
        auto snapshot = manager()->cachedStatusWithUUID(internalUUID(configuration));
        return snapshot ? ((*snapshot).*cached)() : nullptr;
    }
    prim::Ref<WBWiFiStatus> wifiStatus() { return statusPart(&WBStatus::wifi, &status::WBStatusManager::wifiStatus); }
    prim::Ref<WBPairlaneStatus> pairlaneStatus() {
        return statusPart(&WBStatus::pairlane, &status::WBStatusManager::pairlaneStatus);
    }
    prim::Ref<WBBluetoothStatus> bluetoothStatus() {
        return statusPart(&WBStatus::bluetooth, &status::WBStatusManager::bluetoothStatus);
    }

    // Step 5 over the results the test works on.
    prim::Ref<prim::Dictionary> recommendedChannels(const WBScanResultList& results) {
        return WBChannelWeightAnalysis::__recommendedChannelsForScanResultsSupportedChannels(results,
                                                                                            wifi->supportedChannels());
    }
};

using EnvironmentTest = WBDiagnosticsTestResultRef (*)(Run&);

// ---- Bluetooth --------------------------------------------------------------------------

int64_t countDevices(const prim::Ref<WBBluetoothStatus>& part, bool (*counts)(const WBBluetoothDevice&)) {
    // The predicate is a plain function pointer, so the lambdas passed in can't capture anything.
    // A missing status part or device list counts as 0 devices, which clears the tests that use
    // it.
    auto devices = part ? part->devices() : nullptr;
    if (!devices) return 0;
    int64_t n = 0;
    for (const auto& item : *devices)
        if (auto d = prim::cast<WBBluetoothDevice>(item); d && counts(*d)) ++n;
    return n;
}

WBDiagnosticsTestResultRef testHighBTPaired(Run& run) {
    Outcome out(run.context, 18);
    // A device that is both paired and cloud paired counts once. Three devices are enough to
    // detect, two clear, and the count is reported either way.
    const int64_t count = countDevices(run.bluetoothStatus(), [](const WBBluetoothDevice& d) {
        return d.isPaired() || d.isCloudPaired();
    });
    out.detectedOrClear(count >= 3);
    out.set("BTPairedCount", count);
    return out.finish();
}

WBDiagnosticsTestResultRef testHighBTConnected(Run& run) {
    Outcome out(run.context, 19);
    const int64_t count =
        countDevices(run.bluetoothStatus(), [](const WBBluetoothDevice& d) { return d.isConnected(); });
    // The limit is inclusive: two connected devices detect, one clears.
    out.detectedOrClear(count >= 2);
    out.set("BTConnectedCount", count);
    return out.finish();
}

// The coexistence mode word of the Wi-Fi status, 7 while coexistence is active.
WBDiagnosticsTestResultRef testBTCoex(Run& run) {
    Outcome out(run.context, 20);
    auto part = run.wifiStatus();
    // The driver's record: its version word, then the mode.
    out.detectedOrClear(part && recordWord(part->btcMode(), 4) == 7u);
    return out.finish();
}

// ---- Peer-to-peer link -----------------------------------------------------------------

WBDiagnosticsTestResultRef testPairlaneEnabled(Run& run) {
    Outcome out(run.context, 21);
    auto part = run.pairlaneStatus();
    // The word is the third in the record, at offset 8. Any value but 0 counts as enabled; a
    // missing or short record clears the test.
    auto enabled = part ? recordWord(part->pairlaneSyncEnabled(), 8) : std::nullopt;
    out.detectedOrClear(enabled && *enabled != 0);
    return out.finish();
}

WBDiagnosticsTestResultRef testPairlaneRealtime(Run& run) {
    Outcome out(run.context, 22);
    auto part = run.pairlaneStatus();
    // Reads the third word like the test above, but only the value 9 detects.
    out.detectedOrClear(part && recordWord(part->pairlaneStrategy(), 8) == 9u);
    return out.finish();
}

// ---- Channel congestion ----------------------------------------------------------------

// The channel of tests 23 and 24: the named network's, else the interface's.
WBWiFiChannelRef testChannel(Run& run, const WBScanResultList& results) {
    if (auto name = networkName(run.configuration)) {
        auto named = strongestNamed(results, *name);
        // A named network that the scan didn't see gives no channel. Falling back to the
        // interface's channel here would judge a different network than the one asked about.
        return named ? named->channel() : nullptr;
    }
    return run.wifi->channel();
}

WBDiagnosticsTestResultRef testCongestedChannelUsingCCA(Run& run) {
    Outcome out(run.context, 23);
    const auto results = run.refreshedScanResults();
    auto channel = testChannel(run, results);
    auto samples = run.wifi->linkQualityUpdates();
    float sum = 0;
    size_t count = 0;
    if (samples)
        for (const auto& item : *samples)
            if (auto u = prim::cast<WBWiFiLinkQualityUpdate>(item)) {
                sum += float(u->cca().value_or(0));
                ++count;
            }
    // The guard avoids dividing by zero; without samples the average is 0 and the test clears. The
    // limit is exclusive: samples of 60 and 90 average 75 and detect, an average of exactly 70
    // clears.
    const float average = count ? sum / float(count) : 0.0f;
    out.detectedOrClear(average > 70.0f);
    out.set("LinkQualityUpdates", samples);
    out.set("CurrentChannel", channel);
    out.merge(run.recommendedChannels(results));
    return out.finish();
}

WBDiagnosticsTestResultRef testCongestedChannel(Run& run) {
    using A = WBChannelWeightAnalysis;
    Outcome out(run.context, 24);
    const auto results = run.refreshedScanResults();
    auto channel = testChannel(run, results);
    bool congested = false;
    // Without a channel there is nothing to compare, so the test clears, yet the recommended
    // channels are still reported.
    if (channel) {
        const auto supported = run.wifi->supportedChannels();
        const auto overlapping = A::__overlappingChannelsForChannelSupportedChannels(channel, supported);
        const auto occupied = A::__occupiedChannelsForScanResultsSupportedChannelsRssiThresholdIgnoreChannel(
            results, supported, kRssiThreshold, channel);
        // Counts how many of the channels that overlap the tested one are also occupied.
        const auto a = std::count_if(overlapping.begin(), overlapping.end(), [&](int64_t n) {
            return std::find(occupied.begin(), occupied.end(), n) != occupied.end();
        });
        const auto b = overlapping.size();
        // Results without a channel are ruled out first, because numberOf would give 0 for them.
        // The tested network's own result counts too when it is in the scan.
        const auto coChannel = std::count_if(results.begin(), results.end(), [&](const WBWiFiScanResultRef& r) {
            return r->channel() && numberOf(r->channel()) == numberOf(channel);
        });
        // Either condition is enough: five or more results on the channel, or more than half of
        // the overlapping channels occupied. With 7 overlapping, 4 occupied give 0.57 and detect;
        // 2 of 4 give exactly 0.5 and do not. Checking b first keeps the division away from zero.
        congested = coChannel > 4 || (b != 0 && float(a) / float(b) > 0.5f);
    }
    out.detectedOrClear(congested);
    out.set("CurrentChannel", channel);
    out.merge(run.recommendedChannels(results));
    return out.finish();
}

// Shared body of tests 25 and 26. The band filter narrows the supported channels first, so both
// the occupied channels and the share are worked out within that band, and no channel is ignored.
WBDiagnosticsTestResultRef crowdedBand(Run& run, int64_t id, WBChannelList (*band)(const WBChannelList&)) {
    using A = WBChannelWeightAnalysis;
    Outcome out(run.context, id);
    const auto results = run.refreshedScanResults();
    const auto channels = band(run.wifi->supportedChannels());
    const auto occupied = A::__occupiedChannelsForScanResultsSupportedChannelsRssiThresholdIgnoreChannel(
        results, channels, kRssiThreshold, nullptr);
    const auto a = std::count_if(channels.begin(), channels.end(), [&](const WBWiFiChannelRef& c) {
        return std::find(occupied.begin(), occupied.end(), numberOf(c)) != occupied.end();
    });
    // More than three quarters must be occupied: 9 of 11 channels give 0.82 and detect, 3 of 4
    // give exactly 0.75 and clear. A band without supported channels clears and is never divided
    // by.
    out.detectedOrClear(!channels.empty() && float(a) / float(channels.size()) > 0.75f);
    out.merge(run.recommendedChannels(results));
    return out.finish();
}

WBDiagnosticsTestResultRef testCongested2GHz(Run& run) {
    return crowdedBand(run, 25, WBChannelWeightAnalysis::__only2GHzChannels);
}

WBDiagnosticsTestResultRef testCongested5GHz(Run& run) {
    return crowdedBand(run, 26, WBChannelWeightAnalysis::__only5GHzChannels);
}

WBDiagnosticsTestResultRef testHT402GHz(Run& run) {
    Outcome out(run.context, 27);
    const auto results = run.refreshedScanResults();
    WBScanResultList wide;
    for (const auto& r : results) {
        const int64_t flags = flagsOf(r->channel());
        // Both flags must be set on the same channel; a 40 MHz network outside the 2.4 GHz band
        // doesn't count. A result without a channel has flags 0 and is skipped.
        if ((flags & kWBChannelFlag2GHz) && (flags & kWBChannelFlag40MHz)) wide.push_back(r);
    }
    out.detectedOrClear(!wide.empty());
    if (!wide.empty()) out.set("ScanResults", arrayOf(wide));
    out.merge(run.recommendedChannels(results));
    return out.finish();
}

// ---- Nearby networks -------------------------------------------------------------------

bool namedOrAny(const std::optional<std::string>& name, const WBWiFiScanResultRef& r) {
    // With a name set, a result that has no SSID never matches; without one, every result does.
    return !name || r->ssidString() == name;
}

WBDiagnosticsTestResultRef testConflictingCountryCode(Run& run) {
    Outcome out(run.context, 28);
    const auto results = run.refreshedScanResults();
    const auto name = networkName(run.configuration);
    std::optional<std::string> adopted;
    // A code that is blank after trimming counts as no code, so adopted is either none or
    // non-empty. With none, no result is compared and the test clears.
    if (auto code = run.wifi->countryCode(); code && !normalisedCountryCode(*code).empty())
        adopted = normalisedCountryCode(*code);
    WBScanResultList conflicting;
    if (adopted)
        for (const auto& r : results) {
            auto own = r->countryCode();
            if (!own || !namedOrAny(name, r)) continue;
            const auto code = normalisedCountryCode(*own);
            // Both sides are normalised, so "US " against "us" is no conflict, and a network that
            // sends a blank code is not counted as conflicting.
            if (!code.empty() && code != *adopted) appendOnce(conflicting, r);
        }
    out.detectedOrClear(!conflicting.empty());
    if (!conflicting.empty()) out.set("ScanResults", arrayOf(conflicting));
    out.set("AdoptedCountryCode", optionalText(adopted));
    return out.finish();
}

WBDiagnosticsTestResultRef testConflictingSecurityTypePNL(Run& run) {
    Outcome out(run.context, 29);
    const auto results = run.refreshedScanResults();
    const auto name = networkName(run.configuration);
    std::map<std::string, WBWiFiPreferredNetworkRef> known;
    if (auto list = run.preferredNetworksList())
        for (const auto& item : *list) {
            auto network = prim::cast<WBWiFiPreferredNetwork>(item);
            auto ssid = network ? network->ssidString() : std::nullopt;
            // Entries without an SSID can't be matched to a scan result, and a configured name
            // narrows the check to that one network.
            if (!ssid || (name && *ssid != *name)) continue;
            known[*ssid] = network; // a later entry of the same name wins
        }
    WBScanResultList scans;
    std::vector<WBWiFiPreferredNetworkRef> networks;
    for (const auto& r : results) {
        auto ssid = r->ssidString();
        // A result without an SSID takes the same path as one whose name isn't known: both end at
        // known.end() and are skipped.
        auto found = ssid ? known.find(*ssid) : known.end();
        if (found == known.end()) continue;
        // The network conflicts when the scan result doesn't support the security its known entry
        // was saved with.
        if (r->supportsSecurity(found->second->security().value_or(0))) continue;
        // Several access points can share one known name: two conflicting results of the same
        // network give two scan entries but one known network.
        appendOnce(scans, r);
        if (std::find(networks.begin(), networks.end(), found->second) == networks.end())
            networks.push_back(found->second);
    }
    // A network is recorded just after its scan result, so the two lists are empty or filled
    // together and checking one covers both.
    out.detectedOrClear(!networks.empty());
    if (!networks.empty()) {
        auto list = prim::Array::make(networks.size());
        for (const auto& n : networks) list->append(n);
        out.set("ScanResults", arrayOf(scans));
        out.set("PreferredNetworks", list);
    }
    return out.finish();
}

WBDiagnosticsTestResultRef testWiFiHiddenScanResults(Run& run) {
    Outcome out(run.context, 30);
    WBScanResultList hidden;
    for (const auto& r : run.refreshedScanResults())
        if (auto ssid = r->ssid(); !ssid || ssid->size() == 0) hidden.push_back(r);
    out.detectedOrClear(!hidden.empty());
    if (!hidden.empty()) out.set("ScanResults", arrayOf(hidden));
    return out.finish();
}

WBDiagnosticsTestResultRef testWiFiNoScanResults(Run& run) {
    Outcome out(run.context, 31);
    const auto results = run.refreshedScanResults();
    // Here the empty list is the condition looked for, so the results are attached in the passing
    // case instead.
    if (results.empty()) {
        out.detected();
    } else {
        out.clear();
        out.set("ScanResults", arrayOf(results));
    }
    return out.finish();
}

// Tests 36 and 37: networks that need a mode the device lacks.
WBDiagnosticsTestResultRef conflictingPHYMode(Run& run, int64_t id, int64_t mode, int64_t withoutAny) {
    // The scan refresh comes before the device's own modes are checked, so it happens even when
    // the test then clears early.
    Outcome out(run.context, id);
    const auto results = run.refreshedScanResults();
    const int64_t supported = run.wifi->supportedPHYModes();
    out.set("SupportedPHYModes", supported);
    // A device that has the mode can't conflict with any network. For test 36, supported modes of
    // 0x90 share 0x80 with the mode and clear, while 0x10 shares nothing and goes on to the
    // networks.
    if (supported & mode) {
        out.clear();
        return out.finish();
    }
    const auto name = networkName(run.configuration);
    WBScanResultList networks;
    // A network counts when it supports the mode and supportsPHYMode is false for withoutAny, so
    // one that still offers an older mode is left out. Test 37 passes 0x2 and 0x8 as one mask,
    // 0xA.
    for (const auto& r : results)
        if (namedOrAny(name, r) && r->supportsPHYMode(mode) && !r->supportsPHYMode(withoutAny))
            appendOnce(networks, r);
    out.detectedOrClear(!networks.empty());
    if (!networks.empty()) out.set("ScanResults", arrayOf(networks));
    return out.finish();
}

WBDiagnosticsTestResultRef testConflictingPHYMode11ac(Run& run) { return conflictingPHYMode(run, 36, 0x80, 0x10); }
WBDiagnosticsTestResultRef testConflictingPHYMode11n(Run& run) { return conflictingPHYMode(run, 37, 0x10, 0x2 | 0x8); }

// ---- The current or a named network ----------------------------------------------------

// The interface has an SSID: the driver answers empty bytes while not
// associated.
bool associated(Run& run) {
    auto ssid = run.wifi->ssid();
    return ssid && ssid->size() != 0;
}

// The subject of a test that reads a scan result: the named network (after
// the scan refresh) or the current network; none leaves the test without
// flags.
WBWiFiScanResultRef networkSubject(Run& run) {
    // A named network that isn't found gives null and is not replaced by the current one, so a
    // result never describes another network than the one asked for.
    if (auto name = networkName(run.configuration)) return run.namedNetwork(*name);
    return run.wifi->currentNetwork();
}

WBDiagnosticsTestResultRef testPoorSignal(Run& run) {
    Outcome out(run.context, 32);
    int64_t rssi = 0;
    std::optional<int64_t> noise;
    if (auto name = networkName(run.configuration)) {
        auto network = run.namedNetwork(*name);
        // The network wasn't seen, so there is no signal to judge: the result stays undecided and
        // carries no info.
        if (!network) return out.finish();
        rssi = network->rssi().value_or(0);
        noise = network->noise(); // a result without a noise value is judged by its RSSI alone
        out.set("ScanResult", network);
    } else {
        if (!associated(run)) return out.finish();
        rssi = run.wifi->rssi();
        noise = run.wifi->noise();
    }
    // A weak signal or a small margin over the noise is enough. RSSI -65 with noise -72 has a
    // margin of 7 and detects despite the fair signal; -70 with -80 meets neither limit and
    // clears. The check on noise must come before it is dereferenced.
    out.detectedOrClear(rssi < -70 || (noise && rssi - *noise < 10));
    out.set("RSSI", rssi);
    if (noise) out.set("Noise", *noise);
    return out.finish();
}

WBDiagnosticsTestResultRef testQuaysideBaseStation(Run& run) {
    Outcome out(run.context, 33);
    auto network = networkSubject(run);
    std::optional<std::string> model;
    // Only a match sets flags. Any other network leaves them both NO, because not being such a
    // base station is no pass or failure.
    if (network && network->isQuaysideBaseStationModelID(&model)) {
        out.both();
        out.set("ScanResult", network);
        out.set("QuaysideModelName", optionalText(model));
    }
    return out.finish();
}

WBDiagnosticsTestResultRef testLongBeaconInterval(Run& run) {
    Outcome out(run.context, 34);
    auto network = networkSubject(run);
    if (!network) return out.finish();
    auto interval = network->beaconInterval();
    // The limit is inclusive: 103 detects and 102 clears. A network that gives no interval is
    // judged as 0, so it clears, and the BeaconInterval key is left out.
    out.detectedOrClear(interval.value_or(0) >= 103);
    out.set("ScanResult", network);
    if (interval) out.set("BeaconInterval", *interval);
    return out.finish();
}

WBDiagnosticsTestResultRef testLongDTIMInterval(Run& run) {
    Outcome out(run.context, 35);
    // This value is read from the interface alone, so a NetworkName in the configuration has no
    // effect and the test is undecided while not associated. An interval of 4 detects, 3 clears.
    if (!associated(run)) return out.finish();
    const int64_t interval = run.wifi->dtimInterval();
    out.detectedOrClear(interval >= 4);
    out.set("DTIMInterval", interval);
    return out.finish();
}

// Tests 38 to 40: the security of the named network or of the link.
WBDiagnosticsTestResultRef weakSecurity(Run& run, int64_t id, std::initializer_list<int64_t> weak) {
    Outcome out(run.context, id);
    // This start value is never judged: both branches below either assign the real security or
    // return. That matters because 0 is the very value test 38 looks for.
    int64_t security = 0;
    if (auto name = networkName(run.configuration)) {
        auto network = run.namedNetwork(*name);
        if (!network) return out.finish();
        // A named network is judged by the strongest security it supports, so one that offers a
        // weak type next to a stronger one is not reported; the link is judged by the security in
        // use.
        security = network->strongestSupportedSecurity();
        out.set("ScanResult", network);
    } else {
        if (!associated(run)) return out.finish();
        security = run.wifi->security();
    }
    out.detectedOrClear(std::find(weak.begin(), weak.end(), security) != weak.end());
    out.set("Security", security);
    return out.finish();
}

WBDiagnosticsTestResultRef testNoSecurity(Run& run) { return weakSecurity(run, 38, {0}); }
WBDiagnosticsTestResultRef testLegacySecurityWEP(Run& run) { return weakSecurity(run, 39, {1, 6}); }
WBDiagnosticsTestResultRef testLegacySecurityWPA(Run& run) { return weakSecurity(run, 40, {2, 7}); }

WBDiagnosticsTestResultRef testLegacyRates11b(Run& run) {
    Outcome out(run.context, 41);
    int64_t mode = 0;
    if (auto name = networkName(run.configuration)) {
        auto network = run.namedNetwork(*name);
        if (!network) return out.finish();
        // As with security, a named network is judged by the best it offers and the link by the
        // mode in use.
        mode = network->fastestSupportedPHYMode();
        out.set("ScanResult", network);
    } else {
        if (!associated(run)) return out.finish();
        mode = run.wifi->phyMode();
    }
    out.detectedOrClear(mode == 4);
    return out.finish();
}

WBDiagnosticsTestResultRef networkFlag(Run& run, int64_t id, bool (WBWiFiScanResult::*flag)() const) {
    Outcome out(run.context, id);
    // The member pointer picks the property, so tests 44 and 45 differ only in their id and flag.
    // Without a network the result stays undecided.
    if (auto network = networkSubject(run)) out.detectedOrClear(((*network).*flag)());
    return out.finish();
}

WBDiagnosticsTestResultRef testTesselPersonalHotspot(Run& run) {
    return networkFlag(run, 44, &WBWiFiScanResult::isPersonalHotspot);
}
WBDiagnosticsTestResultRef testPasspoint(Run& run) { return networkFlag(run, 45, &WBWiFiScanResult::isPasspoint); }

WBDiagnosticsTestResultRef testLeakyAP(Run& run) {
    Outcome out(run.context, 51);
    auto network = run.wifi->currentNetwork();
    // Looks at the current network whatever name is configured. Unlike networkFlag, it clears when
    // there is no network.
    out.detectedOrClear(network && network->isLeakyAP());
    return out.finish();
}

WBDiagnosticsTestResultRef testWiFiLink(Run& run) {
    Outcome out(run.context, 52);
    // Having a network name is what counts as a link. Without one both flags stay NO, so this test
    // never reports a pass with result 0.
    if (auto ssid = run.wifi->ssidString()) {
        out.both();
        out.set("NetworkName", *ssid);
    }
    return out.finish();
}

// ---- Known networks --------------------------------------------------------------------

WBDiagnosticsTestResultRef testAmbiguousNetworkName(Run& run) {
    Outcome out(run.context, 42);
    // Without a configured name or a current network the test is undecided, since no name could be
    // compared.
    if (auto name = run.preferredNetworkName()) {
        out.detectedOrClear(__ambiguousSSIDs().count(*name) != 0);
        out.set("NetworkName", *name);
    }
    return out.finish();
}

WBDiagnosticsTestResultRef testHiddenNetwork(Run& run) {
    Outcome out(run.context, 43);
    auto known = run.preferredNetwork();
    // An unknown network clears this test, while the captive portal test below stays undecided in
    // the same case.
    out.detectedOrClear(known && known->isHidden());
    return out.finish();
}

WBDiagnosticsTestResultRef testCaptivePortal(Run& run) {
    Outcome out(run.context, 46);
    if (auto known = run.preferredNetwork()) {
        out.detectedOrClear(known->isCaptive());
        out.set("PreferredNetwork", known);
    }
    return out.finish();
}

WBDiagnosticsTestResultRef testLargePNL(Run& run) {
    Outcome out(run.context, 47);
    auto list = run.preferredNetworksList();
    // A list that couldn't be read counts as 0 entries and clears. Ten entries detect, nine clear.
    const uint64_t count = list ? list->size() : 0;
    out.detectedOrClear(count >= 10);
    out.set("PNLCount", count);
    return out.finish();
}

WBDiagnosticsTestResultRef testPNLContainsHidden(Run& run) {
    Outcome out(run.context, 48);
    auto hidden = prim::Array::make();
    if (auto list = run.preferredNetworksList())
        for (const auto& item : *list)
            if (auto known = prim::cast<WBWiFiPreferredNetwork>(item); known && known->isHidden())
                hidden->append(known);
    out.detectedOrClear(!hidden->empty());
    if (!hidden->empty()) out.set("PreferredNetworks", hidden);
    return out.finish();
}

// ---- Primary route ---------------------------------------------------------------------

WBDiagnosticsTestResultRef primaryIsWiFi(Run& run, int64_t id, bool ipv6) {
    Outcome out(run.context, id);
    status::WBGlobalNetworkValues global;
    // The source of the global values is an optional callback, so both the manager and the
    // callback are checked before the call. Without them the values keep their defaults.
    if (run.manager() && run.manager()->sources().globalValues) global = run.manager()->sources().globalValues();
    const auto& interfaceName = ipv6 ? global.ipv6InterfaceName : global.ipv4InterfaceName;
    const auto& serviceName = ipv6 ? global.ipv6ServiceName : global.ipv4ServiceName;
    const auto& serviceID = ipv6 ? global.ipv6ServiceID : global.ipv4ServiceID;
    auto own = run.wifi->networkServiceID();
    // The Wi-Fi service is primary when its identifier equals that of the global route. Both must
    // be present, because two missing identifiers would otherwise compare equal. No match leaves
    // both flags NO, and the primary service is still reported below.
    if (own && serviceID && *own == *serviceID) out.both();
    out.set(ipv6 ? "IPv6InterfaceName" : "IPv4InterfaceName", optionalText(interfaceName));
    out.set(ipv6 ? "IPv6ServiceName" : "IPv4ServiceName", optionalText(serviceName));
    out.set(ipv6 ? "IPv6ServiceID" : "IPv4ServiceID", optionalText(serviceID));
    return out.finish();
}

WBDiagnosticsTestResultRef testWiFiIsPrimaryIPv4(Run& run) { return primaryIsWiFi(run, 57, false); }
WBDiagnosticsTestResultRef testWiFiIsPrimaryIPv6(Run& run) { return primaryIsWiFi(run, 58, true); }

// ---- The table -------------------------------------------------------------------------

constexpr std::pair<int64_t, EnvironmentTest> kEnvironmentTests[] = {
    {18, testHighBTPaired},
    {19, testHighBTConnected},
    {20, testBTCoex},
    {21, testPairlaneEnabled},
    {22, testPairlaneRealtime},
    {23, testCongestedChannelUsingCCA},
    {24, testCongestedChannel},
    {25, testCongested2GHz},
    {26, testCongested5GHz},
    {27, testHT402GHz},
    {28, testConflictingCountryCode},
    {29, testConflictingSecurityTypePNL},
    {30, testWiFiHiddenScanResults},
    {31, testWiFiNoScanResults},
    {32, testPoorSignal},
    {33, testQuaysideBaseStation},
    {34, testLongBeaconInterval},
    {35, testLongDTIMInterval},
    {36, testConflictingPHYMode11ac},
    {37, testConflictingPHYMode11n},
    {38, testNoSecurity},
    {39, testLegacySecurityWEP},
    {40, testLegacySecurityWPA},
    {41, testLegacyRates11b},
    {42, testAmbiguousNetworkName},
    {43, testHiddenNetwork},
    {44, testTesselPersonalHotspot},
    {45, testPasspoint},
    {46, testCaptivePortal},
    {47, testLargePNL},
    {48, testPNLContainsHidden},
    {51, testLeakyAP},
    {52, testWiFiLink},
    {57, testWiFiIsPrimaryIPv4},
    {58, testWiFiIsPrimaryIPv6},
};

} // namespace

std::shared_ptr<WBEnvironmentWiFi> WBEnvironmentWiFiOfContext(WBDiagnosticsTestContext& context) {
    const auto& manager = context.status();
    auto wifi = manager ? manager->wifi() : nullptr;
    // Without a manager or an interface the tests get a plain WBEnvironmentWiFi, so they can call
    // its methods without a null check.
    if (!wifi) return std::make_shared<WBEnvironmentWiFi>();
    return std::make_shared<StatusManagerWiFi>(std::move(wifi));
}

WBWiFiScanResultRef WBScanResultWithNetworkName(const prim::Ref<prim::Array>& results, const std::string& name) {
    // Gives code outside this namespace block the same choice the tests make, so both pick the
    // same result among several of one name.
    return strongestNamed(scanList(results), name);
}

void WBAddEnvironmentTests(WBDiagnosticsTestOperations& ops) { WBAddEnvironmentTests(ops, WBEnvironmentWiFiOfContext); }

void WBAddEnvironmentTests(WBDiagnosticsTestOperations& ops, WBEnvironmentWiFiProvider provider) {
    // Fills ids 18 to 48, 51, 52, 57 and 58. An operation already in the table under one of these
    // ids is replaced; other ids are left alone.
    for (const auto& entry : kEnvironmentTests)
        ops[entry.first] = [provider, test = entry.second](WBDiagnosticsTestContext& context,
                                                           const prim::Ref<prim::Dictionary>& configuration) {
            // The provider is asked at every run, not once when the table is filled, so a test
            // sees the interface as it is when it runs. An empty provider and one that returns
            // null are treated alike.
            auto wifi = provider ? provider(context) : nullptr;
            Run run{context, configuration, wifi ? std::move(wifi) : std::make_shared<WBEnvironmentWiFi>()};
            return test(run);
        };
}

} // namespace tessel::brisance
