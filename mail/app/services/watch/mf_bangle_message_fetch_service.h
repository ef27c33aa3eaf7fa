// Which library messages the watch's mailboxes show: each watch mailbox (a
// phone mailbox, or a filtered view over every inbox) and the page or
// conversation asked for become one message criterion of the library.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/banglemail/banglemail.h"
#include "platform/mailengine/mf_library.h"

namespace tessel::quillon {

// Filter bits of a watch mailbox.
enum BGMKMailboxFilterType : uint64_t {
    BGMKMailboxFilterTypeAll = 1,
    BGMKMailboxFilterTypeVIP = 2,
    BGMKMailboxFilterTypeFlagged = 4,
    BGMKMailboxFilterTypeUnread = 8,
    BGMKMailboxFilterTypeToOrCc = 16,
    BGMKMailboxFilterTypeThreadNotify = 32,
    BGMKMailboxFilterTypeToday = 64,
};

struct MFBangleServerFetchParam {
    // Seconds since 1970.
    std::optional<double> beforeDateReceived;
    uint64_t count = 0;
    std::optional<std::string> conversationId;
    std::optional<double> dateReceivedLimit;
    // Set by the fetch: whether protected data was available.
    bool protectedDataAvailable = false;
};

class MFBangleServerMessageFetchService {
public:
    std::vector<mail::MFLibraryMessageRef> messagesForMailboxes(const std::vector<banglemail::BGMKMailbox>& mailboxes,
                                                                MFBangleServerFetchParam& param) const;
    // One mailbox URL's criterion, or every active account's inbox when `url` is none.
    static mail::MFMessageCriterionRef criterionForMailboxUrl(const std::optional<std::string>& url);

    static mail::MFMessageCriterionRef criterionForMessagesFromMailboxes(
        const std::vector<banglemail::BGMKMailbox>& mailboxes, const MFBangleServerFetchParam& param);
    static mail::MFMessageCriterionRef criterionForMessagesFromMailbox(const banglemail::BGMKMailbox& mailbox,
                                                                        const MFBangleServerFetchParam& param);
    static mail::MFMessageCriterionRef filterTypeCriterionForMailbox(const banglemail::BGMKMailbox& mailbox);
    static mail::MFMessageCriterionRef criterionForFilterType(uint64_t bit);
};

} // namespace tessel::quillon
