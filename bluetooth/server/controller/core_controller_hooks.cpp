// The controller's side of the core's controller hooks.
#include "bluetooth/server/controller/bluetooth_controller.h"
#include "bluetooth/server/controller/controller_platform.h"
#include "bluetooth/server/core/controller_hooks.h"

namespace kelp {

void InstallCoreControllerHooks() {
    CoreControllerHooks hooks;
    hooks.instance = []() -> CoreController* { return BluetoothController::instance(); };
    hooks.create = []() -> CoreController* { return BluetoothController::create(); };
    hooks.vscName = [](uint32_t command) { return BluetoothController::vscName(command); };
    hooks.boot = [] { return ControllerPlatform::instance()->boot(); };
    hooks.powerOn = [] { return ControllerPlatform::instance()->powerOn(); };
    hooks.powerOff = [] { return ControllerPlatform::instance()->powerOff(); };
    hooks.reset = [] { return ControllerPlatform::instance()->reset(); };
    hooks.firmwareVersion = [](std::string& out) { return ControllerPlatform::instance()->firmwareVersion(out); };
    hooks.defaultPoweredState = [] { return ControllerPlatform::instance()->defaultPoweredState(); };
    hooks.setDefaultPoweredState = [](int32_t state) {
        return ControllerPlatform::instance()->setDefaultPoweredState(state);
    };
    hooks.defaultAirplaneModePowerState = [] { return ControllerPlatform::instance()->defaultAirplaneModePowerState(); };
    hooks.setDefaultAirplaneModePowerState = [](int32_t state) {
        return ControllerPlatform::instance()->setDefaultAirplaneModePowerState(state);
    };
    SetCoreControllerHooks(std::move(hooks));
}

} // namespace kelp
