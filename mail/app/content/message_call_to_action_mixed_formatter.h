// Banner texts of calls to action of several kinds (or none): the kinds
// named in a list ("Contacts and Events") and their counts.
#pragma once

#include "mail/app/content/message_call_to_action_formatter.h"

namespace tessel::quillon {

class MessageCallToActionMixedFormatter final : public MessageCallToActionFormatter {
public:
    explicit MessageCallToActionMixedFormatter(std::vector<MessageCallToActionRef> callsToAction);

    std::optional<std::string> title() const override { return title_; }
    std::optional<std::string> subtitle() const override { return subtitle_; }
    std::optional<std::string> actionTitle() const override;
    int64_t accessoryType() const override { return kMessageCallToActionAccessoryDisclosure; }
    const std::vector<MessageCallToActionRef>& callsToAction() const { return callsToAction_; }

    static std::string titleForCategory(int64_t category);
    static std::string ordinalForCategoryCount(int64_t category, uint64_t count);

private:
    void format();
    std::optional<std::string> title_, subtitle_;
    std::vector<MessageCallToActionRef> callsToAction_;
};

} // namespace tessel::quillon
