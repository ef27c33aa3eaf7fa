// The network group's argument and output translations, for its adapters
// and their tests.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/systools/systools.h"

namespace tessel::systools {

// The platform ifconfig's arguments as net-tools' ifconfig takes them: the
// platform-only listing flags ("-L", "-b", "-m", "-r") go; "-a", "-v" and
// interface names stand.
Args ifconfigArguments(const Args& platformArgs);

// A platform netstat call as net-tools' netstat runs it. "-I <interface>"
// (net-tools has no interface filter) becomes the interface table, "-i",
// extended ("-e", its byte and error counts) with "-s" or "-qq", and only
// that interface's rows are kept; without "-I" the arguments stand, less
// "-qq".
struct NetstatCall {
    Args args;
    std::optional<std::string> interfaceName;
    bool extended = false;
};
std::optional<NetstatCall> netstatCall(const Args& platformArgs, std::string* why = nullptr);
// The interface table `output` of `call` cut to its interface: the table's
// title and header lines and that interface's row (or, extended, its
// block).
std::string netstatInterfaceOutput(std::string_view output, const NetstatCall& call);

// The platform ndp's listings as iproute2's: "-a" the IPv6 neighbours, "-p"
// the IPv6 routes (the prefixes), "-r" the default routers, "-i <name>"
// the interface's neighbour-discovery parameters; "-n" (numeric) is what ip
// prints anyway. One `ip` argument list per listing, in the given order;
// none for arguments ndp would refuse.
std::optional<std::vector<Args>> ndpCommands(const Args& platformArgs, std::string* why = nullptr);

// The platform tcpdump's plain capture as Debian's: the capture file after
// "-w" is a system path (taken below `root`); each packet is written as it
// is taken ("-U"), so a capture ended by a signal keeps what it took; run
// by root it stays root ("-Z root") to write where it was asked. A
// rotation ("-G <seconds>" with "-W 1") bounds the run: `seconds` is then
// the limit the adapter keeps, since Debian's tcpdump only rotates when a
// packet arrives.
struct TcpdumpCall {
    Args args;
    double seconds = 0;
};
TcpdumpCall tcpdumpCall(const Args& platformArgs, const std::filesystem::path& root, bool runAsRoot);

} // namespace tessel::systools
