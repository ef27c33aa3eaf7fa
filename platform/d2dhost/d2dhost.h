// Device-to-device service host stand-in: loads a transport plug-in by
// path, finds its function table by name, starts it on a run loop with the
// host's own service callback and keeps what that callback reported.
//
//   std::string why;
//   auto host = d2dhost::PlugInHost::load(paths::binDir() / "skeinpeer.so", "skeinpeerInterface", &why);
//   host->start(runloop::RunLoop::current());            // initialize
//   host->plugIn().startBrowsingForKey(key.get());
//   loop.runUntil([&] { return !host->events().empty(); }, 10s);
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/d2dhost/d2d_plugin.h"

namespace tessel::d2dhost {

class PlugInHost {
public:
    // Null with *error set when the module does not open or has no such table.
    // The module stays loaded for the process's life: a plug-in keeps
    // process-wide state.
    static std::unique_ptr<PlugInHost> load(const std::filesystem::path& bundle, std::string_view table,
                                            std::string* error = nullptr);

    const PlugInInterface& plugIn() const { return *plugIn_; }

    // initialize() with `loop` and the host's service callback; stop() is
    // terminate(). Both answer the plug-in's status.
    int32_t start(runloop::RunLoop& loop);
    int32_t stop();

    struct ServiceEvent {
        int32_t event = 0;
        uint64_t instance = 0;
        int32_t transport = 0;
        std::vector<uint8_t> key;
        std::vector<uint8_t> value;
        std::string transportValue; // its description, empty when none
    };
    // What the service callback was given, in order.
    const std::vector<ServiceEvent>& events() const { return events_; }

private:
    explicit PlugInHost(const PlugInInterface* plugIn) : plugIn_(plugIn) {}
    static void serviceCallback(int32_t event, const prim::Value* transportValue, uint64_t instance, int32_t transport,
                                const uint8_t* key, size_t keyLength, const uint8_t* value, size_t valueLength,
                                void* context);

    const PlugInInterface* plugIn_;
    std::vector<ServiceEvent> events_;
};

} // namespace tessel::d2dhost
