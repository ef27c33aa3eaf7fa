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
inline constexpr int32_t kAccessoryLogBusy = 10;
inline constexpr int32_t kAccessoryLogNoStack = 12;
inline constexpr int32_t kAccessoryLogNoConnection = 312;

// Custom message types of the log streams and of the fullsweep answer.
inline constexpr uint32_t kAccessoryLogStreamType = 1024;
inline constexpr uint32_t kAccessoryFullsweepDataType = 64;

// The product ids of the earphones with the accessory chip.
inline bool IsZ7Product(int32_t productId) { return productId >= 0x2002 && productId <= 0x2009; }

// Writes (or with `append` appends) `bytes` to `path`, making the log
// directory first: 0, or the errno of the failure.
int writeLogFile(const std::string& path, const void* bytes, size_t length, bool append);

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
    // The debug settings' QRM diagnostics trigger: posted to the accessory
    // control service's queue, where triggerZ7QRMDiagnosticsEvent asks the
    // latest connection for its app diagnostics.
    void triggerDiagnosticsEvent();
    void triggerZ7QRMDiagnosticsEvent();
    // The end of an accessory control connection's set-up: the time stamp,
    // then for the accessory chip's products on internal phone builds the
    // periodic requests, power logging, the crash check and, 30 s later,
    // the debug data request (accessory_chip_collection.cpp).
    void initializeAccessoryLogging(const BdAddr& address);
    // GLVM_MSG_TIME_STAMP to the latest connection: 0, 312 without one, or
    // the stack's status.
    int32_t sendTimestamp();
    // One buddy command (kinds of BuddyCommandKind), remembered for
    // retransmission with a count of 0: 0, 101 for an unknown kind, 312
    // without a connection, or the stack's status.
    int32_t syncCrashLogWithBuddyComamnd(const BdAddr& address, uint8_t kind, uint8_t side, uint16_t offset,
                                         uint16_t length, uint8_t logKind);
    // Resends the remembered buddy command 10 s later, at most five times;
    // then gives up (status 0).
    void retransBuddyCMD();
    // The app diagnostics block last received (64 bytes per bud, at most
    // two buds): routine 120's record. setDiagnosticsRecord (tests) keeps
    // at most its 128 bytes.
    void setDiagnosticsRecord(const uint8_t* bytes, size_t length);
    std::vector<uint8_t> diagnosticsRecord() const;

    // ---- Fullsweep
    void requestFullsweep(bool fromProblemReportTool);
    bool hasFullsweepCallback() const;
    bool isLoggingOngoing() const;
    // 12 without a pending request; else it is answered with no files.
    int32_t purgeCallback();

    // ---- Received data (custom messages of the logging types)
    // 8 for a device without a connection, else 0 (accessory_chip_logs.cpp).
    int32_t recvLoggingHandler(const BdAddr& address, uint32_t type, uint16_t length, const uint8_t* data);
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
    // The chip collection's position: log kind, offset, bud, retransmissions
    // of the remembered command.
    struct ChipCollectionState {
        uint8_t kind = 0;
        uint16_t offset = 0;
        uint8_t side = 0;
        uint32_t retransmissions = 0;
        std::vector<uint8_t> lastCommand;
    };
    ChipCollectionState chipCollectionState() const;
    // The debug settings' requests, counted for their tests.
    std::vector<uint8_t> requestedLogCommands() const;
    uint32_t traceLogSyncCount() const;
    uint32_t diagnosticsEventCount() const;
    // Back to the state of a new manager (tests): closes an open file,
    // cancels the timers, forgets the collection and schedules the daily
    // upload on the current hooks' clock.
    void resetForTesting();
    // A chip collection of `status` (1 or 2) from the right bud's Host log,
    // as if its test enable had gone out (fuzz targets, without an
    // accessory to send it to).
    void beginChipCollectionForTesting(uint8_t status);
    // The directory the files are written to.
    static std::string logDirectory();

    // What the manager copies of the connection it serves.
    struct Served {
        BdAddr address{};
        int32_t productId = 0;
        std::string name;
        // The secondary bud's in-ear status is known: both buds answer.
        bool secondaryKnown = false;
        uint8_t primaryBudSide = 0;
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
    // The accessory chip's records (accessory_chip_logs.cpp).
    void recvQrmHandler(const BdAddr& address, uint16_t length, const uint8_t* data);
    void recvZ7DebugDataHandler(const Served& served, uint16_t length, const uint8_t* data);
    // The chip's crash and trace collections and power logging
    // (accessory_chip_collection.cpp).
    void startChipTraceCollection(const Served& served);
    void recvZ7CrashTraceHandler(const Served& served, uint16_t length, const uint8_t* data);
    void recvZ7PowerLoggingHandler(const Served& served, uint16_t length, const uint8_t* data);
    void requestNextChunk(const Served& served);
    void chipKindCompleted(const Served& served);
    void chipCollectionStepEnded(const Served& served);
    void formChipFileNamesLocked(const Served& served);
    // False when no chunk read waits for an answer.
    bool appendChipChunk(const uint8_t* data, size_t length);
    void sendDebugDataRequest(const BdAddr& address);
    void resendBuddyCommand();
    void buddyCommandUnanswered();
    void giveUpBuddyCommandLocked();
    void cancelBuddyTimerLocked();
    // Sends a buddy command without remembering it (power reports).
    ZB_STATUS sendBuddyBytes(const BdAddr& address, const std::vector<uint8_t>& command);
    void recvZ7AppDiagnosticsHandler(const Served& served, uint16_t length, const uint8_t* data);
    void recvScpHandler(const Served& served, uint16_t length, const uint8_t* data);

    mutable std::recursive_mutex mu_;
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

    // The buddy command state of the chip collections.
    struct Buddy {
        uint8_t kind = 1;
        uint16_t offset = 0;
        uint16_t lastChunk = 0;  // the length asked for by the last chunk read
        uint8_t startSide = 0;   // the bud the collection started on
        uint8_t side = 0;        // the bud being collected
        bool otherBud = false;   // moved on to the other bud
        bool traceRequested = false, traceRefused = false;
        std::vector<uint8_t> command; // the remembered command (at most 9 bytes)
        uint8_t commandKind = 0;
        BdAddr address{};
        uint32_t retransmissions = 0;
        uint64_t timer = 0; // resend or no-answer timer
        std::array<std::string, 10> files; // by log kind
    } buddy_;
    uint64_t debugDataTimer_ = 0;

    std::vector<uint8_t> requested_;
    uint32_t traceLogSyncs_ = 0;
    uint32_t diagnosticsEvents_ = 0;
};

class DebugSettings;

// Applies the debug settings' "AccessoryLogging" section to the log manager:
// its Z7 logging, its logging input, and the commands the section asks for.
void ApplyAccessoryLoggingSettings(DebugSettings& settings);
// Makes every reload of the debug settings apply that section.
void InstallAccessoryLoggingSettings();

} // namespace kelp
