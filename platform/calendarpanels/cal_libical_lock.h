// libical keeps its error state and its time-zone cache in globals: every
// call into it from this library holds this lock.
#pragma once

#include <mutex>

namespace tessel::calendar {
std::mutex& calLibicalMutex();
} // namespace tessel::calendar
