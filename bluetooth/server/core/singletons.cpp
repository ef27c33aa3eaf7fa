// The stack event listeners' adder and the controller's chipset id.
#include "bluetooth/server/core/singletons.h"

#include "bluetooth/server/core/controller_hooks.h"
#include "bluetooth/server/core/stack_manager.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

// Kept for the process, as the audio transport's log lines expect.
const tessel::log::Logger kAudioDuctwayLog("com.corvex.bluetooth", "BTAudioDuctway");

} // namespace

const tessel::log::Logger& AudioDuctwayLog() { return kAudioDuctwayLog; }

// ---- RefCounted --------------------------------------------------------------------------------

void AddStackEventListener(StackEventListener* listener) {
    if (listener != nullptr) StackManager::instance()->addStackEventListener(listener);
}

// ---- Controller ----------------------------------------------------------------------

std::optional<uint32_t> ControllerChipsetId() {
    CoreController* controller = CoreControllers::create();
    if (controller == nullptr) return std::nullopt;
    return controller->chipsetId;
}

} // namespace kelp
