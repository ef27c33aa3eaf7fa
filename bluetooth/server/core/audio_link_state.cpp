#include "bluetooth/server/core/audio_link_state.h"

namespace kelp {

AudioLinkSharedState* audioLinkSharedState() {
    static AudioLinkSharedState* state = new AudioLinkSharedState();
    return state;
}

} // namespace kelp
