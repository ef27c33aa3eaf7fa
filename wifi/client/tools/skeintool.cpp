// skeintool: a small client of skeind for trying the Wi-Fi routines by hand.
//   skeintool devices                      the interfaces skeind has
//   skeintool scan [IF]                    scan IF (default en0) and list the networks:
//                                          name, BSSID, RSSI, channel and security
//                                          (open, WEP, WPA/WPA2/WPA3 Personal or
//                                          Enterprise, OWE, WAPI)
//   skeintool join SSID [PASSPHRASE | -]   join SSID on en0; "-" reads the passphrase
//                                          from standard input (a command line is
//                                          visible to every local user); an open
//                                          network is joined without one
//   skeintool current                      the current network of en0
//   skeintool leave                        leave the current network of en0
//   skeintool [--] getScoreForNetwork      the preference score skeind keeps for the
//   skeintool [--] getGeoTagsForNetwork    current network of en0, or its geotags, as
//                                          a property list ("none" when it keeps none);
//                                          the platform's Wi-Fi test tool runs these
// A name the scan does not show is looked for by a scan for that name, as a
// hidden network is found. Needs the "com.corvex.wifi.manager-access"
// entitlement for its path in the root's entitlement policy (./run.sh
// writes one). Exit status 0 on success, 1 on failure, 2 for bad usage.
// SKEINTOOL_TIMEOUT=SECONDS sets how long opening the session waits for
// skeind's answer (default 15).
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/paths.h"
#include "platform/mach/port.h"
#include "platform/primlib/plist.h"
#include "platform/runloop/runloop.h"
#include "platform/security/security.h"
#include "platform/warden/warden.h"
#include "wifi/client/skein_client.h"

namespace mach = tessel::mach;
namespace prim = tessel::prim;
using namespace std::chrono_literals;

namespace {

constexpr int32_t kScanResult = 96961;
constexpr int32_t kAssociationResult = 96962;
constexpr const char* kUsage =
    "usage: skeintool devices | scan [IF] | join SSID [PASSPHRASE | -] | current | leave\n"
    "       skeintool [--] getScoreForNetwork | getGeoTagsForNetwork\n"
    "  join SSID -   reads the passphrase from standard input\n";

int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

// What a result code means to the person who asked.
const char* meaning(int32_t code) {
    struct Row {
        int32_t code;
        const char* text;
    };
    static constexpr Row kRows[] = {
        {0, "done"},
        {16, "busy, try again"},
        {37, "another request of this kind is still pending"},
        {82, "Wi-Fi is off"},
        {-100, "missing or unusable passphrase (8 to 63 characters, or 64 hexadecimal digits)"},
        {-101, "the network is open and takes no passphrase"},
        {-102, "authentication failed"},
        {-3900, "bad request (unknown interface, or a network that cannot be joined)"},
        {-3901, "out of memory"},
        {-3903, "not supported"},
        {-3905, "timed out"},
        {-3909, "the access point refused the association"},
        {-3920, "the network's security is not supported"},
        {-3924, "wrong passphrase"},
        {-3925, "authentication timed out"},
        {-3930, "not allowed by policy"},
    };
    for (const auto& row : kRows)
        if (row.code == code) return row.text;
    return "error";
}

std::string described(int32_t code) { return std::to_string(code) + ": " + meaning(code); }

std::string seconds(mach::MsgTimeout ms) { return std::to_string((ms + 999) / 1000) + " s"; }

// What a failed exchange with skeind (or the look-up before it) means;
// `timeoutMs` is how long it waited.
std::string whatHappened(mach::KernReturn kr, mach::MsgTimeout timeoutMs = skein::kCallTimeoutMs) {
    switch (kr) {
    case mach::kRcvTimedOut: return "skeind did not answer (timed out after " + seconds(timeoutMs) + ")";
    case mach::kSendTimedOut:
        return "skeind did not take the request (its queue stayed full for " + seconds(timeoutMs) + ")";
    case mach::kSendInvalidDest:
    case mach::kMigServerDied: return "the Wi-Fi service restarted";
    case mach::kInvalidArgument: return "the request cannot be sent (a value is not a valid property list)";
    case mach::kMigBadId:
    case mach::kMigBadArguments:
    case mach::kMigTypeError:
    case mach::kMigReplyMismatch:
        return std::string("skeind and skeintool do not agree on the request (") + mach::errorString(kr) + ")";
    case tessel::warden::kUnknownService:
        return std::string("no Wi-Fi service is installed (") + skein::kServiceName + ")";
    case tessel::warden::kNoLauncher: return "the service launcher cannot be reached";
    default: break;
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", unsigned(kr));
    return std::string("the exchange with skeind failed (kr ") + hex + ": " + mach::errorString(kr) + ")";
}

// Why open() gave no session. skeind refuses a program the root's policy
// does not entitle; a root with no policy at all is one no system was set
// up in (the launcher started skeind there for this very request).
std::string whyNoSession(const skein::OpenStatus& status, mach::MsgTimeout timeout, const std::string& root) {
    if (status.kr != mach::kSuccess) return whatHappened(status.kr, timeout);
    if (status.result != 1)
        return "skeind refused the session (result " + std::to_string(status.result) + ")";
    std::error_code error;
    const auto policy = tessel::security::policyPath();
    if (!std::filesystem::exists(policy, error))
        return "no system runs in " + root + " (TESSEL_ROOT): it has no entitlement policy (" + policy.string() +
               "), which ./run.sh writes when it starts the system there";
    std::string self = "this program";
    if (auto path = std::filesystem::read_symlink("/proc/self/exe", error); !error) self += " (" + path.string() + ")";
    return "skeind refused the session: " + self + " lacks the com.corvex.wifi.manager-access entitlement in " +
           policy.string();
}

// A failed call: the daemon's result, or what happened to the exchange.
std::string described(const skein::Reply& reply) {
    if (reply.ok()) return described(reply.result());
    return whatHappened(reply.kr);
}

// How long opening the session waits: SKEINTOOL_TIMEOUT seconds, if set.
mach::MsgTimeout openTimeout() {
    const char* text = std::getenv("SKEINTOOL_TIMEOUT");
    if (!text || !*text) return skein::kOpenTimeoutMs;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (*end || value == 0 || value > 3600) return skein::kOpenTimeoutMs;
    return mach::MsgTimeout(value * 1000);
}

// The daemon writes addresses without leading zeros ("2:0:5e:10:0:1").
std::string paddedBSSID(const std::string& text) {
    std::string out;
    size_t start = 0;
    for (int octet = 0; octet < 6; ++octet) {
        size_t end = text.find(':', start);
        if ((octet < 5) != (end != std::string::npos)) return text;
        std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part.empty() || part.size() > 2 || part.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return text;
        char buffer[4];
        std::snprintf(buffer, sizeof buffer, "%s%02lx", octet ? ":" : "", std::stoul(part, nullptr, 16));
        out += buffer;
        start = end + 1;
    }
    return out;
}

// The key management suites an element dictionary ("RSN_IE", "WPA_IE")
// lists; none when the record has no such element.
std::optional<std::vector<int64_t>> suitesOf(const prim::Dictionary& d, const char* element, const char* key) {
    auto ie = d.getDict(element);
    if (!ie) return std::nullopt;
    std::vector<int64_t> suites;
    if (auto list = ie->getArray(key))
        for (const auto& v : *list)
            if (auto n = prim::cast<prim::Number>(v)) suites.push_back(n->int64Value());
    return suites;
}

// The network's security as its scan record gives it: the suites of its
// RSN element (WPA2, or WPA3 for SAE and for 802.1X with management frame
// protection required) and of its WPA element, else WEP, WAPI or open.
std::string securityOf(const prim::Dictionary& d) {
    const auto rsn = suitesOf(d, "RSN_IE", "IE_KEY_RSN_AUTHSELS");
    const auto wpa = suitesOf(d, "WPA_IE", "IE_KEY_WPA_AUTHSELS");
    if (!rsn && !wpa) {
        if (d.getInt("WAPI").value_or(0) != 0) return "WAPI";
        return d.getBool("WEP").value_or(false) ? "WEP" : "open";
    }
    const auto has = [](const std::optional<std::vector<int64_t>>& suites, std::initializer_list<int64_t> any) {
        if (suites)
            for (int64_t s : *suites)
                if (std::find(any.begin(), any.end(), s) != any.end()) return true;
        return false;
    };
    auto caps = rsn ? d.getDict("RSN_IE")->getDict("IE_KEY_RSN_CAPS") : nullptr;
    const bool mfpRequired = caps && caps->getBool("MFP_REQUIRED").value_or(false);
    struct Kind {
        const char* name;
        bool wpa, wpa2, wpa3;
    } const kinds[] = {
        // PSK-SHA256 beside SAE is the WPA3 network's own protected PSK.
        {"Personal", has(wpa, {2}), has(rsn, {2, 4}) || (has(rsn, {6}) && !has(rsn, {8, 9})), has(rsn, {8, 9})},
        {"Enterprise", has(wpa, {1}), has(rsn, {1, 3}) || (has(rsn, {5}) && !mfpRequired),
         has(rsn, {12, 13}) || (has(rsn, {5}) && mfpRequired)},
    };
    std::string out;
    for (const auto& k : kinds) {
        std::string versions;
        const std::pair<bool, const char*> generations[] = {{k.wpa, "WPA"}, {k.wpa2, "WPA2"}, {k.wpa3, "WPA3"}};
        for (const auto& [on, name] : generations)
            if (on) versions += (versions.empty() ? "" : "/") + std::string(name);
        if (!versions.empty()) out += (out.empty() ? "" : ", ") + versions + " " + k.name;
    }
    if (has(rsn, {18})) out += out.empty() ? "OWE" : ", OWE";
    return out.empty() ? "unknown" : out;
}

void printNetwork(const prim::Dictionary& d) {
    std::printf("%-32s %s rssi %lld channel %lld security %s\n", d.getString("SSID_STR").value_or("").c_str(),
                paddedBSSID(d.getString("BSSID").value_or("")).c_str(),
                static_cast<long long>(d.getInt("RSSI").value_or(0)),
                static_cast<long long>(d.getInt("CHANNEL").value_or(0)), securityOf(d).c_str());
}

// The callbacks of the session, in order of arrival; delivered on this
// thread's run loop while awaitCallback runs it.
std::vector<skein::Callback> g_received;
// The session, which knows when skeind's end of it goes.
const skein::Client* g_session = nullptr;
bool serviceDied() { return g_session && g_session->serviceDied(); }
constexpr auto kCallbackWait = 30s;

// `step` failed because the session did: what happened, on standard error.
void sessionFailed(const char* step, const std::string& what) {
    std::fprintf(stderr, "%s failed: %s\n", step, what.c_str());
}

// Waits for the next callback of `id` not seen yet; none when skeind died
// (every callback it sent before has come) or after the wait.
std::optional<skein::Callback> awaitCallback(int32_t id) {
    static size_t seen = 0;
    std::optional<skein::Callback> got;
    tessel::runloop::RunLoop::current().runUntil(
        [&] {
            for (; seen < g_received.size(); ++seen)
                if (g_received[seen].id == id) {
                    got = g_received[seen++];
                    return true;
                }
            return serviceDied();
        },
        kCallbackWait);
    return got;
}

// Says why no callback came for `step`.
void noCallback(const char* step) {
    sessionFailed(step, serviceDied() ? whatHappened(mach::kMigServerDied)
                                      : "skeind did not answer (no result after " +
                                            std::to_string(std::chrono::seconds(kCallbackWait).count()) + " s)");
}

// The networks a scan of `ifName` finds; with `ssid`, a scan for that name.
// `step` names what the scan is part of in messages ("scan", "join").
prim::Ref<prim::Array> scan(skein::Client& client, const std::string& ifName, const char* ssid = nullptr,
                            const char* step = "scan") {
    auto request = prim::dict({{"SCAN_MAXAGE", 0}});
    if (ssid) request->set("SSID_STR", std::string(ssid));
    auto reply = client.deviceScanAsync(ifName, *request);
    if (!reply.ok()) {
        sessionFailed(step, whatHappened(reply.kr));
        return nullptr;
    }
    if (reply.result() != 0) {
        std::fprintf(stderr, "scan refused (%s)\n", described(reply).c_str());
        return nullptr;
    }
    auto cb = awaitCallback(kScanResult);
    if (!cb) {
        noCallback(step);
        return nullptr;
    }
    if (cb->integers.empty() || cb->integers.back() != 0) {
        std::fprintf(stderr, "scan failed (%s)\n",
                     cb->integers.empty() ? "no result code" : described(cb->integers.back()).c_str());
        return nullptr;
    }
    return cb->objects.size() > 1 ? prim::cast<prim::Array>(cb->objects[1]) : prim::Array::make();
}

prim::Ref<prim::Dictionary> findNetwork(const prim::Array* networks, const std::string& ssid) {
    if (networks)
        for (const auto& n : *networks)
            if (auto d = prim::cast<prim::Dictionary>(n); d && d->getString("SSID_STR") == ssid)
                return prim::cast<prim::Dictionary>(prim::deepCopy(d));
    return nullptr;
}

// The first line of standard input, without echo when it is a terminal.
std::optional<std::string> readPassphrase() {
    termios saved{};
    const bool terminal = ::isatty(0) && ::tcgetattr(0, &saved) == 0;
    if (terminal) {
        std::fputs("passphrase: ", stderr);
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(0, TCSAFLUSH, &quiet);
    }
    std::string line;
    const bool got = static_cast<bool>(std::getline(std::cin, line));
    if (terminal) {
        ::tcsetattr(0, TCSAFLUSH, &saved);
        std::fputs("\n", stderr);
    }
    if (!got) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

int join(skein::Client& client, const std::string& ssid, const char* passphrase) {
    std::optional<std::string> secret;
    if (passphrase && std::string_view(passphrase) == "-") {
        secret = readPassphrase();
        if (!secret) {
            std::fprintf(stderr, "no passphrase on standard input\n");
            return 1;
        }
    } else if (passphrase) {
        secret = passphrase;
    }
    auto networks = scan(client, "en0", nullptr, "join");
    if (!networks) return 1;
    auto target = findNetwork(networks.get(), ssid);
    if (!target) {
        // A hidden network answers only a scan for its name.
        auto directed = scan(client, "en0", ssid.c_str(), "join");
        if (!directed) return 1;
        target = findNetwork(directed.get(), ssid);
        if (target) target->set("HIDDEN_NETWORK", true);
    }
    if (!target) {
        std::fprintf(stderr, "%s is not in range\n", ssid.c_str());
        return 1;
    }
    // skeind joins an open network whatever passphrase comes with it: one
    // given here is a mistake of the person (or of the network they meant).
    if (secret && securityOf(*target) == "open") {
        std::fprintf(stderr, "%s is an open network: it takes no passphrase (join it without one)\n", ssid.c_str());
        return 1;
    }
    if (secret) target->set("WiFiNetworkPasswordString", *secret);
    auto reply = client.deviceAssocAsync("en0", *target);
    if (!reply.ok()) {
        sessionFailed("join", whatHappened(reply.kr));
        return 1;
    }
    auto cb = awaitCallback(kAssociationResult);
    if (!cb) {
        noCallback("join");
        return 1;
    }
    if (cb->integers.empty()) {
        std::printf("join %s: failed (no result code)\n", ssid.c_str());
        return 1;
    }
    const int32_t code = cb->integers.back();
    if (code == 0)
        std::printf("join %s: joined (0)\n", ssid.c_str());
    else
        std::printf("join %s: failed (%s)\n", ssid.c_str(), described(code).c_str());
    return code == 0 ? 0 : 1;
}

constexpr const char* kScoreCommand = "getScoreForNetwork";
constexpr const char* kGeoTagsCommand = "getGeoTagsForNetwork";

// What skeind keeps of the current network of en0: its preference score or
// its geotags, as an XML property list after the network's name.
int askOfCurrentNetwork(skein::Client& client, const std::string& command) {
    auto current = client.deviceCopyCurrentNetwork("en0");
    if (!current.ok()) {
        sessionFailed(command.c_str(), whatHappened(current.kr));
        return 1;
    }
    auto network = current.as<prim::Dictionary>();
    if (!network) {
        std::printf("not associated\n");
        return 1;
    }
    auto reply = command == kScoreCommand ? client.copyScoreForNetwork(*network) : client.copyGeoTagsForNetwork(*network);
    if (!reply.ok()) {
        sessionFailed(command.c_str(), whatHappened(reply.kr));
        return 1;
    }
    std::printf("%s: %s\n", command.c_str(), network->getString("SSID_STR").value_or("").c_str());
    auto answer = reply.object();
    if (!answer) {
        std::printf("none\n");
        return 0;
    }
    auto text = prim::writePlist(*answer, prim::PlistFormat::XML);
    if (!text.ok()) {
        std::fprintf(stderr, "%s: the answer cannot be written\n", command.c_str());
        return 1;
    }
    std::fwrite(text.value().data(), 1, text.value().size(), stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // The test tool's form: "-- <command>".
    if (argc >= 3 && std::string_view(argv[1]) == "--") {
        --argc;
        ++argv;
    }
    if (argc < 2) return usage();
    const std::string command = argv[1];
    if (command == "-h" || command == "--help" || command == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    const bool known = command == "devices" || command == "scan" || (command == "join" && argc >= 3) ||
                       command == "current" || command == "leave" || command == kScoreCommand ||
                       command == kGeoTagsCommand;
    if (!known) return usage();
    // A root that is not there has no system to ask (and nothing should be
    // started for it).
    const std::string root = tessel::paths::root().string();
    std::error_code error;
    if (!std::filesystem::is_directory(root, error)) {
        std::fprintf(stderr, "there is no root at %s (TESSEL_ROOT): set TESSEL_ROOT to the root the system runs in\n",
                     root.c_str());
        return 1;
    }
    skein::OpenStatus status;
    const mach::MsgTimeout timeout = openTimeout();
    auto client = skein::Client::open(0, &status, timeout);
    if (!client) {
        std::fprintf(stderr, "%s\n", whyNoSession(status, timeout, root).c_str());
        return 1;
    }
    client->scheduleCallbacks(tessel::runloop::RunLoop::current(),
                              [](const skein::Callback& cb) { g_received.push_back(cb); });
    g_session = client.get();
    // The device routines resolve names through the session's interface map.
    auto listed = client->copyDevices();
    if (!listed.ok()) {
        sessionFailed(command.c_str(), whatHappened(listed.kr));
        return 1;
    }
    auto devices = listed.as<prim::Array>();
    if (command == "devices") {
        if (!devices || devices->empty()) {
            std::fprintf(stderr, "skeind has no Wi-Fi interface\n");
            return 0;
        }
        for (const auto& d : *devices)
            if (auto entry = prim::cast<prim::Dictionary>(d))
                std::printf("%s role %lld\n", entry->getString("VIRT_IF_NAME").value_or("?").c_str(),
                            static_cast<long long>(entry->getInt("VIRT_IF_ROLE").value_or(0)));
        return 0;
    }
    if (command == "scan") {
        auto networks = scan(*client, argc > 2 ? argv[2] : "en0");
        if (!networks) return 1;
        for (const auto& n : *networks)
            if (auto d = prim::cast<prim::Dictionary>(n)) printNetwork(*d);
        return 0;
    }
    if (command == "join") return join(*client, argv[2], argc > 3 ? argv[3] : nullptr);
    if (command == kScoreCommand || command == kGeoTagsCommand) return askOfCurrentNetwork(*client, command);
    if (command == "current") {
        auto reply = client->deviceCopyCurrentNetwork("en0");
        if (!reply.ok()) {
            sessionFailed("current", whatHappened(reply.kr));
            return 1;
        }
        auto current = reply.as<prim::Dictionary>();
        if (!current) {
            std::printf("not associated\n");
            return 1;
        }
        printNetwork(*current);
        return 0;
    }
    // leave
    auto reply = client->deviceDisassociate("en0");
    if (!reply.ok()) sessionFailed("leave", whatHappened(reply.kr));
    return reply.ok() ? 0 : 1;
}
