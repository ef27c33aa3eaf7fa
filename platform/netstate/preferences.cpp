#include "platform/netstate/preferences.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>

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
    prefs::DomainPtr domain;

    mutable std::mutex m;
    // Null until first read. Its values are shared with the domain and
    // never changed in place: what leaves the session is a copy, or a
    // value handed out for reading only (getSharedValue).
    prim::Ref<prim::Dictionary> snapshot;
    FileStamp stamp;                      // of the file the snapshot came from
    // Uncommitted changes; a null value removes the key.
    std::map<std::string, prim::Ref<prim::Value>, std::less<>> changes;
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
    void ensureSnapshot() {
        if (snapshot && !changes.empty())
            return; // changes are relative to this snapshot; keep it until synchronize()
        FileStamp now = stampOf(path);
        if (snapshot && now == stamp)
            return;
        stamp = now;
        snapshot = domain->copyAllSharingValues();
        if (!snapshot)
            snapshot = prim::Dictionary::make();
    }

    prim::Ref<prim::Value> viewValue(std::string_view key) {
        ensureSnapshot();
        if (auto it = changes.find(key); it != changes.end())
            return it->second;
        return snapshot->get(key);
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
    return {};
}

prim::Result<void> Preferences::removeValue(std::string_view key) {
    std::lock_guard g(s_->m);
    s_->ensureSnapshot();
    s_->changes[std::string(key)] = nullptr;
    return {};
}

bool Preferences::hasUncommittedChanges() const {
    std::lock_guard g(s_->m);
    return !s_->changes.empty();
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
    if (!s_->changes.empty() && s_->snapshot && !(stampOf(s_->path) == s_->stamp)) {
        ::close(*fd);
        return makePrefsError(kPreferencesStale, "the file changed since it was read");
    }
    s_->lockFd = *fd;
    s_->ensureSnapshot(); // a session without changes reads the file as it is now
    return {};
}

prim::Result<void> Preferences::commitChanges() {
    std::unique_lock g(s_->m);
    if (s_->changes.empty())
        return {};
    int tempFd = -1;
    if (s_->lockFd < 0) {
        g.unlock();
        auto fd = State::takeFileLock(s_->lockPath, true);
        if (!fd)
            return fd.error();
        g.lock();
        tempFd = *fd;
    }
    auto closeTemp = [&] {
        if (tempFd >= 0)
            ::close(tempFd);
    };
    for (const auto& [key, value] : s_->changes) {
        auto r = s_->domain->setValue(key, value);
        if (!r) {
            closeTemp();
            return makePrefsError(kPreferencesInvalidValue, r.error()->message());
        }
    }
    // The domain's observers (every session here on this file) hear of the
    // change from setValue; other processes from synchronize's notification.
    auto r = s_->domain->synchronize();
    if (!r) {
        closeTemp();
        return makePrefsError(kPreferencesAccessError, r.error()->message());
    }
    s_->changes.clear();
    // Stamp first: a writer slipping in between makes the next read reload,
    // never keeps an older view.
    s_->stamp = stampOf(s_->path);
    s_->snapshot = s_->domain->copyAllSharingValues();
    closeTemp();
    return {};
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
