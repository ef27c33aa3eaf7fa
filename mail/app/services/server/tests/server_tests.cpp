// The service server in one process over real Hopwire: request checking
// and its codes, the reply of each handler result, per-peer order, the
// entitlement test, and what becomes of peers that go or are stopped.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "mail/app/services/server/mail_hopwire_services.h"
#include "mail/app/services/server/tests/server_test_support.h"
#include "platform/hopwire/interface.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

using namespace test;

// Runs the service server and its clients in one process and checks what each kind of request and
// handler result brings back. The fixture registers small handlers that note their progress in a
// shared Record, and tests read it after a reply or poll it until an expected event appears.
// Handlers run on the server's side while the test thread goes on, so the record guards its events
// and its gate with locks. Entitlement tests rewrite the policy file for this program before they
// ask. The ServerRules tests need no fixture and check single rules directly.
struct Record {
    std::mutex mu;
    std::vector<std::string> events; // "start <n>", "end <n>"
    std::atomic<int> runs{0};
    // A handler asked to wait holds its peer's queue until the test opens this.
    std::mutex gateMu;
    std::condition_variable gateCv;
    bool gateOpen = false;
    // The time limit lets the handler finish even if a test fails before it opens the gate. A gate
    // opened earlier is seen through the predicate, so no wake-up is lost.
    void waitGate() {
        std::unique_lock lock(gateMu);
        gateCv.wait_for(lock, std::chrono::seconds(30), [&] { return gateOpen; });
    }
    // The gate is never closed again, so later waiters pass straight through.
    void openGate() {
        std::lock_guard lock(gateMu);
        gateOpen = true;
        gateCv.notify_all();
    }
    void add(std::string e) {
        std::lock_guard lock(mu);
        events.push_back(std::move(e));
    }
    // Returns a copy, so the test can search it without the lock while handlers go on adding
    // events.
    std::vector<std::string> copy() {
        std::lock_guard lock(mu);
        return events;
    }
};

// An empty optional as the entitlement makes a service open to a client without one.
MFMailServiceClass testClass(std::string name, std::optional<std::string> entitlement, MFMailServiceHandler handler) {
    MFMailServiceClass c;
    c.className = "Test" + name;
    c.serviceName = std::move(name);
    c.requiredEntitlement = std::move(entitlement);
    c.handleMessage = std::move(handler);
    return c;
}

class ServerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ::signal(SIGPIPE, SIG_IGN);
        name = uniqueServiceName();
        server = MailHopwireServices::createWithServiceName(name);
        // The handlers hold the record through a shared pointer of their own and not through the
        // fixture, so it outlives a handler that is still running when the case ends.
        auto r = record;
        server->registerServiceClass(testClass("Ordered", std::nullopt, [r](const auto& message, auto&, auto* reply, auto*) {
            auto args = mailServiceArguments(message);
            // -1 marks a request that came without arguments.
            const int64_t n = args ? args->getInt64("n") : -1;
            r->add("start " + std::to_string(n));
            ++r->runs;
            // The gate lies between the start and end events, so a held request shows up as a
            // start without its end.
            if (args && args->getBool("waitGate")) r->waitGate();
            r->add("end " + std::to_string(n));
            *reply = message->createReply();
            (*reply)->setInt64("n", n);
            return true;
        }));
        server->registerServiceClass(testClass("Entitled", std::string(postdesk::PDMailServicesEntitlement),
                                               [r](const auto& message, auto&, auto* reply, auto*) {
                                                   // Counted before anything else, so a count of zero
                                                   // proves that a refused request never got here.
                                                   ++r->runs;
                                                   *reply = message->createReply();
                                                   (*reply)->setBool("ok", true);
                                                   return true;
                                               }));
        // Returns success and leaves the reply unset, to show what the server sends in that case.
        server->registerServiceClass(testClass("EmptyTrue", std::nullopt, [r](const auto&, auto&, auto*, auto*) {
            ++r->runs;
            return true;
        }));
        server->registerServiceClass(testClass("FalseNoError", std::nullopt, [r](const auto&, auto&, auto*, auto*) {
            ++r->runs;
            return false;
        }));
        // Fills in both a reply and an error, so the test can see how the server joins them.
        server->registerServiceClass(testClass("FalseWithError", std::nullopt, [r](const auto& message, auto&, auto* reply, auto* error) {
            ++r->runs;
            *reply = message->createReply();
            (*reply)->setString("partial", "kept");
            *error = prim::Error::make("TestDomain", 7, "refused");
            return false;
        }));
        server->registerServiceClass(testClass("Cancellable", std::nullopt, [r](const auto& message, auto& state, auto* reply, auto*) {
            // Noted first, so the test can tell that the handler is running before it stops the
            // server.
            r->add("cancellable started");
            // Runs until its peer is torn down.
            testing::waitFor([&] { return state.shouldCancel(); }, 20s);
            // The wait above also ends after its time limit, so the state is read again to tell a
            // real cancellation from a timeout.
            r->add(state.shouldCancel() ? "cancelled" : "never cancelled");
            *reply = message->createReply();
            return true;
        }));
        server->start();
        ASSERT_TRUE(server->isStarted());
    }
    // Clients go first, then the server, so no client of this case is left to send requests while
    // it stops.
    void TearDown() override {
        for (auto& c : clients) c->cancel();
        server->stop();
    }

    // Each call opens a new connection, which the server sees as another peer even though the
    // process is the same. The list keeps them for TearDown() to cancel.
    hopwire::ConnectionPtr client() {
        clients.push_back(connectClient(name));
        return clients.back();
    }
    hopwire::Ref<hopwire::Object> ask(const hopwire::ConnectionPtr& c, const hopwire::Ref<hopwire::Dictionary>& message) {
        return c->sendWithReplySync(message, 30s);
    }
    // A null value writes an entry for this program without the entitlement key, which is a
    // different case from a key set to false.
    void entitle(prim::Ref<prim::Value> value) {
        auto entitlements = prim::Dictionary::make();
        if (value) entitlements->set(postdesk::PDMailServicesEntitlement, value);
        ASSERT_TRUE(writeEntitlementPolicy({{thisProgram(), entitlements}}));
    }

    std::string name;
    MailHopwireServicesRef server;
    std::shared_ptr<Record> record = std::make_shared<Record>();
    std::vector<hopwire::ConnectionPtr> clients;
};

// Each malformed or refused request gets its code and runs no handler.
TEST_F(ServerFixture, RequestCheckingTable) {
    struct Case {
        const char* what;
        std::function<hopwire::Ref<hopwire::Dictionary>()> request;
        prim::Ref<prim::Value> entitlement;
        int64_t code;
    };
    auto args = [] { return hopwire::Dictionary::make(); };
    // Carries valid arguments, so the type of the name is the one thing wrong with the request.
    auto numericName = [] {
        auto m = hopwire::Dictionary::make();
        m->setInt64(postdesk::_PDMailServiceName, 12);
        m->set(postdesk::_PDMailServiceArguments, hopwire::Dictionary::make());
        return m;
    };
    const std::vector<Case> cases = {
        {"no service name", [&] { return mailRequest(nullptr, args()); }, nullptr, 1502},
        {"a name that is not text", numericName, nullptr, 1502},
        {"an unregistered service", [&] { return mailRequest("NoSuchService", args()); }, nullptr, 1503},
        {"entitlement missing", [&] { return mailRequest("Entitled", args()); }, nullptr, 1504},
        {"entitlement false", [&] { return mailRequest("Entitled", args()); }, prim::boolean(false), 1504},
        {"entitlement a list", [&] { return mailRequest("Entitled", args()); }, prim::array({"a"}), 1504},
        {"entitlement the number 0", [&] { return mailRequest("Entitled", args()); }, prim::num(0), 1504},
        {"entitlement the text NO", [&] { return mailRequest("Entitled", args()); }, prim::str("NO"), 1504},
    };
    // All cases share one connection, so the check at the end can show that none of the refusals
    // closed it.
    auto c = client();
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        // Cases without an entitlement value write the policy too, so nothing from the case before
        // remains in it.
        entitle(tc.entitlement);
        auto reply = ask(c, tc.request());
        EXPECT_EQ(errorCode(reply), tc.code);
        EXPECT_EQ(errorDomain(reply), postdesk::PDMailServiceErrorDomain);
    }
    EXPECT_EQ(record->runs.load(), 0);
    // A refused request is a bad message of the connection, not its end.
    EXPECT_EQ(server->connections().size(), 1u);
}

// A refused request says why in one line: the policy could not be read,
// the value is not a boolean reading, or there is none.
TEST_F(ServerFixture, EachEntitlementRefusalLogsItsOwnLine) {
    const auto policy = paths::resolve("System/Library/Security/entitlements.plist");
    struct Case {
        const char* what;
        std::function<void()> prepare;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"a policy others may write",
         [&] {
             entitle(prim::boolean(true));
             // The entitlement itself is true here, so the refusal can come only from the
             // permissions of the file.
             std::filesystem::permissions(policy, std::filesystem::perms::others_write, std::filesystem::perm_options::add);
         },
         "#PostDesk SecTaskCopyValueForEntitlement() failed: the entitlement policy is refused"},
        {"a list", [&] { entitle(prim::array({"a"})); }, "had invalid value"},
        {"none", [&] { entitle(nullptr); }, "' missing on connection"},
    };
    // One connection serves all three cases and must log a different reason for each, so the
    // policy has to be read again for every request.
    auto c = client();
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        // Starts from no file, so the extra permission of the first case cannot carry over to the
        // next ones.
        std::filesystem::remove(policy);
        tc.prepare();
        // Taken before the request, so the search covers only what is logged from here on and not
        // lines of earlier cases.
        testing::FileMark mark(log::logFilePath());
        EXPECT_EQ(errorCode(ask(c, mailRequest("Entitled", hopwire::Dictionary::make()))), 1504);
        EXPECT_TRUE(testing::waitFor([&] { return mark.has(tc.line); }, 10s)) << mark.text();
        // Only the first expected line begins with "#". For the other two the policy was read, so
        // the failed call must not be mentioned in the log.
        EXPECT_EQ(mark.has("SecTaskCopyValueForEntitlement"), tc.line[0] == '#') << mark.text();
    }
    // Leaves no policy behind for the tests that follow.
    std::filesystem::remove(policy);
    EXPECT_EQ(record->runs.load(), 0);
}

TEST_F(ServerFixture, EntitlementValuesWithATrueReadingAreServed) {
    auto c = client();
    // The casts give the braced list the single element type it needs, since the helpers make
    // different kinds of value.
    for (auto value : {prim::Ref<prim::Value>(prim::boolean(true)), prim::Ref<prim::Value>(prim::num(1)),
                       prim::Ref<prim::Value>(prim::str("YES")), prim::Ref<prim::Value>(prim::str("true"))}) {
        SCOPED_TRACE(value->description());
        entitle(value);
        auto reply = prim::cast<hopwire::Dictionary>(ask(c, mailRequest("Entitled", hopwire::Dictionary::make())));
        ASSERT_TRUE(reply);
        EXPECT_TRUE(reply->getBool("ok"));
        EXPECT_FALSE(reply->contains(postdesk::_PDMailServiceKeyErrorCode));
    }
}

// The reply of each handler result.
TEST_F(ServerFixture, HandlerResultsTable) {
    auto c = client();
    auto empty = prim::cast<hopwire::Dictionary>(ask(c, mailRequest("EmptyTrue", hopwire::Dictionary::make())));
    ASSERT_TRUE(empty);
    // The handler set no reply, yet the client gets a dictionary, an empty one, and not an error.
    EXPECT_EQ(empty->count(), 0u);

    // False without an error is answered with a general code of the server's, unlike the next
    // case, where the handler's own domain and code go through.
    EXPECT_EQ(errorCode(ask(c, mailRequest("FalseNoError", hopwire::Dictionary::make()))), 1500);

    auto failed = prim::cast<hopwire::Dictionary>(ask(c, mailRequest("FalseWithError", hopwire::Dictionary::make())));
    ASSERT_TRUE(failed);
    EXPECT_EQ(errorDomain(failed), "TestDomain");
    EXPECT_EQ(errorCode(failed), 7);
    // What the handler wrote stays beside the error.
    EXPECT_STREQ(failed->getString("partial"), "kept");
    // One run for each of the three requests so far; the next one goes to another service and
    // comes after this check.
    EXPECT_EQ(record->runs.load(), 3);
    // The connection still answers after unhandled requests.
    auto again = prim::cast<hopwire::Dictionary>(ask(c, mailRequest("Ordered", hopwire::dict({{"n", 1}}))));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->getInt64("n"), 1);
    EXPECT_EQ(server->connections().size(), 1u);
}

// One peer's requests run one at a time in arrival order; another peer is
// served meanwhile.
TEST_F(ServerFixture, OnePeerInOrderWhileOthersGoOn) {
    auto slow = client();
    auto other = client();
    std::mutex mu;
    std::vector<int64_t> answered;
    // Counts replies of every kind, while the list takes only dictionaries. A failed reply
    // therefore ends the wait below and then shows up as a missing number.
    auto done = std::make_shared<std::atomic<int>>(0);
    for (int n = 1; n <= 3; ++n) {
        // Only the first request waits at the gate. All three are sent without waiting for a
        // reply, so the later two are pending while the first is held.
        slow->sendWithReply(mailRequest("Ordered", hopwire::dict({{"n", n}, {"waitGate", n == 1}}), n), nullptr,
                            [&, done](const hopwire::Ref<hopwire::Object>& r) {
                                if (auto d = prim::cast<hopwire::Dictionary>(r)) {
                                    std::lock_guard lock(mu);
                                    answered.push_back(d->getInt64("n"));
                                }
                                // Raised after the number is stored, so a count of 3 means the
                                // list is complete.
                                ++*done;
                            });
    }
    // The first request is held; the other peer is not held up by it.
    ASSERT_TRUE(testing::waitFor([&] {
        auto e = record->copy();
        return !e.empty() && e.front() == "start 1";
    }));
    // Must be answered while the gate is still closed. If peers shared one queue, this request
    // would wait behind the held one.
    auto quick = prim::cast<hopwire::Dictionary>(ask(other, mailRequest("Ordered", hopwire::dict({{"n", 9}}))));
    ASSERT_TRUE(quick);
    // Behind the held one, the first peer's later requests have not started.
    {
        auto held = record->copy();
        EXPECT_EQ(std::count(held.begin(), held.end(), "start 2"), 0);
    }
    record->openGate();
    ASSERT_TRUE(testing::waitFor([&] { return done->load() == 3; }));
    {
        std::lock_guard lock(mu);
        EXPECT_EQ(answered, (std::vector<int64_t>{1, 2, 3}));
    }
    // The other peer's events end in "9" and are left out: "start 9" is dropped and "start 1"
    // stays.
    std::vector<std::string> ofSlow;
    for (const auto& e : record->copy())
        if (e.back() != '9') ofSlow.push_back(e);
    EXPECT_EQ(ofSlow, (std::vector<std::string>{"start 1", "end 1", "start 2", "end 2", "start 3", "end 3"}));
    auto events = record->copy();
    // An event that is missing gives the position past the end, so the comparison below fails if
    // "end 9" was never noted.
    auto at = [&](const std::string& e) { return std::find(events.begin(), events.end(), e) - events.begin(); };
    EXPECT_LT(at("end 9"), at("end 1"));
}

TEST_F(ServerFixture, APeerThatGoesIsRemoved) {
    auto c = client();
    // The finished round trip shows that the server has taken the peer in, so the count that
    // follows does not race with the connecting.
    ASSERT_TRUE(prim::cast<hopwire::Dictionary>(ask(c, mailRequest("EmptyTrue", hopwire::Dictionary::make()))));
    ASSERT_EQ(server->connections().size(), 1u);
    // Keeps hold of the peer's state, because the list will no longer lead to it once the peer is
    // removed.
    auto state = server->connections().front();
    c->cancel();
    EXPECT_TRUE(testing::waitFor([&] { return server->connections().empty(); }));
    // The peer leaves the list before it is stopped, on the connection's own queue.
    EXPECT_TRUE(testing::waitFor([&] { return state->shouldCancel(); }));
}

// The process is about to end: each peer hears it as code 1003, which is
// logged and takes the peer out like an interruption.
TEST_F(ServerFixture, APeerToldTheProcessEndsIsLoggedAndRemoved) {
    auto c = client();
    ASSERT_TRUE(prim::cast<hopwire::Dictionary>(ask(c, mailRequest("EmptyTrue", hopwire::Dictionary::make()))));
    ASSERT_EQ(server->connections().size(), 1u);
    // Taken before the announcement for the same reason: afterwards the list is empty and the
    // state could not be reached.
    auto state = server->connections().front();
    EXPECT_GE(hopwire::announceTermination(std::chrono::seconds(20)), 1u);
    EXPECT_TRUE(testing::waitFor([&] { return server->connections().empty(); }));
    EXPECT_TRUE(testing::waitFor([&] { return state->shouldCancel(); }));
    const std::string log = testing::readFile(log::logFilePath());
    EXPECT_NE(log.find("had error Error Domain=HopwireConnectionErrorDomain Code=1003"), std::string::npos)
        << "the end is logged with its code";
    c->cancel();
}

TEST_F(ServerFixture, StopCancelsEveryPeerAndARunningHandlerSeesIt) {
    auto c = client();
    // The stopped peer's reply can come after the case has returned: the
    // handler holds what it writes.
    auto replied = std::make_shared<std::atomic<bool>>(false);
    // Sent without waiting, since this handler answers only after its peer is cancelled or its own
    // time limit passes. A blocking request would keep the test from reaching stop().
    c->sendWithReply(mailRequest("Cancellable", hopwire::Dictionary::make()), nullptr,
                     [replied](const hopwire::Ref<hopwire::Object>&) { *replied = true; });
    ASSERT_TRUE(testing::waitFor([&] {
        auto e = record->copy();
        return !e.empty() && e.front() == "cancellable started";
    }));
    // Copied before stop(), which empties the server's list; the copies are then asked whether
    // they were cancelled.
    auto peers = server->connections();
    ASSERT_EQ(peers.size(), 1u);
    server->stop();
    EXPECT_FALSE(server->isStarted());
    EXPECT_TRUE(server->connections().empty());
    for (const auto& p : peers) EXPECT_TRUE(p->shouldCancel());
    // The handler notices the cancellation by polling, so its last event can come after stop() has
    // returned.
    EXPECT_TRUE(testing::waitFor([&] {
        auto e = record->copy();
        return e.size() == 2 && e[1] == "cancelled";
    }));
}

TEST(ServerRules, RegisteringANameTwiceIsAProgrammingError) {
    // The block runs in a child process, so the failure does not end the test program. Dying at
    // either the second registration or the lookup satisfies the check, provided the message
    // matches.
    EXPECT_DEATH(
        {
            auto server = MailHopwireServices::createWithServiceName(uniqueServiceName());
            server->registerServiceClass(testClass("Twice", std::nullopt, {}));
            server->registerServiceClass(testClass("Twice", std::nullopt, {}));
            server->_serviceClassForName("Twice");
        },
        "multiple services attempted to register for service name 'Twice'");
}

TEST(ServerRules, StartingTwiceIsAProgrammingError) {
    // The expected text has to match the server's message letter for letter, so the two change
    // together.
    EXPECT_DEATH(
        {
            auto server = MailHopwireServices::createWithServiceName(uniqueServiceName());
            server->start();
            server->start();
        },
        "attempt to start server mutliple times");
}

TEST(ServerRules, BooleanReadings) {
    struct Case {
        hopwire::Ref<hopwire::Object> value;
        // No value means that the object has no boolean reading at all, which is not the same as
        // reading false.
        std::optional<bool> reading;
    };
    // Numbers read true unless zero. In text, leading spaces and zeros do not decide: " t" and
    // "007" are true through the character that follows them, while "000" has none and is false. A
    // list and a null object have no reading.
    const std::vector<Case> cases = {
        {hopwire::Bool::get(true), true},    {hopwire::Bool::get(false), false},
        {hopwire::Int64::make(2), true},     {hopwire::Int64::make(0), false},
        {hopwire::String::make("YES"), true}, {hopwire::String::make(" t"), true},
        {hopwire::String::make("007"), true}, {hopwire::String::make("no"), false},
        {hopwire::String::make(""), false},  {hopwire::String::make("000"), false},
        {hopwire::Array::make(), std::nullopt}, {nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value->description() : "null");
        EXPECT_EQ(booleanReading(c.value), c.reading);
    }
}

TEST(ServerRules, EntitlementTestWithoutAConnectionIsFalse) {
    // A service that requires nothing passes before the connection matters; once an entitlement is
    // named, a missing connection cannot have it.
    EXPECT_TRUE(MailHopwireServices::_connectionHasEntitlement(nullptr, std::nullopt));
    EXPECT_FALSE(MailHopwireServices::_connectionHasEntitlement(nullptr, std::string(postdesk::PDMailServicesEntitlement)));
}

TEST(ServerRules, TransactionsCountTheProcessBusy) {
    // The count covers the whole process, so the test compares with the value found here and does
    // not assume zero.
    const size_t before = hopwire::processTransactionCount();
    {
        // The object's lifetime is the transaction: the count goes up when it is made and falls
        // back when the inner block ends.
        HopwireTransaction t;
        EXPECT_EQ(hopwire::processTransactionCount(), before + 1);
    }
    EXPECT_EQ(hopwire::processTransactionCount(), before);
}

} // namespace
} // namespace tessel::quillon
