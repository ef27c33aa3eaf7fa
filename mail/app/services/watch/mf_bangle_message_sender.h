// Sends a message written on the watch the way the phone's own compose
// screen would: a composition context (from the source message for replies
// and forwards), the watch signature, the outgoing message from the compose
// factory, and the outbox delivery queue, reporting progress until the
// queue says whether the message went out.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/banglemail/bangle_watch_requests.h"
#include "platform/dispatch/dispatch.h"

namespace tessel::quillon {

// Progress values of a send.
inline constexpr int64_t kMFBangleSendProgressSourceLoaded = 20;
inline constexpr int64_t kMFBangleSendProgressQueued = 30;
inline constexpr int64_t kMFBangleSendProgressSent = 2147483647;
inline constexpr int64_t kMFBangleSendProgressFailed = -1;

using MFBangleSendProgressHandler = std::function<void(int64_t progress)>;

class MFBangleServerMessageSender {
public:
    MFBangleServerMessageSender();
    ~MFBangleServerMessageSender();
    MFBangleServerMessageSender(const MFBangleServerMessageSender&) = delete;
    MFBangleServerMessageSender& operator=(const MFBangleServerMessageSender&) = delete;

    // Queues the send and returns at once; `progressHandler` is called on
    // the sender's threads with each progress value.
    void sendMessageProgressHandler(const banglemail::BGMKComposedMessage& message,
                                    MFBangleSendProgressHandler progressHandler);

    // The queue the sends run on, one at a time.
    const dispatch::QueuePtr& queue() const { return queue_; }

private:
    struct State;
    dispatch::QueuePtr queue_;
    std::shared_ptr<State> state_;
};

} // namespace tessel::quillon
