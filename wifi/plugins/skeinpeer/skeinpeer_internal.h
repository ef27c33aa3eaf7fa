// The plug-in's own operations behind its exports, for its tests.
#pragma once

#include <cstdint>

#include "platform/d2dhost/d2d_plugin.h"
#include "platform/primlib/values.h"
#include "wifi/client/wifi_manager_client.h"

namespace skeinpeer {

// Saved-operation kinds.
inline constexpr int32_t kOperationBrowse = 0;
inline constexpr int32_t kOperationAdvertise = 1;
inline constexpr int32_t kOperationResolve = 2;

// {"Operation": n, "Key": key, "Value": value (only when given)}.
tessel::prim::Ref<tessel::prim::Dictionary> WiFiD2D_CreateOperationEntry(int32_t operation,
                                                                        const tessel::prim::Data* key,
                                                                        const tessel::prim::Data* value);
// Appends the entry (duplicates stay), or removes the first equal one.
void WiFiD2D_saveOperation(int32_t operation, const tessel::prim::Data* key, const tessel::prim::Data* value);
void WiFiD2D_removeSavedOperation(int32_t operation, const tessel::prim::Data* key, const tessel::prim::Data* value);
// The rewritten resolve key; an empty key for a name length of 0 or past
// the key's end; null for no key or an empty one.
tessel::prim::Ref<tessel::prim::Data> WiFiD2D_CreateResolveKey(const tessel::prim::Data* key);

// The client framework's callbacks.
void WiFiD2D_deviceCallback(skein::WiFiManagerClient* client, skein::WiFiDeviceClient* device, void* context);
void WiFiD2D_serviceCallback(skein::WiFiManagerClient* client, const tessel::prim::Dictionary* event,
                             const tessel::prim::Value* extra, void* context);

// The saved-operation list (null outside initialize and terminate).
tessel::prim::Array* WiFiD2DSavedOperationsForTesting();
// A fresh list without a client, as between steps 2 and 3 of initialize:
// for tests of the list alone. `serviceCallback` and `context` as the host
// gives them.
void WiFiD2DResetForTesting(tessel::d2dhost::ServiceCallback serviceCallback, void* context);

} // namespace skeinpeer
