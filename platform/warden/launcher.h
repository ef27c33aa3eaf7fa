// wardend: the service launcher. Private to platform/warden (the program is
// a thin main over this).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tessel::warden::launcher {

// One launch description.
struct JobSpec {
    std::string label;
    std::filesystem::path program;
    std::vector<std::string> arguments; // argv, argv[0] included
    std::vector<std::pair<std::string, std::string>> environment;
    std::vector<std::string> services;  // declared names
    bool keepAlive = false;
    bool runAtLoad = false;
};

// Reads one description; false (with `error` set) when it is unusable.
bool parseJob(const std::filesystem::path& file, JobSpec* job, std::string* error);

// Every description of `dirs`, earlier directories first: a label or a
// service name already taken by an earlier job is dropped from later ones.
std::vector<JobSpec> loadJobs(const std::vector<std::filesystem::path>& dirs);

// Whether `pid` is `ancestor` or one of its descendants.
bool isSelfOrDescendant(pid_t pid, pid_t ancestor);

// Runs the launcher until SIGTERM (and SIGINT), or until TESSEL_ROOT goes
// away. Returns the exit status.
int run(bool foreground);

} // namespace tessel::warden::launcher
