// Version data and accessory sessions: refusals, the texts and the version
// file, one framework endpoint per session, republication on overwrite,
// data both ways with 1005-byte packets sent one per write completion, the
// charging case's firmware of the first generation and its query.
#include <fstream>
#include <sstream>

#include "bluetooth/server/accessory/tests/accessory_test_support.h"
#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/stack/accessory/accessory.h"
#include "platform/peripheralhub/peripheralhub.h"

namespace kelp::accessory_testing {
namespace {

namespace hub = tessel::peripheralhub;
namespace prim = tessel::prim;

constexpr uint32_t kSessionProduct = 0x200A;

// Version data: index, match action, then the texts, each ended by 0.
Bytes versionData(uint8_t index, std::vector<std::string> texts, uint8_t match = 1) {
    Bytes out{index, match};
    for (const std::string& t : texts) {
        out.insert(out.end(), t.begin(), t.end());
        out.push_back(0);
    }
    return out;
}

std::vector<std::string> texts(const std::string& protocol, const std::string& marketing = "1.0.0") {
    return {"Buds", "A2084", "Corvex", "RSER", "1.2.3", "0", "HW1", protocol, "LSER", "CSER", marketing};
}

class SessionTest : public AccessoryServiceTest {
protected:
    void SetUp() override {
        AccessoryServiceTest::SetUp();
        hub::resetForTesting();
        std::filesystem::remove(versionFile());
    }
    void TearDown() override {
        AccessoryServiceTest::TearDown();
        hub::resetForTesting();
    }
    static std::string versionFile() { return DebugSettings::logDirectory() + "/" + kGlvmVersionInfoFile; }

    Device* connected(uint32_t productId = kSessionProduct) {
        AccessorySpec spec;
        spec.productId = productId;
        Device* d = makeDevice(spec);
        connect(d);
        takeMessages();
        return d;
    }
    void sendVersion(const Bytes& data, uint8_t type = 1) {
        receive(GLVM_MSG_VERSION_INFO, cat({{type}, u16(uint16_t(data.size())), data}));
    }
    void sendSessionData(uint8_t index, const Bytes& data) {
        receive(GLVM_MSG_EA_SESSION_DOWNLOAD, cat({u16(uint16_t(index << 10 | data.size())), data}));
    }
    // Runs `work` with the device's connection under the connections lock.
    void withConnection(Device* d, const std::function<void(GLVMConnection*)>& work) {
        GLVMClient* client = GLVMClient::instance();
        MutexGuard guard(client->connectionsLock());
        GLVMConnection* c = client->connectionOf(d);
        ASSERT_NE(c, nullptr);
        work(c);
    }
    bool hasSession(Device* d, uint8_t index) {
        bool has = false;
        withConnection(d, [&](GLVMConnection* c) { has = index < kGlvmEaSessionCount && c->sessions[index]; });
        return has;
    }
    std::string endpointOf(Device* d, uint8_t index) {
        std::string e;
        withConnection(d, [&](GLVMConnection* c) { e = c->sessions[index] ? c->sessions[index]->endpoint : ""; });
        return e;
    }
    size_t queued(Device* d) {
        size_t n = 0;
        withConnection(d, [&](GLVMConnection* c) {
            MutexGuard q(c->queueLock);
            n = c->packetQueue.size();
        });
        return n;
    }
    static std::optional<hub::EndpointState> endpointState(const std::string& id) {
        for (const auto& c : hub::copyConnections())
            for (const auto& e : c.endpoints)
                if (e.id == id) return e;
        return std::nullopt;
    }
    // The session data packets the accessory got: (header, payload size).
    std::vector<std::pair<uint16_t, size_t>> sessionPackets() {
        std::vector<std::pair<uint16_t, size_t>> out;
        for (auto& [opcode, body] : takeMessages())
            if (opcode == GLVM_MSG_EA_SESSION_DOWNLOAD && body.size() >= 2)
                out.push_back({uint16_t(body[0] | body[1] << 8), body.size() - 2});
        return out;
    }
};

TEST_F(SessionTest, VersionDataIsRefusedWhenShortOfTypeOneOrOfAnAllowedIndex) {
    struct Case {
        const char* name;
        uint8_t type;
        Bytes data;
        int index;
        bool kept;
    };
    Bytes twelve = versionData(1, {"abcdefghi"}); // 2 + 10 bytes
    ASSERT_EQ(twelve.size(), 12u);
    Bytes thirteen31 = versionData(31, {"abcdefghij"});
    ASSERT_EQ(thirteen31.size(), 13u);
    Bytes index32 = versionData(32, {"abcdefghij"});
    const Case cases[] = {
        {"12 bytes", 1, twelve, 1, false},
        {"13 bytes, index 31", 1, thirteen31, 31, true},
        {"index 32", 1, index32, 32, false},
        {"type 2", 2, versionData(3, texts("p")), 3, false},
    };
    Device* d = connected();
    for (const Case& c : cases) {
        sendVersion(c.data, c.type);
        EXPECT_EQ(hasSession(d, uint8_t(c.index)), c.kept) << c.name;
    }
    // Without a connection nothing is read.
    disconnect(0x13);
    GLVMService::instance()->getQueue()->sync(
        [&] { GLVMClient::instance()->versionInfoEvent(d->getAddress(), 1, versionData(0, texts("p"))); });
}

TEST_F(SessionTest, TextsAndTheVersionFile) {
    Device* d = connected();
    const uint32_t build = 6u << 20 | 1u << 16 | 3u << 4;
    std::vector<std::string> t = texts("com.corvex.buds", std::to_string(build));
    t[4] = "ABC123456789XXXXXXXfwtail"; // 25 characters
    sendVersion(versionData(2, t));
    std::array<std::string, kGlvmEaTextCount> stored;
    withConnection(d, [&](GLVMConnection* c) {
        ASSERT_TRUE(c->sessions[2]);
        stored = c->sessions[2]->texts;
    });
    EXPECT_EQ(stored[0], "Buds");
    EXPECT_EQ(stored[5], "") << "a text of \"0\" is empty";
    EXPECT_EQ(stored[7], "com.corvex.buds");
    EXPECT_EQ(stored[10], "6B3");
    std::string value;
    ASSERT_TRUE(DebugSettings::instance()->getString("AccessoryLogging", "BuildVersionString", &value));
    EXPECT_EQ(value, "6B3");
    ASSERT_TRUE(DebugSettings::instance()->getString("AccessoryLogging", "DeviceCodename", &value));
    EXPECT_EQ(value, GlvmProductCodename(kSessionProduct));
    EXPECT_EQ(GlvmProductCodename(0x1234), "Unknown");

    std::ifstream in(versionFile());
    ASSERT_TRUE(in) << versionFile();
    std::stringstream file;
    file << in.rdbuf();
    EXPECT_EQ(file.str(), "App Version Info Collected from Accessory Device\n\n"
                          "New Features Enabled: 1\n"
                          "Device Bluetooth Address: 00:1B:DC:0F:00:02\n"
                          "Device Product ID: 8202\n\n"
                          "Name: Buds\n"
                          "Model Identifier: A2084\n"
                          "Manufacturer: Corvex\n"
                          "Serial Number (Right Bud): RSER\n"
                          "Firmware Version (Active): 123.456.789~fwtail (ABC123456789XXXXXXXfwtail)\n"
                          "Firmware Version (Pending): \n"
                          "Hardware Version: HW1\n"
                          "EA Protocol Name: com.corvex.buds\n"
                          "Serial Number (Left Bud): LSER\n"
                          "Serial Number (Case): CSER\n"
                          "Marketing Version: 6B3\n");

    // "1.0.0" stays; texts cut short by the end are empty; invalid UTF-8 is
    // dropped.
    Bytes partial = versionData(4, {"Name", "\xC3\x28", "Maker"});
    sendVersion(partial);
    sendVersion(versionData(5, texts("p")));
    std::vector<std::string> longName = texts("p");
    longName[0] = std::string(300, 'n');
    sendVersion(versionData(6, longName));
    withConnection(d, [&](GLVMConnection* c) {
        ASSERT_TRUE(c->sessions[4]);
        EXPECT_EQ(c->sessions[4]->texts[0], "Name");
        EXPECT_EQ(c->sessions[4]->texts[1], "");
        EXPECT_EQ(c->sessions[4]->texts[2], "Maker");
        EXPECT_EQ(c->sessions[4]->texts[10], "");
        ASSERT_TRUE(c->sessions[5]);
        EXPECT_EQ(c->sessions[5]->texts[10], "1.0.0");
        ASSERT_TRUE(c->sessions[6]);
        EXPECT_EQ(c->sessions[6]->texts[0], std::string(255, 'n')) << "texts keep at most 255 bytes";
        EXPECT_EQ(c->sessions[6]->texts[1], "A2084") << "the next text starts after the whole long one";
    });
}

TEST_F(SessionTest, SessionsArePublishedAndAnOverwriteRepublishesThemAll) {
    Device* d = connected();
    sendVersion(versionData(0, texts("com.corvex.a"), 3));
    sendVersion(versionData(1, texts("com.corvex.b")));
    auto conns = hub::copyConnections();
    ASSERT_EQ(conns.size(), 1u);
    EXPECT_TRUE(conns[0].published);
    EXPECT_EQ(conns[0].identifier, "00:1B:DC:0F:00:02");
    ASSERT_EQ(conns[0].endpoints.size(), 2u);
    const hub::EndpointState& a = conns[0].endpoints[0];
    EXPECT_EQ(a.protocol, hub::kProtocolExternalAccessory);
    EXPECT_EQ(a.protocolName, "com.corvex.a");
    EXPECT_EQ(a.info->getString(hub::kPlbACCInfo_Name), "Buds");
    EXPECT_EQ(a.info->getString(hub::kPlbACCInfo_Model), "A2084");
    EXPECT_EQ(a.info->getString(hub::kPlbACCInfo_SerialNumber), "RSER");
    EXPECT_EQ(a.info->getString(hub::kPlbACCInfo_FirmwareVersionActive), "1.2.3") << "marketing 1.0.0";
    EXPECT_EQ(a.info->getString(hub::kPlbACCInfo_FirmwareVersionPending), "1.2.3") << "no pending version";
    EXPECT_EQ(a.properties->getInt(hub::kPlbACCProperties_Endpoint_EA_MatchAction), 3);

    const std::string oldConnection = conns[0].id;
    sendVersion(versionData(0, texts("com.corvex.a2")));
    conns = hub::copyConnections();
    ASSERT_EQ(conns.size(), 1u);
    EXPECT_NE(conns[0].id, oldConnection) << "the old connection is destroyed";
    ASSERT_EQ(conns[0].endpoints.size(), 2u) << "every session is published again";
    EXPECT_EQ(conns[0].endpoints[0].protocolName, "com.corvex.a2");
    EXPECT_EQ(endpointOf(d, 1), conns[0].endpoints[1].id);

    disconnect(0x13);
    EXPECT_TRUE(hub::copyConnections().empty());
}

TEST_F(SessionTest, EarlierProductsPublishNoSessions) {
    Device* d = connected(0x2009);
    sendVersion(versionData(0, texts("p")));
    EXPECT_TRUE(hasSession(d, 0));
    EXPECT_TRUE(hub::copyConnections().empty());
}

TEST_F(SessionTest, SessionDataMovesBothWaysOnlyWhileOpen) {
    Device* d = connected();
    sendVersion(versionData(3, texts("com.corvex.a")));
    const std::string e = endpointOf(d, 3);
    ASSERT_FALSE(e.empty());

    // Closed: dropped either way.
    EXPECT_TRUE(hub::writeToEndpoint(e, {1, 2, 3}));
    sendSessionData(3, {9, 9});
    EXPECT_TRUE(sessionPackets().empty());
    EXPECT_TRUE(endpointState(e)->received.empty());

    // Opening reaches the accessory as a session switch.
    ASSERT_TRUE(hub::setEndpointProperty(e, hub::kPlbACCProperties_Endpoint_EA_SessionOpen, prim::Boolean::get(true)));
    EXPECT_EQ(sessionPackets(), (std::vector<std::pair<uint16_t, size_t>>{{uint16_t(0x8000 | 3 << 10 | 1), 0}}));
    sendSessionData(3, {7, 8, 9});
    sendSessionData(4, {5}); // no such session
    EXPECT_EQ(endpointState(e)->received, (Bytes{7, 8, 9}));
    EXPECT_TRUE(hub::writeToEndpoint(e, {1, 2, 3}));
    EXPECT_EQ(sessionPackets(), (std::vector<std::pair<uint16_t, size_t>>{{uint16_t(3 << 10 | 3), 3}}));

    ASSERT_TRUE(
        hub::setEndpointProperty(e, hub::kPlbACCProperties_Endpoint_EA_SessionOpen, prim::Boolean::get(false)));
    EXPECT_EQ(sessionPackets(), (std::vector<std::pair<uint16_t, size_t>>{{uint16_t(0x8000 | 3 << 10), 0}}));
    sendSessionData(3, {1});
    EXPECT_EQ(endpointState(e)->received, (Bytes{7, 8, 9}));
}

TEST_F(SessionTest, LongDataGoesInPacketsOfAtMost1005OnePerWriteCompletion) {
    Device* d = connected();
    sendVersion(versionData(0, texts("com.corvex.a")));
    const std::string e = endpointOf(d, 0);
    ASSERT_TRUE(hub::setEndpointProperty(e, hub::kPlbACCProperties_Endpoint_EA_SessionOpen, prim::Boolean::get(true)));
    takeMessages();
    Bytes data(2500);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
    // The framework's queue: nothing completes writes meanwhile.
    ASSERT_TRUE(hub::writeToEndpoint(e, data));
    EXPECT_EQ(queued(d), 2u) << "the first packet is sent at once";
    for (size_t left : {1u, 0u}) {
        {
            StackLockGuard stack;
            ASSERT_TRUE(accessory_test::completeWrite());
        }
        GLVMService::instance()->getQueue()->sync([] {});
        EXPECT_EQ(queued(d), left);
    }
    EXPECT_EQ(sessionPackets(),
              (std::vector<std::pair<uint16_t, size_t>>{{1005, 1005}, {1005, 1005}, {490, 490}}));
    // A session switch's completion does not move the queue.
    GLVMService::instance()->getQueue()->sync(
        [&] { GLVMClient::instance()->sendEvent(d->getAddress(), GLVM_MSG_EA_SESSION_DOWNLOAD, 0x8001); });
}

TEST_F(SessionTest, TheFirstGenerationPublishesTheCaseFirmware) {
    Device* d = connected(0x2002);
    GLVMClient* client = GLVMClient::instance();
    withConnection(d, [&](GLVMConnection* c) {
        client->publishZ7RemoteFirmware(c);
        EXPECT_TRUE(c->caseConnection.empty()) << "no case version yet";
        c->versions[kGlvmVersionCaseFirmware] = {1, 4, 2};
        c->versions[kGlvmVersionCaseHardware] = {2, 0, 1};
        client->publishZ7RemoteFirmware(c);
    });
    auto conns = hub::copyConnections();
    ASSERT_EQ(conns.size(), 1u);
    EXPECT_TRUE(conns[0].published);
    EXPECT_TRUE(conns[0].properties->get(hub::kPlbACCProperties_Connection_HideFromUI));
    ASSERT_EQ(conns[0].endpoints.size(), 1u);
    const auto& info = conns[0].endpoints[0].info;
    EXPECT_EQ(conns[0].endpoints[0].protocol, hub::kProtocolAccessoryFirmware);
    EXPECT_EQ(info->getString(hub::kPlbACCInfo_Name), "Earlings Case");
    EXPECT_EQ(info->getString(hub::kPlbACCInfo_Manufacturer), "Corvex Inc");
    EXPECT_EQ(info->getString(hub::kPlbACCInfo_FirmwareVersionActive), "1.4.2");
    EXPECT_EQ(info->getString(hub::kPlbACCInfo_HardwareVersion), "2.0.1");

    // The case query: buffers too small stop it with 5.
    struct Case {
        const char* name;
        size_t firmware, name1, model;
        int32_t result;
        bool nameFilled;
    };
    const Case cases[] = {
        {"all large", 16, 18, 8, 0, true},
        {"name of 17", 16, 17, 8, 5, false},
        {"firmware of 9", 9, 18, 8, 5, false},
        {"model of 5", 16, 18, 5, 5, true},
    };
    for (const Case& c : cases) {
        char fw[16] = "", n1[18] = "", n2[16] = "", model[8] = "", maker[16] = "", x1[4] = "", x2[1] = {'q'};
        EXPECT_EQ(client->getCaseFirmwareInfo(d->getAddress(), fw, c.firmware, n1, c.name1, n2, sizeof n2, model,
                                              c.model, maker, sizeof maker, x1, sizeof x1, x2, sizeof x2),
                  c.result)
            << c.name;
        EXPECT_EQ(std::string(fw), c.firmware > 9 ? "1.4.2" : "") << c.name;
        EXPECT_EQ(std::string(n1), c.nameFilled ? "Earlings Case" : "") << c.name;
        EXPECT_EQ(x2[0], 'q') << "a one-byte extra buffer is left alone";
        if (c.result == 0) EXPECT_EQ(std::string(x1), " ");
    }
    BdAddr unknown{1, 2, 3, 4, 5, 6};
    char fw[16];
    EXPECT_EQ(client->getCaseFirmwareInfo(unknown, fw, sizeof fw, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0,
                                          nullptr, 0, nullptr, 0),
              7);

    disconnect(0x13);
    EXPECT_TRUE(hub::copyConnections().empty()) << "the connection's end withdraws the case";
}

} // namespace
} // namespace kelp::accessory_testing
