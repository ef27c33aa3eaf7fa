/*
 * Keeps one set of hooks for the whole process behind a mutex and hands out copies of it. A copy
 * has its empty slots filled with neutral answers, so callers can call a hook without testing it
 * and do so with the lock released. A copy taken earlier keeps its hooks when another set is
 * installed.
 */
#include "mail/app/background/mail_background_hooks.h"

#include <mutex>

namespace tessel::quillon {

namespace {
std::mutex& hooksMutex() {
    static std::mutex m;
    return m;
}
MailBackgroundHooks& hooksStorage() {
    static MailBackgroundHooks hooks;
    return hooks;
}
} // namespace

void MailBackgroundHooks::install(MailBackgroundHooks hooks) {
    std::lock_guard<std::mutex> lock(hooksMutex());
    // Replaces the whole set: a slot left empty in the new one falls back to the neutral answer,
    // not to the hook installed before.
    hooksStorage() = std::move(hooks);
}

MailBackgroundHooks MailBackgroundHooks::installed() {
    MailBackgroundHooks h;
    {
        std::lock_guard<std::mutex> lock(hooksMutex());
        h = hooksStorage();
    }
    // Each slot is tested by itself, so a partly filled set works too.
    if (!h.numberOfPendingMessages) h.numberOfPendingMessages = [] { return uint64_t{0}; };
    if (!h.deliveryQueueIsBusy) h.deliveryQueueIsBusy = [] { return false; };
    if (!h.processDeliveryQueueAndPlaySoundOnSuccessForceAll) h.processDeliveryQueueAndPlaySoundOnSuccessForceAll = [](bool, bool) {};
    if (!h.copyDeliveryQueueDiagnosticInformation) h.copyDeliveryQueueDiagnosticInformation = [] { return std::string(); };
    if (!h.bangleBulletinFlags) h.bangleBulletinFlags = [](const MFBulletinRequestFields&) { return prim::Ref<prim::Dictionary>(); };
    if (!h.favoriteMailboxesForAccount)
        h.favoriteMailboxesForAccount = [](const mail::MailAccountRef&) { return std::vector<mail::MFMailboxUidRef>(); };
    if (!h.hasVisibleFavoriteMailboxes) h.hasVisibleFavoriteMailboxes = [] { return false; };
    if (!h.favoriteMailboxRanking) h.favoriteMailboxRanking = [] { return FavoriteMailboxRanking{}; };
    return h;
}

} // namespace tessel::quillon
