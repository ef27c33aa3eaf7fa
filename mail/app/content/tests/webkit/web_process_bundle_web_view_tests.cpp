// The web-content process bundle (Quillgloss) in real WebKit processes, under
// a content view showing a real message from a local IMAP server: remote
// images refused while "showRemoteImages" is false (the image server sees
// no request, one block report), loaded once the user allows them; data and
// content-ID pictures always pass; the constants reach the page as
// window.externalConstants with its change callback; ranges have text();
// a copy gives both attachment archives; SIGUSR1 ends the web process and
// the view shows the message again.
#include <gtest/gtest.h>

#include <glib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mail/app/content/mf_content_id_url_protocol.h"
#include "mail/app/content/mf_mail_web_process_proxy.h"
#include "mail/app/content/mf_message_content_view.h"
#include "mail/app/content/mf_message_content_view_attachments.h"
#include "mail/app/content/mf_message_content_view_blocked_content.h"
#include "mail/app/content/tests/attachment_handler_fixture.h"
#include "mail/app/content/tests/webkit/web_view_test_support.h"
#include "platform/foundation/gnd_keyed_archiver.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/touchviews/tv_pasteboard.h"
#include "platform/mailengine/mf_imap_account.h"
#include "mail/app/content/tests/webkit/server_message_support.h"
#include "platform/mailengine/tests/dovecot_support.h"
#include "platform/webkit/testing/xvfb_display.h"

namespace tessel::quillon {
namespace {

using webkit_tests::runUntil;

// A 1x1 PNG.
const char* kPixelBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==";

// Python's http.server on 127.0.0.1 (a free port), serving the picture from
// a directory of its own and logging each request's path on its output,
// which is written before the answer goes out: a page that has the picture
// has been logged. It ends with the object, and with the test program.
class ImageServer {
public:
    ImageServer() {
        char dir[] = "/tmp/quillgloss-images-XXXXXX";
        if (!mkdtemp(dir)) return;
        dir_ = dir;
        gsize n = 0;
        guchar* png = g_base64_decode(kPixelBase64, &n);
        g_file_set_contents((dir_ + "/remote.png").c_str(), reinterpret_cast<const char*>(png), n, nullptr);
        g_free(png);
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(127);
            dup2(fds[1], STDOUT_FILENO);
            execl("/usr/bin/python3", "python3", "-u", "-c", kServerScript, dir_.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        out_ = fds[0];
        if (pid_ < 0) return;
        // The first line names the port.
        const auto line = readLine(std::chrono::seconds(30));
        if (line && line->rfind("PORT ", 0) == 0) port_ = std::atoi(line->c_str() + 5);
    }
    ~ImageServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    int port() const { return port_; }
    int requests() { return static_cast<int>(paths().size()); }
    // The paths requested so far, in order.
    std::vector<std::string> paths() {
        while (auto line = readLine(std::chrono::milliseconds(0)))
            if (line->rfind("REQUEST ", 0) == 0) paths_.push_back(line->substr(8));
        return paths_;
    }

private:
    static constexpr const char* kServerScript = R"PY(
import functools, http.server, sys
class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, format, *args):
        sys.stdout.write("REQUEST %s\n" % self.path)
        sys.stdout.flush()
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory=sys.argv[1]))
print("PORT %d" % server.server_address[1], flush=True)
server.serve_forever()
)PY";

    // The next whole line of the server's output, waiting at most `wait`.
    std::optional<std::string> readLine(std::chrono::milliseconds wait) {
        const auto until = std::chrono::steady_clock::now() + wait;
        for (;;) {
            if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd p{out_, POLLIN, 0};
            if (out_ < 0 || poll(&p, 1, std::max<int>(0, static_cast<int>(left.count()))) <= 0) return std::nullopt;
            char buf[4096];
            const ssize_t got = read(out_, buf, sizeof buf);
            if (got <= 0) return std::nullopt;
            buffer_.append(buf, static_cast<size_t>(got));
        }
    }

    std::string dir_;
    pid_t pid_ = -1;
    int out_ = -1;
    int port_ = 0;
    std::string buffer_;
    std::vector<std::string> paths_;
};

// The message: a remote picture, a data picture (its scheme in capitals)
// and a picture of the message's own by content ID; then a document
// attached.
std::string messageWithRemoteImageAt(int port) {
    return std::string("From: Ann Lima <ann@example.com>\r\nTo: tester@example.com\r\nSubject: The news\r\n"
                       "Date: Mon, 4 Dec 2023 10:00:00 +0000\r\nMessage-ID: <news-1@example.com>\r\nMIME-Version: 1.0\r\n"
                       "Content-Type: multipart/mixed; boundary=\"mix\"\r\n\r\n"
                       "--mix\r\nContent-Type: multipart/related; boundary=\"rel\"\r\n\r\n"
                       "--rel\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
                       "<p id=\"words\">Our news of the week.</p>"
                       "<p><img id=\"remote\" src=\"http://127.0.0.1:") +
           std::to_string(port) +
           "/remote.png\" width=\"20\" height=\"20\">"
           "<img id=\"data\" src=\"DATA:image/png;base64," +
           kPixelBase64 +
           "\" width=\"20\" height=\"20\">"
           "<img id=\"inline\" src=\"cid:pixel@example.com\" width=\"20\" height=\"20\"></p>\r\n"
           "--rel\r\nContent-Type: image/png\r\nContent-ID: <pixel@example.com>\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           kPixelBase64 +
           "\r\n--rel--\r\n"
           "--mix\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\n"
           "Content-Disposition: attachment; filename=\"report.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
           "JVBERi0xLjQKJcOkw7zDtsOfCjEgMCBvYmoKPDwvVHlwZS9DYXRhbG9nPj4KZW5kb2JqCnRyYWlsZXIKPDwvUm9vdCAxIDAgUj4+CiUlRU9GCg==\r\n"
           "--mix--\r\n";
}

// In front of the content-ID protocol: notes the time-out each request of a
// message part carries, then serves it as the protocol does.
struct ContentIDTimeouts {
    static std::vector<double>& seen() {
        static std::vector<double> s;
        return s;
    }
    static void install() {
        static const bool once = [] {
            const auto& real = MFContentIDURLProtocol::protocolClass();
            gnd::GndURLProtocol::registerClass(std::make_shared<const gnd::GndURLProtocol::Class>(gnd::GndURLProtocol::Class{
                "ContentIDTimeouts", real->canInitWithRequest,
                [real](const gnd::GndURLRequest& r, const gnd::GndCachedURLResponse* cached,
                       gnd::GndURLProtocolClientRef client) -> std::shared_ptr<gnd::GndURLProtocol> {
                    seen().push_back(r.timeoutInterval);
                    return real->make(r, cached, std::move(client));
                }}));
            return true;
        }();
        (void)once;
        seen().clear();
    }
};

// The blocked-content handling of the view, counting the bundle's reports.
class CountingBlockedContent : public MFMessageContentViewBlockedContentBanners {
public:
    void webProcessDidBlockLoadingResourceWithURL(MFMessageContentView& view, const std::string& url) override {
        blocked.push_back(url);
        MFMessageContentViewBlockedContentBanners::webProcessDidBlockLoadingResourceWithURL(view, url);
    }
    std::vector<std::string> blocked;
};

class WebProcessBundleTest : public webkit_tests::StoredMessageViewTest {
protected:
    void SetUp() override {
        if (!testing::startWebKitTestDisplay()) GTEST_SKIP() << "no X display (Xvfb) for WebKit";
        runloop::RunLoop::setMainThread();
        ASSERT_GT(images.port(), 0);
        blockedContent = std::make_shared<CountingBlockedContent>();
        MFMessageContentViewBlockedContent::setShared(blockedContent);
        ContentIDTimeouts::install();
        setUpStoredMessage(messageWithRemoteImageAt(images.port()));
    }
    void TearDown() override {
        StoredMessageViewTest::TearDown();
        MFMessageContentViewBlockedContent::setShared(nullptr);
    }
    void show(bool blockRemoteImages) {
        gnd::GndUserDefaults::standardUserDefaults().setBoolForKey(blockRemoteImages, MFBlockRemoteImagesDefaultsKey);
        auto context = std::make_shared<compose::MFMessageLoadingContext>(message);
        context->load(true);
        view->setLoadingContext(context);
        ASSERT_TRUE(runUntil([&] { return view->hasVisibleContent() && view->contentHeight() > 0; }));
        ASSERT_TRUE(pageSettled());
    }
    std::string evaluate(const std::string& script) { return webkit_tests::evaluate(view->webView(), script); }
    // The page and its pictures are done; the bundle's reports of them,
    // sent before, have arrived once a script answer came back.
    bool pageSettled() {
        return runUntil([&] {
            return evaluate("document.readyState === 'complete' && Array.prototype.every.call(document.images, "
                            "function (i) { return i.complete; })") == "true";
        });
    }
    // Whether the picture of that id shows (it loaded).
    bool pictureShows(const std::string& id) {
        return evaluate("document.getElementById('" + id + "').naturalWidth") == "1";
    }

    ImageServer images;
    std::shared_ptr<CountingBlockedContent> blockedContent;
};

TEST_F(WebProcessBundleTest, ARemoteImageIsRefusedAndReportedOnceUntilTheUserLoadsIt) {
    show(true);
    ASSERT_TRUE(runUntil([&] { return !blockedContent->blocked.empty(); })) << "the bundle reports the refusal";
    evaluate("true"); // later reports would have come before this answer
    ASSERT_EQ(blockedContent->blocked.size(), 1u);
    EXPECT_EQ(blockedContent->blocked[0], "http://127.0.0.1:" + std::to_string(images.port()) + "/remote.png");
    EXPECT_EQ(images.requests(), 0) << "the image server saw no request";
    EXPECT_FALSE(pictureShows("remote"));
    EXPECT_TRUE(view->blockedContentTypes() & MFBlockedContentTypeRemoteResource);
    ASSERT_TRUE(blockedContent->loadImagesHeaderBlock()) << "the banner shows";
    // Pictures of the message itself and data pictures pass.
    EXPECT_TRUE(pictureShows("data"));
    EXPECT_TRUE(pictureShows("inline"));
    // A request of the message content scheme is sent, not refused: it
    // reaches the content protocol (which has no such message).
    evaluate("window.contentDone = false; var i = new Image(); i.onerror = i.onload = function () { "
             "window.contentDone = true; }; i.src = 'x-corvex-msg-load-wk2:999999'; true");
    ASSERT_TRUE(runUntil([&] { return evaluate("window.contentDone") == "true"; }));
    EXPECT_EQ(blockedContent->blocked.size(), 1u);
    // The message's own picture was asked for with the mail resources' 300 s.
    ASSERT_FALSE(ContentIDTimeouts::seen().empty());
    for (double t : ContentIDTimeouts::seen()) EXPECT_EQ(t, 300);

    // The user loads them: the page shows again and asks the server.
    view->loadBlockedContent();
    ASSERT_TRUE(runUntil([&] { return images.requests() >= 1; }));
    ASSERT_TRUE(pageSettled());
    EXPECT_TRUE(runUntil([&] { return pictureShows("remote"); }));
    EXPECT_EQ(images.paths(), std::vector<std::string>{"/remote.png"});
    EXPECT_EQ(blockedContent->blocked.size(), 1u) << "nothing more refused";
}

TEST_F(WebProcessBundleTest, WithRemoteImagesAllowedNothingIsRefused) {
    show(false);
    EXPECT_TRUE(runUntil([&] { return pictureShows("remote"); }));
    EXPECT_EQ(images.requests(), 1);
    EXPECT_TRUE(blockedContent->blocked.empty());
    EXPECT_FALSE(view->blockedContentTypes() & MFBlockedContentTypeRemoteResource);
}

TEST_F(WebProcessBundleTest, AFailedResourceIsReportedWithTheURLItStartedWith) {
    show(false);
    // The bundle's reports, seen on the view's channel from here on.
    std::vector<std::string> failed;
    view->webView()->setPageMessageHandler([&](const std::string& name, const std::string& json) {
        if (name == "MFMailWebProcessDelegate.webProcessDidFailLoadingResourceWithURL") failed.push_back(json);
    });
    const std::string base = "http://127.0.0.1:" + std::to_string(images.port());
    evaluate("var i = new Image(); i.src = '" + base + "/missing.png'; document.body.appendChild(i); true");
    ASSERT_TRUE(runUntil([&] { return failed.size() == 1; }));
    EXPECT_EQ(failed[0], "\"" + base + "/missing.png\"");
}

TEST_F(WebProcessBundleTest, TheConstantsReachThePageAndItsChangeCallback) {
    show(true);
    auto& constants = view->webViewConstants();
    EXPECT_EQ(evaluate("window.externalConstants.getValue('showRemoteImages')"), "0");
    EXPECT_EQ(evaluate("window.externalConstants.name"), "\"externalConstants\"");
    EXPECT_EQ(evaluate("window.externalConstants.getValue('no such key') === undefined"), "true");
    EXPECT_EQ(evaluate("typeof window.externalConstants.getValue('localizedStrings').SHOW_QUOTED_CONTENT"), "\"string\"");
    // The content view's padding reached the page's script, which set it.
    const auto padding = constants.objectForKey("padding");
    ASSERT_TRUE(padding);
    EXPECT_EQ(evaluate("window.externalConstants.getValue('padding')"), "\"" + padding->description() + "\"");

    evaluate("window.seenKeys = []; window.externalConstants.onChangeCallback = "
             "function (keys) { window.seenKeys.push(keys); }; true");
    struct Change {
        const char* what;
        std::function<void()> make;
        std::string keys;
        std::string value;
    };
    const Change changes[] = {
        {"one key set", [&] { constants.setObjectForKey(prim::String::make("4px"), "test-key"); }, "[[\"test-key\"]]",
         "\"4px\""},
        {"one key removed", [&] { constants.removeObjectForKey("test-key"); }, "[[\"test-key\"]]", "\"undefined\""},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        evaluate("window.seenKeys = []; true");
        c.make();
        ASSERT_TRUE(runUntil([&] { return evaluate("window.seenKeys.length") != "0"; }));
        EXPECT_EQ(evaluate("window.seenKeys"), c.keys);
        EXPECT_EQ(evaluate("String(window.externalConstants.getValue('test-key'))"), c.value);
    }
    // The page's own writes: null is kept as null, a removal of an absent
    // key still tells the callback.
    evaluate("window.seenKeys = []; window.externalConstants.setValue(null, 'k'); "
             "window.externalConstants.removeValueForKey('absent'); true");
    EXPECT_EQ(evaluate("window.seenKeys"), "[[\"k\"],[\"absent\"]]");
    EXPECT_EQ(evaluate("window.externalConstants.getValue('k')"), "null");
    EXPECT_EQ(evaluate("'k' in window.externalConstants.dictionary"), "true");
}

TEST_F(WebProcessBundleTest, ASecondRegistrationKeepsTheFirstContentAndANewNameIsPublishedAtOnce) {
    show(true);
    auto proxy = MFRemoteWebProcessProxyForWebView(view->webView());
    auto other = prim::Dictionary::make();
    other->set("showRemoteImages", true);
    other->set("extra", prim::String::make("x"));
    proxy->registerDictionaryName(other, "externalConstants");
    proxy->registerDictionaryName(other, "laterConstants");
    ASSERT_TRUE(runUntil([&] { return evaluate("typeof window.laterConstants") == "\"object\""; }))
        << "a dictionary registered while the page has a context is a global at once";
    EXPECT_EQ(evaluate("window.laterConstants.getValue('extra')"), "\"x\"");
    EXPECT_EQ(evaluate("window.externalConstants.getValue('showRemoteImages')"), "0") << "the first content stays";
    EXPECT_EQ(evaluate("window.externalConstants.getValue('extra') === undefined"), "true");

    // A message naming no dictionary of the page changes nothing.
    proxy->setDictionaryForWebViewDictionaryWithName(other, "noSuchDictionary");
    proxy->setValuesForKeysWithDictionaryForWebViewDictionaryWithName(other, "noSuchDictionary");
    EXPECT_EQ(evaluate("typeof window.noSuchDictionary"), "\"undefined\"");
    // A merge: the null object removes its key; the callback hears the
    // message's keys.
    evaluate("window.seen = []; window.laterConstants.onChangeCallback = function (k) { window.seen.push(k); }; true");
    auto merge = prim::Dictionary::make();
    merge->set("extra", prim::Null::get());
    merge->set("added", 2);
    proxy->setValuesForKeysWithDictionaryForWebViewDictionaryWithName(merge, "laterConstants");
    ASSERT_TRUE(runUntil([&] { return evaluate("window.seen.length") == "1"; }));
    EXPECT_EQ(evaluate("JSON.stringify(window.seen[0].slice().sort())"), "\"[\\\"added\\\",\\\"extra\\\"]\"");
    EXPECT_EQ(evaluate("'extra' in window.laterConstants.dictionary"), "false");
    EXPECT_EQ(evaluate("window.laterConstants.getValue('added')"), "2");
}

TEST_F(WebProcessBundleTest, RangesGiveTheirText) {
    show(true);
    EXPECT_EQ(evaluate("var r = document.createRange(); r.selectNodeContents(document.getElementById('words')); r.text()"),
              "\"Our news of the week.\"");
    EXPECT_EQ(evaluate("var r = document.createRange(); r.setStart(document.body, 0); r.collapse(true); r.text()"), "\"\"");
}

// The general pasteboard's archives of a copy: the content IDs, and the
// drag-preview records by content ID.
struct CopiedArchives {
    prim::Ref<prim::Array> ids;
    prim::Ref<prim::Dictionary> images;
    std::vector<tv::TVPasteboard::Item> items;
};
std::optional<CopiedArchives> copiedArchives() {
    auto items = tv::TVPasteboard::generalPasteboard()->items();
    if (items.empty()) return std::nullopt;
    auto ids = prim::cast<prim::Data>(items[0]->get(MFMailTypeIdentifiersAttachmentIDs));
    auto images = prim::cast<prim::Data>(items[0]->get(MFMailTypeIdentifiersAttachmentImages));
    if (!ids || !images) return std::nullopt;
    auto idList = gnd::GndKeyedUnarchiver::unarchivedObject(prim::Array::staticTypeID(), {ids->begin(), ids->size()});
    auto records =
        gnd::GndKeyedUnarchiver::unarchivedObject(prim::Dictionary::staticTypeID(), {images->begin(), images->size()});
    if (!idList || !records) return std::nullopt;
    return CopiedArchives{prim::cast<prim::Array>(*idList), prim::cast<prim::Dictionary>(*records), items};
}

TEST_F(WebProcessBundleTest, ACopiedSelectionGivesBothAttachmentArchives) {
    show(true);
    auto pasteboard = tv::TVPasteboard::generalPasteboard();
    pasteboard->setItems({});
    auto* web = static_cast<WebKitWebView*>(view->webView()->native());
    // The whole body (the engine's select-all stops before an empty
    // attachment element at the end).
    evaluate("var r = document.createRange(); r.selectNodeContents(document.body); "
             "getSelection().removeAllRanges(); getSelection().addRange(r); true");
    webkit_web_view_execute_editing_command(web, WEBKIT_EDITING_COMMAND_COPY);
    std::optional<CopiedArchives> copied;
    ASSERT_TRUE(runUntil([&] { return (copied = copiedArchives()).has_value() && copied->items.size() == 2; }));
    // The content IDs of the message's own picture and of the attached
    // document, and their preview records.
    auto attachments = std::dynamic_pointer_cast<MFMessageContentViewAttachments>(view->hooks().attachments);
    ASSERT_TRUE(attachments);
    ASSERT_EQ(attachments->attachments().size(), 1u);
    const std::string document = attachments->attachments()[0]->contentID();
    std::set<std::string> ids;
    for (size_t i = 0; i < copied->ids->size(); ++i) ids.insert(prim::cast<prim::String>(copied->ids->at(i))->value());
    EXPECT_EQ(ids, (std::set<std::string>{"pixel@example.com", document}));
    auto picture = prim::cast<prim::Dictionary>(copied->images->get("pixel@example.com"));
    auto attached = prim::cast<prim::Dictionary>(copied->images->get(document));
    ASSERT_TRUE(picture && attached);
    EXPECT_TRUE(prim::cast<prim::Boolean>(picture->get("isInlineImage"))->value());
    EXPECT_FALSE(prim::cast<prim::Boolean>(attached->get("isInlineImage"))->value());
    auto center = prim::cast<prim::Dictionary>(picture->get("center"));
    ASSERT_TRUE(center);
    // The picture is 20 by 20: its centre is 10 from its corner.
    const double x = prim::cast<prim::Number>(center->get("x"))->doubleValue();
    const double left = std::stod(evaluate("document.getElementById('inline').getBoundingClientRect().x"));
    EXPECT_DOUBLE_EQ(x, left + 10);
    // Its picture, taken from the view: a PNG of 20 by 20 pixels.
    auto image = prim::cast<prim::Data>(picture->get("image"));
    ASSERT_TRUE(image);
    ASSERT_GE(image->size(), 24u);
    const std::vector<uint8_t> png(image->begin(), image->begin() + image->size());
    EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
    auto be32 = [&](size_t at) { return png[at] << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3]; };
    EXPECT_EQ(be32(16), 20);
    EXPECT_EQ(be32(20), 20);
    EXPECT_FALSE(picture->get("rect")) << "the record holds what the preview needs";
    // The content view added the attached document (the picture is part of
    // the body, no attachment), with its content-ID URL and its bytes.
    auto url = prim::cast<prim::String>(copied->items[1]->get("public.url"));
    ASSERT_TRUE(url);
    EXPECT_EQ(url->value(), "cid:" + document);
    EXPECT_EQ(copied->items[1]->size(), 2u) << "its bytes under its type";

    // Nothing of an attachment selected: both archives, empty.
    pasteboard->setItems({});
    evaluate("var r = document.createRange(); r.selectNodeContents(document.getElementById('words')); "
             "getSelection().removeAllRanges(); getSelection().addRange(r); true");
    webkit_web_view_execute_editing_command(web, WEBKIT_EDITING_COMMAND_COPY);
    ASSERT_TRUE(runUntil([&] { return (copied = copiedArchives()).has_value(); }));
    EXPECT_EQ(copied->ids->size(), 0u);
    EXPECT_EQ(copied->images->size(), 0u);
    EXPECT_EQ(copied->items.size(), 1u);
}

TEST_F(WebProcessBundleTest, UsrOneEndsTheWebProcessAndTheViewShowsTheMessageAgain) {
    const auto before = webkit_tests::webProcesses();
    show(true);
    ASSERT_FALSE(webkit_tests::webProcesses().empty());
    const auto loads = view->webView()->finishedLoadCount();
    // The view's process is the one its load started; when it shares one
    // of an earlier case, every process of this program gets the signal.
    std::set<pid_t> signalled;
    for (pid_t p : webkit_tests::webProcesses())
        if (!before.count(p)) signalled.insert(p);
    if (signalled.empty()) signalled = webkit_tests::webProcesses();
    for (pid_t p : signalled) kill(p, SIGUSR1);
    ASSERT_TRUE(runUntil([&] {
        for (pid_t p : signalled)
            if (webkit_tests::webProcesses().count(p)) return false;
        return true;
    })) << "the web process ended";
    ASSERT_TRUE(runUntil([&] { return view->webView()->finishedLoadCount() > loads && view->hasVisibleContent(); }))
        << "the view loaded the message again";
    ASSERT_TRUE(pageSettled());
    EXPECT_NE(evaluate("document.body.innerText").find("Our news of the week."), std::string::npos);
    // The new page has the constants and still refuses the remote picture.
    EXPECT_EQ(evaluate("window.externalConstants.getValue('showRemoteImages')"), "0");
    EXPECT_EQ(images.requests(), 0);
}

} // namespace
} // namespace tessel::quillon
