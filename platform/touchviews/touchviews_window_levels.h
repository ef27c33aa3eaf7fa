// Window levels and the status bar window. A leveled window is drawn above
// every window of a lower level; plain windows stand at the normal level.
// The status bar is one window of the platform with a level and a hidden
// state of its own, which a system shell moves above its windows.
#pragma once

#include <memory>
#include <vector>

#include "platform/touchviews/tv_view.h"

namespace tessel::tv {

// The platform's levels; a system shell's own levels may lie anywhere
// around them.
inline constexpr double TVWindowLevelNormal = 0;
inline constexpr double TVWindowLevelStatusBar = 1000;
inline constexpr double TVWindowLevelAlert = 2000;

class TVLeveledWindow : public TVWindow {
public:
    TVLeveledWindow() = default;
    explicit TVLeveledWindow(const TVRect& frame) : TVWindow(frame) {}
    std::string className() const override { return "TVLeveledWindow"; }

    double windowLevel() const { return level_; }
    virtual void setWindowLevel(double level) { level_ = level; }

private:
    double level_ = TVWindowLevelNormal;
};

// The window's level: its own for a leveled window, the normal level for
// any other.
double TVWindowLevelOfWindow(const TVWindow& window);

// The application's visible windows (shown, and not faded out entirely)
// from the lowest level to the highest; windows of one level in the order
// they were made visible. Empty without an application.
std::vector<std::shared_ptr<TVWindow>> TVVisibleWindowsInLevelOrder();

// The status bar's window. Main thread.
class TVStatusBarWindow {
public:
    static TVStatusBarWindow& sharedStatusBarWindow();

    double windowLevel() const { return level_; }
    void setWindowLevel(double level) { level_ = level; }
    // Whether the status bar is hidden; shown at start.
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden) { hidden_ = hidden; }
    // Back to the start (tests).
    void reset() { *this = TVStatusBarWindow(); }

private:
    double level_ = TVWindowLevelStatusBar;
    bool hidden_ = false;
};

} // namespace tessel::tv
