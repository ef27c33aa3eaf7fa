#include "mail/app/conversation/mf_flat_expanded_message_collection_strategy.h"

#include <algorithm>

#include "mail/app/list/mailbox_content_view_cell.h"

namespace tessel::quillon {

namespace {

tv::TVIndexPath pathOfRow(int64_t row) { return tv::TVIndexPath::indexPathForRowInSection(row, 0); }

bool sameMessage(const mail::MFMailMessageRef& a, const mail::MFMailMessageRef& b) {
    if (!a || !b) return false;
    if (a == b) return true;
    auto la = std::dynamic_pointer_cast<mail::MFLibraryMessage>(a);
    auto lb = std::dynamic_pointer_cast<mail::MFLibraryMessage>(b);
    return la && lb && la->libraryID() == lb->libraryID();
}

} // namespace

MFFlatExpandedMessageCollectionStrategy::MFFlatExpandedMessageCollectionStrategy(
    MessageMiniMallRef mall, MFExpandedMessageCollectionStrategyDelegate* delegate)
    : mall_(std::move(mall)), delegate_(delegate) {}

void MFFlatExpandedMessageCollectionStrategy::setMall(MessageMiniMallRef mall) {
    mall_ = std::move(mall);
    expanded_.clear();
}

void MFFlatExpandedMessageCollectionStrategy::resetExpandedCollections() { expanded_.clear(); }

void MFFlatExpandedMessageCollectionStrategy::reloadExpandedCollections() {
    std::vector<Expanded> kept;
    for (auto& e : expanded_) {
        auto row = mall_->tableIndexPathOfMessageCollectionHash(e.hash);
        if (!row) continue;
        auto messages = mall_->messagesAtTableIndexPath(*row);
        if (messages.size() < 2) continue;
        kept.push_back({e.hash, row->row(), std::move(messages)});
    }
    expanded_ = std::move(kept);
    sortExpanded();
}

void MFFlatExpandedMessageCollectionStrategy::sortExpanded() {
    std::sort(expanded_.begin(), expanded_.end(), [](const Expanded& a, const Expanded& b) { return a.modelRow < b.modelRow; });
}

int64_t MFFlatExpandedMessageCollectionStrategy::numberOfRowsInSection(int64_t section) {
    if (section != 0 || !mall_) return 0;
    size_t rows;
    {
        // The loaded rows only: loading here would report to the table in
        // the middle of its own reload.
        MessageMiniMallLock lock(*mall_);
        rows = mall_->_nts_rowCount();
    }
    int64_t extra = 0;
    for (const auto& e : expanded_) extra += static_cast<int64_t>(e.messages.size());
    return static_cast<int64_t>(rows) + extra;
}

MFFlatExpandedMessageCollectionStrategy::Position MFFlatExpandedMessageCollectionStrategy::positionOfRow(int64_t row) {
    Position p;
    if (row < 0 || row >= numberOfRowsInSection(0)) return p;
    int64_t offset = 0;
    for (const auto& e : expanded_) {
        int64_t root = e.modelRow + offset;
        if (row < root) break;
        if (row == root) {
            p.modelRow = e.modelRow;
            p.expanded = &e;
            return p;
        }
        int64_t n = static_cast<int64_t>(e.messages.size());
        if (row <= root + n) {
            p.modelRow = e.modelRow;
            p.child = row - root - 1;
            p.expanded = &e;
            return p;
        }
        offset += n;
    }
    p.modelRow = row - offset;
    return p;
}

int64_t MFFlatExpandedMessageCollectionStrategy::tableRowOfModelRow(int64_t modelRow) const {
    int64_t offset = 0;
    for (const auto& e : expanded_) {
        if (e.modelRow >= modelRow) break;
        offset += static_cast<int64_t>(e.messages.size());
    }
    return modelRow + offset;
}

void MFFlatExpandedMessageCollectionStrategy::updateEntryAtTableIndexPathAddressListOptions(
    MailboxContentViewCell& cell, const IndexPath& indexPath, std::vector<mail::MFAddress>* addressList, uint64_t options) {
    auto p = positionOfRow(indexPath.row());
    if (p.modelRow < 0) return;
    if (p.child < 0) {
        mall_->updateEntryAtTableIndexPathAddressListOptionsEntryStyle(cell, pathOfRow(p.modelRow), addressList, options, 0);
        return;
    }
    const auto& message = p.expanded->messages[static_cast<size_t>(p.child)];
    uint64_t flags = message->messageFlags();
    cell.setMessageEntryStyle(message, MailboxContentEntryStyleExpanded);
    cell.updateFlagsFromMessageIsUnreadIsFlagged(message, !(flags & mail::kMFMessageFlagRead),
                                                 (flags & mail::kMFMessageFlagFlagged) != 0);
    if (addressList) {
        addressList->clear();
        if (auto sender = message->firstSender()) addressList->push_back(*sender);
    }
}

bool MFFlatExpandedMessageCollectionStrategy::hasExpandedCollectionContainingMessage(const MessageRef& message) {
    if (!message) return false;
    for (const auto& e : expanded_) {
        for (const auto& m : e.messages) {
            if (sameMessage(m, message)) return true;
        }
    }
    return false;
}

bool MFFlatExpandedMessageCollectionStrategy::isExpandedIndexPath(const IndexPath& indexPath) {
    if (expanded_.empty()) return false;
    return positionOfRow(indexPath.row()).child >= 0;
}

bool MFFlatExpandedMessageCollectionStrategy::isRootIndexPath(const IndexPath& indexPath) {
    if (expanded_.empty()) return false;
    auto p = positionOfRow(indexPath.row());
    return p.expanded && p.child < 0;
}

std::optional<tv::TVIndexPath>
MFFlatExpandedMessageCollectionStrategy::rootOrUnexpandedIndexPathForIndexPath(const IndexPath& indexPath) {
    auto p = positionOfRow(indexPath.row());
    if (p.modelRow < 0) return std::nullopt;
    return pathOfRow(p.modelRow);
}

std::vector<mail::MFMailMessageRef> MFFlatExpandedMessageCollectionStrategy::messagesAtTableIndexPath(const IndexPath& indexPath) {
    auto p = positionOfRow(indexPath.row());
    if (p.modelRow < 0) return {};
    if (p.child >= 0) return {p.expanded->messages[static_cast<size_t>(p.child)]};
    return mall_->messagesAtTableIndexPath(pathOfRow(p.modelRow));
}

mail::MFMailMessageRef MFFlatExpandedMessageCollectionStrategy::messageAtTableIndexPath(const IndexPath& indexPath) {
    auto p = positionOfRow(indexPath.row());
    if (p.modelRow < 0) return nullptr;
    if (p.child >= 0) return p.expanded->messages[static_cast<size_t>(p.child)];
    return mall_->messageAtTableIndexPath(pathOfRow(p.modelRow));
}

std::optional<tv::TVIndexPath> MFFlatExpandedMessageCollectionStrategy::tableIndexPathOfMessage(const MessageRef& message) {
    if (!message) return std::nullopt;
    int64_t offset = 0;
    for (const auto& e : expanded_) {
        for (size_t i = 0; i < e.messages.size(); ++i) {
            if (sameMessage(e.messages[i], message)) return pathOfRow(e.modelRow + offset + 1 + static_cast<int64_t>(i));
        }
        offset += static_cast<int64_t>(e.messages.size());
    }
    auto row = mall_->tableIndexPathOfMessageOrMessageCollection(message);
    if (!row) return std::nullopt;
    return pathOfRow(tableRowOfModelRow(row->row()));
}

std::optional<tv::TVIndexPath>
MFFlatExpandedMessageCollectionStrategy::indexPathOfRootMessageForCollectionContainingMessage(const MessageRef& message) {
    auto row = mall_->tableIndexPathOfMessageCollectionContainingMessage(message);
    if (!row) return std::nullopt;
    return pathOfRow(tableRowOfModelRow(row->row()));
}

std::vector<tv::TVIndexPath> MFFlatExpandedMessageCollectionStrategy::expandedIndexPathsForRootIndexPath(const IndexPath& indexPath) {
    auto p = positionOfRow(indexPath.row());
    std::vector<IndexPath> out;
    if (!p.expanded || p.child >= 0) return out;
    for (size_t i = 0; i < p.expanded->messages.size(); ++i) out.push_back(pathOfRow(indexPath.row() + 1 + static_cast<int64_t>(i)));
    return out;
}

bool MFFlatExpandedMessageCollectionStrategy::toggleCollectionAtIndexPath(const IndexPath& indexPath) {
    auto p = positionOfRow(indexPath.row());
    if (p.modelRow < 0) return false;
    auto context = std::make_shared<MMRowsChangedContext>();
    int64_t root = tableRowOfModelRow(p.modelRow);
    if (p.expanded) {
        for (size_t i = 0; i < p.expanded->messages.size(); ++i)
            context->removedIndexPaths.insert(pathOfRow(root + 1 + static_cast<int64_t>(i)));
        int64_t modelRow = p.modelRow;
        expanded_.erase(std::remove_if(expanded_.begin(), expanded_.end(),
                                       [&](const Expanded& e) { return e.modelRow == modelRow; }),
                        expanded_.end());
    } else {
        auto messages = mall_->messagesAtTableIndexPath(pathOfRow(p.modelRow));
        if (messages.size() < 2) return false;
        int64_t hash = mall_->messageCollectionHashAtIndexPath(pathOfRow(p.modelRow));
        for (size_t i = 0; i < messages.size(); ++i) context->insertedIndexPaths.insert(pathOfRow(root + 1 + static_cast<int64_t>(i)));
        expanded_.push_back({hash, p.modelRow, std::move(messages)});
        sortExpanded();
    }
    context->updatedIndexPaths.insert(pathOfRow(root));
    if (delegate_) delegate_->messageCollectionStrategyMessageCountDidChange(*this, context);
    return !p.expanded;
}

void MFFlatExpandedMessageCollectionStrategy::collapseCollectionAtIndexPath(const IndexPath& indexPath) {
    auto p = positionOfRow(indexPath.row());
    if (p.expanded) toggleCollectionAtIndexPath(pathOfRow(tableRowOfModelRow(p.modelRow)));
}

bool MFFlatExpandedMessageCollectionStrategy::needsSeparatorForIndexPath(const IndexPath& indexPath) {
    if (expanded_.empty()) return false;
    auto p = positionOfRow(indexPath.row());
    return p.expanded && p.child == static_cast<int64_t>(p.expanded->messages.size()) - 1;
}

std::shared_ptr<MMRowsChangedContext>
MFFlatExpandedMessageCollectionStrategy::cascadeMiniMallMessageCountDidChange(const MessageMiniMallNotification& notification) {
    auto context = notification.context<MMRowsChangedContext>();
    if (expanded_.empty()) return context ? context : std::make_shared<MMRowsChangedContext>();
    // Model rows moved under expanded threads: the rows are read again.
    reloadExpandedCollections();
    return nullptr;
}

mail::MFMailMessageRef MFFlatExpandedMessageCollectionStrategy::messageToSelectAfterDeletedMessage(const MessageRef& message) {
    if (!message) return nullptr;
    // Inside an expanded thread the neighbour row of the thread is next.
    for (const auto& e : expanded_) {
        for (size_t i = 0; i < e.messages.size(); ++i) {
            if (!sameMessage(e.messages[i], message)) continue;
            if (i + 1 < e.messages.size()) return e.messages[i + 1];
            if (i > 0) return e.messages[i - 1];
        }
    }
    return mall_->messageToSelectAfterDeletedMessage(message);
}

mail::MFMailMessageRef MFFlatExpandedMessageCollectionStrategy::messageToSelectFromMessageWithDirection(const MessageRef& message,
                                                                                                      int32_t direction) {
    if (!message) return nullptr;
    if (auto row = tableIndexPathOfMessage(message); row && isExpandedIndexPath(*row)) {
        auto next = pathOfRow(row->row() + (direction == 1 ? 1 : -1));
        if (isExpandedIndexPath(next)) return messageAtTableIndexPath(next);
    }
    return mall_->messageToSelectFromMessageWithDirection(message, direction);
}

bool MFFlatExpandedMessageCollectionStrategy::canAdvanceToNextMessageFromMessageWithDirection(const MessageRef& message,
                                                                                             int32_t direction) {
    return messageToSelectFromMessageWithDirection(message, direction) != nullptr;
}

} // namespace tessel::quillon
