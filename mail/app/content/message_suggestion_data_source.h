// What supplies the suggestion banner with the calls to action it shows.
#pragma once

#include <vector>

#include "mail/app/content/mf_suggestion_handling_delegate.h"

namespace tessel::quillon {

class MessageSuggestionDataSource {
public:
    virtual ~MessageSuggestionDataSource() = default;
    virtual std::vector<MessageCallToActionRef> callsToAction() const = 0;
};

} // namespace tessel::quillon
