// The conversation's participant header as a block of the message view's
// header view (one per contact store, its height and place among the
// blocks), the contact card of a tapped address atom reaching the message
// view's delegate, and the see-more footer under a conversation message's
// body.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "mail/app/content/mf_message_sash_header_block.h"
#include "mail/app/content/mf_message_view_controller.h"
#include "mail/app/content/separator_layer.h"
#include "mail/app/conversation/mf_caching_contact_store.h"
#include "mail/app/conversation/mf_header_labelled_atom_list.h"
#include "mail/app/model/mf_strings.h"
#include "platform/cardfile/cardfile.h"
#include "platform/composesheet/mf_accessibility.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_dump.h"

namespace tessel::quillon {
namespace {

bool runUntil(const std::function<bool()>& condition) {
    return runloop::RunLoop::main().runUntil(condition, std::chrono::seconds(10));
}

compose::MFMessageLoadingContextRef contextFor(const std::string& subject = "Lunch") {
    const std::string text = "From: Ann Example <ann@example.com>\r\nTo: Bob Stone <bob@example.com>\r\n"
                             "Cc: cy@example.com\r\nSubject: " + subject +
                             "\r\nDate: Mon, 02 Mar 2026 08:00:00 +0000\r\nMessage-ID: <" + subject +
                             "@example.com>\r\nContent-Type: text/plain\r\n\r\nSee you at noon.\r\n";
    return std::make_shared<compose::MFMessageLoadingContext>(
        mail::MFMailMessage::messageWithRFC822Data(std::vector<uint8_t>(text.begin(), text.end())));
}

std::shared_ptr<contacts::CNContactStore> newStore() {
    return std::make_shared<contacts::CNContactStore>(cardfile::CrdCardfileCreateWithOptions(0));
}

class CardDelegate : public MFMessageViewControllerDelegate {
public:
    uint32_t messageViewControllerDelegateCalls() const override { return answers; }
    void messageViewControllerDidTapAddressAtomContactViewController(
        MFMessageViewController&, const std::shared_ptr<tv::TVView>& atom,
        const std::shared_ptr<contacts::CNContactViewController>& card) override {
        taps.emplace_back(atom, card);
    }
    void messageViewControllerDidTapToExpand(MFMessageViewController&) override { ++expands; }
    void messageViewControllerDidFinishRenderingWithHeight(MFMessageViewController&, double height) override {
        heights.push_back(height);
    }
    mail::MFMailMessageRef messageViewControllerMostRecentAncestorMessageForMessage(MFMessageViewController&,
                                                                                   const mail::MFMailMessageRef&) override {
        return ancestor;
    }
    // Names as the conversation gives them: the address book's, else the
    // address's own display-name part.
    std::string messageViewControllerDisplayNameForEmailAddressAbbreviated(MFMessageViewController&,
                                                                          const std::string& address,
                                                                          bool abbreviated) override {
        return names.displayNameForEmailAddressAbbreviated(address, abbreviated).value_or(address);
    }
    uint32_t answers = MFMessageViewControllerDelegateAllCalls;
    MFCachingContactStore names{std::make_shared<contacts::CNContactStore>(cardfile::CrdCardfileCreateWithOptions(0))};
    std::vector<std::pair<std::shared_ptr<tv::TVView>, std::shared_ptr<contacts::CNContactViewController>>> taps;
    std::vector<double> heights;
    mail::MFMailMessageRef ancestor;
    int expands = 0;
};

class ParticipantHeader : public ::testing::Test {
protected:
    void SetUp() override {
        compose::MFSetAccessibilityLargeTextEnabled(false);
        gnd::GndUserDefaults::standardUserDefaults().setBoolForKey(false, kMFShowMessageHeaderDetailsKey);
        vc = std::make_shared<MFMessageViewController>();
        vc->setDelegate(delegate);
        content = vc->messageContentView();
        content->setFrame({0, 0, 375, 600});
        content->setLayoutMargins({0, 20, 0, 20});
    }
    void layout() {
        content->setNeedsLayout();
        content->layoutIfNeeded();
        content->headerView()->layoutIfNeeded();
        for (const auto& block : content->headerView()->headerBlocks()) block->layoutIfNeeded();
    }
    // The participant header, in the conversation look, showing `ctx`.
    MFConversationItemHeaderBlockRef showInConversation(const compose::MFMessageLoadingContextRef& ctx) {
        auto block = vc->participantHeaderForContactStore(newStore());
        block->setDisplayOptions(3);
        content->headerView()->setHeaderBlocks({block});
        content->setDisplayMetrics(metrics);
        vc->setMessageLoadingContext(ctx);
        layout();
        return block;
    }
    MFHeaderLabelledAtomList& sender(const MFConversationItemHeaderBlockRef& block) {
        return dynamic_cast<MFHeaderLabelledAtomList&>(*block->primaryAtomList());
    }

    std::shared_ptr<CardDelegate> delegate = std::make_shared<CardDelegate>();
    MFMessageViewControllerRef vc;
    MFMessageContentViewRef content;
    MFMessageDisplayMetricsRef metrics = std::make_shared<MFMessageDisplayMetricsCompact>();
};

TEST_F(ParticipantHeader, OneBlockPerContactStoreWithTheControllerAsItsDelegate) {
    auto store = newStore();
    const auto first = vc->participantHeaderForContactStore(store);
    ASSERT_TRUE(first);
    EXPECT_EQ(vc->participantHeaderForContactStore(store), first) << "the same store keeps its block";
    EXPECT_EQ(first->delegate(), vc.get());
    EXPECT_EQ(vc->participantHeaderContactStore(), store);
    const auto second = vc->participantHeaderForContactStore(newStore());
    EXPECT_NE(second, first) << "another store gets a block of its own";
    EXPECT_EQ(second->delegate(), vc.get());
    EXPECT_EQ(first->delegate(), nullptr) << "the released block no longer reports to the controller";
    EXPECT_EQ(vc->participantHeader(), second);
}

TEST_F(ParticipantHeader, TheBlockStandsInTheHeaderViewBelowThePinnedSashAtItsOwnHeight) {
    auto block = vc->participantHeaderForContactStore(newStore());
    block->setDisplayOptions(3);
    auto sash = MFMessageHeaderViewBlock::make<MFMessageSashHeaderBlock>({0, 0, 0, 44});
    auto header = content->headerView();
    header->setHeaderBlocks({block, sash});
    header->setPinnedHeaderBlock(sash);
    content->setDisplayMetrics(metrics);
    const auto ctx = contextFor();
    vc->setMessageLoadingContext(ctx);
    layout();

    ASSERT_EQ(header->headerBlocks().size(), 2u);
    EXPECT_EQ(header->headerBlocks()[0], sash);
    EXPECT_EQ(header->headerBlocks()[1], block);
    // The header view hands the block its message and metrics.
    EXPECT_EQ(block->messageLoadingContext(), ctx);
    EXPECT_TRUE(MFDisplayMetricsEqual(block->displayMetrics(), metrics));
    ASSERT_TRUE(block->headerMetrics());
    EXPECT_EQ(block->headerMetrics()->avatarDiameter, metrics->avatarDiameterForCurrentContentSize());
    EXPECT_EQ(block->headerMetrics()->topToSenderBaselineInConversation, metrics->topToSenderBaselineInConversation());

    // Heights: the block is as tall as its content, right under the sash,
    // and the header view holds both.
    const double blockHeight = block->sizeThatFits({375, 0}).height;
    EXPECT_GT(blockHeight, metrics->topToSenderBaselineInConversation());
    EXPECT_DOUBLE_EQ(block->frame().height(), blockHeight);
    EXPECT_DOUBLE_EQ(block->frame().minY(), sash->frame().maxY());
    EXPECT_DOUBLE_EQ(header->frame().height(), sash->frame().height() + blockHeight);
    EXPECT_DOUBLE_EQ(content->headerHeight(), header->frame().height());

    // Inside the block: the sender above the caption, the toggle and the
    // date beside them, before the avatar; its separator at its bottom,
    // drawn whatever the header view's policy says.
    EXPECT_EQ(sender(block).addresses(), std::vector<std::string>{"\"Ann Example\" <ann@example.com>"});
    EXPECT_LT(block->primaryAtomList()->frame().minY(), block->captionView()->frame().minY());
    EXPECT_LE(block->captionView()->toggleButton()->frame().maxX(), block->avatarView()->frame().minX());
    EXPECT_LE(block->timestampLabel()->frame().maxX(), block->avatarView()->frame().minX());
    EXPECT_LE(block->avatarView()->frame().maxX(), 375 - 20 + 0.5);
    EXPECT_FALSE(block->separatorIsHidden());
    EXPECT_DOUBLE_EQ(block->separator()->frame().maxY(), blockHeight);
    const std::string dump = tv::TVViewTreeDump(*header);
    EXPECT_NE(dump.find("Ann Example"), std::string::npos) << dump;
    EXPECT_NE(dump.find(MFLocalizedString("DETAILS")), std::string::npos) << dump;

    // Opening the details makes the block, and with it the header, taller.
    block->captionView()->setExpandedAnimatedForce(true, false, false);
    layout();
    EXPECT_GT(block->frame().height(), blockHeight);
    EXPECT_DOUBLE_EQ(header->frame().height(), sash->frame().height() + block->frame().height());

    // Reuse: the block lets go of the message, the controller keeps the block.
    vc->prepareForReuse();
    EXPECT_EQ(block->messageLoadingContext(), nullptr);
    EXPECT_EQ(vc->participantHeader(), block);
}

TEST_F(ParticipantHeader, ATappedAtomReachesTheDelegateWithItsCard) {
    auto block = vc->participantHeaderForContactStore(newStore());
    block->setDisplayOptions(3);
    content->headerView()->setHeaderBlocks({block});
    content->setDisplayMetrics(metrics);
    vc->setMessageLoadingContext(contextFor());
    layout();

    // The sender's atom: an unknown person's card with the address, the
    // sender's interaction made for it.
    ASSERT_EQ(sender(block).atoms().size(), 1u);
    sender(block).atomWasTapped(0);
    ASSERT_EQ(delegate->taps.size(), 1u);
    EXPECT_EQ(delegate->taps[0].first, sender(block).atoms()[0]);
    const auto card = delegate->taps[0].second;
    ASSERT_TRUE(card);
    EXPECT_EQ(card, vc->contactViewController());
    ASSERT_TRUE(card->contact());
    EXPECT_EQ(card->contact()->displayName(), "Ann Example");
    ASSERT_EQ(card->contact()->emailAddresses.size(), 1u);
    EXPECT_EQ(card->contact()->emailAddresses[0].value, "ann@example.com");
    EXPECT_EQ(card->preferredContentSize().height, 700);

    // A recipient's atom in the open details.
    block->captionView()->setExpandedAnimatedForce(true, false, false);
    std::vector<MFHeaderLabelledAtomList*> lists;
    block->captionView()->iterateAtomListsWithBlock(
        [&](MFHeaderAtomList& list) { lists.push_back(dynamic_cast<MFHeaderLabelledAtomList*>(&list)); });
    ASSERT_EQ(lists.size(), 2u) << "To and Cc";
    ASSERT_TRUE(lists[0]);
    lists[0]->atomWasTapped(0);
    ASSERT_EQ(delegate->taps.size(), 2u);
    EXPECT_EQ(delegate->taps[1].second->contact()->emailAddresses[0].value, "bob@example.com");

    // A delegate that does not answer the call still gets no call; the card is kept.
    auto quiet = std::make_shared<CardDelegate>();
    quiet->answers = MFMessageViewControllerDelegateAllCalls & ~MFMessageViewControllerDelegateDidTapAddressAtomContactViewController;
    vc->setDelegate(quiet);
    sender(block).atomWasTapped(0);
    EXPECT_TRUE(quiet->taps.empty());
    EXPECT_TRUE(vc->contactViewController());

    // A view that is no address atom has no person: no card, no call.
    vc->setDelegate(delegate);
    tv::TVLabel notAnAtom;
    vc->conversationItemHeaderDidSelectAddressAtomForSender(*block, notAnAtom, false);
    EXPECT_EQ(delegate->taps.size(), 2u);
    EXPECT_FALSE(vc->contactViewController());

    // A tap on the header itself asks to expand, in the conversation layout.
    block->_tappedHeader();
    EXPECT_EQ(delegate->expands, 1);
}

compose::MFMessageLoadingContextSMIMEInfoRef trustedSignatureOf(const std::string& email, const std::string& name) {
    auto trust = std::make_shared<compose::MFCertificateTrustInfo>();
    trust->action = 1;
    trust->emailAddress = email;
    trust->commonName = name;
    trust->sender = email;
    auto signer = std::make_shared<compose::MFMessageSigner>();
    signer->signingCertificateTrustInfo = trust;
    auto info = std::make_shared<compose::MFMessageLoadingContextSMIMEInfo>();
    info->isMessageSigned = true;
    info->signers.push_back(signer);
    return info;
}

TEST_F(ParticipantHeader, TheBlockWearsItsContextsAtomStatusWhileItShowsIt) {
    const auto ctx = contextFor();
    auto block = showInConversation(ctx);

    // One manager per context, which every block showing it shares.
    const auto manager = block->atomManager();
    ASSERT_TRUE(manager);
    EXPECT_EQ(manager, MFMessageLoadingContextAtomManager(ctx));
    EXPECT_EQ(manager->context(), ctx);
    EXPECT_EQ(manager->atomProvider().get(), static_cast<MFAddressAtomProvider*>(block.get()));

    // The message turns out signed by a trusted certificate: the sender's
    // atom is marked, the recipients' are not.
    ctx->setSMIMEInfoError(trustedSignatureOf("ann@example.com", "Ann Example"), nullptr);
    ASSERT_EQ(sender(block).atoms().size(), 1u);
    EXPECT_EQ(sender(block).atoms()[0]->presentationOptions(), compose::MFAtomPresentationOptionSigned);
    EXPECT_NE(tv::TVViewTreeDump(*block).find("Ann Example \u2713"), std::string::npos) << tv::TVViewTreeDump(*block);
    block->captionView()->setExpandedAnimatedForce(true, false, false);
    std::vector<MFHeaderLabelledAtomList*> lists;
    block->captionView()->iterateAtomListsWithBlock(
        [&](MFHeaderAtomList& list) { lists.push_back(dynamic_cast<MFHeaderLabelledAtomList*>(&list)); });
    ASSERT_EQ(lists.size(), 2u);
    ASSERT_TRUE(lists[0]);
    EXPECT_EQ(lists[0]->atoms()[0]->presentationOptions(), 0);

    // A failed signature reaches the shown atom again.
    ctx->setSMIMEInfoError(nullptr, std::make_shared<compose::MFSMIMEError>());
    EXPECT_EQ(sender(block).atoms()[0]->presentationOptions(), compose::MFAtomPresentationOptionUntrusted);

    // Another message: the old context's changes no longer reach the block,
    // and the new one's manager has it.
    const auto next = contextFor("Dinner");
    vc->setMessageLoadingContext(next);
    layout();
    EXPECT_EQ(manager->atomProvider(), nullptr);
    EXPECT_EQ(MFMessageLoadingContextAtomManager(next)->atomProvider().get(), static_cast<MFAddressAtomProvider*>(block.get()));
    ctx->setSMIMEInfoError(trustedSignatureOf("ann@example.com", "Ann Example"), nullptr);
    EXPECT_EQ(sender(block).atoms()[0]->presentationOptions(), 0);

    // Prepared for reuse, the block leaves its manager.
    block->prepareForReuse();
    EXPECT_EQ(MFMessageLoadingContextAtomManager(next)->atomProvider(), nullptr);
}

// The address book with one person of two addresses, emptied again at the end.
class ParticipantHeaderWithBook : public ParticipantHeader {
protected:
    void SetUp() override {
        ParticipantHeader::SetUp();
        book = cardfile::CrdCardfileCreateWithOptions(0);
        ASSERT_TRUE(book);
        empty();
        auto bob = cardfile::CrdPersonCreate();
        cardfile::CrdRecordSetValue(bob, cardfile::kCrdPersonFirstNameProperty, {"Bob"});
        cardfile::CrdRecordSetValue(bob, cardfile::kCrdPersonLastNameProperty, {"Stone"});
        cardfile::CrdRecordSetValue(bob, cardfile::kCrdPersonEmailProperty, {"bob@home.example", "Bob@Example.com"});
        cardfile::CrdCardfileAddRecord(book, bob);
        ASSERT_TRUE(cardfile::CrdCardfileSave(book));
    }
    void TearDown() override { empty(); }
    void empty() {
        for (const auto& person : cardfile::CrdCardfileCopyArrayOfAllPeople(book))
            ASSERT_TRUE(cardfile::CrdCardfileRemoveRecord(book, person));
        ASSERT_TRUE(cardfile::CrdCardfileSave(book));
    }
    cardfile::CrdCardfileRef book;
};

TEST_F(ParticipantHeaderWithBook, TheCardHighlightsTheTappedAddressAndTheSendersWearsTheSignatureHeader) {
    const auto ctx = contextFor();
    auto block = showInConversation(ctx);

    // A person of the address book: the card of that person with the
    // address that was tapped highlighted, not the person's first.
    block->captionView()->setExpandedAnimatedForce(true, false, false);
    std::vector<MFHeaderLabelledAtomList*> lists;
    block->captionView()->iterateAtomListsWithBlock(
        [&](MFHeaderAtomList& list) { lists.push_back(dynamic_cast<MFHeaderLabelledAtomList*>(&list)); });
    ASSERT_FALSE(lists.empty());
    ASSERT_TRUE(lists[0]);
    lists[0]->atomWasTapped(0);
    ASSERT_EQ(delegate->taps.size(), 1u);
    auto card = delegate->taps[0].second;
    ASSERT_TRUE(card && card->contact());
    EXPECT_EQ(card->mode(), contacts::CNContactViewMode::Existing);
    ASSERT_EQ(card->contact()->emailAddresses.size(), 2u);
    EXPECT_EQ(card->highlightedPropertyKey(), contacts::CNContactEmailAddressesKey);
    EXPECT_FALSE(card->isEmailAddressHighlightedAtIndex(0));
    EXPECT_TRUE(card->isEmailAddressHighlightedAtIndex(1));
    EXPECT_EQ(card->contactHeaderView(), nullptr) << "a recipient's card has no signature header";

    // The sender of an unsigned message: no header; once the message is
    // known to be signed, the shown card takes the interaction's header.
    sender(block).atomWasTapped(0);
    ASSERT_EQ(delegate->taps.size(), 2u);
    card = delegate->taps[1].second;
    EXPECT_TRUE(card->highlightedPropertyKey().empty()) << "an unknown person's card";
    EXPECT_EQ(card->contactHeaderView(), nullptr);
    ctx->setSMIMEInfoError(trustedSignatureOf("ann@example.com", "Ann Example"), nullptr);
    ASSERT_TRUE(card->contactHeaderView());
    EXPECT_EQ(card->contactHeaderView()->className(), "MFSecureMIMEPersonHeaderView");

    // Opened again on a signed message, the sender's card has it at once,
    // at the top of the card's view.
    sender(block).atomWasTapped(0);
    ASSERT_EQ(delegate->taps.size(), 3u);
    card = delegate->taps[2].second;
    ASSERT_TRUE(card->contactHeaderView());
    EXPECT_EQ(card->contactHeaderView(), vc->contactHeaderView());
    card->view()->setFrame({0, 0, 375, 700});
    card->view()->layoutIfNeeded();
    EXPECT_EQ(card->contactHeaderView()->superview(), card->view());
}

TEST_F(ParticipantHeader, AConversationMessageHasTheFooterUnderItsBodyAndASingleMessageNone) {
    auto block = vc->participantHeaderForContactStore(newStore());
    block->setDisplayOptions(3);
    content->headerView()->setHeaderBlocks({block});
    content->setDisplayMetrics(metrics);
    vc->setConfiguredForSingleMessageDisplay(false);
    auto footer = content->footerView();
    ASSERT_TRUE(footer);
    EXPECT_EQ(footer->superview(), content);
    delegate->ancestor = contextFor("Earlier")->message();
    const auto ctx = contextFor();
    vc->setMessageLoadingContext(ctx);
    ctx->load(true);
    ASSERT_TRUE(runUntil([&] { return content->hasVisibleContent() && !delegate->heights.empty(); }));
    layout();
    const double fh = content->footerHeight();
    EXPECT_DOUBLE_EQ(fh, metrics->footerTopToFirstBaselineInConversation() + metrics->messageBottomPaddingInConversation());
    // The reported height makes room for the footer, which the cell then gives.
    ASSERT_TRUE(runUntil([&] { return delegate->heights.back() > content->headerHeight() + fh; }));
    content->setFrame({0, 0, 375, delegate->heights.back()});
    layout();
    EXPECT_DOUBLE_EQ(footer->frame().maxY(), delegate->heights.back());
    EXPECT_GE(footer->frame().minY(), content->headerHeight());
    // The quoted text's sender titles its see-more button by the name the
    // message gives it, not by the bare address.
    ASSERT_TRUE(runUntil([&] { return !footer->seeMoreButton()->isHidden(); }));
    EXPECT_EQ(footer->senderName().value_or(""), "Ann Example");

    vc->setConfiguredForSingleMessageDisplay(true);
    EXPECT_EQ(footer->superview(), nullptr);
    EXPECT_EQ(content->footerHeight(), 0);
}

} // namespace
} // namespace tessel::quillon
