#include "bluetooth/server/core/controller_hooks.h"

#include <type_traits>

#include "bluetooth/server/core/installed_hooks.h"

namespace kelp {

namespace {

// A hook's answer, `none` without the hook.
template <class R, class... Args>
R hookCall(std::function<R(Args...)> CoreControllerHooks::*member, std::type_identity_t<R> none,
               std::type_identity_t<Args>... args) {
    auto h = InstalledHook(member);
    return h ? h(args...) : none;
}

} // namespace

void SetCoreControllerHooks(CoreControllerHooks hooks) { Installed<CoreControllerHooks>().set(std::move(hooks)); }

CoreController* CoreControllers::instance() { return hookCall(&CoreControllerHooks::instance, nullptr); }

CoreController* CoreControllers::create() { return hookCall(&CoreControllerHooks::create, nullptr); }

const char* CoreControllers::vscName(uint32_t command) {
    return hookCall(&CoreControllerHooks::vscName, "Unknown VSC", command);
}

int32_t CoreControllers::boot() { return hookCall(&CoreControllerHooks::boot, kScriptNoHardwareMatch); }
int32_t CoreControllers::powerOn() { return hookCall(&CoreControllerHooks::powerOn, kScriptFailed); }
int32_t CoreControllers::powerOff() { return hookCall(&CoreControllerHooks::powerOff, kScriptFailed); }
int32_t CoreControllers::reset() { return hookCall(&CoreControllerHooks::reset, kScriptFailed); }

int32_t CoreControllers::firmwareVersion(std::string& out) {
    auto h = InstalledHook(&CoreControllerHooks::firmwareVersion);
    return h ? h(out) : kControllerPlatformUnsupported;
}

bool CoreControllers::defaultPoweredState() {
    return hookCall(&CoreControllerHooks::defaultPoweredState, false);
}
bool CoreControllers::defaultAirplaneModePowerState() {
    return hookCall(&CoreControllerHooks::defaultAirplaneModePowerState, false);
}
int32_t CoreControllers::setDefaultPoweredState(int32_t state) {
    return hookCall(&CoreControllerHooks::setDefaultPoweredState, 1, state);
}
int32_t CoreControllers::setDefaultAirplaneModePowerState(int32_t state) {
    return hookCall(&CoreControllerHooks::setDefaultAirplaneModePowerState, 1, state);
}

} // namespace kelp
