// The importing child of the store's crash test:
//   mailengine_import_crash_helper <first batch> <batches>
// imports batches of kCrashBatchSize messages into the library of the mail
// directory (mailbox "crash"/"INBOX"), one addMessages each, and prints
// "committed <batch>" after each; the test kills it with SIGKILL somewhere.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/mf_mail_directory.h"
#include "platform/mailengine/tests/import_crash_support.h"

int main(int argc, char** argv) {
    using namespace tessel::mail;
    if (argc < 3) return 2;
    int first = std::atoi(argv[1]);
    int batches = std::atoi(argv[2]);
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
        if (!lib->addMessages(batch, *inbox)) {
            std::printf("failed %d\n", b);
            return 1;
        }
        std::printf("committed %d\n", b);
        std::fflush(stdout);
    }
    std::printf("done\n");
    std::fflush(stdout);
    return 0;
}
