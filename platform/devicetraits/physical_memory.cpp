#include "platform/devicetraits/physical_memory.h"

#include <unistd.h>

#include <atomic>

namespace tessel::devicetraits {

namespace {

// 0: no test answer; UINT64_MAX: a failed query; else the bytes.
std::atomic<uint64_t> testAnswer{0};
constexpr uint64_t kFailed = UINT64_MAX;

} // namespace

std::optional<uint64_t> physicalMemorySize() {
    const uint64_t set = testAnswer.load();
    if (set == kFailed) return std::nullopt;
    if (set != 0) return set;
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return std::nullopt;
    return uint64_t(pages) * uint64_t(pageSize);
}

void setPhysicalMemoryForTesting(uint64_t bytes) { testAnswer.store(bytes == 0 ? kFailed : bytes); }

void clearPhysicalMemoryForTesting() { testAnswer.store(0); }

} // namespace tessel::devicetraits
