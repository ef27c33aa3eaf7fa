// The registry: built from the description file, the services running
// drivers publish and the property overlay, and kept as an immutable
// snapshot until one of those changes.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <unordered_map>

#include "platform/base/paths.h"
#include "platform/deviceports/internal.h"
#include "platform/primlib/plist.h"

namespace tessel::deviceports {

namespace detail {
const log::Logger& registryLog() {
    static const log::Logger l("com.tessel.deviceports", "Registry");
    return l;
}
} // namespace detail

namespace fs = std::filesystem;
using detail::EntryData;
using detail::Registry;

// ---- Return codes -----------------------------------------------------------

const char* returnName(Return code) {
    switch (code) {
    case kReturnSuccess: return "kReturnSuccess";
    case kReturnError: return "kReturnError";
    case kReturnNoMemory: return "kReturnNoMemory";
    case kReturnNoResources: return "kReturnNoResources";
    case kReturnIPCError: return "kReturnIPCError";
    case kReturnNoDevice: return "kReturnNoDevice";
    case kReturnNotPrivileged: return "kReturnNotPrivileged";
    case kReturnBadArgument: return "kReturnBadArgument";
    case kReturnExclusiveAccess: return "kReturnExclusiveAccess";
    case kReturnUnsupported: return "kReturnUnsupported";
    case kReturnInternalError: return "kReturnInternalError";
    case kReturnIOError: return "kReturnIOError";
    case kReturnNotOpen: return "kReturnNotOpen";
    case kReturnStillOpen: return "kReturnStillOpen";
    case kReturnBusy: return "kReturnBusy";
    case kReturnTimeout: return "kReturnTimeout";
    case kReturnOffline: return "kReturnOffline";
    case kReturnNotReady: return "kReturnNotReady";
    case kReturnNoSpace: return "kReturnNoSpace";
    case kReturnMessageTooLarge: return "kReturnMessageTooLarge";
    case kReturnNotPermitted: return "kReturnNotPermitted";
    case kReturnUnsupportedMode: return "kReturnUnsupportedMode";
    case kReturnUnderrun: return "kReturnUnderrun";
    case kReturnOverrun: return "kReturnOverrun";
    case kReturnDeviceError: return "kReturnDeviceError";
    case kReturnNoCompletion: return "kReturnNoCompletion";
    case kReturnAborted: return "kReturnAborted";
    case kReturnNotResponding: return "kReturnNotResponding";
    case kReturnNotFound: return "kReturnNotFound";
    }
    return "UNKNOWN";
}

// ---- Building ---------------------------------------------------------------

namespace detail {
namespace {

constexpr size_t kMaxEntries = 100000;
constexpr size_t kMaxNameBytes = 255;
constexpr const char* kDefaultNodeClass = "IOPlatformDevice";

uint64_t fnv1a(std::string_view s) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h ? h : 1;
}

bool validName(std::string_view name) { return name.size() <= kMaxNameBytes && paths::isSafeComponent(name); }

class Builder {
public:
    explicit Builder(std::shared_ptr<Registry> reg) : reg_(std::move(reg)) {}

    // The first schema error; building stops caring after it.
    const std::string& error() const { return error_; }

    bool fail(const std::string& where, const std::string& what) {
        if (error_.empty()) error_ = where + ": " + what;
        return false;
    }

    EntryData* addRoot(const prim::Ref<prim::Dictionary>& node) {
        auto e = std::make_unique<EntryData>();
        e->registry = reg_.get();
        e->name = "device-tree";
        e->deviceTree = true;
        e->dtPath = "/";
        e->servicePath = "/";
        e->properties = prim::Dictionary::make();
        EntryData* root = e.get();
        reg_->entries.push_back(std::move(e));
        if (node) {
            if (auto n = node->get("name")) {
                auto s = prim::cast<prim::String>(n);
                if (!s || s->value().empty()) {
                    fail("DeviceTree", "\"name\" must be a non-empty string");
                    return root;
                }
                root->name = s->value();
            }
            fillNode(root, node, "DeviceTree");
        } else {
            root->classes = {kDefaultNodeClass, "IOService", "IORegistryEntry"};
        }
        return root;
    }

    // Children of node dictionaries: "children" (nodes) and "services".
    bool fillNode(EntryData* e, const prim::Ref<prim::Dictionary>& node, const std::string& where) {
        std::string cls = kDefaultNodeClass;
        if (!optionalString(node, "class", where, cls)) return false;
        e->classes = {cls};
        addBaseClasses(e);
        if (!properties(node, where, e->properties)) return false;
        if (auto c = node->get("children")) {
            auto arr = prim::cast<prim::Array>(c);
            if (!arr) return fail(where, "\"children\" must be an array");
            for (size_t i = 0; i < arr->size(); ++i) {
                std::string w = where + ".children[" + std::to_string(i) + "]";
                auto child = arr->get<prim::Dictionary>(i);
                if (!child) return fail(w, "a node must be a dictionary");
                if (!addNode(e, child, w)) return false;
            }
        }
        if (auto s = node->get("services")) {
            auto arr = prim::cast<prim::Array>(s);
            if (!arr) return fail(where, "\"services\" must be an array");
            for (size_t i = 0; i < arr->size(); ++i) {
                std::string w = where + ".services[" + std::to_string(i) + "]";
                auto svc = arr->get<prim::Dictionary>(i);
                if (!svc) return fail(w, "a service must be a dictionary");
                if (!addService(e, svc, w, {}, 0, 0)) return false;
            }
        }
        return true;
    }

    bool addNode(EntryData* parent, const prim::Ref<prim::Dictionary>& node, const std::string& where) {
        std::string name;
        if (!requiredName(node, where, name)) return false;
        EntryData* e = newEntry(parent, name, where);
        if (!e) return false;
        e->deviceTree = true;
        e->dtPath = (parent->dtPath == "/" ? "/" : parent->dtPath + "/") + name;
        return fillNode(e, node, where);
    }

    // `endpoint`: the default endpoint (a publishing driver's); `pid` and
    // `startTime` mark a published service.
    bool addService(EntryData* parent, const prim::Ref<prim::Dictionary>& svc, const std::string& where,
                    const std::string& endpoint, pid_t pid, unsigned long long startTime, uint64_t instance = 0) {
        std::string name;
        if (!requiredName(svc, where, name)) return false;
        std::string cls = name;
        if (!optionalString(svc, "class", where, cls)) return false;
        if (cls.empty()) return fail(where, "\"class\" must not be empty");
        std::vector<std::string> classes = {cls};
        if (auto sup = svc->get("superclasses")) {
            auto arr = prim::cast<prim::Array>(sup);
            if (!arr) return fail(where, "\"superclasses\" must be an array of strings");
            for (const auto& v : *arr) {
                auto s = prim::cast<prim::String>(v);
                if (!s || s->value().empty()) return fail(where, "\"superclasses\" must be an array of strings");
                classes.push_back(s->value());
            }
        }
        std::string bundle, ep = endpoint;
        if (!optionalString(svc, "bundle", where, bundle)) return false;
        if (!optionalString(svc, "endpoint", where, ep)) return false;
        if (!ep.empty() && !validName(ep)) return fail(where, "\"endpoint\" must be a file-name-safe name");
        EntryData* e = newEntry(parent, name, where);
        if (!e) return false;
        e->classes = std::move(classes);
        addBaseClasses(e);
        e->bundle = std::move(bundle);
        e->endpoint = std::move(ep);
        e->driverPid = pid;
        if (pid)
            e->identity = e->servicePath + "@" + std::to_string(pid) + ":" + std::to_string(startTime) +
                          (instance ? "." + std::to_string(instance) : std::string());
        if (!properties(svc, where, e->properties)) return false;
        if (auto c = svc->get("children")) {
            auto arr = prim::cast<prim::Array>(c);
            if (!arr) return fail(where, "\"children\" must be an array");
            for (size_t i = 0; i < arr->size(); ++i) {
                std::string w = where + ".children[" + std::to_string(i) + "]";
                auto child = arr->get<prim::Dictionary>(i);
                if (!child) return fail(w, "a service must be a dictionary");
                if (!addService(e, child, w, endpoint, pid, startTime, instance)) return false;
            }
        }
        return true;
    }

    // A parent named by a device-tree path ("/arm-io/wlan",
    // "IODeviceTree:/arm-io/wlan") or a service path ("IOService:/...").
    EntryData* findParent(const std::string& path) {
        bool servicePlane = false;
        std::string_view p = path;
        if (p.starts_with("IOService:")) {
            servicePlane = true;
            p.remove_prefix(10);
        } else if (p.starts_with("IODeviceTree:")) {
            p.remove_prefix(13);
        }
        for (auto& e : reg_->entries) {
            if (servicePlane ? e->servicePath == p : (e->deviceTree && e->dtPath == p)) return e.get();
        }
        return nullptr;
    }

    void addRootDomain(EntryData* root, const prim::Ref<prim::Dictionary>& power) {
        auto e = std::make_unique<EntryData>();
        e->registry = reg_.get();
        e->name = "IOPMrootDomain";
        e->classes = {"IOPMrootDomain"};
        addBaseClasses(e.get());
        e->rootDomain = true;
        e->parent = root;
        e->servicePath = "/IOPMrootDomain";
        e->identity = e->servicePath;
        e->id = fnv1a(e->identity);
        e->properties = prim::Dictionary::make();
        if (power) {
            if (auto rd = power->getDict("RootDomain")) e->properties = prim::deepCopy(rd);
        }
        root->children.push_back(e.get());
        reg_->rootDomain = e.get();
        reg_->entries.push_back(std::move(e));
    }

    // Identities (and so ids) must be unique: siblings may share a name.
    void finish() {
        std::set<std::string> used;
        for (auto& e : reg_->entries) {
            if (e->identity.empty()) e->identity = e->servicePath;
            std::string id = e->identity;
            for (int n = 2; used.count(id); ++n) id = e->identity + "#" + std::to_string(n);
            used.insert(id);
            e->identity = id;
            e->id = fnv1a(id);
        }
    }

private:
    static void addBaseClasses(EntryData* e) {
        for (const char* base : {"IOService", "IORegistryEntry"})
            if (std::find(e->classes.begin(), e->classes.end(), base) == e->classes.end()) e->classes.push_back(base);
    }

    EntryData* newEntry(EntryData* parent, const std::string& name, const std::string& where) {
        if (reg_->entries.size() >= kMaxEntries) {
            fail(where, "too many entries");
            return nullptr;
        }
        auto e = std::make_unique<EntryData>();
        e->registry = reg_.get();
        e->name = name;
        e->parent = parent;
        e->servicePath = (parent->servicePath == "/" ? "/" : parent->servicePath + "/") + name;
        e->properties = prim::Dictionary::make();
        EntryData* raw = e.get();
        parent->children.push_back(raw);
        reg_->entries.push_back(std::move(e));
        return raw;
    }

    bool requiredName(const prim::Ref<prim::Dictionary>& d, const std::string& where, std::string& out) {
        auto s = d->get<prim::String>("name");
        if (!s) return fail(where, "\"name\" must be a string");
        if (!validName(s->value())) return fail(where, "\"name\" must be 1-255 bytes without '/'");
        out = s->value();
        return true;
    }

    bool optionalString(const prim::Ref<prim::Dictionary>& d, std::string_view key, const std::string& where,
                        std::string& out) {
        auto v = d->get(key);
        if (!v) return true;
        auto s = prim::cast<prim::String>(v);
        if (!s) return fail(where, "\"" + std::string(key) + "\" must be a string");
        out = s->value();
        return true;
    }

    bool properties(const prim::Ref<prim::Dictionary>& d, const std::string& where, prim::Ref<prim::Dictionary>& out) {
        auto v = d->get("properties");
        if (!v) return true;
        auto p = prim::cast<prim::Dictionary>(v);
        if (!p) return fail(where, "\"properties\" must be a dictionary");
        out = prim::deepCopy(p);
        return true;
    }

    std::shared_ptr<Registry> reg_;
    std::string error_;
};

} // namespace

std::shared_ptr<Registry> buildRegistry(const prim::Ref<prim::Value>& description,
                                        const std::vector<PublishedSet>& published,
                                        const prim::Ref<prim::Dictionary>& overlay, prim::Ref<prim::Error> readError) {
    auto empty = [](prim::Ref<prim::Error> error) {
        auto reg = std::make_shared<Registry>();
        Builder b(reg);
        EntryData* root = b.addRoot(nullptr);
        b.addRootDomain(root, nullptr);
        b.finish();
        reg->traits = prim::Dictionary::make();
        reg->power = prim::Dictionary::make();
        reg->error = std::move(error);
        return reg;
    };

    std::shared_ptr<Registry> reg;
    if (readError) {
        reg = empty(readError);
    } else {
        auto desc = prim::cast<prim::Dictionary>(description);
        reg = std::make_shared<Registry>();
        Builder b(reg);
        std::string schemaError;
        if (!desc) {
            schemaError = "the description must be a dictionary";
        } else {
            auto treeValue = desc->get("DeviceTree");
            auto tree = prim::cast<prim::Dictionary>(treeValue);
            if (treeValue && !tree) b.fail("DeviceTree", "must be a dictionary");
            EntryData* root = b.addRoot(tree);
            if (auto s = desc->get("Services"); s && b.error().empty()) {
                auto arr = prim::cast<prim::Array>(s);
                if (!arr) b.fail("Services", "must be an array");
                for (size_t i = 0; arr && i < arr->size() && b.error().empty(); ++i) {
                    std::string w = "Services[" + std::to_string(i) + "]";
                    auto svc = arr->get<prim::Dictionary>(i);
                    if (!svc) {
                        b.fail(w, "a service must be a dictionary");
                        break;
                    }
                    std::string parentPath = svc->getString("parent").value_or("/");
                    if (svc->get("parent") && !svc->getString("parent")) {
                        b.fail(w, "\"parent\" must be a path string");
                        break;
                    }
                    EntryData* parent = b.findParent(parentPath);
                    if (!parent) {
                        b.fail(w, "no parent entry at \"" + parentPath + "\"");
                        break;
                    }
                    b.addService(parent, svc, w, {}, 0, 0);
                }
            }
            auto traits = desc->get("Traits");
            if (traits && !prim::cast<prim::Dictionary>(traits)) b.fail("Traits", "must be a dictionary");
            auto power = desc->get("Power");
            auto powerDict = prim::cast<prim::Dictionary>(power);
            if (power && !powerDict) b.fail("Power", "must be a dictionary");
            if (powerDict && powerDict->get("RootDomain") && !powerDict->getDict("RootDomain"))
                b.fail("Power.RootDomain", "must be a dictionary");
            if (b.error().empty()) {
                b.addRootDomain(root, powerDict);
                reg->traits = traits ? prim::deepCopy(prim::cast<prim::Dictionary>(traits)) : prim::Dictionary::make();
                reg->power = powerDict ? prim::deepCopy(powerDict) : prim::Dictionary::make();
            }
            schemaError = b.error();
        }
        if (!schemaError.empty()) {
            reg = empty(prim::makeError(kErrorDomain, 1, "device description does not follow the schema: " + schemaError));
        }
    }

    // Published services join whatever the description held. A bad set is
    // skipped alone.
    for (const auto& set : published) {
        if (!set.services) continue;
        Builder b(reg);
        size_t before = reg->entries.size();
        for (size_t i = 0; i < set.services->size(); ++i) {
            std::string w = "driver " + set.endpoint + " service[" + std::to_string(i) + "]";
            auto svc = set.services->get<prim::Dictionary>(i);
            if (!svc) {
                b.fail(w, "not a dictionary");
                break;
            }
            std::string parentPath = svc->getString("parent").value_or("/");
            EntryData* parent = b.findParent(parentPath);
            if (!parent) {
                registryLog().error("%{public}s: no parent \"%{public}s\"; attached at the root", w, parentPath);
                parent = reg->entries[0].get();
            }
            if (!b.addService(parent, svc, w, set.endpoint, set.pid, set.startTime, set.instance)) break;
        }
        if (!b.error().empty()) {
            registryLog().error("services published by driver %{public}s ignored: %{public}s", set.endpoint, b.error());
            // Take back what this set added.
            std::set<const EntryData*> added;
            for (size_t i = before; i < reg->entries.size(); ++i) added.insert(reg->entries[i].get());
            for (auto& e : reg->entries) {
                auto& c = e->children;
                c.erase(std::remove_if(c.begin(), c.end(), [&](const EntryData* x) { return added.count(x) > 0; }),
                        c.end());
            }
            reg->entries.resize(before);
        } else if (reg->entries.size() > before) {
            reg->hasPublished = true;
        }
    }

    // After the identities are final: a published service's set properties
    // are kept under its identity.
    Builder(reg).finish();
    if (overlay) {
        for (auto& e : reg->entries) {
            if (auto props = overlay->getDict(overlayKey(*e))) {
                for (const auto& kv : *props) e->properties->set(kv.key, prim::deepCopy(kv.value));
            }
        }
    }
    return reg;
}

// ---- Snapshot cache ---------------------------------------------------------

namespace {

struct FileSig {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    int64_t mtimeNs = 0;
    off_t size = 0;
    bool operator==(const FileSig&) const = default;
};

FileSig sigOf(const struct stat& st) {
    return FileSig{true, st.st_dev, st.st_ino,
                   static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, st.st_size};
}

FileSig statSig(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return {};
    return sigOf(st);
}

struct Sources {
    FileSig description;
    FileSig overlay;
    std::vector<std::pair<std::string, FileSig>> published;
    bool operator==(const Sources&) const = default;
};

constexpr std::string_view kPublishedSuffix = ".services.plist";

Sources currentSources() {
    Sources s;
    s.description = statSig(descriptionPath());
    s.overlay = statSig(overlayPath());
    fs::path dir = driversDir();
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* ent = ::readdir(d)) {
            std::string_view n = ent->d_name;
            if (n.empty() || n[0] == '.' || !n.ends_with(kPublishedSuffix)) continue;
            s.published.emplace_back(std::string(n), statSig(dir / std::string(n)));
        }
        ::closedir(d);
    }
    std::sort(s.published.begin(), s.published.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return s;
}

// Reads the description from one open descriptor, so that its signature
// and its bytes belong together.
prim::Result<prim::Ref<prim::Value>> readDescription(FileSig& sig) {
    fs::path path = descriptionPath();
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        sig = {};
        if (errno == ENOENT)
            return prim::makeError(kErrorDomain, 2, "no device description at " + path.string());
        return prim::makeError(kErrorDomain, 3, "cannot open " + path.string() + ": " + std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return prim::makeError(kErrorDomain, 3, "cannot read " + path.string());
    sig = sigOf(st);
    if (static_cast<uint64_t>(st.st_size) > prim::kPlistMaxBytes)
        return prim::makeError(kErrorDomain, 1, "device description too large");
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return prim::makeError(kErrorDomain, 3, "cannot read " + path.string() + ": " + std::strerror(errno));
        if (n == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
        if (bytes.size() > prim::kPlistMaxBytes) return prim::makeError(kErrorDomain, 1, "device description too large");
    }
    auto r = prim::readPlist(std::span<const uint8_t>(bytes));
    if (!r) return prim::makeError(kErrorDomain, 1, "corrupt device description: " + r.error()->message());
    return r.value();
}

struct Cache {
    std::mutex mutex;
    std::shared_ptr<const Registry> current;
    Sources sources;
    bool forced = true;
    std::vector<std::pair<pid_t, unsigned long long>> drivers; // of published services in `current`
    std::chrono::steady_clock::time_point lastLivenessCheck;
    std::string lastLoggedError;
};

Cache& cache() {
    static auto* c = new Cache; // never destroyed: used from static destructors and the watcher
    return *c;
}

// The watcher does not log: at the end of a test it wakes to the removal
// of the root, and a log line would bring a directory back.
void logOnce(Cache& c, bool logErrors) {
    if (!logErrors) return;
    std::string err = c.current && c.current->error ? c.current->error->message() : std::string();
    if (err == c.lastLoggedError) return;
    if (!err.empty()) registryLog().error("%{public}s; the device is empty", err);
    c.lastLoggedError = err;
}

} // namespace

void invalidateSnapshot() {
    std::lock_guard<std::mutex> lock(cache().mutex);
    cache().forced = true;
}

std::shared_ptr<const Registry> snapshot(bool logErrors) {
    Cache& c = cache();
    std::lock_guard<std::mutex> lock(c.mutex);
    Sources now = currentSources();
    bool rebuild = c.forced || !c.current || !(now == c.sources);
    if (!rebuild && !c.drivers.empty()) {
        auto t = std::chrono::steady_clock::now();
        if (t - c.lastLivenessCheck > std::chrono::milliseconds(250)) {
            c.lastLivenessCheck = t;
            for (auto& [pid, start] : c.drivers)
                if (!processRuns(pid, start)) rebuild = true;
        }
    }
    if (!rebuild) {
        logOnce(c, logErrors);
        return c.current;
    }

    FileSig descSig;
    auto desc = readDescription(descSig);
    now.description = descSig;
    std::vector<PublishedSet> published;
    std::vector<std::pair<pid_t, unsigned long long>> drivers;
    for (const auto& [name, sig] : now.published) {
        auto d = readPlistDictionary(driversDir() / name);
        auto pid = d->getInt("pid");
        auto start = d->getInt("startTime");
        auto endpoint = d->getString("endpoint");
        if (!pid || !start || !endpoint || !processRuns(static_cast<pid_t>(*pid), static_cast<unsigned long long>(*start)))
            continue;
        published.push_back(PublishedSet{*endpoint, static_cast<pid_t>(*pid), static_cast<unsigned long long>(*start),
                                         d->getArray("services"),
                                         static_cast<uint64_t>(d->getInt("instance").value_or(0))});
        drivers.emplace_back(static_cast<pid_t>(*pid), static_cast<unsigned long long>(*start));
    }
    auto overlay = readPlistDictionary(overlayPath());
    auto reg = buildRegistry(desc ? desc.value() : nullptr, published, overlay, desc ? nullptr : desc.error());

    static uint64_t generations = 0;
    reg->generation = ++generations;
    c.current = std::move(reg);
    c.sources = std::move(now);
    c.forced = false;
    c.drivers = std::move(drivers);
    c.lastLivenessCheck = std::chrono::steady_clock::now();
    logOnce(c, logErrors);
    return c.current;
}

} // namespace detail

// ---- Entry ------------------------------------------------------------------

using detail::Access;

uint64_t Entry::registryId() const { return d_ ? d_->id : 0; }
std::string Entry::name() const { return d_ ? d_->name : std::string(); }
std::string Entry::className() const { return d_ && !d_->classes.empty() ? d_->classes.front() : std::string(); }
bool Entry::conformsTo(std::string_view cls) const {
    if (!d_) return false;
    for (const auto& c : d_->classes)
        if (c == cls) return true;
    return false;
}
std::string Entry::bundleIdentifier() const { return d_ ? d_->bundle : std::string(); }
std::string Entry::endpoint() const { return d_ ? d_->endpoint : std::string(); }

bool Entry::inPlane(Plane plane) const {
    if (!d_) return false;
    switch (plane) {
    case Plane::Service: return true;
    case Plane::DeviceTree: return d_->deviceTree;
    case Plane::Power: return d_->rootDomain;
    }
    return false;
}

std::string Entry::path(Plane plane) const {
    if (!inPlane(plane)) return {};
    switch (plane) {
    case Plane::Service: return std::string(kServicePlaneName) + ":" + d_->servicePath;
    case Plane::DeviceTree: return std::string(kDeviceTreePlaneName) + ":" + d_->dtPath;
    case Plane::Power: return kRootDomainPath;
    }
    return {};
}

Entry Entry::parent(Plane plane) const {
    if (!inPlane(plane) || plane == Plane::Power || !d_->parent) return {};
    return Access::make(Access::registryOf(*this), d_->parent);
}

std::vector<Entry> Entry::children(Plane plane) const {
    std::vector<Entry> out;
    if (!inPlane(plane) || plane == Plane::Power) return out;
    auto reg = Access::registryOf(*this);
    for (const EntryData* c : d_->children)
        if (plane == Plane::Service || c->deviceTree) out.push_back(Access::make(reg, c));
    return out;
}

prim::Ref<prim::Dictionary> Entry::copyProperties() const {
    return d_ ? prim::deepCopy(d_->properties) : prim::Dictionary::make();
}

prim::Ref<prim::Value> Entry::property(std::string_view key) const {
    if (!d_) return nullptr;
    return prim::deepCopy(d_->properties->get(key));
}

std::optional<std::string> Entry::stringProperty(std::string_view key) const {
    return d_ ? d_->properties->getString(key) : std::nullopt;
}
prim::Ref<prim::Data> Entry::dataProperty(std::string_view key) const {
    return d_ ? d_->properties->getData(key) : nullptr;
}
std::optional<int64_t> Entry::intProperty(std::string_view key) const {
    return d_ ? d_->properties->getInt(key) : std::nullopt;
}

namespace {
// Depth first, each child before its own children.
prim::Ref<prim::Value> findDown(const EntryData* e, std::string_view key, Plane plane) {
    for (const EntryData* c : e->children) {
        if (plane == Plane::DeviceTree && !c->deviceTree) continue;
        if (auto v = c->properties->get(key)) return v;
        if (auto v = findDown(c, key, plane)) return v;
    }
    return nullptr;
}
} // namespace

prim::Ref<prim::Value> Entry::searchProperty(std::string_view key, Plane plane, uint32_t options) const {
    if (!d_) return nullptr;
    if (auto v = d_->properties->get(key)) return prim::deepCopy(v);
    if (options & kSearchChildren) {
        if (auto v = findDown(d_.get(), key, plane)) return prim::deepCopy(v);
    }
    if (options & kSearchParents) {
        for (const EntryData* p = d_->parent; p; p = p->parent)
            if (auto v = p->properties->get(key)) return prim::deepCopy(v);
    }
    return nullptr;
}

Return Entry::setProperty(std::string_view key, prim::ValueArg value) const {
    if (!d_) return kReturnNotFound;
    if (key.empty()) return kReturnBadArgument;
    std::string path = detail::overlayKey(*d_);
    prim::Ref<prim::Value> v = std::move(value).get();
    // The properties of services no longer published go with them.
    std::set<std::string> live;
    if (auto current = detail::snapshot(false))
        for (const auto& e : current->entries) live.insert(detail::overlayKey(*e));
    bool ok = detail::updateLockedPlist(detail::overlayPath(), [&](prim::Dictionary& state) {
        std::vector<std::string> gone;
        for (const auto& kv : state) {
            auto key = prim::cast<prim::String>(kv.key);
            if (key && key->value().find('@') != std::string::npos && key->value() != path && !live.count(key->value()))
                gone.push_back(key->value());
        }
        for (const auto& key : gone) state.remove(key);
        auto props = state.getDict(path);
        if (!props) {
            props = prim::Dictionary::make();
            state.set(path, props);
        }
        props->set(key, prim::deepCopy(v));
        return true;
    });
    if (!ok) return kReturnIOError;
    detail::invalidateSnapshot();
    detail::pokeWatcher();
    return kReturnSuccess;
}

// ---- Matching ---------------------------------------------------------------

Matching Matching::byName(std::string name) {
    Matching m;
    m.name = std::move(name);
    return m;
}
Matching Matching::byClass(std::string className) {
    Matching m;
    m.className = std::move(className);
    return m;
}
Matching Matching::byBSDName(std::string bsdName) { return byProperty("BSD Name", std::move(bsdName)); }
Matching Matching::byProperty(std::string key, prim::ValueArg value) {
    Matching m;
    m.withProperty(std::move(key), std::move(value));
    return m;
}
Matching& Matching::withProperty(std::string key, prim::ValueArg value) {
    if (!properties) properties = prim::Dictionary::make();
    properties->set(key, std::move(value));
    return *this;
}

bool Matching::matches(const Entry& entry) const {
    const EntryData* e = entry.data();
    if (!e) return false;
    if (name && e->name != *name) return false;
    if (className && !entry.conformsTo(*className)) return false;
    if (properties) {
        for (const auto& kv : *properties) {
            if (!prim::equal(e->properties->get(*kv.key), kv.value)) return false;
        }
    }
    return true;
}

std::string Matching::description() const {
    std::string s;
    if (name) s += "name=" + *name;
    if (className) s += std::string(s.empty() ? "" : " ") + "class=" + *className;
    if (properties && !properties->empty()) s += std::string(s.empty() ? "" : " ") + properties->description();
    return s.empty() ? "any" : s;
}

namespace {
void collect(const std::shared_ptr<const Registry>& reg, const EntryData* e, const Matching& m, std::vector<Entry>& out,
             bool firstOnly) {
    Entry entry = Access::make(reg, e);
    if (m.matches(entry)) {
        out.push_back(entry);
        if (firstOnly) return;
    }
    for (const EntryData* c : e->children) {
        if (firstOnly && !out.empty()) return;
        collect(reg, c, m, out, firstOnly);
    }
}
} // namespace

std::vector<Entry> matchingServices(const Matching& matching) {
    auto reg = detail::snapshot();
    std::vector<Entry> out;
    collect(reg, reg->entries.front().get(), matching, out, false);
    return out;
}

Entry matchingService(const Matching& matching) {
    auto reg = detail::snapshot();
    std::vector<Entry> out;
    collect(reg, reg->entries.front().get(), matching, out, true);
    return out.empty() ? Entry() : out.front();
}

Entry rootEntry() {
    auto reg = detail::snapshot();
    return Access::make(reg, reg->entries.front().get());
}

namespace {
std::atomic<uint64_t> gPathLookups{0};
} // namespace

uint64_t entryFromPathLookupsForTesting() { return gPathLookups.load(); }

Entry entryFromPath(std::string_view path) {
    // Counted when answered, so a test that sees the count move knows the
    // lookup saw the registry as it was before.
    struct Count {
        ~Count() { gPathLookups.fetch_add(1); }
    } count;
    auto colon = path.find(':');
    if (colon == std::string_view::npos) return {};
    std::string_view plane = path.substr(0, colon);
    std::string_view rest = path.substr(colon + 1);
    if (rest.empty() || rest.front() != '/') return {};
    auto reg = detail::snapshot();
    if (plane == kPowerPlaneName) {
        if (rest == "/IOPowerConnection/IOPMrootDomain") return Access::make(reg, reg->rootDomain);
        return {};
    }
    bool dt = plane == kDeviceTreePlaneName;
    if (!dt && plane != kServicePlaneName) return {};
    const EntryData* e = reg->entries.front().get();
    size_t pos = 1;
    while (pos <= rest.size()) {
        size_t slash = rest.find('/', pos);
        std::string_view comp = rest.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
        pos = slash == std::string_view::npos ? rest.size() + 1 : slash + 1;
        if (comp.empty()) continue;
        const EntryData* next = nullptr;
        for (const EntryData* c : e->children) {
            if ((!dt || c->deviceTree) && c->name == comp) {
                next = c;
                break;
            }
        }
        if (!next) return {};
        e = next;
    }
    return Access::make(reg, e);
}

// ---- Description ------------------------------------------------------------

fs::path descriptionPath() { return paths::resolve("System/Library/DeviceDescription.plist"); }

void reload() {
    detail::invalidateSnapshot();
    detail::pokeWatcher();
}

prim::Ref<prim::Error> descriptionError() { return detail::snapshot()->error; }

prim::Result<void> writeDescription(const prim::Dictionary& description) {
    fs::path path = descriptionPath();
    if (!paths::ensureDirectory(path.parent_path()))
        return prim::makeError(kErrorDomain, 3, "cannot create " + path.parent_path().string());
    auto r = prim::writePlistFile(path, description, prim::PlistFormat::XML);
    reload();
    return r;
}

prim::Ref<prim::Dictionary> copyTraits() { return prim::deepCopy(detail::snapshot()->traits); }
prim::Ref<prim::Dictionary> copyPowerSettings() { return prim::deepCopy(detail::snapshot()->power); }

// ---- Target -----------------------------------------------------------------

Target Target::queue(dispatch::QueuePtr queue) {
    Target t;
    if (queue) t.submit_ = [queue](std::function<void()> b) { queue->async(std::move(b)); };
    return t;
}

Target Target::runLoop(runloop::RunLoop& loop, runloop::Mode mode) {
    Target t;
    runloop::RunLoop* l = &loop;
    t.submit_ = [l, mode](std::function<void()> b) { l->perform(std::move(b), mode); };
    return t;
}

void Target::submit(std::function<void()> block) const {
    if (submit_) submit_(std::move(block));
}

} // namespace tessel::deviceports
