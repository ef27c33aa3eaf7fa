// The web-content process bundle (Quillgloss) in real WebKit processes, under
// a content view showing a real message from a local IMAP server: remote
// images refused while "showRemoteImages" is false (the image server sees
// no request, one block report), loaded once the user allows them; data and
// content-ID pictures always pass; the constants reach the page as
// window.externalConstants with its change callback; ranges have text();
// a copy gives both attachment archives; SIGUSR1 ends the web process and
// the view shows the message again.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <webkit2/webkit2.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mail/app/content/mf_message_content_view.h"
#include "mail/app/content/mf_message_content_view_blocked_content.h"
#include "mail/app/content/tests/attachment_handler_fixture.h"
#include "mail/app/content/tests/webkit/web_view_test_support.h"
#include "platform/foundation/gnd_user_defaults.h"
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

// An HTTP server on 127.0.0.1 answering every request with the picture and
// counting the requests; it stops with the object.
class ImageServer {
public:
    ImageServer() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 16) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        gsize n = 0;
        guchar* png = g_base64_decode(kPixelBase64, &n);
        body_.assign(reinterpret_cast<char*>(png), n);
        g_free(png);
        thread_ = std::thread([this] { serve(); });
    }
    ~ImageServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        close(fd_);
    }
    int port() const { return port_; }
    int requests() const { return requests_; }
    std::vector<std::string> paths() {
        std::lock_guard lock(mutex_);
        return paths_;
    }

private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::string request;
            char buf[2048];
            while (request.find("\r\n\r\n") == std::string::npos) {
                pollfd q{c, POLLIN, 0};
                if (poll(&q, 1, 5000) <= 0) break;
                ssize_t got = read(c, buf, sizeof buf);
                if (got <= 0) break;
                request.append(buf, got);
            }
            auto sp = request.find(' ');
            {
                std::lock_guard lock(mutex_);
                paths_.push_back(sp == std::string::npos ? "" : request.substr(sp + 1, request.find(' ', sp + 1) - sp - 1));
            }
            ++requests_;
            const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                                       std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
            (void)!write(c, answer.data(), answer.size());
            close(c);
        }
    }
    int fd_ = -1;
    int port_ = 0;
    std::string body_;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::mutex mutex_;
    std::vector<std::string> paths_;
    std::thread thread_;
};

// The message: a remote picture, a data picture (its scheme in capitals)
// and a picture of the message's own by content ID.
std::string messageWithRemoteImageAt(int port) {
    return std::string("From: Ann Lima <ann@example.com>\r\nTo: tester@example.com\r\nSubject: The news\r\n"
                       "Date: Mon, 4 Dec 2023 10:00:00 +0000\r\nMessage-ID: <news-1@example.com>\r\nMIME-Version: 1.0\r\n"
                       "Content-Type: multipart/related; boundary=\"rel\"\r\n\r\n"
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
           kPixelBase64 + "\r\n--rel--\r\n";
}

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

TEST_F(WebProcessBundleTest, RangesGiveTheirText) {
    show(true);
    EXPECT_EQ(evaluate("var r = document.createRange(); r.selectNodeContents(document.getElementById('words')); r.text()"),
              "\"Our news of the week.\"");
    EXPECT_EQ(evaluate("var r = document.createRange(); r.setStart(document.body, 0); r.collapse(true); r.text()"), "\"\"");
}

TEST_F(WebProcessBundleTest, ACopiedSelectionGivesBothAttachmentArchives) {
    show(true);
    // What the page's bundle sends with its pasteboard report.
    std::optional<std::string> archives;
    view->webView()->setPageMessageHandler([&](const std::string& name, const std::string& json) {
        if (name == "MFMailWebProcessDelegate.webProcessDidWriteToPasteboard") archives = json;
    });
    auto* web = static_cast<WebKitWebView*>(view->webView()->native());
    webkit_web_view_execute_editing_command(web, WEBKIT_EDITING_COMMAND_SELECT_ALL);
    webkit_web_view_execute_editing_command(web, WEBKIT_EDITING_COMMAND_COPY);
    ASSERT_TRUE(runUntil([&] { return archives.has_value(); }));
    // The content ID of the message's own picture, and its preview record.
    EXPECT_NE(archives->find("\"com.corvex.mail.attachment-ids\":[\"pixel@example.com\"]"), std::string::npos) << *archives;
    EXPECT_NE(archives->find("\"com.corvex.mail.attachment-images\":{\"pixel@example.com\":{\"isInlineImage\":true"),
              std::string::npos)
        << *archives;

    // Nothing of an attachment selected: both archives, empty.
    archives.reset();
    evaluate("var r = document.createRange(); r.selectNodeContents(document.getElementById('words')); "
             "getSelection().removeAllRanges(); getSelection().addRange(r); true");
    webkit_web_view_execute_editing_command(web, WEBKIT_EDITING_COMMAND_COPY);
    ASSERT_TRUE(runUntil([&] { return archives.has_value(); }));
    EXPECT_EQ(*archives, "{\"com.corvex.mail.attachment-ids\":[],\"com.corvex.mail.attachment-images\":{}}");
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
