// Refreshable braille displays over an RFCOMM serial link. The profile
// connects to a display's serial port service (or, where the platform runs
// a Braille server, accepts the display's connection) and offers each link
// to the screen reader as a pseudo-terminal: what the display sends is
// written into the terminal, what the screen reader writes there goes to
// the display, one write per device at a time (the terminal is not read
// again until the link's write completed).
//
// The stack's callbacks run on the stack thread with the stack lock held;
// the terminals are read on the handler's own queue, which takes the stack
// lock to write to the link.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "bluetooth/server/controller/com_port_handler.h"
#include "bluetooth/server/services/profile.h"
#include "bluetooth/server/services/service.h"
#include "bluetooth/stack/support/support.h"

namespace kelp {

class Device;

inline constexpr uint32_t kServiceMaskBrailleDisplay = 0x2000;
// RFCOMM link parameters of a display: the frame size and a buffer of
// fifteen frames, which is also the most one terminal read hands over.
inline constexpr uint16_t kBrailleFrameSize = 1007;
inline constexpr uint32_t kBrailleBufferSize = 15105;
inline constexpr int32_t kBrailleNoService = 305;

class BrailleProfile : public Profile, public ComPortHandler {
public:
    static BrailleProfile* instance();
    ~BrailleProfile() override;

    // ---- Profile ----
    int32_t registerWithStack() override;
    int32_t deregisterFromStack() override;
    int32_t cleanup() override;
    // 0, 1 (no device) or 305 (no usable serial port record, refused).
    int32_t connectDevice(Device* device) override;
    int32_t disconnectDevice(Device* device) override;

    // ---- ComPortHandler: what the screen reader wrote ----
    bool deliverToStack(uint64_t link, const uint8_t* bytes, size_t length) override;
    // Under the stack lock, to the device's link; reading resumes when the
    // write completes (or at once when it cannot start).
    bool sendToDevice(Device* device, const uint8_t* bytes, size_t length);

    // The device's pseudo-terminal, none without one.
    std::optional<std::string> portName(Device* device);
    // The RFCOMM channel of the device's serial port record (the first
    // RFCOMM member of its protocol list); false without one. `hasList`:
    // whether the record has a protocol list at all.
    static bool findRfcommChannel(Device* device, bool* hasList, uint8_t* channel);

    // The server channel and record handle (0 while none is registered).
    uint8_t serverChannel() const { return serverChannel_; }
    uint32_t recordHandle() const { return recordHandle_; }

    // Whether the platform runs a Braille server (a test may say so).
    void setServerCapabilityForTesting(std::function<bool()> source) { capability_ = std::move(source); }

    // ---- The stack's reports (stack thread, stack lock held) ----
    void incomingConnection(const uint8_t* address, uint16_t handle);
    void connectConfirmed(uint16_t handle, ZB_STATUS status);
    void dataReceived(uint16_t handle, const uint8_t* data, uint16_t length);
    void writeCompleted(uint16_t handle, ZB_STATUS status);
    void disconnected(uint16_t handle, ZB_STATUS reason);

private:
    BrailleProfile();
    bool serverCapability();
    // Completes the connection: a failed link with its mapped status, a
    // good one once its pseudo-terminal is open.
    void openSerialPort(Device* device, ZB_STATUS status);
    void resumePortReading(Device* device);

    std::function<bool()> capability_;
    uint32_t recordHandle_ = 0;
    uint8_t serverChannel_ = 0;
};

class BrailleService : public Service {
public:
    static BrailleService* instance();

    // Supported (4) when the device's records hold a serial port record
    // with a protocol list, else Unsupported (1).
    void updateServiceSupport(Device* device) override;
    std::string getPortName(Device* device) override;
    std::optional<std::string> serialPortPath(Device* device);

private:
    BrailleService();
};

} // namespace kelp
