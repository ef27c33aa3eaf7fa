#include "mail/app/search/mf_search_message_suggestion.h"

namespace tessel::quillon {

std::string MFSearchMessageSuggestion::description() const {
    std::string out = MFSearchSuggestion::description() + " - <MessageMiniMall: " + MFSearchPointerText(mall_.get()) + "> ";
    // The message by address only: its subject is the user's text.
    out += message_ ? "<MFMailMessage: " + MFSearchPointerText(message_.get()) + ">" : "(null)";
    return out;
}

} // namespace tessel::quillon
