// MFCollapsibleHeaderView: the conversation's subject as the navigation
// bar's title view. Expanded it is the subject in up to three lines under
// a small bold super title (the message count); as the conversation scrolls
// it shrinks into one centred line of small text, the title view getting
// shorter by the same amount; scrolling back to the top or tapping it grows
// it again. A spring run by the display link carries the drawn progress to
// where the scrolling sends it.
#pragma once

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "mail/app/conversation/mf_collapsible_header_content_view.h"
#include "platform/layeranimator/display_link.h"
#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_navigation_bar_title_view.h"
#include "platform/touchviews/tv_table_view.h"

namespace tessel::quillon {

class MFCollapsibleHeaderView;

class MFCollapsibleHeaderViewDelegate {
public:
    virtual ~MFCollapsibleHeaderViewDelegate() = default;
    virtual std::shared_ptr<tv::TVScrollView> hostScrollViewForCollapsibleHeader(MFCollapsibleHeaderView& header) = 0;
    virtual void collapsibleHeaderDidChangeContentHeight(MFCollapsibleHeaderView& header, double height) {
        (void)header; (void)height;
    }
};

class MFCollapsibleHeaderView : public tv::TVNavigationBarTitleView, private MFCollapsibleHeaderContentViewDelegate {
    struct Passkey {};

public:
    static constexpr double kNoDrag = std::numeric_limits<double>::max();
    // The font-metric cache's key format.
    static std::string fontMetricCacheKey(const std::string& word) { return "collapsibleHeaderView." + word; }

    // The conversation view makes it with its view's width and height 0.
    static std::shared_ptr<MFCollapsibleHeaderView> initWithFrame(const tv::TVRect& frame);
    MFCollapsibleHeaderView(Passkey, const tv::TVRect& frame);
    ~MFCollapsibleHeaderView() override;
    std::string className() const override { return "MFCollapsibleHeaderView"; }

    void setDelegate(const std::shared_ptr<MFCollapsibleHeaderViewDelegate>& delegate);
    std::shared_ptr<MFCollapsibleHeaderViewDelegate> delegate() const { return delegate_.lock(); }
    std::shared_ptr<tv::TVScrollView> hostScrollView() const { return hostScrollView_.lock(); }

    const std::string& title() const { return title_; }
    void setTitle(const std::string& title);
    const std::string& superTitle() const { return superTitle_; }
    void setSuperTitle(const std::string& superTitle);

    bool isCollapsed() const { return collapsed_; }
    void setCollapsedAnimated(bool collapsed, bool animated);

    // The conversation view forwards its scroll view's delegate calls.
    void hostScrollViewWillBeginDragging(tv::TVScrollView& scrollView);
    void hostScrollViewDidScroll(tv::TVScrollView& scrollView);
    void hostScrollViewWillEndDraggingWithVelocityTargetContentOffset(tv::TVScrollView& scrollView,
                                                                      tv::TVPoint velocity,
                                                                      tv::TVPoint* targetContentOffset);

    double contentHeight() const;
    double maximumTravel() const;

    const MFCollapsibleHeaderContentViewPtr& contentView() const { return contentView_; }
    const MFCollapsibleHeaderContentViewPtr& collapsedContentView() const { return collapsedContentView_; }
    const tv::TVLabelPtr& superTitleLabel() const { return superTitleLabel_; }
    tv::TVAffineTransform superTitleTransform() const { return superTitleTransform_; }
    // The super title's frame before its transform.
    tv::TVRect superTitleFrame() const { return superTitleFrame_; }

    double initialScrollPosition() const { return initialScrollPosition_; }
    double previousProgress() const { return previousProgress_; }
    double currentProgress() const { return currentProgress_; }
    double targetProgress() const { return targetProgress_; }
    // Clamped to [0, 1]; clears any selection in the expanded block.
    void setTargetProgress(double progress);
    double xScale() const { return xScale_; }
    const layers::DisplayLinkPtr& displayLink() const { return displayLink_; }

    // One spring step of `dt` seconds (the display link's frame).
    void _displayLinkDidFire(double dt);
    // The insets that keep the title clear of the bar items covering `rects`.
    tv::TVEdgeInsets _contentInsetsWithExclusionRectsWantsUniformHorizontalInsets(const std::vector<tv::TVRect>& rects,
                                                                                   bool uniform);
    double _maximumSuperTitleWidthForViewBounds(const tv::TVRect& bounds) const;
    const std::vector<tv::TVViewPtr>& debugOutlineViews() const { return debugOutlines_; }

    void touchesEnded(const std::vector<tv::TVTouchPtr>& touches, const tv::TVEvent& event) override;
    void layoutMarginsDidChange() override;
    void contentDidChange() override;
    void willMoveToSuperview(tv::TVView* newSuperview) override;
    void layoutSubviews() override;
    void _navigationBarTransitionWillBegin(int kind, bool willBeDisplayed) override;
    void _performNavigationBarTransition(int kind, bool willBeDisplayed) override;
    void _navigationBarTransitionCompleted(int kind, bool willBeDisplayed) override;

protected:
    void boundsSizeDidChange_(tv::TVSize oldSize) override;

private:
    void contentViewDidLayoutWithContentHeight(MFCollapsibleHeaderContentView& view, double height) override;
    void contentViewDidCompleteTextLayout(MFCollapsibleHeaderContentView& view) override;
    void createPrimaryViews_();
    void updateFontBasedAttributes_();
    void updateContentViewMargins_();
    void updateSuperTitleLabelLayoutWithBounds_(const tv::TVRect& bounds);
    void updateHeightWithProgress_(double progress);
    void applySuperTitleTransform_();
    tv::TVAffineTransform transitionOffset_(int location) const;
    bool rightToLeft_() const;

    std::weak_ptr<MFCollapsibleHeaderViewDelegate> delegate_;
    std::weak_ptr<tv::TVScrollView> hostScrollView_;
    std::string title_, superTitle_;
    MFCollapsibleHeaderContentViewPtr contentView_, collapsedContentView_;
    tv::TVLabelPtr superTitleLabel_;
    tv::TVAffineTransform superTitleTransform_;
    tv::TVRect superTitleFrame_; // untransformed
    bool collapsed_ = false;
    double initialScrollPosition_ = kNoDrag;
    double previousProgress_ = 0, currentProgress_ = 0, targetProgress_ = 0;
    double xScale_ = 1;
    layers::DisplayLinkPtr displayLink_;
    bool titleChanged_ = false;
    tv::TVEdgeInsets collapsedInsets_;
    std::vector<tv::TVViewPtr> debugOutlines_;
};
using MFCollapsibleHeaderViewPtr = std::shared_ptr<MFCollapsibleHeaderView>;

} // namespace tessel::quillon
