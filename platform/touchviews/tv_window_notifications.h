// Window notifications of the toolkit, posted through the process
// notification centre on the main thread.
#pragma once

#include <string>

namespace tessel::tv {

// A window became the key window; object: the window.
extern const std::string TVWindowDidBecomeKeyNotification;

} // namespace tessel::tv
