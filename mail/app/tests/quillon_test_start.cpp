// Linked into every mail test, benchmark and fuzz program: the hooks
// Quillon's start-up installs for the conversation view, the snapshot
// service, the participant headers, the attachment showcase, the watch's
// content parser, the move screen, the message list's search results, and
// what the message list and the conversation view ask of the application,
// so that what a test drives through them works as it does in the program.
#include "mail/app/content/mf_message_content_url_protocol.h"
#include "mail/app/content/mf_message_screenshot_generator.h"
#include "mail/app/conversation/mf_attachment_showcase.h"
#include "mail/app/conversation/mf_participant_header_parts.h"
#include "mail/app/scenes/transfer/mf_transfer_split_view_controller.h"
#include "mail/app/search/conversation_source.h"
#include "mail/app/search/mailbox_content_search_view_controller.h"
#include "mail/app/shell/mail_app_model_services.h"

namespace {

const bool startHooksInstalled = [] {
    tessel::quillon::ConversationSource::installForConversationView();
    tessel::quillon::MFMessageScreenshotGenerator::installForSnapshots();
    tessel::quillon::MFMessageContentURLProtocol::installForWatchContent();
    tessel::quillon::MFInstallParticipantHeaderPartsForMessageViews();
    tessel::quillon::MFAttachmentShowcase::installForMessageViews();
    tessel::quillon::MFTransferSplitViewController::installForTransferScreens();
    tessel::quillon::MailboxContentSearchViewController::installForMessageLists();
    tessel::quillon::installMailListAppHooks();
    tessel::quillon::installConversationApplicationHooks();
    return true;
}();

} // namespace
