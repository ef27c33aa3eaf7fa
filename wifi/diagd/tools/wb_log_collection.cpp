/*
 * Holds the steps that log item collectors share: stamping a receipt, listing files on it, reading
 * typed values from an item's configuration, and translating between system paths and the paths
 * this process opens. The configuration readers go through configValue, and each returns an empty
 * optional for an absent or mistyped key, so a caller picks its own default. WBWriteLogFile ties
 * the groups together: it reads the output directory, maps it to a host path, writes the text and
 * then lists the name on the receipt.
 */
#include "wifi/diagd/tools/wb_log_collection.h"

#include <fstream>

#include "platform/base/paths.h"
#include "platform/foundation/gnd_task.h"
#include "platform/primlib/values.h"
#include "wifi/diagd/engine/wb_log_item_receipt.h"
#include "wifi/diagd/engine/wb_log_item_request.h"

namespace tessel::brisance {

double WBLogNow() { return prim::Date::now()->secondsSinceReferenceDate(); }

WBLogItemReceiptRef WBBeginLogReceipt(const WBLogItemRequestRef& item) {
    auto receipt = WBLogItemReceipt::make();
    receipt->setRequest(item);
    receipt->setStartedAt(WBLogNow());
    return receipt;
}

void WBEndLogReceipt(const WBLogItemReceiptRef& receipt) {
    if (receipt) receipt->setCompletedAt(WBLogNow());
}

void WBAddLogReceiptFile(const WBLogItemReceiptRef& receipt, const std::string& name) {
    if (!receipt || name.empty()) return;
    auto urls = receipt->relativeURLs();
    // The receipt gets a new array holding the old entries plus the new one, so an array fetched
    // earlier does not change under its holder. A name added twice is listed twice.
    auto list = prim::Array::make();
    if (urls) {
        for (const auto& v : urls->items()) list->append(v);
    }
    list->append(gnd::GndURLValue::make(name));
    receipt->setRelativeURLs(list);
}

std::vector<std::string> WBLogReceiptFiles(const WBLogItemReceiptRef& receipt) {
    std::vector<std::string> names;
    if (!receipt || !receipt->relativeURLs()) return names;
    for (const auto& v : receipt->relativeURLs()->items()) {
        // Entries that are not URL values are skipped, so the result can be shorter than the
        // receipt's list.
        if (auto url = prim::cast<gnd::GndURLValue>(v)) names.push_back(url->text());
    }
    return names;
}

namespace {

prim::Ref<prim::Value> configValue(const WBLogItemRequestRef& item, const char* key) {
    if (!item) return nullptr;
    auto configuration = item->configuration();
    return configuration ? configuration->get(key) : nullptr;
}

} // namespace

std::optional<std::string> WBLogConfigText(const WBLogItemRequestRef& item, const char* key) {
    if (auto s = prim::cast<prim::String>(configValue(item, key))) return s->value();
    return std::nullopt;
}

std::optional<double> WBLogConfigNumber(const WBLogItemRequestRef& item, const char* key) {
    if (auto n = prim::cast<prim::Number>(configValue(item, key))) return n->doubleValue();
    return std::nullopt;
}

std::optional<bool> WBLogConfigBool(const WBLogItemRequestRef& item, const char* key) {
    auto value = configValue(item, key);
    // The boolean test comes first, then any number counts as true unless it is 0: 2 gives true, 0
    // gives false, and a text such as "true" gives none.
    if (auto b = prim::cast<prim::Boolean>(value)) return b->value();
    if (auto n = prim::cast<prim::Number>(value)) return n->doubleValue() != 0;
    return std::nullopt;
}

std::optional<std::filesystem::path> WBLogConfigPath(const WBLogItemRequestRef& item, const char* key) {
    auto value = configValue(item, key);
    if (auto url = prim::cast<gnd::GndURLValue>(value)) {
        const std::string path = url->path();
        // An empty path is treated like an absent key, here and for plain strings below, so a
        // returned path is never empty.
        if (!path.empty()) return std::filesystem::path(path);
    }
    if (auto s = prim::cast<prim::String>(value)) {
        if (!s->value().empty()) return std::filesystem::path(s->value());
    }
    return std::nullopt;
}

std::filesystem::path WBLogOutputDirectory(const WBLogItemRequestRef& item) {
    return WBLogConfigPath(item, kWBLogOutputDirectoryKey).value_or(std::filesystem::path());
}

namespace {

// The part of `path` below the root, when it lies there.
std::optional<std::filesystem::path> belowRoot(const std::filesystem::path& path) {
    const auto& root = paths::root();
    auto p = path.begin();
    // The comparison goes component by component, not by characters: with the root "/r",
    // "/r/tmp/a" leaves "tmp/a", while "/r2/a" differs at its second component and gives none. The
    // root itself gives an empty path, which still counts as below.
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue; // a trailing separator of the root
        if (p == path.end() || *p != *r) return std::nullopt;
    }
    std::filesystem::path rest;
    for (; p != path.end(); ++p) rest /= *p;
    return rest;
}

} // namespace

std::filesystem::path WBLogHostPath(const std::filesystem::path& path) {
    // The check makes the mapping repeatable: a path that already carries the root is not given it
    // a second time.
    if (path.is_absolute() && belowRoot(path)) return path;
    return gnd::GndTask::systemPath(path.string());
}

std::filesystem::path WBLogSystemPath(const std::filesystem::path& path) {
    if (path.is_absolute()) {
        // With the root "/r", "/r/tmp/a" becomes "/tmp/a". Relative paths and paths outside the
        // root fall through unchanged.
        if (auto rest = belowRoot(path)) return std::filesystem::path("/") / *rest;
    }
    return path;
}

std::string WBLogFileName(const WBLogItemRequestRef& item, const std::string& fallback) {
    auto name = WBLogConfigText(item, kWBLogFileNameOverrideKey);
    return name && !name->empty() ? *name : fallback;
}

bool WBWriteLogFile(const WBLogItemRequestRef& item, const WBLogItemReceiptRef& receipt, const std::string& name,
                    const std::string& text) {
    const auto directory = WBLogOutputDirectory(item);
    if (directory.empty() || name.empty()) return false;
    std::ofstream out(WBLogHostPath(directory) / name, std::ofstream::binary | std::ofstream::trunc);
    if (!out) return false;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Buffered text may reach the disk only at close, so the stream is tested again afterwards; a
    // full disk can show up first here. The name is listed only after that test.
    out.close();
    if (!out) return false;
    WBAddLogReceiptFile(receipt, name);
    return true;
}

} // namespace tessel::brisance
