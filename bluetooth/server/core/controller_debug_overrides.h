// The parts of the debug settings that act on the controller and its
// driver: the debug targets that carry general debug codes, the name tables
// of the enumerated trace keys, and the readers of the flat
// "fw."/"phy."/"driver." values and the diversity map strings. The
// DebugSettings members that apply them (applyFirmwareDebugSettings,
// applyDriverDebugSettings, applyDiversitySettings,
// applyFirmwareStreamLogging, dumpFirmwareLogs, triggerPcieCoreDump) are in
// controller_debug_overrides.cpp.
//
// Every value here comes from a preference file, so the readers check type,
// range and length and never trust a size they were given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/primlib/values.h"

struct HciDriver_t;

namespace kelp {

// ---- Debug targets -------------------------------------------------------------------

class DebugTarget {
public:
    virtual ~DebugTarget() = default;
    virtual void generalDebug(uint16_t code, const uint8_t* value, uint32_t length) = 0;
};

// Sends BT_VSC_GeneralDebug under the stack lock.
class FirmwareDebugTarget : public DebugTarget {
public:
    void generalDebug(uint16_t code, const uint8_t* value, uint32_t length) override;
};

// The configured transport driver's operation table, taken once.
class DriverDebugTarget : public DebugTarget {
public:
    // Fetches the current driver (null when none is configured) and logs it.
    DriverDebugTarget();
    explicit DriverDebugTarget(const HciDriver_t* driver) : driver_(driver) {}
    const HciDriver_t* driver() const { return driver_; }
    void generalDebug(uint16_t code, const uint8_t* value, uint32_t length) override;

private:
    const HciDriver_t* driver_ = nullptr;
};

// ---- Name tables (value = position) -----------------------------------------------------

inline constexpr const char* kFirmwareTraceModeNames[] = {
    "NO_LOGS", "CAPTURE", "CAPTURE_DRAM_WAKE", "CONTINUOUS", "UART", "UART_CONTINUOUS", "HYBRID"};
inline constexpr const char* kTraceLevelNames[] = {"NONE", "DEBUG", "INFO", "NOTICE", "WARNING", "ERROR", "FATAL"};
inline constexpr const char* kDriverTraceModeNames[] = {"NO_LOGS", "CAPTURE", "CONTINUOUS", "SYSLOG",
                                                        "SYSLOG_CONTINUOUS"};

// ---- Readers -----------------------------------------------------------------------------

// An enumerated value: a number with 0 <= value < limit, or a string that
// names a table entry (any case), or a whole-string integer in any C base
// within the limit. -1 when absent (null) or invalid. `name` receives the
// table name or "int" for a valid value.
int64_t ParseEnumValue(const tessel::prim::Ref<tessel::prim::Value>& value, int64_t limit,
                       const char* const* names, size_t nameCount, std::string* name = nullptr);

// Exactly 20 hexadecimal digits into 10 bytes, two digits a byte in order.
bool ParseHexMap(std::string_view text, uint8_t out[10]);

// Bytes as lower-case hexadecimal text.
std::string HexText(const uint8_t* bytes, size_t length);

// One accepted entry of a general-debug list.
struct GeneralDebugEntry {
    uint16_t code = 0; // the two stored bytes as a native 16-bit value
    std::vector<uint8_t> value;
};

// The accepted entries of a "fw.GeneralDebug"/"driver.GeneralDebug" array,
// logging each and skipping the bad ones; false when the value is not an
// array (nothing accepted). `key` names it in the log lines.
bool ParseGeneralDebugList(const tessel::prim::Ref<tessel::prim::Value>& value, const char* key,
                           std::vector<GeneralDebugEntry>* entries);

// Sizes of the controller log-streaming buffers by chipset.
inline constexpr int32_t kStreamBufferSizeChip11 = 2048;
inline constexpr int32_t kStreamBufferSizeDefault = 3072;
inline constexpr int32_t kStreamBufferCount = 4;
// PCIe core dump request size and how long to wait for its completion.
inline constexpr uint32_t kPcieCoreDumpSize = 1048576;
inline constexpr uint32_t kPcieCoreDumpTimeoutMs = 3000;
// The driver framework's time-out code, the result until the dump completes.
inline constexpr uint32_t kPcieCoreDumpTimedOut = 0xE00002D6;
// Reason code of a manually triggered core dump.
inline constexpr uint32_t kManualCoreDumpReason = 3703;
// Bound of the wait for a firmware trigger-capture completion.
inline constexpr uint32_t kTriggerCaptureTimeoutMs = 10000;

} // namespace kelp
