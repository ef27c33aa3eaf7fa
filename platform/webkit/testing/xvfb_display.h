// A virtual X display for tests that show web views: Xvfb on a display
// number it picks itself (-displayfd), without TCP, waited for until it
// names its display, killed when the object goes. Setting DISPLAY is the
// caller's choice (exportDisplay).
#pragma once

#include <sys/types.h>

#include <string>

namespace tessel::testing {

class XvfbDisplay {
public:
    // Starts Xvfb; display() is empty when it could not start (no Xvfb
    // installed, or it did not name a display within `seconds`).
    explicit XvfbDisplay(double seconds = 30);
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    const std::string& display() const { return display_; } // ":N"
    pid_t pid() const { return pid_; }
    // Sets DISPLAY to this display; false when there is none.
    bool exportDisplay() const;

private:
    pid_t pid_ = -1;
    std::string display_;
};

// For a test program that shows web views: once per process, an Xvfb
// display exported as DISPLAY, WebKit initialised and GLib's main context
// run by the main run loop. GTK keeps its display until the end, also
// across repeated runs of the cases, so the display lives until exit.
// False when there is no display or WebKit does not start.
bool startWebKitTestDisplay();

} // namespace tessel::testing
