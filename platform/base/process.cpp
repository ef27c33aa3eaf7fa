#include "platform/base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "platform/base/paths.h"

namespace tessel::process {
namespace fs = std::filesystem;

namespace {
// Never destroyed: log calls from static destructors still read the name.
std::mutex& nameMutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::string& nameStorage() {
    static auto* s = new std::string;
    return *s;
}
std::atomic<std::uint64_t> g_nameChanges{0};
} // namespace

std::string userName() {
    if (const passwd* pw = ::getpwuid(::geteuid())) return pw->pw_name;
    return std::to_string(::geteuid());
}

std::string name() {
    std::lock_guard<std::mutex> lock(nameMutex());
    std::string& n = nameStorage();
    if (n.empty()) {
        std::error_code ec;
        fs::path self = fs::read_symlink("/proc/self/exe", ec);
        n = ec ? std::string("unknown") : self.filename().string();
    }
    return n;
}

void setName(std::string n) {
    std::lock_guard<std::mutex> lock(nameMutex());
    nameStorage() = std::move(n);
    g_nameChanges.fetch_add(1, std::memory_order_release);
}

std::uint64_t nameChanges() { return g_nameChanges.load(std::memory_order_acquire); }

namespace {

// The fields of /proc/<pid>/stat from the state (field 3) on. The command
// name before them may hold spaces and parentheses; fields resume after
// the last ')'.
std::optional<std::vector<std::string>> statFields(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 > line.size()) return std::nullopt;
    std::istringstream rest(line.substr(close + 2));
    std::vector<std::string> fields;
    for (std::string f; rest >> f;) fields.push_back(std::move(f));
    return fields;
}

// Field `n` (numbered as in proc(5)) as a number.
template <class T>
std::optional<T> statNumber(const std::vector<std::string>& fields, size_t n) {
    if (n < 3 || n - 3 >= fields.size()) return std::nullopt;
    try {
        return static_cast<T>(std::stoull(fields[n - 3]));
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

std::optional<unsigned long long> startTime(pid_t pid) {
    auto fields = statFields(pid);
    if (!fields) return std::nullopt;
    return statNumber<unsigned long long>(*fields, 22);
}

std::optional<pid_t> parentOf(pid_t pid) {
    auto fields = statFields(pid);
    if (!fields) return std::nullopt;
    return statNumber<pid_t>(*fields, 4);
}

bool isAlive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

bool isRunning(pid_t pid) {
    auto fields = statFields(pid);
    if (!fields || fields->empty()) return false;
    const std::string& state = (*fields)[0];
    // A process being torn down has PF_EXITING in its flags (field 9) before
    // it closes its descriptors, and long before it is a zombie.
    constexpr unsigned long kExiting = 0x4;
    auto flags = statNumber<unsigned long>(*fields, 9);
    return flags && state != "Z" && state != "X" && state != "x" && !(*flags & kExiting);
}

bool spawnDetached(const fs::path& program, const std::vector<std::string>& args) {
    std::vector<std::string> argvStore;
    argvStore.push_back(program.string());
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Closed by the program's exec: until then it is not yet the program
    // (what it was started with, TESSEL_TEST_OWNER among it, is not what
    // /proc shows), so the caller waits for that. A failed exec writes a byte.
    int started[2];
    if (::pipe2(started, O_CLOEXEC) != 0) return false;
    pid_t child = ::fork();
    if (child < 0) {
        ::close(started[0]);
        ::close(started[1]);
        return false;
    }
    if (child == 0) {
        // Only async-signal-safe calls from here on: the parent may be threaded.
        ::setsid();
        pid_t grandchild = ::fork();
        if (grandchild != 0) {
            ::close(started[1]);
            char failed;
            ssize_t n;
            while ((n = ::read(started[0], &failed, 1)) < 0 && errno == EINTR) {}
            ::_exit(grandchild < 0 || n != 0 ? 1 : 0);
        }
        ::close(started[0]);
        int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
            if (devnull > 2) ::close(devnull);
        }
        // A daemon keeps none of its starter's descriptors: an inherited pipe
        // end would keep the starter's reader (a test harness, a shell) from
        // ever seeing end of file. The exec closes the last one.
        const unsigned kept = unsigned(started[1]);
        if (kept > 3 && ::close_range(3, kept - 1, 0) != 0)
            for (unsigned fd = 3; fd < kept; ++fd) ::close(int(fd));
        if (::close_range(kept + 1, ~0U, 0) != 0)
            for (unsigned fd = kept + 1; fd < 1024; ++fd) ::close(int(fd));
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execv(argv[0], argv.data());
        (void)!::write(int(kept), "x", 1);
        ::_exit(127);
    }
    ::close(started[0]);
    ::close(started[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

namespace {

sigset_t stopSignals() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    return stop;
}

} // namespace

void blockStopSignals() {
    const sigset_t stop = stopSignals();
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
}

void waitForStop() {
    const sigset_t stop = stopSignals();
    const auto root = paths::root();
    struct stat st;
    for (;;) {
        timespec wait{1, 0};
        const int signo = ::sigtimedwait(&stop, nullptr, &wait);
        if (signo == SIGTERM || signo == SIGINT) return;
        if (::stat(root.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return;
    }
}

void endWithTestOwner() {
    const char* owner = ::getenv(kTestOwnerVariable);
    if (!owner || !*owner) return;
    pid_t pid = 0;
    try {
        std::size_t used = 0;
        pid = static_cast<pid_t>(std::stol(owner, &used));
        if (used != std::strlen(owner) || pid <= 0) return;
    } catch (...) {
        return;
    }
    static std::once_flag once;
    std::call_once(once, [pid] {
        const int fd = int(::syscall(SYS_pidfd_open, pid, 0));
        if (fd < 0) {
            if (errno == ESRCH) ::kill(::getpid(), SIGTERM); // gone before we looked
            return;
        }
        std::thread([fd] {
            // Signals are for the daemon's own threads.
            sigset_t all;
            sigfillset(&all);
            ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
            pollfd p{fd, POLLIN, 0};
            while (::poll(&p, 1, -1) < 0 && errno == EINTR) {}
            ::close(fd);
            ::kill(::getpid(), SIGTERM);
        }).detach();
    });
}

UniqueFd tryLockFile(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!fd) return {};
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return {};
    return fd;
}

UniqueFd tryLockFileAsHolder(const fs::path& path, pid_t* holder) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!fd) {
        if (holder) *holder = -1;
        return {};
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        const int lockError = errno;
        if (holder) {
            char text[32] = {};
            const ssize_t n = ::pread(fd.get(), text, sizeof text - 1, 0);
            long pid = n > 0 ? std::strtol(text, nullptr, 10) : 0;
            *holder = pid > 0 && pid <= std::numeric_limits<pid_t>::max() ? pid_t(pid) : 0;
        }
        errno = lockError;
        return {};
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd.get(), 0) != 0 || ::pwrite(fd.get(), pid.data(), pid.size(), 0) < 0) {
        // Only informational; the lock itself is what matters.
    }
    return fd;
}

int runRootHub(int argc, char** argv, const char* program, const char* lockName, const char* socketName,
               const std::function<std::shared_ptr<void>(const fs::path& socket)>& start) {
    if (!paths::takeRootArgument(argc, argv, program)) return 2;
    ::signal(SIGPIPE, SIG_IGN);
    // The signals that end the hub are taken by waitForStop below, on
    // every thread.
    blockStopSignals();
    setName(program);
    endWithTestOwner();

    const fs::path root = paths::root();
    struct stat st;
    if (::stat(root.c_str(), &st) != 0) return 0; // nothing to serve
    const fs::path run = paths::runDir();
    if (!paths::ensureDirectory(run)) return 0;
    UniqueFd lock = tryLockFileAsHolder(run / lockName);
    if (!lock) return 0; // another hub serves this root
    auto hub = start(run / socketName);
    if (!hub) {
        std::fprintf(stderr, "%s: cannot listen: %s\n", program, std::strerror(errno));
        return 1;
    }
    // Hubs of finished tests end with their root.
    waitForStop();
    hub.reset();
    std::error_code ec;
    fs::remove(run / socketName, ec);
    return 0;
}

} // namespace tessel::process
