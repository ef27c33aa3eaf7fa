#include "platform/indexfeed/if_index_extension_host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/base/fd.h"

extern char** environ;

namespace tessel::indexfeed {

namespace {

prim::Ref<prim::Error> hostError(int64_t code, std::string why) {
    return prim::makeError(kIFExtensionHostErrorDomain, code, std::move(why));
}

// The extension's whole standard output, once it has ended with status 0.
// Whatever happens, the program is gone when this returns.
prim::Result<std::vector<uint8_t>> runExtension(const std::filesystem::path& extension,
                                                std::vector<std::string> arguments,
                                                const IFExtensionHostOptions& options) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return hostError(kIFExtensionHostErrorLaunch, "no pipe");
    UniqueFd reading(out[0]), writing(out[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writing.get(), STDOUT_FILENO);
    const std::string path = extension.string();
    arguments.insert(arguments.begin(), path);
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return hostError(kIFExtensionHostErrorLaunch, "cannot start " + path + ": " + std::strerror(spawned));
    writing.reset();

    auto reap = [pid](bool kill) {
        if (kill) ::kill(pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };

    std::vector<uint8_t> answer;
    const auto deadline = std::chrono::steady_clock::now() + options.timeLimit;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            reap(true);
            return hostError(kIFExtensionHostErrorTimedOut, path + " did not answer in time");
        }
        struct pollfd p {reading.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 1000)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) continue;
        uint8_t buffer[16384];
        const ssize_t got = ready < 0 ? -1 : ::read(reading.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            reap(true);
            return hostError(kIFExtensionHostErrorBadAnswer, "cannot read the answer of " + path);
        }
        if (got == 0) break;
        if (answer.size() + static_cast<size_t>(got) > options.maximumAnswer) {
            reap(true);
            return hostError(kIFExtensionHostErrorBadAnswer, path + " answered too much");
        }
        answer.insert(answer.end(), buffer, buffer + got);
    }
    // Its output is closed: it is ending, and may not linger past that.
    const int status = reap(false);
    if (status != 0) return hostError(kIFExtensionHostErrorFailed, path + " failed with status " + std::to_string(status));
    return answer;
}

prim::Result<bool> acknowledgementOf(prim::Result<std::vector<uint8_t>> answer) {
    if (!answer) return answer.error();
    auto acknowledged = IFDecodeAcknowledgement(*answer);
    if (!acknowledged) return hostError(kIFExtensionHostErrorBadAnswer, "the answer is no acknowledgement");
    return *acknowledged;
}

} // namespace

prim::Result<bool> IFHostReindexAllSearchableItems(const std::filesystem::path& extension,
                                                   const IFExtensionHostOptions& options) {
    return acknowledgementOf(runExtension(extension, {"reindexAll"}, options));
}

prim::Result<bool> IFHostReindexSearchableItemsWithIdentifiers(const std::filesystem::path& extension,
                                                               const std::vector<std::string>& identifiers,
                                                               const IFExtensionHostOptions& options) {
    std::vector<std::string> arguments{"reindexItems"};
    arguments.insert(arguments.end(), identifiers.begin(), identifiers.end());
    return acknowledgementOf(runExtension(extension, std::move(arguments), options));
}

prim::Result<std::vector<uint8_t>> IFHostDataForItem(const std::filesystem::path& extension,
                                                     const std::string& itemIdentifier,
                                                     const std::string& typeIdentifier,
                                                     const IFExtensionHostOptions& options) {
    auto answer = runExtension(extension, {"dataForItem", itemIdentifier, typeIdentifier}, options);
    if (!answer) return answer.error();
    return IFDecodeItemData(*answer);
}

} // namespace tessel::indexfeed
