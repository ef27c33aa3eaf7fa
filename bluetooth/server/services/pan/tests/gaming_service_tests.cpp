// The gaming service and its "Local Network" record: the record's
// attributes for the registered services, the services' support verdicts
// from a device's SDP records, and the answers while the profile is stopped.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/devices/tests/element_builders.h"
#include "bluetooth/server/services/pan/gaming_service.h"
#include "bluetooth/server/services/pan/network_consumer_service.h"
#include "bluetooth/server/services/pan/network_provider_service.h"
#include "bluetooth/server/services/pan/pan_user_profile.h"
#include "platform/deviceports/ethernet.h"

namespace kelp {
namespace {

using testing::Seq;
using testing::UInt;
using testing::Uuid;

// Builds the string from the element's size, not up to a terminator, so texts with zeros compare
// whole.
std::string textOf(const ZB_DataElement& e) { return std::string(e.value.text, e.size); }

// Builds a record directly, without the stack or the profile, and walks its element tree. The
// attribute positions are checked as well as the ids, so a change of order in the constructor
// fails here.
TEST(LocalNetworkRecord, ListsTheRegisteredServicesInOrder) {
    const std::vector<PanRecordService> services = {
        {{'g', 'a', 'm', 'e'}, {'o', 'n', 'e'}},
        {{'k', 0x00, 'y'}, {0x01, 0x02}}, // byte strings may hold zeros
    };
    LocalNetworkRecord record(services, 7);
    const auto& a = record.attributes();
    // For two services this is 2 * 2 + 6 = 10, the length of ids below. It has to be an ASSERT:
    // with more attributes the loop would read past the end of ids.
    ASSERT_EQ(record.attributeCount(), 2 * services.size() + 6);
    // The order is that of insertion, not ascending: 0xF000 stands before 0x0200, and the service
    // texts follow the count directly.
    const uint16_t ids[] = {0x0001, 0x0004, 0x0009, 0x030A, 0xF000, 0x0200, 0x0201, 0x0202, 0x0203, 0x0204};
    for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].id, ids[i]) << i;

    // ServiceClassIDList: PANU.
    ASSERT_EQ(a[0].value.type, ZB_DATAELEM_SEQ);
    // The outer value is the attribute's element and the inner one its content; for a sequence,
    // elements points to the children.
    EXPECT_EQ(a[0].value.value.elements[0].value.u32, 0x1115u);
    // ProtocolDescriptorList: L2CAP on PSM 0x000F, BNEP 1.0 with IPv4 and ARP.
    const ZB_DataElement* protocols = a[1].value.value.elements;
    ASSERT_EQ(a[1].value.size, 2);
    EXPECT_EQ(protocols[0].value.elements[0].value.u32, 0x0100u);
    EXPECT_EQ(protocols[0].value.elements[1].value.u32, 0x000Fu);
    ASSERT_EQ(protocols[1].size, 3);
    EXPECT_EQ(protocols[1].value.elements[0].value.u32, 0x000Fu);
    EXPECT_EQ(protocols[1].value.elements[1].value.u32, 0x0100u);
    // The third BNEP child is itself a sequence, one level deeper than the UUID and version beside
    // it.
    const ZB_DataElement& types = protocols[1].value.elements[2];
    ASSERT_EQ(types.size, 2);
    EXPECT_EQ(types.value.elements[0].value.u32, 0x0800u);
    EXPECT_EQ(types.value.elements[1].value.u32, 0x0806u);
    // Profile descriptor: PANU 1.0.
    EXPECT_EQ(a[2].value.value.elements[0].value.elements[0].value.u32, 0x1115u);
    EXPECT_EQ(a[2].value.value.elements[0].value.elements[1].value.u32, 0x0100u);
    EXPECT_EQ(a[3].value.size, 4);
    EXPECT_EQ(a[3].value.value.u32, 0u);
    EXPECT_EQ(a[4].value.size, 1);
    EXPECT_EQ(a[4].value.value.u32, 7u) << "the generation";
    EXPECT_EQ(a[5].value.size, 4);
    EXPECT_EQ(a[5].value.value.u32, 2u) << "the count";
    EXPECT_EQ(textOf(a[6].value), "game");
    EXPECT_EQ(textOf(a[7].value), "one");
    // The explicit length 3 matters: built from the bare literal, the string would end at the zero
    // and hold only "k".
    EXPECT_EQ(textOf(a[8].value), std::string("k\0y", 3));
    EXPECT_EQ(textOf(a[9].value), std::string("\x01\x02", 2));
    // The service name is kept in the record's separate text attributes, which is why
    // attributeCount() leaves it out.
    ASSERT_EQ(record.record().textAttributeCount, 1);
    EXPECT_EQ(record.record().textAttributes[0].id, 0x0100);
    EXPECT_EQ(textOf(record.record().textAttributes[0].value), "Local Network");
}

TEST(GamingService, NamesMaskAndAnswersWhileStopped) {
    GamingService* service = GamingService::instance();
    EXPECT_EQ(service->name(), "GamingService");
    EXPECT_EQ(service->getServiceMask(), 0x800);
    EXPECT_FALSE(service->requiresPairing());
    ASSERT_EQ(service->profiles().size(), 1u);
    EXPECT_EQ(service->profiles()[0]->getKind(), kProfileKindDeviceToDevice);
    EXPECT_STREQ(service->profiles()[0]->getName(), Profile::getKindName(18));
    EXPECT_EQ(PanUserProfile::instance()->maxConnections(), 6u);
    // The profile's state check returns before the stack lock is taken or an old record removed,
    // so the handle checked next is still 0. This relies on no earlier test in the process having
    // started the profile.
    EXPECT_EQ(service->updateServiceRecord(), 105) << "the profile is not started";
    EXPECT_EQ(PanUserProfile::instance()->recordHandle(), 0u);
}

int gWakes = 0;
// Stands in for the wake scheduler. Its expectations on the arguments are checked only if it is
// called; the count in gWakes shows whether it was.
int32_t countWake(uint32_t seconds, int32_t leeway) {
    EXPECT_EQ(seconds, 120u);
    EXPECT_EQ(leeway, 10);
    ++gWakes;
    return 0;
}

// With no link up, prepareForSleep answers 1, sleep is allowed and the scheduler is not called, so
// gWakes stays 0.
TEST(GamingService, SleepWithoutALinkAsksForNoWake) {
    GamingService::setWakeSchedulerForTesting(countWake);
    gWakes = 0;
    EXPECT_EQ(GamingService::instance()->prepareForSleep(), 1);
    EXPECT_TRUE(GamingService::instance()->canSystemSleep());
    EXPECT_EQ(gWakes, 0);
    // The scheduler is set through a static method and would outlast this test, so it is put back.
    GamingService::setWakeSchedulerForTesting(nullptr);
}

// A device's SDP records: a record of `serviceClass`, with or without a
// protocol list.
void giveRecord(Device& device, uint16_t serviceClass, bool protocols) {
    // The class element is passed to setSdpAttributes beside the map, whose attribute 1 holds a
    // sequence with the same UUID.
    testing::Owned cls(Uuid(serviceClass));
    SdpAttributeMap attributes;
    attributes.emplace(1, Seq({Uuid(serviceClass)}));
    // Attribute 4 is the protocol list: L2CAP with PSM 0x100F as a two-byte integer, then BNEP.
    // Leaving it out is what turns the verdict to unsupported in the test below.
    if (protocols) attributes.emplace(4, Seq({Seq({Uuid(0x0100), UInt(0x100F, 2)}), Seq({Uuid(0x000F)})}));
    device.setSdpAttributes(cls.e, attributes);
    // Freed by hand, since the map does not free what its elements own. The device must not depend
    // on them after setSdpAttributes has returned.
    for (auto& [id, e] : attributes) BT_DataElement_Free(&e);
    // The records' change is announced on the root queue, with the device:
    // it must have run before the test's device goes.
    GetRootQueue()->sync([] {});
}

// Takes each service through three verdicts: unknown without records, supported with its class and
// a protocol list, unsupported with the class alone. The consumer is given class 0x1116, the other
// two 0x1115.
TEST(PanServices, SupportFollowsTheDevicesRecords) {
    struct Case {
        Service* service;
        uint16_t recordClass;
    } cases[] = {
        {GamingService::instance(), 0x1115},
        {NetworkProviderService::instance(), 0x1115},
        {NetworkConsumerService::instance(), 0x1116},
    };
    // Last octet of the next device address. Three devices for each of three cases use 1 to 9, so
    // no address repeats.
    uint8_t last = 1;
    for (const Case& c : cases) {
        const uint32_t mask = uint32_t(c.service->getServiceMask());
        Device none(BdAddr{0x00, 0x1B, 0xDC, 0x70, 0x00, last++});
        c.service->updateServiceSupport(&none);
        EXPECT_EQ(none.getServiceSupport(mask), kServiceSupportUnknown) << c.service->name() << ": no records";

        Device with(BdAddr{0x00, 0x1B, 0xDC, 0x70, 0x00, last++});
        giveRecord(with, c.recordClass, true);
        c.service->updateServiceSupport(&with);
        EXPECT_EQ(with.getServiceSupport(mask), kServiceSupportSupported) << c.service->name();

        Device without(BdAddr{0x00, 0x1B, 0xDC, 0x70, 0x00, last++});
        giveRecord(without, c.recordClass, false);
        c.service->updateServiceSupport(&without);
        EXPECT_EQ(without.getServiceSupport(mask), kServiceSupportUnsupported) << c.service->name();
    }
}

// A fixed address in place of the controller's, so the interface can be made without Bluetooth
// hardware.
ZB_STATUS testLocalAddress(uint8_t out[6]) {
    const uint8_t local[6] = {0x00, 0x1B, 0xDC, 0x70, 0x01, 0x01};
    std::memcpy(out, local, 6);
    return ZB_OK;
}
ZB_STATUS acceptFrame(const uint8_t*, uint16_t) { return ZB_OK; }

// Links share the profile's one interface: the first open makes it, the
// last close releases it; a frame without an interface gets 3404.
TEST(PanUserProfile, LinksShareOneInterfaceUntilTheLastCloses) {
    std::string why;
    // Skips before the address source and the environment variable are set, so an early return
    // leaves nothing to undo.
    if (!tessel::deviceports::ethernetInterfacesAvailable(&why)) GTEST_SKIP() << why;
    PanNetworkInterface::setLocalAddressSourceForTesting(testLocalAddress);
    ::setenv("TESSEL_ETHERNET_PREFIX", ("g" + std::to_string(::getpid() % 100000)).c_str(), 1);
    PanUserProfile* profile = PanUserProfile::instance();
    // A bare Ethernet header with no payload: destination, source, then type 0x88B5. Both
    // addresses begin with 0x02, so they are unicast and locally administered.
    const uint8_t frame[14] = {0x02, 1, 2, 3, 4, 5, 0x02, 6, 7, 8, 9, 10, 0x88, 0xB5};
    // No link has opened the interface yet, so the frame is turned away with a status instead of
    // being queued.
    EXPECT_EQ(profile->frameFromRemote(frame, sizeof frame), ZB_STATUS(kPanNoInterface));
    ASSERT_EQ(profile->interfaceOpened(acceptFrame), ZB_OK);
    PanNetworkInterface* shared = profile->networkInterface();
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->role(), kPanRoleDeviceToDevice);
    const std::string name = shared->interfaceName();
    // The prefix is "g" and at most five digits, so the name has at most 12 characters and its
    // role and instance ending is not cut off. Only that ending is compared, as the digits vary
    // with the process.
    EXPECT_EQ(name.substr(name.size() - 6), "btp2p1");
    ASSERT_EQ(profile->interfaceOpened(acceptFrame), ZB_OK);
    EXPECT_EQ(profile->networkInterface(), shared) << "the second link shares it";
    // Both opens are counted although only the first made an interface; the two closes below have
    // to match them.
    EXPECT_EQ(profile->interfaceUsers(), 2);
    EXPECT_EQ(profile->frameFromRemote(frame, sizeof frame), ZB_OK);
    EXPECT_EQ(profile->interfaceClosed(), ZB_OK);
    EXPECT_EQ(profile->networkInterface(), shared) << "one link still uses it";
    EXPECT_EQ(profile->interfaceClosed(), ZB_OK);
    EXPECT_EQ(profile->networkInterface(), nullptr) << "stopped and released with the last";
    EXPECT_EQ(profile->interfaceUsers(), 0);
    EXPECT_EQ(profile->interfaceClosed(), ZB_OK) << "a close too many is harmless";
    // The extra close leaves the count at 0, not -1, so the next open would again be counted as
    // the first.
    EXPECT_EQ(profile->interfaceUsers(), 0);
    PanNetworkInterface::setLocalAddressSourceForTesting(nullptr);
    ::unsetenv("TESSEL_ETHERNET_PREFIX");
}

} // namespace
} // namespace kelp
