// Process-wide singletons of the server layer and the controller platform.
//
//   - RefCounted and RefPtr (ref_counted.h, included here for the callers
//     that find them through this header).
//   - KELP_SINGLETON / singletonInstance: the accessor pattern. The first
//     caller creates the object under a once-guard; concurrent first callers
//     wait for it; instances are never destroyed.
//   - The controller selection (`BluetoothController::create()`, declared
//     with the controller object in bluetooth/server/controller): BT_CHIP,
//     else device type questions; null on hardware without a known
//     controller.
//   - The controller object and the controller platform themselves live in
//     bluetooth/server/controller.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "bluetooth/server/core/ref_counted.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/server/controller/bluetooth_controller.h"
#include "bluetooth/server/controller/controller_platform.h"
#include "bluetooth/stack/vsc/vsc.h"

namespace tessel::log {
class Logger;
}

namespace kelp {

// Subsystem "com.corvex.bluetooth", category "BTAudioDuctway": made at
// program load and kept for the process, for the audio transport's lines.
const tessel::log::Logger& AudioDuctwayLog();

// ---- Accessor pattern --------------------------------------------------------------

// The first caller runs `create`; an exception from it leaves the pointer
// unset (the next caller tries again) and propagates.
template <typename T, typename Create>
T* singletonInstance(std::once_flag& once, T*& slot, Create&& create) {
    std::call_once(once, [&] { slot = create(); });
    return slot;
}

// Defines `Class* Class::instance()` with `new Class()`; use in one .cpp.
#define KELP_SINGLETON(Class)                                                                  \
    Class* Class::instance() {                                                                 \
        static std::once_flag once;                                                            \
        static Class* object = nullptr;                                                        \
        return ::kelp::singletonInstance(once, object, [] { return new Class(); });           \
    }

class StackEventListener;
// Adds a stack event listener to StackManager's list (creating the stack
// manager on first use); for long-lived objects made by these creators.
void AddStackEventListener(StackEventListener* listener);

// ---- Controller selection -----------------------------------------------------------

// Chipset ids chosen by BT_CHIP and the device-type questions.
inline constexpr uint32_t kChipsetQmx = 2000;
// The exact BT_CHIP value that selects kChipsetQmx on any hardware.
inline constexpr const char* kBtChipQmx = "QMX BT";

// The chipset id of this hardware: BT_CHIP "QMX BT" gives 2000; otherwise
// the first device-type question that matches (ProductType, see
// singletons.cpp); nullopt when none matches. Reads the environment and the
// device traits each call.
std::optional<uint32_t> SelectControllerChipset();

// The controller's chipset id, creating the controller on first use;
// nullopt on hardware without a known controller.
std::optional<uint32_t> ControllerChipsetId();

} // namespace kelp
