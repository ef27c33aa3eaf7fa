// MessageSuggestionBannerView: the banner at the top of a message's header
// that stands for the message's calls to action: the icon stack of the
// applications concerned, the formatter's title, subtitle and action text
// in a suggestion title control, and a dismiss or disclosure button at the
// trailing edge. A tap confirms the one call to action shown or opens the
// list of several; the dismiss button ignores the first one.
//
// Its constraints are kept as records (identifier, constant, active) and
// the views placed from them, as the title control does. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/app/content/message_suggestion_data_source.h"
#include "mail/app/content/message_suggestion_title_control.h"
#include "mail/app/content/mf_message_header_view.h"
#include "mail/app/content/mf_suggestion_handling_delegate.h"

namespace tessel::quillon {

class MessageSuggestionBannerView : public MFMessageHeaderViewBlock {
public:
    MessageSuggestionBannerView();
    ~MessageSuggestionBannerView() override;
    // The content view makes it 100 points high and as wide as itself.
    static std::shared_ptr<MessageSuggestionBannerView> initWithFrame(tv::TVRect frame);
    std::string className() const override { return "MessageSuggestionBannerView"; }

    // The accessory's width beyond its fitting width.
    static constexpr double kAccessoryExtraWidth = 32;

    // Takes a copy of the data source's calls to action and shows them.
    void reloadData();

    std::shared_ptr<MessageSuggestionDataSource> dataSource() const { return dataSource_.lock(); }
    void setDataSource(const std::shared_ptr<MessageSuggestionDataSource>& dataSource) { dataSource_ = dataSource; }
    std::shared_ptr<MFSuggestionHandlingDelegate> suggestionHandlingDelegate() const {
        return suggestionHandlingDelegate_.lock();
    }
    void setSuggestionHandlingDelegate(const std::shared_ptr<MFSuggestionHandlingDelegate>& delegate) {
        suggestionHandlingDelegate_ = delegate;
    }
    const std::vector<MessageCallToActionRef>& callsToAction() const { return callsToAction_; }
    const MessageSuggestionTitleControlRef& titleControl() const { return titleControl_; }
    const std::optional<MFEdgeConstraints>& titleControlConstraints() const { return titleControlConstraints_; }
    const std::shared_ptr<tv::TVButton>& accessoryView() const { return accessoryView_; }
    bool didSetAccessoryViewConstraints() const { return didSetAccessoryViewConstraints_; }
    const MFLayoutConstraintRef& titleControlLeadingConstraint() const { return titleControlLeadingConstraint_; }
    const MFLayoutConstraintRef& accessoryViewVerticalConstraint() const { return accessoryViewVerticalConstraint_; }
    // The banner's own installed constraints; the first with an identifier.
    const std::vector<MFLayoutConstraintRef>& constraints() const { return constraints_; }
    MFLayoutConstraintRef constraintWithIdentifier(const std::string& identifier) const;
    // Whether the subtitle is shown struck through (a single cancelled event).
    bool subtitleIsStruckThrough() const { return subtitleStruckThrough_; }

    // The header block's hooks.
    void setDisplayMetrics(MFMessageDisplayMetricsRef metrics) override;
    void setSeparatorDrawsFlushWithLeadingEdge(bool flush) override;
    void setSeparatorDrawsFlushWithTrailingEdge(bool flush) override;
    void createPrimaryViews() override;
    void updateConstraints() override;
    void layoutSubviews() override;
    void drawAboveSubviews(tv::TVGraphics& graphics) const override;
    tv::TVSize sizeThatFits(tv::TVSize size) const override;
    tv::TVSize intrinsicContentSize() const override;

    // The accessory for a formatter's type: 1 dismiss, 2 disclosure, any
    // other none.
    void updateAccessoryViewWithType(int64_t type);
    void contentSizeCategoryDidChangeNotification();

    // Touch-up-inside of the title control, the dismiss and the
    // disclosure button.
    void _actionControlTapped(const std::shared_ptr<tv::TVView>& sender);
    void _dismissButtonTapped();
    void _disclousureButtonTapped();

private:
    void updateBanner_();
    void setupAccessoryViewVerticalConstraint_();
    void removeConstraint_(const MFLayoutConstraintRef& constraint);
    MFLayoutConstraintRef addConstraint_(const std::string& item, double constant);
    std::shared_ptr<tv::TVButton> makeAccessoryButton_(tv::TVImagePtr image, tv::TVColor tint,
                                                       void (MessageSuggestionBannerView::*tapped)());
    std::shared_ptr<tv::TVButton> makeDismissButton_();
    std::shared_ptr<tv::TVButton> makeDisclosureButton_();
    bool prefersFlushSeparator_() const;
    tv::TVRect titleControlFrame_() const;

    bool didSetAccessoryViewConstraints_ = false;
    std::weak_ptr<MessageSuggestionDataSource> dataSource_;
    std::weak_ptr<MFSuggestionHandlingDelegate> suggestionHandlingDelegate_;
    std::vector<MessageCallToActionRef> callsToAction_;
    MessageSuggestionTitleControlRef titleControl_;
    std::optional<MFEdgeConstraints> titleControlConstraints_;
    std::shared_ptr<tv::TVButton> accessoryView_;
    MFLayoutConstraintRef titleControlLeadingConstraint_;
    MFLayoutConstraintRef accessoryViewVerticalConstraint_;
    // With an accessory: the title's trailing edge on its leading edge, its
    // width, and its horizontal place (centred on the trailing accessory
    // guide, or on the banner's trailing edge).
    MFLayoutConstraintRef titleToAccessoryConstraint_, accessoryWidthConstraint_, accessoryHorizontalConstraint_;
    std::vector<MFLayoutConstraintRef> constraints_;
    bool subtitleStruckThrough_ = false;
    uint64_t sizeObserver_ = 0;
};
using MessageSuggestionBannerViewRef = std::shared_ptr<MessageSuggestionBannerView>;

} // namespace tessel::quillon
