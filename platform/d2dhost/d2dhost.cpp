#include "platform/d2dhost/d2dhost.h"

#include <dlfcn.h>

namespace tessel::d2dhost {

std::unique_ptr<PlugInHost> PlugInHost::load(const std::filesystem::path& bundle, std::string_view table,
                                             std::string* error) {
    auto fail = [&](std::string why) -> std::unique_ptr<PlugInHost> {
        if (error) *error = std::move(why);
        return nullptr;
    };
    void* handle = ::dlopen(bundle.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        return fail(why ? why : "the plug-in could not be opened");
    }
    const std::string name(table);
    auto* plugIn = static_cast<const PlugInInterface*>(::dlsym(handle, name.c_str()));
    if (!plugIn) return fail("the plug-in has no table " + name);
    return std::unique_ptr<PlugInHost>(new PlugInHost(plugIn));
}

int32_t PlugInHost::start(runloop::RunLoop& loop) { return plugIn_->initialize(&loop, &PlugInHost::serviceCallback, this); }

int32_t PlugInHost::stop() { return plugIn_->terminate(); }

void PlugInHost::serviceCallback(int32_t event, const prim::Value* transportValue, uint64_t instance,
                                 int32_t transport, const uint8_t* key, size_t keyLength, const uint8_t* value,
                                 size_t valueLength, void* context) {
    auto* host = static_cast<PlugInHost*>(context);
    if (!host) return;
    ServiceEvent e;
    e.event = event;
    e.instance = instance;
    e.transport = transport;
    if (key && keyLength) e.key.assign(key, key + keyLength);
    if (value && valueLength) e.value.assign(value, value + valueLength);
    if (transportValue) e.transportValue = transportValue->description();
    host->events_.push_back(std::move(e));
}

} // namespace tessel::d2dhost
