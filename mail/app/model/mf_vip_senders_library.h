// MFVIPSendersLibrary: the process-wide list of VIP senders and the VIP
// marks of their messages in the message library. Marks that could not be
// applied yet (protected data unavailable, library reconciling) wait in
// the pending sets, saved to the pending changes file so a restart keeps
// them, and are applied after the library's next reconciliation.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <optional>
#include <span>

#include <atomic>
#include <map>

#include "platform/cardfile/cardfile.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/mailengine/em_vip_manager.h"
#include "platform/mailengine/mf_library.h"

namespace tessel::quillon {

// Posted on the main thread, object the library, after the VIPs changed.
inline constexpr const char* MFVIPSendersDidChangeNotification = "MFVIPSendersDidChangeNotification";
// User default: the one-time To/Cc migration of the VIP marks is done.
inline constexpr const char* kToCcMigrationCompletedKey = "ToCcMigrationCompleted";
// User default: the VIPs that existed before the first start have been
// queued for their marks.
inline constexpr const char* kSetInitialVIPFlagsKey = "set-initial-vip-flags";

// One VIP: a person and the addresses that make their messages VIP.
class MFVIP {
public:
    MFVIP(std::string identifier, std::string name, std::vector<std::string> emailAddresses)
        : identifier_(std::move(identifier)), name_(std::move(name)), emailAddresses_(std::move(emailAddresses)) {}
    const std::string& identifier() const { return identifier_; }
    const std::string& name() const { return name_; }
    // In the record's order.
    const std::vector<std::string>& emailAddresses() const { return emailAddresses_; }

private:
    std::string identifier_;
    std::string name_;
    std::vector<std::string> emailAddresses_;
};
using MFVIPRef = std::shared_ptr<const MFVIP>;

// What the pending changes file holds; none when the bytes are not a
// property-list dictionary.
struct MFPendingVIPChanges {
    std::set<std::string> adds;
    std::set<std::string> removes;
};
std::optional<MFPendingVIPChanges> MFReadPendingVIPChanges(std::span<const uint8_t> bytes);

class MFVIPSendersLibrary : public mail::MFMailMessageLibraryMiddleware,
                            public std::enable_shared_from_this<MFVIPSendersLibrary> {
public:
    // The shared instance, started once with initWithLibrary over
    // defaultMessageLibrary().
    static std::shared_ptr<MFVIPSendersLibrary> defaultInstance();
    static mail::MFMailMessageLibraryRef defaultMessageLibrary();
    // The library's start: the pending changes file, the first-start marks
    // of existing VIPs, the middleware registration, the protected-data
    // tasks, the pending marks and the reconciliation observer.
    // `protectedDataAvailability` none: as the protected-data monitor says.
    static std::shared_ptr<MFVIPSendersLibrary> initWithLibrary(
        mail::MFMailMessageLibraryRef library, std::optional<uint64_t> protectedDataAvailability = std::nullopt);
    // Forgets the shared instance (tests switch TESSEL_ROOT between cases).
    static void resetDefaultInstanceForTesting();

    // A library over `library` (the default message library when null),
    // not started: nothing read, registered or observed.
    static std::shared_ptr<MFVIPSendersLibrary> create(mail::MFMailMessageLibraryRef library = nullptr);
    ~MFVIPSendersLibrary();

    // Queues of the library.
    const dispatch::QueuePtr& cardfileQueue() const { return cardfileQueue_; }
    const dispatch::QueuePtr& queue() const { return queue_; }

    // The store of the VIP records (none for a library that is not started).
    std::shared_ptr<mail::EMVIPManager> vipManager() const;
    // Through the VIP manager; its change notification brings them back here.
    void saveVIP(const MFVIPRef& vip);
    void deleteVIPWithIdentifier(const std::string& identifier);
    // By name, compared without case; of two names that compare equal the
    // first one stays.
    std::vector<MFVIPRef> allVIPSenders() const;
    bool hasVIPSenders() const { return !allVIPSenders().empty(); }

    // Mail from any VIP address; none without VIP addresses.
    mail::MFMessageCriterionRef allVIPEmailAddressesCriterion() const;
    // Mail from any of the addresses; none for an empty set.
    static mail::MFMessageCriterionRef _criterionForEmailAddresses(const std::set<std::string>& addresses);
    // The VIP sharing most of the addresses; on a tie the later one only
    // when its name is one of the display names. None when none shares one.
    MFVIPRef vipForEmailAddressesAndDisplayNames(const std::set<std::string>& addresses,
                                                 const std::vector<std::string>& displayNames) const;

    MFVIPRef vipWithIdentifier(const std::string& identifier) const;
    std::set<std::string> allVIPEmailAddresses() const;
    std::vector<MFVIPRef> allVIPs() const;

    // Main thread only. Opens the address book on first use, follows its
    // changes, and links the VIPs to their people.
    void checkForCardfileChanges();
    // Main thread only. An address-book change: a burst of them leads to
    // one link check, a second after the last.
    void _handleCardfileNotification();
    // On the address-book queue: links every VIP to its person, widens a
    // VIP by the addresses of its person and the people linked to it, and
    // merges a VIP into an earlier one of the same person.
    void _checkForCardfileChangesNeedingRevert(bool needsRevert);
    // The person cached for the VIP, else (with a cardfile) the closest
    // match, cached.
    cardfile::CrdRecordRef existingPersonForVIPUsingCardfile(const MFVIPRef& vip,
                                                             const cardfile::CrdCardfileRef& cardfile);
    // The VIP's identifier and name with its addresses and `addresses`.
    static MFVIPRef _newVIPFromVIPByAddingEmailAddresses(const MFVIPRef& vip, const std::set<std::string>& addresses);
    // The address-book handle (none before checkForCardfileChanges) and the
    // debounce steps still waiting.
    cardfile::CrdCardfileRef cardfile() const;
    int cardfileResetCount() const { return cardfileResetCount_.load(); }
    // Link checks run so far (tests count them).
    int linkCheckCount() const { return linkChecks_.load(); }

    // The VIP manager's change: VIPs added or updated, and VIPs removed.
    // Marks are updated in the background, then
    // "MFVIPSendersDidChangeNotification" is posted on the main thread.
    void _vipsDidChange(const std::vector<MFVIPRef>& updated, const std::vector<std::string>& removedIdentifiers);

    // Starts the one-time To/Cc migration when it has not been done.
    void _performTasksAfterProtectedDataBecomesAvailable();
    // After the message library reconciled: applies the pending marks.
    void _libraryDidFinishReconciliation();

    // "<mail data directory>/PendingVIPChanges".
    static std::filesystem::path _pendingVIPChangesPath();

    // Pending marks (addresses) and their file.
    void addPendingChanges(const std::set<std::string>& adds, const std::set<std::string>& removes);
    std::set<std::string> pendingAdds() const;
    std::set<std::string> pendingRemoves() const;
    // Reads the pending changes file (start of the library).
    void _loadPendingChanges();
    bool _savePendingChanges();

    // Middleware: before a message is stored, the library is given those of
    // the user's current account addresses it does not know yet, which its
    // to/cc-me marks are read against (an account added since the to/cc
    // migration counts at once).
    void libraryWillAddMessage(mail::MFMailMessageLibrary& library, const mail::MFMailMessage& message) override;

    // The pending-address queue (tests wait on it).
    const dispatch::QueuePtr& pendingAddressQueue() const { return pendingQueue_; }

private:
    explicit MFVIPSendersLibrary(mail::MFMailMessageLibraryRef library);
    void startWithProtectedDataAvailability(uint64_t availability);
    mail::MFMailMessageLibraryRef library() const;
    bool applyMarks(const std::set<std::string>& removes, const std::set<std::string>& adds);
    void runToCcMigration();

    void attachVIPManager(std::shared_ptr<mail::EMVIPManager> manager);

    mutable std::mutex mu_;
    mail::MFMailMessageLibraryRef library_;
    std::shared_ptr<mail::EMVIPManager> vipManager_;
    std::vector<MFVIPRef> vips_;
    std::set<std::string> pendingAdds_;
    std::set<std::string> pendingRemoves_;
    dispatch::QueuePtr pendingQueue_;
    dispatch::QueuePtr cardfileQueue_;
    dispatch::QueuePtr queue_;

    cardfile::CrdCardfileRef cardfile_;
    std::atomic<int32_t> cardfileResetCount_{0};
    std::atomic<int> linkChecks_{0};
    std::mutex crdPersonByVIPIdentifierLock_;
    std::map<std::string, cardfile::CrdRecordRef> crdPersonByVIPIdentifier_;
    bool migrationStarted_ = false;
    // The user addresses given to a library so far, and to which one.
    std::mutex userAddressesMutex_;
    const mail::MFMailMessageLibrary* userAddressesLibrary_ = nullptr;
    std::set<std::string> userAddressesWritten_;
};
using MFVIPSendersLibraryRef = std::shared_ptr<MFVIPSendersLibrary>;

} // namespace tessel::quillon
