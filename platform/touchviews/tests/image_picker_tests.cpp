// The image picker: the library's pictures shown in a grid, a tap on one
// handing it to the delegate, and no camera.
#include "platform/photolibrary/ph_photo_library.h"
#include "platform/touchviews/touchviews_file_image.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_bitmap_image.h"
#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_image_picker_controller.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

namespace tessel::tv {
namespace {

// Remembers what the picker hands over. The count rises even when the original image is missing
// from the info, so a test can tell "not called" from "called without a picture".
class Picked : public TVImagePickerControllerDelegate {
public:
    void imagePickerControllerDidFinishPickingMediaWithInfo(TVImagePickerController&,
                                                            const std::map<std::string, TVImagePtr>& info) override {
        ++picks;
        auto it = info.find(kTVImagePickerControllerOriginalImage);
        image = it == info.end() ? nullptr : it->second;
    }
    int picks = 0;
    TVImagePtr image;
};

class ImagePickerTest : public ::testing::Test {
protected:
    // Authorization is state of the whole process: it is granted here for every test and put back
    // to NotDetermined afterwards, so it does not leak into other suites.
    void SetUp() override { photos::PHPhotoLibrarySetAuthorizationStatus(photos::PHAuthorizationStatus::Authorized); }
    void TearDown() override {
        photos::PHPhotoLibrarySetAuthorizationStatus(photos::PHAuthorizationStatus::NotDetermined);
    }
    // A picture of `width` x `height` pixels added to the library.
    void addPicture(int width, int height) {
        // The process id keeps test programs running at the same time from sharing a file. Calls
        // within one process do reuse the name, which works because each removes its file before
        // returning.
        const auto path = std::filesystem::temp_directory_path() / ("picker_" + std::to_string(::getpid()) + ".png");
        ASSERT_TRUE(TVWriteBitmapPNG(*TVBitmapImage::blank(width, height, 1), path));
        std::string error;
        ASSERT_TRUE(photos::PHSaveAssetWithURL("file://" + path.string(), &error)) << error;
        // The source file goes away at once, so the library has to hold its own copy. The tap test
        // depends on that when it loads a shown asset again.
        std::filesystem::remove(path);
    }
    // A file the library takes that is no picture.
    void addVideo() {
        const auto path = std::filesystem::temp_directory_path() / ("picker_" + std::to_string(::getpid()) + ".mp4");
        {
            // The inner scope closes the stream, so the bytes are on disk before the library is
            // asked to take the file.
            std::ofstream out(path, std::ofstream::binary);
            // A lone file type box: its first four bytes give its length, 16, which is also the
            // size of the array.
            const char box[] = {0, 0, 0, 16, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 0, 0};
            out.write(box, sizeof box);
        }
        std::string error;
        ASSERT_TRUE(photos::PHSaveAssetWithURL("file://" + path.string(), &error)) << error;
        std::filesystem::remove(path);
    }
};

TEST_F(ImagePickerTest, ATapOnAPictureHandsItOverUneditedAndVideosAreNotShown) {
    // The library may already hold pictures, so the test counts them first and compares against
    // that number instead of assuming it starts empty.
    size_t before = 0;
    for (const auto& asset : photos::PHPhotoLibraryAssets())
        before += photos::PHAssetKindOfFile(asset) == photos::PHAssetKind::Image;
    // The video goes in between two pictures of different shape. The newest picture is then 4:3
    // and the older one 2:1, which lets the proportions alone show which one was picked.
    addPicture(40, 20);
    addVideo();
    addPicture(64, 48);

    auto window = std::make_shared<TVWindow>(TVRect{0, 0, 390, 844});
    auto root = std::make_shared<TVViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    auto delegate = std::make_shared<Picked>();
    auto picker = std::make_shared<TVImagePickerController>();
    picker->setDelegate(delegate);
    root->presentViewControllerAnimatedCompletion(picker, false);
    // The cells need their frames before the tap position can be worked out from them.
    window->layoutIfNeeded();

    ASSERT_EQ(picker->shownAssets().size(), before + 2) << "the video is left out";
    // The newest picture is the last cell.
    auto last = std::dynamic_pointer_cast<TVButton>(picker->view()->subviews().back());
    ASSERT_TRUE(last);
    // The injector works on the window, so the cell's bounds are converted to window coordinates
    // before taking the middle.
    const TVRect cell = last->convertRectToView(last->bounds(), window.get());
    TVEventInjector inject(window);
    inject.tap({cell.midX(), cell.midY()});
    // The delegate is checked only after the injected touches have been flushed through.
    inject.flush();
    ASSERT_EQ(delegate->picks, 1);
    ASSERT_TRUE(delegate->image);
    // Points at the screen's scale: the newest picture's 4:3, not the 2:1 one.
    const TVSize size = delegate->image->size();
    // 64 / 48 is about 1.33, where the older picture would give 40 / 20 = 2. The ratio holds at
    // any screen scale.
    EXPECT_DOUBLE_EQ(size.width / size.height, 64.0 / 48.0);
    // The same size as the stored file loaded directly, so the picture was neither cropped nor
    // scaled on its way to the delegate.
    EXPECT_EQ(size, TVImageWithContentsOfFile(picker->shownAssets().back())->size());
}

TEST_F(ImagePickerTest, TheCameraIsNoSourceHereAndShowsNothing) {
    // With a picture in the library, an empty grid below can only come from the camera source and
    // not from having nothing to show.
    addPicture(20, 20);
    EXPECT_TRUE(TVImagePickerController::isSourceTypeAvailable(TVImagePickerControllerSourceType::PhotoLibrary));
    EXPECT_FALSE(TVImagePickerController::isSourceTypeAvailable(TVImagePickerControllerSourceType::Camera));
    auto picker = std::make_shared<TVImagePickerController>();
    picker->setSourceType(TVImagePickerControllerSourceType::Camera);
    EXPECT_TRUE(picker->view()->subviews().empty());
    EXPECT_TRUE(picker->shownAssets().empty());
}

} // namespace
} // namespace tessel::tv
