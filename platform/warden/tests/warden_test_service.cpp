// A program wardend starts in the tests:
//   warden_test_service serve <name> <log>  check <name> in, answer "pong:<packet>" on every connection
//   warden_test_service hold <name> <log>   check <name> in and keep it
//   warden_test_service exit <log>          note the start and exit at once
//   warden_test_service sleep <log>         note the start and wait to be stopped
// Each start appends "<pid> <status>" to <log>.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/warden/warden.h"

namespace {
void note(const char* log, int status) {
    std::ofstream out(log, std::fstream::app);
    out << ::getpid() << " " << status << std::endl;
}

[[noreturn]] void serve(tessel::UniqueFd listener) {
    std::vector<pollfd> fds{{listener.get(), POLLIN, 0}};
    for (;;) {
        if (::poll(fds.data(), fds.size(), -1) < 0) continue;
        if (fds[0].revents & POLLIN) {
            int c = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) fds.push_back({c, POLLIN, 0});
        }
        for (size_t i = 1; i < fds.size();) {
            if (fds[i].revents & (POLLIN | POLLHUP)) {
                char buf[512];
                ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
                if (n <= 0) {
                    ::close(fds[i].fd);
                    fds.erase(fds.begin() + long(i));
                    continue;
                }
                std::string reply = "pong:" + std::string(buf, size_t(n));
                ::send(fds[i].fd, reply.data(), reply.size(), MSG_NOSIGNAL);
            }
            ++i;
        }
    }
}
} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "serve") == 0) {
        tessel::UniqueFd listener;
        auto st = tessel::warden::checkIn(argv[2], &listener);
        note(argv[3], st);
        if (st != tessel::warden::kSuccess) return 1;
        serve(std::move(listener));
    }
    if (argc == 4 && std::strcmp(argv[1], "hold") == 0) {
        tessel::UniqueFd listener;
        auto st = tessel::warden::checkIn(argv[2], &listener);
        note(argv[3], st);
        for (;;) ::pause();
    }
    if (argc == 3 && std::strcmp(argv[1], "exit") == 0) {
        note(argv[2], 0);
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "sleep") == 0) {
        note(argv[2], 0);
        for (;;) ::pause();
    }
    std::fprintf(stderr, "usage: warden_test_service serve|hold <name> <log> | exit|sleep <log>\n");
    return 2;
}
