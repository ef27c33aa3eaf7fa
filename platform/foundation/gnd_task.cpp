#include "platform/foundation/gnd_task.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/base/paths.h"

extern char** environ;

namespace tessel::gnd {

std::shared_ptr<GndTask> GndTask::create() { return std::shared_ptr<GndTask>(new GndTask()); }

GndTask::~GndTask() {
    // A child that was launched and never waited for is reaped here, so
    // that none is left a zombie.
    std::lock_guard lock(mutex_);
    if (pid_ > 0 && !reaped_) {
        int status = 0;
        ::waitpid(pid_, &status, WNOHANG);
    }
}

std::filesystem::path GndTask::systemPath(const std::string& launchPath) {
    std::filesystem::path path(launchPath);
    if (path.is_absolute()) return paths::root() / path.relative_path();
    return path;
}

void GndTask::launch() {
    if (launchPath_.empty()) throw GndTaskException("no launch path");
    if (pid_ != 0) throw GndTaskException("task already launched");

    const std::string program = systemPath(launchPath_).string();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(launchPath_.c_str()));
    for (auto& a : arguments_) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    auto redirect = [&](int fd, int target, int flags) {
        if (fd >= 0)
            posix_spawn_file_actions_adddup2(&actions, fd, target);
        else
            posix_spawn_file_actions_addopen(&actions, target, "/dev/null", flags, 0);
    };
    redirect(stdin_, STDIN_FILENO, O_RDONLY);
    redirect(stdout_, STDOUT_FILENO, O_WRONLY);
    redirect(stderr_, STDERR_FILENO, O_WRONLY);

    // A terminal given as output becomes the child's controlling terminal
    // only with a session of its own; a process group of its own is
    // enough to keep our signals apart from it.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigfillset(&defaults);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);

    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) throw GndTaskException("cannot launch " + program + ": " + std::strerror(rc));
    std::lock_guard lock(mutex_);
    pid_ = pid;
}

bool GndTask::isRunning() const {
    std::lock_guard lock(mutex_);
    return pid_ > 0 && !reaped_;
}

void GndTask::waitUntilExit() {
    if (pid_ <= 0) throw GndTaskException("task not launched");
    {
        std::lock_guard lock(mutex_);
        if (reaped_) return;
    }
    // Wait without reaping first, so that sendSignal() never reaches a
    // process that took over the id.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
        if (errno != EINTR) throw GndTaskException(std::string("waitid: ") + std::strerror(errno));
    }
    std::lock_guard lock(mutex_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) throw GndTaskException(std::string("waitpid: ") + std::strerror(errno));
    }
    reaped_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

int GndTask::terminationStatus() const {
    std::lock_guard lock(mutex_);
    return status_;
}

bool GndTask::sendSignal(int signo) {
    std::lock_guard lock(mutex_);
    if (pid_ <= 0 || reaped_) return false;
    return ::kill(pid_, signo) == 0;
}

} // namespace tessel::gnd
