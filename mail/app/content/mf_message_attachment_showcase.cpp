/*
 * One process-wide maker sits behind a mutex: setMaker replaces it, and make copies it out and
 * calls the copy.
 */
#include "mail/app/content/mf_message_attachment_showcase.h"

#include <mutex>

namespace tessel::quillon {

namespace {

std::mutex& makerMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

MFMessageAttachmentShowcase::Maker& installedMaker() {
    static auto* maker = new MFMessageAttachmentShowcase::Maker;
    return *maker;
}

} // namespace

void MFMessageAttachmentShowcase::setMaker(Maker maker) {
    std::lock_guard lock(makerMutex());
    installedMaker() = std::move(maker);
}

std::shared_ptr<MFMessageAttachmentShowcase> MFMessageAttachmentShowcase::make() {
    Maker maker;
    {
        // The lock covers only the copy, so a maker that itself calls setMaker does not deadlock.
        std::lock_guard lock(makerMutex());
        maker = installedMaker();
    }
    return maker ? maker() : nullptr;
}

} // namespace tessel::quillon
