/*
 * Links a hands-free audio device to the plug-in protocol. The setters hand their value to the
 * base class's setBool or setInt32 under a fixed key, while the two handlers pick out the one
 * property and the one command that concern the gateway, check the value and call listener_. Other
 * keys and ids go on to AudioDevice, and a value that fails its check is dropped without a call to
 * the listener.
 */
#include "bluetooth/server/audio/devices/hfp_audio_device.h"
#include "bluetooth/server/audio/devices/audio_log.h"

#include "bluetooth/server/audio/devices/audio_plugin_protocol.h"

namespace kelp {

namespace prim = tessel::prim;
using namespace audio;

HFPAudioDevice::HFPAudioDevice(HFPAudioDeviceListener* listener, AudioDeviceManager* manager)
    : AudioDevice(kDeviceTypeHFP, manager), listener_(listener) {}

void HFPAudioDevice::setScoIsEnabled(bool value) { setBool(kPropScoIsEnabled, value); }
void HFPAudioDevice::setECNRIsEnabled(bool value) { setBool(kPropECNRIsEnabled, value); }
void HFPAudioDevice::setNRLevel(int32_t value) { setInt32(kPropNRLevel, value); }
void HFPAudioDevice::setCategory(int32_t value) { setInt32(kPropCategory, value); }
void HFPAudioDevice::setEQSettingID(int32_t value) { setInt32(kPropEQSettingID, value); }
void HFPAudioDevice::setNBSSupport(bool value) { setBool(kPropNBSSupport, value); }
void HFPAudioDevice::setWBSSupport(bool value) { setBool(kPropWBSSupport, value); }
void HFPAudioDevice::setAllowSCOForTBT(bool value) { setBool(kPropAllowSCOForTBT, value); }
void HFPAudioDevice::setUWBSSupport(bool value) { setBool(kPropUWBSSupport, value); }
void HFPAudioDevice::setDSPOffload(bool value) { setBool(kPropDSPOffload, value); }

void HFPAudioDevice::readHandler(const uint8_t*, size_t size) {
    kAudioLog.notice("HFPAudioDevice readHandler called on data of size %lu", static_cast<unsigned long>(size));
}

void HFPAudioDevice::handlePropertyUpdate(const std::string& key, const prim::Ref<prim::Value>& value) {
    if (key != kPropAllowSCOForTBT) return AudioDevice::handlePropertyUpdate(key, value);
    bool allow = false;
    // The listener is called only if pluginBool accepts the value, so the false above never stands
    // in for a bad one.
    if (!pluginBool(key, value, &allow)) return;
    listener_->setAllowScoForTBT(this, allow);
}

void HFPAudioDevice::handleCommand(uint32_t id, const prim::Ref<prim::Value>& value) {
    if (id != kMsgScoRouteRequest) return AudioDevice::handleCommand(id, value);
    // Every key is optional; one that is there must hold a 32-bit integer.
    int32_t fields[3] = {0, 0, 8000};
    const char* keys[3] = {kPropScoDataSource, kPropScoRouteReason, kPropScoSampleRate};
    // A null value leaves request null as well: the loop is skipped and the listener gets the
    // defaults 0, 0 and 8000.
    auto request = prim::cast<prim::Dictionary>(value);
    if (value && !request) {
        kAudioLog.error("SCO route request without a dictionary, ignored");
        return;
    }
    // The listener is called after the loop, so one bad field drops the whole request. A
    // dictionary with just kPropScoSampleRate at 16000 gives 0, 0 and 16000.
    for (int i = 0; request && i < 3; ++i) {
        prim::Ref<prim::Value> field = request->get(keys[i]);
        if (field && !AudioValueAsInt32(field, &fields[i])) {
            kAudioLog.error("SCO route request with a bad %{public}s, ignored", keys[i]);
            return;
        }
    }
    listener_->requestScoRoute(this, fields[0], fields[1], fields[2]);
}

} // namespace kelp
