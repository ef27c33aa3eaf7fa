/*
 * Turns the raw byte records of the earphones into plain structs and log text, and builds the byte
 * commands sent to the chip. Each parser checks pointer and length before it reads fixed offsets,
 * and the formatters take the structs the parsers fill. No state is kept between calls, but QRM
 * records and buddy responses hold pointers into the caller's buffer, which must outlive them. App
 * diagnostics integers, the QRM length and SCP headers are little-endian while buddy messages are
 * big-endian, so the byte helpers are not interchangeable.
 */
#include "bluetooth/server/accessory/accessory_chip_records.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace kelp {
namespace {

// Works at any alignment. Each byte is widened before its shift, since a plain uint8_t would
// promote to int, which cannot hold 0x80 << 24. Bytes 10 27 00 00 give 0x2710, or 10000.
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

AppDiagnosticsBud::Version version(const uint8_t* p) { return {p[0], p[1], p[2]}; }

// Checks nothing itself: the caller must give 64 readable bytes. Counters lie at 0 to 7, uptimes
// at 8 to 35, seven three-byte versions at 36 to 56 and the SCP version at 57 to 62.
AppDiagnosticsBud parseBud(const uint8_t* p) {
    AppDiagnosticsBud b;
    b.cSwaps = le32(p);
    b.ucSwaps = le32(p + 4);
    for (size_t i = 0; i < b.uptimes.size(); ++i) b.uptimes[i] = le32(p + 8 + 4 * i);
    b.activeFirmware = version(p + 36);
    b.pendingFirmware = version(p + 39);
    b.previousFirmware = version(p + 42);
    b.hardware = version(p + 45);
    b.caseFirmware = version(p + 48);
    b.caseFirmwareUpdate = version(p + 51);
    b.caseHardware = version(p + 54);
    std::memcpy(b.scpVersion.data(), p + 57, 6);
    return b;
}

// A line is cut at 127 characters, so the device name and address, which can be of any length, are
// joined with += instead. The format is not checked against the values, hence the int casts
// callers put on wider types for %d.
void append(std::string& out, const char* format, auto... values) {
    char line[128];
    std::snprintf(line, sizeof line, format, values...);
    out += line;
}

void appendVersion(std::string& out, const char* label, const AppDiagnosticsBud::Version& v) {
    append(out, "%s%d.%d.%d\n", label, v[0], v[1], v[2]);
}

void appendBud(std::string& out, const AppDiagnosticsBud& b) {
    append(out, "  Pri A2DP Uptime.. %d\n", int(b.uptimes[0]));
    append(out, "  Sec A2DP Uptime.. %d\n", int(b.uptimes[1]));
    append(out, "  Pri HFP Uptime... %d\n", int(b.uptimes[2]));
    append(out, "  Sec HFP Uptime... %d\n", int(b.uptimes[3]));
    append(out, "  Pri AAC Uptime... %d\n", int(b.uptimes[4]));
    append(out, "  Sec AAC Uptime... %d\n", int(b.uptimes[5]));
    append(out, "  Total Uptime..... %d\n", int(b.uptimes[6]));
    append(out, "  Num C-Swaps...... %d\n", int(b.cSwaps));
    append(out, "  Num UC-Swaps..... %d\n", int(b.ucSwaps));
    appendVersion(out, "  Bud Active FW.... ", b.activeFirmware);
    appendVersion(out, "  Bud Pending FW... ", b.pendingFirmware);
    appendVersion(out, "  Bud Previous FW.. ", b.previousFirmware);
    appendVersion(out, "  Bud HW Ver....... ", b.hardware);
    appendVersion(out, "  Case FW Ver...... ", b.caseFirmware);
    appendVersion(out, "  Case HW Ver...... ", b.caseHardware);
    appendVersion(out, "  Case FWUP Ver.... ", b.caseFirmwareUpdate);
    const auto& s = b.scpVersion;
    append(out, "  SCP Ver.......... %d.%d.%d.%d.%d.%d\n", s[0], s[1], s[2], s[3], s[4], s[5]);
}

} // namespace

// The length alone fixes the layout: 454 is 64 + 390, and 904 is 2 * 64 + 390 + 386. The result is
// built in a local and moved out last, so a refused record leaves *out as it was.
bool ParseAppDiagnostics(const uint8_t* data, size_t length, AppDiagnostics* out) {
    size_t buds;
    bool qrm;
    switch (length) {
    case 64: buds = 1, qrm = false; break;
    case 128: buds = 2, qrm = false; break;
    case 454: buds = 1, qrm = true; break;
    case 904: buds = 2, qrm = true; break;
    default: return false;
    }
    if (!data) return false;
    AppDiagnostics d;
    for (size_t i = 0; i < buds; ++i) d.buds.push_back(parseBud(data + i * kAppDiagnosticsBudSize));
    d.hasQrm = qrm;
    if (qrm) {
        const uint8_t* q = data + buds * kAppDiagnosticsBudSize;
        const size_t qrmLength = size_t(q[2]) | size_t(q[3]) << 8;
        // A length of exactly 386 is taken whatever byte 1 holds, a greater one only if byte 1 is
        // not zero. Anything else, such as 385, keeps the header values for the caller, and the
        // function still returns true because the bud records are good without the QRM part.
        if (qrmLength == kQrmExtendedLinkInfoSize || (qrmLength > kQrmExtendedLinkInfoSize && q[1] != 0)) {
            // Copies 386 bytes even when the header announces more. The 4-byte header plus 386
            // fills the first part's 390 bytes, so in a 904-byte record the second payload runs
            // from 128 + 390 = 518 to the end.
            d.qrmPayloads.emplace_back(q + 4, q + 4 + kQrmExtendedLinkInfoSize);
            // The second bud's payload follows the first part; the part
            // ends with it.
            if (buds == 2 && qrmLength > kQrmExtendedLinkInfoSize)
                d.qrmPayloads.emplace_back(q + kAppDiagnosticsQrmSize,
                                           q + kAppDiagnosticsQrmSize + kQrmExtendedLinkInfoSize);
        } else {
            d.qrmInvalid = true;
            d.qrmLength = uint16_t(qrmLength);
            d.qrmByte1 = q[1];
        }
    }
    *out = std::move(d);
    return true;
}

std::string FormatAppDiagnostics(const AppDiagnostics& d, const std::string& deviceName, const std::string& address,
                                 int32_t productId) {
    std::string out = "App Diagnostics Info Collected from Accessory Device\n\n";
    out += "DeviceName : " + deviceName + "\n";
    out += "Device Bluetooth Address : " + address + "\n";
    append(out, "Device Product ID : %d\n", int(productId));
    // A struct without buds gives the heading alone, which also keeps buds[0] from being read in
    // an empty vector.
    if (d.buds.empty()) return out;
    out += "\n======Primary Device======\n";
    appendBud(out, d.buds[0]);
    if (d.buds.size() > 1) {
        out += "\n======Secondary Device======\n";
        appendBud(out, d.buds[1]);
    }
    return out;
}

size_t QrmPayloadSize(uint8_t dataType) {
    static constexpr size_t kSizes[] = {536, 166, 46, 49, 45};
    // The 0 doubles as the mark of an unknown type that ParseQrmRecord tests, so no entry in the
    // table may be 0.
    return dataType < 5 ? kSizes[dataType] : 0;
}

QrmStatus ParseQrmRecord(const uint8_t* data, size_t length, QrmRecord* out) {
    // Up to here *out is untouched; past this line its fields are filled before the checks, so a
    // caller can report type, expected and actual size on failure. Type 2 in 50 bytes leaves 46
    // and passes; 51 bytes leave 47 and give kBadLength.
    if (!data || length <= 4) return QrmStatus::kNoData;
    out->dataType = data[3];
    out->expected = QrmPayloadSize(data[3]);
    out->payload = data + 4;
    out->length = length - 4;
    if (out->expected == 0) return QrmStatus::kUnknownType;
    if (out->length != out->expected) return QrmStatus::kBadLength;
    return QrmStatus::kOk;
}

std::vector<uint8_t> ScpRecord(uint32_t seconds, uint32_t microseconds, const uint8_t* data, uint16_t length) {
    std::vector<uint8_t> r;
    // The 11 bytes are the 0x01 mark, two 4-byte times and the 2-byte length. A length of 300
    // (0x012C) is written as 2C 01.
    r.reserve(11 + length);
    r.push_back(0x01);
    for (uint32_t v : {seconds, microseconds})
        for (int i = 0; i < 4; ++i) r.push_back(uint8_t(v >> (8 * i)));
    r.push_back(uint8_t(length));
    r.push_back(uint8_t(length >> 8));
    if (data) r.insert(r.end(), data, data + length);
    return r;
}

// ---- Buddy commands

std::vector<uint8_t> BuddyCommand(uint8_t kind, const BuddyCommandParams& p) {
    auto be16 = [](std::vector<uint8_t>& out, uint16_t v) {
        out.push_back(uint8_t(v >> 8));
        out.push_back(uint8_t(v));
    };
    // The side byte comes first and is not counted in the length field. The lengths below are
    // written out by hand and must follow any change of parameters: a chunk read counts 1 + 2 + 1
    // + 2 + 2 = 8, which makes 9 bytes in all, the value of kBuddyCommandMax.
    std::vector<uint8_t> c{p.side};
    switch (kind) {
    case kBuddyTestEnable:
    case kBuddyTestDisable: c.insert(c.end(), {0x78, 0x00, 0x04, uint8_t(kind == kBuddyTestEnable ? 1 : 0)}); break;
    case kBuddyCommand80: c.insert(c.end(), {0x80, 0x00, 0x03}); break;
    case kBuddyReadLogChunk:
        c.insert(c.end(), {0x7A, 0x00, 0x08, p.logKind});
        be16(c, p.offset);
        be16(c, p.length);
        break;
    case kBuddyCommand82: c.insert(c.end(), {0x82, 0x00, 0x03}); break;
    case kBuddyCommand84: c.insert(c.end(), {0x84, 0x00, 0x03}); break;
    case kBuddySetLogModule:
        c.insert(c.end(), {0x86, 0x00, 0x06});
        be16(c, p.module);
        c.push_back(p.level);
        break;
    case kBuddySetLogInterval:
        c.insert(c.end(), {0x8A, 0x00, 0x07});
        // Most significant byte first: 60000 (0xEA60) goes out as 00 00 EA 60.
        for (int shift = 24; shift >= 0; shift -= 8) c.push_back(uint8_t(p.interval >> shift));
        break;
    default: return {};
    }
    return c;
}

std::vector<uint8_t> BuddyPowerCommand(uint8_t side) { return {side, 0x54, 0x00, 0x06, 0x00, 0x00, 0x00}; }

BuddyResponseStatus ParseBuddyResponse(const uint8_t* data, size_t length, BuddyResponse* out) {
    if (!data || length == 0) return BuddyResponseStatus::kEmpty;
    // The side is stored before the one-byte test, so a busy answer still tells which bud sent it.
    // For kBusy and kShort the other fields keep their former values.
    out->side = data[0];
    if (length == 1) return BuddyResponseStatus::kBusy;
    if (length < kBuddyResponseHeader) return BuddyResponseStatus::kShort;
    out->code = data[1];
    out->success = data[4] == 1;
    out->data = data + kBuddyResponseHeader;
    // A bare 5-byte header is kOk with length 0, and data then points just past the buffer, so the
    // length must be looked at first.
    out->length = length - kBuddyResponseHeader;
    return BuddyResponseStatus::kOk;
}

bool ParsePowerReport(const uint8_t* data, size_t length, PowerReport* out) {
    if (!data || length < kPowerReportSize) return false;
    out->side = data[0];
    out->level = data[5];
    out->voltage = uint16_t(data[6] << 8 | data[7]);
    out->current = uint16_t(data[8] << 8 | data[9]);
    out->temperature = data[10];
    return true;
}

std::string FormatPowerReport(const PowerReport& r, const std::tm& t) {
    std::string out;
    // tm_mon counts from 0 and tm_year from 1900, so a tm_year of 125 prints as 25.
    append(out, "%02d/%02d/%02d %02d:%02d:%02d : side = ", t.tm_mon + 1, t.tm_mday, t.tm_year % 100, t.tm_hour,
           t.tm_min, t.tm_sec);
    out += r.side == kBudLeftSide ? "Left, " : "Right, ";
    append(out, "voltage = %dmV, current = %dmA, temperature = %d\u00baC, level = %d%%\n", int(r.voltage),
           int(r.current), int(r.temperature), int(r.level));
    return out;
}

// ---- The chip's logs

const char* ChipLogKindName(uint8_t kind) {
    switch (kind) {
    case 1: return "Host";
    case 2: return "Baseband";
    case 3: return "DSP";
    case 8: return "MCU1";
    case 9: return "MCU2";
    default: return "Unknown";
    }
}

size_t ChipLogKindSize(uint8_t kind) {
    switch (kind) {
    case 1:
    case 8:
    case 9: return 8192;
    case 2:
    case 3: return 4096;
    default: return 0;
    }
}

uint16_t ChipLogChunkLength(uint8_t kind, uint16_t offset) {
    constexpr size_t kChunk = 246;
    const size_t size = ChipLogKindSize(kind);
    // Keeps size - offset below from wrapping around. Kinds without a size have 0 and end here
    // even at offset 0, so a loop that adds each result to the offset stops at the first 0.
    if (offset >= size) return 0;
    // Whole chunks while one fits, then what is left (74 or 160 bytes).
    return uint16_t(std::min(kChunk, size - offset));
}

std::string ChipLogFileName(bool crash, const std::string& deviceName, uint8_t kind, uint8_t side,
                            const std::tm& t) {
    std::string name;
    // The unsigned char matters: std::isalnum is undefined for negative values, which bytes above
    // 0x7F become where char is signed. The cap of 256 leaves room in the 512-byte buffer for the
    // fixed text and the time.
    for (unsigned char ch : deviceName)
        if (std::isalnum(ch) && name.size() < 256) name.push_back(char(ch));
    char file[512];
    std::snprintf(file, sizeof file, "Accessory_%s_%s_%s_%c_%d_%d_%d_%d_%d_%d.bin", crash ? "Crash" : "Trace",
                  name.c_str(), ChipLogKindName(kind), side == kBudLeftSide ? 'L' : 'R', t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return file;
}

// ---- Debug data

bool ParseDebugData(const uint8_t* data, size_t length, DebugData* out) {
    // Sixteen addresses of 6 bytes make the minimum of 96. Longer records are accepted and the
    // rest is ignored.
    if (!data || length < kDebugDataMinimum) return false;
    auto address = [data](size_t index) {
        std::array<uint8_t, 6> a;
        std::memcpy(a.data(), data + 6 * index, 6);
        return a;
    };
    auto empty = [](const std::array<uint8_t, 6>& a) {
        return std::all_of(a.begin(), a.end(), [](uint8_t b) { return b == 0; });
    };
    DebugData d;
    // Empty slots are skipped, so an index in sources is not the slot number in the accessory's
    // table. The couple's entry is index 15, bytes 90 to 95.
    for (size_t i = 0; i < kDebugDataEntries; ++i)
        if (const auto a = address(i); !empty(a)) d.sources.push_back(a);
    if (const auto c = address(kDebugDataEntries); !empty(c)) d.couple = c;
    *out = std::move(d);
    return true;
}

std::string FormatDebugData(const DebugData& d) {
    auto hex = [](const std::array<uint8_t, 6>& a) {
        // Twelve hex digits and the closing null.
        char text[13];
        std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
        return std::string(text);
    };
    std::string out;
    for (const auto& a : d.sources) out += "Source Device : Addr -> " + hex(a) + "\n";
    if (d.couple) out += "Couple Addr -> " + hex(*d.couple) + "\n";
    return out;
}

} // namespace kelp
