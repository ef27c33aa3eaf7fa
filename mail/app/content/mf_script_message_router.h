// MFScriptMessageRouter: what the content view does first with a script
// message of its web view. The JSON body is read for the handler it came to;
// "MCVLog" and "MCVError" are logged here, the other six go to the receiver
// as records. A body of the wrong form is logged (its reason, not its text)
// and ignored, except a quote expansion, which expands with zero offsets.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mail/app/content/mf_script_message_parser.h"

namespace tessel::quillon {

class MFScriptMessageReceiver {
public:
    virtual ~MFScriptMessageReceiver() = default;
    virtual void attachmentNodeWasTapped(const MFAttachmentNodeTap& tap) = 0;
    virtual void finishedParsingParcelinkNodes(const std::vector<MFParcelinkNodeEntry>& entries) = 0;
    virtual void expandQuoteButtonTapped(const MFExpandQuoteOffsets& offsets) = 0;
    virtual void finishedReformattingMessage(bool reformatted) = 0;
    virtual void foundImageCIDAttachments(const std::vector<MFImageCIDAttachment>& images) = 0;
    virtual void textSelected(const std::string& html) = 0;
};

class MFScriptMessageRouter {
public:
    explicit MFScriptMessageRouter(MFScriptMessageReceiver& receiver) : receiver_(receiver) {}

    // True when the message was acted on (logged, for the two log handlers).
    bool routeMessage(std::string_view handlerName, std::string_view json);

private:
    MFScriptMessageReceiver& receiver_;
};

} // namespace tessel::quillon
