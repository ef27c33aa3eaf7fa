/*
 * Fills a view with one button per readable library picture and reports the tapped one to the
 * delegate. Loading the view records the paths in assets_ and adds the buttons in the same order,
 * so one index names both a path and its button; layout then places the buttons by that index.
 * Picking reads the file again and leaves closing the picker to the delegate.
 */
#include "platform/touchviews/tv_image_picker_controller.h"

#include <algorithm>

#include "platform/log/log.h"
#include "platform/photolibrary/ph_photo_library.h"
#include "platform/touchviews/touchviews_file_image.h"
#include "platform/touchviews/tv_controls.h"

namespace tessel::tv {

namespace {

const log::Logger& pickerLog() {
    static const log::Logger logger("com.corvex.touchviews", "ImagePicker");
    return logger;
}

constexpr int kColumns = 4;
constexpr double kSpacing = 1;

} // namespace

void TVImagePickerControllerDelegate::imagePickerControllerDidCancel(TVImagePickerController& picker) {
    picker.dismissViewControllerAnimatedCompletion(true);
}

bool TVImagePickerController::isSourceTypeAvailable(TVImagePickerControllerSourceType type) {
    return type != TVImagePickerControllerSourceType::Camera;
}

void TVImagePickerController::loadView() {
    TVViewController::loadView();
    auto root = view();
    root->setBackgroundColor(TVColor::whiteColor());
    assets_.clear();
    if (!isSourceTypeAvailable(sourceType_)) {
        pickerLog().error("image picker source %d is not available", static_cast<int>(sourceType_));
        return;
    }
    // Videos and pictures not read here are left out: only a picture can
    // be handed over as an image.
    for (const auto& path : photos::PHPhotoLibraryAssets()) {
        if (photos::PHAssetKindOfFile(path) != photos::PHAssetKind::Image) continue;
        if (!TVImageWithContentsOfFile(path.string())) continue;
        assets_.push_back(path.string());
    }
    // The buttons sit under this controller's own view, so a strong pointer in their actions would
    // keep the controller alive through itself.
    std::weak_ptr<TVViewController> weak = sharedController();
    for (size_t i = 0; i < assets_.size(); ++i) {
        auto cell = TVButton::buttonWithType(TVButtonType::Custom);
        cell->setImageForState(TVImageWithContentsOfFile(assets_[i]), TVControlStateNormal);
        cell->addTargetActionForControlEvents(
            [weak, i](TVControl&, const TVEvent*) {
                if (auto self = std::static_pointer_cast<TVImagePickerController>(weak.lock())) self->pickAssetAtIndex(i);
            },
            TVControlEventTouchUpInside);
        root->addSubview(cell);
    }
}

void TVImagePickerController::viewDidLayoutSubviews() {
    TVViewController::viewDidLayoutSubviews();
    auto root = view();
    // The gaps are taken off before dividing: a width of 403 gives (403 - 3) / 4 = 100, and index
    // 5 lands in column 1, row 1, at (101, 101). The clamp keeps the side from going negative in a
    // view narrower than its gaps.
    const double side = std::max(0.0, (root->bounds().size.width - kSpacing * (kColumns - 1)) / kColumns);
    const auto& cells = root->subviews();
    for (size_t i = 0; i < cells.size(); ++i) {
        const double x = static_cast<double>(i % kColumns) * (side + kSpacing);
        const double y = static_cast<double>(i / kColumns) * (side + kSpacing);
        cells[i]->setFrame({x, y, side, side});
    }
}

void TVImagePickerController::pickAssetAtIndex(size_t index) {
    if (index >= assets_.size()) return;
    auto image = TVImageWithContentsOfFile(assets_[index]);
    auto d = delegate();
    if (!d) return;
    // If the image cannot be read the delegate is still called, with an empty map, so it must test
    // for the key.
    std::map<std::string, TVImagePtr> info;
    // The file may have left the library since the grid was made.
    if (image) info[kTVImagePickerControllerOriginalImage] = image;
    d->imagePickerControllerDidFinishPickingMediaWithInfo(*this, info);
}

void TVImagePickerController::cancel() {
    if (auto d = delegate()) d->imagePickerControllerDidCancel(*this);
}

} // namespace tessel::tv
