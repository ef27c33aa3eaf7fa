// The focused-message, body-loading, snapshot and index-feed protocols
// against an account of a real Dovecot whose messages were fetched without
// bodies: the loader's counts and codes, the focused message of the
// application's conversation view, the snapshot lookups with their trace
// events, a snapshot written as PNG, reindexing through the library's
// indexer, and all four served through the endpoint broker to object
// connections.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "mail/app/services/exported/mf_index_feed_service.h"
#include "mail/app/services/exported/mf_message_services.h"
#include "mail/app/services/server/tests/server_test_support.h"
#include "mail/app/list/mailbox_content_view_controller.h"
#include "mail/app/shell/mail_app_controller.h"
#include "mail/app/shell/mail_app_model_services.h"
#include "mail/app/shell/mail_navigation_controller.h"
#include "mail/app/conversation/conversation_view_controller.h"
#include "mail/app/background/message_url.h"
#include "mail/app/model/mail_error_values.h"
#include "mail/app/model/mf_message_references.h"
#include "platform/hopwire/endpoint.h"
#include "platform/kdebug/kdebug.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/mf_library_index.h"
#include "platform/mailengine/tests/dovecot_support.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"
#include "platform/touchviews/tv_png_compare.h"

namespace tessel::quillon {
namespace {

using namespace test;
namespace pd = postdesk;

// Builds a plain-text message with CRLF line ends. The id goes in without angle brackets, which
// are added here, while the lookups further down pass the brackets themselves. Because a CRLF
// follows the body, even an empty body leaves two more bytes after the blank line that ends the
// header.
std::string message(const std::string& subject, const std::string& id, const std::string& body) {
    return "From: Ann <ann@example.com>\r\nTo: tester@example.com\r\nSubject: " + subject + "\r\nMessage-ID: <" + id +
           ">\r\nDate: Mon, 4 Jan 2027 10:00:00 +0000\r\nContent-Type: text/plain\r\n\r\n" + body + "\r\n";
}

// What one completion of the body loader delivered. `called` is kept apart from the other two
// because a count of 0 with no error is also what an unanswered call would leave behind.
struct Loaded {
    bool called = false;
    uint64_t count = 0;
    prim::Ref<prim::Error> error;
};

// Reduces the trace buffer to the two codes of a snapshot lookup, in the order they were recorded.
// Comparing the result with a vector of both codes therefore checks presence, order and that
// neither came twice; records with other codes do not disturb it.
std::vector<uint32_t> snapshotLookupEvents() {
    std::vector<uint32_t> out;
    for (const auto& r : kdebug::copyRecords())
        if (r.code == 0x2B8E0CA8u || r.code == 0x2B8E0CACu) out.push_back(r.code);
    return out;
}

// Starts a server per test, fills its inbox with two messages of one Message-ID plus one of its
// own, and fetches them without bodies. The library and the focused-message source belong to the
// process, not to the fixture, which is why names are made unique and the source is cleared again.
class MessageServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::signal(SIGPIPE, SIG_IGN);
        // The thread that runs the test is declared the main one. Tests that wait on
        // RunLoop::main() pump it from here, and the body loader has to be called from some other
        // thread.
        runloop::RunLoop::setMainThread();
        // Process id and case number make the tag, for example "4711.1" for the first test of a
        // run and "4711.2" for the next. The library is the default instance, so messages of an
        // earlier test can still be in it; the tag in subjects and Message-IDs keeps lookups to
        // this test's own.
        static int cases = 0;
        tag = std::to_string(::getpid()) + "." + std::to_string(++cases);
        std::string why;
        mail::testing::DovecotServer::Options options;
        options.loadFixtures = false;
        dovecot = mail::testing::DovecotServer::start(options, &why);
        // A failed ASSERT leaves only SetUp; googletest skips the test body but still runs
        // TearDown. Members after this point may thus be null there, and TearDown checks `account`
        // before using it.
        ASSERT_TRUE(dovecot) << why;
        // The twins share a Message-ID but not a subject. One lookup by Message-ID hence finds
        // both, and so does a search for "Quarterly " plus the tag, which is a part of both
        // subjects.
        dovecot->addMessage("INBOX", message("Quarterly " + tag + " report", "twin-" + tag + "@example.com", "First twin."));
        dovecot->addMessage("INBOX", message("Quarterly " + tag + " figures", "twin-" + tag + "@example.com", "Second twin."));
        dovecot->addMessage("INBOX", message("Lunch " + tag, "lunch-" + tag + "@example.com", "A body to picture."));
        account = mail::testing::accountForServer(*dovecot);
        ASSERT_TRUE(account);
        ASSERT_TRUE(mail::MailAccount::setMailAccounts({account}).ok());
        ASSERT_TRUE(account->fetchMailboxList().ok());
        inbox = account->primaryMailboxUid();
        ASSERT_TRUE(inbox);
        // The second argument leaves the bodies on the server. With them already here, the loader
        // and the snapshot would have nothing to fetch, and the checks for locally available
        // contents would prove nothing.
        auto fetched = account->fetchMessagesInMailbox(*inbox, true);
        ASSERT_TRUE(fetched.ok()) << fetched.error()->description();
        library = mail::MFMailMessageLibrary::defaultInstance();
        // Stops early if the fetch did not reach the library. It also settles the form in which
        // the library matches a Message-ID: with its angle brackets.
        ASSERT_EQ(withMessageID("<lunch-" + tag + "@example.com>").size(), 1u);
    }
    void TearDown() override {
        // The source is cleared first because a test's closure may refer to that test's locals,
        // which are gone by now. Pending work of the account is then waited for before the account
        // list is emptied.
        MFDFocusedMessages::setFocusedMessageSource(nullptr);
        if (account) account->waitForPendingWork();
        (void)mail::MailAccount::setMailAccounts({});
    }

    // Matches the whole Message-ID for equality, so `id` needs its angle brackets. Several
    // messages can come back, since nothing makes a Message-ID unique in the library.
    std::vector<mail::MFLibraryMessageRef> withMessageID(const std::string& id) {
        const mail::MFMessageCriterion c(mail::kMFCriterionTypeHeader, mail::kMFCriterionQualifierIsEqualTo, id,
                                         mail::H_MESSAGE_ID);
        return library->messagesMatchingCriterion(&c);
    }
    // A third message of the twins' Message-ID that the server does not have.
    void storeLostTwin() {
        mail::MFMessageImport lost;
        auto text = message("Quarterly " + tag + " lost", "twin-" + tag + "@example.com", "");
        // With an empty body the text ends in three CRLFs: the end of the last header line, the
        // blank line, and the one after the body. Cutting two bytes drops the last, so what is
        // stored is a header closed by its blank line and nothing more.
        lost.rfc822.assign(text.begin(), text.end() - 2);
        // The remote ID is the mark by which the body test later tells this message from the two
        // real twins. The server was given three messages only, so a request for this one has
        // nothing to find.
        lost.remoteID = "999999";
        lost.withoutBody = true;
        ASSERT_TRUE(library->addMessages({lost}, *inbox).ok());
    }
    // The completion writes through a reference, so the Loaded must outlive any answer still to
    // come. A second answer is reported as a failure here, where the flag alone would hide it.
    static MFDMessageBodyLoader::Completion into(Loaded& l) {
        return [&l](uint64_t count, prim::Ref<prim::Error> error) {
            EXPECT_FALSE(l.called) << "answered twice";
            l.called = true;
            l.count = count;
            l.error = error;
        };
    }
    // Runs `work` on a thread of its own, as a connection's queue would.
    static void offMain(const std::function<void()>& work) {
        // The join makes the caller wait until `work` has returned, so locals captured by
        // reference stay valid. It does not run the main loop: work that needs the main thread to
        // make progress would hang here.
        std::thread thread(work);
        thread.join();
    }

    // Part of each subject and Message-ID this test creates.
    std::string tag;
    std::unique_ptr<mail::testing::DovecotServer> dovecot;
    std::shared_ptr<mail::IMAPAccount> account;
    mail::MFMailboxUidRef inbox;
    std::shared_ptr<mail::MFMailMessageLibrary> library;
};

// The order of the cases matters. The third loads the bodies of the two real twins, and the last
// finds those two already here: they still count, giving 2 with 1 of 3 failed. A partial failure
// thus reports both a count and an error, while a search without matches reports 0 and 404.
TEST_F(MessageServicesTest, BodiesLoadByMessageIDOrSubjectWithTheirCodes) {
    storeLostTwin();
    // `code` 0 stands for no error at all; `description` is compared only when a code is expected.
    // `bySubject` picks between the search for a part of the subject and the exact Message-ID.
    struct Case {
        const char* what;
        bool bySubject;
        std::string text;
        uint64_t count;
        int64_t code;
        std::string description;
    } cases[] = {
        {"a Message-ID nothing has", false, "<nobody-" + tag + "@example.com>", 0, 404,
         "No matching message found in library"},
        {"a subject nothing has", true, "Nothing like it " + tag, 0, 404, "No matching message found in library"},
        {"three of one Message-ID, one not on the server", false, "<twin-" + tag + "@example.com>", 2, 503,
         "Could not load 1 of 3 messages from network"},
        {"a subject part of one message", true, "Lunch " + tag, 1, 0, ""},
        {"a subject part of three, bodies already here but one", true, "Quarterly " + tag, 2, 503,
         "Could not load 1 of 3 messages from network"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Loaded l;
        // The loader lives only inside this closure, and the answer is checked as soon as the
        // thread has been joined. The loader therefore has to complete before its method returns.
        offMain([&] {
            MFDMessageBodyLoader loader(nullptr);
            if (c.bySubject) loader.loadBodiesOfMessagesContainingSubject(c.text, into(l));
            else loader.loadBodyOfMessageWithID(c.text, into(l));
        });
        ASSERT_TRUE(l.called);
        EXPECT_EQ(l.count, c.count);
        EXPECT_EQ(l.error ? l.error->code() : 0, c.code);
        if (c.code) {
            EXPECT_EQ(l.error->domain(), pd::PDDMessageBodyLoaderErrorDomain);
            EXPECT_EQ(l.error->message(), c.description);
        }
    }
    // The twins' bodies came from the server and stay.
    for (const auto& m : withMessageID("<twin-" + tag + "@example.com>")) {
        // The stored twin without a counterpart on the server must still be without contents: a
        // failed load may not mark a message as having its body.
        if (m->remoteID() == "999999") {
            EXPECT_FALSE(m->isMessageContentsLocallyAvailable());
            continue;
        }
        EXPECT_TRUE(m->isMessageContentsLocallyAvailable());
        auto data = m->messageData();
        // The leading space and the full stop make the pattern fit the bodies "First twin." and
        // "Second twin." but not the Message-ID, where the word follows "<" and is followed by
        // "-".
        EXPECT_NE(std::string(data.begin(), data.end()).find(" twin."), std::string::npos);
    }
}

TEST_F(MessageServicesTest, LoadingBodiesOnTheMainThreadStopsTheProgram) {
    // The statement runs in a child process, so its end does not take the test program along. The
    // child declares its own thread as main first, so that the check is made against the thread
    // that makes the call. The text must appear in what the child writes to stderr.
    EXPECT_DEATH(
        {
            runloop::RunLoop::setMainThread();
            MFDMessageBodyLoader(nullptr).loadBodyOfMessageWithID("<x@example.com>", [](uint64_t, prim::Ref<prim::Error>) {});
        },
        "must not run on the main thread");
}

TEST_F(MessageServicesTest, SnapshotLookupsThatFindNothingAnswerCodeOneBetweenBothTraceEvents) {
    // An absent argument and an empty one are separate cases: std::nullopt is printed as (null),
    // an empty string as two quotes with nothing between. The descriptions also show which lookup
    // was asked, "library-id" or "message URL".
    struct Case {
        const char* what;
        bool byURL;
        std::optional<std::string> text;
        std::string description;
    } cases[] = {
        {"no library id", false, std::nullopt, "library-id '(null)' or message '(null)' is not valid"},
        {"an empty library id", false, "", "library-id '' or message '(null)' is not valid"},
        {"a library id of no message", false, "987654", "library-id '987654' or message '(null)' is not valid"},
        {"a library id that is no number", false, "abc", "library-id 'abc' or message '(null)' is not valid"},
        {"a URL without scheme", true, "message/12", "message URL'message/12' or message '(null)' is not valid"},
        {"a URL of no message", true, "x-corvex-mail://message/987654",
         "message URL'x-corvex-mail://message/987654' or message '(null)' is not valid"},
        {"no URL", true, std::nullopt, "message URL'(null)' or message '(null)' is not valid"},
    };
    MFDMessageSnapshot snapshot(nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The trace buffer outlasts a lookup. Without this, the events of the previous case would
        // be added to those of the next and the comparison below would fail from the second case
        // on.
        kdebug::clearRecords();
        bool called = false;
        // The ASSERT inside leaves only this closure, not the test. `called` is set first so that
        // a missing error is not also reported as a missing answer.
        auto done = [&](std::shared_ptr<tv::TVImage> image, prim::Ref<prim::Error> error) {
            called = true;
            EXPECT_FALSE(image);
            ASSERT_TRUE(error);
            EXPECT_EQ(error->domain(), kMFMessageErrorDomain);
            EXPECT_EQ(error->code(), 1);
            EXPECT_EQ(error->message(), c.description);
        };
        if (c.byURL) snapshot.loadMessageSnapshotFromMessageURL(c.text, MFMessageScreenshotConfiguration(), done);
        else snapshot.loadMessageSnapshotFromLibraryID(c.text, MFMessageScreenshotConfiguration(), done);
        // Checked directly after the call, with no loop run in between: a lookup that finds
        // nothing has to answer before the method returns.
        EXPECT_TRUE(called);
        // A failed lookup must still close what it opened, so both events are expected exactly
        // once and in this order.
        EXPECT_EQ(snapshotLookupEvents(), (std::vector<uint32_t>{0x2B8E0CA8u, 0x2B8E0CACu}));
    }
}

TEST_F(MessageServicesTest, AFocusedMessageGivesItsMessageIDAndNoneGivesNothing) {
    auto lunch = withMessageID("<lunch-" + tag + "@example.com>");
    ASSERT_EQ(lunch.size(), 1u);
    struct Case {
        const char* what;
        mail::MFMailMessageRef focused;
        std::optional<std::string> id;
    } cases[] = {
        {"the lunch message", lunch.front(), "<lunch-" + tag + "@example.com>"},
        {"nothing focused", nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The closure holds a reference to the current case, and the source is static. It is
        // replaced on each round and taken away after the loop, before the cases go out of scope.
        MFDFocusedMessages::setFocusedMessageSource([&] { return c.focused; });
        bool called = false;
        MFDFocusedMessages(nullptr).getFocusedMessageIDWithCompletion(
            [&](std::optional<std::string> id, prim::Ref<prim::Error> error) {
                called = true;
                // Having nothing focused is a normal answer, not a failure: no identifier and no
                // error either.
                EXPECT_EQ(id, c.id);
                EXPECT_FALSE(error);
            });
        EXPECT_TRUE(called);
    }
    // Without a source of its own: the application's conversation view, and
    // here there is no application.
    MFDFocusedMessages::setFocusedMessageSource(nullptr);
    EXPECT_FALSE(MFDFocusedMessages::focusedMessage());
}

TEST_F(MessageServicesTest, TheApplicationsFocusedMessageIsTheOneItsConversationOffersForHandOff) {
    auto lunch = withMessageID("<lunch-" + tag + "@example.com>");
    ASSERT_EQ(lunch.size(), 1u);
    auto app = MailAppController::create();
    // Clears the shared application on every way out of the test, a failed ASSERT included. Being
    // declared after `app`, it is destroyed before `app` is released, so the shared pointer is
    // dropped while the application still exists. The test above depends on there being none.
    struct NoApplicationAfterwards {
        ~NoApplicationAfterwards() { tv::TVApplication::setSharedApplication(nullptr); }
    } cleanup;
    auto root = std::make_shared<tv::TVViewController>();
    auto nav = std::make_shared<MailNavigationController>();
    nav->initWithRootViewController(root);
    app->masterNavigationController = nav;
    auto list = MailboxContentViewController::init();
    list->setMailboxes({inbox});
    nav->pushViewControllerAnimated(list, false);
    auto conversation = list->conversationViewController();
    ASSERT_TRUE(conversation && conversation->relaytaskCoordinator());
    // Nothing offered yet, then the lunch message.
    EXPECT_FALSE(MFDFocusedMessages::focusedMessage());
    // Only the message handed to the coordinator changes between the checks; the application, the
    // navigation and the conversation view were already in place when the answer was still empty.
    conversation->relaytaskCoordinator()->setRelaytaskMessage(lunch.front());
    // The service reaches the conversation view only through the hand-off
    // source the shell installs: without it, no focused message.
    MFDFocusedMessages::setHandoffMessageSource(nullptr);
    EXPECT_FALSE(MFDFocusedMessages::focusedMessage());
    registerMailModelServices();
    EXPECT_EQ(MFDFocusedMessages::focusedMessage(), lunch.front());
    // Asked from a connection's queue: the view is read on the main thread.
    struct Answer {
        std::mutex mu;
        std::optional<std::string> id;
        bool called = false;
    };
    // Shared between this function and the detached thread. If the wait below times out and the
    // test ends, a late completion still writes into memory that the closure keeps alive.
    auto answer = std::make_shared<Answer>();
    // Detached rather than joined: the answer needs the main thread, and a join would block that
    // thread while the service waits for it. The loop below runs it instead, for at most 20
    // seconds.
    std::thread([answer] {
        MFDFocusedMessages(nullptr).getFocusedMessageIDWithCompletion(
            [answer](std::optional<std::string> id, prim::Ref<prim::Error>) {
                std::lock_guard lock(answer->mu);
                answer->id = id;
                answer->called = true;
            });
    }).detach();
    EXPECT_TRUE(runloop::RunLoop::main().runUntil(
        [&] {
            std::lock_guard lock(answer->mu);
            return answer->called;
        },
        std::chrono::seconds(20)));
    // Taken again because after a timeout the completion may still be about to write.
    std::lock_guard lock(answer->mu);
    EXPECT_EQ(answer->id, "<lunch-" + tag + "@example.com>");
}

TEST_F(MessageServicesTest, ReindexingPutsBackTheLibrarysItemsAndDropsStaleOnes) {
    auto indexer = mail::MFLibraryIndexer::indexerForLibrary(library.get());
    ASSERT_TRUE(indexer);
    // The fetch in SetUp feeds the indexer too. Items it is still adding could arrive after the
    // deletion below and make the count right without any reindexing.
    indexer->waitUntilIdle();
    const auto& index = indexer->index();
    auto lunch = withMessageID("<lunch-" + tag + "@example.com>");
    ASSERT_EQ(lunch.size(), 1u);
    const std::string lunchID = std::to_string(lunch.front()->libraryID());
    // Without a criterion the whole library is counted, including what earlier tests left in it.
    // The index is compared with that number rather than with this test's three messages.
    auto stored = library->countMatchingCriterion(nullptr);

    ASSERT_TRUE(index->deleteAllSearchableItems().ok());
    // Atomic because the acknowledgement may come on another thread than the one waiting for it.
    std::atomic<bool> acknowledged{false};
    MFDIndexFeed(nullptr).reindexAllSearchableItemsWithAcknowledgementHandler([&] { acknowledged = true; });
    ASSERT_TRUE(testing::waitFor([&] { return acknowledged.load(); }));
    EXPECT_EQ(index->itemCount().value(), stored);

    // An item the library no longer has, and one gone from the index.
    auto attributes = std::make_shared<indexfeed::IFSearchableItemAttributeSet>("public.message");
    // This sets up both kinds of mismatch: "999999" is in the index but stands for no message of
    // the library, and the lunch message, removed next, is in the library but not in the index.
    ASSERT_TRUE(index->indexSearchableItems({std::make_shared<indexfeed::IFSearchableItem>("999999", "x", attributes)}).ok());
    ASSERT_TRUE(index->deleteSearchableItemsWithIdentifiers({lunchID}).ok());
    // Still true from the first reindexing; left so, the wait below would end at once and the
    // index would be read too early.
    acknowledged = false;
    MFDIndexFeed(nullptr).reindexSearchableItemsWithIdentifiersAcknowledgementHandler({lunchID, "999999", "not an id"},
                                                                                    [&] { acknowledged = true; });
    ASSERT_TRUE(testing::waitFor([&] { return acknowledged.load(); }));
    // Asks about both identifiers and expects one back: the lunch message was put in again and the
    // stale item was removed. The text that is no identifier must not keep the acknowledgement
    // from coming.
    auto indexed = index->indexedIdentifiers({lunchID, "999999"});
    ASSERT_TRUE(indexed.ok());
    EXPECT_EQ(*indexed, (std::set<std::string>{lunchID}));
}

// ---- Through the broker ------------------------------------------------------------

class MessageServicesBrokerTest : public MessageServicesTest {
protected:
    void SetUp() override {
        MessageServicesTest::SetUp();
        // A failed ASSERT in the base class only returns from its own SetUp, so control comes back
        // here. Without this check the services would be started on a half-built fixture.
        if (HasFatalFailure()) return;
        // The application's registrations and its shared broker.
        ASSERT_TRUE(entitleThisProgramForPostDesk());
        server = startMailServices(uniqueServiceName());
        ASSERT_TRUE(server->isStarted());
        client = connectClient(server->machServiceName());
    }
    void TearDown() override {
        // Taken down from the outside in: object connections, then the client connection, then the
        // server, and the account's work last. The null checks cover a SetUp that stopped early.
        for (auto& o : objects) o->invalidate();
        if (client) client->cancel();
        if (server) server->stop();
        MessageServicesTest::TearDown();
    }
    hopwire::InterfaceConnectionPtr connect(const char* protocol, const hopwire::InterfacePtr& remote) {
        auto object = connectToProtocol(client, protocol, "test.object");
        if (!object) return nullptr;
        // Kept so that TearDown can invalidate it even when a test returns early. The remote
        // interface is set before the connection is resumed, hence before any message can pass.
        objects.push_back(object);
        object->setRemoteInterface(remote);
        object->resume();
        return object;
    }
    // Calls and waits for the reply, running the main run loop meanwhile
    // (snapshots are drawn there).
    std::optional<hopwire::Arguments> call(const hopwire::InterfaceConnectionPtr& object, const char* selector,
                                           const hopwire::Arguments& arguments) {
        // Result and mutex are shared with the reply block, because a reply that comes after the
        // 60 seconds would otherwise write into a stack frame that is gone. On a timeout the
        // returned optional is empty, which the callers treat as a missing reply.
        auto result = std::make_shared<std::optional<hopwire::Arguments>>();
        auto mu = std::make_shared<std::mutex>();
        object->invoke(selector, arguments, [result, mu](hopwire::Arguments reply) {
            std::lock_guard lock(*mu);
            *result = std::move(reply);
        });
        runloop::RunLoop::main().runUntil(
            [&] {
                std::lock_guard lock(*mu);
                return result->has_value();
            },
            std::chrono::seconds(60));
        std::lock_guard lock(*mu);
        return *result;
    }
    // Gives 0 both for a null value and for a value that is no error, so a 0 alone does not prove
    // that the argument was null.
    static int64_t codeOf(const prim::Ref<prim::Value>& value) {
        auto e = prim::cast<gnd::GndErrorValue>(value);
        return e ? e->error()->code() : 0;
    }

    MailHopwireServicesRef server;
    hopwire::ConnectionPtr client;
    std::vector<hopwire::InterfaceConnectionPtr> objects;
};

// Each test has a server and messages of its own, so the twins' bodies are not here yet and the
// first case repeats the load of 2 out of 3 through the connection. The reply carries the count
// first and the error second.
TEST_F(MessageServicesBrokerTest, BodiesLoadOverTheConnection) {
    storeLostTwin();
    auto object = connect(pd::PDDMessageBodyLoaderProtocol, MFDMessageBodyLoader::exportedInterface());
    ASSERT_TRUE(object);
    struct Case {
        const char* selector;
        std::string text;
        uint64_t count;
        int64_t code;
    } cases[] = {
        {"loadBodyOfMessageWithID:completion:", "<twin-" + tag + "@example.com>", 2, 503},
        {"loadBodyOfMessageWithID:completion:", "<none-" + tag + "@example.com>", 0, 404},
        {"loadBodiesOfMessagesContainingSubject:completion:", "Lunch " + tag, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto reply = call(object, c.selector, {prim::String::make(c.text)});
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->size(), 2u);
        auto count = prim::cast<prim::Number>((*reply)[0]);
        ASSERT_TRUE(count);
        EXPECT_EQ(count->int64Value(), static_cast<int64_t>(c.count));
        EXPECT_EQ(codeOf((*reply)[1]), c.code);
    }
}

TEST_F(MessageServicesBrokerTest, TheFocusedMessageIDAndReindexingOverTheConnection) {
    auto lunch = withMessageID("<lunch-" + tag + "@example.com>");
    ASSERT_EQ(lunch.size(), 1u);
    // The view's state is read on the main thread, not the connection's queue.
    auto askedOnMain = std::make_shared<std::atomic<int>>(-1);
    MFDFocusedMessages::setFocusedMessageSource([m = lunch.front(), askedOnMain] {
        *askedOnMain = runloop::RunLoop::isMainThread() ? 1 : 0;
        return m;
    });
    auto focus = connect(pd::PDDFocusedMessagesProtocol, MFDFocusedMessages::exportedInterface());
    ASSERT_TRUE(focus);
    auto reply = call(focus, "getFocusedMessageIDWithCompletion:", {});
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->size(), 2u);
    auto id = prim::cast<prim::String>((*reply)[0]);
    ASSERT_TRUE(id);
    EXPECT_EQ(id->value(), "<lunch-" + tag + "@example.com>");
    EXPECT_EQ(askedOnMain->load(), 1);

    auto feed = connect(pd::PDDIndexFeedProtocol, MFDIndexFeed::exportedInterface());
    ASSERT_TRUE(feed);
    auto indexer = mail::MFLibraryIndexer::indexerForLibrary(library.get());
    ASSERT_TRUE(indexer);
    indexer->waitUntilIdle();
    const std::string lunchID = std::to_string(lunch.front()->libraryID());
    ASSERT_TRUE(indexer->index()->deleteSearchableItemsWithIdentifiers({lunchID}).ok());
    auto ids = prim::Array::make();
    ids->append(prim::String::make(lunchID));
    // The acknowledgement carries nothing to look at, so having a reply at all is the check. The
    // index is read right after it, which means the item must be back before the feed
    // acknowledges.
    EXPECT_TRUE(call(feed, "reindexSearchableItemsWithIdentifiers:acknowledgementHandler:", {ids}));
    EXPECT_EQ(indexer->index()->indexedIdentifiers({lunchID}).value(), (std::set<std::string>{lunchID}));
    EXPECT_TRUE(call(feed, "reindexAllSearchableItemsWithAcknowledgementHandler:", {}));
}

TEST_F(MessageServicesBrokerTest, ASnapshotComesBackAsAPictureOfTheMessage) {
    auto lunch = withMessageID("<lunch-" + tag + "@example.com>");
    ASSERT_EQ(lunch.size(), 1u);
    auto object = connect(pd::PDDMessageSnapshotProtocol, MFDMessageSnapshot::exportedInterface());
    ASSERT_TRUE(object);
    MFMessageScreenshotConfiguration configuration;
    configuration.setSize({320, 400});
    configuration.setMargins({0, 16, 0, 16});
    configuration.setShowBanners(false);
    auto archived = configuration.archivedData();
    ASSERT_TRUE(archived.ok());

    // Its body is still on the server: the picture loads it.
    auto reply = call(object, "loadMessageSnapshotFromLibraryID:screenshotConfiguration:completion:",
                      {prim::String::make(std::to_string(lunch.front()->libraryID())), prim::Data::make(*archived)});
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->size(), 2u);
    EXPECT_EQ(codeOf((*reply)[1]), 0);
    auto png = prim::cast<prim::Data>((*reply)[0]);
    ASSERT_TRUE(png);
    const std::string bytes(png->bytes().begin(), png->bytes().end());
    // A PNG opens with an eight-byte signature whose second to fourth bytes spell its name. The
    // length check also keeps the substr below within the data.
    ASSERT_GT(bytes.size(), 8u);
    EXPECT_EQ(bytes.substr(1, 3), "PNG");
    // Some ink in the band of the body under the header.
    EXPECT_GT(tv::TVPNGInkInRows(bytes, 0, 400, 16), 0);
    // Set to a file path, this variable keeps the picture for a look by eye; the test's outcome
    // does not depend on it.
    if (const char* keep = std::getenv("TESSEL_KEEP_SNAPSHOT")) {
        std::ofstream out(keep, std::ofstream::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    // By URL, and with an archive that does not decode.
    auto url = mf_URLForMessageLibraryIDExternalID(lunch.front()->libraryID(), std::nullopt);
    ASSERT_TRUE(url);
    reply = call(object, "loadMessageSnapshotFromMessageURL:screenshotConfiguration:completion:",
                 {prim::String::make(url->absoluteString()), prim::Data::make(*archived)});
    ASSERT_TRUE(reply);
    EXPECT_TRUE(prim::cast<prim::Data>((*reply)[0]));
    // Three bytes that are no archive of a configuration: the call is still answered, with no
    // picture and an error, although the URL is the one that has just worked.
    reply = call(object, "loadMessageSnapshotFromMessageURL:screenshotConfiguration:completion:",
                 {prim::String::make(url->absoluteString()), prim::Data::make(std::vector<uint8_t>{1, 2, 3})});
    ASSERT_TRUE(reply);
    EXPECT_FALSE((*reply)[0]);
    EXPECT_TRUE(prim::cast<gnd::GndErrorValue>((*reply)[1]));
    reply = call(object, "loadMessageSnapshotFromLibraryID:screenshotConfiguration:completion:",
                 {prim::String::make(""), prim::Data::make(*archived)});
    ASSERT_TRUE(reply);
    EXPECT_EQ(codeOf((*reply)[1]), 1);
}

} // namespace
} // namespace tessel::quillon

namespace tessel::quillon {
namespace {

// The fuzz target's seeds are these calls, as its bytes: the method's
// number, then each argument's length and archive. Written on request
// (TESSEL_WRITE_FUZZ_SEEDS=<directory>).
TEST(MessageServicesFuzzSeeds, CallsAsTheFuzzTargetReadsThem) {
    const char* dir = std::getenv("TESSEL_WRITE_FUZZ_SEEDS");
    // An ordinary run skips the test and writes nothing. The directory must already exist, since
    // opening an output stream does not create one.
    if (!dir) GTEST_SKIP() << "seeds are written on request";
    MFMessageScreenshotConfiguration configuration;
    configuration.setSize({320, 400});
    auto archived = configuration.archivedData();
    ASSERT_TRUE(archived.ok());
    auto ids = prim::Array::make();
    ids->append(prim::String::make("1"));
    ids->append(prim::String::make("not an id"));
    // `name` becomes the file name and `method` the first byte. The numbers follow the calls: 0
    // the focused message, 1 and 2 bodies by Message-ID and by subject, 3 and 4 snapshots by
    // library ID and by URL, 5 and 6 reindexing in full and by identifiers. They have to agree
    // with what the fuzz target reads.
    struct Seed {
        const char* name;
        uint8_t method;
        hopwire::Arguments arguments;
    } seeds[] = {
        {"focused", 0, {}},
        {"body_by_id", 1, {prim::String::make("<twin@example.com>")}},
        {"body_by_subject", 2, {prim::String::make("Quarterly")}},
        {"body_null", 1, {nullptr}},
        {"snapshot_library_id", 3, {prim::String::make("12"), prim::Data::make(*archived)}},
        {"snapshot_empty_id", 3, {prim::String::make(""), prim::Data::make(*archived)}},
        {"snapshot_url", 4, {gnd::GndURLValue::make("x-corvex-mail://message/12"), prim::Data::make(*archived)}},
        {"snapshot_bad_archive", 4, {prim::String::make("message/12"), prim::Data::make(std::vector<uint8_t>{1, 2, 3})}},
        {"reindex_all", 5, {}},
        {"reindex_ids", 6, {ids}},
    };
    for (const auto& s : seeds) {
        auto encoded = hopwire::encodeArguments(s.arguments);
        ASSERT_TRUE(encoded.ok());
        std::string bytes(1, static_cast<char>(s.method));
        for (size_t i = 0; i < (*encoded)->count(); ++i) {
            auto archive = (*encoded)->getData(i);
            // The length goes before each archive as two bytes, low byte first: 300 bytes, 0x012C,
            // are written as 2C 01. Two bytes reach up to 65535, so a seed's arguments must stay
            // within that. A call without arguments is a file of one byte.
            bytes.push_back(static_cast<char>(archive.size() & 0xFF));
            bytes.push_back(static_cast<char>(archive.size() >> 8));
            bytes.append(archive.begin(), archive.end());
        }
        std::ofstream out(std::filesystem::path(dir) / s.name, std::ofstream::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
}

} // namespace
} // namespace tessel::quillon
