// MFMessageScreenshotGenerator: a picture of a message as the conversation
// shows it (participant header, subject and date, body) for a snapshot
// configuration. It puts its one content view in the key window, loads the
// message, waits for the body (at most 120 seconds, off the main thread)
// and asks the content view for its snapshot image. One request at a time.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "mail/app/content/mf_message_content_view.h"
#include "mail/app/services/exported/mf_message_screenshot_configuration.h"
#include "mail/app/services/exported/mf_message_snapshot_image_generator.h"
#include "platform/dispatch/dispatch.h"
#include "platform/mailengine/mf_library.h"
#include "platform/touchviews/tv_controls.h"

namespace tessel::quillon {

class MFMessageScreenshotGenerator : public MFMessageContentViewDelegate,
                                     public MFMessageSnapshotImageGenerator,
                                     public std::enable_shared_from_this<MFMessageScreenshotGenerator> {
public:
    using ViewCompletion = std::function<void(std::shared_ptr<tv::TVImageView>, prim::Ref<prim::Error>)>;
    static constexpr std::chrono::seconds kMessageLoadTimeout{120};

    static std::shared_ptr<MFMessageScreenshotGenerator> create();
    // Makes every snapshot service draw with a generator of its own
    // (MFDMessageSnapshot::setScreenshotGeneratorMaker).
    static void installForSnapshots();
    MFMessageScreenshotGenerator();
    ~MFMessageScreenshotGenerator() override;

    // Made on first use: a zero frame, this generator as its delegate.
    const MFMessageContentViewRef& contentView();
    const dispatch::QueuePtr& generationQueue() const { return generationQueue_; }

    // The completion runs on the main thread, with no error.
    void generateScreenshotImageForMessage(const mail::MFMailMessageRef& message,
                                           const MFMessageScreenshotConfiguration& configuration,
                                           ImageCompletion completion) override;
    // The same image in an opaque image view of the application's background colour.
    void generateScreenshotViewForMessage(const mail::MFMailMessageRef& message,
                                          const MFMessageScreenshotConfiguration& configuration, ViewCompletion completion);

    // Main thread only.
    void setUpContentViewForMessage(const mail::MFMailMessageRef& message,
                                    const MFMessageScreenshotConfiguration& configuration);
    // Tests: a shorter bounded wait.
    void setMessageLoadTimeoutForTesting(std::chrono::milliseconds timeout) { loadTimeout_ = timeout; }

    // MFMessageContentViewDelegate
    uint32_t messageContentViewDelegateCalls() const override { return MFMessageContentViewDelegateDidFinishLoadingMessage; }
    std::shared_ptr<tv::TVViewController> presentingViewControllerForMessageContentView(MFMessageContentView&) override {
        return nullptr;
    }
    void messageContentViewDidFinishLoadingMessage(MFMessageContentView& view) override;

private:
    MFMessageContentViewRef contentView_;
    dispatch::QueuePtr generationQueue_;
    dispatch::SemaphorePtr messageFinishedLoadingSemaphore_;
    compose::MFMessageLoadingContextRef loadingContext_;
    std::chrono::milliseconds loadTimeout_ = kMessageLoadTimeout;
};
using MFMessageScreenshotGeneratorRef = std::shared_ptr<MFMessageScreenshotGenerator>;

} // namespace tessel::quillon
