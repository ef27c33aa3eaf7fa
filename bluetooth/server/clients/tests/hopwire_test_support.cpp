/*
 * Gives tests an in-process client of the listener set: one end of a socket pair goes to the test
 * client library, the other is accepted on the main run loop, which the waiting test itself runs.
 * Policy, power state and session factory are set before the connection is made, since the accept
 * happens inside the client's constructor. Waits go through one helper with a timeout, so a lost
 * message fails a test instead of hanging it. The policy file and the singletons outlast a case,
 * so each case has to put back what it changed.
 */
#include "bluetooth/server/clients/tests/hopwire_test_support.h"

#include <sys/socket.h>

#include <atomic>
#include <filesystem>

#include <gtest/gtest.h>

#include "bluetooth/server/clients/hopwire_registry.h"
#include "bluetooth/server/clients/hopwire_session.h"
#include "platform/primlib/plist.h"
#include "platform/runloop/runloop.h"
#include "platform/security/security.h"
#include "platform/testing/testing.h"

namespace kelp::testing {

namespace {
// The client end; the listener set accepts the other on the main run loop.
hw::ConnectionPtr pairedConnection(const std::string& service) {
    int sv[2];
    // SEQPACKET keeps message boundaries, so one send arrives as one packet. Each descriptor then
    // passes to a UniqueFd that owns it.
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
    auto client = hw::Connection::createWithSocket(tessel::UniqueFd(sv[0]), tessel::dispatch::Queue::create("client"));
    auto server = hw::Connection::createWithSocket(tessel::UniqueFd(sv[1]), nullptr);
    // Captured by value, because this function returns before the main run loop gets to the block.
    tessel::dispatch::Queue::main()->async(
        [server, service] { HopwireListenerSet::instance()->acceptConnection(server, service); });
    return client;
}
} // namespace

PairedClient::PairedClient(const std::string& service) : ServiceClient(pairedConnection(service)) {
    // The server end is accepted now, under the policy and the session
    // factory of this case: a case that never runs the main run loop would
    // leave its accept to the next case.
    auto accepted = std::make_shared<std::atomic<bool>>(false);
    // Queued behind the accept, so once this marker has run the accept has run too. The flag is
    // shared because after a timeout the block can still run when this constructor has returned.
    tessel::dispatch::Queue::main()->async([accepted] { *accepted = true; });
    EXPECT_TRUE(runMainUntil([&] { return accepted->load(); }));
}

hw::Ref<hw::Dictionary> PairedClient::request(int64_t id, hw::Ref<hw::Dictionary> args) {
    auto reply = std::make_shared<hw::Ref<hw::Object>>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The reply is stored before the atomic flag, so whoever sees the flag set also sees the
    // reply. Both are shared, so a reply later than the timeout writes to live memory.
    ServiceClient::request(id, args, [reply, done](const hw::Ref<hw::Object>& r) {
        *reply = r;
        *done = true;
    });
    EXPECT_TRUE(runMainUntil([&] { return done->load(); }));
    return done->load() ? prim::cast<hw::Dictionary>(*reply) : nullptr;
}

namespace {
std::filesystem::path securityDirectory() { return tessel::testing::testRoot() / "System/Library/Security"; }
} // namespace

void entitle(const std::string& signingIdentifier, std::initializer_list<const char*> entitlements) {
    namespace fs = std::filesystem;
    const fs::path security = securityDirectory();
    fs::create_directories(security);
    auto granted = prim::Dictionary::make();
    for (const char* e : entitlements) granted->set(e, prim::boolean(true));
    auto policy = prim::Dictionary::make();
    // The key is the real path of the running binary, with the link resolved. The file is written
    // whole, so a second call replaces the earlier identifier and entitlements.
    policy->set(fs::canonical("/proc/self/exe").string(),
                prim::dict({{"SigningIdentifier", signingIdentifier}, {"Entitlements", granted}}));
    ASSERT_TRUE(prim::writePlistFile(security / "entitlements.plist", *policy, prim::PlistFormat::XML).ok());
    tessel::security::reloadPolicy();
}

void withdrawEntitlements() {
    // With an error code, a policy file that is already gone does not throw.
    std::error_code ec;
    std::filesystem::remove(securityDirectory() / "entitlements.plist", ec);
    tessel::security::reloadPolicy();
}

std::unique_ptr<PairedClient> checkedInClient(LeHopwireSession** session, const std::string& signingIdentifier,
                                              std::initializer_list<const char*> entitlements, bool systemEvents) {
    entitle(signingIdentifier, entitlements);
    AppManager::instance()->setPowerStateSource([] { return 1; });
    // The factory writes through the caller's pointer while the client below is being constructed,
    // so that pointer must outlive the accept.
    HopwireListenerSet::instance()->setSessionFactory(
        HopwireListenerSet::kAttService, [session](uint64_t id, const hw::ConnectionPtr& c, tessel::dispatch::QueuePtr q) {
            *session = new LeHopwireSession(id, c, std::move(q));
        });
    auto client = std::make_unique<PairedClient>(HopwireListenerSet::kAttService);
    auto a = hw::Dictionary::make();
    a->setString("kSHMsgArgName", signingIdentifier);
    a->setInt64("kSHMsgArgType", 0);
    a->setInt64("kSHMsgArgVersion", kShoalkitProtocolVersion);
    auto options = hw::Dictionary::make();
    options->setInt64("kSHInitOptionReceiveSystemEvents", systemEvents ? 1 : 0);
    a->set("kSHMsgArgOptions", options);
    client->send(kSHMsgIdCheckIn, a);
    // The first state event marks the end of check-in; tests count it as event 0.
    EXPECT_TRUE(runMainUntil([&] { return client->states().size() == 1; }));
    // `session` belongs to the caller: later connections get plain sessions.
    LeHopwireSession::registerWithListenerSet();
    return client;
}

bool runMainUntil(const std::function<bool()>& condition, std::chrono::seconds timeout) {
    return tessel::runloop::RunLoop::main().runUntil(condition, timeout);
}

} // namespace kelp::testing
