// The notification hub: the one process per TESSEL_ROOT that holds what
// shows, keeps each provider's cleared info (across restarts) and its
// section settings, and plays the user's part for tools and tests.
#pragma once

#include <filesystem>
#include <memory>

namespace tessel::noticehub {

class Hub {
public:
    // Listens on `socketPath` (a stale socket is replaced); keeps cleared
    // info in `clearedInfoPath`. Null with errno set when it cannot listen.
    static std::unique_ptr<Hub> create(const std::filesystem::path& socketPath, const std::filesystem::path& clearedInfoPath);
    ~Hub();

    struct Impl;

private:
    explicit Hub(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<Impl> impl_;
};

// var/mobile/Library/NoticeHub/ClearedInfo.plist
std::filesystem::path clearedInfoStorePath();

// The noticehubd program. Arguments: [--root DIR] (else $TESSEL_ROOT).
// Takes the hub lock (another hub holds it: returns 0 at once) and serves
// until SIGTERM or SIGINT, or until the root is gone.
int hubMain(int argc, char** argv);

} // namespace tessel::noticehub
