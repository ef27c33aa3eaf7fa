// The PBAP server over the OBEX server on a scripted link: folders, object
// names, application parameters and the phone-book application's objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bluetooth/stack/profiles/obex/obex.h"
#include "bluetooth/stack/profiles/obex/tests/obex_test_link.h"
#include "bluetooth/stack/profiles/pbap/pbap.h"
#include "bluetooth/stack/profiles/pbap/tests/pbap_test_book.h"
#include "bluetooth/stack/sdp/sdp.h"
#include "bluetooth/stack/support/support.h"

namespace {

using obex_test::Bytes;
using obex_test::decode;
using obex_test::link;

const uint8_t kTarget[16] = {0x79, 0x61, 0x35, 0xf0, 0xf0, 0xc5, 0x11, 0xd8, 0x09, 0x66, 0x08, 0x00, 0x20, 0x0c, 0x9a, 0x66};
const uint8_t kAddress[6] = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x07};
constexpr uint16_t kLink = 0x011A;

// The application callbacks log here as text, and the tests compare the lines to see what the
// server passed on, in which order, and that refused requests reached no callback.
std::vector<std::string> gEvents;
uint16_t gHandle = 0xFFFF;
// Handed over when connectInd accepts, so it must be set before the OBEX connect. A change made
// later does not reach the connection.
uint8_t gMissedCalls = 0;

pbap_test::Object gObject;

// With auth set, the password answer takes the place of AcceptConnection: the challenge test below
// gets its successful connect reply from that call alone.
void connectInd(const uint8_t*, bool auth, const uint8_t*, uint8_t, uint16_t handle) {
    gEvents.push_back("connect " + std::to_string(auth));
    gHandle = handle;
    if (auth) ZB_PBAPServer_AuthenticationRsp(handle, nullptr, 0, "1234");
    else ZB_PBAPServer_AcceptConnection(handle, gMissedCalls, true);
}
void disconnectInd(uint16_t) { gEvents.push_back("disconnect"); }
// Only logs the request. The server therefore stays in ZB_PBAP_SIZE_WAITING until the test itself
// calls ZB_PBAPServer_GetSizeResponse, and both sides of the wait can be checked.
void sizeInd(uint16_t, uint32_t repository, uint32_t book) {
    gEvents.push_back("size " + std::to_string(repository) + " " + std::to_string(book));
}
ZB_STATUS openListing(uint32_t repository, uint32_t book, uint8_t order, uint8_t, const uint8_t*, uint8_t searchLength,
                      uint16_t maxCount, uint16_t, ZB_PBAP_OPEN_DONE_CB done, uint16_t) {
    gEvents.push_back("listing " + std::to_string(repository) + " " + std::to_string(book) + " order " +
                      std::to_string(order) + " search " + std::to_string(searchLength) + " max " + std::to_string(maxCount));
    gObject = {"<vCard-listing/>", 0};
    done(&gObject, ZB_OK);
    return ZB_OK;
}
ZB_STATUS openPhoneBook(uint32_t repository, uint32_t book, uint32_t high, uint32_t low, uint8_t format, uint16_t maxCount,
                        uint16_t, ZB_PBAP_OPEN_DONE_CB done, uint16_t) {
    gEvents.push_back("phonebook " + std::to_string(repository) + " " + std::to_string(book) + " filter " +
                      std::to_string(high) + ":" + std::to_string(low) + " format " + std::to_string(format) + " max " +
                      std::to_string(maxCount));
    // 6000 bytes are more than one response to a client with a 4000-byte maximum can carry, so
    // reading the book takes several GETs.
    gObject = {std::string(6000, 'v'), 0};
    done(&gObject, ZB_OK);
    return ZB_OK;
}
ZB_STATUS openEntry(uint32_t repository, uint32_t book, uint32_t index, uint32_t, uint32_t, uint8_t, ZB_PBAP_OPEN_DONE_CB done,
                    uint16_t) {
    // The index is logged in decimal, so the hexadecimal name 1A shows up as 26.
    gEvents.push_back("entry " + std::to_string(repository) + " " + std::to_string(book) + " " + std::to_string(index));
    gObject = {"BEGIN:VCARD\r\nEND:VCARD\r\n", 0};
    done(&gObject, ZB_OK);
    return ZB_OK;
}
// The status tells a finished object (0) from one cut off by the end of the link.
void closeObject(void*, ZB_STATUS status, uint16_t) { gEvents.push_back("close " + std::to_string(status)); }
const ZB_PBAP_OBJECT_OPS kOps = {openListing, openPhoneBook, openEntry, closeObject, pbap_test::readChunk};

// Joins raw tag, length, value triplets into one application parameters header. Nothing is checked
// here, so a test can pass a triplet whose length byte does not match its data.
Bytes params(std::initializer_list<Bytes> triplets) {
    Bytes b;
    for (const Bytes& t : triplets) b.insert(b.end(), t.begin(), t.end());
    return obex_test::bytesHeader(0x4C, b);
}

// Each test starts with a registered server and one connected client in the root folder. A request
// goes in through receive, the server calls the application callbacks above on the way, and answer
// collects what it wrote back.
class PbapServer : public ::testing::Test {
protected:
    void SetUp() override {
        gEvents.clear();
        gMissedCalls = 3;
        obex_test::install();
        ASSERT_EQ(ZB_SDPDB_Init(), ZB_OK);
        static const ZB_SDPDB_ATTRIBUTE kName[] = {{0x0100, ZB_DataElement_Text(ZB_DATAELEM_TEXT, "Phonebook")}};
        uint32_t sdp = 0;
        ASSERT_EQ(ZB_PBAPServer_Register(0, connectInd, disconnectInd, sizeInd, &kOps, kName, 1, &sdp, &channel_, 3), ZB_OK);
        EXPECT_EQ(channel_, 13);
        EXPECT_NE(sdp, 0u);
        // The RFCOMM channel must be up, by indication and then confirmation, before the OBEX
        // connect request can arrive on it.
        ZB_OBEXSRV_RfcommConnectInd(kAddress, channel_, 4000, kLink);
        ZB_OBEXSRV_RfcommConnectCfm(kLink, 2000, ZB_OK);
        receive(obex_test::connectRequest(4000, {obex_test::bytesHeader(0x46, Bytes(kTarget, kTarget + 16))}));
        // A connect reply has four bytes between its length and its headers (version, flags,
        // maximum packet size), which decode must step over. Other replies used here have none.
        const obex_test::Decoded d = answer(4);
        ASSERT_EQ(d.code, 0xA0);
        ASSERT_NE(d.find(0xCB), nullptr);
        // The connection id from the reply is kept as a complete header, its tag and four value
        // bytes, because each later request has to start with it.
        id_ = {0xCB, (*d.find(0xCB))[0], (*d.find(0xCB))[1], (*d.find(0xCB))[2], (*d.find(0xCB))[3]};
        ASSERT_EQ(ZB_PBAPServer_GetState(), ZB_PBAP_CONNECTED);
        // Drops the "connect 0" line, so tests see only events of their own requests.
        gEvents.clear();
    }
    // The link ends and the deferred closes run before deregistration, which is expected to
    // succeed. This also runs after tests that have already ended the link themselves.
    void TearDown() override {
        ZB_OBEXSRV_RfcommDisconnectInd(kLink, ZB_OK);
        obex_test::advance(0);
        EXPECT_EQ(ZB_PBAPServer_Deregister(), ZB_OK);
        obex_test::uninstall();
        ZB_SDPDB_Shutdown();
    }
    void receive(const Bytes& packet) { ZB_OBEXSRV_RfcommDataInd(kLink, packet.data(), uint16_t(packet.size())); }
    // Takes the written bytes, then reports the writes as complete and lets deferred work run, so
    // the server is ready for the next request on return. When nothing was written, the decoded
    // code is 0.
    obex_test::Decoded answer(size_t fixed = 0) {
        const Bytes bytes = obex_test::takeWritten();
        obex_test::completeWrites();
        obex_test::advance(0); // deferred closes
        return decode(bytes, fixed);
    }
    // Flag 0x02 forbids creating a folder and 0x01 means go up one level, so 0x03 is a plain step
    // up. An empty name sends no Name header: with 0x02 that returns to the root.
    uint8_t setPath(const std::string& name, uint8_t flags = 0x02) {
        std::vector<Bytes> h = {id_};
        if (!name.empty()) h.push_back(obex_test::textHeader(0x01, name));
        receive(obex_test::packet(0x85, {flags, 0x00}, h));
        return answer().code;
    }
    // A GET of `type` named `name` with `extra` headers: its first answer.
    obex_test::Decoded get(const std::string& name, const std::string& type, std::vector<Bytes> extra = {}) {
        std::vector<Bytes> h = {id_};
        if (!name.empty()) h.push_back(obex_test::textHeader(0x01, name));
        // The Type value is text ending in a zero byte, which a byte header does not add by
        // itself. An empty type leaves the header out altogether.
        if (!type.empty()) h.push_back(obex_test::bytesHeader(0x42, type + std::string(1, '\0')));
        h.insert(h.end(), extra.begin(), extra.end());
        receive(obex_test::packet(0x83, {}, h));
        return answer();
    }
    // The rest of an object, a GET for each chunk: its body.
    std::string pull(std::vector<uint8_t>* codes = nullptr) {
        // Call this after get has answered 0x90. The requests carry the connection id only, and
        // the loop ends at the first code other than 0x90 (continue). The limit of 20 keeps a
        // server that never finishes from hanging the test.
        std::string body;
        for (int i = 0; i < 20; ++i) {
            receive(obex_test::packet(0x83, {}, {id_}));
            const obex_test::Decoded d = answer();
            if (codes != nullptr) codes->push_back(d.code);
            for (const auto& h : d.headers)
                if (h.first == 0x48 || h.first == 0x49) body.append(h.second.begin(), h.second.end());
            if (d.code != 0x90) break;
        }
        return body;
    }

    uint8_t channel_ = 0;
    Bytes id_;
};

TEST_F(PbapServer, ASizeRequestAtTheRootGetsThePhonebookSizeOnly) {
    // The triplet is MaxListCount (0x04), two bytes long, with value 0, which asks for the number
    // of entries instead of the book.
    const obex_test::Decoded d = get("telecom/pb.vcf", "x-bt/phonebook", {params({{0x04, 0x02, 0x00, 0x00}})});
    EXPECT_TRUE(link().written.empty() && d.code == 0) << "the size is the application's to give";
    EXPECT_EQ(gEvents, (std::vector<std::string>{"size 0 0"}));
    EXPECT_EQ(ZB_PBAPServer_GetState(), ZB_PBAP_SIZE_WAITING);
    ASSERT_EQ(ZB_PBAPServer_GetSizeResponse(gHandle, 0x0123, ZB_OK), ZB_OK);
    const obex_test::Decoded size = answer();
    EXPECT_EQ(size.code, 0xA0);
    ASSERT_NE(size.find(0x4C), nullptr);
    // Tag 0x08 and length 2, then 0x0123 with its high byte first.
    EXPECT_EQ(*size.find(0x4C), (Bytes{0x08, 0x02, 0x01, 0x23})) << "PhonebookSize and nothing else";
    EXPECT_EQ(size.find(0x48), nullptr);
    // The first response ended the wait, so a second one has no request to answer and is refused.
    EXPECT_EQ(ZB_PBAPServer_GetSizeResponse(gHandle, 1, ZB_OK), ZB_PBAP_SERVER_SIZE_ERROR);
}

TEST_F(PbapServer, MissedCallsAddTheirCountToTheFirstAnswer) {
    const obex_test::Decoded d = get("telecom/mch.vcf", "x-bt/phonebook");
    EXPECT_EQ(d.code, 0x90);
    ASSERT_NE(d.find(0x4C), nullptr);
    // Tag 0x09, length 1, and the 3 that SetUp put into gMissedCalls.
    EXPECT_EQ(*d.find(0x4C), (Bytes{0x09, 0x01, 0x03}));
    EXPECT_EQ(d.find(0x48), nullptr) << "no body in the first answer";
    std::vector<uint8_t> codes;
    EXPECT_EQ(pull(&codes), std::string(6000, 'v'));
    // A chunk holds 4000 - 6 = 3994 bytes, the 6 being three bytes of response header and three of
    // body header. The 6000 bytes go out as 3994 with 0x90 and 2006 with 0xA0.
    EXPECT_EQ(codes, (std::vector<uint8_t>{0x90, 0xA0})) << "chunks of the client's maximum less 6";
    // Without application parameters the application gets filter 0, format 0 and a maximum of
    // 65535. The object is closed once, with status 0, when its last chunk has gone.
    EXPECT_EQ(gEvents, (std::vector<std::string>{"phonebook 0 3 filter 0:0 format 0 max 65535", "close 0"}));
}

// A name is a folder path, hexadecimal digits of either case, and .vcf. Leading zeros are accepted
// up to a limited length, while 123456789AB has eleven significant digits and cannot fit a 32-bit
// index. From the root the path must lead to a phone book folder, so pb/1.vcf without telecom is
// not found.
TEST_F(PbapServer, EntryNamesAreHexadecimalIndexes) {
    struct Case {
        const char* name;
        uint8_t code;
        const char* event;
    } cases[] = {
        {"telecom/pb/1A.vcf", 0x90, "entry 0 0 26"},
        {"telecom/pb/1a.vcf", 0x90, "entry 0 0 26"},
        {"telecom/pb/1G.vcf", 0xC4, nullptr},
        {"telecom/pb/.vcf", 0xC4, nullptr},
        {"telecom/pb/0000000001F.vcf", 0x90, "entry 0 0 31"},
        {"telecom/pb/000000000001F.vcf", 0xC4, nullptr},
        {"telecom/pb/123456789AB.vcf", 0xC4, nullptr},
        {"telecom/pb/1A.txt", 0xC4, nullptr},
        {"SIM1/telecom/ich/0.vcf", 0x90, "entry 1 1 0"},
        {"telecom/x/pb/1.vcf", 0xC4, nullptr},
        {"/telecom/pb/1.vcf", 0xC4, nullptr},
        {"a/b/c/d/e.vcf", 0xC4, nullptr},
        {"pb/1.vcf", 0xC4, nullptr},
    };
    for (const Case& c : cases) {
        gEvents.clear();
        const obex_test::Decoded d = get(c.name, "x-bt/vcard");
        EXPECT_EQ(d.code, c.code) << c.name;
        if (c.event != nullptr) {
            ASSERT_FALSE(gEvents.empty()) << c.name;
            EXPECT_EQ(gEvents[0], c.event) << c.name;
            // Reading to the end also closes the entry, which the state check below and the next
            // case depend on.
            EXPECT_EQ(pull(), "BEGIN:VCARD\r\nEND:VCARD\r\n") << c.name;
        } else {
            // A bad name is refused before the application is asked to open anything.
            EXPECT_TRUE(gEvents.empty()) << c.name;
        }
        EXPECT_EQ(ZB_PBAPServer_GetState(), ZB_PBAP_CONNECTED) << c.name;
    }
}

// Walks down and up the tree, checking after refused steps that the current folder has not moved.
// Names in GETs are resolved from that folder, so the same request can succeed in one and fail in
// another.
TEST_F(PbapServer, FoldersAreEnteredAndLeftOneLevelAtATime) {
    EXPECT_EQ(setPath("telecom"), 0xA0);
    EXPECT_EQ(setPath("pb"), 0xA0);
    // In the phone book folder an empty name lists the current phone book.
    obex_test::Decoded d = get("", "x-bt/vcard-listing");
    EXPECT_EQ(d.code, 0x90);
    EXPECT_EQ(pull(), "<vCard-listing/>");
    // Changing folders calls no application callback, so the listing is the first event.
    EXPECT_EQ(gEvents[0], "listing 0 0 order 0 search 0 max 65535");
    EXPECT_EQ(get("1.vcf", "x-bt/vcard").code, 0x90) << "one component inside the folder";
    pull();
    EXPECT_EQ(get("", "x-bt/phonebook").code, 0xC4) << "no phone book pull inside a phone book";
    // telecom/pb lies two levels down: two steps up reach the root and the third is refused.
    EXPECT_EQ(setPath("", 0x03), 0xA0);
    EXPECT_EQ(setPath("", 0x03), 0xA0);
    EXPECT_EQ(setPath("", 0x03), 0xC4) << "nothing above the root";
    // A single request may name several levels at once.
    EXPECT_EQ(setPath("SIM1/telecom/pb"), 0xA0);
    EXPECT_EQ(setPath("pb"), 0xC4) << "depth 3 is the bottom";
    EXPECT_EQ(setPath(""), 0xA0) << "back to the root";
    // The first two parts exist and the third does not. The whole path must fail without leaving
    // the client in telecom/pb.
    EXPECT_EQ(setPath("telecom/pb/x"), 0xC4);
    EXPECT_EQ(setPath("nothing"), 0xC4);
    // telecom exists, yet the request is refused because its flags would allow creating a folder.
    EXPECT_EQ(setPath("telecom", 0x00), 0xC3) << "folders are never created";
    // telecom can be entered only from the root, so success here proves that the three refused
    // paths changed nothing.
    EXPECT_EQ(setPath("telecom"), 0xA0) << "the failures left the root as it was";
    EXPECT_EQ(setPath("cch"), 0xA0);
}

// Known parameters must have their exact length and a value in range, such as Order 0 to 2, or the
// GET fails with 0xCC. The triplet past the header claims four bytes where one follows. In the
// last case the second Order is 7, which would be refused if it were looked at.
TEST_F(PbapServer, ParametersOfBadValueOrLengthAreRefused) {
    struct Case {
        const char* what;
        Bytes parameters;
        uint8_t code;
    } cases[] = {
        {"Order 3", params({{0x01, 0x01, 0x03}}), 0xCC},
        {"Format 2", params({{0x07, 0x01, 0x02}}), 0xCC},
        {"MaxListCount of one byte", params({{0x04, 0x01, 0x05}}), 0xCC},
        {"a Filter of 4 bytes", params({{0x06, 0x04, 0, 0, 0, 1}}), 0xCC},
        {"a triplet past the header", params({{0x05, 0x04, 0x00}}), 0xCC},
        {"an unknown tag is skipped", params({{0x20, 0x02, 1, 2}, {0x01, 0x01, 0x02}}), 0x90},
        {"only the first of a tag counts", params({{0x01, 0x01, 0x01}, {0x01, 0x01, 0x07}}), 0x90},
    };
    for (const Case& c : cases) {
        gEvents.clear();
        const obex_test::Decoded d = get("telecom/pb", "x-bt/vcard-listing", {c.parameters});
        EXPECT_EQ(d.code, c.code) << c.what;
        // An accepted listing is still open at this point and has to be read out before the next
        // case sends a new GET.
        if (d.code == 0x90) pull();
    }
}

// An unknown Type is refused with 0xC3, whereas a name that does not fit its type gives 0xC4.
TEST_F(PbapServer, TypesAreComparedWithoutCaseAndOthersRefused) {
    EXPECT_EQ(get("telecom/pb.vcf", "X-BT/PHONEBOOK").code, 0x90);
    pull();
    EXPECT_EQ(get("telecom/pb.vcf", "x-bt/something").code, 0xC3);
    EXPECT_EQ(get("telecom/pb.vcf", "").code, 0xC4) << "without a Type the name is an entry's";
    EXPECT_EQ(get("telecom/pb/5.vcf", "").code, 0x90);
    EXPECT_EQ(gEvents.back(), "entry 0 0 5");
    pull();
}

TEST_F(PbapServer, PutsAreRefused) {
    // A complete PUT in one packet, with its data in an end-of-body header, so the refusal does
    // not come from a missing part.
    receive(obex_test::packet(0x82, {}, {id_, obex_test::bytesHeader(0x49, "x")}));
    EXPECT_EQ(answer().code, 0xC0);
}

// The OBEX server takes one link per registration; a second registration
// with the server's indications shows that a second client is refused 0xD0.
TEST_F(PbapServer, ASecondClientIsRefusedWhileOneIsConnected) {
    // Another channel than the fixture's, so that the second link belongs to the second
    // registration.
    uint8_t channel = 20;
    const ZB_RFCOMM_POLICY policy = {{0, 0}};
    ASSERT_EQ(ZB_OBEXSRV_RegisterServer(kTarget, 16, ZB_PBAPServer_ObexCallbacksForTesting(), 0, &channel, &policy), ZB_OK);
    const uint8_t other[6] = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x08};
    ZB_OBEXSRV_RfcommConnectInd(other, channel, 4000, 0x0214);
    ZB_OBEXSRV_RfcommConnectCfm(0x0214, 2000, ZB_OK);
    const Bytes request = obex_test::connectRequest(4000, {obex_test::bytesHeader(0x46, Bytes(kTarget, kTarget + 16))});
    ZB_OBEXSRV_RfcommDataInd(0x0214, request.data(), uint16_t(request.size()));
    EXPECT_EQ(answer(4).code, 0xD0);
    // The application hears nothing of the refused client.
    EXPECT_TRUE(gEvents.empty());
    // Ending the refused link must not reset the connection of the first client, which the final
    // state check confirms.
    ZB_OBEXSRV_RfcommDisconnectInd(0x0214, ZB_OK);
    EXPECT_EQ(ZB_OBEXSRV_DeregisterServer(channel), ZB_OK);
    EXPECT_EQ(ZB_PBAPServer_GetState(), ZB_PBAP_CONNECTED) << "the first client is still served";
}

TEST_F(PbapServer, TheLinksEndClosesTheOpenObject) {
    // Only the first answer is fetched, so the book is still open when the link goes down.
    EXPECT_EQ(get("telecom/pb.vcf", "x-bt/phonebook").code, 0x90);
    ZB_OBEXSRV_RfcommDisconnectInd(kLink, ZB_STATUS_LINK_TERMINATED);
    obex_test::advance(0);
    EXPECT_NE(std::find(gEvents.begin(), gEvents.end(), "disconnect"), gEvents.end());
    // The application is told to close with a failure status, not the 0 of a book read to its end.
    EXPECT_NE(std::find(gEvents.begin(), gEvents.end(), "close 1709"), gEvents.end());
    EXPECT_EQ(ZB_PBAPServer_GetState(), ZB_PBAP_NOT_CONNECTED);
}

// A client that challenges the server (which asks no password itself) gets
// the server's digest with the accept, and is served.
TEST_F(PbapServer, AClientThatChallengesTheServerIsAnsweredAndServed) {
    // The server holds one client at a time, so the fixture's connection has to end before a new
    // one can be made with a challenge.
    ZB_OBEXSRV_RfcommDisconnectInd(kLink, ZB_OK);
    obex_test::advance(0);
    gEvents.clear();
    ZB_OBEXSRV_RfcommConnectInd(kAddress, channel_, 4000, kLink);
    ZB_OBEXSRV_RfcommConnectCfm(kLink, 2000, ZB_OK);
    Bytes challenge = {0x00, 16};
    // Tag 0x00 and length 16 are followed by the nonce: growing from 2 to 18 bytes appends sixteen
    // bytes of 0x5C.
    challenge.resize(18, 0x5C);
    receive(obex_test::connectRequest(4000, {obex_test::bytesHeader(0x46, Bytes(kTarget, kTarget + 16)),
                                             obex_test::bytesHeader(0x4D, challenge)}));
    EXPECT_EQ(gEvents, (std::vector<std::string>{"connect 1"}));
    const obex_test::Decoded d = answer(4);
    ASSERT_EQ(d.code, 0xA0);
    ASSERT_NE(d.find(0x4E), nullptr) << "the server's Authentication Response";
    // The digest of the client's nonce with the server's password.
    ZB_OBEX_COMMON client{};
    // The expected digest is computed from the same challenge and the password 1234 that
    // connectInd gives, so changing either password alone breaks the comparison.
    const ZB_OBEX_HEADER h = ZB_OBEX_BytesHeader(0x4D, challenge.data(), uint16_t(challenge.size()));
    ASSERT_EQ(ZB_OBEXAUTH_ParseChallenge(&client, &h), ZB_OK);
    ASSERT_EQ(ZB_OBEXAUTH_SetCredentials(client.auth, nullptr, 0, "1234"), ZB_OK);
    ZB_OBEX_HEADER expected{};
    ASSERT_EQ(ZB_OBEXAUTH_BuildResponse(&client, &expected), ZB_OK);
    EXPECT_EQ(*d.find(0x4E), Bytes(expected.value.bytes.data, expected.value.bytes.data + expected.value.bytes.len));
    ZB_OBEXCOMMON_Release(&client);
    EXPECT_EQ(ZB_PBAPServer_GetState(), ZB_PBAP_CONNECTED);
    // The id from SetUp belonged to the ended connection, so the one from this reply replaces it
    // before the next GET.
    id_ = {0xCB, (*d.find(0xCB))[0], (*d.find(0xCB))[1], (*d.find(0xCB))[2], (*d.find(0xCB))[3]};
    EXPECT_EQ(get("telecom/pb/1.vcf", "x-bt/vcard").code, 0x90);
}

// Does not use the fixture, whose SetUp already registers the server.
TEST(PbapRegistration, ArgumentsAndASecondRegistrationAreRefused) {
    ASSERT_EQ(ZB_SDPDB_Init(), ZB_OK);
    obex_test::install();
    static const ZB_SDPDB_ATTRIBUTE kNone[] = {{0x0100, ZB_DataElement_Text(ZB_DATAELEM_TEXT, "x")}};
    uint8_t channel = 0;
    // Repositories 4 is refused, while 1 here and 3 in the fixture are accepted.
    EXPECT_EQ(ZB_PBAPServer_Register(0, connectInd, disconnectInd, sizeInd, &kOps, kNone, 1, nullptr, &channel, 4),
              ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(ZB_PBAPServer_Register(0, nullptr, disconnectInd, sizeInd, &kOps, kNone, 1, nullptr, &channel, 1),
              ZB_STATUS_INVALID_PARAMETERS);
    // Succeeds after two refused attempts, so those left no registration behind.
    ASSERT_EQ(ZB_PBAPServer_Register(0, connectInd, disconnectInd, sizeInd, &kOps, kNone, 1, nullptr, &channel, 1), ZB_OK);
    EXPECT_EQ(ZB_PBAPServer_Register(0, connectInd, disconnectInd, sizeInd, &kOps, kNone, 1, nullptr, &channel, 1),
              ZB_STATUS_ALREADY_REGISTERED);
    // Registered but without a client gives one error, and the same call after deregistration
    // gives another.
    EXPECT_EQ(ZB_PBAPServer_AcceptConnection(0, 0, true), ZB_OBEX_INVALID_OPERATION);
    EXPECT_EQ(ZB_PBAPServer_Deregister(), ZB_OK);
    EXPECT_EQ(ZB_PBAPServer_Deregister(), ZB_STATUS_NOT_REGISTERED);
    EXPECT_EQ(ZB_PBAPServer_AcceptConnection(0, 0, true), ZB_STATUS_NOT_INITIALIZED);
    obex_test::uninstall();
    ZB_SDPDB_Shutdown();
}

} // namespace
