// Display names of the daemon's numbered values, for descriptions and logs.
// The rest of the family, over driver records and model objects, is in
// wifi/diagd/tools/wb_description_texts.h, above the engine.
#pragma once

#include <cstdint>
#include <string>

namespace tessel::brisance {

// "None", "Run Diagnostics", "Collect Logs", "Run Perf", "Run WiFi Sniffer"
// for 0 to 4, otherwise "? (<n>)".
std::string WBDescriptionForRequestType(int64_t type);
// The display name of a log item identifier; "<n>" for one without a name.
std::string WBDescriptionForLogItemID(int64_t itemID);
// The short name of a diagnostics test: "None" for 0, the catalogue name
// for 1 to 58, otherwise "<n>".
std::string WBDescriptionForDiagnosticsTestID(int64_t testID);
// Nine lines "<indent><flag>: Yes|No", the last without a line end.
std::string WBDescriptionForReachabilityFlags(uint32_t flags, const std::string& indent);
// The service-class name the ping tool's "-k" option takes; "<n>" otherwise.
std::string WBDescriptionForTrafficClass(int64_t trafficClass);
// "1MB" ... "16MB" for 1 to 6, otherwise "??? (<n>)".
std::string WBDescriptionForSpeedTestSize(int64_t size);
// "None", "Upload", "Download" for 0 to 2, otherwise "??? (<n>)".
std::string WBDescriptionForSpeedTestDirection(int64_t direction);

} // namespace tessel::brisance
