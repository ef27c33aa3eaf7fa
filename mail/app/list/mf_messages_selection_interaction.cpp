#include "mail/app/list/mf_messages_selection_interaction.h"

#include "mail/app/list/mailbox_content_view_controller_support.h"
#include "mail/app/services/exported/mf_message_screenshot_configuration.h"

namespace tessel::quillon {

std::string MFDeletePreferenceName(uint64_t preference) {
    switch (preference) {
    case kMFDeletePreferenceDelete: return "Delete";
    case kMFDeletePreferenceArchive: return "Archive";
    default: return "Default";
    }
}

MFMessageListSelection MFMessageListSelectionOfModel(MailboxContentSelectionModel& model) {
    MFMessageListSelection selection;
    selection.messages = model.orderedSelectedMessages();
    if (selection.messages.empty()) return selection;
    // The flaggable ones in selection order.
    const auto flaggable = model.flaggableMessages();
    for (const auto& message : selection.messages)
        if (flaggable.count(message)) selection.flaggableMessages.push_back(message);
    selection.selectionState = model.selectionState();
    selection.deleteSelectionState = model.deleteSelectionState();
    return selection;
}

std::string MFMessagesSelectionInteraction::typeName() const { return MFMessageSelectionTypeDescription(type_); }

namespace {
template <class T>
std::shared_ptr<T> make(MFMessagesSelectionInteraction::Type type, MFMessageListSelection selection,
                        MailboxContentSelectionModelRef model) {
    struct Made : T {
        Made(MFMessagesSelectionInteraction::Type t, MFMessageListSelection s, MailboxContentSelectionModelRef m) {
            this->type_ = t;
            this->selection_ = std::move(s);
            this->selectionModel_ = std::move(m);
        }
    };
    return std::make_shared<Made>(type, std::move(selection), std::move(model));
}

template <class T>
std::shared_ptr<T> makeFromModel(const MailboxContentSelectionModelRef& model) {
    if (!model) {
        messageListLog().fault("Invalid parameter not satisfying: %@", std::string("selection"));
        return nullptr;
    }
    return make<T>(MFMessagesSelectionInteraction::kSelectedMessages, MFMessageListSelectionOfModel(*model), model);
}
} // namespace

std::shared_ptr<MFMessagesSelectionInteraction> MFMessagesSelectionInteraction::interactionWithSelectedMessages(
    MFMessageListSelection selection) {
    return make<MFMessagesSelectionInteraction>(kSelectedMessages, std::move(selection), nullptr);
}

std::shared_ptr<MFMessagesSelectionInteraction> MFMessagesSelectionInteraction::interactionWithSelectedMessages(
    const MailboxContentSelectionModelRef& selection) {
    return makeFromModel<MFMessagesSelectionInteraction>(selection);
}

std::shared_ptr<MFMessagesSelectionInteraction> MFMessagesSelectionInteraction::interactionWithAllMessages() {
    return make<MFMessagesSelectionInteraction>(kAllMessages, {}, nullptr);
}

std::shared_ptr<MFDeleteMessagesSelectionInteraction> MFDeleteMessagesSelectionInteraction::interactionWithSelectedMessages(
    MFMessageListSelection selection) {
    return make<MFDeleteMessagesSelectionInteraction>(kSelectedMessages, std::move(selection), nullptr);
}

std::shared_ptr<MFDeleteMessagesSelectionInteraction> MFDeleteMessagesSelectionInteraction::interactionWithSelectedMessages(
    const MailboxContentSelectionModelRef& selection) {
    return makeFromModel<MFDeleteMessagesSelectionInteraction>(selection);
}

std::shared_ptr<MFDeleteMessagesSelectionInteraction> MFDeleteMessagesSelectionInteraction::interactionWithAllMessages() {
    return make<MFDeleteMessagesSelectionInteraction>(kAllMessages, {}, nullptr);
}

} // namespace tessel::quillon
