// Quillon with a 100,000-message library open on its first screen: what the
// process holds resident once the inbox shows its rows, over what it held
// before the launch, beside the size of the library's files (a memory row).
//
// The library is made first in a child process: the fixture account of
// `./run.sh mail`, its inbox grown to 100,000 messages, the server stopped
// (so no synchronisation trims the inbox back to the server's few). What the
// import itself held is then not counted: the launch starts from a process
// that has read nothing.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "mail/app/list/mailbox_content_view_controller.h"
#include "mail/app/shell/demo/demo_fixture.h"
#include "mail/app/shell/mail_app_controller.h"
#include "mail/app/shell/mail_navigation_controller.h"
#include "platform/base/process.h"
#include "platform/lockvault/lockvault.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_library.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/bench_memory.h"

namespace {

using namespace tessel;
constexpr int kMessages = 100000;
constexpr int kBatch = 1000;

// In the child: the fixture account with its inbox grown to kMessages.
bool makeLibrary() {
    auto server = quillon::demo::setUpFixtureMail(std::cerr);
    if (!server) return false;
    const auto accounts = mail::MailAccount::mailAccounts();
    if (accounts.empty()) return false;
    auto inbox = accounts.front()->mailboxUidForPath("INBOX");
    auto library = mail::MFMailMessageLibrary::defaultInstance();
    if (!inbox || !library) return false;
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    for (int start = 0; start < kMessages; start += kBatch) {
        std::vector<mail::MFMessageImport> batch;
        for (int i = start; i < start + kBatch; ++i) {
            const std::string raw = "From: Sender " + std::to_string(i % 300) + " <sender" + std::to_string(i % 300) +
                                    "@example.com>\r\nTo: tester@example.com\r\nSubject: Message " +
                                    std::to_string(i) + "\r\nMessage-ID: <bench" + std::to_string(i) +
                                    "@example.com>\r\n\r\nThe body of message " + std::to_string(i) + ".\r\n";
            mail::MFMessageImport message;
            message.rfc822.assign(raw.begin(), raw.end());
            message.remoteID = std::to_string(100000 + i);
            message.flags = i % 3 ? mail::kMFMessageFlagRead : 0;
            // Older than the fixture's own mail, so the first screen is as
            // `./run.sh mail` draws it, over a library 100,000 deeper.
            message.dateReceived = now - 86400 * 30 - int64_t(kMessages - i) * 60;
            batch.push_back(std::move(message));
        }
        if (!library->addMessages(batch, *inbox).ok()) return false;
    }
    return true;
}

double directoryBytes(const std::filesystem::path& directory) {
    double bytes = 0;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(directory, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        if (it->is_regular_file(error)) bytes += double(it->file_size(error));
    return bytes;
}

void BM_FirstScreen100kLibraryResident(benchmark::State& state) {
    // What this process and its child start detached ends with this process.
    ::setenv(process::kTestOwnerVariable, std::to_string(::getpid()).c_str(), 1);
    ::setenv("TZ", "UTC", 1);
    const pid_t child = ::fork();
    if (child < 0) return state.SkipWithError("cannot fork");
    if (child == 0) ::_exit(makeLibrary() ? 0 : 1);
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return state.SkipWithError("the library was not made");

    double growth = 0;
    for (auto _ : state) {
        runloop::RunLoop::setMainThread();
        lockvault::setLockState(lockvault::kLockStateUnlocked);
        const double before = bench::residentBytes();
        // Kept for the process, as the program keeps it.
        auto* app = new std::shared_ptr<quillon::MailAppController>(quillon::MailAppController::create());
        (*app)->setDelegate(*app);
        (*app)->launchWithOptions(prim::Dictionary::make());
        auto rows = [&]() -> bool {
            auto nav = (*app)->masterNavigationController;
            auto list = nav ? std::dynamic_pointer_cast<quillon::MailboxContentViewController>(nav->topViewController())
                            : nullptr;
            return list && list->isViewLoaded() && list->tableView()->numberOfRowsInSection(0) >= 9;
        };
        auto& loop = runloop::RunLoop::main();
        if (!loop.runUntil([&] { return (*app)->finishedLaunching && rows(); }, std::chrono::seconds(120)))
            return state.SkipWithError("the inbox did not show its rows");
        // The screen settles: its images and the rows' second pass.
        loop.runUntil([] { return false; }, std::chrono::milliseconds(500));
        growth = bench::residentBytes() - before;
    }
    auto library = mail::MFMailMessageLibrary::defaultInstance();
    bench::reportResident(state, growth, library ? directoryBytes(library->directory()) : 0, "goal <= 3x");
}
// Once whatever repetitions the command line asks: the application is
// launched once in a process, as the program launches it.
BENCHMARK(BM_FirstScreen100kLibraryResident)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);

} // namespace
