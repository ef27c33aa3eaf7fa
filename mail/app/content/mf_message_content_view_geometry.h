// The geometry of a message content view: where its subviews sit, the
// insets that make room for the header above the body and the footer
// below it, the padding and layout width the injected script applies, the
// user style sheets and minimum font size, the user's zoom, the height
// reported to the delegate, the snapshot of the previous message shown
// while a new one loads, the snapshot shown while the conversation
// resizes, and the picture of a whole message. Main thread.
//
// The page itself is drawn off screen (see the content view); the web
// view's scroll view here is the view the page's picture scrolls and zooms
// in (it takes the body's touches: a pinch zooms the picture between the
// scroll view's minimum and maximum scale), and the one the snapshots are
// laid over.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "mail/app/content/mf_message_content_view_hooks.h"
#include "mail/app/content/mf_message_display_metrics.h"
#include "mail/app/services/exported/mf_message_snapshot_image_generator.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/touchviews/tv_font.h"
#include "platform/touchviews/tv_table_view.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {

class MFMessageContentView;

// ---- Constants -----------------------------------------------------------------------------------

inline constexpr double kMFHeaderPaddingBaseCompact = 29;
inline constexpr double kMFHeaderPaddingBaseRegular = 32;
inline constexpr double kMFBottomPaddingWithoutFooter = 21;
inline constexpr double kMFGenerousMarginThreshold = 30;
inline constexpr double kMFDefaultBodyPadding = 16;
inline constexpr double kMFEndOfResizeFadeSeconds = 0.15;
inline constexpr double kMFRemainingContentFooterFadeSeconds = 0.35;
// FLT_EPSILON: changes smaller than this are no change.
inline constexpr double kMFSinglePrecisionEpsilon = 1.0 / 8388608.0;

// ---- The computations, apart from any view -------------------------------------------------------

struct MFPaddingConstantsInput {
    double frameWidth = 0;
    bool compactLayout = true;
    bool showsFooter = false;
    bool generousMargins = false;
    tv::TVEdgeInsets layoutMargins;
    // The header padding base (29 or 32) scaled for the user's text size.
    double scaledHeaderPaddingBase = kMFHeaderPaddingBaseCompact;
    // The body text style's preferred font: its line height and leading.
    double bodyLineHeight = 0;
    double bodyLeading = 0;
};

struct MFPaddingConstants {
    double viewportWidth = 0;
    double topPadding = 0;
    double bottomPadding = 0;
    tv::TVEdgeInsets obscuredInsets;
    double layoutWidth = 0;
    tv::TVEdgeInsets padding;
    // "top right bottom left" in CSS pixels.
    std::string paddingText;
};

MFPaddingConstants MFComputePaddingConstants(const MFPaddingConstantsInput& input);
// A length as CSS pixels ("16px", "9.5px").
std::string MFCSSPixelString(double value);
// Rounded to the nearest integer, halves away from zero.
double MFRoundHalfAwayFromZero(double value);

// The body rule of the padding style sheet.
std::string MFStyleSheetWithPaddingUseWideLayout(const tv::TVEdgeInsets& padding, bool useWideLayout);

// The minimum font size for a text size: the body font's size in the five
// accessibility sizes, else 0.
double MFMinimumFontSizeForContentSizeCategory(tv::TVContentSizeCategory category);

struct MFInsetAdjustment {
    tv::TVEdgeInsets insets;
    double contentOffsetY = 0;
    double change = 0;
    bool applied = false;
};
// The insets for a header and footer (the footer's only when it shows),
// and the offset that keeps the content in place; not applied while zooming
// or for a change within the single-precision epsilon.
MFInsetAdjustment MFAdjustInsetsForHeaderAndFooter(const tv::TVEdgeInsets& current, double contentOffsetY,
                                                   double headerHeight, bool footerShows, double footerHeight,
                                                   bool zooming);

// The insets while zooming: E = |h + h / (minimumZoomScale / -3)| added
// above and below, none at the sides.
tv::TVEdgeInsets MFZoomingInsets(const tv::TVEdgeInsets& saved, double contentHeight, double minimumZoomScale);

// The rectangle a resize snapshot covers (in the scroll view's coordinates).
tv::TVRect MFResizeSnapshotRect(const tv::TVRect& rectInScrollView, double headerHeight, const tv::TVRect& bounds,
                                const tv::TVEdgeInsets& layoutMargins);

// The size a message picture is drawn at: the web picture's own when it is
// less tall than header + content, else header + content.
tv::TVSize MFSnapshotImageSize(tv::TVSize webImage, double headerHeight, double contentWidth, double contentHeight);

// ---- Views ---------------------------------------------------------------------------------------

// A picture of part of the page (a copy of its PNG, removed with the view).
class MFContentSnapshotView : public tv::TVView {
public:
    // `picturePath` is copied; `pictureFrame` is where the whole picture
    // lies in this view's coordinates (the view clips it).
    MFContentSnapshotView(const std::string& picturePath, const tv::TVRect& pictureFrame);
    ~MFContentSnapshotView() override;
    std::string className() const override { return "MFContentSnapshotView"; }
    void drawContent(tv::TVGraphics& graphics) const override;
    const std::string& picturePath() const { return path_; }

private:
    std::string path_;
    tv::TVRect pictureFrame_;
};

// The snapshot shown while the conversation resizes.
class _MFMessageContentResizeWrapperView : public tv::TVView {
public:
    _MFMessageContentResizeWrapperView(const tv::TVRect& frame, std::shared_ptr<tv::TVView> snapshot);
    ~_MFMessageContentResizeWrapperView() override;
    std::string className() const override { return "_MFMessageContentResizeWrapperView"; }
    void layoutSubviews() override;
    const std::shared_ptr<tv::TVView>& snapshotView() const { return snapshotView_; }
    double snapshotViewYOrigin() const { return snapshotViewYOrigin_; }
    // The internal setting's debugging colours.
    bool drawsDebuggingBorders() const { return debugging_; }
    void setDrawsDebuggingBorders(bool on);

private:
    std::shared_ptr<tv::TVView> snapshotView_;
    double snapshotViewYOrigin_ = 0;
    bool debugging_ = false;
};

// ---- The content view's geometry -----------------------------------------------------------------

class MFMessageContentViewGeometry : public MFMessageContentViewLayout {
public:
    MFMessageContentViewGeometry();
    ~MFMessageContentViewGeometry() override;

    // MFMessageContentViewLayout
    void didSetUp(MFMessageContentView& view) override;
    void willTearDown(MFMessageContentView& view) override;
    void layoutSubviews(MFMessageContentView& view) override;
    void frameDidChange(MFMessageContentView& view) override;
    void layoutMarginsDidChange(MFMessageContentView& view) override;
    void showMessageFooterDidChange(MFMessageContentView& view) override;
    void displayMetricsDidChange(MFMessageContentView& view) override;
    void headerOrFooterDidChangeHeight(MFMessageContentView& view) override;
    void startObservingContentHeight(MFMessageContentView& view) override;
    void stopObservingContentHeight(MFMessageContentView& view) override;
    void contentHeightDidChange(MFMessageContentView& view) override;
    bool mayReportContentHeight(const MFMessageContentView& view) const override;
    void zoomToMinimumScale(MFMessageContentView& view) override;
    void scrollToContentOffset(MFMessageContentView& view, tv::TVPoint offset) override;
    tv::TVRect pageFrame(const MFMessageContentView& view) const override;
    double zoomScale(const MFMessageContentView& view) const override;
    tv::TVRect zoomedBodyFrame(const MFMessageContentView& view, const tv::TVRect& atRest) const override;
    std::shared_ptr<tv::TVView> bodyTouchView(MFMessageContentView& view) override;
    void setPreviousContentSnapshot(MFMessageContentView& view, std::shared_ptr<tv::TVView> snapshot) override;
    void removePreviousContentSnapshot(MFMessageContentView& view, bool fade) override;
    void prepareContentViewForResizingWithSnapshotRect(MFMessageContentView& view, const tv::TVRect& rect) override;
    void endResizing(MFMessageContentView& view) override;
    void generateSnapshotImageWithCompletion(MFMessageContentView& view,
                                             std::function<void(std::shared_ptr<tv::TVImage>)> completion) override;
    void setContentPaddingFollowsLayoutMargins(MFMessageContentView& view, bool follows) override;
    void setSuppressScrolling(MFMessageContentView& view, bool suppress) override;

    // The web view's scroll view and what the page is laid out in.
    const std::shared_ptr<tv::TVScrollView>& scrollView() const { return scrollView_; }
    tv::TVEdgeInsets obscuredInsets() const { return obscuredInsets_; }
    double minimumLayoutWidth() const { return minimumLayoutWidth_; }
    bool paddingConstantsNeedUpdate() const { return paddingConstantsNeedUpdate_; }
    bool suppressContentSizeNotifications() const { return suppressContentSizeNotifications_; }
    tv::TVEdgeInsets originalZoomInsets() const { return originalZoomInsets_; }
    bool isObservingContentHeight() const { return observingContentHeight_; }
    const std::shared_ptr<tv::TVView>& previousContentSnapshot() const { return previousContentSnapshot_; }
    const std::shared_ptr<tv::TVView>& previousContentSnapshotWrapperView() const { return previousWrapper_; }
    const std::shared_ptr<_MFMessageContentResizeWrapperView>& resizingWrapperView() const { return resizingWrapper_; }
    // How far the header is moved up while zooming.
    double headerZoomOffset() const { return headerZoomOffset_; }
    // The user style sheets last loaded, in order.
    const std::vector<std::string>& userStyleSheets() const { return styleSheets_; }
    uint64_t styleSheetReloadCount() const { return styleSheetReloads_; }

    // Internal steps, reached from the view and tests.
    void _setNeedsPaddingConstantsUpdate(MFMessageContentView& view);
    void _updateWebViewPaddingConstants(MFMessageContentView& view);
    void _reloadUserStyleSheets(MFMessageContentView& view);
    void _updateMinimumFontSize(MFMessageContentView& view);
    void _fontSizeDidChange(MFMessageContentView& view);
    double _adjustWebViewInsetsToAccomodateHeaderAndFooter(MFMessageContentView& view);
    void _notifyDelegateScrollViewSizeChanged(MFMessageContentView& view);
    double _viewportWidth(const MFMessageContentView& view) const;

    // The scroll view delegate's zoom calls (the pinch on the body).
    std::shared_ptr<tv::TVView> viewForZoomingInScrollView(MFMessageContentView& view);
    void scrollViewWillBeginZooming(MFMessageContentView& view);
    void scrollViewDidZoom(MFMessageContentView& view, tv::TVScrollView& scrollView);
    void scrollViewDidEndZoomingAtScale(MFMessageContentView& view, double scale);

    // The contents of the "attachments" style sheet and the default one.
    static const std::string& attachmentsStyleSheet();
    static const std::string& defaultUserStyleSheet();

private:
    class ZoomDelegate;
    // The width the page is laid out at: the minimum layout width when set.
    double layoutWidth_(const MFMessageContentView& view) const;
    // The scroll view's content: the page at the current zoom scale.
    void sizeContentAtZoomScale_(const MFMessageContentView& view);
    void _layoutFooterView(MFMessageContentView& view);
    void _layoutBackgroundView(MFMessageContentView& view);
    void _layoutRemainingContentFooter(MFMessageContentView& view);
    void _layoutLoadingView(MFMessageContentView& view);
    void _resetHeaderOffsetForZoom(MFMessageContentView& view);
    void _adjustHeaderOffsetForZoom(MFMessageContentView& view);
    void waitForPicture_(MFMessageContentView& view, int checksLeft, std::function<void()> then);

    std::weak_ptr<MFMessageContentView> view_;
    std::shared_ptr<tv::TVScrollView> scrollView_;
    std::shared_ptr<ZoomDelegate> zoomDelegate_;
    std::shared_ptr<tv::TVView> previousContentSnapshot_;
    std::shared_ptr<tv::TVView> previousWrapper_;
    std::shared_ptr<_MFMessageContentResizeWrapperView> resizingWrapper_;
    tv::TVEdgeInsets obscuredInsets_;
    tv::TVEdgeInsets originalZoomInsets_;
    double minimumLayoutWidth_ = 0;
    double currentMinimumFontSize_ = 0;
    double headerZoomOffset_ = 0;
    bool paddingConstantsNeedUpdate_ = false;
    bool suppressContentSizeNotifications_ = false;
    bool observingContentHeight_ = false;
    std::vector<std::string> styleSheets_;
    uint64_t styleSheetReloads_ = 0;
    gnd::GndObserverToken fontObserver_ = 0;
    gnd::GndObserverToken colorsObserver_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tessel::quillon
