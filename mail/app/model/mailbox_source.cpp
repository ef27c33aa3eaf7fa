#include "mail/app/model/mailbox_source.h"

namespace tessel::quillon {

MailboxSource::MailboxSource(mail::MFMailMessageLibraryRef library, mail::MFMailboxUidRef mailbox)
    : library_(std::move(library)), mailbox_(std::move(mailbox)) {}

} // namespace tessel::quillon
