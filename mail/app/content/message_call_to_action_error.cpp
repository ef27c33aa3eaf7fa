/*
 * Carries an error as the context held by the base class and casts it back when it is needed. The
 * subtitle is read from the error on each call, while the title is kept here as given.
 */
#include "mail/app/content/message_call_to_action_error.h"

#include "mail/app/model/mail_app_notifications.h"

namespace tessel::quillon {

std::shared_ptr<MessageCallToActionError> MessageCallToActionError::callToActionWithTitleForError(
    std::string title, const prim::Ref<prim::Error>& error) {
    return std::make_shared<MessageCallToActionError>(std::move(title), error);
}

MessageCallToActionError::MessageCallToActionError(std::string title, prim::Ref<prim::Error> error)
    : MessageCallToAction(kMessageCallToActionCategoryError, std::move(error)), title_(std::move(title)) {}

prim::Ref<prim::Error> MessageCallToActionError::error() const {
    return prim::cast<prim::Error>(context());
}

std::optional<std::string> MessageCallToActionError::bundleIdentifier() const {
    return std::string(kMFQuillonBundleIdentifier);
}

std::optional<std::string> MessageCallToActionError::subtitle() const {
    // A missing error gives no subtitle at all, which is not the same as an empty one.
    auto e = error();
    return e ? std::optional<std::string>(e->description()) : std::nullopt;
}

} // namespace tessel::quillon
