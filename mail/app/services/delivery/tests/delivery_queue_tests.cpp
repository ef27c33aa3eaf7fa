// The outbox delivery queue: its skip rules and records, its state table,
// and passes that deliver through a Postfix of the test's own into a
// Dovecot of its own, read back over IMAP.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include "mail/app/background/storage/mf_disk_free_space_monitor.h"
#include "mail/app/services/delivery/mf_delivery_queue.h"
#include "platform/energyledger/energyledger.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_activity_monitor.h"
#include "platform/mailengine/mf_attachment_placeholder.h"
#include "platform/mailengine/mf_delivery_account.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/mf_mime.h"
#include "platform/mailengine/mf_network_controller.h"
#include "platform/mailengine/mf_power_controller.h"
#include "platform/mailengine/tests/dovecot_support.h"
#include "platform/mailengine/tests/postfix_support.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

namespace mt = mail::testing;
using namespace std::chrono_literals;

// This address appears both in the From header that message() writes and in the address list of
// the account made in SetUp. That match ties an outbox message to an account; a message from
// another address is purged from the outbox, as the orphan test shows.
constexpr const char* kSender = "sender@example.org";

std::string message(const std::string& id, const std::string& to = "tester@example.com", size_t padding = 0) {
    std::string m = "From: Sender <" + std::string(kSender) + ">\r\nTo: " + to + "\r\nSubject: m " + id +
                    "\r\nMessage-ID: <" + id + "@example.org>\r\nDate: Thu, 31 Dec 2026 22:00:00 +0000\r\n"
                    "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nHello " + id + "\r\n";
    // Each padding line is 62 characters plus CRLF, so 64 bytes. A padding of 5 * 1024 adds 80
    // lines, or 5120 bytes; a remainder below 64 is dropped.
    for (size_t i = 0; i < padding / 64; ++i) m += std::string(62, 'x') + "\r\n";
    return m;
}

std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Deliveries through Postfix take their time on a loaded machine.
bool waitFor(const std::function<bool()>& condition) { return tessel::testing::waitFor(condition, std::chrono::seconds(60)); }

// Passes seen through the queue's own notifications.
struct PassWatch {
    // Make the watch before asking for the pass, since it hears only what is posted after this.
    // Both registrations use this object as their key and the queue as the sender to listen to, so
    // one removeObserver in the destructor ends them both.
    explicit PassWatch(const MFDeliveryQueue* queue) {
        auto& c = gnd::GndNotificationCenter::defaultCenter();
        c.addObserver(this, kMFDeliveryQueueProcessingStartedNotification, queue,
                      [this](const gnd::GndNotification&) { ++started; });
        c.addObserver(this, kMFDeliveryQueueProcessingFinishedNotification, queue, [this](const gnd::GndNotification& n) {
            std::lock_guard lock(mutex);
            if (auto s = n.userInfo->get<prim::Array>(kMFDeliveryQueueSentKey))
                for (size_t i = 0; i < s->size(); ++i) sent.push_back(s->get<prim::String>(i)->value());
            if (auto p = n.userInfo->get<prim::Boolean>(kMFDeliveryQueuePlaySoundKey)) playSound = p->value();
            // Counted last, after the sent ids and the sound flag are stored. A test that has seen
            // finished reach 1 can therefore read playSound without taking the lock.
            ++finished;
        });
    }
    ~PassWatch() { gnd::GndNotificationCenter::defaultCenter().removeObserver(this); }
    std::vector<std::string> sentIds() {
        std::lock_guard lock(mutex);
        return sent;
    }
    // These are read by the test while the queue may still be posting from elsewhere, hence
    // atomics. The vector of ids needs the mutex, and sentIds() hands out a copy made under it.
    std::atomic<int> started{0}, finished{0};
    std::mutex mutex;
    std::vector<std::string> sent;
    bool playSound = false;
};

// A library, an account of the sender, its delivery account and a queue
// over the library's outbox with a free-space monitor of its own.
class QueueFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The counter is static and shared by the derived fixtures too, so within one run the
        // tests open lib-0, lib-1 and so on, and none finds messages left by another.
        auto opened = mail::MFMailMessageLibrary::open(tessel::testing::testRoot() / ("lib-" + std::to_string(counter++)));
        ASSERT_TRUE(opened);
        library = *opened;
        account = mail::IMAPAccount::create({{mail::MFMailAccountUsername, "tester"},
                                             {mail::MailAccountHostname, "127.0.0.1"},
                                             {mail::MailAccountEmailAddresses, kSender}});
        ASSERT_TRUE(mail::MailAccount::setMailAccounts({account}).ok());
        monitor = MFDiskFreeSpaceMonitor::create();
        // One tebibyte, whatever the real disk holds. Without room to write the queue would stay
        // suspended and makeQueue() would wait in vain; FollowTheStateTable lowers the figure to
        // 1024 to get just that state.
        monitor->setFreeBytesOverride(uint64_t(1) << 40);
        // The network controller is shared by the whole process and some tests switch it to
        // cellular, so each test starts by setting Wi-Fi and a working connection again.
        mail::MFNetworkController::sharedInstance().setIsFatPipe(true);
        mail::MFNetworkController::sharedInstance().setDataAvailable(true);
    }
    void TearDown() override {
        // The queue has to come to rest and go before the global account lists are emptied, or a
        // pass still running could lose its account halfway. It is null when a test stopped before
        // making one.
        if (queue) queue->waitUntilIdle();
        queue.reset();
        EXPECT_TRUE(mail::MailAccount::setMailAccounts({}).ok());
        EXPECT_TRUE(mail::DeliveryAccount::setDeliveryAccounts({}).ok());
    }
    void makeQueue() {
        queue = MFDeliveryQueue::create(library, monitor);
        // A new queue does not have to be ready on return from create(), so this polls until it
        // is. Tests that want a queue held back by low disk space must call create() themselves.
        ASSERT_TRUE(waitFor([&] { return queue->isReady(); }));
    }
    void deliverTo(uint16_t port, bool tls = false, const std::string& certificate = {}) {
        auto d = mail::DeliveryAccount::create({{mail::MailAccountHostname, "127.0.0.1"},
                                                {mail::MailAccountPortNumber, std::to_string(port)},
                                                {mail::MailAccountSSLEnabled, tls ? "1" : "0"},
                                                {mail::MFMailAccountUsername, tls ? "tester" : ""},
                                                {mail::MailAccountTrustedCertificateFile, certificate}});
        // Replaces the whole list of delivery accounts, so a second call leaves just the newer
        // one. The account is kept in the fixture because the power log test compares its unique
        // id with the logged one.
        ASSERT_TRUE(mail::DeliveryAccount::setDeliveryAccounts({d}).ok());
        delivery = d;
    }
    // Counts in the library itself. The queue keeps its own figure, numberOfPendingMessages(), and
    // several tests check both to see that the two agree.
    size_t outboxCount() {
        auto outbox = queue->outboxMailbox();
        return library->nonDeletedCountForMailbox(*outbox);
    }

    static inline int counter = 0;
    mail::MFMailMessageLibraryRef library;
    std::shared_ptr<mail::IMAPAccount> account;
    std::shared_ptr<mail::DeliveryAccount> delivery;
    std::shared_ptr<MFDiskFreeSpaceMonitor> monitor;
    // Declared last, so it would be destroyed before the library and the monitor it was created
    // with, even if TearDown had not already reset it.
    MFDeliveryQueueRef queue;
};

using SkipRules = QueueFixture;

// Asks shouldSendOptions() directly, with no pass involved. The rows show the order: focus,
// deletion and a delivery under way refuse a message even when forced; forcing then overrides the
// failure rules; and a message without a record is sent.
TEST_F(SkipRules, DecideInTheirOrder) {
    makeQueue();
    // Keeps the appended messages from being delivered while their flags and records are being
    // arranged.
    queue->suspend();
    struct Case {
        const char* what;
        uint64_t flags;
        std::optional<MessageDeliveryInfo> info;
        bool forceAll, fatPipe, focus, send;
    };
    auto info = [](int64_t status, uint64_t failures, uint64_t size, uint64_t cellular) {
        MessageDeliveryInfo i;
        i.lastStatus = status;
        i.numberOfFailures = failures;
        i.setMessageSize(size);
        i.failedCellularAttempts = cellular;
        return i;
    };
    // 12 MiB, or 12,582,912 bytes. The cases establish that this size counts as large and 1000
    // bytes does not; where the limit lies between them is not tested.
    const uint64_t big = 12 * 1024 * 1024;
    // Neighbouring rows differ in one thing to mark a boundary. Ten failures stop a message and
    // nine do not. A large message with 4 cellular failures is held on cellular but goes on Wi-Fi,
    // and with 3 it goes on cellular as well.
    Case cases[] = {
        {"on screen", 0, std::nullopt, true, true, true, false},
        {"deleted", mail::kMFMessageFlagDeleted, std::nullopt, true, true, false, false},
        {"being delivered", mail::kMFMessageFlagBeingDelivered, std::nullopt, true, true, false, false},
        {"forced past a permanent failure", 0, info(7, 1, 10, 0), true, true, false, true},
        {"no record", 0, std::nullopt, false, true, false, true},
        {"permanent failure", 0, info(7, 1, 10, 0), false, true, false, false},
        {"ten failures", 0, info(2, 10, 10, 0), false, true, false, false},
        {"nine failures", 0, info(2, 9, 10, 0), false, true, false, true},
        {"forced past ten failures", 0, info(2, 10, 10, 0), true, true, false, true},
        {"large, 4 cellular failures, cellular", 0, info(2, 4, big, 4), false, false, false, false},
        {"large, 4 cellular failures, wifi", 0, info(2, 4, big, 4), false, true, false, true},
        {"large, 3 cellular failures, cellular", 0, info(2, 3, big, 3), false, false, false, true},
        {"small, 4 cellular failures, cellular", 0, info(2, 4, 1000, 4), false, false, false, true},
    };
    for (const auto& c : cases) {
        auto m = queue->append(bytes(message("skip")));
        ASSERT_TRUE(m) << c.what;
        // Both flags are written, also when false, so that the message has exactly the flags of
        // its row and nothing left from append().
        library->setFlagsForMessages({{mail::MessageIsDeleted, bool(c.flags & mail::kMFMessageFlagDeleted)},
                                      {mail::MessageIsBeingDelivered, bool(c.flags & mail::kMFMessageFlagBeingDelivered)}},
                                     {m});
        // An empty optional leaves the message without a record, which is what the "no record" row
        // needs.
        setDeliveryInfo(*m, c.info);
        mail::MFNetworkController::sharedInstance().setIsFatPipe(c.fatPipe);
        // The message list tells of its focus by notification.
        gnd::GndNotificationCenter::defaultCenter().postNotificationName("MFUIFocusedMessageDidChange",
                                                                         c.focus ? m.get() : nullptr);
        // Lets the queue take in the focus change before it is asked. The post is made for every
        // row, with a null object when nothing is focused, so the focus of the first row does not
        // carry over to the next.
        queue->waitUntilIdle();
        DeliveryOptions options;
        options.forceAll = c.forceAll;
        EXPECT_EQ(queue->shouldSendOptions(*m, options), c.send) << c.what;
    }
}

// The function under test is static and computes a new record from the old one and a result, so no
// queue is needed. Throughput is bytes over seconds: 1000 / 2.0 gives 500 and 1000 / 4.0 gives
// 250. A duration of 0 gives 0 instead of a division. The cellular count rises just for a
// transient failure off Wi-Fi.
TEST(DeliveryRecords, FailedAttemptsAreCounted) {
    struct Case {
        const char* what;
        int64_t status;
        double duration;
        bool wifi;
        uint64_t cellular, throughput;
    } cases[] = {
        {"transient on cellular", 2, 2.0, false, 1, 500},
        {"transient on wifi", 2, 2.0, true, 0, 500},
        {"transient without time", 2, 0, false, 0, 0},
        {"permanent on cellular", 7, 4.0, false, 0, 250},
    };
    for (const auto& c : cases) {
        mail::MFDeliveryResult r;
        r.status = c.status;
        r.duration = c.duration;
        r.isWifi = c.wifi;
        r.bytesSent = 1000;
        MessageDeliveryInfo before;
        // Starts from 3 so that the expected 4 proves the count is carried on from the old record
        // and not set to 1.
        before.numberOfFailures = 3;
        auto after = MFDeliveryQueue::deliveryInfoAfterFailedResult(before, r, 1234.5);
        EXPECT_EQ(after.numberOfFailures, 4u) << c.what;
        EXPECT_EQ(after.lastStatus, c.status) << c.what;
        EXPECT_EQ(after.failedCellularAttempts, c.cellular) << c.what;
        EXPECT_EQ(after.throughput, c.throughput) << c.what;
        EXPECT_EQ(after.lastAttempt, 1234.5) << c.what;
    }
}

// ---- Large-attachment link deliveries ----

constexpr const char* kLinkStateKey = "parcelinkDeliveryState";

// The "(none)" text keeps a message without the metadata key apart from one that holds an empty
// value.
std::string storedLinkState(const mail::MFLibraryMessage& m) {
    auto v = m.metadataValueForKey(kLinkStateKey);
    return v ? std::string(v->begin(), v->end()) : std::string("(none)");
}

// The delivery objects a pass hands to the transport, by kind and state.
struct SeenDelivery {
    mail::MFOutgoingMessageDelivery::Kind kind;
    // 0 for deliveries that are not link deliveries.
    int64_t linkState;
};

class LinkDeliveries : public QueueFixture {
protected:
    // Appends "<stem>-1" and "<stem>-2" while the queue is suspended and runs
    // one pass over them; answers the ids it sent.
    std::vector<std::string> passOverTwo(const std::string& stem) {
        // Suspending first makes sure that one pass finds both messages. Resuming starts no pass
        // by itself, so the watch made after it counts just the pass asked for below.
        queue->suspend();
        EXPECT_TRUE(queue->append(bytes(message(stem + "-1"))));
        EXPECT_TRUE(queue->append(bytes(message(stem + "-2"))));
        queue->resume();
        queue->waitUntilIdle();
        PassWatch watch(queue.get());
        queue->processQueue();
        // EXPECT and not ASSERT, since GoogleTest's fatal assertions can be used only in functions
        // that return void, and this one returns the ids.
        EXPECT_TRUE(waitFor([&] { return watch.finished == 1; })) << "no pass ended";
        queue->waitUntilIdle();
        return watch.sentIds();
    }
    void TearDown() override {
        // The transport is a static setting and the scripted ones capture the fixture or locals of
        // a test, so it has to be cleared before those are gone.
        mail::MFOutgoingMessageDelivery::setTransportForTesting(nullptr);
        QueueFixture::TearDown();
    }
    // Every delivery answers `status` (with `linkState` in its attributes
    // when the link state changed) and is recorded.
    void answer(int64_t status, int64_t linkState = 0) {
        // Replaces the script set before, so a test can change the answer between two attempts.
        // Status and state are captured by value because the script is called long after answer()
        // has returned.
        mail::MFOutgoingMessageDelivery::setTransportForTesting([this, status, linkState](mail::MFOutgoingMessageDelivery& d) {
            {
                std::lock_guard lock(mutex);
                // The cast gives null for plain and placeholder deliveries, which are then
                // recorded with state 0.
                auto* link = dynamic_cast<mail::MFParcelinkMailDelivery*>(&d);
                seen.push_back({d.kind(), link ? link->linkState() : 0});
            }
            mail::MFDeliveryResult r;
            r.status = status;
            r.duration = 0.01;
            if (status == mail::kMFDeliveryStatusLinkStateChanged) r.attributes = prim::dict({{"linkState", linkState}});
            return r;
        });
    }
    std::vector<SeenDelivery> seenDeliveries() {
        std::lock_guard lock(mutex);
        return seen;
    }
    // Guards both lists below: the scripted transports write them during an attempt and the tests
    // read or clear them from their own thread.
    std::mutex mutex;
    std::vector<SeenDelivery> seen;
    std::vector<std::chrono::steady_clock::time_point> attempts; // when each delivery began
};

// The link state a message was composed with (its header) is kept with the
// outbox copy, so that every attempt goes on as a link delivery; without
// one, a message with a placeholder part goes as a placeholder delivery.
TEST_F(LinkDeliveries, TheComposedStateIsKeptWithTheOutboxCopy) {
    makeQueue();
    queue->suspend();
    using Kind = mail::MFOutgoingMessageDelivery::Kind;
    // State 0 counts as no link delivery: the message goes as a plain one and nothing is stored.
    // When a message has both a link state and a placeholder part, the link state decides the
    // kind.
    struct Case {
        const char* what;
        std::string header; // empty: none
        Kind kind;
        int64_t state;
        std::string stored;
        bool placeholderPart = false;
    } cases[] = {
        {"no header", "", Kind::Plain, 0, "(none)"},
        {"state 3", "3", Kind::Parcelink, 3, "3"},
        {"state 0", "0", Kind::Plain, 0, "(none)"},
        {"placeholder part", "", Kind::Placeholder, 0, "(none)", true},
        {"state 3 and a placeholder part", "3", Kind::Parcelink, 3, "3", true},
    };
    for (const auto& c : cases) {
        std::string m = message(c.what);
        if (c.placeholderPart) {
            // The +4 steps over the blank line that ends the headers. The headers before
            // Content-Type are kept, a multipart type takes its place, the old body becomes the
            // first part and the placeholder the second.
            const size_t bodyAt = m.find("\r\n\r\n") + 4;
            m = m.substr(0, m.find("Content-Type:")) + "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n" +
                "Content-Type: text/plain\r\n\r\n" + m.substr(bodyAt) + "--b\r\nContent-Type: " +
                mail::kMFAttachmentPlaceholderMimeType + "\r\n\r\nplaceholder\r\n--b--\r\n";
        }
        if (!c.header.empty()) m.insert(0, std::string(mail::kMFParcelinkDeliveryStateHeader) + ": " + c.header + "\r\n");
        auto added = queue->append(bytes(m));
        ASSERT_TRUE(added) << c.what;
        auto delivery = MFDeliveryQueue::newDeliveryObjectFactoryForMessage(added);
        ASSERT_TRUE(delivery) << c.what;
        EXPECT_EQ(delivery->kind(), c.kind) << c.what;
        if (auto link = std::dynamic_pointer_cast<mail::MFParcelinkMailDelivery>(delivery))
            EXPECT_EQ(link->linkState(), c.state) << c.what;
        // Read again by its id, so that the check sees what the library has stored and not just
        // the object that append() returned.
        auto stored = library->messageWithLibraryID(added->libraryID());
        ASSERT_TRUE(stored) << c.what;
        EXPECT_EQ(storedLinkState(*stored), c.stored) << c.what;
    }
}

// A synchronous link delivery that moves to another state leaves its copy
// in the outbox with that state, and the next pass goes on from it.
TEST_F(LinkDeliveries, AChangedStateIsWhereTheNextPassGoesOn) {
    makeQueue();
    // Composed in state 1 while the scripted answer moves it to 5. The two differ so that the
    // later checks can tell a pass that goes on from the stored 5 from one that went back to the
    // header's 1.
    const std::string m = std::string(mail::kMFParcelinkDeliveryStateHeader) + ": 1\r\n" + message("linked");
    auto link = mail::MFParcelinkMailDelivery::newWithMessage(mail::MFMailMessage::messageWithRFC822Data(bytes(m)));
    link->setLinkState(1);
    answer(mail::kMFDeliveryStatusLinkStateChanged, 5);
    EXPECT_EQ(queue->deliverSynchronously(link), mail::kMFDeliveryStatusQueuedInOutbox);
    EXPECT_EQ(link->linkState(), 5);
    auto outbox = queue->outboxMailbox();
    auto left = library->messagesMatchingCriterion(mail::MFMessageCriterion::criterionForMailbox(*outbox).get());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(storedLinkState(*left[0]), "5");
    EXPECT_TRUE(left[0]->messageFlags() & mail::kMFMessageFlagQueuedForDelivery);

    // From here the link delivery succeeds, so the pass can end with an empty outbox. The record
    // of the synchronous attempt is cleared next, so that the one delivery counted below is the
    // pass's own.
    answer(mail::kMFDeliveryStatusDelivered);
    {
        std::lock_guard lock(mutex);
        seen.clear();
    }
    PassWatch watch(queue.get());
    queue->processQueue();
    ASSERT_TRUE(waitFor([&] { return watch.finished == 1; })) << "no pass ended";
    queue->waitUntilIdle();
    auto deliveries = seenDeliveries();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].kind, mail::MFOutgoingMessageDelivery::Kind::Parcelink);
    EXPECT_EQ(deliveries[0].linkState, 5) << "the pass started over from the composed state";
    EXPECT_EQ(outboxCount(), 0u);
}

// A synchronous send that fails leaves its outbox copy with the failure's
// record, so that the passes after it apply their rules to it: a refused
// message is not tried again, a deferred one is.
using SynchronousFailures = LinkDeliveries; // the same scripted transport

TEST_F(SynchronousFailures, LeaveTheirRecordForThePassesAfterThem) {
    makeQueue();
    struct Case {
        const char* what;
        int64_t status;
        bool triedAgain;
    } cases[] = {
        {"refused", mail::kMFDeliveryStatusPermanentFailure, false},
        {"deferred", mail::kMFDeliveryStatusTransientFailure, true},
    };
    for (const auto& c : cases) {
        answer(c.status);
        auto d = mail::MFOutgoingMessageDelivery::newWithMessage(mail::MFMailMessage::messageWithRFC822Data(bytes(message(c.what))));
        // Both kinds of failure give the caller the same answer, since the message is now waiting
        // in the outbox. Which kind it was can be told from the record checked below.
        EXPECT_EQ(queue->deliverSynchronously(d), mail::kMFDeliveryStatusQueuedInOutbox) << c.what;
        auto outbox = queue->outboxMailbox();
        auto left = library->messagesMatchingCriterion(mail::MFMessageCriterion::criterionForMailbox(*outbox).get());
        ASSERT_EQ(left.size(), 1u) << c.what;
        auto info = deliveryInfo(*left[0]);
        ASSERT_TRUE(info) << c.what << ": no delivery record";
        EXPECT_EQ(info->lastStatus, c.status) << c.what;
        EXPECT_EQ(info->numberOfFailures, 1u) << c.what;
        EXPECT_TRUE(info->lastAttempt) << c.what;

        {
            std::lock_guard lock(mutex);
            seen.clear();
        }
        PassWatch watch(queue.get());
        queue->processQueue();
        // A pass runs and ends even when the single message in the outbox is one it must skip.
        // That differs from an empty outbox, which starts no pass, so waiting for the end is right
        // for both rows.
        ASSERT_TRUE(waitFor([&] { return watch.finished == 1; })) << c.what << ": no pass ended";
        queue->waitUntilIdle();
        EXPECT_EQ(seenDeliveries().size(), c.triedAgain ? 1u : 0u) << c.what;
        // Still 1 for the deferred message too: the script has not changed, so its second attempt
        // fails like the first.
        EXPECT_EQ(outboxCount(), 1u) << c.what;
        // Out of the way of the next case.
        library->compactMessages(left);
    }
}

// Every attempt, synchronous or of a pass, leaves its event in the power
// log: the account it went through, how it ended, how long it took, what it
// sent and whether over Wi-Fi.
TEST_F(LinkDeliveries, EveryAttemptLeavesItsEventInThePowerLog) {
    makeQueue();
    deliverTo(2525); // never reached: the transport is scripted
    // Whether an attempt ran over Wi-Fi is the link's state at the time.
    auto attempt = [](int64_t status, double duration, uint64_t bytesSent, bool wifi) {
        mail::MFNetworkController::sharedInstance().setIsFatPipe(wifi);
        mail::MFOutgoingMessageDelivery::setTransportForTesting([=](mail::MFOutgoingMessageDelivery&) {
            mail::MFDeliveryResult r;
            r.status = status;
            r.duration = duration;
            r.bytesSent = bytesSent;
            return r;
        });
    };
    // The log may already hold events of earlier tests, so only those from this index on are
    // examined.
    const size_t before = energyledger::readEvents().size();
    // The first attempt fails and leaves the message in the outbox, which gives the pass below
    // something to deliver. One message thus yields both a synchronous attempt on cellular and a
    // pass's attempt on Wi-Fi.
    attempt(mail::kMFDeliveryStatusTransientFailure, 1.5, 300, false);
    auto d = mail::MFOutgoingMessageDelivery::newWithMessage(mail::MFMailMessage::messageWithRFC822Data(bytes(message("logged"))));
    EXPECT_EQ(queue->deliverSynchronously(d), mail::kMFDeliveryStatusQueuedInOutbox);
    attempt(mail::kMFDeliveryStatusDelivered, 0.25, 1200, true);
    PassWatch watch(queue.get());
    queue->processQueue();
    ASSERT_TRUE(waitFor([&] { return watch.finished == 1; })) << "no pass ended";
    queue->waitUntilIdle();
    EXPECT_EQ(outboxCount(), 0u);

    // Durations are logged as text with two decimals, so 1.5 becomes "1.50s", and Wi-Fi as "YES"
    // or "NO", while the bytes sent stay a number.
    struct Expected {
        const char* status;
        const char* duration;
        int64_t tx;
        const char* wifi;
    } expected[] = {{"TransientFailure", "1.50s", 300, "NO"}, {"Delivered", "0.25s", 1200, "YES"}};
    std::vector<energyledger::Event> delivers;
    auto events = energyledger::readEvents();
    for (size_t i = before; i < events.size(); ++i)
        if (events[i].name == "DELIVER") delivers.push_back(events[i]);
    ASSERT_EQ(delivers.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(expected[i].status);
        const auto& e = delivers[i];
        EXPECT_EQ(e.category, mail::kMFPowerLogMailCategory);
        ASSERT_TRUE(e.payload);
        // Exactly the five keys checked below; adding a field to the event means changing this
        // test as well.
        EXPECT_EQ(e.payload->size(), 5u);
        EXPECT_EQ(e.payload->getString("account"), delivery->uniqueId());
        EXPECT_EQ(e.payload->getString("status"), expected[i].status);
        EXPECT_EQ(e.payload->getString("duration"), expected[i].duration);
        EXPECT_EQ(e.payload->getInt("tx"), expected[i].tx);
        EXPECT_EQ(e.payload->getString("wifi"), expected[i].wifi);
    }
}

// A pass pauses after each attempt: half a second unless set otherwise.
// Only the pause's lower bound is checked, which a loaded machine keeps.
TEST_F(LinkDeliveries, APassPausesAfterEachAttempt) {
    // The default row has to come first: both rows use one queue, and a pause once set stays for
    // the passes after it.
    struct Case {
        const char* what;
        std::optional<std::chrono::milliseconds> set;
        std::chrono::milliseconds atLeast;
    } cases[] = {
        {"default", std::nullopt, 500ms},
        {"set longer", 800ms, 800ms},
    };
    mail::MFOutgoingMessageDelivery::setTransportForTesting([this](mail::MFOutgoingMessageDelivery&) {
        {
            std::lock_guard lock(mutex);
            attempts.push_back(std::chrono::steady_clock::now());
        }
        mail::MFDeliveryResult r;
        r.status = mail::kMFDeliveryStatusDelivered;
        return r;
    });
    makeQueue();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.set) queue->setPauseAfterAttempt(*c.set);
        {
            std::lock_guard lock(mutex);
            attempts.clear();
        }
        EXPECT_EQ(passOverTwo(c.what).size(), 2u);
        std::lock_guard lock(mutex);
        ASSERT_EQ(attempts.size(), 2u);
        // The gap between the two starts contains the first attempt and the pause after it, so it
        // cannot be shorter than the pause.
        EXPECT_GE(attempts[1] - attempts[0], c.atLeast);
    }
}

// A pass counts its messages on its monitor: the status bars hear
// "Sending n of m" as each message is taken.
TEST_F(LinkDeliveries, APassCountsItsMessagesForTheStatusBars) {
    mail::MFOutgoingMessageDelivery::setTransportForTesting([](mail::MFOutgoingMessageDelivery&) {
        mail::MFDeliveryResult r;
        r.status = mail::kMFDeliveryStatusDelivered;
        return r;
    });
    makeQueue();
    queue->setPauseAfterAttempt(0ms);
    std::vector<std::tuple<std::string, int64_t, int64_t>> heard;
    // Only its address matters, as the observer's key. The observer captures locals by reference
    // and must be removed under the same key before the test returns.
    const int token = 0;
    gnd::GndNotificationCenter::defaultCenter().addObserver(
        &token, mail::MonitoredActivityMessage, nullptr, [&](const gnd::GndNotification& n) {
            if (!n.userInfo) return;
            std::lock_guard lock(mutex);
            // A missing entry turns into an empty text or -1, so it shows up as a difference in
            // the comparison below instead of going unnoticed.
            heard.emplace_back(n.userInfo->getString(mail::MonitoredActivityDictMessage).value_or(""),
                               n.userInfo->getInt(mail::MonitoredActivityCurrentCount).value_or(-1),
                               n.userInfo->getInt(mail::MonitoredActivityMaxCount).value_or(-1));
        });
    EXPECT_EQ(passOverTwo("counted").size(), 2u);
    gnd::GndNotificationCenter::defaultCenter().removeObserver(&token);
    std::lock_guard lock(mutex);
    using Heard = std::tuple<std::string, int64_t, int64_t>;
    // Two messages give three reports: 0 of 2, 1 of 2 and a closing 2 of 2. The comparison covers
    // the full list in order, so an extra or repeated report also fails it.
    EXPECT_EQ(heard, (std::vector<Heard>{{"Sending 0 of 2", 0, 2}, {"Sending 1 of 2", 1, 2}, {"Sending 2 of 2", 2, 2}}));
}

using QueueStates = QueueFixture;

TEST_F(QueueStates, FollowTheStateTable) {
    monitor->setFreeBytesOverride(1024); // critically full
    // Created here and not through makeQueue(), which would wait for a ready state that cannot
    // come with 1024 bytes free.
    queue = MFDeliveryQueue::create(library, monitor);
    queue->waitUntilIdle();
    EXPECT_TRUE(queue->isSuspended()) << "the queue waits for the monitor to allow writes";
    queue->resume();
    EXPECT_TRUE(queue->isSuspended()) << "no resume without free space";
    // A synchronous delivery with low disk space answers 2 and writes nothing.
    auto delivery = mail::MFOutgoingMessageDelivery::newWithMessage(mail::MFMailMessage::messageWithRFC822Data(bytes(message("low"))));
    // The answer differs from that of other failed sends, which is QueuedInOutbox: nothing was
    // kept, so the message is still the caller's to look after.
    EXPECT_EQ(queue->deliverSynchronously(delivery), mail::kMFDeliveryStatusTransientFailure);
    EXPECT_EQ(outboxCount(), 0u);

    monitor->setFreeBytesOverride(uint64_t(1) << 40);
    // Freed space alone makes the queue ready, without another call to resume().
    ASSERT_TRUE(waitFor([&] { return queue->isReady(); }));
    queue->suspend();
    EXPECT_TRUE(queue->isSuspended());
    // Suspends do not add up: after two of them, the single resume() below makes the queue ready
    // again.
    queue->suspend();
    EXPECT_TRUE(queue->isSuspended());
    PassWatch watch(queue.get());
    ASSERT_TRUE(queue->append(bytes(message("held"))));
    queue->processQueue();
    queue->waitUntilIdle();
    EXPECT_EQ(watch.started, 0) << "a request while suspended does nothing";
    queue->resume();
    queue->waitUntilIdle();
    EXPECT_TRUE(queue->isReady());
    EXPECT_EQ(watch.started, 0) << "resume starts no pass";
}

TEST_F(QueueStates, AnEmptyOutboxOrAnOrphanStartsNoPass) {
    makeQueue();
    PassWatch watch(queue.get());
    queue->processQueue();
    // With no pass there is no finished notification to wait for, so the test waits for the queue
    // to come to rest before it checks that nothing started.
    queue->waitUntilIdle();
    EXPECT_EQ(watch.started, 0);
    // An outbox message whose account is gone is purged at the next count.
    ASSERT_TRUE(queue->append(bytes("From: nobody@else.example\r\nTo: tester@example.com\r\nSubject: o\r\n\r\nx\r\n")));
    queue->processQueue();
    queue->waitUntilIdle();
    EXPECT_EQ(watch.started, 0);
    EXPECT_EQ(queue->numberOfPendingMessages(), 0u);
    EXPECT_EQ(outboxCount(), 0u);
    EXPECT_TRUE(queue->isReady());
}

// A waiting message taken out of the outbox (deleted there) is no longer
// counted as unsent.
TEST_F(QueueStates, AMessageRemovedFromTheOutboxIsNoLongerCounted) {
    makeQueue();
    queue->suspend();
    auto waiting = queue->append(bytes(message("removed")));
    ASSERT_TRUE(waiting);
    queue->waitUntilIdle();
    ASSERT_EQ(queue->numberOfPendingMessages(), 1u);
    // Removed through the library, without a call to the queue, which has to notice the loss and
    // correct its count from 1 to 0 by itself.
    library->compactMessages({waiting});
    queue->waitUntilIdle();
    EXPECT_EQ(outboxCount(), 0u);
    EXPECT_EQ(queue->numberOfPendingMessages(), 0u);
}

// ---- Against Postfix and Dovecot ----

class PostfixQueue : public QueueFixture {
protected:
    // The order matters: Postfix is started with the running Dovecot it hands its mail to, and its
    // port must be known before the delivery account can point at it. Dovecot starts without its
    // fixture messages, as the tests expect to find just their own in the INBOX.
    void SetUp() override {
        QueueFixture::SetUp();
        mt::DovecotServer::Options o;
        o.loadFixtures = false;
        std::string error;
        dovecot = mt::DovecotServer::start(o, &error);
        ASSERT_TRUE(dovecot) << error;
        postfix = mt::PostfixServer::start(*dovecot, &error);
        ASSERT_TRUE(postfix) << error;
        deliverTo(postfix->port());
    }
    // The base class first lets the queue finish and drops it, so no delivery is under way when
    // the servers stop. They then stop in the reverse of their starting order.
    void TearDown() override {
        QueueFixture::TearDown();
        postfix.reset();
        dovecot.reset();
    }
    // The INBOX messages over IMAP, in order.
    std::vector<std::string> inbox() {
        // Stays empty when the connection fails; callers poll through waitFor, so that counts as
        // mail not yet there and is tried again.
        std::vector<std::string> out;
        auto client = mt::RawImapClient::connect(dovecot->port(), "tester", "secret");
        if (!client) return out;
        std::string select = client->command("SELECT INBOX");
        size_t exists = 0;
        if (auto at = select.find(" EXISTS"); at != std::string::npos) {
            // In a reply line such as "* 3 EXISTS" this finds the star before the number, and the
            // text between the two gives 3.
            size_t start = select.rfind("* ", at);
            exists = std::stoul(select.substr(start + 2, at - start - 2));
        }
        for (size_t i = 1; i <= exists; ++i) {
            std::string reply = client->command("FETCH " + std::to_string(i) + " BODY.PEEK[]");
            // The server announces the message as a literal, {512} and a line break followed by
            // 512 bytes. Taking exactly that many bytes from close + 3 leaves out the closing
            // parenthesis and the status line. Fetching with PEEK does not mark the message as
            // seen.
            size_t open = reply.find('{'), close = reply.find("}\r\n", open);
            if (open == std::string::npos || close == std::string::npos) continue;
            size_t length = std::stoul(reply.substr(open + 1, close - open - 1));
            out.push_back(reply.substr(close + 3, length));
        }
        return out;
    }
    std::unique_ptr<mt::DovecotServer> dovecot;
    std::unique_ptr<mt::PostfixServer> postfix;
};

TEST_F(PostfixQueue, AQueuedMessageReachesDovecotAsSent) {
    makeQueue();
    PassWatch watch(queue.get());
    const std::string sent = message("road", "Tester <tester@example.com>");
    ASSERT_TRUE(queue->append(bytes(sent)));
    // The first argument asks for the sound and comes back in the finished notification; the
    // second leaves the skip rules in force.
    queue->processQueueAndPlaySoundOnSuccessForceAll(true, false);
    ASSERT_TRUE(waitFor([&] { return watch.finished == 1; })) << postfix->log();
    queue->waitUntilIdle();
    EXPECT_EQ(watch.started, 1);
    EXPECT_TRUE(watch.playSound);
    EXPECT_EQ(outboxCount(), 0u);
    EXPECT_EQ(queue->numberOfPendingMessages(), 0u);
    std::vector<std::string> got;
    // The end of the pass means that Postfix has accepted the message, not that it has reached
    // Dovecot, so the INBOX is polled.
    ASSERT_TRUE(waitFor([&] { return (got = inbox()).size() == 1; })) << postfix->log();
    // Once the headers added on the way are taken off, the text must equal what was appended byte
    // for byte.
    EXPECT_EQ(mt::withoutTraceHeaders(got[0]), sent);
    EXPECT_EQ(watch.sentIds(), std::vector<std::string>{"<road@example.org>"});
}

// A client's message without a Message-ID goes with one, the one the pass
// names as sent; a message that has one keeps it.
TEST_F(PostfixQueue, AMessageWithoutAMessageIDGoesWithTheOneThePassNames) {
    makeQueue();
    PassWatch watch(queue.get());
    std::string bare = message("bare");
    const size_t at = bare.find("Message-ID: ");
    // Erases from the header's name through its CRLF; the +2 takes in the line end, as leaving it
    // would make an empty line that ends the headers early.
    bare.erase(at, bare.find("\r\n", at) + 2 - at);
    ASSERT_EQ(bare.find("Message-ID"), std::string::npos);
    ASSERT_TRUE(queue->append(bytes(bare)));
    queue->processQueueAndPlaySoundOnSuccessForceAll(true, false);
    ASSERT_TRUE(waitFor([&] { return watch.finished == 1; })) << postfix->log();
    queue->waitUntilIdle();
    std::vector<std::string> got;
    ASSERT_TRUE(waitFor([&] { return (got = inbox()).size() == 1; })) << postfix->log();
    const std::string delivered = mt::withoutTraceHeaders(got[0]);
    const auto parsed = mail::MFParseMimeMessage(bytes(delivered));
    ASSERT_FALSE(parsed.messageID.empty()) << delivered;
    EXPECT_TRUE(parsed.messageID.ends_with("@example.org>")) << parsed.messageID;
    // The first and the last occurrence are the same, so there is exactly one such header.
    EXPECT_EQ(delivered.find("Message-ID: "), delivered.rfind("Message-ID: ")) << delivered;
    EXPECT_EQ(watch.sentIds(), std::vector<std::string>{parsed.messageID});
    // Postfix logs an empty id for a message that arrives without one. Its absence shows that the
    // id was there before the message was handed over.
    EXPECT_EQ(postfix->log().find("message-id=<>"), std::string::npos) << postfix->log();
}

TEST_F(PostfixQueue, SmallestFirstAndTheDumpLargestFirst) {
    makeQueue();
    queue->suspend();
    // Appended as 5 KiB, 2 MiB and 30 KiB, an order that is neither rising nor falling, so neither
    // the dump nor the pass can pass the test by keeping the order of arrival.
    ASSERT_TRUE(queue->append(bytes(message("five-k", "tester@example.com", 5 * 1024))));
    ASSERT_TRUE(queue->append(bytes(message("two-m", "tester@example.com", 2 * 1024 * 1024))));
    ASSERT_TRUE(queue->append(bytes(message("thirty-k", "tester@example.com", 30 * 1024))));
    std::string dump = queue->copyDiagnosticInformation();
    EXPECT_NE(dump.find("MFDeliveryQueueStateSuspended"), std::string::npos);
    auto two = dump.find("two-m"), thirty = dump.find("thirty-k"), five = dump.find("five-k");
    EXPECT_LT(two, thirty);
    EXPECT_LT(thirty, five);
    queue->resume();
    PassWatch watch(queue.get());
    queue->processQueue();
    ASSERT_TRUE(waitFor([&] { return watch.finished == 1; })) << postfix->log();
    EXPECT_EQ(watch.sentIds(),
              (std::vector<std::string>{"<five-k@example.org>", "<thirty-k@example.org>", "<two-m@example.org>"}));
}

TEST_F(PostfixQueue, RefusedDeferredAndUnreachableMessagesStayWithTheirRecords) {
    makeQueue();
    // The stopped server has to be the last row, as Postfix is not started again. Being unable to
    // connect is recorded like a deferral, so the message may be tried again.
    struct Case {
        const char* what;
        const char* to;
        bool stopPostfix;
        int64_t status;
    } cases[] = {
        {"550", "reject@example.com", false, mail::kMFDeliveryStatusPermanentFailure},
        {"450", "later@example.com", false, mail::kMFDeliveryStatusTransientFailure},
        {"Postfix stopped", "tester@example.com", true, mail::kMFDeliveryStatusTransientFailure},
    };
    for (const auto& c : cases) {
        if (c.stopPostfix) postfix->stop();
        auto m = queue->append(bytes(message(c.what, c.to)));
        ASSERT_TRUE(m);
        PassWatch watch(queue.get());
        queue->processQueue();
        ASSERT_TRUE(waitFor([&] { return watch.finished == 1; })) << c.what;
        queue->waitUntilIdle();
        auto stored = library->messageWithLibraryID(m->libraryID());
        ASSERT_TRUE(stored) << c.what << ": the message stays in the outbox";
        auto info = deliveryInfo(*stored);
        ASSERT_TRUE(info) << c.what;
        EXPECT_EQ(info->lastStatus, c.status) << c.what;
        EXPECT_EQ(info->numberOfFailures, 1u) << c.what;
        auto error = queue->lastErrorForMessage(stored);
        EXPECT_EQ(error->code(), MFDeliveryQueue::kFailedSendErrorCode) << c.what;
        ASSERT_TRUE(error->userInfo()) << c.what;
        // The error names the mail account that the message belongs to, not the delivery account,
        // whose id is the one in the power log.
        EXPECT_EQ(error->userInfo()->get<prim::String>(kMFDeliveryQueueAccountKey)->value(), account->uniqueId());
        // A flag left behind would keep the message back from then on, since the skip rules refuse
        // a message being delivered even when forced.
        EXPECT_FALSE(stored->messageFlags() & mail::kMFMessageFlagBeingDelivered) << c.what;
        // Take it out of the way of the next case.
        library->compactMessages({stored});
    }
}

TEST_F(PostfixQueue, SuspendDuringAPassFinishesTheCurrentMessageOnly) {
    makeQueue();
    queue->suspend();
    for (const char* id : {"first", "second", "third"}) ASSERT_TRUE(queue->append(bytes(message(id))));
    queue->resume();
    PassWatch watch(queue.get());
    // The suspend arrives while the first message is being delivered.
    std::atomic<bool> suspended{false};
    // The flag also changes back when the attempt ends, so just a change to true counts, and
    // exchange() lets the first one through alone. The observer holds references to locals and is
    // removed before the test ends.
    int token = library->addObserver([&](const mail::MFLibraryNotification& n) {
        auto it = n.changedFlags.find(mail::MessageIsBeingDelivered);
        if (n.name != mail::MailMessageStoreMessageFlagsChanged || it == n.changedFlags.end() || !it->second) return;
        if (suspended.exchange(true)) return;
        queue->suspend();
    });
    queue->processQueue();
    ASSERT_TRUE(waitFor([&] { return watch.finished == 1; })) << postfix->log();
    library->removeObserver(token);
    queue->waitUntilIdle();
    EXPECT_TRUE(suspended);
    EXPECT_TRUE(queue->isSuspended()) << "not Ready after a suspend during the pass";
    // One message sent and two still waiting: the suspend neither breaks off the attempt under way
    // nor lets the next begin, and the shortened pass still posts its finished notification.
    EXPECT_EQ(watch.sentIds().size(), 1u);
    EXPECT_EQ(outboxCount(), 2u);
    EXPECT_EQ(queue->numberOfPendingMessages(), 2u);
}

TEST_F(PostfixQueue, SynchronousDeliveriesAnswerTheirCodes) {
    makeQueue();
    auto send = [&](const std::string& m) {
        auto d = mail::MFOutgoingMessageDelivery::newWithMessage(mail::MFMailMessage::messageWithRFC822Data(bytes(m)));
        return queue->deliverSynchronously(d);
    };
    EXPECT_EQ(send(message("sync-ok")), mail::kMFDeliveryStatusDelivered);
    EXPECT_EQ(outboxCount(), 0u);
    // The refusal leaves a copy in the outbox, flagged as queued and counted as pending, while the
    // delivered message before it left none.
    EXPECT_EQ(send(message("sync-refused", "reject@example.com")), mail::kMFDeliveryStatusQueuedInOutbox);
    EXPECT_EQ(outboxCount(), 1u);
    EXPECT_EQ(queue->numberOfPendingMessages(), 1u);
    auto outbox = queue->outboxMailbox();
    auto left = library->messagesMatchingCriterion(mail::MFMessageCriterion::criterionForMailbox(*outbox).get());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0]->messageFlags() & mail::kMFMessageFlagQueuedForDelivery);
    auto error = queue->lastErrorForMessage(left[0]);
    ASSERT_TRUE(error->userInfo());
    EXPECT_EQ(error->userInfo()->get<prim::String>(kMFDeliveryQueueAccountKey)->value(), account->uniqueId());
}

} // namespace
} // namespace tessel::quillon
