// The sweeps of temporary files and placeholders (ages, hard links,
// symbolic links out), the cache sums and the walks' stop flag.
#include <gtest/gtest.h>

#include <unistd.h>

#include "mail/app/background/storage/mf_disk_cache_utilities.h"
#include "mail/app/background/storage/tests/storage_test_support.h"
#include "platform/base/paths.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/mf_mail_directory.h"

namespace tessel::quillon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::age;
using testing::writeFile;

class DiskCacheUtilitiesTest : public ::testing::Test {
protected:
    // The tests share these directories and compare exact sums, so leftovers of an earlier test
    // would change the results. The error_code overload keeps a failed removal from throwing. The
    // mail directory itself is not cleared here.
    void SetUp() override {
        std::error_code ec;
        fs::remove_all(mail::MFTemporaryDirectory(), ec);
        fs::remove_all(mail::MFAttachmentPlaceholderDirectory(), ec);
        outside = paths::resolve("outside");
        fs::remove_all(outside, ec);
        fs::create_directories(outside);
    }
    fs::path outside;
};

// The cases at 29 and 31 minutes enclose the age limit. A file with a second hard link is removed
// but not counted, because its data stays on disk under the other name and no space is gained.
TEST_F(DiskCacheUtilitiesTest, TemporarySweepTakesOldItemsAndCountsSingleLinksOnly) {
    const fs::path tmp = mail::MFTemporaryDirectory();
    struct Case {
        const char* name;
        size_t size;
        std::chrono::seconds age;
        bool secondLink;
        bool removed;
        bool counted;
    };
    // The sizes differ widely, so a wrong total shows which file was miscounted.
    const Case cases[] = {
        {"old", 100, 1h, false, true, true},
        {"old-two-links", 1000, 1h, true, true, false},
        {"29-minutes", 10000, 29min, false, false, false},
        {"31-minutes", 7, 31min, false, true, true},
    };
    for (const auto& c : cases) {
        writeFile(tmp / c.name, c.size);
        if (c.secondLink) ASSERT_EQ(::link((tmp / c.name).c_str(), (outside / c.name).c_str()), 0);
        age(tmp / c.name, c.age);
    }
    // A link to a file outside: the link may go, never what it points to.
    writeFile(outside / "target", 5000);
    fs::create_symlink(outside / "target", tmp / "link-out");
    age(tmp / "link-out", 2h);
    // The size of a symbolic link is the length in bytes of the path stored in it.
    const uint64_t linkSize = fs::path(outside / "target").native().size();
    // An old directory holding a new file: the file stays, and so does the
    // directory; beside it an old directory with an old file goes whole.
    writeFile(tmp / "busy" / "new", 11);
    age(tmp / "busy", 3h);
    writeFile(tmp / "stale" / "old", 13);
    // Directories are aged after they are filled, since creating an entry renews the modification
    // time of the directory.
    age(tmp / "stale" / "old", 3h);
    age(tmp / "stale", 3h);

    // The loop adds 100 and 7 to this, so the sum is the link's size plus 120. The 1000, 10000 and
    // 11 byte files must not show up in it.
    uint64_t expected = linkSize + 13;
    for (const auto& c : cases)
        if (c.counted) expected += c.size;
    // Directories have two links or more: their sizes are never counted.
    EXPECT_EQ(MFDiskCacheUtilities::sizeForPurgeableTemporaryDirectoryContent(), expected);
    // Measuring comes before deleting, so that the announced amount can be compared with what the
    // sweep really reports.
    EXPECT_EQ(MFDiskCacheUtilities::deleteTemporaryDirectoryContent(), static_cast<int64_t>(expected));
    EXPECT_TRUE(fs::exists(tmp / "busy" / "new"));
    EXPECT_FALSE(fs::exists(tmp / "stale"));
    for (const auto& c : cases) EXPECT_EQ(fs::exists(tmp / c.name), !c.removed) << c.name;
    // symlink_status looks at the link itself; a plain exists would follow it and would miss a
    // link left dangling.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "link-out")));
    EXPECT_EQ(fs::file_size(outside / "target"), 5000u);
    EXPECT_TRUE(fs::exists(outside / "old-two-links"));
    // What is left is the busy directory (old, but not removable) alone.
    EXPECT_EQ(MFDiskCacheUtilities::sizeForPurgeableTemporaryDirectoryContent(), 0u);
}

TEST_F(DiskCacheUtilitiesTest, PlaceholdersGoByCreationDays) {
    const fs::path dir = mail::MFAttachmentPlaceholderDirectory();
    struct Case {
        const char* name;
        std::chrono::hours age;
        bool removed;
    };
    // The default limit lies between 29 and 31 days, so the first sweep takes one file of 300
    // bytes.
    const Case cases[] = {{"31-days", 31 * 24h, true}, {"29-days", 29 * 24h, false}, {"new", 0h, false}};
    for (const auto& c : cases) {
        writeFile(dir / c.name, 300);
        age(dir / c.name, c.age);
    }
    // Exactly 300 shows that one file went; two would give 600.
    EXPECT_EQ(MFDiskCacheUtilities::deletePlaceholderAttachments(), 300);
    for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
    // A shorter limit takes the 29-day one as well.
    EXPECT_EQ(MFDiskCacheUtilities::deletePlaceholderAttachmentsWithCreationDateOver(28), 300);
    EXPECT_FALSE(fs::exists(dir / "29-days"));
    EXPECT_TRUE(fs::exists(dir / "new"));
}

TEST_F(DiskCacheUtilitiesTest, MailSpaceSortsEachItemIntoOneCache) {
    // Other files may already lie in the mail directory, so the test compares the sums before and
    // after and not absolute values.
    auto before = MFDiskCacheUtilities::mailSpaceWithError(nullptr);
    const fs::path mailDir = mail::MFMailDirectory() / "sums";
    // The path contains both Attachments and Messages; the file must go to the attachment cache
    // alone.
    writeFile(mailDir / "A" / "Attachments" / "x" / "Messages" / "f", 1000); // attachment space
    writeFile(mailDir / "B" / "Messages" / "g", 200);                         // message space
    writeFile(mailDir / "C" / "h", 30);                                       // header space
    // A link out of the mail directory counts as itself, never its target.
    writeFile(outside / "big", 1 << 20);
    fs::create_symlink(outside, mailDir / "C" / "out");
    // Starts with an error already set, to prove that a successful call clears it.
    prim::Ref<prim::Error> error = prim::makeError("x", 1, "stale");
    auto after = MFDiskCacheUtilities::mailSpaceWithError(&error);
    EXPECT_FALSE(error);
    auto delta = [&](const char* key) {
        // The values are unsigned: a sum that shrank would wrap to a huge number and fail the
        // upper bounds below.
        return after->get<prim::Number>(key)->uint64Value() - before->get<prim::Number>(key)->uint64Value();
    };
    // Ranges are used because directory entries have sizes of their own that depend on the file
    // system; the upper bounds leave room for them.
    EXPECT_GE(delta(kMFMailAttachmentCacheSize), 1000u);
    EXPECT_LT(delta(kMFMailAttachmentCacheSize), 1000u + 4 * 4096);
    EXPECT_GE(delta(kMFMailMessageCacheSize), 200u);
    EXPECT_LT(delta(kMFMailMessageCacheSize), 200u + 4096);
    // Following the link would add the 1048576 bytes of the outside file and break this bound.
    EXPECT_LT(delta(kMFMailTotalCacheSize), 1u << 20);
    // Holds only if no item is counted in two caches or left out of the total.
    EXPECT_EQ(delta(kMFMailTotalCacheSize),
              delta(kMFMailAttachmentCacheSize) + delta(kMFMailMessageCacheSize) + delta(kMFMailHeaderCacheSize));
    // Removed by hand, since SetUp does not clear the mail directory.
    fs::remove_all(mailDir);
}

// Two accounts with two mailboxes each and two content paths per mailbox give 2 × 2 × 2 = 8 files.
// The stop flag has to end the loops over mailboxes and accounts too, not just the walk of one
// directory.
TEST_F(DiskCacheUtilitiesTest, AStopOnTheFirstItemEndsTheWholeAccountWalk) {
    auto library = mail::MFMailMessageLibrary::defaultInstance();
    std::vector<mail::MailAccountRef> accounts;
    for (const char* id : {"walk-1", "walk-2"}) {
        auto account = mail::MailAccount::accountWithProperties(
            {{mail::MailAccountTypeKey, "IMAPAccount"}, {mail::MailAccountUniqueIdKey, id}, {mail::MailAccountHostname, "h.invalid"}});
        ASSERT_TRUE(account);
        for (const char* path : {"INBOX", "Folder"}) {
            auto mailbox = library->mailboxUidForAccountPath(id, path, 0);
            writeFile(library->fullPathForMailbox(*mailbox) / "Attachments" / "a", 10);
            writeFile(library->fullPathForMailbox(*mailbox) / "Messages" / "m", 10);
        }
        accounts.push_back(account);
    }
    int all = 0, stopped = 0;
    MFDiskCacheUtilities::_enumerateContentsForAccounts(
        accounts, kMFDiskCacheContentAttachments | kMFDiskCacheContentMessages,
        [&](const fs::path&, const MFItemAttributes&, bool&) { ++all; });
    EXPECT_EQ(all, 8); // one file per content path of each mailbox
    // Attachments alone would be four files; a flag that ended only the current directory would
    // therefore give 4 here, not 1.
    MFDiskCacheUtilities::_enumerateContentsForAccounts(accounts, kMFDiskCacheContentAttachments,
                                                        [&](const fs::path&, const MFItemAttributes&, bool& stop) {
                                                            ++stopped;
                                                            stop = true;
                                                        });
    EXPECT_EQ(stopped, 1);
    EXPECT_EQ(MFDiskCacheUtilities::_pathsForContentWithType(3), (std::vector<std::string>{"/Attachments", "/Messages"}));
}

TEST_F(DiskCacheUtilitiesTest, SystemSpaceReadsTheFileSystemOrFails) {
    auto space = MFDiskCacheUtilities::systemSpaceWithError(nullptr);
    // An ASSERT, because the next lines dereference the result.
    ASSERT_TRUE(space);
    EXPECT_TRUE(space->get<prim::Number>(kMFFileSystemTotalSize));
    EXPECT_TRUE(space->get<prim::Number>(kMFFileSystemFreeSize));
    // The replacement reader is static state that outlives this test, so it has to be reset at the
    // end. The checks in between use EXPECT, which lets the reset run even if one of them fails.
    MFDiskCacheUtilities::setSpaceReaderForTesting([] { return std::nullopt; });
    prim::Ref<prim::Error> error;
    EXPECT_FALSE(MFDiskCacheUtilities::systemSpaceWithError(&error));
    EXPECT_TRUE(error);
    MFDiskCacheUtilities::setSpaceReaderForTesting(nullptr);
}

} // namespace
} // namespace tessel::quillon
