// kelpd's hands-free audio gateway against a hands-free unit: the
// simulated remote device (kelp_remote_device, our stack on its own
// controller) whose RFCOMM server channel runs the unit's side of the
// service level connection (AT+BRSF, AT+BAC, AT+CIND, AT+CMER, AT+CHLD).
// A session connects the remote's hands-free service; the gateway's
// connection completes once the SLC has; a unit that never speaks is
// timed out by the stack three times (a debug setting shortens its limit),
// the gateway trying again twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/services/tests/system/remote_system_support.h"
#include "platform/base/paths.h"
#include "platform/cardfile/cardfile.h"
#include "platform/contacts/cn_contact.h"
#include "platform/contacts/cn_contact_book.h"
#include "platform/dialtools/dialtools.h"
#include "platform/primlib/plist.h"
#include "platform/testing/helper_process.h"
#include "bluetooth/server/audio/handsfree/tests/handsfree_phone_support.h"

namespace kelp {
namespace {

using namespace std::chrono_literals;
using testing::countOf;
using testing::kelpdLogTail;
using tessel::testing::waitFor;

constexpr const char* kUnitAddress = "00:1B:DC:0F:00:31";
constexpr uint8_t kUnitBytes[6] = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x31};
constexpr const char* kUnitName = "TesselCarKit";
constexpr unsigned kUnitChannel = 5;
constexpr uint32_t kHandsfree = 0x1;
constexpr uint64_t kServiceCallback = 0x6300;
constexpr uint64_t kContext = 0x63;
constexpr uint32_t kConnectionResult = 11;
constexpr uint32_t kDisconnectionResult = 12;

class HandsfreeGatewaySystemTest : public testing::RemoteSystemTest {
protected:
    void startUnit() {
        ASSERT_NO_FATAL_FAILURE(startRemoteDevice(kUnitAddress, kUnitName, std::to_string(kUnitChannel)));
        ASSERT_EQ(l2cap_test::replyStatus(remote_->command("connectable")), ZB_OK);
        ASSERT_EQ(remote_->events().take("connectable-done "), "connectable-done 0 1");
        ASSERT_NO_FATAL_FAILURE(attachRegisteredSession("com.corvex.handsfree.tests", kServiceCallback, kContext));
        ASSERT_NO_FATAL_FAILURE(takeRemoteHandle(kUnitBytes));
    }

    // The service manager answers 202 until the power is on; on a loaded
    // machine that may take longer than the fixture's own wait.
    int32_t connectHandsfree() {
        int32_t result = 0;
        waitFor([&] { return (result = deviceCall(0xfa34f, kHandsfree)) != 202; }, 60s);
        return result;
    }

    // The result of the next service event with `code` for the hands-free service.
    std::optional<uint32_t> nextResult(uint32_t code, std::chrono::seconds limit) {
        auto cb = nextCallback(
            [&](const testing::Callback& c) {
                return c.id == 0xfa30eu && c.bytes.size() >= 64 && c.u32(56) == code && (c.u32(48) & kHandsfree) != 0;
            },
            limit);
        if (!cb) return std::nullopt;
        return cb->u32(60);
    }

    // The unit's handle of its link, from "hf-slc-done HANDLE".
    std::string slcHandle() {
        const std::string done = remote_->events().take("hf-slc-done ", 30s);
        return done.empty() ? std::string() : done.substr(std::string("hf-slc-done ").size());
    }

    // What the gateway answers the unit's next line.
    std::string answer(const std::string& handle, const std::string& command) {
        remote_->events().drop("hf-line " + handle + " ");
        EXPECT_EQ(l2cap_test::replyStatus(remote_->command("hf-send " + handle + " " + command)), ZB_OK);
        return remote_->events().take("hf-line " + handle + " ", 10s);
    }

    // The lines the unit receives after `command` up to its final result
    // code (included), without the unsolicited ones (+CIEV, RING, +CLIP,
    // +CCWA).
    std::vector<std::string> exchange(const std::string& handle, const std::string& command) {
        const std::string prefix = "hf-line " + handle + " ";
        EXPECT_EQ(l2cap_test::replyStatus(remote_->command("hf-send " + handle + " " + command)), ZB_OK);
        std::vector<std::string> out;
        for (;;) {
            const std::string line = remote_->events().take(prefix, 10s);
            if (line.empty()) {
                ADD_FAILURE() << "no final result for " << command;
                return out;
            }
            const std::string text = line.substr(prefix.size());
            if (text.rfind("+CIEV", 0) == 0 || text == "RING" || text.rfind("+CLIP", 0) == 0 ||
                text.rfind("+CCWA", 0) == 0) {
                unsolicited_.push_back(text);
                continue;
            }
            out.push_back(text);
            if (text == "OK" || text.find("ERROR") != std::string::npos) return out;
        }
    }
    std::string result(const std::string& handle, const std::string& command) {
        const std::vector<std::string> lines = exchange(handle, command);
        return lines.empty() ? std::string() : lines.back();
    }
    // The next unsolicited line, whether it came during an exchange or after.
    std::string unsolicited(const std::string& handle, const std::string& text, std::chrono::seconds limit = 20s) {
        auto it = std::find(unsolicited_.begin(), unsolicited_.end(), text);
        if (it != unsolicited_.end()) {
            unsolicited_.erase(unsolicited_.begin(), it + 1);
            return text;
        }
        const std::string prefix = "hf-line " + handle + " ";
        const std::string line = remote_->events().take(prefix + text, limit);
        return line.empty() ? std::string() : line.substr(prefix.size());
    }

    std::vector<std::string> unsolicited_;
};

namespace dt = tessel::dialtools;

std::vector<dt::Request> requestsOf(const std::string& op) {
    std::vector<dt::Request> out;
    for (const dt::Request& r : dt::requests())
        if (r.op == op) out.push_back(r);
    return out;
}

TEST_F(HandsfreeGatewaySystemTest, UnitConnectsItsSlcCompletesAndCommandsAreDispatched) {
    ASSERT_NO_FATAL_FAILURE(startUnit());
    ASSERT_EQ(connectHandsfree(), 0) << kelpdLogTail();
    const std::string handle = slcHandle();
    ASSERT_FALSE(handle.empty()) << "the unit's SLC dialogue did not finish\n" << kelpdLogTail();
    const std::optional<uint32_t> connected = nextResult(kConnectionResult, 30s);
    ASSERT_TRUE(connected) << kelpdLogTail();
    EXPECT_EQ(*connected, 0u) << kelpdLogTail();
    EXPECT_TRUE(waitFor([this] { return countOf(kelpdLogOfCase(), "Received SLC connection complete event for device") == 1; }, 10s))
        << kelpdLogTail();
    EXPECT_EQ(countOf(kelpdLogOfCase(), "Remote BRSF has feature bits b6"), 1u) << kelpdLogTail();
    EXPECT_EQ(countOf(kelpdLogOfCase(), "Now tracking handle"), 1u);

    // After the SLC: the gateway's own handlers answer; what is not served
    // yet is "operation not supported" once the unit asks for extended errors.
    EXPECT_EQ(answer(handle, "AT+CCWA=1"), "hf-line " + handle + " OK") << kelpdLogTail();
    EXPECT_EQ(answer(handle, "AT+NREC=0"), "hf-line " + handle + " OK") << kelpdLogTail();
    EXPECT_EQ(answer(handle, "AT+CMEE=1"), "hf-line " + handle + " OK") << kelpdLogTail();
    EXPECT_EQ(answer(handle, "AT+BTRH?"), "hf-line " + handle + " +CME ERROR: 4") << kelpdLogTail();

    ASSERT_EQ(deviceCall(0xfa350, kHandsfree), 0);
    const std::optional<uint32_t> gone = nextResult(kDisconnectionResult, 30s);
    ASSERT_TRUE(gone) << kelpdLogTail();
    EXPECT_TRUE(waitFor([this] { return countOf(kelpdLogOfCase(), "Removing HFP device") == 1; }, 10s)) << kelpdLogTail();
    EXPECT_NE(remote_->events().take("rfcomm-closed ", 10s), "");
}

// The stack ends a link whose SLC has not completed in time (60 s unless
// the debug setting says otherwise; the stack's own tests hold the
// default). The gateway tries again while the service's request is in
// progress, at most three attempts per request; the third time-out is the
// connection's failure.
TEST_F(HandsfreeGatewaySystemTest, SilentUnitHitsEachSlcTimeOutAndTheThirdEndsTheRequest) {
    auto debug = tessel::prefs::Domain::open(kDebugSettingsDomain);
    ASSERT_TRUE(debug.ok());
    ASSERT_TRUE((*debug)->setValue("Handsfree", tessel::prim::dict({{"SLCTimeout", int64_t(3000)}})).ok());
    ASSERT_TRUE((*debug)->synchronize().ok());
    ASSERT_NO_FATAL_FAILURE(startUnit());
    ASSERT_EQ(l2cap_test::replyStatus(remote_->command("hf-answer off")), ZB_OK);
    ASSERT_EQ(connectHandsfree(), 0) << kelpdLogTail();
    // Each attempt reaches the unit and ends at the stack's limit.
    for (size_t attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        ASSERT_NE(remote_->events().take("rfcomm-connect-ind ", 60s), "") << kelpdLogTail();
        EXPECT_TRUE(waitFor([&] { return countOf(kelpdLogOfCase(), "timed out - trying connection again") == attempt; }, 60s))
            << kelpdLogTail();
    }
    const std::optional<uint32_t> result = nextResult(kConnectionResult, 30s);
    ASSERT_TRUE(result) << kelpdLogTail();
    EXPECT_NE(*result, 0u);
    EXPECT_EQ(countOf(kelpdLogOfCase(), "timed out - trying connection again"), 3u) << kelpdLogTail();
    EXPECT_EQ(countOf(kelpdLogOfCase(), "as it would exceed the maximum number of retries (3)"), 1u) << kelpdLogTail();
    EXPECT_EQ(countOf(kelpdLogOfCase(), "Received SLC connection failure event for device"), 1u);
    EXPECT_EQ(countOf(kelpdLogOfCase(), "Now tracking handle"), 0u);
    // No fourth attempt reaches the unit.
    EXPECT_EQ(remote_->events().count("rfcomm-connect-ind "), 0u);
}

// A call already rings when the unit connects: with no unit there was
// nobody to ring, so the first unit hears RING once its SLC is up, and the
// repeats go on from there.
TEST_F(HandsfreeGatewaySystemTest, AUnitThatConnectsWhileACallRingsHearsTheRing) {
    ASSERT_TRUE(dt::reset());
    ASSERT_TRUE(testing::setPhoneSubscription("Kelp Mobile"));
    ASSERT_NO_FATAL_FAILURE(writeDescription(false, "Watch3,1"));
    ASSERT_NO_FATAL_FAILURE(startUnit());
    const std::string uid = dt::addIncomingCall("5557777", "Cy");
    ASSERT_FALSE(uid.empty());
    ASSERT_EQ(connectHandsfree(), 0) << kelpdLogTail();
    const std::string handle = slcHandle();
    ASSERT_FALSE(handle.empty()) << kelpdLogTail();
    const std::optional<uint32_t> connected = nextResult(kConnectionResult, 30s);
    ASSERT_TRUE(connected && *connected == 0) << kelpdLogTail();
    ASSERT_EQ(unsolicited(handle, "RING"), "RING") << "the ringing call was not announced\n" << kelpdLogTail();
    EXPECT_EQ(unsolicited(handle, "RING"), "RING") << "RING repeats\n" << kelpdLogTail();
    dt::reset();
}

// The telephony road: a call rings at the call centre, the unit hears the
// call setup indicator and RING with the caller every 3 s, answers with
// ATA and ends the call with AT+CHUP; the call control commands and the
// queries answer from the phone's state.
TEST_F(HandsfreeGatewaySystemTest, CallsAtTheCallCentreReachTheUnitAndItsCommandsReachThePhone) {
    ASSERT_TRUE(dt::reset());
    ASSERT_TRUE(testing::setPhoneSubscription("Kelp Mobile Network Operator"));
    // A product without in-band ringing: RING goes out while the unit has no
    // audio link.
    ASSERT_NO_FATAL_FAILURE(writeDescription(false, "Watch3,1"));
    ASSERT_NO_FATAL_FAILURE(startUnit());
    ASSERT_EQ(connectHandsfree(), 0) << kelpdLogTail();
    const std::string handle = slcHandle();
    ASSERT_FALSE(handle.empty()) << kelpdLogTail();
    const std::optional<uint32_t> connected = nextResult(kConnectionResult, 30s);
    ASSERT_TRUE(connected && *connected == 0) << kelpdLogTail();
    const std::string source = std::string(kUnitAddress) + "-tsco";
    // What the unit heard during the SLC dialogue.
    remote_->events().drop("hf-line " + handle + " ");

    EXPECT_EQ(result(handle, "AT+CMEE=1"), "OK");
    EXPECT_EQ(result(handle, "AT+CLIP=1"), "OK");
    EXPECT_EQ(result(handle, "AT+COPS=3,0"), "OK");
    // The operator's name is cut to 16 bytes.
    const std::vector<std::string> cops = exchange(handle, "AT+COPS?");
    ASSERT_EQ(cops.size(), 2u) << kelpdLogTail();
    EXPECT_NE(cops[0].find(",0,\"Kelp Mobile Netw\""), std::string::npos) << cops[0];
    EXPECT_EQ(cops[1], "OK");
    const std::vector<std::string> cnum = exchange(handle, "AT+CNUM");
    ASSERT_EQ(cnum.size(), 2u) << kelpdLogTail();
    EXPECT_NE(cnum[0].find("4085550100\",145,,4"), std::string::npos) << cnum[0];
    EXPECT_EQ(result(handle, "AT+CLCC"), "OK") << "no calls: a bare OK";
    EXPECT_EQ(result(handle, "AT+CHLD=5"), "+CME ERROR: 4");
    EXPECT_EQ(result(handle, "AT+CHLD=0"), "+CME ERROR: 0") << "no held call";
    EXPECT_EQ(result(handle, "ATD;"), "+CME ERROR: 27");
    EXPECT_EQ(result(handle, "ATD>1;"), "+CME ERROR: 21");
    EXPECT_EQ(result(handle, "AT+BLDN"), "+CME ERROR: 23") << "no outgoing call in the history";
    EXPECT_TRUE(dt::requests().empty());
    // Phone-book access over AT is not served while the unit's phone-book
    // synchronisation is off; the character set is kept.
    EXPECT_EQ(result(handle, "AT+CPBS?"), "ERROR");
    EXPECT_EQ(result(handle, "AT+CPBR=1,10"), "ERROR");
    const std::vector<std::string> sets = exchange(handle, "AT+CSCS=?");
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0], "+CSCS: (\"IRA\",\"GSM\",\"8859-1\",\"UCS2\",\"UTF-8\")");
    EXPECT_EQ(result(handle, "AT+CSCS=\"UTF-8\""), "OK");
    EXPECT_EQ(exchange(handle, "AT+CSCS?"), (std::vector<std::string>{"+CSCS: \"UTF-8\"", "OK"}));
    // The signal indicator follows the network.
    ASSERT_TRUE(tessel::telephony::setSignalBars("6F1D1AC6-6D7C-4A52-8B7F-3E2A5C1B9D01", 2));
    EXPECT_EQ(unsolicited(handle, "+CIEV: 5,2"), "+CIEV: 5,2") << kelpdLogTail();

    // A call rings: call setup "incoming", then RING with +CLIP every 3 s.
    const std::string uid = dt::addIncomingCall("5551234", "Ann\xC3\xA9");
    ASSERT_FALSE(uid.empty());
    EXPECT_EQ(unsolicited(handle, "+CIEV: 3,1"), "+CIEV: 3,1") << kelpdLogTail();
    ASSERT_EQ(unsolicited(handle, "RING"), "RING") << kelpdLogTail();
    const auto firstRing = std::chrono::steady_clock::now();
    EXPECT_EQ(unsolicited(handle, "+CLIP: \"5551234\",129,,,\"Ann\xC3\xA9\""), "+CLIP: \"5551234\",129,,,\"Ann\xC3\xA9\"");
    ASSERT_EQ(unsolicited(handle, "RING"), "RING") << kelpdLogTail();
    const auto gap = std::chrono::steady_clock::now() - firstRing;
    EXPECT_GE(gap, 2500ms) << "RING repeats every 3000 ms";
    EXPECT_EQ(unsolicited(handle, "+CLIP: \"5551234\",129,,,\"Ann\xC3\xA9\""), "+CLIP: \"5551234\",129,,,\"Ann\xC3\xA9\"");
    // A unit that asks reads the same state: service, no call, call setup
    // "incoming".
    const std::vector<std::string> cind = exchange(handle, "AT+CIND?");
    ASSERT_EQ(cind.size(), 2u) << kelpdLogTail();
    EXPECT_EQ(cind[0].rfind("+CIND: 1,0,1,", 0), 0u) << cind[0];
    const std::vector<std::string> clcc = exchange(handle, "AT+CLCC");
    ASSERT_EQ(clcc.size(), 2u) << kelpdLogTail();
    EXPECT_EQ(clcc[0], "+CLCC: 1,1,4,0,0,\"5551234\",129,\"Ann\xC3\xA9\"") << "the name in UTF-8, as the unit chose";

    // ATA answers at the call centre, for this unit's audio.
    EXPECT_EQ(result(handle, "ATA"), "OK") << kelpdLogTail();
    const std::vector<dt::Request> answers = requestsOf("answer");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].uid, uid);
    EXPECT_EQ(answers[0].source, source);
    EXPECT_EQ(unsolicited(handle, "+CIEV: 2,1"), "+CIEV: 2,1") << kelpdLogTail();
    EXPECT_EQ(unsolicited(handle, "+CIEV: 3,0"), "+CIEV: 3,0") << kelpdLogTail();

    // AT+CHLD=2 holds the only call and brings it back.
    EXPECT_EQ(result(handle, "AT+CHLD=2"), "OK");
    EXPECT_EQ(unsolicited(handle, "+CIEV: 7,2"), "+CIEV: 7,2") << kelpdLogTail();
    EXPECT_EQ(result(handle, "AT+CHLD=2"), "OK");
    EXPECT_EQ(unsolicited(handle, "+CIEV: 7,0"), "+CIEV: 7,0") << kelpdLogTail();

    // A second call waits: +CCWA (no RING), then call setup "incoming".
    ASSERT_TRUE(dt::setHoldAndAnswerAllowed(true));
    const std::string waiting = dt::addIncomingCall("5552222", "Bo");
    EXPECT_EQ(unsolicited(handle, "+CCWA: \"5552222\",129,1,\"Bo\""), "+CCWA: \"5552222\",129,1,\"Bo\"")
        << kelpdLogTail();
    EXPECT_EQ(unsolicited(handle, "+CIEV: 3,1"), "+CIEV: 3,1") << kelpdLogTail();
    EXPECT_EQ(exchange(handle, "AT+CLCC"),
              (std::vector<std::string>{"+CLCC: 1,1,0,0,0,\"5551234\",129,\"Ann\xC3\xA9\"",
                                        "+CLCC: 2,1,5,0,0,\"5552222\",129,\"Bo\"", "OK"}));
    // AT+CHLD=2 holds the first call and answers the waiting one; AT+CHLD=0
    // then releases the held call.
    EXPECT_EQ(result(handle, "AT+CHLD=2"), "OK") << kelpdLogTail();
    EXPECT_EQ(unsolicited(handle, "+CIEV: 3,0"), "+CIEV: 3,0") << kelpdLogTail();
    EXPECT_EQ(unsolicited(handle, "+CIEV: 7,1"), "+CIEV: 7,1") << kelpdLogTail();
    EXPECT_EQ(result(handle, "AT+CHLD=0"), "OK") << kelpdLogTail();
    EXPECT_EQ(unsolicited(handle, "+CIEV: 7,0"), "+CIEV: 7,0") << kelpdLogTail();
    const std::vector<dt::Request> released = requestsOf("disconnect");
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].uid, uid);
    EXPECT_EQ(dt::requests().back().op, "disconnect");
    ASSERT_TRUE(waitFor([&] { return dt::calls().size() == 1 && dt::calls()[0].uniqueProxyIdentifier == waiting; }, 10s));

    // AT+CHUP ends the call left.
    EXPECT_EQ(result(handle, "AT+CHUP"), "OK") << kelpdLogTail();
    EXPECT_EQ(requestsOf("disconnectCurrentAndActivateHeld").size(), 1u);
    EXPECT_EQ(unsolicited(handle, "+CIEV: 2,0"), "+CIEV: 2,0") << kelpdLogTail();
    EXPECT_TRUE(waitFor([] { return dt::calls().empty(); }, 10s));

    // ATD dials from the unit; AT+CHUP ends the call being set up.
    EXPECT_EQ(result(handle, "ATD5559876;"), "OK") << kelpdLogTail();
    const std::vector<dt::Request> dials = requestsOf("dial");
    ASSERT_EQ(dials.size(), 1u);
    EXPECT_EQ(dials[0].handle, "5559876");
    EXPECT_EQ(dials[0].source, source);
    EXPECT_EQ(unsolicited(handle, "+CIEV: 3,2"), "+CIEV: 3,2") << kelpdLogTail();
    EXPECT_EQ(result(handle, "AT+CHUP"), "OK") << kelpdLogTail();
    EXPECT_EQ(unsolicited(handle, "+CIEV: 3,0"), "+CIEV: 3,0") << kelpdLogTail();
    EXPECT_TRUE(waitFor([] { return dt::calls().empty(); }, 10s));

    // AT+BLDN redials the last outgoing call of the phone-book service's
    // history.
    namespace prim = tessel::prim;
    const auto historyPath = tessel::paths::runDir() / "handsfree-redial-history.plist";
    ASSERT_TRUE(prim::writePlistFile(
        historyPath, *prim::dict({{"Outgoing", prim::array({prim::dict({{"kCallerId", "+14085551234"}})})}}),
        prim::PlistFormat::XML));
    tessel::testing::HelperProcess history("kelpserv-pbap-test", {"--history", historyPath.string()});
    ASSERT_EQ(history.readLine(), "ready");
    EXPECT_EQ(result(handle, "AT+BLDN"), "OK") << kelpdLogTail();
    const std::vector<dt::Request> redials = requestsOf("dial");
    ASSERT_EQ(redials.size(), 2u);
    EXPECT_EQ(redials[1].handle, "+14085551234");
    EXPECT_EQ(redials[1].source, source);
    EXPECT_EQ(unsolicited(handle, "+CIEV: 3,2"), "+CIEV: 3,2") << kelpdLogTail();
    EXPECT_EQ(result(handle, "AT+CHUP"), "OK") << kelpdLogTail();
    EXPECT_EQ(unsolicited(handle, "+CIEV: 3,0"), "+CIEV: 3,0") << kelpdLogTail();
    history.kill();

    // ATD>n dials the n-th of the user's favourites, once a client turned
    // the unit's phone-book synchronisation on.
    namespace cn = tessel::contacts;
    cn::CNContactBook book;
    book.favorites = {{1, cn::CNActionTypeAudioCall, cn::kCNPhoneApplicationBundleIdentifier, "+14085550142"}};
    ASSERT_TRUE(cn::CNContactBookWrite(book));
    EXPECT_EQ(result(handle, "ATD>1;"), "+CME ERROR: 21") << "synchronisation is off";
    EXPECT_EQ(deviceCall(0xfa344, 0x2), 0);
    EXPECT_EQ(deviceValue(0xfa343), std::optional<uint32_t>(0x3))
        << "the device's own setting; supported since the unit asked for the phone book";
    EXPECT_EQ(result(handle, "ATD>2;"), "+CME ERROR: 21") << "one favourite";
    EXPECT_EQ(result(handle, "ATD>1;"), "OK") << kelpdLogTail();
    const std::vector<dt::Request> memoryDials = requestsOf("dial");
    ASSERT_EQ(memoryDials.size(), 3u);
    EXPECT_EQ(memoryDials[2].handle, "+14085550142");
    EXPECT_EQ(unsolicited(handle, "+CIEV: 3,2"), "+CIEV: 3,2") << kelpdLogTail();
    EXPECT_EQ(result(handle, "AT+CHUP"), "OK") << kelpdLogTail();
    EXPECT_EQ(unsolicited(handle, "+CIEV: 3,0"), "+CIEV: 3,0") << kelpdLogTail();

    // With synchronisation on the unit reads the contacts' book by index
    // (the owner's card first) and finds a contact by the start of its
    // name; the call lists stay closed without recents.
    namespace cf = tessel::cardfile;
    auto cardfile = cf::CrdCardfileCreateWithOptions(0);
    ASSERT_TRUE(cardfile);
    auto ann = cf::CrdPersonCreate();
    cf::CrdRecordSetValue(ann, cf::kCrdPersonFirstNameProperty, {"Ann"});
    cf::CrdRecordSetValue(ann, cf::kCrdPersonLastNameProperty, {"Zed"});
    ASSERT_TRUE(cf::CrdCardfileAddRecord(cardfile, ann));
    ASSERT_TRUE(cf::CrdCardfileSave(cardfile));
    book.details[cf::CrdRecordGetRecordID(ann)].phoneNumbers = {{cn::kCNLabelPhoneNumberMobile, "+14085550101"}};
    ASSERT_TRUE(cn::CNContactBookWrite(book));
    EXPECT_EQ(exchange(handle, "AT+CPBS=?"), (std::vector<std::string>{"+CPBS: (\"ME\",\"DC\",\"MC\",\"RC\")", "OK"}));
    EXPECT_EQ(exchange(handle, "AT+CPBS?"), (std::vector<std::string>{"+CPBS: \"ME\",2,2", "OK"})) << kelpdLogTail();
    EXPECT_EQ(exchange(handle, "AT+CPBR=2"), (std::vector<std::string>{"+CPBR: 2,\"+14085550101\",145,\"Ann Zed\"", "OK"}))
        << kelpdLogTail();
    EXPECT_EQ(exchange(handle, "AT+CPBR=1,2").size(), 3u) << "the owner's card, Ann and OK";
    EXPECT_EQ(result(handle, "AT+CPBR=3"), "+CME ERROR: 21") << "past the book";
    EXPECT_EQ(exchange(handle, "AT+CPBF=\"an\""), (std::vector<std::string>{"+CPBF: 2,\"+14085550101\",145,\"Ann Zed\"", "OK"}));
    EXPECT_EQ(result(handle, "AT+CPBS=\"DC\""), "ERROR") << "recents are off";
    cf::CrdCardfileRemoveRecord(cardfile, ann);
    cf::CrdCardfileSave(cardfile);
    std::filesystem::remove(cn::CNContactBookPath());
    dt::reset();
}

} // namespace
} // namespace kelp
