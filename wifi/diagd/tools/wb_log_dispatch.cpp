/*
 * Runs one log item and records it in the debug log. WBCollectLogItem writes a BEGIN line, finds
 * the collector by item id, runs it on the calling thread, and closes with END, TIMEOUT or ERROR
 * depending on the receipt. Both lines carry the same name and short UUID, so they can be paired
 * when items run side by side. WBLogDebugLog keeps the text behind a serial queue, which lets
 * several threads append whole lines.
 */
#include "wifi/diagd/tools/wb_log_dispatch.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "wifi/diagd/engine/wb_descriptions.h"
#include "wifi/diagd/engine/wb_diagnostics_manager.h"
#include "wifi/diagd/engine/wb_log.h"
#include "wifi/diagd/engine/wb_log_item_receipt.h"
#include "wifi/diagd/engine/wb_log_item_request.h"
#include "wifi/diagd/engine/wb_peer_message_handler.h"

namespace tessel::brisance {

namespace {

// 2001-01-01 00:00:00 UTC in seconds since 1970.
constexpr double kReferenceDateUnix = 978307200.0;

// The table is searched before these two ids are compared, so a collector registered under 63 or
// 64 would take precedence over the handling here.
constexpr int64_t kBeginWiFiDefaultRoute = 63;
constexpr int64_t kEndWiFiDefaultRoute = 64;

std::string uuidPrefix(const WBLogItemRequestRef& item) {
    auto uuid = item ? item->uuid() : nullptr;
    // Five characters are kept, so an item without a UUID shows as "(null" in the log.
    const std::string text = uuid ? uuid->string() : "(null)";
    return text.substr(0, 5);
}

// The receipt must not be null; WBCollectLogItem returns before this call when there is none.
bool timedOut(const WBLogItemReceiptRef& receipt) {
    // A boolean, or the number 1 that "Multiple" and "Diagnostics" set.
    auto info = receipt->info();
    auto value = info ? info->get(kWBLogTimeoutOccurredKey) : nullptr;
    if (auto b = prim::cast<prim::Boolean>(value)) return b->value();
    if (auto n = prim::cast<prim::Number>(value)) return n->doubleValue() != 0;
    return false;
}

// A client's name for an item goes into the debug log as one line's part:
// control characters (a line break above all) and the backslash that
// introduces an escape are written as "\xNN", so no name can forge a line.
std::string escapedName(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        // Where char is signed, bytes from 0x80 up are negative and would fail the 0x20 test. The
        // cast lets UTF-8 text through unescaped.
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7F && c != '\\') {
            out += c;
            continue;
        }
        char esc[8];
        // A line feed becomes the four characters "\x0a", which fit the buffer with their
        // terminator.
        std::snprintf(esc, sizeof esc, "\\x%02x", u);
        out += esc;
    }
    return out;
}

} // namespace

std::string WBLogTimeText(double secondsSinceReferenceDate) {
    const double unix = secondsSinceReferenceDate + kReferenceDateUnix;
    // Rounding down keeps the fraction non-negative even for times before 1970. An input of 0.25
    // gives 978307200.25, so the whole part is 978307200 and ms is 250.
    const double whole = std::floor(unix);
    auto ms = static_cast<long>((unix - whole) * 1000.0);
    if (ms > 999) ms = 999;
    const std::time_t seconds = static_cast<std::time_t>(whole);
    std::tm local{};
    localtime_r(&seconds, &local);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03ld", local.tm_hour, local.tm_min, local.tm_sec, ms);
    return buf;
}

WBLogDebugLog::WBLogDebugLog() : queue_(dispatch::Queue::create("com.corvex.wifibrisance.debug-log")) {}

void WBLogDebugLog::append(const std::string& line) {
    queue_->sync([&] { text_ += line; });
}

void WBLogDebugLog::clear() {
    queue_->sync([&] { text_.clear(); });
}

std::string WBLogDebugLog::take() {
    std::string out;
    // Reading and emptying happen in one hop onto the queue, so a line appended at the same moment
    // lands either in this text or in the next, and is not lost.
    queue_->sync([&] { out.swap(text_); });
    return out;
}

std::string WBLogItemName(const WBLogItemRequestRef& item) {
    if (auto name = WBLogConfigText(item, kWBLogNameOverrideKey)) return escapedName(*name);
    return WBDescriptionForLogItemID(item ? item->itemID().value_or(0) : 0);
}

WBLogItemReceiptRef WBCollectLogItem(WBLogCollectionContext& context, const WBLogCollectorTable& table,
                                     WBLogDebugLog& debugLog, const WBLogItemRequestRef& item, WBError* error) {
    const std::string name = WBLogItemName(item);
    const std::string prefix = uuidPrefix(item);
    debugLog.append(WBFormat("%s BEGIN %s [%s]\n", WBLogTimeText(WBLogNow()).c_str(), name.c_str(), prefix.c_str()));

    const int64_t id = item ? item->itemID().value_or(0) : 0;
    WBLogItemReceiptRef receipt;
    // An entry that holds an empty function counts as no collector, since calling it would throw.
    if (auto it = table.find(id); it != table.end() && it->second) {
        receipt = it->second(context, item);
    } else if (id == kBeginWiFiDefaultRoute || id == kEndWiFiDefaultRoute) {
        receipt = WBBeginLogReceipt(item);
        if (id == kBeginWiFiDefaultRoute)
            context.diagnostics().beginWiFiDefaultRoute();
        else
            context.diagnostics().endWiFiDefaultRoute();
        WBEndLogReceipt(receipt);
    } else {
        // No collector: 0, 5, presets that were not expanded, ids outside
        // the catalogue.
        receipt = WBLogItemReceipt::make();
        receipt->setRequest(item);
        // One clock reading serves both stamps, so the closing line reports exactly 0.000000s.
        const double now = WBLogNow();
        receipt->setStartedAt(now);
        receipt->setCompletedAt(now);
        // This is the one place that sets `error`. A collector that returns no receipt leaves it
        // untouched, so callers must look at the receipt as well.
        if (error) *error = WBMakeError(1);
    }

    const std::string time = WBLogTimeText(WBLogNow());
    if (!receipt) {
        debugLog.append(WBFormat("%s ERROR %s [%s], not collected\n", time.c_str(), name.c_str(), prefix.c_str()));
        return receipt;
    }
    // The duration comes from the receipt's own stamps, not from the two log lines, so a collector
    // has to set both. Started at 100.0 and completed at 102.5 prints "took 2.500000s".
    const double took = receipt->completedAt().value_or(0) - receipt->startedAt().value_or(0);
    debugLog.append(WBFormat("%s %s %s [%s], took %.6fs\n", time.c_str(), timedOut(receipt) ? "TIMEOUT" : "END",
                             name.c_str(), prefix.c_str(), took));
    return receipt;
}

} // namespace tessel::brisance
