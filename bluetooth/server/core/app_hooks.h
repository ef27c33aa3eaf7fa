// What the core's debug settings, local device and stack manager ask of the
// applications subsystem above them: offering the controller's problem
// reports and the power prompt to the user, and the application blacklist.
// apps installs them (InstallCoreAppHooks, apps/apps.h), kelpd in its early
// settings step and the server's test start. Without them the calls answer
// as a daemon with no applications subsystem: no report or prompt is
// offered (the calls say so) and the blacklist reaches no application.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kelp {

struct CoreAppHooks {
    std::function<void(uint32_t kind, const std::string& reason, const std::string& componentId,
                       const std::string& componentName, const std::string& componentVersion)>
        reportControllerProblem;
    std::function<void(const std::string& application)> showPowerPrompt;
    std::function<void(bool on)> setBlacklist;
};

// Installed for the life of the process.
void SetCoreAppHooks(CoreAppHooks hooks);

// The calls the core makes, through the installed hooks.
struct CoreApps {
    // False (not offered) without the hook.
    static bool reportControllerProblem(uint32_t kind, const std::string& reason, const std::string& componentId,
                                        const std::string& componentName, const std::string& componentVersion);
    static bool showPowerPrompt(const std::string& application);
    // Nothing is told without the hook.
    static void setBlacklist(bool on);
};

} // namespace kelp
