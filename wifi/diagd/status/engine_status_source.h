// The engine's view of the status manager: snapshots, monitoring, the
// event history and the callbacks the engine installs, over one
// WBStatusManager. The daemon registers it before it makes the engine.
#pragma once

#include <cstdint>
#include <memory>

#include "wifi/diagd/engine/wb_status_source.h"

namespace brisance::status {

struct WBStatusManagerOptions;
class WBStatusManager;

// The system power capability of a running CPU: clear while the system
// sleeps. A capability word of 0 is one the platform did not describe and
// reads as awake.
inline constexpr uint32_t kWBPowerCapabilityCPU = 0x1;
bool WBSystemAsleepForCapabilities(uint32_t caps);

// A source over a status manager made from `options`; null when the
// manager cannot be made.
std::shared_ptr<tessel::brisance::WBStatusSource> WBMakeStatusManagerSource(WBStatusManagerOptions options);
// A source over `manager` (null for none).
std::shared_ptr<tessel::brisance::WBStatusSource> WBMakeStatusManagerSource(std::shared_ptr<WBStatusManager> manager);

// The status manager behind a source made here; null for any other source.
std::shared_ptr<WBStatusManager> WBStatusManagerOfSource(const std::shared_ptr<tessel::brisance::WBStatusSource>& source);

// Registers the daemon's status manager (its real monitors) as the
// engine's status source; call before WBEngine::create.
void WBRegisterStatusManager();

} // namespace brisance::status
