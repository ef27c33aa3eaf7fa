// The outbox delivery queue: the skip rules, the record after a failed
// attempt, and a pass over the outbox with a transport that fails once.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "mail/app/model/mail_error_values.h"
#include "mail/app/services/mf_delivery_queue.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/testing/test_case.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

// The argument order is status, failures, cellular failures, size. The other fields, such as
// lastAttempt and throughput, keep their defaults, so a test that depends on them has to set them
// itself.
MessageDeliveryInfo info(int64_t status, uint64_t failures, uint64_t cellular, uint64_t size) {
    MessageDeliveryInfo i;
    i.lastStatus = status;
    i.numberOfFailures = failures;
    i.failedCellularAttempts = cellular;
    i.size = size;
    return i;
}

// Each row is one record put to shouldSendDeliveryInfo. A rejected status or ten failures stops a
// message even on a fast network, while nine failures still let it through. The size rule holds a
// message back only when four things meet: a network failure as last status, four cellular
// failures, a size above the limit and no fast network. The later rows change one of these at a
// time and expect a send.
TEST(DeliveryQueueSkipRules, Table) {
    // One byte over the limit is the smallest size that counts as large; the row that uses limit
    // itself shows that the comparison is strict.
    constexpr uint64_t big = kMFDeliveryLargeMessageBytes + 1;
    constexpr uint64_t limit = kMFDeliveryLargeMessageBytes;
    struct Case {
        const char* what;
        // Empty stands for a message with no delivery record, which must be sent like a new one.
        std::optional<MessageDeliveryInfo> record;
        bool fastNetwork;
        bool send;
    } cases[] = {
        {"no record yet", std::nullopt, false, true},
        {"fresh record", info(0, 0, 0, 100), false, true},
        {"rejected for good", info(kMFDeliveryStatusRejected, 1, 0, 100), true, false},
        {"nine failures", info(kMFDeliveryStatusFailed, 9, 0, 100), false, true},
        {"ten failures", info(kMFDeliveryStatusFailed, 10, 0, 100), true, false},
        {"big, 4 cellular failures, no fast network", info(kMFDeliveryStatusNetworkFailure, 4, 4, big), false, false},
        {"big, 4 cellular failures, fast network", info(kMFDeliveryStatusNetworkFailure, 4, 4, big), true, true},
        {"big, 3 cellular failures", info(kMFDeliveryStatusNetworkFailure, 3, 3, big), false, true},
        {"at the size limit, 4 cellular failures", info(kMFDeliveryStatusNetworkFailure, 4, 4, limit), false, true},
        {"big, 4 cellular failures, other status", info(kMFDeliveryStatusFailed, 4, 4, big), false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MFDeliveryQueue::shouldSendDeliveryInfo(c.record, c.fastNetwork), c.send) << c.what;
    }
}

// Every row starts from a record with two failures and a size of 5000, so three failures and an
// unchanged size are expected throughout. Throughput is bytes over seconds: 1000 / 2.0 gives 500
// and 300 / 3.0 gives 100. A cellular failure is counted only for a network failure that has a
// duration and did not run over Wi-Fi.
TEST(DeliveryQueueFailedAttempt, Table) {
    struct Case {
        const char* what;
        // The rows fill this by position: status, bytes, seconds, Wi-Fi flag, error, account id. A
        // new field in the middle of the struct would shift them.
        MFDeliveryResult result;
        uint64_t cellular;
        double throughput;
    } cases[] = {
        {"network failure over cellular", {kMFDeliveryStatusNetworkFailure, 1000, 2.0, false, nullptr, "a"}, 1, 500},
        {"network failure over Wi-Fi", {kMFDeliveryStatusNetworkFailure, 1000, 2.0, true, nullptr, "a"}, 0, 500},
        {"network failure without duration", {kMFDeliveryStatusNetworkFailure, 1000, std::nullopt, false, nullptr, "a"}, 0, 0},
        {"other failure over cellular", {kMFDeliveryStatusFailed, 300, 3.0, false, nullptr, "a"}, 0, 100},
    };
    for (const auto& c : cases) {
        auto after = MFDeliveryQueue::deliveryInfoAfterFailedResult(info(0, 2, 0, 5000), c.result, 1234.5);
        EXPECT_EQ(after.numberOfFailures, 3u) << c.what;
        EXPECT_EQ(after.lastStatus, c.result.status) << c.what;
        // The time is handed in by the caller and stored as it is, which is why an exact
        // comparison of doubles holds here.
        EXPECT_EQ(after.lastAttempt, 1234.5) << c.what;
        EXPECT_EQ(after.failedCellularAttempts, c.cellular) << c.what;
        EXPECT_DOUBLE_EQ(after.throughput, c.throughput) << c.what;
        EXPECT_EQ(after.size, 5000u) << c.what;
    }
}

// The id becomes the subject as well as the Message-ID, so a transport in these tests can tell
// messages apart by subject() and no two of them share an identifier.
std::vector<uint8_t> message(const std::string& id) {
    std::string m = "From: me@example.com\r\nTo: you@example.com\r\nSubject: " + id + "\r\nMessage-ID: <" + id +
                    "@x>\r\n\r\nBody\r\n";
    return {m.begin(), m.end()};
}

// Gives each test a library in its own directory and a queue on top of it, and turns the queue's
// notifications into plain values: one entry in sent for each finished pass, and a running count
// of failures.
class DeliveryQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = mail::MFMailMessageLibrary::open(tessel::testing::caseDirectory("Library"));
        ASSERT_TRUE(opened.ok());
        library = *opened;
        queue = MFDeliveryQueue::create(library);
        auto& center = gnd::GndNotificationCenter::defaultCenter();
        // Passing the queue as the object limits the observer to this queue's notifications, so
        // passes of another queue do not add to the counts.
        token = center.addObserverForName(kMFDeliveryQueueProcessingFinishedNotification, queue.get(), nullptr,
                                          [this](const gnd::GndNotification& n) {
                                              auto sentArray = n.userInfo->get<prim::Array>(kMFDeliveryQueueSentKey);
                                              // A pass that reports no array is still recorded, as
                                              // 0, so sent.size() is the number of finished
                                              // passes.
                                              sent.push_back(sentArray ? sentArray->size() : 0);
                                          });
        failureToken = center.addObserverForName(kMFDeliveryQueueDeliveryFailureNotification, queue.get(), nullptr,
                                                 [this](const gnd::GndNotification&) { ++failures; });
    }
    void TearDown() override {
        // Both callbacks capture the fixture, so they have to be unregistered before it is
        // destroyed.
        gnd::GndNotificationCenter::defaultCenter().removeObserver(token);
        gnd::GndNotificationCenter::defaultCenter().removeObserver(failureToken);
    }

    mail::MFMailMessageLibraryRef library;
    // Declared after the library so that it is destroyed first.
    MFDeliveryQueueRef queue;
    gnd::GndObserverToken token = 0, failureToken = 0;
    std::vector<size_t> sent;
    int failures = 0;
};

TEST_F(DeliveryQueueTest, SendsWhatTheTransportTakesAndKeepsTheRecordOfAFailure) {
    auto first = queue->saveMessageToOutbox(message("first"));
    auto second = queue->saveMessageToOutbox(message("second"));
    ASSERT_TRUE(first && second);
    // Saving to the outbox already writes a record, with the size of the raw message bytes and no
    // attempt made yet.
    ASSERT_TRUE(deliveryInfo(*first));
    EXPECT_EQ(deliveryInfo(*first)->size, message("first").size());
    EXPECT_EQ(queue->numberOfPendingMessages(), 2u);

    // Without a transport nothing is sent and nothing claims it was.
    queue->processQueue();
    // Counts and records are read only after the queue is idle; before that the pass may still be
    // running.
    queue->waitUntilIdle();
    EXPECT_EQ(queue->numberOfPendingMessages(), 2u);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], 0u);

    // "first" fails with 1000 bytes in 2 seconds off Wi-Fi, which should leave a throughput of 500
    // and one cellular failure. "second" is sent and leaves the outbox, so the pending count drops
    // from 2 to 1.
    queue->setTransport([](const mail::MFLibraryMessageRef& m) {
        MFDeliveryResult r;
        if (m->subject() == "first") {
            r = {kMFDeliveryStatusNetworkFailure, 1000, 2.0, false, nullptr, "acct"};
        } else {
            r.status = kMFDeliveryStatusSent;
        }
        return r;
    });
    queue->processQueue();
    queue->waitUntilIdle();
    EXPECT_EQ(queue->numberOfPendingMessages(), 1u);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1], 1u);
    EXPECT_EQ(failures, 1);
    // Looked up again by library id, so the record comes from the library and not from the
    // reference taken before the pass.
    auto record = deliveryInfo(*library->messageWithLibraryID(first->libraryID()));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->numberOfFailures, 1u);
    EXPECT_EQ(record->failedCellularAttempts, 1u);
    EXPECT_EQ(record->lastStatus, kMFDeliveryStatusNetworkFailure);
    EXPECT_DOUBLE_EQ(record->throughput, 500);
    EXPECT_TRUE(record->lastAttempt.has_value());

    // A message rejected for good is skipped, unless all are forced.
    auto rejected = info(kMFDeliveryStatusRejected, 1, 0, 10);
    auto stored = library->messageWithLibraryID(first->libraryID());
    // Replaces the record of the failed attempt. With a single failure and a small size, only the
    // rejected status can be what holds the message back.
    ASSERT_TRUE(setDeliveryInfo(*stored, rejected));
    int attempts = 0;
    queue->setTransport([&](const mail::MFLibraryMessageRef&) {
        ++attempts;
        return MFDeliveryResult{kMFDeliveryStatusSent, 0, std::nullopt, false, nullptr, {}};
    });
    queue->processQueue();
    queue->waitUntilIdle();
    EXPECT_EQ(attempts, 0);
    // The second argument forces all messages. The same rejected message now reaches the transport
    // once and leaves the outbox empty.
    queue->processQueueAndPlaySoundOnSuccessForceAll(true, true);
    queue->waitUntilIdle();
    EXPECT_EQ(attempts, 1);
    EXPECT_EQ(queue->numberOfPendingMessages(), 0u);
}

// Follows one message through three states: no error recorded, a transport error kept with its
// account, and sent. The first and the last must both give the generic error.
TEST_F(DeliveryQueueTest, TheLastErrorIsTheFailedAttemptsWithItsAccountUntilTheMessageGoes) {
    auto m = queue->saveMessageToOutbox(message("m"));
    ASSERT_TRUE(m);
    // The ASSERT macros return from the enclosing function, here only from the lambda, so the test
    // itself goes on after a failure inside it.
    auto generic = [](const prim::Ref<prim::Error>& e) {
        ASSERT_TRUE(e);
        EXPECT_EQ(e->domain(), kMFMessageErrorDomain);
        EXPECT_EQ(e->code(), MFDeliveryQueue::kGenericDeliveryErrorCode);
        EXPECT_EQ(mf_shortDescription(e), "Cannot Send Mail");
        ASSERT_TRUE(e->userInfo());
        EXPECT_EQ(e->userInfo()->getBool(kMailErrorHandlerDoNotSanitize), true);
    };
    // Nothing recorded yet, and a message outside the library.
    generic(queue->lastErrorForMessage(m));
    generic(queue->lastErrorForMessage(nullptr));

    // The error is made without an account; "acct-9" travels in the result beside it. Finding it
    // in the error's user info below shows that the queue put it there, with domain and code kept.
    queue->setTransport([](const mail::MFLibraryMessageRef&) {
        return MFDeliveryResult{kMFDeliveryStatusRejected, 0, std::nullopt, false,
                                prim::makeError("SMTPErrorDomain", 554, "Relay denied"), "acct-9"};
    });
    queue->processQueue();
    queue->waitUntilIdle();
    auto error = queue->lastErrorForMessage(library->messageWithLibraryID(m->libraryID()));
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->is("SMTPErrorDomain", 554));
    ASSERT_TRUE(error->userInfo());
    EXPECT_EQ(error->userInfo()->getString(kMFDeliveryQueueAccountKey), "acct-9");

    queue->setTransport([](const mail::MFLibraryMessageRef&) {
        return MFDeliveryResult{kMFDeliveryStatusSent, 0, std::nullopt, false, nullptr, {}};
    });
    // Forcing is needed because the last attempt left a rejected status, which an ordinary pass
    // skips.
    queue->processQueueAndPlaySoundOnSuccessForceAll(false, true);
    queue->waitUntilIdle();
    generic(queue->lastErrorForMessage(m));
}

// Three bytes that are no valid record must read as no record at all, so the message stays
// eligible for sending and is not stuck behind unreadable metadata.
TEST_F(DeliveryQueueTest, ARecordThatIsNotOneReadsAsNone) {
    auto m = queue->saveMessageToOutbox(message("m"));
    ASSERT_TRUE(m);
    std::vector<uint8_t> junk{'n', 'o', 't'};
    ASSERT_TRUE(m->setMetadataValueForKey(kMessageDeliveryInfoKey, &junk));
    EXPECT_FALSE(deliveryInfo(*m));
    EXPECT_TRUE(queue->shouldSendOptions(*m, false));
}

} // namespace
} // namespace tessel::quillon
