/*
 * Exercises previews, print renderers, the share sheet and the photo library with files written to
 * a scratch directory. The fixture makes the files and hands out their URLs, Named plays an
 * application's own activity, and Presenter is a delegate with a visible window, so that sheets
 * are really presented and dismissed. Many checks compare whole lists of titles in order, so
 * adding, renaming or moving a platform activity changes the expected lists here.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/paths.h"
#include "platform/photolibrary/ph_photo_library.h"
#include "platform/previewpane/pv_preview_controller.h"
#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_dump.h"
#include "platform/touchviews/tv_popover_presentation_controller.h"

using namespace tessel;
using namespace tessel::tv;

namespace {

// A 1x1 PNG.
const unsigned char kPNG[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00,
    0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff,
    0x89, 0x99, 0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// Starts each test with an empty directory, an empty photo library and access granted, and undoes
// all three afterwards. The set-up clears the places as well, because a run that was cut short
// never reaches its tear-down. Without the cleared library the asset counts below would include
// photos saved by an earlier test.
class SharedFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = paths::resolve("previewpane-tests");
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        std::filesystem::remove_all(photos::PHPhotoLibraryDirectory());
        photos::PHPhotoLibrarySetAuthorizationStatus(photos::PHAuthorizationStatus::Authorized);
    }
    void TearDown() override {
        std::filesystem::remove_all(dir_);
        std::filesystem::remove_all(photos::PHPhotoLibraryDirectory());
        photos::PHPhotoLibrarySetAuthorizationStatus(photos::PHAuthorizationStatus::NotDetermined);
    }
    std::string file(const std::string& name, const std::string& bytes) {
        auto p = dir_ / name;
        // The stream is a temporary, closed at the end of this statement, so the bytes are written
        // out before the URL is handed on. Binary mode keeps them unchanged; a file of the same
        // name is replaced.
        std::ofstream(p, std::fstream::binary) << bytes;
        return "file://" + p.string();
    }
    // Built from a pair of iterators, because the image holds zero bytes at which a C string would
    // end.
    std::string png(const std::string& name) { return file(name, std::string(std::begin(kPNG), std::end(kPNG))); }
    std::filesystem::path dir_;
};

// An activity whose type is also its title, so the lists of titles below show directly where it
// was placed. The second argument names the activity it wants to stand before; nullopt gives no
// hint. The clean-ups are counted to check both that they happen and when.
class Named : public TVActivity {
public:
    Named(std::string type, std::optional<std::string> before) : type_(std::move(type)), before_(std::move(before)) {}
    std::string activityType() const override { return type_; }
    std::string activityTitle() const override { return type_; }
    std::optional<std::string> _beforeActivity() const override { return before_; }
    void _cleanup() override { ++cleanups; }
    int cleanups = 0;

private:
    std::string type_;
    std::optional<std::string> before_;
};

// The view controller is the root of a visible window because a presenter that is off screen
// refuses to present. Both members are created by their initializers, which run before the
// constructor's body uses them. The window is 400 by 800, which the position checks of the last
// test rely on.
struct Presenter : TVDocumentInteractionControllerDelegate {
    Presenter() {
        window->setRootViewController(vc);
        window->makeKeyAndVisible();
    }
    std::shared_ptr<TVWindow> window = std::make_shared<TVWindow>(TVRect{0, 0, 400, 800});
    std::shared_ptr<TVViewController> vc = std::make_shared<TVViewController>();
    // Copied out each time a sheet is built, so a test may fill it after the delegate has been
    // set.
    std::vector<TVActivityPtr> extra;
    std::shared_ptr<TVViewController> documentInteractionControllerViewControllerForPreview(
        TVDocumentInteractionController&) override {
        return vc;
    }
    std::vector<TVActivityPtr> additionalActivitiesForDocumentInteractionController(
        TVDocumentInteractionController&) override {
        return extra;
    }
    std::vector<std::string> excludedActivityTypesForDocumentInteractionController(
        TVDocumentInteractionController&) override {
        // These two are left out of each sheet opened through the delegate, which is why the
        // document tests expect no "Copy", while sheets built directly still list it.
        return {TVActivityTypeCopyToPasteboard, TVActivityTypeMarkupAsPDF};
    }
};

} // namespace

TEST_F(SharedFiles, TheSheetPlacesActivitiesByTheirHints) {
    auto a = std::make_shared<Named>("app.a", TVActivityTypeAssignToContact);
    auto b = std::make_shared<Named>("app.b", "app.a"); // before another application activity
    auto c = std::make_shared<Named>("app.c", std::nullopt);
    auto d = std::make_shared<Named>("app.d", "no.such.type");
    // The activities are handed over as b, a, c, d. The one without a hint and the one whose hint
    // matches nothing come first, in the order given. app.a goes right before "Assign to Contact",
    // and app.b right before app.a, although app.b was handed over first and its target is itself
    // an application activity.
    TVActivityViewController sheet({TVActivityItem::url(png("a.png"))}, {b, a, c, d});
    sheet.setExcludedActivityTypes({TVActivityTypeMarkupAsPDF});
    EXPECT_EQ(sheet.activityTitles(), (std::vector<std::string>{"app.c", "app.d", "Save to Photos", "app.b", "app.a",
                                                                "Assign to Contact", "Print", "Copy"}));
    // Without an image or video the platform's save does not offer itself.
    TVActivityViewController text({TVActivityItem::text("hello")}, {});
    // In the sheet above "Save to Photos" stood ahead of this title, so finding this one in front
    // shows that the save is missing.
    EXPECT_EQ(text.activityTitles().front(), "Assign to Contact");
}

TEST_F(SharedFiles, PerformingReportsToTheCompletionThenCleansUp) {
    auto a = std::make_shared<Named>("app.a", std::nullopt);
    auto sheet = std::make_shared<TVActivityViewController>(TVActivityItems{TVActivityItem::url(png("a.png"))},
                                                            std::vector<TVActivityPtr>{a});
    std::vector<std::string> finished;
    sheet->setCompletionWithItemsHandler([&](const std::string& type, bool completed, const TVActivityItems&) {
        finished.push_back(type + (completed ? ":done" : ":cancelled"));
        // Checked inside the report itself, as afterwards the count is 1 in either order.
        if (type == "app.a") EXPECT_EQ(a->cleanups, 0); // clean-up comes after the report
    });
    EXPECT_TRUE(sheet->performActivityOfType("app.a"));
    EXPECT_EQ(a->cleanups, 1);
    EXPECT_TRUE(sheet->performActivityOfType(TVActivityTypeSaveToCameraRoll));
    // An unknown type is refused without a report: the list below has two entries for three calls.
    EXPECT_FALSE(sheet->performActivityOfType("app.none"));
    EXPECT_EQ(finished, (std::vector<std::string>{"app.a:done", std::string(TVActivityTypeSaveToCameraRoll) + ":done"}));
    ASSERT_EQ(photos::PHPhotoLibraryAssets().size(), 1u);
    // The library gives the asset a name of its own and keeps the extension; the file handed over
    // was "a.png".
    EXPECT_EQ(photos::PHPhotoLibraryAssets()[0].filename(), "IMG_1.png");
}

TEST_F(SharedFiles, ThePhotoLibraryTakesImagesAndVideosOnly) {
    std::string error;
    EXPECT_FALSE(photos::PHSaveAssetWithURL(file("notes.txt", "hello"), &error));
    EXPECT_FALSE(error.empty());
    // The extension and the first four bytes are those of a PNG, but the rest of the signature is
    // not, so neither is enough to be accepted.
    EXPECT_FALSE(photos::PHSaveAssetWithURL(file("fake.png", "\x89PNG but not really"), &error));
    EXPECT_FALSE(photos::PHSaveAssetWithURL("file:///no/such/file.png", &error));
    // The length 16 is passed because the data starts with zero bytes, which would otherwise end
    // the string at once: 4 bytes of size and 12 of text. The literal is split after \x18 because
    // the "f" that follows is a hex digit and would be read as part of the escape.
    EXPECT_TRUE(photos::PHSaveAssetWithURL(file("clip.mp4", std::string("\0\0\0\x18" "ftypmp42rest", 16)), &error)) << error;
    photos::PHPhotoLibrarySetAuthorizationStatus(photos::PHAuthorizationStatus::Denied);
    // The same kind of image is accepted in another test, so the refusal here comes from the
    // denied access. The single asset counted next is the clip saved before.
    EXPECT_FALSE(photos::PHSaveAssetWithURL(png("b.png"), &error));
    EXPECT_EQ(photos::PHPhotoLibraryAssets().size(), 1u);
}

TEST_F(SharedFiles, PreviewsAndPrintRenderersByKindOfFile) {
    struct Case {
        const char* name;
        bool preview, print;
    } cases[] = {{"a.pdf", true, true}, {"a.png", true, true}, {"a.vcf", true, false},
                 {"a.ics", true, false}, {"a.zip", false, false}, {"a.bin", false, false}};
    for (const auto& c : cases) {
        // Each file holds just "x", so the differing answers come from the names alone. The vcf
        // and ics rows are kinds with a preview but no print renderer.
        const auto url = file(c.name, "x");
        EXPECT_EQ(PVCanPreviewItemAtURL(url), c.preview) << c.name;
        EXPECT_EQ(PVPrintPageRendererForItemAtURL(url) != nullptr, c.print) << c.name;
    }
    // The extension would do, but the file does not exist.
    EXPECT_FALSE(PVCanPreviewItemAtURL("file:///no/such.pdf"));
}

TEST_F(SharedFiles, TheDocumentControllerPreviewsOrOpensTheSheet) {
    EXPECT_EQ(TVDocumentInteractionController::interactionControllerWithURL("x-attach://1/2"), nullptr);
    auto presenter = std::make_shared<Presenter>();
    auto pdf = TVDocumentInteractionController::interactionControllerWithURL(file("report.pdf", "%PDF-1.4"));
    ASSERT_TRUE(pdf);
    EXPECT_EQ(pdf->name(), "report.pdf");
    EXPECT_FALSE(pdf->presentPreviewAnimated(false)); // no delegate to present from
    pdf->setDelegate(presenter);
    EXPECT_TRUE(pdf->presentPreviewAnimated(false));
    EXPECT_EQ(presenter->vc->presentedViewController(), pdf->previewController());
    // Frees the presenter. It refuses while it shows something, so the sheet further down would
    // not appear if the preview stayed.
    presenter->vc->dismissViewControllerAnimatedCompletion(false);

    auto zip = TVDocumentInteractionController::interactionControllerWithURL(file("a.zip", "PK"));
    zip->setDelegate(presenter);
    // The file exists and a delegate is set, so what refuses here is the kind; the same file can
    // still be shared below.
    EXPECT_FALSE(zip->presentPreviewAnimated(false));
    presenter->extra = {std::make_shared<Named>("app.a", std::nullopt)};
    auto anchor = std::make_shared<TVView>(TVRect{0, 0, 100, 100});
    EXPECT_TRUE(zip->presentOptionsMenuFromRectInViewAnimated({1, 2, 3, 4}, anchor, false));
    ASSERT_TRUE(zip->optionsMenu());
    // A zip is no image or video, so "Save to Photos" is missing, and the delegate's exclusions
    // take "Copy" away. The delegate's own activity has no hint and comes first.
    EXPECT_EQ(zip->optionsMenu()->activityTitles(), (std::vector<std::string>{"app.a", "Assign to Contact", "Print"}));
    // The popover points where the caller asked.
    EXPECT_EQ(zip->optionsMenu()->popoverPresentationController()->sourceView(), anchor);
    EXPECT_EQ(zip->optionsMenu()->popoverPresentationController()->sourceRect(), (TVRect{1, 2, 3, 4}));
    // While the presenter shows the first sheet a second one is not shown,
    // and the caller hears so.
    auto other = TVDocumentInteractionController::interactionControllerWithURL(file("b.zip", "PK"));
    // Both controllers share one presenter, which is what makes it busy for the second.
    other->setDelegate(presenter);
    EXPECT_FALSE(other->presentOptionsMenuFromRectInViewAnimated({}, anchor, false));
    // The sheet is remembered after a successful presentation, so a refused first call leaves
    // nothing here.
    EXPECT_EQ(other->optionsMenu(), nullptr);
}

// Goes through the three states a dismissal can meet: no sheet yet, the sheet on screen, and
// another view controller in the place where the sheet was. In the first and last the call must
// change nothing.
TEST_F(SharedFiles, DismissingTheMenuTakesOffOnlyTheSheetItPresented) {
    auto presenter = std::make_shared<Presenter>();
    presenter->extra = {std::make_shared<Named>("app.a", std::nullopt)};
    auto zip = TVDocumentInteractionController::interactionControllerWithURL(file("a.zip", "PK"));
    zip->setDelegate(presenter);
    zip->dismissMenuAnimated(false); // nothing presented yet
    ASSERT_TRUE(zip->presentOptionsMenuFromRectInViewAnimated({1, 2, 3, 4}, presenter->vc->view(), false));
    zip->dismissMenuAnimated(false);
    EXPECT_EQ(presenter->vc->presentedViewController(), nullptr);
    auto shown = std::make_shared<TVViewController>();
    presenter->vc->presentViewControllerAnimatedCompletion(shown, false);
    // The sheet was taken off above, so the controller must not reach the presenter through it and
    // close the unrelated view controller.
    zip->dismissMenuAnimated(false);
    EXPECT_EQ(presenter->vc->presentedViewController(), shown);
}

// The buttons of a view, depth first.
void collectButtons(const TVView& view, std::vector<std::shared_ptr<TVButton>>& out) {
    for (const auto& sub : view.subviews()) {
        // A button is added before its own subviews are searched, and siblings keep their order.
        // The last test relies on this when it takes the front and back entries as the first and
        // last rows.
        if (auto b = std::dynamic_pointer_cast<TVButton>(sub)) out.push_back(b);
        collectButtons(*sub, out);
    }
}

TEST_F(SharedFiles, TheSheetShowsTheFilesNameAndARowAnActivityThatATapPicks) {
    auto presenter = std::make_shared<Presenter>();
    auto a = std::make_shared<Named>("app.a", std::nullopt);
    auto sheet = std::make_shared<TVActivityViewController>(TVActivityItems{TVActivityItem::url(png("a.png"))},
                                                            std::vector<TVActivityPtr>{a});
    std::vector<std::string> finished;
    sheet->setCompletionWithItemsHandler([&](const std::string& type, bool, const TVActivityItems&) { finished.push_back(type); });
    presenter->vc->presentViewControllerAnimatedCompletion(sheet, false);
    // Lays the window out before it is dumped, so the text and positions read below are those of a
    // finished layout.
    presenter->window->layoutIfNeeded();
    // On screen: the name, then the rows in the sheet's order.
    const std::string tree = TVViewTreeDump(*presenter->window);
    size_t at = 0;
    for (const std::string& text : {std::string("a.png"), std::string("app.a"), std::string("Save to Photos"),
                                    std::string("Assign to Contact"), std::string("Print"), std::string("Copy")}) {
        // Each search starts where the previous text was found, so a title that is present but out
        // of order fails. The closing quote makes the whole text match: "Print" is not satisfied
        // by a longer title that begins with it.
        const size_t found = tree.find("text=\"" + text + "\"", at);
        // Stops the test at once, since npos must not become the start of the next search.
        ASSERT_NE(found, std::string::npos) << text << "\n" << tree;
        at = found;
    }
    // The sheet sits at the foot of the window, inside it.
    std::vector<std::shared_ptr<TVButton>> rows;
    collectButtons(*sheet->view(), rows);
    // Equal counts mean that the sheet's buttons are its rows and nothing else, one for each
    // activity.
    ASSERT_EQ(rows.size(), sheet->activities().size());
    // The bounds are in the button's own coordinates and have to be converted before they can be
    // compared with the window's height. In the window of 800 the last row must start below the
    // middle, 400, and end no lower than the edge.
    const auto last = rows.back()->convertRectToView(rows.back()->bounds(), presenter->window.get());
    EXPECT_GT(last.minY(), 400);
    EXPECT_LE(last.maxY(), 800);
    // A tap on the first row takes the sheet off and does its activity.
    rows.front()->sendActionsForControlEvents(TVControlEventTouchUpInside);
    EXPECT_EQ(presenter->vc->presentedViewController(), nullptr);
    // One entry shows that the tap picked the first row's activity and that closing the sheet
    // added no second report.
    EXPECT_EQ(finished, (std::vector<std::string>{"app.a"}));
}
