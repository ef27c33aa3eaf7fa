// Memory as the benchmark programs read it from /proc/self/status.
#pragma once

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace tessel::bench {

// A "Vm…:" line of /proc/self/status in bytes (0 when absent).
inline double statusBytes(const char* key) {
    std::ifstream status("/proc/self/status");
    const std::string prefix = std::string(key) + ":";
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0) return std::strtod(line.c_str() + prefix.size(), nullptr) * 1024.0;
    return 0;
}

// What the process holds resident now, freed memory given back first.
inline double residentBytes() {
    ::malloc_trim(0);
    return statusBytes("VmRSS");
}

// A memory row of the benchmark table: what the structures hold resident
// beside the size of the data they were made from. The benchmark is
// labelled "memory" with its goal (for example "goal <= 3x" of its data)
// and reports both counters.
inline void reportResident(benchmark::State& state, double resident, double dataBytes, const std::string& goal) {
    state.SetLabel("memory; " + goal);
    state.counters["resident_bytes"] = benchmark::Counter(resident, benchmark::Counter::kDefaults, benchmark::Counter::kIs1024);
    state.counters["data_bytes"] = benchmark::Counter(dataBytes, benchmark::Counter::kDefaults, benchmark::Counter::kIs1024);
}

} // namespace tessel::bench
