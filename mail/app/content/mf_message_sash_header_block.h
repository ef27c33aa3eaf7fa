// The strip above a message of another mailbox, naming where it is found:
// a translucent band, the found-in phrase and the mailbox's tiny icon in
// the trailing accessory column.
#pragma once

#include <memory>
#include <string>

#include "mail/app/content/mf_message_header_view.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/touchviews/tv_controls.h"

namespace tessel::quillon {

class MFMessageSashHeaderBlock : public MFMessageHeaderViewBlock {
public:
    ~MFMessageSashHeaderBlock() override;
    std::string className() const override { return "MFMessageSashHeaderBlock"; }

    // Bold footnote, cached under "messageSashHeaderBlock.titleFont".
    static tv::TVFont titleFont();
    // The title's scaled 20 above its baseline plus scaled 11 below it.
    static double heightForCurrentFontMetrics();

    void didInitialize() override;
    void createPrimaryViews() override;
    void initializePrimaryLayoutConstraints() override;
    void updateConstraints() override;
    void setDisplayMetrics(MFMessageDisplayMetricsRef metrics) override;
    using MFMessageHeaderViewBlock::displayMessage;
    void displayMessage(const compose::MFMessageLoadingContextRef& context) override;
    void layoutSubviews() override;
    tv::TVSize intrinsicContentSize() const override;

    const tv::TVViewPtr& backgroundView() const { return background_; }
    const std::shared_ptr<tv::TVLabel>& titleLabel() const { return title_; }
    const std::shared_ptr<tv::TVImageView>& iconImageView() const { return icon_; }
    double titleLabelFirstBaseline() const { return firstBaseline_; }
    double titleLabelBottomToBaseline() const { return lastBaseline_; }
    double iconVerticalConstraint() const { return iconVertical_; }
    // The text size changed.
    void contentSizeCategoryDidChange();

private:
    void updateFont_();
    tv::TVViewPtr background_;
    std::shared_ptr<tv::TVLabel> title_;
    std::shared_ptr<tv::TVImageView> icon_;
    double firstBaseline_ = 0;
    double lastBaseline_ = 0;
    double iconVertical_ = 0;
    gnd::GndObserverToken sizeObserver_{};
};

} // namespace tessel::quillon
