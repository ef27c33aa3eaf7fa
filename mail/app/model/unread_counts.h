// What the unread counts of the change manager ask of a mailbox and a
// criterion, over the mail engine's library: the mailbox's library and
// account, its server counts, whether it counts all messages, and whether a
// criterion counts flagged messages instead of unread ones.
//
// The engine's counts are live (computed from the library), so committed
// changes show in the base counts as soon as the library has them; the
// status-count delta is the part of the change sets' adjustments that the
// library's records do not show (a mark-read taken back while its messages
// stay read), kept by the library until the mailbox's next sync.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_library.h"

namespace tessel::quillon {

// The name of the unread criterion; a criterion of that name counts as none.
inline constexpr const char* UnreadCriterionName = "UnreadCriterion";

// None, or a criterion named UnreadCriterionName.
bool MFCriterionIsNoneForUnreadCount(const mail::MFMessageCriterion* criterion);
// The criterion counts flagged messages (it is or holds the flagged test).
bool mf_useFlaggedForUnreadCount(const mail::MFMessageCriterion* criterion);

// The mailbox's account (by its account identifier), or none.
mail::MailAccountRef MFAccountForMailbox(const mail::MFMailboxUid& mailbox);
// The account's library, else the default library.
mail::MFMailMessageLibraryRef MFLibraryForMailbox(const mail::MFMailboxUid& mailbox);
// The store of the mailbox in its library.
mail::MFMailMessageStoreRef MFStoreForMailbox(const mail::MFMailboxUid& mailbox);

// Outboxes and drafts count all their messages, not the unread ones.
bool mf_shouldUseNonDeletedForUnreadCount(const mail::MFMailboxUid& mailbox);
// The mailbox's pending status-count adjustment, as its library keeps it.
int64_t mf_statusCountDelta(const mail::MFMailboxUid& mailbox);
uint64_t mf_serverUnreadCount(const mail::MFMailboxUid& mailbox);
uint64_t mf_serverNonDeletedCount(const mail::MFMailboxUid& mailbox);
uint64_t mf_serverUnreadOnlyOnServerCount(const mail::MFMailboxUid& mailbox);
// The mailbox's messages that meet the criterion and count (unread ones, or
// flagged ones for a flags criterion).
uint64_t mf_unreadCountMatchingCriterion(const mail::MFMailboxUid& mailbox, const mail::MFMessageCriterion* criterion);
// One library query over several mailboxes (by URL string).
uint64_t mf_unreadCountForAggregatedMailboxesMatchingCriterion(const mail::MFMailMessageLibraryRef& library,
                                                               const std::vector<std::string>& URLStrings,
                                                               const mail::MFMessageCriterion* criterion);
uint64_t mf_nonDeletedCountForAggregatedMailboxes(const mail::MFMailMessageLibraryRef& library,
                                                  const std::vector<std::string>& URLStrings);

// a + delta, not below 0.
uint64_t MFAddClamped(uint64_t base, int64_t delta);

} // namespace tessel::quillon
