// FirstRun stand-in: whether the setup assistant still has to run on this
// device, and the notification it posts when the user has finished it.
//
//   if (firstrun::BYFirstRunNeedsToRun()) notify::registerDispatch(firstrun::BYFirstRunFinishedStrataNotification, ...);
//
// The setup is pending while <TESSEL_ROOT>/Library/FirstRun/NeedsToRun
// exists; a test (or a tool) marks it pending and finishes it.
#pragma once

namespace tessel::firstrun {

// The name of the notification posted when the setup has finished.
inline constexpr const char* BYFirstRunFinishedStrataNotification = "com.corvex.firstrun.finished";

bool BYFirstRunNeedsToRun();
// The setup is pending from now on.
bool markNeedsToRun();
// The setup has finished: the mark goes and the notification is posted.
bool finish();

} // namespace tessel::firstrun
