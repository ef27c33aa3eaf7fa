// The device's physical memory, as the kernel's host information gives it
// (on Linux: the page count times the page size). Tests set the answer
// instead, so that code sized by memory can be tried for any device.
#pragma once

#include <cstdint>
#include <optional>

namespace tessel::devicetraits {

// Bytes of physical memory; nullopt when the query fails.
std::optional<uint64_t> physicalMemorySize();
// What physicalMemorySize answers from now on in this process: `bytes`, or
// a failed query for 0. clearPhysicalMemoryForTesting asks the kernel again.
void setPhysicalMemoryForTesting(uint64_t bytes);
void clearPhysicalMemoryForTesting();

} // namespace tessel::devicetraits
