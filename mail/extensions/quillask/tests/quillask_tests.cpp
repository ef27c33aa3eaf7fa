// Quillask as the intents host runs it: which addresses are legal, how an
// intent's persons become a message's addresses, the codes it answers
// without the application, and a message sent through a real Quillon and
// Postfix into Dovecot.
#include <gtest/gtest.h>

#include <chrono>

#include "mail/extensions/common/tests/running_quillon.h"
#include "mail/extensions/quillask/mail_intent_handler.h"
#include "platform/base/paths.h"
#include "platform/composesheet/mf_person_transformer.h"
#include "platform/mailengine/mf_address_validity.h"
#include "platform/mailengine/mf_delivery_account.h"
#include "platform/mailengine/tests/dovecot_support.h"
#include "platform/mailengine/tests/postfix_support.h"
#include "platform/postdesk/postdesk.h"
#include "platform/primlib/plist.h"
#include "platform/security/security.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

namespace fs = std::filesystem;
namespace pd = postdesk;
using namespace std::chrono_literals;

// Each row goes through the address check alone, with no program run. A comma in a display name
// passes only inside quotes, a space in the local part likewise. The row with CR LF must be
// illegal, or the text after the break could become a Bcc header of its own.
TEST(QuillaskAddressTest, LegalAddressesWithOrWithoutNameOrComment) {
    struct Case {
        const char* text;
        bool legal;
    } cases[] = {
        {"ann@example.com", true},
        {"Ann Lee <ann@example.com>", true},
        {"\"Lee, Ann\" <ann@example.com>", true},
        {"ann@example.com (Ann at work)", true},
        {"ann.lee+mail@sub.example.co", true},
        {"\"ann lee\"@example.com", true},
        {"ann@[192.0.2.1]", true},
        {"", false},
        {"ann", false},
        {"ann@", false},
        {"@example.com", false},
        {"ann@@example.com", false},
        {"ann..lee@example.com", false},
        {".ann@example.com", false},
        {"ann@example..com", false},
        {"ann@-example.com", false},
        {"ann lee@example.com", false},
        {"Ann <ann@example.com", false},
        {"Lee, Ann <ann@example.com>", false},
        {"ann@example.com\r\nBcc: eve@example.com", false},
        {"ann@example.com (unclosed", false},
    };
    // The address is streamed into the message, so a failing row names itself and the remaining
    // rows still run.
    for (const auto& c : cases) EXPECT_EQ(mail::MFIsLegalCommentedEmailAddress(c.text), c.legal) << c.text;
}

TEST(QuillaskAddressTest, PersonsBecomeAddresses) {
    using compose::MFPersonTransformer;
    EXPECT_EQ(MFPersonTransformer::reverseTransformedValue({"Ann Lee", "ann@example.com"}), "Ann Lee <ann@example.com>");
    EXPECT_EQ(MFPersonTransformer::reverseTransformedValue({"", "ann@example.com"}), "ann@example.com");
    EXPECT_EQ(MFPersonTransformer::reverseTransformedValue({"Lee, Ann", "ann@example.com"}),
              "\"Lee, Ann\" <ann@example.com>");
    // A person without an address gives no value at all, not a bare name. The "only persons
    // without a handle" row further down checks the same person through the whole program.
    EXPECT_EQ(MFPersonTransformer::reverseTransformedValue({"Ann", ""}), std::nullopt);
    // A name can never start a header of its own.
    auto injected = MFPersonTransformer::reverseTransformedValue({"Ann\r\nBcc: eve@example.com", "ann@example.com"});
    // The optional must hold a value before the next line reads through it. The person is kept
    // although the name is hostile; it is the line break that has to go.
    ASSERT_TRUE(injected);
    EXPECT_EQ(injected->find('\n'), std::string::npos) << *injected;
}

fs::path quillask() { return paths::program("Quillask"); }

// Writes a policy whose single entry grants Quillask the mail-services entitlement. The key is the
// canonical path, so symbolic links are resolved, and fs::canonical throws when the program does
// not exist. A failed ASSERT here only leaves this helper, which is why callers wrap it in
// ASSERT_NO_FATAL_FAILURE.
void entitle() {
    const fs::path security = paths::resolve("System/Library/Security");
    fs::create_directories(security);
    auto policy = prim::Dictionary::make();
    policy->set(fs::canonical(quillask()).string(),
                prim::dict({{"Entitlements", prim::dict({{pd::PDMailServicesEntitlement, true}})}}));
    ASSERT_TRUE(prim::writePlistFile(security / "entitlements.plist", *policy, prim::PlistFormat::XML).ok());
    // Comes after the write, so that the reload finds the new entry.
    security::reloadPolicy();
}

// An intent complete except for what the caller varies; the cases then spoil one field of it, so a
// refusal can be traced to that field.
pd::PDSendMailIntent intentTo(std::vector<intents::INPerson> to, std::string subject = "By voice") {
    pd::PDSendMailIntent intent;
    intent.senderAddresses = {"tester@example.com"};
    intent.to = std::move(to);
    intent.subject = std::move(subject);
    intent.body = "Sent by asking.";
    return intent;
}

// Runs the extension program for one step and returns its code. When the host gets no response the
// EXPECT records why, and -1 then fails the caller's comparison as well.
int64_t handle(const pd::PDSendMailIntent& intent, intents::INIntentStep step = intents::INIntentStep::Handle) {
    auto response = intents::hostHandleIntent(quillask(), intent.dictionary(), step);
    EXPECT_TRUE(response) << response.error()->description();
    return response ? response->code : -1;
}

// No application is started here. CannotSend is the answer for an intent refused for its content,
// Failure for a good one that finds no taker. Confirm succeeds even for an intent without
// recipients, which the handle step refuses.
TEST(QuillaskTest, CodesWithoutTheApplication) {
    ASSERT_NO_FATAL_FAILURE(entitle());
    const intents::INPerson bob{"Bob", "bob@example.com"};
    auto noSender = intentTo({bob});
    noSender.senderAddresses.clear();
    auto badBcc = intentTo({bob});
    // Bob in the To field is legal, so this row shows that a single bad address in another field
    // refuses the whole message.
    badBcc.bcc = {{"Eve", "eve@@example.com"}};
    struct Case {
        const char* what;
        pd::PDSendMailIntent intent;
        intents::INIntentStep step;
        int64_t code;
    } cases[] = {
        {"confirm answers at once", intentTo({}), intents::INIntentStep::Confirm, pd::PDSendMailIntentResponseCodeConfirmed},
        {"no recipient", intentTo({}), intents::INIntentStep::Handle, pd::PDSendMailIntentResponseCodeCannotSend},
        {"one illegal bcc", badBcc, intents::INIntentStep::Handle, pd::PDSendMailIntentResponseCodeCannotSend},
        {"no sender: PostDesk cannot send it", noSender, intents::INIntentStep::Handle,
         pd::PDSendMailIntentResponseCodeCannotSend},
        {"only persons without a handle", intentTo({{"Nobody", ""}}), intents::INIntentStep::Handle,
         pd::PDSendMailIntentResponseCodeCannotSend},
        // Valid, but nobody takes it.
        {"no application", intentTo({bob}), intents::INIntentStep::Handle, pd::PDSendMailIntentResponseCodeFailure},
    };
    for (const auto& c : cases) EXPECT_EQ(handle(c.intent, c.step), c.code) << c.what;

    // An input that is not a send-mail intent is refused by the program.
    auto other = intents::hostHandleIntent(quillask(), prim::dict({{"class", "OtherIntent"}}), intents::INIntentStep::Handle);
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error()->code(), intents::kINErrorFailed);
}

TEST(QuillaskTest, AnIntentIsSentThroughQuillonAndPostfixIntoDovecot) {
    ASSERT_NO_FATAL_FAILURE(entitle());
    // Declared before quillon and so destroyed after it: the mail server outlives the application
    // that delivers through it.
    std::unique_ptr<mail::testing::PostfixServer> postfix;
    std::string error;
    testing::RunningQuillon quillon([&](mail::testing::DovecotServer& dovecot) {
        // Postfix is started from the callback because it needs the Dovecot server, which is
        // handed in there. A false return covers both a Postfix that did not start, with its
        // reason in error, and an account that could not be stored.
        postfix = mail::testing::PostfixServer::start(dovecot, &error);
        return postfix && mail::DeliveryAccount::setDeliveryAccounts({mail::testing::deliveryAccountFor(*postfix)}).ok();
    });
    ASSERT_TRUE(quillon.ready()) << quillon.why() << error;

    // The process id sets this run's message apart from one an earlier run may have left.
    const std::string subject = "Asked aloud " + std::to_string(::getpid());
    EXPECT_EQ(handle(intentTo({{"Tester", "tester@example.com"}}, subject)), pd::PDSendMailIntentResponseCodeSuccess);
    auto& dovecot = quillon.server();
    std::string found;
    EXPECT_TRUE(tessel::testing::waitFor(
        [&] {
            // Every attempt connects and selects the inbox anew; a refused connection only means
            // another try until the time is up.
            auto client = mail::testing::RawImapClient::connect(dovecot.port(), dovecot.options().user,
                                                                dovecot.options().password);
            if (!client) return false;
            client->command("SELECT INBOX");
            found = client->command("SEARCH SUBJECT \"" + subject + "\"");
            // A hit reads "* SEARCH 3" and passes both tests. An empty result fails one of them,
            // whether the server writes it with a space before the line end (second test) or
            // without (first test).
            return found.find("* SEARCH ") != std::string::npos && found.find("* SEARCH \r\n") == std::string::npos;
        },
        120s))
        << found << postfix->log();
    EXPECT_EQ(quillon.stop(), 0);
}

} // namespace
} // namespace tessel::quillon
