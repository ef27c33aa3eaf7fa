/*
 * Keeps a per-identifier dictionary in memory and reconciles it with a property-list file that
 * other processes also write. Setters change the in-memory values and mark keys dirty, and
 * synchronize merges the file in, writes the dirty keys over it and posts a notification. That
 * notification makes the stores listening for it run the same merge through fileChanged, and keys
 * taken in go to observers through deliver. The mutex of a store guards its dictionaries, dirty
 * keys and observers; it is not recursive, so deliver must be called without it. Where both are
 * needed, the file lock is taken before the mutex.
 */
#include "platform/kvstore/kvstore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_map>

#include "platform/base/fd.h"
#include "platform/base/paths.h"
#include "platform/log/log.h"
#include "platform/notify/notify.h"
#include "platform/primlib/plist.h"

namespace tessel::kvstore {

namespace {

// Built on first use, so it is ready even for calls made during static initialisation.
const log::Logger& logger() {
    static const log::Logger l("com.corvex.mail", "KVStore");
    return l;
}

constexpr size_t kMaxIdentifierLength = 255;

std::filesystem::path storeDir() { return paths::resolve("Library/SyncedPreferences"); }
std::filesystem::path storePath(const std::string& id) { return storeDir() / (id + ".plist"); }
std::filesystem::path lockPath(const std::string& id) { return storeDir() / (id + ".lock"); }
// Built from the identifier alone, so each process that opens the same store posts and listens
// under the same name.
std::string notifyName(const std::string& id) { return "com.corvex.kvstore.changed." + id; }

std::mutex gRegistryMutex;
// The map holds weak pointers, so being registered does not keep a store alive. It is allocated
// once and not freed, so a store destroyed during process exit can still look itself up here.
// Access it with gRegistryMutex held.
std::unordered_map<std::string, std::weak_ptr<GndUbiquitousKeyValueStore>>& registry() {
    static auto* r = new std::unordered_map<std::string, std::weak_ptr<GndUbiquitousKeyValueStore>>;
    return *r;
}

// Serialises the read-merge-write of synchronize between processes.
class FileLock {
public:
    // Leaves held() false on failure instead of throwing, so the caller must check it before
    // touching the file. Each instance opens the lock file itself, and flock belongs to that open
    // description, so two threads of one process exclude each other as well.
    explicit FileLock(const std::string& id) {
        if (!paths::ensureDirectory(storeDir())) return;
        fd_ = UniqueFd(::open(lockPath(id).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (fd_.get() < 0) return;
        // A signal can interrupt the blocking wait with EINTR; that is retried, and other errors
        // give up.
        while (::flock(fd_.get(), LOCK_EX) != 0) {
            if (errno != EINTR) {
                fd_ = UniqueFd();
                return;
            }
        }
        held_ = true;
    }
    ~FileLock() {
        if (held_) ::flock(fd_.get(), LOCK_UN);
    }
    bool held() const { return held_; }

private:
    UniqueFd fd_;
    bool held_ = false;
};

// The file's dictionary; an absent file is an empty store. Null when the
// file exists but is not a dictionary plist.
prim::Ref<prim::Dictionary> readStoreFile(const std::string& id) {
    // Keeping "absent" apart from "unreadable" matters to the merge: an absent file means the keys
    // were removed, while null stops the merge and so the write that would replace the file.
    auto r = prim::readPlistFile(storePath(id));
    if (!r) {
        if (r.error()->domain() == prim::kPlistErrorDomain && r.error()->code() == prim::kPlistFileNotFound)
            return prim::Dictionary::make();
        logger().error("store %{public}s unreadable: %{public}s", id, r.error()->message());
        return nullptr;
    }
    auto d = prim::cast<prim::Dictionary>(r.value());
    if (!d) logger().error("store %{public}s is not a dictionary", id);
    return d;
}

} // namespace

// A missing reason reads as 0, the same value as a server change.
int64_t ExternalChange::reason() const {
    if (!userInfo) return 0;
    return userInfo->getInt(GndUbiquitousKeyValueStoreChangeReasonKey).value_or(0);
}

// Returns an empty list when the array is absent, which is how deliver sends a change without
// keys. Elements that are not strings are skipped.
std::vector<std::string> ExternalChange::changedKeys() const {
    std::vector<std::string> out;
    if (!userInfo) return out;
    if (auto a = userInfo->getArray(GndUbiquitousKeyValueStoreChangedKeysKey))
        for (const auto& v : *a)
            if (auto s = prim::cast<prim::String>(v)) out.push_back(s->value());
    return out;
}

std::shared_ptr<GndUbiquitousKeyValueStore> GndUbiquitousKeyValueStore::initWithStoreIdentifier(
    const std::string& identifier) {
    // The identifier becomes a file name and part of a notification name.
    if (!paths::isSafeComponent(identifier) || identifier.size() > kMaxIdentifierLength) return nullptr;
    // Held through start(), so two threads asking for the same identifier cannot both create a
    // store for it.
    std::lock_guard lock(gRegistryMutex);
    auto& slot = registry()[identifier];
    if (auto existing = slot.lock()) return existing;
    // The constructor is private, so make_shared could not call it.
    std::shared_ptr<GndUbiquitousKeyValueStore> store(new GndUbiquitousKeyValueStore(identifier));
    // Must follow the creation of the shared_ptr: start() calls weak_from_this, which is empty
    // until a shared_ptr owns the object.
    store->start();
    slot = store;
    return store;
}

std::shared_ptr<GndUbiquitousKeyValueStore> GndUbiquitousKeyValueStore::defaultStore() {
    return initWithStoreIdentifier("com.corvex.kvstore.default");
}

// The queue name reads the member identifier_, which is declared first and so already set; the
// parameter has been moved from by then. Both dictionaries start empty, so the first merge sees
// every key of the file as new.
GndUbiquitousKeyValueStore::GndUbiquitousKeyValueStore(std::string identifier)
    : identifier_(std::move(identifier)),
      values_(prim::Dictionary::make()),
      onDisk_(prim::Dictionary::make()),
      queue_(dispatch::Queue::create("com.corvex.kvstore." + identifier_)) {}

void GndUbiquitousKeyValueStore::start() {
    {
        std::lock_guard lock(mutex_);
        // The keys loaded here are the starting state, and no observer can be registered yet, so
        // the list is dropped.
        std::vector<std::string> ignored;
        mergeFromFileLocked(&ignored);
    }
    std::weak_ptr<GndUbiquitousKeyValueStore> weak = weak_from_this();
    // The handler holds a weak pointer, so the registration does not keep the store alive; a
    // notification that comes after its end does nothing.
    auto status = notify::registerDispatch(notifyName(identifier_), &notifyToken_, queue_, [weak](int) {
        if (auto self = weak.lock()) self->fileChanged();
    });
    if (status != notify::kOK) {
        // The store stays usable without notifications, but then takes in other processes' changes
        // only when synchronize runs. The -1 tells the destructor there is nothing to cancel.
        notifyToken_ = -1;
        logger().error("store %{public}s: no change notifications (status %u)", identifier_, unsigned(status));
    }
}

GndUbiquitousKeyValueStore::~GndUbiquitousKeyValueStore() {
    if (notifyToken_ >= 0) notify::cancel(notifyToken_);
    std::lock_guard lock(gRegistryMutex);
    auto it = registry().find(identifier_);
    // By now another thread may have put a new store under this identifier. Its slot is not
    // expired and must stay, or a later caller would get a second object for the same file.
    if (it != registry().end() && it->second.expired()) registry().erase(it);
}

prim::Ref<prim::Value> GndUbiquitousKeyValueStore::objectForKey(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto v = values_->get(key);
    // Copied while the mutex is held, so the caller cannot reach the stored value or see it
    // change.
    return v ? v->deepCopy() : nullptr;
}

std::optional<std::string> GndUbiquitousKeyValueStore::stringForKey(std::string_view key) const {
    std::lock_guard lock(mutex_);
    return values_->getString(key);
}

prim::Ref<prim::Dictionary> GndUbiquitousKeyValueStore::dictionaryForKey(std::string_view key) const {
    // Takes no lock itself, because objectForKey locks the same mutex. A value of another type
    // gives null.
    return prim::cast<prim::Dictionary>(objectForKey(key));
}

prim::Ref<prim::Array> GndUbiquitousKeyValueStore::arrayForKey(std::string_view key) const {
    return prim::cast<prim::Array>(objectForKey(key));
}

int64_t GndUbiquitousKeyValueStore::longLongForKey(std::string_view key) const {
    std::lock_guard lock(mutex_);
    return values_->getInt(key).value_or(0);
}

// A stored boolean wins; otherwise an integer counts as true when it is not 0, so 2 gives true,
// and a missing key gives false.
bool GndUbiquitousKeyValueStore::boolForKey(std::string_view key) const {
    std::lock_guard lock(mutex_);
    if (auto b = values_->getBool(key)) return *b;
    return values_->getInt(key).value_or(0) != 0;
}

prim::Ref<prim::Dictionary> GndUbiquitousKeyValueStore::dictionaryRepresentation() const {
    std::lock_guard lock(mutex_);
    return prim::deepCopy(values_);
}

bool GndUbiquitousKeyValueStore::setObjectForKey(const prim::Ref<prim::Value>& value, std::string_view key) {
    if (key.empty() || key.size() > kMaxKeyLength) return false;
    if (!value) {
        removeObjectForKey(key);
        return true;
    }
    // Refused here rather than at synchronize, where it would block every
    // other key's write.
    auto probe = prim::dict({});
    // Encodes a one-entry dictionary, which tests the key and the value together before the store
    // is touched.
    probe->set(key, value);
    if (!prim::writePlist(*probe, prim::PlistFormat::Binary)) return false;
    std::lock_guard lock(mutex_);
    // The copy cuts the tie to the caller's object, so changing that object later cannot alter the
    // store behind dirty_'s back.
    values_->set(key, value->deepCopy());
    dirty_.insert(std::string(key));
    return true;
}

void GndUbiquitousKeyValueStore::removeObjectForKey(std::string_view key) {
    std::lock_guard lock(mutex_);
    values_->remove(key);
    // Marked even if the key was not there. A dirty key without a value is what tells synchronize
    // to remove it from the file.
    dirty_.insert(std::string(key));
}

// A three-way merge of the file, onDisk_ and the local values. With onDisk_ {a:1, b:2}, the file
// {a:1, c:3} and nothing dirty, a is equal and skipped, b is removed, c is set, and changed
// becomes b, c in the set's sorted order. Were b dirty, it would keep its local state and only c
// would be reported. On failure nothing is modified.
bool GndUbiquitousKeyValueStore::mergeFromFileLocked(std::vector<std::string>* changed) {
    auto file = readStoreFile(identifier_);
    if (!file) return false;
    std::set<std::string> keys;
    for (const auto& [k, v] : *file)
        if (auto s = prim::cast<prim::String>(k)) keys.insert(s->value());
    // Keys known from the last look are added too, since a key deleted by another process is no
    // longer in the file.
    for (const auto& [k, v] : *onDisk_)
        if (auto s = prim::cast<prim::String>(k)) keys.insert(s->value());
    for (const auto& k : keys) {
        auto now = file->get(k);
        if (prim::equal(now, onDisk_->get(k))) continue;
        // A key changed here and not yet written keeps the local value; the
        // next synchronize writes it over the other process's.
        if (dirty_.count(k)) continue;
        if (now)
            values_->set(k, now->deepCopy());
        else
            values_->remove(k);
        changed->push_back(k);
    }
    // Moves forward for dirty keys as well, so that synchronize builds its next file on the newest
    // contents. No copy is needed, because values_ received deep copies.
    onDisk_ = file;
    return true;
}

bool GndUbiquitousKeyValueStore::synchronize() {
    std::vector<std::string> changed;
    bool ok = false;
    bool wrote = false;
    bool overQuota = false;
    {
        // Taken before mutex_, so waiting for another process does not block this store's getters
        // and setters.
        FileLock fileLock(identifier_);
        if (!fileLock.held()) {
            logger().error("store %{public}s: cannot lock", identifier_);
            return false;
        }
        std::lock_guard lock(mutex_);
        if (!mergeFromFileLocked(&changed)) {
            ok = false;
        } else if (dirty_.empty()) {
            ok = true;
        } else {
            // Starts from the file as just merged and overlays only the dirty keys, which
            // preserves what other processes wrote under other keys.
            auto next = prim::deepCopy(onDisk_);
            for (const auto& k : dirty_) {
                if (auto v = values_->get(k))
                    next->set(k, v->deepCopy());
                else
                    next->remove(k);
            }
            auto bytes = prim::writePlist(*next, prim::PlistFormat::Binary);
            if (!bytes) {
                logger().error("store %{public}s: cannot encode: %{public}s", identifier_, bytes.error()->message());
            } else if (next->size() > kMaxKeys || bytes.value().size() > kMaxStoreBytes) {
                overQuota = true;
                logger().error("store %{public}s over quota: %zu keys, %zu bytes", identifier_, next->size(),
                               bytes.value().size());
            } else if (auto w = prim::writePlistFile(storePath(identifier_), *next, prim::PlistFormat::Binary, 0600);
                       !w) {
                logger().error("store %{public}s: cannot write: %{public}s", identifier_, w.error()->message());
            } else {
                // Reached only after a successful write. In the failing branches dirty_ stays as
                // it is, so the next synchronize tries the same keys again.
                onDisk_ = next;
                dirty_.clear();
                ok = wrote = true;
            }
        }
    }
    // Sent after both locks are released. This store hears it too, but its merge then finds the
    // file equal to onDisk_ and reports nothing.
    if (wrote) notify::post(notifyName(identifier_));
    // Independent of ok: keys merged in before a failed write are already in values_, so observers
    // must still learn of them.
    if (!changed.empty()) deliver(GndUbiquitousKeyValueStoreServerChange, std::move(changed));
    if (overQuota) deliver(GndUbiquitousKeyValueStoreQuotaViolationChange, {});
    return ok;
}

// Runs on queue_ when a notification arrives. It reads without the file lock and writes nothing;
// dirty keys wait for synchronize.
void GndUbiquitousKeyValueStore::fileChanged() {
    std::vector<std::string> changed;
    {
        std::lock_guard lock(mutex_);
        if (!mergeFromFileLocked(&changed)) return;
    }
    if (!changed.empty()) deliver(GndUbiquitousKeyValueStoreServerChange, std::move(changed));
}

uint64_t GndUbiquitousKeyValueStore::addExternalChangeObserver(dispatch::QueuePtr queue, Observer observer) {
    std::lock_guard lock(mutex_);
    uint64_t token = ++nextObserver_;
    observers_[token] = ObserverEntry{queue ? std::move(queue) : dispatch::Queue::main(), std::move(observer)};
    return token;
}

void GndUbiquitousKeyValueStore::removeExternalChangeObserver(uint64_t token) {
    std::lock_guard lock(mutex_);
    observers_.erase(token);
}

void GndUbiquitousKeyValueStore::postExternalChangeNotification(int64_t reason,
                                                                const std::vector<std::string>& changedKeys) {
    deliver(reason, changedKeys);
}

// Call without mutex_ held, since it locks it. The observers are copied out first, then each gets
// the change on its own queue, so an observer may call back into the store.
void GndUbiquitousKeyValueStore::deliver(int64_t reason, std::vector<std::string> keys) {
    auto info = prim::dict({{GndUbiquitousKeyValueStoreChangeReasonKey, reason}});
    if (!keys.empty()) {
        auto a = prim::array({});
        for (auto& k : keys) a->append(prim::str(std::move(k)));
        info->set(GndUbiquitousKeyValueStoreChangedKeysKey, a);
    }
    std::vector<std::pair<uint64_t, ObserverEntry>> targets;
    {
        std::lock_guard lock(mutex_);
        for (auto& [t, e] : observers_) targets.emplace_back(t, e);
    }
    auto self = shared_from_this();
    for (auto& target : targets) {
        uint64_t token = target.first;
        auto& e = target.second;
        // Each observer gets its own copy of the user info.
        ExternalChange change{self, prim::deepCopy(info)};
        // Capturing self keeps the store alive until the block has run, even if the last outside
        // reference is gone.
        e.queue->async([self, token, observer = e.observer, change] {
            // An observer removed after the change was queued hears nothing.
            {
                std::lock_guard lock(self->mutex_);
                if (!self->observers_.count(token)) return;
            }
            observer(change);
        });
    }
}

// Safe to repeat: a copy already at the target ends the call before anything is read, so values
// changed in the container are not overwritten by the root's.
bool SharedPrefsSyncMoveStoreToContainer(const std::string& identifier, const std::filesystem::path& container) {
    if (!paths::isSafeComponent(identifier) || identifier.size() > kMaxIdentifierLength) return false;
    if (container.empty() || container.is_absolute()) return false;
    // Checks the path part by part, so "../up" is refused at its first part and the target cannot
    // climb out of the root.
    for (const auto& part : container)
        if (!paths::isSafeComponent(part.string())) return false;
    std::error_code ec;
    if (!std::filesystem::exists(storePath(identifier), ec)) return true;
    const auto target = paths::resolve(container.string()) / "Library/SyncedPreferences" / (identifier + ".plist");
    if (std::filesystem::exists(target, ec)) return true;
    auto read = prim::readPlistFile(storePath(identifier));
    // The contents must be a dictionary, so a damaged store is not carried over.
    if (!read || !prim::cast<prim::Dictionary>(read.value())) {
        logger().error("cannot read the synced store %{public}s to move it", identifier);
        return false;
    }
    if (!paths::ensureDirectory(target.parent_path(), 0700)) return false;
    if (!prim::writePlistFile(target, *read.value(), prim::PlistFormat::Binary, 0600)) {
        logger().error("cannot write the synced store %{public}s into its container", identifier);
        return false;
    }
    return true;
}

} // namespace tessel::kvstore
