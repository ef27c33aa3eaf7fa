// The compose cards across a restart, on the real application against a
// local Dovecot: quillon_demo's picture run composes two cards from the
// message list (the first on the shelf while the second is in front),
// withdraws the second with command-M, opens the overview
// from the shelf and chooses the first; the next launch of Quillon brings
// both back purged, the shelf's card drawn from its saved snapshot file and
// the formerly active one resurrected from its autosave and in front. Then
// a third card joins, all three are purged on a memory warning and each
// comes back with its draft when it is brought to the front.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/base/paths.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

namespace fs = std::filesystem;

TEST(ComposeCardsRestartTest, CardsComeBackPurgedFromTheirSnapshotsAndTheActiveOneResurrected) {
    setenv("TZ", "UTC", 1);
    // The server's unprivileged processes pass through the test's root.
    fs::permissions(tessel::testing::testRoot(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const fs::path root = tessel::testing::testRoot() / "device";
    const fs::path framework = root / "System/Library/PrivateFrameworks/LatelyUsed.framework";
    fs::create_directories(framework);
    std::error_code ec;
    fs::create_symlink(paths::binDir() / "LatelyUsed.dylib", framework / "LatelyUsed", ec);

    const fs::path dir = root / "quillon";
    {
        tessel::testing::HelperProcess demo("quillon_demo", {(dir / "first-screen").string()}, root,
                                            tessel::testing::HelperProcess::Output::WithErrors);
        const std::string output = demo.readRest();
        ASSERT_EQ(demo.wait(std::chrono::seconds(200)), 0) << output;
    }
    for (const char* picture : {"cards.png", "cards-overview.png"}) EXPECT_TRUE(fs::exists(dir / picture)) << picture;
    // The second card in front under its subject, the first on the shelf
    // under its own.
    const std::string shelf = tessel::testing::readFile(dir / "cards.txt");
    EXPECT_NE(shelf.find("MFActorItemHeaderView"), std::string::npos) << shelf;
    EXPECT_NE(shelf.find("Quarterly report"), std::string::npos) << "the shelf shows the withdrawn card's title";
    EXPECT_NE(shelf.find("Lunch on Friday"), std::string::npos) << "the card in front shows its subject";

    const fs::path report = root / "restored-cards.txt";
    {
        tessel::testing::HelperProcess quillon("Quillon", {"--dump-cards", report.string()}, root,
                                               tessel::testing::HelperProcess::Output::WithErrors);
        const std::string output = quillon.readRest();
        ASSERT_EQ(quillon.wait(std::chrono::seconds(120)), 0) << output;
    }
    const std::string restored = tessel::testing::readFile(report);
    // Oldest first: the first card was chosen in the overview, so it moved
    // to the top of the shelf and is the one in front after the restart. A
    // purged card is drawn from its saved file; the one in front draws
    // itself (whether its own file was written yet depends on the moment).
    EXPECT_EQ(restored.rfind("0 purged Lunch on Friday snapshot-file=yes\n1 active Quarterly report snapshot-file=", 0), 0u)
        << restored;
    const auto rest = restored.find("shelf-image=");
    ASSERT_NE(rest, std::string::npos) << restored;
    EXPECT_EQ(restored.substr(rest),
              "shelf-image=yes\n"
              "purged=3\n"
              "resurrected Lunch on Friday\n"
              "resurrected Quarterly report\n"
              "resurrected Third card\n");
    // Only the cards' own snapshot files are kept.
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(root / "Library/Mail/SceneThumbnailCache", ec)) {
        EXPECT_EQ(entry.path().extension(), ".png");
        ++files;
    }
    EXPECT_LE(files, 4u);
}

} // namespace
} // namespace tessel::quillon
