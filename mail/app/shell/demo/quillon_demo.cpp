// Shows Quillon's first screen against a local IMAP server: starts a
// throw-away Dovecot with the fixture inbox, sets up one account for it,
// fetches its mailboxes and messages into the library, makes one sender a
// VIP and mutes one conversation and follows another (what a person would
// have done before), then runs Quillon once with --dump-screen and prints
// where its screens are (a PNG of each, beside its view tree as text and
// its SVG; the last two are the compose cards, one in front and one on the
// shelf, and both in the overview). Then it runs Quillon again until it
// listens on the inbox over IDLE, delivers a message of the VIP to the server, waits for the
// notification to show at the hub and writes what shows as text
// (notification.txt beside the pictures).
//
//   quillon_demo [<output path without extension>]   (--help: this usage)
//
// Everything lives under TESSEL_ROOT; the server stops when this ends.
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

#include "mail/app/shell/demo/demo_fixture.h"
#include "platform/base/paths.h"
#include "platform/lockvault/lockvault.h"
#include "platform/noticehub/noticehub.h"
#include "platform/webkit/testing/xvfb_display.h"

using namespace tessel;

namespace {

constexpr const char* kVIPSubject = "Lunch on Friday?";

// A message of the fixture's VIP, sent now.
std::string vipMessage() {
    char date[64];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    return std::string("From: Dana Partner <dana@partner.example>\r\n"
                       "To: tester@example.com\r\n"
                       "Subject: ") + kVIPSubject + "\r\n"
           "Date: " + date + "\r\n"
           "Message-ID: <lunch-friday@partner.example>\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n"
           "\r\n"
           "Shall we meet at the corner place at noon? I booked a table for two.\r\n";
}

// What the hub shows of the notification with `subject`, once it shows it
// with its summary; none before.
std::optional<std::string> shownNotification(const std::string& subject) {
    for (const auto& b : noticehub::copyShownBulletins()) {
        const auto& r = b.request;
        if (r.subtitle != subject || r.loading || !r.message || r.message->empty()) continue;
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
    return std::nullopt;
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

constexpr const char* kUsage = "usage: quillon_demo [<output path without extension>]\n";

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::cout << kUsage;
        return 0;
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

    // The new-mail road: the account pushes (its default style), so the
    // delivery reaches the running application over IDLE.
    const auto ready = dir / "push-ready";
    std::filesystem::remove(ready);
    const auto notification = dir / "notification.txt";
    std::filesystem::remove(notification);
    bool shown = false;
    bool delivered = false;
    const int pushStatus = runQuillon({"--push-ready", ready.string()}, [&](bool& done) {
        if (!std::filesystem::exists(ready)) return; // not listening yet
        if (!delivered) {
            server->addMessage("INBOX", vipMessage());
            delivered = true;
            return;
        }
        if (auto text = shownNotification(kVIPSubject)) {
            std::ofstream(notification) << *text;
            shown = true;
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
    return 0;
}
