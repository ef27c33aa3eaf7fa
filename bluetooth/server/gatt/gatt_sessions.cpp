/*
 * Connects the session layer to the GATT gateway and the local GATT server through one SessionGatt
 * object. InstallSessionGatt hands that object a function that yields the gateway client and then
 * registers it. Remote discovery, reads, writes and subscriptions are forwarded to the gateway
 * with that client, and the gateway's result code is returned unchanged. Questions about the MTU
 * and built-in services go to the local server instead.
 */
#include "bluetooth/server/gatt/gatt_sessions.h"

#include "bluetooth/server/clients/session_gatt.h"
#include "bluetooth/server/gatt/gatt_gateway.h"
#include "bluetooth/server/gatt/gatt_server.h"

namespace kelp {

namespace {

class GatewaySessionGatt final : public SessionGatt {
public:
    // Set by InstallSessionGatt before the object is registered. While it is null, requests go out
    // with a null client.
    GattGatewayClient* (*clientOf)() = nullptr;

    // The server is initialized before the gateway instance is first asked for here; keep that
    // order when adding to the startup.
    void start() override {
        GattServer::instance()->initialize();
        (void)GattGateway::instance(); // joins the tracker and the stack's events
    }

    int32_t findAllPrimaryServices(void* session, const LePeerId& device, uintptr_t context) override {
        return gateway().findAllPrimaryServices(client(), session, device, context);
    }
    int32_t findPrimaryServicesByUuids(void* session, const LePeerId& device, const std::vector<UuidValue>& uuids,
                                       uintptr_t context) override {
        return gateway().findPrimaryServicesByUuids(client(), session, device, uuids, context);
    }
    int32_t findIncludedServices(void* session, const LePeerId& device, uint16_t start, uint16_t end,
                                 uintptr_t context) override {
        return gateway().findIncludedServices(client(), session, device, start, end, context);
    }
    int32_t findAllCharacteristics(void* session, const LePeerId& device, uint16_t start, uint16_t end,
                                   uintptr_t context) override {
        return gateway().findAllCharacteristics(client(), session, device, start, end, context);
    }
    int32_t findAllDescriptors(void* session, const LePeerId& device, uint16_t characteristicHandle,
                               uintptr_t context) override {
        return gateway().findAllDescriptors(client(), session, device, characteristicHandle, context);
    }
    int32_t readCharacteristicValue(void* session, const LePeerId& device, uint16_t characteristicHandle,
                                    uint16_t valueHandle, uintptr_t context) override {
        return gateway().readCharacteristicValue(client(), session, device, characteristicHandle, valueHandle,
                                                 context);
    }
    int32_t readDescriptorValue(void* session, const LePeerId& device, uint16_t handle, uintptr_t context) override {
        return gateway().readDescriptorValue(client(), session, device, handle, context);
    }
    // The caller's reference to the value is moved on to the gateway, so value must not be used
    // here after the call.
    int32_t writeCharacteristicValue(void* session, const LePeerId& device, bool withResponse,
                                     uint16_t characteristicHandle, uint16_t valueHandle, RefPtr<ByteBuffer> value,
                                     uintptr_t context) override {
        return gateway().writeCharacteristicValue(client(), session, device, withResponse, characteristicHandle,
                                                  valueHandle, std::move(value), context);
    }
    int32_t writeDescriptorValue(void* session, const LePeerId& device, uint16_t handle, RefPtr<ByteBuffer> value,
                                 uintptr_t context) override {
        return gateway().writeDescriptorValue(client(), session, device, handle, std::move(value), context);
    }
    int32_t setSubscription(void* session, const LePeerId& device, uint16_t characteristicHandle, bool enable,
                            uintptr_t context) override {
        return gateway().setSubscription(client(), session, device, characteristicHandle, enable, context);
    }
    // Unlike the other requests this one passes a null client and a context of 0, as the interface
    // gives it no context to hand back.
    int32_t setGapName(void* session, const LePeerId& device, const std::string& name) override {
        return gateway().setGapName(nullptr, session, device, name, 0);
    }

    bool isRestrictedHandle(const LePeerId& device, uint16_t handle) override {
        return gateway().isRestrictedHandle(device, handle);
    }
    bool isServiceCached(const LePeerId& device, const std::vector<UuidValue>& services) override {
        return gateway().isServiceCached(device, services);
    }
    // Answered from the server's session table, so a device without an ATT session yields
    // kDefaultMtu.
    uint16_t mtuForDevice(const LePeerId& device) override { return GattServer::instance()->getMtuForDevice(device); }
    bool isBuiltInService(const UuidValue& uuid) override { return GattServer::instance()->isBuiltInService(uuid); }

private:
    static GattGateway& gateway() { return *GattGateway::instance(); }
    // The function is called anew for each request, so a client that changes between requests is
    // picked up without installing again.
    GattGatewayClient* client() const { return clientOf ? clientOf() : nullptr; }
};

} // namespace

// The object is static because SetSessionGatt is given its address, which must stay valid after
// this function returns. A second call reuses the same object and only replaces the client
// function.
void InstallSessionGatt(GattGatewayClient* (*client)()) {
    static GatewaySessionGatt gatt;
    gatt.clientOf = client;
    SetSessionGatt(&gatt);
}

} // namespace kelp
