#include "wifi/diagd/tools/wb_description_texts.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <type_traits>
#include <utility>

#include "platform/deviceports/power.h"
#include "platform/primlib/values.h"

namespace tessel::brisance {
namespace {

using Names = std::initializer_list<std::pair<int64_t, const char*>>;

[[gnu::format(printf, 1, 2)]] std::string format(const char* fmt, ...) {
    char small[128];
    va_list args;
    va_start(args, fmt);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(small, sizeof small, fmt, args);
    va_end(args);
    std::string out;
    if (n < 0) {
        va_end(again);
        return out;
    }
    if (static_cast<size_t>(n) < sizeof small) {
        out.assign(small, static_cast<size_t>(n));
    } else {
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, again);
        out.resize(static_cast<size_t>(n));
    }
    va_end(again);
    return out;
}

const char* find(Names names, int64_t value) {
    for (const auto& [v, name] : names) {
        if (v == value) return name;
    }
    return nullptr;
}

// A table's name for `value`, else the fallback text filled with the value
// read as the type the description takes (int64_t ones print as long).
template <class T>
std::string nameOr(Names names, T value, const char* fallback) {
    if (const char* name = find(names, static_cast<int64_t>(value))) return name;
    if constexpr (std::is_same_v<T, int64_t>) {
        return format(fallback, static_cast<long>(value));
    } else {
        return format(fallback, value);
    }
}

// Little-endian readers over a record; the caller has checked the size.
uint32_t u32At(WBDriverRecord r, size_t offset) {
    return static_cast<uint32_t>(r[offset]) | static_cast<uint32_t>(r[offset + 1]) << 8 |
           static_cast<uint32_t>(r[offset + 2]) << 16 | static_cast<uint32_t>(r[offset + 3]) << 24;
}
int32_t i32At(WBDriverRecord r, size_t offset) { return static_cast<int32_t>(u32At(r, offset)); }
uint16_t u16At(WBDriverRecord r, size_t offset) {
    return static_cast<uint16_t>(r[offset] | r[offset + 1] << 8);
}
int16_t i16At(WBDriverRecord r, size_t offset) { return static_cast<int16_t>(u16At(r, offset)); }

// The per-chain records: version, count, then the 32-bit entries. A count
// beyond the record's bytes lists only the entries it holds.
template <class Name>
std::string chainList(WBDriverRecord record, Name name) {
    if (record.size() < 8) return {};
    const size_t held = (record.size() - 8) / 4;
    const size_t count = std::min<size_t>(u32At(record, 4), held);
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        if (i) out += ",";
        out += name(u32At(record, 8 + 4 * i));
    }
    return out;
}

// The number a scan-record element holds under `key`; 0 when missing.
int32_t elementNumber(const prim::Ref<prim::Value>& value) {
    auto number = prim::cast<prim::Number>(value);
    return number ? static_cast<int32_t>(number->int64Value()) : 0;
}

std::optional<std::string> describeElement(const WBWiFiScanResult* result, const char* element, const char* mcastKey,
                                           const char* ucastKey, const char* authKey,
                                           std::string (*cipher)(int32_t), std::string (*auth)(int32_t)) {
    if (!result) return std::nullopt;
    auto record = result->scanRecord();
    if (!record) return std::nullopt;
    auto ie = record->get<prim::Dictionary>(element);
    if (!ie) return std::nullopt;
    std::string out = "[";
    out += "mcast=" + cipher(elementNumber(ie->get(mcastKey))) + ", ";
    out += "ucast={ ";
    if (auto list = ie->get<prim::Array>(ucastKey)) {
        for (const auto& v : *list) out += cipher(elementNumber(v)) + " ";
    }
    out += "}, ";
    out += "auths={ ";
    if (auto list = ie->get<prim::Array>(authKey)) {
        for (const auto& v : *list) out += auth(elementNumber(v)) + " ";
    }
    out += "}";
    out += "]";
    return out;
}

} // namespace

// ---- Lookup tables -------------------------------------------------------------

std::string WBDescriptionForFlingDiscoverableMode(int64_t mode) {
    return nameOr({{0, "Off"}, {1, "Contacts Only"}, {2, "Everyone"}}, mode, "Unknown (%ld)");
}

std::string WBDescriptionForPairlaneScheduleState(uint32_t state) {
    return nameOr({{0, "Discovery"},
                   {3, "Idle"},
                   {4, "Low Power"},
                   {5, "Data"},
                   {9, "RealTimeData"},
                   {19, "Scan + Data"},
                   {20, "Scan + RealtimeData"},
                   {22, "Piggyback Scan + Data"},
                   {23, "Infra Priority"},
                   {24, "Forced"}},
                  state, "Unknown (%u)");
}

std::string WBDescriptionForIPv4ConfigMethod(int64_t method) {
    return nameOr({{0, "None"},
                   {1, "Automatic"},
                   {2, "Link Local"},
                   {3, "DHCP"},
                   {4, "Manual"},
                   {5, "BOOTP"},
                   {6, "INFORM"},
                   {7, "PPP"}},
                  method, "? (%ld)");
}

std::string WBDescriptionForIPv6ConfigMethod(int64_t method) {
    return nameOr({{0, "None"}, {1, "Automatic"}, {2, "Link Local"}, {3, "Manual"}, {4, "Router Advertisement"},
                   {5, "6to4"}},
                  method, "? (%ld)");
}

std::string WBDescriptionForSecurityType(int64_t type) {
    // 5 is a retired value and has no name, like any unknown one.
    const char* name = find({{0, "None"},
                             {1, "WEP"},
                             {2, "WPA Personal"},
                             {3, "WPA/WPA2 Personal"},
                             {4, "WPA2 Personal"},
                             {6, "Dynamic WEP"},
                             {7, "WPA Enterprise"},
                             {8, "WPA/WPA2 Enterprise"},
                             {9, "WPA2 Enterprise"}},
                            type);
    return name ? name : "?";
}

std::string WBDescriptionForEAPOLControlMode(int32_t mode) {
    return nameOr({{0, "None"}, {1, "User"}, {2, "LoginWindow"}, {3, "System"}}, mode, "? (%d)");
}

std::string WBDescriptionForEAPOLControlState(int32_t state) {
    return nameOr({{0, "Idle"}, {1, "Starting"}, {2, "Running"}, {3, "Stopping"}}, state, "? (%d)");
}

std::string WBDescriptionForSupplicantState(int32_t state) {
    return nameOr({{0, "Disconnected"},
                   {1, "Connecting"},
                   {2, "Acquired"},
                   {3, "Authenticating"},
                   {4, "Authenticated"},
                   {5, "Held"},
                   {6, "Logoff"},
                   {7, "Inactive"},
                   {8, "NoAuthenticator"}},
                  state, "? (%d)");
}

std::string WBDescriptionForPHYMode(uint32_t mode) {
    return nameOr({{0, "None"}, {2, "11a"}, {4, "11b"}, {8, "11g"}, {16, "11n"}, {128, "11ac"}}, mode, "? (0x%X)");
}

std::string WBDescriptionForTxPowerState(uint32_t state) {
    return nameOr({{0, "Off"}, {1, "Disabled"}, {2, "On"}}, state, "%u");
}

std::string WBDescriptionForCoexMode(int32_t mode) {
    return nameOr({{0, "Off"},
                   {1, "On"},
                   {2, "Default"},
                   {3, "Full TDM"},
                   {4, "Full TDM Preempt"},
                   {5, "Lightweight"},
                   {6, "Unique Antennae"},
                   {7, "Hybrid"}},
                  mode, "? (%i)");
}

std::string WBDescriptionForPowerSourceType(int64_t type) {
    return nameOr({{0, "None"}, {1, "AC"}, {2, "Battery"}, {3, "UPS"}}, type, "? (%ld)");
}

std::string WBDescriptionForBatteryWarningLevel(uint32_t level) {
    return nameOr({{1, "None"}, {2, "Early"}, {3, "Final"}}, static_cast<int64_t>(level), "? (%ld)");
}

std::string WBDescriptionForWPACipher(int32_t cipher) {
    return nameOr({{1, "wep40"}, {2, "tkip"}, {4, "ccmp"}, {5, "wep104"}}, cipher, "<%i>");
}

std::string WBDescriptionForWPAAuthSelector(int32_t selector) {
    return nameOr({{0, "none"}, {1, "8021x"}, {2, "psk"}}, selector, "<%i>");
}

std::string WBDescriptionForRSNCipher(int32_t cipher) {
    return nameOr({{1, "wep40"}, {2, "tkip"}, {3, "aes_ocb"}, {4, "aes_ccm"}, {5, "wep104"}}, cipher, "<%i>");
}

std::string WBDescriptionForRSNAuthSelector(int32_t selector) {
    return nameOr({{0, "none"}, {1, "8021x"}, {2, "psk"}, {3, "ft_8021x"}, {4, "ft_psk"}}, selector, "<%i>");
}

std::string WBDescriptionForBluetoothRole(int64_t role) {
    return nameOr({{0, "None"}, {1, "Central"}, {2, "Peripheral"}, {3, "Master"}, {4, "Slave"}}, role, "<%ld>");
}

std::string WBDescriptionForBluetoothLinkMode(int64_t mode) {
    return nameOr({{0, "Active"}, {1, "Hold"}, {2, "Sniff"}, {3, "Park"}, {4, "Reserved"}}, mode, "<%ld>");
}

std::string WBDescriptionForWiFiDropReason(int64_t reason) {
    return nameOr({{0, "None"},
                   {1, "Wi-Fi Link"},
                   {2, "Ping LAN"},
                   {3, "Ping WAN"},
                   {4, "Reachability"},
                   {5, "Resolve DNS"},
                   {6, "Load Webpage"}},
                  reason, "<%ld>");
}

std::string WBDescriptionForBluetoothManufacturer(int64_t identifier) {
    // Short forms of the assigned company names, by identifier.
    static constexpr std::array<const char*, 91> kNames = {
        "Ericsson",          "Nokia",           "Intel",          "IBM",           "Toshiba",
        "3Com",              "Microsoft",       "Lucent",         "Motorola",      "Infineon",
        "CSR",               "Silicon Wave",    "Digianswer",     "Texas Instruments", "Parthus",
        "Broadcom",          "Mitel",           "Widcomm",        "Zeevo",         "Atmel",
        "Mitsubishi",        "RTX Telecom",     "KC Technology",  "Newlogic",      "Transilica",
        "Rohde & Schwarz",   "TTPCom",          "Signia",         "Conexant",      "Qualcomm",
        "Inventel",          "AVM Berlin",      "BandSpeed",      "Mansella",      "NEC",
        "WavePlus",          "Alcatel",         "Philips",        "C Technologies", "Open Interface",
        "RF Micro Devices",  "Hitachi",         "Symbol Tech",    "Tenovis",       "Macronix",
        "GCT Semiconductor", "Norwood Systems", "MewTel",         "ST Micro",      "Synopsys",
        "Red-M",             "Commil",          "CATC",           "Eclipse",       "Renesas",
        "Mobilian",          "Terax",           "ISSC",           "Matsushita",    "Gennum",
        "RIM",               "IPextreme",       "Systems and Chips", "Bluetooth SIG", "Seiko Epson",
        "ISS Taiwan",        "CONWISE",         "Parrot",         "Socket Mobile", "Atheros Comms",
        "MediaTek",          "Bluegiga",        "Marvell",        "3DSP",          "Accel Semi",
        "Continental",       "Corvex",          "Staccato",       "Avago",         "APT",
        "SiRF",              "Tzero",           "JandM",          "Free2move",     "3DiJoy",
        "Plantronics",       "Sony Ericsson",   "Harmon",         "Vizio",         "Nordic",
        "EMMicro",
    };
    if (identifier == 65535) return "Interop ID";
    if (identifier >= 0 && identifier < static_cast<int64_t>(kNames.size())) {
        return kNames[static_cast<size_t>(identifier)];
    }
    return format("<%ld>", static_cast<long>(identifier));
}

// ---- Bit sets and channels ----------------------------------------------------------

std::string WBDescriptionForInterfaceOpMode(uint32_t mode) {
    if (mode & 0x10) return "MONITOR";
    if (mode & 0x1) return "STA";
    if (mode & 0x2) return "IBSS";
    if (mode & 0x8) return "HOSTAP";
    if (mode == 0) return "None";
    return format("? (0x%X)", mode);
}

std::string WBDescriptionForBands(uint32_t bands) {
    const bool two = bands & 0x1, five = bands & 0x2;
    if (two && five) return "2GHz 5GHz";
    if (two) return "2GHz";
    if (five) return "5GHz";
    return "None";
}

std::optional<std::string> WBDescriptionForChannelWidth(const WBWiFiChannel* channel) {
    if (!channel) return std::nullopt;
    const int64_t flags = channel->flags().value_or(0);
    if (flags & 0x400) return "80 MHz";
    if (flags & 0x4) return "40 MHz";
    if (flags & 0x2) return "20 MHz";
    return std::nullopt;
}

std::optional<std::string> WBDescriptionForChannel(const WBWiFiChannel* channel) {
    if (!channel) return std::nullopt;
    const int64_t flags = channel->flags().value_or(0);
    const char* width = (flags & 0x800)   ? "160 MHz"
                        : (flags & 0x400) ? "80 MHz"
                        : (flags & 0x4)   ? "40 MHz"
                        : (flags & 0x2)   ? "20 MHz"
                                          : "?";
    return format("%ld (%s, %s)", static_cast<long>(channel->channel().value_or(0)), width,
                  (flags & 0x100) ? "DFS" : "Active");
}

std::optional<std::string> WBDescriptionForPowerCapabilities(uint32_t capabilities) {
    char buffer[256];
    if (!deviceports::describeSystemPowerCapabilities(capabilities & 0xFF, buffer, sizeof buffer)) return std::nullopt;
    return std::string(buffer, strnlen(buffer, sizeof buffer));
}

// ---- Driver records ---------------------------------------------------------------------

std::string WBDescriptionForChainPowerStates(WBDriverRecord record) {
    return chainList(record, [](uint32_t state) -> std::string {
        return nameOr({{0, "Off"}, {1, "On"}, {2, "Tx"}, {3, "Rx"}, {4, "Restricted"}}, state, "%u");
    });
}

std::string WBDescriptionForChainAckStates(WBDriverRecord record) {
    return chainList(record, [](uint32_t state) -> std::string {
        return nameOr({{0, "Off"}, {1, "On"}}, state, "%u");
    });
}

std::string WBDescriptionForDesense(WBDriverRecord desense, WBDriverRecord level) {
    // A record too short for its fields is taken as absent.
    if (desense.size() < 16 || level.size() < 8) return {};
    const uint32_t bands = u32At(desense, 4);
    const int lvl = i32At(level, 4);
    const int a = i16At(desense, 8), b = i16At(desense, 10), c = i16At(desense, 12), d = i16At(desense, 14);
    const bool two = bands & 0x1, five = bands & 0x2;
    if (two && five) return format("2GHz[%i,%i] 5GHz[%i,%i] lvl %i", a, b, c, d, lvl);
    if (two) return format("2GHz[%i,%i] lvl %i", a, b, lvl);
    if (five) return format("5GHz[%i,%i] lvl %i", c, d, lvl);
    return "None";
}

namespace {

// Layout of the leaky access-point statistics record.
constexpr size_t kGuardRows = 4;            // 5 rows of 22 values, 88 bytes apart
constexpr size_t kGuardRowStride = 88;
constexpr size_t kGuardRowCount = 5;
constexpr size_t kGuardValues = 22;
constexpr size_t kPacketDistribution = 0x1BC; // per reason 1600 bytes, rows 80 apart
constexpr size_t kDistributionReasonStride = 1600;
constexpr size_t kDistributionRowStride = 80;
constexpr size_t kInvalidPackets = 0x2290;
constexpr size_t kPacketsBeforeGuard = 0x22A4;
constexpr size_t kPeriodsWithEarlyPackets = 0x22B8;
constexpr size_t kStartTimeZero = 0x22CC;
constexpr size_t kAPStatus = 0x2314;
constexpr size_t kGeneralRxPeriods = 0x2318; // 16 unsigned 16-bit counts
constexpr size_t kLinkDownRxPeriods = 0x2338;
constexpr size_t kRxPeriodCounts = 16;
static_assert(kLinkDownRxPeriods + 2 * kRxPeriodCounts == kWBLeakyAPStatsSize);
// The farthest packet-distribution row read stays inside the record.
static_assert(kPacketDistribution + (kGuardRowCount - 1) * kDistributionReasonStride +
                  (kGuardValues - 1) * kDistributionRowStride + 4 * kGuardValues <=
              kWBLeakyAPStatsSize);

constexpr std::array<const char*, kGuardRowCount> kGuardReasons = {"FRTS", "SCAN", "Pairlane_PSF", "Pairlane_AW",
                                                                   "INVALID"};

int32_t guardValue(WBDriverRecord r, size_t row, size_t index) {
    return i32At(r, kGuardRows + row * kGuardRowStride + 4 * index);
}

std::string fourValues(const char* fmt, WBDriverRecord r, size_t offset) {
    return format(fmt, i32At(r, offset), i32At(r, offset + 4), i32At(r, offset + 8), i32At(r, offset + 12));
}

std::string rxPeriodEvents(const char* label, WBDriverRecord r, size_t offset) {
    std::string line = label;
    for (size_t i = 0; i < kRxPeriodCounts; ++i) line += format(" %u\t", static_cast<unsigned>(u16At(r, offset + 2 * i)));
    return line;
}

} // namespace

std::string WBDescriptionForLeakyAPStats(WBDriverRecord r) {
    if (r.size() < kWBLeakyAPStatsSize) return {};
    std::string out;
    const int32_t status = i32At(r, kAPStatus);
    const char* statusName = status == 0 ? "UNDEFINED" : status == 1 ? "NOT LEAKY" : status == 2 ? "IS LEAKY" : " INVALID";
    out += format(" \n AP STATUS DETERMINED AS: %s \n", statusName);

    out += " \n GENERAL RX RATE PERIOD REPORT \n";
    out += rxPeriodEvents(" Number of events     :", r, kGeneralRxPeriods) + " \n";
    out += " Period Ranges [sec]  : 0\t 0-1\t 1-2\t 2-3\t 3-4\t 4-5\t 5-6\t 6-7\t 7-8\t 8-9\t 9-10\t 11-15\t "
           "16-20\t 21-30\t 31-60\t 60+\n";
    out += " \n";
    out += " LINK DOWN LOW RX RATE PERIOD REPORT \n";
    out += rxPeriodEvents(" Number of events    :", r, kLinkDownRxPeriods) + " \n";
    out += " Period Ranges [sec] : 0\t 0-1\t 1-2\t 2-3\t 3-4\t 4-5\t 5-6\t 6-7\t 7-8\t 8-9\t 9-10\t 11-15\t "
           "16-20\t 21-30\t 31-60\t 60+\n";
    out += " \n";

    out += " ERRORS SUMMARY: GUARD PERIOD START TIME ZERO EVENT \n";
    out += fourValues(" Number of reports:     %d\t %d\t %d\t %d\t \n", r, kStartTimeZero);
    out += " Guard Period reason:  FRTS\t SCAN\t PSF\t AW\t \n\n";

    for (size_t row = 0; row < kGuardRowCount; ++row) {
        // Summed wide: the driver's counts may add past 32 bits.
        int64_t total = 0;
        for (size_t i = 15; i < kGuardValues; ++i) total += guardValue(r, row, i);
        out += format(" ERRORS SUMMARY: LONG %s GUARD PERIOD - TOTAL %lld  \n", kGuardReasons[row],
                      static_cast<long long>(total));
        out += " Number of reports: ";
        for (size_t i = 15; i < kGuardValues; ++i) out += format("\t %d", guardValue(r, row, i));
        out += " \n";
        out += format(" %s\t 16-20\t 21-30\t 31-40\t 41-50\t 51-100\t 101-200 201+\n", " Guard        Time: ");
        out += " \n";
    }

    out += " \n ERRORS SUMMARY: INVALID PACKET AMOUNT REPORTS \n";
    out += fourValues(" Number of reports:       %d\t %d\t %d\t %d\t \n", r, kInvalidPackets);
    out += " Guard Period reason:     FRTS\t SCAN\t PSF\t AW\t \n";

    out += " \n ERRORS SUMMARY: PACKET ARRIVAL TIME BEFORE GUARD TIME PERIOD REPORTS \n";
    out += fourValues(" Number of packets:       %d\t %d\t %d\t %d\t \n", r, kPacketsBeforeGuard);
    out += fourValues(" Number of guard periods: %d\t %d\t %d\t %d\t \n", r, kPeriodsWithEarlyPackets);
    out += " Guard Period reason:     FRTS\t SCAN\t PSF\t AW\t \n";

    for (size_t row = 0; row < kGuardRowCount; ++row) {
        out += format(" \n GUARD TIME %s REPORT\n", kGuardReasons[row]);
        out += " Guard Time distribution in 1 milisec granualty \n";
        std::string counts = " Number of reports: ", times = " Guard        Time: ";
        for (size_t i = 0; i < 15; ++i) {
            const int32_t v = guardValue(r, row, i);
            if (v == 0) continue;
            counts += format("\t %d", v);
            times += format("\t %d", static_cast<int>(i));
        }
        out += counts + " \n";
        out += times + " \n";
        for (size_t slot = 0; slot < kGuardValues; ++slot) {
            if (guardValue(r, row, slot) == 0) continue;
            const size_t base = kPacketDistribution + row * kDistributionReasonStride + slot * kDistributionRowStride;
            std::string packets = " Number of packets: ", slots = " Time        Slots: ";
            bool any = false;
            for (size_t i = 0; i < kGuardValues; ++i) {
                const int32_t v = i32At(r, base + 4 * i);
                if (v == 0) continue;
                any = true;
                packets += format("\t %d", v);
                slots += format("\t %d", static_cast<int>(i));
            }
            if (!any) continue;
            out += format(" \n Packet distribution within the Guard Time %d [ time slot 1 milisecond] \n",
                          static_cast<int>(slot));
            out += packets + " \n";
            out += slots + " \n";
        }
    }
    return out;
}

// ---- Scan-result elements ---------------------------------------------------------------

std::optional<std::string> WBDescriptionForWPAIE(const WBWiFiScanResult* result) {
    return describeElement(result, "WPA_IE", "IE_KEY_WPA_MCIPHER", "IE_KEY_WPA_UCIPHERS", "IE_KEY_WPA_AUTHSELS",
                           WBDescriptionForWPACipher, WBDescriptionForWPAAuthSelector);
}

std::optional<std::string> WBDescriptionForRSNIE(const WBWiFiScanResult* result) {
    return describeElement(result, "RSN_IE", "IE_KEY_RSN_MCIPHER", "IE_KEY_RSN_UCIPHERS", "IE_KEY_RSN_AUTHSELS",
                           WBDescriptionForRSNCipher, WBDescriptionForRSNAuthSelector);
}

// ---- Bluetooth -----------------------------------------------------------------------------

namespace {

const char* minorName(uint32_t major, uint32_t minor) {
    switch (major) {
    case 1:
        return find({{0, "Unclassified"}, {1, "Desktop"}, {2, "Server"}, {3, "Laptop"}, {4, "Handheld"}, {5, "PDA"},
                     {6, "Wearable"}},
                    minor);
    case 2:
        return find({{0, "Unclassified"}, {1, "Cellular"}, {2, "Cordless"}, {3, "Smartphone"}, {4, "Modem"},
                     {5, "ISDN"}},
                    minor);
    case 4:
        return find({{0, "Unclassified"},
                     {1, "Headset"},
                     {2, "Handsfree"},
                     {4, "Microphone"},
                     {5, "Loudspeaker"},
                     {6, "Headphones"},
                     {7, "Portable"},
                     {8, "Car"},
                     {9, "Set Top Box"},
                     {10, "HiFi"},
                     {11, "VCR"},
                     {12, "Video Camera"},
                     {13, "Camcorder"},
                     {14, "Video Monitor"},
                     {15, "Video Display"},
                     {16, "Video Conferencing"},
                     {18, "Gaming Console"}},
                    minor);
    case 5: {
        // The device type in the low four bits names it first; only then the
        // keyboard and pointing bits.
        if (const char* name = find({{1, "Joystick"},
                                     {2, "Gamepad"},
                                     {3, "Remote"},
                                     {4, "Sensor"},
                                     {5, "Tablet"},
                                     {6, "Card Reader"},
                                     {7, "Digital Pen"},
                                     {8, "Handheld Scanner"},
                                     {9, "Gesture"}},
                                    minor & 0xF)) {
            return name;
        }
        return find({{0x30, "Combo"}, {0x20, "Mouse"}, {0x10, "Keyboard"}}, minor & 0x30);
    }
    case 6:
        if (minor % 4 != 0 || minor > 32) return nullptr;
        return find({{0, "Unclassified"}, {4, "Display"}, {8, "Camera"}, {16, "Scanner"}, {32, "Printer"}}, minor);
    case 7:
        return find({{1, "Watch"}, {2, "Pager"}, {3, "Jacket"}, {4, "Helmet"}, {5, "Glasses"}}, minor);
    case 8:
        return find({{1, "Robot"}, {2, "Vehicle"}, {3, "Action Figure"}, {4, "Controller"}, {5, "Game"}}, minor);
    case 9:
        return find({{0, "Unclassified"},
                     {1, "Blood Pressure Monitor"},
                     {2, "Thermometer"},
                     {3, "Scale"},
                     {4, "Glucose Meter"},
                     {5, "Pulse Oximeter"},
                     {6, "Heart Rate Monitor"},
                     {7, "Data Display"}},
                    minor);
    default:
        return nullptr;
    }
}

} // namespace

std::string WBDescriptionForBluetoothDeviceClass(uint32_t majorClass, uint32_t minorClass) {
    const char* major = find({{0, "Misc"},
                              {1, "Computer"},
                              {2, "Phone"},
                              {3, "Access Point"},
                              {4, "Audio"},
                              {5, "Peripheral"},
                              {6, "Imaging"},
                              {7, "Wearable"},
                              {8, "Toy"},
                              {9, "Health"},
                              {31, "Unclassified"}},
                             majorClass);
    const char* minor = minorName(majorClass, minorClass);
    const std::string majorText = major ? std::string(major) : format("0x%lx", static_cast<unsigned long>(majorClass));
    const std::string minorText = minor ? std::string(minor) : format("0x%lx", static_cast<unsigned long>(minorClass));
    return majorText + " - " + minorText;
}

} // namespace tessel::brisance
