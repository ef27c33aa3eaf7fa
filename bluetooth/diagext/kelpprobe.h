// The Bluetooth diagnostic extension: when the diagnostic collection host
// gathers a report, it answers the Bluetooth daemon's log files to attach
// (firmware core dumps, UART logs, the two newest HCI traces that are not
// too large) and the Bluetooth driver's trace captures. It only lists;
// the host copies. It keeps no state between calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/probeplugins/probe_extension_provider.h"

namespace kelp {

inline constexpr const char* kKelpprobeBundleIdentifier = "com.corvex.ProbePlugins.kelpprobe";

// Name patterns in the Bluetooth log directory (matched case-insensitive).
inline constexpr const char* kKelpprobeCoreDumpPattern = "kelpd-FWCOREDUMP.*.log";
inline constexpr const char* kKelpprobeUartLogPattern = "kelpd-UART.*.log";
inline constexpr const char* kKelpprobeHciTracePattern = "kelpd-hci.*.tscb";
// How many of the newest HCI traces are looked at, and the largest taken.
inline constexpr int32_t kKelpprobeHciTraceCount = 2;
inline constexpr int64_t kKelpprobeHciTraceMaximumSize = 5001300;

// The driver's trace directories, in the order their entries are listed.
inline constexpr const char* kKelpprobeDriverTraceDirectories[] = {
    "/Library/Logs/CrashReporter/DriverTrace/BT",
    "/var/mobile/Library/Logs/CrashReporter/DriverTrace/BT",
    "/var/log/DriverTrace/com.corvex.driver.CorvexHalyardBTDriver",
    "/var/mobile/Library/Logs/CrashReporter/DriverTrace/HalyardBT",
    "/var/mobile/Library/Logs/CrashReporter/DriverTrace/HalyardBT-fullsweep",
};

class kelpprobe final : public tessel::probe::ProbeExtensionProvider {
public:
    // Always empty: every attachment of the extension comes with a
    // collection's parameters.
    std::vector<tessel::probe::ProbeAttachmentItem> attachmentList() override;
    // Core dumps, UART logs, HCI traces, then the driver trace entries.
    // The parameters are not read.
    std::vector<tessel::probe::ProbeAttachmentItem> attachmentsForParameters(
        const tessel::prim::Ref<tessel::prim::Dictionary>& parameters) override;

    // `items` newest first by modification date (an item without one
    // last), cut to the first `count`; none for a count of 0 or less.
    static std::vector<tessel::probe::ProbeAttachmentItem> getFilesAtPathSortedByModificationDateNumberOfFirstNFiles(
        std::vector<tessel::probe::ProbeAttachmentItem> items, int32_t count);

    // Where the files are on this machine: the daemon's log directory, and
    // a driver trace directory (a platform path) below the root.
    static std::filesystem::path logDirectory();
    static std::filesystem::path driverTraceDirectory(const char* platformPath);

private:
    // Every entry of `directory` one level deep (hidden names skipped,
    // folders listed but not entered), by name.
    static void appendEntries(const std::filesystem::path& directory,
                              std::vector<tessel::probe::ProbeAttachmentItem>& into);
};

} // namespace kelp
