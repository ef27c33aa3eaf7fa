#include "mail/app/list/mailbox_content_selection_model.h"

#include "mail/app/model/mf_programming_error.h"
#include "platform/touchviews/tv_table_view.h"

namespace tessel::quillon {

namespace {
// The mail engine's junk mailbox type.
constexpr int32_t kJunkMailboxType = 1;
} // namespace

MailboxContentSelectionModel::MailboxContentSelectionModel(MailboxContentSelectionModelDataSource* dataSource)
    : dataSource_(dataSource) {
    if (!dataSource_) MFInvalidParameter("dataSource");
}

std::shared_ptr<MailboxContentSelectionModel> MailboxContentSelectionModel::selectionWithIndexPath(
    const tv::TVIndexPath& indexPath, MailboxContentSelectionModelDataSource* dataSource) {
    auto model = std::make_shared<MailboxContentSelectionModel>(dataSource);
    model->selectIndexPath(indexPath);
    return model;
}

bool MailboxContentSelectionModel::contains(const InfoRef& info) const {
    return info && members_.count(keyOf(*info)) != 0;
}

bool MailboxContentSelectionModel::allSelected(const Infos& infos) const {
    for (const auto& info : infos) {
        if (!contains(info)) return false;
    }
    return true;
}

void MailboxContentSelectionModel::add(const InfoRef& info) {
    if (!info || !members_.insert(keyOf(*info)).second) return;
    selected_.push_back(info);
}

template <class Pred>
void MailboxContentSelectionModel::removeWhere(Pred pred) {
    Infos kept;
    kept.reserve(selected_.size());
    for (const auto& info : selected_) {
        if (pred(info)) members_.erase(keyOf(*info));
        else kept.push_back(info);
    }
    selected_.swap(kept);
}

MailboxContentSelectionModel::Infos MailboxContentSelectionModel::uniqueInfos(const Infos& infos) const {
    Infos out;
    std::unordered_set<Key, KeyHash> seen;
    for (const auto& info : infos) {
        if (info && seen.insert(keyOf(*info)).second) out.push_back(info);
    }
    return out;
}

bool MailboxContentSelectionModel::isPathSelected(const tv::TVIndexPath& indexPath) {
    auto infos = dataSource_->selectionModelMessageInfosAtTableIndexPath(*this, indexPath);
    return allSelected(infos);
}

MFSelectionIndexPathSet MailboxContentSelectionModel::selectIndexPath(const std::optional<tv::TVIndexPath>& indexPath) {
    if (!indexPath) return {};
    const auto& R = *indexPath;
    auto infos = uniqueInfos(dataSource_->selectionModelMessageInfosAtTableIndexPath(*this, R));
    Infos newlySelected;
    for (const auto& info : infos) {
        if (!contains(info)) newlySelected.push_back(info);
    }
    if (!newlySelected.empty()) {
        for (const auto& info : newlySelected) add(info);
        invalidateOrdered();
    }
    if (dataSource_->selectionModelIsRootIndexPath(*this, R)) {
        // The expanded rows of the conversation that must now look selected.
        MFSelectionIndexPathSet rows;
        for (const auto& info : newlySelected) {
            auto row = dataSource_->selectionModelIndexPathForMessageInfo(*this, info);
            if (row && *row != R) rows.insert(*row);
        }
        return rows;
    }
    if (dataSource_->selectionModelIsExpandedIndexPath(*this, R)) {
        if (infos.size() != 1) MFProgrammingError("Expecting set with a single object for expanded row");
        // The conversation row becomes selected with its last message.
        auto root = dataSource_->selectionModelRootIndexPathForCollectionContainingMessageInfo(*this, infos.front());
        if (root && isPathSelected(*root)) return {*root};
    }
    return {};
}

MFSelectionIndexPathSet MailboxContentSelectionModel::deselectIndexPath(const std::optional<tv::TVIndexPath>& indexPath) {
    if (!indexPath) return {};
    const auto& R = *indexPath;
    auto infos = uniqueInfos(dataSource_->selectionModelMessageInfosAtTableIndexPath(*this, R));
    if (!allSelected(infos)) return {};
    std::unordered_set<Key, KeyHash> gone;
    for (const auto& info : infos) gone.insert(keyOf(*info));
    removeWhere([&](const InfoRef& info) { return gone.count(keyOf(*info)) != 0; });
    invalidateOrdered();
    if (dataSource_->selectionModelIsRootIndexPath(*this, R))
        return dataSource_->selectionModelExpandedIndexPathsForRootIndexPath(*this, R);
    if (dataSource_->selectionModelIsExpandedIndexPath(*this, R)) {
        if (infos.size() != 1) MFProgrammingError("Expecting set with a single object for expanded row");
        auto root = dataSource_->selectionModelRootIndexPathForCollectionContainingMessageInfo(*this, infos.front());
        if (root) return {*root};
    }
    return {};
}

void MailboxContentSelectionModel::willToggleCollectionAtIndexPath(const tv::TVIndexPath& indexPath) {
    if (!dataSource_->selectionModelIsRootIndexPath(*this, indexPath)) return;
    auto infos = dataSource_->selectionModelMessageInfosAtTableIndexPath(*this, indexPath);
    if (allSelected(infos)) return;
    // A conversation never stays half selected across opening or closing.
    std::unordered_set<Key, KeyHash> gone;
    for (const auto& info : infos) {
        if (info) gone.insert(keyOf(*info));
    }
    removeWhere([&](const InfoRef& info) { return gone.count(keyOf(*info)) != 0; });
    invalidateOrdered();
}

MFSelectionMessageSet MailboxContentSelectionModel::selectedMessages() {
    if (selected_.empty()) return {};
    return dataSource_->selectionModelMessagesForMessageInfos(*this, selected_);
}

MFSelectionMessageSet MailboxContentSelectionModel::flaggableMessages() {
    Infos flaggable;
    for (const auto& info : selected_) {
        auto source = dataSource_->selectionModelSourceForMessageInfo(*this, info);
        if (source && source->supportsFlagging()) flaggable.push_back(info);
    }
    if (flaggable.empty()) return {};
    return dataSource_->selectionModelMessagesForMessageInfos(*this, flaggable);
}

MFSelectionSourceSet MailboxContentSelectionModel::sourcesForSelectedMessages() {
    if (selected_.empty()) return {};
    if (auto sources = dataSource_->selectionModelSourcesForMessageInfos(*this, selected_)) return *sources;
    // Stop as soon as every source of the list is found.
    const size_t total = dataSource_->sourcesForSelectionModel(*this).size();
    MFSelectionSourceSet sources;
    for (const auto& info : selected_) {
        if (auto source = dataSource_->selectionModelSourceForMessageInfo(*this, info)) sources.insert(source);
        if (sources.size() >= total) break;
    }
    return sources;
}

const std::vector<mail::MFMailMessageRef>& MailboxContentSelectionModel::orderedSelectedMessages() {
    if (!ordered_) {
        std::vector<mail::MFMailMessageRef> messages;
        messages.reserve(selected_.size());
        for (const auto& info : selected_) {
            for (const auto& message : dataSource_->selectionModelMessagesForMessageInfos(*this, {info}))
                messages.push_back(message);
        }
        ordered_ = std::move(messages);
    }
    return *ordered_;
}

mail::MFMailMessageRef MailboxContentSelectionModel::firstSelectedMessage() {
    if (ordered_ && !ordered_->empty()) return ordered_->front();
    if (selected_.empty()) return nullptr;
    auto messages = dataSource_->selectionModelMessagesForMessageInfos(*this, {selected_.front()});
    return messages.empty() ? nullptr : *messages.begin();
}

template <class Block>
void MailboxContentSelectionModel::_enumerateSelectedIndexPaths(Block block) {
    MFSelectionIndexPathSet visited;
    // A copy: the block may not change the selection under the walk.
    const Infos infos = selected_;
    for (const auto& info : infos) {
        auto row = dataSource_->selectionModelIndexPathForMessageInfo(*this, info);
        if (!row || !visited.insert(*row).second) continue;
        if (!block(*row)) return;
    }
}

MFSelectionIndexPathSet MailboxContentSelectionModel::_selectedIndexPaths() {
    MFSelectionIndexPathSet rows;
    for (const auto& info : selected_) {
        if (auto row = dataSource_->selectionModelIndexPathForMessageInfo(*this, info)) rows.insert(*row);
    }
    return rows;
}

uint64_t MailboxContentSelectionModel::_selectionStateForSources(const MFSelectionSourceSet& sources) {
    constexpr uint64_t all = MailboxContentSelectionHasNonJunkSource | MailboxContentSelectionSupportsFlagging |
                             MailboxContentSelectionSupportsThreadOperations;
    uint64_t bits = 0;
    for (const auto& source : sources) {
        if (!source) continue;
        if (source->supportsFlagging()) bits |= MailboxContentSelectionSupportsFlagging;
        if (source->supportsThreadOperations()) bits |= MailboxContentSelectionSupportsThreadOperations;
        if (source->correspondingType() != kJunkMailboxType) bits |= MailboxContentSelectionHasNonJunkSource;
        if (bits == all) break;
    }
    return bits;
}

uint64_t MailboxContentSelectionModel::selectionState() {
    bool unread = false, unflagged = false;
    MFSelectionSourceSet sources;
    if (!selected_.empty()) {
        sources = sourcesForSelectedMessages();
        _enumerateSelectedIndexPaths([&](const tv::TVIndexPath& row) {
            bool rowUnread = false, rowUnflagged = false;
            dataSource_->selectionModelGetConversationStateAtTableIndexPath(*this, row, rowUnread, rowUnflagged);
            unread = unread || rowUnread;
            unflagged = unflagged || rowUnflagged;
            return !(unread && unflagged);
        });
    } else {
        for (const auto& source : dataSource_->sourcesForSelectionModel(*this)) sources.insert(source);
        dataSource_->selectionModelGetSourceState(*this, unread, unflagged);
    }
    uint64_t state = _selectionStateForSources(sources);
    if (unread) state |= MailboxContentSelectionHasUnread;
    if (unflagged) state |= MailboxContentSelectionHasUnflagged;
    return state;
}

uint64_t MailboxContentSelectionModel::deleteSelectionState() {
    if (selected_.empty()) return 0;
    auto rows = _selectedIndexPaths();
    uint64_t state = 0;
    if (dataSource_->selectionModelDeleteMovesToTrashForTableIndexPaths(*this, rows))
        state |= MailboxContentDeleteMovesToTrash;
    if (dataSource_->selectionModelSupportsArchivingForTableIndexPaths(*this, rows))
        state |= MailboxContentDeleteSupportsArchiving;
    if (dataSource_->selectionModelShouldArchiveByDefaultForTableIndexPaths(*this, rows))
        state |= MailboxContentDeleteArchivesByDefault;
    return state;
}

bool MailboxContentSelectionModel::allSourcesThreadConversations() {
    for (const auto& source : dataSource_->sourcesForSelectionModel(*this)) {
        if (source && !source->shouldThreadConversations()) return false;
    }
    return true;
}

void MailboxContentSelectionModel::deselectAllIndexPathsInTableView(tv::TVTableView& tableView) {
    for (const auto& row : _selectedIndexPaths()) tableView.deselectRowAtIndexPathAnimated(row, false);
}

void MailboxContentSelectionModel::reselectIndexPathsWithTableView(tv::TVTableView& tableView) {
    for (const auto& row : _selectedIndexPaths())
        tableView.selectRowAtIndexPathAnimatedScrollPosition(row, false, tv::TVTableViewScrollPosition::None);
}

void MailboxContentSelectionModel::updateSelectionWithAddedMessageInfosRemovedMessageInfosMergedConversations(
    const Infos& added, const Infos& removed, const mail::MFSparseMutable64IndexSet& mergedConversations) {
    invalidateOrdered();
    if (!removed.empty()) {
        std::unordered_set<Key, KeyHash> gone;
        for (const auto& info : removed) {
            if (info) gone.insert(keyOf(*info));
        }
        removeWhere([&](const InfoRef& info) { return gone.count(keyOf(*info)) != 0; });
    }
    if (!allSourcesThreadConversations()) return;
    // A conversation that gained messages or was merged now stands for
    // another set of messages: its row loses its selection.
    mail::MFSparseMutable64IndexSet affected = mergedConversations;
    for (const auto& info : added) {
        if (info) affected.addIndex(static_cast<uint64_t>(info->conversationHash()));
    }
    if (affected.empty()) return;
    removeWhere([&](const InfoRef& info) {
        return affected.containsIndex(static_cast<uint64_t>(info->conversationHash()));
    });
}

void MailboxContentSelectionModel::clear() {
    selected_.clear();
    members_.clear();
    invalidateOrdered();
}

} // namespace tessel::quillon
