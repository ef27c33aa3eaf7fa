// Battery reports: one published power source per component, with its part,
// part name, group and charging state, updated in place by later reports,
// withdrawn for statuses 3 and 4 and at disconnection; short reports are
// never read past their last whole entry.
#include "bluetooth/server/accessory/tests/accessory_test_support.h"
#include "bluetooth/stack/accessory/accessory.h"
#include "platform/deviceports/power_sources.h"

namespace kelp::accessory_testing {
namespace {

namespace dp = tessel::deviceports;
namespace prim = tessel::prim;

// Sends battery reports over a connected accessory and compares the connection's publishers with
// what the power source registry then holds. Each test makes a device, connects it and only then
// delivers a report, because the publishers live in the connection's map, keyed by component.
// Receiving waits for the queues to settle, so the results can be read at once. Publishers are
// looked up under the client's connections lock, and the registry is searched by the id a
// publisher gave.
struct Entry {
    uint8_t component, level, status;
};

// Builds a count byte and then five bytes per entry: component, 0, level, status, 0. For example
// {4, 30, 1} alone becomes 1, 4, 0, 30, 1, 0.
Bytes report(std::initializer_list<Entry> entries) {
    Bytes out{uint8_t(entries.size())};
    for (const Entry& e : entries) out.insert(out.end(), {e.component, 0, e.level, e.status, 0});
    return out;
}

class BatteryTest : public AccessoryServiceTest {
protected:
    // The component's publisher of the device's connection, or null.
    PowerSourcePublisher* publisherOf(Device* d, uint8_t component) {
        GLVMClient* client = GLVMClient::instance();
        // The lock covers the lookup only. The pointer returned stays owned by the connection's
        // map, so it must not be used once the component is withdrawn or the device disconnected.
        MutexGuard guard(client->connectionsLock());
        GLVMConnection* c = client->connectionOf(d);
        if (!c) return nullptr;
        auto it = c->batteries.find(component);
        return it == c->batteries.end() ? nullptr : it->second.get();
    }
    size_t batteryCount(Device* d) {
        GLVMClient* client = GLVMClient::instance();
        MutexGuard guard(client->connectionsLock());
        GLVMConnection* c = client->connectionOf(d);
        // No connection and a connection without batteries both give 0.
        return c ? c->batteries.size() : 0;
    }
    // What the registry holds for the source, as another process reads it.
    static prim::Ref<prim::Dictionary> published(dp::PowerSourceID id) {
        // An id of 0 matches nothing, and the process id must match too, so a source published by
        // another process under the same id is not taken for ours.
        for (const auto& s : dp::copyPublishedPowerSources())
            if (id != 0 && s.id == id && s.pid == ::getpid()) return s.details;
        return nullptr;
    }
    static const std::string kLeftMark, kRightMark;
};

// The marks are a space and a circled L or R, appended directly to the device name.
const std::string BatteryTest::kLeftMark = " \U0001F15B";
const std::string BatteryTest::kRightMark = " \U0001F161";

TEST_F(BatteryTest, ComponentsArePublishedWithTheirPartAndNames) {
    struct Case {
        uint8_t component;
        const char* partText;
        std::string partName; // appended to the device name; none when empty
        std::string productName;
    };
    const std::string name = "TesselBuds";
    // Components are compared as whole values, not as bit masks: 3 is 1 and 2 together, yet its
    // part is "Other", as it is for the unlisted 0x10.
    const Case cases[] = {
        {4, "Left", name + kLeftMark, name},
        {2, "Right", name + kRightMark, name},
        {8, "Case", "", GlvmChargingCaseName(0x2002)},
        {1, "Single", "", name},
        {3, "Other", "", name},
        {0x10, "Other", "", name},
    };
    Device* d = makeDevice();
    connect(d);
    for (const Case& c : cases) {
        receive(BATT_INFO_MSG_BATT_INFO, report({{c.component, 61, 1}}));
        PowerSourcePublisher* p = publisherOf(d, c.component);
        ASSERT_NE(p, nullptr) << int(c.component);
        auto details = published(p->powerSourceId());
        ASSERT_TRUE(details) << int(c.component);
        EXPECT_EQ(details->getString("Part Identifier"), c.partText) << int(c.component);
        EXPECT_EQ(details->getString("Group Identifier"), "00:1B:DC:0F:00:02") << int(c.component);
        EXPECT_EQ(details->getString("Name"), c.productName) << int(c.component);
        EXPECT_EQ(details->getInt("Current Capacity"), 61) << int(c.component);
        // An absent part name reads as an empty string here, which is what the last four cases
        // expect.
        EXPECT_EQ(details->getString("Part Name").value_or(""), c.partName) << int(c.component);
    }
    EXPECT_EQ(GlvmBatteryPart(5), kPowerSourcePartOther);
    EXPECT_EQ(GlvmBatteryPart(7), kPowerSourcePartOther);
    EXPECT_NE(GlvmChargingCaseName(0x200B), GlvmChargingCaseName(0x2002));
}

TEST_F(BatteryTest, ARightBudAndAGoneCaseCreateOneAndDestroyTheOther) {
    Device* d = makeDevice();
    // Gives the device a power source of its own before the connection, so that the first
    // component report has something to replace.
    d->updatePowerSource(50);
    connect(d);
    // Drops the events recorded while connecting, so the metric count below covers the report
    // only.
    hooks.takeEvents();
    // One report does both: status 1 publishes the right bud, status 3 leaves the case without a
    // publisher.
    receive(BATT_INFO_MSG_BATT_INFO, report({{2, 80, 1}, {8, 40, 3}}));
    PowerSourcePublisher* right = publisherOf(d, 2);
    ASSERT_NE(right, nullptr);
    EXPECT_EQ(publisherOf(d, 8), nullptr);
    EXPECT_EQ(batteryCount(d), 1u) << "a component without publisher leaves no entry";
    auto details = published(right->powerSourceId());
    ASSERT_TRUE(details);
    EXPECT_EQ(details->getString("Part Identifier"), "Right");
    EXPECT_EQ(details->getString("Part Name"), "TesselBuds" + kRightMark);
    EXPECT_EQ(details->getString("Power Source State"), "AC Power") << "status 1 is charging";
    int32_t level = 0;
    EXPECT_EQ(d->getBatteryLevel(&level), 602) << "the device's own source is replaced";
    EXPECT_EQ(hooks.count("metric 3 1 0"), 1u);

    // The case comes back, then goes for good with status 4.
    receive(BATT_INFO_MSG_BATT_INFO, report({{8, 40, 2}}));
    PowerSourcePublisher* box = publisherOf(d, 8);
    ASSERT_NE(box, nullptr);
    // The id is copied because status 4 removes the publisher; afterwards the registry can only be
    // asked by id, not through the old pointer.
    const dp::PowerSourceID boxId = box->powerSourceId();
    ASSERT_TRUE(published(boxId));
    EXPECT_EQ(published(boxId)->getString("Accessory Category"), "Audio Battery Case");
    receive(BATT_INFO_MSG_BATT_INFO, report({{8, 40, 4}}));
    EXPECT_EQ(publisherOf(d, 8), nullptr);
    EXPECT_FALSE(published(boxId)) << "a gone component is withdrawn";
}

TEST_F(BatteryTest, ASecondReportUpdatesThePublisherInPlace) {
    Device* d = makeDevice();
    connect(d);
    receive(BATT_INFO_MSG_BATT_INFO, report({{4, 30, 1}}));
    PowerSourcePublisher* first = publisherOf(d, 4);
    ASSERT_NE(first, nullptr);
    const dp::PowerSourceID id = first->powerSourceId();
    // What only the creation sets is changed behind the connection's back:
    // an update leaves it alone.
    {
        // The fields are changed under the lock that guards the connection's batteries.
        MutexGuard guard(GLVMClient::instance()->connectionsLock());
        first->setGroupIdentifier("changed");
        first->setPartIdentifier(kPowerSourcePartCase);
    }
    receive(BATT_INFO_MSG_BATT_INFO, report({{4, 100, 0}}));
    // The same pointer means the publisher was reused, not destroyed and made again.
    EXPECT_EQ(publisherOf(d, 4), first);
    auto details = published(id);
    ASSERT_TRUE(details);
    EXPECT_EQ(details->getInt("Current Capacity"), 100);
    EXPECT_EQ(details->getString("Group Identifier"), "changed");
    // The altered part survives although component 4 is the left bud, while level and charging
    // state follow the new report.
    EXPECT_EQ(details->getString("Part Identifier"), "Case");
    EXPECT_EQ(details->getString("Power Source State"), "Battery Power") << "status 0 is not charging";
    EXPECT_EQ(hooks.count("metric 3 0 0"), 1u);
}

TEST_F(BatteryTest, DisconnectionWithdrawsEveryComponent) {
    Device* d = makeDevice();
    connect(d);
    // Statuses 1, 2 and 0 all lead to a published source.
    receive(BATT_INFO_MSG_BATT_INFO, report({{4, 30, 1}, {2, 31, 2}, {8, 32, 0}}));
    std::vector<dp::PowerSourceID> ids;
    for (uint8_t component : {4, 2, 8}) {
        ASSERT_NE(publisherOf(d, component), nullptr);
        // Ids are collected before the disconnection, since the publishers cannot be asked for
        // them afterwards.
        ids.push_back(publisherOf(d, component)->powerSourceId());
        EXPECT_TRUE(published(ids.back()));
    }
    disconnect(0x13);
    for (dp::PowerSourceID id : ids) EXPECT_FALSE(published(id));
}

TEST_F(BatteryTest, ShortOrStrayReportsAreNotReadPast) {
    Device* d = makeDevice();
    connect(d);
    // Two entries announced, one sent: the stack drops the message.
    Bytes shortReport = report({{4, 30, 1}, {2, 30, 1}});
    // Two entries take 1 + 2 * 5 = 11 bytes; with 10 left, the count still says 2 but the second
    // entry has only four of its five bytes.
    shortReport.resize(shortReport.size() - 1);
    receive(BATT_INFO_MSG_BATT_INFO, shortReport);
    // The first entry was complete, yet it is not published either: the message is dropped as a
    // whole.
    EXPECT_EQ(batteryCount(d), 0u);
    // A copy shorter than its count is read to its last whole entry only.
    GLVMService::instance()->getQueue()->sync([&] {
        // Called directly on the service queue, so the stack's own length check is not involved.
        // The count says 3, but 8 bytes hold one whole entry and three bytes of a second, so only
        // component 4 gets a publisher.
        GLVMClient::instance()->batteryInfoEvent(d->getAddress(), 3, {4, 0, 30, 1, 0, 2, 0, 30});
    });
    EXPECT_EQ(batteryCount(d), 1u);
    EXPECT_NE(publisherOf(d, 4), nullptr);
    // A device without a connection is ignored.
    Device* other = makeDevice({.address = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x09}});
    // This device was made but not connected, so a well-formed entry finds no connection to attach
    // a publisher to.
    GLVMService::instance()->getQueue()->sync(
        [&] { GLVMClient::instance()->batteryInfoEvent(other->getAddress(), 1, {4, 0, 30, 1, 0}); });
    EXPECT_EQ(batteryCount(other), 0u);
}

} // namespace
} // namespace kelp::accessory_testing
