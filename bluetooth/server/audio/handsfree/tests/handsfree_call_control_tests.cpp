// The gateway's call control and call status update against the phone: the
// gateway listens to the telephony monitor, whose adapter drives the
// DialTools call centre, so calls are rung, answered and ended at the call
// centre and the gateway's commands come back as the call centre's
// requests. No stack runs here: every indicator and response the gateway
// gives the stack fails and is logged, so these cases look at what the
// gateway decides and what it asks of the phone (the units' side is the
// system tests').
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "bluetooth/server/audio/handsfree/handsfree_audio_gateway.h"
#include "bluetooth/server/audio/handsfree/handsfree_phone_access.h"
#include "bluetooth/server/audio/handsfree/tests/handsfree_phone_support.h"
#include "bluetooth/server/core/system_monitor.h"
#include "bluetooth/server/core/tests/fake_system_monitor.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/devices/tests/device_fixture.h"
#include "bluetooth/server/pairing/device_database.h"
#include "bluetooth/server/services/avrcp_profile.h"
#include "bluetooth/stack/profiles/at/at.h"
#include "platform/dialtools/dialtools.h"
#include "platform/telephony/cellular_client.h"
#include "platform/telephony/telephony.h"
#include "platform/tonetoolkit/tonetoolkit.h"

namespace kelp {
namespace {

namespace dt = tessel::dialtools;
namespace cy = tessel::telephony;
using tessel::testing::waitFor;

// The handle under which the fixture tracks its single unit. The tests use 7 and 9 as handles that
// belong to no unit.
constexpr uint16_t kHandle = 1;
// The gateway's answer for an accepted command. The other answers in these tests are 0 for a plain
// failure or a +CME error code: 3 not allowed, 4 not supported, 21 invalid index, 23 memory
// failure, 27 invalid characters in the dial string.
constexpr uint8_t kOk = 255;

// Builds a repeatable identifier from a small number: 7 gives a UUID ending in 000000000007. The
// text is 36 characters long, so it fits the buffer with its terminator.
GndUUIDRef idOf(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return GndUUID::parse(text);
}

// One number serves as both identifier and index, so calls with different numbers are different
// calls. Zero selects the virtual call's identifier, which the classification treats apart from
// real calls.
BT::CallInfo makeCall(int n, int32_t state, bool outgoing, const char* number = "", const char* name = "") {
    BT::CallInfo call(n == 0 ? VirtualCallIdentifier() : idOf(n));
    call.index = n;
    call.state = state;
    call.outgoing = outgoing;
    call.number = PhoneNumber(number);
    call.name = name;
    return call;
}

CallList listOf(std::initializer_list<BT::CallInfo> calls) {
    CallList list;
    for (const BT::CallInfo& c : calls) list.add(c);
    return list;
}

// ---- Classification ----

TEST(HandsfreeClassificationTest, CallListsBecomeIndicatorValues) {
    using C = CallClassification;
    // The call setup value is 0 for none, 1 for incoming or waiting, 2 for dialing and 3 for
    // alerting. The held value is 1 for a held call beside an active or outgoing one and 2 for a
    // held call alone. In "waiting beside active" the active call sets callPresent, while the
    // waiting one sets kWaiting, setup 1 and the ringing number 5559876.
    struct Case {
        const char* what;
        CallList calls;
        uint32_t bits;
        bool callPresent;
        int32_t callSetup;
        int32_t held;
        bool voicemail;
        const char* ringing;
    } cases[] = {
        {"no call", {}, 0, false, 0, 0, false, ""},
        {"incoming alone", listOf({makeCall(1, kCallStateIncoming, false, "5551234", "Ann")}), C::kIncoming, false, 1, 0,
         false, "5551234"},
        {"waiting beside active",
         listOf({makeCall(1, kCallStateActive, false), makeCall(2, kCallStateWaiting, false, "5559876", "Bo")}),
         C::kWaiting, true, 1, 0, false, "5559876"},
        {"dialing", listOf({makeCall(1, kCallStateDialing, true)}), C::kDialing, false, 2, 0, false, ""},
        {"alerting", listOf({makeCall(1, kCallStateAlerting, true)}), C::kAlerting, false, 3, 0, false, ""},
        {"held alone", listOf({makeCall(1, kCallStateHeld, false)}), 0, true, 0, 2, false, ""},
        {"held and active", listOf({makeCall(1, kCallStateHeld, false), makeCall(2, kCallStateActive, false)}), 0, true, 0,
         1, false, ""},
        {"held and dialing", listOf({makeCall(1, kCallStateHeld, false), makeCall(2, kCallStateDialing, true)}),
         C::kDialing, true, 2, 1, false, ""},
        // A dialing record not flagged outgoing still counts as outgoing for
        // the held value, but sets no call bit.
        {"held and a dialing call not outgoing",
         listOf({makeCall(1, kCallStateHeld, false), makeCall(2, kCallStateDialing, false)}), 0, true, 0, 1, false, ""},
        {"all-zero identifier on an active call", listOf({makeCall(0, kCallStateActive, false)}), 0, false, 0, 0, false,
         ""},
        {"incoming tagged outgoing", listOf({makeCall(1, kCallStateIncoming, true, "5551234")}), 0, false, 0, 0, false,
         ""},
        {"waiting tagged outgoing", listOf({makeCall(1, kCallStateWaiting, true, "5551234")}), 0, false, 0, 0, false, ""},
        {"virtual call", listOf({makeCall(0, kCallStateVoicemail, true)}), C::kDialing, false, 2, 0, true, ""},
        {"virtual call not outgoing", listOf({makeCall(0, kCallStateVoicemail, false)}), 0, false, 0, 0, false, ""},
        {"unknown state", listOf({makeCall(1, kCallStateUnknown, false)}), 0, false, 0, 0, false, ""},
        {"the last ringing call is named",
         listOf({makeCall(1, kCallStateIncoming, false, "5551111"), makeCall(2, kCallStateWaiting, false, "5552222")}),
         C::kIncoming | C::kWaiting, false, 1, 0, false, "5552222"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The classification is a static function of the list, so these rows need neither the
        // phone nor a gateway object.
        const CallClassification out = HandsfreeAudioGateway::classifyCalls(c.calls);
        EXPECT_EQ(out.callBits, c.bits);
        EXPECT_EQ(out.callPresent, c.callPresent);
        EXPECT_EQ(out.callSetup, c.callSetup);
        EXPECT_EQ(out.heldStatus, c.held);
        EXPECT_EQ(out.visualVoicemail, c.voicemail);
        EXPECT_EQ(out.ringingNumber.digits(), c.ringing);
    }
}

// Follows one accented letter, U+00E9, through the character sets: the UTF-8 bytes C3 A9 become
// the single byte E9 in 8859-1, the four digits 00E9 in UCS2 and a question mark where the set has
// no such letter. The kinds 64 and 0 match no set and give an empty string rather than the text
// unconverted.
TEST(HandsfreeNameConversionTest, EachCharacterSetKindOfTheUnit) {
    struct Case {
        uint32_t kind;
        bool hex;
        std::string in, out;
    } cases[] = {
        {kCharsetIRA, false, "Ann", "Ann"},
        {kCharsetASCII, true, "Caf\xC3\xA9", "Caf?"}, // hexadecimal only for UTF-8 and UCS2
        {kCharsetGSM, false, "Ann", "Ann"},
        {kCharset8859, false, "Caf\xC3\xA9", "Caf\xE9"},
        {kCharsetUCS2, false, "A\xC3\xA9", "004100E9"}, // always hexadecimal
        {kCharsetUTF8, false, "\xC3\xA9", "\xC3\xA9"},
        {kCharsetUTF8, true, "\xC3\xA9", "C3A9"},
        {64, false, "Ann", ""},
        {0, false, "Ann", ""},
        {kCharsetUTF8, true, "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HandsfreeAudioGateway::convertName(c.in, c.kind, c.hex), c.out) << "kind " << c.kind << " " << c.in;
}

// ---- Phone-access commands ----

// Phone-book synchronisation off: only the character set is served.
TEST(HandsfreePhoneAccessTest, OnlyTheCharacterSetIsServedWithoutSync) {
    Device unit(BdAddr{0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x61});
    // The rows share one unit and run in order, so the selected set carries over. UCS2 from the
    // third row is what the READ after it reports, and it survives the three refused SETs that
    // follow until GSM replaces it. Moving a row changes what its neighbours must expect.
    struct Case {
        const char* name;
        uint32_t form;
        std::vector<std::string> parameters;
        std::string response;
        uint32_t kindAfter;
    } cases[] = {
        {"+CSCS", ZB_AT_FORM_READ, {}, "\r\n+CSCS: \"IRA\"\r\n\r\nOK\r\n", kCharsetASCII},
        {"+CSCS", ZB_AT_FORM_TEST, {}, "\r\n+CSCS: (\"IRA\",\"GSM\",\"8859-1\",\"UCS2\",\"UTF-8\")\r\n\r\nOK\r\n",
         kCharsetASCII},
        {"+CSCS", ZB_AT_FORM_SET, {"\"UCS2\""}, "\r\nOK\r\n", kCharsetUCS2},
        {"+CSCS", ZB_AT_FORM_READ, {}, "\r\n+CSCS: \"UCS2\"\r\n\r\nOK\r\n", kCharsetUCS2},
        {"+CSCS", ZB_AT_FORM_SET, {"\"UTF-16\""}, "\r\nERROR\r\n", kCharsetUCS2}, // not one of ours
        {"+CSCS", ZB_AT_FORM_SET, {}, "\r\nERROR\r\n", kCharsetUCS2},
        {"+CSCS", ZB_AT_FORM_SET, {"\""}, "\r\nERROR\r\n", kCharsetUCS2},
        {"+CSCS", ZB_AT_FORM_SET, {"GSM"}, "\r\nOK\r\n", kCharsetGSM}, // unquoted
        {"+CPBS", ZB_AT_FORM_SET, {"\"ME\""}, "\r\nERROR\r\n", kCharsetGSM},
        {"+CPBR", ZB_AT_FORM_SET, {"1", "10"}, "\r\nERROR\r\n", kCharsetGSM},
        {"+CPBF", ZB_AT_FORM_SET, {"\"Ann\""}, "\r\nERROR\r\n", kCharsetGSM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " form " + std::to_string(c.form));
        PhoneAccessCommand* command = PhoneAccessCommand::create(&unit, c.name, c.form, c.parameters);
        ASSERT_NE(command, nullptr);
        // A fresh session per row shows that the selected character set is kept with the unit and
        // not in the session.
        PhonebookAccessSession session;
        command->execute(session, &unit);
        // The response is read from the command, so it has to be taken before destroy.
        EXPECT_EQ(PhoneAccessCommand::responseText(&unit, command), c.response);
        PhoneAccessCommand::destroy(command);
        EXPECT_EQ(SelectedCharacterSet(&unit), c.kindAfter);
    }
    // Without a unit no command is made, and a null command still yields an ERROR text, so there
    // is something to answer with when create fails.
    EXPECT_EQ(PhoneAccessCommand::create(nullptr, "+CSCS", ZB_AT_FORM_READ, {}), nullptr);
    EXPECT_EQ(PhoneAccessCommand::responseText(&unit, nullptr), "\r\nERROR\r\n");
    ClearSelectedCharacterSet(&unit);
    EXPECT_EQ(SelectedCharacterSet(&unit), kCharsetASCII) << "a unit that reconnects starts over";
}

TEST(HandsfreePhoneAccessTest, VoiceAssistantCommandsKeepTheUnitsState) {
    // A monitor and a manager of the test's own keep the rows away from the daemon's shared
    // manager, which the end of the test checks separately.
    testing::FakeMonitor monitor;
    VesperInfoManager manager(&monitor);
    Device unit(BdAddr{0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x62});
    // The rows build on one another. The first +ZQVEFM is answered OK but leaves no trace;
    // +KELVOXA with a readable state then records the unit, and from there on the values 1 and 2
    // stay. Malformed or missing values leave them as they were. 4294967296 is two to the power of
    // 32, one more than a uint32_t can hold.
    struct Case {
        const char* name;
        uint32_t form;
        std::vector<std::string> parameters;
        int vesperStatus; // what the assistant's state read answers
        bool vesperEnabled;
        std::string response;
        bool recorded;
        uint32_t eyesFree, audioState;
    } cases[] = {
        {"+ZQVEFM", ZB_AT_FORM_SET, {"1"}, 0, true, "\r\nOK\r\n", false, 0, 0}, // not recorded yet: kept nowhere
        {"+KELVOXA", ZB_AT_FORM_SET, {}, 1, true, "\r\nERROR\r\n", false, 0, 0},  // state unreadable
        {"+KELVOXA", ZB_AT_FORM_SET, {}, 0, false, "\r\n+KELVOXA:2\r\n\r\nOK\r\n", true, 0, 0},
        {"+KELVOXA", ZB_AT_FORM_SET, {}, 0, true, "\r\n+KELVOXA:1\r\n\r\nOK\r\n", true, 0, 0},
        {"+ZQVEFM", ZB_AT_FORM_SET, {"1"}, 0, true, "\r\nOK\r\n", true, 1, 0},
        {"+ZQVNRSTAT", ZB_AT_FORM_SET, {"2"}, 0, true, "\r\nOK\r\n", true, 1, 2},
        {"+ZQVEFM", ZB_AT_FORM_SET, {"x"}, 0, true, "\r\nERROR\r\n", true, 1, 2},
        {"+ZQVEFM", ZB_AT_FORM_SET, {}, 0, true, "\r\nERROR\r\n", true, 1, 2},
        {"+ZQVNRSTAT", ZB_AT_FORM_SET, {"4294967296"}, 0, true, "\r\nERROR\r\n", true, 1, 2},
        {"+ZQVNRSTAT", ZB_AT_FORM_READ, {}, 0, true, "\r\nERROR\r\n", true, 1, 2},
        {"+ZQVEFM", ZB_AT_FORM_SET, {"0"}, 0, true, "\r\nOK\r\n", true, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " form " + std::to_string(c.form));
        // The fake's answers must be in place before executeVesper runs, since +KELVOXA reads the
        // assistant's state during that call.
        monitor.vesperStatus = c.vesperStatus;
        monitor.vesperEnabled = c.vesperEnabled;
        PhoneAccessCommand* command = PhoneAccessCommand::create(&unit, c.name, c.form, c.parameters);
        ASSERT_NE(command, nullptr);
        // True says that the command belongs to the assistant, not that it succeeded: rows
        // answered with ERROR return true as well. The +CSCS command below gets false.
        EXPECT_TRUE(command->executeVesper(manager, &unit));
        EXPECT_EQ(PhoneAccessCommand::responseText(&unit, command), c.response);
        PhoneAccessCommand::destroy(command);
        // Checked after the command is destroyed, so the record has to live in the manager. The
        // two getters answer 0 for a unit that is not recorded.
        EXPECT_EQ(manager.hasDevice(&unit), c.recorded);
        EXPECT_EQ(manager.getEyesFreeMode(&unit), c.eyesFree);
        EXPECT_EQ(manager.getAudioState(&unit), c.audioState);
    }
    PhoneAccessCommand* other = PhoneAccessCommand::create(&unit, "+CSCS", ZB_AT_FORM_READ, {});
    EXPECT_FALSE(other->executeVesper(manager, &unit)) << "not one of them";
    PhoneAccessCommand::destroy(other);

    // The gateway's path answers them with the daemon's manager, which
    // records nobody it was not asked about.
    PhoneAccessCommand* set = PhoneAccessCommand::create(&unit, "+ZQVNRSTAT", ZB_AT_FORM_SET, {"3"});
    PhonebookAccessSession session;
    // execute takes no manager, unlike executeVesper above, so this goes to the shared one. The
    // unit is unknown there, and as in the first row the answer is OK while nothing is kept.
    set->execute(session, &unit);
    EXPECT_EQ(PhoneAccessCommand::responseText(&unit, set), "\r\nOK\r\n");
    PhoneAccessCommand::destroy(set);
    EXPECT_FALSE(VesperInfoManager::instance()->hasDevice(&unit));
}

// Synchronisation on: the phone books of the source, by index; names in
// the unit's character set.
TEST(HandsfreePhoneAccessTest, PhoneBookCommandsReadTheSourceOnceSyncIsOn) {
    Device unit(BdAddr{0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x62});
    // With the switch off the same commands are answered ERROR, as the character set test shows,
    // so it has to be set before the first row.
    unit.setPhonebookSyncEnabled(true);
    // The indexes run from 1 without gaps because the read callback turns an index into a vector
    // position. The entries cover an international number, a name with quotes and a name outside
    // ASCII.
    const std::vector<PhoneBookEntry> contacts = {{1, "4085550100", "My Number"}, {2, "+14085550101", "Ann \"A\" Zed"},
                                                  {3, "5550102", "Andr\xC3\xA9"}};
    PhoneBookSource source;
    // A negative size marks a storage that is not served, which is why selecting "MC" or "SM"
    // below is refused.
    source.size = [&](Device*, const std::string& storage) -> int32_t {
        return storage == "ME" ? int32_t(contacts.size()) : -1;
    };
    // Turns a range that starts at 1 and includes its end into iterators: 3 to 3 becomes begin + 2
    // up to begin + 3. It checks no bounds and relies on the command to do so, so a request for 3
    // to 9 must arrive as 3 to 3.
    source.read = [&](Device*, const std::string&, uint32_t first, uint32_t last) {
        return std::vector<PhoneBookEntry>(contacts.begin() + (first - 1), contacts.begin() + last);
    };
    // Matches names that begin with the text: "An" finds entries 2 and 3 but not "My Number".
    source.find = [&](Device*, const std::string& text) {
        std::vector<PhoneBookEntry> out;
        for (const auto& e : contacts)
            if (e.name.rfind(text, 0) == 0) out.push_back(e);
        return out;
    };
    // The source is shared by the commands and its callbacks refer to locals of this test, so it
    // is replaced by an empty one before the test returns.
    PhoneAccessCommand::setPhoneBookSource(source);
    // A number with a leading plus is given type 145, other numbers 129. Quotes inside a name are
    // left out because they would end the quoted field early. An index that parses but lies
    // outside the book, such as 0 or 4 of 3, is answered with +CME ERROR 21; text that is no
    // number or does not fit gets a plain ERROR.
    struct Case {
        const char* name;
        uint32_t form;
        std::vector<std::string> parameters;
        std::string response;
    } cases[] = {
        {"+CPBS", ZB_AT_FORM_TEST, {}, "\r\n+CPBS: (\"ME\",\"DC\",\"MC\",\"RC\")\r\n\r\nOK\r\n"},
        {"+CPBS", ZB_AT_FORM_READ, {}, "\r\n+CPBS: \"ME\",3,3\r\n\r\nOK\r\n"},
        {"+CPBS", ZB_AT_FORM_SET, {"\"MC\""}, "\r\nERROR\r\n"}, // not served to this unit
        {"+CPBS", ZB_AT_FORM_SET, {"\"SM\""}, "\r\nERROR\r\n"},
        {"+CPBS", ZB_AT_FORM_SET, {"\"ME\""}, "\r\nOK\r\n"},
        {"+CPBR", ZB_AT_FORM_TEST, {}, "\r\n+CPBR: (1-3),40,64\r\n\r\nOK\r\n"},
        {"+CPBR", ZB_AT_FORM_SET, {"2"}, "\r\n+CPBR: 2,\"+14085550101\",145,\"Ann A Zed\"\r\n\r\nOK\r\n"},
        {"+CPBR", ZB_AT_FORM_SET, {"3", "9"}, "\r\n+CPBR: 3,\"5550102\",129,\"Andr\xC3\xA9\"\r\n\r\nOK\r\n"},
        {"+CPBR", ZB_AT_FORM_SET, {"4"}, "\r\n+CME ERROR: 21\r\n"},
        {"+CPBR", ZB_AT_FORM_SET, {"0"}, "\r\n+CME ERROR: 21\r\n"},
        {"+CPBR", ZB_AT_FORM_SET, {"x"}, "\r\nERROR\r\n"},
        {"+CPBR", ZB_AT_FORM_SET, {"99999999999"}, "\r\nERROR\r\n"},
        {"+CPBF", ZB_AT_FORM_SET, {"\"An\""},
         "\r\n+CPBF: 2,\"+14085550101\",145,\"Ann A Zed\"\r\n\r\n+CPBF: 3,\"5550102\",129,\"Andr\xC3\xA9\"\r\n\r\nOK\r\n"},
        {"+CPBF", ZB_AT_FORM_SET, {"\"Zz\""}, "\r\nOK\r\n"},
    };
    // One session serves the whole table, since the selected storage lives in it. It starts on
    // "ME", as the READ before the first successful SET shows, and the refused selections leave it
    // there.
    PhonebookAccessSession session;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " form " + std::to_string(c.form));
        PhoneAccessCommand* command = PhoneAccessCommand::create(&unit, c.name, c.form, c.parameters);
        ASSERT_NE(command, nullptr);
        command->execute(session, &unit);
        EXPECT_EQ(PhoneAccessCommand::responseText(&unit, command), c.response);
        PhoneAccessCommand::destroy(command);
    }
    EXPECT_TRUE(unit.supportsPhonebookSync()) << "a unit that reads the phone book can take it";
    // UCS2: the name as hexadecimal UTF-16.
    SetSelectedCharacterSet(&unit, kCharsetUCS2);
    PhoneAccessCommand* command = PhoneAccessCommand::create(&unit, "+CPBR", ZB_AT_FORM_SET, {"3"});
    // The session still has "ME" selected, so the new character set is the one thing that differs
    // from the earlier read of entry 3. Four digits stand for each letter: 0041 for A, 00E9 for
    // the accented e.
    command->execute(session, &unit);
    EXPECT_EQ(PhoneAccessCommand::responseText(&unit, command),
              "\r\n+CPBR: 3,\"5550102\",129,\"0041006E0064007200E9\"\r\n\r\nOK\r\n");
    PhoneAccessCommand::destroy(command);
    ClearSelectedCharacterSet(&unit);
    PhoneAccessCommand::setPhoneBookSource({});
}

// What a unit may ask of the phone books beyond the plain reads: ranges
// outside the book, forms the commands do not take, the call lists (no
// search there), fields longer than AT+CPBR=? announces, and names beyond
// the 16-bit plane or broken in UCS2.
TEST(HandsfreePhoneAccessTest, PhoneBookRangesFormsAndLongFields) {
    Device unit(BdAddr{0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x63});
    unit.setPhonebookSyncEnabled(true);
    // Longer than the 40 and 64 characters the commands announce, so that cutting both fields can
    // be seen.
    const std::string longNumber(45, '7');
    const std::string longName(70, 'n');
    // The second name holds U+1F600 and U+10000, which need four bytes in UTF-8. The third has a
    // lead byte followed by a plain parenthesis and ends in the middle of a three-byte sequence.
    const std::vector<PhoneBookEntry> contacts = {
        {1, longNumber, longName}, {2, "5550102", "\xF0\x9F\x98\x80\xF0\x90\x80\x80!"}, {3, "5550103", "a\xC3(b\xE2\x82"}};
    // Notes the ranges that reach the source, so the test can tell a request refused beforehand
    // from one that was read and then failed.
    std::vector<std::pair<uint32_t, uint32_t>> reads;
    PhoneBookSource source;
    // Zero and a negative size differ: "DC" is served but empty and can be selected, while other
    // storages are not served.
    source.size = [&](Device*, const std::string& storage) -> int32_t {
        return storage == "ME" ? int32_t(contacts.size()) : storage == "DC" ? 0 : -1;
    };
    source.read = [&](Device*, const std::string&, uint32_t first, uint32_t last) {
        reads.emplace_back(first, last);
        return std::vector<PhoneBookEntry>(contacts.begin() + (first - 1), contacts.begin() + last);
    };
    // Finds the whole book whatever the text, so an ERROR for +CPBF cannot come from an empty
    // search result.
    source.find = [&](Device*, const std::string&) { return contacts; };
    PhoneAccessCommand::setPhoneBookSource(source);
    // Runs one command from creation to destruction and returns its response. The caller passes
    // the session, so it decides whether the storage selection carries over to the next command.
    auto ask = [&](PhonebookAccessSession& session, const char* name, uint32_t form,
                   const std::vector<std::string>& parameters) {
        PhoneAccessCommand* command = PhoneAccessCommand::create(&unit, name, form, parameters);
        EXPECT_NE(command, nullptr);
        // EXPECT_NE records a failure but does not stop, so this return keeps a null command from
        // being used.
        if (command == nullptr) return std::string();
        command->execute(session, &unit);
        std::string text = PhoneAccessCommand::responseText(&unit, command);
        PhoneAccessCommand::destroy(command);
        return text;
    };

    // A backwards range parses and is therefore an index error, 21, while "x", "-1" and a wrong
    // number of parameters fail as syntax. The TEST form of +CPBF does succeed; it is listed here
    // because it, too, must not read the source.
    struct Case {
        const char* name;
        uint32_t form;
        std::vector<std::string> parameters;
        std::string response;
    } refused[] = {
        {"+CPBR", ZB_AT_FORM_SET, {"3", "2"}, "\r\n+CME ERROR: 21\r\n"}, // the range backwards
        {"+CPBR", ZB_AT_FORM_SET, {"1", "2", "3"}, "\r\nERROR\r\n"},
        {"+CPBR", ZB_AT_FORM_SET, {}, "\r\nERROR\r\n"},
        {"+CPBR", ZB_AT_FORM_SET, {"1", "x"}, "\r\nERROR\r\n"},
        {"+CPBR", ZB_AT_FORM_SET, {"-1"}, "\r\nERROR\r\n"},
        {"+CPBR", ZB_AT_FORM_READ, {}, "\r\nERROR\r\n"},
        {"+CPBF", ZB_AT_FORM_READ, {}, "\r\nERROR\r\n"},
        {"+CPBF", ZB_AT_FORM_SET, {}, "\r\nERROR\r\n"},
        {"+CPBF", ZB_AT_FORM_TEST, {}, "\r\n+CPBF: 40,64\r\n\r\nOK\r\n"},
        {"+CLCC", ZB_AT_FORM_SET, {}, "\r\nERROR\r\n"}, // not a phone-access command of ours
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(std::string(c.name) + " form " + std::to_string(c.form) + " with " +
                     std::to_string(c.parameters.size()) + " parameters");
        // A new session for each row keeps a selection in one row from affecting the next.
        PhonebookAccessSession session;
        EXPECT_EQ(ask(session, c.name, c.form, c.parameters), c.response);
    }
    EXPECT_TRUE(reads.empty()) << "nothing is read for a refused request";

    // Fields are cut to the lengths AT+CPBR=? announced.
    PhonebookAccessSession session;
    EXPECT_EQ(ask(session, "+CPBR", ZB_AT_FORM_SET, {"1"}),
              "\r\n+CPBR: 1,\"" + longNumber.substr(0, 40) + "\",129,\"" + longName.substr(0, 64) + "\"\r\n\r\nOK\r\n");
    // UCS2: a character beyond the 16-bit plane as its surrogate pair; a
    // broken sequence as U+FFFD, the byte after it read again.
    SetSelectedCharacterSet(&unit, kCharsetUCS2);
    // U+1F600 less 0x10000 is 0xF600; its upper bits 0x3D give D83D and its lower ten bits 0x200
    // give DE00. In the third name the stray C3 becomes FFFD and the parenthesis after it is kept
    // as 0028, and the last two bytes become one FFFD each.
    EXPECT_EQ(ask(session, "+CPBR", ZB_AT_FORM_SET, {"2", "3"}),
              "\r\n+CPBR: 2,\"5550102\",129,\"D83DDE00D800DC000021\"\r\n"
              "\r\n+CPBR: 3,\"5550103\",129,\"0061FFFD00280062FFFDFFFD\"\r\n\r\nOK\r\n");
    ClearSelectedCharacterSet(&unit);

    // A call list can be selected and read, but names are found only among
    // the contacts.
    EXPECT_EQ(ask(session, "+CPBS", ZB_AT_FORM_SET, {"\"DC\""}), "\r\nOK\r\n");
    // The commands below must use this same session, because the selection is stored in it.
    EXPECT_EQ(session.storage, "DC");
    EXPECT_EQ(ask(session, "+CPBS", ZB_AT_FORM_READ, {}), "\r\n+CPBS: \"DC\",0,0\r\n\r\nOK\r\n");
    // An empty list still announces the range 1 to 1, although reading index 1 from it fails.
    EXPECT_EQ(ask(session, "+CPBR", ZB_AT_FORM_TEST, {}), "\r\n+CPBR: (1-1),40,64\r\n\r\nOK\r\n");
    EXPECT_EQ(ask(session, "+CPBR", ZB_AT_FORM_SET, {"1"}), "\r\n+CME ERROR: 21\r\n") << "an empty list";
    EXPECT_EQ(ask(session, "+CPBF", ZB_AT_FORM_SET, {"\"a\""}), "\r\nERROR\r\n");
    PhonebookAccessSession unserved;
    // Set by hand because +CPBS would refuse "MC". It shows that READ and TEST ask for the size
    // themselves and do not rely on an earlier selection having been checked.
    unserved.storage = "MC";
    EXPECT_EQ(ask(unserved, "+CPBS", ZB_AT_FORM_READ, {}), "\r\nERROR\r\n");
    EXPECT_EQ(ask(unserved, "+CPBR", ZB_AT_FORM_TEST, {}), "\r\nERROR\r\n");
    PhoneAccessCommand::setPhoneBookSource({});
}

// ---- Against the phone ----

class HandsfreeCallControlTest : public testing::DeviceTest {
protected:
    // The call centre is reset before the gateway starts listening, so calls left by an earlier
    // test are not reported to this one. The unit is tracked last, once the monitor has a
    // registration status.
    void SetUp() override {
        testing::DeviceTest::SetUp();
        ASSERT_TRUE(dt::reset());
        ASSERT_TRUE(testing::setPhoneSubscription("Kelp Mobile"));
        // The conference type outlives a test. Left at the three-party type that one test sets,
        // AT+CHLD=12 would be answered with 4 here.
        ASSERT_TRUE(cy::setConferenceCallType(std::string()));
        // The listener is added on the telephony queue, and sync returns once that is done, so
        // what the later steps trigger finds the gateway listening.
        GetTelephonyQueue()->sync([this] { TelephonyMonitor::instance()->addListener(&gateway); });
        ASSERT_TRUE(waitFor([] { return TelephonyMonitor::instance()->getRegistrationStatus() != nullptr; }));
        device = make();
        gateway.trackDevice(device.get(), kHandle);
        // The sound log is kept outside the fixture, so sounds of an earlier test would otherwise
        // show up in the DTMF checks.
        tessel::tonetoolkit::resetPlayedSounds();
    }
    void TearDown() override {
        // The gateway stops listening first, so removing the unit and resetting the call centre
        // cause no callbacks into it. Both gateway and device are members and are destroyed after
        // this method.
        GetTelephonyQueue()->sync([this] { TelephonyMonitor::instance()->removeListener(&gateway); });
        gateway.removeDevice(device.get(), kHandle);
        // The record source is shared by the process, so a test's source must not stay behind for
        // the next one.
        MemoryDialBook::setRecordSource(nullptr);
        dt::reset();
        testing::DeviceTest::TearDown();
    }

    // Commands run on the telephony queue, as the stack's events do.
    uint8_t run(const std::function<uint8_t()>& op) {
        uint8_t result = 0;
        // sync returns after the block has run, so capturing the local result by reference is
        // sound.
        GetTelephonyQueue()->sync([&] { result = op(); });
        return result;
    }
    // Packs a command as the stack would report it and returns the gateway's answer. The first
    // argument carries whatever number the kind needs: a memory position, the character of a DTMF
    // key or the AT+CHLD value.
    uint8_t event(uint32_t kind, uint32_t first = 0, std::string text = {}) {
        HandsfreeStackEvent e;
        e.kind = kind;
        e.handle = kHandle;
        e.first = first;
        e.text = std::move(text);
        return run([&] {
            // The gateway has two entry points. These four kinds go to the dialing one and the
            // rest to call control, so a new dialing kind has to be added to this test.
            return kind == ZB_HFAG_EVENT_DIAL || kind == ZB_HFAG_EVENT_DIAL_MEMORY || kind == ZB_HFAG_EVENT_REDIAL ||
                           kind == ZB_HFAG_EVENT_DTMF
                       ? gateway.handleDialingEvent(e)
                       : gateway.handleCallControlEvent(e);
        });
    }
    // Takes the digits after AT+CHLD= as one decimal number, so 12 stands for command 1 on call 2.
    uint8_t hold(uint32_t value) { return event(ZB_HFAG_EVENT_CALL_HOLD, value); }

    // Waits until the gateway's calls hold `count` calls and the update ran.
    bool callsAre(size_t count) {
        const bool seen = waitFor([&] { return gateway.state().calls().size() == count; });
        // An empty block returns when the work queued ahead of it is done. Without it a test could
        // see the new call count but old ring or setup values.
        GetTelephonyQueue()->sync([] {});
        return seen;
    }
    // The call centre's log runs from the last reset, so the counts grow during a test and include
    // requests made by earlier steps.
    std::vector<dt::Request> requestsOf(const std::string& op) {
        std::vector<dt::Request> out;
        for (const dt::Request& r : dt::requests())
            if (r.op == op) out.push_back(r);
        return out;
    }
    // An incoming call that is then answered.
    std::string activeCall(const std::string& number, size_t callsAfter = 1) {
        // Rings and answers at the call centre itself, so no "answer" request is logged.
        // callsAfter is the total expected once this call is active, which is why a second call
        // passes 2.
        const std::string uid = dt::addIncomingCall(number);
        EXPECT_TRUE(dt::answerCall(uid));
        EXPECT_TRUE(waitFor([&] {
            const CallList calls = gateway.state().calls();
            return calls.size() == callsAfter && calls.activeCount() >= 1;
        }));
        GetTelephonyQueue()->sync([] {});
        return uid;
    }
    // The source the gateway is expected to name in dial and answer requests, built from the
    // unit's address, so that the phone knows which device asked.
    std::string source() { return BDAddrText() + "-tsco"; }

    HandsfreeAudioGateway gateway;
    std::unique_ptr<Device> device;
};

TEST_F(HandsfreeCallControlTest, DialAndMemoryDialAnswerAsTheNumberAndTheBookAllow) {
    // An empty number is refused with 27 before the call centre is asked. Position 0 is refused
    // with 21, since the unit counts memory positions from 1.
    EXPECT_EQ(event(ZB_HFAG_EVENT_DIAL, 0, ""), 27) << "ATD; with no number";
    EXPECT_TRUE(requestsOf("dial").empty());
    EXPECT_EQ(event(ZB_HFAG_EVENT_DIAL_MEMORY, 0), 21) << "ATD>0;";

    EXPECT_EQ(event(ZB_HFAG_EVENT_DIAL, 0, "5551234"), kOk);
    auto dials = requestsOf("dial");
    ASSERT_EQ(dials.size(), 1u);
    EXPECT_EQ(dials[0].handle, "5551234");
    EXPECT_EQ(dials[0].source, source());

    // Four entries in the book: the fifth position holds none.
    MemoryDialBook::setRecordSource([](uint32_t position) -> std::optional<MemoryDialRecord> {
        // Positions here count from 0 while the unit counts from 1: ATD>2; asks for position 1 and
        // gets 5550002, and ATD>5; asks for position 4 and finds nothing.
        if (position >= 4) return std::nullopt;
        MemoryDialRecord record;
        record.phones.push_back({"mobile", 1, "555000" + std::to_string(position + 1)});
        // A second phone entry, so that the test can show the first one is dialled.
        record.phones.push_back({"work", 2, "5559999"});
        return record;
    });
    EXPECT_EQ(event(ZB_HFAG_EVENT_DIAL_MEMORY, 2), 21) << "phone-book sync is off for the unit";
    // The same request for position 2 is refused before this line and accepted after it, so the
    // switch is what decides.
    device->setPhonebookSyncEnabled(true);
    EXPECT_EQ(event(ZB_HFAG_EVENT_DIAL_MEMORY, 5), 21);
    EXPECT_EQ(event(ZB_HFAG_EVENT_DIAL_MEMORY, 2), kOk);
    dials = requestsOf("dial");
    // One dial for the plain number and one for the memory position; the refused attempts in
    // between added none.
    ASSERT_EQ(dials.size(), 2u);
    EXPECT_EQ(dials[1].handle, "5550002") << "the record's first phone entry";
}

// A dial the call centre took is a call in progress for the remote control
// (it stops sending media keys); a refused one is not.
TEST_F(HandsfreeCallControlTest, ADialTheCallCentreTakesIsACallInProgressForTheRemoteControl) {
    // The remote-control profile is shared by the process, so its mark is cleared at both ends of
    // the test.
    AVRCPProfile::instance()->setCallInProgress(false);
    // The mark is updated by way of the media queue. Each check first waits for that queue, or it
    // could read the value from before the command.
    GetMediaQueue()->sync([] {});
    EXPECT_EQ(event(ZB_HFAG_EVENT_DIAL, 0, ""), 27);
    EXPECT_EQ(event(ZB_HFAG_EVENT_DIAL_MEMORY, 0), 21);
    GetMediaQueue()->sync([] {});
    EXPECT_FALSE(AVRCPProfile::instance()->callInProgress());
    EXPECT_EQ(event(ZB_HFAG_EVENT_DIAL, 0, "5551234"), kOk);
    GetMediaQueue()->sync([] {});
    EXPECT_TRUE(AVRCPProfile::instance()->callInProgress());
    AVRCPProfile::instance()->setCallInProgress(false);
    GetMediaQueue()->sync([] {});
}

TEST_F(HandsfreeCallControlTest, RedialWithNoHistoryIsAMemoryFailure) {
    // No call history service answers here.
    EXPECT_EQ(event(ZB_HFAG_EVENT_REDIAL), 23);
    // The failure comes before a dial is tried, so an empty history cannot call a stray number.
    EXPECT_TRUE(requestsOf("dial").empty());
}

// A valid key plays its sound before the tone is sent. That is why '#' with no call returns 0 and
// is still in the sound log, while 'A' leaves nothing there.
TEST_F(HandsfreeCallControlTest, DtmfKeysPlayTheirSoundAndReachTheCall) {
    EXPECT_EQ(event(ZB_HFAG_EVENT_DTMF, 'A'), 0);
    EXPECT_TRUE(tessel::tonetoolkit::playedSounds().empty()) << "a refused key plays nothing";
    EXPECT_EQ(event(ZB_HFAG_EVENT_DTMF, '#'), 0) << "no call to send the tone to";
    EXPECT_EQ(tessel::tonetoolkit::playedSounds(), (std::vector<uint32_t>{1211}));
    const std::string uid = activeCall("5551234");
    EXPECT_EQ(event(ZB_HFAG_EVENT_DTMF, '0'), kOk);
    EXPECT_EQ(event(ZB_HFAG_EVENT_DTMF, '*'), kOk);
    // The log keeps growing: 1211 is from the '#' without a call, 1200 and 1210 are from '0' and
    // '*'.
    EXPECT_EQ(tessel::tonetoolkit::playedSounds(), (std::vector<uint32_t>{1211, 1200, 1210}));
    auto tones = requestsOf("dtmf");
    // The earlier '#' had no call to go to and so never became a request.
    ASSERT_EQ(tones.size(), 2u);
    EXPECT_EQ(tones[0].key, "0");
    EXPECT_EQ(tones[0].uid, uid);
}

// Answering clears the ring at once, but the call counts as present only after the call centre has
// reported it active. The ring type is therefore checked right after the command, and the call
// state after a wait.
TEST_F(HandsfreeCallControlTest, AnswerNeedsARingingCall) {
    EXPECT_EQ(event(ZB_HFAG_EVENT_ANSWER), 0);
    const std::string uid = dt::addIncomingCall("5551234", "Ann");
    ASSERT_TRUE(callsAre(1));
    EXPECT_EQ(gateway.state().callSetup(), 1);
    // Type 1 is an ordinary incoming call; a call waiting beside an active one has type 2.
    EXPECT_EQ(gateway.state().ringType(), 1);
    EXPECT_EQ(gateway.state().ringNumber(), "5551234");
    EXPECT_EQ(event(ZB_HFAG_EVENT_ANSWER), kOk);
    EXPECT_EQ(gateway.state().ringType(), 0) << "answering clears the ring";
    auto answers = requestsOf("answer");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].uid, uid);
    EXPECT_EQ(answers[0].source, source());
    ASSERT_TRUE(waitFor([&] { return gateway.state().callPresent(); }));
    EXPECT_EQ(gateway.state().callSetup(), 0);
}

// Goes through the cases in turn on one gateway, so the expected counts add up. A ringing call
// alone is rejected by its identifier, whereas beside an active call the current call is ended
// with disconnectCurrentAndActivateHeld.
TEST_F(HandsfreeCallControlTest, HangUpActsOnTheCallsItFinds) {
    EXPECT_EQ(event(ZB_HFAG_EVENT_HANG_UP), 0) << "nothing to hang up";

    // One incoming call: rejected.
    const std::string ringing = dt::addIncomingCall("5551234");
    ASSERT_TRUE(callsAre(1));
    EXPECT_EQ(event(ZB_HFAG_EVENT_HANG_UP), kOk);
    auto ends = requestsOf("disconnect");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].uid, ringing);
    // The rejected call must be gone before the next one starts, or activeCall would see two calls
    // and wait for one in vain.
    ASSERT_TRUE(callsAre(0));

    // While the virtual call gives way to a real one, AT+CHUP does nothing.
    GetTelephonyQueue()->sync([&] { gateway.state().setIgnoreChup(true); });
    const std::string active = activeCall("5552222");
    EXPECT_EQ(event(ZB_HFAG_EVENT_HANG_UP), kOk);
    // Still the one request from the rejection above: the unit is told OK, but the active call is
    // left alone.
    EXPECT_EQ(requestsOf("disconnect").size(), 1u);
    // The mark has to come down again, or the next AT+CHUP would be swallowed as well.
    GetTelephonyQueue()->sync([&] { gateway.state().setIgnoreChup(false); });

    // Active and incoming: the active call goes, not the ringing one.
    dt::addIncomingCall("5553333");
    ASSERT_TRUE(callsAre(2));
    EXPECT_EQ(event(ZB_HFAG_EVENT_HANG_UP), kOk);
    EXPECT_EQ(requestsOf("disconnect").size(), 1u);
    EXPECT_EQ(requestsOf("disconnectCurrentAndActivateHeld").size(), 1u);
    // The unit's state remembers that the hang-up came from the unit itself.
    EXPECT_TRUE(gateway.deviceStateForHandle(kHandle)->hungUpByDevice());
    (void)active;
}

// The mark is set by hand and the call centre has no call. The unit must still hear OK, because
// from its side there was a call to end, and no request may go to the phone.
TEST_F(HandsfreeCallControlTest, HangUpOfThePresentedVirtualCallIsAcknowledged) {
    GetTelephonyQueue()->sync([&] { gateway.state().setVirtualCallActive(true); });
    EXPECT_EQ(event(ZB_HFAG_EVENT_HANG_UP), kOk);
    EXPECT_TRUE(requestsOf("disconnect").empty());
}

TEST_F(HandsfreeCallControlTest, ChldValuesAreDecodedByTheirDigits) {
    // A value of two digits is a command and a call index: 27 is command 2 on call 7, and 45 fails
    // for its command whatever the index. An index of 0 names the lowest call, so 10 also fails
    // with 21 when there are no calls.
    struct Case {
        uint32_t value;
        uint8_t result;
    } cases[] = {
        {4, 4},  {5, 4},  {9, 4},   {30, 4}, {45, 4}, // transfer, unknown values and commands
        {0, 0},  {1, 0},  {2, 0},   {3, 0},           // nothing to act on
        {10, 21}, {12, 21}, {27, 21},                 // no call with the index
    };
    for (const Case& c : cases) EXPECT_EQ(hold(c.value), c.result) << "AT+CHLD=" << c.value;
    ASSERT_TRUE(cy::setConferenceCallType(std::string(cy::kCYConferenceCallTypeThreeParty)));
    // The same value gave 21 in the table above. The conference type is therefore tested before
    // the call is looked up.
    EXPECT_EQ(hold(12), 4) << "no three-way calling";
    EXPECT_EQ(hold(22), 4);
    EXPECT_TRUE(dt::requests().empty());
}

// A unit refers to calls by the indexes it was last sent, which may differ from the current ones.
// The test gives the first call index 2 in the sent list while the second call has index 2 in the
// current list, so the identifier in the request tells which list was used.
TEST_F(HandsfreeCallControlTest, ChldByIndexLooksInTheLastListedCallsFirst) {
    const std::string first = activeCall("5551111");
    const std::string second = dt::addIncomingCall("5552222");
    ASSERT_TRUE(callsAre(2));
    const CallList current = gateway.state().calls();
    ASSERT_EQ(current.size(), 2u);
    // Looks the call up by its index, as its place in the list is not what the unit refers to.
    const auto a = std::find_if(current.begin(), current.end(), [](const BT::CallInfo& c) { return c.index == 1; });
    ASSERT_NE(a, current.end());

    // The last +CLCC listed the first call as index 2: AT+CHLD=12 means it.
    BT::CallInfo listed = *a;
    // Just the index of the copy changes. The identifier stays that of the first call, and the
    // request to end it is made by identifier.
    listed.index = 2;
    GetTelephonyQueue()->sync([&] { gateway.state().setSentCalls(listOf({listed})); });
    EXPECT_EQ(hold(12), kOk);
    auto ends = requestsOf("disconnect");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].uid, first);

    // Not listed: the current calls are searched; index 0 means the lowest.
    GetTelephonyQueue()->sync([&] { gateway.state().setSentCalls(CallList()); });
    // Command 1 on call 3, which is in neither list.
    EXPECT_EQ(hold(13), 21);
    EXPECT_EQ(hold(10), kOk) << "the second call, index 2, is the lowest left";
    ends = requestsOf("disconnect");
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[1].uid, second);
}

// AT+CHLD=2 needs a call to swap or hold, so a lone call still being set up in either direction
// answers 3. AT+CHLD=1 with a ringing call finds nothing to release and answers 0, while AT+CHLD=0
// rejects that call.
TEST_F(HandsfreeCallControlTest, ChldTwoDuringCallSetupIsNotAllowed) {
    dt::addOutgoingCall("5551234");
    ASSERT_TRUE(callsAre(1));
    EXPECT_EQ(gateway.state().callSetup(), 2);
    EXPECT_EQ(hold(2), 3) << "dialing, no waiting call";
    // Drops the outgoing call and the request log together, so the single "disconnect" expected at
    // the end belongs to AT+CHLD=0.
    dt::reset();
    ASSERT_TRUE(callsAre(0));
    dt::addIncomingCall("5559876");
    ASSERT_TRUE(callsAre(1));
    EXPECT_EQ(hold(2), 3) << "incoming, no waiting call";
    EXPECT_EQ(hold(1), 0) << "no outgoing call to release";
    EXPECT_EQ(hold(0), kOk) << "AT+CHLD=0 rejects the ringing call";
    EXPECT_EQ(requestsOf("disconnect").size(), 1u);
}

TEST_F(HandsfreeCallControlTest, AWaitingCallIsHeldOrAnsweredByChld) {
    // Lets the call centre hold the active call while it answers the waiting one; the held value
    // of 1 expected below depends on it.
    ASSERT_TRUE(dt::setHoldAndAnswerAllowed(true));
    activeCall("5551111");
    dt::addIncomingCall("5552222", "Bo");
    ASSERT_TRUE(callsAre(2));
    // A call is present and another is being set up at the same time: the active call gives the
    // first value and the waiting one the second.
    EXPECT_TRUE(gateway.state().callPresent());
    EXPECT_EQ(gateway.state().callSetup(), 1);
    EXPECT_EQ(gateway.state().ringType(), 2) << "call waiting";
    EXPECT_EQ(gateway.state().ringName(), "Bo");
    EXPECT_EQ(hold(2), kOk);
    auto answers = requestsOf("answer");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].source, source());
    // The answer with hold: one active, one held.
    ASSERT_TRUE(waitFor([&] { return gateway.state().heldStatus() == 1; }));
    // The ring has to end when the waiting call is answered by AT+CHLD=2, just as it does for a
    // plain answer.
    EXPECT_EQ(gateway.state().ringType(), 0);
    EXPECT_EQ(hold(3), kOk) << "add the held call";
}

// A call the unit put on hold alone is ended by AT+CHUP or AT+CHLD=0.
TEST_F(HandsfreeCallControlTest, TheOnlyHeldCallIsEndedByHangUpOrChldZero) {
    // Both commands are sent with the value 0, which makes the second one AT+CHLD=0.
    for (const uint32_t kind : {uint32_t(ZB_HFAG_EVENT_HANG_UP), uint32_t(ZB_HFAG_EVENT_CALL_HOLD)}) {
        SCOPED_TRACE(kind == ZB_HFAG_EVENT_HANG_UP ? "AT+CHUP" : "AT+CHLD=0");
        // Clears the calls and the log of the first pass, so that the second finds one call and
        // one request of its own.
        ASSERT_TRUE(dt::reset());
        ASSERT_TRUE(callsAre(0));
        const std::string uid = activeCall("5551111");
        // With a single active call, AT+CHLD=2 just puts it on hold. That gives a held value of 2,
        // the state this test needs.
        EXPECT_EQ(hold(2), kOk);
        ASSERT_TRUE(waitFor([&] { return gateway.state().heldStatus() == 2; })) << "held, no active call";
        EXPECT_EQ(event(kind, 0), kOk);
        const auto ends = requestsOf("disconnect");
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(ends[0].uid, uid);
        EXPECT_TRUE(callsAre(0));
    }
}

// AT+CHLD=1 ends the active call, or the call being dialled.
TEST_F(HandsfreeCallControlTest, ChldOneEndsTheActiveOrTheDialledCall) {
    activeCall("5551111");
    EXPECT_EQ(hold(1), kOk);
    // An active call is ended by the request that also brings back a held one. The dialled call
    // below is ended by its identifier instead, so the "disconnect" log holds that one entry.
    EXPECT_EQ(requestsOf("disconnectCurrentAndActivateHeld").size(), 1u);
    // The first call must have left the gateway's list before the outgoing one is added, or the
    // setup value below would be read beside an old call.
    ASSERT_TRUE(callsAre(0));

    const std::string dialled = dt::addOutgoingCall("5559876");
    ASSERT_TRUE(callsAre(1));
    EXPECT_EQ(gateway.state().callSetup(), 2);
    EXPECT_EQ(hold(1), kOk);
    const auto ends = requestsOf("disconnect");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].uid, dialled);
}

// Without calls both start and end are accepted. An end is refused while a call rings and a start
// is refused during a call, so a unit cannot change voice recognition in the middle of either.
TEST_F(HandsfreeCallControlTest, VoiceRecognitionIsRefusedAroundCalls) {
    EXPECT_EQ(run([&] { return gateway.handleVoiceRecognition(kHandle, true); }), kOk);
    HandsfreeDeviceState* unit = gateway.deviceStateForHandle(kHandle);
    EXPECT_TRUE(unit->voiceCommandActive());
    // The request is marked as pending as soon as the unit asks for it, without waiting for
    // recognition to begin.
    EXPECT_TRUE(unit->voiceCommandPending());
    EXPECT_EQ(run([&] { return gateway.handleVoiceRecognition(kHandle, false); }), kOk);
    EXPECT_EQ(run([&] { return gateway.handleVoiceRecognition(9, false); }), 0) << "no such unit";

    const std::string ringing = dt::addIncomingCall("5551234");
    ASSERT_TRUE(callsAre(1));
    EXPECT_EQ(run([&] { return gateway.handleVoiceRecognition(kHandle, false); }), 0) << "an end while ringing";
    dt::answerCall(ringing);
    ASSERT_TRUE(waitFor([&] { return gateway.state().callPresent(); }));
    // callPresent may already be true while the update that set it is still running; this waits
    // for the rest of it.
    GetTelephonyQueue()->sync([] {});
    EXPECT_EQ(run([&] { return gateway.handleVoiceRecognition(kHandle, true); }), 0) << "a start during a call";
}

TEST_F(HandsfreeCallControlTest, IndicatorsSwitchesAndQueries) {
    // Indicator 1 is enhanced safety and 2 is the battery level; 3 is not known to the gateway.
    EXPECT_EQ(run([&] { return gateway.handleHfIndicator(kHandle, 3, 1); }), 0) << "unknown assigned number";
    EXPECT_EQ(run([&] { return gateway.handleHfIndicator(kHandle, 1, 1); }), kOk);
    // The battery level comes from the unit: a value above 100 is refused
    // and leaves the device's level alone.
    int32_t level = -1;
    // The answer is not checked, as it depends on the accessory side; the level stored on the
    // device is what counts here.
    run([&] { return gateway.handleHfIndicator(kHandle, 2, 80); });
    ASSERT_EQ(device->getBatteryLevel(&level), 0);
    EXPECT_EQ(level, 80);
    EXPECT_EQ(run([&] { return gateway.handleHfIndicator(kHandle, 2, 101); }), 0);
    // Converted to a signed number this would be -1 and pass a plain "not above 100" test, so it
    // has to be refused while still unsigned.
    EXPECT_EQ(run([&] { return gateway.handleHfIndicator(kHandle, 2, 0xFFFFFFFFu); }), 0);
    ASSERT_EQ(device->getBatteryLevel(&level), 0);
    EXPECT_EQ(level, 80);
    EXPECT_EQ(run([&] { return gateway.setCallWaitingNotification(kHandle, true); }), kOk);
    EXPECT_TRUE(gateway.deviceStateForHandle(kHandle)->callWaitingEnabled());
    // Handle 7 belongs to no unit, so there is no state to change and the answer is 0.
    EXPECT_EQ(run([&] { return gateway.setCallWaitingNotification(7, true); }), 0);
    EXPECT_EQ(run([&] { return gateway.disableEchoCancellation(kHandle); }), kOk);
    EXPECT_TRUE(gateway.deviceStateForHandle(kHandle)->ecnrDisabled());
    EXPECT_EQ(run([&] { return gateway.disableEchoCancellation(7); }), 0);

    // AT+CNUM without a known number is a bare "OK".
    ASSERT_TRUE(cy::removeSubscriptions());
    EXPECT_EQ(run([&] { return gateway.sendSubscriberNumber(kHandle); }), kOk);
}

// Every key of the DTMF set plays its own sound; any other is refused
// before a sound is played.
TEST_F(HandsfreeCallControlTest, EachDtmfKeyPlaysItsOwnSound) {
    // A digit n plays 1200 + n, so '5' gives 1205; the star and the hash follow with 1210 and
    // 1211. The characters '/' and ':' stand directly before '0' and after '9', so they catch a
    // range check that is off by one.
    struct Case {
        char key;
        uint32_t sound; // 0: refused
    } cases[] = {
        {'0', 1200}, {'1', 1201}, {'5', 1205}, {'9', 1209}, {'*', 1210}, {'#', 1211},
        {'/', 0},    {':', 0},    {'A', 0},    {'D', 0},    {'a', 0},    {'+', 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("key ") + c.key);
        // Emptied for each key, so the comparison below sees the sound of this key alone.
        tessel::tonetoolkit::resetPlayedSounds();
        // No call to carry the tone: the answer is a failure either way.
        EXPECT_EQ(event(ZB_HFAG_EVENT_DTMF, uint32_t(c.key)), 0);
        if (c.sound == 0) EXPECT_TRUE(tessel::tonetoolkit::playedSounds().empty());
        else EXPECT_EQ(tessel::tonetoolkit::playedSounds(), (std::vector<uint32_t>{c.sound}));
    }
    // Neither the valid keys nor the refused ones reached the call centre, since there was no
    // call.
    EXPECT_TRUE(requestsOf("dtmf").empty());
}

// The unit's battery indicator is a percentage: 0 and 100 are levels, a
// value above is refused and leaves the level alone. (No accessory side
// answers here, so an accepted level is answered as a failure too.)
TEST_F(HandsfreeCallControlTest, TheUnitsBatteryLevelIsTakenFromZeroToOneHundred) {
    // Pairs of the value sent and the level expected afterwards. The order matters: 101 leaves the
    // 0 set just before it, and 1000 leaves 57.
    const std::pair<uint32_t, int32_t> cases[] = {{100, 100}, {0, 0}, {101, 0}, {57, 57}, {1000, 57}};
    for (const auto& [value, levelAfter] : cases) {
        SCOPED_TRACE(value);
        // A plain copy, because C++17 does not let a lambda capture a structured binding.
        const uint32_t sent = value;
        run([&] { return gateway.handleHfIndicator(kHandle, 2, sent); });
        // Starts at a value that is no level, so a getter that wrote nothing would not pass
        // unnoticed.
        int32_t level = -1;
        ASSERT_EQ(device->getBatteryLevel(&level), 0);
        EXPECT_EQ(level, levelAfter);
    }
    EXPECT_EQ(run([&] { return gateway.handleHfIndicator(9, 2, 50); }), 0) << "no such unit";
}

// AT+CHLD=2x takes call x out of the conference; AT+CHLD=1x ends it.
TEST_F(HandsfreeCallControlTest, ChldWithAnIndexActsOnThatCallOfTheConference) {
    const std::string first = activeCall("5551111");
    // The second call is waited for with a total of two, since the first stays in the list.
    const std::string second = activeCall("5552222", 2);
    ASSERT_TRUE(dt::setConferenced(first, true));
    ASSERT_TRUE(dt::setConferenced(second, true));
    // The two flags are set one after the other, so the gateway may see a conference of one for a
    // moment. The test waits until both calls carry the flag before it sends a command.
    ASSERT_TRUE(waitFor([&] {
        const CallList calls = gateway.state().calls();
        return std::all_of(calls.begin(), calls.end(), [](const BT::CallInfo& c) { return c.conferenced; });
    }));
    GetTelephonyQueue()->sync([] {});

    EXPECT_EQ(hold(22), kOk);
    EXPECT_TRUE(requestsOf("disconnect").empty()) << "a private conference ends no call";
    auto ungroups = requestsOf("ungroup");
    ASSERT_EQ(ungroups.size(), 1u);
    EXPECT_EQ(ungroups[0].uid, second) << "the call of index 2";

    EXPECT_EQ(hold(11), kOk);
    // The count is unchanged from the step before, so ending a call of the conference does not
    // also ungroup it.
    EXPECT_EQ(requestsOf("ungroup").size(), 1u);
    auto ends = requestsOf("disconnect");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].uid, first) << "the call of index 1";
}

// An incoming call the caller gives up stops ringing at the units.
TEST_F(HandsfreeCallControlTest, ACallTheCallerEndsStopsTheRing) {
    const std::string uid = dt::addIncomingCall("5551234", "Ann");
    ASSERT_TRUE(callsAre(1));
    EXPECT_EQ(gateway.state().ringType(), 1);
    // The call centre ends the call and the unit sends no command, so what follows is the
    // gateway's reaction to the changed call list alone.
    ASSERT_TRUE(dt::endCall(uid));
    ASSERT_TRUE(callsAre(0));
    EXPECT_EQ(gateway.state().ringType(), 0);
    // The number goes together with the ring type, so a later ring cannot show the previous
    // caller.
    EXPECT_EQ(gateway.state().ringNumber(), "");
    EXPECT_EQ(gateway.state().callSetup(), 0);
}

// Names go to a unit in the character set it chose; a UTF-8 unit whose
// database entry asks for it gets them as hexadecimal.
TEST_F(HandsfreeCallControlTest, NamesGoInTheUnitsCharacterSet) {
    const std::string name = "Andr\xC3\xA9";
    EXPECT_EQ(gateway.convertNameForDevice(name, device.get()), "Andr?") << "IRA until the unit chooses";
    SetSelectedCharacterSet(device.get(), kCharsetUTF8);
    EXPECT_EQ(gateway.convertNameForDevice(name, device.get()), name);
    DeviceDatabaseEntry entry;
    // Property bit 9 changes the UTF-8 result from plain text to hexadecimal: the six bytes of the
    // name become 416E6472C3A9.
    entry.setBooleanProperties(1u << 9);
    device->addDeviceDatabaseEntry(entry);
    EXPECT_EQ(gateway.convertNameForDevice(name, device.get()), "416E6472C3A9");
    SetSelectedCharacterSet(device.get(), kCharsetUCS2);
    // UCS2 is hexadecimal with or without that property, and uses four digits per letter instead
    // of two per byte.
    EXPECT_EQ(gateway.convertNameForDevice(name, device.get()), "0041006E0064007200E9");
    ClearSelectedCharacterSet(device.get());
    // Without a device there is no selected set, and the name is converted as for a unit that has
    // not chosen one.
    EXPECT_EQ(gateway.convertNameForDevice(name, nullptr), "Andr?");
}

TEST_F(HandsfreeCallControlTest, NoCallListIsSentWhileTheVirtualCallIsLeft) {
    // A made-up call with index 3 serves as a marker: if it is still in the sent list, the listing
    // was skipped; if it is gone, the listing ran.
    const CallList listed = listOf({makeCall(3, kCallStateActive, false)});
    GetTelephonyQueue()->sync([&] {
        gateway.state().setSentCalls(listed);
        gateway.state().setLeavingVirtualCall(true);
    });
    EXPECT_EQ(event(ZB_HFAG_EVENT_LIST_CALLS), kOk);
    EXPECT_EQ(gateway.state().sentCalls().size(), 1u) << "the last list stays";
    GetTelephonyQueue()->sync([&] { gateway.state().setLeavingVirtualCall(false); });
    // No stack: the first entry fails, the listing ends, "OK" all the same.
    EXPECT_EQ(event(ZB_HFAG_EVENT_LIST_CALLS), kOk);
    // The list is cleared when a listing starts, and as no entry was sent, AT+CHLD with an index
    // would now search the current calls.
    EXPECT_TRUE(gateway.state().sentCalls().empty());
}

// While the virtual call gives way to a real one, AT+CLCC lists nothing
// new, whichever of the two marks is up.
TEST_F(HandsfreeCallControlTest, NoCallListIsSentWhileHangUpIsIgnored) {
    const CallList listed = listOf({makeCall(3, kCallStateActive, false)});
    GetTelephonyQueue()->sync([&] {
        gateway.state().setSentCalls(listed);
        // Here the leaving mark stays down, so this shows that the hang-up mark alone is enough to
        // hold back the list.
        gateway.state().setIgnoreChup(true);
    });
    EXPECT_EQ(event(ZB_HFAG_EVENT_LIST_CALLS), kOk);
    EXPECT_EQ(gateway.state().sentCalls().size(), 1u) << "the last list stays";
    GetTelephonyQueue()->sync([&] { gateway.state().setIgnoreChup(false); });
    EXPECT_EQ(event(ZB_HFAG_EVENT_LIST_CALLS), kOk);
    EXPECT_TRUE(gateway.state().sentCalls().empty());
}

// AT+CCWA turns the unit's call-waiting notification on and off.
TEST_F(HandsfreeCallControlTest, CallWaitingNotificationFollowsTheUnitsSwitch) {
    // The repeated false shows that the value is set and not toggled: a toggle would turn the
    // notification on again at the third step.
    for (const bool enable : {true, false, false, true, false}) {
        EXPECT_EQ(run([&] { return gateway.setCallWaitingNotification(kHandle, enable); }), kOk);
        EXPECT_EQ(gateway.deviceStateForHandle(kHandle)->callWaitingEnabled(), enable);
    }
}

// AT+CHLD=10 with no call list sent names the call of the lowest index.
TEST_F(HandsfreeCallControlTest, ChldOneZeroEndsTheLowestIndexedCall) {
    const std::string first = activeCall("5551111");
    dt::addIncomingCall("5552222");
    ASSERT_TRUE(callsAre(2));
    // Command 1 with index 0. The first call is active and the second is still ringing, yet the
    // choice goes by the lower index.
    EXPECT_EQ(hold(10), kOk);
    const auto ends = requestsOf("disconnect");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].uid, first) << "index 1, not 2";
}

// The gateway reports a present call although the call centre has none. Leaving it takes back the
// present call and both marks within the same block, because no real call is waiting to take its
// place.
TEST_F(HandsfreeCallControlTest, TheVirtualCallIsPresentedAndLeft) {
    GetTelephonyQueue()->sync([&] { gateway.setUpVirtualCall(); });
    EXPECT_TRUE(gateway.state().virtualCallActive());
    EXPECT_TRUE(gateway.state().callPresent()) << "the units see a call";
    EXPECT_EQ(gateway.state().callSetup(), 0);
    GetTelephonyQueue()->sync([&] { gateway.cleanUpVirtualCall(); });
    EXPECT_FALSE(gateway.state().virtualCallActive());
    EXPECT_FALSE(gateway.state().callPresent());
    EXPECT_FALSE(gateway.state().leavingVirtualCall());
    EXPECT_FALSE(gateway.state().ignoreChup()) << "no real call followed";
}

// The incoming call ends the virtual one without being told to. For a time the unit may still send
// AT+CHUP for the virtual call, and the ignore mark keeps that from rejecting the real one; the
// test waits for the mark to go down again.
TEST_F(HandsfreeCallControlTest, ARealCallAfterTheVirtualCallIgnoresHangUpForAWhile) {
    GetTelephonyQueue()->sync([&] { gateway.setUpVirtualCall(); });
    ASSERT_TRUE(gateway.state().virtualCallActive());
    dt::addIncomingCall("5551234");
    // The ring comes after the pause that follows the virtual call.
    ASSERT_TRUE(waitFor([&] { return gateway.state().ringType() == 1; }));
    // The virtual call is gone by the time the real one rings, so the unit is not shown both at
    // once.
    EXPECT_FALSE(gateway.state().virtualCallActive());
    EXPECT_EQ(gateway.state().callSetup(), 1);
    // The ignore window closes once its task runs.
    ASSERT_TRUE(waitFor([&] { return !gateway.state().ignoreChup(); }));
    EXPECT_FALSE(gateway.state().leavingVirtualCall());
}

// A battery percentage becomes a step from 0 to 5: 100 gives 5 and 19 gives 1, so it is not a
// plain division by 20, which would give 0.
TEST_F(HandsfreeCallControlTest, NetworkIndicatorsKeepTheirValues) {
    GetTelephonyQueue()->sync([&] { gateway.updateIndicators(3, 100, nullptr); });
    EXPECT_EQ(gateway.state().signalLevel(), 3);
    EXPECT_EQ(gateway.state().batteryLevel(), 5);
    // An empty signal means no news, so the 3 from the first update has to stay while the battery
    // changes.
    GetTelephonyQueue()->sync([&] { gateway.updateIndicators(std::nullopt, 19, nullptr); });
    EXPECT_EQ(gateway.state().batteryLevel(), 1);
    EXPECT_EQ(gateway.state().signalLevel(), 3);
    GetTelephonyQueue()->sync([&] { gateway.operatorStatusChanged(); });
    // The name comes from the subscription that SetUp gave the phone.
    EXPECT_EQ(gateway.state().operatorName(), "Kelp Mobile");
}

} // namespace
} // namespace kelp
