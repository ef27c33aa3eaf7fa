// The S/MIME state of a message, as the loading context reports it: its
// signers' certificate records, or the error that stands for a signature
// that does not verify (1036) or an encrypted message that cannot be
// opened here (1035).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/composesheet/mf_certificate_trust_info.h"
#include "platform/composesheet/mf_message_loading_context.h"

namespace tessel::compose {

struct MFSMIMEEvaluation {
    MFMessageLoadingContextSMIMEInfoRef info; // null for a message that is neither signed nor encrypted
    MFSMIMEErrorRef error;
};

// From the message's RFC 822 bytes; `sender` is the message's first sender
// as its records name it.
MFSMIMEEvaluation MFEvaluateSMIMEOfMessageData(const std::vector<uint8_t>& rfc822, const std::string& sender);

// Evaluates the context's message and reports the state to the context's
// S/MIME observers: at once on the main thread, else posted to the main
// queue. The context's load calls it once the message's bytes are here.
void MFLoadSMIMEStateOfLoadingContext(const MFMessageLoadingContextRef& context);

} // namespace tessel::compose
