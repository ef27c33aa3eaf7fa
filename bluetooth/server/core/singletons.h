// Process-wide singletons of the server layer.
//
//   - RefCounted and RefPtr (ref_counted.h, included here for the callers
//     that find them through this header).
//   - KELP_SINGLETON / singletonInstance: the accessor pattern. The first
//     caller creates the object under a once-guard; concurrent first callers
//     wait for it; instances are never destroyed.
//   - The controller's chipset id, through the controller hooks
//     (controller_hooks.h); the controller object, its selection and the
//     controller platform live in bluetooth/server/controller.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "bluetooth/server/core/ref_counted.h"
#include "bluetooth/stack/hci/hci.h"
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

// ---- Controller ----------------------------------------------------------------------

// The controller's chipset id, creating the controller on first use;
// nullopt on hardware without a known controller.
std::optional<uint32_t> ControllerChipsetId();

} // namespace kelp
