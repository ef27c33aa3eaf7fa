/*
 * Feeds hand-written cards to the reader and compares the contacts field by field, then checks
 * that malformed, oversized and truncated text gives an error and no contacts. The last test
 * builds the controller from a card that was read and taps its address, with a delegate that
 * counts how often it is asked. Card text goes through one helper, which hands the reader a copy
 * in its own buffer.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/contacts/cn_unknown_contacts_controller.h"
#include "platform/contacts/cn_vcard.h"

using namespace tessel::contacts;

namespace {

// Tests that expect cards leave `error` null, so the reader is also run without a place for its
// message.
std::vector<CNContactRef> read(const std::string& text, std::string* error = nullptr) {
    // A buffer of exactly the text's size: ASan sees any read past it.
    std::vector<uint8_t> exact(text.begin(), text.end());
    return CNContactVCardSerialization::contactsWithData(exact, error);
}

} // namespace

TEST(CNVCard, ReadsNamesAddressesNumbersAndPhotosOfEveryVersion) {
    // The third and fifth parts of N are empty, so the prefix lands in the right field only if
    // empty parts are kept. In the TEL line the first colon ends the parameters and "tel:" is
    // already part of the value.
    auto v4 = read("BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Dana Fischer\r\nN:Fischer;Dana;;Dr.;\r\n"
                   "EMAIL;TYPE=work,pref:dana@example.com\r\nEMAIL:mailto:dana.f@example.org\r\n"
                   "TEL;TYPE=cell;VALUE=uri:tel:+1-555-0100\r\nPHOTO:data:image/png;base64,aGVsbG8=\r\nEND:VCARD\r\n");
    ASSERT_EQ(v4.size(), 1u);
    EXPECT_EQ(v4[0]->givenName, "Dana");
    EXPECT_EQ(v4[0]->familyName, "Fischer");
    EXPECT_EQ(v4[0]->namePrefix, "Dr.");
    ASSERT_EQ(v4[0]->emailAddresses.size(), 2u);
    EXPECT_EQ(v4[0]->emailAddresses[0].value, "dana@example.com");
    // The label comes from the first item of "work,pref" and is written in the store's own form.
    EXPECT_EQ(v4[0]->emailAddresses[0].label, "_$!<Work>!$_");
    EXPECT_EQ(v4[0]->emailAddresses[1].value, "dana.f@example.org");
    ASSERT_EQ(v4[0]->phoneNumbers.size(), 1u);
    EXPECT_EQ(v4[0]->phoneNumbers[0].value, "+1-555-0100");
    EXPECT_EQ(v4[0]->imageData, "hello");

    // vCard 3.0: grouped properties, a folded base64 photo, two cards, and
    // a card with only a formatted name.
    auto v3 = read("BEGIN:VCARD\nVERSION:3.0\nN:Lee;Kim\nitem1.EMAIL;type=INTERNET:kim@example.com\n"
                   "PHOTO;ENCODING=b;TYPE=PNG:aGVs\n bG8=\nEND:VCARD\nBEGIN:VCARD\nVERSION:3.0\n"
                   "FN:Jo Ann Smith\nORG:Harbour Works\\, Ltd;Sales\nEND:VCARD\n");
    ASSERT_EQ(v3.size(), 2u);
    // The N here has two parts, not five; the missing ones must be empty and leave no trace in the
    // display name.
    EXPECT_EQ(v3[0]->displayName(), "Kim Lee");
    EXPECT_EQ(v3[0]->emailAddresses.at(0).value, "kim@example.com");
    EXPECT_EQ(v3[0]->imageData, "hello");
    // This card has no N, so the first and last words of its FN become the given and family names.
    EXPECT_EQ(v3[1]->givenName, "Jo");
    EXPECT_EQ(v3[1]->familyName, "Smith");
    EXPECT_EQ(v3[1]->organizationName, "Harbour Works, Ltd");

    // vCard 2.1 with a quoted-printable name broken over a soft line break.
    auto v21 = read("BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;J=C3=\r\n"
                    "=BCrgen\r\nEMAIL;PREF;INTERNET:juergen@example.de\r\nTEL;WORK;VOICE:+49 30 1234\r\nEND:VCARD\r\n");
    ASSERT_EQ(v21.size(), 1u);
    EXPECT_EQ(v21[0]->familyName, "M\xC3\xBCller");
    EXPECT_EQ(v21[0]->givenName, "J\xC3\xBCrgen");
    // The card says a bare WORK without TYPE=, which must give the same label.
    EXPECT_EQ(v21[0]->phoneNumbers.at(0).label, "_$!<Work>!$_");
}

// A byte-order mark, a colon inside a quoted parameter, escaped
// semicolons inside structured values; and as many cards as are allowed.
TEST(CNVCard, QuotedParametersEscapedSemicolonsAndAByteOrderMark) {
    // The literal is split after the byte-order mark because a hexadecimal escape takes every hex
    // digit that follows, and the B of BEGIN would be read as part of it.
    auto cards = read("\xEF\xBB\xBF" "BEGIN:VCARD\r\nVERSION:4.0\r\nN:O\\;Brien;Pat;;;\r\n"
                      "EMAIL;TYPE=\"work:home\";PREF=1:pat@example.com\r\nORG:Semi\\;Colon Co;Sales\r\nEND:VCARD\r\n");
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0]->familyName, "O;Brien");
    EXPECT_EQ(cards[0]->givenName, "Pat");
    ASSERT_EQ(cards[0]->emailAddresses.size(), 1u);
    // If the quoted colon ended the parameters, the value would start at "home" and carry the PREF
    // parameter along.
    EXPECT_EQ(cards[0]->emailAddresses[0].value, "pat@example.com");
    EXPECT_EQ(cards[0]->organizationName, "Semi;Colon Co");

    std::string many;
    for (size_t i = 0; i < kCNVCardMaxCards; ++i) many += "BEGIN:VCARD\r\nFN:x\r\nEND:VCARD\r\n";
    // Exactly the limit is accepted; the test of malformed data goes one card further.
    EXPECT_EQ(read(many).size(), kCNVCardMaxCards);
}

TEST(CNVCard, MalformedDataIsAnErrorNeverAReadPastTheEnd) {
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"not a vCard", "hello"},
        {"no end", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Cut Off\r\nEMAIL:cut@exa"},
        {"nested", "BEGIN:VCARD\r\nBEGIN:VCARD\r\nEND:VCARD\r\nEND:VCARD\r\n"},
        {"end without begin", "END:VCARD\r\n"},
        {"NUL inside", std::string("BEGIN:VCARD\r\nFN:A\0B\r\nEND:VCARD\r\n", 31)},
        {"too large", std::string(kCNVCardMaxSize + 1, 'A')},
        {"too many cards", [] {
             std::string s;
             // The "<=" makes one card more than the limit, so the last BEGIN is the one refused.
             for (size_t i = 0; i <= kCNVCardMaxCards; ++i) s += "BEGIN:VCARD\r\nFN:x\r\nEND:VCARD\r\n";
             return s;
         }()},
        {"too many properties", "BEGIN:VCARD\r\n" + [] {
             std::string s;
             // The reader has no use for NOTE but counts it all the same, so one line over the
             // limit is enough.
             for (size_t i = 0; i <= kCNVCardMaxProperties; ++i) s += "NOTE:x\r\n";
             return s;
         }() + "END:VCARD\r\n"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_TRUE(read(c.text, &error).empty()) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
    // Values cut at every place: escapes, quoted-printable and base64 at
    // the very end of the buffer.
    const std::string card = "BEGIN:VCARD\r\nN;ENCODING=QUOTED-PRINTABLE:A=C3=BC\\\r\nPHOTO;ENCODING=b:aGVsbG8=\r\nEND:VCARD";
    // Only the full length closes the card, and so gives a contact; each shorter cut must end in
    // an error.
    for (size_t cut = 1; cut <= card.size(); ++cut) {
        std::string error;
        auto contacts = read(card.substr(0, cut), &error);
        // Both sides are booleans that must differ: either there are contacts and no message, or a
        // message and no contacts.
        EXPECT_NE(contacts.empty(), error.empty()) << cut;
    }
}

namespace {
// Answers with whatever `allow` holds at the time and counts the questions and completions, so a
// test can change the answer between two taps.
struct Recorder : CNUnknownContactsControllerDelegate {
    bool allow = true;
    int asked = 0, completed = 0;
    bool unknownContactsControllerShouldPerformDefaultActionForContactProperty(
        CNUnknownContactsController&, const CNContactProperty& property) override {
        ++asked;
        EXPECT_EQ(property.kind, CNContactPropertyKind::EmailAddress);
        return allow;
    }
    void unknownContactsControllerDidComplete(CNUnknownContactsController&) override { ++completed; }
};
} // namespace

TEST(CNUnknownContactsController, AsksItsDelegateBeforeTheDefaultAction) {
    auto contacts = read("BEGIN:VCARD\r\nFN:Kim Lee\r\nEMAIL:kim@example.com\r\nEND:VCARD\r\n");
    auto controller = CNUnknownContactsController::create(contacts, nullptr);
    EXPECT_EQ(controller->rows(), (std::vector<std::string>{"Kim Lee", "kim@example.com"}));
    EXPECT_EQ(controller->viewController()->title(), "Kim Lee");
    // The controller holds its delegate weakly; this local reference keeps it alive through the
    // test.
    auto delegate = std::make_shared<Recorder>();
    controller->setDelegate(delegate);
    EXPECT_TRUE(controller->tapEmailAddress(0, 0));
    // From here the delegate refuses: it is asked a second time, but the action count stays at 1.
    delegate->allow = false;
    EXPECT_FALSE(controller->tapEmailAddress(0, 0));
    // Indices past the end are turned down before the delegate is consulted, which is why `asked`
    // is 2 after four taps.
    EXPECT_FALSE(controller->tapEmailAddress(0, 1));
    EXPECT_FALSE(controller->tapEmailAddress(1, 0));
    EXPECT_EQ(delegate->asked, 2);
    EXPECT_EQ(controller->defaultActionCount(), 1);
    controller->complete();
    EXPECT_EQ(delegate->completed, 1);
    // With no contacts there is still one row, the placeholder text.
    EXPECT_EQ(CNUnknownContactsController::create({}, nullptr)->rows(), std::vector<std::string>{"No Contacts"});
}
