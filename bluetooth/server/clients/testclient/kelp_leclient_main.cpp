// kelp-leclient: a test client of kelpd's LE Hopwire services.
//
//   kelp-leclient [--service att|pipe|general|NAME] [--name NAME]
//                 [--input FILE] [--timeout SECONDS] [COMMAND ...]
//
// Runs each COMMAND argument, then the lines of FILE (a FIFO a test writes
// to, say), or of standard input when neither is given, until "quit" or
// the end. Commands:
//   check-in [TYPE [VERSION]]  message 1 with the name, type (0) and version
//   send ID [ARGS]             one-way message ID; ARGS a dictionary as text
//   request ID [ARGS]          waits for the reply: "reply ID REPLY", or
//                              "noreply ID REASON" (a failed command)
//   wait ID [N]                until N (1) events with id ID have come; fails
//                              at once when the connection breaks
//   pipe-write FD COUNT [FROM] writes bytes FROM..FROM+COUNT of the pattern
//                              to a received pipe socket: "pipe-wrote FD COUNT"
//   pipe-read FD COUNT [FROM]  reads COUNT bytes and checks them against the
//                              pattern from FROM: "pipe-read FD COUNT ok",
//                              "pipe-read FD mismatch at N" or
//                              "pipe-read FD short N" (the timeout passed or
//                              the pipe ended after N bytes)
//   fd-write FD TEXT           writes TEXT to descriptor FD (a socket an
//                              event carried, printed as fd(FD))
//   fd-read FD COUNT           reads until COUNT bytes came (or the
//                              timeout): "fd-read FD TEXT"
//   quit
// Prints each event as "event ID ARGS", a bad command as "error TEXT", and
// "done" at the end; exits 1 when a command failed. The service sees the
// entitlements of this program's path in the platform's policy file.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bluetooth/server/clients/testclient/command_lines.h"
#include "bluetooth/server/clients/testclient/hopwire_text.h"
#include "bluetooth/server/clients/testclient/le_client.h"

namespace {

using namespace kelp::leclient;
namespace prim = tessel::prim;

std::string eventLine(const hw::Ref<hw::Dictionary>& event) {
    std::string line = "event " + std::to_string(event->getInt64("kSHMsgId"));
    if (auto args = event->get("kSHMsgArgs")) line += " " + hopwireText(args);
    return line;
}

struct Session {
    ServiceClient* client;
    std::string name;
    std::chrono::milliseconds timeout;
};

bool parseInteger(std::string_view word, int64_t& value) {
    auto parsed = parseHopwireText(word);
    auto number = parsed ? prim::cast<hw::Int64>(*parsed) : nullptr;
    if (!number) return false;
    value = number->value();
    return true;
}

// The byte at `index` of the pipes' test pattern: a period of 251 (a
// prime), so lost, repeated or reordered blocks of any power-of-two size
// show.
uint8_t patternByte(uint64_t index) { return uint8_t((index * 7 + index / 251) % 251); }

// FD COUNT [FROM] of the pipe commands; false with an error printed.
bool pipeArguments(std::string_view command, std::string_view rest, int64_t& fd, int64_t& count, int64_t& from) {
    from = 0;
    std::string_view f = nextWord(rest), c = nextWord(rest), o = nextWord(rest);
    if (!parseInteger(f, fd) || !parseInteger(c, count) || (!o.empty() && !parseInteger(o, from)) || count < 0 ||
        from < 0) {
        printLine("error " + std::string(command) + " FD COUNT [FROM]: integers");
        return false;
    }
    return true;
}

bool pipeWrite(int fd, int64_t count, int64_t from) {
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) bytes[size_t(i)] = patternByte(uint64_t(from + i));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            printLine("error pipe-write " + std::to_string(fd) + " failed after " + std::to_string(done));
            return false;
        }
        done += size_t(n);
    }
    printLine("pipe-wrote " + std::to_string(fd) + " " + std::to_string(count));
    return true;
}

bool pipeRead(int fd, int64_t count, int64_t from, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int64_t got = 0;
    std::vector<uint8_t> buffer(65536);
    while (got < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(std::min<int64_t>(left.count(), 1000)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        const ssize_t n = ::read(fd, buffer.data(), size_t(std::min<int64_t>(count - got, int64_t(buffer.size()))));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[size_t(i)] != patternByte(uint64_t(from + got + i))) {
                printLine("pipe-read " + std::to_string(fd) + " mismatch at " + std::to_string(got + i));
                return true;
            }
        }
        got += n;
    }
    printLine("pipe-read " + std::to_string(fd) + " " +
              (got == count ? std::to_string(count) + " ok" : "short " + std::to_string(got)));
    return true;
}

// The bytes of a socket an event handed over: written as given, read until
// enough came.
bool runDescriptorCommand(const Session& s, std::string_view command, std::string_view rest) {
    int64_t fd = -1;
    if (!parseInteger(nextWord(rest), fd) || fd < 0) {
        printLine("error " + std::string(command) + ": a descriptor is needed");
        return false;
    }
    if (command == "fd-write") {
        const size_t start = rest.find_first_not_of(" \t");
        const std::string_view text = start == std::string_view::npos ? std::string_view{} : rest.substr(start);
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(int(fd), text.data() + done, text.size() - done);
            if (n <= 0) {
                printLine("error fd-write failed");
                return false;
            }
            done += size_t(n);
        }
        return true;
    }
    int64_t count = 0;
    if (!parseInteger(nextWord(rest), count) || count <= 0) {
        printLine("error fd-read FD COUNT: COUNT is a positive integer");
        return false;
    }
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + s.timeout;
    while (got.size() < size_t(count) && std::chrono::steady_clock::now() < deadline) {
        pollfd p{int(fd), POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(int(fd), buffer, std::min(sizeof buffer, size_t(count) - got.size()));
        if (n <= 0) break;
        got.append(buffer, size_t(n));
    }
    printLine("fd-read " + std::to_string(fd) + " " + got);
    return got.size() == size_t(count);
}

bool runOne(Session& s, std::string_view command, std::string_view rest) {
    if (command == "pipe-write" || command == "pipe-read") {
        int64_t fd = 0, count = 0, from = 0;
        if (!pipeArguments(command, rest, fd, count, from)) return false;
        if (command == "pipe-write") return pipeWrite(int(fd), count, from);
        return pipeRead(int(fd), count, from, s.timeout);
    }
    if (command == "check-in") {
        int64_t type = 0, version = kProtocolVersion;
        std::string_view t = nextWord(rest), v = nextWord(rest);
        if ((!t.empty() && !parseInteger(t, type)) || (!v.empty() && !parseInteger(v, version))) {
            printLine("error check-in TYPE VERSION: integers");
            return false;
        }
        return s.client->checkIn(s.name, type, version);
    }
    if (command == "send" || command == "request" || command == "wait") {
        int64_t id = 0;
        if (!parseInteger(nextWord(rest), id)) {
            printLine("error " + std::string(command) + ": a message id is needed");
            return false;
        }
        if (command == "wait") {
            int64_t count = 1;
            std::string_view n = nextWord(rest);
            if (!n.empty() && !parseInteger(n, count)) {
                printLine("error wait ID N: N is an integer");
                return false;
            }
            const bool came = s.client->waitForEvents(
                [&](const std::vector<hw::Ref<hw::Dictionary>>& events) {
                    int64_t seen = 0;
                    for (const auto& e : events) seen += e->getInt64("kSHMsgId") == id;
                    return seen >= count;
                },
                s.timeout);
            if (!came) {
                const auto errors = s.client->connectionErrors();
                printLine(errors.empty() ? "error timed out waiting for event " + std::to_string(id)
                                         : "error connection lost waiting for event " + std::to_string(id) + ": " +
                                               errors.front());
            }
            return came;
        }
        hw::Ref<hw::Dictionary> args;
        if (rest.find_first_not_of(" \t") != std::string_view::npos) {
            std::string why;
            auto parsed = parseHopwireText(rest, &why);
            args = parsed ? prim::cast<hw::Dictionary>(*parsed) : nullptr;
            if (!args) {
                printLine("error arguments: " + (parsed ? std::string("a dictionary is needed") : why));
                return false;
            }
        }
        if (command == "send") return s.client->send(id, args);
        auto reply = s.client->connection()->sendWithReplySync(ServiceClient::message(id, args), s.timeout);
        if (auto d = prim::cast<hw::Dictionary>(reply)) {
            printLine("reply " + std::to_string(id) + " " + hopwireText(d));
            return true;
        }
        printLine("noreply " + std::to_string(id) + " " + (reply ? reply->description() : std::string("none")));
        return false;
    }
    if (command == "fd-write" || command == "fd-read") return runDescriptorCommand(s, command, rest);
    printLine("error unknown command " + std::string(command));
    return false;
}

CommandResult run(Session& s, std::string_view line) {
    std::string_view rest = line;
    const std::string_view command = nextWord(rest);
    if (command == "quit") return CommandResult::Quit;
    return runOne(s, command, rest) ? CommandResult::Ok : CommandResult::Failed;
}

int usage() {
    std::fprintf(stderr,
                 "usage: kelp-leclient [--service att|pipe|general|NAME] [--name NAME] [--input FILE]\n"
                 "                     [--timeout SECONDS] [COMMAND ...]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string service = "att", name = "com.corvex.kelp-leclient", input;
    long timeoutSeconds = 30;
    std::vector<std::string> commands;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--service" && hasValue) {
            service = argv[++i];
        } else if (arg == "--name" && hasValue) {
            name = argv[++i];
        } else if (arg == "--input" && hasValue) {
            input = argv[++i];
        } else if (arg == "--timeout" && hasValue) {
            timeoutSeconds = std::strtol(argv[++i], nullptr, 10);
            if (timeoutSeconds <= 0) return usage();
        } else if (arg.starts_with("--")) {
            return usage();
        } else {
            commands.emplace_back(arg);
        }
    }

    ServiceClient client(serviceNamed(service), [](const hw::Ref<hw::Dictionary>& e) { printLine(eventLine(e)); });
    Session session{&client, name, std::chrono::seconds(timeoutSeconds)};
    const bool ok = runCommands(commands, input, [&](std::string_view line) { return run(session, line); });
    printLine("done");
    return ok ? 0 : 1;
}
