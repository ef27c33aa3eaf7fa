/*
 * Binds the recents library once and hands it one batch of events per message. The result of the
 * binding, good or bad, stays for the life of the process, and the record pointer doubles as the
 * sign that the store is usable. A message without a usable address makes no call.
 */
#include "mail/app/services/delivery/mf_sent_message_recents.h"

#include <ctime>
#include <mutex>
#include <vector>

#include "mail/app/model/mailbox_frecency_controller.h"
#include "mail/app/model/mail_app_notifications.h"
#include "platform/base/paths.h"
#include "platform/latelyused/latelyused_link.h"
#include "platform/log/log.h"

namespace tessel::quillon {

namespace {

const log::Logger& recentsLog() {
    static const log::Logger logger("com.corvex.quillon", "Recents");
    return logger;
}

struct RecentsStore {
    LURecentContactsLibrary* library = nullptr;
    decltype(&LURecentContactsLibraryRecordContactEvents) record = nullptr;
};

// Bound once per process, thread-safely.
const RecentsStore& recentsStore() {
    static RecentsStore store;
    static std::once_flag once;
    std::call_once(once, [] {
        const std::string path = paths::resolve(kLatelyUsedLibraryPath).string();
        const auto link = latelyused::link(path);
        // call_once counts this return as done, so a failed link is logged once and not tried
        // again.
        if (!link.opened) {
            recentsLog().error("### Failed to Soft Linked: %{public}s", path);
            return;
        }
        store.library = link.defaultInstance ? link.defaultInstance() : nullptr;
        // Set only beside a library, so testing record alone covers both.
        if (store.library) store.record = link.recordContactEvents;
    });
    return store;
}

} // namespace

void MFRecordRecipientsAsRecents(const mail::MFMailMessage& message) {
    const auto& store = recentsStore();
    if (!store.record) return;
    std::vector<mail::MFAddress> recipients = message.to();
    const auto cc = message.cc();
    recipients.insert(recipients.end(), cc.begin(), cc.end());
    const double now = static_cast<double>(std::time(nullptr));
    std::vector<LURecentEvent> events;
    // The events hold bare pointers into these strings. The list must be complete before the loop,
    // must outlive the record call, and must be walked by reference.
    for (const auto& r : recipients) {
        if (r.address.empty()) continue;
        events.push_back({r.address.c_str(), r.displayName.empty() ? nullptr : r.displayName.c_str(), "email", now, 0,
                          0, 0});
    }
    if (events.empty()) return;
    const auto sender = message.firstSender();
    store.record(store.library, events.data(), events.size(), kMFQuillonBundleIdentifier,
                 sender && !sender->address.empty() ? sender->address.c_str() : nullptr);
}

} // namespace tessel::quillon
