// Drag and drop of messages: a dragged row hands over one item per message,
// the first carrying a move of them all (which the mailbox list or another
// message list performs where they are dropped); a message list of one kind
// of mailbox takes messages dropped from other mailboxes and moves them in.
#include "mail/app/list/mailbox_content_view_controller.h"
#include "mail/app/list/mailbox_content_view_controller_support.h"

#include <algorithm>

#include "mail/app/conversation/mf_move_triage_interaction.h"
#include "mail/app/model/mf_strings.h"

namespace tessel::quillon {

namespace {

// Data owners of a drag or drop, as the platform's managed-data rules number them.
constexpr int64_t kDataOwnerUndefined = 0;
constexpr int64_t kDataOwnerUser = 1;
constexpr int64_t kDataOwnerManaged = 2;
constexpr int64_t kDataOwnerShared = 3;

// Takes the move out of an item's localObject. The pointer form of any_cast gives null instead of
// throwing when the item holds nothing or something of another type, so callers need only test for
// null.
std::shared_ptr<MFMoveMessageTriageInteraction> moveCarriedBy(const tv::TVDragItemPtr& item) {
    if (!item) return nullptr;
    auto* move = std::any_cast<std::shared_ptr<MFMoveMessageTriageInteraction>>(&item->localObject);
    return move ? *move : nullptr;
}

// An item counts when it provides a non-null message or carries a move; either is enough.
bool handsOverMessage(const tv::TVDragItemPtr& item) {
    if (!item) return false;
    auto* message = std::any_cast<mail::MFMailMessageRef>(&item->providedObject);
    return (message && *message) || moveCarriedBy(item);
}

// Mailboxes messages can be moved into: not the outgoing ones, not an account's root.
bool typeIsValidTransferDestination(int32_t type) {
    return !mail::MFMailboxUid::isOutgoingMailboxType(type) && type != mail::kMFMailboxTypeRoot;
}

// The kinds every account has one of (a drop onto several such mailboxes
// moves each message into its own account's).
bool isStandardizedMailboxUidType(int32_t type) {
    return type == JunkMailboxUid || type == ArchiveMailboxUid || type == TrashMailboxUid || type == SentMessagesUid ||
           type == DraftsMailboxUid || type == InboxUid;
}

int64_t dataOwnerOfAccount(const mail::MailAccountRef& account) {
    // With no account the answer is undefined (0); otherwise a managed account gives 2 and any
    // other 1.
    if (!account) return kDataOwnerUndefined;
    return account->isManaged() ? kDataOwnerManaged : kDataOwnerUser;
}

} // namespace

bool MailboxContentViewController::dragItemsAreAllMessages(const std::vector<tv::TVDragItemPtr>& items) {
    // all_of is true for an empty range, so an empty drag has to be refused separately.
    return !items.empty() && std::all_of(items.begin(), items.end(), handsOverMessage);
}

// Serves both the start of a drag and rows added to one under way. An empty result means the row
// contributes nothing.
std::vector<tv::TVDragItemPtr> MailboxContentViewController::_dragItemsForDragSessionAtIndexPath(
    const tv::TVDragSession& session, const tv::TVIndexPath& indexPath) {
    messageListLog().info("#DragAndDrop Message list drag source items requested for indexPath {%ld, %ld}",
                          static_cast<long>(indexPath.row()), static_cast<long>(indexPath.section()));
    // Messages already in the session are found through its moves and compared by object address.
    // If the session carries A and B and a row holding B and C is added, only C gets an item, and
    // the new move covers C alone.
    std::set<const mail::MFMailMessage*> carried;
    for (const auto& item : session.items) {
        if (auto move = moveCarriedBy(item)) {
            for (const auto& message : move->messages()) carried.insert(message.get());
        }
    }
    std::vector<mail::MFMailMessageRef> messages;
    for (const auto& message : expandedCollectionHelper_->messagesAtTableIndexPath(indexPath)) {
        if (message && !carried.count(message.get())) messages.push_back(message);
    }
    if (messages.empty()) {
        messageListLog().info("#DragAndDrop No items found for indexPath");
        return {};
    }
    messageListLog().info("#DragAndDrop Will begin dragging %lu messages", static_cast<unsigned long>(messages.size()));
    std::vector<tv::TVDragItemPtr> items;
    for (const auto& message : messages) {
        auto item = std::make_shared<tv::TVDragItem>();
        item->providedObject = message;
        item->suggestedName = message->subject().empty() ? MFLocalizedString("NO_SUBJECT") : message->subject();
        items.push_back(std::move(item));
    }
    // One move for the whole row sits on the first item, and the drop skips items without one. A
    // conversation of three messages therefore gives three items but a single move; putting it on
    // each item would perform it three times. The early return above guarantees that a first item
    // exists.
    items.front()->localObject = MFTriageInteraction::interactionWithMessagesMall<MFMoveMessageTriageInteraction>(messages, mall_);
    return items;
}

std::vector<tv::TVDragItemPtr> MailboxContentViewController::tableViewItemsForBeginningDragSessionAtIndexPath(
    tv::TVTableView&, const tv::TVDragSession& session, const tv::TVIndexPath& indexPath) {
    return _dragItemsForDragSessionAtIndexPath(session, indexPath);
}

std::vector<tv::TVDragItemPtr> MailboxContentViewController::tableViewItemsForAddingToDragSessionAtIndexPathPoint(
    tv::TVTableView&, const tv::TVDragSession& session, const tv::TVIndexPath& indexPath, tv::TVPoint) {
    return _dragItemsForDragSessionAtIndexPath(session, indexPath);
}

void MailboxContentViewController::tableViewDragSessionWillBegin(tv::TVTableView&, const tv::TVDragSession&) {
    cancelEditModeAnimated(true);
}

// Only gathers the list's current state; the decision is made in dropIsAcceptable, which works
// from its arguments alone.
bool MailboxContentViewController::tableViewCanHandleDropSession(tv::TVTableView&, const tv::TVDropSession& session) {
    std::vector<int32_t> sourceTypes;
    for (const auto& source : mall_->sources()) sourceTypes.push_back(source->correspondingType());
    return dropIsAcceptable(_isMailboxContentSearchViewController(), sourceType_, sourceTypes, mailboxes(), session.items);
}

bool MailboxContentViewController::dropIsAcceptable(bool searchList, uint64_t sourceType, const std::vector<int32_t>& sourceTypes,
                                                    const std::vector<mail::MFMailboxUidRef>& listed,
                                                    const std::vector<tv::TVDragItemPtr>& items) {
    // Search lists, lists not built from mailboxes and lists without sources take no drops.
    if (searchList || sourceType != kMailboxContentSourceTypeMailboxes || sourceTypes.empty()) return false;
    for (int32_t type : sourceTypes) {
        if (!typeIsValidTransferDestination(type)) return false;
    }
    // With several mailboxes listed there is no single target, so they must all share one
    // standardized kind. Two inboxes pass; an inbox with an archive fails, as do two generic
    // mailboxes. A null first entry borrows the generic type only until the loop refuses it.
    if (listed.size() > 1) {
        const int32_t type = listed.front() ? listed.front()->type() : GenericMailboxUid;
        for (const auto& mailbox : listed) {
            if (!mailbox || mailbox->type() != type) return false;
        }
        if (!isStandardizedMailboxUidType(type)) return false;
    }
    if (!dragItemsAreAllMessages(items)) return false;
    // A drop is refused if any of its moves starts in a mailbox listed here. With 4 and 7 listed,
    // a move out of 7 and 9 is turned down as a whole, although 9 is elsewhere. Items without a
    // move have no source mailboxes to check and are passed over.
    std::set<uint32_t> own;
    for (const auto& mailbox : listed) {
        if (mailbox) own.insert(mailbox->mailboxID());
    }
    for (const auto& item : items) {
        auto move = moveCarriedBy(item);
        if (!move) continue;
        for (const auto& from : move->sourceMailboxes()) {
            if (from && own.count(from->mailboxID())) return false;
        }
    }
    return true;
}

// The proposal is the same wherever the drag hovers, since messages go into the mailbox and not to
// a position in the list.
tv::TVTableViewDropProposal MailboxContentViewController::tableViewDropSessionDidUpdateWithDestinationIndexPath(
    tv::TVTableView&, const tv::TVDropSession&, const std::optional<tv::TVIndexPath>&) {
    return {tv::TVDropOperation::Move, tv::TVTableViewDropIntent::InsertIntoDestinationIndexPath};
}

void MailboxContentViewController::tableViewPerformDropWithCoordinator(tv::TVTableView& table,
                                                                      tv::TVTableViewDropCoordinator& coordinator) {
    // The items shrink into the middle of the list.
    const auto bounds = table.bounds();
    const tv::TVPoint centre{bounds.midX(), bounds.midY()};
    lastDropPreviewCenter_ = centre;
    const auto listed = mailboxes();
    // The first mailbox supplies either the target or its type below, so nothing can be moved
    // without it.
    if (listed.empty() || !listed.front()) return;
    for (const auto& dropItem : coordinator.items) {
        auto move = moveCarriedBy(dropItem.dragItem);
        if (!move) continue;
        // A single mailbox is named outright. With several, only the kind is given, which
        // dropIsAcceptable has already checked to be common to them all.
        if (listed.size() == 1) move->setTargetMailbox(listed.front());
        else move->setSpecialDestination(listed.front()->type());
        move->performInteraction();
        // The row path is a fixed first row; the place on screen comes from the empty rectangle at
        // the centre, for example (160, 240) in a 320 by 480 table whose bounds start at zero.
        coordinator.dropItemToRowAtIndexPathWithRect(dropItem.dragItem, tv::TVIndexPath::indexPathForRowInSection(0, 0),
                                                     tv::TVRect{centre.x, centre.y, 0, 0});
    }
}

int64_t MailboxContentViewController::_tableViewDataOwnerForDragSessionAtIndexPath(tv::TVTableView&, const tv::TVDragSession&,
                                                                                   const tv::TVIndexPath& indexPath) {
    // A message inside an expanded conversation is traced back to its root row first, because the
    // mall is asked by that path. Without a root the owner stays undefined.
    auto root = expandedCollectionHelper_->rootOrUnexpandedIndexPathForIndexPath(indexPath);
    if (!root) return kDataOwnerUndefined;
    auto sources = mall_->sourcesForMessagesAtTableIndexPath(*root);
    // The first source alone decides the owner, even if the row's messages come from several.
    return dataOwnerOfAccount(sources.empty() || !sources.front() ? nullptr : sources.front()->accountForAutoFetch());
}

// More than one source makes the drop shared between owners, one source answers for its account,
// and none gives undefined. The destination row plays no part.
int64_t MailboxContentViewController::_tableViewDataOwnerForDropSessionWithDestinationIndexPath(
    tv::TVTableView&, const tv::TVDropSession&, const std::optional<tv::TVIndexPath>&) {
    const auto sources = mall_->sources();
    if (sources.size() > 1) return kDataOwnerShared;
    return dataOwnerOfAccount(sources.empty() || !sources.front() ? nullptr : sources.front()->accountForAutoFetch());
}

} // namespace tessel::quillon
