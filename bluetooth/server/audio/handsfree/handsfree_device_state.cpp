/*
 * Backs the per-unit record: finds a unit's audio device by handle, lets its send thread go
 * without a double delete, and answers quirk questions from the device database.
 */
#include "bluetooth/server/audio/handsfree/handsfree_device_state.h"

#include "bluetooth/server/audio/devices/hfp_audio_device.h"
#include "bluetooth/server/audio/devices/hfp_send_thread.h"
#include "bluetooth/server/devices/device.h"

namespace kelp {

HFPAudioContext::HFPAudioContext() = default;
// A started send thread deletes itself: it must not be deleted again here.
HFPAudioContext::~HFPAudioContext() { dropSendThread(); }

void HFPAudioContext::dropSendThread() {
    // After release() the pointer is already null, so the reset below deletes only a thread that
    // was never started. A second call finds null and does nothing.
    if (sendThread && sendThread->started()) (void)sendThread.release();
    sendThread.reset();
}

HFPAudioDevice* HFPAudioContext::deviceForHandle(uint16_t handle) const {
    for (const Entry& entry : entries) {
        // A zero handle ends the search: entries behind it are not found, and asking for handle 0
        // gives null.
        if (entry.handle == 0) break;
        if (entry.handle == handle) return entry.device;
    }
    return nullptr;
}

HandsfreeDeviceState::HandsfreeDeviceState(Device* device, uint16_t handle, const std::array<uint8_t, 6>& address)
    : device_(device), handle_(handle), address_(address) {}

HandsfreeDeviceState::~HandsfreeDeviceState() { phonebookSession_.close(); }

namespace {
// On false the callers do not look at the entry and fall back to false or 0.
bool readEntry(Device* device, DeviceDatabaseEntry* entry) {
    return device != nullptr && device->getDeviceDatabaseEntry(entry);
}
} // namespace

bool HandsfreeDeviceState::isNoisyCarKit() const {
    DeviceDatabaseEntry entry;
    return readEntry(device_, &entry) && entry.quirk5;
}

bool HandsfreeDeviceState::needsAnswerWorkaround() const {
    DeviceDatabaseEntry entry;
    return readEntry(device_, &entry) && entry.quirk8;
}

int32_t HandsfreeDeviceState::extraDelayBeep() const {
    DeviceDatabaseEntry entry;
    return readEntry(device_, &entry) ? entry.extraDelayBeep : 0;
}

} // namespace kelp
