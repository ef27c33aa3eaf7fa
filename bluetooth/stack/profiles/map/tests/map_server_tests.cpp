// The MAP server over the OBEX server on a scripted link: requests and their
// defaults, Types, application parameters, the answers of the application,
// notification registration and the limit of seven peers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bluetooth/stack/profiles/map/map.h"
#include "bluetooth/stack/profiles/obex/obex.h"
#include "bluetooth/stack/profiles/obex/tests/obex_test_link.h"
#include "bluetooth/stack/sdp/sdp.h"
#include "bluetooth/stack/support/support.h"

namespace {

using obex_test::Bytes;
using obex_test::decode;
using obex_test::link;

// Plays a MAP client against the server by handing OBEX packets to the RFCOMM entry points and
// decoding what the server writes to the scripted link. The application callbacks turn their
// arguments into lines in gEvents and most return gAnswer, so a test can check both what the
// application heard and what the peer got. The fixture registers the server and connects peer 1
// before each test, keeping its Connection Id header in id_ for the requests that follow. Each
// test must leave a peer connected, since TearDown checks for one.
const uint8_t kTarget[16] = {0xbb, 0x58, 0x2b, 0x40, 0x42, 0x0c, 0x11, 0xdb, 0xb0, 0xde, 0x08, 0x00, 0x20, 0x0c, 0x9a, 0x66};
constexpr uint16_t kLink = 0x0104;

// One line per callback, in call order. Tests compare the whole vector, so an extra or missing
// callback fails them too.
std::vector<std::string> gEvents;
// ZB_OK leaves a GET or a pushed message waiting for a ZB_MAPServer_Send or put response call,
// while a SETPATH is then answered with success at once. Another status goes to the peer as an
// error code.
ZB_STATUS gAnswer = ZB_OK;

std::string n(unsigned v) { return std::to_string(v); }
void connectInd(const uint8_t*, bool, const uint8_t*, uint8_t, uint16_t handle) {
    gEvents.push_back("connect");
    // Accepting inside the callback puts the CONNECT response on the link before connectLink reads
    // it.
    ZB_MAPServer_AcceptConnection(handle, true);
}
void disconnectInd(uint16_t, ZB_STATUS) { gEvents.push_back("disconnect"); }
ZB_STATUS getMessage(uint16_t, const char* name, uint8_t attachment, uint8_t charset, uint8_t fraction) {
    gEvents.push_back("message " + std::string(name) + " " + n(attachment) + " " + n(charset) + " " + n(fraction));
    return gAnswer;
}
ZB_STATUS pushMessage(uint16_t, uint8_t transparent, uint8_t retry, bool utf8, const char* folder, const uint8_t* bytes,
                      uint16_t length) {
    // The body comes with a length and no promise of a terminator, so the string is built from
    // both.
    gEvents.push_back("push " + n(transparent) + " " + n(retry) + " " + n(utf8) + " " + folder + " " +
                      std::string(reinterpret_cast<const char*>(bytes), length));
    return gAnswer;
}
ZB_STATUS getMessageListing(uint16_t, const char* folder, uint16_t max, uint16_t offset, uint8_t subject, uint32_t mask,
                            uint8_t type, const char* begin, const char*, uint8_t read, const char* recipient, const char*,
                            uint8_t priority) {
    // The period end and the originator are left out of the line, so no test here sees a change in
    // them.
    gEvents.push_back("listing " + std::string(folder) + " " + n(max) + " " + n(offset) + " " + n(subject) + " " + n(mask) +
                      " " + n(type) + " [" + begin + "] " + n(read) + " [" + recipient + "] " + n(priority));
    return gAnswer;
}
ZB_STATUS getFolderListing(uint16_t, uint16_t max, uint16_t offset) {
    gEvents.push_back("folders " + n(max) + " " + n(offset));
    return gAnswer;
}
ZB_STATUS setFolder(uint16_t, const char* name, uint16_t length, bool backUp, bool create) {
    // Built from the given length rather than the terminator, so a wrong length shows in the
    // event.
    gEvents.push_back("folder [" + std::string(name, length) + "] " + n(backUp) + " " + n(create));
    return gAnswer;
}
ZB_STATUS setRead(uint16_t, bool value, const char* name) {
    gEvents.push_back("read " + n(value) + " " + name);
    return ZB_OK;
}
ZB_STATUS notification(uint16_t, uint8_t status) {
    gEvents.push_back("notification " + n(status));
    return ZB_OK;
}
// The null entries are updateInbox and setDeletedStatus. The case of an update without its
// callback depends on the first staying null.
const ZB_MAP_CALLBACKS kCallbacks = {connectInd,       disconnectInd, getMessage, pushMessage, getMessageListing,
                                     getFolderListing, setFolder,     nullptr,    setRead,     nullptr,
                                     notification};

// Joins tag, length, value triplets into one application parameters header. The length bytes are
// written by the test and not computed, so a triplet can lie: {0x0A, 5, 1} claims five bytes and
// carries one.
Bytes params(std::initializer_list<Bytes> triplets) {
    Bytes b;
    for (const Bytes& t : triplets) b.insert(b.end(), t.begin(), t.end());
    return obex_test::bytesHeader(0x4C, b);
}
// The Type value includes its terminating zero, which has to be added as a one-character string
// because appending "\0" would add nothing.
Bytes type(const std::string& t) { return obex_test::bytesHeader(0x42, t + std::string(1, '\0')); }

class MapServer : public ::testing::Test {
protected:
    void SetUp() override {
        gEvents.clear();
        gAnswer = ZB_OK;
        obex_test::install();
        ASSERT_EQ(ZB_SDPDB_Init(), ZB_OK);
        static const ZB_SDPDB_ATTRIBUTE kName[] = {{0x0100, ZB_DataElement_Text(ZB_DATAELEM_TEXT, "MAP MAS-Tessel")}};
        ASSERT_EQ(ZB_MAPServer_Register(&kCallbacks, kName, 1, 10), ZB_OK);
        // The tests connect to channel 2 by number, so a change in channel allocation is reported
        // here first.
        EXPECT_EQ(ZB_MAPServer_GetServerChannel(), 2);
        EXPECT_NE(ZB_MAPServer_GetRecordHandle(), 0u);
        id_ = connectLink(2, kLink, 1);
        ASSERT_EQ(gEvents, (std::vector<std::string>{"connect"}));
        gEvents.clear();
    }
    void TearDown() override {
        // A test that drops peer 1 must connect a peer again before it ends, or this expectation
        // fails.
        EXPECT_EQ(ZB_MAPServer_Deregister(), ZB_STATUS_STILL_CONNECTED) << "a peer is still connected";
        obex_test::uninstall();
        ZB_SDPDB_Shutdown();
    }
    // A peer's link and CONNECT on `channel`: its Connection Id header, or
    // empty when the CONNECT was refused (its code in *code).
    Bytes connectLink(uint8_t channel, uint16_t link, uint8_t peer, uint8_t* code = nullptr) {
        // Only the last byte differs between peers, so the same `peer` value on two links means
        // the same device.
        const uint8_t address[6] = {0x00, 0x1B, 0xDC, 0x00, 0x01, peer};
        ZB_OBEXSRV_RfcommConnectInd(address, channel, 4000, link);
        ZB_OBEXSRV_RfcommConnectCfm(link, 2000, ZB_OK);
        const Bytes request = obex_test::connectRequest(4000, {obex_test::bytesHeader(0x46, Bytes(kTarget, kTarget + 16))});
        ZB_OBEXSRV_RfcommDataInd(link, request.data(), uint16_t(request.size()));
        // A CONNECT response has four bytes ahead of its headers (version, flags and maximum
        // packet length), which the decoder must step over.
        const obex_test::Decoded d = answer(4);
        if (code != nullptr) *code = d.code;
        if (d.code != 0xA0 || d.find(0xCB) == nullptr) return {};
        const Bytes& v = *d.find(0xCB);
        // Rebuilds the header as id and four value bytes in the order received, ready to be put
        // into later requests unchanged.
        return {0xCB, v[0], v[1], v[2], v[3]};
    }
    void receive(const Bytes& packet) { ZB_OBEXSRV_RfcommDataInd(kLink, packet.data(), uint16_t(packet.size())); }
    // Takes the response first and then completes the write, so the server is free to send again.
    // When nothing was written the decoded code is 0, which the failure table uses to mean "not
    // answered yet".
    obex_test::Decoded answer(size_t fixed = 0) {
        const Bytes bytes = obex_test::takeWritten();
        obex_test::completeWrites();
        return decode(bytes, fixed);
    }
    // The index of the connection slot is the handle the MAP operations take. It is looked up by
    // link, so it stays right when other links are open; 0xFFFF means peer 1 has no connection.
    uint16_t handle() const {
        for (uint16_t h = 0; h < ZB_OBEXSRV_MAX_CONNECTIONS; ++h)
            if (ZB_OBEXSRV_ConnectionSlots[h] != nullptr && ZB_OBEXSRV_ConnectionSlots[h]->common.linkHandle == kLink) return h;
        return 0xFFFF;
    }

    Bytes id_;
};

TEST_F(MapServer, AMessageListingWithoutParametersGetsTheDefaults) {
    receive(obex_test::packet(0x83, {}, {id_, obex_test::textHeader(0x01, "inbox"), type("x-bt/MAP-msg-listing")}));
    // In order: folder, maximum count 1024, offset 0, subject length 255, parameter mask 0,
    // message type filter 12, period begin, read status, recipient and priority.
    EXPECT_EQ(gEvents, (std::vector<std::string>{"listing inbox 1024 0 255 0 12 [] 0 [] 0"}));
    EXPECT_TRUE(link().written.empty()) << "the application answers later";
    static const uint8_t kListing[] = "<MAP-msg-listing/>";
    // The time "2026" has 4 characters where the parameter holds 15, so it is replaced and the
    // call still succeeds. The listing is sent without its terminating zero.
    ASSERT_EQ(ZB_MAPServer_SendMessageListing(handle(), 1, 7, kListing, sizeof kListing - 1, "2026"), ZB_OK);
    const obex_test::Decoded d = answer();
    EXPECT_EQ(d.code, 0xA0);
    ASSERT_NE(d.find(0x4C), nullptr);
    // Tag, length and value for each parameter: new message 1, then the 15-character time, then
    // listing size 7 as the two big-endian bytes 0, 7.
    Bytes expected = {0x0D, 1, 1, 0x19, 15};
    for (char c : std::string("YYYYMMDDTHHMMSS")) expected.push_back(uint8_t(c));
    expected.insert(expected.end(), {0x12, 2, 0, 7});
    EXPECT_EQ(*d.find(0x4C), expected) << "a time of another length gets the placeholder";
    ASSERT_NE(d.find(0x49), nullptr);
    EXPECT_EQ(std::string(d.find(0x49)->begin(), d.find(0x49)->end()), "<MAP-msg-listing/>");
    EXPECT_EQ(ZB_MAPServer_SendMessageListing(handle(), 1, 7, kListing, 3, nullptr), ZB_OBEX_OPERATION_IN_PROGRESS)
        << "no GET waits any more";
}

TEST_F(MapServer, ParametersAreReadWithTheirLengths) {
    // Traced through: {0x01, 2, 0, 10} gives a count of 10, {0x13, 1, 40} a subject length of 40
    // and {0x10, 4, 0, 0, 0, 0x0F} a mask of 15. The offset was not sent and stays 0, and the type
    // filter keeps its default 12 because its triplet has the wrong length.
    receive(obex_test::packet(0x83, {}, {id_, type("x-bt/MAP-msg-listing"),
                                         params({{0x01, 2, 0, 10}, {0x13, 1, 40}, {0x10, 4, 0, 0, 0, 0x0F},
                                                 {0x04, 3, '2', '0', '2'}, {0x07, 2, 'b', 'o'}, {0x1A, 1, 9},
                                                 {0x03, 2, 1, 1}})}));
    // The two spaces after "listing" enclose an empty folder, as the request has no Name header.
    EXPECT_EQ(gEvents, (std::vector<std::string>{"listing  10 0 40 15 12 [202] 0 [bo] 0"}))
        << "tag 0x1A is unknown and FilterMessageType of 2 bytes is skipped";
}

TEST_F(MapServer, AFolderListingWithoutParametersAsksForNone) {
    receive(obex_test::packet(0x83, {}, {id_, type("x-obex/folder-listing")}));
    // The default count here is 0, unlike the 1024 of a message listing.
    EXPECT_EQ(gEvents, (std::vector<std::string>{"folders 0 0"}));
    static const uint8_t kFolders[] = "<folder-listing/>";
    ASSERT_EQ(ZB_MAPServer_SendFolderListing(handle(), 2, kFolders, sizeof kFolders - 1), ZB_OK);
    const obex_test::Decoded d = answer();
    EXPECT_EQ(*d.find(0x4C), (Bytes{0x11, 2, 0, 2}));
}

TEST_F(MapServer, RequestsThatFailAreAnsweredWithTheirCodes) {
    // A `code` of 0 stands for a request left open for the application, and a null `event` for one
    // the server settles without calling it.
    struct Case {
        const char* what;
        std::vector<Bytes> headers;
        uint8_t opcode;
        ZB_STATUS answer;
        uint8_t code;
        const char* event;
    } cases[] = {
        {"Types are compared without case", {type("X-BT/MESSAGE"), obex_test::textHeader(0x01, "20000100001")}, 0x83, ZB_OK,
         0, "message 20000100001 0 1 1"},
        {"a triplet past the header", {type("x-bt/message"), params({{0x0A, 5, 1}})}, 0x83, ZB_OK, 0xCC, nullptr},
        {"StatusIndicator 2", {type("x-bt/messageStatus"), params({{0x17, 1, 2}, {0x18, 1, 1}})}, 0x82, ZB_OK, 0xD1, nullptr},
        {"a read status", {type("x-bt/messageStatus"), obex_test::textHeader(0x01, "h1"), params({{0x18, 1, 1}})}, 0x82,
         ZB_OK, 0xA0, "read 1 h1"},
        {"two Types", {type("x-bt/message"), type("x-bt/message")}, 0x83, ZB_OK, 0xC0, nullptr},
        {"an empty Type", {obex_test::bytesHeader(0x42, Bytes())}, 0x83, ZB_OK, 0xC3, nullptr},
        {"a listing by PUT", {type("x-bt/MAP-msg-listing")}, 0x82, ZB_OK, 0xC0, nullptr},
        {"an application error", {type("x-obex/folder-listing")}, 0x83, ZB_OBEX_NOT_FOUND, 0xC4, "folders 0 0"},
        {"a GET of no known Type", {type("x-bt/other")}, 0x83, ZB_OK, 0xA0, nullptr},
        {"a PUT of no known Type", {type("x-bt/other")}, 0x82, ZB_OK, 0xD3, nullptr},
        {"an update without its callback", {type("x-bt/MAP-messageUpdate")}, 0x82, ZB_OK, 0xA0, nullptr},
    };
    // The cases run one after another on the same connection, so each also shows that the failure
    // before it left the server able to take a new request.
    for (const Case& c : cases) {
        gEvents.clear();
        gAnswer = c.answer;
        std::vector<Bytes> headers = {id_};
        headers.insert(headers.end(), c.headers.begin(), c.headers.end());
        receive(obex_test::packet(c.opcode, {}, headers));
        const obex_test::Decoded d = answer();
        EXPECT_EQ(d.code, c.code) << c.what;
        if (c.event != nullptr) EXPECT_EQ(gEvents, (std::vector<std::string>{c.event})) << c.what;
        else EXPECT_TRUE(gEvents.empty()) << c.what;
        // The open GET has to be finished here, or it would still be in progress when the next
        // case sends its request.
        if (c.code == 0) {
            static const uint8_t kMessage[] = "BEGIN:BMSG";
            ASSERT_EQ(ZB_MAPServer_SendMessage(handle(), kMessage, 10, 1), ZB_OK);
            const obex_test::Decoded m = answer();
            EXPECT_EQ(*m.find(0x4C), (Bytes{0x16, 1, 1}));
        }
    }
}

TEST_F(MapServer, APushedMessageIsCollectedAcrossPackets) {
    // Opcode 0x02 is a PUT without the final bit, so the server answers 0x90 (continue) and holds
    // the Type, name, parameters and first body part until the final 0x82 packet.
    receive(obex_test::packet(0x02, {}, {id_, type("x-bt/message"), obex_test::textHeader(0x01, "outbox"),
                                         params({{0x14, 1, 0}}), obex_test::bytesHeader(0x48, "BEGIN:")}));
    EXPECT_EQ(answer().code, 0x90);
    receive(obex_test::packet(0x82, {}, {obex_test::bytesHeader(0x49, "BMSG")}));
    // The body parts "BEGIN:" and "BMSG" arrive joined in a single callback. Transparent 0 and
    // retry 1 are defaults; the last 0 is the charset parameter 0x14 that was sent.
    EXPECT_EQ(gEvents, (std::vector<std::string>{"push 0 1 0 outbox BEGIN:BMSG"}));
    EXPECT_TRUE(link().written.empty()) << "the application answers the push";
}

TEST_F(MapServer, SetPathCreatesNothingAndPassesTheFolderOn) {
    // The first byte after the opcode and length holds the SETPATH flags: bit 0 backs up one
    // level, bit 1 forbids creating the folder. With bit 1 clear the request could create a
    // folder, so it is refused with 0xC3 before the application is called.
    receive(obex_test::packet(0x85, {0x00, 0x00}, {id_, obex_test::textHeader(0x01, "telecom")}));
    EXPECT_EQ(answer().code, 0xC3);
    EXPECT_TRUE(gEvents.empty());
    receive(obex_test::packet(0x85, {0x02, 0x00}, {id_, obex_test::textHeader(0x01, "telecom")}));
    EXPECT_EQ(answer().code, 0xA0);
    // Flags 0x03 back up without a Name header, so the application gets an empty name with backUp
    // set.
    receive(obex_test::packet(0x85, {0x03, 0x00}, {id_}));
    EXPECT_EQ(answer().code, 0xA0);
    EXPECT_EQ(gEvents, (std::vector<std::string>{"folder [telecom] 0 0", "folder [] 1 0"}));
}

TEST_F(MapServer, NotificationRegistrationIsAnsweredBeforeTheApplicationHearsIt) {
    for (uint8_t status : {uint8_t(0), uint8_t(1)}) {
        gEvents.clear();
        receive(obex_test::packet(0x82, {}, {id_, type("x-bt/MAP-NotificationRegistration"), params({{0x0E, 1, status}}),
                                             obex_test::bytesHeader(0x49, Bytes{0x30})}));
        EXPECT_EQ(answer().code, 0xA0);
        EXPECT_EQ(gEvents, (std::vector<std::string>{"notification " + n(status)}));
    }
    EXPECT_EQ(ZB_MAPServer_NotificationCount(), 0) << "no notification server was found";
    // The handle is a live MAP connection, so this fails for want of a notification connection; an
    // unknown handle gives BT_MAP_SEND_MAX_CLIENT instead.
    EXPECT_EQ(ZB_MAPServer_SendEvent(handle(), nullptr, reinterpret_cast<const uint8_t*>("x"), 1), ZB_STATUS_NOT_CONNECTED);
}

// Each OBEX registration takes one link, so seven more registrations carry
// the MAP indications to show the server's own limit of seven peers.
TEST_F(MapServer, AnEighthPeerIsRefused) {
    const ZB_RFCOMM_POLICY policy = {{0, 0}};
    // Peer 1 is connected by SetUp, so peers 2 to 7 fill the table and peer 8 gets 0xD0. The
    // channels run from 12 to 18, clear of channel 2.
    for (uint8_t peer = 2; peer <= 8; ++peer) {
        uint8_t channel = uint8_t(10 + peer);
        ASSERT_EQ(ZB_OBEXSRV_RegisterServer(kTarget, 16, ZB_MAPServer_ObexCallbacksForTesting(), 0, &channel, &policy), ZB_OK);
        uint8_t code = 0;
        connectLink(channel, uint16_t(0x0200 + peer), peer, &code);
        EXPECT_EQ(code, peer <= 7 ? 0xA0 : 0xD0) << int(peer);
    }
    EXPECT_EQ(ZB_MAPServer_ConnectionCount(), 7);
    // The same peer twice is refused too.
    uint8_t channel = 30;
    ASSERT_EQ(ZB_OBEXSRV_RegisterServer(kTarget, 16, ZB_MAPServer_ObexCallbacksForTesting(), 0, &channel, &policy), ZB_OK);
    // Dropping peer 2 frees a place, so the refusal of peer 3 below can only come from its address
    // and not from a full table.
    ZB_OBEXSRV_RfcommDisconnectInd(0x0202, ZB_OK);
    EXPECT_EQ(ZB_MAPServer_ConnectionCount(), 6);
    uint8_t code = 0;
    connectLink(channel, 0x0220, 3, &code);
    EXPECT_EQ(code, 0xD0) << "peer 3 is connected already";
}

TEST_F(MapServer, OperationsNeedAConnectionAndARegistration) {
    // No connection has handle 9, and each operation reports that with a status of its own, even
    // when its other arguments are null or empty.
    EXPECT_EQ(ZB_MAPServer_AcceptConnection(9, true), BT_MAP_SERVER_ACCEPT_MAX_CLIENT);
    EXPECT_EQ(ZB_MAPServer_Disconnect(9), BT_MAP_SERVER_DISC_MAX_CLIENT);
    EXPECT_EQ(ZB_MAPServer_SendEvent(9, nullptr, nullptr, 0), BT_MAP_SEND_MAX_CLIENT);
    EXPECT_EQ(ZB_MAPServer_SendMessage(9, nullptr, 0, 0), BT_MAP_GETRESPONSE_MAX_CLIENT);
    EXPECT_EQ(ZB_MAPServer_SendMessageListing(9, 0, 0, nullptr, 0, nullptr), BT_MAP_SEND_MSG_MAX_CLIENT);
    EXPECT_EQ(ZB_MAPServer_SendFolderListing(9, 0, nullptr, 0), BT_MAP_GET_FOLDER_MAX_CLIENT);
    EXPECT_EQ(ZB_MAPServer_Register(&kCallbacks, nullptr, 0, 10), ZB_STATUS_ALREADY_REGISTERED);
    ZB_OBEXSRV_RfcommDisconnectInd(kLink, ZB_OK);
    // This being the only event shows that the failed calls above reached no callback.
    EXPECT_EQ(gEvents, (std::vector<std::string>{"disconnect"}));
    EXPECT_EQ(ZB_MAPServer_Deregister(), ZB_OK);
    // Handle 0 would be in range, so the status here comes from the missing registration.
    EXPECT_EQ(ZB_MAPServer_AcceptConnection(0, true), ZB_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(ZB_MAPServer_Deregister(), ZB_STATUS_NOT_REGISTERED);
    // Registers and connects peer 1 again because TearDown expects a connected peer; the new
    // registration must get channel 2 again for this to work.
    ASSERT_EQ(ZB_MAPServer_Register(&kCallbacks, nullptr, 0, 10), ZB_OK);
    id_ = connectLink(2, kLink, 1);
}

} // namespace
