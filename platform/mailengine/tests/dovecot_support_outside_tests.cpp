// What the test server support takes from a test program, for the programs
// that run it outside one (benchmarks, the demo): its files go under the
// process's own root, which such a program sets before it starts a server.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/base/paths.h"

namespace tessel::testing {
const std::filesystem::path& testRoot() { return paths::root(); }
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::fstream::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}
} // namespace tessel::testing
