/*
 * Turns status objects, scan results and diagnostics results into the text bodies of the reports.
 * The status functions accept null and then print from a newly made empty object, so the labels
 * still appear with their fallback values. Small line helpers keep the columns aligned, and raw
 * driver blocks are read through a bounds-checked view that also limits record counts to what the
 * block holds. The Wi-Fi report cuts its transmit power and coexistence records out with that view
 * and hands them to their own functions. Scan results are sorted before they are described, and
 * concurrent diagnostics are replaced by the results inside them.
 */
#include "wifi/diagd/tools/wb_status_report_texts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <strings.h>
#include <vector>

#include "wifi/diagd/engine/wb_bluetooth_device.h"
#include "wifi/diagd/engine/wb_diagnostics_test_result.h"
#include "wifi/diagd/engine/wb_ping_result.h"
#include "wifi/diagd/engine/wb_wifi_channel.h"
#include "wifi/diagd/tools/wb_model_texts.h"
#include "wifi/diagd/tools/wb_text_format.h"

namespace tessel::brisance {
namespace {

// The arguments go on to a printf-style pattern, so their types must match it. This is why callers
// pass c_str() and cast numbers to the exact type named in the pattern.
template <class... Args>
std::string format(const char* pattern, Args... args) {
    return WBTextFormat(pattern, args...);
}

constexpr const char* kNull = "(null)";
// A result with this test ID is a container: the results that matter are in its info dictionary
// under "ConcurrentResults".
constexpr int64_t kConcurrentTest = 53;

// This and the next helper differ only in the word for a missing value. Which of them a field uses
// is part of the report's text.
std::string orNull(const std::optional<std::string>& v) { return v.value_or(kNull); }
std::string orNone(const std::optional<std::string>& v) { return v.value_or("None"); }
const char* onOff(bool v) { return v ? "On" : "Off"; }
const char* yesNo(bool v) { return v ? "Yes" : "No"; }
const char* lowerYesNo(bool v) { return v ? "yes" : "no"; }

// Four spaces and a label padded to 21 put the colon in column 26. A label of more than 21
// characters would push it out of line.
std::string statusLine(const std::string& label, const std::string& value) {
    return format("    %-21s: %s\n", label.c_str(), value.c_str());
}
// The 25 blanks equal the 4 + 21 of a labelled line, so the colons stand under each other; the two
// widths must change together.
std::string continuationLine(const std::string& value) { return format("%25s: %s\n", "", value.c_str()); }
std::string deviceLine(const char* label, const std::string& value) {
    return format("    %-17s: %s\n", label, value.c_str());
}
// 6 + 19 is again 25, so these deeper lines keep their colon under that of the status lines.
std::string txPowerLine(const char* label, const std::string& value) {
    return format("      %-19s: %s\n", label, value.c_str());
}
// 6 + 28 puts the colon in column 35, where the profile header patterns in the Wi-Fi report have
// theirs for a one-digit index.
std::string profileLine(const char* label, const std::string& value) {
    return format("      %-28s: %s\n", label, value.c_str());
}

// A list entry as text: strings as themselves, other values described.
std::string entryText(const prim::Ref<prim::Value>& v) {
    if (!v) return kNull;
    if (auto s = prim::cast<prim::String>(v)) return s->value();
    return v->description();
}

// A labelled list: the first entry on the labelled line, the others as
// continuation lines below it; `none` when the list is empty or absent.
std::string listLines(const char* label, const prim::Array* list, const char* none) {
    // Two addresses A and B give the label with A and below it a line with B alone. A null entry
    // still takes a line, with the text for null.
    if (list == nullptr || list->size() == 0) return statusLine(label, none);
    std::string out = statusLine(label, entryText(list->at(0)));
    for (size_t i = 1; i < list->size(); ++i) out += continuationLine(entryText(list->at(i)));
    return out;
}

// Little-endian words of a byte block; a word not wholly inside reads 0.
class Words {
public:
    explicit Words(WBDriverRecord bytes) : bytes_(bytes) {}
    // A null block becomes an empty one, so each word of it reads 0 and callers need no test of
    // their own.
    explicit Words(const prim::Data* data) : bytes_(data ? data->bytes() : WBDriverRecord{}) {}
    uint32_t at(size_t offset) const {
        // The offset is compared first, so the subtraction cannot wrap below zero. In a block of
        // 10 bytes the word at 4 is read, as 6 bytes are left, while the word at 8 gives 0, as
        // only 2 are.
        if (offset > bytes_.size() || bytes_.size() - offset < 4) return 0;
        // Each byte is widened before its shift, and the result does not depend on the machine's
        // byte order or on alignment. The bytes 78 56 34 12 give 0x12345678.
        return static_cast<uint32_t>(bytes_[offset]) | static_cast<uint32_t>(bytes_[offset + 1]) << 8 |
               static_cast<uint32_t>(bytes_[offset + 2]) << 16 | static_cast<uint32_t>(bytes_[offset + 3]) << 24;
    }
    uint32_t word(size_t n) const { return at(4 * n); }
    int32_t signedWord(size_t n) const { return static_cast<int32_t>(word(n)); }
    // The records of `size` bytes from `first` that the block holds, at
    // most `count` (a negative count holds none).
    size_t recordsHeld(size_t first, size_t size, int64_t count) const {
        // The count comes from the block itself and cannot be relied on. Negative values are
        // turned away before the cast, which would make them huge, and the size test keeps the
        // subtraction from wrapping.
        if (count <= 0 || bytes_.size() < first) return 0;
        // The division drops a record that is cut off. With 300 bytes, records of 140 from byte 12
        // and a count of 5, (300 - 12) / 140 holds 2, so 2 is returned.
        return std::min<size_t>(static_cast<size_t>(count), (bytes_.size() - first) / size);
    }
    WBDriverRecord record(size_t first, size_t size, size_t index) const {
        // There is no bounds check here: the index must be below what recordsHeld gave for the
        // same first and size, as it is in both loops that use it.
        return bytes_.subspan(first + size * index, size);
    }

private:
    // A view and not a copy, so the data object or record behind it must outlive this object and
    // the records cut from it.
    WBDriverRecord bytes_;
};

WBDriverRecord bytesOf(const prim::Ref<prim::Data>& data) { return data ? data->bytes() : WBDriverRecord{}; }

// "[a,b,c]" of `count` words from word `first`, each through `text`.
template <class Text>
std::string bracketList(const Words& w, size_t first, size_t count, Text text) {
    // Three words 1, 0, 1 through an On/Off text give "[On,Off,On]", and a count of 0 gives "[]".
    // Words past the end of the block read 0 and are still listed.
    std::string out = "[";
    for (size_t i = 0; i < count; ++i) {
        if (i) out += ",";
        out += text(w.signedWord(first + i));
    }
    return out + "]";
}

std::string signedText(int32_t v) { return format("%d", v); }

// The text of a value held as a number or as a driver record (its value word).
std::optional<int64_t> numberOrRecordWord(const WBModelObject& object, std::string_view name) {
    // A plain number wins over a record. From a record the second word, bytes 4 to 7, is taken; a
    // record too short for it gives 0 and not none.
    if (auto n = object.integer(name)) return n;
    if (auto d = object.data(name)) return Words(d.get()).signedWord(1);
    return std::nullopt;
}

// Both ends are included. It decides whether the Wi-Fi report has the two 802.1X lines.
bool enterpriseSecurity(int64_t security) { return security >= 6 && security <= 9; }

// "HH:mm:ss.SSS" in local time of seconds since the reference date.
std::string clockTime(std::optional<double> seconds) {
    // Values that are not finite or are very large are turned away first, because their conversion
    // to time_t below could be out of range.
    if (!seconds || !std::isfinite(*seconds) || std::fabs(*seconds) > 1e12) return kNull;
    // Rounding to whole milliseconds comes before the split into seconds, so a carry reaches the
    // seconds. A Unix time of 10.9996 becomes 11000 ms and prints second 11 with .000, not second
    // 10 with 1000.
    const double ms = std::floor((*seconds + prim::Date::kReferenceToUnix) * 1000.0 + 0.5);
    // Rounding down, not toward zero, keeps the milliseconds positive before 1970: -250 ms gives
    // second -1 and 750 ms.
    const double whole = std::floor(ms / 1000.0);
    const int millis = std::clamp(static_cast<int>(ms - whole * 1000.0), 0, 999);
    const std::time_t t = static_cast<std::time_t>(whole);
    std::tm local{};
    // The reentrant form writes into the local structure, so calls on other threads do not disturb
    // it. It gives null when the time cannot be represented.
    if (!localtime_r(&t, &local)) return kNull;
    char text[32];
    if (std::strftime(text, sizeof text, "%H:%M:%S", &local) == 0) return kNull;
    return format("%s.%03d", text, millis);
}

template <class T>
std::vector<prim::Ref<T>> entriesOf(const prim::Array* list) {
    std::vector<prim::Ref<T>> out;
    if (list == nullptr) return out;
    for (size_t i = 0; i < list->size(); ++i) {
        // Entries of another type are left out, so callers can use what they get without testing
        // it; a null list gives an empty vector.
        if (auto v = prim::cast<T>(list->at(i))) out.push_back(std::move(v));
    }
    return out;
}

prim::Ref<prim::Array> concurrentResults(const WBDiagnosticsTestResult& result) {
    // Null when the result has no info or no such list. Both callers pass it to code that takes a
    // null list as empty.
    auto info = result.info();
    return info ? info->getArray("ConcurrentResults") : nullptr;
}

// Offsets and sizes in bytes. The records follow a header of two words here and of three words for
// the profiles below, and in both the last header word is the record count.
constexpr size_t kTxPowerFirst = 8, kTxPowerSize = 20;
constexpr size_t kProfileFirst = 12, kProfileSize = 140;
// The number of slots a profile record has for each list, used to limit the counts it states. The
// last list starts at word 27, and 27 + 8 = 35 words make up the 140 bytes of a record.
constexpr size_t kMaxChains = 4, kMaxSISOEntries = 8;

// The header is a pattern that must take one int and one string, in this order. Both bands share
// this function and differ in the header and in the two words of the configuration they look at.
std::string profileBlock(const prim::Data* profiles, const Words& config, const char* header, size_t selectedWord,
                         size_t indexWord) {
    const Words w(profiles);
    if (profiles == nullptr) return {};
    const size_t held = w.recordsHeld(kProfileFirst, kProfileSize, w.signedWord(2));
    std::string out;
    for (size_t i = 0; i < held; ++i) {
        // A profile is active only when the selecting word is not 0 and the index word equals its
        // position. Without a configuration both words read 0, so each profile is shown as
        // inactive, the first included.
        const bool active = config.word(selectedWord) != 0 && config.word(indexWord) == i;
        out += format(header, static_cast<int>(i), active ? "Active" : "Inactive");
        out += WBLogBTCProfile(w.record(kProfileFirst, kProfileSize, i));
    }
    return out;
}

} // namespace

// Built during static initialisation, so code that runs then in another source file must not count
// on it being filled.
const std::string kWBReportSeparator = [] {
    std::string line;
    // An em dash takes three bytes in UTF-8, so the line is 68 characters wide but 205 bytes long
    // with its line break.
    for (int i = 0; i < 68; ++i) line += "\xE2\x80\x94";
    return line + "\n";
}();

std::string WBLogNetworkStatus(const WBNetworkStatus* status) {
    // The empty object is held in a variable up to the end of the function because the reference
    // below may point into it. The Wi-Fi and Bluetooth reports do the same.
    auto empty = WBNetworkStatus::make();
    const WBNetworkStatus& n = status ? *status : *empty;
    // "Primary IPv4" / "Primary IPv6": interface, service name and id, then
    // the addresses as continuation lines; "None" without an interface.
    const auto primary = [](const char* label, const std::optional<std::string>& name,
                            const std::optional<std::string>& service, const std::optional<std::string>& id,
                            const prim::Array* addresses) {
        if (!name) return statusLine(label, "None");
        // An interface en0 with a service name "Wi-Fi" and no ID gives "en0 (Wi-Fi / (null))".
        std::string lines = statusLine(label, format("%s (%s / %s)", name->c_str(), orNull(service).c_str(), orNull(id).c_str()));
        for (const auto& a : entriesOf<prim::Value>(addresses)) lines += continuationLine(entryText(a));
        return lines;
    };
    std::string out = primary("Primary IPv4", n.primaryIPv4InterfaceName(), n.primaryIPv4ServiceName(),
                              n.primaryIPv4ServiceID(), n.primaryIPv4Addresses().get());
    out += primary("Primary IPv6", n.primaryIPv6InterfaceName(), n.primaryIPv6ServiceName(), n.primaryIPv6ServiceID(),
                   n.primaryIPv6Addresses().get());
    out += listLines("DNS Addresses", n.primaryDNSAddresses().get(), "None");
    const int64_t flags = n.isCorvexReachable().value_or(0);
    // Bit 0x2 must be set and bit 0x4 clear: 0x2 is reachable, 0x6 is not, and a missing value
    // counts as 0 and is not. The suffix depends on its own bit alone, so 0x40002 gives "Reachable
    // (WWAN)".
    std::string reach = (flags & 0x2) && !(flags & 0x4) ? "Reachable" : "Not Reachable";
    if (flags & 0x40000) reach += " (WWAN)";
    out += statusLine("Corvex", reach);
    return out;
}

std::string WBLogTxPower(WBDriverRecord record) {
    const Words w(record);
    // The lines are not in the order of the words: the offset is word 1 but comes second. Word 0
    // is left out here, because the Wi-Fi report prints it on the line above each record.
    return txPowerLine("Current", signedText(w.signedWord(2))) + txPowerLine("Offset", signedText(w.signedWord(1))) +
           txPowerLine("Min", signedText(w.signedWord(3))) + txPowerLine("Max", signedText(w.signedWord(4)));
}

std::string WBLogBTCProfile(WBDriverRecord record) {
    const Words w(record);
    // The count is read from the record, so it is limited before use; with 7 the chain list
    // starting at word 6 would run into the offsets at word 10. The word is read unsigned, so a
    // negative count appears as a large one and is limited as well.
    const size_t chains = std::min<size_t>(w.word(5), kMaxChains);
    // At most 8 for the same reason: the first list fills words 19 to 26 and the second starts at
    // 27.
    const size_t siso = std::min<size_t>(w.word(18), kMaxSISOEntries);
    std::string out;
    out += profileLine("Mode", WBDescriptionForCoexMode(w.signedWord(0)));
    out += profileLine("Desense", WBDescriptionForBands(w.word(1)));
    out += profileLine("Desense Level", signedText(w.signedWord(2)));
    // The pair is printed with word 4 before word 3.
    out += profileLine("Desense Thresh", format("[%d,%d]", w.signedWord(4), w.signedWord(3)));
    // Only the value 1 counts as on; any other prints as Off.
    out += profileLine("Chain Ack", bracketList(w, 6, chains, [](int32_t v) { return std::string(v == 1 ? "On" : "Off"); }));
    out += profileLine("Chain Tx Power Offset", bracketList(w, 10, chains, signedText));
    out += profileLine("WiFi RSSI Thresh / Hyst", format("%d/%d", w.signedWord(14), w.signedWord(15)));
    out += profileLine("BT RSSI Thresh / Hyst", format("%d/%d", w.signedWord(16), w.signedWord(17)));
    out += profileLine("SISO Resp Enable", bracketList(w, 19, siso, signedText));
    out += profileLine("Max SISO Resp Power", bracketList(w, 27, siso, signedText));
    return out;
}

std::string WBLogWiFiStatus(const WBWiFiStatus* status) {
    auto empty = WBWiFiStatus::make();
    const WBWiFiStatus& s = status ? *status : *empty;
    // Being on a network is judged by the SSID. Without one, the security line says None and the
    // guard interval prints 0, whatever values the status holds for them.
    const bool hasSSID = static_cast<bool>(s.ssid());
    const int64_t security = s.security().value_or(0);
    std::string out;
    out += statusLine("MAC Address", orNull(s.macAddress()));
    out += statusLine("Interface Name", orNull(s.interfaceName()));
    out += statusLine("Power", format("%s [%s]", onOff(s.powerOn()), WBDescriptionForChainPowerStates(bytesOf(s.power())).c_str()));
    out += statusLine("Op Mode", WBDescriptionForInterfaceOpMode(static_cast<uint32_t>(s.opMode().value_or(0))));
    out += statusLine("SSID", orNone(s.ssidString()));
    out += statusLine("BSSID", orNone(s.bssid()));
    out += statusLine("RSSI", format("%i dBm", static_cast<int>(s.rssi().value_or(0))));
    out += statusLine("Noise", format("%i dBm", static_cast<int>(s.noise().value_or(0))));
    out += statusLine("Tx Rate", format("%.1f Mbps", s.txRate().value_or(0)));
    out += statusLine("Security", hasSSID ? WBDescriptionForSecurityType(security) : "None");
    // This looks at the security value alone and not at the SSID.
    if (enterpriseSecurity(security)) {
        out += statusLine("802.1X Mode", WBDescriptionForEAPOLControlMode(static_cast<int32_t>(s.eapolControlMode().value_or(0))));
        out += statusLine("802.1X Supplicant",
                          WBDescriptionForSupplicantState(static_cast<int32_t>(s.eapolSupplicantState().value_or(0))));
    }
    out += statusLine("PHY Mode", WBDescriptionForPHYMode(static_cast<uint32_t>(s.phyMode().value_or(0))));
    out += statusLine("MCS Index", format("%i", static_cast<int>(s.mcsIndex().value_or(0))));
    out += statusLine("Guard Interval", format("%i", hasSSID ? static_cast<int>(s.guardInterval().value_or(0)) : 0));
    out += statusLine("NSS", format("%i", static_cast<int>(s.numberOfSpacialStreams().value_or(0))));
    const auto channel = s.channel();
    out += statusLine("Channel", WBDescriptionForChannel(channel.get()).value_or("None"));
    out += statusLine("Country Code", orNull(s.countryCode()));
    out += statusLine("NetworkServiceID", orNone(s.networkServiceID()));
    out += statusLine("IPv4 Config Method", WBDescriptionForIPv4ConfigMethod(s.ipv4ConfigMethod().value_or(0)));
    out += listLines("IPv4 Address", s.ipv4Addresses().get(), "None");
    out += statusLine("IPv4 Router", orNone(s.ipv4RouterAddress()));
    out += statusLine("IPv6 Config Method", WBDescriptionForIPv6ConfigMethod(s.ipv6ConfigMethod().value_or(0)));
    out += listLines("IPv6 Address", s.ipv6Addresses().get(), "None");
    out += statusLine("IPv6 Router", orNone(s.ipv6RouterAddress()));
    out += listLines("DNS", s.dnsAddresses().get(), "None");

    // The mode may be stored as a number or as a driver record. A missing mode becomes 0, so it
    // reads Unavailable just as a stored 0 does.
    const int64_t btcMode = numberOrRecordWord(s, "btcMode").value_or(0);
    out += statusLine("BTC Mode", btcMode == 0 ? "Unavailable" : WBDescriptionForCoexMode(static_cast<int32_t>(btcMode)));
    const auto desense = s.data("desense");
    // The presence of the first block decides the line; a missing level block is passed on as an
    // empty record.
    out += statusLine("Desense", desense ? WBDescriptionForDesense(desense->bytes(), bytesOf(s.data("desenseLevel")))
                                         : "Unavailable");
    const auto chainAck = s.data("chainAck");
    out += statusLine("Chain Ack", chainAck ? "[" + WBDescriptionForChainAckStates(chainAck->bytes()) + "]" : "Unavailable");

    if (const auto tx = s.data("txChainPower")) {
        const Words w(tx.get());
        // The stated count is limited to whole records. A block of 48 bytes with a count of 3
        // gives (48 - 8) / 20 = 2 records.
        const size_t held = w.recordsHeld(kTxPowerFirst, kTxPowerSize, w.signedWord(1));
        for (size_t i = 0; i < held; ++i) {
            const auto record = w.record(kTxPowerFirst, kTxPowerSize, i);
            // The record's first word goes on the header line, and the other four follow through
            // WBLogTxPower.
            out += format("    Tx Power [%i]         : %s\n", static_cast<int>(i),
                          WBDescriptionForTxPowerState(Words(record).word(0)).c_str());
            out += WBLogTxPower(record);
        }
    }
    const auto config = s.data("btcConfig");
    const Words configWords(config.get());
    // Configuration words 1 and 2 belong to this band and words 3 and 4 to the other. A missing
    // profile block prints nothing.
    out += profileBlock(s.data("btcProfiles2GHz").get(), configWords, "    BTC Profile 2.4GHz [%i]        : %s\n", 1, 2);
    out += profileBlock(s.data("btcProfiles5GHz").get(), configWords, "    BTC Profile 5GHz [%i]          : %s\n", 3, 4);
    return out;
}

std::string WBLogBluetoothStatus(const WBBluetoothStatus* status) {
    auto empty = WBBluetoothStatus::make();
    const WBBluetoothStatus& s = status ? *status : *empty;
    std::string out;
    out += statusLine("Power", onOff(s.powerOn()));
    out += statusLine("MAC Address", orNone(s.address()));
    out += statusLine("Discoverable", yesNo(s.isDiscoverable()));
    out += statusLine("Connectable", yesNo(s.isConnectable()));
    out += statusLine("Scanning", yesNo(s.isScanning()));
    // Filtered once and used for both the counts and the list, so the total agrees with the
    // devices printed below it.
    const auto devices = entriesOf<WBBluetoothDevice>(s.devices().get());
    unsigned long paired = 0, cloud = 0, connected = 0;
    for (const auto& d : devices) {
        // Each flag adds 0 or 1. A device can be in several groups, so the three counts need not
        // add up to the total.
        paired += d->isPaired();
        cloud += d->isCloudPaired();
        connected += d->isConnected();
    }
    out += statusLine("Devices", format("%lu (paired=%lu cloud=%lu connected=%lu)",
                                        static_cast<unsigned long>(devices.size()), paired, cloud, connected));
    out += "\n";
    for (const auto& d : devices) {
        out += format("    %s\n", orNull(d->name()).c_str());
        out += deviceLine("Address", orNull(d->address()));
        out += deviceLine("Paired", yesNo(d->isPaired()));
        out += deviceLine("CloudPaired", yesNo(d->isCloudPaired()));
        out += deviceLine("Connected", yesNo(d->isConnected()));
        // The link details follow only for a connected device; the others end after the Connected
        // line.
        if (d->isConnected()) {
            // A missing property reads 0 and is printed as such, so a 0 in these lines can also
            // mean that the value is absent.
            const auto number = [&](const char* name) { return d->integer(name).value_or(0); };
            out += deviceLine("Type", WBDescriptionForBluetoothDeviceClass(static_cast<uint32_t>(number("majorClass")),
                                                                           static_cast<uint32_t>(number("minorClass"))));
            out += deviceLine("RSSI", format("%ld dBm", static_cast<long>(number("rssi"))));
            out += deviceLine("Manufacturer", format("%s (0x%lx, 0x%02lx)",
                                                     WBDescriptionForBluetoothManufacturer(number("manufacturer")).c_str(),
                                                     static_cast<unsigned long>(number("lmpVersion")),
                                                     static_cast<unsigned long>(number("lmpSubversion"))));
            out += deviceLine("Role", WBDescriptionForBluetoothRole(number("role")));
            out += deviceLine("Conn Mode", WBDescriptionForBluetoothLinkMode(number("connectionMode")));
            out += deviceLine("Conn Interval", format("%ld", static_cast<long>(number("connectionModeInterval"))));
            const auto afh = d->value("afhMap");
            out += deviceLine("AFH Map", afh ? entryText(afh) : kNull);
            out += deviceLine("LE", yesNo(d->boolean("isLowEnergy")));
            out += deviceLine("Corvex", yesNo(d->boolean("isCorvexDevice")));
        }
        out += "\n";
    }
    return out;
}

// Gives one line without a line break, and none only for a null result. Missing fields print as
// "(null)", so the fields up to hs20 are there for each network.
std::optional<std::string> WBDescriptionForNetwork(const WBWiFiScanResult* r) {
    if (r == nullptr) return std::nullopt;
    std::string out;
    if (auto text = r->ssidString()) {
        // The name is printed twice, as quoted text and as the description of the SSID data.
        // Without a text form the network is listed as hidden.
        const auto ssid = r->ssid();
        out += format("'%s' %s, ", text->c_str(), ssid ? ssid->description().c_str() : kNull);
    } else {
        out += "<HIDDEN>, ";
    }
    const auto channel = r->channel();
    out += format("bssid=%s, ", orNull(r->bssid()).c_str());
    out += format("channel=[%s], ", WBDescriptionForChannel(channel.get()).value_or(kNull).c_str());
    out += format("cc=%s, ", orNull(r->countryCode()).c_str());
    out += format("type=%s, ", WBDescriptionForPHYMode(static_cast<uint32_t>(r->fastestSupportedPHYMode())).c_str());
    out += format("rssi=%li, ", static_cast<long>(r->rssi().value_or(0)));
    out += format("rsn=%s, ", WBDescriptionForRSNIE(r).value_or(kNull).c_str());
    out += format("wpa=%s, ", WBDescriptionForWPAIE(r).value_or(kNull).c_str());
    const auto record = r->scanRecord();
    // The scan record may hold this as a boolean or as a number, so the boolean is tried first and
    // then any number other than 0 counts as true. With neither, it stays false.
    bool wep = false;
    if (record) {
        if (auto b = record->getBool("WEP")) wep = *b;
        else if (auto n = record->getInt("WEP")) wep = *n != 0;
    }
    out += format("wep=%s, ", lowerYesNo(wep));
    out += format("ibss=%s, ", lowerYesNo(r->boolean("isIBSS")));
    out += format("ph=%s, ", lowerYesNo(r->isPersonalHotspot()));
    out += format("swap=%s, ", lowerYesNo(r->boolean("isCorvexSWAP")));
    out += format("hs20=%s, ", lowerYesNo(r->isPasspoint()));
    std::optional<std::string> model;
    // The one optional field, which is why it stands last and has no comma after it. A match
    // without a model name prints "(null)".
    if (r->isQuaysideBaseStationModelID(&model)) out += format("quayside=[%s]", model.value_or(kNull).c_str());
    return out;
}

std::string WBLogScanResults(const prim::Array* results) {
    auto list = entriesOf<WBWiFiScanResult>(results);
    // Names are compared without regard to case, then by BSSID, so "Cafe" and "cafe" stand
    // together. Networks without a name compare as empty text and come first.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        // The names are kept in local strings because the C comparison needs text that stays alive
        // during the call.
        const std::string sa = a->ssidString().value_or(""), sb = b->ssidString().value_or("");
        if (const int c = ::strcasecmp(sa.c_str(), sb.c_str()); c != 0) return c < 0;
        return a->bssid().value_or("") < b->bssid().value_or("");
    });
    long fiveGHz = 0, twoGHz = 0, ibss = 0, hidden = 0, passpoint = 0, quayside = 0;
    std::string body;
    for (const auto& r : list) {
        body += WBDescriptionForNetwork(r.get()).value_or("") + "\n\n";
        const auto channel = r->channel();
        // A network without this flag, or without a channel, is counted as 2GHz, so the two band
        // counts add up to the total.
        if (channel && (channel->flags().value_or(0) & 0x10)) ++fiveGHz;
        else ++twoGHz;
        ibss += r->boolean("isIBSS");
        hidden += !r->ssid();
        passpoint += r->isPasspoint();
        const auto record = r->scanRecord();
        quayside += record && record->contains("CORVEX_IE");
    }
    // The summary stands above the list but needs the finished counts, so the body is gathered
    // first and joined here. A null list gives a summary of zeros and no body.
    return format("total=%lu, 5GHz=%ld, 2GHz=%ld, ibss=%ld, hidden=%ld, passpoint=%ld, quayside=%ld\n\n\n",
                  static_cast<unsigned long>(list.size()), fiveGHz, twoGHz, ibss, hidden, passpoint, quayside) +
           body;
}

std::string WBLogDiagnosticsTestResults(const prim::Array* results) {
    // The header is printed even when there are no results.
    std::string out = WBFormattedHeaderForDiagnosticsTestResults();
    for (const auto& r : entriesOf<WBDiagnosticsTestResult>(results)) {
        // The container itself gets no line; its inner results stand in its place. This goes one
        // level deep, so a container inside a container is described like any other result.
        if (r->testID().value_or(0) == kConcurrentTest) {
            for (const auto& inner : entriesOf<WBDiagnosticsTestResult>(concurrentResults(*r).get()))
                out += WBFormattedDescriptionForDiagnosticsTestResult(inner.get());
        } else {
            out += WBFormattedDescriptionForDiagnosticsTestResult(r.get());
        }
    }
    return out;
}

// Gives empty text when no result has a ping, which the diagnostics item uses to leave out the
// whole section.
std::string WBLogDiagnosticsPingResults(const prim::Array* results) {
    std::string out;
    for (const auto& r : entriesOf<WBDiagnosticsTestResult>(results)) {
        if (r->testID().value_or(0) == kConcurrentTest) {
            // Concurrent results are followed by recursion, so pings are found at any depth and
            // keep the order of the list.
            out += WBLogDiagnosticsPingResults(concurrentResults(*r).get());
            continue;
        }
        const auto info = r->info();
        if (!info) continue;
        auto pings = entriesOf<WBPingResult>(info->getArray("PingResults").get());
        // A result may have a list of pings, a single one or both; the single one is printed after
        // the list.
        if (auto one = info->get<WBPingResult>("PingResult")) pings.push_back(std::move(one));
        for (const auto& p : pings) {
            out += kWBReportSeparator;
            // A ping without a start or end time shows "(null)" in that place, and its command and
            // output are still printed.
            out += format("[%s - %s]\n", clockTime(p->startedAt()).c_str(), clockTime(p->endedAt()).c_str());
            out += orNull(p->command()) + "\n";
            out += orNull(p->output()) + "\n";
        }
    }
    return out;
}

} // namespace tessel::brisance
