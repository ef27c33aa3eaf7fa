// The remote device: names, class and type, services, Device ID and
// features, earphone settings, quirks and reset.
#include <gtest/gtest.h>

#include "bluetooth/server/devices/tests/device_fixture.h"
#include "bluetooth/server/pairing/pairing_device.h"

namespace kelp {
namespace {

using testing::DeviceTest;

// Drives a Device through its setters and checks three results: what the getters answer, which
// announcements the recording hooks counted, and whether stored() shows that the change was saved.
// Whether a change is saved depends on the field; names, for one, need a paired device.
// Table-driven tests make a device with its own address for each case, so nothing learnt or stored
// in one case reaches the next. The value from at() is the time at which a piece of information
// was learnt, and the known-info mask follows those times. The pairing test near the end reaches
// the same device state through a table of operations instead of direct calls.
ZB_Time at(uint32_t seconds) { return ZB_Time{seconds, 0}; }

TEST_F(DeviceTest, AServiceNeverSetIsUnknownAndAnUnknownVerdictKeepsWhatIsKnownOfDashlink) {
    hooks.paired = true;
    auto device = make();
    EXPECT_EQ(device->getServiceSupport(0x1), kServiceSupportUnknown);
    // Asking about a service creates no entry, so the device still counts as fresh. The first
    // setter call below ends that, even though it records nothing but the unknown state.
    EXPECT_TRUE(device->isFresh());

    // No entry yet: the unknown state is recorded.
    device->setServiceSupport(0x40000, kServiceSupportUnknown, at(1));
    EXPECT_EQ(device->getServiceMap().count(0x40000), 1u);
    EXPECT_FALSE(device->isFresh());
    device->setServiceSupport(0x40000, kServiceSupportLikely, at(2));
    ASSERT_TRUE(domain->synchronize());
    EXPECT_EQ(stored()->getString("ServiceWirelessDashlink"), "Likely");

    (void)domain->removeValue(BDAddrText());
    ASSERT_TRUE(domain->synchronize());
    // For 0x40000 an unknown verdict does not displace Likely. The stored entry was removed just
    // before, so a needless save would show up as a new dictionary.
    device->setServiceSupport(0x40000, kServiceSupportUnknown, at(3));
    EXPECT_EQ(device->getServiceSupport(0x40000), kServiceSupportLikely);
    EXPECT_FALSE(stored()) << "an unchanged map is not saved";

    // Other services do take the unknown state.
    device->setServiceSupport(0x1, kServiceSupportSupported, at(4));
    device->setServiceSupport(0x10, kServiceSupportSupported, at(4));
    // Two supported services, 0x1 and 0x10, combine to 0x11. Once 0x1 goes back to unknown, 0x10
    // is left.
    EXPECT_EQ(device->getSupportedServices(), 0x11u);
    device->setServiceSupport(0x1, kServiceSupportUnknown, at(5));
    EXPECT_EQ(device->getServiceSupport(0x1), kServiceSupportUnknown);
    EXPECT_EQ(device->getSupportedServices(), 0x10u);
}

TEST_F(DeviceTest, TheMakersAudioProductOfUnknownTypeBecomesHeadphones) {
    auto device = make();
    // Despite its name, getClassOfDevice answers a device type here; the raw class value comes
    // from getCachedClassOfDevice.
    EXPECT_EQ(device->getClassOfDevice(), kDeviceTypeGeneric);
    device->setDeviceId(2, 76, 0x2005, 1); // the source does not matter here
    EXPECT_EQ(device->getClassOfDevice(), kDeviceTypeHeadphones);
    uint32_t cod = 0;
    ASSERT_TRUE(device->getCachedClassOfDevice(&cod));
    // The class is filled in along with the type, although no class was ever set on this device.
    EXPECT_EQ(cod, 0x200404u);

    auto accessory = make({1, 2, 3, 4, 5, 6});
    // No Device ID is set here: feature bit 12 alone is enough for the device to become
    // headphones.
    accessory->setSupportedFeatures(1u << 12);
    EXPECT_EQ(accessory->getClassOfDevice(), kDeviceTypeHeadphones);

    auto other = make({1, 2, 3, 4, 5, 7});
    // The same vendor with product 0x2010, which does not lead to headphones, so the vendor alone
    // does not decide. No class is made up for it either.
    other->setDeviceId(1, 76, 0x2010, 1);
    EXPECT_EQ(other->getClassOfDevice(), kDeviceTypeGeneric);
    EXPECT_FALSE(other->getCachedClassOfDevice(&cod));
}

// isFeatureSupported starts from the feature bits, but for the maker's audio products the product
// number can overrule a set bit or answer when no features are known.
TEST_F(DeviceTest, FeatureIndexesMapToTheirBitsWithTheMakersAudioExceptions) {
    struct Case {
        uint32_t product; // 0: no Device ID
        bool haveFeatures;
        uint32_t bits;
        int index;
        bool supported;
    };
    // Product 0x2003 refuses index 25 although its bit is set, while 0x2002 supports 25 with no
    // features known at all. Index 13 splits in the same way between 0x2009 and 0x2008, with the
    // same bit set for both.
    const Case cases[] = {
        {0, true, 1u << 5, 6, true},      // index 6 follows bit 5
        {0, true, 1u << 6, 6, false},
        {0, true, 1u << 5, 5, true},
        {0, true, 1u << 15, 15, false},   // never supported
        {0, true, 1u << 18, 18, false},
        {0, true, 1u << 26, 26, false},
        {0, true, 1u << 25, 25, true},
        {0, false, 0xFFFFFFFF, 3, false}, // no features at all
        {0x2003, true, 1u << 25, 25, false},
        {0x2002, false, 0, 25, true},
        {0x2003, false, 0, 12, true},
        {0x2009, true, 1u << 13, 13, false},
        {0x2008, true, 1u << 13, 13, true},
    };
    uint8_t last = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "product " << c.product << " index " << c.index);
        auto device = make({9, 9, 9, 9, 9, ++last});
        if (c.product != 0) device->setDeviceId(1, 76, c.product, 1);
        // Where haveFeatures is false the bits column is not passed on. The row with 0xFFFFFFFF
        // thus tests a device without features, not one with every bit set.
        if (c.haveFeatures) device->setSupportedFeatures(c.bits);
        EXPECT_EQ(device->isFeatureSupported(c.index), c.supported);
    }
}

TEST_F(DeviceTest, SetFeatureSupportedTouchesOnlyTheEnhancedDoubleTapBit) {
    auto device = make();
    // 1 means that no features are known yet, so there is no mask to change.
    EXPECT_EQ(device->setFeatureSupported(14, true), 1);
    device->setSupportedFeatures(0x1);
    // 2 means that this index may not be changed; 14 is the one accepted here.
    EXPECT_EQ(device->setFeatureSupported(13, true), 2);
    EXPECT_EQ(device->setFeatureSupported(14, true), 0);
    uint32_t bits = 0;
    ASSERT_TRUE(device->getSupportedFeatures(&bits));
    // Bit 14 is 0x4000, and with the 0x1 already there the mask becomes 0x4001. Clearing it below
    // gives 0x1 back, so the other bit is left alone.
    EXPECT_EQ(bits, 0x4001u);
    EXPECT_EQ(device->setFeatureSupported(14, false), 0);
    ASSERT_TRUE(device->getSupportedFeatures(&bits));
    EXPECT_EQ(bits, 0x1u);
}

// The copy is tied to the moment bit 14 appears in a mask that was already known, not to the bit
// being set.
TEST_F(DeviceTest, NewlyEnhancedDoubleTapCopiesTheActionToBothEarbuds) {
    auto device = make();
    device->setDeviceId(1, 76, 0x2002, 1);
    device->setSupportedFeatures(0x1);
    device->setDoubleTapAction(0x0003);
    // The mask goes from 0x1 to 0x4001, so bit 14 is new. The action's low byte 0x03 is then
    // copied into the high byte, turning 0x0003 into 0x0303.
    device->setSupportedFeatures(0x4001);
    EXPECT_EQ(device->getDoubleTapAction(), 0x0303u);

    auto fresh = make({1, 1, 1, 1, 1, 1});
    fresh->setDeviceId(1, 76, 0x2002, 1);
    fresh->setDoubleTapAction(0x0003);
    // The first mask this device ever gets. Bit 14 is set, but with no earlier mask to compare it
    // with, the action stays 0x0003.
    fresh->setSupportedFeatures(0x4001);
    EXPECT_EQ(fresh->getDoubleTapAction(), 0x0003u) << "no earlier features: nothing to upgrade";
}

TEST_F(DeviceTest, ColourZeroAndAnUnchangedColourAreIgnored) {
    auto device = make();
    // Zero is dropped before it reaches memory or the store.
    device->setColorInfo(0);
    EXPECT_EQ(device->getColorInfo(), 0u);
    EXPECT_FALSE(stored());
    device->setColorInfo(7);
    EXPECT_EQ(device->getColorInfo(), 7u);
    // The colour is saved at once although the device is not paired, unlike a name.
    ASSERT_TRUE(stored());
    EXPECT_TRUE(stored()->getData("ColorInfo"));
}

// The quoted name is the best one known: the user's name before the remote name, and that before
// the default name. With none of them the quotes stay, empty.
TEST_F(DeviceTest, DescriptionIsTheAddressAndTheNameInQuotes) {
    auto device = make();
    EXPECT_EQ(device->description(), "00:1B:DC:0A:0B:0C \"\"");
    device->setDefaultName("Headphones", at(1));
    EXPECT_EQ(device->description(), "00:1B:DC:0A:0B:0C \"Headphones\"");
    device->setName("Car", at(2));
    EXPECT_EQ(device->description(), "00:1B:DC:0A:0B:0C \"Car\"");
    device->setUserName("Mine");
    // getName prefers the user's name as well.
    EXPECT_EQ(device->getName(), "Mine");
    EXPECT_EQ(device->description(), "00:1B:DC:0A:0B:0C \"Mine\"");
}

TEST_F(DeviceTest, NamesAreCleanedAndAChangeIsSavedOnlyForAPairedDevice) {
    auto device = make();
    // 0xFF cannot occur in valid UTF-8 and is dropped. The escape ends before the r, which is no
    // hex digit, so the input is C, a, 0xFF, r.
    device->setName("Ca\xFFr", at(1));
    EXPECT_EQ(device->getName(), "Car");
    EXPECT_EQ(hooks.changed, 1);
    EXPECT_FALSE(stored()) << "an unpaired device keeps its name in memory";

    // The time is newer but the text is the same, so no change is announced.
    device->setName("Car", at(2));
    EXPECT_EQ(hooks.changed, 1) << "an unchanged name only refreshes its time";

    hooks.paired = true;
    device->setName("Car 2", at(3));
    EXPECT_EQ(hooks.changed, 2);
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->getString("Name"), "Car 2");

    // A user name is announced three ways: as a device change and through two hooks of its own.
    // Setting the same name again does not raise the change count.
    device->setUserName("Mine");
    EXPECT_EQ(stored()->getString("UserNameKey"), "Mine");
    EXPECT_EQ(hooks.changed, 3);
    EXPECT_EQ(hooks.weaveChanged, 1);
    EXPECT_EQ(hooks.accessoryNamed, 1);
    device->setUserName("Mine");
    EXPECT_EQ(hooks.changed, 3);

    device->setDefaultName("Phone", at(4));
    EXPECT_EQ(stored()->getString("DefaultName"), "Phone");
    EXPECT_EQ(hooks.changed, 3) << "the default name sends no change event";
}

TEST_F(DeviceTest, ClassOfDeviceChangesAreAnnouncedAndKnownInfoFollowsTheTimes) {
    auto device = make();
    EXPECT_EQ(device->getKnownInfoMask(), 0u);
    device->setCachedClassOfDevice(0x240404, at(1));
    EXPECT_EQ(hooks.changed, 1);
    // Just the time differs, and that is not announced.
    device->setCachedClassOfDevice(0x240404, at(2));
    EXPECT_EQ(hooks.changed, 1);
    device->setDeviceType(kDeviceTypeCarStereo, at(1));
    EXPECT_TRUE(device->isCarAudioType());
    device->setDefaultName("Car", at(1));
    device->setServiceSupport(0x1, kServiceSupportLikely, at(1));
    device->setName("Car", at(1));
    // The class alone is not what fills the mask: type, default name, services and name have each
    // been given a time by now, and together they make 15.
    EXPECT_EQ(device->getKnownInfoMask(), 15u);
}

// makeUniqueName looks for the plain name and for names of the form "B #n" among the given devices
// and answers one more than the highest number found.
TEST_F(DeviceTest, UniqueNamesCountOnFromTheHighestNumberedCopy) {
    // Returns the owning pointer. The caller has to keep it, because makeUniqueName is handed raw
    // pointers.
    auto named = [&](const std::string& name, uint8_t last) {
        auto d = make({7, 7, 7, 7, 7, last});
        d->setName(name, at(1));
        return d;
    };
    auto b = named("B", 1), b2 = named("B #2", 2), b5 = named("B #5", 3), bs = named("Bs", 4), bx = named("B #x", 5);
    EXPECT_EQ(Device::makeUniqueName("B", {}), "B");
    // The plain "B" counts as the first copy and "B #2" as the second, so the next is 3.
    EXPECT_EQ(Device::makeUniqueName("B", {b.get(), b2.get()}), "B #3");
    // Numbering goes on from the highest copy and does not fill gaps: with nothing but "B #5"
    // present the answer is 6, although plain "B" is free.
    EXPECT_EQ(Device::makeUniqueName("B", {b5.get()}), "B #6");
    // "Bs" merely starts with the same letter and is no copy, so "B" is still free.
    EXPECT_EQ(Device::makeUniqueName("B", {bs.get()}), "B");
    // "B #x" has no number after the sign and is ignored; the plain "B" alone leads to 2.
    EXPECT_EQ(Device::makeUniqueName("B", {bx.get(), b.get()}), "B #2");
}

// The rename needs three things, added one at a time here: the maker's Device ID, a contacts
// source and an owner prefix that is not empty.
TEST_F(DeviceTest, TheMakersAudioAccessoryIsRenamedAfterItsOwner) {
    auto device = make();
    device->setDeviceId(1, 76, 0x2003, 1);
    device->setName(CorvexAudioModels()[0].name, at(1));
    device->applyCorvexAudioName();
    EXPECT_EQ(device->getName(), CorvexAudioModels()[0].name) << "without a contacts source nothing changes";

    hooks.hasContacts = true;
    device->applyCorvexAudioName();
    EXPECT_EQ(device->getName(), CorvexAudioModels()[0].name) << "an empty prefix changes nothing";

    hooks.ownerPrefix = "Ann";
    auto first = make({3, 3, 3, 3, 3, 3});
    first->setName("Pods", at(1));
    // The list of paired devices is what the new name is checked against. "Pods" is taken by the
    // first device there, so the renamed one becomes "Pods #2".
    hooks.paired_ = {first.get()};
    device->applyCorvexAudioName();
    EXPECT_EQ(device->getName(), "Pods #2");

    auto stranger = make({4, 4, 4, 4, 4, 4});
    // It has the same model name but no Device ID, which shows that the name is not what
    // identifies the maker's accessory.
    stranger->setName(CorvexAudioModels()[0].name, at(1));
    stranger->applyCorvexAudioName();
    EXPECT_EQ(stranger->getName(), CorvexAudioModels()[0].name) << "not the maker's: not renamed";
}

TEST_F(DeviceTest, ResetForgetsWhatWasLearntButKeepsTheTypeAndDefaultNameValues) {
    auto device = make();
    device->setDeviceType(kDeviceTypeHeadphones, at(1));
    device->setDefaultName("Headphones", at(1));
    device->setName("Buds", at(1));
    device->setUserName("Mine");
    device->setCachedClassOfDevice(0x200404, at(1));
    device->setServiceSupport(0x10, kServiceSupportSupported, at(1));
    device->setSupportsPhonebookSync();
    device->setPhonebookSyncGroups({4, 5});
    device->setDeviceId(1, 76, 0x2002, 3);
    device->setLastAvrcpVersion(0x0106);
    device->updatePowerSource(40);
    // One EIR field: length 3 counts the type byte 0x09, a complete local name, and its two
    // characters.
    const uint8_t eir[] = {0x03, 0x09, 'A', 'B'};
    device->setEirData(eir, sizeof eir);

    device->reset();
    // One bit is left although both the type and the default name still answer with their values
    // below. The mask tells whose time is known, not which values are present.
    EXPECT_EQ(device->getKnownInfoMask(), 1u);
    EXPECT_EQ(device->getDefaultName(), "Headphones");
    // The user's name is forgotten along with the remote one; otherwise "Mine" would show here.
    EXPECT_EQ(device->getName(), "");
    EXPECT_EQ(device->getDeviceType(), kDeviceTypeHeadphones);
    EXPECT_FALSE(device->hasClassOfDevice());
    EXPECT_EQ(device->getSupportedServices(), 0u);
    EXPECT_FALSE(device->supportsPhonebookSync());
    EXPECT_TRUE(device->isPhonebookSyncRecentsEnabled());
    // Back to the value of a device with no groups chosen, not to an empty list.
    EXPECT_EQ(device->getPhonebookSyncGroups(), std::vector<int32_t>{-1});
    // The Device ID and the AVRCP version outlive the reset, unlike the class and the services.
    EXPECT_TRUE(device->hasDeviceId());
    EXPECT_EQ(device->getLastAvrcpVersion(), 0x0106);
    int32_t level = 0;
    // 602 is the answer when there is no power source, so the level of 40 set above went with the
    // reset.
    EXPECT_EQ(device->getBatteryLevel(&level), 602);
    uint8_t length = 0;
    uint8_t copy[240];
    EXPECT_FALSE(device->copyEirData(copy, &length));
    EXPECT_TRUE(device->isFresh());
    EXPECT_EQ(device->getDoubleTapAction(), 0xFFFFu);
}

TEST_F(DeviceTest, PhonebookPermissionListenersHearOnlyAChange) {
    auto device = make();
    // False is already the value of a new device, so there is nothing to tell the listeners.
    device->setPhonebookSyncPermission(false);
    EXPECT_EQ(hooks.permissionChanged, 0);
    device->setPhonebookSyncPermission(true);
    EXPECT_EQ(hooks.permissionChanged, 1);
    EXPECT_TRUE(device->getPhonebookSyncPermission());
    // No groups were set, so index 3 lies beyond the list and gives -1 instead of reading past its
    // end.
    EXPECT_EQ(device->getPhonebookSyncGroup(3), -1);
}

TEST_F(DeviceTest, AStateValueChangeIsAnnouncedAsADeviceChange) {
    auto device = make();
    device->setStateValue(0);
    EXPECT_EQ(hooks.changed, 0) << "unchanged";
    device->setStateValue(77);
    device->setStateValue(77);
    EXPECT_EQ(hooks.changed, 1);
    // Going back to 0 counts as a change: the new value is compared with the last one, not with
    // zero.
    device->setStateValue(0);
    EXPECT_EQ(hooks.changed, 2);
}

// The three quirks are independent of each other: a device can have a text limit with either of
// the other two, or one of those without a limit.
TEST_F(DeviceTest, QuirksFollowTheRemoteNameAndVendor) {
    struct Case {
        const char* name;
        uint32_t vendor;
        bool fullNumber, suffix;
        int limit; // -1: none
    };
    // The second and third rows differ in a single space, and that decides the full-number quirk.
    // The row without a name gets the quirk from vendor 380 alone.
    const Case cases[] = {
        {"BMW 123", 0, true, false, 33}, {"MB Car", 0, true, false, -1}, {"MBCar", 0, false, false, -1},
        {"", 380, true, false, -1},      {"Audi MMI", 0, false, true, -1}, {"bluetouch", 0, false, true, 25},
        {"Other", 0, false, false, -1},
    };
    uint8_t last = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = make({5, 5, 5, 5, 5, ++last});
        if (*c.name) device->setName(c.name, at(1));
        if (c.vendor) device->setDeviceId(1, c.vendor, 1, 1);
        EXPECT_EQ(device->hasFullNumberPhonebookQuirk(), c.fullNumber);
        EXPECT_EQ(device->hasNumberTypeSuffixQuirk(), c.suffix);
        uint32_t limit = 0;
        EXPECT_EQ(device->getPhonebookTextLimitQuirk(&limit), c.limit >= 0);
        // Compared just where a limit is expected; elsewhere the getter returns false and the
        // number has no meaning.
        if (c.limit >= 0) EXPECT_EQ(limit, static_cast<uint32_t>(c.limit));
    }
}

TEST_F(DeviceTest, StoredPincodesAreKeptForTheBrailleAndHidDisplaysNamed) {
    struct Case {
        uint32_t services;
        const char* name;
        bool keep;
    };
    // Which names count depends on the service: under 0x2000 "My Focus" is enough, but under 0x20
    // "Focus 14" is not. The last row has both bits and is refused, although its name contains the
    // word accepted in the second row.
    const Case cases[] = {
        {0x2000, "ALVA BC640", true}, {0x2000, "My Focus", true}, {0x2000, "Other", false},
        {0x20, "Focus 40 Blue", true}, {0x20, "Focus 14", false}, {0x2020, "Focus 40", false},
    };
    uint8_t last = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = make({6, 6, 6, 6, 6, ++last});
        device->setName(c.name, at(1));
        // Walks the 32 bits one by one, so 0x2020 makes two calls, for 0x20 and for 0x2000.
        // Shifting the top bit out of the unsigned value gives 0 and ends the loop.
        for (uint32_t bit = 1; bit != 0; bit <<= 1)
            if (c.services & bit) device->setServiceSupport(bit, kServiceSupportSupported, at(1));
        EXPECT_EQ(device->isLegacyBrailleDisplay(), c.keep);
    }
}

TEST_F(DeviceTest, BatteryLevelComesFromThePowerSource) {
    auto device = make();
    int32_t level = 0;
    EXPECT_EQ(device->getBatteryLevel(&level), 602);
    // A charging state without a level must not create a power source, or the getter would answer
    // with a level nobody reported.
    device->updatePowerSourceCharging(1);
    EXPECT_EQ(device->getBatteryLevel(&level), 602) << "charging alone makes no publisher";
    device->updatePowerSource(55);
    EXPECT_EQ(device->getBatteryLevel(&level), 0);
    EXPECT_EQ(level, 55);
    // Removal returns the device to the answer it gave before any level was known.
    device->removePowerSource();
    EXPECT_EQ(device->getBatteryLevel(&level), 602);
}

TEST_F(DeviceTest, TheFirstDatabaseEntryIsAnswered) {
    auto device = make();
    DeviceDatabaseEntry entry;
    EXPECT_FALSE(device->getDeviceDatabaseEntry(&entry));
    DeviceDatabaseEntry first, second;
    first.quirk20 = true;
    first.quirk22 = true;
    first.nrLevel = 4;
    second.quirk21 = true;
    device->addDeviceDatabaseEntry(first);
    device->addDeviceDatabaseEntry(second);
    // The answer is the first entry as a whole, not a merge: quirk21 is set in the second entry
    // alone and stays false.
    ASSERT_TRUE(device->getDeviceDatabaseEntry(&entry));
    EXPECT_TRUE(entry.quirk20);
    EXPECT_TRUE(entry.quirk22);
    EXPECT_FALSE(entry.quirk21);
    EXPECT_EQ(entry.nrLevel, 4);
    device->clearDeviceDatabaseEntries();
    EXPECT_FALSE(device->getDeviceDatabaseEntry(&entry));
}

TEST_F(DeviceTest, StatedumpListsTheLikelyAndSupportedServicesAndThePhonebookChoices) {
    auto device = make();
    device->setDeviceType(kDeviceTypeHeadphones, at(1));
    // One service in each of three states, so that the dump has to list two and leave out the
    // unsupported one.
    device->setServiceSupport(0x1, kServiceSupportUnsupported, at(1));
    device->setServiceSupport(0x10, kServiceSupportLikely, at(1));
    device->setServiceSupport(0x20, kServiceSupportSupported, at(1));
    device->setSupportsPhonebookSync();
    device->setPhonebookSyncGroups({7, 9});
    device->setAccessoryState(2);
    // Marked after the setters, so the text searched starts with the dump and not with what they
    // may have logged.
    tessel::testing::FileMark log(tessel::log::logFilePath());
    device->statedump();
    const std::string text = log.text();
    EXPECT_NE(text.find("statedump:    Accessory state: Unplugged"), std::string::npos);
    EXPECT_NE(text.find("statedump:       0x10 - Likely"), std::string::npos);
    EXPECT_NE(text.find("statedump:       0x20 "), std::string::npos);
    // The space after 0x1 matters: without it the search would match the line for 0x10 and the
    // check would fail.
    EXPECT_EQ(text.find("statedump:       0x1 "), std::string::npos) << "unsupported services are not listed";
    EXPECT_NE(text.find("statedump:    Supports phonebook sync: Yes"), std::string::npos);
    EXPECT_NE(text.find("statedump:       Sync recents: Yes"), std::string::npos);
    EXPECT_NE(text.find("statedump: \tAllow sco for turn by turn enabled: No"), std::string::npos);
}

TEST_F(DeviceTest, PairingReadsAndMarksADeviceThroughTheTableEveryDeviceInstalls) {
    // An earlier test's device has already installed the table, so it is cleared first. The null
    // device is then answered with an all-zero address, and the make() below installs the table
    // again.
    SetPairingDeviceOps(nullptr);
    EXPECT_EQ(PairingDevice::address(nullptr), BdAddr{}) << "the stand-in knows no device";
    auto device = make();
    device->setName("Car", at(1));
    device->setServiceSupport(0x80000, kServiceSupportSupported, at(1));
    device->setServiceSupport(0x10, kServiceSupportLikely, at(1));
    DeviceDatabaseEntry entry;
    entry.quirk7 = true;
    device->addDeviceDatabaseEntry(entry);

    EXPECT_EQ(PairingDevice::address(device.get()), testing::kAddress);
    EXPECT_EQ(PairingDevice::name(device.get()), "Car");
    EXPECT_EQ(PairingDevice::description(device.get()), "00:1B:DC:0A:0B:0C \"Car\"");
    // supportsService is true for a supported service but not for a likely one, so pairing does
    // not act on a guess.
    EXPECT_TRUE(PairingDevice::supportsService(device.get(), 0x80000));
    EXPECT_FALSE(PairingDevice::supportsService(device.get(), 0x10)) << "likely is not supported";
    EXPECT_EQ(PairingDevice::supportedServices(device.get()), device->getSupportedServices());
    DeviceDatabaseEntry read;
    ASSERT_TRUE(PairingDevice::databaseEntry(device.get(), &read));
    EXPECT_TRUE(read.quirk7);
    EXPECT_EQ(PairingDevice::isLegacyBrailleDisplay(device.get()), device->isLegacyBrailleDisplay());

    // From here on values are written through the table and read back from the device, some
    // through the table as well, which shows that both routes reach the same fields.
    PairingDevice::setEncryptionKeySize(device.get(), 7);
    EXPECT_EQ(device->getEncryptionKeySize(), 7);
    PairingDevice::setLowSecurityStatus(device.get(), 2);
    EXPECT_EQ(device->getLowSecurityStatus(), 2u);
    EXPECT_EQ(PairingDevice::lowSecurityStatus(device.get()), 2u);
    PairingDevice::setSecurityEnforced(device.get(), false);
    EXPECT_FALSE(device->isSecurityEnforced());
    EXPECT_FALSE(PairingDevice::isSecurityEnforced(device.get()));
    PairingDevice::setSecurityEnforced(device.get(), true);
    EXPECT_TRUE(PairingDevice::isSecurityEnforced(device.get()));
}

// A plain lookup that needs no device, hence TEST without the fixture. 46 is the last type with a
// name, and 47 is the first index beyond the list, where a missing bounds check would show.
TEST(DeviceTypes, NamesCoverTheListAndUnknownBeyondIt) {
    EXPECT_STREQ(DeviceTypeName(0), "BT_DEVICE_TYPE_GENERIC");
    EXPECT_STREQ(DeviceTypeName(20), "BT_DEVICE_TYPE_HEADPHONES");
    EXPECT_STREQ(DeviceTypeName(46), "BT_DEVICE_TYPE_GLASSES");
    EXPECT_STREQ(DeviceTypeName(47), "Unknown");
}

} // namespace
} // namespace kelp
