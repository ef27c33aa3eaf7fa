// Where the hub of the current TESSEL_ROOT lives: paths::runDir()/notifyd.sock
// and notifyd.lock.
#pragma once

#include <filesystem>

namespace tessel::notify {

std::filesystem::path hubSocketPath();
std::filesystem::path hubLockPath();

// Creates var/run inside the root but never the root itself, so that a
// process outliving its root (a hub or client at the end of a test) cannot
// bring the removed directory back. False when the root is gone.
bool prepareRunDir();

} // namespace tessel::notify
