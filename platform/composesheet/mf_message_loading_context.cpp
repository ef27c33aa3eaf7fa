#include "platform/composesheet/mf_message_loading_context.h"

#include <algorithm>

#include "platform/composesheet/mf_list_unsubscribe.h"
#include "platform/composesheet/mf_smime_evaluation.h"

#include "platform/hintminer/hm_message_suggestions.h"
#include "platform/mailengine/mf_account.h"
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
        out.push_back({part.contentType, part.body, part.isAttachment()});
        return;
    }
    for (const auto& sub : part.subparts) collectParts(sub, out);
}

// The user's address the message came to: the first of its To and Cc
// addresses that is one of the user's accounts', else the first address of
// the account whose mailbox holds it. Empty when neither is known.
std::string userRecipient(const mail::MFMimeMessage& parsed, const mail::MFMailMessage* message) {
    std::vector<std::string> mine;
    for (const auto& account : mail::MailAccount::mailAccounts())
        if (account)
            for (auto& a : account->emailAddresses()) mine.push_back(std::move(a));
    for (const auto* list : {&parsed.to, &parsed.cc})
        for (const auto& r : *list)
            if (!r.address.empty() && std::find(mine.begin(), mine.end(), r.address) != mine.end()) return r.address;
    const auto mailbox = message ? message->mailbox() : nullptr;
    const auto account = mailbox ? mail::MailAccount::accountWithUniqueId(mailbox->accountIdentifier()) : nullptr;
    const auto addresses = account ? account->emailAddresses() : std::vector<std::string>();
    return addresses.empty() ? std::string() : addresses.front();
}

// The offer of the message's List-Unsubscribe header; none when it offers
// no way by mail, the user's address is not known or the user settled it.
prim::Ref<prim::Object> listUnsubscribeOffer(const mail::MFMimeMessage& parsed, const mail::MFMailMessage* message) {
    const auto value = parsed.header("list-unsubscribe");
    if (!value) return nullptr;
    MFListUnsubscribeHeaders headers;
    headers.listUnsubscribe = *value;
    headers.listID = parsed.header("list-id").value_or(std::string());
    if (!parsed.from.empty()) {
        headers.fromName = parsed.from.front().displayName;
        headers.fromAddress = parsed.from.front().address;
    }
    headers.recipient = userRecipient(parsed, message);
    auto offer = MFListUnsubscribeSuggestion::suggestionFromHeaders(headers);
    if (!offer || MFListUnsubscribeDetector::wasSettled(*offer)) return nullptr;
    return offer;
}

} // namespace

void MFMessageLoadingContext::analyzeContent_(const mail::MFMimeMessage& parsed) {
    std::vector<std::pair<uint64_t, ContentAnalysisObserver>> observers;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) return;
        observers = analysisObservers_;
    }
    if (observers.empty()) return;
    std::vector<hintminer::HMMessagePart> parts;
    collectParts(parsed.body, parts);
    auto found = hintminer::HMRealtimeSuggestionsForMessageParts(parts);
    if (auto offer = listUnsubscribeOffer(parsed, message_.get())) found.push_back(std::move(offer));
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
    analyzeContent_(parsed);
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
