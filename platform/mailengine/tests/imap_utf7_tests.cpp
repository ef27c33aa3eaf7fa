// Mailbox names in IMAP's modified UTF-7: the codec, and the account naming
// a non-ASCII mailbox to a real Dovecot.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/mf_imap_utf7.h"
#include "platform/mailengine/tests/dovecot_support.h"
#include "platform/testing/testing.h"

using namespace tessel::mail;
using tessel::mail::testing::DovecotServer;

namespace {

struct WellFormed {
    const char* wire;
    const char* text;
};

// Both ways: decoding the wire form gives the text, encoding the text gives
// the wire form back.
const WellFormed kWellFormed[] = {
    {"", ""},
    {"INBOX", "INBOX"},
    {"~peter/mail/&U,BTFw-/&ZeVnLIqe-", "~peter/mail/\xe5\x8f\xb0\xe5\x8c\x97/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"},
    {"&-", "&"},
    {"A&-B&-&-", "A&B&&"},
    {"Entw&APw-rfe", "Entw\xc3\xbc" "rfe"},
    {"&AOQA9gD8-", "\xc3\xa4\xc3\xb6\xc3\xbc"},      // one run for adjacent characters
    {"&2D3eAA-", "\xf0\x9f\x98\x80"},                // U+1F600 as a surrogate pair
    {"a&2D3eAA-&-b", "a\xf0\x9f\x98\x80&b"},
    {"&APw-&-&APw-", "\xc3\xbc&\xc3\xbc"},         // a run right after "&-"
    {"&AOQ-a&APY-", "\xc3\xa4" "a" "\xc3\xb6"},      // runs apart
    {"&,,0-", "\xef\xbf\xbd"},                       // ',' for base64's '/'
};

TEST(ImapUtf7, WellFormedNamesDecodeAndEncodeBothWays) {
    for (const auto& c : kWellFormed) {
        SCOPED_TRACE(c.wire);
        auto decoded = decodeModifiedUTF7(c.wire);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, c.text);
        EXPECT_EQ(encodeModifiedUTF7(c.text), c.wire);
        EXPECT_EQ(displayNameFromModifiedUTF7(c.wire), c.text);
    }
}

TEST(ImapUtf7, MalformedNamesAreRefusedAndShownAsSent) {
    const char* const kMalformed[] = {
        "&",            // unterminated
        "Jjo&Jjo",      // unterminated run
        "&Jjo!-",       // not base64
        "&AOQ=-",       // base64 padding has no place here
        "&A-",          // a lone character: not even one UTF-16 unit
        "&APx-",        // leftover bits not zero
        "&APwA-",       // a whole character too many
        "&AGE-",        // "a" in base64: it stands for itself
        "&AAA-",        // a control character
        "&AOQ-&APY-",   // two runs where one would do
        "&2D0-",        // a high surrogate alone
        "&2D0AYQ-",     // a high surrogate before a non-surrogate
        "&3gA-",        // a low surrogate alone
        "&,,4-",        // U+FFFE and U+FFFF: not characters
        "&,,8-",
        "Entw\xc3\xbcrfe", // raw 8-bit
        "a\tb",         // raw control
    };
    for (const char* name : kMalformed) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(decodeModifiedUTF7(name));
        EXPECT_EQ(displayNameFromModifiedUTF7(name), name);
    }
    // The end of the view is the end of the name, whatever follows in memory.
    const std::string buffer = "&APw-";
    EXPECT_FALSE(decodeModifiedUTF7(std::string_view(buffer.data(), 4)));
    const std::string amp = "&-";
    EXPECT_FALSE(decodeModifiedUTF7(std::string_view(amp.data(), 1)));
}

TEST(ImapUtf7, EncodedTextAlwaysDecodesBack) {
    const std::string kTexts[] = {
        "Entw\xc3\xbc" "rfe & Co",
        "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e/\xf0\x9f\x93\xa7 mail",
        "tab\there",                      // control characters go into base64
        "bad \xff\xc3 utf-8 \xed\xa0\x80", // invalid bytes become U+FFFD
    };
    for (const auto& text : kTexts) {
        SCOPED_TRACE(text);
        const std::string wire = encodeModifiedUTF7(text);
        for (unsigned char c : wire) EXPECT_TRUE(c >= 0x20 && c <= 0x7e);
        auto back = decodeModifiedUTF7(wire);
        if (text.find('\t') != std::string::npos) {
            EXPECT_FALSE(back); // controls are refused when read
            continue;
        }
        ASSERT_TRUE(back);
        EXPECT_EQ(encodeModifiedUTF7(*back), wire);
    }
    EXPECT_EQ(*decodeModifiedUTF7(encodeModifiedUTF7("bad \xff!")), "bad \xef\xbf\xbd!");
}

// Bytes that are not UTF-8 are sent as U+FFFD, one for each byte that starts
// no character: never as the character an overlong form spells ("/", the
// hierarchy separator) nor as one past U+10FFFF.
TEST(ImapUtf7, InvalidUtf8IsSentAsReplacementCharacters) {
    const std::string R = "\xef\xbf\xbd"; // U+FFFD
    const struct {
        std::string text;
        std::string sent; // what the server's name decodes to
    } kCases[] = {
        {"a\xc0\xaf" "b", "a" + R + R + "b"},    // overlong "/"
        {"\xe0\x80\xaf", R + R + R},              // overlong "/" in three bytes
        {"\xf0\x80\x80\xaf", R + R + R + R},      // and in four
        {"\xf4\x90\x80\x80", R + R + R + R},      // U+110000
        {"\xf8\x90\x80\x80", R + R + R + R},      // no UTF-8 lead byte at all
        {"\xed\xa0\x80", R + R + R},              // a surrogate
        {"\xc3(", R + "("},                       // no continuation byte
        {"\xc3\xc3\xbc", R + "\xc3\xbc"},           // a lead byte where one belongs
        {"x\xc3", "x" + R},                       // cut off at the end
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        const std::string wire = encodeModifiedUTF7(c.text);
        EXPECT_EQ(wire.find('/'), std::string::npos);
        auto back = decodeModifiedUTF7(wire);
        ASSERT_TRUE(back) << wire;
        EXPECT_EQ(*back, c.sent);
    }
    // A character cut off by the end of the view is not completed from
    // what lies beyond it.
    const std::string buffer = "x\xc3\xbc";
    EXPECT_EQ(*decodeModifiedUTF7(encodeModifiedUTF7(std::string_view(buffer.data(), 2))), "x" + R);
}

// Every name a server lists has a mailbox name of its own, and that name
// selects the server's mailbox under its own spelling again.
TEST(ImapUtf7, EveryServerNameComesBackFromOurName) {
    const std::string kServerNames[] = {
        "INBOX",
        "Entw&APw-rfe",
        "100%",           // well-formed: "%" stands for itself
        "&",              // the rest are not modified UTF-7
        "&A",
        "&%41",           // looks like an escaped "A"
        "&%2541",
        "box\xff",        // a raw byte last
        "box\xff%",
        "a\tb",
        "&,,8-",          // U+FFFF, which marks the escaped names
        "&,,4-",          // U+FFFE
        "&,,8-x",
        std::string("&\0x", 3),
    };
    std::set<std::string> ours;
    for (const auto& name : kServerNames) {
        SCOPED_TRACE(name);
        const std::string our = mailboxNameFromServer(name);
        EXPECT_EQ(serverNameFromMailboxName(our), name) << our;
        EXPECT_TRUE(ours.insert(our).second) << our;
    }
    EXPECT_EQ(mailboxNameFromServer("Entw&APw-rfe"), "Entw\xc3\xbc" "rfe");
    EXPECT_EQ(mailboxNameFromServer("100%"), "100%");
    EXPECT_EQ(serverNameFromMailboxName("Entw\xc3\xbc" "rfe"), "Entw&APw-rfe");
}

TEST(ImapUtf7Server, NonAsciiMailboxIsCreatedEncodedAndListedDecoded) {
    DovecotServer::Options options;
    std::string error;
    auto server = DovecotServer::start(options, &error);
    ASSERT_TRUE(server) << error;
    auto account = IMAPAccount::create({{MFMailAccountUsername, options.user},
                                        {MailAccountHostname, server->host()},
                                        {MailAccountPortNumber, std::to_string(server->port())},
                                        {MailAccountSSLEnabled, "0"}});
    ASSERT_TRUE(account->setPassword(options.password).ok());
    auto library = account->library();
    ASSERT_TRUE(library);
    ASSERT_TRUE(account->fetchMailboxList().ok());

    const std::string drafts = "Entw\xc3\xbc" "rfe";
    const std::string child = "Gr\xc3\xb6\xc3\x9f" "e & Co";
    auto parent = account->newMailboxWithParentName(nullptr, drafts);
    ASSERT_TRUE(parent);
    ASSERT_TRUE(account->newMailboxWithParentName(parent.get(), child));
    // On the server under the encoded names (Dovecot's maildir keeps them so).
    EXPECT_TRUE(std::filesystem::is_directory(server->maildir("Entw&APw-rfe"))) << server->log();
    EXPECT_TRUE(std::filesystem::is_directory(server->maildir("Entw&APw-rfe.Gr&APYA3w-e &- Co"))) << server->log();

    // Forgotten by the library, then listed back under the decoded names.
    library->removeMailbox(*account->mailboxUidForPath(drafts + "/" + child));
    library->removeMailbox(*account->mailboxUidForPath(drafts));
    ASSERT_TRUE(account->fetchMailboxList().ok());
    auto listed = account->mailboxUidForPath(drafts);
    ASSERT_TRUE(listed);
    EXPECT_TRUE(account->mailboxUidForPath(drafts + "/" + child));
    EXPECT_FALSE(account->mailboxUidForPath("Entw&APw-rfe"));

    // SELECT reaches it under the encoded name.
    server->addMessage("Entw&APw-rfe", "From: a@example.com\r\nSubject: draft\r\n\r\nbody\r\n");
    auto added = account->fetchMessagesInMailbox(*listed);
    ASSERT_TRUE(added.ok()) << added.error()->description();
    EXPECT_EQ(added.value(), 1u);
}

} // namespace
