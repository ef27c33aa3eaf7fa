// Runs ductway_test_peer for a test: the peer process, its command FIFO and
// its answers (see platform/ductway/test_peer.h).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/base/fd.h"
#include "platform/ductway/ductway.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"

namespace tessel::ductway::test_peer {

class PeerDriver {
public:
    PeerDriver()
        : fifo_(makeFifo()),
          process_("ductway_test_peer", {fifo_.string()}, std::nullopt,
                   tessel::testing::HelperProcess::Output::WithErrors) {}
    ~PeerDriver() {
        commands_.reset();
        process_.kill();
        std::error_code ec;
        std::filesystem::remove(fifo_, ec);
    }

    pid_t pid() const { return process_.pid(); }

    // Hands the peer its instance; true once it says "opened".
    bool open(const Uuid& instance) { return send(uuidText(instance)) && process_.readLine() == "opened"; }
    // The peer's first line after being given `instance`.
    std::string openAnswer(const Uuid& instance) { return send(uuidText(instance)) ? process_.readLine() : ""; }

    bool send(const std::string& line) {
        if (!commands_ && !connect()) return false;
        const std::string text = line + "\n";
        return ::write(commands_.get(), text.data(), text.size()) == ssize_t(text.size());
    }
    std::string readLine() { return process_.readLine(); }
    std::string ask(const std::string& command) { return send(command) ? process_.readLine() : ""; }
    void kill() { process_.kill(); }

private:
    static std::filesystem::path makeFifo() {
        static std::atomic<int> next{0};
        auto path = tessel::testing::testRoot() / ("ductway-peer-" + std::to_string(::getpid()) + "-" +
                                                   std::to_string(next++) + ".fifo");
        ::mkfifo(path.c_str(), 0600);
        return path;
    }
    // The FIFO opens for writing once the peer has opened it for reading.
    bool connect() {
        tessel::testing::waitFor(
            [&] {
                commands_.reset(::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
                return commands_.valid() || errno != ENXIO;
            },
            std::chrono::seconds(30));
        if (!commands_) return false;
        ::fcntl(commands_.get(), F_SETFL, ::fcntl(commands_.get(), F_GETFL) & ~O_NONBLOCK);
        return true;
    }

    std::filesystem::path fifo_;
    tessel::testing::HelperProcess process_;
    UniqueFd commands_;
};

} // namespace tessel::ductway::test_peer
