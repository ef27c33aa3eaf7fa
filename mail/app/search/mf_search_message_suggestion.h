// A suggestion that stands for one message of a list model (top hits).
#pragma once

#include <memory>

#include "mail/app/search/mf_search_suggestion.h"

namespace tessel::quillon {

class MessageMiniMall;

class MFSearchMessageSuggestion : public MFSearchSuggestion {
public:
    const std::shared_ptr<MessageMiniMall>& mall() const { return mall_; }
    const mail::MFMailMessageRef& message() const { return message_; }
    // Nothing by default; the top-hits suggestion tells the index query.
    virtual void userDidInteract() {}
    // The not-found value by default.
    virtual int64_t rankingIndex() const { return kMFSearchNotFound; }
    // "base - mall message".
    std::string description() const override;

protected:
    MFSearchMessageSuggestion(std::shared_ptr<MessageMiniMall> mall, mail::MFMailMessageRef message)
        : mall_(std::move(mall)), message_(std::move(message)) {}

private:
    const std::shared_ptr<MessageMiniMall> mall_;
    const mail::MFMailMessageRef message_;
};

} // namespace tessel::quillon
