/*
 * Runs lighttpd on loopback ports over a temporary directory and gives tests the means to fill
 * that directory and read back results. start() checks the tools, makes the directory and, for
 * TLS, a certificate, then calls launch() up to five times; each launch picks ports, writes a
 * configuration and waits until the ports accept connections. The file methods work directly on
 * the document root, with no word to the server. Upload counts travel the same way: a CGI script
 * writes a file that uploadedBytes() reads. The destructor stops the server before it removes the
 * directory.
 */
#include "platform/testing/http_test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace tessel::testing {

namespace {

// Full paths are needed, because execv() does not search PATH.
constexpr const char* kLighttpd = "/usr/sbin/lighttpd";
constexpr const char* kOpenSSL = "/usr/bin/openssl";

// A file that cannot be opened gives an empty string, which uploadedBytes() takes to mean that no
// upload came.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ifstream::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Makes the parent directories and replaces any earlier content. The mode is set by chmod after
// the write, so the umask does not reduce it.
void spit(const fs::path& p, std::string_view text, mode_t mode = 0644) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ofstream::binary | std::ofstream::trunc);
    out.write(text.data(), std::streamsize(text.size()));
    out.close();
    ::chmod(p.c_str(), mode);
}

// A loopback port nobody listens on now (the server binds it a moment later).
uint16_t freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    // The port stays 0 in the bind, which lets the kernel choose a free one; getsockname() then
    // tells which. If either call fails, the result is 0.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// Tells whether something listens on the port by connecting and closing again at once; no request
// is sent.
bool accepts(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// Starts a program with its output appended to `log` and no input; -1 when
// it cannot be started. It dies with the test process.
pid_t spawn(const std::vector<std::string>& argv, const fs::path& log) {
    const pid_t pid = ::fork();
    // The parent leaves here, with the child's pid or with -1 when fork failed; the rest runs in
    // the child and ends in exec or _exit.
    if (pid != 0) return pid;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out >= 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
    }
    if (in >= 0) ::dup2(in, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
}

// Runs a program to its end with its output in `log`; true on exit status 0.
bool run(const std::vector<std::string>& argv, const fs::path& log) {
    const pid_t pid = spawn(argv, log);
    if (pid < 0) return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program that could not be executed ends with 127 and so counts as failed, as does one
    // ended by a signal.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

std::unique_ptr<HttpTestServer> HttpTestServer::start(Options options, std::string* why) {
    auto say = [&](std::string text) {
        // The nullptr returned converts to the empty unique_ptr of start(), so a failure can be
        // reported and returned in one statement.
        if (why) *why = std::move(text);
        return nullptr;
    };
    if (::access(kLighttpd, X_OK) != 0) return say("lighttpd is not installed (Debian package lighttpd)");
    if (options.tls && !fs::exists("/usr/lib/lighttpd/mod_openssl.so"))
        return say("lighttpd has no TLS module (Debian package lighttpd-mod-openssl)");
    if (options.tls && ::access(kOpenSSL, X_OK) != 0) return say("the openssl tool is not installed");

    // The constructor is private, so make_unique cannot be used. From here on the object owns what
    // is made: an early return destroys it, and the directory goes with it.
    std::unique_ptr<HttpTestServer> s(new HttpTestServer());
    std::string tmpl = (fs::temp_directory_path() / "http-test-server.XXXXXX").string();
    // mkdtemp() replaces the X's in the string itself, so tmpl holds the real name afterwards.
    // dir_ is set only after success, since the destructor deletes whatever it names.
    if (!::mkdtemp(tmpl.data())) return say("cannot make a temporary directory");
    s->dir_ = tmpl;
    s->docs_ = s->dir_ / "htdocs";
    fs::create_directories(s->docs_);
    fs::create_directories(s->dir_ / "uploads");
    if (options.tls &&
        !run({kOpenSSL, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days",
              "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout",
              (s->dir_ / "server.key").string(), "-out", s->certificateFile().string()},
             s->dir_ / "openssl.log"))
        return say("cannot make a certificate: " + slurp(s->dir_ / "openssl.log"));

    // A port taken between the probe and the server's bind: try again.
    for (int attempt = 0; attempt < 5; ++attempt)
        if (s->launch(options, why)) return s;
    // Here `why` holds the reason of the last attempt, as each failed launch overwrites it.
    return nullptr;
}

bool HttpTestServer::launch(const Options& options, std::string* why) {
    port_ = freePort();
    tlsPort_ = options.tls ? freePort() : 0;
    // Each probe closes its socket before returning, so the kernel may hand out the same port
    // twice; equal ports count as a failed attempt.
    if (!port_ || (options.tls && (!tlsPort_ || tlsPort_ == port_))) {
        if (why) *why = "no free loopback port";
        return false;
    }
    std::ostringstream conf;
    conf << "server.document-root = \"" << docs_.string() << "\"\n"
         << "server.bind = \"127.0.0.1\"\n"
         << "server.port = " << port_ << "\n"
         << "server.errorlog = \"" << (dir_ / "error.log").string() << "\"\n"
         << "server.upload-dirs = ( \"" << (dir_ / "uploads").string() << "\" )\n"
         << "server.modules += ( \"mod_cgi\"" << (options.tls ? ", \"mod_openssl\"" : "") << " )\n"
         << "cgi.assign = ( \".php\" => \"/bin/sh\" )\n"
         << "mimetype.assign = ( \".jpg\" => \"image/jpeg\", \".txt\" => \"text/plain\", \"\" => "
            "\"application/octet-stream\" )\n";
    // The main port keeps plain HTTP; this block opens a second socket, with TLS on that one
    // alone.
    if (options.tls)
        conf << "$SERVER[\"socket\"] == \"127.0.0.1:" << tlsPort_ << "\" {\n"
             << "  ssl.engine = \"enable\"\n"
             << "  ssl.pemfile = \"" << certificateFile().string() << "\"\n"
             << "  ssl.privkey = \"" << (dir_ / "server.key").string() << "\"\n"
             << "}\n";
    const fs::path confFile = dir_ / "lighttpd.conf";
    spit(confFile, conf.str());

    const fs::path log = dir_ / "lighttpd.out";
    // With -D lighttpd stays in the foreground. Otherwise the started process would end at once
    // and ended() would report a server that had failed.
    if (!server_.start({{kLighttpd, "-D", "-f", confFile.string()}, log})) {
        if (why) *why = "lighttpd could not be started";
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        // Asked before the ports are tried: when another program took the port, that program might
        // accept the connection while this server has already ended.
        if (server_.ended()) {
            if (why) *why = "lighttpd ended at start: " + slurp(log) + errorLog();
            return false;
        }
        // Without TLS tlsPort_ is 0 and only the plain port has to answer.
        if (accepts(port_) && (!tlsPort_ || accepts(tlsPort_))) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (why) *why = "lighttpd did not listen in time: " + slurp(log) + errorLog();
    // The slow server must be gone before start() tries again with new ports and a rewritten
    // configuration.
    server_.kill();
    return false;
}

// The server is stopped first, so that it no longer writes logs or uploads into the directory
// being removed. The error code keeps remove_all() from throwing out of the destructor; dir_ is
// empty when start() failed before making the directory.
HttpTestServer::~HttpTestServer() {
    server_.stop();
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
}

std::string HttpTestServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::string HttpTestServer::tlsURL(std::string_view path) const {
    return "https://localhost:" + std::to_string(tlsPort_) + std::string(path);
}

// `relative` must not begin with a slash, unlike the path for url(): joining an absolute path
// would drop the document root and write elsewhere.
void HttpTestServer::writeFile(std::string_view relative, std::string_view content) const {
    spit(docs_ / relative, content);
}

void HttpTestServer::writeRandomFile(std::string_view relative, size_t size) const {
    std::string bytes(size, '\0');
    // The size is the seed, so a given size yields the same bytes in every run, and two files of
    // equal size are identical.
    std::mt19937_64 random(size);
    for (char& b : bytes) b = static_cast<char>(random());
    spit(docs_ / relative, bytes);
}

// The name must end in ".php", or the server would send the script as a plain file instead of
// running it. wc reads the body to its end before the answer is printed, and the count is stored
// first, so it is there once the client has its reply.
void HttpTestServer::writeUploadEndpoint(std::string_view relative) const {
    spit(docs_ / relative,
         "n=$(wc -c)\n"
         "printf '%s' \"$n\" > \"$SCRIPT_FILENAME.received\"\n"
         "printf 'Status: 200 OK\\r\\nContent-Type: text/plain\\r\\n\\r\\nreceived=%s\\n' \"$n\"\n");
}

long long HttpTestServer::uploadedBytes(std::string_view relative) const {
    // For "up.php" this reads "up.php.received", the name the script forms from its own path.
    const std::string text = slurp(docs_ / (std::string(relative) + ".received"));
    if (text.empty()) return -1;
    return std::strtoll(text.c_str(), nullptr, 10);
}

std::string HttpTestServer::errorLog() const { return slurp(dir_ / "error.log"); }

} // namespace tessel::testing
