// Device-to-device service host stand-in: what a transport plug-in gives
// the host. A plug-in is a shared module exporting a table of ten
// functions under a name the host is told; the host calls them on one run
// loop's thread, and the plug-in reports peer services it found or lost
// through the host's service callback on that same thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"

namespace tessel::d2dhost {

// Status answers of the plug-in functions.
inline constexpr int32_t kStatusSuccess = 0;
inline constexpr int32_t kStatusFailure = 1;
inline constexpr int32_t kStatusNotInitialized = 3;

// Service events: found, or went away.
inline constexpr int32_t kServiceEventAdded = 0;
inline constexpr int32_t kServiceEventRemoved = 1;

// A peer service a plug-in reports: the event, a value the plug-in passes
// through from its transport, the service instance, the transport number,
// the service's key and value bytes, and the context the host gave.
using ServiceCallback = void (*)(int32_t event, const prim::Value* transportValue, uint64_t instance,
                                 int32_t transport, const uint8_t* key, size_t keyLength, const uint8_t* value,
                                 size_t valueLength, void* context);

// Keys and values are byte strings; the service instance is the host's.
struct PlugInInterface {
    int32_t (*initialize)(runloop::RunLoop* runLoop, ServiceCallback callback, void* context);
    int32_t (*terminate)();
    int32_t (*startAdvertisingPair)(const prim::Data* key, const prim::Data* value);
    int32_t (*stopAdvertisingPair)(const prim::Data* key, const prim::Data* value);
    int32_t (*startBrowsingForKey)(const prim::Data* key);
    int32_t (*stopBrowsingForKey)(const prim::Data* key);
    void (*startResolvingPair)(const prim::Data* key, const prim::Data* value);
    void (*stopResolvingPair)(const prim::Data* key, const prim::Data* value);
    int32_t (*retain)(const void* service);
    int32_t (*release)(const void* service);
};

} // namespace tessel::d2dhost
