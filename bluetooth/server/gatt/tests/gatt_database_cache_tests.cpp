// The database cache's completeness rules, replacements, parent finding and
// invalidation; what the discovery commands fold from the stack's records;
// and the checks of the validated write and the notification change, which
// answer from the cache before anything reaches the stack.
#include "bluetooth/server/gatt/gatt_database_cache.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "bluetooth/server/gatt/gatt_command.h"
#include "bluetooth/server/gatt/gatt_command_access.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/runtime/zb_os_testing.h"

namespace kelp {
namespace {

const UuidValue kBattery(uint16_t(0x180F));
const UuidValue kHeart(uint16_t(0x180D));

GattResults services(std::initializer_list<GATT_SERVICE_ENTRY> entries) {
    std::vector<GATT_SERVICE_ENTRY> v(entries);
    return GattFoldServices(v.data(), uint16_t(v.size()), nullptr);
}
GATT_SERVICE_ENTRY svc(uint16_t start, uint16_t end, uint16_t uuid) {
    return {start, end, UuidValue(uuid).toZbUuid()};
}
GATT_CHARACTERISTIC_ENTRY chr(uint16_t handle, uint16_t value, uint16_t uuid, uint16_t props = 0x12) {
    return {handle, props, value, UuidValue(uuid).toZbUuid()};
}
GattResults characteristics(std::initializer_list<GATT_CHARACTERISTIC_ENTRY> entries, bool all = true) {
    std::vector<GATT_CHARACTERISTIC_ENTRY> v(entries);
    return GattFoldCharacteristics(v.data(), uint16_t(v.size()), all, "device");
}
GattResults descriptors(std::initializer_list<std::pair<uint16_t, uint16_t>> entries) {
    std::vector<GATT_DESCRIPTOR_ENTRY> v;
    for (auto [handle, type] : entries) v.push_back({handle, UuidValue(type).toZbUuid(), nullptr, 0});
    return GattFoldDescriptors(v.data(), uint16_t(v.size()));
}

class Cache : public ::testing::Test {
protected:
    RefPtr<GattDatabaseCache> cache = MakeRef<GattDatabaseCache>();
};

TEST_F(Cache, PrimaryServicesAreAnsweredOnlyOnceTheirListIsKnown) {
    GattResults out;
    cache->addPrimaryServices(&kBattery, services({svc(0x10, 0x1F, 0x180F)}));
    EXPECT_EQ(cache->findPrimaryServices(&kBattery, out), GattDatabaseCache::kAnswered);
    EXPECT_EQ(out.size(), 1u);
    EXPECT_EQ(cache->findPrimaryServices(&kHeart, out), GattDatabaseCache::kCannotAnswer);
    EXPECT_EQ(cache->findPrimaryServices(nullptr, out), GattDatabaseCache::kCannotAnswer);

    cache->addPrimaryServices(nullptr, services({svc(0x10, 0x1F, 0x180F), svc(0x20, 0x2F, 0x1801)}));
    out.clear();
    EXPECT_EQ(cache->findPrimaryServices(&kHeart, out), GattDatabaseCache::kAnswered);
    EXPECT_TRUE(out.empty()) << "known to be absent";
    EXPECT_EQ(cache->findPrimaryServices(nullptr, out), GattDatabaseCache::kAnswered);
    EXPECT_EQ(out.size(), 2u);
}

TEST_F(Cache, AChangedServiceTakesWhatLayBelowIt) {
    cache->addPrimaryServices(nullptr, services({svc(0x10, 0x1F, 0x180F)}));
    cache->addCharacteristics(nullptr, characteristics({chr(0x11, 0x12, 0x2A19)}), 0x10, 0x1F);
    ASSERT_NE(cache->attributeAt(0x11), nullptr);
    cache->addPrimaryServices(nullptr, services({svc(0x10, 0x18, 0x180F)}));
    EXPECT_EQ(cache->attributeAt(0x11), nullptr);
    ASSERT_NE(cache->attributeAt(0x10), nullptr);
    EXPECT_EQ(cache->attributeAt(0x10)->groupEnd(), 0x18);
    GattResults out;
    EXPECT_EQ(cache->findCharacteristics(nullptr, 0x10, 0x18, out), GattDatabaseCache::kCannotAnswer);
}

TEST_F(Cache, AnIncludeOfAnUncachedServiceAddsItAsSecondary) {
    cache->addPrimaryServices(nullptr, services({svc(0x01, 0x0F, 0x180F)}));
    std::vector<GATT_INCLUDE_ENTRY> inc = {{0x02, 0x30, 0x35, UuidValue(uint16_t(0x180A)).toZbUuid()}};
    cache->addIncludedServices(GattFoldIncludes(inc.data(), 1), 0x01, 0x0F);
    GattResults out;
    ASSERT_EQ(cache->findIncludedServices(0x01, 0x0F, out), GattDatabaseCache::kAnswered);
    ASSERT_EQ(out.size(), 1u);
    out.clear();
    ASSERT_EQ(cache->findPrimaryServices(nullptr, out), GattDatabaseCache::kAnswered);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_TRUE(out[1]->isType(kGattSecondaryService));
    EXPECT_EQ(out[1]->handle(), 0x30);
}

TEST_F(Cache, DescriptorsFindTheirCharacteristicAcrossOneUnknownHandleNotTwo) {
    cache->addPrimaryServices(nullptr, services({svc(0x1C, 0x2F, 0x180F)}));
    cache->addCharacteristics(nullptr, characteristics({chr(0x20, 0x21, 0x2A19)}), 0x1C, 0x2F);
    cache->addDescriptors(descriptors({{0x22, 0x2902}}), 0x22, 0x2F);
    EXPECT_NE(dynamic_cast<GattConfigDescriptor*>(cache->attributeAt(0x22)), nullptr);
    GattResults out;
    ASSERT_EQ(cache->findDescriptors(0x22, 0x2F, out), GattDatabaseCache::kAnswered);
    EXPECT_EQ(out.size(), 1u);
    cache->addDescriptors(descriptors({{0x25, 0x2901}}), 0x25, 0x2F);
    EXPECT_EQ(cache->attributeAt(0x25), nullptr) << "0x23 and 0x24 unknown";
    EXPECT_EQ(cache->characteristicEndHandle(0x20), 0x2F);
}

TEST_F(Cache, ValuesGoUnderTheCharacteristicDeclaredJustBefore) {
    cache->addPrimaryServices(nullptr, services({svc(0x2C, 0x3F, 0x180F)}));
    cache->addCharacteristics(nullptr, characteristics({chr(0x30, 0x31, 0x2A19), chr(0x34, 0x35, 0x2A1A)}), 0x2C,
                              0x3F);
    const uint8_t level = 7;
    cache->addValue(GattAttribute(0x31, ByteBuffer::create(&level, 1)), true);
    ASSERT_NE(cache->attributeAt(0x31), nullptr);
    EXPECT_EQ(ByteBuffer::toHexString(cache->attributeAt(0x31)->value), "07");
    cache->addValue(GattAttribute(0x33, ByteBuffer::create(&level, 1)), true);
    EXPECT_EQ(cache->attributeAt(0x33), nullptr);
    EXPECT_EQ(cache->characteristicEndHandle(0x30), 0x33);
    EXPECT_EQ(cache->characteristicEndHandle(0x34), 0x3F) << "the last one ends with its service";
    EXPECT_EQ(cache->characteristicEndHandle(0x50), 0) << "no service holds it";
}

TEST_F(Cache, InvalidationDropsOverlappingServicesAndTheListsCompleteness) {
    cache->addPrimaryServices(nullptr, services({svc(0x0C, 0x12, 0x180F), svc(0x30, 0x3F, 0x180D)}));
    cache->invalidate(0x10, 0x20);
    EXPECT_EQ(cache->attributeAt(0x0C), nullptr);
    EXPECT_NE(cache->attributeAt(0x30), nullptr);
    GattResults out;
    EXPECT_EQ(cache->findPrimaryServices(nullptr, out), GattDatabaseCache::kCannotAnswer);
    cache->addPrimaryServices(nullptr, {});
    cache->invalidate(0x50, 0x60);
    EXPECT_EQ(cache->findPrimaryServices(nullptr, out), GattDatabaseCache::kCannotAnswer) << "even with no overlap";
}

// The HCI trace of one test in a file of its own; the payloads of the
// records it holds.
class TracedCache : public Cache {
protected:
    void SetUp() override {
        path = std::filesystem::path(::testing::TempDir()) / ("cache-trace-" + std::to_string(::getpid()) + ".tscb");
        std::filesystem::remove(path);
        HciTrace_ResetForTesting();
        ASSERT_TRUE(HciTrace_Init(path.c_str()));
        ASSERT_EQ(std::filesystem::path(HciTrace_CurrentPath()), path);
    }
    void TearDown() override {
        HciTrace_ResetForTesting();
        std::filesystem::remove(path);
    }
    std::vector<std::vector<uint8_t>> payloads() {
        HciTrace_Flush();
        std::ifstream in(path, std::fstream::binary);
        const std::vector<uint8_t> b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::vector<std::vector<uint8_t>> out;
        for (size_t at = 0; at + HCITRACE_RECORD_HEADER <= b.size();) {
            const size_t rest = (size_t(b[at]) << 24) | (size_t(b[at + 1]) << 16) | (size_t(b[at + 2]) << 8) | b[at + 3];
            EXPECT_EQ(b[at + 12], HCITRACE_DEVICE_INFO);
            if (rest < 9 || at + 4 + rest > b.size()) {
                ADD_FAILURE() << "truncated record at " << at;
                break;
            }
            out.emplace_back(b.begin() + long(at + HCITRACE_RECORD_HEADER), b.begin() + long(at + 4 + rest));
            at += 4 + rest;
        }
        return out;
    }
    std::filesystem::path path;
};

using Bytes = std::vector<uint8_t>;

TEST_F(TracedCache, AnswersWriteOneRecordPerServiceOrCharacteristicOnlyWhileTracing) {
    const std::array<uint8_t, 16> custom = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0,
                                            0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    cache->setHciHandle(0x0140);
    cache->addPrimaryServices(nullptr, services({svc(0x10, 0x1F, 0x180F), svc(0x20, 0x2F, 0x1801)}));
    std::vector<GATT_INCLUDE_ENTRY> inc = {{0x11, 0x30, 0x35, UuidValue(uint16_t(0x180A)).toZbUuid()}};
    cache->addIncludedServices(GattFoldIncludes(inc.data(), 1), 0x10, 0x1F);
    cache->addCharacteristics(
        nullptr,
        characteristics({chr(0x12, 0x13, 0x2A19),
                         {0x14, 0x02, 0x15, UuidValue::from128(custom).toZbUuid()}}),
        0x10, 0x1F);
    auto answer = [&] {
        GattResults out;
        EXPECT_EQ(cache->findPrimaryServices(&kBattery, out), GattDatabaseCache::kAnswered);
        EXPECT_EQ(cache->findPrimaryServices(nullptr, out), GattDatabaseCache::kAnswered);
        EXPECT_EQ(cache->findCharacteristics(nullptr, 0x10, 0x1F, out), GattDatabaseCache::kAnswered);
        EXPECT_EQ(cache->findCharacteristics(nullptr, 0x20, 0x2F, out), GattDatabaseCache::kCannotAnswer);
        EXPECT_EQ(out.size(), 6u);
    };

    answer();
    EXPECT_TRUE(payloads().empty()) << "no trace is active";

    ASSERT_TRUE(HciTrace_Start());
    answer();
    Bytes customRecord = {3, 0x40, 0x01, 0x14, 0x00, 0x03, 0x28, 16};
    customRecord.insert(customRecord.end(), custom.begin(), custom.end());
    const std::vector<Bytes> records = {
        {3, 0x40, 0x01, 0x10, 0x00, 0x00, 0x28, 2, 0x18, 0x0F}, // by UUID
        {3, 0x40, 0x01, 0x10, 0x00, 0x00, 0x28, 2, 0x18, 0x0F}, // all services, in order
        {3, 0x40, 0x01, 0x20, 0x00, 0x00, 0x28, 2, 0x18, 0x01},
        {3, 0x40, 0x01, 0x30, 0x00, 0x01, 0x28, 2, 0x18, 0x0A}, // the included one, secondary
        {3, 0x40, 0x01, 0x12, 0x00, 0x03, 0x28, 2, 0x2A, 0x19}, // characteristics by value UUID
        customRecord,
    };
    const auto got = payloads();
    ASSERT_EQ(got.size(), 2 * records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(got[2 * i], records[i]) << "record " << i;
        EXPECT_EQ(got[2 * i + 1], Bytes{0xFF}) << "marker after record " << i;
    }
    EXPECT_TRUE(ZB_StackLock_IsFreeWithin(1000)) << "the answers give the stack lock back";
}

TEST(GattFold, CharacteristicsWithEqualHandlesOrReservedValueTypesAreDropped) {
    GattResults all = characteristics({chr(0x02, 0x02, 0x2A19), chr(0x04, 0x05, 0x2902), chr(0x06, 0x07, 0x2A1A)});
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]->handle(), 0x06);
    GattResults byUuid = characteristics({chr(0x04, 0x05, 0x2902)}, false);
    EXPECT_EQ(byUuid.size(), 1u) << "asked for by its UUID, it stays";
}

TEST(GattFold, DescriptorsStopAtTheNextDeclaration) {
    const struct {
        std::vector<std::pair<uint16_t, uint16_t>> entries;
        std::vector<uint16_t> types;
    } cases[] = {
        {{{0x04, 0x2902}, {0x05, 0x2803}, {0x06, 0x2902}}, {0x2902}},
        {{{0x04, 0x2900}, {0x05, 0x2901}, {0x06, 0x2903}, {0x07, 0x2904}, {0x08, 0x2905}, {0x09, 0xAAAA}},
         {0x2900, 0x2901, 0x2903, 0x2904, 0x2905, 0xAAAA}},
        {{{0x04, 0x2800}}, {}},
    };
    for (const auto& c : cases) {
        std::vector<GATT_DESCRIPTOR_ENTRY> v;
        for (auto [h, t] : c.entries) v.push_back({h, UuidValue(t).toZbUuid(), nullptr, 0});
        GattResults out = GattFoldDescriptors(v.data(), uint16_t(v.size()));
        ASSERT_EQ(out.size(), c.types.size());
        for (size_t i = 0; i < out.size(); ++i) EXPECT_TRUE(out[i]->isType(c.types[i])) << i;
    }
}

// ---- Checks answered before the stack

struct Owner final : GattCommandOwner {
    void commandFinished(GattCommand*, ZB_STATUS s, GattResults) override {
        ++calls;
        status = s;
    }
    int calls = 0;
    ZB_STATUS status = 0xFFFF;
};

TEST_F(Cache, WritesAndNotificationChangesAreCheckedAgainstTheCachedCharacteristic) {
    cache->addPrimaryServices(nullptr, services({svc(0x01, 0x0F, 0x180F)}));
    cache->addCharacteristics(nullptr,
                              characteristics({chr(0x02, 0x03, 0x2A19, kGattPropWriteWithoutResponse),
                                               chr(0x04, 0x05, 0x2A1A, kGattPropWrite | kGattPropRead)}),
                              0x01, 0x0F);
    const RefPtr<ByteBuffer> byte = ByteBuffer::create("\x01", 1);
    using Make = std::function<GattCommand*(Owner*)>;
    const struct {
        Make make;
        ZB_STATUS status;
    } cases[] = {
        {[&](Owner* o) { return new ValidatedWriteCommand(o, 0x02, true, byte); }, kGattWriteNotPermitted},
        {[&](Owner* o) { return new ValidatedWriteCommand(o, 0x04, false, byte); }, kGattWriteNotPermitted},
        {[&](Owner* o) { return new ValidatedWriteCommand(o, 0x03, true, byte); }, kGattInvalidHandle},
        {[&](Owner* o) { return new ValidatedWriteCommand(o, 0x09, true, byte); }, kGattInvalidHandle},
        {[&](Owner* o) { return new SetNotificationCommand(o, 0x04, true); }, kGattRequestNotSupported},
        {[&](Owner* o) { return new SetNotificationCommand(o, 0x03, true); }, kGattInvalidHandle},
        {[&](Owner* o) { return new SetNotificationCommand(o, 0x09, false); }, kGattInvalidHandle},
        {[&](Owner* o) { return new WriteDescriptorCommand(o, 0x06, byte); }, kGattInvalidHandle},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        Owner owner;
        RefPtr<GattCommand> command = RefPtr<GattCommand>::adopt(cases[i].make(&owner));
        // No link of that handle: a check that let it through would answer 101.
        command->execute({}, cache, 0x7777);
        EXPECT_EQ(owner.calls, 1) << i;
        EXPECT_EQ(owner.status, cases[i].status) << i;
    }
}

} // namespace
} // namespace kelp
