/*
 * Builds a routed test network from four network namespaces in a row (client, router, upstream,
 * far), joined by veth pairs, with dnsmasq on the router and lighttpd at the far end. create()
 * checks the options, clears what dead processes left and runs build(), whose steps rest on one
 * another: namespaces, links, addresses, routes, files, servers. Work inside a namespace is done
 * by child processes or a short-lived thread; only enterClient() moves the caller's own thread.
 * The namespace names carry the process id, which is how leftovers are told from networks in use.
 */
#include "platform/testing/diag_test_network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "platform/base/fd.h"
#include "platform/base/process.h"
#include "platform/systools/systools.h"
#include "platform/testing/diag_dns.h"
#include "platform/testing/testing.h"

namespace tessel::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kPrefix = "dtn";
// One letter for each entry of names_, taken by index in the constructor, so the order here has to
// match the order of the nodes. Process 4711's first network gets "dtn4711-0-c" to "dtn4711-0-f".
constexpr const char* kRoles = "cruf";
// Interface names inside the namespaces (each namespace has its own set).
constexpr const char* kLan = "lan0";
constexpr const char* kWan = "wan0";
constexpr const char* kFarInterface = "eth0";

// The programs this network runs, looked up where Debian puts them even
// when the test's PATH leaves the sbin directories out.
std::string findProgram(const std::string& name) {
    std::string dirs = ::getenv("PATH") ? ::getenv("PATH") : "";
    dirs += ":/usr/sbin:/sbin:/usr/bin:/bin";
    std::stringstream in(dirs);
    std::string dir;
    while (std::getline(in, dir, ':')) {
        // In PATH an empty entry means the current directory, which is not searched here.
        if (dir.empty()) continue;
        const fs::path p = fs::path(dir) / name;
        if (::access(p.c_str(), X_OK) == 0) return p.string();
    }
    return "";
}

// Cut to whole milliseconds, so the last fraction of one already counts as nothing left. Callers
// test for <= 0 before they hand the value to poll(), where a negative timeout would mean waiting
// without end.
std::chrono::milliseconds timeLeft(std::chrono::steady_clock::time_point deadline) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
}

fs::path netnsFile(const std::string& name) { return fs::path("/run/netns") / name; }

// iproute2's per-namespace configuration: "ip netns exec" mounts the files
// of this directory over /etc for the program it runs.
fs::path etcNetns(const std::string& name) { return fs::path("/etc/netns") / name; }

// Runs argv[0] (a path) to its end, or kills it at `limit`.
DiagTestNetwork::Run runProgram(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                                int netnsFd = -1) {
    DiagTestNetwork::Run run;
    if (argv.empty()) return run;
    const std::string program = argv[0].find('/') == std::string::npos ? findProgram(argv[0]) : argv[0];
    if (program.empty()) {
        run.output = argv[0] + ": not found";
        return run;
    }
    // The argument array is built before fork(): in the child of a program with several threads,
    // allocating could hang on a lock that another thread held at that moment. The pointers refer
    // to `program` and `argv`, which outlive the call.
    std::vector<char*> args;
    args.push_back(const_cast<char*>(program.c_str()));
    for (size_t i = 1; i < argv.size(); ++i) args.push_back(const_cast<char*>(argv[i].c_str()));
    args.push_back(nullptr);
    int fds[2];
    // Close-on-exec on both ends keeps the pipe out of other programs started at the same time.
    // The copies dup2() makes in the child do not inherit the flag, so the program still gets its
    // output and error streams.
    if (::pipe2(fds, O_CLOEXEC) != 0) return run;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return run;
    }
    // The child asks the kernel to kill it when the thread that forked it ends, so a test that
    // dies does not leave the program running behind it.
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // 126 says the namespace could not be entered and the 127 below that execv() failed. Both
        // reach the caller as ordinary exit statuses.
        if (netnsFd >= 0 && ::setns(netnsFd, CLONE_NEWNET) != 0) ::_exit(126);
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) ::dup2(null, STDIN_FILENO);
        ::dup2(fds[1], STDOUT_FILENO);
        ::dup2(fds[1], STDERR_FILENO);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    UniqueFd out(fds[0]);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool killed = false;
    // The output is drained while the program runs, or it would block once the pipe is full. The
    // loop ends at end of file, which comes when the last copy of the write end is closed; that is
    // why the parent closed its own above. A descendant that keeps the stream open holds the loop
    // until the limit.
    for (;;) {
        const auto left = timeLeft(deadline);
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        pollfd p{out.get(), POLLIN, 0};
        const int r = ::poll(&p, 1, int(left.count()));
        if (r < 0 && errno == EINTR) continue;
        // A timeout goes back to the deadline test at the top, which does the killing.
        if (r <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(out.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        run.output.append(buf, size_t(n));
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // -1 stands for a program killed at the limit or ended by a signal, so `status == 0` is the
    // one test for success that callers need.
    run.status = !killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

DiagTestNetwork::Run ip(std::vector<std::string> args) {
    args.insert(args.begin(), "ip");
    return runProgram(args, 30s);
}

bool ipOk(std::vector<std::string> args, std::string* error) {
    // The command is put together before `args` is moved from, so that an error reads like "ip
    // netns add dtn4711-0-c: " followed by what ip printed. `error` may be null, as it is when
    // setLinkUp() restores the routes.
    std::string line;
    for (const auto& a : args) line += " " + a;
    auto r = ip(std::move(args));
    if (r.status == 0) return true;
    if (error) *error = "ip" + line + ": " + r.output;
    return false;
}

bool writeFile(const fs::path& path, const std::string& text, std::string* error) {
    std::ofstream out(path, std::ofstream::binary | std::ofstream::trunc);
    out << text;
    // Text this short may sit in the stream's buffer, so a full disk shows only once it is
    // flushed. The state is therefore tested after this and not after the <<.
    out.flush();
    if (out) return true;
    if (error) *error = "cannot write " + path.string();
    return false;
}

// The pid a namespace name of this network carries ("dtn<pid>-<n>-<role>"),
// or 0 for other names.
pid_t ownerOf(const std::string& name) {
    if (name.compare(0, kPrefix.size(), kPrefix) != 0) return 0;
    long pid = 0;
    const char* begin = name.data() + kPrefix.size();
    const char* end = name.data() + name.size();
    auto [p, ec] = std::from_chars(begin, end, pid);
    // "dtn4711-0-c" and "dtn4711-probe" both give 4711. "dtn4711" has no dash after the number,
    // "dtnx-1" has no number and "dtn-5-c" has a negative one, so all three give 0 and are left
    // alone by removeStale().
    if (ec != std::errc() || p == begin || p == end || *p != '-' || pid <= 0) return 0;
    return pid_t(pid);
}

// What a killed test left: the namespaces of processes that are gone.
void removeStale() {
    // The list is complete before the first deletion, so no directory is changed while it is being
    // read. Networks of running processes stay, this one's included; if a dead owner's id has been
    // reused, its namespaces stay until that process ends too.
    for (const auto& name : DiagTestNetwork::existingNamespaces()) {
        const pid_t owner = ownerOf(name);
        if (owner <= 0 || process::isRunning(owner)) continue;
        ip({"netns", "del", name});
        std::error_code ec;
        fs::remove_all(etcNetns(name), ec);
    }
}

// Runs `fn` on a thread of its own moved into the namespace; the calling
// thread stays where it is.
template <typename F>
auto inNamespace(const std::string& name, F fn) -> decltype(fn()) {
    // This value-initialised result is also what the caller gets when the namespace cannot be
    // opened or entered. `fn` should therefore return something whose zero value means failure, as
    // writeSysctl() does with false; socketIn() shifts its result for this reason.
    decltype(fn()) result{};
    std::thread t([&] {
        UniqueFd ns(::open(netnsFile(name).c_str(), O_RDONLY | O_CLOEXEC));
        // setns() with CLONE_NEWNET moves only the thread that calls it. The thread ends right
        // after `fn`, so there is no way back to arrange.
        if (!ns || ::setns(ns.get(), CLONE_NEWNET) != 0) return;
        result = fn();
    });
    t.join();
    return result;
}

bool writeSysctl(const std::string& ns, const std::string& key, const std::string& value) {
    return inNamespace(ns, [&] {
        std::string path = "/proc/sys/" + key;
        // "net.ipv4.ip_forward" becomes /proc/sys/net/ipv4/ip_forward. What lies under
        // /proc/sys/net depends on the network namespace of the thread that opens it, so the file
        // has to be opened inside this function. A key with a dot inside one of its parts cannot
        // be written this way.
        for (auto& c : path)
            if (c == '.') c = '/';
        std::ofstream out(path);
        out << value << '\n';
        out.flush();
        return bool(out);
    });
}

// ---- The generated files ---------------------------------------------------------------------

// A JPEG-framed file of incompressible bytes: what a speed test downloads
// is counted, not decoded, but it should not shrink on the way.
bool writePicture(const fs::path& path, std::uintmax_t size, std::string* error) {
    static const unsigned char kHead[] = {0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00,
                                          0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
    static const unsigned char kTail[] = {0xff, 0xd9};
    std::ofstream out(path, std::ofstream::binary | std::ofstream::trunc);
    out.write(reinterpret_cast<const char*>(kHead), sizeof kHead);
    // Seeded with the size, so a picture of a given size has the same bytes in every run.
    std::mt19937_64 random(size);
    std::vector<uint64_t> block(8192);
    // `size` must be at least 22, the 20 bytes of head and 2 of tail, or this unsigned subtraction
    // wraps round. The smallest picture, side 350, is 245000 bytes: 244978 of filler, written as
    // three blocks of 65536 and a last piece of 48370.
    std::uintmax_t left = size - sizeof kHead - sizeof kTail;
    while (left > 0 && out) {
        for (auto& w : block) w = random();
        const size_t n = size_t(std::min<std::uintmax_t>(left, block.size() * sizeof(uint64_t)));
        out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(n));
        left -= n;
    }
    out.write(reinterpret_cast<const char*>(kTail), sizeof kTail);
    out.flush();
    if (out) return true;
    if (error) *error = "cannot write " + path.string();
    return false;
}

// Numbers the networks of this process, so that two made under one process id get different names.
std::atomic<int> g_sequence{0};

bool isAddress(const std::string& text) {
    in_addr a{};
    return ::inet_pton(AF_INET, text.c_str(), &a) == 1;
}

// Names go into dnsmasq's arguments and the certificate as they stand.
bool isHostName(const std::string& name) {
    if (name.empty() || name.size() > 253 || name.front() == '.' || name.back() == '.') return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return false;
    return name.find("..") == std::string::npos;
}

// Why the options cannot make a network, or empty.
std::string checkOptions(const DiagTestNetwork::Options& o) {
    // IFNAMSIZ counts the terminating null, so the longest name accepted has 15 characters.
    if (o.interfaceName.empty() || o.interfaceName.size() >= IFNAMSIZ ||
        o.interfaceName.find_first_of("/ \t\n") != std::string::npos)
        return "bad interface name \"" + o.interfaceName + "\"";
    in_addr client{};
    if (::inet_pton(AF_INET, o.clientAddress.c_str(), &client) != 1 ||
        (ntohl(client.s_addr) & 0xffffff00u) != 0xc0a80100u || (ntohl(client.s_addr) & 0xff) < 2 ||
        (ntohl(client.s_addr) & 0xff) == 255)
        return "the client address " + o.clientAddress + " is not a host of 192.168.1.0/24 other than the router";
    if (!isAddress(o.webAddress)) return "bad web address " + o.webAddress;
    for (const auto& a : o.farAddresses)
        if (!isAddress(a)) return "bad far address " + a;
    if (o.webHostNames.empty()) return "no web host name";
    for (const auto& h : o.webHostNames)
        if (!isHostName(h)) return "bad host name \"" + h + "\"";
    for (const auto& [h, a] : o.extraHosts)
        if (!isHostName(h) || !isAddress(a)) return "bad extra host " + h + " " + a;
    for (const auto& [path, content] : o.files) {
        // The path is judged after its dots are resolved: "a/../b.txt" becomes "b.txt" and passes,
        // "a/../../b" becomes "../b" and fails, and "a/.." becomes "." and fails because it names
        // no file. writeSite() relies on this when it joins the path to the site's directory.
        const fs::path normal = fs::path(path).lexically_normal();
        if (path.empty() || normal.is_absolute() || normal.empty() || *normal.begin() == ".." || normal == ".")
            return "a served file outside the site: " + path;
    }
    // The directory is quoted in lighttpd's configuration.
    if (o.directory.string().find_first_of("\"\n\\") != std::string::npos)
        return "the directory's name cannot be quoted";
    return "";
}

} // namespace

// ---- The network ----------------------------------------------------------------------------

const std::vector<int>& DiagTestNetwork::speedTestSides() {
    // The six sizes of a speed test and the viability check's 350.
    static const std::vector<int> sides = {350, 750, 1000, 1500, 2000, 2500, 3000};
    return sides;
}

// The conversion comes before the multiplication, so the product is not computed in int. Side 350
// gives 245000 bytes and side 3000 gives 18000000.
std::uintmax_t DiagTestNetwork::speedTestPictureBytes(int side) {
    // Two bytes a pixel: 1000x1000 is 2 MB, as the size names say.
    return std::uintmax_t(side) * std::uintmax_t(side) * 2;
}

const std::string& DiagTestNetwork::pageText() {
    static const std::string page =
        "<!DOCTYPE html>\n<html><head><title>Success</title></head><body>Success</body></html>\n";
    return page;
}

std::string DiagTestNetwork::webURL(bool https) const {
    return std::string(https ? "https://" : "http://") + webHostName() + "/";
}

std::string DiagTestNetwork::speedTestUploadURL() const {
    return "http://" + webHostName() + "/speedtest/upload.php";
}

std::string DiagTestNetwork::unavailableReason() {
    if (::geteuid() != 0) return "making network namespaces needs root";
    for (const char* p : {"ip", "dnsmasq", "lighttpd", "openssl"})
        if (findProgram(p).empty()) return std::string(p) + " is not installed";
    if (!fs::exists("/usr/lib/lighttpd/mod_openssl.so")) return "lighttpd-mod-openssl is not installed";
    // Being root is not enough in many containers, so a namespace is really made and deleted
    // again. Its name follows the network's own pattern: if the process dies in between, a later
    // removeStale() finds the probe and clears it.
    const std::string probe = std::string(kPrefix) + std::to_string(::getpid()) + "-probe";
    if (ip({"netns", "add", probe}).status != 0) return "ip netns add is not permitted here";
    ip({"netns", "del", probe});
    return "";
}

std::vector<std::string> DiagTestNetwork::existingNamespaces() {
    std::vector<std::string> out;
    std::error_code ec;
    // Where /run/netns does not exist, the error code is set and the loop has nothing to go over,
    // so the result is empty. Networks of other running processes are listed as well; callers have
    // to pick out their own.
    for (const auto& e : fs::directory_iterator("/run/netns", ec)) {
        const std::string name = e.path().filename().string();
        if (ownerOf(name) > 0) out.push_back(name);
    }
    return out;
}

DiagTestNetwork::DiagTestNetwork(Options options, fs::path directory)
    : options_(std::move(options)), directory_(std::move(directory)) {
    const std::string base =
        std::string(kPrefix) + std::to_string(::getpid()) + "-" + std::to_string(g_sequence.fetch_add(1)) + "-";
    // Only names are set here. Nothing exists on the system until build() runs.
    for (size_t i = 0; i < names_.size(); ++i) names_[i] = base + kRoles[i];
}

std::unique_ptr<DiagTestNetwork> DiagTestNetwork::create(const Options& options, std::string* error) {
    std::string why = checkOptions(options);
    fs::path dir = options.directory;
    if (why.empty() && dir.empty()) {
        const fs::path base = testRoot().empty() ? fs::temp_directory_path() : testRoot();
        // load() reads the counter without taking a number; the constructor below takes it.
        // Process 4711's first directory is "diag-test-network-4711-0", beside the namespaces
        // "dtn4711-0-c" and so on.
        dir = base / ("diag-test-network-" + std::to_string(::getpid()) + "-" +
                      std::to_string(g_sequence.load()));
    }
    std::unique_ptr<DiagTestNetwork> net;
    if (why.empty()) {
        removeStale();
        net.reset(new DiagTestNetwork(options, dir));
        if (!net->build(&why)) net.reset();
    }
    if (!net && error) *error = why;
    return net;
}

bool DiagTestNetwork::build(std::string* error) {
    std::error_code ec;
    fs::create_directories(directory_ / "upload", ec);
    if (ec) {
        *error = "cannot make " + directory_.string();
        return false;
    }
    for (const auto& n : names_) {
        // A namespace of this very name can be left from an earlier process that had the same id.
        // removeStale() spares it, as that id is running again, and "netns add" would then fail.
        // Normally there is nothing to delete, so the result is ignored.
        ip({"netns", "del", n});
        if (!ipOk({"netns", "add", n}, error)) return false;
        // Noted only after the namespace exists, so teardown() knows what to delete even when a
        // later step of build() fails.
        made_.push_back(n);
    }
    const auto& c = name(Node::Client);
    const auto& r = name(Node::Router);
    const auto& u = name(Node::Upstream);
    const auto& f = name(Node::Far);
    // The pairs are made in their namespaces, so the machine's own never
    // sees (or clashes with) their names.
    if (!ipOk({"link", "add", "name", options_.interfaceName, "netns", c, "type", "veth", "peer", "name", kLan,
               "netns", r},
              error) ||
        !ipOk({"link", "add", "name", kWan, "netns", r, "type", "veth", "peer", "name", kLan, "netns", u}, error) ||
        !ipOk({"link", "add", "name", kWan, "netns", u, "type", "veth", "peer", "name", kFarInterface, "netns", f},
              error))
        return false;
    struct Address {
        const std::string& ns;
        std::string device, address;
    };
    const std::vector<Address> addresses = {
        {c, options_.interfaceName, options_.clientAddress + "/24"},
        {r, kLan, std::string(kRouterAddress) + "/24"},
        {r, kWan, "10.0.0.2/24"},
        {u, kLan, std::string(kUpstreamAddress) + "/24"},
        {u, kWan, "198.51.100.1/24"},
        {f, kFarInterface, std::string(kFarLinkAddress) + "/24"},
    };
    for (const auto& a : addresses)
        if (!ipOk({"-n", a.ns, "addr", "add", a.address, "dev", a.device}, error)) return false;
    // The served addresses sit on the far node's loopback as single hosts, so they can come from
    // any range and are reached through the default routes alone. An address given twice makes the
    // second "addr add" fail and build() with it, so the web address must not be repeated among
    // the far ones.
    std::vector<std::string> farLocal = options_.farAddresses;
    farLocal.push_back(options_.webAddress);
    for (const auto& a : farLocal)
        if (!ipOk({"-n", f, "addr", "add", a + "/32", "dev", "lo"}, error)) return false;
    for (const auto& n : names_) {
        if (!ipOk({"-n", n, "link", "set", "lo", "up"}, error)) return false;
        // Routers answer every probe of a traceroute, not one a second.
        writeSysctl(n, "net.ipv4.icmp_ratelimit", "0");
    }
    const std::vector<std::pair<const std::string*, const char*>> up = {
        {&c, options_.interfaceName.c_str()}, {&r, kLan}, {&r, kWan}, {&u, kLan}, {&u, kWan}, {&f, kFarInterface}};
    for (const auto& [ns, dev] : up)
        if (!ipOk({"-n", *ns, "link", "set", dev, "up"}, error)) return false;
    // A node drops packets meant for others unless this is on, and each namespace has its own
    // setting. Without it the client would get no further than the router, so a failure here ends
    // the build, unlike one in the rate limit above.
    for (const auto* ns : {&r, &u})
        if (!writeSysctl(*ns, "net.ipv4.ip_forward", "1")) {
            *error = "cannot turn forwarding on in " + *ns;
            return false;
        }
    // The routes come after the addresses and the links: the kernel refuses a next hop that it
    // cannot reach through a device that is up.
    if (!addRoutes(error)) return false;

    // This one file serves both ways into the client: "ip netns exec" mounts it for the program it
    // runs, and enterClient() binds it over /etc/resolv.conf itself.
    fs::create_directories(etcNetns(c), ec);
    if (!writeFile(etcNetns(c) / "resolv.conf",
                   std::string("nameserver ") + kRouterAddress + "\noptions timeout:1 attempts:2\n", error))
        return false;

    // lighttpd reads its certificate and key as it starts, so they have to be written before it is
    // launched. The first step that fails stops the rest and leaves its reason in `error`.
    if (!writeCertificates(error) || !writeSite(error) || !startDnsServer(error) || !startWebServer(error))
        return false;
    return true;
}

bool DiagTestNetwork::addRoutes(std::string* error) {
    // "replace": also after a link came back, whose routes went with it.
    struct Route {
        Node node;
        const char* to;
        const char* via;
    };
    static constexpr Route kRoutes[] = {
        {Node::Client, "default", kRouterAddress},      {Node::Router, "default", kUpstreamAddress},
        {Node::Upstream, "192.168.1.0/24", "10.0.0.2"}, {Node::Upstream, "default", kFarLinkAddress},
        {Node::Far, "default", "198.51.100.1"},
    };
    for (const auto& r : kRoutes)
        if (!ipOk({"-n", name(r.node), "route", "replace", r.to, "via", r.via}, error)) return false;
    return true;
}

bool DiagTestNetwork::writeCertificates(std::string* error) {
    const fs::path d = directory_;
    std::string san;
    for (const auto& h : options_.webHostNames) san += (san.empty() ? "" : ",") + std::string("DNS:") + h;
    san += ",IP:" + options_.webAddress;
    if (!writeFile(d / "server.ext",
                   "subjectAltName=" + san +
                       "\nbasicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                       "extendedKeyUsage=serverAuth\n",
                   error))
        return false;
    // The order matters: the first command makes the authority, the second the server's key and
    // request, and the third signs that request with the authority's key. "-nodes" leaves the keys
    // without a passphrase, which nobody would be there to type.
    const std::vector<std::vector<std::string>> steps = {
        {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         (d / "ca.key").string(), "-out", (d / "ca.pem").string(), "-days", "2", "-subj",
         "/CN=Tessel test network CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
         "keyUsage=critical,keyCertSign,cRLSign"},
        {"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         (d / "server.key").string(), "-out", (d / "server.csr").string(), "-subj", "/CN=" + webHostName()},
        {"openssl", "x509", "-req", "-in", (d / "server.csr").string(), "-CA", (d / "ca.pem").string(), "-CAkey",
         (d / "ca.key").string(), "-set_serial", std::to_string(::getpid()), "-days", "2", "-extfile",
         (d / "server.ext").string(), "-out", (d / "server.pem").string()},
    };
    for (const auto& s : steps) {
        auto r = runProgram(s, 60s);
        if (r.status != 0) {
            *error = "openssl " + s[1] + ": " + r.output;
            return false;
        }
    }
    ::chmod((d / "ca.key").c_str(), 0600);
    ::chmod((d / "server.key").c_str(), 0600);
    return true;
}

bool DiagTestNetwork::writeSite(std::string* error) {
    const fs::path www = directory_ / "www";
    std::error_code ec;
    fs::create_directories(www, ec);
    if (!writeFile(www / "index.html", pageText(), error)) return false;
    for (const auto& [path, content] : options_.files) {
        const fs::path file = www / path; // inside, as checkOptions() saw
        fs::create_directories(file.parent_path(), ec);
        if (!writeFile(file, content, error)) return false;
    }
    if (!options_.speedTestFiles) return true;
    fs::create_directories(www / "speedtest", ec);
    // The seven pictures come to 46370000 bytes on disk, which is why a network that needs no
    // speed test can leave them out.
    for (int side : speedTestSides()) {
        const std::string file = "random" + std::to_string(side) + "x" + std::to_string(side) + ".jpg";
        if (!writePicture(www / "speedtest" / file, speedTestPictureBytes(side), error)) return false;
    }
    // Reads the whole body, as a speed-test server does, and says how much
    // came.
    return writeFile(www / "speedtest" / "upload.php",
                     "n=$(wc -c | tr -d ' ')\nprintf 'Content-Type: text/plain\\r\\n\\r\\nsize=%s\\n' \"$n\"\n",
                     error);
}

bool DiagTestNetwork::startServer(Node node, std::vector<std::string> argv, const fs::path& log,
                                  KeptServer& server) const {
    argv[0] = findProgram(argv[0]);
    if (argv[0].empty()) return false;
    // The descriptor is closed when this function returns, so start() has to be finished with it
    // by then.
    UniqueFd ns(::open(netnsFile(name(node)).c_str(), O_RDONLY | O_CLOEXEC));
    return ns && server.start({std::move(argv), log, ns.get()});
}

bool DiagTestNetwork::startDnsServer(std::string* error) {
    // "--conf-file=/dev/null", "--no-resolv" and "--no-hosts" keep the machine's own DNS settings
    // out, so the answers depend on the options alone.
    std::vector<std::string> argv = {"dnsmasq",
                                     "--keep-in-foreground",
                                     "--conf-file=/dev/null",
                                     "--no-resolv",
                                     "--no-hosts",
                                     "--no-poll",
                                     "--bind-interfaces",
                                     std::string("--listen-address=") + kRouterAddress,
                                     "--user=root",
                                     "--pid-file=" + (directory_ / "dnsmasq.pid").string(),
                                     "--log-facility=" + (directory_ / "dnsmasq.log").string(),
                                     "--log-queries",
                                     // Every other name is unknown here, never asked of
                                     // the machine's servers.
                                     "--local=/#/"};
    for (const auto& h : options_.webHostNames) argv.push_back("--host-record=" + h + "," + options_.webAddress);
    for (const auto& [h, a] : options_.extraHosts) argv.push_back("--host-record=" + h + "," + a);
    if (!startServer(Node::Router, argv, directory_ / "dnsmasq.out", dnsmasq_)) {
        *error = "cannot start dnsmasq";
        return false;
    }
    bool ended = false;
    // The query is sent from the client, so an answer also shows that the client's link and the
    // router's address work. A server that has ended stops the wait at once instead of using up
    // the 30 seconds; `ended` then tells that case from a real answer.
    const bool ready = waitFor(
        [&] {
            ended = dnsmasq_.ended();
            return ended || resolve(webHostName(), 500ms) == std::vector<std::string>{options_.webAddress};
        },
        30s);
    if (!ready || ended) {
        *error = "dnsmasq does not answer: " + readFile(directory_ / "dnsmasq.out") +
                 readFile(directory_ / "dnsmasq.log");
        return false;
    }
    return true;
}

bool DiagTestNetwork::startWebServer(std::string* error) {
    const fs::path d = directory_;
    std::ostringstream conf;
    // lighttpd counts the request size in KiB, so 65536 lets uploads of up to 64 MiB through. The
    // upload endpoint is handed to /bin/sh because writeSite() writes it as a shell script,
    // whatever its ending says.
    conf << "server.modules = (\"mod_openssl\", \"mod_cgi\", \"mod_accesslog\")\n"
         << "server.document-root = \"" << (d / "www").string() << "\"\n"
         << "server.bind = \"0.0.0.0\"\n"
         << "server.port = 80\n"
         << "server.errorlog = \"" << (d / "lighttpd-error.log").string() << "\"\n"
         << "accesslog.filename = \"" << (d / "lighttpd-access.log").string() << "\"\n"
         << "server.upload-dirs = (\"" << (d / "upload").string() << "\")\n"
         << "server.max-request-size = 65536\n"
         << "index-file.names = (\"index.html\")\n"
         << "mimetype.assign = (\".html\" => \"text/html\", \".jpg\" => \"image/jpeg\", \".txt\" => \"text/plain\")\n"
         // Only the upload endpoint is a program; any other file is served.
         << "$HTTP[\"url\"] == \"/speedtest/upload.php\" {\n  cgi.assign = (\".php\" => \"/bin/sh\")\n}\n"
         << "$SERVER[\"socket\"] == \"0.0.0.0:443\" {\n"
         << "  ssl.engine = \"enable\"\n"
         << "  ssl.pemfile = \"" << (d / "server.pem").string() << "\"\n"
         << "  ssl.privkey = \"" << (d / "server.key").string() << "\"\n"
         << "}\n";
    if (!writeFile(d / "lighttpd.conf", conf.str(), error)) return false;
    // "-D" keeps lighttpd in the foreground. Otherwise the process that was started would exit at
    // once and ended() would take the server for dead.
    if (!startServer(Node::Far, {"lighttpd", "-D", "-f", (d / "lighttpd.conf").string()}, d / "lighttpd.out",
                     lighttpd_)) {
        *error = "cannot start lighttpd";
        return false;
    }
    bool ended = false;
    const bool ready = waitFor(
        [&] {
            ended = lighttpd_.ended();
            // Both ports have to accept a connection from the client before the server counts as
            // ready. No page is fetched and no TLS handshake is made.
            return ended || (connects(options_.webAddress, 80, 500ms) && connects(options_.webAddress, 443, 500ms));
        },
        30s);
    if (!ready || ended) {
        *error = "lighttpd does not answer: " + readFile(d / "lighttpd.out") + readFile(d / "lighttpd-error.log");
        return false;
    }
    return true;
}

bool DiagTestNetwork::installTrust(const fs::path& root) const {
    const fs::path store = systools::trustStore(root);
    std::error_code ec;
    fs::create_directories(store.parent_path(), ec);
    // This replaces the whole trust store under `root`. copy_file() sets `ec` anew, so a directory
    // that could not be made shows up here as a failed copy.
    fs::copy_file(trustFile(), store, fs::copy_options::overwrite_existing, ec);
    return !ec;
}

bool DiagTestNetwork::setLinkUp(Link link, bool up) {
    struct End {
        Node node;
        std::string device;
    };
    // The end nearer the client, and the one that is switched: the nearer
    // one keeps its address and routes and only loses its carrier, as an
    // interface does whose access point stopped forwarding.
    End near, far;
    // For Link::ClientRouter the router's lan0 is switched and the client's interface is left as
    // it is, so a test sees the client lose its carrier only.
    switch (link) {
    case Link::ClientRouter: near = {Node::Client, options_.interfaceName}, far = {Node::Router, kLan}; break;
    case Link::RouterUpstream: near = {Node::Router, kWan}, far = {Node::Upstream, kLan}; break;
    case Link::UpstreamFar: near = {Node::Upstream, kWan}, far = {Node::Far, kFarInterface}; break;
    }
    if (ip({"-n", name(far.node), "link", "set", far.device, up ? "up" : "down"}).status != 0) return false;
    // Up is when both ends are operationally up, not at the carrier alone:
    // until the kernel has activated a device that got its carrier back it
    // drops what is sent through it.
    auto state = [&](const End& e) { return ip({"-n", name(e.node), "-o", "link", "show", e.device}); };
    const bool carried = waitFor(
        [&] {
            const auto n = state(near);
            if (n.status != 0) return false;
            // Going down is complete when the nearer end has lost its carrier; the switched end is
            // not looked at. The search further down includes " state " so that it finds the
            // operational state and not the UP among the flags.
            if (!up) return n.output.find("LOWER_UP") == std::string::npos;
            const auto f = state(far);
            return f.status == 0 && n.output.find(" state UP ") != std::string::npos &&
                   f.output.find(" state UP ") != std::string::npos;
        },
        10s);
    if (!carried) return false;
    if (!up) return true;
    // Addresses that went unanswered while the link was down are retried at
    // once, not after the kernel's failed-neighbour time.
    for (const auto& n : names_) ip({"-n", n, "neigh", "flush", "all"});
    // Setting a device down removes the routes through it, and setting it up brings back only the
    // one for its own subnet. addRoutes() can be run over the routes that survived because it
    // replaces them.
    return addRoutes(nullptr);
}

std::vector<std::string> DiagTestNetwork::commandIn(Node node, std::vector<std::string> argv) const {
    // {"ping", "a.test"} becomes "/usr/sbin/ip netns exec dtn4711-0-c ping a.test", with ip's path
    // as findProgram() gives it. The command can be started from any thread, which stays in its
    // own namespace, but it needs root.
    argv.insert(argv.begin(), {findProgram("ip"), "netns", "exec", name(node)});
    return argv;
}

DiagTestNetwork::Run DiagTestNetwork::runIn(Node node, std::vector<std::string> argv,
                                            std::chrono::milliseconds limit) const {
    // ip replaces itself with the program, so the kill at the limit hits the program itself.
    return runProgram(commandIn(node, std::move(argv)), limit);
}

namespace {

// Moves the calling thread back into the namespaces `net` and `mnt` name.
// Threads it started meanwhile share its filesystem context (pthread_create
// always does), and a thread that shares it may not change its mount
// namespace: it takes a copy of its own first.
void returnTo(int net, int mnt) {
    ::setns(net, CLONE_NEWNET);
    ::unshare(CLONE_FS);
    ::setns(mnt, CLONE_NEWNS);
}

} // namespace

// Moves the calling thread only; threads and processes it starts afterwards begin in the client
// too, while those already running stay outside. The scope has to be destroyed on this same
// thread, as the way back acts on whichever thread runs the destructor.
DiagTestNetwork::ClientScope DiagTestNetwork::enterClient() const {
    ClientScope scope;
    auto fail = [&](const std::string& what) {
        // The errno text is taken first, because the calls in returnTo() may overwrite it.
        // `entered_` is cleared after the return so that the destructor does not repeat it; the
        // two descriptors are still closed there.
        scope.error_ = what + ": " + std::strerror(errno);
        if (scope.entered_) {
            returnTo(scope.net_, scope.mnt_);
            scope.entered_ = false;
        }
        return std::move(scope);
    };
    // /proc/self would give the main thread's namespaces, which need not be those of the caller.
    // Both descriptors are opened before anything changes, as they are the only way back.
    scope.net_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    scope.mnt_ = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
    UniqueFd client(::open(netnsFile(name(Node::Client)).c_str(), O_RDONLY | O_CLOEXEC));
    if (scope.net_ < 0 || scope.mnt_ < 0 || !client) return fail("cannot open the namespaces");
    // A mount namespace of its own is needed because the mounts below cover /etc/resolv.conf and
    // /sys, which the rest of the program must go on seeing unchanged.
    if (::unshare(CLONE_NEWNS) != 0) return fail("unshare(CLONE_NEWNS)");
    scope.entered_ = true; // from here the destructor moves the thread back
    // Nothing mounted here reaches the machine's mount namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0) return fail("making / a slave mount");
    // This comes before /sys is mounted: a new sysfs shows the network devices of the namespace
    // its mounter is in.
    if (::setns(client.get(), CLONE_NEWNET) != 0) return fail("setns to the client");
    const fs::path resolv = etcNetns(name(Node::Client)) / "resolv.conf";
    if (::mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
        return fail("binding " + resolv.string());
    // /sys as the namespace sees it (as "ip netns exec" gives it); not
    // every machine lets it be mounted again, and the network works without.
    if (::umount2("/sys", MNT_DETACH) == 0) ::mount(name(Node::Client).c_str(), "/sys", "sysfs", 0, nullptr);
    return scope;
}

// The source is left with -1 and false, so its destructor neither moves the thread back nor closes
// the descriptors that the new object now owns.
DiagTestNetwork::ClientScope::ClientScope(ClientScope&& other) noexcept
    : net_(std::exchange(other.net_, -1)),
      mnt_(std::exchange(other.mnt_, -1)),
      entered_(std::exchange(other.entered_, false)),
      error_(std::move(other.error_)) {}

DiagTestNetwork::ClientScope::~ClientScope() {
    // The thread's own mount namespace goes with it once nothing else
    // is in it.
    if (entered_) returnTo(net_, mnt_);
    // Closed only now, as returnTo() needs both descriptors.
    if (net_ >= 0) ::close(net_);
    if (mnt_ >= 0) ::close(mnt_);
}

int DiagTestNetwork::socketIn(Node node, int domain, int type, int protocol) const {
    // inNamespace() gives 0 when it fails, but 0 is also a valid descriptor, so the value travels
    // one higher: descriptor 5 goes as 6, and a failed socket() as 0. A socket belongs to the
    // namespace it was made in, so the caller can use it from outside after the helper thread is
    // gone.
    const int fd = inNamespace(name(node), [&] { return ::socket(domain, type | SOCK_CLOEXEC, protocol) + 1; });
    return fd - 1; // 0 from a thread that could not enter: -1
}

std::string DiagTestNetwork::dnsReply(const std::string& host, uint16_t id, std::chrono::milliseconds limit) const {
    UniqueFd s(socketIn(Node::Client, AF_INET, SOCK_DGRAM));
    if (!s) return "";
    const std::string query = diag_dns::query(id, host);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(53);
    ::inet_pton(AF_INET, kRouterAddress, &server.sin_addr);
    // diag_dns::query() gives an empty string for a name it cannot encode, and nothing is sent
    // then. The query goes out once, with no retry; startDnsServer() repeats the whole lookup
    // instead.
    if (query.empty() || ::sendto(s.get(), query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&server),
                                  sizeof server) != ssize_t(query.size()))
        return "";
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = timeLeft(deadline);
        if (left.count() <= 0) return "";
        pollfd p{s.get(), POLLIN, 0};
        if (::poll(&p, 1, int(left.count())) <= 0) continue;
        char buf[1500];
        const ssize_t n = ::recv(s.get(), buf, sizeof buf, 0);
        // A failed recv() and a datagram with another id are passed over while the deadline keeps
        // running. The casts matter where char is signed: a byte of 0x80 would otherwise turn
        // negative and the id would never match.
        if (n < 2 || ((uint8_t(buf[0]) << 8) | uint8_t(buf[1])) != id) continue; // not ours
        return std::string(buf, size_t(n));
    }
}

std::vector<std::string> DiagTestNetwork::resolve(const std::string& host, std::chrono::milliseconds limit) const {
    const uint16_t id = uint16_t(std::random_device{}());
    const std::string reply = dnsReply(host, id, limit);
    // Without a reply the size is 0, which answers() turns down by its length check, so a timeout
    // and a refused name both give an empty list.
    return diag_dns::answers(reinterpret_cast<const uint8_t*>(reply.data()), reply.size(), id);
}

bool DiagTestNetwork::connects(const std::string& address, int port, std::chrono::milliseconds limit) const {
    UniqueFd s(socketIn(Node::Client, AF_INET, SOCK_STREAM | SOCK_NONBLOCK));
    if (!s) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    if (::inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) return false;
    if (::connect(s.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) return true;
    if (errno != EINPROGRESS) return false;
    pollfd p{s.get(), POLLOUT, 0};
    if (::poll(&p, 1, int(limit.count())) <= 0) return false;
    int err = 0;
    socklen_t len = sizeof err;
    // poll() also reports a refused connection as writable. SO_ERROR holds the real outcome: 0
    // when connected, else the reason it failed.
    return ::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

std::string DiagTestNetwork::teardown() {
    // Noted before stop(), so the check for survivors below does not depend on what stop() leaves
    // in the two objects.
    const pid_t servers[] = {dnsmasq_.pid(), dnsmasq_.keeper(), lighttpd_.pid(), lighttpd_.keeper()};
    dnsmasq_.stop();
    lighttpd_.stop();
    // The servers are stopped first because deleting a namespace only removes its name while a
    // process still runs in it. Once the last user is gone, its veth ends go too, each taking its
    // peer along.
    for (const auto& n : made_) ip({"netns", "del", n});
    std::error_code ec;
    fs::remove_all(etcNetns(name(Node::Client)), ec);
    std::string left;
    for (const auto& n : existingNamespaces())
        for (const auto& m : made_)
            if (n == m) left += "namespace " + n + " ";
    // Cleared only after the comparison above needed it. A second call then has no namespaces left
    // to delete.
    made_.clear();
    // Signal 0 is not delivered; it only tests whether the process exists, and one that has ended
    // but was not waited for still counts. An empty result means that nothing was found left.
    // directory_ is not removed here, so the logs can still be read.
    for (pid_t p : servers)
        if (p > 0 && ::kill(p, 0) == 0) left += "process " + std::to_string(p) + " ";
    if (fs::exists(etcNetns(name(Node::Client)))) left += etcNetns(name(Node::Client)).string();
    return left;
}

} // namespace tessel::testing
