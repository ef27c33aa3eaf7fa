// The accessory protocols as the daemon core sees them: the accessory log
// manager that keeps the accessory logging options (the battery power
// sources and the cloud pairing client have headers of their own). The
// accessory subsystem fills these in; until then the log manager only
// keeps and logs what it is given.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kelp {

// Accessory chip logging options, packed as the accessory protocol carries
// them (14 bytes).
#pragma pack(push, 1)
struct AccessoryZ7LoggingConfig {
    uint8_t timestampsPeriodically;
    uint8_t disableDiagnosticsPeriodically;
    uint8_t crashLoggingDisabled;
    uint16_t module;
    uint8_t level;
    uint32_t printInterval;
    uint32_t powerLoggingInterval;
};
#pragma pack(pop)
static_assert(sizeof(AccessoryZ7LoggingConfig) == 14);

// Five bytes: device, module, submodule, type, level.
struct AccessoryLoggingInput {
    uint8_t device = 0;
    uint8_t module = 0;
    uint8_t submodule = 0;
    uint8_t type = 0;
    uint8_t level = 0;
};

// Log commands of the accessory control channel.
enum AccessoryLogCommand : uint8_t {
    kAccessoryLogStart = 1,
    kAccessoryLogStop = 2,
    kAccessoryLogConfigSet = 3,
    kAccessoryLogConfigGet = 4,
    kAccessoryLogDump = 5,
    kAccessoryLogDismiss = 6,
    kAccessoryLogCaptureTraceHistory = 7,
};

class AccessoryLogManager {
public:
    // Created on first use; its constructor runs once.
    static AccessoryLogManager* instance();

    void setZ7Logging(const AccessoryZ7LoggingConfig& config);
    void setAccessoryLogging(const AccessoryLoggingInput& input);
    // Commands 1 to 7 (the second argument is 0); sent only on internal
    // builds. Returns false for a command out of range.
    bool sendLogCommand(uint8_t command, uint8_t argument);
    void syncTraceLogOnDemand();
    void triggerDiagnosticsEvent();

    // What it was last given (for the accessory code and tests).
    AccessoryZ7LoggingConfig z7Logging() const;
    AccessoryLoggingInput accessoryLogging() const;
    std::vector<uint8_t> sentLogCommands() const;
    uint32_t traceLogSyncCount() const { return traceLogSyncs_; }
    uint32_t diagnosticsEventCount() const { return diagnosticsEvents_; }

private:
    AccessoryLogManager() = default;
    mutable std::mutex mu_;
    AccessoryZ7LoggingConfig z7_{};
    AccessoryLoggingInput input_{};
    std::vector<uint8_t> commands_;
    std::atomic<uint32_t> traceLogSyncs_{0};
    std::atomic<uint32_t> diagnosticsEvents_{0};
};

} // namespace kelp
