/*
 * Starts registered applications as child processes, follows them until they end and tells
 * observers about both. A launch looks the application up in a property list, builds the process
 * object, forks and execs, lists the process, queues the added notification and then arms an exit
 * source. That source's handler reaps the child, takes it off the list and has the process object
 * record its status and run its observers and kill completions. The manager and each process have
 * a mutex of their own, released before observers are called.
 */
#include "platform/foredeck/foredeck_processes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "platform/base/paths.h"
#include "platform/base/process.h"
#include "platform/log/log.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"

extern char** environ;

namespace tessel::foredeck {
namespace {

const log::Logger& processLog() {
    static const log::Logger logger("com.corvex.foredeck", "process");
    return logger;
}

// The output map is cleared once the input has proved to be a dictionary, so after a false return
// it still holds what it held before. A skipped entry does not stop the rest from being decoded.
bool decodeApplications(const prim::Result<prim::Ref<prim::Value>>& r, std::map<std::string, ApplicationRecord>* out) {
    if (!out || !r) return false;
    auto d = prim::cast<prim::Dictionary>(r.value());
    if (!d) return false;
    out->clear();
    for (const auto& entry : *d) {
        auto id = prim::cast<prim::String>(entry.key);
        auto body = prim::cast<prim::Dictionary>(entry.value);
        if (!id || id->value().empty() || !body) continue;
        auto exe = body->getString("executable");
        if (!exe || exe->empty()) continue;
        ApplicationRecord rec;
        rec.bundleIdentifier = id->value();
        rec.executable = *exe;
        // A missing arguments array means no arguments. One element that is not a string drops the
        // whole entry: with ["-a", 5] the application is left out rather than started with "-a"
        // alone.
        bool wellFormed = true;
        if (auto args = body->getArray("arguments")) {
            for (const auto& v : *args) {
                auto s = prim::cast<prim::String>(v);
                if (!s) { wellFormed = false; break; }
                rec.arguments.push_back(s->value());
            }
        }
        if (wellFormed) (*out)[rec.bundleIdentifier] = std::move(rec);
    }
    return true;
}

prim::Ref<prim::Dictionary> encodeApplication(const ApplicationRecord& rec) {
    auto args = prim::array();
    for (const auto& a : rec.arguments) args->append(prim::str(a));
    return prim::dict({{"executable", rec.executable.string()}, {"arguments", args}});
}

// Held by registerApplication from reading the file to writing it back. Without it two threads
// could start from the same contents, and the later write would drop the other's record.
std::mutex& applicationsFileLock() {
    static std::mutex m;
    return m;
}

} // namespace

std::filesystem::path applicationsPath() { return paths::runDir() / "foredeck" / "applications.plist"; }

bool parseApplications(std::string_view bytes, std::map<std::string, ApplicationRecord>* out) {
    return decodeApplications(prim::readPlist(bytes), out);
}

bool registerApplication(const ApplicationRecord& record) {
    if (record.bundleIdentifier.empty() || record.executable.empty()) return false;
    std::lock_guard<std::mutex> g(applicationsFileLock());
    std::map<std::string, ApplicationRecord> apps;
    decodeApplications(prim::readPlistFile(applicationsPath()), &apps); // none yet is fine
    apps[record.bundleIdentifier] = record;
    auto d = prim::Dictionary::make();
    for (const auto& [id, rec] : apps) d->set(id, encodeApplication(rec));
    auto path = applicationsPath();
    if (!paths::ensureDirectory(path.parent_path())) return false;
    return bool(prim::writePlistFile(path, *d, prim::PlistFormat::XML));
}

bool copyApplication(const std::string& bundleIdentifier, ApplicationRecord* record) {
    if (!record) return false;
    std::map<std::string, ApplicationRecord> apps;
    if (!decodeApplications(prim::readPlistFile(applicationsPath()), &apps)) return false;
    auto it = apps.find(bundleIdentifier);
    if (it == apps.end()) return false;
    *record = it->second;
    return true;
}

std::string terminationReasonDescription(int64_t reason) {
    switch (reason) {
    case kTerminationReasonNone: return "none";
    case kTerminationReasonUserInitiated: return "user initiated";
    case kTerminationReasonWatchdog: return "watchdog";
    case kTerminationReasonResourceExhaustion: return "resource exhaustion";
    case kTerminationReasonThermal: return "thermal";
    case kTerminationReasonSystemShutdown: return "system shutdown";
    default: return "unknown (" + std::to_string(reason) + ")";
    }
}

bool isGracefulTerminationReason(int64_t reason) {
    return reason == kTerminationReasonUserInitiated || reason == kTerminationReasonSystemShutdown;
}

// ---- FDProcess ---------------------------------------------------------------

FDProcess::FDProcess(std::string bundleIdentifier, std::string name, bool application, bool systemApplication)
    : bundleIdentifier_(std::move(bundleIdentifier)), name_(std::move(name)), application_(application),
      systemApplication_(systemApplication) {}

FDProcess::~FDProcess() {
    if (exitSource_) exitSource_->cancel();
}

pid_t FDProcess::pid() const {
    std::lock_guard<std::mutex> g(mu_);
    return pid_;
}

// For a child, pid_ is -1 until the fork succeeded and status_ is empty until it was reaped, so
// the answer is false both before the start and after the end. A status of 0 counts as ended,
// because the test is whether status_ holds a value.
bool FDProcess::isRunning() const {
    std::lock_guard<std::mutex> g(mu_);
    return systemApplication_ || (pid_ > 0 && !status_);
}

// The raw value from waitpid, to be taken apart with WIFEXITED and its relatives: on Linux a child
// that exits with code 1 gives 256, one killed by SIGKILL gives 9.
std::optional<int> FDProcess::exitStatus() const {
    std::lock_guard<std::mutex> g(mu_);
    return status_;
}

std::optional<FDTermination> FDProcess::termination() const {
    std::lock_guard<std::mutex> g(mu_);
    return termination_;
}

void FDProcess::addObserver(const std::shared_ptr<FDApplicationProcessObserver>& observer) {
    if (!observer) return;
    std::lock_guard<std::mutex> g(mu_);
    observers_.push_back(observer);
}

void FDProcess::removeObserver(const FDApplicationProcessObserver* observer) {
    std::lock_guard<std::mutex> g(mu_);
    std::erase_if(observers_, [&](const auto& w) {
        auto s = w.lock();
        return !s || s.get() == observer;
    });
}

void FDProcess::killForReason(int64_t reason, bool reportCrash, const std::string& description,
                              std::function<void()> completion) {
    pid_t pid = -1;
    {
        std::lock_guard<std::mutex> g(mu_);
        // Also covers a process that has not started yet (pid_ is -1). The completion goes through
        // a queue, so it does not run on the caller's stack with mu_ held.
        if (systemApplication_ || status_ || pid_ <= 0) {
            if (completion) dispatch::Queue::global()->async(std::move(completion));
            return;
        }
        // Set before the signal goes out, so whoever hears of the exit can already read the
        // reason; a second request replaces it. Checking status_ and storing the completion under
        // one lock means exited_ either finds the completion or has set status_ first, and none
        // falls between.
        termination_ = FDTermination{reason, reportCrash, description};
        if (completion) killCompletions_.push_back(std::move(completion));
        pid = pid_;
    }
    processLog().notice("Killing %{public}s (%d) for reason %{public}s%{public}s: %{public}s", bundleIdentifier_,
                        int(pid), terminationReasonDescription(reason), reportCrash ? " with a crash report" : "",
                        description);
    ::kill(pid, SIGKILL);
}

// The first call wins, with status_ marking the end as handled. Both lists are swapped out under
// the lock and called after it is released, because mu_ is not recursive and callbacks may use
// pid() or termination(). Observers run before the kill completions.
void FDProcess::exited_(int status) {
    std::vector<std::weak_ptr<FDApplicationProcessObserver>> observers;
    std::vector<std::function<void()>> completions;
    {
        std::lock_guard<std::mutex> g(mu_);
        if (status_) return;
        status_ = status;
        observers.swap(observers_);
        completions.swap(killCompletions_);
    }
    auto self = shared_from_this();
    for (auto& w : observers)
        if (auto o = w.lock()) o->applicationProcessDidExit(self);
    for (auto& c : completions) c();
}

std::string FDProcess::description() const {
    return "<FDProcess " + bundleIdentifier_ + " (" + name_ + ") pid " + std::to_string(pid()) + ">";
}

// ---- FDProcessManager ----------------------------------------------------------

FDProcessManager::FDProcessManager() : queue_(dispatch::Queue::create("com.corvex.foredeck.process-manager")) {}

// Exit handlers and queued notifications capture the manager as a plain pointer; an instance that
// is not destroyed keeps them valid even while the program shuts down.
FDProcessManager& FDProcessManager::sharedInstance() {
    static FDProcessManager* manager = new FDProcessManager(); // lives as long as the process
    return *manager;
}

void FDProcessManager::addObserver(const std::shared_ptr<FDProcessManagerObserver>& observer) {
    if (!observer) return;
    std::lock_guard<std::mutex> g(mu_);
    observers_.push_back(observer);
}

void FDProcessManager::removeObserver(const FDProcessManagerObserver* observer) {
    std::lock_guard<std::mutex> g(mu_);
    std::erase_if(observers_, [&](const auto& w) {
        auto s = w.lock();
        return !s || s.get() == observer;
    });
}

std::vector<FDProcessPtr> FDProcessManager::allProcesses() const {
    std::lock_guard<std::mutex> g(mu_);
    auto all = processes_;
    if (systemApplication_) all.insert(all.begin(), systemApplication_);
    return all;
}

std::vector<FDProcessPtr> FDProcessManager::processesForBundleIdentifier(const std::string& bundleIdentifier) const {
    auto all = allProcesses();
    std::erase_if(all, [&](const FDProcessPtr& p) { return p->bundleIdentifier() != bundleIdentifier; });
    return all;
}

std::vector<FDProcessPtr> FDProcessManager::allApplicationProcesses() const {
    auto all = allProcesses();
    std::erase_if(all, [](const FDProcessPtr& p) { return !p->isApplicationProcess(); });
    return all;
}

FDProcessPtr FDProcessManager::systemApplicationProcess() const {
    std::lock_guard<std::mutex> g(mu_);
    return systemApplication_;
}

// Kept apart from processes_, so resetForTesting does not kill the very process it runs in. pid_
// is set without the lock because nobody else has the object yet.
void FDProcessManager::registerSystemApplication(const std::string& bundleIdentifier) {
    auto p = std::make_shared<FDProcess>(bundleIdentifier, process::name(), true, true);
    p->pid_ = ::getpid();
    std::lock_guard<std::mutex> g(mu_);
    systemApplication_ = std::move(p);
}

// The observer list is copied when the event happens, so one that joins before the block runs is
// not told of it. The block keeps the process alive but skips observers that are gone by then.
void FDProcessManager::notify_(const FDProcessPtr& process, bool added) {
    std::vector<std::weak_ptr<FDProcessManagerObserver>> observers;
    {
        std::lock_guard<std::mutex> g(mu_);
        observers = observers_;
    }
    // Observers hear of processes in order, on the main queue.
    dispatch::Queue::main()->async([this, process, added, observers] {
        for (const auto& w : observers) {
            auto o = w.lock();
            if (!o) continue;
            if (added) o->processManagerDidAddProcess(*this, process);
            else o->processManagerDidRemoveProcess(*this, process);
        }
    });
}

void FDProcessManager::removed_(const FDProcessPtr& process) {
    {
        std::lock_guard<std::mutex> g(mu_);
        std::erase(processes_, process);
    }
    notify_(process, false);
}

FDProcessPtr FDProcessManager::launchApplication(const std::string& bundleIdentifier,
                                                 const FDProcessExecutionContext& context,
                                                 const std::function<void(const FDProcessPtr&)>& prepare,
                                                 prim::Ref<prim::Error>* error) {
    ApplicationRecord rec;
    if (!copyApplication(bundleIdentifier, &rec)) {
        if (error)
            *error = prim::makeError(kProcessErrorDomain, kProcessErrorNoSuchApplication,
                                     "No application is registered as " + bundleIdentifier);
        return nullptr;
    }
    auto process = std::make_shared<FDProcess>(bundleIdentifier, rec.executable.filename().string(), true, false);
    // The process has no pid yet here. If the launch then fails, prepare has still run, but the
    // process is neither listed nor announced.
    if (prepare) prepare(process);

    // Everything the child needs is made before fork: after it, only
    // async-signal-safe calls.
    std::vector<std::string> args{rec.executable.string()};
    args.insert(args.end(), rec.arguments.begin(), rec.arguments.end());
    args.insert(args.end(), context.extraArguments.begin(), context.extraArguments.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must not change from here until execve.
    // The same holds for env below.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    // Leaves out a value this process itself inherited, so the child finds just the one added
    // below. The "=" in the prefix spares longer names such as TESSEL_BUNDLE_IDENTIFIER_X.
    for (char** e = environ; e && *e; ++e)
        if (std::string_view(*e).rfind(std::string(kBundleIdentifierVariable) + "=", 0) != 0) env.emplace_back(*e);
    env.push_back(std::string(kBundleIdentifierVariable) + "=" + bundleIdentifier);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t parent = ::getpid();

    int errorPipe[2];
    // Tells a failed exec from a good one. When execve succeeds, O_CLOEXEC closes the child's
    // write end and the parent reads 0 bytes; when it fails, the child writes its errno and the
    // parent reads a whole int.
    if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
        if (error) *error = prim::makeError(kProcessErrorDomain, kProcessErrorLaunchFailed, "pipe failed");
        return nullptr;
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        // An application ends with the system application that started it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died between fork and prctl, no death signal would come; a changed parent
        // pid shows that case.
        if (::getppid() != parent) ::_exit(127);
        ::close(errorPipe[0]);
        ::execve(argv[0], argv.data(), envp.data());
        int e = errno;
        ssize_t w = ::write(errorPipe[1], &e, sizeof e);
        (void)w;
        ::_exit(127);
    }
    ::close(errorPipe[1]);
    int childErrno = 0;
    // Blocks until the child has exec'd or failed. The parent's own write end must be closed
    // before this, or end of file would not arrive.
    bool execFailed = pid > 0 && ::read(errorPipe[0], &childErrno, sizeof childErrno) == ssize_t(sizeof childErrno);
    ::close(errorPipe[0]);
    if (pid < 0 || execFailed) {
        // No exit source exists yet, so the failed child is reaped here; otherwise it would stay a
        // zombie.
        if (pid > 0) ::waitpid(pid, nullptr, 0);
        if (error)
            *error = prim::makeError(kProcessErrorDomain, kProcessErrorLaunchFailed,
                                     "Could not start " + rec.executable.string());
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> g(process->mu_);
        process->pid_ = pid;
    }
    processLog().notice("Started %{public}s as %{public}s (%d)", bundleIdentifier, rec.executable.string(), int(pid));
    {
        std::lock_guard<std::mutex> g(mu_);
        processes_.push_back(process);
    }
    // Queued before the exit source exists, so the added notification goes ahead of the removed
    // one.
    notify_(process, true);

    auto source = dispatch::Source::createProcess(pid, dispatch::kProcessExit, queue_);
    std::weak_ptr<FDProcess> weak = process;
    // Holds the process weakly: the process owns the source and the source owns this handler, so a
    // strong reference would close a cycle.
    source->setEventHandler([this, weak, pid] {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) != pid) return; // not yet reaped: a later event
        auto p = weak.lock();
        if (!p) return;
        if (p->exitSource_) p->exitSource_->cancel();
        processLog().notice("%{public}s (%d) exited with status %d", p->bundleIdentifier(), int(pid), status);
        // Off the list first, so observers and completions run by exited_ no longer find the
        // process in allProcesses().
        removed_(p);
        p->exited_(status);
    });
    {
        // Stored before activation because the handler cancels the source through exitSource_.
        std::lock_guard<std::mutex> g(process->mu_);
        process->exitSource_ = source;
    }
    source->activate();
    return process;
}

// Works on a snapshot, as the exit handler needs mu_ to remove a process while this waits. The
// signal is sent directly, not through killForReason, so no termination is recorded. The wait is
// 5000 rounds of 1 ms, about five seconds for a process.
void FDProcessManager::resetForTesting() {
    std::vector<FDProcessPtr> running;
    {
        std::lock_guard<std::mutex> g(mu_);
        running = processes_;
    }
    for (auto& p : running) {
        pid_t pid = p->pid();
        if (pid > 0 && !p->exitStatus()) ::kill(pid, SIGKILL);
    }
    for (auto& p : running) {
        // Wait until the exit handler reaped it, so no child outlives a case.
        for (int i = 0; i < 5000 && p->isRunning(); ++i) ::usleep(1000);
    }
    std::lock_guard<std::mutex> g(mu_);
    processes_.clear();
}

} // namespace tessel::foredeck
