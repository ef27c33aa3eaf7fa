/*
 * Compresses the message files of the mailboxes in the background, in runs that can be cut short
 * and resumed. The activity manager registers a repeating activity whose handler calls the
 * compressor; a run skips mailboxes that carry a mark in an extended attribute and marks those it
 * finishes. Once a run gets through its list without deferral, a user default records completion,
 * the marks are removed and the activity is unregistered. A global reference to the compressor is
 * guarded by a mutex.
 */
#include "mail/app/background/storage/mf_library_compression.h"

#include <mutex>

#include "platform/activityscheduler/activityscheduler.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_extended_attributes.h"
#include "platform/mailengine/mf_power_controller.h"
#include "platform/postaid/pd_file_compression.h"

namespace tessel::quillon {

namespace {

const log::Logger& logger() {
    static const log::Logger kLog("com.corvex.mail", "LibraryCompression");
    return kLog;
}

std::string describe(const prim::Ref<prim::Error>& error) { return error ? error->description() : "(null)"; }

std::mutex gMutex;
std::shared_ptr<MFLibraryCompressor> gCompressor;

} // namespace

MFLibraryCompressor::MFLibraryCompressor(std::vector<mail::MFMailboxUidRef> mailboxUIDs, mail::MFMailMessageLibraryRef library)
    : mailboxUIDs_(std::move(mailboxUIDs)), library_(std::move(library)) {}

mail::MFMailMessageLibraryRef MFLibraryCompressor::library() const {
    // A null library means the default instance, looked up at each call rather than kept.
    return library_ ? library_ : mail::MFMailMessageLibrary::defaultInstance();
}

bool MFLibraryCompressor::libraryCompressionComplete() {
    return gnd::GndUserDefaults::standardUserDefaults().integerForKey(kMFLibraryCompressorDefaultsUpgradeStateKey) == 1;
}

bool MFLibraryCompressor::_compressionCanRun() const {
    return !libraryCompressionComplete() && !mail::MFPowerController::sharedInstance().isBatterySaverModeEnabled();
}

std::string MFLibraryCompressor::fullPath(const mail::MFMailboxUid& mailbox) const {
    auto lib = library();
    return lib ? lib->fullPathForMailbox(mailbox).string() : std::string();
}

bool MFLibraryCompressor::_mailboxNeedsCompression(const mail::MFMailboxUid& mailbox) {
    const std::string path = fullPath(mailbox);
    if (path.empty()) return false;
    prim::Ref<prim::Error> error;
    auto value = mail::mf_valueForExtendedAttributeOfItemAtPath(kMFMailboxDirectoryCompressedAttribute, path, &error);
    if (!value)
        logger().info("#Warning #LibraryCompression Error trying to get compresssed xattr to \"%{public}s\": %{public}s",
                      mailbox.URLString().c_str(), describe(error).c_str());
    // A mark that is missing, empty or unreadable counts as not compressed: going over a mailbox
    // again costs time, while skipping one would leave it uncompressed.
    return !value || value->empty();
}

void MFLibraryCompressor::_markMailboxCompressed(const mail::MFMailboxUid& mailbox) {
    // One byte, the character '1'; _mailboxNeedsCompression tests only that the value is not
    // empty.
    const std::vector<uint8_t> one{'1'};
    prim::Ref<prim::Error> error;
    if (!mail::mf_setValueForExtendedAttributeOfItemAtPath(&one, kMFMailboxDirectoryCompressedAttribute, fullPath(mailbox), &error))
        logger().info("#Warning #LibraryCompression Error trying to add compressed xattr to \"%{public}s\": %{public}s",
                      mailbox.URLString().c_str(), describe(error).c_str());
}

void MFLibraryCompressor::_removeCompressedXAttr(const mail::MFMailboxUid& mailbox) {
    prim::Ref<prim::Error> error;
    // A null value pointer asks for removal, where _markMailboxCompressed passes a pointer to the
    // bytes to store.
    if (!mail::mf_setValueForExtendedAttributeOfItemAtPath(nullptr, kMFMailboxDirectoryCompressedAttribute, fullPath(mailbox), &error))
        logger().info("#Warning #LibraryCompression Error trying to remove compressed xattr from \"%{public}s\": %{public}s",
                      mailbox.URLString().c_str(), describe(error).c_str());
}

std::vector<mail::MFMailboxUidRef> MFLibraryCompressor::mailboxesNeedingCompression() {
    std::vector<mail::MFMailboxUidRef> out;
    for (const auto& mailbox : mailboxUIDs_)
        if (mailbox && _mailboxNeedsCompression(*mailbox)) out.push_back(mailbox);
    return out;
}

void MFLibraryCompressor::runLibraryCompressionShouldDeferCompletion(const std::function<bool()>& shouldDefer,
                                                                    const std::function<void(bool)>& completion) {
    logger().debug("%{public}s: begin", activity_.c_str());
    if (!_compressionCanRun()) {
        logger().info("#LibraryCompression Compression should not run");
        return;
    }
    logger().info("#LibraryCompression Running library compression");
    auto lib = library();
    bool deferred = false;
    // The list is worked out once, before the first mailbox. With A, B and C to do, a deferral
    // during B leaves A marked, and the next run starts with B.
    for (const auto& mailbox : mailboxesNeedingCompression()) {
        logger().info("#LibraryCompression Begin compressing mailbox directory \"%{public}s\"", mailbox->URLString().c_str());
        // The directory compressor of this library: the mailbox's message
        // files, each compressed on its own and readable throughout.
        auto result = lib->compressMessageFilesForMailbox(*mailbox, [&] { return shouldDefer ? shouldDefer() : false; });
        // The result has three outcomes: an error, a value of false for work cut short, and true
        // for a finished mailbox. The false case is turned into a cancelled error so that the
        // branches below can tell it from completion.
        prim::Ref<prim::Error> error;
        bool success = result.ok();
        if (success && !*result)
            error = prim::makeError(postaid::kPDFileCompressionErrorDomain, postaid::kPDFileCompressionErrorCancelled, "cancelled");
        else if (!success)
            error = result.error();
        if (!success) {
            logger().info("#Warning #LibraryCompression Error occured attempting to compress directory \"%{public}s\": %{public}s",
                          mailbox->URLString().c_str(), describe(error).c_str());
        } else if (error && (error->code() == postaid::kPDFileCompressionErrorCancelled ||
                             error->code() == postaid::kPDFileCompressionErrorInterrupted)) {
            // The mailbox stays unmarked, so a later run takes it up again.
            deferred = true;
            break;
        } else {
            _markMailboxCompressed(*mailbox);
            logger().info("#LibraryCompression Finished compressing mailbox directory \"%{public}s\"", mailbox->URLString().c_str());
        }
        // Asked between mailboxes too. If it says yes after the last one, the closing steps wait
        // for the next run, which goes straight to them when all mailboxes are marked.
        if (shouldDefer && shouldDefer()) {
            deferred = true;
            break;
        }
    }
    if (deferred) {
        if (completion) completion(true);
        return;
    }
    logger().info("#LibraryCompression Finishing Library Compression");
    // Recorded before the marks go: a process that ends in between leaves only unused marks
    // behind, whereas the opposite order would send the next run through the unmarked mailboxes
    // again.
    gnd::GndUserDefaults::standardUserDefaults().setIntegerForKey(1, kMFLibraryCompressorDefaultsUpgradeStateKey);
    for (const auto& mailbox : mailboxUIDs_)
        if (mailbox) _removeCompressedXAttr(*mailbox);
    if (completion) completion(false);
}

void MFLibraryCompressionActivityManager::scheduleLibraryCompressionIfNeeded() {
    if (!MFLibraryCompressor::libraryCompressionComplete()) _registerLibraryCompression();
}

void MFLibraryCompressionActivityManager::_registerLibraryCompression() {
    std::vector<mail::MFMailboxUidRef> mailboxes;
    // The mailboxes are gathered once, at registration; one added later is not in this
    // compressor's list.
    for (const auto& account : mail::MailAccount::mailAccounts())
        if (account)
            for (const auto& mailbox : account->allMailboxUids()) mailboxes.push_back(mailbox);
    auto compressor = std::make_shared<MFLibraryCompressor>(std::move(mailboxes));
    {
        std::lock_guard lock(gMutex);
        gCompressor = compressor;
    }
    auto criteria = prim::dict({{activityscheduler::kCriteriaInterval, 1800},
                                {activityscheduler::kCriteriaAllowBattery, true},
                                {activityscheduler::kCriteriaPriority, activityscheduler::kPriorityMaintenance},
                                {activityscheduler::kCriteriaRepeating, true},
                                {"RequiresClassA", true}});
    // The handler holds its own reference to the compressor and does not depend on gCompressor,
    // which is reset from the completion while a run is still on the stack.
    activityscheduler::registerActivity(kMFLibraryCompressionActivity, criteria.get(), [compressor](activityscheduler::State state) {
        if (state != activityscheduler::kStateRun) return;
        compressor->runLibraryCompressionShouldDeferCompletion(
            [] {
                // _compressionCanRun looks at battery saver only at the start; here it is asked
                // again, so that switching it on in mid-run defers the rest.
                return mail::MFPowerController::sharedInstance().isBatterySaverModeEnabled() ||
                       activityscheduler::shouldDefer(kMFLibraryCompressionActivity);
            },
            [](bool deferred) {
                // A deferred run keeps the repeating activity registered, and that is what brings
                // the next run.
                if (!deferred) _unregisterHopwireActivity();
            });
    });
}

void MFLibraryCompressionActivityManager::_unregisterHopwireActivity() {
    activityscheduler::unregisterActivity(kMFLibraryCompressionActivity);
    std::lock_guard lock(gMutex);
    gCompressor.reset();
}

} // namespace tessel::quillon
