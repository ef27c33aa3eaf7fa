/*
 * Joins a segmented control and a hairline into one control that reports scope changes as its own.
 * A change in the segments reaches _segmentValueChanged through the action registered in the
 * constructor and is sent on to whoever listens to this control. Scope keys are a mapping over
 * segment positions 0 and 1, so they depend on the order of the titles. Layout and a move to
 * another superview both end in the mask computation, which uses the nearest enclosing scroll
 * view, held weakly.
 */
#include "mail/app/search/search_scope_control.h"

#include "mail/app/content/separator_layer.h"
#include "mail/app/model/mf_strings.h"
#include "platform/touchviews/tv_pixel_scale.h"

namespace tessel::quillon {

namespace {
// Left free above and below the segments: at a height of 44 they get 44 - 22 = 22.
constexpr double kSegmentsInset = 11;
} // namespace

SearchScopeControl::SearchScopeControl(const tv::TVRect& frame) : tv::TVControl(frame) {
    setAutoresizesSubviews(true);
    setAutoresizingMask(tv::TVViewAutoresizingFlexibleWidth);
    segments_ = std::make_shared<tv::TVSegmentedControl>();
    separator_ = std::make_shared<SeparatorLayer>(tv::TVRect{});
    // The segments' changes become the control's own. The segments may
    // outlive the control in someone's hands: the destructor unhooks them.
    segmentsActionToken_ = segments_->addTargetActionForControlEvents(
        [this](tv::TVControl&, const tv::TVEvent*) { _segmentValueChanged(); }, tv::TVControlEventValueChanged);
}

SearchScopeControl::~SearchScopeControl() { segments_->removeTargetForControlEvents(segmentsActionToken_); }

std::shared_ptr<SearchScopeControl> SearchScopeControl::initWithFrame(const tv::TVRect& frame) {
    auto control = std::make_shared<SearchScopeControl>(frame);
    // Views take subviews once they are shared.
    control->addSubview(control->segments_);
    control->addSubview(control->separator_);
    return control;
}

std::shared_ptr<SearchScopeControl> SearchScopeControl::searchScopeControlForTableViewTargetAction(
    const tv::TVTableView& tableView, tv::TVControl::Action action) {
    auto control = initWithFrame(tv::TVRect{});
    control->setBackgroundColor(tableView.backgroundColor());
    // The order matters: selectedScopeKey and setSelectedScopeKey take index 1 to be the current
    // mailbox.
    control->setScopeTitlesAnimated({MFLocalizedString("ALL_MAILBOXES"), MFLocalizedString("CURRENT_MAILBOX")}, false);
    if (action) control->addTargetActionForControlEvents(std::move(action), tv::TVControlEventValueChanged);
    control->sizeToFit();
    return control;
}

void SearchScopeControl::setScopeTitlesAnimated(std::vector<std::string> titles, bool animated) {
    // Returning early also keeps the user's selection, which a rebuild would reset to the first
    // segment.
    if (titles == scopeTitles_) return;
    scopeTitles_ = std::move(titles);
    segments_->removeAllSegments();
    for (size_t i = 0; i < scopeTitles_.size(); ++i)
        segments_->insertSegmentWithTitleAtIndexAnimated(scopeTitles_[i], i, animated);
    segments_->setSelectedSegmentIndex(0);
    setNeedsLayout();
}

int64_t SearchScopeControl::selectedScopeIndex() const { return segments_->selectedSegmentIndex(); }

void SearchScopeControl::setSelectedScopeIndex(int64_t index) { segments_->setSelectedSegmentIndex(index); }

std::string SearchScopeControl::selectedScopeKey() const {
    // No selection, or an index beyond the two scopes, falls back to all mailboxes.
    return selectedScopeIndex() == 1 ? kSearchScopeKeyCurrentMailbox : kSearchScopeKeyAllMailboxes;
}

void SearchScopeControl::setSelectedScopeKey(const std::string& key) {
    if (key == kSearchScopeKeyCurrentMailbox) setSelectedScopeIndex(1);
    else if (key == kSearchScopeKeyAllMailboxes) setSelectedScopeIndex(0);
}

void SearchScopeControl::setEnabled(bool enabled) {
    tv::TVControl::setEnabled(enabled);
    // The segments are a control with an enabled state of their own, so they are told separately.
    segments_->setEnabled(enabled);
}

void SearchScopeControl::_segmentValueChanged() { sendActionsForControlEvents(tv::TVControlEventValueChanged); }

void SearchScopeControl::layoutSubviews() {
    tv::TVControl::layoutSubviews();
    const tv::TVRect b = bounds();
    const tv::TVEdgeInsets m = layoutMargins();
    // With bounds 320 by 44 and side margins of 16, the segments sit at x 16, y 11, and measure
    // 288 by 22.
    segments_->setFrame({b.minX() + m.left, b.minY() + kSegmentsInset, b.width() - (m.left + m.right),
                         b.height() - 2 * kSegmentsInset});
    // Position and thickness are rounded to whole pixels to keep the line sharp: at scale 2 and
    // height 44 it lies at 43.5 and is one pixel thick.
    separator_->setFrame({b.minX(), tv::TVRoundToScreenScale(b.maxY() - 0.5), b.width(), tv::TVRoundToScreenScale(0.5)});
    // The mask is cut from the frame's size, so it is worked out again after each layout.
    _updateMaskIfNecessary();
}

void SearchScopeControl::willMoveToSuperview(tv::TVView* newSuperview) {
    std::shared_ptr<tv::TVScrollView> found;
    // The walk starts at the new superview itself and stops at the nearest scroll view. A null
    // superview finds none, which clears the earlier one.
    for (tv::TVView* v = newSuperview; v && !found; v = v->superview().get())
        if (auto* scroll = dynamic_cast<tv::TVScrollView*>(v))
            found = std::static_pointer_cast<tv::TVScrollView>(scroll->sharedView());
    scrollView_ = found;
    _updateMaskIfNecessary();
}

void SearchScopeControl::_updateMaskIfNecessary() {
    const tv::TVRect f = frame();
    const double h = f.height();
    auto scroll = scrollView_.lock();
    const double inset = scroll ? scroll->contentInset().top : 0;
    const double offset = scroll ? scroll->contentOffset().y : 0;
    // How far the control's top lies above the list's visible top, with the frame read in content
    // coordinates. For a control at y 0 and a top inset of 64, the resting offset of -64 gives 0;
    // scrolled by 20 the offset is -44 and 20 points are under.
    const double under = inset + offset - f.minY();
    if (under <= 0) {
        tv::TVViewSetLayerMask(*this, nullptr);
        return;
    }
    // Under by 20 of 44, the visible part is the lower 24 points. Once more than the full height
    // is under, an empty rectangle hides everything.
    const tv::TVRect visible = under > h ? tv::TVRect{} : tv::TVRect{0, under, f.width(), h - under};
    // The layer is attached once and afterwards just gets a new path. A mask already present is
    // taken to be maskLayer_, which is used below without a check.
    if (!tv::TVViewLayerMask(*this)) {
        if (!maskLayer_) maskLayer_ = tv::TVShapeLayer::layer();
        tv::TVViewSetLayerMask(*this, maskLayer_);
    }
    maskLayer_->path = tv::TVBezierPath::bezierPathWithRect(visible);
}

} // namespace tessel::quillon
