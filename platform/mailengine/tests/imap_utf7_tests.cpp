// Mailbox names in IMAP's modified UTF-7: the codec, and the account naming
// a non-ASCII mailbox to a real Dovecot.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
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
