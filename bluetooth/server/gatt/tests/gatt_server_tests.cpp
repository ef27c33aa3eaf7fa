/*
 * Drives a GattServer through its start, publish, look up, unpublish, compact and stop steps and
 * checks the attribute handles that result. The helpers build service and characteristic
 * declarations in memory, the server takes ownership of them through publishService, and the tests
 * then reach them by identifier with findService. Many expectations are absolute handles: the two
 * built-in services fill 0x0001 to 0x0009, so the first client service lands at 0x000A. A publish
 * made before stackDidStart is held and gets its handles at start, while one made afterwards is
 * checked at once.
 */
#include "bluetooth/server/gatt/gatt_server.h"

#include <gtest/gtest.h>

#include <functional>

#include "bluetooth/server/core/stack_lock_guard.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

// Builds a characteristic whose flaws, if any, come purely from the arguments; nothing here checks
// that properties and descriptors agree. The property bits are the standard GATT ones: 0x02 read,
// 0x08 write, 0x10 notify, 0x20 indicate, so 0x12 is read plus notify. Leaving cached empty gives
// the value attribute no fixed value.
std::unique_ptr<GattCharacteristicDecl> characteristic(uint16_t uuid, uint8_t properties,
                                                       std::vector<uint16_t> descriptors = {},
                                                       RefPtr<ByteBuffer> cached = {}, uint8_t permissions = 0x01) {
    auto c = std::make_unique<GattCharacteristicDecl>();
    c->valueUuid = UuidValue(uuid);
    c->properties = properties;
    c->valueAttribute = std::make_unique<GattAttribute>(0, cached);
    c->valueAttribute->setPermissions(permissions);
    for (uint16_t type : descriptors) {
        // Both configuration types share one class and are told apart by the type passed in. A
        // type without a class of its own, such as 0x2905, falls through to the opaque descriptor
        // with no value.
        if (type == kGattClientConfiguration || type == kGattServerConfiguration)
            c->descriptors.push_back(std::make_unique<GattConfigDescriptor>(type));
        else if (type == kGattExtendedProperties)
            c->descriptors.push_back(std::make_unique<GattExtendedProperties>());
        else if (type == kGattPresentationFormat)
            c->descriptors.push_back(std::make_unique<GattPresentationFormat>());
        else if (type == kGattUserDescription)
            c->descriptors.push_back(std::make_unique<GattUserDescription>(0, reinterpret_cast<const uint8_t*>("d"), 1));
        else
            c->descriptors.push_back(std::make_unique<GattOpaqueDescriptor>(0, UuidValue(type), nullptr, 0));
    }
    return c;
}

// The id is the key that findService, unpublishService and includes use; the UUID is what the
// service declares itself to be.
std::unique_ptr<GattServiceDecl> service(uint32_t id, uint16_t uuid) {
    auto s = std::make_unique<GattServiceDecl>();
    s->attributeId = id;
    s->uuid = UuidValue(uuid);
    return s;
}

// The stack's database is read under the stack lock, which the local guard holds until the count
// has been returned.
uint16_t handleCount() {
    StackLockGuard stack;
    return LE_ATT_DB_GetHandleCount();
}

// Gives each test its own server, not yet started, so a test can publish before or after calling
// start(). Stopping it at the end matters because the next test again counts handles from 0x0001.
class GattServerTest : public ::testing::Test {
protected:
    void SetUp() override { server = GattServer::createForTesting([] { return true; }); }
    void TearDown() override {
        if (server->isStarted()) server->stackWillStop();
    }
    // A fatal assertion leaves only the function it is in, so callers wrap this in
    // ASSERT_NO_FATAL_FAILURE to end the test as well.
    void start() {
        server->stackDidStart();
        ASSERT_TRUE(server->isStarted());
    }
    std::unique_ptr<GattServer> server;
};

TEST_F(GattServerTest, BuiltInServicesGetTheFirstHandlesAtStart) {
    ASSERT_NO_FATAL_FAILURE(start());
    // A characteristic takes two handles, declaration then value, plus one per descriptor. The
    // first service is therefore 1 + 2 + 2 = 5 handles, and the second is 1 + 2 + 1 = 4, its last
    // being the client configuration that an indicating characteristic must have.
    const std::vector<std::string> expected = {
        "0x0001 Primary Service      [ serviceUUID: 0x1800, endHandle: 0x0005, discoveredCharacteristics: none ]",
        "0x0002 Characteristic       [ valueUUID: 0x2A00, valueHandle: 0x0003, properties: read, "
        "discoveredDescriptors: none ]",
        "0x0003 0x2A00               [ NULL ]",
        "0x0004 Characteristic       [ valueUUID: 0x2A01, valueHandle: 0x0005, properties: read, "
        "discoveredDescriptors: none ]",
        "0x0005 0x2A01               [ 80 02 ]",
        "0x0006 Primary Service      [ serviceUUID: 0x1801, endHandle: 0x0009, discoveredCharacteristics: none ]",
        "0x0007 Characteristic       [ valueUUID: 0x2A05, valueHandle: 0x0008, properties: indicate, "
        "discoveredDescriptors: none ]",
        "0x0008 0x2A05               [ NULL ]",
        "0x0009 Client Configuration [ none ]",
    };
    EXPECT_EQ(server->localDatabaseLines(), expected);
    // The answer goes by UUID and not by what is in the database: 0x180F counts as built in
    // although the listing above has no such service.
    EXPECT_TRUE(server->isBuiltInService(UuidValue(uint16_t(0x180F))));
    EXPECT_FALSE(server->isBuiltInService(UuidValue(uint16_t(0x180D))));
}

TEST_F(GattServerTest, PublishingWaitsForTheStackAndRepublishingDoesNot) {
    // Success here means only that the service was listed. Its handle stays 0 until start.
    EXPECT_EQ(server->publishService(service(0x10001, 0x180D)), 0);
    GattServiceDecl* listed = server->findService(0x10001);
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(listed->handle(), 0);
    EXPECT_EQ(server->republishService(*listed), kGattPublishStackDown);
    ASSERT_NO_FATAL_FAILURE(start());
    // The pointer taken before start is still the listed object, and start has filled in its
    // handle.
    EXPECT_EQ(listed->handle(), 0x000A) << "after GAP and GATT";
    EXPECT_EQ(server->services().size(), 3u);
}

// A service listed while the stack was down is checked only at start; a bad
// one is dropped (and named in the log) while the others still publish.
TEST_F(GattServerTest, AServiceRefusedAtStartIsDroppedAndTheRestPublish) {
    auto bad = service(0x50001, 0x180D);
    // Notify (0x10) without a client configuration is the flaw, yet the publish below still
    // returns 0.
    bad->characteristics.push_back(characteristic(0x2A19, 0x12));
    ASSERT_EQ(server->publishService(std::move(bad)), 0);
    ASSERT_EQ(server->publishService(service(0x50002, 0x180A)), 0);
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(server->findService(0x50001), nullptr);
    ASSERT_NE(server->findService(0x50002), nullptr);
    // The dropped service came first in the list but used up no handles, so the next one gets
    // 0x000A.
    EXPECT_EQ(server->findService(0x50002)->handle(), 0x000A);
    EXPECT_EQ(server->services().size(), 3u);
}

// The dump lists what the server keeps for its peers, not only its database:
// a bonded Service Changed subscriber is owed everything past GATT.
TEST(GattServerStateDump, ListsTheServiceChangedRangesAndTheUpdateQueue) {
    LePeerId device{};
    device[0] = 0xAB;
    device[15] = 0x01;
    GattServerPeers peers;
    peers.storedServiceChangedDevices = [device] { return std::vector<LePeerId>{device}; };
    auto server = GattServer::createForTesting([] { return true; }, peers);
    server->stackDidStart();
    ASSERT_TRUE(server->isStarted());
    tessel::testing::FileMark log(tessel::log::logFilePath());
    server->statedump();
    server->stackWillStop();
    EXPECT_TRUE(log.has("statedump: -------------------- GATT Server ---------------------")) << log.text();
    EXPECT_TRUE(log.has("statedump:    GATT 'Service Changed':\n"));
    // The range starts at 0x000a, the first handle after the built-in services, and runs to the
    // highest handle there is.
    EXPECT_TRUE(log.has("statedump:       " + UUIDToString(device.data()) + " - [0x000a, 0xffff]")) << log.text();
    EXPECT_TRUE(log.has("statedump:    User-specified:\n"));
    EXPECT_TRUE(log.has("statedump: Pending transactions:\n"));
    EXPECT_TRUE(log.has("statedump:    TX full: no\n"));
    EXPECT_TRUE(log.has("statedump:    Outstanding Server Indications:\n"));
    EXPECT_TRUE(log.has("statedump: Prepared writes:\n"));
}

// Each case adds one flaw to an otherwise empty service and expects the matching code. The order
// of checks shows too: 0x2902 with 0x12 also lacks a client configuration, but the reserved UUID
// is reported first.
TEST_F(GattServerTest, MalformedServicesGetTheirCodeAndNothingIsPublished) {
    ASSERT_NO_FATAL_FAILURE(start());
    const auto cached = ByteBuffer::create("v", 1);
    struct Case {
        const char* what;
        // Two of the builders capture the cached buffer, which a plain function pointer could not
        // hold.
        std::function<void(GattServiceDecl&)> build;
        int32_t result;
    };
    const Case cases[] = {
        {"include of an unknown service",
         [](GattServiceDecl& s) {
             auto include = std::make_unique<GattIncludeDecl>();
             include->includedServiceId = 0x7777;
             s.includes.push_back(std::move(include));
         },
         kGattPublishUnknownInclude},
        {"reserved value UUID before anything else",
         [](GattServiceDecl& s) { s.characteristics.push_back(characteristic(0x2902, 0x12)); },
         kGattPublishReservedUuid},
        {"two user descriptions",
         [](GattServiceDecl& s) {
             s.characteristics.push_back(characteristic(0x2A19, 0x02, {kGattUserDescription, kGattUserDescription}));
         },
         kGattPublishDuplicateDescriptor},
        {"two presentation formats",
         [](GattServiceDecl& s) {
             s.characteristics.push_back(
                 characteristic(0x2A19, 0x02, {kGattPresentationFormat, kGattPresentationFormat}));
         },
         kGattPublishDuplicateDescriptor},
        {"extended without its descriptor",
         [](GattServiceDecl& s) { s.characteristics.push_back(characteristic(0x2A19, 0x8A)); },
         kGattPublishNoExtendedProperties},
        {"broadcast without server configuration",
         [](GattServiceDecl& s) { s.characteristics.push_back(characteristic(0x2A19, 0x03)); },
         kGattPublishNoServerConfiguration},
        {"notify without client configuration",
         [](GattServiceDecl& s) { s.characteristics.push_back(characteristic(0x2A19, 0x12)); },
         kGattPublishNoClientConfiguration},
        {"indicate without client configuration",
         [](GattServiceDecl& s) { s.characteristics.push_back(characteristic(0x2A19, 0x22)); },
         kGattPublishNoClientConfiguration},
        {"cached and writeable property",
         [&](GattServiceDecl& s) { s.characteristics.push_back(characteristic(0x2A19, 0x0A, {}, cached)); },
         kGattPublishCachedNotReadOnly},
        {"cached with write permission",
         [&](GattServiceDecl& s) { s.characteristics.push_back(characteristic(0x2A19, 0x02, {}, cached, 0x03)); },
         kGattPublishCachedWriteable},
        {"a bad characteristic after a good one",
         [](GattServiceDecl& s) {
             // The first characteristic is valid, so this case shows that a late failure leaves
             // none of the service's earlier attributes behind.
             s.characteristics.push_back(characteristic(0x2A19, 0x02));
             s.characteristics.push_back(characteristic(0x2A1A, 0x12));
         },
         kGattPublishNoClientConfiguration},
    };
    // Baseline for the loop. A refused service must leave the count unchanged, and the same id can
    // then be reused for the next case.
    const uint16_t handles = handleCount();
    for (const Case& c : cases) {
        auto s = service(0x20001, 0x180D);
        c.build(*s);
        EXPECT_EQ(server->publishService(std::move(s)), c.result) << c.what;
        EXPECT_EQ(handleCount(), handles) << c.what;
        EXPECT_EQ(server->findService(0x20001), nullptr) << c.what;
    }
    EXPECT_EQ(server->services().size(), 2u);

    // The valid counterpart, under the id just refused: a cached value that is read-only in both
    // properties and permissions, and 0x32 (read, notify, indicate), where one client
    // configuration serves both notify and indicate.
    auto good = service(0x20001, 0x180D);
    good->characteristics.push_back(characteristic(0x2A19, 0x02, {}, cached, 0x01));
    good->characteristics.push_back(characteristic(0x2A1A, 0x32, {kGattClientConfiguration, 0x2905}));
    EXPECT_EQ(server->publishService(std::move(good)), 0);
}

TEST_F(GattServerTest, IncludedServicesStayUntilTheirIncluderGoes) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(server->publishService(service(0x30001, 0x180A)), 0);
    auto includer = service(0x30002, 0x180D);
    auto include = std::make_unique<GattIncludeDecl>();
    // Only the id is set here. Publishing resolves it to the service pointer and start handle,
    // which is why the included service has to be published first.
    include->includedServiceId = 0x30001;
    includer->includes.push_back(std::move(include));
    ASSERT_EQ(server->publishService(std::move(includer)), 0);
    GattServiceDecl* included = server->findService(0x30001);
    GattServiceDecl* s = server->findService(0x30002);
    EXPECT_EQ(s->includes[0]->includedService, included);
    EXPECT_EQ(s->includes[0]->startHandle, included->handle());

    // Refused while 0x30002 still includes it, with the same code as an include that cannot be
    // resolved. An id that was never published gets a different code.
    EXPECT_EQ(server->unpublishService(0x30001), kGattPublishUnknownInclude);
    EXPECT_EQ(server->unpublishService(0x39999), kGattUnknownService);
    EXPECT_EQ(server->services().size(), 4u);
    // The includer has to go first; after that the included service can be removed.
    EXPECT_EQ(server->unpublishService(0x30002), 0);
    EXPECT_EQ(server->unpublishService(0x30001), 0);
    EXPECT_EQ(server->services().size(), 2u);
}

TEST_F(GattServerTest, LookupsFindAttributesByIdentifierAndRecord) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto s = service(0x40001, 0x180D);
    auto c = characteristic(0x2A37, 0x12, {kGattClientConfiguration});
    // The characteristic and its value attribute share one identifier, while the descriptor has
    // its own.
    c->attributeId = 0x40002;
    c->valueAttribute->attributeId = 0x40002;
    c->descriptors[0]->attributeId = 0x40003;
    s->characteristics.push_back(std::move(c));
    ASSERT_EQ(server->publishService(std::move(s)), 0);
    GattServiceDecl* found = nullptr;
    GattAttribute* descriptor = server->findAttribute(0x40003, &found);
    ASSERT_NE(descriptor, nullptr);
    EXPECT_EQ(found, server->findService(0x40001));
    GattAttribute* parent = nullptr;
    // A descriptor's parent is its characteristic. A service has none, so the lookup below sets
    // parent back to null.
    EXPECT_EQ(server->findAttributeByRecord(descriptor->record(), &parent, &found), descriptor);
    EXPECT_EQ(parent, found->characteristics[0].get());
    EXPECT_EQ(server->findAttributeByRecord(found->record(), &parent), found);
    EXPECT_EQ(parent, nullptr);
    // A miss also clears the service output, which still pointed at the real service from the
    // lookups before.
    EXPECT_EQ(server->findAttribute(0x4FFFF, &found), nullptr);
    EXPECT_EQ(found, nullptr);
    {
        StackLockGuard stack;
        // The server's record pointer is the very one the stack's database holds at that handle.
        EXPECT_EQ(LE_ATT_DB_GetAttribute(descriptor->handle()), descriptor->record());
    }
}

TEST_F(GattServerTest, CompactionMovesClientServicesDownAndKeepsTheBuiltInOnes) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto big = service(0x50001, 0x180D);
    // 130 characteristics at two handles each plus the service declaration make 261 handles,
    // 0x000A to 0x010E, which pushes the next service to 0x010F (271).
    for (int i = 0; i < 130; ++i) big->characteristics.push_back(characteristic(uint16_t(0x2A00 + i + 0x100), 0x02));
    ASSERT_EQ(server->publishService(std::move(big)), 0);
    ASSERT_EQ(server->publishService(service(0x50002, 0x180A)), 0);
    GattServiceDecl* small = server->findService(0x50002);
    const uint16_t before = small->handle();
    EXPECT_GT(before, 255);
    server->compactDatabase(); // nothing to compact yet
    EXPECT_EQ(small->handle(), before);
    // Removing the big service leaves a gap below the small one, and compaction closes it by
    // giving the small service a new handle. A handle read earlier, like before, is then out of
    // date, though the declaration pointer still works.
    ASSERT_EQ(server->unpublishService(0x50001), 0);
    server->compactDatabase();
    EXPECT_EQ(small->handle(), 0x000A);
    EXPECT_LT(handleCount(), 255);
    // Identifier 0 finds the first built-in service, whose handle compaction must not change.
    EXPECT_EQ(server->findService(0)->handle(), 0x0001) << "GAP stays where it was";
}

} // namespace
} // namespace kelp
