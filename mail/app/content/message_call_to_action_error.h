// A call to action that stands for an error: a title, the error's text and
// "OK". Confirming or ignoring it does nothing.
#pragma once

#include "mail/app/content/message_call_to_action.h"

namespace tessel::quillon {

class MessageCallToActionError final : public MessageCallToAction {
public:
    static std::shared_ptr<MessageCallToActionError> callToActionWithTitleForError(std::string title,
                                                                                   const prim::Ref<prim::Error>& error);
    MessageCallToActionError(std::string title, prim::Ref<prim::Error> error);

    prim::Ref<prim::Error> error() const;
    std::string className() const override { return "MessageCallToActionError"; }
    std::optional<std::string> bundleIdentifier() const override;
    std::optional<std::string> title() const override { return title_; }
    std::optional<std::string> subtitle() const override;
    std::optional<std::string> primaryActionTitle() const override { return std::string("OK"); }
    std::optional<std::string> secondaryActionTitle() const override { return std::string(); }
    std::shared_ptr<tv::TVViewController> confirmationViewController() override { return nullptr; }
    void confirm() override {}
    void ignore() override {}

private:
    std::string title_;
};

} // namespace tessel::quillon
