/*
 * Creates the controller and registers the audio pipe provider on it, once, in the constructor.
 * Errors are logged and not thrown, so a user has to check both controller() and registered()
 * before allocating instances, as AudioDuctwayPipe does.
 */
#include "bluetooth/server/audio/pipe/audio_ductway_provider.h"

#include "platform/log/log.h"

namespace kelp {
namespace {
const tessel::log::Logger kLog("com.corvex.bluetooth", "BTAudioDuctway");
} // namespace

AudioDuctwayProvider::AudioDuctwayProvider() : controller_(tessel::ductway::Controller::create()) {
    if (!controller_) {
        kLog.error("Failed to create a nexus provider");
        return;
    }
    kLog.notice("Creating ductway nexus with NEXUS_ATTR_SLOT_BUF_SIZE: %llu, NEXUS_ATTR_RX_RINGS: %llu, "
                "NEXUS_ATTR_TX_RINGS: %llu, NEXUS_ATTR_TX_SLOTS: %llu, NEXUS_ATTR_RX_SLOTS: %llu",
                static_cast<unsigned long long>(kSlotBufferSize), 1ull, 1ull,
                static_cast<unsigned long long>(kSlots), static_cast<unsigned long long>(kSlots));
    tessel::ductway::NexusAttributes attributes;
    attributes.slotBufferSize = kSlotBufferSize;
    attributes.rxRings = 1;
    attributes.txRings = 1;
    attributes.txSlots = kSlots;
    attributes.rxSlots = kSlots;
    // On failure the controller stays in place while registered_ remains false, so a non-null
    // controller alone does not mean that instances can be allocated from providerId_.
    const int error = controller_->registerProvider(attributes, kProviderName, 0, &providerId_);
    if (error != 0) kLog.error("Failed to register the audio pipe nexus provider (%d)", error);
    else registered_ = true;
}

} // namespace kelp
