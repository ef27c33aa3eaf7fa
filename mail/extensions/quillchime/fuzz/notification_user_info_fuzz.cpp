// A notification as the host hands it (a property list), through the host's
// decoding and the extension's choice of the message it names.
#include <cstddef>
#include <cstdint>
#include <span>

#include "mail/extensions/quillchime/mf_notification_view_controller.h"
#include "platform/primlib/plist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto value = tessel::prim::readPlist(std::span<const uint8_t>(data, size));
    if (!value) return 0;
    auto notification = tessel::acp::ACPNotificationFromValue(value.value());
    if (!notification) return 0;
    auto url = tessel::quillon::MFMessageReferenceURLForNotification(*notification);
    (void)url;
    return 0;
}
