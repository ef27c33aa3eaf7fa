// The LE security manager's upper layer, registered with its root keys for
// the life of a scope: without one no LE link counts as authenticated.
#pragma once

#include "bluetooth/stack/security/security.h"

namespace le_upper_layer_test {

inline void noKeys(const uint8_t*, void*) {}
inline const LE_SMP_SECURITY_CALLBACKS kUpperLayer = {nullptr, noKeys, nullptr};
inline const uint8_t kRootKey[16] = {0x52, 0x6F, 0x6F, 0x74, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
inline const uint8_t kNoKey[16] = {};

struct UpperLayer {
    UpperLayer() : status(LE_SMP_RegisterSecurityCallbacks(&kUpperLayer, nullptr, 1, 16, 1, 0)) {
        if (status == ZB_OK) status = LE_SMP_SetRootKeys(kRootKey, kRootKey, kRootKey, kRootKey);
    }
    ~UpperLayer() {
        (void)LE_SMP_SetRootKeys(kNoKey, kNoKey, kNoKey, kNoKey);
        (void)LE_SMP_UnregisterSecurityCallbacks(&kUpperLayer);
    }
    UpperLayer(const UpperLayer&) = delete;
    UpperLayer& operator=(const UpperLayer&) = delete;
    ZB_STATUS status;
};

} // namespace le_upper_layer_test
