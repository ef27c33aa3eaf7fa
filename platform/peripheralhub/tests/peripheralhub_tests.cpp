// The accessory framework stand-in: connections and endpoints, the
// properties an application sets reaching the transport's handler, data in
// both directions, and unknown identifiers refused.
#include <gtest/gtest.h>

#include "platform/peripheralhub/peripheralhub.h"

namespace tessel::peripheralhub {
namespace {

class PeripheralHubTest : public ::testing::Test {
protected:
    // The hub's state is shared by the whole process, so connections or handlers left by an
    // earlier test would otherwise show up in this one.
    void SetUp() override { resetForTesting(); }
    // Handlers registered by a test hold references to locals of its body, which are gone by now.
    // Resetting here drops those handlers before anything can call them.
    void TearDown() override { resetForTesting(); }
};

// Follows one connection through its whole life: create, add an endpoint, describe it, publish,
// exchange data, destroy. The handlers check the identifiers they are given against the ones
// returned at creation.
TEST_F(PeripheralHubTest, EndpointsCarryInfoPropertiesAndDataBothWays) {
    const std::string c = acc_transportClient_createConnection(kTransportTypeBluetooth, "00:1B:DC:0F:00:02");
    ASSERT_FALSE(c.empty());
    std::vector<std::vector<uint8_t>> written;
    // The handler captures `e` by reference while `e` is still being initialised. That works
    // because it first runs at writeToEndpoint below, when `e` already holds its identifier.
    const std::string e = acc_transportClient_createEndpoint(
        c, kTransportTypeBluetooth, kProtocolExternalAccessory, "com.example.proto",
        [&](const std::string& conn, const std::string& ep, const std::vector<uint8_t>& data) {
            EXPECT_EQ(conn, c);
            EXPECT_EQ(ep, e);
            written.push_back(data);
        },
        0);
    ASSERT_FALSE(e.empty());
    std::vector<bool> opened;
    // The registration names a property and no endpoint, so the handler reports which endpoint
    // changed and on which connection. It comes after the endpoint's creation and still has to
    // hear of its changes.
    acc_transportClient_setEndpointPropertyDidChangeHandler(
        [&](const std::string& ep, prim::Ref<prim::Value> value, const std::string& conn) {
            EXPECT_EQ(ep, e);
            EXPECT_EQ(conn, c);
            auto b = prim::cast<prim::Boolean>(value);
            // The cast gives null for a value that is not a Boolean, so such a value is recorded
            // as false rather than dereferenced.
            opened.push_back(b && b->value());
        },
        kPlbACCProperties_Endpoint_EA_SessionOpen);
    auto info = prim::Dictionary::make();
    info->set(kPlbACCInfo_Name, "Buds");
    ASSERT_TRUE(acc_transportClient_setAccessoryInfo(e, info));
    ASSERT_TRUE(acc_transportClient_setPropertyForEndpointWithUUID(kPlbACCProperties_Endpoint_EA_MatchAction,
                                                                   uint8_t{3}, e));
    ASSERT_TRUE(acc_transportClient_publishConnection(c));

    // A snapshot, so it has to be taken after the publish call for `published` to be true in it.
    auto state = copyConnections();
    ASSERT_EQ(state.size(), 1u);
    EXPECT_TRUE(state[0].published);
    ASSERT_EQ(state[0].endpoints.size(), 1u);
    EXPECT_EQ(state[0].endpoints[0].protocolName, "com.example.proto");
    EXPECT_EQ(state[0].endpoints[0].info->getString(kPlbACCInfo_Name), "Buds");
    // The property went in as a uint8_t and is read back through the integer getter, so the narrow
    // type must not matter to the reader.
    EXPECT_EQ(state[0].endpoints[0].properties->getInt(kPlbACCProperties_Endpoint_EA_MatchAction), 3);

    // Handlers run on the caller's thread, so both changes are already in `opened` when these
    // calls return and nothing has to be waited for. True then false also fixes the order of
    // delivery.
    EXPECT_TRUE(setEndpointProperty(e, kPlbACCProperties_Endpoint_EA_SessionOpen, prim::Boolean::get(true)));
    EXPECT_TRUE(setEndpointProperty(e, kPlbACCProperties_Endpoint_EA_SessionOpen, prim::Boolean::get(false)));
    EXPECT_EQ(opened, (std::vector<bool>{true, false}));
    EXPECT_TRUE(writeToEndpoint(e, {1, 2, 3}));
    EXPECT_EQ(written, (std::vector<std::vector<uint8_t>>{{1, 2, 3}}));
    // The two deliveries are appended to one buffer: {4, 5} and then {6} read back as {4, 5, 6}.
    // The boundaries between deliveries are not kept.
    EXPECT_TRUE(acc_transportClient_processIncomingData({4, 5}, e));
    EXPECT_TRUE(acc_transportClient_processIncomingData({6}, e));
    EXPECT_EQ(copyConnections()[0].endpoints[0].received, (std::vector<uint8_t>{4, 5, 6}));

    EXPECT_TRUE(acc_transportClient_destroyConnection(c));
    EXPECT_TRUE(copyConnections().empty());
    // The identifier is dead after the first call, so destroying the same connection twice reports
    // false the second time.
    EXPECT_FALSE(acc_transportClient_destroyConnection(c));
}

// What the transport hands in and what copyConnections hands out are copies:
// a change to either afterwards changes neither the framework nor other copies.
TEST_F(PeripheralHubTest, InformationAndPropertiesAreKeptAsCopies) {
    const std::string c = acc_transportClient_createConnection(kTransportTypeBluetooth, "00:1B:DC:0F:00:03");
    const std::string e = acc_transportClient_createEndpoint(c, kTransportTypeBluetooth, kProtocolExternalAccessory,
                                                             "com.example.proto", nullptr, 0);
    ASSERT_FALSE(e.empty());
    auto info = prim::Dictionary::make();
    info->set(kPlbACCInfo_Name, "Buds");
    ASSERT_TRUE(acc_transportClient_setAccessoryInfo(e, info));
    // Changes the caller's own dictionary after it was handed over. The snapshot below must still
    // say "Buds", which fails if the hub keeps a reference to it instead of a copy.
    info->set(kPlbACCInfo_Name, "changed by the transport later");
    ASSERT_TRUE(acc_transportClient_setPropertyForEndpointWithUUID(kPlbACCProperties_Endpoint_EA_MatchAction,
                                                                   uint8_t{3}, e));
    ASSERT_TRUE(
        acc_transportClient_setPropertyForConnectionWithUUID(kPlbACCProperties_Connection_HideFromUI, true, c));

    auto first = copyConnections();
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(first[0].endpoints.size(), 1u);
    EXPECT_EQ(first[0].identifier, "00:1B:DC:0F:00:03");
    EXPECT_EQ(first[0].endpoints[0].protocol, kProtocolExternalAccessory);
    EXPECT_EQ(first[0].endpoints[0].info->getString(kPlbACCInfo_Name), "Buds");
    EXPECT_EQ(first[0].properties->getBool(kPlbACCProperties_Connection_HideFromUI), true);
    // These three writes go to the dictionaries inside the snapshot. Copying only the structs
    // would share those dictionaries, and the writes would then reach the hub.
    first[0].properties->set(kPlbACCProperties_Connection_HideFromUI, false);
    first[0].endpoints[0].info->set(kPlbACCInfo_Name, "changed by a reader");
    first[0].endpoints[0].properties->set(kPlbACCProperties_Endpoint_EA_MatchAction, 9);

    // A fresh snapshot shows the hub's own values: HideFromUI still true, the name still "Buds",
    // and the match action still 3 rather than the 9 written above.
    auto second = copyConnections();
    EXPECT_EQ(second[0].properties->getBool(kPlbACCProperties_Connection_HideFromUI), true);
    EXPECT_EQ(second[0].endpoints[0].info->getString(kPlbACCInfo_Name), "Buds");
    EXPECT_EQ(second[0].endpoints[0].properties->getInt(kPlbACCProperties_Endpoint_EA_MatchAction), 3);
}

// The handler is registered before the reset and the endpoint is made after it, so a count above
// zero could come only from a registration that outlived the reset.
TEST_F(PeripheralHubTest, AResetForgetsThePropertyHandlers) {
    int calls = 0;
    acc_transportClient_setEndpointPropertyDidChangeHandler(
        [&](const std::string&, prim::Ref<prim::Value>, const std::string&) { ++calls; },
        kPlbACCProperties_Endpoint_EA_SessionOpen);
    resetForTesting();
    const std::string c = acc_transportClient_createConnection(kTransportTypeBluetooth, "a");
    const std::string e = acc_transportClient_createEndpoint(c, kTransportTypeBluetooth, 1, "", nullptr, 0);
    // Setting a property succeeds for a known endpoint even when no handler listens for that
    // property; only an unknown endpoint gives false.
    EXPECT_TRUE(setEndpointProperty(e, kPlbACCProperties_Endpoint_EA_SessionOpen, prim::Boolean::get(true)));
    EXPECT_EQ(calls, 0);
}

// Creation calls signal refusal with an empty text and the others with false. "connection-0" and
// "endpoint-0" serve as identifiers that name nothing.
TEST_F(PeripheralHubTest, UnknownIdentifiersAreRefused) {
    EXPECT_TRUE(acc_transportClient_createConnection(1, "x").empty()) << "only Bluetooth is served";
    EXPECT_TRUE(acc_transportClient_createConnection(kTransportTypeBluetooth, "").empty());
    EXPECT_TRUE(acc_transportClient_createEndpoint("connection-0", 2, 7, "", nullptr, 0).empty());
    EXPECT_FALSE(acc_transportClient_publishConnection("connection-0"));
    EXPECT_FALSE(acc_transportClient_processIncomingData({1}, "endpoint-0"));
    // The endpoint is what is unknown here. The last check of this test shows, for a connection,
    // that a null value alone is no ground for refusal.
    EXPECT_FALSE(setEndpointProperty("endpoint-0", kPlbACCProperties_Endpoint_EA_SessionOpen, nullptr));
    const std::string c = acc_transportClient_createConnection(kTransportTypeBluetooth, "a");
    // The connection is valid, so the transport type 1 is what gets refused; the same call with 2,
    // the Bluetooth type, follows and supplies the endpoint for the next checks.
    EXPECT_TRUE(acc_transportClient_createEndpoint(c, 1, 1, "", nullptr, 0).empty()) << "only Bluetooth endpoints";
    const std::string e = acc_transportClient_createEndpoint(c, 2, 1, "", nullptr, 0);
    EXPECT_FALSE(writeToEndpoint(e, {1})) << "an endpoint without a data handler";
    // The endpoint exists, so the null dictionary is the cause; the next line turns this round,
    // with a good dictionary and an unknown endpoint.
    EXPECT_FALSE(acc_transportClient_setAccessoryInfo(e, nullptr)) << "no information";
    EXPECT_FALSE(acc_transportClient_setAccessoryInfo("endpoint-0", prim::Dictionary::make()));
    EXPECT_FALSE(acc_transportClient_setPropertyForConnectionWithUUID(kPlbACCProperties_Connection_HideFromUI,
                                                                      nullptr, "connection-0"));
    EXPECT_TRUE(acc_transportClient_setPropertyForConnectionWithUUID(kPlbACCProperties_Connection_HideFromUI,
                                                                     nullptr, c));
}

} // namespace
} // namespace tessel::peripheralhub
