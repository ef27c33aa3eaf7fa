// The search service as its clients reach it: the endpoint from
// "hopwire-endpoint", an object connection that calls the search protocol
// and exports the results protocol, records in groups over the connection
// and the end without records; every client has a search of its own.
#include <gtest/gtest.h>

#include <csignal>
#include <mutex>

#include "mail/app/services/exported/mfd_search.h"
#include "mail/app/services/server/tests/server_test_support.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

using namespace test;
namespace pd = postdesk;

// Filled by the results handler and read by the test body, so both take `mu` around the vectors.
// Groups and ends are kept apart: the order within each is known, but not how they interleave.
struct Received {
    std::mutex mu;
    std::vector<size_t> groups;
    // One entry per end message: 0 when it carried no error, otherwise the error's code.
    std::vector<int64_t> ends;
};

class SearchBrokerTest : public ::testing::Test {
protected:
    // SIGPIPE is ignored first, so that a write to a peer that has gone away fails with an error
    // instead of killing the test process.
    void SetUp() override {
        ::signal(SIGPIPE, SIG_IGN);
        // The pid and a per-process count go into every subject and Message-ID. The library is the
        // shared default instance, so a search for "Quarterly" plus the tag must not pick up
        // messages added by another case.
        static int cases = 0;
        tag = "." + std::to_string(::getpid()) + "." + std::to_string(++cases);
        auto work = mail::IMAPAccount::create({{mail::MFMailAccountUsername, "ada"},
                                               {mail::MailAccountHostname, "127.0.0.1"},
                                               {mail::MailAccountEmailAddresses, "ada@example.com"}});
        ASSERT_TRUE(mail::MailAccount::setMailAccounts({work}).ok());
        library = mail::MFMailMessageLibrary::defaultInstance();
        ASSERT_TRUE(library);
        auto inbox = library->mailboxUidForAccountPath("broker", "INBOX", mail::kMFMailboxTypeInbox);
        std::vector<mail::MFMessageImport> batch;
        // Forty messages are more than one group of 32 holds, so a full search has to be split.
        for (int i = 0; i < 40; ++i) {
            std::string t = "From: ann@example.com\r\nTo: me@example.com\r\nSubject: Quarterly" + tag + " " +
                            std::to_string(i) + "\r\nMessage-ID: <" + std::to_string(i) + tag + "@broker>\r\n\r\nHi\r\n";
            mail::MFMessageImport m;
            m.rfc822.assign(t.begin(), t.end());
            m.dateReceived = 5000 + i;
            batch.push_back(std::move(m));
        }
        ASSERT_TRUE(library->addMessages(batch, *inbox).ok());

        // The server gets only a raw pointer to the broker. The fixture owns it and declares it
        // before `server`, so it is destroyed after it.
        broker = std::make_unique<MFHopwireEndpointService>(std::vector<MFHopwireEndpointInfoRef>{MFDSearch::endpointInfo()});
        name = uniqueServiceName();
        server = startServerForBroker(name, broker.get());
        client = connectClient(name);
        ASSERT_TRUE(entitleThisProgramForPostDesk());
    }
    // Connections are taken down from the client side first, and the server stops last.
    void TearDown() override {
        for (auto& o : objects) o->invalidate();
        client->cancel();
        server->stop();
    }

    // A connection to the search protocol's endpoint whose results land in `received`.
    hopwire::InterfaceConnectionPtr connectSearch(const std::shared_ptr<Received>& received) {
        auto object = connectToProtocol(client, pd::PDDSearchProtocol, "test.search");
        if (!object) return nullptr;
        objects.push_back(object);
        // The interfaces look crossed because MFDSearch names them from the service's side: what
        // it exports is remote here, and its remote object is the one this client exports.
        object->setRemoteInterface(MFDSearch::exportedInterface());
        object->setExportedInterface(MFDSearch::remoteObjectInterface());
        // The handler holds its own reference to `received`, so a message that arrives late still
        // has somewhere to land.
        object->setExportedObject([received](const std::string& selector, hopwire::Arguments args, hopwire::ReplyBlock) {
            if (selector != kMFDFoundResultsSelector || args.size() != 2) return;
            std::lock_guard lock(received->mu);
            // The type of the first argument tells the two kinds of message apart: an array is a
            // group of records, anything else is the end, and only then is the second argument
            // looked at for an error.
            if (auto records = prim::cast<prim::Array>(args[0])) {
                received->groups.push_back(records->size());
            } else {
                auto e = prim::cast<gnd::GndErrorValue>(args[1]);
                received->ends.push_back(e ? e->error()->code() : 0);
            }
        });
        // Resumed only once both interfaces and the handler are in place, so no result can arrive
        // before there is something to take it.
        object->resume();
        return object;
    }
    // Sends the request and returns without an outcome; records and errors alike come back through
    // the handler, so callers wait with `ended`.
    void search(const hopwire::InterfaceConnectionPtr& object, const char* subject) {
        auto keys = prim::Array::make();
        keys->append(prim::String::make(PDResultsKeySubject));
        auto criterion = prim::Dictionary::make();
        criterion->set(pd::PDCriterionKeyType, prim::String::make(pd::PDCriterionTypeSubject));
        criterion->set(pd::PDCriterionKeyQualifier, prim::String::make(pd::PDCriterionQualifierContains));
        criterion->set(pd::PDCriterionKeyValue, prim::String::make(subject));
        object->invoke(kMFDFindMessageDataSelector, {keys, criterion, prim::Number::fromUInt(0)});
    }
    // `count` is the total since the connection was made, not the number of new ends. The lock is
    // taken afresh for each check, which lets the handler add entries between them.
    static bool ended(const std::shared_ptr<Received>& r, size_t count) {
        return testing::waitFor([&] {
            std::lock_guard lock(r->mu);
            return r->ends.size() >= count;
        });
    }

    std::string tag;
    std::shared_ptr<mail::MFMailMessageLibrary> library;
    std::unique_ptr<MFHopwireEndpointService> broker;
    std::string name;
    MailHopwireServicesRef server;
    hopwire::ConnectionPtr client;
    std::vector<hopwire::InterfaceConnectionPtr> objects;
};

TEST_F(SearchBrokerTest, ResultsComeOverTheConnectionInGroupsThenTheEnd) {
    auto received = std::make_shared<Received>();
    auto object = connectSearch(received);
    ASSERT_TRUE(object);
    search(object, ("Quarterly" + tag).c_str());
    ASSERT_TRUE(ended(received, 1));
    std::lock_guard lock(received->mu);
    // 40 matches arrive as 32 and then the remaining 8.
    EXPECT_EQ(received->groups, (std::vector<size_t>{32, 8}));
    EXPECT_EQ(received->ends, (std::vector<int64_t>{0}));
}

TEST_F(SearchBrokerTest, EachClientHasASearchOfItsOwn) {
    auto first = std::make_shared<Received>();
    auto second = std::make_shared<Received>();
    auto a = connectSearch(first);
    auto b = connectSearch(second);
    ASSERT_TRUE(a && b);
    search(a, ("Quarterly" + tag).c_str());
    ASSERT_TRUE(ended(first, 1));
    // The same connection again: its object already searched.
    search(a, ("Quarterly" + tag).c_str());
    // Waits for 2 because the first search's end is still in the list. Having waited for that one
    // before searching again fixes the order of the codes compared below.
    ASSERT_TRUE(ended(first, 2));
    // Another client's object still runs its own.
    search(b, ("Quarterly" + tag + " 7").c_str());
    ASSERT_TRUE(ended(second, 1));
    std::lock_guard la(first->mu), lb(second->mu);
    EXPECT_EQ(first->ends, (std::vector<int64_t>{0, kMFDSearchErrorAlreadyRequested}));
    EXPECT_EQ(second->ends, (std::vector<int64_t>{0}));
    // The subject must contain the tag followed by " 7", which only message 7 does: in 17, 27 and
    // 37 another digit stands between the space and the 7.
    EXPECT_EQ(second->groups, (std::vector<size_t>{1}));
}

} // namespace
} // namespace tessel::quillon
