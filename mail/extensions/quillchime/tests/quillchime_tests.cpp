// Quillchime as the notification host runs it: the message a notification
// names, the margins and the reply it takes, and the panel it shows with a
// real Quillon over the fixture mail and with no application at all.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "mail/extensions/common/tests/extension_test_support.h"
#include "mail/extensions/quillchime/mf_notification_view_controller.h"
#include "platform/base/paths.h"
#include "platform/foundation/gnd_secure_coding.h"
#include "platform/postdesk/postdesk.h"
#include "platform/primlib/plist.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"
#include "platform/touchviews/tv_bitmap_image.h"
#include "platform/touchviews/tv_png_compare.h"

namespace tessel::quillon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The fixture mail holds the first of these messages; the second is an id it does not have, used
// to provoke the application's own error.
constexpr const char* kFixtureMessage = "x-corvex-mail://message/1";
constexpr const char* kUnknownMessage = "x-corvex-mail://message/999999";

// The extension program and this test program (which runs controllers of
// its own) hold the mail-services entitlement.
void entitle() {
    testing::entitleToMailServices({paths::program("Quillchime"), "/proc/self/exe"});
}

// Builds a new-mail notification. Without a reference the key is left out, not set to an empty
// value, while the account key is there in both cases, so userInfo is never empty.
acp::ACPNotification notification(std::string identifier, std::optional<std::string> reference) {
    acp::ACPNotification n;
    n.request.identifier = std::move(identifier);
    n.request.content.title = "Ann";
    n.request.content.categoryIdentifier = "mail-message";
    n.request.content.userInfo = prim::Dictionary::make();
    if (reference) n.request.content.userInfo->set(MFMailBulletinContextMessageReference, *reference);
    n.request.content.userInfo->set(MFMailBulletinContextAccountReference, "account-1");
    return n;
}

// One step of the host's request: the notification in the dictionary form the host hands to the
// extension. rotate() below makes the other kind of step.
prim::Ref<prim::Dictionary> receive(const acp::ACPNotification& n) {
    return prim::dict({{"notification", acp::ACPNotificationDictionary(n)}});
}
prim::Ref<prim::Dictionary> rotate(double width, double height) {
    return prim::dict({{"rotateToWidth", width}, {"rotateToHeight", height}});
}

// What the host recorded after one step: the size the panel asked for, whether it was still
// loading, the texts and view tree shown, and the bytes of its picture.
struct Step {
    double preferredWidth = 0, preferredHeight = 0;
    bool loading = false;
    std::vector<std::string> texts;
    std::string tree;
    std::string png;
};

// A file that cannot be opened reads as an empty text, so a missing log shows up in the caller's
// own expectation.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ifstream::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Has to match the localized text behind the controller's MESSAGE_CAUSED_PROBLEM key.
std::string errorText() { return "This message could not be shown."; }

// Runs the host over `steps` on a screen of `screen` and reads its record.
std::vector<Step> host(const std::string& name, tv::TVSize screen, std::vector<prim::Ref<prim::Dictionary>> steps) {
    const fs::path dir = paths::resolve("alertcenterpanels/" + name);
    // Clears what an earlier run left, so that an old result.plist cannot pass for this run's
    // record.
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto list = prim::Array::make();
    for (const auto& s : steps) list->append(s);
    // The request carries the screen size, which decides the controller's height limit, and the
    // steps, which the host takes in order.
    auto request = prim::dict({{"screenWidth", screen.width}, {"screenHeight", screen.height}, {"steps", list},
                               {"stepTimeLimit", 150}});
    EXPECT_TRUE(prim::writePlistFile(dir / "request.plist", *request, prim::PlistFormat::XML).ok());
    // Runs the real extension program with the request and an output directory as its arguments;
    // errors are captured too, so a failed run can show them.
    tessel::testing::HelperProcess panel("Quillchime", {(dir / "request.plist").string(), (dir / "out").string()},
                                 std::nullopt, tessel::testing::HelperProcess::Output::WithErrors);
    const int status = panel.wait(std::chrono::milliseconds(600s));
    EXPECT_EQ(status, 0) << panel.readRest();
    std::vector<Step> out;
    auto record = prim::readPlistFile(dir / "out/result.plist");
    // Without a record the result is empty. Callers therefore assert the number of steps before
    // they index into them.
    if (!record) {
        ADD_FAILURE() << "no record";
        return out;
    }
    auto recorded = prim::cast<prim::Dictionary>(record.value())->getArray("steps");
    for (size_t i = 0; recorded && i < recorded->size(); ++i) {
        auto d = recorded->get<prim::Dictionary>(i);
        Step s;
        s.preferredWidth = d->getDouble("preferredWidth").value_or(-1);
        s.preferredHeight = d->getDouble("preferredHeight").value_or(-1);
        s.loading = d->getBool("loading").value_or(true);
        if (auto texts = d->getArray("texts"))
            for (size_t t = 0; t < texts->size(); ++t) s.texts.push_back(texts->get<prim::String>(t)->value());
        s.tree = d->getString("tree").value_or("");
        s.png = readFile(dir / "out" / d->getString("png").value_or(""));
        out.push_back(std::move(s));
    }
    return out;
}

// Compares whole texts; a label that merely contains the text does not count.
bool shows(const Step& s, const std::string& text) {
    return std::find(s.texts.begin(), s.texts.end(), text) != s.texts.end();
}

// ---- Tables ----------------------------------------------------------------------

TEST(QuillchimeMarginsTest, AnySideOfZeroGivesSixteenAllRound) {
    using tv::TVUserInterfaceLayoutDirection;
    struct Case {
        tv::TVEdgeInsets system;
        TVUserInterfaceLayoutDirection direction;
        tv::TVEdgeInsets expected;
        bool corrected;
    };
    // System margins are top, left, bottom, right; the expected ones read top, leading, bottom,
    // trailing. In a right-to-left layout {8, 10, 8, 20} thus becomes {8, 20, 8, 10}, while a zero
    // on any side replaces all four with 16.
    const Case cases[] = {
        {{0, 16, 0, 16}, TVUserInterfaceLayoutDirection::LeftToRight, {16, 16, 16, 16}, true},
        {{8, 10, 8, 20}, TVUserInterfaceLayoutDirection::LeftToRight, {8, 10, 8, 20}, false},
        // Leading is the right side in a right-to-left layout.
        {{8, 10, 8, 20}, TVUserInterfaceLayoutDirection::RightToLeft, {8, 20, 8, 10}, false},
        {{8, 0, 8, 20}, TVUserInterfaceLayoutDirection::RightToLeft, {16, 16, 16, 16}, true},
        {{8, 10, 0, 20}, TVUserInterfaceLayoutDirection::LeftToRight, {16, 16, 16, 16}, true},
    };
    for (const auto& c : cases) {
        // Starts as the opposite of the expected value, so the test also fails if the function
        // leaves the flag unwritten.
        bool corrected = !c.corrected;
        EXPECT_EQ(MFSnapshotMargins(c.system, c.direction, &corrected), c.expected) << MFStringFromEdgeInsets(c.system);
        EXPECT_EQ(corrected, c.corrected) << MFStringFromEdgeInsets(c.system);
    }
}

TEST(QuillchimeReferenceTest, TheReferenceElseTheRequestIdentifier) {
    struct Case {
        const char* name;
        acp::ACPNotification notification;
        std::optional<std::string> expected;
    };
    auto notText = notification("x-corvex-mail://message/5", std::nullopt);
    // Puts a number where a text belongs. The reference must then be passed over and the
    // identifier, a message URL in this case, used instead.
    notText.request.content.userInfo->set(MFMailBulletinContextMessageReference, 7);
    const Case cases[] = {
        {"reference", notification("req-1", std::string(kFixtureMessage)), std::string(kFixtureMessage)},
        {"no reference", notification("x-corvex-mail://message/2", std::nullopt), std::string("x-corvex-mail://message/2")},
        {"reference not a text", notText, std::string("x-corvex-mail://message/5")},
    };
    for (const auto& c : cases) EXPECT_EQ(MFMessageReferenceURLForNotification(c.notification), c.expected) << c.name;
}

// A blank white picture drawn at scale 1, so the sizes given are the PNG's pixels.
std::vector<uint8_t> pngOfSize(double width, double height) {
    tv::TVView view({0, 0, width, height});
    view.setBackgroundColor(tv::TVColor::whiteColor());
    auto png = tv::TVBitmapPNGData(*tv::TVBitmapImageOfView(view, 1));
    return std::vector<uint8_t>(png.begin(), png.end());
}

// The scale follows from the width asked for: 100 by 60 pixels for a width of 50 is scale 2, hence
// an image of 50 by 30. Ten pixels for a width of 400 are refused. An error the application sent
// keeps its own domain; every other unusable reply gets MFSnapshotReplyErrorDomain.
TEST(QuillchimeReplyTest, OnlyAPictureOfTheWidthAskedForIsTaken) {
    auto quillonError = prim::makeError("MFMessageErrorDomain", 1, "message URL'x' or message '(null)' is not valid");
    struct Case {
        const char* name;
        hopwire::Arguments reply;
        double width;
        // Holds the expected size for a reply that is taken and nothing for a refused one; only in
        // the second case is domain compared.
        std::optional<tv::TVSize> image;
        const char* domain;
    };
    const Case cases[] = {
        {"a picture at scale 2", {prim::Data::make(pngOfSize(100, 60)), nullptr}, 50, tv::TVSize{50, 30}, nullptr},
        {"the application's error", {nullptr, gnd::GndErrorValue::make(quillonError)}, 50, std::nullopt,
         "MFMessageErrorDomain"},
        {"nothing", {}, 50, std::nullopt, MFSnapshotReplyErrorDomain},
        {"a text", {prim::String::make("png"), nullptr}, 50, std::nullopt, MFSnapshotReplyErrorDomain},
        {"bytes that are no PNG", {prim::Data::make(std::vector<uint8_t>{1, 2, 3}), nullptr}, 50, std::nullopt,
         MFSnapshotReplyErrorDomain},
        {"a picture far narrower than asked", {prim::Data::make(pngOfSize(10, 10)), nullptr}, 400, std::nullopt,
         MFSnapshotReplyErrorDomain},
        {"an error that is not one", {nullptr, prim::String::make("bad")}, 50, std::nullopt, MFSnapshotReplyErrorDomain},
    };
    for (const auto& c : cases) {
        auto image = MFSnapshotImageFromReply(c.reply, c.width);
        // Must stop the test on a mismatch, because the lines below read the image or the error
        // according to which one is present.
        ASSERT_EQ(static_cast<bool>(image), c.image.has_value()) << c.name;
        if (image) EXPECT_EQ((*image)->size(), *c.image) << c.name;
        else EXPECT_EQ(image.error()->domain(), c.domain) << c.name;
    }
}

// ---- Without the application ----------------------------------------------------

class QuillchimeWithoutQuillonTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(entitle()); }
};

// The first notification fails for want of an application. The second finds the error already
// recorded, sends no request and must leave the panel as it was, with the text shown and the
// loading view gone.
TEST_F(QuillchimeWithoutQuillonTest, TheErrorTextShowsAndNothingHangs) {
    const auto started = std::chrono::steady_clock::now();
    auto steps = host("absent", {390, 844},
                      {receive(notification("req-1", std::string(kFixtureMessage))),
                       receive(notification("req-2", std::string(kFixtureMessage)))});
    ASSERT_EQ(steps.size(), 2u);
    for (const auto& s : steps) {
        EXPECT_TRUE(shows(s, errorText())) << s.tree;
        EXPECT_FALSE(s.loading);
        // No picture was made, so displayScreenshotView never asked for a height.
        EXPECT_EQ(s.preferredHeight, 0);
        EXPECT_EQ(s.tree.find("MFMessageContentLoadingView"), std::string::npos) << s.tree;
    }
    // Bounds the whole run, well below the 600 seconds host() would wait, so an extension that
    // sits waiting for an answer fails here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
    // The failure is in the extension's log; why is a private value there,
    // shown only where private values are.
    const std::string logged = readFile(paths::resolve("var/log/Quillchime.log"));
    EXPECT_NE(logged.find("NotificationContentExtension"), std::string::npos) << logged;
    EXPECT_NE(logged.find("<private>"), std::string::npos) << logged;
    // The error's domain must not appear in plain text; the line above shows that a marker stands
    // where private values were.
    EXPECT_EQ(logged.find(postdesk::PDClientErrorDomain), std::string::npos) << logged;
}

// ---- With the application --------------------------------------------------------

class QuillchimeWithQuillonTest : public testing::WithRunningQuillon {
protected:
    void SetUp() override {
        // GoogleTest calls only the override, so the base fixture has to be set up from here.
        testing::WithRunningQuillon::SetUp();
        ASSERT_NO_FATAL_FAILURE(entitle());
    }
};

TEST_F(QuillchimeWithQuillonTest, TheSnapshotShowsCutWithAFadeAndRotationsSwapIt) {
    // A short screen, so that the message is cut at twice its height.
    auto steps = host("shown", {390, 60},
                      {receive(notification("req-1", std::string(kFixtureMessage))), rotate(200, 390), rotate(390, 60),
                       rotate(200, 390)});
    ASSERT_EQ(steps.size(), 4u);
    const auto& first = steps[0];
    EXPECT_FALSE(first.loading);
    EXPECT_TRUE(first.texts.empty() || !shows(first, errorText())) << first.tree;
    EXPECT_EQ(first.preferredWidth, 390);
    // Twice the screen height of 60, the limit set in didReceiveNotification; a picture that
    // reaches it is treated as cut.
    EXPECT_EQ(first.preferredHeight, 120);
    EXPECT_NE(first.tree.find("MFGradientView"), std::string::npos) << first.tree;
    EXPECT_EQ(first.tree.find("MFMessageContentLoadingView"), std::string::npos) << first.tree;
    // The fade leaves the bottom rows white; the message has ink above it.
    auto size = tv::TVPNGDataSize(first.png);
    ASSERT_TRUE(size);
    // 120 units at two pixels each.
    EXPECT_EQ(size->height, 240u);
    // The fade covers the last 50 units, pixel rows 140 to 240, and its middle colour sits at 0.6
    // of that, row 200. Rows 225 to 240 are therefore plain white, while the rows down to 170
    // still reach the part above the fade, where the message shows.
    EXPECT_EQ(tv::TVPNGInkInRows(first.png, 225, 240, 8), 0);
    EXPECT_GT(tv::TVPNGInkInRows(first.png, 0, 170, 8), 0);
    // Each rotation shows the picture of the new width: the first asks for
    // it, the later ones take the one kept.
    EXPECT_EQ(steps[1].preferredWidth, 200);
    EXPECT_EQ(steps[2].preferredWidth, 390);
    EXPECT_EQ(steps[3].preferredWidth, 200);
    for (const auto& s : steps) EXPECT_FALSE(shows(s, errorText())) << s.tree;
}

// The identifier itself is the message's URL here and userInfo has no reference, so a picture can
// only come by way of the fallback.
TEST_F(QuillchimeWithQuillonTest, WithoutTheReferenceTheRequestIdentifierNamesTheMessage) {
    auto steps = host("identifier", {390, 844}, {receive(notification(kFixtureMessage, std::nullopt))});
    ASSERT_EQ(steps.size(), 1u);
    // A height above 0 means a picture was displayed, since the controller asks for 0 when it has
    // none.
    EXPECT_GT(steps[0].preferredHeight, 0) << steps[0].tree;
    EXPECT_FALSE(shows(steps[0], errorText())) << steps[0].tree;
}

// The second notification names a message that exists, yet the text stays and no image view
// appears: with an error recorded, didReceiveNotification does not ask again.
TEST_F(QuillchimeWithQuillonTest, AFailureIsFinalForTheController) {
    auto steps = host("failed", {390, 844},
                      {receive(notification("req-1", std::string(kUnknownMessage))),
                       receive(notification("req-2", std::string(kFixtureMessage)))});
    ASSERT_EQ(steps.size(), 2u);
    for (const auto& s : steps) {
        EXPECT_TRUE(shows(s, errorText())) << s.tree;
        EXPECT_EQ(s.preferredHeight, 0);
        EXPECT_EQ(s.tree.find("TVImageView"), std::string::npos) << s.tree;
    }
}

// In this process, to see which views the rotations show.
TEST_F(QuillchimeWithQuillonTest, LaterRotationsSendNoRequest) {
    auto& screen = tv::TVScreen::mainScreen();
    const auto savedBounds = screen.bounds();
    // Set before the notification arrives, because the height limit is taken from the screen at
    // that moment: 2 * 844 = 1688.
    screen.setBounds({0, 0, 390, 844});
    auto controller = std::make_shared<MFNotificationViewController>();
    // The picture is asked for at the view's width, so this makes the first one 390 wide.
    controller->view()->setFrame({0, 0, 390, 844});
    controller->didReceiveNotification(notification("req-1", std::string(kFixtureMessage)));
    auto settle = [&] {
        // The answer is delivered on the main queue, so the run loop has to turn for it to arrive.
        // Loading also ends when an error is recorded, which is why the error is checked
        // separately after the first settle.
        return runloop::RunLoop::main().runUntil([&] { return !controller->isLoadingContent(); }, 150s);
    };
    ASSERT_TRUE(settle());
    ASSERT_FALSE(controller->error()) << controller->error()->description();
    const auto portrait = controller->currentViewToDisplay();
    ASSERT_TRUE(portrait);
    EXPECT_EQ(controller->minMargins(), (tv::TVEdgeInsets{16, 16, 16, 16}));

    // Plays the host's part in a rotation. The controller hears of the new size while the view
    // still has the old one; were the frame changed first, the widths would be equal and the
    // controller would return without doing anything.
    auto turn = [&](double w, double h) {
        tv::TVViewControllerTransitionCoordinator coordinator(true);
        controller->viewWillTransitionToSizeWithTransitionCoordinator({w, h}, coordinator);
        controller->view()->setFrame({0, 0, w, h});
        coordinator.finish();
        return settle();
    };
    ASSERT_TRUE(turn(844, 390));
    const auto landscape = controller->currentViewToDisplay();
    ASSERT_TRUE(landscape);
    EXPECT_NE(landscape, portrait);
    // The first picture was kept when the second was asked for, which is what makes the later
    // swaps possible.
    EXPECT_EQ(controller->oldViewToDisplay(), portrait);
    EXPECT_EQ(landscape->frame().size.width, 844);
    // From here on the two pictures take turns, and no new one is made.
    ASSERT_TRUE(turn(390, 844));
    // Comparing pointers shows that the same view object came back; a new picture would be a new
    // view.
    EXPECT_EQ(controller->currentViewToDisplay(), portrait);
    EXPECT_EQ(controller->oldViewToDisplay(), landscape);
    // The cross-fade leaves the shown picture opaque and the other one invisible, ready to be
    // faded in at the next turn.
    EXPECT_EQ(portrait->alpha(), 1);
    EXPECT_EQ(landscape->alpha(), 0);
    ASSERT_TRUE(turn(844, 390));
    EXPECT_EQ(controller->currentViewToDisplay(), landscape);
    // The size asked of the host follows the picture shown, also when it came from a swap and not
    // from a request.
    EXPECT_EQ(controller->preferredContentSize().width, 844);
    // The main screen is shared by the whole test program, so its bounds are put back for the
    // tests that follow.
    screen.setBounds(savedBounds);
}

} // namespace
} // namespace tessel::quillon
