// The library keeps no message half-written when the process importing it is
// killed: a child (mailengine_import_crash_helper) imports batches and is
// killed with SIGKILL at a different point of a batch each round; then every
// message the library lists must have its whole file, every file must be a
// listed message's, every batch must be there whole or not at all, and every
// batch the child saw committed must still be there. The same holds when the
// child also removes batches again, and a removal is whole or not at all.
#include <gtest/gtest.h>

#include <algorithm>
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

// The bytes of message `k`, made once: every round checks every listed
// message again, and making them each time was most of the test's work.
const std::string& expectedMessage(int k) {
    static std::map<int, std::string> made;
    auto it = made.find(k);
    if (it == made.end()) it = made.emplace(k, testing::crashMessage(k)).first;
    return it->second;
}

// The numbers of the lines of `output` that start with `prefix`
// ("committed ", "removed ").
std::set<int> batchesIn(const std::string& output, const std::string& prefix) {
    std::set<int> batches;
    for (size_t at = 0; at < output.size();) {
        size_t end = output.find('\n', at);
        if (end == std::string::npos) end = output.size();
        if (output.compare(at, prefix.size(), prefix) == 0 && at + prefix.size() < end)
            batches.insert(std::stoi(output.substr(at + prefix.size(), end - at - prefix.size())));
        at = end + 1;
    }
    return batches;
}

// Opens the library the killed child left and checks it: every message it
// lists has its whole file and every batch is there whole or not at all;
// opening took away the files of a batch or removal that never committed
// and put back those of a removal that never committed, so every message
// file left is a listed message's. Gives the listed messages per batch.
void openAndCheck(int round, std::map<int, int>& listedPerBatch) {
    auto opened = MFMailMessageLibrary::open(MFMailDirectory());
    ASSERT_TRUE(opened) << "round " << round << ": " << opened.error()->message();
    auto lib = *opened;
    auto inbox = lib->mailboxUidForAccountPath("crash", "INBOX", kMFMailboxTypeInbox, false);
    ASSERT_TRUE(inbox);
    std::set<std::string> listedFiles;
    for (const auto& m : lib->messagesMatchingCriterion(MFMessageCriterion::criterionForMailbox(*inbox).get())) {
        listedFiles.insert(std::to_string(m->libraryID()) + ".eml");
        const auto& id = m->messageID(); // "<k@crash.example>"
        ASSERT_GT(id.size(), 2u);
        int k = std::stoi(id.substr(1));
        const auto data = m->messageData();
        const std::string& expected = expectedMessage(k);
        EXPECT_TRUE(data.size() == expected.size() && std::equal(data.begin(), data.end(), expected.begin()))
            << "round " << round << ": message " << k << " is listed, its file is not whole";
        ++listedPerBatch[k / testing::kCrashBatchSize];
    }
    for (const auto& entry : std::filesystem::directory_iterator(MFMailDirectory() / "Messages"))
        EXPECT_EQ(listedFiles.count(entry.path().filename().string()), 1u)
            << "round " << round << ": " << entry.path().filename() << " is no listed message's file";
    for (const auto& [batch, count] : listedPerBatch)
        EXPECT_EQ(count, testing::kCrashBatchSize) << "round " << round << ": batch " << batch << " is there in part";
}

// Each case starts on an empty library: the other's batches would count.
class StoreCrash : public ::testing::Test {
protected:
    void SetUp() override {
        std::error_code ec;
        std::filesystem::remove_all(MFMailDirectory(), ec);
        ASSERT_FALSE(ec) << ec.message();
    }
};

TEST_F(StoreCrash, AKilledImportLeavesOnlyWholeCommittedMessages) {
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
            // What it said before it died counts too.
            reported.merge(batchesIn(child.readRest(), "committed "));
        }

        std::map<int, int> listedPerBatch;
        openAndCheck(round, listedPerBatch);
        if (::testing::Test::HasFatalFailure()) return;
        for (int batch : reported)
            EXPECT_EQ(listedPerBatch.count(batch), 1u) << "round " << round << ": committed batch " << batch << " is lost";
        // Batches commit in turn: the ones there are 0 .. next - 1.
        next = listedPerBatch.empty() ? 0 : listedPerBatch.rbegin()->first + 1;
        EXPECT_EQ(listedPerBatch.size(), static_cast<size_t>(next)) << "round " << round;
        if (::testing::Test::HasFailure()) return;
    }
}

// Batches 0 .. next - 1 were added; odd ones are removed again.
TEST_F(StoreCrash, AKilledRemovalLeavesEveryListedMessageWholeAndNoOtherFile) {
    std::set<int> committed, removed;
    int next = 0;
    for (int round = 0; round < kRounds; ++round) {
        {
            tessel::testing::HelperProcess child("mailengine_import_crash_helper",
                                                 {"remove", std::to_string(next), "1000"});
            ASSERT_EQ(child.readLine(), "ready");
            // Lines until the child has removed a batch, then the kill lands
            // a different fraction of an add-and-remove into the next.
            auto start = Clock::now();
            for (bool sawRemoval = false; !sawRemoval;) {
                auto line = child.readLine();
                if (line.rfind("committed ", 0) == 0) {
                    committed.insert(std::stoi(line.substr(10)));
                } else {
                    ASSERT_EQ(line.rfind("removed ", 0), 0u) << line;
                    removed.insert(std::stoi(line.substr(8)));
                    sawRemoval = true;
                }
            }
            std::this_thread::sleep_for((Clock::now() - start) * round / kRounds);
            child.kill();
            // The child went on while we slept, by as many batches as the
            // machine's pace gave it: all it said before it died counts, or
            // the next child would add a batch that is there again.
            const std::string rest = child.readRest();
            committed.merge(batchesIn(rest, "committed "));
            removed.merge(batchesIn(rest, "removed "));
        }

        std::map<int, int> listedPerBatch;
        openAndCheck(round, listedPerBatch);
        if (::testing::Test::HasFatalFailure()) return;
        for (int batch : committed)
            if (!removed.count(batch) && batch % 2 == 0)
                EXPECT_EQ(listedPerBatch.count(batch), 1u) << "round " << round << ": committed batch " << batch << " is lost";
        for (int batch : removed)
            EXPECT_EQ(listedPerBatch.count(batch), 0u) << "round " << round << ": removed batch " << batch << " is back";
        // The child stopped in the batch after the last one it committed:
        // the next child starts after that one.
        next = *committed.rbegin() + 1;
        if (listedPerBatch.count(next)) ++next;
        if (::testing::Test::HasFailure()) return;
    }
}

} // namespace
} // namespace tessel::mail
