// Shows Quillon's first screen against a local IMAP server: starts a
// throw-away Dovecot with the fixture inbox, sets up one account for it,
// fetches its mailboxes and messages into the library, then runs Quillon
// once with --dump-screen and prints where the text and SVG pictures are.
//
//   quillon_demo [<output path without extension>]
//
// Everything lives under TESSEL_ROOT; the server stops when this ends.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "platform/base/paths.h"
#include "platform/lockvault/lockvault.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/tests/dovecot_support.h"

namespace tessel::testing {
// The fixture server keeps its files under the test root; here that is the
// system's own root.
const std::filesystem::path& testRoot() { return paths::root(); }
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}
} // namespace tessel::testing

using namespace tessel;

int main(int argc, char** argv) {
    std::filesystem::path out = argc > 1 ? std::filesystem::path(argv[1]) : paths::resolve("quillon/first-screen");
    std::filesystem::create_directories(out.parent_path());

    std::string error;
    mail::testing::DovecotServer::Options options;
    // The special mailboxes and a folder of the user's own, so the picker
    // shows its fixed order.
    options.extraMailboxes = {"Archive", "Trash", "Sent", "Drafts", "Junk", "Projects"};
    auto server = mail::testing::DovecotServer::start(options, &error);
    if (!server) {
        std::cerr << "quillon_demo: the IMAP server did not start: " << error << "\n";
        return 1;
    }
    auto account = mail::IMAPAccount::create({{mail::MFMailAccountUsername, server->options().user},
                                             {mail::MailAccountHostname, server->host()},
                                             {mail::MailAccountPortNumber, std::to_string(server->port())},
                                             {mail::MailAccountSSLEnabled, "0"}});
    if (!account || !account->setPassword(server->options().password).ok()) {
        std::cerr << "quillon_demo: the account could not be set up\n";
        return 1;
    }
    if (auto saved = mail::MailAccount::setMailAccounts({account}); !saved.ok()) {
        std::cerr << "quillon_demo: accounts not saved: " << saved.error()->description() << "\n";
        return 1;
    }
    auto boxes = account->fetchMailboxList();
    if (!boxes.ok()) {
        std::cerr << "quillon_demo: mailbox list: " << boxes.error()->description() << "\n";
        return 1;
    }
    if (auto inbox = account->mailboxUidForPath("INBOX")) {
        auto fetched = account->fetchMessagesInMailbox(*inbox);
        if (fetched.ok()) std::cout << "fetched " << fetched.value() << " messages into INBOX\n";
    }

    // The application runs only once the device has been unlocked since boot.
    lockvault::setLockState(lockvault::kLockStateUnlocked);

    pid_t pid = ::fork();
    if (pid == 0) {
        std::string program = paths::program("Quillon").string();
        ::execl(program.c_str(), "Quillon", "--dump-screen", out.c_str(), static_cast<char*>(nullptr));
        std::perror("quillon_demo: exec Quillon");
        ::_exit(127);
    }
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::cerr << "quillon_demo: Quillon did not finish in 60 s\n";
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::cerr << "quillon_demo: Quillon failed (status " << status << ")\n";
        return 1;
    }
    std::cout << "first screen: " << out.string() << ".txt, " << out.string() << ".svg and " << out.string()
              << ".png\n";
    const auto dir = out.parent_path();
    std::cout << "mailbox picker: " << (dir / "mailboxes").string() << ".txt, .svg and .png\n";
    std::cout << "mailbox list: " << (dir / "mailbox-list").string() << ".txt, .svg and .png\n";
    std::ifstream text(out.string() + ".txt");
    std::cout << text.rdbuf();
    return 0;
}
