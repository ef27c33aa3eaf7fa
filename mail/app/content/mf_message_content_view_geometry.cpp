/*
 * Lays a transparent scroll view over the picture of a message body and places header, page,
 * footers and snapshots around it at the current zoom. Free functions compute paddings, insets and
 * rectangles; the geometry object applies them to the scroll view, the style sheets and the script
 * constants. didSetUp has to come first, since the zoom callbacks look up the weak view it stores.
 * During a pinch one flag holds back height reports, inset changes and the return to the top. Work
 * that finishes later checks a shared alive flag before it uses the geometry.
 */
#include "mail/app/content/mf_message_content_view_geometry.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "mail/app/content/mf_message_content_view.h"
#include "mail/app/content/mf_readable_content_margin_calculator.h"
#include "mail/app/content/mf_view_debugging.h"
#include "platform/base/paths.h"
#include "platform/composesheet/mf_font_metric_cache.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/log/log.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_dump.h"
#include "platform/touchviews/tv_gesture_recognizer.h"
#include "platform/touchviews/tv_graphics.h"

namespace tessel::quillon {

namespace {

const log::Logger& contentLog() {
    static const log::Logger logger("com.corvex.quillon", "MessageContentView");
    return logger;
}

// Picture files of this process's snapshots, one name each.
std::string newPicturePath(const char* kind) {
    // The process id and a counter raised before use keep names apart: in process 412 the first
    // picture could be 412-header-1.png, and the next one of whatever kind gets number 2.
    static std::atomic<uint64_t> counter{0};
    char name[96];
    std::snprintf(name, sizeof name, "%d-%s-%llu.png", static_cast<int>(getpid()), kind,
                  static_cast<unsigned long long>(++counter));
    const auto dir = paths::resolve("tmp/quillon/message-snapshots");
    // Mode 0700 keeps the directory to its owner, as the pictures show message content.
    paths::ensureDirectory(dir, 0700);
    return (dir / name).string();
}

void removeFile(const std::string& path) {
    // An empty path stands for a picture that was not made. A removal that fails is passed over
    // through the error code.
    if (path.empty()) return;
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

bool writeFile(const std::string& path, const std::string& bytes) {
    // Truncation replaces an earlier file of that name. If the open fails, the write does nothing
    // and the stream's failed state becomes the false result.
    std::ofstream out(path, std::fstream::binary | std::fstream::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Checks, 25 ms apart, for the page's picture before a snapshot (10 s).
constexpr int kSnapshotPictureChecks = 400;

// The web view's scroll view: transparent over the page's picture, it
// holds the snapshots laid over the body and takes the body's touches (the
// pinch that zooms it); content y 0 is the body's top.
class MFWebContentScrollView : public tv::TVScrollView {
public:
    std::string className() const override { return "MFWebContentScrollView"; }
};

} // namespace

// The scroll view's zoom calls, passed to the geometry of the view they are
// for while both are there.
class MFMessageContentViewGeometry::ZoomDelegate : public tv::TVScrollViewDelegate {
public:
    // Holds the geometry by reference, so it must not be called once the geometry is gone. Each
    // callback locks the weak view first and does nothing when there is no view.
    explicit ZoomDelegate(MFMessageContentViewGeometry& geometry) : geometry_(geometry) {}
    std::shared_ptr<tv::TVView> viewForZoomingInScrollView(tv::TVScrollView&) override {
        auto view = geometry_.view_.lock();
        return view ? geometry_.viewForZoomingInScrollView(*view) : nullptr;
    }
    void scrollViewWillBeginZoomingWithView(tv::TVScrollView&, tv::TVView*) override {
        if (auto view = geometry_.view_.lock()) geometry_.scrollViewWillBeginZooming(*view);
    }
    void scrollViewDidZoom(tv::TVScrollView& scrollView) override {
        if (auto view = geometry_.view_.lock()) {
            geometry_.scrollViewDidZoom(*view, scrollView);
            // The body's picture follows the scale.
            view->setNeedsLayout();
        }
    }
    void scrollViewDidEndZoomingWithViewAtScale(tv::TVScrollView&, tv::TVView*, double scale) override {
        if (auto view = geometry_.view_.lock()) geometry_.scrollViewDidEndZoomingAtScale(*view, scale);
    }

private:
    MFMessageContentViewGeometry& geometry_;
};

// ---- Computations ------------------------------------------------------------------------------

double MFRoundHalfAwayFromZero(double value) { return std::round(value); }

std::string MFCSSPixelString(double value) { return tv::formatNumber(value) + "px"; }

// Counts the side margins once, either outside the page as obscured insets or inside it as
// padding. A frame 768.4 wide with margins of 80 gives, with generous margins, a viewport of 768,
// insets of 80, a layout width of 608 and side padding 0. Without generous margins the layout
// width is 768 and the side padding 80.
MFPaddingConstants MFComputePaddingConstants(const MFPaddingConstantsInput& in) {
    MFPaddingConstants out;
    // 1.
    out.viewportWidth = std::floor(in.frameWidth);
    // 2.
    out.topPadding = MFRoundHalfAwayFromZero(in.scaledHeaderPaddingBase - (in.bodyLineHeight - in.bodyLeading));
    // A footer that shows gets its room from the bottom content inset, so the page adds none of
    // its own.
    out.bottomPadding = in.showsFooter ? 0 : kMFBottomPaddingWithoutFooter;
    // 3.
    if (in.generousMargins) {
        out.obscuredInsets = {0, in.layoutMargins.left, 0, in.layoutMargins.right};
        out.layoutWidth = out.viewportWidth - in.layoutMargins.left - in.layoutMargins.right;
    } else {
        out.obscuredInsets = {};
        out.layoutWidth = out.viewportWidth;
    }
    // 6.
    out.padding = {out.topPadding, in.layoutMargins.left - out.obscuredInsets.left, out.bottomPadding,
                   in.layoutMargins.right - out.obscuredInsets.right};
    // 7. top, right, bottom, left.
    out.paddingText = MFCSSPixelString(out.padding.top) + " " + MFCSSPixelString(out.padding.right) + " " +
                      MFCSSPixelString(out.padding.bottom) + " " + MFCSSPixelString(out.padding.left);
    return out;
}

// With a wide layout the side paddings are marked !important and win over ordinary rules in the
// message; top and bottom stay unmarked either way.
std::string MFStyleSheetWithPaddingUseWideLayout(const tv::TVEdgeInsets& padding, bool useWideLayout) {
    const std::string important = useWideLayout ? " !important" : "";
    return "BODY { padding-left: " + MFCSSPixelString(padding.left) + important +
           "; padding-right: " + MFCSSPixelString(padding.right) + important +
           "; padding-top: " + MFCSSPixelString(padding.top) + "; padding-bottom: " + MFCSSPixelString(padding.bottom) +
           "; }";
}

// Ordinary text sizes give 0. Accessibility sizes give the point size of the user's body font,
// which follows the chosen category.
double MFMinimumFontSizeForContentSizeCategory(tv::TVContentSizeCategory category) {
    if (!tv::TVFont::isAccessibilityCategory(category)) return 0;
    return compose::MFFontMetricCache::sharedFontMetricCache()
        .cachedPreferredFontForStyle(tv::TVFontTextStyle::Body)
        .pointSize;
}

// Moves the offset against the insets so that the body keeps its place under the header. With a
// top inset of 100, an offset of -100 and a header now 119.2 tall, top becomes 120, the change 20
// and the offset -120. Nothing is written here; the caller applies the result when applied is set.
MFInsetAdjustment MFAdjustInsetsForHeaderAndFooter(const tv::TVEdgeInsets& current, double contentOffsetY,
                                                   double headerHeight, bool footerShows, double footerHeight,
                                                   bool zooming) {
    MFInsetAdjustment out;
    // 1.
    const double top = std::ceil(headerHeight);
    // Without a footer the bottom inset stays as it is and adds nothing to the change.
    const double bottom = footerShows ? std::ceil(footerHeight) : current.bottom;
    // 2.
    out.change = (top - current.top) + (bottom - current.bottom);
    out.insets = current;
    out.contentOffsetY = contentOffsetY;
    // 3.
    if (std::abs(out.change) > kMFSinglePrecisionEpsilon && !zooming) {
        // Passed over while zooming, when the scroll view holds the wide temporary insets from
        // MFZoomingInsets, which must last until the pinch ends.
        out.insets.top = top;
        out.insets.bottom = bottom;
        out.contentOffsetY = contentOffsetY - out.change;
        out.applied = true;
    }
    return out;
}

// Adds room above and below for the pinch to move in. With a content height of 500 and a minimum
// scale of 1 the sum is 500 - 1500, so 1000 is added at each end; a saved top of 120 becomes 1120.
// The minimum scale must not be 0, which would make the insets infinite.
tv::TVEdgeInsets MFZoomingInsets(const tv::TVEdgeInsets& saved, double contentHeight, double minimumZoomScale) {
    const double e = std::abs(contentHeight + contentHeight / (minimumZoomScale / -3));
    return {saved.top + e, 0, saved.bottom + e, 0};
}

// Takes two header heights more above and below, then cuts to the bounds. A rectangle at y 300,
// 200 tall, with a header of 50 grows to y 200 and height 400. When the left margin is within the
// threshold the sides come off too: 375 wide with margins of 16 becomes x 16, width 343. A width
// smaller than both margins ends at 0.
tv::TVRect MFResizeSnapshotRect(const tv::TVRect& rect, double headerHeight, const tv::TVRect& bounds,
                                const tv::TVEdgeInsets& margins) {
    // 1.
    tv::TVRect grown{rect.minX(), rect.minY() - 2 * headerHeight, rect.width(), rect.height() + 4 * headerHeight};
    tv::TVRect r = grown.intersection(bounds);
    // 2.
    if (margins.left <= kMFGenerousMarginThreshold)
        r = {r.minX() + margins.left, r.minY(), std::max(0.0, r.width() - margins.left - margins.right), r.height()};
    return r;
}

// The image is as tall as the whole message unless the web picture is shorter. With a header of
// 100 and content of 900, a web picture 800 tall keeps its own size, while one of 1200 is cut to
// 1000.
tv::TVSize MFSnapshotImageSize(tv::TVSize webImage, double headerHeight, double contentWidth, double contentHeight) {
    if (webImage.height < headerHeight + contentHeight) return webImage;
    return {contentWidth, headerHeight + contentHeight};
}

// ---- Snapshot views ------------------------------------------------------------------------------

MFContentSnapshotView::MFContentSnapshotView(const std::string& picturePath, const tv::TVRect& pictureFrame)
    : pictureFrame_(pictureFrame) {
    // The picture is placed by pictureFrame_, which may begin at negative coordinates and reach
    // past the edges; clipping leaves just the wanted part.
    setClipsToBounds(true);
    setBackgroundColor(tv::TVColor::whiteColor());
    if (!picturePath.empty()) {
        // The view draws from its own copy, so the source file can be replaced or removed while
        // the view is still up. The destructor deletes the copy.
        path_ = newPicturePath("part");
        std::error_code ec;
        // After a failed copy the empty path makes drawContent skip the picture, and the view
        // stays white.
        if (!std::filesystem::copy_file(picturePath, path_, std::filesystem::copy_options::overwrite_existing, ec))
            path_.clear();
    }
}

MFContentSnapshotView::~MFContentSnapshotView() { removeFile(path_); }

void MFContentSnapshotView::drawContent(tv::TVGraphics& graphics) const {
    if (!path_.empty()) graphics.picture(path_, pictureFrame_);
}

_MFMessageContentResizeWrapperView::_MFMessageContentResizeWrapperView(const tv::TVRect& frame,
                                                                       std::shared_ptr<tv::TVView> snapshot)
    : tv::TVView(frame), snapshotView_(std::move(snapshot)) {
    // The starting height is kept here because layoutSubviews sets the snapshot's frame anew on
    // each pass and must put it back at the same y.
    snapshotViewYOrigin_ = snapshotView_ ? snapshotView_->frame().minY() : 0;
    if (snapshotView_) {
        // Without autoresizing the snapshot keeps its size while the wrapper, which is flexible,
        // follows its parent's size.
        snapshotView_->setAutoresizingMask(tv::TVViewAutoresizingNone);
    }
    setAutoresizingMask(tv::TVViewAutoresizingFlexibleWidth | tv::TVViewAutoresizingFlexibleHeight);
    setBackgroundColor(tv::TVColor::whiteColor());
}

_MFMessageContentResizeWrapperView::~_MFMessageContentResizeWrapperView() {
    // The snapshot may have other owners and outlive the wrapper, so it is taken out of the view
    // tree here.
    if (snapshotView_) snapshotView_->removeFromSuperview();
}

void _MFMessageContentResizeWrapperView::setDrawsDebuggingBorders(bool on) {
    debugging_ = on;
    setBorderWidth(on ? 1 : 0);
    if (on) setBorderColor(tv::TVColor::redColor());
}

void _MFMessageContentResizeWrapperView::layoutSubviews() {
    tv::TVView::layoutSubviews();
    if (!snapshotView_) return;
    // The snapshot joins the tree at the first layout pass, not in the constructor, and is added
    // again if it was moved elsewhere. Until a pass has run the wrapper is plain white.
    if (snapshotView_->superview().get() != this) addSubview(snapshotView_);
    const auto size = snapshotView_->frame().size;
    // Only x follows the margin. A snapshot of 343 by 200 first placed at y 40 goes to x 16, y 40
    // when the left margin is 16, at the same size.
    snapshotView_->setFrame({layoutMargins().left, snapshotViewYOrigin_, size.width, size.height});
}

// ---- Style sheets --------------------------------------------------------------------------------

const std::string& MFMessageContentViewGeometry::defaultUserStyleSheet() {
    // The sides belong to the padding sheet and the script's padding: the
    // engine's own body margin would put the text 8 points further in than
    // the header above it.
    static const std::string sheet =
        "html { -webkit-text-size-adjust: none; }\n"
        "body { margin-left: 0; margin-right: 0; word-wrap: break-word; -webkit-nbsp-mode: space; }\n"
        "img { max-width: 100%; height: auto; }\n";
    return sheet;
}

const std::string& MFMessageContentViewGeometry::attachmentsStyleSheet() {
    // Read once per process from the bundle; built in when it is not there.
    static const std::string sheet = [] {
        const auto path = gnd::GndBundle::mainBundle().pathForResource("attachments", "css");
        std::ifstream in(path, std::fstream::binary);
        if (in) {
            std::ostringstream text;
            text << in.rdbuf();
            return text.str();
        }
        // The static is then set to an empty string and stays so for the life of the process: the
        // file is not looked for again, and this is logged once.
        contentLog().error("#Attachments the bundle has no attachments.css: attachment elements take the page's style");
        return std::string();
    }();
    return sheet;
}

// ---- Life --------------------------------------------------------------------------------------

MFMessageContentViewGeometry::MFMessageContentViewGeometry()
    : scrollView_(std::make_shared<MFWebContentScrollView>()), zoomDelegate_(std::make_shared<ZoomDelegate>(*this)) {
    scrollView_->setBackgroundColor(tv::TVColor::clearColor());
    // Scale 1 is both the lower limit and the scale at which zoomedBodyFrame treats the body as at
    // rest.
    scrollView_->setMinimumZoomScale(1);
    scrollView_->setMaximumZoomScale(5);
    // The zoomDelegate_ member keeps the delegate alive for as long as the geometry itself.
    scrollView_->setScrollDelegate(zoomDelegate_);
    // The page is drawn whole at its own height and the conversation
    // scrolls it: a drag on the body is the list's, never the body's own.
    scrollView_->panGestureRecognizer()->setEnabled(false);
}

// The flag is cleared before all else. Observers and queued blocks hold their own pointer to it
// and read it before they use the geometry, so one that runs later finds false and leaves the
// members alone.
MFMessageContentViewGeometry::~MFMessageContentViewGeometry() {
    *alive_ = false;
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    // An identifier of 0 means there is no observer, as after willTearDown, which sets both to 0.
    if (fontObserver_) center.removeObserver(fontObserver_);
    if (colorsObserver_) center.removeObserver(colorsObserver_);
}

void MFMessageContentViewGeometry::didSetUp(MFMessageContentView& view) {
    // Held weakly, so the geometry does not keep its view alive. Zoom callbacks do nothing until
    // this is set.
    view_ = std::static_pointer_cast<MFMessageContentView>(view.sharedView());
    scrollView_->setFrame(view.bounds());
    // The scroll view goes directly above the body's picture, so the snapshots added to it later
    // cover the body.
    view.insertSubviewAboveSubview(scrollView_, view.bodyPictureView().get());
    // Style sheets and minimum font size.
    _reloadUserStyleSheets(view);
    // When the minimum size differs from the current one this loads the sheets a second time;
    // otherwise it returns at once.
    _updateMinimumFontSize(view);
    // The user's text size and darker colours.
    std::weak_ptr<MFMessageContentView> weak = view_;
    // The observers capture the raw geometry pointer, so each holds this flag beside it and calls
    // in only when the view still exists and the flag is true.
    auto alive = alive_;
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    fontObserver_ = center.addObserverForName(compose::MFFontMetricCacheInvalidationNotification, nullptr, nullptr,
                                              [this, weak, alive](const gnd::GndNotification&) {
                                                  auto self = weak.lock();
                                                  if (self && *alive) _fontSizeDidChange(*self);
                                              });
    // A change of colours needs only the style sheets again, while a change of font metrics also
    // changes the margins and reloads the message.
    colorsObserver_ = center.addObserverForName(tv::TVAccessibilityDarkerSystemColorsStatusDidChangeNotification, nullptr,
                                                nullptr, [this, weak, alive](const gnd::GndNotification&) {
                                                    auto self = weak.lock();
                                                    if (self && *alive) _reloadUserStyleSheets(*self);
                                                });
    if (view.contentPaddingFollowsLayoutMargins()) _setNeedsPaddingConstantsUpdate(view);
}

// Ends the work for this view. The flag is not raised again by a later didSetUp, whose observers
// would then do nothing, so a geometry serves one set-up.
void MFMessageContentViewGeometry::willTearDown(MFMessageContentView&) {
    *alive_ = false;
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    if (fontObserver_) center.removeObserver(fontObserver_);
    if (colorsObserver_) center.removeObserver(colorsObserver_);
    // With both identifiers at 0 the destructor does not remove the same observers a second time.
    fontObserver_ = colorsObserver_ = 0;
    observingContentHeight_ = false;
    resizingWrapper_.reset();
}

// ---- Layout --------------------------------------------------------------------------------------

double MFMessageContentViewGeometry::zoomScale(const MFMessageContentView&) const { return scrollView_->zoomScale(); }

// A layout width that is not above 0 counts as not yet computed, and the view's own width stands
// in for it.
double MFMessageContentViewGeometry::layoutWidth_(const MFMessageContentView& view) const {
    return minimumLayoutWidth_ > 0 ? minimumLayoutWidth_ : view.bounds().width();
}

// The view's contentHeight is the height at scale 1, so both sides are multiplied here: 375 by 900
// at scale 2 gives a content size of 750 by 1800.
void MFMessageContentViewGeometry::sizeContentAtZoomScale_(const MFMessageContentView& view) {
    const double scale = scrollView_->zoomScale();
    scrollView_->setContentSize({layoutWidth_(view) * scale, view.contentHeight() * scale});
}

tv::TVRect MFMessageContentViewGeometry::zoomedBodyFrame(const MFMessageContentView& view, const tv::TVRect& atRest) const {
    const double scale = scrollView_->zoomScale();
    // A pinch can pass through scale 1 with the content moved, so the resting frame is returned
    // only when no pinch is under way.
    if (std::abs(scale - 1) <= kMFSinglePrecisionEpsilon && !suppressContentSizeNotifications_) return atRest;
    // The picture at the scale, moved as the content offset moved from where
    // it rests (x 0, the body's top under the header).
    const auto offset = scrollView_->contentOffset();
    // With a header of 120, a resting frame at y 120 of 375 by 900, scale 2 and offset (50, -20),
    // the offset has moved 100 from its rest at -120. The frame becomes x -50, y 20, 750 by 1800.
    return {atRest.minX() - offset.x, atRest.minY() - (offset.y + std::ceil(view.headerHeight())), atRest.width() * scale,
            atRest.height() * scale};
}

std::shared_ptr<tv::TVView> MFMessageContentViewGeometry::bodyTouchView(MFMessageContentView&) { return scrollView_; }

tv::TVRect MFMessageContentViewGeometry::pageFrame(const MFMessageContentView& view) const {
    // The page is laid out at the layout width, right of the obscured inset.
    const double width = layoutWidth_(view);
    // The height is left at 0; the callers here use the position and width and put in the content
    // height themselves.
    return {obscuredInsets_.left, view.headerHeight(), width, 0};
}

void MFMessageContentViewGeometry::_layoutBackgroundView(MFMessageContentView& view) {
    const double header = view.headerHeight();
    // The limit at 0 covers a view shorter than its header.
    view.backgroundView()->setFrame({view.bounds().minX(), header, view.bounds().width(),
                                     std::max(0.0, view.bounds().height() - header)});
}

void MFMessageContentViewGeometry::_layoutFooterView(MFMessageContentView& view) {
    const auto& footer = view.footerView();
    if (!footer || !view.showMessageFooter() || footer->superview().get() != &view) return;
    footer->setLayoutMargins(view.layoutMargins());
    // The width is set and laid out first, so that the height read afterwards belongs to the new
    // width.
    footer->setFrame({0, footer->frame().minY(), view.bounds().width(), footer->frame().height()});
    footer->layoutIfNeeded();
    const double fh = footer->frame().height();
    // A content height of 0 means the body is not measured yet, and the view's bottom is used in
    // its place.
    const double bodyBottom = view.contentHeight() > 0
                                  ? view.headerHeight() + view.contentHeight() * scrollView_->zoomScale()
                                  : view.bounds().height();
    // The greatest y wins. With a view of 600, a footer of 50, a header of 100 and content of 900,
    // the choices are 550, 950 and 100, so y is 950. With content of 200 they are 550, 250 and
    // 100, and the footer sits at the view's bottom. The header's lower edge stops it from
    // covering the header in a very short view.
    const double y = std::max({view.bounds().height() - fh, bodyBottom - fh, view.headerView()->frame().maxY()});
    footer->setFrame({0, y, view.bounds().width(), fh});
    // The scroll view spans the whole bounds, so the footer has to lie above it.
    view.bringSubviewToFront(footer.get());
}

void MFMessageContentViewGeometry::_layoutRemainingContentFooter(MFMessageContentView& view) {
    // There is no such footer without the blocked content hook, and one that sits in another
    // parent is left alone.
    const auto footer = view.hooks().blockedContent ? view.hooks().blockedContent->remainingContentFooter() : nullptr;
    if (!footer || footer->superview().get() != &view) return;
    // Its height follows its width: the width first, then what it asks for.
    const double width = view.bounds().width();
    footer->setFrame({0, footer->frame().minY(), width, footer->frame().height()});
    footer->layoutIfNeeded();
    const double height = footer->sizeThatFits({0, 0}).height;
    // The footer's bottom edge meets the scroll view's: in a scroll view 600 tall, a footer that
    // asks for 80 starts at 520.
    footer->setFrame({0, scrollView_->frame().maxY() - height, width, height});
    view.bringSubviewToFront(footer.get());
}

void MFMessageContentViewGeometry::_layoutLoadingView(MFMessageContentView& view) {
    const auto& loading = view.loadingView();
    // Having no superview is what counts as not loading. Pinch and scrolling return here, so a
    // layout pass has to follow the removal of the loading view.
    if (!loading->superview()) {
        // The loading view went: zooming and scrolling come back.
        scrollView_->setPinchEnabled(view.zoomEnabled());
        const bool atOne = std::abs(scrollView_->zoomScale() - 1) <= kMFSinglePrecisionEpsilon;
        // Scrolling stays off only when the view suppresses it and the body is at scale 1; a
        // zoomed body lifts the suppression.
        scrollView_->setScrollEnabled(!(view.suppressesScrolling() && atOne));
        return;
    }
    contentLog().info("#Warning #MessageLoading %p: bringing loading view to front: %p", static_cast<void*>(&view),
                      static_cast<void*>(loading.get()));
    const auto insets = scrollView_->contentInset();
    // The loading view fills the space between the insets: with a view of 600 and insets of 120
    // and 50 it starts at 120 and is 430 tall.
    loading->setFrame({0, insets.top, view.bounds().width(), std::max(0.0, view.bounds().height() - insets.top - insets.bottom)});
    loading->superview()->bringSubviewToFront(loading.get());
    scrollView_->setPinchEnabled(false);
    scrollView_->setScrollEnabled(false);
}

// The scroll view's frame and insets come first because the steps after them read both. The later
// steps each bring their view to the front, so their order also decides the stacking among views
// with the same parent, with the previous message's wrapper last.
void MFMessageContentViewGeometry::layoutSubviews(MFMessageContentView& view) {
    scrollView_->setFrame(view.bounds());
    _adjustWebViewInsetsToAccomodateHeaderAndFooter(view);
    // 1.
    _layoutBackgroundView(view);
    // 2.
    _layoutRemainingContentFooter(view);
    // 3.
    _layoutFooterView(view);
    // 4.
    _layoutLoadingView(view);
    // 5.
    if (previousWrapper_ && previousWrapper_->superview()) {
        contentLog().info("#Warning #MessageLoading %p: bringing previous content snapshot wrapper view to front: %p",
                          static_cast<void*>(&view), static_cast<void*>(previousWrapper_.get()));
        previousWrapper_->superview()->bringSubviewToFront(previousWrapper_.get());
    }
}

void MFMessageContentViewGeometry::frameDidChange(MFMessageContentView& view) {
    // The scroll view takes its new frame at once even when the caller changes the view inside an
    // animation.
    tv::TVView::performWithoutAnimation([&] { scrollView_->setFrame(view.bounds()); });
    if (view.contentPaddingFollowsLayoutMargins()) _setNeedsPaddingConstantsUpdate(view);
}

void MFMessageContentViewGeometry::layoutMarginsDidChange(MFMessageContentView& view) {
    const auto margins = view.layoutMargins();
    if (previousContentSnapshot_) {
        auto f = previousContentSnapshot_->frame();
        // The snapshot keeps its height and size and moves sideways only.
        previousContentSnapshot_->setFrame({margins.left, f.minY(), f.width(), f.height()});
    }
    // Above the threshold MFResizeSnapshotRect left the sides on the snapshot, so it must start at
    // x 0 and the wrapper gets no margins. At or below it the sides were cut off, and the margin
    // given here puts the snapshot back at, say, x 16.
    if (resizingWrapper_)
        resizingWrapper_->setLayoutMargins(margins.left > kMFGenerousMarginThreshold ? tv::TVEdgeInsets{} : margins);
    // The footer at the next layout pass: margins change inside the
    // superviews' own frame changes, where laying out now would change
    // their subviews under them.
    view.setNeedsLayout();
    if (view.contentPaddingFollowsLayoutMargins()) _setNeedsPaddingConstantsUpdate(view);
}

void MFMessageContentViewGeometry::showMessageFooterDidChange(MFMessageContentView& view) {
    // Done at once and whether or not padding follows the margins, because the bottom padding
    // depends on the footer.
    _updateWebViewPaddingConstants(view);
}

void MFMessageContentViewGeometry::displayMetricsDidChange(MFMessageContentView& view) {
    if (view.contentPaddingFollowsLayoutMargins()) _setNeedsPaddingConstantsUpdate(view);
}

void MFMessageContentViewGeometry::headerOrFooterDidChangeHeight(MFMessageContentView& view) {
    // A result of 0 means the insets were not touched, either because nothing moved or because a
    // pinch is under way; no layout is asked for then.
    if (_adjustWebViewInsetsToAccomodateHeaderAndFooter(view) != 0) view.setNeedsLayout();
}

double MFMessageContentViewGeometry::_adjustWebViewInsetsToAccomodateHeaderAndFooter(MFMessageContentView& view) {
    // The flag that silences size reports also serves as the sign of a running pinch: it is set
    // when one begins and cleared when it ends.
    const auto adjustment =
        MFAdjustInsetsForHeaderAndFooter(scrollView_->contentInset(), scrollView_->contentOffset().y, view.headerHeight(),
                                         view.showMessageFooter() && view.footerView(), view.footerHeight(),
                                         suppressContentSizeNotifications_);
    if (adjustment.applied) {
        scrollView_->setContentInset(adjustment.insets);
        scrollView_->setContentOffset({scrollView_->contentOffset().x, adjustment.contentOffsetY});
        return adjustment.change;
    }
    return 0;
}

// ---- Padding constants ---------------------------------------------------------------------------

double MFMessageContentViewGeometry::_viewportWidth(const MFMessageContentView& view) const {
    return std::floor(view.frame().width());
}

void MFMessageContentViewGeometry::_setNeedsPaddingConstantsUpdate(MFMessageContentView& view) {
    // Several changes before the main queue's next turn lead to one update. Frame, margins and
    // metrics often change together, and each would otherwise send the constants to the page
    // again.
    if (paddingConstantsNeedUpdate_) return;
    paddingConstantsNeedUpdate_ = true;
    std::weak_ptr<MFMessageContentView> weak = std::static_pointer_cast<MFMessageContentView>(view.sharedView());
    auto alive = alive_;
    dispatch::Queue::main()->async([this, weak, alive] {
        auto self = weak.lock();
        // An update made directly in the meantime has lowered the need flag, and the queued one
        // then has nothing to do.
        if (self && *alive && paddingConstantsNeedUpdate_) _updateWebViewPaddingConstants(*self);
    });
}

void MFMessageContentViewGeometry::setContentPaddingFollowsLayoutMargins(MFMessageContentView& view, bool follows) {
    // Turning this off leaves the padding that was last applied in place.
    if (follows) _updateWebViewPaddingConstants(view);
}

void MFMessageContentViewGeometry::_updateWebViewPaddingConstants(MFMessageContentView& view) {
    MFPaddingConstantsInput in;
    in.frameWidth = view.frame().width();
    const auto& metrics = view.displayMetrics();
    // Without display metrics the layout counts as compact and the margins as not generous.
    in.compactLayout = metrics ? metrics->hasCompactLayout() : true;
    in.showsFooter = view.showMessageFooter();
    in.generousMargins = metrics && metrics->hasGenerousMargins();
    in.layoutMargins = view.layoutMargins();
    in.scaledHeaderPaddingBase = MFMessageDisplayMetrics::_scaledFloatWithValueFontStyle(
        in.compactLayout ? kMFHeaderPaddingBaseCompact : kMFHeaderPaddingBaseRegular, tv::TVFontTextStyle::Body);
    const auto body = compose::MFFontMetricCache::sharedFontMetricCache().cachedPreferredFontForStyle(tv::TVFontTextStyle::Body);
    // The top padding is the scaled base less the line height without its leading. A base of 30, a
    // line height of 20.4 and no leading leave 9.6, which rounds to 10.
    in.bodyLineHeight = body.lineHeight();
    // The font's own leading: the space its lines keep beyond their height.
    in.bodyLeading = std::max(0.0, body._bodyLeading() - body.lineHeight());
    const auto constants = MFComputePaddingConstants(in);
    // 3. to 5.
    const bool widthChanged = std::abs(minimumLayoutWidth_ - constants.layoutWidth) > 0.5 ||
                              !(obscuredInsets_ == constants.obscuredInsets);
    // The old values had to be compared above before being overwritten here. A width going from
    // 375 to 375.4 is stored but asks for no layout; one going to 376 does.
    obscuredInsets_ = constants.obscuredInsets;
    minimumLayoutWidth_ = constants.layoutWidth;
    // Only the sides are set. Top and bottom belong to the header and footer adjustment and are
    // carried over unchanged.
    auto insets = scrollView_->contentInset();
    insets.left = obscuredInsets_.left;
    insets.right = obscuredInsets_.right;
    scrollView_->setContentInset(insets);
    // 7. Both together: the script applies them as one change.
    auto& dictionary = view.webViewConstants();
    auto values = prim::Dictionary::make();
    values->set("padding", prim::ValueArg(constants.paddingText).get());
    // The page is given the layout width, without the obscured sides, not the width of the whole
    // view.
    values->set("viewport-width", prim::ValueArg(constants.layoutWidth).get());
    dictionary.setValuesForKeysWithDictionary(*values);
    // 8.
    paddingConstantsNeedUpdate_ = false;
    if (widthChanged) view.setNeedsLayout();
}

// ---- Style sheets and the minimum font size ------------------------------------------------------

void MFMessageContentViewGeometry::_reloadUserStyleSheets(MFMessageContentView& view) {
    styleSheets_ = {defaultUserStyleSheet(), attachmentsStyleSheet(),
                    MFStyleSheetWithPaddingUseWideLayout({0, kMFDefaultBodyPadding, 0, kMFDefaultBodyPadding}, false)};
    ++styleSheetReloads_;
    const auto& web = view.webView();
    // Without a web view the list and the count are still brought up to date; there is just no
    // engine to pass them to.
    if (!web) return;
    // Removal comes first, or each reload would pile three more sheets on the old ones. They are
    // added in list order, and between equally specific rules the later one wins, so the padding
    // sheet is last.
    web->removeAllUserStyleSheets();
    for (const auto& sheet : styleSheets_) web->addUserStyleSheet(sheet);
}

void MFMessageContentViewGeometry::_updateMinimumFontSize(MFMessageContentView& view) {
    const double size = MFMinimumFontSizeForContentSizeCategory(tv::TVFont::preferredContentSizeCategory());
    const auto& web = view.webView();
    // The web view's own setting is the measure when there is one; otherwise the last size stored
    // here is.
    const double current = web ? web->minimumFontSize() : currentMinimumFontSize_;
    if (std::abs(size - current) <= kMFSinglePrecisionEpsilon) return;
    currentMinimumFontSize_ = size;
    if (web) web->setMinimumFontSize(size);
    _reloadUserStyleSheets(view);
}

void MFMessageContentViewGeometry::_fontSizeDidChange(MFMessageContentView& view) {
    _updateMinimumFontSize(view);
    // The reload comes last, so the message is loaded again with the new minimum font size and
    // margins already set.
    view.setLayoutMargins(MFReadableContentMarginCalculator::readableContentMarginsForWidthMinMarginsSafeAreaInsets(
        view.bounds().width(), {}, view.safeAreaInsets()));
    view.reload();
}

// ---- Content height ------------------------------------------------------------------------------

void MFMessageContentViewGeometry::startObservingContentHeight(MFMessageContentView& view) {
    observingContentHeight_ = true;
    MFMessageContentViewLayout::startObservingContentHeight(view);
}

void MFMessageContentViewGeometry::stopObservingContentHeight(MFMessageContentView& view) {
    observingContentHeight_ = false;
    MFMessageContentViewLayout::stopObservingContentHeight(view);
}

bool MFMessageContentViewGeometry::mayReportContentHeight(const MFMessageContentView&) const {
    // False from the start of a pinch to its end, while the content size is only passing.
    return !suppressContentSizeNotifications_;
}

void MFMessageContentViewGeometry::contentHeightDidChange(MFMessageContentView& view) {
    // The size is brought up to date even during a pinch; only the move back to the top is skipped
    // then, so the page does not jump under the fingers.
    sizeContentAtZoomScale_(view);
    if (suppressContentSizeNotifications_) return;
    // Back to the top of the body.
    scrollView_->setContentOffset({scrollView_->contentOffset().x, -scrollView_->contentInset().top});
}

void MFMessageContentViewGeometry::_notifyDelegateScrollViewSizeChanged(MFMessageContentView& view) {
    // Callers that want the report must lower the flag beforehand, as the end of a pinch does.
    if (suppressContentSizeNotifications_ || !view.delegateAnswers(MFMessageContentViewDelegateDidFinishRenderingWithHeight))
        return;
    // The content size already carries the zoom, header and footer do not: 900 at scale 2 with a
    // header of 120 and a footer of 50 reports 1970.
    view.delegate()->messageContentViewDidFinishRenderingWithHeight(
        view, scrollView_->contentSize().height + view.headerHeight() + view.footerHeight());
}

// ---- Zooming -------------------------------------------------------------------------------------

void MFMessageContentViewGeometry::scrollToContentOffset(MFMessageContentView&, tv::TVPoint offset) {
    scrollView_->setContentOffset(offset);
}

void MFMessageContentViewGeometry::zoomToMinimumScale(MFMessageContentView& view) {
    scrollView_->setZoomScale(scrollView_->minimumZoomScale());
    // The content size has to be worked out again for the new scale. The sideways offset then goes
    // back to 0, while the vertical one is kept.
    sizeContentAtZoomScale_(view);
    scrollView_->setContentOffset({0, scrollView_->contentOffset().y});
    view.setNeedsLayout();
}

std::shared_ptr<tv::TVView> MFMessageContentViewGeometry::viewForZoomingInScrollView(MFMessageContentView& view) {
    if (!view.loadingView()->superview() && view.zoomEnabled()) return view.bodyPictureView();
    // Refusing also turns the pinch off. _layoutLoadingView allows it again in a layout pass once
    // the loading view is gone and zooming is enabled.
    scrollView_->setPinchEnabled(false);
    return nullptr;
}

void MFMessageContentViewGeometry::scrollViewWillBeginZooming(MFMessageContentView& view) {
    // Raised before the insets change, so that a layout pass during the pinch leaves the temporary
    // insets in place.
    suppressContentSizeNotifications_ = true;
    const auto insets = scrollView_->contentInset();
    // Stored without the obscured part, which a padding update may change before the pinch ends;
    // the end adds whatever is current then. Insets of 120 at the top and 80 at the sides, with 80
    // obscured, are kept as 120 and 0.
    originalZoomInsets_ = {insets.top - obscuredInsets_.top, insets.left - obscuredInsets_.left,
                           insets.bottom - obscuredInsets_.bottom, insets.right - obscuredInsets_.right};
    // This replaces the insets just saved. Content 900 tall at a minimum scale of 1 gets 1800 more
    // above and below, and no side insets.
    scrollView_->setContentInset(
        MFZoomingInsets(insets, scrollView_->contentSize().height, scrollView_->minimumZoomScale()));
    if (view.delegateAnswers(MFMessageContentViewDelegateWillBeginZoomingMessage))
        view.delegate()->messageContentViewWillBeginZoomingMessage(view);
}

void MFMessageContentViewGeometry::scrollViewDidZoom(MFMessageContentView& view, tv::TVScrollView& scrollView) {
    // Calls about another scroll view are ignored.
    if (&scrollView != scrollView_.get()) return;
    const bool atOne = std::abs(scrollView.zoomScale() - 1) <= kMFSinglePrecisionEpsilon;
    scrollView.setScrollEnabled(!(view.suppressesScrolling() && atOne));
    scrollView.setBackgroundColor(tv::TVColor::clearColor());
    // The header moves only with a pinch or its bounce back; a scale set by code leaves it where
    // it is.
    if (scrollView.isZooming() || scrollView.isZoomBouncing()) _adjustHeaderOffsetForZoom(view);
}

void MFMessageContentViewGeometry::_adjustHeaderOffsetForZoom(MFMessageContentView& view) {
    // Tells how far the body has moved up from its rest. With a header of 119.2, rounded up to
    // 120, an offset of -70 gives 50 and puts the header at y -50. The limit at 0 keeps it from
    // sliding down when the body is pulled below its rest.
    headerZoomOffset_ = std::max(scrollView_->contentOffset().y + std::ceil(view.headerHeight()), 0.0);
    const auto f = view.headerView()->frame();
    view.headerView()->setFrame({f.minX(), -headerZoomOffset_, f.width(), f.height()});
}

void MFMessageContentViewGeometry::_resetHeaderOffsetForZoom(MFMessageContentView& view) {
    headerZoomOffset_ = 0;
    const auto f = view.headerView()->frame();
    view.headerView()->setFrame({f.minX(), 0, f.width(), f.height()});
}

void MFMessageContentViewGeometry::scrollViewDidEndZoomingAtScale(MFMessageContentView& view, double) {
    tv::TVPoint offset{0, 0};
    const auto& s = originalZoomInsets_;
    if (s.top != 0 || s.left != 0 || s.bottom != 0 || s.right != 0) {
        const auto current = scrollView_->contentOffset();
        // The delegate gets the offset measured from the resting position: at (30, -80) with a
        // saved top of 120 it is told (30, 40). It is taken before the insets are put back, as
        // that may move the content.
        offset = {current.x - s.left, current.y + s.top};
        scrollView_->setContentInset({s.top + obscuredInsets_.top, s.left + obscuredInsets_.left,
                                      s.bottom + obscuredInsets_.bottom, s.right + obscuredInsets_.right});
        // Cleared once used, so an end without a new beginning does not bring old insets back.
        originalZoomInsets_ = {};
    }
    // Must come before _notifyDelegateScrollViewSizeChanged, which stays silent while the flag is
    // set.
    suppressContentSizeNotifications_ = false;
    if (view.delegateAnswers(MFMessageContentViewDelegateDidEndZoomingMessage))
        view.delegate()->messageContentViewDidEndZoomingMessageWithOffset(view, offset);
    _notifyDelegateScrollViewSizeChanged(view);
    _resetHeaderOffsetForZoom(view);
    // As after any new content size: the body's top back under the header,
    // across no more than the zoomed page is wider than it was.
    const double width = layoutWidth_(view);
    // A page of layout width 375 at scale 2 is 750 wide and may be moved across by 375 at most: an
    // offset of 400 becomes 375, and a negative one becomes 0.
    const double overflow = std::max(0.0, scrollView_->contentSize().width - width);
    scrollView_->setContentOffset({std::clamp(scrollView_->contentOffset().x, 0.0, overflow), -scrollView_->contentInset().top});
    view.setNeedsLayout();
}

void MFMessageContentViewGeometry::setSuppressScrolling(MFMessageContentView&, bool suppress) {
    // Only the lifting acts here. Scrolling is turned off in the layout pass and in
    // scrollViewDidZoom, which also look at the scale.
    if (!suppress) scrollView_->setScrollEnabled(true);
}

// ---- The previous message's snapshot -------------------------------------------------------------

void MFMessageContentViewGeometry::setPreviousContentSnapshot(MFMessageContentView& view,
                                                              std::shared_ptr<tv::TVView> snapshot) {
    contentLog().notice("#Warning #MessageLoading %p: setPreviousContentSnapshot:%p (was %p)", static_cast<void*>(&view),
                        static_cast<void*>(snapshot.get()), static_cast<void*>(previousContentSnapshot_.get()));
    // Setting the same snapshot again, or null when there is none, changes nothing in the tree.
    if (snapshot == previousContentSnapshot_) return;
    if (previousContentSnapshot_) previousContentSnapshot_->removeFromSuperview();
    previousContentSnapshot_ = std::move(snapshot);
    if (previousContentSnapshot_) {
        const auto f = previousContentSnapshot_->frame();
        previousContentSnapshot_->setFrame({view.layoutMargins().left, f.minY(), f.width(), f.height()});
        // The wrapper is made once and kept for later snapshots; its white ground hides the body
        // behind a snapshot that does not fill the view.
        if (!previousWrapper_) {
            previousWrapper_ = std::make_shared<tv::TVView>();
            previousWrapper_->setBackgroundColor(tv::TVColor::whiteColor());
            previousWrapper_->setAutoresizingMask(tv::TVViewAutoresizingFlexibleWidth | tv::TVViewAutoresizingFlexibleHeight);
        }
        previousWrapper_->setFrame(view.bounds());
        previousWrapper_->addSubview(previousContentSnapshot_);
        // An earlier fade leaves the wrapper at alpha 0, and a new snapshot would stay invisible
        // without this.
        previousWrapper_->setAlpha(1);
        contentLog().notice("#Warning #MessageLoading %p: adding previousContentSnapshotWrapperView: %p",
                            static_cast<void*>(&view), static_cast<void*>(previousWrapper_.get()));
        scrollView_->addSubview(previousWrapper_);
    } else if (previousWrapper_) {
        contentLog().notice("#Warning #MessageLoading %p: removing previousContentSnapshotWrapperView: %p",
                            static_cast<void*>(&view), static_cast<void*>(previousWrapper_.get()));
        // The wrapper leaves the tree but stays in its member, ready for the next snapshot.
        previousWrapper_->removeFromSuperview();
    }
}

void MFMessageContentViewGeometry::removePreviousContentSnapshot(MFMessageContentView& view, bool fade) {
    if (!previousContentSnapshot_) {
        // Without a snapshot there is nothing to fade, so a wrapper still in the tree is simply
        // taken out.
        if (previousWrapper_) previousWrapper_->removeFromSuperview();
        return;
    }
    if (!fade) {
        setPreviousContentSnapshot(view, nullptr);
        return;
    }
    contentLog().notice("#Warning #MessageLoading %p: removing previous content snapshot", static_cast<void*>(&view));
    // The animation holds its own pointer to the wrapper and so does not need the geometry while
    // it fades. The completion does, and checks view and flag first.
    auto wrapper = previousWrapper_;
    std::weak_ptr<MFMessageContentView> weak = std::static_pointer_cast<MFMessageContentView>(view.sharedView());
    auto alive = alive_;
    tv::TVView::animateWithDuration(
        0.1, [wrapper] { if (wrapper) wrapper->setAlpha(0); },
        [this, weak, alive](bool) {
            auto self = weak.lock();
            if (self && *alive) setPreviousContentSnapshot(*self, nullptr);
        });
}

// ---- Resizing ------------------------------------------------------------------------------------

void MFMessageContentViewGeometry::prepareContentViewForResizingWithSnapshotRect(MFMessageContentView& view,
                                                                                 const tv::TVRect& rect) {
    // 1. and 2. The rectangle in the scroll view's coordinates.
    const auto inScroll = view.convertRectToView(rect, scrollView_.get());
    const auto r = MFResizeSnapshotRect(inScroll, view.headerHeight(), view.bounds(), view.layoutMargins());
    // 3. The page's picture under that rectangle: content y 0 is the picture's top.
    const auto page = pageFrame(view);
    // Before the body is measured, the height of the picture's current frame is used.
    const double pageHeight = view.contentHeight() > 0 ? view.contentHeight() : view.bodyPictureView()->frame().height();
    // The picture's frame is given relative to the snapshot. For a page at x 0, 375 wide, and a
    // rectangle at x 16, y 200, the picture goes to x -16, y -200, so the same part of the page
    // shows through.
    auto snapshot = std::make_shared<MFContentSnapshotView>(
        view.bodyPictureView()->picturePath(),
        tv::TVRect{page.minX() - r.minX(), -r.minY(), page.width(), pageHeight});
    snapshot->setFrame(r);
    // 4.
    if (resizingWrapper_) resizingWrapper_->removeFromSuperview();
    resizingWrapper_ = std::make_shared<_MFMessageContentResizeWrapperView>(view.bounds(), snapshot);
    resizingWrapper_->setLayoutMargins(view.layoutMargins().left > kMFGenerousMarginThreshold ? tv::TVEdgeInsets{}
                                                                                               : view.layoutMargins());
    scrollView_->addSubview(resizingWrapper_);
    if (mf_debugModeEnabled(*resizingWrapper_)) resizingWrapper_->setDrawsDebuggingBorders(true);
    resizingWrapper_->setNeedsLayout();
    // The wrapper takes in its snapshot only when laid out. Doing it now means the body is covered
    // before the resize starts, not by an empty white view.
    resizingWrapper_->layoutIfNeeded();
}

void MFMessageContentViewGeometry::endResizing(MFMessageContentView&) {
    if (!resizingWrapper_) return;
    // The member is emptied at once, so a new resize can make its own wrapper while this one
    // fades.
    auto wrapper = std::move(resizingWrapper_);
    resizingWrapper_.reset();
    // After the page's next presentation update: the main queue's next turn.
    dispatch::Queue::main()->async([wrapper] {
        tv::TVView::animateWithDurationDelayOptions(
            kMFEndOfResizeFadeSeconds, 0, 0, [wrapper] { wrapper->setAlpha(0); },
            [wrapper](bool) { wrapper->removeFromSuperview(); });
    });
}

// ---- The picture of a whole message --------------------------------------------------------------

void MFMessageContentViewGeometry::generateSnapshotImageWithCompletion(
    MFMessageContentView& view, std::function<void(std::shared_ptr<tv::TVImage>)> completion) {
    const double scale = tv::TVScreen::mainScreen().scale();
    const double width = view.bounds().width();
    // 1. The header, opaque, at the screen's scale.
    const double headerHeight = view.headerHeight();
    const auto headerPath = newPicturePath("header");
    // The header is drawn now, as the page's picture may come much later. With no header or a
    // failed write the image is made without it.
    const bool haveHeader = headerHeight > 0 && writeFile(headerPath, tv::TVViewTreePNG(*view.headerView(), scale));
    std::weak_ptr<MFMessageContentView> weak = std::static_pointer_cast<MFMessageContentView>(view.sharedView());
    // Joins the parts and answers the completion on each of its ways out, with null when the view
    // is gone or the file cannot be written. An empty webPath means there is no picture of the
    // page.
    auto compose = [weak, headerPath, haveHeader, headerHeight, width, scale, completion](const std::string& webPath) {
        auto self = weak.lock();
        if (!self) {
            removeFile(headerPath);
            removeFile(webPath);
            if (completion) completion(nullptr);
            return;
        }
        // 2. The web view's bounds (the view's), at most twice the screen's
        // height tall; a view of no height yet: the whole message.
        const double maxWeb = 2 * tv::TVScreen::mainScreen().bounds().height();
        const double content = self->contentHeight();
        const double viewHeight = self->bounds().height() > 0 ? self->bounds().height() : headerHeight + content;
        // On a screen 800 tall the limit is 1600. A view of 2020 holding a header of 120 and
        // content of 1900 gives an image 1600 tall, while a view of 820 with content of 700 gives
        // the whole 820.
        const double webHeight = std::min(viewHeight, maxWeb);
        // 3. The web picture first, the header over it.
        const auto size = MFSnapshotImageSize({width, webHeight}, headerHeight, width, content);
        auto root = std::make_shared<tv::TVView>(tv::TVRect{0, 0, size.width, size.height});
        root->setBackgroundColor(tv::TVColor::whiteColor());
        std::shared_ptr<MFMessageBodyPictureView> web;
        std::shared_ptr<tv::TVLabel> text;
        if (!webPath.empty()) {
            // The page keeps the place it has in the view, right of the obscured inset and under
            // the header.
            auto page = self->hooks().layout->pageFrame(*self);
            web = std::make_shared<MFMessageBodyPictureView>(tv::TVRect{page.minX(), headerHeight, page.width(), content});
            web->setPicturePath(webPath);
            root->addSubview(web);
        } else if (!self->plainTextBodyLabel()->text().empty()) {
            // Without a web engine the body is its plain text.
            text = std::make_shared<tv::TVLabel>();
            text->setNumberOfLines(0);
            text->setText(self->plainTextBodyLabel()->text());
            text->setFrame(self->plainTextBodyLabel()->frame());
            root->addSubview(text);
        }
        if (haveHeader) {
            auto header = std::make_shared<MFMessageBodyPictureView>(tv::TVRect{0, 0, width, headerHeight});
            header->setPicturePath(headerPath);
            root->addSubview(header);
        }
        const auto path = newPicturePath("message");
        const bool ok = writeFile(path, tv::TVViewTreePNG(*root, scale));
        // Both parts are now drawn into the message's own file, or the write failed; in either
        // case their files have done their work. removeFile lets the empty path of a missing part
        // pass.
        removeFile(headerPath);
        removeFile(webPath);
        // 4.
        if (!ok) {
            // Clears away whatever a failed write left behind.
            removeFile(path);
            if (completion) completion(nullptr);
            return;
        }
        // The file is not removed here: the image is given its path and needs it to stay.
        if (completion) completion(std::make_shared<MFMessageSnapshotImage>(path, size, scale));
    };
    // Without a web view the work is done directly, so the completion can run before this method
    // returns.
    if (!view.webView()) {
        compose({});
        return;
    }
    // After the page's next picture: the page is drawn at its measured
    // height once its picture is in the view (bounded: a page that never
    // paints gives the header alone).
    auto alive = alive_;
    auto snapshotPage = [weak, compose, alive] {
        auto self = weak.lock();
        // The wait may have ended by running out of time or by the view going away, so everything
        // is checked again. A missing picture still gives an image from the other parts, and a
        // missing view leads compose to answer null.
        if (!self || !*alive || !self->webView() || self->bodyPictureView()->picturePath().empty()) {
            compose({});
            return;
        }
        const auto path = newPicturePath("page");
        self->webView()->takeSnapshotPNG(path, [compose, path](bool ok, std::string error) {
            if (!ok) {
                contentLog().error("#Warning #MessageLoading no picture of the page for the snapshot: %{public}s", error);
                // A partly written page file goes, and the image is made without the page.
                removeFile(path);
                compose({});
                return;
            }
            compose(path);
        });
    };
    waitForPicture_(view, kSnapshotPictureChecks, std::move(snapshotPage));
}

void MFMessageContentViewGeometry::waitForPicture_(MFMessageContentView& view, int checksLeft, std::function<void()> then) {
    // A picture in time and a spent count end the same way, so the continuation has to check for
    // itself whether there is a picture. It runs on the main queue's next turn, not inside this
    // call.
    if (view.hasVisibleContent() || checksLeft <= 0) {
        dispatch::Queue::main()->async(std::move(then));
        return;
    }
    std::weak_ptr<MFMessageContentView> weak = std::static_pointer_cast<MFMessageContentView>(view.sharedView());
    auto alive = alive_;
    dispatch::Queue::main()->asyncAfter(std::chrono::milliseconds(25), [this, weak, alive, checksLeft, then] {
        auto self = weak.lock();
        if (!self || !*alive) {
            // The continuation runs even when the view is gone; without it the caller's completion
            // would not be answered.
            then();
            return;
        }
        // Each round uses up one check, so the wait comes to an end even for a page that does not
        // paint.
        waitForPicture_(*self, checksLeft - 1, then);
    });
}

} // namespace tessel::quillon
