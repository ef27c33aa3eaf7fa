// Shows Quillon's first screen against a local IMAP server: starts a
// throw-away Dovecot with the fixture inbox, sets up one account for it,
// fetches its mailboxes and messages into the library, makes one sender a
// VIP and mutes one conversation and follows another (what a person would
// have done before), then runs Quillon once with --dump-screen and prints
// where its screens are (a PNG of each, beside its view tree as text and
// its SVG).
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
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "platform/base/paths.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/mailengine/em_vip_manager.h"
#include "platform/lockvault/lockvault.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/tests/dovecot_support.h"
#include "platform/prefs/prefs.h"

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

namespace {

// The conversation of the inbox message with this Message-ID, if fetched.
std::optional<int64_t> conversationOf(mail::IMAPAccount& account, const std::string& messageID) {
    auto inbox = account.mailboxUidForPath("INBOX");
    if (!inbox) return std::nullopt;
    auto all = mail::MFMessageCriterion::criterionForMailbox(*inbox);
    for (const auto& m : account.library()->messagesMatchingCriterion(all.get(), mail::MFSortOrder::DateReceivedAscending))
        if (m->messageID() == messageID || "<" + m->messageID() + ">" == messageID) return m->conversationID();
    return std::nullopt;
}

// The fixture's VIP (Dana Partner), its muted conversation (the offsite
// planning) and its followed one (the release schedule); the To and Cc
// badges turned on.
void markFixtureMail(mail::IMAPAccount& account) {
    auto library = account.library();
    if (auto vips = mail::EMVIPManager::initWithSyncEnabled(false)) {
        if (!vips->saveVIPs({mail::EMVIP::initWithIdentifierNameEmailAddresses(
                 "fixture-vip-dana", "Dana Partner", {"dana@partner.example"})}))
            std::cerr << "quillon_demo: the VIP was not saved\n";
        library->setVIPSenderAddresses(vips->allVIPEmailAddresses());
    }
    library->setUserAddresses({"tester@example.com"});
    auto domain = prefs::Domain::open(gnd::GndUserDefaults::standardUserDefaults().domain(), gnd::kGndMobileUser);
    if (!domain.ok() || !(*domain)->setValue("ShowToCCIndicatorsKey", prim::boolean(true)).ok() ||
        !(*domain)->synchronize().ok())
        std::cerr << "quillon_demo: the To and Cc badges were not turned on\n";
    const std::pair<const char*, uint64_t> marks[] = {{"<offsite-1@example.com>", mail::kMFConversationFlagMute},
                                                      {"<release-1@example.com>", mail::kMFConversationFlagNotify}};
    for (const auto& [messageID, flag] : marks) {
        auto conversation = conversationOf(account, messageID);
        if (!conversation || !library->setConversationFlags(flag, *conversation))
            std::cerr << "quillon_demo: conversation of " << messageID << " not marked\n";
    }
}

} // namespace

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
                                             {mail::MailAccountSSLEnabled, "0"},
                                             {mail::MailAccountEmailAddresses, "tester@example.com"}});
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
    for (const char* path : {"INBOX", "Drafts"}) {
        auto mailbox = account->mailboxUidForPath(path);
        if (!mailbox) continue;
        auto fetched = account->fetchMessagesInMailbox(*mailbox);
        if (fetched.ok()) std::cout << "fetched " << fetched.value() << " messages into " << path << "\n";
    }
    markFixtureMail(*account);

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
    // Where each screen went; the view trees stay in the text files.
    const auto dir = out.parent_path();
    const std::string first = out.filename().string();
    for (const std::string& screen : {first, first + "-swiped", first + "-edit", std::string("mailboxes"),
                                      std::string("mailbox-list")}) {
        const auto base = (dir / screen).string();
        std::cout << screen << ": " << base << ".png (view tree " << base << ".txt, SVG " << base << ".svg)\n";
    }
    return 0;
}
