// What belongs to one test case of a process that runs many in one root.
#pragma once

#include <filesystem>
#include <string>

namespace tessel::testing {

// "<test root>/<name>.<n>", n counting the cases this process has run since
// the first that asked: the same directory throughout one case (a library
// opened again finds what it wrote), a new, empty one in the next, never what
// an earlier case left. Main thread (link tessel_test_case).
std::filesystem::path caseDirectory(const std::string& name);

} // namespace tessel::testing
