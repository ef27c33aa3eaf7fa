// The importing child of the store's crash tests:
//   mailengine_import_crash_helper <first batch> <batches>
// imports batches of kCrashBatchSize messages into the library of the mail
// directory (mailbox "crash"/"INBOX"), one addMessages each, and prints
// "committed <batch>" after each;
//   mailengine_import_crash_helper remove <first batch> <batches>
// does the same and then removes each odd batch again (compactMessages),
// printing "removed <batch>". The test kills it with SIGKILL somewhere.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/mf_mail_directory.h"
#include "platform/mailengine/tests/import_crash_support.h"

int main(int argc, char** argv) {
    using namespace tessel::mail;
    const bool remove = argc > 1 && std::string(argv[1]) == "remove";
    if (argc < 3 + (remove ? 1 : 0)) return 2;
    int first = std::atoi(argv[1 + (remove ? 1 : 0)]);
    int batches = std::atoi(argv[2 + (remove ? 1 : 0)]);
    auto opened = MFMailMessageLibrary::open(MFMailDirectory());
    if (!opened) {
        std::printf("failed to open\n");
        return 1;
    }
    auto lib = *opened;
    auto inbox = lib->mailboxUidForAccountPath("crash", "INBOX", kMFMailboxTypeInbox);
    if (!inbox) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    for (int b = first; b < first + batches; ++b) {
        std::vector<MFMessageImport> batch;
        for (int j = 0; j < testing::kCrashBatchSize; ++j) {
            auto raw = testing::crashMessage(b * testing::kCrashBatchSize + j);
            MFMessageImport imp;
            imp.rfc822.assign(raw.begin(), raw.end());
            imp.dateReceived = 1700000000 + b * testing::kCrashBatchSize + j;
            batch.push_back(std::move(imp));
        }
        auto added = lib->addMessages(batch, *inbox);
        if (!added) {
            std::printf("failed %d\n", b);
            return 1;
        }
        std::printf("committed %d\n", b);
        std::fflush(stdout);
        if (remove && b % 2) {
            if (!lib->compactMessages(*added)) {
                std::printf("failed to remove %d\n", b);
                return 1;
            }
            std::printf("removed %d\n", b);
            std::fflush(stdout);
        }
    }
    std::printf("done\n");
    std::fflush(stdout);
    return 0;
}
