// Items dropped on a message list: any mix of messages, moves of messages
// from any mailboxes and foreign objects, onto any set of mailboxes, is
// taken only when every item is a message, no move comes from one of the
// list's own mailboxes, and the list is one kind of mailbox that takes moves.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mail/app/list/mailbox_content_view_controller.h"
#include "mail/app/conversation/mf_move_triage_interaction.h"

using namespace tessel;
using namespace tessel::quillon;

namespace {

// A message standing in one mailbox, outside any library.
class FiledMessage : public mail::MFMailMessage {
public:
    explicit FiledMessage(mail::MFMailboxUidRef mailbox) : mailbox_(std::move(mailbox)) {}
    mail::MFMailboxUidRef mailbox() const override { return mailbox_; }

private:
    mail::MFMailboxUidRef mailbox_;
};

struct Bytes {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t next() { return at < size ? data[at++] : 0; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes in{data, size};
    // Eight mailboxes of any types -8..9 (outside the named ones too).
    std::vector<mail::MFMailboxUidRef> pool;
    for (uint32_t i = 0; i < 8; ++i)
        pool.push_back(std::make_shared<mail::MFMailboxUid>(i + 1, "acct", "box" + std::to_string(i), int(in.next() % 18) - 8));

    const bool searchList = in.next() & 1;
    const uint64_t sourceType = in.next() % 10;
    std::vector<mail::MFMailboxUidRef> listed;
    std::vector<int32_t> sourceTypes;
    for (uint8_t n = in.next() % 4; n > 0; --n) {
        auto mailbox = pool[in.next() % pool.size()];
        listed.push_back(mailbox);
        sourceTypes.push_back(mailbox->type());
    }

    std::vector<tv::TVDragItemPtr> items;
    bool allMessages = true;
    std::vector<uint32_t> movedFrom;
    for (uint8_t n = in.next() % 5; n > 0; --n) {
        auto item = std::make_shared<tv::TVDragItem>();
        const uint8_t kind = in.next() % 4;
        auto message = std::make_shared<FiledMessage>(pool[in.next() % pool.size()]);
        if (kind == 0) {
            item->providedObject = mail::MFMailMessageRef(message);
        } else if (kind == 1) {
            item->localObject = MFTriageInteraction::interactionWithMessagesMall<MFMoveMessageTriageInteraction>({message}, nullptr);
            movedFrom.push_back(message->mailbox()->mailboxID());
        } else if (kind == 2) {
            item->localObject = std::string("text");
            allMessages = false;
        } else {
            allMessages = false;
        }
        items.push_back(std::move(item));
    }

    const bool accepted = MailboxContentViewController::dropIsAcceptable(searchList, sourceType, sourceTypes, listed, items);
    if (!accepted) return 0;
    if (searchList || sourceType != 0 || listed.empty() || items.empty() || !allMessages) __builtin_trap();
    if (!MailboxContentViewController::dragItemsAreAllMessages(items)) __builtin_trap();
    for (uint32_t from : movedFrom) {
        for (const auto& mailbox : listed) {
            if (mailbox->mailboxID() == from) __builtin_trap();
        }
    }
    for (const auto& mailbox : listed) {
        if (mailbox->type() == mail::kMFMailboxTypeOutbox || mailbox->type() == mail::kMFMailboxTypeRoot) __builtin_trap();
        if (listed.size() > 1 && mailbox->type() != listed.front()->type()) __builtin_trap();
    }
    return 0;
}
