/*
 * Prints one message by rendering it in a private view controller and handing the result to the
 * shared print controller. init_ starts the load, the two delegate callbacks finish a promise once
 * the body can be seen, and the present methods wait for that promise on the main queue. The page
 * layout is built lazily, on the first request for the page count, by attaching a header formatter
 * and a body formatter to this renderer.
 */
#include "mail/app/content/mf_message_printer.h"

#include <algorithm>

#include "mail/app/model/mf_strings.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"

namespace tessel::quillon {
namespace {

const log::Logger& printLog() {
    static const log::Logger logger("com.corvex.quillon", "Printing");
    return logger;
}

} // namespace

// Made in two steps because init_ calls shared_from_this(), which needs a shared_ptr that already
// owns the printer.
std::shared_ptr<MFMessagePrinter> MFMessagePrinter::initWithMessageLoadingContext(
    const compose::MFMessageLoadingContextRef& context) {
    auto printer = std::make_shared<MFMessagePrinter>();
    printer->init_(context);
    return printer;
}

void MFMessagePrinter::init_(const compose::MFMessageLoadingContextRef& context) {
    // 1. The message; the promise finished by the render.
    message_ = context ? context->message() : nullptr;
    // 2. A controller of our own, outside the reuse queue.
    messageViewController_ = std::make_shared<MFMessageViewController>();
    // Set before the context is handed over, so that a report made while the context is being
    // taken already reaches the printer.
    messageViewController_->setDelegate(shared_from_this());
    messageViewController_->setMessageLoadingContext(context);
    // 3. The job is named after the subject.
    auto info = tv::TVPrintInfo::printInfo();
    // A missing message and an empty subject both end in the localized placeholder as job name.
    const std::string subject = message_ ? message_->subject() : std::string();
    info->jobName = subject.empty() ? MFLocalizedString("NO_SUBJECT") : subject;
    // 4. The shared controller's renderer, print info and delegate.
    auto& controller = tv::TVPrintInteractionController::sharedPrintController();
    controller.setPrintPageRenderer(shared_from_this());
    controller.setPrintInfo(info);
    controller.setDelegate(std::weak_ptr<tv::TVPrintInteractionControllerDelegate>(shared_from_this()));
    // 5. Laid out as on screen, barely visible.
    window_ = std::make_shared<tv::TVWindow>(tv::TVScreen::mainScreen().bounds());
    window_->setAlpha(0.01);
    window_->setHidden(false);
    auto view = messageViewController_->messageContentView();
    view->setFrame(window_->bounds());
    window_->addSubview(view);
    view->layoutIfNeeded();
}

// The renderer is cleared only if it is still this printer, so one registered later stays in
// place. A printer that did not go through init_ has no view controller, hence the test.
MFMessagePrinter::~MFMessagePrinter() {
    tv::TVPrintInteractionController::sharedPrintController().clearPrintPageRendererIfEqual(this);
    if (messageViewController_) messageViewController_->setDelegate(nullptr);
}

// Both delegate callbacks come here because either may be the last to arrive: the height report
// alone is not enough, nor is visible content without that report.
void MFMessagePrinter::finishWhenRendered_() {
    if (renderingReported_ && messageViewController_->messageContentView()->hasVisibleContent())
        webLoadPromise_.finish(prim::Result<void>());
}

void MFMessagePrinter::messageViewControllerDidFinishRenderingWithHeight(MFMessageViewController&, double) {
    renderingReported_ = true;
    finishWhenRendered_();
}

void MFMessagePrinter::messageViewControllerDidDisplayContent(MFMessageViewController&) { finishWhenRendered_(); }

// The weak capture keeps a pending presentation from extending the printer's life. If the printer
// is gone, nothing is presented, since the shared controller would no longer be showing this
// message.
void MFMessagePrinter::presentWhenRendered_(std::shared_ptr<tv::TVBarButtonItem> item) {
    std::weak_ptr<MFMessagePrinter> weak = shared_from_this();
    webLoadPromise_.future().onSuccess(dispatch::Queue::main(), [weak, item] {
        if (!weak.lock()) return;
        auto completion = [](tv::TVPrintInteractionController&, bool completed, const prim::Ref<prim::Error>& error) {
            // A job that ends uncompleted but without an error is not logged as a failure.
            if (completed || !error) return;
            printLog().error("#Warning ERROR: Mail print job failed due to error in domain %{public}s with error code %lu",
                             error->domain().c_str(), static_cast<unsigned long>(error->code()));
        };
        auto& controller = tv::TVPrintInteractionController::sharedPrintController();
        if (item) controller.presentFromBarButtonItemAnimatedCompletionHandler(item, true, completion);
        else controller.presentAnimatedCompletionHandler(true, completion);
    });
}

void MFMessagePrinter::presentPrintPopoverFromBarButtonItem(const std::shared_ptr<tv::TVBarButtonItem>& item) {
    presentWhenRendered_(item);
}

void MFMessagePrinter::presentPrintSheet() { presentWhenRendered_(nullptr); }

// The larger overhang of the two sides is taken off both, which keeps the result centred on the
// paper. On paper 612 wide the inset leaves 54 to 558; an imageable area from 72 to 594 overhangs
// by 18 on the left, so the result runs from 72 to 540, 468 wide. Sizes stop at 0 when the paper
// is too small for the insets.
tv::TVRect MFMessagePrinter::printingRectForPaperImageableRect(const tv::TVRect& paper, const tv::TVRect& imageable) {
    const tv::TVRect p{paper.minX() + kPaperInset, paper.minY() + kPaperInset,
                       std::max(0.0, paper.width() - 2 * kPaperInset), std::max(0.0, paper.height() - 2 * kPaperInset)};
    const double dy = std::max(std::max(imageable.minY() - p.minY(), 0.0), p.maxY() - imageable.maxY());
    const double dx = std::max(std::max(imageable.minX() - p.minX(), 0.0), p.maxX() - imageable.maxX());
    return {p.minX() + dx, p.minY() + dy, std::max(0.0, p.width() - 2 * dx), std::max(0.0, p.height() - 2 * dy)};
}

tv::TVRect MFMessagePrinter::printingRectForImageableRect(const tv::TVRect& imageable) const {
    return printingRectForPaperImageableRect(paperRect(), imageable);
}

void MFMessagePrinter::_setupPrintableContent() {
    if (isPrintableContentInitialized_) return;
    // Set before the work begins, so that a page count asked for during the set-up does not start
    // it a second time.
    isPrintableContentInitialized_ = true;
    ++setups_;
    // 1. The printing rectangle of the printable rectangle.
    const tv::TVRect q = printableRect();
    const tv::TVRect r = printingRectForImageableRect(q);
    // 2. The content laid out at its width.
    auto content = messageViewController_->messageContentView();
    content->setFrame({0, 0, r.width(), r.height()});
    content->layoutIfNeeded();
    // 3. The bands above and below stay empty; the sides become insets.
    setHeaderHeight(r.minY() - q.minY());
    setFooterHeight(q.maxY() - r.maxY());
    const double left = r.minX() - q.minX(), right = q.maxX() - r.maxX();
    // 4. The header form in place of the header's usual blocks.
    if (!headerFormatter_) {
        auto header = content->headerView();
        header->removeAllHeaderBlocksAnimated(false);
        printHeaderBlock_ = MFPrintMessageHeaderViewBlock::initWithFrame({0, 0, r.width(), 0});
        header->addHeaderBlockAnimated(printHeaderBlock_, true);
        // The new block must be laid out before the formatter is made from the header and asked
        // for its pages below.
        content->layoutIfNeeded();
        header->layoutIfNeeded();
        headerFormatter_ = std::make_shared<tv::TVViewPrintFormatter>(header);
        addPrintFormatterStartingAtPageAtIndex(headerFormatter_, 0);
        headerFormatter_->setPerPageContentInsets({0, left, 0, right});
    }
    // 5. Where the header ends.
    const int64_t lastHeaderPage = std::max<int64_t>(headerFormatter_->pageCount() - 1, 0);
    headerLastPageHeight_ = headerFormatter_->rectForPageAtIndex(lastHeaderPage).height();
    // 6. The body right below it, on the same page.
    if (!bodyFormatter_) {
        bodyFormatter_ = content->viewPrintFormatter();
        addPrintFormatterStartingAtPageAtIndex(bodyFormatter_, lastHeaderPage);
        bodyFormatter_->setContentInsets({headerLastPageHeight_, left, 0, right});
    }
}

// The set-up touches views, so it runs on the main queue; a sync from the main queue to itself
// would deadlock, hence the direct call. It must finish before the base class counts, because it
// is what adds the formatters.
int64_t MFMessagePrinter::numberOfPages() {
    auto main = dispatch::Queue::main();
    if (main->isCurrent()) _setupPrintableContent();
    else main->sync([this] { _setupPrintableContent(); });
    return tv::TVPrintPageRenderer::numberOfPages();
}

} // namespace tessel::quillon
