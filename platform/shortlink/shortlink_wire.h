// The few messages of the Bluetooth daemon's session interface that the
// settings client sends, and checked readers of its answers. An answer
// comes from another process: every length, offset and count is checked
// against the bytes received before it is read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mach/message.h"

namespace tessel::shortlink::wire {

inline constexpr const char* kServiceName = "com.corvex.server.bluetooth";

// Routines of the session interface used here.
enum Routine : mach::MsgId {
    kAttach = 0xfa300,
    kDetach = 0xfa301,
    kLocalDeviceGetDefault = 0xfa302,
    kLocalDeviceAddCallbacks = 0xfa303,
    kLocalDeviceSetModulePower = 0xfa306,
    kLocalDeviceGetModulePower = 0xfa307,
    kLocalDeviceGetAddressString = 0xfa30a,
    kLocalDeviceSetDiscoverable = 0xfa30c,
    kLocalDeviceGetDiscoverable = 0xfa30d,
    kLocalDeviceGetConnectable = 0xfa30f,
    kLocalDeviceGetPairedDevices = 0xfa311,
    kLocalDeviceGetConnectedDevices = 0xfa313,
    kLocalDeviceIsScanning = 0xfa316,
    kDeviceGetAddressString = 0xfa33d,
    kDeviceGetDeviceClass = 0xfa33e,
    kDeviceGetClassOfDevice = 0xfa33f,
    kDeviceGetName = 0xfa341,
    kDeviceIsPaired = 0xfa347,
    kDeviceIsConnected = 0xfa34a,
};

// The local device's status callback and the events it carries.
inline constexpr mach::MsgId kLocalDeviceStatusCallback = 0xfa301;
enum LocalDeviceEvent : uint32_t {
    kEventPowerChanged = 0,
    kEventDiscoverabilityChanged = 2,
    kEventConnectabilityChanged = 3,
    kEventDiscoveryStarted = 6,
    kEventDiscoveryStopped = 7,
    kEventAdvertisingChanged = 8,
};

inline constexpr uint32_t kFlagYes = 0xFFFFFFFF;
inline constexpr uint32_t kModuleBluetooth = 1;
inline constexpr uint32_t kModulePowerOn = 0xFFFFFFFF;
inline constexpr uint32_t kModulePowerOff = 0;
// The most handles a list answer may give, and the longest text.
inline constexpr uint32_t kMaxListCount = 256;
inline constexpr uint32_t kMaxText = 512;
// The largest message of the interface.
inline constexpr mach::MsgSize kMaxMessageSize = 3676;

// A request: the header, descriptors (a port or one region), the NDR
// record and the in-line fields (numbers of 8 or 4 bytes, texts as offset
// word, count word and the bytes with their zero, padded to 4).
class Request {
public:
    explicit Request(mach::MsgId id) : id_(id) {}
    Request& u64(uint64_t v);
    Request& u32(uint32_t v);
    Request& text(std::string_view s);
    Request& port(mach::PortName name, mach::Disposition disposition);
    // Copied when the request is built; the bytes must outlive the send.
    Request& region(const void* data, uint32_t size);
    std::vector<uint8_t> build() const;

private:
    mach::MsgId id_;
    std::vector<uint8_t> fields_;
    bool hasPort_ = false;
    mach::PortName port_ = 0;
    mach::Disposition disposition_ = 0;
    const void* region_ = nullptr;
    uint32_t regionSize_ = 0;
};

// The major (bits 8-12) and minor (bits 2-7) device class of a class of device.
constexpr uint32_t majorDeviceClass(uint32_t classOfDevice) { return (classOfDevice >> 8) & 0x1f; }
constexpr uint32_t minorDeviceClass(uint32_t classOfDevice) { return (classOfDevice >> 2) & 0x3f; }

// ---- Answers: `message` is what arrived (header included, trailer not) ----
// The return code of a simple answer; 0 for a complex (successful) one;
// none for anything shorter than an answer.
std::optional<int32_t> returnCode(std::span<const uint8_t> message);
// A successful simple answer's 32-bit out-value (after the return code).
std::optional<uint32_t> u32Answer(std::span<const uint8_t> message);
std::optional<uint64_t> u64Answer(std::span<const uint8_t> message);
// A successful answer's first text.
std::optional<std::string> textAnswer(std::span<const uint8_t> message);
// The handles of a list answer, from its region (`region`: the bytes the
// region descriptor brought); none when it is not a well-formed list.
std::optional<std::vector<uint64_t>> listAnswer(std::span<const uint8_t> message, std::span<const uint8_t> region);
// The region descriptor of a complex answer: address and size; none when absent.
struct RegionRef {
    uint64_t address = 0;
    uint32_t size = 0;
};
std::optional<RegionRef> answerRegion(std::span<const uint8_t> message);
// The attach answer: the liveness port, then the session handle.
struct Attached {
    mach::PortName liveness = 0;
    uint64_t session = 0;
};
std::optional<Attached> attachAnswer(std::span<const uint8_t> message);
// The event of a local-device status callback; none for any other message.
std::optional<uint32_t> localDeviceEvent(std::span<const uint8_t> message);

} // namespace tessel::shortlink::wire
