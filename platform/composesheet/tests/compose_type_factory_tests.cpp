// The compose-type factory: what a composition model gives the delegate,
// and that the fields written into a message cannot add header lines.
#include <gtest/gtest.h>

#include "platform/composesheet/mf_compose_type_factory.h"
#include "platform/mailengine/mf_mime.h"

namespace tessel::compose {
namespace {

class Fields final : public MFComposeTypeFactoryDelegate {
public:
    MFMailAccountProxyGenerator& accountProxyGenerator() override { return generator; }
    MFComposeBodyField& bodyField() override { return body; }
    void setToRecipients(const std::vector<std::string>& r) override { to = r; }
    std::vector<std::string> toRecipients() override { return to; }
    void setCcRecipients(const std::vector<std::string>& r) override { cc = r; }
    std::vector<std::string> ccRecipients() override { return cc; }
    void setBccRecipients(const std::vector<std::string>& r) override { bcc = r; }
    std::vector<std::string> bccRecipients() override { return bcc; }
    void setSubject(const std::string& s) override { subject_ = s; }
    std::string subject() override { return subject_; }
    void setSavedHeaders(const MFMessageHeaders& h) override { headers = h; }
    MFMessageHeaders savedHeaders() override { return headers; }
    void setSendingEmailAddressAddIfNotPresent(const std::string& a, bool) override { from = a; }
    std::string sendingEmailAddress() override { return from; }
    MFMailAccountProxyRef sendingAccountProxy() override { return nullptr; }
    bool hasAnyHiddenTrailingEmptyQuote() override { return false; }
    std::vector<MFComposeAttachment> attachments() override { return {}; }
    bool shouldCreateRichTextRepresentation() override { return body.containsRichText(); }

    MFMailAccountProxyGenerator generator{false};
    MFComposeBodyField body{"ctx"};
    std::vector<std::string> to, cc, bcc;
    std::string subject_, from;
    MFMessageHeaders headers;
};

std::string written(Fields& fields) {
    auto future = MFComposeTypeFactory::messageFromDelegateOriginatingBundleIDSourceAccountManagement(fields, std::nullopt, 0);
    const auto& r = future.result();
    if (!r) return "error " + std::to_string(r.error()->code());
    auto data = (*r)->messageData();
    return std::string(data.begin(), data.end());
}

TEST(ComposeTypeFactory, FieldsCannotAddHeaderLines) {
    MFMailCompositionContext model;
    model.subject = "Hi\r\nBcc: evil@example.com";
    model.toRecipients = {"you@example.com\r\nX-Injected: 1"};
    model.setSendingAddress("me@example.org\nX-From: 2");
    model.messageBody = "text";
    Fields fields;
    MFComposeTypeFactory::setupWithCompositionModelDelegate(model, fields);
    const std::string m = written(fields);
    auto parsed = mail::MFParseMimeMessage(std::vector<uint8_t>(m.begin(), m.end()));
    EXPECT_FALSE(parsed.header("bcc")) << m;
    EXPECT_FALSE(parsed.header("x-injected")) << m;
    EXPECT_FALSE(parsed.header("x-from")) << m;
    EXPECT_EQ(parsed.subject, "Hi  Bcc: evil@example.com");
}

TEST(ComposeTypeFactory, WhatAMessageNeeds) {
    struct Case {
        const char* what;
        std::vector<std::string> to;
        std::string from, subject;
        std::string expect; // a line of the message, or the error
    } cases[] = {
        {"no recipient", {}, "me@example.org", "s", "error 2"},
        {"blank recipient", {"  "}, "me@example.org", "s", "error 2"},
        {"no sending address", {"a@example.net"}, "", "s", "error 1"},
        {"non-ASCII subject is an encoded word", {"a@example.net"}, "me@example.org", "Grüße",
         "Subject: =?UTF-8?B?R3LDvMOfZQ==?="},
        {"plain", {"a@example.net", "b@example.net"}, "me@example.org", "s", "To: a@example.net, b@example.net"},
    };
    for (const auto& c : cases) {
        MFMailCompositionContext model;
        model.toRecipients = c.to;
        if (!c.from.empty()) model.setSendingAddress(c.from);
        model.subject = c.subject;
        Fields fields;
        MFComposeTypeFactory::setupWithCompositionModelDelegate(model, fields);
        if (c.from.empty()) fields.from.clear();
        const std::string m = written(fields);
        if (c.expect.rfind("error", 0) == 0) EXPECT_EQ(m, c.expect) << c.what;
        else EXPECT_NE(m.find(c.expect + "\r\n"), std::string::npos) << c.what << "\n" << m;
    }
}

TEST(ComposeTypeFactory, ARepliesSubjectAndThreadingHeaders) {
    std::string original = "From: Ann <ann@example.net>\r\nTo: me@example.org\r\nSubject: Plans\r\n"
                           "Message-ID: <p-1@example.net>\r\nReferences: <p-0@example.net>\r\n\r\nSee you at 5\r\n";
    auto message = mail::MFMailMessage::messageWithRFC822Data({original.begin(), original.end()});
    ASSERT_TRUE(message);
    auto model = MFMailCompositionContext::initReplyToMessage(message);
    model->toRecipients = {"ann@example.net"};
    model->setSendingAddress("me@example.org");
    model->messageBody = "Yes";
    Fields fields;
    MFComposeTypeFactory::setupWithCompositionModelDelegate(*model, fields);
    EXPECT_EQ(fields.subject(), "Re: Plans");
    EXPECT_EQ(fields.headers["In-Reply-To"], "<p-1@example.net>");
    EXPECT_EQ(fields.headers["References"], "<p-0@example.net> <p-1@example.net>");
    const std::string body = fields.body.messageBody();
    EXPECT_EQ(body.rfind("Yes\n\nOn ", 0), 0u) << body;
    EXPECT_NE(body.find("> See you at 5"), std::string::npos) << body;
}

} // namespace
} // namespace tessel::compose
