// Collecting one log item: the run's debug log with its BEGIN and closing
// lines, and the dispatch of an item id to its collector.
#pragma once

#include <string>

#include "platform/dispatch/dispatch.h"
#include "wifi/diagd/tools/wb_log_collection.h"

namespace tessel::brisance {

// "HH:mm:ss.SSS" in local time of seconds since 2001-01-01 00:00:00 UTC.
std::string WBLogTimeText(double secondsSinceReferenceDate);

// The text of one run's "debug-log.txt", guarded by its own serial queue
// ("com.corvex.wifibrisance.debug-log"); every call is a short synchronous
// hop onto it, from any thread.
class WBLogDebugLog {
public:
    WBLogDebugLog();
    void append(const std::string& line);
    void clear();
    // The text so far; the log is empty afterwards.
    std::string take();

private:
    dispatch::QueuePtr queue_;
    std::string text_;
};

// The item's name in the debug log: its "NameOverride" (control characters
// and backslashes escaped as "\xNN"), else its display name.
std::string WBLogItemName(const WBLogItemRequestRef& item);

// Collects one item: the BEGIN line, the item's collector from `table`
// (63 and 64 and every id without one handled here), then the END, TIMEOUT
// or ERROR line. An id without a collector gets an empty receipt and, in
// `error` when given, code 1.
WBLogItemReceiptRef WBCollectLogItem(WBLogCollectionContext& context, const WBLogCollectorTable& table,
                                     WBLogDebugLog& debugLog, const WBLogItemRequestRef& item,
                                     WBError* error = nullptr);

} // namespace tessel::brisance
