/*
 * Keeps one retry count per message in a map behind a mutex. Each operation first derives the
 * message's key outside the lock, then touches the map under it.
 */
#include "mail/app/content/mf_message_loading_context_retry_registry.h"

namespace tessel::quillon {

std::shared_ptr<_MFMessageLoadingContextRetryRegistry> _MFMessageLoadingContextRetryRegistry::sharedRegistry() {
    static auto* shared = new std::shared_ptr<_MFMessageLoadingContextRetryRegistry>(
        std::make_shared<_MFMessageLoadingContextRetryRegistry>());
    return *shared;
}

// Returns false and leaves the key unset without a message. Two copies with library ID 42 both
// give {42, null}; a message without an ID gives {0, message}, so the two kinds cannot collide.
bool _MFMessageLoadingContextRetryRegistry::keyForContext(const compose::MFMessageLoadingContextRef& context, Key* key) {
    if (!context || !context->message()) return false;
    const auto& message = context->message();
    if (auto stored = std::dynamic_pointer_cast<const mail::MFLibraryMessage>(message); stored && stored->libraryID())
        *key = {stored->libraryID(), nullptr};
    else
        *key = {0, message};
    return true;
}

void _MFMessageLoadingContextRetryRegistry::logRetryForContext(const compose::MFMessageLoadingContextRef& context) {
    Key key;
    if (!keyForContext(context, &key)) return;
    std::lock_guard lock(mutex_);
    ++storage_[key];
}

// The local key also holds an unstored message, so erasing its entry does not drop the last
// reference under the lock.
void _MFMessageLoadingContextRetryRegistry::removeContext(const compose::MFMessageLoadingContextRef& context) {
    Key key;
    if (!keyForContext(context, &key)) return;
    std::lock_guard lock(mutex_);
    storage_.erase(key);
}

uint64_t _MFMessageLoadingContextRetryRegistry::numberOfRetryForContext(
    const compose::MFMessageLoadingContextRef& context) const {
    Key key;
    if (!keyForContext(context, &key)) return kNotFound;
    std::lock_guard lock(mutex_);
    auto it = storage_.find(key);
    return it == storage_.end() ? 0 : it->second;
}

} // namespace tessel::quillon
