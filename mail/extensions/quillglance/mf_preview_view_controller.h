// Quillglance's principal class: the preview of a mail message found by the
// on-device search. It asks the mail application for a picture of the
// message with the item's library identifier, waits for it (at most a
// minute) on the host's thread, and shows it.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "mail/extensions/common/mf_snapshot_client.h"
#include "platform/log/log.h"
#include "platform/primlib/future.h"
#include "platform/previewpane/pv_previewing_controller.h"
#include "platform/touchviews/tv_controls.h"

namespace tessel::quillon {

// Errors of the preview itself, handed to the host when it fails.
inline constexpr const char* MFQuillglanceErrorDomain = "MFQuillglanceErrorDomain";
inline constexpr int64_t MFQuillglanceErrorNoSnapshot = 1; // no picture within the wait

class MFPreviewViewController final : public tv::PVPreviewingController {
public:
    static constexpr std::chrono::seconds kSnapshotWait{60};

    std::string className() const override { return "MFPreviewViewController"; }
    static const log::Logger& log();

    // Blocks the calling thread until the picture comes or the wait ends.
    // The handler runs once: with no error when the picture is shown, and
    // with why otherwise.
    void preparePreviewOfSearchableItemWithIdentifierQueryStringCompletionHandler(
        const std::string& identifier, const std::string& queryString, CompletionHandler completionHandler) override;

    std::shared_ptr<tv::TVImage> _imageForMessageIdentifier(const std::string& identifier);
    std::shared_ptr<tv::TVImageView> _viewToPresentFromScreenshot(const std::shared_ptr<tv::TVImage>& image) const;
    void _handleRemoteProxyError(const prim::Ref<prim::Error>& error);

    prim::Ref<prim::Error> error() const;
    bool displayErrorMessage() const;
    const postdesk::PDRemoteProxyRef& remoteProxy() const { return remoteProxy_; }
    // The system's least margins, and the wait, as a test needs them.
    void setSystemMinimumLayoutMarginsForTesting(tv::TVEdgeInsets margins) { systemMargins_ = margins; }
    void setSnapshotWaitForTesting(std::chrono::milliseconds wait) { wait_ = wait; }
    tv::TVEdgeInsets lastMargins() const { return lastMargins_; }

private:
    postdesk::PDRemoteProxyRef remoteProxy_;
    // Written by the client's threads, read by the waiting one.
    mutable std::mutex mu_;
    bool displayErrorMessage_ = false;
    prim::Ref<prim::Error> error_;
    std::optional<tv::TVEdgeInsets> systemMargins_;
    tv::TVEdgeInsets lastMargins_{};
    std::chrono::milliseconds wait_ = kSnapshotWait;
    // Kept while the reply is awaited: a connection that breaks drops its
    // reply without ending the wait.
    std::optional<prim::Promise<std::shared_ptr<tv::TVImage>>> awaited_;
};

} // namespace tessel::quillon
