// MessageToMailboxUidCache: the mailbox of a message or message record, by
// its library mailbox ID, remembered so that long lists resolve each
// mailbox once. No lock: each owner uses its cache from one queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/mailengine/mf_library.h"

namespace tessel::quillon {

class MessageToMailboxUidCache {
public:
    // The default message library's cache.
    static std::shared_ptr<MessageToMailboxUidCache> init();
    // A missing library is a programming error (reported; none made).
    static std::shared_ptr<MessageToMailboxUidCache> initWithLibrary(mail::MFMailMessageLibraryRef library);

    // A library message: the cached mailbox of its mailbox ID, else its own
    // mailbox (cached when there is one). Any other message: its mailbox,
    // never cached.
    mail::MFMailboxUidRef mailboxForMessage(const mail::MFMailMessageRef& message);
    // The cached mailbox of the record's mailbox ID, else the active
    // accounts' mailbox of that ID's URL (cached when found). A missing
    // record is a programming error and yields none.
    mail::MFMailboxUidRef mailboxForMessageInfo(const mail::MFMessageInfoRef& messageInfo);

    void removeAllObjects() { mailboxCache_.clear(); }
    size_t count() const { return mailboxCache_.size(); }
    std::string debugDescription() const;

    const mail::MFMailMessageLibraryRef& library() const { return library_; }

    explicit MessageToMailboxUidCache(mail::MFMailMessageLibraryRef library) : library_(std::move(library)) {}

private:
    std::map<uint32_t, mail::MFMailboxUidRef> mailboxCache_;
    mail::MFMailMessageLibraryRef library_;
};
using MessageToMailboxUidCacheRef = std::shared_ptr<MessageToMailboxUidCache>;

} // namespace tessel::quillon
