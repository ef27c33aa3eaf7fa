// The image picker: the photo library's pictures in a grid, one tap picks
// one. There is no camera on this system, so only the library (and its
// saved-photos album) is a source. The stand-in offers no editing: a pick
// hands over the image as it is. Main thread.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/touchviews/tv_view_controller.h"

namespace tessel::tv {

enum class TVImagePickerControllerSourceType { PhotoLibrary = 0, Camera = 1, SavedPhotosAlbum = 2 };

// The key of the picked, unedited image in the media handed to the delegate.
inline constexpr const char* kTVImagePickerControllerOriginalImage = "UIImagePickerControllerOriginalImage";

class TVImagePickerController;
class TVImagePickerControllerDelegate {
public:
    virtual ~TVImagePickerControllerDelegate() = default;
    virtual void imagePickerControllerDidFinishPickingMediaWithInfo(
        TVImagePickerController& picker, const std::map<std::string, TVImagePtr>& info) = 0;
    // Without an answer of its own the picker is dismissed.
    virtual void imagePickerControllerDidCancel(TVImagePickerController& picker);
};

class TVImagePickerController : public TVViewController {
public:
    std::string className() const override { return "TVImagePickerController"; }
    static bool isSourceTypeAvailable(TVImagePickerControllerSourceType type);

    TVImagePickerControllerSourceType sourceType() const { return sourceType_; }
    void setSourceType(TVImagePickerControllerSourceType type) { sourceType_ = type; }
    bool allowsEditing() const { return allowsEditing_; }
    void setAllowsEditing(bool allows) { allowsEditing_ = allows; }
    std::shared_ptr<TVImagePickerControllerDelegate> delegate() const { return delegate_.lock(); }
    // Not owned.
    void setDelegate(const std::shared_ptr<TVImagePickerControllerDelegate>& d) { delegate_ = d; }

    // The library's pictures that can be shown (oldest first), one button
    // each in rows of four; a tap on one picks it.
    void loadView() override;
    void viewDidLayoutSubviews() override;
    const std::vector<std::string>& shownAssets() const { return assets_; }
    void pickAssetAtIndex(size_t index);
    void cancel();

private:
    TVImagePickerControllerSourceType sourceType_ = TVImagePickerControllerSourceType::PhotoLibrary;
    bool allowsEditing_ = false;
    std::weak_ptr<TVImagePickerControllerDelegate> delegate_;
    std::vector<std::string> assets_;
};

} // namespace tessel::tv
