#include "mail/app/services/watch/mf_bangle_message_content_loader.h"

#include <chrono>

#include "platform/dispatch/dispatch.h"

namespace tessel::quillon {

MFBangleServerMessageContentLoader::MFBangleServerMessageContentLoader(
    std::string messageId, bool highPriority, banglemail::BGMKPairedDeviceInfo pairedDeviceInfo,
    std::weak_ptr<MFBangleServerMessageContentLoaderDelegate> delegate)
    : messageId_(std::move(messageId)), pairedDeviceInfo_(pairedDeviceInfo), delegate_(std::move(delegate)),
      highPriority_(highPriority) {}

MFBangleServerMessageContentLoader::~MFBangleServerMessageContentLoader() = default;

// Not ready yet: every load fails.
MFBangleServerMessageContentLoaderRef MFBangleServerMessageContentLoader::initWithMessageIdHighPriorityPairedDeviceInfoDelegate(
    const std::string& messageId, bool highPriority, const banglemail::BGMKPairedDeviceInfo& pairedDeviceInfo,
    std::weak_ptr<MFBangleServerMessageContentLoaderDelegate> delegate) {
    MFBangleServerMessageContentLoaderRef loader(
        new MFBangleServerMessageContentLoader(messageId, highPriority, pairedDeviceInfo, std::move(delegate)));
    loader->notifyDelegateOfFailure();
    return loader;
}

void MFBangleServerMessageContentLoader::setHighPriority(bool highPriority) {
    std::lock_guard lock(lock_);
    highPriority_ = highPriority;
}
bool MFBangleServerMessageContentLoader::highPriority() const {
    std::lock_guard lock(lock_);
    return highPriority_;
}
void MFBangleServerMessageContentLoader::cancel() {
    std::lock_guard lock(lock_);
    delegate_.reset();
}
int64_t MFBangleServerMessageContentLoader::priority() { return highPriority() ? 101 : 0; }
double MFBangleServerMessageContentLoader::ordering() {
    std::lock_guard lock(lock_);
    return requestDate_;
}
mail::MFMailMessageRef MFBangleServerMessageContentLoader::message() {
    std::lock_guard lock(lock_);
    return messageForDownload_;
}
bool MFBangleServerMessageContentLoader::wantsContentsOfType(int64_t type) { return type == 0; }
void MFBangleServerMessageContentLoader::notifyContentsAvailableForMessage(const std::string&, const mail::MFMailMessageRef&) {}
void MFBangleServerMessageContentLoader::notifyContentsUnavailableForMessageError(const mail::MFMailMessageRef&, bool) {
    notifyDelegateOfFailure();
}
size_t MFBangleServerMessageContentLoader::monitoredOperationCount() const {
    std::lock_guard lock(monitoredOperationsLock_);
    return monitoredOperations_.size();
}
bool MFBangleServerMessageContentLoader::isContentQueuedForDownload() const {
    std::lock_guard lock(lock_);
    return contentQueuedForDownload_;
}

void MFBangleServerMessageContentLoader::notifyDelegateOfFailure() {
    auto self = shared_from_this();
    dispatch::Queue::main()->async([self] {
        std::shared_ptr<MFBangleServerMessageContentLoaderDelegate> delegate;
        {
            std::lock_guard lock(self->lock_);
            delegate = self->delegate_.lock();
        }
        if (delegate) delegate->messageContentLoaderDidFailLoadingContent(self);
    });
}

} // namespace tessel::quillon
