// The accessory chip's side of each accessory control connection: the
// set-up after the connection (time stamp, periodic requests, power
// logging, the crash check, the debug data request), the buddy commands
// with their retransmission, the crash and trace collections that read
// the chip's logs chunk by chunk into files, and power logging.
//
// Responses arrive on the accessory control service's queue; the resends
// and the debug data request run on the root work queue. The manager's
// lock is never held across a call into the stack or a connection lookup.
#include <chrono>
#include <cstring>
#include <ctime>

#include "bluetooth/server/accessory/accessory_chip_records.h"
#include "bluetooth/server/accessory/accessory_hooks.h"
#include "bluetooth/server/accessory/accessory_log_manager.h"
#include "bluetooth/server/accessory/glvm_client.h"
#include "bluetooth/server/clients/le_server_endpoint.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/devices/device_manager.h"
#include "bluetooth/stack/accessory/accessory.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Accessory.Logging");

constexpr uint16_t kDiagnosticsTicks = 3000, kTimestampTicks = 100;
constexpr uint64_t kDebugDataDelayMs = 30000;
constexpr uint64_t kRetransmitDelayMs = 10000;
constexpr uint32_t kMaxRetransmissions = 5;
constexpr uint8_t kDebugDataControl = 9;
constexpr uint8_t kDefaultChipLevel = 8;
constexpr uint32_t kDefaultChipInterval = 100000;
constexpr int32_t kThrumm = 0x2009, kEarlings = kGlvmProductFirstGeneration;
constexpr uint32_t kMetricCrash = 0;

uint8_t otherSide(uint8_t side) { return side == kBudLeftSide ? kBudRightSide : kBudLeftSide; }

std::string powerLogPath() { return AccessoryLogManager::logDirectory() + "/AccessoryPower.log"; }

} // namespace

// ---- Set-up

void AccessoryLogManager::initializeAccessoryLogging(const BdAddr& address) {
    if (!stackAvailable()) return;
    Served served;
    if (!connectionFor(address, &served)) return;
    AccessoryHooks& hooks = GetAccessoryHooks();
    {
        std::lock_guard<std::recursive_mutex> guard(mu_);
        resetCollectionLocked();
        productId_ = served.productId;
    }
    (void)sendTimestamp();
    if (!hooks.isInternalBuild()) {
        kLog.notice("initializeAccessoryLogging: Logging requires an internal build");
        return;
    }
    if (!hooks.isPhonePlatform()) {
        kLog.notice("initializeAccessoryLogging: Skipping Tessel initialization steps");
        return;
    }
    AccessoryZ7LoggingConfig z7;
    {
        std::lock_guard<std::recursive_mutex> guard(mu_);
        rebuildPendingListLocked();
        if (!IsZ7Product(served.productId)) return;
        z7 = z7_;
    }
    kLog.notice("initializeAccessoryLogging: isTimeStampPeriodicallyEnabled = %d, "
                "isDisableDiagnosticsPeriodicallyEnabled = %d, module = %d, level = %d, log_interval = %d, "
                "power_logging_interval = %d, isCrashLoggingDisabled = %d",
                z7.timestampsPeriodically, z7.disableDiagnosticsPeriodically, unsigned(z7.module), z7.level,
                unsigned(z7.printInterval), unsigned(z7.powerLoggingInterval), z7.crashLoggingDisabled);
    auto periodically = [&](uint16_t type, uint16_t interval) {
        if (type == GLVM_PERIODIC_DIAGNOSTICS)
            kLog.notice("Send Diagnostics Request Periodically to device \"%s\", type = %d, interval = %d",
                        served.name, type, interval);
        else
            kLog.notice("Send TimeStamp Request Periodically to device \"%s\", type = %d, interval = %d",
                        served.name, type, interval);
        ZB_STATUS status;
        {
            StackLockGuard stack;
            status = GLVM_CLIENT_RequestPeriodically(address.data(), type, interval);
        }
        if (status != ZB_OK)
            kLog.error("Send RequestPeriodically to device was not sent successfully. Result Error Code %d", status);
    };
    if (z7.disableDiagnosticsPeriodically) periodically(GLVM_PERIODIC_DIAGNOSTICS, kDiagnosticsTicks);
    if (z7.timestampsPeriodically) periodically(GLVM_PERIODIC_TIME_STAMP, kTimestampTicks);

    bool powerLogging = false;
    if (z7.powerLoggingInterval != 0) {
        powerLogging = true;
        {
            std::lock_guard<std::recursive_mutex> guard(mu_);
            status_ = kAccessoryLoggingPower;
        }
        (void)syncCrashLogWithBuddyComamnd(address, kBuddyTestEnable, kBudLeftSide, 0, 0, 0);
        char line[512];
        std::snprintf(line, sizeof line, "Power Logging - Device Name -> \"%s\", Bluetooth Addr -> \"%s\" \n",
                      served.name.c_str(), BDAddrToString(address).c_str());
        if (const int e = writeLogFile(powerLogPath(), line, std::strlen(line), true))
            kLog.error("Accessory power log file open failure -> %d", e);
    }
    if (!z7.crashLoggingDisabled && !powerLogging) {
        {
            std::lock_guard<std::recursive_mutex> guard(mu_);
            rebuildPendingListLocked();
            kLog.notice("Send request to check crash log existance of crash log, Left Bud");
            buddy_.kind = 1;
            buddy_.offset = 0;
            buddy_.startSide = buddy_.side = kBudRightSide;
            status_ = kAccessoryLoggingCrashCheck;
        }
        (void)syncCrashLogWithBuddyComamnd(address, kBuddyTestEnable, kBudRightSide, 0, 0, 0);
    }
    std::lock_guard<std::recursive_mutex> guard(mu_);
    if (debugDataTimer_ != 0) hooks.cancelTimer(debugDataTimer_);
    debugDataTimer_ = hooks.after(kDebugDataDelayMs, [this, address] {
        {
            std::lock_guard<std::recursive_mutex> g(mu_);
            debugDataTimer_ = 0;
        }
        sendDebugDataRequest(address);
    });
}

void AccessoryLogManager::sendDebugDataRequest(const BdAddr& address) {
    Served served;
    if (!connectionFor(address, &served)) {
        kLog.error("No valid GLVM connection now.");
        return;
    }
    kLog.notice("Send GLVM command to collect Weave Key Table/Prox Data/Link Keys. Addr -> \"%s\"",
                BDAddrToString(address));
    ZB_STATUS status;
    {
        StackLockGuard stack;
        status = GLVM_CLIENT_SendControlCommand(address.data(), kDebugDataControl, 0);
    }
    if (status != ZB_OK)
        kLog.error("GLVM command to collect Debug Data was not sent successfully. Result Error Code %d", status);
}

int32_t AccessoryLogManager::sendTimestamp() {
    Served served;
    if (!latestConnection(&served)) {
        kLog.error("sendTimestamp: No GLVM connection");
        return kAccessoryLogNoConnection;
    }
    using namespace std::chrono;
    const auto now = system_clock::now().time_since_epoch();
    const auto seconds = duration_cast<std::chrono::seconds>(now);
    const auto micros = uint32_t(duration_cast<microseconds>(now - seconds).count());
    const std::time_t t = std::time_t(seconds.count());
    std::tm local{};
    localtime_r(&t, &local);
    char text[64];
    const size_t textLength = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
    kLog.notice("sendTimestamp: UNIX Epoch Time - seconds %ld, useconds %u", long(seconds.count()), micros);
    ZB_STATUS status;
    {
        StackLockGuard stack;
        status = GLVM_CLIENT_SendTimeStamp(served.address.data(), uint32_t(seconds.count()), micros,
                                           uint16_t(textLength), reinterpret_cast<const uint8_t*>(text));
    }
    if (status != ZB_OK) kLog.error("sendTimestamp: Timestamp not sent successfully; error = %d", status);
    return status;
}

void AccessoryLogManager::triggerZ7QRMDiagnosticsEvent() {
    AccessoryHooks& hooks = GetAccessoryHooks();
    if (!hooks.isInternalBuild() || !hooks.isPhonePlatform()) {
        kLog.notice("triggerZ7QRMDiagnosticsEvent: This request is only avaiable in Tessel with Internal Build.");
        return;
    }
    Served served;
    if (!latestConnection(&served)) {
        kLog.notice("triggerZ7QRMDiagnosticsEvent: No valid GLVM connection now.");
        return;
    }
    kLog.notice("triggerZ7QRMDiagnosticsEvent: Send QRM Diagnostics request to collect QRM metrics info on device "
                "\"%s\"",
                served.name);
    ZB_STATUS status;
    {
        StackLockGuard stack;
        status = GLVM_CLIENT_SendCustomMessage(served.address.data(), GLVM_CUSTOM_MESSAGE_TYPE_APP_DIAGNOSTICS, 0,
                                               nullptr);
    }
    if (status != ZB_OK)
        kLog.error("triggerZ7QRMDiagnosticsEvent: GLVM_CUSTOM_MESSAGE_TYPE_APP_DIAGNOSTICS was not sent "
                   "successfully. Result Error Code %d",
                   status);
}

// ---- Buddy commands

ZB_STATUS AccessoryLogManager::sendBuddyBytes(const BdAddr& address, const std::vector<uint8_t>& command) {
    StackLockGuard stack;
    return GLVM_CLIENT_SendCustomMessage(address.data(), GLVM_CUSTOM_MESSAGE_TYPE_BUDDY_COMMAND,
                                         uint16_t(command.size()), command.data());
}

int32_t AccessoryLogManager::syncCrashLogWithBuddyComamnd(const BdAddr& address, uint8_t kind, uint8_t side,
                                                          uint16_t offset, uint16_t length, uint8_t logKind) {
    BuddyCommandParams params;
    params.side = side;
    params.offset = offset;
    params.length = length;
    params.logKind = logKind;
    {
        std::lock_guard<std::recursive_mutex> guard(mu_);
        params.module = z7_.module;
        params.level = z7_.level;
        params.interval = z7_.printInterval;
    }
    kLog.notice("syncCrashLogWithBuddyComamnd, Command Type %d, side %d , offset %d , len %d, logType %d", kind, side,
                offset, length, logKind);
    const std::vector<uint8_t> command = BuddyCommand(kind, params);
    if (command.empty()) {
        kLog.error("Invalid buddy command type : %d", kind);
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    Served served;
    if (!connectionFor(address, &served)) {
        kLog.error("No valid connection for current addr");
        return kAccessoryLogNoConnection;
    }
    const ZB_STATUS status = sendBuddyBytes(address, command);
    if (status != ZB_OK) kLog.error("Buddy command was not sent successfully. Result Error Code %d", status);
    std::lock_guard<std::recursive_mutex> guard(mu_);
    buddy_.command = command;
    buddy_.commandKind = kind;
    buddy_.address = address;
    buddy_.retransmissions = 0;
    cancelBuddyTimerLocked();
    // A collection waits for each answer: one that never comes is handled
    // as a busy accessory, so the logging status cannot stay set for good.
    if (status_ == kAccessoryLoggingCrashCheck || status_ == kAccessoryLoggingTrace)
        buddy_.timer = GetAccessoryHooks().after(kRetransmitDelayMs, [this] { buddyCommandUnanswered(); });
    return status;
}

void AccessoryLogManager::cancelBuddyTimerLocked() {
    if (buddy_.timer == 0) return;
    GetAccessoryHooks().cancelTimer(buddy_.timer);
    buddy_.timer = 0;
}

void AccessoryLogManager::retransBuddyCMD() {
    std::lock_guard<std::recursive_mutex> guard(mu_);
    cancelBuddyTimerLocked();
    if (buddy_.retransmissions >= kMaxRetransmissions) {
        giveUpBuddyCommandLocked();
        return;
    }
    buddy_.timer = GetAccessoryHooks().after(kRetransmitDelayMs, [this] { resendBuddyCommand(); });
}

void AccessoryLogManager::giveUpBuddyCommandLocked() {
    kLog.error("retransBuddyCMD: Buddy retransmission hit the max limit of retries. Buddy CMD type -> %d, Remote "
               "addr -> addr \"%s\" ",
               buddy_.commandKind, BDAddrToString(buddy_.address));
    cancelBuddyTimerLocked();
    status_ = kAccessoryLoggingIdle;
}

void AccessoryLogManager::resendBuddyCommand() {
    std::vector<uint8_t> command;
    BdAddr address;
    {
        std::lock_guard<std::recursive_mutex> guard(mu_);
        buddy_.timer = 0;
        command = buddy_.command;
        address = buddy_.address;
        ++buddy_.retransmissions;
        kLog.notice("retransBuddyCMD: Buddy CMD type -> %d, numOfBuddyRetrans -> %d, Remote addr -> addr \"%s\" ",
                    buddy_.commandKind, int(buddy_.retransmissions), BDAddrToString(address));
    }
    Served served;
    if (!connectionFor(address, &served)) {
        kLog.error("retransBuddyCMD: No GLVM connection");
    } else if (const ZB_STATUS status = sendBuddyBytes(address, command); status != ZB_OK) {
        kLog.error("retransBuddyCMD: Buddy command was not sent successfully, error: %d", status);
    }
    std::lock_guard<std::recursive_mutex> guard(mu_);
    if (status_ == kAccessoryLoggingCrashCheck || status_ == kAccessoryLoggingTrace)
        buddy_.timer = GetAccessoryHooks().after(kRetransmitDelayMs, [this] { buddyCommandUnanswered(); });
}

void AccessoryLogManager::buddyCommandUnanswered() {
    {
        std::lock_guard<std::recursive_mutex> guard(mu_);
        buddy_.timer = 0;
        kLog.notice("retransBuddyCMD: No answer to buddy CMD type -> %d", buddy_.commandKind);
        if (buddy_.retransmissions >= kMaxRetransmissions) {
            giveUpBuddyCommandLocked();
            return;
        }
    }
    resendBuddyCommand();
}

// ---- Crash and trace collections

void AccessoryLogManager::startChipTraceCollection(const Served& served) {
    uint8_t side = served.primaryBudSide == kBudLeftSide || served.primaryBudSide == kBudRightSide
                       ? served.primaryBudSide
                       : kBudRightSide;
    {
        std::lock_guard<std::recursive_mutex> guard(mu_);
        cancelBuddyTimerLocked();
        buddy_ = Buddy{};
        buddy_.startSide = buddy_.side = side;
        buddy_.kind = 1;
        buddy_.offset = 0;
        status_ = kAccessoryLoggingTrace;
    }
    kLog.notice("syncLogOnDemandEvent: Z7 - Sending request to collect trace log on device \"%s\", Left Bud",
                served.name);
    if (const int32_t r = syncCrashLogWithBuddyComamnd(served.address, kBuddyTestEnable, side, 0, 0, 0); r != ZB_OK)
        kLog.error("syncLogOnDemandEvent: Z7 - Buddy command was not sent successfully. Result Error Code %d", r);
}

void AccessoryLogManager::formChipFileNamesLocked(const Served& served) {
    const bool crash = status_ == kAccessoryLoggingCrashCheck;
    const std::tm t = GetAccessoryHooks().localTime();
    std::vector<uint8_t> kinds = {1, 2};
    if (crash) kinds.push_back(3);
    if (served.productId == kThrumm) kinds.push_back(8);
    for (uint8_t kind : kinds)
        buddy_.files[kind] = logDirectory() + "/" + ChipLogFileName(crash, served.name, kind, buddy_.side, t);
}

void AccessoryLogManager::requestNextChunk(const Served& served) {
    uint8_t kind, side;
    uint16_t offset, length;
    {
        std::lock_guard<std::recursive_mutex> guard(mu_);
        kind = buddy_.kind;
        side = buddy_.side;
        offset = buddy_.offset;
        length = ChipLogChunkLength(kind, offset);
        buddy_.offset = uint16_t(offset + length);
        buddy_.lastChunk = length;
    }
    (void)syncCrashLogWithBuddyComamnd(served.address, kBuddyReadLogChunk, side, offset, length, kind);
}

bool AccessoryLogManager::appendChipChunk(const uint8_t* data, size_t length) {
    std::string path;
    bool first;
    {
        std::lock_guard<std::recursive_mutex> guard(mu_);
        // One answer per chunk read, and no more than was asked for: a log's
        // file never grows past the log, and a log read again from its
        // start replaces its file.
        if (buddy_.lastChunk == 0) return false;
        length = std::min<size_t>(length, buddy_.lastChunk);
        first = buddy_.offset == buddy_.lastChunk;
        buddy_.lastChunk = 0;
        path = buddy_.files[buddy_.kind];
    }
    if (path.empty()) return true;
    if (const int e = writeLogFile(path, data, length, !first))
        kLog.error("Accessory crash binary log file open failure -> %d", e);
    return true;
}

void AccessoryLogManager::chipKindCompleted(const Served& served) {
    bool next = true, command82 = false;
    {
        std::lock_guard<std::recursive_mutex> guard(mu_);
        const bool crash = status_ == kAccessoryLoggingCrashCheck;
        const bool thrumm = served.productId == kThrumm;
        auto join = [this](uint8_t kind) {
            if (!buddy_.files[kind].empty()) addPendingLocked(buddy_.files[kind]);
        };
        // After the Baseband log (and the crash check's DSP log): the
        // second product's MCU1 log, else this bud is done.
        auto mcuOrDone = [&] {
            if (thrumm) {
                kLog.notice("Start logging for MCU1");
                buddy_.kind = 8;
            } else {
                command82 = true;
            }
        };
        switch (buddy_.kind) {
        case 1: buddy_.kind = 2; break;
        case 2:
            join(1);
            join(2);
            if (crash)
                buddy_.kind = 3;
            else
                mcuOrDone();
            break;
        case 3:
            join(3);
            mcuOrDone();
            break;
        case 8:
            join(8);
            if (thrumm) kLog.notice("Log collection for MCU1 is completed.");
            command82 = true;
            break;
        default:
            kLog.notice("Log collection for MCU1 and MCU2 are completed.");
            join(9);
            command82 = true;
            break;
        }
        if (command82) next = false;
        buddy_.offset = 0;
    }
    if (next) {
        requestNextChunk(served);
        return;
    }
    uint8_t side;
    {
        std::lock_guard<std::recursive_mutex> guard(mu_);
        side = buddy_.side;
    }
    (void)syncCrashLogWithBuddyComamnd(served.address, kBuddyCommand82, side, 0, 0, 0);
}

// The collection of the current bud ended (its logs are read, or a step
// failed): two buds move on to the other one; otherwise the files go to
// the fullsweep requester or the alert, and the status goes back to 0.
void AccessoryLogManager::chipCollectionStepEnded(const Served& served) {
    AccessoryHooks& hooks = GetAccessoryHooks();
    uint8_t side = 0;
    bool moveOn = false, trace;
    {
        std::lock_guard<std::recursive_mutex> guard(mu_);
        trace = status_ == kAccessoryLoggingTrace;
        if (served.secondaryKnown && served.productId == kEarlings && !buddy_.otherBud) {
            moveOn = true;
            buddy_.otherBud = true;
            buddy_.side = side = otherSide(buddy_.startSide);
            buddy_.offset = 0;
            buddy_.kind = 1;
        }
    }
    if (moveOn) {
        kLog.notice(trace ? "recvZ7CrashTraceHandler: Send request to collect trace log"
                          : "recvZ7CrashTraceHandler: Send request to check crash log existance of crash log");
        kLog.notice("recvZ7CrashTraceHandler: send TestEnable command for the other side, side = %d", side);
        (void)syncCrashLogWithBuddyComamnd(served.address, kBuddyTestEnable, side, 0, 0, 0);
        return;
    }
    std::vector<std::string> files;
    uint8_t status;
    bool fullsweep;
    {
        std::lock_guard<std::recursive_mutex> guard(mu_);
        cancelBuddyTimerLocked();
        status = status_;
        fullsweep = fullsweepRequested_;
        if (pending_.size() > startCount_) files = pending_;
    }
    if (!files.empty()) {
        bool alert = true;
        if (trace) {
            {
                std::lock_guard<std::recursive_mutex> guard(mu_);
                traceCollectionDone_ = 1;
            }
            if (fullsweep) {
                kLog.notice("recvZ7CrashTraceHandler: Trace Log Collection Completed, sending the files to fullsweep");
                sendLogCompleteCallback(served.address, files);
                alert = false;
            } else {
                kLog.notice("recvZ7CrashTraceHandler: Internal Settings - Trace Log Collection Completed");
            }
        } else {
            kLog.notice("recvZ7CrashTraceHandler: Found crash in Audio Accessory device");
        }
        if (alert) {
            if (hooks.isPhonePlatform())
                hooks.showLogRetrievalAlert(files, status, uint32_t(served.productId), served.name);
            else
                kLog.notice("recvZ7CrashTraceHandler: Have %ld logs, but cannot trigger non-Tessel pop-up",
                            long(files.size()));
        }
    }
    std::lock_guard<std::recursive_mutex> guard(mu_);
    if (!files.empty()) rebuildPendingListLocked();
    status_ = kAccessoryLoggingIdle;
}

void AccessoryLogManager::recvZ7CrashTraceHandler(const Served& served, uint16_t length, const uint8_t* data) {
    AccessoryHooks& hooks = GetAccessoryHooks();
    BuddyResponse r;
    const BuddyResponseStatus parsed = ParseBuddyResponse(data, length, &r);
    kLog.notice("recvZ7CrashTraceHandler: len = %d, isUTPUp = %d, productID = %d, buddyRspSide = %d", length,
                served.secondaryKnown ? 1 : 0, served.productId, length ? data[0] : 0);
    switch (parsed) {
    case BuddyResponseStatus::kEmpty:
    case BuddyResponseStatus::kShort:
        // Dropped; an answer that never comes whole is resent by the timer.
        kLog.error("recvZ7CrashTraceHandler: Buddy response of %d bytes is shorter than its header, dropped", length);
        return;
    case BuddyResponseStatus::kBusy:
        if (served.secondaryKnown || served.productId != kEarlings) {
            kLog.notice("recvZ7CrashTraceHandler: Flash in accessory is busy. Retransmit Buddy command");
            retransBuddyCMD();
        } else {
            kLog.error("recvZ7CrashTraceHandler: One-byte buddy response from a single bud, dropped");
        }
        return;
    case BuddyResponseStatus::kOk: break;
    }
    switch (r.code) {
    case kBuddyRspTestEnable:
    case kBuddyRspLogModule:
    case kBuddyRspLogInterval:
    case kBuddyRsp82:
    case kBuddyRsp80:
    case kBuddyRsp84:
    case kBuddyRspLogChunk: break;
    default:
        // Not an answer: the command stays remembered and its timer runs.
        kLog.notice("recvZ7CrashTraceHandler: Unexpected buddy response 0x%02x, ignored", r.code);
        return;
    }
    bool crash, traceRequested;
    uint8_t side;
    AccessoryZ7LoggingConfig z7;
    {
        std::lock_guard<std::recursive_mutex> guard(mu_);
        cancelBuddyTimerLocked();
        crash = status_ == kAccessoryLoggingCrashCheck;
        traceRequested = buddy_.traceRequested;
        side = buddy_.side;
        z7 = z7_;
    }
    auto send = [&](uint8_t kind, uint8_t to) { (void)syncCrashLogWithBuddyComamnd(served.address, kind, to, 0, 0, 0); };
    // The crash check's log configuration, then command 0x80.
    auto configure = [&](bool module) {
        if (module && z7.level != kDefaultChipLevel)
            send(kBuddySetLogModule, r.side);
        else if (z7.printInterval != kDefaultChipInterval)
            send(kBuddySetLogInterval, r.side);
        else
            send(kBuddyCommand80, r.side);
    };
    auto startReading = [&](uint64_t waitMs) {
        {
            std::lock_guard<std::recursive_mutex> guard(mu_);
            formChipFileNamesLocked(served);
            buddy_.kind = 1;
            buddy_.offset = 0;
        }
        if (waitMs) hooks.pause(waitMs);
        requestNextChunk(served);
    };
    switch (r.code) {
    case kBuddyRspTestEnable:
        if (!r.success) {
            kLog.error("Sync crash log with buddy comamnd failed as test mode cannot be enabled");
            if (!crash) {
                std::lock_guard<std::recursive_mutex> guard(mu_);
                buddy_.traceRefused = true;
            }
            chipCollectionStepEnded(served);
        } else if (crash) {
            configure(true);
        } else if (!traceRequested) {
            {
                std::lock_guard<std::recursive_mutex> guard(mu_);
                buddy_.traceRequested = true;
            }
            send(kBuddyCommand84, r.side);
            if (served.productId == kEarlings) {
                hooks.pause(1000);
                send(kBuddyCommand84, otherSide(r.side));
            }
        } else {
            // The other bud's trace was started with the first one's.
            startReading(0);
        }
        return;
    case kBuddyRspLogModule: configure(false); return;
    case kBuddyRspLogInterval: send(kBuddyCommand80, r.side); return;
    case kBuddyRsp82:
        hooks.pause(500);
        chipCollectionStepEnded(served);
        return;
    case kBuddyRsp80:
        if (!r.success) {
            chipCollectionStepEnded(served);
            return;
        }
        hooks.submitDiagnosticsMetric(kMetricCrash, DeviceManager::instance()->getDevice(served.address, false),
                                      nullptr, 0);
        startReading(0);
        return;
    case kBuddyRsp84:
        // Only the bud being collected starts its reading; the other one's
        // trace waits for its turn.
        if (r.side != side) {
            kLog.notice("recvZ7CrashTraceHandler: Trace started on side %d, read later", r.side);
            return;
        }
        startReading(5000);
        return;
    case kBuddyRspLogChunk: {
        if (!r.success) {
            chipCollectionStepEnded(served);
            return;
        }
        hooks.pause(100);
        if (!appendChipChunk(r.data, r.length)) {
            kLog.notice("recvZ7CrashTraceHandler: Log chunk without a read, ignored");
            return;
        }
        bool complete;
        {
            std::lock_guard<std::recursive_mutex> guard(mu_);
            complete = buddy_.offset >= ChipLogKindSize(buddy_.kind);
        }
        if (complete)
            chipKindCompleted(served);
        else
            requestNextChunk(served);
        return;
    }
    default: return;
    }
}

void AccessoryLogManager::beginChipCollectionForTesting(uint8_t status) {
    std::lock_guard<std::recursive_mutex> guard(mu_);
    resetCollectionLocked();
    buddy_.startSide = buddy_.side = kBudRightSide;
    status_ = status;
}

// ---- Power logging

void AccessoryLogManager::recvZ7PowerLoggingHandler(const Served& served, uint16_t length, const uint8_t* data) {
    BuddyResponse r;
    if (ParseBuddyResponse(data, length, &r) != BuddyResponseStatus::kOk) {
        kLog.error("recvZ7PowerLoggingHandler: Buddy response of %d bytes is shorter than its header, dropped", length);
        return;
    }
    if (r.code == kBuddyRspTestEnable) {
        if (!r.success) {
            kLog.error("Sync crash log with buddy comamnd failed as test mode cannot be enabled");
            return;
        }
        if (r.side == kBudLeftSide) {
            (void)syncCrashLogWithBuddyComamnd(served.address, kBuddyTestEnable, kBudRightSide, 0, 0, 0);
            return;
        }
        uint32_t interval;
        {
            std::lock_guard<std::recursive_mutex> guard(mu_);
            interval = z7_.powerLoggingInterval;
        }
        ZB_STATUS status;
        {
            StackLockGuard stack;
            status = GLVM_CLIENT_RequestPeriodically(served.address.data(), GLVM_PERIODIC_POWER_LOGGING,
                                                     uint16_t((interval * 10) & 0x7FFF));
        }
        if (status != ZB_OK)
            kLog.error("Send Power Logging Request Periodically to device was not sent successfully. Result Error "
                       "Code %d",
                       status);
        return;
    }
    if (r.code != kBuddyRspPower) {
        kLog.notice("recvZ7PowerLoggingHandler: Unexpected buddy response 0x%02x, ignored", r.code);
        return;
    }
    PowerReport report;
    if (!ParsePowerReport(data, length, &report)) {
        kLog.error("recvZ7PowerLoggingHandler: Power report of %d bytes is shorter than %d, dropped", length,
                   int(kPowerReportSize));
        return;
    }
    const std::string line = FormatPowerReport(report, GetAccessoryHooks().localTime());
    if (const int e = writeLogFile(powerLogPath(), line.data(), line.size(), true))
        kLog.error("Accessory power log file open failure -> %d", e);
    if (report.side != kBudLeftSide) return;
    Served connected;
    ZB_STATUS status = ZB_STATUS_NOT_CONNECTED;
    if (connectionFor(served.address, &connected)) status = sendBuddyBytes(served.address, BuddyPowerCommand(kBudRightSide));
    if (status != ZB_OK)
        kLog.error("Send the Buddy Power command to Right Bud was not sent successfully. Result Error Code %d", status);
}

} // namespace kelp
