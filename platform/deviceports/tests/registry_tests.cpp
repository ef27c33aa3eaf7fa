// The registry read from the device description: lookups, property
// searches, paths, bad descriptions and changes of the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/deviceports/deviceports.h"
#include "platform/deviceports/driver.h"
#include "platform/deviceports/internal.h"
#include "platform/log/log.h"
#include "platform/primlib/plist.h"
#include "platform/testing/testing.h"

namespace tessel::deviceports {
namespace {

using prim::array;
using prim::dict;

prim::Ref<prim::Data> bytes(std::initializer_list<uint8_t> b) { return prim::Data::make(std::vector<uint8_t>(b)); }

// A phone-like device: the Bluetooth node with its HCI driver service, a
// Wi-Fi controller with one interface, and the options and product nodes.
prim::Ref<prim::Dictionary> phone(bool withHalyard = false) {
    auto bluetooth = dict({{"name", "bluetooth"},
                           {"class", "TesselIODevice"},
                           {"properties", dict({{"transport-encoding", bytes({6, 0, 0, 0})},
                                                {"local-mac-address", bytes({0x11, 0x22, 0x33, 0x44, 0x55, 0x66})}})},
                           {"services", array({dict({{"name", "CorvexBTHci"},
                                                     {"endpoint", "CorvexBTHci"},
                                                     {"properties", dict({{"pipes", dict({{"pipe0", dict({{"item_size", 1024}})}})}})}})})}});
    auto children = array({bluetooth});
    if (withHalyard)
        children->append(dict({{"name", "halyard-bt"},
                               {"properties", dict({{"local-mac-address", bytes({0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff})}})}}));
    auto armio = dict({{"name", "arm-io"},
                       {"properties", dict({{"transport-speed", bytes({0xc0, 0xc6, 0x2d, 0x00})}})},
                       {"children", children}});
    auto wlan = dict({{"name", "wlan"},
                      {"services",
                       array({dict({{"name", "CorvexBCMWLANCore"},
                                    {"superclasses", array({"IO80211Controller"})},
                                    {"bundle", "com.corvex.driver.CorvexBCMWLANCoreLegacy"},
                                    {"properties", dict({{"ModuleInfo", "C-4355__s-C1"}})},
                                    {"children", array({dict({{"name", "en0"},
                                                              {"class", "IO80211Interface"},
                                                              {"properties", dict({{"BSD Name", "en0"}})}})})}})})}});
    auto tree = dict({{"children", array({armio, wlan,
                                          dict({{"name", "options"},
                                                {"properties", dict({{"boot-args", "debug=1 wifibrisance-debug"}})}}),
                                          dict({{"name", "product"},
                                                {"properties", dict({{"boot-tessel-diagnostics", bytes({1})}})}})})}});
    return dict({{"DeviceTree", tree},
                 {"Services", array({dict({{"name", "IOReportHub"}, {"parent", "/arm-io"}, {"endpoint", "IOReportHub"}})})},
                 {"Traits", dict({{"InternalBuild", true}})},
                 {"Power", dict({{"Capabilities", 7}, {"RootDomain", dict({{"System Idle Seconds", 0}})}})}});
}

class RegistryTest : public ::testing::Test {
protected:
    // Properties set at run time outlive a new description: each case
    // starts from the phone alone.
    void SetUp() override {
        std::filesystem::remove(detail::overlayPath());
        ASSERT_TRUE(writeDescription(*phone()).ok());
    }
    static Entry byName(const std::string& n) { return matchingService(Matching::byName(n)); }
};

// How the Bluetooth daemon finds its address: "halyard-bt" first, then
// "bluetooth", each searched with its parents in the device-tree plane.
std::optional<std::vector<uint8_t>> readLocalMacAddress() {
    for (const char* node : {"halyard-bt", "bluetooth"}) {
        Entry e = matchingService(Matching::byName(node));
        if (!e) continue;
        auto v = prim::cast<prim::Data>(e.searchProperty("local-mac-address", Plane::DeviceTree, kSearchParents));
        if (v && v->size() >= 6) return std::vector<uint8_t>(v->bytes().begin(), v->bytes().begin() + 6);
    }
    return std::nullopt;
}

TEST_F(RegistryTest, AddressComesFromTheSecondNodeWhenTheFirstIsAbsent) {
    EXPECT_FALSE(byName("halyard-bt"));
    EXPECT_EQ(readLocalMacAddress(), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}));
    ASSERT_TRUE(writeDescription(*phone(true)).ok());
    EXPECT_EQ(readLocalMacAddress(), (std::vector<uint8_t>{0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}));
}

TEST_F(RegistryTest, PropertySearches) {
    struct Case {
        const char* path;
        const char* key;
        Plane plane;
        uint32_t options;
        bool found;
    };
    const Case cases[] = {
        {"IODeviceTree:/arm-io/bluetooth", "transport-encoding", Plane::DeviceTree, kSearchSelf, true},
        {"IODeviceTree:/arm-io/bluetooth", "transport-speed", Plane::DeviceTree, kSearchSelf, false},
        {"IODeviceTree:/arm-io/bluetooth", "transport-speed", Plane::DeviceTree, kSearchParents, true},
        // A service's parents are the node it hangs off and that node's parents.
        {"IOService:/arm-io/bluetooth/CorvexBTHci", "transport-encoding", Plane::DeviceTree, kSearchParents, true},
        {"IOService:/arm-io/bluetooth/CorvexBTHci", "transport-speed", Plane::DeviceTree, kSearchParents, true},
        {"IODeviceTree:/arm-io", "transport-encoding", Plane::DeviceTree, kSearchSelf, false},
        {"IODeviceTree:/arm-io", "transport-encoding", Plane::DeviceTree, kSearchChildren, true},
        // Downwards, the device-tree plane has no services; the service plane has.
        {"IODeviceTree:/arm-io", "pipes", Plane::DeviceTree, kSearchChildren, false},
        {"IODeviceTree:/arm-io", "pipes", Plane::Service, kSearchChildren, true},
        {"IODeviceTree:/arm-io/bluetooth", "boot-args", Plane::DeviceTree, kSearchParents | kSearchChildren, false},
        {"IODeviceTree:/options", "boot-args", Plane::DeviceTree, kSearchSelf, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.key);
        Entry e = entryFromPath(c.path);
        ASSERT_TRUE(e);
        EXPECT_EQ(static_cast<bool>(e.searchProperty(c.key, c.plane, c.options)), c.found);
    }
    auto speed = prim::cast<prim::Data>(byName("bluetooth").searchProperty("transport-speed", Plane::DeviceTree,
                                                                          kSearchParents));
    ASSERT_TRUE(speed);
    EXPECT_EQ(speed->vector(), (std::vector<uint8_t>{0xc0, 0xc6, 0x2d, 0x00}));
}

TEST_F(RegistryTest, PropertiesAreCopies) {
    Entry hci = byName("CorvexBTHci");
    auto pipes = prim::cast<prim::Dictionary>(hci.property("pipes"));
    ASSERT_TRUE(pipes);
    pipes->set("pipe0", "changed");
    auto again = prim::cast<prim::Dictionary>(hci.property("pipes"));
    EXPECT_TRUE(again->getDict("pipe0"));
    hci.copyProperties()->clear();
    EXPECT_TRUE(hci.property("pipes"));
}

TEST_F(RegistryTest, MatchingByClassNameAndProperty) {
    Entry controller = matchingService(Matching::byClass("IO80211Controller"));
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller.name(), "CorvexBCMWLANCore");
    EXPECT_EQ(controller.className(), "CorvexBCMWLANCore"); // defaults to the name
    EXPECT_EQ(controller.bundleIdentifier(), "com.corvex.driver.CorvexBCMWLANCoreLegacy");
    EXPECT_EQ(controller.stringProperty("ModuleInfo"), "C-4355__s-C1");

    Entry en0 = matchingService(Matching::byBSDName("en0"));
    ASSERT_TRUE(en0);
    EXPECT_TRUE(en0.conformsTo("IO80211Interface"));
    EXPECT_TRUE(en0.parent().conformsTo("IO80211Controller"));
    EXPECT_FALSE(en0.inPlane(Plane::DeviceTree));
    EXPECT_FALSE(en0.parent(Plane::DeviceTree));

    EXPECT_TRUE(matchingServices(Matching::byClass("IO80211Interface").withProperty("BSD Name", "en1")).empty());
    EXPECT_EQ(matchingServices(Matching::byName("en0").withProperty("BSD Name", "en0")).size(), 1u);
    // Every entry is an IOService, nodes included, in registry order.
    auto all = matchingServices(Matching::byClass("IOService"));
    ASSERT_GE(all.size(), 10u);
    EXPECT_EQ(all[0].path(), "IOService:/");
    EXPECT_EQ(all[1].path(), "IOService:/arm-io");
    EXPECT_EQ(all[2].path(), "IOService:/arm-io/bluetooth");
    EXPECT_EQ(all[3].path(), "IOService:/arm-io/bluetooth/CorvexBTHci");
}

TEST_F(RegistryTest, Paths) {
    struct Case {
        const char* path;
        const char* name; // null: no entry
    };
    const Case cases[] = {
        {"IODeviceTree:/", "device-tree"},
        {"IODeviceTree:/options", "options"},
        {"IODeviceTree:/arm-io/bluetooth", "bluetooth"},
        {"IOService:/arm-io/bluetooth/CorvexBTHci", "CorvexBTHci"},
        {"IOService:/arm-io/IOReportHub", "IOReportHub"},
        {"IOService:/wlan/CorvexBCMWLANCore/en0", "en0"},
        {kRootDomainPath, "IOPMrootDomain"},
        {"IODeviceTree:/arm-io/bluetooth/CorvexBTHci", nullptr}, // a service is not in the device tree
        {"IODeviceTree:/nowhere", nullptr},
        {"IODeviceTree:", nullptr},
        {"IODeviceTree:options", nullptr},
        {"/options", nullptr},
        {"Bogus:/options", nullptr},
        {"IOPower:/IOPMrootDomain", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Entry e = entryFromPath(c.path);
        EXPECT_EQ(static_cast<bool>(e), c.name != nullptr);
        if (e && c.name) EXPECT_EQ(e.name(), c.name);
    }
    Entry bt = entryFromPath("IODeviceTree:/arm-io/bluetooth");
    EXPECT_EQ(bt.path(Plane::DeviceTree), "IODeviceTree:/arm-io/bluetooth");
    EXPECT_EQ(bt.parent(Plane::DeviceTree).name(), "arm-io");
    ASSERT_EQ(bt.children(Plane::Service).size(), 1u);
    EXPECT_TRUE(bt.children(Plane::DeviceTree).empty());
    EXPECT_EQ(entryFromPath(kRootDomainPath).intProperty("System Idle Seconds"), 0);
}

TEST_F(RegistryTest, IdsAreStableAndDistinct) {
    auto before = matchingServices(Matching::byClass("IOService"));
    reload();
    auto after = matchingServices(Matching::byClass("IOService"));
    ASSERT_EQ(before.size(), after.size());
    std::set<uint64_t> ids;
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_NE(before[i].registryId(), 0u);
        EXPECT_EQ(before[i].registryId(), after[i].registryId());
        ids.insert(before[i].registryId());
    }
    EXPECT_EQ(ids.size(), before.size());
}

TEST_F(RegistryTest, ChangedFileIsReadAgainWithoutReload) {
    Entry old = byName("CorvexBCMWLANCore");
    auto changed = phone();
    changed->getDict("DeviceTree")->getArray("children")->removeAt(1); // no wlan
    // Written behind the library's back: the change is noticed by the file's identity.
    ASSERT_TRUE(prim::writePlistFile(descriptionPath(), *changed, prim::PlistFormat::Binary).ok());
    EXPECT_FALSE(byName("CorvexBCMWLANCore"));
    // An entry from before keeps its snapshot.
    EXPECT_EQ(old.stringProperty("ModuleInfo"), "C-4355__s-C1");
    // Rewritten in place, with another size.
    auto xml = prim::writePlist(*phone(), prim::PlistFormat::XML);
    ASSERT_TRUE(xml.ok());
    std::ofstream(descriptionPath(), std::fstream::binary | std::fstream::trunc)
        .write(reinterpret_cast<const char*>(xml->data()), static_cast<std::streamsize>(xml->size()));
    EXPECT_TRUE(byName("CorvexBCMWLANCore"));
}

// A driver that stops and publishes its service again offers a new
// service, as a restarted driver process does: what was set on the old
// one (a loader's "firmware loaded" mark) is not carried over, and the
// overlay keeps nothing of it. A described entry's set properties stay
// (the case above).
TEST_F(RegistryTest, PropertiesSetOnAPublishedServiceEndWithThatPublication) {
    Entry rd = entryFromPath(kRootDomainPath);
    ASSERT_EQ(rd.setProperty("System Boot Complete", true), kReturnSuccess);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("publication " + std::to_string(round));
        DriverServer server("RegistryTestReloaded");
        ServiceDefinition def;
        def.name = "ReloadedService";
        def.properties = dict({{"FirmwareLoaded", false}});
        ASSERT_TRUE(server.publishService(def));
        ASSERT_TRUE(server.start());
        Entry e = byName("ReloadedService");
        ASSERT_TRUE(e);
        EXPECT_EQ(e.property("FirmwareLoaded"), prim::Boolean::get(false));
        ASSERT_EQ(e.setProperty("FirmwareLoaded", true), kReturnSuccess);
        EXPECT_EQ(byName("ReloadedService").property("FirmwareLoaded"), prim::Boolean::get(true));
        auto overlay = prim::readPlistFile(detail::overlayPath());
        ASSERT_TRUE(overlay.ok());
        // The root domain's and this publication's.
        EXPECT_EQ(prim::cast<prim::Dictionary>(overlay.value())->size(), 2u);
        server.stop();
        EXPECT_FALSE(byName("ReloadedService"));
    }
    EXPECT_EQ(entryFromPath(kRootDomainPath).property("System Boot Complete"), prim::Boolean::get(true));
}

TEST_F(RegistryTest, SetPropertyIsSeenByLaterLookupsAndSurvivesReload) {
    Entry rd = entryFromPath(kRootDomainPath);
    EXPECT_EQ(rd.setProperty("System Boot Complete", true), kReturnSuccess);
    EXPECT_EQ(rd.setProperty("System Idle Seconds", 1), kReturnSuccess);
    EXPECT_EQ(rd.setProperty("", 1), kReturnBadArgument);
    EXPECT_EQ(Entry().setProperty("x", 1), kReturnNotFound);
    reload();
    Entry again = entryFromPath(kRootDomainPath);
    EXPECT_EQ(again.property("System Boot Complete"), prim::Boolean::get(true));
    EXPECT_EQ(again.intProperty("System Idle Seconds"), 1);
    EXPECT_FALSE(rd.property("System Boot Complete")); // the old snapshot
    EXPECT_FALSE(byName("bluetooth").property("System Boot Complete"));
}

TEST_F(RegistryTest, TraitsAndPowerSettings) {
    EXPECT_EQ(copyTraits()->getBool("InternalBuild"), true);
    EXPECT_EQ(copyPowerSettings()->getInt("Capabilities"), 7);
    EXPECT_FALSE(descriptionError());
}

// A description that cannot be used reads as an empty device, says why, and
// a good one written afterwards is read again.
TEST(BadDescriptionTest, ReadsAsEmptyDevice) {
    auto withTree = [](prim::Ref<prim::Dictionary> tree) { return dict({{"DeviceTree", tree}}); };
    struct Case {
        const char* what;
        std::string bytes; // written as is when no dictionary
        prim::Ref<prim::Dictionary> description;
    };
    std::vector<Case> cases = {
        {"garbage", "\x01\x02not a plist at all", nullptr},
        {"empty file", "", nullptr},
        {"truncated xml", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>DeviceTree</key><dict>", nullptr},
        {"truncated binary", std::string("bplist00\xd1\x01\x02", 11), nullptr},
        {"not a dictionary", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>", nullptr},
        {"node without a name", {}, withTree(dict({{"children", array({dict({{"class", "X"}})})}}))},
        {"name with a slash", {}, withTree(dict({{"children", array({dict({{"name", "a/b"}})})}}))},
        {"children not an array", {}, withTree(dict({{"children", dict({})}}))},
        {"properties not a dictionary", {}, withTree(dict({{"children", array({dict({{"name", "a"}, {"properties", 3}})})}}))},
        {"bad endpoint", {}, dict({{"Services", array({dict({{"name", "S"}, {"endpoint", "../x"}})})}})},
        {"unknown parent", {}, dict({{"Services", array({dict({{"name", "S"}, {"parent", "/missing"}})})}})},
        {"traits not a dictionary", {}, dict({{"Traits", array({})}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(writeDescription(*phone()).ok());
        ASSERT_TRUE(matchingService(Matching::byName("bluetooth")));
        if (c.description) {
            ASSERT_TRUE(writeDescription(*c.description).ok());
        } else {
            std::ofstream(descriptionPath(), std::fstream::binary | std::fstream::trunc) << c.bytes;
            reload();
        }
        EXPECT_TRUE(descriptionError());
        auto all = matchingServices(Matching::byClass("IOService"));
        ASSERT_EQ(all.size(), 2u); // the root and the power root domain
        EXPECT_EQ(all[0], rootEntry());
        EXPECT_TRUE(copyTraits()->empty());
    }
    ASSERT_TRUE(writeDescription(*phone()).ok());
    EXPECT_FALSE(descriptionError());
    EXPECT_TRUE(matchingService(Matching::byName("bluetooth")));
}

TEST(BadDescriptionTest, MissingFileIsAnEmptyDeviceAndIsLogged) {
    std::filesystem::remove(descriptionPath());
    reload();
    EXPECT_TRUE(descriptionError());
    EXPECT_FALSE(matchingService(Matching::byName("bluetooth")));
    EXPECT_TRUE(entryFromPath(kRootDomainPath));
    std::string logText = tessel::testing::readFile(log::logFilePath());
    EXPECT_NE(logText.find("no device description"), std::string::npos) << logText;
}

// The description ./run.sh starts from must read without an error.
TEST(ExampleDescriptionTest, Loads) {
    auto example = prim::readPlistFile(TESSEL_EXAMPLE_DESCRIPTION);
    ASSERT_TRUE(example.ok()) << example.error()->description();
    ASSERT_TRUE(writeDescription(*prim::cast<prim::Dictionary>(example.value())).ok());
    EXPECT_FALSE(descriptionError()) << descriptionError()->description();
    EXPECT_EQ(readLocalMacAddress(), (std::vector<uint8_t>{0x02, 0x11, 0x22, 0x33, 0x44, 0x55}));
    Entry en0 = matchingService(Matching::byBSDName("en0"));
    ASSERT_TRUE(en0);
    EXPECT_TRUE(en0.parent().conformsTo("IO80211Controller"));
    EXPECT_TRUE(entryFromPath("IODeviceTree:/options").stringProperty("boot-args"));
    EXPECT_EQ(copyTraits()->getString("ProductType"), "Phone9,1");
}

} // namespace
} // namespace tessel::deviceports
