// MailboxSource: the messages of one mailbox of a library.
#pragma once

#include "mail/app/model/mini_mall_source.h"

namespace tessel::quillon {

class MailboxSource : public MiniMallSource {
public:
    MailboxSource(mail::MFMailMessageLibraryRef library, mail::MFMailboxUidRef mailbox);
    const mail::MFMailboxUidRef& mailbox() const { return mailbox_; }
    std::vector<mail::MFMailboxUidRef> mailboxUids() const override { return {mailbox_}; }
    mail::MFMailMessageLibraryRef library() const override { return library_; }

private:
    mail::MFMailMessageLibraryRef library_;
    mail::MFMailboxUidRef mailbox_;
};

} // namespace tessel::quillon
