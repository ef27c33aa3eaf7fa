/*
 * Saves shared file URLs during the activity's preparation and leaves the rest to the platform's
 * activity. The delegate is asked whether all attachments can be saved, and the answer chooses the
 * activity's image here and the titles in derived classes.
 */
#include "mail/app/content/message_save_to_camera_roll_activity.h"

#include "platform/composesheet/mf_camera_roll.h"
#include "platform/log/log.h"

namespace tessel::quillon {
namespace {

const log::Logger& activityLog() {
    static const log::Logger logger("com.corvex.quillon", "ShareActivities");
    return logger;
}

// The platform's single-save image as an activity image, made once.
tv::TVImagePtr saveSingleActivityImage() {
    static const tv::TVImagePtr image = [] {
        auto base = tv::TVImage::imageNamed("TVActivitySaveSingle");
        return tv::TVImage::imageWithParts("TVActivitySaveSingle", base->size(), {{base, {{0, 0}, base->size()}}});
    }();
    return image;
}

} // namespace

std::shared_ptr<MessageSaveToCameraRollActivity> MessageSaveToCameraRollActivity::init() {
    activityLog().log(log::Level::Fault, "Invalid initializer. Use the designated one instead.");
    return nullptr;
}

// False once the delegate has gone, so titles and images then fall back to the platform's.
bool MessageSaveToCameraRollActivity::delegateCanSaveAll() const {
    auto d = attachmentHandlingDelegate();
    return d && d->canSaveAllAttachmentsInContext(context_);
}

tv::TVImagePtr MessageSaveToCameraRollActivity::_activityImage() const {
    if (delegateCanSaveAll()) return saveSingleActivityImage();
    return tv::TVSaveToCameraRollActivity::_activityImage();
}

void MessageSaveToCameraRollActivity::_prepareWithActivityItems(const tv::TVActivityItems& items) {
    tv::TVActivityItems rest;
    for (const auto& item : items) {
        if (!item.isURL) {
            rest.push_back(item);
            continue;
        }
        std::string error;
        // A saved item is left out of the rest, otherwise the platform would save it a second
        // time.
        if (compose::MFCameraRollSaveAssetWithURL(item.value, &error)) continue;
        const std::string path = item.value.rfind("file://", 0) == 0 ? item.value.substr(7) : item.value;
        activityLog().error("failed to ingest %@ (%@)", path, error);
        rest.push_back(item);
    }
    // The qualified call is needed: this class's own prepareWithActivityItems calls back into this
    // method and would recurse without end.
    tv::TVSaveToCameraRollActivity::prepareWithActivityItems(rest);
}

} // namespace tessel::quillon
