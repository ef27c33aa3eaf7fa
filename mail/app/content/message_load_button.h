// MessageLoadButton: the button of a load footer. Its title (at most two
// lines) sits at the leading edge; while downloading a grey spinner sits at
// its trailing edge and the button is disabled. A tap that was not dragged
// away switches it to downloading before its action goes out.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/touchviews/tv_activity_indicator_view.h"
#include "platform/touchviews/tv_controls.h"

namespace tessel::quillon {

class MessageLoadButton : public tv::TVButton {
public:
    MessageLoadButton();
    std::string className() const override { return "MessageLoadButton"; }
    static constexpr double kSpinnerGap = 5;
    static constexpr double kDownloadingInset = 20;

    bool isDownloading() const { return downloading_; }
    virtual void setDownloading(bool downloading);
    // The title for the normal state, then a new layout.
    void setText(const std::string& text);
    const std::shared_ptr<tv::TVLabel>& titleLabel() const { return titleLabel_; }
    const tv::TVActivityIndicatorViewPtr& spinny() const { return spinny_; }
    bool needsToSendMouseUpEvents() const { return needsToSendMouseUpEvents_; }

    // The width the title may take: the superview's, less the spinner's
    // place while downloading.
    double availableTitleWidth() const;
    tv::TVSize sizeThatFits(tv::TVSize size) const override;
    tv::TVSize intrinsicContentSize() const override { return sizeThatFits({0, 0}); }
    void layoutSubviews() override;
    // The title label draws the title.
    void drawContent(tv::TVGraphics&) const override {}

    void touchesBegan(const std::vector<tv::TVTouchPtr>& touches, const tv::TVEvent& event) override;
    void touchesMoved(const std::vector<tv::TVTouchPtr>& touches, const tv::TVEvent& event) override;
    void touchesEnded(const std::vector<tv::TVTouchPtr>& touches, const tv::TVEvent& event) override;

private:
    void addTitleLabel_();
    std::shared_ptr<tv::TVLabel> titleLabel_;
    tv::TVActivityIndicatorViewPtr spinny_;
    bool downloading_ = false;
    bool dragged_ = false;
    bool needsToSendMouseUpEvents_ = false;
};
using MessageLoadButtonRef = std::shared_ptr<MessageLoadButton>;

} // namespace tessel::quillon
