// MessageLoadIndicator: a footer below a message that offers to load more
// of it: a centred description and, below it, a load button, over a white
// gradient that fades out towards the top.
#pragma once

#include <memory>
#include <string>

#include "mail/app/content/message_load_button.h"
#include "mail/app/content/mf_gradient_view.h"

namespace tessel::quillon {

class MessageLoadIndicator : public tv::TVView {
public:
    static std::shared_ptr<MessageLoadIndicator> initWithDescriptionButton(const std::string& description,
                                                                           MessageLoadButtonRef button);
    MessageLoadIndicator(const std::string& description, MessageLoadButtonRef button);
    std::string className() const override { return "MessageLoadIndicator"; }
    static constexpr double kBottomPadding = 33;
    static constexpr double kLabelInset = 20;

    uint64_t addTargetActionForControlEvents(tv::TVControl::Action action, uint32_t events) {
        return control_->addTargetActionForControlEvents(std::move(action), events);
    }
    void sendActionsForControlEvents(uint32_t events) { control_->sendActionsForControlEvents(events); }

    const MessageLoadButtonRef& control() const { return control_; }
    const std::shared_ptr<tv::TVLabel>& label() const { return label_; }
    const std::shared_ptr<MFGradientView>& backgroundGradient() const { return backgroundGradient_; }

    tv::TVSize sizeThatFits(tv::TVSize size) const override;
    tv::TVSize intrinsicContentSize() const override { return sizeThatFits(bounds().size); }
    void layoutSubviews() override;

protected:
    // Adds the views and sizes the footer: run once the footer is owned.
    void setUp_();

private:
    std::string description_;
    std::shared_ptr<MFGradientView> backgroundGradient_;
    MessageLoadButtonRef control_;
    std::shared_ptr<tv::TVLabel> label_;
};

} // namespace tessel::quillon
