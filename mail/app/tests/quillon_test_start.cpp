// Linked into every mail test program: what Quillon's start-up installs for
// the conversation view, so a conversation opened in a test lists its
// messages as it does in the program.
#include "mail/app/search/conversation_source.h"

namespace {

const bool conversationSourcesInstalled = [] {
    tessel::quillon::ConversationSource::installForConversationView();
    return true;
}();

} // namespace
