// The texts and file rules of the system-log items: the event history's
// lines, the crash reports' bodies and names, and the start day of the
// previous-day log archive.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wifi/diagd/engine/wb_model.h"

namespace tessel::brisance {

// Seconds in a day: the age limit of crash reports and the reach of the
// previous-day log archive.
inline constexpr double kWBSecondsPerDay = 86400;

// The text of one event of the history; none for ids that have none (0 to
// 3, 5 to 11 and above 35). A missing info value reads as "(null)" in a
// text place and as 0 in a number place.
std::optional<std::string> WBEventHistoryText(const WBEvent& event);

// The history file: "<time> <text>\n" for each event with a text, the time
// written by `timeText` (seconds since 2001-01-01 00:00:00 UTC).
std::string WBEventHistoryReport(const std::vector<WBEventRef>& events,
                                 const std::function<std::string(double)>& timeText);

// The body of a crash report: everything after its first line feed (the
// one-line header is dropped); none when the report holds no line feed.
std::optional<std::string_view> WBCrashReportBody(std::string_view report);

// The name a report is kept under: its extension replaced by "crash" (one
// added to a name without an extension).
std::string WBCrashReportName(const std::string& name);

// The day the previous-day log archive starts: `secondsSince1970` less one
// day, "yyyy-MM-dd" in local time.
std::string WBLogArchiveStartDate(double secondsSince1970);

} // namespace tessel::brisance
