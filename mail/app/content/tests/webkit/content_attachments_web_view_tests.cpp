// Attachments and blocked content of a real message from a local IMAP
// server, shown by a content view in real WebKit: the message's attachment
// is registered, its element in the page takes its state, a click on it in
// the page reaches the attachment handler; with "BlockRemoteImages" on the
// message is decided reason 4, a blocked resource brings the banner, and
// loading it marks the message "ShowRemoteImages" and shows it allowed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "mail/app/content/mf_message_content_view.h"
#include "mail/app/content/mf_message_content_view_attachments.h"
#include "mail/app/content/mf_message_content_view_blocked_content.h"
#include "mail/app/content/tests/attachment_handler_fixture.h"
#include "platform/foundation/gnd_byte_count_formatter.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/mailengine/mf_imap_account.h"
#include "mail/app/content/tests/webkit/server_message_support.h"
#include "platform/mailengine/tests/dovecot_support.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_application.h"
#include "platform/webkit/testing/xvfb_display.h"

namespace tessel::quillon {
namespace {

bool runUntil(const std::function<bool()>& condition, double seconds = 60) {
    return runloop::RunLoop::main().runUntil(condition, std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
}

const char* kMessage =
    "From: Ann Lima <ann@example.com>\r\nTo: tester@example.com\r\nSubject: The report\r\n"
    "Date: Mon, 4 Dec 2023 10:00:00 +0000\r\nMessage-ID: <report-1@example.com>\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
    "--outer\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
    "<p>Here is the report.</p><p><img src=\"http://127.0.0.1:9/remote.png\" width=\"20\" height=\"20\"></p>\r\n"
    "--outer\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\n"
    "Content-Disposition: attachment; filename=\"report.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
    "JVBERi0xLjQKJcOkw7zDtsOfCjEgMCBvYmoKPDwvVHlwZS9DYXRhbG9nPj4KZW5kb2JqCnRyYWlsZXIKPDwvUm9vdCAxIDAgUj4+CiUlRU9GCg==\r\n"
    "--outer--\r\n";

class ServerMessageWebKitTest : public webkit_tests::StoredMessageViewTest {
protected:
    void SetUp() override {
        if (!testing::startWebKitTestDisplay()) GTEST_SKIP() << "no X display (Xvfb) for WebKit";
        runloop::RunLoop::setMainThread();
        setUpStoredMessage(kMessage);
    }
    void show() {
        auto context = std::make_shared<compose::MFMessageLoadingContext>(message);
        context->load(true);
        view->setLoadingContext(context);
        ASSERT_TRUE(runUntil([&] { return view->hasVisibleContent() && view->contentHeight() > 0; }));
    }
    std::string evaluate(const std::string& script) {
        std::optional<std::string> result;
        view->webView()->evaluateJavaScript(script, [&](std::optional<std::string> json, std::string error) {
            result = json ? *json : "error: " + error;
        });
        EXPECT_TRUE(runUntil([&] { return result.has_value(); }));
        return result.value_or("");
    }
    // The message in a window, its attachment's element in state DEFAULT
    // and drawn: its content ID and rectangle in the page, and the window's
    // point over a point of the page.
    struct ShownAttachment {
        std::string cid;
        double x = 0, y = 0, width = 0, height = 0;
        std::function<tv::TVPoint(double, double)> windowPoint;
    };
    void showAttachmentInWindow(const std::shared_ptr<tv::TVWindow>& window) {
        window->setRootViewController(delegate.root);
        window->makeKeyAndVisible();
        window->addSubview(view);
        show();
        shown.cid = attachments()->attachments().at(0)->contentID();
        const std::string element = "document.getElementById(\"" + shown.cid + "\")";
        ASSERT_TRUE(runUntil([&] { return evaluate(element + ".getAttribute('_mf_state')") == "\"1\""; }));
        ASSERT_TRUE(runUntil([&] { return !view->bodyPictureView()->picturePath().empty(); }));
        window->layoutIfNeeded();
        const auto rect = evaluate("(function(){var r=" + element + ".getBoundingClientRect();return [r.x,r.y,r.width,r.height];})()");
        ASSERT_EQ(std::sscanf(rect.c_str(), "[%lf,%lf,%lf,%lf]", &shown.x, &shown.y, &shown.width, &shown.height), 4) << rect;
        std::weak_ptr<MFMessageContentView> weak = view;
        shown.windowPoint = [weak](double px, double py) {
            auto v = weak.lock();
            const auto& picture = v->bodyPictureView();
            const auto size = v->webView()->size();
            return picture->convertPointToView({px * picture->bounds().width() / size.width,
                                                py * picture->bounds().height() / size.height},
                                               nullptr);
        };
    }
    ShownAttachment shown;
    std::shared_ptr<MFMessageContentViewAttachments> attachments() {
        return std::dynamic_pointer_cast<MFMessageContentViewAttachments>(view->hooks().attachments);
    }
    std::shared_ptr<MFMessageContentViewBlockedContentBanners> banners() {
        return std::dynamic_pointer_cast<MFMessageContentViewBlockedContentBanners>(view->hooks().blockedContent);
    }
};

TEST_F(ServerMessageWebKitTest, TheAttachmentIsRegisteredItsElementTakesItsStateAndAClickInThePageOpensIt) {
    show();
    ASSERT_TRUE(attachments());
    const auto list = attachments()->attachments();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->fileName().value_or(""), "report.pdf");
    const std::string cid = list[0]->contentID();
    ASSERT_FALSE(cid.empty());
    EXPECT_EQ(MFDisplayStateForAttachment(*list[0]), MFAttachmentDisplayStateDefault) << "the server gave its bytes";

    // The page's element of the attachment, in state DEFAULT.
    const std::string element = "document.getElementById(" + std::string("\"") + cid + "\")";
    ASSERT_TRUE(runUntil([&] { return evaluate(element + ".getAttribute('_mf_state')") == "\"1\""; }))
        << evaluate("document.body.innerHTML");
    // The engine draws nothing of the element by itself: the page's style
    // makes it a card with the file's name and its size below.
    EXPECT_EQ(evaluate("getComputedStyle(" + element + ", '::before').content"), "\"\\\"report.pdf\\\"\"");
    EXPECT_EQ(evaluate("getComputedStyle(" + element + ", '::after').content"), "\"\\\"" +
              gnd::GndByteCountFormatter::stringFromByteCount(list[0]->fetchLocalData()->size()) + "\\\"\"");
    EXPECT_EQ(evaluate(element + ".getBoundingClientRect().height > 30 && " + element + ".getBoundingClientRect().width > 200"),
              "true");
    // A click in the page posts the tap; the handler shows that attachment.
    evaluate(element + ".click(); true");
    ASSERT_TRUE(runUntil([&] { return !delegate.handler.shown.empty(); }));
    EXPECT_EQ(delegate.handler.shown[0]->contentID(), cid);
}

// A finger held on the attachment's element in the window: the page's
// long press asks the web view's question, and the attachment's menu opens
// from the element's rectangle in the view (under the header); a long
// press on the plain text opens nothing.
TEST_F(ServerMessageWebKitTest, AFingerHeldOnTheAttachmentOpensItsMenuFromItsRectangle) {
    auto window = std::make_shared<tv::TVWindow>(tv::TVRect(0, 0, 400, 600));
    ASSERT_NO_FATAL_FAILURE(showAttachmentInWindow(window));
    const std::string cid = shown.cid;
    const double x = shown.x, y = shown.y, w = shown.width, h = shown.height;
    auto at = [&](double px, double py) { return shown.windowPoint(px, py); };
    tv::TVEventInjector finger(window);

    // The page's first line of text is no element with a sheet.
    auto onText = finger.touchDown(at(20, 12));
    ASSERT_TRUE(runUntil([&] { return view->webView()->lastActivatedElement().has_value(); }, 30));
    finger.touchUp(onText);
    finger.flush();
    EXPECT_EQ(view->webView()->lastActivatedElement()->type, webkit::ActivatedElementType::Unspecified);
    EXPECT_TRUE(delegate.handler.menus.empty());

    auto touch = finger.touchDown(at(x + w / 2, y + h / 2));
    ASSERT_TRUE(runUntil([&] { return !delegate.handler.menus.empty(); }, 30)) << "no menu from the long press";
    finger.touchUp(touch);
    finger.flush();
    EXPECT_EQ(delegate.handler.menus[0]->contentID(), cid);
    ASSERT_EQ(delegate.handler.menuRects.size(), 1u);
    const auto& r = delegate.handler.menuRects[0];
    EXPECT_DOUBLE_EQ(r.minY(), y + view->headerHeight());
    EXPECT_DOUBLE_EQ(r.height(), h);
    EXPECT_TRUE(delegate.handler.shown.empty()) << "a long press is no tap";
    view->removeFromSuperview();
    window->setHidden(true);
}

// A finger held on the attachment's element that then moves on drags it:
// the menu the long press opened hides, the drag carries the attachment's
// own provider (named without its extension, its ID as team data for the
// page's preview), and when the finger lets go the drag ends and its
// previews are dropped.
TEST_F(ServerMessageWebKitTest, AFingerHeldOnTheAttachmentThatMovesDragsItAndHidesItsMenu) {
    auto window = std::make_shared<tv::TVWindow>(tv::TVRect(0, 0, 400, 600));
    ASSERT_NO_FATAL_FAILURE(showAttachmentInWindow(window));
    const std::string& cid = shown.cid;
    const auto start = shown.windowPoint(shown.x + shown.width / 2, shown.y + shown.height / 2);
    tv::TVEventInjector finger(window);
    auto touch = finger.touchDown(start);
    ASSERT_TRUE(runUntil([&] { return !delegate.handler.menus.empty(); }, 30)) << "no menu from the long press";
    EXPECT_EQ(delegate.handler.menuHides, 0);
    // A few points do not lift it yet; further on they do.
    finger.touchMove(touch, {start.x + 4, start.y});
    finger.flush();
    finger.touchMove(touch, {start.x + 40, start.y + 30});
    finger.flush();
    ASSERT_TRUE(runUntil([&] { return view->webView()->activeDragSession().has_value(); }, 30)) << "no drag";
    EXPECT_EQ(delegate.handler.menuHides, 1) << "the drag hides the menu";
    const auto& session = *view->webView()->activeDragSession();
    EXPECT_EQ(session.element.ID, cid);
    EXPECT_EQ(session.dataOwner, 1);
    ASSERT_EQ(session.itemProviders.size(), 1u);
    const auto& provider = session.itemProviders[0];
    const auto* dragged = std::any_cast<mail::MFAttachmentRef>(&provider->object);
    ASSERT_TRUE(dragged && *dragged);
    EXPECT_EQ((*dragged)->contentID(), cid);
    EXPECT_EQ(provider->suggestedName, "report");
    EXPECT_EQ(std::string(provider->teamData.begin(), provider->teamData.end()), cid);
    EXPECT_EQ(attachments()->dragPreviews().count(cid), 1u);
    // It lifts from where the attachment lies in the view.
    auto targetedAtTheAttachment = [&](const std::any& answer, const char* which) {
        const auto* preview = std::any_cast<std::shared_ptr<tv::TVTargetedDragPreview>>(&answer);
        ASSERT_TRUE(preview && *preview) << which;
        EXPECT_TRUE((*preview)->view()) << which;
        ASSERT_EQ((*preview)->target().container, view) << which;
        const auto centre = view->convertPointToView((*preview)->target().center, nullptr);
        EXPECT_NEAR(centre.x, start.x, 1) << which;
        EXPECT_NEAR(centre.y, start.y, 1) << which;
    };
    ASSERT_EQ(session.liftPreviews.size(), 1u);
    targetedAtTheAttachment(session.liftPreviews[0], "lift");
    finger.touchMove(touch, {start.x + 60, start.y + 40});
    finger.touchUp(touch);
    finger.flush();
    EXPECT_FALSE(view->webView()->activeDragSession());
    // Let go over nothing that takes it: it goes back to the same place.
    ASSERT_EQ(view->webView()->lastCancelPreviews().size(), 1u);
    targetedAtTheAttachment(view->webView()->lastCancelPreviews()[0], "cancel");
    EXPECT_TRUE(attachments()->dragPreviews().empty()) << "the previews go with the drag";
    EXPECT_EQ(delegate.handler.menuHides, 1);
    EXPECT_TRUE(delegate.handler.shown.empty()) << "a drag is no tap";
    view->removeFromSuperview();
    window->setHidden(true);
}

TEST_F(ServerMessageWebKitTest, BlockedRemoteContentShowsTheBannerAndLoadsOnRequest) {
    gnd::GndUserDefaults::standardUserDefaults().setBoolForKey(true, MFBlockRemoteImagesDefaultsKey);
    show();
    EXPECT_EQ(view->messageBlockingReason(), MFBlockingReasonRemoteContentSetting);
    EXPECT_EQ(view->webViewConstants().objectForKey("showRemoteImages")->description(), "0");
    // What the web-content bundle reports when it refuses the image.
    view->webProcessDidBlockLoadingResourceWithURL("http://127.0.0.1:9/remote.png");
    ASSERT_TRUE(banners()->loadImagesHeaderBlock());
    const auto& blocks = view->headerView()->headerBlocks();
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks.front(), banners()->loadImagesHeaderBlock()) << "the first header block";
    view->layoutIfNeeded();
    EXPECT_GT(view->headerHeight(), 0) << "the banner takes room above the body";

    // The user loads it: the message is marked and shown again, allowed.
    const auto loads = view->webView()->finishedLoadCount();
    view->loadBlockedContent();
    const auto stored = message->metadataValueForKey(MFShowRemoteImagesMetadataKey);
    ASSERT_TRUE(stored);
    EXPECT_EQ(std::string(stored->begin(), stored->end()), "1");
    EXPECT_FALSE(banners()->loadImagesHeaderBlock());
    ASSERT_TRUE(runUntil([&] { return view->webView()->finishedLoadCount() > loads; }));
    // The next load decides again, now from the message's mark.
    banners()->requestWebViewLoad(*view);
    EXPECT_EQ(view->messageBlockingReason(), MFBlockingReasonNone);
    EXPECT_EQ(view->webViewConstants().objectForKey("showRemoteImages")->description(), "1");
}

} // namespace
} // namespace tessel::quillon
