// The cloud half of the Weave pairing key manager: the device information
// record's layout, the upload and its gates, the merge of the cloud's
// records, the sign-in state and the master keys. Keys go to the real key
// store under the test root; the uploads go to a cloud pairing client whose
// last uploaded records a case reads (no service answers it here; the
// system tests run against the real one).
#include <gtest/gtest.h>

#include <cstring>

#include "bluetooth/server/accessory/tests/accessory_key_test_support.h"
#include "bluetooth/server/accessory/tests/accessory_test_support.h"
#include "bluetooth/server/accessory/weave_device_info.h"
#include "bluetooth/server/accessory/weave_pairing_manager.h"
#include "bluetooth/server/core/system_settings.h"
#include "bluetooth/server/devices/device_manager.h"
#include "bluetooth/server/pairing/key_store.h"
#include "bluetooth/server/pairing/pairing.h"
#include "bluetooth/stack/support/tests/log_since_case.h"
#include "platform/prefs/prefs.h"

namespace kelp::accessory_testing {
namespace {

using support_test::caseLog;
using support_test::logCount;
using support_test::logHas;

// The key and hint differ in their first byte and in the bytes after it, so a mix-up of the two
// when they are stored or read back fails the comparisons that follow.
const AccessoryKey kMasterKey = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                                 0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};
const AccessoryKey kMasterHint = {0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x69, 0x78,
                                  0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0};

// Sixteen consecutive byte values counted up from the seed: filled(0x40) is 40 41 ... 4F. Seeds at
// least 0x10 apart, as the cases use, share no byte, so a key that lands in the wrong field or
// device cannot compare equal by chance.
AccessoryKey filled(uint8_t first) {
    AccessoryKey k{};
    // The sum is an int and the cast keeps its low byte, so a seed above 0xF0 would wrap to 0
    // instead of failing to convert.
    for (size_t i = 0; i < k.size(); ++i) k[i] = uint8_t(first + i);
    return k;
}

// The four keys are spread 0x10 apart from the seed: 0x40 gives the accessory key from 0x40, the
// hint from 0x50, the IRK from 0x60 and the encryption key from 0x70. Version, settings, double
// tap and colour stay at the struct's own defaults; a case that depends on them sets them itself.
WeaveDeviceInfo sampleInfo(const BdAddr& address, uint8_t seed = 0x40) {
    WeaveDeviceInfo info;
    info.address = address;
    info.accessoryKey = filled(seed);
    info.hint = filled(uint8_t(seed + 0x10));
    info.ratchet = 7;
    info.irk = filled(uint8_t(seed + 0x20));
    info.encKey = filled(uint8_t(seed + 0x30));
    info.name = "Cloud Buds";
    info.services = 0x80000 | 0x10;
    info.vendorId = 76;
    info.productId = 0x200E;
    return info;
}

// ---- The record

TEST(WeaveDeviceInfoRecord, FieldsSitAtTheirOffsetsLittleEndian) {
    // The numbers set below have a different value in each of their bytes, so a wrong byte order
    // or a field shifted by one shows up in the hex text.
    WeaveDeviceInfo info = sampleInfo({0x01, 0x02, 0x03, 0x04, 0x05, 0x06});
    info.ratchet = 0x0A0B0C0D;
    info.services = 0x11223344;
    info.vendorId = 0x5566;
    info.productId = 0x7788;
    info.settings = 0x0E;
    info.doubleTap = 0x23;
    info.colour = 9;
    const WeaveDeviceInfoRecord r = EncodeWeaveDeviceInfo(info);
    const uint8_t* b = r.bytes.data();
    // The fields follow each other without padding: 6 address bytes, then 16 for the key (to 22),
    // 16 for the hint (to 38), 4 for the ratchet (to 42), 16 for the IRK (to 58) and 16 for the
    // encryption key (to 74). Records travel between the account's phones, so moving an offset
    // would break the exchange with a phone that keeps the old layout.
    EXPECT_EQ(keyHex(b, 6), "010203040506");
    EXPECT_EQ(keyHex(b + 6, 16), keyHex(info.accessoryKey));
    EXPECT_EQ(keyHex(b + 22, 16), keyHex(info.hint));
    // Least significant byte first: 0x0A0B0C0D is stored as 0d 0c 0b 0a.
    EXPECT_EQ(keyHex(b + 38, 4), "0d0c0b0a");
    EXPECT_EQ(keyHex(b + 42, 16), keyHex(info.irk));
    EXPECT_EQ(keyHex(b + 58, 16), keyHex(info.encKey));
    // The name has the 56 bytes from 74 to 129. Building the string from a bare pointer relies on
    // the NUL that the encoder puts after the name.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 74)), "Cloud Buds");
    // The record's version byte; sampleInfo never sets it, so the 1 comes from the struct's
    // default.
    EXPECT_EQ(b[130], 1);
    // These seven bytes hold no field and are written as zero.
    EXPECT_EQ(keyHex(b + 131, 7), "00000000000000");
    EXPECT_EQ(keyHex(b + 138, 4), "44332211");
    // Two 16-bit numbers side by side, each little-endian by itself: vendor 0x5566 gives 66 55,
    // product 0x7788 gives 88 77.
    EXPECT_EQ(keyHex(b + 142, 4), "66558877");
    // The last six bytes are a zero, the settings at 147, the double tap at 148, the colour at 149
    // and two more zeros, which brings the record to 152 bytes.
    EXPECT_EQ(keyHex(b + 146, 6), "000e23090000");

    // Decoding the same bytes must return what went in. The hex checks above fix the layout, and
    // this fixes that both directions agree on it.
    WeaveDeviceInfo back;
    ASSERT_EQ(DecodeWeaveDeviceInfo(b, r.bytes.size(), &back), WeaveDeviceInfoError::kNone);
    EXPECT_EQ(back.address, info.address);
    EXPECT_EQ(back.accessoryKey, info.accessoryKey);
    EXPECT_EQ(back.hint, info.hint);
    EXPECT_EQ(back.irk, info.irk);
    EXPECT_EQ(back.encKey, info.encKey);
    EXPECT_EQ(back.ratchet, info.ratchet);
    EXPECT_EQ(back.name, info.name);
    EXPECT_EQ(back.services, info.services);
    EXPECT_EQ(back.vendorId, info.vendorId);
    EXPECT_EQ(back.productId, info.productId);
    EXPECT_EQ(back.settings, 0x0E);
    EXPECT_EQ(back.doubleTap, 0x23);
    EXPECT_EQ(back.colour, 9);
    EXPECT_EQ(back.version, 1);
}

// The name field is 56 bytes long and its last byte is kept for the NUL, which leaves 55 for text.
// In the third row the two-byte character would take bytes 54 and 55; its second half does not
// fit, so the cut moves back to 54.
TEST(WeaveDeviceInfoRecord, NamesAreCutAt55BytesOnACharacter) {
    struct Case {
        std::string name;
        std::string stored;
    } cases[] = {
        {std::string(60, 'n'), std::string(55, 'n')},
        {std::string(55, 'x'), std::string(55, 'x')},
        // A two-byte character across byte 55 is left out whole.
        {std::string(54, 'a') + "\xC3\xA9" + "b", std::string(54, 'a')},
        {"", ""},
    };
    for (const Case& c : cases) {
        WeaveDeviceInfo info = sampleInfo({1, 2, 3, 4, 5, 6});
        info.name = c.name;
        const WeaveDeviceInfoRecord r = EncodeWeaveDeviceInfo(info);
        EXPECT_EQ(r.name(), c.stored) << c.name.size();
        // For a name of the full 55 bytes this is byte 129, the last one before the version at
        // 130, so a missing terminator would run into the next field.
        EXPECT_EQ(r.bytes[74 + c.stored.size()], 0);
        WeaveDeviceInfo back;
        ASSERT_EQ(DecodeWeaveDeviceInfo(r.bytes.data(), r.bytes.size(), &back), WeaveDeviceInfoError::kNone);
        EXPECT_EQ(back.name, c.stored);
    }
}

// Each bad record is a good one with a single thing broken, so the error returned can be matched
// to that one cause.
TEST(WeaveDeviceInfoRecord, BadRecordsAreRefusedWithTheirReason) {
    const WeaveDeviceInfoRecord good = EncodeWeaveDeviceInfo(sampleInfo({1, 2, 3, 4, 5, 6}));
    std::vector<uint8_t> longer(good.bytes.begin(), good.bytes.end());
    longer.push_back(0);
    WeaveDeviceInfoRecord noNul = good;
    // The whole field from 74 up to 130 is filled, so there is no NUL left in it; a decoder that
    // read on to look for one would leave the name.
    std::fill(noNul.bytes.begin() + 74, noNul.bytes.begin() + 130, 'z');
    WeaveDeviceInfoRecord noAddress = good;
    std::fill(noAddress.bytes.begin(), noAddress.bytes.begin() + 6, 0);
    WeaveDeviceInfoRecord noKey = good;
    std::fill(noKey.bytes.begin() + 6, noKey.bytes.begin() + 22, 0);
    struct Case {
        const char* what;
        const uint8_t* bytes;
        size_t length;
        WeaveDeviceInfoError error;
    } cases[] = {
        {"short", good.bytes.data(), 151, WeaveDeviceInfoError::kSize},
        {"long", longer.data(), longer.size(), WeaveDeviceInfoError::kSize},
        {"none", nullptr, 152, WeaveDeviceInfoError::kSize},
        {"name without NUL", noNul.bytes.data(), 152, WeaveDeviceInfoError::kName},
        {"zero address", noAddress.bytes.data(), 152, WeaveDeviceInfoError::kAddress},
        {"zero key", noKey.bytes.data(), 152, WeaveDeviceInfoError::kNoKey},
    };
    for (const Case& c : cases) {
        WeaveDeviceInfo out;
        // A marker to show that a refused record leaves the output alone, so a caller's previous
        // contents survive an error.
        out.name = "untouched";
        EXPECT_EQ(DecodeWeaveDeviceInfo(c.bytes, c.length, &out), c.error) << c.what;
        EXPECT_EQ(out.name, "untouched") << c.what;
    }
    // Bytes that are not UTF-8 are dropped from the name, not the record.
    WeaveDeviceInfoRecord badText = good;
    // The literal is split because a hex escape takes as many hex digits as follow, and the d of
    // "ds" would be read as one. Six bytes are copied: B, u, FF, d, s and the NUL that ends the
    // name.
    std::memcpy(badText.bytes.data() + 74, "Bu\xFF" "ds", 6);
    WeaveDeviceInfo out;
    ASSERT_EQ(DecodeWeaveDeviceInfo(badText.bytes.data(), 152, &out), WeaveDeviceInfoError::kNone);
    EXPECT_EQ(out.name, "Buds");
}

// The settings byte packs the microphone mode in its two low bits, in-ear detection in 0x04 and
// separate taps in 0x08. Mode 2 with in-ear detection gives 0x02 | 0x04 = 0x06. The modes 3 and 7
// are written as 0, so with both flags set mode 3 gives 0x0C.
TEST(WeaveDeviceInfoRecord, SettingsAndDoubleTapBytes) {
    struct Settings {
        uint32_t mic;
        bool inEar, separate;
        uint8_t byte;
    } settings[] = {
        {0, false, false, 0x00}, {1, false, false, 0x01}, {2, true, false, 0x06},
        {3, true, true, 0x0C},   {7, false, true, 0x08},
    };
    for (const Settings& s : settings)
        EXPECT_EQ(WeaveSettingsByte(s.mic, s.inEar, s.separate), s.byte) << s.mic << s.inEar << s.separate;
    EXPECT_EQ(WeaveMicModeOf(0x03), 0u); // 3 counts as 0
    EXPECT_EQ(WeaveMicModeOf(0x06), 2u);
    // 0x0D is 1101 in binary: both flags are set and the low two bits give mode 1, so the flags
    // must be masked off before the mode is read.
    EXPECT_EQ(WeaveMicModeOf(0x0D), 1u);

    // A double tap action has one value in its high byte and one in its low byte, and the record
    // squeezes each into four bits: 0x0203 becomes 0x23. The way back is exact as long as both
    // values are at most 0x0F.
    struct Tap {
        uint32_t action;
        uint8_t byte;
    } taps[] = {{0x0203, 0x23}, {0x0000, 0x00}, {0x0F0F, 0xFF}, {0x0001, 0x01}, {0x0100, 0x10}};
    for (const Tap& t : taps) {
        EXPECT_EQ(WeaveDoubleTapByte(t.action), t.byte) << t.action;
        EXPECT_EQ(WeaveDoubleTapAction(t.byte), t.action) << t.action;
    }
}

// ---- The manager's cloud half

const BdAddr kFirst{0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x02};
// The three addresses differ in their last byte alone, so a lookup that compared less than the
// whole address would mix the devices up.
const BdAddr kSecond{0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x03};
const BdAddr kThird{0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x04};

// Gives a case three known devices, an emptied key store and a manager that is reset and wired to
// a client of its own. The cloud's side is played by calling the manager's callbacks directly, and
// what the manager does to the stack is read from the neighbours as an ordered list of events.
class WeaveCloudTest : public AccessoryServiceTest {
protected:
    void SetUp() override {
        AccessoryServiceTest::SetUp();
        m()->resetForTesting();
        for (const BdAddr& a : {kFirst, kSecond, kThird}) {
            AccessorySpec spec;
            spec.address = a;
            Device* d = makeDevice(spec);
            // Name and colour are blanked so that a value found later was put there by the case or
            // by a merge.
            d->setUserName("");
            d->setColorInfo(0);
            devices.push_back(d);
            (void)KeyStore::instance()->deleteWeaveKeys(a.data());
        }
        (void)KeyStore::instance()->deleteCloudMasterKeys();
        (void)KeyStore::instance()->deleteCloudFCIRKAddress();
        // The preference is stored outside the manager and a case may end with airplane mode on,
        // so it is turned off before each one.
        setAirplane(false);
        client = CloudPairingClient::create({.serviceName = "com.corvex.test.nocloud"});
        m()->setClientForTesting(client.get());
    }
    void TearDown() override {
        // The manager was given a plain pointer to the client, so it has to let go of it before
        // the shared pointer below is released.
        m()->setClientForTesting(nullptr);
        m()->resetForTesting();
        client.reset();
        for (const BdAddr& a : {kFirst, kSecond, kThird}) (void)KeyStore::instance()->deleteWeaveKeys(a.data());
        (void)KeyStore::instance()->deleteCloudMasterKeys();
        (void)KeyStore::instance()->deleteCloudFCIRKAddress();
        // The sign-in state is a stored preference that a reset of the manager does not promise to
        // clear; left behind, it could decide the starting state of a later case that loads it.
        if (auto d = tessel::prefs::Domain::open(kWeaveSignInDomain); d.ok()) {
            (void)(*d)->removeValue(kWeaveSignInKey);
            (void)(*d)->synchronize();
        }
        AccessoryServiceTest::TearDown();
    }
    static WeavePairingManager* m() { return WeavePairingManager::instance(); }
    // Both radio preferences are written and synchronised so that the manager's next look at the
    // network sees them. A failed ASSERT returns from this helper alone and not from the case that
    // called it, though the case is still marked as failed.
    static void setAirplane(bool on) {
        auto d = tessel::prefs::Domain::open(kRadiosPreferencesDomain);
        ASSERT_TRUE(d.ok());
        ASSERT_TRUE((*d)->setValue("AirplaneMode", on).ok());
        ASSERT_TRUE((*d)->setValue("LowPowerMode", false).ok());
        ASSERT_TRUE((*d)->synchronize().ok());
    }
    // Puts the keys and the signed-in state in place directly, without going through
    // signInStatusChanged. Cases that look at the messages or at the stored preference of a
    // sign-in call that method instead.
    void signIn() { m()->setCloudStateForTesting(kMasterKey, kMasterHint, true); }
    // A record made by a key request from the accessory (local only).
    void makeRecord(Device* d) {
        AccessoryKey key{}, hint{};
        // The key request is made with the stack's lock held, and the guard keeps it until this
        // helper returns.
        StackLockGuard stack;
        ASSERT_EQ(m()->getAccessoryKeys(d, &key, &hint), 0);
    }
    // Returns the stored key as hex, or "none" when the read fails, so a case can compare presence
    // and value in one step.
    std::string stored(const BdAddr& a, uint32_t kind) {
        uint8_t out[16] = {};
        if (KeyStore::instance()->readWeaveKey(a.data(), kind, out) != 0) return "none";
        // A ratchet entry is five bytes: the ratchet in four bytes, most significant first, then
        // the cloud status. "0000000701" is ratchet 7 and synchronised, "0000000100" is ratchet 1
        // and still local.
        return keyHex(out, kind == KeyStore::kWeaveRatchet ? 5 : 16);
    }
    // Encodes the infos in the order given and passes them to the manager's callback as one
    // complete list. A record the manager holds that is missing from the list counts as gone from
    // the cloud, so a case has to pass everything the cloud is meant to hold.
    void receive(const std::vector<WeaveDeviceInfo>& infos) {
        std::vector<WeaveDeviceInfoRecord> records;
        for (const auto& i : infos) records.push_back(EncodeWeaveDeviceInfo(i));
        m()->deviceInfoReceived(records.data(), records.size());
    }
    // Synchronised before the read so that the value the manager wrote last is the one seen. If
    // the domain cannot be opened the result is empty, which equals no expected text.
    std::optional<std::string> signInPreference() {
        auto d = tessel::prefs::Domain::open(kWeaveSignInDomain);
        if (!d.ok()) return std::nullopt;
        (void)(*d)->synchronize();
        return (*d)->getString(kWeaveSignInKey);
    }

    // Index 0, 1 and 2 are the devices of kFirst, kSecond and kThird, in the order SetUp made
    // them.
    std::vector<Device*> devices;
    std::shared_ptr<CloudPairingClient> client;
    TestNeighbours neighbours;
    // Declared after the neighbours it points to, because members are destroyed in reverse order
    // and this one must go first.
    ScopedNeighbours scoped{&neighbours};
};

// Each of the first three rows closes one gate and leaves the others open, so its log line names
// the gate that stopped the upload; the last row opens them all. The texts are compared as they
// are, double spaces included.
TEST_F(WeaveCloudTest, UploadsWaitForFirstUnlockSignInAndTheNetwork) {
    signIn();
    makeRecord(devices[0]);
    struct Case {
        bool prefs, signedIn, airplane;
        const char* log;
        bool uploads;
    } cases[] = {
        {false, true, false, "System has not passed first unlock", false},
        {true, false, false, "Device is not  signed in", false},
        {true, true, true, "Device is not  online", false},
        {true, true, false, "Uploading information for 1 devices to cloud", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        hooks.prefs = c.prefs;
        m()->setCloudStateForTesting(kMasterKey, kMasterHint, c.signedIn);
        setAirplane(c.airplane);
        // The log keeps growing through the case, so a row compares counts from before and after
        // instead of asking whether the line exists.
        const size_t before = logCount(c.log);
        const size_t uploads = logCount("Upload Weave pairing device info to cloud");
        m()->uploadDeviceInfo();
        EXPECT_EQ(logCount(c.log), before + 1);
        EXPECT_EQ(logCount("Upload Weave pairing device info to cloud"), uploads + (c.uploads ? 1 : 0));
    }
    EXPECT_EQ(client->uploadedRecords().size(), 1u);
    // A key update with airplane mode on uploads nothing.
    setAirplane(true);
    const size_t uploads = logCount("Upload Weave pairing device info to cloud");
    // The update itself succeeds and returns 0: being offline holds back the upload but does not
    // refuse the key.
    ASSERT_EQ(m()->updateEncryptionKey(devices[0], filled(0x70)), 0);
    EXPECT_EQ(logCount("Upload Weave pairing device info to cloud"), uploads);
    EXPECT_TRUE(logHas("Device is not  online"));
}

TEST_F(WeaveCloudTest, TheUploadedRecordCarriesKeysNameAndSettings) {
    signIn();
    Device* d = devices[0];
    makeRecord(d);
    ASSERT_EQ(m()->updateAccessoryIrk(d, filled(0x20)), 0);
    ASSERT_EQ(m()->updateEncryptionKey(d, filled(0x30)), 0);
    d->setUserName(std::string(60, 'N'));
    d->setMicMode(2);
    d->setInEarDetection(true, false);
    ASSERT_EQ(d->setFeatureSupported(kDeviceFeatureEnhancedDoubleTap, true), 0);
    d->setDoubleTapAction(0x0203);
    d->setColorInfo(5);
    m()->uploadDeviceInfo();

    // The client keeps the records of its last upload, so whatever the key updates above have sent
    // does not add to the count here.
    const auto uploaded = client->uploadedRecords();
    ASSERT_EQ(uploaded.size(), 1u);
    WeaveDeviceInfo info;
    ASSERT_EQ(DecodeWeaveDeviceInfo(uploaded[0].bytes.data(), 152, &info), WeaveDeviceInfoError::kNone);
    const auto record = m()->recordForTesting(d);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(info.address, kFirst);
    EXPECT_EQ(info.accessoryKey, record->accessoryKey);
    EXPECT_EQ(info.hint, record->hint);
    // A record made by a first key request starts with ratchet 1.
    EXPECT_EQ(info.ratchet, 1u);
    EXPECT_EQ(info.irk, filled(0x20));
    EXPECT_EQ(info.encKey, filled(0x30));
    EXPECT_EQ(info.name, std::string(55, 'N'));
    EXPECT_EQ(uploaded[0].bytes[74 + 55], 0);
    EXPECT_EQ(info.version, 1);
    // Microphone mode 2 gives 0x02, in-ear detection 0x04 and separate taps 0x08, together 0x0E.
    EXPECT_EQ(info.settings, 0x02 | 0x04 | 0x08);
    EXPECT_EQ(info.doubleTap, 0x23);
    EXPECT_EQ(info.colour, 5);
    EXPECT_EQ(info.services, neighbours.services);
    EXPECT_EQ(info.vendorId, 76);
    EXPECT_EQ(info.productId, 0x2002);
    // No key reaches the log.
    for (const AccessoryKey& k : {record->accessoryKey, record->hint, filled(0x20), filled(0x30)})
        EXPECT_EQ(caseLog().find(keyHex(k)), std::string::npos);
}

TEST_F(WeaveCloudTest, AnAccessoryPairedElsewhereArrivesPaired) {
    signIn();
    // The neighbours answer that the accessory is not paired here, which leads the merge to
    // announce a pairing as well as store the keys.
    neighbours.paired = false;
    m()->stackDidStart();
    (void)neighbours.take();
    const WeaveDeviceInfo info = sampleInfo(kSecond);
    receive({info});

    const auto events = neighbours.take();
    // The order counts as much as the content. The LE keys and the paired entry are in place
    // before the pairing is announced, the link key follows the announcement, and the table of one
    // entry goes to the stack last, when the record is complete.
    const std::vector<std::string> expected = {
        "peer key " + keyHex(info.encKey),
        "irk " + keyHex(info.irk),
        "add paired",
        "incoming pairing " + keyHex(kSecond),
        "link key " + keyHex(info.accessoryKey) + " type 4 notify 0",
        "wp table 1",
    };
    EXPECT_EQ(events, expected);
    const auto record = m()->recordForTesting(devices[1]);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->cloudStatus, kWeaveCloudSynced);
    EXPECT_EQ(record->accessoryKey, info.accessoryKey);
    EXPECT_EQ(record->ratchet, 7u);
    // The record has no LE address of its own; the manager derives it from the device address as a
    // public one.
    EXPECT_EQ(record->leAddress, PublicLeAddress(kSecond));
    EXPECT_EQ(record->name, "Cloud Buds");
    EXPECT_EQ(devices[1]->getName(), "Cloud Buds");
    EXPECT_EQ(devices[1]->getServiceSupport(0x80000), uint32_t(kServiceSupportSupported));
    uint32_t source = 0, vendor = 0, product = 0, version = 0;
    ASSERT_TRUE(devices[1]->getDeviceId(&source, &vendor, &product, &version));
    // The cloud record holds a vendor and a product but no source and no Device ID version, so the
    // 1 and the 0x100 are supplied on this side. The record's own version byte is a different
    // number.
    EXPECT_EQ(source, 1u);
    EXPECT_EQ(product, 0x200Eu);
    EXPECT_EQ(version, 0x100u);
    EXPECT_EQ(stored(kSecond, KeyStore::kWeaveKey), keyHex(info.accessoryKey));
    EXPECT_EQ(stored(kSecond, KeyStore::kWeaveRatchet), "0000000701");
    EXPECT_TRUE(logHas("New Weave pairing device from cloud  "));
    EXPECT_TRUE(logHas("Weave Device list Update Required ? No"));

    // Known already (paired here): no pairing announced, the keys replaced,
    // a ratchet of 0 keeps the record's.
    WeaveDeviceInfo again = sampleInfo(kSecond, 0x90);
    again.ratchet = 0;
    receive({again});
    // Three of the six earlier events are missing: the paired entry, the announcement and the link
    // key. The LE keys and the table are still sent, since the keys have changed.
    EXPECT_EQ(neighbours.take(), (std::vector<std::string>{"peer key " + keyHex(again.encKey),
                                                           "irk " + keyHex(again.irk), "wp table 1"}));
    EXPECT_EQ(m()->recordForTesting(devices[1])->accessoryKey, again.accessoryKey);
    EXPECT_EQ(m()->recordForTesting(devices[1])->ratchet, 7u);
    EXPECT_EQ(caseLog().find(keyHex(info.accessoryKey)), std::string::npos);
}

// A record missing from the cloud's list is judged by its status. If it was synchronised, the
// account has dropped it and the accessory is unpaired here; if it is still local, the cloud has
// not had it yet, so it stays and is uploaded.
TEST_F(WeaveCloudTest, ARecordGoneFromTheCloudIsUnpairedALocalOneUploaded) {
    signIn();
    makeRecord(devices[0]);
    makeRecord(devices[1]);
    // This marks the records that exist at the moment of the call, so the third has to be made
    // afterwards to stay local.
    m()->uploadStatus(true); // both synchronised
    makeRecord(devices[2]);  // local only
    m()->stackDidStart();
    (void)neighbours.take();
    // The cloud now holds the second one only.
    receive({sampleInfo(kSecond)});
    EXPECT_EQ(m()->recordCountForTesting(), 2u);
    EXPECT_FALSE(m()->recordForTesting(devices[0]).has_value());
    EXPECT_EQ(stored(kFirst, KeyStore::kWeaveKey), "none");
    const auto events = neighbours.take();
    EXPECT_NE(std::find(events.begin(), events.end(), "unpair " + keyHex(kFirst)), events.end());
    // Exactly one unpair: the first accessory's. A second would mean that the local record was
    // treated like a dropped one.
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](auto& e) { return e.rfind("unpair", 0) == 0; }), 1);
    EXPECT_TRUE(logHas(" Local device info for "));
    EXPECT_TRUE(logHas("Weave Device list Update Required ? Yes"));
    // The upload holds the cloud's record and the local one.
    const auto uploaded = client->uploadedRecords();
    // The first record is gone, and what remains goes up in one list, because an upload replaces
    // the list and does not add to it.
    ASSERT_EQ(uploaded.size(), 2u);
    EXPECT_EQ(keyHex(uploaded[0].bytes.data(), 6), keyHex(kSecond));
    EXPECT_EQ(keyHex(uploaded[1].bytes.data(), 6), keyHex(kThird));
}

TEST_F(WeaveCloudTest, TwoRecordsOfOneAddressUpdateOneDevice) {
    signIn();
    // Both records name the same address, and they are applied in list order, so the second one's
    // keys stay, in the record and in the key store alike.
    receive({sampleInfo(kFirst, 0x40), sampleInfo(kFirst, 0xA0)});
    EXPECT_EQ(m()->recordCountForTesting(), 1u);
    EXPECT_EQ(m()->recordForTesting(devices[0])->accessoryKey, filled(0xA0));
    EXPECT_EQ(stored(kFirst, KeyStore::kWeaveKey), keyHex(filled(0xA0)));
}

// In the last row 0x07 is microphone bits 3 plus in-ear detection, so the mode becomes 0 while
// detection stays on. In the third 0x0E gives mode 2, detection on and separate taps, and the tap
// byte 0x12 unpacks to 0x0102. The first row expects the values the device had before the merge.
TEST_F(WeaveCloudTest, SettingsFromTheCloudByRecordVersion) {
    signIn();
    struct Case {
        const char* what;
        uint8_t version, settings, doubleTap, colour;
        bool separateTaps;
        uint32_t tap, mic;
        bool inEar;
        uint32_t colourAfter;
    } cases[] = {
        // Version 0 carries no settings: the device keeps its own.
        {"version 0", 0, 0x01, 0x23, 4, false, 0xFFFF, 0, true, 0},
        {"combined tap", 1, 0x01, 0x23, 4, false, 0x0203, 1, false, 4},
        {"separate taps", 1, 0x0E, 0x12, 0, true, 0x0102, 2, true, 0},
        {"mic 3 is 0", 1, 0x07, 0x12, 0, true, 0x0102, 0, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Device* d = makeDevice();
        d->setColorInfo(0);
        // Drops the record left by the row before, so each row is merged as a new one. signIn
        // follows because the merge is to meet a signed-in manager.
        m()->resetForTesting();
        signIn();
        WeaveDeviceInfo info = sampleInfo(kFirst);
        info.version = c.version;
        info.settings = c.settings;
        info.doubleTap = c.doubleTap;
        info.colour = c.colour;
        receive({info});
        EXPECT_EQ(d->getDoubleTapAction(), c.tap);
        EXPECT_EQ(d->getMicMode(), c.mic);
        EXPECT_EQ(d->getInEarDetection(), c.inEar);
        EXPECT_EQ(d->getColorInfo(), c.colourAfter);
        // The keys and the Device ID are taken either way.
        EXPECT_EQ(m()->recordForTesting(d)->accessoryKey, info.accessoryKey);
        uint32_t source = 0, vendor = 0, product = 0, version = 0;
        ASSERT_TRUE(d->getDeviceId(&source, &vendor, &product, &version));
        EXPECT_EQ(product, 0x200Eu);
    }
}

TEST_F(WeaveCloudTest, MalformedRecordsAreDroppedWithoutTheirBytes) {
    signIn();
    std::vector<WeaveDeviceInfoRecord> records = {EncodeWeaveDeviceInfo(sampleInfo(kFirst)),
                                                  EncodeWeaveDeviceInfo(sampleInfo(kSecond, 0x60))};
    // The first record is refused for its address and the second for its name, while the keys in
    // both stay whole, so the log checks below have real keys to look for.
    std::fill(records[0].bytes.begin(), records[0].bytes.begin() + 6, 0);      // no address
    std::fill(records[1].bytes.begin() + 74, records[1].bytes.begin() + 130, 'q'); // no NUL
    m()->deviceInfoReceived(records.data(), records.size());
    EXPECT_EQ(m()->recordCountForTesting(), 0u);
    // Each refusal is logged with its index in the list and the reason; the first does not stop
    // the second from being examined.
    EXPECT_TRUE(logHas("Dropping device info record 0 from cloud: no device address"));
    EXPECT_TRUE(logHas("Dropping device info record 1 from cloud: name not terminated"));
    EXPECT_EQ(caseLog().find(keyHex(filled(0x40))), std::string::npos);
    EXPECT_EQ(caseLog().find(keyHex(filled(0x60))), std::string::npos);
    // An empty list from the cloud is a merge too.
    m()->deviceInfoReceived(nullptr, 0);
    EXPECT_TRUE(logHas("device info update callback from arklet for 0 devices"));
}

TEST_F(WeaveCloudTest, SigningOutRemovesEveryRecordAndTheMasterKeys) {
    signIn();
    for (Device* d : devices) makeRecord(d);
    AccessoryKey irk{};
    BdAddr cloudAddress{};
    // Asking for the identity also makes and stores it, which gives the check after the sign-out
    // something to find.
    ASSERT_EQ(m()->getCloudIdentity(&irk, &cloudAddress), 0);
    // signIn sets the keys in the manager, so they are written to the store here; otherwise the
    // check that signing out deletes them would prove nothing.
    ASSERT_EQ(KeyStore::instance()->writeCloudMasterKeys(kMasterKey.data(), kMasterHint.data()), 0);
    m()->stackDidStart();
    (void)neighbours.take();

    m()->signInStatusChanged(false);
    EXPECT_EQ(m()->recordCountForTesting(), 0u);
    EXPECT_FALSE(m()->isSignedInForTesting());
    // One unpair for each accessory in the order the records were made, then a single empty table,
    // sent once at the end and not after each removal.
    std::vector<std::string> expected;
    for (const BdAddr& a : {kFirst, kSecond, kThird}) expected.push_back("unpair " + keyHex(a));
    expected.push_back("wp table 0");
    EXPECT_EQ(neighbours.take(), expected);
    for (const BdAddr& a : {kFirst, kSecond, kThird}) {
        EXPECT_EQ(stored(a, KeyStore::kWeaveKey), "none");
        EXPECT_EQ(stored(a, KeyStore::kWeaveRatchet), "none");
    }
    uint8_t key[16], hint[16];
    EXPECT_NE(KeyStore::instance()->readCloudMasterKeys(key, hint), 0);
    uint8_t storedIrk[16], storedAddress[6];
    EXPECT_EQ(KeyStore::instance()->readCloudFCIRKAddress(storedIrk, storedAddress), 0) << "the identity stays";
    EXPECT_EQ(signInPreference(), "SignedOut");
    EXPECT_TRUE(logHas("Removing 3 weave paired devices from local device database"));
    // Signed out: no record is made.
    AccessoryKey k{}, h{};
    StackLockGuard stack;
    // The answer is 1 instead of 0: while signed out an accessory's key request is refused.
    EXPECT_EQ(m()->getAccessoryKeys(devices[0], &k, &h), 1);
}

TEST_F(WeaveCloudTest, SigningInAsksForWhatIsMissing) {
    // The manager has just been reset and holds no master keys, so signing in asks for those
    // first. The device list waits until they arrive, which is why its count is still 0 below.
    m()->signInStatusChanged(true);
    EXPECT_TRUE(m()->isSignedInForTesting());
    EXPECT_EQ(signInPreference(), "SignedIn");
    EXPECT_EQ(logCount("Sending get master key message to arklet"), 1u);
    EXPECT_EQ(logCount("getDeviceInfoList"), 0u);
    // The keys come: stored, and the devices are asked for.
    m()->masterKeysAvailable(kMasterKey.data(), kMasterHint.data());
    uint8_t key[16] = {}, hint[16] = {};
    ASSERT_EQ(KeyStore::instance()->readCloudMasterKeys(key, hint), 0);
    EXPECT_EQ(keyHex(key, 16), keyHex(kMasterKey));
    EXPECT_EQ(keyHex(hint, 16), keyHex(kMasterHint));
    EXPECT_EQ(logCount("getDeviceInfoList"), 1u);
    // Signed in with keys already: nothing more.
    m()->signInStatusChanged(true);
    // Both counts stay at 1: with the keys present, a repeated sign-in message sends no second
    // request for either.
    EXPECT_EQ(logCount("getDeviceInfoList"), 1u);
    EXPECT_EQ(logCount("Sending get master key message to arklet"), 1u);
    // Missing keys are refused.
    m()->masterKeysAvailable(nullptr, kMasterHint.data());
    // One missing half is enough to refuse the pair, even though the hint passed with it is valid.
    EXPECT_TRUE(logHas("Invalid Cloud keys AccKeyPtr "));
    EXPECT_EQ(caseLog().find(keyHex(kMasterKey)), std::string::npos);
}

TEST_F(WeaveCloudTest, LeavingAirplaneModeAsksAgainTwoMinutesLater) {
    signIn();
    // Entering airplane mode starts no timer: 200 seconds pass on the test clock without a
    // request.
    m()->powerModesChanged(true, false);
    hooks.advance(200);
    EXPECT_EQ(logCount("getDeviceInfoList"), 0u);
    m()->powerModesChanged(false, false);
    EXPECT_TRUE(logHas("powerModeChanged: airplaneMode mode Off"));
    // The request is due 120 seconds after airplane mode ends. At 119 there is none, and one more
    // second brings it, which pins the delay from both sides.
    hooks.advance(119);
    EXPECT_EQ(logCount("getDeviceInfoList"), 0u);
    hooks.advance(1);
    EXPECT_EQ(logCount("getDeviceInfoList"), 1u);
    // Signed out: not asked.
    m()->setCloudStateForTesting(kMasterKey, kMasterHint, false);
    m()->powerModesChanged(false, false);
    // Well past the 120 seconds, so a request that was merely delayed would have shown up by now.
    hooks.advance(200);
    EXPECT_EQ(logCount("getDeviceInfoList"), 1u);
}

TEST_F(WeaveCloudTest, ASuccessfulUploadMarksEveryRecordSynchronised) {
    signIn();
    makeRecord(devices[0]);
    m()->uploadStatus(false);
    // A failed upload leaves the status local, in memory and in the store, so the record still
    // counts as one the cloud lacks.
    EXPECT_EQ(m()->recordForTesting(devices[0])->cloudStatus, kWeaveCloudLocal);
    EXPECT_EQ(stored(kFirst, KeyStore::kWeaveRatchet), "0000000100");
    m()->uploadStatus(true);
    EXPECT_EQ(m()->recordForTesting(devices[0])->cloudStatus, kWeaveCloudSynced);
    // The ratchet part stays at 1 and the last byte turns from 0 to 1, so the new status is
    // written to the store as well.
    EXPECT_EQ(stored(kFirst, KeyStore::kWeaveRatchet), "0000000101");
}

TEST_F(WeaveCloudTest, ANewNameIsUploadedExceptDuringAMerge) {
    signIn();
    m()->deviceInfoChanged(devices[0]); // no record: nothing
    EXPECT_EQ(logCount("Upload Weave pairing device info to cloud"), 0u);
    makeRecord(devices[0]);
    devices[0]->setUserName("Kitchen Buds");
    m()->deviceInfoChanged(devices[0]);
    EXPECT_EQ(m()->recordForTesting(devices[0])->name, "Kitchen Buds");
    EXPECT_TRUE(logHas(", old name: "));
    EXPECT_EQ(logCount("Upload Weave pairing device info to cloud"), 1u);
    ASSERT_EQ(client->uploadedRecords().size(), 1u);
    EXPECT_EQ(client->uploadedRecords()[0].name(), "Kitchen Buds");
    // The settings set by a merge are not uploaded one by one.
    WeaveDeviceInfo info = sampleInfo(kFirst);
    info.doubleTap = 0x21;
    m()->uploadStatus(true);
    // The merge writes settings to the device and each change is reported back to the manager. The
    // report count must grow while the upload count stands still; otherwise a list just received
    // would be sent straight back to the cloud.
    const size_t uploads = logCount("Upload Weave pairing device info to cloud");
    const size_t changes = logCount("Device info changed for device");
    receive({info});
    EXPECT_EQ(devices[0]->getDoubleTapAction(), 0x0201u);
    EXPECT_GT(logCount("Device info changed for device"), changes);
    EXPECT_EQ(logCount("Upload Weave pairing device info to cloud"), uploads);
}

// "SignedIn" is the one value here that counts as signed in. Another text such as "YES", or no
// value at all, reads as signed out.
TEST_F(WeaveCloudTest, TheStoredSignInStateIsReadAtStart) {
    struct Case {
        const char* value;
        bool signedIn;
    } cases[] = {{"SignedIn", true}, {"SignedOut", false}, {"YES", false}, {nullptr, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "missing");
        auto d = tessel::prefs::Domain::open(kWeaveSignInDomain);
        ASSERT_TRUE(d.ok());
        if (c.value)
            ASSERT_TRUE((*d)->setValue(kWeaveSignInKey, c.value).ok());
        else
            ASSERT_TRUE((*d)->removeValue(kWeaveSignInKey).ok());
        ASSERT_TRUE((*d)->synchronize().ok());
        // The state is first set to the opposite of what is expected, so a load that changed
        // nothing would fail each row.
        m()->setCloudStateForTesting(kMasterKey, kMasterHint, !c.signedIn);
        m()->loadSignInStatus();
        EXPECT_EQ(m()->isSignedInForTesting(), c.signedIn);
    }
}

TEST_F(WeaveCloudTest, TheDeviceModelReportsChangesWhileTheManagerRuns) {
    m()->start();
    // Comes after start, so that it has the last word on the sign-in state whatever start has
    // loaded.
    signIn();
    makeRecord(devices[0]);
    const size_t before = logCount("Device info changed for device");
    DeviceManager::instance()->weaveDeviceInfoChanged(devices[0]);
    EXPECT_EQ(logCount("Device info changed for device"), before + 1);
    // After stop the same call from the device model must no longer reach the manager, so the
    // count stays where the first call left it.
    m()->stop();
    DeviceManager::instance()->weaveDeviceInfoChanged(devices[0]);
    EXPECT_EQ(logCount("Device info changed for device"), before + 1);
    m()->setClientForTesting(client.get());
}

// The least unpair of the pairing manager, as the merge and sign-out use
// it through the default neighbours.
class UnpairListener : public SecurityEventListener {
public:
    void devicePaired(Device*, uint32_t) override {}
    // Repeats are kept and not merged, so being told twice about one device shows as a second
    // entry.
    void deviceUnpaired(Device* d) override { unpaired.push_back(d); }
    std::vector<Device*> unpaired;
};

TEST_F(WeaveCloudTest, AnUnpairDeletesTheLinkKeyAndTellsTheListeners) {
    AccessoryKeyNeighbours defaults;
    // Takes the place of the fixture's recording neighbours until the end of the case, so the real
    // unpair runs against the key store and the pairing manager.
    ScopedNeighbours real(&defaults);
    Device* d = devices[1];
    const AccessoryKey link = filled(0x5A);
    BdAddr local{};
    // The local address may not be available. The write and the later read both pass null in that
    // case, so they look under the same entry.
    const bool haveLocal = defaults.localAddress(&local);
    ASSERT_EQ(KeyStore::instance()->writeLinkKey(haveLocal ? local.data() : nullptr, kSecond.data(),
                                                 LinkKeyRecord(link.data(), 4)),
              0);
    // The link key just written is what makes the device count as paired. Without this check the
    // later "not paired" could be true from the start.
    ASSERT_TRUE(defaults.isDevicePaired(d));
    UnpairListener listener;
    SecurityManager::instance()->addListener(&listener);
    defaults.unpairDevice(d); // not connected: no easy unpair to wait for
    // The listener is a local object known to the manager by its address, so it is taken off the
    // list before it goes out of scope.
    SecurityManager::instance()->removeListener(&listener);
    EXPECT_FALSE(defaults.isDevicePaired(d));
    LinkKeyRecord record;
    EXPECT_NE(KeyStore::instance()->readLinkKey(haveLocal ? local.data() : nullptr, kSecond.data(), &record), 0);
    EXPECT_EQ(listener.unpaired, std::vector<Device*>{d});
    EXPECT_TRUE(logHas("disconnecting and removing link key"));
    // Once more, and the accessory's late confirmation: nobody is told again.
    SecurityManager::instance()->addListener(&listener);
    defaults.unpairDevice(d);
    // The confirmation arrives after the link key is already gone. Neither this call nor the
    // second unpair finds a pairing to end, so the listener's list stays at one entry.
    defaults.finishUnpair(d);
    SecurityManager::instance()->removeListener(&listener);
    EXPECT_EQ(listener.unpaired.size(), 1u);
    EXPECT_EQ(caseLog().find(keyHex(link)), std::string::npos);
}

} // namespace
} // namespace kelp::accessory_testing
