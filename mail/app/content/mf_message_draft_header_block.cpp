#include "mail/app/content/mf_message_draft_header_block.h"

#include "mail/app/model/mf_strings.h"

namespace tessel::quillon {

std::shared_ptr<MFMessageDraftHeaderBlock> MFMessageDraftHeaderBlock::initWithFrame(tv::TVRect frame) {
    return MFMessageHeaderViewBlock::make<MFMessageDraftHeaderBlock>(frame);
}

std::string MFMessageDraftHeaderBlock::dumpText() const { return text_; }

void MFMessageDraftHeaderBlock::displayMessage(const mail::MFMailMessageRef& message) {
    text_ = MFLocalizedString("DRAFT");
    if (message && !message->subject().empty()) text_ += " - " + message->subject();
}

} // namespace tessel::quillon
