// bangle_watch: plays the paired watch of the mail companion for tests. It
// connects to the sync provider's socket under TESSEL_ROOT, sends the
// requests it is told to on stdin and records every event the provider
// hands it.
//
//   bangle_watch <record directory>
//
// stdin, one command a line:
//   send <file>   the property list in <file> (a request dictionary) as one frame
//   raw <file>    the bytes of <file> as one frame, unparsed (malformed input)
//   wait <n>      until <n> events in all have arrived (a minute at most)
//   quit          (or end of input) disconnect and exit
// stdout: "connected", then "sent <n>" per frame sent and "received <n>
// <event>" per event, whose dictionary is written to <record directory>/<n>.plist.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "platform/banglemail/bangle_sync_provider.h"
#include "platform/banglemail/bangle_watch_wire.h"
#include "platform/primlib/plist.h"

using namespace tessel;

namespace {
std::mutex outMu;
std::condition_variable received;
int receivedCount = 0;
bool linkEnded = false;

void say(const std::string& line) {
    std::lock_guard lock(outMu);
    std::cout << line << std::endl;
}

int connectToProvider() {
    const std::string path = banglemail::BGMKWatchSocketPath();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return -1;
    std::copy(path.begin(), path.end(), addr.sun_path);
    // The provider may still be starting: try for 30 seconds.
    for (int attempt = 0; attempt < 3000; ++attempt) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
        ::close(fd);
        ::usleep(10000);
    }
    return -1;
}

bool sendRaw(int fd, const std::vector<uint8_t>& bytes) {
    const uint32_t n = static_cast<uint32_t>(bytes.size());
    uint8_t header[4] = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                         static_cast<uint8_t>(n)};
    return ::send(fd, header, 4, MSG_NOSIGNAL) == 4 &&
           (bytes.empty() || ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size()));
}
} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: bangle_watch <record directory>\n";
        return 2;
    }
    const std::string recordDir = argv[1];
    int fd = connectToProvider();
    if (fd < 0) {
        std::cerr << "bangle_watch: no sync provider at " << banglemail::BGMKWatchSocketPath() << "\n";
        return 1;
    }
    say("connected");
    std::thread reader([fd, recordDir] {
        int n = 0;
        while (auto payload = banglemail::wire::readFrame(fd)) {
            auto event = banglemail::wire::decodePayload(*payload);
            if (!event) continue;
            n = n + 1;
            const std::string file = recordDir + "/" + std::to_string(n) + ".plist";
            (void)prim::writePlistFile(file, *event, prim::PlistFormat::XML);
            say("received " + std::to_string(n) + " " + event->getString("event").value_or("?"));
            std::lock_guard lock(outMu);
            receivedCount = n;
            received.notify_all();
        }
        say("disconnected");
        std::lock_guard lock(outMu);
        linkEnded = true;
        received.notify_all();
    });
    int sent = 0;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "quit") break;
        if (line.rfind("wait ", 0) == 0) {
            const int want = std::atoi(line.c_str() + 5);
            std::unique_lock lock(outMu);
            const bool reached = received.wait_for(lock, std::chrono::minutes(1),
                                                   [&] { return receivedCount >= want || linkEnded; });
            lock.unlock();
            say(reached && receivedCount >= want ? "waited " + std::to_string(want) : "timeout " + line);
            continue;
        }
        const auto space = line.find(' ');
        const std::string command = line.substr(0, space);
        const std::string file = space == std::string::npos ? std::string() : line.substr(space + 1);
        std::ifstream in(file, std::ifstream::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        bool ok = false;
        if (command == "send") {
            auto value = prim::readPlist(std::span<const uint8_t>(bytes));
            auto dict = value.ok() ? prim::cast<prim::Dictionary>(value.value()) : nullptr;
            ok = dict && banglemail::wire::writeFrame(fd, *dict);
        } else if (command == "raw") {
            ok = sendRaw(fd, bytes);
        }
        if (!ok) {
            say("failed " + line);
            continue;
        }
        say("sent " + std::to_string(++sent));
    }
    ::shutdown(fd, SHUT_RDWR);
    reader.join();
    ::close(fd);
    return 0;
}
