// Quillchime: the notification content extension of the mail application,
// run by the notification host for an expanded new-mail notification.
#include "mail/extensions/quillchime/mf_notification_view_controller.h"
#include "platform/foundation/gnd_bundle.h"

int main(int argc, char** argv) {
    tessel::gnd::GndBundle::setMainBundleName("Quillchime");
    return tessel::acp::ACPNotificationContentExtensionMain(
        argc, argv, [] { return std::make_shared<tessel::quillon::MFNotificationViewController>(); });
}
