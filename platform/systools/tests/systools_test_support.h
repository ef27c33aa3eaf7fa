// Running an installed tool as the system runs it: by its platform path
// below the root, with the root's environment.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/foundation/gnd_task.h"

namespace tessel::systools {

struct Ran {
    std::string out;
    int status = -1;
};
inline Ran runInstalled(const std::string& platformPath, std::vector<std::string> args) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    auto task = gnd::GndTask::create();
    task->setLaunchPath(platformPath);
    task->setArguments(std::move(args));
    task->setStandardOutput(fds[1]);
    task->launch();
    ::close(fds[1]);
    Ran ran;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) ran.out.append(buf, size_t(n));
    ::close(fds[0]);
    task->waitUntilExit();
    ran.status = task->terminationStatus();
    return ran;
}

// A scratch root below this test's where `name` is a file, so nothing can
// be made in a folder of that name.
inline std::filesystem::path rootWithFileFor(const std::filesystem::path& base, const std::string& name) {
    const auto root = base / ("blocked-" + name);
    std::filesystem::create_directories(root);
    std::ofstream(root / name) << "not a folder\n";
    return root;
}

} // namespace tessel::systools
