// The email model's archive: what a client writes reads back whole, and
// bytes that are not such an archive read as nothing.
#include <gtest/gtest.h>

#include <functional>

#include "platform/postdesk/pd_send_mail_intent.h"
#include "platform/postdesk/postdesk_protocols.h"
#include "platform/primlib/plist.h"

namespace tessel::postdesk {
namespace {

std::vector<uint8_t> plistOf(const prim::Value& v) { return *prim::writePlist(v, prim::PlistFormat::XML); }

TEST(PDEmailModelTest, AnArchiveReadsBackWhole) {
    PDEmailModel m;
    m.sender = "Ann <ann@example.com>";
    m.to = {"bob@example.com", "carol@example.com"};
    m.cc = {"dan@example.com"};
    m.bcc = {"eve@example.com"};
    m.subject = "Gr\xc3\xbc\xc3\x9f" "e";
    m.type = PDEmailModel::Reply;
    m.body = "line one\nline two";
    m.reference = "<orig@example.com>";
    m.excludeSignature = true;
    auto back = PDEmailModel::fromArchive(m.archive());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->sender, m.sender);
    EXPECT_EQ(back->to, m.to);
    EXPECT_EQ(back->cc, m.cc);
    EXPECT_EQ(back->bcc, m.bcc);
    EXPECT_EQ(back->subject, m.subject);
    EXPECT_EQ(back->type, PDEmailModel::Reply);
    EXPECT_EQ(back->body, m.body);
    EXPECT_EQ(back->reference, m.reference);
    EXPECT_TRUE(back->excludeSignature);
}

TEST(PDEmailModelTest, BytesThatAreNotAModelReadAsNothing) {
    auto noSender = prim::dict({{"subject", "hi"}});
    auto emptySender = prim::dict({{"sender", ""}});
    auto numberTo = prim::dict({{"sender", "a@b"}, {"to", 5}});
    auto mixedTo = prim::dict({{"sender", "a@b"}, {"to", prim::array({"x@y", 3})}});
    auto numberSubject = prim::dict({{"sender", "a@b"}, {"subject", 3}});
    std::string text = "not a property list";
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"text", {text.begin(), text.end()}},
        {"array", plistOf(*prim::array({"a"}))},
        {"no sender", plistOf(*noSender)},
        {"empty sender", plistOf(*emptySender)},
        {"recipients not a list", plistOf(*numberTo)},
        {"a recipient not a text", plistOf(*mixedTo)},
        {"subject not a text", plistOf(*numberSubject)},
    };
    for (const auto& c : cases) EXPECT_FALSE(PDEmailModel::fromArchive(c.bytes)) << c.name;
    // The smallest model: a sender; the rest takes its defaults.
    auto least = PDEmailModel::fromArchive(plistOf(*prim::dict({{"sender", "a@b"}})));
    ASSERT_TRUE(least);
    EXPECT_EQ(least->type, PDEmailModel::New);
    EXPECT_FALSE(least->excludeSignature);
}

TEST(PDEmailModelTest, OnlyAModelWithSenderAndRecipientCanBeSent) {
    PDEmailModel m;
    EXPECT_FALSE(PDCanSendMail(m));
    m.sender = "a@b";
    EXPECT_FALSE(PDCanSendMail(m));
    for (auto field : {&PDEmailModel::to, &PDEmailModel::cc, &PDEmailModel::bcc}) {
        PDEmailModel one = m;
        (one.*field).push_back("c@d");
        EXPECT_TRUE(PDCanSendMail(one));
        one.sender.clear();
        EXPECT_FALSE(PDCanSendMail(one)) << "recipients without a sender";
    }
}

std::vector<std::string> people(const std::vector<intents::INPerson>& list) {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back(p.displayName + " <" + p.handle + ">");
    return out;
}

TEST(PDSendMailIntentTest, AnIntentReadsBackWholeAndAFieldOfTheWrongKindSpoilsIt) {
    PDSendMailIntent intent;
    intent.senderAddresses = {"me@example.com"};
    intent.to = {{"Bob", "bob@example.com"}};
    intent.cc = {{"Carol", "carol@example.com"}};
    intent.bcc = {{"", "eve@example.com"}};
    intent.subject = "Lunch";
    intent.body = "At one?";
    auto back = PDSendMailIntent::fromDictionary(intent.dictionary());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->senderAddresses, intent.senderAddresses);
    EXPECT_EQ(people(back->to), people(intent.to));
    EXPECT_EQ(people(back->cc), people(intent.cc));
    EXPECT_EQ(people(back->bcc), people(intent.bcc));
    EXPECT_EQ(back->subject, "Lunch");
    EXPECT_EQ(back->body, "At one?");

    struct Case {
        const char* name;
        std::function<void(prim::Dictionary&)> change;
        bool reads;
    } cases[] = {
        {"as written", [](prim::Dictionary&) {}, true},
        {"only its class", [](prim::Dictionary& d) {
             for (const char* key : {"senderAddresses", "to", "cc", "bcc", "subject", "body"}) d.remove(key);
         }, true},
        {"another intent", [](prim::Dictionary& d) { d.set(intents::kINIntentClassKey, prim::String::make("Other")); }, false},
        {"no class", [](prim::Dictionary& d) { d.remove(intents::kINIntentClassKey); }, false},
        {"senders not a list", [](prim::Dictionary& d) { d.set("senderAddresses", prim::String::make("me")); }, false},
        {"a sender not a text", [](prim::Dictionary& d) { d.set("senderAddresses", prim::array({prim::Number::fromInt(1)})); }, false},
        {"recipients not a list", [](prim::Dictionary& d) { d.set("to", prim::String::make("bob")); }, false},
        {"a copy recipient not a person", [](prim::Dictionary& d) { d.set("cc", prim::array({prim::String::make("x")})); }, false},
        {"a blind copy recipient not a person", [](prim::Dictionary& d) { d.set("bcc", prim::array({prim::Number::fromInt(2)})); }, false},
        {"a subject not a text", [](prim::Dictionary& d) { d.set("subject", prim::Number::fromInt(3)); }, false},
        {"a body not a text", [](prim::Dictionary& d) { d.set("body", prim::array({})); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = intent.dictionary();
        c.change(*d);
        EXPECT_EQ(PDSendMailIntent::fromDictionary(d).has_value(), c.reads);
    }
    EXPECT_FALSE(PDSendMailIntent::fromDictionary(nullptr));
}

} // namespace
} // namespace tessel::postdesk
