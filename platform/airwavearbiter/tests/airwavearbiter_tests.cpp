/*
 * Runs arbiters and their clients in one process over Hopwire connections and checks what the
 * arbiter records, refuses and drops. Events arrive asynchronously, so a test polls with waitFor
 * before it reads a count that depends on them. The listener and the client list belong to the
 * process and outlast each arbiter, so the tests share that state; what an arbiter counts starts
 * again with each start().
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>

#include "platform/airwavearbiter/airwavearbiter.h"
#include "platform/hopwire/hopwire.h"
#include "platform/testing/testing.h"
#include "platform/warden/warden.h"

namespace awa = tessel::airwavearbiter;
namespace hopwire = tessel::hopwire;

namespace {

class ArbiterTest : public ::testing::Test {
protected:
    // Runs once after the last test of the suite, not between tests. Until then the name stays
    // checked in, and a later start() goes on with the listener it already has.
    static void TearDownTestSuite() { EXPECT_TRUE(tessel::testing::stopLauncher()); }

    hopwire::ConnectionPtr connect() {
        auto c = hopwire::Connection::createForService(awa::kServiceName, nullptr);
        // Only an interruption counts, so a client that cancels its own connection leaves the
        // counter alone. The handler holds the fixture by plain pointer.
        c->setEventHandler([this](const hopwire::Ref<hopwire::Object>& e) {
            if (hopwire::isError(e, hopwire::Error::kConnectionInterrupted)) ++interrupted;
        });
        c->resume();
        return c;
    }
    static hopwire::Ref<hopwire::Dictionary> registration(uint64_t processId) {
        return hopwire::dict({{awa::kMessageIdKey, awa::kMessageRegisterProcess},
                              {awa::kMessageArgsKey, hopwire::dict({{awa::kRegisterProcessIdKey, processId}})}});
    }
    std::atomic<int> interrupted{0};
};

// The flag is process-wide, so the test puts it back to false for whatever runs after it.
TEST(AirwaveArbiterLibrary, IsAbsentUntilMadePresent) {
    EXPECT_FALSE(awa::AWAEnabled());
    awa::setLibraryPresent(true);
    EXPECT_TRUE(awa::AWAEnabled());
    awa::setLibraryPresent(false);
    EXPECT_FALSE(awa::AWAEnabled());
}

TEST_F(ArbiterTest, KeepsWellFormedRegistrationsAndCutsClientsOff) {
    auto arbiter = awa::Arbiter::start();
    ASSERT_TRUE(arbiter);
    auto c = connect();
    ASSERT_TRUE(c->send(registration(1)));
    // Not registrations: another message, mistyped arguments, none.
    ASSERT_TRUE(c->send(hopwire::dict({{awa::kMessageIdKey, uint64_t{2}}})));
    // The 1 here is an int, not a uint64_t, so the arbiter's cast to hopwire::UInt64 fails and the
    // message is refused; registration() takes a uint64_t for that reason.
    ASSERT_TRUE(c->send(hopwire::dict({{awa::kMessageIdKey, awa::kMessageRegisterProcess},
                                       {awa::kMessageArgsKey, hopwire::dict({{awa::kRegisterProcessIdKey, 1}})}})));
    ASSERT_TRUE(c->send(hopwire::dict({{awa::kMessageIdKey, awa::kMessageRegisterProcess}})));
    // The good message was sent first, so the third refusal is taken as the sign that it has been
    // handled too.
    ASSERT_TRUE(tessel::testing::waitFor([&] { return arbiter->refusedCount() == 3; }));
    auto kept = arbiter->registrations();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].pid, getpid());
    EXPECT_EQ(kept[0].processId, 1u);
    EXPECT_EQ(arbiter->clientCount(), 1u);

    arbiter->dropClients();
    EXPECT_TRUE(tessel::testing::waitFor([&] { return interrupted == 1; }));
    EXPECT_EQ(arbiter->clientCount(), 0u);
    auto again = connect();
    ASSERT_TRUE(again->send(registration(1)));
    // Cutting clients off keeps the period's registrations, and a repeated process id is appended,
    // not merged: 1 and 1 make two entries.
    EXPECT_TRUE(tessel::testing::waitFor([&] { return arbiter->registrations().size() == 2; }));
    c->cancel();
    again->cancel();
}

TEST_F(ArbiterTest, OneArbiterServesAtATimeAndEachPeriodStartsAfresh) {
    auto arbiter = awa::Arbiter::start();
    ASSERT_TRUE(arbiter);
    int status = 0;
    EXPECT_FALSE(awa::Arbiter::start(&status));
    EXPECT_EQ(status, tessel::warden::kNameInUse);
    auto c = connect();
    ASSERT_TRUE(c->send(registration(1)));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return arbiter->registrations().size() == 1; }));
    // This is the last reference, so the destructor runs here, ends the period and cancels c.
    arbiter = nullptr;
    EXPECT_TRUE(tessel::testing::waitFor([&] { return interrupted == 1; }));

    // Nobody serves: accepted, ignored, dropped by the next arbiter.
    auto unserved = connect();
    ASSERT_TRUE(unserved->send(registration(1)));
    // The connection has to be accepted before the next start(); accepted later, it would carry
    // the new period and its registration would count.
    ASSERT_TRUE(tessel::testing::waitFor([] { return awa::Arbiter::connectionsOpen() == 1; }));
    arbiter = awa::Arbiter::start();
    ASSERT_TRUE(arbiter);
    // If the first arbiter served period 1, its end made 2 and this start made 3. The unserved
    // connection carries 2, so even a message handled late is ignored.
    EXPECT_TRUE(arbiter->registrations().empty());
    EXPECT_TRUE(tessel::testing::waitFor([&] { return interrupted == 2; }));
    c->cancel();
    unserved->cancel();
}

// A client that goes is no longer counted, and the next arbiter's count of
// refused messages starts from none.
TEST_F(ArbiterTest, AClientThatGoesIsNotCountedAndRefusalsStartAfresh) {
    auto arbiter = awa::Arbiter::start();
    ASSERT_TRUE(arbiter);
    auto c = connect();
    ASSERT_TRUE(c->send(hopwire::dict({{awa::kMessageIdKey, uint64_t{2}}})));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return arbiter->refusedCount() == 1; }));
    EXPECT_EQ(arbiter->clientCount(), 1u);
    c->cancel();
    // The arbiter's end of the connection gets an event that is not a dictionary, and that erases
    // the client's entry.
    EXPECT_TRUE(tessel::testing::waitFor([&] { return arbiter->clientCount() == 0; }))
        << "a closed connection is still counted";
    EXPECT_EQ(interrupted, 0) << "the client closed it itself";

    arbiter = nullptr;
    arbiter = awa::Arbiter::start();
    ASSERT_TRUE(arbiter);
    EXPECT_EQ(arbiter->refusedCount(), 0u);
}

} // namespace
