// The user-event agent host: loads agent bundles into its process and
// installs them. A bundle exports the C entry InstallAgent, which the host
// calls once with its event module; the module's queue accessor gives the
// serial queue the agent's work runs on.
//
//   usereventagent::EventModule module;              // makes its queue
//   auto loaded = usereventagent::loadAgentBundle(paths::binDir() / "quillwake.so", module);
//   if (!loaded) log(loaded.error()->description());
//
// The background activities the agents register live in this process's
// activity scheduler; the host program runs them on command (control.h).
#pragma once

#include <filesystem>
#include <string>

#include "platform/dispatch/dispatch.h"
#include "platform/primlib/error.h"

namespace tessel::usereventagent {

inline constexpr const char* kUserEventAgentErrorDomain = "com.corvex.usereventagent";
enum UserEventAgentError : int64_t {
    kBundleNotLoaded = 1, // dlopen failed
    kNoInstallEntry = 2,  // the bundle exports no InstallAgent
};

// What the host hands an agent: the queue of its events.
struct EventModule {
    EventModule();
    explicit EventModule(dispatch::QueuePtr queue) : queue(std::move(queue)) {}
    dispatch::QueuePtr queue;
};

// The module's queue accessor, as agents call it.
dispatch::QueuePtr eventModuleQueue(const EventModule* module);

// The entry every agent bundle exports.
using InstallAgentFunction = void (*)(EventModule* module);
inline constexpr const char* kInstallAgentSymbol = "InstallAgent";

// Opens the bundle (kept loaded for the process's life) and calls its
// InstallAgent with `module`, which must outlive the process's agents.
prim::Result<void> loadAgentBundle(const std::filesystem::path& bundle, EventModule& module);

} // namespace tessel::usereventagent
