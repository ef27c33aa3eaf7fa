/*
 * Finds out from the boot arguments whether debug logging is on, hands log lines to the engine,
 * and supplies the ping targets and the sharing mode. WBReadDebugLogSwitch drives the first part:
 * the property is read, decoded to text, split into words and searched for the debug word, and the
 * result is stored in the engine. The only state held here is constant tables and one random
 * generator per thread.
 */
#include "wifi/diagd/status/status_manager_support.h"

#include <random>

#include "platform/base/paths.h"
#include "platform/deviceports/deviceports.h"
#include "platform/dispatch/dispatch.h"
#include "platform/primlib/plist.h"
#include "wifi/diagd/engine/wb_log.h"

namespace brisance::status {

namespace prim = tessel::prim;

namespace {

constexpr std::string_view kDebugWord = "wifibrisance-debug";

} // namespace

// ---- Debug-log switch ------------------------------------------------------------------

std::vector<std::string> WBSplitBootArguments(std::string_view text) {
    std::vector<std::string> words;
    size_t i = 0;
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (i < text.size()) {
        while (i < text.size() && isSpace(text[i])) ++i;
        size_t start = i;
        while (i < text.size() && !isSpace(text[i])) ++i;
        // Trailing blanks leave start equal to i, so no empty word is added: " -v  a=1 " gives
        // "-v" and "a=1", and blank text gives an empty list.
        if (i > start) words.emplace_back(text.substr(start, i - start));
    }
    return words;
}

std::optional<std::vector<std::string>> WBBootArgumentWords(const prim::Ref<prim::Value>& value) {
    if (!value) return std::nullopt;
    // Text, or bytes that end at the first NUL as firmware writes them.
    if (auto text = prim::cast<prim::String>(value)) return WBSplitBootArguments(text->value());
    if (auto bytes = prim::cast<prim::Data>(value)) {
        std::string_view raw(reinterpret_cast<const char*>(bytes->bytes().data()), bytes->size());
        // Without a NUL, find returns npos and substr keeps all the bytes; "ab", NUL, "cd" gives
        // the one word "ab".
        return WBSplitBootArguments(raw.substr(0, raw.find('\0')));
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> WBBootArguments() {
    return WBBootArgumentWords(tessel::deviceports::entryFromPath("IODeviceTree:/options").property("boot-args"));
}

bool WBBootArgumentsEnableDebugLog(const std::optional<std::vector<std::string>>& words) {
    if (!words) return false;
    // The whole word must be equal, so "wifibrisance-debug=1" does not turn the log on.
    for (const auto& w : *words)
        if (w == kDebugWord) return true;
    return false;
}

// One switch for the whole daemon: the engine's, which the entry point sets
// from the boot arguments and which its own log lines follow.
bool WBDebugLogSwitch() { return tessel::brisance::WBVerboseLogging(); }

void WBSetDebugLogSwitch(bool on) { tessel::brisance::WBSetVerboseLogging(on); }

void WBReadDebugLogSwitch() { WBSetDebugLogSwitch(WBBootArgumentsEnableDebugLog(WBBootArguments())); }


void WBLogLine(std::string_view file, int line, std::string message) {
    tessel::brisance::WBLogLine(std::string(file).c_str(), line, std::move(message));
}

// ---- Reference servers -----------------------------------------------------------------

const std::string& WBReferenceWebHostName() {
    static const std::string host = "www.corvex.com";
    return host;
}

const std::vector<std::string>& WBReferenceServerAddresses() {
    // Public anycast resolvers that answer pings from anywhere.
    static const std::vector<std::string> addresses = {"1.1.1.1", "8.8.8.8", "9.9.9.9", "208.67.222.222"};
    return addresses;
}

std::string WBRandomReferenceServerAddress() {
    const auto& all = WBReferenceServerAddresses();
    // One generator per thread lets callers on different threads draw without a lock.
    thread_local std::mt19937 generator{std::random_device{}()};
    uint32_t r = static_cast<uint32_t>(generator());
    return all[r % all.size()];
}

// ---- Sharing preference ----------------------------------------------------------------

int64_t WBFlingDiscoverableMode() {
    auto path = tessel::paths::resolve("var/mobile/Library/Preferences/com.corvex.ferryd.plist");
    auto plist = prim::readPlistFile(path);
    if (!plist.ok()) return 0;
    auto prefs = prim::cast<prim::Dictionary>(plist.value());
    auto mode = prefs ? prefs->getString("DiscoverableMode") : std::nullopt;
    // An empty optional never equals a text, so a missing key or a root that is no dictionary
    // falls through to 0.
    if (mode == "Contacts Only") return 1;
    if (mode == "Everyone") return 2;
    return 0;
}

} // namespace brisance::status
