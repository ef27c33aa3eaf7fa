// MFComposeSheetView: the compose sheet's fields as a person sees them on
// the sheet: a "To:" row with the recipients, a "Cc/Bcc:" row, a "From:"
// row with the sending address, a "Subject:" row, each over a hairline, and the body text below. It draws the fields
// of a compose controller; the controller's field changes redraw it.
#pragma once

#include <memory>
#include <string>

#include "platform/composesheet/mf_mail_compose_controller.h"
#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::compose {

class MFComposeSheetView : public tv::TVView {
public:
    // Views take subviews once they are owned, so the sheet is made here.
    static std::shared_ptr<MFComposeSheetView> initWithFrame(const tv::TVRect& frame);
    MFComposeSheetView() = default;
    ~MFComposeSheetView() override;
    std::string className() const override { return "MFComposeSheetView"; }

    // The controller whose fields the sheet shows (held weakly: the
    // controller's owner keeps both). Nil empties the fields.
    void setComposeController(const std::shared_ptr<MFMailComposeController>& controller);
    // Reads the controller's fields again.
    void reloadFields();
    // The field the controller picks (`initialFirstResponderField`)
    // becomes the first responder; false without a controller or outside
    // a window.
    bool becomeInitialFirstResponder();

    void layoutSubviews() override;

    const tv::TVLabelPtr& toField() const { return toField_; }
    const tv::TVLabelPtr& ccBccField() const { return ccBccField_; }
    const tv::TVLabelPtr& fromField() const { return fromField_; }
    const tv::TVLabelPtr& subjectField() const { return subjectField_; }
    const tv::TVLabelPtr& bodyView() const { return bodyView_; }

    static constexpr double kRowHeight = 44;

private:
    struct Row {
        tv::TVLabelPtr caption;
        tv::TVLabelPtr field;
        tv::TVViewPtr separator;
    };
    void createFieldViews_();
    Row makeRow_(const std::string& caption, tv::TVLabelPtr& field);

    std::weak_ptr<MFMailComposeController> controller_;
    uint64_t observer_ = 0;
    Row rows_[4];
    tv::TVLabelPtr toField_, ccBccField_, fromField_, subjectField_, bodyView_;
};

} // namespace tessel::compose
