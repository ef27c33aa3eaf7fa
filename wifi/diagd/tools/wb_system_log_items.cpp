// System, crash, log-archive, event-history, additional-log, credential-store and test-tool items.
//
// Sources and outputs are paths of the system (below TESSEL_ROOT); the
// copies go through the file helpers, which take them as they stand, and
// the files written here are opened at their place below the root.
#include <sys/stat.h>

#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <chrono>
#include <semaphore>

#include "platform/crashreporter/crashreporter.h"
#include "platform/primlib/values.h"
#include "wifi/diagd/engine/wb_log.h"
#include "wifi/diagd/engine/wb_log_item_receipt.h"
#include "wifi/diagd/status/engine_status_source.h"
#include "wifi/diagd/status/status_manager.h"
#include "wifi/diagd/tools/wb_log_collectors.h"
#include "wifi/diagd/tools/wb_log_files.h"
#include "wifi/diagd/tools/wb_syslogs_items.h"
#include "wifi/diagd/tools/wb_syslogs_texts.h"

namespace tessel::brisance {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCrashesFolder = "crashes_and_spins";

bool presentAt(const fs::path& systemPath) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(WBLogHostPath(systemPath), ec));
}

// The output directory in the system's form.
fs::path outputDirectory(const WBLogItemRequestRef& item) { return WBLogSystemPath(WBLogOutputDirectory(item)); }

// Copies `source` (a system path) to `destination` when it exists, with no
// time limit; true when the copy was made.
bool copyIfPresent(WBLogCollectionContext& context, const fs::path& source, const fs::path& destination) {
    if (!presentAt(source)) return false;
    return context.files().dittoSource(source.string(), destination.string(), 0);
}

WBLogItemReceiptRef finish(const WBLogItemReceiptRef& receipt) {
    WBEndLogReceipt(receipt);
    return receipt;
}

// One tool run through the runner, waited for; false after its error block.
using ToolStart = std::function<void(WBToolErrorBlock, WBToolCompleteBlock)>;
bool runAndWait(const ToolStart& start, const char* what) {
    std::binary_semaphore done{0};
    bool ok = true;
    start(
        [&](const WBError& error) {
            WB_LOG("FAILED to collect %s, returned error %ld", what, long(error ? error->code() : 0));
            ok = false;
            done.release();
        },
        [&](const std::string&, const std::string&) { done.release(); });
    done.acquire();
    return ok;
}

// The unified log archive "system.logarchive" of the output directory,
// collected with `selection` ("--size" "2m", or "--start" and a day).
std::optional<std::string> collectLogArchive(WBLogCollectionContext& context, const fs::path& outputDirectory,
                                             const Args& selection) {
    static constexpr const char* kName = "system.logarchive";
    Args arguments{"collect"};
    arguments.insert(arguments.end(), selection.begin(), selection.end());
    arguments.insert(arguments.end(), {"--output", (outputDirectory / kName).string()});
    const bool ok = runAndWait(
        [&](WBToolErrorBlock error, WBToolCompleteBlock complete) {
            runTaskWithLaunchPathArgumentsTimeoutQueueErrorBlockUpdateBlockCompleteBlock(
                "/usr/bin/log", arguments, 0, context.taskQueue(),
                [error](const WBTaskPtr&, const WBError& e) { error(e); }, nullptr,
                [complete](const WBTaskPtr&, const std::string& out, const std::string& err) { complete(out, err); });
        },
        "logarchive");
    return ok ? std::optional<std::string>(kName) : std::nullopt;
}

// Newest entry of "/tmp" whose name begins with "Beamcast".
WBLogItemReceiptRef collectBeamcastLogs(WBLogCollectionContext& context, const WBLogItemRequestRef& item) {
    auto receipt = WBBeginLogReceipt(item);
    const auto newest = context.files().mostRecentInDirectories({"/tmp"}, std::string("Beamcast"), std::nullopt,
                                                                std::nullopt, std::nullopt,
                                                                std::numeric_limits<double>::max());
    if (!newest.empty() && copyIfPresent(context, newest.front(), outputDirectory(item)))
        WBAddLogReceiptFile(receipt, fs::path(newest.front()).filename().string());
    return finish(receipt);
}

// The Bluetooth daemon's preferences and logs.
WBLogItemReceiptRef collectBluetoothLogs(WBLogCollectionContext& context, const WBLogItemRequestRef& item) {
    auto receipt = WBBeginLogReceipt(item);
    const fs::path out = outputDirectory(item);
    for (const char* file : {"/Library/Preferences/com.corvex.Bluetooth.plist", "/private/var/log/blued.log"}) {
        if (copyIfPresent(context, file, out)) WBAddLogReceiptFile(receipt, fs::path(file).filename().string());
    }
    // The folder's contents land at the top of the output directory; the
    // receipt lists what landed there, by their own names.
    const fs::path folder = "/Library/Logs/Bluetooth/";
    std::vector<std::string> entries;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(WBLogHostPath(folder), ec))
        entries.push_back(entry.path().filename().string());
    if (copyIfPresent(context, folder, out)) {
        for (const auto& name : entries)
            if (presentAt(out / name)) WBAddLogReceiptFile(receipt, name);
    }
    // The daemon runs in the system's root directory, so the relative
    // preference path is the one below it.
    const fs::path kelpserv = fs::path("/") / "Library/Preferences/com.corvex.Kelpserv.plist";
    if (copyIfPresent(context, kelpserv, out)) WBAddLogReceiptFile(receipt, kelpserv.filename().string());
    return finish(receipt);
}

// "syslog.csl" and a log archive of at most 2 MB (31) or of the previous
// day on (32).
WBLogItemReceiptRef collectSystemLogs(WBLogCollectionContext& context, const WBLogItemRequestRef& item,
                                      bool previousDay) {
    auto receipt = WBBeginLogReceipt(item);
    const fs::path out = outputDirectory(item);
    if (auto name = WBCollectSyslogWithOutputDirectory(context, out)) WBAddLogReceiptFile(receipt, *name);
    auto archive = previousDay ? WBCollectLogArchive24WithOutputDirectory(context, out)
                               : WBCollectLogArchive2MBWithOutputDirectory(context, out);
    if (archive) WBAddLogReceiptFile(receipt, *archive);
    return finish(receipt);
}

// Crash and spin reports of the last day, without their header line.
WBLogItemReceiptRef collectCrashesAndSpins24(WBLogCollectionContext&, const WBLogItemRequestRef& item) {
    auto receipt = WBBeginLogReceipt(item);
    const fs::path folder = WBLogHostPath(WBLogOutputDirectory(item)) / kCrashesFolder;
    std::error_code ec;
    fs::create_directory(folder, ec);
    WBCopyRecentCrashReports(crashreporter::crashLogDir(), folder, WBSecondsSince1970);
    // The receipt lists the folder, which holds the reports.
    if (fs::is_directory(folder, ec)) WBAddLogReceiptFile(receipt, kCrashesFolder);
    return finish(receipt);
}

// Copy-if-present items of one source each.
WBLogCollector copyItem(std::function<fs::path(const WBLogItemRequestRef&)> source) {
    return [source = std::move(source)](WBLogCollectionContext& context, const WBLogItemRequestRef& item) {
        auto receipt = WBBeginLogReceipt(item);
        const fs::path from = source(item);
        if (!from.empty() && copyIfPresent(context, from, outputDirectory(item)))
            WBAddLogReceiptFile(receipt, from.filename().string());
        return finish(receipt);
    };
}

WBLogItemReceiptRef collectEventHistory(WBLogCollectionContext& context, const WBLogItemRequestRef& item) {
    auto manager = ::brisance::status::WBStatusManagerOfSource(context.statusSource());
    // Without the status manager there is no history to write.
    if (!manager) {
        WB_LOG("FAILED to collect event history, returned error %ld", long(kWBTaskErrorNoTool));
        return nullptr;
    }
    auto receipt = WBBeginLogReceipt(item);
    const auto report = WBEventHistoryReport(manager->eventHistory(),
                                             [&](double seconds) { return context.timeText(seconds); });
    WBWriteLogFile(item, receipt, "event_history.txt", report);
    return finish(receipt);
}

WBLogItemReceiptRef collectAdditionalLog(WBLogCollectionContext& context, const WBLogItemRequestRef& item) {
    auto receipt = WBBeginLogReceipt(item);
    const auto url = context.additionalLog();
    const auto source = url ? WBAdditionalLogSource(url->path()) : std::nullopt;
    static constexpr const char* kName = "additional.log";
    if (source && copyIfPresent(context, *source, outputDirectory(item) / kName)) WBAddLogReceiptFile(receipt, kName);
    return finish(receipt);
}

// Tool output items: each run's framed output in one file.
using WithOutput = void (WBLogFiles::*)(std::string&, const Args&) const;
WBLogCollector toolOutputItem(WithOutput run, std::vector<Args> runs, std::string fileName) {
    return [=](WBLogCollectionContext& context, const WBLogItemRequestRef& item) {
        auto receipt = WBBeginLogReceipt(item);
        std::string output;
        for (const auto& arguments : runs) (context.files().*run)(output, arguments);
        if (!output.empty()) WBWriteLogFile(item, receipt, fileName, output);
        return finish(receipt);
    };
}

// Every item here writes into the output directory: without one it writes
// nothing (and never into the daemon's working directory).
WBLogCollector withOutputDirectory(WBLogCollector collector) {
    return [collector = std::move(collector)](WBLogCollectionContext& context, const WBLogItemRequestRef& item) {
        if (WBLogOutputDirectory(item).empty()) return finish(WBBeginLogReceipt(item));
        return collector(context, item);
    };
}

} // namespace

double WBSecondsSince1970() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::optional<std::string> WBCollectSyslogWithOutputDirectory(WBLogCollectionContext& context,
                                                              const fs::path& outputDirectory) {
    static constexpr const char* kName = "syslog.csl";
    const std::string output = (WBLogSystemPath(outputDirectory) / kName).string();
    const bool ok = runAndWait(
        [&](WBToolErrorBlock error, WBToolCompleteBlock complete) {
            syslogWithTimeoutOutputURLQueueErrorBlockCompleteBlock(10, output, context.taskQueue(), std::move(error),
                                                                   std::move(complete));
        },
        "syslog");
    return ok ? std::optional<std::string>(kName) : std::nullopt;
}

std::optional<std::string> WBCollectLogArchive2MBWithOutputDirectory(WBLogCollectionContext& context,
                                                                     const fs::path& outputDirectory) {
    return collectLogArchive(context, WBLogSystemPath(outputDirectory), {"--size", "2m"});
}

std::optional<std::string> WBCollectLogArchive24WithOutputDirectory(WBLogCollectionContext& context,
                                                                    const fs::path& outputDirectory) {
    return collectLogArchive(context, WBLogSystemPath(outputDirectory),
                             {"--start", WBLogArchiveStartDate(WBSecondsSince1970())});
}

std::vector<std::string> WBCopyRecentCrashReports(const fs::path& reports, const fs::path& folder,
                                                  const std::function<double()>& now) {
    std::vector<std::string> written;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(reports, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() < 3 || name.compare(name.size() - 3, 3, "ips") != 0) continue;
        // A link is not a report: only regular files are taken.
        struct statx sx{};
        if (::statx(AT_FDCWD, entry.path().c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_BTIME | STATX_MTIME,
                    &sx) != 0 ||
            !S_ISREG(sx.stx_mode))
            continue;
        // A file system without creation dates gives the modification date.
        const auto& born = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
        const double created = double(born.tv_sec) + double(born.tv_nsec) / 1e9;
        if (!(now() - created < kWBSecondsPerDay)) continue;
        std::ifstream in(entry.path(), std::ifstream::binary);
        if (!in) continue;
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) continue;
        // A report without a line feed has no body: it is left out.
        const auto body = WBCrashReportBody(bytes);
        if (!body) continue;
        const std::string crashName = WBCrashReportName(name);
        std::ofstream out(folder / crashName, std::ofstream::binary | std::ofstream::trunc);
        out.write(body->data(), std::streamsize(body->size()));
        out.close();
        if (out) written.push_back(crashName);
    }
    return written;
}

std::optional<fs::path> WBAdditionalLogSource(const std::string& path) {
    // The client names the file: it is a path of the system, taken as it
    // stands, and never one that climbs out of it.
    const fs::path p(path);
    if (path.empty() || !p.is_absolute()) return std::nullopt;
    for (const auto& part : p)
        if (part == "..") return std::nullopt;
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(WBLogHostPath(p), ec))) return std::nullopt;
    // The daemon's own log of a client's lines is named where it lies below
    // the root; the copy takes the system's form of it.
    return WBLogSystemPath(p);
}

void WBAddSystemLogCollectors(WBLogCollectorTable& table) {
    table[29] = collectBeamcastLogs;
    table[30] = collectBluetoothLogs;
    table[31] = [](WBLogCollectionContext& c, const WBLogItemRequestRef& i) { return collectSystemLogs(c, i, false); };
    table[32] = [](WBLogCollectionContext& c, const WBLogItemRequestRef& i) { return collectSystemLogs(c, i, true); };
    table[35] = collectCrashesAndSpins24;
    table[36] = copyItem([](const WBLogItemRequestRef& item) {
        auto home = WBLogConfigPath(item, kWBLogHomeDirectoryKey);
        return home ? WBLogSystemPath(*home) / "Library/Logs/com.corvex.couriord/couriord.log" : fs::path();
    });
    table[41] = copyItem([](const WBLogItemRequestRef&) { return fs::path("/private/var/log/zararerezevod.log"); });
    table[50] = collectEventHistory;
    table[52] = collectAdditionalLog;
    table[57] = toolOutputItem(&WBLogFiles::wifiTestToolWithOutput,
                               {{"--", "getGeoTagsForNetwork"}, {"--", "getScoreForNetwork"}},
                               WBWiFiTestToolFileName());
    table[58] = toolOutputItem(&WBLogFiles::securityWithOutput,
                               {{"sync", "-i"},
                                {"item", "-q", "class=genp,sync=1,svce=Quayside"},
                                {"item", "-q", "class=genp,sync=0,svce=Quayside"}},
                               "security.txt");
    for (int64_t id : {29, 30, 31, 32, 35, 36, 41, 50, 52, 57, 58}) table[id] = withOutputDirectory(table[id]);
}

std::string WBWiFiTestToolFileName() { return fs::path(kWBWiFiTestToolPath).filename().string() + ".txt"; }

} // namespace tessel::brisance
