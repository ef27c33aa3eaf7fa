/*
 * Runs command-line tools under the platform's paths by translating their arguments and, for ping,
 * their output, and handing the work to the Debian programs; killall is done in process. A table
 * pairs each path with a function: install() makes one link per path, and runTool() later picks
 * the function by the link's file name. Programs are started through runDebianToolFor(), which
 * forks, optionally filters standard output line by line and optionally ends the tool after a time
 * limit. Paths that belong to the platform, such as tar's archives, pid files and the trust store,
 * are resolved below the session's root.
 */
#include "platform/systools/systools.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/base/paths.h"

namespace tessel::systools {

namespace fs = std::filesystem;

namespace {

constexpr const char* kAdapter = "tessel_systool";
constexpr int kUsage = 64;

// Accepts a whole string that is a finite number of zero or more: "0.5" passes, while "5x", "-1",
// "inf" and an overflowing "1e999" do not. errno is cleared first because strtod sets it on a
// range error but never resets it.
bool parseDouble(const std::string& text, double& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtod(text.c_str(), &end);
    return errno == 0 && end && *end == '\0' && std::isfinite(out) && out >= 0;
}

// from_chars takes no leading space or plus sign and reports overflow, and the end check refuses
// trailing text such as "12a". `out` may already be changed when the answer is false, as with
// "-3".
bool parseLong(const std::string& text, long& out) {
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && p == text.data() + text.size() && out >= 0;
}

std::string formatSeconds(double seconds) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", seconds);
    return buf;
}

// "<n> packets transmitted, <m> received, [+e errors, ]<x>% packet loss[, time ...]"
std::optional<std::string> summaryLine(std::string_view line) {
    // "4 packets transmitted, 3 received, 25% packet loss, time 3004ms" becomes "4 packets
    // transmitted, 3 packets received, 25.0% packet loss". What follows the received count is
    // dropped and the loss is worked out anew; a line of any other shape gives nothing, so the
    // caller can keep it.
    long sent = 0, received = 0;
    const char* p = line.data();
    const char* end = line.data() + line.size();
    auto [q, ec] = std::from_chars(p, end, sent);
    if (ec != std::errc()) return std::nullopt;
    std::string_view rest(q, size_t(end - q));
    constexpr std::string_view kSent = " packets transmitted, ";
    if (rest.substr(0, kSent.size()) != kSent) return std::nullopt;
    rest.remove_prefix(kSent.size());
    auto [r, ec2] = std::from_chars(rest.data(), rest.data() + rest.size(), received);
    if (ec2 != std::errc()) return std::nullopt;
    rest.remove_prefix(size_t(r - rest.data()));
    constexpr std::string_view kReceived = " received, ";
    if (rest.substr(0, kReceived.size()) != kReceived) return std::nullopt;
    if (sent < 0 || received < 0) return std::nullopt;
    // Taking the smaller count keeps the loss at 0 when more replies than requests are reported,
    // and a run that sent nothing gives 0 instead of dividing by zero.
    const double loss = sent > 0 ? 100.0 * double(sent - std::min(sent, received)) / double(sent) : 0.0;
    char buf[128];
    std::snprintf(buf, sizeof buf, "%ld packets transmitted, %ld packets received, %.1f%% packet loss", sent,
                  received, loss);
    return std::string(buf);
}

} // namespace

// Runs `program` with `args`; with `filter`, its standard output passes
// through it line by line. The tool ends with us (a killed adapter leaves
// no tool behind). Answers the tool's exit status.
int runDebianTool(const char* program, const std::vector<std::string>& args, std::string (*filter)(std::string_view)) {
    return runDebianToolFor(program, args, filter, 0, 0);
}

// A `seconds` of 0 sets no limit, and without `filter` the tool writes straight to our standard
// output. Answers 71 when the pipe or fork fails, 0 when the limit's own signal ended the tool,
// otherwise its exit status, or 128 plus the signal that ended it.
int runDebianToolFor(const char* program, const std::vector<std::string>& args,
                     std::string (*filter)(std::string_view), double seconds, int signo) {
    int pipeFds[2] = {-1, -1};
    if (filter && ::pipe(pipeFds) != 0) return 71;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return 71;
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers only a parent that dies after prctl. If it had already gone,
        // getppid() no longer gives the id taken before the fork, and the child must leave by
        // itself.
        if (::getppid() != parent) ::_exit(71);
        if (filter) {
            ::dup2(pipeFds[1], STDOUT_FILENO);
            ::close(pipeFds[0]);
            ::close(pipeFds[1]);
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program));
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program, argv.data());
        // Reached only when execv failed. The child then leaves through _exit, so output buffered
        // by the parent before the fork is not flushed a second time.
        std::fprintf(stderr, "%s: %s\n", program, std::strerror(errno));
        ::_exit(127);
    }
    // The limit is kept by a thread of its own, so that a tool that prints
    // nothing (or a filter still reading) cannot hold it off.
    std::mutex lock;
    std::condition_variable ended;
    // The limit thread shares both flags with this one: `done` is read and written under `lock`,
    // and `signalled` is read here only after the thread has been joined.
    bool done = false, signalled = false;
    std::thread limit;
    if (seconds > 0) {
        limit = std::thread([&] {
            std::unique_lock guard(lock);
            // With the predicate, a spurious wake does not count: the wait gives false only when
            // the time has run out and the tool has not been marked as ended.
            if (!ended.wait_for(guard, std::chrono::duration<double>(seconds), [&] { return done; })) {
                ::kill(pid, signo);
                signalled = true;
            }
        });
    }
    // Our copy of the write end has to be closed before reading; while it stays open, getline
    // would never see the end of the tool's output.
    if (filter) {
        ::close(pipeFds[1]);
        FILE* in = ::fdopen(pipeFds[0], "r");
        char* line = nullptr;
        size_t cap = 0;
        ssize_t n;
        while (in && (n = ::getline(&line, &cap, in)) > 0) {
            std::string_view text(line, size_t(n));
            // The filter sees the line without its newline, which is put back only if it was
            // there, so an unfinished last line stays unfinished.
            const bool newline = !text.empty() && text.back() == '\n';
            if (newline) text.remove_suffix(1);
            const auto out = filter(text);
            std::fwrite(out.data(), 1, out.size(), stdout);
            if (newline) std::fputc('\n', stdout);
            // Flushed per line so that a reader behind a pipe gets each ping reply as it comes,
            // not when the buffer fills.
            std::fflush(stdout);
        }
        std::free(line);
        if (in) std::fclose(in);
    }
    if (limit.joinable()) {
        // Wait for the end without reaping, so the limit never signals an id
        // that has passed to another process.
        siginfo_t info{};
        while (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
        {
            // Setting `done` under the lock keeps the change from falling between the thread's
            // check and its wait, where the wake-up would be lost and the join would last until
            // the limit.
            std::lock_guard guard(lock);
            done = true;
        }
        ended.notify_all();
        limit.join();
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Being stopped by the limit is the expected end of a timed run and counts as success. A tool
    // that catches the signal and exits by itself still answers with its own status.
    if (signalled && WIFSIGNALED(status) && WTERMSIG(status) == signo) return 0;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A tool ended by SIGKILL, signal 9, gives 137, as a shell would report it.
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

namespace {

// The tools of this file, by the name they run as.
const std::vector<Tool>& baseTools();

// Every tool: this file's, then each group's.
const std::vector<Tool>& allTools() {
    // Built once, at first use. This file's tools come first, and runTool() takes the first match,
    // so they win over a group's tool of the same file name.
    static const std::vector<Tool> tools = [] {
        std::vector<Tool> all = baseTools();
        for (auto group : {networkTools, systemTools, logTools, serviceDiscoveryTools}) {
            auto more = group();
            all.insert(all.end(), more.begin(), more.end());
        }
        return all;
    }();
    return tools;
}

} // namespace

const std::vector<std::string>& toolPaths() {
    static const std::vector<std::string> paths = [] {
        std::vector<std::string> out;
        for (const auto& t : allTools()) out.push_back(t.path);
        return out;
    }();
    return paths;
}

bool install(const fs::path& root) {
    const fs::path adapter = paths::program(kAdapter);
    for (const auto& p : toolPaths()) {
        // The table's paths are absolute, and joining an absolute path would discard `root`;
        // relative_path() turns "/sbin/ping" into "sbin/ping" first.
        const fs::path link = root / fs::path(p).relative_path();
        std::error_code ec;
        fs::create_directories(link.parent_path(), ec);
        // An existing link must go first, since create_symlink fails on a name already taken. Each
        // call overwrites `ec`, so the link's creation alone decides; links made before a failure
        // stay in place.
        fs::remove(link, ec);
        fs::create_symlink(adapter, link, ec);
        if (ec) return false;
    }
    return true;
}

fs::path trustStore(const fs::path& root) { return root / "etc/ssl/tessel-trusted.pem"; }

// Names must match exactly, case included. An unknown name gives none, which differs from the
// valid value 0 that "BE" has.
std::optional<int> trafficClassTos(std::string_view name) {
    struct Class {
        std::string_view name;
        int tos;
    };
    static constexpr Class kClasses[] = {
        {"BK_SYS", 0x20}, {"BK", 0x20}, {"BE", 0x00}, {"RD", 0x00}, {"OAM", 0x00},
        {"AV", 0x80},     {"RV", 0x80}, {"VI", 0x80}, {"VO", 0xb8}, {"CTL", 0xc0},
    };
    for (const auto& c : kClasses)
        if (c.name == name) return c.tos;
    return std::nullopt;
}

std::optional<std::vector<std::string>> pingArguments(const std::vector<std::string>& in, std::string* why) {
    auto fail = [&](std::string text) -> std::optional<std::vector<std::string>> {
        if (why) *why = std::move(text);
        return std::nullopt;
    };
    std::vector<std::string> out = {"-n"};
    std::optional<std::string> address;
    for (size_t i = 0; i < in.size(); ++i) {
        const std::string& a = in[i];
        const bool hasValue = i + 1 < in.size();
        // Moves `i` on to the option's value, so `in[i]` afterwards is that value and the loop
        // does not see it again. Callers test `hasValue` first, because at the last argument this
        // would read past the end.
        auto value = [&]() -> const std::string& { return in[++i]; };
        if (a == "-c" || a == "-s") {
            long n = 0;
            if (!hasValue || !parseLong(value(), n)) return fail("invalid " + a + " value");
            out.insert(out.end(), {a, std::to_string(n)});
        } else if (a == "-b") {
            if (!hasValue || value().empty()) return fail("-b needs an interface");
            out.insert(out.end(), {"-I", in[i]});
        } else if (a == "-k") {
            if (!hasValue) return fail("-k needs a traffic class");
            const auto tos = trafficClassTos(value());
            if (!tos) return fail("invalid traffic class " + in[i]);
            out.insert(out.end(), {"-Q", std::to_string(*tos)});
        } else if (a == "-i") {
            double s = 0;
            if (!hasValue || !parseDouble(value(), s)) return fail("invalid interval");
            out.insert(out.end(), {"-i", formatSeconds(s)});
        } else if (a == "-t") {
            double s = 0;
            // The value is rounded up, so 2.2 becomes "-w 3", and 0 is raised to "-w 1".
            if (!hasValue || !parseDouble(value(), s)) return fail("invalid time-out");
            // The platform's -t bounds the whole run, as iputils' -w does
            // (whole seconds, at least one).
            out.insert(out.end(), {"-w", std::to_string(std::max(1L, long(std::ceil(s))))});
        } else if (a == "-W") {
            // The value comes in milliseconds and goes out in seconds: 1500 becomes "-W 1.500".
            double ms = 0;
            if (!hasValue || !parseDouble(value(), ms)) return fail("invalid wait");
            out.insert(out.end(), {"-W", formatSeconds(ms / 1000.0)});
        } else if (!a.empty() && a[0] == '-') {
            // Options are compared whole, so a value joined to its option, as in "-c5", is refused
            // here too.
            return fail("unknown option " + a);
        } else {
            if (address) return fail("more than one address");
            address = a;
        }
    }
    if (!address) return fail("no address");
    // The loopback answers whatever interface the platform's ping is bound
    // to; bound to another device, Linux's would never reach it.
    const bool loopback = *address == "localhost" || address->rfind("127.", 0) == 0 || *address == "::1";
    if (loopback) {
        for (size_t i = 1; i + 1 < out.size(); ++i)
            if (out[i] == "-I" && out[i + 1] != "lo") {
                out.erase(out.begin() + long(i), out.begin() + long(i) + 2);
                break;
            }
    }
    out.push_back(*address);
    return out;
}

std::vector<std::string> iperf3Arguments(const std::vector<std::string>& platformArgs) {
    std::vector<std::string> out;
    for (const auto& a : platformArgs)
        if (a != "--corvex-rcvanyif") out.push_back(a);
    return out;
}

std::string pingOutputLine(std::string_view line) {
    constexpr std::string_view kRtt = "rtt min/avg/max/mdev = ";
    if (line.substr(0, kRtt.size()) == kRtt)
        return "round-trip min/avg/max/stddev = " + std::string(line.substr(kRtt.size()));
    if (auto summary = summaryLine(line)) return *summary;
    return std::string(line);
}

// A signal as killall takes it: a number, or a name with or without "SIG"
// ("USR1", "SIGUSR1"); 0 when it is neither.
static int signalOfKillallArgument(std::string text) {
    // A number must lie between 1 and NSIG - 1, so "0" and "999" both give 0, the answer for no
    // signal. Names are matched in capitals only.
    long n = 0;
    if (parseLong(text, n)) return n > 0 && n < NSIG ? int(n) : 0;
    if (text.rfind("SIG", 0) == 0) text.erase(0, 3);
    static const std::pair<const char*, int> kNames[] = {
        {"HUP", SIGHUP},   {"INT", SIGINT},   {"QUIT", SIGQUIT}, {"KILL", SIGKILL}, {"USR1", SIGUSR1},
        {"USR2", SIGUSR2}, {"ALRM", SIGALRM}, {"TERM", SIGTERM}, {"CONT", SIGCONT}, {"STOP", SIGSTOP},
    };
    for (auto [name, signo] : kNames)
        if (text == name) return signo;
    return 0;
}

int killall(const std::vector<std::string>& args) {
    int signo = SIGTERM;
    std::vector<std::string> names;
    for (const auto& a : args) {
        // Signals may stand anywhere among the names and the last one given applies to all of
        // them, since sending starts after this loop. A lone "-" is taken as a name.
        if (a.size() > 1 && a[0] == '-') {
            const int n = signalOfKillallArgument(a.substr(1));
            if (n == 0) {
                std::fprintf(stderr, "killall: unknown signal %s\n", a.c_str());
                return kUsage;
            }
            signo = int(n);
        } else {
            names.push_back(a);
        }
    }
    if (names.empty()) {
        std::fprintf(stderr, "usage: killall [-signal] name ...\n");
        return kUsage;
    }
    const std::string ourRoot = "TESSEL_ROOT=" + paths::root().string();
    int signalled = 0;
    for (const auto& name : names) {
        // The name becomes part of the pid file's path, so it is checked before that path is
        // built.
        if (!paths::isSafeComponent(name)) {
            std::fprintf(stderr, "killall: bad process name %s\n", name.c_str());
            continue;
        }
        std::ifstream pidFile(paths::runDir() / (name + ".pid"));
        long pid = 0;
        std::string text;
        // To kill(), 0 would mean our whole process group, and 1 is the init process; these, our
        // own id and anything that is not a plain number are passed over.
        if (!(pidFile >> text) || !parseLong(text, pid) || pid <= 1 || pid == ::getpid()) {
            std::fprintf(stderr, "No matching processes belonging to you were found\n");
            continue;
        }
        // A pid file may outlive its process and the id pass to another:
        // signal it only while it runs in this root.
        std::ifstream environ("/proc/" + std::to_string(pid) + "/environ", std::ifstream::binary);
        std::string entry;
        bool ours = false;
        // Entries in environ end with a zero byte and are compared whole, so the root /tmp/a does
        // not match a process of /tmp/ab. If the file can't be read, there are no entries and the
        // process is left alone.
        while (std::getline(environ, entry, '\0'))
            if (entry == ourRoot) ours = true;
        if (!ours || ::kill(pid_t(pid), signo) != 0) {
            std::fprintf(stderr, "No matching processes belonging to you were found\n");
            continue;
        }
        ++signalled;
    }
    // One signalled process is enough for success, even when other names were not found.
    return signalled > 0 ? 0 : 1;
}

// Only an absolute path right after -C or a file option moves below the root. With root /r, "-xzf
// /tmp/a.tgz -C /var" becomes "-xzf /r/tmp/a.tgz -C /r/var"; relative paths and member names stay
// as given.
std::vector<std::string> tarArguments(const std::vector<std::string>& platformArgs, const fs::path& root) {
    std::vector<std::string> args;
    args.reserve(platformArgs.size());
    bool pathNext = false;
    for (const auto& a : platformArgs) {
        if (pathNext && !a.empty() && a[0] == '/') {
            args.push_back((root / fs::path(a).relative_path()).string());
        } else {
            args.push_back(a);
        }
        // In a cluster of short options f must come last for the next argument to be its value, as
        // in "-xzf". Long options, with their second dash, are left out. The flag is set anew for
        // each argument, so it reaches just one ahead.
        pathNext = a == "-C" || (a.size() > 1 && a[0] == '-' && a[1] != '-' && a.back() == 'f');
    }
    return args;
}

namespace {

int runPing(const std::vector<std::string>& args) {
    std::string why;
    auto translated = pingArguments(args, &why);
    if (!translated) {
        std::fprintf(stderr, "ping: %s\n", why.c_str());
        return kUsage;
    }
    return runDebianTool("/usr/bin/ping", *translated, pingOutputLine);
}

int runCurl(const std::vector<std::string>& args) {
    // The root's own authorities take the place of the machine's bundle
    // (a test's server certificates); without them curl keeps its own.
    const fs::path store = trustStore(paths::root());
    std::error_code ec;
    // Set in our own environment before the fork, so curl inherits it; the 1 replaces a value the
    // caller may have set.
    if (fs::is_regular_file(store, ec)) ::setenv("CURL_CA_BUNDLE", store.c_str(), 1);
    return runDebianTool("/usr/bin/curl", args, nullptr);
}

const std::vector<Tool>& baseTools() {
    static const std::vector<Tool> tools = {
        {"/sbin/ping", runPing},
        // Debian's traceroute takes these arguments as they stand.
        {"/usr/sbin/traceroute", [](const Args& a) { return runDebianTool("/usr/sbin/traceroute", a, nullptr); }},
        {"/usr/local/bin/curl", runCurl},
        {"/usr/bin/killall", killall},
        {"/usr/local/bin/iperf3",
         [](const Args& a) { return runDebianTool("/usr/bin/iperf3", iperf3Arguments(a), nullptr); }},
        {"/usr/bin/tar",
         [](const Args& a) { return runDebianTool("/usr/bin/tar", tarArguments(a, paths::root()), nullptr); }},
    };
    return tools;
}

} // namespace

// Matches the last component of each path, so "ping" finds /sbin/ping whatever directory the link
// was called through. An unknown name answers 127, as a shell does for a missing command.
int runTool(std::string_view tool, const std::vector<std::string>& args) {
    for (const auto& t : allTools()) {
        if (fs::path(t.path).filename() == tool) return t.run(args);
    }
    std::fprintf(stderr, "%.*s: no such tool here\n", int(tool.size()), tool.data());
    return 127;
}

} // namespace tessel::systools
