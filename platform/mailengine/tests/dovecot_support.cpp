/*
 * Runs mail servers for tests and talks to them. DovecotServer writes maildirs, a users file and a
 * configuration below the test root, starts a real Dovecot on a loopback port and waits until it
 * answers; later calls read and change its mail directly in the maildir files. FakeImapServer
 * plays a fixed script to one client from its own thread and records the lines it gets.
 * RawImapClient speaks IMAP over a bare socket, buffering input so that each answer ends on a
 * whole line. The functions at the end build an IMAPAccount pointed at a running DovecotServer.
 */
#include "platform/mailengine/tests/dovecot_support.h"

#include "platform/mailengine/mf_imap_account.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/testing/testing.h"

namespace fs = std::filesystem;

namespace tessel::mail::testing {

// The build names the fixture directory: __FILE__ is not always an absolute
// path (a compiler cache may rewrite it relative to the build directory).
fs::path fixturesDir() { return fs::path(TESSEL_MAIL_FIXTURES_DIR); }

bool writeFile(const fs::path& p, const std::string& text, mode_t mode) {
    std::ofstream out(p, std::fstream::binary | std::fstream::trunc);
    out << text;
    // Closed before the test, so that a write that fails only when the buffer is flushed is
    // reported too.
    out.close();
    if (!out) return false;
    // Set explicitly, as the mode a new file gets from the stream depends on the umask.
    return ::chmod(p.c_str(), mode) == 0;
}

// Runs a program to completion with its output discarded.
bool runProgram(const std::vector<std::string>& argv) {
    // The child ends in execvp or, when that fails, in _exit(127), which skips the exit handlers
    // and stdio buffers copied from the parent. A program that cannot be run therefore shows up
    // below as a nonzero exit status.
    pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        // execvp finds the end of the arguments by this null pointer. The others point into argv's
        // strings, which outlive the call.
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    // A signal may interrupt the wait; without another try the child would stay unreaped and
    // status would still be 0, which reads as success.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program ended by a signal counts as failed, as does any nonzero exit status.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

namespace {

int connectLoopback(uint16_t port) {
    // The caller owns the descriptor returned and closes it; -1 means there was no socket or
    // nobody listened on the port.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads what arrives within `ms`, stopping early once `until` is seen.
std::string readFor(int fd, int ms, const std::string& until) {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // Waiting in slices of 50 ms brings the loop back to the deadline test even when nothing
        // arrives.
        if (::poll(&p, 1, 50) <= 0) continue;
        char buf[1024];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, size_t(n));
        // Searches all that has been read so far, so a marker split over two reads is found. With
        // an empty `until` the reading goes on to the deadline or the end of the stream.
        if (!until.empty() && got.find(until) != std::string::npos) break;
    }
    return got;
}

std::string flagsOfFile(const std::string& name) {
    // "x:2,FS" gives "FS". A name without ":2,", as files in new usually have, gives no flags.
    auto pos = name.find(":2,");
    return pos == std::string::npos ? std::string() : name.substr(pos + 3);
}

// A fixture file is "<number>-<name>[+<flag letters>].eml": numbered in the
// order the server receives them (numerically, so 10 follows 9), and with
// the maildir flags it starts with after a '+'.
uint64_t fixtureNumber(const fs::path& file) {
    const std::string name = file.filename().string();
    uint64_t n = 0;
    size_t i = 0;
    // Nine digits at most, so n cannot overflow. "10-hello.eml" gives 1, then 1 * 10 + 0 = 10; a
    // name that starts with no digit gets UINT64_MAX and sorts last.
    for (; i < name.size() && i < 9 && name[i] >= '0' && name[i] <= '9'; ++i) n = n * 10 + uint64_t(name[i] - '0');
    return i == 0 ? UINT64_MAX : n;
}

std::string fixtureFlags(const fs::path& file) {
    const std::string stem = file.stem().string();
    // The last '+' counts: "3-a+b+S.eml" gives "S". A name that itself holds a '+' needs a flag
    // part after it, or its tail would be taken for flags.
    auto plus = stem.rfind('+');
    return plus == std::string::npos ? std::string() : stem.substr(plus + 1);
}

// The .eml files of tests/fixtures/<fixture> in the order of their numbers.
std::vector<fs::path> fixtureFiles(const std::string& fixture) {
    std::vector<fs::path> files;
    std::error_code ec;
    // With ec, a fixture directory that cannot be opened gives an empty list instead of an
    // exception.
    for (const auto& e : fs::directory_iterator(fixturesDir() / fixture, ec))
        if (e.path().extension() == ".eml") files.push_back(e.path());
    // A directory is listed in no particular order. Equal numbers fall back to the file name, so
    // the order is the same on each run.
    std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
        const uint64_t na = fixtureNumber(a), nb = fixtureNumber(b);
        return na != nb ? na < nb : a.filename() < b.filename();
    });
    return files;
}

// When the message says it was sent (its Date header, RFC 5322 form with a
// numeric zone); none when it has no date that reads.
std::optional<std::time_t> sentDate(const std::string& rfc822) {
    size_t at = 0;
    while (at < rfc822.size()) {
        size_t end = rfc822.find('\n', at);
        if (end == std::string::npos) end = rfc822.size();
        std::string line = rfc822.substr(at, end - at);
        // Takes lines that end in CRLF as well as in a bare LF, since fixtures are read as they
        // are on disk.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) break; // end of the header section
        // Header names have no fixed case. Only lines before the first empty one get here, so a
        // "Date:" in the body is not taken.
        if (line.size() > 5 && strncasecmp(line.c_str(), "Date:", 5) == 0) {
            std::tm tm{};
            const char* rest = ::strptime(line.c_str() + 5, " %a, %d %b %Y %H:%M:%S %z", &tm);
            if (!rest) return std::nullopt;
            // Read before timegm, which rewrites tm. timegm takes the fields as UTC, so the zone
            // is subtracted afterwards: 12:00:00 +0200 is 12:00 less 7200 seconds, which is 10:00
            // UTC.
            const long offset = tm.tm_gmtoff;
            return ::timegm(&tm) - offset;
        }
        at = end + 1;
    }
    return std::nullopt;
}

} // namespace

uint16_t freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 has the kernel choose an unused port, which getsockname then reads back. The socket
    // is closed before returning so that a server can bind the port; a result of 0 means failure.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

std::atomic<unsigned>& DovecotServer::liveServers() {
    // Counts DovecotServer objects, not running processes: a server that was killed or stopped
    // still counts until it is destroyed.
    static std::atomic<unsigned> live{0};
    return live;
}

// Counted before launch runs, so a server that is alone sees 1 there, itself.
DovecotServer::DovecotServer() { ++liveServers(); }

std::unique_ptr<DovecotServer> DovecotServer::start(const Options& options, std::string* error) {
    std::unique_ptr<DovecotServer> server(new DovecotServer());
    server->options_ = options;
    std::string why;
    if (!server->launch(&why)) {
        // The log is read while the server object still exists. Returning then destroys it, which
        // stops what was started and takes it out of the count again.
        if (error) *error = why + "\n" + server->log();
        return nullptr;
    }
    return server;
}

void DovecotServer::chownTree(const fs::path& p) const {
    // Only root can give files away, and only as root does the mail belong to another user;
    // otherwise the files are already ours.
    if (::geteuid() != 0) return;
    std::error_code ec;
    ::lchown(p.c_str(), mailUid_, mailGid_);
    // A single file, such as a message just added, is done at this point; only a directory is
    // walked. lchown changes a symbolic link itself, not what it points to.
    if (!fs::is_directory(p, ec)) return;
    for (auto it = fs::recursive_directory_iterator(p, ec); it != fs::recursive_directory_iterator(); it.increment(ec))
        ::lchown(it->path().c_str(), mailUid_, mailGid_);
}

bool DovecotServer::restart(std::string* error) {
    // Killed first, as the new process takes over the same port and directories. Passing true to
    // launch keeps the mail, the port and the message files as they are and loads no fixtures a
    // second time.
    kill();
    std::string why;
    if (launch(&why, true)) return true;
    if (error) *error = why + "\n" + log();
    return false;
}

bool DovecotServer::launch(std::string* error, bool restarting) {
    const fs::path root = tessel::testing::testRoot();
    dir_ = root / "dovecot";
    std::error_code ec;
    // The root lasts the whole process, which may run many cases: a server
    // started while no other of the process is alive starts on empty mail,
    // not on the mail and flags an earlier case left. One started beside a
    // live (perhaps stopped) one shares its directory, as a restart of that
    // server does.
    if (liveServers() == 1 && !restarting) fs::remove_all(dir_, ec);
    fs::create_directories(dir_ / "run", ec);
    fs::create_directories(dir_ / "state", ec);
    fs::create_directories(dir_ / "mail", ec);
    // Dovecot's unprivileged processes (login, auth, the mail user) must
    // reach their files; the test root is private to this test already.
    ::chmod(root.c_str(), 0711);
    ::chmod(dir_.c_str(), 0755);

    // Dovecot refuses mail access as uid 0, so as root the mail belongs to
    // "nobody"; otherwise everything runs as ourselves.
    std::string loginUser = "dovenull", internalUser = "dovecot";
    if (::geteuid() == 0) {
        const passwd* pw = ::getpwnam("nobody");
        if (!pw) {
            *error = "no user nobody";
            return false;
        }
        mailUid_ = pw->pw_uid;
        mailGid_ = pw->pw_gid;
    } else {
        // Without root Dovecot cannot switch users, so the login and internal users must both be
        // the one running the test.
        mailUid_ = ::geteuid();
        mailGid_ = ::getegid();
        const passwd* pw = ::getpwuid(mailUid_);
        if (!pw) {
            *error = "no passwd entry for own uid";
            return false;
        }
        loginUser = internalUser = pw->pw_name;
    }

    // The main user comes first, then the others; all share one password and the same extra
    // mailboxes.
    std::vector<std::string> users{options_.user};
    users.insert(users.end(), options_.otherUsers.begin(), options_.otherUsers.end());
    // maildir() builds its path from fileUser_, so the loop points it at each user in turn. The
    // caller's choice is kept here and put back afterwards, before any fixture is added.
    const std::string fileUser = fileUser_;
    for (const auto& user : users) {
        fileUser_ = user;
        const fs::path home = dir_ / "mail" / user;
        fs::create_directories(home, ec);
        // A maildir needs all three directories. Those of the extra mailboxes lie inside the
        // user's Maildir, where the server finds them as folders.
        for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(home / "Maildir" / sub, ec);
        for (const auto& box : options_.extraMailboxes)
            for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(maildir(box) / sub, ec);
    }
    fileUser_ = fileUser;
    // A restart keeps the mail, so loading again would double every fixture message. Drafts are
    // loaded only when that mailbox was asked for.
    if (options_.loadFixtures && !restarting) {
        addFixtureMessages("INBOX", "INBOX");
        if (std::find(options_.extraMailboxes.begin(), options_.extraMailboxes.end(), "Drafts") !=
            options_.extraMailboxes.end())
            addFixtureMessages("Drafts", "Drafts");
    }
    // Done once the directories exist and before the server starts, so that the mail user can
    // write in them.
    chownTree(dir_ / "mail");

    std::string userLines;
    // One passwd-file line per user: name, password with its scheme, and the remaining fields
    // empty, because the static userdb in the configuration supplies uid, gid and home.
    for (const auto& user : users) userLines += user + ":{PLAIN}" + options_.password + "::::::\n";
    if (!writeFile(dir_ / "users", userLines)) {
        *error = "cannot write users file";
        return false;
    }

    // A restarted server comes back on its old port, so accounts and clients set up before the
    // restart still reach it.
    if (!restarting || port_ == 0) port_ = freePort();
    if (port_ == 0) {
        *error = "no free port";
        return false;
    }

    // Exactly one of the two listeners gets port_; port = 0 turns the other off. A test thus uses
    // port() in the same way with and without TLS.
    std::string ssl = "ssl = no\n";
    std::string listeners = "  inet_listener imap {\n    address = 127.0.0.1\n    port = " + std::to_string(port_) +
                            "\n  }\n  inet_listener imaps {\n    port = 0\n  }\n";
    if (options_.tls) {
        const fs::path key = dir_ / "key.pem", cert = dir_ / "cert.pem";
        if (!runProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key.string(), "-out",
                         cert.string(), "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"})) {
            *error = "openssl could not make a certificate";
            return false;
        }
        ::chmod(key.c_str(), 0600);
        // The '<' tells Dovecot to read the value from the file named after it.
        ssl = "ssl = required\nssl_cert = <" + cert.string() + "\nssl_key = <" + key.string() + "\n";
        listeners = "  inet_listener imap {\n    port = 0\n  }\n  inet_listener imaps {\n    address = 127.0.0.1\n"
                    "    port = " + std::to_string(port_) + "\n    ssl = yes\n  }\n";
    }

    // The paths here must match the directories made above: %u becomes the login name, so
    // mail_location is the Maildir created for that user. first_valid_uid is lowered so that the
    // mail's uid is accepted even when it is a low one, and the empty chroot settings matter
    // without root, as only root may enter a chroot.
    std::ostringstream conf;
    conf << "protocols = imap\n"
         << "listen = 127.0.0.1\n"
         << "base_dir = " << (dir_ / "run").string() << "\n"
         << "state_dir = " << (dir_ / "state").string() << "\n"
         << "instance_name = tessel-test-" << ::getpid() << "\n"
         << "log_path = " << (dir_ / "dovecot.log").string() << "\n"
         << ssl
         << "disable_plaintext_auth = no\n"
         << "auth_mechanisms = plain login\n"
         << "first_valid_uid = 1\n"
         << "mail_location = maildir:" << (dir_ / "mail" / "%u" / "Maildir").string() << "\n"
         << "default_login_user = " << loginUser << "\n"
         << "default_internal_user = " << internalUser << "\n"
         << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN " << (dir_ / "users").string() << "\n}\n"
         << "userdb {\n  driver = static\n  args = uid=" << mailUid_ << " gid=" << mailGid_
         << " home=" << (dir_ / "mail" / "%u").string() << "\n}\n"
         << "service imap-login {\n" << listeners << "  chroot =\n}\n"
         << "service anvil {\n  chroot =\n}\n";
    // Gives the auth service one more socket at a path the test chooses, open to processes of any
    // user.
    if (!options_.authSocket.empty())
        conf << "service auth {\n  unix_listener " << options_.authSocket << " {\n    mode = 0666\n  }\n}\n";
    const fs::path confPath = dir_ / "dovecot.conf";
    if (!writeFile(confPath, conf.str())) {
        *error = "cannot write config";
        return false;
    }

    // -F keeps Dovecot in the foreground, so the process held by server_ is the master itself and
    // can be watched, killed and stopped through it.
    if (!server_.start({{"/usr/sbin/dovecot", "-F", "-c", confPath.string()}, dir_ / "dovecot.out",
                        -1, std::chrono::seconds(5)})) {
        *error = "dovecot could not be started";
        return false;
    }

    // Ready when a connection is greeted with the final banner (the login
    // process says "Waiting for authentication" until auth is up).
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        // Ends the wait at once when the process is gone, for example over a configuration it
        // rejects, instead of using up the ten seconds.
        if (server_.ended()) {
            *error = "dovecot exited";
            return false;
        }
        int fd = connectLoopback(port_);
        if (fd >= 0) {
            // With TLS a connection that is accepted is all that is tested.
            if (options_.tls) {
                ::close(fd);
                // Give the auth process the moment it needs before the
                // first login; the TLS banner cannot be read here.
                ::usleep(300 * 1000);
                return true;
            }
            // Reads for up to a second, since the final banner may follow the waiting message on
            // the same connection. If it does not come, the loop connects afresh.
            std::string got = readFor(fd, 1000, "ready.");
            ::close(fd);
            if (got.find("ready.") != std::string::npos) return true;
        }
        ::usleep(50 * 1000);
    }
    *error = "dovecot did not come up";
    // The process may still be running, only not answering.
    stop();
    return false;
}

fs::path DovecotServer::maildir(const std::string& mailbox) const {
    // Files belong to fileUser_ when one is chosen, otherwise to the user in the options. INBOX is
    // the Maildir itself and other mailboxes are dot directories in it: "Drafts" is
    // Maildir/.Drafts.
    fs::path base = dir_ / "mail" / (fileUser_.empty() ? options_.user : fileUser_) / "Maildir";
    if (mailbox == "INBOX") return base;
    return base / ("." + mailbox);
}

void DovecotServer::addMessage(const std::string& mailbox, const std::string& rfc822, const std::string& flags) {
    const fs::path dir = maildir(mailbox) / "cur";
    // Names sort in the order of adding, so the first message gets UID 1.
    char name[128];
    // With counter_ at 0 and flags "S" the name is "1700000000.M0P<pid>.tessel:2,S". The number in
    // front has a fixed width, so sorting the names as text sorts them by counter_ as well.
    std::snprintf(name, sizeof name, "%010u.M%uP%d.tessel:2,%s", 1700000000u + counter_, counter_, int(::getpid()),
                  flags.c_str());
    ++counter_;
    writeFile(dir / name, rfc822, 0644);
    // As root the new file would belong to root; the mail user has to own it like the rest of the
    // maildir.
    chownTree(dir / name);
}

std::vector<std::pair<std::string, std::string>> DovecotServer::addFixtureMessages(const std::string& mailbox,
                                                                                   const std::string& fixture) {
    // Gives each file's name and text in the order added, for a test to compare with what the
    // client shows.
    std::vector<std::pair<std::string, std::string>> added;
    for (const auto& f : fixtureFiles(fixture)) {
        added.emplace_back(f.filename().string(), tessel::testing::readFile(f));
        addMessage(mailbox, added.back().second, fixtureFlags(f));
        // The server received each message when it was sent, so the list
        // shows the fixture in the order of its dates.
        if (auto when = sentDate(added.back().second)) {
            // messageFiles sorts by name, so back() is the file just written as long as no name
            // already in the mailbox sorts after it. A message without a readable date keeps the
            // time it was written.
            const fs::path file = messageFiles(mailbox).back();
            const timespec times[2] = {{*when, 0}, {*when, 0}};
            ::utimensat(AT_FDCWD, file.c_str(), times, 0);
        }
    }
    return added;
}

std::vector<std::string> fixtureMessageFlags(const std::string& fixture) {
    std::vector<std::string> flags;
    // The same files in the same order as addFixtureMessages uses, so entry i belongs to the i-th
    // message that it added.
    for (const auto& f : fixtureFiles(fixture)) flags.push_back(fixtureFlags(f));
    return flags;
}

// The message files of a mailbox in file name order (the order of adding).
// The server only ever moves a file from new to cur, so new is read first:
// a file moved meanwhile is seen twice (kept once, as its cur name), never
// missed, and a reading taken while the server works never undercounts.
std::vector<fs::path> DovecotServer::messageFiles(const std::string& mailbox) const {
    std::map<std::string, fs::path> byName; // the unique name before ":2,"
    std::error_code ec;
    for (const char* sub : {"new", "cur"})
        for (const auto& e : fs::directory_iterator(maildir(mailbox) / sub, ec)) {
            const std::string name = e.path().filename().string();
            // A file "a" in new and "a:2,S" in cur share the key "a", and the later assignment,
            // from cur, wins. Without ":2," find gives npos and the whole name is the key.
            byName[name.substr(0, name.find(":2,"))] = e.path();
        }
    std::vector<fs::path> files;
    for (auto& [name, path] : byName) files.push_back(std::move(path));
    // The map is ordered by the names without flags; the result is put in order of the full names,
    // on which the indexes used by the functions below are based.
    std::sort(files.begin(), files.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
    return files;
}

std::vector<std::string> DovecotServer::messageFlags(const std::string& mailbox) const {
    std::vector<std::string> flags;
    // Entry i describes file i of messageFiles. A file with no ":2," part gives an empty string.
    for (const auto& f : messageFiles(mailbox)) flags.push_back(flagsOfFile(f.filename()));
    return flags;
}

bool DovecotServer::setReceivedDate(const std::string& mailbox, size_t index, std::time_t when) {
    auto files = messageFiles(mailbox);
    // index counts in messageFiles order, from 0. One past the end gives false, and nothing is
    // changed.
    if (index >= files.size()) return false;
    // A maildir message was received when its file was last written.
    const timespec times[2] = {{when, 0}, {when, 0}};
    return ::utimensat(AT_FDCWD, files[index].c_str(), times, 0) == 0;
}

bool DovecotServer::setMessageFlags(const std::string& mailbox, size_t index, const std::string& flags) {
    auto files = messageFiles(mailbox);
    std::error_code ec;
    if (index >= files.size()) return false;
    std::string name = files[index].filename();
    auto pos = name.find(":2,");
    // The old flags are replaced, not added to: "m:2,S" set to "FS" becomes "m:2,FS". The unique
    // part stays, as the server knows the message by it.
    if (pos != std::string::npos) name.erase(pos);
    // The target is in cur even when the file was in new, since flags belong to files in cur.
    fs::rename(files[index], maildir(mailbox) / "cur" / (name + ":2," + flags), ec);
    return !ec;
}

size_t DovecotServer::messageCount(const std::string& mailbox) const { return messageFlags(mailbox).size(); }

void DovecotServer::kill() { server_.kill(); }

void DovecotServer::stop() { server_.stop(); }

DovecotServer::~DovecotServer() {
    // Stopped before it leaves the count, so that the next lone server does not empty the
    // directory while this one still counts as alive.
    stop();
    --liveServers();
}

std::string DovecotServer::log() const {
    // Both files are read: dovecot.log is the log_path of the configuration, dovecot.out the file
    // handed to server_.start.
    return tessel::testing::readFile(dir_ / "dovecot.log") + tessel::testing::readFile(dir_ / "dovecot.out");
}

// ---- FakeImapServer --------------------------------------------------------

FakeImapServer::FakeImapServer(std::string greeting, std::vector<std::string> replies)
    : greeting_(std::move(greeting)), replies_(std::move(replies)) {
    // The port in addr stays 0, so the kernel picks one, and port_ is set only if every step
    // succeeds.
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listenFd_ >= 0 && ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::listen(listenFd_, 1) == 0 && ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port_ = ntohs(addr.sin_port);
    // Started last, when listenFd_ and port_ are settled. If there is no socket the thread still
    // runs: poll skips a negative descriptor, so it just waits for stop_.
    thread_ = std::thread([this] { serve(); });
}

FakeImapServer::~FakeImapServer() {
    stop_ = true;
    // The thread looks at stop_ at least every 50 ms while it waits. It is joined before the
    // listening socket is closed, as it may still be polling it.
    if (thread_.joinable()) thread_.join();
    if (listenFd_ >= 0) ::close(listenFd_);
}

std::vector<std::string> FakeImapServer::received() {
    // Ends the server, so call it when the client is done. After the join no other thread touches
    // received_, and a second call, or the destructor, finds nothing left to join.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return received_;
}

void FakeImapServer::serve() {
    int fd = -1;
    // Serves a single client: after the first accept nobody else is taken. Stopping before a
    // client came leaves without a connection to close.
    while (!stop_ && fd < 0) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (fd < 0) return;
    auto sendAll = [fd](const std::string& s) {
        size_t off = 0;
        while (off < s.size()) {
            // send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a client
            // that has gone into an error here instead of a SIGPIPE that would end the test
            // process.
            ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return;
            off += size_t(n);
        }
    };
    sendAll(greeting_);
    // After the last scripted reply the server stops sending, so a client
    // waiting for more sees the end at once instead of its timeout.
    if (replies_.empty()) ::shutdown(fd, SHUT_WR);
    std::string pending;
    size_t next = 0;
    while (!stop_) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char buf[4096];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        pending.append(buf, size_t(n));
        size_t eol;
        // One read may bring several lines or part of one; what follows the last CRLF waits in
        // pending for the next read.
        while ((eol = pending.find("\r\n")) != std::string::npos) {
            std::string line = pending.substr(0, eol);
            pending.erase(0, eol + 2);
            // Recorded before the script is consulted, so the line that finds no reply left is in
            // received() too.
            received_.push_back(line);
            if (next >= replies_.size()) {
                // Out of script: hang up, as a server that has had enough.
                ::shutdown(fd, SHUT_RDWR);
                ::close(fd);
                return;
            }
            // Each line uses up one reply, even one that is no command of its own, such as the
            // DONE after IDLE; a script has to count those in.
            std::string reply = replies_[next++];
            // For "a1 NOOP" the tag is "a1", and the reply "{tag} OK done" goes out as "a1 OK
            // done". A line without a space is its own tag.
            const std::string tag = line.substr(0, line.find(' '));
            for (size_t at; (at = reply.find("{tag}")) != std::string::npos;) reply.replace(at, 5, tag);
            sendAll(reply);
            // Only the sending side is closed. Reading goes on, so a further line from the client
            // is still recorded.
            if (next == replies_.size()) ::shutdown(fd, SHUT_WR);
        }
    }
    ::close(fd);
}

std::unique_ptr<RawImapClient> RawImapClient::connect(uint16_t port, const std::string& user,
                                                     const std::string& password) {
    std::unique_ptr<RawImapClient> client(new RawImapClient());
    client->fd_ = connectLoopback(port);
    // From here on a failed step just returns null: destroying client closes its socket.
    if (client->fd_ < 0) return nullptr;
    if (client->readUntil("* OK", std::chrono::seconds(10)).empty()) return nullptr;
    // User and password go into quoted strings as they are, so they must contain no quote or
    // backslash.
    const std::string reply = client->command("LOGIN \"" + user + "\" \"" + password + "\"");
    if (reply.find(" OK") == std::string::npos) return nullptr;
    return client;
}

RawImapClient::~RawImapClient() {
    if (fd_ >= 0) ::close(fd_);
}

bool RawImapClient::sendLine(const std::string& line) {
    const std::string bytes = line + "\r\n";
    size_t off = 0;
    while (off < bytes.size()) {
        // send may take only part of the line, so it repeats until all is out or the connection
        // fails.
        ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += size_t(n);
    }
    return true;
}

std::string RawImapClient::readUntil(const std::string& what, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Whole lines only: the one holding `what` and all before it.
        size_t found = buffer_.find(what);
        if (found != std::string::npos) {
            size_t end = buffer_.find("\r\n", found);
            if (end != std::string::npos) {
                // With "* 1 EXISTS", "r3 OK" and the start of a third line in buffer_, asking for
                // "r3 " returns the first two lines and leaves the third for the next call.
                std::string got = buffer_.substr(0, end + 2);
                buffer_.erase(0, end + 2);
                return got;
            }
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The timeout covers the whole call, not each read. An empty result means time ran out,
        // the server closed or reading failed; what had arrived stays in buffer_.
        if (left.count() <= 0) return {};
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, int(left.count())) <= 0) continue;
        char buf[4096];
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) return {};
        buffer_.append(buf, size_t(n));
    }
}

std::string RawImapClient::command(const std::string& command) {
    // Each command gets a new tag. The space searched for after it keeps "r1 " from matching in
    // "r12 ", and the answer returned includes the untagged lines before the tagged one.
    const std::string tag = "r" + std::to_string(++tag_);
    if (!sendLine(tag + " " + command)) return {};
    return readUntil(tag + " ", std::chrono::seconds(10));
}

bool RawImapClient::append(const std::string& mailbox, const std::string& rfc822) {
    const std::string tag = "r" + std::to_string(++tag_);
    // The size in braces announces a literal, which the server must invite with "+" before it is
    // sent. The CRLF that sendLine adds after the message is not in the size; it ends the command.
    if (!sendLine(tag + " APPEND \"" + mailbox + "\" {" + std::to_string(rfc822.size()) + "}")) return false;
    if (readUntil("+", std::chrono::seconds(10)).empty()) return false;
    if (!sendLine(rfc822)) return false;
    return readUntil(tag + " ", std::chrono::seconds(10)).find(tag + " OK") != std::string::npos;
}

bool RawImapClient::idle() {
    // Kept for done(), because the tagged answer to IDLE comes only after DONE. Until then
    // untagged updates can be fetched with readUntil.
    idleTag_ = "r" + std::to_string(++tag_);
    if (!sendLine(idleTag_ + " IDLE")) return false;
    return !readUntil("+ ", std::chrono::seconds(10)).empty();
}

std::string RawImapClient::done() {
    if (!sendLine("DONE")) return {};
    // Also returns the updates that arrived during the idle and were not read yet, as they stand
    // before the tagged line.
    return readUntil(idleTag_ + " ", std::chrono::seconds(10));
}

std::shared_ptr<IMAPAccount> accountForServer(const DovecotServer& server,
                                              const std::map<std::string, std::string>& extra) {
    MailAccount::Properties properties{{MFMailAccountUsername, server.options().user},
                                       {MailAccountHostname, server.host()},
                                       {MailAccountPortNumber, std::to_string(server.port())},
                                       {MailAccountSSLEnabled, "0"}};
    // Applied last, so extra can override a default. A server started with tls needs that, since
    // SSL is off above.
    for (const auto& [key, value] : extra) properties[key] = value;
    auto account = IMAPAccount::create(std::move(properties));
    if (!account || !account->setPassword(server.options().password).ok()) return nullptr;
    return account;
}

EmptyServerAndAccount startEmptyServerWithAccount(std::string* error) {
    DovecotServer::Options options;
    options.loadFixtures = false;
    EmptyServerAndAccount made;
    // On failure start has already filled in error.
    made.server = DovecotServer::start(options, error);
    if (!made.server) return {};
    made.account = accountForServer(*made.server);
    // The mailbox list is fetched here, so a test gets an account that has already reached the
    // server.
    if (!made.account || !made.account->fetchMailboxList().ok()) {
        // The log must be read now, as returning an empty result drops the server.
        if (error) *error = "no account, or its mailbox list cannot be fetched\n" + made.server->log();
        return {};
    }
    return made;
}

} // namespace tessel::mail::testing
