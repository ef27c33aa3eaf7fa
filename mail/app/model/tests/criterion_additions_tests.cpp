// The application's criterion additions: the server-side form of criteria
// of every kind, nested, and the conversations and mailboxes they name.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "mail/app/model/mail_app_services.h"
#include "mail/app/model/mf_message_criterion_quillon.h"
#include "mail/app/model/mf_vip_senders_library.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_library.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

using mail::MFMessageCriterion;
using mail::MFMessageCriterionRef;

// Builds a leaf whose qualifier is fixed to is-equal-to, which the expected strings below print as
// qualifier=3. The default expression serves the cases where the type alone decides the outcome.
MFMessageCriterionRef leaf(int type, std::string expression = "x@example.org") {
    return std::make_shared<MFMessageCriterion>(type, mail::kMFCriterionQualifierIsEqualTo, std::move(expression));
}

// Gives the seconds for 15 January 2024 at the given wall-clock time: tm_year counts from 1900, so
// 124 is 2024, and month 0 is January. mktime reads the fields in the process's own time zone, so
// localTime(0, 0) is local midnight wherever the test runs.
int64_t localTime(int hour, int minute) {
    std::tm t{};
    t.tm_year = 124;
    t.tm_mon = 0;
    t.tm_mday = 15;
    t.tm_hour = hour;
    t.tm_min = minute;
    // A negative value leaves it to mktime to work out whether daylight saving time applies on
    // that day.
    t.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&t));
}

TEST(CriterionAdditionsTest, ServerSideFormOfEveryKind) {
    auto vips = MFVIPSendersLibrary::create();
    // The VIP list is handed to the library directly. One VIP with two addresses shows that the
    // VIP criterion expands by address and not by person.
    vips->_vipsDidChange({std::make_shared<MFVIP>("v", "Vera", std::vector<std::string>{"vera@x.org", "v2@x.org"})}, {});
    auto none = MFVIPSendersLibrary::create();
    const std::set<std::string> mine = {"me@x.org", "me2@x.org"};
    struct Case {
        const char* what;
        MFMessageCriterionRef criterion;
        const MFVIPSendersLibrary* vips;
        // An empty string is a third state: a form must exist, but its text is not compared. The
        // midnight cases use it because their expression changes with the time zone.
        const char* form; // the server-side form's description; null: none
    };
    // For a flag criterion the identifier carries the flag's name, and the expression "1" asks for
    // the flag to be set.
    auto flag = [](const char* key) {
        auto c = std::make_shared<MFMessageCriterion>(mail::kMFCriterionTypeFlag, mail::kMFCriterionQualifierIsEqualTo, "1");
        c->setCriterionIdentifier(key);
        return c;
    };
    // A criterion without a server form gives null alone and is dropped inside a compound: in the
    // nested case the mailbox leaves the OR, which stays as an OR of one. If nothing remains, as
    // with mailbox and attachments, the compound is null too. One letter is too short when it
    // stands alone, yet "b" is kept beside a sender. Length counts characters, not bytes: a single
    // accented letter of two bytes has no form, two of them have one. Of the dates, midnight has a
    // form and half past nine has none.
    const Case cases[] = {
        {"sender", leaf(mail::kMFCriterionTypeFrom), vips.get(), "<criterion type=34 qualifier=3 expression=x@example.org>"},
        {"subject of one letter", leaf(mail::kMFCriterionTypeSubject, "a"), vips.get(), nullptr},
        {"subject", leaf(mail::kMFCriterionTypeSubject, "lunch"), vips.get(), "<criterion type=7 qualifier=3 expression=lunch>"},
        {"midnight", leaf(mail::kMFCriterionTypeDateReceived, std::to_string(localTime(0, 0))), vips.get(),
         ""},
        {"half past nine", leaf(mail::kMFCriterionTypeDateReceived, std::to_string(localTime(9, 30))), vips.get(), nullptr},
        {"mailbox and attachments",
         MFMessageCriterion::andCompoundCriterionWithCriteria(
             {leaf(mail::kMFCriterionTypeMailbox, "imap://a/INBOX"), MFMessageCriterion::hasAttachmentsCriterion()}),
         vips.get(), nullptr},
        {"VIP", MFMessageCriterion::VIPSenderMessageCriterion(), vips.get(),
         "OR(<criterion type=34 qualifier=3 expression=v2@x.org>, <criterion type=34 qualifier=3 expression=vera@x.org>)"},
        {"VIP without VIPs", MFMessageCriterion::VIPSenderMessageCriterion(), none.get(), nullptr},
        {"to me", MFMessageCriterion::toMeCriterion(), vips.get(),
         "OR(<criterion type=38 qualifier=3 expression=me2@x.org>, <criterion type=38 qualifier=3 expression=me@x.org>)"},
        {"journaled flag", flag(mail::MessageIsJournaled), vips.get(), nullptr},
        {"read flag", flag(mail::MessageIsRead), vips.get(), "<criterion type=26 qualifier=3 identifier=MessageIsRead expression=1>"},
        {"unknown type, kept as it is", leaf(99), vips.get(), "<criterion type=99 qualifier=3 expression=x@example.org>"},
        {"any recipient", leaf(mail::kMFCriterionTypeAnyRecipient), vips.get(),
         "<criterion type=9 qualifier=3 expression=x@example.org>"},
        {"free text", leaf(mail::kMFCriterionTypeFreeText, "budget"), vips.get(),
         "<criterion type=32 qualifier=3 expression=budget>"},
        {"free text of one letter", leaf(mail::kMFCriterionTypeFreeText, "b"), vips.get(), nullptr},
        {"free text of one accented letter", leaf(mail::kMFCriterionTypeFreeText, "\xc3\xa9"), vips.get(), nullptr},
        {"free text of two accented letters", leaf(mail::kMFCriterionTypeFreeText, "\xc3\xa9\xc3\xa9"), vips.get(), ""},
        {"one-letter free text beside a sender",
         MFMessageCriterion::andCompoundCriterionWithCriteria(
             {leaf(mail::kMFCriterionTypeFreeText, "b"), leaf(mail::kMFCriterionTypeFrom)}),
         vips.get(), "AND(<criterion type=32 qualifier=3 expression=b>, <criterion type=34 qualifier=3 expression=x@example.org>)"},
        {"midnight written with a fraction", leaf(mail::kMFCriterionTypeDateReceived, std::to_string(localTime(0, 0)) + ".000000"),
         vips.get(), ""},
        {"half past nine written with a fraction",
         leaf(mail::kMFCriterionTypeDateReceived, std::to_string(localTime(9, 30)) + ".000000"), vips.get(), nullptr},
        {"a date that is no number", leaf(mail::kMFCriterionTypeDateReceived, "soon"), vips.get(), nullptr},
        {"account", leaf(mail::kMFCriterionTypeAccount, "acct"), vips.get(), nullptr},
        {"nested: and of sender and (or of mailbox, not subject)",
         MFMessageCriterion::andCompoundCriterionWithCriteria(
             {leaf(mail::kMFCriterionTypeFrom),
              MFMessageCriterion::orCompoundCriterionWithCriteria(
                  {leaf(mail::kMFCriterionTypeMailbox, "imap://a/INBOX"),
                   MFMessageCriterion::notCriterionWithCriterion(leaf(mail::kMFCriterionTypeSubject, "spam"))})}),
         vips.get(),
         "AND(<criterion type=34 qualifier=3 expression=x@example.org>, OR(NOT(<criterion type=7 qualifier=3 "
         "expression=spam>)))"},
    };
    for (const auto& c : cases) {
        auto form = MFMailServerSideCriterion(*c.criterion, c.vips, mine);
        if (!c.form) {
            // The streamed description is evaluated only when the check fails, that is, when a
            // form does exist, so the null pointer of a passing case is not followed.
            EXPECT_FALSE(form) << c.what << ": " << form->description();
            continue;
        }
        // This has to be an ASSERT, since the next line follows the pointer; a failure here ends
        // the test and the later cases do not run.
        ASSERT_TRUE(form) << c.what;
        if (*c.form) EXPECT_EQ(form->description(), c.form) << c.what;
    }
    // To or Cc me: one any-recipient criterion per address.
    auto either = MFMailServerSideCriterion(*MFMessageCriterion::includesMeCriterion(), vips.get(), mine);
    // Stops before the description is read through a null pointer.
    ASSERT_TRUE(either);
    EXPECT_EQ(either->description(),
              "OR(<criterion type=9 qualifier=3 expression=me2@x.org>, <criterion type=9 qualifier=3 expression=me@x.org>)");
    // With no address of the user there is nothing to expand into, so the result is null and not
    // an empty OR.
    EXPECT_FALSE(MFMailServerSideCriterion(*MFMessageCriterion::includesMeCriterion(), vips.get(), {}));
}

// A leaf of a kind the server form does not know is kept, and said so at
// the default level, so that it shows in the log whatever its minimum.
TEST(CriterionAdditionsTest, AnUnexpectedKindIsKeptAndWarnedOfAtTheDefaultLevel) {
    // The mark has to be taken before the call, so that the warning looked for below is the one
    // this call writes.
    testing::FileMark mark(log::logFilePath());
    auto vips = MFVIPSendersLibrary::create();
    ASSERT_TRUE(MFMailServerSideCriterion(*leaf(99), vips.get(), {}));
    const std::string text = mark.text();
    // The text breaks off after type=99, so the test does not depend on how the rest of the
    // criterion is printed.
    const std::string words = "#Warning unexpected criterion during server-side searchability determination "
                              "(assuming YES) : <criterion type=99";
    const auto at = text.find(words);
    ASSERT_NE(at, std::string::npos) << text;
    // Searches backwards from the match for the newline before it; if there is none, the log line
    // starts at offset 0.
    const auto newline = text.rfind('\n', at);
    const size_t lineStart = newline == std::string::npos ? 0 : newline + 1;
    // Takes just the part of the line in front of the message. The level must therefore stand in
    // the prefix, and a word inside the warning itself cannot satisfy the check.
    const std::string line = text.substr(lineStart, at - lineStart);
    EXPECT_NE(line.find(" Default "), std::string::npos) << line;
}

TEST(CriterionAdditionsTest, ReferencedConversations) {
    struct Case {
        const char* expression;
        std::set<int64_t> ids;
    };
    // Commas, spaces and newlines separate the numbers, and empty items are skipped, so "  -7 ,, 8
    // " gives -7 and 8. Reading stops at the first item that is no number: "12,x,34" gives 12 and
    // loses 34. A number too large for 64 bits gives nothing.
    const Case cases[] = {
        {"12, 34\n56", {12, 34, 56}},
        {"12,x,34", {12}},
        {"  -7 ,, 8 ", {-7, 8}},
        {"", {}},
        {"99999999999999999999999", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MFReferencedConversations(*leaf(mail::kMFCriterionTypeConversationID, c.expression)), c.ids)
            << c.expression;
    auto nested = MFMessageCriterion::andCompoundCriterionWithCriteria(
        {leaf(mail::kMFCriterionTypeConversationID, "1"),
         MFMessageCriterion::orCompoundCriterionWithCriteria({leaf(mail::kMFCriterionTypeConversationID, "2,3")})});
    // IDs are gathered from each level of the compound: 1 from the AND, 2 and 3 from the OR inside
    // it.
    EXPECT_EQ(MFReferencedConversations(*nested), (std::set<int64_t>{1, 2, 3}));
    // A mailbox no active account has is left out.
    EXPECT_TRUE(MFReferencedMailboxes(*leaf(mail::kMFCriterionTypeMailbox, "imap://nobody@nowhere/INBOX")).empty());
}


TEST(CriterionAdditionsTest, TheUserProfileGivesTheActiveAccountsAddresses) {
    // Only the ID, the active flag and the address list differ between the two accounts, so these
    // alone explain what is found below.
    auto account = [](const char* id, const char* active, const char* addresses) {
        return mail::MailAccount::accountWithProperties({{mail::MailAccountUniqueIdKey, id},
                                                         {mail::MailAccountIsActive, active},
                                                         {mail::MailAccountHostname, "mail.example.net"},
                                                         {mail::MFMailAccountUsername, "user"},
                                                         {mail::MailAccountEmailAddresses, addresses},
                                                         {mail::MailAccountTypeKey, "IMAPAccount"}});
    };
    // The accounts are set for the whole process, which is why the test has to reset them at its
    // end.
    ASSERT_TRUE(mail::MailAccount::setMailAccounts({account("a", "1", "me@example.org,Me@Work.example"),
                                                    account("b", "0", "off@example.org")})
                    .ok());
    EXPECT_EQ(MFUserAccountsEmailAddresses(), (std::set<std::string>{"me@example.org", "me@work.example"}));
    auto mine = MFMyEmailAddressesCriterionWithType(mail::kMFCriterionTypeAnyAddress);
    ASSERT_TRUE(mine);
    // The compound holds one criterion per address, each of the type that was asked for.
    ASSERT_EQ(mine->criteria().size(), 2u);
    for (const auto& c : mine->criteria()) EXPECT_EQ(c->criterionType(), mail::kMFCriterionTypeAnyAddress);
    // The includes-me leaf becomes any-recipient criteria of these addresses.
    auto server = MFMailServerSideCriterion(*leaf(mail::kMFCriterionTypeIncludesMe, ""));
    // Called without a VIP library and an address set, the function uses the active accounts'
    // addresses: the two of account "a" give two criteria.
    ASSERT_TRUE(server);
    ASSERT_EQ(server->criteria().size(), 2u);
    for (const auto& c : server->criteria()) EXPECT_EQ(c->criterionType(), mail::kMFCriterionTypeAnyRecipient);
    // Both the default VIP library and the accounts belong to the process, so tests that run later
    // would otherwise see this one's state.
    MFVIPSendersLibrary::resetDefaultInstanceForTesting();
    mail::MailAccount::resetForTesting();
}

} // namespace
} // namespace tessel::quillon
