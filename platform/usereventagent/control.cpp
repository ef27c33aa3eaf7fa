#include "platform/usereventagent/control.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "platform/activityscheduler/activityscheduler.h"
#include "platform/base/paths.h"
#include "platform/base/unix_socket.h"
#include "platform/primlib/plist.h"

namespace tessel::usereventagent {

namespace {

constexpr size_t kMaxPacket = 64 * 1024;

std::string argumentOf(const std::string& request, const std::string& command) {
    return request.size() > command.size() + 1 ? request.substr(command.size() + 1) : std::string();
}

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

} // namespace

std::filesystem::path controlSocketPath() { return paths::runDir() / "usereventagent.sock"; }

std::string answerControlRequest(const std::string& request) {
    if (request == "activities") {
        std::string answer;
        for (const auto& name : activityscheduler::registeredActivities()) answer += name + "\n";
        return answer;
    }
    if (startsWith(request, "criteria ")) {
        auto criteria = activityscheduler::copyCriteria(argumentOf(request, "criteria"));
        if (!criteria) return "none";
        auto bytes = prim::writePlist(*criteria, prim::PlistFormat::XML);
        if (!bytes) return "error";
        return std::string(bytes->begin(), bytes->end());
    }
    if (startsWith(request, "run ")) {
        return activityscheduler::runActivityNow(argumentOf(request, "run")) ? "ok" : "none";
    }
    return "error";
}

std::unique_ptr<ControlServer> ControlServer::start() {
    std::error_code ignored;
    std::filesystem::remove(controlSocketPath(), ignored);
    UniqueFd listener = net::listenSeqpacket(controlSocketPath());
    if (!listener) return nullptr;
    return std::unique_ptr<ControlServer>(new ControlServer(std::move(listener)));
}

ControlServer::ControlServer(UniqueFd listener) : listener_(std::move(listener)) {
    int fds[2] = {-1, -1};
    if (pipe(fds) == 0) {
        wake_[0].reset(fds[0]);
        wake_[1].reset(fds[1]);
    }
    thread_ = std::thread([this] { serve(); });
}

ControlServer::~ControlServer() {
    if (wake_[1]) (void)!write(wake_[1].get(), "x", 1);
    if (thread_.joinable()) thread_.join();
}

void ControlServer::serve() {
    std::vector<char> buffer(kMaxPacket);
    for (;;) {
        pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {wake_[0].get(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        UniqueFd client = net::acceptUnix(listener_.get());
        if (!client) continue;
        // Only the host's own user may drive its activities.
        auto peer = net::peerCredentials(client.get());
        if (!peer || peer->uid != getuid()) continue;
        for (;;) {
            const ssize_t n = recv(client.get(), buffer.data(), buffer.size(), 0);
            if (n <= 0) break;
            std::string answer = answerControlRequest(std::string(buffer.data(), static_cast<size_t>(n)));
            if (answer.size() > kMaxPacket) answer = "error";
            if (send(client.get(), answer.data(), answer.size(), MSG_NOSIGNAL) < 0) break;
        }
    }
}

std::optional<std::string> sendControlRequest(const std::string& request) {
    UniqueFd connection = net::connectSeqpacket(controlSocketPath());
    if (!connection || request.size() > kMaxPacket) return std::nullopt;
    if (send(connection.get(), request.data(), request.size(), MSG_NOSIGNAL) < 0) return std::nullopt;
    std::vector<char> buffer(kMaxPacket);
    const ssize_t n = recv(connection.get(), buffer.data(), buffer.size(), 0);
    if (n < 0) return std::nullopt;
    return std::string(buffer.data(), static_cast<size_t>(n));
}

} // namespace tessel::usereventagent
