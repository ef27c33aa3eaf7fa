// Device settings persistence: what a device loads, flushes and saves at
// once, the first-unlock gate, damaged keys and the stored SDP cache.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "bluetooth/server/devices/tests/device_fixture.h"
#include "bluetooth/server/devices/tests/element_builders.h"

namespace kelp {
namespace {

using namespace kelp::testing;
namespace prim = tessel::prim;

// Checks a Device against the preferences store in both directions: what setters and flushSettings
// leave in the stored dictionary, and what a new or reloaded device takes from it. Making a device
// loads it, so a test that seeds the store calls store() before make(), and hooks that steer the
// load are set before that too. The hooks say whether the device is paired, whether preferences
// may be read and whether an SDP query is running. The later tests work on the SDP cache as a byte
// stream, by encoding records, damaging the bytes and loading them, and the last large one races a
// flush against a load.
ZB_Time at(uint32_t seconds) { return ZB_Time{seconds, 0}; }

// Wraps the integer's own four bytes in host order. MicMode and ListeningMode are read from data
// of this form; a string under such a key is skipped.
prim::Ref<prim::Data> data32(uint32_t value) { return prim::Data::make(&value, sizeof value); }

// One record of class 0x110B with a text and a nested list.
std::vector<SdpCacheRecord> sampleRecords(uint16_t serviceClass = 0x110B) {
    // The class passed in goes into the record and into attribute 0x0001, and the rest is the same
    // for each call. Two calls with different classes therefore differ in nothing but the class,
    // and two calls with the same class give a duplicate.
    std::vector<SdpCacheRecord> records(1);
    records[0].serviceClass = Uuid(serviceClass);
    records[0].attributes.emplace(0x0001, Seq({Uuid(serviceClass)}));
    // Two levels of nesting with a UUID beside a two-byte integer, so that encoding has to recurse
    // and keep integer widths.
    records[0].attributes.emplace(0x0004, Seq({Seq({Uuid(0x0100), UInt(25, 2)}), Seq({Uuid(0x0019)})}));
    records[0].attributes.emplace(0x0100, Text("Audio Sink"));
    return records;
}

// Encodes into a buffer of full capacity and then cuts it to the length reported. The check is an
// EXPECT because an ASSERT needs a function that returns void; after a failure the test is marked
// failed but goes on with whatever length was set.
std::vector<uint8_t> encoded(const std::vector<SdpCacheRecord>& records) {
    std::vector<uint8_t> bytes(kSdpCacheCapacity);
    uint32_t length = 0;
    EXPECT_TRUE(EncodeSdpCache(records, bytes.data(), kSdpCacheCapacity, &length));
    bytes.resize(length);
    return bytes;
}

class DeviceSettingsTest : public DeviceTest {
protected:
    // A paired device of the maker with every persisted field set, flushed.
    std::unique_ptr<Device> flushedDevice() {
        // Needed for the flush at the end: for an unpaired device flushSettings writes nothing.
        hooks.paired = true;
        auto device = make();
        device->setDefaultName("Headphones", at(1));
        device->setName("Buds", at(1));
        device->setUserName("My Buds");
        device->setCachedClassOfDevice(0x200404, at(1));
        device->setServiceSupport(0x1, kServiceSupportSupported, at(1));
        device->setServiceSupport(0x10, kServiceSupportLikely, at(1));
        // Source 1 with vendor 76 is one of the pairs whose SDP records are written. With another
        // vendor the flush would leave the cache out and the restart test would find no service
        // class.
        device->setDeviceId(1, 76, 0x2002, 0x0105);
        device->setSupportedFeatures(0x1001);
        device->setSupportedFeaturesVersion(3);
        const uint8_t descriptor[] = {0x05, 0x01, 0x09, 0x06};
        device->setPnpId(ByteBuffer::create(descriptor, sizeof descriptor), 76, 1, 615, 0x0100);
        device->setSupportsPhonebookSync();
        device->setPhonebookSyncEnabled(true);
        device->setPhonebookSyncPermission(true);
        // Two groups go in so that the restart test can show that just the first, 7, comes back.
        device->setPhonebookSyncGroups({7, 9});
        device->setScoForTurnByTurnAllowed(true);
        device->setLastAvrcpVersion(0x0106);
        device->setMapEnabled(true);
        device->setWQlinkAssociated(true);
        device->setLastSeenLocalTime(123456);
        device->setMicMode(2);
        device->setDoubleTapAction(3);
        device->setInEarDetection(false, true);
        device->setListeningMode(4);
        device->setColorInfo(5);
        device->setEncryptionKeySize(16);
        device->setLowSecurityStatus(1);
        std::vector<SdpCacheRecord> records = sampleRecords();
        for (SdpCacheRecord& r : records) device->setSdpAttributes(r.serviceClass, r.attributes);
        // The local records are released before the flush, so what is written comes from what the
        // device itself holds.
        ReleaseSdpRecords(&records);
        device->flushSettings();
        return device;
    }
};

TEST_F(DeviceSettingsTest, EveryPersistedFieldSurvivesARestart) {
    auto before = flushedDevice();
    // The first device is gone before the second is made, so the values checked below have no
    // source but the store.
    before.reset();
    auto device = make();
    EXPECT_EQ(device->getName(), "My Buds");
    EXPECT_EQ(device->getDefaultName(), "Headphones");
    uint32_t cod = 0;
    ASSERT_TRUE(device->getCachedClassOfDevice(&cod));
    EXPECT_EQ(cod, 0x200404u);
    EXPECT_EQ(device->getDeviceType(), kDeviceTypeHeadphones) << "the type is derived from the class";
    // All four low bits are set, the same mask a device reaches in memory once its type, names and
    // services have been given with a time. The load must therefore restore more than the bare
    // values.
    EXPECT_EQ(device->getKnownInfoMask(), 15u);
    EXPECT_EQ(device->getServiceSupport(0x1), kServiceSupportSupported);
    EXPECT_EQ(device->getServiceSupport(0x10), kServiceSupportLikely);
    uint32_t source = 0, vendor = 0, product = 0, version = 0, bits = 0;
    ASSERT_TRUE(device->getDeviceId(&source, &vendor, &product, &version));
    EXPECT_EQ(product, 0x2002u);
    EXPECT_EQ(version, 0x0105u);
    ASSERT_TRUE(device->getSupportedFeatures(&bits));
    EXPECT_EQ(bits, 0x1001u);
    ASSERT_TRUE(device->getSupportedFeaturesVersion(&bits));
    EXPECT_EQ(bits, 3u);
    RefPtr<ByteBuffer> descriptor;
    uint16_t hidVendor = 0, hidSource = 0, hidProduct = 0, hidVersion = 0;
    ASSERT_TRUE(device->getPnpId(&descriptor, &hidVendor, &hidSource, &hidProduct, &hidVersion));
    EXPECT_EQ(descriptor->length(), 4u);
    EXPECT_TRUE(device->isCorvexHidAccessory());
    EXPECT_TRUE(device->supportsPhonebookSync());
    EXPECT_TRUE(device->isPhonebookSyncEnabled());
    EXPECT_TRUE(device->getPhonebookSyncPermission());
    EXPECT_EQ(device->getPhonebookSyncGroups(), std::vector<int32_t>{7}) << "only the first group is written";
    EXPECT_TRUE(device->isScoForTurnByTurnAllowed());
    EXPECT_EQ(device->getLastAvrcpVersion(), 0x0106);
    EXPECT_TRUE(device->isMapEnabled());
    EXPECT_EQ(device->getLastSeenLocalTime(), 123456u);
    EXPECT_EQ(device->getMicMode(), 2u);
    EXPECT_EQ(device->getDoubleTapAction(), 3u);
    EXPECT_FALSE(device->getInEarDetection());
    EXPECT_EQ(device->getListeningMode(), 4u);
    EXPECT_EQ(device->getColorInfo(), 5u);
    EXPECT_EQ(device->getEncryptionKeySize(), 16);
    EXPECT_EQ(device->getLowSecurityStatus(), 1u);
    EXPECT_TRUE(device->hasSdpServiceClass(Uuid(0x110B)));
    // Counts a successful cache load; a cache that is refused leaves it at 0.
    EXPECT_EQ(device->sdpCacheLoaded.load(), 1u);
    EXPECT_EQ(hooks.hidCached.load(), 1) << "the HID service reads the loaded records";
}

// Each damaged key has intact neighbours, which shows that one bad value neither ends the load nor
// spoils other keys. A skipped key leaves its field at the default.
TEST_F(DeviceSettingsTest, ADamagedKeyIsSkippedAndTheRestRead) {
    auto dictionary = prim::Dictionary::make();
    dictionary->set("Name", prim::Number::fromInt(7));                   // not a string
    dictionary->set("DeviceClass", prim::Data::make("\x04\x04\x20", 3)); // 3 bytes, not 4
    dictionary->set("ServiceHandsfree", prim::Data::make("x", 1));       // not a string
    dictionary->set("ServiceA2DP", prim::String::make("Supported"));
    dictionary->set("MicMode", prim::String::make("2"));                 // not data
    dictionary->set("ListeningMode", data32(3));
    dictionary->set("DefaultName", prim::String::make("Speaker"));
    dictionary->set("DeviceIdVendorSource", prim::Number::fromInt(1));
    dictionary->set("DeviceIdVendor", prim::String::make("76"));         // stops the Device ID
    dictionary->set("DeviceIdProduct", prim::Number::fromInt(2));
    dictionary->set("DeviceIdVersion", prim::Number::fromInt(3));
    dictionary->set("InEarDetection", prim::Boolean::get(false));
    // A fraction is no group number. The result is the list {-1}, the same as a dictionary without
    // this key gives after a load.
    dictionary->set("PhonebookSyncGroup", prim::Number::fromDouble(2.5));
    store(dictionary);

    auto device = make();
    // The stored default name "Speaker" does not stand in for the skipped name: getName stays
    // empty.
    EXPECT_EQ(device->getName(), "");
    EXPECT_FALSE(device->hasClassOfDevice());
    EXPECT_EQ(device->getServiceSupport(0x1), kServiceSupportUnknown);
    EXPECT_EQ(device->getServiceSupport(0x10), kServiceSupportSupported);
    EXPECT_EQ(device->getMicMode(), 0u);
    EXPECT_EQ(device->getListeningMode(), 3u);
    EXPECT_EQ(device->getDefaultName(), "Speaker");
    // Three of the four parts are sound numbers, yet no partial Device ID is kept.
    EXPECT_FALSE(device->hasDeviceId());
    EXPECT_FALSE(device->getInEarDetection());
    EXPECT_EQ(device->getPhonebookSyncGroups(), std::vector<int32_t>{-1});
}

TEST_F(DeviceSettingsTest, BeforeTheFirstUnlockNothingIsReadOrWritten) {
    // Closed before make(), so that the load done while making the device meets the gate.
    hooks.prefsAvailable = false;
    hooks.paired = true;
    auto dictionary = prim::Dictionary::make();
    dictionary->set("Name", prim::String::make("Stored"));
    store(dictionary);

    // Taken before make(), because the first message looked for is logged while the device is
    // being made.
    tessel::testing::FileMark log(tessel::log::logFilePath());
    auto device = make();
    EXPECT_TRUE(log.has("System has not passed first unlock. Do not read/write device prefs"));
    EXPECT_EQ(device->getName(), "");
    // These differ from the defaults of a device that has loaded. Here recents and favorites are
    // off and the group list is empty; after the load at the end of this test both are on and the
    // list is {-1}, although the dictionary holds nothing but a name.
    EXPECT_FALSE(device->isPhonebookSyncRecentsEnabled());
    EXPECT_FALSE(device->isPhonebookSyncFavoritesEnabled());
    EXPECT_TRUE(device->getPhonebookSyncGroups().empty());

    std::string name;
    // 1 reports that nothing was read; a load that succeeds returns 0.
    EXPECT_EQ(DeviceSettings::instance()->loadName(device.get(), &name), 1);
    EXPECT_TRUE(log.has("Do not read device property"));
    EXPECT_TRUE(log.has("Detected bluetooth name issue : Unable to read name for"));

    // The device is paired, so it is the gate and not the pairing state that holds back these
    // writes. Without the gate, "New" would replace the stored name before it had ever been read.
    device->setName("New", at(1));
    device->setMicMode(3);
    device->flushSettings();
    EXPECT_TRUE(log.has("System has not passed first unlock (or device prefs not read yet). Do not read/write device prefs"));
    EXPECT_EQ(stored()->getString("Name"), "Stored");
    EXPECT_FALSE(stored()->contains("MicMode"));
    // Removal is refused as well, which is why the reload below still finds "Stored".
    EXPECT_EQ(DeviceSettings::instance()->removeDevice(device.get()), 1);

    // The first unlock: the device manager reloads every device.
    hooks.prefsAvailable = true;
    // The reload replaces the name set in memory meanwhile: "New" gives way to "Stored".
    device->loadSettings();
    EXPECT_EQ(device->getName(), "Stored");
    EXPECT_TRUE(device->isPhonebookSyncRecentsEnabled());
    EXPECT_TRUE(device->isPhonebookSyncFavoritesEnabled());
    EXPECT_FALSE(device->supportsPhonebookSync());
    EXPECT_EQ(device->getPhonebookSyncGroups(), std::vector<int32_t>{-1});
}

TEST_F(DeviceSettingsTest, FlushingWritesOnlyForAPairedDeviceAndOnlyWhatIsKnown) {
    // Not paired, so the name and phonebook support set here stay in memory and no dictionary
    // appears.
    auto device = make();
    device->setName("Car", at(1));
    device->setSupportsPhonebookSync();
    device->flushSettings();
    EXPECT_FALSE(stored()) << "an unpaired device writes nothing";

    hooks.paired = true;
    auto unnamed = make({2, 2, 2, 2, 2, 2});
    // For a paired device a changed service state is saved at once. The entry is therefore removed
    // again before the flush, so that what is found afterwards was written by the flush alone.
    unnamed->setServiceSupport(0x1, kServiceSupportLikely, at(1));
    (void)domain->removeValue(BDAddrText({2, 2, 2, 2, 2, 2}));
    unnamed->flushSettings();
    auto written = stored({2, 2, 2, 2, 2, 2});
    // An ASSERT, since the lines after it dereference the dictionary.
    ASSERT_TRUE(written);
    EXPECT_FALSE(written->contains("Name"));
    EXPECT_FALSE(written->contains("DefaultName"));
    EXPECT_FALSE(written->contains("UserNameKey"));
    EXPECT_FALSE(written->contains("DeviceClass"));
    EXPECT_FALSE(written->contains("PhonebookSyncSettings"));
    EXPECT_FALSE(written->contains("AllowScoForTBT"));
    EXPECT_EQ(written->getString("ServiceHandsfree"), "Likely");
}

// The SDP cache is written or left out by source and vendor together, not by the vendor number
// alone.
TEST_F(DeviceSettingsTest, OnlyTheMakersDevicesHaveTheirSdpRecordsWritten) {
    struct Case {
        uint32_t source, vendor;
        bool written;
    };
    // In the Device ID record the source names the registry that issued the vendor number. So 76
    // counts under source 1 and 1452 under source 2, and each number under the other source
    // belongs to someone else.
    const Case cases[] = {{1, 76, true}, {2, 76, false}, {2, 1452, true}, {1, 1452, false}};
    hooks.paired = true;
    uint8_t last = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.source << "/" << c.vendor);
        // A new address per case keeps one case's stored entry out of the next.
        const BdAddr address = {3, 3, 3, 3, 3, ++last};
        auto device = make(address);
        std::vector<SdpCacheRecord> records = sampleRecords();
        device->setSdpAttributes(records[0].serviceClass, records[0].attributes);
        ReleaseSdpRecords(&records);
        // Must come before the flush, which decides by the Device ID whether the records are
        // written.
        device->setDeviceId(c.source, c.vendor, 1, 1);
        device->flushSettings();
        // The entry has to exist in the refused cases too; only then does a missing SdpCache mean
        // that the records were left out and not that nothing was written.
        ASSERT_TRUE(stored(address));
        EXPECT_EQ(stored(address)->contains("SdpCache"), c.written);
    }
}

TEST_F(DeviceSettingsTest, AFlushWhileAnSdpQueryRunsSkipsOnlyTheRecords) {
    hooks.paired = true;
    hooks.sdpRunning = true;
    tessel::testing::FileMark log(tessel::log::logFilePath());
    auto device = make();
    // A vendor whose records would be written, so the running query is the one reason left for
    // skipping them.
    device->setDeviceId(1, 76, 0x2002, 1);
    std::vector<SdpCacheRecord> records = sampleRecords();
    device->setSdpAttributes(records[0].serviceClass, records[0].attributes);
    ReleaseSdpRecords(&records);
    device->setName("Buds", at(1));
    device->flushSettings();
    EXPECT_TRUE(log.has("Skipping SDP write due to SDP in progress"));
    EXPECT_FALSE(stored()->contains("SdpCache"));
    // The Device ID and the name are still written: the skip covers the records, not the whole
    // flush.
    EXPECT_TRUE(stored()->contains("DeviceIdProduct"));
    EXPECT_EQ(stored()->getString("Name"), "Buds");
}

TEST_F(DeviceSettingsTest, TheSavedServiceStatesAreTheirNamesAndAnUnknownOneLoadsAsUnknown) {
    auto device = make();
    DeviceSettings* settings = DeviceSettings::instance();
    std::map<uint32_t, uint32_t> services;
    // With nothing stored the load returns 1 and leaves the map empty.
    EXPECT_EQ(settings->loadServices(device.get(), &services), 1);
    EXPECT_TRUE(services.empty());
    // Three kinds of entry: state 7 has no name, state 1 under 0x20 is ordinary, and mask 0x4000
    // has no key. The device is unpaired, and the direct call saves all the same.
    settings->saveServices(device.get(), {{0x1, 7}, {0x20, 1}, {0x4000, 4}});
    EXPECT_EQ(stored()->getString("ServiceHandsfree"), "");
    EXPECT_EQ(stored()->getString("ServiceHID"), "Unsupported");
    EXPECT_EQ(stored()->size(), 2u) << "a mask without a key is not stored";
    EXPECT_EQ(settings->loadServices(device.get(), &services), 0);
    // State 7 does not survive the trip: its key is present, but it loads as 0, unknown. The entry
    // for 0x4000 is gone because it was never stored.
    EXPECT_EQ(services, (std::map<uint32_t, uint32_t>{{0x1, 0}, {0x20, 1}}));
}

TEST_F(DeviceSettingsTest, HidDescriptorWithOnlyItsSizeLoadsZeroFilledWithTheDefaultVendor) {
    auto dictionary = prim::Dictionary::make();
    const uint64_t size = 6;
    // The size is stored as the eight raw bytes of a 64-bit integer, with no descriptor bytes
    // beside it.
    dictionary->set("HIDDescriptorSize", prim::Data::make(&size, sizeof size));
    store(dictionary);
    auto device = make();
    RefPtr<ByteBuffer> descriptor;
    // The start values differ from the expected results, so a getter that left the vendor or the
    // source untouched would fail the checks below.
    uint16_t vendor = 0, source = 1, product = 1, version = 1;
    ASSERT_TRUE(device->getPnpId(&descriptor, &vendor, &source, &product, &version));
    ASSERT_EQ(descriptor->length(), 6u);
    EXPECT_EQ(std::memcmp(descriptor->data(), "\0\0\0\0\0\0", 6), 0);
    EXPECT_EQ(vendor, 0xFFFF);
    EXPECT_EQ(source, 0);

    // One byte above the capacity. The whole PnP ID is then refused, not cut down to the limit.
    const uint64_t tooLong = kHidDescriptorCapacity + 1;
    dictionary->set("HIDDescriptorSize", prim::Data::make(&tooLong, sizeof tooLong));
    // Stored under a second address, so the device made from it starts without the descriptor
    // loaded above.
    store(dictionary, {4, 4, 4, 4, 4, 4});
    auto other = make({4, 4, 4, 4, 4, 4});
    EXPECT_FALSE(other->getPnpId(nullptr, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(DeviceSettingsTest, TheStoredSdpCacheStreamReadsBackWhole) {
    std::vector<SdpCacheRecord> records = sampleRecords();
    std::vector<SdpCacheRecord> more = sampleRecords(0x111E);
    // The record moves into the table with its elements, so the single release of the table at the
    // end covers both.
    records.push_back(std::move(more[0]));
    const std::vector<uint8_t> bytes = encoded(records);
    // The stream opens with the record count in two bytes, low byte first: two records give 02 00.
    // The class that follows shows the same order, with 0x110B stored as 0B 11.
    EXPECT_EQ(bytes[0], 2);
    EXPECT_EQ(bytes[1], 0);
    // The first record's class element, then its attribute count of 3.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 2, bytes.begin() + 11),
              (std::vector<uint8_t>{0x03, 0x02, 0x00, 0x0B, 0x11, 0x00, 0x00, 0x03, 0x00}));

    std::vector<SdpCacheRecord> back;
    ASSERT_TRUE(DecodeSdpCache(bytes.data(), bytes.size(), &back));
    // Encoding the decoded table again and comparing bytes covers each attribute and nested
    // element at once, without a comparison for elements.
    EXPECT_EQ(encoded(back), bytes);
    ReleaseSdpRecords(&back);
    ReleaseSdpRecords(&records);
}

// One flaw anywhere costs the whole cache: no record is loaded, and in most cases the stored keys
// are removed so that the next load does not meet them again. The rest of the dictionary is
// unaffected.
TEST_F(DeviceSettingsTest, AnInconsistentSdpCacheIsWipedNotHalfLoaded) {
    std::vector<SdpCacheRecord> two = sampleRecords();
    std::vector<SdpCacheRecord> second = sampleRecords(0x111E);
    two.push_back(std::move(second[0]));
    const std::vector<uint8_t> good = encoded(two);
    ReleaseSdpRecords(&two);

    // The stored size of this variant and the next is set to match their altered length. The size
    // check passes, and the flaw must be found while decoding.
    std::vector<uint8_t> cut(good.begin(), good.end() - 3);
    std::vector<uint8_t> extra = good;
    extra.push_back(0);
    std::vector<uint8_t> zero = {0x00, 0x00};
    std::vector<uint8_t> badType = good;
    // Byte 2 follows the two count bytes and opens the first record's class element; a sound
    // stream has 0x03 there.
    badType[2] = 0x09;
    // Both records have class 0x110B. The encoder accepts that, so refusing the duplicate is up to
    // the load.
    std::vector<SdpCacheRecord> twice = sampleRecords();
    std::vector<SdpCacheRecord> again = sampleRecords();
    twice.push_back(std::move(again[0]));
    const std::vector<uint8_t> duplicate = encoded(twice);
    ReleaseSdpRecords(&twice);

    // loads and wiped are separate because a cache can be refused without being removed. A null
    // version means that the key is left out of the dictionary.
    struct Case {
        const char* name;
        prim::Ref<prim::Value> version;
        int64_t size;
        std::vector<uint8_t> bytes;
        bool loads;
        bool wiped;
    };
    // An absent version loads, but 0 and 2 do not. The two size rows also part ways: a size one
    // off from the data wipes the cache, while 4001, out of range, leaves it unloaded but in
    // place.
    const Case cases[] = {
        {"valid", prim::Number::fromInt(1), int64_t(good.size()), good, true, false},
        {"no version yet", nullptr, int64_t(good.size()), good, true, false},
        {"interrupted (version 0)", prim::Number::fromInt(0), int64_t(good.size()), good, false, true},
        {"another version", prim::Number::fromInt(2), int64_t(good.size()), good, false, true},
        {"size differs from the data", prim::Number::fromInt(1), int64_t(good.size()) + 1, good, false, true},
        {"size out of range", prim::Number::fromInt(1), 4001, good, false, false},
        {"record cut short", prim::Number::fromInt(1), int64_t(cut.size()), cut, false, true},
        {"bytes left over", prim::Number::fromInt(1), int64_t(extra.size()), extra, false, true},
        {"record count 0", prim::Number::fromInt(1), 2, zero, false, true},
        {"undecodable element", prim::Number::fromInt(1), int64_t(badType.size()), badType, false, true},
        {"a class stored twice", prim::Number::fromInt(1), int64_t(duplicate.size()), duplicate, false, true},
    };
    uint8_t last = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own address, so that neither a wipe nor a written version reaches the
        // next one.
        const BdAddr address = {5, 5, 5, 5, 5, ++last};
        auto dictionary = prim::Dictionary::make();
        if (c.version) dictionary->set("SdpCacheVersion", c.version);
        dictionary->set("SdpCacheSize", prim::Number::fromInt(c.size));
        dictionary->set("SdpCache", prim::Data::make(c.bytes));
        dictionary->set("MicMode", data32(9));
        store(dictionary, address);
        auto device = make(address);
        EXPECT_EQ(device->hasSdpRecords(), c.loads);
        EXPECT_EQ(device->sdpCacheLoaded.load(), c.loads ? 1u : 0u);
        EXPECT_EQ(device->getMicMode(), 9u) << "the other keys are read";
        auto after = stored(address);
        if (c.loads) {
            // In the case without a version the load itself must have added the 1, since the
            // dictionary was stored without it.
            EXPECT_EQ(after->getInt("SdpCacheVersion"), 1);
            EXPECT_TRUE(device->hasSdpServiceClass(Uuid(0x111E)));
        }
        // Compares the absence of the key with the expected wipe, so the 4001 row also checks that
        // the data is still there.
        EXPECT_EQ(!after->contains("SdpCache"), c.wiped);
        if (c.wiped) EXPECT_FALSE(after->contains("SdpCacheVersion"));
    }
}

// Wiping is a successful save: it returns 0 and removes the data, the size and the version
// together, so no key remains to describe a cache that is gone.
TEST_F(DeviceSettingsTest, SavingAnEmptyTableWipesTheStoredCache) {
    auto device = make();
    DeviceSettings* settings = DeviceSettings::instance();
    std::vector<SdpCacheRecord> records = sampleRecords();
    EXPECT_EQ(settings->saveSdpCache(device.get(), records), 0);
    EXPECT_TRUE(stored()->contains("SdpCache"));
    EXPECT_EQ(stored()->getInt("SdpCacheVersion"), 1);
    EXPECT_EQ(settings->saveSdpCache(device.get(), {}), 0);
    EXPECT_FALSE(stored()->contains("SdpCache"));
    EXPECT_FALSE(stored()->contains("SdpCacheSize"));
    EXPECT_FALSE(stored()->contains("SdpCacheVersion"));

    // A table larger than the store holds is not stored.
    SdpCacheRecord& big = records[0];
    // The 3990 characters come on top of the three attributes the record already has and the bytes
    // that frame each element.
    big.attributes.emplace(0x0200, Text(std::string(3990, 'x')));
    // The result is 0 here too, so a caller cannot tell from it whether the table was stored.
    EXPECT_EQ(settings->saveSdpCache(device.get(), records), 0);
    // stored() may be null once no key is left, hence the test before the call.
    EXPECT_FALSE(stored() && stored()->contains("SdpCache"));
    ReleaseSdpRecords(&records);
}

// The reload of a device made before the first unlock, with a flush from
// another thread (a connection's result) arriving once the load has given
// it its stored Device ID but not yet its records: that flush would write
// the empty table and so wipe the stored cache, for good.
class FlushDuringTheLoadHooks : public RecordingHooks {
public:
    // Runs inside the load, which asks this between its steps. Once the device has its stored
    // Device ID, the exchange on started lets a single call start the flusher; later calls, from
    // either thread, go straight to the base answer.
    bool arePrefsAvailable() override {
        Device* device = loading.load();
        if (device && device->hasCorvexDeviceId() && !started.exchange(true)) {
            // The thread is not joined here. The load is waiting for this hook to return, so a
            // flush that waits for the load could not finish and the join would hang.
            flusher = std::thread([this, device] {
                device->flushSettings();
                flushed = true;
            });
            // Its chance to run inside the window; a flush that waits for
            // the load keeps this from being met.
            (void)tessel::testing::waitFor([this] { return flushed.load(); }, std::chrono::seconds(1));
        }
        return RecordingHooks::arePrefsAvailable();
    }
    // Null until the test sets it, which keeps the load done by make() from opening the window.
    std::atomic<Device*> loading{nullptr};
    // Atomic because the loading thread and the flusher both touch them.
    std::atomic<bool> started{false}, flushed{false};
    // Has to be joined before this object goes: destroying a joinable std::thread ends the
    // program.
    std::thread flusher;
};

TEST_F(DeviceSettingsTest, AFlushDuringTheLoadWaitsForItAndTheStoredCacheStaysWhole) {
    // Leaves a complete cache in the store with no device holding it.
    flushedDevice().reset();
    ASSERT_EQ(stored()->getInt("SdpCacheVersion"), 1);
    FlushDuringTheLoadHooks racing;
    // Without pairing the racing flush would write nothing and the test would prove nothing.
    racing.paired = true;
    // make() now yields a device with no Device ID and no records, the state from which the reload
    // starts.
    racing.prefsAvailable = false;
    SetDeviceHooks(&racing);
    auto device = make();
    racing.prefsAvailable = true;
    racing.loading = device.get();
    device->loadSettings();
    // Joined while racing is still the installed hooks object, because the flush may still be
    // asking it.
    if (racing.flusher.joinable()) racing.flusher.join();
    SetDeviceHooks(&hooks);
    // Guards against an empty pass: if the window was never reached, the checks below would hold
    // without any race.
    EXPECT_TRUE(racing.started.load()) << "the flush came during the load";
    EXPECT_TRUE(device->hasSdpServiceClass(Uuid(0x110B)));
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->getInt("SdpCacheVersion"), 1);
    EXPECT_TRUE(stored()->contains("SdpCache"));
}

TEST_F(DeviceSettingsTest, RemovingSettingsLeavesAPairedDeviceAlone) {
    auto device = make();
    // The mic mode is saved at once and for an unpaired device too, which gives the test something
    // to remove.
    device->setMicMode(1);
    ASSERT_TRUE(stored());
    hooks.paired = true;
    device->removeSettings();
    EXPECT_TRUE(stored());
    hooks.paired = false;
    device->removeSettings();
    EXPECT_FALSE(stored());
}

TEST_F(DeviceSettingsTest, GetDevicesMakesADeviceForEveryAddressKey) {
    auto dictionary = prim::Dictionary::make();
    dictionary->set("MicMode", data32(1));
    store(dictionary, {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x01});
    // A key in the same domain that does not parse as an address; it must be passed over without
    // failing the listing.
    ASSERT_TRUE(domain->setValue("not an address", prim::Number::fromInt(1)));
    ASSERT_TRUE(domain->synchronize());
    std::vector<Device*> devices;
    EXPECT_EQ(DeviceSettings::instance()->getDevices(devices), 0);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0]->getAddress(), (BdAddr{0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x01}));
}

} // namespace
} // namespace kelp
