// Network state and packet traces: netstat, ifconfig, arp, ndp, tcpdump.
#include "platform/systools/systools_network.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/base/paths.h"

namespace tessel::systools {

namespace fs = std::filesystem;

namespace {

constexpr int kUsage = 64;

bool has(const Args& args, std::string_view flag) { return std::find(args.begin(), args.end(), flag) != args.end(); }

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        out.push_back(text.substr(0, end == std::string_view::npos ? text.size() : end + 1));
        text.remove_prefix(out.back().size());
    }
    return out;
}

std::string_view firstWord(std::string_view line) {
    const size_t end = line.find_first_of(" \t\n:");
    return line.substr(0, end == std::string_view::npos ? line.size() : end);
}

// Everything the tool writes to standard output; its exit status.
int captureOutput(const std::string& command, std::string& out) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return 71;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 71;
}

int runNetstat(const Args& args) {
    std::string why;
    const auto call = netstatCall(args, &why);
    if (!call) {
        std::fprintf(stderr, "netstat: %s\n", why.c_str());
        return kUsage;
    }
    if (!call->interfaceName) return runDebianTool("/bin/netstat", call->args, nullptr);
    // The command holds only fixed flags; the interface is matched in the
    // output, never passed to the shell.
    std::string command = "/bin/netstat";
    for (const auto& a : call->args) command += " " + a;
    std::string out;
    const int status = captureOutput(command, out);
    const auto kept = netstatInterfaceOutput(out, *call);
    std::fwrite(kept.data(), 1, kept.size(), stdout);
    return status;
}

int runNdp(const Args& args) {
    std::string why;
    const auto commands = ndpCommands(args, &why);
    if (!commands) {
        std::fprintf(stderr, "ndp: %s\n", why.c_str());
        return kUsage;
    }
    for (const auto& command : *commands) {
        std::fflush(stdout);
        if (const int status = runDebianTool("/bin/ip", command, nullptr); status != 0) return status;
    }
    return 0;
}

int runTcpdump(const Args& args) {
    // Monitor mode is the simulated radio's, not a Linux interface's.
    if (has(args, "-I")) return monitorModeCapture(args);
    const auto call = tcpdumpCall(args, paths::root(), ::geteuid() == 0);
    return runDebianToolFor("/usr/bin/tcpdump", call.args, nullptr, call.seconds, SIGINT);
}

} // namespace

Args ifconfigArguments(const Args& platformArgs) {
    Args out;
    for (const auto& a : platformArgs)
        if (a != "-L" && a != "-b" && a != "-m" && a != "-r") out.push_back(a);
    return out;
}

std::optional<NetstatCall> netstatCall(const Args& platformArgs, std::string* why) {
    NetstatCall call;
    bool numeric = false, statistics = false, quiet = false;
    Args rest;
    for (size_t i = 0; i < platformArgs.size(); ++i) {
        const auto& a = platformArgs[i];
        if (a == "-I") {
            if (i + 1 >= platformArgs.size() || !paths::isSafeComponent(platformArgs[i + 1])) {
                if (why) *why = "-I needs an interface";
                return std::nullopt;
            }
            call.interfaceName = platformArgs[++i];
        } else if (a == "-qq") {
            quiet = true;
        } else {
            numeric = numeric || a == "-n";
            statistics = statistics || a == "-s";
            rest.push_back(a);
        }
    }
    if (!call.interfaceName) {
        call.args = rest;
        return call;
    }
    call.extended = statistics || quiet;
    call.args = {"-i"};
    if (call.extended) call.args.push_back("-e");
    if (numeric) call.args.push_back("-n");
    return call;
}

std::string netstatInterfaceOutput(std::string_view output, const NetstatCall& call) {
    if (!call.interfaceName) return std::string(output);
    const std::string_view name = *call.interfaceName;
    std::string kept;
    bool inBlock = false;
    for (auto line : lines(output)) {
        if (line.rfind("Kernel Interface table", 0) == 0) {
            kept += line;
            continue;
        }
        if (call.extended) {
            // Blocks of "<name>: flags=..." and indented lines, ended by an
            // empty line.
            if (line.empty() || line == "\n") {
                if (inBlock) kept += line;
                inBlock = false;
            } else if (line[0] != ' ' && line[0] != '\t') {
                inBlock = firstWord(line) == name && line.size() > name.size() && line[name.size()] == ':';
                if (inBlock) kept += line;
            } else if (inBlock) {
                kept += line;
            }
        } else if (line.rfind("Iface", 0) == 0 || firstWord(line) == name) {
            kept += line;
        }
    }
    return kept;
}

std::optional<std::vector<Args>> ndpCommands(const Args& platformArgs, std::string* why) {
    std::vector<Args> commands;
    for (size_t i = 0; i < platformArgs.size(); ++i) {
        const auto& a = platformArgs[i];
        if (a == "-n") continue;
        if (a == "-a") {
            commands.push_back({"-6", "neigh", "show"});
        } else if (a == "-p") {
            commands.push_back({"-6", "route", "show"});
        } else if (a == "-r") {
            commands.push_back({"-6", "route", "show", "default"});
        } else if (a == "-i" && i + 1 < platformArgs.size() && paths::isSafeComponent(platformArgs[i + 1])) {
            commands.push_back({"-6", "ntable", "show", "dev", platformArgs[++i]});
        } else {
            if (why) *why = "unsupported argument " + a;
            return std::nullopt;
        }
    }
    if (commands.empty()) {
        if (why) *why = "nothing to list";
        return std::nullopt;
    }
    return commands;
}

TcpdumpCall tcpdumpCall(const Args& platformArgs, const fs::path& root, bool runAsRoot) {
    TcpdumpCall call;
    bool oneFile = false;
    double rotation = 0;
    for (size_t i = 0; i < platformArgs.size(); ++i) {
        const auto& a = platformArgs[i];
        const bool hasValue = i + 1 < platformArgs.size();
        if (a == "-w" && hasValue) {
            const std::string& path = platformArgs[++i];
            call.args.insert(call.args.end(),
                             {"-w", !path.empty() && path[0] == '/' ? (root / fs::path(path).relative_path()).string()
                                                                    : path});
            continue;
        }
        if (a == "-G" && hasValue) rotation = std::strtod(platformArgs[i + 1].c_str(), nullptr);
        if (a == "-W" && hasValue) oneFile = platformArgs[i + 1] == "1";
        call.args.push_back(a);
    }
    call.args.push_back("-U");
    if (runAsRoot) call.args.insert(call.args.end(), {"-Z", "root"});
    if (oneFile && rotation > 0) call.seconds = rotation;
    return call;
}

std::vector<Tool> networkTools() {
    return {
        {"/usr/sbin/netstat", runNetstat},
        {"/sbin/ifconfig",
         [](const Args& a) { return runDebianTool("/usr/sbin/ifconfig", ifconfigArguments(a), nullptr); }},
        {"/usr/sbin/arp", [](const Args& a) { return runDebianTool("/usr/sbin/arp", a, nullptr); }},
        {"/usr/sbin/ndp", runNdp},
        {"/usr/sbin/tcpdump", runTcpdump},
    };
}

} // namespace tessel::systools
