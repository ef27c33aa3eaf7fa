// Service discovery: dns-sd.
//
// Linux here has no multicast DNS responder, so the services of the local
// network are the ones registered below the root: "dns-sd -R" keeps one
// record file in var/run/dns-sd for as long as it runs, and "-B" and "-L"
// read those of live registrants. The output is laid out as the platform's
// tool prints it; browse and lookup run until they are ended, as there.
#include "platform/systools/systools_service_discovery.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/base/paths.h"
#include "platform/systools/systools.h"

namespace tessel::systools {

namespace fs = std::filesystem;

namespace {

// Runs the three dns-sd commands, which dnsSd picks by the first argument. They share no memory,
// only a directory of record files: registerService writes one record and removes it when told to
// stop, while browse and lookup poll liveServiceRegistrations every 200 ms. That function parses
// the ".service" files and drops those whose process is gone. Each command loops until gStop is
// set, so catchStopSignals has to run before the loop. Bad arguments end with kUsage, a registry
// that cannot be written with 1, and a stop signal with 0.
constexpr int kUsage = 64;

// "_type._tcp." and "_type._tcp" name the same type.
std::string withoutTrailingDot(std::string text) {
    while (!text.empty() && text.back() == '.') text.pop_back();
    // An empty text, or one of dots only, comes back empty; registerService relies on this to
    // refuse "." as a type.
    return text;
}

// Writer and readers both take the directory from here, so they cannot drift apart.
fs::path registryDir() { return paths::runDir() / "dns-sd"; }

// Signal 0 delivers nothing and only asks whether the process exists; EPERM means it does, but
// belongs to another user. The sign test comes first because kill takes 0 and negative numbers as
// process groups.
bool alive(long pid) { return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM); }

// The record file: pid, type, instance, host, port, then one TXT entry a
// line. Names may hold any byte but a line feed, so the file is named by
// the registrant's pid, never by what it registers.
std::optional<ServiceRegistration> readRegistration(const fs::path& file) {
    std::ifstream in(file, std::ifstream::binary);
    std::string pidText, portText;
    ServiceRegistration r;
    // The order of these reads is the order registerService writes in; change both together. A
    // file with fewer than five lines is no record.
    if (!std::getline(in, pidText) || !std::getline(in, r.type) || !std::getline(in, r.instance) ||
        !std::getline(in, r.host) || !std::getline(in, portText))
        return std::nullopt;
    auto [p, ec] = std::from_chars(pidText.data(), pidText.data() + pidText.size(), r.pid);
    // from_chars stops at the first character that is no digit and still succeeds, so "12x" is
    // caught only by comparing the end pointer.
    if (ec != std::errc() || p != pidText.data() + pidText.size()) return std::nullopt;
    auto [q, ec2] = std::from_chars(portText.data(), portText.data() + portText.size(), r.port);
    if (ec2 != std::errc() || q != portText.data() + portText.size() || r.port < 0 || r.port > 65535)
        return std::nullopt;
    // The rest of the file is TXT entries, as many as there are lines; an empty line is an empty
    // entry.
    for (std::string line; std::getline(in, line);) r.txt.push_back(line);
    return r;
}

// Set by the signal handler and read by the loops, hence volatile and of the one integer type a
// handler may portably write.
volatile sig_atomic_t gStop = 0;
void onStop(int) { gStop = 1; }

void catchStopSignals() {
    struct sigaction sa {};
    sa.sa_handler = onStop;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(s, &sa, nullptr);
}

// Sleeps up to `ms`, waking early when a stop signal came.
void pause(int ms) {
    // With no descriptors poll is a plain sleep, and a caught signal ends it with EINTR.
    if (!gStop) ::poll(nullptr, 0, ms);
}

void emit(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    // Into a pipe stdout is buffered in full, and these commands may run for hours; without the
    // flush a reader would see nothing until the end.
    std::fflush(stdout);
}

std::string header(const std::string& first) {
    char date[64];
    const std::time_t t = std::time(nullptr);
    std::tm tm {};
    ::localtime_r(&t, &tm);
    std::strftime(date, sizeof date, "%a %d %b %Y", &tm);
    return first + "\nDATE: ---" + date + "---\n" + serviceDiscoveryTimestamp() + "  ...STARTING...\n";
}

// Compares two snapshots of the registry on each pass and prints the difference. The first pass
// starts from an empty `seen`, so everything already registered is reported as added.
int browse(const Args& args) {
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: dns-sd -B <Type> [<Domain>]\n");
        return kUsage;
    }
    const std::string type = withoutTrailingDot(args[1]);
    catchStopSignals();
    emit(header("Browsing for " + type));
    emit("Timestamp     A/R    Flags  if Domain               Service Type         Instance Name\n");
    // Registrations seen so far, by registrant; new ones are added, gone
    // ones removed, as the platform's browse reports them.
    std::map<long, ServiceRegistration> seen;
    while (!gStop) {
        // Keyed by pid, since a registrant holds one record. A record that changed under the same
        // pid is therefore not reported.
        std::map<long, ServiceRegistration> now;
        for (const auto& r : liveServiceRegistrations())
            if (withoutTrailingDot(r.type) == type) now.emplace(r.pid, r);
        // Collected before printing because each line tells whether another follows. Removals come
        // first.
        std::vector<std::pair<bool, ServiceRegistration>> changes;
        for (const auto& [pid, r] : seen)
            if (!now.count(pid)) changes.emplace_back(false, r);
        for (const auto& [pid, r] : now)
            if (!seen.count(pid)) changes.emplace_back(true, r);
        // One registrant gone and two new ones give the flags 1, 3 and 2: only the last line lacks
        // "more coming".
        for (size_t i = 0; i < changes.size(); ++i)
            emit(serviceDiscoveryBrowseLine(changes[i].first, i + 1 < changes.size(), changes[i].second));
        seen = std::move(now);
        pause(200);
    }
    return 0;
}

int lookup(const Args& args) {
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: dns-sd -L <Name> <Type> [<Domain>]\n");
        return kUsage;
    }
    const std::string type = withoutTrailingDot(args[2]);
    catchStopSignals();
    emit(header("Lookup " + args[1] + "." + type + ".local"));
    // The answer is printed once. Until then each pass looks again, so a service registered later
    // is still found; afterwards the command only waits to be stopped.
    bool answered = false;
    while (!gStop) {
        if (!answered) {
            for (const auto& r : liveServiceRegistrations()) {
                // The instance has to match byte for byte, while the type may differ in trailing
                // dots.
                if (r.instance != args[1] || withoutTrailingDot(r.type) != type) continue;
                emit(serviceDiscoveryLookupText(r));
                answered = true;
                // Of several matches the one with the lowest pid answers, as the list is sorted by
                // pid.
                break;
            }
        }
        pause(200);
    }
    return 0;
}

// Checks every argument before it touches the registry, then publishes the record and holds it
// until a stop signal.
int registerService(const Args& args) {
    if (args.size() < 5) {
        std::fprintf(stderr, "usage: dns-sd -R <Name> <Type> <Domain> <Port> [<TXT>...]\n");
        return kUsage;
    }
    ServiceRegistration r;
    r.pid = long(::getpid());
    r.instance = args[1];
    r.type = withoutTrailingDot(args[2]);
    const std::string& portText = args[4];
    auto [p, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), r.port);
    // Refuses "80a" by the end pointer, "65536" by the range and a number too big for a long by
    // the error code. Port 0 passes.
    if (ec != std::errc() || p != portText.data() + portText.size() || r.port < 0 || r.port > 65535) {
        std::fprintf(stderr, "dns-sd: bad port %s\n", portText.c_str());
        return kUsage;
    }
    char host[256] = {};
    // One byte less than the buffer is offered, so the zero at its end survives even if a long
    // name is cut without a terminator.
    if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') std::snprintf(host, sizeof host, "localhost");
    r.host = std::string(host) + ".local.";
    for (size_t i = 5; i < args.size(); ++i) r.txt.push_back(args[i]);
    // A line feed would shift the record's lines: the instance "a\nb" would be read back with "b"
    // as its host.
    for (const auto* field : {&r.instance, &r.type})
        if (field->empty() || field->find('\n') != std::string::npos) {
            std::fprintf(stderr, "dns-sd: bad name\n");
            return kUsage;
        }
    for (const auto& t : r.txt)
        if (t.find('\n') != std::string::npos) {
            std::fprintf(stderr, "dns-sd: bad TXT entry\n");
            return kUsage;
        }

    // Caught before the record exists, so that a stop signal leads to the removal at the end
    // rather than ending the process with the record in place.
    catchStopSignals();
    const fs::path dir = registryDir();
    if (!paths::ensureDirectory(dir)) {
        std::fprintf(stderr, "dns-sd: cannot reach the registry\n");
        return 1;
    }
    const fs::path file = dir / (std::to_string(r.pid) + ".service");
    // Its extension is ".new", which the readers skip, so they do not see a half-written record.
    // The rename within one directory then makes it visible in one step.
    const fs::path staging = dir / (std::to_string(r.pid) + ".service.new");
    {
        std::ofstream out(staging, std::ofstream::binary | std::ofstream::trunc);
        out << r.pid << '\n' << r.type << '\n' << r.instance << '\n' << r.host << '\n' << r.port << '\n';
        for (const auto& t : r.txt) out << t << '\n';
        if (!out) {
            std::fprintf(stderr, "dns-sd: cannot register\n");
            return 1;
        }
    }
    std::error_code error;
    fs::rename(staging, file, error);
    if (error) {
        fs::remove(staging, error);
        std::fprintf(stderr, "dns-sd: cannot register\n");
        return 1;
    }
    emit("Registering Service " + r.instance + "." + r.type + ".local port " + std::to_string(r.port) + "\n");
    // header puts a line feed after its first line; with an empty first line, dropping that one
    // character leaves the text starting at "DATE:".
    emit(header("").substr(1));
    emit(serviceDiscoveryTimestamp() + "  Got a reply for service " + r.instance + "." + r.type +
         ".local.: Name now registered and active\n");
    while (!gStop) pause(1000);
    // The next pass of a running browse reports the removal. A registrant killed outright leaves
    // its file behind, which is why readers check the pid too.
    fs::remove(file, error);
    return 0;
}

// args[0] is the option, not the program's name, so the commands find their own values from
// args[1] on.
int dnsSd(const Args& args) {
    if (args.empty()) {
        std::fprintf(stderr, "usage: dns-sd -B|-L|-R ...\n");
        return kUsage;
    }
    if (args[0] == "-B") return browse(args);
    if (args[0] == "-L") return lookup(args);
    if (args[0] == "-R") return registerService(args);
    std::fprintf(stderr, "dns-sd: unknown option %s\n", args[0].c_str());
    return kUsage;
}

} // namespace

std::string serviceDiscoveryTimestamp() {
    timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm {};
    ::localtime_r(&ts.tv_sec, &tm);
    char buf[32];
    // The nanoseconds are cut, not rounded: 999999999 gives .999, so the field stays at three
    // digits. An hour below ten is padded with a blank, as in " 9:05:07.042".
    std::snprintf(buf, sizeof buf, "%2d:%02d:%02d.%03ld", tm.tm_hour, tm.tm_min, tm.tm_sec, ts.tv_nsec / 1000000);
    return buf;
}

std::string serviceDiscoveryBrowseLine(bool added, bool moreComing, const ServiceRegistration& r) {
    // Flags: 2 is "add", 1 "more coming"; the interface is the loopback's.
    char buf[128];
    std::snprintf(buf, sizeof buf, "%s  %-3s %8d %3d %-20s %-20s ", serviceDiscoveryTimestamp().c_str(),
                  added ? "Add" : "Rmv", (added ? 2 : 0) | (moreComing ? 1 : 0), 1, "local.",
                  (withoutTrailingDot(r.type) + ".").c_str());
    // The name is appended outside the buffer, so its length is not bound by the buffer's size.
    return buf + r.instance + "\n";
}

std::string serviceDiscoveryLookupText(const ServiceRegistration& r) {
    std::string text = serviceDiscoveryTimestamp() + "  " + r.instance + "." + withoutTrailingDot(r.type) +
                       ".local. can be reached at " + r.host + ":" + std::to_string(r.port) + " (interface 1)\n";
    // Each entry gets a blank in front, so "a=1" and "b=2" print as " a=1 b=2"; without entries
    // the line is left out altogether.
    if (!r.txt.empty()) {
        for (const auto& t : r.txt) text += " " + t;
        text += "\n";
    }
    return text;
}

std::vector<ServiceRegistration> liveServiceRegistrations() {
    std::vector<ServiceRegistration> found;
    std::error_code error;
    // The error code takes the place of exceptions: a registry directory that does not exist yet
    // gives an empty list.
    for (fs::directory_iterator it(registryDir(), error), end; !error && it != end; it.increment(error)) {
        if (it->path().extension() != ".service") continue;
        auto r = readRegistration(it->path());
        if (r && alive(r->pid)) found.push_back(std::move(*r));
    }
    // Directory order is unspecified; sorting keeps the output order steady from one poll to the
    // next.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    return found;
}

std::vector<Tool> serviceDiscoveryTools() { return {{"/usr/bin/dns-sd", dnsSd}}; }

} // namespace tessel::systools
