/*
 * Starts Xvfb as a child process, learns through a pipe which display number it took, and offers
 * that as the program's DISPLAY. The constructor forks and waits until a full line arrives, the
 * pipe closes or the time runs out; the destructor ends the child and reaps it.
 * startWebKitTestDisplay builds on both: DISPLAY has to be set before WebKit is initialised, and
 * the outcome, good or bad, is kept for later calls.
 */
#include "platform/webkit/testing/xvfb_display.h"

#include "platform/webkit/webkit.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace tessel::testing {

XvfbDisplay::XvfbDisplay(double seconds) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ < 0) {
        close(fds[0]);
        close(fds[1]);
        return;
    }
    if (pid_ == 0) {
        // Dies with the test, whatever ends it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        int out = dup(fds[1]); // without close-on-exec
        std::string fd = std::to_string(out);
        int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, STDOUT_FILENO);
            dup2(devnull, STDERR_FILENO);
        }
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "1280x1024x24",
               "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    // While the parent held this end open, read would never report end of file, and a child that
    // failed to start would cost the whole time-out.
    close(fds[1]);
    // Xvfb writes the display number once it accepts clients.
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (text.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char buf[32];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    auto nl = text.find('\n');
    // "99\n" gives ":99"; without a complete line display_ stays empty, which exportDisplay
    // reports as false.
    if (nl != std::string::npos && nl > 0) display_ = ":" + text.substr(0, nl);
}

XvfbDisplay::~XvfbDisplay() {
    if (pid_ <= 0) return;
    // SIGTERM gets about a second (50 waits of 20 ms) before SIGKILL.
    kill(pid_, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
        usleep(20000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

bool XvfbDisplay::exportDisplay() const {
    if (display_.empty()) return false;
    return setenv("DISPLAY", display_.c_str(), 1) == 0;
}

bool startWebKitTestDisplay() {
    static const bool ready = [] {
        static XvfbDisplay display; // until exit, as GTK keeps it
        if (!display.exportDisplay() || !webkit::initialize()) return false;
        webkit::attachGLibToRunLoop();
        return true;
    }();
    return ready;
}

} // namespace tessel::testing
