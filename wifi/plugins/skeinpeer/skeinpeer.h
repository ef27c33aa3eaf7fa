// skeinpeer: the Wi-Fi transport plug-in of the device-to-device service
// host (platform/d2dhost). It forwards the host's peer-service requests
// (advertise, browse, resolve) to skeind through the client framework.
// Until skeind reports a Wi-Fi device, start requests are kept in a list
// (stop requests take them out again) that is replayed, in order, when a
// device attaches. Peer-service events skeind reports go to the host's
// service callback.
//
// The host calls every function on the run loop it gave to
// WiFiD2D_initialize; the plug-in has no locks. Arguments the host must
// give (run loop, callback, key, value, service) are checked: a missing
// one is the host's programming error and ends the process.
//
// Results: 0 success; 1 failure (initialize could not set up, or skeind
// answered a forwarded request with a non-zero status); 3 not initialized.
#pragma once

#include <cstdint>

#include "platform/d2dhost/d2d_plugin.h"

#define SKEINPEER_EXPORT extern "C" __attribute__((visibility("default")))

SKEINPEER_EXPORT int32_t WiFiD2D_initialize(tessel::runloop::RunLoop* runLoop,
                                            tessel::d2dhost::ServiceCallback serviceCallback, void* context);
SKEINPEER_EXPORT int32_t WiFiD2D_terminate();
SKEINPEER_EXPORT int32_t WiFiD2D_startAdvertisingPair(const tessel::prim::Data* key, const tessel::prim::Data* value);
SKEINPEER_EXPORT int32_t WiFiD2D_stopAdvertisingPair(const tessel::prim::Data* key, const tessel::prim::Data* value);
SKEINPEER_EXPORT int32_t WiFiD2D_startBrowsingForKey(const tessel::prim::Data* key);
SKEINPEER_EXPORT int32_t WiFiD2D_stopBrowsingForKey(const tessel::prim::Data* key);
// The key is rewritten for skeind first (skeinpeer_resolve_key.h).
SKEINPEER_EXPORT void WiFiD2D_startResolvingPair(const tessel::prim::Data* key, const tessel::prim::Data* value);
SKEINPEER_EXPORT void WiFiD2D_stopResolvingPair(const tessel::prim::Data* key, const tessel::prim::Data* value);
SKEINPEER_EXPORT int32_t WiFiD2D_retain(const void* service);
SKEINPEER_EXPORT int32_t WiFiD2D_release(const void* service);

// The ten functions above, in that order, for the host.
SKEINPEER_EXPORT const tessel::d2dhost::PlugInInterface skeinpeerInterface;
