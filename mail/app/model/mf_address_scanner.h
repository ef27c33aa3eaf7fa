// MessageAddressScanner: finds postal addresses in the summaries of newly
// loaded messages and records each in the recents store as a recently seen
// map location (sender, subject, a link back to the message); removes them
// again when the message is deleted or compacted away.
//
// The recents store, the data detector and the address book are platform
// services this system does not have yet. The scanner reaches them through
// the small seam below (MessageAddressScannerPlatform); until something
// installs one, no detector can be made and summaries are not scanned.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/support/mf_sparse_index_set.h"
#include "platform/primlib/error.h"
#include "platform/primlib/values.h"

namespace tessel::quillon {

// ---- The seam: what the recents store, detector and address book provide --

// Values of the recents store (domain, kinds, weights, metadata keys).
inline constexpr const char* LTURecentsDomainMaps = "com.corvex.latelyused.maps";
inline constexpr const char* LTUAddressKindMapLocation = "mapLocation";
inline constexpr const char* LTUAddressKindEmail = "email";
inline constexpr double LTURecentWeightMailReceivedAddress = 10.0;
inline constexpr double LTURecentWeightMailReceivedTrustedAddress = 30.0;
inline constexpr const char* LTURecentContactMetadataFrom = "from";
inline constexpr const char* LTURecentContactMetadataFromAddress = "fromAddress";
inline constexpr const char* LTURecentContactMetadataFromAddressKind = "fromAddressKind";
inline constexpr const char* LTURecentContactMetadataFromDisplayName = "fromDisplayName";
inline constexpr const char* LTURecentContactMetadataSubject = "subject";
inline constexpr const char* LTURecentContactMetadataReferenceURL = "referenceURL";
// The detector's category of postal addresses.
inline constexpr int PSPResultCategoryPostalAddress = 3;

// One recorded event of the recents store.
struct LTURecentEvent {
    std::string address;
    std::optional<std::string> displayName;
    std::string kind;
    int64_t date = 0; // seconds since 1970
    double weight = 0;
    prim::Ref<prim::Dictionary> metadata;
};

// A recent as the store answers a search: its identity is the store's.
struct LTURecent {
    uint64_t identifier = 0;
    std::string address;
    prim::Ref<prim::Dictionary> metadata;
};

class LTURecentContactsLibrary {
public:
    virtual ~LTURecentContactsLibrary() = default;
    // The event the store would record; none when it refuses the values.
    static std::optional<LTURecentEvent> recentEventForAddressDisplayNameKindDateWeightMetadataOptions(
        const std::string& address, const std::optional<std::string>& displayName, const std::string& kind,
        int64_t date, double weight, prim::Ref<prim::Dictionary> metadata, uint32_t options);
    virtual void recordContactEventsRecentsDomainSendingAddressCompletion(
        const std::vector<LTURecentEvent>& events, const std::string& domain,
        const std::optional<std::string>& sendingAddress, std::function<void(prim::Ref<prim::Error>)> completion) = 0;
    // Every recent of the domains; the completion runs on `queue`.
    virtual void performRecentsSearchQueueCompletion(const std::vector<std::string>& domains,
                                                     const dispatch::QueuePtr& queue,
                                                     std::function<void(std::vector<LTURecent>)> completion) = 0;
    virtual prim::Result<void> removeRecentContactsError(const std::vector<LTURecent>& recents) = 0;
};

struct PSPResult {
    int category = 0;
    std::string matchedString;
};

class PSPScanner {
public:
    virtual ~PSPScanner() = default;
    // True when the text holds anything the detector knows.
    virtual bool scanString(std::string_view text) = 0;
    virtual std::vector<PSPResult> copyResultsWithOptions(uint32_t options) = 0;
};

class KFLCardfile {
public:
    virtual ~KFLCardfile() = default;
    virtual bool findPersonMatchingEmailAddress(std::string_view address) = 0;
    // Back to the stored state after an outside change.
    virtual void revert() = 0;
    // The callback runs on the main thread after an outside change.
    virtual void registerExternalChangeCallback(std::function<void()> callback) = 0;
    virtual void unregisterExternalChangeCallback() = 0;
};

// What a platform (or a test) installs. Each maker may be empty.
struct MessageAddressScannerPlatform {
    std::function<prim::Result<std::shared_ptr<PSPScanner>>()> createScanner;
    std::function<std::shared_ptr<KFLCardfile>()> createCardfile;
    std::function<std::shared_ptr<LTURecentContactsLibrary>()> recentsLibrary;
};

// ---- The scanner ----------------------------------------------------------

class MessageAddressScanner;

// The pending removals: message-id hashes that wait (up to 100, or 2
// seconds through the scanner's delayed flush) so that one recents search
// serves many messages.
class MessageAddressScannerQueue {
public:
    static constexpr size_t kMaximumSize = 100;
    static constexpr double kMaximumLatency = 2.0; // seconds

    explicit MessageAddressScannerQueue(std::shared_ptr<LTURecentContactsLibrary> recentsLibrary);

    void setTargetQueue(const dispatch::QueuePtr& queue);
    // NO for a hash already waiting; YES when adding it flushed the buffer.
    bool addHash(int64_t hash);
    bool isEmpty() const;
    void removeAllObjects();
    void flush();
    void handleHashes(const mail::MFSparseMutable64IndexSet& hashes);

    const std::shared_ptr<LTURecentContactsLibrary>& recentsLibrary() const { return recentsLibrary_; }
    const dispatch::QueuePtr& dispatchQueue() const { return dispatchQueue_; }

private:
    dispatch::QueuePtr dispatchQueue_;
    std::optional<mail::MFSparseMutable64IndexSet> hashes_;
    size_t bufferCount_ = 0;
    std::shared_ptr<LTURecentContactsLibrary> recentsLibrary_;
};

class MessageAddressScanner : public std::enable_shared_from_this<MessageAddressScanner> {
public:
    static std::shared_ptr<MessageAddressScanner> sharedInstance();
    // Installs what the platform provides (before the first scan).
    static void setPlatform(MessageAddressScannerPlatform platform);
    // Forgets the shared scanner and the platform (tests switch TESSEL_ROOT).
    static void resetForTesting();

    ~MessageAddressScanner();

    // Observes the library's deletions and compactions (once, at start-up).
    void setLibrary(mail::MFMailMessageLibraryRef library);
    mail::MFMailMessageLibraryRef library() const;

    // Queues the scan of a summary and returns at once.
    void scanSummaryForMessage(const std::string& summary, const mail::MFMailMessageRef& message);

    std::shared_ptr<LTURecentContactsLibrary> recentsLibrary();
    std::shared_ptr<KFLCardfile> cardfile();
    std::shared_ptr<PSPScanner> scanner();
    const dispatch::QueuePtr& queue() const { return queue_; }

    static prim::Ref<prim::Dictionary> latelyUsedMetadataForMessage(const mail::MFMailMessage& message);
    static std::optional<int64_t> weightForMessageCardfile(const mail::MFMailMessage& message,
                                                           const std::shared_ptr<KFLCardfile>& cardfile);
    // The message-scheme URL of a message ("x-corvex-message:<id>"), none
    // without a Message-ID.
    static std::optional<std::string> globalMessageURL(const mail::MFMailMessage& message);

    void handleCardfileChange();

private:
    MessageAddressScanner();
    void _addAddressDetectorResultForMessage(const PSPResult& result, const mail::MFMailMessageRef& message);
    void _scheduleRemovalOfDetectedAddressesInMessages(const std::vector<mail::MFLibraryMessageRef>& messages);
    void libraryChanged(const mail::MFLibraryNotification& note);

    std::shared_ptr<KFLCardfile> cardfile_;
    dispatch::QueuePtr queue_;
    std::shared_ptr<PSPScanner> scanner_;
    std::shared_ptr<MessageAddressScannerQueue> pendingRemovalQueue_;
    bool scheduledPendingRemovalQueueFlush_ = false;
    mutable std::mutex mu_; // library, scanner and cardfile installs
    mail::MFMailMessageLibraryRef library_;
    int libraryToken_ = 0;
};

// The subject without any run of reply and forward prefixes ("Re:",
// "Fwd:", "Fw:", any case, each optionally followed by spaces).
std::string subjectNotIncludingReAndFwdPrefix(std::string_view subject);

} // namespace tessel::quillon
