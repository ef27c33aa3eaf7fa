// A server program that a test runs (Postfix, Dovecot, dnsmasq, lighttpd),
// under a keeper process of its own that ends it, and everything it
// started, when the test is done with it or the test itself ends, also by
// SIGKILL or a crash.
//
// The parent-death signal alone does not do this: a server that changes
// its credentials loses it, one started through a script leaves the script
// as the child, and a master that makes a session of its own (Postfix)
// escapes a kill of the starter's group. The keeper is the child-subreaper
// of the server's whole tree, so whatever the server forks stays its
// descendant, and it sends the stop to every process group of that tree.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace tessel::testing {

class KeptServer {
public:
    struct Options {
        // argv[0] is the program's path.
        std::vector<std::string> argv;
        // Where the server's standard output and error are appended;
        // /dev/null when empty. Its standard input is /dev/null.
        std::filesystem::path output;
        // A network namespace (an open descriptor) the server runs in.
        int netns = -1;
        // How long the stop waits after SIGTERM before SIGKILL.
        std::chrono::milliseconds grace = std::chrono::seconds(10);
    };

    KeptServer() = default;
    ~KeptServer() { stop(); }
    KeptServer(const KeptServer&) = delete;
    KeptServer& operator=(const KeptServer&) = delete;

    // False when the keeper or the server could not be started. A running
    // server is stopped first.
    bool start(const Options& options);

    // The server's own process (the leader of its process group).
    pid_t pid() const { return pid_; }
    pid_t keeper() const { return keeper_; }
    bool running() const { return keeper_ > 0; }

    // True once the server ended by itself: the keeper has ended what it
    // left behind and is reaped.
    bool ended();

    // SIGTERM to every process of the server's tree, SIGKILL to what is
    // left after the grace time; returns once none is left.
    void stop();
    // The same with SIGKILL at once, as a crash of the server.
    void kill();

private:
    void end(int signal);

    pid_t keeper_ = -1;
    pid_t pid_ = -1;
    int life_ = -1;
    std::chrono::milliseconds grace_{0};
};

} // namespace tessel::testing
