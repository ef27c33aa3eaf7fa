// MFMailPopoverManager: one per window, tracks which popover the window
// shows so that a new presentation can dismiss the old one.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tessel::compose {

class MFMailPopoverManager {
public:
    // `window` identifies the window (its address); the manager does not
    // own it. Null without createIfNeeded when none exists yet.
    static std::shared_ptr<MFMailPopoverManager> managerForWindowCreateIfNeeded(const void* window, bool createIfNeeded);
    // Forgets the manager of a window that is going away.
    static void removeManagerForWindow(const void* window);

    const void* window() const { return window_; }

    // Presenting a popover dismisses the one shown before (its dismissal
    // block runs).
    void presentPopoverWithIdentifier(std::string identifier, std::function<void()> onDismiss = nullptr);
    void dismissCurrentPopoverAnimated(bool animated);
    std::optional<std::string> currentPopoverIdentifier() const { return current_; }
    bool isPopoverVisible() const { return current_.has_value(); }

    explicit MFMailPopoverManager(const void* window) : window_(window) {}

private:
    const void* window_;
    std::optional<std::string> current_;
    std::function<void()> onDismiss_;
};

} // namespace tessel::compose
