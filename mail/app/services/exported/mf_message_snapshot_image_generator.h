// The picture of a message the snapshot service answers with: what draws
// it (the content area does), the picture itself and the trace codes of
// the stages, which the service and the drawing share.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "mail/app/services/exported/mf_message_screenshot_configuration.h"
#include "platform/mailengine/mf_library.h"
#include "platform/primlib/error.h"
#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_graphics.h"

namespace tessel::quillon {

// Kernel trace codes of the stages (class 0x2B, subclass 0x8E).
inline constexpr uint32_t MFMessageScreenshotTraceCode(uint32_t event) {
    return (0x2Bu << 24) | (0x8Eu << 16) | ((event << 2) & 0xFFFFu);
}

// A message picture: PNG bytes at a scale, drawn as a picture.
class MFMessageSnapshotImage : public tv::TVImage {
public:
    MFMessageSnapshotImage(std::string pngPath, tv::TVSize size, double scale);
    ~MFMessageSnapshotImage() override;
    const std::string& pngPath() const { return path_; }
    double scale() const { return scale_; }
    bool drawInGraphics(tv::TVGraphics& graphics, const tv::TVRect& rect, const tv::TVColor& tint) const override;

private:
    std::string path_;
    double scale_ = 1;
};
using MFMessageSnapshotImageRef = std::shared_ptr<MFMessageSnapshotImage>;

// What draws a message's picture for a snapshot: the content area's
// MFMessageScreenshotGenerator, which the shell installs the maker of at
// start-up (MFDMessageSnapshot::setScreenshotGeneratorMaker). The
// completion runs on the main thread.
class MFMessageSnapshotImageGenerator {
public:
    using ImageCompletion = std::function<void(std::shared_ptr<tv::TVImage>, prim::Ref<prim::Error>)>;
    virtual ~MFMessageSnapshotImageGenerator() = default;
    virtual void generateScreenshotImageForMessage(const mail::MFMailMessageRef& message,
                                                   const MFMessageScreenshotConfiguration& configuration,
                                                   ImageCompletion completion) = 0;
};
using MFMessageSnapshotImageGeneratorRef = std::shared_ptr<MFMessageSnapshotImageGenerator>;

} // namespace tessel::quillon
