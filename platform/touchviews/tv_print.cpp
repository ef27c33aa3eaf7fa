/*
 * Lays content out over pages and draws them through cairo, to a PDF or a PNG. A job gives the
 * renderer its paper, asks for the page count, then has it draw page by page with the current
 * context set only during each page; the renderer in turn calls its formatters, which read their
 * geometry back from it. Layout is worked out anew on each query, so a change of insets or bands
 * needs no invalidation. The renderer shares ownership of its formatters, while they hold a plain
 * pointer back that must be cleared when the two part.
 */
#include "platform/touchviews/tv_print.h"

#include <algorithm>
#include <cmath>

#include <cairo-pdf.h>
#include <cairo.h>

#include "platform/touchviews/tv_graphics.h"
#include "platform/touchviews/tv_paint.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::tv {

// ---- Formatters ----

void TVPrintFormatter::removeFromPrintPageRenderer() {
    if (renderer_) renderer_->removePrintFormatter(this);
}

// `k` counts from the formatter's own first page, and `renderer_` must be set. With a printable
// rectangle of 18, 18, 576, 756, a header of 30 and a footer of 20, the area starts at y 48 and is
// 706 tall; a content top inset of 10 makes page 0 start at 58 with 696, and later pages keep 48
// and 706.
TVRect TVPrintFormatter::areaForRelativePage_(int64_t k) const {
    const TVRect printable = renderer_->printableRect();
    TVRect area{printable.minX(), printable.minY() + renderer_->headerHeight(), printable.width(),
                printable.height() - renderer_->headerHeight() - renderer_->footerHeight()};
    TVEdgeInsets insets = perPageInsets_;
    insets.left += contentInsets_.left;
    insets.right += contentInsets_.right;
    insets.bottom += contentInsets_.bottom;
    if (k == 0) insets.top += contentInsets_.top;
    // Insets larger than the area give a size of zero, never a negative one; `layout_` stops at
    // such a page.
    return {area.minX() + insets.left, area.minY() + insets.top, std::max(0.0, area.width() - insets.left - insets.right),
            std::max(0.0, area.height() - insets.top - insets.bottom)};
}

std::vector<TVPrintFormatter::Page> TVPrintFormatter::layout_() const {
    std::vector<Page> pages;
    if (!renderer_) return pages;
    // Only the top inset depends on the page, so page 0's width holds for all and the height is
    // measured once.
    const double width = areaForRelativePage_(0).width();
    const double height = std::max(0.0, contentHeightForWidth(width));
    double offset = 0;
    // Content 1500 tall on areas of 696 and then 706 gives offsets 0, 696 and 1402, the last page
    // using 98. The body runs before the test for the end, so empty content still takes one page,
    // of zero height.
    for (int64_t k = 0; k < kMaximumPageCount; ++k) {
        const TVRect area = areaForRelativePage_(k);
        const double used = std::min(area.height(), height - offset);
        pages.push_back({{area.minX(), area.minY(), area.width(), std::max(0.0, used)}, offset});
        offset += std::max(0.0, used);
        // Done, or no room on later pages either: what is left is cut off.
        if (offset >= height || area.height() <= 0) break;
    }
    return pages;
}

int64_t TVPrintFormatter::pageCount() const { return int64_t(layout_().size()); }

TVRect TVPrintFormatter::rectForPageAtIndex(int64_t pageIndex) const {
    const auto pages = layout_();
    const int64_t k = pageIndex - startPage_;
    if (k < 0 || k >= int64_t(pages.size())) return {};
    return pages[size_t(k)].rect;
}

void TVPrintFormatter::drawInRectForPageAtIndex(const TVRect& rect, int64_t pageIndex) {
    if (!renderer_ || !renderer_->currentContext()) return;
    const auto pages = layout_();
    const int64_t k = pageIndex - startPage_;
    if (k < 0 || k >= int64_t(pages.size()) || rect.isEmpty()) return;
    cairo_t* cr = renderer_->currentContext();
    cairo_save(cr);
    cairo_rectangle(cr, rect.minX(), rect.minY(), rect.width(), rect.height());
    // The content may paint beyond its band, as a view draws its whole tree; the clip keeps the
    // rest off the page.
    cairo_clip(cr);
    // Passes the width used for measuring, not that of `rect`, so the drawing scale agrees with
    // the offsets.
    drawContentBand(cr, rect, pages[size_t(k)].offset, areaForRelativePage_(0).width());
    cairo_restore(cr);
}

double TVViewPrintFormatter::contentHeightForWidth(double width) const {
    const auto view = viewToPrint();
    if (!view) return 0;
    const TVRect b = view->bounds();
    if (b.width() <= 0) return 0;
    // Keeps the view's proportions: 300 by 600 at a width of 576 becomes 1152 tall.
    return b.height() * (width / b.width());
}

void TVViewPrintFormatter::drawContentBand(cairo_t* cr, const TVRect& rect, double offset, double width) const {
    const auto view = viewToPrint();
    if (!view || view->bounds().width() <= 0) return;
    const double scale = width / view->bounds().width();
    // Translated before scaling, because `offset` is in page points, not view units. The band's
    // first line lands on the top of `rect`.
    cairo_translate(cr, rect.minX(), rect.minY() - offset);
    cairo_scale(cr, scale, scale);
    TVPaintGraphics(TVDrawViewTree(*view), cr);
}

// ---- The renderer ----

TVPrintPageRenderer::~TVPrintPageRenderer() {
    // A formatter can outlive the renderer through another owner and must not keep a dangling
    // pointer.
    for (auto& f : formatters_) f->renderer_ = nullptr;
}

void TVPrintPageRenderer::addPrintFormatterStartingAtPageAtIndex(const TVPrintFormatterPtr& formatter,
                                                                 int64_t pageIndex) {
    if (!formatter) return;
    // Leaves its present renderer first, even if that is this one, so it is never listed twice.
    formatter->removeFromPrintPageRenderer();
    formatter->renderer_ = this;
    formatter->startPage_ = pageIndex;
    formatters_.push_back(formatter);
}

void TVPrintPageRenderer::removePrintFormatter(const TVPrintFormatter* formatter) {
    auto it = std::find_if(formatters_.begin(), formatters_.end(), [&](auto& f) { return f.get() == formatter; });
    if (it == formatters_.end()) return;
    (*it)->renderer_ = nullptr;
    // This may release the last reference, so the back pointer is cleared beforehand and the
    // formatter is not touched again.
    formatters_.erase(it);
}

std::vector<TVPrintFormatterPtr> TVPrintPageRenderer::printFormattersForPageAtIndex(int64_t pageIndex) const {
    std::vector<TVPrintFormatterPtr> out;
    for (const auto& f : formatters_)
        if (pageIndex >= f->startPage() && pageIndex < f->startPage() + f->pageCount()) out.push_back(f);
    return out;
}

int64_t TVPrintPageRenderer::numberOfPages() {
    int64_t pages = pages_;
    // The furthest end counts, not the sum: 3 pages from page 0 and 4 from page 2 make 6. Gaps
    // between formatters count as pages.
    for (const auto& f : formatters_) pages = std::max(pages, f->startPage() + f->pageCount());
    return pages;
}

void TVPrintPageRenderer::drawPrintFormatterForPageAtIndex(TVPrintFormatter& formatter, int64_t pageIndex) {
    formatter.drawInRectForPageAtIndex(formatter.rectForPageAtIndex(pageIndex), pageIndex);
}

void TVPrintPageRenderer::drawPageAtIndexInRect(int64_t pageIndex, const TVRect& rect) {
    const TVRect header{rect.minX(), rect.minY(), rect.width(), headerHeight_};
    const TVRect footer{rect.minX(), rect.maxY() - footerHeight_, rect.width(), footerHeight_};
    const TVRect content{rect.minX(), header.maxY(), rect.width(), rect.height() - headerHeight_ - footerHeight_};
    if (!header.isEmpty()) drawHeaderForPageAtIndexInRect(pageIndex, header);
    // Loops over a returned copy that shares ownership, so a formatter removed while drawing stays
    // valid. The content hook comes later and paints over the formatters.
    for (const auto& f : printFormattersForPageAtIndex(pageIndex)) drawPrintFormatterForPageAtIndex(*f, pageIndex);
    if (!content.isEmpty()) drawContentForPageAtIndexInRect(pageIndex, content);
    if (!footer.isEmpty()) drawFooterForPageAtIndexInRect(pageIndex, footer);
}

// ---- The job ----

TVPrintInteractionController& TVPrintInteractionController::sharedPrintController() {
    // Never deleted, so references to it stay good through program exit.
    static TVPrintInteractionController* controller = new TVPrintInteractionController;
    return *controller;
}

namespace {

void drawPages(TVPrintPageRenderer& renderer, cairo_t* cr, int64_t first, int64_t last, bool showPages) {
    for (int64_t i = first; i < last; ++i) {
        // Formatters draw nothing without a current context, so it must be set before the page is
        // drawn.
        renderer.setCurrentContext(cr);
        // Keeps one page's clip and transform from carrying over to the next.
        cairo_save(cr);
        renderer.drawPageAtIndexInRect(i, renderer.paperRect());
        cairo_restore(cr);
        renderer.setCurrentContext(nullptr);
        if (showPages) cairo_show_page(cr);
    }
}

} // namespace

bool TVPrintInteractionController::printToPDF(TVPrintPageRenderer& renderer, const TVPrintPaper& paper,
                                              const std::string& path, int64_t* pages, prim::Ref<prim::Error>* error) {
    // Must precede the count, since the formatters' page breaks depend on these rectangles.
    renderer.setPaperRectPrintableRect(paper.paperRect(), paper.printableRect);
    const int64_t count = renderer.numberOfPages();
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), paper.paperSize.width, paper.paperSize.height);
    cairo_t* cr = cairo_create(surface);
    // If the file cannot be opened, cairo still returns a context, but in an error state; drawing
    // is then skipped.
    if (cairo_status(cr) == CAIRO_STATUS_SUCCESS) drawPages(renderer, cr, 0, count, true);
    cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    // Finishing writes out the rest of the PDF, so a late write error shows only in the surface's
    // status, read next. An earlier drawing error takes precedence.
    cairo_surface_finish(surface);
    if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        if (error)
            *error = prim::makeError(TVPrintErrorDomain, TVPrintJobFailedError,
                                     std::string("The job could not be written: ") + cairo_status_to_string(status));
        return false;
    }
    // Set on success only, so after a failed job the controller still holds the count of the last
    // one written.
    if (pages) *pages = count;
    return true;
}

bool TVPrintInteractionController::writePagePNG(TVPrintPageRenderer& renderer, const TVPrintPaper& paper,
                                                int64_t pageIndex, const std::string& path, double scale) {
    renderer.setPaperRectPrintableRect(paper.paperRect(), paper.printableRect);
    // Written as a negation so that a NaN scale is refused as well.
    if (pageIndex < 0 || pageIndex >= renderer.numberOfPages() || !(scale > 0)) return false;
    // Rounded up so a fraction of a pixel is not cut off: 612 by 792 at 0.3 gives 184 by 238.
    const int w = int(std::ceil(paper.paperSize.width * scale)), h = int(std::ceil(paper.paperSize.height * scale));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(surface);
    // A new image surface is transparent; the white sheet is painted before scaling so it covers
    // the whole image.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_scale(cr, scale, scale);
    drawPages(renderer, cr, pageIndex, pageIndex + 1, false);
    bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    ok = ok && cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok;
}

// Runs the job to its end before returning, so the completion is called from within the present
// call. The result is true even for a cancelled or failed job; only the completion learns the
// outcome, and a cancel comes with a null error.
bool TVPrintInteractionController::runJob_(CompletionHandler completion) {
    ++presents_;
    prim::Ref<prim::Error> error;
    bool completed = false;
    // No printer chosen: the sheet is dismissed, as a cancel.
    if (renderer_ && !printToFile_.empty()) completed = printToPDF(*renderer_, paper_, printToFile_, &lastPages_, &error);
    if (completion) completion(*this, completed, error);
    return true;
}

bool TVPrintInteractionController::presentAnimatedCompletionHandler(bool, CompletionHandler completion) {
    fromBarButtonItem_ = false;
    return runJob_(std::move(completion));
}

bool TVPrintInteractionController::presentFromBarButtonItemAnimatedCompletionHandler(
    const std::shared_ptr<TVBarButtonItem>& item, bool, CompletionHandler completion) {
    // A null item is recorded as a sheet presentation.
    fromBarButtonItem_ = item != nullptr;
    return runJob_(std::move(completion));
}

void TVPrintInteractionController::presentAnimated(bool animated, std::function<void(bool)> completion) {
    // The wrapper holds its own copy of the completion and passes on only whether the job
    // completed, dropping the error.
    presentAnimatedCompletionHandler(animated, [completion](TVPrintInteractionController&, bool done,
                                                           const prim::Ref<prim::Error>&) {
        if (completion) completion(done);
    });
}

} // namespace tessel::tv
