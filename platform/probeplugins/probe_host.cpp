#include "platform/probeplugins/probe_host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/base/audit_token.h"
#include "platform/base/fd.h"
#include "platform/primlib/plist.h"
#include "platform/security/security.h"

extern char** environ;

namespace tessel::probe {

namespace {

prim::Ref<prim::Error> hostError(int64_t code, std::string why) {
    return prim::makeError(kProbeErrorDomain, code, std::move(why));
}

// A started extension; ends (killed when still running) and is reaped with
// this object.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        wait();
    }
    pid_t pid() const { return pid_; }
    // The exit status by the deadline (-1 for a signal), or none while it
    // still runs then: an extension that closed its answer but lingers is
    // not waited for past the host's limit.
    std::optional<int> waitUntil(std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            int status = 0;
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done < 0 && errno == EINTR) continue;
            if (done == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (done < 0) {
                pid_ = -1;
                return -1;
            }
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // The exit status, or -1 for a signal.
    int wait() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_;
};

bool sendAll(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t put = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

// The extension's answer to `operation`, as it wrote it.
prim::Result<std::vector<uint8_t>> answerOf(const std::filesystem::path& program, const char* operation,
                                            const std::vector<uint8_t>& input, const ProbeHostOptions& options) {
    // Standard input is a socket, so that an extension that never reads
    // it costs a failed send rather than a signal.
    int in[2];
    int out[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0)
        return hostError(kProbeErrorLaunch, "no socket pair");
    UniqueFd inHost(in[0]), inChild(in[1]);
    if (::pipe2(out, O_CLOEXEC) != 0) return hostError(kProbeErrorLaunch, "no pipe");
    UniqueFd outHost(out[0]), outChild(out[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inChild.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outChild.get(), STDOUT_FILENO);
    const std::string path = program.string();
    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(operation), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return hostError(kProbeErrorLaunch, "cannot start " + path + ": " + std::strerror(spawned));
    Child child(pid);
    inChild.reset();
    outChild.reset();

    // The kernel's word on what runs, not the path we were given: the
    // program must be entitled as an extension.
    auto token = auditTokenForPid(child.pid());
    if (!token || !security::hasEntitlement(*token, kProbeExtensionEntitlement))
        return hostError(kProbeErrorNotEntitled, path + " is not a diagnostic extension");

    // An extension that never reads its input holds the host no longer
    // than its time limit; what it did not take is dropped.
    struct timeval sendLimit {};
    sendLimit.tv_sec = static_cast<time_t>(options.timeLimit.count() / 1000);
    sendLimit.tv_usec = static_cast<suseconds_t>((options.timeLimit.count() % 1000) * 1000);
    ::setsockopt(inHost.get(), SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
    sendAll(inHost.get(), input);
    ::shutdown(inHost.get(), SHUT_WR);

    std::vector<uint8_t> answer;
    const auto deadline = std::chrono::steady_clock::now() + options.timeLimit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return hostError(kProbeErrorTimedOut, path + " did not answer in time");
        struct pollfd p {outHost.get(), POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return hostError(kProbeErrorBadAnswer, "cannot read the answer");
        if (ready == 0) continue;
        uint8_t buffer[8192];
        ssize_t got = ::read(outHost.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return hostError(kProbeErrorBadAnswer, "cannot read the answer");
        if (got == 0) break;
        if (answer.size() + static_cast<size_t>(got) > options.maximumAnswer)
            return hostError(kProbeErrorBadAnswer, path + " answered too much");
        answer.insert(answer.end(), buffer, buffer + got);
    }
    const std::optional<int> status = child.waitUntil(deadline);
    if (!status) return hostError(kProbeErrorTimedOut, path + " did not end in time");
    if (*status != 0) return hostError(kProbeErrorFailed, path + " failed with status " + std::to_string(*status));
    return answer;
}

prim::Result<std::vector<ProbeAttachmentItem>> run(const std::filesystem::path& program, const char* operation,
                                                   const std::vector<uint8_t>& input, const ProbeHostOptions& options) {
    auto answer = answerOf(program, operation, input, options);
    if (!answer) return answer.error();
    return decodeAttachments(*answer);
}

} // namespace

prim::Result<std::vector<ProbeAttachmentItem>> hostAttachmentList(const std::filesystem::path& program,
                                                                  const ProbeHostOptions& options) {
    return run(program, "attachmentList", {}, options);
}

prim::Result<std::vector<ProbeAttachmentItem>> hostAttachmentsForParameters(
    const std::filesystem::path& program, const prim::Ref<prim::Dictionary>& parameters,
    const ProbeHostOptions& options) {
    std::vector<uint8_t> input;
    if (parameters) {
        auto bytes = prim::writePlist(*parameters, prim::PlistFormat::Binary);
        if (!bytes) return hostError(kProbeErrorLaunch, "parameters cannot be written");
        input = std::move(bytes).value();
    }
    return run(program, "attachmentsForParameters", input, options);
}

prim::Result<std::string> hostLoggingConsent(const std::filesystem::path& program, const ProbeHostOptions& options) {
    auto answer = answerOf(program, "loggingConsent", {}, options);
    if (!answer) return answer.error();
    auto value = prim::readPlist(std::span<const uint8_t>(*answer));
    auto text = value ? prim::cast<prim::String>(value.value()) : nullptr;
    if (!text) return hostError(kProbeErrorBadAnswer, program.string() + " answered no consent text");
    return text->value();
}

} // namespace tessel::probe
