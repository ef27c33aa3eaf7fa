// MFMessagePrinter: the page renderer of one printed message. It loads the
// message into a message view controller of its own, in an almost
// invisible window, and presents the print interface once the body has
// rendered. Every printout starts with the header form
// (MFPrintMessageHeaderViewBlock) in the message's header view, then the
// body right below it, both inside the printing rectangle. The shared
// print interaction controller keeps the printer as its renderer. Main
// thread (the page count may be asked from anywhere).
#pragma once

#include <cstdint>
#include <memory>

#include "mail/app/content/mf_message_view_controller.h"
#include "mail/app/content/mf_print_message_header_view_block.h"
#include "platform/composesheet/mf_message_loading_context.h"
#include "platform/primlib/future.h"
#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_print.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {

class MFMessagePrinter : public tv::TVPrintPageRenderer,
                         public MFMessageViewControllerDelegate,
                         public tv::TVPrintInteractionControllerDelegate,
                         public std::enable_shared_from_this<MFMessagePrinter> {
public:
    // Registered with the shared print interaction controller as its page
    // renderer, print info (the subject as job name) and delegate.
    static std::shared_ptr<MFMessagePrinter> initWithMessageLoadingContext(const compose::MFMessageLoadingContextRef& context);
    MFMessagePrinter() = default;
    ~MFMessagePrinter() override;

    // The print interface, as soon as the body has rendered.
    void presentPrintPopoverFromBarButtonItem(const std::shared_ptr<tv::TVBarButtonItem>& item);
    void presentPrintSheet();

    // Page set-up once, then the count of the formatters' pages.
    int64_t numberOfPages() override;
    // Nothing of the printer's own.
    void drawContentForPageAtIndexInRect(int64_t, const tv::TVRect&) override {}

    // MFMessageViewControllerDelegate: the rendering finishes the promise.
    // WebKit draws off screen here, so the body is printable once its
    // picture is in the view tree too (the content is displayed).
    uint32_t messageViewControllerDelegateCalls() const override {
        return MFMessageViewControllerDelegateDidFinishRenderingWithHeight | MFMessageViewControllerDelegateDidDisplayContent;
    }
    void messageViewControllerDidFinishRenderingWithHeight(MFMessageViewController& vc, double height) override;
    void messageViewControllerDidDisplayContent(MFMessageViewController& vc) override;

    // The printing rectangle of an imageable rectangle: the paper less 54
    // points each side, moved in symmetrically as far as the imageable area
    // asks on either side.
    tv::TVRect printingRectForImageableRect(const tv::TVRect& imageable) const;
    static tv::TVRect printingRectForPaperImageableRect(const tv::TVRect& paper, const tv::TVRect& imageable);
    static constexpr double kPaperInset = 54;
    void _setupPrintableContent();

    const std::shared_ptr<tv::TVWindow>& window() const { return window_; }
    const mail::MFMailMessageRef& message() const { return message_; }
    const MFMessageViewControllerRef& messageViewController() const { return messageViewController_; }
    prim::Future<void> webLoadFuture() const { return webLoadPromise_.future(); }
    const tv::TVPrintFormatterPtr& headerFormatter() const { return headerFormatter_; }
    const tv::TVPrintFormatterPtr& bodyFormatter() const { return bodyFormatter_; }
    double headerLastPageHeight() const { return headerLastPageHeight_; }
    bool isPrintableContentInitialized() const { return isPrintableContentInitialized_; }
    // The print header block placed in the header view (none before set-up).
    const MFPrintMessageHeaderViewBlockRef& printHeaderBlock() const { return printHeaderBlock_; }
    // Page set-ups run (tests).
    uint64_t setupCount() const { return setups_; }

private:
    void init_(const compose::MFMessageLoadingContextRef& context);
    void presentWhenRendered_(std::shared_ptr<tv::TVBarButtonItem> item);
    void finishWhenRendered_();
    bool renderingReported_ = false;

    std::shared_ptr<tv::TVWindow> window_;
    mail::MFMailMessageRef message_;
    MFMessageViewControllerRef messageViewController_;
    prim::Promise<void> webLoadPromise_;
    tv::TVPrintFormatterPtr headerFormatter_;
    tv::TVPrintFormatterPtr bodyFormatter_;
    double headerLastPageHeight_ = 0;
    bool isPrintableContentInitialized_ = false;
    MFPrintMessageHeaderViewBlockRef printHeaderBlock_;
    uint64_t setups_ = 0;
};
using MFMessagePrinterRef = std::shared_ptr<MFMessagePrinter>;

} // namespace tessel::quillon
