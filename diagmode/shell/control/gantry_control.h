// The shell's control socket and screen recorder, so that a person (or a
// system test) drives a headless Gantry: taps, typing and hardware buttons
// go in through `gantryctl`, and every screen comes out as a PNG.
//
// Control: <runDir>/gantry/control.sock (mode 0600: only this user), one
// command per line, answered with "ok", "error: <why>" or, for "dump",
// the view trees followed by a line ".":
//   tap X Y                 a touch down and up at a point of the screen,
//                           in the window the screen gives it to
//   tap-label TEXT          the same at the centre of the topmost visible
//                           view that shows TEXT (a label, button or cell)
//                           or of a navigation bar's back button saying
//                           TEXT, else a press of the shown navigation bar
//                           item titled TEXT
//   type TEXT               text typed into the focused text field
//   return                  the keyboard's return key
//   button home|lock|ringer down|up
//   dump                    the visible windows' view trees, bottom first
//   shot NAME               the screen now as gantry/NAME.png
// Screens: after each command and each run-loop pass whose screen differs
// from the last one written, however soon after it,
// <TESSEL_ROOT>/gantry/screen-NNNN.png and latest.png (every visible window
// composed bottom to top, 2 pixels per point).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/foredeck/foredeck_system_app.h"
#include "platform/touchviews/tv_view.h"

namespace gantry {

// The screen as a PNG: every visible window painted in order; empty when
// there is nothing to draw.
std::string GantryScreenPNG(double scale = 2);

// The text of all visible windows' view trees, bottom first.
std::string GantryScreenDump();

// Runs one command line on the main thread; the reply without its newline.
std::string GantryRunControlCommand(const std::string& line);

// Where the screens go, and the control socket.
std::filesystem::path GantryScreensDirectory();
std::filesystem::path GantryControlSocketPath();

// Starts the recorder and the control socket on the main run loop. False
// when the socket cannot be made (the recorder runs anyway).
bool GantryStartControl();

// Writes the screen at once when it changed since the last write; answers
// whether it wrote. The recorder calls it after each run-loop pass.
bool GantryRecordScreenIfChanged();

// The key's event for a named button ("home", "lock", "ringer"); false for
// another name.
bool GantryButtonEvent(const std::string& name, bool down, tessel::foredeck::FDHIDEvent* event);

} // namespace gantry
