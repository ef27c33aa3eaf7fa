// The web engine layer against real WebKitGTK on an Xvfb display of the
// test's own: custom schemes answered by URL protocols, page scripts off
// while user scripts and script message handlers work, snapshots with the
// page's pixels, navigation decisions, and a web process that dies.
#include <gtest/gtest.h>

#include <cstdlib>

#include <cairo.h>
#include <glib.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <fstream>
#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "platform/webkit/testing/web_processes.h"
#include "platform/webkit/testing/xvfb_display.h"
#include "platform/foundation/gnd_keyed_archiver.h"
#include "platform/webkit/webkit.h"

namespace tessel::webkit {
namespace {

// Pages of the scheme "x-test-page": the path names the page.
class TestPageProtocol : public gnd::GndURLProtocol {
public:
    using gnd::GndURLProtocol::GndURLProtocol;
    // Keyed by what follows the scheme, so "x-test-page:hello" finds "hello". The map lives as
    // long as the program and is shared by the cases: a page stays after its test, and storing the
    // same name again replaces it.
    static std::map<std::string, std::string>& pages() {
        static std::map<std::string, std::string> p;
        return p;
    }
    static const ClassRef& protocolClass() {
        static const ClassRef cls = std::make_shared<const Class>(Class{
            "TestPageProtocol",
            [](const gnd::GndURLRequest& r) { return r.URL && r.URL->scheme() == "x-test-page"; },
            [](const gnd::GndURLRequest& r, const gnd::GndCachedURLResponse*, gnd::GndURLProtocolClientRef c)
                -> std::shared_ptr<gnd::GndURLProtocol> { return std::make_shared<TestPageProtocol>(r, std::move(c)); }});
        return cls;
    }
    // A name that is not in pages() fails at once on the calling thread; a known one is answered
    // from a thread of its own.
    void startLoading() override {
        auto it = pages().find(request().URL->path());
        if (it == pages().end()) {
            client()->didFailWithError(*this, gnd::GndURLError(gnd::GndURLErrorResourceUnavailable, request().URL));
            return;
        }
        // Copied before the thread starts, so that thread never touches pages(), which a later
        // loadPage may be changing.
        std::vector<uint8_t> data(it->second.begin(), it->second.end());
        // From another thread, as the URL-loading system's protocols answer.
        auto self = shared_from_this();
        // The captured self keeps the protocol alive until the last client call, as nobody joins
        // this thread. The order matters: the response with its length first, then the data, then
        // the finish.
        std::thread([self, data] {
            gnd::GndURLResponse r{self->request().URL, "text/html", static_cast<int64_t>(data.size()), "utf-8"};
            self->client()->didReceiveResponse(*self, r, gnd::GndURLCacheStoragePolicy::NotAllowed);
            self->client()->didLoadData(*self, data);
            self->client()->didFinishLoading(*self);
        }).detach();
    }
    void stopLoading() override {}
};

// Requests of the scheme "x-test-silent": never answered; records the
// time-out each request carried and whether it was stopped.
class SilentProtocol : public gnd::GndURLProtocol {
public:
    using gnd::GndURLProtocol::GndURLProtocol;
    static std::vector<double>& timeouts() {
        static std::vector<double> t;
        return t;
    }
    static int& stopped() {
        static int n = 0;
        return n;
    }
    static const ClassRef& protocolClass() {
        static const ClassRef cls = std::make_shared<const Class>(Class{
            "SilentProtocol", [](const gnd::GndURLRequest& r) { return r.URL && r.URL->scheme() == "x-test-silent"; },
            [](const gnd::GndURLRequest& r, const gnd::GndCachedURLResponse*, gnd::GndURLProtocolClientRef c)
                -> std::shared_ptr<gnd::GndURLProtocol> { return std::make_shared<SilentProtocol>(r, std::move(c)); }});
        return cls;
    }
    // Notes the time-out and returns without a word to the client, which leaves the load open
    // until the time-out ends it.
    void startLoading() override { timeouts().push_back(request().timeoutInterval); }
    void stopLoading() override { ++stopped(); }
};

// The program's display and WebKit, with the test pages' scheme on one
// process pool; null without a display.
WebContextRef pool() {
    // Runs once, and a null result is kept too, so without a display every later case is skipped
    // quickly instead of waiting for Xvfb again. The display and WebKit come first, since the pool
    // needs both; the schemes are then registered on the pool that all the views here share.
    static WebContextRef shared = [] {
        if (!testing::startWebKitTestDisplay()) return WebContextRef();
        gnd::GndURLProtocol::registerClass(TestPageProtocol::protocolClass());
        gnd::GndURLProtocol::registerClass(SilentProtocol::protocolClass());
        WebContextRef p = WebContext::create({});
        p->registerSchemeForCustomProtocol("x-test-page");
        // Half a second: the time-out case reads this number back from the request and measures it
        // as 500 ms.
        p->registerSchemeForCustomProtocol("x-test-silent", 0.5);
        return p;
    }();
    return shared;
}

// Runs the main loop until the condition holds or the time is up, and says which. Callbacks of the
// engine arrive through this loop, so a test that waited in another way would not see them. A
// condition that is always false, as in runUntil([] { return false; }, 0.2), just lets the loop
// work for 200 ms.
bool runUntil(const std::function<bool()>& condition, double seconds = 60) {
    return runloop::RunLoop::main().runUntil(condition, std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
}

class WebViewTest : public ::testing::Test {
protected:
    // A skip in SetUp also keeps the test's body from running, so the bodies can use pool()
    // without checking it.
    void SetUp() override {
        if (!pool()) GTEST_SKIP() << "no X display (Xvfb) for WebKit";
    }
    // The size of 400 by 300 is what the snapshot tests count on. A related view makes the new one
    // share its web process; null leaves the view on its own.
    WebViewRef makeView(WebViewRef related = nullptr) {
        WebViewConfiguration c;
        c.processPool = pool();
        c.relatedView = std::move(related);
        return WebView::create(c, {400, 300});
    }
    // The count is taken before the request, so a load finished earlier cannot pass for this one.
    // A failed ASSERT here leaves this helper only: the calling test is marked as failed but goes
    // on.
    static void loadPage(const WebViewRef& view, const std::string& name, const std::string& html) {
        TestPageProtocol::pages()[name] = html;
        auto before = view->finishedLoadCount();
        view->loadRequest({gnd::GndURL::URLWithString("x-test-page:" + name), nullptr});
        ASSERT_TRUE(runUntil([&] { return view->finishedLoadCount() > before; })) << name;
    }
    // Turns the asynchronous evaluation into a plain call by running the loop until the answer is
    // in. Results are JSON, so a string comes back with its quotes: the title Before is
    // "\"Before\"". An exception in the script becomes text that starts with "error: ", and
    // without an answer in time the expectation fails and the result is empty.
    static std::string evaluate(const WebViewRef& view, const std::string& script) {
        std::optional<std::string> result;
        bool done = false;
        view->evaluateJavaScript(script, [&](std::optional<std::string> json, std::string error) {
            result = json ? *json : "error: " + error;
            done = true;
        });
        EXPECT_TRUE(runUntil([&] { return done; }));
        return result.value_or("");
    }
};

std::set<pid_t> webProcesses() { return tessel::testing::childWebProcesses(); }

// The pump alone: GLib timeouts, idles and work handed over from other
// threads run from the main run loop, no display needed.
TEST(GLibRunLoopPump, GLibSourcesRunFromTheMainRunLoop) {
    attachGLibToRunLoop();
    attachGLibToRunLoop(); // once per loop
    int timeouts = 0;
    std::atomic<int> invoked{0};
    auto start = std::chrono::steady_clock::now();
    // The callback asks to be called again while the count is below 3: it returns true at 1 and 2
    // and false at 3, upon which GLib drops the source. That makes three periods of 50 ms, the 150
    // ms checked below.
    g_timeout_add(50, +[](gpointer data) -> gboolean { return ++*static_cast<int*>(data) < 3; }, &timeouts);
    std::thread other([&] {
        g_main_context_invoke(nullptr, +[](gpointer data) -> gboolean {
            ++*static_cast<std::atomic<int>*>(data);
            return G_SOURCE_REMOVE;
        }, &invoked);
    });
    other.join();
    ASSERT_TRUE(runUntil([&] { return timeouts == 3 && invoked == 1; }, 30));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150)) << "three 50 ms periods";
    // Nothing runs again once the sources are done.
    runUntil([] { return false; }, 0.2);
    EXPECT_EQ(timeouts, 3);
    EXPECT_EQ(invoked, 1);
}

TEST_F(WebViewTest, ASchemePageLoadsThroughItsURLProtocolWithoutThePagesScripts) {
    auto view = makeView();
    loadPage(view, "hello",
             "<html><head><title>Before</title></head><body><p id=t>Hello from the protocol</p>"
             "<script>document.title = 'After'</script></body></html>");
    EXPECT_EQ(view->URL(), "x-test-page:hello");
    EXPECT_EQ(evaluate(view, "document.getElementById('t').textContent"), "\"Hello from the protocol\"");
    // The page's script would have set After. That this line can read the title at all shows that
    // scripts evaluated from our side still run.
    EXPECT_EQ(evaluate(view, "document.title"), "\"Before\"") << "the page's own script must not run";
    // rfind with position 0 can match only at the start, so this tests for a prefix; the engine's
    // wording after it is left open.
    EXPECT_EQ(evaluate(view, "throw new Error('boom')").rfind("error:", 0), 0u);

    // A page the protocol has not: the load fails, with the protocol's error.
    std::string failed;
    view->setLoadFailedHandler([&](const std::string& url, const std::string&) { failed = url; });
    // Nothing stored a page named "missing", so TestPageProtocol answers with didFailWithError,
    // which has to come out at the handler together with the URL that was asked for.
    view->loadRequest({gnd::GndURL::URLWithString("x-test-page:missing"), nullptr});
    EXPECT_TRUE(runUntil([&] { return !failed.empty(); }));
    EXPECT_EQ(failed, "x-test-page:missing");
}

TEST_F(WebViewTest, UserScriptsRunAtDocumentStartAndPostToTheirHandlers) {
    WebViewConfiguration c;
    c.processPool = pool();
    // The script posts document.readyState to prove when it ran: "loading" means that the document
    // was still being parsed.
    c.userScripts = {{"window.webkit.messageHandlers.MCVLog.postMessage({phase: document.readyState, n: 1});", true, true}};
    auto view = WebView::create(c, {400, 300});
    std::vector<std::string> logs, errors;
    // The handlers are added before the page is loaded, because the user script posts during the
    // load and needs MCVLog to exist by then.
    view->addScriptMessageHandler("MCVLog", [&](const std::string& json) { logs.push_back(json); });
    view->addScriptMessageHandler("MCVError", [&](const std::string& json) { errors.push_back(json); });
    loadPage(view, "scripted", "<html><body>x</body></html>");
    ASSERT_TRUE(runUntil([&] { return !logs.empty(); }));
    // The object crosses from the page to us serialized, which does not
    // keep the order of its keys: compare what it holds.
    EXPECT_EQ(nlohmann::json::parse(logs.front(), nullptr, false), (nlohmann::json{{"phase", "loading"}, {"n", 1}}))
        << logs.front();
    // MCVError has had no message so far. Posting from an evaluated script shows that handlers are
    // reachable after the load as well, and that a plain string arrives as JSON, in quotes.
    evaluate(view, "window.webkit.messageHandlers.MCVError.postMessage('bad')");
    ASSERT_TRUE(runUntil([&] { return !errors.empty(); }));
    EXPECT_EQ(errors.front(), "\"bad\"");
}

// A view given a default face draws text the page names no font for, and
// its sans-serif text, in that face.
TEST_F(WebViewTest, TextWithoutAFontTakesTheConfiguredFace) {
    // The same words four times in inline spans, so that a difference in width can come only from
    // the face they are drawn in.
    const std::string page =
        "<html><body><span id=plain>Confirmed for the 10th, signed</span><br>"
        "<span id=sans style='font-family:sans-serif'>Confirmed for the 10th, signed</span><br>"
        "<span id=inter style='font-family:Inter'>Confirmed for the 10th, signed</span><br>"
        "<span id=dejavu style='font-family:\"DejaVu Sans\"'>Confirmed for the 10th, signed</span></body></html>";
    WebViewConfiguration c;
    c.processPool = pool();
    c.defaultFontFamily = "Inter";
    auto view = WebView::create(c, {400, 300});
    loadPage(view, "face", page);
    // Gives the width as the JSON text of the number. Comparing these texts asks for exactly equal
    // widths, which the same words in the same face and size have.
    const auto width = [&](const char* id) {
        return evaluate(view, std::string("document.getElementById('") + id + "').getBoundingClientRect().width");
    };
    // If both named faces drew the words equally wide, for instance because neither is installed
    // and both fall back to a third, the two comparisons below would prove nothing. The case
    // therefore stops here.
    ASSERT_NE(width("inter"), width("dejavu")) << "the two faces cannot be told apart here";
    EXPECT_EQ(width("plain"), width("inter"));
    EXPECT_EQ(width("sans"), width("inter"));
}

TEST_F(WebViewTest, ASnapshotShowsThePagesTextPixels) {
    auto view = makeView();
    loadPage(view, "text",
             "<html><body style='margin:0;background:#fff'><div style='font:bold 64px sans-serif;color:#000'>"
             "Snapshot</div></body></html>");
    auto path = std::filesystem::path(getenv("TESSEL_ROOT") ? getenv("TESSEL_ROOT") : "/tmp") / "snapshot.png";
    bool done = false, ok = false;
    std::string error;
    // The first frame may come a little after the load.
    for (int attempt = 0; attempt < 20 && !ok; ++attempt) {
        // Without this reset the wait below would end at once on the answer to the attempt before.
        done = false;
        view->takeSnapshotPNG(path, [&](bool success, std::string e) {
            ok = success;
            error = e;
            done = true;
        });
        ASSERT_TRUE(runUntil([&] { return done; }));
        if (!ok) continue;
        auto* image = cairo_image_surface_create_from_png(path.c_str());
        ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
        const int w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
        // A row may be longer in memory than its pixels need, so rows are stepped by the stride
        // and not by w * 4.
        const int stride = cairo_image_surface_get_stride(image);
        const unsigned char* data = cairo_image_surface_get_data(image);
        int dark = 0, light = 0, darkBelowText = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const unsigned char* p = data + y * stride + x * 4;
                // The mean of the three colour bytes serves as brightness and does not depend on
                // their order. Below 64 counts as ink and above 240 as paper; the grey edges of
                // smoothed letters fall between and count as neither.
                const int lum = (p[0] + p[1] + p[2]) / 3;
                if (lum < 64) {
                    ++dark;
                    // One line of 64 px text at the top of the page ends well above row 120, so
                    // ink further down would not belong to it.
                    if (y > 120) ++darkBelowText;
                } else if (lum > 240) {
                    ++light;
                }
            }
        cairo_surface_destroy(image);
        EXPECT_EQ(w, 400);
        EXPECT_EQ(h, 300);
        // So little ink means that the text is not in the picture yet, although the snapshot
        // itself succeeded. Setting ok back to false keeps the loop going, and if all 20 attempts
        // stay blank the check after the loop fails.
        if (dark < 500) {
            ok = false; // not painted yet
            runUntil([] { return false; }, 0.1);
            continue;
        }
        // More than 60000 of the 120000 pixels must be light, which a picture that is dark or
        // transparent throughout would not reach.
        EXPECT_GT(light, w * h / 2) << "a white page";
        EXPECT_EQ(darkBelowText, 0) << "the text is one line at the top";
    }
    EXPECT_TRUE(ok) << error;
}

TEST_F(WebViewTest, NavigationsThePolicyRefusesDoNotHappen) {
    auto view = makeView();
    std::vector<std::string> asked;
    // Notes every URL it is asked about and allows those that begin with "x-test-page:". The
    // page's own load passes through here too, so the click on the link is the second question,
    // which is why the test waits for two.
    view->setNavigationPolicy([&](const std::string& url, bool) {
        asked.push_back(url);
        return url.rfind("x-test-page:", 0) == 0;
    });
    loadPage(view, "links", "<html><body><a id=a href='https://example.invalid/away'>away</a></body></html>");
    evaluate(view, "document.getElementById('a').click()");
    ASSERT_TRUE(runUntil([&] { return asked.size() >= 2; }));
    EXPECT_EQ(asked.back(), "https://example.invalid/away");
    // The policy has been asked, but a navigation that went ahead regardless would take a moment
    // to show in URL(); these 200 ms give it that time.
    runUntil([] { return false; }, 0.2);
    EXPECT_EQ(view->URL(), "x-test-page:links");
}

TEST_F(WebViewTest, APageCannotRefreshItselfAway) {
    auto view = makeView();
    std::string failed;
    loadPage(view, "refresh",
             "<html><head><meta http-equiv=refresh content='0; url=x-test-page:elsewhere'></head><body>stay</body></html>");
    // The target has to exist: a refresh that was followed would then really load and change both
    // the URL and the text checked below.
    TestPageProtocol::pages()["elsewhere"] = "<html><body>moved</body></html>";
    // The refresh is due at once; a few passes of the loop give it its chance.
    runUntil([] { return false; }, 0.5);
    EXPECT_EQ(view->URL(), "x-test-page:refresh");
    EXPECT_EQ(evaluate(view, "document.body.textContent"), "\"stay\"");
    // A view that allows refreshes follows it.
    WebViewConfiguration c;
    c.processPool = pool();
    c.allowsMetaRefresh = true;
    auto follows = WebView::create(c, {400, 300});
    // The same page in a view with the setting on does move, which shows that the markup works and
    // that the setting is what held the first view back. Waiting for the finished load as well as
    // the URL makes sure that the target was loaded and not just begun.
    follows->loadRequest({gnd::GndURL::URLWithString("x-test-page:refresh"), nullptr});
    EXPECT_TRUE(runUntil([&] { return follows->URL() == "x-test-page:elsewhere" && follows->finishedLoadCount() > 0; }));
    // A reload of ours is not a refresh.
    auto before = view->finishedLoadCount();
    view->reload();
    EXPECT_TRUE(runUntil([&] { return view->finishedLoadCount() > before; }));
}

TEST_F(WebViewTest, AKilledWebProcessIsNoticedAndTheViewLoadsAgain) {
    auto view = makeView();
    loadPage(view, "alive", "<html><body>alive</body></html>");
    std::vector<WebProcessTerminationReason> reasons;
    view->setWebProcessTerminatedHandler([&](WebProcessTerminationReason r) { reasons.push_back(r); });
    // These are all the web processes of this program, perhaps including some from views of
    // earlier cases. Nothing here tells which one serves this view, so all of them are killed; an
    // empty set would leave the loop below without effect and the wait without hope.
    auto processes = webProcesses();
    ASSERT_FALSE(processes.empty());
    for (pid_t p : processes) kill(p, SIGKILL);
    ASSERT_TRUE(runUntil([&] { return !reasons.empty(); }));
    EXPECT_EQ(reasons.front(), WebProcessTerminationReason::Crashed);

    // The view itself survives the loss of its process: loading into the same object has to bring
    // up a new one.
    loadPage(view, "again", "<html><body>again</body></html>");
    EXPECT_EQ(evaluate(view, "document.body.textContent"), "\"again\"");
    // Emptied so that front() below is the reason of the second end. One caused through the view's
    // own call is told apart from a kill from outside, which counted as Crashed.
    reasons.clear();
    view->killWebContentProcessAndResetState();
    ASSERT_TRUE(runUntil([&] { return !reasons.empty(); }));
    EXPECT_EQ(reasons.front(), WebProcessTerminationReason::TerminatedByAPI);
    view->reload();
    loadPage(view, "third", "<html><body>third</body></html>");
    EXPECT_EQ(evaluate(view, "document.body.textContent"), "\"third\"");
}

TEST_F(WebViewTest, RelatedViewsShareAProcessButKeepTheirOwnHandlers) {
    auto first = makeView();
    loadPage(first, "one", "<html><body>one</body></html>");
    // Counted after the first page has loaded, when its process is sure to run. A process of its
    // own for the second view would raise the number.
    auto before = webProcesses().size();
    auto second = makeView(first);
    std::vector<std::string> a, b;
    // Both views use the same handler name on purpose. Since they share a process, only the view a
    // message came from can decide which handler gets it; the values 1 and 2 show where each one
    // went.
    first->addScriptMessageHandler("TextSelected", [&](const std::string& j) { a.push_back(j); });
    second->addScriptMessageHandler("TextSelected", [&](const std::string& j) { b.push_back(j); });
    loadPage(second, "two", "<html><body>two</body></html>");
    EXPECT_EQ(webProcesses().size(), before) << "the related view runs in the first view's process";
    evaluate(second, "window.webkit.messageHandlers.TextSelected.postMessage(2)");
    ASSERT_TRUE(runUntil([&] { return !b.empty(); }));
    evaluate(first, "window.webkit.messageHandlers.TextSelected.postMessage(1)");
    ASSERT_TRUE(runUntil([&] { return !a.empty(); }));
    // The whole lists are compared, so a message delivered to both views, or twice to one, fails
    // here.
    EXPECT_EQ(a, std::vector<std::string>{"1"});
    EXPECT_EQ(b, std::vector<std::string>{"2"});
}

TEST_F(WebViewTest, ARequestOfASchemeWithATimeoutFailsWhenItsProtocolDoesNotAnswerInTime) {
    auto view = makeView();
    std::string failed, error;
    view->setLoadFailedHandler([&](const std::string& url, const std::string& e) {
        failed = url;
        error = e;
    });
    // Taken before the request, so the measured time covers the whole time-out. Just the lower
    // bound is checked, as a busy machine may report the failure later.
    const auto start = std::chrono::steady_clock::now();
    view->loadRequest({gnd::GndURL::URLWithString("x-test-silent:never"), nullptr});
    ASSERT_TRUE(runUntil([&] { return !failed.empty(); }));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(failed, "x-test-silent:never");
    // One entry proves that the request reached the protocol, so the load failed for want of an
    // answer and not because the scheme was unknown.
    ASSERT_EQ(SilentProtocol::timeouts().size(), 1u);
    // Exact comparison is fine here, because 0.5 has an exact binary form.
    EXPECT_EQ(SilentProtocol::timeouts()[0], 0.5) << "the protocol is told the time-out";
    EXPECT_EQ(SilentProtocol::stopped(), 1) << "and stopped when it has passed";

}

TEST_F(WebViewTest, PicturesOfPartsOfTheViewAreCutFromOneSnapshot) {
    auto view = makeView();
    loadPage(view, "parts", "<body style='margin:0'><div style='width:30px;height:20px;background:#f00'></div></body>");
    // The optional tells "no answer yet" from an answer that holds no pictures.
    std::optional<std::vector<std::vector<uint8_t>>> pngs;
    // One rectangle inside the view, one wholly outside it, and one that crosses its right and
    // bottom edges. The answer keeps their order and has an entry for each, an empty one where
    // there is nothing to cut.
    view->takeSnapshotPNGsOfRects({{0, 0, 30, 20}, {-50, -50, 10, 10}, {390.5, 290, 40, 40}},
                                  [&](std::vector<std::vector<uint8_t>> p) { pngs = std::move(p); });
    ASSERT_TRUE(runUntil([&] { return pngs.has_value(); }));
    ASSERT_EQ(pngs->size(), 3u);
    // Reads the size from the PNG's header, where the width is in bytes 16 to 19 and the height in
    // bytes 20 to 23, high byte first. Data too short for that, such as an empty picture, counts
    // as 0 by 0.
    auto size = [](const std::vector<uint8_t>& png) {
        auto be32 = [&](size_t at) { return png[at] << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3]; };
        return png.size() >= 24 ? std::make_pair(be32(16), be32(20)) : std::make_pair(0, 0);
    };
    // The rectangles are in points: a view painted at twice the scale
    // (GDK_SCALE=2, a case of its own under CTest) cuts twice the pixels.
    const char* scaleSetting = std::getenv("GDK_SCALE");
    // Unset, not a number, 0 or 1 all mean a scale of 1. At 2 the first picture becomes 60 by 40.
    // The third then starts at pixel 781 of 800 and is 19 by 20; at 1 its left edge falls inside
    // pixel 390, which is kept whole, so it is 10 by 10.
    const int scale = scaleSetting && std::atoi(scaleSetting) > 1 ? std::atoi(scaleSetting) : 1;
    EXPECT_EQ(size((*pngs)[0]), std::make_pair(30 * scale, 20 * scale));
    EXPECT_TRUE((*pngs)[1].empty()) << "nothing of the view inside";
    // From 390.5 to the view's edge at 400 points, in whole pixels.
    EXPECT_EQ(size((*pngs)[2]), scale == 1 ? std::make_pair(10, 10) : std::make_pair(400 * scale - int(390.5 * scale), 20))
        << "the part inside the view, in whole pixels";
}

// A long press asks the UI delegate about the element under the finger:
// the engine's hit test says link or image, the element says attachment,
// with its id, title and rectangle; plain text is an unspecified element.
TEST_F(WebViewTest, ALongPressAsksTheDelegateAboutTheElementUnderIt) {
    auto view = makeView();
    loadPage(view, "elements",
             "<html><body style='margin:0;font:16px sans-serif'>"
             "<a id=l href='https://example.com/more' title='More' style='position:absolute;left:0;top:0;width:100px;"
             "height:20px;display:block'>more</a>"
             "<attachment id='cid-1' title='report.pdf' style='position:absolute;left:10px;top:50px;width:200px;"
             "height:40px;display:block'></attachment>"
             "<img id=i src='data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///ywAAAAAAQABAAACAUwAOw==' "
             "style='position:absolute;left:0;top:120px;width:50px;height:50px'>"
             "<p style='position:absolute;left:0;top:200px;margin:0'>plain words</p></body></html>");
    std::vector<ActivatedElementInfo> asked;
    view->setShowCustomSheetForElementHandler([&](const ActivatedElementInfo& e) {
        asked.push_back(e);
        return true;
    });
    struct Case {
        double x, y;
        ActivatedElementType type;
        const char* url;
        const char* id;
        const char* title;
        double top, height;
    };
    // Each point lies inside its element's box: (50, 70) is in the attachment, which spans 10 to
    // 210 across and 50 to 90 down. The url is a prefix, so an empty one accepts any URL. A height
    // of -1 is not compared, as the paragraph's height depends on the font.
    const Case cases[] = {
        {20, 10, ActivatedElementType::Link, "https://example.com/more", "l", "More", 0, 20},
        {50, 70, ActivatedElementType::Attachment, "", "cid-1", "report.pdf", 50, 40},
        {25, 140, ActivatedElementType::Image, "data:image/gif", "i", "", 120, 50},
        {20, 208, ActivatedElementType::Unspecified, "", "", "", 200, -1},
    };
    for (const auto& c : cases) {
        // The element is looked up in the page and reported later; waiting for one more entry than
        // before keeps an earlier press from answering for this one.
        const size_t before = asked.size();
        view->longPressAtPoint(c.x, c.y);
        ASSERT_TRUE(runUntil([&] { return asked.size() > before; }, 30)) << c.id;
        const auto& e = asked.back();
        EXPECT_EQ(e.type, c.type) << c.id;
        EXPECT_EQ(e.URL.rfind(c.url, 0), 0u) << e.URL;
        EXPECT_EQ(e.ID, c.id);
        EXPECT_EQ(e.title, c.title) << c.id;
        EXPECT_DOUBLE_EQ(e.y, c.top) << c.id;
        if (c.height >= 0) EXPECT_DOUBLE_EQ(e.height, c.height) << c.id;
    }
    // The last press was on the plain words, so the remembered element is the one without an ID.
    ASSERT_TRUE(view->lastActivatedElement());
    EXPECT_EQ(view->lastActivatedElement()->ID, "");
}

// A drag lifted over a page's element: the delegate is asked for the
// providers of the engine's own (the element's URL and what it represents;
// an attachment element's ID and preview record in the page's data of the
// drag), then the session begins with what it answered and ends with the
// drop's operation. Over plain text nothing lifts.
TEST_F(WebViewTest, ADragOfAnElementAsksTheDelegateForItsProvidersAndEndsWithTheOperation) {
    WebViewConfiguration c;
    c.processPool = pool();
    // The two names are the keys under which the engine puts the attachment's data into the
    // dictionary given to adjustedItemProviders; the test reads them back from there.
    c.dragAttachmentIDsType = "test.attachment-ids";
    c.dragAttachmentImagesType = "test.attachment-images";
    auto view = WebView::create(c, {400, 300});
    loadPage(view, "drags",
             "<html><body style='margin:0;font:16px sans-serif'>"
             "<attachment id='cid-1' title='report.pdf' style='position:absolute;left:10px;top:50px;width:200px;"
             "height:40px;display:block'></attachment>"
             "<img id=i src='cid:picture-1' style='position:absolute;left:0;top:120px;width:50px;height:50px'>"
             "<p style='position:absolute;left:0;top:200px;margin:0'>plain words</p></body></html>");
    // What each call of adjustedItemProviders was given, kept so that it can be examined after the
    // callback has returned.
    struct Asked {
        DragItemProviderRef given;
        std::vector<DragRepresentedObject> represented;
        prim::Ref<prim::Dictionary> additional;
    };
    std::vector<Asked> asked;
    std::vector<std::string> began;
    std::vector<std::pair<std::string, DragOperation>> ended;
    // The one provider the delegate hands back for every drag. The checks below compare against
    // this very object to see that the session carries the delegate's answer and not the engine's
    // own provider.
    auto made = std::make_shared<DragItemProvider>();
    WebView::DragDelegate delegate;
    delegate.adjustedItemProviders = [&](const DragItemProviderRef& given, const std::vector<DragRepresentedObject>& objects,
                                         const prim::Ref<prim::Dictionary>& additional) {
        asked.push_back({given, objects, additional});
        return std::vector<DragItemProviderRef>{made};
    };
    delegate.sessionWillBegin = [&](const DragSession& s) {
        began.push_back(s.element.ID);
        EXPECT_EQ(s.itemProviders, std::vector<DragItemProviderRef>{made});
        EXPECT_EQ(s.dataOwner, 1);
    };
    delegate.sessionDidEnd = [&](const DragSession& s, DragOperation op) { ended.emplace_back(s.element.ID, op); };
    // sessionWillBegin expects this 1 in the session, so the owner has to be asked for before the
    // session is announced.
    delegate.dataOwner = [](const DragSession&) { return int64_t(1); };
    // The previews: the lift one for each provider, the cancel one only
    // when a drag ends cancelled, given the engine's default (none here).
    std::vector<DragItemProviderRef> cancelled;
    // 1 stands for "asked about the delegate's provider" and 0 for any other, so the value found
    // in liftPreviews tells which item the engine passed.
    delegate.previewForLiftingItem = [&](const DragItemProviderRef& item) { return std::any(item == made ? 1 : 0); };
    delegate.previewForCancellingItem = [&](const DragItemProviderRef& item, const std::any& given) {
        EXPECT_FALSE(given.has_value());
        cancelled.push_back(item);
        return std::any(2);
    };
    view->setDragDelegate(delegate);

    // The attachment element: its ID and record in the page's data.
    view->beginDragAtPoint(50, 70);
    // The element under the point is found in the page first, so the session begins some turns of
    // the loop after the call.
    ASSERT_TRUE(runUntil([&] { return !began.empty(); }, 30));
    EXPECT_EQ(began[0], "cid-1");
    ASSERT_EQ(asked.size(), 1u);
    // The suggested name is the element's title attribute. An attachment has no URL here, hence
    // nothing in the represented objects.
    EXPECT_EQ(asked[0].given->suggestedName, "report.pdf");
    EXPECT_TRUE(asked[0].represented.empty());
    auto ids = prim::cast<prim::Data>(asked[0].additional->get("test.attachment-ids"));
    ASSERT_TRUE(ids);
    // The data under this key is a keyed archive whose root has to be an array; it holds the
    // element's ID as a string.
    auto list = gnd::GndKeyedUnarchiver::unarchivedObject(prim::Array::staticTypeID(), {ids->begin(), ids->size()});
    ASSERT_TRUE(list);
    auto array = prim::cast<prim::Array>(*list);
    ASSERT_TRUE(array && array->size() == 1);
    EXPECT_EQ(prim::cast<prim::String>(array->at(0))->value(), "cid-1");
    auto images = prim::cast<prim::Data>(asked[0].additional->get("test.attachment-images"));
    ASSERT_TRUE(images);
    // The second archive is a dictionary from element ID to a record about its picture, so the
    // record is looked up by "cid-1".
    auto records = gnd::GndKeyedUnarchiver::unarchivedObject(prim::Dictionary::staticTypeID(), {images->begin(), images->size()});
    ASSERT_TRUE(records);
    auto record = prim::cast<prim::Dictionary>(prim::cast<prim::Dictionary>(*records)->get("cid-1"));
    ASSERT_TRUE(record);
    auto center = prim::cast<prim::Dictionary>(record->get("center"));
    ASSERT_TRUE(center);
    // The middle of the box: top 50 plus half of the height 40.
    EXPECT_DOUBLE_EQ(prim::cast<prim::Number>(center->get("y"))->doubleValue(), 70);
    ASSERT_TRUE(view->activeDragSession());
    ASSERT_EQ(view->activeDragSession()->liftPreviews.size(), 1u);
    EXPECT_EQ(std::any_cast<int>(view->activeDragSession()->liftPreviews[0]), 1);
    // Must have no effect while the first session is open. Had it been taken up, ended, asked or
    // began would hold an extra entry in the checks that follow.
    view->beginDragAtPoint(25, 140); // one session at a time
    view->endDrag(DragOperation::Copy);
    EXPECT_TRUE(cancelled.empty()) << "a drop is no cancel";
    EXPECT_TRUE(view->lastCancelPreviews().empty());
    // Checked without running the loop: endDrag reports to the delegate before it returns.
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0], std::make_pair(std::string("cid-1"), DragOperation::Copy));
    EXPECT_FALSE(view->activeDragSession());

    // The image: its URL is what it represents; no page data.
    view->beginDragAtPoint(25, 140);
    // The second session to begin, now for the image at 120 to 170 down the page. Its src is not a
    // page that can be loaded, but the URL is still what the drag stands for.
    ASSERT_TRUE(runUntil([&] { return began.size() == 2; }, 30));
    ASSERT_EQ(asked.size(), 2u);
    ASSERT_EQ(asked[1].represented.size(), 1u);
    EXPECT_EQ(asked[1].represented[0].value, "cid:picture-1");
    EXPECT_EQ(asked[1].additional->size(), 0u);
    // Ending with None is a cancel. The delegate is then asked for one preview per provider, and
    // the 2 it returns is found in lastCancelPreviews.
    view->endDrag(DragOperation::None);
    EXPECT_EQ(cancelled, std::vector<DragItemProviderRef>{made});
    ASSERT_EQ(view->lastCancelPreviews().size(), 1u);
    EXPECT_EQ(std::any_cast<int>(view->lastCancelPreviews()[0]), 2);

    // Plain text: nothing lifts; a finger let go before the element was
    // found lifts nothing either.
    view->beginDragAtPoint(20, 208);
    // This point would lift the attachment if it were taken up, which began would show.
    view->beginDragAtPoint(50, 70); // still looking: ignored
    // A script's answer comes back from the page as the lookup's does, so these round trips give a
    // lookup sent earlier time to finish before its absence is checked.
    ASSERT_TRUE(runUntil([&] { return evaluate(view, "1") == "1"; }));
    ASSERT_TRUE(runUntil([&] { return evaluate(view, "2") == "2"; }));
    EXPECT_EQ(began.size(), 2u);
    view->beginDragAtPoint(50, 70);
    // The session has not begun yet, so this drops the pending lift: no new entry in began, and
    // none in ended, since what never began is not reported as ended.
    view->endDrag(DragOperation::None);
    ASSERT_TRUE(runUntil([&] { return evaluate(view, "3") == "3"; }));
    EXPECT_EQ(began.size(), 2u);
    EXPECT_FALSE(view->activeDragSession());
    EXPECT_EQ(ended.size(), 2u);
}

// A clear background leaves what the page does not paint transparent.
TEST_F(WebViewTest, AClearBackgroundLeavesTheUnpaintedPageTransparent) {
    auto view = makeView();
    loadPage(view, "short", "<html><body style='margin:0'>short</body></html>");
    ScrollViewSettings off;
    off.scrollEnabled = false;
    off.clearBackground = true;
    // The opacity of one point of the view, 0 to 255, taken from a fresh snapshot of a 1 by 1
    // rectangle. It is -1 when there is no picture or it cannot be decoded, which equals neither
    // value waited for, so the polling below simply tries again.
    auto alphaAt = [&](int x, int y) {
        std::vector<std::vector<uint8_t>> pngs;
        bool done = false;
        view->takeSnapshotPNGsOfRects({{double(x), double(y), 1, 1}}, [&](std::vector<std::vector<uint8_t>> p) {
            pngs = std::move(p);
            done = true;
        });
        EXPECT_TRUE(runUntil([&] { return done; }));
        if (pngs.empty() || pngs[0].empty()) return -1;
        // Cairo fetches the PNG piece by piece through a callback; this remembers how far it has
        // read.
        struct Reader {
            const std::vector<uint8_t>* bytes;
            size_t at = 0;
        } reader{&pngs[0]};
        auto* image = cairo_image_surface_create_from_png_stream(
            [](void* closure, unsigned char* out, unsigned int length) -> cairo_status_t {
                auto* r = static_cast<Reader*>(closure);
                // A request beyond the end is refused, not cut short. The image then carries an
                // error status and alpha stays -1.
                if (r->at + length > r->bytes->size()) return CAIRO_STATUS_READ_ERROR;
                std::copy_n(r->bytes->data() + r->at, length, out);
                r->at += length;
                return CAIRO_STATUS_SUCCESS;
            },
            &reader);
        int alpha = -1;
        if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
            // Cairo asks for a flush before a surface's memory is read directly.
            cairo_surface_flush(image);
            // The fourth byte of a pixel is its alpha on a little-endian machine.
            alpha = cairo_image_surface_get_data(image)[3];
        }
        cairo_surface_destroy(image);
        return alpha;
    };
    // The word stands in the top left corner, so the page paints nothing at (300, 200) and what is
    // seen there is the view's background. Each check takes a new snapshot, as the first frame may
    // come late.
    EXPECT_TRUE(runUntil([&] { return alphaAt(300, 200) == 255; }, 30)) << "an opaque background by default";
    // Applied to the page already shown, without a reload; the change has to reach the next
    // frames, hence the polling again.
    view->setScrollViewSettings(off);
    EXPECT_TRUE(runUntil([&] { return alphaAt(300, 200) == 0; }, 30)) << "a clear background";
}

} // namespace
} // namespace tessel::webkit
