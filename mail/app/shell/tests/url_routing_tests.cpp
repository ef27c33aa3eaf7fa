// URLs that reach the application: what each one routes to (good,
// malformed and hostile ones), the message and conversation URL formats and
// the criteria found from them, and the router on the application object.
#include <gtest/gtest.h>

#include "mail/app/shell/tests/app_fixture.h"

#include <chrono>
#include <fstream>

#include "mail/app/background/fetch/auto_fetch_controller.h"
#include "mail/app/background/storage/mf_disk_free_space_monitor.h"
#include "mail/app/mailboxes/mailbox_picker_controller.h"
#include "mail/app/shell/mail_app_controller.h"
#include "mail/app/shell/mail_app_url_routing.h"
#include "mail/app/background/message_url.h"
#include "mail/app/services/suggestions/mf_suggestions_data_provider.h"
#include "platform/deviceports/deviceports.h"
#include "platform/devicetraits/devicetraits.h"
#include "platform/foundation/gnd_url.h"
#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/mf_local_account.h"
#include "platform/mailengine/mf_oauth_redirect.h"
#include "platform/touchviews/tv_alert_controller.h"
#include "platform/primlib/plist.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/test_case.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

using Kind = MFURLRouteKind;

// One row of the table: the URL text, the expected kind, and two fields the loop compares just for
// Compose rows. An absent replyLibraryID and an empty one differ: "mailto:" rows expect no value,
// while "x-corvex-mail-reply:" with nothing after the colon expects an empty string.
struct RouteCase {
    std::string url;
    Kind kind;
    std::string composeURL = {};                    // Compose
    std::optional<std::string> replyLibraryID = {}; // Compose
};

TEST(URLRoutes, TableOfGoodMalformedAndHostileURLs) {
    // The prefix is 24 characters, so the text runs 24 past the limit. The body is plain letters,
    // which leaves the length as the one ground for refusing it.
    const std::string longMailto = "mailto:a@b.example?body=" + std::string(kMFMaximumRoutedURLLength, 'x');
    // The row with a raw NUL passes the length 30 to std::string: 18 characters of address, the
    // NUL, then the 11 of "?bcc=evil@x". Built from the bare literal, the string would end at the
    // NUL and become a well-formed mailto URL, and the row would test nothing.
    const std::vector<RouteCase> cases = {
        // Compose.
        {"mailto:ann@x.example?subject=Hi", Kind::Compose, "mailto:ann@x.example?subject=Hi"},
        {"mailto://someone@x.example", Kind::Compose, "mailto:someone@x.example"},
        {"MAILTO:ann@x.example", Kind::Compose, "mailto:ann@x.example"},
        {"x-corvex-mail-reply:", Kind::Compose, "mailto:", std::string()},
        {"x-corvex-mail-reply:12?subject=Re", Kind::Compose, "mailto:?subject=Re", std::string("12")},
        {"x-corvex-mail-reply://12?to=a@b.example", Kind::Compose, "mailto:?to=a@b.example", std::string("12")},
        {"X-Corvex-Mail-Forward:7", Kind::Compose, "mailto:", std::string("7")},
        // Messages.
        {"x-corvex-mail://message/12", Kind::Message},
        {"x-corvex-mail://MESSAGE/12?uuid=X", Kind::Message},
        {"x-corvex-mail-message-id:12&X", Kind::Message},
        {"x-corvex-message:%3Cabc@x.example%3E", Kind::Message},
        {"x-corvex-mail-message-id:abc", Kind::InvalidMessage},
        {"x-corvex-mail-message-id:", Kind::InvalidMessage},
        // Ours, but not for the router.
        {"x-corvex-mail://message/abc", Kind::Unhandled},
        {"x-corvex-mail://message/4294967296", Kind::Unhandled},
        {"x-corvex-mail://message/0", Kind::Unhandled},
        {"x-corvex-mail://message/12/extra", Kind::Unhandled},
        {"x-corvex-mail://conversation/42", Kind::Unhandled},
        {"x-corvex-mail-mailboxurl://ann@host/INBOX", Kind::Unhandled},
        {"x-corvex-message:%3C%3E", Kind::Unhandled},
        {"x-corvex-message:abc@x.example", Kind::Unhandled},
        // VIP, payload, files, internal commands.
        {"x-corvex-mail-vip-messages://VIP-1", Kind::VIPMessages},
        {"x-corvex-mail-vip-settings:", Kind::VIPSettings},
        {"x-mail-relaytask-payload:///tmp/p.plist", Kind::RelaytaskPayload},
        {"file:///tmp/a.txt", Kind::File},
        {"x-corvex-mail://refreshlost", Kind::RefreshLost},
        {"x-corvex-mail://RefreshLost", Kind::RefreshLost},
        {"x-corvex-mail://refreshlost2", Kind::Unhandled},
        // An OAuth redirect is taken before the router, which knows no such scheme.
        {"com.corvex.quillon:/oauth?state=S1&code=abc", Kind::Unhandled},
        // Everything else is the platform's.
        {"https://example.com/", Kind::Unhandled},
        {"relative/path", Kind::Unhandled},
        // Hostile.
        {longMailto, Kind::Refused},
        {"mailto:a@b.example?body=%zz", Kind::Refused},
        {"mailto:a@b.example?body=%4", Kind::Refused},
        {std::string("mailto:a@b.example\0?bcc=evil@x", 30), Kind::Refused},
        {"mailto:a@b.example?subject=%00", Kind::Refused},
        {"x-corvex-mail-reply:12?subject=%00", Kind::Refused},
        {"x-corvex-mail-vip-messages:%00", Kind::Refused},
        {"x-mail-relaytask-payload:", Kind::Refused},
        {"file:///a%00b", Kind::Refused},
        {"mailto:a b@x", Kind::Refused},
        {"x-corvex-mail://evil/12", Kind::Unhandled}, // wrong host
        {"x-corvex-mail://mess%61ge/12", Kind::Message}, // the host decoded
    };
    for (const auto& c : cases) {
        // Cut to 80 bytes so that a failure does not print the whole overlong row.
        SCOPED_TRACE(c.url.size() > 80 ? c.url.substr(0, 80) + "…" : c.url);
        auto route = MFRouteForURLString(c.url);
        // Compared as integers so that a mismatch prints as two numbers, with the route's own
        // reason beside them.
        EXPECT_EQ(static_cast<int>(route.kind), static_cast<int>(c.kind)) << route.reason;
        // A refusal has to say why; the other kinds may leave the reason empty.
        if (c.kind == Kind::Refused) EXPECT_FALSE(route.reason.empty());
        if (c.kind == Kind::Compose) {
            EXPECT_EQ(route.composeURL, c.composeURL);
            EXPECT_EQ(route.replyLibraryID, c.replyLibraryID);
        }
    }
    // The loop compares nothing but the kind for VIP and file rows, so the values they carry are
    // checked here. The file path comes out decoded, with %20 as a space.
    EXPECT_EQ(MFRouteForURLString("x-corvex-mail-vip-messages://VIP-1").vipIdentifier, "VIP-1");
    EXPECT_EQ(MFRouteForURLString("file:///tmp/a%20b.txt").path, "/tmp/a b.txt");
}

// The flag says whether the target is there. It matters for the reply and forward schemes alone:
// without it both give a new message, and "mailto" gives a new message even with it. The scheme is
// matched in any case.
TEST(URLRoutes, ReplyAndForwardFallBackToANewMessageWithoutTheirTarget) {
    EXPECT_EQ(MFComposeTypeForURLScheme("x-corvex-mail-reply", true), compose::MFMailComposeTypeReply);
    EXPECT_EQ(MFComposeTypeForURLScheme("X-CORVEX-MAIL-FORWARD", true), compose::MFMailComposeTypeForward);
    EXPECT_EQ(MFComposeTypeForURLScheme("x-corvex-mail-reply", false), compose::MFMailComposeTypeNew);
    EXPECT_EQ(MFComposeTypeForURLScheme("mailto", true), compose::MFMailComposeTypeNew);
}

// ---- Message and conversation URLs ---------------------------------------------

mail::MFMessageCriterionRef criterionOf(const std::string& text) {
    // URLWithString gives null for text it cannot parse. Passing that on as a null criterion means
    // an EXPECT_FALSE on this helper holds both for unparsable text and for a URL that names no
    // message.
    auto url = gnd::GndURL::URLWithString(text);
    return url ? mf_messageCriterion(*url) : nullptr;
}

TEST(MessageURL, BuildsAndReadsBackLibraryAndExternalIDs) {
    // No id, a plain one, and one made of characters that have a meaning inside a URL. The last
    // comes back unchanged only if building escapes it and reading undoes exactly that; a bare "&"
    // or "#", for instance, would cut the value short.
    for (std::optional<std::string> external : {std::optional<std::string>(), std::optional<std::string>("X"),
                                                std::optional<std::string>("a&b=c d+e#f/?%")}) {
        auto url = mf_URLForMessageLibraryIDExternalID(12u, external);
        ASSERT_TRUE(url);
        EXPECT_TRUE(mf_isMessageURL(*url));
        // rfind with position 0 can match at the start alone, so this is a prefix test. The query
        // after it differs between the three passes.
        EXPECT_EQ(url->absoluteString().rfind("x-corvex-mail://message/12", 0), 0u);
        uint32_t id = 0;
        std::optional<std::string> back;
        ASSERT_TRUE(_mf_getLibraryIDAndExternalUUID(*url, &id, &back));
        EXPECT_EQ(id, 12u);
        // The optionals are compared whole: an id that was absent has to come back absent, not as
        // an empty string.
        EXPECT_EQ(back, external);
    }
    EXPECT_EQ(mf_URLForMessageLibraryIDExternalID(12u, std::string("X"))->absoluteString(),
              "x-corvex-mail://message/12?uuid=X");
}

TEST(MessageURL, CriteriaOfTheURLForms) {
    // The expected criteria are built directly, without the URL code under test. A URL with an
    // external id has to give both conditions joined by "and", so a library id alone is not enough
    // to match.
    auto byID = mail::MFMessageCriterion::criterionForLibraryID("12");
    auto byExternal = std::make_shared<mail::MFMessageCriterion>(35, 3, "X");
    auto both = mail::MFMessageCriterion::andCompoundCriterionWithCriteria({byID, byExternal});

    auto idOnly = criterionOf("x-corvex-mail://message/12");
    ASSERT_TRUE(idOnly);
    EXPECT_TRUE(idOnly->isEquivalentToCriterion(*byID));

    // Four spellings of the same pair, 12 and X. The query name is read in any case, and the first
    // value that is not empty wins: "UUID=X&uuid=Y" gives X, and "uuid=&Uuid=X" skips the empty
    // one and also gives X.
    for (const char* text : {"x-corvex-mail://message/12?uuid=X", "x-corvex-mail-message-id:12&X",
                             "x-corvex-mail://message/12?UUID=X&uuid=Y", "x-corvex-mail://message/12?uuid=&Uuid=X"}) {
        SCOPED_TRACE(text);
        auto c = criterionOf(text);
        ASSERT_TRUE(c);
        EXPECT_TRUE(c->isEquivalentToCriterion(*both)) << c->description();
    }
    // Without "&" and an external id the older form falls back to the library id alone.
    EXPECT_TRUE(criterionOf("x-corvex-mail-message-id:12")->isEquivalentToCriterion(*byID));
    EXPECT_FALSE(criterionOf("x-corvex-mail://message/abc"));
    EXPECT_FALSE(criterionOf("x-corvex-mail://conversation/42"));
    // The older form and the Message-ID form must be spelled exactly.
    EXPECT_FALSE(criterionOf("X-CORVEX-MAIL-MESSAGE-ID:12"));

    auto byMessageID = criterionOf("x-corvex-message:%3Cabc@x.example%3E");
    ASSERT_TRUE(byMessageID);
    EXPECT_EQ(byMessageID->criterionType(), 1);
    EXPECT_EQ(byMessageID->qualifier(), 3);
    // The escaped %3C and %3E are decoded, and the angle brackets stay part of the expression,
    // since a Message-ID is stored with them. The table above has the same address without
    // brackets as Unhandled.
    EXPECT_EQ(byMessageID->expression(), "<abc@x.example>");
    EXPECT_EQ(byMessageID->criterionIdentifier(), mail::H_MESSAGE_ID);
    // %0A decodes to a line feed. The brackets are in place, so the line break is what rules this
    // one out.
    EXPECT_FALSE(criterionOf("x-corvex-message:%3Cab%0Acd%3E")) << "a line break is no Message-ID";
}

TEST(MessageURL, ConversationURLs) {
    // The hash is signed and the minus sign goes into the URL as it is, so the parser has to
    // accept it too.
    auto url = MFConversationReferenceFromHash(-42);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->absoluteString(), "x-corvex-mail://conversation/-42");
    auto c = mf_conversationCriterion(*url);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->criterionType(), 33);
    EXPECT_EQ(c->qualifier(), 3);
    EXPECT_EQ(c->expression(), "-42");
    // Zero counts as no conversation, so there is no URL for it.
    EXPECT_FALSE(MFConversationReferenceFromHash(0));
    // Message and conversation URLs share a scheme and differ by host. Neither reader may accept
    // the other's URL; the last entry of the list below checks the opposite direction.
    EXPECT_FALSE(mf_messageCriterion(*url));
    for (const char* text : {"x-corvex-mail://conversation/1/2", "x-corvex-mail://conversation/1,2",
                             "x-corvex-mail://conversation/abc", "x-corvex-mail://conversation/",
                             "X-CORVEX-MAIL://conversation/5", "x-corvex-mail://message/5"}) {
        SCOPED_TRACE(text);
        // The parsed URL is dereferenced without a check, so a text added to the list has to be
        // one that URLWithString can parse. What is tested is the refusal by
        // mf_conversationCriterion, not a parse failure.
        EXPECT_FALSE(mf_conversationCriterion(*gnd::GndURL::URLWithString(text)));
    }
    EXPECT_TRUE(mf_conversationCriterion(*gnd::GndURL::URLWithString("x-corvex-mail://CONVERSATION/5")));
    EXPECT_EQ(mf_messageDetailsConversationReference(7)->absoluteString(), "x-corvex-mail://conversation/7");
    // A library id alone is not enough for an external reference; without an external id there is
    // no URL.
    EXPECT_FALSE(mf_messageDetailsExternalReference(7, std::nullopt));
}

// Builds a minimal message with CRLF line ends and the empty line that separates headers from
// body. The caller supplies the angle brackets of the Message-ID. Sender and date are fixed, so
// two messages differ by Message-ID and subject alone.
std::vector<uint8_t> rfc822(const std::string& messageID, const std::string& subject) {
    std::string text = "From: Ann <ann@x.example>\r\nTo: bob@y.example\r\nSubject: " + subject +
                       "\r\nMessage-ID: " + messageID + "\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\n\r\nHello\r\n";
    return {text.begin(), text.end()};
}

TEST(MessageURL, AStoredMessageIsFoundAgainThroughItsURLs) {
    // This library lives in the case's own directory, apart from the default instance that the
    // application tests use.
    auto opened = mail::MFMailMessageLibrary::open(testing::caseDirectory("lib"));
    ASSERT_TRUE(opened.ok());
    auto library = opened.value();
    auto inbox = library->mailboxUidForAccountPath("acct", "INBOX", mail::kMFMailboxTypeInbox);
    auto added = library->addMessages({{rfc822("<one@x.example>", "One"), "uid-17", 0, std::nullopt},
                                       {rfc822("<two@x.example>", "Two"), "uid-18", 0, std::nullopt}},
                                      *inbox);
    ASSERT_TRUE(added.ok());
    // The results are taken to be in the order the messages were given, so index 1 is "Two" with
    // uid-18. The search by its Message-ID further down confirms it.
    const auto& second = added.value().at(1);

    auto reference = mf_externalReference(*second);
    ASSERT_TRUE(reference);
    // The criterion is a temporary that lives until the end of the full expression, so the raw
    // pointer is valid for the length of the search and no longer. Storing the pointer first and
    // searching in a later statement would leave it dangling.
    auto found = library->messagesMatchingCriterion(mf_messageCriterion(*reference).get());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->libraryID(), second->libraryID());

    // The right id with the wrong external id finds nothing.
    auto wrong = mf_URLForMessageLibraryIDExternalID(second->libraryID(), std::string("uid-17"));
    EXPECT_TRUE(library->messagesMatchingCriterion(mf_messageCriterion(*wrong).get()).empty());

    auto byMessageID = library->messagesMatchingCriterion(criterionOf("x-corvex-message:%3Ctwo@x.example%3E").get());
    ASSERT_EQ(byMessageID.size(), 1u);
    EXPECT_EQ(byMessageID[0]->libraryID(), second->libraryID());

    auto conversation = mf_conversationReference(*second);
    ASSERT_TRUE(conversation);
    auto inConversation = library->messagesMatchingCriterion(mf_conversationCriterion(*conversation).get());
    // Not compared with an exact count, because a conversation may hold more than one message;
    // what matters is that the one found has the same conversation id.
    ASSERT_FALSE(inConversation.empty());
    EXPECT_EQ(inConversation[0]->conversationID(), second->conversationID());
}

TEST(RelaytaskPayload, OnlyASmallDictionaryFileBelowTheRootIsRead) {
    // The payloads directory lies below the root that the reader accepts; that good.plist is read
    // proves it, and gives the refusals below their meaning.
    auto dir = testing::testRoot() / "payloads";
    std::filesystem::create_directories(dir);
    auto good = dir / "good.plist";
    auto payload = prim::dict({{"ActivityType", "com.corvex.mail.message"}});
    ASSERT_TRUE(prim::writePlistFile(good, *payload, prim::PlistFormat::XML).ok());
    auto read = MFReadRelaytaskPayload(good.string());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->getString("ActivityType"), "com.corvex.mail.message");

    // A well-formed property list whose top level is an array. It is refused because a payload has
    // to be a dictionary.
    auto array = dir / "array.plist";
    ASSERT_TRUE(prim::writePlistFile(array, *prim::array({1, 2}), prim::PlistFormat::XML).ok());
    EXPECT_FALSE(MFReadRelaytaskPayload(array.string()));

    auto big = dir / "big.plist";
    {
        // The inner scope closes the stream, which writes out what is still buffered. Without it
        // the file on disk could still be shorter than the limit when it is read below.
        std::ofstream out(big);
        // One byte over the limit.
        out << std::string(kMFMaximumRelaytaskPayloadSize + 1, ' ');
    }
    EXPECT_FALSE(MFReadRelaytaskPayload(big.string()));
    EXPECT_FALSE(MFReadRelaytaskPayload("/etc/passwd"));
    // The text starts below the root but climbs out of it: from payloads to the root, to its
    // parent, to the parent of that. A plain comparison of the path's beginning would let it
    // through.
    EXPECT_FALSE(MFReadRelaytaskPayload((dir / ".." / ".." / "..").string()));
    EXPECT_FALSE(MFReadRelaytaskPayload((dir / "missing.plist").string()));

    // A link from inside the root to a file outside it is not followed out.
    auto link = dir / "link.plist";
    // This overload throws if the link exists already, so the test root must not hold one from an
    // earlier run.
    std::filesystem::create_symlink("/etc/hostname", link);
    EXPECT_FALSE(MFReadRelaytaskPayload(link.string()));
    // The attachment check has to resolve links as the payload reader does. The link's own path is
    // inside the root; its target is not.
    EXPECT_FALSE(MFIsAttachableFilePath(link.string()));
    EXPECT_TRUE(MFIsAttachableFilePath(good.string()));
}

// ---- The router on the application object --------------------------------------

class RouterTest : public MailAppFixture {
protected:
    // Text that does not parse reaches the router as a null URL, which it answers with false. The
    // last argument asks for the mailbox hierarchy to be updated and is true for these calls.
    bool route(const std::string& text, bool useSelected = false) {
        return app->applicationOpenURLUseSelectedAccountUpdateMailboxHierarchy(gnd::GndURL::URLWithString(text),
                                                                              useSelected, true);
    }
};

TEST_F(RouterTest, UnknownSchemesGoToThePlatformAndHostileOnesNowhere) {
    std::vector<std::string> opened;
    // Replaces the real opener, so nothing leaves the test. It answers true, and a false result
    // below therefore comes from the routing code and not from the platform.
    app->setPlatformURLOpener([&](const gnd::GndURL& url) {
        opened.push_back(url.absoluteString());
        return true;
    });
    struct Case {
        std::string url;
        // Serves as two expectations at once: whether the opener is called, and what the
        // completion handler receives.
        bool platform;
    };
    // In the row with a NUL, the length 21 takes the 20 characters of the address and the NUL
    // after them. A bare literal would end before the NUL and leave an ordinary URL that the
    // platform would be given.
    const Case cases[] = {
        {"https://example.com/page?q=1", true},
        {"tel:+15551234", true},
        {"x-corvex-mail://conversation/42", true}, // not internally handled
        {"https://exa mple.com/", false},
        {std::string("https://example.com/\0x", 21), false},
        {"https://example.com/%zz", false},
        {"https://example.com/" + std::string(kMFMaximumRoutedURLLength, 'a'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.substr(0, 60));
        opened.clear();
        // Empty until the handler runs, which keeps "called with false" apart from "not called".
        // As it is checked right after the call, the handler has to run before openURL returns.
        std::optional<bool> result;
        // The qualified name picks the member of MailAppURLRouting, even where a derived class
        // hides or overrides it.
        app->MailAppURLRouting::openURLOptionsCompletionHandler(c.url, nullptr, [&](bool ok) { result = ok; });
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, c.platform);
        EXPECT_EQ(opened.size(), c.platform ? 1u : 0u);
    }
    EXPECT_TRUE(app->MailAppURLRouting::canOpenURL("mailto:a@b.example"));
    EXPECT_TRUE(app->MailAppURLRouting::canOpenURL("X-CORVEX-MAIL-VIP-SETTINGS:"));
    // canOpenURL speaks for the application's own schemes. It says no to a web address although
    // openURL passes such an address on to the platform, so the two answers must not be used in
    // place of each other.
    EXPECT_FALSE(app->MailAppURLRouting::canOpenURL("https://example.com/"));
    EXPECT_FALSE(app->MailAppURLRouting::canOpenURL("mailto:a b"));
}

TEST_F(RouterTest, RouterAnswersForURLsThatOpenNoMessage) {
    // With 0 a message URL is looked up at once. With 2 it would be postponed and answered with
    // true, as the next test shows, and the expectations for missing messages would fail.
    app->protectedDataAvailability = 0;
    EXPECT_FALSE(route("x-corvex-mail-message-id:abc"));
    EXPECT_FALSE(route("x-corvex-mail://message/abc"));
    EXPECT_FALSE(route("x-corvex-mail://message/999")) << "no such message";
    EXPECT_FALSE(route("x-corvex-message:%3Cnone@x.example%3E"));
    EXPECT_FALSE(route("x-corvex-mail://conversation/42"));
    EXPECT_FALSE(route("x-corvex-mail-mailboxurl://ann@host/INBOX"));
    // The table knows this URL as RefreshLost, but this router does not run it; applicationOpenURL
    // does, as tested further down.
    EXPECT_FALSE(route("x-corvex-mail://refreshlost"));
    EXPECT_FALSE(route("https://example.com/"));
    EXPECT_FALSE(app->applicationOpenURLUseSelectedAccountUpdateMailboxHierarchy(nullptr, false, true));
    // A payload file that cannot be read is logged and the URL counts as handled.
    EXPECT_TRUE(route("x-mail-relaytask-payload:///etc/passwd"));
    EXPECT_TRUE(route("x-mail-relaytask-payload:///no/such/file.plist"));
}

TEST_F(RouterTest, MessageURLsWaitForProtectedDataAndTheNewestWins) {
    // With 2 a message URL is kept for later, and the router answers true although nothing has
    // been shown. Message 12 need not exist, because no lookup happens yet.
    app->protectedDataAvailability = 2;
    EXPECT_TRUE(route("x-corvex-mail://message/12"));
    ASSERT_TRUE(app->postponedMessageURL);
    EXPECT_EQ(app->postponedMessageURL->absoluteString(), "x-corvex-mail://message/12");
    // There is a single slot, so the second URL replaces the first and does not queue behind it.
    // It is kept whole, query included.
    EXPECT_TRUE(route("x-corvex-mail://message/13?uuid=Z"));
    ASSERT_TRUE(app->postponedMessageURL);
    EXPECT_EQ(app->postponedMessageURL->absoluteString(), "x-corvex-mail://message/13?uuid=Z");
    // A URL that names no message is not postponed.
    EXPECT_FALSE(route("x-corvex-mail-message-id:abc"));
    EXPECT_EQ(app->postponedMessageURL->absoluteString(), "x-corvex-mail://message/13?uuid=Z");

    // Once protected data is there, a new message URL forgets the postponed one.
    app->protectedDataAvailability = 0;
    // Message 14 does not exist, so the answer is false, yet the slot is cleared. Otherwise the
    // older URL could open later, after the user had asked for something else.
    EXPECT_FALSE(route("x-corvex-mail://message/14"));
    EXPECT_FALSE(app->postponedMessageURL);
}

TEST_F(RouterTest, ComposeURLsWaitForAccountSetupAndHandledViewsStillAnswerNo) {
    // No account yet: account setup is shown, so the URL is kept for later.
    ASSERT_TRUE(app->_isDisplayingAccountSetupAfterCheckingAccounts());
    // The URL is saved as it came, with the slashes after "mailto:", and not in the normalised
    // form that the route carries. It therefore has to be routed again when it is used.
    EXPECT_TRUE(route("mailto://ann@x.example?subject=Hi", true));
    ASSERT_TRUE(app->savedMailtoURL);
    EXPECT_EQ(app->savedMailtoURL->absoluteString(), "mailto://ann@x.example?subject=Hi");
    // Reply URLs share the slot with mailto URLs, and the newest wins.
    EXPECT_TRUE(route("x-corvex-mail-reply:12?subject=Re"));
    EXPECT_EQ(app->savedMailtoURL->absoluteString(), "x-corvex-mail-reply:12?subject=Re");
    // A hostile compose URL is not kept.
    EXPECT_FALSE(route("mailto:a@b.example?subject=%00"));
    EXPECT_EQ(app->savedMailtoURL->absoluteString(), "x-corvex-mail-reply:12?subject=Re");

    // VIP views and files are handled, yet the router answers NO for them.
    EXPECT_FALSE(route("x-corvex-mail-vip-messages://no-such-vip"));
    EXPECT_FALSE(route("x-corvex-mail-vip-settings:"));
    EXPECT_FALSE(route("file:///etc/passwd"));
}

TEST_F(RouterTest, NothingOpensWhileTheDiskIsCriticallyFull) {
    auto monitor = MFDiskFreeSpaceMonitor::create();
    // Zero free bytes whatever the real disk has, so the result does not depend on the machine.
    monitor->setFreeBytesOverride(0);
    app->freeSpaceMonitor = monitor;
    // Chosen so that the disk check shows: without it this message URL would be postponed and
    // answered with true. The empty slot below proves that the check comes before the postponing.
    app->protectedDataAvailability = 2;
    EXPECT_FALSE(route("x-corvex-mail://message/12"));
    EXPECT_FALSE(app->postponedMessageURL);
    // The same URL is answered with true in an earlier test, where the disk is not full, so the
    // false here comes from the disk check.
    EXPECT_FALSE(route("x-mail-relaytask-payload:///no/such/file.plist"));
}

// The system's entry: an account's OAuth sign-in coming back under the bundle
// identifier, and the internal lost-message refresh.
TEST_F(RouterTest, TheSystemEntryContinuesSignInsAndRunsTheLostMessageRefresh) {
    showScreen();
    app->protectedDataAvailability = 0;
    // Shared by the whole process, so a sign-in left waiting would be met by later rows and tests.
    // The end of the loop body removes it.
    auto& redirects = mail::PSOAuthAccountRedirectURLController::sharedInstance();
    auto library = mail::MFMailMessageLibrary::defaultInstance();
    // Fields a row leaves out are false or empty, which describes a URL that does nothing. An
    // empty code together with an empty error means that the waiting sign-in must not be
    // continued.
    struct Case {
        const char* name;
        std::string url;
        bool internal = false;      // the device is an internal one
        bool provider = false;      // a suggestions data provider exists
        bool handled = false;       // applicationOpenURL answers
        std::string code = {};      // what the waiting sign-in of state "S1" received
        std::string error = {};
        bool alert = false;         // "Lost message refresh complete" shown
    };
    // A sign-in is continued only when the state matches and there is a non-empty code or error.
    // Naming the state twice is refused even though one of the two is right. In the second row
    // "a%2Bb" arrives as "a+b", so the value is decoded before it is handed over.
    const std::vector<Case> cases = {
        {"a code", "com.corvex.quillon:/oauth?state=S1&code=abc", false, false, true, "abc"},
        {"scheme in any case, escapes read", "COM.Corvex.Quillon:/oauth?code=a%2Bb&state=S1", false, false, true, "a+b"},
        {"the server's refusal", "com.corvex.quillon:/oauth?state=S1&error=access_denied", false, false, true, "",
         "access_denied"},
        {"another state", "com.corvex.quillon:/oauth?state=S2&code=abc"},
        {"a state named twice", "com.corvex.quillon:/oauth?state=S2&state=S1&code=abc"},
        {"no code and no error", "com.corvex.quillon:/oauth?state=S1"},
        {"an empty error", "com.corvex.quillon:/oauth?state=S1&error="},
        {"an empty code", "com.corvex.quillon:/oauth?state=S1&code="},
        {"an encoded NUL", "com.corvex.quillon:/oauth?state=S1&code=a%00b"},
        {"our own scheme is no redirect", "x-corvex-mail://oauth?state=S1&code=abc"},
        {"lost-message refresh", "x-corvex-mail://refreshlost", true, true, true, "", "", true},
        {"the host in any case", "x-corvex-mail://RefreshLost", true, true, true, "", "", true},
        {"not on a customer's device", "x-corvex-mail://refreshlost", false, true},
        {"nothing to refresh", "x-corvex-mail://refreshlost", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(deviceports::writeDescription(*prim::dict({{"Traits", prim::dict({{"InternalBuild", c.internal}})}}))
                        .ok());
        // Has to follow the write above, so that this row's InternalBuild value is in force when
        // its URL is opened.
        devicetraits::reload();
        app->suggestionsDataProvider = c.provider ? MFSuggestionsDataProvider::initWithLibrary(library) : nullptr;
        std::optional<mail::MFOAuthRedirect> received;
        // The callback writes to a variable of this pass. It has to be used up or removed before
        // the pass ends, or it would refer to a variable that is gone.
        redirects.addPendingAuthorization("S1", "acct-1", [&](const mail::MFOAuthRedirect& r) { received = r; });

        EXPECT_EQ(app->applicationOpenURL(gnd::GndURL::URLWithString(c.url)), c.handled);
        if (!c.code.empty() || !c.error.empty()) {
            ASSERT_TRUE(received);
            EXPECT_EQ(received->accountIdentifier, "acct-1");
            EXPECT_EQ(received->code, c.code);
            EXPECT_EQ(received->error, c.error);
            // Continuing takes the entry out, which is why opening the same URL a second time is
            // answered with false.
            EXPECT_FALSE(redirects.hasPendingAuthorizationForAccount("acct-1"));
            EXPECT_FALSE(app->applicationOpenURL(gnd::GndURL::URLWithString(c.url))) << "a redirect continues once";
        } else {
            EXPECT_FALSE(received);
            // A redirect that is not accepted must not use up the waiting sign-in; the proper one
            // can still arrive afterwards.
            EXPECT_TRUE(redirects.hasPendingAuthorizationForAccount("acct-1"));
        }
        redirects.removePendingAuthorizationsForAccount("acct-1");

        // The cast gives null when nothing is presented or when it is no alert, and the title
        // keeps some other alert from being counted.
        auto shownAlert = [&] {
            auto alert = std::dynamic_pointer_cast<tv::TVAlertController>(app->sceneController->presentedViewController());
            return alert && alert->title() == "Lost message refresh complete";
        };
        if (c.alert) {
            // Up on screen, where it can be answered.
            ASSERT_TRUE(spinUntil([&] { return shownAlert() && !app->sceneController->presentedViewController()->isBeingPresented(); }))
                << "the alert follows the refresh";
            auto alert = std::dynamic_pointer_cast<tv::TVAlertController>(app->sceneController->presentedViewController());
            EXPECT_TRUE(alert->message().empty());
            ASSERT_EQ(alert->actions().size(), 1u);
            EXPECT_EQ(alert->actions()[0]->style(), tv::TVAlertActionStyle::Cancel);
            // Answering the alert takes it off the screen. Left up, it would satisfy the next row
            // before its refresh had run, and fail the rows that expect no alert.
            EXPECT_TRUE(alert->pressActionWithTitle(alert->actions()[0]->title()));
            ASSERT_TRUE(spinUntil([&] { return !app->sceneController->presentedViewController(); }));
        } else {
            // That nothing appears can be shown only by waiting, so the run loop gets 50 ms in
            // which a late alert would turn up.
            spin(std::chrono::milliseconds(50));
            EXPECT_FALSE(shownAlert());
        }
    }
}

// ---- Showing a message in the launched application -------------------------------

class LaunchedRouterTest : public RouterTest {
protected:
    // The account is stored before the launch, so the application starts with it and does not stop
    // at account setup as in the tests above. Names under ".invalid" are reserved and do not
    // resolve, so a fetch fails without reaching a server.
    void SetUp() override {
        RouterTest::SetUp();
        // The picker shows a mailbox only of an account it can find.
        ASSERT_TRUE(mail::MailAccount::setMailAccounts({mail::MailAccount::accountWithProperties(
                                                           {{mail::MailAccountTypeKey, "IMAPAccount"},
                                                            {mail::MailAccountUniqueIdKey, "acct-a"},
                                                            {mail::MailAccountIsActive, "1"},
                                                            {mail::MailAccountHostname, "imap.invalid"},
                                                            {mail::MFMailAccountUsername, "a"}})})
                        .ok());
        app->setDelegate(app);
        (void)app->launchWithOptions(prim::Dictionary::make());
        // Launching goes on in the run loop after launchWithOptions returns, so the tests may
        // begin only once the flag is set.
        ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return app->finishedLaunching; }, std::chrono::seconds(10)));
        app->protectedDataAvailability = 0;
    }
    void TearDown() override {
        // A shown mailbox is fetched by the process's auto-fetch controller,
        // which outlives the case; a failed fetch is retried 5 s later, the
        // device held awake meanwhile. The case's fetches end within it, so
        // that no later case finds them holding it.
        if (auto fetcher = AutoFetchController::sharedController())
            EXPECT_TRUE(spinUntil([&] { return fetcher->outstandingAccountChangeFetchRequests() == 0; },
                                  std::chrono::seconds(30)));
        // Comes after the wait, which needs the application and its run loop still in working
        // order.
        RouterTest::TearDown();
    }
    mail::MFLibraryMessageRef store(const std::string& path, int type) {
        auto library = mail::MFMailMessageLibrary::defaultInstance();
        auto mailbox = library->mailboxUidForAccountPath("acct-a", path, type);
        auto added = library->addMessages({{rfc822("<" + path + "@x.example>", path), "uid-" + path, 0, std::nullopt}},
                                          *mailbox);
        return added.ok() ? added.value().at(0) : nullptr;
    }
};

TEST_F(LaunchedRouterTest, AMessageURLSelectsTheMailboxThenDisplaysTheMessage) {
    auto message = store("INBOX", mail::kMFMailboxTypeInbox);
    ASSERT_TRUE(message);
    std::optional<bool> shown;
    // The return value says that the request was accepted; whether the message was shown comes
    // later through the completion.
    ASSERT_TRUE(app->displayMessageUpdateMailboxHierarchyCompletion(message, false, [&](bool ok) { shown = ok; }));
    EXPECT_FALSE(shown) << "both steps wait for the current event to end";
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return shown.has_value(); }, std::chrono::seconds(5)));
    EXPECT_TRUE(*shown);
    ASSERT_TRUE(app->mailboxPickerController->selectedMailbox());
    EXPECT_TRUE(app->mailboxPickerController->selectedMailbox()->isEqual(*message->mailbox()));

    // The same through the router, by the message's own URL.
    auto url = mf_externalReference(*message);
    ASSERT_TRUE(url);
    EXPECT_TRUE(app->applicationOpenURLUseSelectedAccountUpdateMailboxHierarchy(url, false, true));
    // No message shows nothing and never completes.
    bool called = false;
    EXPECT_FALSE(app->displayMessageUpdateMailboxHierarchyCompletion(nullptr, true, [&](bool) { called = true; }));
    // The condition is never true, so this runs the loop for the full 100 ms and gives a wrongly
    // scheduled completion the chance to show itself. The result says nothing and is ignored.
    runloop::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_FALSE(called);
}

TEST_F(LaunchedRouterTest, APayloadURLContinuesItsActivityAfterTheInterfaceIsPrepared) {
    auto message = store("INBOX", mail::kMFMailboxTypeInbox);
    ASSERT_TRUE(message);
    auto dir = testing::testRoot() / "relaytask";
    std::filesystem::create_directories(dir);
    auto file = dir / "payload.plist";
    auto payload = prim::dict({{"ActivityType", "com.corvex.mail.message"},
                               {"MessageURL", mf_externalReference(*message)->absoluteString()}});
    ASSERT_TRUE(prim::writePlistFile(file, *payload, prim::PlistFormat::XML).ok());
    auto url = gnd::GndURL::fileURLWithPath(file.string());
    ASSERT_TRUE(url);
    // The path is absolute and brings its own slash, so the URL gets three slashes and an empty
    // host, like ":///tmp/p.plist" in the table.
    auto payloadURL = gnd::GndURL::URLWithString("x-mail-relaytask-payload://" + url->pathRaw());
    ASSERT_TRUE(payloadURL);
    auto before = app->mailboxPickerController->selectedMailbox();
    EXPECT_TRUE(app->applicationOpenURLUseSelectedAccountUpdateMailboxHierarchy(payloadURL, false, true));
    // The true above means that the payload was taken, not that the message is on screen.
    EXPECT_EQ(app->mailboxPickerController->selectedMailbox(), before) << "the continuation waits";
    ASSERT_TRUE(runloop::RunLoop::main().runUntil(
        [&] {
            // Nothing may be selected yet while the loop runs, hence the null check before the
            // comparison.
            auto selected = app->mailboxPickerController->selectedMailbox();
            return selected && selected->isEqual(*message->mailbox());
        },
        std::chrono::seconds(8)));
}

TEST_F(LaunchedRouterTest, AMessageInADraftsMailboxOpensInCompose) {
    // A drafts mailbox of any account, and the local account's folder of
    // drafts whose card is open, which is an ordinary mailbox by type.
    auto local = mail::LocalAccount::localAccount();
    ASSERT_TRUE(local);
    auto transient = local->transientDraftsFolder();
    ASSERT_TRUE(transient);
    auto library = mail::MFMailMessageLibrary::defaultInstance();
    // Added directly, because store() files messages under the SetUp account and this folder
    // belongs to the local one.
    auto added = library->addMessages({{rfc822("<open@x.example>", "open"), "uid-open", 0, std::nullopt}}, *transient);
    ASSERT_TRUE(added.ok());
    struct Case {
        const char* what;
        mail::MFLibraryMessageRef message;
    } cases[] = {
        {"drafts mailbox", store("Drafts", mail::kMFMailboxTypeDrafts)},
        {"transient drafts folder", added.value().at(0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.message);
        // Reset in each pass; otherwise the true left by the first row would let the second one
        // pass without opening anything.
        app->isEditingExistingDraft = false;
        auto before = app->mailboxPickerController->selectedMailbox();
        std::optional<bool> shown;
        // The hierarchy update is asked for here, and the selected mailbox still has to stay as it
        // was, since a draft goes to compose.
        ASSERT_TRUE(app->displayMessageUpdateMailboxHierarchyCompletion(c.message, true, [&](bool ok) { shown = ok; }));
        ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return shown.has_value(); }, std::chrono::seconds(5)));
        EXPECT_TRUE(*shown);
        EXPECT_TRUE(app->isEditingExistingDraft) << "opened as a draft in compose";
        EXPECT_EQ(app->mailboxPickerController->selectedMailbox(), before) << "not shown in the message list";
    }
}

} // namespace
} // namespace tessel::quillon
