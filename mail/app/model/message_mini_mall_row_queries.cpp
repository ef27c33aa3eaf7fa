/*
 * Answers what the list shows: counts and titles, the messages and conversations behind a row, the
 * contents of a table entry, index paths and the message to select next. A lookup typically goes
 * from index path to the row's record, from there to its conversation when the list is threaded,
 * and then to a message through the message cache. The methods read messageInfoSet_, the
 * conversations and emptiedSources_ under MessageMiniMallLock, and since they call one another
 * while holding it, the lock must allow re-entry on the same thread. Many first call
 * ensureWeHaveLoadedMessages, because before loading messageInfoSet_ may be null. Flattened
 * indexes number the messages across all conversations, while rows count a conversation once.
 */
#include "mail/app/model/message_mini_mall_row_queries.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_set>

#include "mail/app/model/mail_change_manager.h"
#include "mail/app/model/message_list_entry.h"
#include "mail/app/model/message_mini_mall.h"
#include "mail/app/model/message_to_mailbox_uid_cache.h"
#include "mail/app/model/mf_programming_error.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/model/shared_mailbox_controller.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/log/log.h"
#include "mail/app/model/message_selection_strategy.h"
#include "mail/app/model/mf_message_mini_mall_senders_cache.h"

namespace tessel::quillon {

namespace {

const log::Logger& mallLog() {
    // Built on first use; the language guarantees that this happens once even when several threads
    // arrive together.
    static const log::Logger logger("com.corvex.mail", "MessageMiniMall");
    return logger;
}

constexpr uint64_t kNotFound = mail::kMFNotFound;
constexpr const char* kNoSources = "We don't have any MiniMallSources";


// Gives the key by which senders are told apart: the address alone, without the display name. The
// unsigned char parameter matters because tolower is undefined for negative values, which bytes
// above 127 can be where char is signed.
std::string lowerAddress(const mail::MFAddress& a) {
    std::string s = a.address;
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}
// Two overloads let the sender loops work whether the cache stores addresses or plain strings; a
// string becomes an address with an empty display name. Just one of them may be needed, hence
// maybe_unused.
[[maybe_unused]] mail::MFAddress toAddress(const mail::MFAddress& a) { return a; }
[[maybe_unused]] mail::MFAddress toAddress(const std::string& s) { return mail::MFAddress{"", s}; }

// The sender cache may hand back its dictionary by value, optional or pointer.
template <class T>
[[maybe_unused]] auto senderMap(const T& value) {
    // Returns a pointer to the dictionary, or null when an optional or pointer holds none. The
    // pointer refers into the argument, so callers must keep the cache's answer in a named
    // variable for as long as they use it.
    if constexpr (requires { value.find(0u); value.end(); }) {
        return &value;
    } else {
        return value ? &*value : nullptr;
    }
}

// UTF-8 aware prefix of at most `n` characters.
std::string utf8Prefix(const std::string& s, size_t n, bool* cut) {
    size_t chars = 0;
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = s[i];
        // The lead byte tells the length of the character: 110xxxxx starts two bytes, 1110xxxx
        // three and 11110xxx four. Any other byte, including a stray continuation byte, advances
        // by one so the loop always makes progress.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        // Tested only while bytes remain, so text of exactly n characters isn't cut. For "aéb" and
        // n = 2, i moves from 0 to 1 to 3, then the third character triggers the cut and "aé" is
        // returned whole.
        if (chars == n) {
            *cut = true;
            return s.substr(0, i);
        }
        i += len;
        ++chars;
    }
    *cut = false;
    return s;
}

template <class Sources>
bool containsSource(const Sources& sources, const MiniMallSourceRef& source) {
    return std::find(sources.begin(), sources.end(), source) != sources.end();
}

} // namespace

MessageMiniMall& MessageMiniMallRowQueries::mall() { return static_cast<MessageMiniMall&>(*this); }

// ---- Counts and titles -------------------------------------------------------

uint64_t MessageMiniMallRowQueries::messageCount() {
    // Counts rows, so in a threaded list a conversation counts once however many messages it has.
    // A list that still has no row set after loading reports 0.
    MessageMiniMallLock lock(mall());
    mall().ensureWeHaveLoadedMessages();
    return mall().messageInfoSet_ ? mall().messageInfoSet_->count() : 0;
}

uint64_t MessageMiniMallRowQueries::localMessageCount() {
    MessageMiniMallLock lock(mall());
    // Without sources the answer is 0 and no load is started.
    if (mall()._copySources().empty()) return 0;
    mall().ensureWeHaveLoadedMessages();
    uint64_t rows = mall().messageInfoSet_ ? mall().messageInfoSet_->count() : 0;
    // Adds the messages tracked for conversations to the rows: 4 rows with a count of 6 give 10.
    // The method relies on messageCountInCollections_ being reset whenever the conversations are
    // cleared.
    return rows + mall().messageCountInCollections_;
}

uint64_t MessageMiniMallRowQueries::serverMessageCount() {
    MessageMiniMallLock lock(mall());
    uint64_t total = 0;
    for (const auto& source : mall()._copySources()) {
        // A source being emptied contributes nothing although its server count may not have
        // dropped yet. Counts of 12 and 5 beside an emptied source of 30 give 17.
        if (containsSource(mall().emptiedSources_, source)) continue;
        uint64_t remote = source->remoteMessageCount();
        // One unknown count makes the whole total unknown. Returning here also keeps the sentinel
        // from being added up as if it were a number.
        if (remote == kNotFound) return kNotFound;
        total += remote;
    }
    return total;
}

bool MessageMiniMallRowQueries::shouldShowUnreadCount() {
    MessageMiniMallLock lock(mall());
    for (const auto& source : mall()._copySources()) {
        if (source->shouldShowUnreadCount()) return true;
    }
    return false;
}

uint64_t MessageMiniMallRowQueries::unreadCountForDisplay() {
    // Declared outside the locked scope so that the chosen sources outlive it. The inner scope
    // gives up only its own hold, so callers mustn't hold the list lock when they call this.
    std::vector<MiniMallSourceRef> counted;
    {
        MessageMiniMallLock lock(mall());
        for (const auto& source : mall()._copySources()) {
            // Leaving out sources being emptied makes the displayed count fall at once, without
            // waiting for their deletion to finish.
            if (source->shouldShowUnreadCount() && !containsSource(mall().emptiedSources_, source)) {
                counted.push_back(source);
            }
        }
    }
    // The change manager takes its own lock; never ask it under ours.
    return MailChangeManager::sharedChangeManager()->unreadCountForSources(counted);
}

void MessageMiniMallRowQueries::unreadCountWithCompletion(std::function<void(uint64_t)> completion) {
    if (!completion) return;
    // The queued block holds a weak reference, so waiting work doesn't keep the list alive. If the
    // list is gone by then, the completion still runs and receives 0. It is called from the
    // background queue, so the caller has to switch threads itself where that matters.
    // shared_from_this needs the list to be owned by a shared_ptr.
    std::weak_ptr<MessageMiniMall> weak = mall().shared_from_this();
    mall().backgroundQueue()->async([weak, completion = std::move(completion)] {
        auto self = weak.lock();
        completion(self ? self->unreadCountForDisplay() : 0);
    });
}

uint64_t MessageMiniMallRowQueries::senderCount() {
    MessageMiniMallLock lock(mall());
    mall().ensureWeHaveLoadedMessages();
    if (!mall().messageInfoSet_) return 0;
    auto cache = mall().senderCache();
    // Holds lowercased addresses, so the result counts distinct senders and not rows. Cached
    // senders Ann and Bob in one row and ANN in another give 2.
    std::unordered_set<std::string> addresses;
    for (const auto& row : mall().messageInfoSet_->uniqueMessageInfos()) {
        int64_t hash = row->conversationHash();
        bool found = false;
        if (hash != 0 && cache) {
            auto held = cache->copySendersByLibraryIDForConversation(hash);
            if (auto senders = senderMap(held)) {
                for (const auto& [id, sender] : *senders) addresses.insert(lowerAddress(toAddress(sender)));
                // An empty dictionary doesn't count as found, so the row falls through to the
                // first sender of its own message. A row with neither adds nothing.
                found = !senders->empty();
            }
        }
        if (!found) {
            if (auto message = mall()._messageForMessageInfoCache(row, false)) {
                if (auto first = message->firstSender()) addresses.insert(lowerAddress(*first));
            }
        }
    }
    return addresses.size();
}

std::string MessageMiniMallRowQueries::titleWithUnreadCountOptions(uint64_t unreadCount, uint64_t options) {
    MessageMiniMallLock lock(mall());
    std::optional<std::string> text;
    // The options are tested in order of precedence: the thread title wins over the selection
    // count, and the mailbox title is used when neither is asked for.
    if (options & kMiniMallTitleThread) {
        text = MFLocalizedString("THREAD");
    } else if (options & kMiniMallTitleSelectionCount) {
        uint64_t rows = messageCount();
        text = MFFormatLocalized(MFLocalizedString("ITEMS_SELECTED%1$lu%2$@"), {std::to_string(rows), MFGroupedDecimal(rows)});
    } else {
        auto sources = mall()._copySources();
        uint64_t type = mall().sourceType();
        // A list with a source type takes its title from the shared mailbox controller. Without
        // one, two or more sources are checked for a combined mailbox.
        if (type != 0) {
            if (auto controller = SharedMailboxController::sharedInstanceForSourceType(type)) {
                text = controller->navigationTitle();
            }
        } else if (sources.size() >= 2) {
            static const std::pair<int32_t, const char*> combined[] = {
                {7, "ALL_INBOXES_SHORT"}, {5, "ALL_DRAFTS"}, {2, "ALL_ARCHIVE"}, {4, "ALL_SENT"}, {3, "ALL_TRASH"}};
            // The first matching entry wins, so the order of the table decides if the list should
            // match more than one type.
            for (const auto& [mailboxType, key] : combined) {
                if (mall().isInCombinedMailboxOfType(mailboxType)) {
                    text = MFLocalizedString(key);
                    break;
                }
            }
        }
        // Reached with no text when there is one source, no combined type matched, or the
        // controller was missing or had an empty title. The first source then lends its mailbox
        // name.
        if ((!text || text->empty()) && !sources.empty()) {
            auto name = (*sources.begin())->mailboxName();
            if (!name.empty()) text = name;
        }
    }
    std::string result = text.value_or("");
    if (options & kMiniMallTitleShort) {
        bool cut = false;
        // Shortening comes before the unread count is added, so the count is never cut off. A
        // title of 15 characters stays as it is; one of 16 becomes its first 15 plus an ellipsis.
        std::string prefix = utf8Prefix(result, 15, &cut);
        if (cut) result = prefix + "\u2026";
    }
    // A count of zero returns the bare title, so no "0" is shown.
    if (unreadCount != 0) {
        return MFFormatLocalized(MFLocalizedString("MAILBOX_UNREAD_COUNT_FORMAT"), {result, std::to_string(unreadCount)});
    }
    return result;
}

bool MessageMiniMallRowQueries::shouldShowEmptyMailboxString() { return !mall().areAnySourcesSearching(); }

std::optional<std::string> MessageMiniMallRowQueries::emptyMailboxString() {
    MessageMiniMallLock lock(mall());
    // The first source with a non-empty label decides. When none has one the result is nullopt,
    // which tells the caller apart from an empty text.
    for (const auto& source : mall()._copySources()) {
        auto text = source->noMessagesLabelText();
        if (!text.empty()) return text;
    }
    return std::nullopt;
}

// ---- Rows ----------------------------------------------------------------------

MessageMiniMallRowQueries::MessageRef MessageMiniMallRowQueries::messageAtTableIndexPath(const IndexPath& indexPath) {
    MessageMiniMallLock lock(mall());
    if (mall()._copySources().empty()) MFProgrammingError(kNoSources);
    mall().ensureWeHaveLoadedMessages();
    // Asks for the visible record of the row, which in a conversation can differ from the record
    // the row is stored under. The neighbouring queries start from _messageInfoAtIndexPath
    // instead.
    auto info = mall()._visibleMessageInfoAtIndexPath(indexPath);
    return info ? mall()._messageForMessageInfoCache(info, true) : nullptr;
}

std::vector<MessageMiniMallRowQueries::InfoRef>
MessageMiniMallRowQueries::messageInfosAtTableIndexPath(const IndexPath& indexPath) {
    MessageMiniMallLock lock(mall());
    if (mall()._copySources().empty()) MFProgrammingError(kNoSources);
    mall().ensureWeHaveLoadedMessages();
    auto row = mall()._messageInfoAtIndexPath(indexPath);
    if (!row) return {};
    // A threaded row gives the unique records of its conversation. When the conversation is
    // missing or empty, the row's own record is returned, so an existing row never yields an empty
    // list.
    if (mall().allSourcesThreadMessages()) {
        auto conversation = mall()._messageCollectionInfoForMessageInfo(row);
        if (conversation && !conversation->isEmpty()) return conversation->uniqueMessageInfos();
    }
    return {row};
}

std::vector<MessageMiniMallRowQueries::MessageRef>
MessageMiniMallRowQueries::messagesAtTableIndexPath(const IndexPath& indexPath) {
    // The lock spans both steps, so the rows can't change between reading the records and fetching
    // their messages. The call below takes it again. Records without a message are skipped, so the
    // result can be shorter than the list of records.
    MessageMiniMallLock lock(mall());
    std::vector<MessageRef> messages;
    for (const auto& info : messageInfosAtTableIndexPath(indexPath)) {
        if (auto message = mall()._messageForMessageInfoCache(info, true)) messages.push_back(message);
    }
    return messages;
}

MessageMiniMallRowQueries::CollectionRef
MessageMiniMallRowQueries::messageCollectionAtTableIndexPath(const IndexPath& indexPath) {
    MessageMiniMallLock lock(mall());
    mall().ensureWeHaveLoadedMessages();
    // An unthreaded list has no conversations to offer, so callers must expect null here as well
    // as for a missing row or an empty conversation.
    if (!mall().allSourcesThreadMessages()) return nullptr;
    auto row = mall()._messageInfoAtIndexPath(indexPath);
    if (!row) return nullptr;
    auto conversation = mall()._messageCollectionInfoForMessageInfo(row);
    return conversation && !conversation->isEmpty() ? conversation : nullptr;
}

int64_t MessageMiniMallRowQueries::messageCollectionHashAtIndexPath(const IndexPath& indexPath) {
    MessageMiniMallLock lock(mall());
    // Reads the rows as they are and doesn't start a load. A result of 0 stands for no row or no
    // conversation.
    auto row = mall()._messageInfoAtIndexPath(indexPath);
    return row ? row->conversationHash() : 0;
}

uint64_t MessageMiniMallRowQueries::messageCountAtTableIndexPath(const IndexPath& indexPath) {
    MessageMiniMallLock lock(mall());
    if (mall()._copySources().empty()) MFProgrammingError(kNoSources);
    mall().ensureWeHaveLoadedMessages();
    auto row = mall()._messageInfoAtIndexPath(indexPath);
    // Distinguishes a missing row, 0, from an unthreaded or conversation-less row, 1.
    if (!row) return 0;
    if (mall().allSourcesThreadMessages()) {
        if (auto conversation = mall()._messageCollectionInfoForMessageInfo(row)) return conversation->messagesCount();
    }
    return 1;
}

std::vector<MiniMallSourceRef> MessageMiniMallRowQueries::sourcesForMessagesAtTableIndexPath(const IndexPath& indexPath) {
    MessageMiniMallLock lock(mall());
    mall().ensureWeHaveLoadedMessages();
    std::vector<MiniMallSourceRef> result;
    auto row = mall()._messageInfoAtIndexPath(indexPath);
    if (!row) return result;
    // The number of sources is the most the result can hold, which gives the loop below its
    // stopping point.
    size_t all = mall()._copySources().size();
    std::vector<InfoRef> infos;
    auto conversation = mall().allSourcesThreadMessages() ? mall()._messageCollectionInfoForMessageInfo(row) : nullptr;
    if (conversation) {
        // Duplicates are included on purpose: copies of one message can belong to different
        // sources, and the unique records alone would miss some. An unthreaded row uses the copies
        // held by the row set, or the row itself if there are none.
        infos = conversation->allMessageInfos();
    } else {
        infos = mall().messageInfoSet_->allDuplicatesOfMessageInfo(*row);
        if (infos.empty()) infos.push_back(row);
    }
    for (const auto& info : infos) {
        auto source = mall()._sourceForMessageInfo(info);
        if (source && !containsSource(result, source)) result.push_back(source);
        // Stops once each source has been found. With 3 sources that all appear among the first 10
        // records, the rest of a 200-record conversation isn't looked up.
        if (result.size() >= all) break;
    }
    return result;
}

void MessageMiniMallRowQueries::_nts_getConversationStateFromNewestMessageInfoShouldCollectHasUnreadHasUnflagged(
    const InfoRef& info, bool shouldCollect, bool* hasUnread, bool* hasUnflagged) {
    // Takes no lock; the callers in this file hold it. A null record leaves both outputs as they
    // were, so callers set them beforehand.
    if (!info) return;
    bool unread;
    bool unflagged;
    if (shouldCollect) {
        if (auto conversation = mall()._messageCollectionInfoForMessageInfo(info)) {
            uint32_t state = conversation->state();
            unread = state & mail::kMFCollectionHasUnread;
            // hasUnflagged is the absence of the flagged bit, not the presence of an unflagged
            // message. A conversation with one flagged and two unflagged messages reports false.
            unflagged = !(state & mail::kMFCollectionHasFlagged);
        } else {
            unread = !info->read();
            unflagged = !info->flagged();
        }
    } else {
        // Without threading, the state is computed over all copies of the record and not just the
        // one in the row. If the set knows no copies, the record stands in for itself.
        std::vector<InfoRef> copies;
        if (mall().messageInfoSet_) copies = mall().messageInfoSet_->allDuplicatesOfMessageInfo(*info);
        if (copies.empty()) copies.push_back(info);
        uint32_t state = mail::MFMessageCollectionInfo::stateForMessages(copies);
        unread = state & mail::kMFCollectionHasUnread;
        unflagged = !(state & mail::kMFCollectionHasFlagged);
    }
    // Either output may be null when the caller needs only the other.
    if (hasUnread) *hasUnread = unread;
    if (hasUnflagged) *hasUnflagged = unflagged;
}

void MessageMiniMallRowQueries::getConversationStateAtTableIndexPathHasUnreadHasUnflagged(const IndexPath& indexPath,
                                                                                        bool* hasUnread,
                                                                                        bool* hasUnflagged) {
    MessageMiniMallLock lock(mall());
    if (mall()._copySources().empty()) MFProgrammingError(kNoSources);
    mall().ensureWeHaveLoadedMessages();
    auto row = mall()._messageInfoAtIndexPath(indexPath);
    // With no such row the outputs aren't written, so the caller must give them a value before the
    // call.
    if (!row) return;
    _nts_getConversationStateFromNewestMessageInfoShouldCollectHasUnreadHasUnflagged(
        row, mall().allSourcesThreadMessages(), hasUnread, hasUnflagged);
}

void MessageMiniMallRowQueries::getSourceStateHasUnreadHasUnflagged(bool* hasUnread, bool* hasUnflagged) {
    MessageMiniMallLock lock(mall());
    if (mall()._copySources().empty()) MFProgrammingError(kNoSources);
    mall().ensureWeHaveLoadedMessages();
    bool anyUnread = false;
    bool anyUnflagged = false;
    if (mall().messageInfoSet_) {
        bool collect = mall().allSourcesThreadMessages();
        for (const auto& row : mall().messageInfoSet_->uniqueMessageInfos()) {
            bool unread = false;
            bool unflagged = false;
            // Combines the rows with a logical or: the list has unread if one row does, and has
            // unflagged if one row carries no flagged message. The walk ends when both are true,
            // since no later row can change them.
            _nts_getConversationStateFromNewestMessageInfoShouldCollectHasUnreadHasUnflagged(row, collect, &unread,
                                                                                            &unflagged);
            anyUnread |= unread;
            anyUnflagged |= unflagged;
            if (anyUnread && anyUnflagged) break;
        }
    }
    if (hasUnread) *hasUnread = anyUnread;
    if (hasUnflagged) *hasUnflagged = anyUnflagged;
}

void MessageMiniMallRowQueries::updateEntryAtTableIndexPathAddressListOptionsEntryStyle(
    MessageListEntry& entry, const IndexPath& indexPath, std::vector<mail::MFAddress>* addressList,
    uint64_t options, uint64_t entryStyle) {
    // Fills one table entry in stages: find the row and its conversation, choose the message to
    // show, gather the senders, then set style, flags and the optional address list.
    MessageMiniMallLock lock(mall());
    if (mall()._copySources().empty()) MFProgrammingError(kNoSources);
    uint64_t modelRow = mall()._messageInfoIndexForIndexPath(indexPath);
    mall().ensureWeHaveLoadedMessages();
    uint64_t rows = mall().messageInfoSet_ ? mall().messageInfoSet_->count() : 0;
    // Stops a path beyond the rows, as can happen when the table is out of step with the list,
    // before messageInfoAtIndex is asked for it. The log line keeps the path and the row count for
    // diagnosis.
    if (modelRow >= rows) {
        mallLog().error("#Warning Mall <%p> tried to update table entry %@ but there are only %lu entries",
                        static_cast<const void*>(&mall()), indexPath.description(), rows);
        MFProgrammingError("[indexPath row] < messageListCount");
    }
    auto row = mall().messageInfoSet_->messageInfoAtIndex(modelRow);
    bool threaded = mall().allSourcesThreadMessages();
    auto conversation = threaded ? mall()._messageCollectionInfoForMessageInfo(row) : nullptr;
    // Counts duplicates, while isConversation below doesn't. One message with two copies has 2
    // records but 1 message, so it takes its state from the conversation yet is styled as a single
    // message.
    bool conversationCase = conversation && conversation->messageCountWithDuplicates() >= 2;

    MessageRef message;
    std::vector<mail::MFAddress> senderList;
    bool haveSenderList = false;
    uint32_t state = 0;
    bool isConversation = false;
    double received = 0;
    if (conversationCase) {
        state = conversation->state();
        isConversation = conversation->messagesCount() > 1;
        // The date comes from the row's record even when an older unread message is shown, so the
        // displayed time agrees with the row and not with the chosen message.
        received = row->dateReceivedInterval();
        auto infos = conversation->uniqueMessageInfos();
        InfoRef shown;
        size_t shownAt = 0;
        if (!infos.empty()) {
            shown = infos[0];
            // With the option set, the leading run of unread records is followed to its end. For
            // unread, unread, read, unread the loop stops at index 2 and leaves shownAt at 1; the
            // unread record behind the read one isn't considered. If the first record is read, it
            // is shown.
            if ((options & 1) && !infos[0]->read()) {
                // The last unread record of the leading run of unread ones.
                for (size_t k = 0; k < infos.size() && !infos[k]->read(); ++k) {
                    shown = infos[k];
                    shownAt = k;
                }
            }
        }
        if (shown) {
            message = mall()._messageForMessageInfoCache(shown, true);
            auto cache = mall().senderCache();
            // decltype doesn't evaluate its operand, so naming the call is harmless even when
            // cache is null. The variable must outlive senders, which may point into it.
            decltype(cache->copySendersByLibraryIDForConversation(0)) held{};
            if (cache) held = cache->copySendersByLibraryIDForConversation(conversation->messageCollectionHash());
            auto senders = senderMap(held);
            bool haveSenders = senders && !senders->empty();
            std::set<std::string> seen;
            // Adds a sender once, comparing addresses without regard to case, and keeps the
            // spelling and display name met first.
            auto take = [&](const mail::MFAddress& address) {
                if (seen.insert(lowerAddress(address)).second) senderList.push_back(address);
            };
            // Lists senders from the shown record back to the first, and the loop further down
            // adds the ones behind it. With four records and shownAt at 1 the order is 1, 0, 2, 3.
            // Testing k-- > 0 lets the unsigned counter reach 0 without wrapping inside the body.
            for (size_t k = shownAt + 1; k-- > 0;) {
                const auto& info = infos[k];
                bool found = false;
                // The dictionary is keyed by library ID, so a record whose uid isn't one can't be
                // looked up in it.
                if (haveSenders && info->uidIsLibraryID()) {
                    auto it = senders->find(info->uid());
                    if (it != senders->end()) {
                        take(toAddress(it->second));
                        found = true;
                    }
                }
                // Only the shown record falls back to its message, which is already at hand.
                // Others without a cached sender are left out, and no further messages are fetched
                // for them.
                if (!found && k == shownAt && message) {
                    if (auto first = message->firstSender()) take(*first);
                }
            }
            if (haveSenders) {
                for (size_t k = shownAt + 1; k < infos.size(); ++k) {
                    if (!infos[k]->uidIsLibraryID()) continue;
                    auto it = senders->find(infos[k]->uid());
                    if (it != senders->end()) take(toAddress(it->second));
                }
            }
            // Set even when no sender was found, so the address list then ends up empty and isn't
            // taken from the message's own senders.
            haveSenderList = true;
        }
    }
    // Serves unthreaded rows, for which nothing was fetched above, and conversations whose chosen
    // record gave no message. The message can still be null afterwards, and the steps below allow
    // for that.
    if (!message) {
        message = mall()._messageForMessageInfoCache(row, true);
        if (!conversationCase) {
            if (message) {
                mallLog().debug("Message found for newestMessageInfo=%{public}@ in second attempt", row->description());
            } else {
                mallLog().error("No message found for newestMessageInfo %{public}@ even after second attempt",
                                row->description());
            }
        }
    }
    // A style passed by the caller wins. Otherwise 2 is used for a conversation of more than one
    // message and 1 for the rest, including a single message with duplicates.
    uint64_t style = entryStyle != 0 ? entryStyle : (conversationCase && isConversation ? 2 : 1);
    entry.setMessageEntryStyle(message, style);
    if (conversationCase) {
        // The conversation's state supplies unread, attachment, flagged and VIP, but the notify
        // and mute bits come from the message, so both are off when there is none.
        uint64_t flags = message ? message->conversationFlags() : 0;
        entry.setHasUnreadMessagesHasAttachmentsHasFlaggedHasVIPHasNotifyHasMuteReceivedInterval(
            state & mail::kMFCollectionHasUnread, state & mail::kMFCollectionHasAttachments,
            state & mail::kMFCollectionHasFlagged, state & mail::kMFCollectionHasVIP, flags & 1, flags & 2, received);
    } else {
        bool isUnread = !row->read();
        bool isUnflagged = !row->flagged();
        // Replaces the row's own values with ones that take in its copies, so a read row with an
        // unread copy is drawn as unread. The second value is inverted below because the entry
        // expects flagged, not unflagged.
        _nts_getConversationStateFromNewestMessageInfoShouldCollectHasUnreadHasUnflagged(row, threaded, &isUnread,
                                                                                        &isUnflagged);
        entry.updateFlagsFromMessageIsUnreadIsFlagged(message, isUnread, !isUnflagged);
    }
    if (addressList) {
        if (haveSenderList) {
            *addressList = senderList;
        } else if (message) {
            const auto& senders = message->senders();
            // Several senders are reduced to distinct addresses in their original order; one or
            // none needs no such pass and is copied as it is.
            if (senders.size() > 1) {
                std::vector<mail::MFAddress> distinct;
                std::set<std::string> seen;
                for (const auto& s : senders) {
                    if (seen.insert(lowerAddress(s)).second) distinct.push_back(s);
                }
                *addressList = distinct;
            } else {
                *addressList = senders;
            }
        } else {
            // The caller may reuse its vector from one row to the next, so it is emptied to keep
            // another row's senders from showing.
            addressList->clear();
        }
    }
}

// ---- Messages and conversations -------------------------------------------------

MessageMiniMallRowQueries::CollectionRef
MessageMiniMallRowQueries::messageCollectionContainingMessage(const MessageRef& message) {
    if (!message) return nullptr;
    MessageMiniMallLock lock(mall());
    return mall()._messageCollectionInfoForMessage(message);
}

MessageMiniMallRowQueries::CollectionRef
MessageMiniMallRowQueries::conversationContainingMessage(const MessageRef& message) {
    return messageCollectionContainingMessage(message);
}

bool MessageMiniMallRowQueries::containsMessage(const MessageRef& message) {
    // True means the list has a conversation for the message; whether that conversation is shown
    // as a row isn't checked.
    return messageCollectionContainingMessage(message) != nullptr;
}

uint64_t MessageMiniMallRowQueries::messageCountForCollectionWithMessage(const MessageRef& message) {
    if (!message) return 0;
    auto conversation = messageCollectionContainingMessage(message);
    // A message outside any known conversation counts as a conversation of one, while a null
    // message gives 0.
    return conversation ? conversation->messagesCount() : 1;
}

void MessageMiniMallRowQueries::getIndexAndCountOfMessageInConversation(uint64_t* index, uint64_t* count,
                                                                       const MessageRef& message) {
    MessageMiniMallLock lock(mall());
    uint64_t i = kNotFound;
    uint64_t n = kNotFound;
    // Until the conversations have been created both outputs stay kNotFound, so callers can tell
    // "not ready" from a real position. Both are written in each case, unlike in the state queries
    // above.
    if (mall().messageCollectionsCreated_ && message) {
        if (auto conversation = mall()._messageCollectionInfoForMessage(message)) {
            auto info = message->copyMessageInfo();
            i = info ? conversation->indexOfMessageInfo(*info) : kNotFound;
            n = conversation->messagesCount();
        } else {
            // Without a conversation the position is given within the whole list.
            i = flattenedIndexOfMessage(message);
            n = messageCount();
        }
    }
    if (index) *index = i;
    if (count) *count = n;
}

std::vector<MessageMiniMallRowQueries::MessageRef> MessageMiniMallRowQueries::copyAllMessages() {
    MessageMiniMallLock lock(mall());
    if (mall()._copySources().empty()) MFProgrammingError(kNoSources);
    std::vector<MessageRef> messages;
    if (!mall().messageInfoSet_) return messages;
    bool threaded = mall().allSourcesThreadMessages();
    // Goes through the unique records, so duplicates don't produce extra messages;
    // _copyAllMessageInfos below does include them. It works on the rows at hand without loading,
    // and records without a message are skipped.
    for (const auto& row : mall().messageInfoSet_->uniqueMessageInfos()) {
        auto conversation = threaded ? mall()._messageCollectionInfoForMessageInfo(row) : nullptr;
        std::vector<InfoRef> infos = conversation ? conversation->uniqueMessageInfos() : std::vector<InfoRef>{row};
        for (const auto& info : infos) {
            if (auto message = mall()._messageForMessageInfoCache(info, false)) messages.push_back(message);
        }
    }
    return messages;
}

std::vector<MessageMiniMallRowQueries::InfoRef> MessageMiniMallRowQueries::_copyAllMessageInfos() {
    MessageMiniMallLock lock(mall());
    std::vector<InfoRef> infos;
    if (!mall().messageInfoSet_) return infos;
    if (mall().allSourcesThreadMessages()) {
        // Remembers the conversations already added. Should two rows lead to the same
        // conversation, its records are still appended once.
        std::set<int64_t> done;
        for (const auto& row : mall().messageInfoSet_->uniqueMessageInfos()) {
            auto conversation = mall()._messageCollectionInfoForMessageInfo(row);
            if (!conversation) {
                // A row without a conversation contributes all its copies, or itself when the set
                // reports none, so it can't drop out of the result.
                auto copies = mall().messageInfoSet_->allDuplicatesOfMessageInfo(*row);
                if (copies.empty()) copies.push_back(row);
                infos.insert(infos.end(), copies.begin(), copies.end());
                continue;
            }
            if (!done.insert(conversation->messageCollectionHash()).second) continue;
            auto all = conversation->allMessageInfos();
            infos.insert(infos.end(), all.begin(), all.end());
        }
    } else {
        infos = mall().messageInfoSet_->allMessageInfos();
    }
    return infos;
}

std::function<std::vector<MessageMiniMallRowQueries::InfoRef>(const MiniMallSourceRef&)>
MessageMiniMallRowQueries::messageInfosTransformForConversationID(int64_t conversationID) {
    auto criterion = mail::MFMessageCriterion::criterionForConversationIDs({conversationID});
    // The closure keeps its own hold on the criterion and can therefore be used after this method
    // has returned. A null source gives an empty list.
    return [criterion](const MiniMallSourceRef& source) -> std::vector<InfoRef> {
        if (!source) return {};
        return source->copyMessageInfosMatchingCriterion(criterion.get());
    };
}

std::vector<MessageMiniMallRowQueries::MessageRef>
MessageMiniMallRowQueries::messagesForConversationWithID(int64_t conversationID) {
    // Asks the sources and not the loaded rows, so messages of the conversation that have no row
    // can be found too. This method holds the lock just while copying the sources, not during
    // their queries.
    decltype(mall()._copySources()) sources;
    {
        MessageMiniMallLock lock(mall());
        sources = mall()._copySources();
    }
    auto transform = messageInfosTransformForConversationID(conversationID);
    std::vector<InfoRef> infos;
    for (const auto& source : sources) {
        auto some = transform(source);
        infos.insert(infos.end(), some.begin(), some.end());
    }
    // Each source returns its own run of records, so the joined list has to be ordered by sent
    // date. The stable sort keeps records with equal dates in source order. The comparator gives a
    // three-way result, which the test against 0 turns into "comes before".
    std::stable_sort(infos.begin(), infos.end(), [](const InfoRef& a, const InfoRef& b) {
        return mail::MessageInfoSentDateComparator(*a, *b) < 0;
    });
    std::vector<MessageRef> messages;
    for (const auto& info : infos) {
        if (auto message = mall().messageForMessageInfo(info)) messages.push_back(message);
    }
    return messages;
}

// ---- Index paths ---------------------------------------------------------------

std::optional<MessageMiniMallRowQueries::IndexPath> MessageMiniMallRowQueries::tableIndexPathOfMessageInfo(const InfoRef& info) {
    MessageMiniMallLock lock(mall());
    if (!info || mall()._copySources().empty()) return std::nullopt;
    mall().ensureWeHaveLoadedMessages();
    if (!mall().messageInfoSet_) return std::nullopt;
    uint64_t row = kNotFound;
    if (mall().allSourcesThreadMessages()) {
        auto conversation = mall()._messageCollectionInfoForMessageInfo(info);
        auto visible = conversation ? conversation->visibleMessageInfo() : nullptr;
        auto comparator = mall().comparator();
        // In a threaded list only the visible record of a conversation has a path of its own; for
        // its other members row stays kNotFound. The comparator result 0 means the record sorts to
        // the same place as the visible one.
        if (visible && comparator && comparator(*info, *visible) == 0) {
            // The row is stored under the conversation's first message, which needn't be the
            // visible one, so that is the record to look up.
            row = mall().messageInfoSet_->indexOfMessageInfo(*conversation->firstMessage());
        }
    } else {
        row = mall().messageInfoSet_->indexOfMessageInfo(*info);
    }
    return mall()._indexPathForMessageInfoIndex(row);
}

std::optional<MessageMiniMallRowQueries::IndexPath> MessageMiniMallRowQueries::tableIndexPathOfMessage(const MessageRef& message) {
    if (!message) return std::nullopt;
    return tableIndexPathOfMessageInfo(message->copyMessageInfo());
}

std::optional<MessageMiniMallRowQueries::IndexPath>
MessageMiniMallRowQueries::_tableIndexPathOfMessageOrCollectionForInfoCollectionMustContainMessage(
    const InfoRef& info, bool collectionMustContainMessage) {
    if (!info) return std::nullopt;
    MessageMiniMallLock lock(mall());
    if (mall()._copySources().empty()) return std::nullopt;
    auto conversation = mall()._messageCollectionInfoForMessageInfo(info);
    // Prefers the row of the conversation. With collectionMustContainMessage set, a conversation
    // that doesn't list the record is passed over and the record's own row is sought; without it,
    // belonging to the conversation is enough.
    if (conversation && !conversation->isEmpty() &&
        (!collectionMustContainMessage || conversation->indexOfMessageInfo(*info) != kNotFound)) {
        if (auto path = tableIndexPathOfMessageCollection(conversation)) return path;
    }
    // Also reached when the conversation has no row, so a record can still be found by itself.
    return tableIndexPathOfMessageInfo(info);
}

std::optional<MessageMiniMallRowQueries::IndexPath>
MessageMiniMallRowQueries::tableIndexPathOfMessageOrMessageCollection(const MessageRef& message) {
    if (!message) return std::nullopt;
    return _tableIndexPathOfMessageOrCollectionForInfoCollectionMustContainMessage(message->copyMessageInfo(), false);
}

std::optional<MessageMiniMallRowQueries::IndexPath>
MessageMiniMallRowQueries::tableIndexPathOfMessageCollectionContainingMessage(const MessageRef& message) {
    if (!message) return std::nullopt;
    return _tableIndexPathOfMessageOrCollectionForInfoCollectionMustContainMessage(message->copyMessageInfo(), true);
}

std::optional<MessageMiniMallRowQueries::IndexPath>
MessageMiniMallRowQueries::tableIndexPathOfMessageCollectionContainingMessageInfo(const InfoRef& info) {
    return _tableIndexPathOfMessageOrCollectionForInfoCollectionMustContainMessage(info, true);
}

std::optional<MessageMiniMallRowQueries::IndexPath> MessageMiniMallRowQueries::tableIndexPathOfMessageCollectionHash(int64_t hash) {
    // 0 marks a record without a conversation, so it must not match one.
    if (hash == 0) return std::nullopt;
    MessageMiniMallLock lock(mall());
    return tableIndexPathOfMessageCollection(mall()._messageCollectionInfoForHash(hash));
}

std::optional<MessageMiniMallRowQueries::IndexPath>
MessageMiniMallRowQueries::tableIndexPathOfMessageCollection(const CollectionRef& collection) {
    // firstMessage is dereferenced below, which requires a conversation with at least one message.
    // Nothing is loaded here; without a row set there is no path.
    if (!collection || collection->isEmpty()) return std::nullopt;
    MessageMiniMallLock lock(mall());
    if (!mall().messageInfoSet_) return std::nullopt;
    return mall()._indexPathForMessageInfoIndex(mall().messageInfoSet_->indexOfMessageInfo(*collection->firstMessage()));
}

std::optional<MessageMiniMallRowQueries::IndexPath> MessageMiniMallRowQueries::_tableIndexPathOfConversationWithID(int64_t conversationID) {
    // Takes a conversation ID, not the collection hash used above; the two go through different
    // lookups. As with the hash, 0 means none.
    if (conversationID == 0) return std::nullopt;
    MessageMiniMallLock lock(mall());
    mall().ensureWeHaveLoadedMessages();
    return tableIndexPathOfMessageCollection(mall()._conversationWithID(conversationID));
}

// ---- Selection -----------------------------------------------------------------

uint64_t MessageMiniMallRowQueries::flattenedIndexOfMessage(const MessageRef& message) {
    // Numbers messages as if each row were expanded into its conversation. With rows of 3, 1 and 2
    // messages, the second message of the last row has index 3 + 1 + 1 = 5.
    MessageMiniMallLock lock(mall());
    if (!message || mall()._copySources().empty()) return kNotFound;
    mall().ensureWeHaveLoadedMessages();
    auto r = message->copyMessageInfo();
    if (!r || !mall().messageInfoSet_) return kNotFound;
    int64_t h = mall()._messageCollectionHashForMessage(message);
    auto conversationOfR = h != 0 ? mall()._messageCollectionInfoForHash(h) : nullptr;
    uint64_t n = 0;
    for (const auto& c : mall().messageInfoSet_->uniqueMessageInfos()) {
        // The row's own record takes the first number of its block, so n is returned without
        // looking into the conversation.
        if (c->uid() == r->uid()) return n;
        if (h != 0 && c->conversationHash() == h) {
            if (conversationOfR) {
                uint64_t position = conversationOfR->indexOfMessageInfo(*r);
                if (position != kNotFound) return n + position;
                // The conversation doesn't list the message, so its whole block is skipped and the
                // search goes on with the following rows.
                n += conversationOfR->messagesCount();
            } else {
                n += 1;
            }
            continue;
        }
        auto conversation = c->conversationHash() != 0 ? mall()._messageCollectionInfoForHash(c->conversationHash()) : nullptr;
        n += conversation && !conversation->isEmpty() ? conversation->messagesCount() : 1;
    }
    return kNotFound;
}

uint64_t MessageMiniMallRowQueries::flattenedIndexOfWhereMessageShouldGo(const MessageRef& message) {
    MessageMiniMallLock lock(mall());
    if (!message || mall()._copySources().empty()) return kNotFound;
    mall().ensureWeHaveLoadedMessages();
    auto r = message->copyMessageInfo();
    auto comparator = mall().comparator();
    if (!r || !mall().messageInfoSet_ || !comparator) return kNotFound;
    uint64_t n = 0;
    for (const auto& c : mall().messageInfoSet_->uniqueMessageInfos()) {
        // The message goes in front of the first row it sorts before. With blocks of 3, 1 and 2
        // messages and a place between the second and third rows, n grows to 3 and then 4, and 4
        // is returned. This test precedes the conversation test, so a message sorting before its
        // own conversation's row gets the start of that block.
        if (comparator(*r, *c) < 0) return n;
        auto conversation = c->conversationHash() != 0 ? mall()._messageCollectionInfoForHash(c->conversationHash()) : nullptr;
        if (conversation) {
            if (conversation->messageCollectionHash() == r->conversationHash()) {
                // Inside its own conversation the message is placed by that conversation's order
                // and not by the list's.
                return n + conversation->indexWhereMessageInfoWouldBeInserted(*r);
            }
            n += conversation->messagesCount();
        } else {
            n += 1;
        }
    }
    // The message sorts after all rows, so its place is the total number of messages, one past the
    // last index.
    return n;
}

MessageMiniMallRowQueries::MessageRef MessageMiniMallRowQueries::messageAtFlattenedIndex(uint64_t index) {
    MessageMiniMallLock lock(mall());
    if (mall()._copySources().empty()) return nullptr;
    mall().ensureWeHaveLoadedMessages();
    if (!mall().messageInfoSet_) return nullptr;
    // Reverses flattenedIndexOfMessage: n is what remains of the index after the blocks already
    // passed. For index 5 and blocks of 3, 1 and 2, it goes 5, 2, 1 and picks position 1 of the
    // last conversation.
    uint64_t n = index;
    for (const auto& c : mall().messageInfoSet_->uniqueMessageInfos()) {
        if (n == 0) return mall()._messageForMessageInfoCache(c, true);
        auto conversation = c->conversationHash() != 0 ? mall()._messageCollectionInfoForHash(c->conversationHash()) : nullptr;
        if (conversation && !conversation->isEmpty()) {
            uint64_t k = conversation->messagesCount();
            if (n < k) return mall()._messageForMessageInfoCache(conversation->messageInfoAtIndex(n), true);
            n -= k;
        } else {
            // Can't wrap below zero, because n == 0 has returned at the top of the loop.
            n -= 1;
        }
    }
    return nullptr;
}

MessageMiniMallRowQueries::MessageRef MessageMiniMallRowQueries::messageToSelectAfterDeletedMessage(const MessageRef& message) {
    MessageMiniMallLock lock(mall());
    // In a threaded list the selection stays in the conversation while it has another message to
    // offer. The strategy is consulted when nothing else is left there or when the list isn't
    // threaded.
    if (message && mall().allSourcesThreadMessages()) {
        auto conversation = mall()._conversationWithID(message->conversationID());
        if (conversation && !conversation->isEmpty()) {
            // Asked before the rows let the message go, the conversation may
            // still show it; the deleted message is never the answer.
            auto deleted = message->copyMessageInfo();
            auto visible = conversation->visibleMessageInfo();
            if (!deleted || !visible || !visible->isEqual(*deleted)) {
                return mall()._messageForMessageInfoCache(visible, true);
            }
            // The visible message is the one being deleted, so the first other record takes its
            // place. In a conversation of X, Y and Z showing X, deleting X selects Y; if X is
            // alone, the loop finds nothing and the strategy decides.
            for (const auto& info : conversation->uniqueMessageInfos()) {
                if (!info->isEqual(*deleted)) return mall()._messageForMessageInfoCache(info, true);
            }
        }
    }
    return messageToSelectAfterDeletedMessages({message});
}

MessageMiniMallRowQueries::MessageRef
MessageMiniMallRowQueries::messageToSelectAfterDeletedMessages(const std::vector<MessageRef>& messages) {
    MessageMiniMallLock lock(mall());
    if (mall()._copySources().empty()) MFProgrammingError(kNoSources);
    return mall().selectionStrategy()->messageToSelectAfterDeletedMessages(messages);
}

MessageMiniMallRowQueries::MessageRef MessageMiniMallRowQueries::messageToSelectFromMessageWithDirection(const MessageRef& message,
                                                                                                    int32_t direction) {
    return mall().selectionStrategy()->messageToSelectFromMessageWithDirection(message, direction);
}

MessageMiniMallRowQueries::MessageRef
MessageMiniMallRowQueries::conversationReferenceMessageToSelectFromMessageWithDirection(const MessageRef& message,
                                                                                       int32_t direction) {
    MessageMiniMallLock lock(mall());
    auto path = tableIndexPathOfMessageOrMessageCollection(message);
    if (!path) return nullptr;
    uint64_t r = mall()._messageInfoIndexForIndexPath(*path);
    if (r == kNotFound) return nullptr;
    uint64_t rows = messageCount();
    uint64_t target;
    // 1 means the following row and any other value the preceding one. At either end the answer is
    // null and not the opposite end: with 4 rows, row 3 has no next. The test for r == 0 also
    // keeps the unsigned subtraction from wrapping.
    if (direction == 1) {
        if (r + 1 >= rows) return nullptr;
        target = r + 1;
    } else {
        if (r == 0) return nullptr;
        target = r - 1;
    }
    auto out = mall()._indexPathForMessageInfoIndex(target);
    // Goes through the index path so that the visible message of the target row is returned, as
    // the table shows it.
    return out ? messageAtTableIndexPath(*out) : nullptr;
}

MessageMiniMallRowQueries::MessageRef MessageMiniMallRowQueries::defaultMessageForStyle(uint64_t style) {
    bool beforeFirstRead = style & kMiniMallDefaultMessageBeforeFirstRead;
    bool firstRead = style & kMiniMallDefaultMessageFirstRead;
    // Exactly one of the two styles must be given. Comparing them for equality rejects both none
    // and both at once.
    if (beforeFirstRead == firstRead) MFProgrammingError("defaultMessageForStyle: called with no style");
    MessageMiniMallLock lock(mall());
    mall().ensureWeHaveLoadedMessages();
    if (!mall().messageInfoSet_) return nullptr;
    auto cache = MessageToMailboxUidCache::initWithLibrary(mail::MFMailMessageLibrary::defaultInstance());
    auto isSent = [&](const InfoRef& info) {
        auto mailbox = cache ? cache->mailboxForMessageInfo(info) : nullptr;
        return mailbox && (mailbox->type() == mail::kMFMailboxTypeSent || mailbox->type() == 104);
    };
    InfoRef last;
    MessageRef result;
    bool forward = style & kMiniMallDefaultMessageWalkForward;
    // Walks the rows up to a read one. For unread A, unread B, read C, the before-first-read style
    // gives B and the first-read style gives C. The first argument asks for reverse order, hence
    // the negation of forward.
    mall().messageInfoSet_->enumerateUniqueMessageInfosWithOptionsUsingBlock(
        !forward, [&](const InfoRef& p, size_t, bool& stop) {
            bool sent = isSent(p);
            if (p->read()) {
                stop = true;
                InfoRef candidate;
                if (firstRead) {
                    // The first-read style passes over read messages in Sent and keeps walking,
                    // while the other style stops at any read message.
                    if (sent) {
                        stop = false;
                    } else {
                        candidate = p;
                    }
                } else {
                    // When the very first row is already read, nothing precedes it and that row
                    // itself is the answer.
                    candidate = last ? last : p;
                }
                if (stop) result = candidate ? mall()._messageForMessageInfoCache(candidate, true) : nullptr;
            }
            // Updated after the decision above, so during it last still names an earlier row. Sent
            // messages are never remembered and so can't be chosen through it.
            if (!sent) last = p;
        });
    // If no read message was found, the first-read style settles for the last message remembered
    // outside Sent. The before-first-read style returns null in that case.
    if (firstRead && !result && last) result = mall()._messageForMessageInfoCache(last, true);
    return result;
}

} // namespace tessel::quillon
