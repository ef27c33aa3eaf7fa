// What a log-item collector gets from the log manager, and the rules every
// collector keeps.
//
// A collector is one function per item kind. It is given the item request,
// whose configuration holds the item's own keys plus "OutputDirectory",
// "HomeDirectory" and "InternalUUID", and the collection context below. It
//   - makes its receipt with WBBeginLogReceipt at its start (request and
//     startedAt) and calls WBEndLogReceipt just before it returns;
//   - writes its files straight into the output directory under the names
//     its item fixes (or "FileNameOverride" where the item honours it), text
//     as UTF-8, and lists exactly what it wrote with WBAddLogReceiptFile;
//   - puts only "TimeoutOccurred" and "Receipts" into the receipt's info;
//   - waits for every tool it starts, except one meant to outlive the item,
//     which it registers in the context's task map under its item UUID text;
//   - returns the receipt, or none for "not collected"; it logs its own
//     failures (WB_LOG) and never hands an error to the dispatcher;
//   - never hops synchronously onto the log manager's queue.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_secure_coding.h"
#include "wifi/diagd/engine/wb_model.h"
#include "wifi/diagd/tools/wb_task_util.h"

namespace tessel::brisance {

class WBStatusSource;
class WBDiagnosticsService;
class WBLogFiles;

// Configuration keys the items share.
inline constexpr const char* kWBLogOutputDirectoryKey = "OutputDirectory";
inline constexpr const char* kWBLogHomeDirectoryKey = "HomeDirectory";
inline constexpr const char* kWBLogInternalUUIDKey = "InternalUUID";
inline constexpr const char* kWBLogNameOverrideKey = "NameOverride";
inline constexpr const char* kWBLogFileNameOverrideKey = "FileNameOverride";
inline constexpr const char* kWBLogTimeoutKey = "Timeout";
inline constexpr const char* kWBLogUseCachedStatusKey = "UseCachedStatus";
inline constexpr const char* kWBLogUseScanCacheKey = "UseScanCache";
inline constexpr const char* kWBLogDiagnosticsTestsKey = "DiagnosticsTests";
inline constexpr const char* kWBLogRequestsKey = "Requests";
inline constexpr const char* kWBLogRunConcurrentKey = "RunConcurrent";
inline constexpr const char* kWBLogUUIDKey = "UUID";
inline constexpr const char* kWBLogMaxAgeKey = "MaxAge";
inline constexpr const char* kWBLogMaxCountKey = "MaxCount";
inline constexpr const char* kWBLogMaxSizeKey = "MaxSize";
inline constexpr const char* kWBLogDelayKey = "Delay";
inline constexpr const char* kWBLogCompressKey = "Compress";
inline constexpr const char* kWBLogFilterContentKey = "FilterContent";
// Receipt info keys.
inline constexpr const char* kWBLogTimeoutOccurredKey = "TimeoutOccurred";
inline constexpr const char* kWBLogReceiptsKey = "Receipts";

// State a collector keeps from one item to a later one of the same log
// manager (the Wi-Fi statistics sampled by item 61 for item 62). The log
// manager drops all of it at teardown.
class WBLogCollectorState {
public:
    virtual ~WBLogCollectorState() = default;
};

// The log manager as its collectors see it.
class WBLogCollectionContext {
public:
    virtual ~WBLogCollectionContext() = default;

    virtual const std::shared_ptr<WBStatusSource>& statusSource() const = 0;
    virtual WBDiagnosticsService& diagnostics() const = 0;
    // The concurrent queue collectors run their tools from.
    virtual const dispatch::QueuePtr& taskQueue() const = 0;
    // File selection, copies, archives and framed tool output over the
    // task queue.
    virtual const WBLogFiles& files() const = 0;
    // A new, uniquely named "wifibrisance-XXXXXX" directory in the daemon's
    // scratch folder; none when it cannot be made.
    virtual std::optional<std::string> temporaryDirectory() const = 0;

    // Tools that outlive their item, by the text of its item UUID. Safe from
    // any thread.
    virtual void setTask(const std::string& key, WBTaskPtr task) = 0;
    virtual void removeTask(const std::string& key) = 0;
    virtual WBTaskPtr task(const std::string& key) const = 0;
    // A token that lives as long as this context, for work that ends after
    // its item (a packet trace's end removing its task entry): such work
    // holds it weakly and does nothing once it has expired. None: the
    // context outlives every tool it registered.
    virtual std::shared_ptr<const void> lifetime() const { return nullptr; }

    // Hands a ping result to the log manager's ping callback, when one is set.
    virtual void postPingEvent(const WBEventRef& event) = 0;
    // The active request's additional log file (item 52); none when no
    // request is active or it gave none.
    virtual prim::Ref<gnd::GndURLValue> additionalLog() const = 0;
    // Collects one item through the dispatcher (with its BEGIN and closing
    // debug-log lines), as a "Multiple" item does for its sub-items. Error
    // code 1 in `error`, when given, for an id without a collector.
    virtual WBLogItemReceiptRef collectLogItem(const WBLogItemRequestRef& item, WBError* error = nullptr) = 0;
    // A time as the log manager's formatter writes it: "HH:mm:ss.SSS", local
    // time, from seconds since 2001-01-01 00:00:00 UTC.
    virtual std::string timeText(double secondsSinceReferenceDate) const = 0;
    // Slot for a collector's state across items, by a key of its own.
    virtual std::unique_ptr<WBLogCollectorState>& collectorState(const std::string& key) = 0;
    // For work that may go on after its item returned (the sub-items of a
    // "Multiple" still running when its wait ends): the log manager is not
    // released while the returned mark is held. None where no such wait
    // is needed.
    virtual std::shared_ptr<void> holdWhileRunning() { return nullptr; }
};

// One collector, and the table the dispatcher picks them from by item id.
using WBLogCollector = std::function<WBLogItemReceiptRef(WBLogCollectionContext&, const WBLogItemRequestRef&)>;
using WBLogCollectorTable = std::map<int64_t, WBLogCollector>;

// Seconds since 2001-01-01 00:00:00 UTC, now.
double WBLogNow();
// A receipt for `item` with its request and startedAt set to now.
WBLogItemReceiptRef WBBeginLogReceipt(const WBLogItemRequestRef& item);
// Sets completedAt to now.
void WBEndLogReceipt(const WBLogItemReceiptRef& receipt);
// Adds the relative URL of `name` (a file or folder in the output
// directory) to the receipt's list.
void WBAddLogReceiptFile(const WBLogItemReceiptRef& receipt, const std::string& name);
// The names the receipt lists, in order.
std::vector<std::string> WBLogReceiptFiles(const WBLogItemReceiptRef& receipt);

// Configuration readers of an item; none when the key is absent or of
// another kind. Numbers read as doubles (integers too).
std::optional<std::string> WBLogConfigText(const WBLogItemRequestRef& item, const char* key);
std::optional<double> WBLogConfigNumber(const WBLogItemRequestRef& item, const char* key);
std::optional<bool> WBLogConfigBool(const WBLogItemRequestRef& item, const char* key);
// A file URL of the configuration as a system path ("OutputDirectory",
// "HomeDirectory"); none when absent.
std::optional<std::filesystem::path> WBLogConfigPath(const WBLogItemRequestRef& item, const char* key);
// The item's output directory; empty when absent.
std::filesystem::path WBLogOutputDirectory(const WBLogItemRequestRef& item);
// A path of the system (below TESSEL_ROOT, as the tools and WBLogFiles take
// them) as this process opens it, and back. A path already below the root
// is taken as this process's own, so either form may be handed in.
std::filesystem::path WBLogHostPath(const std::filesystem::path& path);
std::filesystem::path WBLogSystemPath(const std::filesystem::path& path);
// The item's "FileNameOverride", else `fallback`; an override that is not
// one plain file name (empty, ".", "..", a "/" or a NUL) is not taken.
std::string WBLogFileName(const WBLogItemRequestRef& item, const std::string& fallback);
// Writes `text` as the file `name` of the output directory (replacing one
// there) and lists it on the receipt; false, with nothing listed, when the
// write fails.
bool WBWriteLogFile(const WBLogItemRequestRef& item, const WBLogItemReceiptRef& receipt, const std::string& name,
                    const std::string& text);

} // namespace tessel::brisance
