// MFIMAPIdleWatcher: one mailbox kept in IDLE (RFC 2177) on a connection of
// its own, on a thread of its own. The idle is renewed before the server's
// inactivity time-out; a connection that drops or says what cannot be read
// is opened again after a growing pause. What the server says of the
// mailbox (EXISTS, EXPUNGE, FETCH) is handed to `changed`.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/mailengine/mf_imap_connection.h"
#include "platform/primlib/error.h"

namespace tessel::mail {

struct MFIMAPIdleSettings {
    // Servers may end a session idle for 30 minutes; the idle is renewed
    // before that.
    std::chrono::milliseconds renewal = std::chrono::minutes(29);
    // The pause after a failed connection, doubled after each further
    // failure up to `maxBackoff`, back to `minBackoff` once idling again.
    std::chrono::milliseconds minBackoff = std::chrono::seconds(1);
    std::chrono::milliseconds maxBackoff = std::chrono::minutes(5);
};

struct MFIMAPIdleStatistics {
    uint64_t attempts = 0; // connections tried
    uint64_t sessions = 0; // idles begun on a fresh connection
    uint64_t renewals = 0; // idles ended and begun again on the same connection
    uint64_t failures = 0; // connections that could not be opened or were lost
    uint64_t changes = 0;  // times `changed` was called
};

class MFIMAPIdleWatcher : public std::enable_shared_from_this<MFIMAPIdleWatcher> {
public:
    struct Hooks {
        // A new connection, logged in; its waits end early once `cancelFd`
        // is readable (MFIMAPServerConfig::cancelFd), so that stopping never
        // waits for an unresponsive server.
        std::function<prim::Result<std::unique_ptr<MFIMAPConnection>>(int cancelFd)> connect;
        // The mailbox changed on the server (or may have, while the
        // connection was lost). `events` is empty after a reconnection.
        std::function<void(const MFIMAPIdleEvents& events)> changed;
        // The connection could not be opened or was lost (also logged).
        std::function<void(const prim::Ref<prim::Error>& error)> failed;
    };

    // The thread holds the watcher while it runs, so that stopping from
    // within a hook (on the thread itself) leaves it nothing freed to use.
    static std::shared_ptr<MFIMAPIdleWatcher> create(std::string path, MFIMAPIdleSettings settings, Hooks hooks);
    ~MFIMAPIdleWatcher();
    MFIMAPIdleWatcher(const MFIMAPIdleWatcher&) = delete;
    MFIMAPIdleWatcher& operator=(const MFIMAPIdleWatcher&) = delete;

    void start();
    // Ends the idle and the connection; waits for the thread unless called
    // on it (then it ends by itself).
    void stop();

    const std::string& path() const { return path_; }
    MFIMAPIdleStatistics statistics() const;
    // Whether an idle is in place now.
    bool isIdling() const { return idling_; }

private:
    MFIMAPIdleWatcher(std::string path, MFIMAPIdleSettings settings, Hooks hooks);
    void run();
    // One connection's life: false once stopped.
    bool runSession(bool reconnected, prim::Ref<prim::Error>* error);
    // Waits on the wake pipe; false once stopped.
    bool pause(std::chrono::milliseconds duration);

    std::string path_;
    MFIMAPIdleSettings settings_;
    Hooks hooks_;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> idling_{false};
    std::thread thread_;
    mutable std::mutex statsMutex_;
    MFIMAPIdleStatistics stats_;
};

} // namespace tessel::mail
