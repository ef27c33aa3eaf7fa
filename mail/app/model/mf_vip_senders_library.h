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

#include "platform/dispatch/dispatch.h"
#include "platform/mailengine/mf_library.h"

namespace tessel::quillon {

// Posted on the main thread, object the library, after the VIPs changed.
inline constexpr const char* MFVIPSendersDidChangeNotification = "MFVIPSendersDidChangeNotification";
// User default: the one-time To/Cc migration of the VIP marks is done.
inline constexpr const char* kToCcMigrationCompletedKey = "ToCcMigrationCompleted";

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

class MFVIPSendersLibrary : public std::enable_shared_from_this<MFVIPSendersLibrary> {
public:
    static std::shared_ptr<MFVIPSendersLibrary> defaultInstance();
    // Forgets the shared instance (tests switch TESSEL_ROOT between cases).
    static void resetDefaultInstanceForTesting();

    // A library over `library` (the default message library when null).
    static std::shared_ptr<MFVIPSendersLibrary> create(mail::MFMailMessageLibraryRef library = nullptr);
    ~MFVIPSendersLibrary();

    MFVIPRef vipWithIdentifier(const std::string& identifier) const;
    std::set<std::string> allVIPEmailAddresses() const;
    std::vector<MFVIPRef> allVIPs() const;

    // Main thread only. Opens the address book on first use and checks it
    // for changes to the VIP contacts.
    void checkForCardfileChanges();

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

    // The pending-address queue (tests wait on it).
    const dispatch::QueuePtr& pendingAddressQueue() const { return pendingQueue_; }

private:
    explicit MFVIPSendersLibrary(mail::MFMailMessageLibraryRef library);
    mail::MFMailMessageLibraryRef library() const;
    bool applyMarks(const std::set<std::string>& removes, const std::set<std::string>& adds);
    void runToCcMigration();

    mutable std::mutex mu_;
    mail::MFMailMessageLibraryRef library_;
    std::vector<MFVIPRef> vips_;
    std::set<std::string> pendingAdds_;
    std::set<std::string> pendingRemoves_;
    dispatch::QueuePtr pendingQueue_;
    bool cardfileOpened_ = false;
    bool migrationStarted_ = false;
};
using MFVIPSendersLibraryRef = std::shared_ptr<MFVIPSendersLibrary>;

} // namespace tessel::quillon
