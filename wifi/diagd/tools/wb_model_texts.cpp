#include "wifi/diagd/tools/wb_model_texts.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <vector>

#include "platform/foundation/gnd_secure_coding.h"
#include "platform/primlib/values.h"
#include "wifi/diagd/engine/wb_descriptions.h"
#include "wifi/diagd/engine/wb_ping_result.h"
#include "wifi/diagd/engine/wb_wifi_channel.h"
#include "wifi/diagd/engine/wb_wifi_scan_result.h"
#include "wifi/diagd/tools/wb_description_texts.h"

namespace tessel::brisance {
namespace {

constexpr const char* kRowFormat = "%3s  %-29s  %-6s  %-5s  %-23s  %s\n";

std::string format(const char* pattern, auto... args) {
    const int n = std::snprintf(nullptr, 0, pattern, args...);
    if (n <= 0) return {};
    std::string out(static_cast<size_t>(n), '\0');
    std::snprintf(out.data(), out.size() + 1, pattern, args...);
    return out;
}

// A time a clock can give, in seconds since the reference date; far
// outside it a time_t or a year would not hold the value.
bool plausibleTime(std::optional<double> seconds) { return seconds && std::isfinite(*seconds) && std::fabs(*seconds) < 1e12; }

// "yyyy-MM-dd HH:mm:ss.SSS" in local time of seconds since the reference date.
std::string localTime(std::optional<double> seconds) {
    if (!plausibleTime(seconds)) return "-";
    // Whole milliseconds first, so that .125 does not print as .124.
    const double ms = std::floor((*seconds + prim::Date::kReferenceToUnix) * 1000.0 + 0.5);
    const double whole = std::floor(ms / 1000.0);
    const int millis = std::clamp(static_cast<int>(ms - whole * 1000.0), 0, 999);
    const std::time_t t = static_cast<std::time_t>(whole);
    std::tm local{};
    if (!localtime_r(&t, &local)) return "-";
    char date[64];
    if (std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local) == 0) return "-";
    return format("%s.%03d", date, millis);
}

std::string numberText(const prim::Number& n) {
    if (n.kind() == prim::Number::Kind::Int) return std::to_string(n.int64Value());
    if (n.kind() == prim::Number::Kind::UInt) return std::to_string(n.uint64Value());
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n.doubleValue());
    return ec == std::errc() ? std::string(buf, end) : std::string("?");
}

std::string pingText(const WBPingResult& ping) {
    return format("%s loss=%.1f%% min/avg/max/stddev=%.3f/%.3f/%.3f/%.3f ms", ping.address().value_or("(null)").c_str(),
                  ping.packetLoss().value_or(0), ping.min().value_or(0), ping.avg().value_or(0), ping.max().value_or(0),
                  ping.stddev().value_or(0));
}

std::string scanResultText(const WBWiFiScanResult& network) {
    std::string name = network.ssidString() ? "'" + *network.ssidString() + "'" : "<HIDDEN>";
    name += " " + network.bssid().value_or("(null)");
    if (auto channel = WBDescriptionForChannel(network.channel().get())) name += " channel=" + *channel;
    if (auto rssi = network.rssi()) name += " rssi=" + std::to_string(*rssi);
    return name;
}

std::string testResultText(const WBDiagnosticsTestResult& r) {
    const int64_t id = r.testID().value_or(0);
    return format("[%lld] %s %s", static_cast<long long>(id), WBDescriptionForDiagnosticsTestID(id).c_str(),
                  r.didPass() ? "PASS" : "FAIL");
}

std::string valueText(const prim::Ref<prim::Value>& value);

std::string keyText(const prim::Ref<prim::Value>& key) {
    auto s = prim::cast<prim::String>(key);
    return s ? s->value() : key->description();
}

std::vector<const prim::Dictionary::Entry*> sortedEntries(const prim::Dictionary& d) {
    std::vector<const prim::Dictionary::Entry*> entries;
    for (const auto& e : d) entries.push_back(&e);
    std::stable_sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return keyText(a->key) < keyText(b->key); });
    return entries;
}

// A value on one line: containers inline, model objects by what matters of them.
std::string valueText(const prim::Ref<prim::Value>& value) {
    if (!value) return "(null)";
    if (auto s = prim::cast<prim::String>(value)) return s->value();
    if (auto b = prim::cast<prim::Boolean>(value)) return b->value() ? "YES" : "NO";
    if (auto n = prim::cast<prim::Number>(value)) return numberText(*n);
    if (auto u = prim::cast<prim::UUID>(value)) return u->description();
    if (auto url = prim::cast<gnd::GndURLValue>(value)) return url->text();
    if (auto data = prim::cast<prim::Data>(value)) return format("<%zu bytes>", data->size());
    if (auto channel = prim::cast<WBWiFiChannel>(value)) return WBDescriptionForChannel(channel.get()).value_or("(null)");
    if (auto ping = prim::cast<WBPingResult>(value)) return pingText(*ping);
    if (auto network = prim::cast<WBWiFiScanResult>(value)) return scanResultText(*network);
    if (auto result = prim::cast<WBDiagnosticsTestResult>(value)) return testResultText(*result);
    if (auto array = prim::cast<prim::Array>(value)) {
        std::string out = "(";
        for (size_t i = 0; i < array->size(); ++i) out += (i ? ", " : "") + valueText(array->at(i));
        return out + ")";
    }
    if (auto dict = prim::cast<prim::Dictionary>(value)) {
        std::string out = "{";
        bool first = true;
        for (const auto* e : sortedEntries(*dict)) {
            out += (first ? "" : ", ") + keyText(e->key) + " = " + valueText(e->value);
            first = false;
        }
        return out + "}";
    }
    return value->description();
}

std::string statusLine(const std::string& label, const std::string& value) {
    return format("    %-21s: %s\n", label.c_str(), value.c_str());
}

} // namespace

std::string WBFormattedHeaderForDiagnosticsTestResults() {
    return format(kRowFormat, "ID", "TEST", "RESULT", "FOUND", "COMPLETED", "TIME") +
           format(kRowFormat, "---", std::string(29, '-').c_str(), "------", "-----", std::string(23, '-').c_str(),
                  "--------");
}

std::string WBFormattedDescriptionForDiagnosticsTestResult(const WBDiagnosticsTestResult* result) {
    WBDiagnosticsTestResultRef empty;
    if (!result) {
        empty = WBDiagnosticsTestResult::make();
        result = empty.get();
    }
    const int64_t id = result->testID().value_or(0);
    const auto started = result->testStarted();
    const auto completed = result->testCompleted();
    std::string duration = "-";
    if (plausibleTime(started) && plausibleTime(completed))
        duration = format("%.3f s", *completed - *started);
    std::string text = format(kRowFormat, std::to_string(id).c_str(), WBDescriptionForDiagnosticsTestID(id).c_str(),
                              result->didPass() ? "PASS" : "FAIL", result->result().value_or(0) != 0 ? "YES" : "NO",
                              localTime(completed).c_str(), duration.c_str());
    if (auto info = result->info()) {
        for (const auto* e : sortedEntries(*info)) {
            const std::string label = keyText(e->key);
            if (auto list = prim::cast<prim::Array>(e->value)) {
                text += statusLine(label, format("%zu", list->size()));
                for (const auto& item : *list) text += "        - " + valueText(item) + "\n";
            } else {
                text += statusLine(label, valueText(e->value));
            }
        }
    }
    return text + "\n";
}

} // namespace tessel::brisance
