// WiFiUserClient: the loader's connection to one legacy driver service's
// 'WiFi' user client. Releasing the last reference closes it: method 1,
// then the connection.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "platform/deviceports/user_client.h"
#include "platform/primlib/object.h"
#include "platform/wifidriver/legacy_protocol.h"

struct WiFiUserClient final : tessel::prim::Object {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }
    ~WiFiUserClient() override; // __WiFiUserClientRelease

    tessel::deviceports::Entry service;
    std::shared_ptr<tessel::deviceports::UserClient> connection;
    bool opened = false; // method 0 succeeded

    // The four shared buffers as this process maps them, and the addresses
    // the driver gave for them.
    std::array<tessel::deviceports::MemoryMapping, tessel::wifidriver::legacy::kBufferCount> mappings;
    std::array<uint64_t, tessel::wifidriver::legacy::kBufferCount> driverAddresses{};
};

tessel::prim::TypeID WiFiUserClientGetTypeID();
// Owned by the caller; null when `service` is not valid.
WiFiUserClient* WiFiUserClientCreate(const tessel::deviceports::Entry& service);
// Opens the connection of `type` to the service's driver.
tessel::deviceports::Return WiFiUserClientOpenConnection(WiFiUserClient* client, uint32_t type);
// Method 0.
tessel::deviceports::Return WiFiUserClientOpen(WiFiUserClient* client);
// Method 2: the driver shares its four buffers; `record` then holds their
// addresses in this process and their capacities.
tessel::deviceports::Return WiFiUserClientPrepareMapping(WiFiUserClient* client,
                                                         const tessel::wifidriver::legacy::MappingRequest& request,
                                                         tessel::wifidriver::legacy::MappingRecord* record);
// Method 3 with the filled record.
tessel::deviceports::Return WiFiUserClientCompleteMapping(WiFiUserClient* client,
                                                          const tessel::wifidriver::legacy::MappingRecord& record);
