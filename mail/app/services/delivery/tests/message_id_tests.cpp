// The Message-ID every outgoing message carries: made when missing, kept
// when present, unique per message.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "mail/app/services/delivery/mf_message_id.h"
#include "platform/mailengine/mf_mime.h"

namespace tessel::quillon {
namespace {

std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }
std::string text(const std::vector<uint8_t>& b) { return {b.begin(), b.end()}; }

// Moves on by one character after each hit, so overlapping matches count too: "aa" is found twice
// in "aaa".
size_t countOf(const std::string& haystack, const std::string& needle) {
    size_t n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}

// The body has a line that looks like the header, so a search that runs past the blank line would
// wrongly find one. The sender's domain is in capitals to show that it is lowered in the new ID.
const std::string kWithout = "From: Sender <Sender@Example.ORG>\r\nTo: you@example.com\r\nSubject: hi\r\n\r\n"
                             "Message-ID: <not-a-header@example.com>\r\n";

TEST(MessageID, AMessageWithoutOneGetsOneOfItsSendersDomain) {
    const auto out = text(MFMessageDataWithMessageID(bytes(kWithout)));
    // The new field is the first line, and everything after its CRLF is the input unchanged.
    EXPECT_EQ(out.substr(out.find("\r\n") + 2), kWithout);
    const auto parsed = mail::MFParseMimeMessage(bytes(out));
    EXPECT_TRUE(std::regex_match(parsed.messageID, std::regex("<[0-9A-F-]{36}@example\\.org>"))) << parsed.messageID;
    EXPECT_EQ(countOf(out, "Message-ID: "), 2u) << "one header, and the body line as it was";
    EXPECT_TRUE(MFMessageDataHasMessageID(bytes(out)));
}

TEST(MessageID, OneWithOneKeepsIt) {
    // Field names are matched without regard to case, and a message that has the field comes back
    // byte for byte.
    for (const std::string name : {"Message-ID", "Message-Id", "message-id", "MESSAGE-ID"}) {
        const std::string m = "From: a@example.org\r\nSubject: x\r\n" + name + ": <kept-1@example.org>\r\n\r\nbody\r\n";
        EXPECT_EQ(text(MFMessageDataWithMessageID(bytes(m))), m) << name;
    }
    // Bare line ends too, and a field folded onto the next line.
    const std::string bare = "From: a@example.org\nMessage-ID:\n <kept-2@example.org>\n\nbody\n";
    EXPECT_EQ(text(MFMessageDataWithMessageID(bytes(bare))), bare);
}

// In the first message the name is only the end of a longer one. In the second the line starts
// with a space, so it continues the Subject. Both must get a new field at the front.
TEST(MessageID, AFieldOnlyNamedAlikeOrFoldedIsNotOne) {
    for (const std::string m : {"From: a@example.org\r\nX-Message-ID: <x@example.org>\r\n\r\nb\r\n",
                                "From: a@example.org\r\nSubject: about\r\n Message-ID: <x@example.org>\r\n\r\nb\r\n"}) {
        EXPECT_FALSE(MFMessageDataHasMessageID(bytes(m))) << m;
        const auto out = text(MFMessageDataWithMessageID(bytes(m)));
        EXPECT_EQ(out.rfind("Message-ID: <", 0), 0u) << out;
    }
}

TEST(MessageID, TwoMessagesGetDifferentOnes) {
    std::set<std::string> ids;
    // The same input goes in both times, so the IDs can differ only by their generated part.
    for (int i = 0; i < 2; ++i) ids.insert(mail::MFParseMimeMessage(MFMessageDataWithMessageID(bytes(kWithout))).messageID);
    EXPECT_EQ(ids.size(), 2u);
    EXPECT_NE(MFNewMessageIDForSendingAddress("a@example.org"), MFNewMessageIDForSendingAddress("a@example.org"));
}

// The domain is taken from a bare address or from one in angle brackets, and lowered. An empty
// address, one without an at sign, or a domain with a space, a line break or a leading dot falls
// back to localhost.
TEST(MessageID, TheRightSideIsTheSendersDomainOrLocalhost) {
    const struct {
        const char* address;
        const char* right;
    } cases[] = {
        {"a@Example.Org", "@example.org>"},
        {"Name <a@mail.example.org>", "@mail.example.org>"},
        {"", "@localhost>"},
        {"no-at-sign", "@localhost>"},
        {"a@bad domain>\r\nBcc: x", "@localhost>"},
        {"a@.example.org", "@localhost>"},
    };
    for (const auto& c : cases) {
        const auto id = MFNewMessageIDForSendingAddress(c.address);
        EXPECT_EQ(id.front(), '<') << c.address;
        EXPECT_TRUE(id.ends_with(c.right)) << c.address << " -> " << id;
        // A line break in the ID would end the header line early and turn the rest of the address,
        // here a Bcc, into a field of its own.
        EXPECT_EQ(id.find_first_of("\r\n "), std::string::npos) << c.address;
    }
    // A message with no sender at all still goes with one.
    EXPECT_TRUE(text(MFMessageDataWithMessageID(bytes("Subject: x\r\n\r\nb\r\n"))).find("@localhost>\r\n") !=
                std::string::npos);
}

} // namespace
} // namespace tessel::quillon
