#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/base/paths.h"
#include "platform/energyledger/energyledger.h"
#include "platform/primlib/plist.h"
#include "platform/testing/testing.h"

namespace tessel::energyledger {
namespace {
namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ifstream::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Bytes this process has passed to read(2) and write(2) so far.
uint64_t ioBytes() {
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0, total = 0;
    while (io >> key >> value)
        if (key == "rchar:" || key == "wchar:") total += value;
    return total;
}

prim::Ref<prim::Dictionary> numbered(int64_t seq, size_t padding = 0) {
    auto p = prim::Dictionary::make();
    p->set("Seq", prim::num(seq));
    if (padding > 0) p->set("Bytes", prim::Data::make(std::vector<uint8_t>(padding, 0xA5)));
    return p;
}

void post(int from, int count, size_t padding = 0) {
    for (int i = from; i < from + count; ++i) logRegisteredEvent(35, "LEScanRequest", numbered(i, padding));
}

std::vector<int64_t> seqs() {
    std::vector<int64_t> out;
    for (const auto& e : readEvents()) out.push_back(e.payload->getInt("Seq").value_or(-1));
    return out;
}

// The ledger is one directory for the whole root: each case counts from none.
class EnergyLedgerTest : public ::testing::Test {
protected:
    void SetUp() override { fs::remove_all(eventsDirectory()); }
    void TearDown() override { fs::remove_all(eventsDirectory()); }
};

TEST_F(EnergyLedgerTest, EventsAreKeptInOrderWithTheirPayload) {
    EXPECT_TRUE(readEvents().empty());
    auto payload = prim::Dictionary::make();
    payload->set("Scan", prim::boolean(true));
    payload->set("SessionID", prim::str("com.test-1"));
    logRegisteredEvent(35, "LEScanRequest", payload);
    PLLogRegisteredEvent(35, "LEScanStateEvent", nullptr);
    PLLogRegisteredEvent(35, nullptr, payload.get()); // dropped

    auto events = readEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].category, 35);
    EXPECT_EQ(events[0].name, "LEScanRequest");
    EXPECT_EQ(events[0].payload->getBool("Scan"), true);
    EXPECT_EQ(events[0].payload->getString("SessionID"), "com.test-1");
    EXPECT_EQ(events[1].name, "LEScanStateEvent");
    EXPECT_TRUE(events[1].payload->empty());
}

TEST_F(EnergyLedgerTest, TwoProcessesWritingLoseNothing) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    for (int i = 0; i < 20; ++i) logRegisteredEvent(35, child == 0 ? "child" : "parent", prim::Dictionary::make());
    if (child == 0) ::_exit(0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(readEvents().size(), 40u);
}

// A post adds its record at the end of the same file: what was there stays,
// byte for byte, and is neither read nor written again.
TEST_F(EnergyLedgerTest, APostAppendsWithoutRewritingTheLog) {
    post(0, 10);
    const uint64_t before = ioBytes();
    post(10, 1);
    const uint64_t costWithFew = ioBytes() - before;

    post(11, 989);
    struct stat first{};
    ASSERT_EQ(::stat(eventsFilePath().c_str(), &first), 0);
    const std::string earlier = contents(eventsFilePath());
    const uint64_t start = ioBytes();
    post(1000, 1);
    const uint64_t costWithMany = ioBytes() - start;

    struct stat then{};
    ASSERT_EQ(::stat(eventsFilePath().c_str(), &then), 0);
    EXPECT_EQ(then.st_ino, first.st_ino);
    const std::string now = contents(eventsFilePath());
    ASSERT_GT(now.size(), earlier.size());
    EXPECT_LT(now.size() - earlier.size(), 200u);
    EXPECT_EQ(now.compare(0, earlier.size(), earlier), 0);
    EXPECT_LE(costWithMany, costWithFew + costWithFew / 2) << "with 10 events " << costWithFew << " bytes of i/o";
    EXPECT_EQ(seqs().size(), 1001u);
}

// Another writer may switch or remove the current log between two posts of
// this process: the next post goes to the file now at the path, not to the
// one this process wrote last.
TEST_F(EnergyLedgerTest, APostFollowsTheLogAnotherWriterSwitched) {
    post(0, 2);
    const fs::path previous = eventsDirectory() / "events.records.1";
    fs::rename(eventsFilePath(), previous);
    post(2, 1);
    EXPECT_EQ(seqs(), (std::vector<int64_t>{0, 1, 2}));

    fs::remove(previous);
    fs::remove(eventsFilePath());
    post(3, 1);
    EXPECT_EQ(seqs(), (std::vector<int64_t>{3}));

    // A file put in its place (same name, new inode) takes the next post.
    fs::remove(eventsFilePath());
    std::ofstream(eventsFilePath(), std::ofstream::binary).close();
    post(4, 1);
    EXPECT_EQ(seqs(), (std::vector<int64_t>{4}));
}

// However much is posted, the files stay within their bound and what is kept
// is the newest events, in order, with none missing between them.
TEST_F(EnergyLedgerTest, TheLogKeepsTheNewestEventsWithinItsBound) {
    constexpr size_t kPadding = 60 << 10;
    constexpr int kCount = 60; // well over twice the bound
    post(0, kCount, kPadding);
    logRegisteredEvent(35, "TooLarge", numbered(kCount, kMaxEventsFileBytes)); // dropped

    uintmax_t total = 0;
    for (const auto& entry : fs::directory_iterator(eventsDirectory())) {
        EXPECT_LE(entry.file_size(), kMaxEventsFileBytes) << entry.path();
        total += entry.file_size();
    }
    EXPECT_LE(total, 2 * kMaxEventsFileBytes);
    const auto kept = seqs();
    ASSERT_GE(kept.size(), kMaxEventsFileBytes / (kPadding + 200));
    EXPECT_LT(kept.size(), size_t(kCount));
    std::vector<int64_t> newest(kept.size());
    for (size_t i = 0; i < newest.size(); ++i) newest[i] = int64_t(kCount - newest.size() + i);
    EXPECT_EQ(kept, newest);
}

// The single property-list array earlier builds wrote is taken over by the
// first post or read, its events ahead of newer ones.
TEST_F(EnergyLedgerTest, AnEarlierBuildsLogIsTakenOverWithoutLoss) {
    for (const bool postFirst : {true, false}) {
        SCOPED_TRACE(postFirst ? "post first" : "read first");
        fs::remove_all(eventsDirectory());
        fs::create_directories(eventsDirectory());
        auto legacy = prim::Array::make();
        for (int i = 0; i < 3; ++i) {
            auto entry = prim::Dictionary::make();
            entry->set("Category", prim::num(35));
            entry->set("Name", prim::str("LEScanRequest"));
            entry->set("Payload", numbered(i));
            legacy->append(entry);
        }
        const fs::path legacyPath = eventsDirectory() / "events.plist";
        ASSERT_TRUE(prim::writePlistFile(legacyPath, *legacy, prim::PlistFormat::Binary));

        if (!postFirst) EXPECT_EQ(seqs(), (std::vector<int64_t>{0, 1, 2}));
        post(3, 1);
        EXPECT_EQ(seqs(), (std::vector<int64_t>{0, 1, 2, 3}));
        EXPECT_FALSE(fs::exists(legacyPath));
    }
}

// What a crash or an earlier build can leave behind: a record cut short at
// the log's end is left out, the events before it and the posts after it
// kept; a legacy file beside the record log (its removal cut short) is not
// taken over again; a legacy file that cannot be read is moved aside once;
// a legacy entry without a payload reads with an empty one.
TEST_F(EnergyLedgerTest, WhatACrashOrAnEarlierBuildLeftBehindIsReadSafely) {
    const fs::path legacyPath = eventsDirectory() / "events.plist";
    auto legacyOf = [](std::initializer_list<int> seqs, bool withPayload) {
        auto legacy = prim::Array::make();
        for (int i : seqs) {
            auto entry = prim::Dictionary::make();
            entry->set("Category", prim::num(35));
            entry->set("Name", prim::str("Legacy"));
            if (withPayload) entry->set("Payload", numbered(i));
            legacy->append(entry);
        }
        return legacy;
    };

    post(0, 3);
    fs::resize_file(eventsFilePath(), fs::file_size(eventsFilePath()) - 3);
    EXPECT_EQ(seqs(), (std::vector<int64_t>{0, 1})) << "a torn last record";
    post(3, 2);
    EXPECT_EQ(seqs(), (std::vector<int64_t>{0, 1, 3, 4})) << "posts after the torn record";

    fs::remove_all(eventsDirectory());
    post(0, 2);
    ASSERT_TRUE(prim::writePlistFile(legacyPath, *legacyOf({7, 8, 9}, true), prim::PlistFormat::Binary));
    post(2, 1);
    EXPECT_EQ(seqs(), (std::vector<int64_t>{0, 1, 2})) << "the leftover is not taken over again";
    EXPECT_FALSE(fs::exists(legacyPath));

    fs::remove_all(eventsDirectory());
    fs::create_directories(eventsDirectory());
    std::ofstream(legacyPath) << "not a property list";
    post(0, 1);
    EXPECT_EQ(seqs(), (std::vector<int64_t>{0}));
    EXPECT_FALSE(fs::exists(legacyPath));
    EXPECT_EQ(contents(eventsDirectory() / "events.plist.damaged"), "not a property list");

    fs::remove_all(eventsDirectory());
    fs::create_directories(eventsDirectory());
    ASSERT_TRUE(prim::writePlistFile(legacyPath, *legacyOf({0}, false), prim::PlistFormat::Binary));
    const auto events = readEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "Legacy");
    ASSERT_TRUE(events[0].payload);
    EXPECT_TRUE(events[0].payload->empty());
}

// A process whose root was removed under it (its test ended, its system was
// torn down) may still post on its way out: the event is dropped and the
// root stays gone, as with every other file of the system.
TEST_F(EnergyLedgerTest, APostUnderARemovedRootDoesNotMakeTheRootAgain) {
    const fs::path gone = tessel::testing::testRoot() / "removed-root";
    fs::create_directories(gone);
    paths::setRootForTesting(gone);
    post(0, 1);
    EXPECT_EQ(seqs(), std::vector<int64_t>{0}) << "a root that is there takes the event";
    fs::remove_all(gone);
    post(1, 1);
    PLLogRegisteredEvent(35, "LEScanStateEvent", nullptr);
    const bool madeAgain = fs::exists(gone);
    paths::setRootForTesting(tessel::testing::testRoot());
    EXPECT_FALSE(madeAgain);
    fs::remove_all(gone);
}

// A log that cannot be written drops the event and lets the caller go on;
// once it can be written again, posts are kept again.
TEST_F(EnergyLedgerTest, ALogThatCannotBeWrittenDropsTheEventOnly) {
    struct Case {
        const char* what;
        fs::path blocked;
        bool asDirectory;
        bool fillLog; // so that the post has to switch files
    };
    const Case cases[] = {
        {"the log is a directory", eventsFilePath(), true, false},
        {"the log's directory is a file", eventsDirectory(), false, false},
        {"the previous log is a directory", eventsDirectory() / "events.records.1", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(eventsDirectory());
        if (c.fillLog) {
            // The largest event that is kept: no other fits beside it.
            for (size_t padding = kMaxEventsFileBytes; !fs::exists(eventsFilePath()); padding -= 16)
                logRegisteredEvent(35, "Fill", numbered(-1, padding));
            ASSERT_GT(fs::file_size(eventsFilePath()) + 60, kMaxEventsFileBytes);
        }
        fs::create_directories(c.blocked.parent_path());
        if (c.asDirectory) fs::create_directories(c.blocked);
        else std::ofstream(c.blocked) << "x";

        post(0, 3);
        PLLogRegisteredEvent(35, "LEScanStateEvent", nullptr);
        for (const auto& e : readEvents()) EXPECT_EQ(e.name, "Fill");

        fs::remove_all(c.blocked);
        post(3, 1);
        EXPECT_EQ(seqs().back(), 3);
    }
}

} // namespace
} // namespace tessel::energyledger
