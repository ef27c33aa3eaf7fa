// The alert hub: the one process per TESSEL_ROOT that holds the alerts on
// screen, hands them to whoever plays the user, and sends each answer to
// the connection that posted the alert.
#pragma once

#include <filesystem>
#include <memory>

namespace tessel::usernotification {

class Hub {
public:
    // Listens on `socketPath` (a stale socket is replaced). Null with errno
    // set when it cannot.
    static std::unique_ptr<Hub> create(const std::filesystem::path& socketPath);
    ~Hub();

    struct Impl;

private:
    explicit Hub(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<Impl> impl_;
};

// The usernotificationd program. Arguments: [--root DIR] (else
// $TESSEL_ROOT). Takes the hub lock (another hub holds it: returns 0 at
// once) and serves until SIGTERM or SIGINT, or until the root is gone.
int hubMain(int argc, char** argv);

} // namespace tessel::usernotification
