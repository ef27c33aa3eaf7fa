// gantryctl: drives a running Gantry through its control socket.
//
//   gantryctl tap X Y | tap-label TEXT | type TEXT | return | dump | shot NAME
//   gantryctl button home|lock|ringer down|up
//   gantryctl press home|lock|ringer [SECONDS]   down, SECONDS (default 0.1), up
//   gantryctl wait-label TEXT [SECONDS]          until a visible view shows TEXT
//                                                (default 30 s); exit 1 on time-out
// Runs under the TESSEL_ROOT of the shell. Prints the shell's answer; exits
// 0 on "ok" (or a dump), 1 on an error answer, 2 on bad use or no shell.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "diagmode/shell/control/gantry_control.h"
#include "platform/base/unix_socket.h"

using namespace tessel;

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: gantryctl tap X Y | tap-label TEXT | type TEXT | return | dump | shot NAME\n"
                 "       gantryctl button home|lock|ringer down|up | press home|lock|ringer [SECONDS]\n"
                 "       gantryctl wait-label TEXT [SECONDS]\n");
    return 2;
}

// One command, its answer (without the newline); false when the shell
// cannot be reached.
bool ask(const std::string& command, std::string* answer) {
    auto fd = net::connectUnix(gantry::GantryControlSocketPath());
    if (!fd.valid()) return false;
    std::string line = command + "\n";
    if (!net::writeAll(fd.get(), line.data(), line.size())) return false;
    std::string got;
    char buf[4096];
    bool dump = command == "dump";
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n <= 0) return false;
        got.append(buf, size_t(n));
        if (!got.empty() && got.back() == '\n' && (!dump || (got.size() >= 2 && got.compare(got.size() - 2, 2, ".\n") == 0))) break;
    }
    got.pop_back();
    *answer = got;
    return true;
}

int run(const std::string& command) {
    std::string answer;
    if (!ask(command, &answer)) {
        std::fprintf(stderr, "gantryctl: no shell at %s\n", gantry::GantryControlSocketPath().c_str());
        return 2;
    }
    std::puts(answer.c_str());
    return answer.rfind("error:", 0) == 0 ? 1 : 0;
}

std::string joined(int argc, char** argv, int from) {
    std::string s;
    for (int i = from; i < argc; ++i) {
        if (i > from) s += ' ';
        s += argv[i];
    }
    return s;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    std::string verb = argv[1];
    if (verb == "press") {
        if (argc < 3 || argc > 4) return usage();
        double seconds = argc == 4 ? std::atof(argv[3]) : 0.1;
        if (!(seconds >= 0 && seconds < 600)) return usage();
        int rc = run(std::string("button ") + argv[2] + " down");
        if (rc != 0) return rc;
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        return run(std::string("button ") + argv[2] + " up");
    }
    if (verb == "wait-label") {
        if (argc < 3 || argc > 4) return usage();
        double seconds = argc == 4 ? std::atof(argv[3]) : 30;
        std::string needle = std::string("\"") + argv[2] + "\"";
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        do {
            std::string dump;
            if (ask("dump", &dump) && dump.find(needle) != std::string::npos) return 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (std::chrono::steady_clock::now() < deadline);
        std::fprintf(stderr, "gantryctl: nothing shows %s\n", argv[2]);
        return 1;
    }
    if (verb == "dump" || verb == "return") return argc == 2 ? run(verb) : usage();
    if (verb == "tap" || verb == "tap-label" || verb == "type" || verb == "shot" || verb == "button") {
        if (argc < 3) return usage();
        return run(verb + " " + joined(argc, argv, 2));
    }
    return usage();
}
