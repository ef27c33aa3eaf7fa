// Remote access to the local database as the ATT layer drives it: every
// request enters through the record's own read or write function, its work
// runs on the Shoalkit queue, and the answer leaves through the respond
// function the ATT layer passed. Updates leave through a send function the
// test scripts with the ATT layer's statuses.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bluetooth/server/core/tests/fake_system_monitor.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/gatt/gatt_server.h"
#include "bluetooth/server/le/le_connection_manager.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

using Bytes = std::vector<uint8_t>;

// One form for the three kinds of answer. Only an execute answer fills `error`, and only reads
// carry bytes.
struct Answer {
    uint32_t id;
    uint8_t status;
    Bytes bytes;
    const LE_ATT_ATTRIBUTE* error = nullptr;
};
// Global because the ATT layer's respond functions are plain function pointers with no context
// argument. SetUp, read() and write() clear it; executeWriteNow() does not.
std::vector<Answer> g_answers;
void readDone(uint32_t id, uint8_t status, const uint8_t* data, uint16_t length) {
    g_answers.push_back({id, status, data != nullptr ? Bytes(data, data + length) : Bytes()});
}
void writeDone(uint32_t id, uint8_t status) { g_answers.push_back({id, status, {}}); }
void executeDone(uint32_t id, uint8_t status, const LE_ATT_ATTRIBUTE* error) {
    g_answers.push_back({id, status, {}, error});
}

// An all-zero identifier with the number in its last byte, which is the byte Listener prints:
// peer(2) shows up as "2".
LePeerId peer(uint8_t n) {
    LePeerId id{};
    id[15] = n;
    return id;
}

// Turns each callback into a line of text, so that a test can compare kinds, arguments and order
// in one expectation. Identifiers are printed in decimal: 0x10002 reads 65538.
struct Listener : GattServerListener {
    std::vector<std::string> calls;
    std::vector<Write> writes;
    std::vector<uint32_t> transactions;
    void attributeAccessed(const LePeerId&, uint32_t serviceId) override {
        calls.push_back("accessed " + std::to_string(serviceId));
    }
    void readyForUpdates(void* session) override {
        calls.push_back("ready " + std::to_string(reinterpret_cast<uintptr_t>(session)));
    }
    void mtuChanged(const LePeerId& d, uint16_t mtu) override {
        calls.push_back("mtu " + std::to_string(d[15]) + " " + std::to_string(mtu));
    }
    void readRequest(const LePeerId& d, uint32_t id, uint16_t offset, const RefPtr<ByteBuffer>&,
                     uint32_t transactionId) override {
        calls.push_back("read " + std::to_string(d[15]) + " " + std::to_string(id) + " @" + std::to_string(offset));
        transactions.push_back(transactionId);
    }
    void writeRequests(const LePeerId& d, const std::vector<Write>& w, uint32_t transactionId) override {
        calls.push_back("write " + std::to_string(d[15]) + " x" + std::to_string(w.size()));
        // Only the last batch is kept, while `transactions` grows with each read or write call,
        // commands included. Indexes into `transactions` have to count those too.
        writes = w;
        transactions.push_back(transactionId);
    }
    void subscribed(uint32_t id, const LePeerId& d, bool notification) override {
        calls.push_back("subscribed " + std::to_string(id) + " " + std::to_string(d[15]) +
                        (notification ? " notify" : " indicate"));
    }
    void unsubscribed(uint32_t id, const LePeerId& d) override {
        calls.push_back("unsubscribed " + std::to_string(id) + " " + std::to_string(d[15]));
    }
    std::string sessionName(void* session) override {
        return "com.example.app" + std::to_string(reinterpret_cast<uintptr_t>(session));
    }
};

// An update the scripted send function accepted. Refused attempts leave no entry here.
struct Sent {
    LE_ATT_DB_LINK* session;
    bool notification;
    Bytes value;
};

// Identifiers as the application manager gives them: session 1, then the
// client's own numbers.
constexpr uint32_t kService = 0x10001, kReadable = 0x10002, kWritable = 0x10003, kNotifying = 0x10004,
                   kNotifyConfig = 0x10005, kReliable = 0x10006, kIndicating = 0x10008, kIndicateConfig = 0x10009;

// The server with every neighbour replaced. Tests steer it by editing `paired`, `linked`, `stored`
// and `statuses`, which the hooks consult at the time of each call, so a change takes effect
// without telling the server.
class GattServerAccess : public ::testing::Test {
protected:
    void SetUp() override {
        g_answers.clear();
        GattServerPeers peers;
        peers.isPaired = [this](const LePeerId& d) { return paired.count(d) != 0; };
        // Left unset for the derived fixture, so that the server falls back on the connection
        // manager. The virtual call reaches the override because SetUp runs after construction.
        if (!askConnectionManager())
            peers.isConnected = [this](const LePeerId& d) { return linked.count(d) != 0; };
        peers.storedServiceChangedDevices = [this] { return std::vector<LePeerId>(stored.begin(), stored.end()); };
        // `stored` plays the part of the device records. It belongs to the fixture, so it survives
        // a stop and a new start of the server.
        peers.storeServiceChanged = [this](const LePeerId& d, bool on) {
            if (on) stored.insert(d);
            else stored.erase(d);
        };
        peers.modelName = [](std::string* out) {
            *out = "ModelX";
            return true;
        };
        peers.sendUpdate = [this](LE_ATT_DB_LINK* s, const LE_ATT_ATTRIBUTE*, bool notification, const uint8_t* v,
                                  uint16_t n) {
            ZB_STATUS status = ZB_OK;
            // Each send takes the next scripted status, and an empty script means success. {ZB_OK,
            // 410} therefore accepts the first send, refuses the second and accepts all that
            // follow.
            if (!statuses.empty()) {
                status = statuses.front();
                statuses.pop_front();
            }
            if (status == ZB_OK) sent.push_back({s, notification, Bytes(v, v + n)});
            return status;
        };
        peers.sessionMtu = [](LE_ATT_DB_LINK*) { return uint16_t(185); };
        server = GattServer::createForTesting([] { return true; }, std::move(peers));
        server->setListener(&listener);
        server->deviceNameChanged("Kelp's phone");
    }
    void TearDown() override {
        flush();
        // One test resets the server and another stops it and starts it again, so both the pointer
        // and its state are checked first.
        if (server && server->isStarted()) server->stackWillStop();
    }
    virtual bool askConnectionManager() const { return false; }
    // Starts the server and publishes one service that covers the property combinations the tests
    // need. The assertions only leave this function, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE. It may be called again after stackWillStop(), as the service is
    // built anew.
    void start() {
        server->stackDidStart();
        ASSERT_TRUE(server->isStarted());
        auto s = std::make_unique<GattServiceDecl>();
        s->attributeId = kService;
        s->uuid = UuidValue(uint16_t(0x180D));
        s->characteristics.push_back(characteristic(kReadable, 0x2A37, kGattPropRead));
        s->characteristics.push_back(characteristic(kWritable, 0x2A38, kGattPropWrite | kGattPropWriteWithoutResponse));
        auto notifying = characteristic(kNotifying, 0x2A39, kGattPropNotify | kGattPropRead);
        notifying->descriptors.push_back(config(kNotifyConfig));
        s->characteristics.push_back(std::move(notifying));
        auto reliable = characteristic(kReliable, 0x2A3A, kGattPropWrite | kGattPropExtended);
        // Prepared writes are accepted only with this descriptor and its reliable write bit.
        // kWritable has the plain write property without it and serves as the refused case.
        auto extended = std::make_unique<GattExtendedProperties>();
        extended->extendedProperties = GattExtendedProperties::kReliableWrite;
        reliable->descriptors.push_back(std::move(extended));
        s->characteristics.push_back(std::move(reliable));
        auto indicating = characteristic(kIndicating, 0x2A3B, kGattPropIndicate);
        indicating->descriptors.push_back(config(kIndicateConfig));
        s->characteristics.push_back(std::move(indicating));
        ASSERT_EQ(server->publishService(std::move(s)), 0);
        flush();
    }
    // The value attribute shares the characteristic's identifier. Its permissions allow both
    // reading and writing, so the refusals the tests expect come from the characteristic's
    // properties.
    static std::unique_ptr<GattCharacteristicDecl> characteristic(uint32_t id, uint16_t uuid, uint8_t properties) {
        auto c = std::make_unique<GattCharacteristicDecl>();
        c->attributeId = id;
        c->valueUuid = UuidValue(uuid);
        c->properties = properties;
        c->valueAttribute = std::make_unique<GattAttribute>(0, RefPtr<ByteBuffer>());
        c->valueAttribute->attributeId = id;
        c->valueAttribute->setPermissions(kGattPermReadable | kGattPermWriteable);
        return c;
    }
    static std::unique_ptr<GattConfigDescriptor> config(uint32_t id) {
        auto d = std::make_unique<GattConfigDescriptor>();
        d->attributeId = id;
        return d;
    }
    // The handler work and then the listener calls it posted.
    static void flush() {
        // One sync waits only for what was queued before it. Handler work posts listener calls, so
        // several rounds are needed until the calls have arrived.
        for (int i = 0; i < 3; ++i) GetShoalkitQueue()->sync([] {});
    }
    LE_ATT_ATTRIBUTE* record(uint32_t id) {
        GattAttribute* a = server->findAttribute(id);
        EXPECT_NE(a, nullptr) << id;
        return a != nullptr ? a->record() : nullptr;
    }
    // The cast holds only for the identifier of a published characteristic; for a descriptor use
    // record() instead.
    LE_ATT_ATTRIBUTE* valueRecord(uint32_t characteristicId) {
        auto* c = static_cast<GattCharacteristicDecl*>(server->findAttribute(characteristicId));
        return c->valueAttribute->record();
    }
    // Reaches the server's own services by position: service 0 is GAP, with the device name at
    // index 0 and the appearance at 1.
    LE_ATT_ATTRIBUTE* builtInValue(size_t service, size_t index) {
        return server->services()[service]->characteristics[index]->valueAttribute->record();
    }
    // The client configuration of Service Changed, found as the first descriptor of the first
    // characteristic in the second built-in service.
    LE_ATT_ATTRIBUTE* serviceChangedConfig() {
        return server->services()[1]->characteristics[0]->descriptors[0]->record();
    }
    // A request as the ATT layer makes it; the answers it got.
    std::vector<Answer> read(LE_ATT_ATTRIBUTE* r, uint16_t offset, LE_ATT_DB_LINK* session) {
        g_answers.clear();
        uint8_t buffer[512];
        uint16_t length = 0;
        EXPECT_EQ(r->read(r, offset, buffer, sizeof buffer, &length, ++nextId, session, readDone),
                  kGattStatusAnswerFollows);
        flush();
        return g_answers;
    }
    std::vector<Answer> write(LE_ATT_ATTRIBUTE* r, const Bytes& v, LE_ATT_DB_LINK* session, bool prepare = false,
                              uint16_t offset = 0, bool command = false) {
        g_answers.clear();
        EXPECT_EQ(r->write(r, prepare, offset, v.data(), uint16_t(v.size()), ++nextId, session,
                           command ? nullptr : writeDone),
                  kGattStatusAnswerFollows);
        flush();
        return g_answers;
    }
    void executeWriteNow(bool execute, LE_ATT_DB_LINK* session = nullptr) {
        // Null stands for sessionA, because a default argument cannot name a non-static member.
        // Clear g_answers before the call if the answers are to be counted.
        server->executeWrite(++nextId, session != nullptr ? session : &sessionA, execute, executeDone);
        flush();
    }
    // Anything but exactly one answer gives 0xEE, so neither silence nor a double answer can pass
    // for success.
    uint8_t status(const std::vector<Answer>& a) { return a.size() == 1 ? a[0].status : 0xEE; }
    void subscribe(LE_ATT_ATTRIBUTE* r, uint16_t v, LE_ATT_DB_LINK* session) {
        // The configuration value travels low byte first: 2, for indications, is sent as {2, 0}.
        ASSERT_EQ(status(write(r, {uint8_t(v), uint8_t(v >> 8)}, session)), 0);
    }
    // The LE link comes before the ATT session and goes before its end.
    void connect(const LePeerId& device, uint16_t handle, LE_ATT_DB_LINK* session) {
        linked.insert(device);
        server->deviceConnected(device, handle, session);
    }
    void disconnect(const LePeerId& device) {
        linked.erase(device);
        server->deviceDisconnected(device);
    }

    std::unique_ptr<GattServer> server;
    Listener listener;
    std::set<LePeerId> paired, stored, linked;
    std::deque<ZB_STATUS> statuses;
    std::vector<Sent> sent;
    // Only the addresses matter, as they identify the connections. `stranger` is not given to
    // deviceConnected() in any test, so it stands for a session of no known device.
    LE_ATT_DB_LINK sessionA{}, sessionB{}, stranger{};
    // Incremented before use, so the first request carries 101. The server passes the same number
    // to the listener as the transaction id.
    uint32_t nextId = 100;
};

TEST_F(GattServerAccess, ReadsAnswerByAttributeOffsetAndPeer) {
    ASSERT_NO_FATAL_FAILURE(start());
    server->deviceConnected(peer(1), 0x40, &sessionA);
    server->deviceConnected(peer(2), 0x41, &sessionB);
    // Only the first peer is bonded, so the same name record gives the set name to one and the
    // model name to the other.
    paired.insert(peer(1));
    struct Case {
        const char* what;
        LE_ATT_ATTRIBUTE* record;
        uint16_t offset;
        LE_ATT_DB_LINK* session;
        uint8_t status;
        std::string bytes;
    };
    // An offset equal to the length is allowed and gives no bytes; one more is an error. The
    // appearance has 2 bytes, so 2 succeeds and 3 fails. In "Kelp's phone" offset 7 leaves
    // "phone". The zero bytes are built with an explicit length, as a literal alone would end at
    // the first of them.
    const Case cases[] = {
        {"device name, bonded", builtInValue(0, 0), 0, &sessionA, 0, "Kelp's phone"},
        {"device name from an offset", builtInValue(0, 0), 7, &sessionA, 0, "phone"},
        {"device name, unbonded: the model", builtInValue(0, 0), 0, &sessionB, 0, "ModelX"},
        {"appearance at its length: no bytes", builtInValue(0, 1), 2, &sessionA, 0, ""},
        {"appearance one past its length", builtInValue(0, 1), 3, &sessionA, ATT_ERR_INVALID_OFFSET, ""},
        {"a session of no known device", builtInValue(0, 1), 0, &stranger, ATT_ERR_UNLIKELY, ""},
        {"a characteristic without read", valueRecord(kWritable), 0, &sessionA, ATT_ERR_READ_NOT_PERMITTED, ""},
        {"configuration, nothing set", record(kNotifyConfig), 0, &sessionA, 0, std::string("\0\0", 2)},
        {"configuration from its second byte", record(kNotifyConfig), 1, &sessionA, 0, std::string("\0", 1)},
        {"configuration at its length", record(kNotifyConfig), 2, &sessionA, 0, ""},
        {"configuration past its length", record(kNotifyConfig), 3, &sessionA, ATT_ERR_INVALID_OFFSET, ""},
        {"configuration of no known device", record(kNotifyConfig), 0, &stranger, ATT_ERR_UNLIKELY, ""},
    };
    for (const Case& c : cases) {
        auto answers = read(c.record, c.offset, c.session);
        ASSERT_EQ(answers.size(), 1u) << c.what;
        EXPECT_EQ(answers[0].status, c.status) << c.what;
        EXPECT_EQ(std::string(answers[0].bytes.begin(), answers[0].bytes.end()), c.bytes) << c.what;
    }
    // The server answers all of these itself: the application hears nothing and no transaction
    // stays open.
    EXPECT_TRUE(listener.calls.empty());
    EXPECT_EQ(server->pendingTransactionCount(), 0u);
}

// The system's name as the settings give it: read at once, then followed.
class NamedMonitor : public testing::FakeMonitor {
public:
    std::string name = "Kim's phone";
    // The comma expression stores the name and then returns 0 as the result.
    int getHostname(std::string& out) override { return out = name, 0; }
};

TEST_F(GattServerAccess, BondedPeersReadTheSystemNameTheServerFollows) {
    ASSERT_NO_FATAL_FAILURE(start());
    server->deviceConnected(peer(1), 0x40, &sessionA);
    paired.insert(peer(1));
    // Gives an empty string unless exactly one answer came, which no expected name equals.
    const auto nameRead = [&] {
        auto answers = read(builtInValue(0, 0), 0, &sessionA);
        return answers.size() == 1 ? std::string(answers[0].bytes.begin(), answers[0].bytes.end()) : std::string();
    };
    {
        NamedMonitor monitor;
        // Replaces at once the name SetUp had given, so the first read already shows the
        // monitor's.
        server->followSystemName(&monitor);
        EXPECT_EQ(nameRead(), "Kim's phone");
        monitor.notifyHostnameChanged("Kim's other phone");
        flush();
        EXPECT_EQ(nameRead(), "Kim's other phone");
        NamedMonitor second;
        second.name = "Not followed";
        server->followSystemName(&second);
        EXPECT_EQ(nameRead(), "Kim's other phone") << "one monitor only";
        server->stackWillStop();
        server.reset(); // leaves the monitor's list before the monitor goes
        // Followed once and left once: the second call to followSystemName() registered nothing
        // further with this monitor.
        EXPECT_EQ(monitor.started.size(), 1u);
        EXPECT_EQ(monitor.stopped.size(), 1u);
    }
}

TEST_F(GattServerAccess, WritesAreRefusedByPropertyLengthOffsetAndValue) {
    ASSERT_NO_FATAL_FAILURE(start());
    server->deviceConnected(peer(1), 0x40, &sessionA);
    struct Case {
        const char* what;
        LE_ATT_ATTRIBUTE* record;
        Bytes value;
        bool prepare;
        uint16_t offset;
        uint8_t status;
    };
    // Configuration values are read low byte first, so {0, 1} is 256 and not 1, and {3, 0} asks
    // for notification and indication together. Each refusal has its own status, which shows which
    // check caught it: property, prepare, length, offset or value.
    const Case cases[] = {
        {"write request without the write property", valueRecord(kReadable), {1}, false, 0,
         ATT_ERR_WRITE_NOT_PERMITTED},
        {"prepared write without reliable write", valueRecord(kWritable), {1}, true, 0, ATT_ERR_WRITE_NOT_PERMITTED},
        {"prepared write to a configuration", record(kNotifyConfig), {1, 0}, true, 0, kGattStatusPrepareRefused},
        {"one byte of configuration", record(kNotifyConfig), {1}, false, 0, ATT_ERR_INVALID_VALUE_LENGTH},
        {"three bytes of configuration", record(kNotifyConfig), {1, 0, 0}, false, 0, ATT_ERR_INVALID_VALUE_LENGTH},
        {"configuration at offset 1", record(kNotifyConfig), {1, 0}, false, 1, ATT_ERR_INVALID_OFFSET},
        {"configuration 3 on notify and read", record(kNotifyConfig), {3, 0}, false, 0,
         kGattStatusConfigurationNotAllowed},
        {"indicate on a notifying one", record(kNotifyConfig), {2, 0}, false, 0, kGattStatusConfigurationNotAllowed},
        {"notify on an indicating one", record(kIndicateConfig), {1, 0}, false, 0,
         kGattStatusConfigurationNotAllowed},
        {"value above 2", record(kIndicateConfig), {0, 1}, false, 0, kGattStatusConfigurationNotAllowed},
        {"Service Changed: notify", serviceChangedConfig(), {1, 0}, false, 0, kGattStatusConfigurationNotAllowed},
        {"a write of no known device", valueRecord(kWritable), {1}, false, 0, ATT_ERR_UNLIKELY},
    };
    for (const Case& c : cases) {
        // The session is chosen from the case's text. A new row meant for an unknown device has to
        // contain the words "no known".
        LE_ATT_DB_LINK* session = std::string(c.what).find("no known") != std::string::npos ? &stranger : &sessionA;
        EXPECT_EQ(status(write(c.record, c.value, session, c.prepare, c.offset)), c.status) << c.what;
    }
    // A write command without the property gets no answer and reaches nobody.
    EXPECT_TRUE(write(valueRecord(kReadable), {1}, &sessionA, false, 0, true).empty());
    // Nor does one to a characteristic that takes write requests only.
    EXPECT_TRUE(write(valueRecord(kReliable), {1}, &sessionA, false, 0, true).empty());
    EXPECT_TRUE(listener.calls.empty());
    EXPECT_EQ(server->pendingTransactionCount(), 0u);
    // Refused prepared writes must not leave bytes behind, or they would count against the queue
    // limit of later ones.
    EXPECT_EQ(server->preparedBytes(&sessionA), 0u);
    EXPECT_EQ(status(read(record(kIndicateConfig), 0, &sessionA)), 0) << "nothing stored";
    EXPECT_EQ(g_answers[0].bytes, (Bytes{0, 0}));
}

TEST_F(GattServerAccess, ApplicationReadsAndWritesWaitForTheOwnersAnswer) {
    ASSERT_NO_FATAL_FAILURE(start());
    server->deviceConnected(peer(1), 0x40, &sessionA);
    EXPECT_TRUE(read(valueRecord(kReadable), 4, &sessionA).empty());
    // 65538 is kReadable. The offset is handed on to the owner, who has to apply it.
    ASSERT_EQ(listener.calls, (std::vector<std::string>{"read 1 65538 @4"}));
    EXPECT_EQ(server->pendingTransactionCount(), 1u);
    server->respondToTransaction(listener.transactions[0], 0, ByteBuffer::create("late", 4), 0);
    ASSERT_EQ(g_answers.size(), 1u);
    EXPECT_EQ(g_answers[0].id, listener.transactions[0]);
    // The owner's bytes go out as given: the request was for offset 4, and all four bytes of
    // "late" arrive, so the server does not cut them a second time.
    EXPECT_EQ(std::string(g_answers[0].bytes.begin(), g_answers[0].bytes.end()), "late");
    EXPECT_EQ(server->pendingTransactionCount(), 0u);

    // A write request waits; a command reaches the owner with nothing to answer.
    EXPECT_TRUE(write(valueRecord(kWritable), {7, 8}, &sessionA).empty());
    EXPECT_TRUE(write(valueRecord(kWritable), {9}, &sessionA, false, 0, true).empty());
    // Only the write request is open; the command adds no pending transaction.
    EXPECT_EQ(server->pendingTransactionCount(), 1u);
    ASSERT_EQ(listener.writes.size(), 1u);
    EXPECT_TRUE(listener.writes[0].withoutResponse);
    g_answers.clear();
    // Index 0 was the read, index 1 is the write request and index 2 the command.
    server->respondToTransaction(listener.transactions[1], ATT_ERR_INSUFFICIENT_AUTHORIZATION, {}, 0);
    ASSERT_EQ(g_answers.size(), 1u);
    EXPECT_EQ(g_answers[0].status, ATT_ERR_INSUFFICIENT_AUTHORIZATION);

    // Without a listener nobody can answer.
    server->setListener(nullptr);
    // The request is answered with an error at once, so that the peer is not left to run into its
    // time-out.
    EXPECT_EQ(status(read(valueRecord(kReadable), 0, &sessionA)), kGattStatusNobodyCanAnswer);
    EXPECT_EQ(status(write(valueRecord(kWritable), {1}, &sessionA)), kGattStatusNobodyCanAnswer);
}

TEST_F(GattServerAccess, AnAnswerAfterTheTimeOutOrForAnUnknownTransactionIsDropped) {
    ASSERT_NO_FATAL_FAILURE(start());
    server->deviceConnected(peer(1), 0x40, &sessionA);
    read(valueRecord(kReadable), 0, &sessionA);
    read(valueRecord(kReadable), 0, &sessionA);
    ASSERT_EQ(listener.transactions.size(), 2u);
    // The ATT layer answered the peer itself after its bound; the one that
    // never answers is cleared the same way.
    server->transactionTimedOut(listener.transactions[0]);
    server->transactionTimedOut(listener.transactions[1]);
    // An identifier the server does not know is ignored and leaves the others as they are.
    server->transactionTimedOut(9999);
    EXPECT_EQ(server->pendingTransactionCount(), 0u);
    g_answers.clear();
    // The first is an answer that comes too late, the second one for a request that was not made.
    // Neither may reach the respond function, as the peer's request is already closed.
    server->respondToTransaction(listener.transactions[0], 0, ByteBuffer::create("x", 1), 0);
    server->respondToTransaction(4242, 0, {}, 0);
    EXPECT_TRUE(g_answers.empty());
}

TEST_F(GattServerAccess, PreparedWritesQueueUpTo512BytesOfOneServiceAndExecuteInOrder) {
    ASSERT_NO_FATAL_FAILURE(start());
    server->deviceConnected(peer(1), 0x40, &sessionA);
    // The first is taken whatever its size; the total may reach 512, not 513.
    EXPECT_EQ(status(write(valueRecord(kReliable), Bytes(600, 1), &sessionA, true, 0)), 0);
    EXPECT_EQ(status(write(valueRecord(kReliable), Bytes(1, 2), &sessionA, true, 600)), ATT_ERR_PREPARE_QUEUE_FULL);
    g_answers.clear();
    executeWriteNow(false);
    EXPECT_EQ(status(g_answers), 0) << "cancelled";
    EXPECT_EQ(server->preparedBytes(&sessionA), 0u);

    // 500 + 12 = 512 just fits and the next byte would make 513. The refused write leaves the
    // count at 512.
    EXPECT_EQ(status(write(valueRecord(kReliable), Bytes(500, 1), &sessionA, true, 0)), 0);
    EXPECT_EQ(status(write(valueRecord(kReliable), Bytes(12, 2), &sessionA, true, 500)), 0);
    EXPECT_EQ(status(write(valueRecord(kReliable), Bytes(1, 3), &sessionA, true, 512)), ATT_ERR_PREPARE_QUEUE_FULL);
    EXPECT_EQ(server->preparedBytes(&sessionA), 512u);

    // A second service's attribute may not join the queue.
    auto other = std::make_unique<GattServiceDecl>();
    other->attributeId = 0x10020;
    other->uuid = UuidValue(uint16_t(0x180F));
    auto c = characteristic(0x10021, 0x2A19, kGattPropWrite | kGattPropExtended);
    auto extended = std::make_unique<GattExtendedProperties>();
    extended->extendedProperties = GattExtendedProperties::kReliableWrite;
    c->descriptors.push_back(std::move(extended));
    other->characteristics.push_back(std::move(c));
    ASSERT_EQ(server->publishService(std::move(other)), 0);
    EXPECT_EQ(status(write(valueRecord(0x10021), {1}, &sessionB, true, 0)), 0) << "another connection's own queue";
    EXPECT_EQ(status(write(valueRecord(0x10021), {1}, &sessionA, true, 0)), ATT_ERR_PREPARE_QUEUE_FULL)
        << "the size is checked first";
    // An empty value adds nothing to the 512 bytes and so passes the size check; only then does
    // the check for one service refuse it.
    EXPECT_EQ(status(write(valueRecord(0x10021), {}, &sessionA, true, 0)), kGattStatusPrepareRefused);

    g_answers.clear();
    // Both fragments reach the owner in one call and in the order they were queued. The queue is
    // emptied at that point, before the owner has answered.
    executeWriteNow(true);
    EXPECT_TRUE(g_answers.empty()) << "the owner answers";
    ASSERT_EQ(listener.writes.size(), 2u);
    EXPECT_EQ(listener.writes[0].offset, 0);
    EXPECT_EQ(listener.writes[1].offset, 500);
    EXPECT_EQ(ByteBuffer::length(listener.writes[1].value), 12u);
    EXPECT_EQ(server->preparedBytes(&sessionA), 0u);
    // The last argument names the attribute that failed. The server turns the identifier into its
    // record, as the ATT layer expects a pointer.
    server->respondToTransaction(listener.transactions.back(), ATT_ERR_INVALID_OFFSET, {}, kReliable);
    ASSERT_EQ(g_answers.size(), 1u);
    EXPECT_EQ(g_answers[0].status, ATT_ERR_INVALID_OFFSET);
    EXPECT_EQ(g_answers[0].error, valueRecord(kReliable)) << "the error attribute's record";

    // Execute and cancel with nothing queued.
    for (bool execute : {true, false}) {
        g_answers.clear();
        executeWriteNow(execute);
        EXPECT_EQ(status(g_answers), ATT_ERR_UNLIKELY) << execute;
    }
}

TEST_F(GattServerAccess, TheTransactionsOfAClientThatWentAreAnsweredAndCleared) {
    ASSERT_NO_FATAL_FAILURE(start());
    server->deviceConnected(peer(1), 0x40, &sessionA);
    server->deviceConnected(peer(2), 0x41, &sessionB);
    read(valueRecord(kReadable), 0, &sessionA);
    write(valueRecord(kReliable), {1, 2}, &sessionB, true, 0);
    g_answers.clear();
    executeWriteNow(true, &sessionB);
    write(valueRecord(kReliable), {3}, &sessionA, true, 0);
    // The two are sessionA's read and sessionB's executed write. The prepared write of sessionA
    // only waits in its queue and counts as bytes, not as a transaction.
    EXPECT_EQ(server->pendingTransactionCount(), 2u);
    g_answers.clear();
    // The client's session ends: its services go and so do its requests.
    ASSERT_EQ(server->unpublishService(kService), 0);
    // The answers are there when the call returns, without a flush. Both peers get one, since
    // neither request has an owner left.
    ASSERT_EQ(g_answers.size(), 2u);
    for (const Answer& a : g_answers) EXPECT_EQ(a.status, kGattStatusNobodyCanAnswer);
    EXPECT_EQ(server->pendingTransactionCount(), 0u);
    EXPECT_EQ(server->preparedBytes(&sessionA), 0u);
    g_answers.clear();
    server->respondToTransaction(listener.transactions[0], 0, {}, 0);
    EXPECT_TRUE(g_answers.empty());
}

// ---- Updates, client configuration and MTU ------------------------------------------------

void* const kApp = reinterpret_cast<void*>(uintptr_t(7));
void* const kOtherApp = reinterpret_cast<void*>(uintptr_t(8));

TEST_F(GattServerAccess, SubscriptionsChooseNotificationOrIndicationAndEndWithTheConnection) {
    ASSERT_NO_FATAL_FAILURE(start());
    connect(peer(1), 0x40, &sessionA);
    connect(peer(2), 0x41, &sessionB);
    subscribe(record(kNotifyConfig), 1, &sessionA);
    subscribe(record(kNotifyConfig), 1, &sessionA); // again: no second listener call
    subscribe(record(kIndicateConfig), 2, &sessionA);
    subscribe(record(kNotifyConfig), 0, &sessionB); // never subscribed: still told
    // 65541 is kNotifyConfig and 65545 is kIndicateConfig: the calls name the configuration
    // descriptor, not the characteristic.
    EXPECT_EQ(listener.calls, (std::vector<std::string>{"subscribed 65541 1 notify", "subscribed 65545 1 indicate",
                                                        "unsubscribed 65541 2"}));
    EXPECT_EQ(server->getSubscribedDevices(), (std::vector<LePeerId>{peer(1)})) << "once for two characteristics";
    std::vector<std::pair<LePeerId, uint32_t>> subscribers;
    // Counts pairs of device and characteristic, so peer(1) appears twice here, although
    // getSubscribedDevices() lists it once.
    EXPECT_EQ(server->getSubscribers(kService, &subscribers), server->findService(kService));
    EXPECT_EQ(subscribers.size(), 2u);
    ASSERT_EQ(status(read(record(kIndicateConfig), 0, &sessionA)), 0);
    EXPECT_EQ(g_answers[0].bytes, (Bytes{2, 0}));

    listener.calls.clear();
    // An empty device list addresses every subscriber. The sender does not choose the kind of
    // update; the value each peer wrote to the configuration does.
    server->sendUpdate(kApp, {}, kNotifying, ByteBuffer::create("n", 1));
    server->sendUpdate(kOtherApp, {}, kIndicating, ByteBuffer::create("i", 1));
    flush();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(sent[0].notification);
    EXPECT_FALSE(sent[1].notification);
    // The notifier may go on at once; the indicator after the confirmation.
    EXPECT_EQ(listener.calls, (std::vector<std::string>{"ready 7"}));
    server->indicationDone(&sessionA);
    flush();
    EXPECT_EQ(listener.calls, (std::vector<std::string>{"ready 7", "ready 8"}));

    listener.calls.clear();
    disconnect(peer(1));
    flush();
    // One unsubscribed call for each of the two subscriptions peer(1) had. Its ready calls were
    // cleared above.
    EXPECT_EQ(listener.calls.size(), 2u);
    EXPECT_TRUE(server->getSubscribedDevices().empty());
    EXPECT_EQ(server->getMtuForDevice(peer(1)), GattServer::kDefaultMtu) << "no ATT session";
    EXPECT_EQ(server->getMtuForDevice(peer(2)), 185);
}

TEST_F(GattServerAccess, UpdatesWaitForIndicationsStallsAndTheTransmitQueue) {
    ASSERT_NO_FATAL_FAILURE(start());
    connect(peer(1), 0x40, &sessionA);
    connect(peer(2), 0x41, &sessionB);
    subscribe(record(kIndicateConfig), 2, &sessionA);
    subscribe(record(kNotifyConfig), 1, &sessionA);
    subscribe(record(kNotifyConfig), 1, &sessionB);
    flush();
    listener.calls.clear();

    // A second update of a session while one is queued is refused silently.
    server->sendUpdate(kApp, {}, kIndicating, ByteBuffer::create("1", 1));
    server->sendUpdate(kOtherApp, {}, kIndicating, ByteBuffer::create("2", 1));
    // Update 1 is on the air and awaits its confirmation, and 2 is queued behind it. As kOtherApp
    // already has an entry in the queue, 3 is dropped, although notifications need no
    // confirmation. The count stays 1 and no ready call is made.
    server->sendUpdate(kOtherApp, {}, kNotifying, ByteBuffer::create("3", 1));
    flush();
    EXPECT_EQ(sent.size(), 1u) << "the second indication waits for the first's confirmation";
    EXPECT_EQ(server->queuedUpdateCount(), 1u);
    EXPECT_TRUE(listener.calls.empty());
    // The confirmation frees the connection, and the queued update goes out as part of handling
    // it.
    server->indicationDone(&sessionA);
    flush();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].value, (Bytes{'2'}));
    server->indicationDone(&sessionA);
    flush();
    EXPECT_EQ(server->queuedUpdateCount(), 0u);

    // A full transmit queue stops everything; the ready event resumes the
    // same update with the devices it had left.
    sent.clear();
    // The first send succeeds and the second is refused, so the update stays queued with only
    // peer(2) left.
    statuses = {ZB_OK, ZB_STATUS(410)};
    server->sendUpdate(kApp, {}, kNotifying, ByteBuffer::create("4", 1));
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(server->queuedUpdateCount(), 1u);
    // A ready event without a session concerns the shared transmit queue. The script is used up,
    // so the send now succeeds, and peer(1) does not get the update twice.
    server->readyEvent(nullptr);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].session, &sessionB);
    EXPECT_EQ(server->queuedUpdateCount(), 0u);

    // A device in an MTU exchange is skipped until its own ready event.
    sent.clear();
    // Only the first send, to peer(1), is refused. This status holds back one device and lets the
    // loop go on to peer(2), unlike the full queue above.
    statuses = {ZB_STATUS(146)};
    server->sendUpdate(kOtherApp, {peer(1), peer(2)}, kNotifying, ByteBuffer::create("5", 1));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].session, &sessionB);
    server->readyEvent(&sessionB);
    EXPECT_EQ(sent.size(), 1u) << "not the stalled device";
    server->readyEvent(&sessionA);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].session, &sessionA);
    EXPECT_EQ(server->queuedUpdateCount(), 0u);

    // Updates nobody can take end with a ready call for the sender.
    flush();
    listener.calls.clear();
    // 0x7777 belongs to no attribute and kReadable has no subscribers. Both senders still get
    // their ready call, or they would wait for one that does not come.
    server->sendUpdate(kApp, {}, 0x7777, ByteBuffer::create("6", 1));
    server->sendUpdate(kOtherApp, {}, kReadable, ByteBuffer::create("7", 1));
    flush();
    EXPECT_EQ(listener.calls, (std::vector<std::string>{"ready 7", "ready 8"}));
}

// A refused second update names the session that sent it.
TEST_F(GattServerAccess, ARefusedSecondUpdateLogsTheSessionsName) {
    ASSERT_NO_FATAL_FAILURE(start());
    connect(peer(1), 0x40, &sessionA);
    subscribe(record(kIndicateConfig), 2, &sessionA);
    server->sendUpdate(kApp, {}, kIndicating, ByteBuffer::create("1", 1));
    // Waits for the first one's confirmation, queued.
    server->sendUpdate(kOtherApp, {}, kIndicating, ByteBuffer::create("2", 1));
    // Set after the first two updates, so that only what the third one logs can match.
    tessel::testing::FileMark log(tessel::log::logFilePath());
    server->sendUpdate(kOtherApp, {}, kIndicating, ByteBuffer::create("3", 1));
    // The line may reach the file some time after the call returns, hence a wait instead of a
    // single check.
    EXPECT_TRUE(tessel::testing::waitFor([&] {
        return log.has("Ignoring update for session \"com.example.app8\" as there is already one queued");
    })) << log.text();
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(server->queuedUpdateCount(), 1u);
}

// Left to itself the server asks the daemon's LE connection manager, which
// holds no link here: a device with only an ATT session gets nothing.
class GattServerOnTheDaemonsLinks : public GattServerAccess {
protected:
    bool askConnectionManager() const override { return true; }
};

TEST_F(GattServerOnTheDaemonsLinks, ADeviceWithOnlyAnAttSessionGetsNoUpdate) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_FALSE(LeConnectionManager::instance()->hasDevice(peer(3)));
    // Adds peer(3) to `linked` as well, but this fixture set no hook that reads it; the connection
    // manager's answer is the one that counts.
    connect(peer(3), 0x40, &sessionA);
    subscribe(record(kNotifyConfig), 1, &sessionA);
    flush();
    listener.calls.clear();
    server->sendUpdate(kApp, {}, kNotifying, ByteBuffer::create("n", 1));
    flush();
    EXPECT_TRUE(sent.empty());
    // The update is dropped and not kept for later, and the sender is told it may go on.
    EXPECT_EQ(listener.calls, (std::vector<std::string>{"ready 7"}));
    EXPECT_EQ(server->queuedUpdateCount(), 0u);
}

TEST_F(GattServerAccess, ABondedPeerHearsOfChangesMadeWhileItWasAway) {
    // The bond has to exist before the subscription is written, since only a bonded peer's is
    // stored and outlives the connection.
    paired.insert(peer(1));
    ASSERT_NO_FATAL_FAILURE(start());
    connect(peer(1), 0x40, &sessionA);
    subscribe(serviceChangedConfig(), 2, &sessionA);
    EXPECT_EQ(stored, (std::set<LePeerId>{peer(1)})) << "kept with the device record";
    ASSERT_EQ(status(read(serviceChangedConfig(), 0, &sessionA)), 0);
    EXPECT_EQ(g_answers[0].bytes, (Bytes{2, 0}));
    disconnect(peer(1));

    auto s = std::make_unique<GattServiceDecl>();
    s->attributeId = 0x10030;
    s->uuid = UuidValue(uint16_t(0x180A));
    ASSERT_EQ(server->publishService(std::move(s)), 0);
    // Read before the service is withdrawn, because the lookup finds it only while it is
    // published.
    const uint16_t first = server->findService(0x10030)->handle();
    ASSERT_EQ(server->unpublishService(0x10030), 0);
    EXPECT_TRUE(sent.empty()) << "away";

    connect(peer(1), 0x40, &sessionB);
    flush();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].notification);
    // The value is the first and last changed handle, each low byte first. The service has no
    // characteristics and takes a single handle, so both ends are the same. Adding and removing it
    // still counts as a change, although the database looks as before.
    EXPECT_EQ(sent[0].value, (Bytes{uint8_t(first), uint8_t(first >> 8), uint8_t(first), uint8_t(first >> 8)}));
    server->indicationDone(&sessionB);
    // Start at 1 so that the zeros checked below must have been written by the call. The
    // confirmation above is what reset the range to 0 and 0.
    uint16_t a = 1, b = 1;
    ASSERT_TRUE(server->serviceChangedRange(peer(1), &a, &b));
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    disconnect(peer(1));
    connect(peer(1), 0x40, &sessionA);
    // Still the one indication from before: with the range reset, a new connection gives no reason
    // to send.
    EXPECT_EQ(sent.size(), 1u) << "nothing pending";

    // The next start remembers the subscription; an unbonded peer's goes
    // with its connection.
    server->stackWillStop();
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(server->serviceChangedRange(peer(1), &a, &b));
    // After a restart the server cannot tell what the peer last saw, so the pending range reaches
    // up to the highest handle.
    EXPECT_EQ(b, 0xFFFF);
    connect(peer(2), 0x41, &sessionB);
    subscribe(serviceChangedConfig(), 2, &sessionB);
    disconnect(peer(2));
    // peer(2) is not bonded, so its entry goes with the connection and no range is found. Null may
    // be passed when only the result matters.
    EXPECT_FALSE(server->serviceChangedRange(peer(2), nullptr, nullptr));
}

} // namespace
} // namespace kelp
