#include "mail/app/list/mail_list_app_hooks.h"

#include <mutex>

namespace tessel::quillon {

namespace {
// Never destroyed: list work still running after main returns asks too.
std::mutex& hooksMutex() {
    static auto* const m = new std::mutex();
    return *m;
}
std::shared_ptr<MailListAppHooks>& hooksSlot() {
    static auto* const hooks = new std::shared_ptr<MailListAppHooks>();
    return *hooks;
}
} // namespace

std::shared_ptr<MailListAppHooks> MailListAppHooks::installed() {
    static auto* const none = new std::shared_ptr<MailListAppHooks>(std::make_shared<MailListAppHooks>());
    std::lock_guard<std::mutex> lock(hooksMutex());
    return hooksSlot() ? hooksSlot() : *none;
}

void MailListAppHooks::install(std::shared_ptr<MailListAppHooks> hooks) {
    std::shared_ptr<MailListAppHooks> old;
    std::lock_guard<std::mutex> lock(hooksMutex());
    old = std::move(hooksSlot());
    hooksSlot() = std::move(hooks);
}

} // namespace tessel::quillon
