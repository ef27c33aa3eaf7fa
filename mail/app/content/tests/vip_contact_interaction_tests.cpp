// The VIP button of a contact card: what it offers for a contact that is
// or is not a VIP, and adding and removing through the VIP senders library.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "mail/app/content/mf_vip_contact_message_interaction.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/model/tests/vip_store_reset.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/test_case.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;

// Drives a contact card and the VIP interaction attached to it, and compares the titles in the
// card's bottom action group, the card's VIP mark and the records in the VIP library. The fixture
// opens a message library in the case's own directory, builds the VIP library on it and empties
// the store. Each case then makes a card, attaches an interaction and presses buttons by title.
// Records are mostly checked while the main run loop runs, so a change may land some time after
// the press that caused it.
class VIPContactInteractionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes first because vipIdentifiersAre runs the main run loop, which has to belong to the
        // test's thread.
        runloop::RunLoop::setMainThread();
        // Set before either library is made, so both start with the key already true.
        gnd::GndUserDefaults::standardUserDefaults().setBoolForKey(true, kToCcMigrationCompletedKey);
        auto opened = mail::MFMailMessageLibrary::open(testing::caseDirectory("lib"));
        ASSERT_TRUE(opened.ok());
        vips = MFVIPSendersLibrary::initWithLibrary(*opened, 0);
        // A fatal failure here keeps removeEveryVIP from getting a null library, and gtest then
        // skips the body of the case.
        ASSERT_TRUE(vips && vips->vipManager());
        // The VIP store is the process's: none of an earlier case's VIPs.
        removeEveryVIP(vips);
    }

    // Addresses keep the order given and are moved out of the by-value list. An empty list gives a
    // contact with no address at all.
    std::shared_ptr<contacts::CNContactViewController> cardFor(std::string given, std::string family,
                                                              std::vector<std::string> addresses) {
        auto person = std::make_shared<contacts::CNContact>();
        person->givenName = std::move(given);
        person->familyName = std::move(family);
        for (auto& a : addresses) person->emailAddresses.push_back({contacts::kCNLabelOther, std::move(a)});
        auto card = contacts::CNContactViewController::viewControllerForUnknownContact(person);
        // The result is dropped: the call is made for its effect, so the view has been asked for
        // before an interaction is attached.
        card->view();
        return card;
    }

    // An empty sender stands for a card opened without a message. Otherwise a minimal message is
    // built around the From line, whose display name can settle which VIP is meant.
    std::shared_ptr<MFVIPContactMessageInteraction> interactionFor(
        const std::shared_ptr<contacts::CNContactViewController>& card, const std::string& from = "") {
        auto interaction = MFVIPContactMessageInteraction::vipContactMessageInteractionWithViewController(card);
        // The library goes in before the configure call, since the cases expect the current VIP
        // and the button to be in place once that call returns.
        interaction->setVIPSendersLibrary(vips);
        auto message = from.empty() ? nullptr
                                    : mail::MFMailMessage::messageWithRFC822Data(
                                          bytes("From: " + from + "\r\nSubject: Hello\r\n\r\nHi\r\n"));
        interaction->configureVIPInteractionForMessage(message);
        return interaction;
    }

    static std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

    // Titles come in the order of the group. Comparing them with a one-element list checks the
    // wording and also that no second button is left over.
    static std::vector<std::string> buttonTitles(const contacts::CNContactViewController& card) {
        std::vector<std::string> titles;
        for (const auto& a : card.actionsInGroup(contacts::CNContactActionGroup::Bottom)) titles.push_back(a.title);
        return titles;
    }

    // Waits until the library holds exactly these VIP identifiers.
    bool vipIdentifiersAre(std::vector<std::string> expected) {
        return runloop::RunLoop::main().runUntil(
            [&] {
                // The comparison depends on order, so a caller expecting several VIPs must allow
                // for each order the library may list them in.
                std::vector<std::string> ids;
                for (const auto& v : vips->allVIPs()) ids.push_back(v->identifier());
                return ids == expected;
            },
            5s);
    }

    // The same library is handed to the interactions, so what a button press changes can be read
    // here.
    std::shared_ptr<MFVIPSendersLibrary> vips;
};

TEST_F(VIPContactInteractionTest, AContactWithoutAddressesIsOfferedNothing) {
    auto card = cardFor("Nora", "Noaddress", {});
    // The message does carry a sender address, but the contact has none, and that alone leaves no
    // button, no mark and no current VIP.
    auto interaction = interactionFor(card, "Nora <nora@example.com>");
    EXPECT_TRUE(buttonTitles(*card).empty());
    EXPECT_FALSE(card->contentViewController().isMailVIP());
    EXPECT_FALSE(interaction->currentVIP());
}

// Add, remove and add again: one button at a time, the mark following it,
// and the same record in the library each time it is there.
TEST_F(VIPContactInteractionTest, AddRemoveAndAddAgainKeepOneButtonAndOneRecord) {
    auto card = cardFor("Dana", "Partner", {"dana@partner.example", "dana@home.example"});
    auto interaction = interactionFor(card, "Dana Partner <dana@partner.example>");
    const std::string add = MFLocalizedString("ADD_VIP"), remove = MFLocalizedString("REMOVE_VIP");
    // If both titles were the same text, the button checks below could not tell the two states
    // apart.
    ASSERT_NE(add, remove);
    EXPECT_EQ(buttonTitles(*card), std::vector<std::string>{add});
    EXPECT_FALSE(card->contentViewController().isMailVIP());
    // Before the press there is already a candidate made from the contact; its empty identifier
    // tells it from a stored record.
    ASSERT_TRUE(interaction->currentVIP());
    EXPECT_EQ(interaction->currentVIP()->name(), "Dana Partner");
    EXPECT_TRUE(interaction->currentVIP()->identifier().empty()) << "not saved yet";

    ASSERT_TRUE(card->pressActionWithTitle(add));
    EXPECT_EQ(buttonTitles(*card), std::vector<std::string>{remove});
    EXPECT_TRUE(card->contentViewController().isMailVIP());
    // Read again after the press and kept, to be compared with the identifier after the second
    // add.
    const std::string id = interaction->currentVIP()->identifier();
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(vipIdentifiersAre({id}));
    auto saved = vips->vipWithIdentifier(id);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->name(), "Dana Partner");
    // Compared as sets because the order of addresses does not matter. Both of the card's
    // addresses are saved, not just the sender's.
    EXPECT_EQ(std::set<std::string>(saved->emailAddresses().begin(), saved->emailAddresses().end()),
              (std::set<std::string>{"dana@partner.example", "dana@home.example"}));

    ASSERT_TRUE(card->pressActionWithTitle(remove));
    EXPECT_EQ(buttonTitles(*card), std::vector<std::string>{add});
    EXPECT_FALSE(card->contentViewController().isMailVIP());
    EXPECT_TRUE(vipIdentifiersAre({})) << "the record just added is the one removed";

    ASSERT_TRUE(card->pressActionWithTitle(add));
    // The identifier outlives the removal, so adding again brings back the same record instead of
    // making a second one.
    EXPECT_EQ(interaction->currentVIP()->identifier(), id);
    EXPECT_TRUE(vipIdentifiersAre({id})) << "saved again, not copied";
}

// An existing VIP is found by a shared address; of two sharing as much,
// the one named like the message's sender. Either reads "Remove".
TEST_F(VIPContactInteractionTest, AnExistingVIPIsFoundByAddressAndByTheSendersName) {
    // Each record holds one of Dana's two addresses, so a card with both addresses matches the two
    // equally.
    vips->saveVIP(std::make_shared<MFVIP>("vip-work", "Work Dana", std::vector<std::string>{"dana@partner.example"}));
    vips->saveVIP(std::make_shared<MFVIP>("vip-home", "Dana at Home", std::vector<std::string>{"dana@home.example"}));
    // Either order is accepted. The second wait starts only when the first has run out its 5
    // seconds.
    ASSERT_TRUE(vipIdentifiersAre({"vip-work", "vip-home"}) || vipIdentifiersAre({"vip-home", "vip-work"}));
    // In the first case only vip-work shares an address and there is no message. In the second
    // each record shares one address, and the sender's name "Dana at Home" equals that of
    // vip-home; the card's own name, "Dana Partner", equals neither.
    struct Case {
        const char* what;
        std::vector<std::string> addresses;
        std::string from;
        std::string expected;
    } cases[] = {
        {"one shared address", {"dana@partner.example", "other@example.com"}, "", "vip-work"},
        {"a tie settled by the sender's name", {"dana@partner.example", "dana@home.example"},
         "Dana at Home <dana@home.example>", "vip-home"},
    };
    for (const auto& c : cases) {
        auto card = cardFor("Dana", "Partner", c.addresses);
        auto interaction = interactionFor(card, c.from);
        ASSERT_TRUE(interaction->currentVIP()) << c.what;
        EXPECT_EQ(interaction->currentVIP()->identifier(), c.expected) << c.what;
        EXPECT_EQ(buttonTitles(*card), std::vector<std::string>{MFLocalizedString("REMOVE_VIP")}) << c.what;
        EXPECT_TRUE(card->contentViewController().isMailVIP()) << c.what;
    }
    // Removing through a card takes that VIP out and leaves the other.
    auto card = cardFor("Dana", "Partner", {"dana@partner.example"});
    auto interaction = interactionFor(card);
    ASSERT_TRUE(card->pressActionWithTitle(MFLocalizedString("REMOVE_VIP")));
    EXPECT_TRUE(vipIdentifiersAre({"vip-home"}));
}

TEST_F(VIPContactInteractionTest, AButtonOfAClosedCardDoesNothing) {
    auto card = cardFor("Dana", "Partner", {"dana@partner.example"});
    auto interaction = interactionFor(card);
    // The action is copied out while the card exists, so its handler can still be called after the
    // card is gone.
    auto action = card->actionsInGroup(contacts::CNContactActionGroup::Bottom).at(0);
    // Dropping this reference ends the card, which shows that neither the interaction nor the
    // copied action keeps it alive.
    card.reset();
    EXPECT_FALSE(interaction->contactViewController());
    action.handler();
    // Called directly as well, so the add path meets the missing card without going through the
    // button's handler.
    interaction->_addVIP();
    EXPECT_TRUE(vips->allVIPs().empty());
}

} // namespace
} // namespace tessel::quillon
