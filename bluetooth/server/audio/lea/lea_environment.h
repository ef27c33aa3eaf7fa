// What the LE audio profile reaches outside itself: the LE audio control
// operations of the stack, the LE managers, the controller's vendor
// commands, the daemon and the service's timers. The daemon's environment
// (LEAEnvironment::daemon()) calls the real ones, each stack call under
// the stack lock; tests replace it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "bluetooth/server/le/le_device.h"

struct ZB_HCI_CONNECTION;

namespace kelp {

class LEAAudioDevice;
class LEAAudioDeviceListener;
class LEASendThread;

class LEAEnvironment {
public:
    virtual ~LEAEnvironment() = default;
    static LEAEnvironment* daemon();

    // ---- LE audio control (each under the stack lock; stack statuses)
    virtual int32_t sendVersion(ZB_HCI_CONNECTION* link, uint16_t version, uint16_t company, uint16_t hardware,
                                uint16_t software);
    virtual int32_t sendSelectCodec(ZB_HCI_CONNECTION* link, uint8_t codec, uint8_t packedSize, uint8_t interval,
                                    uint8_t contentType);
    virtual int32_t sendStartStream(ZB_HCI_CONNECTION* link, bool longForm, uint8_t kind, uint16_t value,
                                    uint8_t kept);
    virtual int32_t sendStopStream(ZB_HCI_CONNECTION* link);
    virtual int32_t sendPassthrough(ZB_HCI_CONNECTION* link, const uint8_t* bytes, size_t length);
    virtual int32_t sendError(ZB_HCI_CONNECTION* link, uint8_t opcode, uint16_t code);
    virtual int32_t sendSetVolume(ZB_HCI_CONNECTION* link, uint8_t volume);
    virtual void flushAudioQueue();
    virtual int32_t requestConnectionInterval(ZB_HCI_CONNECTION* link, uint16_t interval);
    virtual int32_t refreshEncryption(ZB_HCI_CONNECTION* link);
    virtual int32_t disconnect(ZB_HCI_CONNECTION* link);
    virtual bool connectionIntervalIs(ZB_HCI_CONNECTION* link, uint16_t interval);
    // The send thread's: room for `count` packets on the audio queue, and
    // one packet out (the stack adds the sequence number byte).
    virtual bool hasQueueRoom(int32_t count);
    virtual int32_t sendAudio(ZB_HCI_CONNECTION* link, const uint8_t* payload, size_t length, uint8_t sequence,
                              bool throughQueue);

    // ---- LE managers
    virtual std::optional<LeDeviceUuid> deviceForConnection(ZB_HCI_CONNECTION* link);
    virtual bool hasTag(const LeDeviceUuid& device, const std::string& tag);
    virtual std::string deviceName(const LeDeviceUuid& device);
    // The outside LE server authenticates the accessory.
    virtual void connectOnce(const LeDeviceUuid& device);

    // ---- Controller
    virtual int32_t readLeAudioBufferSize(uint32_t* size);
    virtual int32_t setLeAudioMode(ZB_HCI_CONNECTION* link, uint8_t streamMode, bool secondary, bool wait);
    virtual bool audioCapableBcm();

    // ---- Daemon
    virtual void setLeaStreaming(bool on);
    // The debug setting "LEA"/"IgnoreCertacc".
    virtual bool ignoreCertacc();
    virtual uint16_t hardwareVersion();
    virtual uint16_t softwareVersion();
    virtual LEAAudioDevice* createDevice(LEAAudioDeviceListener* listener);
    // Starts a new send thread (tests drive its cycles themselves).
    virtual void startSendThread(LEASendThread* thread);
    // A one-shot timer on the LE audio service's work queue.
    virtual void schedule(uint64_t milliseconds, std::function<void()> block);
    // A stack event's handler on the LE client queue.
    virtual void post(std::function<void()> block);
};

// The running system version in 16 bits: major x 256 + (minor mod 10) x 16
// + the extra number; 288 for text that does not read as a version.
uint16_t LEAPackSoftwareVersion(const std::string& text);

} // namespace kelp
