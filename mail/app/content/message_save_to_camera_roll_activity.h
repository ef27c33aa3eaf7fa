// Saves an attachment's image or video to the photo library: the
// platform's save-to-photos activity, whose saving goes through the mail
// UI library's asset function first (a file that fails is logged and left
// for the platform's own save). The image, video and save-all activities
// derive from it. Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "mail/app/content/mf_attachment_handling_delegate.h"
#include "platform/touchviews/tv_activity.h"

namespace tessel::quillon {

inline constexpr const char* MessageSaveToCameraRollActivityType = "com.corvex.quillon.saveToCameraRoll";

class MessageSaveToCameraRollActivity : public tv::TVSaveToCameraRollActivity {
public:
    // The designated initialiser; also that of the image, video and
    // save-all subclasses.
    MessageSaveToCameraRollActivity(const std::shared_ptr<MFAttachmentHandlingDelegate>& delegate, int64_t context)
        : delegate_(delegate), context_(context) {}
    // Plain init is a programming error: logged, and no activity.
    static std::shared_ptr<MessageSaveToCameraRollActivity> init();

    std::string activityType() const override { return MessageSaveToCameraRollActivityType; }
    tv::TVImagePtr _activityImage() const override;
    std::optional<std::string> _beforeActivity() const override { return tv::TVActivityTypeSaveToCameraRoll; }
    void prepareWithActivityItems(const tv::TVActivityItems& items) override { _prepareWithActivityItems(items); }
    // Saves the URL items; what could not be saved goes to the platform's
    // preparation.
    void _prepareWithActivityItems(const tv::TVActivityItems& items);

    std::shared_ptr<MFAttachmentHandlingDelegate> attachmentHandlingDelegate() const { return delegate_.lock(); }
    void setAttachmentHandlingDelegate(const std::shared_ptr<MFAttachmentHandlingDelegate>& d) { delegate_ = d; }
    int64_t context() const { return context_; }
    void setContext(int64_t c) { context_ = c; }

protected:
    bool delegateCanSaveAll() const;

private:
    std::weak_ptr<MFAttachmentHandlingDelegate> delegate_; // not retained
    int64_t context_;
};

} // namespace tessel::quillon
