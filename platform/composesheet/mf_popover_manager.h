// MFMailPopoverManager: one per window, tracks which popover the window
// shows so that a new presentation can dismiss the old one.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessel::tv {
class TVView;
}

namespace tessel::compose {

// What stays touchable beside a popover the manager shows.
class MFPassthroughViewProvider {
public:
    virtual ~MFPassthroughViewProvider() = default;
    virtual std::vector<std::shared_ptr<tv::TVView>> passthroughViews() = 0;
};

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

    // Providers are not owned; one added twice is kept once.
    void addPassthroughViewProvider(const std::shared_ptr<MFPassthroughViewProvider>& provider);
    void removePassthroughViewProvider(const MFPassthroughViewProvider* provider);
    // While a popover is shown: the views of every provider still alive, in
    // the order they were added; none otherwise.
    std::vector<std::shared_ptr<tv::TVView>> passthroughViews() const;

    explicit MFMailPopoverManager(const void* window) : window_(window) {}

private:
    const void* window_;
    std::vector<std::weak_ptr<MFPassthroughViewProvider>> providers_;
    std::optional<std::string> current_;
    std::function<void()> onDismiss_;
};

} // namespace tessel::compose
