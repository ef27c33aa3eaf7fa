#include "platform/kernctl/kernctl.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <mutex>

#include "platform/btcontroller/controller.h"
#include "platform/deviceports/deviceports.h"
#include "platform/primlib/values.h"

namespace tessel::kernctl {

namespace {

std::mutex g_lock;
std::map<uint32_t, std::string> g_controls; // id → terminal path
uint32_t g_nextId = 1;

std::string bluetoothProperty(const char* key, const char* fallback) {
    using namespace tessel::deviceports;
    Entry bt = matchingService(Matching::byName("bluetooth"));
    if (bt.valid()) {
        if (auto v = prim::cast<prim::String>(bt.property(key)))
            if (!v->value().empty()) return v->value();
    }
    return fallback;
}

std::string terminalOf(const std::string& controllerId) {
    std::ifstream in(btc::ptyPathFile(controllerId));
    std::string path;
    std::getline(in, path);
    return path;
}

} // namespace

std::string terminalFor(const std::string& name) {
    if (name.empty() || name.size() >= kMaxControlName || name.find('/') != std::string::npos) return {};
    if (std::string path = terminalOf(name); !path.empty()) return path;
    if (name == bluetoothProperty("uart-control", "com.corvex.uart.bluetooth"))
        return terminalOf(bluetoothProperty("simulated-controller", "btcontroller"));
    return {};
}

int socket() { return ::open("/dev/null", O_RDWR | O_CLOEXEC); }

bool lookup(const std::string& name, uint32_t* id) {
    std::string path = terminalFor(name);
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    std::lock_guard<std::mutex> guard(g_lock);
    for (auto& [known, p] : g_controls)
        if (p == path) return *id = known, true;
    *id = g_nextId++;
    g_controls[*id] = path;
    return true;
}

int connect(int fd, uint32_t id, uint32_t unit) {
    std::string path;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        auto it = g_controls.find(id);
        if (it == g_controls.end() || unit != 0) {
            errno = ENOENT;
            return -1;
        }
        path = it->second;
    }
    int line = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (line < 0) return -1;
    int r = ::dup3(line, fd, O_CLOEXEC);
    int saved = errno;
    ::close(line);
    errno = saved;
    return r < 0 ? -1 : 0;
}

int getOption(int fd, uint32_t option, termios* value) {
    if (option != kGetTerminalAttributes) return errno = ENOPROTOOPT, -1;
    return ::tcgetattr(fd, value);
}

int setOption(int fd, uint32_t option, const termios& value) {
    if (option != kSetTerminalAttributes) return errno = ENOPROTOOPT, -1;
    return ::tcsetattr(fd, TCSANOW, &value);
}

bool clearToSend(int fd) {
    int lines = 0;
    // A pseudo-terminal has no modem lines: its peer is always ready.
    if (::ioctl(fd, TIOCMGET, &lines) != 0) return true;
    return (lines & TIOCM_CTS) != 0;
}

} // namespace tessel::kernctl
