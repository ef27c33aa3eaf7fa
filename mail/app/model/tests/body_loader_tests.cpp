// The body loader's queues (client order, new-message culls, the background
// client's wait), its network counter and pauses, and the summaries it
// builds, over messages stored in a real library.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mail/app/background/fetch/auto_fetch_request.h"
#include "mail/app/model/message_body_loader.h"
#include "mail/app/model/mf_address_scanner.h"
#include "platform/counterlog/counterlog.h"
#include "platform/crashreporter/crashreporter.h"
#include "platform/deviceports/power.h"
#include "platform/energyledger/energyledger.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/letteraid/letteraid.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/mf_network_controller.h"
#include "platform/mailengine/mf_power_controller.h"
#include "platform/mailengine/support/mf_diagnostics.h"
#include "platform/mailengine/tests/dovecot_support.h"
#include "platform/mailengine/tests/empty_server_test.h"
#include "platform/prefs/prefs.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

// Drives a real MessageBodyLoader over messages built as raw mail text and stored through the
// library, then checks who was served, what is still queued and which summary came out. Recording
// clients put their names into a shared Served list from inside the loader's callbacks, on another
// thread than the test's. Queue tests pause the loader, add their work, resume, wait for the
// visible effect and then for the loader to stop, so that order does not hang on timing. The
// loader environment, user defaults, network flag and body downloader are shared by the process,
// so whatever a test changes has to be put back.
std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Joins the headers and the text with one blank line, which is where the header block ends. Tests
// that need a message without its body cut the result just after that first "\r\n\r\n", so no
// header here may be followed by an empty line of its own.
std::string plainMessage(const std::string& body, const std::string& subject = "Hello") {
    return "From: ann@example.com\r\nTo: bob@example.com\r\nSubject: " + subject +
           "\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
           body + "\r\n";
}

// Each part brings its own headers, blank line and content; only the "--b1" delimiters are added
// here. A part must therefore not contain a line starting with "--b1", or it would be split there.
std::string multipart(const std::vector<std::string>& parts) {
    std::string out =
        "From: ann@example.com\r\nTo: bob@example.com\r\nSubject: Files\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\n"
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n";
    for (const auto& part : parts) out += "--b1\r\n" + part + "\r\n";
    return out + "--b1--\r\n";
}

// The payload is the same for every attachment, because the summaries under test are made of file
// names and depend on the part's type, not on its content.
std::string attachmentPart(const std::string& name, const std::string& type = "application/pdf") {
    return "Content-Type: " + type + "\r\nContent-Disposition: attachment; filename=\"" + name +
           "\"\r\nContent-Transfer-Encoding: base64\r\n\r\nSGVsbG8=";
}

class BodyLoaderFixture : public ::testing::Test {
protected:
    // Accounts and loaders left by an earlier test are dropped before the new account is made, so
    // that "acct-1" starts without a loader. The host name ends in .invalid, a domain reserved
    // never to resolve, so this account cannot reach a server by accident.
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        mail::MailAccount::resetForTesting();
        MessageBodyLoader::resetForTesting();
        account = mail::MailAccount::accountWithProperties({{mail::MailAccountTypeKey, "IMAPAccount"},
                                                           {mail::MailAccountUniqueIdKey, "acct-1"},
                                                           {mail::MailAccountIsActive, "1"},
                                                           {mail::MailAccountHostname, "imap.invalid"},
                                                           {mail::MFMailAccountUsername, "user"}});
        ASSERT_TRUE(mail::MailAccount::setMailAccounts({account}).ok());
        library = mail::MFMailMessageLibrary::defaultInstance();
        inbox = library->mailboxUidForAccountPath("acct-1", "INBOX", mail::kMFMailboxTypeInbox);
        other = library->mailboxUidForAccountPath("acct-1", "Lists", mail::kMFMailboxTypeOrdinary);
        sent = library->mailboxUidForAccountPath("acct-1", "Sent", mail::kMFMailboxTypeSent);
        // The copy is taken before the clock below is replaced. The replacement captures this
        // fixture, so TearDown() must put the copy back before the fixture is destroyed.
        saved = MessageBodyLoader::environment();
        clock = 1'700'000'000;
        MessageBodyLoader::environment().now = [this] { return clock.load(); };
        mail::MFNetworkController::sharedInstance().setDataAvailable(true);
    }
    // Runs after a failed ASSERT as well, so a test that stops halfway with body fetches disabled,
    // the network gone or its own environment functions installed does not pass that on to the
    // next test.
    void TearDown() override {
        MessageBodyLoader::environment() = saved;
        gnd::GndUserDefaults::standardUserDefaults().setBoolForKey(false, "DisableBodyFetches");
        mail::MFNetworkController::sharedInstance().setDataAvailable(true);
    }

    // Stores count messages whose dates rise by one from firstDate, so the front of the result is
    // the oldest and the back the newest: store(inbox, 3) gives the dates 1000, 1001 and 1002 and
    // the subjects m0 to m2. The remote IDs go on counting over all calls in a test, so a second
    // call does not repeat an ID. A failed import is recorded as a test failure and gives an empty
    // list.
    std::vector<mail::MFLibraryMessageRef> store(const mail::MFMailboxUidRef& mailbox, size_t count,
                                                 const std::string& body = "Text", int64_t firstDate = 1000) {
        std::vector<mail::MFMessageImport> imports;
        for (size_t i = 0; i < count; ++i) {
            mail::MFMessageImport import;
            import.rfc822 = bytes(plainMessage(body + " " + std::to_string(i), "m" + std::to_string(i)));
            import.remoteID = mailbox->path() + "-" + std::to_string(next++);
            import.dateReceived = firstDate + int64_t(i);
            imports.push_back(std::move(import));
        }
        auto added = library->addMessages(imports, *mailbox);
        EXPECT_TRUE(added.ok());
        return added.ok() ? *added : std::vector<mail::MFLibraryMessageRef>{};
    }

    // The message goes to the inbox. With withoutBody set, the text passed in should be the
    // headers alone, and the library then counts the body as still to be downloaded. The result is
    // null after a failed import, so callers assert on it before use.
    mail::MFLibraryMessageRef storeOne(const std::string& rfc822, bool withoutBody = false) {
        mail::MFMessageImport import;
        import.rfc822 = bytes(rfc822);
        import.remoteID = "one-" + std::to_string(next++);
        import.withoutBody = withoutBody;
        auto added = library->addMessages({import}, *inbox);
        EXPECT_TRUE(added.ok());
        return added.ok() && !added->empty() ? added->front() : nullptr;
    }

    mail::MailAccountRef account;
    std::shared_ptr<mail::MFMailMessageLibrary> library;
    mail::MFMailboxUidRef inbox, other, sent;
    MessageBodyLoader::Environment saved;
    // Stands in for the time of day: it moves only when a test assigns it, so an hour's pause can
    // be checked to the second without waiting. It is atomic because the loader may read it from
    // its own thread.
    std::atomic<double> clock{0};
    int next = 0;
};

// Records the order in which clients are served.
struct Served {
    // Names arrive from the loader's callbacks while the test thread polls get(), so both take the
    // lock. get() returns a copy, which stays as it is while the test compares it.
    std::mutex mutex;
    std::vector<std::string> names;
    void add(const std::string& n) {
        std::lock_guard lock(mutex);
        names.push_back(n);
    }
    std::vector<std::string> get() {
        std::lock_guard lock(mutex);
        return names;
    }
};

// A client with a fixed name, ordering and message. A summary adds the plain name to the Served
// list and a failed load adds the name with "!", so a single list shows both order and outcome.
// The list is held by reference and must outlive each callback, which is why tests wait for the
// loader to stop before they leave the list's scope.
class RecordingClient : public MBLSingleMessageClient {
public:
    RecordingClient(std::string name, int64_t priority, double ordering, mail::MFMailMessageRef message, Served& served)
        : name_(std::move(name)), priority_(priority), ordering_(ordering), message_(std::move(message)), served_(served) {}
    int64_t priority() override { return priority_; }
    // Changes only the answer priority() will give from now on. The loader is not told, which lets
    // a test see whether it asks a queued client again.
    void setPriority(int64_t p) { priority_ = p; }
    double ordering() override { return ordering_; }
    mail::MFMailMessageRef message() override { return message_; }
    bool wantsContentsOfType(int64_t type) override { return type == 0; }
    void notifyContentsAvailableForMessage(const std::string& summary, const mail::MFMailMessageRef&) override {
        // Stored before the name is added: a thread that has seen the name through Served's lock
        // can then read the summary without a race.
        summary_ = summary;
        served_.add(name_);
    }
    void notifyContentsUnavailableForMessageError(const mail::MFMailMessageRef&, bool) override {
        served_.add(name_ + "!");
    }
    std::string summary_;

private:
    std::string name_;
    std::atomic<int64_t> priority_;
    double ordering_;
    mail::MFMailMessageRef message_;
    Served& served_;
};

// Tries the condition every 5 ms for about 20 seconds. The condition is tried before the deadline
// is looked at, so one that already holds returns at once, and one that comes true during the last
// sleep still counts. A timeout gives false and no failure of its own, so the caller has to wrap
// the call in ASSERT_TRUE or EXPECT_TRUE.
bool waitFor(const std::function<bool()>& condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

using BodyLoaderQueueTest = BodyLoaderFixture;

TEST_F(BodyLoaderQueueTest, ClientsAreServedByPriorityThenOrderingThenAddress) {
    struct Row {
        const char* name;
        int64_t priority;
        double ordering;
    };
    // Each case adds its clients in another order than the one expected, so serving them as they
    // arrive would fail. In the first case "cell" has the highest ordering, 50, but priority 0,
    // and still comes after "fg-cell" (200) and "watch" (101). In the last one an ordering of 99
    // does not lift the background client over priority 0.
    struct Case {
        const char* what;
        std::vector<Row> clients;
        std::vector<std::string> order;
    } cases[] = {
        {"priority first", {{"cell", 0, 50}, {"watch", 101, 1}, {"fg-cell", 200, 2}}, {"fg-cell", "watch", "cell"}},
        {"newer first among equals", {{"old", 200, 10}, {"new", 200, 30}, {"mid", 200, 20}}, {"new", "mid", "old"}},
        {"background client after others", {{"bg", kMBLBackgroundClientPriority, 99}, {"s", 0, 1}}, {"s", "bg"}},
    };
    auto messages = store(inbox, 3);
    for (const auto& c : cases) {
        auto loader = MessageBodyLoader::create("acct-1");
        Served served;
        std::vector<std::shared_ptr<RecordingClient>> clients;
        // Without the pause the first client could be served before the others are queued, and the
        // order would then say nothing about sorting.
        loader->pause();
        for (size_t i = 0; i < c.clients.size(); ++i) {
            clients.push_back(std::make_shared<RecordingClient>(c.clients[i].name, c.clients[i].priority,
                                                                c.clients[i].ordering, messages[i], served));
            loader->addSingleMessageClient(clients.back());
        }
        // Adding a queued client again changes nothing.
        loader->addSingleMessageClient(clients.front());
        EXPECT_EQ(loader->clientCount(), c.clients.size()) << c.what;
        loader->resume();
        ASSERT_TRUE(waitFor([&] { return served.get().size() == c.clients.size(); })) << c.what;
        // The last name is added from inside a callback, while that job is still finishing. The
        // clients and the Served list go out of scope at the end of this pass, so the job has to
        // be over first.
        loader->waitUntilNotRunning();
        EXPECT_EQ(served.get(), c.order) << c.what;
    }
    // Equal priority and ordering: the lower address first.
    auto loader = MessageBodyLoader::create("acct-1");
    Served served;
    auto a = std::make_shared<RecordingClient>("a", 5, 5, messages[0], served);
    auto b = std::make_shared<RecordingClient>("b", 5, 5, messages[1], served);
    loader->pause();
    loader->addSingleMessageClient(a);
    loader->addSingleMessageClient(b);
    EXPECT_EQ(loader->clientCount(), 2u);
    EXPECT_TRUE(served.get().empty());
    loader->resume();
    ASSERT_TRUE(waitFor([&] { return served.get().size() == 2; }));
    // Which of the two objects lies lower in memory is up to the allocator, so the expected order
    // is worked out at run time.
    std::vector<std::string> byAddress = a.get() < b.get() ? std::vector<std::string>{"a", "b"}
                                                          : std::vector<std::string>{"b", "a"};
    EXPECT_EQ(served.get(), byAddress) << static_cast<const void*>(a.get()) << " " << static_cast<const void*>(b.get());
}

// Notes, while it is told its summary, how many holds the assertion named
// for its own class has.
class AssertionProbeClient : public RecordingClient {
public:
    using RecordingClient::RecordingClient;
    // Ends in the name of the class, so renaming the class means changing this string as well;
    // otherwise the count is read for an identifier nobody holds.
    static constexpr const char* kAssertion = "com.corvex.quillon.messagebodyloader_job.client.AssertionProbeClient";
    void notifyContentsAvailableForMessage(const std::string& summary, const mail::MFMailMessageRef& message) override {
        // Read before the call is passed on. Once the base class adds the name to the Served list
        // the test thread goes ahead, and it must find the count already stored.
        held = mail::MFPowerController::sharedInstance().assertionCountForIdentifier(kAssertion);
        RecordingClient::notifyContentsAvailableForMessage(summary, message);
    }
    // Starts at -1 to tell a client that was not called from one that was called while no
    // assertion was held, which would give 0.
    std::atomic<int> held{-1};
};

// Held inside its load until let go.
class HeldClient : public RecordingClient {
public:
    using RecordingClient::RecordingClient;
    // Blocks the loader's job inside the callback. It first reports that it is in, then sleeps
    // until release() is called; this wait has no time limit, so a test that lets the client in
    // must also release it. The name is recorded only after the release.
    void notifyContentsAvailableForMessage(const std::string& summary, const mail::MFMailMessageRef& message) override {
        std::unique_lock lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
        lock.unlock();
        RecordingClient::notifyContentsAvailableForMessage(summary, message);
    }
    // Gives false after 20 seconds without the callback. The flag is checked before sleeping, so a
    // client that entered earlier is noticed too.
    bool waitUntilEntered() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [this] { return entered_; });
    }
    // The flag is set under the lock, so a client between its check and its sleep cannot miss the
    // wake-up. Released ahead of time, the client passes through without stopping.
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false, released_ = false;
};

// At the process's end the loaders' jobs must be over before exit destroys
// the statics they read: the job under way is waited for, none starts after.
TEST_F(BodyLoaderQueueTest, EndingAllWorkWaitsForTheJobUnderWayAndStartsNoOther) {
    auto messages = store(inbox, 2);
    auto loader = MessageBodyLoader::create("acct-1");
    // endAllWork() is static and is given no loader, so this one is installed as the account's
    // shared loader in order to be among those it ends.
    MessageBodyLoader::setSharedLoaderForTesting(loader, account);
    Served served;
    // Priority 200 against 100 makes this client the first to be taken, so "next" is still waiting
    // in the queue while this one blocks.
    auto held = std::make_shared<HeldClient>("held", 200, 2, messages[0], served);
    auto next = std::make_shared<RecordingClient>("next", 100, 1, messages[1], served);
    loader->pause();
    loader->addSingleMessageClient(held);
    loader->addSingleMessageClient(next);
    loader->resume();
    ASSERT_TRUE(held->waitUntilEntered());
    // Called while the client still blocks, it has to return false without waiting for the job; if
    // it waited here, release() below would not be reached and the test would hang.
    EXPECT_FALSE(MessageBodyLoader::endAllWork()) << "a job is under way";
    held->release();
    // Asked again and again while the main run loop runs, until the released job is over. That
    // only "held" was served afterwards shows that "next" was not started in between, and the
    // loader is left paused with its queue unserved.
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([] { return MessageBodyLoader::endAllWork(); }, std::chrono::seconds(20)));
    EXPECT_EQ(served.get(), std::vector<std::string>{"held"});
    EXPECT_TRUE(loader->isPaused());
    EXPECT_FALSE(loader->isRunning());
}

TEST_F(BodyLoaderQueueTest, AClientLoadHoldsAnAssertionNamedForTheClientsClass) {
    auto messages = store(inbox, 1);
    auto loader = MessageBodyLoader::create("acct-1");
    Served served;
    auto client = std::make_shared<AssertionProbeClient>("probe", 0, 1, messages[0], served);
    loader->addSingleMessageClient(client);
    ASSERT_TRUE(waitFor([&] { return served.get().size() == 1; }));
    // The name shows up while the callback is still running, when the assertion may still be held.
    // Only after the loader has stopped does a count of 0 show that it was let go.
    loader->waitUntilNotRunning();
    EXPECT_EQ(client->held.load(), 1) << "held while the client is served";
    EXPECT_EQ(mail::MFPowerController::sharedInstance().assertionCountForIdentifier(AssertionProbeClient::kAssertion), 0)
        << "released when the load ends";
}

TEST_F(BodyLoaderQueueTest, PrioritiesAreTakenAgainOnlyWhenTheForegroundChanges) {
    auto messages = store(inbox, 2);
    // Both passes queue the same clients at 200 and 101 and then drop "cell" to 0; they differ
    // only in whether the loader hears of a foreground change. Without it the order follows the
    // priorities taken when the clients were added, so "cell" is still first.
    for (bool resort : {false, true}) {
        auto loader = MessageBodyLoader::create("acct-1");
        Served served;
        auto cell = std::make_shared<RecordingClient>("cell", 200, 1, messages[0], served);
        auto watch = std::make_shared<RecordingClient>("watch", 101, 1, messages[1], served);
        loader->pause();
        loader->addSingleMessageClient(cell);
        loader->addSingleMessageClient(watch);
        // The application went to the background: list cells drop to 0.
        cell->setPriority(0);
        // Makes the loader ask its queued clients again: "watch" with 101 now goes before "cell"
        // with 0. Both stay queued, as the count below shows.
        if (resort) loader->applicationDidChangeForeground();
        EXPECT_EQ(loader->clientCount(), 2u);
        loader->resume();
        ASSERT_TRUE(waitFor([&] { return served.get().size() == 2; }));
        EXPECT_EQ(served.get(), resort ? (std::vector<std::string>{"watch", "cell"})
                                       : (std::vector<std::string>{"cell", "watch"}));
    }
}

TEST_F(BodyLoaderQueueTest, BackgroundClientWaitsForQueuedNewMessages) {
    auto loader = MessageBodyLoader::create("acct-1");
    auto messages = store(inbox, 20);
    Served served;
    auto background = std::make_shared<RecordingClient>("bg", kMBLBackgroundClientPriority, 1, messages[0], served);
    loader->pause();
    // The background client is added ahead of the new messages, so a loader that went by arrival
    // would serve it first.
    loader->addSingleMessageClient(background);
    // The first message belongs to the client and is left out, so 19 of the 20 are queued as new.
    loader->addMessages(std::vector<mail::MFLibraryMessageRef>(messages.begin() + 1, messages.end()));
    // Both are queued before the loader runs.
    EXPECT_EQ(loader->newMessageCount(), messages.size() - 1);
    loader->resume();
    ASSERT_TRUE(waitFor([&] { return served.get().size() == 1; }));
    loader->waitUntilNotRunning();
    // By the time the background client was served every new message was loaded.
    EXPECT_EQ(loader->newMessageCount(), 0u);
    for (size_t i = 1; i < messages.size(); ++i) EXPECT_TRUE(messages[i]->summary().has_value()) << i;
}

// The same message read again from the library is another object: the
// loader still knows it as one it is working on, so that the back-fill does
// not load it a second time.
TEST_F(BodyLoaderQueueTest, AMessageIsKnownAsProcessedWhateverObjectNamesIt) {
    auto loader = MessageBodyLoader::create("acct-1");
    auto messages = store(inbox, 3);
    Served served;
    // The loader stays paused to the end of the test, so every answer below is about messages in
    // the queues and not about loads that might finish meanwhile.
    loader->pause();
    loader->addSingleMessageClient(std::make_shared<RecordingClient>("cell", 200, 1, messages[0], served));
    loader->addMessages({messages[1]});
    auto again = [&](size_t i) { return library->messageWithLibraryID(messages[i]->libraryID()); };
    ASSERT_TRUE(again(0) && again(1) && again(2));
    // If the library handed out the same object again, comparing pointers would be enough to pass
    // and the test would prove nothing.
    ASSERT_NE(again(0).get(), messages[0].get());
    EXPECT_TRUE(loader->isProcessingMessage(again(0))) << "a queued client's message";
    EXPECT_TRUE(loader->isProcessingMessage(again(1))) << "a queued new message";
    // The third message was given to the loader in no form. It shows that the loader does not
    // simply say yes to every message.
    EXPECT_FALSE(loader->isProcessingMessage(again(2)));
}

// A client's message is in hand from the moment the selection takes the
// client off the queue until its load ends: a caller waiting on a client
// (the suggestions provider) takes "not processing" for a client let go
// unserved.
TEST_F(BodyLoaderQueueTest, AClientsMessageStaysInHandFromTheQueueToItsLoad) {
    auto messages = store(inbox, 1);
    auto loader = MessageBodyLoader::create("acct-1");
    Served served;
    std::atomic<int> probes{0}, denied{0};
    // The selection asks this again after it took the client off the queue.
    MessageBodyLoader::environment().isSuspended = [&] {
        // An empty queue with nobody served yet is exactly the gap between taking the client and
        // finishing its load. The calls here go back into the loader from its own selection, so
        // the selection must not ask the environment while holding a lock that they would wait
        // for.
        if (served.get().empty() && loader->clientCount() == 0) {
            // Counted apart from the denials: had the gap not been seen at all, zero denials would
            // pass without having tested anything.
            ++probes;
            if (!loader->isProcessingMessage(messages[0])) ++denied;
        }
        return false;
    };
    auto client = std::make_shared<RecordingClient>("cell", 0, 1, messages[0], served);
    loader->addSingleMessageClient(client);
    ASSERT_TRUE(waitFor([&] { return served.get().size() == 1; }));
    loader->waitUntilNotRunning();
    // The replaced function refers to this test's local variables, so it is taken out once the
    // loader has stopped and before they go away.
    MessageBodyLoader::environment().isSuspended = saved.isSuspended;
    EXPECT_GT(probes.load(), 0) << "the hand-over was looked at";
    EXPECT_EQ(denied.load(), 0);
    EXPECT_FALSE(loader->isProcessingMessage(messages[0])) << "let go once loaded";
}

TEST_F(BodyLoaderQueueTest, MoreThan240InOneMailboxCullsEveryMailboxTo200Newest) {
    // The limit that starts a cull (240) and the size left by it (200) differ. At 240 and 210
    // nothing is dropped and 450 stay queued. One more in the inbox trims both mailboxes, so the
    // other one falls from 210 to 200 although it was under the limit itself, and 400 stay. A
    // mailbox of 10 has nothing to lose.
    struct Case {
        size_t inInbox, inOther, keptInbox, keptOther;
    } cases[] = {
        {240, 210, 240, 210},
        {241, 210, 200, 200},
        {241, 10, 200, 10},
    };
    for (const auto& c : cases) {
        auto loader = MessageBodyLoader::create("acct-1");
        // With network fetching off nothing is loaded, so only the cull trims.
        loader->disableNetworkFetching();
        // Each message in the other mailbox is newer than each one in the inbox (20,000 and up
        // against at most 10,240). A cull that counted both mailboxes together would therefore
        // take its losses from the inbox, and the counts below would not fit.
        auto a = store(inbox, c.inInbox, "In", 10'000);
        auto b = store(other, c.inOther, "Other", 20'000);
        // Arrival order differs from date order: the cull goes by date.
        std::vector<mail::MFLibraryMessageRef> arrivals(a.rbegin(), a.rend());
        arrivals.insert(arrivals.end(), b.begin(), b.end());
        // Both adds are queued before the loader runs: a cull between them
        // would make the second add a new message again.
        loader->pause();
        loader->addMessages(arrivals);
        loader->addMessages({a.front()}); // already queued: no change
        loader->resume();
        ASSERT_TRUE(waitFor([&] { return !loader->isRunning(); }));
        loader->waitUntilNotRunning();
        EXPECT_EQ(loader->newMessageCount(), c.keptInbox + c.keptOther) << c.inInbox << "/" << c.inOther;
        EXPECT_TRUE(loader->isProcessingMessage(a.back())) << "the newest stays";
        // The oldest survives only where its mailbox was not trimmed. Of 241 inbox messages 41 are
        // dropped, and the one with the lowest date is among them; of 240 none is.
        EXPECT_EQ(loader->isProcessingMessage(a.front()), c.keptInbox == c.inInbox) << "the oldest";
        EXPECT_EQ(loader->isProcessingMessage(b.front()), c.keptOther == c.inOther);
    }
}

TEST_F(BodyLoaderQueueTest, NetworkCounterHoldsWorkUntilEveryDisableIsUndone) {
    auto loader = MessageBodyLoader::create("acct-1");
    // More enables than disables is an error that leaves fetching allowed.
    loader->enableNetworkFetching();
    EXPECT_TRUE(loader->networkFetchingAllowed());
    loader->disableNetworkFetching();
    loader->disableNetworkFetching();
    auto messages = store(inbox, 3);
    loader->addMessages(messages);
    loader->waitUntilNotRunning();
    EXPECT_EQ(loader->newMessageCount(), 3u);
    loader->enableNetworkFetching();
    loader->waitUntilNotRunning();
    // One enable against two disables leaves the work waiting. This also shows that the surplus
    // enable at the start was not stored up: a counter that had gone to -1 would stand at 0 here,
    // and the messages would have been loaded.
    EXPECT_EQ(loader->newMessageCount(), 3u);
    loader->enableNetworkFetching();
    // Nothing is added between the last enable and this wait, so undoing the final disable must by
    // itself set the queued work going.
    ASSERT_TRUE(waitFor([&] { return loader->newMessageCount() == 0; }));
    loader->waitUntilNotRunning();
    for (const auto& m : messages) EXPECT_TRUE(m->summary().has_value());
    // The network itself gone has the same effect.
    mail::MFNetworkController::sharedInstance().setDataAvailable(false);
    auto later = store(inbox, 1);
    loader->addMessages(later);
    loader->waitUntilNotRunning();
    EXPECT_EQ(loader->newMessageCount(), 1u);
}

TEST_F(BodyLoaderQueueTest, SettingsAndForegroundDecideWhatIsLoaded) {
    // "DisableBodyFetches": queued, never started.
    gnd::GndUserDefaults::standardUserDefaults().setBoolForKey(true, "DisableBodyFetches");
    auto loader = MessageBodyLoader::create("acct-1");
    loader->addMessages(store(inbox, 2));
    loader->waitUntilNotRunning();
    EXPECT_FALSE(loader->isRunning());
    EXPECT_EQ(loader->newMessageCount(), 2u);
    gnd::GndUserDefaults::standardUserDefaults().setBoolForKey(false, "DisableBodyFetches");

    // In the background a sent message is dropped without being loaded.
    MessageBodyLoader::environment().isForeground = [] { return false; };
    // A new loader, as the first one still has its two messages queued and they would keep the
    // count from reaching 0.
    auto background = MessageBodyLoader::create("acct-1");
    auto sentMessages = store(sent, 1);
    background->addMessages(sentMessages);
    ASSERT_TRUE(waitFor([&] { return background->newMessageCount() == 0; }));
    background->waitUntilNotRunning();
    // An empty queue would also follow from a normal load; the missing summary is what tells a
    // dropped message from a loaded one.
    EXPECT_FALSE(sentMessages[0]->summary().has_value());
}

TEST_F(BodyLoaderQueueTest, AssertionTimeoutPausesForAnHour) {
    auto loader = MessageBodyLoader::create("acct-1");
    loader->assertionDidExpire();
    EXPECT_TRUE(loader->isPaused());
    ASSERT_TRUE(loader->resumeTime().has_value());
    // Exact equality is possible because the test's clock stands still: 1,700,000,000 + 3600 =
    // 1,700,003,600.
    EXPECT_DOUBLE_EQ(*loader->resumeTime(), clock.load() + 3600);
    // The diagnostics name the end of the pause as a date.
    const std::string until = prim::date(clock.load() + 3600 - 978307200.0)->description();
    EXPECT_NE(loader->copyDiagnosticInformation().find("  Paused until    : " + until + "\n"), std::string::npos)
        << loader->copyDiagnosticInformation();

    // Work arriving within the hour waits.
    auto messages = store(inbox, 2);
    // One second short of the end of the pause. The later step of 2 takes the clock to 3601
    // seconds after the expiry, just past the end, so the two steps test both sides of the hour.
    clock = clock + 3599;
    loader->addMessages({messages[0]});
    loader->waitUntilNotRunning();
    EXPECT_EQ(loader->newMessageCount(), 1u);
    // A wake after the hour ends the pause; the next work runs.
    clock = clock + 2;
    loader->systemDidWake();
    loader->addMessages({messages[1]});
    // Reaching 0 takes both messages: the one that had to wait during the pause and the one added
    // after the wake.
    ASSERT_TRUE(waitFor([&] { return loader->newMessageCount() == 0; }));
    EXPECT_FALSE(loader->isPaused());
    EXPECT_FALSE(loader->resumeTime().has_value());

    // Resuming the application ends the pause early.
    loader->waitUntilNotRunning();
    // Pauses the loader again from the current time. The clock is not moved after this, so it is
    // the application's resume that ends this pause and not the passing of the hour.
    loader->assertionDidExpire();
    loader->applicationWillResumeLoader();
    EXPECT_FALSE(loader->isPaused());
    EXPECT_FALSE(loader->resumeTime().has_value());
}

// The account's loader hears the system itself: an assertion of the process
// held past its allowance pauses it for the hour, and a wake after the hour
// ends that pause.
TEST_F(BodyLoaderQueueTest, TheAccountsLoaderHearsExpiredAssertionsAndWakes) {
    auto loader = MessageBodyLoader::loaderForAccount(account);
    ASSERT_TRUE(loader);
    ASSERT_FALSE(loader->isPaused());
    auto& power = mail::MFPowerController::sharedInstance();
    const double allowance = power.assertionAllowance();
    // The allowance belongs to the process-wide power controller. The old value is kept above and
    // put back as soon as the expiry has been seen, so that other assertions are not timed out
    // early.
    power.setAssertionAllowance(0.05);
    power.retainAssertionWithIdentifier("test.heldTooLong");
    // EXPECT is used because a failed ASSERT would leave the function here, with the short
    // allowance and the held assertion still in place for the tests that follow.
    EXPECT_TRUE(waitFor([&] { return loader->isPaused(); })) << "the expiry did not reach the loader";
    power.setAssertionAllowance(allowance);
    power.releaseAssertionWithIdentifier("test.heldTooLong");
    ASSERT_TRUE(loader->resumeTime().has_value());
    EXPECT_DOUBLE_EQ(*loader->resumeTime(), clock.load() + 3600);

    // Moved past the hour before the wake is simulated: a wake within the hour would find the
    // pause still running.
    clock = clock + 3601;
    // The device may have been left asleep, and then the sleep below would not be a new one.
    // Waking it first gives the test a known start.
    if (deviceports::isSystemAsleep()) ASSERT_TRUE(deviceports::simulateWake("test start"));
    ASSERT_TRUE(deviceports::simulateSleep(deviceports::SleepKind::Forced).slept);
    ASSERT_TRUE(deviceports::simulateWake("test"));
    EXPECT_TRUE(waitFor([&] { return !loader->isPaused(); })) << "the wake did not reach the loader";
    EXPECT_FALSE(loader->resumeTime().has_value());
}

// A client whose summary is being handed over when the power assertion runs
// out: its load ends after the loader let go of it, and that late end is
// named as a client load's.
TEST_F(BodyLoaderQueueTest, AClientLoadEndingAfterTheTimeoutIsNamedAsAClientLoad) {
    class GatedClient : public MBLSingleMessageClient {
    public:
        explicit GatedClient(mail::MFMailMessageRef message) : message_(std::move(message)) {}
        int64_t priority() override { return 0; }
        double ordering() override { return 0; }
        mail::MFMailMessageRef message() override { return message_; }
        bool wantsContentsOfType(int64_t type) override { return type == 0; }
        void notifyContentsAvailableForMessage(const std::string&, const mail::MFMailMessageRef&) override {
            std::unique_lock lock(mutex);
            entered = true;
            changed.notify_all();
            // Keeps the load inside the callback for as long as the test needs to let the
            // assertion expire. The wait is unlimited, so the test has to set released and notify.
            changed.wait(lock, [&] { return released; });
        }
        void notifyContentsUnavailableForMessageError(const mail::MFMailMessageRef&, bool) override {}
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false, released = false;

    private:
        mail::MFMailMessageRef message_;
    };
    auto loader = MessageBodyLoader::create("acct-1");
    auto client = std::make_shared<GatedClient>(store(inbox, 1)[0]);
    // Taken before the client is added, so that the lines this load writes come after the mark.
    tessel::testing::FileMark mark(log::logFilePath());
    loader->addSingleMessageClient(client);
    {
        std::unique_lock lock(client->mutex);
        ASSERT_TRUE(client->changed.wait_for(lock, std::chrono::seconds(20), [&] { return client->entered; }));
    }
    // Comes only after the client has reported that it is inside its callback. An expiry before
    // that would find no client load to let go of, and the late end could not happen.
    loader->assertionDidExpire();
    {
        std::lock_guard lock(client->mutex);
        client->released = true;
    }
    client->changed.notify_all();
    // Waits for the part that the messages of both kinds of load share. A line with the wrong name
    // then fails at once in the two checks below, with the log text shown, and not as a timeout
    // here.
    ASSERT_TRUE(waitFor([&] { return mark.has("_isWaitingForTask was NO"); })) << mark.text();
    EXPECT_TRUE(mark.has("#BodyLoading _clientLoadFinished was called but _isWaitingForTask was NO")) << mark.text();
    EXPECT_FALSE(mark.has("#BodyLoading _messageLoadFinished was called")) << mark.text();
    loader->applicationWillResumeLoader();
    loader->waitUntilNotRunning();
}

// A load whose body download fails: its error line comes with the load's
// figures, once, and only when the load moved bytes.
TEST_F(BodyLoaderQueueTest, AFailedLoadsErrorIsLoggedOnceAndOnlyWithTraffic) {
    struct Case {
        const char* what;
        uint64_t bytesRead;
        size_t errorLines;
    } cases[] = {{"some bytes, then the failure", 100, 1}, {"nothing moved", 0, 0}};
    const std::string line = "#BodyLoading an error occurred while loading message: ";
    for (const auto& c : cases) {
        library->setBodyDownloaderForAccount("acct-1", [&](const mail::MFLibraryMessage&) -> prim::Result<void> {
            // The bytes are booked on the monitor current for the load, which is where its traffic
            // figures come from. With 100 bytes the failure is logged once; with 0 the same
            // failure leaves no line.
            if (c.bytesRead) mail::MFActivityMonitor::currentMonitor()->addBytesRead(c.bytesRead);
            return prim::makeError("NSPOSIXErrorDomain", 57, "the connection went away");
        });
        const std::string full = plainMessage("Never here.");
        // Keeps the headers with the blank line that closes them; the + 4 covers the "\r\n\r\n"
        // itself. Stored as a message without its body, it forces the loader to call the
        // downloader.
        auto message = storeOne(full.substr(0, full.find("\r\n\r\n") + 4), true);
        ASSERT_TRUE(message) << c.what;
        auto loader = MessageBodyLoader::create("acct-1");
        Served served;
        auto client = std::make_shared<RecordingClient>("c", 0, 0, message, served);
        tessel::testing::FileMark mark(log::logFilePath());
        loader->addSingleMessageClient(client);
        ASSERT_TRUE(waitFor([&] { return served.get().size() == 1; })) << c.what;
        loader->waitUntilNotRunning();
        // The client is told of the failure in both cases. Only the log line depends on traffic.
        EXPECT_EQ(served.get(), std::vector<std::string>{"c!"}) << c.what;
        const std::string text = mark.text();
        size_t count = 0;
        for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
        EXPECT_EQ(count, c.errorLines) << c.what << "\n" << text;
    }
    // The downloader refers to the loop's case variable, which no longer exists, so it must not
    // stay registered with the shared library.
    library->setBodyDownloaderForAccount("acct-1", nullptr);
}

// The loader's running state, its forced pause and its traffic reach the
// power log as "MBL"; on a developer's device the time-out also leaves a
// stackshot saying why.
TEST_F(BodyLoaderQueueTest, PowerLogEventsAndTheTimeoutStackshotOfAnInternalDevice) {
    auto mbl = [] {
        std::vector<prim::Ref<prim::Dictionary>> out;
        for (auto& e : energyledger::readEvents())
            if (e.name == kMBLPowerLogEvent && e.payload) out.push_back(e.payload);
        return out;
    };
    // Reads every crash report as text. If the directory does not exist, the error code form of
    // the iterator gives an empty range, so the result is an empty list and not an exception.
    auto stackshots = [] {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& f : std::filesystem::directory_iterator(crashreporter::reportDir(), ec)) {
            std::ifstream in(f.path());
            out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return out;
    };
    auto internal = prefs::Domain::open(letteraid::kLetterAidDomain);
    ASSERT_TRUE(internal.ok());
    ASSERT_TRUE((*internal)->setValue(letteraid::kLetterAidInternalDeviceKey, prim::boolean(true)).ok());
    // Removes the internal device mark when the test ends, also when a failed ASSERT leaves it
    // early; otherwise later tests would run as on a developer's device.
    struct Reset {
        prefs::DomainPtr domain;
        ~Reset() { (void)domain->removeValue(letteraid::kLetterAidInternalDeviceKey); }
    } reset{*internal};

    // The power log and the report directory may already hold entries from before this test, so
    // both are counted first and only what is added later is judged.
    const size_t before = mbl().size();
    const size_t shotsBefore = stackshots().size();
    auto loader = MessageBodyLoader::create("acct-mbl");
    loader->addMessages(store(inbox, 1));
    ASSERT_TRUE(waitFor([&] { return loader->newMessageCount() == 0; }));
    loader->waitUntilNotRunning();
    loader->assertionDidExpire();
    loader->applicationWillResumeLoader();
    loader->waitUntilNotRunning();

    auto events = mbl();
    ASSERT_GT(events.size(), before);
    bool ranYes = false, ranNo = false, expired = false, cancelled = false;
    for (size_t i = before; i < events.size(); ++i) {
        const auto& e = events[i];
        if (auto running = e->getString("running")) {
            (*running == "YES" ? ranYes : ranNo) = true;
            EXPECT_TRUE(e->getString("background"));
        }
        if (e->getInt("assertionDidExpire") == 1) {
            expired = true;
            auto resume = e->get<prim::Date>("resumeTime");
            ASSERT_TRUE(resume);
            // The log carries the end of the pause as a date, so it is compared to within one
            // second and not for exact equality.
            EXPECT_NEAR(resume->secondsSinceUnixEpoch(), clock.load() + 3600, 1);
        }
        if (e->getInt("cancelledExpiration") == 1) {
            cancelled = true;
            EXPECT_TRUE(e->get<prim::Date>("resumeTimeWas"));
        }
    }
    EXPECT_TRUE(ranYes && ranNo && expired && cancelled);

    auto shots = stackshots();
    // The load, the expiry and the early resume together must leave exactly one new report, the
    // one for the expiry.
    ASSERT_EQ(shots.size(), shotsBefore + 1);
    bool found = false;
    // A directory is listed in no fixed order, so the new report cannot be picked by its position
    // and all texts are searched.
    for (const auto& text : shots) found = found || text.find("MBL: power assertion timeout") != std::string::npos;
    EXPECT_TRUE(found);
}

TEST_F(BodyLoaderQueueTest, LoaderTableFollowsAccounts) {
    auto first = MessageBodyLoader::loaderForAccount(account);
    ASSERT_TRUE(first);
    EXPECT_EQ(first, MessageBodyLoader::loaderForAccount(mail::MailAccount::accountWithUniqueId("acct-1")));
    EXPECT_EQ(MessageBodyLoader::loaderForAccount(nullptr), nullptr);
    auto unnamed = mail::MailAccount::accountWithProperties({{mail::MailAccountTypeKey, "IMAPAccount"}});
    // Checked only if the factory returns an account with an empty ID; one that gives the account
    // an ID or returns null leaves nothing to test here.
    if (unnamed && unnamed->uniqueId().empty()) EXPECT_EQ(MessageBodyLoader::loaderForAccount(unnamed), nullptr);
    // The table's loaders speak in the diagnostic dump.
    first->disableNetworkFetching();
    auto dump = mail::MFDiagnostics::sharedController().copyDiagnosticInformation();
    EXPECT_NE(dump.find("==== Message Body Loader ====\n  Account         : acct-1\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("  Network Fetching: NO\n"), std::string::npos) << dump;
    ASSERT_TRUE(mail::MailAccount::setMailAccounts({}).ok());
    // Run while the account list is empty, so the entry for "acct-1" is dropped from the table.
    // The same account put back afterwards therefore gets another loader and not the first one.
    MessageBodyLoader::accountsDidChange();
    ASSERT_TRUE(mail::MailAccount::setMailAccounts({account}).ok());
    EXPECT_NE(first, MessageBodyLoader::loaderForAccount(account));
}

using SummaryTest = BodyLoaderFixture;

// A detector that keeps every text it is asked to scan and finds nothing.
class KeepingDetector final : public PSPScanner {
public:
    bool scanString(std::string_view text) override {
        // The scan runs on the scanner's queue while the test polls texts(), so both take the
        // lock. The text comes as a view that need not outlive the call, which is why it is stored
        // as a string of its own.
        std::lock_guard lock(mutex_);
        texts_.emplace_back(text);
        return false;
    }
    std::vector<PSPResult> copyResultsWithOptions(uint32_t) override { return {}; }
    std::vector<std::string> texts() {
        std::lock_guard lock(mutex_);
        return texts_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> texts_;
};

TEST_F(SummaryTest, SummariesOfUnreadMailOutsideJunkAndTrashGoToTheAddressScanner) {
    auto detector = std::make_shared<KeepingDetector>();
    // The scanner is shared by the process. It is reset before the detector is installed, so that
    // it starts with this platform, and again at the end, so that it does not keep this test's
    // detector.
    MessageAddressScanner::resetForTesting();
    MessageAddressScanner::setPlatform({[detector] { return prim::Result<std::shared_ptr<PSPScanner>>(detector); },
                                        nullptr, nullptr});
    auto trash = library->mailboxUidForAccountPath("acct-1", "Trash", mail::kMFMailboxTypeTrash);
    auto add = [&](const mail::MFMailboxUidRef& mailbox, const std::string& body, uint64_t flags) {
        mail::MFMessageImport import;
        import.rfc822 = bytes(plainMessage(body));
        import.remoteID = "scan-" + std::to_string(next++);
        import.flags = flags;
        auto added = library->addMessages({import}, *mailbox);
        EXPECT_TRUE(added.ok() && !added->empty());
        return added.ok() && !added->empty() ? added->front() : nullptr;
    };
    auto unread = add(inbox, "Meet at 1 Main Street", 0);
    auto read = add(inbox, "Read already", mail::kMFMessageFlagRead);
    auto trashed = add(trash, "Thrown away", 0);
    ASSERT_TRUE(unread && read && trashed);

    auto loader = MessageBodyLoader::create("acct-1");
    Served served;
    std::vector<std::shared_ptr<RecordingClient>> clients;
    // All three have the same priority and ordering, because only what reaches the scanner matters
    // here and not the order of serving.
    for (const auto& [name, message] : {std::pair{"unread", unread}, {"read", read}, {"trashed", trashed}}) {
        clients.push_back(std::make_shared<RecordingClient>(name, 0, 0, message, served));
        loader->addSingleMessageClient(clients.back());
    }
    ASSERT_TRUE(waitFor([&] { return served.get().size() == clients.size(); }));
    loader->waitUntilNotRunning();
    ASSERT_TRUE(waitFor([&] { return !detector->texts().empty(); })) << "the unread message's summary is scanned";
    // The wait above ends with the first text. The empty block runs behind the scans already
    // queued, so a read or trashed message sent there by mistake would be in the list before it is
    // compared.
    MessageAddressScanner::sharedInstance()->queue()->sync([] {});
    EXPECT_EQ(detector->texts(), std::vector<std::string>{"Meet at 1 Main Street"});
    MessageAddressScanner::resetForTesting();
}

TEST_F(SummaryTest, TextElseAttachmentNames) {
    const std::string longText(700, 'x');
    // Holds three things that must stay out of the summary: a style sheet, a hidden element and a
    // quotation. What is left is "Lunch at noon?", with the bold tag leaving no trace.
    const std::string html =
        "Content-Type: text/html; charset=utf-8\r\n\r\n<html><head><style>p{}</style></head><body><p>Lunch "
        "<b>at noon</b>?</p><div style=\"display:none\">secret</div><blockquote>old text</blockquote></body></html>";
    // An empty optional means that no summary is made at all. The cases follow the order of
    // preference: the sender's own visible text, then quoted text, then the names of attachments.
    // Line breaks become spaces, 700 characters are cut to 500, and a signature part does not
    // count as an attachment.
    struct Case {
        const char* what;
        std::string rfc822;
        std::optional<std::string> summary;
    } cases[] = {
        {"plain text", plainMessage("Noon works.\r\nSee you."), "Noon works. See you."},
        {"html: own visible text only",
         "From: a@b.c\r\nSubject: s\r\nMIME-Version: 1.0\r\n" + html, "Lunch at noon?"},
        {"quoted only falls back to all visible text",
         "From: a@b.c\r\nSubject: s\r\nMIME-Version: 1.0\r\nContent-Type: text/html\r\n\r\n<blockquote>earlier "
         "words</blockquote>",
         "earlier words"},
        {"long text cut at 500", plainMessage(longText), std::string(500, 'x')},
        {"one attachment", multipart({attachmentPart("report.pdf")}), "Attachment: report.pdf"},
        {"three attachments",
         multipart({attachmentPart("a.pdf"), attachmentPart("b.png", "image/png"), attachmentPart("c.txt", "text/plain")}),
         "Attachments: a.pdf, b.png, c.txt"},
        {"empty text, then an attachment",
         multipart({"Content-Type: text/plain\r\n\r\n", attachmentPart("scan.pdf")}), "Attachment: scan.pdf"},
        {"signature alone is no attachment",
         multipart({"Content-Type: text/plain\r\n\r\n",
                    "Content-Type: application/pkcs7-signature\r\nContent-Disposition: attachment; "
                    "filename=\"smime.p7s\"\r\n\r\nAAAA"}),
         std::nullopt},
    };
    for (const auto& c : cases) {
        auto message = storeOne(c.rfc822);
        ASSERT_TRUE(message) << c.what;
        EXPECT_EQ(MessageBodyLoader::copySummaryForMessage(message, false), c.summary) << c.what;
    }
    // Timing logged: the same result.
    gnd::GndUserDefaults::standardUserDefaults().setBoolForKey(true, "LogPreviewGenerationTime");
    auto timed = storeOne(plainMessage("Noon works."));
    EXPECT_EQ(MessageBodyLoader::copySummaryForMessage(timed, false), std::optional<std::string>("Noon works."));
    // TearDown() does not reset this default, so it is switched off here.
    gnd::GndUserDefaults::standardUserDefaults().setBoolForKey(false, "LogPreviewGenerationTime");
}

TEST_F(SummaryTest, BodyIsDownloadedOnlyWhenAllowed) {
    const std::string full = plainMessage("Fetched later.");
    std::atomic<int> downloads{0};
    // Acts as the server: it counts the call and stores the full text under the same message, so
    // the summary that follows is built from the library.
    library->setBodyDownloaderForAccount("acct-1", [&](const mail::MFLibraryMessage& message) {
        ++downloads;
        return library->setFullDataForMessage(message, bytes(full));
    });
    auto header = full.substr(0, full.find("\r\n\r\n") + 4);
    auto message = storeOne(header, true);
    ASSERT_TRUE(message);
    // With downloading not allowed, a message that has only its headers gives no summary, and the
    // count of 0 shows that the downloader was not tried. The same call with true then brings the
    // text with exactly one download.
    EXPECT_EQ(MessageBodyLoader::copySummaryForMessage(message, false), std::nullopt);
    EXPECT_EQ(downloads.load(), 0);
    EXPECT_EQ(MessageBodyLoader::copySummaryForMessage(message, true), std::optional<std::string>("Fetched later."));
    EXPECT_EQ(downloads.load(), 1);
    // Taken out before the counter and the text it refers to go out of scope.
    library->setBodyDownloaderForAccount("acct-1", nullptr);
}

// A fresh server and its account, the only one, with no loader yet.
class BodyLoaderServerTest : public mail::testing::EmptyServerTest {
protected:
    // Loaders are dropped before the base class sets up the new server and account, so none made
    // for an earlier account is found under the new one.
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        MessageBodyLoader::resetForTesting();
        mail::MFNetworkController::sharedInstance().setDataAvailable(true);
        mail::testing::EmptyServerTest::SetUp();
        // A failed ASSERT in the base class returns only from its own SetUp(), so this check is
        // needed to stop before an account that may be missing is used.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(mail::MailAccount::setMailAccounts({account}).ok());
    }
    // The hook is cleared first, so no further fetch hands mail to a loader, then the loaders go,
    // and then the account finishes its pending work. The account is null if the base SetUp()
    // failed early.
    void TearDown() override {
        AutoFetchRequestPrivate::setBeginAddingNewMessagesHook(nullptr);
        MessageBodyLoader::resetForTesting();
        if (account) account->waitForPendingWork();
    }
};

// New mail stored without its body: the loader downloads each body from the
// server as it builds the summary, and stops downloading while network
// fetching is off.
TEST_F(BodyLoaderServerTest, BodiesOfNewMailComeFromTheServerOnDemand) {
    server->addMessage("INBOX", plainMessage("Zanzibar rollout starts Monday.", "rollout"));
    server->addMessage("INBOX", plainMessage("Second body.", "second"));
    auto added = account->fetchMessagesInMailbox(*inbox, /*withoutBodies*/ true);
    ASSERT_TRUE(added.ok());
    ASSERT_EQ(added.value(), 2u);
    std::vector<mail::MFLibraryMessageRef> messages;
    // In a fresh mailbox the server numbers messages from 1 in the order they were added, so "1"
    // is the rollout message and "2" the second.
    for (const char* uid : {"1", "2"}) {
        messages.push_back(account->library()->messageWithRemoteID(uid, *inbox));
        ASSERT_TRUE(messages.back());
        EXPECT_FALSE(messages.back()->isMessageContentsLocallyAvailable());
    }
    const char* const loadedCounter = "com.corvex.quillon.receievedMessagesLoadedKey";
    // The counter runs on for the whole process, so its value before the loads is kept and the
    // test looks at the rise, here by 2.
    const int64_t loadedBefore = counterlog::valueForScalarKey(loadedCounter).value_or(0);
    auto loader = MessageBodyLoader::loaderForAccount(account);
    ASSERT_TRUE(loader);
    // Switched off before the messages are added; otherwise a quick download could finish before
    // the check that the body is still missing.
    loader->disableNetworkFetching();
    loader->addMessages(messages);
    loader->waitUntilNotRunning();
    EXPECT_EQ(loader->newMessageCount(), 2u);
    EXPECT_FALSE(messages[0]->isMessageContentsLocallyAvailable());
    loader->enableNetworkFetching();
    ASSERT_TRUE(waitFor([&] { return loader->newMessageCount() == 0 && !loader->isRunning(); }));
    for (const auto& m : messages) {
        // Read again from the library, so the answer comes from what is stored now and not from an
        // object made before the download. The summaries below are read from the original objects,
        // the ones given to the loader.
        auto fresh = account->library()->messageWithLibraryID(m->libraryID());
        EXPECT_TRUE(fresh && fresh->isMessageContentsLocallyAvailable());
    }
    EXPECT_EQ(messages[0]->summary(), std::optional<std::string>("Zanzibar rollout starts Monday."));
    EXPECT_EQ(messages[1]->summary(), std::optional<std::string>("Second body."));
    EXPECT_EQ(counterlog::valueForScalarKey(loadedCounter).value_or(0), loadedBefore + 2) << "one per downloaded body";
}

// An automatic fetch whose account has a body loader brings new mail without
// bodies and leaves them to the loader; without a loader to take them the
// mail is fetched whole, so no message is left without its body.
TEST_F(BodyLoaderServerTest, AutomaticFetchesLeaveBodiesToTheAccountsLoader) {
    // Runs the request on a thread of its own, as the test's thread is marked as the main one. The
    // join makes sure the fetch is over before the result, here the number of new messages, is
    // read.
    auto runRequest = [&] {
        auto request = AutoFetchRequestPrivate::initRequestForMailboxUid(inbox, account);
        std::thread([&] { request->run(); }).join();
        return request->result();
    };

    // No loader takes the mailbox: the body comes with the message.
    AutoFetchRequestPrivate::setBeginAddingNewMessagesHook(
        [](const mail::MailAccountRef&, const mail::MFMailboxUidRef&) { return false; });
    server->addMessage("INBOX", plainMessage("Whole at once.", "whole"));
    EXPECT_EQ(runRequest(), 1);
    auto whole = account->library()->messageWithRemoteID("1", *inbox);
    ASSERT_TRUE(whole);
    EXPECT_TRUE(whole->isMessageContentsLocallyAvailable());

    // From here on the loader's own function answers the fetch. When it accepts the mailbox the
    // messages are fetched without bodies, and the loader gets them afterwards.
    AutoFetchRequestPrivate::setBeginAddingNewMessagesHook(&MessageBodyLoader::beginAddingNewMessagesOfMailbox);
    auto loader = MessageBodyLoader::loaderForAccount(account);
    ASSERT_TRUE(loader);
    // Keeps the new message in the queue. With fetching on, the loader might download the body
    // before the test can see that the fetch had left it out.
    loader->disableNetworkFetching();
    server->addMessage("INBOX", plainMessage("Quarterly numbers attached below.", "numbers"));
    EXPECT_EQ(runRequest(), 1);
    auto later = account->library()->messageWithRemoteID("2", *inbox);
    ASSERT_TRUE(later);
    EXPECT_FALSE(later->isMessageContentsLocallyAvailable()) << "the fetch left the body to the loader";
    ASSERT_TRUE(waitFor([&] { return loader->newMessageCount() == 1; })) << "the loader took the new message";
    loader->enableNetworkFetching();
    ASSERT_TRUE(waitFor([&] { return loader->newMessageCount() == 0 && !loader->isRunning(); }));
    // The object from before the download is not used for this check; the message is read again by
    // its library ID to see what was stored.
    auto fresh = account->library()->messageWithLibraryID(later->libraryID());
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(fresh->isMessageContentsLocallyAvailable());
    // The summary is built from the downloaded body, without the network.
    EXPECT_EQ(MessageBodyLoader::copySummaryForMessage(fresh, false),
              std::optional<std::string>("Quarterly numbers attached below."));

}

} // namespace
} // namespace tessel::quillon
