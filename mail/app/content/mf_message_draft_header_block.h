// The header block of a draft or outbox message in the reading view: the
// word that it is a draft, its recipients and subject, and the hint that a
// tap opens it in compose.
#pragma once

#include <memory>
#include <string>

#include "mail/app/content/mf_message_view_controller.h"
#include "platform/mailengine/mf_library.h"
#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {

class MFMessageDraftHeaderBlock : public MFMessageHeaderBlock {
public:
    static std::shared_ptr<MFMessageDraftHeaderBlock> initWithFrame(tv::TVRect frame);
    std::string className() const override { return "MFMessageDraftHeaderBlock"; }
    std::string dumpText() const override;
    using MFMessageHeaderViewBlock::displayMessage;
    void displayMessage(const mail::MFMailMessageRef& message);

private:
    std::string text_;
};

} // namespace tessel::quillon
