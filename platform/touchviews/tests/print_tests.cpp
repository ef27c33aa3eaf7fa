// Printing: formatters laid out over pages (counts, the rectangle on each
// page with the bands and insets), the renderer's per-page formatters and
// hooks, and a job written as PDF and a page as PNG.
#include "platform/touchviews/tv_print.h"
#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_view.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace tessel::tv;

namespace {

std::shared_ptr<TVView> block(double width, double height) {
    auto v = std::make_shared<TVView>(TVRect{0, 0, width, height});
    v->setBackgroundColor(TVColor::blackColor());
    return v;
}

struct Hooks : TVPrintPageRenderer {
    std::vector<std::string> calls;
    void drawHeaderForPageAtIndexInRect(int64_t i, const TVRect&) override { calls.push_back("header " + std::to_string(i)); }
    void drawContentForPageAtIndexInRect(int64_t i, const TVRect&) override { calls.push_back("content " + std::to_string(i)); }
    void drawFooterForPageAtIndexInRect(int64_t i, const TVRect&) override { calls.push_back("footer " + std::to_string(i)); }
    void drawPrintFormatterForPageAtIndex(TVPrintFormatter& f, int64_t i) override {
        calls.push_back("formatter " + std::to_string(i));
        TVPrintPageRenderer::drawPrintFormatterForPageAtIndex(f, i);
    }
};

TEST(PrintFormatter, ContentFlowsOverPagesInsideTheBandsAndInsets) {
    // Printable 100 x 200 at (10, 20); bands 10 above and 20 below leave
    // 170 points a page.
    struct Case {
        const char* name;
        double viewWidth, viewHeight;
        TVEdgeInsets contentInsets, perPage;
        int64_t pages;
        TVRect first, last;
    };
    const Case cases[] = {
        {"fits one page", 100, 50, {}, {}, 1, {10, 30, 100, 50}, {10, 30, 100, 50}},
        {"exactly one page", 100, 170, {}, {}, 1, {10, 30, 100, 170}, {10, 30, 100, 170}},
        {"one point more", 100, 171, {}, {}, 2, {10, 30, 100, 170}, {10, 30, 100, 1}},
        {"first-page top inset only", 100, 170, {40, 0, 0, 0}, {}, 2, {10, 70, 100, 130}, {10, 30, 100, 40}},
        {"side insets narrow it and scale it", 200, 200, {0, 10, 0, 10}, {}, 1, {20, 30, 80, 80}, {20, 30, 80, 80}},
        {"per-page insets on every page", 100, 300, {}, {10, 0, 10, 0}, 2, {10, 40, 100, 150}, {10, 40, 100, 150}},
        {"empty content still takes a page", 100, 0, {}, {}, 1, {10, 30, 100, 0}, {10, 30, 100, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TVPrintPageRenderer renderer;
        renderer.setPaperRectPrintableRect({0, 0, 120, 240}, {10, 20, 100, 200});
        renderer.setHeaderHeight(10);
        renderer.setFooterHeight(20);
        auto f = std::make_shared<TVViewPrintFormatter>(block(c.viewWidth, c.viewHeight));
        renderer.addPrintFormatterStartingAtPageAtIndex(f, 3);
        f->setContentInsets(c.contentInsets);
        f->setPerPageContentInsets(c.perPage);
        EXPECT_EQ(f->pageCount(), c.pages);
        EXPECT_EQ(renderer.numberOfPages(), 3 + c.pages);
        EXPECT_EQ(f->rectForPageAtIndex(3), c.first);
        EXPECT_EQ(f->rectForPageAtIndex(3 + c.pages - 1), c.last);
        EXPECT_EQ(f->rectForPageAtIndex(2), TVRect()) << "before its start";
        EXPECT_EQ(f->rectForPageAtIndex(3 + c.pages), TVRect()) << "after its end";
    }
}

TEST(PrintFormatter, WithoutRoomOnAPageTheRestIsCutRatherThanRunningOn) {
    TVPrintPageRenderer renderer;
    renderer.setPaperRectPrintableRect({0, 0, 100, 100}, {0, 0, 100, 100});
    auto f = std::make_shared<TVViewPrintFormatter>(block(100, 1000));
    renderer.addPrintFormatterStartingAtPageAtIndex(f, 0);
    f->setPerPageContentInsets({60, 0, 60, 0});
    EXPECT_EQ(f->pageCount(), 1);
    EXPECT_EQ(TVPrintPageRenderer().numberOfPages(), 0) << "nothing to print";
    TVViewPrintFormatter alone(block(10, 10));
    EXPECT_EQ(alone.pageCount(), 0) << "no renderer, no pages";
}

TEST(PrintPageRenderer, EachPageDrawsTheBandsItsFormattersAndTheContentInOrder) {
    Hooks renderer;
    renderer.setPaperRectPrintableRect({0, 0, 100, 100}, {0, 0, 100, 100});
    renderer.setHeaderHeight(10);
    auto a = std::make_shared<TVViewPrintFormatter>(block(100, 150));
    auto b = std::make_shared<TVViewPrintFormatter>(block(100, 10));
    renderer.addPrintFormatterStartingAtPageAtIndex(a, 0);
    renderer.addPrintFormatterStartingAtPageAtIndex(b, 1);
    ASSERT_EQ(renderer.numberOfPages(), 2);
    EXPECT_EQ(renderer.printFormattersForPageAtIndex(0).size(), 1u);
    EXPECT_EQ(renderer.printFormattersForPageAtIndex(1).size(), 2u);
    renderer.drawPageAtIndexInRect(1, renderer.paperRect());
    EXPECT_EQ(renderer.calls, (std::vector<std::string>{"header 1", "formatter 1", "formatter 1", "content 1"}))
        << "no footer band, no footer";
    b->removeFromPrintPageRenderer();
    EXPECT_EQ(renderer.printFormatters().size(), 1u);
    EXPECT_EQ(b->printPageRenderer(), nullptr);
}

std::filesystem::path scratch(const std::string& name) {
    const char* root = getenv("TESSEL_ROOT");
    return std::filesystem::path(root ? root : "/tmp") / name;
}

TEST(PrintInteractionController, PrintToFileWritesEveryPageAndWithoutADestinationItIsACancel) {
    auto& controller = TVPrintInteractionController::sharedPrintController();
    auto renderer = std::make_shared<TVPrintPageRenderer>();
    auto label = std::make_shared<TVLabel>(TVRect{0, 0, 200, 20});
    label->setText("Printed words");
    auto f = std::make_shared<TVViewPrintFormatter>(block(576, 1500));
    renderer->addPrintFormatterStartingAtPageAtIndex(f, 0);
    renderer->addPrintFormatterStartingAtPageAtIndex(std::make_shared<TVViewPrintFormatter>(label), 2);
    controller.setPrintPageRenderer(renderer);
    struct Result {
        bool called = false, completed = false;
        tessel::prim::Ref<tessel::prim::Error> error;
    } result;
    auto completion = [&](TVPrintInteractionController&, bool completed, const tessel::prim::Ref<tessel::prim::Error>& e) {
        result = {true, completed, e};
    };
    controller.setPrintToFilePath("");
    controller.presentAnimatedCompletionHandler(true, completion);
    EXPECT_TRUE(result.called);
    EXPECT_FALSE(result.completed);
    EXPECT_FALSE(result.error) << "a cancel carries no error";

    const auto pdf = scratch("print-test.pdf");
    controller.setPrintToFilePath(pdf.string());
    controller.presentAnimatedCompletionHandler(true, completion);
    EXPECT_TRUE(result.completed);
    EXPECT_EQ(controller.lastJobPageCount(), 3) << "1500 points on two 756-point Letter pages, the label on the third";
    std::ifstream in(pdf, std::fstream::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(text.rfind("%PDF-", 0), 0u);
    size_t pages = 0;
    for (size_t at = 0; (at = text.find("/Type /Page", at)) != std::string::npos; ++at)
        if (text.compare(at, 12, "/Type /Pages") != 0) ++pages;
    EXPECT_EQ(pages, 3u) << "one page object each";

    controller.setPrintToFilePath((scratch("missing-dir") / "x.pdf").string());
    controller.presentAnimatedCompletionHandler(true, completion);
    EXPECT_FALSE(result.completed);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->domain(), TVPrintErrorDomain);
    EXPECT_EQ(result.error->code(), TVPrintJobFailedError);

    // A page as a picture: the first is black inside the printable area.
    const auto png = scratch("print-test.png");
    ASSERT_TRUE(TVPrintInteractionController::writePagePNG(*renderer, controller.paper(), 0, png.string()));
    EXPECT_FALSE(TVPrintInteractionController::writePagePNG(*renderer, controller.paper(), 3, png.string()));
    controller.setPrintPageRenderer(nullptr);
    controller.setPrintToFilePath("");
}

} // namespace
