// The PBAP agent against the stand-in phone-book service (a process of its
// own): the messages it sends, the window, the replies it reads and its
// defaults for what a reply lacks.
#include "bluetooth/server/services/phonebook/pbap_agent.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/base/paths.h"
#include "platform/primlib/plist.h"
#include "platform/testing/helper_process.h"

namespace kelp {
namespace {

namespace prim = tessel::prim;
namespace hw = tessel::hopwire;

// Drives PBAPAgent against a helper process and checks both ends of the exchange. serve() writes
// the history to a file, starts the helper on it and waits for its ready line; a test then opens
// an agent on one list and window and calls it. The helper prints a line for each message it gets,
// and received() takes these lines in the order they were printed, so a test that reads them must
// follow the order of sending. Agents are ended with shutdown(), and TearDown kills a helper that
// is still held. The last test reads replies made in place and needs no helper.
class PBAPAgentTest : public ::testing::Test {
protected:
    // Starts the service over `history` and waits until it listens.
    void serve(const prim::Ref<prim::Dictionary>& history) {
        // The counter outlives the fixture, so each start in this process gets a file of its own,
        // also when one test calls serve() twice.
        static int serial = 0;
        path_ = tessel::paths::runDir() / ("pbap-history-" + std::to_string(++serial) + ".plist");
        ASSERT_TRUE(prim::writePlistFile(path_, *history, prim::PlistFormat::XML));
        service_.emplace("kelpserv-pbap-test", std::vector<std::string>{"--history", path_.string()},
                         std::nullopt, tessel::testing::HelperProcess::Output::Standard, std::string());
        ASSERT_EQ(service_->readLine(), "ready");
    }
    void TearDown() override {
        // service_ is empty when serve() was not reached.
        if (service_) service_->kill();
    }
    // The next message the service received.
    std::string received() { return service_->readLine(); }

    std::filesystem::path path_;
    std::optional<tessel::testing::HelperProcess> service_;
};

// The first outgoing entry has every field and the second only a caller, which serves the tests of
// full replies and of defaults.
prim::Ref<prim::Dictionary> outgoingHistory() {
    return prim::dict(
        {{"Outgoing",
          prim::array({prim::dict({{"kLegacyIdentifier", 42},
                                   {"kCallerId", "+14085551234"},
                                   {"kStatus", "Outgoing"},
                                   {"kDate", 1700000000.5},
                                   {"kLabel", "mobile"},
                                   {"kProviderIdentifier", "com.example.voip"}}),
                       prim::dict({{"kCallerId", "5551000"}})})},
         {"TelephonyMissed", prim::array({prim::dict({{"kCallerId", "1"}}), prim::dict({{"kCallerId", "2"}}),
                                          prim::dict({{"kCallerId", "3"}})})}});
}

TEST_F(PBAPAgentTest, OpensTheListAndReadsItsEntries) {
    ASSERT_NO_FATAL_FAILURE(serve(outgoingHistory()));
    PBAPAgent* agent = PBAPAgent::open(kRecentCallsLastOutgoing, 0, 1);
    ASSERT_NE(agent, nullptr);
    // The list has two entries, but the window has room for one.
    EXPECT_EQ(agent->getSize(), 1);
    // The agent sends Open with the list and window before its first question. The helper does not
    // answer it.
    EXPECT_EQ(received(), "received Open Outgoing 0 1");
    EXPECT_EQ(received(), "received GetSize -");
    RecentCall call = agent->getRecentCall(0);
    EXPECT_EQ(received(), "received GetRecentCall 0");
    EXPECT_EQ(call.legacyIdentifier, 42u);
    EXPECT_EQ(call.callerId, "+14085551234");
    EXPECT_EQ(call.status, "Outgoing");
    // The date travels as seconds since 2001 and comes back as nanoseconds since 1970. The half
    // second of 1700000000.5 is kept as 500000000 nanoseconds.
    EXPECT_EQ(call.date, 1700000000500000000ll);
    EXPECT_EQ(call.label, "mobile");
    EXPECT_EQ(call.providerIdentifier, "com.example.voip");
    agent->shutdown();
}

TEST_F(PBAPAgentTest, AReplyWithoutFieldsGivesTheDefaults) {
    ASSERT_NO_FATAL_FAILURE(serve(outgoingHistory()));
    PBAPAgent* agent = PBAPAgent::open(kRecentCallsLastOutgoing, 1, kPBAPWholeList);
    ASSERT_NE(agent, nullptr);
    EXPECT_EQ(agent->getSize(), 1);
    // The index counts from the start of the window, so 0 with offset 1 is the second entry of the
    // list.
    RecentCall call = agent->getRecentCall(0);
    EXPECT_EQ(call.callerId, "5551000");
    EXPECT_EQ(call.legacyIdentifier, 0u);
    EXPECT_EQ(call.date, 0);
    EXPECT_EQ(call.status, "");
    EXPECT_EQ(call.label, "");
    EXPECT_EQ(call.providerIdentifier, "");
    // Past the window: an empty reply.
    EXPECT_EQ(agent->getRecentCall(5).callerId, "");
    agent->shutdown();
}

TEST_F(PBAPAgentTest, WindowsOfEachKind) {
    ASSERT_NO_FATAL_FAILURE(serve(outgoingHistory()));
    // The open text shows the list name and window sent for each kind. Three missed calls with
    // offset 1 and length 1 give size 1, offset 5 gives 0, and kinds without a list in the history
    // also give 0.
    struct Case {
        int32_t kind;
        uint64_t offset, count;
        int32_t size;
        const char* open;
    } cases[] = {
        {kRecentCallsMissed, 0, kPBAPWholeList, 3, "received Open TelephonyMissed 0 4294967295"},
        {kRecentCallsMissed, 1, 1, 1, "received Open TelephonyMissed 1 1"},
        {kRecentCallsMissed, 5, 2, 0, "received Open TelephonyMissed 5 2"},
        {kRecentCallsIncoming, 0, 10, 0, "received Open TelephonyIncoming 0 10"},
        {kRecentCallsOutgoing, 0, 10, 0, "received Open TelephonyOutgoing 0 10"},
        {kRecentCallsMissedUnread, 0, 10, 0, "received Open TelephonyMissedUnread 0 10"},
        {kRecentCallsAll, 0, 10, 0, "received Open Telephony 0 10"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.open);
        // One helper serves all the cases, because it keeps a separate window for each connection.
        PBAPAgent* agent = PBAPAgent::open(k.kind, k.offset, k.count);
        ASSERT_NE(agent, nullptr);
        // The size is asked for before the lines are read, because this call is what sends the
        // GetSize message expected below.
        EXPECT_EQ(agent->getSize(), k.size);
        EXPECT_EQ(received(), k.open);
        EXPECT_EQ(received(), "received GetSize -");
        agent->shutdown();
    }
    // Kinds 2 and 9 have no list, so open() gives null and there is no agent to shut down.
    EXPECT_EQ(PBAPAgent::open(2, 0, 1), nullptr);
    EXPECT_EQ(PBAPAgent::open(9, 0, 1), nullptr);
}

TEST_F(PBAPAgentTest, ASizeAbove32BitsIsCutAndAnErrorReadsAsZero) {
    auto history = outgoingHistory();
    // 0x100000005 is 2 to the power of 32 plus 5, so its low 32 bits are 5.
    history->set("sizeOverride", int64_t{0x100000005});
    ASSERT_NO_FATAL_FAILURE(serve(history));
    PBAPAgent* agent = PBAPAgent::open(kRecentCallsAll, 0, 1);
    EXPECT_EQ(agent->getSize(), 5);
    agent->shutdown();
    // The first helper has to be gone before the second starts, as both listen under the same
    // service name.
    service_->kill();
    service_.reset();

    auto dropping = outgoingHistory();
    // The helper now ends the connection when GetSize arrives. The window holds one entry, so a
    // size of 0 can only come from the error.
    dropping->set("dropOn", "GetSize");
    ASSERT_NO_FATAL_FAILURE(serve(dropping));
    agent = PBAPAgent::open(kRecentCallsLastOutgoing, 0, 1);
    EXPECT_EQ(agent->getSize(), 0);
    agent->shutdown();
}

TEST(PBAPReplies, AReplyIsReadByTypeAndErrorsGiveDefaults) {
    EXPECT_EQ(SizeFromReply(nullptr), 0);
    EXPECT_EQ(SizeFromReply(hw::Error::make(hw::Error::kConnectionInvalid)), 0);
    // Each value has a type other than the one expected. The text 7 is not turned into a number,
    // so the size is 0.
    auto wrongTypes = hw::Dictionary::make();
    wrongTypes->setString("kValue", "7");
    wrongTypes->setString("kLegacyIdentifier", "9");
    wrongTypes->setUInt64("kCallerId", 5);
    wrongTypes->setString("kDate", "today");
    EXPECT_EQ(SizeFromReply(wrongTypes), 0);
    RecentCall call = RecentCallFromReply(wrongTypes);
    EXPECT_EQ(call.legacyIdentifier, 0u);
    EXPECT_EQ(call.callerId, "");
    EXPECT_EQ(call.date, 0);
    auto hugeDate = hw::Dictionary::make();
    // 1e300 seconds cannot be held as nanoseconds in 64 bits, so the date falls back to 0.
    hugeDate->set("kDate", hw::Date::make(1e300));
    EXPECT_EQ(RecentCallFromReply(hugeDate).date, 0);
}

} // namespace
} // namespace kelp
