#include "platform/security/security.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/base/fd.h"
#include "platform/base/paths.h"
#include "platform/base/process.h"
#include "platform/log/log.h"
#include "platform/primlib/plist.h"

namespace tessel::security {
namespace fs = std::filesystem;

fs::path policyPath() { return paths::resolve("System/Library/Security/entitlements.plist"); }

namespace {

const log::Logger& logger() {
    static const log::Logger kLog("com.corvex.security", "Policy");
    return kLog;
}

// Far larger than any real policy; a bigger file is refused unread.
constexpr off_t kMaxPolicyBytes = 8 << 20;

struct Entry {
    std::optional<std::string> signingIdentifier;
    std::optional<std::string> bundleIdentifier;
    prim::Ref<prim::Dictionary> entitlements; // never null
};

// What the cached policy was read from. Permissions and owner are part of
// it so that a refusal is reported once per change of the file.
struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime {};
    mode_t mode = 0;
    uid_t uid = 0;

    static FileIdentity of(const struct stat& st) {
        FileIdentity id;
        id.dev = st.st_dev;
        id.ino = st.st_ino;
        id.size = st.st_size;
        id.mtime = st.st_mtim;
        id.mode = st.st_mode;
        id.uid = st.st_uid;
        return id;
    }
    bool operator==(const FileIdentity& o) const {
        return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec && mode == o.mode && uid == o.uid;
    }
};

using Policy = std::unordered_map<std::string, Entry>;

struct Cache {
    std::mutex mutex;
    bool valid = false;
    bool present = false; // the file existed when last looked at
    FileIdentity identity;
    std::shared_ptr<const Policy> policy; // null: no entitlements for anyone
    std::string failure;                  // why a file that is there cannot be used
};

Cache& cache() {
    static auto* c = new Cache; // never destroyed: callers may run at exit
    return *c;
}

// Why the file may not be trusted, or empty when it may.
std::string refusalReason(const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return "writable by group or others";
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) return "owned by user " + std::to_string(st.st_uid);
    return {};
}

std::shared_ptr<const Policy> parsePolicy(const prim::Ref<prim::Value>& root, const fs::path& path) {
    auto dict = prim::cast<prim::Dictionary>(root);
    if (!dict) {
        logger().error("Entitlement policy %{public}s is not a dictionary; nobody is entitled",
                       path.string());
        return nullptr;
    }
    auto policy = std::make_shared<Policy>();
    size_t skipped = 0;
    for (const auto& e : *dict) {
        auto key = prim::cast<prim::String>(e.key);
        auto info = prim::cast<prim::Dictionary>(e.value);
        if (!key || !info || key->value().empty() || key->value().front() != '/') {
            ++skipped;
            continue;
        }
        Entry entry;
        entry.signingIdentifier = info->getString("SigningIdentifier");
        entry.bundleIdentifier = info->getString("BundleIdentifier");
        if (auto ents = info->getDict("Entitlements"))
            entry.entitlements = prim::deepCopy(ents);
        else
            entry.entitlements = prim::Dictionary::make();
        policy->emplace(key->value(), std::move(entry));
    }
    if (skipped)
        logger().error("Entitlement policy %{public}s: %zu entries are not absolute paths with dictionaries; "
                       "they are ignored",
                       path.string(), skipped);
    return policy;
}

// The current policy, re-read when the file changed since last time;
// `failure` says why a file that is there gives none.
std::shared_ptr<const Policy> currentPolicy(std::string& failure) {
    Cache& c = cache();
    const fs::path path = policyPath();
    std::lock_guard<std::mutex> lock(c.mutex);

    // Cheap check first: an unchanged file needs no open.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (c.present || !c.valid) {
            c.valid = true;
            c.present = false;
            c.policy = nullptr;
            c.failure.clear();
        }
        return nullptr;
    }
    if (c.valid && c.present && c.identity == FileIdentity::of(st)) {
        failure = c.failure;
        return c.policy;
    }

    // Read through one descriptor, so that what is checked is what is read.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd || ::fstat(fd.get(), &st) != 0) {
        int err = errno;
        FileIdentity id = FileIdentity::of(st);
        if (!(c.valid && c.present && c.identity == id))
            logger().error("Cannot open entitlement policy %{public}s: %{public}s", path.string(),
                           std::strerror(err));
        c.valid = c.present = true;
        c.identity = id;
        c.policy = nullptr;
        c.failure = std::string("cannot open the entitlement policy: ") + std::strerror(err);
        failure = c.failure;
        return nullptr;
    }
    FileIdentity id = FileIdentity::of(st);
    if (c.valid && c.present && c.identity == id) {
        failure = c.failure;
        return c.policy;
    }
    c.valid = c.present = true;
    c.identity = id;
    c.policy = nullptr;
    c.failure.clear();
    // Each refusal below is kept for the callers that ask why.
    auto refuse = [&](std::string why) {
        c.failure = std::move(why);
        failure = c.failure;
        return nullptr;
    };

    if (std::string why = refusalReason(st); !why.empty()) {
        logger().error("Refusing entitlement policy %{public}s: %{public}s", path.string(), why);
        return refuse("the entitlement policy is refused: " + why);
    }
    if (st.st_size > kMaxPolicyBytes) {
        logger().error("Refusing entitlement policy %{public}s: %lld bytes is too large", path.string(),
                       static_cast<long long>(st.st_size));
        return refuse("the entitlement policy is refused: too large");
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    auto parsed = prim::readPlist(std::span<const uint8_t>(bytes));
    if (!parsed) {
        logger().error("Entitlement policy %{public}s is unreadable: %{public}s", path.string(),
                       parsed.error()->message());
        return refuse("the entitlement policy is unreadable: " + parsed.error()->message());
    }
    c.policy = parsePolicy(parsed.value(), path);
    if (!c.policy) return refuse("the entitlement policy is not a dictionary");
    return c.policy;
}

// The policy entry of the token's process, with its executable path.
struct Lookup {
    std::string executable;
    const Entry* entry = nullptr;
    std::shared_ptr<const Policy> policy; // keeps `entry` alive
    std::string failure;                  // the policy could not be used
};

std::optional<Lookup> lookUp(const AuditToken& token) {
    auto exe = executablePath(token);
    if (!exe) return std::nullopt;
    Lookup l;
    l.executable = std::move(*exe);
    l.policy = currentPolicy(l.failure);
    if (l.policy) {
        auto it = l.policy->find(l.executable);
        if (it != l.policy->end()) l.entry = &it->second;
    }
    return l;
}

bool sameProcess(const AuditToken& token) {
    auto start = process::startTime(token.pid());
    return start && static_cast<uint32_t>(*start) == token.pidVersion();
}

} // namespace

std::optional<std::string> executablePath(const AuditToken& token) {
    if (token.pid() <= 0) return std::nullopt;
    if (!sameProcess(token)) return std::nullopt;
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/" + std::to_string(token.pid()) + "/exe", ec);
    if (ec || exe.empty()) return std::nullopt;
    // The process may have ended, and its pid been taken, while the link
    // was read: the start time tells.
    if (!sameProcess(token)) return std::nullopt;
    return exe.string();
}

prim::Ref<prim::Dictionary> copyEntitlements(const AuditToken& token) {
    auto l = lookUp(token);
    if (!l || !l->entry) return nullptr;
    return prim::deepCopy(l->entry->entitlements);
}

prim::Ref<prim::Value> copyEntitlementValue(const AuditToken& token, std::string_view key) {
    std::string failure;
    return copyEntitlementValue(token, key, failure);
}

prim::Ref<prim::Value> copyEntitlementValue(const AuditToken& token, std::string_view key, std::string& failure) {
    failure.clear();
    auto l = lookUp(token);
    if (!l) return nullptr;
    failure = l->failure;
    if (!l->entry) return nullptr;
    return prim::deepCopy(l->entry->entitlements->get(key));
}

bool hasEntitlement(const AuditToken& token, std::string_view key) {
    auto l = lookUp(token);
    if (!l || !l->entry) return false;
    auto b = l->entry->entitlements->get<prim::Boolean>(key);
    return b && b->value();
}

std::string signingIdentifier(const AuditToken& token) {
    auto l = lookUp(token);
    if (!l) return {};
    if (l->entry && l->entry->signingIdentifier) return *l->entry->signingIdentifier;
    return fs::path(l->executable).filename().string();
}

std::optional<std::string> bundleIdentifier(const AuditToken& token) {
    auto l = lookUp(token);
    if (!l || !l->entry) return std::nullopt;
    return l->entry->bundleIdentifier;
}

void reloadPolicy() {
    Cache& c = cache();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.valid = false;
    c.policy = nullptr;
    c.failure.clear();
}

} // namespace tessel::security
