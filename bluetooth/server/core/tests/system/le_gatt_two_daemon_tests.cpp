// GATT between two kelpd daemons on one simulated air: a client of A
// publishes a service, a client of B connects to A, discovers the service
// and uses its characteristics; every attribute crosses the air as ATT
// PDUs, which tshark decodes in the HCI traces.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <string>

#include "bluetooth/server/core/tests/system/two_daemon_support.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

using namespace std::chrono_literals;
using testing::deviceUuidOf;
using testing::tshark;

// The published service and its characteristics (128-bit UUIDs, most
// significant byte first).
const std::string kServiceUuid = "<7E5501000000100080000000000000AA>";
const std::string kReadableUuid = "<7E5501010000100080000000000000AA>";
const std::string kWritableUuid = "<7E5501020000100080000000000000AA>";
const std::string kNotifyingUuid = "<7E5501030000100080000000000000AA>";
const std::string kIndicatingUuid = "<7E5501040000100080000000000000AA>";
const std::string kAddedUuid = "<7E5501050000100080000000000000AA>";

// The value following `key` in an event line, up to the next ", " or "}".
std::string fieldOf(const std::string& line, const std::string& key) {
    const size_t at = line.find(key + ": ");
    if (at == std::string::npos) return "";
    const size_t start = at + key.size() + 2;
    const size_t end = line.find_first_of(",}", start);
    return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Data in a client's output: its hexadecimal digits in lower case.
std::string lowerCase(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The dictionary of the characteristic of `uuid` in a discovery event
// (from its opening brace to its closing one; empty when it is not there).
std::string characteristicOf(const std::string& line, const std::string& uuid) {
    const size_t at = line.find("kSHMsgArgUUID: " + lowerCase(uuid));
    if (at == std::string::npos) return "";
    const size_t open = line.rfind('{', at);
    const size_t close = line.find('}', at);
    return line.substr(open, close - open + 1);
}

// The bound of A's transactions, set through the debug setting. The late
// answer comes only after the test has read A's trace twice with tshark,
// which takes seconds on a loaded machine, so the bound leaves room for it.
constexpr int64_t kTransactionBoundMs = 12000;

class LeGattTwoDaemonSystemTest : public testing::TwoDaemonSystemTest {
protected:
    std::vector<DebugSetting> debugSettings(const Side& side) const override {
        if (&side != &a_) return {};
        return {{"GATT", "TransactionTimeout", kTransactionBoundMs}};
    }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(TwoDaemonSystemTest::SetUp());
        a_.unlock();
        b_.unlock();
        server_ = checkedInClient(a_, "com.test.gatt-server");
        client_ = checkedInClient(b_, "com.test.gatt-client");
    }

    // A's client publishes the service: a readable characteristic with a
    // kept value, a writable one (reliable writes too), a readable,
    // notifying and indicating one whose reads A's client answers, and an
    // indicating one.
    // `more`: further characteristic dictionaries, each led by ", ".
    void publish(const std::string& readableValue, const std::string& more = "") {
        server_->command("send 19 {kSHMsgArgAttributeID: 1, kSHMsgArgUUID: " + kServiceUuid +
                         ", kSHMsgArgType: 1, kSHMsgArgAttributeIDs: [], kSHMsgArgCharacteristics: ["
                         "{kSHMsgArgAttributeID: 2, kSHMsgArgUUID: " + kReadableUuid +
                         ", kSHMsgArgCharacteristicProperties: 2, kSHMsgArgAttributePermissions: 1, kSHMsgArgData: " +
                         readableValue + ", kSHMsgArgDescriptors: []}, "
                         "{kSHMsgArgAttributeID: 3, kSHMsgArgUUID: " + kWritableUuid +
                         ", kSHMsgArgCharacteristicProperties: 8, kSHMsgArgAttributePermissions: 2, kSHMsgArgData: null, "
                         "kSHMsgArgDescriptors: []}, "
                         "{kSHMsgArgAttributeID: 4, kSHMsgArgUUID: " + kNotifyingUuid +
                         ", kSHMsgArgCharacteristicProperties: 50, kSHMsgArgAttributePermissions: 1, kSHMsgArgData: null, "
                         "kSHMsgArgDescriptors: []}, "
                         "{kSHMsgArgAttributeID: 5, kSHMsgArgUUID: " + kIndicatingUuid +
                         ", kSHMsgArgCharacteristicProperties: 32, kSHMsgArgAttributePermissions: 0, kSHMsgArgData: null, "
                         "kSHMsgArgDescriptors: []}" + more + "]}");
        EXPECT_EQ(server_->lineStartingWith("event 30"), "event 30 {kSHMsgArgAttributeID: 1, kSHMsgArgResult: 0}")
            << a_.log();
    }

    // B's client connects to A: A's device UUID on B.
    std::string connect() {
        const std::string device = discoverA(*server_, *client_);
        if (device.empty()) return device;
        client_->command("send 48 {kSHMsgArgDeviceUUID: uuid(" + device + "), kSHMsgArgOptions: {}}");
        const std::string connected = client_->lineStartingWith("event 52");
        EXPECT_NE(connected.find("kSHMsgArgResult: 0"), std::string::npos) << connected << b_.log();
        return device;
    }

    // B's client discovers the service and its characteristics: the
    // characteristics' discovery event.
    std::string discover(const std::string& device) {
        client_->command("send 72 {kSHMsgArgDeviceUUID: uuid(" + device + "), kSHMsgArgUUIDs: [" + kServiceUuid +
                         "]}");
        const std::string services = client_->lineStartingWith("event 82");
        EXPECT_EQ(fieldOf(services, "kSHMsgArgResult"), "0") << services << b_.log();
        const std::string start = fieldOf(services, "kSHMsgArgServiceStartHandle");
        const std::string end = fieldOf(services, "kSHMsgArgServiceEndHandle");
        EXPECT_NE(start, "") << services;
        client_->command("send 87 {kSHMsgArgDeviceUUID: uuid(" + device + "), kSHMsgArgServiceStartHandle: " + start +
                         ", kSHMsgArgServiceEndHandle: " + end + ", kSHMsgArgUUIDs: []}");
        const std::string characteristics = client_->lineStartingWith("event 89");
        EXPECT_EQ(fieldOf(characteristics, "kSHMsgArgResult"), "0") << characteristics << b_.log();
        return characteristics;
    }

    // A's client publishes, B's client connects and discovers: A's device
    // UUID on B (empty when B found no A) and the characteristics' event.
    struct Link {
        std::string device;
        std::string characteristics;
    };
    Link publishConnectAndDiscover(const std::string& readableValue) {
        publish(readableValue);
        Link link;
        link.device = connect();
        if (!link.device.empty()) link.characteristics = discover(link.device);
        return link;
    }

    // The "handle" and "value handle" arguments of a characteristic request.
    static std::string handlesOf(const std::string& characteristic) {
        return "kSHMsgArgCharacteristicHandle: " + fieldOf(characteristic, "kSHMsgArgCharacteristicHandle") +
               ", kSHMsgArgCharacteristicValueHandle: " + fieldOf(characteristic, "kSHMsgArgCharacteristicValueHandle");
    }

    void expectTracesDecodeAsAtt() {
        for (const auto* side : {&a_, &b_}) {
            SCOPED_TRACE(side->name);
            EXPECT_NE(tshark(side->trace(), "-Y btatt -T fields -e frame.number"), "");
            EXPECT_EQ(tshark(side->trace(), "-Y _ws.malformed -T fields -e frame.number"), "")
                << tshark(side->trace(), "-Y _ws.malformed");
        }
    }

    // B's client's request `id` with `arguments` of the device.
    void request(int id, const std::string& device, const std::string& arguments) {
        client_->command("send " + std::to_string(id) + " {kSHMsgArgDeviceUUID: uuid(" + device + "), " + arguments +
                         "}");
    }
    // A's client answers the transaction of a request event.
    void answer(const std::string& event, int attributeId, const std::string& data, int result = 0) {
        server_->command("send 22 {kSHMsgArgTransactionID: " + fieldOf(event, "kSHMsgArgTransactionID") +
                         ", kSHMsgArgAttributeID: " + std::to_string(attributeId) + ", kSHMsgArgData: " + data +
                         ", kSHMsgArgResult: " + std::to_string(result) + "}");
    }

    std::unique_ptr<leclient::CommandedProgram> server_;
    std::unique_ptr<leclient::CommandedProgram> client_;
};

TEST_F(LeGattTwoDaemonSystemTest, BDiscoversAsServiceAndReadsItsKeptValue) {
    const Link link = publishConnectAndDiscover("<48656C6C6F>");
    ASSERT_NE(link.device, "");
    const std::string& device = link.device;
    const std::string& characteristics = link.characteristics;
    const std::string readable = characteristicOf(characteristics, kReadableUuid);
    ASSERT_NE(readable, "") << characteristics;
    EXPECT_NE(characteristicOf(characteristics, kWritableUuid), "") << characteristics;
    EXPECT_NE(characteristicOf(characteristics, kNotifyingUuid), "") << characteristics;

    client_->command("send 90 {kSHMsgArgDeviceUUID: uuid(" + device + "), " + handlesOf(readable) + "}");
    const std::string read = client_->lineStartingWith("event 95");
    EXPECT_EQ(fieldOf(read, "kSHMsgArgResult"), "0") << read << b_.log();
    EXPECT_NE(read.find("kSHMsgArgData: <48656c6c6f>"), std::string::npos) << read;

    // The read crossed the air: a Read Request in B's trace, its Read
    // Response with the value in A's.
    EXPECT_NE(tshark(b_.trace(), "-Y 'btatt.opcode == 0x0a' -T fields -e frame.number"), "");
    EXPECT_NE(tshark(a_.trace(), "-Y 'btatt.opcode == 0x0b && btatt.value == 48:65:6c:6c:6f' -T fields -e frame.number"),
              "");
    expectTracesDecodeAsAtt();
}

TEST_F(LeGattTwoDaemonSystemTest, AsClientAnswersBsWritesAndReadsLateOrNotAtAll) {
    const Link link = publishConnectAndDiscover("<01>");
    ASSERT_NE(link.device, "");
    const std::string& device = link.device;
    const std::string& characteristics = link.characteristics;
    const std::string writable = characteristicOf(characteristics, kWritableUuid);
    const std::string notifying = characteristicOf(characteristics, kNotifyingUuid);
    ASSERT_NE(writable, "") << characteristics;
    ASSERT_NE(notifying, "") << characteristics;

    // A short write with a response: A's client gets it and answers.
    request(91, device, handlesOf(writable) + ", kSHMsgArgData: <0A0B0C>, kSHMsgArgType: 0");
    const std::string write = server_->lineStartingWith("event 32");
    EXPECT_NE(write.find("kSHMsgArgAttributeID: 3"), std::string::npos) << write << a_.log();
    EXPECT_NE(write.find("kSHMsgArgData: <0a0b0c>"), std::string::npos) << write;
    EXPECT_EQ(fieldOf(write, "kSHMsgArgIgnoreResponse"), "false") << write;
    answer(write, 3, "null");
    const std::string written = client_->lineStartingWith("event 96");
    EXPECT_EQ(fieldOf(written, "kSHMsgArgResult"), "0") << written << b_.log();

    // A read A's client answers late: A holds the peer's Read Request open
    // (no response in its trace) until the answer comes.
    const std::string readResponses = "-Y 'btatt.opcode == 0x0b' -T fields -e frame.number";
    const std::string before = tshark(a_.trace(), readResponses);
    request(90, device, handlesOf(notifying));
    const std::string read = server_->lineStartingWith("event 31");
    EXPECT_EQ(fieldOf(read, "kSHMsgArgAttributeID"), "4") << read << a_.log();
    EXPECT_EQ(fieldOf(read, "kSHMsgArgOffset"), "0") << read;
    // A's client holds the request: A has sent no Read Response since.
    EXPECT_EQ(tshark(a_.trace(), readResponses), before) << "no answer before A's client's";
    answer(read, 4, "<4C617465>");
    const std::string late = client_->lineStartingWith("event 95");
    EXPECT_EQ(fieldOf(late, "kSHMsgArgResult"), "0") << late << b_.log();
    EXPECT_NE(late.find("kSHMsgArgData: <4c617465>"), std::string::npos) << late;

    // A read A's client never answers: A answers the peer once the bound
    // passes, and the client's answer after it is dropped.
    request(90, device, handlesOf(notifying));
    const std::string unanswered = server_->lineStartingWith("event 31");
    EXPECT_NE(fieldOf(unanswered, "kSHMsgArgTransactionID"), fieldOf(read, "kSHMsgArgTransactionID"));
    const std::string failed = client_->lineStartingWith("event 95");
    EXPECT_EQ(fieldOf(failed, "kSHMsgArgResult"), "1241") << failed << b_.log();
    const std::string readErrors = tshark(
        a_.trace(), "-Y 'btatt.opcode == 0x01 && btatt.req_opcode_in_error == 0x0a' -T fields -e btatt.error_code");
    // The daemon's "transaction timed out" status, on the air and (as
    // 1000 + the status) to B's client.
    EXPECT_EQ(readErrors, "0xf1\n") << tshark(a_.trace(), "-Y btatt");
    answer(unanswered, 4, "<00>");

    // The link still serves: the kept value reads.
    request(90, device, handlesOf(characteristicOf(characteristics, kReadableUuid)));
    const std::string again = client_->lineStartingWith("event 95");
    EXPECT_NE(again.find("kSHMsgArgData: <01>"), std::string::npos) << again << b_.log();
    expectTracesDecodeAsAtt();
}

TEST_F(LeGattTwoDaemonSystemTest, BSubscribesAndReceivesAsNotificationsAndAnIndication) {
    const Link link = publishConnectAndDiscover("<01>");
    ASSERT_NE(link.device, "");
    const std::string& device = link.device;
    const std::string& characteristics = link.characteristics;
    const std::string notifying = characteristicOf(characteristics, kNotifyingUuid);
    const std::string indicating = characteristicOf(characteristics, kIndicatingUuid);
    ASSERT_NE(notifying, "") << characteristics;
    ASSERT_NE(indicating, "") << characteristics;

    struct Case {
        const char* name;
        std::string characteristic;
        int attributeId;
        const char* type;        // of A's client's subscription event
        const char* opcode;      // of the value on the air
        std::vector<std::string> values;
    };
    for (const Case& k : {Case{"notifications", notifying, 4, "1", "0x1b", {"<4E31>", "<4E32>"}},
                          Case{"an indication", indicating, 5, "2", "0x1d", {"<49>"}}}) {
        SCOPED_TRACE(k.name);
        request(93, device, handlesOf(k.characteristic) + ", kSHMsgArgState: 1");
        const std::string notifyingEvent = client_->lineStartingWith("event 98");
        EXPECT_EQ(fieldOf(notifyingEvent, "kSHMsgArgResult"), "0") << notifyingEvent << b_.log();
        const std::string subscribed = server_->lineStartingWith("event 33");
        EXPECT_EQ(fieldOf(subscribed, "kSHMsgArgAttributeID"), std::to_string(k.attributeId)) << subscribed << a_.log();
        EXPECT_EQ(fieldOf(subscribed, "kSHMsgArgType"), k.type) << subscribed;
        const std::string central = deviceUuidOf(subscribed);
        ASSERT_NE(central, "") << subscribed;
        for (const std::string& value : k.values) {
            server_->command("send 23 {kSHMsgArgUUIDs: [uuid(" + central + ")], kSHMsgArgAttributeID: " +
                             std::to_string(k.attributeId) + ", kSHMsgArgData: " + value + "}");
            const std::string updated = client_->lineStartingWith("event 95");
            EXPECT_NE(updated.find("kSHMsgArgData: " + lowerCase(value)), std::string::npos) << updated << b_.log();
            EXPECT_EQ(fieldOf(updated, "kSHMsgArgCharacteristicHandle"),
                      fieldOf(k.characteristic, "kSHMsgArgCharacteristicHandle"))
                << updated;
        }
        EXPECT_NE(tshark(a_.trace(), std::string("-Y 'btatt.opcode == ") + k.opcode + "' -T fields -e frame.number"), "");
    }
    // B's stack confirmed the indication.
    EXPECT_NE(tshark(a_.trace(), "-Y 'btatt.opcode == 0x1e' -T fields -e frame.number"), "");
    expectTracesDecodeAsAtt();
}

TEST_F(LeGattTwoDaemonSystemTest, ARepublishesAndBHearsServiceChangedAndRediscovers) {
    const Link link = publishConnectAndDiscover("<01>");
    ASSERT_NE(link.device, "");
    const std::string& device = link.device;
    const std::string& first = link.characteristics;
    ASSERT_NE(characteristicOf(first, kReadableUuid), "") << first;
    EXPECT_EQ(characteristicOf(first, kAddedUuid), "") << first;

    // A's client publishes the service again with one more characteristic.
    server_->command("send 20 {kSHMsgArgAttributeID: 1}");
    publish("<02>", ", {kSHMsgArgAttributeID: 6, kSHMsgArgUUID: " + kAddedUuid +
                        ", kSHMsgArgCharacteristicProperties: 2, kSHMsgArgAttributePermissions: 1, kSHMsgArgData: <06>, "
                        "kSHMsgArgDescriptors: []}");
    // A indicates Service Changed (handle 8, its GATT service's) to B.
    const std::string serviceChanged = "-Y 'btatt.opcode == 0x1d && btatt.handle == 0x0008' -T fields -e frame.number";
    EXPECT_TRUE(tessel::testing::waitFor([&] { return tshark(b_.trace(), serviceChanged) != ""; }, 20s))
        << tshark(b_.trace(), "-Y btatt") << a_.log();
    // B's client hears of it, with the changed range.
    const std::string changed = client_->lineStartingWith("event 80");
    EXPECT_EQ(deviceUuidOf(changed), device) << changed << b_.log();
    EXPECT_NE(fieldOf(changed, "kSHMsgArgServiceStartHandle"), "") << changed;

    // B's next discovery finds the service as it is now.
    std::string again;
    EXPECT_TRUE(tessel::testing::waitFor(
        [&] { return characteristicOf(again = discover(device), kAddedUuid) != ""; }, 20s))
        << again << b_.log();
    const std::string readable = characteristicOf(again, kReadableUuid);
    request(90, device, handlesOf(readable));
    const std::string read = client_->lineStartingWith("event 95");
    EXPECT_NE(read.find("kSHMsgArgData: <02>"), std::string::npos) << read << b_.log();
    expectTracesDecodeAsAtt();
}

// B's gateway asks for the smallest ATT MTU (23), so a value of more than
// 20 bytes is written long: prepared writes A queues, then executes.
class LeGattSmallMtuTwoDaemonSystemTest : public LeGattTwoDaemonSystemTest {
protected:
    std::vector<DebugSetting> debugSettings(const Side& side) const override {
        auto settings = LeGattTwoDaemonSystemTest::debugSettings(side);
        if (&side == &b_) settings.push_back({"GATT", "MTU", 23});
        return settings;
    }
};

TEST_F(LeGattSmallMtuTwoDaemonSystemTest, BWritesALongValueAsPreparedWritesAsClientAnswersOnce) {
    const Link link = publishConnectAndDiscover("<01>");
    ASSERT_NE(link.device, "");
    const std::string writable = characteristicOf(link.characteristics, kWritableUuid);
    ASSERT_NE(writable, "") << link.characteristics;

    // 40 bytes: 18 in each prepared write at MTU 23.
    std::string value = "<";
    for (int i = 0; i < 40; ++i) value += "0123456789ABCDEF"[i % 16], value += "0123456789ABCDEF"[i / 16];
    value += ">";
    request(91, link.device, handlesOf(writable) + ", kSHMsgArgData: " + value + ", kSHMsgArgType: 0");
    // A's client gets the executed writes at once, in order, and answers once.
    const std::string writes = server_->lineStartingWith("event 32");
    EXPECT_NE(writes.find("kSHMsgArgOffset: 18"), std::string::npos) << writes << a_.log();
    EXPECT_NE(writes.find("kSHMsgArgOffset: 36"), std::string::npos) << writes;
    answer(writes, 3, "null");
    const std::string written = client_->lineStartingWith("event 96");
    EXPECT_EQ(fieldOf(written, "kSHMsgArgResult"), "0") << written << b_.log();
    // On the air: Prepare Write Requests and one Execute Write Request.
    EXPECT_EQ(tshark(b_.trace(), "-Y 'btatt.opcode == 0x16' -T fields -e btatt.offset"), "0\n18\n36\n")
        << tshark(b_.trace(), "-Y btatt");
    EXPECT_EQ(tshark(b_.trace(), "-Y 'btatt.opcode == 0x18' -T fields -e btatt.flags"), "0x01\n")
        << tshark(b_.trace(), "-Y btatt");
    expectTracesDecodeAsAtt();
}

} // namespace
} // namespace kelp
