#include "platform/warden/launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <dirent.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <unordered_map>

#include "platform/base/paths.h"
#include "platform/base/process.h"
#include "platform/base/unix_socket.h"
#include "platform/log/log.h"
#include "platform/primlib/plist.h"
#include "platform/warden/protocol.h"
#include "platform/warden/warden.h"

extern char** environ;

namespace tessel::warden::launcher {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using detail::isValidName;

namespace {
const log::Logger kLog("com.corvex.warden", "Launcher");

constexpr auto kThrottle = std::chrono::seconds(1);       // least time between two starts of one job
constexpr auto kStopGrace = std::chrono::seconds(5);      // SIGTERM to SIGKILL
constexpr auto kClientIdle = std::chrono::seconds(10);    // a control client that never asks is dropped
using detail::kServiceBacklog;

fs::path resolveProgram(const std::string& p) {
    if (p.empty()) return {};
    if (p[0] == '/') return fs::path(p);
    if (p.find('/') == std::string::npos) return paths::program(p);
    return {}; // relative paths would depend on wardend's working directory
}

} // namespace

bool parseJob(const fs::path& file, JobSpec* job, std::string* error) {
    auto read = prim::readPlistFile(file);
    if (!read) {
        *error = read.error()->description();
        return false;
    }
    auto dict = prim::cast<prim::Dictionary>(read.value());
    if (!dict) {
        *error = "not a dictionary";
        return false;
    }
    JobSpec j;
    auto label = dict->getString("Label");
    if (!label || label->empty()) {
        *error = "no Label";
        return false;
    }
    j.label = *label;
    if (auto args = dict->getArray("ProgramArguments")) {
        for (auto& v : *args) {
            auto s = prim::cast<prim::String>(v);
            if (!s) {
                *error = "ProgramArguments holds a non-string";
                return false;
            }
            j.arguments.push_back(s->value());
        }
    }
    std::string program;
    if (auto p = dict->getString("Program"))
        program = *p;
    else if (!j.arguments.empty())
        program = j.arguments[0];
    j.program = resolveProgram(program);
    if (j.program.empty()) {
        *error = "no usable Program";
        return false;
    }
    if (j.arguments.empty()) j.arguments.push_back(program);
    if (auto env = dict->getDict("EnvironmentVariables")) {
        for (auto& e : *env) {
            auto k = prim::cast<prim::String>(e.key);
            auto v = prim::cast<prim::String>(e.value);
            if (!k || !v || k->value().empty() || k->value().find('=') != std::string::npos) {
                *error = "bad EnvironmentVariables entry";
                return false;
            }
            j.environment.emplace_back(k->value(), v->value());
        }
    }
    if (auto services = dict->getDict("MachServices")) {
        for (auto& e : *services) {
            auto k = prim::cast<prim::String>(e.key);
            if (!k || !isValidName(k->value())) {
                *error = "bad MachServices name";
                return false;
            }
            auto b = prim::cast<prim::Boolean>(e.value);
            if (b && !b->value()) continue; // declared false: not a service
            j.services.push_back(k->value());
        }
    }
    if (auto v = dict->get("KeepAlive")) {
        if (auto b = prim::cast<prim::Boolean>(v))
            j.keepAlive = b->value();
        else
            j.keepAlive = prim::cast<prim::Dictionary>(v) != nullptr; // conditions are taken as "always"
    }
    j.runAtLoad = dict->getBool("RunAtLoad").value_or(false);
    *job = std::move(j);
    return true;
}

std::vector<JobSpec> loadJobs(const std::vector<fs::path>& dirs) {
    std::vector<JobSpec> jobs;
    std::set<std::string> labels, names;
    for (const auto& dir : dirs) {
        std::error_code ec;
        std::vector<fs::path> files;
        for (auto& e : fs::directory_iterator(dir, ec))
            if (e.path().extension() == ".plist") files.push_back(e.path());
        std::sort(files.begin(), files.end());
        for (auto& f : files) {
            JobSpec j;
            std::string error;
            if (!parseJob(f, &j, &error)) {
                kLog.error("ignoring %{public}s: %{public}s", f.string(), error);
                continue;
            }
            if (labels.count(j.label)) {
                kLog.info("ignoring %{public}s: label %{public}s is taken", f.string(), j.label);
                continue;
            }
            std::vector<std::string> kept;
            for (auto& s : j.services) {
                if (names.insert(s).second)
                    kept.push_back(s);
                else
                    kLog.info("%{public}s: service %{public}s is declared earlier", j.label, s);
            }
            j.services = std::move(kept);
            labels.insert(j.label);
            jobs.push_back(std::move(j));
        }
    }
    return jobs;
}

bool isSelfOrDescendant(pid_t pid, pid_t ancestor) {
    if (pid <= 0 || ancestor <= 0) return false;
    for (int depth = 0; depth < 64 && pid > 1; ++depth) {
        if (pid == ancestor) return true;
        auto parent = process::parentOf(pid);
        if (!parent) return false;
        pid = *parent;
    }
    return pid == ancestor;
}

namespace {

struct Job {
    JobSpec spec;
    pid_t pid = 0;
    UniqueFd pidfd;
    uint64_t pidTag = 0;
    Clock::time_point lastStart{};
    bool startPending = false;
};

struct Service {
    std::string name;
    int job = -1;        // index of the declaring job, -1 for a name checked in on the fly
    UniqueFd listener;   // declared names: wardend's own copy, for ever
    uint64_t listenerTag = 0;
    bool watching = false;
    pid_t holder = 0;    // the process that checked it in
    unsigned long long holderStart = 0;
    UniqueFd holderPidfd; // names checked in on the fly: freed when the holder ends
    uint64_t holderTag = 0;
    fs::path path;
    ino_t inode = 0;
};

class Launcher {
public:
    int run(bool foreground);

private:
    using Handler = std::function<void(uint32_t events)>;
    uint64_t watch(int fd, uint32_t events, Handler h);
    void unwatch(uint64_t tag, int fd);

    bool setUp();
    void loadServices();
    void armService(Service& s, bool on);
    // Closes the connections waiting on a service whose owner ended.
    void dropWaitingConnections(Service& s);
    void startJob(size_t index);
    void jobEnded(size_t index);
    void onControl();
    void onClient(int fd);
    void answer(int fd, int32_t status, int passFd = -1);
    int32_t checkIn(const std::string& name, pid_t peer, int* passFd, UniqueFd* created);
    int32_t lookUp(const std::string& name);
    int32_t running(const std::string& name);
    void await(int fd, const std::string& name);
    void answerAwaiting(const std::string& name, int32_t status);
    bool holderAlive(const Service& s) const;
    void freeDynamic(const std::string& name);
    void tick();
    // Stopping: SIGTERM to every job, the loop goes on serving (a daemon
    // that asks for a service on its way out hears at once that nothing
    // starts), then SIGTERM to the helpers the jobs left behind, SIGKILL to
    // whatever is left when the grace time is over.
    void beginStop();
    bool stopStep();
    void finishStop();
    void reapChildren();
    std::vector<pid_t> children() const;
    bool anyJobRunning() const;
    Clock::time_point stopDeadline_{};
    std::set<pid_t> helpersSignalled_;

    UniqueFd epfd_, control_, signals_, timer_, lock_;
    std::unordered_map<uint64_t, Handler> handlers_;
    uint64_t nextTag_ = 1;
    std::vector<Job> jobs_;
    std::map<std::string, Service> services_;
    struct Client {
        UniqueFd fd;
        uint64_t tag = 0;
        Clock::time_point since;
        std::string awaiting; // a kOpAwait for this service, not yet answered
        std::string checkedIn; // checked in this name: waiting for the owner's acknowledgement
        bool nextRun = false;  // asked while the run that had checked the name in was ending
    };
    std::unordered_map<int, Client> clients_;
    bool stopping_ = false;
    Clock::time_point lastRootCheck_{};
    // Paths below the root, made once at start: the paths:: helpers would
    // make their directories again, even after the root went away.
    fs::path controlPath_, pidPath_, servicesDir_, logDir_;
    fs::path servicePath(const std::string& name) const { return servicesDir_ / detail::serviceSocketName(name); }
    // Once TESSEL_ROOT is gone nothing may create paths below it again
    // (paths:: helpers make their directories), so every path-making step
    // asks first.
    bool rootGone();
};

uint64_t Launcher::watch(int fd, uint32_t events, Handler h) {
    uint64_t tag = nextTag_++;
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = tag;
    if (::epoll_ctl(epfd_.get(), EPOLL_CTL_ADD, fd, &ev) != 0) {
        kLog.error("cannot watch descriptor %d: errno %d", fd, errno);
        return 0;
    }
    handlers_[tag] = std::move(h);
    return tag;
}

void Launcher::unwatch(uint64_t tag, int fd) {
    if (!tag) return;
    if (fd >= 0) ::epoll_ctl(epfd_.get(), EPOLL_CTL_DEL, fd, nullptr);
    handlers_.erase(tag);
}

bool Launcher::setUp() {
    lock_ = process::tryLockFile(detail::instanceLockPath());
    if (!lock_) {
        kLog.info("another wardend serves %{public}s", paths::root().string());
        return false;
    }
    controlPath_ = detail::controlSocketPath();
    pidPath_ = paths::runDir() / "warden.pid";
    servicesDir_ = detail::servicesDir();
    logDir_ = paths::logDir();
    // The stop signals are taken through the signal descriptor, and held
    // from before the pid is published: a SIGTERM sent as soon as the pid
    // file names us must stop us in order, not kill us.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
    {
        // For tools and tests that need to signal wardend.
        std::ofstream pid(pidPath_, std::fstream::trunc);
        pid << ::getpid() << "\n";
    }
    epfd_.reset(::epoll_create1(EPOLL_CLOEXEC));
    // Helpers the jobs start detached (the notification hub, the simulated
    // air) become wardend's children, so that they end with the system.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    ::signal(SIGPIPE, SIG_IGN);
    signals_.reset(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    process::endWithTestOwner();
    timer_.reset(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
    itimerspec its{};
    its.it_interval.tv_nsec = 250 * 1000 * 1000;
    its.it_value.tv_nsec = 250 * 1000 * 1000;
    ::timerfd_settime(timer_.get(), 0, &its, nullptr);
    control_ = detail::listenSeqpacket(controlPath_, 256);
    if (!epfd_ || !signals_ || !timer_ || !control_) {
        kLog.error("cannot set up: errno %d", errno);
        return false;
    }
    watch(control_.get(), EPOLLIN, [this](uint32_t) { onControl(); });
    watch(signals_.get(), EPOLLIN, [this](uint32_t) {
        signalfd_siginfo si;
        while (::read(signals_.get(), &si, sizeof si) == sizeof si) {
            if (si.ssi_signo == SIGHUP) continue;
            if (si.ssi_signo == SIGCHLD) {
                reapChildren();
                continue;
            }
            if (!stopping_) kLog.notice("signal %u: stopping", si.ssi_signo);
            stopping_ = true;
        }
    });
    watch(timer_.get(), EPOLLIN, [this](uint32_t) {
        uint64_t n;
        (void)!::read(timer_.get(), &n, sizeof n);
        tick();
    });
    return true;
}

void Launcher::loadServices() {
    std::vector<fs::path> dirs = {paths::root() / "System/Library/LaunchDaemons",
                                  (paths::binDir() / "../share/tessel/LaunchDaemons").lexically_normal()};
    for (auto& spec : loadJobs(dirs)) {
        Job j;
        j.spec = std::move(spec);
        jobs_.push_back(std::move(j));
    }
    for (size_t i = 0; i < jobs_.size(); ++i) {
        for (auto& name : jobs_[i].spec.services) {
            if (rootGone()) return;
            Service s;
            s.name = name;
            s.job = int(i);
            s.path = servicePath(name);
            s.listener = detail::listenSeqpacket(s.path, kServiceBacklog);
            if (!s.listener) {
                kLog.error("%{public}s: cannot listen for %{public}s: errno %d", jobs_[i].spec.label, name, errno);
                continue;
            }
            auto [it, inserted] = services_.emplace(name, std::move(s));
            armService(it->second, true);
        }
        kLog.info("job %{public}s: %zu services, keep alive %d, run at load %d", jobs_[i].spec.label,
                  jobs_[i].spec.services.size(), jobs_[i].spec.keepAlive, jobs_[i].spec.runAtLoad);
    }
    for (size_t i = 0; i < jobs_.size(); ++i)
        if (jobs_[i].spec.runAtLoad || jobs_[i].spec.keepAlive) startJob(i);
}

void Launcher::armService(Service& s, bool on) {
    if (on == s.watching || !s.listener) return;
    if (on) {
        std::string name = s.name;
        s.listenerTag = watch(s.listener.get(), EPOLLIN, [this, name](uint32_t) {
            // A connection waits and nobody serves it: start the job.
            auto it = services_.find(name);
            if (it == services_.end()) return;
            armService(it->second, false);
            kLog.info("connection for %{public}s: starting on demand", name);
            startJob(size_t(it->second.job));
        });
        s.watching = s.listenerTag != 0;
    } else {
        unwatch(s.listenerTag, s.listener.get());
        s.listenerTag = 0;
        s.watching = false;
    }
}

void Launcher::startJob(size_t index) {
    Job& job = jobs_[index];
    if (job.pid || stopping_ || rootGone()) return;
    auto now = Clock::now();
    if (job.lastStart != Clock::time_point{} && now < job.lastStart + kThrottle) {
        job.startPending = true; // tick() starts it once the throttle allows
        return;
    }
    job.startPending = false;
    const JobSpec& spec = job.spec;

    // Everything the child needs is built before fork: after it, only
    // async-signal-safe calls.
    std::vector<std::string> argStore = spec.arguments;
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) {
        std::string_view kv(*e);
        auto eq = kv.find('=');
        std::string_view key = kv.substr(0, eq);
        bool replaced = std::any_of(spec.environment.begin(), spec.environment.end(),
                                    [&](const auto& p) { return p.first == key; });
        if (!replaced) envStore.emplace_back(kv);
    }
    for (auto& [k, v] : spec.environment) envStore.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = spec.program.string();
    fs::path out = logDir_ / (spec.label + ".out");
    UniqueFd outFd(::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    UniqueFd nullFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));

    job.lastStart = now;
    pid_t pid = ::fork();
    if (pid < 0) {
        kLog.error("job %{public}s: fork failed: errno %d", spec.label, errno);
        job.startPending = true;
        return;
    }
    if (pid == 0) {
        ::setpgid(0, 0);
        if (nullFd) ::dup2(nullFd.get(), 0);
        if (outFd) {
            ::dup2(outFd.get(), 1);
            ::dup2(outFd.get(), 2);
        }
        ::close_range(3, ~0u, 0);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        ::execve(program.c_str(), argv.data(), envp.data());
        const char msg[] = "wardend: exec failed\n";
        (void)!::write(2, msg, sizeof msg - 1);
        ::_exit(127);
    }
    ::setpgid(pid, pid); // also in the parent, so a signal to the group cannot race the child
    job.pid = pid;
    job.pidfd.reset(int(::syscall(SYS_pidfd_open, pid, 0)));
    if (job.pidfd) {
        ::fcntl(job.pidfd.get(), F_SETFD, FD_CLOEXEC);
        job.pidTag = watch(job.pidfd.get(), EPOLLIN, [this, index](uint32_t) { jobEnded(index); });
    }
    kLog.notice("started %{public}s (pid %d): %{public}s", spec.label, pid, program);
    // While it runs, it serves its names: connections wait in the backlog.
    for (auto& name : spec.services)
        if (auto it = services_.find(name); it != services_.end()) armService(it->second, false);
}

void Launcher::jobEnded(size_t index) {
    Job& job = jobs_[index];
    if (!job.pid) return;
    int status = 0;
    pid_t r = ::waitpid(job.pid, &status, WNOHANG);
    if (r == 0) return;
    if (WIFEXITED(status))
        kLog.notice("%{public}s (pid %d) exited with status %d", job.spec.label, job.pid, WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        kLog.notice("%{public}s (pid %d) ended by signal %d", job.spec.label, job.pid, WTERMSIG(status));
    unwatch(job.pidTag, job.pidfd.get());
    job.pidTag = 0;
    job.pidfd.reset();
    job.pid = 0;
    if (stopping_) {
        // Nothing starts again: whoever waits for these names hears so now.
        for (auto& name : job.spec.services) answerAwaiting(name, kFailed);
        return;
    }
    // The names come back to wardend: later connections wait for a restart.
    for (auto& name : job.spec.services)
        if (auto it = services_.find(name); it != services_.end()) {
            it->second.holder = 0;
            // Connections made from now on must not carry the dead owner's
            // credentials: listening again makes them wardend's, which
            // tells a client to wait for the next check-in.
            if (it->second.listener) {
                ::listen(it->second.listener.get(), kServiceBacklog);
                dropWaitingConnections(it->second);
            }
            armService(it->second, true);
        }
    // A client that asked after this run had checked its names in was not
    // waiting on it: it is demand for the next run, as a connection is.
    bool demand = false;
    for (auto& [fd, c] : clients_)
        if (c.nextRun && std::find(job.spec.services.begin(), job.spec.services.end(), c.awaiting) !=
                             job.spec.services.end()) {
            c.nextRun = false;
            demand = true;
        }
    if (job.spec.keepAlive || demand) {
        startJob(index);
    } else {
        // Nobody will check these names in now; whoever waits for them hears so.
        for (auto& name : job.spec.services) answerAwaiting(name, kFailed);
    }
}

void Launcher::dropWaitingConnections(Service& s) {
    // What waits in the backlog was made to the owner that just ended (or
    // carries wardend's identity, which its client drops anyway). Handed to
    // the next owner, its client would hear nothing of the death and its
    // first messages would reach a process that never saw the earlier ones:
    // closed now, the client sees the end at once and connects again.
    // Checked before each accept, so that the loop never blocks on it.
    int dropped = 0;
    for (int i = 0; i < kServiceBacklog; ++i) {
        pollfd p{s.listener.get(), POLLIN, 0};
        if (::poll(&p, 1, 0) != 1 || !(p.revents & POLLIN)) break;
        int c = ::accept4(s.listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) break;
        ::close(c);
        ++dropped;
    }
    if (dropped) kLog.info("%{public}s: %d connections to the ended owner closed", s.name, dropped);
}

void Launcher::onControl() {
    for (;;) {
        int fd = ::accept4(control_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        Client c;
        c.fd.reset(fd);
        c.since = Clock::now();
        c.tag = watch(fd, EPOLLIN | EPOLLRDHUP, [this, fd](uint32_t) { onClient(fd); });
        clients_[fd] = std::move(c);
    }
}

void Launcher::answer(int fd, int32_t status, int passFd) {
    detail::ReplyHeader r{detail::kMagic, status};
    auto bytes = std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(&r), sizeof r);
    if (passFd >= 0)
        net::sendWithFds(fd, bytes, std::span<const int>(&passFd, 1));
    else
        net::writeAll(fd, &r, sizeof r);
}

void Launcher::onClient(int fd) {
    auto it = clients_.find(fd);
    if (it == clients_.end()) return;
    unsigned char buf[detail::kMaxRequestSize + 1];
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    auto drop = [&] {
        unwatch(it->second.tag, fd);
        clients_.erase(it);
    };
    if (!it->second.checkedIn.empty()) {
        // The owner listens now (or is gone): waiting clients may connect.
        std::string name = std::move(it->second.checkedIn);
        drop();
        answerAwaiting(name, kSuccess);
        return;
    }
    if (n <= 0) return drop();
    detail::Request req;
    auto decoded = detail::decodeRequest(buf, size_t(n), &req);
    if (decoded == detail::DecodeResult::kMalformed) {
        kLog.info("malformed control request (%zd bytes): connection closed", n);
        return drop();
    }
    if (decoded == detail::DecodeResult::kBadName) {
        answer(fd, kBadName);
        return drop();
    }
    const std::string& name = req.name;
    if (!it->second.awaiting.empty()) {
        kLog.info("control request while awaiting %{public}s: connection closed", it->second.awaiting);
        return drop();
    }
    if (req.op == detail::kOpLookUp) {
        answer(fd, lookUp(name));
        return drop();
    }
    if (req.op == detail::kOpRunning) {
        answer(fd, running(name));
        return drop();
    }
    if (req.op == detail::kOpAwait) return await(fd, name);
    auto cred = net::peerCredentials(fd);
    int passFd = -1;
    UniqueFd created;
    int32_t st = cred ? checkIn(name, cred->pid, &passFd, &created) : int32_t(kFailed);
    answer(fd, st, st == kSuccess ? passFd : -1);
    if (st != kSuccess) return drop();
    it->second.checkedIn = name;
    it->second.since = Clock::now();
}

void Launcher::await(int fd, const std::string& name) {
    auto drop = [&] {
        auto it = clients_.find(fd);
        if (it == clients_.end()) return;
        unwatch(it->second.tag, fd);
        clients_.erase(it);
    };
    int32_t st = lookUp(name);
    if (st != kSuccess) {
        answer(fd, st);
        return drop();
    }
    const Service& s = services_.at(name);
    if (holderAlive(s)) {
        answer(fd, kSuccess);
        return drop();
    }
    if (stopping_) {
        // No job starts while the system stops; a daemon asking on its way
        // out must not wait for one.
        answer(fd, kFailed);
        return drop();
    }
    // Declared and not checked in: it answers once its owner checks in.
    auto& c = clients_.at(fd);
    c.awaiting = name;
    c.since = Clock::now();
    // A holder that is set but no longer alive is a run on its way out that
    // wardend has not reaped yet: this client waits for the run after it.
    c.nextRun = s.holder != 0;
    startJob(size_t(s.job));
}

void Launcher::answerAwaiting(const std::string& name, int32_t status) {
    for (auto it = clients_.begin(); it != clients_.end();) {
        if (it->second.awaiting == name) {
            answer(it->first, status);
            unwatch(it->second.tag, it->first);
            it = clients_.erase(it);
        } else {
            ++it;
        }
    }
}

bool Launcher::holderAlive(const Service& s) const {
    if (!s.holder || !process::isRunning(s.holder)) return false;
    auto start = process::startTime(s.holder);
    return start && *start == s.holderStart;
}

int32_t Launcher::checkIn(const std::string& name, pid_t peer, int* passFd, UniqueFd* created) {
    auto it = services_.find(name);
    if (it != services_.end() && it->second.job >= 0) {
        Service& s = it->second;
        const Job& job = jobs_[size_t(s.job)];
        if (!job.pid || !isSelfOrDescendant(peer, job.pid)) {
            kLog.error("check-in of %{public}s by pid %d refused: it belongs to %{public}s", name, peer,
                       job.spec.label);
            return kNotPrivileged;
        }
        if (holderAlive(s)) return kServiceActive;
        s.holder = peer;
        s.holderStart = process::startTime(peer).value_or(0);
        armService(s, false);
        *passFd = s.listener.get();
        kLog.info("%{public}s checked in by pid %d", name, peer);
        return kSuccess;
    }
    if (it != services_.end()) {
        if (holderAlive(it->second)) return kNameInUse;
        freeDynamic(name);
    }
    if (rootGone()) return kFailed;
    Service s;
    s.name = name;
    s.path = servicePath(name);
    for (auto& [other, svc] : services_)
        if (svc.path == s.path) return kNameInUse; // two long names of one hash
    *created = detail::listenSeqpacket(s.path, kServiceBacklog);
    if (!*created) {
        kLog.error("cannot listen for %{public}s: errno %d", name, errno);
        return kFailed;
    }
    struct stat st {};
    if (::stat(s.path.c_str(), &st) == 0) s.inode = st.st_ino;
    s.holder = peer;
    s.holderStart = process::startTime(peer).value_or(0);
    s.holderPidfd.reset(int(::syscall(SYS_pidfd_open, peer, 0)));
    if (s.holderPidfd) {
        ::fcntl(s.holderPidfd.get(), F_SETFD, FD_CLOEXEC);
        s.holderTag = watch(s.holderPidfd.get(), EPOLLIN, [this, name](uint32_t) {
            kLog.info("holder of %{public}s ended: the name is free", name);
            freeDynamic(name);
        });
    }
    services_.emplace(name, std::move(s));
    *passFd = created->get();
    kLog.info("%{public}s checked in on the fly by pid %d", name, peer);
    return kSuccess;
}

void Launcher::freeDynamic(const std::string& name) {
    auto it = services_.find(name);
    if (it == services_.end() || it->second.job >= 0) return;
    Service& s = it->second;
    unwatch(s.holderTag, s.holderPidfd.get());
    struct stat st {};
    if (s.inode && ::stat(s.path.c_str(), &st) == 0 && st.st_ino == s.inode) ::unlink(s.path.c_str());
    services_.erase(it);
}

int32_t Launcher::lookUp(const std::string& name) {
    auto it = services_.find(name);
    if (it == services_.end()) return kUnknownService;
    if (it->second.job >= 0) return kSuccess;
    if (holderAlive(it->second)) return kSuccess;
    freeDynamic(name);
    return kUnknownService;
}

int32_t Launcher::running(const std::string& name) {
    int32_t st = lookUp(name);
    if (st != kSuccess) return st;
    return holderAlive(services_.at(name)) ? int32_t(kSuccess) : int32_t(kUnknownService);
}

void Launcher::tick() {
    auto now = Clock::now();
    for (size_t i = 0; i < jobs_.size(); ++i)
        if (jobs_[i].startPending && !jobs_[i].pid) startJob(i);
    for (auto it = clients_.begin(); it != clients_.end();) {
        bool awaiting = !it->second.awaiting.empty();
        auto limit = awaiting ? std::chrono::milliseconds(detail::kAwaitTimeoutMs)
                              : std::chrono::duration_cast<std::chrono::milliseconds>(kClientIdle);
        if (now - it->second.since > limit) {
            if (awaiting) {
                kLog.error("%{public}s was not checked in in time", it->second.awaiting);
                answer(it->first, kFailed);
            }
            if (!it->second.checkedIn.empty()) {
                std::string name = it->second.checkedIn;
                unwatch(it->second.tag, it->first);
                clients_.erase(it);
                answerAwaiting(name, kSuccess);
                it = clients_.begin();
                continue;
            }
            unwatch(it->second.tag, it->first);
            it = clients_.erase(it);
        } else {
            ++it;
        }
    }
    if (now - lastRootCheck_ >= std::chrono::seconds(1)) {
        lastRootCheck_ = now;
        rootGone();
    }
}

bool Launcher::anyJobRunning() const {
    return std::any_of(jobs_.begin(), jobs_.end(), [](const Job& j) { return j.pid != 0; });
}

std::vector<pid_t> Launcher::children() const {
    std::vector<pid_t> out;
    const pid_t self = ::getpid();
    DIR* dir = ::opendir("/proc");
    if (!dir) return out;
    while (dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end) continue;
        if (process::parentOf(pid_t(pid)) == self) out.push_back(pid_t(pid));
    }
    ::closedir(dir);
    return out;
}

void Launcher::reapChildren() {
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) return;
        const pid_t pid = info.si_pid;
        auto job = std::find_if(jobs_.begin(), jobs_.end(), [pid](const Job& j) { return j.pid == pid; });
        if (job != jobs_.end()) {
            jobEnded(size_t(job - jobs_.begin()));
            continue;
        }
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) != pid) return;
        kLog.info("helper (pid %d) ended", pid);
    }
}

void Launcher::beginStop() {
    for (auto& job : jobs_)
        if (job.pid) {
            ::kill(-job.pid, SIGTERM);
            ::kill(job.pid, SIGTERM);
        }
    stopDeadline_ = Clock::now() + kStopGrace;
}

// One pass of stopping; true once nothing of the system runs.
bool Launcher::stopStep() {
    reapChildren();
    if (anyJobRunning()) return false;
    // The daemons are gone: now the helpers they used (they may have
    // notified to the end).
    bool left = false;
    for (pid_t pid : children()) {
        left = true;
        if (helpersSignalled_.insert(pid).second) ::kill(pid, SIGTERM);
    }
    return !left;
}

void Launcher::finishStop() {
    for (auto& job : jobs_) {
        if (!job.pid) continue;
        kLog.notice("%{public}s (pid %d) did not stop: killing it", job.spec.label, job.pid);
        ::kill(-job.pid, SIGKILL);
        ::kill(job.pid, SIGKILL);
    }
    // What is left is killed and reaped; a helper adopted meanwhile, too.
    for (int round = 0; round < 50; ++round) {
        int status;
        while (::waitpid(-1, &status, WNOHANG) > 0) {
        }
        std::vector<pid_t> left = children();
        if (left.empty()) break;
        for (pid_t pid : left) {
            const bool job = std::any_of(jobs_.begin(), jobs_.end(), [pid](const Job& j) { return j.pid == pid; });
            if (!job && round == 0) kLog.notice("helper (pid %d) did not stop: killing it", pid);
            ::kill(pid, SIGKILL);
        }
        ::usleep(20 * 1000);
    }
    for (auto& [name, s] : services_) {
        struct stat st {};
        if (s.job >= 0 || (s.inode && ::stat(s.path.c_str(), &st) == 0 && st.st_ino == s.inode))
            ::unlink(s.path.c_str());
    }
    ::unlink(controlPath_.c_str());
    ::unlink(pidPath_.c_str());
}

bool Launcher::rootGone() {
    struct stat st {};
    if (::stat(paths::root().c_str(), &st) == 0 || errno != ENOENT) return false;
    if (!stopping_) kLog.notice("%{public}s is gone: stopping", paths::root().string());
    stopping_ = true;
    return true;
}

int Launcher::run(bool foreground) {
    if (foreground) log::setMirrorToStderr(true);
    if (!setUp()) return lock_ ? 1 : 0;
    kLog.notice("wardend %d serving %{public}s", ::getpid(), paths::root().string());
    (void)foreground;
    loadServices();
    bool stopBegun = false;
    for (;;) {
        int timeoutMs = -1;
        if (stopping_) {
            if (!stopBegun) {
                beginStop();
                stopBegun = true;
            }
            if (stopStep() || Clock::now() >= stopDeadline_) break;
            timeoutMs = 20; // helpers' exits are noticed by polling the process list
        }
        epoll_event evs[32];
        int n = ::epoll_wait(epfd_.get(), evs, 32, timeoutMs);
        if (n < 0) {
            if (errno == EINTR) continue;
            kLog.fault("epoll_wait failed: errno %d", errno);
            break;
        }
        for (int i = 0; i < n; ++i) {
            const uint64_t tag = evs[i].data.u64; // epoll_event is packed: copy, never bind
            auto h = handlers_.find(tag);
            if (h == handlers_.end()) continue;
            Handler copy = h->second; // a handler may unwatch itself
            copy(evs[i].events);
        }
    }
    finishStop();
    kLog.notice("wardend %d stopped", ::getpid());
    return 0;
}

} // namespace

int run(bool foreground) {
    Launcher l;
    return l.run(foreground);
}

} // namespace tessel::warden::launcher
