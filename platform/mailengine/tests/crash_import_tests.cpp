// The library keeps no message half-written when the process importing it is
// killed: a child (mailengine_import_crash_helper) imports batches and is
// killed with SIGKILL at a different point of a batch each round; then every
// message the library lists must have its whole file, every file must be a
// listed message's, every batch must be there whole or not at all, and every
// batch the child saw committed must still be there.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/mf_mail_directory.h"
#include "platform/mailengine/tests/import_crash_support.h"
#include "platform/testing/helper_process.h"

namespace tessel::mail {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 8;

TEST(StoreCrash, AKilledImportLeavesOnlyWholeCommittedMessages) {
    std::set<int> reported; // batches a child said were committed
    int next = 0;           // the first batch not in the library
    for (int round = 0; round < kRounds; ++round) {
        {
            tessel::testing::HelperProcess child("mailengine_import_crash_helper", {std::to_string(next), "1000"});
            ASSERT_EQ(child.readLine(), "ready");
            // One or two batches to time a batch by, then the kill lands a
            // different fraction of a batch into the next one each round:
            // while parsing, writing rows or files, syncing or committing.
            // (The delay only places the kill; nothing waits on it.)
            int seen = 1 + round % 2;
            auto start = Clock::now();
            for (int i = 0; i < seen; ++i) {
                auto line = child.readLine();
                ASSERT_EQ(line.rfind("committed ", 0), 0u) << line;
                reported.insert(std::stoi(line.substr(10)));
            }
            auto perBatch = (Clock::now() - start) / seen;
            std::this_thread::sleep_for(perBatch * round / kRounds);
            child.kill();
        }

        auto opened = MFMailMessageLibrary::open(MFMailDirectory());
        ASSERT_TRUE(opened) << "round " << round << ": " << opened.error()->message();
        auto lib = *opened;
        auto inbox = lib->mailboxUidForAccountPath("crash", "INBOX", kMFMailboxTypeInbox, false);
        ASSERT_TRUE(inbox);
        std::map<int, int> listedPerBatch;
        std::set<std::string> listedFiles;
        for (const auto& m : lib->messagesMatchingCriterion(MFMessageCriterion::criterionForMailbox(*inbox).get())) {
            listedFiles.insert(std::to_string(m->libraryID()) + ".eml");
            const auto& id = m->messageID(); // "<k@crash.example>"
            ASSERT_GT(id.size(), 2u);
            int k = std::stoi(id.substr(1));
            auto data = m->messageData();
            EXPECT_EQ(std::string(data.begin(), data.end()), testing::crashMessage(k))
                << "round " << round << ": message " << k << " is listed, its file is not whole";
            ++listedPerBatch[k / testing::kCrashBatchSize];
        }
        // Opening took away the files of a batch that never committed: every
        // message file left is a listed message's.
        for (const auto& entry : std::filesystem::directory_iterator(MFMailDirectory() / "Messages"))
            EXPECT_EQ(listedFiles.count(entry.path().filename().string()), 1u)
                << "round " << round << ": " << entry.path().filename() << " is no listed message's file";
        for (const auto& [batch, count] : listedPerBatch)
            EXPECT_EQ(count, testing::kCrashBatchSize) << "round " << round << ": batch " << batch << " is there in part";
        for (int batch : reported)
            EXPECT_EQ(listedPerBatch.count(batch), 1u) << "round " << round << ": committed batch " << batch << " is lost";
        // Batches commit in turn: the ones there are 0 .. next - 1.
        next = listedPerBatch.empty() ? 0 : listedPerBatch.rbegin()->first + 1;
        EXPECT_EQ(listedPerBatch.size(), static_cast<size_t>(next)) << "round " << round;
        if (::testing::Test::HasFailure()) return;
    }
}

} // namespace
} // namespace tessel::mail
