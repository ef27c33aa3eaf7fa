/*
 * Forwards the requests of the LE audio profile to the stack, the LE managers, the controller and
 * the daemon. The control calls on a link hold the stack lock for that one call and hand back its
 * result, so two calls in a row are not atomic. Timers go to the service's queue and stack events
 * to the LE client queue, so the code they run needs a lock of its own.
 */
#include "bluetooth/server/audio/lea/lea_environment.h"

#include <cstdio>

#include "bluetooth/server/audio/devices/lea_audio_device.h"
#include "bluetooth/server/audio/lea/lea_send_thread.h"
#include "bluetooth/server/audio/lea/lea_service.h"
#include "bluetooth/server/clients/le_server_endpoint.h"
#include "bluetooth/server/controller/bluetooth_controller.h"
#include "bluetooth/server/core/daemon_server.h"
#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/core/platform_capabilities.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/le/le_connection_manager.h"
#include "bluetooth/server/le/le_device_manager.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/le/le_stack.h"

namespace kelp {

// Created on first use and never deleted, so the raw pointer stays valid until the process ends.
// The language runs this construction once even when several threads arrive together.
LEAEnvironment* LEAEnvironment::daemon() {
    static LEAEnvironment* environment = new LEAEnvironment();
    return environment;
}

int32_t LEAEnvironment::sendVersion(ZB_HCI_CONNECTION* link, uint16_t version, uint16_t company, uint16_t hardware,
                                    uint16_t software) {
    StackLockGuard lock;
    return LEA_SendVersion(link, version, company, hardware, software);
}

int32_t LEAEnvironment::sendSelectCodec(ZB_HCI_CONNECTION* link, uint8_t codec, uint8_t packedSize, uint8_t interval,
                                        uint8_t contentType) {
    // The stack gets these four values as one payload, so their order here is the order it
    // receives.
    const uint8_t payload[4] = {codec, packedSize, interval, contentType};
    StackLockGuard lock;
    return LEA_SendSelectCodec(link, payload);
}

int32_t LEAEnvironment::sendStartStream(ZB_HCI_CONNECTION* link, bool longForm, uint8_t kind, uint16_t value,
                                        uint8_t kept) {
    StackLockGuard lock;
    return LEA_SendStartStream(link, longForm, kind, value, kept);
}

int32_t LEAEnvironment::sendStopStream(ZB_HCI_CONNECTION* link) {
    StackLockGuard lock;
    return LEA_SendStopStream(link);
}

int32_t LEAEnvironment::sendPassthrough(ZB_HCI_CONNECTION* link, const uint8_t* bytes, size_t length) {
    StackLockGuard lock;
    return LEA_SendPassthrough(link, bytes, uint8_t(length));
}

int32_t LEAEnvironment::sendError(ZB_HCI_CONNECTION* link, uint8_t opcode, uint16_t code) {
    StackLockGuard lock;
    return LEA_SendError(link, opcode, code);
}

int32_t LEAEnvironment::sendSetVolume(ZB_HCI_CONNECTION* link, uint8_t volume) {
    StackLockGuard lock;
    return LEA_SendSetVolume(link, volume);
}

void LEAEnvironment::flushAudioQueue() {
    StackLockGuard lock;
    LEA_FlushAudioQueue();
}

int32_t LEAEnvironment::requestConnectionInterval(ZB_HCI_CONNECTION* link, uint16_t interval) {
    StackLockGuard lock;
    return LEA_UpdateConnection(link, interval);
}

int32_t LEAEnvironment::refreshEncryption(ZB_HCI_CONNECTION* link) {
    StackLockGuard lock;
    return LEA_RestartEncryption(link);
}

int32_t LEAEnvironment::disconnect(ZB_HCI_CONNECTION* link) {
    StackLockGuard lock;
    return LEA_Disconnect(link);
}

bool LEAEnvironment::connectionIntervalIs(ZB_HCI_CONNECTION* link, uint16_t interval) {
    StackLockGuard lock;
    return LE_ConnectionHasInterval(link, interval);
}

// The answer holds only while the lock is held: room seen here may be gone by the time sendAudio()
// takes the lock again.
bool LEAEnvironment::hasQueueRoom(int32_t count) {
    StackLockGuard lock;
    return LEA_CanQueueAudio(count);
}

int32_t LEAEnvironment::sendAudio(ZB_HCI_CONNECTION* link, const uint8_t* payload, size_t length, uint8_t sequence,
                                  bool throughQueue) {
    StackLockGuard lock;
    return LEA_SendAudio(link, payload, uint16_t(length), sequence, throughQueue);
}

std::optional<LeDeviceUuid> LEAEnvironment::deviceForConnection(ZB_HCI_CONNECTION* link) {
    return LeConnectionManager::instance()->getDeviceForConnection(link);
}

bool LEAEnvironment::hasTag(const LeDeviceUuid& device, const std::string& tag) {
    return LeDeviceManager::instance()->hasTag(device, tag);
}

std::string LEAEnvironment::deviceName(const LeDeviceUuid& device) { return LeDeviceManager::instance()->getName(device); }

void LEAEnvironment::connectOnce(const LeDeviceUuid& device) { LeServerEndpoint::instance()->connectOnce(device); }

// Without a controller the status is 1 and *size is left as it was, so the status must be checked
// before the size is read.
int32_t LEAEnvironment::readLeAudioBufferSize(uint32_t* size) {
    BluetoothController* controller = BluetoothController::instance();
    return controller != nullptr ? controller->readLeAudioBufferSize(size) : 1;
}

// Copies the handle out under the stack lock, then runs the controller command without holding it.
// A missing controller, a null link or a link that is no longer LE gives 1.
int32_t LEAEnvironment::setLeAudioMode(ZB_HCI_CONNECTION* link, uint8_t streamMode, bool secondary, bool wait) {
    BluetoothController* controller = BluetoothController::instance();
    if (controller == nullptr || link == nullptr) return 1;
    uint16_t handle;
    {
        // The session may outlive its link until the disconnection reaches
        // the profile: only a live link's record is read.
        StackLockGuard lock;
        if (!ZB_HCI_IsLeConnection(link)) return 1;
        handle = link->lmHandle;
    }
    return controller->setLeAudioStreamMode(handle, streamMode, secondary ? 1 : 0, wait);
}

bool LEAEnvironment::audioCapableBcm() { return ChipsetIsAudioCapableBcm(); }

void LEAEnvironment::setLeaStreaming(bool on) { DaemonServer::instance()->setLeaStreaming(on); }

// A setting that cannot be read counts as off.
bool LEAEnvironment::ignoreCertacc() {
    bool value = false;
    return DebugSettings::instance()->getBool("LEA", "IgnoreCertacc", &value) && value;
}

uint16_t LEAEnvironment::hardwareVersion() { return HardwareModelNumber(); }

uint16_t LEAEnvironment::softwareVersion() {
    std::string text;
    if (PlatformCapabilities::instance()->osVersion(&text) != 0) return LEAPackSoftwareVersion("");
    return LEAPackSoftwareVersion(text);
}

// The device is handed over as a raw pointer: the caller owns it and has to get it closed.
LEAAudioDevice* LEAEnvironment::createDevice(LEAAudioDeviceListener* listener) { return new LEAAudioDevice(listener); }

void LEAEnvironment::startSendThread(LEASendThread* thread) { thread->start(); }

// Returns no handle, so a block cannot be cancelled. The caller must recognise one that comes too
// late, as the profile does with its timer ids.
void LEAEnvironment::schedule(uint64_t milliseconds, std::function<void()> block) {
    LEAService::instance()->getQueue()->asyncAfter(milliseconds, std::move(block));
}

void LEAEnvironment::post(std::function<void()> block) { GetShoalkitQueue()->async(std::move(block)); }

// "14.5.1" becomes 14 x 256 + 5 x 16 + 1 = 3665. "13.12" becomes 3328 + 2 x 16 = 3360, since only
// the last digit of the minor number is kept.
uint16_t LEAPackSoftwareVersion(const std::string& text) {
    unsigned major = 0, minor = 0, extra = 0;
    char tail = 0;
    // The %c catches text behind the third number: "14.5.1b" fills four fields and is turned down
    // below.
    const int fields = std::sscanf(text.c_str(), "%u.%u.%u%c", &major, &minor, &extra, &tail);
    // The limits keep the parts apart: a major above 255 would not fit in the 16 bits, and an
    // extra above 15 would run into the minor digit.
    if (fields < 2 || fields > 3 || major > 255 || extra > 15) return 288;
    if (fields == 2) extra = 0;
    return uint16_t(major * 256 + (minor % 10) * 16 + extra);
}

} // namespace kelp
