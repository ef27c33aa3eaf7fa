// Shows Quillon's first screen against a local IMAP server: starts a
// throw-away Dovecot with the fixture inbox, sets up one account for it,
// fetches its mailboxes and messages into the library, makes one sender a
// VIP and mutes one conversation and follows another (what a person would
// have done before), then runs Quillon once with --dump-screen and prints
// where its screens are (a PNG of each, beside its view tree as text and
// its SVG; the last two are the compose cards, one in front and one on the
// shelf, and both in the overview; then the Archive's message with its
// picture and attached PDF, the PDF's menu and the picker of a move). Then, with a throw-away Postfix as the
// account's outgoing server, Quillon composes and sends a message to the
// account's own address and draws the inbox once it has arrived there
// ("sent-arrived"). Then it runs Quillon again until it
// listens on the inbox over IDLE, delivers a message of the VIP to the server, waits for the
// notification to show at the hub and writes what shows as text
// (notification.txt beside the pictures) and as the hub's banner
// ("notification-banner"). Then, while Quillon runs once more, each of its
// extensions' hosts starts the extension as a process against it, and the
// user-event agent host loads its plug-in and runs the fetch it schedules
// (demo_extensions.h; what each got is written beside the screens).
// Last, with a watch paired, it runs Quillon until its
// watch companion has handed this program, playing the watch, the inbox's
// first messages, and draws them as the watch's list ("watch-list"; the
// system has no watch screens of its own, so the list is drawn in the
// demo's simple style).
//
//   quillon_demo [<output path without extension>]   (--help: this usage)
//
// Two smaller runs try the engine by hand:
//   quillon_demo search WORD              the fixture mail fetched into the
//                                          library, then the library's free-text
//                                          search (subject, addresses, body) for
//                                          WORD: one line a message found
//   quillon_demo send TO SUBJECT TEXT     a message from tester@example.com sent
//                                          over SMTP through a throw-away local
//                                          Postfix, which delivers it into a
//                                          throw-away Dovecot's inbox of TO (an
//                                          @example.com address); prints the
//                                          delivery's status and the delivered file
//
// Everything lives under TESSEL_ROOT; the servers stop when this ends.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <iostream>
#include <thread>
#include <ctime>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "mail/app/background/notifications/mf_mail_bulletin_requests.h"
#include "mail/app/shell/demo/demo_extensions.h"
#include "mail/app/shell/demo/demo_fixture.h"
#include "mail/app/shell/demo/demo_screens.h"
#include "mail/app/services/watch/mf_bangle_records.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_delivery_account.h"
#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/mf_outgoing_message_delivery.h"
#include "platform/mailengine/tests/postfix_support.h"
#include "platform/base/paths.h"
#include "platform/bangleregistry/bangleregistry.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/lockvault/lockvault.h"
#include "platform/noticehub/noticehub.h"
#include "platform/webkit/testing/xvfb_display.h"

using namespace tessel;

namespace {

constexpr const char* kVIPSubject = "Lunch on Friday?";
// How many messages the watch asks for, as a watch's first page.
constexpr uint64_t kWatchListCount = 20;
// The fixture account's address, which the application sends to.
constexpr const char* kOwnAddress = "tester@example.com";

// Now, as a message's Date header gives it.
std::string rfc822Date() {
    char date[64];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    return date;
}

// A message of the fixture's VIP, sent now.
std::string vipMessage() {
    return std::string("From: Dana Partner <dana@partner.example>\r\n"
                       "To: tester@example.com\r\n"
                       "Subject: ") + kVIPSubject + "\r\n"
           "Date: " + rfc822Date() + "\r\n"
           "Message-ID: <lunch-friday@partner.example>\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n"
           "\r\n"
           "Shall we meet at the corner place at noon? I booked a table for two.\r\n";
}

// The notification with `subject` the hub shows, once it shows it with its
// summary; none before.
std::optional<noticehub::ShownBulletin> shownNotification(const std::string& subject) {
    for (const auto& b : noticehub::copyShownBulletins()) {
        const auto& r = b.request;
        if (r.subtitle != subject || r.loading || !r.message || r.message->empty()) continue;
        return b;
    }
    return std::nullopt;
}

// What the hub shows of `b`, as text.
std::string notificationText(const noticehub::ShownBulletin& b) {
    const auto& r = b.request;
    std::ostringstream text;
    text << "sender: " << r.title << "\n";
    text << "subject: " << r.subtitle << "\n";
    text << "summary: " << *r.message << "\n";
    text << "subsections:";
    for (const auto& id : r.subsectionIDs) text << " " << id;
    text << "\nactions:";
    if (auto it = r.supplementaryActionsByLayout.find(noticehub::kNHActionLayoutDefault);
        it != r.supplementaryActionsByLayout.end())
        for (const auto& a : it->second)
            text << " " << a.identifier << (a.appearance ? " (" + a.appearance->title + ")" : std::string());
    text << "\nsound: ";
    if (r.sound) text << "tone alert type " << r.sound->toneAlertConfiguration.type;
    else text << "none";
    text << "\nalerted: " << (b.interrupted ? "yes" : "no") << "\n";
    return text.str();
}

// Runs Quillon with `args` until it ends (at most 120 s); `step` is asked
// each turn meanwhile and may say it is done, which waits for the end
// without asking again. Answers Quillon's exit status, 1 when it failed.
int runQuillon(const std::vector<std::string>& args, const std::function<void(bool& done)>& step) {
    pid_t pid = ::fork();
    if (pid == 0) {
        std::string program = paths::program("Quillon").string();
        std::vector<char*> argv{const_cast<char*>("Quillon")};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        std::perror("quillon_demo: exec Quillon");
        ::_exit(127);
    }
    int status = 0;
    bool done = !step;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::cerr << "quillon_demo: Quillon did not finish in 120 s\n";
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return 1;
        }
        if (!done) step(done);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // Quillon says why on its standard error (which is ours); where the
        // rest of its story is.
        std::cerr << "quillon_demo: Quillon "
                  << (WIFEXITED(status) ? "exited with status " + std::to_string(WEXITSTATUS(status))
                                        : "was killed by signal " + std::to_string(WTERMSIG(status)))
                  << "; its log: " << (paths::logDir() / "Quillon.log").string() << "\n";
        return 1;
    }
    return 0;
}

constexpr const char* kUsage =
    "usage: quillon_demo [<output path without extension>]\n"
    "       quillon_demo search WORD\n"
    "       quillon_demo send TO SUBJECT TEXT   (TO: an address at example.com)\n";

std::string dateText(int64_t secondsSince1970) {
    const std::time_t t = static_cast<std::time_t>(secondsSince1970);
    std::tm tm{};
    char text[32];
    if (!::localtime_r(&t, &tm) || !std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm)) return "-";
    return text;
}

// The fixture mail in the library, searched as the application's search
// field does when no suggestion is picked.
int search(const std::string& word) {
    auto server = quillon::demo::setUpFixtureMail(std::cerr);
    if (!server) return 1;
    auto accounts = mail::MailAccount::mailAccounts();
    auto library = accounts.empty() ? nullptr : accounts.front()->library();
    if (!library) {
        std::cerr << "quillon_demo: the fixture account has no library\n";
        return 1;
    }
    auto criterion = mail::MFMessageCriterion::freeTextCriterion(word);
    const auto found = library->messagesMatchingCriterion(criterion.get());
    for (const auto& m : found) {
        auto sender = m->firstSender();
        auto mailbox = m->mailbox();
        std::cout << dateText(m->dateReceived()) << "  " << (sender ? sender->formatted() : std::string("-")) << "  "
                  << m->subject() << "  (" << (mailbox ? mailbox->path() : std::string("-")) << ")\n";
    }
    std::cout << found.size() << (found.size() == 1 ? " message" : " messages") << " found for \"" << word << "\"\n";
    return 0;
}

// A throw-away Postfix of this run in front of `dovecot`, taking mail for
// `to` into its inbox; empty when it did not start (said on standard error
// for the `run` named).
std::unique_ptr<mail::testing::PostfixServer> startPostfix(const mail::testing::DovecotServer& dovecot,
                                                           const std::string& to, const char* run) {
    std::string error;
    mail::testing::PostfixServer::Options smtp;
    smtp.recipient = to;
    auto postfix = mail::testing::PostfixServer::start(dovecot, smtp, &error);
    if (!postfix) {
        std::cerr << "quillon_demo: " << run << ": Postfix did not start: " << error << "\n";
        return nullptr;
    }
    std::cout << "Postfix on " << postfix->host() << ":" << postfix->port() << ", delivering into "
              << dovecot.maildir("INBOX").string() << "\n";
    return postfix;
}

// One message through the engine's SMTP delivery to a Postfix of this
// run, which hands it to Dovecot; done once the file is in the inbox.
int send(const std::string& to, const std::string& subject, const std::string& text) {
    const std::string domain = "@example.com";
    if (to.size() <= domain.size() || to.compare(to.size() - domain.size(), domain.size(), domain) != 0 ||
        to.find_first_of(" \t\r\n<>,") != std::string::npos) {
        std::cerr << "quillon_demo: send: the local Postfix delivers only to an address at example.com\n";
        return 2;
    }
    if (subject.find_first_of("\r\n") != std::string::npos) {
        std::cerr << "quillon_demo: send: the subject is one line\n";
        return 2;
    }
    std::string error;
    mail::testing::DovecotServer::Options imap;
    imap.loadFixtures = false;
    imap.user = to.substr(0, to.size() - domain.size());
    auto dovecot = mail::testing::DovecotServer::start(imap, &error);
    if (!dovecot) {
        std::cerr << "quillon_demo: send: the IMAP server did not start: " << error << "\n";
        return 1;
    }
    auto postfix = startPostfix(*dovecot, to, "send");
    if (!postfix) return 1;
    std::string message = "From: Tester <tester@example.com>\r\n"
                          "To: " + to + "\r\n"
                          "Subject: " + subject + "\r\n"
                          "Date: " + rfc822Date() + "\r\n"
                          "MIME-Version: 1.0\r\n"
                          "Content-Type: text/plain; charset=utf-8\r\n"
                          "\r\n";
    for (char c : text) message += c == '\n' ? std::string("\r\n") : std::string(1, c);
    message += "\r\n";
    auto delivery = mail::MFOutgoingMessageDelivery::newWithMessage(
        mail::MFMailMessage::messageWithRFC822Data(std::vector<uint8_t>(message.begin(), message.end())));
    delivery->setAccount(mail::testing::deliveryAccountFor(*postfix));
    const auto result = delivery->deliverSynchronouslyWithCompletion(nullptr);
    std::cout << "sent: " << mail::MFDeliveryStatusName(result.status) << "\n";
    if (result.status != mail::kMFDeliveryStatusDelivered) {
        if (result.error) std::cerr << "quillon_demo: send: " << result.error->description() << "\n";
        return 1;
    }
    // Postfix hands the message on by itself, soon after it took it.
    const auto inbox = dovecot->maildir("INBOX") / "new";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        for (const auto& file : std::filesystem::directory_iterator(inbox, ec)) {
            std::cout << "delivered to " << to << ": " << file.path().string() << "\n";
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::cerr << "quillon_demo: send: Postfix took the message but did not deliver it in 60 s; its log:\n"
              << postfix->log();
    return 1;
}

// The watch companion's list: with a watch paired, Quillon runs until its
// companion has handed the watch (this program, on the companion's watch
// socket) the first messages of the inbox, which are drawn as the watch's
// list at `base`.
int watchList(const std::filesystem::path& base, const std::filesystem::path& ready) {
    auto accounts = mail::MailAccount::mailAccounts();
    auto imap = accounts.empty() ? nullptr : std::dynamic_pointer_cast<mail::IMAPAccount>(accounts.front());
    auto inbox = imap ? imap->mailboxUidForPath("INBOX") : nullptr;
    if (!inbox) {
        std::cerr << "quillon_demo: watch: the fixture account has no inbox\n";
        return 1;
    }
    auto mailbox = quillon::bangle_mailbox(*inbox);
    mailbox.syncEnabled = true;
    mailbox.filterType = 1;
    if (!bangleregistry::pair({"demo-phone", "demo-watch", paths::resolve("run/peerrelay/hub.sock")})) {
        std::cerr << "quillon_demo: watch: the watch could not be paired\n";
        return 1;
    }
    std::filesystem::remove(ready);
    std::optional<prim::Ref<prim::Array>> records;
    const int status = runQuillon({"--push-ready", ready.string()}, [&](bool& done) {
        if (!std::filesystem::exists(ready)) return; // not up yet
        records = quillon::demo::firstMessagesAsTheWatch(mailbox, kWatchListCount, std::chrono::seconds(60), std::cerr);
        done = true;
        std::filesystem::remove(ready); // Quillon ends now
    });
    std::filesystem::remove(ready);
    (void)bangleregistry::unpair();
    if (status != 0 || !records) {
        std::cerr << "quillon_demo: watch: the companion handed the watch no list\n";
        return 1;
    }
    if (!quillon::demo::writeWatchListScreen(**records, quillon::bangle_displayName(*inbox), base, std::cerr)) return 1;
    std::cout << "watch-list: " << base.string() << ".png (view tree " << base.string() << ".txt, SVG " << base.string()
              << ".svg; " << (*records)->size() << " messages handed to the watch)\n";
    return 0;
}

// The extensions and the user-event agent plug-in: Quillon runs over the
// library fetched so far while each host stand-in starts its extension as
// a process of its own against it and records what it answers beside the
// screens; the notification content is that of the new-mail notification
// shown (`shown`). Every process started here ends before Quillon does.
int extensionHosts(const std::filesystem::path& dir, const std::filesystem::path& ready,
                   const noticehub::ShownBulletin& shown) {
    const auto reference = shown.request.context->getString(quillon::MFMailBulletinContextMessageReference);
    if (!reference) {
        std::cerr << "quillon_demo: extensions: the notification names no message\n";
        return 1;
    }
    if (!quillon::demo::entitleExtensions(std::cerr)) return 1;
    bool recorded = false;
    std::filesystem::remove(ready);
    const int status = runQuillon({"--push-ready", ready.string()}, [&](bool& done) {
        if (!std::filesystem::exists(ready)) return; // not up yet
        using namespace quillon::demo;
        recorded = recordNotificationContent(dir, *reference, std::cerr) && recordWidget(dir, std::cerr) &&
                   recordIndexPass(dir, "<lunch-friday@partner.example>", std::cerr) &&
                   recordCachePurge(dir, std::cerr) && recordStorageUsage(dir, std::cerr) &&
                   recordComposeService(dir, std::cerr) && recordScheduledFetch(dir, std::cerr);
        done = true;
        std::filesystem::remove(ready); // Quillon ends now
    });
    std::filesystem::remove(ready);
    if (status != 0 || !recorded) {
        std::cerr << "quillon_demo: extensions: a host got no answer\n";
        return 1;
    }
    for (const char* file : {"notification-content.txt", "notification-content.png", "widget.txt", "widget.png",
                             "search-index.txt", "cache-purge.txt", "storage-usage.txt", "compose-service.txt",
                             "compose-service.png", "user-event-agent.txt"})
        std::cout << "extensions: " << (dir / file).string() << "\n";
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::cout << kUsage;
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "search") == 0) {
        if (argc != 3 || !*argv[2]) {
            std::cerr << kUsage;
            return 2;
        }
        return search(argv[2]);
    }
    if (argc > 1 && std::strcmp(argv[1], "send") == 0) {
        if (argc != 5) {
            std::cerr << kUsage;
            return 2;
        }
        return send(argv[2], argv[3], argv[4]);
    }
    if (argc > 2 || (argc == 2 && (argv[1][0] == '-' || argv[1][0] == '\0'))) {
        std::cerr << kUsage;
        return 2;
    }
    std::filesystem::path out = argc > 1 ? std::filesystem::path(argv[1]) : paths::resolve("quillon/first-screen");
    // A bare file name means the current directory.
    out = std::filesystem::absolute(out);
    std::error_code made;
    std::filesystem::create_directories(out.parent_path(), made);
    if (made) {
        std::cerr << "quillon_demo: cannot make " << out.parent_path().string() << ": " << made.message() << "\n";
        return 1;
    }

    auto server = quillon::demo::setUpFixtureMail(std::cout);
    if (!server) return 1;

    // The application runs only once the device has been unlocked since boot.
    lockvault::setLockState(lockvault::kLockStateUnlocked);

    // Quillon draws message bodies with WebKit: on a display of our own
    // when there is none.
    std::optional<testing::XvfbDisplay> display;
    if (!std::getenv("DISPLAY")) {
        display.emplace();
        if (!display->exportDisplay()) std::cerr << "quillon_demo: no X display: bodies show as plain text\n";
    }

    const auto dir = out.parent_path();
    if (runQuillon({"--dump-screen", out.string()}, nullptr) != 0) return 1;
    // Where each screen went; the view trees stay in the text files.
    const std::string first = out.filename().string();
    for (const std::string& screen : {first, first + "-swiped", first + "-edit", std::string("search-suggestions"),
                                      std::string("search-results"), std::string("mailboxes"),
                                      std::string("mailbox-list"), std::string("conversation"), std::string("cards"),
                                      std::string("cards-overview")}) {
        const auto base = (dir / screen).string();
        std::cout << screen << ": " << base << ".png (view tree " << base << ".txt, SVG " << base << ".svg)\n";
    }
    // The Archive's message read (its body's picture and its attached PDF),
    // a long press on the PDF (its menu) and Move on the message (the
    // picker of its destination).
    for (const char* screen : {"message-attachment", "attachment-menu", "move-picker"}) {
        const auto base = (dir / screen).string();
        std::cout << screen << ": " << base << ".png (view tree " << base << ".txt, SVG " << base << ".svg)\n";
    }

    // Sent from the application: the account's outgoing server is a Postfix
    // of this run, which delivers into the fixture server's inbox, where the
    // application fetches it from.
    {
        auto postfix = startPostfix(*server, kOwnAddress, "sent");
        if (!postfix) return 1;
        if (auto saved = mail::DeliveryAccount::setDeliveryAccounts({mail::testing::deliveryAccountFor(*postfix)});
            !saved.ok()) {
            std::cerr << "quillon_demo: sent: the outgoing account was not saved: " << saved.error()->description() << "\n";
            return 1;
        }
        const auto base = (dir / "sent-arrived").string();
        if (runQuillon({"--dump-sent", base}, nullptr) != 0) {
            std::cerr << "quillon_demo: sent: Postfix's log:\n" << postfix->log();
            return 1;
        }
        std::cout << "sent-arrived: " << base << ".png (view tree " << base << ".txt, SVG " << base << ".svg)\n";
    }

    // The new-mail road: the account pushes (its default style), so the
    // delivery reaches the running application over IDLE.
    const auto ready = dir / "push-ready";
    std::filesystem::remove(ready);
    const auto notification = dir / "notification.txt";
    std::filesystem::remove(notification);
    std::optional<noticehub::ShownBulletin> shown;
    bool delivered = false;
    const int pushStatus = runQuillon({"--push-ready", ready.string()}, [&](bool& done) {
        if (!std::filesystem::exists(ready)) return; // not listening yet
        if (!delivered) {
            server->addMessage("INBOX", vipMessage());
            delivered = true;
            return;
        }
        if ((shown = shownNotification(kVIPSubject))) {
            std::ofstream(notification) << notificationText(*shown);
            done = true;
            std::filesystem::remove(ready); // Quillon ends now
        }
    });
    std::filesystem::remove(ready);
    if (pushStatus != 0 || !shown) {
        std::cerr << "quillon_demo: the VIP's message did not show as a notification\n";
        return 1;
    }
    std::cout << "notification: " << notification.string() << "\n";
    // The same notification as the hub's banner shows it.
    const auto banner = dir / "notification-banner";
    if (!quillon::demo::writeNotificationScreen(shown->request, banner, std::cerr)) return 1;
    std::cout << "notification: " << banner.string() << ".png (view tree " << banner.string() << ".txt, SVG "
              << banner.string() << ".svg)\n";
    if (extensionHosts(dir, ready, *shown) != 0) return 1;
    return watchList(dir / "watch-list", ready);
}
