#include "bluetooth/server/accessory/accessory_log_manager.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "bluetooth/server/accessory/accessory_hooks.h"
#include "bluetooth/server/accessory/glvm_client.h"
#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/devices/device_manager.h"
#include "bluetooth/stack/accessory/accessory.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Accessory.Logging");

constexpr uint8_t kLogComplete = 255;
constexpr uint8_t kLogCrashAvailable = 6;
constexpr uint8_t kLogQrm = 4;
constexpr size_t kLogHeader = 3;
constexpr uint16_t kLastPacketOfBatch = 835;

const char* typeName(uint8_t type) {
    switch (type) {
    case 1: return "Crash";
    case 2: return "Stored";
    case 3: return "HeyVesper";
    case 4: return "QRM";
    case 5: return "PacketLog";
    default:
        kLog.error("Unsupported AccessoryLogType: %d", type);
        return "UnknownType";
    }
}

const char* typeExtension(uint8_t type) {
    switch (type) {
    case 1:
    case 2:
    case 3: return "bin";
    case 4: return "log";
    case 5: return "tscb";
    default: return "UnknownExt";
    }
}

const char* deviceName(uint8_t device) {
    switch (device & 0x7F) {
    case 0: return device == 0 ? "Single" : "UnknownDevice";
    case 1: return device & 0x80 ? "LeftPrimary" : "LeftSecondary";
    case 2: return device & 0x80 ? "RightPrimary" : "RightSecondary";
    case 4: return device == 4 ? "Case" : "UnknownDevice";
    case 0x7F:
        if (device == 255) return "All";
        break;
    default: break;
    }
    kLog.error("Unsupported AccessoryLogDevice: %d", device);
    return "UnknownDevice";
}

const char* commandName(uint8_t command) {
    switch (command) {
    case 1: return "Start";
    case 2: return "Stop";
    case 3: return "Set Level";
    case 4: return "Get Level";
    case 5: return "Dump";
    case 6: return "Dismiss";
    case 7: return "Send Logging VSC";
    default: return "Unknown";
    }
}

std::string inLogDirectory(const std::string& name) { return AccessoryLogManager::logDirectory() + "/" + name; }

std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

AccessoryLogManager* AccessoryLogManager::instance() {
    // Never destroyed: accessory connections may log until the process ends.
    static AccessoryLogManager* manager = [] {
        auto* m = new AccessoryLogManager();
        StackManager::instance()->addStackEventListener(m);
        m->scheduleScpUpload();
        return m;
    }();
    return manager;
}

AccessoryLogManager::AccessoryLogManager() {
    std::lock_guard<std::recursive_mutex> guard(mu_);
    formScpNamesLocked();
}

std::string AccessoryLogManager::logDirectory() { return DebugSettings::logDirectory(); }

namespace {
bool copyServed(GLVMConnection* c, AccessoryLogManager::Served* out) {
    if (!c) return false;
    out->address = c->address();
    out->productId = c->productId;
    out->name = c->device()->getName();
    out->secondaryKnown = c->secondaryInEarStatus != kInEarUnknown;
    out->primaryBudSide = c->primaryBudSide;
    return true;
}
} // namespace

bool AccessoryLogManager::latestConnection(Served* out) {
    GLVMClient* client = GLVMClient::instance();
    MutexGuard guard(client->connectionsLock());
    return copyServed(client->getLatestConnection(), out);
}

bool AccessoryLogManager::connectionFor(const BdAddr& address, Served* out) {
    GLVMClient* client = GLVMClient::instance();
    MutexGuard guard(client->connectionsLock());
    return copyServed(client->findConnectionByAddress(address.data()), out);
}

// ---- Settings

void AccessoryLogManager::setZ7Logging(const AccessoryZ7LoggingConfig& config) {
    {
        std::lock_guard<std::recursive_mutex> guard(mu_);
        z7_ = config;
    }
    kLog.notice("setZ7Logging: isTimeStampPeriodicallyEnabled = %d, isDisableDiagnosticsPeriodicallyEnabled = %d, "
                "module = %d, level = %d, log_interval = %d, power_logging_interval = %d, isCrashLoggingDisabled = %d",
                config.timestampsPeriodically, config.disableDiagnosticsPeriodically, unsigned(config.module),
                config.level, unsigned(config.printInterval), unsigned(config.powerLoggingInterval),
                config.crashLoggingDisabled);
}

void AccessoryLogManager::setAccessoryLogging(const AccessoryLoggingInput& input) {
    {
        std::lock_guard<std::recursive_mutex> guard(mu_);
        input_ = input;
    }
    kLog.notice("setAccessoryLogging: accessoryLoggingInput->module = %d, accessoryLoggingInput->level = %d, "
                "accessoryLoggingInput->submodule = %d, accessoryLoggingInput->device = %d",
                input.module, input.level, input.submodule, input.device);
}

AccessoryZ7LoggingConfig AccessoryLogManager::z7Logging() const {
    std::lock_guard<std::recursive_mutex> guard(mu_);
    return z7_;
}

AccessoryLoggingInput AccessoryLogManager::accessoryLogging() const {
    std::lock_guard<std::recursive_mutex> guard(mu_);
    return input_;
}

// ---- Commands

int32_t AccessoryLogManager::sendLogCommand(uint8_t command, uint8_t levelOverride) {
    AccessoryHooks& hooks = GetAccessoryHooks();
    AccessoryLoggingInput in;
    {
        std::lock_guard<std::recursive_mutex> guard(mu_);
        requested_.push_back(command);
        if (!stackAvailable_) {
            kLog.error("sendLogCommand: No stack");
            return kAccessoryLogNoStack;
        }
        in = input_;
    }
    if (!hooks.isInternalBuild()) {
        kLog.error("sendLogCommand: This request requires an internal build");
        return kAccessoryLogNotInternal;
    }
    Served served;
    if (!latestConnection(&served)) {
        kLog.error("sendLogCommand: No GLVM connection");
        return kAccessoryLogNoConnection;
    }
    uint8_t data[6] = {command, in.device, in.module, in.submodule, in.type, in.level};
    if (levelOverride >= 1 && levelOverride <= 5) data[4] = levelOverride;
    if (command == kAccessoryLogCaptureTraceHistory) {
        data[2] = 1;
        data[3] = 0;
        data[4] = 0;
        data[5] = 0;
    }
    {
        std::lock_guard<std::recursive_mutex> guard(mu_);
        if (status_ != kAccessoryLoggingIdle) {
            kLog.error("sendLogCommand: GLVM already currently logging (status %d)", status_);
            return kAccessoryLogBusy;
        }
        if (command == kAccessoryLogDump) expectedSeq_ = 0;
    }
    kLog.notice("sendLogCommand: Sending command %s to device named \"%s\" : device %d module %d submodule %d type %d "
                "level %d",
                commandName(command), served.name, data[1], data[2], data[3], data[4], data[5]);
    ZB_STATUS status;
    {
        StackLockGuard stack;
        status = GLVM_CLIENT_SendCustomMessage(served.address.data(), GLVM_CUSTOM_MESSAGE_TYPE_LOG_CONFIG,
                                               sizeof(data), data);
    }
    if (status != ZB_OK) {
        kLog.error("sendLogCommand: GLVM_CUSTOM_MESSAGE_TYPE_LOG_CONFIG was not sent successfully; error %d", status);
        return MapStackStatus(status, kGlvmStatusBase);
    }
    if (command == kAccessoryLogDump) {
        std::lock_guard<std::recursive_mutex> guard(mu_);
        status_ = data[4] == 1 ? kAccessoryLoggingCrashCheck : kAccessoryLoggingTrace;
        kLog.notice("sendLogCommand: Setting up inactivity timer");
        stopInactivityTimerLocked();
        inactivityTimer_ = hooks.after(kInactivityTimeoutMs, [this] { inactivityTimerFired(); });
    }
    return 0;
}

int32_t AccessoryLogManager::requestPeriodically(Device* device, uint16_t type, uint16_t interval) {
    AccessoryHooks& hooks = GetAccessoryHooks();
    if (!stackAvailable()) return 111;
    if (!hooks.isInternalBuild() || !hooks.isPhonePlatform()) return 102;
    kLog.notice("Send RequestPeriodically to device \"%s\", type = %d, interval = %d", device->getName(), type,
                interval);
    ZB_STATUS status;
    {
        StackLockGuard stack;
        status = GLVM_CLIENT_RequestPeriodically(device->getAddress().data(), type, interval);
    }
    if (status != ZB_OK)
        kLog.error("Send RequestPeriodically to device was not sent successfully. Result Error Code %d", status);
    return status;
}

int32_t AccessoryLogManager::cancelRequestPeriodically(Device* device, uint16_t type) {
    AccessoryHooks& hooks = GetAccessoryHooks();
    if (!stackAvailable()) return 111;
    if (!hooks.isInternalBuild() || !hooks.isPhonePlatform()) return 102;
    kLog.notice("Send CancelRequestPeriodically to device \"%s\", type = %d", device->getName(), type);
    ZB_STATUS status;
    {
        StackLockGuard stack;
        status = GLVM_CLIENT_CancelRequestPeriodically(device->getAddress().data(), type);
    }
    if (status != ZB_OK)
        kLog.error("Send CancelRequestPeriodically to device was not sent successfully. Result Error Code %d", status);
    return status;
}

// ---- Collections

void AccessoryLogManager::syncLogOnDemandEvent() {
    AccessoryHooks& hooks = GetAccessoryHooks();
    if (!stackAvailable()) return;
    Served served;
    if (!latestConnection(&served)) {
        kLog.error("syncLogOnDemandEvent: No GLVM connection");
        return;
    }
    if (!hooks.isInternalBuild()) {
        kLog.error("syncLogOnDemandEvent: This request requires an internal build");
        return;
    }
    {
        std::lock_guard<std::recursive_mutex> guard(mu_);
        if (status_ != kAccessoryLoggingIdle) {
            kLog.error("syncLogOnDemandEvent: GLVM already currently logging (status %d)", status_);
            return;
        }
        traceCollectionDone_ = 0;
        stopInactivityTimerLocked();
        productId_ = served.productId;
        rebuildPendingListLocked();
    }
    if (!IsZ7Product(served.productId)) {
        const int32_t result = sendLogCommand(kAccessoryLogDump, 2);
        kLog.notice("syncLogOnDemandEvent: sendLogCommand returned result = %d", result);
    } else {
        startChipTraceCollection(served);
    }
}

void AccessoryLogManager::syncTraceLogOnDemand() {
    {
        std::lock_guard<std::recursive_mutex> guard(mu_);
        ++traceLogSyncs_;
    }
    GLVMService::instance()->dispatch([this] {
        kLog.notice("TraceLogCollection - syncLogOnDemand");
        syncLogOnDemandEvent();
    });
}

void AccessoryLogManager::triggerDiagnosticsEvent() {
    {
        std::lock_guard<std::recursive_mutex> guard(mu_);
        ++diagnosticsEvents_;
    }
    kLog.notice("Post an event to trigger QRM Diagnostics ");
    GLVMService* service = GLVMService::instance();
    if (service->isStarted())
        service->dispatch([this] { triggerZ7QRMDiagnosticsEvent(); });
    else
        triggerZ7QRMDiagnosticsEvent();
}

void AccessoryLogManager::rebuildPendingListLocked() {
    pending_.clear();
    if (!IsZ7Product(productId_)) {
        addPendingLocked(inLogDirectory("AccessoryVersionInfo.txt"));
    } else {
        addPendingLocked(inLogDirectory("AccessoryDiagnosticsInfo.txt"));
        addPendingLocked(inLogDirectory("AccessoryPower.log"));
        addPendingLocked(inLogDirectory("AccessoryDebugData.log"));
        addPendingLocked(scpEarlings_);
        addPendingLocked(scpThrumm_);
    }
    startCount_ = pending_.size();
}

void AccessoryLogManager::addPendingLocked(const std::string& path) {
    if (std::find(pending_.begin(), pending_.end(), path) == pending_.end()) pending_.push_back(path);
}

void AccessoryLogManager::resetCollectionLocked() {
    status_ = kAccessoryLoggingIdle;
    fullsweepRequested_ = false;
    fullsweepFromTool_ = false;
    appDiagnostics_.fill(0);
    appDiagnosticsLength_ = 0;
    stopInactivityTimerLocked();
    cancelBuddyTimerLocked();
    buddy_ = Buddy{};
}

void AccessoryLogManager::stopInactivityTimerLocked() {
    if (inactivityTimer_ == 0) return;
    GetAccessoryHooks().cancelTimer(inactivityTimer_);
    inactivityTimer_ = 0;
}

void AccessoryLogManager::inactivityTimerFired() {
    bool answer;
    BdAddr address{};
    {
        std::lock_guard<std::recursive_mutex> guard(mu_);
        inactivityTimer_ = 0;
        kLog.notice("sendLogCommand: inactivityTimer fired, returning no files");
        pending_.clear();
        answer = fullsweepRequested_;
    }
    Served served;
    if (latestConnection(&served)) address = served.address;
    if (answer) sendLogCompleteCallback(address, {});
    std::lock_guard<std::recursive_mutex> guard(mu_);
    resetCollectionLocked();
}

// ---- Fullsweep

void AccessoryLogManager::requestFullsweep(bool fromProblemReportTool) {
    {
        std::lock_guard<std::recursive_mutex> guard(mu_);
        fullsweepRequested_ = true;
        fullsweepFromTool_ = fromProblemReportTool;
    }
    GLVMService* service = GLVMService::instance();
    if (service->isStarted()) service->dispatch([this] { syncLogOnDemandEvent(); });
}

bool AccessoryLogManager::hasFullsweepCallback() const {
    std::lock_guard<std::recursive_mutex> guard(mu_);
    return fullsweepRequested_ && !fullsweepFromTool_;
}

bool AccessoryLogManager::isLoggingOngoing() const {
    std::lock_guard<std::recursive_mutex> guard(mu_);
    return status_ != kAccessoryLoggingIdle;
}

int32_t AccessoryLogManager::purgeCallback() {
    {
        std::lock_guard<std::recursive_mutex> guard(mu_);
        if (!fullsweepRequested_) {
            kLog.notice("purgeCallback: No current callback from fullsweep");
            return kAccessoryLogNoStack;
        }
    }
    kLog.notice("purgeCallback: Returning zero files to fullsweep");
    Served served;
    BdAddr address{};
    if (latestConnection(&served)) address = served.address;
    sendLogCompleteCallback(address, {});
    return 0;
}

void AccessoryLogManager::sendLogCompleteCallback(const BdAddr& address, const std::vector<std::string>& files) {
    std::vector<uint8_t> packed;
    for (const std::string& f : files) {
        kLog.notice("sendLogCompleteCallback: Sending file %s", f);
        packed.insert(packed.end(), f.begin(), f.end());
        packed.push_back(0);
    }
    GLVMClient::instance()->customDataRegistry()->dispatch(DeviceManager::instance()->getDevice(address, false),
                                                           kAccessoryFullsweepDataType,
                                                           packed.empty() ? nullptr : packed.data(), packed.size());
    std::lock_guard<std::recursive_mutex> guard(mu_);
    fullsweepRequested_ = false;
}

// ---- Received data

void AccessoryLogManager::recvLogHandler(const BdAddr& address, uint16_t length, const uint8_t* data) {
    if (length == 0 || data == nullptr) {
        kLog.notice("recvLogHandler: No data received");
        return;
    }
    {
        std::lock_guard<std::recursive_mutex> guard(mu_);
        kLog.debug("recvLogHandler: Stopping inactivity timer");
        stopInactivityTimerLocked();
    }
    if (data[0] == kLogComplete) {
        recvLogCompleteHandler(address);
        return;
    }
    if (data[0] == kLogCrashAvailable) {
        recvCrashAvailableHandler(address);
        return;
    }
    if (length < kLogHeader) {
        kLog.error("recvLogHandler: Log data shorter than %d byte header", int(kLogHeader));
        return;
    }
    if (length == kLogHeader) {
        kLog.notice("recvLogHandler: Ignoring data with only header: %02x %02x %02x", data[0], data[1], data[2]);
        return;
    }
    if (length == kLastPacketOfBatch)
        kLog.notice("recvLogHandler: Last packet of batch header: %02x %02x %02x", data[0], data[1], data[2]);
    AccessoryHooks& hooks = GetAccessoryHooks();
    if (data[0] == kLogQrm) {
        recvQrmHandler(address, length, data);
        return;
    }
    if (!hooks.isInternalBuild()) {
        kLog.error("recvLogHandler: Logging requires an internal build");
        return;
    }
    const uint8_t type = data[0];
    const uint8_t seq = data[1] & 0x7F;
    const bool more = (data[1] & 0x80) != 0;
    const uint8_t device = data[2];
    std::lock_guard<std::recursive_mutex> guard(mu_);
    if (!file_) {
        if (seq != 0) {
            kLog.error("recvLogHandler: No open log file, rejecting log packet seqNum = %d", seq);
            return;
        }
        logType_ = type;
        status_ = type == 1 ? kAccessoryLoggingCrashCheck : kAccessoryLoggingTrace;
        const std::tm t = hooks.localTime();
        char name[256];
        std::snprintf(name, sizeof(name), "Accessory%s_%s_%04d-%02d-%02d-%02d-%02d-%02d.%s", typeName(type),
                      deviceName(device), t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                      typeExtension(type));
        std::error_code ec;
        std::filesystem::create_directories(logDirectory(), ec);
        filePath_ = inLogDirectory(name);
        kLog.notice("recvLogHandler: Opening file %s", filePath_);
        file_ = std::fopen(filePath_.c_str(), "ab");
        if (!file_) {
            kLog.error("recvLogHandler: Log file open error: %d", errno);
            filePath_.clear();
            return;
        }
        expectedSeq_ = 0;
    }
    if (seq != expectedSeq_)
        kLog.error("recvLogHandler: Log file seq num mismatch rcvd %d expected %d", seq, expectedSeq_);
    expectedSeq_ = uint8_t((expectedSeq_ + 1) % 128);
    const size_t body = length - kLogHeader;
    if (std::fwrite(data + kLogHeader, 1, body, file_) != body)
        kLog.error("recvLogHandler: Log file write error: %d", errno);
    if (!more) {
        const std::string path = filePath_;
        closeCurrentLogFileLocked(false);
        kLog.notice("recvLogHandler: Completed writing file %s (type %d)", path, logType_);
    }
}

void AccessoryLogManager::closeCurrentLogFileLocked(bool corrupt) {
    if (!file_) return;
    std::fclose(file_);
    file_ = nullptr;
    std::string path = filePath_;
    filePath_.clear();
    if (corrupt) {
        const std::string prefix = inLogDirectory("Accessory");
        if (path.compare(0, prefix.size(), prefix) == 0) {
            const std::string renamed = inLogDirectory("AccessoryCorrupt") + path.substr(prefix.size());
            kLog.notice("closeCurrentLogFile: Renaming potentially corrupt file to %s", renamed);
            std::error_code ec;
            std::filesystem::rename(path, renamed, ec);
            if (ec)
                kLog.error("closeCurrentLogFile: Could not rename file %s, error = %@", path, ec.message());
            else
                path = renamed;
        }
    }
    addPendingLocked(path);
}

void AccessoryLogManager::recvLogCompleteHandler(const BdAddr& address) {
    AccessoryHooks& hooks = GetAccessoryHooks();
    if (!hooks.isInternalBuild()) {
        kLog.error("recvLogCompleteHandler: Logging requires an internal build");
        return;
    }
    std::vector<std::string> files;
    bool fullsweep;
    uint8_t status;
    int32_t productId;
    {
        std::lock_guard<std::recursive_mutex> guard(mu_);
        if (file_) {
            closeCurrentLogFileLocked(true);
            kLog.notice("recvLogHandler: Received log complete while file still open; still sending possibly "
                        "corrupted file");
        }
        if (pending_.size() <= startCount_) {
            kLog.notice("recvLogHandler: No files to handle");
            resetCollectionLocked();
            rebuildPendingListLocked();
            return;
        }
        files = pending_;
        fullsweep = fullsweepRequested_;
        status = status_;
        productId = productId_;
    }
    if (fullsweep) {
        sendLogCompleteCallback(address, files);
    } else if (hooks.isPhonePlatform()) {
        const bool crash = std::any_of(files.begin(), files.end(), [](const std::string& f) {
            return baseName(f).find("Crash") != std::string::npos;
        });
        if (crash) {
            files.erase(std::remove_if(files.begin(), files.end(),
                                       [](const std::string& f) { return baseName(f) == "AccessoryVersionInfo.txt"; }),
                        files.end());
            kLog.notice("recvLogHandler: Sending %zu files to Bugdesk", files.size());
            hooks.startProblemReport(files, uint32_t(productId));
        } else {
            kLog.notice("recvLogHandler: Internal Settings - Accessory Log Retrieval Completed");
            std::string name;
            if (Device* d = DeviceManager::instance()->getDevice(address, false)) name = d->getName();
            hooks.showLogRetrievalAlert(files, status, uint32_t(productId), name);
        }
    } else {
        kLog.notice("recvLogHandler: Finished retrieving accessory logs, but cannot invoke non-Tessel pop-up");
    }
    std::lock_guard<std::recursive_mutex> guard(mu_);
    resetCollectionLocked();
    rebuildPendingListLocked();
}

void AccessoryLogManager::recvCrashAvailableHandler(const BdAddr& address) {
    AccessoryHooks& hooks = GetAccessoryHooks();
    if (!hooks.isInternalBuild()) {
        kLog.error("recvCrashAvailableHandler: Crash logging requires an internal build");
        return;
    }
    int32_t productId;
    {
        std::lock_guard<std::recursive_mutex> guard(mu_);
        if (status_ != kAccessoryLoggingIdle) {
            kLog.notice("recvCrashAvailableHandler: Crash log available, but already busy (status = %d)", status_);
            return;
        }
        if (!hooks.isPhonePlatform()) {
            kLog.notice("recvCrashAvailableHandler: Ignoring available crash");
            return;
        }
        const double now = hooks.now();
        if (lastCrashNotice_ >= 0 && now - lastCrashNotice_ < kCrashNoticeInterval) {
            kLog.notice("recvCrashAvailableHandler: Suppressing crash notification (%f seconds elapsed)",
                        now - lastCrashNotice_);
            return;
        }
        lastCrashNotice_ = now;
        productId = productId_;
    }
    Served served;
    if (connectionFor(address, &served)) productId = served.productId;
    kLog.notice("recvCrashAvailableHandler: Crash log available, informing user");
    std::string name;
    if (Device* d = DeviceManager::instance()->getDevice(address, false)) name = d->getName();
    hooks.showCrashAvailablePrompt(uint32_t(productId), name);
}

// ---- Daily SCP upload

void AccessoryLogManager::formScpNamesLocked() {
    const std::tm t = GetAccessoryHooks().localTime();
    char name[256];
    std::snprintf(name, sizeof(name), "kelpd-AccessorySCP-Earlings_%d_%d_%d_%d_%d_%d.bin", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    scpEarlings_ = inLogDirectory(name);
    std::snprintf(name, sizeof(name), "kelpd-AccessorySCP-Thrumm_%d_%d_%d_%d_%d_%d.bin", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    scpThrumm_ = inLogDirectory(name);
}

void AccessoryLogManager::scheduleScpUpload() {
    std::lock_guard<std::recursive_mutex> guard(mu_);
    scpTimer_ = GetAccessoryHooks().after(kScpUploadIntervalMs, [this] { uploadScpLogs(); });
}

void AccessoryLogManager::uploadScpLogs() {
    std::string earlings, thrumm;
    {
        std::lock_guard<std::recursive_mutex> guard(mu_);
        scpTimer_ = 0;
        earlings = scpEarlings_;
        thrumm = scpThrumm_;
    }
    kLog.notice("Upload Earlings and Thrumm SCP Logs to Crash Reporter Server Daily");
    AccessoryHooks& hooks = GetAccessoryHooks();
    hooks.submitToCrashReporter("143", earlings);
    hooks.submitToCrashReporter("143", thrumm);
    {
        std::lock_guard<std::recursive_mutex> guard(mu_);
        formScpNamesLocked();
    }
    scheduleScpUpload();
}

// ---- Stack events

void AccessoryLogManager::stackDidStart() {
    std::lock_guard<std::recursive_mutex> guard(mu_);
    stackAvailable_ = 1;
}

void AccessoryLogManager::stackWillStop() {
    std::lock_guard<std::recursive_mutex> guard(mu_);
    stackAvailable_ = 0;
}

// ---- State

std::vector<std::string> AccessoryLogManager::pendingFiles() const {
    std::lock_guard<std::recursive_mutex> guard(mu_);
    return pending_;
}

uint8_t AccessoryLogManager::loggingStatus() const {
    std::lock_guard<std::recursive_mutex> guard(mu_);
    return status_;
}

bool AccessoryLogManager::stackAvailable() const {
    std::lock_guard<std::recursive_mutex> guard(mu_);
    return stackAvailable_ != 0;
}

std::string AccessoryLogManager::openLogPath() const {
    std::lock_guard<std::recursive_mutex> guard(mu_);
    return file_ ? filePath_ : std::string();
}

std::string AccessoryLogManager::scpFileName(bool thrumm) const {
    std::lock_guard<std::recursive_mutex> guard(mu_);
    return thrumm ? scpThrumm_ : scpEarlings_;
}

std::vector<uint8_t> AccessoryLogManager::requestedLogCommands() const {
    std::lock_guard<std::recursive_mutex> guard(mu_);
    return requested_;
}

uint32_t AccessoryLogManager::traceLogSyncCount() const {
    std::lock_guard<std::recursive_mutex> guard(mu_);
    return traceLogSyncs_;
}

void AccessoryLogManager::setDiagnosticsRecord(const uint8_t* bytes, size_t length) {
    std::lock_guard<std::recursive_mutex> guard(mu_);
    const size_t kept = bytes ? std::min(length, appDiagnostics_.size()) : 0;
    appDiagnostics_.fill(0);
    if (kept) std::memcpy(appDiagnostics_.data(), bytes, kept);
    appDiagnosticsLength_ = uint8_t(kept);
}

std::vector<uint8_t> AccessoryLogManager::diagnosticsRecord() const {
    std::lock_guard<std::recursive_mutex> guard(mu_);
    return std::vector<uint8_t>(appDiagnostics_.begin(), appDiagnostics_.begin() + appDiagnosticsLength_);
}

AccessoryLogManager::ChipCollectionState AccessoryLogManager::chipCollectionState() const {
    std::lock_guard<std::recursive_mutex> guard(mu_);
    return {buddy_.kind, buddy_.offset, buddy_.side, buddy_.retransmissions, buddy_.command};
}

uint32_t AccessoryLogManager::diagnosticsEventCount() const {
    std::lock_guard<std::recursive_mutex> guard(mu_);
    return diagnosticsEvents_;
}

void AccessoryLogManager::resetForTesting() {
    std::lock_guard<std::recursive_mutex> guard(mu_);
    if (file_) std::fclose(file_);
    file_ = nullptr;
    filePath_.clear();
    resetCollectionLocked();
    pending_.clear();
    startCount_ = 0;
    expectedSeq_ = 0;
    productId_ = 0;
    lastCrashNotice_ = -1;
    z7_ = AccessoryZ7LoggingConfig{0, 0, 0, 1023, 8, 100000, 0};
    input_ = AccessoryLoggingInput{};
    formScpNamesLocked();
    // The daily upload starts over on the current clock.
    if (scpTimer_ != 0) GetAccessoryHooks().cancelTimer(scpTimer_);
    if (debugDataTimer_ != 0) GetAccessoryHooks().cancelTimer(debugDataTimer_);
    debugDataTimer_ = 0;
    scheduleScpUpload();
}

void ApplyAccessoryLoggingSettings(DebugSettings& settings) {
    const char* s = "AccessoryLogging";
    AccessoryZ7LoggingConfig z7{};
    z7.timestampsPeriodically = settings.sectionBool(s, "TimeStampPeriodically", false) ? 1 : 0;
    z7.disableDiagnosticsPeriodically = settings.sectionBool(s, "DisableDiagnosticsPeriodically", false) ? 1 : 0;
    z7.crashLoggingDisabled = settings.sectionBool(s, "CrashLoggingDisabled", false) ? 1 : 0;
    z7.module = static_cast<uint16_t>(settings.sectionInt(s, "AccessoryZ7LogModule", 1023));
    z7.level = static_cast<uint8_t>(settings.sectionInt(s, "AccessoryZ7LogLevel", 8));
    z7.printInterval = static_cast<uint32_t>(settings.sectionInt(s, "AccessoryLogPrintInterval", 100000));
    z7.powerLoggingInterval = static_cast<uint32_t>(settings.sectionInt(s, "AccessoryLogPowerLoggingInterval", 0));
    bool triggerQrm = settings.sectionBool(s, "TriggerAccessoryZ7QRM", false);
    bool dumpTraceLog = settings.sectionBool(s, "DumpAccessoryZ7TraceLog", false);
    AccessoryLogManager* manager = AccessoryLogManager::instance();
    manager->setZ7Logging(z7);

    AccessoryLoggingInput input;
    input.device = static_cast<uint8_t>(settings.sectionInt(s, "AccessoryLogDevice", 255));
    input.module = static_cast<uint8_t>(settings.sectionInt(s, "AccessoryLog2Module", 255));
    input.submodule = static_cast<uint8_t>(settings.sectionInt(s, "AccessoryLogSubModule", 0));
    input.type = static_cast<uint8_t>(settings.sectionInt(s, "AccessoryLogType", 2));
    input.level = static_cast<uint8_t>(settings.sectionInt(s, "AccessoryLog2Level", 2));
    static constexpr const char* kCommandKeys[] = {"AccessoryLogStart",     "AccessoryLogStop",
                                                   "AccessoryLogConfigSet", "AccessoryLogConfigGet",
                                                   "AccessoryLogDump",      "AccessoryLogDismiss",
                                                   "AccessoryVSCCaptureTraceHistory"};
    bool commands[7];
    for (size_t i = 0; i < 7; ++i) commands[i] = settings.sectionBool(s, kCommandKeys[i], false);
    manager->setAccessoryLogging(input);
    if (dumpTraceLog) manager->syncTraceLogOnDemand();
    if (triggerQrm) manager->triggerDiagnosticsEvent();
    for (uint8_t i = 0; i < 7; ++i)
        if (commands[i]) manager->sendLogCommand(static_cast<uint8_t>(i + 1), 0);
}

void InstallAccessoryLoggingSettings() { SetAccessoryLoggingReader(&ApplyAccessoryLoggingSettings); }

} // namespace kelp
