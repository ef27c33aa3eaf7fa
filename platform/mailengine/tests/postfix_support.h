// Test support for outgoing mail: a throw-away Postfix of the test's own
// (`postfix -c <dir> start-fg`), listening on 127.0.0.1 at a free port and
// delivering mail for example.com into a test Dovecot's maildir with its
// virtual delivery agent. Everything it keeps (configuration, queue, data,
// log) lives under <test root>/postfix-<n>. It runs under a keeper
// (kept_server.h): nothing is left running, also when the test is killed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/testing/kept_server.h"

namespace tessel::mail {
class DeliveryAccount;
}

namespace tessel::mail::testing {

class DovecotServer;

class PostfixServer {
public:
    struct Options {
        // Recipients at example.com that are taken, each into the Dovecot
        // user's inbox; "reject@example.com" gets 550, "later@example.com" 450.
        std::string recipient = "tester@example.com";
        // STARTTLS with a fresh self-signed certificate for 127.0.0.1 and
        // AUTH (required to send) through Dovecot's authentication socket
        // (`saslSocket`, a socket Dovecot serves).
        bool tlsAndAuth = false;
        std::string saslSocket;
    };

    // Empty with `error` set when Postfix does not come up.
    static std::unique_ptr<PostfixServer> start(const DovecotServer& dovecot, const Options& options,
                                                std::string* error = nullptr);
    static std::unique_ptr<PostfixServer> start(const DovecotServer& dovecot, std::string* error = nullptr) {
        return start(dovecot, Options{}, error);
    }
    ~PostfixServer();
    PostfixServer(const PostfixServer&) = delete;
    PostfixServer& operator=(const PostfixServer&) = delete;

    std::string host() const { return "127.0.0.1"; }
    uint16_t port() const { return port_; }
    // The certificate clients should trust (with tlsAndAuth).
    std::filesystem::path certificate() const { return dir_ / "cert.pem"; }
    bool running() const { return server_.running(); }
    // The command that started it (its process group), and Postfix's master.
    pid_t pid() const { return server_.pid(); }
    pid_t masterPid() const;

    // Ends every process of the instance and waits for them.
    void stop();
    // Starts it again on the same port and queue.
    bool restart(std::string* error = nullptr);
    // What Postfix logged (its maillog_file is its standard output).
    std::string log() const;

private:
    PostfixServer() = default;
    bool launch(std::string* error);

    Options options_;
    std::filesystem::path dir_;
    uint16_t port_ = 0;
    tessel::testing::KeptServer server_;
};

// A Dovecot with an authentication socket and a Postfix in front of it
// with STARTTLS and AUTH through that socket; both empty with `error` set
// when either does not come up.
struct AuthenticatingServers {
    std::unique_ptr<DovecotServer> dovecot;
    std::unique_ptr<PostfixServer> postfix;
};
AuthenticatingServers startPostfixWithTlsAndAuth(std::string* error);

// The maildir message files of a mailbox of the Dovecot user that Postfix
// delivered into ("new"), oldest first.
std::string readDeliveredMessage(const std::filesystem::path& file);
// The message as it was sent: Postfix's trace headers (Return-Path,
// X-Original-To, Delivered-To and its Received block) taken off the top.
std::string withoutTraceHeaders(const std::string& delivered);

class PostfixServer;
// An outgoing account that sends through `postfix` over plain SMTP.
std::shared_ptr<DeliveryAccount> deliveryAccountFor(const PostfixServer& postfix);

} // namespace tessel::mail::testing
