// The speed tests of the diagnostics: the speed-test probe, which hands one
// request to the speed-test manager and waits for its answer, and tests 49
// "Speedtest Download" and 50 "Speedtest Upload" over it.
//
// Configuration keys: "SpeedTestSize" (index 1 to 6; 2 when missing) and
// "SpeedTestLocation" ({"latitude", "longitude"} in degrees; none when
// missing). A test passes when the measured speed reaches 0.4 Mbit/s
// (download) or 0.2 Mbit/s (upload); its info holds the speed-test result
// ("SpeedTestResult") in every case.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/geoposition/geoposition.h"
#include "wifi/diagd/diagnostics/wb_diagnostics_context.h"
#include "wifi/diagd/probes/wb_speed_test_manager.h"

namespace tessel::brisance {

inline constexpr int64_t kWBTestSpeedtestDownload = 49;
inline constexpr int64_t kWBTestSpeedtestUpload = 50;
inline constexpr double kWBSpeedtestDownloadThreshold = 0.4; // Mbit/s
inline constexpr double kWBSpeedtestUploadThreshold = 0.2;   // Mbit/s

// Queues one request (a size of 0 becomes 2) with a new UUID and blocks
// until the manager replies; a copy of the reply's result, or null. The
// reply's error is not looked at: the result carries what went wrong.
WBSpeedTestResultRef WBPerformSpeedTestWithDirectionSizeLocation(WBSpeedTestManager& speed, int64_t direction,
                                                                 int64_t size,
                                                                 const std::optional<geoposition::Location>& location);

// What the tests measure with: (direction, size, location) -> result or null.
using WBSpeedTestProbe =
    std::function<WBSpeedTestResultRef(int64_t direction, int64_t size, const std::optional<geoposition::Location>&)>;

WBDiagnosticsTestResultRef WBTestDownloadSpeedtestWithConfiguration(WBDiagnosticsTestContext& context,
                                                                    const prim::Ref<prim::Dictionary>& configuration,
                                                                    const WBSpeedTestProbe& probe);
WBDiagnosticsTestResultRef WBTestUploadSpeedtestWithConfiguration(WBDiagnosticsTestContext& context,
                                                                  const prim::Ref<prim::Dictionary>& configuration,
                                                                  const WBSpeedTestProbe& probe);

// Adds tests 49 and 50, measuring through `speed` (nothing when it is null).
void WBAddSpeedTests(WBDiagnosticsTestOperations& ops, std::shared_ptr<WBSpeedTestManager> speed);
// The same over another probe.
void WBAddSpeedTestsWithProbe(WBDiagnosticsTestOperations& ops, WBSpeedTestProbe probe);

} // namespace tessel::brisance
