// Advertising and GATT server messages of the LE attribute service: the
// advertising dictionary and its limits, service descriptions converted to
// local attributes, and the peripheral-side events.
#include <gtest/gtest.h>

#include "bluetooth/server/clients/hopwire_registry.h"
#include "bluetooth/server/clients/le_hopwire_session.h"
#include "bluetooth/server/clients/tests/hopwire_test_support.h"

namespace kelp {
namespace {

using testing::runMainUntil;

hw::Ref<hw::Data> data(std::vector<uint8_t> b) { return hw::Data::make(std::move(b)); }

class LePeripheralTest : public ::testing::Test {
protected:
    void start(std::initializer_list<const char*> entitlements) {
        client = testing::checkedInClient(&session, "com.test.peripheral", entitlements);
        ASSERT_NE(session, nullptr);
    }
    void TearDown() override { AppManager::instance()->setPowerStateSource(nullptr); }
    // The result of the last event of `id` once `count` events came.
    int64_t resultOf(size_t count) {
        EXPECT_TRUE(runMainUntil([&] { return client->ids().size() >= count; }));
        auto events = client->received();
        return events.at(count - 1)->getDictionary(kSHMsgArgs)->getInt64(kSHMsgArgResult);
    }
    LeHopwireSession* session = nullptr;
    std::unique_ptr<testing::PairedClient> client;
};

TEST_F(LePeripheralTest, AdvertisingIntervalsAndBeaconsOfAnEntitledSession) {
    ASSERT_NO_FATAL_FAILURE(start({"com.corvex.Kelpserv.corvexMfgDataAdvertising"}));
    struct Case {
        std::function<void(const hw::Ref<hw::Dictionary>&)> fill;
        int status;
        uint16_t interval;
    };
    const Case cases[] = {
        {[](auto&) {}, 0, 290},
        {[](auto& d) { d->setInt64("kSHAdvOptionUseFGInterval", 0); }, 0, 48},
        {[](auto& d) { d->setInt64("kSHAdvOptionAdvertisingInterval", 31); }, 3, 0},
        {[](auto& d) { d->setInt64("kSHAdvOptionAdvertisingInterval", 16385); }, 3, 0},
        {[](auto& d) { d->setInt64("kSHAdvOptionAdvertisingInterval", 32); }, 0, 32},
        {[](auto& d) {
             d->setInt64("kSHAdvOptionUseFGInterval", 1);
             d->setInt64("kSHAdvOptionAdvertisingInterval", 16384);
         },
         0, 16384},
        {[](auto& d) { d->set("kSHAdvDataCorvexBeaconKey", data(std::vector<uint8_t>(20, 1))); }, 1, 0},
        {[](auto& d) {
             d->set("kSHAdvDataCorvexBeaconKey", data(std::vector<uint8_t>(20, 1)));
             d->set("kSHAdvDataManufacturerDataInternal", data({9}));
         },
         0, 290},
        {[](auto& d) { d->setString("kSHAdvDataIsConnectable", "yes"); }, 3, 0},
    };
    for (const Case& c : cases) {
        auto d = hw::Dictionary::make();
        c.fill(d);
        auto a = LeAdvertisementData::create();
        EXPECT_EQ(session->parseAdvertisement(d, *a), c.status);
        if (c.status == 0) EXPECT_EQ(a->advertisingInterval, c.interval);
    }
    auto beacon = hw::Dictionary::make();
    beacon->set("kSHAdvDataCorvexBeaconKey", data(std::vector<uint8_t>(21, 7)));
    auto a = LeAdvertisementData::create();
    ASSERT_EQ(session->parseAdvertisement(beacon, *a), 0);
    ASSERT_TRUE(a->manufacturerData);
    ASSERT_EQ(a->manufacturerData->length(), 27u);
    EXPECT_EQ(a->manufacturerData->data()[0], 0x1A);
    EXPECT_EQ(a->manufacturerData->data()[1], 0xFF);
    EXPECT_EQ(a->manufacturerData->data()[2], uint8_t(CorvexCompanyId));
    EXPECT_EQ(a->manufacturerData->data()[5], 0x15);
    auto none = LeAdvertisementData::create();
    EXPECT_EQ(session->parseAdvertisement(hw::String::make("x"), *none), 3);
}

TEST_F(LePeripheralTest, StartAndStopAdvertisingAnswerWithTheirEvents) {
    ASSERT_NO_FATAL_FAILURE(start({}));
    auto adv = hw::Dictionary::make();
    adv->setString("kSHAdvDataLocalName", "Lamp");
    adv->setInt64("kSHAdvOptionAdvertisingInterval", 5); // ignored without the right
    client->send(kSHMsgIdStartAdvertising, adv);
    // The broadcaster keeps the request (no stack runs here to start it).
    EXPECT_EQ(resultOf(2), 0);
    void* record = session->managerSession();
    RefPtr<LeAdvertisementData> held;
    LeHopwireSession::onManagerQueue([&] { held = AppManager::instance()->getAdvertisingData(record); });
    ASSERT_TRUE(held);
    EXPECT_EQ(held->localName, "Lamp");
    EXPECT_EQ(held->advertisingInterval, 290);
    client->send(kSHMsgIdStartAdvertising, adv);
    EXPECT_EQ(resultOf(3), kLeBroadcasterAlreadyAdvertising);
    client->send(kSHMsgIdStopAdvertising);
    client->send(kSHMsgIdStopAdvertising); // nothing running: still answered
    ASSERT_TRUE(runMainUntil([&] { return client->ids().size() == 5; }));
    EXPECT_EQ(client->ids()[3], kSHMsgIdAdvertisingStopped);
    EXPECT_EQ(client->ids()[4], kSHMsgIdAdvertisingStopped);
    LeHopwireSession::onManagerQueue([&] { held = AppManager::instance()->getAdvertisingData(record); });
    EXPECT_FALSE(held);
}

hw::Ref<hw::Dictionary> characteristic(int64_t id, int64_t props, hw::Ref<hw::Array> descriptors = hw::Array::make()) {
    auto c = hw::Dictionary::make();
    c->setInt64("kSHMsgArgAttributeID", id);
    c->set("kSHMsgArgUUID", data({0x2A, 0x19}));
    c->setInt64("kSHMsgArgCharacteristicProperties", props);
    c->setInt64("kSHMsgArgAttributePermissions", 1);
    c->set("kSHMsgArgData", hw::Null::get());
    c->set("kSHMsgArgDescriptors", descriptors);
    return c;
}

hw::Ref<hw::Dictionary> service(uint16_t uuid, hw::Ref<hw::Array> characteristics) {
    auto s = hw::Dictionary::make();
    s->setInt64("kSHMsgArgAttributeID", 1);
    s->set("kSHMsgArgUUID", data({uint8_t(uuid >> 8), uint8_t(uuid)}));
    s->setInt64("kSHMsgArgType", 1);
    s->set("kSHMsgArgAttributeIDs", hw::Array::make());
    s->set("kSHMsgArgCharacteristics", characteristics);
    return s;
}

hw::Ref<hw::Dictionary> descriptor(uint16_t uuid, hw::Ref<hw::Object> value) {
    auto d = hw::Dictionary::make();
    d->set("kSHMsgArgUUID", data({uint8_t(uuid >> 8), uint8_t(uuid)}));
    if (value) d->set("kSHMsgArgData", value);
    return d;
}

TEST_F(LePeripheralTest, ServiceDescriptionsBecomeLocalAttributes) {
    ASSERT_NO_FATAL_FAILURE(start({}));
    struct PropsCase {
        int64_t props;
        uint8_t declared;
        std::vector<uint16_t> added;
        uint8_t security;
    };
    const PropsCase propsCases[] = {
        {0x02, 0x02, {}, 0},
        {0x08, 0x88, {0x2900}, 0},
        {0x100, 0x10, {0x2902}, 8},
        {0x800, 0x20, {0x2902}, 32},
    };
    for (const PropsCase& c : propsCases) {
        auto list = hw::Array::make();
        list->append(characteristic(5, c.props));
        GattServiceDecl s;
        ASSERT_EQ(session->convertService(service(0x180F, list), s), 0) << c.props;
        const auto& ch = *s.characteristics.at(0);
        EXPECT_EQ(ch.properties, c.declared) << c.props;
        ASSERT_EQ(ch.descriptors.size(), c.added.size()) << c.props;
        for (size_t i = 0; i < c.added.size(); ++i) EXPECT_TRUE(ch.descriptors[i]->isType(c.added[i]));
        if (!c.added.empty() && c.added[0] == 0x2902) EXPECT_EQ(ch.descriptors[0]->permissions(), c.security);
    }

    struct DescriptorCase {
        hw::Ref<hw::Dictionary> descriptor;
        int status;
    };
    const DescriptorCase descriptorCases[] = {
        {descriptor(0x2901, hw::String::make("abc")), 0},
        {descriptor(0x2904, data(std::vector<uint8_t>(7, 1))), 0},
        {descriptor(0x2904, data(std::vector<uint8_t>(6, 1))), 3},
        {descriptor(0x2A00, data(std::vector<uint8_t>(512, 1))), 0},
        {descriptor(0x2A00, data(std::vector<uint8_t>(513, 1))), 3},
        {descriptor(0x2902, data({1, 0})), 3},
        {descriptor(0x2901, data({'a'})), 3},
    };
    for (const DescriptorCase& c : descriptorCases) {
        auto descriptors = hw::Array::make();
        descriptors->append(c.descriptor);
        auto list = hw::Array::make();
        list->append(characteristic(5, 0x02, descriptors));
        GattServiceDecl s;
        EXPECT_EQ(session->convertService(service(0x180F, list), s), c.status);
        if (c.status == 0 && c.descriptor->getString("kSHMsgArgData")) {
            auto* text = dynamic_cast<GattUserDescription*>(s.characteristics[0]->descriptors[0].get());
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(text->text(), (std::vector<uint8_t>{'a', 'b', 'c', 0}));
        }
    }
}

TEST_F(LePeripheralTest, AddingServicesAnswersTheResultAndGuardsBuiltInOnes) {
    ASSERT_NO_FATAL_FAILURE(start({}));
    auto list = hw::Array::make();
    list->append(characteristic(5, 0x12));
    client->send(kSHMsgIdAddService, service(0x180D, list));
    EXPECT_EQ(resultOf(2), 0) << "listed until the stack starts, then published";
    client->send(kSHMsgIdAddService, service(0x1800, hw::Array::make())); // the GAP service
    EXPECT_EQ(resultOf(3), kBuiltInServiceRefused);
    auto bad = service(0x180A, hw::Array::make());
    bad->setString("kSHMsgArgType", "primary");
    client->send(kSHMsgIdAddService, bad);
    EXPECT_EQ(resultOf(4), 3);
    EXPECT_EQ(client->received()[3]->getDictionary(kSHMsgArgs)->getInt64("kSHMsgArgAttributeID"), 1);
}

TEST_F(LePeripheralTest, PeripheralEvents) {
    ASSERT_NO_FATAL_FAILURE(start({"com.corvex.bluetooth.system"}));
    const LePeerId central{0xCE};
    LePeripheralRestoration r;
    r.advertisement = LeAdvertisementData::create();
    r.advertisement->localName = "Lamp";
    r.subscriptions.push_back({central, 7});
    LeHopwireSession::onManagerQueue([&] {
        session->advertisingAddressChanged((uint64_t(1) << 48) | 0x0A0B0C0D0E0F);
        session->solicitedServicesFound(central, {UuidValue(uint16_t(0x180F))});
        session->restorePeripheralState(r);
        session->readyForUpdates();
    });
    // The last of the four events ends the wait: counting events alone can
    // stop one short, before it.
    ASSERT_TRUE(runMainUntil([&] {
        auto ids = client->ids();
        return ids.size() >= 5 && ids.back() == kSHMsgIdReadyForUpdates;
    }));
    auto events = client->received();
    std::vector<int64_t> ids;
    for (auto& e : events) ids.push_back(e->getInt64(kSHMsgId));
    // Check-in as a system session already reported the (empty) address once.
    ASSERT_GE(ids.size(), 5u);
    auto address = events[ids.size() - 4]->getDictionary(kSHMsgArgs);
    EXPECT_EQ(ids[ids.size() - 4], kSHMsgIdAdvertisingAddressChanged);
    auto bytes = address->getData("kSHAdvDataDeviceAddress");
    ASSERT_EQ(bytes.size(), 6u);
    EXPECT_EQ(bytes[0], 0x0A);
    EXPECT_EQ(bytes[5], 0x0F);
    EXPECT_EQ(address->getInt64("kSHAdvDataDeviceAddressType"), 1);
    EXPECT_EQ(ids[ids.size() - 3], kSHMsgIdSolicitedServicesFound);
    EXPECT_EQ(ids[ids.size() - 2], kSHMsgIdRestoringPeripheralManagerState);
    auto restored = events[ids.size() - 2]->getDictionary(kSHMsgArgs);
    EXPECT_STREQ(restored->getDictionary("kSHMsgArgAdvertisementData")->getString("kSHAdvDataLocalName"), "Lamp");
    EXPECT_EQ(restored->getArray("kSHMsgArgSubscribedHandles")->count(), 1u);
    EXPECT_FALSE(restored->contains("kSHMsgArgServices"));
    EXPECT_EQ(ids.back(), kSHMsgIdReadyForUpdates);
}

// A remote central's read, writes and subscriptions of the session's own
// attributes reach its client as events it answers; the session takes
// the transactions. A peer's Service Changed reaches it with its range.
TEST_F(LePeripheralTest, RemoteRequestsOfTheSessionsAttributesReachItsClient) {
    ASSERT_NO_FATAL_FAILURE(start({}));
    const LePeerId central{0xCE};
    const size_t before = client->ids().size();
    bool tookRead = false, tookWrites = false, tookCommand = false, tookNothing = true;
    LeHopwireSession::onManagerQueue([&] {
        tookRead = session->attributeReadRequested(central, 4, 22, 7);
        tookWrites = session->attributeWritesRequested(central, {{3, 0, {0x01, 0x02}, false}, {3, 2, {0x03}, false}}, 8);
        tookCommand = session->attributeWritesRequested(central, {{3, 0, {0x09}, true}}, 9);
        tookNothing = session->attributeWritesRequested(central, {}, 10);
        session->centralSubscribed(central, 4, true);
        session->centralSubscribed(central, 4, false);
        session->centralUnsubscribed(central, 4);
        session->servicesChanged(central, 0x0010, 0x001F);
    });
    EXPECT_TRUE(tookRead);
    EXPECT_TRUE(tookWrites);
    EXPECT_TRUE(tookCommand);
    EXPECT_FALSE(tookNothing) << "no writes: nothing to answer";
    ASSERT_TRUE(runMainUntil([&] { return client->ids().size() >= before + 7; }));
    auto events = client->received();
    ASSERT_EQ(events.size(), before + 7);
    auto args = [&](size_t i) { return events[before + i]->getDictionary(kSHMsgArgs); };
    std::vector<int64_t> ids;
    for (size_t i = before; i < events.size(); ++i) ids.push_back(events[i]->getInt64(kSHMsgId));
    EXPECT_EQ(ids, (std::vector<int64_t>{kSHMsgIdGetAttribute, kSHMsgIdSetAttributes, kSHMsgIdSetAttributes,
                                         kSHMsgIdNotificationAdded, kSHMsgIdNotificationAdded,
                                         kSHMsgIdNotificationRemoved, kSHMsgIdPeripheralServicesChanged}));
    for (size_t i : {size_t(0), size_t(3), size_t(4), size_t(5)}) {
        SCOPED_TRACE(i);
        ASSERT_NE(args(i)->getUUID(kSHMsgArgDeviceUUID), nullptr);
        EXPECT_EQ(LePeerId(*args(i)->getUUID(kSHMsgArgDeviceUUID)), central);
        EXPECT_TRUE(args(i)->contains(kSHMsgArgATTMTU));
        EXPECT_EQ(args(i)->getInt64("kSHMsgArgAttributeID"), 4);
    }
    EXPECT_EQ(args(0)->getInt64("kSHMsgArgOffset"), 22);
    EXPECT_EQ(args(0)->getInt64("kSHMsgArgTransactionID"), 7);

    EXPECT_EQ(args(1)->getInt64("kSHMsgArgTransactionID"), 8);
    auto writes = args(1)->getArray("kSHMsgArgATTWrites");
    ASSERT_NE(writes, nullptr);
    ASSERT_EQ(writes->count(), 2u);
    auto second = prim::cast<hw::Dictionary>(writes->get(1));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->getInt64("kSHMsgArgAttributeID"), 3);
    EXPECT_EQ(second->getInt64("kSHMsgArgOffset"), 2);
    const auto written = second->getData("kSHMsgArgData");
    EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()), (std::vector<uint8_t>{0x03}));
    EXPECT_EQ(LePeerId(*second->getUUID(kSHMsgArgDeviceUUID)), central);
    auto ignore = [&](size_t i) { return prim::cast<hw::Bool>(args(i)->get("kSHMsgArgIgnoreResponse")); };
    ASSERT_NE(ignore(1), nullptr);
    EXPECT_FALSE(ignore(1)->value());
    ASSERT_NE(ignore(2), nullptr);
    EXPECT_TRUE(ignore(2)->value()) << "a write command";

    EXPECT_EQ(args(3)->getInt64("kSHMsgArgType"), 1) << "notifications";
    EXPECT_EQ(args(4)->getInt64("kSHMsgArgType"), 2) << "indications";
    EXPECT_EQ(LePeerId(*args(6)->getUUID(kSHMsgArgDeviceUUID)), central);
    EXPECT_EQ(args(6)->getInt64("kSHMsgArgServiceStartHandle"), 0x0010);
    EXPECT_EQ(args(6)->getInt64("kSHMsgArgServiceEndHandle"), 0x001F);
}

} // namespace
} // namespace kelp
