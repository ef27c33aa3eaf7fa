// What the Message library offers the suggestions service's harvesting:
// hashing a Message-ID handed over from outside, asking a mailbox which
// of a set of Message-IDs it holds, and the bookkeeping of the daily
// search for messages the service lost sight of (which mailboxes to look
// in, and what each search found where).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_library.h"

namespace tessel::mail {

// MFMessageIDHash of a Message-ID header value, or 0 when the value holds
// no identifier at all (empty, or only angle brackets and white space):
// such a value would otherwise hash like every message without the header.
int64_t MFStringHashForMessageIDHeader(std::string_view messageID);

// Which of the Message-IDs a message of the store's mailbox carries
// (deleted messages aside); the answer holds the IDs as given.
std::set<std::string> messageIdRollCall(MFMailMessageStore& store, const std::set<std::string>& messageIds);

// What the last lost-message search found in a mailbox: how many, and
// when (seconds since the reference date). Kept in memory for the
// process, by mailbox URL.
struct MFSuggestionsLostMessageSearchResult {
    uint64_t count = 0;
    double time = 0;
};
// Records that a search found `count` messages in the mailbox now.
void updateSuggestionsLostMessageSearchResultCount(const MFMailboxUid& mailbox, uint64_t count);
std::optional<MFSuggestionsLostMessageSearchResult> suggestionsLostMessageSearchResult(const MFMailboxUid& mailbox);
// Forgets every recorded result (tests).
void resetSuggestionsLostMessageSearchResultsForTesting();

// The mailboxes of the account a lost-message search looks in: every one
// that holds messages, the outgoing ones aside, less those a search
// already looked in at or after `time` (seconds since the reference date;
// 0 leaves none out), so that a search carried over continues where it
// stopped. Mailboxes where the last search found messages come first,
// most found first; the others follow in the account's order.
std::vector<MFMailboxUidRef> mailboxesForSuggestionsLostMessageSearchPriorToTime(const MailAccount& account,
                                                                                  double time);

} // namespace tessel::mail
