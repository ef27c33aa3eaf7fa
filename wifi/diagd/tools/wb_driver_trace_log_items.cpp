// Driver traces and Wi-Fi logs: the driver trace captures (items 19 to 23),
// the newest supplicant and IP configuration logs (33, 34), the Wi-Fi
// daemon's logs and dumped debug logs (37 to 39) and its preference files
// (40).
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <system_error>

#include "platform/base/paths.h"
#include "platform/dispatch/dispatch.h"
#include "platform/drivertracetap/drivertracetap.h"
#include "platform/foundation/gnd_task.h"
#include "platform/netstate/preferences.h"
#include "wifi/client/wifi_manager_client.h"
#include "wifi/diagd/tools/wb_log_collectors.h"
#include "wifi/diagd/tools/wb_log_files.h"
#include "wifi/diagd/tools/wb_trace_log_items.h"

namespace tessel::brisance {

namespace fs = std::filesystem;

namespace {

constexpr double kNoAge = std::numeric_limits<double>::max();
constexpr int64_t kNoLimit = std::numeric_limits<int64_t>::max();
constexpr double kDay = 86400;
constexpr int64_t kDefaultDelayMilliseconds = 2200;
// The longest wait the dump trigger's 32-bit microsecond count holds.
constexpr int64_t kMaxDelayMilliseconds = 4'294'967;

constexpr const char* kDriverTraceLog = "/var/log/drivertraced.log";
constexpr const char* kCrashReporterDirectory = "/Library/Logs/CrashReporter";
constexpr const char* kEAPOLLogPrefix = "com.corvex.networking.eapol.log";
constexpr const char* kIPConfigurationLogPrefix = "com.corvex.networking.IPConfiguration.log";

// ---- DriverTraceTap, bound at first use --------------------------------------

struct DriverTraceTapEntries {
    DriverTraceTapCreateFn create = nullptr;
    DriverTraceTapCaptureWithComponentDirectoryFn capture = nullptr;
};

// Opened the first time a capture is asked for, once for each path the
// library is found at (one path on a device); never closed, as its
// functions may be called until the process ends. A path where it cannot be
// opened is tried again at the next request.
DriverTraceTapEntries driverTraceTap() {
    static std::mutex lock;
    static std::map<std::string, DriverTraceTapEntries> bound;
    const std::string path = drivertracetap::libraryPath();
    std::lock_guard guard(lock);
    if (auto it = bound.find(path); it != bound.end()) return it->second;
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return {};
    DriverTraceTapEntries entries;
    entries.create = reinterpret_cast<DriverTraceTapCreateFn>(::dlsym(handle, drivertracetap::kCreateSymbol));
    entries.capture = reinterpret_cast<DriverTraceTapCaptureWithComponentDirectoryFn>(
        ::dlsym(handle, drivertracetap::kCaptureSymbol));
    bound.emplace(path, entries);
    return entries;
}

void requestDriverTraceCapture(const std::string& reason) {
    const auto tap = driverTraceTap();
    // Without the facility or one of its functions the request is skipped.
    if (!tap.create || !tap.capture) return;
    DriverTraceTapRef* object = tap.create(nullptr);
    if (!object) return;
    tap.capture(object, "WiFi", reason.c_str());
    std::free(object);
}

// Through the client framework, as every other caller of skeind here; no
// client (no daemon) means nothing is dumped and nothing is waited for.
void requestWiFiLogDump() {
    auto client = skein::WiFiManagerClientCreate(nullptr, 0);
    if (!client) return;
    (void)skein::WiFiManagerClientDumpLogs(client.get(), nullptr);
    ::usleep(500'000);
}

WBTraceLogHooks defaultHooks() {
    return {requestDriverTraceCapture, requestWiFiLogDump, [](uint32_t us) {
                if (us) ::usleep(us);
            }};
}

WBTraceLogHooks& hooks() {
    static WBTraceLogHooks h = defaultHooks();
    return h;
}

// ---- Configuration -------------------------------------------------------------

struct TraceOptions {
    std::string output;      // the output directory, as a system path
    bool compress = false;
    bool filter = false;
    int64_t delay = kDefaultDelayMilliseconds;
};

int64_t limitOf(const WBLogItemRequestRef& item, const char* key) {
    auto n = WBLogConfigNumber(item, key);
    if (!n || std::isnan(*n)) return kNoLimit;
    if (*n >= double(kNoLimit)) return kNoLimit;
    if (*n <= double(std::numeric_limits<int64_t>::min())) return std::numeric_limits<int64_t>::min();
    return int64_t(*n);
}

double ageOf(const WBLogItemRequestRef& item) {
    auto n = WBLogConfigNumber(item, kWBLogMaxAgeKey);
    return n && !std::isnan(*n) ? *n : kNoAge;
}

TraceOptions traceOptions(const WBLogItemRequestRef& item) {
    TraceOptions o;
    o.output = WBLogSystemPath(WBLogOutputDirectory(item)).string();
    o.compress = WBLogConfigBool(item, kWBLogCompressKey).value_or(false);
    o.filter = WBLogConfigBool(item, kWBLogFilterContentKey).value_or(false);
    if (auto d = WBLogConfigNumber(item, kWBLogDelayKey); d && !std::isnan(*d)) {
        o.delay = *d >= double(kMaxDelayMilliseconds) ? kMaxDelayMilliseconds : int64_t(*d);
    }
    return o;
}

// The first five characters of the run's request UUID text.
std::string uuidPrefix(const WBLogItemRequestRef& item) {
    return WBLogConfigText(item, kWBLogInternalUUIDKey).value_or("").substr(0, 5);
}

// ---- Driver traces ----------------------------------------------------------------

struct TraceFolder {
    std::string name;
    std::string path; // system path
    WBLogFiles::ContentFilter filter;
};

// Makes the output folder ("DriverTrace", "-Filtered" added when filtering)
// without intermediate directories; a failure is not checked.
TraceFolder makeTraceFolder(const TraceOptions& o) {
    TraceFolder f;
    f.name = std::string("DriverTrace") + (o.filter ? "-Filtered" : "");
    f.path = o.output + "/" + f.name;
    std::error_code ec;
    fs::create_directory(gnd::GndTask::systemPath(f.path), ec);
    if (o.filter) f.filter = WBFilterDriverTraceContent;
    return f;
}

std::regex expression(const std::string& text) { return std::regex(text, std::regex::ECMAScript); }

// The capture daemon's own log, copied beside the folder.
void addDriverTraceLog(WBLogCollectionContext& ctx, const TraceOptions& o, const WBLogItemReceiptRef& receipt) {
    if (auto name = ctx.files().collectFileAtURL(kDriverTraceLog, o.output, kNoAge, kNoLimit, o.compress))
        WBAddLogReceiptFile(receipt, *name);
}

struct TraceLimits {
    double maxAge = kNoAge;
    bool readCountAndSize = false;
};

// Items 19, 20 and 21.
WBLogItemReceiptRef collectDriverTrace(WBLogCollectionContext& ctx, const WBLogItemRequestRef& item,
                                       TraceLimits limits) {
    auto receipt = WBBeginLogReceipt(item);
    const TraceOptions o = traceOptions(item);
    WBDumpDriverTraceLogsWithReasonDelay("WiFiDebug", o.delay);
    const TraceFolder folder = makeTraceFolder(o);
    const int64_t maxCount = limits.readCountAndSize ? limitOf(item, kWBLogMaxCountKey) : kNoLimit;
    const int64_t maxSize = limits.readCountAndSize ? limitOf(item, kWBLogMaxSizeKey) : kNoLimit;
    ctx.files().collectFilesInDirectories(WBPossibleDriverTracePaths(), std::nullopt, expression("^WiFi"),
                                          limits.maxAge, maxCount, maxSize, folder.path, o.compress, nullptr,
                                          folder.filter);
    WBAddLogReceiptFile(receipt, folder.name);
    addDriverTraceLog(ctx, o, receipt);
    WBEndLogReceipt(receipt);
    return receipt;
}

// Item 22: the captures from before the test, less the one just asked for.
WBLogItemReceiptRef collectDriverTracePre(WBLogCollectionContext& ctx, const WBLogItemRequestRef& item) {
    auto receipt = WBBeginLogReceipt(item);
    const TraceOptions o = traceOptions(item);
    const std::string reason = "WiFiDebug~PRE[" + uuidPrefix(item) + "]";
    WBDumpDriverTraceLogsWithReasonDelay(reason, o.delay);
    const TraceFolder folder = makeTraceFolder(o);
    ctx.files().collectFilesInDirectories(WBPossibleDriverTracePaths(), std::nullopt,
                                          expression("^WiFi|" + WBEscapedRegexLiteral(reason)), ageOf(item),
                                          limitOf(item, kWBLogMaxCountKey), limitOf(item, kWBLogMaxSizeKey),
                                          folder.path, o.compress, nullptr, folder.filter);
    WBAddLogReceiptFile(receipt, folder.name);
    WBEndLogReceipt(receipt);
    return receipt;
}

// Item 23: the pre-test capture of this run (copied while the post-test
// one is asked for) and the post-test capture.
WBLogItemReceiptRef collectDriverTracePost(WBLogCollectionContext& ctx, const WBLogItemRequestRef& item) {
    auto receipt = WBBeginLogReceipt(item);
    const TraceOptions o = traceOptions(item);
    const TraceFolder folder = makeTraceFolder(o);
    const std::string prefix = uuidPrefix(item);
    const std::string pre = "WiFiDebug~PRE[" + prefix + "]";
    const std::string post = "WiFiDebug~POST[" + prefix + "]";
    const WBLogFiles& files = ctx.files();
    auto copied = dispatch::Group::create();
    copied->async(dispatch::Queue::global(), [&] {
        files.collectFilesInDirectories(WBPossibleDriverTracePaths(), expression(WBEscapedRegexLiteral(pre)),
                                        std::nullopt, kNoAge, 1, kNoLimit, folder.path, o.compress, nullptr,
                                        folder.filter);
    });
    WBDumpDriverTraceLogsWithReasonDelay(post, o.delay);
    files.collectFilesInDirectories(WBPossibleDriverTracePaths(), expression(WBEscapedRegexLiteral(post)),
                                    std::nullopt, kNoAge, 1, kNoLimit, folder.path, o.compress, nullptr,
                                    folder.filter);
    // The pre-test copy is waited for, so that the run's archive never
    // takes the folder while it is still being written.
    copied->wait();
    WBAddLogReceiptFile(receipt, folder.name);
    addDriverTraceLog(ctx, o, receipt);
    WBEndLogReceipt(receipt);
    return receipt;
}

// ---- Supplicant and IP configuration logs -----------------------------------------

WBLogItemReceiptRef collectNewestLog(WBLogCollectionContext& ctx, const WBLogItemRequestRef& item,
                                     const char* prefix) {
    auto receipt = WBBeginLogReceipt(item);
    const auto listed = ctx.files().mostRecentInDirectories({kCrashReporterDirectory}, std::string(prefix),
                                                           std::nullopt, std::nullopt, std::nullopt, kNoAge);
    if (!listed.empty()) {
        const std::string output = WBLogSystemPath(WBLogOutputDirectory(item)).string();
        if (ctx.files().dittoSource(listed.front(), output, 0))
            WBAddLogReceiptFile(receipt, fs::path(listed.front()).filename().string());
    }
    WBEndLogReceipt(receipt);
    return receipt;
}

// ---- Wi-Fi logs ------------------------------------------------------------------------

struct WiFiLogLimits {
    double maxAge;
    const char* exclude;
    int64_t maxCount;
};

constexpr const char* kExpressionA = "WiFiManager$|WiFiDebugInfo\\.tar\\.gz$";
constexpr const char* kExpressionB = "WiFiManager$";

WBLogItemReceiptRef collectWiFiLogs(WBLogCollectionContext& ctx, const WBLogItemRequestRef& item,
                                    WiFiLogLimits limits) {
    auto receipt = WBBeginLogReceipt(item);
    const std::string output = WBLogSystemPath(WBLogOutputDirectory(item)).string();
    const bool compress = WBLogConfigBool(item, kWBLogCompressKey).value_or(false);
    WBDumpWiFiLogs();
    for (const char* file : {"/Library/Logs/wifi.log", "/Library/Logs/wifi_driver.log",
                             "/private/var/logs/skeinboot.log"}) {
        if (auto name = ctx.files().collectFileAtURL(file, output, limits.maxAge, kNoLimit, compress))
            WBAddLogReceiptFile(receipt, *name);
    }
    for (const auto& name : ctx.files().collectFilesInDirectories(
             WBPossibleTempWiFiLogPaths(), std::nullopt, expression(limits.exclude), limits.maxAge, limits.maxCount,
             kNoLimit, output, compress))
        WBAddLogReceiptFile(receipt, name);
    WBEndLogReceipt(receipt);
    return receipt;
}

// ---- Wi-Fi preferences --------------------------------------------------------------------

WBLogItemReceiptRef collectWiFiPreferences(WBLogCollectionContext& ctx, const WBLogItemRequestRef& item) {
    auto receipt = WBBeginLogReceipt(item);
    const std::string output = WBLogSystemPath(WBLogOutputDirectory(item)).string();
    std::vector<std::pair<std::string, std::string>> copies;
    if (auto home = WBLogConfigPath(item, kWBLogHomeDirectoryKey))
        copies.emplace_back(WBLogSystemPath(*home).string() + "/Library/SyncedPreferences/com.corvex.skeind.plist",
                            "NIMBRA_com.corvex.skeind.plist");
    // The network-state store's own files: the Wi-Fi settings skeind keeps
    // there and the store's general preferences.
    const std::string store = WBLogSystemPath(netstate::preferencesDirectory()).string();
    copies.emplace_back(store + "/com.corvex.wifi.plist", "com.corvex.wifi.plist");
    // The known networks skeind added since the file was last written whole.
    copies.emplace_back(store + "/com.corvex.wifi.plist.journal", "com.corvex.wifi.plist.journal");
    copies.emplace_back(store + "/" + netstate::kDefaultPreferencesFile, "preferences.plist");
    for (const auto& [source, name] : copies) {
        std::error_code ec;
        if (!fs::exists(gnd::GndTask::systemPath(source), ec)) continue;
        if (ctx.files().dittoSource(source, output + "/" + name, 0)) WBAddLogReceiptFile(receipt, name);
    }
    WBEndLogReceipt(receipt);
    return receipt;
}

} // namespace

const std::vector<std::string>& WBPossibleDriverTracePaths() {
    static const std::vector<std::string> paths = {"/Library/Logs/CrashReporter/DriverTrace/WiFi",
                                                   "/Library/Logs/DriverTrace/WiFi",
                                                   "/var/mobile/Library/Logs/CrashReporter/DriverTrace/WiFi"};
    return paths;
}

const std::vector<std::string>& WBPossibleTempWiFiLogPaths() {
    static const std::vector<std::string> paths = {"/var/mobile/Library/Logs/CrashReporter/WiFi/WiFiManager",
                                                   "/var/mobile/Library/Logs/CrashReporter/WiFi"};
    return paths;
}

void WBFilterDriverTraceContent(const std::string& folder) {
    static const std::regex raw("\\.bin$|\\.pcapng\\.gz$");
    std::vector<fs::path> noted;
    std::error_code ec;
    fs::recursive_directory_iterator it(gnd::GndTask::systemPath(folder), ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (std::regex_search(it->path().filename().string(), raw)) noted.push_back(it->path());
    }
    for (const auto& path : noted) {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
}

std::string WBEscapedRegexLiteral(const std::string& text) {
    static const std::string special = "\\^$.|?*+()[]{}/-";
    std::string out;
    for (char c : text) {
        if (special.find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}

void WBDumpDriverTraceLogsWithReasonDelay(const std::string& reason, int64_t delayMilliseconds) {
    auto request = hooks().requestDriverTrace;
    if (request) dispatch::Queue::global()->async([request, reason] { request(reason); });
    const int64_t delay = std::clamp<int64_t>(delayMilliseconds, 0, kMaxDelayMilliseconds);
    if (hooks().sleep) hooks().sleep(uint32_t(delay * 1000));
}

void WBDumpWiFiLogs() {
    if (hooks().requestWiFiLogDump) hooks().requestWiFiLogDump();
}

WBTraceLogHooks& WBTraceLogHooksForTesting() { return hooks(); }
void WBResetTraceLogHooks() { hooks() = defaultHooks(); }

void WBAddDriverTraceLogCollectors(WBLogCollectorTable& table) {
    table[19] = [](WBLogCollectionContext& c, const WBLogItemRequestRef& i) {
        return collectDriverTrace(c, i, {kNoAge, false});
    };
    table[20] = [](WBLogCollectionContext& c, const WBLogItemRequestRef& i) {
        return collectDriverTrace(c, i, {kDay, true});
    };
    table[21] = [](WBLogCollectionContext& c, const WBLogItemRequestRef& i) {
        return collectDriverTrace(c, i, {kNoAge, true});
    };
    table[22] = collectDriverTracePre;
    table[23] = collectDriverTracePost;
    table[33] = [](WBLogCollectionContext& c, const WBLogItemRequestRef& i) {
        return collectNewestLog(c, i, kEAPOLLogPrefix);
    };
    table[34] = [](WBLogCollectionContext& c, const WBLogItemRequestRef& i) {
        return collectNewestLog(c, i, kIPConfigurationLogPrefix);
    };
    table[37] = [](WBLogCollectionContext& c, const WBLogItemRequestRef& i) {
        return collectWiFiLogs(c, i, {kNoAge, kExpressionA, kNoLimit});
    };
    table[38] = [](WBLogCollectionContext& c, const WBLogItemRequestRef& i) {
        return collectWiFiLogs(c, i, {kDay, kExpressionB, kNoLimit});
    };
    table[39] = [](WBLogCollectionContext& c, const WBLogItemRequestRef& i) {
        return collectWiFiLogs(c, i, {kNoAge, kExpressionB, 6});
    };
    table[40] = collectWiFiPreferences;
}

} // namespace tessel::brisance
