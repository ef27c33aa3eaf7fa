/*
 * Wraps one driver service's user client for a load: connect, open, map the shared buffers, then
 * hand them back filled. The calls go in that order on one WiFiUserClient, and PrepareMapping
 * stores in it the mappings and driver addresses that CompleteMapping later needs. Between those
 * two calls the record holds addresses of this process, so the caller can copy file data straight
 * into them.
 */
#include "wifi/fwloader/WiFiUserClient.h"

#include <cstring>

namespace dp = tessel::deviceports;
namespace prim = tessel::prim;
using namespace tessel::wifidriver::legacy;

prim::TypeID WiFiUserClient::staticTypeID() {
    // The static local registers the type once, on first use; loader threads that get here
    // together wait for that one registration.
    static const prim::TypeID id = prim::registerType("WiFiUserClient");
    return id;
}

prim::TypeID WiFiUserClientGetTypeID() { return WiFiUserClient::staticTypeID(); }

WiFiUserClient::~WiFiUserClient() {
    // The close method answers a successful open method, so a client whose open failed skips it
    // and just drops its connection.
    if (opened && connection) {
        (void)connection->call(kMethodClose);
        connection->close();
    }
    connection.reset();
    opened = false;
    service = {};
}

WiFiUserClient* WiFiUserClientCreate(const dp::Entry& service) {
    if (!service) return nullptr;
    auto* client = new WiFiUserClient();
    client->service = service;
    return client;
}

dp::Return WiFiUserClientOpenConnection(WiFiUserClient* client, uint32_t type) {
    if (!client) return dp::kReturnBadArgument;
    return dp::UserClient::open(client->service, type, &client->connection);
}

dp::Return WiFiUserClientOpen(WiFiUserClient* client) {
    if (!client || !client->connection) return dp::kReturnNotOpen;
    // Success here does not set `opened`; the caller has to, or the destructor sends no close
    // method.
    return client->connection->call(kMethodOpen).status;
}

namespace {

// The record's address field of each buffer, by memory type.
uint64_t* addressOf(MappingRecord& r, uint32_t buffer) {
    switch (buffer) {
    case kFirmwareBuffer: return &r.firmwareAddress;
    case kNVRAMBuffer: return &r.nvramAddress;
    case kRegulatoryBuffer: return &r.regulatoryAddress;
    default: return &r.txCapAddress;
    }
}

uint64_t capacityOf(const MappingRecord& r, uint32_t buffer) {
    switch (buffer) {
    case kFirmwareBuffer: return r.firmwareLength;
    case kNVRAMBuffer: return r.nvramLength;
    case kRegulatoryBuffer: return r.regulatoryLength;
    default: return r.txCapLength;
    }
}

} // namespace

dp::Return WiFiUserClientPrepareMapping(WiFiUserClient* client, const MappingRequest& request, MappingRecord* record) {
    if (!client || !client->connection || !record) return dp::kReturnBadArgument;
    auto r = client->connection->call(kMethodPrepareMapping, {},
                                      {reinterpret_cast<const uint8_t*>(&request), sizeof request}, 0,
                                      uint32_t(sizeof(MappingRecord)));
    if (!r.ok()) return r.status;
    // A reply of another size would make the copy below read past its end or leave part of the
    // record unset.
    if (r.structure.size() != sizeof(MappingRecord)) return dp::kReturnIPCError;
    std::memcpy(record, r.structure.data(), sizeof *record);
    // The driver maps its buffers into this process: each one it names is
    // mapped here, at least as large as the capacity it states.
    for (uint32_t b = 0; b < kBufferCount; ++b) {
        uint64_t* address = addressOf(*record, b);
        // Kept before the record's field is overwritten below, since CompleteMapping has to send
        // this value back.
        client->driverAddresses[b] = *address;
        client->mappings[b] = dp::MemoryMapping();
        const uint64_t capacity = capacityOf(*record, b);
        if (*address == 0 || capacity == 0) continue;
        dp::Return m = client->connection->mapMemory(b, &client->mappings[b]);
        if (m != dp::kReturnSuccess) return m;
        if (client->mappings[b].size() < capacity) return dp::kReturnNoSpace;
        *address = reinterpret_cast<uintptr_t>(client->mappings[b].address());
    }
    return dp::kReturnSuccess;
}

dp::Return WiFiUserClientCompleteMapping(WiFiUserClient* client, const MappingRecord& record) {
    if (!client || !client->connection) return dp::kReturnBadArgument;
    // The driver is handed back the addresses it gave.
    MappingRecord sent = record;
    // Example: the driver gave 0x5000 and the buffer is mapped here at 0x90000; a record holding
    // 0x90000 is sent with 0x5000. A field that no longer matches its mapping goes out as the
    // caller left it.
    for (uint32_t b = 0; b < kBufferCount; ++b)
        if (client->mappings[b].valid() &&
            *addressOf(sent, b) == reinterpret_cast<uintptr_t>(client->mappings[b].address()))
            *addressOf(sent, b) = client->driverAddresses[b];
    return client->connection
        ->call(kMethodCompleteMapping, {}, {reinterpret_cast<const uint8_t*>(&sent), sizeof sent})
        .status;
}
