// Test support for the IMAP account: a throw-away Dovecot server, run as the
// test's own process on 127.0.0.1, and a scripted fake server for replies no
// real server sends.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/testing/kept_server.h"

namespace tessel::mail {
class IMAPAccount;
}

namespace tessel::mail::testing {

// The fixture mailboxes in the source tree (tests/fixtures).
std::filesystem::path fixturesDir();

// A real Dovecot (`dovecot -F -c <config>`) with one user whose mail is a
// maildir under the test root. Everything it writes (config, logs, state,
// mail) lives in <test root>/dovecot, emptied when a server starts while no
// other server object of the process is alive. The destructor stops it; it
// runs under a keeper (kept_server.h), so a killed test leaves none of it.
class DovecotServer {
public:
    struct Options {
        bool tls = false;            // TLS only (imaps) with a fresh self-signed certificate
        std::string user = "tester";
        std::string password = "secret";
        bool loadFixtures = true;    // fill INBOX from tests/fixtures/INBOX
        std::vector<std::string> extraMailboxes = {"Archive", "Trash"};
        // A socket of Dovecot's authentication for other servers (a mail
        // server's SASL), at this path, open to every user; none when empty.
        std::string authSocket;
        // Further users with the same password and mailboxes (no fixtures).
        std::vector<std::string> otherUsers;
    };

    // Empty with `error` set when the server does not come up.
    static std::unique_ptr<DovecotServer> start(const Options& options, std::string* error = nullptr);
    static std::unique_ptr<DovecotServer> start() { return start(Options{}); }
    ~DovecotServer();

    DovecotServer(const DovecotServer&) = delete;
    DovecotServer& operator=(const DovecotServer&) = delete;

    std::string host() const { return "127.0.0.1"; }
    uint16_t port() const { return port_; }
    const Options& options() const { return options_; }
    pid_t pid() const { return server_.pid(); }
    bool running() const { return server_.running(); }

    // The maildir of a mailbox ("INBOX" or a folder name) of the user the
    // mail files are changed for (the first user unless told otherwise).
    std::filesystem::path maildir(const std::string& mailbox) const;
    // Which user the message-file helpers below work on (one of the
    // server's users).
    void setFileUser(const std::string& user) { fileUser_ = user; }
    // Adds a message file to the mailbox's cur/ with maildir flag letters
    // ("S" seen, "F" flagged, ...). Dovecot sees it at the next SELECT/NOOP.
    void addMessage(const std::string& mailbox, const std::string& rfc822, const std::string& flags = "");
    // Adds the .eml files of tests/fixtures/<fixture> to the mailbox, in file
    // name order; gives back each file's name and bytes, in that order.
    std::vector<std::pair<std::string, std::string>> addFixtureMessages(const std::string& mailbox,
                                                                        const std::string& fixture);
    // Sets when the server received the index-th message file (file name
    // order), its INTERNALDATE; before the mailbox is first selected.
    bool setReceivedDate(const std::string& mailbox, size_t index, std::time_t when);
    // The flag letters of each message file of a mailbox, in file name order.
    std::vector<std::string> messageFlags(const std::string& mailbox) const;
    size_t messageCount(const std::string& mailbox) const;
    // Changes the flags of the index-th message file (file name order), as
    // another client of the server would.
    bool setMessageFlags(const std::string& mailbox, size_t index, const std::string& flags);

    // SIGKILL to the server and all its children: every connection drops.
    void kill();
    void stop();
    // SIGKILL, then the server again on the same port and mail.
    bool restart(std::string* error = nullptr);

    // The server's own log, for failure messages.
    std::string log() const;

private:
    DovecotServer();
    // Server objects of the process, started or not.
    static std::atomic<unsigned>& liveServers();
    bool launch(std::string* error, bool restarting = false);
    std::vector<std::filesystem::path> messageFiles(const std::string& mailbox) const;
    void chownTree(const std::filesystem::path& p) const;

    Options options_;
    std::filesystem::path dir_;
    uint16_t port_ = 0;
    tessel::testing::KeptServer server_;
    uid_t mailUid_ = 0;
    gid_t mailGid_ = 0;
    unsigned counter_ = 0;
    std::string fileUser_;
};

// A one-connection server that sends a greeting and then, after each line
// it reads, the next scripted reply (any bytes; "{tag}" is replaced by the
// tag of the line it read). After the last reply it sends nothing more
// (its side of the connection is shut). For hostile and malformed replies.
class FakeImapServer {
public:
    FakeImapServer(std::string greeting, std::vector<std::string> replies);
    ~FakeImapServer();
    uint16_t port() const { return port_; }
    // Lines the client sent, once the connection is over.
    std::vector<std::string> received();

private:
    void serve();
    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::string greeting_;
    std::vector<std::string> replies_;
    std::vector<std::string> received_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A bare IMAP client over plain TCP, speaking raw lines: another client of
// the server (deliveries by APPEND, changes made elsewhere), and a baseline
// IDLE client that sees what the server says exactly as it says it.
class RawImapClient {
public:
    // Connected and logged in; none when either fails.
    static std::unique_ptr<RawImapClient> connect(uint16_t port, const std::string& user, const std::string& password);
    ~RawImapClient();
    RawImapClient(const RawImapClient&) = delete;
    RawImapClient& operator=(const RawImapClient&) = delete;

    // Sends "<tag> <command>" and reads through the tagged reply; gives the
    // whole reply, empty when none came within 10 s.
    std::string command(const std::string& command);
    // APPEND of the message to the mailbox (a synchronising literal).
    bool append(const std::string& mailbox, const std::string& rfc822);
    // IDLE, through the server's go-ahead.
    bool idle();
    // What the server sends until a line holds `what` (given back whole),
    // or `timeout` passes.
    std::string readUntil(const std::string& what, std::chrono::milliseconds timeout);
    // DONE, through the tagged reply; gives what came.
    std::string done();

private:
    RawImapClient() = default;
    bool sendLine(const std::string& line);
    int fd_ = -1;
    unsigned tag_ = 0;
    std::string idleTag_;
    std::string buffer_;
};

// The fixture inbox: how many messages it holds, and the maildir flags of
// each (file name order) as loaded. It holds, after the three first
// messages (the lunch conversation and the report), older mail: a read and
// a flagged message with attachments, a three-message conversation among
// others, two messages from one sender (Dana Partner), messages to and
// copied to the account's address (tester@example.com) and to lists only.
// The Drafts fixture is loaded into a Drafts mailbox when the server has one.
inline constexpr size_t kFixtureInboxMessageCount = 18;
std::vector<std::string> fixtureMessageFlags(const std::string& fixture);

// Shared by the test servers: a whole file written with a mode, and a
// program run to completion with its output discarded (true on exit 0).
bool writeFile(const std::filesystem::path& path, const std::string& text, mode_t mode = 0644);
bool runProgram(const std::vector<std::string>& argv);

// A free TCP port on 127.0.0.1 at the time of asking.
uint16_t freePort();

class DovecotServer;
// An IMAP account of the server's user, over plain IMAP to the server, with
// its password stored and `extra` properties (a description, addresses);
// none when the password cannot be stored.
std::shared_ptr<IMAPAccount> accountForServer(const DovecotServer& server,
                                              const std::map<std::string, std::string>& extra = {});

// A server whose mailboxes start empty (no fixtures), and its user's account
// with the mailbox list fetched; `server` empty (and `error` set) when
// either fails.
struct EmptyServerAndAccount {
    std::unique_ptr<DovecotServer> server;
    std::shared_ptr<IMAPAccount> account;
};
EmptyServerAndAccount startEmptyServerWithAccount(std::string* error);

} // namespace tessel::mail::testing
