#include "mail/app/background/mf_app_badge_controller.h"

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_thread.h"
#include "platform/mailengine/mf_account.h"
#include "platform/touchviews/tv_application.h"

namespace tessel::quillon {

std::shared_ptr<MFAppBadgeController> MFAppBadgeController::init() {
    auto controller = std::shared_ptr<MFAppBadgeController>(new MFAppBadgeController());
    auto library = mail::MFMailMessageLibrary::defaultInstance();
    controller->library_ = library;
    std::weak_ptr<MFAppBadgeController> weak = controller;
    controller->token_ = library->addObserver([weak](const mail::MFLibraryNotification& note) {
        if (note.name != mail::MailMessageStoreMessageFlagsChanged && note.name != mail::MailMessageStoreMessagesAdded &&
            note.name != mail::MailMessageStoreMessagesCompacted) {
            return;
        }
        dispatch::Queue::main()->async([weak] {
            if (auto self = weak.lock()) self->updateBadge();
        });
    });
    return controller;
}

MFAppBadgeController::~MFAppBadgeController() {
    if (auto library = library_.lock()) library->removeObserver(token_);
}

void MFAppBadgeController::updateBadge() {
    auto library = library_.lock();
    if (!library) return;
    int64_t count = 0;
    for (const auto& account : mail::MailAccount::activeAccounts()) {
        if (account->isLocalAccount()) continue;
        if (auto inbox = account->mailboxUidOfType(mail::kMFMailboxTypeInbox)) {
            count += static_cast<int64_t>(library->unreadCountForMailbox(*inbox));
        }
    }
    badge_ = count;
    if (gnd::GndThread::isMainThread()) {
        if (auto app = tv::TVApplication::sharedApplication()) app->setApplicationIconBadgeNumber(count);
    }
}

} // namespace tessel::quillon
