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
#include <optional>
#include <iostream>
#include <thread>

#include "mail/app/shell/demo/demo_fixture.h"
#include "platform/base/paths.h"
#include "platform/lockvault/lockvault.h"
#include "platform/webkit/testing/xvfb_display.h"

using namespace tessel;

int main(int argc, char** argv) {
    std::filesystem::path out = argc > 1 ? std::filesystem::path(argv[1]) : paths::resolve("quillon/first-screen");
    std::filesystem::create_directories(out.parent_path());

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
    for (const std::string& screen : {first, first + "-swiped", first + "-edit", std::string("search-suggestions"),
                                      std::string("search-results"), std::string("mailboxes"),
                                      std::string("mailbox-list"), std::string("conversation")}) {
        const auto base = (dir / screen).string();
        std::cout << screen << ": " << base << ".png (view tree " << base << ".txt, SVG " << base << ".svg)\n";
    }
    return 0;
}
