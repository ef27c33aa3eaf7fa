// MessageCallToActionCell: a row of the calls-to-action list, whose content
// is a _MessageCallToActionCellView. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "mail/app/content/message_call_to_action_cell_view.h"
#include "platform/touchviews/tv_table_view.h"

namespace tessel::quillon {

class MessageCallToActionCell : public tv::TVTableViewCell {
public:
    MessageCallToActionCell(tv::TVTableViewCellStyle style, std::string reuseIdentifier);
    std::string className() const override { return "MessageCallToActionCell"; }

    const std::shared_ptr<_MessageCallToActionCellView>& actionView();
    MessageCallToActionRef action() { return actionView()->callToAction(); }
    void setAction(const MessageCallToActionRef& action) { actionView()->setCallToAction(action); }
    std::shared_ptr<MFSuggestionHandlingDelegate> delegate() { return actionView()->delegate(); }
    void setDelegate(const std::shared_ptr<MFSuggestionHandlingDelegate>& delegate) { actionView()->setDelegate(delegate); }

    // The content's fitting size: the width as given, the height its own.
    tv::TVSize sizeThatFits(tv::TVSize size) const override;
    void layoutSubviews() override;

private:
    std::shared_ptr<_MessageCallToActionCellView> actionView_;
};

} // namespace tessel::quillon
