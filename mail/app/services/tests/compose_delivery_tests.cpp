// Compose delivery: which compositions need it, that what the user or
// a host application typed cannot add header lines to the message, and
// that the background job of a delivery lasts as long as the delivery.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "mail/app/services/mf_mail_compose_delivery_controller.h"
#include "platform/mailengine/mf_invocation_queue.h"
#include "platform/mailengine/mf_mime.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

std::shared_ptr<compose::MFMailComposeController> composition(const std::string& subject) {
    auto context = std::make_shared<compose::MFMailCompositionContext>();
    context->subject = subject;
    context->toRecipients = {"you@example.com\r\nBcc: hidden@example.com"};
    context->setSendingAddress("me@example.com");
    context->messageBody = "line one\nline two";
    return compose::MFMailComposeController::initWithCompositionOptions(context);
}

TEST(ComposeDelivery, OnlySentOrSavedCompositionsNeedDelivery) {
    auto open = composition("Open");
    EXPECT_FALSE(MFMailComposeDeliveryController::initWithComposeController(open));
    auto cancelled = composition("Cancelled");
    cancelled->cancel();
    EXPECT_FALSE(MFMailComposeDeliveryController::initWithComposeController(cancelled));
    auto draft = composition("Draft");
    draft->saveDraft();
    auto drafting = MFMailComposeDeliveryController::initWithComposeController(draft);
    ASSERT_TRUE(drafting);
    EXPECT_TRUE(drafting->isSavingAsDraft());
    EXPECT_FALSE(MFMailComposeDeliveryController::initWithComposeController(nullptr));
}

TEST(ComposeDelivery, LineBreaksInFieldsDoNotMakeHeaders) {
    auto sent = composition("Hello\r\nBcc: evil@example.com");
    sent->send();
    auto delivery = MFMailComposeDeliveryController::initWithComposeController(sent);
    ASSERT_TRUE(delivery);
    EXPECT_FALSE(delivery->isSavingAsDraft());
    auto data = delivery->messageData();
    auto parsed = mail::MFParseMimeMessage(data);
    EXPECT_FALSE(parsed.header("bcc").has_value());
    EXPECT_EQ(parsed.subject, "Hello  Bcc: evil@example.com");
    // The would-be header stays inside the To value.
    auto to = parsed.header("to");
    ASSERT_TRUE(to);
    EXPECT_NE(to->find("hidden@example.com"), std::string::npos);
    EXPECT_EQ(parsed.textBody().find("line one\r\nline two") != std::string::npos ||
                  parsed.textBody().find("line one\nline two") != std::string::npos,
              true);
}

// Holds the delivery inside its draft callback until the test lets it go.
class HeldDelegate : public MFMailComposeDeliveryControllerDelegate {
public:
    void mailComposeDeliveryControllerWillAttemptToSend(MFMailComposeDeliveryController&) override {}
    void mailComposeDeliveryControllerDidAttemptToSendOutgoingMessageDelivery(MFMailComposeDeliveryController&,
                                                                              const mail::MFLibraryMessageRef&) override {}
    void mailComposeDeliveryControllerDidAttemptToSaveDraftAccountResult(MFMailComposeDeliveryController&,
                                                                          const std::string&, bool) override {
        std::unique_lock lock(mutex_);
        entered_ = true;
        changed_.wait(lock, [this] { return released_; });
    }
    bool entered() {
        std::lock_guard lock(mutex_);
        return entered_;
    }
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

// What waits for the job queue (a test's tear-down, a shutdown) must find a
// draft save still running: one that escaped its job would hold the
// application past the wait and tell it of the outcome after main returned.
TEST(ComposeDelivery, ADraftSaveJobLastsUntilItsDelegateHasHeardTheOutcome) {
    using namespace std::chrono_literals;
    auto draft = composition("Draft");
    draft->saveDraft();
    auto delivery = MFMailComposeDeliveryController::initWithComposeController(draft);
    ASSERT_TRUE(delivery);
    auto delegate = std::make_shared<HeldDelegate>();
    delivery->setDelegate(delegate);
    auto jobs = mail::MFInvocationQueue::create("com.corvex.quillon.tests.delivery");
    jobs->addInvocation(mail::MFMonitoredInvocation::invocationWithSelectorTargetTaskNamePriorityCanBeCancelled(
        [delivery] { delivery->deliverMessage(); }, delivery, "", 7, true));
    ASSERT_TRUE(testing::waitFor([&] { return delegate->entered(); }, 20s));
    EXPECT_FALSE(jobs->waitUntilIdle(300ms)) << "the job ended while its delivery was still telling the delegate";
    delegate->release();
    EXPECT_TRUE(jobs->waitUntilIdle(20s));
}

} // namespace
} // namespace tessel::quillon
