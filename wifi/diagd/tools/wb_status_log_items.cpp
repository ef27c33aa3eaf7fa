// Status, scan, diagnostics, history, leaky access-point and Hailnet items.
#include "wifi/diagd/tools/wb_status_log_items.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <mutex>

#include "platform/dispatch/dispatch.h"
#include "platform/primlib/values.h"
#include "wifi/diagd/engine/wb_diagnostics_manager.h"
#include "wifi/diagd/engine/wb_log.h"
#include "wifi/diagd/engine/wb_model.h"
#include "wifi/diagd/status/engine_status_source.h"
#include "wifi/diagd/status/status_manager.h"
#include "wifi/diagd/tools/wb_description_texts.h"
#include "wifi/diagd/tools/wb_log_collectors.h"
#include "wifi/diagd/tools/wb_log_files.h"
#include "wifi/diagd/tools/wb_pairlane_report_texts.h"
#include "wifi/diagd/tools/wb_status_report_texts.h"
#include "wifi/diagd/tools/wb_text_format.h"

namespace tessel::brisance {

namespace {

using ::brisance::status::WBStatusManager;
using ::brisance::status::WBWiFiInterface;

constexpr const char* kDnsSd = "/usr/bin/dns-sd";

// The result can be null, so each caller here tests it before use. Without a manager the reports
// are still written, from null status objects.
std::shared_ptr<WBStatusManager> statusManager(WBLogCollectionContext& context) {
    return ::brisance::status::WBStatusManagerOfSource(context.statusSource());
}

// The title line, an empty line, the report, then two line breaks.
std::string titled(const std::string& title, const std::string& report) {
    return "# --- " + title + "\n\n" + report + "\n\n";
}

// Each collector in this file returns through here. The receipt is ended last, after the files are
// written and any info or URL list is set on it.
WBLogItemReceiptRef finish(const WBLogItemReceiptRef& receipt) {
    WBEndLogReceipt(receipt);
    return receipt;
}

// ---- Status reports (44 to 47) ----

enum class StatusPart { Network, WiFi, Pairlane, Bluetooth };

// The item's internal UUID text names the snapshot to look up. A null result, here for want of a
// manager, is passed on and makes the report print a null status.
WBStatusRef cachedStatus(const std::shared_ptr<WBStatusManager>& manager, const WBLogItemRequestRef& item) {
    if (!manager) return nullptr;
    return manager->cachedStatusWithUUID(WBLogConfigText(item, kWBLogInternalUUIDKey));
}

// Builds the text of one status file. The item chooses between the snapshot stored under its UUID
// and a live read. A cached request whose snapshot is not found does not fall back to live values:
// it passes a null status on, so that live data is never presented as the state at the time of the
// snapshot.
std::string statusReport(WBLogCollectionContext& context, const WBLogItemRequestRef& item, StatusPart part) {
    auto manager = statusManager(context);
    const bool cached = WBLogConfigBool(item, kWBLogUseCachedStatusKey).value_or(false);
    const WBStatusRef snapshot = cached ? cachedStatus(manager, item) : nullptr;
    switch (part) {
    case StatusPart::Network: {
        // The same choice is made in each case below: snapshot part, live part, or null when the
        // source of either is absent.
        prim::Ref<WBNetworkStatus> s = cached ? (snapshot ? snapshot->network() : nullptr)
                                              : (manager ? manager->networkStatus() : nullptr);
        return titled("Network Status", WBLogNetworkStatus(s.get()));
    }
    case StatusPart::WiFi: {
        prim::Ref<WBWiFiStatus> s =
            cached ? (snapshot ? snapshot->wifi() : nullptr) : (manager ? manager->wifiStatus() : nullptr);
        return titled("Wi-Fi Status", WBLogWiFiStatus(s.get()));
    }
    case StatusPart::Pairlane: {
        prim::Ref<WBPairlaneStatus> s = cached ? (snapshot ? snapshot->pairlane() : nullptr)
                                               : (manager ? manager->pairlaneStatus() : nullptr);
        // The interface comes from the live manager in both modes, because the snapshot is only
        // asked for the status part. With a cached request the two arguments can therefore be of
        // different times.
        auto wifi = manager ? manager->wifi() : nullptr;
        auto pairlane = wifi ? wifi->pairlaneInterface() : nullptr;
        return titled("Pairlane Status", WBLogPairlaneInfo(pairlane.get(), s.get()));
    }
    case StatusPart::Bluetooth: {
        prim::Ref<WBBluetoothStatus> s = cached ? (snapshot ? snapshot->bluetooth() : nullptr)
                                                : (manager ? manager->bluetoothStatus() : nullptr);
        return titled("Bluetooth Status", WBLogBluetoothStatus(s.get()));
    }
    }
    // Reached only with a value outside the enumeration, since each case above returns.
    return {};
}

// Makes one collector per status part. The lambda keeps the pointer fileName, not a copy of the
// text, so the name must outlive the collector table; the string literals passed at registration
// do.
WBLogCollector statusCollector(StatusPart part, const char* fileName) {
    return [part, fileName](WBLogCollectionContext& context, const WBLogItemRequestRef& item) {
        auto receipt = WBBeginLogReceipt(item);
        // A failed write is only logged. The receipt is still ended and returned, so the caller
        // gets one receipt for the item either way.
        if (!WBWriteLogFile(item, receipt, fileName, statusReport(context, item, part)))
            WB_LOG("FAILED to write %s", fileName);
        return finish(receipt);
    };
}

// ---- Wi-Fi scan results (28) ----

WBLogItemReceiptRef collectWiFiScanResults(WBLogCollectionContext& context, const WBLogItemRequestRef& item) {
    auto receipt = WBBeginLogReceipt(item);
    const bool useCache = WBLogConfigBool(item, kWBLogUseScanCacheKey).value_or(false);
    prim::Ref<prim::Array> records;
    // Without a Wi-Fi interface the records stay null and are passed on so, and the file is
    // written all the same. The cache is read as it stands, while the other branch performs a scan
    // with an empty channel list.
    if (auto wifi = WBLogWiFiInterface(context)) records = useCache ? wifi->scanCache() : wifi->performScanOnChannels({});
    auto results = ::brisance::status::WBWiFiScanResultsWithScanRecords(records);
    // The two modes use different names, so a cached and a fresh scan do not share a file name.
    const char* name = useCache ? "wifi_scan_cache.txt" : "wifi_scan.txt";
    if (!WBWriteLogFile(item, receipt, name, WBLogScanResults(results.get()))) WB_LOG("FAILED to write %s", name);
    return finish(receipt);
}

// ---- Diagnostics (26) ----

bool wifiPoweredOff(WBLogCollectionContext& context) {
    // A missing interface counts as powered off, so the diagnostics report carries its Wi-Fi
    // warning in that case too.
    auto wifi = WBLogWiFiInterface(context);
    return !wifi || !wifi->powerOn();
}

// The item's "Timeout": 0 (none) unless a positive number, which the
// client may give as large as it likes; kept where a deadline can be formed.
int64_t timeoutMilliseconds(const WBLogItemRequestRef& item) {
    const double value = WBLogConfigNumber(item, kWBLogTimeoutKey).value_or(0);
    // The negated comparison also catches NaN, for which value > 0 is false; a plain value <= 0
    // would let it through to the cast.
    if (!(value > 0)) return 0;
    constexpr double kLongest = 1e12; // about 31 years
    // The limit is applied before the cast, because converting a double beyond the 64-bit range is
    // undefined. 1e12 ms is 1e18 ns, which still fits a signed 64-bit count. The cast drops the
    // fraction: 1500.9 gives 1500.
    return static_cast<int64_t>(std::min(value, kLongest));
}

// Blocks until the tests have answered or the item's limit has run out, then writes one file for
// either outcome and records in the receipt's info which one it was.
WBLogItemReceiptRef collectDiagnostics(WBLogCollectionContext& context, const WBLogItemRequestRef& item) {
    auto receipt = WBBeginLogReceipt(item);
    auto configuration = item ? item->configuration() : nullptr;
    auto tests = configuration ? configuration->getArray(kWBLogDiagnosticsTestsKey) : nullptr;
    const int64_t timeoutMs = timeoutMilliseconds(item);
    const std::string name = WBLogFileName(item, "diagnostics.txt");

    auto uuidText = WBLogConfigText(item, kWBLogInternalUUIDKey);
    WBError error;
    // A missing UUID text passes a null UUID. With no "Timeout" the limit is 0, and the call then
    // waits for the reply however long it takes.
    auto results = WBRunDiagnosticsTests(context, uuidText ? prim::UUID::parse(*uuidText) : nullptr, tests,
                                         timeoutMs, &error);
    // Domain and code are compared together, because a code has a meaning only within its domain.
    // Any other error is not printed; the results that came with it, if any, still are.
    const bool timedOut = error && error->domain() == kWBErrorDomain && error->code() == kWBTaskErrorTimedOut;

    std::string text = "# --- Diagnostics\n\n";
    // The power state is read after the run, so the warning tells the state when the report was
    // written and not when the tests began.
    if (wifiPoweredOff(context)) text += "!!! Wi-Fi is OFF\n\n";
    if (timedOut) {
        text += WBTextFormat("Diagnostics timeout occurred, took longer than %" PRId64 " ms\n", timeoutMs);
    } else {
        text += WBLogDiagnosticsTestResults(results.get());
        // The ping section is added only when a result carries pings, so its title never stands
        // over nothing.
        const std::string pings = WBLogDiagnosticsPingResults(results.get());
        if (!pings.empty()) text += "\n\n\n# --- Ping Results\n\n" + pings;
    }
    text += "\n\n";
    if (!WBWriteLogFile(item, receipt, name, text)) WB_LOG("FAILED to write %s", name.c_str());
    auto info = prim::Dictionary::make();
    // The flag is set for both outcomes, so a reader of the receipt finds an explicit false after
    // a run that was not cut short.
    info->set(kWBLogTimeoutOccurredKey, timedOut);
    receipt->setInfo(info);
    return finish(receipt);
}

// ---- Per-network history (51) ----

WBLogItemReceiptRef collectPerSSIDDiagnosticsHistory(WBLogCollectionContext& context, const WBLogItemRequestRef& item) {
    // Writes one file per network. The history is a dictionary from network name to a second
    // dictionary, which holds one diagnostics result per test key.
    auto receipt = WBBeginLogReceipt(item);
    auto history = context.diagnostics().diagnosticsHistory();
    if (history) {
        for (const auto& key : history->keys()) {
            auto network = prim::cast<prim::String>(key);
            auto byTest = prim::cast<prim::Dictionary>(history->get(*key));
            // An entry whose key is not a string or whose value is not a dictionary is passed
            // over, and the other networks are still written.
            if (!network || !byTest) continue;
            std::vector<WBDiagnosticsTestResultRef> results;
            for (const auto& testKey : byTest->keys())
                if (auto r = prim::cast<WBDiagnosticsTestResult>(byTest->get(*testKey))) results.push_back(r);
            // Newest first. A result without a completion time sorts as 0, behind those with
            // positive times, and results of equal time keep the order of the dictionary's keys.
            std::stable_sort(results.begin(), results.end(), [](const auto& a, const auto& b) {
                return a->testCompleted().value_or(0) > b->testCompleted().value_or(0);
            });
            auto sorted = prim::Array::make(results.size());
            for (const auto& r : results) sorted->append(r);
            const std::string text =
                "# --- Diagnostics (" + network->value() + ")\n\n" + WBLogDiagnosticsTestResults(sorted.get()) + "\n\n";
            // The network name is free text, so it is turned into a file name component first; the
            // title inside the file keeps the name as it is.
            const std::string name = WBFileNameComponent(network->value()) + "-diagnostics.txt";
            if (!WBWriteLogFile(item, receipt, name, text)) WB_LOG("FAILED to write %s", name.c_str());
        }
    }
    // When nothing has set the list, as with no history at all, the receipt gets an empty one, so
    // it does not leave here with a null list.
    if (!receipt->relativeURLs()) receipt->setRelativeURLs(prim::Array::make());
    return finish(receipt);
}

// ---- Leaky access-point statistics (48) ----

WBLogItemReceiptRef collectLeakyAPStats(WBLogCollectionContext& context, const WBLogItemRequestRef& item) {
    auto receipt = WBBeginLogReceipt(item);
    // Value initialisation zeroes the record, so without a Wi-Fi interface the report describes
    // zeros and not indeterminate memory.
    auto record = ::brisance::status::LeakyAPStats{};
    if (auto wifi = WBLogWiFiInterface(context)) record = wifi->leakyAPStats();
    // The description reads a driver record, so the structure is viewed as bytes in place. The
    // view points at the local variable and is used only while that lives.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    const std::string text =
        "# --- Leaky AP Stats\n\n" + WBDescriptionForLeakyAPStats(WBDriverRecord(bytes, sizeof record)) + "\n\n";
    if (!WBWriteLogFile(item, receipt, "leaky_ap_stats.txt", text)) WB_LOG("FAILED to write leaky_ap_stats.txt");
    return finish(receipt);
}

// ---- Hailnet records (49) ----

// Runs dns-sd until its time limit ends it and gives what it printed on
// standard output; none when it could not start.
std::optional<std::string> runDnsSd(WBLogCollectionContext& context, std::vector<std::string> arguments,
                                    long seconds) {
    struct Run {
        std::mutex lock;
        std::string out;
        bool started = false;
    };
    // Held by shared pointer and captured by value in the callbacks, so a callback that comes
    // after this function has returned still finds valid memory. The lock guards the text and the
    // flag between the callbacks and the waiting thread.
    auto run = std::make_shared<Run>();
    auto done = dispatch::Semaphore::create(0);
    runTaskWithLaunchPathArgumentsTimeoutQueueStartBlockUpdateBlockEndBlock(
        kDnsSd, std::move(arguments), double(seconds), context.taskQueue(),
        [run, done](const WBTaskPtr&, const WBError& error) {
            // A start that failed signals by itself, so the wait below does not depend on the end
            // block. The flag stays false, which becomes the empty result. A second signal would
            // do no harm, as the semaphore is waited on once.
            if (error) {
                WB_LOG("FAILED run dns-sd, returned error %" PRId64, error->code());
                done->signal();
                return;
            }
            std::lock_guard guard(run->lock);
            run->started = true;
        },
        [run](const WBTaskPtr&, const std::optional<std::string>& out, const std::optional<std::string>&) {
            // An update without standard output is ignored. The text comes in pieces, which are
            // appended in the order they are delivered.
            if (!out) return;
            std::lock_guard guard(run->lock);
            run->out += *out;
        },
        // The time limit is what ends a browse, so its error is the usual end.
        [done](const WBTaskPtr&, const WBError&, const std::string&, const std::string&) { done->signal(); });
    // This wait has no deadline of its own; it relies on the task's time limit to bring the end
    // block. The calling thread is blocked meanwhile, so it must not be one the callbacks need to
    // run on.
    done->wait();
    std::lock_guard guard(run->lock);
    // The flag tells a tool that ran and printed nothing, which gives an empty string, from one
    // that never started, which gives none.
    if (!run->started) return std::nullopt;
    return run->out;
}

WBLogItemReceiptRef collectHailnetRecords(WBLogCollectionContext& context, const WBLogItemRequestRef& item) {
    auto receipt = WBBeginLogReceipt(item);
    std::string text = "# --- Hailnet Records\n\n";
    // Browses and lookups run one after another, each for its full second. With three types and
    // two instances found for each, that is 3 browses and 6 lookups, about 9 seconds.
    for (const auto& type : WBHailnetServiceTypes()) {
        for (const auto& instance : WBBrowseHailnetInstances(context, type, 1)) {
            // A lookup without an answer adds only the line break, and the loop goes on with the
            // next instance.
            text += WBResolveHailnetInstance(context, instance, type, 1).value_or("");
            text += "\n";
        }
    }
    if (!WBWriteLogFile(item, receipt, "hailnet_records.txt", text)) WB_LOG("FAILED to write hailnet_records.txt");
    return finish(receipt);
}

} // namespace

std::shared_ptr<WBWiFiInterface> WBLogWiFiInterface(WBLogCollectionContext& context) {
    auto manager = statusManager(context);
    return manager ? manager->wifi() : nullptr;
}

// The list is built at the first call, which C++ makes thread-safe for a local static, and the
// reference stays valid until the program exits.
const std::vector<std::string>& WBHailnetServiceTypes() {
    static const std::vector<std::string> types = {"_hearthbox-v2._tcp", "_quayside._tcp", "_dwellnet._tcp"};
    return types;
}

// The line "a b c d e f g" gives "g", while a line of six or eight fields gives nothing. A name
// that appears on two lines is returned twice, as duplicates are not removed.
std::vector<std::string> WBHailnetInstancesFromBrowseOutput(std::string_view output) {
    std::vector<std::string> names;
    while (!output.empty()) {
        const size_t end = output.find('\n');
        std::string_view line = output.substr(0, end);
        // Without a further line break the rest becomes empty and ends the loop, so a last line
        // that lacks its break is still parsed.
        output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
        std::vector<std::string_view> fields;
        size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
            const size_t start = i;
            while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
            // White space at the end of a line leaves start at the line's end, and no empty field
            // is added for it.
            if (i > start) fields.push_back(line.substr(start, i - start));
            // Eight fields already rule the line out, so the rest of a long line is not split.
            if (fields.size() > 7) break;
        }
        if (fields.size() == 7) names.emplace_back(fields[6]);
    }
    return names;
}

std::vector<std::string> WBBrowseHailnetInstances(WBLogCollectionContext& context, const std::string& serviceType,
                                                  long seconds) {
    auto out = runDnsSd(context, {"-B", serviceType}, seconds);
    return out ? WBHailnetInstancesFromBrowseOutput(*out) : std::vector<std::string>{};
}

std::optional<std::string> WBResolveHailnetInstance(WBLogCollectionContext& context, const std::string& instance,
                                                    const std::string& serviceType, long seconds) {
    auto out = runDnsSd(context, {"-L", instance, serviceType}, seconds);
    // Output that is not text is no answer.
    if (!out || !WBIsUTF8(*out)) return std::nullopt;
    return out;
}

prim::Ref<prim::Array> WBRunDiagnosticsTests(WBLogCollectionContext& context, const prim::Ref<prim::UUID>& uuid,
                                             const prim::Ref<prim::Array>& tests, int64_t timeoutMs, WBError* error) {
    // The reply may come after the wait gave up; it then lands here and is dropped.
    struct Answer {
        std::mutex lock;
        // Whoever sets this first, the reply or the wait that gave up, decides the outcome; it is
        // read and written under the lock.
        bool answered = false;
        WBError error;
        prim::Ref<prim::Array> results;
    };
    auto answer = std::make_shared<Answer>();
    auto done = dispatch::Semaphore::create(0);
    auto request = std::make_shared<WBDiagnosticsTestRequestInternal>();
    request->uuid = uuid;
    request->tests = tests;
    request->reply = [answer, done](prim::Ref<prim::Error> e, prim::Ref<prim::Array> results) {
        {
            // The lock is released at the end of this inner block, before the signal, so the woken
            // thread does not run straight into a held lock.
            std::lock_guard guard(answer->lock);
            if (answer->answered) return;
            answer->answered = true;
            answer->error = std::move(e);
            // A deep copy keeps the caller's results apart from later changes to the array the
            // reply was given. A reply without results leaves null.
            answer->results = results ? prim::cast<prim::Array>(results->deepCopy()) : nullptr;
        }
        done->signal();
    };
    context.diagnostics().addRequest(request);
    const auto deadline = timeoutMs > 0 ? dispatch::timeFromNow(std::chrono::milliseconds(timeoutMs)) : dispatch::kForever;
    const bool answered = done->wait(deadline);
    std::lock_guard guard(answer->lock);
    // The reply can land between the end of the wait and the taking of the lock. The second test
    // catches this, and the answer is then used instead of being reported as a timeout.
    if (!answered && !answer->answered) {
        answer->answered = true; // what comes later is dropped
        if (error) *error = WBTaskError(kWBTaskErrorTimedOut, "the diagnostics tests ran out of time");
        return nullptr;
    }
    // The caller's error is written only when there is one, so it should be empty before the call.
    // Results may be returned along with an error.
    if (error && answer->error) *error = answer->error;
    return answer->results;
}

// The keys are the item numbers given in the section headings above. The four status items share
// one collector body and differ only in the part and the file name.
void WBAddStatusLogCollectors(WBLogCollectorTable& table) {
    table[26] = collectDiagnostics;
    table[28] = collectWiFiScanResults;
    table[44] = statusCollector(StatusPart::Network, "network_status.txt");
    table[45] = statusCollector(StatusPart::WiFi, "wifi_status.txt");
    table[46] = statusCollector(StatusPart::Pairlane, "pairlane_status.txt");
    table[47] = statusCollector(StatusPart::Bluetooth, "bluetooth_status.txt");
    table[48] = collectLeakyAPStats;
    table[49] = collectHailnetRecords;
    table[51] = collectPerSSIDDiagnosticsHistory;
}

} // namespace tessel::brisance
