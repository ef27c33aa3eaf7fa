// The gateway the hands-free fuzz targets drive: one of their own, whose
// SLC time-outs are never retried.
#pragma once

#include "bluetooth/server/audio/handsfree/handsfree_audio_gateway.h"

namespace kelp::fuzzing {

inline HandsfreeAudioGateway& fuzzGateway() {
    static HandsfreeAudioGateway* g = [] {
        auto* made = new HandsfreeAudioGateway();
        made->setPendingRetryTest([](Device*) { return false; });
        return made;
    }();
    return *g;
}

} // namespace kelp::fuzzing
