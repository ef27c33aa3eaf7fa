// PeripheralHub stand-in: the accessory framework's transport client. A
// transport (here Bluetooth) publishes an accessory connection with one
// endpoint per channel the accessory offers; applications open endpoints,
// which reaches the transport as a property change, and data moves through
// the endpoint both ways.
//
// The framework lives in this process: what an application does to an
// endpoint (open or close it, write to it) comes in through the calls of the
// "application side" below, which a test or a local consumer makes, and
// reaches the transport's handlers on the caller's thread. Identifiers are
// texts; an empty text is "none".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/primlib/values.h"

namespace tessel::peripheralhub {

namespace prim = tessel::prim;

inline constexpr int kTransportTypeBluetooth = 2;
inline constexpr int kProtocolAccessoryFirmware = 1;
inline constexpr int kProtocolExternalAccessory = 7;

// Accessory information keys.
inline constexpr const char* kPlbACCInfo_Name = "Name";
inline constexpr const char* kPlbACCInfo_Manufacturer = "Manufacturer";
inline constexpr const char* kPlbACCInfo_Model = "Model";
inline constexpr const char* kPlbACCInfo_SerialNumber = "SerialNumber";
inline constexpr const char* kPlbACCInfo_HardwareVersion = "HardwareVersion";
inline constexpr const char* kPlbACCInfo_FirmwareVersionActive = "FirmwareVersionActive";
inline constexpr const char* kPlbACCInfo_FirmwareVersionPending = "FirmwareVersionPending";
// Properties.
inline constexpr const char* kPlbACCProperties_Endpoint_EA_SessionOpen = "EA_SessionOpen";
inline constexpr const char* kPlbACCProperties_Endpoint_EA_MatchAction = "EA_MatchAction";
inline constexpr const char* kPlbACCProperties_Connection_HideFromUI = "HideFromUI";

// Data an application wrote to an endpoint: (connection, endpoint, bytes).
using DataHandler =
    std::function<void(const std::string& connection, const std::string& endpoint, const std::vector<uint8_t>& data)>;
// A property of an endpoint changed: (endpoint, new value, connection).
using PropertyHandler =
    std::function<void(const std::string& endpoint, prim::Ref<prim::Value> value, const std::string& connection)>;

// ---- Transport side
std::string acc_transportClient_createConnection(int transportType, const std::string& identifier);
// `protocolName` may be empty; `handler` may be empty.
std::string acc_transportClient_createEndpoint(const std::string& connection, int transportType, int protocol,
                                               const std::string& protocolName, DataHandler handler, int options);
bool acc_transportClient_setAccessoryInfo(const std::string& endpoint, prim::Ref<prim::Dictionary> info);
bool acc_transportClient_setPropertyForEndpointWithUUID(const std::string& property, prim::ValueArg value,
                                                        const std::string& endpoint);
bool acc_transportClient_setPropertyForConnectionWithUUID(const std::string& property, prim::ValueArg value,
                                                          const std::string& connection);
// One handler per property for every endpoint of this process; a later
// registration replaces the earlier one.
void acc_transportClient_setEndpointPropertyDidChangeHandler(PropertyHandler handler, const std::string& property);
bool acc_transportClient_publishConnection(const std::string& connection);
// Removes the connection and its endpoints; false for an unknown one.
bool acc_transportClient_destroyConnection(const std::string& connection);
// Data from the accessory for the endpoint's application; false for an
// unknown endpoint.
bool acc_transportClient_processIncomingData(const std::vector<uint8_t>& data, const std::string& endpoint);

// ---- Application side
struct EndpointState {
    std::string id;
    int protocol = 0;
    std::string protocolName;
    prim::Ref<prim::Dictionary> info;       // never null
    prim::Ref<prim::Dictionary> properties; // never null
    std::vector<uint8_t> received;          // every byte handed in, in order
};
struct ConnectionState {
    std::string id;
    std::string identifier;
    bool published = false;
    prim::Ref<prim::Dictionary> properties; // never null
    std::vector<EndpointState> endpoints;
};
// A copy of every live connection, in creation order.
std::vector<ConnectionState> copyConnections();
// Sets an endpoint property as an application would and tells the
// property's handler. False for an unknown endpoint.
bool setEndpointProperty(const std::string& endpoint, const std::string& property, prim::ValueArg value);
// Writes to an endpoint as an application would: the endpoint's data
// handler gets the bytes. False for an unknown endpoint or one without one.
bool writeToEndpoint(const std::string& endpoint, const std::vector<uint8_t>& data);
// Forgets everything (tests).
void resetForTesting();

} // namespace tessel::peripheralhub
