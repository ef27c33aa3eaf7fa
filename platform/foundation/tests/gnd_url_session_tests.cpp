// URL sessions against openssl's HTTPS test server on a loopback port of
// the test's: a trusted load, an untrusted certificate, a refused and a
// silent port, an unsupported scheme, the connections the session keeps
// until reset, and invalidation. Then failures before a response, cancel,
// and a loopback server of the test's that answers malformed responses.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/base/fd.h"
#include "platform/base/paths.h"
#include "platform/foundation/gnd_url_session.h"
#include "platform/foundation/tests/gnd_url_session_outcome.h"
#include "platform/testing/testing.h"

namespace tessel::gnd {
namespace {

namespace fs = std::filesystem;

// Gives std::system's status, 0 when the command succeeded. Its output is dropped to keep the test
// log readable.
int sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// A loopback socket bound to a free port, listening when asked.
UniqueFd boundSocket(int* port, bool listening) {
    // The port in the address stays 0, which lets the kernel pick a free one; getsockname() then
    // tells which. On failure the result is an empty descriptor and *port is left as it was.
    UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &length) != 0)
        return UniqueFd();
    // Nothing in this function accepts. The kernel still completes connections to a listening
    // socket, up to its backlog, so a client connects and then hears nothing, while a bound socket
    // that does not listen refuses it.
    if (listening && ::listen(s.get(), 4) != 0) return UniqueFd();
    *port = ntohs(a.sin_port);
    return s;
}

// Tells whether something listens on the port. The probing connection closes again on return.
bool canConnect(int port) {
    UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

struct Load {
    std::optional<std::vector<uint8_t>> data;
    std::optional<GndHTTPURLResponse> response;
    prim::Ref<prim::Error> error;
};

// Runs one data task to its end and returns what its completion was given. The completion writes
// to this function's locals, so the function may not return before it has run; the wait has no
// limit of its own and counts on the time-outs to end the load.
Load load(const GndURLSessionRef& session, const std::string& url) {
    GndURLRequest request;
    request.URL = GndURL::URLWithString(url);
    request.cachePolicy = GndURLRequestCachePolicy::ReloadIgnoringLocalCacheData;
    request.timeoutInterval = 5;
    std::mutex lock;
    std::condition_variable changed;
    std::optional<Load> answer;
    auto task = session->dataTaskWithRequestCompletionHandler(
        request, [&](const auto& data, const auto& response, const prim::Ref<prim::Error>& error) {
            std::lock_guard guard(lock);
            answer = Load{data, response, error};
            changed.notify_all();
        });
    EXPECT_TRUE(task);
    // Without a task no completion would come, and the wait below would not end.
    if (!task) return {};
    task->resume();
    std::unique_lock guard(lock);
    changed.wait(guard, [&] { return answer.has_value(); });
    return *answer;
}

class URLSession : public ::testing::Test {
protected:
    // Makes a certificate and starts one server for all the tests of this fixture. The early
    // returns leave ready_ false, which SetUp() turns into a skip, so a machine without openssl
    // does not fail the tests.
    static void SetUpTestSuite() {
        if (sh("command -v openssl") != 0) return;
        const fs::path dir = paths::root() / "url-session";
        fs::create_directories(dir);
        cert_ = (dir / "cert.pem").string();
        const std::string key = (dir / "key.pem").string();
        if (sh("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext "
               "subjectAltName=IP:127.0.0.1 -keyout " + key + " -out " + cert_) != 0)
            return;
        UniqueFd probe = boundSocket(&port_, false);
        probe.reset(); // the server takes the port
        server_ = ::fork();
        // The child either becomes openssl or ends in _exit(127). It must not return from here, or
        // a second copy of the tests would run on.
        if (server_ == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0), ::dup2(null, 1), ::dup2(null, 2);
            const std::string accept = "127.0.0.1:" + std::to_string(port_);
            ::execlp("openssl", "openssl", "s_server", "-quiet", "-www", "-accept", accept.c_str(), "-cert",
                     cert_.c_str(), "-key", key.c_str(), nullptr);
            ::_exit(127);
        }
        // The server needs a moment before it listens, so its port is tried until a connection
        // succeeds. If fork() failed, server_ is -1 and the wait is skipped.
        ready_ = server_ > 0 && tessel::testing::waitFor([] { return canConnect(port_); }, std::chrono::seconds(20));
    }
    static void TearDownTestSuite() {
        // The check matters: server_ starts at -1, and kill() with -1 addresses every process that
        // the caller may signal.
        if (server_ > 0) {
            ::kill(server_, SIGKILL);
            ::waitpid(server_, nullptr, 0);
        }
    }
    void SetUp() override {
        if (!ready_) GTEST_SKIP() << "openssl's test server could not be started";
        // Trust is set anew before each test and withdrawn after it, so a test that changes it
        // does not affect the next.
        trust(true);
    }
    void TearDown() override { trust(false); }
    static void trust(bool on) {
        const fs::path trusted = paths::resolve(GndTrustedCertificatesPath);
        // copy_file() without options fails when the target exists, so an earlier copy is removed
        // first. Removing a file that is not there is no error.
        fs::remove(trusted);
        if (!on) return;
        fs::create_directories(trusted.parent_path());
        fs::copy_file(cert_, trusted);
    }
    static std::string url() { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }
    // The short limits, 2 seconds for a request and 5 for the whole resource, keep a load that
    // goes wrong from holding up the tests.
    static GndURLSessionRef session(int perHost = 1) {
        auto c = GndURLSessionConfiguration::ephemeralSessionConfiguration();
        c.timeoutIntervalForRequest = 2;
        c.timeoutIntervalForResource = 5;
        c.HTTPMaximumConnectionsPerHost = perHost;
        return GndURLSession::sessionWithConfiguration(c);
    }

    static inline std::string cert_;
    static inline int port_ = 0;
    static inline pid_t server_ = -1;
    static inline bool ready_ = false;
};

TEST_F(URLSession, ATrustedServerAnswersItsPageAndTheConnectionIsKeptUntilReset) {
    auto s = session();
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->configuration().ephemeral);
    auto answer = load(s, url());
    // The text after << is evaluated only when the check fails, that is when there is an error, so
    // a null error is not dereferenced here.
    ASSERT_FALSE(answer.error) << answer.error->description();
    ASSERT_TRUE(answer.response);
    EXPECT_EQ(answer.response->statusCode, 200);
    EXPECT_EQ(answer.response->response.MIMEType, "text/html");
    ASSERT_TRUE(answer.data);
    EXPECT_FALSE(answer.data->empty());
    // The load is over and its connection still counts: it is kept for the next one. The second
    // load must leave the count at 1 instead of adding to it.
    EXPECT_EQ(s->openConnectionCount(), 1u);
    EXPECT_FALSE(load(s, url()).error) << "again over the kept connection";
    EXPECT_EQ(s->openConnectionCount(), 1u) << "at most one per host";

    std::mutex lock;
    std::condition_variable changed;
    bool reset = false;
    s->resetWithCompletionHandler([&] {
        std::lock_guard guard(lock);
        reset = true;
        changed.notify_all();
    });
    std::unique_lock guard(lock);
    // The reset reports its end through the callback, so the count is read after that. The
    // callback uses this test's locals, which is why the wait comes before any return.
    changed.wait(guard, [&] { return reset; });
    EXPECT_EQ(s->openConnectionCount(), 0u);
}

TEST_F(URLSession, FailuresAnswerTheirURLErrors) {
    // SetUp() has put the certificate in place. Taking it away leaves the server as it was and
    // changes just whether the client trusts it; it is put back for the loads further down.
    trust(false);
    auto untrusted = load(session(), url());
    ASSERT_TRUE(untrusted.error);
    EXPECT_EQ(untrusted.error->domain(), GndURLErrorDomain);
    EXPECT_EQ(untrusted.error->code(), GndURLErrorServerCertificateUntrusted);
    EXPECT_FALSE(untrusted.response);
    EXPECT_FALSE(untrusted.data);
    trust(true);

    // Binding finds a free port and closing the socket gives it back, so nothing listens there and
    // the connection is refused.
    int closedPort = 0;
    { UniqueFd s = boundSocket(&closedPort, false); }
    EXPECT_EQ(load(session(), "https://127.0.0.1:" + std::to_string(closedPort) + "/").error->code(),
              GndURLErrorCannotConnectToHost);
    // The scheme alone decides this one; no FTP server is needed for it.
    EXPECT_EQ(load(session(), "ftp://127.0.0.1/").error->code(), GndURLErrorUnsupportedURL);

    // A server that never answers the handshake: the session's time-out ends the load.
    int silentPort = 0;
    // Listening without accepting: the TCP connection succeeds, and the TLS handshake then waits
    // for an answer that does not come.
    UniqueFd silent = boundSocket(&silentPort, true);
    auto c = GndURLSessionConfiguration::ephemeralSessionConfiguration();
    c.timeoutIntervalForRequest = 0.5;
    c.timeoutIntervalForResource = 0.5;
    const auto start = std::chrono::steady_clock::now();
    auto timedOut = load(GndURLSession::sessionWithConfiguration(c), "https://127.0.0.1:" + std::to_string(silentPort));
    EXPECT_EQ(timedOut.error->code(), GndURLErrorTimedOut);
    // The request made by load() allows 5 seconds, so an end within 4 shows that the session's
    // half second was the limit that counted.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

TEST_F(URLSession, AnInvalidatedSessionMakesNoTasks) {
    auto s = session();
    s->invalidateAndCancel();
    EXPECT_TRUE(s->isInvalidated());
    GndURLRequest request;
    request.URL = GndURL::URLWithString(url());
    // No task is made, so the missing completion has nothing to be called for.
    EXPECT_FALSE(s->dataTaskWithRequestCompletionHandler(request, nullptr));
}

TEST_F(URLSession, InvalidationCancelsARunningLoad) {
    int silentPort = 0;
    UniqueFd silent = boundSocket(&silentPort, true);
    auto s = session();
    GndURLRequest request;
    request.URL = GndURL::URLWithString("https://127.0.0.1:" + std::to_string(silentPort) + "/");
    std::mutex lock;
    std::condition_variable changed;
    prim::Ref<prim::Error> error;
    bool done = false;
    auto task = s->dataTaskWithRequestCompletionHandler(request, [&](const auto&, const auto&, const auto& e) {
        std::lock_guard guard(lock);
        error = e;
        done = true;
        changed.notify_all();
    });
    ASSERT_TRUE(task);
    task->resume();
    // The load has connected (the kernel took the connection) before it is cancelled.
    ASSERT_TRUE(tessel::testing::waitFor([&] {
        // A listening socket becomes readable when a connection waits to be accepted. Seeing that
        // before the cancel makes this the cancellation of a running load, not of one yet to
        // start.
        pollfd p{silent.get(), POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    }, std::chrono::seconds(10)));
    s->invalidateAndCancel();
    std::unique_lock guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(4), [&] { return done; }));
    ASSERT_TRUE(error);
    // The session has limits of 2 and 5 seconds that could end this load too. The code tells the
    // cancellation from a time-out.
    EXPECT_EQ(error->code(), GndURLErrorCancelled);
}

using Outcome = testing::LoadOutcome;
using testing::reloadRequest;

// Sets the limit for a request and leaves the other settings at their defaults.
GndURLSessionRef quickSession(double timeout) {
    auto c = GndURLSessionConfiguration::ephemeralSessionConfiguration();
    c.timeoutIntervalForRequest = timeout;
    return GndURLSession::sessionWithConfiguration(c);
}

// Runs a data task (body kept) or a download task (body counted) to its end.
void run(const GndURLSessionRef& session, const GndURLRequest& request, bool keepBody, Outcome& o) {
    // The outcome comes in by reference because gtest's ASSERT macros need a function that returns
    // void. They also leave just this function, so a caller goes on after a failure here and has
    // to check the outcome itself.
    auto task = keepBody ? session->dataTaskWithRequestCompletionHandler(request, o.dataCompletion())
                         : session->downloadTaskWithRequestCompletionHandler(request, o.downloadCompletion());
    ASSERT_TRUE(task);
    task->resume();
    ASSERT_TRUE(o.wait());
}

TEST(URLSessionTask, FailuresBeforeAResponseCarryTheirCodes) {
    int silentPort = 0;
    UniqueFd silent = boundSocket(&silentPort, true);
    int closedPort = 0;
    { UniqueFd s = boundSocket(&closedPort, false); }
    struct Case {
        const char* name;
        std::string url;
        int64_t code;
    };
    // The first two fail on the URL alone, before any connection. The name under .invalid is
    // reserved not to resolve, and the silent port takes the connection but sends nothing, which
    // leaves the time-out to end the load.
    const Case cases[] = {
        {"not HTTP", "ftp://127.0.0.1/file", GndURLErrorUnsupportedURL},
        {"no host", "http:///path", GndURLErrorUnsupportedURL},
        {"nobody listens", "http://127.0.0.1:" + std::to_string(closedPort) + "/", GndURLErrorCannotConnectToHost},
        {"unknown host", "http://no-such-host.invalid/", GndURLErrorCannotFindHost},
        {"server silent", "http://127.0.0.1:" + std::to_string(silentPort) + "/slow", GndURLErrorTimedOut},
    };
    // One session serves all ten runs, five cases as data and as download, so a failed load must
    // leave it fit for the next.
    auto session = quickSession(0.3);
    for (const auto& c : cases) {
        for (bool keep : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (keep ? " (data)" : " (download)"));
            // A new outcome for each run: done stays set once a load has ended, and wait() on a
            // used one would return at once.
            Outcome o;
            GndURLRequest request = reloadRequest(c.url, 0.3);
            run(session, request, keep, o);
            ASSERT_TRUE(o.error);
            EXPECT_TRUE(o.error->is(GndURLErrorDomain, c.code)) << o.error->description();
            EXPECT_FALSE(o.response);
            EXPECT_FALSE(o.data);
        }
    }
}

TEST(URLSessionTask, CancelEndsAWaitingTaskOnce) {
    int silentPort = 0;
    UniqueFd silent = boundSocket(&silentPort, true);
    // With 60 seconds allowed, the cancel and not a time-out is what ends the task.
    auto session = quickSession(60);
    Outcome o;
    auto t = session->downloadTaskWithRequestCompletionHandler(
        reloadRequest("http://127.0.0.1:" + std::to_string(silentPort) + "/", 60), o.downloadCompletion());
    ASSERT_TRUE(t);
    t->resume();
    t->resume(); // a second resume starts nothing more
    t->cancel();
    ASSERT_TRUE(o.wait());
    ASSERT_TRUE(o.error);
    EXPECT_TRUE(o.error->is(GndURLErrorDomain, GndURLErrorCancelled)) << o.error->description();
    EXPECT_EQ(t->countOfBytesReceived(), 0);
    // Two resumes and a cancel together give one completion.
    EXPECT_EQ(o.calls, 1);
}

// A loopback server that answers each connection with the given bytes,
// once it has read the request's head, and then closes it.
class CannedServer {
public:
    explicit CannedServer(std::string answer) : answer_(std::move(answer)) {
        // The socket listens before the thread starts and before url() can be asked for, so a
        // client that comes early waits in the backlog instead of being refused.
        listener_ = boundSocket(&port_, true);
        thread_ = std::thread([this] { serve(); });
    }
    ~CannedServer() {
        // The flag has to be set before the join, or serve() would go on. Without the join,
        // destroying a thread that is still joinable would end the whole process.
        stop_ = true;
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    void serve() {
        while (!stop_) {
            pollfd p{listener_.get(), POLLIN, 0};
            // Wakes every 50 milliseconds to look at stop_; a blocking accept would keep the
            // destructor waiting for a client that may not come.
            if (::poll(&p, 1, 50) != 1) continue;
            UniqueFd c(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!c) continue;
            std::string head;
            char buffer[4096];
            // The request is read up to its blank line before the answer goes out. Closing a
            // socket with unread input can reset the connection, and the client could lose the
            // answer. Pieces are joined in head, so a blank line split between two reads is still
            // found.
            while (head.find("\r\n\r\n") == std::string::npos) {
                pollfd q{c.get(), POLLIN, 0};
                // After two seconds of silence the answer is sent anyway, so a stalled client does
                // not hold the thread for good.
                if (::poll(&q, 1, 2000) != 1) break;
                const ssize_t n = ::recv(c.get(), buffer, sizeof buffer, 0);
                if (n <= 0) break;
                head.append(buffer, size_t(n));
            }
            for (size_t at = 0; at < answer_.size();) {
                // send() may take a part of the bytes, so the loop goes on from where it stopped;
                // the answer with the 70 KiB header makes that likely. MSG_NOSIGNAL turns a client
                // that has already hung up into an error instead of a SIGPIPE that would end the
                // test process. An empty answer skips the loop, and the client just sees the
                // connection close.
                const ssize_t n = ::send(c.get(), answer_.data() + at, answer_.size() - at, MSG_NOSIGNAL);
                if (n <= 0) break;
                at += size_t(n);
            }
        }
    }

    std::string answer_;
    UniqueFd listener_;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(URLSessionTask, MalformedOrCutResponsesFail) {
    const std::string many = [] {
        std::string s = "HTTP/1.1 200 OK\r\n";
        // Counts from 0 to 100 inclusive, so 101 of these headers, and 102 with the Content-Length
        // added after them.
        for (int i = 0; i <= 100; ++i) s += "X-" + std::to_string(i) + ": v\r\n";
        return s + "Content-Length: 0\r\n\r\n";
    }();
    struct Case {
        const char* name;
        std::string bytes;
        int64_t code;
    };
    // A bad head answers BadServerResponse, apart from the length beyond 64 bits. Broken chunk
    // framing or an early end answers NetworkConnectionLost: with "cut short by the end", 9 bytes
    // are announced and 3 arrive before the server closes.
    const Case cases[] = {
        {"too many headers", many, GndURLErrorBadServerResponse},
        {"head too large", "HTTP/1.1 200 OK\r\nX: " + std::string(70 * 1024, 'a') + "\r\n\r\n", GndURLErrorBadServerResponse},
        {"length not a number", "HTTP/1.1 200 OK\r\nContent-Length: 1e3\r\n\r\nabc", GndURLErrorBadServerResponse},
        // The library reads this length as beyond any body kept, before the head is checked.
        {"length past 64 bits", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n",
         GndURLErrorDataLengthExceedsMaximum},
        {"short status", "HTTP/1.1 20\r\n\r\n", GndURLErrorBadServerResponse},
        {"status below 100", "HTTP/1.1 099 X\r\n\r\n", GndURLErrorBadServerResponse},
        {"header without colon", "HTTP/1.1 200 OK\r\nBroken\r\nContent-Length: 0\r\n\r\n", GndURLErrorBadServerResponse},
        {"chunk size too large", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffffff\r\n", GndURLErrorNetworkConnectionLost},
        {"chunk line without CR", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\nabc", GndURLErrorNetworkConnectionLost},
        {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", GndURLErrorBadServerResponse},
        // The library reports broken chunk framing as a failed receive.
        {"chunk size not hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", GndURLErrorNetworkConnectionLost},
        {"cut short by the end", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc", GndURLErrorNetworkConnectionLost},
        {"chunks cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", GndURLErrorNetworkConnectionLost},
        {"nothing at all", "", GndURLErrorNetworkConnectionLost},
        {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n\r\n", GndURLErrorBadServerResponse},
    };
    auto session = quickSession(5);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a server and a port of its own, stopped at the end of the turn, so no
        // answer can come from the case before.
        CannedServer server(c.bytes);
        Outcome o;
        run(session, reloadRequest(server.url(), 5), true, o);
        EXPECT_TRUE(o.error && o.error->is(GndURLErrorDomain, c.code)) << (o.error ? o.error->description() : "no error");
        // Holds also where the head was sound and the body broke off: the 200 already received is
        // not handed out with the error.
        EXPECT_FALSE(o.response);
    }
    // The same server with a sound answer loads, so the failures above are the bytes'.
    CannedServer sound("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc");
    Outcome o;
    run(session, reloadRequest(sound.url(), 5), true, o);
    EXPECT_FALSE(o.error);
    EXPECT_EQ(o.body(), "abc");
}

} // namespace
} // namespace tessel::gnd

namespace tessel::gnd {
namespace {

// A body of exactly the kept maximum loads, one byte more fails; a length
// that repeats with the same value is no doubt about the body's end.
TEST(URLSessionTask, BodiesUpToTheKeptMaximumAndRepeatedEqualLengthsLoad) {
    auto c = GndURLSessionConfiguration::ephemeralSessionConfiguration();
    c.timeoutIntervalForRequest = 5;
    // Small enough to test both sides of the limit with short bodies: 4 bytes load and 5 do not.
    c.maximumBodyKept = 4;
    auto session = GndURLSession::sessionWithConfiguration(c);
    struct Case {
        const char* name;
        std::string bytes;
        // Empty where the load has to succeed, and then body is compared; otherwise the error that
        // is expected.
        std::optional<int64_t> code;
        std::string body;
    };
    // The repeated length differs from "two lengths" above, where 1 and 2 contradict each other
    // and the load fails: here both say 2, and the two bytes load.
    const Case cases[] = {
        {"at the maximum", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nabcd", std::nullopt, "abcd"},
        {"past the maximum", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabcde", GndURLErrorDataLengthExceedsMaximum, ""},
        {"the same length twice", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nab", std::nullopt,
         "ab"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        CannedServer server(k.bytes);
        Outcome o;
        run(session, reloadRequest(server.url(), 5), true, o);
        if (k.code) {
            EXPECT_TRUE(o.error && o.error->is(GndURLErrorDomain, *k.code)) << (o.error ? o.error->description() : "no error");
        } else {
            // The description is read only if there is an error, since the message is built when
            // the check fails.
            EXPECT_FALSE(o.error) << o.error->description();
            EXPECT_EQ(o.body(), k.body);
        }
    }
}

} // namespace
} // namespace tessel::gnd
