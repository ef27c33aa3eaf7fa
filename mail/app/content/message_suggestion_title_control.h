// MessageSuggestionTitleControl: the tappable content of the banners above
// a message: an optional icon at the leading edge, a bold title, a grey
// subtitle and a tinted action text. Compact arrangement: the action text
// follows the subtitle on its line; stacked (large accessibility text):
// title, subtitle and action text one below another, wrapping. It follows
// the user's text size and anchors popovers shown from its banner.
//
// TouchViews has no constraint solver: the control keeps its constraints
// as records (identifier, constant, priority, active) and lays its views
// out from them, so what the records say is what the views show. Main
// thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mail/app/content/mf_suggestion_handling_delegate.h"
#include "platform/touchviews/tv_attributed_string.h"
#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_popover_presentation_controller.h"

namespace tessel::quillon {

// One layout rule of a view: its identifier, its constant and priority
// (1000 required), and whether it is installed.
struct MFLayoutConstraint {
    std::string identifier;
    double constant = 0;
    float priority = 1000;
    bool active = true;
};
using MFLayoutConstraintRef = std::shared_ptr<MFLayoutConstraint>;

// A rectangle other views are placed in line with, and its identifier.
struct MFLayoutGuide {
    std::string identifier;
    tv::TVRect frame;
};

// The platform's rectangle edge bits.
enum MFRectEdge : uint32_t {
    MFRectEdgeTop = 1,
    MFRectEdgeLeft = 2,
    MFRectEdgeBottom = 4,
    MFRectEdgeRight = 8,
    MFRectEdgeAll = 15,
};

// What `constraintsForEdgesWithinViewUseLayoutMarginsGuide` answers: the
// control's edges tied to the enclosing view. Applied by
// `MessageSuggestionTitleControl::frameForEdgeConstraints`.
struct MFEdgeConstraints {
    uint32_t edges = 0;
    bool useLayoutMarginsGuide = false;
    std::vector<MFLayoutConstraint> constraints;
};

// It places the popovers shown from its banner itself: at its action text.
class MessageSuggestionTitleControl : public tv::TVControl, public MFPopoverPresentationSource {
public:
    MessageSuggestionTitleControl();
    ~MessageSuggestionTitleControl() override;
    static std::shared_ptr<MessageSuggestionTitleControl> initWithFrame(tv::TVRect frame);
    std::string className() const override { return "MessageSuggestionTitleControl"; }

    static tv::TVFont titleFont();
    static tv::TVFont subtitleFont();
    static double topMarginConstant();
    static double interLabelPaddingConstant();
    static double interLabelBaselineDeltaConstant();
    static double bottomMarginConstant();
    static constexpr double kIconTop = 10.5;
    static constexpr double kIconToTitle = 11;
    static constexpr double kSubtitleToAction = 6;
    static constexpr double kMinimumHeight = 48;
    static constexpr double kViewLeadingInset = 16;

    tv::TVImagePtr iconImage() const { return iconStack_->image(); }
    void setIconImage(tv::TVImagePtr image);
    std::string titleText() const { return titleLabel_->text(); }
    void setTitleText(const std::string& text);
    std::string subtitleText() const { return subtitleLabel_->text(); }
    void setSubtitleText(const std::string& text);
    const tv::TVAttributedString& subtitleAttributedText() const { return subtitleAttributed_; }
    void setSubtitleAttributedText(const tv::TVAttributedString& text);
    std::string actionText() const { return actionLabel_->text(); }
    void setActionText(const std::string& text);

    // Not activated: the caller installs them (its view's layout applies
    // them through frameForEdgeConstraints).
    MFEdgeConstraints constraintsForEdgesWithinViewUseLayoutMarginsGuide(uint32_t edges, const tv::TVView& view,
                                                                         bool useLayoutMarginsGuide);
    // The control's frame in `view` under those constraints, its height the
    // control's own for that width when the bottom is not tied.
    tv::TVRect frameForEdgeConstraints(const MFEdgeConstraints& constraints, const tv::TVView& view) const;

    // From the title's leading edge to the control's trailing edge, over
    // the whole height.
    MFLayoutGuide userContentGuide();
    void mf_setAsSourceForPopoverPresentationController(tv::TVPopoverPresentationController& controller) override;

    const std::shared_ptr<tv::TVLabel>& viewForFirstBaselineLayout() const { return titleLabel_; }
    const std::shared_ptr<tv::TVLabel>& viewForLastBaselineLayout() const { return subtitleLabel_; }
    const std::shared_ptr<tv::TVLabel>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<tv::TVLabel>& subtitleLabel() const { return subtitleLabel_; }
    const std::shared_ptr<tv::TVLabel>& actionLabel() const { return actionLabel_; }
    const std::shared_ptr<tv::TVImageView>& iconStack() const { return iconStack_; }

    bool usingLargeTextLayout() const { return usingLargeTextLayout_; }
    // The installed constraints; the first with an identifier (null: none).
    const std::vector<MFLayoutConstraintRef>& constraints() const { return constraints_; }
    MFLayoutConstraintRef constraintWithIdentifier(const std::string& identifier) const;
    const std::vector<MFLayoutConstraintRef>& interLabelPaddingConstraints() const { return interLabelPadding_; }
    const std::vector<MFLayoutConstraintRef>& bottomMarginConstraints() const { return bottomMargin_; }
    // Times the whole set was built (set-up, and each change of arrangement).
    unsigned constraintBuildCount() const { return buildCount_; }

    // 0 automatic, 2 dimmed: the action text in grey, as a dimmed tint.
    int64_t tintAdjustmentMode() const { return tintAdjustmentMode_; }
    void setTintAdjustmentMode(int64_t mode);
    void tintColorDidChange() override;
    void contentSizeCategoryDidChangeNotification();

    tv::TVSize sizeThatFits(tv::TVSize size) const override;
    tv::TVSize intrinsicContentSize() const override;
    void layoutSubviews() override;

private:
    struct Frames {
        tv::TVRect icon, title, subtitle, action;
        double height = 0;
    };
    Frames framesForWidth_(double width) const;
    void setUp_();
    void setupConstraints_();
    void applyFonts_();
    void updateSubtitleGap_();
    MFLayoutConstraintRef add_(const std::string& identifier, double constant, float priority = 1000);

    std::shared_ptr<tv::TVImageView> iconStack_;
    std::shared_ptr<tv::TVLabel> titleLabel_, subtitleLabel_, actionLabel_;
    tv::TVAttributedString subtitleAttributed_;

    std::vector<MFLayoutConstraintRef> constraints_;
    MFLayoutConstraintRef subtitleTrailingPaddingConstraint_;
    MFLayoutConstraintRef iconStackTrailingConstraint_;
    MFLayoutConstraintRef iconStackWidthConstraint_;
    MFLayoutConstraintRef iconStackVerticalConstraint_;
    MFLayoutConstraintRef topMarginConstraint_;
    MFLayoutConstraintRef actionLabelTopSubtitleConstraint_;
    MFLayoutConstraintRef actionLabelTopTitleConstraint_;
    MFLayoutConstraintRef subtitleBottomMarginConstraint_;
    std::vector<MFLayoutConstraintRef> interLabelPadding_;
    std::vector<MFLayoutConstraintRef> bottomMargin_;
    bool haveUserContentGuide_ = false;
    int64_t tintAdjustmentMode_ = 0;
    bool usingLargeTextLayout_ = false;
    unsigned buildCount_ = 0;
    uint64_t sizeObserver_ = 0;
};
using MessageSuggestionTitleControlRef = std::shared_ptr<MessageSuggestionTitleControl>;

} // namespace tessel::quillon
