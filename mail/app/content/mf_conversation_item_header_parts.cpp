/*
 * Keeps one process-wide maker function behind a mutex and runs it for each request; mutex and
 * maker are heap-allocated and never destroyed, so calls during program exit still find them.
 */
#include "mail/app/content/mf_conversation_item_header_parts.h"

#include <mutex>

namespace tessel::quillon {

namespace {

std::mutex& sourceMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

MFParticipantHeaderParts::Source& installedSource() {
    static auto* source = new MFParticipantHeaderParts::Source;
    return *source;
}

} // namespace

void MFParticipantHeaderParts::setSource(Source source) {
    std::lock_guard lock(sourceMutex());
    installedSource() = std::move(source);
}

MFConversationItemHeaderParts MFParticipantHeaderParts::forContactStore(std::shared_ptr<contacts::CNContactStore> store,
                                                                        bool picturesShowContactOnTap) {
    Source source;
    {
        // Only the copy happens under the lock, so a maker may call setSource() without
        // deadlocking.
        std::lock_guard lock(sourceMutex());
        source = installedSource();
    }
    if (!source) return {};
    return source(std::move(store), picturesShowContactOnTap);
}

} // namespace tessel::quillon
