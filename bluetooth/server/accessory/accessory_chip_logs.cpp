// The accessory log manager's part for the earphones with the accessory
// chip: the dispatch of the logging custom messages, app diagnostics into
// "AccessoryDiagnosticsInfo.txt", QRM metric records, the SCP records
// appended to the day's SCP file and the debug data file. Every record is
// checked against its length before a byte of it is read. The buddy
// responses go to the collections of accessory_chip_collection.cpp.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "bluetooth/server/accessory/accessory_chip_records.h"
#include "bluetooth/server/accessory/accessory_hooks.h"
#include "bluetooth/server/clients/le_server_endpoint.h"
#include "bluetooth/server/accessory/accessory_log_manager.h"
#include "bluetooth/server/devices/device_manager.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Accessory.Logging");

constexpr uint32_t kScpRecordType = 2, kBuddyResponseType = 4, kAppDiagnosticsType = 32, kDebugDataType = 128;
constexpr uint32_t kMetricQrmFirst = 5;

const char* qrmMetricName(uint8_t type) {
    static const char* const kNames[] = {"Extended Link Info", "Daily Usage", "User Event", "Crash Logging",
                                         "Case Charging"};
    return type < 5 ? kNames[type] : "Unknown";
}

} // namespace

int writeLogFile(const std::string& path, const void* bytes, size_t length, bool append) {
    std::error_code ec;
    std::filesystem::create_directories(AccessoryLogManager::logDirectory(), ec);
    std::FILE* f = std::fopen(path.c_str(), append ? "ab" : "wb");
    if (!f) return errno ? errno : EIO;
    const bool ok = std::fwrite(bytes, 1, length, f) == length;
    const int closed = std::fclose(f);
    return ok && closed == 0 ? 0 : (errno ? errno : EIO);
}

int32_t AccessoryLogManager::recvLoggingHandler(const BdAddr& address, uint32_t type, uint16_t length,
                                                const uint8_t* data) {
    Served served;
    if (!connectionFor(address, &served)) {
        Device* device = DeviceManager::instance()->getDevice(address, false);
        if (!device) return 8;
        served.address = address;
        served.name = device->getName();
    }
    kLog.notice("recvLoggingHandler \"%s\", type %d, len %d", served.name, type, length);
    if (length == 0) data = nullptr;
    const bool internal = GetAccessoryHooks().isInternalBuild();
    switch (type) {
    case kScpRecordType:
        if (internal) recvScpHandler(served, length, data);
        break;
    case kBuddyResponseType: {
        if (!internal) break;
        const uint8_t status = loggingStatus();
        if (status == kAccessoryLoggingCrashCheck || status == kAccessoryLoggingTrace)
            recvZ7CrashTraceHandler(served, length, data);
        else if (status == kAccessoryLoggingPower)
            recvZ7PowerLoggingHandler(served, length, data);
        else
            kLog.notice("recvLoggingHandler: Buddy response while no collection runs, dropped");
        break;
    }
    case kAppDiagnosticsType: recvZ7AppDiagnosticsHandler(served, length, data); break;
    case kDebugDataType:
        if (internal) recvZ7DebugDataHandler(served, length, data);
        break;
    case kAccessoryLogStreamType: recvLogHandler(address, length, data); break;
    default: kLog.notice("Invalid Logging related type -> %d", type); break;
    }
    return 0;
}

void AccessoryLogManager::recvZ7AppDiagnosticsHandler(const Served& served, uint16_t length, const uint8_t* data) {
    AppDiagnostics diagnostics;
    if (!ParseAppDiagnostics(data, length, &diagnostics)) {
        kLog.error("Invalid APP Diag data : data->%p, len->%d", data, length);
        return;
    }
    kLog.notice("DiagInfo received from %d bud, QRM = %d", int(diagnostics.buds.size()), diagnostics.hasQrm ? 1 : 0);
    {
        std::lock_guard<std::recursive_mutex> guard(mu_);
        const size_t kept = std::min<size_t>(diagnostics.buds.size() * kAppDiagnosticsBudSize, appDiagnostics_.size());
        std::copy(data, data + kept, appDiagnostics_.begin());
        appDiagnosticsLength_ = kept;
    }
    const std::string text =
        FormatAppDiagnostics(diagnostics, served.name, BDAddrToString(served.address), served.productId);
    if (const int e = writeLogFile(logDirectory() + "/AccessoryDiagnosticsInfo.txt", text.data(), text.size(), false))
        kLog.error("AppDiag log file open failure -> %d", e);
    AccessoryHooks& hooks = GetAccessoryHooks();
    // The metrics reporter's accessory records carry no app diagnostics
    // layout of their own, so the primary record is not submitted.
    kLog.notice("recvZ7AppDiagnosticsHandler: no metrics record takes the app diagnostics; not submitted");
    (void)hooks;
    const uint8_t fused = diagnostics.buds[0].fusedStatus();
    if (fused == 1 || fused == 9)
        kLog.notice("Accessory fused status : %{public}s", fused == 1 ? "prod-fused" : "dev-fused");
    if (!diagnostics.hasQrm) return;
    if (diagnostics.qrmInvalid) {
        kLog.error("recvZ7AppDiagnosticsHandler; QRM header value is invalid qrmLength=%d data[1]=%d",
                   int(diagnostics.qrmLength), int(diagnostics.qrmByte1));
        return;
    }
    // The reporter's Extended Link Info record is the 536-byte layout of
    // the log stream's QRM records; the 386 bytes here would be dropped as
    // short, so they are logged instead.
    for (const auto& payload : diagnostics.qrmPayloads)
        kLog.notice("recvZ7AppDiagnosticsHandler: Extended Link Info of %d bytes not submitted: the metric takes %d",
                    int(payload.size()), int(QrmPayloadSize(0)));
}

void AccessoryLogManager::recvQrmHandler(const BdAddr& address, uint16_t length, const uint8_t* data) {
    QrmRecord record;
    switch (ParseQrmRecord(data, length, &record)) {
    case QrmStatus::kNoData: kLog.notice("recvQrmHandler: Received QRM packet with no data"); return;
    case QrmStatus::kUnknownType:
        kLog.error("recvQrmHandler: Unrecognized QRM data type: %d", record.dataType);
        return;
    case QrmStatus::kBadLength:
        kLog.error("recvQrmHandler: Unexpected QRM data length: type %d expected size %d actual size %d",
                   record.dataType, int(record.expected), int(record.length));
        return;
    case QrmStatus::kOk: break;
    }
    kLog.notice("recvQrmHandler: Sending QRM %{public}s Metric", qrmMetricName(record.dataType));
    GetAccessoryHooks().submitDiagnosticsMetric(kMetricQrmFirst + record.dataType,
                                                DeviceManager::instance()->getDevice(address, false), record.payload,
                                                record.length);
}

void AccessoryLogManager::recvScpHandler(const Served& served, uint16_t length, const uint8_t* data) {
    std::string path;
    {
        std::lock_guard<std::recursive_mutex> guard(mu_);
        if (served.productId == 0x2002)
            path = scpEarlings_;
        else if (served.productId == 0x2009)
            path = scpThrumm_;
    }
    if (path.empty()) {
        kLog.notice("SCP record of product 0x%x dropped", served.productId);
        return;
    }
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now - seconds);
    const std::vector<uint8_t> record = ScpRecord(uint32_t(seconds.count()), uint32_t(micros.count()), data, length);
    if (const int e = writeLogFile(path, record.data(), record.size(), true))
        kLog.error("SCP log file open failure -> %d", e);
}

} // namespace kelp

namespace kelp {

void AccessoryLogManager::recvZ7DebugDataHandler(const Served& served, uint16_t length, const uint8_t* data) {
    DebugData debugData;
    if (!ParseDebugData(data, length, &debugData)) {
        kLog.error("recvZ7DebugDataHandler: Debug data of %d bytes is shorter than its pairing table (%d), dropped",
                   length, int(kDebugDataMinimum));
        return;
    }
    (void)served;
    // Only addresses are written: the keys, hints and identity keys of the
    // record stay unread.
    const std::string text = FormatDebugData(debugData);
    if (const int e = writeLogFile(logDirectory() + "/AccessoryDebugData.log", text.data(), text.size(), false))
        kLog.error("DebugData log file open failure -> %d", e);
}

} // namespace kelp
