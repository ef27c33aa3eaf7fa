// The message texts a car kit reads: the bMessage of one message (its
// LENGTH counting exactly the message part), the listing entries by
// parameter mask, the listing, and the NewMessage event report.
#include "bluetooth/server/services/map/map_message.h"

#include <gtest/gtest.h>

#include <string>

#include "bluetooth/server/services/map/map_profile.h"

namespace kelp {
namespace {

// A message as the agent makes one.
MAPMessage message(const std::string& sender, const std::string& subject, const std::string& body) {
    // The size is taken from the body here, at construction, and later changes to the body leave
    // it alone. The originator gets no phone number, hence the empty TEL lines in the expected
    // texts.
    MAPMessage m(1001, "20240101T120000", subject, body);
    m.sender = sender;
    m.originator.displayName = sender;
    m.originator.familyName = sender;
    m.hasBody = true;
    return m;
}

// Works on a copy, so a test can render one message several times with different types and flags.
std::string bMessage(const MAPMessage& m, int32_t type, bool minimal = false, bool noNotification = false) {
    MAPMessageObject object;
    object.folder = "telecom/msg/inbox";
    object.message = std::make_unique<MAPMessage>(m);
    return object.toBMessage(type, minimal, noNotification);
}

// The LENGTH line's value and the bytes from "BEGIN:MSG" through the line
// end of "END:MSG".
std::pair<size_t, size_t> lengthAndPart(const std::string& text) {
    const size_t at = text.find("LENGTH:");
    const size_t begin = text.find("BEGIN:MSG\r\n");
    const size_t end = text.find("END:MSG\r\n");
    // The pair 0 and 1 is unequal on purpose: a text that lacks one of the markers then fails the
    // comparison of length and part.
    if (at == std::string::npos || begin == std::string::npos || end == std::string::npos) return {0, 1};
    // "LENGTH:" has 7 characters, and stoul stops at the line end behind the digits. "END:MSG"
    // with its line end has 9, so the part includes that line end.
    return {std::stoul(text.substr(at + 7)), end + 9 - begin};
}

TEST(MAPBMessage, AnSmsInFull) {
    // LENGTH 27 is 11 bytes for the BEGIN:MSG line, 7 for "Hello" with its line end and 9 for the
    // END:MSG line.
    EXPECT_EQ(bMessage(message("Ann", "", "Hello"), kMAPMessageTypeSmsGsm),
              "BEGIN:BMSG\r\nVERSION:1.0\r\nSTATUS:UNREAD\r\nTYPE:SMS_GSM\r\nFOLDER:telecom/msg/inbox\r\n"
              "NOTIFICATION:1\r\n"
              "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Ann\r\nN:Ann;;;;\r\nTEL:\r\nEND:VCARD\r\n"
              "BEGIN:BENV\r\nBEGIN:BBODY\r\nCHARSET:UTF-8\r\nLANGUAGE:UNKNOWN\r\nLENGTH:27\r\n"
              "BEGIN:MSG\r\nHello\r\nEND:MSG\r\nEND:BBODY\r\nEND:BENV\r\nEND:BMSG\r\n");
}

TEST(MAPBMessage, AnMmsInFull) {
    MAPMessage m = message("Ann", "Hi", "Hello");
    m.read = true;
    // Unlike an SMS, an MMS has version 3.0 cards, an ENCODING line, and Subject and From headers
    // closed by a blank line. Those add 13, 11 and 2 bytes to the 27 of the plain text, which
    // gives 53.
    EXPECT_EQ(bMessage(m, kMAPMessageTypeMms),
              "BEGIN:BMSG\r\nVERSION:1.0\r\nSTATUS:READ\r\nTYPE:MMS\r\nFOLDER:telecom/msg/inbox\r\nNOTIFICATION:1\r\n"
              "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann\r\nN:Ann;;;;\r\nTEL:\r\nEND:VCARD\r\n"
              "BEGIN:BENV\r\nBEGIN:BBODY\r\nENCODING:8BIT\r\nCHARSET:UTF-8\r\nLANGUAGE:UNKNOWN\r\nLENGTH:53\r\n"
              "BEGIN:MSG\r\nSubject: Hi\r\nFrom: Ann\r\n\r\nHello\r\nEND:MSG\r\nEND:BBODY\r\nEND:BENV\r\nEND:BMSG\r\n");
}

TEST(MAPBMessage, LengthCountsTheMessagePartExactly) {
    // The two marker lines take 20 bytes and the line end after the body 2, so an empty SMS has
    // 22. A subject in an SMS adds itself and a line end: "Hi" adds 4, from 27 to 31. An MMS adds
    // a blank line even without headers, so its smallest length is 24.
    struct Case {
        const char* sender;
        const char* subject;
        const char* body;
        int32_t type;
        // Bytes are counted, not characters. "Grüße" has 7 bytes, and "Tschüß 🙂" has 13 because ü
        // and ß take two each and the emoji four. In the last row 8 is "From: " and 11 is
        // "Subject: ", each with its line end.
        size_t length;
    } cases[] = {
        {"Ann", "", "Hello", kMAPMessageTypeSmsGsm, 27},
        {"Ann", "Hi", "Hello", kMAPMessageTypeSmsGsm, 31},
        {"Ann", "Hi", "Hello", kMAPMessageTypeSmsCdma, 31},
        {"Ann", "", "", kMAPMessageTypeSmsGsm, 22},
        {"Ann", "Hi", "Hello", kMAPMessageTypeMms, 53},
        {"Ann", "Hi", "", kMAPMessageTypeEmail, 50}, // the subject stands in for the body
        {"", "", "Hello", kMAPMessageTypeMms, 29},
        {"", "", "", kMAPMessageTypeMms, 24},
        {"Zoë", "Grüße", "Tschüß 🙂", kMAPMessageTypeSmsGsm, (7 + 2) + 13 + 22},
        {"Zoë", "Grüße", "Tschüß 🙂", kMAPMessageTypeMms, (4 + 8) + (7 + 11) + 13 + 24},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.subject) + "/" + k.body + " type " + std::to_string(k.type));
        const auto [length, part] = lengthAndPart(bMessage(message(k.sender, k.subject, k.body), k.type));
        // The first check holds the number against one worked out by hand, the second against the
        // bytes really written. Together they catch a change of layout even if LENGTH follows it.
        EXPECT_EQ(length, k.length);
        EXPECT_EQ(length, part);
    }
}

TEST(MAPBMessage, FlagsTypesAndAMessageWithoutBody) {
    const MAPMessage m = message("Ann", "", "Hello");
    // The flag leaves the whole line out; it does not write a NOTIFICATION of 0.
    EXPECT_EQ(bMessage(m, kMAPMessageTypeSmsGsm, false, true).find("NOTIFICATION"), std::string::npos);
    // The minimal originator: the sender as both name and number.
    EXPECT_NE(bMessage(m, kMAPMessageTypeMms, true)
                  .find("BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=UTF-8:Ann\r\n"
                        "TEL;CHARSET=UTF-8:Ann\r\nEND:VCARD\r\nBEGIN:BENV"),
              std::string::npos);
    // Not for an originator with a number.
    MAPMessage numbered = m;
    // With a real number at hand the minimal card would lose information, so the full one is
    // written although minimal is asked for.
    numbered.originator.phones.push_back(VCardPhone{"+15551234", kVCardLabelMobile, ""});
    const std::string text = bMessage(numbered, kMAPMessageTypeSmsGsm, true);
    EXPECT_NE(text.find("FN:Ann\r\n"), std::string::npos);
    EXPECT_NE(text.find(":+15551234\r\n"), std::string::npos) << text;
    // Another type: no type line, no cards, no body.
    const std::string other = bMessage(m, 7);
    // The body block stays, empty, so that the BEGIN and END lines remain paired.
    EXPECT_EQ(other, "BEGIN:BMSG\r\nVERSION:1.0\r\nSTATUS:UNREAD\r\nFOLDER:telecom/msg/inbox\r\nNOTIFICATION:1\r\n"
                     "BEGIN:BENV\r\nBEGIN:BBODY\r\nEND:BBODY\r\nEND:BENV\r\nEND:BMSG\r\n");
    MAPMessage bodiless = m;
    // The flag decides, not the text: "Hello" is still in the message but is not written.
    bodiless.hasBody = false;
    EXPECT_NE(bMessage(bodiless, kMAPMessageTypeSmsGsm).find("BEGIN:BBODY\r\nEND:BBODY\r\n"), std::string::npos);
    // An object without a message.
    MAPMessageObject empty;
    empty.folder = "telecom/msg/inbox";
    // Without a message there is no STATUS and no TYPE line, although a valid type was passed. The
    // folder comes from the object and is still written.
    EXPECT_EQ(empty.toBMessage(kMAPMessageTypeSmsGsm, false, false),
              "BEGIN:BMSG\r\nVERSION:1.0\r\nFOLDER:telecom/msg/inbox\r\nNOTIFICATION:1\r\nBEGIN:BENV\r\nBEGIN:BBODY\r\n"
              "END:BBODY\r\nEND:BENV\r\nEND:BMSG\r\n");
}

TEST(MAPBMessage, RecipientsAndCardValuesKeepTheirFieldsApart) {
    MAPMessage m = message("Smith;Ann", "", "x");
    VCardRecord to;
    to.displayName = "Bob";
    to.familyName = "Bob";
    to.emails.push_back("bob@example.com");
    m.recipients.push_back(to);
    const std::string sms = bMessage(m, kMAPMessageTypeSmsGsm);
    // A semicolon separates the fields of N, so one inside a name is escaped. Otherwise the part
    // after it would be read as the given name.
    EXPECT_NE(sms.find("N:Smith\\;Ann;;;;\r\n"), std::string::npos) << sms;
    // A recipient's card follows BEGIN:BENV, inside the envelope, while the originator's stands
    // before it.
    EXPECT_NE(sms.find("BEGIN:BENV\r\nBEGIN:VCARD\r\nVERSION:2.1\r\nFN:Bob\r\n"), std::string::npos);
    EXPECT_EQ(sms.find("EMAIL"), std::string::npos) << "SMS cards carry numbers, not addresses";
    const std::string mms = bMessage(m, kMAPMessageTypeMms);
    EXPECT_NE(mms.find("EMAIL;TYPE=INTERNET:bob@example.com\r\n"), std::string::npos) << mms;
}

TEST(MAPListing, EntriesByParameterMask) {
    const MAPMessage m = message("Ann & Co", "Hi <3", "Hello");
    // A mask of 0 does not mean "nothing": it gives the full entry. Markup characters are escaped
    // in the subject and in both sender attributes.
    const std::string all = "<msg handle=\"1001\" subject=\"Hi &lt;3\" datetime=\"20240101T120000\" "
                            "sender_name=\"Ann &amp; Co\" sender_addressing=\"Ann &amp; Co\" type=\"SMS_GSM\" "
                            "size=\"5\" reception_status=\"complete\" text=\"yes\" attachment_size=\"0\" read=\"no\" "
                            "sent=\"no\" />";
    struct Case {
        // Each bit chooses one attribute, and bits add up: 0x3000 is 0x1000 for read and 0x2000
        // for sent. The handle is written for each mask tried here, even where the bits produce no
        // attribute.
        int32_t mask;
        int32_t type;
        std::string entry;
    } cases[] = {
        {0, kMAPMessageTypeSmsGsm, all},
        {0x10, kMAPMessageTypeSmsGsm, "<msg handle=\"1001\" />"},
        {0xC830, kMAPMessageTypeSmsGsm, "<msg handle=\"1001\" />"}, // the bits that make nothing
        {0x1, kMAPMessageTypeSmsGsm, "<msg handle=\"1001\" subject=\"Hi &lt;3\" />"},
        {0x40, kMAPMessageTypeSmsCdma, "<msg handle=\"1001\" type=\"SMS_CDMA\" />"},
        {0x40, kMAPMessageTypeMms, "<msg handle=\"1001\" type=\"MMS\" />"},
        {0x40, kMAPMessageTypeEmail, "<msg handle=\"1001\" type=\"EMAIL\" />"},
        {0x3000, kMAPMessageTypeSmsGsm, "<msg handle=\"1001\" read=\"no\" sent=\"no\" />"},
    };
    for (const Case& k : cases) EXPECT_EQ(m.listingEntry(k.type, 255, k.mask), k.entry) << std::hex << k.mask;

    MAPMessage read = m;
    read.read = true;
    read.body = "replaced, size kept";
    // 0x1080 is 0x1000 for read and 0x80 for size. The size stays 5, from the original "Hello",
    // although the new body has 19 bytes.
    EXPECT_EQ(read.listingEntry(kMAPMessageTypeSmsGsm, 255, 0x1080), "<msg handle=\"1001\" size=\"5\" read=\"yes\" />");
    MAPMessage big = m;
    // The largest 64-bit value; treated as signed it would come out as -1.
    big.handle = 18446744073709551615ull;
    EXPECT_EQ(big.listingEntry(kMAPMessageTypeSmsGsm, 255, 0x10), "<msg handle=\"18446744073709551615\" />");
}

TEST(MAPListing, SubjectsAreCutBeforeEscaping) {
    // The limit counts bytes of the raw subject. "a&b" cut at 2 is "a&", shown as "a&amp;";
    // cutting after the escaping could split the entity. A character that does not fit whole is
    // dropped: € has three bytes, so "a€b" cut at 3 leaves "a" and cut at 4 leaves "a€". A limit
    // of 0 keeps the attribute, with an empty value.
    struct Case {
        const char* subject;
        int32_t length;
        const char* shown;
    } cases[] = {
        {"a&b", 2, "a&amp;"}, {"a&b", 1, "a"}, {"a&b", 255, "a&amp;b"}, {"abc", 0, ""},   {"\"'", 255, "&quot;&apos;"},
        {"aé", 2, "a"},       {"éa", 2, "é"},  {"a€b", 3, "a"},         {"a€b", 4, "a€"},
    };
    for (const Case& k : cases) {
        const MAPMessage m = message("Ann", k.subject, "x");
        EXPECT_EQ(m.listingEntry(kMAPMessageTypeSmsGsm, k.length, 0x1),
                  std::string("<msg handle=\"1001\" subject=\"") + k.shown + "\" />")
            << k.subject << " cut at " << k.length;
    }
}

TEST(MAPListing, TheListingWrapsItsEntriesInOrder) {
    MAPMessageListing listing;
    EXPECT_EQ(listing.toText(kMAPMessageTypeSmsGsm), "<MAP-msg-listing version=\"1.0\"></MAP-msg-listing>");
    MAPMessage first = message("Ann", "", "x");
    MAPMessage second = message("Bob", "", "y");
    second.handle = 1002;
    // The higher handle is put first, so a listing that sorted by handle would fail.
    listing.messages = {second, first};
    // This mask leaves little more than the handle in an entry, which keeps the expected text
    // short.
    listing.parameterMask = 0x10;
    EXPECT_EQ(listing.toText(kMAPMessageTypeSmsGsm),
              "<MAP-msg-listing version=\"1.0\"><msg handle=\"1002\" /><msg handle=\"1001\" /></MAP-msg-listing>");
}

TEST(MAPEventReport, OneNewMessageEventPerHandleByType) {
    const std::string gsm = "<MAP-event-report version=\"1.0\"><event type=\"NewMessage\" handle=\"1002\" "
                            "folder=\"telecom/msg/inbox\" msg_type=\"SMS_GSM\" /><event type=\"NewMessage\" "
                            "handle=\"1001\" folder=\"telecom/msg/inbox\" msg_type=\"SMS_GSM\" /></MAP-event-report>";
    // The events keep the order of the handles given, here 1002 before 1001.
    EXPECT_EQ(MAPEventReport({1002, 1001}, kMAPMessageTypeSmsGsm), gsm);
    EXPECT_EQ(MAPEventReport({1001}, kMAPMessageTypeSmsCdma),
              "<MAP-event-report version=\"1.0\"><event type=\"NewMessage\" handle=\"1001\" "
              "folder=\"telecom/msg/inbox\" msg_type=\"SMS_CDMA\" /></MAP-event-report>");
    // The MMS event has no space before its closing slash, unlike the SMS events above. Car kits
    // get exactly these bytes, so the difference is part of the expected text.
    const std::string mms = "<MAP-event-report version=\"1.0\"><event type=\"NewMessage\" handle=\"1001\" "
                            "folder=\"telecom/msg/inbox\" msg_type=\"MMS\"/></MAP-event-report>";
    EXPECT_EQ(MAPEventReport({1001}, kMAPMessageTypeMms), mms);
    EXPECT_EQ(MAPEventReport({1001}, kMAPMessageTypeEmail), mms) << "e-mail is served as MMS";
    EXPECT_EQ(MAPEventReport({}, kMAPMessageTypeSmsGsm), "<MAP-event-report version=\"1.0\"></MAP-event-report>");
}

} // namespace
} // namespace kelp
