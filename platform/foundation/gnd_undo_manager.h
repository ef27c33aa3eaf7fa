// GndUndoManager: undo and redo stacks of named actions.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tessel::gnd {

// Undo and redo stacks of actions with a name, thread-safe; an action registered while an undo runs goes on the redo stack, one
// registered while a redo runs on the undo stack, any other clears the redo
// stack. Actions run without the manager's lock.
class GndUndoManager {
public:
    using Action = std::function<void()>;

    void registerUndo(Action action);
    void setActionName(const std::string& name);
    bool canUndo() const;
    bool canRedo() const;
    std::string undoActionName() const;
    std::string redoActionName() const;
    void undo();
    void redo();
    void removeAllActions();
    bool isUndoing() const;
    bool isRedoing() const;

private:
    struct Entry {
        Action action;
        std::string name;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> undoStack_;
    std::vector<Entry> redoStack_;
    enum class Mode { Normal, Undoing, Redoing } mode_ = Mode::Normal;
    std::vector<Entry>* lastTarget_ = nullptr;
};

} // namespace tessel::gnd
