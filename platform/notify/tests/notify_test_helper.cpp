// A second process for the notification tests.
//
//   notify_test_helper post NAME [STATE]   sets the name's state (if given), posts, exits 0
//   notify_test_helper await NAME          registers, prints "ready", waits for one
//                                          delivery, prints "state=N", exits 0
//   notify_test_helper post-through-exit NAME
//                                          posts, prints "posted"; exits while another
//                                          thread's post is connecting; after the
//                                          library's exit handler prints "stopped",
//                                          "post=STATUS" for that post and "late=STATUS"
//                                          for one more ("hung" past ten seconds)
// Any failure prints a message and exits non-zero.
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/dispatch/dispatch.h"
#include "platform/notify/notify.h"

using namespace tessel;

namespace {

int fail(const char* what, notify::Status s) {
    std::printf("%s failed: %u\n", what, static_cast<unsigned>(s));
    std::fflush(stdout);
    return 1;
}

int postCommand(const std::string& name, const char* stateArg) {
    if (stateArg) {
        int token = 0;
        if (auto s = notify::registerCheck(name, &token); s != notify::kOK) return fail("registerCheck", s);
        if (auto s = notify::setState(token, std::strtoull(stateArg, nullptr, 0)); s != notify::kOK)
            return fail("setState", s);
    }
    if (auto s = notify::post(name); s != notify::kOK) return fail("post", s);
    return 0;
}

int awaitCommand(const std::string& name) {
    auto queue = dispatch::Queue::create("notify.helper");
    auto delivered = dispatch::Semaphore::create(0);
    int token = 0;
    auto s = notify::registerDispatch(name, &token, queue, [delivered](int) { delivered->signal(); });
    if (s != notify::kOK) return fail("registerDispatch", s);
    std::printf("ready\n");
    std::fflush(stdout);
    if (!delivered->wait(dispatch::timeFromNow(std::chrono::seconds(60)))) {
        std::printf("timed out\n");
        return 3;
    }
    uint64_t state = 0;
    if (auto g = notify::getState(token, &state); g != notify::kOK) return fail("getState", g);
    std::printf("state=%llu\n", static_cast<unsigned long long>(state));
    std::fflush(stdout);
    return 0;
}

// A daemon's queue still posting while the process exits. Never
// destroyed: the exit handler uses it after static destructors ran.
struct ExitPoster {
    std::mutex mu;
    std::condition_variable cv;
    std::string name;
    pid_t tid = 0;
    bool armed = false; // exiting with the first post under way
    int asked = 0;
    int answered = 0;
    notify::Status last = notify::kOK;
};
ExitPoster* exitPoster = nullptr;

// Prints "LABEL=STATUS" once the thread's post number `wanted` has ended.
bool printAnswer(ExitPoster& p, int wanted, const char* label) {
    std::unique_lock<std::mutex> l(p.mu);
    // Far below the library's reply timeout; a prompt answer takes microseconds.
    bool done = p.cv.wait_for(l, std::chrono::seconds(10), [&] { return p.answered >= wanted; });
    if (done)
        std::printf("%s=%u\n", label, static_cast<unsigned>(p.last));
    else
        std::printf("%s=hung\n", label);
    std::fflush(stdout);
    return done;
}

void askPost(ExitPoster& p) {
    std::lock_guard<std::mutex> l(p.mu);
    ++p.asked;
    p.cv.notify_all();
}

// True while thread `tid` of this process waits in connect().
bool inConnect(pid_t tid) {
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    return f >> number && number == SYS_connect;
}

int postThroughExitCommand(const std::string& name) {
    exitPoster = new ExitPoster;
    ExitPoster& p = *exitPoster;
    p.name = name;
    // Registered before the library's first use, so it runs after the
    // library's own exit handler has stopped its reader.
    std::atexit([] {
        ExitPoster& p = *exitPoster;
        if (!p.armed) return;
        std::printf("stopped\n");
        std::fflush(stdout);
        if (!printAnswer(p, 1, "post")) return;
        askPost(p);
        printAnswer(p, 2, "late");
    });
    if (auto s = notify::post(name); s != notify::kOK) return fail("post", s);
    std::printf("posted\n");
    std::fflush(stdout);
    std::thread([&p] {
        std::unique_lock<std::mutex> l(p.mu);
        p.tid = ::gettid();
        p.cv.notify_all();
        for (int done = 0;; ++done) {
            p.cv.wait(l, [&] { return p.asked > done; });
            l.unlock();
            notify::Status s = notify::post(p.name);
            l.lock();
            p.last = s;
            p.answered = done + 1;
            p.cv.notify_all();
        }
    }).detach();
    {
        std::unique_lock<std::mutex> l(p.mu);
        p.cv.wait(l, [&] { return p.tid != 0; });
    }
    askPost(p);
    // The test's hub lets this connection wait; exit once it does.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!inConnect(p.tid)) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::printf("never connecting\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    p.armed = true;
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string_view(argv[1]) == "post") return postCommand(argv[2], argc >= 4 ? argv[3] : nullptr);
    if (argc == 3 && std::string_view(argv[1]) == "await") return awaitCommand(argv[2]);
    if (argc == 3 && std::string_view(argv[1]) == "post-through-exit") return postThroughExitCommand(argv[2]);
    std::fprintf(stderr, "usage: notify_test_helper post NAME [STATE] | await NAME | post-through-exit NAME\n");
    return 2;
}
