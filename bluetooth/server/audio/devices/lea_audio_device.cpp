/*
 * Passes an LE audio device's two plug-in commands, codec selection and content type, to its
 * listener as 32-bit integers. Other commands go to AudioDevice.
 */
#include "bluetooth/server/audio/devices/lea_audio_device.h"
#include "bluetooth/server/audio/devices/audio_log.h"

#include "bluetooth/server/audio/devices/audio_plugin_protocol.h"

namespace kelp {

namespace prim = tessel::prim;
using namespace audio;

LEAAudioDevice::LEAAudioDevice(LEAAudioDeviceListener* listener, AudioDeviceManager* manager)
    : AudioDevice(kDeviceTypeLEA, manager), listener_(listener) {
    setVolumeIsAbsolute(true);
}

void LEAAudioDevice::readHandler(const uint8_t*, size_t size) {
    kAudioLog.notice("LEAAudioDevice readHandler called on data of size %lu", static_cast<unsigned long>(size));
}

void LEAAudioDevice::handleCommand(uint32_t id, const prim::Ref<prim::Value>& value) {
    // Only these two ids get past this line, which is why the plain else at the end can stand for
    // kMsgSetContentType. A third command needs its own branch there.
    if (id != kMsgSelectCodec && id != kMsgSetContentType) return AudioDevice::handleCommand(id, value);
    int32_t number = 0;
    if (!AudioValueAsInt32(value, &number)) {
        kAudioLog.error("Command %u without a 32-bit integer, ignored", id);
        return;
    }
    if (id == kMsgSelectCodec) listener_->selectCodec(this, number);
    else listener_->changeAudioContentType(this, number);
}

} // namespace kelp
