// Compose delivery: which compositions need it, and that what the user or
// a host application typed cannot add header lines to the message.
#include <gtest/gtest.h>

#include <string>

#include "mail/app/services/mf_mail_compose_delivery_controller.h"
#include "platform/mailengine/mf_mime.h"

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

} // namespace
} // namespace tessel::quillon
