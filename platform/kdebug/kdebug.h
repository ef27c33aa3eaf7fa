// Kernel debug trace stand-in: trace codes with four arguments, recorded in
// this process (newest last, at most kMaxRecords) for tests and state dumps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessel::kdebug {

struct Record {
    uint32_t code = 0;
    uint64_t args[4] = {};
    double time = 0; // monotonic seconds
};

inline constexpr std::size_t kMaxRecords = 4096;

void trace(uint32_t code, uint64_t a1 = 0, uint64_t a2 = 0, uint64_t a3 = 0, uint64_t a4 = 0);
std::vector<Record> copyRecords();
void clearRecords();

} // namespace tessel::kdebug
