// Support shared by the test suites.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace tessel::testing {

// The fresh TESSEL_ROOT this test process runs in.
const std::filesystem::path& testRoot();

// Polls `condition` until it holds or `timeout` passes. For conditions
// another process or thread makes true; code on a run loop should use
// RunLoop::runUntil instead.
bool waitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Reads a whole file; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);

} // namespace tessel::testing
