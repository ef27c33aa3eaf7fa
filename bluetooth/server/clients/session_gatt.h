// What the client sessions ask of the GATT side above this layer: the
// gateway's client operations on a remote device and its cached database,
// the local GATT server's MTU and built-in services, and starting both with
// the first session. gatt installs one (InstallSessionGatt, in
// gatt/gatt_sessions.h), from kelpd's start-up before its own session
// attaches and from the server's test start. The bodies here answer as a
// daemon whose GATT side has not started: no device has a GATT link, every
// handle is refused, nothing is cached, the default MTU, no built-in service.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bluetooth/server/core/byte_buffer.h"
#include "bluetooth/server/le/le_scan_agent.h"
#include "bluetooth/server/core/uuid_value.h"

namespace kelp {

// The gateway's answer for a device that has no GATT link record.
inline constexpr int32_t kGattNoLinkRecord = 312;
// The ATT MTU of a link that exchanged none.
inline constexpr uint16_t kSessionGattDefaultMtu = 23;

class SessionGatt {
public:
    virtual ~SessionGatt() = default;

    // The session manager's start, on the first attach: the local server
    // and the gateway join the stack's events.
    virtual void start() {}

    // The client operations (Shoalkit queue): 0 queued, or an error answered
    // at once; the completion reaches the application manager with the
    // session and the context.
    virtual int32_t findAllPrimaryServices(void* session, const LePeerId& device, uintptr_t context);
    virtual int32_t findPrimaryServicesByUuids(void* session, const LePeerId& device,
                                               const std::vector<UuidValue>& uuids, uintptr_t context);
    virtual int32_t findIncludedServices(void* session, const LePeerId& device, uint16_t start, uint16_t end,
                                         uintptr_t context);
    virtual int32_t findAllCharacteristics(void* session, const LePeerId& device, uint16_t start, uint16_t end,
                                           uintptr_t context);
    virtual int32_t findAllDescriptors(void* session, const LePeerId& device, uint16_t characteristicHandle,
                                       uintptr_t context);
    virtual int32_t readCharacteristicValue(void* session, const LePeerId& device, uint16_t characteristicHandle,
                                            uint16_t valueHandle, uintptr_t context);
    virtual int32_t readDescriptorValue(void* session, const LePeerId& device, uint16_t handle, uintptr_t context);
    virtual int32_t writeCharacteristicValue(void* session, const LePeerId& device, bool withResponse,
                                             uint16_t characteristicHandle, uint16_t valueHandle,
                                             RefPtr<ByteBuffer> value, uintptr_t context);
    virtual int32_t writeDescriptorValue(void* session, const LePeerId& device, uint16_t handle,
                                         RefPtr<ByteBuffer> value, uintptr_t context);
    virtual int32_t setSubscription(void* session, const LePeerId& device, uint16_t characteristicHandle, bool enable,
                                    uintptr_t context);
    // Writes the device's GAP name; no completion is asked for.
    virtual int32_t setGapName(void* session, const LePeerId& device, const std::string& name);

    // True when the service holding the handle is restricted, or when the
    // device or its service is not known.
    virtual bool isRestrictedHandle(const LePeerId& device, uint16_t handle);
    // The device's cached database holds a service of one of the UUIDs.
    virtual bool isServiceCached(const LePeerId& device, const std::vector<UuidValue>& services);
    // The local server's MTU with a connected central.
    virtual uint16_t mtuForDevice(const LePeerId& device);
    // One of the services the local server publishes itself.
    virtual bool isBuiltInService(const UuidValue& uuid);
};

// Installs the GATT side (null: none again); not owned.
void SetSessionGatt(SessionGatt* gatt);
// The one installed, else the bodies above.
SessionGatt& GetSessionGatt();

} // namespace kelp
