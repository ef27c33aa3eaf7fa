// A draft on a real local IMAP server, shown by its mailbox's list in a
// phone-sized window (as the first selection or the arrows show a message;
// a tapped row goes to compose at once): the list shows it in a draft
// conversation view of its own, with the draft header on its message; a
// tap on it empties the view and reopens the draft in compose, a drag over
// it does not.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "mail/app/content/mf_message_draft_header_block.h"
#include "mail/app/conversation/mf_draft_conversation_view_controller.h"
#include "mail/app/conversation/mf_expanded_message_cell.h"
#include "mail/app/list/tests/list_server_fixture.h"
#include "platform/touchviews/tv_application.h"

namespace tessel::quillon {
namespace {

class DraftConversationServerTest : public ListServerWindowTest {
protected:
    mail::testing::DovecotServer::Options serverOptions() const override {
        mail::testing::DovecotServer::Options options;
        options.extraMailboxes = {"Archive", "Trash", "Drafts"};
        return options;
    }
    void SetUp() override {
        ListServerTest::SetUp();
        if (HasFatalFailure()) return;
        drafts = account->mailboxUidForPath("Drafts");
        ASSERT_TRUE(drafts);
        ASSERT_TRUE(account->fetchMessagesInMailbox(*drafts).ok());
        ASSERT_EQ(messagesIn(drafts).size(), 1u) << "the fixture's saved reply";
        ASSERT_NO_FATAL_FAILURE(showList(drafts, 1));
        ASSERT_TRUE(list->isDraftsMailbox());
    }
    // The draft conversation view the list pushed once it shows the draft's body.
    MFDraftConversationViewControllerRef openDraft() {
        list->displayMessageAnimated(messagesIn(drafts).front(), false);
        MFDraftConversationViewControllerRef shown;
        EXPECT_TRUE(waitForLaidOut([&] {
            shown = std::dynamic_pointer_cast<MFDraftConversationViewController>(nav->topViewController());
            if (!shown || nav->isInTransition() || !shown->mall()->isLoaded()) return false;
            auto cell = std::dynamic_pointer_cast<MFExpandedMessageCell>(
                shown->collectionView()->cellForItemAtIndexPath(tv::TVIndexPath::indexPathForItemInSection(0, 0)));
            return cell && cell->messageViewController() &&
                   cell->messageViewController()->messageContentView()->hasVisibleContent();
        })) << "the list pushed " << (nav->topViewController() ? nav->topViewController()->className() : "nothing");
        if (shown) {
            shown->setComposePresenter_([this](auto context, bool animated, std::optional<std::string> title) {
                composed.push_back({std::move(context), animated, std::move(title)});
            });
        }
        return shown;
    }
    struct Composed {
        std::shared_ptr<compose::MFMailCompositionContext> context;
        bool animated = false;
        std::optional<std::string> title;
    };
    mail::MFMailboxUidRef drafts;
    std::vector<Composed> composed;
};

TEST_F(DraftConversationServerTest, APickedDraftShowsInADraftViewAndATapReopensItInCompose) {
    auto view = openDraft();
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->isPrimary());
    auto draft = view->referenceMessage();
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->subject(), "Re: Contract draft for review");
    auto cell = std::dynamic_pointer_cast<MFExpandedMessageCell>(
        view->collectionView()->cellForItemAtIndexPath(tv::TVIndexPath::indexPathForItemInSection(0, 0)));
    ASSERT_TRUE(cell);
    const auto& blocks = cell->messageViewController()->messageContentView()->headerView()->headerBlocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_TRUE(std::dynamic_pointer_cast<MFMessageDraftHeaderBlock>(blocks[0])) << "the draft header, alone";

    // A drag over the message is no tap.
    const auto centre = view->view()->convertPointToView(
        {view->view()->bounds().width() / 2, view->view()->bounds().height() / 2}, window.get());
    {
        tv::TVEventInjector inject(window);
        auto touch = inject.touchDown(centre);
        for (int dy = 10; dy <= 120; dy += 10) inject.touchMove(touch, {centre.x, centre.y - dy});
        inject.touchUp(touch);
        inject.flush();
    }
    EXPECT_TRUE(composed.empty()) << "a drag reopened the draft";
    EXPECT_EQ(view->referenceMessage(), draft);

    // The drag pulled the message past its end; a tap while it springs back
    // only stops the scroll, so the tap waits for it to rest.
    ASSERT_TRUE(waitForLaidOut([&] { return !view->collectionView()->isDecelerating(); }));
    tap(*view->view());
    ASSERT_TRUE(waitForLaidOut([&] { return !composed.empty(); })) << "a tap reopens the draft";
    ASSERT_EQ(composed.size(), 1u);
    EXPECT_EQ(composed[0].context->composeType(), compose::MFMailComposeTypeRestoreDraft);
    EXPECT_EQ(composed[0].context->originalMessage(), draft);
    EXPECT_TRUE(composed[0].animated);
    EXPECT_EQ(composed[0].title, "Re: Contract draft for review");
    EXPECT_EQ(view->referenceMessage(), nullptr) << "the view is emptied first";
}

TEST_F(DraftConversationServerTest, EveryPickInADraftsListGetsANewDraftView) {
    auto first = list->conversationViewControllerForMessage(nullptr);
    auto second = list->conversationViewControllerForMessage(nullptr);
    ASSERT_TRUE(std::dynamic_pointer_cast<MFDraftConversationViewController>(first));
    EXPECT_NE(first, second);
    EXPECT_TRUE(first->isPrimary() && second->isPrimary());

    // Outside drafts and the outbox: the one shared view.
    auto inboxList = MailboxContentViewController::init();
    inboxList->setMailboxes({inbox});
    auto shared = inboxList->conversationViewControllerForMessage(nullptr);
    EXPECT_FALSE(std::dynamic_pointer_cast<MFDraftConversationViewController>(shared));
    EXPECT_EQ(inboxList->conversationViewControllerForMessage(nullptr), shared);
}

} // namespace
} // namespace tessel::quillon
