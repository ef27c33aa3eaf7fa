// The display back-end shell's stand-in: at boot it loads its plug-in
// bundles, and then runs the alternate system application that one of them
// activated, or else the home-screen shell (when one is given).
//
//   reardeckhost --plugins DIR [--application ID=PROGRAM]... [--home-screen PROGRAM]
//
// Plug-ins are the *.so files of the plug-in directory (symbolic links are
// followed), loaded in name order. PROGRAM is a name in the system's
// program directory or a path. The host waits for the application it
// started and exits with its status; a stop signal is passed on to it, and
// one that comes before it starts keeps it from starting.
#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/paths.h"
#include "platform/log/log.h"
#include "platform/reardeck/reardeck_user_events.h"
#include "platform/reardeck/reardeck.h"
#include "platform/reardeck/reardeck_alternate_system_app.h"
#include "platform/reardeck/reardeck_plugin.h"

extern char** environ;

using namespace tessel;

namespace {

const log::Logger kLog("com.corvex.reardeck", "host");

std::atomic<pid_t> gChild{0};
// The stop signal that came, kept also once it was passed on: a plug-in's
// thread may take it while the main thread holds the stop signals back
// around the start, before the child is named.
std::atomic<int> gStop{0};
static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

void forwardSignal(int sig) {
    // Noted first, then passed on: either the handler sees the child named
    // or the start sees the stop (and passes it on itself).
    gStop = sig;
    if (const pid_t child = gChild; child > 0) ::kill(child, sig);
}

int usage() {
    std::fprintf(stderr,
                 "usage: reardeckhost --plugins DIR [--application ID=PROGRAM]... "
                 "[--home-screen PROGRAM]\n");
    return 2;
}

std::filesystem::path programPath(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    return paths::program(program);
}

// Runs the program and waits for it; its exit status (128 + signal when it
// was killed), 127 when it could not be started. After a stop that came
// while the plug-ins loaded it starts nothing (128 + that signal).
int runProgram(const std::filesystem::path& program) {
    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};
    // The stop signals wait while the child is started and named, so that
    // one coming meanwhile is passed on to it rather than lost.
    sigset_t stop, previous;
    ::sigemptyset(&stop);
    ::sigaddset(&stop, SIGTERM);
    ::sigaddset(&stop, SIGINT);
    ::sigprocmask(SIG_BLOCK, &stop, &previous);
    if (gStop) {
        const int sig = gStop;
        ::sigprocmask(SIG_SETMASK, &previous, nullptr);
        kLog.notice("Stopped (signal %d) before %{public}s started", sig, path.c_str());
        return 128 + sig;
    }
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    ::posix_spawnattr_setsigmask(&attributes, &previous);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, path.c_str(), nullptr, &attributes, argv, environ);
    ::posix_spawnattr_destroy(&attributes);
    if (rc == 0) {
        gChild = pid;
        if (const int sig = gStop) ::kill(pid, sig);
    }
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (rc != 0) {
        kLog.error("Could not start %{public}s: %{public}s", path.c_str(), std::strerror(rc));
        return 127;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    gChild = 0;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    std::filesystem::path pluginDir;
    std::map<std::string, std::string> applications;
    std::string homeScreen;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--plugins" && i + 1 < argc) {
            pluginDir = argv[++i];
        } else if (a == "--application" && i + 1 < argc) {
            std::string entry = argv[++i];
            auto eq = entry.find('=');
            if (eq == std::string::npos || eq == 0 || eq + 1 == entry.size()) return usage();
            applications[entry.substr(0, eq)] = entry.substr(eq + 1);
        } else if (a == "--home-screen" && i + 1 < argc) {
            homeScreen = argv[++i];
        } else {
            return usage();
        }
    }
    if (pluginDir.empty()) return usage();

    struct sigaction sa {};
    sa.sa_handler = forwardSignal;
    ::sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);

    // Each boot decides afresh.
    reardeck::resetAlternateSystemApplication();

    std::vector<std::filesystem::path> bundles;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(pluginDir, ec)) {
        if (e.path().extension() == ".so") bundles.push_back(e.path());
    }
    std::sort(bundles.begin(), bundles.end());
    std::vector<std::unique_ptr<reardeck::PlugInBundleController>> controllers;
    for (const auto& bundle : bundles) {
        void* handle = ::dlopen(bundle.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            kLog.error("Could not load plug-in %{public}s: %{public}s", bundle.c_str(), ::dlerror());
            continue;
        }
        auto create = reinterpret_cast<reardeck::PlugInCreateFunction>(::dlsym(handle, reardeck::kReardeckPlugInEntrySymbol));
        if (!create) {
            kLog.error("Plug-in %{public}s has no principal class", bundle.c_str());
            continue;
        }
        kLog.notice("Loaded plug-in %{public}s", bundle.filename().c_str());
        controllers.emplace_back(create());
    }

    // Read from the record, not this process's memory: a bundle may carry
    // its own copy of the library.
    auto alternate = reardeck::copyRecordedAlternateSystemApplication();
    if (alternate) {
        auto it = applications.find(*alternate);
        if (it == applications.end()) {
            kLog.error("No program for the alternate system application %{public}s", alternate->c_str());
            return 1;
        }
        kLog.notice("Running the alternate system application %{public}s", alternate->c_str());
        (void)reardeck::setApplicationState(*alternate, reardeck::kApplicationStateForegroundRunning);
        // The display is up and the system application starting: from now
        // on it may set the idle timer.
        (void)reardeck::announceSafeToResetIdleTimer();
        int status = runProgram(programPath(it->second));
        (void)reardeck::setApplicationState(*alternate, reardeck::kApplicationStateTerminated);
        kLog.notice("Alternate system application %{public}s ended with %d", alternate->c_str(), status);
        return status;
    }
    if (homeScreen.empty()) {
        kLog.notice("No alternate system application: the home-screen shell runs (none given)");
        return 0;
    }
    kLog.notice("Running the home-screen shell");
    return runProgram(programPath(homeScreen));
}
