#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "platform/base/audit_token.h"
#include "platform/base/files.h"
#include "platform/base/paths.h"
#include "platform/base/process.h"
#include "platform/base/program_answer.h"
#include "platform/base/tcp_ports.h"
#include "platform/base/unix_socket.h"
#include "platform/testing/testing.h"

namespace fs = std::filesystem;
using namespace tessel;

TEST(Paths, ResolveStaysUnderRoot) {
    EXPECT_EQ(paths::root(), tessel::testing::testRoot());
    EXPECT_EQ(paths::resolve("var/log/x.log"), tessel::testing::testRoot() / "var/log/x.log");
    for (const char* bad : {"../etc/passwd", "/etc/passwd", "var/../../x"})
        EXPECT_THROW(paths::resolve(bad), std::invalid_argument) << bad;
}

TEST(Paths, SafeComponents) {
    struct Case { const char* name; bool safe; };
    for (auto c : {Case{"com.corvex.Kelpserv", true}, Case{"", false}, Case{".", false},
                   Case{"..", false}, Case{"a/b", false}})
        EXPECT_EQ(paths::isSafeComponent(c.name), c.safe) << c.name;
    EXPECT_FALSE(paths::isSafeComponent(std::string_view("a\0b", 3)));
}

TEST(Paths, WellKnownDirectoriesAreCreated) {
    EXPECT_TRUE(fs::is_directory(paths::runDir()));
    EXPECT_TRUE(fs::is_directory(paths::userPrefsDir("mobile")));
    EXPECT_THROW(paths::userPrefsDir("../x"), std::invalid_argument);
}

TEST(Paths, ARemovedRootIsNeverMadeAgain) {
    fs::path sub = tessel::testing::testRoot() / "sub";
    ASSERT_TRUE(paths::ensureDirectory(sub / "a/b"));
    EXPECT_TRUE(fs::is_directory(sub / "a/b"));
    fs::path outside = tessel::testing::testRoot().parent_path() /
                       (tessel::testing::testRoot().filename().string() + "-elsewhere");
    paths::setRootForTesting(sub);
    fs::remove_all(sub);
    EXPECT_FALSE(paths::ensureDirectory(paths::resolve("var/run")));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(fs::exists(sub));
    // Paths outside the root are made as asked.
    EXPECT_TRUE(paths::ensureDirectory(outside / "x"));
    fs::remove_all(outside);
    paths::setRootForTesting(tessel::testing::testRoot());
}

// A root once handed out keeps its value: setting another root makes a new
// one rather than rewriting what callers hold (or read on other threads).
TEST(Paths, AHeldRootKeepsItsValueWhenTheRootChanges) {
    const fs::path home = tessel::testing::testRoot();
    const fs::path deeper = home / std::string(200, 'r'); // longer: rewriting it in place would reallocate
    const fs::path& held = paths::root();
    paths::setRootForTesting(deeper);
    EXPECT_EQ(held, home);
    EXPECT_EQ(paths::root(), deeper);

    // Readers on other threads copy whole roots while the root moves back and forth.
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            while (!stop.load()) {
                const fs::path& r = paths::root();
                const std::string copy = r.native();
                if (copy != home.native() && copy != deeper.native()) ++bad;
                if (r.native() != copy) ++bad;
            }
        });
    for (int i = 0; i < 2000; ++i) paths::setRootForTesting(i % 2 ? home : deeper);
    stop = true;
    for (auto& r : readers) r.join();
    EXPECT_EQ(bad.load(), 0);
    paths::setRootForTesting(home);
    EXPECT_EQ(paths::root(), home);
}

// Sets an environment variable for one scope, then puts back what was there.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = ::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// A hub takes nothing, or "--root DIR"; anything else, "--root" without its
// directory too, is a usage error (the hub then exits with 2), and only a
// root named before the error has been set.
TEST(Paths, AHubsCommandLineIsNothingOrARoot) {
    struct Case {
        std::vector<std::string> args;
        bool taken;
        const char* root; // TESSEL_ROOT afterwards
    };
    const std::vector<Case> cases = {
        {{}, true, "unchanged"},
        {{"--root", "/srv/hub"}, true, "/srv/hub"},
        {{"--root"}, false, "unchanged"},
        {{"--other"}, false, "unchanged"},
        {{"--root", "/srv/hub", "extra"}, false, "/srv/hub"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        ScopedEnv env("TESSEL_ROOT", "unchanged");
        std::vector<std::string> store = {"hubd"};
        store.insert(store.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (auto& a : store) argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(paths::takeRootArgument(int(store.size()), argv.data(), "hubd"), c.taken);
        EXPECT_STREQ(::getenv("TESSEL_ROOT"), c.root);
    }
}

// Programs are looked for where TESSEL_BIN_DIR says, when it says.
TEST(Paths, ProgramsComeFromTheNamedDirectory) {
    const fs::path elsewhere = paths::root() / "bin-elsewhere";
    {
        ScopedEnv env("TESSEL_BIN_DIR", elsewhere.c_str());
        EXPECT_EQ(paths::binDir(), elsewhere);
        EXPECT_EQ(paths::program("notifyd"), elsewhere / "notifyd");
    }
    ScopedEnv unset("TESSEL_BIN_DIR", nullptr);
    EXPECT_NE(paths::binDir(), elsewhere);
    EXPECT_TRUE(fs::is_directory(paths::binDir()));
}

TEST(Process, NameChangesCountEveryRename) {
    const std::string original = process::name();
    const std::uint64_t before = process::nameChanges();
    for (const char* n : {"renamed-once", "renamed-once", "renamed-twice"}) process::setName(n);
    EXPECT_EQ(process::name(), "renamed-twice");
    EXPECT_EQ(process::nameChanges(), before + 3) << "a rename to the same name counts too";
    process::setName(original);
    EXPECT_EQ(process::nameChanges(), before + 4);
}

// sun_path holds 108 bytes; deep roots must still work.
TEST(UnixSocket, LongPathsConnectAndCarryCredentials) {
    fs::path dir = paths::root() / std::string(150, 'd');
    ASSERT_TRUE(paths::ensureDirectory(dir));
    fs::path sock = dir / "service.sock";
    UniqueFd listener = net::listenUnix(sock);
    ASSERT_TRUE(listener) << std::strerror(errno);
    EXPECT_TRUE(fs::exists(sock));

    UniqueFd client = net::connectUnix(sock);
    ASSERT_TRUE(client) << std::strerror(errno);
    net::setNonBlocking(listener.get(), false);
    UniqueFd server = net::acceptUnix(listener.get());
    ASSERT_TRUE(server);
    auto cred = net::peerCredentials(server.get());
    ASSERT_TRUE(cred);
    EXPECT_EQ(cred->pid, ::getpid());
    EXPECT_EQ(cred->uid, ::getuid());
}

// Around the 108 bytes of sun_path, and far past them, a server listens,
// again after an earlier one left its socket file, and a client connects;
// a name too long even beside its directory is refused, not cut.
TEST(UnixSocket, PathsAroundTheAddressLimitListenAgainAndConnect) {
    const std::string name = "s.sock";
    for (size_t length : {106u, 107u, 108u, 109u, 110u, 200u}) {
        SCOPED_TRACE(length);
        const size_t pad = length - paths::root().native().size() - 2 - name.size();
        const fs::path sock = paths::root() / ("edge" + std::string(pad - 4, 'e')) / name;
        ASSERT_EQ(sock.native().size(), length);
        ASSERT_TRUE(paths::ensureDirectory(sock.parent_path()));
        for (int start : {1, 2}) {
            SCOPED_TRACE(start);
            UniqueFd listener = net::listenUnix(sock);
            ASSERT_TRUE(listener) << std::strerror(errno);
            UniqueFd client = net::connectUnix(sock);
            EXPECT_TRUE(client) << std::strerror(errno);
        }
    }
    const fs::path longName = paths::root() / std::string(120, 'n');
    errno = 0;
    EXPECT_FALSE(net::listenUnix(longName));
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_FALSE(fs::exists(longName));
}

// A client asked for as non-blocking never waits on a read; one asked for
// as blocking does.
TEST(UnixSocket, ANonBlockingClientDoesNotWaitForData) {
    const fs::path sock = paths::runDir() / "nonblocking.sock";
    UniqueFd listener = net::listenUnix(sock);
    ASSERT_TRUE(listener);
    UniqueFd client = net::connectUnix(sock, true);
    UniqueFd blocking = net::connectUnix(sock);
    ASSERT_TRUE(client && blocking);
    // Checked on the descriptor first, so that a blocking one fails here
    // instead of waiting below.
    ASSERT_TRUE(::fcntl(client.get(), F_GETFL) & O_NONBLOCK);
    EXPECT_FALSE(::fcntl(blocking.get(), F_GETFL) & O_NONBLOCK);
    char byte = 0;
    errno = 0;
    EXPECT_EQ(::read(client.get(), &byte, 1), -1);
    EXPECT_EQ(errno, EAGAIN);
}

// A whole read fails when the peer ends part way.
TEST(UnixSocket, AWholeReadFailsWhenThePeerEndsBeforeIt) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    UniqueFd a(sv[0]), b(sv[1]);
    ASSERT_TRUE(net::writeAll(a.get(), "ab", 2));
    a.reset();
    char buf[4] = {};
    EXPECT_FALSE(net::readAll(b.get(), buf, sizeof buf));
}

TEST(UnixSocket, DescriptorsTravelWithData) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    UniqueFd a(sv[0]), b(sv[1]);
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    UniqueFd r(pipefd[0]), w(pipefd[1]);

    const unsigned char msg[] = "hello";
    int fds[] = {w.get()};
    ASSERT_TRUE(net::sendWithFds(a.get(), msg, fds));
    w.reset();

    unsigned char buf[16];
    std::vector<UniqueFd> got;
    bool truncated = true;
    ASSERT_EQ(net::recvWithFds(b.get(), buf, sizeof buf, got, 4, &truncated), 6);
    EXPECT_FALSE(truncated);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(::write(got[0].get(), "x", 1), 1);
    char c = 0;
    ASSERT_EQ(::read(r.get(), &c, 1), 1);
    EXPECT_EQ(c, 'x');
    // No descriptors attached without data to carry them.
    EXPECT_FALSE(net::sendWithFds(a.get(), {}, fds));
    // What arrives is closed on exec, so no program this one starts gets it.
    EXPECT_TRUE(::fcntl(got[0].get(), F_GETFD) & FD_CLOEXEC);

    // More descriptors than the reader takes: it is told so.
    int three[] = {r.get(), r.get(), r.get()};
    ASSERT_TRUE(net::sendWithFds(a.get(), msg, three));
    std::vector<UniqueFd> one;
    truncated = false;
    ASSERT_EQ(net::recvWithFds(b.get(), buf, sizeof buf, one, 1, &truncated), 6);
    EXPECT_TRUE(truncated);
    EXPECT_LT(one.size(), 3u);
}

TEST(Process, StartTimeAndLocks) {
    auto mine = process::startTime(::getpid());
    ASSERT_TRUE(mine);
    EXPECT_EQ(process::startTime(::getpid()), mine);
    EXPECT_FALSE(process::startTime(0x7ffffff0));
    EXPECT_TRUE(process::isAlive(::getpid()));

    fs::path lock = paths::runDir() / "x.lock";
    UniqueFd first = process::tryLockFile(lock);
    ASSERT_TRUE(first);
    // flock locks belong to the open file description, so a second open fails.
    EXPECT_FALSE(process::tryLockFile(lock));
    first.reset();
    EXPECT_TRUE(process::tryLockFile(lock));
}

// A lock held once per root names its holder to whoever finds it taken, and
// an earlier holder's pid does not linger in the file of a new one.
TEST(Process, LockAsHolderNamesTheHolder) {
    ASSERT_TRUE(paths::ensureDirectory(paths::runDir()));
    const fs::path lock = paths::runDir() / "holder.lock";
    std::ofstream(lock) << "999999999\n";
    UniqueFd held = process::tryLockFileAsHolder(lock);
    ASSERT_TRUE(held);
    EXPECT_EQ(tessel::testing::readFile(lock), std::to_string(::getpid()) + "\n");
    pid_t holder = 0;
    EXPECT_FALSE(process::tryLockFileAsHolder(lock, &holder));
    EXPECT_EQ(holder, ::getpid());
    // Still the holder's file after the refusal.
    EXPECT_EQ(tessel::testing::readFile(lock), std::to_string(::getpid()) + "\n");
    held.reset();
    EXPECT_TRUE(process::tryLockFileAsHolder(lock, &holder));

    holder = 0;
    EXPECT_FALSE(process::tryLockFileAsHolder(paths::runDir() / "no-such-dir" / "x.lock", &holder));
    EXPECT_EQ(holder, -1);

    // A holder whose file names no process is named as none (0), never as a
    // negative number, which a caller's kill() would take for a group.
    for (const char* text : {"-1\n", "-4242\n", "holder\n", "", "99999999999999999999\n"}) {
        SCOPED_TRACE(text);
        const fs::path other = paths::runDir() / "other-holder.lock";
        std::ofstream(other, std::ofstream::trunc) << text;
        UniqueFd foreign(::open(other.c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_TRUE(foreign);
        ASSERT_EQ(::flock(foreign.get(), LOCK_EX | LOCK_NB), 0);
        holder = -7;
        EXPECT_FALSE(process::tryLockFileAsHolder(other, &holder));
        EXPECT_EQ(holder, 0);
    }
}

// Whether a child wrote its byte to the read end `fd` of a pipe within ten
// seconds; closes `fd`.
bool childWroteWithinTenSeconds(int fd) {
    pollfd p{fd, POLLIN, 0};
    char byte = 0;
    const bool wrote = ::poll(&p, 1, 10000) == 1 && ::read(fd, &byte, 1) == 1;
    ::close(fd);
    return wrote;
}

// The command name in /proc may hold blanks and parentheses: the numbers
// after it are still the right ones.
TEST(Process, ParentAndStartTimeReadPastAnOddCommandName) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::prctl(PR_SET_NAME, "odd) 1 2 (3");
        (void)!::write(ready[1], "r", 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    const bool named = childWroteWithinTenSeconds(ready[0]);
    EXPECT_TRUE(named) << "the child did not name itself within ten seconds";
    if (named) {
        EXPECT_EQ(process::parentOf(child), ::getpid());
        const auto started = process::startTime(child);
        ASSERT_TRUE(started);
        EXPECT_GE(*started, *process::startTime(::getpid()));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

// The process whose command line is `argv`, once one is found; 0 if none
// within ten seconds.
pid_t findProcessRunning(const std::vector<std::string>& argv) {
    std::string wanted;
    for (const auto& a : argv) wanted += a + std::string(1, '\0');
    pid_t found = 0;
    tessel::testing::waitFor([&] {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator("/proc", ec)) {
            const std::string name = e.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream in(e.path() / "cmdline", std::ifstream::binary);
            const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (cmdline == wanted) found = pid_t(std::stol(name));
        }
        return found != 0;
    }, std::chrono::seconds(10));
    return found;
}

// A program started detached runs on its own: in a session of its own, its
// standard streams on /dev/null, none of the starter's other descriptors
// kept (a reader of the starter's pipe sees its end, whatever the number of
// the end the starter held) and no signal of the starter's blocked. A
// program that cannot be run is a failure.
TEST(Process, ADetachedProgramRunsOnItsOwn) {
    const fs::path dir = paths::root() / "detached";
    ASSERT_TRUE(paths::ensureDirectory(dir));
    // A starter whose own standard input is a file.
    std::ofstream(dir / "input") << "the starter's";
    UniqueFd input(::open((dir / "input").c_str(), O_RDONLY | O_CLOEXEC));
    UniqueFd savedInput(::fcntl(0, F_DUPFD_CLOEXEC, 3));
    ASSERT_TRUE(input && savedInput);
    // Two pipes whose write ends are not closed on exec, one at a low number
    // and one far above anything the start opens.
    int low[2], high[2];
    ASSERT_EQ(::pipe(low), 0);
    ASSERT_EQ(::pipe(high), 0);
    UniqueFd lowRead(low[0]), lowWrite(low[1]), highRead(high[0]);
    UniqueFd highWrite(::fcntl(high[1], F_DUPFD, 700));
    ::close(high[1]);
    ASSERT_TRUE(highWrite);
    sigset_t term, before;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);

    const std::vector<std::string> argv = {"/bin/sleep", "60." + std::to_string(::getpid())};
    ASSERT_EQ(::dup2(input.get(), 0), 0);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &term, &before), 0);
    const bool started = process::spawnDetached(argv[0], {argv[1]});
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::dup2(savedInput.get(), 0);
    ASSERT_TRUE(started);
    lowWrite.reset();
    highWrite.reset();

    const pid_t pid = findProcessRunning(argv);
    ASSERT_NE(pid, 0) << "the program did not show within ten seconds";
    for (int fd : {0, 1, 2}) {
        std::error_code ec;
        EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec), "/dev/null")
            << "descriptor " << fd;
    }
    EXPECT_NE(::getsid(pid), ::getsid(0));
    for (int fd : {lowRead.get(), highRead.get()}) {
        pollfd p{fd, POLLIN, 0};
        char byte = 0;
        EXPECT_TRUE(::poll(&p, 1, 10000) == 1 && ::read(fd, &byte, 1) == 0)
            << "the program kept the starter's end of a pipe";
    }
    ::kill(pid, SIGTERM);
    EXPECT_TRUE(tessel::testing::waitFor([&] { return !process::isRunning(pid); }, std::chrono::seconds(10)))
        << "the program did not end on SIGTERM within ten seconds";
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, WNOHANG); // ours only when this process reaps orphans

    EXPECT_FALSE(process::spawnDetached(dir / "no-such-program", {}));
}

// What a hub waits for: SIGTERM or SIGINT, or its root gone. Each waiter is
// a child whose root is its own scratch directory.
TEST(Process, WaitingForAStopEndsOnTermOrInterruptOrWhenTheRootGoes) {
    const fs::path home = paths::root();
    enum Stop { Term, Interrupt, RootGone };
    for (Stop stop : {Term, Interrupt, RootGone}) {
        SCOPED_TRACE(stop);
        const fs::path scratch = home / ("stop-root-" + std::to_string(int(stop)));
        ASSERT_TRUE(paths::ensureDirectory(scratch));
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        paths::setRootForTesting(scratch);
        const pid_t child = ::fork();
        if (child == 0) {
            process::blockStopSignals();
            (void)!::write(ready[1], "r", 1);
            process::waitForStop();
            ::_exit(0);
        }
        paths::setRootForTesting(home);
        ASSERT_GE(child, 0);
        ::close(ready[1]);
        const bool waiting = childWroteWithinTenSeconds(ready[0]);
        EXPECT_TRUE(waiting) << "the child did not start waiting within ten seconds";
        if (stop == Term) ::kill(child, SIGTERM);
        if (stop == Interrupt) ::kill(child, SIGINT);
        if (stop == RootGone) fs::remove_all(scratch);
        int status = 0;
        const bool ended = tessel::testing::waitFor(
            [&] { return ::waitpid(child, &status, WNOHANG) == child; }, std::chrono::seconds(10));
        EXPECT_TRUE(ended) << "the wait did not end within ten seconds";
        if (!ended) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        }
        fs::remove_all(scratch);
    }
}

TEST(Process, AZombieIsAliveButNotRunning) {
    EXPECT_TRUE(process::isRunning(::getpid()));
    pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    // Not reaped yet: the id still exists, the process does not run.
    ASSERT_TRUE(tessel::testing::waitFor([&] { return !process::isRunning(child); }));
    EXPECT_TRUE(process::isAlive(child));
    ::waitpid(child, nullptr, 0);
    EXPECT_FALSE(process::isRunning(child));
    EXPECT_FALSE(process::isRunning(0));
}

TEST(SeqpacketSocket, KeepsMessageBoundaries) {
    fs::path path = paths::runDir() / "packets.sock";
    UniqueFd listener = net::listenSeqpacket(path);
    ASSERT_TRUE(listener);
    UniqueFd client = net::connectSeqpacket(path);
    ASSERT_TRUE(client);
    UniqueFd server = net::acceptUnix(listener.get());
    ASSERT_TRUE(server);
    ASSERT_TRUE(net::writeAll(client.get(), "one", 3));
    ASSERT_TRUE(net::writeAll(client.get(), "three", 5));
    char buf[16];
    EXPECT_EQ(::recv(server.get(), buf, sizeof buf, 0), 3);
    EXPECT_EQ(::recv(server.get(), buf, sizeof buf, 0), 5);
}

TEST(AuditToken, PeerTokenNamesTheConnectingProcess) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    UniqueFd a(sv[0]), b(sv[1]);
    auto peer = auditTokenForPeer(a.get());
    auto self = auditTokenForPid(::getpid());
    ASSERT_TRUE(peer && self);
    EXPECT_EQ(peer->pid(), ::getpid());
    EXPECT_EQ(peer->pidVersion(), static_cast<uint32_t>(*process::startTime(::getpid())));
    EXPECT_EQ(*peer, *self);
    EXPECT_FALSE(auditTokenForPid(0x7ffffff0));
}

// A program run for its answer, as an extension host runs one: each way it
// can end gives its own status, and the limits hold to the byte.
TEST(ProgramAnswer, EachWayAProgramEndsHasItsStatus) {
    using PA = process::ProgramAnswer;
    const auto sh = [](std::string script) { return std::vector<std::string>{"-c", std::move(script)}; };
    const std::string exact(1000, 'x');
    struct Case {
        const char* name;
        std::filesystem::path program;
        std::vector<std::string> arguments;
        std::string input;
        size_t maximumAnswer;
        bool mayRun;
        PA::Status status;
        std::string answer; // for kAnswered
    } cases[] = {
        {"its input echoed", "/bin/sh", sh("cat"), "hello", 100, true, PA::kAnswered, "hello"},
        {"an answer of exactly the limit", "/bin/sh", sh("head -c 1000 /dev/zero | tr '\\0' x"), "", 1000, true,
         PA::kAnswered, exact},
        {"one byte past the limit", "/bin/sh", sh("head -c 1001 /dev/zero | tr '\\0' x"), "", 1000, true, PA::kTooLarge,
         ""},
        {"a status other than 0", "/bin/sh", sh("printf partial; exit 3"), "", 100, true, PA::kFailed, ""},
        {"killed by a signal", "/bin/sh", sh("kill -9 $$"), "", 100, true, PA::kFailed, ""},
        {"no answer in time", "/bin/sh", sh("exec sleep 30"), "", 100, true, PA::kTimedOut, ""},
        // More input than the socket holds, to a program that never reads it.
        {"its input never read", "/bin/sh", sh("exec sleep 30"), std::string(4u << 20, 'i'), 100, true, PA::kTimedOut,
         ""},
        {"answered but lingers", "/bin/sh", sh("printf done; exec >&-; exec sleep 30"), "", 100, true, PA::kTimedOut, ""},
        {"refused by the host", "/bin/sh", sh("printf hi"), "", 100, false, PA::kRefused, ""},
        {"no such program", "/nonexistent/program", {}, "", 100, true, PA::kNotStarted, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        process::ProgramAnswerLimits limits;
        limits.timeLimit = std::chrono::milliseconds(1500);
        limits.maximumAnswer = c.maximumAnswer;
        bool asked = false;
        const auto started = std::chrono::steady_clock::now();
        auto a = process::runProgramForAnswer(c.program, c.arguments, std::vector<uint8_t>(c.input.begin(), c.input.end()),
                                              limits, [&](pid_t pid) {
                                                  asked = pid > 0;
                                                  return c.mayRun;
                                              });
        EXPECT_EQ(a.status, c.status) << a.why;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << "the time limit did not hold";
        if (c.status == PA::kAnswered) EXPECT_EQ(std::string(a.bytes.begin(), a.bytes.end()), c.answer);
        if (c.status != PA::kNotStarted) EXPECT_TRUE(asked) << "the host was not asked about the started process";
    }
}

// The program's side: its standard input up to a limit, to the byte.
TEST(ProgramAnswer, StandardInputIsReadUpToItsLimit) {
    const int saved = ::dup(STDIN_FILENO);
    ASSERT_GE(saved, 0);
    const auto readFromPipe = [&](size_t length, size_t limit) {
        int p[2];
        EXPECT_EQ(::pipe(p), 0);
        const std::string bytes(length, 'y');
        EXPECT_EQ(::write(p[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
        ::close(p[1]);
        ::dup2(p[0], STDIN_FILENO);
        ::close(p[0]);
        auto got = process::readStandardInput(limit);
        ::dup2(saved, STDIN_FILENO);
        return got;
    };
    auto whole = readFromPipe(5000, 5000);
    ASSERT_TRUE(whole) << "an input of exactly the limit was refused";
    EXPECT_EQ(whole->size(), 5000u);
    EXPECT_FALSE(readFromPipe(5001, 5000)) << "an input past the limit was taken";
    ::close(saved);
}

// A file replaced whole: the new bytes under the mode asked for, the open
// descriptor of the written file when kept, and nothing left beside it
// when the replacement fails.
TEST(Files, AReplacementIsWholeInItsModeAndLeavesNothingWhenItFails) {
    const fs::path dir = paths::resolve("files-test");
    fs::remove_all(dir);
    ASSERT_TRUE(paths::ensureDirectory(dir));
    const fs::path file = dir / "data";
    const std::string first = "first contents", second = "second";
    ASSERT_FALSE(files::writeAtomically(file, std::span(reinterpret_cast<const uint8_t*>(first.data()), first.size()),
                                        0600, ".data-"));
    UniqueFd kept;
    ASSERT_FALSE(files::writeAtomically(file, std::span(reinterpret_cast<const uint8_t*>(second.data()), second.size()),
                                        0640, ".data-", &kept));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_size, off_t(second.size()));
    ASSERT_TRUE(kept);
    struct stat keptStat {};
    ASSERT_EQ(::fstat(kept.get(), &keptStat), 0);
    EXPECT_EQ(keptStat.st_ino, st.st_ino) << "the kept descriptor is not of the written file";

    // A directory in the way: the rename fails and the temporary file goes.
    const fs::path blocked = dir / "blocked";
    ASSERT_TRUE(paths::ensureDirectory(blocked / "inside"));
    auto failure = files::writeAtomically(blocked, std::span(reinterpret_cast<const uint8_t*>(first.data()), first.size()),
                                          0600, ".blocked-");
    ASSERT_TRUE(failure);
    EXPECT_STREQ(failure->what, "cannot rename into place");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"blocked", "data"}));
    fs::remove_all(dir);
}

// A port counts as listened on from the listen call to the socket's close,
// on IPv4 and IPv6 alike; a socket only bound does not count.
TEST(TcpPorts, APortIsListenedOnWhileASocketListensThere) {
    for (int family : {AF_INET, AF_INET6}) {
        const int fd = ::socket(family, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0) << "family " << family;
        sockaddr_storage address{};
        socklen_t length = 0;
        if (family == AF_INET) {
            auto* in = reinterpret_cast<sockaddr_in*>(&address);
            in->sin_family = AF_INET;
            in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof *in;
        } else {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
            in6->sin6_family = AF_INET6;
            in6->sin6_addr = in6addr_loopback;
            length = sizeof *in6;
        }
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
            ::close(fd);
            continue; // no loopback of this family here
        }
        ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
        const uint16_t port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                                      : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
        EXPECT_FALSE(tessel::net::isListeningOnTcpPort(port)) << "bound only, family " << family;
        ASSERT_EQ(::listen(fd, 1), 0);
        EXPECT_TRUE(tessel::net::isListeningOnTcpPort(port)) << "family " << family;
        ::close(fd);
        EXPECT_FALSE(tessel::net::isListeningOnTcpPort(port)) << "closed, family " << family;
    }
}
