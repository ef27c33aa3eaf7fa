// The pieces of the system-log items that other code and tests reach: the
// syslog and log-archive operations of items 31 and 32, the crash-report
// extraction of item 35 and the check of item 52's client-named file.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "wifi/diagd/tools/wb_log_collection.h"

namespace tessel::brisance {

// Seconds since 1970, now.
double WBSecondsSince1970();

// "syslog.csl" in `outputDirectory` by the syslog tool (10 s limit), the
// 2 MB log archive and the previous-day log archive ("system.logarchive")
// by the log tool (no limit). Each answers the name written, or none after
// logging "FAILED to collect syslog|logarchive, returned error <code>".
std::optional<std::string> WBCollectSyslogWithOutputDirectory(WBLogCollectionContext& context,
                                                              const std::filesystem::path& outputDirectory);
std::optional<std::string> WBCollectLogArchive2MBWithOutputDirectory(WBLogCollectionContext& context,
                                                                     const std::filesystem::path& outputDirectory);
std::optional<std::string> WBCollectLogArchive24WithOutputDirectory(WBLogCollectionContext& context,
                                                                    const std::filesystem::path& outputDirectory);

// Writes into `folder` the body of each regular file of `reports` (one
// level) whose name ends in "ips" and that was created less than a day
// before `now()` (seconds since 1970, read per report), under its name with
// the extension "crash". Reports that cannot be read or hold no line feed
// are skipped. Both folders are this process's paths. Answers the names
// written.
std::vector<std::string> WBCopyRecentCrashReports(const std::filesystem::path& reports,
                                                  const std::filesystem::path& folder,
                                                  const std::function<double()>& now);

// The additional log a client named, as a system path: only an absolute
// path without ".." that names a regular file (not a link); none otherwise.
std::optional<std::filesystem::path> WBAdditionalLogSource(const std::string& path);

// The Wi-Fi test tool's output file: its name and ".txt".
std::string WBWiFiTestToolFileName();

} // namespace tessel::brisance
