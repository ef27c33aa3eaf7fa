// _MessageCallToActionCellView: a row of the calls-to-action list: the
// call to action's icon, title and subtitle in a (disabled) suggestion
// title control, and under them the secondary (ignore, dismiss) and the
// primary button. A completed call to action keeps only its supplementary
// action, on the primary button. Constraints are records, the views placed
// from them. Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mail/app/content/message_suggestion_title_control.h"
#include "mail/app/content/mf_suggestion_handling_delegate.h"
#include "platform/touchviews/tv_controls.h"

namespace tessel::quillon {

class _MessageCallToActionCellView : public tv::TVView {
public:
    _MessageCallToActionCellView();
    ~_MessageCallToActionCellView() override;
    static std::shared_ptr<_MessageCallToActionCellView> initWithFrame(tv::TVRect frame);
    std::string className() const override { return "_MessageCallToActionCellView"; }

    static tv::TVFont buttonLabelFont();
    static double interTableButtonPaddingConstant();
    static constexpr double bottomPaddingConstant() { return 12; }
    // The least gap between the two buttons, and how far the primary one
    // reaches past the text's trailing edge.
    static constexpr double kButtonPadding = 5;
    static constexpr double kPrimaryButtonTrailing = 5;

    const MessageCallToActionRef& callToAction() const { return callToAction_; }
    void setCallToAction(const MessageCallToActionRef& action);
    std::shared_ptr<MFSuggestionHandlingDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<MFSuggestionHandlingDelegate>& delegate) { delegate_ = delegate; }

    const MessageSuggestionTitleControlRef& titleView() const { return titleView_; }
    const std::shared_ptr<tv::TVButton>& primaryButton() const { return primaryButton_; }
    const std::shared_ptr<tv::TVButton>& secondaryButton() const { return secondaryButton_; }
    const MFLayoutConstraintRef& interTitleButtonPaddingConstraint() const { return interTitleButtonPaddingConstraint_; }
    const std::vector<MFLayoutConstraintRef>& constraints() const { return constraints_; }
    MFLayoutConstraintRef constraintWithIdentifier(const std::string& identifier) const;

    void contentSizeCategoryDidChangeNotification();
    void _primaryButtonTapped();
    void _secondaryButtonTapped();

    tv::TVSize sizeThatFits(tv::TVSize size) const override;
    void layoutSubviews() override;

private:
    struct Frames {
        tv::TVRect title, primary, secondary;
        double height = 0;
    };
    Frames framesForWidth_(double width) const;
    void setUp_();

    MessageSuggestionTitleControlRef titleView_;
    std::shared_ptr<tv::TVButton> primaryButton_, secondaryButton_;
    MFLayoutConstraintRef interTitleButtonPaddingConstraint_, bottomConstraint_;
    MFEdgeConstraints titleViewConstraints_;
    std::vector<MFLayoutConstraintRef> constraints_;
    std::weak_ptr<MFSuggestionHandlingDelegate> delegate_;
    MessageCallToActionRef callToAction_;
    uint64_t sizeObserver_ = 0;
};

} // namespace tessel::quillon
