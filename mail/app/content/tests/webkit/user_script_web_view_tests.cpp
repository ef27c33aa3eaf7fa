// The injected script in a real web view: its messages reach the eight
// handlers and the router understands every one; the layout it makes under
// a real engine (a reformatted wide table, a collapsed quote), and the
// application's wrapped calls.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/app/content/mf_script_message_router.h"
#include "mail/app/content/mf_user_script_library.h"
#include "platform/log/log.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"
#include "platform/webkit/testing/xvfb_display.h"
#include "platform/webkit/webkit.h"

namespace tessel::quillon {
namespace {

// The one process pool of the program's views.
webkit::WebContextRef pool() {
    // Made on the first call and kept until the process ends, so the views of all the tests in
    // this program share one context.
    static webkit::WebContextRef shared = webkit::WebContext::create({});
    return shared;
}

// The page's script messages and evaluation results come back through the main run loop, so a test
// must turn it here before it looks at what the receiver recorded.
bool runUntil(const std::function<bool()>& condition, double seconds = 60) {
    return runloop::RunLoop::main().runUntil(condition, std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
}

// What the web-content bundle gives every page, stood in for by a script
// at document start: the constants mirror and the range's text.
const char* kConstantsStandIn = R"JS(
window.externalConstants = {
    values: {"viewport-width": 320, "initial-scale": -1, "padding": "0px 16px 0px 16px",
             "collapseQuotedContent": true, "localizedStrings": {"SHOW_QUOTED_CONTENT": "Show quoted text"},
             "outdentedAttributionsPattern": "^\\s*On .* wrote:\\s*$"},
    getValue: function (key) { return this.values[key]; }
};
Range.prototype.text = function () { return this.toString().replace(/\s+/g, " ").trim(); };
)JS";

// Stands at the end of the router and keeps what it decoded. The two optionals tell "never
// reported" from "reported with nothing in it" and hold the newest report; the vectors keep each
// call in order, so tests can also check how often one came.
class RecordingReceiver final : public MFScriptMessageReceiver {
public:
    std::vector<MFAttachmentNodeTap> taps;
    std::optional<std::vector<MFParcelinkNodeEntry>> links;
    std::vector<MFExpandQuoteOffsets> expansions;
    std::vector<bool> reformats;
    std::optional<std::vector<MFImageCIDAttachment>> images;
    std::vector<std::string> selections;
    void attachmentNodeWasTapped(const MFAttachmentNodeTap& tap) override { taps.push_back(tap); }
    void finishedParsingParcelinkNodes(const std::vector<MFParcelinkNodeEntry>& e) override { links = e; }
    void expandQuoteButtonTapped(const MFExpandQuoteOffsets& o) override { expansions.push_back(o); }
    void finishedReformattingMessage(bool r) override { reformats.push_back(r); }
    void foundImageCIDAttachments(const std::vector<MFImageCIDAttachment>& i) override { images = i; }
    void textSelected(const std::string& html) override { selections.push_back(html); }
};

class UserScriptWebViewTest : public ::testing::Test {
protected:
    // A skip in SetUp keeps the test body from running, so the tests can rely on `view_` being
    // set.
    void SetUp() override {
        if (!testing::startWebKitTestDisplay()) GTEST_SKIP() << "no X display (Xvfb) for WebKit";
        webkit::WebViewConfiguration c;
        c.processPool = pool();
        c.userScripts = {{kConstantsStandIn, true, false}};
        for (const auto& script : MFUserScriptLibrary::userScripts()) c.userScripts.push_back(script);
        view_ = webkit::WebView::create(c, {400, 600});
        for (std::string_view name : kMFScriptMessageHandlerNames) {
            // The name is copied into a string that the lambda owns, because the handler is called
            // long after this loop has ended. The router's answer is kept for the tests to check.
            std::string handler(name);
            view_->addScriptMessageHandler(handler, [this, handler](const std::string& json) {
                routed_.push_back(router_.routeMessage(handler, json));
            });
        }
    }
    // ASSERT_TRUE needs a function returning void, and its failure leaves this helper but not the
    // calling test.
    void load(const std::string& body) {
        auto before = view_->finishedLoadCount();
        view_->loadHTMLString("<html><head></head><body>" + body + "</body></html>", "about:blank");
        // Both conditions are needed: the end of the load and the script's reformat report arrive
        // separately. The reports are not cleared, so this suits the one load that each test
        // makes.
        ASSERT_TRUE(runUntil([&] { return view_->finishedLoadCount() > before && !receiver_.reformats.empty(); }));
    }
    // Results come back as JSON, so a string has its own quotes: a class name is compared with
    // "\"name\"". A script error becomes text starting with "error: ", which shows up in the
    // failed comparison.
    std::string evaluate(const std::string& script) {
        std::optional<std::string> result;
        view_->evaluateJavaScript(script, [&](std::optional<std::string> json, std::string error) {
            result = json ? *json : "error: " + error;
        });
        EXPECT_TRUE(runUntil([&] { return result.has_value(); }));
        return result.value_or("");
    }

    RecordingReceiver receiver_;
    // The router is built on a reference to the receiver, so `receiver_` must stay declared above
    // it.
    MFScriptMessageRouter router_{receiver_};
    std::vector<bool> routed_;
    webkit::WebViewRef view_;
};

// lines(8) gives the numbers 0 to 7, one block element each, which makes the quote several lines
// high; 0 gives an empty string.
std::string lines(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "<div>quoted line " + std::to_string(i) + "</div>";
    return out;
}

TEST_F(UserScriptWebViewTest, TheLoadSequencePostsWhatTheRouterUnderstands) {
    // Taken before the load, since the log lines looked for below are written while the page is
    // laid out.
    testing::FileMark mark(log::logFilePath());
    load("<p>Hello</p><img src=\"cid:part1@example\" width=\"10\" height=\"10\">"
         "<div class=\"x-corvex-parcelink\" data-url=\"https://files.example/get?r=UUID-1\" data-size=\"2048\"></div>"
         "<table style=\"width: 800px\"><tr><td>a wide newsletter</td></tr></table>"
         "<div>On Monday, Ann wrote:</div><blockquote id=\"q\">" + lines(8) + "</blockquote><p>my reply</p>");
    // Every message was understood.
    EXPECT_FALSE(routed_.empty());
    for (bool ok : routed_) EXPECT_TRUE(ok);
    ASSERT_TRUE(receiver_.links);
    ASSERT_EQ(receiver_.links->size(), 1u);
    EXPECT_EQ((*receiver_.links)[0].url, "https://files.example/get?r=UUID-1");
    ASSERT_TRUE(receiver_.images);
    // The first field keeps the source as written, and the other two have the "cid:" scheme taken
    // off.
    EXPECT_EQ(*receiver_.images,
              (std::vector<MFImageCIDAttachment>{{"cid:part1@example", "part1@example", "part1@example"}}));
    // Exactly one report, and it is true: the table asks for 800px where the constants give a
    // width of 320, the goal named in the log line below.
    EXPECT_EQ(receiver_.reformats, std::vector<bool>{true});
    EXPECT_TRUE(mark.has("#Warning [MCVLog] [MDR]: Reformat is necessary. Goal: 320"));
    EXPECT_FALSE(mark.has("[MCVError]")) << mark.text();

    EXPECT_EQ(evaluate("document.querySelector('meta[name=viewport]').getAttribute('content')"),
              "\"width = 320, initial-scale = -1\"");
    EXPECT_EQ(evaluate("document.querySelector('table').parentElement.className"), "\"x-corvex-transform-wrapper\"");
    // The attribution went into a quote of its own, which was grouped with
    // the quote it stood before; the group is hidden behind its preview.
    EXPECT_EQ(evaluate("document.getElementById('q').previousElementSibling.getAttribute('__corvex_fixed_attribute')"),
              "\"true\"");
    EXPECT_EQ(evaluate("document.getElementById('q').parentElement.style.display"), "\"none\"");
    EXPECT_EQ(evaluate("document.querySelector('a._CorvexShowQuotedContentButton .button').textContent"),
              "\"Show quoted text\"");

    // The show-quoted-content button posts the offsets.
    evaluate("document.querySelector('a._CorvexShowQuotedContentButton').click(); 0");
    ASSERT_TRUE(runUntil([&] { return !receiver_.expansions.empty(); }));
    // The paragraph, image and table above the quote take up height, so an offset of zero would
    // mean that the positions were not measured.
    EXPECT_GT(receiver_.expansions[0].preOffsetTop, 0);
    EXPECT_GT(receiver_.expansions[0].currentOffsetTop, 0);
}

TEST_F(UserScriptWebViewTest, TheApplicationsWrappedCallsAndTheirErrors) {
    // The block display and fixed size give the unknown element a box of 60 by 30, which the tap
    // is expected to report further down.
    load("<attachment id=\"att1\" _mf_downloadableStatus=\"Tap to download\" title=\"a.pdf\" "
         "style=\"display: block; width: 60px; height: 30px\"></attachment>");
    // Setting state 2 is expected to copy the element's _mf_downloadableStatus text into its
    // action attribute. The closing 0 gives the evaluation a plain number to return.
    evaluate("_try_catch_wrap(set_state_for_attachment_cid).apply(null, [\"att1\",2]); 0");
    EXPECT_EQ(evaluate("document.getElementById('att1').getAttribute('action')"), "\"Tap to download\"");
    evaluate("document.getElementById('att1').click(); 0");
    ASSERT_TRUE(runUntil([&] { return !receiver_.taps.empty(); }));
    EXPECT_EQ(receiver_.taps[0].elementID, "att1");
    EXPECT_EQ(receiver_.taps[0].rect.width, 60);
    EXPECT_EQ(receiver_.taps[0].rect.height, 30);

    testing::FileMark mark(log::logFilePath());
    // Reading a property of null throws a TypeError inside the wrapper. The outer catch takes
    // whatever the wrapper lets through, so the evaluation itself ends normally and the log is
    // what shows the error.
    evaluate("try { _try_catch_wrap(function thrower() { null.property; })(); } catch (e) {} 0");
    ASSERT_TRUE(runUntil([&] { return mark.has("[MCVError] Unhandled JS Exception: TypeError"); })) << mark.text();
}

TEST_F(UserScriptWebViewTest, SelectionAndWidthChangesReachTheApplication) {
    load("<p id=\"p\">Call <a href=\"tel:123\" x-corvex-data-detectors=\"true\">123</a> now</p>"
         "<table style=\"width: 800px\"><tr><td>wide</td></tr></table>");
    ASSERT_EQ(receiver_.reformats, std::vector<bool>{true});

    // The old ranges are removed first, because addRange does nothing while the selection still
    // has one.
    evaluate("var r = document.createRange(); r.selectNodeContents(document.getElementById('p'));"
             "getSelection().removeAllRanges(); getSelection().addRange(r); 0");
    // Clearing the selection may be reported as an empty string, so the wait goes on until the
    // newest report has text.
    ASSERT_TRUE(runUntil([&] { return !receiver_.selections.empty() && !receiver_.selections.back().empty(); }));
    // The detector's link is turned into a span, so its text stays and its tel: address goes. The
    // paragraph tag is absent because the range covers the node's contents and not the node.
    EXPECT_EQ(receiver_.selections.back(), "Call <span>123</span> now");

    // The content view widens the layout: the first reformat is undone and
    // the page reformatted for the new width.
    testing::FileMark mark(log::logFilePath());
    // The value is changed before the callback is called with its key, so the script reads 600
    // when it reacts. The 800px table is still wider than that, so a second reformat is due.
    evaluate("externalConstants.values['viewport-width'] = 600; externalConstants.onChangeCallback(['viewport-width']); 0");
    ASSERT_TRUE(runUntil([&] { return receiver_.reformats.size() == 2; }));
    EXPECT_TRUE(mark.has("[MCVLog] [MDR]: Rolling back [")) << mark.text();
    EXPECT_EQ(evaluate("document.querySelector('meta[name=viewport]').getAttribute('content')"),
              "\"width = 600, initial-scale = -1\"");
    // By now this also covers the messages sent for the selection and for the second reformat.
    for (bool ok : routed_) EXPECT_TRUE(ok);
}

} // namespace
} // namespace tessel::quillon
