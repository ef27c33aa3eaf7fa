#include "platform/netstate/preferences.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "platform/base/fd.h"
#include "platform/base/files.h"
#include "platform/base/paths.h"
#include "platform/notify/notify.h"
#include "platform/prefs/prefs.h"
#include "platform/primlib/plist.h"

namespace tessel::netstate {

namespace {

prim::Ref<prim::Error> makePrefsError(int64_t code, std::string message) {
    return prim::makeError(kPreferencesErrorDomain, code, std::move(message));
}

// What identifies one generation of the file: a rename or a rewrite
// changes at least one of these.
struct FileStamp {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};

    bool operator==(const FileStamp& o) const {
        return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
               mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
               ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

FileStamp stampOf(const std::filesystem::path& path) {
    FileStamp s;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        s.exists = true;
        s.dev = st.st_dev;
        s.ino = st.st_ino;
        s.size = st.st_size;
        s.mtime = st.st_mtim;
        s.ctime = st.st_ctim;
    }
    return s;
}

std::string applyNotificationName(const std::string& relativePath) {
    return "com.corvex.netstate.prefs.apply:" + relativePath;
}

// ---- The journal beside the file --------------------------------------------------------
//
// "TPJRNL1\n", then frames: a little-endian 32-bit length, the CRC-32 of
// the payload, and the payload, a binary property list. The first frame
// names the file the journal extends (device, inode, size, modification
// time); each later one is an insertion { Key, Index, Value }.

constexpr char kJournalMagic[8] = {'T', 'P', 'J', 'R', 'N', 'L', '1', '\n'};
constexpr size_t kFrameHeader = 8;
// Below this the journal is never folded for its size.
constexpr uint64_t kJournalFloorBytes = 64 * 1024;

struct Insertion {
    std::string key;
    uint64_t index = 0;
    prim::Ref<prim::Value> value;
};

struct JournalRead {
    FileStamp stamp;          // of the journal as it was opened
    bool applies = false;     // it extends the file it was checked against
    uint64_t validBytes = 0;  // up to the end of its last whole frame
    std::vector<Insertion> entries;
};

prim::Ref<prim::Dictionary> fileIdentity(const FileStamp& file) {
    return prim::dict({{"Device", int64_t(file.dev)},
                       {"Inode", int64_t(file.ino)},
                       {"Size", int64_t(file.size)},
                       {"Modified", int64_t(file.mtime.tv_sec) * 1000000000 + file.mtime.tv_nsec}});
}

void appendFrame(std::vector<uint8_t>& out, const prim::Dictionary& payload) {
    auto bytes = prim::writePlist(payload, prim::PlistFormat::Binary);
    if (!bytes) return; // values were checked when they entered the session
    const auto& b = *bytes;
    const uint32_t length = uint32_t(b.size());
    const uint32_t crc = uint32_t(::crc32(0L, b.data(), uInt(b.size())));
    for (uint32_t word : {length, crc})
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(word >> (8 * i)));
    out.insert(out.end(), b.begin(), b.end());
}

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// The journal at `path`, checked against `file`; frames after the first bad
// or short one are not read (a crash cut the last write short).
JournalRead readJournal(const std::filesystem::path& path, const FileStamp& file) {
    JournalRead r;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return r;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return r;
    r.stamp = {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    if (uint64_t(st.st_size) > 2 * prim::kPlistMaxBytes) return r;
    std::vector<uint8_t> bytes(size_t(st.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    bytes.resize(got);
    if (bytes.size() < sizeof kJournalMagic || std::memcmp(bytes.data(), kJournalMagic, sizeof kJournalMagic) != 0)
        return r;
    size_t at = sizeof kJournalMagic;
    bool first = true;
    while (bytes.size() - at >= kFrameHeader) {
        const uint32_t length = le32(&bytes[at]);
        if (length > bytes.size() - at - kFrameHeader) break;
        const uint8_t* payload = &bytes[at + kFrameHeader];
        if (uint32_t(::crc32(0L, payload, length)) != le32(&bytes[at + 4])) break;
        auto value = prim::readPlist(std::span<const uint8_t>(payload, length));
        auto d = value ? prim::cast<prim::Dictionary>(*value) : nullptr;
        if (!d) break;
        if (first) {
            if (!file.exists || !prim::equal(d, fileIdentity(file))) return r;
            r.applies = true;
            first = false;
        } else {
            auto key = d->getString("Key");
            auto index = d->getInt("Index");
            auto v = d->get("Value");
            if (!key || !index || *index < 0 || !v) break;
            r.entries.push_back({*key, uint64_t(*index), v});
        }
        at += kFrameHeader + length;
        r.validBytes = at;
    }
    if (first) r.validBytes = 0;
    return r;
}

// `array` (null: an empty one) with the insertions for `key`, as a new array.
prim::Ref<prim::Array> withInsertions(const prim::Array* array, std::string_view key,
                                      const std::vector<Insertion>& insertions) {
    auto out = prim::Array::make();
    if (array) {
        out->reserve(array->size() + 1);
        for (const auto& v : *array) out->append(v);
    }
    for (const auto& i : insertions)
        if (i.key == key) out->insert(size_t(std::min<uint64_t>(i.index, out->size())), i.value);
    return out;
}

bool touches(const std::vector<Insertion>& insertions, std::string_view key) {
    return std::any_of(insertions.begin(), insertions.end(), [&](const Insertion& i) { return i.key == key; });
}

// Applies the insertions to the arrays of `contents` in place (its top
// level is the caller's own); a key holding something else keeps it.
void applyInsertions(prim::Dictionary& contents, const std::vector<Insertion>& insertions) {
    std::set<std::string> keys;
    for (const auto& i : insertions) keys.insert(i.key);
    for (const auto& key : keys) {
        auto current = contents.get(key);
        auto array = prim::cast<prim::Array>(current);
        if (current && !array) continue;
        contents.set(key, withInsertions(array.get(), key, insertions));
    }
}

} // namespace

const char* preferencesStatusText(int64_t status) {
    switch (status) {
    case 0: return "success";
    case kPreferencesLocked: return "locked";
    case kPreferencesStale: return "stale";
    case kPreferencesNotLocked: return "not locked";
    case kPreferencesAccessError: return "access error";
    case kPreferencesInvalidName: return "invalid name";
    case kPreferencesInvalidValue: return "invalid value";
    case kPreferencesNoCallback: return "no callback";
    case kPreferencesInvalidArgument: return "invalid argument";
    default: return "unknown error";
    }
}

std::filesystem::path preferencesDirectory() {
    return paths::prefsDir() / "SystemConfiguration";
}

struct Preferences::State {
    std::string name;
    std::string relativePath; // from the root, for the notification names
    std::filesystem::path path;
    std::filesystem::path lockPath;
    std::filesystem::path journalPath;
    prefs::DomainPtr domain;

    mutable std::mutex m;
    // Null until first read. Its values are shared with the domain and
    // never changed in place: what leaves the session is a copy, or a
    // value handed out for reading only (getSharedValue).
    prim::Ref<prim::Dictionary> snapshot;
    FileStamp stamp;                      // of the file the snapshot came from
    // Uncommitted changes; a null value removes the key.
    std::map<std::string, prim::Ref<prim::Value>, std::less<>> changes;
    // Uncommitted insertions, in order, into keys not in `changes` (an
    // insertion into one there changes that value instead).
    std::vector<Insertion> insertions;
    // Insertions this session journaled since the snapshot was read, which
    // readers of the session see on top of it (applied when read, so that
    // journaling one costs the same whatever the array holds).
    std::vector<Insertion> journaled;
    // The journal the snapshot was read with (its entries are in it).
    FileStamp journalStamp;
    bool journalApplies = false;
    uint64_t journalBytes = 0;
    int lockFd = -1;

    // Delivery.
    PreferencesCallback callback;
    dispatch::QueuePtr internalQueue; // where observers and notifications land
    prefs::ObserverToken observer = 0;
    int applyToken = 0;
    PreferencesNotification pending = 0;
    runloop::RunLoop* loop = nullptr;
    std::set<runloop::Mode> modes;
    runloop::SourcePtr source;
    dispatch::QueuePtr queue;

    // Called with m held.
    bool hasChanges() const { return !changes.empty() || !insertions.empty(); }

    // Whether the file or its journal is no longer what the snapshot was read from.
    bool diskChanged() const { return !(stampOf(path) == stamp) || !(stampOf(journalPath) == journalStamp); }

    void ensureSnapshot() {
        if (snapshot && hasChanges())
            return; // changes are relative to this snapshot; keep it until synchronize()
        if (snapshot && !diskChanged())
            return;
        stamp = stampOf(path);
        snapshot = domain->copyAllSharingValues();
        if (!snapshot)
            snapshot = prim::Dictionary::make();
        auto journal = readJournal(journalPath, stamp);
        journalStamp = journal.stamp;
        journalApplies = journal.applies;
        journalBytes = journal.validBytes;
        applyInsertions(*snapshot, journal.entries);
        journaled.clear();
    }

    // The insertions readers see on top of the snapshot, in order.
    std::vector<Insertion> unapplied() const {
        std::vector<Insertion> all = journaled;
        all.insert(all.end(), insertions.begin(), insertions.end());
        return all;
    }

    prim::Ref<prim::Value> viewValue(std::string_view key) {
        ensureSnapshot();
        if (auto it = changes.find(key); it != changes.end())
            return it->second;
        auto v = snapshot->get(key);
        if (!touches(journaled, key) && !touches(insertions, key))
            return v;
        return withInsertions(prim::cast<prim::Array>(v).get(), key, unapplied());
    }

    // The insertions go to the journal when nothing else is to be written,
    // the snapshot is of the file as it is, and the journal stays under its
    // bound. With m held and the file lock taken; false leaves everything
    // for a whole write.
    bool appendJournal() {
        if (!changes.empty() || insertions.empty() || !stamp.exists || diskChanged())
            return false;
        std::vector<uint8_t> frames;
        for (const auto& i : insertions)
            appendFrame(frames, *prim::dict({{"Key", i.key}, {"Index", int64_t(i.index)}, {"Value", i.value}}));
        const uint64_t existing = journalApplies ? journalBytes : 0;
        if (existing + frames.size() > std::max<uint64_t>(kJournalFloorBytes, 2 * uint64_t(stamp.size)))
            return false;
        UniqueFd fd;
        if (!journalApplies) {
            // A new journal appears whole, or not at all.
            std::vector<uint8_t> bytes(kJournalMagic, kJournalMagic + sizeof kJournalMagic);
            appendFrame(bytes, *fileIdentity(stamp));
            const size_t headerBytes = bytes.size();
            bytes.insert(bytes.end(), frames.begin(), frames.end());
            std::string prefix = "." + journalPath.filename().string() + ".tmp-";
            if (files::writeAtomically(journalPath, bytes, 0644, prefix, &fd))
                return false;
            journalBytes = headerBytes;
        } else {
            fd = UniqueFd(::open(journalPath.c_str(), O_WRONLY | O_CLOEXEC));
            // What follows the last whole frame is a write a crash cut short.
            if (!fd || ::ftruncate(fd.get(), off_t(journalBytes)) != 0)
                return false;
            size_t done = 0;
            while (done < frames.size()) {
                ssize_t n = ::pwrite(fd.get(), frames.data() + done, frames.size() - done, off_t(journalBytes + done));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    (void)::ftruncate(fd.get(), off_t(journalBytes));
                    return false;
                }
                done += size_t(n);
            }
            if (::fdatasync(fd.get()) != 0)
                return false;
        }
        journalBytes += frames.size();
        journalApplies = true;
        // As readers will find it (a new journal's rename changed its inode's times).
        journalStamp = stampOf(journalPath);
        journaled.insert(journaled.end(), insertions.begin(), insertions.end());
        insertions.clear();
        return true;
    }

    // Writes the changes, the journal's entries and the insertions into the
    // file whole, and removes the journal. With m held and the file lock taken.
    prim::Result<void> writeWhole() {
        // Built from the file and journal as they are now, under the lock.
        const FileStamp base = stampOf(path);
        auto current = domain->copyAllSharingValues();
        auto journal = readJournal(journalPath, base);
        std::vector<Insertion> all = journal.entries;
        all.insert(all.end(), insertions.begin(), insertions.end());
        std::set<std::string> keys;
        for (const auto& i : all)
            if (!changes.count(i.key)) keys.insert(i.key);
        for (const auto& key : keys) {
            auto v = current ? current->get(key) : nullptr;
            auto array = prim::cast<prim::Array>(v);
            if (v && !array)
                continue;
            changes[key] = withInsertions(array.get(), key, all);
        }
        insertions.clear();
        journaled.clear();
        for (const auto& [key, value] : changes) {
            auto r = domain->setValue(key, value);
            if (!r)
                return makePrefsError(kPreferencesInvalidValue, r.error()->message());
        }
        // The domain's observers (every session here on this file) hear of the
        // change from setValue; other processes from synchronize's notification.
        auto r = domain->synchronize();
        if (!r)
            return makePrefsError(kPreferencesAccessError, r.error()->message());
        // The file now holds what the journal added (or the journal was of an
        // earlier file): a crash before this leaves one that names another file.
        if (::unlink(journalPath.c_str()) != 0 && errno != ENOENT)
            return makePrefsError(kPreferencesAccessError, std::string("cannot remove the journal: ") + std::strerror(errno));
        changes.clear();
        // Stamp first: a writer slipping in between makes the next read reload,
        // never keeps an older view.
        stamp = stampOf(path);
        journalStamp = {};
        journalApplies = false;
        journalBytes = 0;
        snapshot = domain->copyAllSharingValues();
        return {};
    }

    // Takes the inter-session lock of the file. Called with m held when
    // not waiting; a waiting caller drops m first (see lock()).
    static prim::Result<int> takeFileLock(const std::filesystem::path& lockPath, bool wait) {
        (void)paths::ensureDirectory(lockPath.parent_path());
        int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return makePrefsError(kPreferencesAccessError,
                                  std::string("cannot open lock file: ") + std::strerror(errno));
        for (;;) {
            if (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0)
                return fd;
            int e = errno;
            if (e == EINTR)
                continue;
            ::close(fd);
            if (e == EWOULDBLOCK)
                return makePrefsError(kPreferencesLocked, "locked by another session");
            return makePrefsError(kPreferencesAccessError, std::string("cannot lock: ") + std::strerror(e));
        }
    }

    // Runs `write` (with m held, g's lock) holding the file's inter-session
    // lock: the session's own, or one taken for the write, waiting for it
    // without m.
    template <typename Write>
    prim::Result<void> underFileLock(std::unique_lock<std::mutex>& g, Write&& write) {
        int tempFd = -1;
        if (lockFd < 0) {
            g.unlock();
            auto fd = takeFileLock(lockPath, true);
            if (!fd)
                return fd.error();
            g.lock();
            tempFd = *fd;
        }
        auto r = write();
        if (tempFd >= 0)
            ::close(tempFd);
        return r;
    }

    // With m held.
    void signalDelivery() {
        if (!pending || !callback)
            return;
        if (queue) {
            queue->async([weak = weakOwner] { deliver(weak); });
        } else if (loop && source) {
            source->signal();
            loop->wakeUp();
        }
    }

    std::weak_ptr<Preferences> weakOwner;

    static void deliver(const std::weak_ptr<Preferences>& weak) {
        auto owner = weak.lock();
        if (!owner)
            return;
        PreferencesCallback cb;
        PreferencesNotification flags = 0;
        {
            std::lock_guard g(owner->s_->m);
            flags = owner->s_->pending;
            owner->s_->pending = 0;
            cb = owner->s_->callback;
        }
        if (flags && cb)
            cb(*owner, flags);
    }

    void note(PreferencesNotification flags) {
        std::lock_guard g(m);
        pending |= flags;
        signalDelivery();
    }
};

Preferences::Preferences(std::shared_ptr<State> state) : s_(std::move(state)) {}

PreferencesPtr Preferences::create(std::string name, std::string_view fileName, prim::Ref<prim::Error>* error) {
    std::string file = fileName.empty() ? std::string(kDefaultPreferencesFile) : std::string(fileName);
    if (!paths::isSafeComponent(file) || file.size() > prefs::kMaxNameLength) {
        if (error)
            *error = makePrefsError(kPreferencesInvalidName, "invalid preferences file name");
        return nullptr;
    }
    auto state = std::make_shared<State>();
    state->name = std::move(name);
    state->path = preferencesDirectory() / file;
    state->relativePath = std::filesystem::relative(state->path, paths::root()).string();
    state->lockPath = state->path.parent_path() / ("." + file + ".session-lock");
    state->journalPath = state->path.parent_path() / (file + ".journal");
    (void)paths::ensureDirectory(state->path.parent_path());
    auto domain = prefs::Domain::openFile(state->path, 0644);
    if (!domain) {
        if (error)
            *error = makePrefsError(kPreferencesInvalidName, domain.error()->message());
        return nullptr;
    }
    state->domain = domain.value();
    PreferencesPtr p(new Preferences(state));
    state->weakOwner = p;
    return p;
}

Preferences::~Preferences() {
    prefs::ObserverToken observer = 0;
    int applyToken = 0;
    runloop::SourcePtr source;
    {
        std::lock_guard g(s_->m);
        observer = std::exchange(s_->observer, 0);
        applyToken = std::exchange(s_->applyToken, 0);
        source = std::move(s_->source);
        if (s_->lockFd >= 0)
            ::close(std::exchange(s_->lockFd, -1)); // releases the lock, commits nothing
    }
    // Without the mutex: a delivery already running may still need it.
    if (observer)
        s_->domain->removeObserver(observer);
    if (applyToken)
        (void)notify::cancel(applyToken);
    if (source)
        source->invalidate();
}

const std::string& Preferences::name() const { return s_->name; }
const std::filesystem::path& Preferences::path() const { return s_->path; }
const std::filesystem::path& Preferences::journalPath() const { return s_->journalPath; }

prim::Ref<prim::Value> Preferences::getValue(std::string_view key) {
    auto v = getSharedValue(key);
    return v ? v->deepCopy() : nullptr;
}

prim::Ref<const prim::Value> Preferences::getSharedValue(std::string_view key) {
    std::lock_guard g(s_->m);
    auto v = s_->viewValue(key);
    if (!v || v->typeID() == prim::Null::staticTypeID())
        return nullptr;
    return v;
}

prim::Ref<prim::Dictionary> Preferences::copyAll() {
    std::lock_guard g(s_->m);
    s_->ensureSnapshot();
    auto all = prim::cast<prim::Dictionary>(prim::deepCopy(s_->snapshot));
    if (!all)
        all = prim::Dictionary::make();
    for (const auto& [key, value] : s_->changes) {
        if (value)
            all->set(key, prim::deepCopy(value));
        else
            all->remove(key);
    }
    applyInsertions(*all, s_->unapplied());
    return all;
}

std::vector<std::string> Preferences::copyKeyList() {
    std::vector<std::string> keys;
    auto all = copyAll();
    for (const auto& [key, value] : *all) {
        (void)value;
        if (auto s = prim::cast<prim::String>(key))
            keys.push_back(s->value());
    }
    return keys;
}

prim::Result<void> Preferences::setValue(std::string_view key, prim::ValueArg value) {
    prim::Ref<prim::Value> v = value.get();
    if (!v || v->typeID() == prim::Null::staticTypeID())
        return removeValue(key);
    // Refuse now what the file could not hold, rather than at commit.
    auto probe = prim::dict({{key, v}});
    if (key.empty() || !prim::writePlist(*probe, prim::PlistFormat::Binary))
        return makePrefsError(kPreferencesInvalidValue, "value cannot be stored in a property list");
    std::lock_guard g(s_->m);
    s_->ensureSnapshot();
    s_->changes[std::string(key)] = prim::deepCopy(v);
    std::erase_if(s_->insertions, [&](const Insertion& i) { return i.key == key; });
    return {};
}

prim::Result<void> Preferences::removeValue(std::string_view key) {
    std::lock_guard g(s_->m);
    s_->ensureSnapshot();
    s_->changes[std::string(key)] = nullptr;
    std::erase_if(s_->insertions, [&](const Insertion& i) { return i.key == key; });
    return {};
}

prim::Result<void> Preferences::insertValueInArray(std::string_view key, size_t index, prim::ValueArg value) {
    prim::Ref<prim::Value> v = value.get();
    auto probe = v ? prim::dict({{key, v}}) : nullptr;
    if (key.empty() || !v || v->typeID() == prim::Null::staticTypeID() ||
        !prim::writePlist(*probe, prim::PlistFormat::Binary))
        return makePrefsError(kPreferencesInvalidValue, "value cannot be stored in a property list");
    // The stored index is a signed number: "past the end" stays past it.
    Insertion insertion{std::string(key), std::min<uint64_t>(index, uint64_t(INT64_MAX)), prim::deepCopy(v)};
    std::lock_guard g(s_->m);
    s_->ensureSnapshot();
    auto notArray = [] { return makePrefsError(kPreferencesInvalidValue, "the value is not an array"); };
    if (auto it = s_->changes.find(key); it != s_->changes.end()) {
        auto array = prim::cast<prim::Array>(it->second);
        if (it->second && !array)
            return notArray();
        it->second = withInsertions(array.get(), key, {insertion});
        return {};
    }
    if (auto current = s_->snapshot->get(key); current && !prim::cast<prim::Array>(current))
        return notArray();
    s_->insertions.push_back(std::move(insertion));
    return {};
}

bool Preferences::hasUncommittedChanges() const {
    std::lock_guard g(s_->m);
    return s_->hasChanges();
}

prim::Result<void> Preferences::lock(bool wait) {
    {
        std::lock_guard g(s_->m);
        if (s_->lockFd >= 0)
            return makePrefsError(kPreferencesLocked, "already locked by this session");
    }
    // Waiting happens without the session's mutex, so that callbacks and
    // readers of this session are not blocked behind another process.
    auto fd = State::takeFileLock(s_->lockPath, wait);
    if (!fd)
        return fd.error();
    std::lock_guard g(s_->m);
    if (s_->lockFd >= 0) { // another thread of this session won meanwhile
        ::close(*fd);
        return makePrefsError(kPreferencesLocked, "already locked by this session");
    }
    if (s_->hasChanges() && s_->snapshot && s_->diskChanged()) {
        ::close(*fd);
        return makePrefsError(kPreferencesStale, "the file changed since it was read");
    }
    s_->lockFd = *fd;
    s_->ensureSnapshot(); // a session without changes reads the file as it is now
    return {};
}

prim::Result<void> Preferences::commitChanges() {
    std::unique_lock g(s_->m);
    if (!s_->hasChanges())
        return {};
    return s_->underFileLock(g, [&]() -> prim::Result<void> {
        if (!s_->hasChanges()) // committed by another thread of this session meanwhile
            return {};
        if (s_->appendJournal())
            return {};
        return s_->writeWhole();
    });
}

prim::Result<void> Preferences::foldJournal() {
    std::unique_lock g(s_->m);
    return s_->underFileLock(g, [&]() -> prim::Result<void> {
        std::error_code ec;
        if (!std::filesystem::exists(s_->journalPath, ec))
            return {};
        // Only what the journal holds is written: the session's own changes wait.
        auto changes = std::exchange(s_->changes, {});
        auto insertions = std::exchange(s_->insertions, {});
        auto r = s_->writeWhole();
        s_->changes = std::move(changes);
        s_->insertions = std::move(insertions);
        return r;
    });
}

prim::Result<void> Preferences::applyChanges() {
    std::string name;
    {
        std::lock_guard g(s_->m);
        name = applyNotificationName(s_->relativePath);
    }
    if (notify::post(name) != notify::kOK)
        return makePrefsError(kPreferencesAccessError, "cannot post the apply notification");
    return {};
}

prim::Result<void> Preferences::unlock() {
    std::lock_guard g(s_->m);
    if (s_->lockFd < 0)
        return makePrefsError(kPreferencesNotLocked, "not locked");
    ::close(s_->lockFd);
    s_->lockFd = -1;
    return {};
}

bool Preferences::isLocked() const {
    std::lock_guard g(s_->m);
    return s_->lockFd >= 0;
}

void Preferences::synchronize() {
    std::lock_guard g(s_->m);
    s_->changes.clear();
    s_->insertions.clear();
    s_->snapshot = nullptr;
    (void)s_->domain->synchronize(); // read what other processes wrote
}

prim::Result<void> Preferences::setCallback(PreferencesCallback callback) {
    std::lock_guard g(s_->m);
    s_->callback = std::move(callback);
    if (!s_->callback)
        return {};
    if (!s_->internalQueue)
        s_->internalQueue = dispatch::Queue::create("com.corvex.netstate.prefs." + s_->name);
    std::weak_ptr<State> weak = s_;
    if (!s_->observer) {
        s_->observer = s_->domain->addObserver(s_->internalQueue, [weak](const std::vector<std::string>&) {
            if (auto s = weak.lock())
                s->note(kPreferencesNotificationCommit);
        });
        if (!s_->observer)
            return makePrefsError(kPreferencesAccessError, "cannot observe the file");
    }
    if (!s_->applyToken) {
        int token = 0;
        auto status = notify::registerDispatch(applyNotificationName(s_->relativePath), &token, s_->internalQueue,
                                               [weak](int) {
                                                   if (auto s = weak.lock())
                                                       s->note(kPreferencesNotificationApply);
                                               });
        if (status != notify::kOK)
            return makePrefsError(kPreferencesAccessError, "cannot register for the apply notification");
        s_->applyToken = token;
    }
    return {};
}

prim::Result<void> Preferences::scheduleWithRunLoop(runloop::RunLoop& loop, const runloop::Mode& mode) {
    std::lock_guard g(s_->m);
    if (!s_->callback)
        return makePrefsError(kPreferencesNoCallback, "no callback");
    if (s_->queue || (s_->loop && s_->loop != &loop))
        return makePrefsError(kPreferencesInvalidArgument, "scheduled elsewhere");
    if (!s_->source) {
        s_->source = runloop::Source::create([weak = s_->weakOwner] { State::deliver(weak); });
    }
    s_->loop = &loop;
    if (s_->modes.insert(mode).second)
        loop.addSource(s_->source, mode);
    s_->signalDelivery(); // what arrived while unscheduled
    return {};
}

prim::Result<void> Preferences::unscheduleFromRunLoop(runloop::RunLoop& loop, const runloop::Mode& mode) {
    std::lock_guard g(s_->m);
    if (s_->loop != &loop || !s_->modes.count(mode))
        return makePrefsError(kPreferencesInvalidArgument, "not scheduled there");
    loop.removeSource(s_->source, mode);
    s_->modes.erase(mode);
    if (s_->modes.empty()) {
        s_->loop = nullptr;
        s_->source->invalidate();
        s_->source = nullptr;
    }
    return {};
}

prim::Result<void> Preferences::setDispatchQueue(dispatch::QueuePtr queue) {
    std::lock_guard g(s_->m);
    if (queue && !s_->callback)
        return makePrefsError(kPreferencesNoCallback, "no callback");
    if (queue && s_->loop)
        return makePrefsError(kPreferencesInvalidArgument, "scheduled on a run loop");
    s_->queue = std::move(queue);
    s_->signalDelivery();
    return {};
}

} // namespace tessel::netstate
