#include "bluetooth/server/accessory/accessory_chip_records.h"

#include <cstdio>
#include <cstring>

namespace kelp {
namespace {

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

AppDiagnosticsBud::Version version(const uint8_t* p) { return {p[0], p[1], p[2]}; }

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
        if (qrmLength == kQrmExtendedLinkInfoSize || (qrmLength > kQrmExtendedLinkInfoSize && q[1] != 0)) {
            d.qrmPayloads.emplace_back(q + 4, q + 4 + kQrmExtendedLinkInfoSize);
            // The second bud's payload follows the first part; the part
            // ends with it.
            if (buds == 2 && qrmLength > kQrmExtendedLinkInfoSize)
                d.qrmPayloads.emplace_back(q + kAppDiagnosticsQrmSize,
                                           q + kAppDiagnosticsQrmSize + kQrmExtendedLinkInfoSize);
        } else {
            char text[96];
            std::snprintf(text, sizeof text, "qrmLength=%zu data[1]=%d", qrmLength, q[1]);
            d.qrmError = text;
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
    return dataType < 5 ? kSizes[dataType] : 0;
}

QrmStatus ParseQrmRecord(const uint8_t* data, size_t length, QrmRecord* out) {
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
    r.reserve(11 + length);
    r.push_back(0x01);
    for (uint32_t v : {seconds, microseconds})
        for (int i = 0; i < 4; ++i) r.push_back(uint8_t(v >> (8 * i)));
    r.push_back(uint8_t(length));
    r.push_back(uint8_t(length >> 8));
    if (data) r.insert(r.end(), data, data + length);
    return r;
}

} // namespace kelp
