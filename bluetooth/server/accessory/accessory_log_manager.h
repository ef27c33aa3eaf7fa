// The accessory log manager: sends log configuration commands to the
// latest accessory control connection, writes the log streams accessories
// send into files of the daemon's log directory, keeps the files of the
// current collection, and hands them to the fullsweep requester, the
// problem-report flow or the log-retrieval alert. Also the daily upload of
// the accessory SCP logs. Nearly everything works only on internal builds
// and while the stack runs.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "bluetooth/server/core/stack_manager.h"

namespace kelp {

class Device;
using BdAddr = std::array<uint8_t, 6>;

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
    uint8_t device = 255;
    uint8_t module = 255;
    uint8_t submodule = 0;
    uint8_t type = 2;
    uint8_t level = 2;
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

// Logging status values.
inline constexpr uint8_t kAccessoryLoggingIdle = 0;
inline constexpr uint8_t kAccessoryLoggingCrashCheck = 1;
inline constexpr uint8_t kAccessoryLoggingTrace = 2;
inline constexpr uint8_t kAccessoryLoggingPower = 4;

// Result codes of the manager's calls.
inline constexpr int32_t kAccessoryLogNotInternal = 2;
inline constexpr size_t kDiagnosticsRecordMax = 256;
inline constexpr int32_t kAccessoryLogBusy = 10;
inline constexpr int32_t kAccessoryLogNoStack = 12;
inline constexpr int32_t kAccessoryLogNoConnection = 312;

// Custom message types of the log streams and of the fullsweep answer.
inline constexpr uint32_t kAccessoryLogStreamType = 1024;
inline constexpr uint32_t kAccessoryFullsweepDataType = 64;

// The product ids of the earphones with the accessory chip.
inline bool IsZ7Product(int32_t productId) { return productId >= 0x2002 && productId <= 0x2009; }

class AccessoryLogManager : public StackEventListener {
public:
    static constexpr uint64_t kInactivityTimeoutMs = 10000;
    static constexpr double kCrashNoticeInterval = 60.0;
    static constexpr uint64_t kScpUploadIntervalMs = 86400ull * 1000;

    // Created on first use; joins the stack manager's listeners.
    static AccessoryLogManager* instance();

    // ---- Settings (the debug settings' "AccessoryLogging" section)
    void setZ7Logging(const AccessoryZ7LoggingConfig& config);
    void setAccessoryLogging(const AccessoryLoggingInput& input);
    AccessoryZ7LoggingConfig z7Logging() const;
    AccessoryLoggingInput accessoryLogging() const;

    // ---- Commands
    // 0; 12 without the stack, 2 off internal builds, 312 without a
    // connection, 10 while a collection runs, or the mapped send failure.
    int32_t sendLogCommand(uint8_t command, uint8_t levelOverride);
    // 111 without the stack, 102 unless internal and on a phone, else the
    // accessory control client's status.
    int32_t requestPeriodically(Device* device, uint16_t type, uint16_t interval);
    int32_t cancelRequestPeriodically(Device* device, uint16_t type);

    // ---- Collections
    void syncLogOnDemandEvent();
    // The trace collection request: posts syncLogOnDemandEvent to the
    // accessory control service's queue.
    void syncTraceLogOnDemand();
    // The chip's diagnostics trigger; the chip's records are not read yet.
    void triggerDiagnosticsEvent();
    // The end of an accessory control connection's set-up.
    void initializeAccessoryLogging(const BdAddr& address);
    // The accessory diagnostics record last received (64 bytes per bud, at
    // most 256; longer records keep their first 256 bytes). Empty until the
    // chip's diagnostics records are read.
    void setDiagnosticsRecord(const uint8_t* bytes, size_t length);
    std::vector<uint8_t> diagnosticsRecord() const;

    // ---- Fullsweep
    void requestFullsweep(bool fromProblemReportTool);
    bool hasFullsweepCallback() const;
    bool isLoggingOngoing() const;
    // 12 without a pending request; else it is answered with no files.
    int32_t purgeCallback();

    // ---- Received data (custom messages of the logging types)
    void recvLoggingHandler(const BdAddr& address, uint32_t type, uint16_t length, const uint8_t* data);
    void recvLogHandler(const BdAddr& address, uint16_t length, const uint8_t* data);

    // ---- Stack events
    void stackWillStart() override {}
    void stackDidStart() override;
    void stackWillStop() override;
    void stackDidStop() override {}

    // ---- State, for the service's dump and tests
    std::vector<std::string> pendingFiles() const;
    uint8_t loggingStatus() const;
    bool stackAvailable() const;
    std::string openLogPath() const;
    std::string scpFileName(bool thrumm) const;
    // The debug settings' requests, counted for their tests.
    std::vector<uint8_t> requestedLogCommands() const;
    uint32_t traceLogSyncCount() const;
    uint32_t diagnosticsEventCount() const;
    // Back to the state of a new manager (tests): closes an open file,
    // cancels the timers, forgets the collection and schedules the daily
    // upload on the current hooks' clock.
    void resetForTesting();
    // The directory the files are written to.
    static std::string logDirectory();

    // What the manager copies of the connection it serves.
    struct Served {
        BdAddr address{};
        int32_t productId = 0;
        std::string name;
    };

private:
    AccessoryLogManager();

    // The latest connection's address, product id and device name; false
    // when there is none. Takes the connections lock: never called with mu_
    // held.
    static bool latestConnection(Served* out);
    static bool connectionFor(const BdAddr& address, Served* out);

    void rebuildPendingListLocked();
    void resetCollectionLocked();
    void stopInactivityTimerLocked();
    void inactivityTimerFired();
    void closeCurrentLogFileLocked(bool corrupt);
    void recvLogCompleteHandler(const BdAddr& address);
    void recvCrashAvailableHandler(const BdAddr& address);
    void sendLogCompleteCallback(const BdAddr& address, const std::vector<std::string>& files);
    void formScpNamesLocked();
    void scheduleScpUpload();
    void uploadScpLogs();
    void addPendingLocked(const std::string& path);

    mutable std::recursive_mutex mu_;
    std::vector<uint8_t> diagnosticsRecord_;
    std::vector<std::string> pending_;
    uint8_t status_ = kAccessoryLoggingIdle;
    std::array<uint8_t, 128> appDiagnostics_{};
    uint8_t appDiagnosticsLength_ = 0;
    AccessoryZ7LoggingConfig z7_{0, 0, 0, 1023, 8, 100000, 0};
    uint8_t traceCollectionDone_ = 0;
    uint8_t stackAvailable_ = 0;
    AccessoryLoggingInput input_{};

    FILE* file_ = nullptr;
    std::string filePath_;
    uint8_t expectedSeq_ = 0;
    uint8_t logType_ = 0; // of the open file
    size_t startCount_ = 0;
    bool fullsweepRequested_ = false;
    bool fullsweepFromTool_ = false;
    uint64_t inactivityTimer_ = 0;
    int32_t productId_ = 0;
    double lastCrashNotice_ = -1;
    std::string scpEarlings_, scpThrumm_;
    uint64_t scpTimer_ = 0;

    std::vector<uint8_t> requested_;
    uint32_t traceLogSyncs_ = 0;
    uint32_t diagnosticsEvents_ = 0;
};

} // namespace kelp
