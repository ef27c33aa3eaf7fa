// The outbox's cell: where the spinner or the error button goes for each
// delivery state, layout direction and text size; that a message on its
// way cannot be touched; and that pressing the button hands the queue's
// error to the application with its account, as an error the user waits for.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "mail/app/list/mailbox_content_view_cell_layout_values.h"
#include "mail/app/list/message_status_indicator_manager.h"
#include "mail/app/list/outbox_content_view_cell.h"
#include "mail/app/model/mail_app_services.h"
#include "mail/app/model/mail_error_values.h"
#include "mail/app/services/delivery/mf_delivery_queue.h"
#include "mail/app/content/mf_interface_direction.h"
#include "platform/composesheet/mf_accessibility.h"
#include "mail/app/list/tests/list_test_messages.h"
#include "platform/mailengine/mf_account.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_dump.h"

namespace tessel::quillon {
namespace {

using tv::TVRect;
using Values = MailboxContentViewCellLayoutValues;

mail::MFMailMessageRef message(uint64_t flags) {
    std::string m =
        "From: Me <me@example.org>\r\nTo: ann@example.com\r\nSubject: Draft plans\r\n"
        "Date: Mon, 01 Jun 2026 09:00:00 +0000\r\nMessage-ID: <out-1@x>\r\nContent-Type: text/plain\r\n\r\nHi.\r\n";
    auto msg = mail::MFMailMessage::messageWithRFC822Data({m.begin(), m.end()});
    msg->setMessageFlags(flags);
    return msg;
}

// The queue's answer can be set, to see the cell without any error.
class TestOutboxCell final : public OutboxContentViewCell {
public:
    std::optional<prim::Ref<prim::Error>> error;

protected:
    prim::Ref<prim::Error> lastDeliveryError() override {
        return error ? *error : OutboxContentViewCell::lastDeliveryError();
    }
};

class RecordingServices final : public MailAppServices {
public:
    bool isProtectedDataAvailable() override { return true; }
    void emptyTrashForAccount(const mail::MailAccountRef&) override {}
    void displayErrorForAccountMode(const prim::Ref<prim::Error>& e, const mail::MailAccountRef& a,
                                    ErrorDisplayMode m) override {
        ++shown;
        error = e;
        account = a;
        mode = m;
    }
    std::shared_ptr<MailFetchBookkeeping> fetchBookkeeping() override { return nullptr; }
    int shown = 0;
    prim::Ref<prim::Error> error;
    mail::MailAccountRef account;
    int mode = -1;
};

class OutboxCellTest : public ::testing::Test {
protected:
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        tv::TVScreen::mainScreen().setScale(2);
        Values::invalidateSharedInstances();
    }
    void TearDown() override {
        compose::MFSetAccessibilityLargeTextEnabled(false);
        Values::invalidateSharedInstances();
        MailAppServices::setShared(nullptr);
        quillon::testing::forgetMailAccounts();
        mf_resetPrefersRightToLeftInterfaceLayoutForTesting();
        tv::TVApplication::setSharedApplication(nullptr);
    }
    // A key window laid out in the given direction, as the list asks it.
    void direction(bool rightToLeft) {
        tv::TVScreen::mainScreen().setBounds(TVRect(0, 0, 375, 667));
        app_ = tv::TVApplication::create();
        window_ = std::make_shared<tv::TVWindow>(TVRect(0, 0, 375, 667));
        tv::TVTraitCollection traits;
        traits.layoutDirection =
            rightToLeft ? tv::TVUserInterfaceLayoutDirection::RightToLeft : tv::TVUserInterfaceLayoutDirection::LeftToRight;
        window_->setTraitCollection(traits);
        window_->makeKeyAndVisible();
        mf_resetPrefersRightToLeftInterfaceLayoutForTesting();
    }
    std::shared_ptr<TestOutboxCell> cell(uint64_t flags) {
        auto m = message(flags);
        auto c = std::make_shared<TestOutboxCell>();
        c->setMessageEntryStyle(m, 1);
        c->updateFlagsFromMessageIsUnreadIsFlagged(m, false, false);
        c->setAddress("ann@example.com");
        c->setFrame(TVRect(0, 0, 375, 90));
        c->contentWrapperView();
        c->setLayoutMargins({0, 31, 0, 16});
        return c;
    }
    static bool inContent(OutboxContentViewCell& c, const std::shared_ptr<tv::TVView>& v) {
        return v && v->superview() == c.contentView();
    }
    std::shared_ptr<tv::TVApplication> app_;
    std::shared_ptr<tv::TVWindow> window_;
};

TEST_F(OutboxCellTest, TheSpinnerOrTheErrorButtonSitsInTheLeadingInsetOnTheSideTheTextSizeChooses) {
    enum State { Delivering, Failed, NoError };
    struct Case {
        const char* name;
        State state;
        bool rightToLeft, largeText;
        bool left; // which edge it sits at
    } cases[] = {
        {"delivering, ltr", Delivering, false, false, true},
        {"delivering, ltr, large text", Delivering, false, true, false},
        {"delivering, rtl", Delivering, true, false, false},
        {"delivering, rtl, large text", Delivering, true, true, true},
        {"failed, ltr", Failed, false, false, true},
        {"failed, ltr, large text", Failed, false, true, false},
        {"failed, rtl", Failed, true, false, false},
        {"failed, rtl, large text", Failed, true, true, true},
        {"no error, ltr", NoError, false, false, true},
        {"no error, rtl, large text", NoError, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        direction(c.rightToLeft);
        compose::MFSetAccessibilityLargeTextEnabled(c.largeText);
        Values::invalidateSharedInstances();
        // Delivering: the engine's being-delivered bit; failed: the queue's
        // generic error for a message it has no record of.
        auto cl = cell(c.state == Delivering ? kMFMessageFlagBeingDelivered | 1 : 1);
        if (c.state == NoError) cl->error = prim::Ref<prim::Error>();
        cl->layoutSubviews();
        const double inset = cl->leadingInset();
        const double width = cl->contentView()->bounds().width();
        EXPECT_EQ(inset, c.rightToLeft ? 15 : 30);
        EXPECT_EQ(cl->inDelivery(), c.state == Delivering);
        EXPECT_EQ(cl->isUserInteractionEnabled(), c.state != Delivering);
        if (c.state == NoError) {
            EXPECT_FALSE(inContent(*cl, cl->activityIndicator()));
            EXPECT_FALSE(inContent(*cl, cl->errorButton()));
            continue;
        }
        std::shared_ptr<tv::TVView> shown, other;
        if (c.state == Delivering) {
            ASSERT_TRUE(cl->activityIndicator());
            EXPECT_TRUE(cl->activityIndicator()->isAnimating());
            EXPECT_FALSE(cl->activityIndicator()->isHidden());
            EXPECT_EQ(cl->activityIndicator()->activityIndicatorViewStyle(), tv::TVActivityIndicatorViewStyle::Gray);
            shown = cl->activityIndicator();
            other = cl->errorButton();
        } else {
            ASSERT_TRUE(cl->errorButton());
            EXPECT_EQ(cl->errorButton()->buttonType(), kOutboxErrorButtonType);
            shown = cl->errorButton();
            other = cl->activityIndicator();
        }
        EXPECT_TRUE(inContent(*cl, shown));
        EXPECT_FALSE(inContent(*cl, other));
        const TVRect f = shown->frame();
        ASSERT_GT(f.width(), 0);
        const double margin = std::floor((inset - f.width()) / 2);
        EXPECT_EQ(f.minX(), c.left ? margin : width - f.width() - margin);
        EXPECT_EQ(f.minY(), std::floor((90 - f.height()) / 2));
    }
}

TEST_F(OutboxCellTest, TheSpinnerGivesWayToTheButtonWhenDeliveryEndsAndTheRowBecomesTouchableAgain) {
    auto cl = cell(kMFMessageFlagBeingDelivered | 1);
    cl->layoutSubviews();
    ASSERT_TRUE(inContent(*cl, cl->activityIndicator()));
    EXPECT_FALSE(cl->isUserInteractionEnabled());
    // The attempt failed: the list hands the cell the message's new state.
    auto after = message(1);
    cl->message()->setMessageFlags(1);
    cl->updateFlagsFromMessageIsUnreadIsFlagged(after, false, false);
    EXPECT_FALSE(cl->inDelivery());
    EXPECT_TRUE(cl->isUserInteractionEnabled());
    EXPECT_FALSE(cl->activityIndicator()->isAnimating());
    EXPECT_TRUE(cl->activityIndicator()->isHidden());
    cl->layoutSubviews();
    EXPECT_TRUE(inContent(*cl, cl->errorButton()));
    EXPECT_FALSE(inContent(*cl, cl->activityIndicator()));
    const std::string dump = tv::TVViewTreeDump(*cl);
    // In the leading inset of 30, centred on the row of 90.
    EXPECT_NE(dump.find("TVButton frame={{5, 35}, {20, 20}}"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("TVActivityIndicatorView"), std::string::npos) << dump;
    const std::string svg = tv::TVViewTreeSVG(*cl);
    EXPECT_NE(svg.find("exclamationmark.circle"), std::string::npos) << svg;
    EXPECT_TRUE(tv::TVWriteViewTreeSVG(*cl, "outbox_cell.svg"));
}

TEST_F(OutboxCellTest, PressingTheErrorButtonShowsTheQueuesErrorForItsAccountAsForced) {
    mail::MailAccount::Properties p{{mail::MailAccountUniqueIdKey, "acct-1"},
                                    {mail::MailAccountIsActive, "1"},
                                    {mail::MailAccountHostname, "mail.example.net"},
                                    {mail::MFMailAccountUsername, "me"},
                                    {mail::MailAccountEmailAddresses, "me@example.org"},
                                    {mail::MailAccountTypeKey, "IMAPAccount"}};
    ASSERT_TRUE(mail::MailAccount::setMailAccounts({mail::MailAccount::accountWithProperties(p)}).ok());
    auto services = std::make_shared<RecordingServices>();
    MailAppServices::setShared(services);

    auto cl = cell(1);
    auto failure = prim::makeError("MFMessageErrorDomain", 1031, "The server refused the message.",
                                   prim::dict({{kMFDeliveryQueueAccountKey, "acct-1"}}));
    cl->error = failure;
    cl->layoutSubviews();
    ASSERT_TRUE(inContent(*cl, cl->errorButton()));
    cl->errorButton()->sendActionsForControlEvents(tv::TVControlEventTouchUpInside);
    ASSERT_EQ(services->shown, 1);
    EXPECT_EQ(services->error, failure);
    ASSERT_TRUE(services->account);
    EXPECT_EQ(services->account->uniqueId(), "acct-1");
    EXPECT_EQ(services->mode, ErrorDisplayModeForced);

    // Without a recorded error the queue's generic one is shown, with no account.
    cl->error.reset();
    cl->_errorButtonPressed();
    ASSERT_EQ(services->shown, 2);
    ASSERT_TRUE(services->error);
    EXPECT_EQ(services->error->domain(), kMFMessageErrorDomain);
    EXPECT_EQ(services->error->code(), MFDeliveryQueue::kGenericDeliveryErrorCode);
    EXPECT_FALSE(services->account);
    // With no error at all nothing is shown.
    cl->error = prim::Ref<prim::Error>();
    cl->_errorButtonPressed();
    EXPECT_EQ(services->shown, 2);
}

} // namespace
} // namespace tessel::quillon
