// Two kelp-leclient processes at once against kelpd's attribute service:
// the program at its own path is an internal client, a copy of it under
// another name has no entitlements. Both check in and hear the state,
// both sessions stand in the state dump, only the internal one's tag
// sticks, and both check out.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bluetooth/server/clients/testclient/commanded_program.h"
#include "bluetooth/server/core/tests/system/kelpd_system_support.h"
#include "platform/base/paths.h"
#include "platform/primlib/plist.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

using namespace std::chrono_literals;
using tessel::testing::testRoot;
using tessel::testing::waitFor;
namespace fs = std::filesystem;
namespace prim = tessel::prim;

std::vector<std::string> withName(const std::string& name, std::vector<std::string> args) {
    args.insert(args.begin(), {"--name", name});
    return args;
}

// A kelp-leclient reading its commands from a FIFO that the test writes.
class ClientProgram : public leclient::CommandedProgram {
public:
    ClientProgram(const fs::path& program, const std::string& name, std::vector<std::string> more = {"--timeout", "20"})
        : CommandedProgram(program, name, withName(name, std::move(more))) {
        EXPECT_TRUE(valid());
    }
};

std::string tagArguments(const std::string& device) {
    return "{kSHMsgArgDeviceUUID: uuid(" + device + "), kSHMsgArgName: \"com.test.tag\"}";
}

// Tags go on devices kelpd knows: the UUID of one retrieved by its address
// (request 50), as the client printed it; empty when there was none.
std::string retrieveByAddress(leclient::CommandedProgram& client, const std::string& address) {
    client.command("request 50 {kSHMsgArgAddressString: \"Public " + address + "\"}");
    const std::string reply = client.lineStartingWith("reply 50");
    const size_t start = reply.find("uuid(");
    const size_t end = start == std::string::npos ? start : reply.find(')', start);
    return end == std::string::npos ? std::string() : reply.substr(start + 5, end - start - 5);
}

class LeClientProgramSystemTest : public testing::KelpdSystemTest {};

TEST_F(LeClientProgramSystemTest, TwoClientsAtOnceWithTheAccessLevelsOfTheirPaths) {
    ASSERT_NO_FATAL_FAILURE(writeDescription(true));
    const fs::path internal = tessel::paths::program("kelp-leclient");
    const fs::path guest = testRoot() / "kelp-leclient-guest";
    ASSERT_TRUE(fs::copy_file(internal, guest));
    auto policy = prim::Dictionary::make();
    policy->set(fs::canonical("/proc/self/exe").string(),
                prim::dict({{"SigningIdentifier", "com.corvex.kelpd.system.tests"},
                            {"Entitlements", prim::Dictionary::make()}}));
    policy->set(fs::canonical(internal).string(),
                prim::dict({{"SigningIdentifier", "com.corvex.kelp-leclient"},
                            {"Entitlements", prim::dict({{"com.corvex.bluetooth.internal", true}})}}));
    ASSERT_TRUE(prim::writePlistFile(testRoot() / "System/Library/Security/entitlements.plist", *policy,
                                     prim::PlistFormat::XML)
                    .ok());
    auto session = startUntilStackReady();
    ASSERT_TRUE(session);

    ClientProgram a(internal, "com.test.internal"), b(guest, "com.test.guest");
    a.command("check-in");
    b.command("check-in");
    EXPECT_EQ(a.lineStartingWith("event 4"), "event 4 {kSHMsgArgState: 5}") << testing::kelpdLog();
    EXPECT_EQ(b.lineStartingWith("event 4"), "event 4 {kSHMsgArgState: 5}") << testing::kelpdLog();
    // The advertising address goes to clients of access level 1 and up.
    EXPECT_TRUE(a.lineStartingWith("event 38 ").starts_with("event 38 {kSHAdvDataDeviceAddress: <"))
        << testing::kelpdLog();

    // The internal client checks in under its signing identifier; the copy
    // has none, so the platform names it after its executable.
    for (const char* who : {"com.corvex.kelp-leclient-central-", "kelp-leclient-guest-central-"})
        EXPECT_TRUE(waitFor([&] { return testing::kelpdLog().find(who) != std::string::npos; }, 10s))
            << who << testing::kelpdLog();
    ASSERT_TRUE(waitFor(
        [&] {
            ::kill(testing::kelpdStarts().back(), SIGUSR2);
            return waitFor(
                [&] { return testing::kelpdLog().find("statedump: Sessions: 2\n") != std::string::npos; }, 1s);
        },
        20s))
        << testing::kelpdLog();

    // Tags change only with the restricted-services right; anyone may ask.
    const std::string first = retrieveByAddress(a, "00:1B:DC:0A:D1:01");
    const std::string second = retrieveByAddress(a, "00:1B:DC:0A:D1:02");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    a.command("send 73 " + tagArguments(first));
    b.command("send 73 " + tagArguments(second));
    a.command("request 75 " + tagArguments(first));
    b.command("request 75 " + tagArguments(second));
    EXPECT_NE(a.lineStartingWith("reply 75").find("kSHMsgArgData: true"), std::string::npos) << testing::kelpdLog();
    // The guest's next line: no advertising address event came before it.
    const std::string guestReply = b.lineStartingWith("");
    EXPECT_TRUE(guestReply.starts_with("reply 75 ")) << guestReply;
    EXPECT_NE(guestReply.find("kSHMsgArgData: false"), std::string::npos) << testing::kelpdLog();

    // A bad command is refused by the program and sends nothing.
    b.command("send 46 {kSHMsgArgUUIDs: [");
    EXPECT_TRUE(b.lineStartingWith("error").starts_with("error arguments: a value is missing at offset"));

    for (ClientProgram* c : {&a, &b}) {
        c->command("send 2");
        c->command("wait 3");
        EXPECT_EQ(c->lineStartingWith("event 3"), "event 3");
    }
    EXPECT_EQ(a.finish(), 0);
    EXPECT_EQ(b.finish(), 1) << "its bad command fails the run";
}

// What a client hears when kelpd dies under it (kill -9): a wait ends at
// once with the reason, not at its time-out, and a request that gets no
// reply fails the run.
TEST_F(LeClientProgramSystemTest, AClientFailsAtOnceWhenItsServiceIsGone) {
    ASSERT_NO_FATAL_FAILURE(writeDescription(true));
    auto session = startUntilStackReady();
    ASSERT_TRUE(session);
    const fs::path program = tessel::paths::program("kelp-leclient");
    // Time-outs far longer than the test may take: only the connection's
    // end can stop these waits in time.
    ClientProgram waiting(program, "com.test.waiting", {"--timeout", "600"});
    waiting.command("check-in");
    ASSERT_EQ(waiting.lineStartingWith("event 4"), "event 4 {kSHMsgArgState: 5}") << testing::kelpdLog();
    waiting.command("wait 99");
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(testing::kelpdStarts().back(), SIGKILL), 0);
    EXPECT_TRUE(waiting.lineStartingWith("error").starts_with("error connection lost waiting for event 99: Connection interrupted"));
    EXPECT_LT(std::chrono::steady_clock::now() - killed, 60s);
    EXPECT_EQ(waiting.finish(), 1);

    ClientProgram unanswered(program, "com.test.unanswered", {"--timeout", "600", "--service", "com.test.nobody"});
    unanswered.command("request 5");
    EXPECT_TRUE(unanswered.lineStartingWith("noreply").starts_with("noreply 5 Connection invalid"));
    EXPECT_EQ(unanswered.finish(), 1);
}

} // namespace
} // namespace kelp
