// On an Xvfb display of the program's own: printing a message whose body
// WebKit rendered ("Print to File" writes a PDF whose text has the header
// form, and the first page as a picture has the form's ink above the
// body's within the printing rectangle); select-all with the reader's
// focus in the page; the page's data-detection context and its shown
// events.
#include <gtest/gtest.h>

#include <cairo.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "mail/app/content/mf_message_printer.h"
#include "platform/hintminer/hm_suggestions_metrics.h"
#include "mail/app/model/mf_strings.h"
#include "platform/runloop/runloop.h"
#include "platform/webkit/testing/xvfb_display.h"

namespace tessel::quillon {
namespace {

// The main run loop has to turn while a test waits, because WebKit's callbacks are delivered on it
// and a plain sleep would hold them up. The limit is cut to whole milliseconds, so the default 60
// becomes 60000.
bool runUntil(const std::function<bool()>& condition, double seconds = 60) {
    return runloop::RunLoop::main().runUntil(condition, std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
}

std::filesystem::path outputPath(const std::string& name) {
    // The names under this directory are fixed, so a later run with the same root writes over the
    // files of the one before. The directory itself is not created here.
    const char* root = getenv("TESSEL_ROOT");
    return std::filesystem::path(root ? root : "/tmp") / name;
}

// The PDF's text as pdftotext reads it; none without the tool.
std::optional<std::string> pdfText(const std::filesystem::path& pdf) {
    // A missing tool and a failed run are told apart: nullopt lets the caller skip its text
    // checks, while the empty string returned below for a failed conversion makes them fail.
    if (system("command -v pdftotext >/dev/null 2>&1") != 0) return std::nullopt;
    const auto txt = outputPath("printed.txt");
    const std::string command = "pdftotext -layout '" + pdf.string() + "' '" + txt.string() + "'";
    if (system(command.c_str()) != 0) return std::string();
    std::ifstream in(txt);
    // The stream buffer iterator takes the characters raw, so the blanks and line breaks of the
    // layout stay in the string.
    return std::string{std::istreambuf_iterator<char>(in), {}};
}

// Rows of a PNG with dark pixels, and whether any lie outside [left, right).
struct Rows {
    // One entry for each pixel row, counted from the top. It stays empty when the PNG could not be
    // read, which the caller has to rule out before trusting a false `outside`.
    std::vector<bool> inked;
    bool outside = false;
};
Rows inkedRows(const std::filesystem::path& png, int left, int right) {
    Rows rows;
    auto* image = cairo_image_surface_create_from_png(png.c_str());
    // On failure cairo hands back a surface in an error state, not null, so the status is what to
    // test and the destroy below is right in both cases.
    if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
        const int w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
        const int stride = cairo_image_surface_get_stride(image);
        const unsigned char* data = cairo_image_surface_get_data(image);
        rows.inked.assign(size_t(h), false);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Rows are found by the stride, which may be larger than w * 4. The alpha byte is
                // not looked at: a clear premultiplied pixel is 0, 0, 0 and would count as dark,
                // so the picture needs an opaque page under its text.
                const unsigned char* p = data + y * stride + x * 4;
                // The mean is an integer division: 128, 128, 127 adds up to 383 and gives 127,
                // which is ink, while three times 128 is not. A fully saturated single colour
                // gives 85 and counts as ink too.
                if ((p[0] + p[1] + p[2]) / 3 >= 128) continue;
                rows.inked[size_t(y)] = true;
                if (x < left || x >= right) rows.outside = true;
            }
    }
    cairo_surface_destroy(image);
    return rows;
}

TEST(MessagePrintingWebKit, APrintedMessageHasItsHeaderFormAndItsBody) {
    if (!testing::startWebKitTestDisplay()) GTEST_SKIP() << "no X display (Xvfb) for WebKit";
    const std::string message =
        "From: Ana Lima <ana@example.com>\r\nTo: tester@example.com\r\nDate: Mon, 4 Dec 2023 10:00:00 +0000\r\n"
        "Subject: Printed plans\r\nMIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
        "<p style='font:bold 28px sans-serif'>Meet at noon on Friday.</p>\r\n";
    auto context = std::make_shared<compose::MFMessageLoadingContext>(
        mail::MFMailMessage::messageWithRFC822Data(std::vector<uint8_t>(message.begin(), message.end())));
    // The printer is built on the context before the load is started, and its web view is checked
    // first, since without one there would be no WebKit body to print.
    auto printer = MFMessagePrinter::initWithMessageLoadingContext(context);
    ASSERT_TRUE(printer->messageViewController()->messageContentView()->webView());
    context->load(true);
    auto& controller = tv::TVPrintInteractionController::sharedPrintController();
    const auto pdf = outputPath("printed-message.pdf");
    controller.setPrintToFilePath(pdf.string());
    // The print controller is shared by the whole process and may have counted earlier jobs, so
    // the wait below looks for a rise and not for a fixed number.
    const auto before = controller.presentCount();
    printer->presentPrintSheet();
    ASSERT_TRUE(runUntil([&] { return controller.presentCount() > before; }));
    EXPECT_EQ(controller.lastJobPageCount(), 1);
    auto content = printer->messageViewController()->messageContentView();
    EXPECT_FALSE(content->bodyPictureView()->picturePath().empty()) << "the body WebKit drew";

    // Without pdftotext this block is skipped, and the picture checks further down still cover the
    // form and the body.
    if (auto text = pdfText(pdf)) {
        // The labels are looked up through the same string table as the application's, so the test
        // does not depend on their wording in one language.
        for (const char* key : {"FROM", "SUBJECT", "DATE", "TO"})
            EXPECT_NE(text->find(MFLocalizedString(key)), std::string::npos) << key << " in\n" << *text;
        EXPECT_NE(text->find("Ana Lima"), std::string::npos) << *text;
        EXPECT_NE(text->find("ana@example.com"), std::string::npos);
        EXPECT_NE(text->find("Printed plans"), std::string::npos);
        EXPECT_NE(text->find("2023"), std::string::npos);
        EXPECT_NE(text->find("tester@example.com"), std::string::npos);
    }

    // The page as a picture: the form, then below it the body's bold line,
    // all inside the printing rectangle (54 points from the sides).
    const auto png = outputPath("printed-message.png");
    ASSERT_TRUE(tv::TVPrintInteractionController::writePagePNG(*printer, controller.paper(), 0, png.string()));
    // Page points are used directly as pixel columns, so this relies on a picture with one pixel
    // per point and a page 612 wide. Columns 54 to 557 are inside; ink at 53 or 558 sets
    // `outside`.
    const auto rows = inkedRows(png, 54, 612 - 54);
    ASSERT_FALSE(rows.inked.empty());
    EXPECT_FALSE(rows.outside) << png;
    // The header's height on its last page is added to the top margin. With a height of 100 the
    // form would own rows 54 to 153, and row 154 would be the first counted for the body.
    const double headerBottom = 54 + printer->headerLastPageHeight();
    int headerRows = 0, bodyRows = 0, aboveRows = 0;
    for (size_t y = 0; y < rows.inked.size(); ++y) {
        if (!rows.inked[y]) continue;
        if (double(y) < 54) ++aboveRows;
        else if (double(y) < headerBottom) ++headerRows;
        else ++bodyRows;
    }
    EXPECT_EQ(aboveRows, 0);
    // These are pixel rows with ink, not lines of text, so one line of letters adds several. The
    // limits are low enough to leave room for different fonts.
    EXPECT_GT(headerRows, 20) << "four rows of the form";
    EXPECT_GT(bodyRows, 10) << "the body's line under the form";
    if (getenv("QUILLON_KEEP_SNAPSHOTS"))
        std::filesystem::copy_file(png, std::string(getenv("QUILLON_KEEP_SNAPSHOTS")) + "/printed-webkit-message.png",
                                   std::filesystem::copy_options::overwrite_existing);
    // The shared controller outlives this test. Clearing the path and the renderer keeps a later
    // print from finding this test's file or a printer that is about to go.
    controller.setPrintToFilePath("");
    controller.setPrintPageRenderer(nullptr);
}

// A message view controller shown in a window of its own, its content view
// the window's size.
struct ShownMessageView {
    // The members below are initialised before this body runs, in the order they are declared, so
    // the controller, window and content view all exist here.
    ShownMessageView() {
        window->setRootViewController(vc);
        window->makeKeyAndVisible();
        content->setFrame({0, 0, 400, 600});
    }
    // The window is hidden while the controller and content view are still alive; the members are
    // released after this body, in reverse order.
    ~ShownMessageView() { window->setHidden(true); }
    std::shared_ptr<MFMessageViewController> vc = std::make_shared<MFMessageViewController>();
    std::shared_ptr<tv::TVWindow> window = std::make_shared<tv::TVWindow>(tv::TVRect{0, 0, 400, 600});
    // It must stay below `vc`, because its initialiser asks that controller for the view.
    std::shared_ptr<MFMessageContentView> content = vc->messageContentView();
};

class SelectionDelegate : public MFMessageViewControllerDelegate {
public:
    // Each report is appended, so back() is the newest selection and an earlier or partial one
    // does no harm to a test that waits for certain text.
    void messageViewControllerDidChangeSelectedHTML(MFMessageViewController&, const std::string& html) override {
        selections.push_back(html);
    }
    std::vector<std::string> selections;
};

TEST(MessageViewActionsWebKit, SelectAllSelectsThePageWhenItHasTheFocusAndDetectorsGetTheMessagesContext) {
    if (!testing::startWebKitTestDisplay()) GTEST_SKIP() << "no X display (Xvfb) for WebKit";
    const std::string message = "From: Ana Lima <ana@example.com>\r\nTo: tester@example.com\r\n"
                                "Date: Mon, 4 Dec 2023 10:00:00 +0000\r\nSubject: Re: Fwd: Lunch on Friday\r\n"
                                "Content-Type: text/plain\r\n\r\nShall we meet at noon?\r\n";
    auto context = std::make_shared<compose::MFMessageLoadingContext>(
        mail::MFMailMessage::messageWithRFC822Data(std::vector<uint8_t>(message.begin(), message.end())));
    // Declared before `shown`, and so destroyed after it: the delegate is still there while the
    // window and its controller are taken down.
    auto delegate = std::make_shared<SelectionDelegate>();
    ShownMessageView shown;
    auto& vc = shown.vc;
    vc->setDelegate(delegate);
    auto content = shown.content;
    ASSERT_TRUE(content->webView());
    // Events the detectors found in the page (none are found on this
    // system; a detector engine would register them): three to come, one past.
    auto& detectors = patternspotter::PSDataDetectorController::sharedController();
    // The event times are set relative to now, one day (86400 seconds) either way, so the split
    // into coming and past events holds whenever the test runs.
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    patternspotter::PSDetectionResults results(3, {patternspotter::PSCategoryCalendarEvent, "Lunch", now + 86400});
    results.push_back({patternspotter::PSCategoryCalendarEvent, "Old", now - 86400});
    detectors.setResultsForView(content->webView().get(), results);
    // The metrics are shared by the process, so the tests compare with the count taken before the
    // load.
    const auto shownBefore = hintminer::HMSuggestionsMetrics::shared().eventsShownThroughDataDetectorLinks();
    vc->setMessageLoadingContext(context);
    context->load(true);
    ASSERT_TRUE(runUntil([&] { return content->hasVisibleContent() && content->contentHeight() > 0; }));
    const auto detection = detectors.detectionContextForView(content->webView().get());
    EXPECT_EQ(detection.eventTitle, "Lunch on Friday") << "without its reply and forward prefixes";
    // The Date header's 10:00:00 +0000 in Unix seconds: 1701648000 for that day's midnight plus
    // 36000 for ten hours.
    EXPECT_EQ(detection.referenceDate, std::optional<int64_t>(1701684000));
    ASSERT_TRUE(runUntil([&] {
        // Of the four registered results, the three to come are counted and "Old" is not. The
        // comparison is for equality, so a count that jumped straight to 4 would let the wait run
        // out.
        return hintminer::HMSuggestionsMetrics::shared().eventsShownThroughDataDetectorLinks() == shownBefore + 3;
    }));

    EXPECT_FALSE(content->canPerformActionWithSender("selectAll:")) << "the focus is not in the page yet";
    // The order matters: select-all was refused just above, and making the picture view first
    // responder is the step that changes the answer below.
    ASSERT_TRUE(content->bodyPictureView()->becomeFirstResponder());
    EXPECT_TRUE(content->canPerformActionWithSender("selectAll:"));
    ASSERT_TRUE(content->selectAll());
    // selectAll() returns before the page has reported its new selection, so the test turns the
    // run loop until the newest report holds the body's text.
    ASSERT_TRUE(runUntil([&] {
        return !delegate->selections.empty() && delegate->selections.back().find("noon") != std::string::npos;
    }));
    EXPECT_NE(content->selectedHTML().find("Shall we meet at noon?"), std::string::npos);
}

TEST(MessageViewActionsWebKit, TheDetectorsFindTheNumbersAddressesAndDatesOfTheShownPage) {
    if (!testing::startWebKitTestDisplay()) GTEST_SKIP() << "no X display (Xvfb) for WebKit";
    const std::string message =
        "From: Ana Lima <ana@example.com>\r\nTo: tester@example.com\r\nSubject: Your parcel\r\n"
        "Content-Type: text/html\r\n\r\n<p>Parcel 1Z999AA10123456784 comes to 12 Oak Lane</p>"
        "<p>on January 5, 2099 at 10 AM. Questions: (202) 555-0143.</p>\r\n";
    auto context = std::make_shared<compose::MFMessageLoadingContext>(
        mail::MFMailMessage::messageWithRFC822Data(std::vector<uint8_t>(message.begin(), message.end())));
    ShownMessageView shown;
    auto& vc = shown.vc;
    auto content = shown.content;
    ASSERT_TRUE(content->webView());
    auto& detectors = patternspotter::PSDataDetectorController::sharedController();
    const auto shownBefore = hintminer::HMSuggestionsMetrics::shared().eventsShownThroughDataDetectorLinks();
    vc->setMessageLoadingContext(context);
    context->load(true);
    ASSERT_TRUE(runUntil([&] { return content->hasVisibleContent() && content->contentHeight() > 0; }));
    std::vector<std::pair<int64_t, std::string>> found;
    // There is no wait of its own here: the results have to be in place by the time the content is
    // visible and has a height. Each is reduced to its category and value for the comparison.
    for (const auto& r : detectors.resultsForView(content->webView().get())) found.push_back({r.category, r.value});
    // The order is that of the text in the page, and the values are normalised: "10 AM" becomes
    // T10:00 with no zone, and the phone number loses its punctuation and gains +1.
    const std::vector<std::pair<int64_t, std::string>> expected = {
        {patternspotter::PSCategoryTrackingNumber, "1Z999AA10123456784"},
        {patternspotter::PSCategoryAddress, "12 Oak Lane"},
        {patternspotter::PSCategoryCalendarEvent, "2099-01-05T10:00"},
        {patternspotter::PSCategoryPhoneNumber, "+12025550143"},
    };
    EXPECT_EQ(found, expected);
    // The date to come is an event the detectors showed.
    ASSERT_TRUE(runUntil([&] {
        // Of the four results one is a calendar event, and its year is far enough ahead to count
        // as still to come, hence one more and not four.
        return hintminer::HMSuggestionsMetrics::shared().eventsShownThroughDataDetectorLinks() == shownBefore + 1;
    }));
    // Its number's link is the detectors', which have nothing here to call with.
    EXPECT_FALSE(content->decidePolicyForNavigation("tel:2025550143", true));
    EXPECT_FALSE(content->_performDataDetectorDefaultActionForURL("tel:2025550143"));
}

} // namespace
} // namespace tessel::quillon
