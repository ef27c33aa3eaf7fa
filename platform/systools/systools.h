// The platform's command-line tools on Linux. The system runs its tools by
// their platform paths below TESSEL_ROOT (/sbin/ping, /usr/sbin/traceroute,
// /usr/local/bin/curl, /usr/bin/killall, /usr/local/bin/iperf3,
// /usr/bin/tar and the groups' tools); install() puts there links to
// one adapter program, tessel_systool, which takes the platform tool's
// arguments, runs the Debian tool and prints the platform tool's output
// where the callers read it.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::systools {

using Args = std::vector<std::string>;

// One platform tool: its platform path and the adapter's body, which takes
// the platform tool's arguments and answers its exit status. The adapter
// runs the tool whose path ends in the name it was started as.
struct Tool {
    std::string path;
    std::function<int(const Args&)> run;
};

// The tools beyond ping, traceroute, curl, killall, iperf3 and tar, by
// group, each in its own file (systools_<group>.cpp):
// network state and packet traces (netstat, ifconfig, arp, ndp, tcpdump),
std::vector<Tool> networkTools();
// the system's own reports (sw_vers, top, spindump, ...),
std::vector<Tool> systemTools();
// logs and the credential store (syslog, log, security, the Wi-Fi test tool),
std::vector<Tool> logTools();
// and service discovery (dns-sd).
std::vector<Tool> serviceDiscoveryTools();

// A monitor-mode capture, tcpdump with "-I": the simulated radio's air of
// the tuned channel, written as the capture file the arguments name. Its
// exit status as tcpdump's (64 for arguments it refuses, 1 when nothing
// could be captured).
int monitorModeCapture(const Args& tcpdumpArgs);

// The arguments of a monitor-mode capture: "-i" interface, "-I", "-G"
// rotation seconds (without it, until killed), "-W" 1 and "-w" file, in any
// order; none, with `why`, for anything else or a missing part.
struct MonitorCapture {
    std::string interfaceName;
    std::string file;
    double seconds = 1e9;
};
std::optional<MonitorCapture> monitorCaptureArguments(const Args& tcpdumpArgs, std::string* why = nullptr);

// Runs the Debian `program` with `args` as a child that ends with us; with
// `filter`, its standard output passes through it line by line. Answers
// the program's exit status (128 + signal when one ended it).
int runDebianTool(const char* program, const std::vector<std::string>& args, std::string (*filter)(std::string_view));

// The same, ended with `signo` once `seconds` have passed (0: no limit); a
// tool that then ends by that signal (or exits) answers as though it had
// stopped by itself (0, or its exit status).
int runDebianToolFor(const char* program, const std::vector<std::string>& args,
                     std::string (*filter)(std::string_view), double seconds, int signo);

// The platform paths install() provides.
const std::vector<std::string>& toolPaths();

// Links every tool below `root` to the adapter program; false when one
// cannot be made.
bool install(const std::filesystem::path& root);

// The root's trust store, "etc/ssl/tessel-trusted.pem" below `root`: a PEM
// file of the certificate authorities that the root's tools (curl) trust in
// place of the machine's bundle when it exists. The same file the URL
// session trusts beside the system's store, so that one file given to a
// root serves its tools and its URL loads alike.
std::filesystem::path trustStore(const std::filesystem::path& root);

// The ToS byte of a ping traffic class name ("BK", "BE", "VI", "VO", ...);
// none for a name the platform's ping does not know.
std::optional<int> trafficClassTos(std::string_view name);

// The platform ping's arguments (-c count, -b interface, -k traffic class,
// -i interval, -t time-out in seconds, -W wait in milliseconds, -s size,
// then the address) as iputils ping's; none, with `why`, for arguments the
// platform's ping would refuse.
std::optional<std::vector<std::string>> pingArguments(const std::vector<std::string>& platformArgs,
                                                      std::string* why = nullptr);

// The platform iperf3's arguments as Debian's iperf3 takes them: the same,
// without the platform-only "--corvex-rcvanyif" (receive on any interface,
// which Debian's binds do already).
std::vector<std::string> iperf3Arguments(const std::vector<std::string>& platformArgs);

// One line of iputils ping output as the platform's ping prints it: the
// summary "N packets transmitted, M packets received, X.X% packet loss"
// and "round-trip min/avg/max/stddev = a/b/c/d ms". Other lines are kept.
std::string pingOutputLine(std::string_view line);

// The platform tar's arguments as Debian tar's: the archive after an
// option ending in "f" ("-czf", "-xzf", "-f") and the folder after "-C" are
// the system's paths, so absolute ones are taken below `root`; members and
// other arguments stand as they are.
std::vector<std::string> tarArguments(const std::vector<std::string>& platformArgs,
                                      const std::filesystem::path& root);

// The time of a platform log line, from its head "YYYY-MM-DD
// HH:MM:SS.ffffff+zzzz" (local time and its offset), in seconds since 1970;
// none for a line without one.
std::optional<double> platformLogLineTime(std::string_view line);

// The adapter's entry: `tool` is the name it was run as.
int runTool(std::string_view tool, const std::vector<std::string>& args);

// killall's stand-in: signals only the process that the pid file
// "var/run/<name>.pid" below the root names, and only while that process
// runs in this root (its TESSEL_ROOT is ours). Exit status 0 when one was
// signalled, 1 when none matched, 64 for bad arguments.
int killall(const std::vector<std::string>& args);

} // namespace tessel::systools
