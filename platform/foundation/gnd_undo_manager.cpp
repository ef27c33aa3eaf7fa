/*
 * Which stack an action lands on depends on the mode at the moment it is registered: undo() and
 * redo() pop an entry, set the mode and run the action, and what that action registers becomes its
 * inverse on the opposite stack. lastTarget_ points at the stack that took the newest entry, so
 * setActionName() and the passing on of names reach it through back(). The mutex guards all of
 * this state but is released around the action, which itself calls back into registerUndo().
 */
#include "platform/foundation/gnd_undo_manager.h"

namespace tessel::gnd {

void GndUndoManager::registerUndo(Action action) {
    if (!action) return;
    std::lock_guard guard(mutex_);
    if (mode_ == Mode::Undoing) {
        redoStack_.push_back({std::move(action), {}});
        lastTarget_ = &redoStack_;
    } else {
        // A redo spares the rest of the redo stack: with A and B waiting, redoing A leaves B
        // available.
        if (mode_ == Mode::Normal) redoStack_.clear();
        undoStack_.push_back({std::move(action), {}});
        lastTarget_ = &undoStack_;
    }
}

void GndUndoManager::setActionName(const std::string& name) {
    std::lock_guard guard(mutex_);
    if (lastTarget_ && !lastTarget_->empty()) lastTarget_->back().name = name;
}

bool GndUndoManager::canUndo() const {
    std::lock_guard guard(mutex_);
    return !undoStack_.empty();
}

bool GndUndoManager::canRedo() const {
    std::lock_guard guard(mutex_);
    return !redoStack_.empty();
}

std::string GndUndoManager::undoActionName() const {
    std::lock_guard guard(mutex_);
    return undoStack_.empty() ? std::string() : undoStack_.back().name;
}

std::string GndUndoManager::redoActionName() const {
    std::lock_guard guard(mutex_);
    return redoStack_.empty() ? std::string() : redoStack_.back().name;
}

void GndUndoManager::undo() {
    Entry entry;
    {
        std::lock_guard guard(mutex_);
        if (undoStack_.empty() || mode_ != Mode::Normal) return;
        entry = std::move(undoStack_.back());
        undoStack_.pop_back();
        mode_ = Mode::Undoing;
        // Null until the action registers something, so that without a registration no older entry
        // is renamed afterwards.
        lastTarget_ = nullptr;
    }
    entry.action();
    std::lock_guard guard(mutex_);
    // The redo keeps the name of what was undone.
    if (lastTarget_ == &redoStack_ && !redoStack_.empty() && redoStack_.back().name.empty())
        redoStack_.back().name = entry.name;
    mode_ = Mode::Normal;
}

void GndUndoManager::redo() {
    Entry entry;
    {
        std::lock_guard guard(mutex_);
        if (redoStack_.empty() || mode_ != Mode::Normal) return;
        entry = std::move(redoStack_.back());
        redoStack_.pop_back();
        mode_ = Mode::Redoing;
        lastTarget_ = nullptr;
    }
    entry.action();
    std::lock_guard guard(mutex_);
    // A name the action set itself wins; the old one only fills an empty name.
    if (lastTarget_ == &undoStack_ && !undoStack_.empty() && undoStack_.back().name.empty())
        undoStack_.back().name = entry.name;
    mode_ = Mode::Normal;
}

void GndUndoManager::removeAllActions() {
    std::lock_guard guard(mutex_);
    undoStack_.clear();
    redoStack_.clear();
    // Within a running action this leaves mode_ alone, and the null pointer makes undo() or redo()
    // skip the naming.
    lastTarget_ = nullptr;
}

bool GndUndoManager::isUndoing() const {
    std::lock_guard guard(mutex_);
    return mode_ == Mode::Undoing;
}

bool GndUndoManager::isRedoing() const {
    std::lock_guard guard(mutex_);
    return mode_ == Mode::Redoing;
}

} // namespace tessel::gnd
