// What the voice assistant would learn of the message being read, and
// that it learns nothing while its library is absent.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "mail/app/conversation/mf_conversation_assistant_context_provider.h"
#include "platform/cardfile/cardfile.h"
#include "platform/contacts/cn_contacts.h"

namespace tessel::quillon {
namespace {

// Hands the provider whatever message a test has put in `current`, which starts out null. The
// fixture keeps a shared pointer to the same object, so a test can change the visible message
// after the provider is built.
struct Strategy : MFCurrentVisibleMessageStrategy {
    mail::MFMailMessageRef current;
    mail::MFMailMessageRef currentVisibleMessage() override { return current; }
};

class AssistantContext : public ::testing::Test {
protected:
    void SetUp() override {
        // Built from the inside out: the address book backs the contact store, the caching store
        // wraps that, and the provider takes the cache. A failed assertion here ends SetUp, and
        // gtest then skips the test body, so no test runs with a null provider.
        book = cardfile::CrdCardfileCreateWithOptions(0);
        ASSERT_TRUE(book);
        store = std::make_shared<MFCachingContactStore>(std::make_shared<contacts::CNContactStore>(book));
        provider = std::make_unique<MFConversationAssistantContextProvider>(strategy, store);
    }
    cardfile::CrdCardfileRef book;
    std::shared_ptr<MFCachingContactStore> store;
    std::shared_ptr<Strategy> strategy = std::make_shared<Strategy>();
    std::unique_ptr<MFConversationAssistantContextProvider> provider;
};

TEST_F(AssistantContext, PersonAttributesKeepTheOrderAndSkipWhatHasNoAddress) {
    struct Case {
        const char* name;
        std::vector<std::string> addresses;
        // nullopt and an empty vector are different answers; inputs without a usable address must
        // give nullopt.
        std::optional<std::vector<MFAssistantPersonAttribute>> expected;
    } cases[] = {
        {"only an empty address gives none, not an empty list", {""}, std::nullopt},
        {"nothing gives none", {}, std::nullopt},
        {"bare addresses in order",
         {"b@example.org", "", "a@example.org"},
         std::vector<MFAssistantPersonAttribute>{{"b@example.org", std::nullopt}, {"a@example.org", std::nullopt}}},
        {"a written name is the display text",
         {"Ann Lee <ann@example.org>"},
         std::vector<MFAssistantPersonAttribute>{{"ann@example.org", "Ann Lee"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = provider->personAttributesForAddresses(c.addresses);
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            ASSERT_EQ(got->size(), c.expected->size());
            for (size_t i = 0; i < got->size(); ++i) {
                EXPECT_EQ((*got)[i].data, (*c.expected)[i].data);
                // Display text is compared only where the case names one, so the bare-address case
                // checks the addresses alone.
                if ((*c.expected)[i].displayText) EXPECT_EQ((*got)[i].displayText, (*c.expected)[i].displayText);
            }
        }
    }
}

TEST_F(AssistantContext, TheEmailObjectOfAMessage) {
    const std::string raw = "From: Ann Lee <ann@example.org>\r\nTo: bo@example.org, \"Cy\" <cy@example.org>\r\n"
                            "Subject: Plans\r\nDate: Tue, 2 Jun 2026 10:00:00 +0000\r\n"
                            "Message-ID: <plans@example.org>\r\n\r\nHi.\r\n";
    auto message = mail::MFMailMessage::messageWithRFC822Data({raw.begin(), raw.end()});
    ASSERT_TRUE(message);
    auto email = provider->emailObjectForMessage(message.get());
    const std::string text = email->description();
    for (const char* expected : {"dateSent", "recipientsTo", "bo@example.org", "cy@example.org", "from",
                                 "ann@example.org", "outgoing"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    EXPECT_EQ(text.find("recipientsCc"), std::string::npos) << text; // no Cc: none, not an empty list
    // A null message still yields an object that can be dereferenced, just one without entries.
    EXPECT_EQ(provider->emailObjectForMessage(nullptr)->size(), 0u);
}

TEST_F(AssistantContext, WithoutTheAssistantLibraryEveryRequestIsEmpty) {
    // A message is visible, so the empty context below cannot be put down to having nothing to
    // describe. These bytes are the smallest useful message: one header, the blank line and a
    // one-byte body.
    strategy->current = mail::MFMailMessage::messageWithRFC822Data(
        std::vector<uint8_t>{'S', 'u', 'b', 'j', 'e', 'c', 't', ':', ' ', 'x', '\r', '\n', '\r', '\n', 'x'});
    EXPECT_TRUE(provider->allowContextProvider());
    EXPECT_TRUE(provider->getCurrentContext().empty());
    // Asked twice on purpose: whatever the first request leaves behind must not change the second
    // answer.
    EXPECT_TRUE(provider->getCurrentContext().empty());
    EXPECT_FALSE(MFConversationAssistantContextProvider::voiceAgentSchemaAvailable());
}

} // namespace
} // namespace tessel::quillon
