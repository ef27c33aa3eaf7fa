// GoogleTest entry point for every suite: each test process gets its own
// TESSEL_ROOT in a fresh temporary directory, removed when it ends.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/base/paths.h"
#include "platform/testing/testing.h"

namespace tessel::testing {
namespace {
std::filesystem::path g_root;
}

const std::filesystem::path& testRoot() { return g_root; }

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

} // namespace tessel::testing

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    char tmpl[] = "/tmp/tessel-test-XXXXXX";
    char* dir = ::mkdtemp(tmpl);
    if (!dir) {
        perror("mkdtemp");
        return 2;
    }
    tessel::testing::g_root = dir;
    ::setenv("TESSEL_ROOT", dir, 1);
    tessel::paths::setRootForTesting(dir);
    int rc = RUN_ALL_TESTS();
    if (!::getenv("TESSEL_KEEP_ROOT")) {
        std::error_code ec;
        std::filesystem::remove_all(tessel::testing::g_root, ec);
    }
    return rc;
}
