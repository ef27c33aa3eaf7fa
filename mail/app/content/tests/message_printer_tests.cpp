// Printing a message without a web engine (the body prints as its plain
// text): the printing rectangle for each imageable area, the job's name,
// the header form's rows, address texts and direction, page set-up once,
// a header running onto a second page, and the job written as a PDF only
// after the body has rendered.
#include <gtest/gtest.h>

#include <cairo.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mail/app/content/mf_message_printer.h"
#include "mail/app/conversation/mf_message_composition_triage_interaction.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/model/tv_color_quillon.h"
#include "platform/runloop/runloop.h"

namespace tessel::quillon {
namespace {

// Turns the main run loop until the condition holds or the time is up. Given a condition that is
// always false, it serves as a plain wait that lets queued work run, which is how the tests below
// show that nothing happens.
bool runUntil(const std::function<bool()>& condition, double seconds = 10) {
    return runloop::RunLoop::main().runUntil(condition, std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
}

// The headers must end in a line break, because Content-Type is joined straight on to them;
// without it the last header would swallow that line. The blank line after it ends the header
// section.
compose::MFMessageLoadingContextRef contextWithHeaders(const std::string& headers, const std::string& body = "Body text.") {
    const std::string text = headers + "Content-Type: text/plain\r\n\r\n" + body + "\r\n";
    return std::make_shared<compose::MFMessageLoadingContext>(
        mail::MFMailMessage::messageWithRFC822Data(std::vector<uint8_t>(text.begin(), text.end())));
}

// One plain and one named recipient, and no Cc or Bcc, so those two rows start out hidden. It ends
// in a line break, so a test can append further headers.
const char* kHeaders = "From: Ann Lee <ann@example.com>\r\nTo: bob@example.com, Cy Dale <cy@example.com>\r\n"
                       "Subject: Quarterly plans\r\nDate: Tue, 29 Dec 2026 15:10:00 +0000\r\n";

// Builds a path and creates nothing, which the failing-job test relies on for its absent
// directory. Names are fixed, so a file from an earlier run can still be there.
std::filesystem::path scratch(const std::string& name) {
    const char* root = getenv("TESSEL_ROOT");
    return std::filesystem::path(root ? root : "/tmp") / name;
}

// Dark pixels of a PNG and the box they lie in.
struct Ink {
    // An empty box is stored inside out, so the first dark pixel replaces all four edges. With no
    // dark pixel, left and top stay huge and right and bottom stay -1, which would satisfy the
    // margin checks; test the count first.
    int dark = 0, left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
};
Ink inkOf(const std::filesystem::path& path) {
    Ink ink;
    auto* image = cairo_image_surface_create_from_png(path.c_str());
    // On a failed read cairo returns a surface in an error state, not null. The result is then an
    // Ink with no dark pixels, and the destroy call below is still valid.
    if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
        const int w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
        const int stride = cairo_image_surface_get_stride(image);
        const unsigned char* data = cairo_image_surface_get_data(image);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Rows are found by stride, which can be wider than the pixels, at four bytes a
                // pixel. The mean of the three colour bytes does not depend on their order. The
                // fourth byte is ignored, so a transparent pixel, stored as zeros, counts as dark;
                // the page needs a painted background.
                const unsigned char* p = data + y * stride + x * 4;
                if ((p[0] + p[1] + p[2]) / 3 >= 128) continue;
                ++ink.dark;
                ink.left = std::min(ink.left, x);
                ink.right = std::max(ink.right, x);
                ink.top = std::min(ink.top, y);
                ink.bottom = std::max(ink.bottom, y);
            }
    }
    cairo_surface_destroy(image);
    return ink;
}

// On each axis the inset is the largest of 54 and the two unprintable margins, applied to both
// sides, so the result is centred on the paper.
TEST(MessagePrinter, ThePrintingRectangleKeeps54PointsAndMirrorsTheWiderMargin) {
    const tv::TVRect paper{0, 0, 612, 792};
    struct Case {
        const char* name;
        tv::TVRect imageable;
        tv::TVRect expected;
    };
    // Second row: the margins are 70 left and 54 right, so both become 70 and the width is 612 -
    // 140 = 472. Third row: 30 above and 100 below become 100 each, so the height is 792 - 200 =
    // 592. Margins of 18 grow to 54.
    const Case cases[] = {
        {"imageable within 54 of every edge", {18, 18, 576, 756}, {54, 54, 504, 684}},
        {"70 from the left, 54 from the right: both sides 70", {70, 18, 612 - 70 - 54, 756}, {70, 54, 472, 684}},
        {"100 from the bottom: top and bottom 100", {18, 30, 576, 792 - 30 - 100}, {54, 100, 504, 592}},
        {"exactly the 54-point rectangle", {54, 54, 504, 684}, {54, 54, 504, 684}},
        {"the whole sheet", {0, 0, 612, 792}, {54, 54, 504, 684}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MFMessagePrinter::printingRectForPaperImageableRect(paper, c.imageable), c.expected);
    }
}

class PrinterTest : public ::testing::Test {
protected:
    // The print controller is shared by the whole process. Without this reset the next test would
    // start with this one's printer as renderer and its output path, and a wait for a new renderer
    // could end too early.
    void TearDown() override {
        auto& controller = tv::TVPrintInteractionController::sharedPrintController();
        controller.setPrintPageRenderer(nullptr);
        controller.setPrintToFilePath("");
    }
    // A printer whose message has loaded and rendered.
    MFMessagePrinterRef rendered(const compose::MFMessageLoadingContextRef& context) {
        auto printer = MFMessagePrinter::initWithMessageLoadingContext(context);
        // Creating the printer starts no rendering; the load does. It finishes on the run loop,
        // hence the wait before the printer is handed over.
        context->load(true);
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile
        // in a function that returns a printer. After a timeout the test fails but still gets its
        // printer.
        EXPECT_TRUE(runUntil([&] { return printer->webLoadFuture().isFinished(); }));
        return printer;
    }
    // Tests that ask the printer for pages directly must call this first, since set-up lays the
    // content out against these rectangles.
    static void setPaper(tv::TVPrintPageRenderer& r, const tv::TVPrintPaper& paper = {}) {
        r.setPaperRectPrintableRect(paper.paperRect(), paper.printableRect);
    }
};

TEST_F(PrinterTest, TheJobIsNamedAfterTheSubjectOrNoSubject) {
    struct Case {
        const char* subject;
        std::string jobName;
    };
    // The second message has no Subject header at all, unlike one whose subject is empty.
    const Case cases[] = {{"Subject: Quarterly plans\r\n", "Quarterly plans"}, {"", MFLocalizedString("NO_SUBJECT")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.jobName);
        auto printer = MFMessagePrinter::initWithMessageLoadingContext(
            contextWithHeaders(std::string("From: ann@example.com\r\n") + c.subject));
        auto& controller = tv::TVPrintInteractionController::sharedPrintController();
        // Nothing has been loaded or presented yet, so creating the printer must be enough to fill
        // in the shared controller.
        ASSERT_TRUE(controller.printInfo());
        EXPECT_EQ(controller.printInfo()->jobName, c.jobName);
        EXPECT_EQ(controller.printPageRenderer().get(), printer.get()) << "the shared controller's renderer";
        // The cast makes both sides pointers to the delegate type. In a class with several bases
        // that address can differ from the object's own.
        EXPECT_EQ(controller.delegate().get(), static_cast<tv::TVPrintInteractionControllerDelegate*>(printer.get()));
        ASSERT_TRUE(printer->window());
        // The content sits in a real window that is not hidden, merely almost transparent.
        EXPECT_DOUBLE_EQ(printer->window()->alpha(), 0.01);
        EXPECT_FALSE(printer->window()->isHidden());
        EXPECT_EQ(printer->messageViewController()->messageContentView()->window(), printer->window());
        EXPECT_FALSE(printer->messageViewController()->messageContentView()->showMessageFooter());
    }
}

TEST_F(PrinterTest, TheHeaderFormShowsItsRowsInOrderAndHidesEmptyOnes) {
    struct Case {
        const char* name;
        std::string headers;
        std::vector<bool> shown; // From, Subject, Date, To, Cc, Bcc
    };
    const Case cases[] = {
        {"no Cc or Bcc", kHeaders, {true, true, true, true, false, false}},
        {"with Cc and Bcc", std::string(kHeaders) + "Cc: dee@example.com\r\nBcc: eve@example.com\r\n",
         {true, true, true, true, true, true}},
        {"only a sender", "From: ann@example.com\r\n", {true, false, false, false, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto block = MFPrintMessageHeaderViewBlock::initWithFrame({0, 0, 500, 0});
        auto context = contextWithHeaders(c.headers);
        block->displayMessage(context);
        // A row without a value stays in the list and is hidden, so there are six entries for
        // every message and an index always means the same field.
        ASSERT_EQ(block->entries().size(), 6u);
        const std::vector<MFFormEntryRef> order{block->from(), block->subject(), block->date(),
                                                block->to(),   block->cc(),      block->bcc()};
        EXPECT_EQ(block->entries(), order);
        const char* titles[] = {"FROM", "SUBJECT", "DATE", "TO", "CC", "BCC"};
        for (size_t i = 0; i < 6; ++i) {
            SCOPED_TRACE(titles[i]);
            EXPECT_EQ(order[i]->titleLabel()->text(), MFLocalizedString(titles[i]));
            EXPECT_EQ(!order[i]->titleLabel()->isHidden(), c.shown[i]);
            EXPECT_EQ(!order[i]->valueLabel()->isHidden(), c.shown[i]);
            EXPECT_EQ(order[i]->valueLabel()->numberOfLines(), 0);
        }
        // Laid out: shown rows top to bottom, each title on its value's line.
        block->setFrame({0, 0, 500, block->intrinsicContentSize().height});
        block->layoutIfNeeded();
        // Starting below zero lets the first shown row sit at the very top and still pass the
        // strict comparison.
        double lastY = -1;
        for (size_t i = 0; i < 6; ++i) {
            if (!c.shown[i]) continue;
            // Value labels are placed relative to the second column, titles relative to the block.
            // Adding the column's origin puts both in the block's coordinates, without which the
            // comparisons below would mean nothing.
            const auto value = order[i]->valueLabel()->frame().offsetBy(block->secondColumn()->frame().minX(),
                                                                        block->secondColumn()->frame().minY());
            EXPECT_GT(value.minY(), lastY);
            lastY = value.minY();
            EXPECT_DOUBLE_EQ(order[i]->titleLabel()->frame().minY(), value.minY()) << "same font, same baseline";
            EXPECT_DOUBLE_EQ(order[i]->titleLabel()->frame().maxX(), block->firstColumn().maxX());
            EXPECT_DOUBLE_EQ(value.minX(), block->firstColumn().maxX() + MFPrintMessageHeaderViewBlock::kColumnSpacing);
        }
    }
    auto block = MFPrintMessageHeaderViewBlock::initWithFrame({0, 0, 500, 0});
    block->displayMessage(contextWithHeaders(kHeaders));
    EXPECT_EQ(block->subject()->valueText(), "Quarterly plans");
    // Just the year is looked for, as the rest of the text depends on the locale. 15:10 UTC on 29
    // December falls in 2026 in every time zone.
    EXPECT_NE(block->date()->valueText().find("2026"), std::string::npos) << block->date()->valueText();
}

TEST_F(PrinterTest, ANamedAddressIsGreyAfterTheNameAndAPlainOneKeepsTheDefaultColour) {
    const std::vector<mail::MFAddress> list{{"", "bob@example.com"}, {"Cy Dale", "cy@example.com"}};
    const auto text = MFPrintMessageHeaderViewBlock::attributedAddressList(list);
    const std::string sep = ", ";
    // The expected text goes through the same localized format as the block's, so the test does
    // not fix how a language joins name and address.
    const std::string named = MFFormatLocalized(MFLocalizedString("NAME_AND_EMAIL_ADDRESS_FORMAT %@ %@"),
                                                {"Cy Dale", "cy@example.com"});
    EXPECT_EQ(text->string(), "bob@example.com" + sep + named);
    const auto grey = TVColorQuillon::mailSubtitleGrayColor();
    // The plain address takes 15 characters and the separator 2, so with a format that opens with
    // the name this is 17, and the index before it is the separator's space.
    const size_t cy = text->string().find("Cy Dale");
    EXPECT_EQ(text->colorAtIndex(0), tv::TVColor::blackColor()) << "the plain address";
    EXPECT_EQ(text->colorAtIndex(cy - 1), tv::TVColor::blackColor()) << "the separator after it";
    EXPECT_EQ(text->colorAtIndex(cy), tv::TVColor::blackColor()) << "the name";
    EXPECT_EQ(text->colorAtIndex(text->string().find("cy@")), grey) << "the named one's address";
    EXPECT_EQ(text->attributes().font, _MFFormEntry::labelFont());
    // The separator after a named address is grey with it.
    const auto two = MFPrintMessageHeaderViewBlock::attributedAddressList({{"Cy Dale", "cy@example.com"}, {"", "z@x.org"}});
    EXPECT_EQ(two->colorAtIndex(two->string().find(',')), grey);
    EXPECT_EQ(two->colorAtIndex(two->string().find("z@")), tv::TVColor::blackColor());
    // A name that is the address itself is shown once.
    EXPECT_EQ(MFPrintMessageHeaderViewBlock::attributedAddressList({{"a@x.org", "a@x.org"}})->string(), "a@x.org");
}

TEST_F(PrinterTest, TitlesAlignRightLeftToRightAndLeftRightToLeft) {
    struct Case {
        tv::TVUserInterfaceLayoutDirection direction;
        tv::TVTextAlignment alignment;
    };
    // Titles are aligned towards the values in both directions: the title column is on the left
    // and right-aligned in the first case, and the other way round in the second.
    const Case cases[] = {{tv::TVUserInterfaceLayoutDirection::LeftToRight, tv::TVTextAlignment::Right},
                          {tv::TVUserInterfaceLayoutDirection::RightToLeft, tv::TVTextAlignment::Left}};
    for (const auto& c : cases) {
        auto block = MFPrintMessageHeaderViewBlock::initWithFrame({0, 0, 500, 0}, c.direction);
        block->displayMessage(contextWithHeaders(kHeaders));
        for (const auto& e : block->entries()) EXPECT_EQ(e->titleLabel()->textAlignment(), c.alignment);
        block->setFrame({0, 0, 500, block->intrinsicContentSize().height});
        block->layoutIfNeeded();
        const bool titlesOnTheRight = block->firstColumn().minX() > block->secondColumn()->frame().minX();
        EXPECT_EQ(titlesOnTheRight, c.direction == tv::TVUserInterfaceLayoutDirection::RightToLeft);
    }
}

TEST_F(PrinterTest, PagesAreSetUpOnceWithTheFormInPlaceOfTheHeadersBlocks) {
    auto printer = rendered(contextWithHeaders(kHeaders, "See you at noon."));
    setPaper(*printer);
    // Setting the paper does not set up the pages; the first numberOfPages call does.
    EXPECT_FALSE(printer->isPrintableContentInitialized());
    EXPECT_EQ(printer->numberOfPages(), 1);
    EXPECT_EQ(printer->numberOfPages(), 1);
    EXPECT_EQ(printer->setupCount(), 1u) << "asked twice, set up once";
    auto content = printer->messageViewController()->messageContentView();
    // The print form is the sole block left in the header view, so the on-screen header blocks are
    // not printed along with it.
    ASSERT_EQ(content->headerView()->headerBlocks().size(), 1u);
    EXPECT_EQ(content->headerView()->headerBlocks()[0], printer->printHeaderBlock());
    EXPECT_EQ(printer->printHeaderBlock()->subject()->valueText(), "Quarterly plans") << "filled from the context";
    // Letter paper with quarter-inch margins: the 54-point rectangle.
    EXPECT_DOUBLE_EQ(content->frame().width(), 504);
    // The printable area starts 18 points in and the printing rectangle 54, so 36 points are
    // reserved above and below. The side insets of 36 do the same for left and right; the top
    // inset is 0 because the header height already covers it.
    EXPECT_DOUBLE_EQ(printer->headerHeight(), 54 - 18);
    EXPECT_DOUBLE_EQ(printer->footerHeight(), 54 - 18);
    EXPECT_EQ(printer->headerFormatter()->perPageContentInsets(), (tv::TVEdgeInsets{0, 36, 0, 36}));
    const auto header = printer->headerFormatter()->rectForPageAtIndex(0);
    EXPECT_EQ(header.origin, (tv::TVPoint{54, 54}));
    EXPECT_DOUBLE_EQ(header.width(), 504);
    EXPECT_GT(printer->headerLastPageHeight(), 30) << "four rows";
    EXPECT_DOUBLE_EQ(printer->headerLastPageHeight(), header.height());
    // The top inset is what holds the body clear of the form: it equals the height the header
    // takes on its last page, so a change in one must reach the other.
    EXPECT_EQ(printer->bodyFormatter()->contentInsets(), (tv::TVEdgeInsets{printer->headerLastPageHeight(), 36, 0, 36}));
    const auto body = printer->bodyFormatter()->rectForPageAtIndex(0);
    EXPECT_DOUBLE_EQ(body.minY(), header.maxY()) << "the body right below the header";
    EXPECT_GT(body.height(), 0);
}

TEST_F(PrinterTest, ALongHeaderRunsOntoTheNextPageAndTheBodyFollowsItThere) {
    std::string to = "To: ";
    // The separator goes before every recipient but the first. Each is named, so the row holds
    // names as well as addresses and grows long enough to pass one page.
    for (int i = 0; i < 400; ++i) to += (i ? ", " : "") + std::string("Person Number ") + std::to_string(i) +
                                        " <person" + std::to_string(i) + "@example.com>";
    auto printer = rendered(contextWithHeaders("From: ann@example.com\r\nSubject: Many\r\n" + to + "\r\n"));
    setPaper(*printer);
    // Ask for the page count first: this call sets up the formatters that the following lines
    // read.
    const int64_t pages = printer->numberOfPages();
    const int64_t headerPages = printer->headerFormatter()->pageCount();
    // A fatal check, because with a single header page the first and last header pages would be
    // the same one, and the two formatter counts at the end would contradict each other.
    ASSERT_GE(headerPages, 2) << "the recipients fill more than a page";
    // Pages count from zero. A header of three pages ends on page 2, so the body starts on page 2
    // too and shares that page with it.
    EXPECT_EQ(printer->bodyFormatter()->startPage(), headerPages - 1);
    EXPECT_EQ(pages, headerPages) << "a short body fits under the header's end";
    const auto lastHeader = printer->headerFormatter()->rectForPageAtIndex(headerPages - 1);
    EXPECT_DOUBLE_EQ(lastHeader.minY(), 54) << "later pages start at the top";
    const auto body = printer->bodyFormatter()->rectForPageAtIndex(headerPages - 1);
    EXPECT_DOUBLE_EQ(body.minY(), lastHeader.maxY());
    EXPECT_EQ(printer->printFormattersForPageAtIndex(0).size(), 1u) << "only the header on the first page";
    EXPECT_EQ(printer->printFormattersForPageAtIndex(headerPages - 1).size(), 2u);
}

TEST_F(PrinterTest, TheSheetComesOnlyAfterTheBodyRenderedAndPrintsAPDF) {
    auto context = contextWithHeaders(kHeaders, "See you at noon.");
    auto printer = MFMessagePrinter::initWithMessageLoadingContext(context);
    auto& controller = tv::TVPrintInteractionController::sharedPrintController();
    const auto pdf = scratch("printed-message.pdf");
    // A PDF left by an earlier run would otherwise pass the check of the file's first bytes.
    std::filesystem::remove(pdf);
    controller.setPrintToFilePath(pdf.string());
    // The shared controller counts across tests, so presentations are compared with this starting
    // value, never with a fixed number.
    const auto before = controller.presentCount();
    // Asked for before anything is loaded: the request must be held until the body has rendered,
    // and then carried out without a second call.
    printer->presentPrintSheet();
    runUntil([] { return false; }, 0.2);
    EXPECT_EQ(controller.presentCount(), before) << "not before the body rendered";
    context->load(true);
    ASSERT_TRUE(runUntil([&] { return controller.presentCount() > before; }));
    EXPECT_FALSE(controller.lastPresentedFromBarButtonItem());
    EXPECT_EQ(controller.lastJobPageCount(), 1);
    std::ifstream in(pdf, std::fstream::binary);
    // The buffer starts as five zero bytes, so a missing or shorter file leaves it different from
    // the PDF signature.
    std::string head(5, '\0');
    in.read(head.data(), 5);
    EXPECT_EQ(head, "%PDF-");
    // The page as a picture: the form's ink at the top of the printing
    // rectangle, nothing in the bands above and beside it.
    const auto png = scratch("printed-message.png");
    ASSERT_TRUE(tv::TVPrintInteractionController::writePagePNG(*printer, controller.paper(), 0, png.string()));
    const auto ink = inkOf(png);
    // This has to hold for the edge checks to mean anything, as a blank or unreadable picture
    // would pass them all. They take one pixel as one point: ink must lie between 54 and 612 - 54
    // = 558 across.
    EXPECT_GT(ink.dark, 50);
    EXPECT_GE(ink.top, 54) << "nothing above the printing rectangle";
    EXPECT_GE(ink.left, 54) << "nor left of it";
    EXPECT_LE(ink.right, 612 - 54);
    // When set, the variable must name an existing directory; the picture is copied there and
    // replaces an earlier copy.
    if (getenv("QUILLON_KEEP_SNAPSHOTS"))
        std::filesystem::copy_file(png, std::string(getenv("QUILLON_KEEP_SNAPSHOTS")) + "/printed-message.png",
                                   std::filesystem::copy_options::overwrite_existing);
    // From a bar button item, the same job again.
    printer->presentPrintPopoverFromBarButtonItem(std::make_shared<tv::TVBarButtonItem>());
    // The body has already rendered, so no new load is needed. The count must pass the first
    // presentation, hence one more than before.
    ASSERT_TRUE(runUntil([&] { return controller.presentCount() > before + 1; }));
    EXPECT_TRUE(controller.lastPresentedFromBarButtonItem());
    // Two jobs and a picture of the page all used the one set-up.
    EXPECT_EQ(printer->setupCount(), 1u);
}

TEST_F(PrinterTest, AFailedJobIsOnlyLoggedAndANeverRenderedMessageIsNeverPresented) {
    auto& controller = tv::TVPrintInteractionController::sharedPrintController();
    auto printer = rendered(contextWithHeaders(kHeaders));
    controller.setPrintToFilePath((scratch("no-such-directory") / "job.pdf").string());
    const auto before = controller.presentCount();
    printer->presentPrintSheet();
    // The count goes up although the file cannot be written: it records presentations, not
    // successful jobs.
    ASSERT_TRUE(runUntil([&] { return controller.presentCount() > before; }));
    prim::Ref<prim::Error> error;
    int64_t pages = 0;
    // Presenting hands no error back to the caller, so the same job is run directly to see that it
    // fails and which error domain it reports.
    EXPECT_FALSE(tv::TVPrintInteractionController::printToPDF(*printer, controller.paper(),
                                                               (scratch("no-such-directory") / "job.pdf").string(),
                                                               &pages, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), tv::TVPrintErrorDomain);
    // A message that never loads leaves the sheet unshown.
    auto waiting = MFMessagePrinter::initWithMessageLoadingContext(contextWithHeaders(kHeaders));
    const auto count = controller.presentCount();
    waiting->presentPrintSheet();
    // Nothing signals that a sheet will not come, so the test waits a fixed 0.3 seconds and then
    // compares the counts.
    runUntil([] { return false; }, 0.3);
    EXPECT_EQ(controller.presentCount(), count);
}

TEST_F(PrinterTest, TheListsPrintActionMakesAPrinterThatPrintsOnceRendered) {
    auto& controller = tv::TVPrintInteractionController::sharedPrintController();
    const auto pdf = scratch("print-action.pdf");
    std::filesystem::remove(pdf);
    controller.setPrintToFilePath(pdf.string());
    auto context = contextWithHeaders(kHeaders);
    auto print = MFMessageCompositionTriageInteraction::interactionWithMessageLoadingContext<MFPrintTriageInteraction>(
        context->message(), context);
    // With both prompts off, the interaction can go on to printing without an answer that no one
    // here would give.
    print->setShouldPromptToLoadRestOfMessage(false);
    print->setShouldPromptForIncludeAttachments(false);
    const auto before = controller.presentCount();
    // The test never loads the context itself, so the interaction has to lead to the load as well
    // as to the printer.
    print->performInteraction();
    // The interaction does not hand its printer back, so it is picked up from the shared
    // controller. Because TearDown clears the renderer, a printer found here is not one left by an
    // earlier fixture test.
    ASSERT_TRUE(runUntil([&] { return std::dynamic_pointer_cast<MFMessagePrinter>(controller.printPageRenderer()) != nullptr; }));
    auto printer = std::dynamic_pointer_cast<MFMessagePrinter>(controller.printPageRenderer());
    ASSERT_TRUE(printer) << "the controller keeps the printer";
    EXPECT_EQ(printer->message(), context->message());
    ASSERT_TRUE(runUntil([&] { return controller.presentCount() > before; }));
    EXPECT_TRUE(std::filesystem::exists(pdf));
}

} // namespace
} // namespace tessel::quillon
