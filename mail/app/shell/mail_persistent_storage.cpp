/*
 * Keeps small pieces of mail state, such as fetch dates and scene restoration data, in named
 * groups held in memory and saved to one property list. Reads and writes touch only the memory
 * copy, under the store's lock; nothing reaches the disk until a save is asked for. A save takes a
 * deep copy of all groups and hands it to a queue, where an operation writes it while holding a
 * power assertion. The process shares one store, which can be swapped for one freshly read from
 * the file, while holders of the old store keep using that one.
 */
#include "mail/app/shell/mail_persistent_storage.h"

#include "platform/log/log.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_file_protection.h"
#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/mf_mail_directory.h"
#include "platform/mailengine/mf_power_controller.h"
#include "platform/prefs/plist_file.h"
#include "platform/primlib/plist.h"

#include <cstdio>
#include <cstdlib>

namespace tessel::quillon {

namespace {

const log::Logger& storageLog() {
    static const log::Logger logger("com.corvex.mail", "PersistentStorage");
    return logger;
}

// A missing key or group is a caller's bug; it must not silently write a
// key named "" into the file.
void requireArgument(bool present, const char* what) {
    if (present) return;
    storageLog().fault("MailPersistentStorage: %{public}s", what);
    std::abort();
}

// The address goes into the name of the power assertion, so two operations alive at the same time
// hold assertions with different names.
std::string pointerText(const void* p) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", p);
    return buf;
}

// Guards only the slot that holds the shared store. The contents of a store have a lock of their
// own, so swapping stores and reading values do not wait on each other.
std::mutex& sharedLock() {
    static std::mutex m;
    return m;
}

std::shared_ptr<MailPersistentStorage>& sharedSlot() {
    // Never destroyed: readers still running on workers when the process
    // exits (the status bar's fetch dates) reach it after static destructors.
    static auto* storage = new std::shared_ptr<MailPersistentStorage>;
    return *storage;
}

} // namespace

// ---- Save operation ---------------------------------------------------------

std::shared_ptr<MailPersistentStorageSaveOperation>
MailPersistentStorageSaveOperation::initWithDestinationPathGroupDictionary(const std::string& path,
                                                                           const prim::Ref<prim::Dictionary>& groups) {
    return std::make_shared<MailPersistentStorageSaveOperation>(path, groups);
}

MailPersistentStorageSaveOperation::MailPersistentStorageSaveOperation(const std::string& path,
                                                                       const prim::Ref<prim::Dictionary>& groups)
    : destinationPath_(path) {
    // Every group is copied (and the values with them), so writes made after
    // the request never reach this save.
    groupDictionary_ = groups ? prim::deepCopy(groups) : prim::Dictionary::make();
    // Keeps the system awake (and so the process running) until the save
    // has finished, also when it is asked for just before suspension.
    taskAssertion_ = "com.corvex.quillon.MailPersistentStorageSaveOperation-" + pointerText(this);
    // From here on, the operation owes exactly one release. Either finish_() or the destructor
    // pays it, and an empty taskAssertion_ marks it as paid.
    mail::MFPowerController::sharedInstance().retainAssertionWithIdentifier(*taskAssertion_);
}

MailPersistentStorageSaveOperation::~MailPersistentStorageSaveOperation() {
    // An operation dropped before it ran still lets go of its assertion.
    if (taskAssertion_) mail::MFPowerController::sharedInstance().releaseAssertionWithIdentifier(*taskAssertion_);
}

std::optional<std::string> MailPersistentStorageSaveOperation::taskAssertion() const {
    std::lock_guard<std::mutex> g(mutex_);
    return taskAssertion_;
}

// An observer set before the end is stored, replacing any earlier one; set afterwards, it is
// called at once on the caller's thread. Testing finished_ and storing under one lock means an
// operation that ends at the same moment cannot miss it.
void MailPersistentStorageSaveOperation::setFinishedObservation(std::function<void()> observer) {
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (!finished_) {
            finishedObservation_ = std::move(observer);
            return;
        }
    }
    // Called without the mutex held, so the observer may itself use methods that lock it, such as
    // taskAssertion().
    if (observer) observer();
}

// Each early return leaves wrote_ false, whether the cause is a cancellation, a serialization
// error or a failed write.
void MailPersistentStorageSaveOperation::main() {
    if (isCancelled()) return;
    // These bytes serve only as a check, since the writer below is given the dictionary itself.
    // Content that cannot be serialized stops here, before the destination is touched.
    auto bytes = prim::writePlist(*groupDictionary_, prim::PlistFormat::XML);
    if (!bytes.ok()) {
        storageLog().error("Error serializing metadata: %{public}@", bytes.error()->description());
        return;
    }
    // This is the last point where a cancellation counts; once the write below has begun, it runs
    // to its end.
    if (isCancelled()) return;
    // The atomic write replaces the file in one step: a failed write leaves
    // the previous file intact. Mode 0600: the file names the user's
    // mailboxes; readable while the device is locked after its first unlock.
    auto written = mail::mf_writePlistFileWithProtectionClass(
        destinationPath_, *groupDictionary_, prim::PlistFormat::XML, 0600,
        mail::kMFDataProtectionClassCompleteUntilFirstUserAuthentication);
    if (!written.ok()) {
        storageLog().error("Error writing metadata at: %@ with error: %{public}@", destinationPath_,
                           written.error()->description());
        return;
    }
    // Set before finish_() runs, so the value is settled by the time the observer is called.
    wrote_ = true;
}

// A cancelled operation skips the write but still finishes, so its assertion is released and its
// observer called in every case.
void MailPersistentStorageSaveOperation::start() {
    if (!isCancelled()) main();
    finish_();
}

void MailPersistentStorageSaveOperation::finish_() {
    std::function<void()> observer;
    {
        // The observer is moved out under the lock and called after it, so it runs once and may
        // call back into this operation. Emptying taskAssertion_ keeps the destructor from
        // releasing the same assertion again.
        std::lock_guard<std::mutex> g(mutex_);
        finished_ = true;
        if (taskAssertion_) mail::MFPowerController::sharedInstance().releaseAssertionWithIdentifier(*taskAssertion_);
        taskAssertion_.reset();
        observer = std::move(finishedObservation_);
        finishedObservation_ = nullptr;
    }
    if (observer) observer();
}

// ---- Store --------------------------------------------------------------------

std::shared_ptr<MailPersistentStorage> MailPersistentStorage::sharedStorage() {
    // The lock is held while the first store is built, including its read of the file, so two
    // threads arriving together get the same store.
    std::lock_guard<std::mutex> g(sharedLock());
    auto& slot = sharedSlot();
    if (!slot) slot = std::make_shared<MailPersistentStorage>();
    return slot;
}

std::string MailPersistentStorage::defaultFilePath() {
    return (mail::MFMailDirectory() / kMailPersistentStorageFileName).string();
}

// Deletes nothing from disk itself: the replacement starts from whatever the default file holds at
// this moment. Changes in the old store that were not saved do not carry over, and code still
// holding the old store goes on reading and writing that one.
void MailPersistentStorage::wipePersistentStorage() {
    // Loaded outside the shared lock: reading the file must not block readers
    // of the current store.
    auto fresh = std::make_shared<MailPersistentStorage>();
    std::shared_ptr<MailPersistentStorage> old;
    {
        std::lock_guard<std::mutex> g(sharedLock());
        old = std::move(sharedSlot());
        sharedSlot() = std::move(fresh);
    }
    // `old` goes away here, outside the lock, unless someone still holds it.
}

MailPersistentStorage::MailPersistentStorage() : MailPersistentStorage(defaultFilePath()) {}

// The serial queue keeps saves from overlapping and runs them off the caller's thread. The load,
// by contrast, happens right here, so creating a store waits for the file to be read.
MailPersistentStorage::MailPersistentStorage(const std::string& filePath) : filePath_(filePath) {
    saveOperationQueue_ = dispatch::Queue::create("com.corvex.quillon.MailPersistentStorage.save",
                                                  dispatch::QueueKind::Serial,
                                                  dispatch::Queue::global(dispatch::QoS::Utility));
    load_();
}

std::shared_ptr<MailPersistentStorage> MailPersistentStorage::initWithFilePath(const std::string& filePath) {
    return std::make_shared<MailPersistentStorage>(filePath);
}

// Takes no lock because it runs from the constructor, before another thread can know the object.
// Starting with an empty dictionary means every outcome other than a successful load leaves a
// usable, empty store.
void MailPersistentStorage::load_() {
    groups_ = prim::Dictionary::make();
    // A damaged file, or one that is not a dictionary, is kept beside the
    // file for later inspection rather than overwritten by the next save.
    auto file = prefs::loadPlistFile(filePath_, true, {kMailPersistentStorageCorruptSuffix});
    switch (file.status) {
    case prefs::PlistFileStatus::Loaded:
        groups_ = prim::cast<prim::Dictionary>(file.value);
        return;
    case prefs::PlistFileStatus::Missing:
        return; // first start: nothing to read
    case prefs::PlistFileStatus::Unreadable:
        // Unreadable is not damaged: the file stays where it is.
        storageLog().error("Could not read metadata at: %@ with error: %{public}@", filePath_,
                           file.error->description());
        return;
    case prefs::PlistFileStatus::Damaged:
        if (file.setAsideError) {
            storageLog().error("Metadata at: %@ is damaged and could not be set aside: %{public}s", filePath_,
                               file.setAsideError->message());
        } else {
            // Set only when the damaged file was really moved, not when the move failed.
            setAside_ = true;
            storageLog().error("Metadata at: %@ is damaged; moved to %@ and starting empty", filePath_,
                               file.setAsidePath.string());
        }
        return;
    }
}

// The operation is built under the lock, so its copy cannot catch a setter halfway through. It is
// queued after the lock is released, and the closure keeps it alive until it has run.
void MailPersistentStorage::save() {
    MailPersistentStorageSaveOperationPtr operation;
    dispatch::QueuePtr queue;
    {
        std::lock_guard<std::mutex> g(lock_);
        operation = MailPersistentStorageSaveOperation::initWithDestinationPathGroupDictionary(filePath_, groups_);
        queue = saveOperationQueue_;
    }
    queue->async([operation] { operation->start(); });
}

void MailPersistentStorage::waitForPendingSaves() {
    auto queue = saveOperationQueue();
    // An empty block on a serial queue runs only after the blocks queued before it, so returning
    // from here means those saves have ended, whether or not they succeeded. Calling this from a
    // block on that same queue would wait for itself.
    queue->sync([] {});
}

// An empty key or group aborts the process here, while a group or key that is merely absent gives
// null.
prim::Ref<prim::Value> MailPersistentStorage::_objectForKeyInGroup(const std::string& key, const std::string& group) {
    requireArgument(!group.empty(), "group");
    requireArgument(!key.empty(), "key");
    prim::Ref<prim::Value> value;
    {
        std::lock_guard<std::mutex> g(lock_);
        auto dict = groups_->getDict(group);
        if (!dict) return {};
        value = dict->get(key);
    }
    // The copy below is made without the lock. That works because the store replaces its values
    // and does not change them in place, so the reference taken above stays stable.
    if (!value) return {};
    // The caller's own value: a container it changes must not change the store.
    if (prim::cast<prim::Dictionary>(value) || prim::cast<prim::Array>(value) || prim::cast<prim::Set>(value))
        return value->deepCopy();
    return value;
}

// A null value removes the key. Unlike the getter, an empty group is accepted and means the
// generic group, but an empty key still aborts. The change stays in memory until save() is called.
void MailPersistentStorage::_setObjectForKeyInGroup(const prim::Ref<prim::Value>& value, const std::string& key,
                                                     const std::string& group) {
    requireArgument(!key.empty(), "key");
    const std::string name = group.empty() ? std::string(kMailPersistentStorageGenericDataGroup) : group;
    // Copied before the lock is taken, so a large container does not hold up other threads, and
    // later changes by the caller do not reach the store.
    prim::Ref<prim::Value> stored = value ? value->deepCopy() : prim::Ref<prim::Value>();
    std::lock_guard<std::mutex> g(lock_);
    auto dict = groups_->getDict(name);
    if (!dict) dict = prim::Dictionary::make();
    if (stored)
        dict->set(key, stored);
    else
        dict->remove(key);
    // Needed when the group has just been created. Removing a key from a group that does not exist
    // therefore leaves an empty group behind.
    groups_->set(name, dict);
}

prim::Ref<prim::Date> MailPersistentStorage::dateForKeyInGroup_(const std::string& key, const std::string& group) {
    // A stored value of another type, as a file edited elsewhere might hold, comes back as null,
    // just like a missing one.
    return prim::cast<prim::Date>(_objectForKeyInGroup(key, group));
}

void MailPersistentStorage::setFetchDateForSource(const prim::Ref<prim::Date>& date,
                                                  const std::string& sourceIdentifier) {
    // An empty identifier is ignored quietly here; passed on, it would abort as an empty key.
    if (sourceIdentifier.empty()) return;
    _setObjectForKeyInGroup(date, sourceIdentifier, kMailPersistentStorageFetchingDataGroup);
}

prim::Ref<prim::Date> MailPersistentStorage::fetchDateForSource(const std::string& sourceIdentifier) {
    if (sourceIdentifier.empty()) return {};
    return dateForKeyInGroup_(sourceIdentifier, kMailPersistentStorageFetchingDataGroup);
}

void MailPersistentStorage::setLastAdditionalMailboxesFetchDate(const prim::Ref<prim::Date>& date) {
    // Shares the group with the dates of single sources but sits under a fixed key, so it does not
    // depend on a source identifier.
    _setObjectForKeyInGroup(date, kMailPersistentStorageLastAdditionalMailboxesFetchKey,
                            kMailPersistentStorageFetchingDataGroup);
}

prim::Ref<prim::Date> MailPersistentStorage::lastAdditionalMailboxesFetchDate() {
    return dateForKeyInGroup_(kMailPersistentStorageLastAdditionalMailboxesFetchKey,
                              kMailPersistentStorageFetchingDataGroup);
}

void MailPersistentStorage::setBodyBackfillDateForSource(const prim::Ref<prim::Date>& date,
                                                         const std::string& sourceIdentifier) {
    if (sourceIdentifier.empty()) return;
    // A group of its own lets the same source identifier carry a backfill date beside its fetch
    // date.
    _setObjectForKeyInGroup(date, sourceIdentifier, kMailPersistentStorageBodyBackfillDataGroup);
}

prim::Ref<prim::Date> MailPersistentStorage::bodyBackfillDateForSource(const std::string& sourceIdentifier) {
    if (sourceIdentifier.empty()) return {};
    return dateForKeyInGroup_(sourceIdentifier, kMailPersistentStorageBodyBackfillDataGroup);
}

void MailPersistentStorage::touchLastLoadOlder() {
    _setObjectForKeyInGroup(prim::Date::now(), kMailPersistentStorageLastLoadOlderKey,
                            kMailPersistentStorageOverflowDataGroup);
}

void MailPersistentStorage::clearLastLoadOlder() {
    // The null value removes the key, so lastLoadOlder() then returns null rather than an old
    // date.
    _setObjectForKeyInGroup({}, kMailPersistentStorageLastLoadOlderKey, kMailPersistentStorageOverflowDataGroup);
}

prim::Ref<prim::Date> MailPersistentStorage::lastLoadOlder() {
    return dateForKeyInGroup_(kMailPersistentStorageLastLoadOlderKey, kMailPersistentStorageOverflowDataGroup);
}

void MailPersistentStorage::searchedServer() {
    _setObjectForKeyInGroup(prim::Date::now(), kMailPersistentStorageAllSearchKey,
                            kMailPersistentStorageSearchDataGroup);
}

void MailPersistentStorage::clearSearchedServer() {
    _setObjectForKeyInGroup({}, kMailPersistentStorageAllSearchKey, kMailPersistentStorageSearchDataGroup);
}

prim::Ref<prim::Date> MailPersistentStorage::searchedServerDate() {
    return dateForKeyInGroup_(kMailPersistentStorageAllSearchKey, kMailPersistentStorageSearchDataGroup);
}

void MailPersistentStorage::setSceneRestorationDictionary(const prim::Ref<prim::Dictionary>& dictionary) {
    _setObjectForKeyInGroup(dictionary, kMailPersistentStorageSceneRestorationDictKey,
                            kMailPersistentStorageSceneDataGroup);
}

prim::Ref<prim::Dictionary> MailPersistentStorage::sceneRestorationDictionary() {
    // The dictionary returned is a deep copy, so editing it changes nothing until it is passed to
    // the setter again.
    return prim::cast<prim::Dictionary>(
        _objectForKeyInGroup(kMailPersistentStorageSceneRestorationDictKey, kMailPersistentStorageSceneDataGroup));
}

// Clears the account's entries from three groups and asks for a single save at the end. The
// search, overflow and scene groups are left alone.
void MailPersistentStorage::removeAllDataBelongingToAccount(const mail::MailAccount& account) {
    // The URL of every mailbox of the account begins with the URL of the
    // account's root; the trailing "/" keeps "acct-1" from owning "acct-10".
    const std::string prefix = mail::MFMailboxUid(0, account.uniqueId(), "", 0).URLString();
    // A mailbox that has left the library still belongs to the account by
    // its URL, so the URL alone decides.
    auto owns = [&](const std::string& url) {
        // The strict length test leaves out a key equal to the prefix itself: with a prefix of 20
        // characters, a key needs at least 21, the first 20 of them matching.
        return url.size() > prefix.size() && url.compare(0, prefix.size(), prefix) == 0;
    };
    for (const char* group : {kMailPersistentStorageBodyBackfillDataGroup, kMailPersistentStorageFetchingDataGroup,
                              kMailPersistentStorageGenericDataGroup}) {
        // Keys are collected first and removed after the lock is released. The setter takes the
        // same non-recursive lock, so calling it inside the loop would deadlock, and it would also
        // change the dictionary being walked.
        std::vector<std::string> owned;
        {
            std::lock_guard<std::mutex> g(lock_);
            auto dict = groups_->getDict(group);
            if (!dict) continue;
            for (const auto& entry : *dict) {
                auto key = prim::cast<prim::String>(entry.key);
                if (key && owns(key->value())) owned.push_back(key->value());
            }
        }
        for (const auto& key : owned) _setObjectForKeyInGroup({}, key, group);
    }
    save();
}

dispatch::QueuePtr MailPersistentStorage::saveOperationQueue() const {
    std::lock_guard<std::mutex> g(lock_);
    return saveOperationQueue_;
}

void MailPersistentStorage::setSaveOperationQueue(dispatch::QueuePtr queue) {
    std::lock_guard<std::mutex> g(lock_);
    // A null queue is ignored, so save() always has one to use. Saves already waiting on the old
    // queue stay there, and waitForPendingSaves() no longer covers them.
    if (queue) saveOperationQueue_ = std::move(queue);
}

} // namespace tessel::quillon
