// Purgeable storage: how much of the mail store the device may reclaim (the
// downloaded bodies of messages of accounts that can download them again),
// reclaiming it on the purge broker's request, pushing the amount to the
// broker every hour, and asking the broker whether the mail cache may grow.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_activity_condition.h"
#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/mf_mail_directory.h"
#include "platform/primlib/error.h"

namespace tessel::quillon {

class MFAccountsProvider;

inline constexpr const char* kMFPurgeBrokerServiceName = "com.corvex.quillon.PurgeBroker";
inline constexpr const char* kMFPushPurgeableSpaceUpdateActivity = "com.corvex.Quillon.pushPurgeableSpaceUpdate";
inline constexpr const char* kMFUrgentPurgeBatchesCounter = "com.corvex.quillon.urgentpurgebroker.numberofproccessedbatches";
inline constexpr const char* kMFPeriodicPurgeBatchesCounter = "com.corvex.quillon.periodicpurgebroker.numberofproccessedbatches";
inline constexpr const char* kMFPeriodicPurgeNotSatisfiedCounter =
    "com.corvex.quillon.periodicpurgebroker.systemcondition.notsatisfied";

// The size of a file, or the sum of the sizes below a directory (links not
// followed); -1 with the error (its code the errno: 2 when it is missing).
int64_t mf_sizeForDirectoryAtPath(const std::filesystem::path& path, prim::Ref<prim::Error>* error);
using mail::mf_defaultVolumeMountPoint;

// Messages grouped by the directory of their mailbox; the empty path is
// the group of messages whose mailbox is unknown.
using MFPurgeGrouping = std::vector<std::pair<std::filesystem::path, std::vector<mail::MFLibraryMessageRef>>>;

// Hands the messages of a library query over in groups of a maximum size.
class _MFMailPurgeableStorageMessageIterator : public mail::MFMessageConsumer {
public:
    using Handler = std::function<bool(const std::vector<mail::MFLibraryMessageRef>& messages)>;
    _MFMailPurgeableStorageMessageIterator(uint32_t maximumSize, double latency, Handler handler);

    void handleMessage(const mail::MFLibraryMessageRef& message);
    // The handler's answer; true adds the group to the position, false ends
    // the iteration.
    bool handleItems(const std::vector<mail::MFLibraryMessageRef>& items);
    void flush();
    uint64_t position() const { return position_; }

    // MFMessageConsumer
    void newMessagesAvailable(const std::vector<mail::MFLibraryMessageRef>& messages) override;
    bool shouldCancel() const override { return cancelled_; }

private:
    uint32_t maximumSize_;
    Handler handler_;
    std::vector<mail::MFLibraryMessageRef> pending_;
    uint64_t position_ = 0;
    bool cancelled_ = false;
};

class MFMailPurgeableStorage {
public:
    static constexpr uint32_t kBatchSize = 500;
    static constexpr int64_t kLargeMailDirectoryBytes = 1073741824;

    // Without a provider the platform's account list is read.
    explicit MFMailPurgeableStorage(std::shared_ptr<MFAccountsProvider> accountsProvider);

    const std::shared_ptr<MFAccountsProvider>& accountsProvider() const { return accountsProvider_; }
    void setAccountsProvider(std::shared_ptr<MFAccountsProvider> provider) { accountsProvider_ = std::move(provider); }
    mail::MFMailMessageLibraryRef library() const;
    // Tests: a library other than the default one.
    void setLibrary(mail::MFMailMessageLibraryRef library) { library_ = std::move(library); }

    int64_t purgeableSpace();
    // The bytes reclaimed; a target of 0 or less reclaims all that may go.
    int64_t purgeSpaceOlderThan(std::chrono::system_clock::time_point cutoff, int64_t spaceTarget, bool isPeriodicPurge);
    int64_t deleteAttachmentsForMessages(const std::vector<mail::MFLibraryMessageRef>& messages,
                                         const std::filesystem::path& mailboxFileURL);
    int64_t deleteBodiesForMessages(const std::vector<mail::MFLibraryMessageRef>& messages,
                                    const std::filesystem::path& mailboxFileURL);

    // Internal steps (public for tests).
    mail::MFMessageCriterionRef _criterionForPurgeableMessagesOlderThan(std::chrono::system_clock::time_point cutoff);
    mail::MFMessageCriterionRef _purgeableAccountsCriterion();
    static mail::MFActivityConditionRef _periodicPurgeSystemCondition();
    // Answers the iteration count.
    uint64_t _batchEnumeratePurgeableMessageWithCutoffDate(std::chrono::system_clock::time_point cutoff, bool isPeriodicPurge,
                                                           const std::function<bool(const MFPurgeGrouping&)>& handler);
    static void _logCtrlogMetricsForSystemCondition(const mail::MFActivityCondition& condition, bool isPeriodicPurge,
                                                    uint64_t iterationCount);
    // The batches the last purge went through.
    uint64_t lastBatchCount() const { return lastBatchCount_; }

private:
    std::vector<mail::MailAccountRef> mailAccounts() const;

    std::shared_ptr<MFAccountsProvider> accountsProvider_;
    mail::MFMailMessageLibraryRef library_;
    uint64_t lastBatchCount_ = 0;
};

class MFMailPurgableStorageMonitor : public std::enable_shared_from_this<MFMailPurgableStorageMonitor> {
public:
    // Registers the hourly push of the purgeable amount, and answers the
    // broker's purge requests for the service name.
    static std::shared_ptr<MFMailPurgableStorageMonitor> init(std::shared_ptr<MFAccountsProvider> accountsProvider = nullptr);
    ~MFMailPurgableStorageMonitor();

    void pushPurgeableStateUpdate();
    void _schedulePushPurgeableSpaceUpdate();

    const std::shared_ptr<MFMailPurgeableStorage>& purgeableStorage() const { return purgeableStorage_; }
    void setPurgeableStorage(std::shared_ptr<MFMailPurgeableStorage> storage) { purgeableStorage_ = std::move(storage); }
    const std::string& serviceName() const { return serviceName_; }

private:
    MFMailPurgableStorageMonitor() = default;
    std::shared_ptr<MFMailPurgeableStorage> purgeableStorage_;
    std::string serviceName_;
    int purgeHandlerToken_ = 0;
};

// Whether the mail cache may grow: 0 it may, 1 lower-priority data will be
// evicted for it, 2 it must not, -1 no answer.
class MFDeviceStorage {
public:
    virtual ~MFDeviceStorage() = default;
    virtual int64_t freeSpaceGuidanceForSpaceIncreaseUrgency(int64_t bytes, int64_t urgency) = 0;
};

class MFMailDeviceStorage : public MFDeviceStorage {
public:
    int64_t freeSpaceGuidanceForSpaceIncreaseUrgency(int64_t bytes, int64_t urgency) override;
};

} // namespace tessel::quillon
