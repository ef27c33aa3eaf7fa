// Retrying failed message loads (at once and on network return, three
// times per message at most, counted across middlewares) and reporting
// every failed load to the log and the metrics service.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <google/protobuf/struct.pb.h>
#include <string>
#include <vector>

#include "mail/app/content/mf_message_loading_context_error_reporting_middleware.h"
#include "mail/app/content/mf_message_loading_context_retry_middleware.h"
#include "mail/app/content/mf_message_view_controller.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/mailengine/mf_library.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_network_controller.h"
#include "platform/metrics/metrics.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;

// A whole message with header, empty line and body, so a load that receives these bytes finds a
// body in them.
const std::string kBody = "From: a@example.com\r\nTo: b@example.com\r\nSubject: Hi\r\n\r\nHello there\r\n";

// A message whose body is on the server: it is there once "downloaded",
// and dropping the download takes it away again.
class ServerMessage : public mail::MFMailMessage {
public:
    // Atomic, like the counters below, because the test thread sets and reads them while retried
    // loads run elsewhere.
    std::atomic<bool> downloaded{false};
    // A retry drops the download before it loads again, so this number tells how many retries
    // reached the message.
    std::atomic<int> deletions{0};
    // The download that follows this many retries works (-1: none does).
    std::atomic<int> downloadsOnRetry{-1};
    // The check for >= 0 comes first because 0 deletions would already satisfy >= -1. With
    // downloadsOnRetry at 2, the first retry (one deletion) still finds nothing and the second
    // (two deletions) gets the body. An empty vector stands for a body that is not there.
    std::vector<uint8_t> messageData() const override {
        const bool there = downloaded || (downloadsOnRetry >= 0 && deletions >= downloadsOnRetry);
        return there ? std::vector<uint8_t>(kBody.begin(), kBody.end()) : std::vector<uint8_t>();
    }
    // Counts and leaves the downloaded flag alone, so a test that sets the flag before a retry
    // finds the body still there after the drop.
    void deleteBodyData() override { ++deletions; }
};

// Tests here share the process's one network controller. The network is up before and after each
// of them, because a test that left it down would hold back the immediate retries in the next one.
class LoadingRetry : public ::testing::Test {
protected:
    void SetUp() override { network().setDataAvailable(true); }
    void TearDown() override { network().setDataAvailable(true); }
    static mail::MFNetworkController& network() { return mail::MFNetworkController::sharedInstance(); }

    static compose::MFMessageLoadingContextRef newContext(std::shared_ptr<ServerMessage> message) {
        return std::make_shared<compose::MFMessageLoadingContext>(std::move(message));
    }
    // The events queued on the middleware's scheduler have run, and the
    // few loads they started in turn have reported back (each report is
    // queued there behind the sync before it).
    static void settle(const MFMessageLoadingContextRetryMiddlewareRef& m) {
        // An empty sync waits only for work queued before it. A retried load queues its own report
        // later, which takes another round. The limit of three retries keeps that chain short
        // enough for six.
        for (int i = 0; i < 6; ++i) m->retryScheduler()->sync([] {});
    }
};

// One message under a retry middleware with a registry of its own, the
// handler's calls and the reload announcements it posts counted.
struct Watched {
    // The members are initialised in declaration order, so message must stay declared before
    // context, which is built from it. The counters have their initial values before the
    // constructor body hands out callbacks that use them.
    explicit Watched(std::shared_ptr<ServerMessage> m = std::make_shared<ServerMessage>())
        : registry(std::make_shared<_MFMessageLoadingContextRetryRegistry>()),
          message(std::move(m)),
          context(std::make_shared<compose::MFMessageLoadingContext>(message)) {
        // The callback holds this object's address, as does the observer below; the destructor
        // must therefore end both before the members go.
        middleware = MFMessageLoadingContextRetryMiddleware::initWithLoadingContextRegistryHandler(context, registry,
                                                                                                  [this] { ++handled; });
        // The middleware is given as the sender to listen to, so reloads announced by another
        // middleware are not counted.
        token = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
            MFMessageLoadingContextRetryMiddlewareDidReloadMessageNotification, middleware.get(), nullptr,
            [this](const gnd::GndNotification& n) {
                ++announcements;
                // Written after the announcement count goes up. A test should settle the scheduler
                // before reading it, as seeing the count alone does not mean the number has
                // arrived.
                attempts = static_cast<uint64_t>(n.userInfo->getDouble(MFMessageLoadingContextRetryAttemptsKey).value_or(0));
            });
    }
    ~Watched() {
        // Order matters here: the observer goes first, the scheduler is fetched while the
        // middleware still exists, and then the middleware is dropped. The last sync waits for
        // work already queued, which may still touch the counters.
        gnd::GndNotificationCenter::defaultCenter().removeObserver(token);
        // Nothing of the middleware runs after the counters are gone.
        auto scheduler = middleware->retryScheduler();
        middleware.reset();
        scheduler->sync([] {});
    }
    // A copy would leave the callbacks pointing at the object they were made for.
    Watched(const Watched&) = delete;
    Watched& operator=(const Watched&) = delete;

    // Separate from the shared registry, so counts from other tests cannot use up this message's
    // retries.
    MFMessageLoadingContextRetryRegistryRef registry;
    std::shared_ptr<ServerMessage> message;
    compose::MFMessageLoadingContextRef context;
    MFMessageLoadingContextRetryMiddlewareRef middleware;
    std::atomic<int> handled{0};
    std::atomic<int> announcements{0};
    std::atomic<uint64_t> attempts{0};
    gnd::GndObserverToken token = 0;
};

TEST_F(LoadingRetry, RetryableErrorsRetryAtMostThreeTimesWhileTheNetworkIsUp) {
    struct Case {
        const char* name;
        const char* domain;
        int64_t code;
        uint64_t retries;
    };
    // Domain and code decide together: codes 0 and 1 are retried in the loading domain, 2000000 in
    // the MIME domain. Code 0 of another domain is not, so a test on the code alone would fail the
    // last row.
    const Case cases[] = {
        {"body not there", compose::MFMessageLoadingContextErrorDomain, 0, 3},
        {"body unreadable", compose::MFMessageLoadingContextErrorDomain, 1, 3},
        {"MIME download", compose::MFMIMEErrorDomain, 2000000, 3},
        {"loading code 2", compose::MFMessageLoadingContextErrorDomain, 2, 0},
        {"other MIME code", compose::MFMIMEErrorDomain, 4, 0},
        {"other domain", "NSURLErrorDomain", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto registry = std::make_shared<_MFMessageLoadingContextRetryRegistry>();
        auto message = std::make_shared<ServerMessage>();
        auto context = newContext(message);
        auto middleware = MFMessageLoadingContextRetryMiddleware::initWithLoadingContextRegistryHandler(context, registry, nullptr);
        // Each failure here is the first load's or a retry's; a retry's own
        // load fails with "not there" unless the case's error is reported.
        for (int i = 0; i < 5; ++i) {
            // Reports a failure without starting a load, so the load count below holds nothing but
            // retries. For a retryable error the first pass already uses up all three: each
            // retried load finds no body, fails with a retryable error and starts the next. The
            // remaining four passes check that the limit holds.
            context->didFailLoad(prim::makeError(c.domain, c.code, "failed"));
            settle(middleware);
        }
        EXPECT_EQ(registry->numberOfRetryForContext(context), c.retries);
        // One retry means one entry in the registry, one dropped download and one load, so the
        // three numbers must agree.
        EXPECT_EQ(context->loadRequestCount(), c.retries);
        EXPECT_EQ(message->deletions.load(), static_cast<int>(c.retries));
        // Stays true after the limit is reached: it records that a retryable error was seen, not
        // that a retry is left.
        EXPECT_EQ(middleware->shouldRetryOnNetworkChange(), c.retries > 0);
    }
}

// Here the first failure comes from a real load, which is counted too: one first load and three
// retries make four requests.
TEST_F(LoadingRetry, TheFourthFailureOfTheRetriedLoadsIsNotRetried) {
    auto registry = std::make_shared<_MFMessageLoadingContextRetryRegistry>();
    auto context = newContext(std::make_shared<ServerMessage>());
    auto middleware = MFMessageLoadingContextRetryMiddleware::initWithLoadingContextRegistryHandler(context, registry, nullptr);
    // The first load fails; each retried load fails by itself (no body).
    context->load(false);
    ASSERT_TRUE(testing::waitFor([&] { return context->loadRequestCount() == 4; }));
    // The wait above ends as soon as the fourth request is made. Settling gives a fifth one the
    // time to appear before the count is checked again.
    settle(middleware);
    EXPECT_EQ(context->loadRequestCount(), 4u);
    EXPECT_EQ(registry->numberOfRetryForContext(context), 3u);
}

TEST_F(LoadingRetry, NetworkChangesRetryOnlyWhenBackUpAfterARetryableError) {
    struct Case {
        const char* name;
        bool errorFirst;  // a retryable error while the network is down
        bool bodyArrives; // the body is there by the time the network returns
        std::vector<bool> changes;
        uint64_t loads;
        bool reloaded;
    };
    // With the body still missing, the network's return starts one load and its failure starts two
    // more at once, three in all. Without an earlier retryable error a return starts nothing, even
    // with the body there.
    const Case cases[] = {
        {"back up, the body there", true, true, {true}, 1, true},
        // Each retried load fails at once, with the network up: at once again.
        {"back up, the body still missing", true, false, {true}, 3, false},
        {"no error yet: returns do nothing", false, true, {true, false, true}, 0, false},
        {"stays down", true, true, {}, 0, false},
        {"down told twice", true, true, {false, false}, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to come before the error is reported; with the network up, the failure would be
        // retried at once and nothing would be left for the network change.
        network().setDataAvailable(false);
        Watched w;
        if (c.errorFirst) {
            w.context->didFailLoad(prim::makeError(compose::MFMessageLoadingContextErrorDomain, 0, "x"));
            settle(w.middleware);
            EXPECT_EQ(w.context->loadRequestCount(), 0u) << "no retry while the network is down";
            EXPECT_TRUE(w.middleware->shouldRetryOnNetworkChange());
        }
        // Set before the network changes, because the retry may load as soon as the network is
        // back.
        w.message->downloaded = c.bodyArrives;
        for (bool up : c.changes) {
            network().setDataAvailable(up);
            // Lets each change take effect before the next one, so a quick down and up cannot be
            // seen as one.
            settle(w.middleware);
        }
        // Returns at once for the rows that expect no load. The settling after it is what would
        // bring an unwanted retry to light.
        ASSERT_TRUE(testing::waitFor([&] { return w.context->loadRequestCount() >= c.loads; }));
        settle(w.middleware);
        EXPECT_EQ(w.context->loadRequestCount(), c.loads);
        // The handler and the announcement belong to a retried load that succeeded, not to the
        // retry as such: three failed retries give neither.
        EXPECT_EQ(w.handled.load(), c.reloaded ? 1 : 0);
        EXPECT_EQ(w.announcements.load(), c.reloaded ? 1 : 0);
    }
}

TEST_F(LoadingRetry, ARetryOnNetworkReturnLoadsTheMessageAndAnnouncesTheReload) {
    network().setDataAvailable(false);
    Watched w;
    w.context->load(false); // fails: the body is not there and the network is down
    settle(w.middleware);
    EXPECT_EQ(w.context->loadRequestCount(), 1u);
    w.message->downloaded = true; // the server answers again
    network().setDataAvailable(true);
    ASSERT_TRUE(testing::waitFor([&] { return w.handled.load() == 1; }));
    // The handler's call and the announcement are separate steps, so the scheduler is drained
    // before the announcement's counters are read.
    settle(w.middleware);
    EXPECT_EQ(w.announcements.load(), 1);
    // The announcement says one retry although the registry's count is back at 0 by now. A number
    // read after that clearing would be wrong.
    EXPECT_EQ(w.attempts.load(), 1u);
    EXPECT_TRUE(w.context->hasLoadedCompleteMessage());
    EXPECT_EQ(w.registry->numberOfRetryForContext(w.context), 0u) << "the count ends with the successful load";
    // Finished: later failures and network changes are not heard.
    w.context->didFailLoad(prim::makeError(compose::MFMessageLoadingContextErrorDomain, 0, "x"));
    // Going down and up again makes a real change to an available network, the event that would
    // start a retry if the middleware still listened.
    network().setDataAvailable(false);
    network().setDataAvailable(true);
    settle(w.middleware);
    // The first load and its one retry; neither the late failure nor the network's return added a
    // third.
    EXPECT_EQ(w.context->loadRequestCount(), 2u);
    EXPECT_EQ(w.handled.load(), 1);
}

// The reported failure leads to the first retry, whose load finds no body. That failure leads to
// the second, where two deletions make the body appear. The announcement therefore carries 2, and
// there is one for the whole chain, not one for each retry.
TEST_F(LoadingRetry, TheAnnouncementCarriesTheRetriesMade) {
    Watched w;
    // The first retry's load fails too; the second one's download works.
    w.message->downloadsOnRetry = 2;
    w.context->didFailLoad(prim::makeError(compose::MFMIMEErrorDomain, 2000000, "x"));
    ASSERT_TRUE(testing::waitFor([&] { return w.handled.load() == 1; }));
    settle(w.middleware);
    EXPECT_EQ(w.attempts.load(), 2u);
    EXPECT_EQ(w.announcements.load(), 1);
}

TEST_F(LoadingRetry, ALoadThatSucceedsWithoutARetryAnnouncesNothingButEndsTheCount) {
    auto message = std::make_shared<ServerMessage>();
    message->downloaded = true;
    Watched w(message);
    // A context without a message has nothing to count under, so this leaves the watched message's
    // count as it was.
    w.registry->logRetryForContext(std::make_shared<compose::MFMessageLoadingContext>(nullptr)); // no effect
    w.context->load(false);
    settle(w.middleware);
    EXPECT_EQ(w.handled.load(), 0);
    EXPECT_EQ(w.announcements.load(), 0);
    // The observation ended: a later failure is not retried.
    message->downloaded = false;
    // This error would be retried if the middleware still listened, and the network is up, so the
    // unchanged count of one load shows that the success ended the observation.
    w.context->didFailLoad(prim::makeError(compose::MFMessageLoadingContextErrorDomain, 0, "x"));
    settle(w.middleware);
    EXPECT_EQ(w.context->loadRequestCount(), 1u);
}

TEST_F(LoadingRetry, TheCountIsSharedByTheMiddlewaresOfOneMessageAndResetWhenOneGoes) {
    auto registry = std::make_shared<_MFMessageLoadingContextRetryRegistry>();
    auto message = std::make_shared<ServerMessage>();
    auto first = newContext(message);
    auto second = newContext(message);
    // Two contexts and two middlewares, but one message and one registry: the count belongs to the
    // message, so both draw on the same three retries.
    auto a = MFMessageLoadingContextRetryMiddleware::initWithLoadingContextRegistryHandler(first, registry, nullptr);
    auto b = MFMessageLoadingContextRetryMiddleware::initWithLoadingContextRegistryHandler(second, registry, nullptr);
    const auto error = prim::makeError(compose::MFMessageLoadingContextErrorDomain, 1, "x");
    // The failures of this context's own retries already use up the limit, so the failure of the
    // second context finds nothing left.
    first->didFailLoad(error);
    settle(a);
    second->didFailLoad(error);
    settle(b);
    // Each retried load failed by itself and retried again, until the
    // shared limit: three retries between the two, not three each.
    settle(a);
    settle(b);
    EXPECT_EQ(registry->numberOfRetryForContext(first), 3u);
    EXPECT_EQ(registry->numberOfRetryForContext(second), 3u);
    EXPECT_EQ(first->loadRequestCount() + second->loadRequestCount(), 3u);
    // The view controller takes a new context: the old middleware goes, and
    // with it the message's count.
    a.reset();
    // Checked right after the reset with no waiting, so the count is cleared during the
    // destruction. It is gone for the second context as well, although that one's middleware is
    // still alive.
    EXPECT_EQ(registry->numberOfRetryForContext(second), 0u);
    auto third = newContext(message);
    auto c = MFMessageLoadingContextRetryMiddleware::initWithLoadingContextRegistryHandler(third, registry, nullptr);
    // With the count cleared, the new context gets the full three retries again; had the old count
    // remained, it would get none.
    third->didFailLoad(error);
    ASSERT_TRUE(testing::waitFor([&] { return third->loadRequestCount() == 3; }));
}

TEST(RetryRegistry, CountsPerMessageAndAContextWithoutAMessageNeverPassesTheLimit) {
    _MFMessageLoadingContextRetryRegistry registry;
    auto message = std::make_shared<ServerMessage>();
    auto context = std::make_shared<compose::MFMessageLoadingContext>(message);
    auto sameMessage = std::make_shared<compose::MFMessageLoadingContext>(message);
    auto other = std::make_shared<compose::MFMessageLoadingContext>(std::make_shared<ServerMessage>());
    auto none = std::make_shared<compose::MFMessageLoadingContext>(nullptr);
    EXPECT_EQ(registry.numberOfRetryForContext(context), 0u);
    registry.logRetryForContext(context);
    registry.logRetryForContext(sameMessage);
    EXPECT_EQ(registry.numberOfRetryForContext(context), 2u);
    EXPECT_EQ(registry.numberOfRetryForContext(other), 0u);
    registry.logRetryForContext(none);
    // The largest signed value stands for a count beyond any limit, so the usual comparison with
    // the limit rules out a retry and needs no special case. Logging on such a context does not
    // change it, and it must not be added to, as that would leave the signed range.
    EXPECT_EQ(registry.numberOfRetryForContext(none), static_cast<uint64_t>(INT64_MAX));
    registry.removeContext(none);
    // Removed through another context than the one that is asked afterwards; what counts is the
    // message they share.
    registry.removeContext(sameMessage);
    EXPECT_EQ(registry.numberOfRetryForContext(context), 0u);
    EXPECT_EQ(_MFMessageLoadingContextRetryRegistry::sharedRegistry(), _MFMessageLoadingContextRetryRegistry::sharedRegistry());
}

// A stored message is counted by its library ID: every copy of it read from
// the library shares one count, another stored message has its own.
TEST(RetryRegistry, CopiesOfOneStoredMessageShareTheirCount) {
    auto library = mail::MFMailMessageLibrary::defaultInstance();
    ASSERT_TRUE(library);
    // The process ID and this serial give each run its own mailbox and Message-ID, so messages
    // stored by an earlier run or a repeat in one process are not met again.
    static int serial = 0;
    const std::string tag = "retry-registry-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
    auto box = library->mailboxUidForAccountPath("acct-1", "INBOX/" + tag, mail::kMFMailboxTypeInbox);
    auto stored = [&](const std::string& id) -> mail::MFLibraryMessageRef {
        const std::string m = "From: ann@example.com\r\nSubject: Plans\r\nMessage-ID: <" + id + "." + tag +
                              ">\r\nContent-Type: text/plain\r\n\r\nHello.\r\n";
        // A failed or empty add gives null, which the ASSERT after both calls turns into a clear
        // failure before an ID is read.
        auto added = library->addMessages({{std::vector<uint8_t>(m.begin(), m.end()), {}, 0, std::nullopt}}, *box);
        return added.ok() && !added->empty() ? added->front() : nullptr;
    };
    auto one = stored("a");
    auto other = stored("b");
    ASSERT_TRUE(one && other);
    auto copy = library->messageWithLibraryID(one->libraryID());
    auto anotherCopy = library->messageWithLibraryID(one->libraryID());
    ASSERT_TRUE(copy && anotherCopy);
    // Guards the meaning of the test: if the library gave out one object twice, a count kept by
    // pointer would pass as well.
    ASSERT_NE(copy.get(), anotherCopy.get()) << "two objects of one stored message";
    auto contextOf = [](const mail::MFLibraryMessageRef& m) { return std::make_shared<compose::MFMessageLoadingContext>(m); };
    _MFMessageLoadingContextRetryRegistry registry;
    // Each call wraps its copy in a new context, so neither the context's nor the message object's
    // address can be what ties the counts together.
    registry.logRetryForContext(contextOf(copy));
    EXPECT_EQ(registry.numberOfRetryForContext(contextOf(anotherCopy)), 1u);
    EXPECT_EQ(registry.numberOfRetryForContext(contextOf(one)), 1u);
    EXPECT_EQ(registry.numberOfRetryForContext(contextOf(other)), 0u);
    // Clearing through one copy also clears the count logged through the other.
    registry.removeContext(contextOf(anotherCopy));
    EXPECT_EQ(registry.numberOfRetryForContext(contextOf(copy)), 0u);
}

TEST(RetryRegistry, AContextWithoutAMessageIsNeverRetried) {
    auto registry = std::make_shared<_MFMessageLoadingContextRetryRegistry>();
    auto context = std::make_shared<compose::MFMessageLoadingContext>(nullptr);
    auto middleware = MFMessageLoadingContextRetryMiddleware::initWithLoadingContextRegistryHandler(context, registry, nullptr);
    // The error is of a retryable kind, so it is the missing message that holds the retry back,
    // through the huge count the registry gives for it.
    context->didFailLoad(prim::makeError(compose::MFMessageLoadingContextErrorDomain, 0, "x"));
    middleware->retryScheduler()->sync([] {});
    // The first sync waits for the failure's handling, the second for what that handling may have
    // queued.
    middleware->retryScheduler()->sync([] {});
    EXPECT_EQ(context->loadRequestCount(), 0u);
}

// The engine's messages are their only copy: a retry must not lose them.
TEST(RetryRegistry, ARetryKeepsAMessageThatHasNoDownloadToDrop) {
    // These bytes are the message's only source, so the comparison after the retry shows whether
    // dropping the download destroyed them.
    const std::vector<uint8_t> bytes(kBody.begin(), kBody.end());
    auto message = mail::MFMailMessage::messageWithRFC822Data(bytes);
    auto context = std::make_shared<compose::MFMessageLoadingContext>(message);
    auto registry = std::make_shared<_MFMessageLoadingContextRetryRegistry>();
    // Set by hand because this test does not use the fixture; with the network down the failure
    // would wait for a change that does not come.
    mail::MFNetworkController::sharedInstance().setDataAvailable(true);
    auto middleware = MFMessageLoadingContextRetryMiddleware::initWithLoadingContextRegistryHandler(context, registry, nullptr);
    context->didFailLoad(prim::makeError(compose::MFMessageLoadingContextErrorDomain, 1, "x"));
    ASSERT_TRUE(testing::waitFor([&] { return context->hasLoadedCompleteMessage(); }));
    EXPECT_EQ(message->messageData(), bytes);
    // The failure was only reported, so the single request is the retry itself.
    EXPECT_EQ(context->loadRequestCount(), 1u) << "the retried load found the body";
}

TEST(RetryMiddlewareDeath, ContextAndRegistryMustBeGiven) {
    // A real context, so the second death below can come only from the missing registry.
    // EXPECT_DEATH runs the call in a child process and looks for the given word in its error
    // output. A null handler is allowed, as other tests pass one.
    auto context = std::make_shared<compose::MFMessageLoadingContext>(nullptr);
    EXPECT_DEATH(MFMessageLoadingContextRetryMiddleware::initWithLoadingContextHandler(nullptr, nullptr), "context");
    EXPECT_DEATH(MFMessageLoadingContextRetryMiddleware::initWithLoadingContextRegistryHandler(context, nullptr, nullptr),
                 "registry");
    EXPECT_DEATH(MFMessageLoadingContextErrorReportingMiddleware::initWithLoadingContext(nullptr), "context");
}

// ---------------------------------------------------------------------------

// The display error records of one conversation (other tests report too).
std::vector<google::protobuf::Struct> displayErrorMetrics(int64_t conversationID) {
    std::vector<qrm::MetricRecord> records;
    EXPECT_TRUE(qrm::ReadMetricRecords(0x45, &records));
    std::vector<google::protobuf::Struct> out;
    for (const auto& r : records) {
        if (r.identifier != 4521987) continue;
        google::protobuf::Struct s;
        EXPECT_TRUE(s.ParseFromString(r.payload));
        // Numbers in a protobuf Struct are doubles, so the ID is converted before comparing; IDs
        // of this size convert exactly. at() requires the field, so records with this identifier
        // must carry a conversation ID.
        if (s.fields().at("conversationID").number_value() == static_cast<double>(conversationID)) out.push_back(s);
    }
    return out;
}

TEST(LoadErrorReporting, EveryFailedLoadIsLoggedAndReportedToMetricsAndSuccessesAreNot) {
    // Records from earlier tests and repeats remain readable, so each run takes a new conversation
    // ID. The base of 77000 keeps it apart from the other reporting test's 88000.
    static int64_t run = 0;
    const int64_t conversation = 77000 + ++run;
    // Marks the log's present end, so the searches below do not find lines written by earlier
    // tests.
    testing::FileMark mark(log::logFilePath());
    auto message = std::make_shared<ServerMessage>();
    message->setConversationID(conversation);
    auto context = std::make_shared<compose::MFMessageLoadingContext>(message);
    auto diagnostics = MFDiagnostic::sharedManager();
    // The count covers the whole process, so the test waits for three more than this and does not
    // expect a fixed total.
    const uint64_t submitted = diagnostics->submittedReportCount();
    auto middleware = MFMessageLoadingContextErrorReportingMiddleware::initWithLoadingContext(context);
    EXPECT_EQ(middleware->diagnosticManager(), diagnostics);
    // Four events follow, three of them failures: a MIME error, a load without a body and an error
    // from another domain. The successful load in between must leave no record.
    context->didFailLoad(prim::makeError(compose::MFMIMEErrorDomain, 2000000, "secret body text"));
    context->load(false); // no body: loading error 0
    message->downloaded = true;
    context->load(false); // loaded: not reported
    context->didFailLoad(prim::makeError("OtherDomain", 7, "x"));
    ASSERT_TRUE(testing::waitFor([&] { return diagnostics->submittedReportCount() >= submitted + 3; }));
    // Waits for the last failure's line before the text is taken, since the submitted count says
    // nothing about the log.
    ASSERT_TRUE(testing::waitFor([&] { return mark.has("Code=7"); }));
    const auto log = mark.text();
    EXPECT_NE(log.find("failed to load with error: Error Domain=MFMIMEErrorDomain Code=2000000"), std::string::npos);
    EXPECT_NE(log.find("failed to load with error: Error Domain=MFMessageLoadingContextErrorDomain Code=0"),
              std::string::npos);
    EXPECT_EQ(log.find("secret body text"), std::string::npos) << "the error's text is not logged";

    // The metrics service asks for the metric: one record per failure.
    ASSERT_TRUE(qrm::QueryMetric(4521987));
    // The reports come from a concurrent queue, in any order.
    auto metrics = displayErrorMetrics(conversation);
    ASSERT_EQ(metrics.size(), 3u);
    // The records are sorted by the fields they carry and counted, as their order is not fixed.
    int mime = 0, loading = 0, neither = 0;
    for (const auto& m : metrics) {
        const auto& f = m.fields();
        EXPECT_TRUE(f.at("hasMessage").bool_value());
        if (f.count("mimeError")) {
            EXPECT_EQ(f.at("mimeError").number_value(), 2000000);
            EXPECT_FALSE(f.count("loadingError"));
            ++mime;
        } else if (f.count("loadingError")) {
            // The code is 0, which an absent field could be mistaken for. That is why the branch
            // tests for the field's presence and not for its value.
            EXPECT_EQ(f.at("loadingError").number_value(), 0);
            ++loading;
        } else {
            ++neither;
        }
    }
    EXPECT_EQ(mime, 1);
    EXPECT_EQ(loading, 1);
    EXPECT_EQ(neither, 1) << "an error of another domain sets neither code";
    // Asked again with nothing new: nothing more.
    ASSERT_TRUE(qrm::QueryMetric(4521987));
    // A report is handed out once: had the second query written the old ones again, there would be
    // six records.
    EXPECT_EQ(displayErrorMetrics(conversation).size(), 3u);
}

TEST(LoadErrorReporting, RetriedLoadsThatFailAreReportedAndADroppedMiddlewareReportsNothing) {
    mail::MFNetworkController::sharedInstance().setDataAvailable(true);
    static int64_t run = 0;
    const int64_t conversation = 88000 + ++run;
    auto message = std::make_shared<ServerMessage>();
    message->setConversationID(conversation);
    auto context = std::make_shared<compose::MFMessageLoadingContext>(message);
    // Declared before the middlewares and so destroyed after them; the handler refers to it.
    std::atomic<int> reloads{0};
    // The pair a message view controller attaches to the context it shows.
    auto retry = MFMessageLoadingContextMiddlewareMakers::retry()(context, [&] { ++reloads; });
    auto reporting = MFMessageLoadingContextMiddlewareMakers::errorReporting()(context);
    // The load fails, is retried three times at once with the network up, and fails each time. The
    // reporting middleware on the same context hears all four failures, not just the first.
    context->load(false);
    // The first failure and the three retries' failures.
    ASSERT_TRUE(testing::waitFor([&] {
        qrm::QueryMetric(4521987);
        return displayErrorMetrics(conversation).size() >= 4;
    }));
    EXPECT_EQ(context->loadRequestCount(), 4u);
    // Dropped: the observation ends at once, so a later failure is not heard.
    retry.reset();
    reporting.reset();
    // Both middlewares are gone but the context lives on, so the failure has no one to retry or
    // report it and the record count must stay at four.
    context->didFailLoad(prim::makeError(compose::MFMessageLoadingContextErrorDomain, 1, "x"));
    MFDiagnostic::sharedManager()->submittedReportCount(); // what was submitted is queued
    qrm::QueryMetric(4521987);
    EXPECT_EQ(displayErrorMetrics(conversation).size(), 4u);
    // No retried load succeeded, so the handler had no reason to run.
    EXPECT_EQ(reloads.load(), 0);
}

TEST(LoadingMiddlewares, ASuccessfulRetryCallsTheReloadHandler) {
    mail::MFNetworkController::sharedInstance().setDataAvailable(true);
    auto message = std::make_shared<ServerMessage>();
    auto context = std::make_shared<compose::MFMessageLoadingContext>(message);
    std::atomic<bool> reloaded{false};
    auto retry = MFMessageLoadingContextMiddlewareMakers::retry()(context, [&] { reloaded = true; });
    auto reporting = MFMessageLoadingContextMiddlewareMakers::errorReporting()(context);
    // Set before the failure is reported, as the retry may start right away. The retry's drop
    // leaves the flag alone, so the very first retried load finds the body.
    message->downloaded = true;
    context->didFailLoad(prim::makeError(compose::MFMessageLoadingContextErrorDomain, 0, "x"));
    // The handler runs on another thread, so the test waits for the flag instead of reading it
    // once.
    ASSERT_TRUE(testing::waitFor([&] { return reloaded.load(); }));
}

} // namespace
} // namespace tessel::quillon
