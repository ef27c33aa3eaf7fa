// Loads the content of one message for the paired watch: finds the message
// in the library, has its body downloaded by the account's body loader when
// the library holds none yet, has the watch content built by the content
// parser, fetches the inline images the watch may render, and reports every
// result to its delegate on the main queue. The companion server makes one
// loader per requested message and keeps it until it finishes or fails.
//
// Three operation queues serve every loader: library lookups (three at a
// time), parses (three at a time) and image fetches (one at a time).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mail/app/model/message_body_loader.h"
#include "mail/app/services/watch/mf_bangle_message_content_parser.h"
#include "platform/banglemail/bangle_message_content.h"
#include "platform/banglemail/banglemail.h"
#include "platform/foundation/gnd_operation.h"
#include "platform/mailengine/mf_library.h"

namespace tessel::quillon {

class MFBangleServerMessageContentLoader;
using MFBangleServerMessageContentLoaderRef = std::shared_ptr<MFBangleServerMessageContentLoader>;

// Every callback runs on the main queue.
class MFBangleServerMessageContentLoaderDelegate {
public:
    virtual ~MFBangleServerMessageContentLoaderDelegate() = default;
    // The watch content and the watch record of the message, its preview
    // filled in. `loadedProtected`: the body was in the library already
    // (YES) or came through the body loader (NO); the same for every
    // callback of one load.
    virtual void messageContentLoaderReceivedMailContentForMessageLoadedProtected(
        const MFBangleServerMessageContentLoaderRef& loader, const banglemail::BGMKMessageContent& content,
        const banglemail::BGMKMessage& message, bool loadedProtected) = 0;
    // One image scaled for the watch, with its MIME content identifier.
    virtual void messageContentLoaderReceivedImageAttachmentContentIdLoadedProtected(
        const MFBangleServerMessageContentLoaderRef& loader, const banglemail::BGMKImage& image,
        const std::string& contentId, bool loadedProtected) = 0;
    virtual void messageContentLoaderDidFinishLoading(const MFBangleServerMessageContentLoaderRef& loader) = 0;
    virtual void messageContentLoaderDidFailLoadingContent(const MFBangleServerMessageContentLoaderRef& loader) = 0;
};

class MFBangleServerMessageContentLoader : public MBLSingleMessageClient,
                                           public std::enable_shared_from_this<MFBangleServerMessageContentLoader> {
public:
    // Starts the load at once; the delegate is not retained.
    static MFBangleServerMessageContentLoaderRef initWithMessageIdHighPriorityPairedDeviceInfoDelegate(
        const std::string& messageId, bool highPriority, const banglemail::BGMKPairedDeviceInfo& pairedDeviceInfo,
        std::weak_ptr<MFBangleServerMessageContentLoaderDelegate> delegate);
    ~MFBangleServerMessageContentLoader() override;

    // A load queued at the body loader takes the new priority and a fresh
    // request date there.
    void setHighPriority(bool highPriority);
    bool highPriority() const;
    const std::string& messageId() const { return messageId_; }
    // Stops the load: queued work returns before it runs and nothing more
    // reaches the delegate.
    void cancel();

    // Body loader client.
    int64_t priority() override;
    double ordering() override;
    mail::MFMailMessageRef message() override;
    bool wantsContentsOfType(int64_t type) override;
    void notifyContentsAvailableForMessage(const std::string& summary, const mail::MFMailMessageRef& message) override;
    void notifyContentsUnavailableForMessageError(const mail::MFMailMessageRef& message, bool error) override;

    // The shared queues' names.
    static constexpr const char* kDatabaseQueueName = "com.corvex.MFBangleServerMessageContentLoader.database";
    static constexpr const char* kParsingQueueName = "com.corvex.MFBangleServerMessageContentLoader.parsing";
    static constexpr const char* kAttachmentsQueueName = "com.corvex.MFBangleServerMessageContentLoader.attachments";
    // Operations of this loader not yet finished (tests).
    size_t monitoredOperationCount() const;
    bool isContentQueuedForDownload() const;

private:
    MFBangleServerMessageContentLoader(std::string messageId, bool highPriority,
                                       banglemail::BGMKPairedDeviceInfo pairedDeviceInfo,
                                       std::weak_ptr<MFBangleServerMessageContentLoaderDelegate> delegate);
    void startContentLoadProcess();
    mail::MFLibraryMessageRef attemptToLoadLibraryMessageWithContentFromDatabase();
    void downloadContent();
    void parseContentFromMessageAndNotifyDelegateLoadedProtected(const mail::MFLibraryMessageRef& message,
                                                                 bool loadedProtected);
    void startLoadingImageAttachmentsMessageBodyLoadedProtected(const std::set<std::string>& urls,
                                                                const MFBangleMessageBodyRef& messageBody,
                                                                bool loadedProtected);
    gnd::GndOperationRef monitoredOperationWithBlock(std::function<void(const gnd::GndOperation&)> block);
    mail::MFLibraryMessageRef libraryMessageForMessageId(const std::string& messageId, uint32_t options);
    std::shared_ptr<MessageBodyLoader> bodyLoaderForMessage(const mail::MFMailMessageRef& message);

    void notifyDelegateThatReceivedMailContentForMessageLoadedProtected(const banglemail::BGMKMessageContent& content,
                                                                        const banglemail::BGMKMessage& message,
                                                                        bool loadedProtected);
    void notifyDelegateThatReceivedImageAttachmentForContentIdLoadedProtected(const banglemail::BGMKImage& image,
                                                                              const std::string& contentId,
                                                                              bool loadedProtected);
    void notifyDelegateDidFinish();
    void notifyDelegateOfFailure();
    // Runs `call` on the main queue with the delegate of that moment, if any.
    void notifyDelegateOnMainQueue(
        std::function<void(MFBangleServerMessageContentLoaderDelegate&, const MFBangleServerMessageContentLoaderRef&)> call);

    const std::string messageId_;
    const banglemail::BGMKPairedDeviceInfo pairedDeviceInfo_;
    mutable std::mutex lock_; // the fields below
    double requestDate_ = 0;
    std::weak_ptr<MFBangleServerMessageContentLoaderDelegate> delegate_;
    mail::MFLibraryMessageRef messageForDownload_;
    bool contentQueuedForDownload_ = false;
    bool highPriority_ = false;
    std::vector<MFBangleServerMessageContentParserRef> currentContentParsers_;
    std::shared_ptr<MessageBodyLoader> bodyLoader_; // the one the load is queued at
    mutable std::mutex monitoredOperationsLock_;
    std::set<gnd::GndOperationRef> monitoredOperations_;
};

} // namespace tessel::quillon
