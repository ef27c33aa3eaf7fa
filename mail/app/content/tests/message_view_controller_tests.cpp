// The message view controller, its reuse queue and the content view's
// states, without a web engine (the body shows as plain text): dequeue and
// enqueue orders, eviction and draining; the middleware of a context; the
// delegate calls a delegate answers; the content view's loading, loading
// indicator, selection, quote offsets, navigation decisions and script
// calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "mail/app/content/mf_message_content_url_protocol.h"
#include "mail/app/content/mf_message_loading_context_error_reporting_middleware.h"
#include "mail/app/content/mf_message_loading_context_retry_middleware.h"
#include "mail/app/content/mf_message_content_view_attachments.h"
#include "mail/app/content/mf_message_view_controller_reuse_queue.h"
#include "mail/app/content/message_markup_document_activity.h"
#include "platform/mailengine/mf_mime.h"
#include "mail/app/conversation/mf_attachment_showcase.h"
#include "mail/app/content/mf_message_content_view_geometry.h"
#include "mail/app/model/mail_app_services.h"
#include "mail/app/model/mf_strings.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"
#include "platform/touchviews/tv_alert_controller.h"
#include "platform/runloop/runloop.h"

namespace tessel::quillon {
namespace {

bool runUntil(const std::function<bool()>& condition, double seconds = 10) {
    return runloop::RunLoop::main().runUntil(condition, std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
}

compose::MFMessageLoadingContextRef contextWithBody(const std::string& body, const std::string& subject = "Hello") {
    const std::string text = "From: Ann <ann@example.com>\r\nTo: bob@example.com\r\nSubject: " + subject +
                             "\r\nMessage-ID: <" + subject + "@example.com>\r\nContent-Type: text/plain\r\n\r\n" + body +
                             "\r\n";
    auto ctx = std::make_shared<compose::MFMessageLoadingContext>(
        mail::MFMailMessage::messageWithRFC822Data(std::vector<uint8_t>(text.begin(), text.end())));
    return ctx;
}

// ---- Reuse queue ---------------------------------------------------------------------------------

class ReuseQueueTest : public ::testing::Test {
protected:
    // A controller that showed `context` and went back to the queue.
    MFMessageViewControllerRef shown(const compose::MFMessageLoadingContextRef& context) {
        // The context has to be set by hand after the dequeue, because the queue hands out a
        // controller without touching its context. It must be there before the controller is
        // enqueued: one without a context is dropped.
        auto c = queue.dequeueMessageViewControllerForLoadingContext(context);
        c->setMessageLoadingContext(context);
        return c;
    }
    // A controller whose view is not loaded counts as not prepared, whatever the queue did to it.
    // Tests therefore ask for messageContentView() before sending a controller back, so that the
    // answer rests on the header's context.
    static bool wasPrepared(const MFMessageViewControllerRef& c) {
        // Preparing resets what the header shows.
        return c->isViewLoaded() && !c->messageContentView()->headerView()->messageLoadingContext();
    }
    MFMessageViewControllerReuseQueue queue;
};

// Covers the three outcomes of a miss: below five made, a new controller; at five with some idle,
// the one that has waited longest; at five with none idle, a new one again. Five is thus a point
// from which reuse is preferred, not a hard limit.
TEST_F(ReuseQueueTest, TheFirstFiveMissesCreateControllersThenTheOldestIdleOneIsReused) {
    std::vector<compose::MFMessageLoadingContextRef> contexts;
    std::vector<MFMessageViewControllerRef> controllers;
    for (int i = 0; i < 7; ++i) contexts.push_back(contextWithBody("body", "m" + std::to_string(i)));
    // Five made, each sent back while idle ones wait: still new ones.
    for (int i = 0; i < 5; ++i) {
        controllers.push_back(shown(contexts[i]));
        controllers.back()->messageContentView();
        // Just m0 and m1 go back, so two controllers are idle while m2, m3 and m4 are asked for.
        // The count still climbs 3, 4, 5, which shows that idle controllers are left alone until
        // five have been made.
        if (i < 2) queue.enqueueMessageViewController(controllers.back());
        EXPECT_EQ(queue.generatedMessageViewControllersCount(), uint64_t(i + 1));
    }
    EXPECT_NE(controllers[2], controllers[0]) << "made while idle ones waited";
    // The sixth miss takes the least recently enqueued (m0), prepared.
    auto sixth = queue.dequeueMessageViewControllerForLoadingContext(contexts[5]);
    EXPECT_EQ(sixth, controllers[0]);
    EXPECT_TRUE(wasPrepared(sixth));
    EXPECT_EQ(queue.generatedMessageViewControllersCount(), 5u);
    // The reused controller still carries m0's context although it was asked for on behalf of m5.
    // A caller has to set the new context itself, or the old message stays attached.
    EXPECT_EQ(sixth->messageLoadingContext(), contexts[0]) << "the queue never sets the context";
    // With none idle (m1 taken too), a miss makes one whatever the count.
    EXPECT_EQ(queue.dequeueMessageViewControllerForLoadingContext(contexts[6]), controllers[1]);
    // The same context misses a second time, because the controller handed out for it just before
    // was not enqueued under its key. Both idle ones are gone by now, so the count goes from 5 to
    // 6.
    auto made = queue.dequeueMessageViewControllerForLoadingContext(contexts[6]);
    EXPECT_EQ(queue.generatedMessageViewControllersCount(), 6u);
    EXPECT_EQ(std::find(controllers.begin(), controllers.end(), made), controllers.end());
}

// A hit is found by the context's URL and returned with its content intact, unlike a miss, which
// resets the controller it takes. Age does not matter as long as the entry is still waiting.
TEST_F(ReuseQueueTest, AMessagesOwnControllerComesBackUnpreparedHoweverOld) {
    auto a = contextWithBody("a", "a"), b = contextWithBody("b", "b");
    auto ca = shown(a);
    // Needed for the later wasPrepared check to mean anything: with no view loaded it would be
    // false even if the queue had reset the controller.
    ca->messageContentView();
    queue.enqueueMessageViewController(ca);
    // Four more bring both the number made and the number waiting to five. One message further
    // would be a sixth miss, which would take a's controller as the oldest and spoil the hit
    // tested below.
    for (int i = 0; i < 4; ++i) queue.enqueueMessageViewController(shown(contextWithBody("x", "x" + std::to_string(i))));
    // The ordering runs from newest at the front to oldest at the back, so a, enqueued first, is
    // last.
    EXPECT_EQ(queue.keyOrdering().back(), MFMessageContentURLProtocol::URLForLoadingContext(a)->absoluteString());
    auto back = queue.dequeueMessageViewControllerForLoadingContext(a);
    EXPECT_EQ(back, ca);
    EXPECT_FALSE(wasPrepared(back));
    // A hit leaves the queue, and its key leaves the ordering with it: 5 - 1 = 4 in both. The two
    // must stay in step, or a later reuse could pick a key that has no controller.
    EXPECT_EQ(queue.count(), 4u);
    EXPECT_EQ(queue.keyOrdering().size(), 4u);
    (void)b;
}

// Keeps the bound of five waiting controllers, one entry for each key, and the rule that a
// controller needs a context to be kept. The counts further down depend on each step before them,
// so steps cannot be reordered freely.
TEST_F(ReuseQueueTest, EnqueuingASixthEvictsTheOldestAndAControllerWithoutContextIsDropped) {
    std::vector<compose::MFMessageLoadingContextRef> contexts;
    for (int i = 0; i < 6; ++i) {
        contexts.push_back(contextWithBody("x", "e" + std::to_string(i)));
        // For e5 five controllers have already been made, so the dequeue inside shown takes the
        // one waiting longest, e0's, and it comes back under e5's key. That leaves e1 to e5
        // waiting and no entry for e0.
        queue.enqueueMessageViewController(shown(contexts.back()));
        EXPECT_LE(queue.count(), 5u);
    }
    EXPECT_EQ(queue.count(), 5u);
    const auto oldest = MFMessageContentURLProtocol::URLForLoadingContext(contexts[0])->absoluteString();
    EXPECT_EQ(std::find(queue.keyOrdering().begin(), queue.keyOrdering().end(), oldest), queue.keyOrdering().end());
    EXPECT_EQ(queue.keyOrdering().front(), MFMessageContentURLProtocol::URLForLoadingContext(contexts[5])->absoluteString());
    // Re-enqueuing a waiting key keeps its place and its one entry.
    auto again = queue.dequeueMessageViewControllerForLoadingContext(contexts[3]);
    // A second controller for e2 while the first still waits. With e3 taken out four are left, e5,
    // e4, e2 and e1, and enqueuing under e2's key again swaps the controller and leaves the count
    // at 4.
    auto other = std::make_shared<MFMessageViewController>();
    other->setMessageLoadingContext(contexts[2]);
    queue.enqueueMessageViewController(other);
    EXPECT_EQ(queue.count(), 4u);
    EXPECT_EQ(queue.dequeueMessageViewControllerForLoadingContext(contexts[2]), other) << "the newer replaced the older";
    // Without a context there is no key to file it under, so the count stays at the 3 left after
    // e2 was taken.
    queue.enqueueMessageViewController(std::make_shared<MFMessageViewController>());
    EXPECT_EQ(queue.count(), 3u);
    (void)again;
}

// Draining clears the idle controllers, their keys and the number made. Resetting that number
// matters: left at its old value, it would make later misses prefer reuse sooner than in a fresh
// queue.
TEST_F(ReuseQueueTest, DrainForgetsEverythingAndRestartsTheCount) {
    for (int i = 0; i < 3; ++i) queue.enqueueMessageViewController(shown(contextWithBody("x", "d" + std::to_string(i))));
    EXPECT_NE(queue.debugDescription().find("generated:3"), std::string::npos) << queue.debugDescription();
    queue.drain();
    EXPECT_EQ(queue.count(), 0u);
    EXPECT_TRUE(queue.keyOrdering().empty());
    EXPECT_EQ(queue.generatedMessageViewControllersCount(), 0u);
    // Searching backwards from position 0 can match just at the start, so this is a prefix test;
    // what follows the colon is left open.
    EXPECT_EQ(queue.debugDescription().rfind("<MFMessageViewControllerReuseQueue:", 0), 0u);
}

// ---- The controller and its delegate -------------------------------------------------------------

class RecordingDelegate : public MFMessageViewControllerDelegate {
public:
    uint32_t messageViewControllerDelegateCalls() const override { return answers; }
    void messageViewControllerDidFinishLoading(MFMessageViewController&) override { calls.push_back("loaded"); }
    void messageViewControllerDidFinishFirstPaint(MFMessageViewController&) override { calls.push_back("paint"); }
    void messageViewControllerDidDisplayContent(MFMessageViewController&) override { calls.push_back("display"); }
    void messageViewControllerDidFinishRenderingWithHeight(MFMessageViewController&, double h) override {
        // Kept out of calls because that list is compared exactly, while for heights the tests ask
        // just whether one arrived.
        heights.push_back(h);
    }
    void messageViewControllerDidTapShowMoreAtCollapsedOffsetExpandedOffset(MFMessageViewController&, tv::TVPoint c,
                                                                            tv::TVPoint e) override {
        offsets.push_back({c.y, e.y});
    }
    void messageViewControllerDidChangeSelectedHTML(MFMessageViewController&, const std::string& html) override {
        selections.push_back(html);
    }
    mail::MFMailMessageRef messageViewControllerMostRecentAncestorMessageForMessage(MFMessageViewController&,
                                                                                   const mail::MFMailMessageRef&) override {
        // Null by default, which stands for a conversation with no earlier message to attribute a
        // quote to.
        return ancestor;
    }
    std::string messageViewControllerDisplayNameForEmailAddressAbbreviated(MFMessageViewController&,
                                                                           const std::string& address, bool) override {
        // Falls back to the bare address when a test sets no name, so an empty displayName does
        // not produce an empty sender.
        return displayName.empty() ? address : displayName;
    }
    uint32_t answers = MFMessageViewControllerDelegateAllCalls;
    std::vector<std::string> calls, selections;
    std::vector<double> heights;
    std::vector<std::pair<double, double>> offsets;
    mail::MFMailMessageRef ancestor;
    std::string displayName;
};

// Raises a counter on construction and lowers it on destruction, so a test can see when the
// controller lets go of its middleware. The counter is borrowed and must outlive each instance.
class CountingMiddleware : public MFMessageLoadingContextMiddleware {
public:
    explicit CountingMiddleware(int* alive) : alive_(alive) { ++*alive_; }
    ~CountingMiddleware() override { --*alive_; }

private:
    int* alive_;
};

// The makers are functions shared by the whole process, and the test swaps them for counting ones.
// The originals are copied first and put back at the end, since the replacements refer to this
// test's locals and must not be called after it returns.
TEST(MessageViewController, EachNewContextReplacesBothMiddlewaresAndNoneReleasesThem) {
    const auto retryMaker = MFMessageLoadingContextMiddlewareMakers::retry();
    const auto reportingMaker = MFMessageLoadingContextMiddlewareMakers::errorReporting();
    int alive = 0, made = 0;
    std::function<void()> reload;
    MFMessageLoadingContextMiddlewareMakers::retry() = [&](const compose::MFMessageLoadingContextRef&, std::function<void()> r) {
        ++made;
        reload = r;
        return std::make_shared<CountingMiddleware>(&alive);
    };
    MFMessageLoadingContextMiddlewareMakers::errorReporting() = [&](const compose::MFMessageLoadingContextRef&) {
        ++made;
        return std::make_shared<CountingMiddleware>(&alive);
    };
    auto vc = std::make_shared<MFMessageViewController>();
    auto ctx = contextWithBody("one");
    vc->setMessageLoadingContext(ctx);
    EXPECT_EQ(made, 2);
    // A plain pointer, since holding a shared one would keep the first middleware alive and upset
    // the count of live ones. It is compared while the first context is still set, and not used
    // after that.
    auto* retry = vc->retryMiddleware().get();
    vc->setMessageLoadingContext(ctx);
    EXPECT_EQ(vc->retryMiddleware().get(), retry) << "the same context keeps its middleware";
    EXPECT_EQ(made, 2);
    vc->setMessageLoadingContext(contextWithBody("two", "two"));
    // Two were made for the first context, none for its repeat and two for the second: 4 made, of
    // which 2 are still alive because the first pair was released.
    EXPECT_EQ(made, 4);
    EXPECT_EQ(alive, 2) << "the old pair went";
    // Setting no context makes nothing and releases the pair, so the live count drops from 2 to 0
    // and both getters answer null.
    vc->setMessageLoadingContext(nullptr);
    EXPECT_EQ(alive, 0);
    EXPECT_FALSE(vc->retryMiddleware());
    EXPECT_FALSE(vc->errorReportingMiddleware());
    MFMessageLoadingContextMiddlewareMakers::retry() = retryMaker;
    MFMessageLoadingContextMiddlewareMakers::errorReporting() = reportingMaker;
}

// Without a test's makers a controller holds the module's own retry and
// error-reporting middleware for its context.
TEST(MessageViewController, ByDefaultAContextGetsTheRetryAndErrorReportingMiddleware) {
    auto vc = std::make_shared<MFMessageViewController>();
    vc->setMessageLoadingContext(contextWithBody("one"));
    // The getter gives the general middleware type; the cast yields null for another class, which
    // makes this a check on which class the default maker builds.
    auto retry = std::dynamic_pointer_cast<MFMessageLoadingContextRetryMiddleware>(vc->retryMiddleware());
    ASSERT_TRUE(retry);
    EXPECT_EQ(retry->loadingContext(), vc->messageLoadingContext());
    EXPECT_TRUE(std::dynamic_pointer_cast<MFMessageLoadingContextErrorReportingMiddleware>(vc->errorReportingMiddleware()));
    vc->setMessageLoadingContext(nullptr);
    EXPECT_FALSE(vc->retryMiddleware());
}

// Loads the same message three times with different answer masks. The comparison is of the whole
// list, so a missing call, an extra one or a changed order all fail: with everything answered it
// must be loaded, paint, display.
TEST(MessageViewController, ALoadedMessageShowsAndOnlyAnsweredCallsReachTheDelegate) {
    struct Case {
        const char* name;
        uint32_t answers;
        std::vector<std::string> calls;
        bool height;
    };
    const Case cases[] = {
        {"everything", MFMessageViewControllerDelegateAllCalls, {"loaded", "paint", "display"}, true},
        {"paint only", MFMessageViewControllerDelegateDidFinishFirstPaint, {"paint"}, false},
        {"nothing", 0, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto delegate = std::make_shared<RecordingDelegate>();
        delegate->answers = c.answers;
        auto vc = std::make_shared<MFMessageViewController>();
        vc->setDelegate(delegate);
        // Delegate and frame are both in place before the context is set, so no early report is
        // missed and the body is laid out in a view that has a size.
        vc->messageContentView()->setFrame({0, 0, 320, 480});
        auto ctx = contextWithBody("See you at noon.");
        vc->setMessageLoadingContext(ctx);
        ctx->load(true);
        ASSERT_TRUE(runUntil([&] { return vc->messageContentView()->hasVisibleContent(); }));
        EXPECT_NE(vc->displayedBodyText().find("See you at noon."), std::string::npos);
        EXPECT_EQ(delegate->calls, c.calls);
        EXPECT_EQ(!delegate->heights.empty(), c.height);
        // The controller counts the display itself, so it is 1 even in the case where the delegate
        // answers nothing.
        EXPECT_EQ(vc->contentDisplayCount(), 1u);
    }
}

// ---- The attachment menu -------------------------------------------------------------------------

// A message with one attachment of the given type, shown in a window.
struct AttachmentMenu {
    // The type is pasted into the part's Content-Type line, so it may bring parameters along:
    // "image/png; name=a.png" gives the part its file name too.
    explicit AttachmentMenu(const std::string& type, const std::string& body) {
        const std::string text = "From: Ann <ann@example.com>\r\nSubject: files\r\nMIME-Version: 1.0\r\n"
                                 "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
                                 "hi\r\n--b\r\nContent-Type: " + type + "\r\nContent-Disposition: attachment\r\n\r\n" +
                                 body + "\r\n--b--\r\n";
        vc = std::make_shared<MFMessageViewController>(
            mail::MFMailMessage::messageWithRFC822Data(std::vector<uint8_t>(text.begin(), text.end())));
        window->setRootViewController(vc);
        window->makeKeyAndVisible();
    }
    // Uses at() so that a message parsed without attachments throws, rather than reading past the
    // end.
    mail::MFAttachmentRef attachment() const { return vc->attachments().at(0); }
    std::shared_ptr<tv::TVWindow> window = std::make_shared<tv::TVWindow>(tv::TVRect{0, 0, 390, 844});
    MFMessageViewControllerRef vc;
};

// With no menu to show, the outcome depends on the kind: an unknown document gets an alert, an
// image gets none, and an attached message is handed to the showcase. In each case the lack of
// options is logged with the attachment's URL.
TEST(MessageViewController, AMenuWithNoOptionsIsLoggedAndFallsBackByTheAttachmentsKind) {
    const std::string attached = "From: Bob <bob@example.com>\r\nSubject: inner\r\n\r\ninner body";
    struct Case {
        const char* name;
        std::string type, body;
        bool alert, attachedMessageShown;
    } cases[] = {
        {"document", "application/x-unknown; name=blob.xyz", "data", true, false},
        {"image", "image/png; name=a.png", "not really", false, false},
        {"attached message", "message/rfc822; name=inner.eml", attached, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AttachmentMenu m(c.type, c.body);
        // Something already shown keeps the sheet from being presented: a
        // menu with nothing offered.
        auto shown = std::make_shared<tv::TVViewController>();
        // Not animated, so the presentation is complete when the next line checks it. That check
        // matters: were the controller free to present, the sheet could come up and the fall-back
        // would not be reached.
        m.vc->presentViewControllerAnimatedCompletion(shown, false);
        ASSERT_EQ(m.vc->presentedViewController(), shown);
        // Taken before the menu is asked for, since both log checks below are about what this case
        // writes, and the last one expects a line to be absent.
        testing::FileMark mark(log::logFilePath());
        const auto attachment = m.attachment();
        m.vc->showMenuForSelectedAttachmentFromRectView(attachment, {10, 20, 30, 40}, m.vc->view());
        EXPECT_TRUE(testing::waitFor(
            [&] { return mark.has("No viewing options available for attachment [" + attachment->url() + "]"); }));
        // The alert is looked for on top of the controller already presented, as m.vc is occupied.
        // The cast gives null both when nothing is there and when something other than an alert
        // is.
        auto alert = std::dynamic_pointer_cast<tv::TVAlertController>(shown->presentedViewController());
        EXPECT_EQ(alert != nullptr, c.alert);
        if (alert) {
            EXPECT_EQ(alert->title(), MFLocalizedString("ATTACHMENT_UNKNOWN_TYPE_TITLE"));
            ASSERT_EQ(alert->actions().size(), 1u);
            EXPECT_EQ(alert->actions()[0]->title(), MFLocalizedString("OK"));
        }
        // The attached message goes to the showcase, which takes it (its
        // bytes are the message it carries): no fall-back, not round again.
        if (c.attachedMessageShown) {
            auto showcase = std::dynamic_pointer_cast<MFAttachmentShowcase>(m.vc->_attachmentShowcase());
            ASSERT_TRUE(showcase);
            // The showcase gets its provider some time after the menu call returns, so it is
            // waited for before its message is read.
            EXPECT_TRUE(testing::waitFor([&] { return showcase->rfc822DataProvider() != nullptr; }));
            EXPECT_EQ(showcase->rfc822DataProvider()->messageForAttachment()->subject(), "inner");
        }
        EXPECT_FALSE(mark.has("Preview can't handle attachment")) << mark.text();
    }
}

// The way from preview to menu: the preview declines, logs it, and the options menu opens in its
// place. The menu is anchored in the controller's own view, not in the cell that was tapped.
TEST(MessageViewController, AnAttachmentThePreviewCannotTakeOpensTheMenuInTheControllersView) {
    AttachmentMenu m("application/zip; name=a.zip", "PK");
    // The cell sits at (5, 100) in the controller's view, so the tapped rect at (10, 20) in the
    // cell becomes (5 + 10, 100 + 20) = (15, 120), with its size of 30 by 40 unchanged.
    auto cell = std::make_shared<tv::TVView>(tv::TVRect{5, 100, 300, 200});
    m.vc->view()->addSubview(cell);
    testing::FileMark mark(log::logFilePath());
    m.vc->showSelectedAttachmentFromRectView(m.attachment(), {10, 20, 30, 40}, cell);
    EXPECT_TRUE(testing::waitFor([&] { return mark.has("Preview can't handle attachment"); }));
    ASSERT_TRUE(m.vc->menuDocumentInteractionController());
    auto sheet = m.vc->menuDocumentInteractionController()->optionsMenu();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->popoverPresentationController()->sourceView(), m.vc->view());
    EXPECT_EQ(sheet->popoverPresentationController()->sourceRect(), (tv::TVRect{15, 120, 30, 40}));
    // The controller keeps the converted rect as well, so it agrees with what the popover was
    // given.
    EXPECT_EQ(m.vc->attachmentRect(), (tv::TVRect{15, 120, 30, 40}));
}

// Hiding must be harmless at three moments: before a menu exists, while its sheet is up, and after
// the sheet has gone and something else is presented.
TEST(MessageViewController, HidingTheMenuTakesTheAttachmentsSheetOffTheScreen) {
    AttachmentMenu m("application/zip; name=a.zip", "PK");
    m.vc->hideMenuForSelectedAttachment(); // no menu yet: nothing to hide
    m.vc->showMenuForSelectedAttachmentFromRectView(m.attachment(), {10, 20, 30, 40}, m.vc->view());
    ASSERT_TRUE(m.vc->menuDocumentInteractionController());
    auto sheet = m.vc->menuDocumentInteractionController()->optionsMenu();
    ASSERT_TRUE(sheet);
    ASSERT_EQ(m.vc->presentedViewController(), sheet);
    // The menu comes up animated; it is hidden once it is there.
    ASSERT_TRUE(runUntil([&] { return !sheet->isBeingPresented(); }));
    m.vc->hideMenuForSelectedAttachment();
    // The sheet goes some time after the call, so the test waits for the presented controller to
    // become null before it presents the next one.
    EXPECT_TRUE(runUntil([&] { return m.vc->presentedViewController() == nullptr; }));
    // A sheet gone already is not dismissed again: what shows now stays.
    auto shown = std::make_shared<tv::TVViewController>();
    // An unrelated controller takes the place the sheet had. If hiding dismissed whatever is
    // presented, instead of checking for its own sheet, this one would be taken down.
    m.vc->presentViewControllerAnimatedCompletion(shown, false);
    m.vc->hideMenuForSelectedAttachment();
    EXPECT_EQ(m.vc->presentedViewController(), shown);
}

// The activities are chosen by matching the menu's file against the attachments shown, including
// those that the page reports and that the message's own parts do not list.
TEST(MessageViewController, TheMenuOfAnAttachmentOfThePageOffersTheApplicationsActivities) {
    AttachmentMenu m("text/plain; name=notes.txt", "see the page");
    // The page's attachment is named by its content ID, not by the
    // message's part.
    const std::string pdf = "Content-Type: application/pdf; name=plan.pdf\r\nContent-Disposition: attachment\r\n\r\n%PDF-1.4\r\n";
    const auto part = mail::MFParseMimeMessage(std::vector<uint8_t>(pdf.begin(), pdf.end()));
    auto page = std::make_shared<mail::MFAttachment>("cid:plan@x", "2", part.body);
    page->setContentID("plan@x");
    // The hook is held under a more general type; the cast reaches the class that lets a test put
    // attachments in without a page to report them.
    auto shown = std::dynamic_pointer_cast<MFMessageContentViewAttachments>(m.vc->messageContentView()->hooks().attachments);
    ASSERT_TRUE(shown);
    shown->setAttachments({page});
    // Built from the attachment's own file URL, which is all that ties the menu to it: the
    // controller is handed the menu, not the attachment.
    auto menu = tv::TVDocumentInteractionController::interactionControllerWithURL(page->fileURL());
    ASSERT_TRUE(menu);
    std::vector<std::string> types;
    for (const auto& a : m.vc->additionalActivitiesForDocumentInteractionController(*menu)) types.push_back(a->activityType());
    EXPECT_NE(std::find(types.begin(), types.end(), MessageMarkupDocumentActivityType), types.end());
    EXPECT_FALSE(types.empty());
    // A file of nothing shown offers none.
    auto other = tv::TVDocumentInteractionController::interactionControllerWithURL("file:///nowhere/else.pdf");
    EXPECT_TRUE(m.vc->additionalActivitiesForDocumentInteractionController(*other).empty());
}

// Three reports are expected: the HTML from the first callback, an empty string for the missing
// value, and an empty string from disappearing. Setting "<i>x</i>" straight on the content view
// adds none; it is there so that disappearing has something to clear.
TEST(MessageViewController, SelectionReachesTheDelegateAsTextAndDisappearingClearsIt) {
    auto delegate = std::make_shared<RecordingDelegate>();
    auto vc = std::make_shared<MFMessageViewController>();
    vc->setDelegate(delegate);
    auto content = vc->messageContentView();
    vc->messageContentViewDidChangeSelectedHTML(*content, std::string("<b>hi</b>"));
    vc->messageContentViewDidChangeSelectedHTML(*content, std::nullopt);
    content->setSelectedHTML("<i>x</i>");
    vc->viewDidDisappear(false);
    EXPECT_EQ(delegate->selections, (std::vector<std::string>{"<b>hi</b>", "", ""}));
    EXPECT_TRUE(content->selectedHTML().empty());
}

// An attribution comes back in each case, and its type says whether a sender is known. That takes
// a delegate that answers the ancestor call, an ancestor, and a sender in it; failing one of
// these, the type is none and the name has no value.
TEST(MessageViewController, QuotedContentIsAttributedToTheAncestorsSender) {
    auto withSender = contextWithBody("earlier", "earlier")->message();
    // The blank line ends the headers before there are any, so the message has a body, "x", and no
    // From.
    auto noSender = mail::MFMailMessage::messageWithRFC822Data(std::vector<uint8_t>{'\r', '\n', 'x'});
    struct Case {
        const char* name;
        uint32_t answers;
        mail::MFMailMessageRef ancestor;
        std::string displayName;
        int64_t type;
        // Optional, so that no sender at all differs from a sender with an empty name.
        std::optional<std::string> sender;
    };
    const Case cases[] = {
        {"no ancestor call", MFMessageViewControllerDelegateAllCalls & ~MFMessageViewControllerDelegateMostRecentAncestorMessageForMessage,
         withSender, "", MFQuotedContentAttributionTypeNone, std::nullopt},
        {"no ancestor", MFMessageViewControllerDelegateAllCalls, nullptr, "", MFQuotedContentAttributionTypeNone, std::nullopt},
        {"ancestor without sender", MFMessageViewControllerDelegateAllCalls, noSender, "", MFQuotedContentAttributionTypeNone,
         std::nullopt},
        {"display name", MFMessageViewControllerDelegateAllCalls, withSender, "Ann Smith", MFQuotedContentAttributionTypeSender,
         "Ann Smith"},
        {"no display-name call: the address",
         MFMessageViewControllerDelegateAllCalls & ~MFMessageViewControllerDelegateDisplayNameForEmailAddressAbbreviated,
         withSender, "ignored", MFQuotedContentAttributionTypeSender, "ann@example.com"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto delegate = std::make_shared<RecordingDelegate>();
        delegate->answers = c.answers;
        delegate->ancestor = c.ancestor;
        delegate->displayName = c.displayName;
        auto vc = std::make_shared<MFMessageViewController>();
        vc->setDelegate(delegate);
        auto a = vc->messageContentViewQuotedContentAttributionForMessage(*vc->messageContentView(), withSender);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->type(), c.type);
        EXPECT_EQ(a->senderName(), c.sender);
    }
}

// ---- The content view ----------------------------------------------------------------------------

class RecordingContentDelegate : public MFMessageContentViewDelegate {
public:
    std::shared_ptr<tv::TVViewController> presentingViewControllerForMessageContentView(MFMessageContentView&) override {
        return nullptr;
    }
    void messageContentViewLoadingIndicatorDidChangeVisibility(MFMessageContentView&, bool visible) override {
        indicator.push_back(visible);
    }
    void messageContentViewExpandQuoteAtCollapsedOffsetExpandedOffset(MFMessageContentView&, tv::TVPoint c,
                                                                      tv::TVPoint e) override {
        // Stored as collapsed x, collapsed y, expanded x, expanded y, the order in which the
        // expected lists are written.
        offsets.push_back({c.x, c.y, e.x, e.y});
    }
    std::vector<bool> indicator;
    std::vector<std::vector<double>> offsets;
};

// The slow case is made by not loading the context, so no content can arrive before the indicator
// does. The fast case loads at once, and the content has to cancel the indicator still pending.
TEST(MessageContentView, ASlowMessageShowsTheIndicatorAfterTheDelayAndAFastOneNever) {
    for (bool fast : {true, false}) {
        SCOPED_TRACE(fast ? "fast" : "slow");
        RecordingContentDelegate delegate;
        auto view = MFMessageContentView::create({0, 0, 320, 480});
        view->setDelegate(&delegate);
        auto ctx = contextWithBody("body");
        // Read before the context is set, so the measured time covers the whole delay and can be
        // checked against a lower bound of 800 ms.
        const auto started = std::chrono::steady_clock::now();
        view->setLoadingContext(ctx);
        if (fast) ctx->load(true);
        ASSERT_TRUE(runUntil([&] { return fast ? view->hasVisibleContent() : view->isLoadingIndicatorVisible(); }));
        if (fast) {
            // Past the delay: the cancelled indicator stays hidden.
            runUntil([] { return false; }, MFMessageContentView::kDelayedProgressIndicatorSeconds + 0.2);
            EXPECT_FALSE(view->isLoadingIndicatorVisible());
            // Exactly one report, of a hidden indicator: the delegate is told so although it was
            // not shown. A late appearance would add a true here.
            EXPECT_EQ(delegate.indicator, std::vector<bool>{false});
        } else {
            EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(800));
            EXPECT_EQ(delegate.indicator, std::vector<bool>{true});
            // Loading starts after the indicator is up, which shows that arriving content also
            // takes down one that is already visible.
            ctx->load(true);
            ASSERT_TRUE(runUntil([&] { return view->hasVisibleContent(); }));
            EXPECT_FALSE(view->isLoadingIndicatorVisible());
        }
        view->setDelegate(nullptr);
    }
}

// The offset is given before the context, and must be kept until there is content to scroll. The
// body is 4000 characters in a view 320 wide, so that there is something to scroll over.
TEST(MessageContentView, TheFirstPaintScrollsToTheInitialOffset) {
    auto view = MFMessageContentView::create({0, 0, 320, 480});
    auto geometry = std::dynamic_pointer_cast<MFMessageContentViewGeometry>(view->hooks().layout);
    ASSERT_TRUE(geometry);
    view->setInitialContentOffset({0, 120});
    auto ctx = contextWithBody(std::string(4000, 'x'));
    view->setLoadingContext(ctx);
    ctx->load(true);
    ASSERT_TRUE(runUntil([&] { return view->hasVisibleContent(); }));
    EXPECT_EQ(geometry->scrollView()->contentOffset().y, 120);
}

// The application's launch state, as the shell answers it; counts the
// content loads it hears of.
struct PerformanceRunServices final : MailAppServices {
    bool testing = false;
    int finished = 0;
    bool isProtectedDataAvailable() override { return true; }
    void emptyTrashForAccount(const mail::MailAccountRef&) override {}
    void displayErrorForAccountMode(const prim::Ref<prim::Error>&, const mail::MailAccountRef&, ErrorDisplayMode) override {}
    std::shared_ptr<MailFetchBookkeeping> fetchBookkeeping() override { return nullptr; }
    bool launchedToTest() override { return testing; }
    void messageContentLayerFinished() override { ++finished; }
};

TEST(MessageContentView, ALoadedDocumentIsReportedOnlyToAPerformanceRun) {
    for (bool testing : {false, true}) {
        SCOPED_TRACE(testing ? "launched to test" : "ordinary launch");
        auto services = std::make_shared<PerformanceRunServices>();
        services->testing = testing;
        // The services are shared by the whole process, so they are taken out again before the
        // case ends. The local pointer keeps the object alive for reading the count afterwards.
        MailAppServices::setShared(services);
        auto view = MFMessageContentView::create({0, 0, 320, 480});
        view->setLoadingContext(contextWithBody("body"));
        // The report is made by hand, as no load is started. The same URL is reported twice, and a
        // performance run must still count 1; an ordinary launch counts 0.
        view->webProcessDidFinishDocumentLoadForURL("x-quillon-message://1");
        view->webProcessDidFinishDocumentLoadForURL("x-quillon-message://1"); // the engine's report too: once
        MailAppServices::setShared(nullptr);
        EXPECT_EQ(services->finished, testing ? 1 : 0);
    }
}

// Follows one view through a context, the same context again and none, counting its appearance
// notifications on the way.
TEST(MessageContentView, SameContextIsIgnoredAndNoneClearsTheView) {
    auto view = MFMessageContentView::create({0, 0, 320, 480});
    int appeared = 0;
    // Limited to notifications sent by this view, so another view's do not count. The block refers
    // to a local counter, hence the removal of the observer at the end.
    auto token = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        MFMessageContentViewDidAppearNotification, view.get(), nullptr, [&](const gnd::GndNotification&) { ++appeared; });
    auto ctx = contextWithBody("hello there");
    // Loading begins before the view is given the context, so the view must also pick up a load
    // that was already started.
    ctx->load(true);
    view->setLoadingContext(ctx);
    ASSERT_TRUE(runUntil([&] { return view->hasVisibleContent(); }));
    EXPECT_EQ(appeared, 1);
    view->setLoadingContext(ctx);
    EXPECT_TRUE(view->hasVisibleContent()) << "the same context again does nothing";
    view->setSelectedHTML("<p>x</p>");
    view->setLoadingContext(nullptr);
    EXPECT_FALSE(view->hasVisibleContent());
    // One for the first context, none for its repeat and one for clearing makes 2.
    EXPECT_EQ(appeared, 2) << "every change is posted";
    EXPECT_FALSE(view->isLoadingIndicatorVisible());
    EXPECT_TRUE(view->selectedHTML().empty());
    // The two getters differ on purpose in what they say of nothing selected: an empty string from
    // the one above, no value from this one.
    EXPECT_FALSE(view->selectedHTMLValue().has_value());
    EXPECT_EQ(view->headerView()->messageLoadingContext(), nullptr);
    gnd::GndNotificationCenter::defaultCenter().removeObserver(token);
}

// The message is made without any data, and the test starts no load. The notice counts as visible
// content, so a view waiting for such a message does not stay empty.
TEST(MessageContentView, AMessageWithoutItsBodyShowsItIsUnavailable) {
    auto view = MFMessageContentView::create({0, 0, 320, 480});
    view->setLoadingContext(std::make_shared<compose::MFMessageLoadingContext>(std::make_shared<mail::MFMailMessage>()));
    ASSERT_TRUE(runUntil([&] { return view->hasVisibleContent(); }));
    EXPECT_EQ(view->plainTextBodyLabel()->text(), "This message has not been downloaded from the server.");
}

// Offsets arrive measured from the top of the page area, header included, and go out with the
// header's height of 60 taken off: 300 becomes 240 and 140 becomes 80. There is no clamping, so 0
// becomes -60.
TEST(MessageContentView, QuoteOffsetsAreTakenFromUnderTheHeader) {
    RecordingContentDelegate delegate;
    auto view = MFMessageContentView::create({0, 0, 320, 480});
    view->setDelegate(&delegate);
    view->headerView()->setFrame({0, 0, 320, 60});
    view->_expandQuoteWithCollapsedBlockquoteOffsetExpandedOffset(300, 140);
    view->_expandQuoteWithCollapsedBlockquoteOffsetExpandedOffset(0, 0);
    EXPECT_EQ(delegate.offsets, (std::vector<std::vector<double>>{{0, 240, 0, 80}, {0, -60, 0, -60}}));
    view->setDelegate(nullptr);
}

// Navigation is allowed for the message-loading scheme alone among these cases, matched without
// regard to case and with or without a query. Whether the user asked for it does not open the way
// for other schemes.
TEST(MessageContentView, OnlyContentURLsNavigateTheView) {
    auto view = MFMessageContentView::create({0, 0, 320, 480});
    struct Case {
        std::string url;
        bool userInitiated;
        bool allowed;
    };
    const Case cases[] = {
        {"x-corvex-msg-load-wk2:12", false, true},
        {"X-Corvex-Msg-Load-WK2:12?subject=a", false, true},
        {"tel:+15551234", true, false},
        {"vistacall:ann@example.com", true, false},
        {"x-corvex-data-detectors:0/1", true, false},
        {"https://example.com/frame", false, false},  // a frame's own load
        {"https://example.com/link", true, false},    // opened by the application instead
        {"file:///etc/passwd", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // Set afresh for each URL, since an allowed navigation clears it. A refused one leaves the
        // page in place and must leave the selection too.
        view->setSelectedHTML("<b>kept</b>");
        EXPECT_EQ(view->decidePolicyForNavigation(c.url, c.userInitiated), c.allowed);
        EXPECT_EQ(view->selectedHTML().empty(), c.allowed) << "a page that goes takes its selection";
    }
}

// The arguments are passed as the text of a JSON array and put into the call unchanged; empty text
// becomes [], so that apply still gets an array.
TEST(MessageContentView, ScriptCallsGoThroughTheTryCatchWrapper) {
    const std::pair<std::pair<std::string, std::string>, std::string> cases[] = {
        {{"set_state_for_attachment_cid", "[\"a@b\",2]"}, "_try_catch_wrap(set_state_for_attachment_cid).apply(null, [\"a@b\",2]);"},
        {{"refreshImageWithContentID", ""}, "_try_catch_wrap(refreshImageWithContentID).apply(null, []);"},
    };
    for (const auto& [in, expected] : cases) EXPECT_EQ(MFMessageContentView::javaScriptCallExpression(in.first, in.second), expected);
    // Without a web engine a script call fails rather than pretending.
    auto view = MFMessageContentView::create({0, 0, 320, 480});
    // The expressions above are checked in either setup; just the part about failing without an
    // engine is skipped when one is there.
    if (view->webView()) GTEST_SKIP() << "a web engine is running";
    auto f = view->_executeJavaScriptMethodArguments("refreshImageWithContentID");
    // The future is already finished when it is returned, so a caller without an engine is not
    // left waiting for a reply.
    ASSERT_TRUE(f.isFinished());
    EXPECT_FALSE(f.result());
}

// Setting an option writes it to the constants at once, under the key the page reads. The
// reference is taken before the setters run, so later reads through it show the new values.
TEST(MessageContentView, OptionsReachThePagesConstants) {
    auto view = MFMessageContentView::create({0, 0, 320, 480});
    auto& constants = view->webViewConstants();
    auto strings = constants.objectForKey("localizedStrings");
    ASSERT_TRUE(strings);
    view->setMessageBlockingReason(2);
    view->setAutomaticallyCollapseQuotedContent(true);
    view->setInitialScale(0.5);
    // Blocking reason 2 turns remote images off and reason 0 turns them on, so the constant is the
    // reverse of the setting. It is written as a number, 0 or 1, while the collapse option reads
    // as true.
    EXPECT_EQ(constants.objectForKey("showRemoteImages")->description(), "0");
    EXPECT_EQ(constants.objectForKey("collapseQuotedContent")->description(), "true");
    EXPECT_EQ(constants.objectForKey("initial-scale")->description(), "0.5");
    view->setMessageBlockingReason(0);
    EXPECT_EQ(constants.objectForKey("showRemoteImages")->description(), "1");
}

} // namespace
} // namespace tessel::quillon
