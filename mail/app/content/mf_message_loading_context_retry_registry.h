// _MFMessageLoadingContextRetryRegistry: how many times each message's
// load was retried, shared by every retry middleware whose loading context
// shows that message. Used from the retry schedulers and from whichever
// thread drops a middleware, so it is locked.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/composesheet/mf_message_loading_context.h"
#include "platform/mailengine/mf_library.h"

namespace tessel::quillon {

class _MFMessageLoadingContextRetryRegistry {
public:
    // What a context without a message answers: it never passes the limit.
    static constexpr uint64_t kNotFound = static_cast<uint64_t>(INT64_MAX);

    // Made once, on first use, and never destroyed: middlewares dropped
    // during exit still remove their counts.
    static std::shared_ptr<_MFMessageLoadingContextRetryRegistry> sharedRegistry();

    // One more retry of the context's message (a missing count counts as 0).
    void logRetryForContext(const compose::MFMessageLoadingContextRef& context);
    // Forgets the count of the context's message.
    void removeContext(const compose::MFMessageLoadingContextRef& context);
    // The count of the context's message, 0 when none is stored; kNotFound
    // without a message.
    uint64_t numberOfRetryForContext(const compose::MFMessageLoadingContextRef& context) const;

private:
    // A stored message is the same message in every copy of it, by its
    // library ID; any other message is the object itself, held so that its
    // address is not reused while it is counted.
    using Key = std::pair<uint32_t, std::shared_ptr<const mail::MFMailMessage>>;
    static bool keyForContext(const compose::MFMessageLoadingContextRef& context, Key* key);

    mutable std::mutex mutex_;
    std::map<Key, uint64_t> storage_;
};
using MFMessageLoadingContextRetryRegistryRef = std::shared_ptr<_MFMessageLoadingContextRetryRegistry>;

} // namespace tessel::quillon
