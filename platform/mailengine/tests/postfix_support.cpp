#include "platform/mailengine/tests/postfix_support.h"

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/mailengine/mf_delivery_account.h"
#include "platform/mailengine/tests/dovecot_support.h"
#include "platform/testing/testing.h"

namespace tessel::mail::testing {
namespace fs = std::filesystem;

namespace {

// The greeting of an SMTP server on the port, within a second.
bool greets(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    bool ok = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        char buf[256];
        ssize_t n = ::read(fd, buf, sizeof buf);
        ok = n >= 4 && std::string(buf, 4) == "220 ";
        if (ok) (void)!::write(fd, "QUIT\r\n", 6);
    }
    ::close(fd);
    return ok;
}

std::atomic<unsigned>& instanceCounter() {
    static std::atomic<unsigned> n{0};
    return n;
}

} // namespace

std::unique_ptr<PostfixServer> PostfixServer::start(const DovecotServer& dovecot, const Options& options,
                                                    std::string* error) {
    std::string ignored;
    if (!error) error = &ignored;
    std::unique_ptr<PostfixServer> server(new PostfixServer());
    server->options_ = options;
    server->dir_ = tessel::testing::testRoot() / ("postfix-" + std::to_string(instanceCounter()++));
    std::error_code ec;
    fs::remove_all(server->dir_, ec);
    for (const char* sub : {"conf", "queue", "data"}) fs::create_directories(server->dir_ / sub, ec);
    const passwd* pf = ::getpwnam("postfix");
    if (!pf) {
        *error = "no postfix user";
        return nullptr;
    }
    // Postfix checks that its data directory is its own.
    if (::chown((server->dir_ / "data").c_str(), pf->pw_uid, pf->pw_gid) != 0) {
        *error = "cannot hand the data directory to postfix";
        return nullptr;
    }
    ::chmod(server->dir_.c_str(), 0755);

    // The virtual agent writes as the owner of the Dovecot user's maildir.
    const fs::path inbox = dovecot.maildir("INBOX");
    struct stat st{};
    if (::stat(inbox.c_str(), &st) != 0) {
        *error = "no Dovecot maildir";
        return nullptr;
    }
    server->port_ = freePort();
    if (server->port_ == 0) {
        *error = "no free port";
        return nullptr;
    }

    std::ostringstream main;
    main << "compatibility_level = 3.6\n"
         << "queue_directory = " << (server->dir_ / "queue").string() << "\n"
         << "data_directory = " << (server->dir_ / "data").string() << "\n"
         << "command_directory = /usr/sbin\n"
         << "daemon_directory = /usr/lib/postfix/sbin\n"
         << "meta_directory = /etc/postfix\n"
         << "shlib_directory = /usr/lib/postfix\n"
         << "mail_owner = postfix\nsetgid_group = postdrop\n"
         << "myhostname = localhost.localdomain\nmydomain = localdomain\nmyorigin = $myhostname\n"
         << "mydestination =\ninet_interfaces = 127.0.0.1\ninet_protocols = ipv4\n"
         << "maillog_file = /dev/stdout\n"
         // Headers are taken as the client wrote them.
         << "local_header_rewrite_clients =\n"
         << "alias_maps =\nalias_database =\nrelayhost =\n"
         << "default_transport = error:no outside delivery\n"
         << "virtual_mailbox_domains = example.com\n"
         << "virtual_mailbox_base = " << inbox.parent_path().parent_path().string() << "\n"
         << "virtual_mailbox_maps = inline:{ " << options.recipient << "="
         << inbox.parent_path().filename().string() << "/" << inbox.filename().string() << "/ }\n"
         << "virtual_uid_maps = static:" << st.st_uid << "\nvirtual_gid_maps = static:" << st.st_gid << "\n"
         << "virtual_minimum_uid = 1\n";
    const std::string tempfail = "check_recipient_access inline:{ {later@example.com=450 4.2.0 Try again later} }";
    if (options.tlsAndAuth) {
        const fs::path key = server->dir_ / "key.pem", cert = server->certificate();
        if (!runProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key.string(), "-out",
                         cert.string(), "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                         "subjectAltName=IP:127.0.0.1"})) {
            *error = "openssl could not make a certificate";
            return nullptr;
        }
        ::chmod(key.c_str(), 0600);
        main << "smtpd_tls_cert_file = " << cert.string() << "\nsmtpd_tls_key_file = " << key.string() << "\n"
             << "smtpd_tls_security_level = may\nsmtpd_tls_auth_only = yes\n"
             << "smtpd_sasl_auth_enable = yes\nsmtpd_sasl_type = dovecot\n"
             << "smtpd_sasl_path = " << options.saslSocket << "\n"
             << "mynetworks =\n"
             << "smtpd_relay_restrictions = permit_sasl_authenticated, reject\n"
             << "smtpd_recipient_restrictions = " << tempfail << ", permit_sasl_authenticated, reject\n";
    } else {
        main << "mynetworks = 127.0.0.0/8\n"
             << "smtpd_relay_restrictions = permit_mynetworks, reject_unauth_destination\n"
             << "smtpd_recipient_restrictions = " << tempfail << ", permit_mynetworks, reject\n";
    }
    if (!writeFile(server->dir_ / "conf" / "main.cf", main.str())) {
        *error = "cannot write main.cf";
        return nullptr;
    }
    // The packaged service table with its SMTP listener on our port.
    std::istringstream packaged(tessel::testing::readFile("/etc/postfix/master.cf"));
    std::ostringstream master;
    for (std::string line; std::getline(packaged, line);) {
        if (line.rfind("smtp ", 0) == 0 && line.find(" inet ") != std::string::npos)
            line = "127.0.0.1:" + std::to_string(server->port_) + " inet n - n - - smtpd";
        master << line << "\n";
    }
    if (!writeFile(server->dir_ / "conf" / "master.cf", master.str())) {
        *error = "cannot write master.cf";
        return nullptr;
    }
    if (!server->launch(error)) return nullptr;
    return server;
}

bool PostfixServer::launch(std::string* error) {
    // "start-fg" runs the master under a script; the master makes a session
    // of its own, so only its keeper still reaches it when the test dies.
    if (!server_.start({{"/usr/sbin/postfix", "-c", (dir_ / "conf").string(), "start-fg"}, dir_ / "postfix.log"})) {
        *error = "postfix could not be started";
        return false;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (server_.ended()) {
            *error = "postfix exited: " + log();
            return false;
        }
        if (greets(port_)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    *error = "postfix did not come up: " + log();
    stop();
    return false;
}

void PostfixServer::stop() { server_.stop(); }

pid_t PostfixServer::masterPid() const {
    const std::string text = tessel::testing::readFile(dir_ / "queue" / "pid" / "master.pid");
    return pid_t(std::strtol(text.c_str(), nullptr, 10));
}

bool PostfixServer::restart(std::string* error) {
    std::string ignored;
    stop();
    return launch(error ? error : &ignored);
}

PostfixServer::~PostfixServer() { stop(); }

std::string PostfixServer::log() const { return tessel::testing::readFile(dir_ / "postfix.log"); }

std::string readDeliveredMessage(const fs::path& file) { return tessel::testing::readFile(file); }

std::string withoutTraceHeaders(const std::string& delivered) {
    static const char* kTrace[] = {"Return-Path:", "X-Original-To:", "Delivered-To:", "Received:"};
    size_t pos = 0;
    while (pos < delivered.size()) {
        bool trace = false;
        for (const char* t : kTrace)
            if (delivered.compare(pos, std::strlen(t), t) == 0) trace = true;
        if (!trace) break;
        // The field and its folded lines.
        size_t next = pos;
        do {
            size_t nl = delivered.find('\n', next);
            next = nl == std::string::npos ? delivered.size() : nl + 1;
        } while (next < delivered.size() && (delivered[next] == ' ' || delivered[next] == '\t'));
        pos = next;
    }
    return delivered.substr(pos);
}

std::shared_ptr<DeliveryAccount> deliveryAccountFor(const PostfixServer& postfix) {
    return DeliveryAccount::create({{MailAccountHostname, postfix.host()},
                                    {MailAccountPortNumber, std::to_string(postfix.port())},
                                    {MailAccountSSLEnabled, "0"}});
}

AuthenticatingServers startPostfixWithTlsAndAuth(std::string* error) {
    DovecotServer::Options o;
    o.loadFixtures = false;
    o.authSocket = (tessel::testing::testRoot() / "dovecot-auth").string();
    AuthenticatingServers servers;
    servers.dovecot = DovecotServer::start(o, error);
    if (!servers.dovecot) return {};
    PostfixServer::Options p;
    p.tlsAndAuth = true;
    p.saslSocket = o.authSocket;
    servers.postfix = PostfixServer::start(*servers.dovecot, p, error);
    if (!servers.postfix) return {};
    return servers;
}

} // namespace tessel::mail::testing
