#include "platform/composesheet/mf_message_loading_context.h"

#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/mf_mime.h"

namespace tessel::compose {

namespace {

uint64_t countAttachments(const mail::MFMimePart& part) {
    uint64_t n = part.isAttachment() ? 1 : 0;
    for (const auto& sub : part.subparts) n += countAttachments(sub);
    return n;
}

} // namespace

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
}

} // namespace tessel::compose
