// The accessory control client: every message it sends against its bytes,
// every message it receives against what its callbacks get (short ones and
// counts past the end dropped), the custom type's width by peer version,
// the connect rules with the SDP search, periodic requests and fast connect.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "bluetooth/stack/accessory/tests/accessory_fixture.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"

namespace {

using namespace accessory_test;

// Events print an address in array order, so this one shows up as 001bdc000031 in the connect and
// disconnected lines.
const uint8_t kDevice[6] = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x31};
// Six different bytes make a reversal visible: messages carry this address as a6a5a4a3a2a1.
const uint8_t kPeerDevice[6] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};

// Shared log of the callbacks, one string per call. The lambdas in kAll capture nothing, so the
// log has to be global. SetUp and sentMessages() both empty it, so read the events you care about
// before calling sentMessages().
std::vector<std::string> gEvents;

// Prints the high nibble first, so 0x1B becomes "1b". With n = 0 it does not touch p and returns
// an empty string, which is why an event without data ends in a space, as in "custom 0 ".
std::string hex(const uint8_t* p, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}
std::string addr(const uint8_t* a) { return hex(a, 6); }
void add(const std::string& e) { gEvents.push_back(e); }
std::string n(unsigned v) { return std::to_string(v); }

// The entries are given by position, so their order has to follow the fields of GLVM_CALLBACKS.
// Expected strings in the tests depend on the exact formats here. The connect and disconnected
// entries print the accessory's address; the others leave it out, so a message event does not show
// which accessory it came from.
const GLVM_CALLBACKS kAll = {
    [](const uint8_t* a, uint16_t mtu, ZB_STATUS s) { add("connect " + addr(a) + " " + n(mtu) + " " + n(s)); },
    [](const uint8_t* a, ZB_STATUS r) { add("disconnected " + addr(a) + " " + n(r)); },
    [](const uint8_t*, const uint8_t* m, uint16_t l, ZB_STATUS s) { add("written " + hex(m, l) + " " + n(s)); },
    [](const uint8_t*, uint8_t count, const GLVM_CAPABILITY* caps) {
        // A call with count 0 still logs "caps", which tells it apart from no call at all.
        std::string e = "caps";
        for (uint8_t i = 0; i < count; ++i) e += " " + n(caps[i].type) + "=" + n(caps[i].value);
        add(e);
    },
    [](const uint8_t*, uint8_t count, const uint8_t* entries) { add("battery " + n(count) + " " + hex(entries, count * 5u)); },
    [](const uint8_t*, const uint8_t* s) { add("in-ear " + hex(s, 2)); },
    [](const uint8_t*, const uint8_t* b) { add("role " + hex(b, 4)); },
    [](const uint8_t*, uint8_t v, uint8_t count, const uint8_t (*list)[6]) {
        std::string e = "addresses " + n(v);
        for (uint8_t i = 0; i < count; ++i) e += " " + addr(list[i]);
        add(e);
    },
    [](const uint8_t*, const uint8_t* d, uint8_t a, uint8_t b) { add("address-state " + addr(d) + " " + n(a) + " " + n(b)); },
    [](const uint8_t*, const uint8_t* d, uint8_t s) { add("stream " + addr(d) + " " + n(s)); },
    [](const uint8_t*, const uint8_t* d, uint16_t l, const uint8_t* data) { add("address-data " + addr(d) + " " + hex(data, l)); },
    [](const uint8_t*, const uint8_t* d, uint8_t r) { add("easy-pair " + addr(d) + " " + n(r)); },
    [](const uint8_t*, const uint8_t* d) { add("pair-request " + addr(d)); },
    [](const uint8_t*, const uint8_t* d, uint8_t s) { add("pair-status " + addr(d) + " " + n(s)); },
    [](const uint8_t*, uint32_t t, uint16_t l, const uint8_t* d) { add("custom " + n(t) + " " + hex(d, l)); },
    [](const uint8_t*, uint16_t v) { add("key-status " + n(v)); },
    [](const uint8_t*, uint8_t count, const GLVM_KEY* keys, uint8_t form) {
        // The key bytes are turned into text during the call, so the event does not depend on how
        // long the client keeps the buffers behind keys[i].bytes.
        std::string e = "keys " + n(form);
        for (uint8_t i = 0; i < count; ++i) e += " " + n(keys[i].type) + ":" + hex(keys[i].bytes, keys[i].length);
        add(e);
    },
    [](const uint8_t*, uint16_t a, uint16_t b, uint16_t c) { add("triple " + n(a) + " " + n(b) + " " + n(c)); },
    [](const uint8_t*, uint32_t i) { add("tap " + n(i)); },
    [](const uint8_t*, uint8_t id, uint32_t v) { add("control " + n(id) + " " + n(v)); },
    [](const uint8_t*, uint8_t t, uint16_t l, const uint8_t* d) { add("version " + n(t) + " " + hex(d, l)); },
    [](const uint8_t*, uint8_t s, uint16_t l, const uint8_t* d) { add("session " + n(s) + " " + hex(d, l)); },
};

// Only the two required entries.
const GLVM_CALLBACKS kMinimal = [] {
    // The braces value-initialise the table, leaving the entries not assigned below empty. The
    // client has to check an entry before calling it.
    GLVM_CALLBACKS cb{};
    cb.connectResult = kAll.connectResult;
    cb.disconnected = kAll.disconnected;
    return cb;
}();

// Fixture for tests on a fast-connected accessory, which needs neither the SDP search nor a
// connect response. A test calls connectFast() first, then either sends and compares
// sentMessages(), or delivers a packet on the returned channel and compares gEvents.
class GlvmClient : public ::testing::Test {
protected:
    // The log is cleared after the modules start, so anything reported during the start does not
    // leak into the test.
    void SetUp() override {
        startModules();
        gEvents.clear();
    }
    // Writes still in flight are completed while the modules are running, since completing them
    // calls back into the modules.
    void TearDown() override {
        completeAll();
        stopModules();
    }
    // A fast-connected accessory of peer version major.minor.
    uint16_t connectFast(uint16_t major = 1, uint16_t minor = 2, const GLVM_CALLBACKS* cb = &kAll,
                         const uint8_t* address = kDevice) {
        // The checks here are EXPECT and not ASSERT because a fatal gtest assertion can't be used
        // in a function that returns a value.
        uint16_t cid = 0;
        EXPECT_EQ(BT_GLVM_CLIENT_fastConnectCreateChannel(address, GLVM_FAST_CONNECT_PSM, cb, &cid), ZB_OK);
        // Has to come after the channel is created: without a slot the call returns ZB_FAIL, and
        // until it is made the peer version is 0. The minor version is passed before the major
        // one, the reverse of connectFast's own parameters.
        EXPECT_EQ(GLVM_CLIENT_SetConnectionInfo(minor, major, 1013, address), ZB_OK);
        return cid;
    }
    // The message bodies sent since the last call (their accessory protocol
    // header checked and taken off), each write completed.
    std::vector<std::string> sentMessages() {
        std::vector<std::string> out;
        // One write is in flight at a time and later messages wait behind it, so the writes have
        // to be completed before gL2cap.written holds the whole output.
        completeAll();
        for (const Bytes& b : gL2cap.written) {
            EXPECT_GE(b.size(), 4u);
            EXPECT_EQ(hex(b.data(), 4), "04000400") << "a data packet of service 4";
            out.push_back(hex(b.data() + 4, b.size() - 4));
        }
        gL2cap.written.clear();
        // Drops the "written" events that completing the writes produced, along with anything else
        // logged so far. Tests rely on this to compare gEvents with a single expected event
        // afterwards.
        gEvents.clear();
        return out;
    }
};

// The default 1.2 peer matters here, since the custom message in the table expects the 32-bit
// type. Numbers go out low byte first after a two-byte opcode: control value 0x01020304 becomes
// 04030201.
TEST_F(GlvmClient, EveryMessageSentHasItsLayout) {
    connectFast();
    // Each byte equals its index, so a slice can be recognised in the output: key + 1 with length
    // 2 is sent as 0102.
    const uint8_t key[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    const uint8_t devices[2][6] = {{1, 2, 3, 4, 5, 6}, {0x11, 0x12, 0x13, 0x14, 0x15, 0x16}};
    const uint8_t name[] = {'B', 'u', 'd', 's'};
    // A key goes out as type, length and bytes: the first is 0800 0200 0001. Key bytes are not
    // reversed even when they hold an address, so devices[0] stays 010203040506 here but becomes
    // 060504030201 in the easy pair message.
    const GLVM_KEY keys[2] = {{0x0008, 2, key}, {0x2000, 6, devices[0]}};
    struct Case {
        const char* what;
        std::function<ZB_STATUS()> call;
        // The session word holds the length or control value in its low ten bits, the session in
        // the next five and a control flag on top. Session 3 with 5 bytes is 3 << 10 | 5 = 0x0c05,
        // sent as 050c. Control 0x7F for session 31 is 0x8000 | 31 << 10 | 0x7F = 0xfc7f, sent as
        // 7ffc.
        std::string bytes;
    } cases[] = {
        {"battery info, selector 255", [] { return GLVM_CLIENT_GetBatteryInfo(kDevice, 255); }, "0300ff"},
        {"control command", [] { return GLVM_CLIENT_SendControlCommand(kDevice, 10, 0x01020304); }, "09000a04030201"},
        {"set-up request", [] { return GLVM_CLIENT_SendSetupRequest(kDevice); }, "0d00"},
        {"event masks", [] { return GLVM_CLIENT_SetEventMasks(kDevice, 0x1234, 0xABCD); }, "0f003412cdab"},
        {"link key request, address reversed",
         [&] { return GLVM_CLIENT_SendLinkKeyRequest(kDevice, kPeerDevice, 16, key); },
         "1200a6a5a4a3a2a110000102030405060708090a0b0c0d0e0f"},
        {"link key request forgetting", [] { return GLVM_CLIENT_SendLinkKeyRequest(kDevice, kPeerDevice, 0, nullptr); },
         "1200a6a5a4a3a2a100"},
        {"easy pair devices", [&] { return GLVM_CLIENT_SendEasyPairDevices(kDevice, 2, devices); },
         "140002060504030201161514131211"},
        {"pair status request", [] { return GLVM_CLIENT_SendPairStatusRequest(kDevice, kPeerDevice); }, "1500a6a5a4a3a2a1"},
        {"pair status", [] { return GLVM_CLIENT_SendPairStatus(kDevice, kPeerDevice, 3); }, "1600a6a5a4a3a2a103"},
        {"custom to a 1.2 peer: 32-bit type", [&] { return GLVM_CLIENT_SendCustomMessage(kDevice, 0x10203, 2, key + 1); },
         "17000302010002000102"},
        {"remote device name", [&] { return GLVM_CLIENT_SetRemoteDeviceName(kDevice, 1, 4, name); }, "1a0001040042756473"},
        {"time stamp with text", [&] { return GLVM_CLIENT_SendTimeStamp(kDevice, 0x11223344, 999999, 4, name); },
         "1b00443322113f420f00040042756473"},
        {"session data", [&] { return GLVM_CLIENT_SendEASessionData(kDevice, 3, 5, key); }, "1e00050c0001020304"},
        {"session control", [] { return GLVM_CLIENT_SendEASessionControl(kDevice, 31, 0x7F); }, "1e007ffc"},
        {"key status", [] { return GLVM_CLIENT_SendKeyStatus(kDevice, 5); }, "30000500"},
        {"key update: form 1, opcode 49", [&] { return GLVM_CLIENT_SendKeyUpdate(kDevice, 2, keys); },
         "31000208000200000100200600010203040506"},
        {"keys form 0: opcode 50", [&] { return GLVM_CLIENT_SendKeys(kDevice, 1, keys, 0); }, "320001080002000001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.call(), ZB_OK);
        // Comparing the whole vector also proves that one call produced exactly one packet.
        EXPECT_EQ(sentMessages(), std::vector<std::string>{c.bytes});
    }
}

// Each refusal has its own status, and the one check of sentMessages() after the loop covers them
// together: a message that slipped out in any case would show up there.
TEST_F(GlvmClient, SendsThatBreakTheirRulesAreRefusedAndNothingGoesOut) {
    const uint8_t data[2] = {3, 0};
    // Long enough for the largest length passed below, 1100, so a call that wrongly accepted it
    // would still read inside the array.
    const uint8_t bytes[1100] = {};
    // This payload is also refused by its first byte once connected, as the table shows. Getting
    // NOT_CONNECTED here means the slot is looked up before the payload is judged.
    EXPECT_EQ(GLVM_CLIENT_SendCustomMessage(kDevice, 4, 2, data), ZB_STATUS_NOT_CONNECTED) << "no slot";
    EXPECT_EQ(GLVM_CLIENT_SendSetupRequest(kDevice), ZB_STATUS_NOT_CONNECTED);
    connectFast();
    struct Case {
        const char* what;
        std::function<ZB_STATUS()> call;
        // The session limits follow from the word's layout: five bits hold sessions 0 to 31 and
        // ten bits hold lengths up to 1023, so 32 and 1024 are the first values that do not fit.
        ZB_STATUS status;
    } cases[] = {
        {"buddy command whose first byte is 3", [&] { return GLVM_CLIENT_SendCustomMessage(kDevice, 4, 2, data); },
         ZB_STATUS_INVALID_PARAMETERS},
        {"session 32", [&] { return GLVM_CLIENT_SendEASessionData(kDevice, 32, 1, data); }, ZB_STATUS_INVALID_PARAMETERS},
        {"session data past 1023 bytes", [&] { return GLVM_CLIENT_SendEASessionData(kDevice, 1, 1024, bytes); },
         ZB_STATUS_INVALID_PARAMETERS},
        {"session data without data", [] { return GLVM_CLIENT_SendEASessionData(kDevice, 1, 0, nullptr); },
         ZB_STATUS_INVALID_PARAMETERS},
        {"session control 32", [] { return GLVM_CLIENT_SendEASessionControl(kDevice, 32, 1); }, ZB_STATUS_INVALID_PARAMETERS},
        {"key status 0", [] { return GLVM_CLIENT_SendKeyStatus(kDevice, 0); }, ZB_STATUS_INVALID_PARAMETERS},
        {"no keys", [] { return GLVM_CLIENT_SendKeys(kDevice, 0, nullptr, 1); }, ZB_STATUS_INVALID_PARAMETERS},
        {"past the MTU", [&] { return GLVM_CLIENT_SetRemoteDeviceName(kDevice, 1, 1100, bytes); }, ZB_STATUS_MTU_EXCEEDED},
        {"another address", [] { return GLVM_CLIENT_SendSetupRequest(kPeerDevice); }, ZB_STATUS_NOT_CONNECTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.status);
    }
    EXPECT_EQ(sentMessages(), std::vector<std::string>{});
    // A buddy command of one byte, or starting with 1 or 2, goes.
    const uint8_t one[2] = {1, 9};
    // The first byte is still 3, but with length 1 the rule on the first byte does not apply.
    EXPECT_EQ(GLVM_CLIENT_SendCustomMessage(kDevice, 4, 1, data), ZB_OK);
    EXPECT_EQ(GLVM_CLIENT_SendCustomMessage(kDevice, 4, 2, one), ZB_OK);
    EXPECT_EQ(sentMessages().size(), 2u);
}

// Shows which short messages are dropped and which are read with zeros in place of the absent
// fields. The difference is per message: an address state without its two bytes is reported as 0
// 0, while an easy pair response without its result is dropped.
TEST_F(GlvmClient, EveryMessageReceivedReachesItsEntryAndShortOnesAreDropped) {
    const uint16_t cid = connectFast();
    // The first message reads as count 3, then type 4 with the four-byte value 0x12345678 =
    // 305419896, type 1 with the one-byte value 7, and type 9, which takes no value bytes and is
    // reported as 0. For keys, the form reported for opcode 49 is 0 and for 50 is 1, the other way
    // round from the forms used when sending.
    struct Case {
        const char* what;
        // In the session cases the word 0x0c05 gives session 3 and length 5. The word 0x8c05 is
        // the same with the top bit set, which marks a control message, so the session entry is
        // not called.
        std::string message; // hex, opcode first
        std::string event;   // empty: nothing called
    } cases[] = {
        {"capabilities of types 4, 1 and 9", "0200030478563412010709", "caps 4=305419896 1=7 9=0"},
        {"capabilities without a count", "0200", "caps"},
        {"capabilities counting past the end", "02000304785634120107", ""},
        {"a value cut short reads 0", "0200010478", "caps 4=0"},
        {"battery, two entries", "0400020102030405060708090a", "battery 2 0102030405060708090a"},
        {"battery count 0", "040000", ""},
        {"battery shorter than its count", "04000201020304050607", ""},
        {"in-ear state", "06000102", "in-ear 0102"},
        {"in-ear state of 3 bytes", "060001", ""},
        {"role state", "080001020304", "role 01020304"},
        {"role state of 5 bytes", "0800010203", ""},
        {"control command", "09000a04030201", "control 10 16909060"},
        {"control command of 6 bytes", "09000a040302", ""},
        {"address list of two", "0b000702060504030201161514131211", "addresses 7 010203040506 111213141516"},
        {"address list past its end", "0b0007020605040302011615141312", ""},
        {"address state, both bytes", "0c00060504030201aabb", "address-state 010203040506 170 187"},
        {"address state without its bytes", "0c00060504030201", "address-state 010203040506 0 0"},
        {"address state of 7 bytes", "0c000605040302", ""},
        {"stream state", "0e0006050403020105", "stream 010203040506 5"},
        {"stream state without the state", "0e00060504030201", "stream 010203040506 0"},
        {"address data", "1100060504030201030011223344", "address-data 010203040506 112233"},
        {"address data past its end", "11000605040302010400112233", ""},
        {"easy pair response", "1300060504030201" "01", "easy-pair 010203040506 1"},
        {"easy pair response without its result", "1300060504030201", ""},
        {"pair status request", "1500060504030201", "pair-request 010203040506"},
        {"pair status", "1600060504030201" "02", "pair-status 010203040506 2"},
        {"custom, 32-bit type for a 1.2 peer", "1700030201000200aabb", "custom 66051 aabb"},
        {"custom with nothing", "1700", "custom 0 "},
        {"custom past its end", "1700030201000300aabb", ""},
        {"tap interval", "1c0040420f00", "tap 1000000"},
        {"tap interval of 5 bytes reads 0", "1c00404200", "tap 0"},
        {"version info", "1d00020300616263", "version 2 616263"},
        {"version info of 4 bytes has no data", "1d0002ff", "version 2 "},
        {"version info of 2 bytes", "1d00", ""},
        {"session 3 with 5 bytes", "1e00050c0102030405", "session 3 0102030405"},
        {"a session control message", "1e00058c0102030405", ""},
        {"session data past its end", "1e00050c01020304", ""},
        {"key status", "30000500", "key-status 5"},
        {"key status of 3 bytes", "300005", ""},
        {"key update, opcode 49: form 0", "31000208000200abcd0010010099", "keys 0 8:abcd 4096:99"},
        {"key update, opcode 50: form 1", "320001080002000102", "keys 1 8:0102"},
        {"key update past its end", "31000208000200abcd00100200", ""},
        {"key update with a key header cut", "310001080002", ""},
        {"value triple", "4000010002000300", "triple 1 2 3"},
        {"value triple whose first is 0", "4000000002000300", ""},
        {"value triple of 7 bytes", "40000100020003", ""},
        {"an opcode not received", "03000000", ""},
        {"an unknown opcode", "ff7f0102", ""},
        {"one byte", "02", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared per case, so an event left by one message can't be taken for the result of the
        // next.
        gEvents.clear();
        const std::string& h = c.message;
        Bytes message;
        // Takes two digits at a time. Writing the condition as i + 1 < size also avoids an
        // underflow for an empty string.
        for (size_t i = 0; i + 1 < h.size(); i += 2) message.push_back(uint8_t(std::stoul(h.substr(i, 2), nullptr, 16)));
        // Wraps the body in the same kind of header that sentMessages() takes off: a data packet
        // of service 4.
        deliver(cid, packet(GLV_PACKET_DATA, 4, message));
        // An empty expected string becomes an empty vector, so the check is that nothing was
        // called, not that an empty event was logged.
        EXPECT_EQ(gEvents, c.event.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.event});
    }
    // A table without the optional entries parses and drops all of them.
    GLVM_CLIENT_CleanFastConnect(kDevice, cid);
    // Possible only because the clean-up above freed the slot; a second fast connect to an address
    // that still has one returns ZB_STATUS_ALREADY_CONNECTED. The new channel id has to be used
    // for the deliveries that follow.
    const uint16_t again = connectFast(1, 2, &kMinimal);
    gEvents.clear();
    for (const Case& c : cases) {
        Bytes message;
        for (size_t i = 0; i + 1 < c.message.size(); i += 2)
            message.push_back(uint8_t(std::stoul(c.message.substr(i, 2), nullptr, 16)));
        deliver(again, packet(GLV_PACKET_DATA, 4, message));
    }
    // Checked once after the loop, so it also covers the two entries that kMinimal does have: no
    // message may lead to a connect or disconnected call.
    EXPECT_TRUE(gEvents.empty());
}

// Data, battery entries and keys of every length up to a few tens of bytes
// (the copies of the few-byte fields and their edges) reach the entry byte
// for byte, from a message that ends right after them.
TEST_F(GlvmClient, ShortDataOfEveryLengthArrivesWhole) {
    const uint16_t cid = connectFast();
    // Length 0 is included on purpose: the message ends right after its length field and the entry
    // is still called, with no data.
    for (unsigned length = 0; length <= 40; ++length) {
        SCOPED_TRACE(length);
        Bytes data;
        // The values run from 0xA0 to at most 0xC7, all different, so a byte that is lost,
        // repeated or moved changes the text.
        for (unsigned i = 0; i < length; ++i) data.push_back(uint8_t(0xA0 + i));
        const std::string bytes = hex(data.data(), data.size());
        // The length in wire order, low byte first. It stays at or below 40, so hi is 0
        // throughout.
        const uint8_t lo = uint8_t(length), hi = uint8_t(length >> 8);
        // The first four entries are bare headers that get the data appended further down. The
        // last, the key update, is built by hand because it carries the data twice. It has to stay
        // last until that is done.
        std::vector<std::pair<Bytes, std::string>> cases = {
            {{0x17, 0x00, 0x09, 0x00, 0x00, 0x00, lo, hi}, "custom 9 " + bytes},
            {{0x1d, 0x00, 0x02, lo, hi}, "version 2 " + bytes},
            {{0x1e, 0x00, lo, uint8_t(0x0c | hi)}, "session 3 " + bytes},
            {{0x11, 0x00, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, lo, hi}, "address-data 010203040506 " + bytes},
            {{0x31, 0x00, 0x02, 0x08, 0x00, lo, hi}, ""},
        };
        // Two keys, the second one byte longer: slices of different sizes
        // side by side.
        Bytes& keys = cases.back().first;
        keys.insert(keys.end(), data.begin(), data.end());
        // Header of the second key: type 0x0010 and a length one above the first key's. With
        // length 0 the first key is empty and the second holds just 5a, giving "keys 0 8: 16:5a".
        keys.insert(keys.end(), {0x10, 0x00, uint8_t(length + 1), 0x00});
        keys.insert(keys.end(), data.begin(), data.end());
        keys.push_back(0x5A);
        // The keys reference points into the vector, so the key message has to be finished before
        // a battery case is pushed, which may move the elements.
        cases.back().second = "keys 0 8:" + bytes + " 16:" + bytes + "5a";
        // The bound skips the last element, the finished key message. This has to run before the
        // battery case is added; otherwise the key message would no longer be last and would get
        // the data a third time.
        for (size_t i = 0; i + 1 < cases.size(); ++i) cases[i].first.insert(cases[i].first.end(), data.begin(), data.end());
        // A battery entry is five bytes, so only multiples of five make a valid report: 10 bytes
        // are count 2. Length 0 is left out because a count of 0 is dropped without a call.
        if (length > 0 && length % 5 == 0)
            cases.push_back({[&] {
                                 Bytes b{0x04, 0x00, uint8_t(length / 5)};
                                 b.insert(b.end(), data.begin(), data.end());
                                 return b;
                             }(),
                             "battery " + n(length / 5) + " " + bytes});
        for (const auto& [message, event] : cases) {
            gEvents.clear();
            deliver(cid, packet(GLV_PACKET_DATA, 4, message));
            EXPECT_EQ(gEvents, std::vector<std::string>{event}) << hex(message.data(), 2);
        }
    }
}

// A battery report without its count reads as count 0: dropped with the
// count-0 line, as one whose count byte is 0.
TEST_F(GlvmClient, ABatteryReportWithoutItsCountIsTheCount0Case) {
    const uint16_t cid = connectFast();
    // Counts the matching lines in the log file. The file may already hold some from before, so
    // the test compares the count before and after a delivery and does not expect a fixed number.
    const auto countZeroLines = [] {
        const std::string text = tessel::testing::readFile(tessel::log::logFilePath());
        size_t n = 0;
        for (size_t at = text.find("BATT_INFO_MSG_BATT_INFO: count = 0"); at != std::string::npos;
             at = text.find("BATT_INFO_MSG_BATT_INFO: count = 0", at + 1))
            ++n;
        return n;
    };
    for (const Bytes& message : {Bytes{0x04, 0x00}, Bytes{0x04, 0x00, 0x00}}) {
        gEvents.clear();
        // Taken per message, so the second message is not credited with the first one's line.
        const size_t before = countZeroLines();
        deliver(cid, packet(GLV_PACKET_DATA, 4, message));
        EXPECT_TRUE(gEvents.empty());
        // Exactly one more line: a message that is dropped for another reason, or logged twice,
        // fails here.
        EXPECT_EQ(countZeroLines(), before + 1) << message.size() << " bytes";
    }
}

// Long messages: every array and copy an entry gets holds all of the
// message's values, however many, at the in-place sizes' edges and past
// them (where the receive path takes its buffers from the heap).
TEST_F(GlvmClient, LongMessagesReachTheirEntriesWhole) {
    const uint16_t cid = connectFast();
    // Appends a 16-bit value low byte first: 360 = 0x0168 becomes 68 01.
    const auto le16 = [](Bytes& b, unsigned v) {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
    };
    // A count has to fit the messages' one-byte count field, and the bodies built from it have to
    // fit the channel. The longest here is the list of 120 addresses, 4 + 120 * 6 = 724 bytes.
    for (const unsigned count : {16u, 32u, 33u, 120u}) {
        SCOPED_TRACE(count);
        std::vector<std::pair<Bytes, std::string>> cases;
        Bytes caps{0x02, 0x00, uint8_t(count)};
        std::string capsEvent = "caps";
        Bytes battery{0x04, 0x00, uint8_t(count)};
        std::string entries;
        Bytes addresses{0x0b, 0x00, 0x07, uint8_t(count)};
        std::string addressesEvent = "addresses 7";
        for (unsigned i = 0; i < count; ++i) {
            caps.insert(caps.end(), {0x01, uint8_t(i)});
            capsEvent += " 1=" + n(i);
            for (unsigned j = 0; j < 5; ++j) battery.push_back(uint8_t(i * 5 + j));
            // The last five bytes pushed are one entry, and back() - 4 is the first of them.
            // Reading them back from the message keeps the expected text in step with the wrapped
            // values, which pass 255 at the higher counts.
            entries += hex(&battery.back() - 4, 5);
            uint8_t a[6] = {uint8_t(i), 1, 2, 3, 4, 5};
            // Addresses travel reversed, so the bytes are appended from the end while the expected
            // event keeps the array order.
            addresses.insert(addresses.end(), std::rbegin(a), std::rend(a));
            addressesEvent += " " + addr(a);
        }
        cases.push_back({caps, capsEvent});
        cases.push_back({battery, "battery " + n(count) + " " + entries});
        // 1009 is the 1013 bytes used for the channel less the four-byte header. The counts above
        // all pass; 167 addresses take 1006 bytes and would still fit, while 168 take 1012 and
        // would be left out.
        if (count * 6 + 4 <= 1009) cases.push_back({addresses, addressesEvent});
        // Data of count * 3 bytes: 48 to 360, past the in-place 256.
        Bytes custom{0x17, 0x00, 0x01, 0x00, 0x00, 0x00};
        Bytes data;
        // Steps of 7 go through all 256 byte values before repeating, so data copied from a wrong
        // offset shows up unless it is off by a multiple of 256.
        for (unsigned i = 0; i < count * 3; ++i) data.push_back(uint8_t(i * 7));
        le16(custom, unsigned(data.size()));
        custom.insert(custom.end(), data.begin(), data.end());
        cases.push_back({custom, "custom 1 " + hex(data.data(), data.size())});
        // count / 4 keys of 9 bytes: 4 to 30 keys, 36 to 270 key bytes.
        const unsigned keys = count / 4;
        // The division rounds down, so counts 32 and 33 both give 8 keys. Types start at 1, which
        // makes the order of the keys visible in the event.
        Bytes update{0x31, 0x00, uint8_t(keys)};
        std::string updateEvent = "keys 0";
        for (unsigned k = 0; k < keys; ++k) {
            le16(update, k + 1);
            le16(update, 9);
            Bytes key;
            for (unsigned j = 0; j < 9; ++j) key.push_back(uint8_t(k * 16 + j));
            update.insert(update.end(), key.begin(), key.end());
            updateEvent += " " + n(k + 1) + ":" + hex(key.data(), key.size());
        }
        cases.push_back({update, updateEvent});
        for (const auto& [message, event] : cases) {
            gEvents.clear();
            deliver(cid, packet(GLV_PACKET_DATA, 4, message));
            EXPECT_EQ(gEvents, std::vector<std::string>{event}) << hex(message.data(), 2);
        }
    }
}

// Sending and receiving have to agree on the width. At 16 bits the type 0x10203 loses its upper
// part and becomes 0x0203 = 515; at 32 bits it stays 66051. Version 2.0 is in the table because
// its minor number is below 2: a check of the minor number alone would choose the narrow type for
// it.
TEST_F(GlvmClient, TheCustomTypeIsSixteenBitsWideUpToVersion11) {
    struct Case {
        uint16_t major, minor;
        std::string bytes; // sent, and read back the same way
        std::string received;
    } cases[] = {
        {1, 1, "170003020100aa", "custom 515 aa"},
        {1, 2, "1700030201000100aa", "custom 66051 aa"},
        {2, 0, "1700030201000100aa", "custom 66051 aa"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
        startModules();
        const uint16_t cid = connectFast(c.major, c.minor);
        const uint8_t byte = 0xAA;
        ASSERT_EQ(GLVM_CLIENT_SendCustomMessage(kDevice, 0x10203, 1, &byte), ZB_OK);
        // Besides checking the bytes, this empties gEvents, so the "written" event of the send
        // does not get in the way of the comparison below.
        EXPECT_EQ(sentMessages(), std::vector<std::string>{c.bytes});
        Bytes message;
        for (size_t i = 0; i + 1 < c.bytes.size(); i += 2)
            message.push_back(uint8_t(std::stoul(c.bytes.substr(i, 2), nullptr, 16)));
        // The bytes just sent are fed back as a received message, so the same width has to be used
        // in both directions for the event to match.
        deliver(cid, packet(GLV_PACKET_DATA, 4, message));
        EXPECT_EQ(gEvents, std::vector<std::string>{c.received});
        // Frees the slot so that the next version can connect to the same address.
        GLVM_CLIENT_CleanFastConnect(kDevice, cid);
    }
}

// A stack restart empties both modules: the messages still queued are
// released (the sanitizer's leak check holds it to that) and nobody is told.
TEST_F(GlvmClient, AResetReleasesQueuedMessagesWithoutCallbacks) {
    connectFast();
    // Nothing completes the first write between the sends, so the second and third have to wait in
    // the queue.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(GLVM_CLIENT_SendSetupRequest(kDevice), ZB_OK);
    EXPECT_EQ(gL2cap.writes.size(), 1u) << "one in flight, two queued";
    gEvents.clear();
    GLVM_CLIENT_Reset();
    BT_GLV_Client_Reset();
    // The fake still holds the write that was in flight. Its owner is gone after the resets, so it
    // is dropped here before TearDown completes what is left.
    gL2cap.writes.clear();
    EXPECT_TRUE(gEvents.empty());
    EXPECT_EQ(GLVM_CLIENT_CountForTesting(), 0u);
    EXPECT_EQ(BT_GLV_Client_CountForTesting(), 0u);
}

// Adds the fake SDP side for normal connects. The order is GLVM_CLIENT_Connect with PSM 0,
// gSdp.connected, one of the answers, then gSdp.disconnected, after which the L2CAP connect may
// start. The helpers are public because the lambdas in a case table call answer() through a
// GlvmConnect pointer.
class GlvmConnect : public GlvmClient {
public:
    // The response of a search: records of attribute lists.
    void answer(const std::vector<ZB_DataElement>& attributes, ZB_STATUS status = ZB_OK) {
        // The attributes alternate between an id and its value. They are wrapped twice: into the
        // list of one record, then into the sequence of records.
        const ZB_DataElement list = ZB_DataElement_List(ZB_DATAELEM_SEQ, attributes.data(), uint16_t(attributes.size()));
        const ZB_DataElement records = ZB_DataElement_List(ZB_DATAELEM_SEQ, &list, 1);
        // A failed search hands over no records at all. On success the pointer is to a local, so
        // the client has to take what it needs before this call returns.
        gSdp.result(status == ZB_OK ? &records : nullptr, 0, status);
    }
    // A ProtocolDescriptorList of L2CAP with `psm`.
    void answerPsm(uint16_t psm) {
        // One protocol descriptor: the L2CAP UUID 0x0100 followed by the PSM as a two-byte
        // integer. The 2 in each scalar is its size in bytes.
        const ZB_DataElement l2cap[2] = {ZB_DataElement_Scalar(ZB_DATAELEM_UUID, 2, 0x0100),
                                         ZB_DataElement_Scalar(ZB_DATAELEM_UINT, 2, psm)};
        const ZB_DataElement descriptor = ZB_DataElement_List(ZB_DATAELEM_SEQ, l2cap, 2);
        const ZB_DataElement descriptors = ZB_DataElement_List(ZB_DATAELEM_SEQ, &descriptor, 1);
        // 0x0004 is the attribute id of the ProtocolDescriptorList, the same one the client is
        // expected to ask for.
        answer({ZB_DataElement_Scalar(ZB_DATAELEM_UINT, 2, 0x0004), descriptors});
    }
};

TEST_F(GlvmConnect, ThePsmComesFromTheAccessoryControlRecordAndTheConnectionCompletesWithItsMtu) {
    // PSM 0 asks for the search; a PSM other than 0 goes straight to the L2CAP connect, as the
    // later tests use it.
    ASSERT_EQ(GLVM_CLIENT_Connect(kDevice, 0, &kAll), ZB_OK);
    EXPECT_EQ(GLVM_CLIENT_FindForTesting(kDevice)->state, GLVM_STATE_SDP);
    gSdp.connected(ZB_OK);
    EXPECT_EQ(hex(gSdp.patternUuid.data(), 16), "7221ec740bad4d018f77997b2be0722a") << "the stack's UUID layout";
    EXPECT_EQ(gSdp.attribute, 0x0004u);
    answerPsm(0x1021);
    EXPECT_EQ(gSdp.disconnectCalls, 1);
    EXPECT_TRUE(gL2cap.connectPsms.empty()) << "only once SDP has gone";
    gSdp.disconnected(ZB_OK);
    // The PSM found has to outlive the search, since it is used only after the SDP link is down.
    EXPECT_EQ(gL2cap.connectPsms, std::vector<uint16_t>{0x1021});
    EXPECT_EQ(GLVM_CLIENT_FindForTesting(kDevice)->state, GLVM_STATE_CONNECTING);
    gL2cap.outMtu = 700;
    gL2cap.connected(0x40, 1013, 700, ZB_OK);
    // Completes the write of the connect request before the peer's response to it is delivered.
    completeAll();
    deliver(0x40, connectResponse(4, 1, 2));
    // The MTU reported is what is left for a message: 700 less the four-byte header is 696.
    EXPECT_EQ(gEvents, std::vector<std::string>{"connect 001bdc000031 696 0"});
    // The version is kept as major << 16 | minor, here 1.2 from the connect response.
    EXPECT_EQ(GLVM_CLIENT_FindForTesting(kDevice)->peerVersion, 0x00010002u);
    // The accessory protocol's end is the connection's.
    gEvents.clear();
    ASSERT_EQ(GLVM_CLIENT_Disconnect(kDevice), ZB_OK);
    completeAll();
    EXPECT_EQ(gEvents, std::vector<std::string>{"disconnected 001bdc000031 0"});
    EXPECT_EQ(GLVM_CLIENT_CountForTesting(), 0u);
    // The slot went with the disconnected event, so a second disconnect finds nothing to end.
    EXPECT_EQ(GLVM_CLIENT_Disconnect(kDevice), ZB_STATUS_INVALID_STATE);
}

// Every way of ending up without a PSM gives the same status. The failed search has its own
// status, 813, but the callback still gets 819.
TEST_F(GlvmConnect, ARecordWithoutAPsmOrAFailedSearchEndsIn819) {
    struct Case {
        const char* what;
        // Takes the fixture as an argument because the table is written without captures; the loop
        // passes this.
        std::function<void(GlvmConnect*)> respond;
    } cases[] = {
        {"no attribute 0x0004", [](GlvmConnect* t) { t->answer({ZB_DataElement_Scalar(ZB_DATAELEM_UINT, 2, 0x0001),
                                                                 ZB_DataElement_Scalar(ZB_DATAELEM_UINT, 1, 1)}); }},
        {"an empty list", [](GlvmConnect* t) { t->answer({}); }},
        {"a failed search", [](GlvmConnect* t) { t->answer({}, ZB_STATUS(813)); }},
        {"a descriptor without a PSM", [](GlvmConnect* t) {
             const ZB_DataElement only = ZB_DataElement_Scalar(ZB_DATAELEM_UUID, 2, 0x0100);
             const ZB_DataElement descriptor = ZB_DataElement_List(ZB_DATAELEM_SEQ, &only, 1);
             const ZB_DataElement descriptors = ZB_DataElement_List(ZB_DATAELEM_SEQ, &descriptor, 1);
             t->answer({ZB_DataElement_Scalar(ZB_DATAELEM_UINT, 2, 0x0004), descriptors});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gEvents.clear();
        // This also tests the previous round: a slot left over for the address would make the call
        // return ZB_STATUS_ALREADY_CONNECTED.
        ASSERT_EQ(GLVM_CLIENT_Connect(kDevice, 0, &kAll), ZB_OK);
        gSdp.connected(ZB_OK);
        c.respond(this);
        gSdp.disconnected(ZB_OK);
        EXPECT_EQ(gEvents, std::vector<std::string>{"connect 001bdc000031 0 819"});
        EXPECT_EQ(GLVM_CLIENT_CountForTesting(), 0u) << "the slot is free again";
        EXPECT_TRUE(gL2cap.connectPsms.empty());
    }
}

TEST_F(GlvmConnect, OneConnectionInProgressFiveAtMostAndTheRequiredEntries) {
    EXPECT_EQ(GLVM_CLIENT_Connect(kDevice, 0x1001, nullptr), ZB_STATUS_INVALID_PARAMETERS);
    GLVM_CALLBACKS noDisconnect{};
    // Having connectResult alone is not enough; the disconnected entry is required too.
    noDisconnect.connectResult = kAll.connectResult;
    EXPECT_EQ(GLVM_CLIENT_Connect(kDevice, 0x1001, &noDisconnect), ZB_STATUS_INVALID_PARAMETERS);
    // Leaves a search pending. While it is, the same address is refused as already connected and a
    // different one as busy, so the two statuses tell the caller which of them is in the way.
    ASSERT_EQ(GLVM_CLIENT_Connect(kDevice, 0, &kAll), ZB_OK);
    EXPECT_EQ(GLVM_CLIENT_Connect(kDevice, 0, &kAll), ZB_STATUS_ALREADY_CONNECTED);
    EXPECT_EQ(GLVM_CLIENT_Connect(kPeerDevice, 0x1001, &kAll), ZB_BUSY_FAIL);
    // A fast connect is not held up by the search.
    uint16_t cid = 0;
    EXPECT_EQ(BT_GLVM_CLIENT_fastConnectCreateChannel(kPeerDevice, 0x03E9, &kAll, &cid), ZB_OK);
    EXPECT_EQ(BT_GLVM_CLIENT_fastConnectCreateChannel(kPeerDevice, 0x03E9, &kAll, &cid), ZB_STATUS_ALREADY_CONNECTED);
    gSdp.connected(ZB_OK);
    answerPsm(0x1001);
    gSdp.disconnected(ZB_OK);
    // nextCid - 1 is the channel handed out last. That is kDevice's, since its L2CAP connect began
    // when SDP went down, after the fast connect to kPeerDevice.
    gL2cap.connected(uint16_t(gL2cap.nextCid - 1), 1013, 1017, ZB_OK);
    completeAll();
    deliver(uint16_t(gL2cap.nextCid - 1), connectResponse(4, 1, 2));
    // kDevice and kPeerDevice hold two slots, so addresses 3 to 5 fill the remaining three. Normal
    // and fast connections share the five.
    for (uint8_t i = 3; i <= 5; ++i) {
        const uint8_t a[6] = {0, 0, 0, 0, 0, i};
        ASSERT_EQ(BT_GLVM_CLIENT_fastConnectCreateChannel(a, 0x03E9, &kAll, &cid), ZB_OK);
    }
    EXPECT_EQ(GLVM_CLIENT_CountForTesting(), 5u);
    const uint8_t sixth[6] = {0, 0, 0, 0, 0, 6};
    EXPECT_EQ(GLVM_CLIENT_Connect(sixth, 0x1001, &kAll), ZB_STATUS_NO_RESOURCES);
    EXPECT_EQ(BT_GLVM_CLIENT_fastConnectCreateChannel(sixth, 0x03E9, &kAll, &cid), ZB_STATUS_NO_RESOURCES);
}

TEST_F(GlvmConnect, FailuresOfTheAccessoryProtocolAreConnectFailures) {
    // Synchronous: reported through entry 0 and returned.
    gL2cap.connectResult = ZB_STATUS(104);
    // The L2CAP status comes back twice, as the return value and through the callback, so a caller
    // that handles both sees one failure two times.
    EXPECT_EQ(GLVM_CLIENT_Connect(kDevice, 0x1001, &kAll), ZB_STATUS(104));
    EXPECT_EQ(gEvents, std::vector<std::string>{"connect 001bdc000031 0 104"});
    gL2cap.connectResult = ZB_OK;
    // The channel closes while the connect request waits: 3570.
    gEvents.clear();
    ASSERT_EQ(GLVM_CLIENT_Connect(kDevice, 0x1001, &kAll), ZB_OK);
    // The channel opens and the connect request is written, but the write is left incomplete so
    // that the close arrives while the client is still waiting.
    gL2cap.connected(0x40, 1013, 1017, ZB_OK);
    gL2cap.disconnected(0x40, ZB_STATUS(0x13));
    // Removes the write of the closed channel, so the completeAll() further down handles just the
    // next connection's request.
    gL2cap.writes.clear();
    // The link's own reason, 0x13, does not reach the callback; it gets 3570.
    EXPECT_EQ(gEvents, std::vector<std::string>{"connect 001bdc000031 0 3570"});
    EXPECT_EQ(GLVM_CLIENT_CountForTesting(), 0u);
    // A refused connect response.
    gEvents.clear();
    ASSERT_EQ(GLVM_CLIENT_Connect(kDevice, 0x1001, &kAll), ZB_OK);
    gL2cap.connected(0x41, 1013, 1017, ZB_OK);
    completeAll();
    // The last argument is the response's status, and the callback reports that 2 unchanged.
    deliver(0x41, connectResponse(4, 0, 0, {}, 2));
    EXPECT_EQ(gEvents, std::vector<std::string>{"connect 001bdc000031 0 2"});
    EXPECT_EQ(GLVM_CLIENT_CountForTesting(), 0u);
}

TEST_F(GlvmConnect, FastConnectRefusesPsm0AndItsCleanUpAllowsANormalConnect) {
    uint16_t cid = 0;
    // In a normal connect 0 asks for the search. A fast connect has no search, so 0 is an error
    // and no slot may be left behind.
    EXPECT_EQ(BT_GLVM_CLIENT_fastConnectCreateChannel(kDevice, 0, &kAll, &cid), ZB_STATUS_DATA_ERROR);
    EXPECT_EQ(GLVM_CLIENT_CountForTesting(), 0u);
    EXPECT_EQ(GLVM_CLIENT_SetConnectionInfo(2, 1, 500, kDevice), ZB_FAIL);
    ASSERT_EQ(BT_GLVM_CLIENT_fastConnectCreateChannel(kDevice, 0x03E9, &kAll, &cid), ZB_OK);
    EXPECT_TRUE(gEvents.empty()) << "entry 0 is not called";
    EXPECT_EQ(GLVM_CLIENT_FindForTesting(kDevice)->peerVersion, 0u);
    // Has to release the slot in this client and the one in the accessory protocol below it, which
    // the two counts check.
    GLVM_CLIENT_CleanFastConnect(kDevice, cid);
    EXPECT_EQ(GLVM_CLIENT_CountForTesting(), 0u);
    EXPECT_EQ(BT_GLV_Client_CountForTesting(), 0u);
    // Succeeds only if the clean-up really freed the address; otherwise the status would be
    // ZB_STATUS_ALREADY_CONNECTED.
    EXPECT_EQ(GLVM_CLIENT_Connect(kDevice, 0x1001, &kAll), ZB_OK);
}

TEST_F(GlvmClient, PeriodicRequestsSendOnEveryTickUntilCancelledOrDisconnected) {
    EXPECT_EQ(GLVM_CLIENT_RequestPeriodically(kDevice, 0, 10), ZB_STATUS_NOT_CONNECTED);
    const uint16_t cid = connectFast();
    EXPECT_EQ(GLVM_CLIENT_RequestPeriodically(kDevice, 3, 10), ZB_STATUS_INVALID_COMMAND);
    // The interval counts in tenths of a second: 10, 20 and 30 come due after 1, 2 and 3 seconds
    // of the test's clock.
    ASSERT_EQ(GLVM_CLIENT_RequestPeriodically(kDevice, GLVM_PERIODIC_DIAGNOSTICS, 10), ZB_OK);
    ASSERT_EQ(GLVM_CLIENT_RequestPeriodically(kDevice, GLVM_PERIODIC_POWER_LOGGING, 20), ZB_OK);
    ASSERT_EQ(GLVM_CLIENT_RequestPeriodically(kDevice, GLVM_PERIODIC_TIME_STAMP, 30), ZB_OK);
    // A custom message with the 32-bit type 0x20 and length 0.
    const std::string diagnostics = "1700200000000000";
    // A custom message of type 4 with 7 bytes. Its data starts with 1, so it meets the rule on the
    // first byte that custom messages of type 4 have to pass.
    const std::string power = "170004000000070001540006000000";
    advance(1000);
    EXPECT_EQ(sentMessages(), std::vector<std::string>{diagnostics}) << "diagnostics after 1 s";
    advance(1000);
    std::vector<std::string> sent = sentMessages();
    // Both requests come due in the same second and their order is not part of the check, so the
    // list is sorted. The power message sorts first because its type byte 04 is below 20.
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (std::vector<std::string>{power, diagnostics}));
    // Third second: diagnostics and the time stamp are due. Power logging, at every second one, is
    // not due again until the fourth.
    advance(1000);
    sent = sentMessages();
    ASSERT_EQ(sent.size(), 2u);
    const std::string& stamp = sent[0] == diagnostics ? sent[1] : sent[0];
    // Opcode 2, two four-byte numbers and a two-byte length make 12 bytes, or 24 digits. The
    // numbers depend on the clock, so just the opcode and the zero text length are compared.
    EXPECT_EQ(stamp.size(), 24u) << "a time stamp without text: " << stamp;
    EXPECT_EQ(stamp.substr(0, 4), "1b00");
    EXPECT_EQ(stamp.substr(20), "0000");
    // Power logging can be started but not cancelled by this call; it goes on until the connection
    // ends, as the next two checks show.
    EXPECT_EQ(GLVM_CLIENT_CancelRequestPeriodically(kDevice, GLVM_PERIODIC_POWER_LOGGING), ZB_STATUS_INVALID_COMMAND);
    EXPECT_EQ(GLVM_CLIENT_CancelRequestPeriodically(kDevice, GLVM_PERIODIC_DIAGNOSTICS), ZB_OK);
    EXPECT_EQ(GLVM_CLIENT_CancelRequestPeriodically(kDevice, GLVM_PERIODIC_TIME_STAMP), ZB_OK);
    // Goes from second 3 to second 5, which holds one power logging tick, at 4.
    advance(2000);
    EXPECT_EQ(sentMessages(), std::vector<std::string>{power}) << "power logging runs on alone";
    // The connection's end stops it.
    gL2cap.disconnected(cid, ZB_STATUS(0x13));
    gL2cap.writes.clear();
    // Four seconds would hold two more power logging ticks, at 6 and 8, if the timer had survived
    // the disconnect.
    advance(4000);
    EXPECT_TRUE(gL2cap.written.empty());
}

} // namespace
