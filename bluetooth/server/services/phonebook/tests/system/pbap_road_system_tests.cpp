// The phone-book road: kelpd (under its own wardend, on a simulated
// controller on the shared air) with a contact in the store of its root,
// and a simulated car kit (kelp_map_car_kit: our stack's OBEX client on a
// controller of its own) in range. A client turns the car kit's phone-book
// synchronisation on; the car kit finds kelpd's phone-book server by SDP,
// connects, asks for the size of the main phone book, pulls it, lists it
// and reads one entry.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/services/tests/system/car_kit_road_support.h"
#include "platform/cardfile/cardfile.h"
#include "platform/contacts/cn_contact.h"
#include "platform/contacts/cn_contact_book.h"
#include "platform/credstore/credstore.h"
#include "platform/base/paths.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"
#include "platform/testing/helper_process.h"

namespace kelp {
namespace {

using namespace std::chrono_literals;
using tessel::testing::waitFor;
using testing::kelpdLogTail;

namespace cf = tessel::cardfile;
namespace cn = tessel::contacts;

std::string asciiOfHex(const std::string& hex) {
    if (hex == "-") return {};
    const std::vector<uint8_t> b = l2cap_test::fromHex(hex);
    return std::string(b.begin(), b.end());
}

class PBAPRoadSystemTest : public testing::CarKitRoadTest {
protected:
    void SetUp() override {
        // Each case's car kit has an address of its own, so cases that run
        // at the same time do not meet on the air.
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        const uint8_t last = name == "ACarKitWithoutPhoneBookSyncIsRefused"                ? 0x22
                             : name == "ACarKitThatChallengesIsAnsweredWithItsKeptPassword" ? 0x23
                             : name == "ACarKitThatChallengesIsAnsweredWithTheDefaultPassword" ? 0x24
                             : name == "ACarKitThatChallengesIsAnsweredWithTheSettingsPassword" ? 0x25
                                                                                               : 0x21;
        char address[18];
        std::snprintf(address, sizeof address, "00:1B:DC:0F:65:%02X", last);
        carKitAddress_ = address;
        carKitBytes_[5] = last;
        if (last == 0x22) syncBits_ = 0;
        testing::CarKitRoadTest::SetUp();
    }
    void TearDown() override {
        testing::CarKitRoadTest::TearDown();
        std::filesystem::remove(cn::CNContactBookPath());
        if (auto book = cf::CrdCardfileCreateWithOptions(0)) {
            for (const auto& p : cf::CrdCardfileCopyArrayOfAllPeople(book)) cf::CrdCardfileRemoveRecord(book, p);
            cf::CrdCardfileSave(book);
        }
    }

    // One contact, Ann Zed with a mobile number.
    void writeContacts() {
        auto book = cf::CrdCardfileCreateWithOptions(0);
        ASSERT_TRUE(book);
        for (const auto& p : cf::CrdCardfileCopyArrayOfAllPeople(book)) cf::CrdCardfileRemoveRecord(book, p);
        auto person = cf::CrdPersonCreate();
        cf::CrdRecordSetValue(person, cf::kCrdPersonFirstNameProperty, {"Ann"});
        cf::CrdRecordSetValue(person, cf::kCrdPersonLastNameProperty, {"Zed"});
        ASSERT_TRUE(cf::CrdCardfileAddRecord(book, person));
        ASSERT_TRUE(cf::CrdCardfileSave(book));
        cn::CNContactBook details;
        details.details[cf::CrdRecordGetRecordID(person)].phoneNumbers = {
            {cn::kCNLabelPhoneNumberMobile, "+14085550101"}};
        ASSERT_TRUE(cn::CNContactBookWrite(details));
        annHandle_ = uint32_t(cf::CrdRecordGetRecordID(person)) + 2;
    }

    // The car kit on its own controller and its RFCOMM link to kelpd's
    // phone-book server (the user accepting the pairing it starts).
    void openCarKitLink() {
        ASSERT_NO_FATAL_FAILURE(startCarKit(carKitAddress_));
        ASSERT_NO_FATAL_FAILURE(findChannel("0x112F"));
        ASSERT_NO_FATAL_FAILURE(takeRemoteHandle(carKitBytes_));
        // The user lets the car kit have the phone book and the calls (or not).
        ASSERT_EQ(deviceCall(0xfa344, syncBits_), 0);
        link_ = openObexLinkAcceptingPairing(kelpdAddress_, channel_);
        ASSERT_FALSE(link_.empty()) << kelpdLogTail();
    }

    // kelpd with Ann in its store, the car kit connected to its phone-book
    // server (CONNECT with `extra` arguments) and told the size of the main
    // phone book: the owner's card and Ann.
    void connectAndAskTheSize(const std::string& extra) {
        ASSERT_NO_FATAL_FAILURE(writeContacts());
        ASSERT_NO_FATAL_FAILURE(startKelpd("com.corvex.pbap.tests", 0x6500, 0x65));
        ASSERT_NO_FATAL_FAILURE(openCarKitLink());
        std::vector<std::string> rsp = request("obex-connect " + link_ + " pbap" + extra);
        ASSERT_EQ(rsp.size(), 7u) << kelpdLogTail();
        ASSERT_EQ(rsp[3], "160") << kelpdLogTail();
        rsp = request("obex-get " + link_ + " x-bt/phonebook telecom/pb.vcf 04020000");
        ASSERT_EQ(rsp.size(), 7u) << kelpdLogTail();
        EXPECT_EQ(rsp[3], "160");
        EXPECT_EQ(rsp[5], "08020002") << kelpdLogTail();
    }

    // A car kit that challenges kelpd's server: the connect is accepted
    // only with the digest of `password`, and the phone book can be read.
    void connectChallenging(const std::string& password) {
        ASSERT_NO_FATAL_FAILURE(connectAndAskTheSize(" 4000 - " + password));
        EXPECT_EQ(testing::countOf(kelpdLogOfCase(), "Answering the phone-book client's authentication challenge"), 1u)
            << kelpdLogTail();
    }

    std::string carKitAddress_;
    uint8_t carKitBytes_[6] = {0x00, 0x1B, 0xDC, 0x0F, 0x65, 0x21};
    uint32_t syncBits_ = 0x6;
    uint32_t annHandle_ = 0;
};

TEST_F(PBAPRoadSystemTest, TheCarKitPullsTheOwnersCardAndTheContacts) {
    ASSERT_NO_FATAL_FAILURE(connectAndAskTheSize(""));

    // The whole book, vCard 2.1: the owner's card first, then Ann.
    std::vector<std::string> rsp = request("obex-get " + link_ + " x-bt/phonebook telecom/pb.vcf");
    ASSERT_EQ(rsp.size(), 7u) << kelpdLogTail();
    EXPECT_EQ(rsp[3], "160");
    const std::string book = asciiOfHex(rsp[6]);
    EXPECT_EQ(book.rfind("BEGIN:VCARD\r\nVERSION:2.1\r\n", 0), 0u) << book;
    const size_t ann = book.find("N:Zed;Ann");
    EXPECT_NE(ann, std::string::npos) << book;
    EXPECT_NE(book.find("+14085550101"), std::string::npos) << book;
    EXPECT_LT(book.find("END:VCARD"), ann) << "the owner's card leads";

    // The listing names Ann by her handle; her entry alone.
    char handle[16];
    std::snprintf(handle, sizeof handle, "%X", unsigned(annHandle_));
    rsp = request("obex-get " + link_ + " x-bt/vcard-listing telecom/pb");
    ASSERT_EQ(rsp.size(), 7u) << kelpdLogTail();
    const std::string listing = asciiOfHex(rsp[6]);
    EXPECT_NE(listing.find(std::string("<card handle=\"") + handle + ".vcf\" name=\"Zed;Ann\"/>"), std::string::npos)
        << listing;
    EXPECT_NE(listing.find("<card handle=\"0.vcf\""), std::string::npos) << listing;
    rsp = request("obex-get " + link_ + " x-bt/vcard telecom/pb/" + handle + ".vcf");
    ASSERT_EQ(rsp.size(), 7u) << kelpdLogTail();
    EXPECT_EQ(rsp[3], "160");
    const std::string entry = asciiOfHex(rsp[6]);
    EXPECT_NE(entry.find("N:Zed;Ann"), std::string::npos) << entry;
    EXPECT_EQ(entry.find("BEGIN:VCARD", 1), std::string::npos) << "one card";

    // An entry that does not exist is not found.
    rsp = request("obex-get " + link_ + " x-bt/vcard telecom/pb/7FFF.vcf");
    ASSERT_EQ(rsp.size(), 7u);
    EXPECT_NE(rsp[3], "160");

    // With recents on, the outgoing calls of the phone-book service's
    // history, the call matched to Ann by its number.
    namespace prim = tessel::prim;
    const auto historyPath = tessel::paths::runDir() / "pbap-road-history.plist";
    ASSERT_TRUE(prim::writePlistFile(historyPath,
                                     *prim::dict({{"TelephonyOutgoing",
                                                   prim::array({prim::dict({{"kCallerId", "+14085550101"},
                                                                            {"kStatus", "Outgoing"},
                                                                            {"kDate", prim::num(1168335660)}})})}}),
                                     prim::PlistFormat::XML));
    tessel::testing::HelperProcess history("kelpserv-pbap-test", {"--history", historyPath.string()});
    ASSERT_EQ(history.readLine(), "ready");
    rsp = request("obex-get " + link_ + " x-bt/phonebook telecom/och.vcf 04020000");
    ASSERT_EQ(rsp.size(), 7u) << kelpdLogTail();
    EXPECT_EQ(rsp[5], "08020001") << kelpdLogTail();
    rsp = request("obex-get " + link_ + " x-bt/phonebook telecom/och.vcf");
    ASSERT_EQ(rsp.size(), 7u) << kelpdLogTail();
    EXPECT_EQ(rsp[3], "160");
    const std::string calls = asciiOfHex(rsp[6]);
    EXPECT_NE(calls.find("X-IRMC-CALL-DATETIME;DIALED:"), std::string::npos) << calls;
    EXPECT_NE(calls.find("+14085550101"), std::string::npos) << calls;
    EXPECT_NE(calls.find("N:Zed;Ann"), std::string::npos) << calls;
    history.kill();
}

// Synchronisation off: the phone book is not the car kit's to read, yet
// the car kit is known to support it from then on.
TEST_F(PBAPRoadSystemTest, ACarKitWithoutPhoneBookSyncIsRefused) {
    ASSERT_NO_FATAL_FAILURE(writeContacts());
    ASSERT_NO_FATAL_FAILURE(startKelpd("com.corvex.pbap.tests", 0x6500, 0x65));
    ASSERT_NO_FATAL_FAILURE(openCarKitLink());
    const std::vector<std::string> rsp = request("obex-connect " + link_ + " pbap");
    ASSERT_EQ(rsp.size(), 7u) << kelpdLogTail();
    EXPECT_NE(rsp[3], "160") << kelpdLogTail();
    EXPECT_TRUE(waitFor([&] { return testing::countOf(kelpdLogOfCase(), "Denying phone-book connection attempt") == 1; },
                        10s))
        << kelpdLogTail();
    EXPECT_EQ(deviceValue(0xfa343), std::optional<uint32_t>(0x1));
}

// The car kit proves its phone knows the OBEX password it was given: the
// one kept for it in the credential store.
TEST_F(PBAPRoadSystemTest, ACarKitThatChallengesIsAnsweredWithItsKeptPassword) {
    namespace cs = tessel::credstore;
    ASSERT_EQ(cs::setPassword("com.corvex.bluetooth.pbap", carKitAddress_, "Lark-4711"), cs::Status::Ok);
    connectChallenging("Lark-4711");
    EXPECT_EQ(kelpdLogOfCase().find("Lark-4711"), std::string::npos) << "the password stays out of the log";
    (void)cs::removePassword("com.corvex.bluetooth.pbap", carKitAddress_);
}

// Without a kept password the car kit's fixed code is answered.
TEST_F(PBAPRoadSystemTest, ACarKitThatChallengesIsAnsweredWithTheDefaultPassword) { connectChallenging("0000"); }

// The default is a setting: where one's car kits ship another code, it is
// set without a new build.
TEST_F(PBAPRoadSystemTest, ACarKitThatChallengesIsAnsweredWithTheSettingsPassword) {
    struct Restore {
        ~Restore() { DebugSettings::instance()->setString("PBAP", "DefaultPassword", ""); }
    } restore;
    DebugSettings::instance()->setString("PBAP", "DefaultPassword", "Wren-2468");
    connectChallenging("Wren-2468");
    EXPECT_EQ(kelpdLogOfCase().find("Wren-2468"), std::string::npos) << "the password stays out of the log";
}

} // namespace
} // namespace kelp
