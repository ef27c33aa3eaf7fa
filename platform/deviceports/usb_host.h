// USB host access: USB devices as registry services of class
// "IOUSBHostDevice", and a device interface over which a program opens one,
// reads its configurations, selects one, opens its interfaces and moves
// data: control requests, bulk and interrupt transfers, isochronous writes
// scheduled by frame number.
//
// There is no USB bus here. A device is a simulated-driver process that
// serves a DeviceServer (below): it publishes the device's service with the
// registry properties a host reads ("USB Product Name", "idVendor", …) and
// answers the device interface's calls over the ordinary user-client
// machinery (driver.h, user_client.h).
//
//   auto devs = matchingServices(Matching::byClass(usb::kDeviceClassName));
//   std::shared_ptr<usb::Device> dev;  usb::Device::create(devs[0], &dev);
//   dev->setEventTarget(Target::runLoop(loop));
//   dev->open();  dev->setConfiguration(cfg.value);
//   std::shared_ptr<usb::Interface> ifc;  dev->openInterface(0, &ifc);
//   ifc->readPipe(0x81, 320, [](Return status, std::vector<uint8_t> bytes) { ... });
//
// Transfers are asynchronous: the call queues the transfer and returns; its
// completion runs later on the event target (a run loop or a queue) of the
// interface (or of the device for control requests). Transfers on one pipe
// run in the order queued, one at a time; pipes do not wait for each other.
// Closing ends the transfers still waiting with kReturnNotOpen.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/deviceports/deviceports.h"

namespace tessel::deviceports::usb {

// ---- Registry -------------------------------------------------------------------
inline constexpr const char* kDeviceClassName = "IOUSBHostDevice";
inline constexpr const char* kVendorNameKey = "USB Vendor Name";
inline constexpr const char* kProductNameKey = "USB Product Name";
inline constexpr const char* kVendorIdKey = "idVendor";
inline constexpr const char* kProductIdKey = "idProduct";
inline constexpr const char* kDeviceClassKey = "bDeviceClass";
inline constexpr const char* kLocationIdKey = "locationID";

// ---- Descriptors (USB 2.0, chapter 9) ----------------------------------------------
enum TransferType : uint8_t { kTransferControl = 0, kTransferIsochronous = 1, kTransferBulk = 2, kTransferInterrupt = 3 };
// Direction bit of an endpoint address.
inline constexpr uint8_t kEndpointIn = 0x80;

struct EndpointDescriptor {
    uint8_t address = 0;      // direction in bit 7
    uint8_t transferType = 0; // TransferType
    uint16_t maxPacketSize = 0;
    uint8_t interval = 0;
};

// One alternate setting of one interface.
struct InterfaceDescriptor {
    uint8_t number = 0;
    uint8_t alternate = 0;
    uint8_t interfaceClass = 0;
    uint8_t subClass = 0;
    uint8_t protocol = 0;
    std::vector<EndpointDescriptor> endpoints;
};

struct ConfigurationDescriptor {
    uint8_t value = 1;
    std::vector<InterfaceDescriptor> interfaces; // every alternate setting
};

// What a simulated device is.
struct DeviceDescription {
    std::string name;        // registry name of the service
    std::string vendorName;
    std::string productName;
    uint16_t idVendor = 0;
    uint16_t idProduct = 0;
    uint8_t deviceClass = 0;
    uint32_t locationId = 0;
    uint32_t frameListTime = 1000; // microseconds per bus frame (1000 full speed, 125 high speed)
    std::vector<ConfigurationDescriptor> configurations;
};

// A setup packet.
struct DeviceRequest {
    uint8_t requestType = 0; // bmRequestType: direction in bit 7
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint16_t length = 0;
};

// Status, and the bytes read (empty for writes).
using TransferCompletion = std::function<void(Return status, std::vector<uint8_t> bytes)>;

// At most this many frames per isochronous write.
inline constexpr size_t kMaxIsochFrames = 14;

// ---- Host side ----------------------------------------------------------------------
class Interface;

class Device : public std::enable_shared_from_this<Device> {
public:
    // The device interface of a service of class kDeviceClassName.
    // kReturnBadArgument: invalid entry or another class; kReturnUnsupported:
    // no driver endpoint; the user client's open errors otherwise.
    static Return create(const Entry& service, std::shared_ptr<Device>* out);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Registry name ("unknown" when it has none) and properties.
    std::string name() const;
    uint32_t location() const;
    uint16_t vendor() const;
    uint16_t product() const;
    const Entry& service() const;

    // Where control-request completions run, and pipe completions of
    // interfaces without a target of their own.
    void setEventTarget(Target target);

    // kReturnExclusiveAccess when another program has it open.
    Return open();
    // Ends waiting transfers (kReturnNotOpen) and closes the connection.
    void close();
    bool isOpen() const;

    Return configurationCount(uint8_t* count);
    // kReturnNotFound past the last.
    Return configuration(uint8_t index, ConfigurationDescriptor* out);
    // By configuration value.
    Return setConfiguration(uint8_t value);
    // The interface `number` of the selected configuration, alternate 0.
    Return openInterface(uint8_t number, std::shared_ptr<Interface>* out);

    // A control transfer on the default pipe. For an IN request the
    // completion carries at most request.length bytes; for OUT, `data` holds
    // request.length bytes.
    Return deviceRequest(const DeviceRequest& request, std::vector<uint8_t> data, TransferCompletion completion);

    // The bus's current frame and its frame duration in microseconds.
    Return busFrameNumber(uint64_t* frame);
    Return frameListTime(uint32_t* microseconds);

    struct Impl;

private:
    Device() = default;
    friend class Interface;
    std::shared_ptr<Impl> impl_;
};

class Interface {
public:
    ~Interface();
    uint8_t number() const;
    uint8_t alternate() const;
    // The endpoints of the current alternate setting.
    std::vector<EndpointDescriptor> endpoints() const;
    void setEventTarget(Target target);
    Return setAlternate(uint8_t alternate);

    // Bulk or interrupt IN: completes with at most `capacity` bytes, once
    // the device has sent some.
    Return readPipe(uint8_t address, uint32_t capacity, TransferCompletion completion);
    // Bulk or interrupt OUT.
    Return writePipe(uint8_t address, std::vector<uint8_t> bytes, TransferCompletion completion);
    // Isochronous OUT: `frameLengths` (at most kMaxIsochFrames) cut `bytes`
    // into one packet per frame from `frameStart` on; they must add up to
    // bytes.size().
    Return writeIsochPipe(uint8_t address, std::vector<uint8_t> bytes, uint64_t frameStart,
                          std::vector<uint16_t> frameLengths, TransferCompletion completion);
    void close();

    struct Impl;

private:
    friend class Device;
    Interface() = default;
    std::shared_ptr<Impl> impl_;
};

// ---- Device side (simulated drivers) --------------------------------------------------

// What the device does with the host's transfers; called on the server's
// thread, so they should hand the work on quickly.
struct DeviceHandlers {
    // A control request; for IN requests fill `in` (at most request.length).
    std::function<Return(const DeviceRequest& request, const std::vector<uint8_t>& data, std::vector<uint8_t>* in)>
        control;
    // Bytes on a bulk or interrupt OUT endpoint.
    std::function<Return(uint8_t address, std::vector<uint8_t> bytes)> write;
    // An isochronous write: one packet per frame.
    std::function<Return(uint8_t address, uint64_t frameStart, const std::vector<uint16_t>& frameLengths,
                         std::vector<uint8_t> bytes)>
        isochWrite;
};

class DeviceServer {
public:
    // `endpoint`: the user-client endpoint name (file-name safe).
    DeviceServer(std::string endpoint, DeviceDescription description, DeviceHandlers handlers);
    ~DeviceServer();
    DeviceServer(const DeviceServer&) = delete;
    DeviceServer& operator=(const DeviceServer&) = delete;

    // Serves the endpoint and publishes the device's service.
    bool start();
    void stop();

    // One transfer's worth of bytes for the host on an IN endpoint: it
    // completes the host's next read (split over several reads when it is
    // larger than the read). Thread-safe.
    void sendIn(uint8_t address, std::vector<uint8_t> bytes);
    // Drops what the host has not read yet.
    void clearIn();
    // Whether a host has the device open.
    bool hostOpen() const;
    uint64_t frameNumber() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

} // namespace tessel::deviceports::usb
