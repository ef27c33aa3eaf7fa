// The state-dump hook: registered sections, gathered on request or on a signal.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/paths.h"
#include "platform/base/process.h"
#include "platform/log/internal.h"
#include "platform/log/log.h"

namespace tessel::log {
namespace {

struct Section {
    StateHandlerToken token = 0;
    std::string title;
    StateHandler fn;
    bool removed = false;
    std::thread::id runningOn; // set while a dump calls it
};

struct Registry {
    std::mutex mutex;
    std::condition_variable idle; // a handler finished running
    std::vector<std::shared_ptr<Section>> sections;
    StateHandlerToken nextToken = 1;
    std::mutex dumpMutex; // one dump at a time, so a handler never runs twice at once
};

// Never destroyed: the dump thread may still be at work while the process exits.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

thread_local bool t_inDump = false;

std::string oneLine(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c == '\n' || c == '\r') c = ' ';
    return out;
}

// Signal handler -> dump thread.
std::atomic<int> g_dumpEventFd{-1};
std::mutex g_threadMutex;

extern "C" void onStateDumpSignal(int) {
    const int saved = errno;
    const int fd = g_dumpEventFd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const std::uint64_t one = 1;
        ssize_t ignored = ::write(fd, &one, sizeof one);
        (void)ignored;
    }
    errno = saved;
}

// The thread does not survive fork(); a child must install the signal again
// rather than wake its parent's thread through the shared eventfd.
void forgetDumpThreadInChild() {
    int fd = g_dumpEventFd.exchange(-1);
    if (fd >= 0) ::close(fd);
}

bool ensureDumpThread() {
    std::lock_guard<std::mutex> lock(g_threadMutex);
    if (g_dumpEventFd.load() >= 0) return true;
    static std::once_flag atforkOnce;
    std::call_once(atforkOnce, [] { ::pthread_atfork(nullptr, nullptr, forgetDumpThreadInChild); });

    int fd = ::eventfd(0, EFD_CLOEXEC);
    if (fd < 0) return false;
    // Block every signal in the dump thread so that it never takes a signal
    // meant for another thread (or one a signalfd waits for).
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    try {
        std::thread([fd] {
            for (;;) {
                std::uint64_t count = 0;
                ssize_t r = ::read(fd, &count, sizeof count);
                if (r < 0) {
                    if (errno == EINTR) continue;
                    return;
                }
                writeStateDump();
            }
        }).detach();
    } catch (...) {
        ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
        ::close(fd);
        return false;
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    g_dumpEventFd.store(fd);
    return true;
}

// Written beside and renamed into place, so a reader never sees half a dump.
std::filesystem::path writeDumpFile(const std::string& text) {
    std::filesystem::path dir = paths::logDir() / "statedump";
    if (!paths::ensureDirectory(dir)) return {};
    const std::string pid = std::to_string(::getpid());
    std::filesystem::path file = dir / (detail::fileSafeProcessName() + "-" + pid + ".txt");
    std::filesystem::path temp = file;
    temp += ".tmp." + std::to_string(::gettid());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return {};
    bool ok = detail::writeAll(fd, text.data(), text.size());
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(temp.c_str(), file.c_str()) != 0) {
        ::unlink(temp.c_str());
        return {};
    }
    return file;
}

} // namespace

StateHandlerToken registerStateHandler(std::string title, StateHandler fn) {
    if (!fn) return 0;
    auto section = std::make_shared<Section>();
    section->title = oneLine(title);
    section->fn = std::move(fn);
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    section->token = r.nextToken++;
    r.sections.push_back(section);
    return section->token;
}

void unregisterStateHandler(StateHandlerToken token) {
    if (token == 0) return;
    Registry& r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    std::shared_ptr<Section> section;
    for (auto it = r.sections.begin(); it != r.sections.end(); ++it) {
        if ((*it)->token == token) {
            section = *it;
            r.sections.erase(it);
            break;
        }
    }
    if (!section) return;
    section->removed = true;
    // A handler unregistering itself (or another section of the same dump)
    // must not wait for the dump it is part of.
    const auto self = std::this_thread::get_id();
    r.idle.wait(lock, [&] { return section->runningOn == std::thread::id() || section->runningOn == self; });
}

std::string collectStateDump() {
    if (t_inDump) return "State dump already in progress on this thread\n";
    Registry& r = registry();
    std::lock_guard<std::mutex> dumpLock(r.dumpMutex);
    t_inDump = true;
    struct Reset {
        ~Reset() { t_inDump = false; }
    } reset;

    std::vector<std::shared_ptr<Section>> snapshot;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        snapshot = r.sections;
    }

    std::string text = "State dump of " + detail::fileSafeProcessName() + " (pid " + std::to_string(::getpid()) + ")\n";
    const auto self = std::this_thread::get_id();
    for (const auto& section : snapshot) {
        {
            std::lock_guard<std::mutex> lock(r.mutex);
            if (section->removed) continue;
            section->runningOn = self;
        }
        std::string body;
        std::string failure;
        bool failed = false;
        try {
            body = section->fn();
        } catch (const std::exception& e) {
            failed = true;
            failure = e.what();
        } catch (...) {
            failed = true;
            failure = "unknown exception";
        }
        {
            std::lock_guard<std::mutex> lock(r.mutex);
            section->runningOn = std::thread::id();
        }
        r.idle.notify_all();

        text += "=== " + section->title + " ===";
        if (failed) {
            text += " FAILED\nsection failed: " + oneLine(failure) + "\n";
            continue;
        }
        text += "\n";
        text += body;
        if (!body.empty() && body.back() != '\n') text += "\n";
    }
    return text;
}

std::filesystem::path writeStateDump() {
    try {
        const std::string text = collectStateDump();

        const std::filesystem::path file = writeDumpFile(text);

        static const detail::Names* names = detail::intern("com.tessel.log", "StateDump");
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            std::string line = "StateDump";
            if (end > start) line += " " + text.substr(start, end - start);
            detail::emitMessage(names, Level::Default, line);
            start = end + 1;
        }
        return file;
    } catch (...) {
        return {};
    }
}

bool installStateDumpSignal(int signo) {
    if (signo <= 0 || signo == SIGKILL || signo == SIGSTOP) return false;
    if (!ensureDumpThread()) return false;
    struct sigaction sa {};
    sa.sa_handler = onStateDumpSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    return ::sigaction(signo, &sa, nullptr) == 0;
}

void requestStateDump() {
    if (!ensureDumpThread()) return;
    onStateDumpSignal(0);
}

} // namespace tessel::log
