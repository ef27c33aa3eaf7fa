// The records the earphones with the accessory chip send about themselves:
// app diagnostics (one 64-byte record per bud, optionally followed by a
// QRM part), QRM metric records and SCP records. Parsing and formatting
// only; the log manager writes the files (accessory_chip_logs.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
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
    // The QRM header when it was not taken: its length and second byte.
    bool qrmInvalid = false;
    uint16_t qrmLength = 0;
    uint8_t qrmByte1 = 0;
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

// ---- Buddy commands: the chip's own commands, carried in custom messages
// of type 4. Layout (big-endian): side (1 left, 2 right), command code,
// length (u16, the bytes after the side byte), parameters.
inline constexpr uint8_t kBudLeftSide = 1, kBudRightSide = 2;
inline constexpr size_t kBuddyCommandMax = 9;

// The commands syncCrashLogWithBuddyComamnd builds, by kind.
enum BuddyCommandKind : uint8_t {
    kBuddyTestEnable = 0,
    kBuddyTestDisable = 1,
    kBuddyCommand80 = 2,
    kBuddyReadLogChunk = 3,
    kBuddyCommand82 = 4,
    kBuddyCommand84 = 5,
    kBuddySetLogModule = 6,
    kBuddySetLogInterval = 7,
};

struct BuddyCommandParams {
    uint8_t side = kBudLeftSide;
    uint16_t offset = 0;     // read log chunk
    uint16_t length = 0;     // read log chunk
    uint8_t logKind = 0;     // read log chunk
    uint16_t module = 0;     // set log module
    uint8_t level = 0;       // set log module
    uint32_t interval = 0;   // set log interval
};

// The command's bytes; empty for a kind above 7.
std::vector<uint8_t> BuddyCommand(uint8_t kind, const BuddyCommandParams& params);
// The power report command to one bud.
std::vector<uint8_t> BuddyPowerCommand(uint8_t side);

// Response codes (command code + 1; 0x55 the power report).
inline constexpr uint8_t kBuddyRspTestEnable = 0x79, kBuddyRspLogChunk = 0x7B, kBuddyRsp80 = 0x81,
                         kBuddyRsp82 = 0x83, kBuddyRsp84 = 0x85, kBuddyRspLogModule = 0x87,
                         kBuddyRspLogInterval = 0x8B, kBuddyRspPower = 0x55;

// A buddy response: responding side, code, two bytes, status (1 success),
// then data. One byte alone (the side) says the accessory's flash is busy.
inline constexpr size_t kBuddyResponseHeader = 5;
enum class BuddyResponseStatus { kOk, kBusy, kEmpty, kShort };
struct BuddyResponse {
    uint8_t side = 0;
    uint8_t code = 0;
    bool success = false;
    const uint8_t* data = nullptr; // after the status byte
    size_t length = 0;
};
BuddyResponseStatus ParseBuddyResponse(const uint8_t* data, size_t length, BuddyResponse* out);

// One power report (response 0x55): level byte 5, voltage bytes 6-7 and
// current bytes 8-9 (big-endian), temperature byte 10.
struct PowerReport {
    uint8_t side = 0;
    uint16_t voltage = 0, current = 0;
    uint8_t temperature = 0, level = 0;
};
inline constexpr size_t kPowerReportSize = 11;
bool ParsePowerReport(const uint8_t* data, size_t length, PowerReport* out);
// "AccessoryPower.log"'s line for a report at local time `t`.
std::string FormatPowerReport(const PowerReport& report, const std::tm& t);

// ---- The chip's logs: kinds 1 "Host", 2 "Baseband", 3 "DSP", 8 "MCU1",
// 9 "MCU2". Kinds 1, 8 and 9 hold 8192 bytes, 2 and 3 4096.
const char* ChipLogKindName(uint8_t kind);
size_t ChipLogKindSize(uint8_t kind);
// The length of the chunk to read at `offset`: 246 bytes, then the rest
// of the log (74 at 8118, 160 at 3936); 0 once the log is read or for an
// unknown kind.
uint16_t ChipLogChunkLength(uint8_t kind, uint16_t offset);
// "Accessory_Crash_..." (crash check) or "Accessory_Trace_..." (trace
// collection): the device name with only its letters and digits (at most
// 256), the kind's name, 'L' for the left bud else 'R', the local time.
std::string ChipLogFileName(bool crash, const std::string& deviceName, uint8_t kind, uint8_t side,
                            const std::tm& t);

// ---- Debug data (custom type 128): the accessory's pairing table. The
// record opens with the table's 15 source addresses (6 bytes each), then
// the coupled bud's address (6 bytes); what follows (keys, hints, identity
// keys) is never read. Empty entries are all zero.
inline constexpr size_t kDebugDataEntries = 15;
inline constexpr size_t kDebugDataMinimum = (kDebugDataEntries + 1) * 6;
struct DebugData {
    std::vector<std::array<uint8_t, 6>> sources; // the non-empty entries
    std::optional<std::array<uint8_t, 6>> couple;
};
bool ParseDebugData(const uint8_t* data, size_t length, DebugData* out);
// "AccessoryDebugData.log": a line per source, and the couple's.
std::string FormatDebugData(const DebugData& debugData);

} // namespace kelp
