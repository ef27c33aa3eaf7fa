/*
 * Keeps the levels of a subsystem in its property-list file and reads that file anew for each
 * query, so the object caches nothing. A setter reads the dictionary, changes one key and writes
 * the whole back under the lock; getters take no lock. Whatever cannot be read as a level counts
 * as inherited, and the effective levels turn that into the default.
 */
#include "platform/traceshelf/traceshelf.h"

#include <mutex>

#include "platform/base/paths.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"

namespace tessel::traceshelf {

namespace {

// Writers in this process go one at a time; the file is replaced
// atomically, so readers in any process see a whole file.
std::mutex& writeLock() {
    static std::mutex lock;
    return lock;
}

prim::Ref<prim::Dictionary> readLevels(const std::filesystem::path& path) {
    auto read = prim::readPlistFile(path);
    // A missing file and a broken one both give an empty dictionary, so callers can use the result
    // without a null check.
    if (!read.ok()) return prim::Dictionary::make();
    auto dict = prim::cast<prim::Dictionary>(*read);
    return dict ? dict : prim::Dictionary::make();
}

} // namespace

std::filesystem::path levelsDirectory() { return paths::resolve("var/db/traceshelf"); }

std::unique_ptr<Subsystem> Subsystem::create(std::string name) {
    if (!paths::isSafeComponent(name)) return nullptr;
    auto path = levelsDirectory() / (name + ".plist");
    return std::unique_ptr<Subsystem>(new Subsystem(std::move(name), std::move(path)));
}

int64_t Subsystem::level(const char* key) const {
    auto value = readLevels(path_)->getInt(key);
    // A stored 5 or -3 reads as inherited, like an absent key.
    if (!value || *value < kLevelOff || *value > kLevelDebug) return kLevelInherit;
    return *value;
}

bool Subsystem::setLevel(const char* key, int64_t level) {
    if (level < kLevelInherit || level > kLevelDebug) return false;
    std::lock_guard guard(writeLock());
    // Read under the lock, so that the other key's latest value from this process is carried into
    // the write.
    auto levels = readLevels(path_);
    if (level == kLevelInherit)
        levels->remove(key);
    else
        levels->set(key, prim::num(level));
    if (!paths::ensureDirectory(levelsDirectory())) return false;
    return prim::writePlistFile(path_, *levels, prim::PlistFormat::XML).ok();
}

int64_t Subsystem::enabledLevel() const { return level("Enable"); }
int64_t Subsystem::persistedLevel() const { return level("Persist"); }
bool Subsystem::setEnabledLevel(int64_t level) { return setLevel("Enable", level); }
bool Subsystem::setPersistedLevel(int64_t level) { return setLevel("Persist", level); }

int64_t Subsystem::effectiveEnabledLevel() const {
    const int64_t own = enabledLevel();
    return own == kLevelInherit ? kDefaultEnabledLevel : own;
}

int64_t Subsystem::effectivePersistedLevel() const {
    const int64_t own = persistedLevel();
    return own == kLevelInherit ? kDefaultPersistedLevel : own;
}

} // namespace tessel::traceshelf
