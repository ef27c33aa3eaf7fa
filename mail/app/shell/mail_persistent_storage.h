// MailPersistentStorage: the application's small bookkeeping values (fetch
// and back-fill dates per mailbox, the last "load older", the last server
// search, the card stack's restoration state) in one XML property list,
// "metadata.plist" in the mail data directory. Reads and writes are served
// from memory under a short lock from any thread; the file is written in
// full, atomically, only when save() is called, one save after another on
// the store's own serial queue.
//
// A file that cannot be parsed is renamed beside it ("metadata.plist.corrupt")
// so that nothing is lost, logged, and the store starts empty.
#pragma once

#include "mail/app/model/mail_app_services.h"
#include "mail/app/scenes/cards/mf_application_scene_controller.h"
#include "platform/dispatch/dispatch.h"
#include "platform/primlib/values.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessel::mail {
class MailAccount;
}

namespace tessel::quillon {

inline constexpr const char* kMailPersistentStorageFileName = "metadata.plist";
inline constexpr const char* kMailPersistentStorageCorruptSuffix = ".corrupt";

// Groups and keys of the file.
inline constexpr const char* kMailPersistentStorageFetchingDataGroup = "FetchingData";
inline constexpr const char* kMailPersistentStorageBodyBackfillDataGroup = "BodyBackfillData";
inline constexpr const char* kMailPersistentStorageOverflowDataGroup = "OverflowData";
inline constexpr const char* kMailPersistentStorageSearchDataGroup = "SearchData";
inline constexpr const char* kMailPersistentStorageSceneDataGroup = "SceneData";
inline constexpr const char* kMailPersistentStorageGenericDataGroup = "GenericData";
inline constexpr const char* kMailPersistentStorageLastAdditionalMailboxesFetchKey = "LastAdditionalMailboxesFetch";
inline constexpr const char* kMailPersistentStorageLastLoadOlderKey = "LastLoadOlder";
inline constexpr const char* kMailPersistentStorageAllSearchKey = "AllSearch";
inline constexpr const char* kMailPersistentStorageSceneRestorationDictKey = "SceneRestorationDict";

// One write of the whole file from a snapshot taken when the save was asked.
class MailPersistentStorageSaveOperation
    : public std::enable_shared_from_this<MailPersistentStorageSaveOperation> {
public:
    // Copies `groups` (later writes to the store do not reach this save) and
    // takes the background-task assertion on the caller's thread.
    static std::shared_ptr<MailPersistentStorageSaveOperation> initWithDestinationPathGroupDictionary(
        const std::string& path, const prim::Ref<prim::Dictionary>& groups);
    MailPersistentStorageSaveOperation(const std::string& path, const prim::Ref<prim::Dictionary>& groups);
    ~MailPersistentStorageSaveOperation();

    // Serialises and writes; errors are logged, the old file stays intact.
    void main();
    // Runs main unless cancelled, then finishes.
    void start();
    void cancel() { cancelled_ = true; }
    bool isCancelled() const { return cancelled_; }
    bool isFinished() const { return finished_; }
    // Whether the last run wrote the file.
    bool didWrite() const { return wrote_; }

    const prim::Ref<prim::Dictionary>& groupDictionary() const { return groupDictionary_; }
    const std::string& destinationPath() const { return destinationPath_; }
    // The name of the background-task assertion held from the request of the
    // save until it has finished ("com.corvex.quillon.<class>-<address>");
    // none once released.
    std::optional<std::string> taskAssertion() const;
    // Called once when the operation has finished (or at once if it has).
    void setFinishedObservation(std::function<void()> observer);

private:
    void finish_();

    prim::Ref<prim::Dictionary> groupDictionary_;
    std::string destinationPath_;
    mutable std::mutex mutex_;
    std::optional<std::string> taskAssertion_;
    std::function<void()> finishedObservation_;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> finished_{false};
    bool wrote_ = false;
};
using MailPersistentStorageSaveOperationPtr = std::shared_ptr<MailPersistentStorageSaveOperation>;

class MailPersistentStorage : public std::enable_shared_from_this<MailPersistentStorage>,
                              public MFSceneRestorationStore,
                              public MailFetchBookkeeping {
public:
    // The shared store, made once at first call (thread-safe).
    static std::shared_ptr<MailPersistentStorage> sharedStorage();
    // <mail data directory>/metadata.plist.
    static std::string defaultFilePath();
    // Replaces the shared store with a new one read from the file; values
    // not saved are lost. Holders of the old store keep it until they let go.
    static void wipePersistentStorage();

    // init: initWithFilePath with defaultFilePath.
    MailPersistentStorage();
    explicit MailPersistentStorage(const std::string& filePath);
    static std::shared_ptr<MailPersistentStorage> initWithFilePath(const std::string& filePath);

    const std::string& filePath() const { return filePath_; }

    // Queues one complete write of the current content.
    void save() override;
    // Blocks until every queued save has run (tests, and the process end).
    void waitForPendingSaves();

    // Null when the group or key is missing. Containers come back as copies.
    prim::Ref<prim::Value> _objectForKeyInGroup(const std::string& key, const std::string& group);
    // A null value removes the key; an empty group means "GenericData".
    void _setObjectForKeyInGroup(const prim::Ref<prim::Value>& value, const std::string& key,
                                 const std::string& group = {});

    // An empty source identifier: the setter does nothing, the getter answers null.
    void setFetchDateForSource(const prim::Ref<prim::Date>& date, const std::string& sourceIdentifier) override;
    prim::Ref<prim::Date> fetchDateForSource(const std::string& sourceIdentifier) override;
    void setLastAdditionalMailboxesFetchDate(const prim::Ref<prim::Date>& date) override;
    prim::Ref<prim::Date> lastAdditionalMailboxesFetchDate() override;
    void setBodyBackfillDateForSource(const prim::Ref<prim::Date>& date, const std::string& sourceIdentifier) override;
    prim::Ref<prim::Date> bodyBackfillDateForSource(const std::string& sourceIdentifier) override;
    void touchLastLoadOlder() override;
    void clearLastLoadOlder();
    prim::Ref<prim::Date> lastLoadOlder() override;
    void searchedServer() override;
    void clearSearchedServer();
    prim::Ref<prim::Date> searchedServerDate() override;
    void setSceneRestorationDictionary(const prim::Ref<prim::Dictionary>& dictionary) override;
    prim::Ref<prim::Dictionary> sceneRestorationDictionary() override;

    // Removes the account's per-mailbox entries, then saves (always).
    void removeAllDataBelongingToAccount(const mail::MailAccount& account) override;

    dispatch::QueuePtr saveOperationQueue() const;
    void setSaveOperationQueue(dispatch::QueuePtr queue);

    // Whether loading found a damaged file and set it aside.
    bool didSetAsideCorruptFile() const { return setAside_; }

private:
    void load_();
    prim::Ref<prim::Date> dateForKeyInGroup_(const std::string& key, const std::string& group);

    std::string filePath_;
    mutable std::mutex lock_;
    prim::Ref<prim::Dictionary> groups_;
    dispatch::QueuePtr saveOperationQueue_;
    bool setAside_ = false;
};
using MailPersistentStoragePtr = std::shared_ptr<MailPersistentStorage>;

} // namespace tessel::quillon
