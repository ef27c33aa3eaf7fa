// Message web views on real WebKit, on an Xvfb display of the program's
// own: a content URL page loads through the factory's views and its
// snapshot shows the body's text pixels and the inline image by content ID;
// pre-allocation, memory warnings and process grouping; a killed web
// process is noticed and the loading controller brings the message back.
#include <gtest/gtest.h>
#include <sched.h>

#include <cairo.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "mail/app/content/mf_message_content_url_protocol.h"
#include "mail/app/content/mf_message_view_controller.h"
#include "mail/app/content/mf_web_view_loading_controller.h"
#include "mail/app/content/mf_wk_web_view_factory.h"
#include "mail/app/shell/mail_app_lifecycle.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/letteraid/letteraid.h"
#include "platform/prefs/prefs.h"
#include "platform/touchviews/tv_application.h"
#include "mail/app/content/tests/webkit/web_view_test_support.h"
#include "platform/webkit/testing/xvfb_display.h"

namespace tessel::quillon {
namespace {


using webkit_tests::runUntil;

using webkit_tests::fixture;

// The load is asked for before the context is handed out, so tests give the controller a context
// whose loading has already been requested.
compose::MFMessageLoadingContextRef loadedContext(const std::string& name) {
    auto c = std::make_shared<compose::MFMessageLoadingContext>(mail::MFMailMessage::messageWithRFC822Data(fixture(name)));
    c->load(true);
    return c;
}

using webkit_tests::webProcesses;

// Base for the tests on a real web view. The helpers are static and keep no state between tests;
// MessageViewWebKitTest builds on the same ones.
class ContentWebViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip raised in SetUp also keeps the test body from running, so the bodies need no
        // display check of their own.
        if (!testing::startWebKitTestDisplay()) GTEST_SKIP() << "no X display (Xvfb) for WebKit";
    }
    // The result is text in JSON form: the number 2 arrives as "2", while a string arrives with
    // its quotes, as in "\"Visible text\"". Compare against the quoted form, or search inside it
    // with find.
    static std::string evaluate(const webkit::WebViewRef& view, const std::string& script) {
        return webkit_tests::evaluate(view, script);
    }
    // Asks for a load and runs until the view's finished count has grown. The count is read before
    // the request, so a load that ends at once is still noticed, and a view that has loaded pages
    // earlier does not pass on its old count. False means the wait ran out.
    static bool loadAndWait(const std::shared_ptr<MFWebViewLoadingController>& c,
                            const compose::MFMessageLoadingContextRef& context) {
        auto before = c->webView()->finishedLoadCount();
        c->requestWebViewLoadWithContext(context);
        return runUntil([&] { return c->webView()->finishedLoadCount() > before; });
    }
    // Stays all zeros when the PNG can't be read, so a missing or half-written file looks like an
    // empty picture and callers that poll simply try again.
    struct Pixels {
        int dark = 0, red = 0, width = 0, height = 0;
    };
    // Dark (text) and pure red pixels of a PNG file.
    static Pixels pixelsOf(const std::filesystem::path& path) {
        Pixels px;
        // On failure cairo returns a surface in an error state, not null; hence the status check,
        // and the destroy at the end that is right in both cases.
        auto* image = cairo_image_surface_create_from_png(path.c_str());
        if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
            px.width = cairo_image_surface_get_width(image);
            px.height = cairo_image_surface_get_height(image);
            // Rows may be padded, so a row is found by the stride and not by width * 4.
            const int stride = cairo_image_surface_get_stride(image);
            const unsigned char* data = cairo_image_surface_get_data(image);
            for (int y = 0; y < px.height; ++y)
                for (int x = 0; x < px.width; ++x) {
                    const unsigned char* p = data + y * stride + x * 4; // B G R A, premultiplied
                    // Over white, as the view tree shows a page whose background is clear.
                    const int white = 255 - p[3];
                    // Mean of the three colours after adding the white that shows through. A clear
                    // pixel (0, 0, 0, alpha 0) gives 765 / 3 = 255 and is not dark; opaque black
                    // gives 0 and is. Without the white term each clear pixel would count as text.
                    // Opaque pure red gives 255 / 3 = 85, just above the limit, so a red picture
                    // does not pass for text.
                    if ((p[0] + p[1] + p[2] + 3 * white) / 3 < 80) ++px.dark;
                    // Uses the stored bytes without the white: a clear pixel has a red byte of 0
                    // and drops out by itself.
                    if (p[2] > 200 && p[1] < 60 && p[0] < 60) ++px.red;
                }
        }
        cairo_surface_destroy(image);
        return px;
    }
    // Snapshots until the page has painted its text (the first frame may
    // follow the load); the PNG stays at `path`.
    static Pixels snapshot(const webkit::WebViewRef& view, const std::filesystem::path& path) {
        // Holds the last picture that could be read. When no attempt reaches the ink limit, the
        // caller gets these numbers and its own expectations fail.
        Pixels px;
        for (int attempt = 0; attempt < 40; ++attempt) {
            bool done = false, ok = false;
            view->takeSnapshotPNG(path, [&](bool success, std::string) {
                ok = success;
                done = true;
            });
            // EXPECT and not ASSERT, because the fatal macros return without a value and this
            // function returns Pixels.
            EXPECT_TRUE(runUntil([&] { return done; }));
            if (ok) {
                px = pixelsOf(path);
                // More than 200 dark pixels is the sign that text has been painted. A page with
                // less ink goes through all 40 attempts, so pages given to this helper need some
                // sizeable dark text.
                if (px.dark > 200) return px;
            }
            // A condition that is never true turns the wait into a pause of a tenth of a second
            // between attempts.
            runUntil([] { return false; }, 0.1);
        }
        return px;
    }
};

// The environment variable is tested first because a path can't be built from a null pointer. The
// PNGs are left in this directory after the run.
std::filesystem::path outputPath(const std::string& name) {
    const char* root = getenv("TESSEL_ROOT");
    return std::filesystem::path(root ? root : "/tmp") / name;
}

TEST_F(ContentWebViewTest, AContentURLPageLoadsAndItsSnapshotShowsTheBodysText) {
    auto controller = MFWebViewLoadingController::make();
    ASSERT_TRUE(controller->webView());
    // The snapshot is expected to measure exactly this, so the size is set before the page is laid
    // out.
    controller->webView()->setSize({400, 300});
    auto context = loadedContext("4-quoted.eml");
    ASSERT_TRUE(loadAndWait(controller, context));
    EXPECT_EQ(controller->webView()->URL(), MFMessageContentURLProtocol::URLForLoadingContext(context)->absoluteString());
    // The URL is asked for a second time here, so one context has to give equal URLs on repeated
    // calls.
    EXPECT_EQ(controller->loadingURL(), MFMessageContentURLProtocol::URLForLoadingContext(context));
    EXPECT_EQ(evaluate(controller->webView(), "document.querySelectorAll('blockquote[type=cite]').length"), "2");
    EXPECT_NE(evaluate(controller->webView(), "document.body.innerText").find("Sounds good to me."), std::string::npos);
    const auto png = outputPath("quoted-message.png");
    auto px = snapshot(controller->webView(), png);
    EXPECT_EQ(px.width, 400);
    EXPECT_EQ(px.height, 300) << "the size the view was given";
    EXPECT_GT(px.dark, 200) << "the body's text pixels in " << png;
    // The copy is made only when the variable is set. It must name an existing directory; a copy
    // from an earlier run is overwritten.
    if (getenv("QUILLON_KEEP_SNAPSHOTS"))
        std::filesystem::copy_file(png, std::string(getenv("QUILLON_KEEP_SNAPSHOTS")) + "/quoted-message.png",
                                   std::filesystem::copy_options::overwrite_existing);
}

// Builds a red PNG in memory, encodes it as base64, and puts it in a multipart message beside the
// HTML that refers to it. The picture then has to come out of the message itself, as no file or
// server holds it.
TEST_F(ContentWebViewTest, AnInlineImageComesByContentID) {
    // A red picture referenced by content ID from the HTML part.
    const std::string png = [] {
        auto* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 40, 40);
        auto* cr = cairo_create(s);
        cairo_set_source_rgb(cr, 1, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        std::string out;
        // Cairo may hand over the PNG in several pieces, so the callback appends. A status other
        // than success would stop the writing.
        cairo_surface_write_to_png_stream(
            s, [](void* closure, const unsigned char* data, unsigned int length) {
                static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
                return CAIRO_STATUS_SUCCESS;
            },
            &out);
        cairo_surface_destroy(s);
        return out;
    }();
    static const char* b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string encoded;
    // Base64, three bytes to four characters. The first PNG bytes 89 50 4E make v = 0x89504E,
    // which splits into 34, 21, 1, 14 and gives "iVBO". One byte left over ends in "==", two in
    // "=".
    for (size_t i = 0; i < png.size(); i += 3) {
        // The casts matter: char may be signed, and a byte such as 0x89 would then be negative,
        // fill the high bits of v and push v >> 18 past the end of the 64-character table.
        uint32_t v = uint8_t(png[i]) << 16 | (i + 1 < png.size() ? uint8_t(png[i + 1]) << 8 : 0) |
                     (i + 2 < png.size() ? uint8_t(png[i + 2]) : 0);
        encoded += b64[v >> 18];
        encoded += b64[(v >> 12) & 63];
        encoded += i + 1 < png.size() ? b64[(v >> 6) & 63] : '=';
        encoded += i + 2 < png.size() ? b64[v & 63] : '=';
        // i moves in steps of 3, so a remainder of 54 marks the 19th group of a 57-byte row: 19 *
        // 4 = 76 characters, the longest base64 line MIME allows.
        if (i % 57 == 54) encoded += "\r\n";
    }
    std::string message =
        "From: a@example.com\r\nSubject: Picture\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/related; boundary=\"r\"\r\n\r\n--r\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
        "<p style='font:bold 40px sans-serif'>Our picture</p><img src=\"cid:red@example.com\" width=40 height=40>\r\n"
        "--r\r\nContent-Type: image/png\r\nContent-ID: <red@example.com>\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
        encoded + "\r\n--r--\r\n";
    auto context = std::make_shared<compose::MFMessageLoadingContext>(
        mail::MFMailMessage::messageWithRFC822Data(std::vector<uint8_t>(message.begin(), message.end())));
    context->load(true);
    auto controller = MFWebViewLoadingController::make();
    ASSERT_TRUE(controller->webView());
    controller->webView()->setSize({400, 300});
    ASSERT_TRUE(loadAndWait(controller, context));
    // The picture may be decoded after the page's load is counted. The expression gives "false"
    // until the image is complete, then its width; an image that failed has width 0, so this times
    // out instead of passing.
    ASSERT_TRUE(runUntil([&] { return evaluate(controller->webView(), "document.images[0].complete && document.images[0].naturalWidth") == "40"; }, 30));
    auto px = snapshot(controller->webView(), outputPath("inline-image.png"));
    // The picture covers 40 * 40 = 1600 pixels and 1440 are asked for, which leaves a tenth for
    // edges that are not pure red.
    EXPECT_GE(px.red, 40 * 40 * 9 / 10) << "the picture's pixels";
    if (getenv("QUILLON_KEEP_SNAPSHOTS"))
        std::filesystem::copy_file(outputPath("inline-image.png"),
                                   std::string(getenv("QUILLON_KEEP_SNAPSHOTS")) + "/inline-image.png",
                                   std::filesystem::copy_options::overwrite_existing);
}

TEST_F(ContentWebViewTest, AMessageCannotShowTheUsersFiles) {
    // A picture on disk the message names by file URL.
    const auto file = outputPath("private.png");
    auto* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 40, 40);
    ASSERT_EQ(cairo_surface_write_to_png(s, file.c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(s);
    const std::string message = "From: a@example.com\r\nSubject: Files\r\nMIME-Version: 1.0\r\n"
                                "Content-Type: text/html; charset=utf-8\r\n\r\n<p>x</p><img id=f src=\"file://" +
                                file.string() + "\">\r\n";
    auto context = std::make_shared<compose::MFMessageLoadingContext>(
        mail::MFMailMessage::messageWithRFC822Data(std::vector<uint8_t>(message.begin(), message.end())));
    context->load(true);
    auto controller = MFWebViewLoadingController::make();
    ASSERT_TRUE(controller->webView());
    ASSERT_TRUE(loadAndWait(controller, context));
    // complete also turns true for an image that failed, so this waits for the outcome whichever
    // it is. The width then tells them apart: 40 if the file had been shown, 0 if not.
    ASSERT_TRUE(runUntil([&] { return evaluate(controller->webView(), "document.getElementById('f').complete") == "true"; }));
    EXPECT_EQ(evaluate(controller->webView(), "document.getElementById('f').naturalWidth"), "0");
}

TEST_F(ContentWebViewTest, AMessagesOwnScriptDoesNotRun) {
    auto controller = MFWebViewLoadingController::make();
    ASSERT_TRUE(controller->webView());
    ASSERT_TRUE(loadAndWait(controller, loadedContext("6-html-script.eml")));
    // The whole text is compared, not searched, so anything a script added to or changed in the
    // visible text would fail here. The test's own evaluate still works in such a page.
    EXPECT_EQ(evaluate(controller->webView(), "document.body.innerText.trim()"), "\"Visible text\"");
}

TEST_F(ContentWebViewTest, PreallocationGivesThreeSparesOnceAndAMemoryWarningDropsThem) {
    MFWKWebViewFactory factory;
    factory.preallocateWebViews();
    ASSERT_EQ(factory.preallocatedWebViewCount(), 3u);
    factory.preallocateWebViews();
    EXPECT_EQ(factory.preallocatedWebViewCount(), 3u) << "a second call does nothing";
    // Views come from the spares first: three become one after a and b, and none after c. The
    // fourth, d, is then made on demand.
    auto a = factory.webView();
    auto b = factory.webView();
    EXPECT_EQ(factory.preallocatedWebViewCount(), 1u);
    auto c = factory.webView();
    EXPECT_EQ(factory.preallocatedWebViewCount(), 0u);
    auto d = factory.webView();
    EXPECT_TRUE(a && b && c && d);
    EXPECT_NE(a, d);
    MFWKWebViewFactory second;
    second.preallocateWebViews();
    // The count is read straight after the post, without running the loop, so the factory has to
    // drop its spares while the notification is being delivered.
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(MailApplicationMemoryWarningNotification);
    EXPECT_FALSE(second.preallocatedWebViewCount());
    EXPECT_TRUE(second.webView()) << "views on demand after the warning";
    // After a warning, a further request for spares leaves the factory with none.
    second.preallocateWebViews();
    EXPECT_FALSE(second.preallocatedWebViewCount());
}

// A message view does not hide what lies under it: what the page leaves
// unpainted is transparent.
TEST_F(ContentWebViewTest, AFactoryViewDrawsOverWhatLiesUnderIt) {
    MFWKWebViewFactory factory;
    auto view = factory.webView();
    ASSERT_TRUE(view);
    const auto before = view->finishedLoadCount();
    view->loadHTMLString("<html><body style='margin:0;height:3000px'>tall</body></html>", "");
    ASSERT_TRUE(runUntil([&] { return view->finishedLoadCount() > before; }));

    // The process ID keeps runs at the same time from writing over each other's picture.
    const auto path = std::filesystem::temp_directory_path() / ("factory-view-" + std::to_string(getpid()) + ".png");
    // Outside the range of a byte, so "alpha -1" in the failure message means that no picture was
    // ever read.
    int alpha = -1;
    // The condition takes a fresh snapshot on each try, with a wait of its own inside, because the
    // first frames may come before the page has settled.
    ASSERT_TRUE(runUntil([&] {
        bool done = false, ok = false;
        view->takeSnapshotPNG(path, [&](bool success, std::string) {
            ok = success;
            done = true;
        });
        if (!runUntil([&] { return done; }) || !ok) return false;
        auto* image = cairo_image_surface_create_from_png(path.c_str());
        if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
            const int stride = cairo_image_surface_get_stride(image);
            // Alpha is the last of a pixel's four bytes, here at column 200 of row 200. The
            // picture must therefore be more than 200 pixels in both directions.
            alpha = cairo_image_surface_get_data(image)[200 * stride + 200 * 4 + 3];
        }
        cairo_surface_destroy(image);
        return alpha == 0;
    })) << "alpha " << alpha;
    // With an error code, remove does not throw when the file is missing.
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

// The maximum follows the processors the program may run on: held to two
// here, so that the case starts a few web processes, not one per processor
// of the machine.
TEST_F(ContentWebViewTest, ViewsBeyondTheMaximumShareProcesses) {
    cpu_set_t all, two;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    CPU_ZERO(&two);
    // Takes the first two processors from the allowed set and not simply 0 and 1, which may be
    // outside it: from {4, 5, 6} it keeps {4, 5}. The machine has to allow at least two.
    for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < 2; ++cpu)
        if (CPU_ISSET(cpu, &all)) CPU_SET(cpu, &two), ++kept;
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
    // Puts the processor set back when the test ends, also when an ASSERT returns early; otherwise
    // later tests would run on two processors. It is declared before the factory and the views, so
    // it is destroyed after them.
    struct Restore {
        cpu_set_t set;
        ~Restore() { sched_setaffinity(0, sizeof set, &set); }
    } restore{all};
    // Web processes of earlier cases may still be ending: only those this
    // case starts count.
    const auto earlier = webProcesses();
    MFWKWebViewFactory factory;
    const auto maximum = factory.maximumProcessCount();
    EXPECT_EQ(maximum, 2u);
    std::vector<webkit::WebViewRef> views;
    // With a maximum of 2 this makes five views, so at least three have to join a process group
    // that exists already.
    for (unsigned i = 0; i < maximum + 3; ++i) views.push_back(factory.webView());
    EXPECT_EQ(factory.webProcessGroupCount(), maximum);
    auto context = loadedContext("1-alternative.eml");
    auto url = MFMessageContentURLProtocol::URLForLoadingContext(context);
    for (auto& v : views) v->loadRequest({url, nullptr});
    ASSERT_TRUE(runUntil([&] {
        for (auto& v : views)
            if (v->finishedLoadCount() == 0) return false;
        return true;
    }, 120));
    size_t started = 0;
    // Adds 1 for each process ID that was not there at the start. The check is an upper bound,
    // since fewer processes would also respect the maximum.
    for (pid_t p : webProcesses()) started += earlier.count(p) == 0;
    EXPECT_LE(started, maximum + 0u);
    // Drops all views but the first. The group count follows at once: a group lasts only as long
    // as a view uses it.
    views.resize(1);
    EXPECT_EQ(factory.webProcessGroupCount(), 1u);
}

TEST_F(ContentWebViewTest, AKilledWebProcessIsNoticedAndSlappingShowsTheMessageAgain) {
    auto controller = MFWebViewLoadingController::make();
    ASSERT_TRUE(controller->webView());
    auto context = loadedContext("3-latin1.eml");
    ASSERT_TRUE(loadAndWait(controller, context));
    int deaths = 0;
    controller->webView()->setWebProcessTerminatedHandler([&](webkit::WebProcessTerminationReason) { ++deaths; });
    // Kills all the web processes found, which needs no knowledge of which one serves this view.
    for (pid_t p : webProcesses()) kill(p, SIGKILL);
    ASSERT_TRUE(runUntil([&] { return deaths > 0; }));
    // Read after the death and before the slap, so that only a load finished from here on counts.
    auto before = controller->webView()->finishedLoadCount();
    controller->slapWebView();
    ASSERT_TRUE(runUntil([&] { return controller->webView()->finishedLoadCount() > before; }));
    // The text comes back as UTF-8, where the é is the two bytes C3 A9.
    EXPECT_NE(evaluate(controller->webView(), "document.body.innerText").find("Caf\xC3\xA9"), std::string::npos);
}

TEST_F(ContentWebViewTest, InternalDeviceQueryItemsStillFindTheMessage) {
    // The preference is set and synchronized before the controller exists, so it is in place when
    // the URL is built.
    auto domain = prefs::Domain::open(letteraid::kLetterAidDomain);
    ASSERT_TRUE(domain.ok());
    ASSERT_TRUE((*domain)->setValue(letteraid::kLetterAidInternalDeviceKey, prim::Boolean::get(true)).ok());
    ASSERT_TRUE((*domain)->synchronize().ok());
    auto controller = MFWebViewLoadingController::make();
    auto context = loadedContext("4-quoted.eml");
    ASSERT_TRUE(loadAndWait(controller, context));
    // Removed before the expectations, so that a failing one does not leave it set for later
    // tests. The URL checked below is the one already recorded by the load.
    ASSERT_TRUE((*domain)->removeValue(letteraid::kLetterAidInternalDeviceKey).ok());
    ASSERT_TRUE((*domain)->synchronize().ok());
    const auto url = controller->loadingURL()->absoluteString();
    // In the query the angle brackets are percent-escaped, while the space of "Re: Plans" becomes
    // an underscore and the colon and @ stay as they are. The pid is that of this program, not of
    // the web process.
    EXPECT_NE(url.find("?message-id=%3Cquote@example.com%3E&subject=Re:_Plans&pid=" + std::to_string(getpid())),
              std::string::npos)
        << url;
    EXPECT_EQ(controller->webView()->remoteInspectionName(), "(<quote@example.com>) Re: Plans");
    EXPECT_NE(evaluate(controller->webView(), "document.body.innerText").find("Sounds good"), std::string::npos);
}

TEST_F(ContentWebViewTest, SlappingBeforeAnyLoadReloads) {
    auto controller = MFWebViewLoadingController::make();
    ASSERT_TRUE(controller->webView());
    EXPECT_FALSE(controller->loadingURL());
    // With no message requested yet there is no URL to go back to, and slapping must not invent
    // one.
    controller->slapWebView();
    EXPECT_FALSE(controller->loadingURL());
    // Loading without showing gives the page the message's address only.
    auto context = loadedContext("4-quoted.eml");
    auto before = controller->webView()->finishedLoadCount();
    controller->requestWebViewLoadWithoutShowingMessageWithContext(context);
    ASSERT_TRUE(runUntil([&] { return controller->webView()->finishedLoadCount() > before; }));
    EXPECT_EQ(controller->loadingURL(), MFMessageContentURLProtocol::URLForLoadingContext(context));
    // The load has finished and the URL is recorded, yet the body is empty: the two quotes are an
    // empty string in JSON form. The script allows for a document without a body.
    EXPECT_EQ(evaluate(controller->webView(), "document.body ? document.body.innerText : ''"), "\"\"");
}

// ---- The message view controller's content view on real WebKit ----

class HeightDelegate : public MFMessageViewControllerDelegate {
public:
    // Keeps the whole sequence of reports, not just the latest. Heights may be reported more than
    // once for a message, so tests read the last entry.
    void messageViewControllerDidFinishRenderingWithHeight(MFMessageViewController&, double h) override { heights.push_back(h); }
    void messageViewControllerDidFinishFirstPaint(MFMessageViewController&) override { ++paints; }
    void messageViewControllerDidChangeSelectedHTML(MFMessageViewController&, const std::string& html) override {
        selections.push_back(html);
    }
    void messageViewControllerContentViewWillBeginZooming(MFMessageViewController&) override { ++zoomBegins; }
    void messageViewControllerContentViewDidEndZoomingMessageWithOffset(MFMessageViewController&, tv::TVPoint offset) override {
        zoomEnds.push_back(offset);
    }
    int zoomBegins = 0;
    std::vector<tv::TVPoint> zoomEnds;
    std::vector<double> heights;
    std::vector<std::string> selections;
    int paints = 0;
};

// Adds a message view controller with a recording delegate. Tests put a message in with show() and
// then look at the content view and at what the delegate heard.
class MessageViewWebKitTest : public ContentWebViewTest {
protected:
    void SetUp() override {
        ContentWebViewTest::SetUp();
        // The skip returns from the base SetUp only. Without this check the code below would go on
        // to build a web view with no display.
        if (IsSkipped()) return;
        delegate = std::make_shared<HeightDelegate>();
        controller = std::make_shared<MFMessageViewController>();
        controller->setDelegate(delegate);
        content = controller->messageContentView();
        // Sized and laid out before a message is set, so that the page is laid out at 400 wide
        // from the start; the measured height depends on that width.
        content->setFrame({0, 0, 400, 600});
        content->layoutIfNeeded();
    }
    // Returns once content is visible and has a height. For a second message the state of the
    // first must be cleared beforehand, or the condition would hold at once. A failed ASSERT here
    // leaves this helper, not the calling test.
    void show(const compose::MFMessageLoadingContextRef& context) {
        controller->setMessageLoadingContext(context);
        ASSERT_TRUE(runUntil([&] { return content->hasVisibleContent() && content->contentHeight() > 0; }));
    }
    std::string bodyText() { return evaluate(content->webView(), "document.body ? document.body.innerText : ''"); }
    // Declared first and so released last, after the content view and the controller that report
    // to it.
    std::shared_ptr<HeightDelegate> delegate;
    MFMessageViewControllerRef controller;
    MFMessageContentViewRef content;
};

TEST_F(MessageViewWebKitTest, AMessagesBodyLoadsItsHeightIsReportedAndItsPictureShows) {
    ASSERT_TRUE(content->webView());
    show(loadedContext("4-quoted.eml"));
    EXPECT_NE(bodyText().find("Sounds good to me."), std::string::npos);
    EXPECT_EQ(delegate->paints, 1);
    ASSERT_FALSE(delegate->heights.empty());
    // The reported height covers header and body together; contentHeight() is the body alone.
    EXPECT_DOUBLE_EQ(delegate->heights.back(), content->headerHeight() + content->contentHeight());
    EXPECT_GT(content->contentHeight(), 20) << "a few lines of text";
    EXPECT_LT(content->contentHeight(), 2000);
    EXPECT_EQ(content->webView()->size().width, 400) << "the page is laid out at the view's width";
    // The view tree shows the page's picture under the header, with ink in
    // it. A picture taken while the page was still being measured gives way
    // to one at the page's own height.
    ASSERT_TRUE(runUntil([&] {
        // No path yet, or a file that can't be read, gives a height of 0 and another try. The
        // height is cut to whole pixels in the same way as in the check below.
        const auto path = content->bodyPictureView()->picturePath();
        return !path.empty() && pixelsOf(path).height == static_cast<int>(content->contentHeight());
    })) << "no picture at the page's height";
    const auto picture = content->bodyPictureView()->picturePath();
    ASSERT_FALSE(picture.empty());
    const auto px = pixelsOf(picture);
    EXPECT_EQ(px.width, 400);
    EXPECT_EQ(px.height, static_cast<int>(content->contentHeight())) << "the page at its own height";
    EXPECT_GT(px.dark, 100) << picture;
    EXPECT_EQ(content->bodyPictureView()->frame().minY(), content->headerHeight());
    EXPECT_FALSE(content->isLoadingIndicatorVisible());
}

// Two fingers on a message's body in a window zoom it: the delegate hears
// the zoom begin and end, the body's picture is drawn at the scale under
// the header, and the message's height at the scale is reported once the
// fingers lift; the scale stays within 1 and 5.
TEST_F(MessageViewWebKitTest, TwoFingersOnTheBodyZoomItWithinItsRange) {
    auto window = std::make_shared<tv::TVWindow>(tv::TVRect(0, 0, 400, 600));
    window->makeKeyAndVisible();
    window->addSubview(content);
    show(loadedContext("4-quoted.eml"));
    window->layoutIfNeeded();
    const double header = content->headerHeight(), body = content->contentHeight();
    const tv::TVRect atRest = content->bodyPictureView()->frame();
    ASSERT_EQ(atRest, (tv::TVRect{0, header, 400, body}));
    tv::TVEventInjector fingers(window);
    // The second finger moves away from the first until they are `spread` apart.
    auto pinch = [&](double spread) {
        const double y = header + body / 2;
        auto first = fingers.touchDown({100, y});
        auto second = fingers.touchDown({200, y});
        fingers.touchMove(second, {100 + spread / 2, y});
        fingers.touchMove(second, {100 + spread, y});
        fingers.touchUp(first);
        fingers.touchUp(second);
        fingers.flush();
        window->layoutIfNeeded();
    };
    // The cases build on each other, so their order matters: 1 * 2 = 2; then 2 * 4 = 8, held to 5;
    // then 5 * 0.1 = 0.5, raised to 1.
    struct Case {
        double spread, scale;
    } const cases[] = {{200, 2}, {400, 5}, {10, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spread);
        // Taken before each pinch, so the checks show that one gesture gives exactly one begin and
        // one end.
        const int begins = delegate->zoomBegins;
        const size_t ends = delegate->zoomEnds.size();
        pinch(c.spread);
        EXPECT_EQ(delegate->zoomBegins, begins + 1);
        ASSERT_EQ(delegate->zoomEnds.size(), ends + 1);
        ASSERT_FALSE(delegate->heights.empty());
        // Only the body scales. With a header of 80 and a body of 200, a scale of 2 would give 80
        // + 400 = 480.
        EXPECT_DOUBLE_EQ(delegate->heights.back(), header + body * c.scale);
        const tv::TVRect picture = content->bodyPictureView()->frame();
        EXPECT_DOUBLE_EQ(picture.width(), 400 * c.scale);
        EXPECT_DOUBLE_EQ(picture.height(), body * c.scale);
        EXPECT_DOUBLE_EQ(picture.minY(), header) << "the body's top back under the header";
        // Together these keep the page covering the full width: at scale 2 the picture is 800
        // wide, so its left edge may lie from -400 to 0.
        EXPECT_LE(picture.minX(), 0);
        EXPECT_GE(picture.maxX(), 400) << "no gap beside the zoomed page";
    }
    // The last case ends at scale 1, so the frame has to match the starting one exactly, without
    // leftover offset.
    EXPECT_EQ(content->bodyPictureView()->frame(), atRest);
    // The content view belongs to the fixture and the window to this test, so the two are parted
    // before the window goes.
    content->removeFromSuperview();
    window->setHidden(true);
}

TEST_F(MessageViewWebKitTest, AReusedControllerShowsTheNewMessage) {
    show(loadedContext("4-quoted.eml"));
    // A copy of the path, still usable once the view has moved on to another picture.
    const auto firstPicture = content->bodyPictureView()->picturePath();
    // Has to come between the two messages: it clears the first so that show() waits for the
    // second.
    controller->prepareForReuse();
    show(loadedContext("3-latin1.eml"));
    const auto text = bodyText();
    EXPECT_NE(text.find("Caf\xC3\xA9"), std::string::npos) << text;
    EXPECT_EQ(text.find("Sounds good to me."), std::string::npos);
    EXPECT_NE(content->bodyPictureView()->picturePath(), firstPicture);
    EXPECT_FALSE(std::filesystem::exists(firstPicture)) << "the old picture is gone";
    // One first paint per message, so reuse starts the count for a message afresh.
    EXPECT_EQ(delegate->paints, 2);
}

TEST_F(MessageViewWebKitTest, AFailedLoadShowsTheErrorPage) {
    // Known to the library but not downloaded: no body to show.
    show(std::make_shared<compose::MFMessageLoadingContext>(std::make_shared<mail::MFMailMessage>()));
    EXPECT_NE(bodyText().find("This message has not been downloaded from the server."), std::string::npos);
    EXPECT_TRUE(content->hasVisibleContent());
}

TEST_F(MessageViewWebKitTest, ScriptMessagesOfItsOwnPageOnlyReachTheDelegate) {
    show(loadedContext("4-quoted.eml"));
    // The ", 1" makes the script's own result a plain number instead of whatever postMessage
    // returns. The message itself arrives separately, hence the wait.
    evaluate(content->webView(), "window.webkit.messageHandlers.TextSelected.postMessage('<b>Sounds</b>'), 1");
    ASSERT_TRUE(runUntil([&] { return !delegate->selections.empty(); }));
    EXPECT_EQ(content->selectedHTML(), "<b>Sounds</b>");
    EXPECT_EQ(delegate->selections, std::vector<std::string>{"<b>Sounds</b>"});
    // The same message from another view's page is not this view's.
    auto other = MFWebViewLoadingController::make();
    // Called directly, with the body in JSON form. The first call has a known name but another
    // view; the second has the right view but an unknown name. Either mismatch is enough for the
    // message to be dropped.
    content->didReceiveScriptMessage(other->webView().get(), "TextSelected", "\"<i>x</i>\"");
    content->didReceiveScriptMessage(content->webView().get(), "NotAHandler", "\"<i>x</i>\"");
    EXPECT_EQ(content->selectedHTML(), "<b>Sounds</b>");
    // Script calls answer through futures; a thrown exception fails one.
    auto sum = content->_executeJavaScriptExpression("1 + 1");
    ASSERT_TRUE(runUntil([&] { return sum.isFinished(); }));
    EXPECT_EQ(sum.result().value(), std::optional<std::string>("2"));
    auto failed = content->_executeJavaScriptMethodArguments("no_such_function");
    ASSERT_TRUE(runUntil([&] { return failed.isFinished(); }));
    EXPECT_FALSE(failed.result());
}

TEST_F(MessageViewWebKitTest, TwoCrashesReloadTheThirdShowsTheProblemPageAndLaterOnesOnlyLog) {
    show(loadedContext("3-latin1.eml"));
    for (uint64_t crash = 1; crash <= 4; ++crash) {
        SCOPED_TRACE(crash);
        // Read before the kill, so a reload that follows quickly is not missed.
        const auto loads = content->webView()->finishedLoadCount();
        for (pid_t p : webProcesses()) kill(p, SIGKILL);
        ASSERT_TRUE(runUntil([&] { return content->webProcessCrashCount() == crash; }));
        // Crashes 1 and 2 bring the message back and crash 3 loads the problem page. Waiting for
        // that load before the next round ensures there is a new process to kill, so the crash
        // count rises by one per round.
        if (crash <= 3) {
            ASSERT_TRUE(runUntil([&] { return content->webView()->finishedLoadCount() > loads; }));
            const auto text = bodyText();
            if (crash < 3) EXPECT_NE(text.find("Caf\xC3\xA9"), std::string::npos) << text;
            else EXPECT_NE(text.find("This message caused a problem repeatedly"), std::string::npos) << text;
        } else {
            // Nothing reloads: the page stays gone until the next load request.
            EXPECT_FALSE(runUntil([&] { return content->webView()->finishedLoadCount() > loads; }, 1.5));
        }
    }
}

} // namespace
} // namespace tessel::quillon
