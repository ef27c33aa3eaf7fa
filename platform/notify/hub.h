// The notification hub: the one process per TESSEL_ROOT that knows every
// registration and state value, and fans posts out to the clients.
//
// It serves the frames of wire.h on a Unix stream socket from one thread
// with poll(). A client that sends a malformed frame, or lets more than
// kMaxPendingOutput bytes of notifications pile up unread, is disconnected;
// everyone else is unaffected. The notifyd program is hubMain(); tests may
// also run a Hub on a thread of their own.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>

namespace tessel::notify {

class Hub {
public:
    struct Options {
        std::filesystem::path socketPath;
        // run() returns within about a second once this directory is gone.
        // Empty: never.
        std::filesystem::path watchDir;
    };

    static constexpr size_t kMaxPendingOutput = 4 << 20;
    static constexpr size_t kMaxClients = 1024;
    static constexpr size_t kMaxRegistrationsPerClient = 1 << 16;
    static constexpr size_t kMaxNames = 1 << 18;

    // Binds the socket (replacing a stale one). Null with errno set when it
    // cannot.
    static std::unique_ptr<Hub> create(const Options& options);

    // Serves until stop() or until the watched directory disappears.
    void run();
    // From any thread; run() returns soon after.
    void stop();

    ~Hub();

private:
    struct Impl;
    explicit Hub(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The notifyd program. Arguments: [--root DIR] (else $TESSEL_ROOT). Takes
// runDir()/notifyd.lock; when another hub holds it, returns 0 at once.
// Serves runDir()/notifyd.sock until the root directory disappears.
int hubMain(int argc, char** argv);

} // namespace tessel::notify
