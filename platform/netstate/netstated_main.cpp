// netstated: the dynamic store of one TESSEL_ROOT.
//
//   netstated                 check in "com.corvex.netstate" with wardend
//   netstated --socket PATH   listen on PATH instead (tests, running by hand)
//   --root DIR                TESSEL_ROOT to serve (default: the environment's)
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/base/paths.h"
#include "platform/base/process.h"
#include "platform/log/log.h"
#include "platform/netstate/netstate.h"
#include "platform/netstate/server.h"
#include "platform/netstate/transport.h"
#include "platform/warden/warden.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: netstated [--root DIR] [--socket PATH]\n");
    return 2;
}

// var/run inside the root, never the root itself: a store outliving its
// root must not bring the directory back.
bool prepareRunDir() {
    std::string dir = tessel::paths::root().string();
    for (const char* part : {"/var", "/run"}) {
        dir += part;
        if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::string socketPath;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if ((arg == "--root" || arg == "--socket") && i + 1 < argc) {
            std::string value = argv[++i];
            if (arg == "--root") {
                ::setenv("TESSEL_ROOT", value.c_str(), 1);
                tessel::paths::setRootForTesting(value);
            } else {
                socketPath = value;
            }
        } else {
            return usage();
        }
    }
    ::signal(SIGPIPE, SIG_IGN);
    tessel::process::setName("netstated");
    const tessel::log::Logger log("com.corvex.netstate", "Store");

    if (!prepareRunDir()) {
        // Not logged: the log file would be made inside the missing root.
        std::fprintf(stderr, "netstated: TESSEL_ROOT %s is not usable\n", tessel::paths::root().c_str());
        return 1;
    }
    // The first line opens the log file; later lines reuse it, so that
    // logging after the root is gone cannot create the root again.
    log.info("Starting for %{public}s", tessel::paths::root().string());
    // One store per root. The lock holds the owner's pid, for whoever needs
    // to find it.
    auto lockPath = tessel::paths::resolve("var/run/netstated.lock");
    tessel::UniqueFd lock = tessel::process::tryLockFile(lockPath);
    if (!lock) {
        log.error("Another netstated serves %{public}s", tessel::paths::root().string());
        return 1;
    }
    std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(lock.get(), 0) != 0 || ::pwrite(lock.get(), pid.data(), pid.size(), 0) < 0)
        log.error("Cannot write %{public}s: %{public}s", lockPath.string(), std::strerror(errno));

    tessel::UniqueFd listener;
    if (!socketPath.empty()) {
        listener = tessel::netstate::transport::listenSeqpacket(socketPath);
        if (!listener) {
            log.error("Cannot listen on %{public}s: %{public}s", socketPath, std::strerror(errno));
            return 1;
        }
    } else {
        int status = tessel::warden::checkIn(tessel::netstate::kServiceName, &listener);
        if (status != tessel::warden::kSuccess) {
            log.error("Check-in of %{public}s failed: %{public}s", tessel::netstate::kServiceName,
                      tessel::warden::statusText(status));
            return 1;
        }
    }
    tessel::netstate::Server server(std::move(listener));
    server.run(true);
    if (!socketPath.empty()) ::unlink(socketPath.c_str());
    return 0;
}
