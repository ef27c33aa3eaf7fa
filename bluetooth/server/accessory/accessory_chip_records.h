// The records the earphones with the accessory chip send about themselves:
// app diagnostics (one 64-byte record per bud, optionally followed by a
// QRM part), QRM metric records and SCP records. Parsing and formatting
// only; the log manager writes the files (accessory_chip_logs.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelp {

inline constexpr size_t kAppDiagnosticsBudSize = 64;
inline constexpr size_t kAppDiagnosticsQrmSize = 390;
inline constexpr size_t kQrmExtendedLinkInfoSize = 386;

// One bud's app diagnostics record (integers little-endian).
struct AppDiagnosticsBud {
    uint32_t cSwaps = 0, ucSwaps = 0;
    // Primary and secondary A2DP, HFP and AAC, then the total.
    std::array<uint32_t, 7> uptimes{};
    using Version = std::array<uint8_t, 3>;
    Version activeFirmware{}, pendingFirmware{}, previousFirmware{}, hardware{}, caseFirmware{},
        caseFirmwareUpdate{}, caseHardware{};
    std::array<uint8_t, 6> scpVersion{};
    // 1 production-fused, 9 development-fused (first byte of the case
    // hardware version).
    uint8_t fusedStatus() const { return caseHardware[0]; }
};

struct AppDiagnostics {
    std::vector<AppDiagnosticsBud> buds; // primary first
    bool hasQrm = false;
    // The Extended Link Info payloads of the QRM part (one per bud at most).
    std::vector<std::vector<uint8_t>> qrmPayloads;
    // Why the QRM part was not taken (empty when taken or absent).
    std::string qrmError;
};

// False for a length other than 64, 128, 454 or 904.
bool ParseAppDiagnostics(const uint8_t* data, size_t length, AppDiagnostics* out);
// "AccessoryDiagnosticsInfo.txt" as written for the device.
std::string FormatAppDiagnostics(const AppDiagnostics& diagnostics, const std::string& deviceName,
                                 const std::string& address, int32_t productId);

// QRM metric records: data type at byte 3 of the log header, the payload
// after the 4-byte header. kNoData for a header alone, kUnknownType for a
// type from 5, kBadLength when the payload is not the type's size.
enum class QrmStatus { kOk, kNoData, kUnknownType, kBadLength };
struct QrmRecord {
    uint8_t dataType = 0;
    size_t expected = 0;
    const uint8_t* payload = nullptr;
    size_t length = 0;
};
QrmStatus ParseQrmRecord(const uint8_t* data, size_t length, QrmRecord* out);
// The payload size of a QRM data type (0 to 4), 0 for others.
size_t QrmPayloadSize(uint8_t dataType);

// One SCP file record: 0x01, seconds, microseconds, length, data.
std::vector<uint8_t> ScpRecord(uint32_t seconds, uint32_t microseconds, const uint8_t* data, uint16_t length);

} // namespace kelp
