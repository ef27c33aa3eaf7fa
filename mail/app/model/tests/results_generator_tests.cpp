// The mailbox results generator: exactly the keys asked that have a value,
// in the order asked, over mailboxes of a message library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/app/model/mf_results_generator.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

std::string text(const prim::Ref<prim::Value>& v) {
    if (auto s = prim::cast<prim::String>(v)) return "s:" + s->value();
    if (auto n = prim::cast<prim::Number>(v)) return "n:" + std::to_string(n->int64Value());
    if (auto b = prim::cast<prim::Boolean>(v)) return b->value() ? "b:yes" : "b:no";
    return v ? "?" : "null";
}

class MailboxResultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = mail::MFMailMessageLibrary::open(testing::testRoot() / "lib");
        ASSERT_TRUE(opened.ok());
        lib = *opened;
        inbox = lib->mailboxUidForAccountPath("acct", "INBOX", mail::kMFMailboxTypeInbox);
        nested = lib->mailboxUidForAccountPath("acct", "Projects/2026/Tessel", mail::kMFMailboxTypeOrdinary);
        ASSERT_TRUE(inbox && nested);
    }
    mail::MFMailMessageLibraryRef lib;
    mail::MFMailboxUidRef inbox, nested;
};

TEST_F(MailboxResultsTest, GivesExactlyTheKnownKeysAskedInTheirOrder) {
    const std::vector<std::string> all = {PDMailboxResultsKeyPushState, PDMailboxResultsKeyLevel,
                                          PDMailboxResultsKeyDisplayName, PDMailboxResultsKeyType,
                                          PDMailboxResultsRelativePath};
    struct Case {
        const char* name;
        mail::MFMailboxUidRef* mailbox;
        std::vector<std::string> keys;
        std::vector<std::string> expectedKeys;
        std::vector<std::string> expectedValues;
    };
    const std::vector<Case> cases = {
        {"inbox, every key", &inbox, all, all, {"b:yes", "n:0", "s:Inbox", "n:7", "s:INBOX"}},
        {"nested, every key", &nested, all, all, {"b:no", "n:2", "s:Tessel", "n:0", "s:Projects/2026/Tessel"}},
        {"unknown keys are left out", &inbox, {"PDResultsKeySubject", PDMailboxResultsKeyLevel, ""},
         {PDMailboxResultsKeyLevel}, {"n:0"}},
        {"no keys", &inbox, {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MFMailboxResultsGenerator generator(c.keys, *c.mailbox, {inbox});
        EXPECT_EQ(generator.resultKeys(), c.expectedKeys);
        auto record = generator.results();
        ASSERT_TRUE(record);
        EXPECT_EQ(record->keys().size(), c.expectedKeys.size());
        std::vector<std::string> values;
        for (const auto& key : c.expectedKeys) values.push_back(text(record->get(key)));
        EXPECT_EQ(values, c.expectedValues);
    }
}

TEST_F(MailboxResultsTest, NoMailboxGivesNothing) {
    MFMailboxResultsGenerator generator({PDMailboxResultsKeyDisplayName, PDMailboxResultsKeyType}, nullptr);
    EXPECT_TRUE(generator.resultKeys().empty());
    EXPECT_FALSE(generator.valueForKey(PDMailboxResultsKeyType));
    EXPECT_EQ(generator.results()->keys().size(), 0u);
}

} // namespace
} // namespace tessel::quillon
