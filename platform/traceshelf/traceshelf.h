// TraceShelf: the logging preferences of a subsystem, as the platform's
// logging system keeps them. A subsystem has an enabled level (what its
// messages are collected at) and a persisted level (what is kept); each
// is either set for the subsystem or inherited. The effective level is the
// subsystem's own, or the system default when it has none.
//
//   auto eapol = traceshelf::Subsystem::create("com.corvex.eapol");
//   eapol->setEnabledLevel(traceshelf::kLevelDebug);
//   eapol->setPersistedLevel(traceshelf::kLevelDebug);
//   bool debug = eapol->effectiveEnabledLevel() == traceshelf::kLevelDebug;
//
// The levels live in one property-list file per subsystem under
// TESSEL_ROOT "var/db/traceshelf/<subsystem>.plist" ("Enable", "Persist"),
// so that every process sees them. Thread-safe; nothing throws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace tessel::traceshelf {

// Levels in increasing detail; 0 means none of the subsystem's own.
enum Level : int64_t {
    kLevelInherit = 0,
    kLevelOff = 1,
    kLevelDefault = 2,
    kLevelInfo = 3,
    kLevelDebug = 4,
};

// The system's levels for a subsystem without its own.
inline constexpr int64_t kDefaultEnabledLevel = kLevelDefault;
inline constexpr int64_t kDefaultPersistedLevel = kLevelDefault;

// TESSEL_ROOT/var/db/traceshelf.
std::filesystem::path levelsDirectory();

class Subsystem {
public:
    // Null for a name that cannot be a file name (empty, a path, "..").
    static std::unique_ptr<Subsystem> create(std::string name);

    const std::string& name() const { return name_; }
    const std::filesystem::path& path() const { return path_; }

    // The subsystem's own levels (kLevelInherit when it has none).
    int64_t enabledLevel() const;
    int64_t persistedLevel() const;
    // False when the level is not one of the levels above or the file
    // cannot be written; kLevelInherit removes the subsystem's own level.
    bool setEnabledLevel(int64_t level);
    bool setPersistedLevel(int64_t level);

    int64_t effectiveEnabledLevel() const;
    int64_t effectivePersistedLevel() const;

private:
    Subsystem(std::string name, std::filesystem::path path) : name_(std::move(name)), path_(std::move(path)) {}
    int64_t level(const char* key) const;
    bool setLevel(const char* key, int64_t level);

    std::string name_;
    std::filesystem::path path_;
};

} // namespace tessel::traceshelf
