#include "platform/prefs/prefs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

#include "platform/base/fd.h"
#include "platform/base/files.h"
#include "platform/base/paths.h"
#include "platform/log/log.h"
#include "platform/notify/notify.h"
#include "platform/prefs/contents.h"
#include "platform/prefs/plist_file.h"
#include "platform/primlib/plist.h"

namespace tessel::prefs {
namespace fs = std::filesystem;
using prim::Ref;
using prim::Value;

namespace {

const log::Logger& logger() {
    static const log::Logger l("com.corvex.prefs", "Domain");
    return l;
}

Ref<prim::Error> prefsError(PrefsError code, std::string message, Ref<prim::Dictionary> info = nullptr) {
    return prim::makeError(kPrefsErrorDomain, code, std::move(message), std::move(info));
}

Ref<prim::Error> fileError(const std::string& what, const fs::path& path, int err) {
    return prefsError(kPrefsFileError, what + " " + path.string() + ": " + std::strerror(err),
                      prim::dict({{"errno", err}, {"path", path.string()}}));
}

bool validName(std::string_view name) {
    return name.size() <= kMaxNameLength && paths::isSafeComponent(name);
}

// Which file the view was read from. Files are replaced by rename, so a new
// inode means new contents; size and times catch writers that rewrite in
// place.
struct FileIdentity {
    enum Kind { Missing, Present, Unknown } kind = Unknown;
    int error = 0; // why a stat failed, for Unknown
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    int64_t mtimeNs = 0;
    int64_t ctimeNs = 0;

    static FileIdentity of(const struct stat& st) {
        FileIdentity id;
        id.kind = Present;
        id.dev = st.st_dev;
        id.ino = st.st_ino;
        id.size = st.st_size;
        id.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        id.ctimeNs = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
        return id;
    }
    static FileIdentity ofPath(const fs::path& path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) return of(st);
        FileIdentity id;
        id.kind = errno == ENOENT ? Missing : Unknown;
        id.error = errno;
        return id;
    }
    bool operator==(const FileIdentity&) const = default;
};

// One read of the file.
struct Load {
    enum Kind { Missing, Loaded, Damaged, Failed } kind = Missing;
    Ref<prim::Dictionary> dict;
    FileIdentity id;
    UniqueFd fd;
    Ref<prim::Error> error;
};

Load readFile(const fs::path& path) {
    Load r;
    auto file = readPlistFile(path, true);
    switch (file.status) {
    case PlistFileStatus::Missing:
        // Not a fresh stat: a file created since must not pass for the one
        // found missing.
        r.kind = Load::Missing;
        r.id.kind = FileIdentity::Missing;
        r.id.error = ENOENT;
        return r;
    case PlistFileStatus::Unreadable:
        r.kind = Load::Failed;
        r.id = file.stat ? FileIdentity::of(*file.stat) : FileIdentity::ofPath(path);
        r.error = prefsError(kPrefsFileError, file.error->message(), file.error->userInfo());
        return r;
    case PlistFileStatus::Damaged:
        r.kind = Load::Damaged;
        r.error = file.error;
        break;
    case PlistFileStatus::Loaded:
        r.kind = Load::Loaded;
        r.dict = prim::cast<prim::Dictionary>(file.value);
        break;
    }
    r.id = FileIdentity::of(*file.stat);
    r.fd = std::move(file.fd);
    return r;
}

std::atomic<ObserverToken> g_nextObserver{0};

// Monotonic time at the clock's coarse resolution (a few milliseconds),
// which costs no more than a memory read.
int64_t coarseNowNs() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// How long a read trusts the view without looking at the file when no
// notification says it changed: writers that post none (a person's
// editor) show within this.
constexpr int64_t kLookAtLeastEveryNs = 1000000000;

struct Observer {
    dispatch::QueuePtr queue;
    std::shared_ptr<ObserverCallback> callback;
    std::shared_ptr<std::atomic<bool>> alive;
};

} // namespace

struct Domain::State {
    std::string name;
    std::string user;
    fs::path path;
    std::string note;
    mode_t mode = 0644;
    fs::path lockPath;
    std::string tempPrefix;
    std::weak_ptr<Domain> self;

    // Guards everything below except the notification registration.
    std::mutex mu;
    FileFormat format = FileFormat::Binary;
    bool loadedOnce = false;
    // The file as last read or written (null: empty), and this process's
    // view: that with `pending` applied. Values in both are never changed
    // in place, so they may share them.
    Ref<prim::Dictionary> disk;
    Ref<prim::Dictionary> view = prim::Dictionary::make();
    // Whether `disk` is what the file `loaded` holds (not so when it could
    // not be read or was damaged).
    bool diskKnown = false;
    // Keys changed since the last write; a null value is a removal.
    std::map<std::string, Ref<Value>, std::less<>> pending;
    FileIdentity loaded;
    // Holds the inode the view came from, so that no later file can reuse
    // its number and pass for it.
    UniqueFd pin;
    // The damaged or unreadable file last logged, so each is logged once.
    FileIdentity reported;
    bool postFailureLogged = false;
    std::map<ObserverToken, Observer> observers;

    // A read looks at the file (a stat) only when it may have changed: a
    // change notification for it has come since the last look, or none can
    // come (the registration is not made yet, or failed), or a while has
    // passed. This process's own changes are in the view already.
    std::atomic<int> watchToken{0}; // the notification check registration, once made
    std::atomic<bool> watchStarted{false};
    int64_t lastLookNs = 0; // guarded by `mu`

    // Guards the notification registration; taken before `mu`.
    std::mutex registrationMu;
    bool registered = false;
    int notifyToken = 0;
    dispatch::QueuePtr notifyQueue;

    // ---- With `mu` held --------------------------------------------------

    // `force`: look at the file whatever the notifications say (an explicit
    // synchronize, or a notification being handled).
    void refreshLocked(std::vector<std::string>& changed, bool force = false) {
        if (loadedOnce && !force && !mayHaveChangedLocked()) return;
        if (loadedOnce && FileIdentity::ofPath(path) == loaded) return;
        applyLoadLocked(readFile(path), false, changed);
    }

    bool mayHaveChangedLocked() {
        const int token = watchToken.load(std::memory_order_acquire);
        if (token == 0) {
            startWatching();
            return true;
        }
        bool notified = true; // the first check after registering says so too
        if (notify::check(token, &notified) != notify::kOK) notified = true;
        const int64_t now = coarseNowNs();
        if (!notified && now - lastLookNs < kLookAtLeastEveryNs) return false;
        lastLookNs = now;
        return true;
    }

    // Registers for the file's change notification, once, off the caller's
    // thread: registering waits for the hub, which may have to start.
    void startWatching() {
        if (watchStarted.exchange(true)) return;
        std::weak_ptr<Domain> weak = self;
        dispatch::Queue::global(dispatch::QoS::Utility)->async([weak] {
            auto d = weak.lock();
            if (!d) return;
            int token = 0;
            if (auto status = notify::registerCheck(d->s_->note, &token); status != notify::kOK) {
                logger().error("Cannot watch %{public}s (status %u); reads look at the file every time",
                               d->s_->note, static_cast<unsigned>(status));
                return;
            }
            d->s_->watchToken.store(token, std::memory_order_release);
        });
    }

    // Replaces the view with what `load` found, plus the pending changes.
    void applyLoadLocked(Load load, bool haveLock, std::vector<std::string>& changed) {
        Ref<prim::Dictionary> disk;
        switch (load.kind) {
        case Load::Loaded:
            disk = load.dict;
            loaded = load.id;
            pin = std::move(load.fd);
            break;
        case Load::Missing:
            loaded = load.id;
            pin.reset();
            break;
        case Load::Damaged:
            quarantineLocked(load, haveLock);
            // The damaged file's identity: once it has been moved aside (or
            // replaced), the next read finds the path changed and reads it.
            loaded = load.id;
            pin = std::move(load.fd);
            break;
        case Load::Failed:
            if (!(reported == load.id)) {
                reported = load.id;
                logger().error("Cannot read preferences file %{public}s, reading it as empty: %{public}s",
                               path.string(), load.error->message());
            }
            loaded = load.id;
            pin.reset();
            break;
        }
        this->disk = disk;
        diskKnown = load.kind == Load::Loaded || load.kind == Load::Missing;
        auto next = withPending(disk);
        // Only observers hear which keys changed; comparing two large views
        // for nobody would cost as much as reading them.
        if (loadedOnce && !observers.empty()) changed = detail::changedKeys(*view, *next);
        view = next;
        loadedOnce = true;
    }

    // A top level of its own holding the same values.
    static Ref<prim::Dictionary> shallowCopy(const Ref<prim::Dictionary>& contents) {
        auto out = prim::Dictionary::make();
        if (contents) {
            out->reserve(contents->size());
            for (const auto& e : *contents) out->set(e.key, e.value);
        }
        return out;
    }

    Ref<prim::Dictionary> withPending(const Ref<prim::Dictionary>& contents) const {
        auto out = shallowCopy(contents);
        for (const auto& [key, value] : pending) {
            if (value)
                out->set(key, value);
            else
                out->remove(key);
        }
        return out;
    }

    UniqueFd lockFile(Ref<prim::Error>* error) {
        UniqueFd fd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode));
        if (!fd) {
            *error = fileError("cannot open the lock file", lockPath, errno);
            return {};
        }
        while (::flock(fd.get(), LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            *error = fileError("cannot lock", lockPath, errno);
            return {};
        }
        return fd;
    }

    // Moves a damaged file aside, under the lock, unless it was replaced
    // since it was read (a writer may have repaired it meanwhile).
    void quarantineLocked(const Load& load, bool haveLock) {
        UniqueFd lock;
        if (!haveLock) {
            Ref<prim::Error> error;
            lock = lockFile(&error);
            if (!lock) {
                logDamagedOnce(load, "it could not be moved aside: " + error->message());
                return;
            }
        }
        if (!(FileIdentity::ofPath(path) == load.id)) return;
        auto target = setPlistFileAside(path, {".corrupt", true});
        if (!target) {
            logDamagedOnce(load, "it could not be moved aside: " + target.error()->message());
            return;
        }
        reported = load.id;
        logger().error("Preferences file %{public}s is damaged (%{public}s); moved it to %{public}s and reading it "
                       "as empty",
                       path.string(), load.error->message(), target.value().filename().string());
    }

    void logDamagedOnce(const Load& load, const std::string& why) {
        if (reported == load.id) return;
        reported = load.id;
        logger().error("Preferences file %{public}s is damaged (%{public}s), reading it as empty; %{public}s",
                       path.string(), load.error->message(), why);
    }

    // Temporary files are written only under the lock, so any found while
    // holding it were left by a writer that died.
    void removeStaleTemporariesLocked() {
        DIR* dir = ::opendir(path.parent_path().c_str());
        if (!dir) return;
        std::vector<std::string> stale;
        while (dirent* e = ::readdir(dir))
            if (std::string_view n(e->d_name); n.starts_with(tempPrefix) && n.size() == tempPrefix.size() + 6)
                stale.emplace_back(n);
        ::closedir(dir);
        for (const auto& name : stale) ::unlink((path.parent_path() / name).c_str());
    }

    prim::Result<void> writeLocked(std::vector<std::string>& changed) {
        fs::path dir = path.parent_path();
        if (!paths::ensureDirectory(dir)) return fileError("cannot create the directory", dir, errno);
        Ref<prim::Error> error;
        UniqueFd lock = lockFile(&error);
        if (!lock) return error;
        removeStaleTemporariesLocked();

        // Under the lock nobody replaces the file, so when it is still the
        // one last read, what was read then is what it holds.
        Ref<prim::Dictionary> current = disk;
        if (!diskKnown || !(FileIdentity::ofPath(path) == loaded)) {
            Load load = readFile(path);
            switch (load.kind) {
            case Load::Loaded:
                current = load.dict;
                break;
            case Load::Missing:
                current = nullptr;
                break;
            case Load::Damaged:
                quarantineLocked(load, true);
                current = nullptr;
                break;
            case Load::Failed:
                // Writing now would drop whatever the file holds.
                return load.error;
            }
        }
        auto merged = withPending(current);
        auto bytes = prim::writePlist(*merged, format == FileFormat::XML ? prim::PlistFormat::XML
                                                                         : prim::PlistFormat::Binary);
        if (!bytes) return prefsError(kPrefsInvalidValue, "cannot encode " + path.string() + ": " +
                                                              bytes.error()->message());

        UniqueFd fd;
        if (auto failure = files::writeAtomically(path, *bytes, mode, tempPrefix, &fd))
            return fileError(failure->what, path, failure->error);

        struct stat st {};
        loaded = ::fstat(fd.get(), &st) == 0 ? FileIdentity::of(st) : FileIdentity::ofPath(path);
        pin = std::move(fd);
        pending.clear();
        disk = merged;
        diskKnown = true;
        if (loadedOnce && !observers.empty()) changed = detail::changedKeys(*view, *merged);
        // The view is changed in place by setValue(); the record of the
        // file must not be.
        view = withPending(merged);
        loadedOnce = true;
        return {};
    }

    // Queues the change for every observer. Called with `mu` held, so that
    // reports reach each queue in the order the changes happened.
    void reportLocked(const std::vector<std::string>& changed) {
        if (changed.empty()) return;
        for (const auto& [token, o] : observers) {
            o.queue->async([cb = o.callback, alive = o.alive, changed] {
                if (alive->load()) (*cb)(changed);
            });
        }
    }

    // ---- Without locks held ---------------------------------------------

    void refresh() {
        std::lock_guard<std::mutex> l(mu);
        std::vector<std::string> changed;
        refreshLocked(changed, true);
        reportLocked(changed);
    }

    // The current value of `key` (shared, not copied: values in the view
    // are never changed in place).
    Ref<Value> lookup(std::string_view key) {
        std::lock_guard<std::mutex> l(mu);
        std::vector<std::string> changed;
        refreshLocked(changed);
        reportLocked(changed);
        return view->get(key);
    }
};

// Makes and shares the instances: one per file, for the life of the
// process (they are few, and notification handlers may still refer to
// them at exit).
struct DomainFactory {
    static prim::Result<DomainPtr> get(const fs::path& path, std::string name, std::string user, std::string note,
                                       mode_t mode) {
        static std::mutex* mu = new std::mutex;
        static auto* domains = new std::unordered_map<std::string, DomainPtr>;
        std::lock_guard<std::mutex> l(*mu);
        if (auto it = domains->find(path.string()); it != domains->end()) return it->second;

        auto s = std::make_unique<Domain::State>();
        s->path = path;
        s->mode = mode;
        std::string file = path.filename().string();
        s->lockPath = path.parent_path() / ("." + file + ".lock");
        s->tempPrefix = "." + file + ".tmp-";
        s->note = std::move(note);
        s->name = std::move(name);
        s->user = std::move(user);
        DomainPtr d(new Domain(std::move(s)));
        d->s_->self = d;
        domains->emplace(path.string(), d);
        return d;
    }
};

Domain::Domain(std::unique_ptr<State> state) : s_(std::move(state)) {}

Domain::~Domain() {
    if (s_->registered) notify::cancel(s_->notifyToken);
    if (int token = s_->watchToken.load(); token != 0) notify::cancel(token);
}

std::string notificationName(std::string_view domain, std::string_view user) {
    // Neither name may hold '/', so the separator keeps every pair distinct.
    std::string name = "com.corvex.prefs.changed.";
    name += domain;
    if (!user.empty()) {
        name += '/';
        name += user;
    }
    return detail::boundedNotificationName(std::move(name));
}

prim::Result<DomainPtr> Domain::open(std::string_view domain, std::string_view user) {
    if (!validName(domain)) return prefsError(kPrefsInvalidName, "invalid preference domain name");
    if (!user.empty() && !validName(user)) return prefsError(kPrefsInvalidName, "invalid user name");
    fs::path dir;
    try {
        dir = user.empty() ? paths::prefsDir() : paths::userPrefsDir(std::string(user));
    } catch (const std::exception& e) {
        return prefsError(kPrefsInvalidName, e.what());
    }
    return DomainFactory::get(dir / (std::string(domain) + ".plist"), std::string(domain), std::string(user),
                              prefs::notificationName(domain, user), user.empty() ? 0644 : 0600);
}

prim::Result<DomainPtr> Domain::openInContainer(std::string_view domain, const fs::path& container) {
    if (!validName(domain)) return prefsError(kPrefsInvalidName, "invalid preference domain name");
    const fs::path& root = paths::root();
    const fs::path dir = (container.is_absolute() ? container : root / container).lexically_normal() / "Library" /
                         "Preferences";
    const fs::path rel = dir.lexically_relative(root);
    if (container.empty() || rel.empty() || *rel.begin() == "..")
        return prefsError(kPrefsInvalidPath, "container outside TESSEL_ROOT: " + container.string());
    // Made before the first write, which would make it readable by all.
    std::error_code ec;
    if (!fs::is_directory(dir, ec) && !paths::ensureDirectory(dir, 0700))
        return prefsError(kPrefsInvalidPath, "cannot create the container's preferences: " + dir.string());
    return openFile(dir / (std::string(domain) + ".plist"), 0600);
}

prim::Result<DomainPtr> Domain::openFile(const fs::path& given, mode_t mode) {
    const fs::path& root = paths::root();
    fs::path full = (given.is_absolute() ? given : root / given).lexically_normal();
    fs::path rel = full.lexically_relative(root);
    if (given.empty() || rel.empty() || *rel.begin() == ".." || rel == ".")
        return prefsError(kPrefsInvalidPath, "preferences file outside TESSEL_ROOT: " + given.string());
    std::string file = full.filename().string();
    if (!paths::isSafeComponent(file) || file.size() > kMaxNameLength + 6)
        return prefsError(kPrefsInvalidPath, "not a file name: " + given.string());
    std::error_code ec;
    if (fs::is_directory(full, ec))
        return prefsError(kPrefsInvalidPath, "preferences path is a directory: " + given.string());

    // A domain's own file is that domain, whatever way it was named.
    std::vector<std::string> c;
    for (const auto& p : rel) c.push_back(p.string());
    auto domainOf = [](const std::string& f) -> std::string {
        constexpr std::string_view ext = ".plist";
        if (f.size() <= ext.size() || !f.ends_with(ext)) return {};
        std::string d = f.substr(0, f.size() - ext.size());
        return validName(d) ? d : std::string();
    };
    if (c.size() == 3 && c[0] == "Library" && c[1] == "Preferences") {
        if (auto d = domainOf(c[2]); !d.empty()) return open(d, kAnyUser);
    }
    if (c.size() == 5 && c[0] == "Users" && validName(c[1]) && c[2] == "Library" && c[3] == "Preferences") {
        if (auto d = domainOf(c[4]); !d.empty()) return open(d, c[1]);
    }
    std::string name = rel.string();
    // ':' where domains have '.', so a file's name never matches a domain's.
    std::string note = detail::boundedNotificationName("com.corvex.prefs.changed:" + name);
    return DomainFactory::get(full, name, std::string(kAnyUser), std::move(note), mode);
}

const std::string& Domain::name() const { return s_->name; }
const std::string& Domain::user() const { return s_->user; }
const fs::path& Domain::path() const { return s_->path; }
const std::string& Domain::notificationName() const { return s_->note; }

Ref<Value> Domain::copyValue(std::string_view key) const {
    auto v = s_->lookup(key);
    return v ? v->deepCopy() : nullptr;
}

std::optional<std::string> Domain::getString(std::string_view key) const {
    if (auto s = prim::cast<prim::String>(s_->lookup(key))) return s->value();
    return std::nullopt;
}

std::optional<bool> Domain::getBool(std::string_view key) const { return detail::boolValue(s_->lookup(key)); }
std::optional<int64_t> Domain::getInt(std::string_view key) const { return detail::intValue(s_->lookup(key)); }
std::optional<double> Domain::getDouble(std::string_view key) const {
    return detail::doubleValue(s_->lookup(key));
}

Ref<prim::Dictionary> Domain::getDictionary(std::string_view key) const {
    return prim::deepCopy(prim::cast<prim::Dictionary>(s_->lookup(key)));
}
Ref<prim::Array> Domain::getArray(std::string_view key) const {
    return prim::deepCopy(prim::cast<prim::Array>(s_->lookup(key)));
}
Ref<prim::Data> Domain::getData(std::string_view key) const { return prim::cast<prim::Data>(s_->lookup(key)); }
Ref<prim::Date> Domain::getDate(std::string_view key) const { return prim::cast<prim::Date>(s_->lookup(key)); }

// Whole-domain copies always look at the file: they cost far more than a
// stat, and callers that watch the file themselves take one to be current.
Ref<prim::Dictionary> Domain::copyAll() const { return prim::deepCopy(copyAllSharingValues()); }

Ref<prim::Dictionary> Domain::copyAllSharingValues() const {
    std::lock_guard<std::mutex> l(s_->mu);
    std::vector<std::string> changed;
    s_->refreshLocked(changed, true);
    s_->reportLocked(changed);
    // The top level of the view changes in place on setValue(); what it
    // holds never does.
    return State::shallowCopy(s_->view);
}

std::vector<std::string> Domain::copyKeyList() const {
    std::lock_guard<std::mutex> l(s_->mu);
    std::vector<std::string> changed;
    s_->refreshLocked(changed, true);
    s_->reportLocked(changed);
    std::vector<std::string> keys;
    for (const auto& e : *s_->view)
        if (auto k = prim::cast<prim::String>(e.key)) keys.push_back(k->value());
    return keys;
}

prim::Result<void> Domain::setValue(std::string_view key, prim::ValueArg value) {
    Ref<Value> v = std::move(value).get();
    if (prim::cast<prim::Null>(v)) v = nullptr;
    if (auto ok = detail::checkWritable(key, v); !ok) return ok;
    if (v) v = v->deepCopy();

    std::lock_guard<std::mutex> l(s_->mu);
    std::vector<std::string> changed;
    s_->refreshLocked(changed);
    s_->pending[std::string(key)] = v;
    if (!prim::equal(s_->view->get(key), v)) {
        if (v)
            s_->view->set(key, v);
        else
            s_->view->remove(key);
        changed.emplace_back(key);
    }
    s_->reportLocked(changed);
    return {};
}

prim::Result<void> Domain::synchronize() {
    {
        std::lock_guard<std::mutex> l(s_->mu);
        std::vector<std::string> changed;
        if (s_->pending.empty()) {
            s_->refreshLocked(changed, true);
            s_->reportLocked(changed);
            return {};
        }
        auto written = s_->writeLocked(changed);
        s_->reportLocked(changed);
        if (!written) {
            logger().error("Cannot write preferences file %{public}s: %{public}s", s_->path.string(),
                           written.error()->message());
            return written;
        }
    }
    // Outside the lock: posting waits for the hub, which may be starting.
    if (auto status = notify::post(s_->note); status != notify::kOK) {
        std::lock_guard<std::mutex> l(s_->mu);
        if (!std::exchange(s_->postFailureLogged, true))
            logger().error("Cannot post %{public}s (status %u); other processes see the change on their next read",
                           s_->note, static_cast<unsigned>(status));
    }
    return {};
}

bool Domain::hasPendingChanges() const {
    std::lock_guard<std::mutex> l(s_->mu);
    return !s_->pending.empty();
}

void Domain::setFileFormat(FileFormat format) {
    std::lock_guard<std::mutex> l(s_->mu);
    s_->format = format;
}

FileFormat Domain::fileFormat() const {
    std::lock_guard<std::mutex> l(s_->mu);
    return s_->format;
}

ObserverToken Domain::addObserver(dispatch::QueuePtr queue, ObserverCallback callback) {
    if (!queue || !callback) return 0;
    std::lock_guard<std::mutex> r(s_->registrationMu);
    if (!s_->registered) {
        if (!s_->notifyQueue) s_->notifyQueue = dispatch::Queue::create("com.corvex.prefs.changes");
        std::weak_ptr<Domain> weak = s_->self;
        auto status = notify::registerDispatch(s_->note, &s_->notifyToken, s_->notifyQueue, [weak](int) {
            if (auto d = weak.lock()) d->s_->refresh();
        });
        if (status == notify::kOK)
            s_->registered = true;
        else
            logger().error("Cannot watch %{public}s (status %u); changes by other processes show on the next read",
                           s_->note, static_cast<unsigned>(status));
    }
    std::lock_guard<std::mutex> l(s_->mu);
    // The view as it is now is what later changes are measured against.
    std::vector<std::string> changed;
    s_->refreshLocked(changed, true);
    s_->reportLocked(changed);
    ObserverToken token = ++g_nextObserver;
    s_->observers[token] = Observer{std::move(queue), std::make_shared<ObserverCallback>(std::move(callback)),
                                    std::make_shared<std::atomic<bool>>(true)};
    return token;
}

void Domain::removeObserver(ObserverToken token) {
    std::lock_guard<std::mutex> r(s_->registrationMu);
    bool none;
    {
        std::lock_guard<std::mutex> l(s_->mu);
        auto it = s_->observers.find(token);
        if (it == s_->observers.end()) return;
        it->second.alive->store(false);
        s_->observers.erase(it);
        none = s_->observers.empty();
    }
    if (none && s_->registered) {
        notify::cancel(s_->notifyToken);
        s_->registered = false;
    }
}

} // namespace tessel::prefs
