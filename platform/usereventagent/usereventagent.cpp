#include "platform/usereventagent/usereventagent.h"

#include <dlfcn.h>

namespace tessel::usereventagent {

EventModule::EventModule() : queue(dispatch::Queue::create("com.corvex.usereventagent.events")) {}

dispatch::QueuePtr eventModuleQueue(const EventModule* module) { return module ? module->queue : nullptr; }

prim::Result<void> loadAgentBundle(const std::filesystem::path& bundle, EventModule& module) {
    void* handle = dlopen(bundle.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        return prim::makeError(kUserEventAgentErrorDomain, kBundleNotLoaded,
                               "cannot load " + bundle.string() + ": " + (why ? why : "unknown"));
    }
    auto install = reinterpret_cast<InstallAgentFunction>(dlsym(handle, kInstallAgentSymbol));
    if (!install) {
        return prim::makeError(kUserEventAgentErrorDomain, kNoInstallEntry,
                               bundle.string() + " exports no " + kInstallAgentSymbol);
    }
    install(&module);
    return {};
}

} // namespace tessel::usereventagent
