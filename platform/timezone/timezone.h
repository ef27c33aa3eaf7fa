// The system's default time zone, as the time-zone service names it
// ("Asia/Jakarta"). Read from <TESSEL_ROOT>/etc/timezone, the Debian form:
// the zone name on the first line.
#pragma once

#include <optional>
#include <string>

namespace tessel::timezone {

// The default zone's name; nullopt when none is set (no file, an empty or
// unreadable one, or a name that is not a zone-database name).
std::optional<std::string> defaultTimeZoneName();

// For tests and tools: sets the default zone (nullopt removes it). False when
// the file cannot be written or the name is not a zone-database name.
bool setDefaultTimeZoneName(const std::optional<std::string>& name);

// A zone-database name: "UTC", "Area/Location[/More]" of letters, digits,
// '_', '-', '+', '.'; no empty, "." or ".." part; at most 64 bytes.
bool isZoneName(const std::string& name);

} // namespace tessel::timezone
