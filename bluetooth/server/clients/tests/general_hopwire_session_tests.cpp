// The general service: every handler's arguments reaching the radio and
// its reply (or none), the access gate, antenna diversity only on internal
// builds, and the requests answered by an HCI command's completion.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bluetooth/server/clients/general_hopwire_session.h"
#include "bluetooth/server/clients/hopwire_registry.h"
#include "bluetooth/server/clients/tests/hopwire_test_support.h"
#include "platform/deviceports/deviceports.h"
#include "platform/devicetraits/devicetraits.h"

namespace kelp {
namespace {

using testing::runMainUntil;
using namespace std::chrono_literals;

// Records what reaches the controller and answers as scripted.
class FakeRadio : public GeneralRadio {
public:
    // One text per call in the order the calls arrive. Tests compare the whole list with ==, so
    // changing the wording below means changing the expected strings with it.
    std::vector<std::string> calls;
    // Returned by every override; the tests use 0 for success and 1 for a command the controller
    // refuses.
    int32_t result = 0;
    std::vector<uint8_t> answer;
    // The arguments of the latest antennaDiversity call, kept whole because its text in calls
    // holds only the capacity and the build flag.
    AntennaDiversityArgs diversity;
    int8_t rssi = 0;

    int32_t antennaDiversity(const AntennaDiversityArgs& args, uint16_t* length, uint8_t* response,
                             bool internalBuild) override {
        diversity = args;
        // Logged before copy() runs, since *length is the caller's buffer capacity on entry and
        // the answer's size on return.
        calls.push_back("antennaDiversity capacity " + std::to_string(*length) + (internalBuild ? " internal" : ""));
        copy(response, length);
        return result;
    }
    int32_t readRawRssi(const uint8_t address[6], int8_t* out) override {
        char text[32];
        // Twelve characters of prefix, twelve hex digits and the terminator make 25 bytes, which
        // fit the 32 of text.
        std::snprintf(text, sizeof text, "readRawRssi %02X%02X%02X%02X%02X%02X", address[0], address[1], address[2],
                      address[3], address[4], address[5]);
        calls.push_back(text);
        *out = rssi;
        return result;
    }
    int32_t selectCountryCode(uint8_t action, uint8_t code, uint8_t leFlag, uint16_t* length,
                              uint8_t* response) override {
        calls.push_back("selectCountryCode " + std::to_string(action) + " " + std::to_string(code) + " " +
                        std::to_string(leFlag));
        copy(response, length);
        return result;
    }
    int32_t setCellularTransmitState(bool state, bool wait) override {
        calls.push_back("setCellularTransmitState " + std::to_string(state) + " " + std::to_string(wait));
        return result;
    }
    int32_t readEpaGpioStatus(uint8_t* enabled, uint8_t* gpio, uint8_t* state, bool wait) override {
        // *enabled is read as well as written: the text records what the caller put there
        // beforehand, 255 in the expected rows, so it must be built before the outputs are filled
        // in.
        calls.push_back("readEpaGpioStatus " + std::to_string(*enabled) + " " + std::to_string(wait));
        *enabled = 1;
        *gpio = 7;
        *state = 0;
        return result;
    }
    int32_t setSarLocation(uint8_t first, uint8_t state) override {
        calls.push_back("setSarLocation " + std::to_string(first) + " " + std::to_string(state));
        return result;
    }
    int32_t forceWlan5G(bool state, uint8_t second, bool wait) override {
        calls.push_back("forceWlan5G " + std::to_string(state) + " " + std::to_string(second) + " " +
                        std::to_string(wait));
        return result;
    }
    int32_t readWifi5GAntennaStatus(uint16_t handle, uint8_t* response, uint8_t* length, bool wait) override {
        calls.push_back("readWifi5GAntennaStatus " + std::to_string(handle) + " " + std::to_string(wait));
        // copy() reports a 16-bit length while this command returns an 8-bit one, so the count
        // passes through n and is narrowed. A scripted answer for it must stay below 256 bytes.
        uint16_t n = 0;
        copy(response, &n);
        *length = uint8_t(n);
        return result;
    }
    int32_t setCellularTransmitAntenna(uint8_t first, uint8_t antenna, bool wait) override {
        calls.push_back("setCellularTransmitAntenna " + std::to_string(first) + " " + std::to_string(antenna) + " " +
                        std::to_string(wait));
        return result;
    }
    int32_t setAntennaPreference(uint16_t handle, uint8_t mode, uint8_t first, uint8_t second,
                                 uint8_t third) override {
        calls.push_back("setAntennaPreference " + std::to_string(handle) + " " + std::to_string(mode) + " " +
                        std::to_string(first) + " " + std::to_string(second) + " " + std::to_string(third));
        return result;
    }

private:
    // Hands back the scripted answer and its size. The incoming *length is not consulted, so a
    // script must fit the caller's buffer: the longest here is 26 bytes, exactly the capacity
    // antennaDiversity is offered.
    void copy(uint8_t* response, uint16_t* length) {
        // An empty vector may have a null data(), which memcpy must not be given even for zero
        // bytes. The length is still set, to 0.
        if (!answer.empty()) std::memcpy(response, answer.data(), answer.size());
        *length = uint16_t(answer.size());
    }
};

// A client of the general service that can tell "no reply" from "not yet":
// requests on one connection are handled in order, so a request that is
// always answered, sent after the others, fences them.
struct GeneralClient {
    std::unique_ptr<testing::PairedClient> paired;
    // Shared between the test and the reply callback, so a reply that arrives late still finds it
    // alive.
    struct Pending {
        // Set after reply is stored, so whoever sees true can read reply.
        std::atomic<bool> done{false};
        hw::Ref<hw::Object> reply;
    };
    std::vector<std::shared_ptr<Pending>> pending;

    GeneralClient() : paired(std::make_unique<testing::PairedClient>(HopwireListenerSet::kGeneralService)) {}

    // Sends one request and returns without waiting. Use it instead of call() when the answer
    // depends on something the test does later, such as running an HCI completion.
    std::shared_ptr<Pending> ask(int64_t id, hw::Ref<hw::Dictionary> args) {
        auto m = hw::Dictionary::make();
        m->setInt64(kSHMsgId, id);
        // A null args leaves the key out of the message altogether, which differs from args({}),
        // an empty dictionary that is present. The table has rows for both.
        if (args) m->set(kSHMsgArgs, args);
        auto p = std::make_shared<Pending>();
        paired->connection()->sendWithReply(m, nullptr, [p](const hw::Ref<hw::Object>& r) {
            p->reply = r;
            p->done = true;
        });
        pending.push_back(p);
        return p;
    }
    // The reply to `id`, or none when the service answered nothing before
    // the fence was answered.
    hw::Ref<hw::Dictionary> call(int64_t id, hw::Ref<hw::Dictionary> args) {
        auto p = ask(id, std::move(args));
        fence();
        // Once the fence is answered, a request sent before it has either been answered or will
        // not be by its handler, so done can be read without more waiting.
        return p->done ? prim::cast<hw::Dictionary>(p->reply) : nullptr;
    }
    // Goes through ask() like any other request but adds nothing to FakeRadio's calls or FakeHci's
    // sent, so it does not disturb the lists compared afterwards. A timeout only records a
    // failure, and the caller carries on.
    void fence() {
        auto f = ask(kSHGeneralMsgIdReadCountrySettingsTest, nullptr);
        EXPECT_TRUE(runMainUntil([&] { return f->done.load(); }));
    }
};

// Stores every value as a 64-bit integer; a request that needs a bool or a string has to build its
// own dictionary.
hw::Ref<hw::Dictionary> args(std::initializer_list<std::pair<const char*, int64_t>> values) {
    auto d = hw::Dictionary::make();
    for (const auto& [key, value] : values) d->setInt64(key, value);
    return d;
}

// The first length bytes of a fixed address, 7 at most. Six make a well-formed address, logged as
// 001BDC0732E0; the seventh byte exists only to make one that is too long.
hw::Ref<hw::Dictionary> addressArgs(size_t length) {
    auto d = hw::Dictionary::make();
    const uint8_t bytes[7] = {0x00, 0x1B, 0xDC, 0x07, 0x32, 0xE0, 0xAA};
    d->setData("kSHMsgArgBTAddr", std::span<const uint8_t>(bytes, length));
    return d;
}

// Writes the device description, then reloads the traits so that the new value is the one in
// force. The ASSERT leaves only this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE
// to stop as well.
void describeBuild(bool internal) {
    namespace td = tessel::devicetraits;
    ASSERT_TRUE(tessel::deviceports::writeDescription(*prim::dict({{"Traits", prim::dict({{"InternalBuild", internal}})}})).ok());
    td::reload();
}

class GeneralHopwireSessionTest : public ::testing::Test {
protected:
    // Called by each test rather than from SetUp, because entitlements and build kind differ
    // between tests. The client is made last, when the build, entitlements and radio are already
    // in place.
    void start(std::initializer_list<const char*> entitlements, bool internal = true) {
        // Returning here leaves client null, so the tests guard start() in the same way before
        // they use it.
        ASSERT_NO_FATAL_FAILURE(describeBuild(internal));
        testing::entitle("com.test.radio", entitlements);
        GeneralHopwireSession::setRadio(&radio);
        GeneralHopwireSession::registerWithListenerSet();
        client = std::make_unique<GeneralClient>();
    }
    void TearDown() override {
        // The client goes first, then the session's static pointers are cleared. The session
        // points at this fixture's radio member, which is destroyed after TearDown and must not
        // stay registered.
        client.reset();
        GeneralHopwireSession::setRadio(nullptr);
        GeneralHopwireSession::setHciCommandsForTesting(nullptr);
    }

    FakeRadio radio;
    std::unique_ptr<GeneralClient> client;
};

struct HandlerCase {
    const char* what;
    int64_t id;
    // A function, so that each row builds its dictionary when it runs and can also return null for
    // a request without arguments.
    std::function<hw::Ref<hw::Dictionary>()> arguments;
    std::vector<uint8_t> answer;
    int32_t result;
    // Expected radio calls; an empty list means the request must be dropped before it reaches the
    // radio.
    std::vector<std::string> calls;
    // Expected reply keys; none: no reply.
    std::optional<std::vector<std::pair<const char*, int64_t>>> reply;
};

// Runs all rows over one connection. Several send values wider than the field to show what is
// kept: handle 0x10040 arrives as 64, handle 0x1000B as 11, and country code 0x105 as 5.
TEST_F(GeneralHopwireSessionTest, HandlersPassTheirArgumentsAndReplyAsTheirRowSays) {
    // Zero everywhere but at the offsets whose values the row checks, so a field read from the
    // wrong place shows up.
    std::vector<uint8_t> diversityAnswer(26, 0);
    // The status: 0x12 is 18. The four-byte row {1, 2, 3, 4} takes its status from the same offset
    // and expects 4.
    diversityAnswer[3] = 0x12;
    // Low byte first: 0x34, 0x12 is handle 0x1234.
    diversityAnswer[4] = 0x34;
    diversityAnswer[5] = 0x12;
    diversityAnswer[16] = 0x01;
    // Low byte first again: 0x01, 0x02 gives the counter 0x0201.
    diversityAnswer[17] = 0x02;
    // The last two of the 26 bytes, 0xFF, 0xEE, read as 0xEEFF.
    diversityAnswer[24] = 0xFF;
    diversityAnswer[25] = 0xEE;
    const std::vector<HandlerCase> cases = {
        {"antenna diversity: the status from byte 3, the handle low byte first",
         5,
         [] { return args({{"kSHMsgArgAction", 1}, {"kSHMsgArgConnHandle", 0x0B}, {"kSHMsgArgDiversityRSSIThreshold", -60}}); },
         diversityAnswer,
         0,
         {"antennaDiversity capacity 26 internal"},
         {{{"kSHMsgArgStatus", 18}, {"kSHMsgArgConnHandle", 0x1234}, {"kSHMsgArgRxCounterOnActive", 0x0201},
           {"kSHMsgArgAntCmp", 0xEEFF}}}},
        {"antenna diversity replies after a failure when bytes came back", 5, [] { return args({}); }, {1, 2, 3, 4}, 1,
         {"antennaDiversity capacity 26 internal"}, {{{"kSHMsgArgStatus", 4}}}},
        {"antenna diversity with fewer than two bytes answers nothing", 5, [] { return args({}); }, {9}, 0,
         {"antennaDiversity capacity 26 internal"}, std::nullopt},
        {"read RSSI: 0xC4 is -60", 6, [] { return addressArgs(6); }, {}, 0, {"readRawRssi 001BDC0732E0"},
         {{{"kSHMsgArgRawRSSI", -60}}}},
        {"read RSSI with a 5-byte address", 6, [] { return addressArgs(5); }, {}, 0, {}, std::nullopt},
        {"read RSSI with a 7-byte address", 6, [] { return addressArgs(7); }, {}, 0, {}, std::nullopt},
        {"read RSSI without arguments", 6, [] { return nullptr; }, {}, 0, {}, std::nullopt},
        {"read RSSI the controller refused", 6, [] { return addressArgs(6); }, {}, 1, {"readRawRssi 001BDC0732E0"},
         std::nullopt},
        {"country code query sends zeros whatever the request carries", 12,
         [] { return args({{"kSHMsgArgAction", 0}, {"kSHMsgArgCountryCode", 5}, {"kSHMsgArgLeFlag", 1}}); },
         {0x21, 0x01}, 0, {"selectCountryCode 0 0 0"},
         {{{"kSHMsgArgStatus", 0}, {"kSHMsgArgCountryCode", 0x21}, {"kSHMsgArgLeFlag", 1}}}},
        {"country code selection: the low bytes", 12,
         [] { return args({{"kSHMsgArgAction", 0x101}, {"kSHMsgArgCountryCode", 0x105}, {"kSHMsgArgLeFlag", 1}}); },
         {0x05, 0x01}, 0, {"selectCountryCode 1 5 1"},
         {{{"kSHMsgArgStatus", 0}, {"kSHMsgArgCountryCode", 5}, {"kSHMsgArgLeFlag", 1}}}},
        {"country code failure", 12, [] { return args({{"kSHMsgArgAction", 1}}); }, {1, 2}, 1,
         {"selectCountryCode 1 0 0"}, std::nullopt},
        {"country code with a short answer", 12, [] { return args({}); }, {1}, 0, {"selectCountryCode 0 0 0"},
         std::nullopt},
        {"cellular transmit state", 13,
         [] {
             auto d = hw::Dictionary::make();
             // A real bool, which args() cannot make.
             d->setBool("kSHMsgArgCellularTransmitState", true);
             return d;
         },
         {}, 0, {"setCellularTransmitState 1 1"}, std::nullopt},
        {"ePA GPIO state", 23, [] { return nullptr; }, {}, 0, {"readEpaGpioStatus 255 1"},
         {{{"kSHMsgArgEpaGpioEnabled", 1}, {"kSHMsgArgEpaGpioNum", 7}, {"kSHMsgArgEpaGpioState", 0}}}},
        {"ePA GPIO failure", 23, [] { return nullptr; }, {}, 1, {"readEpaGpioStatus 255 1"}, std::nullopt},
        {"SAR state", 24,
         [] {
             auto d = hw::Dictionary::make();
             d->setBool("kSHMsgArgSARHeadState", true);
             return d;
         },
         {}, 0, {"setSarLocation 1 1"}, std::nullopt},
        {"Wi-Fi 5 GHz state, absent reads false", 25, [] { return args({}); }, {}, 1, {"forceWlan5G 0 15 1"},
         std::nullopt},
        {"power cap failure ends silently", 26, [] { return args({{"kSHMsgArgConnHandle", 0x10040}}); }, {1}, 1,
         {"readWifi5GAntennaStatus 64 1"}, std::nullopt},
        {"cellular transmit antenna: the low byte", 27, [] { return args({{"kSHMsgArgCellularTransmitAntenna", 0x102}}); },
         {}, 0, {"setCellularTransmitAntenna 1 2 1"}, std::nullopt},
        {"BT antenna: mode 1", 28,
         [] { return args({{"kSHMsgArgConnHandle", 0x1000B}, {"kSHMsgArgCurrProposedAntenna", 1}}); }, {}, 1,
         {"setAntennaPreference 11 1 1 0 0"}, std::nullopt},
        {"diversity antenna: mode 8", 29,
         [] { return args({{"kSHMsgArgConnHandle", 11}, {"kSHMsgArgCurrDiversityAntenna", 2}}); }, {}, 0,
         {"setAntennaPreference 11 8 1 2 0"}, std::nullopt},
        {"ignored: read current antenna", 7, [] { return args({}); }, {}, 0, {}, std::nullopt},
        {"ignored: set transmit power cap", 11, [] { return args({}); }, {}, 0, {}, std::nullopt},
        {"check-in has no handler", 1, [] { return args({}); }, {}, 0, {}, std::nullopt},
        {"state updated has no handler", 4, [] { return args({}); }, {}, 0, {}, std::nullopt},
        {"the debug id has no handler", 30, [] { return args({}); }, {}, 0, {}, std::nullopt},
        {"beyond the last id", 0x10000 + 40, [] { return args({}); }, {}, 0, {}, std::nullopt},
    };
    ASSERT_NO_FATAL_FAILURE(start({kEntitlementSystem}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Rows share one radio, so its log is emptied and its script replaced each time. call()
        // has fenced the row before, so none of its calls can land in this one.
        radio.calls.clear();
        radio.answer = c.answer;
        radio.result = c.result;
        // 0xC4 is 196, and 196 - 256 is -60 as a signed byte.
        radio.rssi = int8_t(0xC4);
        auto reply = client->call(c.id, c.arguments());
        EXPECT_EQ(radio.calls, c.calls);
        if (!c.reply) {
            // The text after << is evaluated only when the check fails, that is when reply is not
            // null.
            EXPECT_FALSE(reply) << reply->description();
            continue;
        }
        // Fatal, because the loop below reads through reply. One missing reply therefore ends the
        // whole table.
        ASSERT_TRUE(reply);
        // Only the listed keys are compared; further keys in the reply go unnoticed.
        for (const auto& [key, value] : *c.reply) EXPECT_EQ(reply->getInt64(key), value) << key;
    }
}

TEST_F(GeneralHopwireSessionTest, AntennaDiversityArgumentsAndThePowerCapData) {
    // The table runs with the system entitlement and this test with the internal one, so between
    // them both ways through the access gate are used.
    ASSERT_NO_FATAL_FAILURE(start({kEntitlementInternal}));
    // Two bytes are the fewest that still bring a reply; the table's one-byte row gets none.
    radio.answer = {0, 0};
    ASSERT_TRUE(client->call(5, args({{"kSHMsgArgAction", 3}, {"kSHMsgArgConnHandle", 0x0B0C},
                                      {"kSHMsgArgDiversityRSSIThreshold", -60}, {"kSHMsgArgRssiSwitchThreshold", 250},
                                      {"kSHMsgArgSwitchDecisionDuration", 300}, {"kSHMsgArgInstantRssiBak", 9}})));
    EXPECT_EQ(radio.diversity.action, 3);
    EXPECT_EQ(radio.diversity.connectionHandle, 0x0B0C);
    EXPECT_EQ(radio.diversity.diversityRssiThreshold, -60);
    // 250 was sent and is taken as a signed byte: 250 - 256 is -6.
    EXPECT_EQ(radio.diversity.rssiSwitchThreshold, -6);
    // 300 does not fit in a byte, so this also shows that the duration is not cut to one.
    EXPECT_EQ(radio.diversity.switchDecisionDuration, 300);
    EXPECT_EQ(radio.diversity.instantRssiBak, 9);

    radio.answer = {0xA0, 0xA1, 0xA2};
    auto cap = client->call(26, args({{"kSHMsgArgConnHandle", 5}}));
    ASSERT_TRUE(cap);
    auto data = cap->getData("kSHMsgArgData");
    // The power cap reply carries the radio's bytes unchanged and at their full length.
    EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.end()), radio.answer);

    // Without an adapter the controller supports nothing: no reply.
    GeneralHopwireSession::setRadio(nullptr);
    EXPECT_FALSE(client->call(6, addressArgs(6)));
    // A country the model's country list lacks (there is none here) has no
    // settings at all; "XZ" has its own.
    auto code = hw::Dictionary::make();
    code->setString("kSHMsgArgCountryCode", "US");
    auto settings = client->call(22, code);
    ASSERT_TRUE(settings);
    // Having no settings still means a reply, with zero in each field, not silence.
    EXPECT_EQ(settings->getInt64("kSHMsgArgStatus"), 0);
    EXPECT_EQ(settings->getInt64("kSHMsgArgCountryCode"), 0);
    EXPECT_EQ(settings->getInt64("kSHMsgArgLeFlag"), 0);
    EXPECT_EQ(settings->getInt64("kSHMsgArgHDRFlag"), 0);
    code->setString("kSHMsgArgCountryCode", "XZ");
    settings = client->call(22, code);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->getInt64("kSHMsgArgLeFlag"), 1);
    EXPECT_EQ(settings->getInt64("kSHMsgArgHDRFlag"), 1);
}

TEST_F(GeneralHopwireSessionTest, AntennaDiversityOnAReleaseBuildIsIgnored) {
    ASSERT_NO_FATAL_FAILURE(start({kEntitlementInternal}, false));
    // Long enough for a full reply, so the silence below comes from the build check and not from a
    // short answer.
    radio.answer = std::vector<uint8_t>(26, 1);
    EXPECT_FALSE(client->call(5, args({{"kSHMsgArgAction", 1}})));
    // The request is stopped before the radio, not merely left unanswered.
    EXPECT_TRUE(radio.calls.empty());
    radio.rssi = -3;
    auto rssi = client->call(6, addressArgs(6));
    ASSERT_TRUE(rssi) << "the rest of the service works on release builds";
    EXPECT_EQ(rssi->getInt64("kSHMsgArgRawRSSI"), -3);
}

TEST_F(GeneralHopwireSessionTest, AClientWithoutEitherEntitlementGetsNoAnswer) {
    ASSERT_NO_FATAL_FAILURE(start({"com.corvex.bluetooth.other"}));
    radio.rssi = -60;
    std::vector<std::shared_ptr<GeneralClient::Pending>> asked;
    // Sent with ask(), since call() would wait for a fence that is never answered. Id 6 gets a
    // well-formed address so that bad arguments cannot explain its silence.
    for (int64_t id : {6, 22, 23, 12}) asked.push_back(client->ask(id, id == 6 ? addressArgs(6) : args({})));
    // Every request is refused, a fence too: wait a while for any answer.
    auto m = hw::Dictionary::make();
    m->setInt64(kSHMsgId, 22);
    auto last = client->paired->connection()->sendWithReplySync(m, std::chrono::seconds(2));
    EXPECT_TRUE(prim::cast<hw::Error>(last));
    // done is set by a reply of any kind, so false also rules out an error object having come
    // back.
    for (auto& p : asked) EXPECT_FALSE(p->done.load());
    EXPECT_TRUE(radio.calls.empty());
}

// HCI commands whose completions the test runs.
struct FakeHci {
    // Everything is static because the command table holds plain function pointers with no context
    // argument. The values outlive a test, so the test that uses them sets them itself.
    static inline std::vector<std::string> sent;
    // What each command returns when it is started; nonzero means it was refused and no completion
    // will follow.
    static inline ZB_STATUS startStatus = 0;
    // Shared by the four receive and transmit commands, so it holds the callback of whichever was
    // started last.
    static inline ZB_HCI_StatusCallback statusCallback = nullptr;
    static inline ZB_HCI_U16Callback endCallback = nullptr;
    static inline bool hasLink = false;
    static inline ZB_HCI_ConnValueCallback powerCallback = nullptr;

    static ZB_HCI_CONNECTION* acl(const uint8_t*) {
        // The address of sent is just a handy non-null handle; power() ignores the connection it
        // is given.
        return hasLink ? reinterpret_cast<ZB_HCI_CONNECTION*>(&sent) : nullptr;
    }
    static ZB_STATUS power(ZB_HCI_ConnValueCallback cb, ZB_HCI_CONNECTION*, uint8_t type) {
        sent.push_back("power " + std::to_string(type));
        powerCallback = cb;
        return startStatus;
    }
    static ZB_STATUS rx(ZB_HCI_StatusCallback cb, uint8_t channel) {
        sent.push_back("rx " + std::to_string(channel));
        statusCallback = cb;
        return startStatus;
    }
    static ZB_STATUS tx(ZB_HCI_StatusCallback cb, uint8_t channel, uint8_t length, uint8_t payload) {
        sent.push_back("tx " + std::to_string(channel) + " " + std::to_string(length) + " " + std::to_string(payload));
        statusCallback = cb;
        return startStatus;
    }
    static ZB_STATUS end(ZB_HCI_U16Callback cb) {
        sent.push_back("end");
        endCallback = cb;
        return startStatus;
    }
    static ZB_STATUS rxEnhanced(ZB_HCI_StatusCallback cb, uint8_t channel, uint8_t phy, uint8_t index) {
        sent.push_back("rxe " + std::to_string(channel) + " " + std::to_string(phy) + " " + std::to_string(index));
        statusCallback = cb;
        return startStatus;
    }
    static ZB_STATUS txEnhanced(ZB_HCI_StatusCallback cb, uint8_t channel, uint8_t length, uint8_t payload,
                                uint8_t phy) {
        sent.push_back("txe " + std::to_string(channel) + " " + std::to_string(length) + " " +
                       std::to_string(payload) + " " + std::to_string(phy));
        statusCallback = cb;
        return startStatus;
    }
    // Filled by position, so the order must match the fields of GeneralHciCommands. It has static
    // storage, so the pointer given to the session stays valid.
    static constexpr GeneralHciCommands kCommands = {acl, power, rx, tx, end, rxEnhanced, txEnhanced};
};

TEST_F(GeneralHopwireSessionTest, TestModeAndTransmitPowerAnswersComeFromTheCompletion) {
    ASSERT_NO_FATAL_FAILURE(start({kEntitlementSystem}));
    FakeHci::sent.clear();
    FakeHci::startStatus = 0;
    GeneralHopwireSession::setHciCommandsForTesting(&FakeHci::kCommands);
    // Requests an earlier run of this case left waiting (ids 18 and 20) are
    // still filed: counts are this run's, on top of them.
    const size_t earlier = GeneralHopwireSession::pendingRequestCount();

    // No ACL link: answered at once with 414.
    auto power = hw::Dictionary::make();
    power->setInt64("kSHMsgArgTransmitPowerLevelType", 1);
    // Borrows the six-byte address value from addressArgs. The same dictionary is sent again at
    // the end, when only hasLink and startStatus differ.
    power->set("kSHMsgArgBTAddr", addressArgs(6)->get("kSHMsgArgBTAddr"));
    auto noLink = client->call(10, power);
    ASSERT_TRUE(noLink);
    EXPECT_EQ(noLink->getInt64("kSHMsgArgStatus"), kGeneralInvalidHandle);
    EXPECT_EQ(noLink->getInt64("kSHMsgArgConnHandle"), 0);
    EXPECT_EQ(noLink->getInt64("kSHMsgArgTransmitPowerLevel"), 0);
    EXPECT_TRUE(FakeHci::sent.empty());
    // A request answered at once is not left filed as waiting.
    EXPECT_EQ(GeneralHopwireSession::pendingRequestCount(), earlier);

    // Two RX tests before the first completes: only the second is answered.
    auto first = client->ask(17, args({{"kSHMsgArgRxChannel", 3}}));
    auto second = client->ask(17, args({{"kSHMsgArgRxChannel", 4}}));
    client->fence();
    EXPECT_EQ(FakeHci::sent, (std::vector<std::string>{"rx 3", "rx 4"}));
    // Two requests were sent but one is filed: the second took the place of the first under id 17.
    ASSERT_EQ(GeneralHopwireSession::pendingRequestCount(), earlier + 1);
    FakeHci::statusCallback(0);
    ASSERT_TRUE(runMainUntil([&] { return second->done.load(); }));
    EXPECT_EQ(prim::cast<hw::Dictionary>(second->reply)->getInt64("kSHMsgArgStatus"), 0);
    FakeHci::statusCallback(0); // a completion without its request sends nothing
    client->fence();
    // The first request stays silent even though two completions ran.
    EXPECT_FALSE(first->done.load());
    EXPECT_EQ(GeneralHopwireSession::pendingRequestCount(), earlier);

    // Test end: status and packet count.
    auto end = client->ask(19, nullptr);
    // Makes sure the request has been handled, and so endCallback has been set, before it is
    // called.
    client->fence();
    FakeHci::endCallback(0, 1234);
    ASSERT_TRUE(runMainUntil([&] { return end->done.load(); }));
    EXPECT_EQ(prim::cast<hw::Dictionary>(end->reply)->getInt64("kSHMsgArgNumberOfPackets"), 1234);

    // Arguments in their order, as bytes; a missing one sends nothing.
    FakeHci::sent.clear();
    client->ask(18, args({{"kSHMsgArgTxChannel", 39}, {"kSHMsgArgTestDataSize", 37}, {"kSHMsgArgPacketPayload", 2}}));
    client->ask(20, args({{"kSHMsgArgRxChannel", 1}, {"kSHMsgArgRxPhy", 2}, {"kSHMsgArgRxModIndex", 1}}));
    // 0x1FF keeps its low byte and is logged as 255.
    client->ask(21, args({{"kSHMsgArgTxChannel", 1}, {"kSHMsgArgTestDataSize", 0x1FF}, {"kSHMsgArgPacketPayload", 0},
                          {"kSHMsgArgTxPhy", 2}}));
    // Lacks kSHMsgArgTxPhy, so no command goes out.
    client->ask(21, args({{"kSHMsgArgTxChannel", 1}, {"kSHMsgArgTestDataSize", 2}, {"kSHMsgArgPacketPayload", 0}}));
    auto mistyped = hw::Dictionary::make();
    // A string where a number is expected counts as missing too: five requests, three commands.
    mistyped->setString("kSHMsgArgRxChannel", "3");
    client->ask(17, mistyped);
    client->fence();
    EXPECT_EQ(FakeHci::sent, (std::vector<std::string>{"tx 39 37 2", "rxe 1 2 1", "txe 1 255 0 2"}));

    // A refused start drops the request unanswered.
    FakeHci::sent.clear();
    FakeHci::startStatus = 103;
    FakeHci::hasLink = true;
    // With a link present the command is now issued, but 103 comes back from the start, so neither
    // a reply nor a filed request remains.
    auto refused = client->ask(10, power);
    client->fence();
    EXPECT_EQ(FakeHci::sent, (std::vector<std::string>{"power 1"}));
    EXPECT_FALSE(refused->done.load());
    // The malformed id 21 replaced the well-formed one before it was dropped.
    // A request of an id replaces an earlier run's of the same id.
    EXPECT_EQ(GeneralHopwireSession::pendingRequestCount(), 2u) << "ids 18 and 20 still wait";
    // Static, so a repeat of this test would otherwise start with a link. Only EXPECTs stand
    // between setting it and here, so a failed check does not skip the reset.
    FakeHci::hasLink = false;
}

} // namespace
} // namespace kelp
