#include "platform/composesheet/mf_message_loading_context.h"

#include "platform/composesheet/mf_smime_evaluation.h"

#include "platform/hintminer/hm_message_suggestions.h"
#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/mf_mime.h"

namespace tessel::compose {

namespace {

uint64_t countAttachments(const mail::MFMimePart& part) {
    uint64_t n = part.isAttachment() ? 1 : 0;
    for (const auto& sub : part.subparts) n += countAttachments(sub);
    return n;
}

// The message's own leaf parts: an attached message's parts are that
// message's, not this one's.
void collectParts(const mail::MFMimePart& part, std::vector<hintminer::HMMessagePart>& out) {
    if (part.contentType == "message/rfc822") return;
    if (part.subparts.empty()) {
        out.push_back({part.contentType, part.body});
        return;
    }
    for (const auto& sub : part.subparts) collectParts(sub, out);
}

} // namespace

void MFMessageLoadingContext::analyzeContent_(const mail::MFMimePart& body) {
    std::vector<std::pair<uint64_t, ContentAnalysisObserver>> observers;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) return;
        observers = analysisObservers_;
    }
    if (observers.empty()) return;
    std::vector<hintminer::HMMessagePart> parts;
    collectParts(body, parts);
    const auto found = hintminer::HMRealtimeSuggestionsForMessageParts(parts);
    for (const auto& [token, fn] : observers) fn(found, nullptr);
}

bool MFMessageLoadingContext::isEditableMessage() const {
    if (!message_) return false;
    if (message_->messageFlags() & mail::kMFMessageFlagDraft) return true;
    auto mailbox = message_->mailbox();
    return mailbox && mail::MFMailboxUid::isDraftsMailboxType(mailbox->type());
}

void MFMessageLoadingContext::load(bool complete) {
    {
        std::lock_guard lock(mutex_);
        ++loadRequests_;
        wantsComplete_ = wantsComplete_ || complete;
        if (cancelled_) return;
    }
    const auto data = message_ ? message_->messageData() : std::vector<uint8_t>();
    if (data.empty()) {
        // Not downloaded: nothing to show yet. Without a message there is
        // nothing to wait for, and nothing to tell.
        if (message_)
            didFailLoad(prim::makeError("MFMessageLoadingContextErrorDomain", 0, "The message is not available."));
        return;
    }
    const auto parsed = mail::MFParseMimeMessage(data);
    const auto text = parsed.textBody();
    MFContentItems items;
    items.push_back({"text/plain", std::vector<uint8_t>(text.begin(), text.end())});
    didLoad(std::move(items), true, countAttachments(parsed.body));
    analyzeContent_(parsed.body);
    // The signature is checked once, here where the bytes are; its state
    // reaches the observers on the main thread.
    bool evaluate = false;
    {
        std::lock_guard lock(mutex_);
        evaluate = !smimeEvaluated_ && !cancelled_;
        smimeEvaluated_ = true;
    }
    if (auto self = evaluate ? weak_from_this().lock() : nullptr) MFLoadSMIMEStateOfLoadingContext(self);
}

} // namespace tessel::compose
