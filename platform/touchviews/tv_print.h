// Printing: a page renderer draws the pages of one job, print formatters
// lay a piece of content out across pages, and the shared print
// interaction controller runs the job. There is no print service here: the
// one printer is "Print to File", a PDF written with cairo where the
// controller is told to print (setPrintToFilePath); without a destination a
// presented job ends as cancelled. Pages may also be drawn as PNG (tests).
// Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/primlib/error.h"
#include "platform/touchviews/tv_geometry.h"

struct _cairo;
typedef struct _cairo cairo_t;

namespace tessel::tv {

class TVView;
class TVBarButtonItem;
class TVPrintPageRenderer;

// Errors of a print job that could not be written.
inline constexpr const char* TVPrintErrorDomain = "TVPrintErrorDomain";
inline constexpr int64_t TVPrintJobFailedError = 4;

// One piece of content laid out over consecutive pages of a renderer from
// its start page. Each page's area is the renderer's printable rectangle
// less its header and footer bands, inset by the per-page insets; the
// content insets' top applies on the first page only, their sides and
// bottom on every page.
class TVPrintFormatter : public std::enable_shared_from_this<TVPrintFormatter> {
public:
    virtual ~TVPrintFormatter() = default;
    TVPrintPageRenderer* printPageRenderer() const { return renderer_; }
    void removeFromPrintPageRenderer();
    int64_t startPage() const { return startPage_; }
    void setStartPage(int64_t page) { startPage_ = page; }
    const TVEdgeInsets& contentInsets() const { return contentInsets_; }
    void setContentInsets(const TVEdgeInsets& insets) { contentInsets_ = insets; }
    const TVEdgeInsets& perPageContentInsets() const { return perPageInsets_; }
    void setPerPageContentInsets(const TVEdgeInsets& insets) { perPageInsets_ = insets; }
    // Pages the content takes at its renderer's geometry (0 without one;
    // at least 1 with one).
    int64_t pageCount() const;
    // What the content fills on page `pageIndex` of the renderer: the
    // page's area cut to the content's remaining height; zero outside the
    // formatter's pages.
    TVRect rectForPageAtIndex(int64_t pageIndex) const;
    // Draws the formatter's part of page `pageIndex` into `rect` (its
    // rectangle for that page) on the renderer's current context.
    virtual void drawInRectForPageAtIndex(const TVRect& rect, int64_t pageIndex);

    // A runaway content stops here.
    static constexpr int64_t kMaximumPageCount = 1000;

protected:
    // The content's height when laid out `width` points wide.
    virtual double contentHeightForWidth(double width) const = 0;
    // Paints the content's band starting `offset` points down, `rect.height`
    // tall, into `rect` (`width` is the content's width, as measured).
    virtual void drawContentBand(cairo_t* cr, const TVRect& rect, double offset, double width) const = 0;

private:
    friend class TVPrintPageRenderer;
    struct Page {
        TVRect rect;   // on the page
        double offset; // into the content
    };
    std::vector<Page> layout_() const;
    TVRect areaForRelativePage_(int64_t k) const;
    TVPrintPageRenderer* renderer_ = nullptr;
    int64_t startPage_ = 0;
    TVEdgeInsets contentInsets_;
    TVEdgeInsets perPageInsets_;
};
using TVPrintFormatterPtr = std::shared_ptr<TVPrintFormatter>;

// A view printed as it draws (its tree at its current size), scaled to the
// width of the page area; taller than a page, it continues on the next.
class TVViewPrintFormatter : public TVPrintFormatter {
public:
    explicit TVViewPrintFormatter(std::shared_ptr<TVView> view) : view_(std::move(view)) {}
    const std::shared_ptr<TVView>& view() const { return view_; }

protected:
    // What is printed: the view, unless a subclass prints another in its place.
    virtual std::shared_ptr<TVView> viewToPrint() const { return view_; }
    double contentHeightForWidth(double width) const override;
    void drawContentBand(cairo_t* cr, const TVRect& rect, double offset, double width) const override;

private:
    std::shared_ptr<TVView> view_;
};

// The pages of one job. The base draws, per page, the header hook in the
// header band, each formatter on its pages, the content hook between the
// bands and the footer hook in the footer band.
class TVPrintPageRenderer {
public:
    TVPrintPageRenderer() = default;
    // A job of an item the previewer prints (a file, a message).
    explicit TVPrintPageRenderer(std::string itemURL, int64_t pages = 1) : url_(std::move(itemURL)), pages_(pages) {}
    virtual ~TVPrintPageRenderer();
    const std::string& itemURL() const { return url_; }

    // The job sets these before it counts the pages.
    const TVRect& paperRect() const { return paperRect_; }
    const TVRect& printableRect() const { return printableRect_; }
    void setPaperRectPrintableRect(const TVRect& paper, const TVRect& printable) {
        paperRect_ = paper;
        printableRect_ = printable;
    }
    double headerHeight() const { return headerHeight_; }
    void setHeaderHeight(double h) { headerHeight_ = h; }
    double footerHeight() const { return footerHeight_; }
    void setFooterHeight(double h) { footerHeight_ = h; }

    const std::vector<TVPrintFormatterPtr>& printFormatters() const { return formatters_; }
    void addPrintFormatterStartingAtPageAtIndex(const TVPrintFormatterPtr& formatter, int64_t pageIndex);
    void removePrintFormatter(const TVPrintFormatter* formatter);
    std::vector<TVPrintFormatterPtr> printFormattersForPageAtIndex(int64_t pageIndex) const;

    // The end of the last formatter's pages (or the item's pages).
    virtual int64_t numberOfPages();
    virtual void drawPageAtIndexInRect(int64_t pageIndex, const TVRect& rect);
    virtual void drawHeaderForPageAtIndexInRect(int64_t pageIndex, const TVRect& rect) { (void)pageIndex; (void)rect; }
    virtual void drawContentForPageAtIndexInRect(int64_t pageIndex, const TVRect& rect) { (void)pageIndex; (void)rect; }
    virtual void drawFooterForPageAtIndexInRect(int64_t pageIndex, const TVRect& rect) { (void)pageIndex; (void)rect; }
    virtual void drawPrintFormatterForPageAtIndex(TVPrintFormatter& formatter, int64_t pageIndex);

    // Where pages are being drawn (null outside a job).
    cairo_t* currentContext() const { return context_; }
    void setCurrentContext(cairo_t* cr) { context_ = cr; }

private:
    std::string url_;
    int64_t pages_ = 0;
    TVRect paperRect_;
    TVRect printableRect_;
    double headerHeight_ = 0;
    double footerHeight_ = 0;
    std::vector<TVPrintFormatterPtr> formatters_;
    cairo_t* context_ = nullptr;
};
using TVPrintPageRendererPtr = std::shared_ptr<TVPrintPageRenderer>;

// The paper of the printer: its size and the area it can print on, in
// points.
struct TVPrintPaper {
    TVSize paperSize{612, 792};              // US Letter
    TVRect printableRect{18, 18, 576, 756};  // 0.25 in margins
    TVRect paperRect() const { return {0, 0, paperSize.width, paperSize.height}; }
};

struct TVPrintInfo {
    std::string jobName;
    static std::shared_ptr<TVPrintInfo> printInfo() { return std::make_shared<TVPrintInfo>(); }
};
using TVPrintInfoPtr = std::shared_ptr<TVPrintInfo>;

// The print interaction's delegate: every operation is optional and none
// is asked here.
class TVPrintInteractionControllerDelegate {
public:
    virtual ~TVPrintInteractionControllerDelegate() = default;
};

class TVPrintInteractionController {
public:
    static TVPrintInteractionController& sharedPrintController();
    // Whether printing can be offered: only once a printer is set up (the
    // stand-in has none unless told so).
    static bool isPrintingAvailable() { return sharedPrintController().printerAvailable_; }
    void setPrinterAvailable(bool available) { printerAvailable_ = available; }
    void setPrintPageRenderer(TVPrintPageRendererPtr r) { renderer_ = std::move(r); }
    const TVPrintPageRendererPtr& printPageRenderer() const { return renderer_; }
    // Drops the renderer when it is `renderer` (one ending lets go).
    void clearPrintPageRendererIfEqual(const TVPrintPageRenderer* renderer) {
        if (renderer_.get() == renderer) renderer_.reset();
    }
    void setPrintInfo(TVPrintInfoPtr info) { info_ = std::move(info); }
    const TVPrintInfoPtr& printInfo() const { return info_; }
    void setDelegate(std::weak_ptr<TVPrintInteractionControllerDelegate> d) { delegate_ = std::move(d); }
    std::shared_ptr<TVPrintInteractionControllerDelegate> delegate() const { return delegate_.lock(); }
    const TVPrintPaper& paper() const { return paper_; }
    void setPaper(const TVPrintPaper& paper) { paper_ = paper; }
    // "Print to File": where the job's PDF goes; empty: no printer chosen.
    const std::string& printToFilePath() const { return printToFile_; }
    void setPrintToFilePath(std::string path) { printToFile_ = std::move(path); }

    using CompletionHandler =
        std::function<void(TVPrintInteractionController&, bool completed, const prim::Ref<prim::Error>& error)>;
    // Shows the print sheet, from which the chosen printer prints at once.
    bool presentAnimatedCompletionHandler(bool animated, CompletionHandler completion);
    bool presentFromBarButtonItemAnimatedCompletionHandler(const std::shared_ptr<TVBarButtonItem>& item, bool animated,
                                                          CompletionHandler completion);
    void presentAnimated(bool animated, std::function<void(bool)> completion = {});
    uint64_t presentCount() const { return presents_; }
    // How the last presentation showed: from a bar button item or as a sheet.
    bool lastPresentedFromBarButtonItem() const { return fromBarButtonItem_; }
    // Pages of the last job written.
    int64_t lastJobPageCount() const { return lastPages_; }

    // The renderer's pages on `paper` as a PDF at `path`; the page count,
    // or the error. Sets the renderer's paper and printable rectangles.
    static bool printToPDF(TVPrintPageRenderer& renderer, const TVPrintPaper& paper, const std::string& path,
                           int64_t* pages, prim::Ref<prim::Error>* error);
    // Page `pageIndex` on a white sheet as a PNG of `scale` pixels per point.
    static bool writePagePNG(TVPrintPageRenderer& renderer, const TVPrintPaper& paper, int64_t pageIndex,
                             const std::string& path, double scale = 1);

private:
    bool runJob_(CompletionHandler completion);
    TVPrintPageRendererPtr renderer_;
    TVPrintInfoPtr info_;
    std::weak_ptr<TVPrintInteractionControllerDelegate> delegate_;
    TVPrintPaper paper_;
    std::string printToFile_;
    uint64_t presents_ = 0;
    int64_t lastPages_ = 0;
    bool printerAvailable_ = false;
    bool fromBarButtonItem_ = false;
};

} // namespace tessel::tv
