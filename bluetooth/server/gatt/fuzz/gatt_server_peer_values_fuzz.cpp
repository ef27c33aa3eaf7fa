// The values the local GATT server takes from peers: writes, prepared
// writes, executes and client configuration writes and reads, in any order
// and with any offset and length. Each input is a list of operations:
// one byte of kind and target, one of offset, one of length, then that many
// value bytes. No answer may carry more than the attribute holds, a
// connection's prepared writes stay within their bound, and every request
// is answered exactly once or left to its owner.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/gatt/gatt_server.h"

namespace {
using namespace kelp;

size_t g_answers = 0;
size_t g_lastLength = 0;
void readDone(uint32_t, uint8_t, const uint8_t*, uint16_t length) {
    ++g_answers;
    g_lastLength = length;
}
void writeDone(uint32_t, uint8_t) { ++g_answers; }
void executeDone(uint32_t, uint8_t, const LE_ATT_ATTRIBUTE*) { ++g_answers; }

struct Quiet : GattServerListener {
    void attributeAccessed(const LePeerId&, uint32_t) override {}
    void readyForUpdates(void*) override {}
    void mtuChanged(const LePeerId&, uint16_t) override {}
    void readRequest(const LePeerId&, uint32_t, uint16_t, const RefPtr<ByteBuffer>&, uint32_t) override {}
    void writeRequests(const LePeerId&, const std::vector<Write>&, uint32_t) override {}
    void subscribed(uint32_t, const LePeerId&, bool) override {}
    void unsubscribed(uint32_t, const LePeerId&) override {}
};

std::unique_ptr<GattCharacteristicDecl> characteristic(uint32_t id, uint8_t properties, bool config, bool reliable) {
    auto c = std::make_unique<GattCharacteristicDecl>();
    c->attributeId = id;
    c->valueUuid = UuidValue(uint16_t(0x2A00 + id % 64 + 0x100));
    c->properties = properties;
    c->valueAttribute = std::make_unique<GattAttribute>(0, RefPtr<ByteBuffer>());
    c->valueAttribute->attributeId = id;
    c->valueAttribute->setPermissions(0x03);
    if (config) {
        auto d = std::make_unique<GattConfigDescriptor>();
        d->attributeId = id + 1;
        c->descriptors.push_back(std::move(d));
    }
    if (reliable) {
        auto e = std::make_unique<GattExtendedProperties>();
        e->extendedProperties = GattExtendedProperties::kReliableWrite;
        c->descriptors.push_back(std::move(e));
    }
    return c;
}

struct World {
    std::unique_ptr<GattServer> server;
    Quiet listener;
    LE_ATT_DB_LINK sessions[2]{};
    std::vector<LE_ATT_ATTRIBUTE*> targets;

    World() {
        GattServerPeers peers;
        peers.isPaired = [](const LePeerId& d) { return d[15] == 1; };
        peers.storedServiceChangedDevices = [] { return std::vector<LePeerId>(); };
        peers.storeServiceChanged = [](const LePeerId&, bool) {};
        peers.modelName = [](std::string*) { return false; };
        peers.sendUpdate = [](LE_ATT_DB_LINK*, const LE_ATT_ATTRIBUTE*, bool, const uint8_t*, uint16_t) {
            return ZB_OK;
        };
        peers.sessionMtu = [](LE_ATT_DB_LINK*) { return uint16_t(23); };
        server = GattServer::createForTesting([] { return true; }, std::move(peers));
        server->stackDidStart();
        server->setListener(&listener);
        for (uint32_t s = 0; s < 2; ++s) {
            auto service = std::make_unique<GattServiceDecl>();
            service->attributeId = 0x10000 + s * 0x100;
            service->uuid = UuidValue(uint16_t(0x1810 + s));
            const uint32_t base = service->attributeId;
            service->characteristics.push_back(characteristic(base + 0x10, 0x02, false, false));
            service->characteristics.push_back(characteristic(base + 0x20, 0x0C, false, false));
            service->characteristics.push_back(characteristic(base + 0x30, 0x3A, true, false));
            service->characteristics.push_back(characteristic(base + 0x40, 0x88, false, true));
            server->publishService(std::move(service));
        }
        for (GattServiceDecl* s : server->services())
            forEachAttribute(*s, [&](GattAttribute& a, GattAttribute*) {
                targets.push_back(a.record());
                return false;
            });
        LePeerId one{}, two{};
        one[15] = 1;
        two[15] = 2;
        server->deviceConnected(one, 0x40, &sessions[0]);
        server->deviceConnected(two, 0x41, &sessions[1]);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    static World world;
    GattServer& server = *world.server;
    std::vector<uint32_t> ids;
    uint32_t id = 1;
    for (size_t at = 0; at + 3 <= size;) {
        const uint8_t kind = bytes[at] >> 5;
        LE_ATT_ATTRIBUTE* record = world.targets[(bytes[at] & 0x1F) % world.targets.size()];
        LE_ATT_DB_LINK* session = &world.sessions[(bytes[at + 1] >> 7) & 1];
        const uint16_t offset = uint16_t((bytes[at + 1] & 0x7F) * ((bytes[at + 1] & 0x40) ? 8 : 1));
        size_t length = bytes[at + 2];
        at += 3;
        if (length > size - at) length = size - at;
        auto value = ByteBuffer::create(bytes + at, length);
        at += length;
        const bool config = UuidValue(record->type).isSameUuid(UuidValue(kGattClientConfiguration));
        const size_t before = g_answers;
        ids.push_back(++id);
        switch (kind) {
        case 0:
        case 1:
        case 2:
            if (config) server.handleConfigWrite(record, kind == 1, offset, value, id, session, writeDone);
            else server.handleValueWrite(record, kind == 1, offset, value, id, session, kind == 2 ? nullptr : writeDone);
            break;
        case 3:
            if (config) {
                server.handleConfigRead(record, offset, id, session, readDone);
                if (g_answers == before + 1 && g_lastLength > 2) std::abort();
            } else {
                server.handleValueRead(record, offset, id, session, readDone);
                if (g_answers == before + 1 && g_lastLength > 512) std::abort();
            }
            break;
        case 4:
            server.executeWrite(id, session, true, executeDone);
            break;
        case 5:
            server.executeWrite(id, session, false, executeDone);
            break;
        default:
            server.respondToTransaction(ids[bytes[at - length - 1] % ids.size()], uint8_t(length), value, 0);
            break;
        }
        if (g_answers > before + 1) std::abort();
        for (const LE_ATT_DB_LINK& s : world.sessions)
            if (server.preparedBytes(const_cast<LE_ATT_DB_LINK*>(&s)) > 2 * 512) std::abort();
    }
    // Nothing carries over to the next input.
    for (uint32_t t : ids) server.transactionTimedOut(t);
    for (LE_ATT_DB_LINK& s : world.sessions) server.executeWrite(0, &s, false, nullptr);
    GetShoalkitQueue()->sync([] {});
    return 0;
}
