// The applications subsystem's side of the core's application hooks.
#include "bluetooth/server/apps/apps.h"
#include "bluetooth/server/core/app_hooks.h"

namespace kelp {

// The lambdas capture nothing and ask for the singleton each time they run, so installing the
// hooks does not itself call instance() on either manager.
void InstallCoreAppHooks() {
    CoreAppHooks hooks;
    hooks.reportControllerProblem = [](uint32_t kind, const std::string& reason, const std::string& componentId,
                                       const std::string& componentName, const std::string& componentVersion) {
        AppInteractionManager::instance()->reportControllerProblem(kind, reason, componentId, componentName,
                                                                   componentVersion);
    };
    hooks.showPowerPrompt = [](const std::string& application) {
        AppInteractionManager::instance()->showPowerPrompt(application);
    };
    hooks.setBlacklist = [](bool on) { AppManager::instance()->setBlacklist(on); };
    // Runs last, once the three hooks are set: the local object is moved from here and must not be
    // used afterwards.
    SetCoreAppHooks(std::move(hooks));
}

} // namespace kelp
