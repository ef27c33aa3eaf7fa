// The screens `./run.sh mail` writes, as a person sees them: drawn by
// quillon_demo from the fixture inbox, twice, and each compared with its
// golden picture in golden/. The two drawings must agree pixel for pixel
// (nothing on a screen depends on the moment or the machine's load); the
// golden within a small tolerance. On a difference the actual picture and a
// diff picture (differing pixels in red) are written to golden-output/ in
// the build and their paths printed. TESSEL_UPDATE_GOLDENS=1 writes the
// actual pictures over the goldens instead, to be looked at before they
// are committed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/paths.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"
#include "platform/touchviews/tv_png_compare.h"

namespace tessel::quillon {
namespace {

namespace fs = std::filesystem;

const char* const kScreens[] = {"first-screen",       "first-screen-swiped", "first-screen-edit", "mailboxes",
                                "mailbox-list",       "conversation",        "message-attachment", "attachment-menu",
                                "move-picker"};
// A channel may differ this much (anti-aliasing of another cairo or
// FreeType build), and this share of the pixels by more.
constexpr int kChannelTolerance = 24;
constexpr double kDifferingShare = 0.002;

void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::fstream::binary | std::fstream::trunc) << bytes;
}

// Runs quillon_demo in a fresh root of its own (its mail library and
// server start empty); the directory of the screens.
fs::path drawScreens(const fs::path& root) {
    // The recents store, where the application loads it from (as run-mail.sh).
    const fs::path framework = root / "System/Library/PrivateFrameworks/LatelyUsed.framework";
    fs::create_directories(framework);
    std::error_code ec;
    fs::create_symlink(paths::binDir() / "LatelyUsed.dylib", framework / "LatelyUsed", ec);
    const fs::path dir = root / "quillon";
    tessel::testing::HelperProcess demo("quillon_demo", {(dir / "first-screen").string()}, root,
                                        tessel::testing::HelperProcess::Output::WithErrors);
    const std::string output = demo.readRest();
    EXPECT_EQ(demo.wait(std::chrono::seconds(220)), 0) << output;
    // The engine keeps off the application's own signals (SIGUSR1 dumps
    // the diagnostics), so it has no handler to take over.
    EXPECT_EQ(output.find("Overriding existing handler for signal"), std::string::npos) << output;
    return dir;
}

// The long conversation's screen: its view tree as checked in, a phone's
// picture at twice the scale, and something drawn in each band a person
// reads: the header with the subject, the two open messages (the newest,
// picked, with its header block, body and footer, and the unread one) and
// the three collapsed rows below them.
void checkConversationScreen(const fs::path& dir, bool update) {
    const std::string tree = tessel::testing::readFile(dir / "conversation.txt");
    ASSERT_FALSE(tree.empty());
    const fs::path golden = fs::path(QUILLON_GOLDEN_DIR) / "conversation.txt";
    if (update) {
        writeFile(golden, tree);
    } else {
        EXPECT_EQ(tree, tessel::testing::readFile(golden)) << "the conversation's view tree differs from " << golden.string();
    }
    for (const char* part : {"text=\"Team offsite in March\"", "text=\"5 messages\"", "MFCollapsedMessageCell",
                             "contact=kim@example.com", "MFConversationItemHeaderBlock", "text=\"To: Dana Fischer\"",
                             "text=\"Details\"", "MFConversationItemFooterView",
                             // The quoted sender by name, and the signed sender's atom wearing its status.
                             "text=\"See More from Dana Fischer\"", "text=\"Kim Lee ["})
        EXPECT_NE(tree.find(part), std::string::npos) << part;
    // The same screen as SVG, a phone's size in points, with its texts.
    const std::string svg = tessel::testing::readFile(dir / "conversation.svg");
    EXPECT_EQ(svg.rfind("<svg", 0), 0u);
    EXPECT_NE(svg.find("width=\"390\" height=\"844\""), std::string::npos);
    // (The see-more title is drawn in two segments, its bold words first.)
    for (const char* text : {"Team offsite in March", "5 messages", "Details", ">See More<", "> from Dana Fischer<"})
        EXPECT_NE(svg.find(text), std::string::npos) << text;
    const std::string png = tessel::testing::readFile(dir / "conversation.png");
    const auto size = tv::TVComparePNG(png, png, 0);
    EXPECT_EQ(size.width, 780);
    EXPECT_EQ(size.height, 1688);
    // Bands in points (the picture is drawn at twice the scale).
    struct Band {
        const char* what;
        int top, bottom;
    } const bands[] = {{"the header", 55, 110},
                       {"the newest message's header block", 128, 178},
                       {"the newest message's body", 190, 270},
                       {"the newest message's footer", 303, 323},
                       {"the unread message", 330, 520},
                       {"the first collapsed row", 545, 600},
                       {"the second collapsed row", 615, 670},
                       {"the third collapsed row", 685, 740}};
    for (const auto& band : bands)
        EXPECT_GT(tv::TVPNGInkInRows(png, band.top * 2, band.bottom * 2, 24), 500) << band.what;
}

// The Archive's message and what a person does with it: its body drawn by
// the web engine, with the picture it names by content ID and the attached
// PDF's element (name and size) below it; the PDF's menu after a long press
// on it, with the application's activities; Move on the message in the
// Archive's list, which brings the picker of the account's mailboxes with
// the Archive, where the message is, disabled. Each in this order in its
// view tree; what is drawn is the golden pictures' to check.
void checkAttachmentAndMoveScreens(const fs::path& dir) {
    struct Screen {
        const char* name;
        std::vector<std::string> rows;
    } const screens[] = {
        {"message-attachment",
         {"MFExpandedMessageCell", "MFMessageBodyPictureView", "MFConversationItemHeaderBlock", "text=\"Rui Costa\"",
          "text=\"Lisbon trip: the harbour and the itinerary\"", "text=\"< Archive | \""}},
        {"attachment-menu",
         {"MFExpandedMessageCell", "text=\"itinerary.pdf\"", "text=\"Quick Look\"", "text=\"Markup\"",
          "text=\"Assign to Contact\"", "text=\"Print\"", "text=\"Copy\""}},
        {"move-picker",
         {"text=\"Inbox\"", "text=\"Drafts\"", "text=\"Sent\"", "text=\"Junk\"", "text=\"Trash\"", "text=\"Archive\"",
          "text=\"Projects\"", "TransferMailboxPickerPalette", "Rui Costa", "text=\"Lisbon trip: the harbour and the itinerary\""}},
    };
    for (const auto& screen : screens) {
        SCOPED_TRACE(screen.name);
        const std::string tree = tessel::testing::readFile(dir / (std::string(screen.name) + ".txt"));
        size_t at = 0;
        for (const auto& row : screen.rows) {
            const size_t found = tree.find(row, at);
            EXPECT_NE(found, std::string::npos) << row << " (after offset " << at << ")\n" << tree;
            if (found != std::string::npos) at = found + row.size();
        }
    }
}

// The screens past the application's first picture run, in both runs: the
// message the application sent through Postfix, arrived as the inbox's
// newest row; the hub's banner of the VIP's message (notification.txt
// kept beside it); the list the watch companion handed the paired watch.
// The banner and the watch's list are the same in both runs; the inbox
// shows the sent message's time.
void checkRoadScreens(const fs::path& first, const fs::path& second) {
    struct Screen {
        const char* name;
        std::vector<std::string> rows; // in this order in the view tree
    } const screens[] = {
        // The list's top row (rows are in the tree as the table keeps them,
        // not top to bottom), then the bar above the list.
        {"sent-arrived",
         {"MailboxContentViewCell frame={{0, 0}, {390, 90}}", "text=\"tester@example.com\"",
          "text=\"Minutes of Monday's meeting\"", "text=\"The minutes of Monday's meeting are below.",
          "text=\"< Mailboxes | Inbox\""}},
        {"notification-banner",
         {"image=InboxMbox", "text=\"now\"", "text=\"Dana Partner\"", "text=\"Lunch on Friday?\"",
          "text=\"Shall we meet at the corner place at noon? I booked a table for two.\""}},
        {"watch-list",
         {"text=\"Inbox\"", "text=\"Dana Partner\"", "text=\"Lunch on Friday?\"", "text=\"tester@example.com\"",
          "text=\"Minutes of Monday's meeting\""}},
    };
    for (const auto& screen : screens) {
        SCOPED_TRACE(screen.name);
        for (const fs::path& dir : {first, second}) {
            const std::string tree = tessel::testing::readFile(dir / (std::string(screen.name) + ".txt"));
            size_t at = 0;
            for (const auto& row : screen.rows) {
                const size_t found = tree.find(row, at);
                EXPECT_NE(found, std::string::npos) << row << " (after offset " << at << ") in " << dir.string() << "\n"
                                                    << tree;
                if (found != std::string::npos) at = found + row.size();
            }
            const auto png = tv::TVComparePNG(tessel::testing::readFile(dir / (std::string(screen.name) + ".png")),
                                              tessel::testing::readFile(dir / (std::string(screen.name) + ".png")), 0);
            EXPECT_TRUE(png.readable) << dir.string();
        }
    }
    for (const char* same : {"notification-banner.txt", "watch-list.txt"})
        EXPECT_EQ(tessel::testing::readFile(first / same), tessel::testing::readFile(second / same)) << same;
    const std::string text = tessel::testing::readFile(first / "notification.txt");
    EXPECT_NE(text.find("subject: Lunch on Friday?\n"), std::string::npos) << text;
}

TEST(QuillonScreensTest, TheScreensLookAsTheirGoldenPictures) {
    // Dates are local: every machine draws them in one zone.
    setenv("TZ", "UTC", 1);
    // The servers' unprivileged processes pass through the test's root to
    // the roots below it.
    fs::permissions(tessel::testing::testRoot(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const fs::path first = drawScreens(tessel::testing::testRoot() / "first");
    const fs::path second = drawScreens(tessel::testing::testRoot() / "second");
    // The account's mailbox list goes back to the account list, not to a
    // picker of its own title.
    const std::string list = tessel::testing::readFile(first / "mailbox-list.txt");
    EXPECT_NE(list.find("TVNavigationBar frame={{0, 47}, {390, 96}} text=\"< Accounts | Mailboxes\""), std::string::npos)
        << list;
    const bool update = std::getenv("TESSEL_UPDATE_GOLDENS") != nullptr;
    for (const char* screen : kScreens) {
        SCOPED_TRACE(screen);
        const std::string name = std::string(screen) + ".png";
        const std::string actual = tessel::testing::readFile(first / name);
        ASSERT_FALSE(actual.empty());
        const fs::path out = paths::binDir().parent_path() / "golden-output";
        const auto again = tv::TVComparePNG(tessel::testing::readFile(second / name), actual, 0);
        EXPECT_TRUE(again.sameSize);
        EXPECT_EQ(again.differing, 0) << "the screen changed between two drawings: "
                                      << (out / (std::string(screen) + "-again-diff.png")).string();
        if (again.differing != 0) writeFile(out / (std::string(screen) + "-again-diff.png"), again.diffPng);
        const fs::path golden = fs::path(QUILLON_GOLDEN_DIR) / name;
        if (update) {
            writeFile(golden, actual);
            continue;
        }
        const auto c = tv::TVComparePNG(actual, tessel::testing::readFile(golden), kChannelTolerance);
        const bool same = c.readable && c.sameSize && c.differingFraction <= kDifferingShare;
        if (!same) {
            writeFile(out / name, actual);
            if (!c.diffPng.empty()) writeFile(out / (std::string(screen) + "-diff.png"), c.diffPng);
        }
        EXPECT_TRUE(same) << c.differing << " pixels differ from " << golden.string() << " (readable " << c.readable
                          << ", same size " << c.sameSize << "); actual " << (out / name).string() << ", diff "
                          << (out / (std::string(screen) + "-diff.png")).string();
    }
    ASSERT_NO_FATAL_FAILURE(checkConversationScreen(first, update));
    checkAttachmentAndMoveScreens(first);
    checkRoadScreens(first, second);
}

} // namespace
} // namespace tessel::quillon
